// Pre-analysis: the scene-change decision on its thresholds, neighbour counts at corners, edges
// and inside, the block state over TL0 and upper-layer pictures, the spatial-filter strengths, and
// the detection, filter and plane passes over real pictures through the portable and dispatched
// kernels.
#include "Video/CodecCommon/ZelPreAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"
#include "common/ZelLogCapture.h"

namespace preanalysis_test {

TEST(ZelVideoSceneChange, ThresholdsAndLines)
{
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    struct Case {
        ZelUint32 bkg, blocks, sad, sadBlocks;
        ZelBool low;
        ZelUint expected;
    } cases[] = {
        {100, 100, 0, 100, false, 0},               // every block background
        {100, 100, 0xFFFFFFFFu, 100, true, 0},      // still static whatever the difference
        {99, 100, 0, 100, false, 1},                // one block moving
        {9, 100, 8192 * 100 + 1, 100, false, 3},    // strong
        {9, 100, 8192 * 100, 100, false, 2},        // sadSum at the strong bound: normal
        {10, 100, 8192 * 100 + 1, 100, false, 2},   // 10 background: at most normal
        {19, 100, 2048 * 100 + 1, 100, false, 2},   // normal
        {20, 100, 2048 * 100 + 1, 100, false, 1},   // 5a = b
        {19, 100, 2048 * 100, 100, false, 1},       // sadSum at the normal bound
        {79, 100, 0, 100, true, 2},                 // low frame rate: below four fifths
        {79, 100, 0, 100, false, 1},
        {80, 100, 0, 100, true, 1},                 // exactly four fifths
    };
    for (const auto &c : cases) {
        ZelLogCapture log("info@ZelVideoCodecCommon");
        EXPECT_EQ(ZelVideoSceneChangeDetection(c.bkg, c.blocks, c.sad, c.sadBlocks, c.low), c.expected)
            << c.bkg << "/" << c.blocks << " " << c.sad << "/" << c.sadBlocks << " low " << c.low;
        const std::string args = std::to_string(c.bkg) + "/" + std::to_string(c.blocks) +
                                 ", sadSum=" + std::to_string(c.sad) + "/" + std::to_string(c.sadBlocks);
        EXPECT_EQ(log.Count("SCD - Strong Scene Change Detected numBkgPpBlks=" + args), c.expected == 3u);
        EXPECT_EQ(log.Count("SCD - Normal Scene Change Detected numBkgPpBlks=" + args), c.expected == 2u);
        EXPECT_EQ(log.records.size(), c.expected >= 2 ? 1u : 0u);
    }
    ZelVideoCodecCommonUninitialize();
}

// A grid of records with the background bit and the block-sum differences given per block.
std::vector<ZelPreAnalysisBlock> Grid(const std::vector<int> &bkg, const std::vector<ZelUint32> &sums = {})
{
    std::vector<ZelPreAnalysisBlock> r(bkg.size());
    for (std::size_t i = 0; i < bkg.size(); ++i) {
        r[i].flags = ZelUint8(bkg[i] ? 1 : 0);
        r[i].blockSumDiff = sums.empty() ? 0 : sums[i];
    }
    return r;
}

TEST(ZelPreAnalysisNeighbours, CornersEdgesInsideAndDiagonals)
{
    // 3 x 3 blocks, all background but the centre.
    const auto all = Grid({1, 1, 1, 1, 0, 1, 1, 1, 1});
    struct Case {
        const char *name;
        ZelUint index;
        ZelBool top, bottom, left, right;
        ZelUint expected;
    } cases[] = {
        {"top-left corner: 4 + right, below, diagonal", 0, false, true, false, true, 4 + 2},  // centre is not background
        {"bottom-right corner", 8, true, false, true, false, 4 + 2},
        {"top edge: 2 + five neighbours less the centre", 1, false, true, true, true, 2 + 4},
        {"inside: eight neighbours", 4, true, true, true, true, 8},
        {"no sides: only the credit", 4, false, false, false, false, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelPreAnalysisCountBackgroundNeighbours(all.data(), c.index, 3, c.top, c.bottom, c.left, c.right),
                  c.expected)
            << c.name;
    // A corner whose three existing neighbours are background counts 7.
    const auto corner = Grid({0, 1, 1, 1});
    EXPECT_EQ(ZelPreAnalysisCountBackgroundNeighbours(corner.data(), 0, 2, false, true, false, true), 7u);
    // A diagonal counts only when both of its sides exist: an inside block told it has no left
    // column loses the left side and both left diagonals, and gains the edge credit.
    const auto diag = Grid({1, 0, 0, 0, 0, 0, 1, 0, 0});
    EXPECT_EQ(ZelPreAnalysisCountBackgroundNeighbours(diag.data(), 4, 3, true, true, true, true), 2u);
    EXPECT_EQ(ZelPreAnalysisCountBackgroundNeighbours(diag.data(), 4, 3, true, true, false, true), 2u);
    EXPECT_EQ(ZelPreAnalysisCountBackgroundNeighbours(diag.data(), 4, 3, true, true, true, false), 4u);

    // Quiet neighbours compare blockSumDiff with the threshold.
    const auto sums = Grid({0, 0, 0, 0, 0, 0, 0, 0, 0}, {9, 10, 11, 0, 500, 9, 10, 100, 3});
    EXPECT_EQ(ZelPreAnalysisCountQuietNeighbours(sums.data(), 4, 3, true, true, true, true, 10), 4u);
    EXPECT_EQ(ZelPreAnalysisCountQuietNeighbours(sums.data(), 0, 3, false, true, false, true, 10), 4u + 1u);
    EXPECT_EQ(ZelPreAnalysisCountQuietNeighbours(sums.data(), 7, 3, true, false, true, true, 10), 2u + 3u);
}

// Random records (every flag bit, sums around the threshold): every block of a 5 x 4 grid that
// has the sides it is told of, under every combination of them, counts its background and quiet
// neighbours as the definition says (the edge credit, the sides, the diagonals of two sides).
TEST(ZelPreAnalysisNeighbours, EveryBlockAndSideCombinationCountsAsDefined)
{
    std::mt19937 rng(5);
    constexpr ZelUint kW = 5, kH = 4;
    constexpr ZelUint32 kThreshold = 40;
    std::vector<ZelPreAnalysisBlock> r(kW * kH);
    for (int round = 0; round < 20; ++round) {
        for (auto &b : r) {
            b.flags = ZelUint8(rng());
            b.blockSumDiff = ZelUint32(rng() % (2 * kThreshold));
        }
        for (ZelUint index = 0; index < kW * kH; ++index)
            for (unsigned sides = 0; sides < 16; ++sides) {
                const ZelUint row = index / kW, col = index % kW;
                const bool top = (sides & 1) && row > 0, bottom = (sides & 2) && row + 1 < kH;
                const bool left = (sides & 4) && col > 0, right = (sides & 8) && col + 1 < kW;
                ZelUint background = ((!top || !bottom) ? 2u : 0u) + ((!left || !right) ? 2u : 0u), quiet = background;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dy == 0 && dx == 0) || (dy < 0 && !top) || (dy > 0 && !bottom) || (dx < 0 && !left) ||
                            (dx > 0 && !right))
                            continue;
                        const ZelPreAnalysisBlock &n = r[std::size_t(int(index) + dy * int(kW) + dx)];
                        background += n.flags & ZEL_PREANALYSIS_BKG_Y;
                        quiet += n.blockSumDiff < kThreshold ? 1u : 0u;
                    }
                ASSERT_EQ(ZelPreAnalysisCountBackgroundNeighbours(r.data(), index, kW, top, bottom, left, right),
                          background)
                    << index << " " << sides;
                ASSERT_EQ(ZelPreAnalysisCountQuietNeighbours(r.data(), index, kW, top, bottom, left, right, kThreshold),
                          quiet)
                    << index << " " << sides;
            }
    }
}

