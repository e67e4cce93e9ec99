// The base-layer inter decision on small layer pictures: early P_Skip without a search, the
// QP-indexed thresholds, the early exit after 16x16, four 8x8 blocks on reference 0, the P-skip
// vector when its cost wins, limited reference search, and the final refinement pass.
#include <gtest/gtest.h>

#include <memory>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeDecision.h"

namespace {

using zeltest::MeLayer;

struct DecisionOptions {
    bool earlySkip = true, backgroundMe = false, try4x4 = true, single = false;
    unsigned range = 8;
};

// A 3 x 3 macroblock layer; the decision runs on the centre macroblock (address 4), whose
// neighbours are inter macroblocks with vector neighbourVector on reference 0.
struct DecisionFixture {
    ZelLedgerAllocator ledger;
    MeLayer l{3, 3, ledger.get()};
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();
    ZelH264MeContext ctx;
    ZelVideoMeConfig me{};
    bool meOk = false;
    std::vector<ZelUint32> noSkip = std::vector<ZelUint32>(9, 0);
    std::vector<ZelInt16> wMinX, wMaxX, wMinY, wMaxY;
    static constexpr ZelUint32 kMb = 4;
    explicit DecisionFixture(DecisionOptions o = {}, ZelVideoMeMethod method = ZelVideoMeMethodFast)
    {
        meOk = ZelVideoMeConfigConstruct(&me, method, ZelVideoMeAccuracyModeQtrPel, o.range, o.range, true, o.earlySkip,
                                         o.backgroundMe, false, ZelVideoMeNonSquareBlockModeAll, false, false, true,
                                         true, o.try4x4, false, 2, o.single, ledger.get()) != nullptr;
        l.layer.meConfig = &me;
        l.layer.noSkip = noSkip.data();
        for (int u = 0; u < 3; ++u) {
            wMinX.push_back(ZelInt16(-(16 * u + 8)));
            wMaxX.push_back(ZelInt16(48 - 16 * u + 8));
        }
        wMinY = wMinX;
        wMaxY = wMaxX;
        l.layer.windowMinX = wMinX.data();
        l.layer.windowMaxX = wMaxX.data();
        l.layer.windowMinY = wMinY.data();
        l.layer.windowMaxY = wMaxY.data();
        l.ref.imageId = 5;
        ZelH264MeContextInit(&ctx);
        if (meOk) ZelMEConfigure_(&l.layer, &me, &ctx);
        SetNeighbours(ZelH264Mv{0, 0});
        l.mbs[kMb].qp = 30;
    }
    ~DecisionFixture()
    {
        if (meOk) ZelVideoMeConfigDestruct(&me);
    }
    void SetNeighbours(ZelH264Mv v)
    {
        for (ZelUint32 m = 0; m < 9; ++m) {
            if (m == kMb) continue;
            l.mbs[m].mode = ZEL_H264_MB_INTER;
            for (ZelH264Mv &x : l.mbs[m].mvL0) x = v;
        }
        slice->mbAddr = kMb;
        slice->mbX = slice->mbY = 1;
        ZelH264FillMbNeighbours_(&l.mbs[kMb], 15, 3, &slice->nbr);
    }
    ZelUint32 Decide(ZelUint32 lambda, ZelUint32 *cost)
    {
        l.info[kMb].zeroMvSad = zeroSad();
        ctx.sadCount = 0;
        return ZelUint32(ZelMEInterPredictionBl_(&ctx, &l.layer, slice.get(), &l.mbs[kMb], &l.info[kMb], lambda, 15,
                                                 cost));
    }
    ZelUint32 zeroSad()
    {
        const ZelVideoCodecImage &c = l.cur.image, &r = l.ref.image;
        return ZelSad16x16(c.lumaOrigin + l.mbs[kMb].srcLumaOffset, ZelInt32(c.lumaPitch),
                           r.lumaOrigin + l.mbs[kMb].lumaOffset, ZelInt32(r.lumaPitch));
    }
    // Reference: a flat 100 (chroma 128); current: the reference plus diff(x, y) inside the
    // centre macroblock only.
    void FlatWithDiff(const std::function<int(int, int)> &diff, int chromaDiff = 0)
    {
        MeLayer::PaintAll(l.ref, [](int, int) { return 100; });
        MeLayer::PaintAll(l.cur, [&](int x, int y) {
            return (x >= 16 && x < 32 && y >= 16 && y < 32) ? 100 + diff(x - 16, y - 16) : 100;
        });
        for (ZelH264CodecImage *img : {&l.ref, &l.cur}) {
            ZelVideoCodecImage &i = img->image;
            for (int y = -8; y < 32; ++y)
                for (int x = -8; x < 32; ++x) {
                    const int extra = (img == &l.cur && x >= 8 && x < 16 && y >= 8 && y < 16 && x == 8 && y < 8 + 1)
                                          ? chromaDiff
                                          : 0;
                    i.uOrigin[std::ptrdiff_t(y) * i.chromaPitch + x] = ZelUint8(128 + extra);
                    i.vOrigin[std::ptrdiff_t(y) * i.chromaPitch + x] = 128;
                }
        }
        for (ZelUint32 m = 0; m < 9; ++m) {
            l.mbs[m].chromaOffset = ZelInt32(8 * (m / 3) * l.ref.image.chromaPitch + 8 * (m % 3));
            l.mbs[m].srcChromaOffset = ZelInt32(8 * (m / 3) * l.cur.image.chromaPitch + 8 * (m % 3));
        }
    }
};

// Luma differences summing to `total` over the macroblock.
std::function<int(int, int)> Spread(int total)
{
    return [total](int x, int y) {
        const int i = y * 16 + x;
        return total / 256 + (i < total % 256 ? 1 : 0);
    };
}

TEST(H264MeBaseDecision, StaticMacroblocksSkipWithoutSearchOrTakeTheZeroVector)
{
    for (const bool movingNeighbours : {false, true}) {
        DecisionFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.FlatWithDiff(Spread(100)); // zeroMvSad 100 < threshold 167 at QP 30
        f.l.info[DecisionFixture::kMb].mbFlags = 7;
        if (movingNeighbours) f.SetNeighbours(ZelH264Mv{8, 4});
        ZelUint32 cost = 0;
        f.Decide(4, &cost);
        ZelH264Mb &mb = f.l.mbs[DecisionFixture::kMb];
        EXPECT_EQ(f.ctx.sadCount, 0u); // no search at all
        EXPECT_EQ(mb.ref_idx_l0[0], 0);
        EXPECT_EQ(mb.refPicId[3], 5);
        if (!movingNeighbours) {
            EXPECT_EQ(mb.mb_type, 9);
        } else {
            // A non-zero P-skip vector: 16x16 with the zero vector at zeroMvSad + predictor bits.
            EXPECT_EQ(mb.mb_type, 0);
            EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, 0);
            EXPECT_EQ(cost, 100u + 4u * (zeltest::MeSeBits(8) + zeltest::MeSeBits(4)));
        }
    }
}

