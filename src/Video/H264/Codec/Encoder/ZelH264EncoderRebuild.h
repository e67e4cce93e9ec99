// What a new encoder configuration asks the encoder to rebuild, and the first idr_pic_id of a
// rebuilt encoder.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_REBUILD_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_REBUILD_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How much of the encoder a configuration change rebuilds. */
typedef enum ZelH264EncoderRebuildExtent {
    ZelH264EncoderRebuildNothing = 0,
    ZelH264EncoderRebuildThreads = 1,
    ZelH264EncoderRebuildAll = 2
} ZelH264EncoderRebuildExtent;

/* Compares the new configuration with the current one, whose encoder has numSLyrs dependency
   layers. Everything is rebuilt when the picture size, synthetic, decodingLoopMode, allRef,
   idrPicId1BitPrec, the aspect ratio, temporalMode or activeCodecVersion differ, when the
   number of dependency layers is not numSLyrs, or when a dependency layer's spatialMode or
   numQualityLayers, or a quality layer's rate-control method differs. When the layer structure
   agrees, the quality layers are walked up to and including the first whose method differs,
   and each one whose new qpMax - qpMin is below 15 logs a warning (graceful degradation needs
   the room). Otherwise a different maxThreads rebuilds the threads only. */
ZelH264EncoderRebuildExtent ZelH264EncoderGetRebuildExtent_(const ZelH264EncoderConfig *next,
                                                            const ZelH264EncoderConfig *current, ZelUint numSLyrs);

/* Gives every quality layer whose rate controller has bitRateRatio 0 its default share: 200 for
   quality layer 0 of a dependency layer above the base, 100 for the others. Layers with a ratio
   are left alone (and a configuration without a 0 is not written at all). False when memory
   fails on the way; the ratios set before it stay. */
ZelBool ZelH264EncoderSetDefaultBitRateRatios_(ZelH264EncoderConfig *cfg);

/* The least room between qpMin and qpMax that graceful degradation works with. */
#define ZEL_H264_ENC_GD_MIN_QP_RANGE 15u

/* The first idr_pic_id of a rebuilt encoder, 13 bits: 1 with one-bit precision, else drawn from
   the random source (the seam's when one is set). */
ZelUint16 ZelH264EncoderInitialIdrPicId_(ZelBool oneBitPrecision);
/* A test seam for that one draw, so that encoders compared in tests start alike: the function
   fills the buffer in place of the random source; NULL restores the random source. */
typedef ZelBool (*ZelH264EncoderRandomFn)(void *buffer, ZelSizeT length);
void ZelH264EncoderSetRandomSource_(ZelH264EncoderRandomFn source);

#ifdef __cplusplus
}
#endif

#endif
