// Start points, P-skip cost and partition merging of the motion-estimation drivers.
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

namespace {

// x and y are whole samples relative to ctx->refLuma and may be negative, so the row offset is
// widened to ptrdiff_t before the multiplication. Nothing is range-checked here: the caller must
// offer positions whose whole block can be read from the reference plane.
ZelUint32 CostSadAt(const ZelH264MeContext *ctx, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height)
{
    return ZelSadBlock(ctx->srcLuma, ctx->srcLumaStride, ctx->refLuma + std::ptrdiff_t(y) * ctx->refLumaStride + x,
                       ctx->refLumaStride, ZelUint32(width), ZelUint32(height));
}

// Keeps the cheapest start offered so far. It must begin at ZEL_H264_ME_NO_COST so that a real
// offer can replace it; the zero vector it also begins with is what remains if none does.
struct Running {
    ZelUint32 cost, sad, mvCost;
    ZelH264Mv start;
    void Offer(ZelUint32 s, ZelUint32 m, ZelInt32 x, ZelInt32 y)
    {
        // An equal cost does not replace the holder, so the order of the offers decides ties. The
        // selectors rely on this by offering the zero vector first and the context's candidates
        // last.
        if (s + m >= cost) return;
        cost = s + m;
        sad = s;
        mvCost = m;
        start = ZelH264Mv{ZelInt16(x), ZelInt16(y)};
    }
};

void OfferCandidates(ZelH264MeContext *ctx, const ZelH264Mv &mvp, ZelInt32 width, ZelInt32 height, ZelUint32 lambda,
                     Running &r)
{
    // The count may exceed the capacity of candMvs, so both limits are needed to stay inside the
    // array; entries past the capacity are ignored.
    for (ZelInt32 i = 0; i < ctx->numCandMvs && i < ZEL_H264_ME_MAX_CAND_MVS; ++i) {
        const ZelH264Mv c = ctx->candMvs[i];
        ++ctx->sadCount;
        // Candidates are whole-sample vectors while the predictor is in quarter samples, hence the
        // factor 4: candidate x = 5 against mvp.x = 18 is charged for the difference between 18
        // and 20.
        r.Offer(CostSadAt(ctx, c.x, c.y, width, height),
                lambda * (ZelH264MvDiffBits(mvp.x, 4 * c.x) + ZelH264MvDiffBits(mvp.y, 4 * c.y)), c.x, c.y);
    }
}

// Prices the rounded predictor from the predictor's fraction alone. The mask limits the table
// index to 1535..1538 for a predictor of any size or sign: 19 and -13 both give 3. Clamping of the
// position is not reflected in this price.
ZelUint32 EstimatedBits(ZelH264Mv mvp)
{
    return ZelUint32(ZelH264MvBitsTable[1535 + (mvp.x & 3)]) + ZelH264MvBitsTable[1535 + (mvp.y & 3)];
}

ZelUint32 ZeroVectorBits(ZelH264Mv mvp)
{
    return ZelH264MvDiffBits(mvp.x, 0) + ZelH264MvDiffBits(mvp.y, 0);
}

} // namespace

extern "C" {

const ZelUint16 ZelH264SkipThresholdTable[52] = {
    1,   1,   1,   1,   1,   2,   3,   3,   5,   7,   9,   12,  16,  16,   19,   23,   28,   35,
    43,  52,  63,  76,  86,  97,  107, 110, 116, 125, 134, 147, 167, 189,  215,  265,  310,  362,
    424, 496, 563, 639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};
const ZelUint8 ZelH264RefIdxBitsTable[16] = {1, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 9};
const ZelUint8 ZelH264PMbTypeBitsTable[5] = {1, 3, 3, 5, 5};
const ZelUint8 ZelH264SubMbTypeBitsTable[4] = {1, 3, 3, 5};

ZelUint32 ZelMESelectStart_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                            const ZelH264Mv *mvp, ZelH264Mv *startOut, ZelInt32 width, ZelInt32 height,
                            ZelUint32 lambda, ZelUint32 *sadOut, ZelUint32 *mvCostOut)
{
    // The choice is made by the inline picker, which also adds the positions it measured to
    // ctx->sadCount. This entry point supplies the limits for the slice's current macroblock and
    // the context's own candidate list.
    const ZelMEStart s =
        ZelMEPickStart(ctx, ZelMELimitsAt(layer, slice), *mvp, ctx->candMvs, ctx->numCandMvs, width, height, lambda);
    *startOut = s.start;
    *sadOut = s.sad;
    *mvCostOut = s.mvCost;
    return s.cost;
}

