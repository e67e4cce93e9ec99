// Cost tables, search configuration, and the integer and sub-sample searches of the encoder's
// motion estimation. Costs are checked against the plain interpolation and an Exp-Golomb length
// written from the code's definition (tests/common/ZelH264MeTestKit.h).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "Os/ZelProcessor.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"

namespace {

using zeltest::MePlane;

TEST(H264MeCostTables, VectorBitsAreExpGolombLengthsClampedAtTheirLimit)
{
    const struct {
        int d, bits;
    } cases[] = {{0, 1},   {1, 3},      {-1, 3},     {2, 5},     {-2, 5},  {3, 5},
                 {-3, 5},  {4, 7},      {1535, 23},  {-1535, 23}, {1536, 23}, {-4000, 23},
                 {32767, 23}, {-32768, 23}};
    for (const auto &c : cases) EXPECT_EQ(ZelH264MvDiffBits(c.d, 0), ZelUint32(c.bits)) << c.d;
    for (int d = -1535; d <= 1535; ++d) ASSERT_EQ(ZelH264MvBitsTable[d + 1535], zeltest::MeSeBits(d)) << d;
    EXPECT_EQ(ZelH264MvBitsTable[3071], 0);
    // Differences are formed in 16 bits: 32767 - (-1) wraps to -32768 and costs as -1535.
    EXPECT_EQ(ZelH264MvDiffBits(32767, -1), 23u);
    EXPECT_EQ(ZelH264MvDiffBits(-32768, 32767), 3u); // wraps to 1
    // The table by 16-bit pattern against the clamped length of every difference it stands for,
    // and the cost of differences of 32-bit operands against the sign-extend-and-clamp steps.
    const auto plain = [](ZelInt32 a, ZelInt32 b) {
        ZelInt32 d = ZelInt16(ZelUint16(a - b));
        d = d < -1535 ? -1535 : (d > 1535 ? 1535 : d);
        return ZelUint32(zeltest::MeSeBits(d));
    };
    for (ZelInt32 u = 0; u < 65536; ++u) ASSERT_EQ(ZelH264MvBitsByPatternTable.bits[u], plain(u, 0)) << u;
    for (ZelInt32 a : {-70000, -65536, -32769, -32768, -6000, -1536, -1535, -4, 0, 3, 1535, 1536, 32767, 65535, 70001})
        for (ZelInt32 b = -2048; b <= 2048; b += 7) ASSERT_EQ(ZelH264MvDiffBits(a, b), plain(a, b)) << a << " " << b;
}

TEST(H264MeCostTables, QuarterPointTableNamesTheTwoSamplesOfEachQuarterPosition)
{
    struct Ref {
        int plane, ox, oy;
    };
    const struct {
        int w, k;
        Ref a, b;
    } rows[] = {
        {0, 1, {0, -1, 0}, {3, 0, 0}},  // (-1/4, 0): b left of the centre with the centre sample
        {0, 8, {1, 0, 0}, {0, 0, 0}},   // (+1/4, +1/4): h with b
        {5, 2, {1, 0, -1}, {2, -1, -1}}, // (-1/4, -1/2) around (-1/2, -1/2): m with j
    };
    for (const auto &r : rows) {
        const ZelH264HalfPelRef &a = ZelH264QuarterPointTable[r.w].halfPelRef1[r.k];
        const ZelH264HalfPelRef &b = ZelH264QuarterPointTable[r.w].halfPelRef2[r.k];
        EXPECT_EQ(a.plane, r.a.plane) << r.w << "," << r.k;
        EXPECT_EQ(a.ox, r.a.ox);
        EXPECT_EQ(a.oy, r.a.oy);
        EXPECT_EQ(b.plane, r.b.plane);
        EXPECT_EQ(b.ox, r.b.ox);
        EXPECT_EQ(b.oy, r.b.oy);
    }
    const int dirs[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int w = 0; w < 9; ++w) {
        EXPECT_EQ(ZelH264QuarterPointTable[w].dx, dirs[w][0]);
        EXPECT_EQ(ZelH264QuarterPointTable[w].dy, dirs[w][1]);
        EXPECT_EQ(ZelH264QuarterPointTable[w].halfPelRef1[0].plane, ZEL_H264_INVALID_PEL);
        EXPECT_EQ(ZelH264QuarterPointTable[w].halfPelRef2[0].plane, ZEL_H264_INVALID_PEL);
    }
}

// A layer with a current picture and one reference, and a search configuration.
struct ConfigFixture {
    ZelLedgerAllocator ledger;
    ZelH264CodecImage cur{}, ref{};
    ZelFrameList list{};
    sLyrData layer{};
    bool ok = false;
    ConfigFixture()
    {
        ok = ZelH264CodecImageConstruct(&cur, 64, 48, 32, 16, 0, 0, 0, ledger.get()) != nullptr &&
             ZelH264CodecImageConstruct(&ref, 96, 48, 48, 24, 0, 0, 1, ledger.get()) != nullptr;
        list.refPicList0[0] = &ref;
        list.numRefIdx0 = 1;
        layer.curImage = &cur;
        layer.refList = &list;
    }
    ~ConfigFixture()
    {
        ZelH264CodecImageDestruct(&cur);
        ZelH264CodecImageDestruct(&ref);
    }
    void Configure(ZelH264MeContext *ctx, ZelVideoMeMethod method, ZelVideoMeAccuracyMode accuracy, unsigned rx,
                   unsigned ry)
    {
        ZelVideoMeConfig me;
        ASSERT_NE(ZelVideoMeConfigConstruct(&me, method, accuracy, rx, ry, true, true, false, false,
                                            ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true, false, 2,
                                            false, ledger.get()),
                  nullptr);
        ZelMEConfigure_(&layer, &me, ctx);
        ZelVideoMeConfigDestruct(&me);
    }
};

TEST(H264MeConfigure, MethodAccuracyAndRangesSetTheSearchesSwitchesAndIterations)
{
    ConfigFixture f;
    ASSERT_TRUE(f.ok);
    const struct {
        ZelVideoMeMethod method;
        ZelVideoMeAccuracyMode accuracy;
        unsigned rx, ry;
        ZelH264MeIntegerSearchFn integer;
        ZelH264MeSubPelSearchFn sub;
        int half, quarter;
        unsigned iterations;
    } cases[] = {
        {ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 16, 16, ZelMEDiamondSearch_, ZelMESubPelDiagonalSearch_,
         1, 1, 16},
        {ZelVideoMeMethodHierarchical, ZelVideoMeAccuracyModeHalPel, 16, 7, ZelMEDiamondSearch_,
         ZelMESubPelDiagonalSearch_, 1, 0, 12},
        {ZelVideoMeMethodFull, ZelVideoMeAccuracyModeIntPel, 8, 8, ZelMEFullSearch_, ZelMESubPelFullSearch_, 0, 0, 8},
        {ZelVideoMeMethodFull, ZelVideoMeAccuracyModeQtrPel, 3, 0, ZelMEFullSearch_, ZelMESubPelFullSearch_, 1, 1, 2},
        // No range at all: no sub-sample refinement either.
        {ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 0, 0, ZelMEDiamondSearch_, ZelMESubPelDiagonalSearch_, 0,
         0, 0},
    };
    for (const auto &c : cases) {
        // Each case on a new context: the ranges just loaded decide the switches, so the first
        // slice of a new thread context is refined like every later one.
        ZelH264MeContext ctx;
        ZelH264MeContextInit(&ctx);
        f.Configure(&ctx, c.method, c.accuracy, c.rx, c.ry);
        EXPECT_EQ(ctx.integerSearch, c.integer) << c.method << " " << c.accuracy;
        EXPECT_EQ(ctx.subPelSearch, c.sub);
        EXPECT_EQ(ctx.subPelSearchEl, ZelMESubSearchEl);
        EXPECT_EQ(ctx.halfPelSearch, c.half) << c.rx << "x" << c.ry;
        EXPECT_EQ(ctx.quarterPelSearch, c.quarter);
        EXPECT_EQ(ctx.searchRangeX, c.rx);
        EXPECT_EQ(ctx.searchRangeY, c.ry);
        EXPECT_EQ(ctx.searchIterations, c.iterations);
        EXPECT_EQ(ctx.searchIterationsDefault, c.iterations);
        EXPECT_EQ(ctx.searchIterationsOtherRef, 2u);
        for (ZelUint8 s : ctx.shapeSwitches) EXPECT_EQ(s, 1);
        EXPECT_EQ(ctx.srcLumaStride, ZelInt32(f.cur.image.lumaPitch));
        EXPECT_EQ(ctx.refLumaStride, ZelInt32(f.ref.image.lumaPitch));
        EXPECT_NE(ctx.srcLumaStride, ctx.refLumaStride);
    }
    // A later slice with ranges 0 turns refinement off; the next with ranges turns it on again.
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    f.Configure(&ctx, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 0, 0);
    EXPECT_EQ(ctx.halfPelSearch + ctx.quarterPelSearch, 0);
    f.Configure(&ctx, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 4, 4);
    EXPECT_EQ(ctx.halfPelSearch + ctx.quarterPelSearch, 2);
}

// A source block cut out of the reference at a known displacement, on a cone whose SAD grows
// with the distance from the true displacement, so that a diamond walk reaches it.
struct SearchFixture {
    MePlane ref{64, 64};
    MePlane src{64, 64, 0};
    ZelH264MeContext ctx;
    int bx = 24, by = 24; // the block's position in both pictures
    SearchFixture()
    {
        ZelH264MeContextInit(&ctx);
        ctx.refLuma = ref.At(bx, by);
        ctx.refLumaStride = ref.stride;
        ctx.srcLuma = src.At(bx, by);
        ctx.srcLumaStride = src.stride;
    }
    // The reference is a cone around (cx, cy); the source is the reference moved by (dx, dy), so
    // the block's best whole-sample vector is (dx, dy).
    void Cone(int dx, int dy)
    {
        const int cx = bx + 8 + dx, cy = by + 8 + dy;
        ref.Fill([&](int x, int y) {
            const int d = 6 * (std::abs(x - cx) + std::abs(y - cy));
            return d > 255 ? 0 : 255 - d;
        });
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) *src.At(x, y) = *ref.At(x + dx, y + dy);
    }
    ZelUint32 Cost(int x, int y, int w, int h, ZelH264Mv pred, ZelUint32 lambda) const
    {
        return zeltest::MeCostAt(ctx.srcLuma, ctx.srcLumaStride, ctx.refLuma, ctx.refLumaStride, 4 * x, 4 * y, pred.x,
                                 pred.y, lambda, w, h);
    }
};

