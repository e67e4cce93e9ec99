// The room's configuration record and its Java object, both ways, and the room natives that read,
// write and follow it. Field identifiers are looked up on the cached classes once per
// conversion, after the object is known to be of that class, so that a foreign object is never
// read as one.
#include "TesmoClient/Jni/Endpoint/TesmoJniRoomProperties.h"

#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

#include <cstddef>
#include <iterator>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniLists.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"

namespace {

constexpr char kFile[] = "TesmoClient/Jni/Endpoint/TesmoJniRoomProperties";
constexpr char kModeSignature[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProfileControlMode;";
constexpr char kProfileSignature[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties$TesmoRoomParticipantProfile;";
constexpr char kScheduleSignature[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties$TesmoRoomSchedule;";
constexpr char kEnclosedByProperties[] = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;)V";

// The properties object's fields, in the Java names' order.
enum class PropertyKind { kStrings, kLong, kProfile, kText, kFlag, kInt, kProfiles, kSchedule };
struct PropertyField {
    const char *name;
    PropertyKind kind;
    size_t offset;
};
#define TESMO_FIELD(name, kind) {#name, PropertyKind::kind, offsetof(TesmoRoomProperties, name)}
constexpr PropertyField kFields[] = {
    TESMO_FIELD(administrators, kStrings), TESMO_FIELD(creationTime, kLong),     TESMO_FIELD(defaultProfile, kProfile),
    TESMO_FIELD(description, kText),       TESMO_FIELD(hasPassword, kFlag),      TESMO_FIELD(isLoggingEnabled, kFlag),
    TESMO_FIELD(isMembersOnly, kFlag),     TESMO_FIELD(isModerated, kFlag),      TESMO_FIELD(isPasswordProtected, kFlag),
    TESMO_FIELD(isPublic, kFlag),          TESMO_FIELD(language, kText),         TESMO_FIELD(maxParticipants, kInt),
    TESMO_FIELD(members, kStrings),        TESMO_FIELD(moderators, kStrings),    TESMO_FIELD(name, kText),
    TESMO_FIELD(outcasts, kStrings),       TESMO_FIELD(owners, kStrings),        TESMO_FIELD(participantProfiles, kProfiles),
    TESMO_FIELD(password, kText),          TESMO_FIELD(schedule, kSchedule),
};
#undef TESMO_FIELD

const char *Signature(PropertyKind kind)
{
    switch (kind) {
    case PropertyKind::kStrings:
    case PropertyKind::kProfiles: return kTesmoJniListSignature;
    case PropertyKind::kLong: return "J";
    case PropertyKind::kProfile: return kProfileSignature;
    case PropertyKind::kText: return kTesmoJniStringSignature;
    case PropertyKind::kFlag: return "Z";
    case PropertyKind::kInt: return "I";
    case PropertyKind::kSchedule: return kScheduleSignature;
    }
    return "";
}

struct Mode {
    const char *name;
    TesmoRoomProfileControlMode TesmoRoomParticipantProfile::*member;
};
constexpr Mode kModes[] = {{"camera", &TesmoRoomParticipantProfile::camera},
                           {"chat", &TesmoRoomParticipantProfile::chat},
                           {"microphone", &TesmoRoomParticipantProfile::microphone},
                           {"windowShare", &TesmoRoomParticipantProfile::windowShare}};

struct ScheduleText {
    const char *name;
    ZelString TesmoRoomSchedule::*member;
};
#define TESMO_TEXT(name) {#name, &TesmoRoomSchedule::name}
constexpr ScheduleText kScheduleTexts[] = {
    TESMO_TEXT(byDay),     TESMO_TEXT(byMonth),  TESMO_TEXT(byMonthDay), TESMO_TEXT(bySetPos),  TESMO_TEXT(byWeekNum),
    TESMO_TEXT(byYearDay), TESMO_TEXT(count),    TESMO_TEXT(duration),   TESMO_TEXT(endTime),   TESMO_TEXT(eventId),
    TESMO_TEXT(frequency), TESMO_TEXT(interval), TESMO_TEXT(startTime),  TESMO_TEXT(until),     TESMO_TEXT(weekStartDay),
};
#undef TESMO_TEXT

template <typename T>
T &At(TesmoRoomProperties *p, const PropertyField &f)
{
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(p) + f.offset);
}
template <typename T>
const T &At(const TesmoRoomProperties *p, const PropertyField &f)
{
    return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(p) + f.offset);
}

void Skipped(const char *where, jobject o)
{
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s: %s skipped", where, o == nullptr ? "a null object" : "a foreign object");
}

// The ids of a class's fields, in the order given; false (the exception cleared) when one is
// missing.
template <size_t N, typename Table>
bool ReadFieldIds(JNIEnv *env, jclass cls, const Table (&table)[N], const char *(*signature)(const Table &), jfieldID (&ids)[N])
{
    for (size_t i = 0; i < N; ++i)
        if ((ids[i] = env->GetFieldID(cls, table[i].name, signature(table[i]))) == nullptr) {
            TesmoJniClearException(env, "room properties fields");
            return false;
        }
    return true;
}

const char *ModeSignature(const Mode &) { return kModeSignature; }
const char *ScheduleSignature(const ScheduleText &) { return kTesmoJniStringSignature; }
const char *PropertySignature(const PropertyField &f) { return Signature(f.kind); }

void SetText(JNIEnv *env, jobject o, jfieldID id, const ZelString *text)
{
    jstring s = TesmoJniZelString(env, text);
    if (s != nullptr) env->SetObjectField(o, id, s);
    TesmoJniDelete(env, s);
}

// To Java: each object made enclosed by its owner, its fields set from the record.
class ToJava {
public:
    explicit ToJava(JNIEnv *env) : env_(env) {}

