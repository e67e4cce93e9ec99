// The natives of com.tesmo.TesmoClient.CalendarSchedule.TesmoCalendar and TesmoCalendarFeedback:
// a calendar's connection with its form, meeting requests and searches, and the ten events of a
// calendar feedback carried to its Java peer.
#include "TesmoClient/Jni/Calendar/TesmoJniCalendar.h"

#include "com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendar.h"
#include "com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendarFeedback.h"

#include <iterator>

#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"

#include "TesmoClient/Jni/Meeting/TesmoJniMeeting.h"

const TesmoJniKind kTesmoJniCalendar = {TesmoCalendarGetUserData, TesmoCalendarSetUserData, TesmoJniGetClassTesmoCalendar, true};
const TesmoJniKind kTesmoJniCalendarFeedback = {TesmoCalendarFeedbackGetUserData, TesmoCalendarFeedbackSetUserData,
                                                TesmoJniGetClassTesmoCalendarFeedback, true};

namespace {

constexpr const char *kServiceCode[] = {
    "TESMO_CALENDARSERVICECODE_Ok",           "TESMO_CALENDARSERVICECODE_NoService",          "TESMO_CALENDARSERVICECODE_ConnectionFailed",
    "TESMO_CALENDARSERVICECODE_ConnectionLost", "TESMO_CALENDARSERVICECODE_ConnectionTimeout", "TESMO_CALENDARSERVICECODE_InvalidCredentials",
    "TESMO_CALENDARSERVICECODE_InvalidCalendarId", "TESMO_CALENDARSERVICECODE_GeneralError"};
constexpr const char *kState[] = {"TESMO_CALENDARSTATE_Unavailable", "TESMO_CALENDARSTATE_Initialized", "TESMO_CALENDARSTATE_Connecting",
                                  "TESMO_CALENDARSTATE_Connected",   "TESMO_CALENDARSTATE_Disconnecting", "TESMO_CALENDARSTATE_Disconnected"};
constexpr const char *kSearchResult[] = {"TESMO_MEETINGSEARCHRESULT_OK", "TESMO_MEETINGSEARCHRESULT_NoRecords",
                                         "TESMO_MEETINGSEARCHRESULT_NoResponse", "TESMO_MEETINGSEARCHRESULT_MiscLocalError",
                                         "TESMO_MEETINGSEARCHRESULT_MiscRemoteError"};
constexpr const char *kActionResult[] = {
    "TESMO_MEETINGACTIONRESULT_OK",          "TESMO_MEETINGACTIONRESULT_NoResponse",         "TESMO_MEETINGACTIONRESULT_Unauthorized",
    "TESMO_MEETINGACTIONRESULT_RemovedByLocalUser", "TESMO_MEETINGACTIONRESULT_RemovedByRemoteUser", "TESMO_MEETINGACTIONRESULT_MiscLocalError",
    "TESMO_MEETINGACTIONRESULT_MiscRemoteError"};
constexpr const char *kFieldType[] = {"TESMO_FORMFIELDTYPE_Text",     "TESMO_FORMFIELDTYPE_TextArea", "TESMO_FORMFIELDTYPE_Password",
                                      "TESMO_FORMFIELDTYPE_Checkbox", "TESMO_FORMFIELDTYPE_Radio",    "TESMO_FORMFIELDTYPE_Select"};
constexpr const char *kWrap[] = {"TESMO_FORMFIELDTEXTWRAPMODE_Off", "TESMO_FORMFIELDTEXTWRAPMODE_Virtual",
                                 "TESMO_FORMFIELDTEXTWRAPMODE_Physical"};

constexpr const char *kTypeSignature = "Lcom/tesmo/TesmoClient/CalendarManager/TesmoFormFieldType;";
constexpr const char *kWrapSignature = "Lcom/tesmo/TesmoClient/CalendarManager/TesmoFormFieldTextWrapMode;";
constexpr const char *kCodeSignature = "Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarServiceCode;";
constexpr const char *kActionSignature = "Lcom/tesmo/TesmoClient/Meeting/TesmoMeetingActionResult;";

} // namespace

