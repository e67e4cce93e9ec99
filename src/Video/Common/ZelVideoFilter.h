// Whole-plane filters on 8-bit samples: a 3x3 smoothing, the sharpening built on it (the frame
// conversion's filter stage) and a downscale to exactly half the width and height. A plane is a
// pointer to its first sample and a pitch in bytes. The "_Sse_" kernels hand pictures too small for
// their vector path to the portable kernel of the same operation, with identical results.
#ifndef ZEL_VIDEO_COMMON_VIDEO_FILTER_H
#define ZEL_VIDEO_COMMON_VIDEO_FILTER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interior samples (8 c + the eight neighbours + 8) >> 4; the first and last columns copied, the
   first (last) row copied unless hasRowAbove (hasRowBelow) lets it read the row beyond. dst must
   not overlap src. The vector kernel takes widths from 16 and heights from 3. */
void ZelSmooth3x3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                  ZelInt32 dstPitch, ZelBool hasRowAbove, ZelBool hasRowBelow);
void ZelSmooth3x3_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                       ZelInt32 dstPitch, ZelBool hasRowAbove, ZelBool hasRowBelow);
/* tmp = the smoothing of src (no rows beyond); dst = src + ((8 t - the eight neighbours of t in tmp)
   >> shift), clamped, where t is tmp at the same place; the border rows and columns are src's. dst
   may be src. The vector kernel takes widths from 24 and heights from 3. */
void ZelSharpen(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *tmp,
                ZelInt32 tmpPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 shift);
void ZelSharpen_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *tmp,
                     ZelInt32 tmpPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 shift);
/* Output (x, y) weighs source rows 2y - 1 .. 2y + 2 and columns 2x - 1 .. 2x + 2 with 1 2 2 1 (outer
   rows) and 2 11 11 2 (inner rows), (sum + 32) >> 6; columns outside repeat the edge ones, the row
   above (below) is read only with hasRowAbove (hasRowBelow) and repeats the edge row otherwise.
   The vector kernel takes output widths from 24 and heights from 3. */
void ZelDownscaleHalf(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                      ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow);
void ZelDownscaleHalf_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 outWidth,
                           ZelUint32 outHeight, ZelBool hasRowAbove, ZelBool hasRowBelow);

#ifdef __cplusplus
}
#endif

#endif
