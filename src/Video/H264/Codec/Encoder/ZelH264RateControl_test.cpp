// Rate control of the H.264 encoder driven by scripted pictures: the first QP, the intra floors,
// the QP model with its carried remainder, the step limits by mode and temporal layer, a
// temporal layer never below TL0, the refused method, the zero-budget warning; the macroblock
// QPs of the static ramp and the motion boundaries; the statistics and buffer after a picture;
// the long-term QP average and the spatial filter level with its log texts.
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/ZelLogCapture.h"
#include "Video/H264/Codec/Common/ZelH264MbBoundary.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

namespace h264ratecontrol_test {
namespace {

constexpr ZelInt64 kQ20 = ZelInt64(1) << 20;

// One spatial layer of w x h macroblocks with its rate controller; complexities are the
// zero-vector SADs of its macroblocks.
struct RcFixture {
    ZelRC rc{};
    sLyrData layer{};
    std::vector<ZelH264MeMbInfo> info;
    std::vector<ZelH264Mb> mbs;
    std::vector<ZelUint8> avail, edges;
    std::vector<ZelUint32> boundary;
    ZelH264EncFrameState fs{1, 0, 0, 0, 0, 0};
    ZelInt32 tls = 1; // temporal structure of the pictures
    explicit RcFixture(ZelInt32 method = 1, ZelUint32 w = 4, ZelUint32 h = 4)
        : info(w * h), mbs(w * h), avail(w * h), edges(w * h), boundary(w * h, 0)
    {
        ZelRCConstruct(&rc, method, 1, 30, 30, 10, 51, 0, 51, 0, 0);
        rc.bitrate = 300000;
        rc.frameInterval = 33333333;
        layer.rc = &rc;
        layer.numMbs = w * h;
        layer.widthInMbs = ZelUint16(w);
        layer.heightInMbs = ZelUint16(h);
        layer.meMbInfo = info.data();
        layer.mbs = mbs.data();
        layer.codingType = 1;
        for (ZelUint32 m = 0; m < w * h; ++m) {
            const ZelUint32 x = m % w, y = m / w;
            avail[m] = ZelUint8((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0));
            edges[m] = ZelUint8((x > 0 ? 8 : 0) | (x + 1 < w ? 16 : 0) | (y > 0 ? 4 : 0) | (y + 1 < h ? 32 : 0));
        }
        layer.mbAvailability = avail.data();
        layer.edgeAvailability = edges.data();
        layer.boundaryFlags = boundary.data();
        Complexity(500);
    }
    void Complexity(ZelUint32 perMb)
    {
        for (ZelH264MeMbInfo &i : info) i.zeroMvSad = perMb;
    }
    ZelH264RcWords Words() const
    {
        ZelH264RcWords w;
        ZelH264RcLoad(&rc, &w);
        return w;
    }
    template <class F>
    void Edit(F f)
    {
        ZelH264RcWords w = Words();
        f(w);
        ZelH264RcStore(&rc, &w);
    }
    ZelInt32 FrameQp(ZelInt32 flags = 3)
    {
        return ZelRCFrameQp_(&rc, &layer, tls, &fs, 0, flags);
    }
    // The budget the next picture of temporal layer tl will get before the buffer correction.
    ZelInt64 Budget(int tl)
    {
        ZelRCCalculateTargetFrameBits_(&rc, tls, 0, tls == 2 || tls == 4);
        return rc.targetBits[tl];
    }
};

TEST(H264RateControl, FirstPictureTakesTheInitialQpWithinTheRange)
{
    struct Case {
        ZelInt32 thresholdKbps;
        ZelInt32 qpMin, qpMax;
        ZelInt32 qp;
    };
    // The initial QP 30, raised by 4 at a rate at or below the threshold; the range holds it.
    const Case cases[] = {
        {300, 10, 51, 34}, {299, 10, 51, 30}, {0, 10, 51, 30},
        {300, 10, 33, 33}, // the raised start above the ceiling
        {0, 10, 28, 28},   // the start itself above the ceiling
        {0, 32, 51, 32},   // below the floor
    };
    for (const Case &c : cases) {
        RcFixture f;
        f.rc.qpMin = c.qpMin;
        f.rc.qpMax = c.qpMax;
        f.layer.lowRateThresholdKbps = c.thresholdKbps;
        EXPECT_EQ(f.FrameQp(), 0);
        EXPECT_EQ(f.rc.frameQp, c.qp) << c.thresholdKbps << " in " << c.qpMin << ".." << c.qpMax;
    }
}

TEST(H264RateControl, IntraPictureFloors)
{
    struct Case {
        const char *name;
        ZelInt32 method;
        ZelUint32 numMbs;
        ZelInt32 bufferSize;
        ZelInt32 prevQp;
        bool limitIntra;
        ZelInt32 lowerQp; // -1: no lower layer
        ZelInt32 qp;
        ZelInt32 qpMax = 51;
    };
    const Case cases[] = {
        {"mode 1: the ceiling holds a run of intra pictures", 1, 16, 0, 36, false, -1, 37, 37},
        {"mode 3: the ceiling holds the lower layer's step", 3, 16, 24999, 20, false, 36, 37, 37},
        {"mode 1: floor 26", 1, 16, 0, 20, false, -1, 26},
        {"mode 1: previous + 2 above the floor", 1, 16, 0, 30, false, -1, 32},
        {"mode 3, 396 macroblocks, B = 49998", 3, 396, 24999, 20, false, -1, 30},
        {"mode 3, 396 macroblocks, B = 50000", 3, 396, 25000, 20, false, -1, 28},
        {"mode 3, 1000 macroblocks, B = 49998", 3, 1000, 24999, 20, false, -1, 32},
        {"mode 3, 1300 macroblocks, B = 1600000", 3, 1300, 800000, 10, false, -1, 20},
        {"mode 3, lower layer at 33", 3, 16, 24999, 20, false, 33, 35},
        {"limited intra QP", 1, 16, 0, 30, true, -1, 26},
        {"limited intra QP, low previous", 1, 16, 0, 20, true, -1, 22},
        {"never above 51", 1, 16, 0, 51, false, -1, 51},
    };
    for (const Case &c : cases) {
        RcFixture f(c.method);
        std::vector<ZelH264MeMbInfo> info(c.numMbs);
        f.layer.numMbs = c.numMbs;
        f.layer.meMbInfo = info.data();
        f.layer.codingType = 3;
        f.rc.qpMax = c.qpMax;
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = 3;
            w.lastQp[0] = c.prevQp;
            w.limitIntraQp = c.limitIntra;
        });
        ZelRC lowerRc{};
        sLyrData lower{};
        if (c.lowerQp >= 0) {
            lowerRc.frameQp = c.lowerQp;
            lower.rc = &lowerRc;
            f.layer.lowerLayer = &lower;
        }
        // The target computation sets the buffer size from the bit rate: choose the rate for it.
        f.rc.bitrate = ZelUint32(c.method == 3 ? ZelInt64(c.bufferSize) * 8 : 100000);
        EXPECT_EQ(f.FrameQp(), 0) << c.name;
        if (c.method == 3) {
            ASSERT_EQ(f.rc.bufferBand, c.bufferSize) << c.name;
        }
        EXPECT_EQ(f.rc.frameQp, c.qp) << c.name;
    }
}

