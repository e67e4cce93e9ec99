package com.tesmo.TesmoClient.CalendarManager;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public enum TesmoCalendarServiceStatus {
}
