// Enhancement-layer decisions on a 3 x 3 macroblock layer whose centre macroblock is decided:
// which inherited vectors are discontinuities and how edge flags pass on, where the decision
// takes the full search, the cost of adaptive_base_mode_flag, the inherited motion's static,
// refined and unrefined cases with stored or measured SADs, and the full search's predictor
// choice, early exits and final types.
#include "Video/H264/Codec/Encoder/ZelH264ElDecision.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"

namespace h264eldecision_test {
namespace {

using zeltest::MeLayer;

// Search settings a test may vary. The defaults allow 16x16 and 8x8 blocks with quarter-sample
// refinement, so a test about 4x4 or non-square shapes has to switch those on itself.
struct ElOptions {
    bool try16 = true, try8 = true, try4 = false;
    ZelVideoMeNonSquareBlockMode nonSquare = ZelVideoMeNonSquareBlockModeNone;
    ZelVideoMeAccuracyMode accuracy = ZelVideoMeAccuracyModeQtrPel;
    // With 1 the layer is larger than its base and inherited vectors may be refined; tests that
    // need an equal-size layer set 0.
    ZelUint32 sMode = 1; // OneToTwo
};

// Column 1, row 1 of the layer (1 * 3 + 1 = 4), the one macroblock with a neighbour on all sides:
// left 3, right 5, upper 1, lower 7.
constexpr ZelUint32 kCentre = 4;

// A 3 x 3 enhancement layer; the centre macroblock is decided with its neighbours' records as
// the inter-layer prediction left them.
struct ElFixture {
    // Must stay declared before l, which allocates from it. Members are destroyed in reverse
    // order, so the ledger outlives the layer, and it is still alive when the destructor releases
    // me.
    ZelLedgerAllocator ledger;
    MeLayer l{3, 3, ledger.get()};
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();
    ZelH264MeContext ctx;
    ZelVideoMeConfig me{};
    bool meOk = false;
    // The layer keeps raw pointers into these vectors, so none of them may grow once the
    // constructor has stored data().
    std::vector<ZelInt16> wMinX, wMaxX;
    std::vector<ZelUint8> avail = std::vector<ZelUint8>(9), edges = std::vector<ZelUint8>(9);
    explicit ElFixture(ElOptions o = {})
    {
        // Construction can fail. The result goes to meOk, which guards both ZelMEConfigure_ and
        // the destructor, and which tests assert before deciding anything.
        meOk = ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodFast, o.accuracy, 8, 8, true, false, false, false,
                                         o.nonSquare, false, false, o.try16, o.try8, o.try4, false, 1, false,
                                         ledger.get()) != nullptr;
        l.layer.meConfig = &me;
        l.layer.sMode = o.sMode;
        // Limits relative to the macroblock's own position. Row or column u starts at 16 * u, so
        // adding the limits gives -8 and 56 for every u: 8 beyond the 48-sample picture on both
        // sides. The centre (u = 1) gets -24 and 40.
        for (int u = 0; u < 3; ++u) {
            wMinX.push_back(ZelInt16(-(16 * u + 8)));
            wMaxX.push_back(ZelInt16(48 - 16 * u + 8));
        }
        // One table serves both axes because the layer is square. The pointers are taken after the
        // loop since push_back may move the storage.
        l.layer.windowMinX = l.layer.windowMinY = wMinX.data();
        l.layer.windowMaxX = l.layer.windowMaxY = wMaxX.data();
        for (ZelUint32 m = 0; m < 9; ++m) {
            const ZelUint32 x = m % 3, y = m / 3;
            // Availability bits: 8 left, 4 upper, 2 upper right, 1 upper left. The centre has all
            // four (15), the first macroblock none (0).
            avail[m] = ZelUint8((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0) | (y > 0 && x < 2 ? 2 : 0) | (x > 0 && y > 0 ? 1 : 0));
            // Picture-edge bits, set where a neighbour exists inside the picture: 8 left, 16
            // right, 4 upper, 32 lower. The centre gets 0x3c. Unlike the availability bits, these
            // say nothing about slices.
            edges[m] = ZelUint8((x > 0 ? 8 : 0) | (x < 2 ? 16 : 0) | (y > 0 ? 4 : 0) | (y < 2 ? 32 : 0));
        }
        l.layer.mbAvailability = avail.data();
        l.layer.edgeAvailability = edges.data();
        // A recognisable id, so that tests can see refPicId being filled from the reference
        // picture.
        l.ref.imageId = 7;
        ZelH264MeContextInit(&ctx);
        if (meOk) ZelMEConfigure_(&l.layer, &me, &ctx);
        for (ZelUint32 m = 0; m < 9; ++m) {
            // Records start as inter-layer prediction leaves them: inherited mode, base_mode_flag
            // and all predictor flags set. Tests recognise own motion by the mode dropping to
            // plain ZEL_H264_MB_INTER or by a flag being cleared.
            l.mbs[m].mode = ZEL_H264_MB_INTER + ZEL_H264_MB_BASEMOTION;
            l.mbs[m].base_mode_flag = 1;
            for (ZelUint8 &f : l.mbs[m].motion_prediction_flag_l0) f = 1;
        }
        slice->mbAddr = kCentre;
        slice->mbX = slice->mbY = 1;
        // Flat pictures give SAD 0 at every position, so until a test paints a texture, only
        // vector bits can tell candidates apart.
        MeLayer::PaintAll(l.ref, [](int, int) { return 100; });
        MeLayer::PaintAll(l.cur, [](int, int) { return 100; });
    }
    ~ElFixture()
    {
        if (meOk) ZelVideoMeConfigDestruct(&me);
    }
    ZelH264Mb &Mb(ZelUint32 m = kCentre) { return l.mbs[m]; }
    ZelH264MeMbInfo &Info(ZelUint32 m = kCentre) { return l.info[m]; }
    void SetAll(ZelUint32 m, ZelH264Mv v)
    {
        for (ZelH264Mv &x : l.mbs[m].mvL0) x = v;
    }
    // With the same vector all around the centre, the median predictor is that vector, which lets
    // a test choose the median directly.
    void Neighbours(ZelH264Mv v)
    {
        for (ZelUint32 m = 0; m < 9; ++m)
            if (m != kCentre) SetAll(m, v);
    }
    // A smooth texture; the current picture shows it moved by (dx, dy) whole samples inside
    // the centre macroblock.
    void Textured(int dx, int dy, unsigned seed = 5)
    {
        // Shared ownership, because the painting functions capture the texture by value and each
        // copy keeps it alive.
        auto tex = std::make_shared<zeltest::MePlane>(48, 48, 32);
        tex->FillSmooth(seed);
        MeLayer::PaintAll(l.ref, [tex](int x, int y) { return int(*tex->At(x, y)); });
        MeLayer::PaintAll(l.cur, [tex, dx, dy](int x, int y) {
            // A centre sample at x shows the reference at x + dx, so the exact match is the vector
            // (4 * dx, 4 * dy) in quarter samples with SAD 0. Textured(2, -1), for example, is
            // found at (8, -4).
            const bool in = x >= 16 && x < 32 && y >= 16 && y < 32;
            return int(*tex->At(in ? x + dx : x, in ? y + dy : y));
        });
    }
    // Always fills with availability 15, whatever avail holds, so a test that changes
    // avail[kCentre] alters the edge analysis but not the predictors.
    void FillCaches() { ZelH264FillMbNeighbours_(&l.mbs[kCentre], 15, 3, &slice->nbr); }
    // Runs the complete path: edge analysis first, then the full search or the inherited motion.
    // The caches are refilled here because tests change the records after construction.
    ZelUint32 Decide(ZelUint32 lambda)
    {
        FillCaches();
        ZelUint32 cost = 0;
        EXPECT_EQ(ZelMEInterDecisionEl_(&ctx, &l.layer, slice.get(), &Mb(), &Info(), lambda, &cost), 0);
        return cost;
    }
    ZelUint32 Full(ZelUint32 lambda)
    {
        FillCaches();
        // The full decision expects a preset cost and may return without writing it, as the static
        // case does, so the preset must be recognisable.
        ZelUint32 cost = ZEL_H264_ME_NO_COST;
        EXPECT_EQ(ZelMEInterPredictionElFull_(&ctx, &l.layer, slice.get(), &Mb(), &Info(), lambda, 15, &cost), 0);
        return cost;
    }
    // Goes straight to the inherited motion and skips the edge analysis, so edgeFlags play no part
    // in tests that use it.
    ZelUint32 Inherited(ZelUint32 lambda)
    {
        FillCaches();
        ZelUint32 cost = 0;
        EXPECT_EQ(ZelMEInterPredictionEl_(&ctx, &l.layer, slice.get(), &Mb(), &Info(), lambda, &cost), 0);
        return cost;
    }
};

// Static centre macroblock: the decision ends in the inherited motion whatever the flags, so
// only the flags are looked at.
TEST(H264ElDecision, DiscontinuitiesOfInheritedVectorsByEdge)
{
    // One 4x4 block of one neighbour gets the vector v; flags is the complete expected value, so
    // an extra flag fails too. Blocks count in coding order: 5 and 13 start the two halves of a
    // macroblock's right column, 10 and 14 those of its bottom row.
    struct Case {
        const char *name;
        ZelUint32 mb;
        int blk;
        ZelH264Mv v;
        ZelUint16 flags;
    };
    // The centre's own vectors stay zero, so the distance is |x| + |y| of v: (5, 5) gives 10 and
    // is flagged, (5, 4) gives 9 and is not, and (-10, 0) shows that signs don't matter.
    const Case cases[] = {
        {"(5, 5) on the left's block 5", 3, 5, {5, 5}, ZEL_H264_EL_EDGE_LEFT_UPPER},
        {"(5, 4) is continuous", 3, 5, {5, 4}, 0},
        {"(-10, 0) on the left's block 13", 3, 13, {-10, 0}, ZEL_H264_EL_EDGE_LEFT_LOWER},
        {"left's inner block", 3, 4, {40, 0}, 0},
        {"right's block 0", 5, 0, {0, 10}, ZEL_H264_EL_EDGE_RIGHT_UPPER},
        {"right's block 8", 5, 8, {0, -10}, ZEL_H264_EL_EDGE_RIGHT_LOWER},
        {"upper's block 10", 1, 10, {7, 3}, ZEL_H264_EL_EDGE_TOP_LEFT},
        {"upper's block 14", 1, 14, {7, 3}, ZEL_H264_EL_EDGE_TOP_RIGHT},
        {"lower's block 0", 7, 0, {9, 1}, ZEL_H264_EL_EDGE_BOTTOM_LEFT},
        {"lower's block 4", 7, 4, {9, 1}, ZEL_H264_EL_EDGE_BOTTOM_RIGHT},
    };
    for (const Case &c : cases) {
        ElFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.Info().mbFlags = 7;
        f.Mb().mb_type = 0;
        f.l.mbs[c.mb].mvL0[c.blk] = c.v;
        f.Decide(4);
        EXPECT_EQ(f.Info().edgeFlags, c.flags) << c.name;
    }
    // Both halves of an edge differing: only the first half is flagged.
    ElFixture f;
    f.Info().mbFlags = 7;
    f.Mb().mb_type = 0;
    f.SetAll(3, ZelH264Mv{20, 0});
    f.SetAll(7, ZelH264Mv{20, 0});
    f.Decide(4);
    EXPECT_EQ(f.Info().edgeFlags, ZEL_H264_EL_EDGE_LEFT_UPPER | ZEL_H264_EL_EDGE_BOTTOM_LEFT);
}

// The neighbours' vectors all stay equal to the centre's, so comparison alone finds nothing and
// any expected flag must have come from a neighbour's edgeFlags.
TEST(H264ElDecision, EdgeFlagsPassOnFromEarlierNeighboursOfTheSameSliceOnly)
{
    struct Case {
        const char *name;
        ZelUint32 neighbour;
        ZelUint16 neighbourFlags;
        ZelUint8 availability; // of the centre macroblock
        ZelUint8 edges;
        ZelUint16 flags;
    };
    // A shared edge has a different name on each side: the left macroblock's right-lower flag (8)
    // becomes the centre's left-lower (2), and the upper one's bottom-right (128) becomes
    // top-right (32). In the second case the neighbour's own left flag (1) must not be what passes
    // on.
    const Case cases[] = {
        {"left's right-lower flag", 3, ZEL_H264_EL_EDGE_RIGHT_LOWER, 15, 0x3c, ZEL_H264_EL_EDGE_LEFT_LOWER},
        {"left's right-upper flag", 3, ZEL_H264_EL_EDGE_RIGHT_UPPER | 1, 15, 0x3c, ZEL_H264_EL_EDGE_LEFT_UPPER},
        {"left in another slice: compared again", 3, ZEL_H264_EL_EDGE_RIGHT_LOWER, 4, 0x3c, 0},
        {"no left neighbour (picture edge)", 3, ZEL_H264_EL_EDGE_RIGHT_LOWER, 15, 0x34, 0},
        {"upper's bottom-right flag", 1, ZEL_H264_EL_EDGE_BOTTOM_RIGHT, 15, 0x3c, ZEL_H264_EL_EDGE_TOP_RIGHT},
        {"upper in another slice", 1, ZEL_H264_EL_EDGE_BOTTOM_LEFT, 8, 0x3c, 0},
        {"upper's other flags are not passed", 1, ZEL_H264_EL_EDGE_TOP_LEFT, 15, 0x3c, 0},
    };
    for (const Case &c : cases) {
        ElFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.Info().mbFlags = 7;
        f.Mb().mb_type = 0;
        f.avail[kCentre] = c.availability;
        f.edges[kCentre] = c.edges;
        f.Info(c.neighbour).edgeFlags = c.neighbourFlags;
        f.Decide(4);
        EXPECT_EQ(f.Info().edgeFlags, c.flags) << c.name;
    }
}

TEST(H264ElDecision, SnapshotKeepsTheAnalysisOnInheritedVectors)
{
    // The left neighbour was decided already and its record moved on: the comparison uses the
    // vectors it inherited. A snapshot also clears last picture's flags.
    ElFixture f;
    ASSERT_TRUE(f.l.ok && f.meOk);
    // Sixteen vectors for each of the nine macroblocks.
    std::vector<ZelH264Mv> snap(16 * 9);
    f.l.layer.inheritedMvs = snap.data();
    f.Info(3).edgeFlags = 0xff;
    f.Info().edgeFlags = 0xff;
    // Has to run before the left record changes: the zero vectors saved here are what the
    // comparison must see, as (40, 0) would be far over the limit of 10.
    ZelMESnapshotInheritedMvs_(&f.l.layer, 0, 8);
    EXPECT_EQ(f.Info(3).edgeFlags, 0);
    f.SetAll(3, ZelH264Mv{40, 0}); // what the left neighbour decided
    f.Info().mbFlags = 7;
    f.Mb().mb_type = 0;
    f.avail[kCentre] = 4; // left in another slice: compared, not passed on
    f.Decide(4);
    EXPECT_EQ(f.Info().edgeFlags, 0);
}

// The cases after the first each break one condition of the full search, which shows that every
// one of them is required.
TEST(H264ElDecision, WhereTheFullSearchRuns)
{
    struct Case {
        const char *name;
        ZelUint8 mbFlags, refIdx, mbType, noAnalysis;
        bool full;
    };
    const Case cases[] = {
        {"moving, discontinuous, reference 0", 0, 0, 0, 0, true},
        {"static", 7, 0, 0, 0, false},
        {"reference 1", 0, 1, 0, 0, false},
        {"16x8 inherited", 0, 0, 1, 0, false},
        {"no analysis", 0, 0, 0, 1, false},
    };
    for (const Case &c : cases) {
        ElFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        // Both list entries are the same picture, so reference 1 is valid and shows the same
        // content; only the index can then make the difference.
        f.l.list.refPicList0[1] = &f.l.ref;
        f.l.list.numRefIdx0 = 2;
        // The centre's content moved by one sample while its inherited vectors say zero, so a full
        // search has something better to find and its result shows in the mode.
        f.Textured(1, 0);
        // Distance 12 from the centre's zero vectors, enough to flag the left edge.
        f.SetAll(3, ZelH264Mv{12, 0});
        f.Info().mbFlags = c.mbFlags;
        f.Mb().mb_type = c.mbType;
        for (ZelUint8 &r : f.Mb().ref_idx_l0) r = c.refIdx;
        f.l.layer.elNoAnalysis = c.noAnalysis;
        f.Decide(4);
        // The full search decides its own motion (inter mode, no base_mode_flag) on this
        // content; the inherited motion keeps the base layer's mode.
        EXPECT_EQ(f.Mb().mode == ZEL_H264_MB_INTER, c.full) << c.name;
        // Flags are also expected for the static and reference 1 cases: there the analysis runs
        // and only the search is withheld. An inherited 16x8 or elNoAnalysis leaves out the
        // analysis itself.
        EXPECT_EQ(f.Info().edgeFlags != 0, c.mbType == 0 && !c.noAnalysis) << c.name;
    }
}

TEST(H264ElDecision, AdaptiveBaseModeFlagAddsFourLambdaToAFullSearch)
{
    ZelUint32 costs[2] = {};
    for (int flag = 0; flag < 2; ++flag) {
        // A new fixture for each run, painted from the same seed, so both searches see the same
        // input and the flag alone can change the cost.
        ElFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.Textured(2, 1);
        f.SetAll(3, ZelH264Mv{12, 0});
        f.Mb().mb_type = 0;
        f.slice->sh.adaptive_base_mode_flag = ZelUint8(flag);
        costs[flag] = f.Decide(6);
        EXPECT_EQ(f.Mb().mode, ZEL_H264_MB_INTER);
    }
    // With lambda 6 the difference is exactly 24.
    EXPECT_EQ(costs[1], costs[0] + 4 * 6);
}

TEST(H264ElInherited, StaticSixteenBySixteenTakesTheZeroVector)
{
    for (const bool zeroInherited : {false, true}) {
        ElFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.Textured(0, 0);
        f.Info().mbFlags = 7;
        f.Mb().mb_type = 0;
        f.SetAll(kCentre, zeroInherited ? ZelH264Mv{0, 0} : ZelH264Mv{6, -2});
        // A value the function doesn't produce here, so the check below proves that ownMotion is
        // written in both cases, also when the result is 0.
        f.slice->ownMotion = 7;
        const ZelUint32 cost = f.Inherited(4);
        EXPECT_EQ(cost, 0u); // the SAD at the zero vector, nothing refined
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, 0);
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].y, 0);
        // The zero vector is used either way, so base_mode_flag survives only where the inherited
        // vector was zero already. (6, -2) was replaced and has to be coded as own motion.
        EXPECT_EQ(f.Mb().base_mode_flag, zeroInherited ? 1 : 0);
        EXPECT_EQ(f.slice->ownMotion, zeroInherited ? 0 : 1);
        EXPECT_EQ(f.Mb().refPicId[0], 7);
    }
}

