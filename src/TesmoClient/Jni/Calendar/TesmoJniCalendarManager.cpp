// The natives of com.tesmo.TesmoClient.CalendarManager.TesmoCalendarManager and
// TesmoCalendarManagerFeedback: the manager's calls, its calendar types as Java lists, and the
// three events of its feedback carried to the Java peer.
#include "TesmoClient/Jni/Calendar/TesmoJniCalendar.h"

#include "com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManager.h"
#include "com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManagerFeedback.h"

#include <iterator>

// Connects Java manager and feedback objects to their native counterparts through handles that
// Java holds as jlong values. Each ConstructNative builds the native object in storage owned by
// the Java object, ties the two together through user data, and hands the address back;
// DestructNative later takes that address. A feedback has to exist before its manager, because the
// manager's constructor asks the Java feedback for its handle. Calls then go down through the
// manager's natives, while events come up through the trampolines, which turn native arguments
// into Java objects and invoke the peer. Both calendar type natives share one list exchange and
// differ only in the operation they pass.
const TesmoJniKind kTesmoJniCalendarManager = {TesmoCalendarManagerGetUserData, TesmoCalendarManagerSetUserData,
                                               TesmoJniGetClassTesmoCalendarManager, true};
const TesmoJniKind kTesmoJniCalendarManagerFeedback = {TesmoCalendarManagerFeedbackGetUserData, TesmoCalendarManagerFeedbackSetUserData,
                                                       TesmoJniGetClassTesmoCalendarManagerFeedback, true};

namespace {

// In this file these names only travel outwards, when ServiceDiscovery reports a status to Java.
constexpr const char *kServiceStatus[] = {
    "TESMO_CALENDARSERVICESTATUS_Init",        "TESMO_CALENDARSERVICESTATUS_Loaded",
    "TESMO_CALENDARSERVICESTATUS_LoadError",   "TESMO_CALENDARSERVICESTATUS_Available",
    "TESMO_CALENDARSERVICESTATUS_DllNotFound", "TESMO_CALENDARSERVICESTATUS_ApiProcError",
    "TESMO_CALENDARSERVICESTATUS_PluginSvcNotInstalled", "TESMO_CALENDARSERVICESTATUS_PluginSvcNotActive",
    "TESMO_CALENDARSERVICESTATUS_PluginSvcAuthRequired", "TESMO_CALENDARSERVICESTATUS_Unloaded"};
// The first place matters: text from Java that matches no entry becomes External, so putting
// another name in front changes that fallback.
constexpr const char *kServices[] = {"TESMO_CALENDARMANAGERDEFAULTSERVICES_External", "TESMO_CALENDARMANAGERDEFAULTSERVICES_Default",
                                     "TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2010", "TESMO_CALENDARMANAGERDEFAULTSERVICES_Outlook2013",
                                     "TESMO_CALENDARMANAGERDEFAULTSERVICES_Google"};

} // namespace

// The entry count is taken from the array itself, so a name added there cannot leave the table
// with a stale size.
const TesmoJniEnumTable kTesmoJniCalendarServiceStatusTable = {
    "TesmoCalendarServiceStatus", "Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarServiceStatus;",
    TesmoJniGetClassTesmoCalendarServiceStatus, kServiceStatus, std::size(kServiceStatus), 0};
const TesmoJniEnumTable kTesmoJniCalendarManagerDefaultServicesTable = {
    "TesmoCalendarManagerDefaultServices", "Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarManagerDefaultServices;",
    TesmoJniGetClassTesmoCalendarManagerDefaultServices, kServices, std::size(kServices), 0};

