#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Video/H264/Codec/Encoder/ZelH264EncVlc.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncMbWriter";

// Code numbers of coded_block_pattern 0 to 47 (chroma format 4:2:0): Intra_4x4 and Intra_8x8
// macroblocks, then every other mode.
constexpr ZelUint8 kCbpCodeIntra[48] = {3,  29, 30, 17, 31, 18, 37, 8,  32, 38, 19, 9,  20, 10, 11, 2,
                                        16, 33, 34, 21, 35, 22, 39, 4,  36, 40, 23, 5,  24, 6,  7,  1,
                                        41, 42, 43, 25, 44, 26, 46, 12, 45, 47, 27, 13, 28, 14, 15, 0};
constexpr ZelUint8 kCbpCodeInter[48] = {0,  2,  3,  7,  4,  8,  17, 13, 5,  18, 9,  14, 10, 15, 16, 11,
                                        1,  32, 33, 36, 34, 37, 44, 40, 35, 45, 38, 41, 39, 42, 43, 19,
                                        6,  24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12};

// {count, step} of the partitions by the low two bits of mb_type (units: 8x8 quadrants) or of
// sub_mb_type (units: 4x4 blocks of a quadrant); partitions start at 0, step, 2 step ...
struct PartitionShape {
    ZelUint8 count, step;
};
constexpr PartitionShape kPartitions[4] = {{1, 1}, {4, 2}, {2, 1}, {4, 1}};

// The code of an Intra_4x4 block's prediction mode byte (bit 7: the predicted mode; else bit 6
// set when the mode is above the predicted one, and the mode in the low four bits): the
// predicted-mode flag 1, or 0 and the remaining mode in three bits. Entries {length << 4 | code}.
constexpr std::array<ZelUint8, 256> MakeIntraModeCodes()
{
    std::array<ZelUint8, 256> t{};
    for (ZelUint m = 0; m < 256; ++m)
        t[m] = ZelUint8(m & 0x80 ? 1u << 4 | 1u : 4u << 4 | (((m & 0x0F) - ((m >> 6) & 1)) & 7u));
    return t;
}
constexpr auto kIntraModeCodes = MakeIntraModeCodes();


// Position of the 4x4 block of z-order index b, in 4x4 units, and the index at a position.

// nC of a block from its neighbours' TotalCoeff (0 to 16, kNa for a neighbour that is not
// available): the rounded mean of two, the one there is, or 0. Entries {class << 5 | nC}, the
// coeff_token class of nC in the top bits.
constexpr ZelUint kNa = 17;
constexpr std::array<std::array<ZelUint8, 18>, 18> MakeNcTable()
{
    std::array<std::array<ZelUint8, 18>, 18> t{};
    for (ZelUint a = 0; a <= kNa; ++a)
        for (ZelUint b = 0; b <= kNa; ++b) {
            const ZelUint nC = a != kNa && b != kNa ? (a + b + 1) >> 1 : a != kNa ? a : b != kNa ? b : 0;
            const ZelUint cls = nC < 2 ? 0u : nC < 4 ? 1u : nC < 8 ? 2u : 3u;
            t[a][b] = ZelUint8(cls << 5 | nC);
        }
    return t;
}
constexpr auto kNcTable = MakeNcTable();

// The TotalCoeff a block's nC is taken from, as indices into the writer's block counts: the
// macroblock's 16 luma blocks in z-order, then the left neighbour's right column by row (16 to
// 19) and the upper neighbour's bottom row by column (20 to 23). For chroma the plane's 2x2
// blocks, then the left column (4, 5) and the upper row (6, 7).
struct NcSources {
    std::array<ZelUint8, 16> left, up;
};
constexpr NcSources MakeLumaSources()
{
    NcSources s{};
    for (ZelUint b = 0; b < 16; ++b) {
        const ZelUint x = ZelH264EncBlkX(b), y = ZelH264EncBlkY(b);
        s.left[b] = ZelUint8(x > 0 ? ZelH264EncZIdx(x - 1, y) : 16 + y);
        s.up[b] = ZelUint8(y > 0 ? ZelH264EncZIdx(x, y - 1) : 20 + x);
    }
    return s;
}
constexpr NcSources kLumaSources = MakeLumaSources();
constexpr ZelUint8 kChromaLeft[4] = {4, 0, 5, 2}, kChromaUp[4] = {6, 7, 0, 1};

// The counts a macroblock's blocks predict from: its own as they are written, and its
// neighbours' edges.
struct BlockCounts {
    ZelUint8 luma[24];
    ZelUint8 chroma[2][8];

