// Hierarchical-search vectors and static macroblocks: evaluation and refinement of the coarse
// vectors, static flags across spatial layers, zero-vector SADs, and identical results for any
// split of a picture over workers.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

namespace {

using zeltest::MeLayer;

// The reference is a smooth texture; the current picture is the reference moved by (dx, dy).
void Displaced(MeLayer &l, unsigned seed, int dx, int dy)
{
    zeltest::MePlane tex(16 * l.layer.widthInMbs, 16 * l.layer.heightInMbs, 64);
    tex.FillSmooth(seed);
    MeLayer::PaintAll(l.ref, [&](int x, int y) { return *tex.At(x, y); });
    MeLayer::PaintAll(l.cur, [&](int x, int y) { return *tex.At(x + dx, y + dy); });
}

ZelUint32 Sad16(MeLayer &l, ZelUint32 m, int x, int y)
{
    const ZelVideoCodecImage &c = l.cur.image, &r = l.ref.image;
    return ZelSad16x16(c.lumaOrigin + l.mbs[m].srcLumaOffset, ZelInt32(c.lumaPitch),
                       r.lumaOrigin + l.mbs[m].lumaOffset + y * ZelInt32(r.lumaPitch) + x, ZelInt32(r.lumaPitch));
}

TEST(H264MeHmeVectors, EvaluationMeasuresClampedCoarseVectorsAndKeepsOnlyStrictlyBetterOnes)
{
    ZelLedgerAllocator ledger;
    MeLayer l(4, 3, ledger.get());
    ASSERT_TRUE(l.ok);
    Displaced(l, 3, 2, -1);
    struct Case {
        ZelUint32 mb;
        ZelH264Mv coarse;
        ZelUint8 flags;
        ZelUint32 zeroSad; // 0: the true zero-vector SAD
        ZelH264Mv stored;  // mvL0[0] afterwards
        bool valid;
        bool measured;
    };
    const Case cases[] = {
        {0, {8, -4}, 0, 0, {8, -4}, true, true},      // the true displacement
        {1, {2, 3}, 0, 0, {2, 3}, false, false},      // whole-sample part (0, 0): no SAD
        {2, {-1, 0}, 0, 0, {-1, 0}, false, true},     // whole-sample part (-1, 0): measured, worse
        {4, {8, -4}, 7, 0, {8, -4}, false, false},    // static: nothing, not even clamping
        {5, {-900, 900}, 0, 0, {-(16 + 18) * 4, (48 - 16) * 4 + 8}, false, true}, // clamped
        {6, {8, -4}, 0, 1, {8, -4}, false, true},     // the same SAD as the zero vector (set below)
    };
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    for (const Case &c : cases) {
        l.mbs[c.mb].mvL0[0] = c.coarse;
        l.info[c.mb].mbFlags = c.flags;
        l.info[c.mb].zeroMvSad = c.zeroSad ? c.zeroSad : Sad16(l, c.mb, 0, 0);
        l.info[c.mb].hmeMvValid = 1;
        l.mbs[c.mb].mb_type = 3;
    }
    // Macroblock 6: a zero-vector SAD equal to the coarse vector's is not beaten.
    l.info[6].zeroMvSad = Sad16(l, 6, 2, -1);
    ZelUint32 expectedSum = 0;
    for (ZelUint32 m = 0; m < l.layer.numMbs; ++m) {
        bool listed = false;
        for (const Case &c : cases) listed = listed || c.mb == m;
        if (!listed) {
            l.info[m].zeroMvSad = 100 + m;
            l.info[m].mbFlags = 7;
        }
    }
    const ZelUint32 sum = ZelMEEvaluateHmeMv_(&l.layer, &ctx, 0, l.layer.numMbs - 1);
    for (const Case &c : cases) {
        const ZelH264MeMbInfo &i = l.info[c.mb];
        EXPECT_EQ(l.mbs[c.mb].mvL0[0].x, c.stored.x) << "mb " << c.mb;
        EXPECT_EQ(l.mbs[c.mb].mvL0[0].y, c.stored.y) << "mb " << c.mb;
        EXPECT_EQ(i.hmeMvValid, c.valid ? 1 : 0) << "mb " << c.mb;
        EXPECT_EQ(l.mbs[c.mb].mb_type, c.flags == 7 ? 3 : 0);
        if (c.valid) {
            EXPECT_EQ(i.hmeSad, 0u);
            EXPECT_EQ(i.hmeMv.x, c.stored.x);
        } else {
            EXPECT_EQ(i.hmeSad, i.zeroMvSad) << "mb " << c.mb;
        }
        expectedSum += i.hmeSad;
    }
    for (ZelUint32 m = 0; m < l.layer.numMbs; ++m)
        if (l.info[m].mbFlags == 7 && m != 4) expectedSum += l.info[m].hmeSad;
    EXPECT_EQ(sum, expectedSum);
    // Four SADs: macroblocks 0, 2, 5 and 6 are measured, 1 and 4 are not.
    EXPECT_EQ(ctx.sadCount, 4u);
}

TEST(H264MeHmeVectors, RefinementMovesByOneSampleWhenTheSadGainBeatsTheBitCost)
{
    ZelLedgerAllocator ledger;
    MeLayer l(4, 3, ledger.get());
    ASSERT_TRUE(l.ok);
    Displaced(l, 5, 5, 2);
    l.layer.qp[0] = 10; // lambda 1
    l.layer.qp[1] = 51; // not selected: no lower layer
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    for (ZelUint32 m = 0; m < l.layer.numMbs; ++m) {
        l.mbs[m].mvL0[0] = ZelH264Mv{16, 8}; // (4, 2): one sample short of the truth
        l.info[m].zeroMvSad = Sad16(l, m, 0, 0);
    }
    l.info[5].mbFlags = 7; // static: never refined
    ZelMEEvaluateHmeMv_(&l.layer, &ctx, 0, l.layer.numMbs - 1);
    ASSERT_EQ(l.info[0].hmeMvValid, 1);
    const ZelUint32 sum = ZelMERefineHmeMv_(&l.layer, &ctx, 0, l.layer.numMbs - 1);
    ZelUint32 expected = 0;
    for (ZelUint32 m = 0; m < l.layer.numMbs; ++m) {
        expected += l.info[m].hmeSad;
        if (m == 5) {
            EXPECT_EQ(l.mbs[m].mvL0[0].x, 16);
            EXPECT_EQ(l.info[m].hmeSad, l.info[m].zeroMvSad);
            continue;
        }
        EXPECT_EQ(l.mbs[m].mvL0[0].x, 20) << "mb " << m;
        EXPECT_EQ(l.mbs[m].mvL0[0].y, 8);
        EXPECT_EQ(l.info[m].hmeMv.x, 20);
        EXPECT_EQ(l.info[m].hmeSad, 0u);
    }
    EXPECT_EQ(sum, expected);

    // With lambda 1 and predictors (0, 0) a one-sample step must gain at least its bit cost: a
    // SAD gain of 1 does not pay for the longer code of (4, 0) against (0, 0).
    MeLayer f(1, 1, ledger.get());
    ASSERT_TRUE(f.ok);
    MeLayer::Paint(f.ref, [](int x, int) { return x == 16 ? 1 : 0; });
    MeLayer::Paint(f.cur, [](int, int) { return 0; });
    f.layer.qp[0] = 0;
    f.mbs[0].mvL0[0] = ZelH264Mv{0, 4};
    f.info[0].zeroMvSad = 1000; // so that (0, 1) is valid
    ZelMEEvaluateHmeMv_(&f.layer, &ctx, 0, 0);
    ASSERT_EQ(f.info[0].hmeMvValid, 1);
    ASSERT_EQ(f.info[0].hmeSad, 0u);
    f.info[0].coarseMv = ZelH264Mv{0, 0};
    ZelMERefineHmeMv_(&f.layer, &ctx, 0, 0);
    EXPECT_EQ(f.mbs[0].mvL0[0].x, 0);
    EXPECT_EQ(f.mbs[0].mvL0[0].y, 0); // (0, 0) is as cheap in SAD and cheaper in bits
    EXPECT_EQ(f.info[0].hmeMv.y, 0);
}

// Two spatial layers: an enhancement layer of 4 x 3 macroblocks above a base of 2 x 2 (odd
// height: the base's last row covers one enhancement row).
struct TwoLayers {
    ZelLedgerAllocator ledger;
    MeLayer enh{4, 3, ledger.get()};
    MeLayer base{2, 2, ledger.get()};
    TwoLayers()
    {
        enh.layer.sMode = 1;
        enh.layer.belowLayer = &base.layer;
        enh.layer.lowerLayer = &base.layer;
        enh.layer.hasLowerLayer = 1;
        MeLayer::Paint(base.ref, [](int x, int y) { return (x * 3 + y * 5) & 255; });
        MeLayer::Paint(base.cur, [](int x, int y) { return (x * 3 + y * 5 + 2) & 255; });
    }
};

TEST(H264MeStaticMbs, FlagsAgreeAcrossLayersAndCountersMoveOnlyAtTemporalLevelZero)
{
    for (const ZelUint8 tl : {0, 1}) {
        TwoLayers t;
        ASSERT_TRUE(t.enh.ok && t.base.ok);
        t.enh.layer.temporalLayer = tl;
        t.base.layer.temporalLayer = tl;
        for (ZelH264MeMbInfo &i : t.enh.info) {
            i.mbFlags = 0x17;
            i.staticCount = -3; // counts up from its magnitude
        }
        for (ZelH264MeMbInfo &i : t.base.info) i.staticCount = 5;
        // Base macroblock 1 covers enhancement (2,0), (3,0), (2,1), (3,1): one of them moves.
        t.enh.info[1 * 4 + 3].mbFlags = 0x13;
        const ZelUint32 first[2] = {0, 0}, last[2] = {3, 11};
        ZelMEPropagateStaticMbs_(&t.enh.layer, 1, first, last);
        const int up = tl == 0 ? 4 : -3, reset = tl == 0 ? 0 : -3;
        // Base 0: four static macroblocks: static, all counters up (the lowest layer's once more
        // with its zero-vector SADs).
        EXPECT_EQ(t.base.info[0].mbFlags, 0x17) << int(tl);
        EXPECT_EQ(t.base.info[0].staticCount, tl == 0 ? 7 : 5);
        for (ZelUint32 m : {0u, 1u, 4u, 5u}) EXPECT_EQ(t.enh.info[m].staticCount, up) << m;
        // Base 1: three static and one moving: all five not static, counters reset.
        EXPECT_EQ(t.base.info[1].mbFlags, 0x10);
        EXPECT_EQ(t.base.info[1].staticCount, tl == 0 ? 0 : 5);
        for (ZelUint32 m : {2u, 3u, 6u, 7u}) {
            EXPECT_EQ(t.enh.info[m].mbFlags, 0x10) << m;
            EXPECT_EQ(t.enh.info[m].staticCount, reset) << m;
        }
        // Base 2 and 3 (last row) cover only enhancement row 2: static.
        EXPECT_EQ(t.base.info[2].mbFlags, 0x17);
        EXPECT_EQ(t.base.info[3].mbFlags, 0x17);
        for (ZelUint32 m : {8u, 9u, 10u, 11u}) EXPECT_EQ(t.enh.info[m].staticCount, up) << m;
        // The lowest layer's zero-vector SADs: constant difference 2 over 256 samples.
        for (const ZelH264MeMbInfo &i : t.base.info) EXPECT_EQ(i.zeroMvSad, 512u);
    }
    // An intra picture in the lowest layer gets no zero-vector SADs; a one-to-one pair copies.
    TwoLayers t;
    t.base.layer.codingType = 3;
    t.enh.layer.sMode = 0;
    for (ZelH264MeMbInfo &i : t.base.info) i.zeroMvSad = 77;
    t.enh.info[2].mbFlags = 7;
    t.enh.info[2].staticCount = 2;
    const ZelUint32 first[2] = {0, 0}, last[2] = {3, 11};
    ZelMEPropagateStaticMbs_(&t.enh.layer, 1, first, last);
    for (const ZelH264MeMbInfo &i : t.base.info) EXPECT_EQ(i.zeroMvSad, 77u);
    EXPECT_EQ(t.base.info[2].mbFlags, 7);
    EXPECT_EQ(t.base.info[2].staticCount, 3); // intra: no second count
    EXPECT_EQ(t.enh.info[2].staticCount, 3);
    EXPECT_EQ(t.base.info[1].staticCount, 0);
}

// One picture's image-process stages (static flags and zero-vector SADs, evaluation,
// refinement) over `workers` disjoint macroblock ranges, each stage run by all workers at once
// and finished by all before the next starts.
void RunStages(MeLayer &l, unsigned workers)
{
    const ZelUint32 n = l.layer.numMbs;
    std::vector<ZelH264MeContext> ctx(workers);
    for (ZelH264MeContext &c : ctx) ZelH264MeContextInit(&c);
    auto stage = [&](const std::function<void(unsigned, ZelUint32, ZelUint32)> &work) {
        zeltest::Gate go;
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            const ZelUint32 first = n * w / workers, last = n * (w + 1) / workers - 1;
            threads.emplace_back([&, w, first, last] {
                go.Wait();
                work(w, first, last);
            });
        }
        go.Open();
        for (std::thread &t : threads) t.join();
    };
    stage([&](unsigned, ZelUint32 first, ZelUint32 last) {
        const ZelUint32 f[1] = {first}, e[1] = {last};
        ZelMEPropagateStaticMbs_(&l.layer, 0, f, e);
    });
    stage([&](unsigned w, ZelUint32 first, ZelUint32 last) { ZelMEEvaluateHmeMv_(&l.layer, &ctx[w], first, last); });
    stage([&](unsigned w, ZelUint32 first, ZelUint32 last) { ZelMERefineHmeMv_(&l.layer, &ctx[w], first, last); });
}

