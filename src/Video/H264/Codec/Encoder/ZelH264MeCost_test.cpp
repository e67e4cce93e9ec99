// Start points, P-skip cost and partition merging of the motion-estimation drivers.
#include <gtest/gtest.h>

#include <memory>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"

namespace {

using zeltest::MeLayer;

// A 3 x 2 macroblock layer on random content, the context pointed at macroblock 4 (column 1,
// row 1) with its neighbour context cleared to "not available".
struct CostFixture {
    ZelLedgerAllocator ledger;
    MeLayer l{3, 2, ledger.get()};
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();
    ZelH264MeContext ctx;
    static constexpr ZelUint32 kMb = 4;
    CostFixture()
    {
        ZelH264MeContextInit(&ctx);
        zeltest::MePlane tex(48, 32, 64);
        tex.FillRandom(31);
        MeLayer::PaintAll(l.ref, [&](int x, int y) { return *tex.At(x, y); });
        MeLayer::PaintAll(l.cur, [&](int x, int y) { return *tex.At(x + 5, y - 3); });
        slice->mbX = 1;
        slice->mbY = 1;
        ZelH264ResetMbNeighbours_(&slice->nbr);
        ctx.srcLuma = l.cur.image.lumaOrigin + l.mbs[kMb].srcLumaOffset;
        ctx.srcLumaStride = ZelInt32(l.cur.image.lumaPitch);
        ctx.refLuma = l.ref.image.lumaOrigin + l.mbs[kMb].lumaOffset;
        ctx.refLumaStride = ZelInt32(l.ref.image.lumaPitch);
    }
    ZelUint32 Sad(int x, int y, int w = 16, int h = 16) const
    {
        return ZelSadBlock(ctx.srcLuma, ctx.srcLumaStride, ctx.refLuma + y * ctx.refLumaStride + x, ctx.refLumaStride,
                           ZelUint32(w), ZelUint32(h));
    }
};

ZelUint32 Bits(int d)
{
    return zeltest::MeSeBits(d);
}

TEST(H264MeStartPoints, ZeroVectorRoundedPredictorAndCandidates)
{
    CostFixture f;
    ASSERT_TRUE(f.l.ok);
    const ZelUint32 lambda = 4;
    struct Case {
        ZelH264Mv mvp;
        std::vector<ZelH264Mv> cands;
        ZelH264Mv start;
        ZelUint64 sads;
    };
    const Case cases[] = {
        {{3, -3}, {}, {0, 0}, 1},          // within -3..3: no rounded-predictor candidate
        {{4, 0}, {}, {1, 0}, 2},           // (4, 0) adds it; worse than zero on random content? see below
        {{18, -14}, {}, {5, -3}, 2},       // rounds (18 + 2) >> 2 = 5, (-14 + 2) >> 2 = -3: the match
        {{0, 0}, {{2, 2}, {5, -3}}, {5, -3}, 3},
        {{-600, 0}, {}, {-(16 + 18), 0}, 2}, // clamped to the macroblock's bound, then rounded
        // More starts than one SAD pass takes: the match comes last, in the second pass, and
        // candidates beyond the list's capacity are not offered.
        {{0, 0},
         {{1, 1}, {-1, 2}, {3, 0}, {0, -4}, {-2, -2}, {4, 4}, {2, -1}, {-3, 1}, {1, -2}, {5, -3}, {6, 6}},
         {5, -3},
         1 + ZEL_H264_ME_MAX_CAND_MVS},
    };
    for (const Case &c : cases) {
        f.ctx.sadCount = 0;
        // The list holds at most its capacity; a longer count takes only that many.
        f.ctx.numCandMvs = ZelInt32(c.cands.size());
        for (size_t i = 0; i < c.cands.size() && i < ZEL_H264_ME_MAX_CAND_MVS; ++i) f.ctx.candMvs[i] = c.cands[i];
        ZelH264Mv start{99, 99};
        ZelUint32 sad = 0, mvCost = 0;
        const ZelUint32 cost = ZelMESelectStart_(&f.ctx, &f.l.layer, f.slice.get(), &c.mvp, &start, 16, 16, lambda,
                                                 &sad, &mvCost);
        EXPECT_EQ(f.ctx.sadCount, c.sads) << c.mvp.x << "," << c.mvp.y;
        // The reported start is the cheapest of what was offered.
        ZelUint32 want = f.Sad(0, 0) + lambda * (Bits(c.mvp.x) + Bits(c.mvp.y));
        ZelH264Mv wantStart{0, 0};
        auto offer = [&](int x, int y) {
            const ZelUint32 cst = f.Sad(x, y) + lambda * (Bits(c.mvp.x - 4 * x) + Bits(c.mvp.y - 4 * y));
            if (cst < want) want = cst, wantStart = ZelH264Mv{ZelInt16(x), ZelInt16(y)};
        };
        if (c.sads > 1 && c.cands.empty()) offer(c.start.x, c.start.y);
        for (size_t i = 0; i < c.cands.size() && i < ZEL_H264_ME_MAX_CAND_MVS; ++i) offer(c.cands[i].x, c.cands[i].y);
        EXPECT_EQ(cost, want);
        EXPECT_EQ(sad + mvCost, cost);
        EXPECT_EQ(start.x, wantStart.x);
        EXPECT_EQ(start.y, wantStart.y);
    }
    // The true displacement (5, -3) from the rounded predictor and from a candidate.
    f.ctx.numCandMvs = 0;
    ZelH264Mv start{}, mvp{18, -14};
    ZelUint32 sad = 1, mvCost = 1;
    ZelMESelectStart_(&f.ctx, &f.l.layer, f.slice.get(), &mvp, &start, 16, 16, lambda, &sad, &mvCost);
    EXPECT_EQ(start.x, 5);
    EXPECT_EQ(start.y, -3);
    EXPECT_EQ(sad, 0u);
    EXPECT_EQ(mvCost, lambda * (Bits(18 - 20) + Bits(-14 + 12)));
}

TEST(H264MeStartPoints, EnhancementEstimateAndTheAnalysisStart)
{
    CostFixture f;
    ASSERT_TRUE(f.l.ok);
    // The estimate for low bits 3 charges 5 bits per component, where the exact difference
    // (19 - 20 = -1) would cost 3.
    ZelH264Mv start{}, mvp{19, -13};
    const ZelUint32 cost = ZelMESelectStartEl_(&f.ctx, &f.l.layer, f.slice.get(), &mvp, &start, 16, 16, 2);
    EXPECT_EQ(start.x, 5);
    EXPECT_EQ(start.y, -3);
    EXPECT_EQ(cost, 2u * (5 + 5));
    // The analysis start takes zeroMvSad without a SAD and the hierarchical vector at hmeSad.
    ZelH264MeMbInfo info{};
    info.zeroMvSad = 50;
    info.hmeMvValid = 1;
    info.hmeMv = ZelH264Mv{21, -11};
    info.hmeSad = 7;
    f.ctx.sadCount = 0;
    ZelUint32 sad = 0, mvCost = 0;
    mvp = ZelH264Mv{0, 0};
    EXPECT_EQ(ZelMESelectStartHme_(&f.ctx, &f.l.layer, f.slice.get(), &info, &mvp, &start, 1, &sad, &mvCost),
              7u + Bits(21) + Bits(-11));
    EXPECT_EQ(f.ctx.sadCount, 0u);
    EXPECT_EQ(start.x, 5); // 21 >> 2
    EXPECT_EQ(start.y, -3); // -11 >> 2
    info.hmeSad = 60;
    EXPECT_EQ(ZelMESelectStartHme_(&f.ctx, &f.l.layer, f.slice.get(), &info, &mvp, &start, 1, &sad, &mvCost), 52u);
    EXPECT_EQ(start.x, 0);
    EXPECT_EQ(sad, 50u);
}

TEST(H264MeStartPoints, PSkipCostReadsWholeSamplesInPlaceAndInterpolatesTheRest)
{
    CostFixture f;
    ASSERT_TRUE(f.l.ok);
    // Chroma planes: the current one is the reference moved by one chroma sample right.
    const ZelVideoCodecImage &r = f.l.ref.image, &c = f.l.cur.image;
    for (ZelUint32 y = 0; y < 16; ++y)
        for (ZelUint32 x = 0; x < 24; ++x) {
            r.uOrigin[y * r.chromaPitch + x] = ZelUint8(x * 9 + y * 3);
            r.vOrigin[y * r.chromaPitch + x] = ZelUint8(x * 5 + y * 11);
            c.uOrigin[y * c.chromaPitch + x] = ZelUint8((x + 1) * 9 + y * 3);
            c.vOrigin[y * c.chromaPitch + x] = ZelUint8((x + 1) * 5 + y * 11);
        }
    auto &mb = f.l.mbs[0];
    mb.chromaOffset = 0;
    mb.srcChromaOffset = 0;
    f.slice->mbX = f.slice->mbY = 0;
    f.ctx.srcLuma = c.lumaOrigin;
    const struct {
        ZelH264Mv v;
    } cases[] = {{{8, 0}}, {{1, 0}}, {{-6, 5}}, {{-4000, 0}}};
    for (const auto &k : cases) {
        f.ctx.mvByShape[ZEL_H264_ME_MVPSKIP] = k.v;
        ZelUint32 chroma = 1;
        const ZelUint32 sad = ZelMEPSkipCost_(&f.ctx, &f.l.layer, f.slice.get(), &mb, &f.l.list, 1, &chroma);
        const ZelH264Mv v = ZelMEClampMv_(&f.l.layer, 0, 0, k.v, 0, 0);
        EXPECT_EQ(f.ctx.clampedMvs[0].x, v.x);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MVPSKIP + 3].x, k.v.x);
        EXPECT_EQ(sad, zeltest::MeSadAt(c.lumaOrigin, ZelInt32(c.lumaPitch), r.lumaOrigin, ZelInt32(r.lumaPitch), v.x,
                                        v.y, 16, 16))
            << k.v.x;
        if (k.v.x == 8 && k.v.y == 0) {
            EXPECT_EQ(chroma, 0u); // one chroma sample: an exact match
        }
        ZelUint32 none = 1;
        ZelMEPSkipCost_(&f.ctx, &f.l.layer, f.slice.get(), &mb, &f.l.list, 0, &none);
        EXPECT_EQ(none, 0u);
    }
}

