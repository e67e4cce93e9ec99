// Macroblock reconstruction cases that real pictures rarely show: I_PCM and chroma QP limits,
// refused modes, an Intra_16x16 DC reaching every block, Intra_4x4 mode derivation from every
// kind of neighbour, and weight matrices built from scaling lists (defaults, fall-backs,
// repeated last values, a picture set without matrices keeping the earlier ones).
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Video/H264/Common/ZelH264CavlcTables.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_dec_mb_test {
namespace {

class H264DecMbRecon : public testing::Test {
protected:
    void SetUp() override
    {
        sps_.pic_width_in_mbs_minus1 = 3;
        sps_.pic_height_in_map_units_minus1 = 2;
        sps_.max_num_ref_frames = 1;
        s_.sps = &sps_;
        s_.pps = &pps_;
        s_.sibling = &sibling_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&s_, ledger_), &s_);
        s_.curPic = s_.frameList->images[0];
        ctx_.sliceQpY = 26;
    }
    void TearDown() override { ZelH264DecSLyrDataDestruct(&s_); }
    ZelH264Status Decode(ZelUint32 mb, ZelUint8 avail)
    {
        s_.mbAvailMap[mb] = avail;
        ZelH264SliceSetMb_(&ctx_.slice, mb, avail, s_.mbWidth);
        return ZelDecodeMB(&ctx_, &s_, mb, false);
    }
    ZelUint8 Y(ZelUint32 mb, int x, int y) const
    {
        const ZelVideoCodecImage &img = s_.curPic->image;
        return img.lumaOrigin[s_.mbs[mb].lumaOffset + y * ZelInt32(img.lumaPitch) + x];
    }

    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData s_{}, sibling_{};
    ZelH264DecContext ctx_{};
};

TEST_F(H264DecMbRecon, QuantisationParametersAndModes)
{
    {
        SCOPED_TRACE("I_PCM: QP 0, chroma QPs of the offsets alone, samples from the low bytes");
        pps_.chroma_qp_index_offset = -3;
        pps_.second_chroma_qp_index_offset = 5;
        ZelH264MbRecord &mb = s_.mbs[0];
        mb.mode = ZEL_H264_MB_IPCM;
        for (int i = 0; i < 256; ++i) ctx_.lumaCoefs[i] = ZelInt16(0x100 + i);
        ctx_.crCoefs[63] = 0x1FF;
        ASSERT_EQ(Decode(0, 0), ZEL_H264_STATUS_Success);
        EXPECT_EQ(mb.deblockQp, 0);
        EXPECT_EQ(mb.deblockQpCb, 0);
        EXPECT_EQ(mb.deblockQpCr, 5);
        EXPECT_EQ(Y(0, 15, 15), 255);
        EXPECT_EQ(Y(0, 3, 0), 3);
        const ZelVideoCodecImage &img = s_.curPic->image;
        EXPECT_EQ(img.vOrigin[7 * ZelInt32(img.chromaPitch) + 7], 0xFF);
    }
    struct Case {
        ZelUint8 mode;
        int qp, offset;
        ZelH264Status status;
        ZelUint8 qpCb;
    };
    // Intra_16x16 (mode 2 and 6), QPc below 0 and above 51, and refused low-bits-3 modes.
    for (const Case c : {Case{2, 5, -12, ZEL_H264_STATUS_Success, 0}, Case{6, 50, 12, ZEL_H264_STATUS_Success, 39},
                         Case{2, 40, 0, ZEL_H264_STATUS_Success, 36}, Case{7, 26, 0, ZEL_H264_STATUS_UnsupportedMbMode, 26},
                         Case{ZEL_H264_MB_INTRABL, 26, 0, ZEL_H264_STATUS_UnsupportedMbMode, 26}}) {
        SCOPED_TRACE(int(c.mode));
        ZelH264MbRecord &mb = s_.mbs[1];
        mb.mode = c.mode;
        mb.intraPredModes[0] = 2; // DC
        mb.coded_block_pattern = 0;
        ctx_.sliceQpY = ZelUint8(c.qp);
        pps_.chroma_qp_index_offset = ZelInt8(c.offset);
        EXPECT_EQ(Decode(1, 0), c.status);
        EXPECT_EQ(mb.qpCb, c.qpCb);
    }
}

TEST_F(H264DecMbRecon, Intra16x16DcReachesEveryBlock)
{
    ZelH264MbRecord &mb = s_.mbs[0];
    mb.mode = ZEL_H264_MB_INTRA16x16;
    mb.intraPredModes[0] = 2; // DC without neighbours: 128
    mb.coded_block_pattern = 0;
    ctx_.lumaDcCoefs[0] = 4;
    ASSERT_EQ(Decode(0, 0), ZEL_H264_STATUS_Success);
    const ZelUint8 v = Y(0, 0, 0);
    EXPECT_GT(v, 128);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(Y(0, x, y), v) << x << "," << y;
}

