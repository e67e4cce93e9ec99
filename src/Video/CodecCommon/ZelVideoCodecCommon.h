// The codec-common module: its log categories and its counted initialisation, and the sample
// aspect ratios of the H.264 aspect-ratio codes.
#ifndef ZEL_VIDEO_CODEC_COMMON_VIDEO_CODEC_COMMON_H
#define ZEL_VIDEO_CODEC_COMMON_VIDEO_CODEC_COMMON_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until the module's first initialisation registers them. */
extern ZelInt zelVideoCodecCommonLogCategory;
extern ZelInt zelPaceLogCategory;

/* Counted: the first call brings up the utilities, the log and the Os layer and registers the
   categories. The video-common module is not brought up here; modules that use both list both. */
ZelBool ZelVideoCodecCommonInitialize(void);
void ZelVideoCodecCommonUninitialize(void);
ZelBool ZelVideoCodecCommonInitializeModule_(void);

/* The sample aspect ratio (width:height) of an aspect_ratio_idc: codes 1 to 16 as the H.264 VUI
   table gives them, 1:1 for 0 (unspecified) and the reserved 17 to 254, nothing written for 255
   (the extended code, whose explicit pair the caller has already put there). */
void ZelVideoSampleAspectRatioFromIdc(ZelUint idc, ZelUint16 *width, ZelUint16 *height);

#ifdef __cplusplus
}
#endif

#endif
