// Macroblock reconstruction of one layer: quantisation parameters, dequantisation (flat or with
// the layer's weight matrices), inverse transforms, intra prediction with mode derivation or
// motion compensation, and the clipped sum written into the current picture; and the weight
// matrices built from the parameter sets' scaling lists.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoRotate.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"
#include "Video/H264/Codec/Decoder/ZelH264DecMb.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"

namespace {

// QPc by qPi, qPi from -12 to 63: 0 below 0, 39 above 51. The table is read from its own storage
// (as a local array it was built on the stack at each macroblock, and read back at once).
constexpr ZelUint8 kChromaQpHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                        36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
constexpr ZelUint8 ChromaQp(int qpi)
{
    return qpi < 0 ? 0 : qpi < 30 ? ZelUint8(qpi) : qpi <= 51 ? kChromaQpHigh[qpi - 30] : 39;
}

constexpr ZelUint8 kDefault4x4[2][16] = {{6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42},
                                         {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}};
constexpr ZelUint8 kDefault8x8[2][64] = {
    {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
     25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
     31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42},
    {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
     22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
     27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}};

constexpr ZelInt32 kNormAdjustDc[6] = {10, 11, 13, 14, 16, 18};

// The neighbours each intra mode reads (availability bits A, the left, and B, the upper): a
// stream that asks for a mode without them is refused. The samples it would read lie outside the
// picture (a margin nothing has written yet), outside the slice or where constrained intra
// prediction excludes them.
constexpr ZelUint8 kA = ZEL_H264_AVAIL_A, kB = ZEL_H264_AVAIL_B, kAB = kA | kB;
constexpr ZelUint8 kIntraNxNNeeds[9] = {kB, kA, 0, kB, kAB, kAB, kAB, kB, kA}; // Intra_4x4, Intra_8x8
constexpr ZelUint8 kIntra16x16Needs[4] = {kB, kA, 0, kAB};                    // vertical, horizontal, DC, plane
constexpr ZelUint8 kIntraChromaNeeds[4] = {0, kA, kB, kAB};                   // DC, horizontal, vertical, plane
constexpr bool HasNeighbours(ZelUint8 availability, ZelUint8 needed) { return (availability & needed) == needed; }

// Whether a layer lies at least two 2:1 steps above this one.
bool TwoDyadicStepsBelowAnother(const ZelH264DecSLyrData *s)
{
    int steps = 0;
    for (const ZelH264DecSLyrData *u = s->upperLayer; u != nullptr; u = u->upperLayer)
        if (u->resamplingMode == 1 && ++steps == 2) return true;
    return false;
}

constexpr ZelUint BlkX(ZelUint b) { return (b & 1) | ((b >> 1) & 2); }
constexpr ZelUint BlkY(ZelUint b) { return ((b >> 1) & 1) | ((b >> 2) & 2); }
constexpr ZelUint ZIdx(ZelUint x, ZelUint y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }

// One scaling list from its deltas into raster order; false selects the default list.
bool BuildList(const ZelInt8 *deltas, int size, ZelInt32 *out)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            next = (last + deltas[j] + 256) % 256;
            if (j == 0 && next == 0) return false;
        }
        const int v = next == 0 ? last : next;
        const zel::h264::ScanPos p = size == 16 ? zel::h264::kScan4x4[j] : zel::h264::kScan8x8[j];
        out[p.y * (size == 16 ? 4 : 8) + p.x] = v;
        last = v;
    }
    return true;
}

void DefaultList(const ZelUint8 *zigzag, int size, ZelInt32 *out)
{
    for (int j = 0; j < size; ++j) {
        const zel::h264::ScanPos p = size == 16 ? zel::h264::kScan4x4[j] : zel::h264::kScan8x8[j];
        out[p.y * (size == 16 ? 4 : 8) + p.x] = zigzag[j];
    }
}

// The mode an Intra_4x4 or Intra_8x8 neighbour contributes: its final mode, or DC.
ZelUint8 NeighbourMode(const ZelH264MbRecord &m, ZelUint blk4, bool fromLeft)
{
    if ((m.mode & 3) == 0 && m.mode <= ZEL_H264_MB_INTRA_MAX && m.mode != ZEL_H264_MB_INTRABL) {
        return ZelUint8(m.intraPredModes[blk4] & 15);
    }
    if ((m.mode & 3) == 1 && m.mode <= ZEL_H264_MB_INTRA_MAX) return ZelUint8(m.intraPredModes[blk4 >> 2] & 15);
    (void)fromLeft;
    return 2;
}

// Without a branch: whether the predicted mode is taken is as likely one way as the other.
ZelUint8 DeriveMode(ZelUint8 coded, bool both, ZelUint8 a, ZelUint8 b)
{
    const ZelUint pred = both ? std::min(a, b) : 2;
    const ZelUint rem = coded & 7u, other = rem + ZelUint(rem >= pred);
    const ZelUint usePred = 0u - (ZelUint(coded) >> 7);
    return ZelUint8((pred & usePred) | (other & ~usePred));
}

// The residual of a row of N side-by-side 4x4 blocks whose one coefficient is the DC one (dc, left
// to right): the inverse transform carries it unchanged to every sample and rounds it as for any
// block.
template <int N>
inline void DcOnlyRow(ZelInt16 *dst, ZelInt32 stride, const ZelInt16 *dc)
{
    ZelInt16 row[4 * N];
    for (int bx = 0; bx < N; ++bx) {
        const ZelInt16 r = ZelInt16(((dc[bx] >> 1) + 16) >> 5);
        for (int x = 0; x < 4; ++x) row[4 * bx + x] = r;
    }
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * stride, row, sizeof row);
}

inline void DcOnlyPair(ZelInt16 *dst, ZelInt32 stride, ZelInt16 a, ZelInt16 b)
{
    const ZelInt16 dc[2] = {a, b};
    DcOnlyRow<2>(dst, stride, dc);
}

// N x N such blocks, dc in raster order of the blocks: a whole row of blocks at a time.
template <int N>
inline void DcOnlyBlocks(ZelInt16 *dst, ZelInt32 stride, const ZelInt16 *dc)
{
    for (int by = 0; by < N; ++by) DcOnlyRow<N>(dst + 4 * by * stride, stride, dc + by * N);
}

// Whether none of n parsed coefficient counts is non-zero.
template <int n>
inline bool NoLevels(const ZelUint8 *counts)
{
    ZelUint8 any = 0;
    for (int i = 0; i < n; ++i) any = ZelUint8(any | counts[i]);
    return any == 0;
}