    // Every count 0, the neighbours' edges only where blocks of that kind are coded (luma, chroma
    // AC); a neighbour is read only where it is available.
    void Fill(const ZelH264Mb *mb, ZelUint widthInMbs, const ZelUint8 *nbrY, const ZelUint8 *nbrC, bool lumaCoded,
              bool chromaAcCoded)
    {
        std::memset(this, 0, sizeof *this);
        const std::ptrdiff_t up = -std::ptrdiff_t(widthInMbs);
        if (lumaCoded)
            for (ZelUint i = 0; i < 4; ++i) {
                luma[16 + i] = ZelUint8(nbrY[ZelH264EncZIdx(0, i)] & ZEL_H264_AVAIL_A ? mb[-1].totalCoeff[ZelH264EncZIdx(3, i)] : kNa);
                luma[20 + i] = ZelUint8(nbrY[ZelH264EncZIdx(i, 0)] & ZEL_H264_AVAIL_B ? mb[up].totalCoeff[ZelH264EncZIdx(i, 3)] : kNa);
            }
        if (chromaAcCoded)
            for (ZelUint c = 0; c < 2; ++c)
                for (ZelUint i = 0; i < 2; ++i) {
                    const ZelUint base = 16 + 4 * c;
                    chroma[c][4 + i] = ZelUint8(nbrC[2 * i] & ZEL_H264_AVAIL_A ? mb[-1].totalCoeff[base + 2 * i + 1] : kNa);
                    chroma[c][6 + i] = ZelUint8(nbrC[i] & ZEL_H264_AVAIL_B ? mb[up].totalCoeff[base + 2 + i] : kNa);
                }
    }
    ZelUint LumaNc(ZelUint b) const { return kNcTable[luma[kLumaSources.left[b]]][luma[kLumaSources.up[b]]]; }
    ZelUint ChromaNc(ZelUint c, ZelUint k) const { return kNcTable[chroma[c][kChromaLeft[k]]][chroma[c][kChromaUp[k]]]; }
};

// The 4x4 luma blocks of the coded quadrants, none narrowed: each quadrant's levels an 8x8
// array of stride 8 holding its four blocks.
template <zel::h264::cavlc::Shape kShape>
ZEL_H264_ENC_VLC_INLINE void PutLuma4x4(zel::h264::CavlcBits &w, const ZelInt16 *levelsY, ZelUint cbpY,
                                        BlockCounts &counts)
{
    using namespace zel::h264::cavlc;
    // Raster position 0 is the DC, scan position 0.
    constexpr std::uint32_t range = kShape == Shape::Ac4x4 ? 0xFFFEu : 0xFFFFu;
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(cbpY & (1u << q))) continue;
        std::uint64_t rasters = NonZeroRasters8x8(levelsY + 64 * q);
        for (ZelUint k = 0; k < 4; ++k, rasters >>= 16) {
            const ZelUint b = 4 * q + k;
            const ZelInt16 *levels = levelsY + 64 * q + kZelH264EncSub4x4[k];
            const std::uint32_t raster = ZelUint(rasters) & range;
            const std::uint32_t mask = raster == 0 ? 0u : ScanMaskOfRaster(raster);
            PutBlock<kShape>(w, mask, [levels](ZelUint p) { return ZelInt(levels[kOffsets4x4Stride8[p]]); },
                             counts.LumaNc(b) >> 5, &counts.luma[b]);
        }
    }
}

void TakeRunningQp(ZelH264Mb *mb, const ZelH264EncSlice *slice, const ZelH264Pps *pps)
{
    mb->qp = slice->qp;
    mb->qpCb = ZelH264EncChromaQp(ZelInt32(slice->qp) + pps->chroma_qp_index_offset);
    mb->qpCr = ZelH264EncChromaQp(ZelInt32(slice->qp) + pps->second_chroma_qp_index_offset);
}

} // namespace

extern "C" {

const ZelUint8 ZelH264EncChromaQpTable[76] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35,
    36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39};

ZelUint8 ZelH264EncChromaQp(ZelInt32 qpi)
{
    return ZelH264EncChromaQpTable[std::clamp<ZelInt32>(qpi, -12, 63) + 12];
}