// Four 8x8 results set directly in the context, with their SADs.
void SetEight(ZelH264MeContext &ctx, const ZelH264Mv (&mv)[4], const ZelUint8 (&ref)[4])
{
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i) ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k + i] = mv[k];
        ctx.refIdxByType[3][k] = ref[k];
        ctx.partSad[ZEL_H264_ME_PART8x8 + 4 * k] = 100 + ZelUint32(k);
    }
}

TEST(H264MeMerge, EqualEightByEightResultsBecomeLargerPartitions)
{
    CostFixture f;
    ZelH264Mb mb{};
    const ZelUint32 lambda = 2;
    {
        // All four equal and already the 16x16 vector: nothing changes, even forced.
        const ZelH264Mv mv[4] = {{4, 8}, {4, 8}, {4, 8}, {4, 8}};
        const ZelUint8 ref[4] = {0, 0, 0, 0};
        SetEight(f.ctx, mv, ref);
        f.ctx.mvByShape[ZEL_H264_ME_MV16x16] = ZelH264Mv{4, 8};
        mb.mb_type = 3;
        ZelUint32 merged = 1, best = 5;
        ZelMEMergePartitions_(&f.ctx, f.slice.get(), &mb, &merged, &best, lambda, 0, 1);
        EXPECT_EQ(mb.mb_type, 3);
        EXPECT_EQ(best, 5u);
        EXPECT_EQ(merged, 1u);
        // A different 16x16 vector: 16x16 when cheaper (SADs 406 + bits + 1 bit of mb_type).
        f.ctx.mvByShape[ZEL_H264_ME_MV16x16] = ZelH264Mv{0, 0};
        f.ctx.mvpByShape[ZEL_H264_ME_MVP16x16][0] = ZelH264Mv{0, 0};
        const ZelUint32 cmp = 406 + lambda * (Bits(4) + Bits(8)) + lambda;
        best = cmp; // not strictly cheaper: unchanged
        ZelMEMergePartitions_(&f.ctx, f.slice.get(), &mb, &merged, &best, lambda, 0, 0);
        EXPECT_EQ(mb.mb_type, 3);
        best = cmp + 1;
        ZelMEMergePartitions_(&f.ctx, f.slice.get(), &mb, &merged, &best, lambda, 0, 0);
        EXPECT_EQ(mb.mb_type, 0);
        EXPECT_EQ(best, cmp);
        EXPECT_EQ(merged, cmp);
        EXPECT_EQ(f.ctx.partSad[0], 406u);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].y, 8);
    }
    {
        // Rows equal: 16x8 with two partitions; with multiple references their bits count.
        const ZelH264Mv mv[4] = {{4, 0}, {4, 0}, {-8, 4}, {-8, 4}};
        const ZelUint8 ref[4] = {1, 1, 0, 0};
        SetEight(f.ctx, mv, ref);
        mb.mb_type = 3;
        ZelUint32 merged = 1, best = 100000;
        ZelMEMergePartitions_(&f.ctx, f.slice.get(), &mb, &merged, &best, lambda, 1, 0);
        EXPECT_EQ(mb.mb_type, 1);
        EXPECT_EQ(merged, 1u); // written only by the 16x16 candidate
        EXPECT_EQ(f.ctx.partSad[ZEL_H264_ME_PART16x8], 201u);
        EXPECT_EQ(f.ctx.partSad[ZEL_H264_ME_PART16x8 + 1], 205u);
        EXPECT_EQ(f.ctx.refIdxByType[1][0], 1);
        EXPECT_EQ(f.ctx.refIdxByType[1][3], 0);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 2].x, -8);
        EXPECT_EQ(best, f.ctx.partCost[2] + f.ctx.partCost[3] + 3 * lambda + lambda * (3 + 1));
        EXPECT_EQ(f.slice->nbr.mvCache[13].x, 4); // partition 0's vector for partition 1's predictor
        // Columns equal: 8x16; forced even when dearer.
        const ZelH264Mv mv2[4] = {{4, 0}, {-8, 4}, {4, 0}, {-8, 4}};
        const ZelUint8 ref2[4] = {0, 0, 0, 0};
        SetEight(f.ctx, mv2, ref2);
        best = 0;
        ZelMEMergePartitions_(&f.ctx, f.slice.get(), &mb, &merged, &best, lambda, 0, 1);
        EXPECT_EQ(mb.mb_type, 2);
        EXPECT_EQ(f.ctx.partSad[ZEL_H264_ME_PART8x16], 100u + 102u);
        // Nothing equal: nothing happens.
        const ZelH264Mv mv3[4] = {{4, 0}, {-8, 4}, {0, 0}, {-8, 4}};
        SetEight(f.ctx, mv3, ref2);
        mb.mb_type = 3;
        ZelMEMergePartitions_(&f.ctx, f.slice.get(), &mb, &merged, &best, lambda, 0, 1);
        EXPECT_EQ(mb.mb_type, 3);
    }
}

