/* One calendar of one calendar service: connected and searched through the service's plug-in,
   its answers reported as meetings to the application's calendar feedback. Calendars are made by
   the calendar manager (TesmoCalendarManager.h). C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CALENDAR_H
#define TESMO_CLIENT_TESMO_CALENDAR_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoMeeting.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The manager's creation report uses three of these: Ok together with a calendar, NoService when
   the service is not loaded or its interface cannot be set, and InvalidCalendarId when the
   calendar cannot be built or cannot be added under its name. The same type carries the outcome of
   connecting and accompanies a disconnect. */
typedef enum TesmoCalendarServiceCode {
    TESMO_CALENDARSERVICECODE_Ok,
    TESMO_CALENDARSERVICECODE_NoService,
    TESMO_CALENDARSERVICECODE_ConnectionFailed,
    TESMO_CALENDARSERVICECODE_ConnectionLost,
    TESMO_CALENDARSERVICECODE_ConnectionTimeout,
    TESMO_CALENDARSERVICECODE_InvalidCredentials,
    TESMO_CALENDARSERVICECODE_InvalidCalendarId,
    TESMO_CALENDARSERVICECODE_GeneralError
} TesmoCalendarServiceCode;

/* Read through TesmoCalendarGetServiceState; none of the callbacks below carries it. Unavailable
   is zero, so a zero-filled value reads as Unavailable and not as Initialized. */
typedef enum TesmoCalendarState {
    TESMO_CALENDARSTATE_Unavailable,
    TESMO_CALENDARSTATE_Initialized,
    TESMO_CALENDARSTATE_Connecting,
    TESMO_CALENDARSTATE_Connected,
    TESMO_CALENDARSTATE_Disconnecting,
    TESMO_CALENDARSTATE_Disconnected
} TesmoCalendarState;

/* Reported to onGetMeetingsResult beside the meetings, so a search that
   TesmoCalendarSearchMeetings accepted can still end in an error here. An empty outcome has its
   own value, NoRecords, apart from the local and remote errors. */
typedef enum TesmoMeetingSearchResult {
    TESMO_MEETINGSEARCHRESULT_OK,
    TESMO_MEETINGSEARCHRESULT_NoRecords,
    TESMO_MEETINGSEARCHRESULT_NoResponse,
    TESMO_MEETINGSEARCHRESULT_MiscLocalError,
    TESMO_MEETINGSEARCHRESULT_MiscRemoteError
} TesmoMeetingSearchResult;

/* Comes with the created, updated and removed callbacks, but not with the event notification or
   OnMeetingCreatedByService, which have no result argument. */
typedef enum TesmoMeetingActionResult {
    TESMO_MEETINGACTIONRESULT_OK,
    TESMO_MEETINGACTIONRESULT_NoResponse,
    TESMO_MEETINGACTIONRESULT_Unauthorized,
    TESMO_MEETINGACTIONRESULT_RemovedByLocalUser,
    TESMO_MEETINGACTIONRESULT_RemovedByRemoteUser,
    TESMO_MEETINGACTIONRESULT_MiscLocalError,
    TESMO_MEETINGACTIONRESULT_MiscRemoteError
} TesmoMeetingActionResult;

typedef enum TesmoFormFieldType {
    TESMO_FORMFIELDTYPE_Text,
    TESMO_FORMFIELDTYPE_TextArea,
    TESMO_FORMFIELDTYPE_Password,
    TESMO_FORMFIELDTYPE_Checkbox,
    TESMO_FORMFIELDTYPE_Radio,
    TESMO_FORMFIELDTYPE_Select
} TesmoFormFieldType;

typedef enum TesmoFormFieldTextWrapMode {
    TESMO_FORMFIELDTEXTWRAPMODE_Off,
    TESMO_FORMFIELDTEXTWRAPMODE_Virtual,
    TESMO_FORMFIELDTEXTWRAPMODE_Physical
} TesmoFormFieldTextWrapMode;

/* The value string belongs to the option. A C assignment copies only the struct and leaves two
   options over one string, so copies go through TesmoFormFieldOptionConstructCopy and each
   constructed option is destructed once. */