TEST(H264MeDiamondSearch, FindsTheDisplacementWithinItsReachAndReportsItsCost)
{
    const struct {
        int dx, dy;
        unsigned iterations;
    } cases[] = {{0, 0, 16}, {3, -2, 16}, {-7, 5, 16}, {9, 9, 16}, {-4, -11, 16}, {2, 1, 1}, {-5, 0, 2}};
    for (const auto &c : cases) {
        SearchFixture f;
        f.Cone(c.dx, c.dy);
        f.ctx.searchIterations = c.iterations;
        const ZelH264Mv pred{0, 0}, start{0, 0};
        ZelH264Mv out{};
        ZelUint32 sad = 7, mvCost = 7;
        const ZelUint32 startCost = f.Cost(0, 0, 16, 16, pred, 4);
        const ZelUint32 cost = ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 4, &start, startCost, -32, 32, -32,
                                                   32, &sad, &mvCost);
        EXPECT_EQ(out.x, c.dx) << c.dx << "," << c.dy;
        EXPECT_EQ(out.y, c.dy);
        EXPECT_EQ(cost, f.Cost(c.dx, c.dy, 16, 16, pred, 4));
        if (c.dx != 0 || c.dy != 0) {
            EXPECT_EQ(sad + mvCost, cost);
            EXPECT_EQ(mvCost, 4 * (zeltest::MeSeBits(4 * c.dx) + zeltest::MeSeBits(4 * c.dy)));
        } else {
            EXPECT_EQ(sad, 7u); // nothing improved: the outputs stay untouched
            EXPECT_EQ(mvCost, 7u);
        }
    }
}

