#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"

#include <algorithm>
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

constexpr int kSub4x4[4] = {0, 4, 32, 36}; // 4x4 blocks inside an 8x8 level array of stride 8

// Position of the 4x4 block of z-order index b, in 4x4 units, and the index at a position.
constexpr ZelUint BlkX(ZelUint b) { return (b & 1) | ((b >> 1) & 2); }
constexpr ZelUint BlkY(ZelUint b) { return ((b >> 1) & 1) | ((b >> 2) & 2); }
constexpr ZelUint ZIdx(ZelUint x, ZelUint y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }

ZelUint NcClass(ZelUint nC) { return nC < 2 ? 0u : nC < 4 ? 1u : nC < 8 ? 2u : 3u; }

ZelUint Average(bool hasA, ZelUint nA, bool hasB, ZelUint nB)
{
    return hasA && hasB ? (nA + nB + 1) >> 1 : hasA ? nA : hasB ? nB : 0;
}

ZelUint LumaNc(const ZelH264Mb *mb, ZelUint widthInMbs, const ZelUint8 *nbr, ZelUint b)
{
    const ZelUint x = BlkX(b), y = BlkY(b);
    const bool hasA = x > 0 || (nbr[b] & ZEL_H264_AVAIL_A);
    const bool hasB = y > 0 || (nbr[b] & ZEL_H264_AVAIL_B);
    const ZelUint nA = !hasA ? 0 : x > 0 ? mb->totalCoeff[ZIdx(x - 1, y)] : mb[-1].totalCoeff[ZIdx(3, y)];
    const ZelUint nB = !hasB                ? 0
                       : y > 0              ? mb->totalCoeff[ZIdx(x, y - 1)]
                                            : mb[-std::ptrdiff_t(widthInMbs)].totalCoeff[ZIdx(x, 3)];
    return Average(hasA, nA, hasB, nB);
}

// Chroma AC block k (2x2 raster) of plane c (0 Cb, 1 Cr).
ZelUint ChromaNc(const ZelH264Mb *mb, ZelUint widthInMbs, const ZelUint8 *nbr, ZelUint c, ZelUint k)
{
    const ZelUint x = k % 2, y = k / 2, base = 16 + 4 * c;
    const bool hasA = x > 0 || (nbr[k] & ZEL_H264_AVAIL_A);
    const bool hasB = y > 0 || (nbr[k] & ZEL_H264_AVAIL_B);
    const ZelUint nA = !hasA ? 0 : x > 0 ? mb->totalCoeff[base + k - 1] : mb[-1].totalCoeff[base + y * 2 + 1];
    const ZelUint nB = !hasB ? 0
                       : y > 0 ? mb->totalCoeff[base + k - 2]
                               : mb[-std::ptrdiff_t(widthInMbs)].totalCoeff[base + 2 + x];
    return Average(hasA, nA, hasB, nB);
}


// Whether the 4x4 block (rows of `stride` levels) holds no level, its first (DC) one left out
// with skipDc.
bool NoLevels4x4(const ZelInt16 *levels, ZelUint stride, bool skipDc)
{
    ZelInt16 first[4];
    std::memcpy(first, levels, sizeof first);
    if (skipDc) first[0] = 0;
    std::uint64_t any = 0;
    std::memcpy(&any, first, sizeof any);
    for (ZelUint r = 1; r < 4; ++r) {
        std::uint64_t row = 0;
        std::memcpy(&row, levels + stride * r, sizeof row);
        any |= row;
    }
    return any == 0;
}

