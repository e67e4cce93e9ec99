// The statistics tree between the library's records and the Stats classes in the real Java VM
// under -Xcheck:jni: every kind of field both ways (32-bit numbers as Java ints and as widened
// longs, the one 64-bit number kept to 32 bits, the signed energy, texts without buffer), the
// lists in order with the caller's elements first, null and foreign elements left out with a
// log line, the endpoint's tree from Java, and random Java objects read in and written back.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniStats.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "jvm/TesmoJniJvm.h"

namespace {

using namespace zeltest;

// Builds statistics records by hand or Java objects by reflection, sends them through the
// converters, and reads the other side field by field to prove what each crossing keeps, cuts or
// leaves out. The fixture's helpers reach Java fields by name and descriptor, so the tests depend
// on the Java classes' declared types as well as their values. Records are constructed with an
// allocator, handed to a converter and destructed, while Java objects are held by local references
// that the tests free. The later tests go through the endpoint's and user's own Java methods,
// refuse memory request by request, and cross random objects. The last test uses the same helpers
// for the file logger, tag and location.
constexpr char kStats[] = "com/tesmo/TesmoClient/Stats/";
constexpr char kList[] = "Ljava/util/ArrayList;";
constexpr char kString[] = "Ljava/lang/String;";

// Gives a field descriptor, for example Lcom/tesmo/TesmoClient/Stats/TesmoRateShaperStats; for
// TesmoRateShaperStats. FindClass in New wants the same path without the leading L and the closing
// semicolon, which is why New joins the parts itself.
std::string Sig(const char *cls) { return std::string("L") + kStats + cls + ";"; }

// A library string of the text, for records built by hand.
void SetText(ZelString *s, const char *text) { ZelStringAssignCStr(s, text); }

// Field access by name for objects of the Stats package, on the test thread's env_. The helpers
// that return a jobject hand out a new local reference, or null, and the caller must delete it;
// the ones that return a number, a bool or a std::string free what they used on the way.
class TesmoJniStatsJvm : public TesmoJniEndpointJvm {
protected:
    // Runs the constructor without arguments, unlike AllocObject further down. The tests rely on
    // it to leave lists in place, since they fetch a list from a new object and add to it at once.
    jobject New(const char *cls)
    {
        jclass c = env_->FindClass((std::string(kStats) + cls).c_str());
        jobject o = env_->NewObject(c, env_->GetMethodID(c, "<init>", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck()) << cls;
        env_->DeleteLocalRef(c);
        return o;
    }
    jfieldID Id(jobject o, const char *name, const char *signature)
    {
        jclass c = env_->GetObjectClass(o);
        jfieldID id = env_->GetFieldID(c, name, signature);
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        env_->ExceptionClear();
        env_->DeleteLocalRef(c);
        return id;
    }
    jobject Get(jobject o, const char *name, const char *signature) { return env_->GetObjectField(o, Id(o, name, signature)); }
    jobject Get(jobject o, const char *name, const std::string &signature) { return Get(o, name, signature.c_str()); }
    // Java's int is signed, so an unsigned 32-bit value from 2147483648 up reads as negative:
    // 4294967295 comes out as -1, and 2147483648 as INT32_MIN.
    jint Int(jobject o, const char *name) { return env_->GetIntField(o, Id(o, name, "I")); }
    jlong Long(jobject o, const char *name) { return env_->GetLongField(o, Id(o, name, "J")); }
    bool Bool(jobject o, const char *name) { return env_->GetBooleanField(o, Id(o, name, "Z")) == JNI_TRUE; }
    // The text is compared as UTF-8 bytes, so an e with an acute accent is written as c3 a9 in the
    // expected values.
    std::string Str(jobject o, const char *name)
    {
        auto s = static_cast<jstring>(Get(o, name, kString));
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    void SetInt(jobject o, const char *name, jint v) { env_->SetIntField(o, Id(o, name, "I"), v); }
    void SetLong(jobject o, const char *name, jlong v) { env_->SetLongField(o, Id(o, name, "J"), v); }
    // A null v is stored as null, which is how the tests take away a text, a nested record or a
    // whole list. The caller's reference to v stays its own to delete.
    void SetObject(jobject o, const char *name, const std::string &signature, jobject v)
    {
        env_->SetObjectField(o, Id(o, name, signature.c_str()), v);
    }
    void SetString(jobject o, const char *name, const char *text)
    {
        jstring s = TesmoJniString(env_, text);
        SetObject(o, name, kString, s);
        // The field now keeps the string alive by itself, so the local reference can go.
        env_->DeleteLocalRef(s);
    }
    jint Size(jobject list)
    {
        jclass c = env_->GetObjectClass(list);
        const jint n = env_->CallIntMethod(list, env_->GetMethodID(c, "size", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(c);
        return n;
    }
    // An index past the end throws in Java and is caught by the exception check, so the tests
    // assert a list's size before they walk it. A null element comes back as a null reference.
    jobject At(jobject list, jint i)
    {
        jclass c = env_->GetObjectClass(list);
        jobject o = env_->CallObjectMethod(list, env_->GetMethodID(c, "get", "(I)Ljava/lang/Object;"), i);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(c);
        return o;
    }
    // Takes null and objects of any class: generics are erased at run time, so the list accepts
    // what the converters are meant to leave out. The boolean is dropped because ArrayList's add
    // returns true.
    void Add(jobject list, jobject element)
    {
        jclass c = env_->GetObjectClass(list);
        env_->CallBooleanMethod(list, env_->GetMethodID(c, "add", "(Ljava/lang/Object;)Z"), element);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(c);
    }
    // The element of a list field of a list field's element, and so on.
    jobject Element(jobject o, const char *list, jint i)
    {
        jobject l = Get(o, list, kList);
        // A null list gives a null element rather than a call on a null object.
        jobject e = l != nullptr ? At(l, i) : nullptr;
        TesmoJniDelete(env_, l);
        return e;
    }
    jint ListSize(jobject o, const char *list)
    {
        jobject l = Get(o, list, kList);
        EXPECT_NE(l, nullptr) << list;
        // EXPECT_NE only records the failure and goes on, so a null list needs a value of its own:
        // -1 can't be taken for the 0 of an empty list.
        const jint n = l != nullptr ? Size(l) : -1;
        TesmoJniDelete(env_, l);
        return n;
    }
    std::string Format(jobject o)
    {
        jobject f = Get(o, "format", "Lcom/tesmo/TesmoClient/Endpoint/TesmoMediaFormat;");
        std::string out = Text(env_, f);
        TesmoJniDelete(env_, f);
        return out;
    }
};

// An endpoint's record as the library holds it, written into a new Java tree: each kind of field
// by its own rule, the device lists in vector order with their nested streams, and the users'
// rooms through the same converters as a room's own statistics.
TEST_F(TesmoJniStatsJvm, AnEndpointRecordBecomesAJavaTreeFieldByField)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    TesmoEndpointStats e;
    TesmoEndpointStatsConstruct(&e, a);
    SetText(&e.applicationTag, "t\xc3\xa9st \xf0\x9f\x98\x80");
    // The largest 32-bit value goes into a field that is an int in Java, so it must come back as
    // -1 with no bit lost.
    e.processorSpeed = 4294967295u;
    e.processorLogicalCores = 8;

    TesmoLocalVideoSourceStats camera;
    TesmoLocalVideoSourceStatsConstruct(&camera, a);
    SetText(&camera.name, "front");
    // Width and totalFrames hold the same number but follow different rules: width is a long in
    // Java and stays 4294967295, while totalFrames is an int and reads -1. A converter that mixed
    // up the two kinds would fail on one of them.
    camera.width = 4294967295u;
    camera.height = 720;
    camera.totalFrames = 4294967295u;
    camera.frameIntervalSet = 0xFFFFFFFFFFFFFFFFull;
    camera.format = TESMO_MEDIAFORMAT_yuvs;
    for (const char *name : {"first", "second"}) {
        TesmoLocalRendererStreamStats s;
        TesmoLocalRendererStreamStatsConstruct(&s, a);
        SetText(&s.name, name);
        s.bufferDropped = 2147483648u;
        // The vector must hold a copy of its own, since s is destructed on the next line and its
        // name is still expected in the Java tree later. The same pattern of construct, fill, push
        // and destruct is used for the records below.
        ZelVector_TesmoLocalRendererStreamStatsPushBack(&camera.localRendererStreams, &s);
        TesmoLocalRendererStreamStatsDestruct(&s);
    }
    TesmoRemoteRendererStreamStats out;
    TesmoRemoteRendererStreamStatsConstruct(&out, a);
    out.framesDropped = 4294967295u;
    out.fps = 4294967295u;
    // Above 4294967296, so a value cut to 32 bits would show as 705032704 instead.
    out.sendNetworkRtt = 5000000000ull;
    ZelVector_TesmoRemoteRendererStreamStatsPushBack(&camera.remoteRendererStreams, &out);
    TesmoRemoteRendererStreamStatsDestruct(&out);
    ZelVector_TesmoLocalVideoSourceStatsPushBack(&e.localCameraStats, &camera);
    // Changed after the first push, so the same record serves twice: the camera list must still
    // show 4294967295 and the monitor list 1, which also tells the two lists apart.
    camera.width = 1;
    ZelVector_TesmoLocalVideoSourceStatsPushBack(&e.localMonitorStats, &camera);
    TesmoLocalVideoSourceStatsDestruct(&camera);

    TesmoNetworkInterfaceStats lo;
    TesmoNetworkInterfaceStatsConstruct(&lo, "lo", "LOOPBACK", true, a);
    ZelVector_TesmoNetworkInterfaceStatsPushBack(&e.networkInterfaceStats, &lo);
    TesmoNetworkInterfaceStatsDestruct(&lo);

    // A user in one room with one participant whose camera is shown at a 64-bit pixel rate and
    // whose microphone plays on a speaker at a negative energy.
    TesmoUserStats user;
    TesmoUserStatsConstruct(&user, a);
    SetText(&user.host, "localhost");
    user.port = 2147483648u;
    TesmoRoomStats room;
    TesmoRoomStatsConstruct(&room, a);
    SetText(&room.id, "standup");
    room.bandwidthVideo.totalTransmitBitRate = 4294967295u;
    room.rateShaperApp.dropNormal = 3;
    // Needs 33 bits, so it arrives whole only if the field crosses as a 64-bit long.
    room.sendBitRateTotal = 0x123456789ull;
    TesmoParticipantStats participant;
    TesmoParticipantStatsConstruct(&participant, a);
    SetText(&participant.userId, "bob@localhost");
    TesmoRemoteVideoSourceStats remote;
    TesmoRemoteVideoSourceStatsConstruct(&remote, a);
    // The upper and lower halves differ, so the test can tell which one survives. The Java field
    // is an int and gets 0x87654321, which is -2023406815 as a signed number.
    remote.showPixelRate = 0x1234567887654321ull;
    remote.codecFir = 4294967295u;
    remote.maxStreamWidth = 4294967295u;
    ZelVector_TesmoRemoteVideoSourceStatsPushBack(&participant.remoteCameraStats, &remote);
    TesmoRemoteVideoSourceStatsDestruct(&remote);
    TesmoRemoteMicrophoneStats mic;
    TesmoRemoteMicrophoneStatsConstruct(&mic, a);
    TesmoLocalSpeakerStreamStats play;
    TesmoLocalSpeakerStreamStatsConstruct(&play, a);
    // The energy is signed: it must arrive as -5, not as the unsigned 4294967291.
    play.lastEnergy = -5;
    play.format = TESMO_MEDIAFORMAT_raw;
    ZelVector_TesmoLocalSpeakerStreamStatsPushBack(&mic.localSpeakerStreams, &play);
    TesmoLocalSpeakerStreamStatsDestruct(&play);
    ZelVector_TesmoRemoteMicrophoneStatsPushBack(&participant.remoteMicrophoneStats, &mic);
    TesmoRemoteMicrophoneStatsDestruct(&mic);
    // The tree is filled from the leaves up. Each push copies the record as it stands, so the
    // participant needs its camera and microphone before it goes into the room, and the room its
    // participant before it goes into the user.
    ZelVector_TesmoParticipantStatsPushBack(&room.participantStats, &participant);
    TesmoParticipantStatsDestruct(&participant);
    ZelVector_TesmoRoomStatsPushBack(&user.roomStats, &room);
    TesmoRoomStatsDestruct(&room);
    // A call's record goes under the user's calls, apart from its rooms.
    TesmoRoomStats call;
    TesmoRoomStatsConstruct(&call, a);
    ZelStringAssignCStr(&call.id, "call-1");
    call.receiveBitRateTotal = 96000;
    ZelVector_TesmoRoomStatsPushBack(&user.callStats, &call);
    TesmoRoomStatsDestruct(&call);
    ZelVector_TesmoUserStatsPushBack(&e.userStats, &user);
    TesmoUserStatsDestruct(&user);

    jobject root = TesmoEndpointStatsToJava_(env_, &e);
    // The record goes away before a single field of the tree is read, so anything Java still shows
    // must be its own copy and not point into library memory.
    TesmoEndpointStatsDestruct(&e);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(env_->IsInstanceOf(root, TesmoJniGetClassTesmoEndpointStats()));
    EXPECT_EQ(Str(root, "applicationTag"), "t\xc3\xa9st \xf0\x9f\x98\x80");
    EXPECT_EQ(Str(root, "id"), ""); // a text without buffer
    EXPECT_EQ(Int(root, "processorSpeed"), -1);
    EXPECT_EQ(Int(root, "processorLogicalCores"), 8);
    const std::pair<const char *, jint> sizes[] = {{"localCameraStats", 1},     {"localMicrophoneStats", 0}, {"localMonitorStats", 1},
                                                   {"localRendererStats", 0},   {"localSpeakerStats", 0},    {"localWindowShareStats", 0},
                                                   {"networkInterfaceStats", 1}, {"userStats", 1}};
    // The sizes are checked for all eight lists, so an element written to the wrong list shows up
    // twice: once as missing and once as a surplus.
    for (const auto &[list, n] : sizes) EXPECT_EQ(ListSize(root, list), n) << list;

    jobject cam = Element(root, "localCameraStats", 0);
    EXPECT_TRUE(env_->IsInstanceOf(cam, TesmoJniGetClassTesmoLocalVideoSourceStats()));
    EXPECT_EQ(Str(cam, "name"), "front");
    EXPECT_EQ(Long(cam, "width"), 4294967295LL); // widened
    EXPECT_EQ(Long(cam, "height"), 720);
    EXPECT_EQ(Int(cam, "totalFrames"), -1); // the same 32 bits as Java's int
    EXPECT_EQ(Long(cam, "frameIntervalSet"), -1);
    EXPECT_EQ(Format(cam), "TESMO_MEDIAFORMAT_yuvs");
    // Fatal on purpose: the loop below asks for elements 0 and 1 and would go past the end of a
    // shorter list.
    ASSERT_EQ(ListSize(cam, "localRendererStreams"), 2);
    for (jint i = 0; i < 2; ++i) {
        jobject s = Element(cam, "localRendererStreams", i);
        EXPECT_EQ(Str(s, "name"), i == 0 ? "first" : "second");
        EXPECT_EQ(Int(s, "bufferDropped"), INT32_MIN);
        env_->DeleteLocalRef(s);
    }
    ASSERT_EQ(ListSize(cam, "remoteRendererStreams"), 1);
    jobject sent = Element(cam, "remoteRendererStreams", 0);
    EXPECT_EQ(Long(sent, "framesDropped"), 4294967295LL);
    EXPECT_EQ(Int(sent, "fps"), -1);
    EXPECT_EQ(Long(sent, "sendNetworkRtt"), 5000000000LL);
    EXPECT_EQ(Str(sent, "codecName"), "");
    jobject monitor = Element(root, "localMonitorStats", 0);
    // Cameras and monitors share one Java class, so only the width tells that this element came
    // from the monitor list.
    EXPECT_TRUE(env_->IsInstanceOf(monitor, TesmoJniGetClassTesmoLocalVideoSourceStats()));
    EXPECT_EQ(Long(monitor, "width"), 1);
    jobject nic = Element(root, "networkInterfaceStats", 0);
    EXPECT_TRUE(Bool(nic, "isUp"));
    EXPECT_EQ(Str(nic, "type"), "LOOPBACK");

    jobject u = Element(root, "userStats", 0);
    EXPECT_EQ(Str(u, "host"), "localhost");
    EXPECT_EQ(Int(u, "port"), INT32_MIN);
    ASSERT_EQ(ListSize(u, "roomStats"), 1);
    ASSERT_EQ(ListSize(u, "callStats"), 1);
    jobject c = Element(u, "callStats", 0);
    EXPECT_EQ(Str(c, "id"), "call-1");
    EXPECT_EQ(Long(c, "receiveBitRateTotal"), 96000);
    env_->DeleteLocalRef(c);
    jobject r = Element(u, "roomStats", 0);
    EXPECT_EQ(Str(r, "id"), "standup");
    EXPECT_EQ(Long(r, "sendBitRateTotal"), 0x123456789LL);
    jobject video = Get(r, "bandwidthVideo", Sig("TesmoBandwidthSummaryStats"));
    EXPECT_EQ(Int(video, "totalTransmitBitRate"), -1);
    jobject shaper = Get(r, "rateShaperApp", Sig("TesmoRateShaperStats"));
    EXPECT_EQ(Int(shaper, "dropNormal"), 3);
    // These two blocks were never touched in the record, yet they must be objects and not null, so
    // Java code can read their fields without asking first.
    for (const char *block : {"bandwidthApp", "bandwidthAudio"}) {
        jobject b = Get(r, block, Sig("TesmoBandwidthSummaryStats"));
        EXPECT_NE(b, nullptr) << block;
        TesmoJniDelete(env_, b);
    }
    EXPECT_EQ(ListSize(r, "transportInformation"), 0);
    jobject p = Element(r, "participantStats", 0);
    EXPECT_EQ(Str(p, "userId"), "bob@localhost");
    jobject rc = Element(p, "remoteCameraStats", 0);
    EXPECT_EQ(Int(rc, "showPixelRate"), static_cast<jint>(0x87654321u)); // its low 32 bits
    EXPECT_EQ(Long(rc, "codecFir"), 4294967295LL);
    EXPECT_EQ(Int(rc, "maxStreamWidth"), -1);
    jobject rm = Element(p, "remoteMicrophoneStats", 0);
    jobject sp = Element(rm, "localSpeakerStreams", 0);
    EXPECT_EQ(Int(sp, "lastEnergy"), -5);
    EXPECT_EQ(Format(sp), "TESMO_MEDIAFORMAT_raw");
    for (jobject o : {sp, rm, rc, p, shaper, video, r, u, nic, monitor, sent, cam, root}) TesmoJniDelete(env_, o);
}

// An endpoint that measured nothing still gives every list, empty, and every text.
TEST_F(TesmoJniStatsJvm, AnEmptyEndpointRecordGivesItsEightListsEmpty)
{
    TesmoEndpointStats e;
    TesmoEndpointStatsConstruct(&e, ZelAllocatorGetDefault());
    // Nothing was set between construct and convert, so the strings and vectors are as the
    // constructor left them. Java must still get empty lists and empty texts rather than nulls.
    jobject root = TesmoEndpointStatsToJava_(env_, &e);
    TesmoEndpointStatsDestruct(&e);
    ASSERT_NE(root, nullptr);
    for (const char *list : {"localCameraStats", "localMicrophoneStats", "localMonitorStats", "localRendererStats", "localSpeakerStats",
                             "localWindowShareStats", "networkInterfaceStats", "userStats"})
        EXPECT_EQ(ListSize(root, list), 0) << list;
    for (const char *text : {"applicationTag", "buildTag", "id", "libraryVersion", "osName", "osVersion", "processorBrand", "processorModel",
                             "timeStamp"})
        EXPECT_EQ(Str(root, text), "") << text;
    env_->DeleteLocalRef(root);
}

// A room object from Java read into the record: every kind of field, a long above 32 bits in a
// 32-bit field as its low bits, the int of a 64-bit field as its low bits; a null or foreign
// list element, a null text and a null nested record left out with a line each. Written back,
// the record gives the same values (the long field now holding only its low bits).
TEST_F(TesmoJniStatsJvm, ARoomObjectCrossesToTheRecordAndBack)
{
    jobject room = New("TesmoRoomStats");
    SetString(room, "id", "r\xc3\xa9union");
    // The way in mirrors the way out: -1 in a Java int becomes 4294967295 in the unsigned field.
    SetInt(room, "cpuUsage", -1);
    SetLong(room, "maxEncodePixelRate", -2);
    SetObject(room, "reflectorId", kString, nullptr);
    // With its nested record set to null, the field in the library's record keeps what its
    // constructor gave it, and the log gets one line.
    SetObject(room, "rateShaperVideo", Sig("TesmoRateShaperStats"), nullptr);
    jobject shaper = Get(room, "rateShaperAudio", Sig("TesmoRateShaperStats"));
    SetInt(shaper, "packetsRetransmit", 77);
    jobject participants = Get(room, "participantStats", kList);
    jobject participant = New("TesmoParticipantStats");
    SetString(participant, "name", "Bob");
    jobject camera = New("TesmoRemoteVideoSourceStats");
    // This is 4294967301, one bit too wide for the record's 32-bit width. The low 32 bits are 5,
    // and 5 is also what comes back to Java.
    SetLong(camera, "width", 0x100000005LL);
    // The record's field has 64 bits but Java's has 32. The int is widened without its sign, so -2
    // becomes 0xFFFFFFFE and not 0xFFFFFFFFFFFFFFFE; maxEncodePixelRate, a long in Java, does give
    // the latter.
    SetInt(camera, "showPixelRate", -2);
    SetLong(camera, "receiveNetworkBitRate", 4294967295LL);
    jobject cameras = Get(participant, "remoteCameraStats", kList);
    Add(cameras, camera);
    // The real participant stands between a null and a string. Only one of the three may reach the
    // record, and the bad neighbours on either side must not stop the reading or take its place.
    Add(participants, nullptr);
    Add(participants, participant);
    jstring foreign = TesmoJniString(env_, "not a participant");
    Add(participants, foreign);

    // Opened before the conversion, since it has to catch the lines that the reading writes.
    ZelLogCapture log;
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    // True although parts were left out: a bad part costs only itself. The answer is false when
    // the object as a whole is null or of another class, as the next test shows.
    ASSERT_TRUE(TesmoRoomStatsFromJava_(env_, room, &stats));
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(log.Count("participantStats: a null TesmoParticipantStats skipped"), 1u);
    EXPECT_EQ(log.Count("participantStats: a foreign object for TesmoParticipantStats skipped"), 1u);
    EXPECT_EQ(log.Count("TesmoRoomStats.reflectorId: a null text skipped"), 1u);
    EXPECT_EQ(log.Count("rateShaperVideo: a null TesmoRateShaperStats skipped"), 1u);
    EXPECT_EQ(ZelStringCStr(&stats.id), std::string("r\xc3\xa9union"));
    EXPECT_EQ(stats.cpuUsage, 4294967295u);
    EXPECT_EQ(stats.maxEncodePixelRate, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(stats.rateShaperAudio.packetsRetransmit, 77u);
    // Fatal, because the next line takes the vector's first element directly.
    ASSERT_EQ(ZelVector_TesmoParticipantStatsSize(&stats.participantStats), 1u);
    const TesmoParticipantStats &p = stats.participantStats.begin[0];
    EXPECT_EQ(ZelStringCStr(&p.name), std::string("Bob"));
    ASSERT_EQ(ZelVector_TesmoRemoteVideoSourceStatsSize(&p.remoteCameraStats), 1u);
    const TesmoRemoteVideoSourceStats &c = p.remoteCameraStats.begin[0];
    EXPECT_EQ(c.width, 5u);
    EXPECT_EQ(c.showPixelRate, 0xFFFFFFFEull);
    EXPECT_EQ(c.receiveNetworkBitRate, 4294967295u);

    jobject back = New("TesmoRoomStats");
    // Fills an object that already exists, unlike TesmoEndpointStatsToJava_, which makes the root
    // and returns it.
    TesmoRoomStatsToJava_(env_, &stats, back);
    TesmoRoomStatsDestruct(&stats);
    EXPECT_EQ(Str(back, "id"), "r\xc3\xa9union");
    // The null text doesn't come back as null: it was left out on the way in, so the record held
    // an empty text and Java gets that.
    EXPECT_EQ(Str(back, "reflectorId"), "");
    EXPECT_EQ(Int(back, "cpuUsage"), -1);
    EXPECT_EQ(Long(back, "maxEncodePixelRate"), -2);
    jobject backShaper = Get(back, "rateShaperVideo", Sig("TesmoRateShaperStats"));
    // Likewise the nested record that was null in the first object is a real one in the second.
    EXPECT_NE(backShaper, nullptr);
    ASSERT_EQ(ListSize(back, "participantStats"), 1);
    jobject bp = Element(back, "participantStats", 0);
    jobject bc = Element(bp, "remoteCameraStats", 0);
    EXPECT_EQ(Long(bc, "width"), 5);
    EXPECT_EQ(Int(bc, "showPixelRate"), -2);
    EXPECT_EQ(Long(bc, "receiveNetworkBitRate"), 4294967295LL);
    for (jobject o : {bc, bp, backShaper, back, static_cast<jobject>(foreign), cameras, camera, participant, participants, shaper, room})
        TesmoJniDelete(env_, o);
}

// A null or foreign object is no room: nothing is read (and the natives fill nothing).
TEST_F(TesmoJniStatsJvm, ANullOrForeignObjectIsNoStatistics)
{
    ZelLogCapture log;
    TesmoRoomStats stats;
    TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoRoomStatsFromJava_(env_, nullptr, &stats));
    jobject user = New("TesmoUserStats");
    EXPECT_FALSE(TesmoRoomStatsFromJava_(env_, user, &stats));
    TesmoRoomStatsDestruct(&stats);
    // Exactly one line is expected for the foreign object, with the class that was wanted and not
    // the one that came.
    EXPECT_EQ(log.Count("a foreign object for TesmoRoomStats skipped"), 1u);
    env_->DeleteLocalRef(user);
}

// A user's statistics from Java: the object's own rooms are read in and come back first, the
// user's values replace its texts, and the native answers true. A user in no room adds none.
TEST_F(TesmoJniStatsJvm, AUsersStatisticsKeepTheObjectsRoomsFirst)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    jobject stats = New("TesmoUserStats");
    // A value the user doesn't have. Finding an empty host afterwards proves that the native wrote
    // the field and did not just leave the object alone.
    SetString(stats, "host", "stale");
    jobject kept = New("TesmoRoomStats");
    SetString(kept, "id", "kept");
    SetLong(kept, "receiveBitRateTotal", 64);
    jobject rooms = Get(stats, "roomStats", kList);
    Add(rooms, kept);
    jclass cls = TesmoJniGetClassTesmoUser();
    const jboolean done = env_->CallBooleanMethod(user, env_->GetMethodID(cls, "GetStats", "(Lcom/tesmo/TesmoClient/Stats/TesmoUserStats;)Z"), stats);
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_TRUE(done);
    EXPECT_EQ(Str(stats, "host"), "");
    ASSERT_EQ(ListSize(stats, "roomStats"), 1);
    jobject back = Element(stats, "roomStats", 0);
    // The room went through a library record and was built anew, so Java code that kept a
    // reference to its old room object won't see it in the list any more.
    EXPECT_FALSE(env_->IsSameObject(back, kept)); // a new object of the same values
    EXPECT_EQ(Str(back, "id"), "kept");
    EXPECT_EQ(Long(back, "receiveBitRateTotal"), 64);
    for (jobject o : {back, rooms, kept, stats}) TesmoJniDelete(env_, o);
    Destroy(user);
    Destroy(endpoint);
    for (jobject o : {user, endpoint}) env_->DeleteLocalRef(o);
}

// The endpoint's own tree from Java names the endpoint and the host's interfaces, as its JSON
// text does; two Java threads asking for either form at once never meet a record being rebuilt.
TEST_F(TesmoJniStatsJvm, TheEndpointsTreeFromJavaAgreesWithItsTextAndBothMayBeAskedAtOnce)
{
    jobject endpoint = NewEndpoint();
    jclass cls = TesmoJniGetClassTesmoEndpoint();
    jmethodID getStats = env_->GetMethodID(cls, "GetStats", "()Lcom/tesmo/TesmoClient/Stats/TesmoEndpointStats;");
    jmethodID getJson = env_->GetMethodID(cls, "GetStatsJson", "()Ljava/lang/String;");
    jobject root = env_->CallObjectMethod(endpoint, getStats);
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_NE(root, nullptr);
    auto id = static_cast<jstring>(CallObject(endpoint, "GetId", "()Ljava/lang/String;"));
    EXPECT_EQ(Str(root, "id"), Utf8(env_, id));
    EXPECT_FALSE(Str(root, "timeStamp").empty());
    auto json = static_cast<jstring>(env_->CallObjectMethod(endpoint, getJson));
    ASSERT_FALSE(env_->ExceptionCheck());
    const std::string text = Utf8(env_, json);
    // Searched with its quotes and key, so the id must stand as the value of an id field and not
    // just somewhere in the text.
    EXPECT_NE(text.find("\"id\":\"" + Utf8(env_, id) + "\""), std::string::npos) << text;
    const jint interfaces = ListSize(root, "networkInterfaceStats");
    // A host may report no interface at all; then there is no name to compare.
    if (interfaces > 0) {
        jobject first = Element(root, "networkInterfaceStats", 0);
        EXPECT_NE(text.find("\"name\":\"" + Str(first, "name") + "\""), std::string::npos) << text;
        env_->DeleteLocalRef(first);
    }
    for (jobject o : {static_cast<jobject>(json), static_cast<jobject>(id), root}) env_->DeleteLocalRef(o);

    // A local reference is valid only in the thread that got it, so the other threads need a
    // global one. The method ids may be shared as they are.
    jobject global = env_->NewGlobalRef(endpoint);
    auto ask = [&](bool tree) {
        JNIEnv *env = nullptr;
        // A JNIEnv belongs to one thread, so each new thread attaches and uses its own instead of
        // env_. The assertion leaves only this lambda, not the test.
        ASSERT_EQ(vm_->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr), JNI_OK);
        for (int i = 0; i < 40; ++i) {
            jobject o = env->CallObjectMethod(global, tree ? getStats : getJson);
            EXPECT_FALSE(env->ExceptionCheck());
            EXPECT_NE(o, nullptr);
            // No Java method called this code, so nothing would free the references on return;
            // they would pile up over the 40 rounds until the thread detaches.
            env->DeleteLocalRef(o);
        }
        // A thread has to detach before it ends, and everything it did with its env comes before
        // this.
        vm_->DetachCurrentThread();
    };
    // Two threads ask for the tree and one for the text, 40 times each, so tree meets tree as well
    // as text.
    std::thread a(ask, true), b(ask, false), c(ask, true);
    // All three must be done before the global reference and the endpoint go, as the lambda uses
    // both up to its last call.
    a.join();
    b.join();
    c.join();
    env_->DeleteGlobalRef(global);
    Destroy(endpoint);
    env_->DeleteLocalRef(endpoint);
}

// A room object read in while the allocator refuses each request in turn: whatever cannot be
// kept is left out (a text empty, an element dropped), what is kept is whole, and the record
// gives everything back; written back to Java, it makes a whole object.
TEST_F(TesmoJniStatsJvm, AnObjectReadWhileMemoryIsRefusedKeepsWholeElementsAndLeavesNothing)
{
    jobject room = New("TesmoRoomStats");
    SetString(room, "id", "standup@conference.localhost");
    jobject participant = New("TesmoParticipantStats");
    SetString(participant, "name", "A participant with a name longer than the smallest text block");
    jobject camera = New("TesmoRemoteVideoSourceStats");
    SetString(camera, "showState", "shown");
    jobject stream = New("TesmoLocalRendererStreamStats");
    SetString(stream, "name", "renderer");
    // The lists are fetched first and filled from the inside out, though for Java objects the
    // order doesn't matter: a list holds references, not copies.
    jobject streams = Get(camera, "localRendererStreams", kList), cameras = Get(participant, "remoteCameraStats", kList),
            participants = Get(room, "participantStats", kList);
    Add(streams, stream);
    Add(cameras, camera);
    Add(participants, participant);
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Both the thread's allocator and the record's are the ledger, so a refusal can strike in
        // the JNI helpers' own requests as well as in the record's.
        TesmoJniSetThreadAllocator_(ledger);
        TesmoRoomStats stats;
        TesmoRoomStatsConstruct(&stats, ledger);
        // Running out of memory doesn't turn the answer to false, so a caller can't learn from it
        // that something was left out.
        EXPECT_TRUE(TesmoRoomStatsFromJava_(env_, room, &stats));
        const size_t kept = ZelVector_TesmoParticipantStatsSize(&stats.participantStats);
        EXPECT_LE(kept, 1u);
        // The camera is looked at only if its participant was kept; with none, begin[0] would be
        // out of range.
        if (kept == 1) EXPECT_LE(ZelVector_TesmoRemoteVideoSourceStatsSize(&stats.participantStats.begin[0].remoteCameraStats), 1u);
        jobject back = New("TesmoRoomStats");
        TesmoRoomStatsToJava_(env_, &stats, back);
        EXPECT_FALSE(env_->ExceptionCheck());
        // Java must show just as many participants as the record kept, none or one, so the writing
        // adds no half-made element of its own.
        EXPECT_EQ(ListSize(back, "participantStats"), static_cast<jint>(kept));
        env_->DeleteLocalRef(back);
        // Destructed within the round, so the memory goes back to the ledger that gave it.
        TesmoRoomStatsDestruct(&stats);
        // The ledger is only lent to this lambda, so it is taken off the thread before returning.
        TesmoJniSetThreadAllocator_(nullptr);
    });
    // Guards the test itself: if the reading stopped asking the ledger for memory, the rounds
    // would be few and the checks above would prove nothing.
    EXPECT_GE(rounds, 8u);
    for (jobject o : {participants, cameras, streams, stream, camera, participant, room}) env_->DeleteLocalRef(o);
}