TEST(H264RateControl, ModelQpCarriesItsRoundingToTheNextPictureOfTheLayer)
{
    // Both ratios 1.0 (fewer than five pictures, bits equal to the budget) at QP 24: exactly 24.
    {
        RcFixture f;
        const ZelInt64 t = f.Budget(0);
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = 1;
            w.lastQp[0] = 24;
            w.lastBits[0] = ZelInt32(t);
        });
        f.FrameQp();
        EXPECT_EQ(f.rc.frameQp, 24);
        EXPECT_EQ(f.Words().qpRemainder[0], 0);
        EXPECT_EQ(f.Words().unclippedQp, 24);
    }
    // Bits 2^(1/6) times the budget: 6 log2(sqrt(r)) = +0.5. Rounded up to 25, half a step
    // carried; the next equal step from 25 gives 25.
    RcFixture f;
    const ZelInt64 t = f.Budget(0);
    const ZelInt32 bits = ZelInt32(std::llround(double(t) * std::pow(2.0, 1.0 / 6)));
    f.Edit([&](ZelH264RcWords &w) {
        w.frameCount = 1;
        w.lastQp[0] = 24;
        w.lastBits[0] = bits;
    });
    f.FrameQp();
    EXPECT_EQ(f.rc.frameQp, 25);
    EXPECT_NEAR(double(f.Words().qpRemainder[0]), double(kQ20 / 2), double(kQ20) / 500);
    f.Edit([](ZelH264RcWords &w) { w.lastQp[0] = 25; });
    f.FrameQp();
    EXPECT_EQ(f.rc.frameQp, 25);
    EXPECT_LT(f.Words().qpRemainder[0], kQ20 / 500);
}

// Graceful degradation compares the QP the budget asks for: the model's QP before the layer's
// range clips it, so a layer held at its highest QP still shows the shortfall; pictures without
// a model (fixed QP, the first, intra) give the QP they take. An earlier value never lingers.
TEST(H264RateControl, DegradationQpIsTheQpTheBudgetAsksFor)
{
    struct Case {
        const char *name;
        ZelInt32 method, frameCount, codingType, lastQp, qpMin, qpMax;
        double bitsOverBudget;
        ZelInt32 frameQp, degradationQp;
    } cases[] = {
        {"model within the range", 1, 1, 1, 24, 10, 51, 1.0, 24, 24},
        {"model above the highest QP", 1, 1, 1, 30, 10, 30, 3.0, 30, 35},
        {"model below the lowest QP", 2, 1, 1, 24, 28, 51, 1.0, 28, 24},
        {"first picture", 1, 0, 1, 24, 10, 51, 1.0, 30, 30},
        {"intra picture", 1, 1, 3, 30, 10, 51, 1.0, 32, 32},
        {"fixed QP", 0, 1, 1, 24, 10, 51, 1.0, 20, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcFixture f(c.method);
        f.rc.degradationQp = 50; // what an earlier picture left
        f.rc.qpMin = c.qpMin;
        f.rc.qpMax = c.qpMax;
        f.layer.codingType = ZelUint8(c.codingType);
        f.layer.fixedQpInter = 20;
        const ZelInt64 t = f.Budget(0);
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = c.frameCount;
            w.lastQp[0] = c.lastQp;
            w.lastBits[0] = ZelInt32(std::llround(double(t) * c.bitsOverBudget));
        });
        EXPECT_EQ(f.FrameQp(), 0);
        EXPECT_EQ(f.rc.frameQp, c.frameQp);
        EXPECT_EQ(f.rc.degradationQp, c.degradationQp);
    }
}

