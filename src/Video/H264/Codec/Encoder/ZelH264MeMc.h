// After the inter decision: the macroblock record takes the decided vectors (with their
// differences to the predictors, clamped in the base layer) and the inter prediction of the
// macroblock is formed from the reference pictures.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_MC_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_MC_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The neighbour-cache cell of each 4x4 block in block-scan order. */
extern const ZelUint8 ZelH264MeBlockCell[16];

/* Writes the decision of ctx into the record: a vector and a difference for every 4x4 block,
   and the slice's neighbour caches so that each later partition's predictor sees the earlier
   ones. Base-layer vectors (isEl 0) are clamped to the bounds first: xBounds = (minimum,
   maximum) per column, yBounds per row, quarter samples. */
void ZelMEUpdateMBStruct_(const ZelInt16 *const xBounds[2], const ZelInt16 *const yBounds[2], ZelH264EncSlice *slice,
                          ZelH264MeContext *ctx, ZelH264Mb *mb, ZelBool isEl);
/* The 16x16 luma and two 8x8 chroma predictions of an inter or skipped macroblock from the
   vectors in its record. */
void ZelMEMotionCompensate_(const sLyrData *layer, ZelH264EncSlice *slice, ZelH264Mb *mb, const ZelFrameList *refList,
                            ZelUint8 *predY, ZelInt32 predYStride, ZelUint8 *predCb, ZelUint8 *predCr,
                            ZelInt32 predCStride, ZelBool isEl);

#ifdef __cplusplus
}
#endif

#endif
