// Motion-estimation costs shared by the inter decisions: the start point of a search, the cost
// of the P-skip prediction, and the merging of equal sub-results into larger partitions.
//
// Indices of the context's result vectors (mvByShape) and partition costs (partCost, partSad,
// partMvCost) by shape are given below; predictors (mvpByShape) are indexed by shape row and the
// block-scan index of the partition's first 4x4 block.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_COST_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_COST_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First entries of each shape in mvByShape. */
#define ZEL_H264_ME_MV16x16 0
#define ZEL_H264_ME_MV16x8 4
#define ZEL_H264_ME_MV8x16 8
#define ZEL_H264_ME_MVPSKIP 12
#define ZEL_H264_ME_MV8x8 16
#define ZEL_H264_ME_MV8x4 32
#define ZEL_H264_ME_MV4x8 48
#define ZEL_H264_ME_MV4x4 64
/* Rows of mvpByShape. */
#define ZEL_H264_ME_MVP16x16 0
#define ZEL_H264_ME_MVP16x8 1
#define ZEL_H264_ME_MVP8x16 2
#define ZEL_H264_ME_MVP8x8 3
#define ZEL_H264_ME_MVP8x4 4
#define ZEL_H264_ME_MVP4x8 5
#define ZEL_H264_ME_MVP4x4 6
/* First entries of each shape in partCost, partSad and partMvCost. */
#define ZEL_H264_ME_PART16x16 0
#define ZEL_H264_ME_PART16x8 2
#define ZEL_H264_ME_PART8x16 4
#define ZEL_H264_ME_PART8x8 6
#define ZEL_H264_ME_PART8x4 22
#define ZEL_H264_ME_PART4x8 38
#define ZEL_H264_ME_PART4x4 54

extern const ZelUint16 ZelH264SkipThresholdTable[52];
extern const ZelUint8 ZelH264RefIdxBitsTable[16];
extern const ZelUint8 ZelH264PMbTypeBitsTable[5];
extern const ZelUint8 ZelH264SubMbTypeBitsTable[4];

/* Whole-sample start of a base-layer search for a width x height block at the context's
   srcLuma/refLuma: the zero vector, the rounded predictor (when a component exceeds 3 quarter
   samples) and the context's candidates, the strictly cheapest first; returns its cost and
   reports its SAD and vector cost. */
ZelUint32 ZelMESelectStart_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                            const ZelH264Mv *mvp, ZelH264Mv *startOut, ZelInt32 width, ZelInt32 height,
                            ZelUint32 lambda, ZelUint32 *sadOut, ZelUint32 *mvCostOut);
/* The same for enhancement layers: the rounded predictor's vector cost is estimated from the
   predictor's low two bits. */
ZelUint32 ZelMESelectStartEl_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                              const ZelH264Mv *mvp, ZelH264Mv *startOut, ZelInt32 width, ZelInt32 height,
                              ZelUint32 lambda);
/* 16x16 start of the first reference from the picture analysis: the zero vector at zeroMvSad,
   the rounded predictor, the analysis vectors, the hierarchical vector at hmeSad, then the
   candidates. */
ZelUint32 ZelMESelectStartHme_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                               const ZelH264MeMbInfo *mbInfo, const ZelH264Mv *mvp, ZelH264Mv *startOut,
                               ZelUint32 lambda, ZelUint32 *sadOut, ZelUint32 *mvCostOut);
/* Luma SAD of the macroblock predicted with its (clamped) P-skip vector from the first picture
   of refList; with withChroma the sum of the Cb and Cr SADs in chromaSadOut, otherwise 0. */
ZelUint32 ZelMEPSkipCost_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264EncSlice *slice,
                          const ZelH264Mb *mb, const ZelFrameList *refList, ZelBool withChroma,
                          ZelUint32 *chromaSadOut);
/* The sum of the Cb and Cr SADs of the macroblock predicted with the vector ZelMEPSkipCost_ last
   left in clampedMvs[0], from the first picture of refList (what its withChroma gives). */
ZelUint32 ZelMEPSkipChromaSad_(ZelH264MeContext *ctx, const sLyrData *layer, const ZelH264Mb *mb,
                               const ZelFrameList *refList);
/* Base-layer merge of four 8x8 results into 16x16, 16x8 or 8x16; force replaces the decision
   whatever its cost. */
void ZelMEMergePartitions_(ZelH264MeContext *ctx, ZelH264EncSlice *slice, ZelH264Mb *mb, ZelUint32 *mergedCostOut,
                           ZelUint32 *bestCost, ZelUint32 lambda, ZelBool multiRef, ZelBool force);
/* Enhancement-layer merge: the same shapes on the references of row 4 of refIdxByType, with
   costs taken from the 8x8 decision (total and the four blockCosts) and the 8x8 predictors. */