TEST(H264MeMerge, FourByFourResultsMergeInsideTheirBlockTiesIncluded)
{
    CostFixture f;
    ZelH264Mb mb{};
    const ZelUint32 lambda = 3, k = 2;
    auto set = [&](ZelH264Mv a, ZelH264Mv b, ZelH264Mv c, ZelH264Mv d) {
        const ZelH264Mv w[4] = {a, b, c, d};
        for (ZelUint32 j = 0; j < 4; ++j) {
            f.ctx.mvByShape[ZEL_H264_ME_MV4x4 + 4 * k + j] = w[j];
            f.ctx.partSad[ZEL_H264_ME_PART4x4 + 4 * k + j] = 10 * (j + 1);
            f.ctx.partMvCost[ZEL_H264_ME_PART4x4 + 4 * k + j] = j + 1;
        }
        mb.sub_mb_type[k] = 3;
    };
    // All equal: 8x8 at cost lambda + SADs + vector cost of block 0 = 3 + 100 + 1; a tie is taken.
    set({1, 1}, {1, 1}, {1, 1}, {1, 1});
    f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k] = ZelH264Mv{0, 0};
    ZelUint32 best = 104;
    ZelMEMergeSubPartitions_(&f.ctx, &mb, &best, lambda, k, 0);
    EXPECT_EQ(mb.sub_mb_type[k], 0);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART8x8 + 4 * k], 101u);
    // Just above the incoming best: refused.
    set({1, 1}, {1, 1}, {1, 1}, {1, 1});
    f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k] = ZelH264Mv{0, 0};
    best = 103;
    ZelMEMergeSubPartitions_(&f.ctx, &mb, &best, lambda, k, 0);
    EXPECT_EQ(mb.sub_mb_type[k], 3);
    // Rows equal: 8x4 = 3 lambda + (30 + 1) + (70 + 3).
    set({1, 1}, {1, 1}, {2, 2}, {2, 2});
    best = 9 + 31 + 73;
    ZelMEMergeSubPartitions_(&f.ctx, &mb, &best, lambda, k, 0);
    EXPECT_EQ(mb.sub_mb_type[k], 1);
    EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x4 + 4 * k + 2].x, 2);
    // Columns equal: 4x8 = 3 lambda + (40 + 1) + (60 + 2); its entries are written even when refused.
    set({1, 1}, {2, 2}, {1, 1}, {2, 2});
    best = 0;
    ZelMEMergeSubPartitions_(&f.ctx, &mb, &best, lambda, k, 0);
    EXPECT_EQ(mb.sub_mb_type[k], 3);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART4x8 + 4 * k + 1], 62u);
    EXPECT_EQ(f.ctx.partMvCost[ZEL_H264_ME_PART4x8 + 4 * k + 1], 2u);
    ZelMEMergeSubPartitions_(&f.ctx, &mb, &best, lambda, k, 1);
    EXPECT_EQ(mb.sub_mb_type[k], 2);
    EXPECT_EQ(best, 9u + 41u + 62u);
}

} // namespace