ZelUint32 ZelMESelectStartEl_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                              const ZelH264Mv *mvp, ZelH264Mv *startOut, ZelInt32 width, ZelInt32 height,
                              ZelUint32 lambda)
{
    Running r{ZEL_H264_ME_NO_COST, 0, 0, {0, 0}};
    ++ctx->sadCount;
    r.Offer(CostSadAt(ctx, 0, 0, width, height), lambda * ZeroVectorBits(*mvp), 0, 0);
    // The test looks at the unclamped predictor, and one component outside -3..3 is enough. At (3,
    // -3) no second SAD is spent; at (4, 0) the position (4 + 2) >> 2 = 1 is tried as well.
    if (std::abs(mvp->x) > 3 || std::abs(mvp->y) > 3) {
        const ZelH264Mv q = ZelMERoundedPredictor(ZelMELimitsAt(layer, slice), *mvp);
        ++ctx->sadCount;
        // For mvp (19, -13) the position is (5, -3), and both components are priced from low bits
        // 3. At 5 bits each and lambda 2 the vector cost is 20.
        r.Offer(CostSadAt(ctx, q.x, q.y, width, height), lambda * EstimatedBits(*mvp), q.x, q.y);
    }
    OfferCandidates(ctx, *mvp, width, height, lambda, r);
    *startOut = r.start;
    return r.cost;
}

ZelUint32 ZelMESelectStartHme_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                               const ZelH264MeMbInfo *mbInfo, const ZelH264Mv *mvp, ZelH264Mv *startOut,
                               ZelUint32 lambda, ZelUint32 *sadOut, ZelUint32 *mvCostOut)
{
    Running r{ZEL_H264_ME_NO_COST, 0, 0, {0, 0}};
    // The zero-vector SAD was measured beforehand and is taken from mbInfo, so ctx->sadCount does
    // not grow for it.
    r.Offer(mbInfo->zeroMvSad, lambda * ZeroVectorBits(*mvp), 0, 0);
    if (std::abs(mvp->x) > 3 || std::abs(mvp->y) > 3) {
        const ZelH264Mv q = ZelMERoundedPredictor(ZelMELimitsAt(layer, slice), *mvp);
        ++ctx->sadCount;
        r.Offer(CostSadAt(ctx, q.x, q.y, 16, 16), lambda * EstimatedBits(*mvp), q.x, q.y);
    }
    // codedImage may be null, so it is tested before its cycleIndex is read. If one condition
    // fails, the search simply goes on without the analysis vectors.
    if (layer->uncoveredRegionHandler && layer->codedImage != nullptr && layer->codedImage->cycleIndex != 1 &&
        mbInfo->numAnalysisMvs != 0) {
        // numAnalysisMvs only opens this loop; the whole array is walked whatever its value. Zero
        // entries are skipped because the zero vector has already been offered.
        for (const ZelH264Mv &a : mbInfo->analysisMvs) {
            if (a.x == 0 && a.y == 0) continue;
            const ZelH264Mv c = ZelMEClampMv_(layer, slice->mbX, slice->mbY, a, 0, 0);
            ++ctx->sadCount;
            r.Offer(CostSadAt(ctx, c.x >> 2, c.y >> 2, 16, 16),
                    lambda * (ZelH264MvDiffBits(mvp->x, a.x) + ZelH264MvDiffBits(mvp->y, a.y)), c.x >> 2, c.y >> 2);
        }
    }
    // hmeMv is in quarter samples: its bits are counted at that precision, but the start is cut to
    // whole samples. The arithmetic shift rounds towards minus infinity, so (21, -11) starts at
    // (5, -3). hmeSad replaces a measurement, and sadCount stays as it is.
    if (mbInfo->hmeMvValid) {
        const ZelH264Mv h = mbInfo->hmeMv;
        r.Offer(mbInfo->hmeSad, lambda * (ZelH264MvDiffBits(mvp->x, h.x) + ZelH264MvDiffBits(mvp->y, h.y)), h.x >> 2,
                h.y >> 2);
    }
    OfferCandidates(ctx, *mvp, 16, 16, lambda, r);
    *startOut = r.start;
    *sadOut = r.sad;
    *mvCostOut = r.mvCost;
    return r.cost;
}