TEST(H264ElInherited, RefinedOnlyAboveEqualResolution)
{
    // The content moved by 1.5 samples; the inherited 16x8 vectors say 1 sample. A larger layer
    // refines them (and so loses base_mode_flag); an equal-size layer keeps them, and an
    // integer-sample configuration never refines.
    struct Case {
        ZelUint32 sMode;
        ZelVideoMeAccuracyMode accuracy;
        bool refined;
    };
    const Case cases[] = {{1, ZelVideoMeAccuracyModeQtrPel, true},
                          {0, ZelVideoMeAccuracyModeQtrPel, false},
                          {1, ZelVideoMeAccuracyModeIntPel, false}};
    for (const Case &c : cases) {
        ElOptions o;
        o.sMode = c.sMode;
        o.accuracy = c.accuracy;
        ElFixture f(o);
        ASSERT_TRUE(f.l.ok && f.meOk);
        zeltest::MePlane tex(48, 48, 32);
        tex.FillSmooth(11);
        MeLayer::PaintAll(f.l.ref, [&](int x, int y) { return int(*tex.At(x, y)); });
        // Current = reference at x + 1.5 (average of two samples).
        MeLayer::PaintAll(f.l.cur, [&](int x, int y) {
            // H.264 builds half samples with a six-tap filter, not this plain average, so even the
            // best vector need not match exactly. The checks below therefore compare costs instead
            // of expecting a fixed vector or SAD 0.
            if (x < 16 || x >= 32 || y < 16 || y >= 32) return int(*tex.At(x, y));
            return (int(*tex.At(x + 1, y)) + int(*tex.At(x + 2, y)) + 1) / 2;
        });
        f.Mb().mb_type = 1;
        f.SetAll(kCentre, ZelH264Mv{4, 0});
        // SAD of the upper 16x8 partition at the inherited vector, the yardstick for both
        // outcomes. The lower partition costs about the same, so an unrefined total is near 2 *
        // plain.
        const ZelUint32 plain = zeltest::MeSadAt(f.l.cur.image.lumaOrigin + f.Mb().srcLumaOffset,
                                                 int(f.l.cur.image.lumaPitch),
                                                 f.l.ref.image.lumaOrigin + f.Mb().lumaOffset,
                                                 int(f.l.ref.image.lumaPitch), 4, 0, 16, 8);
        const ZelUint32 cost = f.Inherited(1);
        const ZelH264Mv v0 = f.ctx.mvByShape[ZEL_H264_ME_MV16x8], v1 = f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 2];
        if (c.refined) {
            EXPECT_NE(v0.x, 4);
            EXPECT_LT(cost, 2 * plain);
            EXPECT_EQ(f.Mb().base_mode_flag, 0);
            EXPECT_EQ(f.slice->ownMotion, 1);
        } else {
            EXPECT_EQ(v0.x, 4);
            EXPECT_EQ(v1.x, 4);
            EXPECT_GT(cost, plain); // two partitions, each near the same SAD
            EXPECT_EQ(f.Mb().base_mode_flag, 1) << "kept as the caller set it";
        }
    }
}

