// Motion-compensated sample interpolation of the H.264 codec: the six-tap quarter-sample luma
// filter and the eighth-sample bilinear chroma filter of 4:2:0, equal to the standard's for every
// 8-bit input. src points at the reference sample of the integer part of the vector; the
// fractions are mvx & 3, mvy & 3 (luma) or mvx & 7, mvy & 7 (chroma). Pitches are in bytes and
// need no alignment. Exactly width x height samples of dst are written.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_MC_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_MC_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Luma, at least one fraction non-zero; widths 16, 8 and 4 run vector paths, any other width
   1 to 16 the generic routine; height 1 to 16. Reads columns -2 to width + 2 and rows -2 to
   height + 2 around src (the vector paths load whole vectors within the reference's margins). */
void ZelH264LumaMc_Sse_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 fracX,
                        ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
void ZelH264LumaMc_C_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 fracX,
                      ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
/* The same samples with the first-pass filters on byte pairs (pmaddubsw); reads what the SSE2
   paths read. For processors with SSSE3. */
void ZelH264LumaMc_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                          ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
/* The same samples with the horizontal first pass and the centre positions' second pass of
   sixteen-wide blocks a row a step in 256-bit registers, the SSSE3 kernel for everything else;
   reads what it reads. For processors with AVX2 (and SSSE3). */
void ZelH264LumaMc_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                         ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
/* The luma kernel the codecs call, chosen by ZelH264CodecCommonSelectKernels_ from the processor
   record (AVX2, SSSE3, or the generic routine for a record without x86 features); the SSE2 paths
   until then. */
typedef void (*ZelH264LumaMcFn)(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                                ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
extern ZelH264LumaMcFn ZelH264LumaMc;
/* Chroma, both fractions may be 0 (a copy); widths 8 and 4 run vector paths, 2 a scalar one,
   any other the generic routine (0 writes nothing). Reads columns 0 to width and rows 0 to
   height from src, nothing else. */
void ZelH264ChromaMc_Sse_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                          ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
void ZelH264ChromaMc_C_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 fracX,
                        ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
/* The same samples with the weights on byte pairs (pmaddubsw) at widths 8 and 4, the SSE2
   routine otherwise; reads what it reads. For processors with SSSE3. */
void ZelH264ChromaMc_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                            ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
/* The chroma kernel the codecs call, chosen with the luma one; the SSE2 routine until then. */
typedef void (*ZelH264ChromaMcFn)(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride,
                                  ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
extern ZelH264ChromaMcFn ZelH264ChromaMc;
/* Cb and Cr of one block under one vector (both planes' fractions, pitch and offsets the same):
   each plane's samples as the chroma kernel gives them, each plane read as it reads it. The
   plain form calls the generic routine per plane, the SSE2 and SSSE3 forms their chroma kernels;
   the AVX2 form runs widths 8 and 4 of both planes in one 256-bit register a row (for
   processors with AVX2 and SSSE3). */
void ZelH264ChromaMcPair_C_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                            ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                            ZelInt32 height);
void ZelH264ChromaMcPair_Sse_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                              ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                              ZelInt32 height);
void ZelH264ChromaMcPair_Ssse3_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                                ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                                ZelInt32 height);
void ZelH264ChromaMcPair_Avx2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *dstCb,
                               ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX, ZelInt32 fracY, ZelInt32 width,
                               ZelInt32 height);
/* The two-plane kernel the decoder calls, chosen with the others; the SSE2 form until then. */
typedef void (*ZelH264ChromaMcPairFn)(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                      ZelUint8 *dstCb, ZelUint8 *dstCr, ZelInt32 dstStride, ZelInt32 fracX,
                                      ZelInt32 fracY, ZelInt32 width, ZelInt32 height);
extern ZelH264ChromaMcPairFn ZelH264ChromaMcPair;

/* Explicit weighted prediction from list 0, in place on a predicted block of width 2, 4, 8 or
   16: per sample, in 16-bit lanes, ((p x weight, low 16 bits) + rounding, saturated) >> logWD,
   + offset saturated, then limited to 0..255. */
void ZelH264WeightedPred_Sse_(ZelUint16 logWD, ZelInt16 weight, ZelInt16 offset, ZelUint8 *block, ZelInt32 stride,
                              ZelInt32 width, ZelInt32 height);

#ifdef __cplusplus
}
#endif

#endif
