package com.tesmo.TesmoClient.Connector;

import com.tesmo.TesmoClient.Device.TesmoLocalCamera;
import com.tesmo.TesmoClient.Device.TesmoLocalMicrophone;
import com.tesmo.TesmoClient.Device.TesmoLocalMonitor;
import com.tesmo.TesmoClient.Device.TesmoLocalSpeaker;
import com.tesmo.TesmoClient.Device.TesmoLocalWindowShare;
import com.tesmo.TesmoClient.Device.TesmoDevice;
import com.tesmo.TesmoClient.Device.TesmoRemoteCamera;
import com.tesmo.TesmoClient.Device.TesmoRemoteMicrophone;
import com.tesmo.TesmoClient.Device.TesmoRemoteWindowShare;
import com.tesmo.TesmoClient.Endpoint.TesmoChatMessage;
import com.tesmo.TesmoClient.Endpoint.TesmoLogRecord;
import com.tesmo.TesmoClient.Endpoint.TesmoParticipant;
import com.tesmo.TesmoClient.TesmoNetworkInterface;
import java.lang.ref.Cleaner;
import java.util.ArrayList;

/** One conference reached in one call and left in one call: the connector logs in, enters the
 *  resource's room and enables media, and reports what happens through its listener methods,
 *  which a subclass overrides. */
public class TesmoConnector implements AutoCloseable {
    public enum TesmoConnectorDisconnectReason {
        TESMO_CONNECTORDISCONNECTREASON_Disconnected,
        TESMO_CONNECTORDISCONNECTREASON_ConnectionLost,
        TESMO_CONNECTORDISCONNECTREASON_ConnectionTimeout,
        TESMO_CONNECTORDISCONNECTREASON_NoResponse,
        TESMO_CONNECTORDISCONNECTREASON_Terminated,
        TESMO_CONNECTORDISCONNECTREASON_MiscLocalError,
        TESMO_CONNECTORDISCONNECTREASON_MiscRemoteError,
        TESMO_CONNECTORDISCONNECTREASON_MiscError
    }

    public enum TesmoConnectorFailReason {
        TESMO_CONNECTORFAILREASON_ConnectionFailed,
        TESMO_CONNECTORFAILREASON_ConnectionLost,
        TESMO_CONNECTORFAILREASON_ConnectionTimeout,
        TESMO_CONNECTORFAILREASON_NoResponse,
        TESMO_CONNECTORFAILREASON_Terminated,
        TESMO_CONNECTORFAILREASON_InvalidToken,
        TESMO_CONNECTORFAILREASON_UnableToCreateResource,
        TESMO_CONNECTORFAILREASON_NoResponseFromResource,
        TESMO_CONNECTORFAILREASON_InvalidResourceId,
        TESMO_CONNECTORFAILREASON_ResourceFull,
        TESMO_CONNECTORFAILREASON_NotMember,
        TESMO_CONNECTORFAILREASON_Banned,
        TESMO_CONNECTORFAILREASON_MediaNotEnabled,
        TESMO_CONNECTORFAILREASON_MediaFailed,
        TESMO_CONNECTORFAILREASON_MiscLocalError,
        TESMO_CONNECTORFAILREASON_MiscRemoteError,
        TESMO_CONNECTORFAILREASON_MiscError
    }

    public enum TesmoConnectorMode {
        TESMO_CONNECTORMODE_Default,
        TESMO_CONNECTORMODE_Foreground,
        TESMO_CONNECTORMODE_Background
    }

    public enum TesmoConnectorState {
        TESMO_CONNECTORSTATE_Idle,
        TESMO_CONNECTORSTATE_Ready,
        TESMO_CONNECTORSTATE_EstablishingConnection,
        TESMO_CONNECTORSTATE_FindingResource,
        TESMO_CONNECTORSTATE_ConnectingToResource,
        TESMO_CONNECTORSTATE_EnablingMedia,
        TESMO_CONNECTORSTATE_Connected
    }

    public enum TesmoConnectorViewStyle {
        TESMO_CONNECTORVIEWSTYLE_Default,
        TESMO_CONNECTORVIEWSTYLE_Tiles
    }

    /** The outcome of {@link #Connect}. */
    public interface IConnect {
        void OnSuccess();
        void OnFailure(TesmoConnectorFailReason reason);
        void OnDisconnected(TesmoConnectorDisconnectReason reason);
    }

