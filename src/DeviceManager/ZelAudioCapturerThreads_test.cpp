// The capturer's threads against the OpenSL ES stand-in's recorder and player threads: the
// speaker starting, stopping and playing blocks while the microphone registers, unregisters,
// starts and stops (the device calls the capturer under its own mutex; nothing may deadlock), and
// debug recordings started and stopped while the recorder thread and the capture thread write,
// and a receiver leaving a shared capture while frames are handed out. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Audio/Common/ZelAudio.h"
#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelMemory.h"
#include "ZelOpenSLStandIn.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

namespace {

const ZelMediaFormat kThreadsFloat{ZEL_AUDIO_FORMAT_FL32};

struct ThreadsModules {
    ThreadsModules()
    {
        ZelSLStandInReset();
        ZelSLStandInSetSpeed(50);
        ZelSLStandInSetRecorderTone(300, 0.2);
        EXPECT_TRUE(ZelAudioInitialize());
        EXPECT_TRUE(ZelAudioPlaybackStreamInitialize());
        EXPECT_TRUE(ZelAudioPlaybackDeviceInitialize());
        EXPECT_TRUE(ZelAudioCapturerInitialize());
        ZelAudioCapturerDescriptionConstruct(&microphone, "Microphone", "Microphone", "0", 0, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.name, "Speaker", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.manufacturer, "Speaker", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&speaker.id, "0", ZelAllocatorGetDefault());
        speaker.type = 0;
    }
    ~ThreadsModules()
    {
        ZelStringDestruct(&speaker.id);
        ZelStringDestruct(&speaker.manufacturer);
        ZelStringDestruct(&speaker.name);
        ZelAudioCapturerDescriptionDestruct(&microphone);
        ZelAudioCapturerUninitialize();
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioPlaybackStreamUninitialize();
        ZelAudioUninitialize();
        EXPECT_EQ(ZelSLStandInCount("objects"), 0u);
        ZelSLStandInReset();
    }
    ZelAudioCapturerDescription microphone;
    ZelAudioPlaybackDeviceDescription speaker;
};

void Ignore(ZelAudioCapturer *, const ZelAudioFrame *, void *) {}

// Runs the jobs on their own threads; fails (and stops the process, since a deadlocked thread
// cannot be joined) when they do not all finish within the patience.
template <typename... Jobs>
void RunBounded(Jobs... jobs)
{
    zeltest::Counter finished;
    std::thread threads[] = {std::thread([&finished, jobs] {
        jobs();
        finished.Add();
    })...};
    if (!finished.WaitFor(int(sizeof...(Jobs)))) {
        ADD_FAILURE() << "the threads did not finish: deadlock";
        std::abort();
    }
    for (std::thread &t : threads) t.join();
}

TEST(ThreadsAudioCapturer, SpeakerAndMicrophoneRaceWithoutDeadlock)
{
    ThreadsModules m;
    ZelAudioCapturer capturer;
    ZelAudioPlaybackDevice device;
    ASSERT_NE(ZelAudioCapturerConstruct(&capturer, &m.microphone, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, &m.speaker, ZelAllocatorGetDefault()), nullptr);
    constexpr int kRounds = 25;
    RunBounded(
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                ZelAudioPlaybackDeviceStart(&device);
                ZelAudioPlaybackDevicePlayTone(&device, '5', 20);
                ZelAudioPlaybackDeviceStop(&device);
            }
        },
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device);
                ZelAudioCapturerStart(&capturer, 16000, 1, &kThreadsFloat, 20, Ignore, nullptr);
                ZelAudioCapturerUnregisterPlaybackDevice(&capturer, &device);
                ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device);
                ZelAudioCapturerStop(&capturer);
                ZelAudioCapturerUnregisterPlaybackDevice(&capturer, &device);
            }
        });
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&capturer), nullptr);
    EXPECT_EQ(device.frameCallbacks.end - device.frameCallbacks.begin, 0);
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioCapturerDestruct(&capturer);
}

