// The two intra prediction entry points of the VP9 codec: the edges of a block gathered from its
// reconstructed neighbours and handed to the predictor of the mode. The decoder's form completes
// the edges as the bitstream does at the frame's right and bottom edges (samples past the
// 8-aligned edge repeat the last one inside it), so encoder and decoder predict alike; the other
// reads the neighbours in place with only the two availability flags, for cost estimates.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_INTRA_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_INTRA_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The n x n prediction (n = 1 << sizeLog2, 2..5) of the block at src into dst, from the row above
   and the column left read in place. aboveRight (4x4 only, with a row above) lets D45 and D63 read
   the four samples right of the row above. A mode of 10 or more stops the process ("ZEL_FALSE"),
   so does aboveRight with D45 or D63 on a block that is not 4x4 ("size == 4"). */
void ZelVp9IntraGetPredSamples_(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sizeLog2,
                                ZelBool haveAbove, ZelBool haveLeft, ZelBool aboveRight, ZelUint32 mode);
/* The same with the edges completed: aboveCount and leftCount are the neighbouring samples inside
   the decoded area (0 without that edge); what a mode needs beyond them repeats the last one. */
void ZelVp9IntraGetPredSamplesDec_(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *src, ZelInt32 srcStride,
                                   ZelUint32 sizeLog2, ZelUint32 aboveCount, ZelUint32 leftCount, ZelBool aboveRight,
                                   ZelUint32 mode);

#ifdef __cplusplus
}
#endif

#endif
