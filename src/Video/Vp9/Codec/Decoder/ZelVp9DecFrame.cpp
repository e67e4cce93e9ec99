#include "Video/Vp9/Codec/Decoder/ZelVp9DecFrame.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Utils/ZelUtils.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonIntra_.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9DecFrame";

#define DLOG(level, ...) ZEL_LOG(level, zelVp9DecoderLogCategory, kFile, __VA_ARGS__)

inline ZelInt32 Clamp255(ZelInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// n bytes of a context array set to value, n a power of two up to 16 (a block's span in 4- or
// 8-sample units): one store of that size, where memset of a size known only at run time would
// be a library call for every array of every block.
inline void FillContext(ZelUint8 *p, ZelUint8 value, ZelUint32 n)
{
    switch (n) {
    case 1: *p = value; break;
    case 2: std::memset(p, value, 2); break;
    case 4: std::memset(p, value, 4); break;
    case 8: std::memset(p, value, 8); break;
    case 16: std::memset(p, value, 16); break;
    default: std::memset(p, value, n); break;
    }
}

// The quantiser index of a block of the segment.
ZelUint8 SegmentQIndex(const ZelVp9Hdr *h, ZelUint32 seg)
{
    if (!h->segmentation_enabled || !h->feature_enabled[seg][ZEL_VP9_SEG_LVL_ALT_Q]) return h->base_q_idx;
    const ZelInt32 v = h->feature_value[seg][ZEL_VP9_SEG_LVL_ALT_Q];
    return ZelUint8(Clamp255(h->segmentation_abs_or_delta_update ? v : h->base_q_idx + v));
}

// The largest transform of a block's chroma: the luma one, at most what fits half the block.
ZelUint32 UvTxSize(ZelUint32 tx, ZelUint32 pw, ZelUint32 ph)
{
    const ZelUint32 uvSide = (pw < ph ? pw : ph) - 1, uvLargest = uvSide >= 5 ? 3 : uvSide - 2;
    return tx < uvLargest ? tx : uvLargest;
}

struct Block {
    ZelVp9DecTileWork *w;
    ZelVp9Mi *mi;
    ZelVp9MiInter *inter;
    ZelUint32 col, row, wLog2, hLog2;
    ZelUint32 pw, ph; // at least 3
    bool isInter;
};

template <ZelUint32 Size>
inline void ClearSquare(ZelInt16 *coef, ZelUint32 stride)
{
    for (ZelUint32 y = 0; y < Size; ++y) std::memset(coef + y * stride, 0, Size * sizeof *coef);
}

// The transform block's coefficients back to 0 once its transform has read them: one fixed-size
// clear per size. The coefficient blocks are all 0 when a tile starts and after every transform
// block, so a block whose tokens end at once (nothing written) needs no clear.
inline void ClearCoefficients(ZelInt16 *coef, ZelUint32 stride, ZelUint32 tx)
{
    switch (tx) {
    case 0: ClearSquare<4>(coef, stride); break;
    case 1: ClearSquare<8>(coef, stride); break;
    case 2: ClearSquare<16>(coef, stride); break;
    default: ClearSquare<32>(coef, stride); break;
    }
}

// A transform block's span of a context array: `n` flags of `value`, those past the block's
// visible part (`room` of them visible, at least 1) 0.
inline void SetContextSpan(ZelUint8 *p, ZelUint8 value, ZelUint32 n, ZelUint32 room)
{
    if (n <= room) {
        FillContext(p, value, n);
        return;
    }
    FillContext(p, 0, n);
    std::memset(p, value, room);
}

// The tokens, dequantisation and inverse transforms of one plane (prediction first for intra
// blocks, per transform block). Returns whether any coefficient was read. One form for luma and
// one for chroma, each for inter and intra blocks: most blocks have few transform blocks, and the
// set-up of a form for all would cost them more than their loop. What the loop reads of the
// block, the tile and the frame is taken into locals first: the context flags it stores are
// bytes, which the compiler must otherwise assume may change any of them.
template <bool Chroma, bool Inter>
bool PlaneOf(const Block &b, ZelUint32 plane, ZelUint32 tx)
{
    ZelVp9DecTileWork *w = b.w;
    ZelVp9DecSLyrData *l = w->layer;
    ZelVp9EncTile *t = w->ctx;
    const ZelVp9Hdr *h = &w->decoder->hdr;
    constexpr ZelUint32 ss = Chroma ? 1u : 0u;
    const ZelVp9Mi &m = *b.mi;
    const ZelUint32 n4w = (1u << (b.pw - 2)) >> ss, n4h = (1u << (b.ph - 2)) >> ss;
    const ZelUint32 limW = (w->miCols - b.col) * (2u >> ss), limH = (w->miRows - b.row) * (2u >> ss);
    const ZelUint32 maxW = n4w < limW ? n4w : limW, maxH = n4h < limH ? n4h : limH;
    const ZelUint32 fw = (w->miCols * 8) >> ss, fh = (w->miRows * 8) >> ss;
    const ZelUint32 step = 1u << tx, size = 4u << tx;
    ZelUint8 *above = !Chroma ? l->aboveCtx[1] + 2 * b.col : l->aboveCtx[1 + plane] + b.col;
    ZelUint8 *left = !Chroma ? t->leftNonzeroY + 2 * (b.row & 7) : (plane == 1 ? t->leftNonzeroU : t->leftNonzeroV) + (b.row & 7);
    ZelInt16 *coefBase = !Chroma ? t->coeffY : plane == 1 ? t->coeffU : t->coeffV;
    constexpr ZelUint32 coefStride = Chroma ? 32u : 64u;
    ZelUint8 *origin = !Chroma ? w->picture->lumaOrigin : plane == 1 ? w->picture->uOrigin : w->picture->vOrigin;
    const ZelInt32 pitch = ZelInt32(Chroma ? w->picture->chromaPitch : w->picture->lumaPitch);
    const ZelUint32 q = m.qindex;
    const ZelInt32 acIndex = Chroma ? Clamp255(ZelInt32(q) + h->delta_q_uv_ac) : ZelInt32(q);
    const ZelInt32 dcIndex = Clamp255(ZelInt32(q) + (Chroma ? h->delta_q_uv_dc : h->delta_q_y_dc));
    // The coefficient counts serve only the backward adaptation at the frame's end.
    ZelVp9Counts *coefCounts =
        h->refresh_frame_context && !h->error_resilient_mode && !h->frame_parallel_decoding_mode ? &w->decoder->counts : nullptr;
    const bool skip = m.skip != 0, lossless = w->lossless != 0;
    constexpr ZelUint32 planeType = Chroma ? 1u : 0u, interFlag = Inter ? 1u : 0u;
    ZelVp9DecCabac *const cabac = w->cabac;
    const ZelVp9FrameContext *const fc = &w->decoder->fc;
    const ZelUint8(*const firstBand)[3] = fc->coef_probs[tx][planeType][interFlag][0];
    ZelUint8 *const tokenCache = t->block64;
    const ZelUint32 x0 = b.col * (8u >> ss), y0 = b.row * (8u >> ss);
    const ZelUint32 bx0 = (b.col & 7) * (2u >> ss), by0 = (b.row & 7) * (2u >> ss);
    bool any = false;
    for (ZelUint32 r = 0; r < maxH; r += step) {
        const ZelUint32 y = y0 + r * 4;
        ZelUint8 *const rowDst = origin + ZelInt64(y) * pitch;
        ZelInt16 *const rowCoef = coefBase + (by0 + r) * 4 * coefStride;
        for (ZelUint32 c = 0; c < maxW; c += step) {
            const ZelUint32 x = x0 + c * 4;
            ZelUint8 *dst = rowDst + x;
            // The intra mode of the transform block (inter blocks have none).
            ZelUint32 mode = 0;
            if constexpr (!Inter) {
                mode = Chroma ? m.uv_mode : (tx == 0 ? m.y_modes[(r & 1) * 2 + (c & 1)] : m.y_modes[3]);
                const bool haveAbove = r > 0 || b.row > 0, haveLeft = c > 0 || b.col > w->tileColStart;
                const bool right = tx == 0 && haveAbove && c + step < n4w;
                const ZelUint32 want = right ? 2 * size : size;
                const ZelUint32 aboveCount = haveAbove ? (fw - x < want ? fw - x : want) : 0;
                const ZelUint32 leftCount = haveLeft ? (fh - y < size ? fh - y : size) : 0;
                ZelVp9IntraGetPredSamplesDec_(dst, pitch, dst, pitch, tx + 2, aboveCount, leftCount, right, mode);
            }
            if (skip) continue;
            ZelInt16 *coef = rowCoef + (bx0 + c) * 4;
            const ZelUint32 scanMode = !Chroma && !Inter && !lossless ? mode : 0u;
            ZelUint32 eob = 0;
            if (coefCounts != nullptr) {
                eob = ZelVp9ReadCoefTokenGreaterThan4_(coef, coefStride, tokenCache, above + c, left + r, tx + 2, planeType, interFlag,
                                                       scanMode, fc, coefCounts, cabac);
            } else {
                // The first token's "more coefficients" bit (band 0, the context of the flags above
                // and left), taken here when it is 0 (two blocks in three that are read end so);
                // otherwise nothing is read and the reader reads the block from its start.
                const ZelUint32 ctx = ZelUint32(ZelVp9AnyContextFlag(above + c, step)) + ZelUint32(ZelVp9AnyContextFlag(left + r, step));
                if (!ZelVp9CabacTakeZeroInline(cabac, firstBand[ctx][0]))
                    eob = ZelVp9ReadCoefTokenGreaterThan4_(coef, coefStride, tokenCache, above + c, left + r, tx + 2, planeType,
                                                           interFlag, scanMode, fc, nullptr, cabac);
            }
            const ZelUint8 nonzero = eob > 0 ? 1 : 0;
            SetContextSpan(above + c, nonzero, step, maxW - c);
            SetContextSpan(left + r, nonzero, step, maxH - r);
            if (eob == 0) continue;
            any = true;
            if (lossless) {
                // Lossless frames code only 4x4 transforms: the Walsh-Hadamard transform of index 0.
                ZelVp9InvQuant4x4_(coef, ZelInt32(coefStride), coef, ZelInt32(coefStride), 0, 0);
                ZelVp9InvWhtAdd4x4_(coef, ZelInt32(coefStride), dst, pitch);
                ClearCoefficients(coef, coefStride, tx);
                continue;
            }
            const ZelUint32 type = Chroma || Inter ? 0u : ZelVp9IntraModeTxType[mode];
            // One token read means the DC alone (a zero token is always followed by another):
            // with the DCT that is one value added to the block, and one coefficient to clear.
            if (eob == 1 && type == 0) {
                ZelVp9InvQuantDcAdd_(coef[0], dst, pitch, dcIndex, ZelInt32(size));
                coef[0] = 0;
                continue;
            }
            // The default scan's first 12 positions are all in an 8x8 block's top-left 4x4: a DCT
            // block whose tokens end there has no other coefficient to transform or clear.
            if (tx == 1 && type == 0 && eob <= 12) {
                ZelVp9InvQuantDctAdd8x8Quarter_(coef, ZelInt32(coefStride), dst, pitch, dcIndex, acIndex);
                ClearSquare<4>(coef, coefStride);
                continue;
            }
            auto fn = type == 0 ? ZelVp9InvQuantDctAdd_ : type == 1 ? ZelVp9InvQuantDctAdstAdd_ : type == 2 ? ZelVp9InvQuantAdstDctAdd_
                                                                                                  : ZelVp9InvQuantAdstAdd_;
            fn(coef, ZelInt32(coefStride), dst, pitch, coef, ZelInt32(coefStride), acIndex, dcIndex, ZelInt32(size));
            ClearCoefficients(coef, coefStride, tx);
        }
    }
    return any;
}

bool Plane(const Block &b, ZelUint32 plane, ZelUint32 tx)
{
    if (plane == 0) return b.isInter ? PlaneOf<false, true>(b, 0, tx) : PlaneOf<false, false>(b, 0, tx);
    return b.isInter ? PlaneOf<true, true>(b, plane, tx) : PlaneOf<true, false>(b, plane, tx);
}

void ClearNonzeroContexts(const Block &b)
{
    ZelVp9DecSLyrData *l = b.w->layer;
    ZelVp9EncTile *t = b.w->ctx;
    const ZelUint32 n4w = 1u << (b.pw - 2), n4h = 1u << (b.ph - 2);
    FillContext(l->aboveCtx[1] + 2 * b.col, 0, n4w);
    FillContext(l->aboveCtx[2] + b.col, 0, n4w / 2);
    FillContext(l->aboveCtx[3] + b.col, 0, n4w / 2);
    FillContext(t->leftNonzeroY + 2 * (b.row & 7), 0, n4h);
    FillContext(t->leftNonzeroU + (b.row & 7), 0, n4h / 2);
    FillContext(t->leftNonzeroV + (b.row & 7), 0, n4h / 2);
}

// Prediction and residual of the whole block, then its loop-filter edges.
ZelInt32 Reconstruct(Block &b)
{
    ZelVp9DecTileWork *w = b.w;
    ZelVp9Mi &m = *b.mi;
    const bool sub8x8 = b.wLog2 < 3 || b.hLog2 < 3;
    if (b.isInter) {
        const ZelUint32 subType = !sub8x8 ? 0u : b.hLog2 == 2 && b.wLog2 == 3 ? 1u : b.wLog2 == 2 && b.hLog2 == 3 ? 2u : 3u;
        ZelVideoCodecImage *pic = w->picture;
        const ZelUint32 x = b.col * 8, y = b.row * 8;
        const ZelInt32 status = ZelVp9InterGetPredSamples_(
            pic->lumaOrigin + ZelInt64(y) * pic->lumaPitch + x, pic->uOrigin + ZelInt64(y / 2) * pic->chromaPitch + x / 2,
            pic->vOrigin + ZelInt64(y / 2) * pic->chromaPitch + x / 2, ZelInt32(pic->lumaPitch), ZelInt32(pic->chromaPitch),
            1u << b.pw, 1u << b.ph, w->layer->size.width, w->layer->size.height, subType,
            reinterpret_cast<ZelUint8 *>(w->ctx->interp), ZEL_VP9_TILE_INTERP_SIDE, x, y, w->decoder->refs, b.mi, b.inter);
        if (status != 0) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Error in getting MC block: invalid bitstream");
            return ZEL_VP9_STATUS_InvalidBitstream;
        }
    }
    const ZelUint32 tx = sub8x8 ? 0u : m.tx_size, uvTx = UvTxSize(tx, b.pw, b.ph);
    if (m.skip) {
        ClearNonzeroContexts(b);
        // An intra block still predicts every transform block.
        if (!b.isInter)
            for (ZelUint32 p = 0; p < 3; ++p) Plane(b, p, p ? uvTx : tx);
    } else {
        bool any = Plane(b, 0, tx);
        any = Plane(b, 1, uvTx) || any;
        any = Plane(b, 2, uvTx) || any;
        // An inter block of 8x8 or more without a coefficient counts as skipped: its neighbours'
        // contexts see it so and its inner edges are not filtered. Other blocks keep the flag read.
        if (b.isInter && !sub8x8 && !any) m.skip = 1;
    }
    if (w->filter) {
        const ZelInt32 edgeMask = b.isInter && m.skip ? 3 : -1;
        const ZelUint32 ref = ZelUint32(b.inter->ref_frame[0] > 0 ? b.inter->ref_frame[0] : 0);
        if (w->lightFilter)
            ZelVp9LoopFilterSetBlockEdgesSimple_(&w->layer->lf, b.col, b.row, b.pw, b.ph, tx, m.segment_id, ref, edgeMask);
        else
            ZelVp9LoopFilterSetBlockEdges_(&w->layer->lf, b.col, b.row, b.pw, b.ph, w->miCols, w->miRows, tx, uvTx, m.segment_id, ref,
                                           m.y_modes[3], edgeMask);
    }
    return ZEL_VP9_STATUS_Ok;
}