TEST(ZelPreAnalysisNeighbours, SmoothingClearsLoneBackgroundAfterFivePictures)
{
    auto r = Grid({1, 0, 0, 0, 1, 0, 0, 0, 0});
    for (auto &b : r) b.smoothed = ZelUint8(b.flags & 0x0F);
    // The centre has one background neighbour: 1 <= 5, kept during the first five pictures.
    EXPECT_EQ(ZelPreAnalysisSmoothBlock(r.data(), 4, 3, true, true, true, true, 5), 1u);
    EXPECT_EQ(r[4].smoothed, 0x11);
    EXPECT_EQ(ZelPreAnalysisSmoothBlock(r.data(), 4, 3, true, true, true, true, 6), 1u);
    EXPECT_EQ(r[4].smoothed, 0x10);
    // A corner with its credit and background neighbours above 5 keeps its bit.
    auto c = Grid({1, 1, 1, 1});
    c[0].smoothed = 0x0F;
    EXPECT_EQ(ZelPreAnalysisSmoothBlock(c.data(), 0, 2, false, true, false, true, 100), 7u);
    EXPECT_EQ(c[0].smoothed, 0x7F);
}

constexpr ZelUint32 kR = 64;  // the luma block threshold

TEST(ZelPreAnalysisBlockState, StillBlockIsHeldAndItsActivityFades)
{
    ZelPreAnalysisBlock b{};
    b.activity = 0;
    b.blockSumDiff = kR - 1;
    b.encoderWord1 = 200;
    // holdLimit 6: still on the 1st to 6th TL0 analysis, held from the 7th.
    for (int i = 1; i <= 6; ++i) {
        ZelPreAnalysisUpdateBlockState(&b, 4, 0, 0, kR, 6);
        EXPECT_EQ(b.stillCount, i);
        EXPECT_EQ(b.flags, ZEL_PREANALYSIS_TL0) << i;
        EXPECT_EQ(b.age, i);
        EXPECT_EQ(b.activity, 60);
    }
    ZelPreAnalysisUpdateBlockState(&b, 4, 0, 0, kR, 6);
    EXPECT_EQ(b.flags, 0x8F);
    EXPECT_EQ(b.age, 0);
    EXPECT_EQ(b.activity, 59);
    for (int i = 0; i < 200; ++i) ZelPreAnalysisUpdateBlockState(&b, 4, 0, 0, kR, 6);
    EXPECT_EQ(b.activity, -24);
    EXPECT_EQ(b.flags, 0x8F);

    // Three quiet neighbours never hold, however long the block is still.
    ZelPreAnalysisBlock few{};
    few.blockSumDiff = 0;
    for (int i = 0; i < 20; ++i) ZelPreAnalysisUpdateBlockState(&few, 3, 0, 0, kR, 0);
    EXPECT_EQ(few.stillCount, 20);
    EXPECT_EQ(few.flags & ZEL_PREANALYSIS_HELD, 0);

    // The first encoder word 3 doubles the step.
    ZelPreAnalysisBlock fast{};
    fast.encoderWord0 = 3;
    ZelPreAnalysisUpdateBlockState(&fast, 0, 0, 0, kR, 6);
    EXPECT_EQ(fast.stillCount, 2);
}

