/*
 * Runs the gain control, mostly at 48 kHz with 192-sample frames, and checks the scaled samples,
 * the gain and the statistics it keeps. Each test gets a newly built object, and two of them set
 * its gain directly to reach a state without a long lead-in. Because samples are scaled in place,
 * the frame is refilled before every call. Voice values are passed in by hand, so each test
 * decides which frames count as loud speech.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAgc.h"
#include "audio/ZelAudioSignals.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

class ZelAudioAgcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_NE(ZelAudioAgcConstruct(&agc, 48000, 4, ledger), nullptr);
    }
    void TearDown() override
    {
        ZelAudioAgcDestruct(&agc);
        ZelAudioUninitialize();
    }
    ZelLedgerAllocator ledger;
    ZelAudioAgc agc;
};

} // namespace

TEST_F(ZelAudioAgcTest, RatesAndFrameLengths)
{
    struct Case {
        ZelUint32 rate;
        ZelUint32 samples; // 0: refused
    };
    const Case cases[] = {{16000, 64}, {24000, 96}, {32000, 128}, {48000, 192}, {8000, 0}, {44100, 0}};
    for (const Case &c : cases) {
        ZelLogCapture log("error@ZelAudioAgc");
        ZelAudioAgc a;
        ZelAudioAgc *made = ZelAudioAgcConstruct(&a, c.rate, 4, ledger);
        EXPECT_EQ(made != nullptr, c.samples != 0) << c.rate;
        if (made == nullptr) {
            EXPECT_EQ(log.Count("unsupported sampling rate: " + std::to_string(c.rate)), 1u);
            continue;
        }
        EXPECT_EQ(a.samplesPerFrame, c.samples);
        // 600000 / 4 = 150000 voice values, and 30000 / 4 = 7500 for the 30 s window.
        EXPECT_EQ(a.voiceValues.capacity, 150000u);
        EXPECT_EQ(a.levelStatistics[2].capacity, 7500u);
        // The weighting filter is a stable high-pass at every rate: a long constant input dies out.
        std::vector<float> dc(c.samples, 0.5f);
        // 500 frames are 2 s. The filter works in place, so the constant has to be written again
        // each time.
        for (int i = 0; i < 500; ++i) {
            std::fill(dc.begin(), dc.end(), 0.5f);
            ZelAudioBiquadCascadeProcess(&a.filter, dc.data(), c.samples);
        }
        EXPECT_LT(std::fabs(dc.back()), 1e-4) << c.rate;
        ZelAudioAgcDestruct(&a);
    }
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioAgc a;
        if (ZelAudioAgcConstruct(&a, 16000, 4, l) != nullptr) ZelAudioAgcDestruct(&a);
    });
}

// A quiet frame with one sample at 0.45: the measured level asks for more than 2, the peak
// allows 2 and no more.
TEST_F(ZelAudioAgcTest, PeakLimitsTheGain)
{
    std::vector<float> frame(192);
    const std::size_t before = ledger.requests();
    for (int i = 0; i < 100; ++i) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        frame[10] = 0.45f;
        // The voice value never changes, so it equals the mean and every frame is measured. The
        // RMS is about 0.45 / sqrt(192) = 0.032, which asks for a gain near 3; at 3 % a frame, 2
        // is reached after 24 frames, well within 100.
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, true, 10.0f));
        for (float v : frame) EXPECT_LE(std::fabs(v), 0.9f + 1e-6f);
    }
    EXPECT_EQ(ledger.requests(), before) << "a frame allocates nothing";
    EXPECT_FLOAT_EQ(agc.gain, 2.0f);
    EXPECT_NEAR(frame[10], 0.9f, 1e-6);
}

TEST_F(ZelAudioAgcTest, NonSpeechReturnsTheGainToOneWithinASecond)
{
    agc.gain = 4.0f;
    std::vector<float> frame;
    auto quiet = [&] {
        frame.assign(192, 0.001f);
        return ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, false, 0.0f);
    };
    ZelLogCapture log("debug@ZelAudioAgc");
    ASSERT_TRUE(quiet());
    EXPECT_NEAR(agc.noiseGainMultiplier, std::pow(4.0, -0.004), 1e-6);
    EXPECT_EQ(log.Count("noise gain multiplier is now: 0.99447"), 1u);
    EXPECT_NEAR(frame[0], 0.001f * 4.0f * agc.noiseGainMultiplier, 1e-7);
    for (int i = 1; i < 200; ++i) ASSERT_TRUE(quiet());
    // After n frames the gain is 4^(1 - n / 250): 1.32 at 200 and 1 at 250. One more frame meets
    // the lower bound, which makes it exactly 1 and not merely close.
    EXPECT_GT(agc.gain, 1.2f);
    for (int i = 200; i < 250; ++i) ASSERT_TRUE(quiet());
    EXPECT_NEAR(agc.gain, 1.0f, 1e-4);
    ASSERT_TRUE(quiet());
    EXPECT_EQ(agc.gain, 1.0f);
    EXPECT_EQ(log.Count("noise gain multiplier is now"), 1u) << "computed once per stretch of non-speech";
}

// Loud speech sets the voice-value mean; quieter speech after it leaves the gain alone, and a
// new loudest frame restarts the level measurement from that frame.
TEST_F(ZelAudioAgcTest, OnlySpeechAtLeastAsLoudAsUsualMovesTheGain)
{
    // The RMS is about 0.007, so the target asks for nearly 14 and the 3 % step is the limit
    // throughout.
    const std::vector<float> tone = zeltest::audio::Sine(1000, 48000, 192, 0.01);
    std::vector<float> frame;
    for (int i = 0; i < 20; ++i) {
        frame = tone;
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, true, 20.0f));
    }
    const float raised = agc.gain;
    EXPECT_NEAR(raised, std::pow(1.03f, 20.0f), 1e-3) << "rises by 3 % a frame towards the target";
    // The mean falls from 20 to (400 + 100) / 40 = 12.5 but stays above 5, so none of these frames
    // is measured and position stays at 20.
    for (int i = 0; i < 20; ++i) {
        frame = tone;
        ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, true, 5.0f));
    }
    EXPECT_EQ(agc.gain, raised);
    EXPECT_EQ(agc.levelStatistics[0].position, 20u);
    frame = tone;
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, true, 30.0f));
    EXPECT_EQ(agc.levelStatistics[0].position, 1u) << "a new loudest frame empties the level statistics";
    EXPECT_EQ(agc.voiceValues.position, 1u);
}

TEST_F(ZelAudioAgcTest, RefusalsDivergenceAndSwitching)
{
    std::vector<float> frame(191, 0.25f);
    // Opened at warning, the capture also receives the error about the wrong length.
    ZelLogCapture log("warning@ZelAudioAgc");
    EXPECT_FALSE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 191, true, 10.0f));
    EXPECT_EQ(log.Count("input number of samples should be 192"), 1u);
    EXPECT_EQ(frame, std::vector<float>(191, 0.25f));

    frame.assign(192, 0.01f);
    // One NaN makes the frame's power NaN, which fails the limit test. The peak skips NaN and is
    // 0.01, so the peak limit of 90 leaves the gain alone too.
    frame[5] = std::numeric_limits<float>::quiet_NaN();
    const float gain = agc.gain;
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, true, 10.0f));
    EXPECT_EQ(log.Count("fsos filter is blowing up, not using it."), 1u);
    EXPECT_FALSE(agc.filterActive);
    EXPECT_EQ(agc.gain, gain);
    EXPECT_EQ(agc.levelStatistics[0].position, 0u);

    ASSERT_TRUE(ZelAudioAgcSetEnabled(&agc, false));
    // Starts as true, so the false below has to come from the getter.
    ZelBool on = true;
    ASSERT_TRUE(ZelAudioAgcGetEnabled(&agc, &on));
    EXPECT_FALSE(on);
    frame.assign(192, 0.01f);
    ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, frame.data(), 192, true, 10.0f));
    EXPECT_EQ(frame, std::vector<float>(192, 0.01f)) << "disabled: frames pass unchanged";
    // Set by hand to show that switching on restores a gain of 1; it also brings back the filter
    // dropped above.
    agc.gain = 3.0f;
    ASSERT_TRUE(ZelAudioAgcSetEnabled(&agc, true));
    EXPECT_EQ(agc.gain, 1.0f);
    EXPECT_TRUE(agc.filterActive);
}
