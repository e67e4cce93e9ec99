/*
 * Describes the device classes to the shared JNI helpers and converts lists of video capabilities
 * between Java and native form. The kind records pair a device's user-data accessors with its Java
 * class, and the enum tables pair constant names with a Java enum class; both are constant data
 * handed to helpers such as TesmoJniObjectIn and TesmoJniEnumToJava. Capabilities travel two ways:
 * TesmoJniVideoCapabilitiesIn reads Java elements through RangeIn into a vector, and
 * TesmoJniVideoCapabilitiesAppend builds Java objects through RangeOut. Neither direction keeps
 * state between calls, and a failed field lookup stops it before any field is touched.
 */
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"

#include <iterator>

#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "TesmoClient/TesmoVirtualDeviceManager.h"
#include "TesmoClient/TesmoVirtualShareManager.h"

// Devices are objects of the endpoint package's kind: a live peer keeps its events when another
// wrapper of the same device goes.
const TesmoJniKind kTesmoJniDevice = {TesmoDeviceGetUserData, TesmoDeviceSetUserData, TesmoJniGetClassTesmoDevice, true};
// The members are positional: getter, setter, class lookup, flag. The device types are all handled
// as ZelSharedPtr, so the compiler does not notice a getter of one device paired with the setter
// or class of another; keep the three names of a record in step.
const TesmoJniKind kTesmoJniLocalCamera = {TesmoLocalCameraGetUserData, TesmoLocalCameraSetUserData, TesmoJniGetClassTesmoLocalCamera,
                                           true};
const TesmoJniKind kTesmoJniLocalMicrophone = {TesmoLocalMicrophoneGetUserData, TesmoLocalMicrophoneSetUserData,
                                               TesmoJniGetClassTesmoLocalMicrophone, true};
const TesmoJniKind kTesmoJniLocalMonitor = {TesmoLocalMonitorGetUserData, TesmoLocalMonitorSetUserData,
                                            TesmoJniGetClassTesmoLocalMonitor, true};
// The setter goes through a captureless lambda that takes a ZelSharedPtr pointer and a void
// pointer and returns nothing, where the other kinds name their setter directly. It adds no
// behaviour of its own.
const TesmoJniKind kTesmoJniLocalRenderer = {
    TesmoLocalRendererGetUserData, [](ZelSharedPtr *renderer, void *userData) { TesmoLocalRendererSetUserData(renderer, userData); },
    TesmoJniGetClassTesmoLocalRenderer, true};
const TesmoJniKind kTesmoJniLocalSpeaker = {TesmoLocalSpeakerGetUserData, TesmoLocalSpeakerSetUserData,
                                            TesmoJniGetClassTesmoLocalSpeaker, true};
const TesmoJniKind kTesmoJniLocalWindowShare = {TesmoLocalWindowShareGetUserData, TesmoLocalWindowShareSetUserData,
                                                TesmoJniGetClassTesmoLocalWindowShare, true};
const TesmoJniKind kTesmoJniRemoteCamera = {TesmoRemoteCameraGetUserData, TesmoRemoteCameraSetUserData,
                                            TesmoJniGetClassTesmoRemoteCamera, true};
const TesmoJniKind kTesmoJniRemoteMicrophone = {TesmoRemoteMicrophoneGetUserData, TesmoRemoteMicrophoneSetUserData,
                                                TesmoJniGetClassTesmoRemoteMicrophone, true};
const TesmoJniKind kTesmoJniRemoteRenderer = {TesmoRemoteRendererGetUserData, TesmoRemoteRendererSetUserData,
                                              TesmoJniGetClassTesmoRemoteRenderer, true};
const TesmoJniKind kTesmoJniRemoteSpeaker = {TesmoRemoteSpeakerGetUserData, TesmoRemoteSpeakerSetUserData,
                                             TesmoJniGetClassTesmoRemoteSpeaker, true};
const TesmoJniKind kTesmoJniRemoteWindowShare = {TesmoRemoteWindowShareGetUserData, TesmoRemoteWindowShareSetUserData,
                                                 TesmoJniGetClassTesmoRemoteWindowShare, true};
const TesmoJniKind kTesmoJniVirtualDeviceManager = {TesmoVirtualDeviceManagerGetUserData, TesmoVirtualDeviceManagerSetUserData,
                                                    TesmoJniGetClassTesmoVirtualDeviceManager, true};
