// link: zel_tesmoclient_jni zel_tesmoclient zel_base JNI::JVM
// An endpoint's statistics after a busy session (one user in 10 rooms of 20 participants, each
// with a camera shown on a renderer and a microphone played on a speaker) handed to Java in its
// two forms: the Java tree of the Stats classes (what GetStatsNative returns, fields looked up at
// every object) against the JSON text of the same record made into one Java string (what
// GetStatsJsonNative returns). The record's rebuild, the same for both, is left out. Reported:
// the tree's time / the text's time.
// Run: taskset -c N build/bench/bench/TesmoJniStats_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniStats.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "ZelBenchJvm.h"
#include "Web/ZelJson.h"

namespace {

constexpr int kRooms = 10;
constexpr int kParticipants = 20;

struct Fixture {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    TesmoEndpointStats stats{};
    std::string error;

    Fixture()
    {
        if (!zelbench::StartJvm("tesmo/jvmtest/RecordingCalls.class", &vm, &env, &error)) return;
        if (JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6) {
            error = "the API classes did not load";
            return;
        }
        ZelAllocator *a = ZelAllocatorGetDefault();
        TesmoEndpointStatsConstruct(&stats, a);
        ZelStringAssignCStr(&stats.id, "endpoint-1");
        ZelStringAssignCStr(&stats.osName, "Linux");
        TesmoUserStats user;
        TesmoUserStatsConstruct(&user, a);
        ZelStringAssignCStr(&user.host, "localhost");
        for (int r = 0; r < kRooms; ++r) {
            TesmoRoomStats room;
            TesmoRoomStatsConstruct(&room, a);
            ZelStringAssignFormatted(&room.id, "room-%d@conference.localhost", r);
            room.sendBitRateTotal = 1500000;
            for (int p = 0; p < kParticipants; ++p) {
                TesmoParticipantStats participant;
                TesmoParticipantStatsConstruct(&participant, a);
                ZelStringAssignFormatted(&participant.name, "Participant %d", p);
                ZelStringAssignFormatted(&participant.userId, "user%d@localhost", p);
                TesmoRemoteVideoSourceStats camera;
                TesmoRemoteVideoSourceStatsConstruct(&camera, a);
                ZelStringAssignCStr(&camera.codecName, "VP8");
                camera.width = 1280;
                camera.height = 720;
                TesmoLocalRendererStreamStats shown;
                TesmoLocalRendererStreamStatsConstruct(&shown, a);
                ZelStringAssignCStr(&shown.name, "renderer");
                ZelVector_TesmoLocalRendererStreamStatsPushBack(&camera.localRendererStreams, &shown);
                TesmoLocalRendererStreamStatsDestruct(&shown);
                ZelVector_TesmoRemoteVideoSourceStatsPushBack(&participant.remoteCameraStats, &camera);
                TesmoRemoteVideoSourceStatsDestruct(&camera);
                TesmoRemoteMicrophoneStats mic;
                TesmoRemoteMicrophoneStatsConstruct(&mic, a);
                ZelStringAssignCStr(&mic.codecName, "opus");
                TesmoLocalSpeakerStreamStats played;
                TesmoLocalSpeakerStreamStatsConstruct(&played, a);
                ZelStringAssignCStr(&played.name, "speaker");
                ZelVector_TesmoLocalSpeakerStreamStatsPushBack(&mic.localSpeakerStreams, &played);
                TesmoLocalSpeakerStreamStatsDestruct(&played);
                ZelVector_TesmoRemoteMicrophoneStatsPushBack(&participant.remoteMicrophoneStats, &mic);
                TesmoRemoteMicrophoneStatsDestruct(&mic);
                ZelVector_TesmoParticipantStatsPushBack(&room.participantStats, &participant);
                TesmoParticipantStatsDestruct(&participant);
            }
            ZelVector_TesmoRoomStatsPushBack(&user.roomStats, &room);
            TesmoRoomStatsDestruct(&room);
        }
        ZelVector_TesmoUserStatsPushBack(&stats.userStats, &user);
        TesmoUserStatsDestruct(&user);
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

void BM_StatsTreeToJava(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    for (auto _ : state) env->DeleteLocalRef(TesmoEndpointStatsToJava_(env, &Jvm().stats));
    state.SetItemsProcessed(state.iterations() * kRooms * kParticipants);
}
BENCHMARK(BM_StatsTreeToJava)->Unit(benchmark::kMillisecond);

// The peer: the same record as its JSON text in one Java string.
void BM_StatsJsonToJava(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString text;
    ZelStringConstructDefault(&text, a);
    for (auto _ : state) {
        ZelJson json;
        ZelJsonConstructObject(&json, a);
        TesmoEndpointStatsToJson(&Jvm().stats, &json, a);
        ZelJsonSerialize(&json, &text);
        ZelJsonDestruct(&json);
        env->DeleteLocalRef(TesmoJniZelString(env, &text));
    }
    ZelStringDestruct(&text);
    state.SetItemsProcessed(state.iterations() * kRooms * kParticipants);
}
BENCHMARK(BM_StatsJsonToJava)->Unit(benchmark::kMillisecond);

} // namespace