// The coeff_token of TotalCoeff 0 in class idxNc; returns its length.
ZelUint PutNoLevels(zel::h264::CavlcBitSink &sink, ZelUint idxNc)
{
    const zel::h264::VlcCode token = zel::h264::kCoeffToken[idxNc][0][0];
    sink.Put(token.value, token.length);
    return token.length;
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
    if (pSlice) {
        if (mb->mode == ZEL_H264_MB_PSKIP) {
            TakeRunningQp(mb, slice, pps);
            mb->coded_block_pattern = 0;
            mb->mb_qp_delta = 0;
            ++*mbSkipRun;
            return 1;
        }
        if (*mbSkipRun == 0) *savedWriter = *bs;
        ZelPutUe16(bs, *mbSkipRun);
        if (*mbSkipRun != 0) *savedWriter = *bs;
        *mbSkipRun = 0;
    } else {
        *savedWriter = *bs;
    }

    // The rest goes through one bit sink; every return below flushes it first.
    zel::h264::CavlcBitSink sink(bs);
    const auto written = [&sink, bs, start] {
        sink.Flush();
        return bs->bitPos - start;
    };

    // 2. base_mode_flag.
    if (enhancement && sh.adaptive_base_mode_flag) sink.Put(mb->base_mode_flag & 1u, 1);
    else if (!enhancement) mb->base_mode_flag = 0;
    const bool baseMode = mb->base_mode_flag != 0;
    const bool inter = mb->mode > ZEL_H264_MB_INTRA_MAX;

    // 3. mb_type and the prediction syntax.
    bool subAtLeast8x8 = true;
    if (!baseMode) {
        sink.PutUe(mb->mb_type);
        ZEL_ASSERT_TEXT(mb->mode != ZEL_H264_MB_INTRA8x8, "mbCurr->mode != ZEL_H264_MB_INTRA8x8", "ZelPutMbDataCavlc",
                        kFile);
        const ZelUint8 numRefMinus1 = sh.num_ref_idx_l0_active_minus1;
        const bool motionFlags = enhancement && sh.adaptive_motion_prediction_flag;
        if (inter && (mb->mb_type == 3 || mb->mb_type == 4)) {
            for (ZelUint q = 0; q < 4; ++q) {
                sink.PutUe(mb->sub_mb_type[q]);
                subAtLeast8x8 = subAtLeast8x8 && mb->sub_mb_type[q] == 0;
            }
            if (motionFlags)
                for (ZelUint q = 0; q < 4; ++q) sink.Put(mb->motion_prediction_flag_l0[q] & 1u, 1);
            if (numRefMinus1 > 0 && mb->mb_type != 4)
                for (ZelUint q = 0; q < 4; ++q)
                    if (!mb->motion_prediction_flag_l0[q]) zel::h264::PutTe(sink, mb->ref_idx_l0[q], numRefMinus1);
            for (ZelUint q = 0; q < 4; ++q) {
                const PartitionShape p = kPartitions[mb->sub_mb_type[q] & 3];
                for (ZelUint u = 0; u < p.count; u += p.step) {
                    const ZelH264Mv d = mb->mvdL0[4 * q + u];
                    sink.PutSe(d.x);
                    sink.PutSe(d.y);
                }
            }
        } else if (inter) {
            const PartitionShape p = kPartitions[mb->mb_type & 3];
            if (motionFlags)
                for (ZelUint q = 0; q < p.count; q += p.step) sink.Put(mb->motion_prediction_flag_l0[q] & 1u, 1);
            if (numRefMinus1 > 0)
                for (ZelUint q = 0; q < p.count; q += p.step)
                    if (!mb->motion_prediction_flag_l0[q]) zel::h264::PutTe(sink, mb->ref_idx_l0[q], numRefMinus1);
            for (ZelUint q = 0; q < p.count; q += p.step) {
                const ZelH264Mv d = mb->mvdL0[4 * q];
                sink.PutSe(d.x);
                sink.PutSe(d.y);
            }
        } else if (mb->mode == ZEL_H264_MB_INTRA4x4) {
            if (pps->transform_8x8_mode_flag) sink.Put(mb->transform_size_8x8_flag & 1u, 1);
            for (ZelUint b = 0; b < 16; ++b) {
                const ZelUint8 m = mb->intraPredModes[b];
                // The predicted-mode flag, or 0 and the remaining mode in three bits.
                if (m & 0x80) sink.Put(1, 1);
                else sink.Put(ZelUint((m & 0x0F) - ((m >> 6) & 1)) & 7u, 4);
            }
            sink.PutUe(mb->intra_chroma_pred_mode);
        } else if (mb->mode == ZEL_H264_MB_INTRA16x16) {
            sink.PutUe(mb->intra_chroma_pred_mode);
        }
    }

    // 4. residual_prediction_flag.
    if (enhancement && sh.adaptive_residual_prediction_flag && sh.slice_type != ZEL_H264_SLICE_EI &&
        (baseMode || inter))
        sink.Put(mb->residual_prediction_flag & 1u, 1);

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
            sink.PutUe(ZelUint8(mb->coded_block_pattern == predicted ? 0 : code + 1));
        } else {
            sink.PutUe(ZelUint8(code));
        }
        if (cbpY != 0 && pps->transform_8x8_mode_flag && (baseMode || (inter && subAtLeast8x8)))
            sink.Put(mb->transform_size_8x8_flag & 1u, 1);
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
    sink.PutSe(delta);
    slice->qp = mb->qp;

    // 10. Residual blocks.
    const bool useIntra = !baseMode && (mb->mode == ZEL_H264_MB_INTRA4x4 || intra16);
    const ZelInt16 *levelsY = useIntra ? slice->intraCoefY : slice->coefY;
    const ZelInt16 *levelsC[2] = {useIntra ? slice->intraCoefCb : slice->coefCb,
                                  useIntra ? slice->intraCoefCr : slice->coefCr};
    const ZelInt16 *dcC[2] = {useIntra ? slice->intraDcCb : slice->dcCb, useIntra ? slice->intraDcCr : slice->dcCr};
    const ZelUint widthInMbs = layer->widthInMbs;
    const ZelUint tcBound = narrowed ? n + 2 : 0, t1Bound = narrowed ? std::min<ZelUint>(n + 2, 4) : 0;
    ZelUint residual = 0;
    ZelUint8 unused = 0;
    if (intra16 && sh.scan_idx_start == 0)
        residual += zel::h264::PutResidualBlockCavlc(sink, slice->lumaDc, 4, 0, 15, 16, NcClass(LumaNc(mb, widthInMbs, nbrY, 0)),
                                             0, 0, 0, &unused, false, 0);
    const ZelUint lumaStart = intra16 ? std::max<ZelUint>(sh.scan_idx_start, 1) : sh.scan_idx_start;
    const bool t8 = mb->transform_size_8x8_flag != 0;
    // A 4x4 block without levels in a scan that is not narrowed (the whole block, or all but its
    // DC) is its coeff_token of TotalCoeff 0 alone.
    const bool emptyShortcut = !t8 && !narrowed;
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(cbpY & (1u << q))) continue;
        for (ZelUint k = 0; k < 4; ++k) {
            const ZelUint b = 4 * q + k;
            const ZelUint nC = LumaNc(mb, widthInMbs, nbrY, b);
            const ZelInt16 *levels = levelsY + 64 * q + (t8 ? 0 : kSub4x4[k]);
            if (emptyShortcut && NoLevels4x4(levels, 8, lumaStart != 0)) {
                residual += PutNoLevels(sink, NcClass(nC));
                continue;
            }
            residual += zel::h264::PutResidualBlockCavlc(sink, levels, 8, lumaStart, sh.scan_idx_end, 16, NcClass(nC),
                                                 narrowed ? std::min<ZelUint>(nC, 7) : 0, tcBound, t1Bound,
                                                 &mb->totalCoeff[b], t8, k);
        }
    }
    if (cbpC != 0 && sh.scan_idx_start == 0)
        for (ZelUint c = 0; c < 2; ++c)
            residual += zel::h264::PutResidualBlockCavlc(sink, dcC[c], 2, 0, 3, 4, 4, 0, 0, 0, &unused, false, 0);
    if (cbpC == 2 && sh.scan_idx_end != 0)
        for (ZelUint c = 0; c < 2; ++c)
            for (ZelUint k = 0; k < 4; ++k) {
                const ZelUint nC = ChromaNc(mb, widthInMbs, nbrC, c, k);
                if (!narrowed && NoLevels4x4(levelsC[c] + 16 * k, 4, true)) {
                    residual += PutNoLevels(sink, NcClass(nC));
                    continue;
                }
                residual += zel::h264::PutResidualBlockCavlc(sink, levelsC[c] + 16 * k, 4, std::max<ZelUint>(sh.scan_idx_start, 1),
                                                     sh.scan_idx_end, 16, NcClass(nC),
                                                     narrowed ? std::min<ZelUint>(nC, 7) : 0, tcBound, t1Bound,
                                                     &mb->totalCoeff[16 + 4 * c + k], false, 0);
            }
    *residualBits = residual;
    return written();
}

} // extern "C"
