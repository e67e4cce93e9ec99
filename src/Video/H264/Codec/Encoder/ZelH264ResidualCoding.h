// Residual coding of one macroblock in the work buffers of the slice record: the residual, its
// transform and quantisation (fused through the kernel slots, with the removal of expensive
// isolated coefficients; or split, so that a caller can subtract base-layer coefficients between
// the steps), the coded block patterns, the thinning of lone chroma DC levels at low QP, and the
// cost of a trial coding that decides the transform size.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_RESIDUAL_CODING_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_RESIDUAL_CODING_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lambdas by QP: motion estimation and the transform-size choice weigh bits with them. */
extern const ZelUint32 ZelH264MeLambdaTable[52];
/* Cost of a lone +-1 level by the zero run before it: 3, 2, 2, 1, 1, 1, then 0. */
extern const ZelUint8 ZelH264CoefCost[16];
/* Zig-zag scans: the 4x4 one as (x, y) pairs, the 8x8 one as raster positions. */
extern const ZelUint8 ZelH264ZigZag4x4[16][2];
extern const ZelUint8 ZelH264ZigZag8x8[64];

void ZelH264FormResidualMb_(const ZelUint8 *srcY, const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 strideY,
                            ZelInt32 strideC, ZelH264EncSlice *slice, ZelUint8 residualPrediction);
void ZelH264TransformMb_(ZelH264EncSlice *slice, ZelUint8 transform8x8);
void ZelH264QuantMb_(ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                     ZelUint8 transform8x8, ZelInt32 scanStart, ZelInt32 scanEnd);
void ZelH264TransQuantMb_(ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                          const ZelUint8 *transform8x8, ZelUint8 eliminate, const ZelUint8 *layerByte,
                          ZelInt32 scanStart, ZelInt32 scanEnd);
/* What ZelH264TransQuantMb_ does once the luma levels, the chroma AC levels with their flags (0
   or 2 each) and the chroma block sums are in the slice: the chroma DC, the elimination of cheap
   levels and the chroma pattern. */
void ZelH264TransQuantMbFinish_(ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                const ZelUint8 *acFlag, ZelUint8 eliminate, ZelInt32 scanStart, ZelInt32 scanEnd);
/* Clears the DC levels of a plane whose absolute levels sum to at most 1 (each counted at most
   255); *cbpC becomes 0 when both planes were cleared. Returns the Cb sum. dcLevels: Cb then Cr. */
ZelUint32 ZelThinChromaDc_Sse2_(ZelInt16 *dcLevels, ZelUint8 *cbpC);
/* SAD of src against the trial reconstruction plus lambda(qp) times a rate estimate of coefY. */
ZelUint32 ZelH264ResidualCostMb_(const ZelH264EncSlice *slice, ZelUint8 transform8x8, ZelInt32 qp,
                                 const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *recon,
                                 ZelInt32 reconStride);

#ifdef __cplusplus
}
#endif

#endif
