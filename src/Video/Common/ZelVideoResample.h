// Kernels that resample or filter whole 8-bit planes or small blocks of them: downscales by 2
// (Gaussian 5x5 and 2x2 box) and by 4, the separable polyphase scalers of the picture scaler, a
// 5x5 smoothing of adjustable strength and the 2:1 decimation of 8x8 blocks. A plane is a pointer
// to its first sample and a pitch in bytes; sizes are in samples. The "_Sse_" kernels use the
// 128-bit integer instructions up to SSSE3 and hand small sizes to the portable kernel of the same
// operation, with identical results.
#ifndef ZEL_VIDEO_COMMON_VIDEO_RESAMPLE_H
#define ZEL_VIDEO_COMMON_VIDEO_RESAMPLE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* out(x, y) = (sum of (1 4 6 4 1) x (1 4 6 4 1) x src(2x + i, 2y + j), i, j in -2..2, + 128) >> 8;
   columns outside repeat the edge ones, rows above (below) are read from memory when
   hasRowAbove (hasRowBelow) is set and repeat the edge row otherwise. With outWidth or
   outHeight below 4 nothing is filtered: out(x, y) = src(2x, 2y). */
void ZelDownscaleGaussian2to1(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                              ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow);
void ZelDownscaleGaussian2to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                   ZelUint32 outWidth, ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow);
/* out(x, y) = (sum of (1 3 3 1) x (1 3 3 1) x src(4x + i, 4y + j), i, j in 0..3, + 32) >> 6. */
void ZelDownscale4to1(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                      ZelUint32 outHeight);
void ZelDownscale4to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                           ZelUint32 outHeight);
void ZelDownscale4to1_Avx2_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                            ZelUint32 outHeight);
/* out(x, y) = (the four samples of the 2x2 block + 2) >> 2. */
void ZelDownscaleBox2to1_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                              ZelUint32 outHeight);

/* Polyphase scalers. table: tableCount entries of 8 (4) signed coefficients; output k takes
   entry k mod tableCount and source position p(k) = ceil(k x in / out), and is
   (rounding + sum of c(t) x src(p + t - 4)) >> shift (taps p - 2 .. p + 1 for 4 taps), clamped
   to 0..255, positions outside the source reading its first or last sample. The vector kernels
   accumulate in 16 bits where the positive coefficients of every entry sum to at most 128 and the
   negative ones to at least -128; the horizontal ones take wider sums for other tables and always
   equal the portable one, the vertical ones equal theirs for such tables. */
void ZelScaleHorizontal8Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                            ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                            ZelInt32 rounding, ZelUint32 shift);
void ZelScaleHorizontal8Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                                 ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                                 ZelInt32 rounding, ZelUint32 shift);
void ZelScaleVertical8Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                          ZelInt32 rounding, ZelUint32 shift);
void ZelScaleVertical8Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift);
/* The AVX2 forms, for processors that have it (ZelScaleHorizontal8TapBest and
   ZelScaleVertical8TapBest of Video/Common/ZelVideoDsp choose); their results are the others'. */
void ZelScaleHorizontal8Tap_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                                 ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                                 ZelInt32 rounding, ZelUint32 shift);
void ZelScaleVertical8Tap_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift);
/* Both passes of a reduction (horizontal first, as the scaler runs them) in one sweep over the
   plane where the AVX2 passes would halve across or take their lanes across: true with exactly
   the two passes' picture, or false with nothing written (the caller runs the passes). */
ZelBool ZelScaleBoth8TapReducing_Avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 inRows, ZelUint8 *dst,
                                      ZelInt32 dstPitch, ZelUint32 outWidth, ZelUint32 outRows, const ZelInt8 *hTable,
                                      ZelUint32 hCount, const ZelInt8 *vTable, ZelUint32 vCount, ZelInt32 rounding, ZelUint32 shift);
void ZelScaleHorizontal4Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 inWidth, ZelUint32 rows, ZelUint8 *dst,
                            ZelInt32 dstPitch, ZelUint32 outWidth, const ZelInt8 *table, ZelUint32 tableCount,
                            ZelInt32 rounding, ZelUint32 shift);
void ZelScaleVertical4Tap(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                          ZelInt32 rounding, ZelUint32 shift);
void ZelScaleVertical4Tap_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 inRows, ZelUint8 *dst,
                               ZelInt32 dstPitch, ZelUint32 outRows, const ZelInt8 *table, ZelUint32 tableCount,
                               ZelInt32 rounding, ZelUint32 shift);

/* out = ((256 - 25 s) x centre + s x (sum of the 5x5 window) + 128) >> 8 in 16-bit unsigned
   arithmetic. The two outer rows (columns) on each side are copied unless the flag of that side
   says two rows (columns) of picture exist beyond it. Height 1 copies the row. */
void ZelSmooth5x5_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelBool hasColumnsLeft, ZelBool hasColumnsRight, ZelBool hasRowsAbove,
                       ZelBool hasRowsBelow, ZelUint32 strength);

/* Rows 0, 2, 4, 6 of an 8x8 block to rows 0..3; and their even samples to a 4x4 block. */
void ZelDecimateRows8x8(ZelUint8 *dst, ZelInt32 dstPitch, const ZelUint8 *src, ZelInt32 srcPitch);
void ZelDecimate8x8(ZelUint8 *dst, ZelInt32 dstPitch, const ZelUint8 *src, ZelInt32 srcPitch);

#ifdef __cplusplus
}
#endif

#endif
