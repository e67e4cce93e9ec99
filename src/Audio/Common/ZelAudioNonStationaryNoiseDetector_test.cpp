/*
 * These tests drive the detector in two ways: the fixture's Insert fills one reusable segment and
 * passes it through the segment entry point, while the last test feeds levels and aperiodicities
 * straight into the decision core. State builds up inside the detector from call to call, so the
 * number and order of insertions in a test matter. Several checks read the detector's fields
 * directly, and log captures confirm the messages. A separate test covers the suppressor's level
 * setter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioNonStationaryNoiseDetector.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// The detector of the voice-processing chain at 16 kHz with 8 ms segments in 128-point spectra.
class ZelAudioNsdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_NE(ZelAudioNonStationaryNoiseDetectorConstruct(&detector, 10000, 16000, 8, 4, 500, 8000, ledger), nullptr);
        ASSERT_NE(ZelAudioSegmentConstruct(&segment, 128, 128, 12, 8, false, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelAudioSegmentDestruct(&segment);
        ZelAudioNonStationaryNoiseDetectorDestruct(&detector);
        ZelAudioUninitialize();
    }
    // One segment: its time signal, a flat band power and both voice decisions.
    bool Insert(const float *samples, float bandPower, bool voice, ZelBool *nonStationary)
    {
        // The window is 128 samples, matching the segment length built in SetUp. The same power
        // goes into each bin, so the band level depends on nothing but bandPower and the number of
        // bins in the band.
        std::copy(samples, samples + 128, segment.timeSignal);
        std::fill_n(segment.unsuppressedPower, segment.bins, bandPower);
        segment.voiceDecision = segment.secondVoiceDecision = voice;
        return ZelAudioNonStationaryNoiseDetectorInsertSegment(&detector, &segment, nonStationary);
    }
    ZelLedgerAllocator ledger;
    ZelAudioNonStationaryNoiseDetector detector;
    ZelAudioSegment segment;
};

} // namespace

TEST_F(ZelAudioNsdTest, ConfigurationAndConstructionRefusals)
{
    // At a 4 ms advance, 10000 ms of history is 2500 segments, and the ring has one slot more. The
    // bins are 16000 / 128 = 125 Hz apart, so 500 Hz falls on bin 4 and 8000 Hz on bin 64.
    EXPECT_EQ(detector.ringSize, 2501u);
    EXPECT_EQ(detector.frameSamples, 128u);
    EXPECT_EQ(detector.advanceSamples, 64u);
    EXPECT_EQ(detector.firstLevelBin, 4u);
    EXPECT_EQ(detector.lastLevelBin, 64u);
    EXPECT_EQ(detector.voicedThreshold, 20u);
    EXPECT_EQ(detector.speechHold, 62u);
    EXPECT_EQ(detector.restartCount, 62u);
    EXPECT_EQ(detector.longSpeechCount, 25u);
    ZelLogCapture log("error@ZelAudioNoiseSuppression");
    ZelAudioNonStationaryNoiseDetector other;
    // A 10 ms frame is two and a half advances of 4 ms, so construction refuses it; the fixture's
    // 8 ms is exactly two.
    EXPECT_EQ(ZelAudioNonStationaryNoiseDetectorConstruct(&other, 10000, 16000, 10, 4, 500, 8000, ledger), nullptr);
    EXPECT_EQ(log.Count("framelength should be an integer multiple of advance."), 1u);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioNonStationaryNoiseDetector d;
        // Destruct runs only after a successful construction; a null result leaves nothing for the
        // caller to release.
        if (ZelAudioNonStationaryNoiseDetectorConstruct(&d, 10000, 16000, 8, 4, 500, 8000, l) != nullptr)
            ZelAudioNonStationaryNoiseDetectorDestruct(&d);
    });
}

TEST_F(ZelAudioNsdTest, DisabledWrongLengthAndSilentBand)
{
    const std::vector<float> tone = zeltest::audio::Sine(200, 16000, 128, 0.3);
    ZelBool ns = true;
    ASSERT_TRUE(Insert(tone.data(), 1.0f, true, &ns));
    const float level = detector.previousLevel;
    EXPECT_NEAR(level, 10 * std::log10(60.0f), 1e-4) << "bins 4 to 63";
    // A band sum of zero has no finite logarithm. The level of the segment before is used again
    // and is also written to the next ring slot, here slot 1.
    ASSERT_TRUE(Insert(tone.data(), 0.0f, true, &ns));
    EXPECT_EQ(detector.previousLevel, level) << "no energy in the band: the previous level";
    EXPECT_EQ(detector.levelRing[1], level);

    ZelAudioNonStationaryNoiseDetectorDisable(&detector);
    EXPECT_FALSE(ZelAudioNonStationaryNoiseDetectorIsEnabled(&detector));
    const ZelUint32 position = detector.writePosition;
    ns = true;
    // ns was set to true beforehand, so the false checked below must have been written by the
    // disabled detector, which still returns true.
    ASSERT_TRUE(Insert(tone.data(), 5.0f, true, &ns));
    EXPECT_FALSE(ns);
    EXPECT_EQ(detector.writePosition, position) << "a disabled detector keeps its rings";
    ZelAudioNonStationaryNoiseDetectorEnable(&detector);
    EXPECT_EQ(detector.writePosition, position) << "enabling keeps the write position";
    EXPECT_TRUE(detector.firstCall);

    ZelAudioSegment shorter;
    ASSERT_NE(ZelAudioSegmentConstruct(&shorter, 64, 128, 0, 0, false, ledger), nullptr);
    ns = true;
    EXPECT_FALSE(ZelAudioNonStationaryNoiseDetectorInsertSegment(&detector, &shorter, &ns));
    EXPECT_TRUE(ns) << "left as the caller set it";
    ZelAudioSegmentDestruct(&shorter);
}

// Speech-marked noise bursts that jump by 30 dB are non-stationary; a speech-marked sine is not.
TEST_F(ZelAudioNsdTest, AperiodicBurstsAreNonStationaryAndVoicedSoundIsNot)
{
    // The fixed seed gives the same noise on each run, which keeps the count of reported frames
    // repeatable.
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> noise(128);
    const std::vector<float> quiet(128, 0.0f);
    int reported = 0;
    const std::size_t before = ledger.requests();
    for (int burst = 0; burst < 10; ++burst) {
        ZelBool ns = false;
        // Band power 1e-3 against 1.0 is a step of 10 * log10(1000) = 30 dB. Twenty quiet segments
        // and five loud ones make a cycle of 100 ms, and ten cycles give 50 burst frames, of which
        // more than half must be reported.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(Insert(quiet.data(), 1e-3f, false, &ns));
        for (int i = 0; i < 5; ++i) {
            for (float &v : noise) v = u(gen);
            ASSERT_TRUE(Insert(noise.data(), 1.0f, true, &ns));
            reported += ns;
        }
    }
    EXPECT_GT(reported, 25) << "most burst frames";
    EXPECT_EQ(ledger.requests(), before) << "a segment allocates nothing";

    ZelAudioNonStationaryNoiseDetectorDisable(&detector);
    ZelAudioNonStationaryNoiseDetectorEnable(&detector);
    // A continuous vowel-like tone whose band level swings by 30 dB every 10 segments.
    const std::vector<float> vowel = zeltest::audio::Sine(200, 16000, 64 * 200 + 128, 0.3);
    reported = 0;
    for (int i = 0; i < 200; ++i) {
        ZelBool ns = false;
        // Windows start 64 samples apart and overlap by half, so the sine runs on without a break.
        // Segments 0 to 9 get the low power, 10 to 19 the high one, and so on: the level is as
        // unstable as in the bursts, and the periodic signal must keep the reports down.
        ASSERT_TRUE(Insert(vowel.data() + 64 * i, (i / 10) % 2 ? 1.0f : 1e-3f, true, &ns));
        reported += ns;
    }
    EXPECT_LT(reported, 5);
}

TEST_F(ZelAudioNsdTest, ASteadyLevelRestartsAfterTenSeconds)
{
    const std::vector<float> quiet(128, 0.0f);
    ZelLogCapture log("info@ZelAudioNoiseSuppression");
    ZelBool ns = false;
    // 2500 segments of 4 ms are ten seconds. The first 2499 must pass silently, and the next one
    // logs the restart and sets the ring position back to 0.
    for (int i = 0; i < 2499; ++i) ASSERT_TRUE(Insert(quiet.data(), 1e-2f, false, &ns));
    EXPECT_EQ(log.Count("NonStationary Noise Detector: too many frames since last extrema."), 0u);
    ns = true;
    ASSERT_TRUE(Insert(quiet.data(), 1e-2f, false, &ns));
    EXPECT_EQ(log.Count("NonStationary Noise Detector: too many frames since last extrema."), 1u);
    EXPECT_FALSE(ns);
    EXPECT_EQ(detector.writePosition, 0u);
    EXPECT_EQ(detector.framesSinceValley, 0u);
}

TEST(ZelAudioNSLevel, OnlyLevelsWithinZeroToOneAreStored)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ZelLedgerAllocator ledger;
    ZelAudioNS ns;
    ASSERT_NE(ZelAudioNSConstruct(&ns, 20, 16000, ledger), nullptr);
    struct Case {
        float level;
        float stored;
        const char *text;
    };
    // The cases share one suppressor and depend on their order: 1.5 is refused and leaves the 0.5
    // that construction set, and -0.1 leaves the 0.8 stored just before it.
    const Case cases[] = {{1.5f, 0.5f, "ns level set to: 1.50"}, {0.8f, 0.8f, "ns level set to: 0.80"},
                          {-0.1f, 0.8f, "ns level set to: -0.10"}, {0.0f, 0.0f, "ns level set to: 0.00"}};
    for (const Case &c : cases) {
        ZelLogCapture log("info@ZelAudioProcessing");
        ZelAudioNSSetNsLevel(&ns, c.level);
        EXPECT_EQ(ns.level, c.stored) << c.level;
        EXPECT_EQ(log.Count(c.text), 1u) << c.text;
    }
    ZelLogCapture log("info@ZelAudioProcessing");
    ZelAudioNSSetNsLevel(nullptr, 0.3f);
    EXPECT_EQ(log.Count("ns level set to: 0.30"), 1u);
    ZelAudioNSDestruct(&ns);
    ZelAudioUninitialize();
}

// A long stretch of speech-marked frames of low aperiodicity holds off the next 62 positive
// decisions; the level keeps rising so it is never stable.
TEST_F(ZelAudioNsdTest, ALongVoicedStretchHoldsOffTheNextPositiveDecisions)
{
    // The level climbs 10 dB per frame, and 0.15 stays above the 0.1 limit checked at the end, so
    // the missing reports here don't come from that limit.
    float level = 0.0f;
    ZelBool ns = true;
    for (int i = 0; i < 30; ++i, level += 10.0f) {
        ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertData(&detector, true, level, 0.15f, &ns));
        EXPECT_FALSE(ns) << i;
    }
    EXPECT_EQ(detector.hold, 62u);
    int held = 0, reported = 0;
    for (int i = 0; i < 160; ++i, level += 10.0f) {
        ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertData(&detector, true, level, 0.9f, &ns));
        // A set decision with ns still false means the hold swallowed it. Exactly 62 of these must
        // come before the first report.
        if (detector.decision && !ns) {
            EXPECT_EQ(reported, 0) << "held decisions come first";
            ++held;
        }
        reported += ns;
    }
    EXPECT_EQ(held, 62);
    EXPECT_GT(reported, 0);
    // A frame of aperiodicity below 0.1 is never non-stationary.
    ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertData(&detector, true, level + 10.0f, 0.05f, &ns));
    EXPECT_FALSE(ns);
}
