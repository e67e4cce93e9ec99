package tesmo.jvmtest;

import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoRoom;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;

/** A room's configuration answers and change reports and an endpoint's log compression as an
 *  application hears them, each as "method arguments", with the properties written out field by
 *  field (a null field would throw here). */
public class RecordingRoomSettings
    implements TesmoRoom.IRoomProperties, TesmoRoom.IRoomPropertiesEventListener, TesmoEndpoint.ICompressLogs {
    private static final List<String> EVENTS = new ArrayList<>();
    public static volatile Thread lastThread;
    public static volatile TesmoRoom.TesmoRoomProperties last;
    /** When set, a change report waits for it to open, after counting {@link #entered} down. */
    public static volatile CountDownLatch hold;
    public static volatile CountDownLatch entered;

    public static synchronized void Clear() {
        EVENTS.clear();
        lastThread = null;
        last = null;
        hold = null;
        entered = null;
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    public static synchronized void Record(String event) {
        EVENTS.add(event);
        lastThread = Thread.currentThread();
    }

    public static void Hold() {
        entered = new CountDownLatch(1);
        hold = new CountDownLatch(1);
    }

    public static void AwaitEntered() throws InterruptedException {
        entered.await();
    }

    public static void Release() {
        hold.countDown();
    }

    private static String Profile(TesmoRoom.TesmoRoomProperties.TesmoRoomParticipantProfile p) {
        return "(" + p.camera.ordinal() + "," + p.chat.ordinal() + "," + p.microphone.ordinal() + "," + p.userId + ","
            + p.windowShare.ordinal() + ")";
    }

    private static String Flag(boolean b) {
        return b ? "1" : "0";
    }

    /** Every field in the Java names' order. */
    public static String Describe(TesmoRoom.TesmoRoomProperties p) {
        List<String> profiles = new ArrayList<>();
        for (TesmoRoom.TesmoRoomProperties.TesmoRoomParticipantProfile e : p.participantProfiles) profiles.add(Profile(e));
        TesmoRoom.TesmoRoomProperties.TesmoRoomSchedule s = p.schedule;
        String schedule = String.join(",", s.byDay, s.byMonth, s.byMonthDay, s.bySetPos, s.byWeekNum, s.byYearDay, s.count, s.duration,
                                      s.endTime, s.eventId, s.frequency, s.interval, s.startTime, s.until, s.weekStartDay);
        return "administrators=" + p.administrators + ";creationTime=" + p.creationTime + ";defaultProfile=" + Profile(p.defaultProfile)
            + ";description=" + p.description + ";hasPassword=" + Flag(p.hasPassword) + ";isLoggingEnabled=" + Flag(p.isLoggingEnabled)
            + ";isMembersOnly=" + Flag(p.isMembersOnly) + ";isModerated=" + Flag(p.isModerated) + ";isPasswordProtected="
            + Flag(p.isPasswordProtected) + ";isPublic=" + Flag(p.isPublic) + ";language=" + p.language + ";maxParticipants="
            + p.maxParticipants + ";members=" + p.members + ";moderators=" + p.moderators + ";name=" + p.name + ";outcasts=" + p.outcasts
            + ";owners=" + p.owners + ";participantProfiles=[" + String.join(",", profiles) + "];password=" + p.password + ";schedule=("
            + schedule + ")";
    }

    @Override
    public void OnGetRoomPropertiesResult(TesmoRoom.TesmoRoomGetPropertiesResult result, TesmoRoom.TesmoRoomProperties properties) {
        last = properties;
        Record("OnGetRoomPropertiesResult " + result + " " + Describe(properties));
    }

    @Override
    public void OnSetRoomPropertiesResult(TesmoRoom.TesmoRoomSetPropertiesResult result) {
        Record("OnSetRoomPropertiesResult " + result);
    }

    @Override
    public void OnRoomPropertiesChanged(TesmoRoom.TesmoRoomProperties properties) {
        last = properties;
        CountDownLatch h = hold;
        if (h != null) {
            Record("OnRoomPropertiesChanged begins");
            entered.countDown();
            try {
                h.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            Record("OnRoomPropertiesChanged ends");
            return;
        }
        Record("OnRoomPropertiesChanged " + properties.name);
    }

    @Override
    public void OnLogCompressionComplete(String fileName, TesmoEndpoint.TesmoEndpointLogCompressionResult result) {
        Record("OnLogCompressionComplete " + fileName + " " + result);
    }
}
