// The decoder's per-call decoding context: the shared per-slice coding record (its neighbour
// context, reader, slice header and macroblock work buffers) with the decoder's own fields in
// one block after it. A decode call parses and reconstructs one slice at a time in it.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_CONTEXT_H
#define ZEL_VIDEO_H264_CODEC_DECODER_CONTEXT_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stored slice types (ZEL_H264_SLICE_P, _I, _EP, _EI and the refused others): slice_type
   modulo 5, plus ZEL_H264_SLICE_SVC_OFFSET in scalable extension slices. */
typedef ZelUint8 ZelH264SliceType;

typedef struct ZelH264DecContext {
    ZelH264EncSlice slice; /* first: the shared tools take the context as their slice record;
                              its bitstream is the reader, its sh the slice header */
    /* Decoder fields. */
    ZelInt32 mbsLeft;       /* the layer's macroblocks minus first_mb_in_slice */
    ZelUint8 sliceQpY;      /* running QPY of the macroblock parser */
    ZelUint8 base_pred_weight_table_flag;
    ZelUint8 ref_layer_chroma_phase_x_plus1_flag;
    ZelUint8 ref_layer_chroma_phase_y_plus1;
    ZelInt16 scaled_ref_layer_left_offset;
    ZelInt16 scaled_ref_layer_top_offset;
    ZelInt16 scaled_ref_layer_right_offset;
    ZelInt16 scaled_ref_layer_bottom_offset;
    ZelUint32 numRefPics;   /* entries of the reference list the slice may name */
    ZelUint8 busy;          /* a decode call is using the context */
} ZelH264DecContext;

/* The shared slice construction on the context, the decoder block cleared. NULL (the context
   cleared) when the reader's buffer cannot be allocated. */
ZelH264DecContext *ZelH264DecContextConstruct(ZelH264DecContext *ctx, ZelAllocator *allocator);
void ZelH264DecContextDestruct(ZelH264DecContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
