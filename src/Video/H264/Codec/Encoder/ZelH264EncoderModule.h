// The H.264 encoder's module: its counted initialisation brings up the layers it stands on, its
// log categories, the random source, and the choice of the transform and quantisation kernels
// for this processor.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_MODULE_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_MODULE_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counted: the first call brings up the utilities, the log, the Os layer, the video-common and
   H.264 codec-common modules and this module's own entry; later calls only count up. False when
   an entry failed (those before it are undone). */
ZelBool ZelH264EncoderInitialize(void);
void ZelH264EncoderUninitialize(void);
/* The own entry: the encoder's log categories (counted with the configuration's module), the
   random source (counted) and the kernel slots filled from ZelProcessorGetInfo. */
ZelBool ZelH264EncoderInitializeModule_(void);
void ZelH264EncoderUninitializeModule_(void);

#ifdef __cplusplus
}
#endif

#endif