    jobject Properties(jobject roomObject, const TesmoRoomProperties *p)
    {
        jclass cls = TesmoJniGetClassTesmoRoomProperties();
        jmethodID init = env_->GetMethodID(cls, "<init>", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;)V");
        jobject o = init != nullptr ? env_->NewObject(cls, init, roomObject) : nullptr;
        if (o == nullptr || p == nullptr || !Ids()) return Done(o);
        for (size_t i = 0; i < std::size(kFields) && !env_->ExceptionCheck(); ++i) {
            const PropertyField &f = kFields[i];
            const jfieldID id = ids_[i];
            switch (f.kind) {
            case PropertyKind::kStrings: Set(o, id, TesmoJniStringListOut(env_, &At<ZelVector_ZelString>(p, f))); break;
            case PropertyKind::kLong: env_->SetLongField(o, id, At<ZelInt64>(p, f)); break;
            case PropertyKind::kProfile: Set(o, id, Profile(o, &At<TesmoRoomParticipantProfile>(p, f))); break;
            case PropertyKind::kText: SetText(env_, o, id, &At<ZelString>(p, f)); break;
            case PropertyKind::kFlag: env_->SetBooleanField(o, id, At<ZelBool>(p, f) ? JNI_TRUE : JNI_FALSE); break;
            case PropertyKind::kInt: env_->SetIntField(o, id, At<ZelInt32>(p, f)); break;
            case PropertyKind::kProfiles: Set(o, id, Profiles(o, &At<ZelVector_TesmoRoomParticipantProfile>(p, f))); break;
            case PropertyKind::kSchedule: Set(o, id, Schedule(o, &At<TesmoRoomSchedule>(p, f))); break;
            }
        }
        return Done(o);
    }

private:
    bool Ids()
    {
        return ReadFieldIds(env_, TesmoJniGetClassTesmoRoomProperties(), kFields, PropertySignature, ids_) &&
               ReadFieldIds(env_, TesmoJniGetClassTesmoRoomParticipantProfile(), kModes, ModeSignature, modeIds_) &&
               ReadFieldIds(env_, TesmoJniGetClassTesmoRoomSchedule(), kScheduleTexts, ScheduleSignature, scheduleIds_) &&
               (userId_ = env_->GetFieldID(TesmoJniGetClassTesmoRoomParticipantProfile(), "userId", kTesmoJniStringSignature)) != nullptr &&
               (profileInit_ = env_->GetMethodID(TesmoJniGetClassTesmoRoomParticipantProfile(), "<init>", kEnclosedByProperties)) != nullptr &&
               (scheduleInit_ = env_->GetMethodID(TesmoJniGetClassTesmoRoomSchedule(), "<init>", kEnclosedByProperties)) != nullptr;
    }
    // A value left unmade keeps the constructor's (never null) one.
    void Set(jobject o, jfieldID id, jobject value)
    {
        if (value != nullptr) env_->SetObjectField(o, id, value);
        TesmoJniDelete(env_, value);
    }
    jobject Profile(jobject owner, const TesmoRoomParticipantProfile *p)
    {
        jobject o = env_->NewObject(TesmoJniGetClassTesmoRoomParticipantProfile(), profileInit_, owner);
        if (o == nullptr) return nullptr;
        for (size_t i = 0; i < std::size(kModes); ++i) Set(o, modeIds_[i], TesmoRoomProfileControlModeToJava_(env_, p->*kModes[i].member));
        SetText(env_, o, userId_, &p->userId);
        return o;
    }
    jobject Profiles(jobject owner, const ZelVector_TesmoRoomParticipantProfile *profiles)
    {
        jmethodID add = nullptr;
        jobject list = TesmoJniNewList(env_, &add);
        for (const TesmoRoomParticipantProfile *p = profiles->begin; list != nullptr && p != profiles->end && !env_->ExceptionCheck(); ++p)
            TesmoJniListAdd(env_, list, add, Profile(owner, p));
        return list;
    }
    jobject Schedule(jobject owner, const TesmoRoomSchedule *s)
    {
        jobject o = env_->NewObject(TesmoJniGetClassTesmoRoomSchedule(), scheduleInit_, owner);
        for (size_t i = 0; o != nullptr && i < std::size(kScheduleTexts); ++i) SetText(env_, o, scheduleIds_[i], &(s->*kScheduleTexts[i].member));
        return o;
    }
    jobject Done(jobject o)
    {
        if (TesmoJniClearException(env_, "TesmoRoomPropertiesToJava_")) {
            TesmoJniDelete(env_, o);
            return nullptr;
        }
        return o;
    }

