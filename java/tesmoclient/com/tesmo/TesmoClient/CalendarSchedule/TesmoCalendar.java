package com.tesmo.TesmoClient.CalendarSchedule;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoCalendar {
    public TesmoCalendar() {}

    public static class TesmoCalendarConnProps {
        public TesmoCalendarConnProps() {}
    }

    public enum TesmoCalendarConnectParamType {
    }
}