TEST(H264MeDiamondSearch, IterationCountsMasksWindowsAndTies)
{
    const ZelH264Mv pred{0, 0}, start{0, 0};
    ZelH264Mv out{};
    ZelUint32 sad = 0, mvCost = 0;
    {
        // No iterations: no SAD, the start and the incoming cost come back.
        SearchFixture f;
        f.Cone(3, 0);
        f.ctx.searchIterations = 0;
        EXPECT_EQ(ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 1, &start, 12345, -8, 8, -8, 8, &sad, &mvCost),
                  12345u);
        EXPECT_EQ(f.ctx.sadCount, 0u);
        EXPECT_EQ(out.x + out.y, 0);
    }
    {
        // One iteration: one large and one small diamond, no repetition, even after a move.
        SearchFixture f;
        f.Cone(6, 0);
        f.ctx.searchIterations = 1;
        ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 1, &start, ZEL_H264_ME_NO_COST, -32, 32, -32, 32, &sad,
                            &mvCost);
        EXPECT_EQ(f.ctx.sadCount, 12u);
        EXPECT_EQ(out.x, 3); // (+2, 0), then (+1, 0)
        EXPECT_EQ(out.y, 0);
    }
    {
        // A first large step that does not move goes straight to the small step.
        SearchFixture f;
        f.Cone(0, 0);
        f.ctx.searchIterations = 16;
        ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 1, &start, f.Cost(0, 0, 16, 16, pred, 1), -32, 32, -32, 32,
                            &sad, &mvCost);
        EXPECT_EQ(f.ctx.sadCount, 12u);
    }
    {
        // A move to (+2, 0) gives mask 16; the next repetition tries only 5 points (0, 2, 4, 6, 7).
        SearchFixture f;
        f.Cone(2, 0);
        ZelInt32 bx = 0, by = 0;
        ZelUint32 best = f.Cost(0, 0, 16, 16, pred, 1);
        EXPECT_EQ(ZelMEDiamondStep_(&f.ctx, &best, &sad, &mvCost, 16, 16, 0, 0, &bx, &by, 0, 0, 1, 1), 16);
        EXPECT_EQ(bx, 2);
        f.ctx.sadCount = 0;
        f.ctx.searchIterations = 2;
        ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 1, &start, f.Cost(0, 0, 16, 16, pred, 1), -32, 32, -32, 32,
                            &sad, &mvCost);
        EXPECT_EQ(f.ctx.sadCount, 8u + 5u + 4u);
        EXPECT_EQ(out.x, 2);
    }
    {
        // Two symmetric points with equal cost: the first in the order (0, -2) before (0, +2).
        SearchFixture f;
        f.ref.Fill([](int, int y) { return y == 24 + 7 - 2 || y == 24 + 7 + 2 ? 200 : 50; });
        f.src.Fill([](int, int y) { return y == 24 + 7 ? 200 : 50; });
        ZelInt32 bx = 0, by = 0;
        ZelUint32 best = ZEL_H264_ME_NO_COST;
        const ZelUint16 mask = ZelMEDiamondStep_(&f.ctx, &best, &sad, &mvCost, 16, 16, 0, 0, &bx, &by, 0, 0, 0, 1);
        EXPECT_EQ(mask, 1);
        EXPECT_EQ(by, -2);
    }
    {
        // The window bounds every candidate: a displacement outside it is not reached, and the
        // candidates stay inside; an empty window returns the start without a SAD.
        SearchFixture f;
        f.Cone(10, 0);
        f.ctx.searchIterations = 16;
        ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 1, &start, ZEL_H264_ME_NO_COST, -3, 4, -2, 2, &sad, &mvCost);
        EXPECT_EQ(out.x, 4);
        EXPECT_EQ(out.y, 0);
        f.ctx.sadCount = 0;
        EXPECT_EQ(ZelMEDiamondSearch_(&f.ctx, &pred, &out, 16, 16, 1, &start, 99, 1, 0, 0, 0, &sad, &mvCost), 99u);
        EXPECT_EQ(f.ctx.sadCount, 0u);
        EXPECT_EQ(out.x + out.y, 0);
    }
}

// The builds of the block sizes' diamonds a test walks: the plain SSE2 one and, where the
// machine has it, the AVX2 one; the processor's own choice comes back when the test ends.
struct DiamondBuilds {
    ZelProcessorInfo plain{}, avx2{};
    std::vector<const ZelProcessorInfo *> list;
    DiamondBuilds()
    {
        plain.architecture = ZEL_PROCESSOR_ARCH_X86_64;
        plain.hasSse2 = 1;
        avx2 = plain;
        avx2.hasAvx2 = 1;
        list.push_back(&plain);
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) list.push_back(&avx2);
#endif
    }
    ~DiamondBuilds() { ZelH264MeSelectSearchKernels_(ZelProcessorGetInfo()); }
};