    JNIEnv *env_;
    jfieldID ids_[std::size(kFields)] = {};
    jfieldID modeIds_[std::size(kModes)] = {};
    jfieldID scheduleIds_[std::size(kScheduleTexts)] = {};
    jfieldID userId_ = nullptr;
    jmethodID profileInit_ = nullptr, scheduleInit_ = nullptr;
};

// From Java: each part read into the record built with its defaults.
class FromJava {
public:
    FromJava(JNIEnv *env, ZelAllocator *allocator) : env_(env), allocator_(allocator) {}

    void Properties(jobject o, TesmoRoomProperties *p)
    {
        jclass cls = TesmoJniGetClassTesmoRoomProperties();
        if (o == nullptr || !env_->IsInstanceOf(o, cls)) {
            Skipped("TesmoRoomProperties", o);
            return;
        }
        jfieldID ids[std::size(kFields)];
        if (!ReadFieldIds(env_, cls, kFields, PropertySignature, ids) ||
            !ReadFieldIds(env_, TesmoJniGetClassTesmoRoomParticipantProfile(), kModes, ModeSignature, modeIds_) ||
            !ReadFieldIds(env_, TesmoJniGetClassTesmoRoomSchedule(), kScheduleTexts, ScheduleSignature, scheduleIds_) ||
            (userId_ = env_->GetFieldID(TesmoJniGetClassTesmoRoomParticipantProfile(), "userId", kTesmoJniStringSignature)) == nullptr) {
            TesmoJniClearException(env_, "TesmoRoomPropertiesFromJava_");
            return;
        }
        for (size_t i = 0; i < std::size(kFields); ++i) {
            const PropertyField &f = kFields[i];
            switch (f.kind) {
            case PropertyKind::kStrings: Strings(o, ids[i], f.name, &At<ZelVector_ZelString>(p, f)); break;
            case PropertyKind::kLong: At<ZelInt64>(p, f) = env_->GetLongField(o, ids[i]); break;
            case PropertyKind::kProfile: {
                jobject profile = env_->GetObjectField(o, ids[i]);
                Profile(profile, &At<TesmoRoomParticipantProfile>(p, f));
                TesmoJniDelete(env_, profile);
                break;
            }
            case PropertyKind::kText: Text(o, ids[i], f.name, &At<ZelString>(p, f)); break;
            case PropertyKind::kFlag: At<ZelBool>(p, f) = env_->GetBooleanField(o, ids[i]) ? 1 : 0; break;
            case PropertyKind::kInt: At<ZelInt32>(p, f) = env_->GetIntField(o, ids[i]); break;
            case PropertyKind::kProfiles: Profiles(o, ids[i], &At<ZelVector_TesmoRoomParticipantProfile>(p, f)); break;
            case PropertyKind::kSchedule: Schedule(o, ids[i], &At<TesmoRoomSchedule>(p, f)); break;
            }
        }
    }

private:
    // A text kept as it stands; a null one, or one that cannot be kept, leaves the record's.
    void Text(jobject o, jfieldID id, const char *name, ZelString *out)
    {
        auto s = static_cast<jstring>(env_->GetObjectField(o, id));
        if (s == nullptr) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomProperties.%s: a null text skipped", name);
            return;
        }
        TesmoJniText text(env_, s);
        if (!text.ok() || ZelStringAssignCStrLen(out, text.c_str(), static_cast<ZelUint>(text.size())) == nullptr)
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomProperties.%s: text dropped, no memory", name);
        env_->DeleteLocalRef(s);
    }
    void Strings(jobject o, jfieldID id, const char *name, ZelVector_ZelString *out)
    {
        jobject list = env_->GetObjectField(o, id);
        if (list == nullptr) ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomProperties.%s: a null list skipped", name);
        jclass stringClass = list != nullptr ? env_->FindClass("java/lang/String") : nullptr;
        if (stringClass == nullptr) {
            TesmoJniClearException(env_, name);
            TesmoJniDelete(env_, list);
            return;
        }
        TesmoJniForEachElement(env_, list, stringClass, name, [&](jobject element) {
            TesmoJniText text(env_, static_cast<jstring>(element));
            ZelString copy;
            if (!text.ok() || ZelStringConstructCStrLen(&copy, text.c_str(), static_cast<ZelUint>(text.size()), allocator_) == nullptr) {
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomProperties.%s: element dropped, no memory", name);
                return;
            }
            if (!ZelVector_ZelStringPushBack(out, &copy))
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomProperties.%s: element dropped, no memory", name);
            ZelStringDestruct(&copy);
        });
        env_->DeleteLocalRef(stringClass);
        env_->DeleteLocalRef(list);
    }
    // The profile's modes and user; a null or foreign profile, or a mode without a constant,
    // leaves what the record holds.
    void Profile(jobject o, TesmoRoomParticipantProfile *out)
    {
        if (o == nullptr || !env_->IsInstanceOf(o, TesmoJniGetClassTesmoRoomParticipantProfile())) {
            Skipped("TesmoRoomParticipantProfile", o);
            return;
        }
        for (size_t i = 0; i < std::size(kModes); ++i) {
            jobject constant = env_->GetObjectField(o, modeIds_[i]);
            int value = 0;
            if (constant == nullptr) ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomParticipantProfile.%s: a null mode skipped", kModes[i].name);
            else if (TesmoRoomProfileControlModeFromJava_(env_, constant, &value))
                out->*kModes[i].member = static_cast<TesmoRoomProfileControlMode>(value);
            TesmoJniDelete(env_, constant);
        }
        Text(o, userId_, "userId", &out->userId);
    }
    void Profiles(jobject o, jfieldID id, ZelVector_TesmoRoomParticipantProfile *out)
    {
        jobject list = env_->GetObjectField(o, id);
        if (list == nullptr) ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomProperties.participantProfiles: a null list skipped");
        TesmoJniForEachElement(env_, list, TesmoJniGetClassTesmoRoomParticipantProfile(), "TesmoRoomProperties.participantProfiles",
                               [&](jobject element) {
                                   TesmoRoomParticipantProfile profile{};
                                   profile.microphone = profile.camera = profile.windowShare = profile.chat =
                                       TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
                                   if (ZelStringConstructDefault(&profile.userId, allocator_) == nullptr) {
                                       ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "a participant profile dropped, no memory");
                                       return;
                                   }
                                   Profile(element, &profile);
                                   if (!ZelVector_TesmoRoomParticipantProfilePushBack(out, &profile))
                                       ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "a participant profile dropped, no memory");
                                   TesmoRoomParticipantProfileDestruct(&profile);
                               });
        TesmoJniDelete(env_, list);
    }
    void Schedule(jobject o, jfieldID id, TesmoRoomSchedule *out)
    {
        jobject s = env_->GetObjectField(o, id);
        if (s == nullptr || !env_->IsInstanceOf(s, TesmoJniGetClassTesmoRoomSchedule())) Skipped("TesmoRoomSchedule", s);
        else
            for (size_t i = 0; i < std::size(kScheduleTexts); ++i) Text(s, scheduleIds_[i], kScheduleTexts[i].name, &(out->*kScheduleTexts[i].member));
        TesmoJniDelete(env_, s);
    }

    JNIEnv *env_;
    ZelAllocator *allocator_;
    jfieldID modeIds_[std::size(kModes)] = {};
    jfieldID scheduleIds_[std::size(kScheduleTexts)] = {};
    jfieldID userId_ = nullptr;
};

