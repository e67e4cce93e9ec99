package com.tesmo.TesmoClient.Endpoint;

import com.tesmo.TesmoClient.Device.TesmoDevice;
import com.tesmo.TesmoClient.Device.TesmoLocalCamera;
import com.tesmo.TesmoClient.Device.TesmoLocalMicrophone;
import com.tesmo.TesmoClient.Device.TesmoLocalMonitor;
import com.tesmo.TesmoClient.Device.TesmoLocalRenderer;
import com.tesmo.TesmoClient.Device.TesmoLocalSpeaker;
import com.tesmo.TesmoClient.Device.TesmoLocalWindowShare;
import com.tesmo.TesmoClient.Device.TesmoRemoteCamera;
import com.tesmo.TesmoClient.Device.TesmoRemoteMicrophone;
import com.tesmo.TesmoClient.Device.TesmoRemoteRenderer;
import com.tesmo.TesmoClient.Device.TesmoRemoteSpeaker;
import com.tesmo.TesmoClient.Device.TesmoRemoteWindowShare;
import com.tesmo.TesmoClient.TesmoNetworkInterface;

/** The application's endpoint: the first object it makes on the library and the last it gives
 *  back. Its events reach the overridable On... methods of its peer (the object that made it). */
public class TesmoEndpoint {
    public enum TesmoEndpointLogCompressionResult {
        TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success,
        TESMO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError
    }

    public enum TesmoEndpointMediaState {
    }

    public enum TesmoEndpointMode {
        TESMO_ENDPOINTMODE_Default,
        TESMO_ENDPOINTMODE_Foreground,
        TESMO_ENDPOINTMODE_Background
    }

    public enum TesmoEndpointTone {
    }

    private final TesmoNativeHandle handle;

    /** An endpoint (headless when {@code viewId} is null). {@link #GetObjectPtr()} is 0 when the
     *  library could not build it. A null filter means none. */
    public TesmoEndpoint(Object viewId, TesmoLocalRenderer.TesmoLocalRendererViewStyle viewStyle, int remoteParticipants,
                         String consoleLogFilter, String logFileFilter, String logFileName) {
        handle = new TesmoNativeHandle(this, ConstructNative(viewId, viewStyle, remoteParticipants, consoleLogFilter,
                                                             logFileFilter, logFileName), TesmoEndpoint::DestructNative);
    }

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoEndpoint(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoEndpoint::DestructNative);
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

    public String GetApplicationTag() {
        long p = handle.get();
        return p != 0 ? GetApplicationTagNative(p) : null;
    }

    /** The statistics collected now, as JSON. */
    public String GetStatsJson() {
        long p = handle.get();
        return p != 0 ? GetStatsJsonNative(p) : null;
    }

    /** Everything the endpoint measures now, as one new tree. */
    public com.tesmo.TesmoClient.Stats.TesmoEndpointStats GetStats() {
        long p = handle.get();
        return p != 0 ? GetStatsNative(p) : null;
    }

    /** Writes the log to {@code fileName} ("" for the endpoint's default file) through
     *  {@code filter}; false when a file logger is already on. */
    public boolean EnableFileLogger(String fileName, String filter) {
        long p = handle.get();
        return p != 0 && EnableFileLoggerNative(p, fileName, filter);
    }

    public boolean SetApplicationTag(String tag) {
        long p = handle.get();
        return p != 0 && SetApplicationTagNative(p, tag);
    }

    public boolean SetLocation(double latitude, double longitude) {
        long p = handle.get();
        return p != 0 && SetLocationNative(p, latitude, longitude);
    }

    /** The outcome of {@link #CompressLogs}, told before it returns. */
    public interface ICompressLogs {
        void OnLogCompressionComplete(String fileName, TesmoEndpointLogCompressionResult result);
    }

    private volatile ICompressLogs compressListener;

    public boolean SetFileLoggerFilter(String filter) {
        long p = handle.get();
        return p != 0 && SetFileLoggerFilterNative(p, filter);
    }

    public boolean SetFileLoggerLevelAndCategory(String level, String category, boolean on) {
        long p = handle.get();
        return p != 0 && SetFileLoggerLevelAndCategoryNative(p, level, category, on);
    }

    public boolean SetConsoleLoggerFilter(String filter) {
        long p = handle.get();
        return p != 0 && SetConsoleLoggerFilterNative(p, filter);
    }

    public boolean SetConsoleLoggerLevelAndCategory(String level, String category, boolean on) {
        long p = handle.get();
        return p != 0 && SetConsoleLoggerLevelAndCategoryNative(p, level, category, on);
    }

    /** The debug log server on the loopback address and {@code port}. */
    public boolean EnableDebug(int port, String filter) {
        long p = handle.get();
        return p != 0 && EnableDebugNative(p, port, filter);
    }

    /**
     * The token that a JSONP request to the debug log server carries as its "token" parameter,
     * drawn anew each time the server starts; null while it is not running.
     */
    public String GetDebugToken() {
        long p = handle.get();
        return p != 0 ? GetDebugTokenNative(p) : null;
    }

    public void DisableDebug() {
        long p = handle.get();
        if (p != 0) DisableDebugNative(p);
    }

    public boolean IsDebugEnabled() {
        long p = handle.get();
        return p != 0 && IsDebugEnabledNative(p);
    }

    public boolean SetDebugFilter(String filter) {
        long p = handle.get();
        return p != 0 && SetDebugFilterNative(p, filter);
    }

    /** Compresses the log files into {@code fileName}; false, and nothing told, without a file
     *  logger. */
    public boolean CompressLogs(String fileName, ICompressLogs listener) {
        long p = handle.get();
        if (p == 0) return false;
        compressListener = listener;
        return CompressLogsNative(p, fileName);
    }

    public boolean SetMode(TesmoEndpointMode mode) {
        long p = handle.get();
        return p != 0 && SetModeNative(p, mode);
    }

    public boolean SetPoolId(String poolId) {
        long p = handle.get();
        return p != 0 && SetPoolIdNative(p, poolId);
    }

