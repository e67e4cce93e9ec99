// The natives of com.tesmo.TesmoClient.Meeting.TesmoMeeting and of its nested feedback class, and
// the attendee's Java form.
#include "TesmoClient/Jni/Meeting/TesmoJniMeeting.h"

#include "com_tesmo_TesmoClient_Meeting_TesmoMeeting.h"
#include "com_tesmo_TesmoClient_Meeting_TesmoMeeting_TesmoMeetingFeedback.h"

#include <iterator>

const TesmoJniKind kTesmoJniMeeting = {TesmoMeetingGetUserData, TesmoMeetingSetUserData, TesmoJniGetClassTesmoMeeting, true};
const TesmoJniKind kTesmoJniMeetingFeedback = {TesmoMeetingFeedbackGetUserData, TesmoMeetingFeedbackSetUserData,
                                               TesmoJniGetClassTesmoMeetingFeedback, true};

namespace {

constexpr const char *kRole[] = {"TESMO_ATTENDEEPARTICIPATIONROLE_Chair", "TESMO_ATTENDEEPARTICIPATIONROLE_Required",
                                 "TESMO_ATTENDEEPARTICIPATIONROLE_Optional", "TESMO_ATTENDEEPARTICIPATIONROLE_Informational"};
constexpr const char *kStatus[] = {
    "TESMO_ATTENDEEPARTICIPATIONSTATUS_NeedsAction", "TESMO_ATTENDEEPARTICIPATIONSTATUS_Organized",
    "TESMO_ATTENDEEPARTICIPATIONSTATUS_Accepted",    "TESMO_ATTENDEEPARTICIPATIONSTATUS_Declined",
    "TESMO_ATTENDEEPARTICIPATIONSTATUS_Tentative",   "TESMO_ATTENDEEPARTICIPATIONSTATUS_Delegated",
    "TESMO_ATTENDEEPARTICIPATIONSTATUS_None",        "TESMO_ATTENDEEPARTICIPATIONSTATUS_Completed",
    "TESMO_ATTENDEEPARTICIPATIONSTATUS_InProcess"};
constexpr const char *kType[] = {"TESMO_MEETINGTYPE_Tesmo", "TESMO_MEETINGTYPE_Standard"};

constexpr const char *kRoleSignature = "Lcom/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationRole;";
constexpr const char *kStatusSignature = "Lcom/tesmo/TesmoClient/TesmoMeetingAttendee$TesmoAttendeeParticipationStatus;";

} // namespace

const TesmoJniEnumTable kTesmoJniAttendeeParticipationRoleTable = {"TesmoAttendeeParticipationRole", kRoleSignature,
                                                                   TesmoJniGetClassTesmoAttendeeParticipationRole, kRole,
                                                                   std::size(kRole), 0};
const TesmoJniEnumTable kTesmoJniAttendeeParticipationStatusTable = {"TesmoAttendeeParticipationStatus", kStatusSignature,
                                                                     TesmoJniGetClassTesmoAttendeeParticipationStatus, kStatus,
                                                                     std::size(kStatus), 0};
const TesmoJniEnumTable kTesmoJniMeetingTypeTable = {"TesmoMeetingType", "Lcom/tesmo/TesmoClient/Meeting/TesmoMeetingType;",
                                                     TesmoJniGetClassTesmoMeetingType, kType, std::size(kType), 0};

namespace {

struct AttendeeFields {
    jfieldID email, name, role, status;
};

bool Fields(JNIEnv *env, AttendeeFields *f)
{
    jclass cls = TesmoJniGetClassTesmoMeetingAttendee();
    f->email = env->GetFieldID(cls, "email", "Ljava/lang/String;");
    f->name = f->email != nullptr ? env->GetFieldID(cls, "name", "Ljava/lang/String;") : nullptr;
    f->role = f->name != nullptr ? env->GetFieldID(cls, "role", kRoleSignature) : nullptr;
    f->status = f->role != nullptr ? env->GetFieldID(cls, "status", kStatusSignature) : nullptr;
    if (f->status != nullptr) return true;
    TesmoJniClearException(env, "TesmoMeetingAttendee");
    return false;
}

} // namespace

