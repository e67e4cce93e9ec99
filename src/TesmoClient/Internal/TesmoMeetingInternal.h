// Meetings and attendees built from a calendar plug-in's records. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_MEETING_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_MEETING_INTERNAL_H

#include <string_view>

#include "TesmoClient/Internal/TesmoCalendarPlugIn.h"
#include "TesmoClient/TesmoMeeting.h"

/* A meeting of the record's texts (each bounded by its field), body (bounded by its length),
   attendees and room link; a meeting with a link is a TESMO_MEETINGTYPE_Tesmo one, others are
   Standard. NULL, the handle empty, when memory runs out. */
TesmoMeeting *TesmoMeetingConstruct(TesmoMeeting *meeting, const TesmoCalendarMeetingRecord *record, ZelAllocator *allocator);
/* The record's texts bounded by their fields; a role or status beyond the named values reads as
   the first role, respectively None (logged). NULL when a text cannot be copied. */
TesmoMeetingAttendee *TesmoMeetingAttendeeConstructFromRecord(TesmoMeetingAttendee *attendee, const TesmoCalendarAttendeeRecord *record,
                                                              ZelAllocator *allocator);
/* The conference room link the texts name: a token (a run without space, tab, CR or LF) that
   holds "flex.html", "?roomdirect.html" and "key="; first the token from the location's first
   "http", then the same of the subject, then the first such token of the body; empty when none. */
std::string_view TesmoMeetingFindRoomLink_(std::string_view location, std::string_view subject, std::string_view body);

#endif