TEST(ZelPreAnalysisBlockState, TlZeroStillnessRules)
{
    struct Case {
        const char *name;
        ZelUint8 flags;
        ZelUint32 sum;
        ZelUint quiet;
        ZelInt32 word1;
        ZelUint16 expectedStill;
    } cases[] = {
        {"background bit counts as still", 1, 10 * kR, 0, 0, 6},
        {"below R", 0, kR - 1, 0, 0, 6},
        {"seven quiet neighbours, below 2R", 0, 2 * kR - 1, 7, 0, 6},
        {"six quiet neighbours, below 2R, moving word: reset", 0, 2 * kR - 1, 6, 149, 0},
        {"six quiet neighbours, below 2R, word above 149: kept", 0, 2 * kR - 1, 6, 150, 5},
        {"at 2R: reset whatever the word", 0, 2 * kR, 6, 1000, 0},
        {"held block moving: kept", 0x80, 2 * kR, 0, 0, 5},
    };
    for (const auto &c : cases) {
        ZelPreAnalysisBlock b{};
        b.flags = c.flags;
        b.stillCount = 5;
        b.blockSumDiff = c.sum;
        b.encoderWord1 = c.word1;
        ZelPreAnalysisUpdateBlockState(&b, c.quiet, 0, 0, kR, 100);
        EXPECT_EQ(b.stillCount, c.expectedStill) << c.name;
        EXPECT_EQ(b.flags & (ZEL_PREANALYSIS_BKG_Y | ZEL_PREANALYSIS_HELD), 0) << c.name;
        EXPECT_TRUE(b.flags & ZEL_PREANALYSIS_TL0) << c.name;
    }
    // Bits 4 to 6 keep their value through both outcomes.
    ZelPreAnalysisBlock keep{};
    keep.flags = 0x70;
    ZelPreAnalysisUpdateBlockState(&keep, 8, 0, 0, kR, 0);
    EXPECT_EQ(keep.flags, 0xFF);
    keep.flags = 0x70;
    keep.blockSumDiff = 1000;
    ZelPreAnalysisUpdateBlockState(&keep, 8, 0, 0, kR, 0);
    EXPECT_EQ(keep.flags, 0x78);
}

