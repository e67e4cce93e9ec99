// The CAVLC macroblock writer against the decoder's macroblock parser: slices of mixed
// macroblocks written and parsed back field by field (every mb_type, sub_mb_type,
// coded_block_pattern, mb_qp_delta and intra mode, residual levels with their nC contexts
// across neighbours), and the writer's own cases bit for bit (skip runs and the saved writer,
// te(v), qp wrapping, the coded_block_pattern prediction of enhancement layers, narrowed scans,
// the refusals).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "Video/H264/Common/ZelH264Pps.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"

namespace h264_enc_mb_writer_test {
namespace {

// Four by three is enough for the neighbour cases to occur: address 0 has no neighbours, the rest
// of the top row has a left one only, the left column has no A or D, the right column no C, and
// address 5 has all four. Twelve macroblocks keep a slice short enough to draw many of them.
constexpr ZelUint32 kWidth = 4, kHeight = 3, kMbs = kWidth * kHeight;
// Where the four 4x4 blocks of a quadrant start in its 64 levels of stride 8. The last is 4 rows
// down and 4 columns in: 4 * 8 + 4 = 36.
constexpr int kSub[4] = {0, 4, 32, 36};
// The source path that the death tests expect in the assertion message, without its extension.
constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncMbWriter";

// The whole picture is one slice starting at address 0, so only the picture's edges take a
// neighbour away. Address 7 is x 3, y 1: A, B and D are there, C would lie beyond the right edge.
ZelUint8 Availability(ZelUint32 addr)
{
    const ZelUint32 x = addr % kWidth, y = addr / kWidth;
    ZelUint8 a = 0;
    if (x > 0) a |= ZEL_H264_AVAIL_A;
    if (y > 0) a |= ZEL_H264_AVAIL_B;
    if (y > 0 && x + 1 < kWidth) a |= ZEL_H264_AVAIL_C;
    if (y > 0 && x > 0) a |= ZEL_H264_AVAIL_D;
    return a;
}

// The levels a macroblock carries, in the parser's layout (luma 16x16, chroma 8x8 rasters).
struct Levels {
    // Zero from the start, so a block that the plan leaves uncoded is expected back as zeros,
    // whatever the slice's buffers hold there.
    std::array<ZelInt16, 256> luma{};
    std::array<ZelInt16, 64> cb{}, cr{};
    // The DC levels of Intra_16x16 stand apart from luma, whose blocks keep 0 at their first
    // position in that mode.
    std::array<ZelInt16, 16> lumaDc{};
    std::array<ZelInt16, 4> dcCb{}, dcCr{};
};

// The encoder layer, slice record and output buffer, with the decoder's layer and context to
// parse back what was written.
class EncMbWriter : public testing::Test {
protected:
    // The encoder layer and the decoder layer point at the same pps_, so a test that changes it
    // changes both sides at once. The slice header is shared differently: StartParse copies it.
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264DecoderInitialize());
        mbs_.assign(kMbs, ZelH264Mb{});
        layer_.mbs = mbs_.data();
        layer_.widthInMbs = kWidth;
        layer_.heightInMbs = kHeight;
        layer_.numMbs = kMbs;
        layer_.refLayerId = 0xFF;
        layer_.pps = &pps_;
        slice_ = std::make_unique<ZelH264EncSlice>();
        // With scan_idx_start at 0 this is the full scan. Restart leaves both bounds alone, so a
        // test that narrows the scan keeps it over its slices.
        slice_->sh.scan_idx_end = 15;
        // The writer never checks for room, so the buffer has to hold the largest slice a test
        // draws: 64 KiB gives each of the twelve macroblocks more than 5400 bytes.
        out_.assign(1 << 16, 0);
        ZelBitstreamConstruct(&slice_->bitstream, out_.data(), ZelUint(out_.size() - 4), 0);
        sps_.pic_width_in_mbs_minus1 = kWidth - 1;
        sps_.pic_height_in_map_units_minus1 = kHeight - 1;
        sps_.max_num_ref_frames = 4;
        dec_.sps = &sps_;
        dec_.pps = &pps_;
        ASSERT_EQ(ZelH264DecSLyrDataConstruct(&dec_, ledger_), &dec_);
        ctx_ = std::make_unique<ZelH264DecContext>();
    }
    // Undoes SetUp in reverse: the layer goes while the decoder is still initialised and while
    // ledger_, the allocator it was built with, still exists.
    void TearDown() override
    {
        ZelH264DecSLyrDataDestruct(&dec_);
        ZelH264DecoderUninitialize();
    }
    // Begins a new slice in the same buffer. Only the stream, slice type, running qp and skip run
    // start over; macroblock records, levels, scan range and reference count stay as the test left
    // them.
    void Restart(ZelUint8 sliceType, ZelUint8 runningQp)
    {
        ZelBitstreamReset(&slice_->bitstream);
        std::memset(out_.data(), 0, out_.size());
        slice_->sh.slice_type = sliceType;
        slice_->qp = runningQp;
        skipRun_ = 0;
    }
    // Writes macroblock addr as its record and the slice's pattern and levels stand.
    ZelUint Write(ZelUint32 addr, ZelUint8 cbpY, ZelUint8 cbpC)
    {
        // Macroblocks of a slice have to be written in address order: the running qp in slice_,
        // skipRun_ and the records of the left and upper macroblocks carry over from one call to
        // the next.
        ZelH264SliceSetMb_(slice_.get(), addr, Availability(addr), kWidth);
        slice_->cbpY = cbpY;
        slice_->cbpC = cbpC;
        // The writer sets this only for a macroblock with residual blocks, so without the reset
        // the count of an earlier one would remain.
        residualBits_ = 0;
        return ZelPutMbDataCavlc(&layer_, slice_.get(), slice_->blkNeighborsY, slice_->blkNeighborsC, addr,
                                 &residualBits_, &saved_, &skipRun_);
    }
    std::string Bits(ZelUint from = 0) const
    {
        std::string s;
        // Bits run from the top of each byte down: bit 10 is in byte 1, shifted right by 7 - 2 =
        // 5.
        for (ZelUint i = from; i < slice_->bitstream.bitPos; ++i) s += (out_[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
    // Positions the parser at the start of what was written.
    void StartParse(ZelUint8 runningQp)
    {
        // The parser takes slice type, reference count and scan range from this copy, so it has to
        // be made after the test has settled the header.
        ctx_->slice.sh = slice_->sh;
        ctx_->sliceQpY = runningQp;
        ZelBitstreamConstruct(&ctx_->slice.bitstream, out_.data(), (slice_->bitstream.bitPos + 7) / 8 + 1, 0);
        // Widens the reader from the written bytes to the whole buffer. What lies past the written
        // bits is zero, because Restart cleared it.
        ctx_->slice.bitstream.bufSize = ZelUint(out_.size());
    }
    // Reads one macroblock into dec_ and ctx_ and returns the bits it took, 0 on failure. The
    // neighbours are set up first, since contexts and predictions come from them.
    ZelUint Parse(ZelUint32 addr)
    {
        const ZelUint8 a = ZelUint8(Availability(addr) & 15);
        ZelH264SliceSetMb_(&ctx_->slice, addr, a, kWidth);
        ZelH264FillMbNeighbours_(&dec_.mbs[addr], a, kWidth, &ctx_->slice.nbr);
        // Without this the levels of the previous macroblock would show up wherever the present
        // one codes nothing.
        ZelH264DecContextClearCoefficients(ctx_.get());
        return ZelGetMbDataCavlc(&dec_, ctx_.get(), addr);
    }

    ZelLedgerAllocator ledger_;
    ZelH264Pps pps_{};
    ZelH264Sps sps_{};
    std::vector<ZelH264Mb> mbs_;
    sLyrData layer_{};
    std::unique_ptr<ZelH264EncSlice> slice_;
    std::vector<ZelUint8> out_;
    ZelH264DecSLyrData dec_{};
    std::unique_ptr<ZelH264DecContext> ctx_;
    ZelBitstream saved_{};
    ZelUint residualBits_ = 0;
    ZelUint16 skipRun_ = 0;
};

// What the generator decided for one macroblock, beside its record.
struct Plan {
    bool skip = false;
    // cbpY has one bit per 8x8 quadrant. cbpC is 0 for no chroma levels, 1 for DC only and 2 for
    // DC and AC. Together they form the pattern as cbpY | cbpC << 4.
    ZelUint8 cbpY = 0, cbpC = 0;
    Levels levels;
};

// Draws the macroblocks of a slice so that, over many of them, every syntax value turns up:
// the choices that matter for coverage step through their ranges, the levels are random.
class Generator {
public:
    // The seed fixes the whole sequence, so a failing slice comes up again with the same
    // macroblocks on the next run.
    explicit Generator(ZelUint32 seed) : rng_(seed) {}

    // Fills the record and the slice's level buffers and returns what the parser should find.
    // qpCursor must hold the running qp that the writer will start from; it is only read here, and
    // the caller moves it on after each coded macroblock.
    Plan Make(ZelH264Mb &mb, ZelH264EncSlice &slice, bool pSlice, bool t8Mode, ZelUint8 numRefMinus1, ZelUint8 &qpCursor)
    {
        Plan plan;
        mb = ZelH264Mb{};
        const int kind = int(Draw(pSlice ? 8 : 2)) + (pSlice ? 0 : 6); // 0 skip .. 5 P_8x8ref0, 6 I_4x4, 7 I_16x16
        const ZelUint8 intraOffset = pSlice ? 5 : 0;
        // The qp steps through every mb_qp_delta from the running qp.
        const int delta = int(deltaCursor_++ % 52) - 26;
        // The 52 steps reach each qp from 0 to 51 exactly once, and adding 52 keeps the sum from
        // going negative: from 10 a step of -22 gives 40 % 52 = 40, from 0 a step of -26 gives 26.
        // A step that falls on a skipped or uncoded macroblock is lost and comes round again 52
        // macroblocks later.
        mb.qp = ZelUint8((qpCursor + 52 + delta) % 52);
        if (kind == 0) {
            plan.skip = true;
            mb.mode = ZEL_H264_MB_PSKIP;
            mb.mb_type = 9;
            return plan;
        }
        mb.intra_chroma_pred_mode = ZelUint8(Draw(4));
        if (kind == 7) {
            // The 24 values split into 4 modes, 3 chroma patterns and 2 luma patterns without
            // repeating a combination. 17 gives mode 17 % 4 = 1, chroma 17 / 4 % 3 = 1 and luma
            // 15.
            const ZelUint combo = i16Cursor_++ % 24; // prediction mode, chroma pattern, luma pattern
            mb.mode = ZEL_H264_MB_INTRA16x16;
            mb.intraPredModes[0] = ZelUint8(combo % 4);
            plan.cbpC = ZelUint8(combo / 4 % 3);
            plan.cbpY = combo / 12 ? 15 : 0;
            mb.mb_type = ZelUint8(intraOffset + 1 + combo % 4 + 4 * plan.cbpC + (plan.cbpY ? 12 : 0));
        } else {
            // Intra and inter patterns are coded through different mappings, so each has its own
            // cursor and goes through all 48 values. 37 is luma 5 (quadrants 0 and 2) with chroma
            // 2.
            const ZelUint cbp = cbpCursor_[kind == 6 ? 0 : 1]++ % 48;
            plan.cbpY = ZelUint8(cbp & 15);
            plan.cbpC = ZelUint8(cbp >> 4);
        }
        if (kind == 6) {
            mb.mode = ZEL_H264_MB_INTRA4x4;
            mb.mb_type = intraOffset;
            for (auto &m : mb.intraPredModes) {
                const ZelUint8 rem = ZelUint8(Draw(8));
                // 0x80 means the predicted mode is used. Otherwise the low four bits hold the
                // mode, and 0x40 marks one above the prediction, which is sent as one less: rem 3
                // is stored as 3 or as 0x44. That makes 1 + 8 + 8 = 17 different values.
                m = Draw(3) == 0 ? 0x80 : Draw(2) ? ZelUint8((rem + 1) | 0x40) : rem;
            }
        } else if (kind >= 1 && kind <= 5) {
            mb.mode = ZEL_H264_MB_INTER;
            mb.mb_type = ZelUint8(kind - 1);
            bool all8x8 = true;
            // Four free draws would all give 8x8 only once in 256 times, too seldom for the 8x8
            // transform to turn up with the sub-partitioned types. A third of the macroblocks is
            // therefore forced to it.
            const bool subAll8x8 = Draw(3) == 0;
            for (ZelUint q = 0; q < 4; ++q) {
                // P_8x8ref0 sends no reference indices and implies 0, so any other value in the
                // record could not come back from the parser.
                mb.ref_idx_l0[q] = kind == 5 ? 0 : ZelUint8(Draw(numRefMinus1 + 1u));
                if (kind >= 4) {
                    mb.sub_mb_type[q] = subAll8x8 ? 0 : ZelUint8(Draw(4));
                    all8x8 = all8x8 && mb.sub_mb_type[q] == 0;
                }
            }
            // Partitions share their first quadrant's reference index.
            if (kind == 1) std::fill(mb.ref_idx_l0 + 1, mb.ref_idx_l0 + 4, mb.ref_idx_l0[0]);
            // Quadrants count left to right, then down: 16x8 pairs 0 with 1 and 2 with 3, while
            // 8x16 below pairs 0 with 2 and 1 with 3. One index is sent per partition and the
            // parser copies it to both quadrants, which are then compared.
            if (kind == 2) mb.ref_idx_l0[1] = mb.ref_idx_l0[0], mb.ref_idx_l0[3] = mb.ref_idx_l0[2];
            if (kind == 3) mb.ref_idx_l0[2] = mb.ref_idx_l0[0], mb.ref_idx_l0[3] = mb.ref_idx_l0[1];
            // The sixteen blocks get unrelated differences although only the first block of a
            // partition is sent. A writer that took the wrong block would be noticed.
            for (auto &d : mb.mvdL0) d = ZelH264Mv{Mvd(), Mvd()};
            // The flag is only valid when no partition is smaller than 8x8 and some luma is coded.
            // For kinds 1 to 3 all8x8 is still true from its start value.
            mb.transform_size_8x8_flag = ZelUint8(t8Mode && all8x8 && plan.cbpY != 0 && Draw(2));
        }
        // Comes last because the choice of buffers and block sizes depends on the mode, the
        // transform flag and the pattern set above.
        FillLevels(mb, slice, plan);
        return plan;
    }

    ZelUint Draw(ZelUint n) { return ZelUint(rng_() % n); }

private:
    // Mostly -16 to 16, and once in sixteen times -1000 to 1000, so that long codes occur as well
    // as short ones.
    ZelInt16 Mvd()
    {
        const ZelUint r = Draw(16);
        return r == 0 ? ZelInt16(int(Draw(2001)) - 1000) : ZelInt16(int(Draw(33)) - 16);
    }
    // Never returns 0, so a position chosen by Fill surely counts as a level. Six in ten are 1 or
    // -1, three have a magnitude of 2 to 21 and one goes up to 2000, which mixes trailing ones
    // with short codes and escapes.
    ZelInt16 Level()
    {
        const ZelUint r = Draw(10);
        const int mag = r < 6 ? 1 : r < 9 ? int(Draw(20)) + 2 : int(Draw(2000)) + 1;
        return ZelInt16(Draw(2) ? mag : -mag);
    }
    // Fills a block's positions with the density the block drew (none, sparse, dense, full).
    void Fill(ZelInt16 *block, ZelUint stride, ZelUint w, ZelUint h, bool skipFirst)
    {
        // Percentages tested against a draw of 0 to 99: 0 leaves the block empty and 100 fills
        // each position that is not skipped.
        static constexpr ZelUint kDensity[4] = {0, 15, 50, 100};
        const ZelUint density = kDensity[Draw(4)];
        for (ZelUint y = 0; y < h; ++y)
            for (ZelUint x = 0; x < w; ++x)
                block[y * stride + x] = (skipFirst && x == 0 && y == 0) || Draw(100) >= density ? 0 : Level();
    }
    void FillLevels(const ZelH264Mb &mb, ZelH264EncSlice &slice, Plan &plan)
    {
        // Has to match the writer's own choice: it reads intra levels from one set of buffers and
        // the levels of other modes from another. Levels put in the wrong set would never reach
        // the stream.
        const bool intra = mb.mode <= ZEL_H264_MB_INTRA16x16;
        const bool intra16 = mb.mode == ZEL_H264_MB_INTRA16x16;
        ZelInt16 *y = intra ? slice.intraCoefY : slice.coefY;
        ZelInt16 *c[2] = {intra ? slice.intraCoefCb : slice.coefCb, intra ? slice.intraCoefCr : slice.coefCr};
        ZelInt16 *dc[2] = {intra ? slice.intraDcCb : slice.dcCb, intra ? slice.intraDcCr : slice.dcCr};
        // Stale values in what is not coded must not reach the stream.
        for (int i = 0; i < 256; ++i) y[i] = ZelInt16(i % 7);
        for (int i = 0; i < 64; ++i) c[0][i] = c[1][i] = 3;
        for (int i = 0; i < 4; ++i) dc[0][i] = dc[1][i] = 5;
        Levels &l = plan.levels;
        for (ZelUint q = 0; q < 4; ++q) {
            // The stale values stay in the buffer and the expected levels stay 0, so a writer that
            // coded this quadrant anyway would fail the comparison.
            if (!(plan.cbpY & (1u << q))) continue;
            if (mb.transform_size_8x8_flag) Fill(y + 64 * q, 8, 8, 8, false);
            else
                for (int k = 0; k < 4; ++k) Fill(y + 64 * q + kSub[k], 8, 4, 4, intra16);
            // The slice keeps luma as four runs of 64 levels, the parser as one 16x16 raster.
            // Quadrant 3, row 2, column 5 moves from 192 + 16 + 5 = 213 to (8 + 2) * 16 + 8 + 5 =
            // 173.
            for (ZelUint r = 0; r < 8; ++r)
                for (ZelUint x = 0; x < 8; ++x) l.luma[(8 * (q / 2) + r) * 16 + 8 * (q % 2) + x] = y[64 * q + 8 * r + x];
        }
        // Outside the quadrant loop because the luma DC block of this mode is sent even when the
        // luma pattern is 0.
        if (intra16) {
            Fill(slice.lumaDc, 4, 4, 4, false);
            std::copy(slice.lumaDc, slice.lumaDc + 16, l.lumaDc.begin());
        }
        for (int p = 0; p < 2; ++p) {
            std::array<ZelInt16, 64> &plane = p == 0 ? l.cb : l.cr;
            std::array<ZelInt16, 4> &dcOut = p == 0 ? l.dcCb : l.dcCr;
            // DC goes with chroma pattern 1 and 2, AC with 2 alone.
            if (plan.cbpC != 0) {
                Fill(dc[p], 2, 2, 2, false);
                std::copy(dc[p], dc[p] + 4, dcOut.begin());
            }
            if (plan.cbpC == 2)
                for (int k = 0; k < 4; ++k) {
                    // Chroma blocks lie one after another, 16 levels each, unlike the luma blocks
                    // with their stride of 8. The first position stays 0 because its level travels
                    // in the DC block.
                    Fill(c[p] + 16 * k, 4, 4, 4, true);
                    // Moves the block to its place in the 8x8 raster: block 3, row 1, column 2
                    // goes from 48 + 4 + 2 = 54 to (4 + 1) * 8 + 4 + 2 = 46.
                    for (int r = 0; r < 4; ++r)
                        for (int x = 0; x < 4; ++x) plane[(4 * (k / 2) + r) * 8 + 4 * (k % 2) + x] = c[p][16 * k + 4 * r + x];
                }
        }
    }

    std::mt19937 rng_;
    // These live as long as the generator, which serves all slices of a case. The ranges are thus
    // stepped through across slices and need not fit into one.
    ZelUint deltaCursor_ = 0, i16Cursor_ = 0, cbpCursor_[2] = {0, 0};
};

// The parser reads back every value the record gave the writer.
void ExpectParsed(const ZelH264Mb &enc, const ZelH264Mb &dec, const Plan &plan, const ZelH264DecContext &ctx)
{
    // enc is the record after writing: its pattern, mb_qp_delta and TotalCoeff are what the writer
    // stored for later macroblocks. Comparing them with the parser's shows that both sides predict
    // from the same values.
    EXPECT_EQ(dec.mb_type, enc.mb_type);
    EXPECT_EQ(dec.mode, enc.mode);
    EXPECT_EQ(dec.coded_block_pattern, enc.coded_block_pattern);
    // Ties the pattern to the plan as well, so writer and parser cannot pass by agreeing on a
    // wrong one.
    EXPECT_EQ(enc.coded_block_pattern, plan.cbpY | plan.cbpC << 4);
    EXPECT_EQ(dec.mb_qp_delta, enc.mb_qp_delta);
    EXPECT_EQ(dec.transform_size_8x8_flag, enc.transform_size_8x8_flag);
    if (enc.mode <= ZEL_H264_MB_INTRA16x16) {
        EXPECT_EQ(dec.intra_chroma_pred_mode, enc.intra_chroma_pred_mode);
    }
    if (enc.mode == ZEL_H264_MB_INTRA16x16) {
        EXPECT_EQ(dec.intraPredModes[0], enc.intraPredModes[0]);
    }
    if (enc.mode == ZEL_H264_MB_INTRA4x4)
        for (int b = 0; b < 16; ++b) {
            const ZelUint8 m = enc.intraPredModes[b];
            // The parser keeps the transmitted rem, not the mode. 0x44 becomes 4 - 1 = 3, and a
            // plain 5 stays 5.
            EXPECT_EQ(dec.intraPredModes[b], m & 0x80 ? 0x80 : (m & 0x0F) - ((m >> 6) & 1)) << "block " << b;
        }
    if (enc.mode == ZEL_H264_MB_INTER) {
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(dec.ref_idx_l0[q], enc.ref_idx_l0[q]) << "quadrant " << q;
            if (enc.mb_type >= 3) {
                EXPECT_EQ(dec.sub_mb_type[q], enc.sub_mb_type[q]) << "quadrant " << q;
            }
        }
        // The parser spreads each partition's difference over its blocks: compare the first
        // block of every partition.
        static constexpr ZelUint kStarts[3][4] = {{0}, {0, 8}, {0, 4}};
        // Blocks are numbered by quadrant, four to each. The lower half of 16x8 therefore starts
        // at block 8 (quadrant 2) and the right half of 8x16 at block 4 (quadrant 1).
        static constexpr ZelUint kCounts[3] = {1, 2, 2};
        // The same within a quadrant: 8x4 starts at its blocks 0 and 2, 4x8 at 0 and 1. In
        // quadrant 2, 8x4 compares blocks 8 and 10.
        static constexpr ZelUint kSubStarts[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
        static constexpr ZelUint kSubCounts[4] = {1, 2, 2, 4};
        auto same = [&](ZelUint b) {
            EXPECT_EQ(dec.mvdL0[b].x, enc.mvdL0[b].x) << "block " << b;
            EXPECT_EQ(dec.mvdL0[b].y, enc.mvdL0[b].y) << "block " << b;
        };
        if (enc.mb_type < 3)
            for (ZelUint k = 0; k < kCounts[enc.mb_type]; ++k) same(kStarts[enc.mb_type][k]);
        else
            for (ZelUint q = 0; q < 4; ++q)
                for (ZelUint k = 0; k < kSubCounts[enc.sub_mb_type[q]]; ++k) same(4 * q + kSubStarts[enc.sub_mb_type[q]][k]);
    }
    // Sixteen luma counts, then eight for chroma. Later blocks take their nC from them, so a wrong
    // count here would explain a level mismatch further on.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(dec.totalCoeff[i], enc.totalCoeff[i]) << "TotalCoeff " << i;
    const Levels &l = plan.levels;
    // Asserts, to stop at the first wrong level and not report hundreds. An assertion leaves only
    // this function, which is why the callers look at HasFatalFailure.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ctx.lumaCoefs[i], l.luma[i]) << "luma level " << i;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(ctx.cbCoefs[i], l.cb[i]) << "Cb level " << i;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(ctx.crCoefs[i], l.cr[i]) << "Cr level " << i;
    if (enc.mode == ZEL_H264_MB_INTRA16x16) {
        for (int i = 0; i < 16; ++i) ASSERT_EQ(ctx.lumaDcCoefs[i], l.lumaDc[i]) << "luma DC " << i;
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ctx.chromaDcCoefs[0][i], l.dcCb[i]) << "Cb DC " << i;
        ASSERT_EQ(ctx.chromaDcCoefs[1][i], l.dcCr[i]) << "Cr DC " << i;
    }
}

// Runs in three stages: a slice is written while the writer's results are noted per macroblock,
// then parsed from its first bit and compared, and at the end the sets prove that the draws
// covered the syntax.
TEST_F(EncMbWriter, SlicesRoundTripThroughTheParser)
{
    struct Case {
        const char *name;
        ZelUint8 sliceType;
        ZelUint8 transform8x8Mode;
        ZelUint8 numRefMinus1;
    };
    static constexpr Case kCases[] = {
        {"I slice", ZEL_H264_SLICE_I, 0, 0},
        {"I slice, 8x8 transform allowed", ZEL_H264_SLICE_I, 1, 0},
        {"P slice, one reference", ZEL_H264_SLICE_P, 0, 0},
        {"P slice, two references (one-bit te)", ZEL_H264_SLICE_P, 1, 1},
        {"P slice, four references", ZEL_H264_SLICE_P, 1, 3},
    };
    // The two pairs are indexed differently: mbTypes by slice type (1 for P), cbps by prediction
    // (0 for intra, 1 for inter).
    std::set<int> mbTypes[2], cbps[2], deltas, subTypes, intraModes, coded8x8;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pps_.transform_8x8_mode_flag = c.transform8x8Mode;
        // The two offsets differ in sign and size, so exchanged Cb and Cr qps would show.
        pps_.chroma_qp_index_offset = -2;
        pps_.second_chroma_qp_index_offset = 3;
        slice_->sh.num_ref_idx_l0_active_minus1 = c.numRefMinus1;
        const bool pSlice = c.sliceType == ZEL_H264_SLICE_P;
        Generator gen(ZelUint32(c.sliceType * 16 + c.transform8x8Mode * 4 + c.numRefMinus1));
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("slice " + std::to_string(round));
            const ZelUint8 sliceQp = ZelUint8(gen.Draw(52));
            Restart(c.sliceType, sliceQp);
            ZelUint8 qpCursor = sliceQp;
            std::vector<Plan> plans(kMbs);
            std::vector<ZelUint> written(kMbs), savedAt(kMbs), runBefore(kMbs), qpAfter(kMbs);
            for (ZelUint32 a = 0; a < kMbs; ++a) {
                plans[a] = gen.Make(mbs_[a], *slice_, pSlice, c.transform8x8Mode != 0, c.numRefMinus1, qpCursor);
                // Noted before the call, since writing a coded macroblock sets the run back to 0.
                runBefore[a] = skipRun_;
                written[a] = Write(a, plans[a].cbpY, plans[a].cbpC);
                savedAt[a] = saved_.bitPos;
                qpAfter[a] = slice_->qp;
                if (plans[a].skip) {
                    // The 1 is only a count; nothing has gone into the stream at this point.
                    EXPECT_EQ(written[a], 1u);
                    EXPECT_EQ(mbs_[a].qp, slice_->qp) << "a skipped macroblock takes the running qp";
                    EXPECT_EQ(mbs_[a].qpCb, ZelH264EncChromaQp(slice_->qp - 2));
                    EXPECT_EQ(mbs_[a].qpCr, ZelH264EncChromaQp(slice_->qp + 3));
                } else {
                    // Taken from the slice and not from the drawn qp: a macroblock that sends no
                    // mb_qp_delta leaves the running qp where it was, and the next delta counts
                    // from there.
                    qpCursor = slice_->qp;
                    const int k = mbs_[a].mode <= ZEL_H264_MB_INTRA8x8 ? 0 : 1;
                    mbTypes[pSlice].insert(mbs_[a].mb_type);
                    // Intra_16x16 is left out because its pattern is part of mb_type and says
                    // nothing about the coverage of the pattern codes.
                    if (mbs_[a].mode != ZEL_H264_MB_INTRA16x16) cbps[k].insert(mbs_[a].coded_block_pattern);
                    // The delta is in the stream only under this condition. Counting others would
                    // claim coverage for values that were never sent.
                    if (mbs_[a].coded_block_pattern != 0 || mbs_[a].mode == ZEL_H264_MB_INTRA16x16)
                        deltas.insert(mbs_[a].mb_qp_delta);
                    if (mbs_[a].mode == ZEL_H264_MB_INTER && mbs_[a].mb_type >= 3)
                        for (int q = 0; q < 4; ++q) subTypes.insert(mbs_[a].sub_mb_type[q]);
                    if (mbs_[a].mode == ZEL_H264_MB_INTRA4x4)
                        for (int b = 0; b < 16; ++b) intraModes.insert(mbs_[a].intraPredModes[b]);
                    if (mbs_[a].transform_size_8x8_flag) coded8x8.insert(mbs_[a].mb_type);
                }
            }
            // The writer sends a run only ahead of a coded macroblock. When a slice ends in
            // skipped ones, the caller has to write the rest, as here.
            if (skipRun_ != 0) ZelPutUe16(&slice_->bitstream, skipRun_);

            StartParse(sliceQp);
            ZelBitstream &in = ctx_->slice.bitstream;
            ZelUint32 a = 0;
            while (a < kMbs) {
                ZelUint mbStart = 0;
                if (pSlice) {
                    const ZelUint runStart = in.bitPos;
                    ZelUint32 run = 0;
                    ASSERT_NE(ZelH264GetUe32(&in, &run), 0u);
                    for (ZelUint32 i = 0; i < run; ++i, ++a) {
                        ASSERT_LT(a, kMbs);
                        ASSERT_TRUE(plans[a].skip) << "macroblock " << a;
                        // The record still holds the previous slice's macroblock. It is cleared
                        // because later macroblocks take their contexts and predictions from it.
                        ZelH264Mb &d = dec_.mbs[a];
                        d = ZelH264Mb{};
                        d.mode = ZEL_H264_MB_PSKIP;
                    }
                    if (a == kMbs) break;
                    mbStart = runStart;
                    EXPECT_EQ(runBefore[a], run) << "macroblock " << a;
                    // The position is saved before a run of 0 but after a longer one, so the two
                    // cases are expected at different places.
                    EXPECT_EQ(savedAt[a], run == 0 ? runStart : in.bitPos) << "macroblock " << a;
                } else {
                    mbStart = in.bitPos;
                    EXPECT_EQ(savedAt[a], in.bitPos) << "macroblock " << a;
                }
                SCOPED_TRACE("macroblock " + std::to_string(a));
                ASSERT_FALSE(plans[a].skip);
                const ZelUint before = in.bitPos;
                const ZelUint parsed = Parse(a);
                ASSERT_EQ(parsed, in.bitPos - before);
                EXPECT_EQ(written[a], in.bitPos - mbStart) << "the result counts the skip run and the macroblock";
                ExpectParsed(mbs_[a], dec_.mbs[a], plans[a], *ctx_);
                EXPECT_EQ(ctx_->sliceQpY, qpAfter[a]) << "running qp";
                ++a;
            }
            EXPECT_EQ(in.bitPos, slice_->bitstream.bitPos) << "the parser ends where the writer ended";
            // Ends the test after a fatal failure inside ExpectParsed, as the parser's position
            // and state mean nothing from then on.
            if (HasFatalFailure()) return;
        }
    }
    // Every value of the syntax turned up at least once.
    EXPECT_EQ(mbTypes[0].size(), 25u) << "I slice mb_type 0-24 (25, I_PCM, is never written)";
    // Five inter types and the 25 intra ones shifted up by 5.
    EXPECT_EQ(mbTypes[1].size(), 30u) << "P slice mb_type 0-29";
    EXPECT_EQ(cbps[0].size(), 48u);
    EXPECT_EQ(cbps[1].size(), 48u);
    // The whole range from -26 to 25.
    EXPECT_EQ(deltas.size(), 52u);
    EXPECT_EQ(subTypes.size(), 4u);
    EXPECT_EQ(intraModes.size(), 17u) << "predicted, and every rem_intra4x4_pred_mode below and above the prediction";
    EXPECT_EQ(coded8x8, (std::set<int>{0, 1, 2, 3, 4})) << "8x8 transforms in every partitioning that allows them";
}

