// Adaptive frame rate: the skip pattern of the low rate, and the switches both ways with their
// counts, the pending switch applied at the next frame, and their lines.
#include "Video/CodecCommon/ZelAdaptiveFrameRate.h"

#include <gtest/gtest.h>

#include <string>

#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "common/ZelLogCapture.h"

namespace afr_test {

constexpr ZelInt64 k30Fps = 33333333;

class ZelAfrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCodecCommonInitialize()); }
    static void TearDownTestSuite() { ZelVideoCodecCommonUninitialize(); }
    void SetUp() override { ZelAfrConstruct(&afr_); }
    void TearDown() override { ZelAfrDestruct(&afr_); }
    std::string Pattern(int frames, ZelUint32 lowFps, ZelInt64 interval = k30Fps)
    {
        std::string s;
        for (int i = 0; i < frames; ++i) s += ZelAfrGetSkipFrame_(&afr_, interval, lowFps) ? 's' : 'E';
        return s;
    }
    // A frame full of motion, and a still one (100 blocks, sad over 100 blocks).
    void Motion() { ZelAfrUpdateFpsMode_(&afr_, 74, 100, 25601, 100, k30Fps, 25, 1); }
    void Still() { ZelAfrUpdateFpsMode_(&afr_, 100, 100, 102399, 100, k30Fps, 25, 256); }
    ZelAfr afr_;
};

TEST_F(ZelAfrTest, LowRateSkipsAllButOneFrameInThePeriod)
{
    EXPECT_EQ(afr_.currFps, 30u);
    EXPECT_EQ(afr_.highRate, 0u);
    EXPECT_EQ(afr_.frameInterval, k30Fps);
    {
        ZelLogCapture log("debug@ZelVideoCodecCommon");
        EXPECT_EQ(Pattern(6, 15), "sEsEsE");
        EXPECT_EQ(afr_.skipPeriod, 2u);
        EXPECT_EQ(log.Count("AFR: skipped frames 2 (inputFrameInterval=33333333, lowFps=15, currFps=30)"), 3u);
    }
    EXPECT_EQ(Pattern(4, 30), "EEEE");
    EXPECT_EQ(afr_.skipPeriod, 1u);
    EXPECT_EQ(Pattern(10, 5), "sssssEssss");
    // A low rate above the input rate: period 0, nothing skipped and nothing logged.
    ZelLogCapture log("debug@ZelVideoCodecCommon");
    EXPECT_EQ(Pattern(3, 60), "EEE");
    EXPECT_EQ(afr_.skipPeriod, 0u);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(ZelAfrTest, SwitchesBothWays)
{
    ZelAfrGetSkipFrame_(&afr_, k30Fps, 10);
    // Four motion analyses, one that is not, then five: the count restarts.
    for (int i = 0; i < 4; ++i) Motion();
    ZelAfrUpdateFpsMode_(&afr_, 75, 100, 25601, 100, k30Fps, 25, 1);  // three quarters background
    EXPECT_EQ(afr_.detectCount, 0u);
    for (int i = 0; i < 4; ++i) Motion();
    EXPECT_FALSE(afr_.switchPending);
    {
        ZelLogCapture log("info@ZelVideoCodecCommon");
        Motion();
        EXPECT_EQ(log.Count("AFR : Change from LFR to HFR: numBkgPpBlks=74/100, sadSum=256, maxAsd=1"), 1u);
    }
    EXPECT_TRUE(afr_.switchPending);
    EXPECT_EQ(afr_.currFps, 30u);
    EXPECT_EQ(afr_.highRate, 0u);  // applied at the next frame
    EXPECT_FALSE(ZelAfrGetSkipFrame_(&afr_, k30Fps, 10));
    EXPECT_EQ(afr_.highRate, 1u);
    EXPECT_FALSE(afr_.switchPending);
    EXPECT_EQ(Pattern(5, 10), "EEEEE");

    // Nine still analyses, one that is not (maxAsd 257), then ten.
    for (int i = 0; i < 9; ++i) Still();
    ZelAfrUpdateFpsMode_(&afr_, 100, 100, 0, 100, k30Fps, 25, 257);
    for (int i = 0; i < 9; ++i) Still();
    EXPECT_FALSE(afr_.switchPending);
    {
        ZelLogCapture log("info@ZelVideoCodecCommon");
        Still();
        EXPECT_EQ(log.Count("AFR : Change from HFR to LFR: numBkgPpBlks=100/100, sadSum=1023, maxAsd=256\n"), 1u);
    }
    EXPECT_EQ(afr_.currFps, 10u);
    EXPECT_EQ(afr_.frameInterval, 100000000);
    // The skip count carries over the high-rate stretch: one frame was seen before the switch.
    EXPECT_EQ(afr_.skipCount, 1u);
    EXPECT_EQ(Pattern(6, 10), "sEssEs");
}

TEST_F(ZelAfrTest, MotionAndStillnessBounds)
{
    struct Case {
        const char *name;
        ZelUint32 bkg, sad, maxAsd;
        bool counts;
    } motion[] = {
        {"motion", 74, 25601, 1, true},
        {"three quarters background", 75, 25601, 1, false},
        {"sad at 256 per block", 74, 25600, 1, false},
        {"no block difference", 74, 25601, 0, false},
    };
    for (const auto &c : motion) {
        SetUp();
        ZelAfrUpdateFpsMode_(&afr_, c.bkg, 100, c.sad, 100, k30Fps, 25, c.maxAsd);
        EXPECT_EQ(afr_.detectCount, c.counts ? 1u : 0u) << c.name;
    }
    Case still[] = {
        {"still", 100, 102399, 256, true},
        {"one block moving", 99, 0, 0, false},
        {"sad at 1024 per block", 100, 102400, 0, false},
        {"maxAsd above 256", 100, 0, 257, false},
    };
    for (const auto &c : still) {
        SetUp();
        afr_.highRate = 1;
        ZelAfrUpdateFpsMode_(&afr_, c.bkg, 100, c.sad, 100, k30Fps, 25, c.maxAsd);
        EXPECT_EQ(afr_.detectCount, c.counts ? 1u : 0u) << c.name;
    }
    // Zero interval and zero low rate fall back.
    SetUp();
    for (int i = 0; i < 5; ++i) ZelAfrUpdateFpsMode_(&afr_, 0, 100, 100000, 100, 0, 25, 9);
    EXPECT_EQ(afr_.currFps, 25u);
    EXPECT_EQ(afr_.frameInterval, 0);
    afr_.highRate = 1;
    afr_.lowFps = 0;
    for (int i = 0; i < 10; ++i) ZelAfrUpdateFpsMode_(&afr_, 100, 100, 0, 100, 40000000, 25, 0);
    EXPECT_EQ(afr_.currFps, 0u);
    EXPECT_EQ(afr_.frameInterval, 40000000);
}

} // namespace afr_test