const TesmoJniEnumTable kTesmoJniCalendarServiceCodeTable = {"TesmoCalendarServiceCode", kCodeSignature,
                                                             TesmoJniGetClassTesmoCalendarServiceCode, kServiceCode,
                                                             std::size(kServiceCode), 0};
const TesmoJniEnumTable kTesmoJniCalendarStateTable = {"TesmoCalendarState", "Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarState;",
                                                       TesmoJniGetClassTesmoCalendarState, kState, std::size(kState), 0};
const TesmoJniEnumTable kTesmoJniMeetingSearchResultTable = {
    "TesmoMeetingSearchResult", "Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoMeetingSearchResult;",
    TesmoJniGetClassTesmoMeetingSearchResult, kSearchResult, std::size(kSearchResult), 0};
const TesmoJniEnumTable kTesmoJniMeetingActionResultTable = {"TesmoMeetingActionResult", kActionSignature,
                                                             TesmoJniGetClassTesmoMeetingActionResult, kActionResult,
                                                             std::size(kActionResult), 0};
const TesmoJniEnumTable kTesmoJniFormFieldTypeTable = {"TesmoFormFieldType", kTypeSignature, TesmoJniGetClassTesmoFormFieldType,
                                                       kFieldType, std::size(kFieldType), 0};
const TesmoJniEnumTable kTesmoJniFormFieldTextWrapModeTable = {"TesmoFormFieldTextWrapMode", kWrapSignature,
                                                               TesmoJniGetClassTesmoFormFieldTextWrapMode, kWrap, std::size(kWrap), 0};