// The block sizes' own diamonds against the general one: on every partition size (and sizes
// only the general diamond serves), pictures smooth enough for long walks, noisy, flat (every
// point ties) and of extreme samples, windows from empty to wide and cut at every side,
// predictors far and near, lambdas up to where vector costs dominate, starting costs real and
// "no result", and iteration counts from none to many: the same vector, cost, SAD, vector cost,
// window and count of SADs.
TEST(H264MeDiamondSearch, BlockSizesOwnDiamondsWalkLikeTheGeneralOne)
{
    const struct {
        const char *name;
        std::function<void(MePlane &, unsigned)> fill;
    } pictures[] = {
        {"smooth", [](MePlane &p, unsigned seed) { p.FillSmooth(seed); }},
        {"noise", [](MePlane &p, unsigned seed) { p.FillRandom(seed); }},
        {"flat", [](MePlane &p, unsigned) { p.Fill([](int, int) { return 77; }); }},
        {"extremes", [](MePlane &p, unsigned seed) {
             std::mt19937 rng(seed);
             p.Fill([&](int, int) { return (rng() & 1) != 0 ? 255 : 0; });
         }},
    };
    const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {16, 4}, {4, 16}, {8, 2}};
    // Both builds of the block sizes' diamonds walk the same cases.
    const DiamondBuilds builds;
    for (const ZelProcessorInfo *processor : builds.list) {
        SCOPED_TRACE(processor == &builds.plain ? "plain build" : "AVX2 build");
        ZelH264MeSelectSearchKernels_(processor);
        std::mt19937 rng(11);
        auto uniform = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
        int moved = 0, edged = 0;
        for (const auto &picture : pictures) {
            for (unsigned seed = 1; seed <= 3; ++seed) {
                MePlane ref(96, 96), src(96, 96, 48);
                picture.fill(ref, seed);
                // The source is the reference moved, plus a little noise where the picture has some.
                const int mx = uniform(-6, 6), my = uniform(-6, 6);
                for (int y = -40; y < 136; ++y)
                    for (int x = -40; x < 136; ++x) {
                        const int v = *ref.At(x + mx, y + my) + (picture.name[0] == 's' ? uniform(-2, 2) : 0);
                        *src.At(x, y) = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
                for (const auto &size : sizes) {
                    for (int trial = 0; trial < 24; ++trial) {
                        const int w = size[0], h = size[1];
                        const int x0 = uniform(0, 96 - w), y0 = uniform(0, 96 - h);
                        // Predictors near, and far enough that the vector differences clamp or
                        // wrap in 16 bits.
                        const int reachOfPred = trial % 6 == 4 ? 32767 : 80;
                        const ZelH264Mv pred{ZelInt16(uniform(-reachOfPred, reachOfPred)),
                                             ZelInt16(uniform(-reachOfPred, reachOfPred))};
                        const ZelH264Mv start{ZelInt16(uniform(-4, 4)), ZelInt16(uniform(-4, 4))};
                        // Lambdas small, large, and about the largest that the block sizes' diamonds
                        // cost side by side (2^23) and beyond, where costs wrap in 32 bits.
                        const ZelUint32 lambdas[] = {(1u << 23) - 1, 1u << 23, 0x12345678u, 0xffffffffu};
                        const ZelUint32 lambda = trial % 8 == 7 ? lambdas[rng() % 4]
                                                 : uniform(0, 3) == 0 ? ZelUint32(uniform(20, 200))
                                                                      : ZelUint32(uniform(0, 12));
                        // Windows from a few samples (the diamond hits the edges) to the whole reach.
                        const int reach = uniform(0, 3) == 0 ? uniform(0, 3) : 16;
                        const ZelInt32 xMin = -uniform(0, reach), xMax = uniform(0, reach) - (trial == 5 ? 2 : 0);
                        const ZelInt32 yMin = -uniform(0, reach), yMax = uniform(0, reach);
                        const ZelUint32 iterations = ZelUint32(trial == 0 ? 0 : trial == 1 ? 1 : uniform(2, 16));
                        ZelH264MeContext a, b;
                        for (ZelH264MeContext *c : {&a, &b}) {
                            ZelH264MeContextInit(c);
                            c->srcLuma = src.At(x0, y0);
                            c->srcLumaStride = src.stride;
                            c->refLuma = ref.At(x0, y0);
                            c->refLumaStride = ref.stride;
                            c->searchIterations = iterations;
                        }
                        const ZelUint32 startCost =
                            trial % 4 == 3 ? ZEL_H264_ME_NO_COST
                                           : zeltest::MeCostAt(a.srcLuma, a.srcLumaStride, a.refLuma, a.refLumaStride,
                                                               4 * start.x, 4 * start.y, pred.x, pred.y, lambda, w, h);
                        ZelH264Mv outA{}, outB{};
                        ZelUint32 sadA = 5, mvA = 6, sadB = 5, mvB = 6;
                        const ZelUint32 costA = ZelMEDiamondSearch_(&a, &pred, &outA, w, h, lambda, &start,
                                                                    startCost, xMin, xMax, yMin, yMax, &sadA, &mvA);
                        const ZelUint32 costB =
                            ZelMEDiamondSearchGeneral_(&b, &pred, &outB, w, h, lambda, &start, startCost, xMin, xMax,
                                                       yMin, yMax, &sadB, &mvB);
                        const std::string at = std::string(picture.name) + " " + std::to_string(w) + "x" +
                                               std::to_string(h) + " trial " + std::to_string(trial);
                        ASSERT_EQ(costA, costB) << at;
                        ASSERT_EQ(outA.x, outB.x) << at;
                        ASSERT_EQ(outA.y, outB.y) << at;
                        ASSERT_EQ(sadA, sadB) << at;
                        ASSERT_EQ(mvA, mvB) << at;
                        ASSERT_EQ(a.sadCount, b.sadCount) << at;
                        ASSERT_EQ(a.winMinX, b.winMinX) << at;
                        ASSERT_EQ(a.winMaxY, b.winMaxY) << at;
                        moved += outA.x != start.x || outA.y != start.y;
                        edged += outA.x == start.x + xMin || outA.x == start.x + xMax || outA.y == start.y + yMin ||
                                 outA.y == start.y + yMax;
                    }
                }
            }
        }
        // The cases reach what they are meant to: walks that move and walks stopped by the window.
        EXPECT_GT(moved, 300);
        EXPECT_GT(edged, 100);
    }
}