ZelUint32 ZelMEPSkipCost_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                          const ZelH264Mb *mb, const ZelFrameList *refList, ZelBool withChroma,
                          ZelUint32 *chromaSadOut)
{
    // The list must hold a first picture, as entry 0 is dereferenced without a test.
    const ZelVideoCodecImage &ref = refList->refPicList0[0]->image;
    // This redirects the context itself, and the new reference pointer and stride stay in force
    // after the return. Later searches with the same context read from this picture until someone
    // sets them again.
    ctx->refLuma = ref.lumaOrigin + mb->lumaOffset;
    ctx->refLumaStride = ZelInt32(ref.lumaPitch);
    // The caller fills only the first P-skip entry. It is spread over all four quadrants before
    // clamping, so mvByShape keeps the vector as predicted.
    for (int i = 1; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MVPSKIP + i] = ctx->mvByShape[ZEL_H264_ME_MVPSKIP];
    const ZelH264Mv v = ZelMEClampMv_(layer, slice->mbX, slice->mbY, ctx->mvByShape[ZEL_H264_ME_MVPSKIP], 0, 0);
    // The clamped vector is kept apart because the chroma SAD must use the same displacement as
    // the luma SAD below.
    ctx->clampedMvs[0] = v;
    // The shift and the mask split a quarter-sample vector consistently for negative values too:
    // -6 gives whole sample -2 and fraction 2, since -2 * 4 + 2 = -6.
    const ZelUint8 *p = ctx->refLuma + std::ptrdiff_t(v.y >> 2) * ctx->refLumaStride + (v.x >> 2);
    ZelUint32 sad;
    // Or-ing the components finds a fraction in either of them with one test. (8, 0) is whole and
    // is compared directly in the reference; (1, 0) has to be interpolated into predBuf first.
    if (((v.x | v.y) & 3) != 0) {
        ZelH264LumaMc(p, ctx->refLumaStride, ctx->predBuf, 16, v.x & 3, v.y & 3, 16, 16);
        sad = ZelSad16x16(ctx->srcLuma, ctx->srcLumaStride, ctx->predBuf, 16);
    } else {
        sad = ZelSad16x16(ctx->srcLuma, ctx->srcLumaStride, p, ctx->refLumaStride);
    }
    // One count covers the macroblock; the chroma SADs are not added to it.
    ++ctx->sadCount;
    *chromaSadOut = withChroma ? ZelMEPSkipChromaSad_(ctx, layer, mb, refList) : 0u;
    return sad;
}

ZelUint32 ZelMEPSkipChromaSad_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264Mb *mb,
                               const ZelFrameList *refList)
{
    const ZelVideoCodecImage &ref = refList->refPicList0[0]->image;
    const ZelVideoCodecImage &cur = layer->curImage->image;
    // This depends on state left in the context, so the call must follow ZelMEPSkipCost_ for the
    // same macroblock, before clampedMvs[0] is overwritten.
    const ZelH264Mv v = ctx->clampedMvs[0];
    const ZelUint8 *refPlanes[2] = {ref.uOrigin, ref.vOrigin};
    const ZelUint8 *srcPlanes[2] = {cur.uOrigin, cur.vOrigin};
    ZelUint32 chroma = 0;
    for (int c = 0; c < 2; ++c) {
        const ZelInt32 stride = ZelInt32(ref.chromaPitch);
        // Chroma has half the luma resolution here, so the same vector counts in eighths of a
        // chroma sample. x = 8 is two luma samples and exactly one chroma sample; x = -6 becomes
        // whole sample -1 with fraction 2.
        const ZelUint8 *q = refPlanes[c] + mb->chromaOffset + std::ptrdiff_t(v.y >> 3) * stride + (v.x >> 3);
        const ZelUint8 *s = srcPlanes[c] + mb->srcChromaOffset;
        if (((v.x | v.y) & 7) != 0) {
            // predBuf is scratch space: this overwrites a luma prediction left there, and Cr
            // overwrites Cb. That works because each SAD is taken before the next prediction is
            // written.
            ZelH264ChromaMc(q, stride, ctx->predBuf, 8, v.x & 7, v.y & 7, 8, 8);
            chroma += ZelSadBlock(s, ZelInt32(cur.chromaPitch), ctx->predBuf, 8, 8, 8);
        } else {
            chroma += ZelSadBlock(s, ZelInt32(cur.chromaPitch), q, stride, 8, 8);
        }
    }
    return chroma;
}

