// The local speaker over a real playback device: its streams (names, dejitter, the count that
// runs the device), a device that refuses a stream or a start, the settings, detaching, a
// microphone heard through it, and refused memory.
#include "TesmoClient/TesmoLocalSpeaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TesmoClient/Internal/TesmoLocalAudio_test.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace tesmo_local_speaker_test {
namespace {

using tesmo_local_audio_test::LocalAudio;
using tesmo_local_audio_test::MakeFrame;

class TesmoLocalSpeakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(TesmoLocalMicrophoneConstruct(&mic, &audio.endpoint, &audio.capturer, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(TesmoDeviceConstructFromLocalMicrophone(&micDevice, &mic, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        TesmoDeviceDestruct(&micDevice);
        audio.Drain();
        ZelSharedPtrDestruct(&mic);
    }
    bool MakeSpeaker(TesmoLocalSpeaker *s, ZelAudioPlaybackDevice *device)
    {
        return TesmoLocalSpeakerConstruct(s, &audio.endpoint, device, ZelAllocatorGetDefault()) != nullptr;
    }
    std::vector<ZelInt32> States(const TesmoLocalSpeaker &s) { return audio.States(TESMO_ENDPOINT_LOCAL_Speaker, s); }

    LocalAudio audio;
    TesmoLocalMicrophone mic{};
    TesmoDevice micDevice{};
};

// Streams are named after their source, a participant's with its dejitter buffer on, a loopback
// without; the first stream starts the device and the last one's end stops it.
TEST_F(TesmoLocalSpeakerTest, StreamsRunTheDevice)
{
    TesmoLocalSpeaker speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, &audio.device));
    ZelLogCapture log("info@TesmoClient");
    EXPECT_TRUE(TesmoLocalSpeakerScheduleReconfigure(&speaker));
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{});

    const struct {
        const char *participant; // nullptr: a local microphone's loopback
        const char *name;
        ZelUint32 dejitter;
    } cases[] = {{nullptr, "LOCAL - Microphone", 0}, {"Alice", "Alice - Microphone", 1}};
    std::vector<TesmoLocalSpeakerStream> streams;
    for (const auto &c : cases) {
        TesmoLocalSpeakerStream s;
        ASSERT_NE(TesmoLocalSpeakerStreamConstruct(&s, &speaker, nullptr, c.participant, &micDevice, nullptr, 1, ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_STREQ(ZelStringCStr(TesmoLocalSpeakerStreamGetName_(&s)), c.name);
        ASSERT_NE(TesmoLocalSpeakerStreamGetPlaybackStream_(&s), nullptr);
        EXPECT_EQ(TesmoLocalSpeakerStreamGetPlaybackStream_(&s)->dejitter, c.dejitter) << c.name;
        EXPECT_EQ(log.Count(std::string("TesmoLocalSpeaker Speaker, Adding stream ") + c.name + " "), 1u);
        streams.push_back(s);
    }
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    EXPECT_EQ(log.Count("TesmoLocalSpeaker Speaker Started "), 1u);
    EXPECT_EQ(audio.playbackPlatform.Starts(), 1);
    TesmoLocalSpeakerStats stats;
    TesmoLocalSpeakerStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(TesmoLocalSpeakerGetStats(&speaker, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "Speaker");
    EXPECT_EQ(stats.sampleRateSet, 16000u);
    TesmoLocalSpeakerStatsDestruct(&stats);

    ZelSharedPtrDestruct(&streams[0]);
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{});
    ZelSharedPtrDestruct(&streams[1]);
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    EXPECT_EQ(log.Count("TesmoLocalSpeaker Speaker Stopped "), 1u);
    EXPECT_EQ(log.Count("TesmoLocalSpeaker Speaker, Removing stream "), 2u);
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 0u);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&speaker), 1);
    TesmoLocalSpeakerDisable(&speaker);
    ZelSharedPtrDestruct(&speaker);
}

// A device that refuses the playback stream: the stream is listed and counted (the speaker runs),
// drops its frames and has no figures but its name; its end still takes it off the count, so
// the speaker stops.
TEST_F(TesmoLocalSpeakerTest, ARefusedPlaybackStreamStillCounts)
{
    ZelLedgerAllocator heap;
    ZelAudioPlaybackDevice device;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, &audio.otherDescription.d, heap), nullptr);
    TesmoLocalSpeaker speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, &device));
    // Only the playback stream is refused: the start it asks for waits until the device's
    // memory is back.
    zeltest::Gate release;
    audio.HoldWorkThread(&release);
    heap.refuseAll();
    TesmoLocalSpeakerStream s;
    ASSERT_NE(TesmoLocalSpeakerStreamConstruct(&s, &speaker, nullptr, nullptr, &micDevice, nullptr, 1, ZelAllocatorGetDefault()), nullptr);
    heap.refuseNone();
    release.Open();
    EXPECT_EQ(TesmoLocalSpeakerStreamGetPlaybackStream_(&s), nullptr);
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 1u);
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame));
    TesmoLocalSpeakerStreamPlayAudioFrame(&s, &frame);
    ZelAudioFrameDestruct(&frame);
    TesmoLocalSpeakerStreamStats stats;
    TesmoLocalSpeakerStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoLocalSpeakerGetStreamStats(&s, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "LOCAL - Microphone");
    TesmoLocalSpeakerStreamStatsDestruct(&stats);
    ZelLogCapture log("error@TesmoClient");
    ZelSharedPtrDestruct(&s);
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 0u);
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    EXPECT_EQ(log.Count("mismatch"), 0u);
    TesmoLocalSpeakerDisable(&speaker);
    ZelSharedPtrDestruct(&speaker);
    ZelAudioPlaybackDeviceDestruct(&device);
}