TEST(ThreadsH264MeHme, OneTwoAndFourWorkersGiveIdenticalVectorsAndSads)
{
    ZelLedgerAllocator ledger;
    std::vector<std::vector<ZelH264Mv>> vectors;
    std::vector<std::vector<ZelUint32>> sads;
    for (unsigned workers : {1u, 2u, 4u}) {
        MeLayer l(9, 5, ledger.get());
        ASSERT_TRUE(l.ok);
        Displaced(l, 17, 3, -2);
        std::mt19937 rng(99);
        for (ZelUint32 m = 0; m < l.layer.numMbs; ++m) {
            // Coarse vectors near the truth, in steps of 4 samples as a downscaled search gives.
            l.mbs[m].mvL0[0] = ZelH264Mv{ZelInt16(16 * int(rng() % 3) - 4), ZelInt16(16 * int(rng() % 3) - 20)};
            l.info[m].mbFlags = (rng() % 5 == 0) ? 7 : 0;
        }
        RunStages(l, workers);
        std::vector<ZelH264Mv> v;
        std::vector<ZelUint32> s;
        int refined = 0;
        for (ZelUint32 m = 0; m < l.layer.numMbs; ++m) {
            v.push_back(l.mbs[m].mvL0[0]);
            v.push_back(l.info[m].hmeMv);
            s.push_back(l.info[m].hmeSad);
            s.push_back(l.info[m].zeroMvSad);
            s.push_back(l.info[m].hmeMvValid);
            refined += l.info[m].hmeMvValid;
        }
        EXPECT_GT(refined, 10);
        vectors.push_back(v);
        sads.push_back(s);
    }
    for (size_t i = 1; i < vectors.size(); ++i) {
        ASSERT_EQ(vectors[i].size(), vectors[0].size());
        for (size_t k = 0; k < vectors[0].size(); ++k) {
            EXPECT_EQ(vectors[i][k].x, vectors[0][k].x) << "run " << i << " entry " << k;
            EXPECT_EQ(vectors[i][k].y, vectors[0][k].y) << "run " << i << " entry " << k;
        }
        EXPECT_EQ(sads[i], sads[0]) << "run " << i;
    }
}

} // namespace

