package com.tesmo.TesmoClient.Meeting;

/** The outcome of creating, updating or removing a meeting. */
public enum TesmoMeetingActionResult {
    TESMO_MEETINGACTIONRESULT_OK,
    TESMO_MEETINGACTIONRESULT_NoResponse,
    TESMO_MEETINGACTIONRESULT_Unauthorized,
    TESMO_MEETINGACTIONRESULT_RemovedByLocalUser,
    TESMO_MEETINGACTIONRESULT_RemovedByRemoteUser,
    TESMO_MEETINGACTIONRESULT_MiscLocalError,
    TESMO_MEETINGACTIONRESULT_MiscRemoteError
}