    protected void OnLogCompressionComplete(String fileName, TesmoEndpointLogCompressionResult result) {
        ICompressLogs l = compressListener;
        if (l != null) l.OnLogCompressionComplete(fileName, result);
    }

    private native long ConstructNative(Object viewId, TesmoLocalRenderer.TesmoLocalRendererViewStyle viewStyle,
                                        int remoteParticipants, String consoleLogFilter, String logFileFilter,
                                        String logFileName);
    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetApplicationTagNative(long pointer);
    private native String GetStatsJsonNative(long pointer);
    private native com.tesmo.TesmoClient.Stats.TesmoEndpointStats GetStatsNative(long pointer);
    private native boolean EnableFileLoggerNative(long pointer, String fileName, String filter);
    private native boolean SetApplicationTagNative(long pointer, String tag);
    private native boolean SetLocationNative(long pointer, double latitude, double longitude);

    // Views, local devices and the log listener.

    /** What the endpoint tells of its local cameras: every one known when the listener is
     *  registered (the selected one right after its own added), then each change. */
    public interface ILocalCameraEventListener {
        void OnLocalCameraAdded(TesmoLocalCamera camera);
        void OnLocalCameraRemoved(TesmoLocalCamera camera);
        /** Null when no camera is selected any more. */
        void OnLocalCameraSelected(TesmoLocalCamera camera);
        void OnLocalCameraStateUpdated(TesmoLocalCamera camera, TesmoDevice.TesmoDeviceState state);
    }

    public interface ILocalMicrophoneEventListener {
        void OnLocalMicrophoneAdded(TesmoLocalMicrophone microphone);
        void OnLocalMicrophoneRemoved(TesmoLocalMicrophone microphone);
        void OnLocalMicrophoneSelected(TesmoLocalMicrophone microphone);
        void OnLocalMicrophoneStateUpdated(TesmoLocalMicrophone microphone, TesmoDevice.TesmoDeviceState state);
    }

    public interface ILocalSpeakerEventListener {
        void OnLocalSpeakerAdded(TesmoLocalSpeaker speaker);
        void OnLocalSpeakerRemoved(TesmoLocalSpeaker speaker);
        void OnLocalSpeakerSelected(TesmoLocalSpeaker speaker);
        void OnLocalSpeakerStateUpdated(TesmoLocalSpeaker speaker, TesmoDevice.TesmoDeviceState state);
    }

    /** Each record the listener's filter passes, on the thread that logged it. A record logged
     *  while OnLog runs on the same thread is not delivered. */
    public interface ILogEventListener {
        void OnLog(TesmoLogRecord record);
    }

    private volatile ILocalCameraEventListener cameraListener;
    private volatile ILocalMicrophoneEventListener microphoneListener;
    private volatile ILocalSpeakerEventListener speakerListener;
    private volatile ILogEventListener logListener;

    public interface ILocalMonitorEventListener {
        void OnLocalMonitorAdded(TesmoLocalMonitor monitor);
        void OnLocalMonitorRemoved(TesmoLocalMonitor monitor);
        void OnLocalMonitorSelected(TesmoLocalMonitor monitor);
        void OnLocalMonitorStateUpdated(TesmoLocalMonitor monitor, TesmoDevice.TesmoDeviceState state);
    }

    public interface ILocalWindowShareEventListener {
        void OnLocalWindowShareAdded(TesmoLocalWindowShare windowShare);
        void OnLocalWindowShareRemoved(TesmoLocalWindowShare windowShare);
        void OnLocalWindowShareSelected(TesmoLocalWindowShare windowShare);
        void OnLocalWindowShareStateUpdated(TesmoLocalWindowShare windowShare, TesmoDevice.TesmoDeviceState state);
    }

    /** The renderers the endpoint made: every one known when registered, then each added or
     *  removed. The endpoint never reports a renderer selected or its state. */
    public interface ILocalRendererEventListener {
        void OnLocalRendererAdded(TesmoLocalRenderer renderer);
        void OnLocalRendererRemoved(TesmoLocalRenderer renderer);
        void OnLocalRendererSelected(TesmoLocalRenderer renderer);
        void OnLocalRendererStateUpdated(TesmoLocalRenderer renderer, TesmoDevice.TesmoDeviceState state);
    }

    /** What the other side sends, with what it came through: the user the room or call belongs
     *  to, the call (null for a room's device), the room (null for a call's) and the sender;
     *  any of them may be null. Every one known is told when the listener is registered. */
    public interface IRemoteCameraEventListener {
        void OnRemoteCameraAdded(TesmoRemoteCamera camera, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant);
        void OnRemoteCameraRemoved(TesmoRemoteCamera camera, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant);
        void OnRemoteCameraStateUpdated(TesmoRemoteCamera camera, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant,
                                        TesmoDevice.TesmoDeviceState state);
    }

    public interface IRemoteMicrophoneEventListener {
        void OnRemoteMicrophoneAdded(TesmoRemoteMicrophone microphone, TesmoUser user, TesmoCall call, TesmoRoom room,
                                     TesmoParticipant participant);
        void OnRemoteMicrophoneRemoved(TesmoRemoteMicrophone microphone, TesmoUser user, TesmoCall call, TesmoRoom room,
                                       TesmoParticipant participant);
        void OnRemoteMicrophoneStateUpdated(TesmoRemoteMicrophone microphone, TesmoUser user, TesmoCall call, TesmoRoom room,
                                            TesmoParticipant participant, TesmoDevice.TesmoDeviceState state);
    }

    public interface IRemoteWindowShareEventListener {
        void OnRemoteWindowShareAdded(TesmoRemoteWindowShare windowShare, TesmoUser user, TesmoCall call, TesmoRoom room,
                                      TesmoParticipant participant);
        void OnRemoteWindowShareRemoved(TesmoRemoteWindowShare windowShare, TesmoUser user, TesmoCall call, TesmoRoom room,
                                        TesmoParticipant participant);
        void OnRemoteWindowShareStateUpdated(TesmoRemoteWindowShare windowShare, TesmoUser user, TesmoCall call, TesmoRoom room,
                                             TesmoParticipant participant, TesmoDevice.TesmoDeviceState state);
    }

