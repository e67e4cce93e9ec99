package com.tesmo.TesmoClient.CalendarManager;

/** Bound to no native code (no calendar service creates meetings): a placeholder that keeps its
 *  class loadable. */
public enum TesmoCalendarCreateResult {
}
