package com.tesmo.TesmoClient.Endpoint;

import com.tesmo.TesmoClient.Device.TesmoDevice;
import com.tesmo.TesmoClient.Device.TesmoLocalCamera;
import com.tesmo.TesmoClient.Device.TesmoLocalMicrophone;
import com.tesmo.TesmoClient.Device.TesmoLocalMonitor;
import com.tesmo.TesmoClient.Device.TesmoLocalRenderer;
import com.tesmo.TesmoClient.Device.TesmoLocalSpeaker;
import com.tesmo.TesmoClient.Device.TesmoLocalWindowShare;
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
    private native boolean SetFileLoggerFilterNative(long pointer, String filter);
    private native boolean SetFileLoggerLevelAndCategoryNative(long pointer, String level, String category, boolean on);
    private native boolean SetConsoleLoggerFilterNative(long pointer, String filter);
    private native boolean SetConsoleLoggerLevelAndCategoryNative(long pointer, String level, String category, boolean on);
    private native boolean EnableDebugNative(long pointer, int port, String filter);
    private native void DisableDebugNative(long pointer);
    private native boolean IsDebugEnabledNative(long pointer);
    private native boolean SetDebugFilterNative(long pointer, String filter);
    private native boolean CompressLogsNative(long pointer, String fileName);
    private native boolean SetModeNative(long pointer, TesmoEndpointMode mode);
    private native boolean SetPoolIdNative(long pointer, String poolId);
}
