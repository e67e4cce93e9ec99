// Enhancement-layer inter decisions: the full search over every partition shape on reference 0,
// the evaluation of the inherited motion, and the per-macroblock choice between them.
#include "Video/H264/Codec/Encoder/ZelH264ElDecision.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264MotionEstimation";
// Cells of refIdxCache for the 8x8 blocks 0 to 3; the lower pair lies four cells after the upper
// one.
constexpr ZelUint8 kRefCell[4] = {5, 6, 9, 10};

// Bits of a clamped predictor's rounding remainder: what a start at its rounded position costs.
ZelUint32 RemainderBits(ZelH264Mv c)
{
    // The mask gives 0 to 3 for negative components as well: -5 & 3 is 3. A whole-sample vector
    // reads entry 1535 twice.
    return ZelUint32(ZelH264MvBitsTable[1535 + (c.x & 3)]) + ZelH264MvBitsTable[1535 + (c.y & 3)];
}

const ZelVideoMeConfigS0Impl *MeConfig(const sLyrData *layer)
{
    return ZelVideoMeConfigS0GetImpl_(&ZelVideoMeConfigGetImpl_(layer->meConfig)->content);
}

bool IsStatic(const ZelH264MeMbInfo *info)
{
    // Every bit of the mask has to be set; a macroblock with only some of them is not static.
    return (info->mbFlags & ZEL_H264_ME_STATIC_FLAGS) == ZEL_H264_ME_STATIC_FLAGS;
}

// Points the context's source and reference at the block (x, y) of the macroblock, in picture r.
void PointAt(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264Mb *mb, const ZelFrameList *list, ZelUint32 r,
             ZelInt32 x, ZelInt32 y)
{
    // Source and reference have separate pitches and macroblock offsets, so each pointer is
    // derived on its own. Later SADs and searches work from these pointers, so this must run again
    // whenever the block, its position or the reference changes.
    const ZelVideoCodecImage &cur = layer->curImage->image;
    const ZelVideoCodecImage &ref = list->refPicList0[r]->image;
    ctx->srcLumaStride = ZelInt32(cur.lumaPitch);
    ctx->srcLuma = cur.lumaOrigin + mb->srcLumaOffset + std::ptrdiff_t(y) * ctx->srcLumaStride + x;
    ctx->refLumaStride = ZelInt32(ref.lumaPitch);
    ctx->refLuma = ref.lumaOrigin + mb->lumaOffset + std::ptrdiff_t(y) * ctx->refLumaStride + x;
}

ZelUint32 SadAt(const ZelH264MeContext *ctx, ZelInt32 x, ZelInt32 y, ZelInt32 w, ZelInt32 h)
{
    // x and y are whole samples relative to the context's reference pointer. The call does not
    // count itself, so callers raise sadCount.
    return ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma + std::ptrdiff_t(y) * ctx->refLumaStride + x,
                       ctx->refLumaStride, ZelUint32(w), ZelUint32(h));
}

// SAD of the block at the context's pointers predicted with quarter-sample vector c.
ZelUint32 SubSampleSad(ZelH264MeContext *ctx, ZelH264Mv c, ZelInt32 w, ZelInt32 h)
{
    // The shift rounds down and the mask keeps the matching remainder: -5 splits into -2 whole
    // samples and 3 quarters, since -2 * 4 + 3 = -5.
    const ZelUint8 *p = ctx->refLuma + std::ptrdiff_t(c.y >> 2) * ctx->refLumaStride + (c.x >> 2);
    ++ctx->sadCount;
    // Whole-sample vectors are measured straight on the reference, without interpolation.
    // Otherwise predBuf, with rows of 16, is overwritten by each call.
    if (((c.x | c.y) & 3) == 0)
        return ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, p, ctx->refLumaStride, ZelUint32(w), ZelUint32(h));
    ZelH264LumaMc(p, ctx->refLumaStride, ctx->predBuf, 16, c.x & 3, c.y & 3, w, h);
    return ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ctx->predBuf, 16, ZelUint32(w), ZelUint32(h));
}

// Where a block search stores its results.
struct Slots {
    // For the lower 16x8 half, for example, part is the second 16x8 cost, mv names the third and
    // fourth 16x8 vectors, mvp is entry 8, refRow is 1 and refEntries are 2 and 3. An entry of -1
    // is skipped when storing.
    int shape;   // ZEL_H264_ME_SHAPE_*
    int part;    // partCost/partSad/partMvCost index
    int mv[2];   // mvByShape entries (second -1: one entry)
    int mvp[2];  // mvpByShape row and entry
    int refRow;  // refIdxByType row
    int refEntries[2];
};

// One block of the full decision: start, window, integer search (or the zero vector when the
// shape's switch is clear). span is what the full method's window keeps free to its right and
// below (the block's extent from the macroblock's corner, or 16).
ZelUint32 SearchBlock(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice, const ZelH264Mb *mb,
                      const ZelFrameList *rl, ZelUint32 lambda, ZelH264Mv pred, ZelInt32 x, ZelInt32 y, ZelInt32 w,
                      ZelInt32 h, ZelInt32 spanX, ZelInt32 spanY, const Slots &s, ZelH264Mv *startOut)
{
    // The searches here use reference 0 only, which is why index 0 is stored for each shape
    // afterwards.
    PointAt(ctx, layer, mb, rl, 0, x, y);
    ctx->mvpByShape[s.mvp[0]][s.mvp[1]] = pred;
    ZelH264Mv mv{0, 0};
    ZelUint32 cost, sad = 0, mvCost = 0;
    // A shape that is switched off still gets a cost, that of the zero vector, so its slots are
    // filled and the caller can add it up like the others.
    if (ctx->shapeSwitches[s.shape]) {
        ZelH264Mv start{0, 0};
        const ZelUint32 startCost = ZelMESelectStartEl_(ctx, layer, slice, &pred, &start, w, h, lambda);
        const ZelInt32 rx = ZelInt32(ctx->searchRangeX), ry = ZelInt32(ctx->searchRangeY);
        // The window is relative to the start and symmetric by default.
        ZelInt32 win[4] = {-rx, rx, -ry, ry};
        // The full method also clips to the layer's window for this macroblock, moved by the
        // start. With windowMaxX 40, spanX 16, start.x 10 and a range of 32, the right bound is 40
        // - 16 - 10 = 14.
        if (MeConfig(layer)->method == ZelVideoMeMethodFull) {
            win[0] = std::max(layer->windowMinX[slice->mbX] - start.x, -rx);
            win[1] = std::min(layer->windowMaxX[slice->mbX] - spanX - start.x, rx);
            win[2] = std::max(layer->windowMinY[slice->mbY] - start.y, -ry);
            win[3] = std::min(layer->windowMaxY[slice->mbY] - spanY - start.y, ry);
        }
        // Applied last, on top of the range and the clipping, and given the block's offset in the
        // macroblock along with the start.
        ZelMEWindowWithinLimits_(layer, slice, start, x, y, win);
        ZelH264Mv found{0, 0};
        cost = ctx->integerSearch(ctx, &pred, &found, w, h, lambda, &start, startCost, win[0], win[1], win[2], win[3],
                                  &sad, &mvCost);
        // The integer search works in whole samples while stored vectors are in quarter samples,
        // hence the factor 4.
        mv = ZelH264Mv{ZelInt16(found.x * 4), ZelInt16(found.y * 4)};
        *startOut = start;
    } else {
        ++ctx->sadCount;
        sad = SadAt(ctx, 0, 0, w, h);
        mvCost = lambda * ZelH264MvBits(ZelH264Mv{0, 0}, pred);
        cost = sad + mvCost;
        *startOut = ZelH264Mv{0, 0};
    }
    // Total, SAD and vector cost are kept apart, so later steps can replace one of them without
    // measuring again.
    ctx->partCost[s.part] = cost;
    ctx->partSad[s.part] = sad;
    ctx->partMvCost[s.part] = mvCost;
    for (int e : s.mv)
        if (e >= 0) ctx->mvByShape[e] = mv;
    for (int e : s.refEntries)
        if (e >= 0) ctx->refIdxByType[s.refRow][e] = 0;
    return cost;
}