// Reuse values 2 and 3 take the stored SADs, 1 measures again. The layer is equal in size to its
// base, so no refinement changes the vectors the stored values belong to.
TEST(H264ElInherited, StoredPartitionSadsAreTakenWhenReused)
{
    for (const ZelUint32 reuse : {1u, 2u, 3u}) {
        ElOptions o;
        o.sMode = 0;
        ElFixture f(o);
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.Textured(1, 0);
        f.l.layer.partSadReuse = reuse;
        // 8x8 partitions, with block 1 split into two 8x4. A partition's SAD is stored at its
        // first 4x4 block, so the total is 1000 + 1004 + 1006 + 1008 + 1012 = 5030.
        f.Mb().mb_type = 3;
        for (ZelUint8 &s : f.Mb().sub_mb_type) s = 0;
        f.Mb().sub_mb_type[1] = 1;
        for (int b = 0; b < 16; ++b) f.Info().partSads[b] = ZelUint32(1000 + b);
        const ZelUint32 cost = f.Inherited(1);
        // Stored: blocks 0, 4 and 6 (the two 8x4 of block 1), 8, 12.
        const ZelUint32 stored = 1000 + 1004 + 1006 + 1008 + 1012;
        if (reuse == 1) {
            EXPECT_NE(cost, stored);
        } else {
            EXPECT_EQ(cost, stored);
        }
        EXPECT_EQ(f.slice->nbr.refIdxCache[6], f.Mb().ref_idx_l0[1]);
    }
}

