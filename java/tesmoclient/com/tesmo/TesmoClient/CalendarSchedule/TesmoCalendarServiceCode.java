package com.tesmo.TesmoClient.CalendarSchedule;

/** The outcome of a calendar's connection or creation. */
public enum TesmoCalendarServiceCode {
    TESMO_CALENDARSERVICECODE_Ok,
    TESMO_CALENDARSERVICECODE_NoService,
    TESMO_CALENDARSERVICECODE_ConnectionFailed,
    TESMO_CALENDARSERVICECODE_ConnectionLost,
    TESMO_CALENDARSERVICECODE_ConnectionTimeout,
    TESMO_CALENDARSERVICECODE_InvalidCredentials,
    TESMO_CALENDARSERVICECODE_InvalidCalendarId,
    TESMO_CALENDARSERVICECODE_GeneralError
}
