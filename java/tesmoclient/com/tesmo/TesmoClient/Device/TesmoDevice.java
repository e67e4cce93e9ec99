package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** Any device of the library, whatever its kind; Java objects of it come from the library. */
public class TesmoDevice {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoDevice(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoDevice::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    /** The Java object of this device's native object: its live peer, or a new wrapper. */
    public TesmoDevice Assign() {
        long p = handle.get();
        return p != 0 ? AssignNative(p) : null;
    }

    /** Whether both wrap the same device. */
    public boolean DerivedEqual(TesmoDevice other) {
        long p = handle.get();
        return p != 0 && DerivedEqualNative(p, other);
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    public TesmoDeviceType GetType() {
        long p = handle.get();
        return p != 0 ? GetTypeNative(p) : null;
    }

    public enum TesmoDeviceAudioSignalType {
        TESMO_DEVICEAUDIOSIGNALTYPE_Voice,
        TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed
    }

    public enum TesmoDeviceState {
        TESMO_DEVICESTATE_Added,
        TESMO_DEVICESTATE_Removed,
        TESMO_DEVICESTATE_Started,
        TESMO_DEVICESTATE_Stopped,
        TESMO_DEVICESTATE_Suspended,
        TESMO_DEVICESTATE_Unsuspended,
        TESMO_DEVICESTATE_InUse,
        TESMO_DEVICESTATE_Available,
        TESMO_DEVICESTATE_Paused,
        TESMO_DEVICESTATE_Resumed,
        TESMO_DEVICESTATE_Controllable,
        TESMO_DEVICESTATE_NotControllable,
        TESMO_DEVICESTATE_DefaultChanged,
        TESMO_DEVICESTATE_ConfigureSuccess,
        TESMO_DEVICESTATE_ConfigureError,
        TESMO_DEVICESTATE_Error
    }

    public enum TesmoDeviceType {
        TESMO_DEVICETYPE_LocalCamera,
        TESMO_DEVICETYPE_LocalMicrophone,
        TESMO_DEVICETYPE_LocalMonitor,
        TESMO_DEVICETYPE_LocalWindowShare,
        TESMO_DEVICETYPE_LocalSpeaker,
        TESMO_DEVICETYPE_LocalRenderer,
        TESMO_DEVICETYPE_RemoteCamera,
        TESMO_DEVICETYPE_RemoteMicrophone,
        TESMO_DEVICETYPE_RemoteWindowShare,
        TESMO_DEVICETYPE_RemoteSpeaker,
        TESMO_DEVICETYPE_RemoteRenderer
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native TesmoDevice AssignNative(long pointer);
    private native boolean DerivedEqualNative(long pointer, TesmoDevice other);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native TesmoDeviceType GetTypeNative(long pointer);
}