    /** A room's or a call's renderer: no sender and no state. */
    public interface IRemoteRendererEventListener {
        void OnRemoteRendererAdded(TesmoRemoteRenderer renderer, TesmoUser user, TesmoCall call, TesmoRoom room);
        void OnRemoteRendererRemoved(TesmoRemoteRenderer renderer, TesmoUser user, TesmoCall call, TesmoRoom room);
    }

    public interface IRemoteSpeakerEventListener {
        void OnRemoteSpeakerAdded(TesmoRemoteSpeaker speaker, TesmoUser user, TesmoCall call, TesmoRoom room);
        void OnRemoteSpeakerRemoved(TesmoRemoteSpeaker speaker, TesmoUser user, TesmoCall call, TesmoRoom room);
    }

    private volatile ILocalMonitorEventListener monitorListener;
    private volatile ILocalWindowShareEventListener windowShareListener;
    private volatile ILocalRendererEventListener rendererListener;
    private volatile IRemoteCameraEventListener remoteCameraListener;
    private volatile IRemoteMicrophoneEventListener remoteMicrophoneListener;
    private volatile IRemoteWindowShareEventListener remoteWindowShareListener;
    private volatile IRemoteRendererEventListener remoteRendererListener;
    private volatile IRemoteSpeakerEventListener remoteSpeakerListener;

    /** The composite renderer on {@code viewId}, showing up to {@code remoteParticipants}. */
    public boolean AssignViewToCompositeRenderer(Object viewId, TesmoLocalRenderer.TesmoLocalRendererViewStyle viewStyle,
                                                 int remoteParticipants) {
        long p = handle.get();
        return p != 0 && AssignViewToCompositeRendererNative(p, viewId, viewStyle, remoteParticipants);
    }

    public boolean AssignViewToLocalCamera(Object viewId, TesmoLocalCamera camera, boolean displayCropped, boolean allowZoom) {
        long p = handle.get();
        return p != 0 && AssignViewToLocalCameraNative(p, viewId, camera, displayCropped, allowZoom);
    }

    public boolean HideView(Object viewId) {
        long p = handle.get();
        return p != 0 && HideViewNative(p, viewId);
    }

    public boolean ShowViewAt(Object viewId, int x, int y, int width, int height) {
        long p = handle.get();
        return p != 0 && ShowViewAtNative(p, viewId, x, y, width, height);
    }

    public boolean ShowViewLabel(Object viewId, boolean showLabel) {
        long p = handle.get();
        return p != 0 && ShowViewLabelNative(p, viewId, showLabel);
    }

    public boolean ShowAudioMeters(Object viewId, boolean showMeters) {
        long p = handle.get();
        return p != 0 && ShowAudioMetersNative(p, viewId, showMeters);
    }

    /** Each component's low eight bits. */
    public boolean SetViewBackgroundColor(Object viewId, int red, int green, int blue) {
        long p = handle.get();
        return p != 0 && SetViewBackgroundColorNative(p, viewId, red, green, blue);
    }

    public boolean SetViewAnimationSpeed(Object viewId, int speed) {
        long p = handle.get();
        return p != 0 && SetViewAnimationSpeedNative(p, viewId, speed);
    }

    public boolean ShowPreview(boolean showPreview) {
        long p = handle.get();
        return p != 0 && ShowPreviewNative(p, showPreview);
    }

    public boolean AssignViewToRemoteCamera(Object viewId, TesmoRemoteCamera camera, boolean displayCropped, boolean allowZoom) {
        long p = handle.get();
        return p != 0 && AssignViewToRemoteCameraNative(p, viewId, camera, displayCropped, allowZoom);
    }

    public boolean AssignViewToRemoteWindowShare(Object viewId, TesmoRemoteWindowShare windowShare, boolean displayCropped,
                                                 boolean allowZoom) {
        long p = handle.get();
        return p != 0 && AssignViewToRemoteWindowShareNative(p, viewId, windowShare, displayCropped, allowZoom);
    }

    /** A renderer in a window of its own on the monitor's screen (null: the primary one); it
     *  reaches the renderer listener. False for a size below zero. */
    public boolean CreateRenderer(TesmoLocalMonitor monitor, int width, int height) {
        long p = handle.get();
        return p != 0 && CreateRendererNative(p, monitor, width, height);
    }

    /** A renderer in the view at the place given; false for a size below zero. */
    public boolean CreateRendererFromViewId(Object viewId, int x, int y, int width, int height) {
        long p = handle.get();
        return p != 0 && CreateRendererFromViewIdNative(p, viewId, x, y, width, height);
    }

    public boolean RemoveRenderer(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && RemoveRendererNative(p, renderer);
    }

    /** Kept for older applications: always false; the preview is switched by ShowPreview. */
    public boolean SetPreview(boolean preview) {
        long p = handle.get();
        return p != 0 && SetPreviewNative(p, preview);
    }

    public boolean StartLocalMonitorDetection() {
        long p = handle.get();
        return p != 0 && StartLocalMonitorDetectionNative(p);
    }

    public boolean StartLocalWindowShareDetection() {
        long p = handle.get();
        return p != 0 && StartLocalWindowShareDetectionNative(p);
    }

    public void StopLocalMonitorDetection() {
        long p = handle.get();
        if (p != 0) StopLocalMonitorDetectionNative(p);
    }

    public void StopLocalWindowShareDetection() {
        long p = handle.get();
        if (p != 0) StopLocalWindowShareDetectionNative(p);
    }

    public boolean SelectLocalCamera(TesmoLocalCamera camera) {
        long p = handle.get();
        return p != 0 && SelectLocalCameraNative(p, camera);
    }

    public boolean SelectLocalMicrophone(TesmoLocalMicrophone microphone) {
        long p = handle.get();
        return p != 0 && SelectLocalMicrophoneNative(p, microphone);
    }

    public boolean SelectLocalSpeaker(TesmoLocalSpeaker speaker) {
        long p = handle.get();
        return p != 0 && SelectLocalSpeakerNative(p, speaker);
    }

    public boolean SelectLocalMonitor(TesmoLocalMonitor monitor) {
        long p = handle.get();
        return p != 0 && SelectLocalMonitorNative(p, monitor);
    }