namespace {

struct FieldIds {
    jfieldID cols, maxlength, multiple, name, options, rows, size, type, value, wrap;
    jfieldID selected, optionValue;
};

bool Ids(JNIEnv *env, FieldIds *f)
{
    jclass field = TesmoJniGetClassTesmoFormField(), option = TesmoJniGetClassTesmoFormFieldOption();
    const struct {
        jfieldID *id;
        jclass cls;
        const char *name, *signature;
    } wanted[] = {
        {&f->cols, field, "cols", "I"},
        {&f->maxlength, field, "maxlength", "I"},
        {&f->multiple, field, "multiple", "Z"},
        {&f->name, field, "name", "Ljava/lang/String;"},
        {&f->options, field, "options", "Ljava/util/ArrayList;"},
        {&f->rows, field, "rows", "I"},
        {&f->size, field, "size", "I"},
        {&f->type, field, "type", kTypeSignature},
        {&f->value, field, "value", "Ljava/lang/String;"},
        {&f->wrap, field, "wrap", kWrapSignature},
        {&f->selected, option, "selected", "Z"},
        {&f->optionValue, option, "value", "Ljava/lang/String;"},
    };
    for (const auto &w : wanted) {
        *w.id = env->GetFieldID(w.cls, w.name, w.signature);
        if (*w.id == nullptr) {
            TesmoJniClearException(env, w.name);
            return false;
        }
    }
    return true;
}

// The text of a String field as a library string (constructed, "" for null); false when refused.
bool TextField(JNIEnv *env, jobject object, jfieldID id, ZelString *out)
{
    auto s = static_cast<jstring>(env->GetObjectField(object, id));
    bool ok;
    {
        TesmoJniText text(env, s);
        ok = text.ok() && ZelStringConstructCStrLen(out, text.c_str(), static_cast<ZelUint>(text.size()), TesmoJniAllocator()) != nullptr;
    }
    TesmoJniDelete(env, s);
    return ok;
}

int EnumField(JNIEnv *env, jobject object, jfieldID id, const TesmoJniEnumTable &table)
{
    jobject constant = env->GetObjectField(object, id);
    int value = 0; // a constant that names nothing reads as the first value
    (void)TesmoJniEnumFieldFromJava(env, constant, table, &value);
    TesmoJniDelete(env, constant);
    return value;
}

bool FieldIn(JNIEnv *env, const FieldIds &f, jobject element, ZelVector_TesmoFormField *fields)
{
    TesmoFormField field{};
    field.cols = env->GetIntField(element, f.cols);
    field.maxlength = env->GetIntField(element, f.maxlength);
    field.multiple = env->GetBooleanField(element, f.multiple) ? 1 : 0;
    field.rows = env->GetIntField(element, f.rows);
    field.size = env->GetIntField(element, f.size);
    field.type = static_cast<TesmoFormFieldType>(EnumField(env, element, f.type, kTesmoJniFormFieldTypeTable));
    field.wrap = static_cast<TesmoFormFieldTextWrapMode>(EnumField(env, element, f.wrap, kTesmoJniFormFieldTextWrapModeTable));
    if (!TextField(env, element, f.name, &field.name)) return false;
    if (!TextField(env, element, f.value, &field.value)) {
        ZelStringDestruct(&field.name);
        return false;
    }
    ZelVector_TesmoFormFieldOptionConstruct(&field.options, TesmoJniAllocator());
    jobject options = env->GetObjectField(element, f.options);
    TesmoJniListReader reader(env, options);
    for (jint i = 0; i < reader.size(); ++i) {
        jobject o = reader.At(i, TesmoJniGetClassTesmoFormFieldOption());
        if (o == nullptr) continue;
        TesmoFormFieldOption option{};
        option.selected = env->GetBooleanField(o, f.selected) ? 1 : 0;
        if (TextField(env, o, f.optionValue, &option.value)) {
            (void)ZelVector_TesmoFormFieldOptionPushBack(&field.options, &option);
            ZelStringDestruct(&option.value);
        }
        env->DeleteLocalRef(o);
    }
    TesmoJniDelete(env, options);
    (void)ZelVector_TesmoFormFieldPushBack(fields, &field);
    TesmoFormFieldDestruct(&field);
    return true;
}

bool ListAdd(JNIEnv *env, jobject list, jmethodID add, jobject element)
{
    (void)env->CallBooleanMethod(list, add, element);
    return !TesmoJniClearException(env, "ArrayList.add");
}

jobject New(JNIEnv *env, jclass cls)
{
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    jobject o = init != nullptr ? env->NewObject(cls, init) : nullptr;
    if (TesmoJniClearException(env, "NewObject")) return nullptr;
    return o;
}

// Stores a new Java string of the text in the field; false when refused.
bool SetFieldText(JNIEnv *env, jobject object, jfieldID id, const ZelString *text)
{
    jstring s = TesmoJniZelString(env, text);
    if (s == nullptr) return false;
    env->SetObjectField(object, id, s);
    env->DeleteLocalRef(s);
    return true;
}

void SetEnum(JNIEnv *env, jobject object, jfieldID id, const TesmoJniEnumTable &table, int value)
{
    jobject constant = TesmoJniEnumToJava(env, table, value);
    env->SetObjectField(object, id, constant);
    TesmoJniDelete(env, constant);
}

jobject FieldOut(JNIEnv *env, const FieldIds &f, const TesmoFormField &field, jclass listClass, jmethodID newList, jmethodID add)
{
    jobject out = New(env, TesmoJniGetClassTesmoFormField());
    if (out == nullptr) return nullptr;
    jobject options = env->NewObject(listClass, newList);
    bool ok = !TesmoJniClearException(env, "ArrayList") && options != nullptr;
    for (const TesmoFormFieldOption *o = field.options.begin; ok && o != field.options.end; ++o) {
        jobject option = New(env, TesmoJniGetClassTesmoFormFieldOption());
        ok = option != nullptr;
        if (ok) {
            env->SetBooleanField(option, f.selected, o->selected ? JNI_TRUE : JNI_FALSE);
            ok = SetFieldText(env, option, f.optionValue, &o->value) && ListAdd(env, options, add, option);
        }
        TesmoJniDelete(env, option);
    }
    // The fields in the alphabetical order of their Java names.
    if (ok) {
        env->SetIntField(out, f.cols, field.cols);
        env->SetIntField(out, f.maxlength, field.maxlength);
        env->SetBooleanField(out, f.multiple, field.multiple ? JNI_TRUE : JNI_FALSE);
        ok = SetFieldText(env, out, f.name, &field.name);
    }
    if (ok) {
        env->SetObjectField(out, f.options, options);
        env->SetIntField(out, f.rows, field.rows);
        env->SetIntField(out, f.size, field.size);
        SetEnum(env, out, f.type, kTesmoJniFormFieldTypeTable, field.type);
        ok = SetFieldText(env, out, f.value, &field.value);
    }
    if (ok) SetEnum(env, out, f.wrap, kTesmoJniFormFieldTextWrapModeTable, field.wrap);
    TesmoJniDelete(env, options);
    if (!ok) {
        env->DeleteLocalRef(out);
        return nullptr;
    }
    return out;
}

} // namespace