    private static final Cleaner CLEANER = Cleaner.create();
    private final NativeHandle handle;
    private final Cleaner.Cleanable cleanable;
    private volatile IConnect connectListener;

    /** A connector on {@code view} (any object standing for the application's view, or null).
     *  {@link #GetObjectPtr()} is 0 when the library could not build it. */
    public TesmoConnector(Object view, TesmoConnectorViewStyle viewStyle, int remoteParticipants, String logFileFilter,
                          String logFileName, long userData) {
        handle = new NativeHandle(ConstructNative(view, viewStyle, remoteParticipants, logFileFilter, logFileName, userData));
        cleanable = CLEANER.register(this, handle);
    }

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoConnector(long other) {
        handle = new NativeHandle(ConstructCopyNative(other));
        cleanable = CLEANER.register(this, handle);
    }

    public long GetObjectPtr() {
        return handle.pointer;
    }

    /** Gives the native handle back now instead of when the object is collected. */
    @Override
    public void close() {
        cleanable.clean();
    }

    /** The Java object of the handle at {@code pointer}: its live peer, a new wrapper, or null. */
    public static TesmoConnector Assign(long pointer) {
        return AssignNative(pointer);
    }

    /** True when the attempt started; its outcome reaches {@code listener}. */
    public boolean Connect(String host, String token, String displayName, String resourceId, IConnect listener) {
        // The listener is in place before the attempt, whose outcome may come at once; a refused
        // attempt leaves the listener of the one under way.
        IConnect previous = connectListener;
        connectListener = listener;
        boolean started = ConnectNative(handle.pointer, host, token, displayName, resourceId);
        if (!started) connectListener = previous;
        return started;
    }

    public void Disconnect() {
        DisconnectNative(handle.pointer);
    }

    public void Disable() {
        DisableNative(handle.pointer);
    }

    public TesmoConnectorState GetState() {
        return GetStateNative(handle.pointer);
    }

    public void SetCertificateAuthorityList(String certificateAuthorityList) {
        SetCertificateAuthorityListNative(handle.pointer, certificateAuthorityList);
    }

    public void SetWebProxyAddressCredentials(String proxyAddress, String userName, String password) {
        SetWebProxyAddressCredentialsNative(handle.pointer, proxyAddress, userName, password);
    }

    /* Views: {@code view} is any object standing for one of the application's views. */

    public boolean AssignViewToCompositeRenderer(Object view, TesmoConnectorViewStyle viewStyle, int remoteParticipants) {
        return AssignViewToCompositeRendererNative(handle.pointer, view, viewStyle, remoteParticipants);
    }

    public boolean AssignViewToLocalCamera(Object view, TesmoLocalCamera localCamera, boolean displayCropped, boolean allowZoom) {
        return AssignViewToLocalCameraNative(handle.pointer, view, localCamera, displayCropped, allowZoom);
    }

    public boolean AssignViewToRemoteCamera(Object view, TesmoRemoteCamera remoteCamera, boolean displayCropped, boolean allowZoom) {
        return AssignViewToRemoteCameraNative(handle.pointer, view, remoteCamera, displayCropped, allowZoom);
    }

    public boolean AssignViewToRemoteWindowShare(Object view, TesmoRemoteWindowShare remoteWindowShare, boolean displayCropped,
                                                 boolean allowZoom) {
        return AssignViewToRemoteWindowShareNative(handle.pointer, view, remoteWindowShare, displayCropped, allowZoom);
    }

    public boolean HideView(Object view) {
        return HideViewNative(handle.pointer, view);
    }

    public boolean ShowViewAt(Object view, int x, int y, int width, int height) {
        return ShowViewAtNative(handle.pointer, view, x, y, width, height);
    }

    public boolean ShowViewLabel(Object view, boolean showLabel) {
        return ShowViewLabelNative(handle.pointer, view, showLabel);
    }

    public boolean ShowAudioMeters(Object view, boolean showMeters) {
        return ShowAudioMetersNative(handle.pointer, view, showMeters);
    }

    /** Each component's low eight bits are used. */
    public boolean SetViewBackgroundColor(Object view, int red, int green, int blue) {
        return SetViewBackgroundColorNative(handle.pointer, view, red, green, blue);
    }