TEST(H264MeBaseDecision, EarlySkipThresholdsComeFromTheQpLimitedTo48ForLumaOnly)
{
    // QP 50: luma uses entry 48 (2876), chroma entry 50 (6866 >> 2, plus 1 = 1717).
    const struct {
        int luma, chroma;
        bool skipped;
    } cases[] = {{2875, 0, true}, {2876, 0, false}, {0, 1716, true}, {0, 1717, false}};
    for (const auto &c : cases) {
        DecisionFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.l.mbs[DecisionFixture::kMb].qp = 50;
        f.FlatWithDiff(Spread(c.luma));
        // Chroma: Cb differences of the centre macroblock summing to c.chroma.
        ZelVideoCodecImage &i = f.l.cur.image;
        for (int k = 0; k < 64; ++k) {
            const int d = c.chroma / 64 + (k < c.chroma % 64 ? 1 : 0);
            i.uOrigin[std::ptrdiff_t(8 + k / 8) * i.chromaPitch + 8 + k % 8] = ZelUint8(128 + d);
        }
        ZelUint32 cost = 0;
        f.Decide(ZelH264MeLambdaTable[50], &cost);
        ZelH264Mb &mb = f.l.mbs[DecisionFixture::kMb];
        if (c.skipped) {
            EXPECT_EQ(mb.mb_type, 9) << c.luma << "/" << c.chroma;
            EXPECT_EQ(f.ctx.sadCount, 1u); // the P-skip SAD only
            EXPECT_EQ(cost, ZelUint32(c.luma));
        } else {
            EXPECT_GT(f.ctx.sadCount, 1u) << c.luma << "/" << c.chroma;
        }
    }
}

