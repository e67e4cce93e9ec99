// Macroblock reconstruction cases that real pictures rarely show: I_PCM and chroma QP limits,
// refused modes, an Intra_16x16 DC reaching every block, blocks without AC levels against the
// full transform, Intra_4x4 mode derivation from every kind of neighbour, and weight matrices
// built from scaling lists (defaults, fall-backs, repeated last values, a picture set without
// matrices keeping the earlier ones).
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

// Blocks without AC levels take their DC value alone; the same levels through the full
// transform (a block marked as coded, its AC levels zero) give the same picture, for each
// block's own DC value, negative ones and QPs at both ends.
TEST_F(H264DecMbRecon, DcOnlyBlocksEqualTheFullTransform)
{
    struct Case {
        int qp;
        ZelUint8 cbp;    // chroma DC coded or not, luma AC never
        ZelUint forced;  // the block (luma 0-15, chroma 16-23) that the second run marks as coded
        int step;        // the DC levels: scattered values from -14 to 14 times step
    };
    for (const Case c : {Case{26, 0x10, 5, 3}, Case{0, 0x10, 18, 40}, Case{51, 0x10, 23, -1}, Case{38, 0x00, 0, 2},
                         Case{12, 0x10, 15, -25}, Case{20, 0x10, 9, 7}, Case{31, 0x10, 20, 13}, Case{17, 0x10, 2, -9},
                         Case{4, 0x10, 7, 1}, Case{9, 0x10, 21, 3}, Case{2, 0x10, 12, -1}}) {
        SCOPED_TRACE(testing::Message() << "qp " << c.qp << " forced " << c.forced);
        ZelUint8 pictures[2][384];
        for (int run = 0; run < 2; ++run) {
            ZelH264MbRecord &mb = s_.mbs[0];
            mb.mode = ZEL_H264_MB_INTRA16x16;
            mb.intraPredModes[0] = 2;
            mb.intra_chroma_pred_mode = 0;
            mb.coded_block_pattern = c.cbp;
            std::memset(mb.totalCoeff, 0, sizeof mb.totalCoeff);
            if (run == 1) mb.totalCoeff[c.forced] = 1;
            std::memset(ctx_.lumaCoefs, 0, sizeof ctx_.lumaCoefs);
            std::memset(ctx_.cbCoefs, 0, sizeof ctx_.cbCoefs);
            std::memset(ctx_.crCoefs, 0, sizeof ctx_.crCoefs);
            const auto level = [&c](int k) { return ZelInt16(((k * 37 + c.qp * 11) % 29 - 14) * c.step); };
            for (int k = 0; k < 16; ++k) ctx_.lumaDcCoefs[k] = level(k);
            for (int k = 0; k < 4; ++k) {
                ctx_.chromaDcCoefs[0][k] = level(16 + k);
                ctx_.chromaDcCoefs[1][k] = level(20 + k);
            }
            ctx_.sliceQpY = ZelUint8(c.qp);
            ASSERT_EQ(Decode(0, 0), ZEL_H264_STATUS_Success);
            const ZelVideoCodecImage &img = s_.curPic->image;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) pictures[run][16 * y + x] = Y(0, x, y);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    pictures[run][256 + 8 * y + x] = img.uOrigin[y * ZelInt32(img.chromaPitch) + x];
                    pictures[run][320 + 8 * y + x] = img.vOrigin[y * ZelInt32(img.chromaPitch) + x];
                }
        }
        for (int i = 0; i < 384; ++i) ASSERT_EQ(pictures[0][i], pictures[1][i]) << i;
        // Not a flat macroblock: the blocks' own values reached the picture.
        bool varied = false;
        for (int i = 1; i < 256; ++i) varied = varied || pictures[0][i] != pictures[0][0];
        EXPECT_TRUE(varied);
    }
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