namespace {

TEST(H264MeInheritedMotion, PartitionSadsOfTheInheritedVectorsClampedByPartition)
{
    ZelLedgerAllocator ledger;
    MeLayer l(3, 3, ledger.get());
    ASSERT_TRUE(l.ok);
    Displaced(l, 41, 3, 1);
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    const ZelUint32 m = 1; // column 1, row 0
    ZelH264Mb &mb = l.mbs[m];
    auto sadAt = [&](int e, int w, int h, ZelH264Mv v) {
        const int px = 8 * ((e >> 2) & 1) + 4 * (e & 1), py = 8 * (e >> 3) + 4 * ((e >> 1) & 1);
        const ZelVideoCodecImage &c = l.cur.image, &r = l.ref.image;
        return zeltest::MeSadAt(c.lumaOrigin + mb.srcLumaOffset + py * ZelInt32(c.lumaPitch) + px,
                                ZelInt32(c.lumaPitch), r.lumaOrigin + mb.lumaOffset + py * ZelInt32(r.lumaPitch) + px,
                                ZelInt32(r.lumaPitch), v.x, v.y, w, h);
    };
    // 16x8 whose lower vector points far above the picture: clamped with the bound lowered by 32.
    mb.mb_type = 1;
    mb.mvL0[0] = ZelH264Mv{12, 4};
    mb.mvL0[8] = ZelH264Mv{5, -900};
    ZelMECalculateSadOfHmeMvEnhLyr_(&l.layer, &ctx, &l.list, 1, 0, &mb, &l.info[m]);
    EXPECT_EQ(ctx.clampedMvs[8].y, l.minY[0] - 32);
    EXPECT_EQ(ctx.clampedMvs[8].x, 5);
    EXPECT_EQ(l.info[m].partSads[0], 0u); // the true motion (3, 1)
    EXPECT_EQ(l.info[m].partSads[8], sadAt(8, 16, 8, ctx.clampedMvs[8]));
    EXPECT_EQ(l.info[m].zeroMvSad, l.info[m].partSads[8]);
    // 8x8 with every sub-partition shape, fractional vectors interpolated.
    mb.mb_type = 3;
    const ZelUint8 subs[4] = {0, 1, 2, 3};
    for (int j = 0; j < 4; ++j) mb.sub_mb_type[j] = subs[j];
    for (int b = 0; b < 16; ++b) mb.mvL0[b] = ZelH264Mv{ZelInt16(10 + b), ZelInt16(3 - b)};
    ZelMECalculateSadOfHmeMvEnhLyr_(&l.layer, &ctx, &l.list, 1, 0, &mb, &l.info[m]);
    const struct {
        int e, w, h;
    } parts[] = {{0, 8, 8}, {4, 8, 4}, {6, 8, 4}, {8, 4, 8}, {9, 4, 8}, {12, 4, 4}, {13, 4, 4}, {14, 4, 4}, {15, 4, 4}};
    ZelUint32 sum = 0;
    for (const auto &p : parts) {
        EXPECT_EQ(l.info[m].partSads[p.e], sadAt(p.e, p.w, p.h, ctx.clampedMvs[p.e])) << p.e;
        sum += l.info[m].partSads[p.e];
    }
    EXPECT_EQ(l.info[m].zeroMvSad, sum);
}

TEST(H264MeInheritedMotion, SliceInBaseMacroblocksCoversEveryEnhancementMacroblockOnce)
{
    ZelLedgerAllocator ledger;
    MeLayer enh(5, 3, ledger.get()), base(3, 2, ledger.get());
    ASSERT_TRUE(enh.ok && base.ok);
    enh.layer.sMode = 1;
    enh.layer.belowLayer = &base.layer;
    Displaced(enh, 2, 0, 0);
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    for (ZelH264MeMbInfo &i : enh.info) i.zeroMvSad = 12345;
    ZelMECalculateSadOfHmeMvEnhLyrSlice_(&enh.layer, &ctx, 0, 5);
    EXPECT_EQ(ctx.sadCount, 15u); // 5 x 3, the odd last column and row included
    for (const ZelH264MeMbInfo &i : enh.info) EXPECT_EQ(i.zeroMvSad, 0u);
}

} // namespace
