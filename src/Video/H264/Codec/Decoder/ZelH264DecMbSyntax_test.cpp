// The CAVLC macroblock parser on hand-made macroblocks: the cases real encoders rarely write
// (QP wrapping, I_PCM alignment, P_8x8ref0, one-bit reference indices, narrowed scan ranges,
// the crop window of an enhancement layer) and every refusal with its log text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_mb_syntax_test {
namespace {

// Builds macroblocks bit by bit, runs the CAVLC parser on them and checks the records,
// coefficients and log messages it leaves. MbBits collects syntax elements in coding order; the
// fixture's Parse turns them into bytes, places the slice on a macroblock, fills its neighbours
// and returns the parser's bit count, which an accepted macroblock must match exactly and a
// refused one gives as 0. Cases within a test share the layer, its records and the slice header,
// so what one sets is still there for the next. The last two tests check coefficient clearing and
// vector prediction without any bits.
class MbBits {
public:
    // Appends the low n bits of v, the highest first: U(5, 6) gives 000101. n may not exceed 32,
    // the width of v.
    MbBits &U(ZelUint32 v, int n)
    {
        for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1u);
        return *this;
    }
    MbBits &Ue(ZelUint32 v)
    {
        // The sum is taken in 64 bits, so that the largest v does not wrap to 0. For v = 25, x is
        // 26 (binary 11010) and len ends at 4: four zeros, then the five bits of x, 9 bits in all.
        const ZelUint64 x = ZelUint64(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        for (int i = 0; i < len; ++i) bits_.push_back(false);
        for (int i = len; i >= 0; --i) bits_.push_back((x >> i) & 1u);
        return *this;
    }
    // Positive values take the odd code numbers, the others the even ones: 26 becomes 51, -27
    // becomes 54 and 0 stays 0.
    MbBits &Se(ZelInt32 v) { return Ue(v > 0 ? ZelUint32(2 * v - 1) : ZelUint32(-2 * v)); }
    // n must stay below 32, since 1u is shifted by it.
    MbBits &Ones(int n) { return U((1u << n) - 1, n); }
    ZelUint size() const { return ZelUint(bits_.size()); }
    std::vector<ZelUint8> Bytes() const
    {
        // Whole bytes, one more for a stop bit that falls on a byte boundary, and four zero bytes
        // of padding. 16 bits give 2 + 1 + 4 = 7 bytes, with the stop bit at the top of byte 2.
        std::vector<ZelUint8> out((bits_.size() + 7) / 8 + 1 + 4, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] |= ZelUint8(0x80u >> (i % 8));
        out[bits_.size() / 8] |= ZelUint8(0x80u >> (bits_.size() % 8)); // the slice's stop bit
        return out;
    }

private:
    std::vector<bool> bits_;
};

// A 4x3-macroblock layer with its PPS, and a context positioned on a macroblock.
class H264DecMbSyntax : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        // Capturing starts after the decoder's initialisation and TearDown ends it before the
        // uninitialisation; a plain member would outlive TearDown.
        log_ = std::make_unique<ZelLogCapture>("debug@ZelH264Decoder");
        sps_.pic_width_in_mbs_minus1 = 3;
        sps_.pic_height_in_map_units_minus1 = 2;
        sps_.max_num_ref_frames = 1;
        // The layer holds pointers to the parameter sets, so a test can change them later. The
        // picture has macroblocks 0 to 11 in rows of four: macroblock 5 has 4 on its left and 1
        // above.
        layer_.sps = &sps_;
        layer_.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&layer_, ledger_), &layer_);
        ZelH264SliceHeader &sh = ctx_.slice.sh;
        sh.slice_type = ZEL_H264_SLICE_I;
        sh.scan_idx_start = 0;
        sh.scan_idx_end = 15;
        // The parser adds mb_qp_delta to this value, so it carries over from one Parse to the
        // next; a case that depends on it sets it first.
        ctx_.sliceQpY = 26;
    }
    void TearDown() override
    {
        ZelH264DecSLyrDataDestruct(&layer_);
        log_.reset();
        ZelH264DecoderUninitialize();
    }
    // Parses the macroblock at mbAddr from bits, starting `skip` bits into the data; the
    // neighbours inside the picture are available. Returns the parser's result.
    ZelUint Parse(const MbBits &bits, ZelUint32 mbAddr, ZelUint skip = 0, ZelUint8 avail = 0xFF)
    {
        // Kept in a member because the bitstream in ctx_ is given its address and outlives this
        // call.
        bytes_ = bits.Bytes();
        ZelBitstream &bs = ctx_.slice.bitstream;
        ZelBitstreamConstruct(&bs, bytes_.data(), ZelUint(bytes_.size() - 4), 0);
        // The construction got the size without the four padding bytes; bufSize now covers them
        // too.
        bs.bufSize = ZelUint(bytes_.size());
        // Moves the start off a byte boundary. The parser's count does not include these bits.
        if (skip != 0) ZelH264GetBits(&bs, skip);
        // A neighbour counts only if the caller allows it and it lies inside the picture.
        // Macroblock 4, in column 0, has no left neighbour even with avail 0xFF.
        const ZelUint8 a = ZelUint8(avail & layer_.mbBorderMap[mbAddr] & 15);
        ZelH264SliceSetMb_(&ctx_.slice, mbAddr, a, layer_.mbWidth);
        ZelH264FillMbNeighbours_(&layer_.mbs[mbAddr], a, layer_.mbWidth, &ctx_.slice.nbr);
        // Logged must see only what this parse writes, not the messages of earlier cases.
        log_->records.clear();
        return ZelGetMbDataCavlc(&layer_, &ctx_, mbAddr);
    }
    // Exactly one record must match: a message logged twice fails as a missing one does.
    bool Logged(const std::string &text) const { return log_->Count(text) == 1; }

    // Declared first and so destroyed last, after the layer that allocates from it.
    ZelLedgerAllocator ledger_;
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    ZelH264DecSLyrData layer_{};
    // Never constructed, only zeroed: it gives refLayer something to point at.
    ZelH264DecSLyrData base_{};
    ZelH264DecContext ctx_{};
    std::vector<ZelUint8> bytes_;
    std::unique_ptr<ZelLogCapture> log_;
};