// A temporal level none of whose predicted pictures was measured: near the floor (the first,
// intra picture cost more than a level-0 budget) it models from the layer's last QP within the
// range at its own budget, and graceful degradation gets the QP it is coded at (a level above
// 0 the last level-0 model QP, as ever); away from the floor it models from QP 0 at no bits. A
// measured level, an intra picture and method 3 keep their own rules. Range 18 to 36, whose
// ends have exact QP scales.
TEST(H264RateControl, ALevelWithoutMeasuredPicturesStartsFromTheLastQpNearTheFloor)
{
    struct Case {
        const char *name;
        ZelInt32 method;
        bool nearFloor;
        ZelUint8 tl, codingType;
        ZelInt32 lastPictureQp; // the layer's last QP (its frameQp)
        ZelInt32 lastQp0;       // level 0's measured QP, with its bits at its budget; 0: none
        bool bufferFull;
        ZelInt32 frameQp, degradationQp;
    } cases[] = {
        {"near the floor, last QP above the range", 2, true, 0, 1, 40, 0, false, 36, 36},
        {"near the floor, full buffer: judged by the coded QP", 2, true, 0, 1, 40, 0, true, 36, 36},
        {"near the floor, last QP within the range", 1, true, 0, 1, 30, 0, false, 30, 30},
        {"near the floor, last QP below the range", 2, true, 0, 1, 12, 0, false, 18, 18},
        {"away from the floor", 2, false, 0, 1, 40, 0, false, 18, 0},
        {"away from the floor, full buffer", 2, false, 0, 1, 40, 0, true, 18, 1},
        {"near the floor, measured level", 2, true, 0, 1, 40, 24, false, 24, 24},
        {"near the floor, level 2 after a measured level 0", 2, true, 2, 1, 30, 24, false, 30, 24},
        {"away from the floor, level 2 after a measured level 0", 2, false, 2, 1, 30, 24, false, 24, 24},
        {"near the floor, intra picture", 2, true, 0, 3, 40, 0, false, 26, 26},
        {"near the floor, method 3", 3, true, 0, 1, 40, 0, false, 18, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcFixture f(c.method);
        f.tls = 2; // levels 0 and 2
        f.fs.tlStructure = 2;
        f.rc.qpMin = 18;
        f.rc.qpMax = 36;
        f.layer.temporalLayer = c.tl;
        f.layer.codingType = c.codingType;
        const ZelInt64 t0 = f.Budget(0);
        f.Budget(c.tl);
        f.rc.frameQp = c.lastPictureQp;
        f.rc.bufferLevel = c.bufferFull ? 2 * f.rc.bufferBand : 0;
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = 1;
            w.startNearFloor = c.nearFloor;
            if (c.lastQp0 != 0) {
                // The level-0 picture before met its budget at this QP, and was modelled so.
                w.lastQp[0] = c.lastQp0;
                w.lastBits[0] = ZelInt32(t0);
                w.tl0ModelQp = c.lastQp0;
                w.tl0ModelQpSet = 1;
            }
        });
        EXPECT_EQ(f.FrameQp(c.tl == 0 ? 0 : 3), 0);
        EXPECT_EQ(f.rc.frameQp, c.frameQp);
        EXPECT_EQ(f.rc.degradationQp, c.degradationQp);
    }
}

// The lowest layer's first picture, intra, tells whether the stream starts near its floor: it
// does when that picture cost more than a level-0 budget; a later intra picture, or the first
// of a layer above another, does not decide it.
TEST(H264RateControl, TheFirstIntraPictureOverALevel0BudgetMarksTheStartNearTheFloor)
{
    struct Case {
        const char *name;
        ZelInt32 frameCount;
        bool lowerLayer;
        double bitsOverBudget;
        bool nearFloor;
    } cases[] = {
        {"first picture over the budget", 0, false, 1.5, true},
        {"first picture at the budget", 0, false, 1.0, false},
        {"later intra picture over the budget", 1, false, 3.0, false},
        {"first picture of an upper layer", 0, true, 3.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcFixture f(2);
        sLyrData lower{};
        if (c.lowerLayer) f.layer.lowerLayer = &lower;
        f.layer.codingType = 3;
        const ZelInt64 t = f.Budget(0);
        f.Edit([&](ZelH264RcWords &w) { w.frameCount = c.frameCount; });
        EXPECT_EQ(ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, ZelInt32(double(t) * c.bitsOverBudget), true, 0), 0);
        EXPECT_EQ(f.Words().startNearFloor != 0, c.nearFloor);
        EXPECT_EQ(f.Words().lastBits[0], 0) << "an intra picture leaves level 0 unmeasured";
    }
}

TEST(H264RateControl, StepLimitsByModeAndTemporalLayer)
{
    // A model far above (complexity x 100, bits x 3) or below (complexity / 100, bits / 4)
    // the previous QP, buffer at 0.
    struct Case {
        ZelInt32 method, tl, prevQp;
        bool up;
        ZelInt32 qp;
        bool altStats = false;
    };
    const Case cases[] = {
        {1, 0, 30, true, 40},  {1, 0, 30, false, 25}, {2, 0, 20, false, 18}, {2, 0, 20, true, 30},
        {1, 3, 30, true, 36},  {1, 3, 30, false, 27}, {1, 3, 20, false, 18},
        // Mode 3: at most 3 either way, and a complex picture never rises.
        {3, 0, 30, true, 30},  {3, 0, 30, false, 27}, {3, 3, 30, false, 28},
        // Alternative statistics: neither the step limits nor the complexity cap (to maxQp).
        {1, 0, 30, true, 51, true},
    };
    for (const Case &c : cases) {
        RcFixture f(c.method);
        f.rc.bitrate = 3000000;
        const ZelInt64 t = f.Budget(c.tl);
        f.Complexity(c.up ? 100000 : 10);
        f.layer.temporalLayer = ZelUint8(c.tl);
        f.layer.altStats = c.altStats;
        f.rc.qpMin = 0;
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = 5;
            for (int k = 0; k < 4; ++k) {
                w.lastQp[k] = c.prevQp;
                w.lastComplexity[k] = 1000;
            }
            w.lastQp[0] = c.tl == 0 ? c.prevQp : 0;
            w.lastBits[c.tl] = ZelInt32(c.up ? 3 * t : t / 4);
        });
        EXPECT_EQ(f.FrameQp(0), 0);
        EXPECT_EQ(f.rc.frameQp, c.qp) << c.method << "/" << c.tl << "/" << c.prevQp << (c.up ? " up" : " down");
    }
}

