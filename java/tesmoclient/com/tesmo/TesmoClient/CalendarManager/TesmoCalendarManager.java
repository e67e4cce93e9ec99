package com.tesmo.TesmoClient.CalendarManager;

import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendar;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendarFeedback;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendarManagerDefaultServices;
import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;
import java.util.ArrayList;

/** The calendar services of the client and the calendars made of them. */
public class TesmoCalendarManager {

    private final TesmoNativeHandle handle;

    /** A new manager reporting to {@code feedback}, which the application keeps. */
    public TesmoCalendarManager(TesmoCalendarManagerFeedback feedback) {
        handle = new TesmoNativeHandle(this, ConstructNative(feedback), TesmoCalendarManager::DestructNative);
    }

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoCalendarManager(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoCalendarManager::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public boolean Initialize() {
        long p = handle.get();
        return p != 0 && InitializeNative(p);
    }

    public boolean Uninitialize() {
        long p = handle.get();
        return p != 0 && UninitializeNative(p);
    }

    /** Queues the creation; the calendar arrives through the manager feedback's CalendarCreated. */
    public boolean CreateCalendarInstance(TesmoCalendarFeedback feedback, String serviceName, String calendarId, String text) {
        long p = handle.get();
        return p != 0 && CreateCalendarInstanceNative(p, feedback, serviceName, calendarId, text);
    }

    public void DeleteCalendarInstance(TesmoCalendar calendar) {
        long p = handle.get();
        if (p != 0) DeleteCalendarInstanceNative(p, calendar);
    }

    /** The types as the manager leaves them are appended to {@code types} behind the caller's. */
    public boolean GetCalendarTypes(ArrayList<TesmoCalendarManagerDefaultServices> types) {
        return Types(types, true);
    }

    public boolean SetCalendarTypes(ArrayList<TesmoCalendarManagerDefaultServices> types) {
        return Types(types, false);
    }

    private boolean Types(ArrayList<TesmoCalendarManagerDefaultServices> types, boolean get) {
        long p = handle.get();
        if (p == 0) return false;
        ArrayList<Object> list = new ArrayList<>(types);
        boolean result = get ? GetCalendarTypesNative(p, list) : SetCalendarTypesNative(p, list);
        types.clear();
        for (Object o : list) types.add((TesmoCalendarManagerDefaultServices) o);
        return result;
    }

    private native long ConstructNative(TesmoCalendarManagerFeedback feedback);
    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean InitializeNative(long manager);
    private native boolean UninitializeNative(long manager);
    private native boolean CreateCalendarInstanceNative(long manager, TesmoCalendarFeedback feedback, String serviceName, String calendarId,
                                                        String text);
    private native void DeleteCalendarInstanceNative(long manager, TesmoCalendar calendar);
    private native boolean GetCalendarTypesNative(long manager, ArrayList<Object> types);
    private native boolean SetCalendarTypesNative(long manager, ArrayList<Object> types);
}