    public boolean SelectLocalWindowShare(TesmoLocalWindowShare windowShare) {
        long p = handle.get();
        return p != 0 && SelectLocalWindowShareNative(p, windowShare);
    }

    public boolean SelectNetworkInterfaceForMedia(TesmoNetworkInterface networkInterface) {
        long p = handle.get();
        return p != 0 && SelectNetworkInterfaceForMediaNative(p, networkInterface);
    }

    public boolean SelectNetworkInterfaceForSignaling(TesmoNetworkInterface networkInterface) {
        long p = handle.get();
        return p != 0 && SelectNetworkInterfaceForSignalingNative(p, networkInterface);
    }

    public boolean SelectDefaultCamera() {
        long p = handle.get();
        return p != 0 && SelectDefaultCameraNative(p);
    }

    public boolean SelectDefaultMicrophone() {
        long p = handle.get();
        return p != 0 && SelectDefaultMicrophoneNative(p);
    }

    public boolean SelectDefaultSpeaker() {
        long p = handle.get();
        return p != 0 && SelectDefaultSpeakerNative(p);
    }

    public boolean SelectDefaultNetworkInterfaceForMedia() {
        long p = handle.get();
        return p != 0 && SelectDefaultNetworkInterfaceForMediaNative(p);
    }

    public boolean SelectDefaultNetworkInterfaceForSignaling() {
        long p = handle.get();
        return p != 0 && SelectDefaultNetworkInterfaceForSignalingNative(p);
    }

    public boolean CycleCamera() {
        long p = handle.get();
        return p != 0 && CycleCameraNative(p);
    }

    public boolean CycleMicrophone() {
        long p = handle.get();
        return p != 0 && CycleMicrophoneNative(p);
    }

    public boolean CycleSpeaker() {
        long p = handle.get();
        return p != 0 && CycleSpeakerNative(p);
    }

    public boolean SetCameraPrivacy(boolean privacy) {
        long p = handle.get();
        return p != 0 && SetCameraPrivacyNative(p, privacy);
    }

    public boolean SetMicrophonePrivacy(boolean privacy) {
        long p = handle.get();
        return p != 0 && SetMicrophonePrivacyNative(p, privacy);
    }

    public boolean SetSpeakerPrivacy(boolean privacy) {
        long p = handle.get();
        return p != 0 && SetSpeakerPrivacyNative(p, privacy);
    }

    /** A device used beside the selected one; selecting it twice lists it twice. */
    public boolean LocalCameraSelectAdvanced(TesmoLocalCamera camera) {
        long p = handle.get();
        return p != 0 && LocalCameraSelectAdvancedNative(p, camera);
    }

    public void LocalCameraUnselectAdvanced(TesmoLocalCamera camera) {
        long p = handle.get();
        if (p != 0) LocalCameraUnselectAdvancedNative(p, camera);
    }

    public boolean LocalMicrophoneSelectAdvanced(TesmoLocalMicrophone microphone, boolean greenRoomLoopback) {
        long p = handle.get();
        return p != 0 && LocalMicrophoneSelectAdvancedNative(p, microphone, greenRoomLoopback);
    }

    public void LocalMicrophoneUnselectAdvanced(TesmoLocalMicrophone microphone) {
        long p = handle.get();
        if (p != 0) LocalMicrophoneUnselectAdvancedNative(p, microphone);
    }

    public boolean LocalSpeakerSelectAdvanced(TesmoLocalSpeaker speaker) {
        long p = handle.get();
        return p != 0 && LocalSpeakerSelectAdvancedNative(p, speaker);
    }

    public void LocalSpeakerUnselectAdvanced(TesmoLocalSpeaker speaker) {
        long p = handle.get();
        if (p != 0) LocalSpeakerUnselectAdvancedNative(p, speaker);
    }

    public boolean LocalMonitorSelectAdvanced(TesmoLocalMonitor monitor) {
        long p = handle.get();
        return p != 0 && LocalMonitorSelectAdvancedNative(p, monitor);
    }

    public void LocalMonitorUnselectAdvanced(TesmoLocalMonitor monitor) {
        long p = handle.get();
        if (p != 0) LocalMonitorUnselectAdvancedNative(p, monitor);
    }

    public boolean LocalWindowShareSelectAdvanced(TesmoLocalWindowShare windowShare) {
        long p = handle.get();
        return p != 0 && LocalWindowShareSelectAdvancedNative(p, windowShare);
    }

    public void LocalWindowShareUnselectAdvanced(TesmoLocalWindowShare windowShare) {
        long p = handle.get();
        if (p != 0) LocalWindowShareUnselectAdvancedNative(p, windowShare);
    }

    public boolean LocalRendererSelectAdvanced(TesmoLocalRenderer renderer) {
        long p = handle.get();
        return p != 0 && LocalRendererSelectAdvancedNative(p, renderer);
    }

    public void LocalRendererUnselectAdvanced(TesmoLocalRenderer renderer) {
        long p = handle.get();
        if (p != 0) LocalRendererUnselectAdvancedNative(p, renderer);
    }

    public boolean StartLocalCameraDetection() {
        long p = handle.get();
        return p != 0 && StartLocalCameraDetectionNative(p);
    }

    public boolean StartLocalMicrophoneDetection() {
        long p = handle.get();
        return p != 0 && StartLocalMicrophoneDetectionNative(p);
    }

    public boolean StartLocalSpeakerDetection() {
        long p = handle.get();
        return p != 0 && StartLocalSpeakerDetectionNative(p);
    }

    public boolean StartLocationDetection() {
        long p = handle.get();
        return p != 0 && StartLocationDetectionNative(p);
    }

    public void StopLocalCameraDetection() {
        long p = handle.get();
        if (p != 0) StopLocalCameraDetectionNative(p);
    }

    public void StopLocalMicrophoneDetection() {
        long p = handle.get();
        if (p != 0) StopLocalMicrophoneDetectionNative(p);
    }

    public void StopLocalSpeakerDetection() {
        long p = handle.get();
        if (p != 0) StopLocalSpeakerDetectionNative(p);
    }

