// Block kernels over 8-bit samples and 16-bit residuals. A byte block is a pointer to its
// top-left sample and a row stride in bytes; a 16-bit block is a pointer and a stride counted
// in elements; widths and heights count samples; no alignment is required. Kernels keep no
// state, allocate nothing and report no errors: callers guarantee sizes and strides.
//
// Eleven operations are reached through pointers chosen once from the processor's features by
// ZelVideoCommonSetSimdFunctions_ (the video-common module's initialisation); they are null
// before it. Every other kernel is called directly; the "_Sse_" ones use 128-bit integer
// instructions up to SSSE3, which the platform guarantees.
#ifndef ZEL_VIDEO_COMMON_VIDEO_DSP_H
#define ZEL_VIDEO_COMMON_VIDEO_DSP_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelUint32 (*ZelBlockMetricFn)(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
/* out: 64 bytes, row stride 8; coefficients and quant: 64 values in row-major order. */
typedef void (*ZelJpegDequantIdct8x8Fn)(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant);
/* The macroblock temporal filter (Video/Common/ZelVideoTemporalFilter): the settings, the current
   16x16 luma and 8x8 Cb/Cr blocks with their strides, the reference blocks, the output blocks
   (which may be the current ones), the luma block-sum difference, the dynamic-range adjustment
   (low 8 bits of each; slope 0 is off, 128 a gain of 1) and a 256-byte scratch block that receives
   the adjusted luma. Gives the background flags. */
struct ZelTemporalFilter;
#define ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS                                                                 \
    const struct ZelTemporalFilter *settings, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV, \
        ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY, const ZelUint8 *refU,                 \
        const ZelUint8 *refV, ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *outY, ZelUint8 *outU,        \
        ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 *blockSumDiff, ZelInt minY,        \
        ZelInt maxY, ZelInt offsetY, ZelInt slopeY, ZelUint8 *scratch
typedef ZelInt (*ZelTemporalFilterMacroblockFn)(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS);
/* Held static pixels (Video/Common/ZelVideoImageKernels: ZelHoldStaticPixels_Sse_). */
typedef void (*ZelHoldStaticPixelsFn)(ZelUint32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                                      ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY,
                                      const ZelUint8 *refU, const ZelUint8 *refV, ZelInt32 refYStride,
                                      ZelInt32 refUVStride, ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV,
                                      ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 planes);
/* The 8-tap polyphase passes of the picture scaler (Video/Common/ZelVideoResample): source,
   pitch, input size, the other size, destination, pitch, output size, table, entries, rounding,
   shift. */
typedef void (*ZelScale8TapFn)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inSize, ZelUint32 otherSize, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outSize, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift);

/* Both passes of a reduction in one sweep where the processor's kernels allow it (see
   Video/Common/ZelVideoResample: ZelScaleBoth8TapReducing_Avx2); false leaves it to the passes. */
typedef ZelBool (*ZelScaleBoth8TapFn)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 inRows, ZelUint8 *dst,
                                      ZelInt32 dstPitch, ZelUint32 outWidth, ZelUint32 outRows, const ZelInt8 *hTable,
                                      ZelUint32 hCount, const ZelInt8 *vTable, ZelUint32 vCount, ZelInt32 rounding, ZelUint32 shift);

/* The 4:1 downscale (Video/Common/ZelVideoResample: ZelDownscale4to1's arguments). */
typedef void (*ZelDownscale4to1Fn)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                   ZelUint32 outWidth, ZelUint32 outHeight);

/* The dispatched table. */
extern ZelBlockMetricFn ZelSatd4x4;
extern ZelBlockMetricFn ZelSatd8x8;
extern ZelJpegDequantIdct8x8Fn ZelJpegDequantIdct8x8;
/* 16x16: the AVX2 form where the processor has it, else the SSE2 one (also before the choice). */
extern ZelBlockMetricFn ZelSad16x16;
extern ZelBlockMetricFn ZelSad32x16;
extern ZelBlockMetricFn ZelSad32x32;
extern ZelBlockMetricFn ZelSad32x64;
extern ZelBlockMetricFn ZelSad64x32;
extern ZelBlockMetricFn ZelSad64x64;
extern ZelTemporalFilterMacroblockFn ZelTemporalFilterMacroblock;
extern ZelHoldStaticPixelsFn ZelHoldStaticPixels;
extern ZelScale8TapFn ZelScaleHorizontal8TapBest;
extern ZelScale8TapFn ZelScaleVertical8TapBest;
/* Null where the processor has no such sweep. */
extern ZelScaleBoth8TapFn ZelScaleBoth8TapBest;
/* The AVX2 form where the processor has it, else the SSSE3 one (also before the choice). */
extern ZelDownscale4to1Fn ZelDownscale4to1Best;

/* Fills the twelve pointers from the processor record; may be called again. */
void ZelVideoCommonSetSimdFunctions_(const ZelProcessorInfo *info);

/* The variants behind the pointers. SATD: Walsh-Hadamard of the difference, (S + 1) >> 1 for
   4x4 and (S + 2) >> 2 for 8x8. Each variant gives exactly its portable kernel's result. */
