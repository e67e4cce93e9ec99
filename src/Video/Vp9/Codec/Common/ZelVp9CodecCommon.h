// The module of the VP9 sample kernels: its counted initialisation, which brings up the layers
// it stands on, registers the log category "ZelVp9CodecCommon" and fills the dispatched kernel
// table from the processor record before any caller reaches it.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 until the module's first initialisation registers it (and when the log was full). */
extern ZelInt zelVp9CodecCommonLogCategory;

/* Counted: the first call brings up the utilities, the log, the Os layer, the video-common module
   and this module's own entry (category, kernel table); later calls only count up. False when an
   entry failed (those before it are undone). */
ZelBool ZelVp9CodecCommonInitialize(void);
void ZelVp9CodecCommonUninitialize(void);
ZelBool ZelVp9CodecCommonInitializeModule_(void);

/* The shared VP9 module of the encoder and the decoder: utilities, log, Os and the category
   "ZelVp9Common" (-1 until registered). Counted. */
extern ZelInt zelVp9CommonLogCategory;
ZelBool ZelVp9CommonInitialize(void);
void ZelVp9CommonUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
