// The echo delay detector on band activity whose echo arrives a known number of segments later:
// warm-up jumps, hysteresis after it, the activity thresholds, gaps in the playback, and the
// power accumulator's bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioEchoDelayDetector.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

constexpr ZelUint32 kDetectorHistory = 2500;
constexpr ZelUint32 kDetectorDelays = 125;
constexpr ZelUint32 kDetectorBands = 32;

class ZelAudioEchoDelayDetectorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
    ZelLedgerAllocator ledger_;
};

// Band powers of a mask: active bands at 100 over a noise of 1, quiet ones at the noise.
struct DetectorBands {
    std::vector<ZelFloat32> power = std::vector<ZelFloat32>(kDetectorBands, 1.0f);
    std::vector<ZelFloat32> noise = std::vector<ZelFloat32>(kDetectorBands, 1.0f);
    explicit DetectorBands(ZelUint32 mask)
    {
        for (ZelUint32 b = 0; b < kDetectorBands; ++b)
            if (mask & (ZelUint32(1) << b)) power[b] = 100.0f;
    }
};

// Playback masks at random, each showing up in the capture lag segments later.
class DelayedEchoScene {
public:
    explicit DelayedEchoScene(unsigned seed) : random_(seed) {}
    void Step(ZelAudioEchoDelayDetector *d, ZelUint32 lag)
    {
        const ZelUint32 far = ZelUint32(random_());
        played_.push_back(far);
        const ZelUint32 near = played_.size() > lag ? played_[played_.size() - 1 - lag] : 0;
        const DetectorBands n(near), f(far);
        ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(d, n.power.data(), n.noise.data(), f.power.data(), f.noise.data(), kDetectorBands));
    }

private:
    std::mt19937 random_;
    std::vector<ZelUint32> played_;
};

TEST_F(ZelAudioEchoDelayDetectorTest, FindsTheEchoDelayDuringWarmUp)
{
    ZelAudioEchoDelayDetector d;
    ASSERT_NE(ZelAudioEchoDelayDetectorConstruct(&d, kDetectorHistory, kDetectorDelays, kDetectorBands, ledger_), nullptr);
    EXPECT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), 0u);
    DelayedEchoScene scene(7);
    // About 16 active playback bands a segment: the far peak passes 1000 after some 63 segments.
    for (int i = 0; i < 60; ++i) scene.Step(&d, 20);
    EXPECT_TRUE(d.warmUp);
    EXPECT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), 20u);
    for (int i = 0; i < 200; ++i) scene.Step(&d, 20);
    EXPECT_FALSE(d.warmUp);
    EXPECT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), 20u);

    // A reset forgets everything.
    ZelAudioEchoDelayDetectorReset(&d);
    EXPECT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), 0u);
    EXPECT_TRUE(d.warmUp);
    EXPECT_EQ(d.farActivitySum, 0u);
    ZelAudioEchoDelayDetectorDestruct(&d);
}

// After warm-up the estimate follows a changed echo delay either by steps of at most 3, or by a
// jump to a delay that scores more than 1.2 times the current one at a moment of peak activity.
TEST_F(ZelAudioEchoDelayDetectorTest, FollowsAChangedDelayWithHysteresis)
{
    struct Case {
        ZelUint32 from, to;
    };
    for (const Case c : {Case{20, 40}, Case{60, 10}, Case{30, 32}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ZelAudioEchoDelayDetector d;
        ASSERT_NE(ZelAudioEchoDelayDetectorConstruct(&d, 500, kDetectorDelays, kDetectorBands, ledger_), nullptr);
        DelayedEchoScene scene(c.from * 131 + c.to);
        for (int i = 0; i < 600; ++i) scene.Step(&d, c.from);
        ASSERT_FALSE(d.warmUp);
        ASSERT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), c.from);
        for (int i = 0; i < 1500; ++i) {
            const ZelUint32 before = ZelAudioEchoDelayDetectorGetDelay(&d);
            scene.Step(&d, c.to);
            const ZelUint32 after = ZelAudioEchoDelayDetectorGetDelay(&d);
            if (std::abs(int(after) - int(before)) > 3) {
                EXPECT_GT(d.scores[after], 1.2f * d.scores[before]) << "segment " << i;
                EXPECT_GE(ZelFloat32(d.farActivitySum), d.farPeak) << "segment " << i;
            }
        }
        EXPECT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), c.to);
        ZelAudioEchoDelayDetectorDestruct(&d);
    }
}