void ZelMEMergePartitions_(ZelH264MeContext *ctx, ZelH264EncSlice *slice, ZelH264Mb *mb, ZelUint32 *mergedCostOut,
                           ZelUint32 *bestCost, ZelUint32 lambda, ZelBool multiRef, ZelBool force)
{
    ZelH264Mv mv[4];
    ZelUint8 ref[4];
    // Each block's vector also as one word, so that two vectors compare at once.
    ZelUint32 unit[4];
    for (int k = 0; k < 4; ++k) {
        // Each 8x8 block owns four consecutive vector entries, one for each 4x4 block, so the
        // first of each four stands for the block. The SADs below follow the same step, at 0, 4, 8
        // and 12.
        mv[k] = ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k];
        ref[k] = ctx->refIdxByType[3][k];
        std::memcpy(&unit[k], &mv[k], sizeof unit[k]);
    }
    const ZelUint32 *sad8 = &ctx->partSad[ZEL_H264_ME_PART8x8];
    ZelH264MbNeighbours &nbr = slice->nbr;
    const auto bits = [](ZelH264Mv a, ZelH264Mv b) { return ZelH264MvDiffBits(a.x, b.x) + ZelH264MvDiffBits(a.y, b.y); };
    // partMvCost holds vector bits only, so the reference bits are added apart, and only when
    // there is a choice of reference. The mask keeps the index inside the 16 entries.
    const auto refBits = [&](ZelUint8 r) { return multiRef ? lambda * ZelH264RefIdxBitsTable[r & 15] : 0u; };
    // Blocks 0 and 1 are the upper row, 2 and 3 the lower one. An XOR of two units is zero only
    // for equal vectors, so the OR is zero only if both rows match. References must match too,
    // since equal vectors into different pictures are different predictions.
    const bool pair16x8 = ((unit[0] ^ unit[1]) | (unit[2] ^ unit[3])) == 0 && ref[0] == ref[1] && ref[2] == ref[3];
    const bool columns = ((unit[0] ^ unit[2]) | (unit[1] ^ unit[3])) == 0 && ref[0] == ref[2] && ref[1] == ref[3];
    enum { None, M16x16, M16x8, M8x16 } candidate = None;
    // If both rows and columns match, all four blocks are the same and 16x16 applies; only one of
    // the two leaves a two-way split, and neither leaves nothing to merge.
    if (columns) candidate = pair16x8 ? M16x16 : M8x16;
    else if (pair16x8) candidate = M16x8;

    if (candidate == M16x16) {
        // The 16x16 search already holds this vector, so there is nothing new to evaluate. The
        // return comes before force is looked at and leaves every output untouched.
        if (ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV16x16], mv[0])) return;
        // With a common vector and reference, the 8x8 SADs add up to the SAD of the whole
        // macroblock, so no samples are read again: 100 + 101 + 102 + 103 = 406.
        const ZelUint32 sadSum = sad8[0] + sad8[4] + sad8[8] + sad8[12];
        const ZelUint32 cost16 = sadSum + lambda * bits(mv[0], ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0]);
        // All four references are equal on this path, so ref[2] stands for any of them. The
        // reference and type bits enter only this comparison; partCost below stores cost16 without
        // them.
        const ZelUint32 cmp = cost16 + refBits(ref[2]) + lambda * ZelH264PMbTypeBitsTable[0];
        if (!force && cmp >= *bestCost) return;
        *bestCost = cmp;
        *mergedCostOut = cmp;
        mb->mb_type = 0;
        for (int i = 0; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = mv[0];
        ctx->partCost[ZEL_H264_ME_PART16x16] = cost16;
        ctx->partSad[ZEL_H264_ME_PART16x16] = sadSum;
        // A motion vector predictor depends on the reference index, so when the merged reference
        // differs from the stored one, the 16x16 predictor has to be derived again.
        if (ref[0] != ctx->refIdxByType[0][0]) {
            for (int i = 0; i < 4; ++i) ctx->refIdxByType[0][i] = ref[0];
            ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ref[0], &ctx->mvpByShape[ZEL_H264_ME_MVP16x16][0]);
        }
        return;
    }
    if (candidate == None) return;
    const bool is16x8 = candidate == M16x8;
    // Partition 0 and 1: its vector, reference, and the two 8x8 blocks it joins.
    const int second = is16x8 ? 2 : 1;
    const ZelH264Mv v0 = mv[0], v1 = mv[second];
    const ZelUint8 r0 = ref[0], r1 = ref[second];
    const int row = is16x8 ? 1 : 2, mvpRow = is16x8 ? ZEL_H264_ME_MVP16x8 : ZEL_H264_ME_MVP8x16;
    const int mvBase = is16x8 ? ZEL_H264_ME_MV16x8 : ZEL_H264_ME_MV8x16;
    const int part = is16x8 ? ZEL_H264_ME_PART16x8 : ZEL_H264_ME_PART8x16;
    // The second partition begins at 4x4 block 8 in scan order when it is the lower half, and at
    // block 4 when it is the right half.
    const int mvpEntry1 = is16x8 ? 8 : 4;
    if (is16x8) {
        ctx->refIdxByType[1][0] = ctx->refIdxByType[1][1] = r0;
        ctx->refIdxByType[1][2] = ctx->refIdxByType[1][3] = r1;
    } else {
        ctx->refIdxByType[2][0] = ctx->refIdxByType[2][2] = r0;
        ctx->refIdxByType[2][1] = ctx->refIdxByType[2][3] = r1;
    }
    ZelH264Mv &p0 = ctx->mvpByShape[mvpRow][0], &p1 = ctx->mvpByShape[mvpRow][mvpEntry1];
    ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, is16x8, !is16x8, r0, 0, 0, is16x8 ? 3 : 1, &p0);
    // Partition 1 is predicted with partition 0 as a neighbour, so v0 and r0 must be in the cache
    // between the two prediction calls. The entries belong to the slice and remain changed after
    // the return.
    nbr.mvCache[is16x8 ? 13 : 8] = v0;
    nbr.refIdxCache[5] = r0;
    ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, is16x8, !is16x8, r1, is16x8 ? 2 : 1, 0, is16x8 ? 3 : 1, &p1);
    const ZelUint32 sadA = is16x8 ? sad8[0] + sad8[4] : sad8[0] + sad8[8];
    const ZelUint32 sadB = is16x8 ? sad8[8] + sad8[12] : sad8[4] + sad8[12];
    ctx->partMvCost[part] = lambda * bits(v0, p0);
    ctx->partMvCost[part + 1] = lambda * bits(v1, p1);
    ctx->partSad[part] = sadA;
    ctx->partSad[part + 1] = sadB;
    ctx->partCost[part] = sadA + ctx->partMvCost[part];
    ctx->partCost[part + 1] = sadB + ctx->partMvCost[part + 1];
    // The 3 bits equal the ZelH264PMbTypeBitsTable entries for types 1 and 2, the values row can
    // take. Unlike the stored partition costs, the total includes type and reference bits.
    const ZelUint32 total = ctx->partCost[part] + ctx->partCost[part + 1] + lambda * 3 + refBits(r0) + refBits(r1);
    if (is16x8) {
        ctx->mvByShape[mvBase + 0] = ctx->mvByShape[mvBase + 1] = v0;
        ctx->mvByShape[mvBase + 2] = ctx->mvByShape[mvBase + 3] = v1;
    } else {
        ctx->mvByShape[mvBase + 0] = ctx->mvByShape[mvBase + 2] = v0;
        ctx->mvByShape[mvBase + 1] = ctx->mvByShape[mvBase + 3] = v1;
    }
    // Unless forced, a tie keeps the earlier decision. The vectors, predictors and costs of this
    // shape are stored by now either way, so mb_type alone tells whether it won. mergedCostOut is
    // written only by the 16x16 path.
    if (force || total < *bestCost) {
        *bestCost = total;
        mb->mb_type = ZelUint8(row);
    }
}