const TesmoJniKind kTesmoJniVirtualShareManager = {TesmoVirtualShareManagerGetUserData, TesmoVirtualShareManagerSetUserData,
                                                   TesmoJniGetClassTesmoVirtualShareManager, true};

namespace {

// The tables below carry these names and their count but no number per name, so a name's place is
// its only link to the native value. Add or move an entry only in step with the native
// enumeration.
constexpr const char *kLocalCameraPosition[] = {"TESMO_LOCALCAMERAPOSITION_Unknown", "TESMO_LOCALCAMERAPOSITION_Front",
                                                "TESMO_LOCALCAMERAPOSITION_Back"};
constexpr const char *kAudioSignalType[] = {"TESMO_DEVICEAUDIOSIGNALTYPE_Voice", "TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed"};
constexpr const char *kMonitorState[] = {"TESMO_LOCALMONITORSTATE_Ok", "TESMO_LOCALMONITORSTATE_NotVisible",
                                         "TESMO_LOCALMONITORSTATE_MiscError"};
constexpr const char *kWindowShareState[] = {"TESMO_LOCALWINDOWSHARESTATE_Ok", "TESMO_LOCALWINDOWSHARESTATE_NotVisible",
                                             "TESMO_LOCALWINDOWSHARESTATE_Minimized", "TESMO_LOCALWINDOWSHARESTATE_Closed",
                                             "TESMO_LOCALWINDOWSHARESTATE_MiscError"};
// Eleven names: six local devices, then five remote ones. The remote half is not the local half
// shifted, since it has no monitor and puts the window share before the speaker.
constexpr const char *kDeviceType[] = {
    "TESMO_DEVICETYPE_LocalCamera",   "TESMO_DEVICETYPE_LocalMicrophone",  "TESMO_DEVICETYPE_LocalMonitor",
    "TESMO_DEVICETYPE_LocalWindowShare", "TESMO_DEVICETYPE_LocalSpeaker",  "TESMO_DEVICETYPE_LocalRenderer",
    "TESMO_DEVICETYPE_RemoteCamera",  "TESMO_DEVICETYPE_RemoteMicrophone", "TESMO_DEVICETYPE_RemoteWindowShare",
    "TESMO_DEVICETYPE_RemoteSpeaker", "TESMO_DEVICETYPE_RemoteRenderer"};
constexpr const char *kRemoteCameraPosition[] = {"TESMO_REMOTECAMERAPOSITION_Unknown", "TESMO_REMOTECAMERAPOSITION_Front",
                                                 "TESMO_REMOTECAMERAPOSITION_Back"};

} // namespace

// The signature names a nested Java enum, hence the $ between the outer and the inner class.
// std::size takes the count from the array itself, so a name added there is counted without a
// change here.
const TesmoJniEnumTable kTesmoJniLocalCameraPositionTable = {
    "TesmoLocalCameraPosition", "Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera$TesmoLocalCameraPosition;",
    TesmoJniGetClassTesmoLocalCameraPosition, kLocalCameraPosition, std::size(kLocalCameraPosition), 0};
const TesmoJniEnumTable kTesmoJniDeviceAudioSignalTypeTable = {
    "TesmoDeviceAudioSignalType", "Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;",
    TesmoJniGetClassTesmoDeviceAudioSignalType, kAudioSignalType, std::size(kAudioSignalType), 0};
const TesmoJniEnumTable kTesmoJniLocalMonitorStateTable = {
    "TesmoLocalMonitorState", "Lcom/tesmo/TesmoClient/Device/TesmoLocalMonitor$TesmoLocalMonitorState;",
    TesmoJniGetClassTesmoLocalMonitorState, kMonitorState, std::size(kMonitorState), 0};
const TesmoJniEnumTable kTesmoJniLocalWindowShareStateTable = {
    "TesmoLocalWindowShareState", "Lcom/tesmo/TesmoClient/Device/TesmoLocalWindowShare$TesmoLocalWindowShareState;",
    TesmoJniGetClassTesmoLocalWindowShareState, kWindowShareState, std::size(kWindowShareState), 0};
const TesmoJniEnumTable kTesmoJniDeviceTypeTable = {"TesmoDeviceType", "Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceType;",
                                                    TesmoJniGetClassTesmoDeviceType, kDeviceType, std::size(kDeviceType), 0};