TEST(ThreadsAudioCapturer, RecordingsStopWhileBothRoadsWrite)
{
    ThreadsModules m;
    ZelTempDir dir("capturer-threads");
    ZelString directory;
    ZelStringConstructCStr(&directory, (dir.path() + "/").c_str(), ZelAllocatorGetDefault());
    ZelAudioCapturer capturer;
    ZelAudioPlaybackDevice device;
    ASSERT_NE(ZelAudioCapturerConstruct(&capturer, &m.microphone, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, &m.speaker, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device));
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 16000, 1, &kThreadsFloat, 20, Ignore, nullptr));
    const ZelUint32 before = ZelSLStandInCount("recorderCallbacks");
    RunBounded([&] {
        for (int i = 0; i < 6; ++i) {
            ZelAudioCapturerSetAudioDebugDirectory(&capturer, &directory);
            // Let both roads write into this set for a few recorder buffers.
            const ZelUint32 seen = ZelSLStandInCount("recorderCallbacks");
            const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
            while (ZelSLStandInCount("recorderCallbacks") < seen + 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ZelAudioCapturerDisableDebugRecording(&capturer);
        }
    });
    EXPECT_GT(ZelSLStandInCount("recorderCallbacks"), before);
    ZelAudioCapturerStop(&capturer);
    ZelAudioPlaybackDeviceStop(&device);
    EXPECT_TRUE(ZelAudioCapturerUnregisterPlaybackDevice(&capturer, &device));
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioCapturerDestruct(&capturer);
    ZelStringDestruct(&directory);
}

} // namespace

namespace {

// A capture shared by two receivers (the microphones of two endpoints) while the recorder thread
// and the capture thread run: one receiver joins and leaves again and again, the other stays and
// keeps getting frames, and no frame reaches the leaver after its Release returned.
struct Receiver {
    std::atomic<int> frames{0}, late{0};
    std::atomic<bool> out{true};
};
void Receive(ZelAudioCapturer *, const ZelAudioFrame *, void *data)
{
    auto *r = static_cast<Receiver *>(data);
    if (r->out.load()) ++r->late;
    ++r->frames;
}

TEST(ThreadsAudioCapturer, AReceiverLeavesASharedCaptureWhileFramesAreHandedOut)
{
    ThreadsModules m;
    ZelAudioCapturer capturer;
    ASSERT_NE(ZelAudioCapturerConstruct(&capturer, &m.microphone, ZelAllocatorGetDefault()), nullptr);
    Receiver stays, leaves;
    stays.out = false;
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 16000, 1, &kThreadsFloat, 20, Receive, &stays));
    RunBounded([&] {
        for (int i = 0; i < 20; ++i) {
            leaves.out = false;
            EXPECT_TRUE(ZelAudioCapturerStart(&capturer, 16000, 1, &kThreadsFloat, 20, Receive, &leaves));
            // A few frames reach it while it is in.
            const int seen = leaves.frames.load();
            const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
            while (leaves.frames.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ZelAudioCapturerRelease(&capturer, Receive, &leaves);
            leaves.out = true;
        }
    });
    EXPECT_EQ(leaves.late.load(), 0);
    EXPECT_GE(leaves.frames.load(), 40);
    const int before = stays.frames.load();
    const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
    while (stays.frames.load() < before + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(stays.frames.load(), before + 2) << "the receiver that stayed still gets frames";
    EXPECT_TRUE(ZelAudioCapturerIsStarted(&capturer));
    ZelAudioCapturerRelease(&capturer, Receive, &stays);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer));
    ZelAudioCapturerDestruct(&capturer);
}

// Two receivers joining and leaving at once, so that one often joins while the other, the last
// one in, is leaving: every receiver whose start succeeded gets frames until it leaves (the
// leaver's release does not stop the capture under the one that joined).
TEST(ThreadsAudioCapturer, AReceiverJoiningWhileTheLastOneLeavesKeepsTheCapture)
{
    ThreadsModules m;
    ZelAudioCapturer capturer;
    ASSERT_NE(ZelAudioCapturerConstruct(&capturer, &m.microphone, ZelAllocatorGetDefault()), nullptr);
    Receiver receivers[2];
    std::atomic<int> starved{0};
    const auto turns = [&](Receiver *r) {
        for (int i = 0; i < 15; ++i) {
            r->out = false;
            if (!ZelAudioCapturerStart(&capturer, 16000, 1, &kThreadsFloat, 20, Receive, r)) {
                ++starved;
                continue;
            }
            const int seen = r->frames.load();
            const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
            while (r->frames.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (r->frames.load() == seen) ++starved;
            ZelAudioCapturerRelease(&capturer, Receive, r);
            r->out = true;
        }
    };
    RunBounded([&] { turns(&receivers[0]); }, [&] { turns(&receivers[1]); });
    EXPECT_EQ(starved.load(), 0);
    EXPECT_EQ(receivers[0].late.load() + receivers[1].late.load(), 0);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(&capturer));
    ZelAudioCapturerDestruct(&capturer);
}

} // namespace
