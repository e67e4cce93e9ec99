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

#include "Video/Common/ZelVideoDsp.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

/* ZelVp9TransformQuantRecon_ itself, for the encoder's loops over an inter block's transform
   blocks to take in line (one call of sixteen arguments a transform block saved). */
inline void ZelVp9TransformQuantReconInline_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelInt32 predStride,
                                             ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride,
                                             ZelInt16 *dequant, ZelInt32 dequantStride, ZelUint32 size, ZelUint8 acIndex,
                                             ZelUint8 dcIndex, ZelUint8 reconstruct, ZelUint32 dropThreshold, ZelUint32 *count)
{
    // The 4x4 and 8x8 transforms (nearly all of the inter blocks') straight to their fused kernels.
    if (size <= 8)
        (size == 4 ? ZelVp9FwdKernels.diffDctQuant4x4 : ZelVp9FwdKernels.diffDctQuant8x8)(src, srcStride, pred, predStride, coeffs,
                                                                                          coeffStride, dcIndex, acIndex, count);
    else
        ZelVp9DiffDctQuant_(src, srcStride, pred, predStride, residual, residualStride, coeffs, coeffStride, acIndex, dcIndex, size,
                            count);
    // A block that kept only a few small levels costs more to code than it gives back.
    const ZelInt16 dc = coeffs[0];
    if (dropThreshold != 0 && dc >= -1 && dc <= 1 && *count <= dropThreshold) {
        *count = 0;
        ZelClearBlock(coeffs, coeffStride, size, size);
    }
    if (reconstruct && *count != 0)
        ZelVp9InvQuantDctAdd_(coeffs, coeffStride, pred, predStride, dequant, dequantStride, acIndex, dcIndex, ZelInt32(size));
}
#endif

#endif