// Random Java statistics objects, seeded and bounded: texts of any characters (lone surrogates
// included), any numbers, nulls in place of texts, records and lists, and lists of nulls, foreign
// objects and real elements (one list of 10^5). Each is read in and written back in a frame of
// 16 local references: the VM warns of nothing, every real element survives in order, and
// nothing else does.
TEST_F(TesmoJniStatsJvm, RandomJavaObjectsCrossWithoutFaultOrLeftOverReferences)
{
    // A fixed seed with a generator whose sequence the C++ standard lays down, so the round number
    // in a failure message leads back to the same kind of object on the next run.
    std::mt19937 random(20261229);
    // Gives 0 to n - 1, so pick(4) == 0 is true about one time in four. n must be above 0, as it
    // is the divisor.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto randomText = [&]() {
        std::u16string s;
        const int n = pick(4) == 0 ? 300 : pick(12);
        // About a third of the units come from 0xD800 to 0xDFFF, mostly without a fitting partner,
        // and the rest may be any unit, zero included. NewString takes UTF-16 units and a length,
        // so neither a lone surrogate nor a zero ends or spoils the text, as could happen with a C
        // string.
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(pick(3) == 0 ? 0xD800 + pick(0x800) : pick(0x10000)));
        return env_->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
    };
    jclass transportClass = TesmoJniGetClassTesmoMediaConnectionTransportInfo();
    for (int round = 0; round < 60; ++round) {
        const bool huge = round == 7;
        jobject room = New("TesmoRoomStats");
        jstring idText = randomText();
        // The string is made even when null is stored, so the clean-up at the end of the round is
        // the same in both cases.
        SetObject(room, "id", kString, pick(5) == 0 ? nullptr : idText);
        SetInt(room, "staticSources", static_cast<jint>(random()));
        SetLong(room, "sendBitRateAvailable", static_cast<jlong>((static_cast<uint64_t>(random()) << 32) | random()));
        if (pick(4) == 0) SetObject(room, "bandwidthAudio", Sig("TesmoBandwidthSummaryStats"), nullptr);
        if (pick(6) == 0) SetObject(room, "participantGenerationStats", kList, nullptr);
        jobject transports = Get(room, "transportInformation", kList);
        // The expected connectionType of each real element, in list order; nulls and foreign
        // objects add nothing to it.
        std::vector<std::string> kept;
        const int n = huge ? 100000 : pick(20);
        for (int i = 0; i < n; ++i) {
            // 0 is a null, 1 a foreign object, 2 an element without text and 3 one marked with its
            // index. The huge list has a null at every 50th place, which makes 2000 nulls and
            // 98000 real elements, the latter all marked.
            const int what = huge ? (i % 50 == 0 ? 0 : 2) : pick(4);
            if (what == 0) {
                Add(transports, nullptr);
            } else if (what == 1) {
                jobject other = New("TesmoRateShaperStats");
                Add(transports, other);
                env_->DeleteLocalRef(other);
            } else {
                // Made without its constructor, every text is null: each is read as "".
                jobject t = huge ? env_->NewObject(transportClass, env_->GetMethodID(transportClass, "<init>", "()V"))
                                 : env_->AllocObject(transportClass);
                const std::string mark = std::to_string(i);
                if (what == 3 || huge) SetString(t, "connectionType", mark.c_str());
                SetInt(t, "connectionId", i);
                Add(transports, t);
                // Freed at once, or the huge list would leave some 98000 local references open at
                // the same time.
                env_->DeleteLocalRef(t);
                kept.push_back(what == 3 || huge ? mark : "");
            }
        }
        jobject back = New("TesmoRoomStats");
        // With -Xcheck:jni the VM prints its complaints to standard output, so the crossing runs
        // with that output caught and searched afterwards.
        const std::string warnings = StandardOutputDuring([&] {
            // A converter that kept one reference per list element would outgrow this frame, and
            // the checking VM warns of that. The object written to was made before the frame, so
            // it outlives the pop below.
            ASSERT_EQ(env_->PushLocalFrame(16), 0);
            TesmoRoomStats stats;
            TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
            EXPECT_TRUE(TesmoRoomStatsFromJava_(env_, room, &stats));
            TesmoRoomStatsToJava_(env_, &stats, back);
            TesmoRoomStatsDestruct(&stats);
            env_->PopLocalFrame(nullptr);
        });
        ASSERT_FALSE(env_->ExceptionCheck()) << round;
        EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << round << warnings;
        jobject list = Get(back, "transportInformation", kList);
        ASSERT_EQ(Size(list), static_cast<jint>(kept.size())) << round;
        // The size has been compared in full, so a sample will do for the huge list: a step of 997
        // looks at 99 of its 98000 elements. A lost or doubled element would shift all later
        // marks: kept[997], for example, must be 1018, as 21 nulls come before it.
        for (size_t i = 0; i < kept.size(); i += huge ? 997 : 1) {
            jobject t = At(list, static_cast<jint>(i));
            EXPECT_EQ(Str(t, "connectionType"), kept[i]) << round << " " << i;
            env_->DeleteLocalRef(t);
        }
        // Compared with the source object rather than a saved number, which also shows that
        // reading the room left its own fields alone.
        EXPECT_EQ(Int(back, "staticSources"), Int(room, "staticSources"));
        EXPECT_EQ(Long(back, "sendBitRateAvailable"), Long(room, "sendBitRateAvailable"));
        for (jobject o : {list, back, transports, static_cast<jobject>(idText), room}) TesmoJniDelete(env_, o);
    }
}

