// Backward adaptation of a spatial layer's probability context after a frame: the working
// context (with the frame's forward updates) is merged with the symbol counts of the frame
// against the saved context it started from, and stored in the frame's context slot, so that
// encoder and decoder start the next frame of that slot from the same probabilities.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_ADAPT_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_ADAPT_H

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every count to 0. */
void ZelVp9CountsClear_(ZelVp9Counts *counts);
/* Adapts `context` from `counts` against `saved` (the slot frame_context_idx the frame started
   from) and copies it into `saved`; nothing at all when refresh_frame_context is 0. Error-
   resilient and frame-parallel frames store the context unadapted. lastFrameType: frame_type of
   the layer's previous frame (ZEL_VP9_KEY_FRAME = 0). */
void ZelVp9AdaptProbs_(ZelVp9FrameContext *saved, ZelVp9FrameContext *context, const ZelVp9Counts *counts, const ZelVp9Hdr *hdr,
                       ZelUint8 lastFrameType);
/* The merge of the tree's node pair at nodeIndex and every pair below it: newProbs[i / 2] from
   preProbs[i / 2] and the leaf counts (saturation 20, factor 128). Returns the subtree's count. */
ZelUint32 ZelVp9TreeMergeProbs_(ZelUint32 nodeIndex, const ZelInt8 *tree, ZelUint8 *newProbs, const ZelUint8 *preProbs,
                                const ZelUint32 *counts);
/* The two-way merge: pre when count0 + count1 is 0. */
ZelUint8 ZelVp9MergeProb_(ZelUint8 pre, ZelUint32 count0, ZelUint32 count1, ZelUint32 sat, ZelUint32 maxFactor);

/* What the 2039 probabilities' adaptation trees are: transform 32x32 (and the fraction tree),
   transform 16x16 (and the switchable filter tree). */
extern const ZelInt8 ZelVp9Tx32Tree[6];
extern const ZelInt8 ZelVp9Tx16Tree[4];

#ifdef __cplusplus
}
#endif

#endif
