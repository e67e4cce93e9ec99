// Intra prediction entry points: the substitutes of a picture's top-left block, edges completed
// past the frame's 8-aligned edge, the above-left sample without a left column, both entry points
// alike on interior blocks, and the refused modes and sizes.
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "common/ZelAssertionRegex.h"

namespace {

constexpr ZelInt32 kStride = 96;

// A picture with room around the block at (32, 32).
class Vp9IntraEntry : public testing::Test {
protected:
    Vp9IntraEntry() : pic_(kStride * 96)
    {
        std::mt19937 rng(3);
        for (auto &v : pic_) v = ZelUint8(rng());
    }
    ZelUint8 *Block() { return pic_.data() + 32 * kStride + 32; }
    std::vector<ZelUint8> pic_;
    ZelUint8 out_[32 * 32] = {};
    ZelUint8 other_[32 * 32] = {};
};

TEST_F(Vp9IntraEntry, TheTopLeftBlockUsesTheSubstitutes)
{
    const int want[ZEL_VP9_MAX_PRED] = {128, 127, 129, 127, -1, -1, -1, 129, 127, 129};
    for (ZelUint32 mode = 0; mode < ZEL_VP9_MAX_PRED; ++mode) {
        if (want[mode] < 0) continue;
        for (int entry = 0; entry < 2; ++entry) {
            if (entry == 0)
                ZelVp9IntraGetPredSamples_(out_, 8, Block(), kStride, 3, false, false, false, mode);
            else
                ZelVp9IntraGetPredSamplesDec_(out_, 8, Block(), kStride, 3, 0, 0, false, mode);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(out_[i], want[mode]) << "mode " << mode << ", entry " << entry << ", " << i;
        }
    }
}

TEST_F(Vp9IntraEntry, TrueMotionInTheTopRowRepeatsTheLeftColumnAndWithoutOneTheAboveRow)
{
    ZelUint8 *b = Block();
    ZelVp9IntraGetPredSamplesDec_(out_, 8, b, kStride, 3, 0, 64, false, ZEL_VP9_TM_PRED);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(out_[r * 8 + c], b[r * kStride - 1]) << r << "," << c;
    // Row above read in place, no left column: the corner is 129, not the picture's sample.
    ZelVp9IntraGetPredSamplesDec_(out_, 8, b, kStride, 3, 64, 0, false, ZEL_VP9_TM_PRED);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(out_[r * 8 + c], b[c - kStride]) << r << "," << c;
}

TEST_F(Vp9IntraEntry, EdgesPastTheFramesAlignedEdgeRepeatTheLastSampleInside)
{
    ZelUint8 *b = Block();
    // D45 of a 4x4 block with four samples up to the edge: four real ones, four copies of the last.
    ZelUint8 row[8];
    for (int i = 0; i < 8; ++i) row[i] = b[-kStride + (i < 4 ? i : 3)];
    ZelVp9IntraPredD45Ext4x4_(other_, 4, row);
    ZelVp9IntraGetPredSamplesDec_(out_, 4, b, kStride, 2, 4, 4, true, ZEL_VP9_D45_PRED);
    EXPECT_EQ(std::vector<ZelUint8>(out_, out_ + 16), std::vector<ZelUint8>(other_, other_ + 16));
    // H of a 16x16 block with eight left samples: rows 8..15 repeat the eighth.
    ZelVp9IntraGetPredSamplesDec_(out_, 16, b, kStride, 4, 16, 8, false, ZEL_VP9_H_PRED);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_EQ(out_[r * 16 + c], b[std::min(r, 7) * kStride - 1]) << r << "," << c;
    // V of a 16x16 block with ten samples above.
    ZelVp9IntraGetPredSamplesDec_(out_, 16, b, kStride, 4, 10, 16, false, ZEL_VP9_V_PRED);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(out_[15 * 16 + c], b[-kStride + std::min(c, 9)]) << c;
}

TEST_F(Vp9IntraEntry, BothEntryPointsAgreeOnAFullyAvailableBlock)
{
    for (ZelUint32 sizeLog2 = 2; sizeLog2 <= 5; ++sizeLog2) {
        const ZelUint32 n = 1u << sizeLog2;
        for (ZelUint32 mode = 0; mode < ZEL_VP9_MAX_PRED; ++mode) {
            for (const bool aboveRight : {false, true}) {
                if (aboveRight && n != 4) continue;
                ZelVp9IntraGetPredSamples_(out_, ZelInt32(n), Block(), kStride, sizeLog2, true, true, aboveRight, mode);
                ZelVp9IntraGetPredSamplesDec_(other_, ZelInt32(n), Block(), kStride, sizeLog2, 64, 64, aboveRight, mode);
                ASSERT_EQ(std::vector<ZelUint8>(out_, out_ + n * n), std::vector<ZelUint8>(other_, other_ + n * n))
                    << "size " << n << ", mode " << mode << ", above-right " << aboveRight;
            }
        }
    }
}

TEST_F(Vp9IntraEntry, UnknownModesAndExtendedEdgesOnLargerBlocksStopTheProcess)
{
    const char *file = "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_";
    EXPECT_DEATH(ZelVp9IntraGetPredSamples_(out_, 8, Block(), kStride, 3, true, true, false, ZEL_VP9_MAX_PRED),
                 ZelAssertionRegex("ZEL_FALSE", "ZelVp9IntraGetPredSamples_", file));
    EXPECT_DEATH(ZelVp9IntraGetPredSamplesDec_(out_, 8, Block(), kStride, 3, 8, 8, true, ZEL_VP9_D63_PRED),
                 ZelAssertionRegex("size == 4", "ZelVp9IntraGetPredSamplesDec_", file));
}

} // namespace