TEST(H264ElInherited, InterModeTakesTheMedianPredictorAndClearsItsFlag)
{
    ElFixture f;
    ASSERT_TRUE(f.l.ok && f.meOk);
    f.Neighbours(ZelH264Mv{8, 4});
    // Plain inter mode, without the base-motion part the fixture sets. The two flags the fixture
    // left at 1 must then be cleared and the predictor must come from the neighbours.
    f.Mb().mode = ZEL_H264_MB_INTER;
    f.Mb().mb_type = 0;
    f.Info().mbFlags = 7;
    f.Inherited(4);
    EXPECT_EQ(f.Mb().base_mode_flag, 0);
    EXPECT_EQ(f.Mb().motion_prediction_flag_l0[0], 0);
    EXPECT_EQ(f.ctx.mvpByShape[ZEL_H264_ME_MVP16x16][0].x, 8);
    EXPECT_EQ(f.ctx.mvpByShape[ZEL_H264_ME_MVP16x16][0].y, 4);
}

// A static macroblock is coded with the zero vector, so the two predictors compete only on the
// bits of their distance to zero.
TEST(H264ElFull, StaticMacroblockTakesTheBaseVectorAsPredictorWhenItIsCheaper)
{
    struct Case {
        const char *name;
        ZelH264Mv base, neighbours;
        bool baseFlag;
        ZelUint8 baseModeFlag;
    };
    // (4, 0) and (0, 4) cost the same bits, and a tie goes to the base vector here. base_mode_flag
    // stays only for the zero base, because elsewhere the final zero vector differs from the
    // inherited one.
    const Case cases[] = {
        {"non-zero base, cheaper than the median", {4, 0}, {8, 8}, true, 0},
        {"zero base", {0, 0}, {8, 8}, true, 1},
        {"equal bits", {4, 0}, {0, 4}, true, 0},
        {"base dearer than the median", {4, 0}, {0, 0}, false, 0},
    };
    for (const Case &c : cases) {
        ElFixture f;
        ASSERT_TRUE(f.l.ok && f.meOk);
        f.Info().mbFlags = 7;
        f.Mb().mb_type = 0;
        f.Neighbours(c.neighbours);
        f.SetAll(kCentre, c.base);
        const ZelUint32 cost = f.Full(4);
        EXPECT_EQ(cost, ZEL_H264_ME_NO_COST) << c.name << ": the preset cost stays";
        // The static case ends before any SAD is measured.
        EXPECT_EQ(f.ctx.sadCount, 0u) << c.name;
        EXPECT_EQ(f.Mb().mb_type, 0) << c.name;
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, 0) << c.name;
        EXPECT_EQ(f.Mb().base_mode_flag, c.baseModeFlag) << c.name;
        EXPECT_EQ(f.Mb().mode == ZEL_H264_MB_INTER, !c.baseFlag) << c.name;
        if (c.baseFlag) {
            EXPECT_EQ(f.ctx.mvpByShape[ZEL_H264_ME_MVP16x16][0].x, c.base.x) << c.name;
        }
    }
}

