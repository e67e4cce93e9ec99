/*
 * Drives the echo canceller and its noise suppressor block by block and checks both the segments
 * that come out and the state kept inside. Far-end segments go in through ZelAudioAecProcSpkFp,
 * which buffers their spectra; near-end segments go through ZelAudioAecProcMicFp, which takes
 * buffered frames and changes the near-end spectrum in place. Buffer, counters and levels are read
 * straight from the core, so the tests depend on its internal layout. The delay and clock-drift
 * estimators are also called directly with made-up input. A block is 4 ms: 64 new samples at 16
 * kHz, 128 at 32 kHz.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAec.h"
#include "audio/ZelAudioAecHarness.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

namespace za = zeltest::audio;

class ZelAudioAecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    ZelLedgerAllocator ledger;
};

// A segment of the canceller's shape (2F samples, raw kept) with random contents.
struct AecTestSegment {
    AecTestSegment(unsigned f, unsigned seed, ZelAllocator *a)
    {
        // Segment length and transform length are both 2f, so f = 64 gives 128. A non-fatal
        // expectation is used because fatal googletest assertions cannot appear in a constructor.
        EXPECT_NE(ZelAudioSegmentConstruct(&s, 2 * f, 2 * f, 0, 0, true, a), nullptr);
        Fill(seed);
    }
    ~AecTestSegment() { ZelAudioSegmentDestruct(&s); }
    // The three arrays get independent values, so the spectrum is not the transform of the
    // samples; a test must not rely on them matching. The same seed gives the same contents again,
    // which the repeated-frame test relies on.
    void Fill(unsigned seed)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (ZelUint32 i = 0; i < s.fftLength; ++i) {
            s.rawTimeData[i] = u(gen);
            s.rawSpectrum[i] = u(gen);
            s.spectrum[i] = u(gen);
        }
    }
    std::vector<float> Spectrum() const { return std::vector<float>(s.spectrum, s.spectrum + s.fftLength); }
    ZelAudioSegment s;
};

ZelSizeT AecBuffered(const ZelAudioAec &aec) { return farendFrameAvailableRead(aec.core->pFarendFrame); }

// The raw spectrum of the oldest buffered far-end frame, back on the sample scale, bin 1's real part.
float AecOldestRawBin1(const ZelAudioAec &aec)
{
    // The buffered spectrum is split, with the real parts first, which is why index 1 is enough.
    // readPosition counts elements, so it is multiplied by the element size.
    const AecRingBuffer *b = aec.core->pFarendFrame->rawSpectra;
    const float *split = reinterpret_cast<const float *>(b->storage + b->readPosition * b->elementSize);
    return split[1] / 32768.0f;
}

} // namespace

TEST_F(ZelAudioAecTest, StartUpFramesPassUnchangedThenTheExcessIsDiscarded)
{
    struct Case {
        const char *name;
        int farBefore; // far-end segments before the first near-end one
        int rate;
    };
    const Case cases[] = {{"in step at 16 kHz", 0, 16000}, {"25 far-end segments first at 32 kHz", 25, 32000}};
    for (const Case &c : cases) {
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, 48000, 1, c.rate, 1, ledger), nullptr) << c.name;
        ZelAudioAecEnable(&aec);
        const unsigned f = unsigned(c.rate / 250);
        AecTestSegment far(f, 1, ledger), near(f, 2, ledger);
        for (int i = 0; i < c.farBefore; ++i) ZelAudioAecProcSpkFp(&aec, &far.s);
        // Unprimed until 20 far-end frames are buffered; the call that primes passes too.
        int passed = 0;
        std::vector<float> before(2 * f);
        // Each round sends one far-end and one near-end segment. The near-end contents are new
        // every time and copied beforehand, because processing is in place; the first difference
        // marks the first processed block. The bound of 40 ends the loop if no block ever changes.
        for (;;) {
            ZelAudioAecProcSpkFp(&aec, &far.s);
            near.Fill(unsigned(100 + passed));
            std::copy(near.s.spectrum, near.s.spectrum + 2 * f, before.begin());
            ZelAudioAecProcMicFp(&aec, &near.s);
            if (!std::equal(before.begin(), before.end(), near.s.spectrum)) break;
            ASSERT_LT(++passed, 40) << c.name;
        }
        // In step, the 20th round brings the 20th far-end frame, so 20 blocks pass. With 25
        // segments ahead, the first round already finds 26 frames, primes at once and lets only
        // that block pass.
        EXPECT_EQ(passed, c.farBefore == 0 ? 20 : 1) << c.name;
        EXPECT_TRUE(aec.core->primed) << c.name;
        // One frame in and one out per block: the 20 frames of the lead stay buffered.
        EXPECT_EQ(AecBuffered(aec), 20u) << c.name;
        EXPECT_EQ(aec.core->bufferedFrames, 20) << c.name;
        // A time jump: back to unprimed with an empty far-end buffer.
        ZelAudioAecReset(&aec);
        EXPECT_FALSE(aec.core->primed) << c.name;
        EXPECT_EQ(AecBuffered(aec), 0u) << c.name;
        EXPECT_EQ(aec.core->bufferedFrames, 0) << c.name;
        EXPECT_EQ(aec.nearBlockCount, 0) << c.name;
        EXPECT_EQ(aec.core->delay, 3) << c.name;
        EXPECT_EQ(aec.core->delayEstimator->estimate, 13) << c.name;
        // One far-end frame is far short of 20, so the near-end block after a reset passes
        // unchanged again.
        near.Fill(7);
        const std::vector<float> again = near.Spectrum();
        ZelAudioAecProcSpkFp(&aec, &far.s);
        ZelAudioAecProcMicFp(&aec, &near.s);
        EXPECT_EQ(near.Spectrum(), again) << c.name;
        ZelAudioAecDestruct(&aec);
    }
}

TEST_F(ZelAudioAecTest, FarEndBufferKeepsTheNewest2000Frames)
{
    ZelAudioAec aec;
    ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
    ZelAudioAecEnable(&aec);
    AecTestSegment far(64, 1, ledger);
    // 2001 frames go in, numbered by bin 1's real part; dividing by 4096 is exact in float and
    // keeps the values below 0.5. Frame 0 must be overwritten, so the oldest one left is frame 1.
    for (int i = 0; i < 2001; ++i) {
        far.s.rawSpectrum[1] = float(i) / 4096.0f;
        ZelAudioAecProcSpkFp(&aec, &far.s);
    }
    EXPECT_EQ(AecBuffered(aec), 2000u);
    EXPECT_EQ(aec.core->bufferedFrames, 2000);
    EXPECT_FLOAT_EQ(AecOldestRawBin1(aec), 1.0f / 4096.0f) << "the first frame gave way";
    // The near end then consumes them, excess first.
    AecTestSegment near(64, 2, ledger);
    const std::size_t requests = ledger.requests();
    // The first call primes and passes; the excess over 20 goes, and the other two calls take one
    // frame each: 20 - 2 = 18.
    for (int i = 0; i < 3; ++i) ZelAudioAecProcMicFp(&aec, &near.s);
    EXPECT_EQ(AecBuffered(aec), 18u);
    EXPECT_EQ(ledger.requests(), requests) << "a block allocates nothing";
    ZelAudioAecDestruct(&aec);
}

// Drift corrections happen only on silent far-end segments.
TEST_F(ZelAudioAecTest, DriftCorrectionsAreCarriedOutOnSilentFarEndSegments)
{
    struct Case {
        bool voice;
        int pending;
        ZelSizeT stored;
        int pendingAfter;
    };
    // On silence, -1 drops the arriving frame (0 stored) and +1 stores it twice (2 stored), and
    // the pending correction is cleared. On voice one frame is stored as usual and the correction
    // stays pending.
    const Case cases[] = {
        {false, -1, 0, 0}, {false, +1, 2, 0}, {false, 0, 1, 0}, {true, -1, 1, -1}, {true, +1, 1, +1},
    };
    for (const Case &c : cases) {
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
        ZelAudioAecEnable(&aec);
        AecTestSegment far(64, 1, ledger);
        far.s.voiceDecision = c.voice;
        aec.pendingCorrection = c.pending;
        ZelAudioAecProcSpkFp(&aec, &far.s);
        EXPECT_EQ(AecBuffered(aec), c.stored) << c.voice << " " << c.pending;
        EXPECT_EQ(aec.core->bufferedFrames, int(c.stored)) << c.voice << " " << c.pending;
        EXPECT_EQ(aec.pendingCorrection, c.pendingAfter) << c.voice << " " << c.pending;
        // Arrivals are counted, not stored frames: the count is 1 even where 0 or 2 frames were
        // stored.
        EXPECT_EQ(aec.farSegmentsSinceNear, 1);
        ZelAudioAecDestruct(&aec);
    }
}

TEST_F(ZelAudioAecTest, SwitchedOffItTouchesNothing)
{
    ZelAudioAec aec;
    ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
    EXPECT_FALSE(ZelAudioAecIsEnabled(&aec));
    EXPECT_FALSE(ZelAudioAecIsNsEnabled(&aec));
    EXPECT_FALSE(ZelAudioAecIsEnabled(nullptr));
    EXPECT_FALSE(ZelAudioAecIsNsEnabled(nullptr));
    AecTestSegment far(64, 1, ledger), near(64, 2, ledger);
    const std::vector<float> before = near.Spectrum();
    EXPECT_TRUE(ZelAudioAecProcSpkFp(&aec, &far.s));
    EXPECT_TRUE(ZelAudioAecProcMicFp(&aec, &near.s));
    EXPECT_TRUE(ZelAudioAecProcMicFp(nullptr, &near.s));
    EXPECT_TRUE(ZelAudioAecProcSpkFp(nullptr, &far.s));
    EXPECT_EQ(AecBuffered(aec), 0u);
    // The counters stand still too: blocks and arrivals are not counted while the canceller is
    // off.
    EXPECT_EQ(aec.farSegmentsSinceNear, 0);
    EXPECT_EQ(aec.nearBlockCount, 0);
    EXPECT_EQ(near.Spectrum(), before);
    ZelAudioAecEnable(&aec);
    ZelAudioAecDisable(&aec);
    EXPECT_FALSE(ZelAudioAecIsEnabled(&aec));
    ZelAudioAecDestruct(&aec);
    ZelAudioAecDestruct(nullptr);
}

TEST_F(ZelAudioAecTest, LevelsOutsideZeroToOneAreIgnoredSilently)
{
    ZelAudioAec aec;
    ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
    struct Case {
        float level;
        bool stored;
    };
    // NAN compares false with both bounds, so a test for below 0 or above 1 would let it through;
    // it must be refused like the others. Both ends of the range are accepted.
    const Case cases[] = {{-0.01f, false}, {1.01f, false}, {NAN, false}, {0.0f, true}, {0.25f, true}, {1.0f, true}};
    for (const Case &c : cases) {
        // None of the cases uses 0.5, so a refused level shows as 0.5. It is set before the log
        // capture starts, which keeps its own message out of the count.
        ZelAudioAecSetLevel(&aec, 0.5f);
        ZelLogCapture log("info@ZelAudioAec");
        ZelAudioAecSetLevel(&aec, c.level);
        const float expected = c.stored ? c.level : 0.5f;
        EXPECT_FLOAT_EQ(aec.level, expected) << c.level;
        EXPECT_FLOAT_EQ(aec.core->echoSuppressionLevel, expected) << c.level;
        EXPECT_EQ(log.records.size(), c.stored ? 1u : 0u) << c.level;
        if (c.stored) {
            char text[64];
            std::snprintf(text, sizeof text, "aec level set to: %.2f", double(c.level));
            EXPECT_EQ(log.Count(text), 1u);
        }
    }
    ZelAudioAecSetLevel(nullptr, 0.5f);
    // The noise-suppression level is stored unchecked.
    ZelLogCapture log("info@ZelAudioAec");
    ZelAudioAecSetNsLevel(&aec, 2.0f);
    EXPECT_FLOAT_EQ(aec.core->nsLevel, 2.0f);
    EXPECT_EQ(log.Count("aec ns level set to: 2.00"), 1u);
    // Reset restores the core's levels and keeps the switches.
    ZelAudioAecEnable(&aec);
    ZelAudioAecEnableNs(&aec);
    ZelAudioAecReset(&aec);
    EXPECT_FLOAT_EQ(aec.core->echoSuppressionLevel, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(aec.core->nsLevel, 0.5f);
    EXPECT_TRUE(ZelAudioAecIsEnabled(&aec));
    EXPECT_TRUE(ZelAudioAecIsNsEnabled(&aec));
    ZelAudioAecDisableNs(&aec);
    EXPECT_FALSE(ZelAudioAecIsNsEnabled(&aec));
    ZelAudioAecDestruct(&aec);
}

TEST_F(ZelAudioAecTest, ConstructionGivesBackEverythingWhenRefused)
{
    for (int rate : {16000, 32000}) {
        const std::size_t rounds = ZelForEachRefusal([rate](ZelLedgerAllocator &l) {
            ZelAudioAec aec;
            // A refused construction returns null and no destruct call follows, so the constructor
            // itself has to give back what it had already taken.
            if (ZelAudioAecConstruct(&aec, 16000, 1, rate, 1, l) != nullptr) ZelAudioAecDestruct(&aec);
        });
        EXPECT_GT(rounds, 5u) << rate;
    }
}

TEST_F(ZelAudioAecTest, SegmentsOfAnotherShapeAndOtherWorkingFrequenciesStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *file = "Audio/Common/ZelAudioAec";
    EXPECT_DEATH(
        {
            ZelAudioAec aec;
            ZelAudioAecConstruct(&aec, 16000, 1, 8000, 1, ZelLogCapture::Heap());
        },
        ZelAssertionRegex("pAec->workingFreq == 16000 || pAec->workingFreq == 32000", "aecInternalConstruct",
                          "Audio/Common/ZelAudioAecInternal"));
    struct Case {
        const char *name;
        ZelUint32 n, l;
        bool keepRaw;
    };
    // A 16 kHz canceller wants 128 samples, transform length 128 and raw data kept. The first row
    // would fit at 32 kHz. In the second, 129 / 2 is 64 in integer arithmetic, so checking half
    // the length alone would not catch it.
    const Case cases[] = {{"8 ms at 32 kHz", 256, 256, true},
                          {"odd length", 129, 256, true},
                          {"no raw samples", 128, 128, false},
                          {"longer transform", 128, 256, true}};
    for (const Case &c : cases) {
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
        ZelAudioAecEnable(&aec);
        ZelAudioSegment s;
        ASSERT_NE(ZelAudioSegmentConstruct(&s, c.n, c.l, 0, 0, c.keepRaw, ledger), nullptr) << c.name;
        // Death statements run in a child process, so aec and s are unchanged here and serve for
        // the second check before they are destructed normally.
        EXPECT_DEATH(ZelAudioAecProcSpkFp(&aec, &s), ZelAssertionRegex("frameSize == 64 || frameSize == 128", "ZelAudioAecProcSpkFp", file))
            << c.name;
        EXPECT_DEATH(ZelAudioAecProcMicFp(&aec, &s), ZelAssertionRegex("frameSize == 64 || frameSize == 128", "ZelAudioAecProcMicFp", file))
            << c.name;
        ZelAudioSegmentDestruct(&s);
        ZelAudioAecDestruct(&aec);
    }
}

// Far-end spectra of random phase; the near end hears them d blocks late, attenuated, over a
// little noise of its own.
TEST_F(ZelAudioAecTest, DelayEstimatorFindsTheEchoDelayOnlyWhileTheNearEndIsVoiced)
{
    struct Case {
        int delay;
        int voice;
        int expected;
    };
    // Three true delays must be found exactly; without voice the estimate stays at its reset value
    // 13, although the echo at 40 is just as strong.
    const Case cases[] = {{6, 1, 6}, {40, 1, 40}, {100, 1, 100}, {40, 0, 13}};
    const int b = 65;
    for (const Case &c : cases) {
        AecDelayEstimator *e = new AecDelayEstimator;
        aecDelayEstimatorReset(e);
        std::mt19937 gen(7);
        std::normal_distribution<float> g(0.0f, 1.0f);
        std::vector<std::vector<float>> far;
        std::vector<float> near(2 * b);
        // 400 blocks leave 300 with echo even at a delay of 100. The echo has half the far end's
        // 3000, that is 1500, against noise of 30: a ratio of 50. Blocks are drawn independently,
        // so only the true delay correlates.
        for (int t = 0; t < 400; ++t) {
            std::vector<float> x(2 * b);
            for (float &v : x) v = 3000.0f * g(gen);
            far.push_back(x);
            for (int k = 0; k < 2 * b; ++k)
                near[std::size_t(k)] = (t >= c.delay ? 0.5f * far[std::size_t(t - c.delay)][std::size_t(k)] : 0.0f) + 30.0f * g(gen);
            aecDelayEstimatorUpdate(e, near.data(), x.data(), b, c.voice);
        }
        EXPECT_EQ(e->estimate, c.expected) << c.delay << " voice " << c.voice;
        if (c.voice == 0) {
            float cross = 0;
            for (const auto &bin : e->cross[c.delay]) cross += std::fabs(bin[0]) + std::fabs(bin[1]);
            EXPECT_GT(cross, 0.0f) << "the statistics keep running without voice";
        }
        delete e;
    }
}

// The clock-drift estimate over its 10 s window: nothing before 20 s, then corrections whose sign
// says whether a far-end frame is to be inserted (the far end delivers too few) or dropped. The
// period in use follows the estimate only in jumps of 2501 blocks or more: a drift that is fast
// from the start keeps it at 0 (a correction in every block), a slow one leaves it within 2501
// blocks of the true period.
TEST_F(ZelAudioAecTest, ClockDriftSchedulesCorrectionsAfterTwentySeconds)
{
    struct Case {
        const char *name;
        int every;      // one block in so many brings
        int farOnThose; // this many far-end segments instead of 1
        int driftTrend;
        int sign;
        bool everyBlock;
    };
    // A 0 on one block in 500 is one missing segment per 500 blocks, a 2 is one surplus segment.
    // The trend has to agree: the last row misses the same segments as the first but has trend 0,
    // and nothing is corrected.
    const Case cases[] = {
        {"far end slow by 1 in 500", 500, 0, 1, +1, false}, {"far end fast by 1 in 500", 500, 2, -1, -1, false},
        {"far end slow by 1 in 2", 2, 0, 1, +1, true},      {"no trend", 500, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
        // The delay estimator is not updated here, so the trend is set by hand.
        aec.core->delayEstimator->driftTrend = c.driftTrend;
        int corrections = 0, firstAt = -1, lastAt = -1, spacing = 0;
        // 12000 blocks are 48 s. The count goes up after the estimate, so during the call
        // nearBlockCount equals block, and block 5000 is where 20 s have passed.
        for (int block = 0; block < 12000; ++block) {
            clockSkewEstimate(&aec, block % c.every == 0 ? c.farOnThose : 1);
            ++aec.nearBlockCount;
            if (aec.pendingCorrection != 0) {
                EXPECT_EQ(aec.pendingCorrection, c.sign) << c.name;
                if (firstAt < 0) firstAt = block;
                if (lastAt >= 0) spacing = block - lastAt;
                lastAt = block;
                ++corrections;
                // Does what the far-end side does on a silent segment; left set, the correction
                // would be counted again in every later block.
                aec.pendingCorrection = 0; // carried out
            }
        }
        if (c.sign == 0) {
            EXPECT_EQ(corrections, 0) << c.name;
        } else if (c.everyBlock) {
            // The true period is 2, far too close to 0 for a jump of 2501, so each block from 5000
            // on gets a correction: 12000 - 5000 = 7000.
            EXPECT_EQ(aec.periodInUse, 0) << c.name;
            EXPECT_EQ(firstAt, 5000) << c.name;
            EXPECT_EQ(corrections, 7000) << c.name;
        } else {
            EXPECT_GE(firstAt, 5000) << c.name;
            EXPECT_GE(corrections, 2) << c.name;
            EXPECT_EQ(spacing, aec.periodInUse) << c.name;
            EXPECT_GE(aec.periodInUse, 500) << c.name;
            EXPECT_LT(aec.periodInUse, 500 + 2501) << c.name;
        }
        ZelAudioAecDestruct(&aec);
    }
}

// Noise suppression alone: an all-zero block passes as it came and does not count towards the
// warm-up; the first block after reset starts every band's noise at 65536 or more; DC and
// Nyquist go; a level outside [0, 1] means a maximum attenuation of 22 dB.
TEST_F(ZelAudioAecTest, NoiseSuppressionAloneStartsHighAndRemovesDcAndNyquist)
{
    struct Case {
        int rate;
        float level;
        float maxAttenuation;
    };
    // A higher level lowers the limit: 0.25 gives 25 dB, 1 gives 16 dB. The setter stores 2 and -1
    // as they are; the fallback to 22 dB shows in nsMaxAttenuation.
    const Case cases[] = {{16000, 0.25f, 25.0f}, {16000, 2.0f, 22.0f}, {32000, -1.0f, 22.0f}, {32000, 1.0f, 16.0f}};
    for (const Case &c : cases) {
        ZelAudioAec aec;
        ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, c.rate, 1, ledger), nullptr);
        ZelAudioAecEnableNs(&aec);
        ZelAudioAecSetNsLevel(&aec, c.level);
        const unsigned f = unsigned(c.rate / 250);
        AecTestSegment near(f, 3, ledger);
        // Only the raw samples are zeroed; the spectrum stays random. That it comes back unchanged
        // shows that the samples decide whether a block is skipped.
        std::fill(near.s.rawTimeData, near.s.rawTimeData + 2 * f, 0.0f);
        const std::vector<float> before = near.Spectrum();
        const std::size_t requests = ledger.requests();
        ZelAudioAecProcMicFp(&aec, &near.s);
        EXPECT_EQ(near.Spectrum(), before) << c.rate;
        EXPECT_EQ(aec.core->nsWarmup, 0) << c.rate;
        EXPECT_EQ(aec.nearBlockCount, 1) << c.rate;

        near.Fill(4);
        ZelAudioAecProcMicFp(&aec, &near.s);
        EXPECT_EQ(aec.core->nsWarmup, 1) << c.rate;
        EXPECT_EQ(aec.core->bandCount, c.rate == 16000 ? 32 : 48);
        for (int j = 0; j < aec.core->bandCount; ++j) EXPECT_GE(aec.core->bandNoise[j], 65536.0f) << c.rate << " band " << j;
        EXPECT_EQ(near.s.spectrum[0], 0.0f) << c.rate;
        EXPECT_EQ(near.s.spectrum[2 * f - 1], 0.0f) << c.rate;
        EXPECT_FLOAT_EQ(aec.core->nsMaxAttenuation, c.maxAttenuation) << c.rate << " " << c.level;
        for (int i = 0; i < 60; ++i) {
            near.Fill(unsigned(5 + i));
            ZelAudioAecProcMicFp(&aec, &near.s);
        }
        EXPECT_EQ(aec.core->nsWarmup, 50) << "the warm-up count stops at 50";
        EXPECT_EQ(ledger.requests(), requests) << "a block allocates nothing";
        ZelAudioAecDestruct(&aec);
    }
}

// Once primed, a near-end block with no far-end frame waiting uses the newest one again; the
// first processed block leaves both filters at zero (their step is scaled by a coherence that is
// still 0).
TEST_F(ZelAudioAecTest, AnEmptyFarEndBufferRepeatsTheNewestFrame)
{
    ZelAudioAec aec;
    ASSERT_NE(ZelAudioAecConstruct(&aec, 16000, 1, 16000, 1, ledger), nullptr);
    ZelAudioAecEnable(&aec);
    AecTestSegment far(64, 1, ledger), near(64, 2, ledger);
    for (int i = 0; i < 20; ++i) {
        far.Fill(unsigned(10 + i));
        ZelAudioAecProcSpkFp(&aec, &far.s);
    }
    ZelAudioAecProcMicFp(&aec, &near.s); // primes
    ZelAudioAecProcMicFp(&aec, &near.s);
    const AecInternal &c = *aec.core;
    auto zero = [&c](const float *w) { return std::all_of(w, w + c.partitions * c.splitLength, [](float v) { return v == 0.0f; }); };
    EXPECT_TRUE(zero(c.w1) && zero(c.w2));
    // One frame went to the block before. Of these 21 blocks, 19 use up the buffer and the last
    // two find it empty.
    for (int i = 0; i < 21; ++i) ZelAudioAecProcMicFp(&aec, &near.s);
    EXPECT_EQ(AecBuffered(aec), 0u);
    EXPECT_EQ(c.bufferedFrames, 0);
    // The last two blocks read the same frame: the 20th, the newest.
    const float *newest = c.farRawHistory + std::size_t(c.historyPosition) * std::size_t(c.splitLength);
    // The history is written backwards, so the block before sits one position higher, modulo
    // AEC_HISTORY.
    const float *before = c.farRawHistory + std::size_t((c.historyPosition + 1) % AEC_HISTORY) * std::size_t(c.splitLength);
    EXPECT_TRUE(std::equal(newest, newest + c.splitLength, before));
    // Seed 29 rebuilds the 20th frame (10 + 19); the factor 32768 below is the scale the core
    // stores spectra on.
    far.Fill(29);
    EXPECT_FLOAT_EQ(newest[1], far.s.rawSpectrum[1] * 32768.0f);
    ZelAudioAecDestruct(&aec);
}