const TesmoJniEnumTable kTesmoJniRemoteCameraPositionTable = {
    "TesmoRemoteCameraPosition", "Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera$TesmoRemoteCameraPosition;",
    TesmoJniGetClassTesmoRemoteCameraPosition, kRemoteCameraPosition, std::size(kRemoteCameraPosition), 0};

namespace {

// Looks up an instance field and turns a failure into a plain null. GetFieldID leaves a Java error
// pending when the field is absent, and most JNI calls are not allowed while one is pending, so it
// is cleared before returning. Callers must test the id before using it.
jfieldID Field(JNIEnv *env, jclass cls, const char *name, const char *signature)
{
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) TesmoJniClearException(env, name);
    return id;
}

// Used for both the "ranges" and the "formats" fields. JNI matches the declared type exactly, so a
// Java field declared as List instead of ArrayList would not be found.
constexpr const char *kRangesSignature = "Ljava/util/ArrayList;";
constexpr const char *kRangeSignature = "Lcom/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange$TesmoTimeRange;";

// Reads one Java interval range and appends its native form to ranges. It returns false, with
// nothing appended, when a field is missing or the native range cannot be constructed; the caller
// ignores that and goes on with the next range.
bool RangeIn(JNIEnv *env, jobject element, ZelVector_TesmoVideoFrameIntervalRange *ranges)
{
    jclass rangeClass = TesmoJniGetClassTesmoVideoFrameIntervalRange();
    jclass timeClass = TesmoJniGetClassTesmoTimeRange();
    jfieldID formatsId = Field(env, rangeClass, "formats", kRangesSignature);
    jfieldID rangeId = Field(env, rangeClass, "range", kRangeSignature);
    jfieldID stepId = Field(env, rangeClass, "step", "J");
    jfieldID beginId = Field(env, timeClass, "begin", "J");
    jfieldID endId = Field(env, timeClass, "end", "J");
    // All five ids are tested before the first read, because a null field id must not reach a
    // Get...Field call.
    if (formatsId == nullptr || rangeId == nullptr || stepId == nullptr || beginId == nullptr || endId == nullptr) return false;
    // These stay 0 when the Java object has no time range, so such an element is still kept, as
    // the interval from 0 to 0 with its own step and formats.
    jlong begin = 0, end = 0;
    jobject time = env->GetObjectField(element, rangeId);
    if (time != nullptr) {
        begin = env->GetLongField(time, beginId);
        end = env->GetLongField(time, endId);
        env->DeleteLocalRef(time);
    }
    TesmoVideoFrameIntervalRange range;
    // Construction comes before the formats are read, since they are pushed straight into
    // range.formats. On failure there is nothing to destruct yet.
    if (TesmoVideoFrameIntervalRangeConstruct(&range, begin, end, env->GetLongField(element, stepId), TesmoJniAllocator()) == nullptr)
        return false;
    jobject formats = env->GetObjectField(element, formatsId);
    TesmoJniListReader reader(env, formats);
    for (jint i = 0; i < reader.size(); ++i) {
        jobject format = reader.At(i, TesmoJniGetClassTesmoMediaFormat());
        if (format == nullptr) continue;
        int value = 0; // a name that matches none gives the first format
        (void)TesmoJniEnumFieldFromJava(env, format, kTesmoJniMediaFormatTable, &value);
        // References are released inside the loop because local references otherwise pile up until
        // the native returns to Java, and a long list could exhaust the table.
        env->DeleteLocalRef(format);
        const auto f = static_cast<TesmoMediaFormat>(value);
        (void)ZelVector_TesmoMediaFormatPushBack(&range.formats, &f);
    }
    TesmoJniDelete(env, formats);
    (void)ZelVector_TesmoVideoFrameIntervalRangePushBack(ranges, &range);
    // The local range is destructed whether or not the push above succeeded; the push result is
    // dropped, so true is returned in both cases.
    TesmoVideoFrameIntervalRangeDestruct(&range);
    return true;
}

} // namespace