TEST(H264MeBaseDecision, ForcedPSkipVectorEarlyExitAndThePSkipFallback)
{
    {
        DecisionFixture f;
        f.FlatWithDiff(Spread(5000));
        f.l.layer.forcePSkipVector = 1;
        f.SetNeighbours(ZelH264Mv{4, -4});
        ZelUint32 cost = 0;
        f.Decide(4, &cost);
        EXPECT_EQ(f.l.mbs[DecisionFixture::kMb].mb_type, 0);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, 4);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].y, -4);
        EXPECT_EQ(cost, 5000u); // flat reference: the P-skip SAD wherever it points
    }
    {
        // A 16x16 cost below the skip threshold ends the search after 16x16 (no 8x8 results).
        DecisionFixture f(DecisionOptions{false});
        f.FlatWithDiff(Spread(0));
        f.ctx.partCost[ZEL_H264_ME_PART8x8] = 12345;
        ZelUint32 cost = 0;
        f.Decide(1, &cost);
        EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART8x8], 12345u);
        // The inter cost (SAD 0 + 2 bits + 1 mb_type bit) exceeds the P-skip SAD 0: the P-skip
        // vector is taken at SAD + 3 lambda.
        EXPECT_EQ(f.l.mbs[DecisionFixture::kMb].mb_type, 0);
        EXPECT_EQ(cost, 3u);
    }
}

TEST(H264MeBaseDecision, FourQuadrantsMovingApartGiveFourEightByEightBlocksOnReferenceZero)
{
    DecisionFixture f(DecisionOptions{false, false, false});
    ASSERT_TRUE(f.l.ok && f.meOk);
    zeltest::MePlane tex(48, 48, 32);
    tex.FillSmooth(77);
    MeLayer::PaintAll(f.l.ref, [&](int x, int y) { return *tex.At(x, y); });
    // Each 8x8 quadrant of the centre macroblock shows the reference moved by its own vector.
    const int dx[4] = {2, -3, 1, 3}, dy[4] = {-2, 1, 3, -1};
    MeLayer::PaintAll(f.l.cur, [&](int x, int y) {
        if (x < 16 || x >= 32 || y < 16 || y >= 32) return int(*tex.At(x, y));
        const int k = ((x - 16) >= 8 ? 1 : 0) + ((y - 16) >= 8 ? 2 : 0);
        return int(*tex.At(x + dx[k], y + dy[k]));
    });
    ZelUint32 cost = 0;
    f.Decide(1, &cost);
    ZelH264Mb &mb = f.l.mbs[DecisionFixture::kMb];
    EXPECT_EQ(mb.mb_type, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mb.sub_mb_type[k], 0);
        EXPECT_EQ(mb.ref_idx_l0[k], 0);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].x, 4 * dx[k]) << k;
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].y, 4 * dy[k]) << k;
    }
}

