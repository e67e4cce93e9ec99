// Inter decisions of enhancement-layer (spatial or quality) macroblocks. Most macroblocks keep
// the motion that inter-layer prediction derived from the base layer: it is measured, refined
// around the inherited vectors when the layer is larger than its base, and coded with
// base_mode_flag while the vectors stay as inherited. Where the inherited motion breaks at an
// edge of a moving macroblock, the macroblock searches its own motion on reference 0 over every
// partition shape, with the inherited vectors as second predictor and start candidate.
//
// Searches of a block point the context's srcLuma/refLuma at it in the first picture of the
// reference list RL (the list of the layer's lowest equal-size lower layer, else its own).
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_EL_DECISION_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_EL_DECISION_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Edge flags of ZelH264MeMbInfo: a discontinuity between inherited vectors (L1 distance of 10
   quarter samples or more) at the upper/left and lower/right half of each edge. */
#define ZEL_H264_EL_EDGE_LEFT_UPPER 1u
#define ZEL_H264_EL_EDGE_LEFT_LOWER 2u
#define ZEL_H264_EL_EDGE_RIGHT_UPPER 4u
#define ZEL_H264_EL_EDGE_RIGHT_LOWER 8u
#define ZEL_H264_EL_EDGE_TOP_LEFT 16u
#define ZEL_H264_EL_EDGE_TOP_RIGHT 32u
#define ZEL_H264_EL_EDGE_BOTTOM_LEFT 64u
#define ZEL_H264_EL_EDGE_BOTTOM_RIGHT 128u
#define ZEL_H264_EL_DISCONTINUITY 10

/* The reference list of the full enhancement-layer search: with hasLowerLayer, the list of the
   lowest layer reached through lowerLayer while the layers are equal in size; else the own. */
const ZelFrameList *ZelMEElSearchRefList_(const sLyrData *layer);
/* The reference list of the inherited motion: as above with hasLowerLayer; otherwise, with
   refListFromBelow, the list of the first layer down the belowLayer chain that has
   hasLowerLayer set or refListFromBelow clear; otherwise the own. */
const ZelFrameList *ZelMEElInheritedRefList_(const sLyrData *layer);

/* The searches of the full decision, one per shape, on the first picture of rl. Each returns
   its cost; results go to the context's entries of the shape (see ZelH264MeCost.h) and row of
   refIdxByType. startOut receives the whole-sample start chosen. */
ZelUint32 ZelMESearch16x16El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                              const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelBool isStatic,
                              ZelH264Mv start, ZelUint32 startCost);
ZelUint32 ZelMESearch8x8El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, const ZelH264Mb *mb,
                            const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k, const ZelH264Mv *pred,
                            ZelH264Mv *startOut);
ZelUint32 ZelMESearch4x4El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, const ZelH264Mb *mb,
                            const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k, ZelUint32 j, const ZelH264Mv *pred,
                            ZelH264Mv *startOut);
/* 8x4 (width 8, height 4; j 0 or 2) and 4x8 (width 4, height 8; j 0 or 1). */
ZelUint32 ZelMESearchSubPartitionEl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                     const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k,
                                     ZelUint32 j, ZelInt32 width, ZelInt32 height, const ZelH264Mv *pred,
                                     ZelH264Mv *startOut);
/* The four 4x4 blocks of block k, each with its own predictor from the neighbour caches (which
   take each result); *subTypeOut = 3; returns the sum. */
ZelUint32 ZelMESearchSub8x8El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                               const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 k,
                               ZelUint8 *subTypeOut);
ZelUint32 ZelMESearch16x8El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                             const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 p,
                             const ZelH264Mv *pred, ZelH264Mv *startOut);
ZelUint32 ZelMESearch8x16El_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                             const ZelH264Mb *mb, const ZelFrameList *rl, ZelUint32 lambda, ZelUint32 i,
                             const ZelH264Mv *pred, ZelH264Mv *startOut);

/* Full enhancement-layer decision of a macroblock whose record holds the inter-layer
   prediction; the caller has filled the slice's neighbour caches and preset *costOut. Decides
   mb_type, sub_mb_type, ref_idx_l0, refPicId, and whether base_mode_flag stays (ownMotion).
   Returns 0. */
ZelInt32 ZelMEInterPredictionElFull_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                     ZelH264Mb *mb, ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint8 availability,
                                     ZelUint32 *costOut);
/* The cost of the inherited motion (refined to quarter samples when the layer is larger than
   its base); base_mode_flag and ownMotion say whether the vectors stayed. Returns 0. */
ZelInt32 ZelMEInterPredictionEl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb,
                                 ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint32 *costOut);
/* Looks for discontinuities of the inherited motion at the macroblock's edges (edgeFlags) and
   runs the full decision where a moving 16x16 macroblock on reference 0 has one, the inherited
   motion otherwise. Neighbours are compared in layer->inheritedMvs; a neighbour's edgeFlags are
   passed on only from the left and upper macroblocks of the same slice. Returns 0. */
ZelInt32 ZelMEInterDecisionEl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb,
                               ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint32 *costOut);
/* Copies the records' vectors of macroblocks firstMb..lastMb into layer->inheritedMvs; run after
   inter-layer prediction and before the slice threads start. */
void ZelMESnapshotInheritedMvs_(const sLyrData *layer, ZelUint32 firstMb, ZelUint32 lastMb);

#ifdef __cplusplus
}
#endif

#endif
