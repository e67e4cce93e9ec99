package tesmo.jvmtest;

import com.tesmo.TesmoClient.Connector.TesmoConnector;
import com.tesmo.TesmoClient.Device.TesmoDevice;
import com.tesmo.TesmoClient.Device.TesmoLocalCamera;
import com.tesmo.TesmoClient.Device.TesmoLocalMicrophone;
import com.tesmo.TesmoClient.Device.TesmoLocalMonitor;
import com.tesmo.TesmoClient.Device.TesmoLocalSpeaker;
import com.tesmo.TesmoClient.Device.TesmoLocalWindowShare;
import com.tesmo.TesmoClient.Device.TesmoRemoteCamera;
import com.tesmo.TesmoClient.Device.TesmoRemoteMicrophone;
import com.tesmo.TesmoClient.Device.TesmoRemoteWindowShare;
import com.tesmo.TesmoClient.Endpoint.TesmoChatMessage;
import com.tesmo.TesmoClient.Endpoint.TesmoLogRecord;
import com.tesmo.TesmoClient.Endpoint.TesmoParticipant;
import com.tesmo.TesmoClient.TesmoNetworkInterface;
import java.util.ArrayList;
import java.util.List;

/** A connector whose listener methods write down what reached them, and on which thread. */
public class RecordingConnector extends TesmoConnector {
    /** Every event of every recording connector, in arrival order, as "method arguments". */
    public static final List<String> EVENTS = new ArrayList<>();
    /** The Java thread of the latest event. */
    public static volatile Thread lastThread;
    /** The latest log record, and the latest interface handed to a listener method. */
    public static volatile TesmoLogRecord lastRecord;
    public static volatile TesmoNetworkInterface lastInterface;
    /** When set, only log records whose message holds this text are written down. */
    public static volatile String logMarker;
    /** When set, each written-down OnLog also logs a warning through the library (a record the
     *  connector must not deliver to the OnLog that is running). */
    public static volatile boolean logAgainInOnLog;

    /** Logs a warning with the text through the library (registered by the test program). */
    public static native void LogWarning(String text);
    /** When set, the next listener method throws after recording. */
    public static volatile boolean throwNext;

    /** The latest participant, lists and chat message handed to a listener method. */
    public static volatile TesmoParticipant lastParticipant;
    public static volatile ArrayList<TesmoParticipant> lastParticipants;
    public static volatile ArrayList<TesmoRemoteCamera> lastCameras;
    public static volatile TesmoChatMessage lastMessage;
    /** The latest device handed to a device listener method. */
    public static volatile Object lastDevice;

    public RecordingConnector(long other) {
        super(other);
    }

    public RecordingConnector(Object view, TesmoConnectorViewStyle viewStyle, int remoteParticipants, String logFileFilter,
                              String logFileName, long userData) {
        super(view, viewStyle, remoteParticipants, logFileFilter, logFileName, userData);
    }

    public static synchronized void Clear() {
        EVENTS.clear();
        lastThread = null;
        lastRecord = null;
        logMarker = null;
        logAgainInOnLog = false;
        lastInterface = null;
        lastParticipant = null;
        lastParticipants = null;
        lastCameras = null;
        lastMessage = null;
        lastDevice = null;
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    private static synchronized void Record(String event) {
        EVENTS.add(event);
        lastThread = Thread.currentThread();
        if (throwNext) {
            throwNext = false;
            throw new IllegalStateException("listener failure");
        }
    }

    private static String Name(TesmoParticipant p) {
        return p == null ? "null" : p.GetName();
    }

    private static String Name(TesmoNetworkInterface i) {
        return i == null ? "null" : i.GetName();
    }

    @Override
    protected void OnSuccess() {
        Record("OnSuccess");
    }

    @Override
    protected void OnFailure(TesmoConnectorFailReason reason) {
        Record("OnFailure " + reason);
    }

    @Override
    protected void OnDisconnected(TesmoConnectorDisconnectReason reason) {
        Record("OnDisconnected " + reason);
    }

    @Override
    protected void OnLog(TesmoLogRecord record) {
        String marker = logMarker;
        if (marker != null && (record.message == null || !record.message.contains(marker))) return;
        lastRecord = record;
        Record("OnLog " + record.level);
        if (logAgainInOnLog) LogWarning(record.message + " again");
    }

    @Override
    protected void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceAdded " + Name(networkInterface));
    }