TEST_F(ZelAudioEchoDelayDetectorTest, BandsAreActiveStrictlyAboveTheirThresholds)
{
    struct Case {
        ZelFloat32 nearPower, farPower;
        bool nearActive, farActive;
    };
    const Case cases[] = {
        {4.0f, 16.0f, false, false},
        {4.001f, 16.01f, true, true},
        {3.0f, 100.0f, false, true},
        {100.0f, 15.0f, true, false},
    };
    ZelAudioEchoDelayDetector d;
    ASSERT_NE(ZelAudioEchoDelayDetectorConstruct(&d, 10, 4, 2, ledger_), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearPower << " " << c.farPower);
        // Band 0 carries the case; band 1 stays at its noise.
        const ZelFloat32 nearPower[2] = {c.nearPower, 1.0f}, farPower[2] = {c.farPower, 1.0f}, noise[2] = {1.0f, 1.0f};
        ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&d, nearPower, noise, farPower, noise, 2));
        const ZelUint32 nearMask = d.nearHistory[(d.nearPosition + d.history - 1) % d.history];
        const ZelUint32 farMask = d.farHistory[(d.farPosition + d.history + d.delays - 1) % (d.history + d.delays)];
        EXPECT_EQ(nearMask, c.nearActive ? 1u : 0u);
        EXPECT_EQ(farMask, c.farActive ? 1u : 0u);
    }
    ZelAudioEchoDelayDetectorDestruct(&d);
}

TEST_F(ZelAudioEchoDelayDetectorTest, PlaybackGapsAndRefusals)
{
    ZelLogCapture log("all");
    ZelAudioEchoDelayDetector d;
    EXPECT_EQ(ZelAudioEchoDelayDetectorConstruct(&d, kDetectorHistory, kDetectorDelays, 33, ledger_), nullptr);
    EXPECT_EQ(log.Count("max num bins can be 32.\n"), 1u);

    ASSERT_NE(ZelAudioEchoDelayDetectorConstruct(&d, 100, 10, 4, ledger_), nullptr);
    const ZelFloat32 power[4] = {100, 100, 1, 1}, noise[4] = {1, 1, 1, 1};
    EXPECT_FALSE(ZelAudioEchoDelayDetectorInsertBins(&d, power, noise, nullptr, nullptr, 3));
    EXPECT_EQ(log.Count("wrong number of input bins.\n"), 1u);

    // No playback ever: the delay stays 0 and one gap is reported.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&d, power, noise, nullptr, nullptr, 4));
    EXPECT_EQ(ZelAudioEchoDelayDetectorGetDelay(&d), 0u);
    EXPECT_EQ(log.Count("drift started."), 1u);
    EXPECT_EQ(d.gapLength, 300u);

    // Playback again ends the gap with its length; a further gap after more than 8 frames of gaps
    // in all is reported as large drifting.
    ASSERT_TRUE(ZelAudioEchoDelayDetectorInsertBins(&d, power, noise, power, noise, 4));
    EXPECT_EQ(log.Count("drift length 300 frames ended."), 1u);
    EXPECT_EQ(d.accumulatedGap, 300u);
    EXPECT_EQ(log.Count("reset detector for large drifting."), 1u);
    EXPECT_FALSE(d.gapRunning);
    ZelAudioEchoDelayDetectorDestruct(&d);
}

TEST_F(ZelAudioEchoDelayDetectorTest, ConstructionGivesBackEverythingItTook)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelAudioEchoDelayDetector d;
        if (ZelAudioEchoDelayDetectorConstruct(&d, kDetectorHistory, kDetectorDelays, kDetectorBands, l) != nullptr) ZelAudioEchoDelayDetectorDestruct(&d);
        ZelAudioPowerAccumulator a;
        if (ZelAudioPowerAccumulatorConstruct(&a, 16, 4, l) != nullptr) ZelAudioPowerAccumulatorDestruct(&a);
    });
}

TEST_F(ZelAudioEchoDelayDetectorTest, PowerAccumulatorSumsBandsFromBinOne)
{
    ZelLogCapture log("all");
    std::vector<ZelFloat32> power(13);
    for (std::size_t i = 0; i < power.size(); ++i) power[i] = ZelFloat32(1u << i);
    struct Case {
        ZelUint32 bands, binsPerBand, count;
        std::vector<ZelFloat32> expect; // empty: refused
    };
    const Case cases[] = {
        {4, 3, 13, {2 + 4 + 8, 16 + 32 + 64, 128 + 256 + 512, 1024 + 2048 + 4096}},
        {3, 2, 13, {2 + 4, 8 + 16, 32 + 64}},
        {4, 3, 11, {}},
        {3, 0, 13, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << "x" << c.binsPerBand);
        ZelAudioPowerAccumulator a;
        ASSERT_NE(ZelAudioPowerAccumulatorConstruct(&a, c.bands, c.binsPerBand, ledger_), nullptr);
        const ZelFloat32 *bands = ZelAudioPowerAccumulatorCalculateBins(&a, power.data(), c.count);
        if (c.expect.empty()) {
            EXPECT_EQ(bands, nullptr);
            EXPECT_EQ(log.Count("input power array not sufficiently long enough.\n"), 1u);
        } else {
            ASSERT_NE(bands, nullptr);
            EXPECT_EQ(std::vector<ZelFloat32>(bands, bands + c.bands), c.expect);
        }
        ZelAudioPowerAccumulatorDestruct(&a);
    }
}

} // namespace