// The layer's own reference picture r: its identifier.
ZelUint8 ImageIdOf(const sLyrData *layer, ZelUint32 r)
{
    // Reads the layer's own list, even when the search ran on the list of a lower layer. The
    // stored picture identifiers therefore name pictures of the layer being coded.
    return layer->refList->refPicList0[r]->imageId;
}

bool Discontinuous(ZelH264Mv a, ZelH264Mv b)
{
    // Sum of the component distances, worked out in int so that 16-bit extremes do not wrap. (4,
    // -2) against (1, 3) gives 3 + 5 = 8, which is then held against the threshold.
    return std::abs(int(a.x) - int(b.x)) + std::abs(int(a.y) - int(b.y)) >= ZEL_H264_EL_DISCONTINUITY;
}

} // namespace

extern "C" {

const ZelFrameList *ZelMEElSearchRefList_(const sLyrData *layer)
{
    // The layer's own list serves when there is nothing to descend to or its sMode is non-zero.
    if (!layer->hasLowerLayer || layer->lowerLayer == nullptr || layer->sMode != 0) return layer->refList;
    // Goes down while sMode is 0 and stops at the first layer with another sMode, or at the lowest
    // one. That layer's list is searched.
    const sLyrData *l = layer;
    while (l->lowerLayer != nullptr && l->sMode == 0) l = l->lowerLayer;
    return l->refList;
}

const ZelFrameList *ZelMEElInheritedRefList_(const sLyrData *layer)
{
    // Differs from the search list only for layers without a lower layer: there refListFromBelow
    // decides whether the list comes from a layer below.
    if (layer->hasLowerLayer) return ZelMEElSearchRefList_(layer);
    if (!layer->refListFromBelow) return layer->refList;
    // Follows belowLayer until a layer has a lower layer of its own, has refListFromBelow clear,
    // or is the last. The list of the layer where the walk ends is returned as it is.
    const sLyrData *l = layer;
    while (l->belowLayer != nullptr && !l->hasLowerLayer && l->refListFromBelow) l = l->belowLayer;
    return l->refList;
}

ZelUint32 ZelMESearch16x16El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                              const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelBool isStatic,
                              ZelH264Mv start, ZelUint32 startCost)
{
    PointAt(ctx, layer, mb, rl, 0, 0, 0);
    // The predictor is read from the context, not passed in, so the caller must have settled the
    // 16x16 predictor, median or inherited, before this call.
    const ZelH264Mv pred = ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0];
    ZelH264Mv mv{0, 0};
    // With the shape switched off and the macroblock not static, the cost stays at the no-result
    // value. The caller tests for that before adding to it, because adding would wrap.
    ZelUint32 cost = ZEL_H264_ME_NO_COST, sad = 0, mvCost = 0;
    if (ctx->shapeSwitches[ZEL_H264_ME_SHAPE_16x16]) {
        const ZelInt32 rx = ZelInt32(ctx->searchRangeX), ry = ZelInt32(ctx->searchRangeY);
        ZelInt32 win[4] = {-rx, rx, -ry, ry};
        ZelMEWindowWithinLimits_(layer, slice, start, 0, 0, win);
        ZelH264Mv found{0, 0};
        cost = ctx->integerSearch(ctx, &pred, &found, 16, 16, lambda, &start, startCost, win[0], win[1], win[2],
                                  win[3], &sad, &mvCost);
        mv = ZelH264Mv{ZelInt16(found.x * 4), ZelInt16(found.y * 4)};
    } else if (isStatic) {
        ++ctx->sadCount;
        sad = SadAt(ctx, 0, 0, 16, 16);
        mvCost = lambda * ZelH264MvBits(ZelH264Mv{0, 0}, pred);
        cost = sad + mvCost;
    }
    ctx->partCost[ZEL_H264_ME_PART16x16] = cost;
    ctx->partSad[ZEL_H264_ME_PART16x16] = sad;
    ctx->partMvCost[ZEL_H264_ME_PART16x16] = mvCost;
    // The vector is repeated for all four 8x8 blocks, so later code can read the 16x16 result per
    // quadrant.
    for (int i = 0; i < 4; ++i) {
        ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = mv;
        ctx->refIdxByType[0][i] = 0;
    }
    return cost;
}