// Mode information, reconstruction and the block's record over its units.
ZelInt32 DecodeBlock(ZelVp9DecTileWork *w, ZelUint32 col, ZelUint32 row, ZelUint32 wLog2, ZelUint32 hLog2)
{
    ZelVp9Decoder *d = w->decoder;
    ZelVp9DecSLyrData *l = w->layer;
    const ZelUint32 stride = l->miStride;
    ZelVp9Mi *mi = &l->mi[row * stride + col];
    ZelVp9MiInter *inter = &l->miInter[0][row * stride + col];
    std::memset(static_cast<void *>(mi), 0, sizeof *mi);
    std::memset(static_cast<void *>(inter), 0, sizeof *inter);
    // Every member named, in order (one store each, no clear of the whole record first).
    // The frame's columns, not the tile's, bound the candidates: no candidate position lies right
    // of the block's own columns, so only the frame's edge bounds them, and their clamp is to the frame.
    ZelVp9BlockCtx c{.hdr = &d->hdr,
                     .fc = &d->fc,
                     .counts = &d->counts,
                     .cabac = w->cabac,
                     .mi = mi,
                     .miInter = inter,
                     .miStride = stride,
                     .above = row > 0 ? mi - stride : nullptr,
                     .left = col > w->tileColStart ? mi - 1 : nullptr,
                     .aboveInter = row > 0 ? inter - stride : nullptr,
                     .leftInter = col > w->tileColStart ? inter - 1 : nullptr,
                     .miCol = col,
                     .miRow = row,
                     .miCols = w->miCols,
                     .miRows = w->miRows,
                     .widthLog2 = wLog2,
                     .heightLog2 = hLog2,
                     .prevSegmentIds = d->prevSegmentIds,
                     .prevSegmentIdStride = d->prevSegmentIdStride,
                     .prevSegmentIdMiCols = d->prevSegmentIdMiCols,
                     .prevSegmentIdMiRows = d->prevSegmentIdMiRows,
                     .aboveSegPred = l->aboveCtx[4] + col,
                     .leftSegPred = w->ctx->leftSegPredCtx + (row & 7),
                     .prevMiInter = d->usePrevFrameMvs && d->prevMiInter != nullptr ? &d->prevMiInter[row * stride + col] : nullptr,
                     .colLimit = w->miCols,
                     .rowLimit = w->miRows,
                     .aAvailNum = row < 3 ? row : 3,
                     .lAvailNum = col - w->tileColStart < 3 ? col - w->tileColStart : 3};
    const bool sub8x8 = wLog2 < 3 || hLog2 < 3;
    ZelBool isInter = false;
    ZelInt32 status;
    if (d->hdr.frameIsIntra) {
        if ((status = ZelVp9ReadPreIntraFrameMode_(&c)) != 0) return status;
        if (sub8x8) ZelVp9ReadIntraSubModes_(&c);
        else ZelVp9ReadIntraModes_(&c);
    } else if ((status = ZelVp9ReadInterFrameModes_(&c, &isInter)) != 0) {
        return status;
    }
    if (!isInter) {
        mi->interp_filter = 3;
        inter->ref_frame[0] = inter->ref_frame[1] = ZEL_VP9_NONE;
    }
    mi->qindex = SegmentQIndex(&d->hdr, mi->segment_id);
    Block b{w, mi, inter, col, row, wLog2, hLog2, wLog2 < 3 ? 3u : wLog2, hLog2 < 3 ? 3u : hLog2, isInter != 0};
    if ((status = Reconstruct(b)) != 0) return status;
    // An 8x8 block is its one unit: nothing to copy (a third of the blocks of these frames).
    if (b.pw > 3 || b.ph > 3) ZelVp9MiBothFillBlock_(mi, inter, stride, b.pw, b.ph);
    return ZEL_VP9_STATUS_Ok;
}

} // namespace

