// The calendar packages' kinds, enumerations, the connection form's Java form and the
// trampolines of the calendar and calendar-manager feedbacks. Internal.
#ifndef TESMO_CLIENT_JNI_CALENDAR_TESMO_JNI_CALENDAR_H
#define TESMO_CLIENT_JNI_CALENDAR_TESMO_JNI_CALENDAR_H

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/TesmoCalendar.h"
#include "TesmoClient/TesmoCalendarManager.h"

extern const TesmoJniKind kTesmoJniCalendar;
extern const TesmoJniKind kTesmoJniCalendarFeedback;
extern const TesmoJniKind kTesmoJniCalendarManager;
extern const TesmoJniKind kTesmoJniCalendarManagerFeedback;

extern const TesmoJniEnumTable kTesmoJniCalendarServiceCodeTable;
extern const TesmoJniEnumTable kTesmoJniCalendarStateTable;
extern const TesmoJniEnumTable kTesmoJniMeetingSearchResultTable;
extern const TesmoJniEnumTable kTesmoJniMeetingActionResultTable;
extern const TesmoJniEnumTable kTesmoJniFormFieldTypeTable;
extern const TesmoJniEnumTable kTesmoJniFormFieldTextWrapModeTable;
extern const TesmoJniEnumTable kTesmoJniCalendarServiceStatusTable;
extern const TesmoJniEnumTable kTesmoJniCalendarManagerDefaultServicesTable;

// A Java list of TesmoFormField appended to the vector, in order: null lists, null and foreign
// elements (options included) are skipped, null texts read as "", an unknown constant as the
// first value; an element that cannot be kept is left out.
void TesmoJniFormFieldsIn(JNIEnv *env, jobject list, ZelVector_TesmoFormField *fields);
// One new TesmoFormField per record appended to the Java list; false when the VM refused one.
bool TesmoJniFormFieldsAppend(JNIEnv *env, jobject list, const ZelVector_TesmoFormField *fields);

void TesmoCalendarJniOnConnectResult_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoCalendarServiceCode code);
void TesmoCalendarJniOnDisconnected_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoCalendarServiceCode code);
void TesmoCalendarJniOnMeetingEventNotification_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting);
void TesmoCalendarJniOnMeetingCreatedByService_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                const TesmoMeetingAttendee *attendee);
void TesmoCalendarJniOnMeetingCreated_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                       TesmoMeetingActionResult result, const ZelString *text);
void TesmoCalendarJniOnMeetingUpdatedByService_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                TesmoMeetingActionResult result);
void TesmoCalendarJniOnMeetingUpdated_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                       TesmoMeetingActionResult result, const ZelString *text);
void TesmoCalendarJniOnMeetingRemovedByService_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                TesmoMeetingActionResult result);
void TesmoCalendarJniOnMeetingRemoved_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                       TesmoMeetingActionResult result, const ZelString *text);
void TesmoCalendarJniOnGetMeetingsResult_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeetingSearchResult result,
                                          const ZelVector_TesmoMeeting *meetings);

void TesmoCalendarManagerJniOnServiceDiscovery_(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager,
                                                const ZelString *serviceName, TesmoCalendarServiceStatus status);
void TesmoCalendarManagerJniOnUninitialized_(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager);
void TesmoCalendarManagerJniOnCalendarCreated_(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager,
                                               TesmoCalendar *calendar, TesmoCalendarServiceCode code, const ZelString *text);

#endif
