package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A view of this device that shows video. Java objects of it come from the library. */
public class TesmoLocalRenderer {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoLocalRenderer(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoLocalRenderer::DestructNative);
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

    public boolean IsPaused() {
        long p = handle.get();
        return p != 0 && IsPausedNative(p);
    }

    public void Pause() {
        long p = handle.get();
        if (p != 0) PauseNative(p);
    }

    public void Resume() {
        long p = handle.get();
        if (p != 0) ResumeNative(p);
    }

    public void SetId(String id) {
        long p = handle.get();
        if (p != 0) SetIdNative(p, id);
    }

    public boolean SetMaxStreams(int count) {
        long p = handle.get();
        return p != 0 && SetMaxStreamsNative(p, count);
    }

    public boolean SetPosition(int x, int y, int width, int height) {
        long p = handle.get();
        return p != 0 && SetPositionNative(p, x, y, width, height);
    }

    public enum TesmoLocalRendererViewStyle {
        TESMO_LOCALRENDERERVIEWSTYLE_Default,
        TESMO_LOCALRENDERERVIEWSTYLE_Tiles
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native boolean IsPausedNative(long pointer);
    private native void PauseNative(long pointer);
    private native void ResumeNative(long pointer);
    private native void SetIdNative(long pointer, String id);
    private native boolean SetMaxStreamsNative(long pointer, int count);
    private native boolean SetPositionNative(long pointer, int x, int y, int width, int height);
}
