// The geometry of the encoder's layers: the picture size of every dependency layer from the
// configured size and the spatial modes, and the macroblock grids (the top grid padded so that
// every halving below it stays whole for older codec versions).
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_LAYOUT_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_LAYOUT_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Unsupported spatial mode or layer size. */
#define ZEL_H264_ENC_STATUS_UNSUPPORTED_LAYOUT 14u
#define ZEL_H264_ENC_STATUS_MEMORY 4u

/* Writes width and height of every dependency layer into the configuration, from the top layer
   down: the top layer takes the configured size, a lower layer its upper layer's size when that
   one is OneToOne and half of it (integer halving) when OneToTwo. Every size is stored rounded
   down to even, at least 2. 0; 14 when an upper layer has another spatial mode (the layers above
   it are written); 4 when memory fails. */
ZelUint ZelSetSLyrCfgRes_(ZelH264EncoderConfig *cfg);

/* The top layer's grid: ceil(size / 16) macroblocks; below codec version 3 each is rounded up to
   a multiple of 2^k, k the dependency layers above the base whose spatial mode is OneToTwo. */
void ZelH264EncoderTopGrid_(const ZelH264EncoderConfig *cfg, ZelUint32 *widthInMbs, ZelUint32 *heightInMbs);

/* The grid and picture size of a layer under one with the given spatial mode: OneToTwo halves
   the grid rounding up and the picture size rounding down, OneToOne keeps both; the picture size
   then rounded down to even, at least 2. False for any other mode (nothing written). */
ZelBool ZelH264EncoderLowerLayerSize_(ZelUint spatialMode, ZelUint32 upperWidthInMbs, ZelUint32 upperHeightInMbs,
                                      ZelUint32 upperWidth, ZelUint32 upperHeight, ZelUint32 *widthInMbs,
                                      ZelUint32 *heightInMbs, ZelUint32 *width, ZelUint32 *height);

#ifdef __cplusplus
}
#endif

#endif
