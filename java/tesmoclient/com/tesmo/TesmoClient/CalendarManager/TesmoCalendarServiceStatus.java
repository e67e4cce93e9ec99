package com.tesmo.TesmoClient.CalendarManager;

/** What the calendar manager found of a calendar service. */
public enum TesmoCalendarServiceStatus {
    TESMO_CALENDARSERVICESTATUS_Init,
    TESMO_CALENDARSERVICESTATUS_Loaded,
    TESMO_CALENDARSERVICESTATUS_LoadError,
    TESMO_CALENDARSERVICESTATUS_Available,
    TESMO_CALENDARSERVICESTATUS_DllNotFound,
    TESMO_CALENDARSERVICESTATUS_ApiProcError,
    TESMO_CALENDARSERVICESTATUS_PluginSvcNotInstalled,
    TESMO_CALENDARSERVICESTATUS_PluginSvcNotActive,
    TESMO_CALENDARSERVICESTATUS_PluginSvcAuthRequired,
    TESMO_CALENDARSERVICESTATUS_Unloaded
}