ZelUint32 ZelMESearch8x8El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, const ZelH264Mb *mb,
                            const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k, const ZelH264Mv *pred,
                            ZelH264Mv *startOut)
{
    // Quadrant k owns four consecutive 4x4 entries. k = 3 gives e = 12 at offset (8, 8), and the
    // span 8 + x then reaches the macroblock's edge.
    const int e = int(4 * k), x = 8 * int(k & 1), y = 8 * int(k >> 1);
    const Slots s{ZEL_H264_ME_SHAPE_8x8, ZEL_H264_ME_PART8x8 + e, {ZEL_H264_ME_MV8x8 + e, -1},
                  {ZEL_H264_ME_MVP8x8, e}, 4, {int(k), -1}};
    const ZelUint32 cost = SearchBlock(ctx, layer, slice, mb, rl, lambda, *pred, x, y, 8, 8, 8 + x, 8 + y, s, startOut);
    const ZelH264Mv mv = ctx->mvByShape[ZEL_H264_ME_MV8x8 + e];
    // The other three 4x4 entries and the neighbour cache get the same vector. The cache must be
    // up to date before the next quadrant's predictor is taken from it.
    for (int q = 0; q < 4; ++q) {
        ctx->mvByShape[ZEL_H264_ME_MV8x8 + e + q] = mv;
        slice->nbr.mvCache[ZelH264MeBlockCell[e + q]] = mv;
    }
    return cost;
}

ZelUint32 ZelMESearch4x4El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, const ZelH264Mb *mb,
                            const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k, ZelUint32 j, const ZelH264Mv *pred,
                            ZelH264Mv *startOut)
{
    // k = 2, j = 3 gives entry 11 at x = 4, y = 12.
    const int e = int(4 * k + j);
    const int x = 8 * int(k & 1) + 4 * int(j & 1), y = 8 * int(k >> 1) + 4 * int(j >> 1);
    // Reference row 7 is 4 + sub type 3. The final stage looks up 4 + sub_mb_type, so rows 4 to 7
    // must stay in the order 8x8, 8x4, 4x8, 4x4. The neighbour cache is left to the caller.
    const Slots s{ZEL_H264_ME_SHAPE_4x4, ZEL_H264_ME_PART4x4 + e, {ZEL_H264_ME_MV4x4 + e, -1},
                  {ZEL_H264_ME_MVP4x4, e}, 7, {int(k), -1}};
    return SearchBlock(ctx, layer, slice, mb, rl, lambda, *pred, x, y, 4, 4, 16, 16, s, startOut);
}

ZelUint32 ZelMESearchSubPartitionEl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                     const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k,
                                     ZelUint32 j, ZelInt32 width, ZelInt32 height, const ZelH264Mv *pred,
                                     ZelH264Mv *startOut)
{
    // The width alone selects the shape; the height is only passed on and must match. j is the
    // part's first 4x4 block: 0 or 2 for 8x4, 0 or 1 for 4x8.
    const bool is8x4 = width == 8;
    const int e = int(4 * k + j);
    const int x = 8 * int(k & 1) + 4 * int(j & 1), y = 8 * int(k >> 1) + 4 * int(j >> 1);
    const Slots s{is8x4 ? ZEL_H264_ME_SHAPE_8x4 : ZEL_H264_ME_SHAPE_4x8,
                  (is8x4 ? ZEL_H264_ME_PART8x4 : ZEL_H264_ME_PART4x8) + e,
                  {(is8x4 ? ZEL_H264_ME_MV8x4 : ZEL_H264_ME_MV4x8) + e, -1},
                  {is8x4 ? ZEL_H264_ME_MVP8x4 : ZEL_H264_ME_MVP4x8, e},
                  is8x4 ? 5 : 6,
                  {int(k), -1}};
    return SearchBlock(ctx, layer, slice, mb, rl, lambda, *pred, x, y, width, height, 16, 16, s, startOut);
}

ZelUint32 ZelMESearchSub8x8El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                               const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k,
                               ZelUint8 *subTypeOut)
{
    ZelH264MbNeighbours &nbr = slice->nbr;
    ZelUint32 sum = 0;
    // Predict, search, then store in the cache: each 4x4 block can be predicted from the ones
    // before it, so the order cannot be changed or run in parallel.
    for (ZelUint32 j = 0; j < 4; ++j) {
        ZelH264Mv pred, start;
        ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 0, 0, 0, k, j, 0, &pred);
        sum += ZelMESearch4x4El_(ctx, layer, slice, mb, rl, lambda, k, j, &pred, &start);
        nbr.mvCache[ZelH264MeBlockCell[4 * k + j]] = ctx->mvByShape[ZEL_H264_ME_MV4x4 + 4 * k + j];
    }
    *subTypeOut = 3;
    // Only the block costs are summed; the caller adds the mode cost in units of lambda.
    return sum;
}

ZelUint32 ZelMESearch16x8El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                             const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 p,
                             const ZelH264Mv *pred, ZelH264Mv *startOut)
{
    // p is the first 8x8 quadrant of the half, 0 or 2, not the number of the half. It indexes
    // vectors and references, while i indexes the cost slots.
    const int i = int(p / 2);
    const Slots s{ZEL_H264_ME_SHAPE_16x8, ZEL_H264_ME_PART16x8 + i,
                  {ZEL_H264_ME_MV16x8 + int(p), ZEL_H264_ME_MV16x8 + int(p) + 1},
                  {ZEL_H264_ME_MVP16x8, 8 * i}, 1, {int(p), int(p) + 1}};
    return SearchBlock(ctx, layer, slice, mb, rl, lambda, *pred, 0, 8 * i, 16, 8, 16, 16, s, startOut);
}

ZelUint32 ZelMESearch8x16El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                             const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 i,
                             const ZelH264Mv *pred, ZelH264Mv *startOut)
{
    const int n = int(i);
    // The column's vector goes to quadrants n and n + 2, upper and lower. Its predictor slot is 4
    // * n, the column's first 4x4 block.
    const Slots s{ZEL_H264_ME_SHAPE_8x16, ZEL_H264_ME_PART8x16 + n,
                  {ZEL_H264_ME_MV8x16 + n, ZEL_H264_ME_MV8x16 + n + 2},
                  {ZEL_H264_ME_MVP8x16, 4 * n}, 2, {n, n + 2}};
    return SearchBlock(ctx, layer, slice, mb, rl, lambda, *pred, 8 * n, 0, 8, 16, 16, 16, s, startOut);
}

