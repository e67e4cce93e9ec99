// link: zel_tesmoclient_jni zel_tesmoclient zel_testsignaling zel_testsupport zel_base JNI::JVM GTest::gtest
// A room's dynamic-participant event with 100 participants and 100 remote cameras reaching Java:
// the trampoline on an attached thread (the room's peer found, two new lists filled with the
// elements' Java peers, the room's Java method called), against the same two lists built in Java
// from the same objects and handed to the same listener (the peer: what the event costs without
// the binding). Reported: Java time / trampoline time.
// Run: taskset -c N build/bench/bench/TesmoJniRoomEvents_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoRoomEntered_test.h"
#include "TesmoClient/Jni/Device/TesmoJniDevices.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniRoomEvents.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoUser.h"
#include "ZelBenchJvm.h"
#include "com_tesmo_TesmoClient_Device_TesmoRemoteCamera.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoParticipant.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoRoom.h"

namespace {

constexpr int kElements = 100;

#define BENCH_NATIVE(cls, name, signature) \
    {const_cast<char *>(#name), const_cast<char *>(signature), reinterpret_cast<void *>(Java_com_tesmo_TesmoClient_##cls##_##name)}

// The room kit of the room event tests, set up outside a test.
class RoomBed : public tesmo_room_entered::EnteredRoom {
public:
    void TestBody() override {}
    using EnteredRoom::SetUp;
    using EnteredRoom::Describe;
    using EnteredRoom::Occupy;
    using EnteredRoom::ReceiveMedia;
    TesmoRoom *room() { return &room_; }
};

struct Fixture {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    RoomBed bed;
    ZelVector_TesmoParticipant participants{};
    ZelVector_TesmoRemoteCamera cameras{};
    jobject roomPeer = nullptr, listener = nullptr;
    jobjectArray javaParticipants = nullptr, javaCameras = nullptr;
    std::string error;

    Fixture()
    {
        if (!zelbench::StartJvm("tesmo/jvmtest/RecordingEndpointEvents$Counting.class", &vm, &env, &error)) return;
        if (JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6 || !TesmoEndpointInitialize()) {
            error = "the API classes or the library did not load";
            return;
        }
        JNINativeMethod roomNatives[] = {BENCH_NATIVE(Endpoint_TesmoRoom, ConstructCopyNative, "(J)J"),
                                         BENCH_NATIVE(Endpoint_TesmoRoom, DestructNative, "(J)V"),
                                         BENCH_NATIVE(Endpoint_TesmoRoom, RegisterParticipantEventListenerNative, "(J)Z")};
        JNINativeMethod participantNatives[] = {BENCH_NATIVE(Endpoint_TesmoParticipant, ConstructCopyNative, "(J)J"),
                                                BENCH_NATIVE(Endpoint_TesmoParticipant, DestructNative, "(J)V")};
        JNINativeMethod cameraNatives[] = {BENCH_NATIVE(Device_TesmoRemoteCamera, ConstructCopyNative, "(J)J"),
                                           BENCH_NATIVE(Device_TesmoRemoteCamera, DestructNative, "(J)V")};
        env->RegisterNatives(TesmoJniGetClassTesmoRoom(), roomNatives, 3);
        env->RegisterNatives(TesmoJniGetClassTesmoParticipant(), participantNatives, 2);
        env->RegisterNatives(TesmoJniGetClassTesmoRemoteCamera(), cameraNatives, 2);
        if (env->ExceptionCheck()) {
            error = "natives refused";
            return;
        }
        // A room entered over the scripted membership with 100 remote participants, each with one
        // camera over a source of the room's media session.
        bed.SetUp();
        if (::testing::Test::HasFailure()) {
            error = "no room";
            return;
        }
        bed.ReceiveMedia();
        std::vector<std::string> ids;
        for (int i = 0; i < kElements; ++i) ids.push_back("p" + std::to_string(i));
        for (int i = 0; i < kElements; ++i) {
            tesmo_room_entered::Occupants one{ids[i].c_str()};
            bed.Occupy(&one, nullptr, nullptr);
            const std::string source = ids[i] + "-cam";
            zeltest::SourceList sources{{source.c_str(), ZEL_SOURCETYPE_InteractiveVideo, ZelUint32(100 + i), "Cam"}};
            bed.Describe(ids[i].c_str(), sources.get());
        }
        ZelVector_TesmoParticipant all;
        ZelVector_TesmoParticipantConstruct(&all, ZelAllocatorGetDefault());
        ZelVector_TesmoParticipantConstruct(&participants, ZelAllocatorGetDefault());
        ZelVector_TesmoRemoteCameraConstruct(&cameras, ZelAllocatorGetDefault());
        TesmoRoomGetParticipants(bed.room(), &all);
        // The local participant is not among the dynamic ones.
        for (const TesmoParticipant *p = all.begin; p != all.end; ++p) {
            if (TesmoParticipantIsLocal(p)) continue;
            ZelVector_TesmoParticipantPushBack(&participants, p);
            TesmoParticipantGetRemoteCameras(p, &cameras);
        }
        ZelVector_TesmoParticipantDestruct(&all);
        if (::testing::Test::HasFailure() || ZelVector_TesmoParticipantSize(&participants) != kElements ||
            ZelVector_TesmoRemoteCameraSize(&cameras) != kElements) {
            error = "no cameras";
            return;
        }
        TesmoRoom &room = *bed.room();
        // The room's peer with the counting listener, and a Java peer for every element (kept in
        // the arrays the Java side builds its lists from).
        jclass roomClass = TesmoJniGetClassTesmoRoom();
        roomPeer = env->NewGlobalRef(env->NewObject(roomClass, env->GetMethodID(roomClass, "<init>", "(J)V"), TesmoJniPointer(&room)));
        jclass counting = env->FindClass("tesmo/jvmtest/RecordingEndpointEvents$Counting");
        listener = counting != nullptr ? env->NewGlobalRef(env->NewObject(counting, env->GetMethodID(counting, "<init>", "()V"))) : nullptr;
        if (env->ExceptionCheck() || roomPeer == nullptr || listener == nullptr) {
            error = "no peers";
            return;
        }
        env->CallBooleanMethod(roomPeer,
                               env->GetMethodID(roomClass, "RegisterParticipantEventListener",
                                                "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IParticipantEventListener;)Z"),
                               listener);
        javaParticipants = static_cast<jobjectArray>(env->NewGlobalRef(env->NewObjectArray(kElements, TesmoJniGetClassTesmoParticipant(), nullptr)));
        javaCameras = static_cast<jobjectArray>(env->NewGlobalRef(env->NewObjectArray(kElements, TesmoJniGetClassTesmoRemoteCamera(), nullptr)));
        for (int i = 0; i < kElements; ++i) {
            jobject p = TesmoJniObjectOut(env, &participants.begin[i], kTesmoJniParticipant);
            jobject c = TesmoJniObjectOut(env, &cameras.begin[i], kTesmoJniRemoteCamera);
            env->SetObjectArrayElement(javaParticipants, i, p);
            env->SetObjectArrayElement(javaCameras, i, c);
            env->DeleteLocalRef(p);
            env->DeleteLocalRef(c);
        }
        if (env->ExceptionCheck()) error = "no element peers";
    }
    jlong Elements()
    {
        jclass counting = env->GetObjectClass(listener);
        const jlong n = env->GetLongField(listener, env->GetFieldID(counting, "elements", "J"));
        env->DeleteLocalRef(counting);
        return n;
    }
};

Fixture &Jvm()
{
    static Fixture f;
    return f;
}

bool Ready(benchmark::State &state)
{
    if (!Jvm().error.empty()) {
        state.SkipWithError(Jvm().error.c_str());
        return false;
    }
    return true;
}

void BM_DynamicParticipantsTrampoline(benchmark::State &state)
{
    if (!Ready(state)) return;
    Fixture &f = Jvm();
    const jlong before = f.Elements();
    for (auto _ : state) TesmoRoomJniOnDynamicParticipantChanged_(f.bed.room(), &f.participants, &f.cameras);
    if (f.Elements() - before != jlong(state.iterations()) * 2 * kElements) state.SkipWithError("the listener missed elements");
}
BENCHMARK(BM_DynamicParticipantsTrampoline);

// The peer: the same two lists of the same objects built in Java and handed to the listener.
void BM_DynamicParticipantsBuiltInJava(benchmark::State &state)
{
    if (!Ready(state)) return;
    Fixture &f = Jvm();
    jclass counting = f.env->GetObjectClass(f.listener);
    jmethodID deliver = f.env->GetMethodID(counting, "Deliver", "([Lcom/tesmo/TesmoClient/Endpoint/TesmoParticipant;[Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;)V");
    const jlong before = f.Elements();
    for (auto _ : state) f.env->CallVoidMethod(f.listener, deliver, f.javaParticipants, f.javaCameras);
    if (f.env->ExceptionCheck() || f.Elements() - before != jlong(state.iterations()) * 2 * kElements)
        state.SkipWithError("the listener missed elements");
    f.env->DeleteLocalRef(counting);
}
BENCHMARK(BM_DynamicParticipantsBuiltInJava);

} // namespace