    public boolean SetViewAnimationSpeed(Object view, int speed) {
        return SetViewAnimationSpeedNative(handle.pointer, view, speed);
    }

    public boolean ShowPreview(boolean preview) {
        return ShowPreviewNative(handle.pointer, preview);
    }

    /* Devices: a null device selects none. */

    public boolean SelectLocalCamera(TesmoLocalCamera localCamera) {
        return SelectLocalCameraNative(handle.pointer, localCamera);
    }

    public boolean SelectLocalMicrophone(TesmoLocalMicrophone localMicrophone) {
        return SelectLocalMicrophoneNative(handle.pointer, localMicrophone);
    }

    public boolean SelectLocalMonitor(TesmoLocalMonitor localMonitor) {
        return SelectLocalMonitorNative(handle.pointer, localMonitor);
    }

    public boolean SelectLocalSpeaker(TesmoLocalSpeaker localSpeaker) {
        return SelectLocalSpeakerNative(handle.pointer, localSpeaker);
    }

    public boolean SelectLocalWindowShare(TesmoLocalWindowShare localWindowShare) {
        return SelectLocalWindowShareNative(handle.pointer, localWindowShare);
    }

    public boolean SelectDefaultCamera() {
        return SelectDefaultCameraNative(handle.pointer);
    }

    public boolean SelectDefaultMicrophone() {
        return SelectDefaultMicrophoneNative(handle.pointer);
    }

    public boolean SelectDefaultSpeaker() {
        return SelectDefaultSpeakerNative(handle.pointer);
    }

    public boolean CycleCamera() {
        return CycleCameraNative(handle.pointer);
    }

    public boolean CycleMicrophone() {
        return CycleMicrophoneNative(handle.pointer);
    }

    public boolean CycleSpeaker() {
        return CycleSpeakerNative(handle.pointer);
    }

    public boolean SetCameraPrivacy(boolean privacy) {
        return SetCameraPrivacyNative(handle.pointer, privacy);
    }

    public boolean SetMicrophonePrivacy(boolean privacy) {
        return SetMicrophonePrivacyNative(handle.pointer, privacy);
    }

    public boolean SetSpeakerPrivacy(boolean privacy) {
        return SetSpeakerPrivacyNative(handle.pointer, privacy);
    }

    /* Network interfaces: a null interface selects none. */

    public boolean SelectNetworkInterfaceForMedia(TesmoNetworkInterface networkInterface) {
        return SelectNetworkInterfaceForMediaNative(handle.pointer, networkInterface);
    }

    public boolean SelectNetworkInterfaceForSignaling(TesmoNetworkInterface networkInterface) {
        return SelectNetworkInterfaceForSignalingNative(handle.pointer, networkInterface);
    }

    public boolean SelectDefaultNetworkInterfaceForMedia() {
        return SelectDefaultNetworkInterfaceForMediaNative(handle.pointer);
    }

    public boolean SelectDefaultNetworkInterfaceForSignaling() {
        return SelectDefaultNetworkInterfaceForSignalingNative(handle.pointer);
    }

    /* The connector's settings, statistics and debugging. */

    public boolean SetMode(TesmoConnectorMode mode) {
        return SetModeNative(handle.pointer, mode);
    }

    public boolean SetLocation(double latitude, double longitude) {
        return SetLocationNative(handle.pointer, latitude, longitude);
    }

    /** The statistics as JSON text ("" when there are none). */
    public String GetStatsJson() {
        return GetStatsJsonNative(handle.pointer);
    }

    public String GetVersion() {
        return GetVersionNative(handle.pointer);
    }

    /** The debug log server on the loopback address; false for a port outside 0 to 65535. */
    public boolean EnableDebug(int port, String logFilter) {
        return EnableDebugNative(handle.pointer, port, logFilter);
    }

    public void DisableDebug() {
        DisableDebugNative(handle.pointer);
    }

    /**
     * The token that a JSONP request to the debug log server carries as its "token" parameter,
     * drawn anew each time the server starts; null while it is not running.
     */
    public String GetDebugToken() {
        return GetDebugTokenNative(handle.pointer);
    }

    /** Sends the text to the connection's room; false unless connected (or for null). */
    public boolean SendChatMessage(String message) {
        return SendChatMessageNative(handle.pointer, message);
    }