typedef struct TesmoFormFieldOption {
    ZelString value;
    ZelBool selected;
} TesmoFormFieldOption;
ZEL_EXPORT TesmoFormFieldOption *TesmoFormFieldOptionConstructCopy(TesmoFormFieldOption *option, const TesmoFormFieldOption *other);
ZEL_EXPORT void TesmoFormFieldOptionDestruct(TesmoFormFieldOption *option);
/* Declares ZelVector_TesmoFormFieldOption, which TesmoFormField holds by value, so it has to stand
   before that struct. */
ZEL_VECTOR_DECLARE_API(TesmoFormFieldOption, ZEL_EXPORT)

/* A connection parameter shown to the user as a form field. */
typedef struct TesmoFormField {
    /* A zero-filled field is a Text field with multiple false and wrap Off, because those
       enumerators come first in their enums. */
    TesmoFormFieldType type;
    ZelString name;
    ZelString value;
    ZelInt32 size, maxlength, rows, cols;
    ZelBool multiple;
    TesmoFormFieldTextWrapMode wrap;
    ZelVector_TesmoFormFieldOption options;
} TesmoFormField;
/* NULL, nothing held, when a text or the options cannot be copied. */
ZEL_EXPORT TesmoFormField *TesmoFormFieldConstructCopy(TesmoFormField *field, const TesmoFormField *other);
/* Pairs with a successful copy. After TesmoFormFieldConstructCopy has returned NULL there is
   nothing here to destruct. */
ZEL_EXPORT void TesmoFormFieldDestruct(TesmoFormField *field);
ZEL_VECTOR_DECLARE_API(TesmoFormField, ZEL_EXPORT)

typedef ZelSharedPtr TesmoCalendar;
/* Both names stand for the same ZelSharedPtr type, so the compiler accepts a calendar where a
   feedback is expected and the other way round. The argument order in the callbacks and functions
   below has to be checked by eye. */
typedef ZelSharedPtr TesmoCalendarFeedback;

/* Meetings, attendees and the meeting vector are valid for the call (a vector until the
   calendar's next report). */
typedef void (*TesmoCalendarFeedbackOnConnectResult)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoCalendarServiceCode code);
/* Same signature as the connect result: the two callbacks, neighbours in
   TesmoCalendarFeedbackConstruct, can be swapped without a compile error. */
typedef void (*TesmoCalendarFeedbackOnDisconnected)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoCalendarServiceCode code);
typedef void (*TesmoCalendarFeedbackOnMeetingEventNotification)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting);
/* The only callback that also names an attendee. It has no result code, since it tells of a
   meeting and not of an action that could fail. */
typedef void (*TesmoCalendarFeedbackOnMeetingCreatedByService)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                               const TesmoMeetingAttendee *attendee);
/* The created, updated and removed callbacks with a text share one signature, so a mix-up among
   them in TesmoCalendarFeedbackConstruct compiles silently. */
typedef void (*TesmoCalendarFeedbackOnMeetingCreated)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                      TesmoMeetingActionResult result, const ZelString *text);
/* Shares its signature with OnMeetingRemovedByService, so these two can also be exchanged
   unnoticed. Unlike the callbacks without ByService in their names, they bring no text. */
typedef void (*TesmoCalendarFeedbackOnMeetingUpdatedByService)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                               TesmoMeetingActionResult result);
typedef void (*TesmoCalendarFeedbackOnMeetingUpdated)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                      TesmoMeetingActionResult result, const ZelString *text);
typedef void (*TesmoCalendarFeedbackOnMeetingRemovedByService)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                               TesmoMeetingActionResult result);
typedef void (*TesmoCalendarFeedbackOnMeetingRemoved)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                      TesmoMeetingActionResult result, const ZelString *text);
/* A callee that needs the meetings beyond the calendar's next report has to copy them before then. */
typedef void (*TesmoCalendarFeedbackOnGetMeetingsResult)(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar,
                                                         TesmoMeetingSearchResult result, const ZelVector_TesmoMeeting *meetings);