// An exception a Java listener throws stays pending for a Java caller below; on a thread the
// event attached it is described and cleared.
constexpr TesmoJniThrown kPropertiesThrown = TesmoJniThrown::kLeaveToJava;

// The room's answer with a properties object: the record converted, or (none handed over) the
// object as its constructor made it, so that Java always gets one.
void PropertiesEvent(TesmoRoom *room, const char *method, const char *signature, jobject constant, const TesmoRoomProperties *properties,
                     TesmoJniEvent &event)
{
    JNIEnv *env = event.env();
    jobject peer = TesmoJniPeer(env, room, kTesmoJniRoom);
    jobject object = peer != nullptr ? TesmoRoomPropertiesToJava_(env, peer, properties) : nullptr;
    if (object != nullptr) {
        if (constant != nullptr) event.Call(method, signature, constant, object);
        else event.Call(method, signature, object);
    }
    TesmoJniDelete(env, object);
    TesmoJniDelete(env, peer);
}

} // namespace

jobject TesmoRoomPropertiesToJava_(JNIEnv *env, jobject roomObject, const TesmoRoomProperties *properties)
{
    return ToJava(env).Properties(roomObject, properties);
}

bool TesmoRoomPropertiesFromJava_(JNIEnv *env, jobject javaProperties, TesmoRoomProperties *properties)
{
    ZelAllocator *allocator = TesmoJniAllocator();
    if (TesmoRoomPropertiesConstructDefault(properties, allocator) == nullptr) return false;
    FromJava(env, allocator).Properties(javaProperties, properties);
    return true;
}