extern "C" {

ZelInt32 ZelVp9DecodeCu_(ZelVp9DecTileWork *w, ZelUint32 col, ZelUint32 row, ZelUint32 widthLog2, ZelUint32 heightLog2)
{
    if (!(widthLog2 >= 3 && heightLog2 >= 3)) ZelAssertionFailed("widthLog2 >= 3 && heightLog2 >= 3", "ZelVp9DecodeCu_", kFile, __LINE__);
    return DecodeBlock(w, col, row, widthLog2, heightLog2);
}

ZelInt32 ZelVp9DecodePartitionedScu_(ZelVp9DecTileWork *w, ZelUint32 col, ZelUint32 row, ZelUint32 subWidthLog2, ZelUint32 subHeightLog2)
{
    if (!(subWidthLog2 <= 3 && subHeightLog2 <= 3))
        ZelAssertionFailed("subWidthLog2 <= 3 && subHeightLog2 <= 3", "ZelVp9DecodePartitionedScu_", kFile, __LINE__);
    if (!(subWidthLog2 == 2 || subHeightLog2 == 2))
        ZelAssertionFailed("subWidthLog2 == 2 || subHeightLog2 == 2", "ZelVp9DecodePartitionedScu_", kFile, __LINE__);
    return DecodeBlock(w, col, row, subWidthLog2, subHeightLog2);
}

ZelInt32 ZelVp9DecodeSb_(ZelVp9DecTileWork *w, ZelUint32 sbCol, ZelUint32 sbRow)
{
    ZelVp9DecSLyrData *l = w->layer;
    ZelVp9Decoder *d = w->decoder;
    ZelUint32 step = 64;
    for (ZelUint32 k = 0; k < 64;) {
        // Position k of the z-order: even bits the column, odd bits the row.
        const ZelUint32 zc = (k & 1) | ((k >> 1) & 2) | ((k >> 2) & 4);
        const ZelUint32 zr = ((k >> 1) & 1) | ((k >> 2) & 2) | ((k >> 3) & 4);
        const ZelUint32 col = sbCol * 8 + zc, row = sbRow * 8 + zr;
        if (row >= w->miRows || col >= w->miCols) {
            k += step;
            continue;
        }
        ZelUint32 depth = k == 0 ? 0u : k % 16 == 0 ? 1u : k % 4 == 0 ? 2u : 3u;
        ZelUint32 part;
        ZelUint32 s;
        for (;;) {
            s = 6 - depth;
            const ZelUint32 half = (1u << (3 - depth)) / 2;
            part = ZelVp9ReadPartitionInline(w->cabac, &d->fc, &d->counts, l->aboveCtx[0][col], w->ctx->leftPartitionCtx[row & 7],
                                             s, row + half < w->miRows, col + half < w->miCols);
            if (part != ZEL_VP9_PART_SPLIT || depth == 3) break;
            ++depth;
        }
        const ZelUint32 n8 = 1u << (3 - depth), half = n8 / 2;
        ZelUint32 subW = s, subH = s;
        if (part == ZEL_VP9_PART_HORZ || part == ZEL_VP9_PART_SPLIT) subH = s - 1;
        if (part == ZEL_VP9_PART_VERT || part == ZEL_VP9_PART_SPLIT) subW = s - 1;
        ZelInt32 status = ZEL_VP9_STATUS_Ok;
        if (part > ZEL_VP9_PART_SPLIT) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Error in SB decoding: invaild partition - %d", int(part));
            return ZEL_VP9_STATUS_InvalidBitstream;
        }
        if (s == 3 && part != ZEL_VP9_PART_NONE) {
            status = ZelVp9DecodePartitionedScu_(w, col, row, subW, subH);
        } else if (part == ZEL_VP9_PART_NONE) {
            status = ZelVp9DecodeCu_(w, col, row, s, s);
        } else if (part == ZEL_VP9_PART_HORZ) {
            status = ZelVp9DecodeCu_(w, col, row, subW, subH);
            if (status == 0 && row + half < w->miRows) status = ZelVp9DecodeCu_(w, col, row + half, subW, subH);
        } else {
            status = ZelVp9DecodeCu_(w, col, row, subW, subH);
            if (status == 0 && col + half < w->miCols) status = ZelVp9DecodeCu_(w, col + half, row, subW, subH);
        }
        if (status != 0) return status;
        FillContext(l->aboveCtx[0] + col, ZelVp9PartitionCtxAbove_(subW), n8);
        FillContext(w->ctx->leftPartitionCtx + (row & 7), ZelVp9PartitionCtxAbove_(subH), n8);
        step = n8 * n8;
        k += step;
    }
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"

namespace {

// One tile of a tile row: its own reader on the frame's bytes and its own boolean decoder, so that
// the tiles of a row are decoded side by side, one superblock row of each in turn.
struct TileColumn {
    ZelBitstream reader;
    ZelVp9DecCabac cabac;
    ZelUint32 colStart, colEnd, end;
};

// The tiles of the row from the reader's position: each size, bounds and decoder, the reader left
// after the last. False (what is set left as it is) where the tile-by-tile decoding would fail
// before its first superblock, so that the caller decodes that way and fails where it fails.
bool OpenTileRow(const ZelVp9DecFrameSize &sz, ZelBitstream *reader, ZelUint32 end, bool lastRow, TileColumn *tiles)
{
    const ZelUint32 tileCols = 1u << sz.tile_cols_log2;
    ZelBitstream r = *reader;
    for (ZelUint32 tc = 0; tc < tileCols; ++tc) {
        const bool last = lastRow && tc + 1 == tileCols;
        const ZelUint32 left = end - r.bytePos;
        ZelUint64 tileSize = left;
        if (!last) {
            if (left < 4) return false;
            const ZelUint8 *p = r.buf + r.bytePos;
            tileSize = (ZelUint64(p[0]) << 24) | (ZelUint64(p[1]) << 16) | (ZelUint64(p[2]) << 8) | p[3];
            if (tileSize + 4 >= ZelUint64(left)) return false;
            r.bytePos += 4;
            r.bitPos = 8 * r.bytePos;
        } else if (tileSize == 0) {
            return false;
        }
        TileColumn &t = tiles[tc];
        t.reader = r;
        if (!ZelVp9CabacInit_(&t.cabac, &t.reader, ZelUint32(tileSize))) return false;
        t.end = r.bytePos + ZelUint32(tileSize);
        t.colStart = ((tc * sz.sb64Cols) >> sz.tile_cols_log2) * 8;
        t.colEnd = tc + 1 == tileCols ? sz.miCols : (((tc + 1) * sz.sb64Cols) >> sz.tile_cols_log2) * 8;
        r.bytePos = t.end;
        r.bitPos = 8 * t.end;
        r.lastByteBit = 0;
    }
    *reader = r;
    return true;
}

// The tile-by-tile decoding of one tile row: the form for a row whose tiles do not all open, so
// that it fails at the tile and in the state it always did.
ZelInt32 DecodeTileRowByTiles(ZelVp9DecTileWork &w, const ZelVp9DecFrameSize &sz, ZelBitstream *reader, ZelUint32 end, ZelUint32 tr,
                              ZelUint32 rowStart, ZelUint32 rowEnd)
{
    const ZelUint32 tileRows = 1u << sz.tile_rows_log2, tileCols = 1u << sz.tile_cols_log2;
    for (ZelUint32 tc = 0; tc < tileCols; ++tc) {
        const bool last = tr + 1 == tileRows && tc + 1 == tileCols;
        const ZelUint32 left = end - reader->bytePos;
        ZelUint64 tileSize = left;
        if (!last) {
            // A tile size needs its 4 bytes and at least one byte of tile after them.
            if (left < 4) {
                DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: invalid tile_size in tile (r:%d, c:%d)", int(tr), int(tc));
                return ZEL_VP9_STATUS_InvalidBitstream;
            }
            const ZelUint8 *p = reader->buf + reader->bytePos;
            tileSize = (ZelUint64(p[0]) << 24) | (ZelUint64(p[1]) << 16) | (ZelUint64(p[2]) << 8) | p[3];
            if (tileSize + 4 >= ZelUint64(left)) {
                DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: invalid tile_size in tile (r:%d, c:%d)", int(tr), int(tc));
                return ZEL_VP9_STATUS_InvalidBitstream;
            }
            reader->bytePos += 4;
            reader->bitPos = 8 * reader->bytePos;
        } else if (tileSize == 0) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: invalid tile_size in tile (r:%d, c:%d)", int(tr), int(tc));
            return ZEL_VP9_STATUS_InvalidBitstream;
        }
        const ZelUint32 tileEnd = reader->bytePos + ZelUint32(tileSize);
        w.tileColStart = ((tc * sz.sb64Cols) >> sz.tile_cols_log2) * 8;
        w.tileColEnd = tc + 1 == tileCols ? sz.miCols : (((tc + 1) * sz.sb64Cols) >> sz.tile_cols_log2) * 8;
        ZelVp9DecCabac cabac;
        if (!ZelVp9CabacInit_(&cabac, reader, ZelUint32(tileSize))) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: invalid bitstream in tile (r:%d, c:%d)", int(tr), int(tc));
            return ZEL_VP9_STATUS_InvalidBitstream;
        }
        w.cabac = &cabac;
        std::memset(w.ctx->coeffY, 0, 64 * 64 * sizeof *w.ctx->coeffY);
        std::memset(w.ctx->coeffU, 0, 32 * 32 * sizeof *w.ctx->coeffU);
        std::memset(w.ctx->coeffV, 0, 32 * 32 * sizeof *w.ctx->coeffV);
        for (ZelUint32 row = rowStart; row < rowEnd; row += 8) {
            ZelVp9EncTileClearLeftContext(w.ctx);
            for (ZelUint32 col = w.tileColStart; col < w.tileColEnd; col += 8) {
                const ZelInt32 status = ZelVp9DecodeSb_(&w, col / 8, row / 8);
                if (status != 0) return status;
                if (reader->bytePos > end) {
                    DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: invalid bitstream in tile (r:%d, c:%d); went over the coded BS",
                         int(tr), int(tc));
                    return ZEL_VP9_STATUS_InvalidBitstream;
                }
            }
        }
        ZelVp9CabacExit_(&cabac);
        reader->bytePos = tileEnd;
        reader->bitPos = 8 * tileEnd;
        reader->lastByteBit = 0;
    }
    return ZEL_VP9_STATUS_Ok;
}

} // namespace