ZelInt32 ZelMEInterPredictionElFull_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                     ZelH264Mb *mb, ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint8 availability,
                                     ZelUint32 *costOut)
{
    const ZelVideoMeConfigS0Impl *me = MeConfig(layer);
    const ZelFrameList *rl = ZelMEElSearchRefList_(layer);
    ZelH264MbNeighbours &nbr = slice->nbr;
    ZelH264Mv &p16 = ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0];
    ZelH264Mv &mv16 = ctx->mvByShape[ZEL_H264_ME_MV16x16];
    // The inherited vector and type are saved before anything is decided. mb_type is overwritten
    // during the search, and the last step needs the old one to tell whether the motion changed.
    const ZelH264Mv base = mb->mvL0[0];
    const ZelUint8 t0 = mb->mb_type;
    const bool isStatic = IsStatic(mbInfo);
    const ZelUint32 allOnes = ZEL_H264_ME_NO_COST;
    // Best cost so far for each quadrant over the sub-partition shapes; the merge step works from
    // these.
    ZelUint32 b[4] = {0, 0, 0, 0};
    // Set when the inherited vector beats the median as predictor. From then on the partitions
    // take the inherited vectors as predictors instead of deriving them from neighbours.
    bool baseFlag = false;
    // sum8 starts at the no-result value, so with the 8x8 search disabled any real 16x16 cost is
    // lower and goes straight to the merge step.
    ZelUint32 cost16 = 0, sum8 = allOnes, s8 = 0, total = 0, merged = 0;
    ZelH264Mv start{0, 0}, ignored{0, 0};
    ZelH264Mv p8[4] = {};

    // Start.
    PointAt(ctx, layer, mb, rl, 0, 0, 0);
    ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, 0, &p16);

    // A static 16x16 macroblock takes the zero vector without a search or sub-sample refinement,
    // and costOut keeps the value the caller gave it.
    if (isStatic && (t0 == 0 || t0 == 9)) {
        for (int i = 0; i < 4; ++i) {
            ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = ZelH264Mv{0, 0};
            ctx->refIdxByType[0][i] = 0;
        }
        // Both bit counts are for coding the zero vector, so the predictor that makes it cheaper
        // is kept, with ties going to the inherited one. A non-zero inherited vector differs from
        // the zero vector used, so the macroblock has to carry its own motion.
        if (ZelH264MvBits(base, ZelH264Mv{0, 0}) <= ZelH264MvBits(p16, ZelH264Mv{0, 0})) {
            p16 = base;
            baseFlag = true;
            if (!ZelH264MvIsZero(base)) {
                mb->base_mode_flag = 0;
                slice->ownMotion = 1;
            }
        }
        goto final;
    }

    {
        // 16x16: P-skip cost, the rounded predictor and the base vector as starts.
        ZelH264PredictPSkipMv_(nbr.mvCache, nbr.refIdxCache, availability, &ctx->mvByShape[ZEL_H264_ME_MVPSKIP]);
        ZelUint32 chroma = 0;
        *costOut = ZelMEPSkipCost_(ctx, layer, slice, mb, rl, 1, &chroma);
        // Empties the candidate list, so that no vector of an earlier macroblock takes part.
        ctx->numCandMvs = 0;
        // Sets the pointers again, as the skip evaluation works on the same context.
        PointAt(ctx, layer, mb, rl, 0, 0, 0);
        // Clamp first, then round to the nearest whole sample: a clamped component of 7 becomes 2
        // and -6 becomes -1. The quarter-sample remainder is charged as extra bits.
        const ZelH264Mv cp = ZelMEClampMv_(layer, slice->mbX, slice->mbY, p16, 0, 0);
        start = ZelH264Mv{ZelInt16((cp.x + 2) >> 2), ZelInt16((cp.y + 2) >> 2)};
        ++ctx->sadCount;
        ZelUint32 c = SadAt(ctx, start.x, start.y, 16, 16) + lambda * RemainderBits(cp);
        // The inherited vector competes only when the macroblock is not intra. It has to be
        // strictly cheaper, so a tie keeps the median predictor.
        if (mb->mode > ZEL_H264_MB_INTRA_MAX) {
            const ZelH264Mv vc = ZelMEClampMv_(layer, slice->mbX, slice->mbY, base, 0, 0);
            const ZelH264Mv cand{ZelInt16((vc.x + 2) >> 2), ZelInt16((vc.y + 2) >> 2)};
            ++ctx->sadCount;
            const ZelUint32 cc = SadAt(ctx, cand.x, cand.y, 16, 16) + lambda * RemainderBits(vc);
            if (cc < c) {
                start = cand;
                c = cc;
                p16 = base;
                baseFlag = true;
            }
        }
        if ((layer->belowLayer != nullptr && layer->belowLayer->force16x16Search) || me->try16x16Me) {
            cost16 = ZelMESearch16x16El_(ctx, layer, slice, mb, rl, lambda, isStatic, start, c);
        } else {
            // Without a search the rounded start becomes the 16x16 result, scaled back to quarter
            // samples, with its SAD plus remainder bits as the cost.
            for (int i = 0; i < 4; ++i) {
                ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = ZelH264Mv{ZelInt16(4 * start.x), ZelInt16(4 * start.y)};
                ctx->refIdxByType[0][i] = 0;
            }
            ctx->partCost[ZEL_H264_ME_PART16x16] = c;
            cost16 = c;
        }
        // A 16x16 search that gave no result stays without one.
        if (cost16 != allOnes) cost16 += lambda;
        *costOut = cost16;
        mb->mb_type = 0;

        // 8x8.
        if (me->try8x8Me) {
            // Offers the 16x16 result to the smaller shapes as an additional start, unless it is
            // zero or equals the predictor, or the inherited motion is in use.
            if (!baseFlag && !ZelH264MvIsZero(mv16) && !ZelH264MvSame(mv16, p16)) {
                const ZelH264Mv c16 = ZelMEClampMv_(layer, slice->mbX, slice->mbY, mv16, 0, 0);
                const ZelH264Mv cand{ZelInt16(c16.x >> 2), ZelInt16(c16.y >> 2)};
                bool known = false;
                // A vector already in the list is not added again, and a full list drops the
                // candidate instead of writing past its end.
                for (ZelInt32 i = 0; i < ctx->numCandMvs; ++i) known = known || ZelH264MvSame(ctx->candMvs[i], cand);
                if (!known && ctx->numCandMvs < ZEL_H264_ME_MAX_CAND_MVS) ctx->candMvs[ctx->numCandMvs++] = cand;
            }
            // Five lambda for the macroblock and one more for each quadrant, so the total is the
            // four block costs plus 9 * lambda.
            sum8 = 5 * lambda;
            for (ZelUint32 k = 0; k < 4; ++k) {
                // The prediction for quadrant k reads vectors that the searches of the earlier
                // quadrants left in the cache, so the quadrants must run in order.
                if (baseFlag)
                    p8[k] = mb->mvL0[4 * k];
                else
                    ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 0, 0, 0, k, 0, 1, &p8[k]);
                const ZelUint32 ck = ZelMESearch8x8El_(ctx, layer, slice, mb, rl, lambda, k, &p8[k], &ignored) + lambda;
                b[k] = ck;
                sum8 += ck;
            }
        }
        // When 16x16 is already cheaper than 8x8, the smaller shapes are not searched. The merge
        // step still receives the 8x8 total and the quadrant costs.
        if (cost16 < sum8) {
            total = sum8;
            goto merge;
        }
        // Sub type 0 is 8x8; smaller shapes replace it quadrant by quadrant when they cost less.
        for (ZelUint8 &t : mb->sub_mb_type) t = 0;
        if (sum8 < *costOut) {
            *costOut = sum8;
            mb->mb_type = 3;
        }
        s8 = sum8;
        if (me->try4x4Me) {
            ZelUint32 d[4], s4 = 0;
            // Two ways to search 4x4. Below mode 2 each block gets its own neighbour prediction,
            // and 8x4 and 4x8 are not tried; otherwise the blocks of a quadrant share its 8x8
            // predictor.
            if (me->nonSquareBlockMode < 2) {
                for (ZelUint32 k = 0; k < 4; ++k) {
                    ZelUint8 sub = 0;
                    d[k] = ZelMESearchSub8x8El_(ctx, layer, slice, mb, rl, lambda, k, &sub) + 5 * lambda;
                    if (d[k] < b[k]) {
                        mb->sub_mb_type[k] = sub;
                        // The difference is negative, but unsigned arithmetic wraps to the right
                        // total: 1000 + (250 - 300) gives 950. b must be updated after this, since
                        // the old value is needed here.
                        s8 += d[k] - b[k];
                        b[k] = d[k];
                    }
                }
                s4 = d[0] + d[1] + d[2] + d[3] + 5 * lambda;
                if (s8 < *costOut) {
                    *costOut = s8;
                    mb->mb_type = 3;
                }
                if (s4 < s8 && s8 < cost16) {
                    total = s8;
                    goto merge;
                }
            } else {
                for (ZelUint32 k = 0; k < 4; ++k) {
                    d[k] = 5 * lambda;
                    for (ZelUint32 j = 0; j < 4; ++j)
                        d[k] += ZelMESearch4x4El_(ctx, layer, slice, mb, rl, lambda, k, j, &p8[k], &ignored);
                    s4 += d[k];
                }
                for (ZelUint32 k = 0; k < 4; ++k) {
                    if (d[k] < b[k]) {
                        mb->sub_mb_type[k] = 3;
                        s8 += d[k] - b[k];
                        b[k] = d[k];
                    }
                }
                // The 8x4 and 4x8 shapes are tried when the cost falls with each smaller size, for
                // example 1100 for 16x16, 1000 for 8x8 and 900 for 4x4.
                if ((s4 < sum8 && sum8 < cost16) || (cost16 < sum8 && sum8 < s4)) {
                    for (ZelUint32 k = 0; k < 4; ++k) {
                        // Parts 0 and 2 are the upper and lower halves, plus three lambda for the
                        // split.
                        const ZelUint32 e =
                            ZelMESearchSubPartitionEl_(ctx, layer, slice, mb, rl, lambda, k, 0, 8, 4, &p8[k], &ignored) +
                            ZelMESearchSubPartitionEl_(ctx, layer, slice, mb, rl, lambda, k, 2, 8, 4, &p8[k], &ignored) +
                            3 * lambda;
                        if (e < b[k]) {
                            mb->sub_mb_type[k] = 1;
                            s8 += e - b[k];
                            b[k] = e;
                        }
                    }
                    for (ZelUint32 k = 0; k < 4; ++k) {
                        // Parts 0 and 1 are the left and right halves. They compete with the best
                        // of 8x8, 4x4 and 8x4, because b already holds the winner so far.
                        const ZelUint32 e =
                            ZelMESearchSubPartitionEl_(ctx, layer, slice, mb, rl, lambda, k, 0, 4, 8, &p8[k], &ignored) +
                            ZelMESearchSubPartitionEl_(ctx, layer, slice, mb, rl, lambda, k, 1, 4, 8, &p8[k], &ignored) +
                            3 * lambda;
                        if (e < b[k]) {
                            mb->sub_mb_type[k] = 2;
                            s8 += e - b[k];
                            b[k] = e;
                        }
                    }
                }
                if (s8 < *costOut) {
                    *costOut = s8;
                    mb->mb_type = 3;
                }
                // If small blocks are clearly better, the 16x8 and 8x16 searches are left out and
                // the merge step gets the mixed total.
                if (s4 < sum8 && sum8 < cost16) {
                    total = s8;
                    goto merge;
                }
            }
        }
        if (me->nonSquareBlockMode == ZelVideoMeNonSquareBlockModeNone) {
            total = s8;
            goto merge;
        }

        // 16x8 and 8x16.
        ZelH264Mv q;
        // The inherited case reads the first 4x4 block of each half: 0 for the upper and 8 for the
        // lower.
        if (baseFlag)
            q = mb->mvL0[0];
        else
            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 1, 0, 0, 0, 0, 3, &q);
        const ZelUint32 q0 = ZelMESearch16x8El_(ctx, layer, slice, mb, rl, lambda, 0, &q, &ignored);
        // The upper half's vector must be in the cache before the lower half is predicted, or the
        // prediction would not reflect this partitioning.
        nbr.mvCache[13] = ctx->mvByShape[ZEL_H264_ME_MV16x8];
        if (baseFlag)
            q = mb->mvL0[8];
        else
            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 1, 0, 0, 2, 0, 3, &q);
        const ZelUint32 q1 = ZelMESearch16x8El_(ctx, layer, slice, mb, rl, lambda, 2, &q, &ignored);
        // *costOut holds the best cost so far, so the later shape must be strictly cheaper to win;
        // on a tie the earlier one stays.
        if (q0 + q1 + 3 * lambda < *costOut) {
            *costOut = q0 + q1 + 3 * lambda;
            mb->mb_type = 1;
        }
        if (baseFlag)
            q = mb->mvL0[0];
        else
            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 0, 1, 0, 0, 0, 1, &q);
        const ZelUint32 r0 = ZelMESearch8x16El_(ctx, layer, slice, mb, rl, lambda, 0, &q, &ignored);
        // The same for the columns: the left vector is stored before the right one is predicted.
        // With inherited motion the right column reads block 4 instead.
        nbr.mvCache[8] = ctx->mvByShape[ZEL_H264_ME_MV8x16];
        if (baseFlag)
            q = mb->mvL0[4];
        else
            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, 0, 1, 0, 1, 0, 1, &q);
        const ZelUint32 r1 = ZelMESearch8x16El_(ctx, layer, slice, mb, rl, lambda, 1, &q, &ignored);
        if (r0 + r1 + 3 * lambda < *costOut) {
            *costOut = r0 + r1 + 3 * lambda;
            mb->mb_type = 2;
        }
        // The larger partitions have been searched directly, so the merge step is skipped.
        goto refine;
    }

