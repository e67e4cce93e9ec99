package com.tesmo.TesmoClient.CalendarSchedule;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public enum TesmoCalendarManagerDefaultServices {
}
