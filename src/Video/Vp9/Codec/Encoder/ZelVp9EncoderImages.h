// Codec images of the encoder held by pointer: the record and its planes from one allocator, given
// back to the same allocator.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_IMAGES_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENCODER_IMAGES_H

#include "Video/CodecCommon/ZelVideoCodecImage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A picture of its own planes; NULL, nothing held, when memory fails. */
ZelVideoCodecImage *ZelVp9EncImageNew_(ZelUint32 width, ZelUint32 height, ZelUint16 lumaMargin, ZelUint16 chromaMargin,
                                       ZelAllocator *allocator);
/* A record without planes, for pictures the caller binds later. */
ZelVideoCodecImage *ZelVp9EncImageNewEmpty_(ZelUint32 width, ZelUint32 height, ZelAllocator *allocator);
/* Releases the image (NULL ignored) and clears the pointer. */
void ZelVp9EncImageDelete_(ZelVideoCodecImage **image, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