// An inter macroblock with residual syntax of a layer on its own with flat scaling, its QPs set:
// levels, scaled coefficients and residual share the context's scratch and the prediction goes
// straight into the picture. The steps the general path takes for it, without its tests for
// every other kind of macroblock and layer.
ZelH264Status DecodeInterMbAlone(ZelH264DecContext *ctx, ZelH264DecSLyrData *s, ZelH264MbRecord *mb, ZelInt32 qp,
                                 ZelUint8 *dstY, ZelInt32 lp, ZelUint8 *dstCb, ZelUint8 *dstCr, ZelInt32 cp)
{
    const ZelUint cbpY = mb->coded_block_pattern & 15u, cbpC = mb->coded_block_pattern >> 4;
    ZelInt16 *res = ctx->lumaCoefs;
    constexpr ZelInt32 kLuma = 16, kChroma = 8;
    if (mb->transform_size_8x8_flag) {
        // The two 8x8 blocks of each half from levels to residual at once, in place.
        for (ZelUint q = 0; q < 4; q += 2)
            if (((cbpY >> q) & 3u) != 0)
                ZelH264DequantIdct8x8Pair(res + 8 * ZelInt32(q / 2) * kLuma, kLuma, qp, res + 8 * ZelInt32(q / 2) * kLuma,
                                          kLuma);
    } else {
        // Each coded square of four blocks at once (one without levels stays zero, as the
        // scratch holds it).
        for (ZelUint q = 0; q < 4; ++q) {
            if (!(cbpY & (1u << q)) || NoLevels<4>(mb->totalCoeff + 4 * q)) continue;
            ZelInt16 *square = res + 8 * ZelInt32(q % 2) + 8 * ZelInt32(q / 2) * kLuma;
            ZelH264DequantIdctQuad(square, kLuma, qp, square, kLuma);
        }
    }
    if (cbpC != 0)
        for (int c = 0; c < 2; ++c) {
            ZelInt16 *plane = c == 0 ? ctx->cbCoefs : ctx->crCoefs;
            const ZelInt32 qpc = c == 0 ? mb->qpCb : mb->qpCr;
            const ZelInt16 *dc = ctx->chromaDcCoefs[c];
            const ZelInt32 scale = kNormAdjustDc[qpc % 6];
            ZelInt32 cd[4];
            for (int k = 0; k < 4; ++k) cd[k] = (dc[k] * scale) << (qpc / 6);
            const ZelInt16 dcs[4] = {ZelInt16((cd[0] + cd[1] + cd[2] + cd[3]) >> 1),
                                     ZelInt16((cd[0] - cd[1] + cd[2] - cd[3]) >> 1),
                                     ZelInt16((cd[0] + cd[1] - cd[2] - cd[3]) >> 1),
                                     ZelInt16((cd[0] - cd[1] - cd[2] + cd[3]) >> 1)};
            // Without AC levels the four blocks are their DC values (with cbpC 1 none are coded).
            if (NoLevels<4>(mb->totalCoeff + 16 + 4 * c)) DcOnlyBlocks<2>(plane, kChroma, dcs);
            else ZelH264DequantIdctQuadDc(plane, kChroma, qpc, dcs, plane, kChroma);
        }
    const ZelH264Status st = ZelMcDecoder(s, ctx, mb, dstY, lp, dstCb, dstCr, cp);
    if (st != ZEL_H264_STATUS_Success) return st;
    if (cbpY != 0) ZelAddResidualClip16x16_Sse_(dstY, lp, res, kLuma, dstY, lp);
    if (cbpC != 0) {
        ZelAddResidualClip8x8_Sse_(dstCb, cp, ctx->cbCoefs, kChroma, dstCb, cp);
        ZelAddResidualClip8x8_Sse_(dstCr, cp, ctx->crCoefs, kChroma, dstCr, cp);
    }
    mb->deblockQp = mb->qp;
    mb->deblockQpCb = mb->qpCb;
    mb->deblockQpCr = mb->qpCr;
    return ZEL_H264_STATUS_Success;
}

} // namespace

