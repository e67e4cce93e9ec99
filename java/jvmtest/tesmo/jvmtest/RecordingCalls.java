package tesmo.jvmtest;

import com.tesmo.TesmoClient.Endpoint.TesmoCall;
import com.tesmo.TesmoClient.Endpoint.TesmoChatMessage;
import com.tesmo.TesmoClient.Endpoint.TesmoContact;
import com.tesmo.TesmoClient.Endpoint.TesmoParticipant;
import com.tesmo.TesmoClient.Endpoint.TesmoRoom;
import com.tesmo.TesmoClient.Endpoint.TesmoUser;
import java.util.ArrayList;
import java.util.List;

/** One side of a call as an application sees it: the call it was given, and every call event of
 *  every side, in arrival order, as "side method arguments". */
public class RecordingCalls
    implements TesmoUser.ICallCreated, TesmoUser.ICallEventListener, TesmoCall.ICall, TesmoUser.IRoomCreated, TesmoRoom.IRoom,
               TesmoRoom.IMediaRoute, TesmoRoom.IMedia, TesmoRoom.IMessageEventListener, TesmoRoom.IGetHistory,
               TesmoRoom.IDelete, TesmoRoom.ISetFavorite, TesmoUser.IRoomEventListener {
    private static final List<String> EVENTS = new ArrayList<>();
    /** Whether the latest event ran inside a native that Java called (the calling thread). */
    public static volatile Thread lastThread;

    private final String side;
    /** The call this side was given (created or invited), or null. */
    public volatile TesmoCall call;
    /** The room this side was given, or null. */
    public volatile TesmoRoom room;

    public RecordingCalls(String side) {
        this.side = side;
    }

    public static synchronized void Clear() {
        EVENTS.clear();
        lastThread = null;
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    public static synchronized int Count(String event) {
        int n = 0;
        for (String e : EVENTS) n += e.equals(event) ? 1 : 0;
        return n;
    }

    private static String Name(TesmoParticipant p) {
        return p == null ? "<none>" : p.GetName();
    }

    private synchronized void Record(String event) {
        synchronized (RecordingCalls.class) {
            EVENTS.add(side + " " + event);
            lastThread = Thread.currentThread();
        }
    }

    @Override
    public void OnCallCreated(TesmoCall created, TesmoUser.TesmoUserCallCreateResult result, String requestId) {
        call = created;
        Record("OnCallCreated " + result + " " + requestId);
    }

    @Override
    public void OnCallCreatedByInvite(TesmoCall invited, TesmoContact inviter) {
        call = invited;
        Record("OnCallCreatedByInvite " + (invited != null) + " " + (inviter == null ? "<no contact>" : inviter.id));
    }

    @Override
    public void OnRoomCreated(TesmoRoom room, TesmoUser.TesmoUserRoomCreateResult result, String requestId) {
        this.room = room;
        Record("OnRoomCreated " + (room != null) + " " + result + " " + requestId);
    }

    @Override
    public void OnEntered(TesmoRoom.TesmoRoomEnterResult result) {
        Record("OnEntered " + result);
    }

    @Override
    public void OnExited(TesmoRoom.TesmoRoomExitReason reason) {
        Record("OnExited " + reason);
    }

    @Override
    public void OnMediaRouteAcquired() {
        Record("OnMediaRouteAcquired");
    }

    @Override
    public void OnMediaEnabled() {
        Record("OnMediaEnabled");
    }

    @Override
    public void OnMediaFailed(TesmoRoom.TesmoRoomMediaFailReason reason) {
        Record("OnMediaFailed " + reason);
    }

    @Override
    public void OnMessageReceived(TesmoParticipant participant, TesmoChatMessage message) {
        Record("OnMessageReceived " + Name(participant) + " [" + message.body + "] " + message.senderType + " " + message.type);
    }

    @Override
    public void OnMessageAcknowledged(TesmoChatMessage message) {
        Record("OnMessageAcknowledged [" + message.body + "]");
    }

    @Override
    public void OnMessageRead(TesmoParticipant participant, long messageId) {
        Record("OnMessageRead " + Name(participant) + " " + messageId);
    }

    @Override
    public void OnMessageTypingIndication(TesmoParticipant participant, TesmoChatMessage.TesmoChatMessageTypingIndication indication) {
        Record("OnMessageTypingIndication " + Name(participant) + " " + indication);
    }

    @Override
    public void OnRoomCreatedByInvite(TesmoRoom invited, TesmoContact inviter, String message) {
        Record("OnRoomCreatedByInvite " + (invited != null) + " " + (inviter == null ? "<no contact>" : inviter.id) + " [" + message + "]");
    }

    @Override
    public void OnGetHistoryResults(ArrayList<TesmoChatMessage> messages, long total, TesmoRoom.TesmoRoomSearchResult result) {
        Record("OnGetHistoryResults " + (messages == null ? "null" : messages.size()) + " " + total + " " + result);
    }

    @Override
    public void OnDeleteResult(TesmoRoom.TesmoRoomDeleteResult result) {
        Record("OnDeleteResult " + result);
    }

    @Override
    public void OnSetFavoriteResult(boolean isFavorite, TesmoRoom.TesmoRoomSetFavoriteResult result) {
        Record("OnSetFavoriteResult " + isFavorite + " " + result);
    }

    @Override
    public void OnMediaDisabled(TesmoRoom.TesmoRoomMediaDisableReason reason) {
        Record("OnMediaDisabled " + reason);
    }

    @Override
    public void OnInitiated(TesmoCall.TesmoCallInitiatedResult result, TesmoParticipant participant) {
        Record("OnInitiated " + result + " " + Name(participant));
    }

    @Override
    public void OnEnded(TesmoParticipant participant, TesmoCall.TesmoCallEndReason reason) {
        Record("OnEnded " + Name(participant) + " " + reason);
    }
}
