// Finishing the decoded layers of an access unit: deblocking where a picture is used as decoded,
// extending pictures into their margins, storing them in their layers' decoded picture buffers
// (the base representation first where a quality layer asks for it); and abandoning a picture
// that cannot be completed; with the decode path's helpers that picture output and concealment
// share. Everything here runs under the decoder's mutex, with no macroblock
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

/* Deblocks macroblock row `row` of a layer without a reference layer, as ZelDeblockLayer_ does
   it at the end of the picture (its non-zero block flags first): for the decoding loop, once the
   row below is decoded and every row above is filtered, so that the filter finds the samples it
   would find at the end, while they are still in the cache. The rows it filters are marked so. */
void ZelH264DecDeblockRow_(ZelH264DecSLyrData *sLyr, ZelUint32 row);

/* Gives up the layer being decoded in the current frame set (the other one when delayed), or
   every layer of it when none is being decoded: its picture counts as complete, stores no base
   representation, and leaves its frame list's short-term and long-term lists. */
void ZelAbandonCurrentLayers_(ZelH264Decoder *decoder, ZelBool delayed);

/* A macroblock record at the start of a picture without inter-layer prediction: cleared but
   for its sample offsets, Intra_16x16 (mode 2, mb_type 1). */
void ZelH264DecClearMbRecords_(ZelH264DecSLyrData *sLyr);

/* The picture order count of the layer's current frame (types 0, 1 and 2 of its sequence
   parameter set), from its slice header and the counts kept from the frames before, which it
   updates. */
ZelInt32 ZelH264DecPicOrderCount_(ZelH264DecSLyrData *sLyr, ZelBool idr, ZelBool reference);

/* Whether the layer's picture and its own inter-layer images have the layer's size, with the
   sample pitches its macroblock records address: a picture of another size (a reference layer's
   picture, or one of a frame list built for another size) must never be decoded into. */
ZelBool ZelH264DecBuffersFitLayer_(const ZelH264DecSLyrData *sLyr);

/* Whether a frame list's pictures have the layer's size. */
ZelBool ZelH264DecFrameListFitsLayer_(const ZelFrameList *frameList, const ZelH264DecSLyrData *sLyr);

/* The allocator the decoder was constructed with (what its aligned allocator draws from). */
ZelAllocator *ZelH264DecGivenAllocator_(const ZelH264Decoder *decoder);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstring>

namespace zelh264dec {

// As many entries as both hold: a slice header has room for one operation more than a layer's
// record keeps, which the slice-header view built from a record leaves cleared.
template <class T, std::size_t N, std::size_t M>
inline void CopyArray(T (&to)[N], const T (&from)[M])
{
    std::memcpy(to, from, sizeof(T) * (N < M ? N : M));
}

// A picture's reference marking syntax, from one record that carries it to another (a layer's
// record, or the slice-header view that the decoded picture buffer reads): the two name its
// fields alike.
template <class To, class From>
inline void CopyRefPicMarking(To *to, const From *from)
{
    to->no_output_of_prior_pics_flag = from->no_output_of_prior_pics_flag;
    to->long_term_reference_flag = from->long_term_reference_flag;
    to->adaptive_ref_pic_marking_mode_flag = from->adaptive_ref_pic_marking_mode_flag;
    CopyArray(to->memory_management_control_operation, from->memory_management_control_operation);
    CopyArray(to->difference_of_pic_nums_minus1, from->difference_of_pic_nums_minus1);
    CopyArray(to->mmco_long_term_pic_num, from->mmco_long_term_pic_num);
    CopyArray(to->long_term_frame_idx, from->long_term_frame_idx);
    CopyArray(to->max_long_term_frame_idx_plus1, from->max_long_term_frame_idx_plus1);
    to->adaptive_ref_base_pic_marking_mode_flag = from->adaptive_ref_base_pic_marking_mode_flag;
    CopyArray(to->memory_management_base_control_operation, from->memory_management_base_control_operation);
    CopyArray(to->difference_of_base_pic_nums_minus1, from->difference_of_base_pic_nums_minus1);
    CopyArray(to->long_term_base_pic_num, from->long_term_base_pic_num);
}

} // namespace zelh264dec
#endif

#endif
