/*
 * Checks layouts, rectangle helpers and the template table against exact numbers and general
 * rules. The SystemMaker tests share a fixture that constructs one maker per test, and its Layout
 * helper hands back the rectangles and size classes of a request. Further tests build their own
 * makers to look at construction, destruction and the orientation flags. The last group reads
 * zelLayoutTemplateLists_ directly, and the fixture test for featured tiles consults the same
 * table to decide what the maker owes. Expected pixels follow from the table and the maker's
 * settings, so a change to either can move them.
 */
#include "Utils/ZelLayoutMaker.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "common/ZelLedgerAllocator.h"

// Stands at global scope, outside the unnamed namespace, so that argument-dependent lookup finds
// it when std::vector or gtest compares rectangles from inside their own namespaces.
bool operator==(const ZelRect &a, const ZelRect &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// gtest prints a rectangle through this operator when a comparison fails; without it the message
// would show raw bytes.
std::ostream &operator<<(std::ostream &o, const ZelRect &r)
{
    return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

using Rects = std::vector<ZelRect>;

// The renderer's maker: cells of 16:9, narrowing by up to 25 percent, no flattening, featured
// grouping on, orientation flags not honoured, full cover preferred.
class SystemMaker : public ::testing::Test {
protected:
    // The allowances 25 and 0 become minimum percents of 75 and 100: a tile may narrow from 16:9
    // to 12:9, which is 4:3, but may not get flatter.
    void SetUp() override { ZelLayoutMakerConstruct(&maker_, 16, 9, 25, 0, true, false, true, ledger_); }
    // TearDown runs before the fixture's members are destroyed, so the ledger still exists while
    // the maker is destructed.
    void TearDown() override { ZelLayoutMakerDestruct(&maker_); }

    // Runs one request that is expected to succeed and returns its rectangles in tile order. The
    // size classes are handed out only when the caller passes a vector for them.
    Rects Layout(ZelUint n, ZelUint featured, ZelUint w, ZelUint h, std::vector<ZelUint> *classes = nullptr)
    {
        Rects rects(n);
        std::vector<ZelUint> sizes(n);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns one. After a failure the caller still gets n
        // entries.
        EXPECT_TRUE(ZelLayoutMakerGetLayout(&maker_, n, featured, w, h, rects.data(), sizes.data()));
        if (classes) *classes = sizes;
        return rects;
    }

    ZelLedgerAllocator ledger_;
    ZelLayoutMaker maker_;
};

// Two rows traced: one tile in 900x720 is too narrow for 16:9, so it takes the 4:3 limit, 900x675,
// and half of the spare 45 rows, rounded down, puts its top at 22. Three tiles with one featured
// in 1280x720 use three columns of 426.67 and two rows of 320; the big tile spans two of each,
// ends at 853, and the 80 spare rows leave 40 above.
TEST_F(SystemMaker, PlacesEachTileCountForEveryScreenShape)
{
    struct Case {
        ZelUint n, featured, w, h;
        Rects rects;
        std::vector<ZelUint> classes; // empty: not checked
    } cases[] = {
        {1, 1, 1280, 720, {{0, 0, 1280, 720}}, {0}},
        {1, 1, 960, 720, {{0, 0, 960, 720}}, {}},
        {1, 1, 900, 720, {{0, 22, 900, 697}}, {}},
        {1, 1, 1000, 1000, {{0, 125, 1000, 875}}, {}},
        {1, 1, 1281, 720, {{0, 0, 1280, 720}}, {}},
        {1, 1, 1920, 800, {{249, 0, 1671, 800}}, {}},
        {2, 0, 1280, 720, {{0, 120, 640, 600}, {640, 120, 1280, 600}}, {0, 0}},
        {2, 1, 1280, 720, {{0, 120, 640, 600}, {640, 120, 1280, 600}}, {0, 0}},
        {2, 2, 720, 1280, {{0, 100, 720, 640}, {0, 640, 720, 1180}}, {}},
        {3, 3, 1280, 720, {{320, 0, 960, 360}, {0, 360, 640, 720}, {640, 360, 1280, 720}}, {}},
        {3, 1, 1280, 720, {{0, 40, 853, 680}, {853, 40, 1280, 360}, {853, 360, 1280, 680}}, {0, 1, 1}},
        {3, 1, 720, 1280, {{0, 235, 720, 775}, {0, 775, 360, 1045}, {360, 775, 720, 1045}}, {}},
        {3, 3, 720, 1280, {{0, 0, 720, 426}, {0, 426, 720, 853}, {0, 853, 720, 1280}}, {}},
        {3, 3, 1920, 300, {{160, 0, 693, 300}, {693, 0, 1226, 300}, {1226, 0, 1760, 300}}, {}},
        {4, 4, 1280, 720, {{0, 0, 640, 360}, {640, 0, 1280, 360}, {0, 360, 640, 720}, {640, 360, 1280, 720}}, {}},
        {4, 1, 1280, 720, {{0, 0, 960, 720}, {960, 0, 1280, 240}, {960, 240, 1280, 480}, {960, 480, 1280, 720}}, {}},
        {5, 1, 1280, 720,
         {{0, 0, 1024, 720}, {1024, 0, 1280, 180}, {1024, 180, 1280, 360}, {1024, 360, 1280, 540}, {1024, 540, 1280, 720}},
         {0, 1, 1, 1, 1}},
        {5, 2, 1280, 720,
         {{0, 0, 640, 432}, {640, 0, 1280, 432}, {0, 432, 426, 720}, {426, 432, 853, 720}, {853, 432, 1280, 720}},
         {0, 0, 1, 1, 1}},
        {5, 5, 1280, 720,
         {{213, 40, 640, 360}, {640, 40, 1066, 360}, {0, 360, 426, 680}, {426, 360, 853, 680}, {853, 360, 1280, 680}},
         {}},
        {7, 1, 1280, 720,
         {{0, 72, 768, 648}, {768, 72, 1024, 264}, {1024, 72, 1280, 264}, {768, 264, 1024, 456}, {1024, 264, 1280, 456},
          {768, 456, 1024, 648}, {1024, 456, 1280, 648}},
         {}},
        {7, 2, 1280, 720,
         {{0, 24, 640, 504}, {640, 24, 1280, 504}, {0, 504, 256, 696}, {256, 504, 512, 696}, {512, 504, 768, 696},
          {768, 504, 1024, 696}, {1024, 504, 1280, 696}},
         {}},
        {7, 7, 1280, 720,
         {{213, 0, 640, 240}, {640, 0, 1066, 240}, {0, 240, 426, 480}, {426, 240, 853, 480}, {853, 240, 1280, 480},
          {213, 480, 640, 720}, {640, 480, 1066, 720}},
         {}},
    };
    for (const Case &c : cases) {
        std::vector<ZelUint> classes;
        // Compares the whole vector, so the order of the tiles counts as well as their places. The
        // message names the request, since all rows share this line.
        EXPECT_EQ(Layout(c.n, c.featured, c.w, c.h, &classes), c.rects)
            << c.n << " tiles, " << c.featured << " featured, " << c.w << "x" << c.h;
        if (!c.classes.empty()) {
            EXPECT_EQ(classes, c.classes) << c.n << " tiles, " << c.featured << " featured";
        }
    }
}

// Four columns and four rows split 1280x720 into 320x180 tiles, exactly 16:9, so the area is
// filled without narrowing. Tile 5, for example, sits at column 1, row 1, with its corner at
// 320,180.
TEST_F(SystemMaker, SixteenEqualTilesTakeTheFourByFourGrid)
{
    const Rects rects = Layout(16, 16, 1280, 720);
    for (ZelUint i = 0; i < 16; ++i) {
        const ZelInt x = static_cast<ZelInt>(i % 4) * 320, y = static_cast<ZelInt>(i / 4) * 180;
        // The parentheses around the braced rectangle are needed: the preprocessor would otherwise
        // split the macro's arguments at its commas.
        EXPECT_EQ(rects[i], (ZelRect{x, y, x + 320, y + 180})) << i;
    }
}

TEST_F(SystemMaker, ThirtyTwoEqualTilesPreferTheRoundedGridThatFillsTheArea)
{
    const Rects rects = Layout(32, 0, 1920, 1080);
    // The 6x6 grid without its corners: 320x180 tiles, the first at the second column.
    EXPECT_EQ(rects[0], (ZelRect{320, 0, 640, 180}));
    // The top row holds four tiles, 0 to 3, so tile 4 opens the second row, which has no missing
    // corner and starts at the left edge.
    EXPECT_EQ(rects[4], (ZelRect{0, 180, 320, 360}));
    // Rows of 4, 6, 6, 6, 6 and 4 tiles make 32; the last one ends at column five of six, 1600,
    // leaving the corner free.
    EXPECT_EQ(rects[31], (ZelRect{1280, 900, 1600, 1080}));
}

// An area without width or height is a valid request, not a refusal: Layout expects success, and
// the tiles collapse to points.
TEST_F(SystemMaker, EmptyAreasGiveEmptyTiles)
{
    // With no width the tiles have no height either, and all of them land on the vertical middle,
    // 720 / 2 = 360. The next line is the same for the horizontal middle, 640.
    for (const ZelRect &r : Layout(4, 4, 0, 720)) EXPECT_EQ(r, (ZelRect{0, 360, 0, 360}));
    for (const ZelRect &r : Layout(4, 4, 1280, 0)) EXPECT_EQ(r, (ZelRect{640, 0, 640, 0}));
    // In a single pixel the fractional edges round down, so tiles end up empty, and the last one
    // keeps a width of 1 but no height.
    EXPECT_EQ(Layout(3, 3, 1, 1), (Rects{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}));
}

TEST_F(SystemMaker, CountsWithoutATemplateListAreRefused)
{
    // Both arrays are longer than the largest small count tried, 40, and are filled with marker
    // values, so a refused call that wrote any of these entries would show up in the loops at the
    // end.
    ZelRect rects[41];
    ZelUint classes[41];
    for (ZelRect &r : rects) r = ZelRect{7, 7, 7, 7};
    for (ZelUint &c : classes) c = 99;
    // Takes in both ends of the supported range 1 to 32, zero and 33, and the largest 32-bit
    // count.
    for (ZelUint n : {0u, 33u, 40u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(ZelLayoutMakerGetLayout(&maker_, n, 1, 1280, 720, rects, classes)) << n;
    }
    // Areas whose edges do not fit a signed coordinate.
    EXPECT_FALSE(ZelLayoutMakerGetLayout(&maker_, 4, 1, 0x80000000u, 720, rects, classes));
    EXPECT_FALSE(ZelLayoutMakerGetLayout(&maker_, 4, 1, 1280, 0xFFFFFFFFu, rects, classes));
    for (const ZelRect &r : rects) EXPECT_EQ(r, (ZelRect{7, 7, 7, 7}));
    for (ZelUint c : classes) EXPECT_EQ(c, 99u);
}

// Whatever is asked, the tiles lie inside the area and do not overlap, and the size classes
// count the changes of size along the tiles.
TEST_F(SystemMaker, TilesStayInsideTheAreaAndApart)
{
    // The fixed seed makes each run test the same 3000 requests, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        // The featured count runs from 0 to 33, so it can also exceed the number of tiles; such
        // requests must still give a proper layout.
        const ZelUint n = 1 + rng() % 32, f = rng() % 34;
        // About a quarter of the widths, and likewise of the heights, are below 8, zero included,
        // where rounding matters most; the others stay below 4000, so the casts to ZelInt below
        // lose nothing.
        const ZelUint w = rng() % 4 == 0 ? rng() % 8 : rng() % 4000, h = rng() % 4 == 0 ? rng() % 8 : rng() % 4000;
        std::vector<ZelUint> classes;
        const Rects rects = Layout(n, f, w, h, &classes);
        for (ZelUint i = 0; i < n; ++i) {
            const ZelRect &r = rects[i];
            ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= ZelInt(w) && r.bottom <= ZelInt(h) && r.left <= r.right &&
                        r.top <= r.bottom)
                << r << " in " << w << "x" << h;
            for (ZelUint j = 0; j < i; ++j) {
                const ZelRect &o = rects[j];
                // Right and bottom edges are exclusive, so tiles that share an edge are apart: 0
                // to 640 and 640 to 1280 pass. An empty tile strictly inside another one would
                // still count as an overlap.
                const bool apart = r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top;
                ASSERT_TRUE(apart) << r << " overlaps " << o << " (" << n << " tiles in " << w << "x" << h << ")";
            }
            if (i > 0) {
                // A class may repeat or rise by one from tile to tile, never fall or skip;
                // together with the check that tile 0 has class 0 this makes it a running count of
                // sizes.
                ASSERT_TRUE(classes[i] == classes[i - 1] || classes[i] == classes[i - 1] + 1);
            }
        }
        ASSERT_EQ(classes[0], 0u);
    }
}

// With featured grouping, a request whose featured tiles can form a size group of their own gets
// such a layout: the featured tiles share one size, the others one smaller size.
TEST_F(SystemMaker, FeaturedTilesStandOutWhereATemplateAllows)
{
    for (ZelUint n = 2; n <= 32; ++n) {
        for (ZelUint f = 1; f < n; ++f) {
            bool available = false;
            const ZelLayoutTemplateList &list = zelLayoutTemplateLists_[n];
            for (ZelUint t = 0; t < list.count && !available; ++t) {
                const ZelLayoutTemplateTile *tiles = list.templates[t].tiles;
                // Sides never grow along a template, so comparing the two ends of a run proves the
                // whole run equal. Sides 3,3,2,2,2 qualify for two featured tiles, but not for
                // one, because tile 1 with side 3 then differs from tile 4 with side 2.
                available = tiles[0].side == tiles[f - 1].side && tiles[f].side == tiles[n - 1].side &&
                            tiles[f - 1].side != tiles[f].side;
            }
            // Without a matching template the maker may group the tiles as it likes, so such pairs
            // are not judged.
            if (!available) continue;
            std::vector<ZelUint> classes;
            Layout(n, f, 1920, 1080, &classes);
            // Classes start at 0 and do not fall, so class 0 on the last featured tile covers all
            // featured ones. Class 1 on both the first and the last other tile likewise covers
            // everything between them.
            EXPECT_EQ(classes[f - 1], 0u) << n << " tiles, " << f << " featured";
            EXPECT_EQ(classes[f], 1u) << n << " tiles, " << f << " featured";
            EXPECT_EQ(classes[n - 1], 1u) << n << " tiles, " << f << " featured";
        }
    }
}

TEST(ZelLayoutMaker, ConstructionTurnsAllowancesIntoMinimumPercents)
{
    struct Case {
        // The minimum is 100 minus the allowance and stops at 0, so 250 gives 0 rather than a
        // wrapped unsigned number.
        ZelUint allowance, percent;
    } cases[] = {{0, 100}, {25, 75}, {99, 1}, {100, 0}, {250, 0}};
    for (const Case &c : cases) {
        ZelLayoutMaker maker;
        ASSERT_EQ(ZelLayoutMakerConstruct(&maker, 4, 3, c.allowance, c.allowance, false, true, false, nullptr), &maker);
        EXPECT_EQ(maker.minWidthPercent, c.percent);
        EXPECT_EQ(maker.minHeightPercent, c.percent);
        EXPECT_EQ(maker.aspectWidth, 4u);
        EXPECT_EQ(maker.aspectHeight, 3u);
        EXPECT_FALSE(maker.groupFeatured);
        EXPECT_TRUE(maker.useOrientationFlags);
        EXPECT_FALSE(maker.preferFull);
        for (void *slot : maker.reservedBlocks) EXPECT_EQ(slot, nullptr);
        for (void *slot : maker.reservedBlocks2) EXPECT_EQ(slot, nullptr);
        ZelLayoutMakerDestruct(&maker);
    }
}

// Places blocks in the tables by hand, so the release is tested apart from any layout request.
TEST(ZelLayoutMaker, DestructionReleasesWhatTheReservedTablesHold)
{
    ZelLedgerAllocator ledger;
    ZelLayoutMaker maker;
    ZelLayoutMakerConstruct(&maker, 16, 9, 25, 0, true, false, true, ledger);
    // Slot 0 belongs to count 1, slot 527 to the last position of count 32.
    maker.reservedBlocks[0] = ZelAllocatorAllocate(ledger, 64 * zelLayoutTemplateLists_[1].count);
    // Count n owns n slots after those of the smaller counts: 32 starts at 1 + 2 + ... + 31 = 496
    // and its last position is 496 + 31 = 527. The block size is 64 bytes per template of that
    // count, here 64 * 8 = 512.
    maker.reservedBlocks[527] = ZelAllocatorAllocate(ledger, 64 * zelLayoutTemplateLists_[32].count);
    maker.reservedBlocks2[3] = ZelAllocatorAllocate(ledger, 64 * zelLayoutTemplateLists_[3].count);
    ZelLayoutMakerDestruct(&maker);
    // The ledger must report nothing left, which covers the first, the last and the second table's
    // block alike.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Seven equal tiles in a portrait area take the staggered template transposed; a maker that
// honours the orientation flags may use it upright only and settles for a column of tiles.
TEST(ZelLayoutMaker, OrientationFlagsKeepUprightOnlyTemplatesUpright)
{
    ZelLayoutMaker free, strict;
    ZelLayoutMakerConstruct(&free, 16, 9, 25, 0, true, false, true, nullptr);
    ZelLayoutMakerConstruct(&strict, 16, 9, 25, 0, true, true, true, nullptr);
    ZelRect rects[7];
    // The size classes are optional: a null pointer is accepted and the call still succeeds.
    ASSERT_TRUE(ZelLayoutMakerGetLayout(&free, 7, 7, 720, 1280, rects, nullptr));
    // Transposed, the template is four units wide and eight high. A unit is 720 / 4 = 180 wide
    // and, narrowed to 4:3, 135 high, so the 1080 rows used leave 100 above. Tile 0 starts one
    // unit down, at 235.
    EXPECT_EQ(rects[0], (ZelRect{0, 235, 360, 505}));
    EXPECT_EQ(rects[3], (ZelRect{360, 100, 720, 370}));
    ASSERT_TRUE(ZelLayoutMakerGetLayout(&strict, 7, 7, 720, 1280, rects, nullptr));
    // Seven rows of 1280 / 7 = 182.86 allow a 16:9 width of 325; half of the remaining 395
    // columns, rounded down, gives the left edge 197.
    EXPECT_EQ(rects[0], (ZelRect{197, 0, 522, 182}));
    EXPECT_EQ(rects[6], (ZelRect{197, 1097, 522, 1280}));
    ZelLayoutMakerDestruct(&free);
    ZelLayoutMakerDestruct(&strict);
}

// Inside shrinks one dimension until the ratio fits, and around grows the other: 100x100 at 2:1
// becomes 100x50 or 200x100, both about the same centre. A zero in the ratio leaves the rectangle
// unchanged. With an odd remainder the halves differ: width 15 cut to 10 loses 3 columns at the
// left and 2 at the right.
TEST(ZelRect, FitAspectKeepsTheMiddle)
{
    struct Case {
        ZelRect in;
        ZelUint aw, ah;
        bool inside;
        ZelRect out;
    } cases[] = {
        {{-5, -3, 10, 7}, 1, 1, true, {-2, -3, 8, 7}},
        {{0, 0, 100, 100}, 2, 1, true, {0, 25, 100, 75}},
        {{0, 0, 100, 100}, 2, 1, false, {-50, 0, 150, 100}},
        {{0, 0, 160, 90}, 16, 9, true, {0, 0, 160, 90}},
        {{0, 0, 160, 90}, 16, 9, false, {0, 0, 160, 90}},
        {{10, 10, 20, 30}, 0, 9, true, {10, 10, 20, 30}},
        {{10, 10, 20, 30}, 16, 0, false, {10, 10, 20, 30}},
        {{0, 0, 1920, 1080}, 4, 3, true, {240, 0, 1680, 1080}},
    };
    for (const Case &c : cases) {
        ZelRect r = c.in;
        ZelRectFitAspect(&r, c.aw, c.ah, c.inside);
        EXPECT_EQ(r, c.out) << c.in << " to " << c.aw << ":" << c.ah << (c.inside ? " inside" : " around");
    }
}

TEST(ZelRect, UnionIsTheBoundingBoxAndMayWriteOverItsInput)
{
    const ZelRect a{5, -2, 10, 8}, b{-1, 3, 7, 20};
    ZelRect out;
    ZelRectUnion(&a, &b, &out);
    EXPECT_EQ(out, (ZelRect{-1, -2, 10, 20}));
    // The output is the first input here and the second one below, so the function must cope with
    // either being overwritten.
    ZelRect x = a;
    ZelRectUnion(&x, &b, &x);
    EXPECT_EQ(x, (ZelRect{-1, -2, 10, 20}));
    ZelRect y = b;
    ZelRectUnion(&a, &y, &y);
    EXPECT_EQ(y, (ZelRect{-1, -2, 10, 20}));
    // Each edge is chosen by minimum or maximum without checking for a proper rectangle: left is
    // min(10, 5) = 5 and right max(0, 10) = 10, so this inverted rectangle adds nothing to the
    // union.
    const ZelRect inverted{10, 10, 0, 0};
    ZelRectUnion(&inverted, &a, &out);
    EXPECT_EQ(out, (ZelRect{5, -2, 10, 8}));
}

// ---------------------------------------------------------------------------------------------
// The template table.

TEST(ZelLayoutTemplates, ListLengthsAreThoseOfTheTable)
{
    // Entry n - 1 is the number of templates for n tiles. Adding or removing a template means
    // changing its entry here and the total below.
    const ZelUint lengths[] = {1,  1,  3,  5,  12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 32,
                               13, 12, 9,  6,  6,  7,  10, 8,  6,  9,  7,  12, 9,  5,  6,  8};
    ZelUint total = 0;
    EXPECT_EQ(zelLayoutTemplateLists_[0].count, 0u);
    for (ZelUint n = 1; n <= 32; ++n) {
        EXPECT_EQ(zelLayoutTemplateLists_[n].count, lengths[n - 1]) << n;
        total += zelLayoutTemplateLists_[n].count;
    }
    EXPECT_EQ(total, 517u);
}

// Every template: inside its grid, no overlaps, sides non-increasing, coversGrid exactly when
// the tiles fill the grid, uniform grids in row order, allowed upright; no list holds the same
// template twice (a transposition counting as the same).
TEST(ZelLayoutTemplates, EveryTemplateKeepsTheInvariants)
{
    for (ZelUint n = 1; n <= 32; ++n) {
        const ZelLayoutTemplateList &list = zelLayoutTemplateLists_[n];
        std::set<std::vector<ZelUint>> seen;
        for (ZelUint t = 0; t < list.count; ++t) {
            const ZelLayoutTemplate &templ = list.templates[t];
            SCOPED_TRACE(testing::Message() << n << " tiles, template " << t + 1 << " (" << templ.columns << "x"
                                            << templ.rows << ")");
            // Fatal, because the occupancy map and the remainder by columns below rely on a grid
            // with at least one column and row.
            ASSERT_GE(templ.columns, 1u);
            ASSERT_GE(templ.rows, 1u);
            EXPECT_TRUE(templ.allowUpright);
            std::vector<std::vector<bool>> used(templ.rows, std::vector<bool>(templ.columns));
            ZelUint cells = 0;
            bool uniform = true;
            for (ZelUint i = 0; i < n; ++i) {
                const ZelLayoutTemplateTile &tile = templ.tiles[i];
                ASSERT_GE(tile.side, 1u);
                // The bounds are asserted before the map is touched, since a tile past the grid
                // would index outside the vectors.
                ASSERT_LE(tile.column + tile.side, templ.columns) << "tile " << i;
                ASSERT_LE(tile.row + tile.side, templ.rows) << "tile " << i;
                if (i > 0) {
                    EXPECT_LE(tile.side, templ.tiles[i - 1].side) << "tile " << i;
                }
                for (ZelUint y = tile.row; y < tile.row + tile.side; ++y)
                    for (ZelUint x = tile.column; x < tile.column + tile.side; ++x) {
                        ASSERT_FALSE(used[y][x]) << "tiles overlap at " << x << "," << y;
                        used[y][x] = true;
                        ++cells;
                    }
                uniform = uniform && tile.side == 1;
            }
            // Overlaps have already ended the test, so no cell is counted twice and equal numbers
            // mean that the grid is full.
            const bool fills = cells == templ.columns * templ.rows;
            EXPECT_EQ(templ.coversGrid, fills);
            if (uniform && fills) {
                for (ZelUint i = 0; i < n; ++i) {
                    EXPECT_EQ(templ.tiles[i].column, i % templ.columns);
                    EXPECT_EQ(templ.tiles[i].row, i / templ.columns);
                }
            }
            // The two keys describe the template as it is and mirrored, starting with the grid's
            // dimensions so that equal tiles in different grids stay distinct.
            std::vector<ZelUint> key{templ.columns, templ.rows}, transposed{templ.rows, templ.columns};
            std::set<std::tuple<ZelUint, ZelUint, ZelUint>> a, b;
            for (ZelUint i = 0; i < n; ++i) {
                // The sets sort the tiles, so two templates that list the same tiles in another
                // order get the same key.
                a.insert({templ.tiles[i].column, templ.tiles[i].row, templ.tiles[i].side});
                b.insert({templ.tiles[i].row, templ.tiles[i].column, templ.tiles[i].side});
            }
            for (auto &[c, r, s] : a) key.insert(key.end(), {c, r, s});
            for (auto &[c, r, s] : b) transposed.insert(transposed.end(), {c, r, s});
            // The smaller of the two keys stands for both orientations. Two side-1 tiles in 2x1
            // and in 1x2 both reduce to the key beginning 1,2, so the second insertion would fail.
            EXPECT_TRUE(seen.insert(std::min(key, transposed)).second) << "the same template twice";
        }
    }
}

// Looks for a template of n tiles that matches in grid and both flags. A sideOfFirst of 0 accepts
// any side, which is unambiguous because real sides start at 1.
bool HasTemplate(ZelUint n, ZelUint columns, ZelUint rows, bool covers, bool transposable, ZelUint sideOfFirst = 0)
{
    const ZelLayoutTemplateList &list = zelLayoutTemplateLists_[n];
    for (ZelUint t = 0; t < list.count; ++t) {
        const ZelLayoutTemplate &templ = list.templates[t];
        if (templ.columns == columns && templ.rows == rows && templ.coversGrid == covers &&
            templ.allowTransposed == transposable && (sideOfFirst == 0 || templ.tiles[0].side == sideOfFirst))
            return true;
    }
    return false;
}

TEST(ZelLayoutTemplates, HoldTheRequiredKinds)
{
    // Every uniform grid with at most 16 columns.
    for (ZelUint n = 1; n <= 32; ++n)
        for (ZelUint r = 1; r * r <= n; ++r)
            if (n % r == 0 && n / r <= 16) {
                // Only grids at least as wide as high are asked for, as the transposable flag
                // covers the other orientation. For 12 tiles these are 12x1, 6x2 and 4x3; for 32
                // the single row is skipped as too wide.
                EXPECT_TRUE(HasTemplate(n, n / r, r, true, true, 1)) << n << ": " << n / r << "x" << r;
            }
    // Staggered rows of side-2 tiles, upright only.
    const std::tuple<ZelUint, ZelUint, ZelUint> staggered[] = {{8, 6, 6}, {10, 8, 6}, {11, 8, 6}, {13, 10, 6}, {14, 8, 8}, {14, 10, 6}};
    // A side of 2 lets a row shift by half a tile. Eight such tiles cover 32 of the 36 cells of a
    // 6x6 grid, hence no full cover.
    for (auto [n, c, r] : staggered) EXPECT_TRUE(HasTemplate(n, c, r, false, false, 2)) << n << ": " << c << "x" << r;
    // Rounded grids, transposable.
    const std::tuple<ZelUint, ZelUint, ZelUint, ZelUint> rounded[] = {
        {12, 4, 4, 1},  {16, 5, 4, 1},  {26, 6, 5, 1},  {31, 7, 5, 1},  {32, 6, 6, 1}, {17, 18, 4, 2},
        {19, 20, 4, 2}, {22, 10, 10, 2}, {22, 12, 8, 2}, {23, 10, 10, 2}, {23, 12, 8, 2}, {23, 24, 4, 2}};
    // With a first side of 1 all tiles have side 1, and each of these grids has four cells to
    // spare: 16 tiles in 5x4, 31 in 7x5.
    for (auto [n, c, r, s] : rounded) EXPECT_TRUE(HasTemplate(n, c, r, false, true, s)) << n << ": " << c << "x" << r;
    // Featured arrangements named for 9, 11 and 32 tiles.
    EXPECT_TRUE(HasTemplate(9, 4, 3, true, false, 2));
    EXPECT_TRUE(HasTemplate(11, 8, 8, false, true, 4));
    EXPECT_TRUE(HasTemplate(32, 20, 20, true, true, 4));
    // The 4x3 template for 9 tiles is the only full one that may not be transposed.
    for (ZelUint n = 1; n <= 32; ++n) {
        const ZelLayoutTemplateList &list = zelLayoutTemplateLists_[n];
        for (ZelUint t = 0; t < list.count; ++t)
            if (list.templates[t].coversGrid && !list.templates[t].allowTransposed) {
                // Allows the exception without demanding it; that the template exists is
                // established by the 9-tile check above.
                EXPECT_TRUE(n == 9 && list.templates[t].columns == 4 && list.templates[t].rows == 3) << n << " #" << t + 1;
            }
    }
}

} // namespace
