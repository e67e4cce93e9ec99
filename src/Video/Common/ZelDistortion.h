// Distortion measures: one call shape for the four ways an encoder measures how far a block is
// from its prediction (SAD, Hadamard SATD, SSD, and SAD estimated from every other row), for
// every power-of-two block size the encoders use. The table is indexed by the measure, the
// base-2 logarithm of the width and that of the height (0 to 6); sizes a measure does not
// provide hold InvalidDistortion, which stops the process.
#ifndef ZEL_VIDEO_COMMON_DISTORTION_H
#define ZEL_VIDEO_COMMON_DISTORTION_H

#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_DISTORTION_TYPES 4
#define ZEL_DISTORTION_LOG2_SIZES 7

/* (source, source pitch, prediction, prediction pitch) -> the measure. */
typedef ZelBlockMetricFn ZelDistortionFn;

extern ZelDistortionFn ZelDistortionFunctions[ZEL_DISTORTION_TYPES][ZEL_DISTORTION_LOG2_SIZES][ZEL_DISTORTION_LOG2_SIZES];

/* Fills the table from the kernels as they are chosen now; run after the video-common module
   has chosen its processor-dispatched kernels. Idempotent, no lock. */
void ZelDistortionInitialize(void);

/* The entry of a size no measure provides: a broken invariant. */
ZelUint32 InvalidDistortion(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                            ZelInt32 predictionPitch);

#ifdef __cplusplus
}
#endif

#endif