// A macroblock's 8x8 searches after its 16x16 one in the same context, as the decision runs
// them: every result as the general diamond gives it on a fresh context, whether the 8x8 block
// starts where the 16x16 walk stayed (whose sums it may take), elsewhere, in another reference,
// or against the window's edge; and a slice's configuration forgets what the last walk left.
TEST(H264MeDiamondSearch, QuartersAfterTheirMacroblockWalkLikeTheGeneralOne)
{
    const DiamondBuilds builds;
    enum Start { kWhereItStayed, kItsStart, kAway };
    const struct {
        const char *name;
        Start start;
        bool otherRef;
        int reach; // of the 8x8 block's window (1: every step meets its edge)
    } quarters[] = {
        {"where the walk stayed", kWhereItStayed, false, 16},
        {"where the walk stayed, window's edge", kWhereItStayed, false, 1},
        {"where the walk stayed, other reference", kWhereItStayed, true, 16},
        {"the walk's start", kItsStart, false, 16},
        {"away", kAway, false, 16},
    };
    for (const ZelProcessorInfo *processor : builds.list) {
        SCOPED_TRACE(processor == &builds.plain ? "plain build" : "AVX2 build");
        ZelH264MeSelectSearchKernels_(processor);
        std::mt19937 rng(5);
        auto uniform = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
        int stayed = 0, left = 0;
        for (unsigned seed = 1; seed <= 6; ++seed) {
            MePlane ref(96, 96), other(96, 96), src(96, 96, 48);
            if (seed % 3 == 0) {
                ref.Fill([](int x, int y) { return (x + 2 * y) & 1 ? 90 : 91; }); // ties everywhere
            } else {
                ref.FillSmooth(seed);
            }
            other.FillRandom(seed);
            const int mx = uniform(-5, 5), my = uniform(-5, 5);
            for (int y = -40; y < 136; ++y)
                for (int x = -40; x < 136; ++x) {
                    const int v = *ref.At(x + mx, y + my) + uniform(-3, 3);
                    *src.At(x, y) = ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            // One context through all of the picture's macroblocks, as one slice's thread.
            ZelH264MeContext ctx;
            ZelH264MeContextInit(&ctx);
            ctx.searchIterations = 16;
            for (int mb = 0; mb < 40; ++mb) {
                const int x0 = 16 * uniform(0, 5), y0 = 16 * uniform(0, 5);
                // Starting on the motion, the 16x16 walk mostly stays; one sample off, it moves.
                const ZelH264Mv start16{ZelInt16(mx + (mb % 3 == 2 ? 1 : 0)), ZelInt16(my)};
                const ZelH264Mv pred{ZelInt16(uniform(-40, 40)), ZelInt16(uniform(-40, 40))};
                const ZelUint32 lambda = mb % 7 == 6 ? 1u << 23 : ZelUint32(uniform(0, 16));
                ctx.srcLuma = src.At(x0, y0);
                ctx.srcLumaStride = src.stride;
                ctx.refLuma = ref.At(x0, y0);
                ctx.refLumaStride = ref.stride;
                ZelH264Mv found{};
                ZelUint32 sad = 0, mvCost = 0;
                const ZelUint32 startCost16 = zeltest::MeCostAt(ctx.srcLuma, src.stride, ctx.refLuma, ref.stride,
                                                                4 * start16.x, 4 * start16.y, pred.x, pred.y, lambda,
                                                                16, 16);
                ZelMEDiamondSearch_(&ctx, &pred, &found, 16, 16, lambda, &start16, startCost16, -16, 16, -16, 16, &sad,
                                    &mvCost);
                stayed += found.x == start16.x && found.y == start16.y;
                for (const auto &q : quarters) {
                    for (int k = 0; k < 4; ++k) {
                        const int x = x0 + 8 * (k & 1), y = y0 + 8 * (k >> 1);
                        const ZelH264Mv start = q.start == kWhereItStayed ? found
                                                : q.start == kItsStart ? start16
                                                                        : ZelH264Mv{ZelInt16(found.x - 2), found.y};
                        const ZelH264Mv p{ZelInt16(pred.x + uniform(-8, 8)), ZelInt16(pred.y)};
                        const ZelUint32 startCost = zeltest::MeCostAt(src.At(x, y), src.stride,
                                                                      (q.otherRef ? other : ref).At(x, y), ref.stride,
                                                                      4 * start.x, 4 * start.y, p.x, p.y, lambda, 8, 8);
                        ZelH264MeContext fresh;
                        ZelH264MeContextInit(&fresh);
                        fresh.searchIterations = ctx.searchIterations;
                        for (ZelH264MeContext *c : {&ctx, &fresh}) {
                            c->srcLuma = src.At(x, y);
                            c->srcLumaStride = src.stride;
                            c->refLuma = (q.otherRef ? other : ref).At(x, y);
                            c->refLumaStride = ref.stride;
                        }
                        const ZelUint64 counted = ctx.sadCount;
                        ZelH264Mv outA{}, outB{};
                        ZelUint32 sadA = 1, mvA = 2, sadB = 1, mvB = 2;
                        const ZelUint32 costA = ZelMEDiamondSearch_(&ctx, &p, &outA, 8, 8, lambda, &start, startCost,
                                                                    -q.reach, q.reach, -q.reach, q.reach, &sadA, &mvA);
                        const ZelUint32 costB =
                            ZelMEDiamondSearchGeneral_(&fresh, &p, &outB, 8, 8, lambda, &start, startCost, -q.reach,
                                                       q.reach, -q.reach, q.reach, &sadB, &mvB);
                        const std::string at = std::string(q.name) + ", seed " + std::to_string(seed) +
                                               ", macroblock " + std::to_string(mb) + ", quarter " + std::to_string(k);
                        ASSERT_EQ(costA, costB) << at;
                        ASSERT_EQ(outA.x, outB.x) << at;
                        ASSERT_EQ(outA.y, outB.y) << at;
                        ASSERT_EQ(sadA, sadB) << at;
                        ASSERT_EQ(mvA, mvB) << at;
                        ASSERT_EQ(ctx.sadCount - counted, fresh.sadCount) << at;
                    }
                }
            }
            // A new slice over pictures whose samples changed in place: nothing of the last
            // macroblock's walk is taken.
            ctx.srcLuma = src.At(32, 32);
            ctx.refLuma = ref.At(32, 32);
            const ZelH264Mv start{ZelInt16(mx), ZelInt16(my)}, pred{0, 0};
            ZelH264Mv found{};
            ZelUint32 sad = 0, mvCost = 0;
            ZelMEDiamondSearch_(&ctx, &pred, &found, 16, 16, 4, &start,
                                zeltest::MeCostAt(ctx.srcLuma, src.stride, ctx.refLuma, ref.stride, 4 * start.x,
                                                  4 * start.y, 0, 0, 4, 16, 16),
                                -16, 16, -16, 16, &sad, &mvCost);
            left += ctx.quarterSads.src != nullptr;
            ConfigFixture slice;
            ASSERT_TRUE(slice.ok);
            slice.Configure(&ctx, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 16, 16);
            other.FillSmooth(seed + 10);
            std::copy(other.buf.begin(), other.buf.end(), ref.buf.begin());
            ZelH264MeContext fresh;
            ZelH264MeContextInit(&fresh);
            for (ZelH264MeContext *c : {&ctx, &fresh}) {
                c->srcLuma = src.At(32, 32);
                c->srcLumaStride = src.stride;
                c->refLuma = ref.At(32, 32);
                c->refLumaStride = ref.stride;
                c->searchIterations = 16;
            }
            ZelH264Mv outA{}, outB{};
            ZelUint32 sadA = 1, mvA = 2, sadB = 1, mvB = 2;
            const ZelUint32 costA = ZelMEDiamondSearch_(&ctx, &pred, &outA, 8, 8, 4, &found, ZEL_H264_ME_NO_COST, -16,
                                                        16, -16, 16, &sadA, &mvA);
            const ZelUint32 costB = ZelMEDiamondSearchGeneral_(&fresh, &pred, &outB, 8, 8, 4, &found,
                                                               ZEL_H264_ME_NO_COST, -16, 16, -16, 16, &sadB, &mvB);
            EXPECT_EQ(costA, costB) << seed;
            EXPECT_EQ(outA.x, outB.x) << seed;
            EXPECT_EQ(outA.y, outB.y) << seed;
            EXPECT_EQ(sadA, sadB) << seed;
        }
        // The cases reach what they are meant to: 16x16 walks that stay and walks that move, and
        // slices configured after a walk that left its sums.
        EXPECT_GT(stayed, 60);
        EXPECT_LT(stayed, 230);
        EXPECT_GT(left, 2);
    }
}

TEST(H264MeFullSearch, VisitsTheWholeWindowInOrderAndKeepsTheEarliestOfEqualCosts)
{
    SearchFixture f;
    f.ref.FillRandom(3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) *f.src.At(x, y) = *f.ref.At(x - 2, y + 1);
    const ZelH264Mv pred{-4, 0}, start{1, -1};
    ZelH264Mv out{};
    ZelUint32 sad = 0, mvCost = 0;
    // Window offsets from the start (1, -1): x -4..1, y 0..3 holds (-2, +1).
    ZelUint32 cost = ZelMEFullSearch_(&f.ctx, &pred, &out, 8, 8, 3, &start, ZEL_H264_ME_NO_COST, -4, 1, 0, 3, &sad,
                                      &mvCost);
    EXPECT_EQ(f.ctx.sadCount, 24u);
    EXPECT_EQ(out.x, -2);
    EXPECT_EQ(out.y, 1);
    EXPECT_EQ(sad, 0u);
    EXPECT_EQ(cost, 3u * (zeltest::MeSeBits(-8 + 4) + zeltest::MeSeBits(4)));
    // An empty window: the start and the incoming cost.
    f.ctx.sadCount = 0;
    EXPECT_EQ(ZelMEFullSearch_(&f.ctx, &pred, &out, 8, 8, 3, &start, 5, 2, 1, 0, 3, &sad, &mvCost), 5u);
    EXPECT_EQ(f.ctx.sadCount, 0u);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, -1);
    // Equal costs everywhere (flat pictures, lambda 0): the first candidate, x outer, y inner.
    f.ref.Fill([](int, int) { return 9; });
    f.src.Fill([](int, int) { return 10; });
    cost = ZelMEFullSearch_(&f.ctx, &pred, &out, 8, 8, 0, &start, ZEL_H264_ME_NO_COST, -2, 2, -1, 1, &sad, &mvCost);
    EXPECT_EQ(cost, 64u);
    EXPECT_EQ(out.x, -1);
    EXPECT_EQ(out.y, -2);
    // The start itself is among the candidates but must be strictly cheaper than the incoming.
    EXPECT_EQ(ZelMEFullSearch_(&f.ctx, &pred, &out, 8, 8, 0, &start, 64, 0, 0, 0, 0, &sad, &mvCost), 64u);
}

