// First-token contexts by transform size, the tile-column bounds of frame widths, and the
// segment-id map copy.
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/ZelAssertionRegex.h"

namespace {

TEST(Vp9CabacInLine, FirstTokenContextReadsTheFlagsOfTheTransformsOwnSide)
{
    const ZelUint8 zeros[8] = {};
    // The single flag in the last place tells the sizes apart: it counts for eight flags read and
    // is missed with four.
    const ZelUint8 lastOfEight[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ZelVp9GetToken0Ctx_(lastOfEight, zeros, 5), 1u) << "32x32 reads eight flags";
    EXPECT_EQ(ZelVp9GetToken0Ctx_(lastOfEight, zeros, 4), 0u) << "16x16 reads four";
    EXPECT_EQ(ZelVp9GetToken0Ctx_(lastOfEight, lastOfEight, 5), 2u);
    const ZelUint8 second[2] = {0, 1};
    EXPECT_EQ(ZelVp9GetToken0Ctx_(second, second, 3), 2u);
    EXPECT_EQ(ZelVp9GetToken0Ctx_(second, second, 2), 0u);
    // second + 1 points at the array's last element, which is enough because a 4x4 block reads one
    // flag.
    EXPECT_EQ(ZelVp9GetToken0Ctx_(zeros, second + 1, 2), 1u);
}

TEST(Vp9CabacInLineDeathTest, AnotherTransformSizeStopsTheProcess)
{
    const ZelUint8 flags[16] = {};
    // 6 is the first value above the accepted range of 2 to 5.
    EXPECT_DEATH(ZelVp9GetToken0Ctx_(flags, flags, 6),
                 ZelAssertionRegex("tuSizeLog2 == 5", "ZelVp9GetToken0Ctx_", "Video/Vp9/Codec/Common/ZelVp9CabacInLine"));
}

TEST(Vp9CabacInLine, TileColumnBoundsOfFrameWidths)
{
    struct Case {
        ZelUint32 sbCols;
        int minLog2, maxLog2;
    };
    // Traced for 129: 64 << 1 = 128 is too small, so the minimum is 2; 129 >> 5 = 4 still
    // suffices, so the maximum is 5. Widths below 8 cannot be split, and both bounds are 0.
    for (const Case k : {Case{20, 0, 2}, Case{65, 1, 4}, Case{1, 0, 0}, Case{3, 0, 0}, Case{4, 0, 0}, Case{8, 0, 1}, Case{64, 0, 4},
                         Case{129, 2, 5}}) {
        // 99 is no possible result, so a bound left unwritten fails the comparison.
        ZelUint8 lo = 99, hi = 99;
        ZelVp9GetTileColBounds_(&lo, &hi, k.sbCols);
        EXPECT_EQ(lo, k.minLog2) << k.sbCols;
        EXPECT_EQ(hi, k.maxLog2) << k.sbCols;
    }
}

TEST(Vp9CabacInLine, SegmentIdsAreCopiedRowByRow)
{
    // Both strides exceed the width and differ from each other, so using one in place of the other
    // shows.
    const ZelUint32 miStride = 16, miCols = 11, miRows = 3, dstStride = 12;
    std::vector<ZelVp9Mi> mi(miStride * miRows);
    for (std::size_t i = 0; i < mi.size(); ++i) mi[i].segment_id = ZelUint8(i % 8);
    std::vector<ZelUint8> map(dstStride * miRows, 0xEE);
    ZelVp9CopySegmentIds_(map.data(), dstStride, mi.data(), miStride, miCols, miRows);
    for (ZelUint32 r = 0; r < miRows; ++r) {
        // Column 11 lies past miCols and must keep its 0xEE fill.
        for (ZelUint32 c = 0; c < dstStride; ++c)
            EXPECT_EQ(map[r * dstStride + c], c < miCols ? mi[r * miStride + c].segment_id : 0xEE) << r << "," << c;
    }
}

} // namespace