TEST(H264ElFull, BaseVectorStartMustBeStrictlyCheaper)
{
    // Flat pictures: every position has SAD 0, so the starts differ by their vector bits only.
    // The base vector (4, 0) rounds without remainder (1 + 1 bits); a median of (2, 0) leaves
    // remainder 2 (3 + 1 bits), a median of (0, 0) none (1 + 1): equal, and not taken.
    for (const bool cheaper : {true, false}) {
        ElOptions o;
        // Without 8x8 the result stays 16x16, so the flags below reflect the choice of start
        // alone.
        o.try8 = false;
        ElFixture f(o);
        ASSERT_TRUE(f.l.ok && f.meOk);
        // At lambda 4 the median (2, 0) costs 4 * 4 = 16 against 8 for the base vector. The median
        // (0, 0) also costs 8, and this tie goes to the median, unlike the tie of a static
        // macroblock.
        f.Neighbours(cheaper ? ZelH264Mv{2, 0} : ZelH264Mv{0, 0});
        f.Mb().mb_type = 0;
        f.SetAll(kCentre, ZelH264Mv{4, 0});
        f.Full(4);
        EXPECT_EQ(f.Mb().mb_type, 0);
        EXPECT_EQ(f.Mb().mode == ZEL_H264_MB_INTER, !cheaper) << cheaper;
        EXPECT_EQ(f.Mb().base_mode_flag, cheaper ? 1 : 0) << cheaper;
        EXPECT_EQ(f.Mb().motion_prediction_flag_l0[0], cheaper ? 1 : 0) << cheaper;
        EXPECT_EQ(f.slice->ownMotion, cheaper ? 0 : 1) << cheaper;
    }
}