TEST(H264MeBaseDecision, EightByEightBlocksEachTakeTheReferenceAndVectorTheyShow)
{
    // Two references of different texture; each 8x8 quadrant of the centre macroblock shows one
    // of them moved by its own vector, and its block takes that reference and vector (every
    // block searched on both references, the 4x4 stage off).
    struct Case {
        int ref[4];
    };
    const Case cases[] = {{{0, 1, 1, 0}}, {{1, 0, 0, 1}}, {{1, 1, 0, 0}}, {{0, 0, 0, 0}}};
    for (const Case &c : cases) {
        DecisionFixture f(DecisionOptions{false, false, false});
        ASSERT_TRUE(f.l.ok && f.meOk);
        ZelH264CodecImage second{};
        ASSERT_NE(ZelH264CodecImageConstruct(&second, 48, 48, 32, 16, 0, 0, 2, f.ledger.get()), nullptr);
        zeltest::MePlane tex0(48, 48, 32), tex1(48, 48, 32);
        tex0.FillSmooth(77);
        tex1.FillSmooth(1234);
        MeLayer::PaintAll(f.l.ref, [&](int x, int y) { return *tex0.At(x, y); });
        MeLayer::PaintAll(second, [&](int x, int y) { return *tex1.At(x, y); });
        f.l.list.refPicList0[1] = &second;
        f.l.list.numRefIdx0 = 2;
        const int dx[4] = {2, -3, 1, 3}, dy[4] = {-2, 1, 3, -1};
        MeLayer::PaintAll(f.l.cur, [&](int x, int y) {
            if (x < 16 || x >= 32 || y < 16 || y >= 32) return int(*tex0.At(x, y));
            const int k = ((x - 16) >= 8 ? 1 : 0) + ((y - 16) >= 8 ? 2 : 0);
            return int(*(c.ref[k] == 0 ? tex0 : tex1).At(x + dx[k], y + dy[k]));
        });
        ZelUint32 cost = 0;
        f.Decide(1, &cost);
        const ZelH264Mb &mb = f.l.mbs[DecisionFixture::kMb];
        const bool allZero = c.ref[0] + c.ref[1] + c.ref[2] + c.ref[3] == 0;
        EXPECT_EQ(mb.mb_type, allZero ? 4 : 3);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(mb.sub_mb_type[k], 0) << k;
            EXPECT_EQ(mb.ref_idx_l0[k], c.ref[k]) << k;
            EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].x, 4 * dx[k]) << k;
            EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].y, 4 * dy[k]) << k;
        }
        ZelH264CodecImageDestruct(&second);
    }
}

TEST(H264MeBaseDecision, LimitedReferenceSearchKeepsToReferenceZeroBesideReferenceZeroNeighbours)
{
    for (const bool leftOnOtherRef : {false, true}) {
        DecisionFixture f(DecisionOptions{false});
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.l.list.refPicList0[1] = &f.l.ref;
        f.l.list.numRefIdx0 = 2;
        f.l.layer.limitedRefSearch = 1;
        f.FlatWithDiff(Spread(3000));
        if (leftOnOtherRef) f.l.mbs[DecisionFixture::kMb - 1].ref_idx_l0[0] = 1;
        ZelUint32 cost = 0;
        f.Decide(2, &cost);
        EXPECT_EQ(f.ctx.numRefsToSearch, leftOnOtherRef ? 2u : 1u);
        EXPECT_EQ(f.l.info[DecisionFixture::kMb].multiRefSearched, leftOnOtherRef ? 1 : 0);
    }
}

TEST(H264MeFinalRefinement, EightByEightTotalsWithAndWithoutReferenceBits)
{
    // mb_type 4 with two references in the list adds no reference bits; mb_type 3 adds them for
    // every block; the refined total replaces the incoming cost even when larger.
    for (const ZelUint8 type : {3, 4}) {
        DecisionFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.FlatWithDiff(Spread(512));
        f.l.list.refPicList0[1] = &f.l.ref;
        f.l.list.numRefIdx0 = 2;
        ZelH264Mb &mb = f.l.mbs[DecisionFixture::kMb];
        mb.mb_type = type;
        for (int k = 0; k < 4; ++k) {
            mb.sub_mb_type[k] = 0;
            f.ctx.refIdxByType[3][k] = ZelUint8(k & 1);
            f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k] = ZelH264Mv{0, 0};
            f.ctx.partSad[ZEL_H264_ME_PART8x8 + 4 * k] = 128;
        }
        f.ctx.halfPelSearch = f.ctx.quarterPelSearch = 0; // nothing moves: costs are the starts
        ZelUint32 cost = 1;
        const ZelUint32 total =
            ZelMESubPelSearchAllPartitionMrf_(&f.ctx, &f.l.layer, f.slice.get(), &mb, &f.l.list, 2, &cost);
        // lambda x 5 for P_8x8, then per block its SAD, its vector bits and lambda x 1 for the
        // 8x8 sub_mb_type (and with mb_type 3 the bits of its reference).
        ZelUint32 want = 2 * 5;
        for (int k = 0; k < 4; ++k) {
            const ZelH264Mv p = f.ctx.mvpByShape[ZEL_H264_ME_MVP8x8][4 * k];
            want += 128 + 2 * (zeltest::MeSeBits(-p.x) + zeltest::MeSeBits(-p.y)) + 2 * 1;
            if (type == 3) want += 2 * (k & 1 ? 3 : 1);
        }
        EXPECT_EQ(total, want) << int(type);
        EXPECT_EQ(cost, total);
    }
}

} // namespace