void TesmoJniFormFieldsIn(JNIEnv *env, jobject list, ZelVector_TesmoFormField *fields)
{
    FieldIds f;
    if (list == nullptr || !Ids(env, &f)) return;
    TesmoJniListReader reader(env, list);
    for (jint i = 0; i < reader.size(); ++i) {
        jobject element = reader.At(i, TesmoJniGetClassTesmoFormField());
        if (element == nullptr) continue;
        (void)FieldIn(env, f, element, fields);
        env->DeleteLocalRef(element);
    }
}

bool TesmoJniFormFieldsAppend(JNIEnv *env, jobject list, const ZelVector_TesmoFormField *fields)
{
    FieldIds f;
    if (!Ids(env, &f)) return false;
    jclass listClass = env->FindClass("java/util/ArrayList");
    if (listClass == nullptr) {
        TesmoJniClearException(env, "java/util/ArrayList");
        return false;
    }
    jmethodID newList = env->GetMethodID(listClass, "<init>", "()V");
    jmethodID add = newList != nullptr ? env->GetMethodID(listClass, "add", "(Ljava/lang/Object;)Z") : nullptr;
    bool ok = add != nullptr;
    if (!ok) TesmoJniClearException(env, "ArrayList");
    for (const TesmoFormField *field = fields->begin; ok && field != fields->end; ++field) {
        jobject out = FieldOut(env, f, *field, listClass, newList, add);
        ok = out != nullptr && ListAdd(env, list, add, out);
        TesmoJniDelete(env, out);
    }
    env->DeleteLocalRef(listClass);
    return ok;
}

// ---- The feedback's trampolines: the calendar and meeting by the peer rule (absent: null), the
// codes and results as constants, texts as strings ("" without storage).

namespace {

constexpr TesmoJniThrown kCalendarThrown = TesmoJniThrown::kLeaveToJava;
constexpr const char *kCalendarCode = "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;"
                                      "Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarServiceCode;)V";
constexpr const char *kMeetingResult = "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;"
                                       "Lcom/tesmo/TesmoClient/Meeting/TesmoMeetingActionResult;)V";
constexpr const char *kMeetingResultText = "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;"
                                           "Lcom/tesmo/TesmoClient/Meeting/TesmoMeetingActionResult;Ljava/lang/String;)V";

// An absent calendar or meeting reaches Java as null: no handle, or an empty one.
jobject Out(JNIEnv *env, const ZelSharedPtr *object, const TesmoJniKind &kind)
{
    return object != nullptr && !ZelSharedPtrIsEmpty(object) ? TesmoJniObjectOut(env, object, kind) : nullptr;
}

void CodeEvent(TesmoCalendarFeedback *feedback, const char *method, TesmoCalendar *calendar, TesmoCalendarServiceCode code)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarFeedback, kCalendarThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = Out(env, calendar, kTesmoJniCalendar);
    jobject constant = TesmoJniEnumToJava(env, kTesmoJniCalendarServiceCodeTable, code);
    event.Call(method, kCalendarCode, c, constant);
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, c);
}

