// What a finished reference layer prepares for the layer above before that layer's macroblocks
// are decoded on top of it: the picture intra-BL prediction reads (the reference layer's own
// picture at the same resolution, else a copy of its intra macroblocks filtered with the layer
// above's inter-layer settings), and the reference layer's own deblocking where its whole
// picture serves as that source.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_INTER_LAYER_H
#define ZEL_VIDEO_H264_CODEC_DECODER_INTER_LAYER_H

#include "Utils/ZelTypes.h"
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

/* Prepares ref's picture for upper's intra-BL prediction: sets ref's intraBlSrc; copies ref's
   intra macroblocks into its intraBlImg and filters them with upper's inter-layer settings
   (dyadic layer above); deblocks ref itself where its whole picture is the source. Each piece
   of work runs once per picture (ref's intraCopyDone, interLayerDeblockDone and
   secondDeblockDone, which the slice loop clears at a new picture). */
void ZelFinishSLyrPicture(ZelH264DecSLyrData *upper, ZelH264DecSLyrData *ref, ZelBool isTl0, ZelUint32 decLoopMode);

#ifdef __cplusplus
}
#endif

#endif