void ZelMEMergePartitionsEl_(ZelH264MeContext *ctx, ZelH264Mb *mb, ZelUint32 *mergedCostOut, ZelUint32 total,
                             const ZelUint32 *blockCosts, ZelUint32 *bestCost, ZelUint32 lambda)
{
    ZelH264Mv mv[4], p[4];
    ZelUint8 ref[4];
    for (int k = 0; k < 4; ++k) {
        mv[k] = ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k];
        p[k] = ctx->mvpByShape[ZEL_H264_ME_MVP8x8][4 * k];
        ref[k] = ctx->refIdxByType[4][k];
    }
    // Vector bits of block k against its own 8x8 predictor, the share of the block's cost that
    // merging can take back.
    const auto bits = [&](int k) { return ZelH264MvDiffBits(mv[k].x, p[k].x) + ZelH264MvDiffBits(mv[k].y, p[k].y); };
    const bool pair16x8 = ref[0] == ref[1] && ref[2] == ref[3] && ZelH264MvSame(mv[0], mv[1]) && ZelH264MvSame(mv[2], mv[3]);
    const bool columns = ref[0] == ref[2] && ref[1] == ref[3] && ZelH264MvSame(mv[0], mv[2]) && ZelH264MvSame(mv[1], mv[3]);
    if (columns && pair16x8) {
        for (ZelUint8 &r : mb->ref_idx_l0) r = ctx->refIdxByType[0][0];
        if (ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV16x16], mv[0])) return;
        // Nothing is measured again: the merged cost is the 8x8 total less the bits no longer
        // sent, with block 0 keeping its vector. For total 200, lambda 2 and 8 vector bits per
        // block this is 200 - 2 * (8 + 24) = 136.
        const ZelUint32 cost16 = total - lambda * (8 + bits(1) + bits(2) + bits(3));
        if (cost16 < *bestCost) {
            mb->mb_type = 0;
            *bestCost = cost16;
            *mergedCostOut = cost16;
            for (int i = 0; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MV16x16 + i] = mv[0];
            ctx->partCost[ZEL_H264_ME_PART16x16] = cost16;
        }
        return;
    }
    if (!columns && !pair16x8) return;
    const bool is16x8 = pair16x8;
    // The second 8x8 block of each partition gives up its vector bits.
    const int a1 = is16x8 ? 1 : 2, b0 = is16x8 ? 2 : 1;
    // Block 3 is always the second block of the second partition; a1 is the second of the first.
    // With the same numbers as above, the cost is 200 - 12 - 2 * 16 = 156.
    const ZelUint32 cost = total - lambda * 6 - lambda * (bits(a1) + bits(3));
    const int part = is16x8 ? ZEL_H264_ME_PART16x8 : ZEL_H264_ME_PART8x16;
    // With block costs 30 and 31, lambda 2 and 8 vector bits, partition 0 costs 30 + 31 - 4 - 16 =
    // 41.
    ctx->partCost[part] = blockCosts[0] + blockCosts[a1] - 2 * lambda - lambda * bits(a1);
    ctx->partCost[part + 1] = blockCosts[b0] + blockCosts[3] - 2 * lambda - lambda * bits(3);
    if (is16x8) {
        ctx->mvByShape[ZEL_H264_ME_MV16x8] = ctx->mvByShape[ZEL_H264_ME_MV16x8 + 1] = mv[0];
        ctx->mvByShape[ZEL_H264_ME_MV16x8 + 2] = ctx->mvByShape[ZEL_H264_ME_MV16x8 + 3] = mv[2];
        // The predictor of each partition's first 8x8 block is reused, which matches the vector
        // bits left in the cost. No neighbour cache is needed here.
        ctx->mvpByShape[ZEL_H264_ME_MVP16x8][0] = p[0];
        ctx->mvpByShape[ZEL_H264_ME_MVP16x8][8] = p[2];
    } else {
        ctx->mvByShape[ZEL_H264_ME_MV8x16] = ctx->mvByShape[ZEL_H264_ME_MV8x16 + 2] = mv[0];
        ctx->mvByShape[ZEL_H264_ME_MV8x16 + 1] = ctx->mvByShape[ZEL_H264_ME_MV8x16 + 3] = mv[1];
        ctx->mvpByShape[ZEL_H264_ME_MVP8x16][0] = p[0];
        ctx->mvpByShape[ZEL_H264_ME_MVP8x16][4] = p[1];
    }
    // The shape's vectors, predictors and costs are already stored; the macroblock's type and
    // reference indices change only if the merge is strictly cheaper.
    if (cost < *bestCost) {
        *bestCost = cost;
        mb->mb_type = is16x8 ? 1 : 2;
        const ZelUint8 r0 = ref[0], r1 = ref[b0];
        if (is16x8) {
            mb->ref_idx_l0[0] = mb->ref_idx_l0[1] = r0;
            mb->ref_idx_l0[2] = mb->ref_idx_l0[3] = r1;
        } else {
            mb->ref_idx_l0[0] = mb->ref_idx_l0[2] = r0;
            mb->ref_idx_l0[1] = mb->ref_idx_l0[3] = r1;
        }
    }
}