merge:
    // Reached when 16x8 and 8x16 were not searched. It gets the quadrant costs, the total they
    // belong to and the best cost so far.
    ZelMEMergePartitionsEl_(ctx, mb, &merged, total, b, costOut, lambda);
refine:
    // Refinement runs after the shape comparison on whole-sample costs, and before the reference
    // indices and flags are settled below.
    ZelMESubPelSearchAllPartition_(ctx, layer, slice, mb, rl, lambda, costOut);

final:
    switch (mb->mb_type) {
    case 9:
        for (int k = 0; k < 4; ++k) {
            mb->ref_idx_l0[k] = 0;
            mb->refPicId[k] = ImageIdOf(layer, 0);
        }
        // With the 16x16 shape switched off, type 9 is turned into plain 16x16, and the predictor
        // is taken again as the median for the stored reference index.
        if (!ctx->shapeSwitches[ZEL_H264_ME_SHAPE_16x16]) {
            mb->mb_type = 0;
            ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ctx->refIdxByType[0][0], &p16);
            for (int k = 0; k < 4; ++k) mb->ref_idx_l0[k] = ctx->refIdxByType[0][k];
            for (int k = 0; k < 4; ++k) mb->refPicId[k] = ImageIdOf(layer, mb->ref_idx_l0[0]);
        }
        break;
    case 3: {
        bool allZero = true;
        for (int k = 0; k < 4; ++k) {
            // Each quadrant reads the row of its own sub type, 4 + sub_mb_type, because each shape
            // recorded its reference index separately.
            mb->ref_idx_l0[k] = ctx->refIdxByType[4 + mb->sub_mb_type[k]][k];
            mb->refPicId[k] = ImageIdOf(layer, mb->ref_idx_l0[k]);
            allZero = allZero && mb->ref_idx_l0[k] == 0;
        }
        // Type 4 stands for the same partitions as type 3 with all four reference indices 0.
        if (allZero) mb->mb_type = 4;
        break;
    }
    default:
        // For types 0 to 2 the type is itself the row in refIdxByType, matching the rows the
        // searches filled.
        for (int k = 0; k < 4; ++k) mb->ref_idx_l0[k] = ctx->refIdxByType[mb->mb_type][k];
        for (int k = 0; k < 4; ++k) mb->refPicId[k] = ImageIdOf(layer, mb->ref_idx_l0[0]);
        break;
    }
    // With a predictor from neighbours nothing refers to the lower layer's motion, so the
    // macroblock becomes an ordinary inter one and its prediction flags are cleared.
    if (!baseFlag) {
        mb->mode = ZEL_H264_MB_INTER;
        mb->base_mode_flag = 0;
        slice->ownMotion = 1;
        for (ZelUint8 &f : mb->motion_prediction_flag_l0) f = 0;
        return 0;
    }
    {
        // With the inherited predictor, the macroblock counts as having own motion only if its
        // type or one of its vectors departs from what was inherited. If nothing differs,
        // base_mode_flag and ownMotion stay as they were.
        bool differs = mb->mb_type != t0;
        const ZelH264Mv *v = mb->mvL0;
        switch (mb->mb_type) {
        case 0:
        case 9: differs = differs || !ZelH264MvSame(mv16, v[0]); break;
        case 1:
            // Each half is compared with the inherited vector of its first 4x4 block: 0 and 8
            // here, 0 and 4 for the columns.
            differs = differs || !ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV16x8], v[0]) ||
                      !ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV16x8 + 2], v[8]);
            break;
        case 2:
            differs = differs || !ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV8x16], v[0]) ||
                      !ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV8x16 + 1], v[4]);
            break;
        default:
            for (int k = 0; k < 4; ++k) {
                const int e = 4 * k;
                switch (mb->sub_mb_type[k]) {
                case 0: differs = differs || !ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV8x8 + e], v[e]); break;
                case 1:
                    differs = true;
                    // The search recorded the predictor it used for the part. It is replaced by
                    // the inherited vector at the part's own first 4x4 block, so 8x4 uses e and e
                    // + 2, 4x8 uses e and e + 1, and 4x4 uses all four.
                    ctx->mvpByShape[ZEL_H264_ME_MVP8x4][e] = v[e];
                    ctx->mvpByShape[ZEL_H264_ME_MVP8x4][e + 2] = v[e + 2];
                    break;
                case 2:
                    differs = true;
                    ctx->mvpByShape[ZEL_H264_ME_MVP4x8][e] = v[e];
                    ctx->mvpByShape[ZEL_H264_ME_MVP4x8][e + 1] = v[e + 1];
                    break;
                default:
                    differs = true;
                    for (int j = 0; j < 4; ++j) ctx->mvpByShape[ZEL_H264_ME_MVP4x4][e + j] = v[e + j];
                    break;
                }
            }
            break;
        }
        if (differs) {
            mb->base_mode_flag = 0;
            slice->ownMotion = 1;
        }
    }
    return 0;
}

