// The image kernels of the codec-common layer and the encoders: the 16-wide and large-block SAD
// kernels, SADs of one packed 4x4 block against a row of candidates, the SAD of a reconstruction
// before clipping, the 8x8 and 16x16 SSDs, and the macroblock kernels of background detection
// (detection without filtering, the luma dynamic-range adjustment, holding unchanged pixels).
// All use SSE2 and are called directly; the large-block SADs are installed behind the dispatched
// pointers of Video/Common/ZelVideoDsp.
#ifndef ZEL_VIDEO_COMMON_VIDEO_IMAGE_KERNELS_H
#define ZEL_VIDEO_COMMON_VIDEO_IMAGE_KERNELS_H

#include "Video/Common/ZelVideoDsp.h"

#ifdef __cplusplus
extern "C" {
#endif

ZelUint32 ZelSad16x8_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad16x16_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSad16x32_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);

/* sads[i] = SAD of the packed 4x4 block (16 bytes) against candidate i of a row of packed
   blocks; block and candidates 16-byte aligned. Both return 0. */
ZelUint32 ZelSad4x4Candidates9_Sse_(const ZelUint8 *block, const ZelUint8 *candidates, ZelUint32 *sads);
ZelUint32 ZelSad4x4Candidates16_Sse_(const ZelUint8 *block, const ZelUint8 *candidates, ZelUint32 *sads);

/* Sum over 16x16 of |src - (pred + residual)|, the reconstruction unclipped. */
ZelUint32 ZelSadReconstructed16x16_Sse_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                        ZelInt32 predStride, const ZelInt16 *residual, ZelInt32 residualStride);

ZelUint32 ZelSsd8x8_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);
ZelUint32 ZelSsd16x16_Sse_(const ZelUint8 *a, ZelInt32 strideA, const ZelUint8 *b, ZelInt32 strideB);

/* The temporal filter's detection without its filtering: the current macroblock (adjusted luma
   when slopeY is on) copied to the outputs, the same flags and block-sum difference. */
ZelInt ZelBackgroundDetectMacroblock_Sse_(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS);
/* The dynamic-range adjusted copy of a 16x16 luma block; a plain copy for slope 0. */
void ZelApplyDynamicRange16x16_Sse_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt minY,
                                    ZelInt maxY, ZelInt offsetY, ZelInt slopeY);
/* For the planes selected (bit 0 luma 16x16, bit 1 Cb 8x8, bit 2 Cr 8x8): c where
   min(|c - r|, 127) exceeds the threshold's low byte taken as signed, r elsewhere. */
void ZelHoldStaticPixels_Sse_(ZelUint32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                              ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY, const ZelUint8 *refU,
                              const ZelUint8 *refV, ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *outY,
                              ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 planes);
/* The same with the luma block's rows two to a 256-bit register (the same operations a lane). */
void ZelHoldStaticPixels_Avx2(ZelUint32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                              ZelInt32 curYStride, ZelInt32 curUVStride, const ZelUint8 *refY, const ZelUint8 *refU,
                              const ZelUint8 *refV, ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *outY,
                              ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint32 planes);

#ifdef __cplusplus
}
#endif

#endif
