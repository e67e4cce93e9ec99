// The playback stream: frames played before Start, blocks of any size carried across frames
// through the data buffer, silence when the jitter buffer runs dry, Start and Stop.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "DeviceManager/ZelAudioPlaybackStream.h"
#include "audio/ZelAudioTestFrames.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using zeltest::AudioFrame;

// Brings up the audio module before the stream module and takes them down in reverse for each
// test.
class ZelAudioPlaybackStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelAudioPlaybackStreamInitialize());
    }
    void TearDown() override
    {
        ZelAudioPlaybackStreamUninitialize();
        ZelAudioUninitialize();
    }
    // 20 ms frame number n of 16000 Hz mono: sample i holds (n x 320 + i) / 65536.
    AudioFrame Frame(int n)
    {
        AudioFrame f = AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0, ledger_);
        auto *p = static_cast<float *>(ZelAudioFrameGetData(f));
        // No two samples of different frames are equal, so a lost, repeated or swapped value
        // shows. Frame 1 starts at 320 / 65536. Small integers divided by a power of two are exact
        // in a float, which allows comparing with equality.
        for (int i = 0; i < 320; ++i) p[i] = float(n * 320 + i) / 65536;
        // Nanoseconds; the product is formed in 64 bits because it passes the 32-bit range from n
        // = 108.
        f.Times(ZelInt64(n) * 20000000);
        return f;
    }
    ZelLedgerAllocator ledger_;
};

TEST_F(ZelAudioPlaybackStreamTest, FramesPlayedBeforeStartAreCountedAndReported)
{
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    {
        // The inner scope ends this capture before the second half opens its own.
        ZelLogCapture log("warning@ZelAudioPlaybackStream");
        ZelAudioPlaybackStream s;
        ASSERT_NE(ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, "early", ledger_), nullptr);
        for (int n = 1; n <= 2; ++n) EXPECT_FALSE(ZelAudioPlaybackStreamPlayAudioFrame(&s, Frame(n)));
        EXPECT_EQ(s.unplayedFrames, 2u);
        // StartInternal is used because the stream has no device, and Start would refuse it.
        ASSERT_TRUE(ZelAudioPlaybackStreamStartInternal(&s, 16000, 1, &fl32, 20));
        // The first accepted frame triggers the warning about the two before it and resets the
        // count.
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(&s, Frame(3)));
        EXPECT_EQ(log.Count("Playback stream early, 2 unplayed frames because stream was not started."), 1u);
        EXPECT_EQ(s.unplayedFrames, 0u);
        EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(&s)); // no device: the stream marks itself
        ZelAudioPlaybackStreamDestruct(&s);
    }
    ZelLogCapture log("warning@ZelAudioPlaybackStream");
    ZelAudioPlaybackStream s;
    ASSERT_NE(ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, "never", ledger_), nullptr);
    EXPECT_FALSE(ZelAudioPlaybackStreamPlayAudioFrame(&s, Frame(1)));
    // This stream is never started, so Destruct is what reports the frame; the log is therefore
    // checked afterwards.
    ZelAudioPlaybackStreamDestruct(&s);
    EXPECT_EQ(log.Count("Playback stream never, 1 unplayed frames because stream not started."), 1u);
}

TEST_F(ZelAudioPlaybackStreamTest, BlocksOfAnySizeCarryTheRemainderOfEachFrameAndEndInSilence)
{
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    constexpr int kFrames = 10;
    // The sizes cover a block equal to a frame, smaller ones, and one that needs several frames.
    // Of 3200 values, 320 and 100 leave no remainder, 256 leaves 128 and 1000 leaves 200.
    for (ZelUint32 block : {320u, 256u, 100u, 1000u}) {
        SCOPED_TRACE(block);
        ZelAudioPlaybackStream s;
        ASSERT_NE(ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, "blocks", ledger_), nullptr);
        // Without dejitter every frame plays as soon as it is there, as the device's tone stream does.
        ZelAudioPlaybackStreamSetDejitter(&s, false);
        ASSERT_TRUE(ZelAudioPlaybackStreamStartInternal(&s, 16000, 1, &fl32, 20));
        // The setting was made before the start, so this shows that StartInternal hands it to the
        // new jitter buffer.
        EXPECT_EQ(s.jitterBuffer.stateCalculator.dejitter, 0u);
        for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(&s, Frame(n)));
        std::vector<float> out;
        int fullBlocks = 0;
        for (;;) {
            // The value -1 is neither a sample nor silence, so any place GetSamples fails to write
            // is noticed.
            std::vector<float> b(block, -1.0f);
            ZelBool speech = true;
            const bool full = ZelAudioPlaybackStreamGetSamples(&s, b.data(), block, &speech);
            EXPECT_FALSE(speech);
            // The last, incomplete block is added before the loop ends, so its zeroed tail is
            // checked too.
            out.insert(out.end(), b.begin(), b.end());
            if (!full) break;
            ++fullBlocks;
        }
        // Integer division: blocks of 256 give 12 full ones, and the thirteenth holds 128 samples
        // followed by 128 zeros.
        EXPECT_EQ(fullBlocks, int(kFrames * 320 / block));
        // Every value once, in order, then zeros: the last block is never repeated.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const float want = i < kFrames * 320 ? float(i) / 65536 : 0.0f;
            ASSERT_EQ(out[i], want) << i;
        }
        ZelAudioPlaybackStreamDestruct(&s);
    }
}

