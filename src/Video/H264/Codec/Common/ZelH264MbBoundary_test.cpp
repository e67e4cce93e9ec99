// The motion-boundary tests and the uncovered-region test on a 3 x 3 macroblock picture whose
// centre macroblock is tested: the distance test's threshold and zero-vector rule, the presence
// bits, the component test's conditions (each alone), the coarse variant, and the presence
// byte built from the two availability bytes.
#include "Video/H264/Codec/Common/ZelH264MbBoundary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

namespace h264mbboundary_test {
namespace {

constexpr ZelUint8 kAll = ZEL_H264_BOUNDARY_LEFT | ZEL_H264_BOUNDARY_RIGHT | ZEL_H264_BOUNDARY_ABOVE |
                          ZEL_H264_BOUNDARY_BELOW;
enum { kAbove = 1, kLeft = 3, kCur = 4, kRight = 5, kBelow = 7 };

struct Grid {
    std::array<ZelH264Mb, 9> mbs{};
    Grid()
    {
        for (ZelH264Mb &m : mbs) m.mode = ZEL_H264_MB_INTER;
    }
    void Fill(int i, int x, int y)
    {
        for (ZelH264Mv &v : mbs[size_t(i)].mvL0) v = ZelH264Mv{ZelInt16(x), ZelInt16(y)};
    }
    ZelInt32 Fine(ZelUint8 presence, ZelUint32 t, ZelUint8 mode = 0) const
    {
        return ZelH264DetectMotionBoundaryMb_(&mbs[kCur], 3, presence, t, mode);
    }
    ZelInt32 Coarse(ZelUint8 presence, ZelUint32 t, ZelUint8 mode = 0) const
    {
        return ZelH264DetectMotionBoundaryMbCoarse_(&mbs[kCur], 3, presence, t, mode);
    }
};

TEST(ZelH264MbBoundary, IntraMacroblockIsNeverABoundary)
{
    for (ZelUint8 mode : {ZelUint8(0), ZelUint8(1)}) {
        Grid g;
        g.Fill(kCur, 400, 0);
        g.mbs[kCur].mvL0[4].x = 0; // the component test would fire too
        g.mbs[kCur].mode = ZEL_H264_MB_INTRA_MAX;
        EXPECT_EQ(g.Fine(kAll, 1, mode), 0) << int(mode);
        // The coarse test does not look at the macroblock's own mode.
        EXPECT_EQ(g.Coarse(kAll, 1, mode), 1) << int(mode);
    }
}

// Distance test: the current macroblock moves by (8, 0); neighbours as each case sets them.
TEST(ZelH264MbBoundary, DistanceTestNeedsAFarPairAndAStillNeighbour)
{
    struct Case {
        const char *name;
        std::function<void(Grid &)> setup;
        ZelUint8 presence;
        ZelUint32 threshold;
        ZelInt32 fine;
    };
    const Case cases[] = {
        {"still left neighbour at the threshold", [](Grid &g) { g.Fill(kLeft, 0, 0); },
         ZEL_H264_BOUNDARY_LEFT, 8, 1},
        {"one below the threshold", [](Grid &g) { g.Fill(kLeft, 1, 0); }, ZEL_H264_BOUNDARY_LEFT, 8, 0},
        {"far but nobody still", [](Grid &g) { for (int i : {kLeft, kRight, kAbove, kBelow}) g.Fill(i, -1, 0); },
         kAll, 8, 0},
        {"still left neighbour absent", [](Grid &g) { g.Fill(kLeft, 0, 0); }, 0, 8, 0},
        {"still left neighbour intra", [](Grid &g) { g.Fill(kLeft, 0, 0); g.mbs[kLeft].mode = 2; },
         ZEL_H264_BOUNDARY_LEFT, 8, 0},
        // The far pair on one side and the zero vector on another.
        {"far above, still below", [](Grid &g) { g.Fill(kAbove, 8, 10); g.Fill(kBelow, 8, 0);
             g.mbs[kBelow].mvL0[4] = ZelH264Mv{0, 0}; }, kAll ^ ZEL_H264_BOUNDARY_LEFT ^ ZEL_H264_BOUNDARY_RIGHT, 10, 1},
        // Only the edge blocks count: the below neighbour's zero lies in block 15.
        {"zero off the edge", [](Grid &g) { g.Fill(kAbove, 8, 10); g.Fill(kBelow, 8, 0);
             g.mbs[kBelow].mvL0[15] = ZelH264Mv{0, 0}; }, ZEL_H264_BOUNDARY_ABOVE | ZEL_H264_BOUNDARY_BELOW, 10, 0},
        // The second pair of a side: current block 13 against the right neighbour's block 8.
        {"right's second pair", [](Grid &g) { g.Fill(kRight, 8, 0); g.mbs[kRight].mvL0[8] = ZelH264Mv{0, 0}; },
         ZEL_H264_BOUNDARY_RIGHT, 8, 1},
        // Threshold 0: every pair is far; still needs a zero vector.
        {"threshold 0", [](Grid &g) { g.Fill(kLeft, 8, 0); }, ZEL_H264_BOUNDARY_LEFT, 0, 0},
    };
    for (const Case &c : cases) {
        Grid g;
        for (int i = 0; i < 9; ++i) g.Fill(i, 8, 0);
        c.setup(g);
        EXPECT_EQ(g.Fine(c.presence, c.threshold), c.fine) << c.name;
    }
}

// Component test with t = 4; every condition set up alone on an otherwise still picture.
TEST(ZelH264MbBoundary, ComponentTestConditions)
{
    struct Case {
        const char *name;
        std::function<void(Grid &)> setup;
        ZelInt32 expected;
    };
    auto set = [](Grid &g, int mb, int blk, int x, int y) { g.mbs[size_t(mb)].mvL0[blk] = ZelH264Mv{ZelInt16(x), ZelInt16(y)}; };
    const Case cases[] = {
        {"nothing moves", [](Grid &) {}, 0},
        {"v1.x - v4.x = 5", [&](Grid &g) { set(g, kCur, 1, 6, 0); set(g, kCur, 4, 1, 0); }, 1},
        {"v1.x - v4.x = 4", [&](Grid &g) { set(g, kCur, 1, 5, 0); set(g, kCur, 4, 1, 0); }, 0},
        {"v9.x - v12.x", [&](Grid &g) { set(g, kCur, 9, 5, 0); }, 1},
        {"v2.y - v8.y", [&](Grid &g) { set(g, kCur, 8, 0, -5); }, 1},
        {"v6.y - v12.y", [&](Grid &g) { set(g, kCur, 6, 0, 5); }, 1},
        {"left in, right in", [&](Grid &g) { set(g, kLeft, 5, 5, 0); set(g, kRight, 8, -5, 0); }, 1},
        {"left in, right still", [&](Grid &g) { set(g, kLeft, 13, 5, 0); }, 0},
        {"right in, left moving right", [&](Grid &g) { set(g, kRight, 0, -5, 0); set(g, kLeft, 13, 5, 0); }, 1},
        {"above in, below in", [&](Grid &g) { set(g, kAbove, 14, 0, 5); set(g, kBelow, 4, 0, -5); }, 1},
        // Below and above: the above neighbour's block 10 against +t ...
        {"below in, above block 10 down", [&](Grid &g) { set(g, kBelow, 0, 0, -5); set(g, kAbove, 10, 0, 5); }, 1},
        // ... but its block 14 against -t.
        {"below in, above block 14 up", [&](Grid &g) { set(g, kBelow, 4, 0, -5); set(g, kAbove, 14, 0, -5); }, 1},
        {"below in, above block 14 down", [&](Grid &g) { set(g, kBelow, 4, 0, -5); set(g, kAbove, 14, 0, 5); }, 1},
        {"below in, above block 10 up", [&](Grid &g) { set(g, kBelow, 0, 0, -5); set(g, kAbove, 10, 0, -5); }, 0},
        {"left in, right intra", [&](Grid &g) { set(g, kLeft, 5, 5, 0); set(g, kRight, 8, -5, 0);
             g.mbs[kRight].mode = 0; }, 0},
    };
    for (const Case &c : cases) {
        Grid g;
        c.setup(g);
        EXPECT_EQ(g.Fine(kAll, 4, 1), c.expected) << c.name;
        EXPECT_EQ(g.Coarse(kAll, 4, 1), c.expected) << c.name;
    }
    // Only the low 16 bits of the threshold, as a signed value: 0xffff0004 is t = 4, 0xfffc is -4.
    Grid g;
    set(g, kCur, 1, 6, 0);
    set(g, kCur, 4, 1, 0);
    EXPECT_EQ(g.Fine(kAll, 0xffff0004u, 1), 1);
    // A negative t flags even a still picture (0 - 0 > -4).
    Grid still;
    EXPECT_EQ(still.Fine(kAll, 0xfffcu, 1), 1);
}

TEST(ZelH264MbBoundary, CoarseTestUsesBlockZeroOfEveryPresentNeighbour)
{
    Grid g;
    for (int i = 0; i < 9; ++i) g.Fill(i, 8, 0);
    g.mbs[kLeft].mvL0[0] = ZelH264Mv{0, 0};
    g.mbs[kLeft].mode = 2; // intra neighbours take part
    EXPECT_EQ(g.Coarse(ZEL_H264_BOUNDARY_LEFT, 8), 1);
    EXPECT_EQ(g.Fine(ZEL_H264_BOUNDARY_LEFT, 8), 0);
    EXPECT_EQ(g.Coarse(ZEL_H264_BOUNDARY_RIGHT, 8), 0);
    // A still edge block other than block 0 is not seen by the coarse test.
    Grid h;
    for (int i = 0; i < 9; ++i) h.Fill(i, 8, 0);
    h.mbs[kLeft].mvL0[5] = ZelH264Mv{0, 0};
    EXPECT_EQ(h.Coarse(ZEL_H264_BOUNDARY_LEFT, 8), 0);
    EXPECT_EQ(h.Fine(ZEL_H264_BOUNDARY_LEFT, 8), 1);
    // The far pair and the still neighbour may be different sides.
    Grid k;
    for (int i = 0; i < 9; ++i) k.Fill(i, 8, 0);
    k.Fill(kAbove, 8, 12);
    k.Fill(kBelow, 0, 0);
    k.Fill(kCur, 8, 0);
    EXPECT_EQ(k.Coarse(ZEL_H264_BOUNDARY_ABOVE, 12), 0); // far, but nothing still
    EXPECT_EQ(k.Coarse(ZEL_H264_BOUNDARY_ABOVE | ZEL_H264_BOUNDARY_BELOW, 12), 1);
}

TEST(ZelH264MbBoundary, UncoveredWhenANeighbourMovesAway)
{
    struct Case {
        const char *name;
        int mb, blk, x, y;
        ZelUint8 presence;
        ZelBool expected;
    };
    const Case cases[] = {
        {"left moving left", kLeft, 5, -4, 0, kAll, true},
        {"left moving right", kLeft, 13, 4, 0, kAll, false},
        {"left not present", kLeft, 5, -4, 0, kAll ^ ZEL_H264_BOUNDARY_LEFT, false},
        {"left's inner block", kLeft, 4, -4, 0, kAll, false},
        {"right moving right", kRight, 8, 4, 0, kAll, true},
        {"above moving up", kAbove, 14, 0, -4, kAll, true},
        {"below moving down", kBelow, 0, 0, 4, kAll, true},
        {"below moving up", kBelow, 4, 0, -4, kAll, false},
    };
    for (const Case &c : cases) {
        Grid g;
        g.mbs[size_t(c.mb)].mvL0[c.blk] = ZelH264Mv{ZelInt16(c.x), ZelInt16(c.y)};
        EXPECT_EQ(ZelH264IsUncoveredMb_(&g.mbs[kCur], 3, c.presence, 1, 0), c.expected) << c.name;
    }
    // Intra neighbours and references beyond the count do not count.
    Grid g;
    g.mbs[kLeft].mvL0[5] = ZelH264Mv{-4, 0};
    g.mbs[kLeft].ref_idx_l0[1] = 1;
    EXPECT_FALSE(ZelH264IsUncoveredMb_(&g.mbs[kCur], 3, kAll, 1, 0));
    EXPECT_TRUE(ZelH264IsUncoveredMb_(&g.mbs[kCur], 3, kAll, 2, 0));
    g.mbs[kLeft].mode = 0;
    EXPECT_FALSE(ZelH264IsUncoveredMb_(&g.mbs[kCur], 3, kAll, 2, 0));
}

TEST(ZelH264MbBoundary, PresenceTakesLeftAndAboveFromAvailabilityAndTheRestFromEdges)
{
    // Availability byte: A 8, B 4, C 2, D 1 and the core's high bits; edge byte 8/16/4/32.
    EXPECT_EQ(ZelH264MbBoundaryPresence(0xff, 0x00, false), 12);
    EXPECT_EQ(ZelH264MbBoundaryPresence(0x00, 0xff, false), 48);
    EXPECT_EQ(ZelH264MbBoundaryPresence(0x0b, 0x3c, false), 8 | 16 | 32);
    EXPECT_EQ(ZelH264MbBoundaryPresence(0x0f, 0x3c, true), 12);
}

} // namespace
} // namespace h264mbboundary_test