ZelUint ZelPutMbDataCavlc(sLyrData *layer, ZelH264EncSlice *slice, const ZelUint8 *nbrY, const ZelUint8 *nbrC,
                          ZelUint32 mbAddr, ZelUint *residualBits, ZelBitstream *savedWriter, ZelUint16 *mbSkipRun)
{
    ZelBitstream *bs = &slice->bitstream;
    const ZelH264SliceHeader &sh = slice->sh;
    const ZelH264Pps *pps = layer->pps;
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelUint start = bs->bitPos;
    const bool pSlice = sh.slice_type == ZEL_H264_SLICE_P || sh.slice_type == ZEL_H264_SLICE_EP;
    const bool enhancement = layer->dependencyId != 0 || layer->qualityId != 0;

    // Blocks that carry no levels predict nC as 0 for the macroblocks after this one.
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);

    // 1. The skip run.
    if (pSlice && mb->mode == ZEL_H264_MB_PSKIP) {
        TakeRunningQp(mb, slice, pps);
        mb->coded_block_pattern = 0;
        mb->mb_qp_delta = 0;
        ++*mbSkipRun;
        return 1;
    }
    *savedWriter = *bs;

    // The rest goes through one bit sink, its bits kept in a local register set; every return
    // below hands them back and flushes first.
    zel::h264::CavlcBitSink sink(bs);
    zel::h264::CavlcBits w = sink.Bits();
    const auto flush = [&sink, &w] {
        sink.Bits() = w;
        sink.Flush();
    };
    const auto written = [&flush, bs, start] {
        flush();
        return bs->bitPos - start;
    };
    if (pSlice) {
        // A run before the macroblock is not its own: the saved writer starts after it.
        w.PutUe(*mbSkipRun);
        if (*mbSkipRun != 0) {
            flush();
            *savedWriter = *bs;
        }
        *mbSkipRun = 0;
    }

    // 2. base_mode_flag.
    if (enhancement && sh.adaptive_base_mode_flag) w.Put(mb->base_mode_flag & 1u, 1);
    else if (!enhancement) mb->base_mode_flag = 0;
    const bool baseMode = mb->base_mode_flag != 0;
    const bool inter = mb->mode > ZEL_H264_MB_INTRA_MAX;

    // 3. mb_type and the prediction syntax.
    bool subAtLeast8x8 = true;
    if (!baseMode) {
        w.PutUe(mb->mb_type);
        ZEL_ASSERT_TEXT(mb->mode != ZEL_H264_MB_INTRA8x8, "mbCurr->mode != ZEL_H264_MB_INTRA8x8", "ZelPutMbDataCavlc",
                        kFile);
        const ZelUint8 numRefMinus1 = sh.num_ref_idx_l0_active_minus1;
        const bool motionFlags = enhancement && sh.adaptive_motion_prediction_flag;
        if (inter && (mb->mb_type == 3 || mb->mb_type == 4)) {
            for (ZelUint q = 0; q < 4; ++q) {
                w.PutUe(mb->sub_mb_type[q]);
                subAtLeast8x8 = subAtLeast8x8 && mb->sub_mb_type[q] == 0;
            }
            if (motionFlags)
                for (ZelUint q = 0; q < 4; ++q) w.Put(mb->motion_prediction_flag_l0[q] & 1u, 1);
            if (numRefMinus1 > 0 && mb->mb_type != 4)
                for (ZelUint q = 0; q < 4; ++q)
                    if (!mb->motion_prediction_flag_l0[q]) zel::h264::PutTe(w, mb->ref_idx_l0[q], numRefMinus1);
            for (ZelUint q = 0; q < 4; ++q) {
                const PartitionShape p = kPartitions[mb->sub_mb_type[q] & 3];
                for (ZelUint u = 0; u < p.count; u += p.step) {
                    const ZelH264Mv d = mb->mvdL0[4 * q + u];
                    w.PutSe(d.x);
                    w.PutSe(d.y);
                }
            }
        } else if (inter) {
            const PartitionShape p = kPartitions[mb->mb_type & 3];
            if (motionFlags)
                for (ZelUint q = 0; q < p.count; q += p.step) w.Put(mb->motion_prediction_flag_l0[q] & 1u, 1);
            if (numRefMinus1 > 0)
                for (ZelUint q = 0; q < p.count; q += p.step)
                    if (!mb->motion_prediction_flag_l0[q]) zel::h264::PutTe(w, mb->ref_idx_l0[q], numRefMinus1);
            for (ZelUint q = 0; q < p.count; q += p.step) {
                const ZelH264Mv d = mb->mvdL0[4 * q];
                w.PutSe(d.x);
                w.PutSe(d.y);
            }
        } else if (mb->mode == ZEL_H264_MB_INTRA4x4) {
            if (pps->transform_8x8_mode_flag) w.Put(mb->transform_size_8x8_flag & 1u, 1);
            // Eight blocks' codes (at most 32 bits) gathered for one put.
            for (ZelUint half = 0; half < 16; half += 8) {
                ZelUint codes = 0, length = 0;
                for (ZelUint b = half; b < half + 8; ++b) {
                    const ZelUint e = kIntraModeCodes[mb->intraPredModes[b]];
                    codes = codes << (e >> 4) | (e & 15u);
                    length += e >> 4;
                }
                w.Put(codes, length);
            }
            w.PutUe(mb->intra_chroma_pred_mode);
        } else if (mb->mode == ZEL_H264_MB_INTRA16x16) {
            w.PutUe(mb->intra_chroma_pred_mode);
        }
    }

    // 4. residual_prediction_flag.
    if (enhancement && sh.adaptive_residual_prediction_flag && sh.slice_type != ZEL_H264_SLICE_EI &&
        (baseMode || inter))
        w.Put(mb->residual_prediction_flag & 1u, 1);

    // 5. A scan range that holds no position carries no residual syntax.
    if (sh.scan_idx_end < sh.scan_idx_start) return written();

    // 6 and 7. coded_block_pattern and transform_size_8x8_flag.
    const bool intra16 = !baseMode && mb->mode == ZEL_H264_MB_INTRA16x16;
    const ZelUint n = ZelUint(sh.scan_idx_end) - sh.scan_idx_start;
    const bool narrowed = n < 15;
    const ZelUint cbpY = slice->cbpY & 15u, cbpC = slice->cbpC;
    mb->coded_block_pattern = ZelUint8(cbpY | cbpC << 4);
    if (!intra16) {
        ZEL_ASSERT_TEXT(mb->coded_block_pattern < 48, "mbCurr->coded_block_pattern < 48", "ZelPutMbDataCavlc", kFile);
        const bool intraNxN = !baseMode && mb->mode <= ZEL_H264_MB_INTRA8x8;
        const ZelUint code = (intraNxN ? kCbpCodeIntra : kCbpCodeInter)[mb->coded_block_pattern];
        if (layer->refLayerId != 0xFF && narrowed) {
            ZelUint8 predicted = 0;
            if (nbrY[0] & ZEL_H264_AVAIL_A) predicted = mb[-1].coded_block_pattern;
            else if (nbrY[0] & ZEL_H264_AVAIL_B) predicted = mb[-std::ptrdiff_t(layer->widthInMbs)].coded_block_pattern;
            w.PutUe(ZelUint8(mb->coded_block_pattern == predicted ? 0 : code + 1));
        } else {
            w.PutUe(ZelUint8(code));
        }
        if (cbpY != 0 && pps->transform_8x8_mode_flag && (baseMode || (inter && subAtLeast8x8)))
            w.Put(mb->transform_size_8x8_flag & 1u, 1);
    }

    // 8. Nothing coded: the macroblock keeps the running qp.
    if (mb->coded_block_pattern == 0 && !intra16) {
        TakeRunningQp(mb, slice, pps);
        mb->transform_size_8x8_flag = 0;
        mb->mb_qp_delta = 0;
        return written();
    }

    // 9. mb_qp_delta.
    ZelInt32 delta = ZelInt32(mb->qp) - slice->qp;
    if (delta < -26) delta += 52;
    else if (delta > 25) delta -= 52;
    mb->mb_qp_delta = ZelInt8(delta);
    w.PutSe(delta);
    slice->qp = mb->qp;

    // 10. Residual blocks, their bits counted from the position. A scan range that is not
    // narrowed is the whole block (or all but its DC) and takes the fixed shapes; narrowed
    // ranges and the 8x8 transform take the general writer.
    using zel::h264::cavlc::Shape;
    const auto position = [&w, bs] { return ZelUint(w.out - bs->buf) * 8u + w.pending; };
    const auto general = [&w](const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx, ZelUint maxNumCoeff,
                              ZelUint nC, ZelUint remapNc, ZelUint tcBound, ZelUint t1Bound, ZelUint8 *totalCoeff,
                              bool is8x8, ZelUint part8x8) {
        zel::h264::CavlcBits bits = w; // w itself stays out of memory
        zel::h264::PutResidualBlockCavlc(bits, coefs, stride, startIdx, endIdx, maxNumCoeff, nC >> 5, remapNc, tcBound,
                                         t1Bound, totalCoeff, is8x8, part8x8);
        w = bits;
    };
    const ZelUint residualStart = position();
    const bool useIntra = !baseMode && (mb->mode == ZEL_H264_MB_INTRA4x4 || intra16);
    const ZelInt16 *levelsY = useIntra ? slice->intraCoefY : slice->coefY;
    const ZelInt16 *levelsC[2] = {useIntra ? slice->intraCoefCb : slice->coefCb,
                                  useIntra ? slice->intraCoefCr : slice->coefCr};
    const ZelInt16 *dcC[2] = {useIntra ? slice->intraDcCb : slice->dcCb, useIntra ? slice->intraDcCr : slice->dcCr};
    const ZelUint tcBound = narrowed ? n + 2 : 0, t1Bound = narrowed ? std::min<ZelUint>(n + 2, 4) : 0;
    const auto remapNc = [narrowed](ZelUint nC) { return narrowed ? std::min<ZelUint>(nC & 31u, 7) : 0; };
    BlockCounts counts;
    counts.Fill(mb, layer->widthInMbs, nbrY, nbrC, cbpY != 0 || intra16, cbpC == 2 && sh.scan_idx_end != 0);
    ZelUint8 unused = 0;
    if (intra16 && sh.scan_idx_start == 0) {
        const ZelInt16 *dc = slice->lumaDc;
        zel::h264::cavlc::PutBlock<Shape::Whole4x4>(
            w, zel::h264::cavlc::NonZeroScanMask4x4(dc, 4),
            [dc](ZelUint p) { return ZelInt(dc[zel::h264::cavlc::kOffsets4x4[p]]); }, counts.LumaNc(0) >> 5, &unused);
    }
    const bool t8 = mb->transform_size_8x8_flag != 0;
    if (!t8 && !narrowed) {
        if (intra16) PutLuma4x4<Shape::Ac4x4>(w, levelsY, cbpY, counts);
        else PutLuma4x4<Shape::Whole4x4>(w, levelsY, cbpY, counts);
    } else {
        const ZelUint lumaStart = intra16 ? std::max<ZelUint>(sh.scan_idx_start, 1) : sh.scan_idx_start;
        for (ZelUint q = 0; q < 4; ++q) {
            if (!(cbpY & (1u << q))) continue;
            for (ZelUint k = 0; k < 4; ++k) {
                const ZelUint b = 4 * q + k;
                const ZelUint nC = counts.LumaNc(b);
                general(levelsY + 64 * q + (t8 ? 0 : kZelH264EncSub4x4[k]), 8, lumaStart, sh.scan_idx_end, 16, nC, remapNc(nC), tcBound,
                        t1Bound, &counts.luma[b], t8, k);
            }
        }
    }
    if (cbpC != 0 && sh.scan_idx_start == 0)
        for (ZelUint c = 0; c < 2; ++c) {
            const ZelInt16 *dc = dcC[c];
            zel::h264::cavlc::PutBlock<Shape::ChromaDc>(w, zel::h264::cavlc::NonZeroMask2x2(dc),
                                                        [dc](ZelUint p) { return ZelInt(dc[p]); }, 4, &unused);
        }
    if (cbpC == 2 && sh.scan_idx_end != 0)
        for (ZelUint c = 0; c < 2; ++c)
            for (ZelUint k = 0; k < 4; ++k) {
                const ZelUint nC = counts.ChromaNc(c, k);
                const ZelInt16 *levels = levelsC[c] + 16 * k;
                if (!narrowed) {
                    const std::uint32_t raster = zel::h264::cavlc::NonZeroRaster4x4(levels) & 0xFFFEu;
                    zel::h264::cavlc::PutBlock<Shape::Ac4x4>(
                        w, raster == 0 ? 0u : zel::h264::cavlc::ScanMaskOfRaster(raster),
                        [levels](ZelUint p) { return ZelInt(levels[zel::h264::cavlc::kOffsets4x4[p]]); }, nC >> 5,
                        &counts.chroma[c][k]);
                } else {
                    general(levels, 4, std::max<ZelUint>(sh.scan_idx_start, 1), sh.scan_idx_end, 16, nC, remapNc(nC), tcBound,
                            t1Bound, &counts.chroma[c][k], false, 0);
                }
            }
    std::memcpy(mb->totalCoeff, counts.luma, 16);
    std::memcpy(mb->totalCoeff + 16, counts.chroma[0], 4);
    std::memcpy(mb->totalCoeff + 20, counts.chroma[1], 4);
    *residualBits = position() - residualStart;
    return written();
}

} // extern "C"