TEST(H264RateControl, HigherTemporalLayersNeverBelowTl0)
{
    for (const ZelInt32 method : {1, 3}) {
        RcFixture f(method);
        f.layer.temporalLayer = 2;
        f.rc.qpMin = 0;
        f.Complexity(10);
        const ZelInt64 t = f.Budget(2);
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = 8;
            w.lastQp[0] = 40;
            w.lastQp[2] = 30;
            w.lastComplexity[2] = 1000;
            w.lastBits[2] = ZelInt32(t / 4);
        });
        f.FrameQp(0);
        EXPECT_GE(f.rc.frameQp, 40) << method;
    }
}

// Every picture of each temporal pattern, with the temporal levels the encoder gives them (the
// two-level pattern codes level 0 and level 2), gets a budget of its own, and one period's
// budgets add up to the period's bits: no level is left to the zero-budget path.
TEST(H264RateControl, EveryLevelOfAPatternHasABudgetFillingThePeriod)
{
    ASSERT_TRUE(ZelH264EncoderConfigInitialize());
    struct Case {
        ZelInt32 structure;
        std::vector<ZelUint8> levels; // one period of the pattern
        std::vector<ZelInt64> budgets; // per picture, in bits (300 kbit/s at 30 fps)
    };
    const Case cases[] = {
        {1, {0}, {10000}},
        {2, {0, 2}, {14000, 6000}},
        {4, {0, 3, 2, 3}, {24000, 4000, 8000, 4000}},
        {4, {1, 3, 2, 3}, {24000, 4000, 8000, 4000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.structure);
        ZelLogCapture log;
        RcFixture f;
        f.tls = c.structure;
        f.Edit([](ZelH264RcWords &w) {
            w.frameCount = 5;
            for (int k = 0; k < 4; ++k) {
                w.lastQp[k] = 30;
                w.lastBits[k] = 5000;
            }
        });
        ZelInt64 sum = 0;
        for (std::size_t k = 0; k < c.levels.size(); ++k) {
            f.layer.temporalLayer = c.levels[k];
            EXPECT_EQ(f.FrameQp(0), 0);
            EXPECT_NEAR(ZelInt64(f.rc.currentTargetB), c.budgets[k], 1) << "level " << int(c.levels[k]);
            sum += f.rc.currentTargetB;
        }
        EXPECT_NEAR(sum, ZelInt64(f.rc.periodBits), 4);
        EXPECT_EQ(log.Count("rc->currentTargetB == 0"), 0u);
    }
    ZelH264EncoderConfigUninitialize();
}

TEST(H264RateControl, UnknownMethodIsRefused)
{
    RcFixture f(5);
    f.rc.frameQp = 33;
    EXPECT_EQ(f.FrameQp(), ZEL_H264_RC_BAD_MODE);
    EXPECT_EQ(f.rc.frameQp, 33);
    EXPECT_EQ(ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 1000, false, 0), ZEL_H264_RC_BAD_MODE);
    EXPECT_EQ(f.Words().frameCount, 0);
}

TEST(H264RateControl, FixedQpByPictureType)
{
    RcFixture f(0);
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();
    f.layer.sliceList = slice.get();
    f.layer.fixedQpIntra = 22;
    f.layer.fixedQpInter = 30;
    f.layer.fixedQpOffset = 25;
    for (const ZelUint8 type : {ZelUint8(2), ZelUint8(12), ZelUint8(0)}) {
        slice->sh.slice_type = type;
        EXPECT_EQ(f.FrameQp(), 0);
        EXPECT_EQ(f.rc.frameQp, type == 0 ? 51 : 22) << int(type);
    }
    // Macroblocks keep the picture's QP.
    EXPECT_EQ(ZelH264RcMbQp_(&f.rc, &f.layer, 0, &f.mbs[0], &f.info[0]), 51);
}

TEST(H264RateControl, ZeroBudgetWarnsAndTakesOneBit)
{
    ASSERT_TRUE(ZelH264EncoderConfigInitialize());
    {
        ZelLogCapture log;
        RcFixture f;
        f.rc.bitrate = 0;
        f.Edit([](ZelH264RcWords &w) {
            w.frameCount = 2;
            w.lastQp[0] = 30;
            w.lastBits[0] = 1000;
        });
        EXPECT_EQ(f.FrameQp(), 0);
        EXPECT_EQ(f.rc.currentTargetB, 1u);
        ASSERT_EQ(log.Count("rc->currentTargetB == 0"), 1u);
        for (const ZelCapturedRecord &r : log.records)
            if (r.message == "rc->currentTargetB == 0") {
                EXPECT_EQ(r.level, ZelUint(ZEL_LOGLEVEL_WARNING));
                EXPECT_EQ(r.category, zelH264EncoderStsLogCategory);
            }
    }
    ZelH264EncoderConfigUninitialize();
}

TEST(H264RateControl, NeverMeasuredComplexityCountsAsRatioOne)
{
    // A previous complexity of 0 after five pictures would divide by zero.
    RcFixture f;
    const ZelInt64 t = f.Budget(0);
    f.Edit([&](ZelH264RcWords &w) {
        w.frameCount = 6;
        w.lastQp[0] = 24;
        w.lastBits[0] = ZelInt32(t);
        w.lastComplexity[0] = 0;
    });
    f.FrameQp(0);
    EXPECT_EQ(f.rc.frameQp, 24);
}