// The CABAC writer on the same macroblocks: each slice written with ZelPutMbDataCabac and
// end_of_slice_flag, then parsed back by the decoder's CABAC parser field by field.
TEST_F(EncMbWriter, CabacSlicesRoundTripThroughTheParser)
{
    struct Case {
        const char *name;
        ZelUint8 sliceType;
        ZelUint8 transform8x8Mode;
        ZelUint8 numRefMinus1;
    };
    static constexpr Case kCases[] = {
        {"I slice", ZEL_H264_SLICE_I, 0, 0},
        {"I slice, 8x8 transform allowed", ZEL_H264_SLICE_I, 1, 0},
        {"P slice, one reference", ZEL_H264_SLICE_P, 0, 0},
        {"P slice, four references, 8x8 transform", ZEL_H264_SLICE_P, 1, 3},
    };
    std::set<int> mbTypes[2];
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        pps_.transform_8x8_mode_flag = c.transform8x8Mode;
        pps_.entropy_coding_mode_flag = 1;
        pps_.chroma_qp_index_offset = -2;
        pps_.second_chroma_qp_index_offset = 3;
        slice_->sh.num_ref_idx_l0_active_minus1 = c.numRefMinus1;
        slice_->sh.first_mb_in_slice = 0;
        const bool pSlice = c.sliceType == ZEL_H264_SLICE_P;
        Generator gen(ZelUint32(77 + c.sliceType * 16 + c.transform8x8Mode * 4 + c.numRefMinus1));
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("slice " + std::to_string(round));
            const ZelUint8 sliceQp = ZelUint8(gen.Draw(52));
            Restart(c.sliceType, sliceQp);
            // Initial contexts depend on slice type and starting qp. StartParse hands the same two
            // to the parser; with different ones the arithmetic decoder would lose step at once.
            ZelH264CabacInitContexts(&slice_->cabacContexts, c.sliceType, sliceQp, 0);
            ZelCabacEncoder coder{};
            ZelCabacEncoderInit(&coder);
            ZelUint8 qpCursor = sliceQp;
            std::vector<Plan> plans(kMbs);
            std::vector<ZelUint> qpAfter(kMbs);
            for (ZelUint32 a = 0; a < kMbs; ++a) {
                plans[a] = gen.Make(mbs_[a], *slice_, pSlice, c.transform8x8Mode != 0, c.numRefMinus1, qpCursor);
                const ZelUint8 avail = Availability(a);
                ZelH264SliceSetMb_(slice_.get(), a, avail, kWidth);
                ZelH264FillMbNeighboursCabac_(&mbs_[a], avail, kWidth, slice_.get());
                slice_->cbpY = plans[a].cbpY;
                slice_->cbpC = plans[a].cbpC;
                ZelUint residual = 0;
                // Read before the call, so the check below does not depend on what the writer
                // leaves in the flag.
                const bool drawn8x8 = mbs_[a].transform_size_8x8_flag != 0;
                const ZelUint bits = ZelPutMbDataCabac(&layer_, slice_.get(), &coder, avail, a, &residual);
                if (!plans[a].skip && drawn8x8) {
                    // 8x8 blocks drawn without levels lose their pattern bit: they have no
                    // coded_block_flag to say so.
                    ZelUint8 kept = 0;
                    for (ZelUint q = 0; q < 4; ++q) {
                        bool any = false;
                        for (int i = 0; i < 64; ++i) any = any || slice_->coefY[64 * q + i] != 0;
                        // The plan's bit has to be tested too: an uncoded quadrant holds stale
                        // values that are not 0. With pattern 5 and quadrant 2 drawn empty, only
                        // bit 0 is kept. coefY is the right buffer since only inter macroblocks
                        // are drawn with the flag.
                        if ((plans[a].cbpY >> q & 1) && any) kept = ZelUint8(kept | 1u << q);
                    }
                    EXPECT_EQ(mbs_[a].coded_block_pattern & 15, kept);
                    // ExpectParsed compares against the plan, so it has to follow the reduced
                    // pattern. The levels need no change, those of a dropped quadrant being 0
                    // already.
                    plans[a].cbpY = kept;
                }
                if (plans[a].skip) {
                    // Differs from the CAVLC writer, which counts a skipped macroblock as 1.
                    EXPECT_EQ(bits, 0u) << "a skipped macroblock counts no bits";
                    EXPECT_EQ(mbs_[a].qp, slice_->qp);
                } else {
                    qpCursor = slice_->qp;
                    EXPECT_GT(bits, 0u);
                    EXPECT_LE(residual, bits);
                    mbTypes[pSlice].insert(mbs_[a].mb_type);
                }
                qpAfter[a] = slice_->qp;
                // Sent after skipped macroblocks as well, and set for the last one only. The
                // reading loop takes it at the same place.
                ZelPutAeTerminate_(&coder, &slice_->bitstream, a + 1 == kMbs);
            }
            ZelCabacEncoderFlush(&coder, &slice_->bitstream);
            // The flush has to leave the stream at a byte boundary.
            EXPECT_EQ(slice_->bitstream.lastByteBit, 0u);

            StartParse(sliceQp);
            ZelH264DecCabacStartSlice(ctx_.get());
            for (ZelUint32 a = 0; a < kMbs; ++a) {
                SCOPED_TRACE("macroblock " + std::to_string(a));
                const ZelUint8 avail = ZelUint8(Availability(a) & 15);
                ZelH264SliceSetMb_(&ctx_->slice, a, avail, kWidth);
                ZelH264FillMbNeighboursCabac_(&dec_.mbs[a], avail, kWidth, &ctx_->slice);
                ZelH264Mb &d = dec_.mbs[a];
                if (pSlice && ZelH264DecCabacSkipFlag(ctx_.get())) {
                    ASSERT_TRUE(plans[a].skip);
                    d = ZelH264Mb{};
                    d.mode = ZEL_H264_MB_PSKIP;
                    ZelH264DecCabacClearSkippedMb(&d);
                } else {
                    ASSERT_FALSE(plans[a].skip);
                    ZelH264DecContextClearCoefficients(ctx_.get());
                    ASSERT_NE(ZelGetMbDataCabac(&dec_, ctx_.get(), a), 0u);
                    ZelH264Mb expected = mbs_[a];
                    if (expected.mode == ZEL_H264_MB_INTER && expected.mb_type == 4) {
                        expected.mb_type = 3; // P_8x8ref0 goes as P_8x8 with reference 0
                        EXPECT_EQ(std::set<int>(d.ref_idx_l0, d.ref_idx_l0 + 4), std::set<int>{0});
                    }
                    ExpectParsed(expected, d, plans[a], *ctx_);
                    EXPECT_EQ(ctx_->sliceQpY, qpAfter[a]) << "running qp";
                }
                ASSERT_EQ(ZelH264DecCabacEndOfSlice(ctx_.get()), a + 1 == kMbs ? 1u : 0u);
            }
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_EQ(mbTypes[0].size(), 25u) << "I slice mb_type 0-24";
    EXPECT_EQ(mbTypes[1].size(), 30u) << "P slice mb_type 0-29, 4 among them";
}

