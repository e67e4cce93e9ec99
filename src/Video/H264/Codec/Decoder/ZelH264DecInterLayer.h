// What a finished reference layer prepares for the layer above before that layer's macroblocks
// are decoded on top of it: the picture intra-BL prediction reads (the reference layer's own
// picture at the same resolution, else a copy of its intra macroblocks filtered with the layer
// above's inter-layer settings), and the reference layer's own deblocking where its whole
// picture serves as that source.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_INTER_LAYER_H
#define ZEL_VIDEO_H264_CODEC_DECODER_INTER_LAYER_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether a picture of the layer above decodes in a single loop: loop mode 0, or 1 for a
   picture that does not start a new reference picture, when the reference layer's (else the
   layer above's) PPS constrains intra prediction and the layer above stores no base
   representation. */
ZelBool ZelH264DecIsSingleLoop(const ZelH264DecSLyrData *upper, const ZelH264DecSLyrData *ref, ZelBool isTl0,
                               ZelUint32 decLoopMode);

/* Whether the layer above the layer predicts from it (its last slice used inter-layer
   prediction). Only then may the layer be left to a single loop: with nothing above predicting
   from it, its pictures are its own, reconstructed and finished in full whatever the loop mode,
   or its later pictures would predict from pictures never completed. Before the layer above's
   slices of a picture arrive, this is what its slices of the picture before said. */
ZelBool ZelH264DecPredictedFromAbove_(const ZelH264DecSLyrData *sLyr);

/* Prepares ref's picture for upper's intra-BL prediction: sets ref's intraBlSrc; copies ref's
   intra macroblocks into its intraBlImg and filters them with upper's inter-layer settings
   (dyadic layer above); deblocks ref itself where its whole picture is the source. Each piece
   of work runs once per picture (ref's intraCopyDone, interLayerDeblockDone and
   secondDeblockDone, which the slice loop clears at a new picture). */
void ZelFinishSLyrPicture(ZelH264DecSLyrData *upper, ZelH264DecSLyrData *ref, ZelBool isTl0, ZelUint32 decLoopMode);

/* The co-located macroblock of the reference layer of equal resolution (the layer's offsets
   limit the position to the region the reference layer covers); NULL without inter-layer
   prediction or at another resolution. */
const ZelH264MbRecord *ZelH264DecCoLocatedMb_(const ZelH264DecSLyrData *sLyr, ZelUint32 mbIndex);

/* QP inheritance: a macroblock without coded residual of its own that predicts from its
   co-located macroblock (intra with base_mode_flag, inter with residual_prediction_flag) takes
   that macroblock's three QPs, for dequantisation and deblocking alike. True when it did. */
ZelBool ZelH264DecInheritQps_(const ZelH264DecSLyrData *sLyr, ZelH264MbRecord *mb, ZelUint32 mbIndex);

/* The intra-BL prediction of macroblock mbIndex (16x16 luma at stride 16, two 8x8 chroma at
   stride 8): the walk down same-resolution layers while the base macroblock is intra-BL too,
   ending at the first layer reached through a dyadic step; the source picture of the layer where
   it ends; the copy (equal size) or the 2:1 upsampling. 0; 35 for a macroblock outside the
   region the reference layer covers (nothing written); 32 in a layer with
   tcoeff_level_prediction_flag set or without a reference layer. */
ZelH264Status ZelH264DecIntraBlPrediction_(const ZelH264DecContext *ctx, ZelH264DecSLyrData *sLyr,
                                           ZelUint32 mbIndex, ZelBool singleLoop, ZelUint8 *predY, ZelUint8 *predCb,
                                           ZelUint8 *predCr);

/* Residual prediction across resolutions for an inter macroblock with residual_prediction_flag
   (layers without tcoeff_level_prediction_flag): the walk down the layers while the co-located
   macroblock predicts its residual too, one record per 2:1 step, and the reference residual
   upsampled into the slice record's baseResidual blocks. *written: whether they hold it. 0; 35
   for a walk that would cross more than two 2:1 steps (nothing written). */
ZelH264Status ZelH264DecPredictResidual_(ZelH264DecContext *ctx, const ZelH264DecSLyrData *sLyr, ZelUint32 mbIndex,
                                         ZelBool singleLoop, ZelBool *written);

#ifdef __cplusplus
}
#endif

#endif