// A device that does not start: the ERROR record and ConfigureError, and the next
// reconfiguration tries again.
TEST_F(TesmoLocalSpeakerTest, AFailedStartIsAConfigureError)
{
    TesmoLocalSpeaker speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, &audio.device));
    zeltest::TestPlaybackPlatform::FailStart() = true;
    ZelLogCapture log("error@TesmoClient");
    TesmoLocalSpeakerSetSelected_(&speaker, true);
    EXPECT_TRUE(TesmoLocalSpeakerReconfigureAsync(&speaker));
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_ConfigureError});
    EXPECT_EQ(log.Count("TesmoLocalSpeaker Speaker failed to start"), 1u);
    zeltest::TestPlaybackPlatform::FailStart() = false;
    EXPECT_TRUE(TesmoLocalSpeakerScheduleReconfigure(&speaker));
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    TesmoLocalSpeakerSetSelected_(&speaker, false);
    EXPECT_TRUE(TesmoLocalSpeakerScheduleReconfigure(&speaker));
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    TesmoLocalSpeakerDisable(&speaker);
    ZelSharedPtrDestruct(&speaker);
}

// The settings reach the device while attached; a detached speaker refuses new streams, drops
// the frames of the ones it had, leaves its bookkeeping when they go, and answers 0 or false.
TEST_F(TesmoLocalSpeakerTest, SettingsAndDetaching)
{
    TesmoLocalSpeaker speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, &audio.device));
    const struct {
        ZelUint32 set, get;
    } volumes[] = {{30, 30}, {100, 100}, {250, 100}};
    for (const auto &v : volumes) {
        TesmoLocalSpeakerSetVolume(&speaker, v.set);
        EXPECT_EQ(TesmoLocalSpeakerGetVolume(&speaker), v.get) << v.set;
    }
    TesmoLocalSpeakerPause(&speaker);
    EXPECT_TRUE(TesmoLocalSpeakerIsPaused(&speaker));
    EXPECT_EQ(audio.device.muted, 1u);
    TesmoLocalSpeakerResume(&speaker);
    EXPECT_FALSE(TesmoLocalSpeakerIsPaused(&speaker));
    EXPECT_EQ(audio.device.muted, 0u);
    TesmoLocalSpeakerPlayTone(&speaker, '5');
    TesmoLocalSpeakerStopSound(&speaker);

    TesmoLocalSpeakerStream s;
    ASSERT_NE(TesmoLocalSpeakerStreamConstruct(&s, &speaker, nullptr, nullptr, &micDevice, nullptr, 1, ZelAllocatorGetDefault()), nullptr);
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    EXPECT_FALSE(TesmoLocalSpeakerIsAudioPlaybackDevice(&speaker, &audio.otherDevice));
    EXPECT_FALSE(TesmoLocalSpeakerDisableIfAudioPlaybackDevice(&speaker, &audio.otherDevice));
    EXPECT_TRUE(TesmoLocalSpeakerIsAudioPlaybackDevice(&speaker, &audio.device));
    EXPECT_FALSE(TesmoLocalSpeakerDisable(&speaker));
    EXPECT_FALSE(TesmoLocalSpeakerIsAudioPlaybackDevice(&speaker, &audio.device));
    EXPECT_EQ(audio.playbackPlatform.Stops(), 1);
    EXPECT_EQ(TesmoLocalSpeakerStreamGetPlaybackStream_(&s), nullptr);
    EXPECT_EQ(ZelVector_ZelVoidPtrSize(&audio.device.streams), 1u) << "the device's own stream is the device's to free";

    TesmoLocalSpeakerStream refused;
    EXPECT_EQ(TesmoLocalSpeakerStreamConstruct(&refused, &speaker, nullptr, nullptr, &micDevice, nullptr, 1, ZelAllocatorGetDefault()),
              nullptr);
    ZelAudioFrame frame;
    ASSERT_TRUE(MakeFrame(&frame));
    TesmoLocalSpeakerStreamPlayAudioFrame(&s, &frame);
    ZelAudioFrameDestruct(&frame);
    ZelSharedPtrDestruct(&s);
    EXPECT_EQ(TesmoLocalSpeakerGetStreamCount_(&speaker), 1u);
    TesmoLocalSpeakerPause(&speaker);
    EXPECT_FALSE(TesmoLocalSpeakerIsPaused(&speaker));
    TesmoLocalSpeakerSetVolume(&speaker, 20);
    EXPECT_EQ(TesmoLocalSpeakerGetVolume(&speaker), 0u);
    TesmoLocalSpeakerStats stats;
    TesmoLocalSpeakerStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(TesmoLocalSpeakerGetStats(&speaker, &stats));
    TesmoLocalSpeakerStatsDestruct(&stats);
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{});
    ZelSharedPtrDestruct(&speaker);
}

