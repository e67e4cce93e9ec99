// The microphone's threads against each other: the capture thread delivering frames, the sender
// thread reporting levels and the endpoint's work thread reconfiguring the microphone and its
// speakers, while the application adds and removes loopbacks, pauses, switches echo cancellation
// and finally detaches both devices with jobs still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TesmoClient/Internal/TesmoLocalAudio_test.h"

namespace tesmo_local_microphone_threads_test {
namespace {

using tesmo_local_audio_test::LocalAudio;

TEST(ThreadsTesmoLocalMicrophone, CaptureSendingAndReconfigurationAgainstStopAndPairing)
{
    LocalAudio audio;
    TesmoLocalMicrophone mic;
    TesmoLocalSpeaker speaker, other;
    ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &audio.endpoint, &audio.capturer, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalSpeakerConstruct(&speaker, &audio.endpoint, &audio.device, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(TesmoLocalSpeakerConstruct(&other, &audio.endpoint, &audio.otherDevice, ZelAllocatorGetDefault()), nullptr);
    std::atomic<int> levels{0};
    TesmoLocalMicrophoneSetEnergyReport_(
        &mic, [](void *n, const ZelSharedPtr *, ZelInt32) -> ZelBool {
            static_cast<std::atomic<int> *>(n)->fetch_add(1);
            return true;
        },
        &levels);

    // Selected, it captures throughout: a recorder thread runs only while its capturer does.
    TesmoLocalMicrophoneSetSelected_(&mic, true);
    TesmoLocalMicrophoneScheduleReconfigure(&mic);
    audio.Drain();
    ASSERT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    std::atomic<bool> done{false};
    // The recorder's thread; the capturer's own thread hands the frames to the microphone.
    std::thread recorder([&] {
        for (int blocks = 0; blocks < 400 && !done.load(); ++blocks) {
            audio.Capture(false);
            std::this_thread::yield();
        }
    });
    // A second application thread on the speakers' side of the pairing.
    std::thread application([&] {
        for (int i = 0; i < 40; ++i) {
            TesmoLocalMicrophoneSetEchoCancellation(&mic, i % 2 == 0 ? &speaker : &other, i % 3 != 2);
            TesmoLocalSpeakerPause(&other);
            TesmoLocalSpeakerResume(&other);
        }
    });
    for (int i = 0; i < 40; ++i) {
        TesmoLocalMicrophoneScheduleReconfigure(&mic);
        TesmoLocalMicrophoneAddToLocalSpeaker(&mic, i % 2 == 0 ? &speaker : &other);
        if (i % 5 == 0) TesmoLocalMicrophonePause(&mic);
        if (i % 5 == 2) TesmoLocalMicrophoneResume(&mic);
        TesmoLocalMicrophoneRemoveFromLocalSpeaker(&mic, i % 2 == 0 ? &other : &speaker);
    }
    application.join();
    // Detaching while frames still arrive and jobs are queued: the capture stops, the pairing
    // ends, for good.
    for (int i = 0; i < 5; ++i) TesmoLocalMicrophoneScheduleReconfigure(&mic);
    TesmoLocalSpeakerDisableIfAudioPlaybackDevice(&other, &audio.otherDevice);
    TesmoLocalMicrophoneDisableIfAudioCapturer(&mic, &audio.capturer);
    done = true;
    recorder.join();
    audio.Drain();
    EXPECT_FALSE(TesmoLocalMicrophoneIsStarted_(&mic));
    EXPECT_FALSE(TesmoLocalMicrophoneIsPaired_(&mic));
    EXPECT_EQ(ZelAudioCapturerGetPlaybackDevice(&audio.capturer), nullptr);
    for (auto *s : {&speaker, &other}) TesmoLocalMicrophoneRemoveFromLocalSpeaker(&mic, s);
    audio.Drain();
    EXPECT_EQ(ZelSharedPtrGetUseCount(&mic), 1);
    TesmoLocalSpeakerDisable(&speaker);
    ZelSharedPtrDestruct(&mic);
    ZelSharedPtrDestruct(&speaker);
    ZelSharedPtrDestruct(&other);
}

} // namespace
} // namespace tesmo_local_microphone_threads_test
