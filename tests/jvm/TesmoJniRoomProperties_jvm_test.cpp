// A room's configuration and local devices from Java in the real VM under -Xcheck:jni: the
// record to Java and back field by field, the parts of a Java object that cannot be read,
// refused memory and random objects; the room's answers and change reports reaching its Java
// object, and every kind of local device added, listed and removed from Java. The room is a
// signed-in user's, over the scripted signalling service and room membership.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelRoom.h"
#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniRoomProperties.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRoomShares.h"
#include "TesmoClient/TesmoUser.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "common/ZelWaitUntil.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "jvm/TesmoJniJvm.h"
#include "signaling/ZelTestRoomMembership.h"
#include "signaling/ZelTestSignaling.h"
#include "ui/ZelShareTestPlatforms.h"

namespace {

using namespace zeltest;

// A text without a buffer reads as "". Otherwise the length decides where it ends, so a zero byte
// inside a text would be kept instead of cutting it short.
std::string StringText(const ZelString *s) { return ZelStringCStr(s) != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : ""; }

// Writes a list the way Java's own list toString does, so both sides can be compared as plain
// text. The first element is recognised by its address, not its value: alice@x, bob@x, alice@x
// gives "[alice@x, bob@x, alice@x]" although the first and last are equal. An empty list gives
// "[]".
std::string Join(const ZelVector_ZelString &v)
{
    std::string out = "[";
    for (const ZelString *s = v.begin; s != v.end; ++s) out += (s == v.begin ? "" : ", ") + StringText(s);
    return out + "]";
}

// The modes are printed as numbers and the user's text stands fourth, in alphabetical order of the
// field names. A profile with zero modes and no user therefore prints as "(0,0,0,,0)".
std::string Profile(const TesmoRoomParticipantProfile &p)
{
    return "(" + std::to_string(p.camera) + "," + std::to_string(p.chat) + "," + std::to_string(p.microphone) + "," + StringText(&p.userId) + "," +
           std::to_string(p.windowShare) + ")";
}

// The record written as RecordingRoomSettings.Describe writes the Java object.
std::string Describe(const TesmoRoomProperties &p)
{
    std::string profiles;
    for (const TesmoRoomParticipantProfile *e = p.participantProfiles.begin; e != p.participantProfiles.end; ++e)
        profiles += (e == p.participantProfiles.begin ? "" : ",") + Profile(*e);
    // The fifteen schedule texts go out in alphabetical order of their field names. The separator
    // test compares against byDay because it is the first in the list, so a text put in front of
    // it has to be named in that test as well. An empty schedule prints as fourteen commas.
    const TesmoRoomSchedule &s = p.schedule;
    std::string schedule;
    for (const ZelString *t : {&s.byDay, &s.byMonth, &s.byMonthDay, &s.bySetPos, &s.byWeekNum, &s.byYearDay, &s.count, &s.duration,
                               &s.endTime, &s.eventId, &s.frequency, &s.interval, &s.startTime, &s.until, &s.weekStartDay})
        schedule += (t == &s.byDay ? "" : ",") + StringText(t);
    // Any non-zero flag prints as 1, so two records agree when their flags mean the same, whatever
    // number is stored.
    auto flag = [](ZelBool b) { return std::string(b ? "1" : "0"); };
    // The tests compare this line whole with the text made in Java, so the order of the names, the
    // separators and the brackets are part of the contract. A field added here needs the same
    // place in the Java Describe, or the comparisons with it fail.
    return "administrators=" + Join(p.administrators) + ";creationTime=" + std::to_string(p.creationTime) + ";defaultProfile=" +
           Profile(p.defaultProfile) + ";description=" + StringText(&p.description) + ";hasPassword=" + flag(p.hasPassword) +
           ";isLoggingEnabled=" + flag(p.isLoggingEnabled) + ";isMembersOnly=" + flag(p.isMembersOnly) + ";isModerated=" +
           flag(p.isModerated) + ";isPasswordProtected=" + flag(p.isPasswordProtected) + ";isPublic=" + flag(p.isPublic) +
           ";language=" + StringText(&p.language) + ";maxParticipants=" + std::to_string(p.maxParticipants) + ";members=" + Join(p.members) +
           ";moderators=" + Join(p.moderators) + ";name=" + StringText(&p.name) + ";outcasts=" + Join(p.outcasts) + ";owners=" + Join(p.owners) +
           ";participantProfiles=[" + profiles + "];password=" + StringText(&p.password) + ";schedule=(" + schedule + ")";
}

// The local text is destroyed right after the push, so the list has to hold a text of its own by
// then.
void Push(ZelVector_ZelString *v, const char *text)
{
    ZelString s;
    ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault());
    ZelVector_ZelStringPushBack(v, &s);
    ZelStringDestruct(&s);
}

// The modes come as plain numbers in the order camera, chat, microphone, share. That differs from
// the printed form, where the user stands before the share. The local profile starts
// uninitialised, so each member is set before the push and the whole is destroyed after it.
void PushProfile(TesmoRoomProperties *p, const char *user, int camera, int chat, int microphone, int share)
{
    TesmoRoomParticipantProfile e;
    ZelStringConstructCStr(&e.userId, user, ZelAllocatorGetDefault());
    e.camera = TesmoRoomProfileControlMode(camera);
    e.chat = TesmoRoomProfileControlMode(chat);
    e.microphone = TesmoRoomProfileControlMode(microphone);
    e.windowShare = TesmoRoomProfileControlMode(share);
    ZelVector_TesmoRoomParticipantProfilePushBack(&p->participantProfiles, &e);
    TesmoRoomParticipantProfileDestruct(&e);
}