namespace {

TEST(H264MeBaseDecision, SearchesStayInsideTheVectorLimitsWhateverTheirRange)
{
    // The content matches 40 samples to the left, beyond the limit of the centre macroblock
    // (column 1: -(16 + 18) = -34 samples); a range of 48 would reach it. Every method stops at
    // the limit, inside the reference's margin.
    for (const ZelVideoMeMethod method : {ZelVideoMeMethodFast, ZelVideoMeMethodFull}) {
        DecisionOptions o;
        o.earlySkip = false;
        o.try4x4 = false;
        o.range = 48;
        DecisionFixture f(o, method);
        ASSERT_TRUE(f.l.ok && f.meOk);
        const int peakX = 16 + 8 - 40, peakY = 16 + 8;
        MeLayer::PaintAll(f.l.ref, [&](int x, int y) {
            const int d = 3 * (std::abs(x - peakX) + std::abs(y - peakY));
            return d > 255 ? 0 : 255 - d;
        });
        MeLayer::PaintAll(f.l.cur, [&](int x, int y) {
            const int d = 3 * (std::abs(x - 24) + std::abs(y - 24));
            return d > 255 ? 0 : 255 - d;
        });
        f.l.layer.windowMinX[1] = -200; // the full search's own limits would let it go further
        ZelUint32 cost = 0;
        f.Decide(1, &cost);
        const ZelH264Mb &mb = f.l.mbs[DecisionFixture::kMb];
        const ZelInt16 limit = f.l.minX[1];
        EXPECT_EQ(limit, -136);
        ASSERT_LE(mb.mb_type, 4) << method;
        EXPECT_GE(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, limit - 3) << method;
        for (int k = 0; k < 4; ++k) EXPECT_GE(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].x, limit - 4 * 8 - 3) << k;
        // The nearest reachable whole sample, refined by at most three quarter samples.
        EXPECT_LE(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, limit + 3) << method;
    }
}

} // namespace