TEST(ZelPreAnalysisBlockState, UpperLayers)
{
    struct Case {
        const char *name;
        ZelUint layer;
        ZelUint8 flags;
        ZelUint32 sum;
        ZelUint16 age;
        ZelInt16 activity;
        ZelUint8 expectedFlags;
        ZelUint16 expectedAge;
        ZelInt16 expectedActivity;
    } cases[] = {
        {"held, background", 1, 0x81, 10 * kR, 3, 10, 0x87, 0, 9},
        {"held, below 2R", 2, 0x80, 2 * kR - 1, 3, -24, 0x87, 0, -24},
        {"held, at 2R", 3, 0x86, 2 * kR, 3, 10, 0x86, 4, 60},
        {"not held, background", 1, 0x07, 0, 3, 10, 0x06, 4, 60},
        {"layer 4, age set", 4, 0x07, 0, 1, 10, 0x07, 1, 60},
        {"layer 4, age 0", 4, 0x00, 10 * kR, 0, 10, 0x00, 0, 9},
    };
    for (const auto &c : cases) {
        ZelPreAnalysisBlock b{};
        b.flags = c.flags;
        b.blockSumDiff = c.sum;
        b.age = c.age;
        b.activity = c.activity;
        b.stillCount = 9;
        ZelPreAnalysisUpdateBlockState(&b, 8, c.layer, 0, kR, 0);
        EXPECT_EQ(b.flags, c.expectedFlags) << c.name;
        EXPECT_EQ(b.age, c.expectedAge) << c.name;
        EXPECT_EQ(b.activity, c.expectedActivity) << c.name;
        EXPECT_EQ(b.stillCount, 9) << c.name;
    }
}

TEST(ZelPreAnalysisFilter, StrengthByTypeAndActivity)
{
    struct Case {
        ZelUint type;
        ZelInt16 activity;
        ZelUint8 smoothed;
        ZelUint expected;
    } cases[] = {
        {3, 60, 0, 7},  {3, 0, 0, 4},   {3, 30, 0, 5},   {3, -24, 0, 4},
        {2, 60, 0, 4},  {2, 0, 0, 2},   {2, 16, 0, 3},
        {1, 60, 0, 3},  {1, 29, 0, 2},  {1, 0, 111, 2},  {1, 0, 112, 0}, {1, -5, 0x7F, 0},
        {4, 60, 0, 10}, {7, 0, 0, 13},  {0, 60, 0, 0},
    };
    for (const auto &c : cases) {
        ZelPreAnalysisBlock b{};
        b.activity = c.activity;
        b.smoothed = c.smoothed;
        EXPECT_EQ(ZelPreAnalysisFilterStrength(c.type, &b), c.expected)
            << "type " << c.type << " activity " << c.activity << " smoothed " << int(c.smoothed);
    }
}

