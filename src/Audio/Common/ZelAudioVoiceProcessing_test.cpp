// The voice-processing object: its sizes and construction limits, the settings and the playback
// side, segment set-up (silence, clipping), resynthesis of an impulse, the capture path's
// refusals and silence, echo removed from a capture that carries the playback through an echo
// path, and construction and the playback side under every refused allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioVoiceProcessing.h"
#include "audio/ZelAudioAecHarness.h"
#include "audio/ZelAudioTestFrames.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Runs the voice-processing object through its life cycle against numbers worked out by hand:
// construct, optionally add the playback side and switch processing on, feed 20 ms frames, read
// back samples and fields, destruct. Playback and capture frames meet in the same object, so the
// echo test hands over the playback frame before the capture frame that has the same timestamp.
// Several tests go below the frame interface and drive a single capture segment, or set a counter,
// to reach a state that audio alone would reach slowly. Timestamps are in nanoseconds, and this
// constant is one millisecond of them.
constexpr ZelInt64 kVpMs = 1000000;

// The module is brought up and down around each test. The ledger is a fixture member, so it
// outlives the objects that the test bodies construct from it.
class ZelAudioVoiceProcessingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    ZelLedgerAllocator ledger_;
};

// Segment sizes are tied to time: 8 ms per segment and 4 ms per advance, with the transform length
// the next power of two that holds a segment. At 24000 Hz that is 192 samples, an advance of 96, a
// transform of 256 and 256 / 2 + 1 = 129 bins.
TEST_F(ZelAudioVoiceProcessingTest, SizesFollowTheRateAndLimitsAreRefused)
{
    struct Case {
        ZelUint32 rate, segment, advance, fft, bins, bands, binsPerBand;
    };
    const Case cases[] = {
        {16000, 128, 64, 128, 65, 8, 7},   {24000, 192, 96, 256, 129, 16, 4},
        {32000, 256, 128, 256, 129, 16, 4}, {48000, 384, 192, 512, 257, 16, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        ZelAudioVoiceProcessing vp;
        ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, c.rate, ledger_), nullptr);
        EXPECT_EQ(vp.frameSamples, 20 * c.rate / 1000);
        EXPECT_EQ(vp.segmentSamples, c.segment);
        EXPECT_EQ(vp.advanceSamples, c.advance);
        EXPECT_EQ(vp.fftLength, c.fft);
        EXPECT_EQ(vp.bins, c.bins);
        EXPECT_EQ(vp.bandCount, c.bands);
        EXPECT_EQ(vp.binsPerBand, c.binsPerBand);
        // Starts as true so that the false read back must have been written by the getter: a new
        // object has voice processing off.
        ZelBool on = true;
        EXPECT_TRUE(ZelAudioVoiceProcessingGetVP(&vp, &on));
        EXPECT_FALSE(on);
        ZelAudioVoiceProcessingDestruct(&vp);
    }

    ZelLogCapture log("all");
    struct Refusal {
        ZelUint32 durationMs, rate;
        const char *error;
    };
    // A frame must be a whole number of advances. At 16000 Hz, 10 ms is 160 samples, or 2.5
    // advances of 64, and is refused, while 20 ms is 320 samples, exactly 5. Each row has its own
    // message, so a count of one holds although the log is shared by the whole loop.
    const Refusal refusals[] = {
        {10, 16000, "input_length = n*framelength+advance should hold true, n=integer.\n"},
        {20, 44100, "sampling rate should be a multiple of 8kHz.\n"},
        // The gain control runs at 16000 Hz and above.
        {20, 8000, "problem constructing objects.\n"},
    };
    for (const Refusal &r : refusals) {
        ZelAudioVoiceProcessing vp;
        // A refused construction is not followed by Destruct, so Construct has to clean up after
        // itself.
        EXPECT_EQ(ZelAudioVoiceProcessingConstruct(&vp, r.durationMs, r.rate, ledger_), nullptr);
        EXPECT_EQ(log.Count(r.error), 1u) << r.error;
    }
}

