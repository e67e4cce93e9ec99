// The encoder's graceful-degradation settings: what a rebuild gives the degradation state (its
// enable, the layer count, each SQ layer's lowest and highest spatial level), the plug-in's
// callback, the dropped-frame byte; and the operating-mode change applied to a copy of the
// encoder's configuration.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_GD_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_GD_H

#include "Video/H264/Codec/Encoder/ZelH264Encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The spatial levels of SQ layer sqLyr kept in the degradation state; both return 0. */
ZelUint ZelH264EncoderSetGdHighestSpatialLevel_(ZelH264Encoder *encoder, ZelUint sqLyr, ZelUint8 level);
ZelUint ZelH264EncoderSetGdLowestSpatialLevel_(ZelH264Encoder *encoder, ZelUint sqLyr, ZelUint8 level);
/* The last step of a rebuild: force-IDR, the level flags reset, the configuration's enable and
   the number of SQ layers copied in, and the spatial levels: with graceful degradation on and
   efficientEnhancementLayerEncoding Method1, highest level 0 for every SQ layer but the top,
   which gets 1; otherwise lowest and highest 0 for every layer, and lowest 1 for the top layer
   of two or more. */
void ZelH264EncoderConfigureGd_(ZelH264Encoder *encoder);

#ifdef __cplusplus
}
#endif

#endif