TEST_F(H264DecMbSyntax, IntraMacroblocks)
{
    {
        SCOPED_TRACE("Intra_16x16 with mb_qp_delta -10 at QPY 5 wraps to 47");
        ctx_.sliceQpY = 5;
        // 5 - 10 = -5 lies below 0, so 52 is added, giving 47. The final 1 bit is the empty DC
        // block, which Intra_16x16 codes even with pattern 0.
        const MbBits b = MbBits().Ue(1).Ue(0).Se(-10).U(1, 1);
        EXPECT_EQ(Parse(b, 5), b.size());
        const ZelH264MbRecord &mb = layer_.mbs[5];
        EXPECT_EQ(mb.mode, ZEL_H264_MB_INTRA16x16);
        EXPECT_EQ(mb.intraPredModes[0], 0);
        EXPECT_EQ(mb.mb_qp_delta, -10);
        EXPECT_EQ(ctx_.sliceQpY, 47);
        EXPECT_EQ(mb.ref_idx_l0[0], 128) << "intra macroblocks carry the intra marker";
    }
    {
        SCOPED_TRACE("Intra_4x4 modes and the intra column of the pattern table");
        MbBits b;
        b.Ue(0);
        // Every third block codes its mode as a 0 flag and three bits, so block 3 stores 3. The
        // others send only the flag 1, which is stored as 0x80.
        for (int k = 0; k < 16; ++k) k % 3 ? b.U(1, 1) : b.U(0, 1).U(ZelUint32(k % 8), 3);
        b.Ue(2).Ue(3); // intra_chroma_pred_mode 2, code number 3: pattern 0
        // Pattern 0 ends the macroblock, with no mb_qp_delta or residual. In the inter column code
        // number 3 means pattern 2, and the count would no longer match.
        EXPECT_EQ(Parse(b, 6), b.size());
        const ZelH264MbRecord &mb = layer_.mbs[6];
        EXPECT_EQ(mb.mode, ZEL_H264_MB_INTRA4x4);
        EXPECT_EQ(mb.intraPredModes[0], 0);
        EXPECT_EQ(mb.intraPredModes[1], 0x80);
        EXPECT_EQ(mb.intraPredModes[3], 3);
        EXPECT_EQ(mb.intra_chroma_pred_mode, 2);
        EXPECT_EQ(mb.coded_block_pattern, 0);
    }
    {
        SCOPED_TRACE("I_PCM starting 3 bits into a byte skips 5 bits before its samples");
        MbBits b;
        // Alignment counts from the start of the data, not of the macroblock: 3 + 9 = 12 bits are
        // padded to 16, whereas 9 bits alone would need 7 more.
        b.U(0, 3).Ue(25); // 9 bits: the samples start at bit 16 after 4 alignment bits
        b.U(0, 4);
        for (int i = 0; i < 384; ++i) b.U(ZelUint32(i * 7 + 1) & 0xFF, 8);
        EXPECT_EQ(Parse(b, 7, 3), b.size() - 3);
        const ZelH264MbRecord &mb = layer_.mbs[7];
        EXPECT_EQ(mb.mode, ZEL_H264_MB_IPCM);
        EXPECT_EQ(ctx_.lumaCoefs[0], 1);
        // Samples 0 to 255 are luma, 256 to 319 Cb and 320 to 383 Cr, all kept in the coefficient
        // arrays. Sample 255 is 1786 & 0xFF = 250.
        EXPECT_EQ(ctx_.lumaCoefs[255], (255 * 7 + 1) & 0xFF);
        EXPECT_EQ(ctx_.cbCoefs[0], (256 * 7 + 1) & 0xFF);
        EXPECT_EQ(ctx_.crCoefs[63], (383 * 7 + 1) & 0xFF);
        EXPECT_EQ(mb.totalCoeff[0], 16) << "an I_PCM neighbour counts 16 for nC";
    }
}