// Walks the settings in an order that matters: playback calls before the side exists, a second
// add, then data with voice processing off and on. Stored frames need both the playback side and
// voice processing.
TEST_F(ZelAudioVoiceProcessingTest, SettingsAndThePlaybackSide)
{
    ZelLogCapture log("all");
    ZelAudioVoiceProcessing vp;
    ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, 16000, ledger_), nullptr);
    zeltest::AudioFrame frame = zeltest::AudioFrame::Filled(ZEL_AUDIO_FORMAT_FL32, 320, 16000, 1, 0.1f, ledger_);

    EXPECT_FALSE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, frame));
    EXPECT_EQ(log.Count("playback processing not on.\n"), 1u);
    ZelAudioVoiceProcessingRemovePlayback(&vp);
    EXPECT_EQ(log.Count("playback side is not on."), 1u);

    ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
    const ZelUint32 capacity = vp.playbackFrames.capacity;
    // The ring is sized for 15 seconds of frames plus one: 15000 / 20 + 1 = 751 at 20 ms.
    EXPECT_EQ(capacity, 15000u / 20 + 1);
    EXPECT_FALSE(ZelAudioVoiceProcessingAddPlayback(&vp));
    EXPECT_EQ(log.Count("There's already a playback component or it's currently being added or removed, can't do it now.\n"), 1u);
    EXPECT_TRUE(vp.playbackAdded);
    // The refused second add must leave the existing ring as it was, not allocate another over it.
    EXPECT_EQ(vp.playbackFrames.capacity, capacity);

    // Voice processing off: playback frames are accepted and dropped.
    EXPECT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, frame));
    EXPECT_EQ(ZelAudioFrameRingSize(&vp.playbackFrames), 0u);
    EXPECT_FALSE(vp.playbackDataSeen);

    EXPECT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, true));
    // Setting the value already held still succeeds; only the log line tells the two calls apart.
    EXPECT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, true));
    EXPECT_EQ(log.Count("Voice processing set to on.\n"), 1u);
    EXPECT_EQ(log.Count("Voice processing already set to on.\n"), 1u);
    EXPECT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, frame));
    EXPECT_EQ(ZelAudioFrameRingSize(&vp.playbackFrames), 1u);
    EXPECT_TRUE(vp.playbackDataSeen);

    EXPECT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, true));
    EXPECT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, false));
    ZelBool special = false;
    EXPECT_TRUE(ZelAudioVoiceProcessingSetSpecialVP(&vp, false));
    EXPECT_TRUE(ZelAudioVoiceProcessingGetSpecialVP(&vp, &special));
    EXPECT_FALSE(special);
    EXPECT_TRUE(ZelAudioVoiceProcessingSetSpecialVP(&vp, true));
    EXPECT_TRUE(ZelAudioVoiceProcessingGetSpecialVP(&vp, &special));
    EXPECT_TRUE(special);

    // Removing releases the stored frame; adding again starts empty.
    ZelAudioVoiceProcessingRemovePlayback(&vp);
    EXPECT_FALSE(vp.playbackAdded);
    EXPECT_FALSE(vp.playbackDataSeen);
    ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
    EXPECT_EQ(ZelAudioFrameRingSize(&vp.playbackFrames), 0u);
    // The playback side is still added at this point, so Destruct is exercised without a
    // RemovePlayback before it.
    ZelAudioVoiceProcessingDestruct(&vp);
}