// Appends to a vector the caller has already constructed and does not clear it first. Field ids
// are resolved once for the whole list; if one is missing, the vector is left exactly as it came.
void TesmoJniVideoCapabilitiesIn(JNIEnv *env, jobject list, ZelVector_TesmoVideoCapability *capabilities)
{
    jclass capabilityClass = TesmoJniGetClassTesmoVideoCapability();
    jfieldID widthId = Field(env, capabilityClass, "width", "J");
    jfieldID heightId = Field(env, capabilityClass, "height", "J");
    jfieldID rangesId = Field(env, capabilityClass, "ranges", kRangesSignature);
    if (widthId == nullptr || heightId == nullptr || rangesId == nullptr) return;
    TesmoJniListReader reader(env, list);
    for (jint i = 0; i < reader.size(); ++i) {
        jobject element = reader.At(i, capabilityClass);
        if (element == nullptr) continue;
        // Native sizes are unsigned 32-bit: a Java value gives its low half.
        const auto width = static_cast<ZelUint32>(env->GetLongField(element, widthId));
        // For example 4294968576, which is 4294967296 + 1280, arrives as 1280, and -1 arrives as
        // 4294967295. No range test is made here.
        const auto height = static_cast<ZelUint32>(env->GetLongField(element, heightId));
        TesmoVideoCapability capability;
        // If construction fails, the element is skipped without a destruct, but its Java reference
        // is still released below.
        if (TesmoVideoCapabilityConstruct(&capability, width, height, TesmoJniAllocator()) != nullptr) {
            jobject ranges = env->GetObjectField(element, rangesId);
            TesmoJniListReader rangeReader(env, ranges);
            // The ranges go into the capability before it is pushed into the vector, so the pushed
            // record already has them. A capability whose ranges are all skipped is still pushed,
            // with none.
            for (jint r = 0; r < rangeReader.size(); ++r) {
                jobject range = rangeReader.At(r, TesmoJniGetClassTesmoVideoFrameIntervalRange());
                if (range == nullptr) continue;
                (void)RangeIn(env, range, &capability.ranges);
                env->DeleteLocalRef(range);
            }
            TesmoJniDelete(env, ranges);
            (void)ZelVector_TesmoVideoCapabilityPushBack(capabilities, &capability);
            TesmoVideoCapabilityDestruct(&capability);
        }
        env->DeleteLocalRef(element);
    }
}

namespace {

// A new object of cls through the constructor of the signature (an enclosing instance or none).
jobject New(JNIEnv *env, jclass cls, const char *signature, jobject outer)
{
    // "<init>" is the JNI name of a constructor. An inner class that is not static takes its
    // enclosing instance as a hidden first parameter, so signature and outer must agree: "()V"
    // goes with a null outer.
    jmethodID init = env->GetMethodID(cls, "<init>", signature);
    if (init == nullptr) {
        TesmoJniClearException(env, "<init>");
        return nullptr;
    }
    jobject object = outer != nullptr ? env->NewObject(cls, init, outer) : env->NewObject(cls, init);
    if (TesmoJniClearException(env, "NewObject")) return nullptr;
    return object;
}

// Success means that no exception was raised. The boolean from ArrayList.add is ignored because
// that method returns true whenever it returns at all.
bool Add(JNIEnv *env, jobject list, jmethodID add, jobject element)
{
    (void)env->CallBooleanMethod(list, add, element);
    return !TesmoJniClearException(env, "ArrayList.add");
}

// Builds the Java form of one range, with capability as its enclosing instance. The result is a
// local reference the caller must delete; on failure it is null and the partly built objects have
// been released. The list class and method ids are passed in so that they are looked up once for
// the whole conversion.
jobject RangeOut(JNIEnv *env, jobject capability, const TesmoVideoFrameIntervalRange &range, jclass listClass, jmethodID newList,
                 jmethodID add)
{
    jclass rangeClass = TesmoJniGetClassTesmoVideoFrameIntervalRange();
    jclass timeClass = TesmoJniGetClassTesmoTimeRange();
    jobject out = New(env, rangeClass, "(Lcom/tesmo/TesmoClient/Device/TesmoVideoCapability;)V", capability);
    if (out == nullptr) return nullptr;
    // Failures are collected in ok instead of returning at once, so that every path reaches the
    // releases at the end.
    bool ok = true;
    jobject formats = env->NewObject(listClass, newList);
    if (TesmoJniClearException(env, "ArrayList") || formats == nullptr) ok = false;
    for (const TesmoMediaFormat *f = range.formats.begin; ok && f != range.formats.end; ++f) {
        jobject constant = TesmoJniEnumToJava(env, kTesmoJniMediaFormatTable, *f);
        // A format for which no Java constant is obtained is left out and the range goes on; a
        // failing add gives up the whole range.
        if (constant != nullptr) ok = Add(env, formats, add, constant);
        TesmoJniDelete(env, constant);
    }
    // The time range is an inner class of the interval range, so the object made above is its
    // enclosing instance.
    jobject time = ok ? New(env, timeClass, "(Lcom/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange;)V", out)
                      : nullptr;
    jfieldID beginId = Field(env, timeClass, "begin", "J"), endId = Field(env, timeClass, "end", "J");
    jfieldID formatsId = Field(env, rangeClass, "formats", kRangesSignature), rangeId = Field(env, rangeClass, "range", kRangeSignature);
    jfieldID stepId = Field(env, rangeClass, "step", "J");
    ok = ok && time != nullptr && beginId != nullptr && endId != nullptr && formatsId != nullptr && rangeId != nullptr && stepId != nullptr;
    // The fields are set together once everything exists, so a half-filled range is never
    // returned.
    if (ok) {
        env->SetLongField(time, beginId, range.range.begin);
        env->SetLongField(time, endId, range.range.end);
        env->SetObjectField(out, formatsId, formats);
        env->SetObjectField(out, rangeId, time);
        env->SetLongField(out, stepId, range.step);
    }
    // The fields of out now hold their own references, so dropping these local ones does not free
    // the objects.
    TesmoJniDelete(env, time);
    TesmoJniDelete(env, formats);
    if (!ok) {
        env->DeleteLocalRef(out);
        return nullptr;
    }
    return out;
}

} // namespace