// ue(v) as text.
std::string Ue(ZelUint v)
{
    // In 64 bits, so that adding 1 cannot wrap for the largest v. For v = 3, x is 4 and len 2: two
    // zeros and then 100 give 00100.
    const ZelUint64 x = ZelUint64(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    std::string s(ZelUint(len), '0');
    for (int i = len; i >= 0; --i) s += (x >> i) & 1 ? '1' : '0';
    return s;
}

TEST_F(EncMbWriter, SkipRunsAndTheSavedWriter)
{
    Restart(ZEL_H264_SLICE_P, 30);
    for (ZelUint32 a = 0; a < 3; ++a) {
        mbs_[a].mode = ZEL_H264_MB_PSKIP;
        EXPECT_EQ(Write(a, 0, 0), 1u);
        EXPECT_EQ(slice_->bitstream.bitPos, 0u) << "a skipped macroblock writes nothing";
        EXPECT_EQ(skipRun_, a + 1);
    }
    mbs_[3].mode = ZEL_H264_MB_INTER; // P_L0_16x16, zero difference, nothing coded
    // The run of 3 takes 5 bits, then mb_type, the two difference components and the pattern take
    // one each. No reference index is sent, as there is only one reference.
    EXPECT_EQ(Write(3, 0, 0), 5u + 1 + 1 + 1 + 1);
    EXPECT_EQ(Bits(), Ue(3) + "1111");
    EXPECT_EQ(saved_.bitPos, 5u) << "taken after the pending run";
    EXPECT_EQ(skipRun_, 0u);
    const ZelUint at = slice_->bitstream.bitPos;
    mbs_[4].mode = ZEL_H264_MB_INTER;
    // A run of 0 is still sent, as one bit, before the same four.
    EXPECT_EQ(Write(4, 0, 0), 5u);
    EXPECT_EQ(Bits(at), "11111");
    EXPECT_EQ(saved_.bitPos, at) << "taken before the run of 0";

    Restart(ZEL_H264_SLICE_I, 30);
    mbs_[0].mode = ZEL_H264_MB_INTRA4x4;
    std::fill(std::begin(mbs_[0].intraPredModes), std::end(mbs_[0].intraPredModes), ZelUint8(0x80));
    mbs_[0].intra_chroma_pred_mode = 1;
    // One bit for mb_type, sixteen flags, 3 bits for chroma mode 1 and 5 bits for the pattern,
    // because intra pattern 0 has code 3. With nothing coded no mb_qp_delta follows.
    EXPECT_EQ(Write(0, 0, 0), 1u + 16 + 3 + 5);
    EXPECT_EQ(saved_.bitPos, 0u) << "I slices save at once";
    EXPECT_EQ(Bits(), Ue(0) + std::string(16, '1') + Ue(1) + Ue(3)) << "sixteen predicted modes, then pattern 0";
}

TEST_F(EncMbWriter, QpDeltasAndUncodedMacroblocks)
{
    pps_.chroma_qp_index_offset = 4;
    pps_.second_chroma_qp_index_offset = -4;
    struct Case {
        ZelUint8 running, qp;
        int delta;
    };
    // The difference is taken modulo 52 into -26 to 25: 10 to 40 is 30 - 52 = -22, 51 to 0 is -51
    // + 52 = 1, and 10 to 36 is 26, just outside the range, so -26.
    static constexpr Case kCases[] = {{10, 40, -22}, {10, 36, -26}, {40, 14, -26}, {20, 45, 25}, {51, 0, 1},
                                      {0, 51, -1}, {30, 30, 0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.running) + " to " + std::to_string(c.qp));
        Restart(ZEL_H264_SLICE_I, c.running);
        ZelH264Mb &mb = mbs_[0];
        mb = ZelH264Mb{};
        mb.mode = ZEL_H264_MB_INTRA16x16;
        mb.mb_type = 1;
        mb.qp = c.qp;
        // An all-zero DC block with no neighbours is a single 1 bit, the last one expected below.
        std::memset(slice_->lumaDc, 0, sizeof slice_->lumaDc);
        Write(0, 0, 0);
        EXPECT_EQ(mb.mb_qp_delta, c.delta);
        // Signed values map to 2d - 1 above 0 and to -2d otherwise: 25 is code 49, -26 is code 52.
        // The delta is sent although the pattern is 0, because the mode is Intra_16x16.
        EXPECT_EQ(Bits(), Ue(1) + Ue(0) + Ue(c.delta > 0 ? ZelUint(2 * c.delta - 1) : ZelUint(-2 * c.delta)) + "1");
        EXPECT_EQ(slice_->qp, c.qp);
    }
    {
        SCOPED_TRACE("an inter macroblock with pattern 0 keeps the running qp");
        Restart(ZEL_H264_SLICE_P, 33);
        ZelH264Mb &mb = mbs_[5];
        mb = ZelH264Mb{};
        mb.mode = ZEL_H264_MB_INTER;
        mb.qp = 20;
        // Set on purpose with nothing coded: the writer has to clear it, as the flag is not sent.
        mb.transform_size_8x8_flag = 1;
        Write(5, 0, 0);
        EXPECT_EQ(Bits(), "1" "1" "1" "1" "1") << "run, mb_type, two differences, pattern: no mb_qp_delta";
        EXPECT_EQ(slice_->qp, 33);
        EXPECT_EQ(mb.qp, 33);
        // Chroma follows the running qp of 33 and not the 20 in the record: 33 + 4 = 37 for Cb, 33
        // - 4 = 29 for Cr.
        EXPECT_EQ(mb.qpCb, ZelH264EncChromaQp(37));
        EXPECT_EQ(mb.qpCr, ZelH264EncChromaQp(29));
        EXPECT_EQ(mb.transform_size_8x8_flag, 0);
    }
}

