package com.tesmo.TesmoClient.Meeting;

/** A meeting held in a room of the service (with its room link), or any other. */
public enum TesmoMeetingType {
    TESMO_MEETINGTYPE_Tesmo,
    TESMO_MEETINGTYPE_Standard
}
