// Motion-vector reference candidates of the VP9 bitstream: for one inter block and one reference
// frame, the nearest and near candidate vectors and the inter-mode context from the neighbouring
// units, the co-located unit of the previous frame, and vectors of other references (negated
// where their sign bias differs). Encoder and decoder call the same search, so both derive the
// same candidates.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_INTER_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_INTER_H

#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The sub-blocks whose vectors the first two candidates (above, then left) give: the whole
   block, then sub-blocks 0..3 of a block below 8x8. */
extern const ZelUint32 ZelVp9SubBlockSelectors[5][2];

/* Candidates of refFrame (1..3) for the block at (miCol, miRow) of size 2^widthLog2 x
   2^heightLog2 (3 and 3 below 8x8); mi and miInter address the block's own units, prevMiInter the
   previous frame's co-located unit or NULL; colLimit and rowLimit are the layer's MiCols and
   MiRows: they bound the candidate units and the clamp (a tile's end never bounds them, as no
   candidate lies right of the block's own columns); aAvailNum and lAvailNum (at most 3) the usable
   unit rows above and columns left within the tile. mvList gets the two candidates, clamped to 16
   samples beyond the layer; modeCtx the inter-mode context. */
void ZelVp9FindMvRefs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter, const ZelVp9MiInter *prevMiInter,
                       ZelUint32 stride, ZelUint8 refFrame, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                       ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                       const ZelUint32 *subBlockSel, ZelVp9Mv mvList[2], ZelUint8 *modeCtx);
/* Whole blocks: for each non-zero entry of refFrames, nearest, near and best (the nearest) with
   the precision the header allows, and the mode context; zero entries leave their outputs. */
void ZelVp9FindBestRefMvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                           const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                           ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit,
                           ZelUint32 aAvailNum, ZelUint32 lAvailNum, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2],
                           ZelVp9Mv bestMv[2], ZelUint8 modeCtx[2]);
/* One 4x4 sub-block (0..3) of a block below 8x8, from the vectors its earlier sub-blocks hold in
   miInter. */
void ZelVp9AppendSub8x8Mvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                            const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                            ZelUint32 miRow, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                            ZelUint32 subBlockIdx, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2], ZelUint8 modeCtx[2]);

/* Inter prediction of one block of a 4:2:0 picture from references of the layer's size, half its
   size or any size the format's scaling allows. Scales are Q14 (0x4000 is 1:1); fracX and fracY
   the sixteenth-sample phase of the block's luma position in a scaled reference; luma vectors are
   in eighth samples, the same numbers serve chroma in sixteenths. The scratch holds at least 64
   columns and 134 rows. */

/* The whole prediction of a block of width x height luma samples (at most 64) at (posX, posY)
   from the references of its entries in refPics (LAST, GOLDEN, ALTREF), the second reference
   averaged in; subType 1..3 (8x8 blocks only) predicts the 4x4 luma sub-blocks with their own
   vectors and chroma with their rounded mean. 0, 3 for a missing reference, 11 for a reference
   size the format cannot scale. */
ZelInt32 ZelVp9InterGetPredSamples_(ZelUint8 *dstY, ZelUint8 *dstU, ZelUint8 *dstV, ZelInt32 dstStrideY, ZelInt32 dstStrideUV,
                                    ZelUint32 width, ZelUint32 height, ZelUint32 layerWidth, ZelUint32 layerHeight,
                                    ZelUint32 subType, ZelUint8 *scratch, ZelInt32 scratchStride, ZelUint32 posX, ZelUint32 posY,
                                    ZelVideoCodecImage *const refPics[3], const ZelVp9Mi *mi, const ZelVp9MiInter *miInter);

/* One plane's block at (x, y) of the plane from ref (its top-left picture sample). */
void ZelVp9PredictBlock_(const ZelUint8 *ref, ZelInt32 refStride, ZelUint8 *scratch, ZelInt32 scratchStride, ZelInt32 filter,
                         const ZelVp9Mv *mv, ZelInt32 x, ZelInt32 y, ZelInt32 width, ZelInt32 height, ZelInt32 xScale,
                         ZelInt32 yScale, ZelInt32 fracX, ZelInt32 fracY, ZelUint8 *dst, ZelInt32 dstStride);
void ZelVp9PredictBlockAvg_(const ZelUint8 *ref, ZelInt32 refStride, ZelUint8 *scratch, ZelInt32 scratchStride, ZelInt32 filter,
                            ZelInt32 x, ZelInt32 y, const ZelVp9Mv *mv, ZelInt32 width, ZelInt32 height, ZelInt32 xScale,
                            ZelInt32 yScale, ZelInt32 fracX, ZelInt32 fracY, ZelUint8 *dst, ZelInt32 dstStride);
/* Both chroma planes' blocks at (xC, yC), the vector in sixteenth chroma samples. */
void ZelVp9PredictChromaBlocks_(const ZelUint8 *refU, const ZelUint8 *refV, ZelInt32 refStrideUV, ZelUint8 *scratch,
                                ZelInt32 scratchStride, ZelInt32 filter, const ZelVp9Mv *mv, ZelInt32 xC, ZelInt32 yC,
                                ZelInt32 widthC, ZelInt32 heightC, ZelInt32 xScale, ZelInt32 yScale, ZelInt32 fracX,
                                ZelInt32 fracY, ZelUint8 *dstU, ZelUint8 *dstV, ZelInt32 dstStrideUV);
void ZelVp9PredictChromaBlocksAvg_(const ZelUint8 *refU, const ZelUint8 *refV, ZelInt32 refStrideUV, ZelUint8 *scratch,
                                   ZelInt32 scratchStride, ZelInt32 filter, ZelInt32 xC, ZelInt32 yC, const ZelVp9Mv *mv,
                                   ZelInt32 widthC, ZelInt32 heightC, ZelInt32 xScale, ZelInt32 yScale, ZelInt32 fracX,
                                   ZelInt32 fracY, ZelUint8 *dstU, ZelUint8 *dstV, ZelInt32 dstStrideUV);

/* Scaled filters: output sample i at position phase0 + i x step (sixteenths from src). The
   horizontal one writes rows rows; the vertical ones read from src as the output's row 0. */
void ZelVp9ScaledFilterHor_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0,
                            ZelInt32 step, ZelInt32 width, ZelInt32 rows, ZelInt32 filter);
void ZelVp9ScaledFilterVer_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0,
                            ZelInt32 step, ZelInt32 width, ZelInt32 height, ZelInt32 filter);
void ZelVp9ScaledFilterVerAvg_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 phase0,
                               ZelInt32 step, ZelInt32 width, ZelInt32 height, ZelInt32 filter);
/* Doubles vertically (even rows the source's, odd ones at phase 8), averaged into dst. */
void ZelVp9Upsample2xVerAvg_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 width,
                             ZelInt32 height, ZelInt32 filter);

#ifdef __cplusplus
}
#endif

#endif