// The diagonal walk written out from its rules over costs computed by the plain interpolation:
// the order of the half-sample axis points, the diagonal pair on the side of the last improving
// axis point, and the quarter-sample points with their two diagonals.
void OracleDiagonal(const ZelUint8 *src, int srcStride, const ZelUint8 *ref, int refStride, bool halfPel,
                    bool quarterPel, ZelH264Mv pred, ZelH264Mv centre, ZelH264Mv *best, ZelUint32 *bestCost,
                    ZelUint32 lambda, int w, int h)
{
    static const int kDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1}, kDy[9] = {0, 0, 0, -1, 1, -1, -1, 1, 1};
    auto offer = [&](int x, int y) {
        const ZelUint32 c = zeltest::MeCostAt(src, srcStride, ref, refStride, x, y, pred.x, pred.y, lambda, w, h);
        if (c >= *bestCost) return false;
        *bestCost = c;
        *best = ZelH264Mv{ZelInt16(x), ZelInt16(y)};
        return true;
    };
    int win = 0;
    if (halfPel) {
        int last = 0;
        for (int k = 1; k <= 4; ++k)
            if (offer(centre.x + 2 * kDx[k], centre.y + 2 * kDy[k])) last = k;
        win = last;
        static const int kDiag[5][2] = {{0, 0}, {7, 5}, {8, 6}, {5, 6}, {7, 8}};
        for (int i = 0; i < 2 && last != 0; ++i) {
            const int k = kDiag[last][i];
            if (offer(centre.x + 2 * kDx[k], centre.y + 2 * kDy[k])) win = k;
        }
    }
    if (quarterPel) {
        const int qx = win ? best->x : centre.x, qy = win ? best->y : centre.y;
        int bp = 0;
        for (int k = 1; k <= 4; ++k)
            if (offer(qx + kDx[k], qy + kDy[k])) bp = k;
        static const int kDiag[5][2] = {{0, 0}, {7, 5}, {8, 6}, {5, 6}, {7, 8}};
        for (int i = 0; i < 2 && bp != 0; ++i) {
            const int k = kDiag[bp][i];
            offer(qx + kDx[k], qy + kDy[k]);
        }
    }
}