namespace {

TEST(H264MeMerge, EnhancementLayerMergeTakesItsCostsFromTheEightByEightDecision)
{
    CostFixture f;
    ZelH264Mb mb{};
    const ZelUint32 lambda = 2;
    const ZelUint32 blockCosts[4] = {30, 31, 32, 33};
    auto set = [&](ZelH264Mv a, ZelH264Mv b, ZelH264Mv c, ZelH264Mv d) {
        const ZelH264Mv mv[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k) {
            f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k] = mv[k];
            f.ctx.mvpByShape[ZEL_H264_ME_MVP8x8][4 * k] = ZelH264Mv{0, 0};
            f.ctx.refIdxByType[4][k] = 0;
        }
        mb.mb_type = 3;
    };
    // All equal: 16x16 at total - lambda x (8 + the vector bits of blocks 1 to 3).
    set({4, 0}, {4, 0}, {4, 0}, {4, 0});
    f.ctx.mvByShape[ZEL_H264_ME_MV16x16] = ZelH264Mv{0, 0};
    f.ctx.refIdxByType[0][0] = 0;
    ZelUint32 merged = 0, best = 1000;
    const ZelUint32 bits = zeltest::MeSeBits(4) + zeltest::MeSeBits(0);
    ZelMEMergePartitionsEl_(&f.ctx, &mb, &merged, 200, blockCosts, &best, lambda);
    EXPECT_EQ(mb.mb_type, 0);
    EXPECT_EQ(best, 200 - lambda * (8 + 3 * bits));
    EXPECT_EQ(merged, best);
    // Rows equal: 16x8 with per-partition costs from the block costs.
    set({4, 0}, {4, 0}, {0, 4}, {0, 4});
    best = 1000;
    ZelMEMergePartitionsEl_(&f.ctx, &mb, &merged, 200, blockCosts, &best, lambda);
    EXPECT_EQ(mb.mb_type, 1);
    EXPECT_EQ(best, 200 - 6 * lambda - lambda * 2 * bits);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART16x8], 30u + 31u - 2 * lambda - lambda * bits);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART16x8 + 1], 32u + 33u - 2 * lambda - lambda * bits);
    // Columns equal but not cheaper: the decision stays.
    set({4, 0}, {0, 4}, {4, 0}, {0, 4});
    best = 10;
    ZelMEMergePartitionsEl_(&f.ctx, &mb, &merged, 200, blockCosts, &best, lambda);
    EXPECT_EQ(mb.mb_type, 3);
    EXPECT_EQ(best, 10u);
}

} // namespace