TEST(EncMbWriterTables, ChromaQp)
{
    // Below -12 the input is clipped to the table's first entry, index 0.
    EXPECT_EQ(ZelH264EncChromaQp(-20), 0);
    EXPECT_EQ(ZelH264EncChromaQp(-1), 0);
    EXPECT_EQ(ZelH264EncChromaQp(29), 29);
    EXPECT_EQ(ZelH264EncChromaQp(30), 29);
    EXPECT_EQ(ZelH264EncChromaQp(39), 35);
    EXPECT_EQ(ZelH264EncChromaQp(51), 39);
    // Clipped to 63, which is index 75, the last of the 76 entries.
    EXPECT_EQ(ZelH264EncChromaQp(70), 39);
}

TEST_F(EncMbWriter, ReferenceIndicesWithTwoReferences)
{
    slice_->sh.num_ref_idx_l0_active_minus1 = 1;
    for (ZelUint8 ref : {0, 1}) {
        Restart(ZEL_H264_SLICE_P, 30);
        ZelH264Mb &mb = mbs_[0];
        mb = ZelH264Mb{};
        mb.mode = ZEL_H264_MB_INTER;
        mb.ref_idx_l0[0] = ref;
        Write(0, 0, 0);
        // With two references the index is a single inverted bit: 1 for reference 0, 0 for
        // reference 1. It stands after the run and mb_type and before the two differences and the
        // pattern.
        EXPECT_EQ(Bits(), std::string("1") + "1" + (ref == 0 ? "1" : "0") + "1" "1" "1");
    }
    Restart(ZEL_H264_SLICE_P, 30);
    mbs_[0] = ZelH264Mb{};
    mbs_[0].mode = ZEL_H264_MB_INTER;
    mbs_[0].ref_idx_l0[0] = 2;
    // The index 2 exceeds the largest one, 1, and cannot be put into that single bit. The death
    // test runs in a child process, so the fixture here stays unchanged.
    EXPECT_DEATH(Write(0, 0, 0), ZelAssertionRegex("val <= 1", "ZelPutTe8", "Video/H264/Codec/Encoder/ZelH264EncVlc"));
}