namespace {

// The enhancement-layer final pass with sub-sample stages off: each refinement returns its
// starting cost, so the totals and merges follow from the stored costs alone.
struct ElRefineFixture : DecisionFixture {
    ZelH264Mb &mb = l.mbs[kMb];
    ElRefineFixture()
    {
        FlatWithDiff(Spread(0));
        ctx.halfPelSearch = ctx.quarterPelSearch = 0;
    }
    ZelUint32 Run(ZelUint32 lambda, ZelUint32 *cost)
    {
        return ZelMESubPelSearchAllPartition_(&ctx, &l.layer, slice.get(), &mb, &l.list, lambda, cost);
    }
    void FourByFour(int k, ZelH264Mv a, ZelH264Mv b, ZelH264Mv c, ZelH264Mv d)
    {
        const ZelH264Mv w[4] = {a, b, c, d};
        mb.sub_mb_type[k] = 3;
        for (int j = 0; j < 4; ++j) {
            ctx.mvByShape[ZEL_H264_ME_MV4x4 + 4 * k + j] = w[j];
            ctx.partCost[ZEL_H264_ME_PART4x4 + 4 * k + j] = 10;
        }
    }
};

TEST(H264MeFinalRefinementEl, CostsReplaceOnlyWhenSmallerAndEqualFourByFoursMergeBack)
{
    {
        // 16x16: refined + lambda equal to the incoming cost changes neither cost nor vector.
        ElRefineFixture f;
        f.mb.mb_type = 0;
        f.ctx.partCost[0] = 50;
        f.ctx.mvByShape[0] = ZelH264Mv{4, 4};
        ZelUint32 cost = 52;
        EXPECT_EQ(f.Run(2, &cost), 52u);
        EXPECT_EQ(cost, 52u);
        cost = 53;
        f.Run(2, &cost);
        EXPECT_EQ(cost, 52u);
    }
    {
        // 16x8: a worse total still replaces the vectors, not the cost.
        ElRefineFixture f;
        f.mb.mb_type = 1;
        f.ctx.partCost[2] = f.ctx.partCost[3] = 100;
        f.ctx.mvByShape[ZEL_H264_ME_MV16x8] = ZelH264Mv{8, 0};
        f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 1] = ZelH264Mv{99, 99};
        f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 2] = ZelH264Mv{-4, 0};
        ZelUint32 cost = 10;
        EXPECT_EQ(f.Run(2, &cost), 206u);
        EXPECT_EQ(cost, 10u);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 1].x, 8); // entries 0 and 1 take partition 0's
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 3].x, -4);
        EXPECT_EQ(f.slice->nbr.mvCache[13].x, 8);
    }
    {
        // All four blocks 4x4 with equal vectors: all become 8x8; the total keeps the 4x4 cost.
        ElRefineFixture f;
        f.mb.mb_type = 3;
        for (int k = 0; k < 4; ++k) f.FourByFour(k, {4, 4}, {4, 4}, {4, 4}, {4, 4});
        ZelUint32 cost = ZEL_H264_ME_NO_COST;
        const ZelUint32 total = f.Run(1, &cost);
        EXPECT_EQ(total, 5u + 4u * (5u + 40u));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.mb.sub_mb_type[k], 0) << k;
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 12].x, 4);
    }
    {
        // Block 0 merges to 8x4 (clearing the 4x8 and 8x8 merges); block 1 with four equal
        // vectors then merges to 8x4 as well, never to 8x8 or 4x8.
        ElRefineFixture f;
        f.mb.mb_type = 3;
        f.FourByFour(0, {4, 4}, {4, 4}, {8, 0}, {8, 0});
        f.FourByFour(1, {12, 12}, {12, 12}, {12, 12}, {12, 12});
        f.FourByFour(2, {0, 8}, {8, 8}, {0, 8}, {8, 8}); // columns equal: no longer merged
        f.mb.sub_mb_type[3] = 0;
        f.ctx.partCost[ZEL_H264_ME_PART8x8 + 12] = 30;
        for (int i = 0; i < 16; ++i) f.ctx.mvByShape[ZEL_H264_ME_MV8x4 + i] = ZelH264Mv{0, 0};
        for (int i = 0; i < 16; ++i) f.ctx.mvpByShape[ZEL_H264_ME_MVP4x4][i] = ZelH264Mv{0, 0};
        ZelUint32 cost = ZEL_H264_ME_NO_COST;
        const ZelUint32 total = f.Run(1, &cost);
        EXPECT_EQ(f.mb.sub_mb_type[0], 1);
        EXPECT_EQ(f.mb.sub_mb_type[1], 1);
        EXPECT_EQ(f.mb.sub_mb_type[2], 3);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x4 + 2].x, 8);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x4 + 4].x, 12);
        // 5 + three 4x4 blocks (5 + 40 each) + the 8x8 block (30); each of the two merges takes
        // back the bits of the two 8x4 entries it replaces (zero vectors against zero
        // predictors: 2 bits each).
        EXPECT_EQ(total, 5u + 3u * 45u + 30u - 2u * 4u);
        EXPECT_EQ(cost, total);
    }
}

} // namespace