    public void StopLocationDetection() {
        long p = handle.get();
        if (p != 0) StopLocationDetectionNative(p);
    }

    /** Stops everything the endpoint runs; it serves nothing afterwards. */
    public void Disable() {
        long p = handle.get();
        if (p != 0) DisableNative(p);
    }

    public boolean RegisterLocalCameraEventListener(ILocalCameraEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        cameraListener = listener;
        return RegisterLocalCameraEventListenerNative(p);
    }

    public boolean UnregisterLocalCameraEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLocalCameraEventListenerNative(p);
        cameraListener = null;
        return done;
    }

    public boolean RegisterLocalMicrophoneEventListener(ILocalMicrophoneEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        microphoneListener = listener;
        return RegisterLocalMicrophoneEventListenerNative(p);
    }

    public boolean UnregisterLocalMicrophoneEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLocalMicrophoneEventListenerNative(p);
        microphoneListener = null;
        return done;
    }

    public boolean RegisterLocalSpeakerEventListener(ILocalSpeakerEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        speakerListener = listener;
        return RegisterLocalSpeakerEventListenerNative(p);
    }

    public boolean UnregisterLocalSpeakerEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLocalSpeakerEventListenerNative(p);
        speakerListener = null;
        return done;
    }

    public boolean RegisterLocalMonitorEventListener(ILocalMonitorEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        monitorListener = listener;
        return RegisterLocalMonitorEventListenerNative(p);
    }

    public boolean UnregisterLocalMonitorEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLocalMonitorEventListenerNative(p);
        monitorListener = null;
        return done;
    }

    public boolean RegisterLocalWindowShareEventListener(ILocalWindowShareEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        windowShareListener = listener;
        return RegisterLocalWindowShareEventListenerNative(p);
    }

    public boolean UnregisterLocalWindowShareEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLocalWindowShareEventListenerNative(p);
        windowShareListener = null;
        return done;
    }

    public boolean RegisterLocalRendererEventListener(ILocalRendererEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        rendererListener = listener;
        return RegisterLocalRendererEventListenerNative(p);
    }

    public boolean UnregisterLocalRendererEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLocalRendererEventListenerNative(p);
        rendererListener = null;
        return done;
    }

    public boolean RegisterRemoteCameraEventListener(IRemoteCameraEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        remoteCameraListener = listener;
        return RegisterRemoteCameraEventListenerNative(p);
    }

    public boolean UnregisterRemoteCameraEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRemoteCameraEventListenerNative(p);
        remoteCameraListener = null;
        return done;
    }

    public boolean RegisterRemoteMicrophoneEventListener(IRemoteMicrophoneEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        remoteMicrophoneListener = listener;
        return RegisterRemoteMicrophoneEventListenerNative(p);
    }

    public boolean UnregisterRemoteMicrophoneEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRemoteMicrophoneEventListenerNative(p);
        remoteMicrophoneListener = null;
        return done;
    }

    public boolean RegisterRemoteWindowShareEventListener(IRemoteWindowShareEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        remoteWindowShareListener = listener;
        return RegisterRemoteWindowShareEventListenerNative(p);
    }

    public boolean UnregisterRemoteWindowShareEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRemoteWindowShareEventListenerNative(p);
        remoteWindowShareListener = null;
        return done;
    }

    public boolean RegisterRemoteRendererEventListener(IRemoteRendererEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        remoteRendererListener = listener;
        return RegisterRemoteRendererEventListenerNative(p);
    }

    public boolean UnregisterRemoteRendererEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRemoteRendererEventListenerNative(p);
        remoteRendererListener = null;
        return done;
    }

    public boolean RegisterRemoteSpeakerEventListener(IRemoteSpeakerEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        remoteSpeakerListener = listener;
        return RegisterRemoteSpeakerEventListenerNative(p);
    }

    public boolean UnregisterRemoteSpeakerEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterRemoteSpeakerEventListenerNative(p);
        remoteSpeakerListener = null;
        return done;
    }

    /** {@code filter} also becomes the console logger's; null keeps the filters as they are.
     *  False, with no listener left, when the endpoint refuses the filter. */
    public boolean RegisterLogEventListener(ILogEventListener listener, String filter) {
        long p = handle.get();
        if (p == 0) return false;
        logListener = listener;
        return RegisterLogEventListenerNative(p, filter);
    }

    public boolean UnregisterLogEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterLogEventListenerNative(p);
        logListener = null;
        return done;
    }

    /** The network interfaces the endpoint sees appear, vanish and change state; those it
     *  already knows arrive through OnNetworkInterfaceAdded before the registration returns. */
    public interface INetworkInterfaceEventListener {
        void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface);
        void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface);
        void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                        TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType);
        void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                            TesmoNetworkInterface.TesmoNetworkInterfaceState state);
    }

    private volatile INetworkInterfaceEventListener networkInterfaceListener;

    public boolean RegisterNetworkInterfaceEventListener(INetworkInterfaceEventListener listener) {
        long p = handle.get();
        if (p == 0) return false;
        networkInterfaceListener = listener;
        return RegisterNetworkInterfaceEventListenerNative(p);
    }

    public boolean UnregisterNetworkInterfaceEventListener() {
        long p = handle.get();
        if (p == 0) return false;
        boolean done = UnregisterNetworkInterfaceEventListenerNative(p);
        networkInterfaceListener = null;
        return done;
    }

    protected void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface) {
        INetworkInterfaceEventListener l = networkInterfaceListener;
        if (l != null) l.OnNetworkInterfaceAdded(networkInterface);
    }

    protected void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface) {
        INetworkInterfaceEventListener l = networkInterfaceListener;
        if (l != null) l.OnNetworkInterfaceRemoved(networkInterface);
    }

    protected void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                              TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType) {
        INetworkInterfaceEventListener l = networkInterfaceListener;
        if (l != null) l.OnNetworkInterfaceSelected(networkInterface, transportType);
    }

    protected void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                                  TesmoNetworkInterface.TesmoNetworkInterfaceState state) {
        INetworkInterfaceEventListener l = networkInterfaceListener;
        if (l != null) l.OnNetworkInterfaceStateUpdated(networkInterface, state);
    }

    private native boolean RegisterNetworkInterfaceEventListenerNative(long pointer);
    private native boolean UnregisterNetworkInterfaceEventListenerNative(long pointer);

    protected void OnLocalCameraAdded(TesmoLocalCamera camera) {
        ILocalCameraEventListener l = cameraListener;
        if (l != null) l.OnLocalCameraAdded(camera);
    }

    protected void OnLocalCameraRemoved(TesmoLocalCamera camera) {
        ILocalCameraEventListener l = cameraListener;
        if (l != null) l.OnLocalCameraRemoved(camera);
    }

    protected void OnLocalCameraSelected(TesmoLocalCamera camera) {
        ILocalCameraEventListener l = cameraListener;
        if (l != null) l.OnLocalCameraSelected(camera);
    }

    protected void OnLocalCameraStateUpdated(TesmoLocalCamera camera, TesmoDevice.TesmoDeviceState state) {
        ILocalCameraEventListener l = cameraListener;
        if (l != null) l.OnLocalCameraStateUpdated(camera, state);
    }

    protected void OnLocalMicrophoneAdded(TesmoLocalMicrophone microphone) {
        ILocalMicrophoneEventListener l = microphoneListener;
        if (l != null) l.OnLocalMicrophoneAdded(microphone);
    }

    protected void OnLocalMicrophoneRemoved(TesmoLocalMicrophone microphone) {
        ILocalMicrophoneEventListener l = microphoneListener;
        if (l != null) l.OnLocalMicrophoneRemoved(microphone);
    }

    protected void OnLocalMicrophoneSelected(TesmoLocalMicrophone microphone) {
        ILocalMicrophoneEventListener l = microphoneListener;
        if (l != null) l.OnLocalMicrophoneSelected(microphone);
    }

    protected void OnLocalMicrophoneStateUpdated(TesmoLocalMicrophone microphone, TesmoDevice.TesmoDeviceState state) {
        ILocalMicrophoneEventListener l = microphoneListener;
        if (l != null) l.OnLocalMicrophoneStateUpdated(microphone, state);
    }

    protected void OnLocalSpeakerAdded(TesmoLocalSpeaker speaker) {
        ILocalSpeakerEventListener l = speakerListener;
        if (l != null) l.OnLocalSpeakerAdded(speaker);
    }

    protected void OnLocalSpeakerRemoved(TesmoLocalSpeaker speaker) {
        ILocalSpeakerEventListener l = speakerListener;
        if (l != null) l.OnLocalSpeakerRemoved(speaker);
    }

    protected void OnLocalSpeakerSelected(TesmoLocalSpeaker speaker) {
        ILocalSpeakerEventListener l = speakerListener;
        if (l != null) l.OnLocalSpeakerSelected(speaker);
    }

    protected void OnLocalSpeakerStateUpdated(TesmoLocalSpeaker speaker, TesmoDevice.TesmoDeviceState state) {
        ILocalSpeakerEventListener l = speakerListener;
        if (l != null) l.OnLocalSpeakerStateUpdated(speaker, state);
    }

    protected void OnLocalMonitorAdded(TesmoLocalMonitor monitor) {
        ILocalMonitorEventListener l = monitorListener;
        if (l != null) l.OnLocalMonitorAdded(monitor);
    }

    protected void OnLocalMonitorRemoved(TesmoLocalMonitor monitor) {
        ILocalMonitorEventListener l = monitorListener;
        if (l != null) l.OnLocalMonitorRemoved(monitor);
    }

    protected void OnLocalMonitorSelected(TesmoLocalMonitor monitor) {
        ILocalMonitorEventListener l = monitorListener;
        if (l != null) l.OnLocalMonitorSelected(monitor);
    }

    protected void OnLocalMonitorStateUpdated(TesmoLocalMonitor monitor, TesmoDevice.TesmoDeviceState state) {
        ILocalMonitorEventListener l = monitorListener;
        if (l != null) l.OnLocalMonitorStateUpdated(monitor, state);
    }

    protected void OnLocalWindowShareAdded(TesmoLocalWindowShare windowShare) {
        ILocalWindowShareEventListener l = windowShareListener;
        if (l != null) l.OnLocalWindowShareAdded(windowShare);
    }

    protected void OnLocalWindowShareRemoved(TesmoLocalWindowShare windowShare) {
        ILocalWindowShareEventListener l = windowShareListener;
        if (l != null) l.OnLocalWindowShareRemoved(windowShare);
    }

    protected void OnLocalWindowShareSelected(TesmoLocalWindowShare windowShare) {
        ILocalWindowShareEventListener l = windowShareListener;
        if (l != null) l.OnLocalWindowShareSelected(windowShare);
    }

    protected void OnLocalWindowShareStateUpdated(TesmoLocalWindowShare windowShare, TesmoDevice.TesmoDeviceState state) {
        ILocalWindowShareEventListener l = windowShareListener;
        if (l != null) l.OnLocalWindowShareStateUpdated(windowShare, state);
    }

    protected void OnLocalRendererAdded(TesmoLocalRenderer renderer) {
        ILocalRendererEventListener l = rendererListener;
        if (l != null) l.OnLocalRendererAdded(renderer);
    }

    protected void OnLocalRendererRemoved(TesmoLocalRenderer renderer) {
        ILocalRendererEventListener l = rendererListener;
        if (l != null) l.OnLocalRendererRemoved(renderer);
    }

    protected void OnLocalRendererSelected(TesmoLocalRenderer renderer) {
        ILocalRendererEventListener l = rendererListener;
        if (l != null) l.OnLocalRendererSelected(renderer);
    }

    protected void OnLocalRendererStateUpdated(TesmoLocalRenderer renderer, TesmoDevice.TesmoDeviceState state) {
        ILocalRendererEventListener l = rendererListener;
        if (l != null) l.OnLocalRendererStateUpdated(renderer, state);
    }

    protected void OnRemoteCameraAdded(TesmoRemoteCamera camera, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        IRemoteCameraEventListener l = remoteCameraListener;
        if (l != null) l.OnRemoteCameraAdded(camera, user, call, room, participant);
    }

    protected void OnRemoteCameraRemoved(TesmoRemoteCamera camera, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        IRemoteCameraEventListener l = remoteCameraListener;
        if (l != null) l.OnRemoteCameraRemoved(camera, user, call, room, participant);
    }

    protected void OnRemoteCameraStateUpdated(TesmoRemoteCamera camera, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant,
                                     TesmoDevice.TesmoDeviceState state) {
        IRemoteCameraEventListener l = remoteCameraListener;
        if (l != null) l.OnRemoteCameraStateUpdated(camera, user, call, room, participant, state);
    }

    protected void OnRemoteMicrophoneAdded(TesmoRemoteMicrophone microphone, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        IRemoteMicrophoneEventListener l = remoteMicrophoneListener;
        if (l != null) l.OnRemoteMicrophoneAdded(microphone, user, call, room, participant);
    }

    protected void OnRemoteMicrophoneRemoved(TesmoRemoteMicrophone microphone, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        IRemoteMicrophoneEventListener l = remoteMicrophoneListener;
        if (l != null) l.OnRemoteMicrophoneRemoved(microphone, user, call, room, participant);
    }

    protected void OnRemoteMicrophoneStateUpdated(TesmoRemoteMicrophone microphone, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant,
                                     TesmoDevice.TesmoDeviceState state) {
        IRemoteMicrophoneEventListener l = remoteMicrophoneListener;
        if (l != null) l.OnRemoteMicrophoneStateUpdated(microphone, user, call, room, participant, state);
    }

    protected void OnRemoteWindowShareAdded(TesmoRemoteWindowShare windowShare, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        IRemoteWindowShareEventListener l = remoteWindowShareListener;
        if (l != null) l.OnRemoteWindowShareAdded(windowShare, user, call, room, participant);
    }

    protected void OnRemoteWindowShareRemoved(TesmoRemoteWindowShare windowShare, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        IRemoteWindowShareEventListener l = remoteWindowShareListener;
        if (l != null) l.OnRemoteWindowShareRemoved(windowShare, user, call, room, participant);
    }

    protected void OnRemoteWindowShareStateUpdated(TesmoRemoteWindowShare windowShare, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant,
                                     TesmoDevice.TesmoDeviceState state) {
        IRemoteWindowShareEventListener l = remoteWindowShareListener;
        if (l != null) l.OnRemoteWindowShareStateUpdated(windowShare, user, call, room, participant, state);
    }

    protected void OnRemoteRendererAdded(TesmoRemoteRenderer renderer, TesmoUser user, TesmoCall call, TesmoRoom room) {
        IRemoteRendererEventListener l = remoteRendererListener;
        if (l != null) l.OnRemoteRendererAdded(renderer, user, call, room);
    }

    protected void OnRemoteRendererRemoved(TesmoRemoteRenderer renderer, TesmoUser user, TesmoCall call, TesmoRoom room) {
        IRemoteRendererEventListener l = remoteRendererListener;
        if (l != null) l.OnRemoteRendererRemoved(renderer, user, call, room);
    }

    protected void OnRemoteSpeakerAdded(TesmoRemoteSpeaker speaker, TesmoUser user, TesmoCall call, TesmoRoom room) {
        IRemoteSpeakerEventListener l = remoteSpeakerListener;
        if (l != null) l.OnRemoteSpeakerAdded(speaker, user, call, room);
    }

    protected void OnRemoteSpeakerRemoved(TesmoRemoteSpeaker speaker, TesmoUser user, TesmoCall call, TesmoRoom room) {
        IRemoteSpeakerEventListener l = remoteSpeakerListener;
        if (l != null) l.OnRemoteSpeakerRemoved(speaker, user, call, room);
    }

    protected void OnLog(TesmoLogRecord record) {
        ILogEventListener l = logListener;
        if (l != null) l.OnLog(record);
    }

    private native boolean AssignViewToCompositeRendererNative(long pointer, Object viewId,
                                                               TesmoLocalRenderer.TesmoLocalRendererViewStyle viewStyle,
                                                               int remoteParticipants);
    private native boolean AssignViewToLocalCameraNative(long pointer, Object viewId, TesmoLocalCamera camera, boolean displayCropped,
                                                         boolean allowZoom);
    private native boolean HideViewNative(long pointer, Object viewId);
    private native boolean ShowViewAtNative(long pointer, Object viewId, int x, int y, int width, int height);
    private native boolean ShowViewLabelNative(long pointer, Object viewId, boolean showLabel);
    private native boolean ShowAudioMetersNative(long pointer, Object viewId, boolean showMeters);
    private native boolean SetViewBackgroundColorNative(long pointer, Object viewId, int red, int green, int blue);
    private native boolean SetViewAnimationSpeedNative(long pointer, Object viewId, int speed);
    private native boolean ShowPreviewNative(long pointer, boolean showPreview);
    private native boolean SelectLocalCameraNative(long pointer, TesmoLocalCamera camera);
    private native boolean SelectLocalMicrophoneNative(long pointer, TesmoLocalMicrophone microphone);
    private native boolean SelectLocalSpeakerNative(long pointer, TesmoLocalSpeaker speaker);
    private native boolean SelectLocalMonitorNative(long pointer, TesmoLocalMonitor monitor);
    private native boolean SelectLocalWindowShareNative(long pointer, TesmoLocalWindowShare windowShare);
    private native boolean SelectNetworkInterfaceForMediaNative(long pointer, TesmoNetworkInterface networkInterface);
    private native boolean SelectNetworkInterfaceForSignalingNative(long pointer, TesmoNetworkInterface networkInterface);
    private native boolean SelectDefaultCameraNative(long pointer);
    private native boolean SelectDefaultMicrophoneNative(long pointer);
    private native boolean SelectDefaultSpeakerNative(long pointer);
    private native boolean SelectDefaultNetworkInterfaceForMediaNative(long pointer);
    private native boolean SelectDefaultNetworkInterfaceForSignalingNative(long pointer);
    private native boolean CycleCameraNative(long pointer);
    private native boolean CycleMicrophoneNative(long pointer);
    private native boolean CycleSpeakerNative(long pointer);
    private native boolean SetCameraPrivacyNative(long pointer, boolean privacy);
    private native boolean SetMicrophonePrivacyNative(long pointer, boolean privacy);
    private native boolean SetSpeakerPrivacyNative(long pointer, boolean privacy);
    private native boolean LocalCameraSelectAdvancedNative(long pointer, TesmoLocalCamera camera);
    private native void LocalCameraUnselectAdvancedNative(long pointer, TesmoLocalCamera camera);
    private native boolean LocalMicrophoneSelectAdvancedNative(long pointer, TesmoLocalMicrophone microphone, boolean greenRoomLoopback);
    private native void LocalMicrophoneUnselectAdvancedNative(long pointer, TesmoLocalMicrophone microphone);
    private native boolean LocalSpeakerSelectAdvancedNative(long pointer, TesmoLocalSpeaker speaker);
    private native void LocalSpeakerUnselectAdvancedNative(long pointer, TesmoLocalSpeaker speaker);
    private native boolean LocalMonitorSelectAdvancedNative(long pointer, TesmoLocalMonitor monitor);
    private native void LocalMonitorUnselectAdvancedNative(long pointer, TesmoLocalMonitor monitor);
    private native boolean LocalWindowShareSelectAdvancedNative(long pointer, TesmoLocalWindowShare windowShare);
    private native void LocalWindowShareUnselectAdvancedNative(long pointer, TesmoLocalWindowShare windowShare);
    private native boolean LocalRendererSelectAdvancedNative(long pointer, TesmoLocalRenderer renderer);
    private native void LocalRendererUnselectAdvancedNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean StartLocalCameraDetectionNative(long pointer);
    private native boolean StartLocalMicrophoneDetectionNative(long pointer);
    private native boolean StartLocalSpeakerDetectionNative(long pointer);
    private native boolean StartLocationDetectionNative(long pointer);
    private native void StopLocalCameraDetectionNative(long pointer);
    private native void StopLocalMicrophoneDetectionNative(long pointer);
    private native void StopLocalSpeakerDetectionNative(long pointer);
    private native void StopLocationDetectionNative(long pointer);
    private native void DisableNative(long pointer);
    private native boolean RegisterLocalCameraEventListenerNative(long pointer);
    private native boolean UnregisterLocalCameraEventListenerNative(long pointer);
    private native boolean RegisterLocalMicrophoneEventListenerNative(long pointer);
    private native boolean UnregisterLocalMicrophoneEventListenerNative(long pointer);
    private native boolean RegisterLocalSpeakerEventListenerNative(long pointer);
    private native boolean UnregisterLocalSpeakerEventListenerNative(long pointer);
    private native boolean RegisterLogEventListenerNative(long pointer, String filter);
    private native boolean UnregisterLogEventListenerNative(long pointer);
    private native boolean AssignViewToRemoteCameraNative(long pointer, Object viewId, TesmoRemoteCamera camera, boolean displayCropped,
                                                          boolean allowZoom);
    private native boolean AssignViewToRemoteWindowShareNative(long pointer, Object viewId, TesmoRemoteWindowShare windowShare,
                                                               boolean displayCropped, boolean allowZoom);
    private native boolean CreateRendererNative(long pointer, TesmoLocalMonitor monitor, int width, int height);
    private native boolean CreateRendererFromViewIdNative(long pointer, Object viewId, int x, int y, int width, int height);
    private native boolean RemoveRendererNative(long pointer, TesmoLocalRenderer renderer);
    private native boolean SetPreviewNative(long pointer, boolean preview);
    private native boolean StartLocalMonitorDetectionNative(long pointer);
    private native boolean StartLocalWindowShareDetectionNative(long pointer);
    private native void StopLocalMonitorDetectionNative(long pointer);
    private native void StopLocalWindowShareDetectionNative(long pointer);
    private native boolean RegisterLocalMonitorEventListenerNative(long pointer);
    private native boolean UnregisterLocalMonitorEventListenerNative(long pointer);
    private native boolean RegisterLocalWindowShareEventListenerNative(long pointer);
    private native boolean UnregisterLocalWindowShareEventListenerNative(long pointer);
    private native boolean RegisterLocalRendererEventListenerNative(long pointer);
    private native boolean UnregisterLocalRendererEventListenerNative(long pointer);
    private native boolean RegisterRemoteCameraEventListenerNative(long pointer);
    private native boolean UnregisterRemoteCameraEventListenerNative(long pointer);
    private native boolean RegisterRemoteMicrophoneEventListenerNative(long pointer);
    private native boolean UnregisterRemoteMicrophoneEventListenerNative(long pointer);
    private native boolean RegisterRemoteWindowShareEventListenerNative(long pointer);
    private native boolean UnregisterRemoteWindowShareEventListenerNative(long pointer);
    private native boolean RegisterRemoteRendererEventListenerNative(long pointer);
    private native boolean UnregisterRemoteRendererEventListenerNative(long pointer);
    private native boolean RegisterRemoteSpeakerEventListenerNative(long pointer);
    private native boolean UnregisterRemoteSpeakerEventListenerNative(long pointer);
    private native boolean SetFileLoggerFilterNative(long pointer, String filter);
    private native boolean SetFileLoggerLevelAndCategoryNative(long pointer, String level, String category, boolean on);
    private native boolean SetConsoleLoggerFilterNative(long pointer, String filter);
    private native boolean SetConsoleLoggerLevelAndCategoryNative(long pointer, String level, String category, boolean on);
    private native boolean EnableDebugNative(long pointer, int port, String filter);
    private native void DisableDebugNative(long pointer);
    private native String GetDebugTokenNative(long pointer);
    private native boolean IsDebugEnabledNative(long pointer);
    private native boolean SetDebugFilterNative(long pointer, String filter);
    private native boolean CompressLogsNative(long pointer, String fileName);
    private native boolean SetModeNative(long pointer, TesmoEndpointMode mode);
    private native boolean SetPoolIdNative(long pointer, String poolId);
}
