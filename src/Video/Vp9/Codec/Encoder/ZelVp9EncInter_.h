// Inter decisions of the VP9 encoder: the motion searches of one block against one reference
// (a few centre candidates, an eight-neighbour whole-sample diamond, a greedy half- then
// quarter-sample refinement), the merge of four searched quarters into one block, the final
// vector and mode of a block, prediction from the half-size lower layer, and the reconstruction
// of inter blocks. Every search minimises distortion plus lambda x (((|dx| + |dy|) >> 2) + 3) from
// its predictor; a later position replaces the best only when strictly cheaper.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_INTER_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_INTER_H

#include "Video/Common/ZelDistortion.h"
#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rate of vector v (eighth samples) from predictor p. */
static inline ZelUint32 ZelVp9MvCost(ZelVp9Mv v, ZelVp9Mv p, ZelUint32 lambda)
{
    const ZelInt32 dx = v.x - p.x, dy = v.y - p.y;
    return lambda * ((ZelUint32)(((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy)) >> 2) + 3);
}

/* The 8 x 8 distortion of even rows (twice the 8 x 4 SAD of rows 0, 2, 4, 6) of src against each of
   the n (at most 8) reference positions refs, into out in their order; equal to ZelSad8x8EvenRows. */
void ZelVp9Sad8x8EvenRowsBatch_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const *refs, ZelInt32 refStride, ZelUint32 n,
                                ZelUint32 *out);

/* Twice the SAD over the even rows (0, 2, ..) of the n x n source block src (n 8, 16, 32 or 64)
   against the bilinear prediction of the reference block at ref (its whole-sample position) with
   phases phaseX, phaseY (sixteenths, even), as ZelVp9PredictBlock_ predicts it at full scale: the
   even-row measures of the searches (ZelDistortionTypeFastSAD) of that prediction. Reads what the
   prediction reads. */
ZelUint32 ZelVp9BilinearSadEvenRows_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *ref, ZelInt32 refStride, ZelInt32 n,
                                     ZelInt32 phaseX, ZelInt32 phaseY);
/* The same, with AVX2 (only where the processor has it). */
ZelUint32 ZelVp9BilinearSadEvenRows_Avx2(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *ref, ZelInt32 refStride, ZelInt32 n,
                                         ZelInt32 phaseX, ZelInt32 phaseY);

/* Whole-sample diamond search of the w x h block at (x, y) of a W x H reference from *mv (eighth
   samples on a whole sample); at most (rangeX + 2 + rangeY) >> 2 iterations, then a one-sample
   step. The best cost, never above bestCost; *mv holds its position. */
ZelUint32 ZelVp9DiamondSearchIntPel_(const ZelUint8 *ref, ZelInt32 refStride, const ZelUint8 *src, ZelInt32 srcStride, ZelInt32 W,
                                     ZelInt32 H, ZelInt32 w, ZelInt32 h, ZelInt32 x, ZelInt32 y, ZelInt32 rangeX, ZelInt32 rangeY,
                                     ZelDistortionFn dist, ZelUint32 lambda, ZelVp9Mv predictor, ZelVp9Mv *mv, ZelUint32 bestCost);

/* Greedy half- then quarter-sample refinement around *mv (first truncated to whole samples);
   predictions go to pred, filtering to scratch. The best cost, never above bestCost, or
   ZelVp9MaxCost without testing anything when the start lies more than four samples outside. */
ZelUint32 ZelVp9GreedySearchSubPel_(const ZelUint8 *ref, ZelInt32 refStride, const ZelUint8 *src, ZelInt32 srcStride, ZelInt32 W,
                                    ZelInt32 H, ZelInt32 w, ZelInt32 h, ZelInt32 x, ZelInt32 y, ZelUint8 *pred, ZelInt32 predStride,
                                    ZelUint8 *scratch, ZelInt32 scratchStride, ZelInt32 filter, ZelDistortionFn dist, ZelUint32 lambda,
                                    ZelVp9Mv predictor, ZelVp9Mv *mv, ZelUint32 bestCost);