// The base vector is already the exact match, so 16x16 has SAD 0 and one vector to code. Four 8x8
// blocks can't lower the SAD and must code four vectors.
TEST(H264ElFull, SixteenBySixteenBelowTheEightByEightTotalSkipsTheSmallerShapes)
{
    ElOptions o;
    o.try4 = true;
    o.nonSquare = ZelVideoMeNonSquareBlockModeAll;
    ElFixture f(o);
    ASSERT_TRUE(f.l.ok && f.meOk);
    f.Textured(2, -1);
    f.Mb().mb_type = 0;
    f.SetAll(kCentre, ZelH264Mv{8, -4});
    // Marker values: a shape that is searched overwrites its total, so finding 12345 afterwards
    // proves that its search never ran.
    f.ctx.partCost[ZEL_H264_ME_PART4x4] = 12345;
    f.ctx.partCost[ZEL_H264_ME_PART8x4] = 12345;
    f.ctx.partCost[ZEL_H264_ME_PART16x8] = 12345;
    f.Full(4);
    EXPECT_EQ(f.Mb().mb_type, 0);
    EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, 8);
    EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].y, -4);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART4x4], 12345u);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART8x4], 12345u);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART16x8], 12345u);
    EXPECT_EQ(f.Mb().base_mode_flag, 1); // the base vector found again
}