using TesmoJniSettingsJvm = TesmoJniStatsJvm;

// The endpoint's file logger starts once (a second one is refused), and its tag and location are
// taken.
TEST_F(TesmoJniSettingsJvm, TheFileLoggerStartsOnceAndTheTagAndLocationAreTaken)
{
    // Made before the endpoint and removed at the end of the scope, after Destroy, so the
    // directory is there for as long as the endpoint may write its log.
    ZelTempDir dir("jnisettings");
    jobject endpoint = NewEndpoint();
    jclass cls = TesmoJniGetClassTesmoEndpoint();
    jmethodID enable = env_->GetMethodID(cls, "EnableFileLogger", "(Ljava/lang/String;Ljava/lang/String;)Z");
    jstring file = TesmoJniString(env_, dir.Path("endpoint.log").c_str()), other = TesmoJniString(env_, dir.Path("other.log").c_str());
    EXPECT_TRUE(env_->CallBooleanMethod(endpoint, enable, file, nullptr));
    ASSERT_FALSE(env_->ExceptionCheck());
    // Another file name, so the refusal comes from the logger already running and not from the
    // file being in use. It's told by false, with no exception.
    EXPECT_FALSE(env_->CallBooleanMethod(endpoint, enable, other, nullptr));
    ASSERT_FALSE(env_->ExceptionCheck());
    jstring tag = TesmoJniString(env_, "t\xc3\xa9st");
    EXPECT_TRUE(env_->CallBooleanMethod(endpoint, env_->GetMethodID(cls, "SetApplicationTag", "(Ljava/lang/String;)Z"), tag));
    ASSERT_FALSE(env_->ExceptionCheck());
    auto back = static_cast<jstring>(CallObject(endpoint, "GetApplicationTag", "()Ljava/lang/String;"));
    EXPECT_EQ(Utf8(env_, back), "t\xc3\xa9st");
    // Both arguments must be doubles to match the descriptor DD, because variable arguments are
    // passed as they are and not converted to what the method wants.
    EXPECT_TRUE(env_->CallBooleanMethod(endpoint, env_->GetMethodID(cls, "SetLocation", "(DD)Z"), 59.91, 10.75));
    ASSERT_FALSE(env_->ExceptionCheck());
    for (jobject o : {static_cast<jobject>(back), static_cast<jobject>(tag), static_cast<jobject>(other), static_cast<jobject>(file)})
        env_->DeleteLocalRef(o);
    Destroy(endpoint);
    env_->DeleteLocalRef(endpoint);
}

} // namespace
