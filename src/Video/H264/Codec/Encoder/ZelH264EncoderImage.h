// The image pass: what every encoder thread does to a new input picture before the layers are
// coded. Over its own macroblock range and row band, each thread compares the input with the
// previous work picture (background detection and temporal filtering into the current work
// picture), updates and smooths the background state of the top layer, downscales its band of
// the input into the source pictures of the lower spatial layers, runs the base layer's
// hierarchical motion search when its settings ask for it, and estimates the base layer's
// complexity for rate control. Barriers separate the phases that read what other threads wrote;
// the caller runs the last thread and returns once all are done.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_IMAGE_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_IMAGE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelPreAnalysis.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderThreads.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelH264Encoder;
struct ZelVideoCodecImage;
struct sLyrData;

/* What the frame driver tells the pass about the picture, and the pass's totals. */
typedef struct ZelH264EncoderImageFrame {
    ZelUint8 temporalFilterActive;
    ZelUint8 afrActive;            /* adaptive frame rate decides the frame rate */
    ZelUint8 gdMethod1TopLevel3;   /* degradation "Method1" on and the top layer at temporal_id 3 */
    ZelUint8 spatialFilterLevel;   /* the top layer's rate controller's pre-filter level */
    ZelUint8 patternPosition;      /* the top layer's temporal level; 0 a TL0 picture */
    ZelUint8 baseIsIdr;            /* the base layer codes an IDR picture */
    ZelUint32 framesSinceTl0;      /* frames the top layer passed since its last TL0 picture */
    /* Totals: background macroblocks and complexity sums of all threads, the largest block
       difference of any. */
    ZelUint32 backgroundMbs;
    ZelUint32 sadSum;
    ZelUint32 maxDifference;
} ZelH264EncoderImageFrame;

/* The per-macroblock state the pass keeps from picture to picture, beside the encoder's
   per-macroblock statistics (mbStats), which outlive a change of the threads alone. */
typedef struct ZelH264EncoderImageState {
    ZelUint8 *topMap;           /* the top layer's background bits after the level step */
    ZelUint8 *topMapSmoothed;   /* ... after the neighbour smoothing */
    ZelUint32 topMbs;
} ZelH264EncoderImageState;

/* Allocates the state for the top layer's macroblocks (zeroed); false, nothing kept, when it
   cannot. Release gives it back (an unbuilt state is ignored). */
ZelBool ZelH264EncoderImageStateConstruct_(ZelH264EncoderImageState *state, ZelUint32 topMbs, ZelAllocator *allocator);
void ZelH264EncoderImageStateDestruct_(ZelH264EncoderImageState *state, ZelAllocator *allocator);

/* One thread's part of the pass; the pool runs it for threads 0 to numThreads - 2 and the
   caller for the last. */
void ZelH264EncoderRunImageProcessThread_(ZelH264SliceTask *task);

/* Runs the pass over input (a picture of the top layer's coded size) on every thread, the
   caller taking the last, and returns once all are done with the totals in the encoder's
   image frame. The work images alternate (toggles[0] names the current one): the current one
   becomes the previous one of the next pass and is marked made (imageRefreshed); a previous
   picture not yet made is not compared with, so the first pass after a rebuild detects and
   filters nothing. An encoder without threads (unbuilt) does nothing.
   For a predicted base picture whose temporal layer searches hierarchically, the pass reads
   what the frame driver set on the base layer: its current picture (curImage), whose
   quarter-size picture it makes from the base layer's source, and its frame list, whose short-
   and long-term references get theirs unless already made (the free flag of the companion,
   which the driver sets once the picture is coded), reference 0 of refPicList0 being searched.
   Background macroblocks are not searched; they become P_L0_16x16 at rest, every other one
   P_8x8 with the coarse vector in every block. With useHmeBL the base layer's complexity is
   measured against reference 0 along those vectors (at rest without the search). */
void ZelH264EncoderRunImagePass_(struct ZelH264Encoder *encoder, const struct ZelVideoCodecImage *input);

/* Readies macroblocks first..last of a layer for motion estimation: each one is static as its
   background bits in backgroundMap say, and keeps no vector or search state of the previous
   picture. */
void ZelH264EncoderMePrepare_(struct sLyrData *layer, const ZelUint8 *backgroundMap, ZelUint32 first, ZelUint32 last);

/* Where the pass finds a layer's source picture: the current work picture for a layer of the
   top size, a lower layer's for a layer that shares it, else the layer's own picture. */
struct ZelVideoCodecImage *ZelH264EncoderLayerSource_(struct ZelH264Encoder *encoder, ZelUint sqLyr);

#ifdef __cplusplus
}
#endif

#endif
