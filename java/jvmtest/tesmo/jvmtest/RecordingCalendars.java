package tesmo.jvmtest;

import com.tesmo.TesmoClient.CalendarManager.TesmoCalendarManager;
import com.tesmo.TesmoClient.CalendarManager.TesmoCalendarManagerFeedback;
import com.tesmo.TesmoClient.CalendarManager.TesmoCalendarServiceStatus;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendar;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendarFeedback;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendarServiceCode;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoMeetingSearchResult;
import com.tesmo.TesmoClient.Meeting.TesmoMeeting;
import com.tesmo.TesmoClient.Meeting.TesmoMeetingActionResult;
import com.tesmo.TesmoClient.TesmoMeetingAttendee;
import java.util.ArrayList;
import java.util.List;

/** Calendar and meeting feedbacks whose methods write down what reached them, and the objects
 *  they were handed. */
public final class RecordingCalendars {
    /** Every event, in arrival order, as "method arguments". */
    public static final List<String> EVENTS = new ArrayList<>();
    /** Every object argument of the events, in order (nulls included). */
    public static final List<Object> OBJECTS = new ArrayList<>();

    private RecordingCalendars() {}

    public static synchronized void Clear() {
        EVENTS.clear();
        OBJECTS.clear();
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    public static synchronized int Count() {
        return EVENTS.size();
    }

    public static synchronized Object Object(int index) {
        return OBJECTS.get(index);
    }

    static synchronized void Record(String event, Object... objects) {
        EVENTS.add(event);
        for (Object o : objects) OBJECTS.add(o);
    }

    static String Of(TesmoMeeting meeting) {
        return meeting == null ? "<none>" : meeting.GetId();
    }

    static String Of(TesmoMeetingAttendee a) {
        return a == null ? "<none>" : a.name + " <" + a.email + "> " + a.role + " " + a.status;
    }

    /** A meeting feedback that records its events. */
    public static class MeetingFeedback extends TesmoMeeting.TesmoMeetingFeedback {
        @Override
        public void MeetingAttendeeAdded(TesmoMeeting meeting, TesmoMeetingAttendee attendee) {
            Record("MeetingAttendeeAdded " + Of(meeting) + " " + Of(attendee) + " on " + Thread.currentThread().getName(), meeting, attendee);
        }

        @Override
        public void MeetingAttendeeRemoved(TesmoMeeting meeting, TesmoMeetingAttendee attendee) {
            Record("MeetingAttendeeRemoved " + Of(meeting) + " " + Of(attendee), meeting, attendee);
        }
    }

    static String Of(TesmoCalendar calendar) {
        return calendar == null ? "<none>" : calendar.GetServiceType();
    }

    /** A calendar feedback that records its events. */
    public static class CalendarFeedback extends TesmoCalendarFeedback {
        @Override
        public void ConnectResult(TesmoCalendar calendar, TesmoCalendarServiceCode code) {
            Record("ConnectResult " + Of(calendar) + " " + code, calendar);
        }

        @Override
        public void Disconnected(TesmoCalendar calendar, TesmoCalendarServiceCode code) {
            Record("Disconnected " + Of(calendar) + " " + code, calendar);
        }

        @Override
        public void MeetingEventNotification(TesmoCalendar calendar, TesmoMeeting meeting) {
            Record("MeetingEventNotification " + Of(calendar) + " " + Of(meeting), calendar, meeting);
        }

        @Override
        public void MeetingCreatedByService(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingAttendee attendee) {
            Record("MeetingCreatedByService " + Of(calendar) + " " + Of(meeting) + " " + Of(attendee), calendar, meeting, attendee);
        }

        @Override
        public void MeetingCreated(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result, String text) {
            Record("MeetingCreated " + Of(calendar) + " " + Of(meeting) + " " + result + " " + text, calendar, meeting);
        }

        @Override
        public void MeetingUpdatedByService(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result) {
            Record("MeetingUpdatedByService " + Of(calendar) + " " + Of(meeting) + " " + result, calendar, meeting);
        }

        @Override
        public void MeetingUpdated(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result, String text) {
            Record("MeetingUpdated " + Of(calendar) + " " + Of(meeting) + " " + result + " " + text, calendar, meeting);
        }

        @Override
        public void MeetingRemovedByService(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result) {
            Record("MeetingRemovedByService " + Of(calendar) + " " + Of(meeting) + " " + result, calendar, meeting);
        }

        @Override
        public void MeetingRemoved(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result, String text) {
            Record("MeetingRemoved " + Of(calendar) + " " + Of(meeting) + " " + result + " " + text, calendar, meeting);
        }

        @Override
        public void GetMeetingsResult(TesmoCalendar calendar, TesmoMeetingSearchResult result, ArrayList<Object> meetings) {
            StringBuilder ids = new StringBuilder();
            for (Object m : meetings) ids.append(' ').append(Of((TesmoMeeting) m));
            Record("GetMeetingsResult " + Of(calendar) + " " + result + ids, calendar, meetings);
        }
    }

    /** A calendar manager feedback that records its events. */
    public static class ManagerFeedback extends TesmoCalendarManagerFeedback {
        @Override
        public void ServiceDiscovery(TesmoCalendarManager manager, String serviceName, TesmoCalendarServiceStatus status) {
            Record("ServiceDiscovery " + serviceName + " " + status, manager);
        }

        @Override
        public void Uninitialized(TesmoCalendarManager manager) {
            Record("Uninitialized", manager);
        }

        @Override
        public void CalendarCreated(TesmoCalendarManager manager, TesmoCalendar calendar, TesmoCalendarServiceCode code, String text) {
            Record("CalendarCreated " + Of(calendar) + " " + code + " " + text, manager, calendar);
        }
    }
}
