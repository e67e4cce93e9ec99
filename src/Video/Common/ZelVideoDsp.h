// Block kernels over 8-bit samples and 16-bit residuals. A byte block is a pointer to its
// top-left sample and a row stride in bytes; a 16-bit block is a pointer and a stride counted
// in elements; no alignment is required. Kernels keep no state, allocate nothing and report no
// errors: callers guarantee sizes and strides.
//
// Nine operations are reached through pointers chosen once from the processor's features by
// ZelVideoCommonSetSimdFunctions_ (the video-common module's initialisation); they are null
// before it. Every other kernel is called directly.
#ifndef ZEL_VIDEO_COMMON_VIDEO_DSP_H
#define ZEL_VIDEO_COMMON_VIDEO_DSP_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelUint32 (*ZelBlockMetricFn)(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
typedef void (*ZelJpegDequantIdct8x8Fn)(ZelUint8 *out, const ZelInt16 *coefficients, const ZelUint16 *quant);
/* The temporal filter's slot; its kernels come with the filter itself. */
typedef void (*ZelTemporalFilterMacroblockFn)(void);

extern ZelBlockMetricFn ZelSatd4x4;
extern ZelBlockMetricFn ZelSatd8x8;
extern ZelJpegDequantIdct8x8Fn ZelJpegDequantIdct8x8;
extern ZelBlockMetricFn ZelSad32x16;
extern ZelBlockMetricFn ZelSad32x32;
extern ZelBlockMetricFn ZelSad32x64;
extern ZelBlockMetricFn ZelSad64x32;
extern ZelBlockMetricFn ZelSad64x64;
extern ZelTemporalFilterMacroblockFn ZelTemporalFilterMacroblock;

/* Fills the nine pointers from the processor record; may be called again. */
void ZelVideoCommonSetSimdFunctions_(const ZelProcessorInfo *info);

#ifdef __cplusplus
}
#endif

#endif
