// Finishing the decoded layers of an access unit: deblocking where a picture is used as decoded,
// extending pictures into their margins, storing them in their layers' decoded picture buffers
// (the base representation first where a quality layer asks for it); and abandoning a picture
// that cannot be completed. Everything here runs under the decoder's mutex, with no macroblock
// decoding of the same picture running.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_LAYER_H
#define ZEL_VIDEO_H264_CODEC_DECODER_LAYER_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"
#include "Video/H264/Codec/Decoder/ZelH264Decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Finishes the layer and the layers below it that are not finished yet. multiLoop: every layer
   is reconstructed; delayedNonIdr: the chain was decoded late and is not IDR (no storage, intra
   macroblocks copied for the layer above); partial: finished for output only, layers still
   expected (nothing marked finished, no second deblocking pass); tl0: the picture starts a new
   reference picture. The status of the first failing insertion into a decoded picture buffer,
   the layer on which it failed left unfinished and the layers below it unvisited; else 0. */
ZelH264Status ZelFinishDecodedLayers_(ZelH264Decoder *decoder, ZelH264DecSLyrData *sLyr, ZelBool multiLoop,
                                      ZelBool delayedNonIdr, ZelBool partial, ZelBool tl0);

/* Deblocks one layer's current picture over all its macroblocks with each one's own slice
   settings, after deriving each decoded macroblock's non-zero block flags from its coefficient
   counts (layers without a reference layer), then the slice-boundary pass of two-stage
   pictures once per picture unless partial. A layer below an intra picture whose own picture is
   not intra stays unfiltered unless its PPS constrains intra prediction. */
void ZelDeblockLayer_(ZelH264Decoder *decoder, ZelH264DecSLyrData *sLyr, ZelBool tl0, ZelBool partial);

/* The non-zero block flags the filter reads, from the parsers' coefficient counts, for every
   decoded macroblock not yet filtered (an 8x8 transform block counts as one). */
void ZelH264DecPrepareNonZeroFlags_(ZelH264DecSLyrData *sLyr);

/* Gives up the layer being decoded in the current frame set (the other one when delayed), or
   every layer of it when none is being decoded: its picture counts as complete, stores no base
   representation, and leaves its frame list's short-term and long-term lists. */
void ZelAbandonCurrentLayers_(ZelH264Decoder *decoder, ZelBool delayed);

#ifdef __cplusplus
}
#endif

#endif
