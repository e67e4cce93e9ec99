// Frame interpolation: when two consecutive displayed pictures of the same size lie 2340 to 3599
// RTP ticks apart (26 ms up to just under 40 ms at 90 kHz), one extra I420 picture half way
// between them, the rounded mean of the two, is handed out before the newer picture.
//
// The pictures handed out are shared references to frames of a pool (four after every reset,
// growing by one up to ten while consumers hold them all). An entry is rewritten only while its
// frame is free (its handle the only reference) or after it was made writable, so a consumer's
// frame never changes under it. Not thread-safe: the decoder calls it under its own lock.
#ifndef ZEL_VIDEO_CODEC_COMMON_FRAME_INTERPOLATION_H
#define ZEL_VIDEO_CODEC_COMMON_FRAME_INTERPOLATION_H

#include "Os/ZelAllocator.h"
#include "Video/CodecCommon/ZelDecodedImgInfo.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_FRAMEINTERPOLATION_POOL_SIZE 10
#define ZEL_FRAMEINTERPOLATION_RESET_FRAMES 4

typedef struct ZelFrameInterpolationEntry {
    ZelDecodedImageInfo info;
    ZelVideoFrame frame;
    ZelUint8 valid;
} ZelFrameInterpolationEntry;

typedef struct ZelFrameInterpolation {
    ZelUint32 count;                     /* pool entries holding a frame */
    ZelFrameInterpolationEntry *entries; /* ten */
    ZelUint32 index;                     /* the entry last written */
    ZelFrameInterpolationEntry previous; /* the last picture passed in */
    ZelUint32 width, height;
    ZelUint32 visibleWidth, visibleHeight;
    ZelUint32 margin;
    ZelUint32 secondMargin;
    ZelUint32 waiting; /* 0 or 1 */
    ZelAllocator *allocator;
} ZelFrameInterpolation;

/* Null, nothing held, when an allocation fails. */
ZelFrameInterpolation *ZelFrameInterpolationConstruct(ZelFrameInterpolation *state, ZelAllocator *allocator,
                                                      ZelUint32 margin, ZelUint32 secondMargin);
void ZelFrameInterpolationDestruct(ZelFrameInterpolation *state);
/* The newest decoded picture (I420) and its info. */
void ZelFrameInterpolationInterpolate_(ZelFrameInterpolation *state, const ZelVideoFrame *picture,
                                       const ZelDecodedImageInfo *info);
ZelUint32 ZelFrameInterpolationGetNumFrames(const ZelFrameInterpolation *state);
/* With a frame waiting: frame becomes a shared reference to it (frame must be a live handle) and
   info its info; otherwise nothing changes. */
void ZelFrameInterpolationGetFrame(ZelFrameInterpolation *state, ZelVideoFrame *frame, ZelDecodedImageInfo *info);

#ifdef __cplusplus
}
#endif

#endif
