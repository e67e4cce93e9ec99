// The superframe index at the end of a frame unit: the unit's frames and where each starts.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_SUPERFRAME_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_SUPERFRAME_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelVp9SuperframeIndex {
    ZelUint32 frames;        /* 0: no index, the unit is one frame */
    ZelUint32 start[9];      /* start of frame i; start[frames] is the end of the last frame */
} ZelVp9SuperframeIndex;

/* Reads the index of a unit of `length` bytes without touching anything outside it. A unit of
   length 0 gives 23 (invalid bitstream); without a valid index (marker or repeated byte wrong, or
   a unit shorter than the index) frames is 0. A frame that ends beyond the bytes before the index
   gives 23. */
ZelInt32 ZelVp9ReadSuperframeIndex_(ZelVp9SuperframeIndex *index, const ZelUint8 *unit, ZelUint32 length);

#ifdef __cplusplus
}
#endif

#endif