TEST_F(EncMbWriter, Refusals)
{
    Restart(ZEL_H264_SLICE_I, 30);
    mbs_[0].mode = ZEL_H264_MB_INTRA8x8;
    EXPECT_DEATH(Write(0, 0, 0), ZelAssertionRegex("mbCurr->mode != ZEL_H264_MB_INTRA8x8", "ZelPutMbDataCavlc", kFile));
    mbs_[0].mode = ZEL_H264_MB_INTRA4x4;
    // Chroma pattern 3 makes 3 << 4 = 48, one above the largest valid pattern 15 | 2 << 4 = 47.
    EXPECT_DEATH(Write(0, 0, 3), ZelAssertionRegex("mbCurr->coded_block_pattern < 48", "ZelPutMbDataCavlc", kFile));
}

// Enhancement layers with a reference layer and a narrowed scan code the pattern against the
// left (else the upper) macroblock's.
TEST_F(EncMbWriter, PredictedPatternOfNarrowedScans)
{
    layer_.dependencyId = 1;
    layer_.refLayerId = 0;
    slice_->sh.scan_idx_start = 0;
    slice_->sh.scan_idx_end = 7;
    struct Case {
        const char *name;
        ZelUint32 addr;
        ZelUint8 left, upper, cbpY, cbpC;
        ZelUint code; // ue(v) written for the pattern
    };
    // Inter column: pattern 1 is code 2, 16 is code 1, 0 is code 0.
    static constexpr Case kCases[] = {
        {"equal to the left", 5, 1, 16, 1, 0, 0},
        {"left differs: its code plus 1", 5, 16, 1, 1, 0, 3},
        {"no left: the upper one", 4, 0, 1, 1, 0, 0},
        {"no neighbour, pattern 0", 0, 0, 0, 0, 0, 0},
        {"no neighbour, pattern 16", 0, 0, 0, 0, 1, 2},
    };
    // A pattern equal to its prediction is sent as 0, any other in these cases as its usual code
    // plus 1. Without neighbours the prediction is 0, so pattern 16 goes from code 1 to 2. In the
    // first two cases left and upper differ, which shows that the left one is used.
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Restart(ZEL_H264_SLICE_EP, 30);
        // Only neighbours inside the picture are set; the records keep their values from one case
        // to the next, so those in use have to be written anew.
        if (c.addr % kWidth) mbs_[c.addr - 1].coded_block_pattern = c.left;
        if (c.addr >= kWidth) mbs_[c.addr - kWidth].coded_block_pattern = c.upper;
        ZelH264Mb &mb = mbs_[c.addr];
        mb = ZelH264Mb{};
        mb.mode = ZEL_H264_MB_INTER;
        mb.qp = 30;
        // Patterns 1 and 16 also send residual blocks. Zero levels make them short and independent
        // of earlier cases.
        std::memset(slice_->coefY, 0, sizeof slice_->coefY);
        std::memset(slice_->dcCb, 0, sizeof slice_->dcCb);
        std::memset(slice_->dcCr, 0, sizeof slice_->dcCr);
        Write(c.addr, c.cbpY, c.cbpC);
        const std::string head = "1" "1" "1" "1"; // run, mb_type, differences
        ASSERT_GE(Bits().size(), head.size() + Ue(c.code).size());
        // Only the pattern's own bits are compared. Since no ue(v) code is the beginning of
        // another, this many matching bits determine the value.
        EXPECT_EQ(Bits().substr(head.size(), Ue(c.code).size()), Ue(c.code));
    }
}

