package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** The video a room or call sends to the other participants. Java objects of it come from the library. */
public class TesmoRemoteRenderer {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoRemoteRenderer(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoRemoteRenderer::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
}
