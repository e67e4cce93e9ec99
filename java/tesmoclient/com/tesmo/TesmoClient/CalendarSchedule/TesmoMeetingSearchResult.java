package com.tesmo.TesmoClient.CalendarSchedule;

/** The outcome of a meeting search. */
public enum TesmoMeetingSearchResult {
    TESMO_MEETINGSEARCHRESULT_OK,
    TESMO_MEETINGSEARCHRESULT_NoRecords,
    TESMO_MEETINGSEARCHRESULT_NoResponse,
    TESMO_MEETINGSEARCHRESULT_MiscLocalError,
    TESMO_MEETINGSEARCHRESULT_MiscRemoteError
}