// Clipping needs a run of samples near full scale, of either sign: four in a row count, three do
// not, and twenty at 0.97 do not either. A run in the last five samples, 123 to 127 of 128, is
// expected to go unmarked.
TEST_F(ZelAudioVoiceProcessingTest, SegmentSetUpMarksSilenceAndClipping)
{
    ZelAudioVoiceProcessing vp;
    ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, 16000, ledger_), nullptr);
    struct Case {
        const char *what;
        std::vector<std::pair<ZelUint32, float>> runs; // (first index, value) for 0.99 runs etc.
        ZelUint32 length;                               // samples of each run
        bool silent, clipped;
    };
    const Case cases[] = {
        {"all zero", {}, 0, true, false},
        {"five at the rail then smaller", {{10, 0.99f}}, 5, false, true},
        {"four at the negative rail", {{10, -0.99f}}, 4, false, true},
        {"three at the rail", {{10, 0.99f}}, 3, false, false},
        {"five at the very end", {{123, 0.99f}}, 5, false, false},
        {"just under the rail", {{10, 0.97f}}, 20, false, false},
    };
    // One segment is reused for all cases, so each set-up must overwrite both flags; the silent
    // first case would otherwise leak into the second.
    ZelAudioSegment *s = &vp.captureSegments[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(vp.segmentSamples, 0.0f);
        // A small non-zero first sample keeps the other cases from being silent, whatever their
        // runs hold.
        samples[0] = c.silent ? 0.0f : 0.1f;
        for (const auto &[first, value] : c.runs)
            for (ZelUint32 i = first; i < first + c.length && i < samples.size(); ++i) samples[i] = value;
        ASSERT_TRUE(ZelAudioVoiceProcessingSetUpAudioSegment(&vp, samples.data(), true, s, 123 * kVpMs));
        EXPECT_EQ(s->silent, c.silent);
        EXPECT_EQ(s->clipped, c.clipped);
        EXPECT_EQ(ZelInt64(s->timestamp), 123 * kVpMs);
        // A level of exactly 0 goes with silence and is not a loud reading; these non-silent
        // segments all have levels below zero.
        if (c.silent) EXPECT_EQ(s->level, 0.0f);
        else EXPECT_LT(s->level, 0.0f);
    }
    ZelAudioVoiceProcessingDestruct(&vp);
}

// Analysis and synthesis with the sine window and half-segment advance give the input back one
// advance later.
TEST_F(ZelAudioVoiceProcessingTest, AnImpulseComesBackDelayedByTheAdvance)
{
    ZelAudioVoiceProcessing vp;
    ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, 16000, ledger_), nullptr);
    const ZelUint32 n = vp.segmentSamples, adv = vp.advanceSamples;
    // Twenty advances of 64 samples. The impulses sit at 5 * 64 + 17 = 337 and 9 * 64 + 3 = 579,
    // off the segment borders, so each is seen by two overlapping segments at different window
    // positions.
    std::vector<float> input(20 * adv, 0.0f), output(input.size(), 0.0f);
    input[5 * adv + 17] = 0.5f;
    input[9 * adv + 3] = -0.25f;
    // Segment j holds input[(j - 1) adv, (j + 1) adv), zeros before the start.
    std::vector<float> padded(adv, 0.0f);
    padded.insert(padded.end(), input.begin(), input.end());
    // Segments go in rising order because each stretch of output needs two neighbours. Input 337
    // is at position 81 of segment 5 and position 17 of segment 6; the squared sine window at
    // places half a segment apart sums to 1, so the full 0.5 stands at 401 = 6 * 64 + 17 once
    // segment 6 is added.
    for (ZelUint32 j = 0; j + 1 < input.size() / adv; ++j) {
        ASSERT_TRUE(ZelAudioVoiceProcessingSetUpAudioSegment(&vp, padded.data() + j * adv, true, &vp.captureSegments[0], 0));
        ZelAudioVoiceProcessingComputeOutput(&vp, output.data(), j * adv, &vp.captureSegments[0]);
    }
    // The comparison stops short of the end, at output index 1151, because the last advance of the
    // buffer is not produced by the loop.
    for (std::size_t i = 0; i + adv < input.size() - n; ++i) ASSERT_NEAR(output[i + adv], input[i], 1e-5f) << i;
    ZelAudioVoiceProcessingDestruct(&vp);
}

// Builds a capture or playback frame and passes the one stamp for both of its times, so tests
// place frames on the timeline with a single number.
zeltest::AudioFrame VpFrame(const std::vector<float> &samples, ZelUint32 rate, ZelUint32 channels, ZelInt64 stamp,
                            ZelAllocator *allocator)
{
    zeltest::AudioFrame f = zeltest::AudioFrame::FromFloat(samples, rate, channels, allocator);
    f.Times(stamp, stamp);
    return f;
}