// Every field set to something of its own: duplicates in a list, the password without its
// flag, the extremes of both numbers, characters beyond the 16-bit plane.
void Fill(TesmoRoomProperties *p)
{
    ASSERT_NE(TesmoRoomPropertiesConstructDefault(p, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&p->name, "Standup \xf0\x9f\x98\x80");
    ZelStringAssignCStr(&p->description, "Daily, caf\xc3\xa9");
    ZelStringAssignCStr(&p->language, "en");
    // One owner appears twice, with another between, so a conversion that drops duplicates or
    // sorts the list changes the printed text.
    for (const char *u : {"alice@x", "bob@x", "alice@x"}) Push(&p->owners, u);
    Push(&p->moderators, "carol@x");
    for (const char *u : {"dave@x", "erin@x"}) Push(&p->members, u);
    Push(&p->outcasts, "mallory@x");
    p->isPublic = 1;
    p->isModerated = 1;
    p->isPasswordProtected = 1;
    p->hasPassword = 0;
    ZelStringAssignCStr(&p->password, "hunter2");
    p->maxParticipants = INT32_MIN;
    // This number does not fit in 32 bits, so a conversion that narrows it on the way to Java or
    // back would show.
    p->creationTime = -1234567890123LL;
    // Only four of the fifteen schedule texts are set, each to a different value, so a value
    // landing in the wrong field is seen. They print as
    // "(,,,,,,,,,e-1,,,20261229T090000Z,20271231,MO)".
    ZelString *texts[] = {&p->schedule.eventId, &p->schedule.startTime, &p->schedule.until, &p->schedule.weekStartDay};
    const char *values[] = {"e-1", "20261229T090000Z", "20271231", "MO"};
    for (size_t i = 0; i < std::size(texts); ++i) ZelStringAssignCStr(texts[i], values[i]);
    p->defaultProfile.camera = TESMO_ROOMPROFILECONTROLMODE_AlwaysOff;
    p->defaultProfile.chat = TESMO_ROOMPROFILECONTROLMODE_Default;
    // The two profiles carry different mode patterns, so exchanged fields or exchanged profiles
    // are noticed. They print as "(1,0,2,bob@x,1)" and "(2,2,0,carol@x,0)".
    PushProfile(p, "bob@x", 1, 0, 2, 1);
    PushProfile(p, "carol@x", 2, 2, 0, 0);
}

// Every login of the test gets the scripted signalling service.
ZelSignalingService *Maker(const ZelUri *, const ZelSignalingCredentials *, const char *, void *data)
{
    // The data pointer is the fixture's service_, handed over in SetUp together with this
    // function. TearDown removes both before the fixture goes away.
    auto *service = static_cast<ScriptedSignalingService *>(data);
    return service->Made();
}

// The callbacks below are plain functions that receive no fixture, so what they learn is kept in
// globals. The login counter is atomic because SetUp polls it while the callback may run on
// another thread.
std::atomic<int> gLogins{0};
ZelSharedPtr gRoom{};
// True exactly while gRoom holds a reference that TearDown has to give back.
bool gHasRoom = false;
void OnLogin(TesmoUser *, TesmoUserLoginResult, ZelBool) { ++gLogins; }
void OnCreated(TesmoUser *, TesmoRoom *room, TesmoUserRoomCreateResult, const ZelString *)
{
    // The copy keeps the room alive after the callback returns. A second creation report is
    // ignored, since copying over a held reference would lose the first one.
    if (room != nullptr && !gHasRoom) gHasRoom = ZelSharedPtrConstructCopy(&gRoom, room) != nullptr;
}
void OnEntered(TesmoRoom *, TesmoRoomEnterResult) {}

// JNI writes a nested class with a dollar sign. This constant is a full type signature with the
// leading L and the closing semicolon, while the one below is a bare class name as FindClass wants
// it, so uses of that one as a field type add the L and the semicolon themselves.
constexpr char kProperties[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;";
constexpr char kProfileClass[] = "com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties$TesmoRoomParticipantProfile";

// An entered room of a signed-in user and its Java object (a TesmoRoom made on its handle).
class TesmoJniRoomPropertiesJvm : public TesmoJniJvm {
protected:
    void SetUp() override
    {
        TesmoJniJvm::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked here before env_ is used.
        if (HasFatalFailure()) return;
        settings_ = env_->FindClass("tesmo/jvmtest/RecordingRoomSettings");
        ASSERT_NE(settings_, nullptr);
        // The recorder keeps what it heard in its class, not in the listener object, so events of
        // an earlier test would otherwise still be there.
        Static("Clear");
        listener_ = env_->NewObject(settings_, env_->GetMethodID(settings_, "<init>", "()V"));
        ASSERT_NE(listener_, nullptr);
        audio_ = std::make_unique<tesmo_local_audio_test::LocalAudio>();
        gLogins = 0;
        // The maker has to be installed before the login, because the login is what asks for a
        // signalling service.
        TesmoUserSetXmppServiceMaker_(Maker, &service_);
        ASSERT_NE(TesmoUserConstruct(&user_, &audio_->endpoint, nullptr), nullptr);
        // Set only once the construction has succeeded. If a later step of SetUp fails, TearDown
        // still ends the user, and if the construction itself fails, it leaves user_ alone.
        userMade_ = true;
        service_.roomAnswer = membership_.membership();
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@example.test", "pw", "example.test", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
        service_.FireLoginComplete(0);
        ASSERT_TRUE(WaitUntil([&] { return gLogins == 1; }));
        // The conference service is announced before the room is created, and its name is the
        // domain part of the room id used below. Drain lets the announcement be handled first.
        service_.SetRoomServices({"conference.example.test"});
        service_.FireServicesChanged();
        ASSERT_TRUE(service_.Drain());
        // Takes one more reference on the scripted membership before the room is created on it.
        // TearDown expects the count of uses to come back to zero once room and user are gone.
        ZelRoomMembershipRetain(membership_.membership());
        ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup@conference.example.test", "k", OnCreated));
        // Checked without waiting, so OnCreated has to have run before the create call returned.
        ASSERT_TRUE(gHasRoom);
        ASSERT_TRUE(TesmoRoomEnter(&gRoom, OnEntered, nullptr));
        // The script supplies the enter result. Once Drain has let it be handled, the recorded
        // calls are cleared, so a test sees only the calls it caused itself.
        membership_.FireEnterResult(0);
        ASSERT_TRUE(membership_.Drain());
        membership_.ClearCalls();
        jclass roomClass = TesmoJniGetClassTesmoRoom();
        // The Java room is made from the native handle passed as a long. The fixture keeps its own
        // reference in gRoom, so the native room can outlive this Java object, which the test of
        // late answers relies on.
        room_ = env_->NewObject(roomClass, env_->GetMethodID(roomClass, "<init>", "(J)V"), TesmoJniPointer(&gRoom));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_NE(Pointer(room_), 0);
    }
    // Takes things down in the reverse of their making: the Java room, the fixture's room
    // reference, the user, the maker, the audio endpoint the user was built on, and last the base
    // with its env_. Each step checks what exists, because SetUp may have stopped halfway.
    void TearDown() override
    {
        if (room_ != nullptr) DestroyRoom();
        if (gHasRoom) ZelSharedPtrDestruct(&gRoom);
        gHasRoom = false;
        if (userMade_) {
            TesmoUserTerminate(&user_);
            ZelSharedPtrDestruct(&user_);
            // The service and the membership are members of the fixture and may still be in use on
            // other threads after the user is gone. Waiting for both counts to reach zero keeps
            // those threads from touching destroyed members.
            EXPECT_TRUE(WaitUntil([&] { return service_.Uses() == 0; }));
            EXPECT_TRUE(WaitUntil([&] { return membership_.Uses() == 0; })) << membership_.Uses();
        }
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        audio_.reset();
        TesmoJniJvm::TearDown();
    }
    // Ends the Java room through its own destroy method. room_ becomes null afterwards, so a test
    // may call this itself and TearDown does not destroy the room a second time.
    void DestroyRoom()
    {
        jclass cls = env_->GetObjectClass(room_);
        env_->CallVoidMethod(room_, env_->GetMethodID(cls, "destroy", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        env_->DeleteLocalRef(room_);
        room_ = nullptr;
    }
    // Runs one of the recorder's static methods that take nothing and return nothing, such as
    // Clear, Hold, AwaitEntered or Release.
    void Static(const char *method)
    {
        env_->CallStaticVoidMethod(settings_, env_->GetStaticMethodID(settings_, method, "()V"));
        ASSERT_FALSE(env_->ExceptionCheck()) << method;
    }
    // Gives the recorded events as one text with a bar between them, so a test checks their
    // content, number and order in a single comparison.
    std::string Heard()
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(settings_, env_->GetStaticMethodID(settings_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    std::string JavaDescribe(jobject properties)
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(
            settings_, env_->GetStaticMethodID(settings_, "Describe", (std::string("(") + kProperties + ")Ljava/lang/String;").c_str()), properties));
        const bool thrown = env_->ExceptionCheck();
        // With an exception pending, hardly any JNI call is allowed, so it is printed and cleared
        // before the text is converted and the local reference deleted. The failure is still
        // reported through the saved flag.
        if (thrown) {
            env_->ExceptionDescribe();
            env_->ExceptionClear();
        }
        EXPECT_FALSE(thrown) << "a null field";
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    // The signature must be the field's declared type, not the type of the object in it. The
    // caller owns the returned local reference and has to delete it.
    jobject Field(jobject o, const char *name, const char *signature)
    {
        jclass cls = env_->GetObjectClass(o);
        jobject v = env_->GetObjectField(o, env_->GetFieldID(cls, name, signature));
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        env_->DeleteLocalRef(cls);
        return v;
    }
    void SetField(jobject o, const char *name, const char *signature, jobject value)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->SetObjectField(o, env_->GetFieldID(cls, name, signature), value);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        env_->DeleteLocalRef(cls);
    }
    // A boolean method of the room's Java object, its exception checked.
    template <typename... Args>
    bool RoomBool(const char *method, const char *signature, Args... args)
    {
        // The arguments pass through C variadic parameters, where nothing converts them to the
        // Java types. Callers therefore hand over exact types, such as jlong(33333333) for a J, or
        // a null cast to jobject for an object.
        const jboolean r = env_->CallBooleanMethod(room_, env_->GetMethodID(TesmoJniGetClassTesmoRoom(), method, signature), args...);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        return r == JNI_TRUE;
    }
    jobject NewList()
    {
        jclass cls = env_->FindClass("java/util/ArrayList");
        jobject list = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "()V"));
        env_->DeleteLocalRef(cls);
        return list;
    }
    // The method looked up takes a plain Object, since Java's generics do not exist at run time.
    // That is how the tests get nulls and objects of a foreign class into a list meant for strings
    // or profiles.
    void Add(jobject list, jobject element)
    {
        jclass cls = env_->FindClass("java/util/ArrayList");
        env_->CallBooleanMethod(list, env_->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z"), element);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    // An Integer serves the tests as the foreign element in a list that should hold strings.
    jobject Boxed(int value)
    {
        jclass cls = env_->FindClass("java/lang/Integer");
        jobject o = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(I)V"), value);
        env_->DeleteLocalRef(cls);
        return o;
    }

    jclass settings_ = nullptr;
    jobject listener_ = nullptr;
    jobject room_ = nullptr;
    std::unique_ptr<tesmo_local_audio_test::LocalAudio> audio_;
    ScriptedSignalingService service_;
    ScriptedRoomMembership membership_;
    TesmoUser user_{};
    bool userMade_ = false;
};

// A record to Java and back: every field arrives as it was (the password whatever its flag says,
// both numbers' extremes, duplicates and order in the lists, each profile's five values), the
// objects enclosed by the room's and the properties' objects; an empty record and no record give
// empty texts and lists and present profile and schedule objects; a text without buffer is "".
TEST_F(TesmoJniRoomPropertiesJvm, ARecordCrossesToJavaAndBackUnchanged)
{
    TesmoRoomProperties p;
    Fill(&p);
    // The text is destroyed before its bytes are zeroed, as zeroing alone would lose its buffer.
    ZelStringDestruct(&p.language);
    std::memset(static_cast<void *>(&p.language), 0, sizeof p.language); // a text without buffer
    const std::string expected = Describe(p);
    EXPECT_NE(expected.find("owners=[alice@x, bob@x, alice@x]"), std::string::npos) << expected;
    jobject java = TesmoRoomPropertiesToJava_(env_, room_, &p);
    ASSERT_NE(java, nullptr);
    ASSERT_FALSE(env_->ExceptionCheck());
    // The zeroed text becomes a properly constructed empty one again before the record is
    // destroyed further down. Its printed form stays the same, so expected remains valid.
    ZelStringConstructDefault(&p.language, ZelAllocatorGetDefault());
    EXPECT_EQ(JavaDescribe(java), expected);
    // An inner class in Java keeps its enclosing object in a hidden field, named this$0 for the
    // properties inside the room and this$1 for a profile one level deeper. Checking both shows
    // that the native side passed the right enclosing object to each constructor.
    jobject outer = Field(java, "this$0", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;");
    EXPECT_TRUE(env_->IsSameObject(outer, room_));
    jobject profile = Field(java, "defaultProfile", (std::string("L") + kProfileClass + ";").c_str());
    jobject holder = Field(profile, "this$1", kProperties);
    EXPECT_TRUE(env_->IsSameObject(holder, java));

    // The record is left unconstructed on purpose: the read makes it, and after a successful read
    // the caller has to destroy it.
    TesmoRoomProperties back;
    ASSERT_TRUE(TesmoRoomPropertiesFromJava_(env_, java, &back));
    EXPECT_EQ(Describe(back), expected);
    TesmoRoomPropertiesDestruct(&back);
    TesmoRoomPropertiesDestruct(&p);

    TesmoRoomProperties empty;
    ASSERT_NE(TesmoRoomPropertiesConstructDefault(&empty, ZelAllocatorGetDefault()), nullptr);
    jobject fromEmpty = TesmoRoomPropertiesToJava_(env_, room_, &empty), fromNone = TesmoRoomPropertiesToJava_(env_, room_, nullptr);
    ASSERT_NE(fromEmpty, nullptr);
    ASSERT_NE(fromNone, nullptr);
    EXPECT_EQ(JavaDescribe(fromEmpty), Describe(empty));
    EXPECT_EQ(JavaDescribe(fromNone), Describe(empty));
    // The comparisons above only show that two texts agree. This one pins the actual defaults by
    // requiring the printed record to begin with these values.
    EXPECT_EQ(Describe(empty).find("administrators=[];creationTime=0;defaultProfile=(0,0,0,,0);description=;"), 0u) << Describe(empty);
    TesmoRoomPropertiesDestruct(&empty);
    for (jobject o : {fromNone, fromEmpty, holder, profile, outer, java}) env_->DeleteLocalRef(o);
}

// What Java can put where the record expects a value: a null text, list, profile, mode or
// schedule, null and foreign list elements, a null or foreign object. Each is skipped with its log
// line, its part of the record left empty or at its default; the rest is read.
TEST_F(TesmoJniRoomPropertiesJvm, NullAndForeignPartsOfAJavaObjectAreSkipped)
{
    TesmoRoomProperties p;
    Fill(&p);
    jobject java = TesmoRoomPropertiesToJava_(env_, room_, &p);
    ASSERT_NE(java, nullptr);
    SetField(java, "name", "Ljava/lang/String;", nullptr);
    SetField(java, "owners", "Ljava/util/ArrayList;", nullptr);
    // The list gets a null, an Integer and one string, in that order. Only "kept@x" may arrive,
    // which also shows that a bad element does not end the reading of those after it.
    jobject members = NewList(), boxed = Boxed(5);
    jstring kept = TesmoJniString(env_, "kept@x");
    Add(members, nullptr);
    Add(members, boxed);
    Add(members, kept);
    SetField(java, "members", "Ljava/util/ArrayList;", members);
    SetField(java, "defaultProfile", (std::string("L") + kProfileClass + ";").c_str(), nullptr);
    jobject profiles = Field(java, "participantProfiles", "Ljava/util/ArrayList;");
    // Element 0 is the profile of bob@x, the first one Fill adds. It loses its camera mode only,
    // so its user and its other three modes must still come through.
    jobject first = env_->CallObjectMethod(profiles, env_->GetMethodID(env_->GetObjectClass(profiles), "get", "(I)Ljava/lang/Object;"), 0);
    ASSERT_FALSE(env_->ExceptionCheck());
    SetField(first, "camera", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProfileControlMode;", nullptr);
    Add(profiles, nullptr);
    // A string is the foreign element here, as this list should hold profiles.
    Add(profiles, kept);
    SetField(java, "schedule", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties$TesmoRoomSchedule;", nullptr);

    TesmoRoomProperties back;
    {
        // The capture lives only for this block, so the counts belong to this one read. Exactly
        // one line is expected for each part that was spoiled.
        ZelLogCapture log("all");
        ASSERT_TRUE(TesmoRoomPropertiesFromJava_(env_, java, &back));
        EXPECT_EQ(log.Count("TesmoRoomProperties.name: a null text skipped"), 1u);
        EXPECT_EQ(log.Count("TesmoRoomProperties.owners: a null list skipped"), 1u);
        EXPECT_EQ(log.Count("members: a null list element skipped"), 1u);
        EXPECT_EQ(log.Count("members: a foreign list element skipped"), 1u);
        EXPECT_EQ(log.Count("TesmoRoomParticipantProfile: a null object skipped"), 1u);
        EXPECT_EQ(log.Count("TesmoRoomParticipantProfile.camera: a null mode skipped"), 1u);
        EXPECT_EQ(log.Count("participantProfiles: a null list element skipped"), 1u);
        EXPECT_EQ(log.Count("participantProfiles: a foreign list element skipped"), 1u);
        EXPECT_EQ(log.Count("TesmoRoomSchedule: a null object skipped"), 1u);
    }
    // Read as if the record had been made empty and only the readable parts filled in.
    ZelStringAssignCStr(&p.name, "");
    ZelVector_ZelStringClear(&p.owners);
    ZelVector_ZelStringClear(&p.members);
    Push(&p.members, "kept@x");
    // Fill changed only the camera and chat of the default profile. Resetting these two brings it
    // back to the state a skipped profile leaves.
    p.defaultProfile.camera = p.defaultProfile.chat = TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
    p.participantProfiles.begin[0].camera = TESMO_ROOMPROFILECONTROLMODE_AlwaysOn;
    // The expected record needs an empty schedule. The old texts are destroyed first, because the
    // assignment below overwrites them without releasing their buffers.
    TesmoRoomScheduleDestruct(&p.schedule);
    TesmoRoomSchedule emptySchedule{};
    for (ZelString *t : {&emptySchedule.eventId, &emptySchedule.startTime, &emptySchedule.endTime, &emptySchedule.duration,
                         &emptySchedule.frequency, &emptySchedule.interval, &emptySchedule.count, &emptySchedule.until, &emptySchedule.byDay,
                         &emptySchedule.byMonthDay, &emptySchedule.byMonth, &emptySchedule.byYearDay, &emptySchedule.byWeekNum,
                         &emptySchedule.bySetPos, &emptySchedule.weekStartDay})
        ZelStringConstructDefault(t, ZelAllocatorGetDefault());
    // A plain member copy hands the fifteen texts over to p, which destroys them with the rest of
    // the record. emptySchedule must therefore not be destroyed as well.
    p.schedule = emptySchedule;
    EXPECT_EQ(Describe(back), Describe(p));
    TesmoRoomPropertiesDestruct(&back);
    TesmoRoomPropertiesDestruct(&p);

    // No object, or one of another class: the empty record.
    TesmoRoomProperties empty;
    ASSERT_NE(TesmoRoomPropertiesConstructDefault(&empty, ZelAllocatorGetDefault()), nullptr);
    // The string left from above is the object of another class. The variable back was destroyed
    // before the loop and is again only storage for the read to fill, once for each of the two
    // cases.
    for (jobject o : {static_cast<jobject>(nullptr), static_cast<jobject>(kept)}) {
        ZelLogCapture log("all");
        ASSERT_TRUE(TesmoRoomPropertiesFromJava_(env_, o, &back));
        EXPECT_EQ(Describe(back), Describe(empty));
        EXPECT_EQ(log.Count(o == nullptr ? "TesmoRoomProperties: a null object skipped" : "TesmoRoomProperties: a foreign object skipped"), 1u);
        TesmoRoomPropertiesDestruct(&back);
    }
    TesmoRoomPropertiesDestruct(&empty);
    for (jobject o : {first, profiles, static_cast<jobject>(kept), boxed, members, java}) env_->DeleteLocalRef(o);
}

// With each allocation refused in turn, reading an object either makes no record or a whole one
// that gives everything back; whatever it kept converts to Java again.
TEST_F(TesmoJniRoomPropertiesJvm, AnObjectReadWhileMemoryIsRefusedLeavesNothing)
{
    TesmoRoomProperties p;
    Fill(&p);
    // The Java object is complete before any refusal begins, so the refused allocations belong to
    // reading it and to converting the result back.
    jobject java = TesmoRoomPropertiesToJava_(env_, room_, &p);
    ASSERT_NE(java, nullptr);
    TesmoRoomPropertiesDestruct(&p);
    size_t made = 0;
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The conversion takes its memory from this thread's allocator, so replacing that is
        // enough to make it meet the refusals. It is reset at the end of each round, because the
        // ledger belongs to that round.
        TesmoJniSetThreadAllocator_(ledger);
        TesmoRoomProperties record;
        if (TesmoRoomPropertiesFromJava_(env_, java, &record)) {
            ++made;
            // Fill made three owners and two profiles. A refused allocation may leave a list
            // shorter, so these are upper limits and not exact sizes.
            EXPECT_LE(ZelVector_ZelStringSize(&record.owners), 3u);
            EXPECT_LE(ZelVector_TesmoRoomParticipantProfileSize(&record.participantProfiles), 2u);
            jobject again = TesmoRoomPropertiesToJava_(env_, room_, &record);
            EXPECT_NE(again, nullptr);
            TesmoJniDelete(env_, again);
            TesmoRoomPropertiesDestruct(&record);
        }
        TesmoJniSetThreadAllocator_(nullptr);
    });
    // These two limits keep the test from passing without having tested anything: the read must
    // have met a fair number of refusals, and at least one round must have produced a record.
    EXPECT_GE(rounds, 10u);
    EXPECT_GE(made, 1u);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(java);
}

// Random Java properties objects, seeded and bounded: texts of any characters (lone surrogates
// included) or null, lists of strings, nulls and foreign objects (one list of 10^5), profiles
// with null or random modes. Each is read in and written back in a frame of 16 local references:
// the VM warns of nothing and every string element survives in order.
TEST_F(TesmoJniRoomPropertiesJvm, RandomJavaObjectsCrossWithoutFaultOrLeftOverReferences)
{
    // The seed is fixed, so each run builds the same objects and a failing round number can be
    // repeated.
    std::mt19937 random(20261229);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto randomText = [&]() {
        std::u16string s;
        // One text in four has 300 units and the others have 0 to 11, so empty texts occur too.
        const int n = pick(4) == 0 ? 300 : pick(12);
        // About a third of the units are drawn from 0xD800 to 0xDFFF, the surrogate range. As they
        // are drawn singly, most form no valid pair, and a converter that expects well-formed
        // UTF-16 would stumble over them.
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(pick(3) == 0 ? 0xD800 + pick(0x800) : pick(0x10000)));
        return env_->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
    };
    jclass modes = env_->FindClass("com/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProfileControlMode");
    jclass profileClass = env_->FindClass(kProfileClass);
    const char *kModeSig = "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProfileControlMode;";
    const char *kModeNames[] = {"TESMO_ROOMPROFILECONTROLMODE_AlwaysOn", "TESMO_ROOMPROFILECONTROLMODE_AlwaysOff",
                                "TESMO_ROOMPROFILECONTROLMODE_Default"};
    for (int round = 0; round < 40; ++round) {
        // One round of the forty carries the long list. Its 100000 elements are a null at each
        // fiftieth place and strings elsewhere, so 2000 are skipped and 98000 must arrive.
        const bool huge = round == 5;
        jobject java = TesmoRoomPropertiesToJava_(env_, room_, nullptr);
        ASSERT_NE(java, nullptr);
        for (const char *text : {"name", "description", "password"}) {
            jstring t = randomText();
            // The text is made even when null is stored instead, so the reference is deleted in
            // both cases and the loop does not pile up local references.
            SetField(java, text, "Ljava/lang/String;", pick(4) == 0 ? nullptr : t);
            env_->DeleteLocalRef(t);
        }
        jobject owners = Field(java, "owners", "Ljava/util/ArrayList;");
        std::vector<std::string> kept;
        const int n = huge ? 100000 : pick(20);
        for (int i = 0; i < n; ++i) {
            // 0 adds a null, 1 an Integer and 2 a string. Only the strings are noted in kept, in
            // the order they were added.
            const int what = huge ? (i % 50 == 0 ? 0 : 2) : pick(3);
            if (what == 0) {
                Add(owners, nullptr);
            } else if (what == 1) {
                jobject other = Boxed(i);
                Add(owners, other);
                env_->DeleteLocalRef(other);
            } else {
                // The index makes each mark unique, so a lost, repeated or moved element shows up
                // as a wrong text at its position.
                const std::string mark = "u" + std::to_string(i);
                jstring s = TesmoJniString(env_, mark.c_str());
                Add(owners, s);
                env_->DeleteLocalRef(s);
                kept.push_back(mark);
            }
        }
        jobject profiles = Field(java, "participantProfiles", "Ljava/util/ArrayList;");
        for (int i = pick(5); i > 0; --i) {
            // A profile is an inner class of the properties, so its constructor takes the
            // enclosing properties object as its argument.
            jobject e = env_->NewObject(profileClass, env_->GetMethodID(profileClass, "<init>", (std::string("(") + kProperties + ")V").c_str()), java);
            ASSERT_NE(e, nullptr);
            for (const char *mode : {"camera", "chat", "microphone", "windowShare"}) {
                jobject constant = env_->GetStaticObjectField(modes, env_->GetStaticFieldID(modes, kModeNames[pick(3)], kModeSig));
                SetField(e, mode, kModeSig, pick(5) == 0 ? nullptr : constant);
                env_->DeleteLocalRef(constant);
            }
            Add(profiles, pick(6) == 0 ? nullptr : e);
            env_->DeleteLocalRef(e);
        }
        // Under -Xcheck:jni the VM prints its complaints to standard output instead of throwing,
        // so the output is captured and searched for the word WARNING.
        const std::string warnings = StandardOutputDuring([&] {
            // The frame promises room for 16 local references. A conversion that kept one
            // reference per element would go far beyond that with the long list and make the VM
            // warn.
            ASSERT_EQ(env_->PushLocalFrame(16), 0);
            TesmoRoomProperties record;
            EXPECT_TRUE(TesmoRoomPropertiesFromJava_(env_, java, &record));
            ASSERT_EQ(ZelVector_ZelStringSize(&record.owners), kept.size()) << round;
            // The long round compares every 997th element only, which is 99 comparisons for 98000
            // strings. Since each mark holds its index, a shift anywhere before a sampled element
            // is still found.
            for (size_t i = 0; i < kept.size(); i += huge ? 997 : 1) EXPECT_EQ(StringText(&record.owners.begin[i]), kept[i]) << round << " " << i;
            jobject back = TesmoRoomPropertiesToJava_(env_, room_, &record);
            EXPECT_NE(back, nullptr);
            TesmoRoomPropertiesDestruct(&record);
            env_->PopLocalFrame(nullptr);
        });
        ASSERT_FALSE(env_->ExceptionCheck()) << round;
        EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << round << warnings;
        for (jobject o : {profiles, owners, java}) env_->DeleteLocalRef(o);
    }
    env_->DeleteLocalRef(profileClass);
    env_->DeleteLocalRef(modes);
}

// The room's answers reach its Java object on the membership's thread: a read with its record, a
// failed read still with a properties object (made empty), a write's result; change reports
// while the listener is registered only. A room whose Java object is gone calls nothing.
TEST_F(TesmoJniRoomPropertiesJvm, TheRoomsAnswersAndChangeReportsReachItsJavaObject)
{
    const char *kGet = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoomProperties;)Z";
    ZelRoomProperties s;
    ASSERT_NE(ZelRoomPropertiesConstruct(&s, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&s.name, "Standup");
    ASSERT_TRUE(RoomBool("GetRoomProperties", kGet, listener_));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_TRUE(membership_.CompleteGetProperties(&s, 0));
    ASSERT_TRUE(membership_.Drain());
    std::string heard = Heard();
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix: the callback's name, the result and the beginning of the record.
    EXPECT_EQ(heard.rfind("OnGetRoomPropertiesResult TESMO_ROOMGETPROPERTIESRESULT_OK administrators=[];", 0), 0u) << heard;
    EXPECT_NE(heard.find(";name=Standup;"), std::string::npos) << heard;
    // The recorder keeps the properties object it was last given. Its enclosing object must be the
    // very room_ the request was made on, not a second Java object for the same native room.
    jobject last = env_->GetStaticObjectField(settings_, env_->GetStaticFieldID(settings_, "last", kProperties));
    jobject outer = Field(last, "this$0", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;");
    EXPECT_TRUE(env_->IsSameObject(outer, room_));
    for (jobject o : {outer, last}) env_->DeleteLocalRef(o);

    Static("Clear");
    ASSERT_TRUE(RoomBool("GetRoomProperties", kGet, listener_));
    // The answer carries a failure and no record. The listener must still receive a properties
    // object it can read, which prints like a freshly constructed record.
    ASSERT_TRUE(membership_.CompleteGetProperties(nullptr, 2));
    ASSERT_TRUE(membership_.Drain());
    TesmoRoomProperties empty;
    ASSERT_NE(TesmoRoomPropertiesConstructDefault(&empty, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Heard(), "OnGetRoomPropertiesResult TESMO_ROOMGETPROPERTIESRESULT_Unauthorized " + Describe(empty));
    TesmoRoomPropertiesDestruct(&empty);

    // A write: the whole object read, the membership asked, the result heard.
    Static("Clear");
    TesmoRoomProperties p;
    Fill(&p);
    jobject java = TesmoRoomPropertiesToJava_(env_, room_, &p);
    // The native record is destroyed before the write is asked for, so the write can draw only on
    // the Java object.
    TesmoRoomPropertiesDestruct(&p);
    const char *kSet = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoomProperties;)Z";
    ASSERT_TRUE(RoomBool("SetRoomProperties", kSet, java, listener_));
    EXPECT_EQ(membership_.Calls().back(), "SetProperties(set)");
    ASSERT_TRUE(membership_.CompleteSetProperties(5));
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(Heard(), "OnSetRoomPropertiesResult TESMO_ROOMSETPROPERTIESRESULT_NotAllowed");
    // From here on the membership declines the write. The Java call must return false and leave no
    // completion waiting, since no answer will come for it.
    membership_.SetAnswer(32, false);
    EXPECT_FALSE(RoomBool("SetRoomProperties", kSet, java, listener_));
    EXPECT_EQ(membership_.PendingCompletions(), 0u);
    env_->DeleteLocalRef(java);

    // Change reports: unheard before the registration and after the unregistration.
    Static("Clear");
    ZelStringAssignCStr(&s.name, "Renamed");
    auto fire = [&] {
        membership_.Fire([&](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->PropertiesChanged(l, m, &s); });
        ASSERT_TRUE(membership_.Drain());
    };
    fire();
    const char *kRegister = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoomPropertiesEventListener;)Z";
    EXPECT_TRUE(RoomBool("RegisterRoomPropertiesEventListener", kRegister, listener_));
    fire();
    fire();
    // Raised on a thread of no VM: attached for the call, detached after it.
    bool detachedAfter = false;
    std::thread bare([&] {
        // Calls the report's native entry directly and without a record, which reaches Java as a
        // properties object with an empty name.
        TesmoRoomJniOnRoomPropertiesChanged_(&gRoom, nullptr);
        detachedAfter = Detached(vm_);
    });
    bare.join();
    EXPECT_TRUE(detachedAfter);
    EXPECT_TRUE(RoomBool("UnregisterRoomPropertiesEventListener", "()Z"));
    fire();
    // Of the four fired reports only the two between registration and unregistration are heard.
    // The direct call adds the third entry, whose name is empty, hence the blank at the end.
    EXPECT_EQ(Heard(), "OnRoomPropertiesChanged Renamed|OnRoomPropertiesChanged Renamed|OnRoomPropertiesChanged ");
    jobject thread = env_->GetStaticObjectField(settings_, env_->GetStaticFieldID(settings_, "lastThread", "Ljava/lang/Thread;"));
    jclass threadClass = env_->FindClass("java/lang/Thread");
    jobject here = env_->CallStaticObjectMethod(threadClass, env_->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_FALSE(env_->IsSameObject(thread, here)) << "reported on the membership's thread";
    for (jobject o : {here, static_cast<jobject>(threadClass), thread}) env_->DeleteLocalRef(o);

    // The room's Java object gone: the answer reaches nobody.
    Static("Clear");
    // The request is made through the native room with the JNI callback, and its answer is held
    // back until the Java object is destroyed. gRoom still keeps the native room alive, so the
    // answer does arrive and has to find no Java object to go to.
    ASSERT_TRUE(TesmoRoomGetRoomProperties(&gRoom, TesmoRoomJniOnGetRoomPropertiesResult_));
    DestroyRoom();
    ASSERT_TRUE(membership_.CompleteGetProperties(&s, 0));
    ASSERT_TRUE(membership_.Drain());
    bool stillDetached = false;
    std::thread late([&] {
        TesmoRoomJniOnRoomPropertiesChanged_(&gRoom, nullptr);
        stillDetached = Detached(vm_);
    });
    late.join();
    EXPECT_TRUE(stillDetached);
    EXPECT_EQ(Heard(), "");
    ZelRoomPropertiesDestruct(&s);
}

// Unregistering the change listener returns only after a report running on another thread has
// left Java.
TEST_F(TesmoJniRoomPropertiesJvm, UnregisteringWaitsForARunningChangeReport)
{
    ZelRoomProperties s;
    ASSERT_NE(ZelRoomPropertiesConstruct(&s, ZelAllocatorGetDefault()), nullptr);
    const char *kRegister = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoomPropertiesEventListener;)Z";
    ASSERT_TRUE(RoomBool("RegisterRoomPropertiesEventListener", kRegister, listener_));
    // Hold has to come before the report is fired, so that the listener stops inside Java.
    // AwaitEntered then returns only when the report is really in there, which makes the overlap
    // certain and not a matter of timing.
    Static("Hold");
    membership_.Fire([&](ZelRoomMembershipListener *l, ZelRoomMembership *m) { (*l)->PropertiesChanged(l, m, &s); });
    Static("AwaitEntered");
    // The other thread cannot use room_ or settings_, as local references are valid only on the
    // thread that owns them. It gets the native pointer as a number and a global reference to the
    // class instead.
    const jlong pointer = Pointer(room_);
    jclass settings = static_cast<jclass>(env_->NewGlobalRef(settings_));
    std::atomic<bool> started{false};
    std::thread unregister([&] {
        JNIEnv *env = nullptr;
        ASSERT_EQ(vm_->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr), JNI_OK);
        // Shows only that the thread is about to unregister, not that it is already waiting. The
        // expected order holds either way, because the unregistration may not return before the
        // report has ended.
        started = true;
        // Called as a plain function with a null object, so everything it needs has to come from
        // the pointer.
        EXPECT_TRUE(Java_com_tesmo_TesmoClient_Endpoint_TesmoRoom_UnregisterRoomPropertiesEventListenerNative(env, nullptr, pointer));
        jstring done = env->NewStringUTF("unregistered");
        // This mark goes into the same event list as the listener's own, which puts the events of
        // both threads into one order that can be compared.
        env->CallStaticVoidMethod(settings, env->GetStaticMethodID(settings, "Record", "(Ljava/lang/String;)V"), done);
        EXPECT_FALSE(env->ExceptionCheck());
        env->DeleteLocalRef(done);
        // A thread that attached itself must detach before it ends, or the VM would go on counting
        // it as attached.
        vm_->DetachCurrentThread();
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    Static("Release");
    unregister.join();
    ASSERT_TRUE(membership_.Drain());
    EXPECT_EQ(Heard(), "OnRoomPropertiesChanged begins|OnRoomPropertiesChanged ends|unregistered");
    env_->DeleteGlobalRef(settings);
    ZelRoomPropertiesDestruct(&s);
}

// Every kind of local device from Java: added twice it is listed twice (as its very Java object),
// added to replace the others it is listed alone, removed it is gone; a null or foreign device
// changes nothing. The counts and the dynamic renderer pass to the room unchanged.
TEST_F(TesmoJniRoomPropertiesJvm, EveryKindOfLocalDeviceIsAddedListedAndRemovedFromJava)
{
    VideoCapturerTestPlatform cameraPlatform;
    VideoCapturerScript script;
    script.entries = {{640, 480, 100 * 1000000, 33333333, {"I420"}}};
    ZelString cameraId;
    ZelStringConstructCStr(&cameraId, "camera-0", ZelAllocatorGetDefault());
    ZelVideoCapturer videoCapturer{};
    ASSERT_NE(ZelVideoCapturerConstruct(&videoCapturer, &cameraId, &script, ZelAllocatorGetDefault()), nullptr);
    ZelStringDestruct(&cameraId);
    ScriptedWindowPlatform windowPlatform;
    ZelWindowId windowId = 42;
    ZelWindowCapturer windowCapturer{};
    ASSERT_NE(ZelWindowCapturerConstruct(&windowCapturer, &windowId, ZelAllocatorGetDefault()), nullptr);
    ZelScreen screen{};
    ASSERT_NE(ZelScreenConstruct(&screen, ZelAllocatorGetDefault()), nullptr);
    ZelStringAssignCStr(&screen.id, "1");
    TesmoLocalCamera camera;
    TesmoLocalMicrophone microphone;
    TesmoLocalSpeaker speaker;
    TesmoLocalMonitor monitor;
    TesmoLocalWindowShare share;
    const ZelSharedPtr *endpoint = &audio_->endpoint;
    ASSERT_NE(TesmoLocalCameraConstruct(&camera, endpoint, &videoCapturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalMicrophoneConstruct(&microphone, endpoint, &audio_->capturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalSpeakerConstruct(&speaker, endpoint, &audio_->device, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalMonitorConstruct(&monitor, endpoint, &screen, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalWindowShareConstruct(&share, endpoint, &windowCapturer, ZelAllocatorGetDefault()), nullptr);
    // Each row runs the same steps below. The names of the Java class and of the natives are built
    // from kind, so its spelling has to match theirs exactly.
    const struct {
        const char *kind;
        ZelSharedPtr *device;
        jclass cls;
        bool audio; // the add native takes echo cancellation too
    } kinds[] = {
        {"Camera", &camera, TesmoJniGetClassTesmoLocalCamera(), false},
        {"Microphone", &microphone, TesmoJniGetClassTesmoLocalMicrophone(), true},
        {"Speaker", &speaker, TesmoJniGetClassTesmoLocalSpeaker(), true},
        {"Monitor", &monitor, TesmoJniGetClassTesmoLocalMonitor(), false},
        {"WindowShare", &share, TesmoJniGetClassTesmoLocalWindowShare(), false},
    };
    jclass roomClass = TesmoJniGetClassTesmoRoom();
    const jlong pointer = Pointer(room_);
    for (const auto &k : kinds) {
        const std::string kind = k.kind, type = "Lcom/tesmo/TesmoClient/Device/TesmoLocal" + kind + ";";
        jobject java = env_->NewObject(k.cls, env_->GetMethodID(k.cls, "<init>", "(J)V"), TesmoJniPointer(k.device));
        ASSERT_FALSE(env_->ExceptionCheck()) << kind;
        // For Camera this looks up AddLocalCameraNative with one boolean after the device.
        // Microphone and Speaker have two, the second being echo cancellation, so their signature
        // ends in "ZZ)V".
        jmethodID add = env_->GetMethodID(roomClass, ("AddLocal" + kind + "Native").c_str(), ("(J" + type + (k.audio ? "ZZ)V" : "Z)V")).c_str());
        jmethodID remove = env_->GetMethodID(roomClass, ("RemoveLocal" + kind + "Native").c_str(), ("(J" + type + ")V").c_str());
        jmethodID selected = env_->GetMethodID(roomClass, ("GetSelectedLocal" + kind + "sNative").c_str(), "(JLjava/util/ArrayList;)V");
        ASSERT_FALSE(env_->ExceptionCheck()) << kind;
        // Lists the selected devices as text, "peer " for each entry that is the Java object added
        // here and "other " for anything else. Identity is compared and not equality, so a new
        // Java object made for the same device would be noticed.
        auto listed = [&] {
            jobject list = NewList();
            env_->CallVoidMethod(room_, selected, pointer, list);
            EXPECT_FALSE(env_->ExceptionCheck()) << kind;
            jclass listClass = env_->GetObjectClass(list);
            jmethodID size = env_->GetMethodID(listClass, "size", "()I"), get = env_->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;");
            const jint n = env_->CallIntMethod(list, size);
            EXPECT_FALSE(env_->ExceptionCheck()) << kind;
            std::string out;
            for (jint i = 0; i < n; ++i) {
                jobject e = env_->CallObjectMethod(list, get, i);
                EXPECT_FALSE(env_->ExceptionCheck()) << kind;
                out += env_->IsSameObject(e, java) ? "peer " : "other ";
                env_->DeleteLocalRef(e);
            }
            env_->DeleteLocalRef(listClass);
            env_->DeleteLocalRef(list);
            return out;
        };
        auto call = [&](jmethodID method, jobject device, bool replace) {
            // The three signatures differ, so each needs its own call with exactly the arguments
            // it declares. For a removal the replace flag is ignored.
            if (method == remove) env_->CallVoidMethod(room_, method, pointer, device);
            else if (k.audio) env_->CallVoidMethod(room_, method, pointer, device, jboolean(replace), JNI_TRUE);
            else env_->CallVoidMethod(room_, method, pointer, device, jboolean(replace));
            EXPECT_FALSE(env_->ExceptionCheck()) << kind;
        };
        jstring foreign = TesmoJniString(env_, "not a device");
        call(add, nullptr, false);
        // Java's type check would not let a string pass as a device, but a call through JNI can
        // bring one in, so the native has to tell the class itself.
        call(add, foreign, false);
        EXPECT_EQ(listed(), "") << kind;
        call(add, java, false);
        call(add, java, false);
        EXPECT_EQ(listed(), "peer peer ") << kind;
        // With the replace flag set, the two entries give way to a single one. With the flag
        // clear, as above, the same device was simply appended again.
        call(add, java, true);
        EXPECT_EQ(listed(), "peer ") << kind;
        call(remove, foreign, false);
        call(remove, nullptr, false);
        EXPECT_EQ(listed(), "peer ") << kind;
        call(remove, java, false);
        EXPECT_EQ(listed(), "") << kind;
        jclass cls = env_->GetObjectClass(java);
        // Ends only the Java object. The native device belongs to this test and is still used
        // after the loop.
        env_->CallVoidMethod(java, env_->GetMethodID(cls, "destroy", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        for (jobject o : {static_cast<jobject>(cls), static_cast<jobject>(foreign), java}) env_->DeleteLocalRef(o);
    }

    membership_.ClearCalls();
    EXPECT_TRUE(RoomBool("SetMaxAudioSourcesNative", "(JI)Z", pointer, jint(3)));
    EXPECT_EQ(membership_.Calls().back(), "SetMaxAudioSources(3)");
    const char *kDynamic = "(JLcom/tesmo/TesmoClient/Device/TesmoLocalRenderer;)Z";
    // A null renderer is accepted and means there is none, which is why the positioning call that
    // follows has nothing to act on and returns false.
    EXPECT_TRUE(RoomBool("SetDynamicLocalRendererNative", kDynamic, pointer, static_cast<jobject>(nullptr)));
    EXPECT_FALSE(RoomBool("SetDynamicGenerationPositionNative", "(JIIIIIJ)Z", pointer, jint(0), jint(0), jint(0), jint(320), jint(180),
                          jlong(33333333)))
        << "no dynamic renderer";

    // The camera, the microphone and the speaker are disabled before their references are given
    // back. The screen and the two capturers go last, because the devices were built on them.
    TesmoLocalCameraDisable(&camera);
    TesmoLocalMicrophoneDisable(&microphone);
    TesmoLocalSpeakerDisable(&speaker);
    for (ZelSharedPtr *d : {&camera, &microphone, &speaker, &monitor, &share}) ZelSharedPtrDestruct(d);
    ZelScreenDestruct(&screen);
    ZelWindowCapturerDestruct(&windowCapturer);
    ZelVideoCapturerDestruct(&videoCapturer);
}

} // namespace