namespace {

// Shared by the three trampolines, so that a Java handler that throws is treated alike for each
// event.
constexpr TesmoJniThrown kManagerThrown = TesmoJniThrown::kLeaveToJava;
// Reverses the TesmoJniPointer conversion with which ConstructNative returned the handle.
TesmoCalendarManager *ManagerIn(jlong pointer) { return TesmoJniHandle(pointer); }

// The calendar types exchange: each element's text against every name (any case; a text that
// matches none gives the first), the operation, then every value of the vector appended to the
// same list as its constant. Null elements are left out.
template <typename Operation>
jboolean Types(JNIEnv *env, jobject list, Operation operation)
{
    // Without a list there is nowhere to put the answer, so the operation is not run at all.
    if (list == nullptr) return JNI_FALSE;
    ZelVector_TesmoCalendarManagerDefaultServices types;
    ZelVector_TesmoCalendarManagerDefaultServicesConstruct(&types, TesmoJniAllocator());
    jclass listClass = env->GetObjectClass(list);
    jmethodID get = env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;");
    // JNI forbids a further method lookup while an exception is pending, so size is looked up only
    // if get was found. A null size therefore stands for either lookup having failed.
    jmethodID size = get != nullptr ? env->GetMethodID(listClass, "size", "()I") : nullptr;
    env->DeleteLocalRef(listClass);
    const jint n = size != nullptr ? env->CallIntMethod(list, size) : 0;
    // Clears what a failed lookup or size() itself left pending, since the calls below need a
    // clean environment. On failure the loop is skipped, yet the operation still runs, with an
    // empty vector.
    const bool read = !TesmoJniClearException(env, "list in") && size != nullptr;
    for (jint i = 0; read && i < n; ++i) {
        jobject element = env->CallObjectMethod(list, get, i);
        // A get that throws ends the reading, but elements gathered so far stay in the vector and
        // go to the operation.
        if (TesmoJniClearException(env, "List.get")) break;
        if (element == nullptr) continue;
        // Starts as the value 0 because the conversion's outcome is not checked: the element is
        // pushed either way.
        int value = 0;
        (void)TesmoJniEnumFieldFromJava(env, element, kTesmoJniCalendarManagerDefaultServicesTable, &value);
        // Freed on each pass, so a long list does not fill the local reference table.
        env->DeleteLocalRef(element);
        const auto type = static_cast<TesmoCalendarManagerDefaultServices>(value);
        (void)ZelVector_TesmoCalendarManagerDefaultServicesPushBack(&types, &type);
    }
    // Runs once, between reading and appending, and may change the vector. The list is not cleared
    // first: with [Google, null, Default] the vector holds two values, and if the operation leaves
    // them as they are, the list ends with five elements, the original three followed by Google
    // and Default.
    const ZelBool result = operation(&types);
    jclass arrayList = env->FindClass("java/util/ArrayList");
    // The method ID belongs to ArrayList and is called on the caller's list, so that list has to
    // be an ArrayList or a subclass of it.
    jmethodID add = arrayList != nullptr ? env->GetMethodID(arrayList, "add", "(Ljava/lang/Object;)Z") : nullptr;
    TesmoJniDelete(env, arrayList);
    if (add == nullptr) TesmoJniClearException(env, "ArrayList.add");
    for (const TesmoCalendarManagerDefaultServices *t = types.begin; add != nullptr && t != types.end; ++t) {
        jobject constant = TesmoJniEnumToJava(env, kTesmoJniCalendarManagerDefaultServicesTable, *t);
        if (constant == nullptr) continue;
        (void)env->CallBooleanMethod(list, add, constant);
        // DeleteLocalRef is among the few JNI calls allowed while an exception is pending, so the
        // reference can go before the check.
        env->DeleteLocalRef(constant);
        if (TesmoJniClearException(env, "ArrayList.add")) break;
    }
    ZelVector_TesmoCalendarManagerDefaultServicesDestruct(&types);
    // Reports the operation's result alone; a failure while reading or appending does not turn it
    // into false.
    return TesmoJniBoolean(result);
}

} // namespace

void TesmoCalendarManagerJniOnServiceDiscovery_(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager,
                                                const ZelString *serviceName, TesmoCalendarServiceStatus status)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarManagerFeedback, kManagerThrown);
    JNIEnv *env = event.env();
    // Without an environment no Java call is possible, so the event is dropped.
    if (env == nullptr) return;
    jobject m = TesmoJniObjectOut(env, manager, kTesmoJniCalendarManager);
    jstring name = TesmoJniZelString(env, serviceName);
    jobject constant = TesmoJniEnumToJava(env, kTesmoJniCalendarServiceStatusTable, status);
    // Arguments pass through a variadic call, so their order and types must agree with this
    // descriptor by hand; the compiler does not check them.
    event.Call("ServiceDiscovery",
               "(Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarManager;Ljava/lang/String;"
               "Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarServiceStatus;)V",
               m, name, constant);
    // Local references are released here because on an attached native thread there may be no
    // return to Java that would free them. The cast gives the braced list a single element type.
    for (jobject o : {constant, static_cast<jobject>(name), m}) TesmoJniDelete(env, o);
}

