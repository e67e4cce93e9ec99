package com.tesmo.TesmoClient.CalendarSchedule;

/** The calendar services the library knows by name. */
public enum TesmoCalendarManagerDefaultServices {
    TESMO_CALENDARMANAGERDEFAULTSERVICES_External,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Default,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2010,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013,
    TESMO_CALENDARMANAGERDEFAULTSERVICES_Google
}
