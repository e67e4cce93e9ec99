package com.tesmo.TesmoClient.CalendarSchedule;

import com.tesmo.TesmoClient.CalendarManager.TesmoFormField;
import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;
import com.tesmo.TesmoClient.Meeting.TesmoMeeting;
import java.util.ArrayList;

/** A calendar of a calendar service; Java objects of it come from the library (its manager's
 *  "CalendarCreated" and its feedback's events). */
public class TesmoCalendar {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoCalendar(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoCalendar::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    /** Connects with the form's fields; the fields as the connection left them are appended to
     *  {@code form} behind the caller's ones. */
    public boolean Connect(ArrayList<TesmoFormField> form) {
        long p = handle.get();
        if (p == 0) return false;
        ArrayList<Object> list = new ArrayList<>(form);
        boolean result = ConnectNative(p, list);
        form.clear();
        for (Object o : list) form.add((TesmoFormField) o);
        return result;
    }

    public boolean CreateMeeting(TesmoCalendarFeedback feedback, TesmoMeeting meeting, String text) {
        long p = handle.get();
        return p != 0 && CreateMeetingNative(p, feedback, meeting, text);
    }

    public boolean UpdateMeeting(TesmoCalendarFeedback feedback, TesmoMeeting meeting, String text) {
        long p = handle.get();
        return p != 0 && UpdateMeetingNative(p, feedback, meeting, text);
    }

    public boolean RemoveMeeting(TesmoCalendarFeedback feedback, TesmoMeeting meeting, String text) {
        long p = handle.get();
        return p != 0 && RemoveMeetingNative(p, feedback, meeting, text);
    }

    public boolean GetMeetingsByDay(int year, int day, int count, String text) {
        long p = handle.get();
        return p != 0 && GetMeetingsByDayNative(p, year, day, count, text);
    }

    public boolean GetMeetingsByWeek(int year, int week, int count, String text) {
        long p = handle.get();
        return p != 0 && GetMeetingsByWeekNative(p, year, week, count, text);
    }

    public boolean GetMeetingsByMonth(int year, int month, int count, String text) {
        long p = handle.get();
        return p != 0 && GetMeetingsByMonthNative(p, year, month, count, text);
    }

    public boolean SearchMeetings(String searchText, String startTime, String endTime, int index, int count) {
        long p = handle.get();
        return p != 0 && SearchMeetingsNative(p, searchText, startTime, endTime, index, count);
    }

    public boolean SetRoomIdMatchString(String text) {
        long p = handle.get();
        return p != 0 && SetRoomIdMatchStringNative(p, text);
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetServiceType() {
        long p = handle.get();
        return p != 0 ? GetServiceTypeNative(p) : null;
    }

    public TesmoCalendarState GetServiceState() {
        long p = handle.get();
        return p != 0 ? GetServiceStateNative(p) : null;
    }

    /** Not bound to native code: kept so that its class stays loadable. */
    public static class TesmoCalendarConnProps {
        public TesmoCalendarConnProps() {}
    }

    /** Not bound to native code: kept so that its class stays loadable. */
    public enum TesmoCalendarConnectParamType {
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean ConnectNative(long calendar, ArrayList<Object> form);
    private native boolean CreateMeetingNative(long calendar, TesmoCalendarFeedback feedback, TesmoMeeting meeting, String text);
    private native boolean UpdateMeetingNative(long calendar, TesmoCalendarFeedback feedback, TesmoMeeting meeting, String text);
    private native boolean RemoveMeetingNative(long calendar, TesmoCalendarFeedback feedback, TesmoMeeting meeting, String text);
    private native boolean GetMeetingsByDayNative(long calendar, int year, int day, int count, String text);
    private native boolean GetMeetingsByWeekNative(long calendar, int year, int week, int count, String text);
    private native boolean GetMeetingsByMonthNative(long calendar, int year, int month, int count, String text);
    private native boolean SearchMeetingsNative(long calendar, String searchText, String startTime, String endTime, int index, int count);
    private native boolean SetRoomIdMatchStringNative(long calendar, String text);
    private native String GetIdNative(long calendar);
    private native String GetServiceTypeNative(long calendar);
    private native TesmoCalendarState GetServiceStateNative(long calendar);
}