void TesmoRoomJniOnGetRoomPropertiesResult_(TesmoRoom *room, TesmoRoomGetPropertiesResult result, const TesmoRoomProperties *properties)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kPropertiesThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoRoomGetPropertiesResultToJava_(env, result);
    if (constant != nullptr)
        PropertiesEvent(room, "OnGetRoomPropertiesResult",
                        "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomGetPropertiesResult;"
                        "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;)V",
                        constant, properties, event);
    TesmoJniDelete(env, constant);
}

void TesmoRoomJniOnSetRoomPropertiesResult_(TesmoRoom *room, TesmoRoomSetPropertiesResult result)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kPropertiesThrown);
    JNIEnv *env = event.env();
    if (env == nullptr) return;
    jobject constant = TesmoRoomSetPropertiesResultToJava_(env, result);
    event.Call("OnSetRoomPropertiesResult", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomSetPropertiesResult;)V", constant);
    TesmoJniDelete(env, constant);
}

void TesmoRoomJniOnRoomPropertiesChanged_(TesmoRoom *room, const TesmoRoomProperties *properties)
{
    TesmoJniEvent event(room, kTesmoJniRoom, kPropertiesThrown);
    if (event.env() == nullptr) return;
    PropertiesEvent(room, "OnRoomPropertiesChanged", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;)V", nullptr, properties,
                    event);
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_GetRoomPropertiesNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoRoomGetRoomProperties(TesmoJniHandle(pointer), TesmoRoomJniOnGetRoomPropertiesResult_) ? JNI_TRUE : JNI_FALSE;
}

// The whole object is read before the room is asked; the record goes after its answer.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_SetRoomPropertiesNative(JNIEnv *env, jobject, jlong pointer,
                                                                                             jobject properties)
{
    TesmoRoomProperties record;
    if (!TesmoRoomPropertiesFromJava_(env, properties, &record)) return JNI_FALSE;
    const ZelBool sent = TesmoRoomSetRoomProperties(TesmoJniHandle(pointer), &record, TesmoRoomJniOnSetRoomPropertiesResult_);
    TesmoRoomPropertiesDestruct(&record);
    return sent ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_RegisterRoomPropertiesEventListenerNative(JNIEnv *, jobject,
                                                                                                              jlong pointer)
{
    return TesmoRoomRegisterRoomPropertiesEventListener(TesmoJniHandle(pointer), TesmoRoomJniOnRoomPropertiesChanged_) ? JNI_TRUE : JNI_FALSE;
}

// Returns once no other thread is inside "OnRoomPropertiesChanged".
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterRoomPropertiesEventListenerNative(JNIEnv *, jobject,
                                                                                                                jlong pointer)
{
    return TesmoRoomUnregisterRoomPropertiesEventListener(TesmoJniHandle(pointer)) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
