package com.tesmo.TesmoClient;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoMeetingAttendee {
    public TesmoMeetingAttendee() {}

    public enum TesmoAttendeeParticipationRole {
    }

    public enum TesmoAttendeeParticipationStatus {
    }
}