void TesmoCalendarManagerJniOnUninitialized_(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarManagerFeedback, kManagerThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject m = TesmoJniObjectOut(env, manager, kTesmoJniCalendarManager);
    event.Call("Uninitialized", "(Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarManager;)V", m);
    TesmoJniDelete(env, m);
}

void TesmoCalendarManagerJniOnCalendarCreated_(TesmoCalendarManagerFeedback *feedback, TesmoCalendarManager *manager,
                                               TesmoCalendar *calendar, TesmoCalendarServiceCode code, const ZelString *text)
{
    TesmoJniEvent event(feedback, kTesmoJniCalendarManagerFeedback, kManagerThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject m = TesmoJniObjectOut(env, manager, kTesmoJniCalendarManager);
    // A missing calendar and an empty handle both reach Java as null, so the handler can still
    // read the code and text. The null test has to come first, as the second test looks into the
    // handle.
    jobject c = calendar != nullptr && !ZelSharedPtrIsEmpty(calendar) ? TesmoJniObjectOut(env, calendar, kTesmoJniCalendar) : nullptr;
    jobject constant = TesmoJniEnumToJava(env, kTesmoJniCalendarServiceCodeTable, code);
    jstring s = TesmoJniZelString(env, text);
    event.Call("CalendarCreated",
               "(Lcom/tesmo/TesmoClient/CalendarManager/TesmoCalendarManager;Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendar;"
               "Lcom/tesmo/TesmoClient/CalendarSchedule/TesmoCalendarServiceCode;Ljava/lang/String;)V",
               m, c, constant, s);
    for (jobject o : {static_cast<jobject>(s), constant, c, m}) TesmoJniDelete(env, o);
}

// The expansion must spell the Java package, class and method exactly, because the VM finds
// natives by this name. Renaming on one side only surfaces as an UnsatisfiedLinkError when the
// method is called.
#define TESMO_JNI_MANAGER(method) Java_com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManager_##method
#define TESMO_JNI_MANAGER_FEEDBACK(method) Java_com_tesmo_TesmoClient_CalendarManager_TesmoCalendarManagerFeedback_##method

extern "C" {

// A manager reporting to the feedback object (its handle through its own class's GetObjectPtr),
// the receiver its peer; 0 for no feedback or refused storage.
JNIEXPORT jlong JNICALL TESMO_JNI_MANAGER(ConstructNative)(JNIEnv *env, jobject self, jobject feedback)
{
    if (feedback == nullptr) return 0;
    jclass cls = env->GetObjectClass(feedback);
    jmethodID getObjectPtr = env->GetMethodID(cls, "GetObjectPtr", "()J");
    env->DeleteLocalRef(cls);
    if (getObjectPtr == nullptr) {
        TesmoJniClearException(env, "GetObjectPtr");
        return 0;
    }
    const jlong feedbackPointer = env->CallLongMethod(feedback, getObjectPtr);
    // The exception is tested first, as the returned number means nothing after a throw. A zero
    // handle means the feedback has no native object to report to.
    if (TesmoJniClearException(env, "GetObjectPtr") || feedbackPointer == 0) return 0;
    ZelSharedPtr *handle = TesmoJniOwnedHandleAllocate(env, self);
    if (handle == nullptr) return 0;
    if (TesmoCalendarManagerConstruct(handle, TesmoJniHandle(feedbackPointer), TesmoJniAllocator()) == nullptr) {
        // Nothing was constructed, so only the storage is given back.
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    TesmoJniAdoptPeer(env, handle, self, kTesmoJniCalendarManager);
    // Adopting returns no status, so the user data shows whether the peer was attached. If it was
    // not, the steps are undone in reverse: the object is destructed while its storage still
    // exists, then the storage is freed.
    if (TesmoCalendarManagerGetUserData(handle) == nullptr) {
        TesmoCalendarManagerDestruct(handle);
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    return TesmoJniPointer(handle);
}
JNIEXPORT jlong JNICALL TESMO_JNI_MANAGER(ConstructCopyNative)(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniCalendarManager);
}
JNIEXPORT void JNICALL TESMO_JNI_MANAGER(DestructNative)(JNIEnv *env, jclass, jlong pointer) { TesmoJniDestruct(env, pointer, kTesmoJniCalendarManager); }
JNIEXPORT jboolean JNICALL TESMO_JNI_MANAGER(InitializeNative)(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoCalendarManagerInitialize(ManagerIn(pointer)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MANAGER(UninitializeNative)(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoCalendarManagerUninitialize(ManagerIn(pointer)));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MANAGER(CreateCalendarInstanceNative)(JNIEnv *env, jobject, jlong pointer, jobject feedback,
                                                                           jstring serviceName, jstring calendarId, jstring text)
{
    const ZelSharedPtr *f = TesmoJniObjectIn(env, feedback, kTesmoJniCalendarFeedback);
    TesmoJniText s(env, serviceName), id(env, calendarId), t(env, text);
    // All three conversions have to succeed before the manager is called, so a failed one creates
    // nothing. The converted texts live until this function returns, which covers the call below.
    if (!s.ok() || !id.ok() || !t.ok()) return JNI_FALSE;
    return TesmoJniBoolean(TesmoCalendarManagerCreateCalendarInstance(ManagerIn(pointer), f, s.c_str(), id.c_str(), t.c_str()));
}
JNIEXPORT void JNICALL TESMO_JNI_MANAGER(DeleteCalendarInstanceNative)(JNIEnv *env, jobject, jlong pointer, jobject calendar)
{
    TesmoCalendarManagerDeleteCalendarInstance(ManagerIn(pointer), TesmoJniObjectIn(env, calendar, kTesmoJniCalendar));
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MANAGER(GetCalendarTypesNative)(JNIEnv *env, jobject, jlong pointer, jobject list)
{
    // The lambda runs inside Types before this native returns, so capturing the pointer by value
    // is enough. Whatever the list already holds is passed in as the vector's starting content.
    return Types(env, list, [pointer](ZelVector_TesmoCalendarManagerDefaultServices *v) { return TesmoCalendarManagerGetCalendarTypes(ManagerIn(pointer), v); });
}
JNIEXPORT jboolean JNICALL TESMO_JNI_MANAGER(SetCalendarTypesNative)(JNIEnv *env, jobject, jlong pointer, jobject list)
{
    // The vector is appended after setting too, so the caller's list grows by the values it holds
    // once the call is done.
    return Types(env, list, [pointer](ZelVector_TesmoCalendarManagerDefaultServices *v) { return TesmoCalendarManagerSetCalendarTypes(ManagerIn(pointer), v); });
}

JNIEXPORT jlong JNICALL TESMO_JNI_MANAGER_FEEDBACK(ConstructNative)(JNIEnv *env, jobject self)
{
    ZelSharedPtr *handle = TesmoJniOwnedHandleAllocate(env, self);
    if (handle == nullptr) return 0;
    // The trampolines are installed before the peer is attached; each of them finds its Java
    // receiver through the feedback it is handed, not through a captured object.
    if (TesmoCalendarManagerFeedbackConstruct(handle, TesmoCalendarManagerJniOnServiceDiscovery_, TesmoCalendarManagerJniOnUninitialized_,
                                              TesmoCalendarManagerJniOnCalendarCreated_, TesmoJniAllocator()) == nullptr) {
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    TesmoJniAdoptPeer(env, handle, self, kTesmoJniCalendarManagerFeedback);
    // Same check and same reverse clean-up as for the manager: a feedback without a peer could not
    // deliver events, so Java gets 0 instead.
    if (TesmoCalendarManagerFeedbackGetUserData(handle) == nullptr) {
        TesmoCalendarManagerFeedbackDestruct(handle);
        TesmoJniOwnedHandleFree(env, handle);
        return 0;
    }
    return TesmoJniPointer(handle);
}
// Gives the native feedback and the peer reference back (the manager holds its feedback weakly).
JNIEXPORT void JNICALL TESMO_JNI_MANAGER_FEEDBACK(DestructNative)(JNIEnv *env, jclass, jlong pointer)
{
    // The Java method is static, so the pointer is all that identifies the object, and the kind
    // tells the shared helper which user data accessors apply.
    TesmoJniDestruct(env, pointer, kTesmoJniCalendarManagerFeedback);
}

} // extern "C"