// Stops at the first failure and returns false, while capabilities already added stay in the Java
// list. The same vector type that TesmoJniVideoCapabilitiesIn fills is read here, and it must not
// be null.
bool TesmoJniVideoCapabilitiesAppend(JNIEnv *env, jobject list, const ZelVector_TesmoVideoCapability *capabilities)
{
    jclass listClass = env->FindClass("java/util/ArrayList");
    if (listClass == nullptr) {
        TesmoJniClearException(env, "java/util/ArrayList");
        return false;
    }
    jmethodID newList = env->GetMethodID(listClass, "<init>", "()V");
    // add stays null when the constructor was not found, so testing add alone in ok covers both
    // methods.
    jmethodID add = newList != nullptr ? env->GetMethodID(listClass, "add", "(Ljava/lang/Object;)Z") : nullptr;
    jclass capabilityClass = TesmoJniGetClassTesmoVideoCapability();
    jfieldID widthId = Field(env, capabilityClass, "width", "J"), heightId = Field(env, capabilityClass, "height", "J");
    jfieldID rangesId = Field(env, capabilityClass, "ranges", kRangesSignature);
    bool ok = add != nullptr && widthId != nullptr && heightId != nullptr && rangesId != nullptr;
    if (!ok) TesmoJniClearException(env, "ArrayList");
    for (const TesmoVideoCapability *c = capabilities->begin; ok && c != capabilities->end; ++c) {
        jobject capability = New(env, capabilityClass, "()V", nullptr);
        jobject ranges = capability != nullptr ? env->NewObject(listClass, newList) : nullptr;
        // A capability that could not be created leaves ranges null, so this one test catches both
        // failures.
        ok = ranges != nullptr && !TesmoJniClearException(env, "ArrayList");
        for (const TesmoVideoFrameIntervalRange *r = c->ranges.begin; ok && r != c->ranges.end; ++r) {
            jobject range = RangeOut(env, capability, *r, listClass, newList, add);
            ok = range != nullptr && Add(env, ranges, add, range);
            TesmoJniDelete(env, range);
        }
        if (ok) {
            // Unsigned 32-bit natively: zero-extended into the Java long.
            env->SetLongField(capability, heightId, static_cast<jlong>(c->height));
            env->SetObjectField(capability, rangesId, ranges);
            // A width of 4294967295 therefore reaches Java as that number; through a signed 32-bit
            // type it would have become -1.
            env->SetLongField(capability, widthId, static_cast<jlong>(c->width));
            // Adding comes last, so the caller's list receives only capabilities whose three
            // fields are set.
            ok = Add(env, list, add, capability);
        }
        // Both are released on success and failure alike, which keeps the number of local
        // references steady however many capabilities there are.
        TesmoJniDelete(env, ranges);
        TesmoJniDelete(env, capability);
    }
    env->DeleteLocalRef(listClass);
    return ok;
}