ZelInt32 ZelMEInterPredictionEl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb,
                                 ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint32 *costOut)
{
    const ZelFrameList *rl = ZelMEElInheritedRefList_(layer);
    const bool isStatic = IsStatic(mbInfo);
    // In these two modes the SAD stored for the partition replaces a new measurement.
    const bool reuse = layer->partSadReuse == 2 || layer->partSadReuse == 3;
    // Refinement needs a non-zero sMode, an accuracy finer than whole samples and a macroblock
    // that is not static. Otherwise the inherited vector is only limited and measured.
    const bool refine = layer->sMode != 0 && MeConfig(layer)->accuracyMode != ZelVideoMeAccuracyModeIntPel && !isStatic;
    ZelH264MbNeighbours &nbr = slice->nbr;
    // Cost of one inherited partition at (px, py) of size w x h whose first 4x4 block is blk:
    // its vector limited to the bounds, measured (or the stored SAD), refined where the layer
    // allows. The partition's vector (in and out) is *v.
    const auto partition = [&](ZelH264Mv *v, ZelUint32 r, int px, int py, int w, int h, int blk,
                               bool ownMotionOnChange) -> ZelUint32 {
        const ZelH264Mv inherited = mb->mvL0[blk];
        *v = ZelMEClampMv_(layer, slice->mbX, slice->mbY, inherited, -4 * px, -4 * py);
        PointAt(ctx, layer, mb, rl, r, px, py);
        ZelUint32 cost = reuse ? mbInfo->partSads[blk] : SubSampleSad(ctx, *v, w, h);
        if (refine) {
            cost = ctx->subPelSearchEl(ctx, v, cost, w, h, lambda);
            // A refined vector that moved away from the inherited one can no longer be derived
            // from the lower layer. The 16x16 case passes false, because it settles the flags
            // itself afterwards.
            if (ownMotionOnChange && !ZelH264MvSame(*v, inherited)) {
                mb->base_mode_flag = 0;
                slice->ownMotion = 1;
            }
        }
        return cost;
    };
    switch (mb->mb_type) {
    case 0:
    case 9: {
        ZelH264Mv &p16 = ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0];
        p16 = mb->mvL0[0];
        ZelH264Mv v{0, 0};
        ZelUint32 cost;
        // A static macroblock is evaluated with the zero vector whatever was inherited, and is
        // neither clamped nor refined.
        if (isStatic) {
            PointAt(ctx, layer, mb, rl, mb->ref_idx_l0[0], 0, 0);
            cost = reuse ? mbInfo->partSads[0] : SubSampleSad(ctx, v, 16, 16);
        } else {
            cost = partition(&v, mb->ref_idx_l0[0], 0, 0, 16, 16, 0, false);
        }
        for (int i = 0; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = v;
        *costOut = cost;
        if (mb->mode == ZEL_H264_MB_INTER) {
            mb->base_mode_flag = 0;
            slice->ownMotion = 1;
            // A macroblock in inter mode codes its vector against the median of its neighbours, so
            // the inherited predictor stored above is replaced.
            ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, 0, &p16);
            mb->motion_prediction_flag_l0[0] = 0;
        } else if (ZelH264MvSame(v, mb->mvL0[0])) {
            // The vector came through limiting and refinement unchanged, so the inherited motion
            // can be used as it is.
            mb->base_mode_flag = 1;
            slice->ownMotion = 0;
        } else {
            mb->base_mode_flag = 0;
            slice->ownMotion = 1;
        }
        break;
    }
    case 1:
    case 2: {
        const bool is16x8 = mb->mb_type == 1;
        ZelUint32 sum = 0;
        for (int i = 0; i < 2; ++i) {
            // First 4x4 block of each half: 0 and 8 for 16x8, 0 and 4 for 8x16. It selects the
            // inherited vector, the stored SAD and the predictor slot.
            const int blk = is16x8 ? 8 * i : 4 * i;
            ctx->mvpByShape[is16x8 ? ZEL_H264_ME_MVP16x8 : ZEL_H264_ME_MVP8x16][blk] = mb->mvL0[blk];
            const int e = is16x8 ? ZEL_H264_ME_MV16x8 + 2 * i : ZEL_H264_ME_MV8x16 + i;
            ZelH264Mv v{0, 0};
            sum += partition(&v, mb->ref_idx_l0[is16x8 ? 2 * i : i], is16x8 ? 0 : 8 * i, is16x8 ? 8 * i : 0,
                             is16x8 ? 16 : 8, is16x8 ? 8 : 16, blk, true);
            // Each half covers two quadrants: neighbours in a row for 16x8, hence + 1, and in a
            // column for 8x16, hence + 2.
            ctx->mvByShape[e] = ctx->mvByShape[e + (is16x8 ? 1 : 2)] = v;
        }
        *costOut = sum;
        break;
    }
    case 3:
    case 4: {
        // These tables are indexed by sub type 0 to 3, meaning 8x8, 8x4, 4x8 and 4x4: number of
        // parts, their first 4x4 blocks, the vector and predictor slots, and the part size. They
        // must be kept in step.
        static constexpr int kCount[4] = {1, 2, 2, 4};
        static constexpr int kJ[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
        static constexpr int kMv[4] = {ZEL_H264_ME_MV8x8, ZEL_H264_ME_MV8x4, ZEL_H264_ME_MV4x8, ZEL_H264_ME_MV4x4};
        static constexpr int kMvp[4] = {ZEL_H264_ME_MVP8x8, ZEL_H264_ME_MVP8x4, ZEL_H264_ME_MVP4x8, ZEL_H264_ME_MVP4x4};
        static constexpr int kW[4] = {8, 8, 4, 4}, kH[4] = {8, 4, 8, 4};
        ZelUint32 sum = 0;
        for (int k = 0; k < 4; ++k) {
            nbr.refIdxCache[kRefCell[k]] = mb->ref_idx_l0[k];
            const ZelUint8 s = mb->sub_mb_type[k];
            // A larger sub type would index past the end of the tables.
            ZEL_ASSERT_TEXT(s <= 3, "0", "ZelMEInterPredictionEl_", kFile);
            for (int i = 0; i < kCount[s]; ++i) {
                // For k = 1, sub type 1 and i = 1: j = 2, so blk = 6 at offset (8, 4), which is
                // the lower 8x4 half of the upper right quadrant.
                const int j = kJ[s][i], blk = 4 * k + j;
                ctx->mvpByShape[kMvp[s]][blk] = mb->mvL0[blk];
                ZelH264Mv v{0, 0};
                sum += partition(&v, mb->ref_idx_l0[k], 8 * (k & 1) + 4 * (j & 1), 8 * (k >> 1) + 4 * (j >> 1), kW[s],
                                 kH[s], blk, true);
                ctx->mvByShape[kMv[s] + blk] = v;
            }
        }
        *costOut = sum;
        break;
    }
    default:
        ZEL_ASSERT_TEXT(false, "0", "ZelMEInterPredictionEl_", kFile);
        break;
    }
    for (int k = 0; k < 4; ++k) mb->refPicId[k] = ImageIdOf(layer, mb->ref_idx_l0[k]);
    return 0;
}

