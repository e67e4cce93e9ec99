package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A window or screen another participant shares. Java objects of it come from the library. */
public class TesmoRemoteWindowShare {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoRemoteWindowShare(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoRemoteWindowShare::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public long AddToLocalRenderer(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 ? AddToLocalRendererNative(p, renderer) : 0;
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    public boolean RemoveFromLocalRenderer(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveFromLocalRendererNative(p, renderer);
    }

    public boolean SetPositionInLocalRenderer(TesmoLocalRenderer renderer, int x, int y, int width, int height, long frameInterval) {
        long p = handle.get();
        return p != 0 && SetPositionInLocalRendererNative(p, renderer, x, y, width, height, frameInterval);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native long AddToLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native boolean RemoveFromLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean SetPositionInLocalRendererNative(long pointer, TesmoLocalRenderer renderer, int x, int y, int width, int height, long frameInterval);
}