/* Whole-sample search of one 8x8 unit from its above and left vectors, the zero vector, the
   previous picture's vector and the motion hint (quarter samples); cost and vector into cell. */
ZelUint32 ZelVp9EncodeScuLumaInterIntPelNoRecon_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9EncTile *tile, const ZelVp9Mv *above,
                                                 const ZelVp9Mv *left, const ZelVp9Mv *motionHint, ZelUint32 miCol, ZelUint32 miRow,
                                                 ZelUint32 lambda, const ZelVideoCodecImage *lastRef, ZelVp9MeCell *cell);

/* Tries one block of 2^sizeLog2 (4..6) over four searched quarters; when it beats splitCost the
   cell's level drops by one and takes the block's cost and vector. */
void ZelVp9TryMergeInterCu_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9Mv *above, const ZelVp9Mv *left, ZelVp9Mv tl, ZelVp9Mv tr,
                            ZelVp9Mv bl, ZelVp9Mv br, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint32 lambda,
                            const ZelVideoCodecImage *lastRef, ZelUint32 splitCost, ZelVp9MeCell *cell);

/* Final vector of a searched block: the nearest and near candidates, then sub-samples. */
void ZelVp9RefineInterCuSubPel_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelUint32 miCol, ZelUint32 miRow,
                                ZelUint32 sizeLog2, ZelUint32 lambda, const ZelVideoCodecImage *lastRef, ZelVp9Mv nearest,
                                ZelVp9Mv near, ZelVp9Mv best, ZelVp9MeCell *cell);

/* Writes an inter block's mode information from its cell and reconstructs it; the segment id. */
ZelUint8 ZelVp9ReconCuInterFast_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, const ZelVp9MeCell *cell, ZelVp9Mi *mi,
                                 ZelVp9MiInter *miInter, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint8 qIdx,
                                 ZelVideoCodecImage *const frameRefs[3], ZelVp9Mv nearest, ZelVp9Mv near);

/* Cost of predicting the block from the half-size lower layer (reference refIdxState2). */
ZelUint32 ZelVp9EncodeCuLumaIntraBlNoRecon_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelUint32 miCol, ZelUint32 miRow,
                                            ZelUint32 sizeLog2, ZelUint32 lambda, ZelVideoCodecImage *const frameRefs[3]);
/* Codes the block as ZEROMV from the lower layer. */
void ZelVp9EncodeIntraBl_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelVp9MiInter *miInter, ZelUint32 miCol,
                          ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint8 qIdx, ZelVideoCodecImage *const frameRefs[3]);

/* Predicts and codes an inter block whose mode information is set (flags: bit 0 luma, bit 1
   chroma). A block skipped on entry is only predicted (and only with reconstruct). Transform
   blocks that keep at most dropThreshold small levels are dropped. Sets tx_size and skip. */
void ZelVp9ReconCuInterWithFixedTuSize_(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, ZelUint32 dropThreshold, ZelVp9Mi *mi,
                                        const ZelVp9MiInter *miInter, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                        ZelUint32 heightLog2, ZelUint32 miCols, ZelUint32 miRows, ZelVideoCodecImage *const frameRefs[3],
                                        const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic, ZelUint32 flags,
                                        ZelUint8 reconstruct);

/* The hierarchical layer's inter block: luma predicted from ref with the block's vector (clamped
   for prediction to at most five samples outside), then, unless skipped, coded in 8x8 transforms
   (levels into the coefficient store, counts not kept). Sets tx_size and skip. */
void ZelVp9ReconCuLumaInter8x8Tu_(ZelVp9EncTile *tile, ZelUint32 dropThreshold, ZelVp9Mi *mi, const ZelVp9MiInter *miInter, ZelUint32 miCol,
                                  ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, const ZelVideoCodecImage *ref,
                                  const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic);

#ifdef __cplusplus
}
#endif

#endif
