// The frame quantiser of the VP9 encoder on a real rate controller: the fixed index with its
// temporal-layer delta, the unsupported methods, the first and intra pictures of both
// frame-based methods, the bits model with its windows, and the FrameBased2 buffer account.
#include "Video/Vp9/Codec/Encoder/ZelVp9EncFrameQp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderConfig.h"
#include "common/ZelLogCapture.h"

namespace {

constexpr ZelInt32 kIntra = 3, kInter = 1;

struct Layer {
    ZelRC rc;
    ZelVp9EncSLyrData data;
    std::vector<ZelUint32> sad;

    Layer(ZelInt32 method, ZelInt32 qStart, ZelUint32 bitrate)
    {
        ZelRCConstruct(&rc, method, 3, qStart, qStart, 0, 255, 75, 185, 0, 0);
        rc.bitrate = bitrate;
        rc.frameInterval = 33333333;
        std::memset(static_cast<void *>(&data), 0, sizeof data);
        data.rc = &rc;
        data.frameType = kInter;
        data.numMis = 1200;
        data.numMbs = 300;
    }
    ZelVp9RcWords Words() const
    {
        ZelVp9RcWords w;
        ZelVp9RcLoad(&rc, &w);
        return w;
    }
    void Edit(void (*f)(ZelVp9RcWords *, ZelInt64), ZelInt64 v)
    {
        ZelVp9RcWords w = Words();
        f(&w, v);
        ZelVp9RcStore(&rc, &w);
    }
    // The frame target of temporal layer t as the routine will compute it.
    ZelInt64 Target(ZelInt32 t) const
    {
        ZelRC copy = rc;
        ZelRCCalculateTargetFrameBits_(&copy, 3, 0, 0);
        return copy.targetBits[t];
    }
    ZelInt32 Run(ZelInt32 tId = 0) { data.tId = ZelUint8(tId); return ZelRCGetFrameQpForVp9(&rc, &data, 3, nullptr, data.sId, tId); }
};

void SetFrameCount(ZelVp9RcWords *w, ZelInt64 v) { w->frameCount = ZelUint32(v); }
void SetBits0(ZelVp9RcWords *w, ZelInt64 v) { w->tlFrameBits[0] = ZelInt32(v); }

TEST(Vp9EncFrameQp, FixedIndexTakesTheTemporalDeltaOnInterPicturesOnly)
{
    struct Case {
        ZelInt32 qIdx, delta, frameType, want;
    } cases[] = {
        {150, 10, kInter, 160}, {150, 0, kInter, 150}, {150, 10, kIntra, 150},
        {150, 200, kInter, 255}, // stops at the outer range
        {0, 0, kInter, 1},       // index 0 would be lossless: never written
        {5, -20, kInter, 1},
    };
    for (const Case &c : cases) {
        Layer l(0, 40, 300000);
        l.data.qIdx = ZelUint8(c.qIdx);
        l.data.qpDelta = c.delta;
        l.data.frameType = c.frameType;
        EXPECT_EQ(l.Run(1), 0);
        EXPECT_EQ(l.rc.frameQp, c.want) << c.qIdx << " " << c.delta;
        EXPECT_EQ(l.data.qIdx, c.want);
        EXPECT_EQ(l.Words().recTId, 1);
    }
}

TEST(Vp9EncFrameQp, UnsupportedMethodsFailAndKeepBothIndexes)
{
    for (ZelInt32 method : {1, 4, 7}) {
        Layer l(method, 90, 300000);
        l.rc.frameQp = 0x1a7; // only its low byte reaches the layer
        l.data.qIdx = 3;
        EXPECT_EQ(l.Run(), ZEL_VP9_STATUS_UnknownError);
        EXPECT_EQ(l.rc.frameQp, 0x1a7);
        EXPECT_EQ(l.data.qIdx, 0xa7);
    }
}

TEST(Vp9EncFrameQp, FirstPictureTakesTheStartIndexWhateverTheBuffer)
{
    for (ZelInt32 method : {2, 3}) {
        for (ZelInt32 level : {0, 5000000, -5000000}) {
            Layer l(method, 123, 300000);
            l.rc.bufferLevel = level;
            l.data.frameType = level > 0 ? kIntra : kInter;
            EXPECT_EQ(l.Run(), 0);
            EXPECT_EQ(l.rc.frameQp, 123) << method << " " << level;
        }
    }
}

TEST(Vp9EncFrameQp, IntraPicturesOfBothFrameBasedMethods)
{
    struct Case {
        ZelInt32 method, lastQ, lowerQ; // lowerQ < 0: the lowest layer
        ZelInt32 want;
    } cases[] = {
        {2, 100, -1, 130}, {2, 140, -1, 150}, {2, 250, -1, 255},
        // 320x240 lowest layer (1200 units) with 60000 bits of room: row 140.
        {3, 100, -1, 140}, {3, 135, -1, 145},
        // An upper layer: at least the lower layer's index + 10, at most 255.
        {3, 100, 170, 180}, {3, 190, 170, 200}, {3, 100, 250, 255},
    };
    for (const Case &c : cases) {
        Layer lower(c.method, 60, 100000);
        Layer l(c.method, 60, 320000); // FrameBased2: bufferMax 40000
        l.Edit(SetFrameCount, 7);
        l.rc.layerQpInit[0] = c.lastQ;
        l.rc.bufferLevel = 20000; // 2 x 40000 - 20000 = 60000 of room
        l.data.frameType = kIntra;
        if (c.lowerQ >= 0) {
            lower.rc.frameQp = c.lowerQ;
            l.data.sId = 1;
            l.data.sLyrDataRl = &lower.data;
        }
        EXPECT_EQ(l.Run(), 0);
        EXPECT_EQ(l.rc.frameQp, c.want) << c.method << " " << c.lastQ << " " << c.lowerQ;
    }
}

TEST(Vp9EncFrameQp, BitsModelMovesFifteenPerDoublingInsideTheWindows)
{
    // Last index 100 on temporal layer 0, the buffer empty, the first pictures (activity 1.0):
    // the bits ratio alone moves the index, 15 units per doubling, inside +50 / -10; with no
    // temporal level dropped the ratio stays within 0.3 to 3.0.
    struct Case {
        ZelInt64 bitsNum, bitsDen;
        ZelInt32 want;
    } cases[] = {{1, 1, 100}, {2, 1, 115}, {1, 2, 90}, {4, 1, 124}, {6, 1, 124}};
    for (const Case &c : cases) {
        Layer l(2, 60, 600000);
        l.Edit(SetFrameCount, 2);
        l.rc.layerQpInit[0] = 100;
        l.Edit(SetBits0, l.Target(0) * c.bitsNum / c.bitsDen);
        EXPECT_EQ(l.Run(), 0);
        EXPECT_NEAR(l.rc.frameQp, c.want, 1) << c.bitsNum << "/" << c.bitsDen;
        EXPECT_EQ(l.Words().frameTargetBits, l.Target(0));
    }
}

TEST(Vp9EncFrameQp, ActivityCountsOnlyFromTheFifthPicture)
{
    for (ZelUint32 count : {2u, 6u}) {
        Layer l(2, 60, 600000);
        l.Edit(SetFrameCount, count);
        l.rc.layerQpInit[0] = 100;
        l.rc.layerInitial250[0] = 250;
        l.Edit(SetBits0, l.Target(0));
        l.sad.assign(l.data.numMbs, 500); // twice the last picture's activity
        l.data.mbSad = l.sad.data();
        EXPECT_EQ(l.Run(), 0);
        EXPECT_EQ(l.rc.initial750, 500);
        EXPECT_NEAR(l.rc.frameQp, count < 5 ? 100 : 130, 1) << count;
    }
}

TEST(Vp9EncFrameQp, FrameBased2BaseLayerDrainsItsAccountNeverBelowZero)
{
    struct Case {
        ZelInt32 level, frames, bits, want;
    } cases[] = {
        {0, 3, 1000, 0}, // 3 x 300000 bit/s over 3 x 33333333 ns: 29999 bits drained
        {50000, 3, 1000, 50000 + 1000 - 29999},
        {20000, 0, 1000, 20000},         // nothing counted: the account is left alone
    };
    for (const Case &c : cases) {
        Layer l(3, 60, 300000);
        l.Edit(SetFrameCount, 3);
        l.rc.bufferLevel = c.level;
        ZelVp9RcWords w = l.Words();
        w.m3FrameCount = c.frames;
        w.m3BitSum = c.bits;
        ZelVp9RcStore(&l.rc, &w);
        l.data.frameType = kIntra;
        EXPECT_EQ(l.Run(), 0);
        EXPECT_EQ(l.rc.bufferLevel, c.want);
        EXPECT_EQ(l.Words().m3FrameCount, 0);
        EXPECT_EQ(l.Words().m3BitSum, c.frames == 0 ? c.bits : 0);
    }
}

TEST(Vp9EncFrameQp, FrameBased2BaseLayerPaysTheUpperLayersSkippedPicturesFromItsExcess)
{
    // Lowest layer at 320000 bit/s (band 40000): above 15/8 of the band it gives half of the
    // upper layer's skipped pictures' bits to that layer's account, at most what it holds.
    struct Case {
        ZelInt32 level;
        ZelUint32 upperRate;
        ZelInt32 wantLevel, wantUpperBits, wantSkips;
    } cases[] = {
        {80000, 300000, 80000 - 9999, 100 + 9999, 0}, // 2 x 300000 over 2/30 s: 19999 / 2
        {80000, 6000000, 0, 100 + 80000, 0},         // more than it holds: all of it
        {75000, 300000, 75000, 100, 2},              // not above 15/8 of the band
    };
    for (const Case &c : cases) {
        Layer l(3, 60, 320000);
        Layer upper(3, 60, c.upperRate);
        l.data.upper = &upper.data;
        l.Edit(SetFrameCount, 3);
        l.rc.bufferLevel = c.level;
        l.data.frameType = kIntra;
        ZelVp9RcWords uw = upper.Words();
        uw.m3SkipCount = 2;
        uw.m3BitSum = 100;
        ZelVp9RcStore(&upper.rc, &uw);
        EXPECT_EQ(l.Run(), 0);
        EXPECT_EQ(l.rc.bufferLevel, c.wantLevel) << c.level << " " << c.upperRate;
        EXPECT_EQ(upper.Words().m3BitSum, c.wantUpperBits);
        EXPECT_EQ(upper.Words().m3SkipCount, c.wantSkips);
    }
}

TEST(Vp9EncFrameQp, ZeroTargetIsOneBitAndNoIndexBelowOne)
{
    Layer l(2, 60, 0);
    l.Edit(SetFrameCount, 2);
    l.rc.layerQpInit[0] = 1;
    l.rc.qpLow = 0;
    l.Edit(SetBits0, 0);
    EXPECT_EQ(l.Run(), 0);
    EXPECT_GE(l.Words().frameTargetBits, 1);
    EXPECT_GE(l.rc.frameQp, 1);
}

TEST(Vp9EncFrameQp, FrameBased2WindowsFollowTheBufferAndTheActivity)
{
    // 320000 bit/s: a buffer band of 40000 bits; temporal layer 0's threshold index is 135.
    struct Case {
        ZelInt32 lastQ;
        ZelInt64 bitsNum, bitsDen, cut; // last bits = (target - cut) x num / den
        ZelInt32 level, sad;            // sad 0: no block activity
        ZelInt32 want;
    } cases[] = {
        {140, 4, 1, 0, 0, 0, 140},        // buffer low, index at the threshold: never up
        {100, 4, 1, 0, 0, 0, 115},        // below the threshold: the +15 window
        {100, 1, 8, 0, 0, 0, 85},         // the -15 window
        {100, 1, 8, 0, 20000, 0, 100},    // buffer above a quarter band, below the threshold: never down
        {100, 4, 1, 0, 0, 900, 100},      // busy picture, buffer low: never up
        {100, 1, 1, 10000, 80000, 0, 115}, // two bands over: 10000 bits off the target, then +15
    };
    for (const Case &c : cases) {
        Layer l(3, 60, 320000);
        l.Edit(SetFrameCount, 2);
        l.rc.layerQpInit[0] = c.lastQ;
        l.rc.bufferLevel = c.level;
        l.Edit(SetBits0, (l.Target(0) - c.cut) * c.bitsNum / c.bitsDen);
        if (c.sad != 0) {
            l.sad.assign(l.data.numMbs, ZelUint32(c.sad));
            l.data.mbSad = l.sad.data();
        }
        EXPECT_EQ(l.Run(), 0);
        EXPECT_NEAR(l.rc.frameQp, c.want, 1) << c.lastQ << " " << c.level << " " << c.sad;
        EXPECT_EQ(l.Words().frameTargetBits, l.Target(0) - c.cut);
    }
}

TEST(Vp9EncFrameQp, EveryMethodLogsTheLayerRateAndFrameRate)
{
    ASSERT_TRUE(ZelVp9EncoderConfigInitialize());
    {
        ZelLogCapture log("info@ZelVp9EncoderSts");
        for (ZelInt32 method : {0, 1, 3}) {
            Layer l(method, 60, 250000);
            l.data.sId = 2;
            l.Run();
        }
        EXPECT_EQ(log.Count("Current spatial layer (2) rate = 250000 bps, for fps = 30"), 3u);
    }
    ZelVp9EncoderConfigUninitialize();
}

} // namespace
