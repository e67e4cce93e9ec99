package com.tesmo.TesmoClient.CalendarSchedule;

/** The state of a calendar's service connection. */
public enum TesmoCalendarState {
    TESMO_CALENDARSTATE_Unavailable,
    TESMO_CALENDARSTATE_Initialized,
    TESMO_CALENDARSTATE_Connecting,
    TESMO_CALENDARSTATE_Connected,
    TESMO_CALENDARSTATE_Disconnecting,
    TESMO_CALENDARSTATE_Disconnected
}
