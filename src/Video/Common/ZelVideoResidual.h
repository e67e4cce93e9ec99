// Residual kernels of the scalable H.264 codec: residuals in transform-block order with the DC
// sums of their 4x4 blocks, the same with a base layer's residual removed, sums of 16-bit
// blocks (wrapping) and clipped sums (limited to -255..255). The JPEG block reconstruction is
// the dispatched ZelJpegDequantIdct8x8 of Video/Common/ZelVideoDsp.h. 16-bit strides count
// elements; all values are formed in 16-bit arithmetic.
#ifndef ZEL_VIDEO_COMMON_VIDEO_RESIDUAL_H
#define ZEL_VIDEO_COMMON_VIDEO_RESIDUAL_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* out: four 4x4 blocks (top-left, top-right, bottom-left, bottom-right), each row-major, of
   src - pred (pred: 64 contiguous bytes); dcSums: each block's sum. */
void ZelResidual8x8To4x4Blocks(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *out,
                               ZelInt16 *dcSums);
/* The same of src - pred - base (base: 8x8, stride 8 elements). */
void ZelResidual8x8To4x4BlocksMinusBase(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                        const ZelInt16 *base, ZelInt16 *out, ZelInt16 *dcSums);
/* out: four 8x8 blocks of src - pred (pred: 16x16, stride 16). */
void ZelResidual16x16To8x8Blocks(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *out);
void ZelResidual16x16To8x8BlocksMinusBase(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                          const ZelInt16 *base, ZelInt16 *out);
ZelInt16 ZelSumS16Block4x4(const ZelInt16 *block, ZelInt32 stride);
void ZelAddS16x4(const ZelInt16 *a, const ZelInt16 *b, ZelInt16 *out);
void ZelAddS32x4(const ZelInt32 *a, const ZelInt32 *b, ZelInt32 *out);
/* out = a + b, wrapping in 16 bits. */
void ZelAddS16Block4x4_Sse_(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                            ZelInt32 outStride);
void ZelAddS16Block8x8_Sse_(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                            ZelInt32 outStride);
void ZelAddS16Block16x16(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                         ZelInt32 outStride);
/* out = clamp(a + b, -255, 255), the sum taken without wrapping. */
void ZelAddS16ClipBlock4x4(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                           ZelInt32 outStride);
void ZelAddS16ClipBlock8x8(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                           ZelInt32 outStride);
void ZelAddS16ClipBlock16x16(const ZelInt16 *a, ZelInt32 strideA, const ZelInt16 *b, ZelInt32 strideB, ZelInt16 *out,
                             ZelInt32 outStride);

#ifdef __cplusplus
}
#endif

#endif
