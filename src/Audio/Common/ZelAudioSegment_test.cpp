/*
 * Checks segments on their own and in a full analysis chain, using synthetic tones and constants
 * whose results can be worked out by hand. Every test takes its segment memory from the fixture's
 * ledger allocator, which also lets a test confirm that analysis requests no memory. The chain
 * object bundles transform, window, noise tracker and voice detector, and its tracker and detector
 * keep state across calls, so repeated calls act like a continuous signal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Twelve bands as pairs of lower and upper edge, each starting one above the end of the one
// before; this gives the count of 12 passed with them.
constexpr ZelUint32 kSegmentSpeechBands[] = {71,   230,  231,  430,  431,  660,  661,  940,  941,  1280, 1281, 1690,
                                             1691, 2180, 2181, 2770, 2771, 3500, 3501, 4360, 4361, 5400, 5401, 6660};

class ZelAudioSegmentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    // A fixture member, so it outlives the segments and chains that the test bodies create from
    // it.
    ZelLedgerAllocator ledger;
};

// The analysis objects of one signal: 8 ms segments at 16 kHz in 256-point transforms.
struct SegmentChain {
    // Uses EXPECT because the fatal ASSERT macros can't be used in a constructor. The sizes belong
    // together: 8 ms at 16 kHz is 128 samples for the window, and 256 points give 256 / 2 + 1 =
    // 129 bins for the tracker.
    explicit SegmentChain(ZelAllocator *a)
    {
        EXPECT_NE(ZelAudioRFFTConstruct(&rfft, 256, a), nullptr);
        EXPECT_NE(ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Hamming, 128, a), nullptr);
        EXPECT_NE(ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3.0f, 4.0f, 129, a), nullptr);
        ZelAudioVadInternalConstruct(&vad, 16000, 256, 15, a);
        EXPECT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kSegmentSpeechBands, 12));
    }
    ~SegmentChain()
    {
        ZelAudioVadInternalDestruct(&vad);
        ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
        ZelAudioProcessingWindowDestruct(&window);
        ZelAudioRFFTDestruct(&rfft);
    }
    // Stops at the first step that fails, so a false result can leave later buffers with values
    // from an earlier call.
    bool Analyse(ZelAudioSegment *s, const float *samples)
    {
        return ZelAudioSegmentSetTimeData(s, samples, s->frameLength) && ZelAudioSegmentApplyWindow(s, &window) &&
               ZelAudioSegmentForwardTransform(s, &rfft) && ZelAudioSegmentCalculatePower(s) &&
               ZelAudioSegmentCalculateNoisePower(s, &tracker) && ZelAudioSegmentCalculateVad(s, &vad);
    }
    ZelAudioRFFT rfft;
    ZelAudioProcessingWindow window;
    ZelAudioBackgroundNoiseTracker tracker;
    ZelAudioVadInternal vad;
};

} // namespace

TEST_F(ZelAudioSegmentTest, ConstructionLimits)
{
    struct Case {
        ZelUint32 n, l, bands, binsPerBand;
        const char *message; // null: constructs
    };
    // Each refused case breaks one rule only: 8 * 17 = 136 exceeds 128, 64 is a power of 2 but
    // shorter than 128, and 192 is long enough for 100 but no power of 2. The second case sits on
    // the limit, 1 * 256 = 256, and must construct.
    const Case cases[] = {
        {128, 128, 8, 7, nullptr},
        {128, 256, 1, 256, nullptr},
        {128, 128, 8, 17, "number of bins * bin length can't be greater than framelength fft."},
        {0, 128, 0, 0, "Audio segment can't have zero framelength."},
        {128, 64, 0, 0, "Audio segment fft length can't be smaller than framelength."},
        {100, 192, 0, 0, "Audio segment fft length must be a power of 2."},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("error@ZelAudioSegment");
        ZelAudioSegment s;
        ZelAudioSegment *made = ZelAudioSegmentConstruct(&s, c.n, c.l, c.bands, c.binsPerBand, false, ledger);
        EXPECT_EQ(made != nullptr, c.message == nullptr) << c.n << " " << c.l << " " << c.bands << "x" << c.binsPerBand;
        if (c.message != nullptr) {
            EXPECT_EQ(log.Count(c.message), 1u) << c.message;
        }
        if (made != nullptr) {
            EXPECT_EQ(ZelAudioSegmentGetFftLength(&s), c.l);
            EXPECT_EQ(s.bins, c.l / 2 + 1);
        }
        // Runs after refused constructions too, which relies on them leaving the struct zeroed.
        ZelAudioSegmentDestruct(&s);
    }
    for (bool keepRaw : {false, true})
        ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            ZelLogCapture log("error@ZelAudioSegment");
            ZelAudioSegment s;
            // Construction may succeed or fail here; a failure must log once and leave no pointer
            // behind, and the destruct below has to cope with both outcomes.
            if (ZelAudioSegmentConstruct(&s, 128, 256, 12, 8, keepRaw, l) == nullptr) {
                EXPECT_EQ(log.Count("Can't allocate memory."), 1u);
                EXPECT_EQ(s.power, nullptr);
            }
            ZelAudioSegmentDestruct(&s);
        });
}

TEST_F(ZelAudioSegmentTest, PowerOfThePackedSpectrum)
{
    ZelAudioSegment s;
    ASSERT_NE(ZelAudioSegmentConstruct(&s, 4, 4, 0, 0, false, ledger), nullptr);
    const float spectrum[] = {1, 2, 3, 4};
    std::copy(spectrum, spectrum + 4, s.spectrum);
    ASSERT_TRUE(ZelAudioSegmentCalculatePower(&s));
    // Four packed values make three bins: 1 * 1 = 1, then 2 * 2 + 3 * 3 = 13, then 4 * 4 = 16.
    EXPECT_EQ(std::vector<float>(ZelAudioSegmentGetPower(&s), ZelAudioSegmentGetPower(&s) + 3), (std::vector<float>{1, 13, 16}));
    ZelAudioSegmentDestruct(&s);
}

// A tone through the whole analysis: its power lands in its bin, the chain calls it voice over
// a quiet start, the inverse transform gives back the windowed samples, and no segment
// allocates.
TEST_F(ZelAudioSegmentTest, AnalysisOfAToneAndResynthesis)
{
    SegmentChain chain(ledger);
    ZelAudioSegment s, copy, other;
    ASSERT_NE(ZelAudioSegmentConstruct(&s, 128, 256, 12, 8, false, ledger), nullptr);
    ASSERT_NE(ZelAudioSegmentConstruct(&copy, 128, 256, 12, 8, false, ledger), nullptr);
    ASSERT_NE(ZelAudioSegmentConstruct(&other, 128, 128, 12, 8, false, ledger), nullptr);
    // Taken once everything is constructed, so the comparison at the end covers analysis, inverse
    // transform and assignment.
    const std::size_t before = ledger.requests();
    const std::vector<float> quiet = zeltest::audio::Sine(1000, 16000, 128, 1e-4);
    // Gives the tracker and the detector a run of quiet frames to settle on before the loud tone
    // arrives.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(chain.Analyse(&s, quiet.data()));
    EXPECT_FALSE(s.voiceDecision);
    // 1000 Hz in 256 points at 16 kHz: bin 16.
    const std::vector<float> tone = zeltest::audio::Sine(1000, 16000, 128, 0.5);
    ASSERT_TRUE(chain.Analyse(&s, tone.data()));
    EXPECT_TRUE(s.voiceDecision);
    EXPECT_GT(s.voiceValue, 30.0f);
    const float *p = ZelAudioSegmentGetPower(&s);
    // Bins are 16000 / 256 = 62.5 Hz apart, and 1000 / 62.5 = 16.
    EXPECT_EQ(std::max_element(p, p + 129) - p, 16);
    EXPECT_LT(ZelAudioSegmentGetNoisePower(&s)[16], p[16] * 1e-3f) << "the noise estimate does not jump with the tone";
    // Kept aside because the inverse transform writes its result over timeData. All 256 values are
    // compared, so the zero tail past sample 128 is checked as well.
    const std::vector<float> windowed(s.timeData, s.timeData + 256);
    ASSERT_TRUE(ZelAudioSegmentInverseTransform(&s, &chain.rfft));
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(s.timeData[i], windowed[i], 1e-6) << i;
    s.timestamp = 1234;
    EXPECT_EQ(ZelAudioSegmentAssign(&copy, &s), &copy);
    EXPECT_EQ(ZelAudioSegmentGetTimestamp(&copy), 1234u);
    EXPECT_TRUE(copy.voiceDecision);
    // p still points at the power of s, which the inverse transform leaves alone.
    EXPECT_EQ(std::vector<float>(copy.power, copy.power + 129), std::vector<float>(p, p + 129));
    // The transform lengths differ, 128 against 256, so the timestamp must keep the zero from
    // construction.
    EXPECT_EQ(ZelAudioSegmentAssign(&other, &s), nullptr) << "another shape";
    EXPECT_EQ(other.timestamp, 0u);
    EXPECT_EQ(ledger.requests(), before);
    ZelAudioSegmentDestruct(&other);
    ZelAudioSegmentDestruct(&copy);
    ZelAudioSegmentDestruct(&s);
}

TEST_F(ZelAudioSegmentTest, SilentSegmentsAreZeroAndDoNotFeedTheTracker)
{
    SegmentChain chain(ledger);
    ZelAudioSegment s;
    ASSERT_NE(ZelAudioSegmentConstruct(&s, 128, 256, 12, 8, false, ledger), nullptr);
    const std::vector<float> tone = zeltest::audio::Sine(1000, 16000, 128, 0.5);
    // Fills the buffers with a loud tone first, so the zeros found later prove that the silent
    // pass cleared them.
    ASSERT_TRUE(chain.Analyse(&s, tone.data()));
    const int frames = chain.tracker.frameCount;
    s.silent = true;
    // The same loud samples go in again; only the flag makes the difference.
    ASSERT_TRUE(chain.Analyse(&s, tone.data()));
    EXPECT_EQ(chain.tracker.frameCount, frames);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(s.timeData[i], 0.0f);
        EXPECT_EQ(s.spectrum[i], 0.0f);
    }
    for (std::size_t k = 0; k < 129; ++k) {
        EXPECT_EQ(s.power[k], 0.0f);
        EXPECT_EQ(s.noisePower[k], 0.0f);
    }
    EXPECT_FALSE(s.voiceDecision);
    EXPECT_EQ(s.voiceValue, 0.0f);
    ZelAudioSegmentDestruct(&s);
}

// With keepRaw the spectrum handed out is that of the unwindowed samples.
TEST_F(ZelAudioSegmentTest, KeepRawTransformsBothCopies)
{
    SegmentChain chain(ledger);
    ZelAudioSegment s;
    ASSERT_NE(ZelAudioSegmentConstruct(&s, 128, 256, 12, 8, true, ledger), nullptr);
    const std::vector<float> constant(128, 0.25f);
    ASSERT_TRUE(ZelAudioSegmentSetTimeData(&s, constant.data(), 128));
    ASSERT_TRUE(ZelAudioSegmentApplyWindow(&s, &chain.window));
    ASSERT_TRUE(ZelAudioSegmentForwardTransform(&s, &chain.rfft));
    // The first bin is the plain sum of the samples: 128 * 0.25 = 32.
    EXPECT_NEAR(ZelAudioSegmentGetSpectrum(&s)[0], 32.0f, 1e-4) << "the raw sum";
    // A Hamming window averages about 0.54, so the windowed sum is near 17, under the limit of
    // 19.2.
    EXPECT_LT(s.spectrum[0], 32.0f * 0.6f) << "the windowed sum";
    EXPECT_EQ(ZelAudioSegmentGetSpectrum(&s), s.rawSpectrum);
    ZelAudioSegmentDestruct(&s);
}
