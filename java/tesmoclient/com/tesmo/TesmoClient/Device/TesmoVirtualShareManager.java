package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** Reports monitors and window shares that the application itself manages to an endpoint. Java objects of it come from the library. */
public class TesmoVirtualShareManager {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoVirtualShareManager(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoVirtualShareManager::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public boolean LocalMonitorEvent(TesmoEndpoint endpoint, TesmoLocalMonitor monitor, TesmoDevice.TesmoDeviceState state) {
        long p = handle.get();
        return p != 0 && LocalMonitorEventNative(p, endpoint, monitor, state);
    }

    public boolean LocalWindowShareEvent(TesmoEndpoint endpoint, TesmoLocalWindowShare windowShare, TesmoDevice.TesmoDeviceState state) {
        long p = handle.get();
        return p != 0 && LocalWindowShareEventNative(p, endpoint, windowShare, state);
    }

    public boolean MediaFailedEvent(TesmoEndpoint endpoint) {
        long p = handle.get();
        return p != 0 && MediaFailedEventNative(p, endpoint);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean LocalMonitorEventNative(long pointer, TesmoEndpoint endpoint, TesmoLocalMonitor monitor, TesmoDevice.TesmoDeviceState state);
    private native boolean LocalWindowShareEventNative(long pointer, TesmoEndpoint endpoint, TesmoLocalWindowShare windowShare, TesmoDevice.TesmoDeviceState state);
    private native boolean MediaFailedEventNative(long pointer, TesmoEndpoint endpoint);
}