bool TesmoJniAttendeeIn(JNIEnv *env, jobject attendee, TesmoMeetingAttendee *out)
{
    AttendeeFields f;
    if (attendee == nullptr || !env->IsInstanceOf(attendee, TesmoJniGetClassTesmoMeetingAttendee()) || !Fields(env, &f)) return false;
    auto email = static_cast<jstring>(env->GetObjectField(attendee, f.email));
    auto name = static_cast<jstring>(env->GetObjectField(attendee, f.name));
    jobject role = env->GetObjectField(attendee, f.role), status = env->GetObjectField(attendee, f.status);
    bool ok;
    {
        TesmoJniText e(env, email), n(env, name);
        int r = 0, s = 0; // a constant that names nothing reads as the first value
        (void)TesmoJniEnumFieldFromJava(env, role, kTesmoJniAttendeeParticipationRoleTable, &r);
        (void)TesmoJniEnumFieldFromJava(env, status, kTesmoJniAttendeeParticipationStatusTable, &s);
        ok = e.ok() && n.ok() &&
             TesmoMeetingAttendeeConstruct(out, n.c_str(), e.c_str(), static_cast<TesmoAttendeeParticipationRole>(r),
                                           static_cast<TesmoAttendeeParticipationStatus>(s), TesmoJniAllocator()) != nullptr;
    }
    for (jobject o : {static_cast<jobject>(email), static_cast<jobject>(name), role, status}) TesmoJniDelete(env, o);
    return ok;
}

jobject TesmoJniAttendeeOut(JNIEnv *env, const TesmoMeetingAttendee *attendee)
{
    AttendeeFields f;
    if (attendee == nullptr || !Fields(env, &f)) return nullptr;
    jclass cls = TesmoJniGetClassTesmoMeetingAttendee();
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    jobject out = init != nullptr ? env->NewObject(cls, init) : nullptr;
    if (TesmoJniClearException(env, "TesmoMeetingAttendee") || out == nullptr) return nullptr;
    jstring email = TesmoJniZelString(env, &attendee->email);
    jstring name = email != nullptr ? TesmoJniZelString(env, &attendee->name) : nullptr;
    if (name == nullptr) {
        TesmoJniDelete(env, email);
        env->DeleteLocalRef(out);
        return nullptr;
    }
    env->SetObjectField(out, f.email, email);
    env->SetObjectField(out, f.name, name);
    jobject role = TesmoJniEnumToJava(env, kTesmoJniAttendeeParticipationRoleTable, attendee->role);
    env->SetObjectField(out, f.role, role);
    jobject status = TesmoJniEnumToJava(env, kTesmoJniAttendeeParticipationStatusTable, attendee->status);
    env->SetObjectField(out, f.status, status);
    for (jobject o : {static_cast<jobject>(email), static_cast<jobject>(name), role, status}) TesmoJniDelete(env, o);
    return out;
}

