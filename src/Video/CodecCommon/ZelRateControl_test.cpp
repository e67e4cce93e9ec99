// The bit-rate model on its worked points and floors, and the rate-control record: construction
// defaults per temporal mode, the temporal splits (numbers worked out independently), the share
// moves, the Q20 logarithm against the real one, and the QP functions.
#include "Video/CodecCommon/ZelRateControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/ZelAssertionRegex.h"

namespace ratecontrol_test {

// These are whole nanoseconds with the fraction cut, which is why bit counts further down end in
// 999.
constexpr ZelInt64 kFps30 = 33333333, kFps15 = 66666666, kFps60 = 16666666;

// 640x480 is 36000 macroblocks per second, exactly a reference point, so the first rows start from
// 320000 and show one correction each: level 1 takes 13 % (278400), 15 fps takes 30 % (224000) and
// level 3 adds 15 % (368000).
TEST(ZelVideoBitRate, WorkedPointsLevelsFrameRatesAndFloors)
{
    // The 320x180 row depends on the whole-number slope of 7: 84250 less 13 % is 73297, so 73,
    // where an exact slope would give 72. The 3840x2160 row has 972000 macroblocks, 729000 past
    // the last point: 1900000 + 729000 x 7 = 7003000.
    struct Case {
        const char *name;
        ZelUint codec, kind, width, height;
        ZelInt64 interval;
        ZelInt level;
        ZelUint percentage;
        ZelUint32 kbps;
    } cases[] = {
        {"H.264 nominal 640x480 30 fps level 2", 0, 0, 640, 480, kFps30, 2, 0, 320},
        {"level 1", 0, 0, 640, 480, kFps30, 1, 0, 278},
        {"15 fps", 0, 0, 640, 480, kFps15, 2, 0, 224},
        {"level 3", 0, 0, 640, 480, kFps30, 3, 0, 368},
        {"1280x720 30 fps", 0, 0, 1280, 720, kFps30, 2, 0, 1000},
        {"1280x720 60 fps", 0, 0, 1280, 720, kFps60, 2, 0, 1500},
        {"160x120", 0, 0, 160, 120, kFps30, 2, 0, 50},
        {"320x180 level 1: the slope is an integer", 0, 0, 320, 180, kFps30, 1, 0, 73},
        {"VP9 maximum 1920x1080 level 1 at 100 %", 3, 1, 1920, 1080, kFps30, 1, 100, 3480},
        {"VP9 maximum at 80 %", 3, 1, 1920, 1080, kFps30, 1, 80, 2784},
        {"VP8 nominal 640x480", 2, 0, 640, 480, kFps30, 2, 0, 368},
        {"tiny pictures meet the nominal floor", 0, 0, 16, 16, kFps15, 1, 0, 50},
        {"and the maximum floor", 3, 1, 16, 16, kFps15, 1, 0, 110},
        {"above 1080p the last slope goes on", 0, 0, 3840, 2160, kFps30, 2, 0, 7003},
        {"no frame interval counts as 30 fps", 0, 0, 640, 480, 0, 2, 0, 320},
        {"an unknown codec", 4, 0, 640, 480, kFps30, 2, 0, 0},
    };
    // The expected values are whole kbit/s with the fraction cut: the 60 fps row computes 1500020
    // bit/s and expects 1500.
    for (const Case &c : cases) {
        EXPECT_EQ(ZelVideoCodecCommonGetBitRate(c.codec, c.kind, c.width, c.height, c.interval, c.level, c.percentage), c.kbps)
            << c.name;
    }
}

TEST(ZelRC, ConstructionSetsTheDefaultsOfEachTemporalMode)
{
    // Mode 3 leaves slot 3 at 0 after construction; a real split in that mode fills it when the
    // low frame rate is off.
    struct Case {
        ZelInt32 mode;
        ZelUint32 period, targets[4];
    } cases[] = {{1, 6, {6, 0, 0, 0}}, {2, 13, {13, 13, 0, 0}}, {3, 26, {16, 5, 3, 0}}, {4, 26, {16, 16, 5, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The record starts uninitialised, so the checks for a cleared flag and a null lower layer
        // below depend on the constructor clearing it.
        ZelRC rc;
        // The two initial QPs differ, 30 and 28, so swapping them would fail: the first goes to
        // qpInit and the layers, the second to the frame and degradation QPs.
        ASSERT_EQ(ZelRCConstruct(&rc, 2, c.mode, 30, 28, 0, 51, 15, 37, 1, 9), &rc);
        EXPECT_EQ(rc.periodBits, c.period);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rc.targetBits[i], c.targets[i]);
            EXPECT_EQ(rc.referenceTargetBits[i], c.targets[i]);
            EXPECT_EQ(rc.layerQpInit[i], 30);
        }
        EXPECT_EQ(rc.frameQp, 28);
        EXPECT_EQ(rc.degradationQp, 28);
        EXPECT_EQ(rc.qpInit, 30);
        EXPECT_EQ(rc.bitrate, 100u);
        EXPECT_EQ(rc.qpLow, 15);
        EXPECT_EQ(rc.qpHigh, 37);
        EXPECT_EQ(rc.qpMin, 0);
        EXPECT_EQ(rc.qpMax, 51);
        EXPECT_EQ(rc.frameInterval, 66666666);
        EXPECT_EQ(rc.layerIndex, 1);
        EXPECT_EQ(rc.lastValue, 9);
        EXPECT_EQ(rc.shares[0], 629145);
        EXPECT_EQ(rc.shares[3], 104857);
        EXPECT_EQ(rc.defaultShares[2], 209715);
        EXPECT_EQ(rc.maxTl0Share, 629145);
        EXPECT_EQ(rc.minTl2Share, 104857);
        EXPECT_EQ(rc.longTermQp, 50000);
        // This field repeats the first slot's target and so follows the mode: 6, 13, 16 and 16.
        EXPECT_EQ(rc.initialFirstTarget, ZelInt32(c.targets[0]));
        EXPECT_FALSE(rc.lowFrameRateMode);
        EXPECT_EQ(rc.lowerLayer, nullptr);
        ZelRCDestruct(&rc);
    }
}

TEST(ZelRCDeathTest, AnUnknownTemporalModeOrMode4WithoutTl1AsTl0Stops)
{
    ZelRC rc;
    // Mode 5 is the first value past the tables, so it tests the upper edge of the range check.
    EXPECT_DEATH(ZelRCConstruct(&rc, 1, 5, 30, 30, 0, 51, 15, 37, 0, 0),
                 ZelAssertionRegex("0", "ZelRCConstruct", "Video/CodecCommon/ZelRateControl"));
    // Mode 4 is valid for construction. The flag is demanded only by the split, so the next
    // statement must get past this one.
    ZelRCConstruct(&rc, 1, 4, 30, 30, 0, 51, 15, 37, 0, 0);
    EXPECT_DEATH(ZelRCCalculateTargetFrameBits_(&rc, 4, 0, false),
                 ZelAssertionRegex("treatTl1asTl0", "ZelRCCalculateTargetFrameBits_", "Video/CodecCommon/ZelRateControl"));
    // A death test runs its statement in a child process, so the record is still as constructed
    // here. The flag is true to show that the mode alone causes the stop.
    EXPECT_DEATH(ZelRCCalculateTargetFrameBits_(&rc, 7, 0, true),
                 ZelAssertionRegex("0", "ZelRCCalculateTargetFrameBits_", "Video/CodecCommon/ZelRateControl"));
}

// 300 kbit/s at 30 fps: periods of 9999, 19999 and 39999 bits.
TEST(ZelRC, TheTemporalSplitOfEveryMode)
{
    // On the lowest layer at a low frame rate the period reads 39711, which is 39999 less 288, and
    // in mode 3 the slots 28506 + 11061 + 144 add up to it. In mode 4 slot 1 keeps the plain 60 %
    // share, 23827, while slot 0 also takes part of the surplus.
    struct Case {
        const char *name;
        ZelInt32 mode;
        bool tl1AsTl0, lowFrameRate, lowerLayer;
        ZelUint32 period, targets[4];
    } cases[] = {
        {"one layer", 1, false, false, false, 9999, {9999, 0, 0, 77}},
        {"two layers", 2, false, false, false, 19999, {13999, 6000, 0, 0}},
        {"two layers, TL1 as TL0", 2, true, false, false, 19999, {13999, 13999, 6000, 0}},
        {"three layers", 3, false, false, false, 39999, {23999, 8000, 4000, 4000}},
        {"three layers, low frame rate above the lowest", 3, false, true, true, 39999, {23999, 8000, 4000, 77}},
        {"three layers, low frame rate on the lowest", 3, false, true, false, 39711, {28506, 11061, 144, 77}},
        {"TL1 as TL0", 4, true, false, false, 39999, {23999, 23999, 8000, 4000}},
        {"TL1 as TL0, low frame rate above the lowest", 4, true, true, true, 39999, {23999, 23999, 8000, 4000}},
        {"TL1 as TL0, low frame rate on the lowest", 4, true, true, false, 39711, {28506, 23827, 11061, 144}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelRC lower, rc;
        ZelRCConstruct(&lower, 2, c.mode, 30, 30, 0, 51, 15, 37, 0, 0);
        ZelRCConstruct(&rc, 2, c.mode, 30, 30, 0, 51, 15, 37, 1, 0);
        rc.bitrate = 300000;
        rc.frameInterval = kFps30;
        rc.targetBits[3] = 77; // a slot the split may leave alone
        // The split only tests this pointer for null, so the contents of the lower record do not
        // affect the numbers.
        if (c.lowerLayer) rc.lowerLayer = &lower;
        // Has to come before the split, which reads the flag and the pointer to choose its case.
        ZelRCSetLowFrameRateMode(&rc, c.lowFrameRate);
        ZelRCCalculateTargetFrameBits_(&rc, c.mode, 0, c.tl1AsTl0);
        EXPECT_EQ(rc.periodBits, c.period);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rc.targetBits[i], c.targets[i]) << i;
        // The same expected values apply, 77 included, because the copy takes all four slots, even
        // those the split did not write.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rc.referenceTargetBits[i], c.targets[i]) << i;
        // 0.05 in Q20 is slightly low, 52428 / 1048576, so the product is about 14999.8 and rounds
        // to 15000.
        EXPECT_EQ(rc.bufferBand, 15000);
        EXPECT_EQ(rc.negativeBufferBand, -15000);
    }
    // With the copy disabled the references stay; "FrameBased2" takes the wider band.
    ZelRC rc;
    // Method 3 is the one that selects the wider band.
    ZelRCConstruct(&rc, 3, 1, 30, 30, 0, 51, 15, 37, 0, 0);
    rc.bitrate = 300000;
    rc.frameInterval = kFps30;
    rc.copyDisabled = 1;
    ZelRCCalculateTargetFrameBits_(&rc, 1, 0, false);
    EXPECT_EQ(rc.targetBits[0], 9999u);
    // 6 is the construction default of mode 1, so the split has left the reference alone.
    EXPECT_EQ(rc.referenceTargetBits[0], 6u);
    // The wider band is an eighth of the rate: 300000 / 8.
    EXPECT_EQ(rc.bufferBand, 37500);
}

TEST(ZelRC, SharesMoveTowardsAndAwayFromTl0WithinTheirBounds)
{
    ZelRC rc;
    // Construction leaves TL0 at its maximum share, which is why the first raise below has no
    // room.
    ZelRCConstruct(&rc, 2, 3, 30, 30, 0, 51, 15, 37, 0, 0);
    rc.bitrate = 300000;
    rc.frameInterval = kFps30;
    auto shares = [&] { return std::to_string(rc.shares[0]) + " " + std::to_string(rc.shares[1]) + " " +
                               std::to_string(rc.shares[2]) + " " + std::to_string(rc.shares[3]); };
    // At the TL0 maximum a raise changes nothing but the request.
    rc.shareRequest = 2;
    EXPECT_TRUE(ZelRCUpdateLayerShares(&rc, 3, 0, false));
    EXPECT_EQ(shares(), "629145 629145 209715 104857");
    EXPECT_EQ(rc.shareRequest, 1);
    // Lowering by 0.05 at a time stops at 0.2.
    std::vector<std::string> seen;
    // Eight full steps bring TL0 from 629145 to 209721, the ninth is cut to the remaining 6 and
    // the tenth moves nothing, so ten rounds also show that the floor is stable.
    for (int i = 0; i < 10; ++i) {
        // Needed in each round, because the update sets the request back to 1 and that value would
        // give even shares.
        rc.shareRequest = 3;
        ZelRCUpdateLayerShares(&rc, 3, 0, false);
        seen.push_back(shares());
    }
    // TL0 loses 52428, and TL1 and each TL2 frame gain a third of it, 17476.
    EXPECT_EQ(seen[0], "576717 576717 227191 122333");
    EXPECT_EQ(seen.back(), "209715 209715 349525 244667");
    // The update also runs the split: 39999 bits x 0.2 = 7999.8, rounded to 8000.
    EXPECT_EQ(rc.targetBits[0], 8000u);
    // Raising again, then a reset and an unknown request.
    rc.shareRequest = 2;
    ZelRCUpdateLayerShares(&rc, 3, 0, false);
    // One full step up from the floor: 209715 + 52428 for TL0, and 17476 less for TL1 and for TL2.
    EXPECT_EQ(shares(), "262143 262143 332049 227191");
    rc.shareRequest = 0;
    ZelRCUpdateLayerShares(&rc, 3, 0, false);
    EXPECT_EQ(shares(), "629145 629145 209715 104857");
    // 7 stands for any request without a case of its own; the result is 0.25 for each share.
    rc.shareRequest = 7;
    ZelRCUpdateLayerShares(&rc, 3, 0, false);
    EXPECT_EQ(shares(), "262144 262144 262144 262144");
    // At a low frame rate above the lowest layer TL2 keeps its minimum; the rest goes lower.
    ZelRC lower;
    ZelRCConstruct(&lower, 2, 3, 30, 30, 0, 51, 15, 37, 0, 0);
    rc.lowerLayer = &lower;
    ZelRCSetLowFrameRateMode(&rc, true);
    // Starts again from even shares, so TL2 lies above its minimum by 262144 - 104857 = 157287.
    rc.shareRequest = 7;
    ZelRCUpdateLayerShares(&rc, 3, 0, false);
    // Each of the other shares gains the full 157287. Counting TL2 twice, 419431 + 419431 + 2 x
    // 104857 is still exactly 1048576.
    EXPECT_EQ(shares(), "419431 419431 419431 104857");
}

TEST(ZelRC, TheQ20LogarithmFollowsTheRealOne)
{
    // Powers of two need no fraction steps, so this and the next check can demand equality.
    EXPECT_EQ(ZelRCLog2Q20(1), 0);
    EXPECT_EQ(ZelRCLog2Q20(1 << 20), 20LL << 20);
    EXPECT_EQ(ZelRCLog2Q20(0), 1);
    EXPECT_EQ(ZelRCLog2Q20(-5), 1);
    // The values lie on both sides of 2^20, so both the left and the right normalising shifts are
    // used, and the largest goes past 32 bits.
    for (ZelInt64 x : {3LL, 7LL, 1000LL, 123456LL, 1500000LL, 99999999LL, 1LL << 40, (1LL << 50) + 12345}) {
        const double want = std::log2(double(x)) * 1048576.0;
        // A tolerance of 64 in Q20 is about 0.00006 of a logarithm unit; it covers the cut
        // divisions and the finite number of factors.
        EXPECT_NEAR(double(ZelRCLog2Q20(x)), want, 64.0) << x;
    }
}

TEST(ZelRC, QpCeilingStepsAndClamp)
{
    // The values are the upper ends of the step bands, plus 0, 17 and points beyond the table. At
    // -1 the sum 185 + 60 = 245 meets the negative cap of 240.
    struct Case {
        ZelInt32 v;
        ZelUint32 want;
    } cases[] = {{-1, 240}, {0, 195}, {16, 195}, {17, 194}, {19, 193}, {21, 192}, {23, 191},
                 {26, 190}, {29, 189}, {32, 188}, {35, 187}, {40, 186}, {41, 185}, {1000, 185}};
    for (const Case &c : cases) {
        // v from 0 to 100 is r in percent; below 0 the negative branch.
        EXPECT_EQ(ZelRCQpCeiling(c.v, 0, 100, 185, 205, 60, 240), c.want) << c.v;
    }
    EXPECT_EQ(ZelRCQpCeiling(0, 0, 100, 200, 205, 60, 240), 205u); // capped
    EXPECT_EQ(ZelRCQpCeiling(5, 10, 10, 185, 205, 60, 240), 240u); // an empty range, below
    // At lo itself an empty range counts as past the table, so the base comes back without a step.
    EXPECT_EQ(ZelRCQpCeiling(10, 10, 10, 185, 205, 60, 240), 185u);
    EXPECT_EQ(ZelRCClampQp(30, 15, 37, 4), 26);
    EXPECT_EQ(ZelRCClampQp(16, 15, 37, 4), 15);
    // The negative step raises 60 to 64 before the upper bound brings it down to 37.
    EXPECT_EQ(ZelRCClampQp(60, 15, 37, -4), 37);
}

// The QP range of a layer by its target against nominal 300 and maximum 1300 kbit/s: the step
// bands by the distance in percent (f) and its scaled value g = f x 10 / 4.
TEST(ZelRC, MaxQpByTargetBandAndMinQp)
{
    // Most bands are tested at both ends. For example f = 32 gives g = 80, which is not above 80
    // and keeps step 3, while f = 33 gives 82 and step 2.
    struct Band {
        ZelUint32 f; // percent of the way from nominal to maximum
        ZelInt32 step;
    } bands[] = {{0, 10}, {16, 10}, {17, 9}, {18, 8}, {19, 8}, {20, 7}, {21, 7}, {22, 6}, {23, 6}, {24, 5},
                 {26, 5}, {27, 4}, {29, 4}, {30, 3}, {32, 3}, {33, 2}, {35, 2}, {36, 1}, {40, 1}, {41, 0}, {100, 0}};
    for (const Band &b : bands) {
        const ZelUint32 target = 300 + 10 * b.f; // maximum 1300: 10 kbit/s a percent
        // The cap of 48 lies above the highest result, 37 + 10, so the steps show uncut.
        EXPECT_EQ(ZelRCMaxQp_(target, 300, 1300, 37, 48, 5, 48), 37 + b.step) << "f " << b.f;
    }
    // 42 is above the cap of 41, which shows that the cap does not apply below the nominal rate.
    EXPECT_EQ(ZelRCMaxQp_(299, 300, 1300, 37, 41, 5, 48), 42);  // below nominal: base + adjustment
    EXPECT_EQ(ZelRCMaxQp_(100, 300, 1300, 37, 41, 20, 48), 48); // ... at most the upper bound
    EXPECT_EQ(ZelRCMaxQp_(300, 300, 1300, 37, 41, 5, 48), 41);  // capped
    EXPECT_EQ(ZelRCMaxQp_(400, 300, 300, 37, 45, 5, 48), 37);   // no room between the rates
    // 41 - 22 = 19 is already above the lower bound of 15, and the last argument to act, the upper
    // bound of 15, brings it down.
    EXPECT_EQ(ZelRCMinQp_(41, 15, 15, 22), 15);
    EXPECT_EQ(ZelRCMinQp_(45, 15, 30, 22), 23);
    EXPECT_EQ(ZelRCMinQp_(30, 15, 30, 22), 15);
    EXPECT_EQ(ZelRCMinQp_(60, 15, 30, 22), 30);
}

} // namespace ratecontrol_test
