package com.tesmo.TesmoClient;

/** An attendee of a meeting: a value record that crosses to and from the library field by field.
 *  Every field is non-null. */
public class TesmoMeetingAttendee {
    public String email = "";
    public String name = "";
    public TesmoAttendeeParticipationRole role = TesmoAttendeeParticipationRole.TESMO_ATTENDEEPARTICIPATIONROLE_Chair;
    public TesmoAttendeeParticipationStatus status = TesmoAttendeeParticipationStatus.TESMO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction;

    public TesmoMeetingAttendee() {}

    public TesmoMeetingAttendee(String name, String email, TesmoAttendeeParticipationRole role, TesmoAttendeeParticipationStatus status) {
        this.name = name;
        this.email = email;
        this.role = role;
        this.status = status;
    }

    public enum TesmoAttendeeParticipationRole {
        TESMO_ATTENDEEPARTICIPATIONROLE_Chair,
        TESMO_ATTENDEEPARTICIPATIONROLE_Required,
        TESMO_ATTENDEEPARTICIPATIONROLE_Optional,
        TESMO_ATTENDEEPARTICIPATIONROLE_Informational
    }

    public enum TesmoAttendeeParticipationStatus {
        TESMO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_Organized,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_Declined,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_Tentative,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_Delegated,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_None,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_Completed,
        TESMO_ATTENDEEPARTICIPATIONSTATUS_InProcess
    }
}
