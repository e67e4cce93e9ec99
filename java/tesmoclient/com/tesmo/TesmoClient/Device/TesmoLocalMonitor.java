package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A screen of this device that can be shared. Java objects of it come from the library. */
public class TesmoLocalMonitor {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoLocalMonitor(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoLocalMonitor::DestructNative);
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

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    /** The monitor's picture now, at most maxWidth by maxHeight, as a "data:" URI; "" when none
     *  can be made. {@code dataUri} is what the library starts from (any text). */
    public String GetPreviewFrameDataUri(long maxWidth, long maxHeight, String dataUri) {
        long p = handle.get();
        return p != 0 ? GetPreviewFrameDataUriNative(p, maxWidth, maxHeight, dataUri) : "";
    }

    /** Receives the asynchronous preview of the monitor: a "data:" URI of its image ("" on failure). */
    public interface IGetPreviewFrameDataUri {
        void OnPreviewDataUriComplete(String dataUri, TesmoLocalMonitorState state);
    }

    private volatile IGetPreviewFrameDataUri previewListener;

    /** Starts a preview; the listener hears its outcome once, on a thread of the library. */
    public boolean GetPreviewFrameDataUriAsync(long maxWidth, long maxHeight, IGetPreviewFrameDataUri listener) {
        long p = handle.get();
        if (p == 0) return false;
        previewListener = listener;
        return GetPreviewFrameDataUriAsyncNative(p, maxWidth, maxHeight);
    }

    protected void OnPreviewDataUriComplete(String dataUri, TesmoLocalMonitorState state) {
        IGetPreviewFrameDataUri listener = previewListener;
        if (listener != null) listener.OnPreviewDataUriComplete(dataUri, state);
    }

    public void PrecludeWindow(TesmoLocalWindowShare windowShare) {
        long p = handle.get();
        if (p != 0) PrecludeWindowNative(p, windowShare);
    }

    public boolean SetBoundsConstraints(long maxFrameInterval, long minFrameInterval, int maxWidth, int minWidth, int maxHeight, int minHeight) {
        long p = handle.get();
        return p != 0 && SetBoundsConstraintsNative(p, maxFrameInterval, minFrameInterval, maxWidth, minWidth, maxHeight, minHeight);
    }

    public boolean SetCaptureInterval(long frameInterval) {
        long p = handle.get();
        return p != 0 && SetCaptureIntervalNative(p, frameInterval);
    }

    public boolean SetDiscrerteConstraints(long maxFrameInterval, long minFrameInterval, int width, int height, float scaleFactor) {
        long p = handle.get();
        return p != 0 && SetDiscrerteConstraintsNative(p, maxFrameInterval, minFrameInterval, width, height, scaleFactor);
    }

    public enum TesmoLocalMonitorState {
        TESMO_LOCALMONITORSTATE_Ok,
        TESMO_LOCALMONITORSTATE_NotVisible,
        TESMO_LOCALMONITORSTATE_MiscError
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native long AddToLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean AddToRemoteRendererNative(long pointer, TesmoRemoteRenderer renderer);
    private native boolean RemoveFromLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean RemoveFromRemoteRendererNative(long pointer, TesmoRemoteRenderer renderer);
    private native void ClearConstraintsNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native String GetPreviewFrameDataUriNative(long pointer, long maxWidth, long maxHeight, String dataUri);
    private native boolean GetPreviewFrameDataUriAsyncNative(long pointer, long maxWidth, long maxHeight);
    private native void PrecludeWindowNative(long pointer, TesmoLocalWindowShare windowShare);
    private native boolean SetBoundsConstraintsNative(long pointer, long maxFrameInterval, long minFrameInterval, int maxWidth, int minWidth, int maxHeight, int minHeight);
    private native boolean SetCaptureIntervalNative(long pointer, long frameInterval);
    private native boolean SetDiscrerteConstraintsNative(long pointer, long maxFrameInterval, long minFrameInterval, int width, int height, float scaleFactor);
}
