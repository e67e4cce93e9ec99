package tesmo.jvmtest;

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
import com.tesmo.TesmoClient.Endpoint.TesmoCall;
import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoLogRecord;
import com.tesmo.TesmoClient.Endpoint.TesmoParticipant;
import com.tesmo.TesmoClient.Endpoint.TesmoRoom;
import com.tesmo.TesmoClient.Endpoint.TesmoUser;
import java.util.ArrayList;
import java.util.List;

/** A listener of an endpoint's local devices and log and of a room's participants, recorder,
 *  resources and subject that writes down what reached it: "method arguments", devices and
 *  participants by name. The objects of the latest events are kept for identity checks. */
public class RecordingEndpointEvents implements TesmoEndpoint.ILocalCameraEventListener, TesmoEndpoint.ILocalMicrophoneEventListener,
                                                TesmoEndpoint.ILocalSpeakerEventListener, TesmoEndpoint.ILogEventListener,
                                                TesmoRoom.IParticipantEventListener, TesmoRoom.IRecorderInCallEventListener,
                                                TesmoRoom.IResourceManagerEventListener, TesmoRoom.ISubjectEventListener,
                                                TesmoEndpoint.ILocalMonitorEventListener, TesmoEndpoint.ILocalWindowShareEventListener,
                                                TesmoEndpoint.ILocalRendererEventListener, TesmoEndpoint.IRemoteCameraEventListener,
                                                TesmoEndpoint.IRemoteMicrophoneEventListener, TesmoEndpoint.IRemoteWindowShareEventListener,
                                                TesmoEndpoint.IRemoteRendererEventListener, TesmoEndpoint.IRemoteSpeakerEventListener {
    private final List<String> events = new ArrayList<>();
    private final List<Object> objects = new ArrayList<>();
    private final List<TesmoLogRecord> records = new ArrayList<>();
    /** Per event: the user, call, room and participant a remote device came with (null elsewhere). */
    private final List<Object[]> owners = new ArrayList<>();
    /** Only log records whose message holds this text are kept. */
    public volatile String logMarker = "";
    /** When set, each OnLog also logs through the library (a record the listener must not see). */
    public volatile boolean logAgainInOnLog;
    /** When set, the next event method throws after recording. */
    public volatile boolean throwNext;
    /** Device state updates come from the devices' own threads at any time, also in the middle of
     *  a registration's replay: they are written down only when this is set. */
    public volatile boolean keepStates;

    /** Logs a warning with the text through the library (registered by the test program). */
    public static native void LogWarning(String text);

    public synchronized String Events() {
        return String.join("|", events);
    }

    public synchronized int Count() {
        return events.size();
    }

    /** The object of the i-th event (null when the event had none). */
    public synchronized Object ObjectAt(int i) {
        return objects.get(i);
    }

    /** The k-th owner (user, call, room, participant) of the i-th event, or null. */
    public synchronized Object OwnerAt(int i, int k) {
        Object[] o = owners.get(i);
        return o != null && k < o.length ? o[k] : null;
    }

    public synchronized TesmoLogRecord[] Records() {
        return records.toArray(new TesmoLogRecord[0]);
    }

    public synchronized void Clear() {
        events.clear();
        objects.clear();
        records.clear();
        owners.clear();
    }

    private synchronized void Record(String event, Object object) {
        Record(event, object, null);
    }

    private synchronized void Record(String event, Object object, Object[] eventOwners) {
        events.add(event);
        objects.add(object);
        owners.add(eventOwners);
        if (throwNext) {
            throwNext = false;
            throw new IllegalStateException("listener failure");
        }
    }

    private static String Name(Object device) {
        if (device == null) return "<null>";
        if (device instanceof TesmoLocalCamera) return ((TesmoLocalCamera) device).GetName();
        if (device instanceof TesmoLocalMicrophone) return ((TesmoLocalMicrophone) device).GetName();
        if (device instanceof TesmoLocalSpeaker) return ((TesmoLocalSpeaker) device).GetName();
        if (device instanceof TesmoRemoteCamera) return ((TesmoRemoteCamera) device).GetName();
        if (device instanceof TesmoParticipant) return ((TesmoParticipant) device).GetName();
        if (device instanceof TesmoLocalMonitor) return ((TesmoLocalMonitor) device).GetName();
        if (device instanceof TesmoLocalWindowShare) return ((TesmoLocalWindowShare) device).GetName();
        if (device instanceof TesmoLocalRenderer) return ((TesmoLocalRenderer) device).GetName();
        if (device instanceof TesmoRemoteMicrophone) return ((TesmoRemoteMicrophone) device).GetName();
        if (device instanceof TesmoRemoteWindowShare) return ((TesmoRemoteWindowShare) device).GetName();
        if (device instanceof TesmoRemoteRenderer) return ((TesmoRemoteRenderer) device).GetName();
        if (device instanceof TesmoRemoteSpeaker) return ((TesmoRemoteSpeaker) device).GetName();
        return device.getClass().getName();
    }

    @Override public void OnLocalCameraAdded(TesmoLocalCamera camera) { Record("OnLocalCameraAdded " + Name(camera), camera); }
    @Override public void OnLocalCameraRemoved(TesmoLocalCamera camera) { Record("OnLocalCameraRemoved " + Name(camera), camera); }
    @Override public void OnLocalCameraSelected(TesmoLocalCamera camera) { Record("OnLocalCameraSelected " + Name(camera), camera); }
    @Override public void OnLocalCameraStateUpdated(TesmoLocalCamera camera, TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Record("OnLocalCameraStateUpdated " + Name(camera) + " " + state, camera);
    }
    @Override public void OnLocalMicrophoneAdded(TesmoLocalMicrophone m) { Record("OnLocalMicrophoneAdded " + Name(m), m); }
    @Override public void OnLocalMicrophoneRemoved(TesmoLocalMicrophone m) { Record("OnLocalMicrophoneRemoved " + Name(m), m); }
    @Override public void OnLocalMicrophoneSelected(TesmoLocalMicrophone m) { Record("OnLocalMicrophoneSelected " + Name(m), m); }
    @Override public void OnLocalMicrophoneStateUpdated(TesmoLocalMicrophone m, TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Record("OnLocalMicrophoneStateUpdated " + Name(m) + " " + state, m);
    }
    @Override public void OnLocalSpeakerAdded(TesmoLocalSpeaker s) { Record("OnLocalSpeakerAdded " + Name(s), s); }
    @Override public void OnLocalSpeakerRemoved(TesmoLocalSpeaker s) { Record("OnLocalSpeakerRemoved " + Name(s), s); }
    @Override public void OnLocalSpeakerSelected(TesmoLocalSpeaker s) { Record("OnLocalSpeakerSelected " + Name(s), s); }
    @Override public void OnLocalSpeakerStateUpdated(TesmoLocalSpeaker s, TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Record("OnLocalSpeakerStateUpdated " + Name(s) + " " + state, s);
    }

    @Override
    public void OnLog(TesmoLogRecord record) {
        String marker = logMarker;
        if (record.message == null || marker.isEmpty() || !record.message.contains(marker)) return;
        synchronized (this) {
            records.add(record);
        }
        if (logAgainInOnLog) LogWarning(marker + " again");
    }

    @Override public void OnParticipantJoined(TesmoParticipant p) { Record("OnParticipantJoined " + Name(p), p); }
    @Override public void OnParticipantLeft(TesmoParticipant p) { Record("OnParticipantLeft " + Name(p), p); }
    @Override
    public void OnDynamicParticipantChanged(ArrayList<TesmoParticipant> participants, ArrayList<TesmoRemoteCamera> remoteCameras) {
        List<String> names = new ArrayList<>();
        for (TesmoParticipant p : participants) names.add(Name(p));
        List<String> cameras = new ArrayList<>();
        for (TesmoRemoteCamera c : remoteCameras) cameras.add(Name(c));
        Record("OnDynamicParticipantChanged " + names + " " + cameras, participants);
    }
    @Override
    public void OnLoudestParticipantChanged(TesmoParticipant p, boolean audioOnly) {
        Record("OnLoudestParticipantChanged " + Name(p) + " " + audioOnly, p);
    }
    @Override public void RecorderInCall(boolean recorderInCall) { Record("RecorderInCall " + recorderInCall, null); }
    @Override
    public void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive) {
        Record("OnAvailableResourcesChanged " + cpuEncode + " " + cpuDecode + " " + bandwidthSend + " " + bandwidthReceive, null);
    }
    @Override public void OnMaxRemoteSourcesChanged(int max) { Record("OnMaxRemoteSourcesChanged " + max, null); }
    @Override public void OnSetSubject(String subject) { Record("OnSetSubject " + subject, subject); }

    @Override public void OnLocalMonitorAdded(TesmoLocalMonitor m) { Record("OnLocalMonitorAdded " + Name(m), m); }
    @Override public void OnLocalMonitorRemoved(TesmoLocalMonitor m) { Record("OnLocalMonitorRemoved " + Name(m), m); }
    @Override public void OnLocalMonitorSelected(TesmoLocalMonitor m) { Record("OnLocalMonitorSelected " + Name(m), m); }
    @Override public void OnLocalMonitorStateUpdated(TesmoLocalMonitor m, TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Record("OnLocalMonitorStateUpdated " + Name(m) + " " + state, m);
    }
    @Override public void OnLocalWindowShareAdded(TesmoLocalWindowShare w) { Record("OnLocalWindowShareAdded " + Name(w), w); }
    @Override public void OnLocalWindowShareRemoved(TesmoLocalWindowShare w) { Record("OnLocalWindowShareRemoved " + Name(w), w); }
    @Override public void OnLocalWindowShareSelected(TesmoLocalWindowShare w) { Record("OnLocalWindowShareSelected " + Name(w), w); }
    @Override public void OnLocalWindowShareStateUpdated(TesmoLocalWindowShare w, TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Record("OnLocalWindowShareStateUpdated " + Name(w) + " " + state, w);
    }
    // Renderers are never selected or updated: these record always, so that any call shows.
    @Override public void OnLocalRendererAdded(TesmoLocalRenderer r) { Record("OnLocalRendererAdded", r); }
    @Override public void OnLocalRendererRemoved(TesmoLocalRenderer r) { Record("OnLocalRendererRemoved", r); }
    @Override public void OnLocalRendererSelected(TesmoLocalRenderer r) { Record("OnLocalRendererSelected", r); }
    @Override public void OnLocalRendererStateUpdated(TesmoLocalRenderer r, TesmoDevice.TesmoDeviceState state) {
        Record("OnLocalRendererStateUpdated " + state, r);
    }

    /** " user call room participant": the user's id, "call" or "room" when present, the
     *  participant's name, each "-" when null. */
    private static String Owners(TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant) {
        return " " + (user != null ? user.GetId() : "-") + " " + (call != null ? "call" : "-") + " " + (room != null ? "room" : "-") + " " +
            (participant != null ? participant.GetName() : "-");
    }
    private void Remote(String method, Object device, TesmoUser user, TesmoCall call, TesmoRoom room, TesmoParticipant participant, String tail) {
        Record(method + " " + Name(device) + Owners(user, call, room, participant) + tail, device, new Object[] {user, call, room, participant});
    }

    @Override public void OnRemoteCameraAdded(TesmoRemoteCamera c, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p) {
        Remote("OnRemoteCameraAdded", c, u, call, r, p, "");
    }
    @Override public void OnRemoteCameraRemoved(TesmoRemoteCamera c, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p) {
        Remote("OnRemoteCameraRemoved", c, u, call, r, p, "");
    }
    @Override
    public void OnRemoteCameraStateUpdated(TesmoRemoteCamera c, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p,
                                           TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Remote("OnRemoteCameraStateUpdated", c, u, call, r, p, " " + state);
    }
    @Override public void OnRemoteMicrophoneAdded(TesmoRemoteMicrophone m, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p) {
        Remote("OnRemoteMicrophoneAdded", m, u, call, r, p, "");
    }
    @Override public void OnRemoteMicrophoneRemoved(TesmoRemoteMicrophone m, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p) {
        Remote("OnRemoteMicrophoneRemoved", m, u, call, r, p, "");
    }
    @Override
    public void OnRemoteMicrophoneStateUpdated(TesmoRemoteMicrophone m, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p,
                                               TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Remote("OnRemoteMicrophoneStateUpdated", m, u, call, r, p, " " + state);
    }
    @Override public void OnRemoteWindowShareAdded(TesmoRemoteWindowShare w, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p) {
        Remote("OnRemoteWindowShareAdded", w, u, call, r, p, "");
    }
    @Override public void OnRemoteWindowShareRemoved(TesmoRemoteWindowShare w, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p) {
        Remote("OnRemoteWindowShareRemoved", w, u, call, r, p, "");
    }
    @Override
    public void OnRemoteWindowShareStateUpdated(TesmoRemoteWindowShare w, TesmoUser u, TesmoCall call, TesmoRoom r, TesmoParticipant p,
                                                TesmoDevice.TesmoDeviceState state) {
        if (keepStates) Remote("OnRemoteWindowShareStateUpdated", w, u, call, r, p, " " + state);
    }
    @Override public void OnRemoteRendererAdded(TesmoRemoteRenderer d, TesmoUser u, TesmoCall call, TesmoRoom r) {
        Remote("OnRemoteRendererAdded", d, u, call, r, null, "");
    }
    @Override public void OnRemoteRendererRemoved(TesmoRemoteRenderer d, TesmoUser u, TesmoCall call, TesmoRoom r) {
        Remote("OnRemoteRendererRemoved", d, u, call, r, null, "");
    }
    @Override public void OnRemoteSpeakerAdded(TesmoRemoteSpeaker d, TesmoUser u, TesmoCall call, TesmoRoom r) {
        Remote("OnRemoteSpeakerAdded", d, u, call, r, null, "");
    }
    @Override public void OnRemoteSpeakerRemoved(TesmoRemoteSpeaker d, TesmoUser u, TesmoCall call, TesmoRoom r) {
        Remote("OnRemoteSpeakerRemoved", d, u, call, r, null, "");
    }

    /** A participant listener that only counts what it is given (for benchmarks). */
    public static class Counting implements TesmoRoom.IParticipantEventListener {
        public long events, elements;

        @Override public void OnParticipantJoined(TesmoParticipant p) { ++events; }
        @Override public void OnParticipantLeft(TesmoParticipant p) { ++events; }
        @Override
        public void OnDynamicParticipantChanged(ArrayList<TesmoParticipant> participants, ArrayList<TesmoRemoteCamera> remoteCameras) {
            ++events;
            elements += participants.size() + remoteCameras.size();
        }
        @Override public void OnLoudestParticipantChanged(TesmoParticipant p, boolean audioOnly) { ++events; }

        /** The same event built in Java: two new lists of the given objects, handed over. */
        public void Deliver(TesmoParticipant[] participants, TesmoRemoteCamera[] remoteCameras) {
            ArrayList<TesmoParticipant> people = new ArrayList<>();
            for (TesmoParticipant p : participants) people.add(p);
            ArrayList<TesmoRemoteCamera> cameras = new ArrayList<>();
            for (TesmoRemoteCamera c : remoteCameras) cameras.add(c);
            OnDynamicParticipantChanged(people, cameras);
        }
    }
}