// The static ramp at picture QP 40, maxQp 51; each case starts from staticCount 200 unless set.
TEST(H264RateControl, StaticRampLowersLongStaticMacroblocks)
{
    struct Case {
        const char *name;
        ZelInt32 frameFlags, staticCount, step, floor, bufferLevel, counter, period;
        ZelUint8 codingType;
        ZelInt32 qp, countAfter;
    };
    const Case cases[] = {
        {"flags set", 1, 200, 1, 0, -1000000, 0, 0, 1, 40, 200},
        {"never static", 0, 0, 1, 0, -1000000, 0, 0, 1, 40, 0},
        {"ramp 47 steps", 0, 200, 1, 0, -1000000, 0, 0, 1, 4, 200},
        {"negative count keeps its sign", 0, -200, 1, 0, -1000000, 0, 0, 1, 4, -200},
        {"floor at the ramp's end", 0, 200, 1, 4, -1000000, 0, 0, 1, 4, 200},
        {"floor above the ramp", 0, 10, 1, 47, -1000000, 0, 0, 1, 40, 10},
        {"full buffer steps back", 0, 200, 1, 0, 0, 3, 10, 1, 4, 199},
        {"counter at its period: no step back", 0, 200, 1, 0, 0, 10, 10, 1, 4, 200},
        // The count moves up to the position of the reduction the picture QP already gives.
        {"count 5, step 2", 0, 5, 2, 0, -1000000, 0, 0, 1, 40, 9},
        {"step 0 ends the ramp", 0, 200, 0, 0, -1000000, 0, 0, 1, 40, 0},
        {"intra picture clears the count", 0, 200, 1, 0, -1000000, 0, 0, 3, 4, 0},
    };
    for (const Case &c : cases) {
        RcFixture f;
        f.rc.frameQp = 40;
        f.rc.currentTargetB = 1000;
        f.rc.bufferLevel = c.bufferLevel;
        f.layer.staticQp = 1;
        f.layer.staticQpStep = c.step;
        f.layer.staticQpFloor = c.floor;
        f.layer.codingType = c.codingType;
        f.Edit([&](ZelH264RcWords &w) {
            w.frameFlags = c.frameFlags;
            w.staticQpCounter = c.counter;
            w.staticQpPeriod = c.period;
        });
        f.info[5].staticCount = c.staticCount;
        f.info[5].mbFlags = 0x17;
        EXPECT_EQ(ZelH264RcMbQp_(&f.rc, &f.layer, 5, &f.mbs[5], &f.info[5]), c.qp) << c.name;
        EXPECT_EQ(f.info[5].staticCount, c.countAfter) << c.name;
        EXPECT_EQ(f.info[5].mbFlags, 0x07) << c.name << ": bit 4 cleared without the keep flag";
    }
}

TEST(H264RateControl, StaticCounterStepsOncePerTl0Picture)
{
    RcFixture f;
    f.layer.staticQp = 1;
    f.Edit([](ZelH264RcWords &w) {
        w.frameCount = 0;
        w.staticQpPeriod = 2;
    });
    const int expected[] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
        f.FrameQp(0);
        // Macroblock QPs leave it alone, however many macroblocks there are.
        for (ZelUint32 m = 0; m < f.layer.numMbs; ++m) ZelH264RcMbQp_(&f.rc, &f.layer, m, &f.mbs[m], &f.info[m]);
        EXPECT_EQ(f.Words().staticQpCounter, expected[i]) << i;
    }
    f.layer.temporalLayer = 1;
    f.FrameQp(0);
    EXPECT_EQ(f.Words().staticQpCounter, 1);
    f.layer.temporalLayer = 0;
    f.FrameQp(2);
    EXPECT_EQ(f.Words().staticQpCounter, 1);
}

TEST(H264RateControl, MotionBoundaryMacroblocksGetLessQp)
{
    struct Case {
        const char *name;
        ZelInt32 offset;
        ZelUint8 temporalLayer;
        ZelUint32 stored;
        ZelInt32 qp;
    };
    const Case cases[] = {
        {"table", 100, 0, 1, 35},
        {"offset 6", 6, 0, 1, 34},
        {"offset 45 stops at 0", 45, 0, 1, 0},
        {"not marked", 100, 0, 0, 40},
        {"marks are for TL0 only", 100, 1, 1, 40},
    };
    for (const Case &c : cases) {
        RcFixture f;
        f.rc.frameQp = 40;
        f.layer.mbQpAdapt = 1;
        f.layer.mbQpOffset = c.offset;
        f.layer.baseBoundaryFlags = 1;
        f.layer.temporalLayer = c.temporalLayer;
        f.boundary[5] = c.stored;
        EXPECT_EQ(ZelH264RcMbQp_(&f.rc, &f.layer, 5, &f.mbs[5], &f.info[5]), c.qp) << c.name;
    }
    // With the static ramp too, the lower of the two.
    RcFixture f;
    f.rc.frameQp = 40;
    f.layer.mbQpAdapt = 1;
    f.layer.mbQpOffset = 100;
    f.layer.baseBoundaryFlags = 1;
    f.boundary[5] = 1;
    f.layer.staticQp = 1;
    f.layer.staticQpStep = 1;
    f.info[5].staticCount = 10; // ramp 5: 46, above the picture QP
    EXPECT_EQ(ZelH264RcMbQp_(&f.rc, &f.layer, 5, &f.mbs[5], &f.info[5]), 35);
}

TEST(H264RateControl, EnhancementLayerTestsFinalNeighboursOnly)
{
    // Macroblock 5 moves by (8, 0). A still left neighbour marks it; a still right neighbour,
    // not yet decided while the slices run, does not. After the picture, with every macroblock
    // decided, the right neighbour counts.
    for (const bool leftStill : {true, false}) {
        RcFixture f;
        sLyrData lower{};
        f.layer.lowerLayer = &lower;
        f.rc.frameQp = 40;
        f.layer.mbQpAdapt = 1;
        f.layer.mbQpOffset = 100;
        f.layer.boundaryThreshold = 8;
        for (ZelH264Mb &m : f.mbs) {
            m.mode = ZEL_H264_MB_INTER;
            for (ZelH264Mv &v : m.mvL0) v = ZelH264Mv{8, 0};
        }
        for (ZelH264Mv &v : f.mbs[leftStill ? 4 : 6].mvL0) v = ZelH264Mv{0, 0};
        EXPECT_EQ(ZelH264RcMbQp_(&f.rc, &f.layer, 5, &f.mbs[5], &f.info[5]), leftStill ? 35 : 40);
        EXPECT_EQ(f.boundary[5], leftStill ? 1u : 0u);
        // The base layer marks after the picture with all four neighbours.
        f.layer.lowerLayer = nullptr;
        f.layer.baseBoundaryFlags = 1;
        EXPECT_EQ(ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 1000, false, 0), 0);
        EXPECT_EQ(f.boundary[5], 1u) << leftStill;
        EXPECT_EQ(f.boundary[15], 0u);
        // Without the switch the marks are cleared; with keepBoundaryFlags they stay.
        f.layer.keepBoundaryFlags = 1;
        f.layer.baseBoundaryFlags = 0;
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 1000, false, 0);
        EXPECT_EQ(f.boundary[5], 1u);
        f.layer.keepBoundaryFlags = 0;
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 1000, false, 0);
        EXPECT_EQ(f.boundary[5], 0u);
    }
}

