package com.tesmo.TesmoClient;

import java.lang.ref.Cleaner;

/** One network interface of the device: its name, address, address family, kind and state. */
public class TesmoNetworkInterface implements AutoCloseable {
    public enum TesmoNetworkInterfaceFamily {
        TESMO_NETWORKINTERFACEFAMILY_Unspecified,
        TESMO_NETWORKINTERFACEFAMILY_IPV4,
        TESMO_NETWORKINTERFACEFAMILY_IPV6
    }

    public enum TesmoNetworkInterfaceState {
        TESMO_NETWORKINTERFACESTATE_Unknown,
        TESMO_NETWORKINTERFACESTATE_Up,
        TESMO_NETWORKINTERFACESTATE_Down
    }

    public enum TesmoNetworkInterfaceTransportType {
        TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling,
        TESMO_NETWORKINTERFACETRANSPORTTYPE_Media,
        TESMO_NETWORKINTERFACETRANSPORTTYPE_Data
    }

    public enum TesmoNetworkInterfaceType {
        TESMO_NETWORKINTERFACETYPE_Other,
        TESMO_NETWORKINTERFACETYPE_Wired,
        TESMO_NETWORKINTERFACETYPE_WiFi,
        TESMO_NETWORKINTERFACETYPE_Wwan,
        TESMO_NETWORKINTERFACETYPE_Loopback,
        TESMO_NETWORKINTERFACETYPE_Tunneled,
        TESMO_NETWORKINTERFACETYPE_NotApplicable
    }

    private static final Cleaner CLEANER = Cleaner.create();
    private final NativeHandle handle;
    private final Cleaner.Cleanable cleanable;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoNetworkInterface(long other) {
        handle = new NativeHandle(ConstructCopyNative(other));
        cleanable = CLEANER.register(this, handle);
    }

    public long GetObjectPtr() {
        return handle.pointer;
    }

    /** Gives the native handle back now instead of when the object is collected. */
    @Override
    public void close() {
        cleanable.clean();
    }

    public String GetName() {
        return GetNameNative(handle.pointer);
    }

    public String GetAddress() {
        return GetAddressNative(handle.pointer);
    }

    public TesmoNetworkInterfaceFamily GetFamily() {
        return GetFamilyNative(handle.pointer);
    }

    public TesmoNetworkInterfaceState GetState() {
        return GetStateNative(handle.pointer);
    }

    public TesmoNetworkInterfaceType GetType() {
        return GetTypeNative(handle.pointer);
    }

    /** The Java object of the handle at {@code pointer}: its live peer, a new wrapper, or null. */
    public static TesmoNetworkInterface Assign(long pointer) {
        return AssignNative(pointer);
    }

    private static final class NativeHandle implements Runnable {
        volatile long pointer;

        NativeHandle(long pointer) {
            this.pointer = pointer;
        }

        @Override
        public void run() {
            long p = pointer;
            pointer = 0;
            DestructNative(p);
        }
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private static native TesmoNetworkInterface AssignNative(long pointer);
    private static native String GetNameNative(long pointer);
    private static native String GetAddressNative(long pointer);
    private static native TesmoNetworkInterfaceFamily GetFamilyNative(long pointer);
    private static native TesmoNetworkInterfaceState GetStateNative(long pointer);
    private static native TesmoNetworkInterfaceType GetTypeNative(long pointer);
}
