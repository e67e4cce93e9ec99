// Block neighbours: the maps of sizes 2 and 4 under every combination of the four unit flags
// against the geometry of the causal neighbours, the listed maps, larger sizes staying within
// their map, the size assertions, and every fixed fill equal to the generic fill.
#include "Video/CodecCommon/ZelBlkNeighbors.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Video/Common/ZelVideoDsp.h"
#include "common/ZelAssertionRegex.h"

namespace blk_neighbors_test {
namespace {

int ZIndex(int row, int column)
{
    int z = 0;
    for (int bit = 0; bit < 4; ++bit) z |= ((column >> bit) & 1) << (2 * bit) | ((row >> bit) & 1) << (2 * bit + 1);
    return z;
}

// What a block of an n x n unit can use, worked out from where each neighbour lies: inside the
// unit (available when it comes earlier in z-scan order) or in a neighbouring unit (its flag).
int Expected(int n, int row, int column, int flags)
{
    const bool leftUnit = flags & 8, aboveUnit = flags & 4, aboveRightUnit = flags & 2, aboveLeftUnit = flags & 1;
    auto inside = [&](int r, int c) { return ZIndex(r, c) < ZIndex(row, column); };
    int bits = 0;
    if (column > 0 ? inside(row, column - 1) : leftUnit) bits |= 8;
    if (row > 0 ? inside(row - 1, column) : aboveUnit) bits |= 4;
    bool aboveRight;
    if (row == 0) aboveRight = column < n - 1 ? aboveUnit : aboveRightUnit;
    else aboveRight = column < n - 1 && inside(row - 1, column + 1);
    if (aboveRight) bits |= 2;
    bool aboveLeft;
    if (row == 0 && column == 0) aboveLeft = aboveLeftUnit;
    else if (row == 0) aboveLeft = aboveUnit;
    else if (column == 0) aboveLeft = leftUnit;
    else aboveLeft = inside(row - 1, column - 1);
    if (aboveLeft) bits |= 1;
    return bits;
}

TEST(BlkNeighbors, MapsOfSizesTwoAndFourFollowTheNeighboursGeometryUnderEveryFlagCombination)
{
    for (int flags = 0; flags < 16; ++flags) {
        for (const auto &[x, y] : {std::pair{4, 2}, std::pair{2, 4}, std::pair{4, 4}, std::pair{2, 2}}) {
            std::vector<ZelUint8> mapX(x * x + 1, 0xAA), mapY(y * y + 1, 0xAA);
            ZelBlkNeighborsSetLcuBlkNeighborsDual(mapX.data(), ZelUint8(x), mapY.data(), ZelUint8(y), ZelUint8(flags));
            for (const auto &[map, n] : {std::pair{&mapX, x}, std::pair{&mapY, y}}) {
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c)
                        EXPECT_EQ((*map)[ZIndex(r, c)], Expected(n, r, c, flags))
                            << "flags " << flags << " size " << n << " row " << r << " column " << c;
                EXPECT_EQ(map->back(), 0xAA) << "nothing written past the map";
            }
        }
    }
}

TEST(BlkNeighbors, TheListedMaps)
{
    struct Case {
        int n, flags;
        std::vector<int> map;
    };
    const Case cases[] = {
        {4, 15, {15, 15, 15, 13, 15, 15, 15, 13, 15, 15, 15, 13, 15, 13, 15, 13}},
        {4, 0, {0, 8, 6, 13, 8, 8, 15, 13, 6, 15, 6, 13, 15, 13, 15, 13}},
        {2, 15, {15, 15, 15, 13}},
        {2, 7, {7, 15, 6, 13}},
    };
    for (const Case &c : cases) {
        std::vector<ZelUint8> a(c.n * c.n), b(4);
        ZelBlkNeighborsSetLcuBlkNeighborsDual(a.data(), ZelUint8(c.n), b.data(), 2, ZelUint8(c.flags));
        EXPECT_EQ(std::vector<int>(a.begin(), a.end()), c.map) << "size " << c.n << " flags " << c.flags;
    }
}

TEST(BlkNeighbors, LargerUnitsKeepEveryBlockInsideTheirMap)
{
    for (int n = 4; n <= ZEL_VC_MaxLcuSizeInBlks; ++n) {
        std::vector<ZelUint8> map(n * n + 1, 0xAA), small(4);
        ZelBlkNeighborsSetLcuBlkNeighborsDual(map.data(), ZelUint8(n), small.data(), 2, 15);
        EXPECT_EQ(map.back(), 0xAA) << n;
        int withoutAboveRight = 0;
        for (int i = 0; i < n * n; ++i) {
            EXPECT_EQ(map[i] | 2, 15) << n << " block " << i;
            withoutAboveRight += (map[i] & 2) == 0;
        }
        // At least the right column below the top row lacks its above-right neighbour.
        EXPECT_GE(withoutAboveRight, n - 1) << n;
    }
}

TEST(BlkNeighborsDeathTest, SizesOutsideTheLimitsStopTheProcess)
{
    struct Case {
        int x, y;
        const char *expression;
    };
    const Case cases[] = {{1, 2, "lcuSizeInBlksX > 1"},
                          {17, 2, "lcuSizeInBlksX <= ZEL_VC_MaxLcuSizeInBlks"},
                          {3, 2, "lcuSizeInBlksX >= 4"},
                          {2, 1, "lcuSizeInBlksY > 1"},
                          {4, 17, "lcuSizeInBlksY <= ZEL_VC_MaxLcuSizeInBlks"},
                          {4, 3, "lcuSizeInBlksY >= 4"}};
    for (const Case &c : cases) {
        std::vector<ZelUint8> a(400), b(400);
        EXPECT_DEATH(ZelBlkNeighborsSetLcuBlkNeighborsDual(a.data(), ZelUint8(c.x), b.data(), ZelUint8(c.y), 15),
                     ZelAssertionRegex(c.expression, "ZelBlkNeighborsSetLcuBlkNeighborsDual",
                                       "Video/CodecCommon/ZelBlkNeighbors"))
            << c.x << "," << c.y;
    }
}

TEST(BlkNeighbors, EveryFillSizeWritesTheSameBytesAsTheGenericFill)
{
    const std::pair<int, int> sizes[] = {{1, 1},  {2, 2},   {4, 4},   {8, 8},   {16, 16}, {32, 32}, {64, 64}, {4, 2},
                                         {4, 8},  {8, 4},   {8, 16},  {16, 8},  {16, 32}, {32, 16}, {32, 64}, {64, 32},
                                         {3, 5},  {2, 64},  {64, 1}};
    constexpr int kPitch = 80;
    for (const auto &[w, h] : sizes) {
        std::vector<ZelUint8> ours(kPitch * 66, 0x11), generic(kPitch * 66, 0x11);
        ZelFillBlockAnySize(ours.data() + kPitch + 3, kPitch, ZelUint32(w), ZelUint32(h), 0x1C7);
        ZelFillBlock(generic.data() + kPitch + 3, kPitch, ZelUint32(w), ZelUint32(h), 0x1C7);
        EXPECT_EQ(ours, generic) << w << "x" << h;
        EXPECT_EQ(ours[kPitch + 3], 0xC7);
    }
}

} // namespace
} // namespace blk_neighbors_test