TEST(H264MeDiagonalSearch, EveryCandidateCostsWhatTheStandardsInterpolationGivesInTheWalksOrder)
{
    MePlane ref(64, 64), src(64, 64, 0);
    int trials = 0, moved = 0;
    // With the kernels of each processor this one can stand for (the planes and SADs differ in
    // how much of the planes they make before a neighbour wins); its own come back at the end.
    struct Restore {
        ~Restore() { ZelH264MeSelectKernels_(ZelProcessorGetInfo()); }
    } restore;
    const struct {
        const char *name;
        bool ssse3, avx2;
    } processors[] = {{"SSE2", false, false}, {"SSSE3", true, false}, {"AVX2", true, true}};
    for (const auto &processor : processors)
    for (unsigned seed = 1; seed <= 12; ++seed) {
        if (processor.avx2 && !__builtin_cpu_supports("avx2")) continue;
        SCOPED_TRACE(processor.name);
        ZelProcessorInfo info = *ZelProcessorGetInfo();
        info.hasSsse3 = processor.ssse3;
        info.hasAvx2 = processor.avx2;
        ZelH264MeSelectKernels_(&info);
        ref.FillSmooth(seed);
        // A source that lies between samples of the reference: the reference averaged with a
        // neighbour, plus some noise.
        std::mt19937 rng(seed);
        src.Fill([&](int x, int y) {
            return (*ref.At(x + int(seed % 3), y + int(seed % 2)) + *ref.At(x + 1, y + 1) + int(rng() % 7)) / 2;
        });
        for (const auto &size : {std::pair{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}}) {
            for (int mode = 0; mode < 3; ++mode) {
                const bool half = mode != 1, quarter = mode != 2;
                const ZelH264Mv centre{ZelInt16(4 * int(rng() % 5) - 8), ZelInt16(4 * int(rng() % 5) - 8)};
                const ZelH264Mv pred{ZelInt16(int(rng() % 33) - 16), ZelInt16(int(rng() % 33) - 16)};
                const ZelUint32 lambda = 1 + rng() % 8;
                const ZelUint8 *s = src.At(20, 20), *r = ref.At(20, 20);
                ZelUint32 startCost = zeltest::MeCostAt(s, src.stride, r, ref.stride, centre.x, centre.y, pred.x,
                                                        pred.y, lambda, size.first, size.second);
                ZelH264Mv got = centre, want = centre;
                ZelUint32 gotCost = startCost, wantCost = startCost;
                ZelH264SubPelMotionEstimationDiagonalSearch(s, src.stride, r, ref.stride, half, quarter, pred, centre,
                                                            &got, &gotCost, lambda, size.first, size.second);
                OracleDiagonal(s, src.stride, r, ref.stride, half, quarter, pred, centre, &want, &wantCost, lambda,
                               size.first, size.second);
                ASSERT_EQ(got.x, want.x) << "seed " << seed << " " << size.first << "x" << size.second << " mode "
                                         << mode;
                ASSERT_EQ(got.y, want.y);
                ASSERT_EQ(gotCost, wantCost);
                ++trials;
                moved += (got.x != centre.x || got.y != centre.y) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(moved, trials / 2); // the cases exercise the walk, not only its start
}

TEST(H264MeDiagonalSearch, NoStrictlyCheaperCandidateLeavesTheRunningBestAsItWas)
{
    MePlane ref(48, 48), src(48, 48, 0);
    ref.FillSmooth(4);
    src.FillSmooth(4);
    const ZelUint8 *s = src.At(16, 16), *r = ref.At(16, 16);
    // The source equals the reference: the centre costs 0 and nothing beats it; a running best
    // elsewhere than the centre is kept with its cost.
    ZelH264Mv out{6, -2};
    ZelUint32 cost = 0;
    ZelH264SubPelMotionEstimationDiagonalSearch(s, src.stride, r, ref.stride, 1, 1, ZelH264Mv{0, 0}, ZelH264Mv{0, 0},
                                                &out, &cost, 1, 16, 16);
    EXPECT_EQ(out.x, 6);
    EXPECT_EQ(out.y, -2);
    EXPECT_EQ(cost, 0u);
    // A tie with the incoming best keeps the incoming vector: the source is the reference's
    // half sample at (-1/2, 0), so that point costs bits(-2) + bits(0) = 6 with lambda 1 and
    // every other candidate far more on a random texture.
    MePlane noisy(48, 48), half(48, 48, 0);
    noisy.FillRandom(8);
    ZelH264LumaMc_C_(noisy.At(15, 16), noisy.stride, half.At(16, 16), half.stride, 2, 0, 16, 16);
    for (const ZelUint32 incoming : {6u, 7u}) {
        out = ZelH264Mv{40, 40};
        cost = incoming;
        ZelH264SubPelMotionEstimationDiagonalSearch(half.At(16, 16), half.stride, noisy.At(16, 16), noisy.stride, 1, 1,
                                                    ZelH264Mv{0, 0}, ZelH264Mv{0, 0}, &out, &cost, 1, 16, 16);
        EXPECT_EQ(cost, 6u) << incoming;
        EXPECT_EQ(out.x, incoming == 6u ? 40 : -2);
        EXPECT_EQ(out.y, incoming == 6u ? 40 : 0);
    }
}

TEST(H264MeSubPelFullSearch, GridsOfHalfThenQuarterSamplesAroundTheCentre)
{
    MePlane ref(64, 64), src(64, 64, 0);
    ref.FillSmooth(9);
    src.Fill([&](int x, int y) { return (*ref.At(x - 1, y) + *ref.At(x, y) + 1) / 2; });
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    ctx.srcLuma = src.At(24, 24);
    ctx.srcLumaStride = src.stride;
    ctx.refLuma = ref.At(24, 24);
    ctx.refLumaStride = ref.stride;
    for (const auto &rq : {std::pair{0, 0}, {1, 1}, {2, 1}, {1, -1}, {-1, 2}}) {
        ctx.halfPelSearch = rq.first;
        ctx.quarterPelSearch = rq.second;
        ctx.sadCount = 0;
        const ZelH264Mv centre{4, 0}, pred{0, 0};
        const ZelUint32 lambda = 2;
        ZelH264Mv out{};
        const ZelUint32 cost = ZelMESubPelFullSearch_(&ctx, centre, &out, ZEL_H264_ME_NO_COST, 0, 0, 16, 16, lambda);
        // Oracle: the same grids, x outer and y inner, strictly cheaper wins.
        ZelUint32 best = ZEL_H264_ME_NO_COST;
        int bx = centre.x, by = centre.y, count = 0;
        auto tryAt = [&](int x, int y) {
            ++count;
            const ZelUint32 c = zeltest::MeCostAt(ctx.srcLuma, src.stride, ctx.refLuma, ref.stride, x, y, pred.x,
                                                  pred.y, lambda, 16, 16);
            if (c < best) best = c, bx = x, by = y;
        };
        if (rq.first >= 0)
            for (int i = -2 * rq.first; i <= 2 * rq.first; i += 2)
                for (int j = -2 * rq.first; j <= 2 * rq.first; j += 2) tryAt(centre.x + i, centre.y + j);
        const int qx = bx, qy = by;
        if (rq.second >= 0)
            for (int i = -rq.second; i <= rq.second; ++i)
                for (int j = -rq.second; j <= rq.second; ++j) tryAt(qx + i, qy + j);
        EXPECT_EQ(cost, best) << rq.first << "," << rq.second;
        EXPECT_EQ(out.x, bx);
        EXPECT_EQ(out.y, by);
        EXPECT_EQ(ctx.sadCount, ZelUint64(count));
    }
    // R = 0, Q = 0 evaluates only the centre twice and changes nothing unless it is cheaper.
    ctx.halfPelSearch = ctx.quarterPelSearch = 0;
    ZelH264Mv out{};
    EXPECT_EQ(ZelMESubPelFullSearch_(&ctx, ZelH264Mv{4, 0}, &out, 0, 0, 0, 16, 16, 2), 0u);
    EXPECT_EQ(out.x, 4);
}

TEST(H264MeSubSearchEl, VisitsTheIntegerSamplesAroundTheInterLayerVector)
{
    // The source is the reference at one whole-sample column c (row 0); sub-sample stages off.
    // A column that the walk visits is found (its SAD is 0); one that no walk from this vector
    // can reach is not. The walk steps away from zero on the side of the half sample.
    const struct {
        int x0, column;
        bool found;
    } cases[] = {{-6, -1, true}, {-6, -2, true}, {-6, 0, false}, {6, 1, true},  {6, 2, true},
                 {6, 0, false},  {-2, 0, true},  {-2, -1, true}, {-2, 1, false}, {8, 3, true}, {8, 4, false}};
    for (const auto &c : cases) {
        MePlane ref(64, 64), src(64, 64, 0);
        ref.FillRandom(21);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) *src.At(x, y) = *ref.At(x + c.column, y);
        ZelH264MeContext ctx;
        ZelH264MeContextInit(&ctx);
        ctx.srcLuma = src.At(24, 24);
        ctx.srcLumaStride = src.stride;
        ctx.refLuma = ref.At(24, 24);
        ctx.refLumaStride = ref.stride;
        ZelH264Mv mv{ZelInt16(c.x0), 0};
        const ZelUint32 incoming = 1000000;
        const ZelUint32 cost = ZelMESubSearchEl(&ctx, &mv, incoming, 8, 8, 1);
        if (c.found) {
            EXPECT_EQ(mv.x, 4 * c.column) << c.x0 << " column " << c.column;
            EXPECT_EQ(cost, zeltest::MeSeBits(4 * c.column - c.x0) + 1u);
            EXPECT_EQ(mv.y, 0);
        } else {
            EXPECT_NE(mv.x, 4 * c.column) << c.x0 << " column " << c.column;
        }
        // Half-sample x: (h, l) and five more; integer x: four around the incoming vector.
        EXPECT_EQ(ctx.sadCount, (c.x0 & 2 ? 6u : 4u) + 12u);
    }
    // Integer vector (g = 0): the incoming cost is the start; a step right that improves makes
    // the next candidate, (bx - 1, by), the incoming position again (no further gain).
    MePlane ref(64, 64), src(64, 64, 0);
    ref.FillRandom(22);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) *src.At(x, y) = *ref.At(x + 1, y);
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    ctx.srcLuma = src.At(24, 24);
    ctx.srcLumaStride = src.stride;
    ctx.refLuma = ref.At(24, 24);
    ctx.refLumaStride = ref.stride;
    ZelH264Mv mv{0, 0};
    EXPECT_EQ(ZelMESubSearchEl(&ctx, &mv, 500000, 8, 8, 1), zeltest::MeSeBits(4) + 1u);
    EXPECT_EQ(mv.x, 4);
    EXPECT_EQ(ctx.sadCount, 4u + 12u);
    // Nothing cheaper than the incoming cost: vector and cost stay.
    mv = ZelH264Mv{0, 0};
    EXPECT_EQ(ZelMESubSearchEl(&ctx, &mv, 0, 8, 8, 1), 0u);
    EXPECT_EQ(mv.x, 0);
}

} // namespace