ZelUint32 ZelSatd4x4_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSatd8x8_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSatd4x4_Sse41(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSatd8x8_Sse41(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
void ZelJpegDequantIdct8x8_C(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant);
void ZelJpegDequantIdct8x8_Sse41(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant);
void ZelJpegDequantIdct8x8_Avx2(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant);
ZelUint32 ZelSad16x16_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad16x16_Avx2(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x16_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x32_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x64_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad64x32_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad64x64_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x16_Avx2(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x32_Avx2(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x64_Avx2(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad64x32_Avx2(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad64x64_Avx2(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x16_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x32_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad32x64_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad64x32_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad64x64_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);

/* Size dispatchers: the fixed kernel of a listed size, the generic one otherwise (a width or
   height of 0 writes nothing and sums to 0). */
ZelUint32 ZelSadBlock(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB, ZelUint32 width,
                      ZelUint32 height);
/* residual = src - pred, signed 16 bits. */
void ZelDiffBlock(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                  ZelInt16 *residual, ZelInt32 residualStride, ZelUint32 width, ZelUint32 height);
/* dst = clamp(pred + residual, 0, 255). */
void ZelAddResidualClipBlock(const ZelUint8 *pred, ZelInt32 predStride, const ZelInt16 *residual,
                             ZelInt32 residualStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint32 width,
                             ZelUint32 height);
void ZelCopyBlock(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint32 width,
                  ZelUint32 height);
void ZelCopyBlockS16(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelUint32 width,
                     ZelUint32 height);
void ZelClearBlock(ZelInt16 *block, ZelInt32 stride, ZelUint32 width, ZelUint32 height);

/* Fixed-size kernels, called directly too. */
ZelUint32 ZelSad4x1(const ZelUint8 *a, const ZelUint8 *b);
ZelUint32 ZelSad4x4_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad4x8(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x4(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x8_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
/* Twice the SAD of the four even rows of two 8 x 8 blocks (the 8 x 8 fast SAD). */
ZelUint32 ZelSad8x8EvenRows(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x16(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad16x8(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
/* The small non-square sizes' portable (_C) and SSE2 (_Sse_) forms; the plain names above call
   the SSE2 form on x86-64. */
ZelUint32 ZelSad4x8_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x4_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x16_C(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad4x8_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x4_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad8x16_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad16x32(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);

/* Sums of squared differences. */
ZelUint32 ZelSsd4x4(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd4x8(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd8x4(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd8x16(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd16x8(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd16x32(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd32x16(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd32x32(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd32x64(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd64x32(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd64x64(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsdBlock(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB, ZelUint32 width,
                      ZelUint32 height);

void ZelDiff4x4_Sse_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                     ZelInt16 *residual, ZelInt32 residualStride);
void ZelDiff8x8_Sse_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                     ZelInt16 *residual, ZelInt32 residualStride);
void ZelDiff16x16_Sse_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                       ZelInt16 *residual, ZelInt32 residualStride);
void ZelDiff32x32_Sse_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                       ZelInt16 *residual, ZelInt32 residualStride);
void ZelCopyBlock8x8_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride);
void ZelCopyBlock16x16_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride);

/* sum of |((p + q + 1) >> 1) - r|. */
ZelUint32 ZelSadBiPredBlock(const ZelUint8 *p, ZelInt32 strideP, const ZelUint8 *q, ZelInt32 strideQ,
                            const ZelUint8 *r, ZelInt32 strideR, ZelUint32 width, ZelUint32 height);
/* dst = (p + q + 1) >> 1. */
void ZelAverageBlock(const ZelUint8 *p, ZelInt32 strideP, const ZelUint8 *q, ZelInt32 strideQ, ZelUint8 *dst,
                     ZelInt32 dstStride, ZelUint32 width, ZelUint32 height);
/* Every byte of the block becomes the low byte of value. */
void ZelFillBlock(ZelUint8 *dst, ZelInt32 stride, ZelUint32 width, ZelUint32 height, ZelUint32 value);
void ZelFillBlock8x8(ZelUint8 *dst, ZelInt32 stride, ZelUint32 value);
void ZelFillBlock16x16(ZelUint8 *dst, ZelInt32 stride, ZelUint32 value);
void ZelMemZero_Sse_(void *buffer, ZelSizeT byteCount);
void ZelMemZeroPair(void *bufferA, void *bufferB, ZelSizeT byteCount);
/* Row i of width bytes at dst + i * stride takes the byte at edge + i * stride. */
void ZelPadRowsHorizontal(const ZelUint8 *edge, ZelUint8 *dst, ZelInt32 stride, ZelUint32 width, ZelUint32 height);
/* The width bytes at row are copied into count rows from dst on, stride apart. */
void ZelPadRowsVertical(const ZelUint8 *row, ZelUint8 *dst, ZelInt32 stride, ZelUint32 width, ZelUint32 count);

#ifdef __cplusplus
}
#endif

#endif