void ZelMEMergeSubPartitions_(ZelH264MeContext *ctx, ZelH264Mb *mb, ZelUint32 *bestCost, ZelUint32 lambda,
                              ZelUint32 k, ZelBool force)
{
    const ZelH264Mv *w = &ctx->mvByShape[ZEL_H264_ME_MV4x4 + 4 * k];
    const ZelUint32 *sad = &ctx->partSad[ZEL_H264_ME_PART4x4 + 4 * k];
    // These costs already contain lambda, so they are added below without multiplying again.
    const ZelUint32 *mvc = &ctx->partMvCost[ZEL_H264_ME_PART4x4 + 4 * k];
    const bool pair8x4 = ZelH264MvSame(w[0], w[1]) && ZelH264MvSame(w[2], w[3]);
    const bool columns = ZelH264MvSame(w[0], w[2]) && ZelH264MvSame(w[1], w[3]);
    if (columns && pair8x4) {
        // The 8x8 search already has this vector, so the block keeps its decision, even with
        // force.
        if (ZelH264MvSame(ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k], w[0])) return;
        const ZelUint32 sum = sad[0] + sad[1] + sad[2] + sad[3];
        // One vector is sent instead of four, so only block 0's vector cost remains. With lambda
        // 3, SADs 10, 20, 30, 40 and a vector cost of 1 this is 3 + 100 + 1 = 104, which an
        // incoming best of 104 still accepts.
        const ZelUint32 cost = lambda + sum + mvc[0];
        if (!force && cost > *bestCost) return;
        mb->sub_mb_type[k] = 0;
        for (int i = 0; i < 4; ++i) ctx->mvByShape[ZEL_H264_ME_MV8x8 + 4 * k + ZelUint32(i)] = w[0];
        // The stored cost leaves out the lambda added for the sub-type, while bestCost includes
        // it.
        ctx->partCost[ZEL_H264_ME_PART8x8 + 4 * k] = cost - lambda;
        ctx->partSad[ZEL_H264_ME_PART8x8 + 4 * k] = sum;
        *bestCost = cost;
        return;
    }
    if (pair8x4) {
        // Entries follow the first 4x4 block of each part: the lower 8x4 starts at block 2, hence
        // e + 2, while the right 4x8 further down starts at block 1, hence e + 1.
        const ZelUint32 e = ZEL_H264_ME_PART8x4 + 4 * k;
        ctx->partSad[e] = sad[0] + sad[1];
        ctx->partSad[e + 2] = sad[2] + sad[3];
        ctx->partCost[e] = ctx->partSad[e] + mvc[0];
        ctx->partCost[e + 2] = ctx->partSad[e + 2] + mvc[2];
        const ZelUint32 cost = lambda * 3 + ctx->partCost[e] + ctx->partCost[e + 2];
        if (!force && cost > *bestCost) return;
        mb->sub_mb_type[k] = 1;
        ZelH264Mv *v = &ctx->mvByShape[ZEL_H264_ME_MV8x4 + 4 * k];
        v[0] = v[1] = w[0];
        v[2] = v[3] = w[2];
        *bestCost = cost;
        return;
    }
    // Only the left and right pairs match here, as the full match returned above. The entries are
    // written before the cost test, so they change even when the merge is refused; sub_mb_type,
    // the vectors and bestCost do not.
    if (columns) {
        const ZelUint32 e = ZEL_H264_ME_PART4x8 + 4 * k;
        ctx->partSad[e] = sad[0] + sad[2];
        ctx->partSad[e + 1] = sad[1] + sad[3];
        ctx->partMvCost[e] = mvc[0];
        ctx->partMvCost[e + 1] = mvc[1];
        ctx->partCost[e] = ctx->partSad[e] + mvc[0];
        ctx->partCost[e + 1] = ctx->partSad[e + 1] + mvc[1];
        // With lambda 3, SADs 10, 20, 30, 40 and vector costs 1 and 2: 9 + (40 + 1) + (60 + 2) =
        // 112.
        const ZelUint32 cost = lambda * 3 + ctx->partCost[e] + ctx->partCost[e + 1];
        if (!force && cost > *bestCost) return;
        mb->sub_mb_type[k] = 2;
        ZelH264Mv *v = &ctx->mvByShape[ZEL_H264_ME_MV4x8 + 4 * k];
        v[0] = v[2] = w[0];
        v[1] = v[3] = w[1];
        *bestCost = cost;
    }
}

} // extern "C"