namespace {

constexpr TesmoJniThrown kMeetingThrown = TesmoJniThrown::kLeaveToJava;

void AttendeeEvent(TesmoMeetingFeedback *feedback, const char *method, TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee)
{
    TesmoJniEvent event(feedback, kTesmoJniMeetingFeedback, kMeetingThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject m = TesmoJniObjectOut(env, meeting, kTesmoJniMeeting);
    jobject a = TesmoJniAttendeeOut(env, attendee);
    event.Call(method, "(Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;Lcom/tesmo/TesmoClient/TesmoMeetingAttendee;)V", m, a);
    TesmoJniDelete(env, a);
    TesmoJniDelete(env, m);
}

TesmoMeeting *MeetingIn(jlong pointer) { return TesmoJniHandle(pointer); }

// The attendee list exchange: the caller's attendees read in (an element that is null, foreign or
// cannot be kept is left out), the operation appends to them, and every record comes back to the
// same list as a new Java attendee, in order.
template <typename Operation>
jboolean Attendees(JNIEnv *env, jobject list, Operation operation)
{
    if (list == nullptr) return JNI_FALSE;
    ZelVector_TesmoMeetingAttendee attendees;
    ZelVector_TesmoMeetingAttendeeConstruct(&attendees, TesmoJniAllocator());
    jclass listClass = env->GetObjectClass(list);
    jmethodID get = env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;");
    jmethodID size = get != nullptr ? env->GetMethodID(listClass, "size", "()I") : nullptr;
    env->DeleteLocalRef(listClass);
    const jint n = size != nullptr ? env->CallIntMethod(list, size) : 0;
    bool ok = !TesmoJniClearException(env, "list in") && size != nullptr;
    for (jint i = 0; ok && i < n; ++i) {
        jobject element = env->CallObjectMethod(list, get, i);
        if (TesmoJniClearException(env, "List.get")) break;
        TesmoMeetingAttendee attendee;
        if (TesmoJniAttendeeIn(env, element, &attendee)) {
            (void)ZelVector_TesmoMeetingAttendeePushBack(&attendees, &attendee);
            TesmoMeetingAttendeeDestruct(&attendee);
        }
        TesmoJniDelete(env, element);
    }
    const ZelBool result = operation(&attendees);
    jclass arrayList = env->FindClass("java/util/ArrayList");
    jmethodID add = arrayList != nullptr ? env->GetMethodID(arrayList, "add", "(Ljava/lang/Object;)Z") : nullptr;
    TesmoJniDelete(env, arrayList);
    if (add == nullptr) TesmoJniClearException(env, "ArrayList.add");
    for (const TesmoMeetingAttendee *a = attendees.begin; add != nullptr && a != attendees.end; ++a) {
        jobject out = TesmoJniAttendeeOut(env, a);
        if (out == nullptr) break;
        (void)env->CallBooleanMethod(list, add, out);
        env->DeleteLocalRef(out);
        if (TesmoJniClearException(env, "ArrayList.add")) break;
    }
    ZelVector_TesmoMeetingAttendeeDestruct(&attendees);
    return TesmoJniBoolean(result);
}

} // namespace

void TesmoMeetingJniOnAttendeeAdded_(TesmoMeetingFeedback *feedback, TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee)
{
    AttendeeEvent(feedback, "MeetingAttendeeAdded", meeting, attendee);
}

void TesmoMeetingJniOnAttendeeRemoved_(TesmoMeetingFeedback *feedback, TesmoMeeting *meeting, const TesmoMeetingAttendee *attendee)
{
    AttendeeEvent(feedback, "MeetingAttendeeRemoved", meeting, attendee);
}

#define TESMO_JNI_MEETING(method) Java_com_tesmo_TesmoClient_Meeting_TesmoMeeting_##method
#define TESMO_JNI_MEETING_TEXT(method, getter)                                              \
    JNIEXPORT jstring JNICALL TESMO_JNI_MEETING(method)(JNIEnv * env, jobject, jlong pointer) \
    {                                                                                       \
        return TesmoJniZelString(env, getter(MeetingIn(pointer)));                                  \
    }

extern "C" {

JNIEXPORT jlong JNICALL TESMO_JNI_MEETING(ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniMeeting);
}
JNIEXPORT void JNICALL TESMO_JNI_MEETING(DestructNative)(JNIEnv *env, jclass, jlong pointer) { TesmoJniDestruct(env, pointer, kTesmoJniMeeting); }
TESMO_JNI_MEETING_TEXT(GetSubjectNative, TesmoMeetingGetSubject)
TESMO_JNI_MEETING_TEXT(GetStartDateTimeNative, TesmoMeetingGetStartDateTime)
TESMO_JNI_MEETING_TEXT(GetEndDateTimeNative, TesmoMeetingGetEndDateTime)
TESMO_JNI_MEETING_TEXT(GetIdNative, TesmoMeetingGetId)
TESMO_JNI_MEETING_TEXT(GetLocationNative, TesmoMeetingGetLocation)
TESMO_JNI_MEETING_TEXT(GetOwnerNameNative, TesmoMeetingGetOwnerName)
TESMO_JNI_MEETING_TEXT(GetOwnerEmailNative, TesmoMeetingGetOwnerEmail)
TESMO_JNI_MEETING_TEXT(GetBodyNative, TesmoMeetingGetBody)
TESMO_JNI_MEETING_TEXT(RetrieveBodyNative, TesmoMeetingRetrieveBody)
TESMO_JNI_MEETING_TEXT(GetTesmoMeetingRoomIdNative, TesmoMeetingGetTesmoMeetingRoomId)

JNIEXPORT jobject JNICALL TESMO_JNI_MEETING(GetTypeNative)(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniEnumToJava(env, kTesmoJniMeetingTypeTable, TesmoMeetingGetType(MeetingIn(pointer)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MEETING(AddAttendeeNative)(JNIEnv *env, jobject, jlong pointer, jobject attendee)
{
    TesmoMeetingAttendee record;
    if (!TesmoJniAttendeeIn(env, attendee, &record)) return JNI_FALSE;
    const ZelBool result = TesmoMeetingAddAttendee(MeetingIn(pointer), &record);
    TesmoMeetingAttendeeDestruct(&record);
    return TesmoJniBoolean(result);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MEETING(RemoveAttendeeNative)(JNIEnv *env, jobject, jlong pointer, jobject attendee)
{
    TesmoMeetingAttendee record;
    if (!TesmoJniAttendeeIn(env, attendee, &record)) return JNI_FALSE;
    const ZelBool result = TesmoMeetingRemoveAttendee(MeetingIn(pointer), &record);
    TesmoMeetingAttendeeDestruct(&record);
    return TesmoJniBoolean(result);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MEETING(RespondToInviteNative)(JNIEnv *env, jobject, jlong pointer, jobject attendee, jobject status)
{
    // The library answers for its own user: the attendee must be one, the status is what counts.
    TesmoMeetingAttendee record;
    if (!TesmoJniAttendeeIn(env, attendee, &record)) return JNI_FALSE;
    TesmoMeetingAttendeeDestruct(&record);
    const int value = TesmoJniEnumChainFromJava(env, status, kTesmoJniAttendeeParticipationStatusTable);
    return TesmoJniBoolean(TesmoMeetingRespondToInvite(MeetingIn(pointer), static_cast<TesmoAttendeeParticipationStatus>(value)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MEETING(GetAttendeesNative)(JNIEnv *env, jobject, jlong pointer, jobject list)
{
    return Attendees(env, list, [pointer](ZelVector_TesmoMeetingAttendee *v) { return TesmoMeetingGetAttendees(MeetingIn(pointer), v); });
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MEETING(GetAttendeesByRoleNative)(JNIEnv *env, jobject, jlong pointer, jobject list, jobject role)
{
    const auto value = static_cast<TesmoAttendeeParticipationRole>(TesmoJniEnumChainFromJava(env, role, kTesmoJniAttendeeParticipationRoleTable));
    return Attendees(env, list,
                     [pointer, value](ZelVector_TesmoMeetingAttendee *v) { return TesmoMeetingGetAttendeesByRole(MeetingIn(pointer), value, v); });
}

// The nested feedback class: JNI names a nested class's natives with its escaped name.
JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_Meeting_TesmoMeeting_00024TesmoMeetingFeedback_ConstructNative(JNIEnv *env, jobject self)
{
    ZelSharedPtr *handle = TesmoJniOwnedHandleAllocate(env, self);
    if (handle == nullptr) return 0;
    if (TesmoMeetingFeedbackConstruct(handle, TesmoMeetingJniOnAttendeeAdded_, TesmoMeetingJniOnAttendeeRemoved_, TesmoJniAllocator()) ==
        nullptr) {
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    TesmoJniAdoptPeer(env, handle, self, kTesmoJniMeetingFeedback);
    if (TesmoMeetingFeedbackGetUserData(handle) == nullptr) {
        TesmoMeetingFeedbackDestruct(handle);
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    return TesmoJniPointer(handle);
}
JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Meeting_TesmoMeeting_00024TesmoMeetingFeedback_DestructNative(JNIEnv *env, jclass,
                                                                                                               jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniMeetingFeedback);
}

} // extern "C"
