/* What crosses between a calendar and its service's plug-in library: the meeting and attendee
   records the plug-in reports, the plug-in's calendar operations and the feedback table the
   calendar hands it. No loader for such libraries exists yet; a test's plug-in fills the table.
   C-compatible. */
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CALENDAR_PLUGIN_H
#define TESMO_CLIENT_INTERNAL_TESMO_CALENDAR_PLUGIN_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Texts are zero-terminated within their field; one that fills its field without a terminator
   is read up to the field's end. */
typedef struct TesmoCalendarAttendeeRecord {
    char name[256];
    char email[256];
    ZelUint32 role;   /* TesmoAttendeeParticipationRole */
    ZelUint32 status; /* TesmoAttendeeParticipationStatus */
} TesmoCalendarAttendeeRecord;

typedef struct TesmoCalendarMeetingRecord {
    char id[256];
    char startDateTime[64];
    char endDateTime[64];
    char ownerName[256];
    char ownerEmail[256];
    char subject[256];
    char location[516];
    ZelUint32 bodyLength; /* bytes of body */
    const char *body;     /* not zero-terminated */
    ZelUint32 attendeeCount;
    const TesmoCalendarAttendeeRecord *attendees; /* attendeeCount records back to back */
} TesmoCalendarMeetingRecord;

typedef struct TesmoCalendarMeetingList {
    ZelUint32 count;
    const TesmoCalendarMeetingRecord *records;
} TesmoCalendarMeetingList;

typedef struct TesmoCalendarDateTime {
    ZelUint16 year, month, day, hour, minute;
} TesmoCalendarDateTime;

/* The feedback table: the plug-in calls these on its own threads; the two leading values are
   its own, the last is the calendar record it was given. Entries 0 and 2 are empty. */
typedef struct TesmoCalendarClientPluginFeedback {
    void (*unused0)(void);
    void (*Connect)(void *a, void *b, ZelInt32 serviceCode, void *calendar);
    void (*unused2)(void);
    void (*MeetingEventNotification)(void *a, void *b, void *unused, const TesmoCalendarMeetingRecord *meeting, void *calendar);
    void (*GetMeetingResults)(void *a, void *b, ZelInt32 searchResult, const TesmoCalendarMeetingList *meetings, void *unused, void *calendar);
    void (*MeetingCreatedByService)(void *a, void *b, const TesmoCalendarMeetingRecord *meeting, void *unused, void *calendar);
    void (*MeetingUpdatedByService)(void *a, void *b, const TesmoCalendarMeetingRecord *meeting, void *unused, void *calendar);
    void (*MeetingRemovedByService)(void *a, void *b, const TesmoCalendarMeetingRecord *meeting, void *unused, void *calendar);
} TesmoCalendarClientPluginFeedback;

/* The plug-in's calendar operations; the calendar uses slots 1, 3, 5, 6 and 7. */
typedef struct TesmoCalendarClientPluginInterface {
    void (*slot0)(void);
    void (*CreateCalendarClient)(void **client, const char *serviceType, const char *empty1, const char *empty2,
                                 const char *calendarId, const char *empty3);
    void (*slot2)(void);
    void (*SetClientContext)(void *client, void *calendar);
    void (*slot4)(void);
    ZelBool (*Connect)(void *client);
    ZelBool (*SetFeedback)(void *client, const TesmoCalendarClientPluginFeedback *feedback);
    ZelBool (*SearchMeetings)(void *client, const char *searchText, TesmoCalendarDateTime start, TesmoCalendarDateTime end,
                              ZelInt32 index, ZelInt32 count);
} TesmoCalendarClientPluginInterface;

#ifdef __cplusplus
}
#endif

#endif
