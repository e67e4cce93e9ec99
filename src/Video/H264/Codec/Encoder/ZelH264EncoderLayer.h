// The working state of one of the encoder's spatial/quality layers: the reference frame list,
// the images a layer with a spatial reference needs, the per-macroblock records and work arrays,
// the neighbour mask, and the tables that bound motion vectors so that every prediction block
// stays inside the padded reference pictures. The encoder sets the layer's geometry, reference
// count, configuration and links before it builds the state; every pointer the state fills
// starts null.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_LAYER_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENCODER_LAYER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Margins of the reference-sized images: a 16x16 prediction block reaches at most 18 luma
   samples outside the picture. */
#define ZEL_H264_ENC_LUMA_MARGIN 32u
#define ZEL_H264_ENC_CHROMA_MARGIN 16u

/* Neighbour mask bits of a macroblock: set where that neighbour lies inside the picture. The
   low four are the availability bits of the macroblock context. */
#define ZEL_H264_NEIGHBOUR_TOP_LEFT 1u
#define ZEL_H264_NEIGHBOUR_TOP_RIGHT 2u
#define ZEL_H264_NEIGHBOUR_TOP 4u
#define ZEL_H264_NEIGHBOUR_LEFT 8u
#define ZEL_H264_NEIGHBOUR_RIGHT 16u
#define ZEL_H264_NEIGHBOUR_BOTTOM 32u
#define ZEL_H264_NEIGHBOUR_ALL 63u

/* Builds the working state of a layer whose width, height, widthInMbs, heightInMbs, numMbs,
   numRefFrames, config, lowerLayer (null only for SQ layer 0) and belowLayer (the spatial
   reference, null when none) are set. maxFrameNum is the frame-number modulus of the layer's
   sequence parameter set; frameListSize the number of reference pictures its frame list keeps
   (at most 16). SQ layer 0 also gets the frame list's companion images, a scratch image, the
   per-macroblock uncovered bytes and, when dependency layer 0, temporal layer 0 searches
   hierarchically, the coarse-search grid. Returns the layer, or null after releasing whatever
   it built. tl0PicIdx and idrPicId start at 0. */
sLyrData *ZelH264EncoderSLyrDataConstruct_(sLyrData *layer, ZelUint32 maxFrameNum, ZelUint8 frameListSize,
                                           ZelAllocator *allocator);
/* Releases every part of the state that is present (a partly built layer included) and clears
   its pointers; the own source picture too when the layer owns it. */
void ZelH264EncoderSLyrDataDestruct_(sLyrData *layer);
/* The own source picture of a layer coded at another size than the input that no lower layer of
   the same size can lend: a picture of the coded size without margins, which the layer then
   owns. False, nothing kept, when memory fails. */
ZelBool ZelH264EncoderSLyrDataAddInputImage_(sLyrData *layer);

/* Sets up the coarse search of SQ layer 0 when dependency layer 0, temporal layer 0 of its
   configuration searches hierarchically: the grid takes that layer's sparseX, sparseY, srX, srY
   and blkSize, and is built when the layer has none (the method was switched on without a
   rebuild). True, also when there is nothing to set up; false, no grid kept, when memory fails. */
ZelBool ZelH264EncoderSLyrDataSetUpHme_(sLyrData *layer);

/* The vector limits of a picture `size` samples wide (or high), for macroblock column (row)
   0..count-1: in quarter samples -(16u + 18) * 4 to (size - 16u) * 4 + 8, in whole samples
   -(16u + 8) to size - 16u + 8; held within the 16-bit range (pictures over 8186 samples). */
void ZelH264EncoderFillVectorLimits_(ZelUint32 size, ZelUint32 count, ZelInt16 *quarterMin, ZelInt16 *quarterMax,
                                     ZelInt16 *fullMin, ZelInt16 *fullMax);
/* The neighbour mask of a widthInMbs x heightInMbs picture. */
void ZelH264EncoderFillNeighbourMask_(ZelUint8 *mask, ZelUint32 widthInMbs, ZelUint32 heightInMbs);

#ifdef __cplusplus
}
#endif

#endif