TEST(H264RateControl, EndOfPictureStatisticsAndBuffer)
{
    // Modes 1 and 2: the buffer takes bits minus the budget, within [1.01 floor, 2 size].
    {
        RcFixture f;
        f.rc.bitrate = 3000000;
        const ZelInt64 t = f.Budget(0);
        f.Edit([](ZelH264RcWords &w) { w.mbQpSum = 16 * 30 + 7; });
        EXPECT_EQ(ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, ZelInt32(t) + 900, false, 100), 0);
        const ZelH264RcWords w = f.Words();
        EXPECT_EQ(w.lastQp[0], 30); // (8 + 487) / 16
        EXPECT_EQ(w.lastBits[0], ZelInt32(t) + 1000);
        EXPECT_EQ(w.lastComplexity[0], 0); // no frame QP step ran: nothing measured
        EXPECT_EQ(w.frameCount, 1);
        EXPECT_EQ(f.rc.bufferLevel, 1000);
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 100000000, false, 0);
        EXPECT_EQ(f.rc.bufferLevel, 2 * f.rc.bufferBand);
        for (int i = 0; i < 10; ++i) ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 0, true, 0);
        EXPECT_EQ(f.rc.bufferLevel, f.rc.negativeBufferBand + f.rc.negativeBufferBand / 100);
        // A tiny picture whose size is not exact counts as 10 bits.
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 3, false, 0);
        EXPECT_EQ(f.Words().lastBits[0], 10);
        for (int i = 0; i < 10; ++i) ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 3, false, 0);
        EXPECT_EQ(f.Words().frameCount, 8);
    }
    // Every mode: an intra TL0 picture keeps its frame QP, which the next TL0 picture models
    // from and the upper levels keep to.
    for (const ZelInt32 method : {1, 2, 3}) {
        RcFixture f(method);
        f.layer.codingType = 3;
        f.rc.frameQp = 31;
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 40000, false, 0);
        EXPECT_EQ(f.Words().lastQp[0], 31) << "method " << method;
    }
    // Mode 3: bits and pictures wait for the next TL0 drain.
    {
        RcFixture f(3);
        f.rc.bitrate = 300000;
        f.layer.codingType = 3;
        f.rc.frameQp = 31;
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 40000, false, 0);
        EXPECT_EQ(f.Words().lastQp[0], 31); // an intra TL0 picture keeps its frame QP
        EXPECT_EQ(f.Words().bitsProduced, 40000);
        EXPECT_EQ(f.Words().drainFrames, 1);
        // The drain: one picture of 1/30 s at 300 kbit/s is 9999 bits.
        f.layer.codingType = 1;
        f.Edit([](ZelH264RcWords &w) { w.lastQp[0] = 30; w.lastBits[0] = 40000; });
        f.FrameQp(0);
        EXPECT_EQ(f.rc.bufferLevel, 40000 - 9999);
        EXPECT_EQ(f.Words().drainFrames, 0);
        EXPECT_EQ(f.Words().bitsProduced, 0);
    }
}

TEST(H264RateControl, LongTermAverageSteersTheSpatialFilter)
{
    ASSERT_TRUE(ZelH264EncoderConfigInitialize());
    struct Case {
        const char *name;
        ZelInt32 average, mode, level, levelAfter, averageAfter;
        const char *text;
    };
    const Case cases[] = {
        {"63636 raises level 2", 63636, 1, 2, 3, 50000,
         "Long-term average QP = 62, increasing spatial filtering filtering level 3"},
        {"63635 does not", 63635, 1, 2, 2, 63635, nullptr},
        {"level 3 is the top", 63636, 1, 3, 3, 63636, nullptr},
        {"36363 lowers", 36363, 1, 2, 1, 50000,
         "Long-term average QP = 35, decreasing spatial filtering filtering level 1"},
        {"36364 does nothing", 36364, 1, 2, 2, 36364, nullptr},
        {"fixed mode 2", 90000, 2, 0, 2, 90000, nullptr},
        {"fixed mode 3", 90000, 3, 0, 3, 90000, nullptr},
        {"off", 90000, 0, 2, 0, 90000, nullptr},
    };
    for (const Case &c : cases) {
        ZelLogCapture log;
        RcFixture f;
        f.layer.temporalLayer = 1; // not averaged this frame: the average stays as set
        f.rc.longTermQp = c.average;
        f.rc.spatialFilterMode = c.mode;
        f.rc.spatialFilterLevel = c.level;
        sLyrData *layers[] = {&f.layer};
        EXPECT_EQ(ZelRCCalculateLongTermAvgQp(layers, 1, &f.fs, 33333333), 0);
        EXPECT_EQ(f.rc.spatialFilterLevel, c.levelAfter) << c.name;
        EXPECT_EQ(f.rc.longTermQp, c.averageAfter) << c.name;
        EXPECT_EQ(log.Count("spatial filtering"), c.text != nullptr ? 1u : 0u) << c.name;
        if (c.text != nullptr) {
            EXPECT_EQ(log.Count(c.text), 1u) << c.name;
        }
    }
    ZelH264EncoderConfigUninitialize();
}

