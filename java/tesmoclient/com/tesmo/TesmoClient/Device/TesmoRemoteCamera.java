package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A camera of another participant. Java objects of it come from the library. */
public class TesmoRemoteCamera {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoRemoteCamera(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoRemoteCamera::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public long AddToLocalRenderer(TesmoLocalRenderer renderer, TesmoRemoteCameraMode mode) {
        long p = handle.get();
        return p != 0 ? AddToLocalRendererNative(p, renderer, mode) : 0;
    }

    public boolean ControlPTZ(int pan, int tilt, int zoom) {
        long p = handle.get();
        return p != 0 && ControlPTZNative(p, pan, tilt, zoom);
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    public long GetLocalRenderingStreamId(int index) {
        long p = handle.get();
        return p != 0 ? GetLocalRenderingStreamIdNative(p, index) : 0;
    }

    public TesmoRemoteCameraPosition GetPosition() {
        long p = handle.get();
        return p != 0 ? GetPositionNative(p) : null;
    }

    public boolean IsControllable() {
        long p = handle.get();
        return p != 0 && IsControllableNative(p);
    }

    public boolean RemoveFromLocalRenderer(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveFromLocalRendererNative(p, renderer);
    }

    public boolean SetPositionInLocalRenderer(TesmoLocalRenderer renderer, int x, int y, int width, int height, long frameInterval) {
        long p = handle.get();
        return p != 0 && SetPositionInLocalRendererNative(p, renderer, x, y, width, height, frameInterval);
    }

    public boolean ShowCameraControl(boolean show) {
        long p = handle.get();
        return p != 0 && ShowCameraControlNative(p, show);
    }

    public enum TesmoRemoteCameraMode {
        TESMO_REMOTECAMERAMODE_Dynamic,
        TESMO_REMOTECAMERAMODE_Static
    }

    public enum TesmoRemoteCameraPosition {
        TESMO_REMOTECAMERAPOSITION_Unknown,
        TESMO_REMOTECAMERAPOSITION_Front,
        TESMO_REMOTECAMERAPOSITION_Back
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native long AddToLocalRendererNative(long pointer, TesmoLocalRenderer renderer, TesmoRemoteCameraMode mode);
    private native boolean ControlPTZNative(long pointer, int pan, int tilt, int zoom);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native long GetLocalRenderingStreamIdNative(long pointer, int index);
    private native TesmoRemoteCameraPosition GetPositionNative(long pointer);
    private native boolean IsControllableNative(long pointer);
    private native boolean RemoveFromLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean SetPositionInLocalRendererNative(long pointer, TesmoLocalRenderer renderer, int x, int y, int width, int height, long frameInterval);
    private native boolean ShowCameraControlNative(long pointer, boolean show);
}
