package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** An application window of this device that can be shared. Java objects of it come from the library. */
public class TesmoLocalWindowShare {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoLocalWindowShare(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoLocalWindowShare::DestructNative);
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

    public boolean AddToRemoteRenderer(TesmoRemoteRenderer renderer) {
        long p = handle.get();
        return p != 0 && AddToRemoteRendererNative(p, renderer);
    }

    public boolean RemoveFromLocalRenderer(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveFromLocalRendererNative(p, renderer);
    }

    public boolean RemoveFromRemoteRenderer(TesmoRemoteRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveFromRemoteRendererNative(p, renderer);
    }

    public void ClearConstraints() {
        long p = handle.get();
        if (p != 0) ClearConstraintsNative(p);
    }

    /** Starts reading the application's icon; the listener hears its outcome once. */
    public boolean GetApplicationIconFrameDataUriAsync(long maxWidth, long maxHeight, IGetApplicationIconFrameDataUri listener) {
        long p = handle.get();
        if (p == 0) return false;
        iconListener = listener;
        return GetApplicationIconFrameDataUriAsyncNative(p, maxWidth, maxHeight);
    }

    public String GetApplicationName() {
        long p = handle.get();
        return p != 0 ? GetApplicationNameNative(p) : null;
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    /** Receives the asynchronous preview of the window: a "data:" URI of its image ("" on failure). */
    public interface IGetPreviewFrameDataUri {
        void OnPreviewDataUriComplete(String dataUri, TesmoLocalWindowShareState state);
    }

    /** Receives the asynchronous icon of the window's application: a "data:" URI ("" when none). */
    public interface IGetApplicationIconFrameDataUri {
        void OnApplicationIconDataUriComplete(String dataUri);
    }

    private volatile IGetPreviewFrameDataUri previewListener;
    private volatile IGetApplicationIconFrameDataUri iconListener;

    /** Starts a preview; the listener hears its outcome once, on a thread of the library. */
    public boolean GetPreviewFrameDataUriAsync(long maxWidth, long maxHeight, IGetPreviewFrameDataUri listener) {
        long p = handle.get();
        if (p == 0) return false;
        previewListener = listener;
        return GetPreviewFrameDataUriAsyncNative(p, maxWidth, maxHeight);
    }

    protected void OnPreviewDataUriComplete(String dataUri, TesmoLocalWindowShareState state) {
        IGetPreviewFrameDataUri listener = previewListener;
        if (listener != null) listener.OnPreviewDataUriComplete(dataUri, state);
    }

    protected void OnApplicationIconDataUriComplete(String dataUri) {
        IGetApplicationIconFrameDataUri listener = iconListener;
        if (listener != null) listener.OnApplicationIconDataUriComplete(dataUri);
    }

    public int GetProcessId() {
        long p = handle.get();
        return p != 0 ? GetProcessIdNative(p) : 0;
    }

    public boolean IsApplicationNameSet() {
        long p = handle.get();
        return p != 0 && IsApplicationNameSetNative(p);
    }

    public boolean IsNameSet() {
        long p = handle.get();
        return p != 0 && IsNameSetNative(p);
    }

    public boolean SetBoundsConstraints(long maxFrameInterval, long minFrameInterval, int maxWidth, int minWidth, int maxHeight, int minHeight) {
        long p = handle.get();
        return p != 0 && SetBoundsConstraintsNative(p, maxFrameInterval, minFrameInterval, maxWidth, minWidth, maxHeight, minHeight);
    }

    public boolean SetCapability(long frameInterval, boolean flag1, boolean flag2) {
        long p = handle.get();
        return p != 0 && SetCapabilityNative(p, frameInterval, flag1, flag2);
    }

    public boolean SetDiscrerteConstraints(long maxFrameInterval, long minFrameInterval, int width, int height, float scaleFactor) {
        long p = handle.get();
        return p != 0 && SetDiscrerteConstraintsNative(p, maxFrameInterval, minFrameInterval, width, height, scaleFactor);
    }

    public enum TesmoLocalWindowShareState {
        TESMO_LOCALWINDOWSHARESTATE_Ok,
        TESMO_LOCALWINDOWSHARESTATE_NotVisible,
        TESMO_LOCALWINDOWSHARESTATE_Minimized,
        TESMO_LOCALWINDOWSHARESTATE_Closed,
        TESMO_LOCALWINDOWSHARESTATE_MiscError
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native long AddToLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean AddToRemoteRendererNative(long pointer, TesmoRemoteRenderer renderer);
    private native boolean RemoveFromLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean RemoveFromRemoteRendererNative(long pointer, TesmoRemoteRenderer renderer);
    private native void ClearConstraintsNative(long pointer);
    private native boolean GetApplicationIconFrameDataUriAsyncNative(long pointer, long maxWidth, long maxHeight);
    private native String GetApplicationNameNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native boolean GetPreviewFrameDataUriAsyncNative(long pointer, long maxWidth, long maxHeight);
    private native int GetProcessIdNative(long pointer);
    private native boolean IsApplicationNameSetNative(long pointer);
    private native boolean IsNameSetNative(long pointer);
    private native boolean SetBoundsConstraintsNative(long pointer, long maxFrameInterval, long minFrameInterval, int maxWidth, int minWidth, int maxHeight, int minHeight);
    private native boolean SetCapabilityNative(long pointer, long frameInterval, boolean flag1, boolean flag2);
    private native boolean SetDiscrerteConstraintsNative(long pointer, long maxFrameInterval, long minFrameInterval, int width, int height, float scaleFactor);
}