void ResultEvent(TesmoCalendarFeedback *feedback, const char *method, TesmoCalendar *calendar, TesmoMeeting *meeting,
                 TesmoMeetingActionResult result, const ZelString *text, bool withText)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarFeedback, kCalendarThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = Out(env, calendar, kTesmoJniCalendar);
    jobject m = Out(env, meeting, kTesmoJniMeeting);
    jobject constant = TesmoJniEnumToJava(env, kTesmoJniMeetingActionResultTable, result);
    jstring s = withText ? TesmoJniZelString(env, text) : nullptr;
    if (withText)
        event.Call(method, kMeetingResultText, c, m, constant, s);
    else
        event.Call(method, kMeetingResult, c, m, constant);
    for (jobject o : {static_cast<jobject>(s), constant, m, c}) TesmoJniDelete(env, o);
}

} // namespace

void TesmoCalendarJniOnConnectResult_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoCalendarServiceCode code)
{
    CodeEvent(feedback, "ConnectResult", calendar, code);
}

void TesmoCalendarJniOnDisconnected_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoCalendarServiceCode code)
{
    CodeEvent(feedback, "Disconnected", calendar, code);
}

void TesmoCalendarJniOnMeetingEventNotification_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarFeedback, kCalendarThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = Out(env, calendar, kTesmoJniCalendar);
    jobject m = Out(env, meeting, kTesmoJniMeeting);
    event.Call("MeetingEventNotification",
               "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;)V", c, m);
    TesmoJniDelete(env, m);
    TesmoJniDelete(env, c);
}

void TesmoCalendarJniOnMeetingCreatedByService_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                const TesmoMeetingAttendee *attendee)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarFeedback, kCalendarThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = Out(env, calendar, kTesmoJniCalendar);
    jobject m = Out(env, meeting, kTesmoJniMeeting);
    jobject a = TesmoJniAttendeeOut(env, attendee);
    event.Call("MeetingCreatedByService",
               "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;Lcom/tesmo/TesmoClient/Meeting/TesmoMeeting;"
               "Lcom/tesmo/TesmoClient/TesmoMeetingAttendee;)V",
               c, m, a);
    for (jobject o : {a, m, c}) TesmoJniDelete(env, o);
}

void TesmoCalendarJniOnMeetingCreated_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                       TesmoMeetingActionResult result, const ZelString *text)
{
    ResultEvent(feedback, "MeetingCreated", calendar, meeting, result, text, true);
}

void TesmoCalendarJniOnMeetingUpdatedByService_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                TesmoMeetingActionResult result)
{
    ResultEvent(feedback, "MeetingUpdatedByService", calendar, meeting, result, nullptr, false);
}

void TesmoCalendarJniOnMeetingUpdated_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                       TesmoMeetingActionResult result, const ZelString *text)
{
    ResultEvent(feedback, "MeetingUpdated", calendar, meeting, result, text, true);
}

void TesmoCalendarJniOnMeetingRemovedByService_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                                TesmoMeetingActionResult result)
{
    ResultEvent(feedback, "MeetingRemovedByService", calendar, meeting, result, nullptr, false);
}

void TesmoCalendarJniOnMeetingRemoved_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeeting *meeting,
                                       TesmoMeetingActionResult result, const ZelString *text)
{
    ResultEvent(feedback, "MeetingRemoved", calendar, meeting, result, text, true);
}

