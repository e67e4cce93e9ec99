// The meeting package's kinds, the conversion of a meeting attendee between its record and its
// Java class (which the calendar's events use too), and the meeting feedback's trampolines.
// Internal.
#ifndef TESMO_CLIENT_JNI_MEETING_TESMO_JNI_MEETING_H
#define TESMO_CLIENT_JNI_MEETING_TESMO_JNI_MEETING_H

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/TesmoMeeting.h"

extern const TesmoJniKind kTesmoJniMeeting;
extern const TesmoJniKind kTesmoJniMeetingFeedback;

extern const TesmoJniEnumTable kTesmoJniAttendeeParticipationRoleTable;
extern const TesmoJniEnumTable kTesmoJniAttendeeParticipationStatusTable;
extern const TesmoJniEnumTable kTesmoJniMeetingTypeTable;

// A Java attendee as a record on the binding's allocator: null texts read as "", a constant that
// names no value as the first one. False (nothing held) for null, a foreign object or refused
// storage.
bool TesmoJniAttendeeIn(JNIEnv *env, jobject attendee, TesmoMeetingAttendee *out);
// A new Java attendee of the record (texts without storage as ""); null when refused.
jobject TesmoJniAttendeeOut(JNIEnv *env, const TesmoMeetingAttendee *attendee);

void TesmoMeetingJniOnAttendeeAdded_(TesmoMeetingFeedback *feedback, TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee);
void TesmoMeetingJniOnAttendeeRemoved_(TesmoMeetingFeedback *feedback, TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee);

#endif