extern "C" {

ZelInt32 ZelVp9DecodeTiles_(ZelVp9Decoder *d, ZelVp9DecSLyrData *l, ZelBitstream *reader, ZelUint32 end, ZelVideoCodecImage *picture)
{
    const ZelVp9DecFrameSize &sz = l->size;
    if (reader->bytePos >= end) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: bitstream is too small");
        return ZEL_VP9_STATUS_InvalidBitstream;
    }
    const ZelVp9Hdr &h = d->hdr;
    ZelVp9DecTileWork w;
    std::memset(static_cast<void *>(&w), 0, sizeof w);
    w.decoder = d;
    w.layer = l;
    w.ctx = d->threadCtx[0];
    w.picture = picture;
    w.miCols = sz.miCols;
    w.miRows = sz.miRows;
    w.lossless = ZelUint8(h.base_q_idx == 0 && h.delta_q_y_dc == 0 && h.delta_q_uv_dc == 0 && h.delta_q_uv_ac == 0);
    w.filter = ZelUint8(h.loop_filter_level != 0);
    w.lightFilter = ZelUint8(l->temporalLevel != 0 && l->lightLoopFilter);
    // The full loop filter follows the decoding one superblock row behind (the row is filtered
    // once the row below it is decoded, while its samples are still in the cache): what a row's
    // intra prediction reads of the row above is its last sample row, which the row above's own
    // filtering leaves as decoded, and filtering a row reaches no sample of the row below.
    const bool filterRows = w.filter && !w.lightFilter;
    const ZelUint32 widthPx = 8u * sz.miCols, heightPx = 8u * sz.miRows;
    ZelUint32 filtered = 0; // superblock rows filtered
    const auto filterUpTo = [&](ZelUint32 sbRows) {
        if (!filterRows || sbRows <= filtered) return;
        ZelVp9LoopFilterRegion_(0, filtered, sz.sb64Cols, sbRows - filtered, &l->lf, picture, widthPx, heightPx);
        filtered = sbRows;
    };
    const ZelUint32 tileRows = 1u << sz.tile_rows_log2, tileCols = 1u << sz.tile_cols_log2;
    TileColumn tiles[64];
    for (ZelUint32 tr = 0; tr < tileRows; ++tr) {
        const ZelUint32 rowStart = ((tr * sz.sb64Rows) >> sz.tile_rows_log2) * 8;
        const ZelUint32 rowEnd = tr + 1 == tileRows ? sz.miRows : (((tr + 1) * sz.sb64Rows) >> sz.tile_rows_log2) * 8;
        if (tileCols > 64 || !OpenTileRow(sz, reader, end, tr + 1 == tileRows, tiles)) {
            // Nothing of this row is filtered then: the caller's status ends the frame (a row
            // that decodes so is filtered with the rest at the end).
            const ZelInt32 status = DecodeTileRowByTiles(w, sz, reader, end, tr, rowStart, rowEnd);
            if (status != 0) return status;
            continue;
        }
        std::memset(w.ctx->coeffY, 0, 64 * 64 * sizeof *w.ctx->coeffY);
        std::memset(w.ctx->coeffU, 0, 32 * 32 * sizeof *w.ctx->coeffU);
        std::memset(w.ctx->coeffV, 0, 32 * 32 * sizeof *w.ctx->coeffV);
        for (ZelUint32 row = rowStart; row < rowEnd; row += 8) {
            for (ZelUint32 tc = 0; tc < tileCols; ++tc) {
                TileColumn &t = tiles[tc];
                w.tileColStart = t.colStart;
                w.tileColEnd = t.colEnd;
                w.cabac = &t.cabac;
                ZelVp9EncTileClearLeftContext(w.ctx);
                for (ZelUint32 col = t.colStart; col < t.colEnd; col += 8) {
                    const ZelInt32 status = ZelVp9DecodeSb_(&w, col / 8, row / 8);
                    if (status != 0) return status;
                    if (t.reader.bytePos > end) {
                        DLOG(ZEL_LOGLEVEL_ERROR, "Error in tile parsing: invalid bitstream in tile (r:%d, c:%d); went over the coded BS",
                             int(tr), int(tc));
                        return ZEL_VP9_STATUS_InvalidBitstream;
                    }
                }
            }
            if (row >= 8) filterUpTo(row / 8);
        }
    }
    filterUpTo(sz.sb64Rows);
    return ZEL_VP9_STATUS_Ok;
}