void ZelMEMergePartitionsEl_(ZelH264MeContext *ctx, ZelH264Mb *mb, ZelUint32 *mergedCostOut, ZelUint32 total,
                             const ZelUint32 *blockCosts, ZelUint32 *bestCost, ZelUint32 lambda);
/* Merge of the four 4x4 results of 8x8 block k into 8x8, 8x4 or 4x8 (ties accepted). */
void ZelMEMergeSubPartitions_(ZelH264MeContext *ctx, ZelH264Mb *mb, ZelUint32 *bestCost, ZelUint32 lambda,
                              ZelUint32 k, ZelBool force);

#ifdef __cplusplus
}

#include <cstddef>

#include "Video/H264/Codec/Encoder/ZelH264MeSad.h"

/* The macroblock's vector limits in quarter samples, read once for all of its blocks. */
struct ZelMEMbLimits {
    ZelInt32 minX, maxX, minY, maxY;
};

inline ZelMEMbLimits ZelMELimitsAt(const sLyrData *layer, const ZelH264EncSlice *slice)
{
    return ZelMEMbLimits{layer->mvClampMinX[slice->mbX], layer->mvClampMaxX[slice->mbX],
                         layer->mvClampMinY[slice->mbY], layer->mvClampMaxY[slice->mbY]};
}

/* v limited as ZelMEClampMv_ limits it, from the limits already read. */
inline ZelH264Mv ZelMEClampWithin(const ZelMEMbLimits &l, ZelH264Mv v)
{
    return ZelMEClampToBounds_(v, l.minX, l.maxX, l.minY, l.maxY);
}

/* The predictor limited to the macroblock's bounds, in whole samples, rounded to the nearest
   with halves up. */
inline ZelH264Mv ZelMERoundedPredictor(const ZelMEMbLimits &l, ZelH264Mv p)
{
    const ZelH264Mv c = ZelMEClampWithin(l, p);
    return ZelH264Mv{ZelInt16((c.x + 2) >> 2), ZelInt16((c.y + 2) >> 2)};
}

/* A chosen start: its cost, SAD and vector cost, and the whole-sample position. */
struct ZelMEStart {
    ZelUint32 cost, sad, mvCost;
    ZelH264Mv start;
};

/* ZelMESelectStart_'s choice for candidates held by the caller (cands[0..numCands), at most
   ZEL_H264_ME_MAX_CAND_MVS of them taken), inline so that the per-block searches pay no call
   and no copies of the candidate list. */
__attribute__((always_inline)) inline ZelMEStart ZelMEPickStart(ZelH264MeContext *ctx, const ZelMEMbLimits &limits,
                                                                ZelH264Mv mvp, const ZelH264Mv *cands,
                                                                ZelInt32 numCands, ZelInt32 width, ZelInt32 height,
                                                                ZelUint32 lambda)
{
    constexpr int kMax = 2 + ZEL_H264_ME_MAX_CAND_MVS, kGroup = ZEL_H264_ME_SAD_MAX_POSITIONS;
    const ZelUint8 *refs[kMax];
    ZelUint32 mvCost[kMax], sads[kMax];
    ZelH264Mv at[kMax];
    const ZelUint8 *const ref = ctx->refLuma;
    const ZelInt32 stride = ctx->refLumaStride;
    int n = 0;
    const auto add = [&](ZelInt32 x, ZelInt32 y) {
        at[n] = ZelH264Mv{ZelInt16(x), ZelInt16(y)};
        refs[n] = ref + std::ptrdiff_t(y) * stride + x;
        mvCost[n++] = lambda * (ZelH264MvDiffBits(mvp.x, 4 * x) + ZelH264MvDiffBits(mvp.y, 4 * y));
    };
    add(0, 0);
    if (mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3) {
        const ZelH264Mv q = ZelMERoundedPredictor(limits, mvp);
        add(q.x, q.y);
    }
    const ZelInt32 m = numCands < ZEL_H264_ME_MAX_CAND_MVS ? numCands : ZEL_H264_ME_MAX_CAND_MVS;
    for (ZelInt32 i = 0; i < m; ++i) add(cands[i].x, cands[i].y);
    for (int i = 0; i < n; i += kGroup)
        ZelH264MeSadN(ctx->srcLuma, ctx->srcLumaStride, refs + i, n - i < kGroup ? n - i : kGroup, stride, width,
                      height, sads + i);
    ctx->sadCount += ZelUint64(n);
    // The first strictly cheapest in the order offered.
    ZelMEStart best{ZEL_H264_ME_NO_COST, 0, 0, {0, 0}};
    for (int i = 0; i < n; ++i)
        if (sads[i] + mvCost[i] < best.cost) best = ZelMEStart{sads[i] + mvCost[i], sads[i], mvCost[i], at[i]};
    return best;
}
#endif

#endif