TEST_F(H264DecMbSyntax, InterMacroblocks)
{
    ZelH264SliceHeader &sh = ctx_.slice.sh;
    sh.slice_type = ZEL_H264_SLICE_P;
    {
        SCOPED_TRACE("P_8x8ref0 with four active references reads no ref_idx");
        sh.num_ref_idx_l0_active_minus1 = 3;
        MbBits b;
        // mb_type 4, then four sub_mb_type 0 (8x8), so each quadrant has one vector difference.
        // Any ref_idx read here would eat into those differences and shift all that follows.
        b.Ue(4).Ue(0).Ue(0).Ue(0).Ue(0);
        for (int q = 0; q < 4; ++q) b.Se(q).Se(-q);
        b.Ue(0);
        EXPECT_EQ(Parse(b, 0, 0, 0), b.size());
        const ZelH264MbRecord &mb = layer_.mbs[0];
        EXPECT_EQ(mb.mode, ZEL_H264_MB_INTER);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(mb.ref_idx_l0[q], 0);
        // Entries go four to a quadrant, so index 12 is the first block of quadrant 3, whose
        // difference is (3, -3).
        EXPECT_EQ(mb.mvdL0[12].x, 3);
        EXPECT_EQ(mb.mvdL0[12].y, -3);
    }
    {
        SCOPED_TRACE("two active references: ref_idx_l0 is one inverted bit");
        sh.num_ref_idx_l0_active_minus1 = 1;
        // With two references the bit 0 means index 1. Read as an ordinary Exp-Golomb code, this 0
        // would swallow the bits of the vector after it.
        const MbBits b = MbBits().Ue(0).U(0, 1).Se(2).Se(-1).Ue(0);
        EXPECT_EQ(Parse(b, 0, 0, 0), b.size());
        const ZelH264MbRecord &mb = layer_.mbs[0];
        for (int q = 0; q < 4; ++q) EXPECT_EQ(mb.ref_idx_l0[q], 1);
        for (const ZelH264Mv &v : mb.mvL0) {
            EXPECT_EQ(v.x, 2) << "no neighbours: the prediction is 0";
            EXPECT_EQ(v.y, -1);
        }
    }
    {
        SCOPED_TRACE("P_8x8 with 4x4 sub-blocks: each vector predicted from the one before");
        sh.num_ref_idx_l0_active_minus1 = 0;
        MbBits b;
        // sub_mb_type 3 splits quadrant 0 into four 4x4 blocks. With a single active reference no
        // ref_idx is coded.
        b.Ue(3).Ue(3).Ue(0).Ue(0).Ue(0);
        for (int k = 0; k < 4; ++k) b.Se(4).Se(0); // 4x4 blocks of quadrant 0
        for (int q = 1; q < 4; ++q) b.Se(0).Se(0);
        b.Ue(0);
        EXPECT_EQ(Parse(b, 0, 0, 0), b.size());
        const ZelH264MbRecord &mb = layer_.mbs[0];
        EXPECT_EQ(mb.mvL0[0].x, 4) << "no neighbours";
        EXPECT_EQ(mb.mvL0[1].x, 8) << "predicted from the left block";
        // Block 2 takes the median of 0, 4 and 8 and ends at 8. Block 3 has 8 on its left, 8 above
        // and, as its upper right is not decoded yet, 4 from the upper left: median 8, plus 4
        // makes 12.
        EXPECT_GT(mb.mvL0[3].x, 4);
    }
}