void TesmoCalendarJniOnGetMeetingsResult_(TesmoCalendarFeedback *feedback, TesmoCalendar *calendar, TesmoMeetingSearchResult result,
                                          const ZelVector_TesmoMeeting *meetings)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarFeedback, kCalendarThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject c = Out(env, calendar, kTesmoJniCalendar);
    jobject constant = TesmoJniEnumToJava(env, kTesmoJniMeetingSearchResultTable, result);
    jobject list = meetings != nullptr ? TesmoJniListOut(env, meetings->begin, static_cast<size_t>(meetings->end - meetings->begin), kTesmoJniMeeting)
                                       : TesmoJniListOut(env, nullptr, 0, kTesmoJniMeeting);
    if (list != nullptr)
        event.Call("GetMeetingsResult",
                   "(Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoMeetingSearchResult;"
                   "Ljava/util/ArrayList;)V",
                   c, constant, list);
    for (jobject o : {list, constant, c}) TesmoJniDelete(env, o);
}

// ---- Natives

namespace {

TesmoCalendar *CalendarIn(jlong pointer) { return TesmoJniHandle(pointer); }

using MeetingRequest = ZelBool (*)(TesmoCalendar *, const TesmoCalendarFeedback *, const TesmoMeeting *, const char *);

jboolean Request(JNIEnv *env, jlong pointer, jobject feedback, jobject meeting, jstring text, MeetingRequest request)
{
    const ZelSharedPtr *f = TesmoJniObjectIn(env, feedback, kTesmoJniCalendarFeedback);
    const ZelSharedPtr *m = TesmoJniObjectIn(env, meeting, kTesmoJniMeeting);
    TesmoJniText t(env, text);
    if (!t.ok()) return JNI_FALSE;
    return TesmoJniBoolean(request(CalendarIn(pointer), f, m, t.c_str()));
}

using ByPeriod = ZelBool (*)(TesmoCalendar *, ZelInt, ZelInt, ZelInt, const char *);

jboolean Period(JNIEnv *env, jlong pointer, jint a, jint b, jint c, jstring text, ByPeriod get)
{
    TesmoJniText t(env, text);
    return t.ok() ? TesmoJniBoolean(get(CalendarIn(pointer), a, b, c, t.c_str())) : JNI_FALSE;
}

} // namespace

#define TESMO_JNI_CALENDAR(method) Java_com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendar_##method
#define TESMO_JNI_CALENDAR_FEEDBACK(method) Java_com_tesmo_TesmoClient_CalendarSchedule_TesmoCalendarFeedback_##method