TEST(H264RateControl, LongTermAverageOverLayers)
{
    // 30 frames/s: weight (211 x 30 + 38) / 39 = 163.
    RcFixture base, top;
    base.rc.qpMin = 10;
    base.rc.qpMax = 50;
    base.rc.frameQp = 30; // sample 50000
    base.rc.longTermQp = 60000;
    top.rc.qpMin = top.rc.qpMax = 30; // an empty range: skipped
    top.rc.longTermQp = 70000;
    sLyrData *layers[] = {&base.layer, &top.layer};
    ZelH264EncFrameState fs{1, 0, 0, 0, 0, 12345};
    ZelRCCalculateLongTermAvgQp(layers, 2, &fs, 33333333);
    EXPECT_EQ(base.rc.longTermQp, (162 * 60000 + 50000) / 163);
    EXPECT_EQ(top.rc.longTermQp, 70000);
    EXPECT_EQ(fs.maxLongTermQpAvg, base.rc.longTermQp);
    // A reset restarts the averages; a skipped layer's plain 50000 does not count.
    fs.reset = 1;
    fs.maxLongTermQpAvg = 0;
    ZelRCCalculateLongTermAvgQp(layers, 2, &fs, 33333333);
    EXPECT_EQ(fs.reset, 0);
    EXPECT_EQ(base.rc.longTermQp, (50000 + 50000 * 162) / 163);
    EXPECT_EQ(top.rc.longTermQp, 50000);
    EXPECT_EQ(fs.maxLongTermQpAvg, base.rc.longTermQp);
    // Saturated: every layer samples 100000.
    fs.saturate = 1;
    ZelRCCalculateLongTermAvgQp(layers, 2, &fs, 33333333);
    EXPECT_EQ(top.rc.longTermQp, (162 * 50000 + 100000) / 163);
    // No frame interval: nothing changes.
    const ZelInt32 before = top.rc.longTermQp;
    ZelRCCalculateLongTermAvgQp(layers, 2, &fs, 0);
    EXPECT_EQ(top.rc.longTermQp, before);
    // The base layer adapts its own filter up to level 4 when asked, while the top's is on.
    base.layer.filterAdapt = 1;
    base.rc.longTermQp = 90000;
    base.rc.spatialFilterLevel = 3;
    top.rc.spatialFilterMode = 2;
    fs.saturate = 0;
    base.layer.temporalLayer = 1;
    ZelRCCalculateLongTermAvgQp(layers, 2, &fs, 33333333);
    EXPECT_EQ(base.rc.spatialFilterLevel, 4);
    EXPECT_EQ(top.rc.spatialFilterLevel, 2);
}

TEST(H264RateControl, StaticTablesFollowTheirDefinitions)
{
    for (int qp = 0; qp < 52; ++qp)
        EXPECT_EQ(ZelH264QpScale[qp], ZelInt32(std::lround(16384.0 * std::pow(2.0, qp / 6.0)))) << qp;
    for (int p = 0; p <= 220; ++p) {
        int v = 0;
        for (int k = 0; k < 52; ++k)
            if (ZelH264StaticQpPos[k] <= p) v = k;
        EXPECT_EQ(ZelH264StaticQpRamp[p], v) << p;
    }
}

TEST(H264RateControl, ShareMovesFollowTheQpSpread)
{
    struct Case {
        const char *name;
        ZelInt32 spreadMode, lastTl0, lastTl2, flags, frameCount;
        ZelInt32 request;
    };
    // A TL1 picture whose model QP is exactly its previous 30 (both ratios 1.0).
    const Case cases[] = {
        {"QP 7 above TL0", 0, 23, 0, 3, 5, 3},
        {"QP 6 above TL0", 0, 24, 0, 3, 5, 1},
        {"QP 1 above TL0", 0, 29, 0, 3, 5, 2},
        {"spread mode: TL2 4 above TL0", 1, 20, 24, 3, 5, 3},
        {"spread mode: TL2 3 above TL0", 1, 20, 23, 3, 5, 1},
        {"spread mode: TL2 1 above TL0", 1, 20, 21, 3, 5, 2},
        {"flags not both set", 0, 23, 0, 1, 5, 7},
        {"fewer than five pictures", 0, 23, 0, 3, 4, 7},
    };
    for (const Case &c : cases) {
        RcFixture f;
        f.tls = 2;
        f.rc.bitrate = 3000000;
        f.layer.temporalLayer = 1;
        const ZelInt64 t = f.Budget(1);
        ASSERT_GT(t, 0);
        f.rc.shareRequest = 7;
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = c.frameCount;
            w.lastQp[0] = c.lastTl0;
            w.lastQp[1] = 30;
            w.lastQp[2] = c.lastTl2;
            w.lastBits[1] = ZelInt32(t);
            w.lastComplexity[1] = 500;
            w.tlQpSpreadMode = c.spreadMode;
        });
        EXPECT_EQ(f.FrameQp(c.flags), 0);
        EXPECT_EQ(f.rc.frameQp, 30) << c.name;
        EXPECT_EQ(f.rc.shareRequest, c.request) << c.name;
    }
}