TEST_F(ZelAudioPlaybackStreamTest, AChargingJitterBufferLeavesTheBlockSilentAndTheSpeechFlagFollowsTheFrames)
{
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    ZelAudioPlaybackStream s;
    ASSERT_NE(ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, "charging", ledger_), nullptr);
    // Dejitter keeps its default of 1 here, so a single frame is not yet played.
    ASSERT_TRUE(ZelAudioPlaybackStreamStartInternal(&s, 16000, 1, &fl32, 20));
    AudioFrame speech = Frame(1);
    speech.Speech(true);
    ASSERT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(&s, speech));
    // Filled with ones, and the flag set to true, so that both the silence and the cleared flag
    // must come from the call.
    std::vector<float> b(320, 1.0f);
    ZelBool flag = true;
    ZelLogCapture log("info@ZelAudioPlaybackStream");
    EXPECT_FALSE(ZelAudioPlaybackStreamGetSamples(&s, b.data(), 320, &flag));
    EXPECT_EQ(b, std::vector<float>(320, 0.0f));
    EXPECT_FALSE(flag);
    EXPECT_EQ(log.Count("stream charging not enough data to play inside the audio buffer."), 1u);
    // The first frames arrive at once: the target stays at its least, and three frames end charging.
    for (int n = 2; n <= 3; ++n) ASSERT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(&s, Frame(n)));
    // The block now holds frame 1, which stayed queued through the failed call: it starts at 320 /
    // 65536 and carries the speech flag.
    EXPECT_TRUE(ZelAudioPlaybackStreamGetSamples(&s, b.data(), 320, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(b[0], float(320) / 65536);
    ASSERT_NE(ZelAudioPlaybackStreamGetStats(&s), nullptr);
    // One frame of 20 ms in nanoseconds; the silent block did not count as played.
    EXPECT_EQ(ZelAudioPlaybackStreamGetStats(&s)->totalPlayed, 20000000);
    ZelAudioPlaybackStreamDestruct(&s);
}

TEST_F(ZelAudioPlaybackStreamTest, StartAndStopReportTheirMisuse)
{
    ZelAudioPlaybackStream s;
    // A null name is refused before anything is taken, so the same object can be constructed again
    // on the next line.
    EXPECT_EQ(ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, nullptr, ledger_), nullptr);
    ASSERT_NE(ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, "misuse", ledger_), nullptr);
    ZelLogCapture log("info@ZelAudioPlaybackStream");
    EXPECT_FALSE(ZelAudioPlaybackStreamStart(&s));
    EXPECT_EQ(log.Count("Stream misuse has null playback device pointer, can't get stream parameters from null playback "
                        "device"),
              1u);
    EXPECT_EQ(ZelAudioPlaybackStreamGetStats(&s), nullptr);
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    ASSERT_TRUE(ZelAudioPlaybackStreamStartInternal(&s, 16000, 1, &fl32, 20));
    EXPECT_TRUE(ZelAudioPlaybackStreamIsStarted(&s));
    ZelAudioPlaybackStreamStop(&s);
    // The second Stop finds the started flag cleared and must leave the destroyed buffers alone;
    // the two messages tell the cases apart.
    ZelAudioPlaybackStreamStop(&s);
    EXPECT_EQ(log.Count("Playback stream misuse stopped."), 1u);
    EXPECT_EQ(log.Count("Playback stream misuse already stopped."), 1u);
    EXPECT_FALSE(ZelAudioPlaybackStreamIsStarted(&s));
    ZelAudioPlaybackStreamDestruct(&s);
}

// Repeats construction and start with a ledger allocator that refuses memory, so that the cleanup
// paths of both are run.
TEST(ZelAudioPlaybackStreamRefusal, StartingGivesBackEverythingItTookWhenMemoryRunsOut)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackStreamInitialize());
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelAudioPlaybackStream s;
        // A failed Construct has given back what it took, so the stream must not be destructed.
        if (ZelAudioPlaybackStreamConstruct(&s, 0, nullptr, "refused", ledger) == nullptr) return;
        // Either outcome is accepted, but the started flag has to agree with the result.
        if (ZelAudioPlaybackStreamStartInternal(&s, 16000, 1, &fl32, 20)) EXPECT_TRUE(ZelAudioPlaybackStreamIsStarted(&s));
        else EXPECT_FALSE(ZelAudioPlaybackStreamIsStarted(&s));
        ZelAudioPlaybackStreamDestruct(&s);
    });
    // Guards against a run that ends after the first few refusals and never gets deep into the
    // start.
    EXPECT_GT(rounds, 5u);
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioUninitialize();
}

} // namespace
