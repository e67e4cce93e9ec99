// The encoder's coding of one transform block: the forward path (difference, transform,
// quantisation) and, when asked and when a level is left, the bitstream's inverse path
// (dequantisation, inverse transform, add) straight into the prediction, so that the prediction
// buffer then holds the reconstruction the decoder will make.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_TRANS_QUANT_RECON_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_TRANS_QUANT_RECON_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Luma of an intra-coded block: the transform type follows the intra mode (DCT for 32x32 and for
   inter modes). A size above 32 stops the process ("size <= 32"). */
void ZelVp9TransformQuantReconIntraY_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelInt32 predStride,
                                      ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride,
                                      ZelInt16 *dequant, ZelInt32 dequantStride, ZelUint32 size, ZelUint8 acIndex,
                                      ZelUint8 dcIndex, ZelUint8 reconstruct, ZelUint8 mode, ZelUint32 *count);
/* Chroma and inter-coded luma, always the DCT. With a drop threshold above 0, a block whose DC
   level is -1, 0 or 1 and that kept at most that many levels is cleared (count 0). */
void ZelVp9TransformQuantRecon_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelInt32 predStride,
                                ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride,
                                ZelInt16 *dequant, ZelInt32 dequantStride, ZelUint32 size, ZelUint8 acIndex, ZelUint8 dcIndex,
                                ZelUint8 reconstruct, ZelUint32 dropThreshold, ZelUint32 *count);

#ifdef __cplusplus
}
#endif

#endif