// 4x4 and the non-square shapes are enabled here, yet none may be tried once 8x8 is off.
TEST(H264ElFull, WithoutEightByEightTheDecisionIsSixteenBySixteen)
{
    ElOptions o;
    o.try8 = false;
    o.try4 = true;
    o.nonSquare = ZelVideoMeNonSquareBlockModeAll;
    ElFixture f(o);
    ASSERT_TRUE(f.l.ok && f.meOk);
    f.Textured(1, 2);
    // An inherited P_8x8 type, so that the expected 0 must have been written by the decision.
    f.Mb().mb_type = 3;
    f.ctx.partCost[ZEL_H264_ME_PART8x8] = 12345;
    f.Full(4);
    EXPECT_EQ(f.Mb().mb_type, 0);
    EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART8x8], 12345u);
    EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].x, 4);
    EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV16x16].y, 8);
}

TEST(H264ElFull, FourQuadrantsOnReferenceZeroEndAsType4)
{
    ElFixture f;
    ASSERT_TRUE(f.l.ok && f.meOk);
    zeltest::MePlane tex(48, 48, 32);
    tex.FillSmooth(77);
    MeLayer::PaintAll(f.l.ref, [&](int x, int y) { return int(*tex.At(x, y)); });
    // Every quadrant moves differently, so no 16x16 vector fits them all. Quadrant 1, for example,
    // moves by (-3, 1) and must end at (-12, 4).
    const int dx[4] = {2, -3, 1, 3}, dy[4] = {-2, 1, 3, -1};
    MeLayer::PaintAll(f.l.cur, [&](int x, int y) {
        if (x < 16 || x >= 32 || y < 16 || y >= 32) return int(*tex.At(x, y));
        const int k = ((x - 16) >= 8 ? 1 : 0) + ((y - 16) >= 8 ? 2 : 0);
        return int(*tex.At(x + dx[k], y + dy[k]));
    });
    f.Mb().mb_type = 0;
    f.Full(1);
    EXPECT_EQ(f.Mb().mb_type, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.Mb().ref_idx_l0[k], 0);
        EXPECT_EQ(f.Mb().refPicId[k], 7);
        // Vector entries are laid out per 4x4 block, so quadrant k sits at 4 * k.
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].x, 4 * dx[k]) << k;
        EXPECT_EQ(f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + 4 * k].y, 4 * dy[k]) << k;
    }
    EXPECT_EQ(f.Mb().mode, ZEL_H264_MB_INTER);
    EXPECT_EQ(f.Mb().base_mode_flag, 0);
    EXPECT_EQ(f.slice->ownMotion, 1);
}