TEST_F(ZelAudioVoiceProcessingTest, CaptureRefusalsAndSilence)
{
    ZelLogCapture log("all");
    ZelAudioVoiceProcessing vp;
    ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, 16000, ledger_), nullptr);
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, true));
    struct Refusal {
        ZelUint32 count, rate, channels;
        const char *error;
    };
    // Each row is wrong in one respect only. 640 samples in two channels and 960 at 48000 Hz are
    // both 20 ms, so the length check cannot be what refuses them; 160 at 16000 Hz is 10 ms.
    const Refusal refusals[] = {
        {640, 16000, 2, "VP object supports only a single channel input.\n"},
        {960, 48000, 1, "VP object input sampling rate is wrong.\n"},
        {160, 16000, 1, "wrong input length.\n"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.error);
        const std::vector<float> in(r.count, 0.3f);
        zeltest::AudioFrame f = VpFrame(in, r.rate, r.channels, 20 * kVpMs, ledger_);
        EXPECT_FALSE(ZelAudioVoiceProcessingProcessCaptureData(&vp, f));
        EXPECT_EQ(log.Count(r.error), 1u);
        // A refused frame keeps its samples: nothing is processed in place before the checks have
        // passed.
        EXPECT_EQ(f.Samples(), in);
    }
    // Every refusal logs its own reason and then this common line, hence three.
    EXPECT_EQ(log.Count("Problem doing actual voice processing.\n"), 3u);

    // A tone, then zeros. The first segments of the silent frame still overlap the tone (and its
    // pre-emphasis tail); from the first wholly silent segment on the output is zero, and a second
    // silent frame is zero throughout, without speech.
    std::vector<float> tone(320);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.3f * float(i));
    // Continues after the refused frames' 20 ms. The tone takes 40, 60 and 80 ms, the first silent
    // frame 100 and the second 120.
    ZelInt64 stamp = 40 * kVpMs;
    for (int i = 0; i < 3; ++i, stamp += 20 * kVpMs) {
        zeltest::AudioFrame f = VpFrame(tone, 16000, 1, stamp, ledger_);
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, f));
    }
    zeltest::AudioFrame first = VpFrame(std::vector<float>(320, 0.0f), 16000, 1, stamp, ledger_);
    ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, first));
    std::vector<float> out = first.Samples();
    // 192 is three advances of 64, so the last two of the frame's five must be zero. The
    // comparison is exact: a small residue from the filters would fail it.
    for (std::size_t i = 192; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    zeltest::AudioFrame silent = VpFrame(std::vector<float>(320, 0.0f), 16000, 1, stamp + 20 * kVpMs, ledger_);
    ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, silent));
    out = silent.Samples();
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    ZelBool speech = true;
    ASSERT_TRUE(ZelAudioFrameGetSpeechDetected(silent, &speech));
    EXPECT_FALSE(speech);
    EXPECT_TRUE(vp.resetPending);
    ZelAudioVoiceProcessingDestruct(&vp);
}

TEST_F(ZelAudioVoiceProcessingTest, EchoOfThePlaybackIsRemoved)
{
    constexpr ZelUint32 rate = 16000, frame = 320;
    // Speech-like playback: noise bursts shaped by a slow envelope; the echo arrives 40 ms later
    // at half level, with a small tail.
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    // Eight seconds, 128000 samples or 400 whole frames, which leaves the filter five seconds to
    // adapt before the stretch that is measured.
    const std::size_t total = 8 * rate;
    std::vector<float> far(total);
    for (std::size_t i = 0; i < total; ++i) {
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159f * 3.0f * float(i) / rate);
        far[i] = gauss(random) * envelope;
    }
    const zeltest::audio::EchoPath path{0.040, {{0, 0.5f}, {7, 0.2f}, {19, -0.1f}}};
    // The microphone signal is echo alone, with no near-end talker, so whatever remains in the
    // output counts as residual echo.
    const std::vector<float> mic = zeltest::audio::ThroughEchoPath(far, path, rate);

    ZelAudioVoiceProcessing vp;
    ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, rate, ledger_), nullptr);
    ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, true));
    // Gain control would change the output level and with it the ratio of microphone to output
    // that is measured below.
    ASSERT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, false));
    std::vector<float> out;
    for (std::size_t at = 0; at + frame <= total; at += frame) {
        const ZelInt64 stamp = ZelInt64(at / frame + 1) * 20 * kVpMs;
        zeltest::AudioFrame p = VpFrame({far.begin() + long(at), far.begin() + long(at + frame)}, rate, 1, stamp, ledger_);
        // Playback goes in first, so the reference for this stamp is already stored when the
        // capture frame is processed.
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(&vp, p));
        zeltest::AudioFrame c = VpFrame({mic.begin() + long(at), mic.begin() + long(at + frame)}, rate, 1, stamp, ledger_);
        ASSERT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, c));
        const std::vector<float> s = c.Samples();
        out.insert(out.end(), s.begin(), s.end());
    }
    // The detector finds the 40 ms (10 segments) and the last three seconds lose most of the echo.
    EXPECT_NEAR(double(ZelAudioEchoDelayDetectorGetDelay(&vp.delayDetector)), 10.0, 2.0);
    const zeltest::audio::Span last{total - 3 * rate, total};
    // 10 dB of echo return loss enhancement means less than a tenth of the echo's power is left.
    EXPECT_GT(zeltest::audio::ErleDb(mic, out, last), 10.0);
    ZelAudioVoiceProcessingDestruct(&vp);
}

} // namespace