namespace {

// The lower block's residual (its picture less its own prediction), doubled in both directions
// by repeating every sample, added to the concealment's prediction at (x, y) with clipping.
ZelInt32 AddLowerResidual(ZelVp9Decoder *d, ZelVp9DecSLyrData *lo, const ZelVp9Mi *lmi, const ZelVp9MiInter *lint, ZelUint32 lr,
                          ZelUint32 lc, ZelVideoCodecImage *pic, ZelUint32 x, ZelUint32 y)
{
    ZelVideoCodecImage *lower = lo->current;
    const ZelInt8 lref = lint->ref_frame[0];
    const ZelVideoCodecImage *p = d->refs[lref - 1];
    const ZelInt32 lx = ZelInt32(lc * 8), ly = ZelInt32(lr * 8);
    const ZelInt32 pw = ZelInt32(p->width), ph = ZelInt32(p->height);
    ZelVp9Mv mv = lint->mv[3][0];
    const auto clamp = [](ZelInt32 v, ZelInt32 lo_, ZelInt32 hi) { return v < lo_ ? lo_ : v > hi ? hi : v; };
    mv.x = ZelInt16(clamp(mv.x, -(8 * lx + 104), 8 * (pw - lx) + 40));
    mv.y = ZelInt16(clamp(mv.y, -(8 * ly + 104), 8 * (ph - ly) + 40));
    ZelVp9Mi m = *lmi;
    for (ZelUint8 &q : m.y_modes) q = ZEL_VP9_NEARESTMV;
    ZelVp9MiInter mi;
    std::memset(static_cast<void *>(&mi), 0, sizeof mi);
    mi.ref_frame[0] = lref;
    for (auto &q : mi.mv) q[0] = mv;
    ZelVp9EncTile *t = d->threadCtx[0];
    ZelUint8 *predY = t->block64, *predU = t->block32[0], *predV = t->block32[1];
    const ZelInt32 status = ZelVp9InterGetPredSamples_(predY, predU, predV, 64, 32, 8, 8, lo->size.width, lo->size.height, 0,
                                                        reinterpret_cast<ZelUint8 *>(t->interp), ZEL_VP9_TILE_INTERP_SIDE, ZelUint32(lx),
                                                        ZelUint32(ly), d->refs, &m, &mi);
    if (status != 0) return status;
    for (ZelUint32 plane = 0; plane < 3; ++plane) {
        const ZelUint32 n = plane ? 4u : 8u, ss = plane ? 1u : 0u;
        const ZelUint8 *pred = plane == 0 ? predY : plane == 1 ? predU : predV;
        const ZelUint32 predStride = plane ? 32u : 64u;
        const ZelUint32 lp = plane ? lower->chromaPitch : lower->lumaPitch, up = plane ? pic->chromaPitch : pic->lumaPitch;
        const ZelUint8 *src = (plane == 0 ? lower->lumaOrigin : plane == 1 ? lower->uOrigin : lower->vOrigin) +
                              ZelInt64(ZelUint32(ly) >> ss) * lp + (ZelUint32(lx) >> ss);
        ZelUint8 *dst = (plane == 0 ? pic->lumaOrigin : plane == 1 ? pic->uOrigin : pic->vOrigin) + ZelInt64(y >> ss) * up + (x >> ss);
        for (ZelUint32 i = 0; i < 2 * n; ++i)
            for (ZelUint32 j = 0; j < 2 * n; ++j) {
                const ZelInt32 res = ZelInt32(src[(i / 2) * lp + j / 2]) - ZelInt32(pred[(i / 2) * predStride + j / 2]);
                dst[i * up + j] = ZelUint8(Clamp255(ZelInt32(dst[i * up + j]) + res));
            }
    }
    return ZEL_VP9_STATUS_Ok;
}

} // namespace