    /* The event groups: each registration routes its events to the listener methods below,
       replacing what the group had; true when the connector took it. */

    public boolean RegisterParticipantEventListener() {
        return RegisterParticipantEventListenerNative(handle.pointer);
    }

    public boolean UnregisterParticipantEventListener() {
        return UnregisterParticipantEventListenerNative(handle.pointer);
    }

    public boolean RegisterMessageEventListener() {
        return RegisterMessageEventListenerNative(handle.pointer);
    }

    public boolean UnregisterMessageEventListener() {
        return UnregisterMessageEventListenerNative(handle.pointer);
    }

    public boolean RegisterRecoderInCallEventListener() {
        return RegisterRecoderInCallEventListenerNative(handle.pointer);
    }

    public boolean UnregisterRecoderInCallEventListener() {
        return UnregisterRecoderInCallEventListenerNative(handle.pointer);
    }

    /** Taken only while connected. */
    public boolean RegisterResourceManagerEventListener() {
        return RegisterResourceManagerEventListenerNative(handle.pointer);
    }

    public boolean UnregisterResourceManagerEventListener() {
        return UnregisterResourceManagerEventListenerNative(handle.pointer);
    }

    public boolean RegisterWebProxyEventListener() {
        return RegisterWebProxyEventListenerNative(handle.pointer);
    }

    public boolean UnregisterWebProxyEventListener() {
        return UnregisterWebProxyEventListenerNative(handle.pointer);
    }

    /* The endpoint's device, network-interface and log groups, with this connector in the
       endpoint's place. A local group's registration starts the kind's detection (false when it
       cannot start) and tells the devices already known before it returns; the remote groups
       tell the sources of the connection's room, each with its participant. */

    public boolean RegisterLocalCameraEventListener() {
        return RegisterLocalCameraEventListenerNative(handle.pointer);
    }

    public boolean UnregisterLocalCameraEventListener() {
        return UnregisterLocalCameraEventListenerNative(handle.pointer);
    }

    public boolean RegisterLocalMicrophoneEventListener() {
        return RegisterLocalMicrophoneEventListenerNative(handle.pointer);
    }

    public boolean UnregisterLocalMicrophoneEventListener() {
        return UnregisterLocalMicrophoneEventListenerNative(handle.pointer);
    }

    public boolean RegisterLocalMonitorEventListener() {
        return RegisterLocalMonitorEventListenerNative(handle.pointer);
    }

    public boolean UnregisterLocalMonitorEventListener() {
        return UnregisterLocalMonitorEventListenerNative(handle.pointer);
    }

    public boolean RegisterLocalSpeakerEventListener() {
        return RegisterLocalSpeakerEventListenerNative(handle.pointer);
    }

    public boolean UnregisterLocalSpeakerEventListener() {
        return UnregisterLocalSpeakerEventListenerNative(handle.pointer);
    }

    public boolean RegisterLocalWindowShareEventListener() {
        return RegisterLocalWindowShareEventListenerNative(handle.pointer);
    }

    public boolean UnregisterLocalWindowShareEventListener() {
        return UnregisterLocalWindowShareEventListenerNative(handle.pointer);
    }

    public boolean RegisterRemoteCameraEventListener() {
        return RegisterRemoteCameraEventListenerNative(handle.pointer);
    }

    public boolean UnregisterRemoteCameraEventListener() {
        return UnregisterRemoteCameraEventListenerNative(handle.pointer);
    }

    public boolean RegisterRemoteMicrophoneEventListener() {
        return RegisterRemoteMicrophoneEventListenerNative(handle.pointer);
    }

    public boolean UnregisterRemoteMicrophoneEventListener() {
        return UnregisterRemoteMicrophoneEventListenerNative(handle.pointer);
    }

    public boolean RegisterRemoteWindowShareEventListener() {
        return RegisterRemoteWindowShareEventListenerNative(handle.pointer);
    }

    public boolean UnregisterRemoteWindowShareEventListener() {
        return UnregisterRemoteWindowShareEventListenerNative(handle.pointer);
    }

    public boolean RegisterNetworkInterfaceEventListener() {
        return RegisterNetworkInterfaceEventListenerNative(handle.pointer);
    }

    public boolean UnregisterNetworkInterfaceEventListener() {
        return UnregisterNetworkInterfaceEventListenerNative(handle.pointer);
    }