/* Any callback may be NULL. NULL when memory runs out. */
ZEL_EXPORT TesmoCalendarFeedback *TesmoCalendarFeedbackConstruct(
    TesmoCalendarFeedback *feedback, TesmoCalendarFeedbackOnConnectResult onConnectResult, TesmoCalendarFeedbackOnDisconnected onDisconnected,
    TesmoCalendarFeedbackOnMeetingEventNotification onMeetingEventNotification,
    TesmoCalendarFeedbackOnMeetingCreatedByService onMeetingCreatedByService, TesmoCalendarFeedbackOnMeetingCreated onMeetingCreated,
    TesmoCalendarFeedbackOnMeetingUpdatedByService onMeetingUpdatedByService, TesmoCalendarFeedbackOnMeetingUpdated onMeetingUpdated,
    TesmoCalendarFeedbackOnMeetingRemovedByService onMeetingRemovedByService, TesmoCalendarFeedbackOnMeetingRemoved onMeetingRemoved,
    TesmoCalendarFeedbackOnGetMeetingsResult onGetMeetingsResult, ZelAllocator *allocator);
/* A creation queued with TesmoCalendarManagerCreateCalendarInstance holds a strong reference of
   its own, so the caller may destruct its handle as soon as that call has returned. */
ZEL_EXPORT void TesmoCalendarFeedbackDestruct(TesmoCalendarFeedback *feedback);
/* Every callback gets the feedback as its first argument, so state stored here can be reached from
   inside a callback without globals. */
ZEL_EXPORT void TesmoCalendarFeedbackSetUserData(TesmoCalendarFeedback *feedback, void *userData);
ZEL_EXPORT void *TesmoCalendarFeedbackGetUserData(const TesmoCalendarFeedback *feedback);

/* Connects through the plug-in (the form fields are accepted, not passed on): true when the
   plug-in started it; the outcome comes to onConnectResult. */
ZEL_EXPORT ZelBool TesmoCalendarConnect(TesmoCalendar *calendar, const ZelVector_TesmoFormField *formFields);
/* Meetings between two UTC times "YYYY-MM-DDTHH:MM[:SS]" (a text without "Z" gains one): true
   when the plug-in took the search; the meetings come to onGetMeetingsResult. False when a time
   cannot be read. */
ZEL_EXPORT ZelBool TesmoCalendarSearchMeetings(TesmoCalendar *calendar, const char *searchText, const char *startTime, const char *endTime,
                                               ZelInt32 index, ZelInt32 count);
/* Connecting is asynchronous: a true from TesmoCalendarConnect says only that the attempt began,
   and the result arrives by callback. Code that needs the outcome should wait for onConnectResult
   and not infer it from that true. */
ZEL_EXPORT TesmoCalendarState TesmoCalendarGetServiceState(const TesmoCalendar *calendar);
ZEL_EXPORT const ZelString *TesmoCalendarGetServiceType(const TesmoCalendar *calendar);
/* The manager looks a calendar up by this text when deleting it, with an empty identifier standing
   for the name "_default_". It treats a NULL result as nothing to delete. */
ZEL_EXPORT const ZelString *TesmoCalendarGetId(const TesmoCalendar *calendar);
ZEL_EXPORT ZelBool TesmoCalendarSetRoomIdMatchString(TesmoCalendar *calendar, const char *text);
/* No calendar service offers these: each changes nothing, calls nothing and returns false. */
ZEL_EXPORT ZelBool TesmoCalendarCreateMeeting(TesmoCalendar *calendar, const TesmoCalendarFeedback *feedback, const TesmoMeeting *meeting,
                                              const char *text);
ZEL_EXPORT ZelBool TesmoCalendarUpdateMeeting(TesmoCalendar *calendar, const TesmoCalendarFeedback *feedback, const TesmoMeeting *meeting,
                                              const char *text);
ZEL_EXPORT ZelBool TesmoCalendarRemoveMeeting(TesmoCalendar *calendar, const TesmoCalendarFeedback *feedback, const TesmoMeeting *meeting,
                                              const char *text);
ZEL_EXPORT ZelBool TesmoCalendarGetMeetingsByMonth(TesmoCalendar *calendar, ZelInt year, ZelInt month, ZelInt count, const char *text);
ZEL_EXPORT ZelBool TesmoCalendarGetMeetingsByWeek(TesmoCalendar *calendar, ZelInt year, ZelInt week, ZelInt count, const char *text);
ZEL_EXPORT ZelBool TesmoCalendarGetMeetingsByDay(TesmoCalendar *calendar, ZelInt year, ZelInt day, ZelInt count, const char *text);
ZEL_EXPORT void TesmoCalendarSetUserData(TesmoCalendar *calendar, void *userData);
ZEL_EXPORT void *TesmoCalendarGetUserData(const TesmoCalendar *calendar);

#ifdef __cplusplus
}
#endif

#endif