void ZelVp9DecSLyrReleaseCurrent_(ZelVp9DecSLyrData *l)
{
    if (l->current != nullptr && !l->current->valid) ZelVideoCodecImageResetPadding(l->current);
}

ZelInt32 ZelVp9ConcealSLyr(ZelVp9Decoder *d, ZelUint32 k)
{
    ZelVp9DecSLyrData *l = d->layers[k];
    ZelVp9DecSLyrData *lo = l->lower;
    l->concealed = 0;
    if (lo == nullptr || lo->current == nullptr || l->mi == nullptr) return ZEL_VP9_STATUS_CannotConceal;
    if (!(lo->size.width * 2 == l->size.width || lo->size.height * 2 == l->size.height) || l->bufWidth != l->size.width ||
        l->bufHeight != l->size.height)
        return ZEL_VP9_STATUS_CannotConceal;
    ZelVideoCodecImage *lower = lo->current;
    ZelVideoCodecImage *pic = l->current;
    if (pic == nullptr || pic->timestampTag != lower->timestampTag) {
        ZelVp9DecSLyrReleaseCurrent_(l);
        pic = ZelVp9PicListGetNewImageDec(&l->pics, lower->temporalLevel, lower->timestampTag, d->hdr.show_frame);
        if (pic == nullptr) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "%s: No more pic buffer for concealing current frame", ZelVp9GetErrorString(ZEL_VP9_STATUS_MemoryAllocation));
            l->current = nullptr;
            return ZEL_VP9_STATUS_MemoryAllocation;
        }
        l->current = pic;
    }
    ZelVideoCodecImage *refs[3] = {nullptr, lower, nullptr};
    if (!lower->padded) ZelVideoCodecImagePad(lower);
    const ZelUint32 stride = l->miStride, miCols = l->size.miCols, miRows = l->size.miRows;
    for (ZelUint32 r = 0; r < miRows; r += 2)
        for (ZelUint32 c = 0; c < miCols; c += 2) {
            ZelVp9Mi *mi = &l->mi[r * stride + c];
            ZelVp9MiInter *inter = &l->miInter[0][r * stride + c];
            for (ZelUint8 &m : mi->y_modes) m = ZEL_VP9_NEARESTMV;
            inter->ref_frame[1] = ZEL_VP9_NONE;
            ZelInt8 ref = ZEL_VP9_GOLDEN_FRAME;
            ZelVp9Mv mv = {0, 0};
            const ZelVp9Mi *residualOf = nullptr; // the lower block whose residual is added
            const ZelVp9MiInter *residualInter = nullptr;
            const ZelUint32 lr = r / 2, lc = c / 2;
            // A block beyond the lower layer's mode information (the upper layer larger in one
            // direction only) copies the lower picture.
            if (lr < lo->size.miRows && lc < lo->size.miCols) {
                const ZelVp9Mi &lmi = lo->mi[lr * lo->miStride + lc];
                const ZelVp9MiInter &lint = lo->miInter[0][lr * lo->miStride + lc];
                if (lmi.y_modes[3] >= ZEL_VP9_MAX_PRED) {
                    const ZelInt8 lref = lint.ref_frame[0];
                    if (lref < ZEL_VP9_LAST_FRAME || lref > ZEL_VP9_ALTREF_FRAME) return ZEL_VP9_STATUS_InvalidBitstream;
                    const ZelVideoCodecImage *p = d->refs[lref - 1];
                    if (p != nullptr && p->timestampTag != pic->timestampTag) {
                        ZelVideoCodecImage *found = nullptr;
                        for (ZelUint32 i = 0; i < l->pics.count && found == nullptr; ++i) {
                            ZelVideoCodecImage *cand = l->pics.images[i];
                            if (cand != pic && cand->valid && cand->timestampTag == p->timestampTag) found = cand;
                        }
                        if (found == nullptr) {
                            DLOG(ZEL_LOGLEVEL_DEBUG, "No reference picture found for concealing current frame");
                            return ZEL_VP9_STATUS_CannotConceal;
                        }
                        if (!found->padded) ZelVideoCodecImagePad(found);
                        refs[0] = found;
                        ref = ZEL_VP9_LAST_FRAME;
                        mv = {ZelInt16(2 * lint.mv[3][0].x), ZelInt16(2 * lint.mv[3][0].y)};
                        if (!lmi.skip) {
                            residualOf = &lmi;
                            residualInter = &lint;
                        }
                    }
                }
            }
            inter->ref_frame[0] = ref;
            for (auto &q : inter->mv) q[0] = q[1] = mv;
            const ZelUint32 x = c * 8, y = r * 8;
            ZelInt32 status = ZelVp9InterGetPredSamples_(
                pic->lumaOrigin + ZelInt64(y) * pic->lumaPitch + x, pic->uOrigin + ZelInt64(y / 2) * pic->chromaPitch + x / 2,
                pic->vOrigin + ZelInt64(y / 2) * pic->chromaPitch + x / 2, ZelInt32(pic->lumaPitch), ZelInt32(pic->chromaPitch), 16, 16,
                l->size.width, l->size.height, 0, reinterpret_cast<ZelUint8 *>(d->threadCtx[0]->interp), ZEL_VP9_TILE_INTERP_SIDE, x, y,
                refs, mi, inter);
            if (status != 0) return status;
            mi->skip = 1;
            if (residualOf != nullptr) {
                if ((status = AddLowerResidual(d, lo, residualOf, residualInter, r / 2, c / 2, pic, x, y)) != 0) return status;
                mi->skip = 0;
            }
            ZelVp9MiBothFillBlock_(mi, inter, stride, 4, 4);
        }
    l->concealed = 1;
    for (ZelUint32 i = 0; i < 3; ++i) d->refs[i] = refs[i];
    if (l->loopFilterLevel != 0) ZelVp9DeblockConcealedFrame_(l->size.sb64Cols, l->size.sb64Rows, &l->lf, pic, l->loopFilterLevel);
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9DecSLyrDataFreeBuffers_(ZelVp9Decoder *d, ZelVp9DecSLyrData *l)
{
    if (l->mi != nullptr) ZelAllocatorDeallocate(d->allocator, l->mi, sizeof(ZelVp9Mi) * l->miCount);
    l->mi = nullptr;
    for (ZelVp9MiInter *&m : l->miInter) {
        if (m != nullptr) ZelAllocatorDeallocate(d->allocator, m, sizeof(ZelVp9MiInter) * l->miCount);
        m = nullptr;
    }
    for (ZelUint8 *&a : l->aboveCtx) {
        if (a != nullptr) ZelAllocatorDeallocate(d->allocator, a, 2 * l->aboveCtxLength + 16);
        a = nullptr;
    }
    if (l->lfMade) ZelVp9LoopFilterDestruct_(&l->lf, l->lfRows, d->allocator);
    l->lfMade = 0;
    l->miCount = l->aboveCtxLength = l->miStride = l->lfRows = 0;
    l->bufWidth = l->bufHeight = 0;
}