TEST(H264ElFull, SplitBelowEightByEightLosesBaseModeButKeepsTheBasePredictors)
{
    // Every 4x4 block of the centre macroblock moves on its own; the inherited P_8x8 motion
    // (4, 0) starts cheaper than the median (2, 0), so the base vectors predict every shape.
    for (const ZelVideoMeNonSquareBlockMode mode : {ZelVideoMeNonSquareBlockModeNone, ZelVideoMeNonSquareBlockModeAll}) {
        ElOptions o;
        o.try4 = true;
        o.nonSquare = mode;
        ElFixture f(o);
        ASSERT_TRUE(f.l.ok && f.meOk);
        zeltest::MePlane tex(48, 48, 32);
        tex.FillSmooth(31);
        MeLayer::PaintAll(f.l.ref, [&](int x, int y) { return int(*tex.At(x, y)); });
        MeLayer::PaintAll(f.l.cur, [&](int x, int y) {
            if (x < 16 || x >= 32 || y < 16 || y >= 32) return int(*tex.At(x, y));
            // Raster block index. The shift changes from each block to the next across and down:
            // block 0 moves by (-2, -2), block 1 by (-1, 0). No larger shape can then match well.
            const int b = ((x - 16) / 4) + 4 * ((y - 16) / 4);
            return int(*tex.At(x + (b % 5) - 2, y + ((b * 7) % 5) - 2));
        });
        // All neighbours say (2, 0), so a predictor x of 4 further down can only come from the
        // inherited vectors.
        f.Neighbours(ZelH264Mv{2, 0});
        f.SetAll(kCentre, ZelH264Mv{4, 0});
        f.Mb().mb_type = 4;
        f.ctx.partCost[ZEL_H264_ME_PART8x4] = f.ctx.partCost[ZEL_H264_ME_PART16x8] = 12345;
        // Lambda 1 keeps vector bits light, so that sixteen separate vectors can still pay off
        // through their lower SAD.
        f.Full(1);
        ASSERT_EQ(f.Mb().mb_type, 4) << mode;
        // With every shape allowed, the 4x4 total under the 8x8 total under 16x16 runs the
        // 8x4 and 4x8 searches and then leaves out 16x8 and 8x16.
        EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART8x4] != 12345u, mode == ZelVideoMeNonSquareBlockModeAll) << mode;
        EXPECT_EQ(f.ctx.partCost[ZEL_H264_ME_PART16x8], 12345u) << mode;
        int split = 0;
        for (int k = 0; k < 4; ++k) {
            if (f.Mb().sub_mb_type[k] == 3) {
                ++split;
                for (int j = 0; j < 4; ++j) EXPECT_EQ(f.ctx.mvpByShape[ZEL_H264_ME_MVP4x4][4 * k + j].x, 4) << k;
            }
        }
        // Without at least one split block the predictor checks above would have passed without
        // testing anything.
        EXPECT_GT(split, 0) << mode;
        EXPECT_NE(f.Mb().mode, ZEL_H264_MB_INTER) << "the base vectors stayed the predictors";
        // Two separate results: the final vectors differ from the inherited ones, which clears
        // base_mode_flag and sets ownMotion, while the predictor flags stay set because the base
        // vectors still predict each block.
        EXPECT_EQ(f.Mb().base_mode_flag, 0) << mode;
        EXPECT_EQ(f.slice->ownMotion, 1) << mode;
        for (ZelUint8 flag : f.Mb().motion_prediction_flag_l0) EXPECT_EQ(flag, 1) << mode;
    }
}

} // namespace
} // namespace h264eldecision_test