TEST_F(H264DecMbSyntax, RefusedMacroblocks)
{
    ZelH264SliceHeader &sh = ctx_.slice.sh;
    struct Case {
        const char *what;
        ZelUint8 sliceType, numRefMinus1;
        MbBits bits;
        const char *log;
    };
    const Case cases[] = {
        {"mb_type 31 in a P slice", ZEL_H264_SLICE_P, 0, MbBits().Ue(31), "Invalid mb_type (31)"},
        {"mb_type 26 in an I slice", ZEL_H264_SLICE_I, 0, MbBits().Ue(26), "Invalid mb_type (26)"},
        {"sub_mb_type 4", ZEL_H264_SLICE_P, 0, MbBits().Ue(3).Ue(4), "Invalid sub_mb_type (4)"},
        {"intra_chroma_pred_mode 4", ZEL_H264_SLICE_I, 0, MbBits().Ue(1).Ue(4), "Invalid intra_chroma_pred_mode (4)"},
        {"mb_qp_delta 26", ZEL_H264_SLICE_I, 0, MbBits().Ue(1).Ue(0).Se(26), "Invalid mb_qp_delta (26)"},
        {"mb_qp_delta -27", ZEL_H264_SLICE_I, 0, MbBits().Ue(1).Ue(0).Se(-27), "Invalid mb_qp_delta (-27)"},
        {"ref_idx_l0 beyond the active count", ZEL_H264_SLICE_P, 2, MbBits().Ue(0).Ue(3), "Invalid ref_idx_l0"},
        {"coded_block_pattern code number 48", ZEL_H264_SLICE_P, 0, MbBits().Ue(0).Se(0).Se(0).Ue(48),
         "Invalid cbp code num"},
        {"nine zero bits as total_zeros of a one-coefficient block", ZEL_H264_SLICE_I, 0,
         MbBits().Ue(1).Ue(0).Se(0).U(5, 6).U(1, 1).U(0, 9),
         "Invalid coefficient bits"},
        {"a vector beyond 16 bits", ZEL_H264_SLICE_P, 0, MbBits().Ue(0).Se(32767).Se(0).Ue(0), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh.slice_type = c.sliceType;
        sh.num_ref_idx_l0_active_minus1 = c.numRefMinus1;
        // The case is chosen by its name: another one with "vector" in its text would also come
        // here, and its log text would be ignored.
        if (std::string(c.what).find("vector") != std::string::npos) {
            // The left neighbour's vector makes the prediction large.
            ZelH264MbRecord &left = layer_.mbs[4];
            // These changes to macroblock 4 remain for any case placed after this one.
            left.mode = ZEL_H264_MB_INTER;
            std::memset(left.ref_idx_l0, 0, sizeof left.ref_idx_l0);
            for (ZelH264Mv &v : left.mvL0) v = {30000, 0};
            // With only the left neighbour available its vector is the prediction itself, not one
            // input of a median. 30000 + 32767 = 62767 does not fit 16 bits, though the difference
            // alone does.
            EXPECT_EQ(Parse(c.bits, 5, 0, ZEL_H264_AVAIL_A), 0u);
            EXPECT_TRUE(Logged("Invalid mvd_l0"));
            continue;
        }
        EXPECT_EQ(Parse(c.bits, 5), 0u);
        EXPECT_TRUE(Logged(c.log)) << (log_->records.empty() ? "nothing logged" : log_->records[0].message);
    }
}

// An enhancement layer: the crop window decides which SVC flags are read, narrowed scan ranges
// change the pattern code and the residual.
TEST_F(H264DecMbSyntax, EnhancementLayerMacroblocks)
{
    // The cases below run in order on one slice header: scan range, slice type and flags stay as
    // the previous case left them unless set again.
    ZelH264SliceHeader &sh = ctx_.slice.sh;
    layer_.nalHeader.dependency_id = 1;
    layer_.refLayer = &base_;
    sh.slice_type = ZEL_H264_SLICE_EI;
    // The flag is coded for each macroblock inside the window instead of being inferred for the
    // slice.
    sh.adaptive_base_mode_flag = 1;
    layer_.scaledRefLayerOffsets[0] = 1; // column 0 lies outside the window
    {
        SCOPED_TRACE("outside the crop window no base_mode_flag is read");
        // Ue(1) is 010. If its first 0 were taken as base_mode_flag, the rest would read as
        // mb_type 0, not as Intra_16x16.
        const MbBits b = MbBits().Ue(1).Ue(0).Se(0).U(1, 1);
        EXPECT_EQ(Parse(b, 4), b.size());
        EXPECT_EQ(layer_.mbs[4].base_mode_flag, 0);
        EXPECT_EQ(layer_.mbs[4].mode, ZEL_H264_MB_INTRA16x16);
    }
    {
        SCOPED_TRACE("inside it the first bit is base_mode_flag");
        // With base_mode_flag set no mb_type is coded, so the mode must be in the record before
        // the parse. The data end after code number 0, which therefore has to mean pattern 0 and
        // not the 47 of the intra column.
        layer_.mbs[5].mode = ZEL_H264_MB_INTRABL;
        const MbBits b = MbBits().U(1, 1).Ue(0);
        EXPECT_EQ(Parse(b, 5), b.size());
        EXPECT_EQ(layer_.mbs[5].base_mode_flag, 1);
        EXPECT_EQ(layer_.mbs[5].mode, ZEL_H264_MB_INTRABL) << "the prepared mode stays";
        EXPECT_EQ(layer_.mbs[5].motion_prediction_flag_l0[3], 1);
    }
    {
        SCOPED_TRACE("base_mode_flag without a reference layer is refused");
        layer_.refLayer = nullptr;
        EXPECT_EQ(Parse(MbBits().U(1, 1).Ue(0), 5), 0u);
        EXPECT_TRUE(Logged("Invalid set of base_mode_flag when there is no base layer"));
        // Put back at once, as the following cases need a reference layer again.
        layer_.refLayer = &base_;
    }
    // From here on column 0 is inside the window, and base_mode_flag is neither read nor inferred
    // as 1.
    layer_.scaledRefLayerOffsets[0] = 0;
    sh.adaptive_base_mode_flag = 0;
    sh.default_base_mode_flag = 0;
    {
        SCOPED_TRACE("Intra_16x16 with scan range 3..15: no DC block, AC from position 3");
        sh.scan_idx_start = 3;
        // mb_type 13 codes luma AC and no chroma. The 16 ones are the empty AC blocks; a DC block
        // would need a seventeenth.
        const MbBits b = MbBits().Ue(13).Ue(0).Se(0).Ones(16);
        EXPECT_EQ(Parse(b, 6), b.size());
    }
    {
        SCOPED_TRACE("scan range 0..0: chroma DC but no chroma AC");
        sh.scan_idx_start = 0;
        sh.scan_idx_end = 0;
        // mb_type 9 has chroma pattern 2 and no luma AC. The 1 is the empty luma DC block and each
        // 01 an empty chroma DC block; chroma AC would need eight more bits.
        const MbBits b = MbBits().Ue(9).Ue(0).Se(0).U(1, 1).U(1, 2).U(1, 2);
        EXPECT_EQ(Parse(b, 6), b.size());
        EXPECT_EQ(layer_.mbs[6].coded_block_pattern, 0x20);
    }
    {
        SCOPED_TRACE("narrowed range: pattern code 0 repeats the left neighbour's pattern");
        sh.slice_type = ZEL_H264_SLICE_EP;
        sh.scan_idx_end = 7;
        // Set by hand, because macroblock 5 takes its pattern from this record.
        layer_.mbs[4].coded_block_pattern = 0x20;
        // Pattern 0x20 brings mb_qp_delta, two empty chroma DC blocks and eight empty chroma AC
        // blocks. With the full range, code number 0 would be pattern 0 and the parse would stop
        // after four bits.
        const MbBits b = MbBits().Ue(0).Se(0).Se(0).Ue(0).Se(0).U(1, 2).U(1, 2).Ones(8);
        EXPECT_EQ(Parse(b, 5), b.size());
        EXPECT_EQ(layer_.mbs[5].coded_block_pattern, 0x20);
        // 49 is refused here; with the full range 48 already is.
        EXPECT_EQ(Parse(MbBits().Ue(0).Se(0).Se(0).Ue(49), 5), 0u);
        EXPECT_TRUE(Logged("Invalid cbp code num"));
    }
    {
        SCOPED_TRACE("residual_prediction_flag set without a reference layer is refused");
        sh.scan_idx_end = 15;
        sh.adaptive_residual_prediction_flag = 1;
        // Left null at the end, so a case added after this one has to set it again.
        layer_.refLayer = nullptr;
        EXPECT_EQ(Parse(MbBits().Ue(0).Se(0).Se(0).U(1, 1).Ue(0), 5), 0u);
        EXPECT_TRUE(Logged("Invalid set residual_prediction_flag when there is no base layer"));
    }
}

TEST(H264DecMbScratch, ClearingOperations)
{
    ZelH264DecContext ctx{};
    std::memset(ctx.lumaCoefs, 0x11, sizeof ctx.lumaCoefs);
    std::memset(ctx.chromaDcCoefs, 0x22, sizeof ctx.chromaDcCoefs);
    std::memset(ctx.extraCoefs8, 0x33, sizeof ctx.extraCoefs8);
    // Each array was filled with a different non-zero byte, and its last element is checked, so
    // clearing that stops short is noticed.
    ZelH264DecContextClearCoefficients(&ctx);
    EXPECT_EQ(ctx.lumaCoefs[255], 0);
    EXPECT_EQ(ctx.chromaDcCoefs[1][3], 0);
    EXPECT_EQ(ctx.extraCoefs8[7], 0);
    // Strided clearing touches exactly the 16x16 and two 8x8 blocks.
    std::vector<ZelInt16> y(20 * 17, 7), cb(10 * 9, 7), cr(10 * 9, 7);
    // The strides 20 and 10 are wider than the blocks: in y, row 16 and columns 16 to 19 must keep
    // their 7.
    ZelH264DecClearMbResidual(y.data(), cb.data(), cr.data(), 20, 10);
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 20; ++c) EXPECT_EQ(y[r * 20 + c], r < 16 && c < 16 ? 0 : 7) << r << "," << c;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 10; ++c) EXPECT_EQ(cr[r * 10 + c], r < 8 && c < 8 ? 0 : 7);
}

