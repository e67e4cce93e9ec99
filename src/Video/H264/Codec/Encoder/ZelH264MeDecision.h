// The base-layer inter decision: P_Skip, one 16x16 vector, two 16x8 or 8x16 vectors, or four
// 8x8 blocks split again down to 4x4, each partition with its own reference among up to six,
// searched at whole samples from chosen start points and refined to quarter samples; and the
// single final refinement of the decided partitions.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_DECISION_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_DECISION_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shape switches of the context, in this order. */
enum {
    ZEL_H264_ME_SHAPE_16x16 = 0,
    ZEL_H264_ME_SHAPE_16x8 = 1,
    ZEL_H264_ME_SHAPE_8x16 = 2,
    ZEL_H264_ME_SHAPE_8x8 = 3,
    ZEL_H264_ME_SHAPE_8x4 = 4,
    ZEL_H264_ME_SHAPE_4x8 = 5,
    ZEL_H264_ME_SHAPE_4x4 = 6
};

/* Narrows a search window {xMin, xMax, yMin, yMax} (whole-sample offsets from start s) so that
   no candidate of the block at (x, y) in the macroblock leaves the macroblock's vector limits,
   that is the reference pictures' margin. */
void ZelMEWindowWithinLimits_(const sLyrData *layer, const ZelH264EncSlice *slice, ZelH264Mv s, ZelInt32 x, ZelInt32 y,
                              ZelInt32 window[4]);

/* Refines every partition of the decided base-layer macroblock once, recomputing each
   predictor from the refined earlier partitions; the new total replaces *costOut and is
   returned. refList is the list whose pictures the references index. */
ZelUint32 ZelMESubPelSearchAllPartitionMrf_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                            ZelH264Mb *mb, const ZelFrameList *refList, ZelUint32 lambda,
                                            ZelUint32 *costOut);
/* Enhancement layers: refines every partition once against the first picture of refList from
   its stored cost and predictor; four 4x4 vectors of an 8x8 block that end equal in pairs merge
   back into 8x8, 8x4 or 4x8 while the macroblock allows it. Returns the refined total; *costOut
   takes it only when smaller. */
ZelUint32 ZelMESubPelSearchAllPartition_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice,
                                         ZelH264Mb *mb, const ZelFrameList *refList, ZelUint32 lambda,
                                         ZelUint32 *costOut);
/* Decides the inter prediction of a base-layer macroblock; the caller has filled the slice's
   neighbour caches for it. mb_type, sub_mb_type, ref_idx_l0 and refPicId of mb, the context's
   results and multiRefSearched of mbInfo are written; *costOut receives the inter cost.
   Returns 0. */
ZelInt32 ZelMEInterPredictionBl_(ZelH264MeContext *ctx, const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb,
                                 ZelH264MeMbInfo *mbInfo, ZelUint32 lambda, ZelUint8 availability,
                                 ZelUint32 *costOut);

#ifdef __cplusplus
}
#endif

#endif