// An Intra_16x16 macroblock in a slice whose scan starts at 3 writes no DC block and its AC
// blocks from position 3: the parser gets positions 3 to 15 back and nothing before them.
TEST_F(EncMbWriter, Intra16x16FromScanPosition3)
{
    // Set before Restart, which keeps it, and passed on to the parser with the header copy in
    // StartParse.
    slice_->sh.scan_idx_start = 3;
    Restart(ZEL_H264_SLICE_I, 26);
    ZelH264Mb &mb = mbs_[0];
    mb = ZelH264Mb{};
    mb.mode = ZEL_H264_MB_INTRA16x16;
    mb.mb_type = 13; // prediction 0, chroma pattern 0, luma pattern 15
    mb.qp = 26;
    // Must not appear in the stream; the parser's DC levels are expected to be 0 below.
    for (int i = 0; i < 16; ++i) slice_->lumaDc[i] = 9;
    // Values from 1 to 3 and never 0, so that the count of levels per block is known exactly.
    for (int i = 0; i < 256; ++i) slice_->intraCoefY[i] = ZelInt16(1 + i % 3);
    Write(0, 15, 0);
    StartParse(26);
    ASSERT_NE(Parse(0), 0u);
    EXPECT_EQ(ctx_->slice.bitstream.bitPos, slice_->bitstream.bitPos);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ctx_->lumaDcCoefs[i], 0) << "no DC block";
    // Scan positions 0 to 2 of each 4x4 block are (0,0), (1,0), (0,1).
    for (int b = 0; b < 16; ++b) {
        // Corner of block b in samples. Block 6 is at column 2, row 1 of the 4x4 blocks, thus at
        // 8, 4.
        const int bx = 4 * ((b & 1) | ((b >> 1) & 2)), by = 4 * (((b >> 1) & 1) | ((b >> 2) & 2));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool early = (x == 0 && y == 0) || (x == 1 && y == 0) || (x == 0 && y == 1);
                const int q = (by / 8) * 2 + bx / 8;
                // From the corner back to the slice's layout: block 6 is in quadrant 1 and starts
                // at 64 + 8 * 4 = 96, which is 64 + kSub[2].
                const ZelInt16 sent = slice_->intraCoefY[64 * q + 8 * (by % 8 + y) + bx % 8 + x];
                EXPECT_EQ(ctx_->lumaCoefs[(by + y) * 16 + bx + x], early ? 0 : sent) << b << " " << x << "," << y;
            }
        EXPECT_EQ(mb.totalCoeff[b], 13) << "every position 3 to 15 holds a level";
    }
}

} // namespace
} // namespace h264_enc_mb_writer_test