// A microphone played back on the speaker: its captured sine comes out of the device.
TEST_F(TesmoLocalSpeakerTest, ALoopbackIsHeard)
{
    TesmoLocalSpeaker speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, &audio.device));
    ASSERT_TRUE(TesmoLocalMicrophoneAddToLocalSpeaker(&mic, &speaker));
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    EXPECT_TRUE(TesmoLocalMicrophoneIsStarted_(&mic));
    zeltest::Counter levels;
    TesmoLocalMicrophoneSetEnergyReport_(
        &mic, [](void *c, const ZelSharedPtr *, ZelInt32) -> ZelBool {
            static_cast<zeltest::Counter *>(c)->Add();
            return true;
        },
        &levels);
    const auto pull = [&](int blocks) {
        double peak = 0;
        for (int i = 0; i < blocks; ++i) {
            std::vector<ZelFloat32> block(320);
            ZelAudioPlaybackDeviceGetSamples(&audio.device, block.data(), ZelUint32(block.size()));
            for (ZelFloat32 v : block) peak = std::max(peak, double(std::fabs(v)));
        }
        return peak;
    };
    EXPECT_EQ(pull(2), 0.0) << "nothing captured yet";
    for (int i = 0; i < 10; ++i) audio.Capture();
    // A frame's level is reported after the frame went to the streams.
    ASSERT_TRUE(levels.WaitFor(10));
    EXPECT_GT(pull(10), 0.01);
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromLocalSpeaker(&mic, &speaker));
    audio.Drain();
    EXPECT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Stopped});
    TesmoLocalSpeakerDisable(&speaker);
    ZelSharedPtrDestruct(&speaker);
}

// The speaker's measured sample rate is what the platform really pulls: the samples per channel
// of the blocks it asked for over at least a second, by the time they took (0 before the first
// full second). Each case starts after a pause of a second, which opens a new second.
TEST_F(TesmoLocalSpeakerTest, TheMeasuredRateIsWhatThePlatformPullsOverASecond)
{
    TesmoLocalSpeaker speaker;
    ASSERT_TRUE(MakeSpeaker(&speaker, &audio.device));
    ASSERT_TRUE(TesmoLocalMicrophoneAddToLocalSpeaker(&mic, &speaker));
    audio.Drain();
    ASSERT_EQ(States(speaker), std::vector<ZelInt32>{TESMO_DEVICESTATE_Started});
    const ZelUint32 channels = ZelAudioPlaybackDeviceGetNumberOfChannels(&audio.device);
    ASSERT_GT(channels, 0u);
    std::vector<ZelFloat32> block(320 * channels);
    TesmoLocalSpeakerStats stats;
    TesmoLocalSpeakerStatsConstruct(&stats, ZelAllocatorGetDefault());
    const auto measured = [&] {
        EXPECT_TRUE(TesmoLocalSpeakerGetStats(&speaker, &stats));
        return stats.sampleRateMeasured;
    };
    {
        zeltest::VirtualClock clock;
        EXPECT_EQ(measured(), 0u) << "nothing pulled yet";
        const struct {
            ZelInt64 every; // ns between two pulls of 320 samples per channel
            ZelUint32 pulls, rate; // pulls after the first, and the rate read then
        } cases[] = {
            {20000000, 49, 0},      // 980 ms: not a full second yet
            {20000000, 50, 16000},  // on time
            {19000000, 53, 16842},  // a fast output clock: 16960 samples in 1.007 s
            {25000000, 40, 12800},  // a slow one
        };
        ZelUint32 last = 0;
        for (const auto &c : cases) {
            clock.Advance(1000000000);
            ZelAudioPlaybackDeviceGetSamples(&audio.device, block.data(), ZelUint32(block.size()));
            for (ZelUint32 i = 0; i < c.pulls; ++i) {
                clock.Advance(c.every);
                ZelAudioPlaybackDeviceGetSamples(&audio.device, block.data(), ZelUint32(block.size()));
            }
            // A second not yet full leaves the last full second's figure.
            const ZelUint32 expected = c.rate != 0 ? c.rate : last;
            EXPECT_EQ(measured(), expected) << c.every << " ns x " << c.pulls;
            last = expected;
        }
    }
    TesmoLocalSpeakerStatsDestruct(&stats);
    EXPECT_TRUE(TesmoLocalMicrophoneRemoveFromLocalSpeaker(&mic, &speaker));
    audio.Drain();
    TesmoLocalSpeakerDisable(&speaker);
    ZelSharedPtrDestruct(&speaker);
}

} // namespace
} // namespace tesmo_local_speaker_test