extern "C" {

void ZelH264DecSLyrDataSetScalingMatrices(ZelH264DecSLyrData *s, ZelBool fromSequence)
{
    const ZelUint8 present = fromSequence ? s->sps->seq_scaling_matrix_present_flag : s->pps->pic_scaling_matrix_present_flag;
    if (!present) return;
    const ZelUint8 *flags = fromSequence ? s->sps->seq_scaling_list_present_flag : s->pps->pic_scaling_list_present_flag;
    const ZelInt8(*l4)[16] = fromSequence ? s->sps->scalingList4x4 : s->pps->scalingList4x4;
    const ZelInt8(*l8)[64] = fromSequence ? s->sps->scalingList8x8 : s->pps->scalingList8x8;
    ZelInt32 w4[6][16], w8[2][64];
    for (int i = 0; i < 6; ++i) {
        if (flags[i] && BuildList(l4[i], 16, w4[i])) continue;
        if (flags[i] || i == 0 || i == 3) DefaultList(kDefault4x4[i / 3], 16, w4[i]);
        else std::memcpy(w4[i], w4[i - 1], sizeof w4[i]);
    }
    for (int i = 0; i < 2; ++i)
        if (!flags[6 + i] || !BuildList(l8[i], 64, w8[i])) DefaultList(kDefault8x8[i], 64, w8[i]);
    // Written only where they change: every IDR slice sets them again, while the picture's other
    // slices may be reading them.
    for (ZelH264DecSLyrData *t : {s, s->sibling}) {
        if (t == nullptr) continue;
        if (std::memcmp(t->weightScale4x4, w4, sizeof w4) != 0) std::memcpy(t->weightScale4x4, w4, sizeof w4);
        if (std::memcmp(t->weightScale8x8, w8, sizeof w8) != 0) std::memcpy(t->weightScale8x8, w8, sizeof w8);
    }
}

ZelH264Status ZelDecodeMB(ZelH264DecContext *ctx, ZelH264DecSLyrData *s, ZelUint32 mbIndex, ZelBool singleLoop)
{
    ZelH264MbRecord *mb = &s->mbs[mbIndex];
    const ZelH264Pps *pps = ZelH264DecContextPps(ctx, s);
    ZelH264EncSlice &sl = ctx->slice;
    const ZelVideoCodecImage &pic = s->curPic->image;
    const ZelInt32 lp = ZelInt32(pic.lumaPitch), cp = ZelInt32(pic.chromaPitch);
    ZelUint8 *dstY = pic.lumaOrigin + mb->lumaOffset;
    ZelUint8 *dstCb = pic.uOrigin + mb->chromaOffset;
    ZelUint8 *dstCr = pic.vOrigin + mb->chromaOffset;
    ZelInt32 qp = ctx->sliceQpY;
    const bool weighted = s->sps->seq_scaling_matrix_present_flag || pps->pic_scaling_matrix_present_flag;

    // 1. Quantisation parameters.
    if (mb->mode == ZEL_H264_MB_IPCM) {
        mb->qp = 0;
        mb->qpCb = ChromaQp(pps->chroma_qp_index_offset);
        mb->qpCr = ChromaQp(pps->second_chroma_qp_index_offset);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) dstY[y * lp + x] = ZelUint8(ctx->lumaCoefs[y * 16 + x]);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                dstCb[y * cp + x] = ZelUint8(ctx->cbCoefs[y * 8 + x]);
                dstCr[y * cp + x] = ZelUint8(ctx->crCoefs[y * 8 + x]);
            }
        std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(128));
        mb->deblockQp = mb->qp;
        mb->deblockQpCb = mb->qpCb;
        mb->deblockQpCr = mb->qpCr;
        return ZEL_H264_STATUS_Success;
    }
    mb->qp = ZelUint8(qp);
    mb->qpCb = ChromaQp(qp + pps->chroma_qp_index_offset);
    mb->qpCr = ChromaQp(qp + pps->second_chroma_qp_index_offset);
    mb->dbCbp = mb->coded_block_pattern;
    if ((mb->mode == ZEL_H264_MB_PSKIP || mb->mode == ZEL_H264_MB_BSKIP) && s->refLayer == nullptr &&
        s->upperLayer == nullptr) {
        // A skipped macroblock of a layer on its own: the prediction is the picture, and nothing
        // is kept for another layer.
        const ZelH264Status st = ZelMcDecoder(s, ctx, mb, dstY, lp, dstCb, dstCr, cp);
        if (st != ZEL_H264_STATUS_Success) return st;
        mb->deblockQp = mb->qp;
        mb->deblockQpCb = mb->qpCb;
        mb->deblockQpCr = mb->qpCr;
        return ZEL_H264_STATUS_Success;
    }
    if (mb->mode > ZEL_H264_MB_INTRA_MAX && !weighted && s->refLayer == nullptr && s->upperLayer == nullptr)
        return DecodeInterMbAlone(ctx, s, mb, qp, dstY, lp, dstCb, dstCr, cp);
    // 3. Inter-layer preparation: the co-located macroblock's QPs where this one predicts from it
    // without residual of its own.
    if (ZelH264DecInheritQps_(s, mb, mbIndex)) qp = mb->qp;
    const bool skipped = mb->mode == ZEL_H264_MB_PSKIP || mb->mode == ZEL_H264_MB_BSKIP;
    const bool inter = mb->mode > ZEL_H264_MB_INTRA_MAX;
    const ZelUint mode3 = mb->mode & 3;
    const bool intraBl = mb->mode == ZEL_H264_MB_INTRABL;
    if (!inter && !intraBl && mb->mode != ZEL_H264_MB_INTRA4x4 && mb->mode != ZEL_H264_MB_INTRA8x8 && mode3 == 3)
        return ZEL_H264_STATUS_UnsupportedMbMode; // the reserved codes
    const bool intra16 = !inter && mode3 == 2;
    ZelUint cbpY = mb->coded_block_pattern & 15, cbpC = mb->coded_block_pattern >> 4;
    const int set = inter ? 3 : 0;

    // 2. Buffers: where the levels are read (lv), where the scaled coefficients go (sc) and where
    // the residual goes (rs). A layer without a layer above works in place in the context; a
    // reference layer reads its levels from its coefficient picture (the parser put them there)
    // and keeps what the layer above predicts from: the scaled coefficients for a layer of its own
    // size, the residual of inter macroblocks for a larger one.
    struct Plane {
        ZelInt16 *y, *cb, *cr;
        ZelInt32 ys, cs;
    };
    const Plane context{ctx->lumaCoefs, ctx->cbCoefs, ctx->crCoefs, 16, 8};
    Plane lv = context, sc = context, rs = context;
    if (s->upperLayer != nullptr && s->tcoeffImg != nullptr && s->resReconImg != nullptr) {
        const ZelVideoCodecImage &t = *s->tcoeffImg, &k = *s->resReconImg;
        lv = Plane{t.lumaOriginS16 + mb->lumaOffset, t.uOriginS16 + mb->chromaOffset, t.vOriginS16 + mb->chromaOffset,
                   ZelInt32(t.lumaPitch), ZelInt32(t.chromaPitch)};
        const Plane kept{k.lumaOriginS16 + mb->lumaOffset, k.uOriginS16 + mb->chromaOffset,
                         k.vOriginS16 + mb->chromaOffset, ZelInt32(k.lumaPitch), ZelInt32(k.chromaPitch)};
        ZelH264DecClearMbResidual(kept.y, kept.cb, kept.cr, kept.ys, kept.cs);
        if (s->upperLayer->resamplingMode == 0) sc = kept;
        else if (mb->mode >= 16) rs = kept;
    }
    ZelInt16 *res = rs.y;
    const ZelInt32 rst = rs.ys;

    // 3. tcoeff level prediction: the co-located macroblock's levels, rescaled for the QP
    // difference, join this macroblock's own (its DC levels through the planes, back into the DC
    // arrays), and its coded blocks join this one's.
    const ZelH264MbRecord *base = ZelH264DecCoLocatedMb_(s, mbIndex);
    if (base != nullptr && !skipped) {
        // Transform size inheritance: where this macroblock takes its residual from the base (no
        // luma of its own), the base's transform size holds (2 marks an inherited 8x8 one).
        bool fromBase = false;
        if (mb->base_mode_flag)
            fromBase = s->tcoeff_level_prediction_flag
                           ? base->mode < ZEL_H264_MB_INTRABL
                           : ((mb->coded_block_pattern & 15) == 0 &&
                              (base->mode == ZEL_H264_MB_INTRA4x4 || base->mode == ZEL_H264_MB_INTRA8x8 ||
                               base->mode == ZEL_H264_MB_INTRABL)) ||
                                 (mb->coded_block_pattern == 0 && base->mode == ZEL_H264_MB_IPCM);
        const bool baseInter = base->mode > ZEL_H264_MB_INTRA_MAX;
        if ((mb->residual_prediction_flag && inter && baseInter && (fromBase || (mb->coded_block_pattern & 15) == 0)) ||
            (fromBase && (inter || intraBl || (mb->mode & 3) == 0)))
            mb->transform_size_8x8_flag = base->transform_size_8x8_flag ? 2 : 0;
    }
    if (base != nullptr && s->tcoeff_level_prediction_flag && !skipped && s->refLayer->tcoeffImg != nullptr &&
        (inter ? base->mode > ZEL_H264_MB_INTRA_MAX && mb->residual_prediction_flag : mb->base_mode_flag != 0)) {
        const ZelVideoCodecImage &bt = *s->refLayer->tcoeffImg;
        for (int k = 0; k < 4; ++k) {
            const ZelInt32 at = 4 * (k % 2) + 4 * (k / 2) * lv.cs;
            lv.cb[at] = ctx->chromaDcCoefs[0][k];
            lv.cr[at] = ctx->chromaDcCoefs[1][k];
        }
        if (intra16)
            for (int b = 0; b < 16; ++b) lv.y[4 * (b % 4) + 4 * (b / 4) * lv.ys] = ctx->lumaDcCoefs[b];
        ZelAddScaledBlLevels_(lv.y, lv.cb, lv.cr, lv.ys, lv.cs, bt.lumaOriginS16 + base->lumaOffset,
                              bt.uOriginS16 + base->chromaOffset, bt.vOriginS16 + base->chromaOffset,
                              ZelInt32(bt.lumaPitch), ZelInt32(bt.chromaPitch), mb->qp, mb->qpCb, mb->qpCr, base->qp,
                              base->qpCb, base->qpCr, intra16, ctx->lumaDcCoefs, ctx->chromaDcCoefs[0],
                              ctx->chromaDcCoefs[1]);
        cbpY |= base->dbCbp & 15u;
        cbpC |= base->dbCbp >> 4;
        mb->dbCbp = ZelUint8(cbpY | cbpC << 4);
    }

    // Refinement at equal resolution: the reference layer's scaled coefficients (kept for this
    // layer) join this macroblock's own before the inverse transforms.
    const ZelH264DecSLyrData *ref = s->refLayer;
    const bool refined = base != nullptr && !s->tcoeff_level_prediction_flag && !skipped && ref->resReconImg != nullptr &&
                         (mb->residual_prediction_flag || (intraBl && base->mode == ZEL_H264_MB_INTRABL));
    const ZelVideoCodecImage *bk = refined ? ref->resReconImg : nullptr;
    const ZelUint32 baseIndex = refined ? ZelUint32(base - ref->mbs) : 0;
    // Adds a w x h region of the base's kept planes at (ox, oy) of the macroblock into dst.
    auto addBase = [&](int plane, ZelInt32 ox, ZelInt32 oy, int w, int h, ZelInt16 *dst, ZelInt32 dstStride) {
        const ZelInt32 pitch = ZelInt32(plane == 0 ? bk->lumaPitch : bk->chromaPitch);
        const ZelInt16 *src = plane == 0   ? bk->lumaOriginS16 + base->lumaOffset
                              : plane == 1 ? bk->uOriginS16 + base->chromaOffset
                                           : bk->vOriginS16 + base->chromaOffset;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[(oy + y) * dstStride + ox + x] =
                    ZelInt16(dst[(oy + y) * dstStride + ox + x] + src[(oy + y) * pitch + ox + x]);
    };
    ZelInt32 scaledDc[2][4] = {};
    ZelInt32 chromaDc[2][4] = {};
    // The base's scaled chroma DC values (the 32-bit ones where the layer keeps them), read before
    // anything below may rewrite its planes.
    ZelInt32 baseDc[2][4] = {};
    if (refined)
        for (int c = 0; c < 2; ++c) {
            const ZelInt32 *wide = c == 0 ? ref->chromaDcCb : ref->chromaDcCr;
            const ZelInt16 *kept = (c == 0 ? bk->uOriginS16 : bk->vOriginS16) + base->chromaOffset;
            for (int k = 0; k < 4; ++k)
                baseDc[c][k] = wide != nullptr ? wide[4 * baseIndex + ZelUint32(k)]
                               : weighted      ? 0
                                               : kept[4 * (k % 2) + 4 * (k / 2) * ZelInt32(bk->chromaPitch)];
        }
    // 5. Single-loop decoding: a reference layer's inter macroblock gets no prediction and no
    // reconstruction. Its residual steps run only when it is refined (without the inverse
    // transforms under a layer of its own size, which takes the scaled coefficients), or when a
    // layer two 2:1 steps above predicts its residual: that layer rebuilds the residual of the
    // layer between from its levels, but adds this layer's as it stands.
    const bool singleInter = singleLoop && ZelH264DecPredictedFromAbove_(s) && inter;
    const bool residualSteps = !singleInter || refined || TwoDyadicStepsBelowAnother(s);
    const bool transforms = !(singleInter && s->upperLayer->resamplingMode == 0);
    if (refined && singleLoop && mb->mode > ZEL_H264_MB_INTRABL && ref->tcoeffImg != nullptr) {
        // The single-loop reference layer skipped the dequantisation of the base; unless the base
        // is refined itself (its kept coefficients are complete then), it is done here.
        const ZelH264MbRecord *below = ZelH264DecCoLocatedMb_(ref, baseIndex);
        const bool twoLevel = below != nullptr && !ref->tcoeff_level_prediction_flag &&
                              (base->residual_prediction_flag ||
                               (base->mode == ZEL_H264_MB_INTRABL && below->mode == ZEL_H264_MB_INTRABL));
        if (!twoLevel) {
            const ZelVideoCodecImage &bl = *ref->tcoeffImg;
            const bool bw = (ref->sps != nullptr && ref->sps->seq_scaling_matrix_present_flag) ||
                            (ref->pps != nullptr && ref->pps->pic_scaling_matrix_present_flag);
            for (int plane = 0; plane < 3; ++plane) {
                const ZelInt32 lpitch = ZelInt32(plane == 0 ? bl.lumaPitch : bl.chromaPitch);
                const ZelInt32 kpitch = ZelInt32(plane == 0 ? bk->lumaPitch : bk->chromaPitch);
                const ZelInt16 *src = plane == 0   ? bl.lumaOriginS16 + base->lumaOffset
                                      : plane == 1 ? bl.uOriginS16 + base->chromaOffset
                                                   : bl.vOriginS16 + base->chromaOffset;
                ZelInt16 *dst = plane == 0   ? bk->lumaOriginS16 + base->lumaOffset
                                : plane == 1 ? bk->uOriginS16 + base->chromaOffset
                                             : bk->vOriginS16 + base->chromaOffset;
                const ZelInt32 bq = plane == 0 ? base->qp : plane == 1 ? base->qpCb : base->qpCr;
                if (plane == 0 && base->transform_size_8x8_flag) {
                    // The base's luma in 8x8 blocks, as it was coded.
                    for (int q = 0; q < 4; ++q) {
                        const ZelInt32 o = 8 * (q % 2), r = 8 * (q / 2);
                        if (bw) ZelH264Dequant8x8Scaled_C_(src + o + r * lpitch, lpitch, dst + o + r * kpitch, kpitch,
                                                           ref->weightScale8x8[1], bq);
                        else ZelH264Dequant8x8_Sse_(src + o + r * lpitch, lpitch, dst + o + r * kpitch, kpitch, bq);
                    }
                    continue;
                }
                const int n = plane == 0 ? 4 : 2;
                for (int by = 0; by < n; ++by)
                    for (int bx = 0; bx < n; ++bx) {
                        const ZelInt32 o = 4 * bx, r = 4 * by;
                        if (bw) ZelH264Dequant4x4Scaled_C_(src + o + r * lpitch, lpitch, dst + o + r * kpitch, kpitch,
                                                           ref->weightScale4x4[3 + plane], bq);
                        else ZelH264Dequant4x4_(src + o + r * lpitch, lpitch, dst + o + r * kpitch, kpitch, bq);
                    }
            }
        }
    }

    // Which 4x4 blocks hold non-zero scaled coefficients (per 8x8 block with the 8x8 transform),
    // taken before the inverse transforms, which work in place in a layer without a layer above.
    ZelUint8 coefNonZero[16] = {};
    // Only the filter flags of a layer over a reference layer read them (below).
    const bool nonZeroKept = s->refLayer != nullptr;
    // Four values at a time: a value is 0 exactly when all its bits are.
    const auto anyNonZero = [](const ZelInt16 *b, ZelInt32 stride, int n) {
        ZelUint64 any = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; x += 4) {
                ZelUint64 v;
                std::memcpy(&v, b + y * stride + x, sizeof v);
                any |= v;
            }
        return any != 0;
    };
    // A layer that neither predicts from another nor is predicted from: the levels are parsed
    // into the context's scratch, and the parser's coefficient counts tell which blocks hold any.
    const bool alone = s->refLayer == nullptr && s->upperLayer == nullptr;
    if (!skipped && residualSteps) {
        // 5. Luma.
        ZelInt16 lumaDc[16] = {};
        if (intra16) {
            if (weighted) ZelH264InvLumaDcScaled_(ctx->lumaDcCoefs, 4, lumaDc, 4, s->weightScale4x4[0][0], qp);
            else ZelH264InvLumaDc_(ctx->lumaDcCoefs, 4, lumaDc, 4, qp);
        }
        // A layer on its own with flat scaling and the 8x8 transform: the two 8x8 blocks of each
        // half go from levels to residual at once, in place (a block without levels stays zero).
        const bool pairs8x8 = alone && !intra16 && mb->transform_size_8x8_flag && !weighted && !refined && transforms;
        // Intra_16x16 without AC levels in a layer on its own: every block is its DC value, the
        // macroblock's residual in one pass instead of eight pairs.
        const bool lumaDcOnly = intra16 && alone && transforms && NoLevels<16>(mb->totalCoeff);
        if (lumaDcOnly) DcOnlyBlocks<4>(res, rst, lumaDc);
        for (ZelUint q = 0; q < 4 && !lumaDcOnly; ++q) {
            if (pairs8x8) {
                if (!(q & 1) && ((cbpY >> q) & 3u) != 0)
                    ZelH264DequantIdct8x8Pair(lv.y + 8 * ZelInt32(q / 2) * lv.ys, lv.ys, qp, res + 8 * ZelInt32(q / 2) * rst,
                                              rst);
                continue;
            }
            const bool coded = intra16 || (cbpY & (1u << q)) != 0;
            if (!coded && !refined) continue;
            const ZelInt32 o8 = 8 * ZelInt32(q % 2), r8 = 8 * ZelInt32(q / 2);
            if (!intra16 && mb->transform_size_8x8_flag) {
                const ZelInt16 *l8 = lv.y + o8 + r8 * lv.ys;
                ZelInt16 *s8 = sc.y + o8 + r8 * sc.ys;
                if (coded) {
                    if (weighted) ZelH264Dequant8x8Scaled_C_(l8, lv.ys, s8, sc.ys, s->weightScale8x8[inter ? 1 : 0], qp);
                    else ZelH264Dequant8x8_Sse_(l8, lv.ys, s8, sc.ys, qp);
                }
                if (refined) addBase(0, o8, r8, 8, 8, sc.y, sc.ys);
                if (nonZeroKept && anyNonZero(s8, sc.ys, 8))
                    std::fill(coefNonZero + 4 * q, coefNonZero + 4 * q + 4, ZelUint8(1));
                if (transforms) ZelH264InvTransform8x8_Sse_(s8, sc.ys, res + o8 + r8 * rst, rst);
                continue;
            }
            if (alone && coded && !intra16 && !weighted && !refined && transforms) {
                // A layer on its own: levels, scaled coefficients and residual share the scratch,
                // so the four blocks go from levels to residual at once (a square without levels
                // stays zero, as the scratch holds it).
                const ZelUint8 *counts = mb->totalCoeff + 4 * q;
                if (!NoLevels<4>(counts))
                    ZelH264DequantIdctQuad(lv.y + o8 + r8 * lv.ys, lv.ys, qp, res + o8 + r8 * rst, rst);
                continue;
            }
            for (ZelUint k = 0; k < 4; ++k) {
                const ZelUint b = 4 * q + k;
                // A side-by-side pair without levels of a layer on its own leaves its residual
                // zero, as the scratch holds it: nothing to scale or transform.
                const ZelInt32 ox = 4 * ZelInt32(BlkX(b)), oy = 4 * ZelInt32(BlkY(b));
                if (alone && !(k & 1) && (mb->totalCoeff[b] | mb->totalCoeff[b + 1]) == 0) {
                    if (intra16)
                        DcOnlyPair(res + ox + oy * rst, rst, lumaDc[BlkY(b) * 4 + BlkX(b)],
                                   lumaDc[BlkY(b + 1) * 4 + BlkX(b + 1)]);
                    ++k;
                    continue;
                }
                const ZelInt16 *l4 = lv.y + ox + oy * lv.ys;
                ZelInt16 *blk = sc.y + ox + oy * sc.ys;
                if (coded) {
                    // Blocks 4q and 4q + 1, 4q + 2 and 4q + 3 side by side: flat scaling does the
                    // pair at once, in the whole rows the paired transform reads.
                    if (weighted) ZelH264Dequant4x4Scaled_C_(l4, lv.ys, blk, sc.ys, s->weightScale4x4[set], qp);
                    else if (!(k & 1)) ZelH264Dequant4x4Pair_(l4, lv.ys, blk, sc.ys, qp);
                    if (intra16) blk[0] = lumaDc[BlkY(b) * 4 + BlkX(b)];
                }
                if (refined) addBase(0, ox, oy, 4, 4, sc.y, sc.ys);
                if (nonZeroKept) coefNonZero[b] = anyNonZero(blk, sc.ys, 4) ? 1 : 0;
                // Blocks 4q + 1 and 4q + 3 lie right of 4q and 4q + 2: each pair is transformed
                // together once both are scaled.
                if (transforms && (k & 1)) ZelH264InvTransform4x4Pair_Sse_(blk - 4, sc.ys, res + ox - 4 + oy * rst, rst);
            }
        }
    }
    if (!skipped && (residualSteps || cbpC != 0)) {
        // 6, 7. Chroma: the DC values scaled (32-bit with weight matrices, else 16-bit), refined,
        // through the 2x2 transform; the AC blocks dequantised, refined and transformed.
        if (cbpC != 0 || refined)
            for (int c = 0; c < 2; ++c) {
                const ZelInt16 *lc = c == 0 ? lv.cb : lv.cr;
                ZelInt16 *coefs = c == 0 ? sc.cb : sc.cr;
                ZelInt16 *out = c == 0 ? rs.cb : rs.cr;
                const ZelInt32 qpc = c == 0 ? mb->qpCb : mb->qpCr;
                const ZelInt32 *w = s->weightScale4x4[set + 1 + c];
                const ZelInt16 *dc = ctx->chromaDcCoefs[c];
                const ZelInt32 scale = (weighted ? w[0] : 1) * kNormAdjustDc[qpc % 6];
                ZelInt32 *cd = scaledDc[c];
                for (int k = 0; k < 4; ++k) cd[k] = (dc[k] * scale) << (qpc / 6);
                if (refined)
                    for (int k = 0; k < 4; ++k) cd[k] += baseDc[c][k];
                const ZelInt32 f[4] = {cd[0] + cd[1] + cd[2] + cd[3], cd[0] - cd[1] + cd[2] - cd[3],
                                       cd[0] + cd[1] - cd[2] - cd[3], cd[0] - cd[1] - cd[2] + cd[3]};
                for (int k = 0; k < 4; ++k) chromaDc[c][k] = weighted ? f[k] >> 5 : f[k] >> 1;
                if (!residualSteps) continue;
                const ZelUint8 *counts = mb->totalCoeff + 16 + 4 * c;
                const ZelInt16 dcs[4] = {ZelInt16(chromaDc[c][0]), ZelInt16(chromaDc[c][1]), ZelInt16(chromaDc[c][2]),
                                         ZelInt16(chromaDc[c][3])};
                if (alone && transforms && NoLevels<4>(counts)) {
                    // No AC levels: the four blocks are their DC values.
                    DcOnlyBlocks<2>(out, rs.cs, dcs);
                    continue;
                }
                if (alone && transforms && cbpC == 2 && !weighted && !refined) {
                    // A layer on its own (levels, coefficients and residual in the scratch) with
                    // AC levels: the four blocks with their DC values at once.
                    ZelH264DequantIdctQuadDc(lc, lv.cs, qpc, dcs, out, rs.cs);
                    continue;
                }
                for (int k = 0; k < 4; ++k) {
                    const ZelInt32 ox = 4 * (k % 2), oy = 4 * (k / 2);
                    if (alone && !(k & 1) && transforms &&
                        (mb->totalCoeff[16 + 4 * c + k] | mb->totalCoeff[16 + 4 * c + k + 1]) == 0) {
                        DcOnlyRow<2>(out + ox + oy * rs.cs, rs.cs, dcs + k);
                        ++k;
                        continue;
                    }
                    ZelInt16 *blk = coefs + ox + oy * sc.cs;
                    if (cbpC != 0) {
                        // Flat scaling of blocks 0 and 1 (2 and 3) at once, as luma's pairs.
                        if (weighted) ZelH264Dequant4x4Scaled_C_(lc + ox + oy * lv.cs, lv.cs, blk, sc.cs, w, qpc);
                        else if (!(k & 1)) ZelH264Dequant4x4Pair_(lc + ox + oy * lv.cs, lv.cs, blk, sc.cs, qpc);
                    }
                    if (refined) addBase(1 + c, ox, oy, 4, 4, coefs, sc.cs);
                    blk[0] = ZelInt16(chromaDc[c][k]);
                    // Blocks 1 and 3 lie right of 0 and 2: each pair is transformed together.
                    if (transforms && (k & 1))
                        ZelH264InvTransform4x4Pair_Sse_(blk - 4, sc.cs, out + ox - 4 + oy * rs.cs, rs.cs);
                }
            }
    }

    if (inter) {
        // 9. Motion compensation, then the residual.
        // 7. Residual prediction across resolutions: the reference residual upsampled into this
        // macroblock's residual, and then all three residuals added.
        bool predicted = false;
        if (!singleInter && !skipped && mb->residual_prediction_flag && !s->tcoeff_level_prediction_flag) {
            ZelBool written = 0;
            const ZelH264Status rp = ZelH264DecPredictResidual_(ctx, s, mbIndex, singleLoop, &written);
            if (rp != ZEL_H264_STATUS_Success) return rp;
            if (written) {
                predicted = true;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) res[y * rst + x] = ZelInt16(res[y * rst + x] + sl.baseResidualY[y * 16 + x]);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        rs.cb[y * rs.cs + x] = ZelInt16(rs.cb[y * rs.cs + x] + sl.baseResidualCb[y * 8 + x]);
                        rs.cr[y * rs.cs + x] = ZelInt16(rs.cr[y * rs.cs + x] + sl.baseResidualCr[y * 8 + x]);
                    }
            }
        }
        if (!singleInter) {
            const ZelH264Status st = ZelMcDecoder(s, ctx, mb, dstY, lp, dstCb, dstCr, cp);
            if (st != ZEL_H264_STATUS_Success) return st;
        }
        if (s->refLayer != nullptr) {
            // The filter's non-zero flags of a layer over a reference layer: the final residual,
            // and twice the same test on the scaled coefficients (taken before the transforms).
            std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
            // From codec version 3 on the residual test counts per 8x8 block with the 8x8
            // transform, as the scaled test does in every version.
            const bool residual8 = mb->transform_size_8x8_flag != 0 && ctx->codecVersion > 2;
            for (ZelUint b = 0; b < 16 && !skipped; ++b) {
                const ZelInt32 ox = residual8 ? 8 * ZelInt32(b / 4 % 2) : 4 * ZelInt32(BlkX(b));
                const ZelInt32 oy = residual8 ? 8 * ZelInt32(b / 8) : 4 * ZelInt32(BlkY(b));
                const bool r = anyNonZero(res + oy * rst + ox, rst, residual8 ? 8 : 4);
                mb->nonZeroCoefs[b] = ZelUint8((r ? 1 : 0) | (coefNonZero[b] ? 2 : 0));
            }
        }
        if (!skipped && !singleInter) {
            if (cbpY != 0 || predicted || refined) ZelAddResidualClip16x16_Sse_(dstY, lp, res, rst, dstY, lp);
            if (cbpC != 0 || predicted || refined) {
                ZelAddResidualClip8x8_Sse_(dstCb, cp, rs.cb, rs.cs, dstCb, cp);
                ZelAddResidualClip8x8_Sse_(dstCr, cp, rs.cr, rs.cs, dstCr, cp);
            }
        }
    } else if (intraBl) {
        // 8.4. Intra-BL: the reference layer's prediction plus the residuals.
        const ZelH264Status st =
            ZelH264DecIntraBlPrediction_(ctx, s, mbIndex, singleLoop, sl.intraPredY, sl.intraPredCb, sl.intraPredCr);
        if (st != ZEL_H264_STATUS_Success) return st;
        ZelAddResidualClip16x16_Sse_(sl.intraPredY, 16, res, rst, dstY, lp);
        ZelAddResidualClip8x8_Sse_(sl.intraPredCb, 8, rs.cb, rs.cs, dstCb, cp);
        ZelAddResidualClip8x8_Sse_(sl.intraPredCr, 8, rs.cr, rs.cs, dstCr, cp);
        std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(128));
    } else {
        // 8. Intra prediction and reconstruction.
        const std::ptrdiff_t w = s->mbWidth;
        ZelUint8 mbAvail = s->mbAvailMap[mbIndex];
        if (pps->constrained_intra_pred_flag) {
            const std::ptrdiff_t nbr[4] = {-1, -w, 1 - w, -1 - w};
            const ZelUint8 bits[4] = {ZEL_H264_AVAIL_A, ZEL_H264_AVAIL_B, ZEL_H264_AVAIL_C, ZEL_H264_AVAIL_D};
            for (int k = 0; k < 4; ++k)
                if ((mbAvail & bits[k]) && mb[nbr[k]].mode > 14) mbAvail = ZelUint8(mbAvail & ~bits[k]);
        }
        if (!(mbAvail & ZEL_H264_AVAIL_B)) mbAvail = ZelUint8(mbAvail & ~ZEL_H264_AVAIL_C);
        if (mode3 == 0 || mode3 == 1) {
            const bool t8 = mode3 == 1;
            // Intra_4x4: the blocks' modes on a 5x5 grid, row 0 and column 0 what the upper and
            // left macroblocks' edge blocks contribute (kNone where unavailable), the rest this
            // macroblock's as they are derived.
            constexpr ZelUint8 kNone = 0xFF;
            ZelUint8 modes[25];
            if (!t8) {
                modes[0] = kNone;
                for (ZelUint i = 0; i < 4; ++i) {
                    modes[5 * (i + 1)] = (mbAvail & ZEL_H264_AVAIL_A) ? NeighbourMode(mb[-1], ZIdx(3, i), true) : kNone;
                    modes[1 + i] = (mbAvail & ZEL_H264_AVAIL_B) ? NeighbourMode(mb[-w], ZIdx(i, 3), false) : kNone;
                }
            }
            for (ZelUint k = 0; k < (t8 ? 4u : 16u); ++k) {
                const ZelUint b = t8 ? 4 * k : k;
                const ZelUint x = BlkX(b), y = BlkY(b);
                ZelUint8 avail = sl.blkNeighborsY[b];
                if (t8) avail = ZelUint8((avail & ~ZEL_H264_AVAIL_C) | (sl.blkNeighborsY[b + 1] & ZEL_H264_AVAIL_C));
                if (pps->constrained_intra_pred_flag) {
                    // Samples of a neighbouring macroblock that constrained prediction excludes.
                    const bool top = y == 0, leftCol = x == 0;
                    const ZelUint xr = x + (t8 ? 2 : 1);
                    ZelUint8 drop = 0;
                    if (leftCol && !(mbAvail & ZEL_H264_AVAIL_A)) drop |= ZEL_H264_AVAIL_A;
                    if (top && !(mbAvail & ZEL_H264_AVAIL_B)) drop |= ZEL_H264_AVAIL_B;
                    if (top && !(mbAvail & (xr < 4 ? ZEL_H264_AVAIL_B : ZEL_H264_AVAIL_C))) drop |= ZEL_H264_AVAIL_C;
                    const ZelUint8 dHolder = top && leftCol ? ZEL_H264_AVAIL_D : top ? ZEL_H264_AVAIL_B
                                                             : leftCol ? ZEL_H264_AVAIL_A : 0;
                    if (dHolder != 0 && !(mbAvail & dHolder)) drop |= ZEL_H264_AVAIL_D;
                    avail = ZelUint8(avail & ~drop);
                }
                // A slice that starts mid-row leaves the macroblock below-left of its start with
                // its upper-right neighbour but not its upper one; no prediction reads the
                // upper-right samples without the row above, so the predictors never see that.
                if (!(avail & ZEL_H264_AVAIL_B)) avail = ZelUint8(avail & ~ZEL_H264_AVAIL_C);
                ZelUint8 m;
                if (!t8) {
                    const ZelUint cell = 5 * (y + 1) + x + 1;
                    const ZelUint8 a = modes[cell - 1], bm = modes[cell - 5];
                    m = DeriveMode(mb->intraPredModes[k], a != kNone && bm != kNone, a, bm);
                    modes[cell] = m;
                } else {
                    const bool hasA = x > 0 || (mbAvail & ZEL_H264_AVAIL_A), hasB = y > 0 || (mbAvail & ZEL_H264_AVAIL_B);
                    ZelUint8 a = 2, bm = 2;
                    // An 8x8 block's neighbour in an Intra_4x4 macroblock is 4x4 block 4n+1 (left)
                    // or 4n+2 (upper) of the neighbouring 8x8 block n.
                    if (hasA) a = x > 0 ? ZelUint8(mb->intraPredModes[k - 1] & 15) : NeighbourMode(mb[-1], 4 * (k + 1) + 1, true);
                    if (hasB) bm = y > 0 ? ZelUint8(mb->intraPredModes[k - 2] & 15) : NeighbourMode(mb[-w], 4 * (k + 2) + 2, false);
                    m = DeriveMode(mb->intraPredModes[k], hasA && hasB, a, bm);
                }
                mb->intraPredModes[k] = m;
                if (m > 8 || !HasNeighbours(avail, kIntraNxNNeeds[m])) return ZEL_H264_STATUS_UnsupportedPredictionType;
                ZelUint8 *dst = dstY + ZelInt32(4 * y) * lp + ZelInt32(4 * x);
                const ZelInt16 *r = res + 4 * x + 4 * y * rst;
                if (t8) {
                    // Straight into the picture: the predictor filters the neighbouring samples
                    // before it writes the block.
                    if (ZelH264IntraPred8x8(dst, lp, dst, lp, avail, m) != 0) return ZEL_H264_STATUS_UnsupportedPredictionType;
                    ZelAddResidualClip8x8_Sse_(dst, lp, r, rst, dst, lp);
                } else {
                    ZelUint8 *pred = sl.intra4x4Pred[b];
                    if (ZelH264IntraPred_(dst, lp, pred, ZelUint8(m | ZelH264ConvertNeighborFlags_(avail))) != 0)
                        return ZEL_H264_STATUS_UnsupportedPredictionType;
                    ZelH264AddResidual4x4_Sse_(pred, 4, r, rst, dst, lp);
                }
            }
        } else {
            if (!HasNeighbours(mbAvail, kIntra16x16Needs[mb->intraPredModes[0] & 3]))
                return ZEL_H264_STATUS_UnsupportedPredictionType;
            const ZelInt32 st = ZelH264IntraPred16x16_(dstY, lp, sl.intraPredY,
                                                       ZelUint8((mb->intraPredModes[0] & 3) | ZelH264ConvertNeighborFlags_(mbAvail)));
            if (st != 0) return ZEL_H264_STATUS_UnsupportedPredictionType;
            ZelAddResidualClip16x16_Sse_(sl.intraPredY, 16, res, rst, dstY, lp);
        }
        if (!HasNeighbours(mbAvail, kIntraChromaNeeds[mb->intra_chroma_pred_mode & 3]))
            return ZEL_H264_STATUS_UnsupportedPredictionType;
        const ZelUint8 chromaFlags = ZelUint8(mb->intra_chroma_pred_mode | ZelH264ConvertNeighborFlags_(mbAvail));
        if (ZelH264IntraPredChroma_(dstCb, cp, sl.intraPredCb, chromaFlags) != 0)
            return ZEL_H264_STATUS_UnsupportedPredictionType;
        ZelAddResidualClip8x8_Sse_(sl.intraPredCb, 8, rs.cb, rs.cs, dstCb, cp);
        if (ZelH264IntraPredChroma_(dstCr, cp, sl.intraPredCr, chromaFlags) != 0)
            return ZEL_H264_STATUS_UnsupportedPredictionType;
        ZelAddResidualClip8x8_Sse_(sl.intraPredCr, 8, rs.cr, rs.cs, dstCr, cp);
        std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(128));
    }
    // Storage for the layer above: DC levels into the level source, the scaled chroma DC values
    // before their 2x2 transform (32-bit ones per macroblock, which a refining layer adds, as a
    // value may exceed 16 bits while its transformed half still fits; without weight matrices also
    // their low 16 bits in the DC positions of the scaled chroma blocks).
    if (lv.y != context.y) {
        if (skipped) {
            if (s->chromaDcCb != nullptr && s->chromaDcCr != nullptr)
                for (int k = 0; k < 4; ++k) s->chromaDcCb[4 * mbIndex + k] = s->chromaDcCr[4 * mbIndex + k] = 0;
        } else {
            for (ZelUint b = 0; b < 16; ++b)
                lv.y[4 * ZelInt32(BlkX(b)) + 4 * ZelInt32(BlkY(b)) * lv.ys] =
                    ZelInt16(lv.y[4 * ZelInt32(BlkX(b)) + 4 * ZelInt32(BlkY(b)) * lv.ys] +
                             (intra16 ? ctx->lumaDcCoefs[BlkY(b) * 4 + BlkX(b)] : 0));
            for (int c = 0; c < 2; ++c) {
                ZelInt16 *levels = c == 0 ? lv.cb : lv.cr, *scaled = c == 0 ? sc.cb : sc.cr;
                ZelInt32 *wide = c == 0 ? s->chromaDcCb : s->chromaDcCr;
                const ZelInt16 *dc = ctx->chromaDcCoefs[c];
                // The DC levels as parsed, whatever the loop: a layer above that rebuilds this
                // residual from the levels scales and transforms them itself.
                for (int k = 0; k < 4; ++k) {
                    const ZelInt32 ox = 4 * (k % 2), oy = 4 * (k / 2);
                    levels[ox + oy * lv.cs] = dc[k];
                    if (wide != nullptr) wide[4 * mbIndex + ZelUint32(k)] = scaledDc[c][k];
                    if (!weighted && sc.y != context.y) scaled[ox + oy * sc.cs] = ZelInt16(scaledDc[c][k]);
                }
            }
        }
    }
    mb->deblockQp = mb->qp;
    mb->deblockQpCb = mb->qpCb;
    mb->deblockQpCr = mb->qpCr;
    return ZEL_H264_STATUS_Success;
}

} // extern "C"