// Pictures of 3 x 2 macroblocks with their planes, for the passes.
struct Pictures {
    static constexpr ZelUint kCols = 3, kRows = 2, kW = 48, kH = 32;
    std::vector<ZelUint8> cy, cu, cv, ry, ru, rv, oy, ou, ov, sy;
    std::vector<ZelPreAnalysisBlock> blocks = std::vector<ZelPreAnalysisBlock>(kCols * kRows);
    alignas(16) ZelUint8 scratch[256];

    Pictures()
        : cy(kW * kH), cu(kW * kH / 4), cv(kW * kH / 4), ry(kW * kH), ru(kW * kH / 4), rv(kW * kH / 4), oy(kW * kH, 0),
          ou(kW * kH / 4, 0), ov(kW * kH / 4, 0), sy(kW * kH, 0)
    {
        for (ZelUint i = 0; i < kW * kH; ++i) cy[i] = ry[i] = ZelUint8(40 + (i * 7 % 131));
        for (ZelUint i = 0; i < kW * kH / 4; ++i) {
            cu[i] = ru[i] = ZelUint8(100 + i % 17);
            cv[i] = rv[i] = ZelUint8(140 - i % 13);
        }
    }
    // Moves the luma of one macroblock far from the reference.
    void Move(ZelUint mb)
    {
        const ZelUint x0 = mb % kCols * 16, y0 = mb / kCols * 16;
        for (ZelUint y = 0; y < 16; ++y)
            for (ZelUint x = 0; x < 16; ++x) cy[(y0 + y) * kW + x0 + x] = ZelUint8(255 - cy[(y0 + y) * kW + x0 + x]);
    }
    ZelUint32 Detect(const ZelTemporalFilter *tf, const ZelDynamicRange *dr, ZelBool filterOn, ZelBool secondCopy,
                     ZelBool noDispatch, ZelBool useDispatch, ZelUint32 *maxAsd, ZelUint first = 0,
                     ZelUint last = kCols * kRows - 1)
    {
        return ZelPreAnalysisDetectBackground(blocks.data(), tf, dr, cy.data(), cu.data(), cv.data(), kW, kW / 2, ry.data(),
                                              ru.data(), rv.data(), kW, kW / 2, sy.data(), kW, scratch, oy.data(),
                                              ou.data(), ov.data(), kW, kW / 2, first, last, kCols, 4, filterOn, secondCopy,
                                              noDispatch, maxAsd, useDispatch);
    }
};