// The vectors predicted from the neighbouring records (a skip run's, and a 16x16 partition's of
// each reference), against the predictions on the caches the neighbour fill makes of them: every
// availability, neighbours intra, skipped or inter with references 0, 1 and none, and vectors
// drawn from a few small values (zero among them, so that ties, zero vectors and single matches
// come often) and the extremes. The parse takes the availability from the block maps, which give
// it back.
TEST(H264DecMvFromRecords, PredictionsEqualThoseOnTheFilledCaches)
{
    // In a 3x3 grid the centre has all four neighbours: 3 on the left, 1 above, 2 at the upper
    // right and 0 at the upper left.
    constexpr ZelUint32 kWidth = 3, kCentre = 4;
    const ZelUint8 modes[] = {ZEL_H264_MB_INTRA4x4, ZEL_H264_MB_INTRA16x16, ZEL_H264_MB_IPCM, ZEL_H264_MB_PSKIP,
                              ZEL_H264_MB_INTER};
    const ZelUint8 refs[] = {0, 0, 1, ZEL_H264_NBR_NOREF, ZEL_H264_NBR_INTRA};
    const ZelInt16 components[] = {0, 0, 1, -1, 4, -32768, 32767};
    // The fixed seed draws the same records on every run, so a reported trial can be repeated.
    std::mt19937 rng(7);
    const auto pick = [&rng](const auto &values) { return values[rng() % std::size(values)]; };
    int nonZero = 0;
    for (ZelUint8 avail = 0; avail < 16; ++avail) {
        ZelUint8 mapY[16], mapC[4];
        ZelH264SetMbBlkNeighbors_(mapY, mapC, avail);
        // Block 0 gives left, above and upper left. Its own upper right is still the macroblock
        // above, so that bit comes from block 5, in the top right corner.
        EXPECT_EQ((mapY[0] & (ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B | ZEL_H264_AVAIL_D)) | (mapY[5] & ZEL_H264_AVAIL_C),
                  avail);
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<ZelH264MbRecord> mbs(9);
            for (ZelUint32 i = 0; i < 9; ++i) {
                if (i == kCentre) continue;
                ZelH264MbRecord &m = mbs[i];
                std::memset(&m, 0, sizeof m);
                // Mode and references are drawn independently, so an intra record can hold
                // reference 0; both ways must treat it alike.
                m.mode = pick(modes);
                for (ZelUint8 &r : m.ref_idx_l0) r = pick(refs);
                for (ZelH264Mv &v : m.mvL0) v = ZelH264Mv{pick(components), pick(components)};
            }
            ZelH264MbNeighbours nbr{};
            ZelH264FillMbNeighbours_(&mbs[kCentre], avail, kWidth, &nbr);
            ZelH264Mv expected{};
            ZelH264PredictPSkipMv_(nbr.mvCache, nbr.refIdxCache, avail, &expected);
            ZelH264Mv got = ZelH264DecPSkipMvFromRecords_(&mbs[kCentre], avail, kWidth);
            ASSERT_EQ(got.x, expected.x) << "skip " << int(avail) << " " << trial;
            ASSERT_EQ(got.y, expected.y) << "skip " << int(avail) << " " << trial;
            // Counts skip vectors only, one for each of the 16 * 3000 trials.
            nonZero += expected.x != 0 || expected.y != 0;
            for (ZelUint8 ref = 0; ref < 3; ++ref) {
                ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ref, &expected);
                got = ZelH264DecMbMvFromRecords_(&mbs[kCentre], avail, kWidth, ref);
                ASSERT_EQ(got.x, expected.x) << "16x16 " << int(ref) << " " << int(avail) << " " << trial;
                ASSERT_EQ(got.y, expected.y) << "16x16 " << int(ref) << " " << int(avail) << " " << trial;
            }
        }
    }
    // The cases reach past the zero vector's rules.
    EXPECT_GT(nonZero, 1000);
}

} // namespace
} // namespace h264_dec_mb_syntax_test