extern "C" {

JNIEXPORT jlong JNICALL TESMO_JNI_CALENDAR(ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniCalendar);
}
JNIEXPORT void JNICALL TESMO_JNI_CALENDAR(DestructNative)(JNIEnv *env, jclass, jlong pointer) { TesmoJniDestruct(env, pointer, kTesmoJniCalendar); }
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(ConnectNative)(JNIEnv *env, jobject, jlong pointer, jobject list)
{
    if (list == nullptr) return JNI_FALSE;
    ZelVector_TesmoFormField fields;
    ZelVector_TesmoFormFieldConstruct(&fields, TesmoJniAllocator());
    TesmoJniFormFieldsIn(env, list, &fields);
    const ZelBool result = TesmoCalendarConnect(CalendarIn(pointer), &fields);
    // The fields as the connection left them come back behind the caller's, whatever the result.
    (void)TesmoJniFormFieldsAppend(env, list, &fields);
    ZelVector_TesmoFormFieldDestruct(&fields);
    return TesmoJniBoolean(result);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(CreateMeetingNative)(JNIEnv *env, jobject, jlong pointer, jobject feedback, jobject meeting,
                                                                   jstring text)
{
    return Request(env, pointer, feedback, meeting, text, TesmoCalendarCreateMeeting);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(UpdateMeetingNative)(JNIEnv *env, jobject, jlong pointer, jobject feedback, jobject meeting,
                                                                   jstring text)
{
    return Request(env, pointer, feedback, meeting, text, TesmoCalendarUpdateMeeting);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(RemoveMeetingNative)(JNIEnv *env, jobject, jlong pointer, jobject feedback, jobject meeting,
                                                                   jstring text)
{
    return Request(env, pointer, feedback, meeting, text, TesmoCalendarRemoveMeeting);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(GetMeetingsByDayNative)(JNIEnv *env, jobject, jlong pointer, jint year, jint day, jint count,
                                                                      jstring text)
{
    return Period(env, pointer, year, day, count, text, TesmoCalendarGetMeetingsByDay);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(GetMeetingsByWeekNative)(JNIEnv *env, jobject, jlong pointer, jint year, jint week, jint count,
                                                                       jstring text)
{
    return Period(env, pointer, year, week, count, text, TesmoCalendarGetMeetingsByWeek);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(GetMeetingsByMonthNative)(JNIEnv *env, jobject, jlong pointer, jint year, jint month, jint count,
                                                                        jstring text)
{
    return Period(env, pointer, year, month, count, text, TesmoCalendarGetMeetingsByMonth);
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(SearchMeetingsNative)(JNIEnv *env, jobject, jlong pointer, jstring searchText, jstring startTime,
                                                                    jstring endTime, jint index, jint count)
{
    TesmoJniText s(env, searchText), b(env, startTime), e(env, endTime);
    if (!s.ok() || !b.ok() || !e.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoCalendarSearchMeetings(CalendarIn(pointer), s.c_str(), b.c_str(), e.c_str(), index, count));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_CALENDAR(SetRoomIdMatchStringNative)(JNIEnv *env, jobject, jlong pointer, jstring text)
{
    TesmoJniText t(env, text);
    return t.ok() ? TesmoJniBoolean(TesmoCalendarSetRoomIdMatchString(CalendarIn(pointer), t.c_str())) : JNI_FALSE;
}
JNIEXPORT jstring JNICALL TESMO_JNI_CALENDAR(GetIdNative)(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoCalendarGetId(CalendarIn(pointer)));
}
JNIEXPORT jstring JNICALL TESMO_JNI_CALENDAR(GetServiceTypeNative)(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniZelString(env, TesmoCalendarGetServiceType(CalendarIn(pointer)));
}
JNIEXPORT jobject JNICALL TESMO_JNI_CALENDAR(GetServiceStateNative)(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniEnumToJava(env, kTesmoJniCalendarStateTable, TesmoCalendarGetServiceState(CalendarIn(pointer)));
}

// A feedback of the ten trampolines with the receiver as its peer; 0 when refused.
JNIEXPORT jlong JNICALL TESMO_JNI_CALENDAR_FEEDBACK(ConstructNative)(JNIEnv *env, jobject self)
{
    ZelSharedPtr *handle = TesmoJniOwnedHandleAllocate(env, self);
    if (handle == nullptr) return 0;
    if (TesmoCalendarFeedbackConstruct(handle, TesmoCalendarJniOnConnectResult_, TesmoCalendarJniOnDisconnected_,
                                       TesmoCalendarJniOnMeetingEventNotification_, TesmoCalendarJniOnMeetingCreatedByService_,
                                       TesmoCalendarJniOnMeetingCreated_, TesmoCalendarJniOnMeetingUpdatedByService_,
                                       TesmoCalendarJniOnMeetingUpdated_, TesmoCalendarJniOnMeetingRemovedByService_,
                                       TesmoCalendarJniOnMeetingRemoved_, TesmoCalendarJniOnGetMeetingsResult_, TesmoJniAllocator()) == nullptr) {
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    TesmoJniAdoptPeer(env, handle, self, kTesmoJniCalendarFeedback);
    if (TesmoCalendarFeedbackGetUserData(handle) == nullptr) {
        TesmoCalendarFeedbackDestruct(handle);
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    return TesmoJniPointer(handle);
}
// It has no handle to copy: it gives a feedback of its own, as the constructor does.
JNIEXPORT jlong JNICALL TESMO_JNI_CALENDAR_FEEDBACK(ConstructCopyNative)(JNIEnv *env, jobject self)
{
    return TESMO_JNI_CALENDAR_FEEDBACK(ConstructNative)(env, self);
}
JNIEXPORT void JNICALL TESMO_JNI_CALENDAR_FEEDBACK(DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniCalendarFeedback);
}

} // extern "C"