    @Override
    protected void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceRemoved " + Name(networkInterface));
    }

    @Override
    protected void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                              TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceSelected " + Name(networkInterface) + " " + transportType);
    }

    @Override
    protected void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                                  TesmoNetworkInterface.TesmoNetworkInterfaceState state) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceStateUpdated " + Name(networkInterface) + " " + state);
    }

    @Override
    protected void OnLocalCameraAdded(TesmoLocalCamera device) {
        lastDevice = device;
        Record("OnLocalCameraAdded " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalCameraRemoved(TesmoLocalCamera device) {
        lastDevice = device;
        Record("OnLocalCameraRemoved " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalCameraSelected(TesmoLocalCamera device) {
        lastDevice = device;
        Record("OnLocalCameraSelected " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalCameraStateUpdated(TesmoLocalCamera device, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnLocalCameraStateUpdated " + (device == null ? "null" : "device") + " " + state);
    }

    @Override
    protected void OnLocalMicrophoneAdded(TesmoLocalMicrophone device) {
        lastDevice = device;
        Record("OnLocalMicrophoneAdded " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalMicrophoneRemoved(TesmoLocalMicrophone device) {
        lastDevice = device;
        Record("OnLocalMicrophoneRemoved " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalMicrophoneSelected(TesmoLocalMicrophone device) {
        lastDevice = device;
        Record("OnLocalMicrophoneSelected " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalMicrophoneStateUpdated(TesmoLocalMicrophone device, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnLocalMicrophoneStateUpdated " + (device == null ? "null" : "device") + " " + state);
    }

    @Override
    protected void OnLocalMonitorAdded(TesmoLocalMonitor device) {
        lastDevice = device;
        Record("OnLocalMonitorAdded " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalMonitorRemoved(TesmoLocalMonitor device) {
        lastDevice = device;
        Record("OnLocalMonitorRemoved " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalMonitorSelected(TesmoLocalMonitor device) {
        lastDevice = device;
        Record("OnLocalMonitorSelected " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalMonitorStateUpdated(TesmoLocalMonitor device, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnLocalMonitorStateUpdated " + (device == null ? "null" : "device") + " " + state);
    }

    @Override
    protected void OnLocalSpeakerAdded(TesmoLocalSpeaker device) {
        lastDevice = device;
        Record("OnLocalSpeakerAdded " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalSpeakerRemoved(TesmoLocalSpeaker device) {
        lastDevice = device;
        Record("OnLocalSpeakerRemoved " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalSpeakerSelected(TesmoLocalSpeaker device) {
        lastDevice = device;
        Record("OnLocalSpeakerSelected " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalSpeakerStateUpdated(TesmoLocalSpeaker device, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnLocalSpeakerStateUpdated " + (device == null ? "null" : "device") + " " + state);
    }

    @Override
    protected void OnLocalWindowShareAdded(TesmoLocalWindowShare device) {
        lastDevice = device;
        Record("OnLocalWindowShareAdded " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalWindowShareRemoved(TesmoLocalWindowShare device) {
        lastDevice = device;
        Record("OnLocalWindowShareRemoved " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalWindowShareSelected(TesmoLocalWindowShare device) {
        lastDevice = device;
        Record("OnLocalWindowShareSelected " + (device == null ? "null" : "device"));
    }

    @Override
    protected void OnLocalWindowShareStateUpdated(TesmoLocalWindowShare device, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnLocalWindowShareStateUpdated " + (device == null ? "null" : "device") + " " + state);
    }

    @Override
    protected void OnRemoteCameraAdded(TesmoRemoteCamera device, TesmoParticipant participant) {
        lastDevice = device;
        Record("OnRemoteCameraAdded " + (device == null ? "null" : "device") + " " + Name(participant));
    }

    @Override
    protected void OnRemoteCameraRemoved(TesmoRemoteCamera device, TesmoParticipant participant) {
        lastDevice = device;
        Record("OnRemoteCameraRemoved " + (device == null ? "null" : "device") + " " + Name(participant));
    }

    @Override
    protected void OnRemoteCameraStateUpdated(TesmoRemoteCamera device, TesmoParticipant participant, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnRemoteCameraStateUpdated " + (device == null ? "null" : "device") + " " + Name(participant) + " " + state);
    }

    @Override
    protected void OnRemoteMicrophoneAdded(TesmoRemoteMicrophone device, TesmoParticipant participant) {
        lastDevice = device;
        Record("OnRemoteMicrophoneAdded " + (device == null ? "null" : "device") + " " + Name(participant));
    }

    @Override
    protected void OnRemoteMicrophoneRemoved(TesmoRemoteMicrophone device, TesmoParticipant participant) {
        lastDevice = device;
        Record("OnRemoteMicrophoneRemoved " + (device == null ? "null" : "device") + " " + Name(participant));
    }

    @Override
    protected void OnRemoteMicrophoneStateUpdated(TesmoRemoteMicrophone device, TesmoParticipant participant, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnRemoteMicrophoneStateUpdated " + (device == null ? "null" : "device") + " " + Name(participant) + " " + state);
    }

    @Override
    protected void OnRemoteWindowShareAdded(TesmoRemoteWindowShare device, TesmoParticipant participant) {
        lastDevice = device;
        Record("OnRemoteWindowShareAdded " + (device == null ? "null" : "device") + " " + Name(participant));
    }

    @Override
    protected void OnRemoteWindowShareRemoved(TesmoRemoteWindowShare device, TesmoParticipant participant) {
        lastDevice = device;
        Record("OnRemoteWindowShareRemoved " + (device == null ? "null" : "device") + " " + Name(participant));
    }

    @Override
    protected void OnRemoteWindowShareStateUpdated(TesmoRemoteWindowShare device, TesmoParticipant participant, TesmoDevice.TesmoDeviceState state) {
        lastDevice = device;
        Record("OnRemoteWindowShareStateUpdated " + (device == null ? "null" : "device") + " " + Name(participant) + " " + state);
    }

    @Override
    protected void OnParticipantJoined(TesmoParticipant participant) {
        lastParticipant = participant;
        Record("OnParticipantJoined " + Name(participant));
    }

    @Override
    protected void OnParticipantLeft(TesmoParticipant participant) {
        lastParticipant = participant;
        Record("OnParticipantLeft " + Name(participant));
    }

    @Override
    protected void OnDynamicParticipantChanged(ArrayList<TesmoParticipant> participants, ArrayList<TesmoRemoteCamera> remoteCameras) {
        lastParticipants = participants;
        lastCameras = remoteCameras;
        StringBuilder names = new StringBuilder();
        for (TesmoParticipant p : participants) names.append(' ').append(Name(p));
        Record("OnDynamicParticipantChanged [" + names.toString().trim() + "] " + remoteCameras.size());
    }

    @Override
    protected void OnLoudestParticipantChanged(TesmoParticipant participant, boolean audioOnly) {
        lastParticipant = participant;
        Record("OnLoudestParticipantChanged " + Name(participant) + " " + audioOnly);
    }

    @Override
    protected void OnChatMessageReceived(TesmoParticipant participant, TesmoChatMessage chatMessage) {
        lastParticipant = participant;
        lastMessage = chatMessage;
        Record("OnChatMessageReceived " + Name(participant) + " [" + chatMessage.body + "] " + chatMessage.senderType + " "
               + chatMessage.type);
    }

    @Override
    protected void RecorderInCall(boolean recorderInCall) {
        Record("RecorderInCall " + recorderInCall);
    }

    @Override
    protected void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive) {
        Record("OnAvailableResourcesChanged " + cpuEncode + " " + cpuDecode + " " + bandwidthSend + " " + bandwidthReceive);
    }

    @Override
    protected void OnMaxRemoteSourcesChanged(int maxRemoteSources) {
        Record("OnMaxRemoteSourcesChanged " + maxRemoteSources);
    }

    @Override
    protected void OnWebProxyCredentialsRequest() {
        Record("OnWebProxyCredentialsRequest");
    }
}