TEST(H264RateControl, PartnerLayerTakesHalfItsDrainFromAFullBuffer)
{
    struct Case {
        ZelInt32 level, partnerFrames;
        ZelInt32 levelAfter, partnerBitsAfter;
    };
    // Buffer size 37500 (300 kbit/s in mode 3): the sharing starts above 15/8 of it, 70312.
    // The partner's drain of 3 pictures at 300 kbit/s, 1/30 s each, is 29999; half 14999.
    const Case cases[] = {{80000, 3, 80000 - 14999, 14999}, {70312, 3, 70312, 0}, {80000, 0, 80000, 0}};
    for (const Case &c : cases) {
        RcFixture f(3), partner(3);
        f.layer.partnerLayer = &partner.layer;
        f.rc.bufferLevel = c.level;
        partner.Edit([&](ZelH264RcWords &w) { w.partnerDrainFrames = c.partnerFrames; });
        f.Edit([](ZelH264RcWords &w) {
            w.frameCount = 1;
            w.lastQp[0] = 30;
            w.lastBits[0] = 10000;
        });
        f.FrameQp(0);
        EXPECT_EQ(f.rc.bufferBand, 37500);
        EXPECT_EQ(f.rc.bufferLevel, c.levelAfter) << c.level;
        EXPECT_EQ(partner.Words().bitsProduced, c.partnerBitsAfter) << c.level;
        EXPECT_EQ(partner.Words().partnerDrainFrames, c.levelAfter != c.level ? 0 : c.partnerFrames) << c.level;
        // The excess over the buffer size lowers the next budgets, TL0's most.
        const ZelInt64 excess = std::max(0, c.levelAfter - 37500);
        EXPECT_EQ(f.Words().tlPenalty[0], ZelInt32(6 * excess / 10));
        EXPECT_EQ(f.Words().tlPenalty[2], ZelInt32(excess / 5));
    }
}

TEST(H264RateControl, AlternativeStatisticsForTl0)
{
    // From the second picture on, TL0 of a layer with altStats takes its previous QP from the
    // alternative record and copies its statistics there after coding.
    for (const ZelInt32 count : {1, 2}) {
        RcFixture f;
        f.layer.altStats = 1;
        f.layer.altStatsCount = count;
        const ZelInt64 t = f.Budget(0);
        f.Edit([&](ZelH264RcWords &w) {
            w.frameCount = 1;
            w.lastQp[0] = 24;
            w.lastBits[0] = ZelInt32(t);
            w.altLastQp = 36;
            w.altLastBits = ZelInt32(t);
        });
        f.FrameQp();
        EXPECT_EQ(f.rc.frameQp, count == 2 ? 36 : 24) << count;
        f.Edit([](ZelH264RcWords &w) { w.mbQpSum = 16 * 33; });
        ZelH264RcEndPicture_(&f.rc, &f.layer, 0, 0, 1, 5000, true, 0);
        EXPECT_EQ(f.Words().altLastQp, count == 2 ? 33 : 36) << count;
        EXPECT_EQ(f.Words().altLastBits, count == 2 ? 5000 : ZelInt32(t)) << count;
    }
}

// A scripted sequence through the three operations, as the encoder core drives them: pictures of
// four temporal layers (0, 2, 1, 2, ...) coming out at a multiple of their budget.
TEST(H264RateControl, ScriptedSequenceFollowsTheBudget)
{
    struct Case {
        const char *name;
        ZelInt32 method;
        double sizeFactor; // picture bits over the picture's budget
        int direction;     // +1 the TL0 QP must end higher than it started, -1 lower, 0 equal
    };
    const Case cases[] = {{"mode 1, twice the budget", 1, 2.0, 1},
                          {"mode 1, half the budget", 1, 0.5, -1},
                          {"mode 2, twice the budget", 2, 2.0, 1},
                          // Mode 3 never raises a TL0 QP at or above its threshold 27: the
                          // buffer's excess lowers the budgets instead.
                          {"mode 3, twice the budget", 3, 2.0, 0},
                          {"mode 3, half the budget", 3, 0.5, -1}};
    const ZelUint8 tlPattern[4] = {0, 2, 1, 2};
    for (const Case &c : cases) {
        RcFixture f(c.method);
        f.tls = 3;
        f.rc.qpMin = 10;
        f.rc.bitrate = 400000;
        f.fs.tlStructure = 3;
        ZelInt32 firstTl0 = -1, lastTl0 = -1;
        for (int pic = 0; pic < 40; ++pic) {
            const ZelUint8 tl = tlPattern[pic % 4];
            f.layer.temporalLayer = tl;
            f.layer.codingType = 1;
            f.Complexity(400 + 10 * ZelUint32(pic % 3));
            ASSERT_EQ(f.FrameQp(tl == 0 ? 0 : 3), 0) << c.name;
            const ZelInt32 qp = f.rc.frameQp;
            ASSERT_GE(qp, pic == 0 ? 0 : f.rc.qpMin) << c.name << " picture " << pic;
            ASSERT_LE(qp, 51) << c.name << " picture " << pic;
            if (tl != 0 && pic > 4) {
                ASSERT_GE(qp, f.Words().lastQp[0]) << c.name << " picture " << pic;
            }
            ZelInt32 sum = 0;
            for (ZelUint32 m = 0; m < f.layer.numMbs; ++m) sum += ZelH264RcMbQp_(&f.rc, &f.layer, m, &f.mbs[m], &f.info[m]);
            f.Edit([&](ZelH264RcWords &w) { w.mbQpSum = sum; });
            const double budget = double(f.rc.targetBits[tl]);
            const ZelInt32 bits = ZelInt32(budget * c.sizeFactor);
            ASSERT_EQ(ZelH264RcEndPicture_(&f.rc, &f.layer, 0, tl == 0 ? 0 : 3, 3, bits, true, 0), 0);
            if (tl == 0 && pic > 0) {
                if (firstTl0 < 0) firstTl0 = qp;
                lastTl0 = qp;
            }
        }
        EXPECT_EQ(f.Words().frameCount, 8) << c.name;
        if (c.direction > 0) {
            EXPECT_GT(lastTl0, firstTl0) << c.name;
        } else if (c.direction < 0) {
            EXPECT_LT(lastTl0, firstTl0) << c.name;
        } else {
            EXPECT_EQ(lastTl0, firstTl0) << c.name;
            EXPECT_GT(f.Words().tlPenalty[0], 0) << c.name;
        }
    }
}

} // namespace
} // namespace h264ratecontrol_test