    /** {@code filter} also becomes the console logger's; null keeps the filters as they are.
     *  False, with no listener left, when the filter is refused. */
    public boolean RegisterLogEventListener(String filter) {
        return RegisterLogEventListenerNative(handle.pointer, filter);
    }

    public boolean UnregisterLogEventListener() {
        return UnregisterLogEventListenerNative(handle.pointer);
    }

    protected void OnSuccess() {
        IConnect l = connectListener;
        if (l != null) l.OnSuccess();
    }

    protected void OnFailure(TesmoConnectorFailReason reason) {
        IConnect l = connectListener;
        if (l != null) l.OnFailure(reason);
    }

    protected void OnDisconnected(TesmoConnectorDisconnectReason reason) {
        IConnect l = connectListener;
        if (l != null) l.OnDisconnected(reason);
    }

    /* The connector's event groups: a subclass overrides what it listens to. */

    protected void OnLog(TesmoLogRecord record) {}

    protected void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface) {}

    protected void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface) {}

    protected void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                              TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType) {}

    protected void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                                  TesmoNetworkInterface.TesmoNetworkInterfaceState state) {}

    protected void OnLocalCameraAdded(TesmoLocalCamera localCamera) {}

    protected void OnLocalCameraRemoved(TesmoLocalCamera localCamera) {}

    /** {@code localCamera} is null when none is selected. */
    protected void OnLocalCameraSelected(TesmoLocalCamera localCamera) {}

    protected void OnLocalCameraStateUpdated(TesmoLocalCamera localCamera, TesmoDevice.TesmoDeviceState state) {}

    protected void OnLocalMicrophoneAdded(TesmoLocalMicrophone localMicrophone) {}

    protected void OnLocalMicrophoneRemoved(TesmoLocalMicrophone localMicrophone) {}

    /** {@code localMicrophone} is null when none is selected. */
    protected void OnLocalMicrophoneSelected(TesmoLocalMicrophone localMicrophone) {}

    protected void OnLocalMicrophoneStateUpdated(TesmoLocalMicrophone localMicrophone, TesmoDevice.TesmoDeviceState state) {}

    protected void OnLocalMonitorAdded(TesmoLocalMonitor localMonitor) {}

    protected void OnLocalMonitorRemoved(TesmoLocalMonitor localMonitor) {}

    /** {@code localMonitor} is null when none is selected. */
    protected void OnLocalMonitorSelected(TesmoLocalMonitor localMonitor) {}

    protected void OnLocalMonitorStateUpdated(TesmoLocalMonitor localMonitor, TesmoDevice.TesmoDeviceState state) {}

    protected void OnLocalSpeakerAdded(TesmoLocalSpeaker localSpeaker) {}

    protected void OnLocalSpeakerRemoved(TesmoLocalSpeaker localSpeaker) {}

    /** {@code localSpeaker} is null when none is selected. */
    protected void OnLocalSpeakerSelected(TesmoLocalSpeaker localSpeaker) {}

    protected void OnLocalSpeakerStateUpdated(TesmoLocalSpeaker localSpeaker, TesmoDevice.TesmoDeviceState state) {}

    protected void OnLocalWindowShareAdded(TesmoLocalWindowShare localWindowShare) {}

    protected void OnLocalWindowShareRemoved(TesmoLocalWindowShare localWindowShare) {}

    /** {@code localWindowShare} is null when none is selected. */
    protected void OnLocalWindowShareSelected(TesmoLocalWindowShare localWindowShare) {}

    protected void OnLocalWindowShareStateUpdated(TesmoLocalWindowShare localWindowShare, TesmoDevice.TesmoDeviceState state) {}

    protected void OnRemoteCameraAdded(TesmoRemoteCamera remoteCamera, TesmoParticipant participant) {}

    protected void OnRemoteCameraRemoved(TesmoRemoteCamera remoteCamera, TesmoParticipant participant) {}

    protected void OnRemoteCameraStateUpdated(TesmoRemoteCamera remoteCamera, TesmoParticipant participant, TesmoDevice.TesmoDeviceState state) {}

    protected void OnRemoteMicrophoneAdded(TesmoRemoteMicrophone remoteMicrophone, TesmoParticipant participant) {}

    protected void OnRemoteMicrophoneRemoved(TesmoRemoteMicrophone remoteMicrophone, TesmoParticipant participant) {}

    protected void OnRemoteMicrophoneStateUpdated(TesmoRemoteMicrophone remoteMicrophone, TesmoParticipant participant, TesmoDevice.TesmoDeviceState state) {}

    protected void OnRemoteWindowShareAdded(TesmoRemoteWindowShare remoteWindowShare, TesmoParticipant participant) {}

    protected void OnRemoteWindowShareRemoved(TesmoRemoteWindowShare remoteWindowShare, TesmoParticipant participant) {}

    protected void OnRemoteWindowShareStateUpdated(TesmoRemoteWindowShare remoteWindowShare, TesmoParticipant participant, TesmoDevice.TesmoDeviceState state) {}

    protected void OnParticipantJoined(TesmoParticipant participant) {}

    protected void OnParticipantLeft(TesmoParticipant participant) {}

    protected void OnDynamicParticipantChanged(ArrayList<TesmoParticipant> participants, ArrayList<TesmoRemoteCamera> remoteCameras) {}

    protected void OnLoudestParticipantChanged(TesmoParticipant participant, boolean audioOnly) {}

    /** {@code participant} is null for a message without a participant sender. */
    protected void OnChatMessageReceived(TesmoParticipant participant, TesmoChatMessage chatMessage) {}

    /** The recorder's presence in the call (the one listener method without "On"). */
    protected void RecorderInCall(boolean recorderInCall) {}

    protected void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive) {}

    protected void OnMaxRemoteSourcesChanged(int maxRemoteSources) {}

    protected void OnWebProxyCredentialsRequest() {}

    private static final class NativeHandle implements Runnable {
        volatile long pointer;

        NativeHandle(long pointer) {
            this.pointer = pointer;
        }

        @Override
        public void run() {
            long p = pointer;
            pointer = 0;
            DestructNative(p);
        }
    }

    private native long ConstructNative(Object view, TesmoConnectorViewStyle viewStyle, int remoteParticipants,
                                        String logFileFilter, String logFileName, long userData);
    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private static native TesmoConnector AssignNative(long pointer);
    private static native boolean ConnectNative(long pointer, String host, String token, String displayName, String resourceId);
    private static native void DisconnectNative(long pointer);
    private static native void DisableNative(long pointer);
    private static native TesmoConnectorState GetStateNative(long pointer);
    private static native void SetCertificateAuthorityListNative(long pointer, String certificateAuthorityList);
    private static native void SetWebProxyAddressCredentialsNative(long pointer, String proxyAddress, String userName,
                                                                   String password);
    private static native boolean AssignViewToCompositeRendererNative(long pointer, Object view, TesmoConnectorViewStyle viewStyle,
                                                                      int remoteParticipants);
    private static native boolean AssignViewToLocalCameraNative(long pointer, Object view, TesmoLocalCamera localCamera,
                                                                boolean displayCropped, boolean allowZoom);
    private static native boolean AssignViewToRemoteCameraNative(long pointer, Object view, TesmoRemoteCamera remoteCamera,
                                                                 boolean displayCropped, boolean allowZoom);
    private static native boolean AssignViewToRemoteWindowShareNative(long pointer, Object view, TesmoRemoteWindowShare remoteWindowShare,
                                                                      boolean displayCropped, boolean allowZoom);
    private static native boolean HideViewNative(long pointer, Object view);
    private static native boolean ShowViewAtNative(long pointer, Object view, int x, int y, int width, int height);
    private static native boolean ShowViewLabelNative(long pointer, Object view, boolean showLabel);
    private static native boolean ShowAudioMetersNative(long pointer, Object view, boolean showMeters);
    private static native boolean SetViewBackgroundColorNative(long pointer, Object view, int red, int green, int blue);
    private static native boolean SetViewAnimationSpeedNative(long pointer, Object view, int speed);
    private static native boolean ShowPreviewNative(long pointer, boolean preview);
    private static native boolean SelectLocalCameraNative(long pointer, TesmoLocalCamera localCamera);
    private static native boolean SelectLocalMicrophoneNative(long pointer, TesmoLocalMicrophone localMicrophone);
    private static native boolean SelectLocalMonitorNative(long pointer, TesmoLocalMonitor localMonitor);
    private static native boolean SelectLocalSpeakerNative(long pointer, TesmoLocalSpeaker localSpeaker);
    private static native boolean SelectLocalWindowShareNative(long pointer, TesmoLocalWindowShare localWindowShare);
    private static native boolean SelectDefaultCameraNative(long pointer);
    private static native boolean SelectDefaultMicrophoneNative(long pointer);
    private static native boolean SelectDefaultSpeakerNative(long pointer);
    private static native boolean CycleCameraNative(long pointer);
    private static native boolean CycleMicrophoneNative(long pointer);
    private static native boolean CycleSpeakerNative(long pointer);
    private static native boolean SetCameraPrivacyNative(long pointer, boolean privacy);
    private static native boolean SetMicrophonePrivacyNative(long pointer, boolean privacy);
    private static native boolean SetSpeakerPrivacyNative(long pointer, boolean privacy);
    private static native boolean SelectNetworkInterfaceForMediaNative(long pointer, TesmoNetworkInterface networkInterface);
    private static native boolean SelectNetworkInterfaceForSignalingNative(long pointer, TesmoNetworkInterface networkInterface);
    private static native boolean SelectDefaultNetworkInterfaceForMediaNative(long pointer);
    private static native boolean SelectDefaultNetworkInterfaceForSignalingNative(long pointer);
    private static native boolean SetModeNative(long pointer, TesmoConnectorMode mode);
    private static native boolean SetLocationNative(long pointer, double latitude, double longitude);
    private static native String GetStatsJsonNative(long pointer);
    private static native String GetVersionNative(long pointer);
    private static native boolean EnableDebugNative(long pointer, int port, String logFilter);
    private static native boolean SendChatMessageNative(long pointer, String message);
    private static native void DisableDebugNative(long pointer);
    private static native String GetDebugTokenNative(long pointer);
    private static native boolean RegisterParticipantEventListenerNative(long pointer);
    private static native boolean UnregisterParticipantEventListenerNative(long pointer);
    private static native boolean RegisterMessageEventListenerNative(long pointer);
    private static native boolean UnregisterMessageEventListenerNative(long pointer);
    private static native boolean RegisterRecoderInCallEventListenerNative(long pointer);
    private static native boolean UnregisterRecoderInCallEventListenerNative(long pointer);
    private static native boolean RegisterResourceManagerEventListenerNative(long pointer);
    private static native boolean UnregisterResourceManagerEventListenerNative(long pointer);
    private static native boolean RegisterWebProxyEventListenerNative(long pointer);
    private static native boolean UnregisterWebProxyEventListenerNative(long pointer);
    private static native boolean RegisterLocalCameraEventListenerNative(long pointer);
    private static native boolean UnregisterLocalCameraEventListenerNative(long pointer);
    private static native boolean RegisterLocalMicrophoneEventListenerNative(long pointer);
    private static native boolean UnregisterLocalMicrophoneEventListenerNative(long pointer);
    private static native boolean RegisterLocalMonitorEventListenerNative(long pointer);
    private static native boolean UnregisterLocalMonitorEventListenerNative(long pointer);
    private static native boolean RegisterLocalSpeakerEventListenerNative(long pointer);
    private static native boolean UnregisterLocalSpeakerEventListenerNative(long pointer);
    private static native boolean RegisterLocalWindowShareEventListenerNative(long pointer);
    private static native boolean UnregisterLocalWindowShareEventListenerNative(long pointer);
    private static native boolean RegisterRemoteCameraEventListenerNative(long pointer);
    private static native boolean UnregisterRemoteCameraEventListenerNative(long pointer);
    private static native boolean RegisterRemoteMicrophoneEventListenerNative(long pointer);
    private static native boolean UnregisterRemoteMicrophoneEventListenerNative(long pointer);
    private static native boolean RegisterRemoteWindowShareEventListenerNative(long pointer);
    private static native boolean UnregisterRemoteWindowShareEventListenerNative(long pointer);
    private static native boolean RegisterNetworkInterfaceEventListenerNative(long pointer);
    private static native boolean UnregisterNetworkInterfaceEventListenerNative(long pointer);
    private static native boolean RegisterLogEventListenerNative(long pointer, String filter);
    private static native boolean UnregisterLogEventListenerNative(long pointer);
}