TEST_F(H264DecMbRecon, Intra4x4ModeDerivation)
{
    // Macroblock 5 has macroblock 4 on its left and macroblock 1 above.
    ZelH264MbRecord &left = s_.mbs[4], &up = s_.mbs[1], &mb = s_.mbs[5];
    struct Case {
        const char *what;
        ZelUint8 leftMode, upMode, coded;
        ZelUint8 avail;
        ZelUint8 want;
    };
    const ZelUint8 both = ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B;
    const Case cases[] = {
        {"left Intra_8x8 mode 1, upper Intra_4x4 mode 0", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_INTRA4x4, 0x80, both, 0},
        {"upper Intra_16x16 counts 2: min(1, 2)", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_INTRA16x16, 0x80, both, 1},
        {"upper I_PCM counts 2", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_IPCM, 0x80, both, 1},
        {"upper inter counts 2", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_INTER, 0x80, both, 1},
        {"left unavailable: 2", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_INTRA4x4, 0x80, ZEL_H264_AVAIL_B, 2},
        {"rem 3 at or above the prediction 1 becomes 4", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_INTRA16x16, 3, both, 4},
        {"rem 0 below the prediction 1 stays", ZEL_H264_MB_INTRA8x8, ZEL_H264_MB_INTRA16x16, 0, both, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        left.mode = c.leftMode;
        std::memset(left.intraPredModes, 0, sizeof left.intraPredModes);
        left.intraPredModes[1] = 1; // the 8x8 block holding 4x4 block 5
        up.mode = c.upMode;
        std::memset(up.intraPredModes, 0, sizeof up.intraPredModes);
        up.intraPredModes[10] = 0;
        mb.mode = ZEL_H264_MB_INTRA4x4;
        mb.coded_block_pattern = 0;
        mb.intraPredModes[0] = c.coded;
        for (int k = 1; k < 16; ++k) mb.intraPredModes[k] = 0x80;
        // Neighbour samples for every mode: the blocks above and to the left are in the picture.
        ASSERT_EQ(Decode(5, ZelUint8(c.avail | ZEL_H264_AVAIL_C | ZEL_H264_AVAIL_D)), ZEL_H264_STATUS_Success);
        EXPECT_EQ(mb.intraPredModes[0] & 15, c.want);
    }
}

TEST_F(H264DecMbRecon, WeightMatricesFromScalingLists)
{
    using zel::h264::kScan4x4;
    sps_.seq_scaling_matrix_present_flag = 1;
    // List 0: first delta makes nextScale 0, the default. List 2: 10, 13, then 0 repeats 13.
    sps_.seq_scaling_list_present_flag[0] = 1;
    sps_.scalingList4x4[0][0] = -8;
    sps_.seq_scaling_list_present_flag[2] = 1;
    sps_.scalingList4x4[2][0] = 2;
    sps_.scalingList4x4[2][1] = 3;
    sps_.scalingList4x4[2][2] = -13;
    sps_.seq_scaling_list_present_flag[7] = 1;
    for (int j = 0; j < 64; ++j) sps_.scalingList8x8[1][j] = j == 0 ? 12 : 0; // all 20
    ZelH264DecSLyrDataSetScalingMatrices(&s_, true);
    auto at = [](int j) { return kScan4x4[j].y * 4 + kScan4x4[j].x; };
    EXPECT_EQ(s_.weightScale4x4[0][0], 6) << "Default_4x4_Intra";
    EXPECT_EQ(s_.weightScale4x4[0][15], 42);
    EXPECT_EQ(s_.weightScale4x4[1][at(3)], 20) << "list 1 falls back to list 0";
    EXPECT_EQ(s_.weightScale4x4[2][at(0)], 10);
    EXPECT_EQ(s_.weightScale4x4[2][at(1)], 13);
    EXPECT_EQ(s_.weightScale4x4[2][at(2)], 13) << "nextScale 0 repeats the last value";
    EXPECT_EQ(s_.weightScale4x4[2][15], 13);
    EXPECT_EQ(s_.weightScale4x4[3][0], 10) << "Default_4x4_Inter";
    EXPECT_EQ(s_.weightScale4x4[5][15], 34) << "list 5 falls back to list 4, itself list 3";
    EXPECT_EQ(s_.weightScale8x8[0][0], 6) << "Default_8x8_Intra";
    EXPECT_EQ(s_.weightScale8x8[0][63], 42);
    EXPECT_EQ(s_.weightScale8x8[1][37], 20);
    EXPECT_EQ(std::memcmp(sibling_.weightScale4x4, s_.weightScale4x4, sizeof s_.weightScale4x4), 0);
    EXPECT_EQ(std::memcmp(sibling_.weightScale8x8, s_.weightScale8x8, sizeof s_.weightScale8x8), 0);
    // A picture set without matrices keeps what is in place.
    pps_.pic_scaling_matrix_present_flag = 0;
    ZelH264DecSLyrDataSetScalingMatrices(&s_, false);
    EXPECT_EQ(s_.weightScale4x4[2][at(0)], 10);
}

} // namespace
} // namespace h264_dec_mb_test
