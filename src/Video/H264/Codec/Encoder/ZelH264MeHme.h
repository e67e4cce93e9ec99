// Hierarchical-search vectors and static macroblocks. Before the macroblock coders run, the
// image-process workers bring the coarse vectors of the downscaled search to full resolution,
// measure and refine them, make the static-macroblock flags of the spatial layers agree, and
// measure each macroblock's SAD at the zero vector. Workers run on disjoint macroblock ranges,
// one stage at a time, with a barrier between stages; each writes only the records of its range.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_HME_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_HME_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The per-macroblock motion-estimation record, one per macroblock in raster order. */
typedef struct ZelH264MeMbInfo {
    ZelUint32 zeroMvSad;   /* 16x16 SAD at the starting motion (zero vector in the lowest layer) */
    ZelUint32 hmeSad;      /* best SAD known: zeroMvSad, or that of hmeMv when lower */
    ZelUint32 partSads[16]; /* enhancement layers: SADs of the inherited partitions */
    ZelH264Mv hmeMv;       /* full-resolution hierarchical vector, quarter samples */
    ZelUint8 hmeMvValid;   /* 1 when hmeMv beats the starting motion */
    ZelUint16 edgeFlags;
    ZelUint8 mbFlags;      /* static when the low three bits are all set */
    ZelInt32 staticCount;  /* consecutive temporal-level-0 pictures the macroblock was static */
    ZelUint32 coreData;    /* the encoder core's */
    ZelInt32 numAnalysisMvs;
    ZelH264Mv analysisMvs[4];
    ZelUint8 multiRefSearched;
    /* The coarse vector as the evaluation left it: the refinement reads its neighbours' vectors
       here, never from records that another worker may be refining. */
    ZelH264Mv coarseMv;
    /* The first vector and reference index of the last inter decision in a reference picture. */
    ZelH264Mv decidedMv;
    ZelUint8 decidedRefIdx;
} ZelH264MeMbInfo;

#define ZEL_H264_ME_STATIC_FLAGS 7u

/* Limits v to [minX, maxX] x [minY, maxY], the lower bound first. */
static inline ZelH264Mv ZelMEClampToBounds_(ZelH264Mv v, ZelInt32 minX, ZelInt32 maxX, ZelInt32 minY, ZelInt32 maxY)
{
    ZelInt32 x = v.x, y = v.y;
    if (x < minX) x = minX;
    if (x > maxX) x = maxX;
    if (y < minY) y = minY;
    if (y > maxY) y = maxY;
    ZelH264Mv r;
    r.x = (ZelInt16)x;
    r.y = (ZelInt16)y;
    return r;
}

/* Limits v to the layer's bounds at macroblock (column, row), shifted by (ox, oy). Inline: the
   searches clamp every start candidate, and a call cost as much as the clamp. */
static inline ZelH264Mv ZelMEClampMv_(const sLyrData *layer, ZelUint32 column, ZelUint32 row, ZelH264Mv v, ZelInt32 ox,
                                      ZelInt32 oy)
{
    return ZelMEClampToBounds_(v, layer->mvClampMinX[column] + ox, layer->mvClampMaxX[column] + ox,
                               layer->mvClampMinY[row] + oy, layer->mvClampMaxY[row] + oy);
}

/* Measures each macroblock's clamped coarse vector; returns the sum of hmeSad over the range.
   ctx receives the source and reference pointers of each macroblock. */
ZelUint32 ZelMEEvaluateHmeMv_(const sLyrData *layer, ZelH264MeContext *ctx, ZelUint32 firstMb, ZelUint32 lastMb);
/* Refines the valid vectors over +-1 sample with the neighbours' coarse vectors as predictors;
   returns the sum of hmeSad over the range afterwards. Runs after the evaluation of every
   worker has finished. */
ZelUint32 ZelMERefineHmeMv_(const sLyrData *layer, ZelH264MeContext *ctx, ZelUint32 firstMb, ZelUint32 lastMb);
/* Walks layerIndex layers down from layer, making the static flags and counters of each pair
   agree over this worker's ranges (indexed by layer number minus one, the lowest layer being
   number one), then measures the zero-vector SADs of the lowest layer reached. */
void ZelMEPropagateStaticMbs_(const sLyrData *layer, ZelUint32 layerIndex, const ZelUint32 *firstMbs,
                              const ZelUint32 *lastMbs);
/* The walk of ZelMEPropagateStaticMbs_ alone (no zero-vector SADs), calling beforePair (when
   set) before each pair: workers that share the layers wait there until every one has finished
   the pair above, whose flags the next pair reads over other workers' ranges. Returns the
   lowest layer reached. */
const sLyrData *ZelMEPropagateStaticFlags_(const sLyrData *layer, ZelUint32 layerIndex, const ZelUint32 *firstMbs,
                                           const ZelUint32 *lastMbs, void (*beforePair)(void *), void *context);

/* Enhancement layers: the SAD of the motion the macroblock at (mbX, mbY) inherits from its base
   layer, per partition (partSads at each partition's first 4x4 block) and in total
   (zeroMvSad), with each vector clamped to the layer's bounds moved by its partition offset
   (written to the context's clampedMvs). mb_type 5 and above count as 16x16. */
void ZelMECalculateSadOfHmeMvEnhLyr_(const sLyrData *layer, ZelH264MeContext *ctx, const ZelFrameList *refList,
                                     ZelUint32 mbX, ZelUint32 mbY, const ZelH264Mb *mb, ZelH264MeMbInfo *mbInfo);
/* The same for every macroblock of a slice firstMb..lastMb, counted in base-layer macroblocks
   when the layer is not one-to-one with its base (each covers up to four of this layer's). */
void ZelMECalculateSadOfHmeMvEnhLyrSlice_(const sLyrData *layer, ZelH264MeContext *ctx, ZelUint32 firstMb,
                                          ZelUint32 lastMb);

#ifdef __cplusplus
}
#endif

#endif
