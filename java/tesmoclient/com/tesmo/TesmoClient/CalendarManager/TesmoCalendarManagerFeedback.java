package com.tesmo.TesmoClient.CalendarManager;

import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendar;
import com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendarServiceCode;
import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** Hears a calendar manager: the services it finds, its uninitialisation and each calendar it
 *  created. The application overrides what it wants to hear; the methods run on threads of the
 *  library. */
public class TesmoCalendarManagerFeedback {
    private final TesmoNativeHandle handle;

    public TesmoCalendarManagerFeedback() {
        handle = new TesmoNativeHandle(this, ConstructNative(), TesmoCalendarManagerFeedback::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives the native feedback back now: later events reach nobody. */
    public void destroy() {
        handle.release();
    }

    public void ServiceDiscovery(TesmoCalendarManager manager, String serviceName, TesmoCalendarServiceStatus status) {}

    public void Uninitialized(TesmoCalendarManager manager) {}

    /** {@code calendar} is null when the creation failed. */
    public void CalendarCreated(TesmoCalendarManager manager, TesmoCalendar calendar, TesmoCalendarServiceCode code, String text) {}

    private native long ConstructNative();
    private static native void DestructNative(long pointer);
}
