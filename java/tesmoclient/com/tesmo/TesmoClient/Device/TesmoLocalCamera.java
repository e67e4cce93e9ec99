package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;
import java.util.ArrayList;

/** A camera of this device, as the endpoint reports it. Java objects of it come from the library. */
public class TesmoLocalCamera {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoLocalCamera(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoLocalCamera::DestructNative);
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

    public boolean AllowRemoteCameraControl(boolean allow) {
        long p = handle.get();
        return p != 0 && AllowRemoteCameraControlNative(p, allow);
    }

    public boolean ControlPTZ(int pan, int tilt, int zoom) {
        long p = handle.get();
        return p != 0 && ControlPTZNative(p, pan, tilt, zoom);
    }

    /** Why the camera's latest start failed: the code of the C API's TesmoError (0 none, 8 the
     *  device refused the capture, 9 in use: another endpoint of this process captures the same
     *  device); 1 (invalid argument) once this object is destroyed. A refused start is also heard
     *  as TESMO_DEVICESTATE_ConfigureError by the camera listener. */
    public int GetLastErrorCode() {
        long p = handle.get();
        return p != 0 ? GetLastErrorCodeNative(p) : 1;
    }

    /** The reason of the last failed start, as the log gave it (naming the endpoint that holds the
     *  device); empty without one. */
    public String GetLastErrorText() {
        long p = handle.get();
        return p != 0 ? GetLastErrorTextNative(p) : "";
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    public String GetPreviewLabel() {
        long p = handle.get();
        return p != 0 ? GetPreviewLabelNative(p) : null;
    }

    public TesmoLocalCameraPosition GetPosition() {
        long p = handle.get();
        return p != 0 ? GetPositionNative(p) : null;
    }

    public boolean GetVideoCapabilities(ArrayList<TesmoVideoCapability> capabilities) {
        long p = handle.get();
        return p != 0 && GetVideoCapabilitiesNative(p, capabilities);
    }

    public boolean IsPaused() {
        long p = handle.get();
        return p != 0 && IsPausedNative(p);
    }

    public boolean IsSuspended() {
        long p = handle.get();
        return p != 0 && IsSuspendedNative(p);
    }

    public boolean RemoveFromLocalRenderer(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveFromLocalRendererNative(p, renderer);
    }

    public boolean RemoveFromRemoteRenderer(TesmoRemoteRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveFromRemoteRendererNative(p, renderer);
    }

    public void Resume() {
        long p = handle.get();
        if (p != 0) ResumeNative(p);
    }

    public boolean SetAspectRatioConstraint(int aspectWidth, int aspectHeight) {
        long p = handle.get();
        return p != 0 && SetAspectRatioConstraintNative(p, aspectWidth, aspectHeight);
    }

    public boolean SetBoundsConstraint(int minWidth, int minHeight, int maxWidth, int maxHeight, long minFrameInterval, long maxFrameInterval, int aspectWidth, int aspectHeight, int tradeoff) {
        long p = handle.get();
        return p != 0 && SetBoundsConstraintNative(p, minWidth, minHeight, maxWidth, maxHeight, minFrameInterval, maxFrameInterval, aspectWidth, aspectHeight, tradeoff);
    }

    public boolean SetCapabilitiesConstraint(ArrayList<TesmoVideoCapability> capabilities, int tradeoff) {
        long p = handle.get();
        return p != 0 && SetCapabilitiesConstraintNative(p, capabilities, tradeoff);
    }

    public boolean SetConstraints(int minWidth, int minHeight, int maxWidth, int maxHeight, int minFrameInterval, int maxFrameInterval, int aspectWidth, int aspectHeight, int tradeoff, ArrayList<TesmoVideoCapability> capabilities) {
        long p = handle.get();
        return p != 0 && SetConstraintsNative(p, minWidth, minHeight, maxWidth, maxHeight, minFrameInterval, maxFrameInterval, aspectWidth, aspectHeight, tradeoff, capabilities);
    }

    public boolean SetMaxConstraint(int maxWidth, int maxHeight, long frameInterval) {
        long p = handle.get();
        return p != 0 && SetMaxConstraintNative(p, maxWidth, maxHeight, frameInterval);
    }

    public boolean SetPositionInLocalRenderer(TesmoLocalRenderer renderer, int x, int y, int width, int height, long frameInterval) {
        long p = handle.get();
        return p != 0 && SetPositionInLocalRendererNative(p, renderer, x, y, width, height, frameInterval);
    }

    public boolean SetPreviewLabel(String label) {
        long p = handle.get();
        return p != 0 && SetPreviewLabelNative(p, label);
    }

    public boolean ShowCameraControl(boolean show) {
        long p = handle.get();
        return p != 0 && ShowCameraControlNative(p, show);
    }

    public enum TesmoLocalCameraPosition {
        TESMO_LOCALCAMERAPOSITION_Unknown,
        TESMO_LOCALCAMERAPOSITION_Front,
        TESMO_LOCALCAMERAPOSITION_Back
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native long AddToLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean AddToRemoteRendererNative(long pointer, TesmoRemoteRenderer renderer);
    private native boolean AllowRemoteCameraControlNative(long pointer, boolean allow);
    private native boolean ControlPTZNative(long pointer, int pan, int tilt, int zoom);
    private native int GetLastErrorCodeNative(long pointer);
    private native String GetLastErrorTextNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native String GetPreviewLabelNative(long pointer);
    private native TesmoLocalCameraPosition GetPositionNative(long pointer);
    private native boolean GetVideoCapabilitiesNative(long pointer, ArrayList<TesmoVideoCapability> capabilities);
    private native boolean IsPausedNative(long pointer);
    private native boolean IsSuspendedNative(long pointer);
    private native boolean RemoveFromLocalRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean RemoveFromRemoteRendererNative(long pointer, TesmoRemoteRenderer renderer);
    private native void ResumeNative(long pointer);
    private native boolean SetAspectRatioConstraintNative(long pointer, int aspectWidth, int aspectHeight);
    private native boolean SetBoundsConstraintNative(long pointer, int minWidth, int minHeight, int maxWidth, int maxHeight, long minFrameInterval, long maxFrameInterval, int aspectWidth, int aspectHeight, int tradeoff);
    private native boolean SetCapabilitiesConstraintNative(long pointer, ArrayList<TesmoVideoCapability> capabilities, int tradeoff);
    private native boolean SetConstraintsNative(long pointer, int minWidth, int minHeight, int maxWidth, int maxHeight, int minFrameInterval, int maxFrameInterval, int aspectWidth, int aspectHeight, int tradeoff, ArrayList<TesmoVideoCapability> capabilities);
    private native boolean SetMaxConstraintNative(long pointer, int maxWidth, int maxHeight, long frameInterval);
    private native boolean SetPositionInLocalRendererNative(long pointer, TesmoLocalRenderer renderer, int x, int y, int width, int height, long frameInterval);
    private native boolean SetPreviewLabelNative(long pointer, String label);
    private native boolean ShowCameraControlNative(long pointer, boolean show);
}