namespace {

// After speech the suppression floor is held up for a hangover of non-speech segments, then it is
// the noise-derived one again.
TEST_F(ZelAudioVoiceProcessingTest, TheSuppressionHangoverRunsOut)
{
    ZelAudioVoiceProcessing vp;
    ASSERT_NE(ZelAudioVoiceProcessingConstruct(&vp, 20, 16000, ledger_), nullptr);
    ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, true));
    ASSERT_TRUE(ZelAudioVoiceProcessingSetSpecialVP(&vp, false));
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 0.01f);
    ZelInt64 stamp = 20 * kVpMs;
    // Feeds one 20 ms frame of quiet noise, which is five segments, and requires that it is not
    // taken for speech; speech would restart the hangover and upset the counts below.
    auto feed = [&] {
        std::vector<float> noise(320);
        for (float &x : noise) x = gauss(random);
        zeltest::AudioFrame f = VpFrame(noise, 16000, 1, stamp, ledger_);
        stamp += 20 * kVpMs;
        EXPECT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(&vp, f));
        ZelBool speech = true;
        EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(f, &speech));
        EXPECT_FALSE(speech);
    };
    for (int i = 0; i < 10; ++i) feed();
    EXPECT_EQ(vp.voiceSeen, 0u);
    EXPECT_LT(vp.floorGain, 0.0025f);
    // As if speech had ended three segments ago.
    vp.voiceSeen = 7;
    feed(); // five segments
    EXPECT_EQ(vp.voiceSeen, 2u);
    EXPECT_EQ(vp.floorGain, 0.0025f);
    feed();
    // The two remaining steps are used up early in this frame. The unsigned counter then stays at
    // 0 for the other three segments instead of wrapping, and the floor drops again.
    EXPECT_EQ(vp.voiceSeen, 0u);
    EXPECT_LT(vp.floorGain, 0.0025f);
    ZelAudioVoiceProcessingDestruct(&vp);
}

TEST_F(ZelAudioVoiceProcessingTest, ConstructionAndThePlaybackSideGiveBackEverythingTheyTook)
{
    std::size_t attempts = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioVoiceProcessing vp;
        // When Construct fails the body returns without Destruct, so anything taken before the
        // refused allocation must already have been given back.
        if (ZelAudioVoiceProcessingConstruct(&vp, 20, 16000, l) == nullptr) return;
        if (ZelAudioVoiceProcessingAddPlayback(&vp)) {
            EXPECT_TRUE(vp.playbackAdded);
            ZelAudioVoiceProcessingRemovePlayback(&vp);
        } else {
            // A failed add leaves the object usable: the side is marked absent and the normal
            // Destruct still follows.
            EXPECT_FALSE(vp.playbackAdded);
        }
        ZelAudioVoiceProcessingDestruct(&vp);
    });
    EXPECT_GT(attempts, 0u);
}

} // namespace
