// The encoder's per-macroblock coding and reconstruction paths: inter and intra base-layer
// macroblocks (residual, transform and quantisation, reconstruction), reconstruction with
// transform-domain and residual prediction from the base layer, and the Intra4x4, Intra16x16 and
// intra chroma paths. Every path writes dequantised coefficients, decoded residuals (16-bit) and
// reconstructed samples into the caller's planes; the reconstruction equals a decoder's.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_MB_RECON_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_MB_RECON_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* out = clip(pred + res) to 0..255 for a w x h block, and for an n x n block of 4, 8 or 16 with
   SSE2 (the same samples for every residual). */
void ZelH264AddClipBlock_C_(const ZelUint8 *pred, ZelInt32 predStride, const ZelInt16 *res, ZelInt32 resStride,
                            ZelUint8 *out, ZelInt32 outStride, ZelUint32 w, ZelUint32 h);
void ZelH264AddClipBlock_Sse2_(const ZelUint8 *pred, ZelInt32 predStride, const ZelInt16 *res, ZelInt32 resStride,
                               ZelUint8 *out, ZelInt32 outStride, ZelUint32 n);

/* levels: coefY layout (four 8x8 arrays in quadrant order); planes are 16x16 at their strides.
   A null coefficient plane keeps no coefficients (the residual is still written whole). */
void ZelH264ReconLuma8x8_(ZelInt32 qp, ZelUint8 cbpY, const ZelInt16 *levels, ZelInt16 *coefPlane, ZelInt32 coefStride,
                          ZelInt16 *residualPlane, ZelInt32 residualStride);
void ZelH264ReconLuma4x4_(ZelInt32 qp, ZelUint8 cbpY, const ZelInt16 *levels, ZelInt16 *coefPlane, ZelInt32 coefStride,
                          ZelInt16 *residualPlane, ZelInt32 residualStride);
void ZelH264ReconChromaAc_(ZelInt32 qpCb, ZelUint8 cbpC, ZelInt32 qpCr, const ZelInt16 *levelsCb,
                           const ZelInt16 *levelsCr, const ZelInt16 *dcReconCb, const ZelInt16 *dcReconCr,
                           ZelInt16 *coefPlaneCb, ZelInt16 *coefPlaneCr, ZelInt32 coefStride, ZelInt16 *residualCb,
                           ZelInt16 *residualCr, ZelInt32 residualStride);

/* Null coefficient planes keep nothing but the reconstruction: the residual planes are then
   scratch, left unwritten where no levels are coded (luma or chroma as a whole). */
void ZelH264CodeInterMb_(const ZelUint8 *srcY, const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStrideY,
                         ZelInt32 srcStrideC, ZelInt16 *coefPlaneY, ZelInt16 *coefPlaneCb, ZelInt16 *coefPlaneCr,
                         ZelInt32 coefPlaneStrideY, ZelInt32 coefPlaneStrideC, ZelInt16 *residualY,
                         ZelInt16 *residualCb, ZelInt16 *residualCr, ZelInt32 residualStrideY,
                         ZelInt32 residualStrideC, ZelUint8 *reconY, ZelUint8 *reconCb, ZelUint8 *reconCr,
                         ZelInt32 reconStrideY, ZelInt32 reconStrideC, const ZelUint8 *predY, const ZelUint8 *predCb,
                         const ZelUint8 *predCr, ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr,
                         ZelInt32 intra, const ZelUint8 *transform8x8, ZelUint8 eliminate, ZelUint8 reconstruct,
                         const ZelUint8 *layerByte, ZelInt32 scanStart, ZelInt32 scanEnd);

void ZelH264ReconMb_(const ZelInt16 *baseCoefY, const ZelInt16 *baseCoefCb, const ZelInt16 *baseCoefCr,
                     ZelInt32 baseCoefPlaneStrideY, ZelInt32 baseCoefPlaneStrideC, ZelInt16 *coefPlaneY,
                     ZelInt16 *coefPlaneCb, ZelInt16 *coefPlaneCr, ZelInt32 coefPlaneStrideY,
                     ZelInt32 coefPlaneStrideC, ZelInt16 *residualY, ZelInt16 *residualCb, ZelInt16 *residualCr,
                     ZelInt32 residualStrideY, ZelInt32 residualStrideC, ZelUint8 *reconY, ZelUint8 *reconCb,
                     ZelUint8 *reconCr, ZelInt32 reconStrideY, ZelInt32 reconStrideC, ZelH264EncSlice *slice,
                     ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelUint8 transform8x8, ZelUint8 residualPrediction,
                     ZelUint8 transformDomain);

void ZelH264CodeIntra4x4Block_(const ZelUint8 *src, ZelInt32 srcStride, ZelInt16 *residual, ZelInt32 residualStride,
                               ZelUint8 *recon, ZelInt32 reconStride, ZelH264EncSlice *slice, ZelInt32 qp,
                               ZelInt32 blkIdx);
void ZelH264CodeIntra16x16Mb_(const ZelUint8 *src, ZelInt32 srcStride, ZelInt16 *residual, ZelInt32 residualStride,
                              ZelUint8 *recon, ZelInt32 reconStride, ZelH264EncSlice *slice, ZelInt32 qp);
void ZelH264CodeIntraChroma_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelInt16 *residualCb,
                             ZelInt16 *residualCr, ZelInt32 residualStride, ZelUint8 *reconCb, ZelUint8 *reconCr,
                             ZelInt32 reconStride, ZelH264EncSlice *slice, ZelInt32 qpCb, ZelInt32 qpCr);

#ifdef __cplusplus
}

#include <cstring>

#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

/* Where luma block b (z-order) keeps its levels in the intra level area (four 8x8 arrays of
   stride 8, one a quadrant). */
inline constexpr ZelUint8 ZelH264Intra4x4LevelOffset[16] = {0,   4,   32,  36,  64,  68,  96,  100,
                                                            128, 132, 160, 164, 192, 196, 224, 228};

/* The steps of ZelH264CodeIntra4x4Block_ for a caller that codes many blocks at one qp: the
   transform kernel, its quantisation made ready (intra) and the block's levels given, and
   whether the block has a non-zero level returned instead of marked in the slice. A null
   residual is not kept: a caller that reads only the reconstruction (the mode search) does not
   pay for a block of zeros it never reads. */
inline bool ZelH264CodeIntra4x4BlockWith(ZelDiffTransQuant4x4ReadyFn diffTransQuant, const ZelH264Quant4x4 *quant,
                                         const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                         ZelInt16 *levels, ZelInt16 *residual, ZelInt32 residualStride,
                                         ZelUint8 *recon, ZelInt32 reconStride, ZelInt32 qp)
{
    // Every block is reconstructed: the next block predicts from it. Without levels the
    // residual is zero (their scaling and transform give zeros) and the block is its prediction.
    if (!diffTransQuant(src, srcStride, pred, levels, quant)) {
        if (residual != nullptr)
            for (int r = 0; r < 4; ++r) std::memset(residual + r * residualStride, 0, 4 * sizeof(ZelInt16));
        for (int r = 0; r < 4; ++r) std::memcpy(recon + std::ptrdiff_t(r) * reconStride, pred + 4 * r, 4);
        return false;
    }
    ZelInt16 unkept[16];
    if (residual == nullptr) {
        residual = unkept;
        residualStride = 4;
    }
    ZelH264DequantIdctAdd4x4_(levels, 8, qp, pred, 4, residual, residualStride, recon, reconStride);
    return true;
}
#endif

#endif