ZelInt32 ZelVp9DecSLyrDataConstruct(ZelVp9Decoder *d, ZelVp9DecSLyrData *l)
{
    ZelVp9DecSLyrDataFreeBuffers_(d, l);
    if (l->picsMade) ZelVp9PicListReleaseKeepingRefs(&l->pics, d->slots, d->orphans, &d->orphanCount);
    const ZelUint32 width = l->size.width, height = l->size.height;
    const ZelUint32 sbCols = (width + 63) / 64, sbRows = (height + 63) / 64;
    bool ok = true;
    if (l->picsMade) {
        ZelVp9PicListDestruct(&l->pics);
        l->picsMade = 0;
    }
    l->current = nullptr;
    if (ZelVp9PicListConstruct(&l->pics, 3, width, height, d->allocator) == nullptr) ok = false;
    else l->picsMade = 1;
    l->miStride = sbCols * 8;
    l->miCount = 64 * sbCols * sbRows;
    l->aboveCtxLength = 8 * sbCols;
    l->lfRows = 8 * sbRows;
    if (ok) {
        l->mi = static_cast<ZelVp9Mi *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelVp9Mi) * l->miCount));
        ok = l->mi != nullptr;
    }
    for (ZelVp9MiInter *&m : l->miInter) {
        if (!ok) break;
        m = static_cast<ZelVp9MiInter *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelVp9MiInter) * l->miCount));
        ok = m != nullptr;
        if (ok) std::memset(static_cast<void *>(m), 0, sizeof(ZelVp9MiInter) * l->miCount);
    }
    for (ZelUint8 *&a : l->aboveCtx) {
        if (!ok) break;
        a = static_cast<ZelUint8 *>(ZelAllocatorAllocate(d->allocator, 2 * l->aboveCtxLength + 16));
        ok = a != nullptr;
    }
    if (ok) {
        ok = ZelVp9LoopFilterConstruct_(&l->lf, l->miStride, l->lfRows, d->allocator) != nullptr;
        l->lfMade = ZelUint8(ok);
    }
    if (!ok) {
        DLOG(ZEL_LOGLEVEL_DEBUG,
             "Decoder error in ZelVp9DecSLyrDataConstruct: error in allocating or contructing decoder related objects");
        ZelVp9DecSLyrDataFreeBuffers_(d, l);
        if (l->picsMade) ZelVp9PicListDestruct(&l->pics);
        l->picsMade = 0;
        return ZEL_VP9_STATUS_MemoryAllocation;
    }
    std::memset(static_cast<void *>(l->mi), 0, sizeof(ZelVp9Mi) * l->miCount);
    l->bufWidth = width;
    l->bufHeight = height;
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
