/* Calendar meetings as a calendar service reported them (identifier, times, owner, subject,
   location, body, attendees and the conference room link their texts name), and attendees as
   plain values. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_MEETING_H
#define TESMO_CLIENT_TESMO_MEETING_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoMeetingType { TESMO_MEETINGTYPE_Tesmo, TESMO_MEETINGTYPE_Standard } TesmoMeetingType;

typedef enum TesmoAttendeeParticipationRole {
    TESMO_ATTENDEEPARTICIPATIONROLE_Chair,
    TESMO_ATTENDEEPARTICIPATIONROLE_Required,
    TESMO_ATTENDEEPARTICIPATIONROLE_Optional,
    TESMO_ATTENDEEPARTICIPATIONROLE_Informational
} TesmoAttendeeParticipationRole;

typedef enum TesmoAttendeeParticipationStatus {
    TESMO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_Organized,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_Declined,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_Tentative,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_Delegated,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_None,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_Completed,
    TESMO_ATTENDEEPARTICIPATIONSTATUS_InProcess
} TesmoAttendeeParticipationStatus;

typedef struct TesmoMeetingAttendee {
    ZelString name;
    ZelString email;
    TesmoAttendeeParticipationRole role;
    TesmoAttendeeParticipationStatus status;
} TesmoMeetingAttendee;

/* Texts NULL: empty. NULL, nothing held, when a text cannot be copied. */
ZEL_EXPORT TesmoMeetingAttendee *TesmoMeetingAttendeeConstruct(TesmoMeetingAttendee *attendee, const char *name, const char *email,
                                                               TesmoAttendeeParticipationRole role,
                                                               TesmoAttendeeParticipationStatus status, ZelAllocator *allocator);
ZEL_EXPORT TesmoMeetingAttendee *TesmoMeetingAttendeeConstructCopy(TesmoMeetingAttendee *attendee, const TesmoMeetingAttendee *other);
/* Logs the attendee's name (never the address) at DEBUG. */
ZEL_EXPORT void TesmoMeetingAttendeeDestruct(TesmoMeetingAttendee *attendee);
ZEL_VECTOR_DECLARE_API(TesmoMeetingAttendee, ZEL_EXPORT)

typedef ZelSharedPtr TesmoMeeting;
/* Strong meeting handles, one use per element. */
ZEL_VECTOR_DECLARE_API(TesmoMeeting, ZEL_EXPORT)

/* The meeting's own texts, valid while it lives. */
ZEL_EXPORT TesmoMeetingType TesmoMeetingGetType(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetId(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetStartDateTime(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetEndDateTime(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetOwnerName(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetOwnerEmail(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetSubject(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetLocation(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingGetBody(const TesmoMeeting *meeting);
ZEL_EXPORT const ZelString *TesmoMeetingRetrieveBody(const TesmoMeeting *meeting);
/* The conference room link found in the location, the subject or the body; empty when none. */
ZEL_EXPORT const ZelString *TesmoMeetingGetTesmoMeetingRoomId(const TesmoMeeting *meeting);
/* A copy of the attendees in the caller's vector: true; false (the vector as it was) when
   memory runs out. */
ZEL_EXPORT ZelBool TesmoMeetingGetAttendees(const TesmoMeeting *meeting, ZelVector_TesmoMeetingAttendee *attendees);
/* Not offered by any calendar service: each changes nothing and returns false. */
ZEL_EXPORT ZelBool TesmoMeetingGetAttendeesByRole(const TesmoMeeting *meeting, TesmoAttendeeParticipationRole role,
                                                  ZelVector_TesmoMeetingAttendee *attendees);
ZEL_EXPORT ZelBool TesmoMeetingAddAttendee(TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee);
ZEL_EXPORT ZelBool TesmoMeetingRemoveAttendee(TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee);
ZEL_EXPORT ZelBool TesmoMeetingRespondToInvite(TesmoMeeting *meeting, TesmoAttendeeParticipationStatus response);
ZEL_EXPORT void TesmoMeetingSetUserData(TesmoMeeting *meeting, void *userData);
ZEL_EXPORT void *TesmoMeetingGetUserData(const TesmoMeeting *meeting);

typedef ZelSharedPtr TesmoMeetingFeedback;
typedef void (*TesmoMeetingFeedbackOnAttendeeAdded)(TesmoMeetingFeedback *feedback, TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee);
typedef void (*TesmoMeetingFeedbackOnAttendeeRemoved)(TesmoMeetingFeedback *feedback, TesmoMeeting *meeting,
                                                      const TesmoMeetingAttendee *attendee);
/* NULL when memory runs out. The callbacks are kept, and nothing raises them: no calendar service
   adds or removes attendees. */
ZEL_EXPORT TesmoMeetingFeedback *TesmoMeetingFeedbackConstruct(TesmoMeetingFeedback *feedback, TesmoMeetingFeedbackOnAttendeeAdded onAttendeeAdded,
                                                               TesmoMeetingFeedbackOnAttendeeRemoved onAttendeeRemoved, ZelAllocator *allocator);
ZEL_EXPORT void TesmoMeetingFeedbackDestruct(TesmoMeetingFeedback *feedback);
ZEL_EXPORT void TesmoMeetingFeedbackSetUserData(TesmoMeetingFeedback *feedback, void *userData);
ZEL_EXPORT void *TesmoMeetingFeedbackGetUserData(const TesmoMeetingFeedback *feedback);

#ifdef __cplusplus
}
#endif

#endif
