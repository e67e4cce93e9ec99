package com.tesmo.TesmoClient.CalendarSchedule;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;
import com.tesmo.TesmoClient.Meeting.TesmoMeeting;
import com.tesmo.TesmoClient.Meeting.TesmoMeetingActionResult;
import com.tesmo.TesmoClient.TesmoMeetingAttendee;
import java.util.ArrayList;

/** Hears a calendar's events; the application overrides what it wants to hear. The methods run
 *  on threads of the library. */
public class TesmoCalendarFeedback {
    private final TesmoNativeHandle handle;

    public TesmoCalendarFeedback() {
        handle = new TesmoNativeHandle(this, ConstructNative(), TesmoCalendarFeedback::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives the native feedback back now: later events reach nobody. */
    public void destroy() {
        handle.release();
    }

    public void ConnectResult(TesmoCalendar calendar, TesmoCalendarServiceCode code) {}

    public void Disconnected(TesmoCalendar calendar, TesmoCalendarServiceCode code) {}

    public void MeetingEventNotification(TesmoCalendar calendar, TesmoMeeting meeting) {}

    public void MeetingCreatedByService(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingAttendee attendee) {}

    public void MeetingCreated(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result, String text) {}

    public void MeetingUpdatedByService(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result) {}

    public void MeetingUpdated(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result, String text) {}

    public void MeetingRemovedByService(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result) {}

    public void MeetingRemoved(TesmoCalendar calendar, TesmoMeeting meeting, TesmoMeetingActionResult result, String text) {}

    /** {@code meetings} holds TesmoMeeting objects. */
    public void GetMeetingsResult(TesmoCalendar calendar, TesmoMeetingSearchResult result, ArrayList<Object> meetings) {}

    private native long ConstructNative();
    private native long ConstructCopyNative();
    private static native void DestructNative(long pointer);
}