ZelInt32 ZelMEInterDecisionEl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb,
                               ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint32 *costOut)
{
    // Macroblocks that are already partitioned, and layers without analysis, keep their inherited
    // shape. The edge flags are cleared first, so that the right and lower neighbours are not
    // handed a discontinuity from here.
    if ((mb->mb_type != 0 && mb->mb_type != 9) || layer->elNoAnalysis) {
        mbInfo->edgeFlags = 0;
        *costOut = ZEL_H264_ME_NO_COST;
        return ZelMEInterPredictionEl_(ctx, layer, slice, mb, mbInfo, lambda, costOut);
    }
    const ZelUint32 addr = slice->mbAddr, w = layer->widthInMbs;
    // The inherited vectors of macroblock m: the snapshot taken before the slices started.
    const auto inherited = [&](ZelUint32 m) -> const ZelH264Mv * {
        // Without a snapshot the vectors are read live from the macroblocks. The index is widened
        // before it is used as an offset, with 16 vectors per macroblock.
        return layer->inheritedMvs != nullptr ? layer->inheritedMvs + 16 * std::size_t(m) : layer->mbs[m].mvL0;
    };
    const ZelH264Mv *v = inherited(addr);
    // edges tells which neighbours exist for the comparison. own tells which of them may pass on
    // finished flags; only the left and upper ones can have been decided already.
    const ZelUint8 edges = layer->edgeAvailability[addr];
    const ZelUint8 own = layer->mbAvailability[addr];
    ZelUint16 flags = 0;
    if (edges & ZEL_H264_AVAIL_A) {
        // A left neighbour of this slice was decided earlier on this thread: its right-edge
        // flags are final and describe the same pairs.
        const ZelUint16 passed = (own & ZEL_H264_AVAIL_A) ? ZelUint16(layer->meMbInfo[addr - 1].edgeFlags & 12u) : 0;
        // Vectors are in 8x8 quadrant order, so the left neighbour's right edge is at 5, offset
        // (12, 0), and 13, offset (12, 8). They face blocks 0 and 8 here. Flags passed on skip the
        // comparison: shifting by two turns the right-edge bits 4 and 8 into the left-edge bits 1
        // and 2.
        const ZelH264Mv *n = inherited(addr - 1);
        if (passed != 0)
            flags |= ZelUint16(passed >> 2);
        else if (Discontinuous(v[0], n[5]))
            flags |= ZEL_H264_EL_EDGE_LEFT_UPPER;
        else if (Discontinuous(v[8], n[13]))
            flags |= ZEL_H264_EL_EDGE_LEFT_LOWER;
    }
    if (edges & 16u) {
        // The right neighbour has not passed anything on, so its inherited vectors are compared
        // directly. Only the first discontinuity found on a side is flagged.
        const ZelH264Mv *n = inherited(addr + 1);
        if (Discontinuous(v[5], n[0]))
            flags |= ZEL_H264_EL_EDGE_RIGHT_UPPER;
        else if (Discontinuous(v[13], n[8]))
            flags |= ZEL_H264_EL_EDGE_RIGHT_LOWER;
    }
    if (edges & ZEL_H264_AVAIL_B) {
        const ZelUint16 passed =
            (own & ZEL_H264_AVAIL_B) ? ZelUint16(layer->meMbInfo[addr - w].edgeFlags & 192u) : 0;
        // The upper neighbour's bottom row is at 10, offset (0, 12), and 14, offset (8, 12),
        // facing blocks 0 and 4. Passed bits 64 and 128 become 16 and 32.
        const ZelH264Mv *n = inherited(addr - w);
        if (passed != 0)
            flags |= ZelUint16(passed >> 2);
        else if (Discontinuous(v[0], n[10]))
            flags |= ZEL_H264_EL_EDGE_TOP_LEFT;
        else if (Discontinuous(v[4], n[14]))
            flags |= ZEL_H264_EL_EDGE_TOP_RIGHT;
    }
    if (edges & 32u) {
        // Blocks 10 and 14, the bottom row here, face blocks 0 and 4 of the macroblock below.
        const ZelH264Mv *n = inherited(addr + w);
        if (Discontinuous(v[10], n[0]))
            flags |= ZEL_H264_EL_EDGE_BOTTOM_LEFT;
        else if (Discontinuous(v[14], n[4]))
            flags |= ZEL_H264_EL_EDGE_BOTTOM_RIGHT;
    }
    // Stored before the decision is made, since the right and lower neighbours in this slice read
    // these flags instead of comparing again.
    mbInfo->edgeFlags = flags;
    *costOut = ZEL_H264_ME_NO_COST;
    // The full search is spent only where inherited motion breaks at an edge. It works on
    // reference 0 alone, so a macroblock with another reference index keeps to the inherited
    // evaluation.
    if (flags != 0 && !IsStatic(mbInfo) && mb->ref_idx_l0[0] == 0) {
        ZelMEInterPredictionElFull_(ctx, layer, slice, mb, mbInfo, lambda, layer->mbAvailability[addr], costOut);
        // Charges four lambda for leaving the inherited mode when the slice signals it per
        // macroblock. The no-result value is left alone, because adding to it would wrap to a
        // small cost.
        if (slice->sh.adaptive_base_mode_flag && *costOut != ZEL_H264_ME_NO_COST) *costOut += 4 * lambda;
        return 0;
    }
    return ZelMEInterPredictionEl_(ctx, layer, slice, mb, mbInfo, lambda, costOut);
}

void ZelMESnapshotInheritedMvs_(const sLyrData *layer, ZelUint32 firstMb, ZelUint32 lastMb)
{
    // lastMb is included, and the range is cut off at the end of the picture. This has to run
    // before the slices start: their decisions compare against the inherited vectors of neighbours
    // that other slices may be working on.
    for (ZelUint32 m = firstMb; m <= lastMb && m < layer->numMbs; ++m) {
        if (layer->inheritedMvs != nullptr)
            std::copy(std::begin(layer->mbs[m].mvL0), std::end(layer->mbs[m].mvL0), layer->inheritedMvs + 16 * std::size_t(m));
        // Flags of the previous picture must not be passed on.
        layer->meMbInfo[m].edgeFlags = 0;
    }
}

} // extern "C"