class ZelPreAnalysisPass : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelVideoCommonInitialize()); }
    static void TearDownTestSuite() { ZelVideoCommonUninitialize(); }
    void SetUp() override
    {
        ASSERT_NE(ZelTemporalFilterConstructDefault_(&tf_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelDynamicRangeConstruct(&flat_, 0, 0, 0, 255, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        ZelTemporalFilterDestruct(&tf_);
        ZelDynamicRangeDestruct(&flat_);
    }
    ZelTemporalFilter tf_;
    ZelDynamicRange flat_;
};

TEST_F(ZelPreAnalysisPass, DetectionCountsBackgroundAndLargestDifference)
{
    ASSERT_NE(ZelTemporalFilterMacroblock, nullptr);
    struct Case {
        const char *name;
        ZelBool noDispatch, useDispatch;
    } cases[] = {{"detection kernel", false, false}, {"detection kernel, no dispatch", true, true},
                 {"dispatched temporal filter", false, true}};
    for (const auto &c : cases) {
        Pictures p;
        for (auto &b : p.blocks) b.flags = 0xF8;  // bits 4 to 7 kept, bit 3 replaced
        ZelUint32 maxAsd = 12345;
        EXPECT_EQ(p.Detect(&tf_, &flat_, true, false, c.noDispatch, c.useDispatch, &maxAsd), 6u) << c.name;
        EXPECT_EQ(maxAsd, 0u) << c.name;
        for (const auto &b : p.blocks) EXPECT_EQ(b.flags, 0xF7) << c.name;
        EXPECT_EQ(p.oy, p.cy) << c.name;  // identical pictures pass through
        EXPECT_EQ(p.ou, p.cu) << c.name;

        Pictures q;
        q.Move(4);
        EXPECT_EQ(q.Detect(&tf_, &flat_, true, false, c.noDispatch, c.useDispatch, &maxAsd), 5u) << c.name;
        EXPECT_EQ(maxAsd, q.blocks[4].blockSumDiff) << c.name;
        EXPECT_GT(maxAsd, 0u) << c.name;
        EXPECT_EQ(q.blocks[4].flags & 1, 0) << c.name;
        // A range covers only its own blocks.
        Pictures r;
        r.Move(1);
        EXPECT_EQ(r.Detect(&tf_, &flat_, true, false, c.noDispatch, c.useDispatch, &maxAsd, 2, 4), 3u) << c.name;
        EXPECT_EQ(maxAsd, 0u) << c.name;
        EXPECT_EQ(r.blocks[1].flags, 0) << c.name;
    }
}

TEST_F(ZelPreAnalysisPass, WithoutFilterMapsLumaAndCopiesChroma)
{
    for (ZelBool second : {false, true}) {
        Pictures p;
        ZelUint32 maxAsd = 7;
        EXPECT_EQ(p.Detect(&tf_, &flat_, false, second, false, true, &maxAsd), 0u);
        EXPECT_EQ(maxAsd, 7u);
        EXPECT_EQ(p.oy, p.cy);
        EXPECT_EQ(p.ou, p.cu);
        EXPECT_EQ(p.ov, p.cv);
        EXPECT_EQ(p.sy == p.cy, second);
    }
}

TEST_F(ZelPreAnalysisPass, FilterSmoothsIntoTheSecondOutputOrCopiesBack)
{
    Pictures p;
    p.oy = p.cy;
    for (auto &b : p.blocks) b.activity = 60;
    p.blocks[0].activity = -24;
    p.blocks[0].smoothed = 0x7F;  // type 1 at activity below 1 with 7 neighbours: copied
    ZelPreAnalysisFilter(p.blocks.data(), &tf_, &flat_, p.ry.data(), Pictures::kW, p.sy.data(), Pictures::kW, p.oy.data(),
                         Pictures::kW, 0, 5, Pictures::kCols, Pictures::kRows, 4, true, 1, false);
    for (ZelUint y = 0; y < 16; ++y) {
        EXPECT_EQ(std::memcmp(&p.sy[y * Pictures::kW], &p.oy[y * Pictures::kW], 16), 0) << y;
        // The top two rows of the picture are copied by the smoother; below them block 1 is smoothed.
        if (y >= 2) {
            EXPECT_NE(std::memcmp(&p.sy[y * Pictures::kW + 16], &p.oy[y * Pictures::kW + 16], 16), 0) << y;
        }
    }
    // Without filterOn the second output comes back into the output.
    std::vector<ZelUint8> smoothed = p.sy;
    ZelPreAnalysisFilter(p.blocks.data(), &tf_, &flat_, p.ry.data(), Pictures::kW, p.sy.data(), Pictures::kW, p.oy.data(),
                         Pictures::kW, 0, 5, Pictures::kCols, Pictures::kRows, 4, false, 3, true);
    EXPECT_EQ(p.oy, smoothed);
    // Type 0 touches nothing.
    Pictures q;
    q.oy = q.cy;
    ZelPreAnalysisFilter(q.blocks.data(), &tf_, &flat_, q.ry.data(), Pictures::kW, q.sy.data(), Pictures::kW, q.oy.data(),
                         Pictures::kW, 0, 5, Pictures::kCols, Pictures::kRows, 4, true, 0, true);
    EXPECT_EQ(q.oy, q.cy);
    EXPECT_EQ(q.sy, std::vector<ZelUint8>(q.sy.size(), 0));
}

TEST_F(ZelPreAnalysisPass, HeldBackgroundTakesTheReferenceWhereTheChangeIsSmall)
{
    Pictures p;
    for (auto &v : p.ry) v = ZelUint8(v + 1);  // small noise everywhere
    p.oy = p.cy;
    p.blocks[1].smoothed = 1;
    ZelPreAnalysisFilter(p.blocks.data(), &tf_, &flat_, p.ry.data(), Pictures::kW, p.sy.data(), Pictures::kW, p.oy.data(),
                         Pictures::kW, 0, 5, Pictures::kCols, Pictures::kRows, 4, true, 0, true);
    for (ZelUint y = 0; y < Pictures::kH; ++y)
        for (ZelUint x = 0; x < Pictures::kW; ++x) {
            const bool held = y < 16 && x >= 16 && x < 32;
            EXPECT_EQ(p.oy[y * Pictures::kW + x], held ? p.ry[y * Pictures::kW + x] : p.cy[y * Pictures::kW + x])
                << x << "," << y;
        }
    // A dynamic-range slope turns the hold off.
    ZelDynamicRange sloped;
    ASSERT_NE(ZelDynamicRangeConstruct(&sloped, 0, 128, 0, 255, ZelAllocatorGetDefault()), nullptr);
    Pictures q;
    for (auto &v : q.ry) v = ZelUint8(v + 1);
    q.oy = q.cy;
    q.blocks[1].smoothed = 1;
    ZelPreAnalysisFilter(q.blocks.data(), &tf_, &sloped, q.ry.data(), Pictures::kW, q.sy.data(), Pictures::kW, q.oy.data(),
                         Pictures::kW, 0, 5, Pictures::kCols, Pictures::kRows, 4, true, 0, true);
    EXPECT_EQ(q.oy, q.cy);
    ZelDynamicRangeDestruct(&sloped);
}

TEST(ZelPreAnalysisSmoothPlane, LevelZeroCopiesAndFlatPlanesStayFlat)
{
    constexpr ZelUint kW = 40, kH = 24;  // partial blocks at the right and bottom
    std::vector<ZelUint8> src(kW * kH), dst(kW * kH, 0);
    for (ZelUint i = 0; i < src.size(); ++i) src[i] = ZelUint8(i * 13 % 251);
    ZelPreAnalysisSmoothPlane(src.data(), kW, dst.data(), kW, 0, kW, kH);
    EXPECT_EQ(dst, src);
    for (ZelUint level : {1u, 2u, 3u, 4u}) {
        std::vector<ZelUint8> flat(kW * kH, 90), out(kW * kH, 0);
        ZelPreAnalysisSmoothPlane(flat.data(), kW, out.data(), kW, level, kW, kH);
        EXPECT_EQ(out, flat) << level;
        std::vector<ZelUint8> textured(kW * kH, 0);
        ZelPreAnalysisSmoothPlane(src.data(), kW, textured.data(), kW, level, kW, kH);
        EXPECT_NE(textured, src) << level;
    }
}

// Marks through strides into a codec's own records: only the given range is written, a block is
// marked unless all three of its background bits are set, and the other bits of the flags count
// for nothing.
TEST(ZelVideoMarkBlocks, MarksBlocksThatAreNotBackgroundInTheRange)
{
    struct Entry {
        ZelUint32 word;
        ZelUint8 flags;
        ZelUint8 mark;
        ZelUint16 pad;
    };
    const ZelUint8 flags[] = {0x07, 0x0F, 0x87, 0x03, 0x05, 0x06, 0x00, 0xF8, 0x07, 0x01};
    const ZelUint8 want[] = {0xEE, 0, 0, 1, 1, 1, 1, 1, 0, 0xEE};
    std::vector<Entry> e(sizeof flags);
    for (ZelSizeT i = 0; i < e.size(); ++i) e[i] = Entry{0x12345678u, flags[i], 0xEE, 0};
    ZelVideoMarkBlocks(&e[0].flags, sizeof(Entry), &e[0].mark, sizeof(Entry), 1, 8);
    for (ZelSizeT i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].mark, want[i]) << i;
        EXPECT_EQ(e[i].flags, flags[i]) << i;
        EXPECT_EQ(e[i].word, 0x12345678u) << i;
    }
}

} // namespace preanalysis_test
