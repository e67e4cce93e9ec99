// The decoder's per-call decoding context: the shared per-slice coding record (its neighbour
// context, reader, slice header and macroblock work buffers) with the decoder's own fields in
// one block after it. A decode call parses and reconstructs one slice at a time in it.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_CONTEXT_H
#define ZEL_VIDEO_H264_CODEC_DECODER_CONTEXT_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stored slice types (ZEL_H264_SLICE_P, _I, _EP, _EI and the refused others): slice_type
   modulo 5, plus ZEL_H264_SLICE_SVC_OFFSET in scalable extension slices. */
typedef ZelUint8 ZelH264SliceType;

/* The CABAC decoding engine: codIRange and codIOffset (9 bits each), spare 0 from its
   initialisation on. */
typedef struct ZelCabacDecoder {
    ZelUint16 codIRange;
    ZelUint16 codIOffset;
    ZelUint32 spare;
} ZelCabacDecoder;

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
    /* The slice's own reference list and explicit weights, and its number within the picture,
       taken from the layer under the decoder's mutex when the slice is prepared: the next
       slice of the picture rebuilds the frame list's lists and rewrites the layer's weights
       while this one's macroblocks are still being decoded. */
    ZelUint32 numRefPics; /* entries of the reference list the slice may name */
    /* The slice's PPS: the next slice of the picture may name another one and make it the
       layer's. NULL reads the layer's (macroblocks parsed outside a decode call). */
    const ZelH264Pps *pps;
    struct ZelH264CodecImage *refPicList0[ZEL_FRAME_LIST_ENTRIES];
    ZelH264DecPredWeightTable weights;
    ZelUint8 sliceNum;
    ZelUint8 busy;          /* a decode call is using the context */
    ZelCabacDecoder cabac;  /* the engine of CABAC slices */
    /* Their contexts as bytes (ZelH264CabacState), initialised through the slice record's
       contexts at each slice's start. */
    ZelH264CabacState cabacStates[ZEL_H264_CABAC_NUM_CONTEXTS];
    ZelUint32 codecVersion; /* the decoder's codec version for this slice (SEI); 0 reads as 2 */
    void (*macroblockHook)(void *data, ZelUint32 mbAddr); /* the decoder's test seam, per slice */
    void *macroblockHookData;
    /* The decode call's RBSP buffer (the NAL unit without emulation prevention, then 500
       padding bytes the readers may fetch ahead into); it only grows. NULL until first used. */
    ZelUint8 *rbsp;
    ZelUint32 rbspBytes;
    ZelUint8 *sliceBuffer; /* the slice record's own reader buffer, given back at destruction */
    /* Coefficient scratch of the macroblock parser: levels (or I_PCM samples) of the luma
       16x16 block (stride 16), the Cb and Cr 8x8 blocks (stride 8), the Intra_16x16 DC 4x4
       block and the two chroma DC 2x2 blocks. */
    ZelInt16 lumaCoefs[256];
    ZelInt16 cbCoefs[64];
    ZelInt16 crCoefs[64];
    ZelInt16 lumaDcCoefs[16];
    ZelInt16 chromaDcCoefs[2][4];
    ZelInt16 extraCoefs16[16];
    ZelInt16 extraCoefs8[8];
} ZelH264DecContext;

/* The shared slice construction on the context, the decoder block cleared. NULL (the context
   cleared) when the reader's buffer cannot be allocated. */
ZelH264DecContext *ZelH264DecContextConstruct(ZelH264DecContext *ctx, ZelAllocator *allocator);
void ZelH264DecContextDestruct(ZelH264DecContext *ctx);
/* Takes the slice's reference list (the first numRefPics entries of the layer's frame list's list
   0, the rest cleared), the layer's explicit weights and its PPS into the context. */
void ZelH264DecContextTakeReferences(ZelH264DecContext *ctx, const ZelH264DecSLyrData *sLyr, ZelUint32 numRefPics);
/* The PPS the slice in the context was prepared with (the layer's when none was taken). */
const ZelH264Pps *ZelH264DecContextPps(const ZelH264DecContext *ctx, const ZelH264DecSLyrData *sLyr);
/* Zeroes the whole coefficient scratch. */
void ZelH264DecContextClearCoefficients(ZelH264DecContext *ctx);
/* Zeroes what the parser and the reconstruction of the macroblock `mb` of a layer on its own
   wrote into the scratch (which was clear before): the luma of its coded 8x8 blocks (all of it
   for Intra_16x16 and I_PCM), the chroma and its DC levels when it has chroma coefficients. */
void ZelH264DecContextClearMbCoefficients(ZelH264DecContext *ctx, const ZelH264MbRecord *mb);
/* Zeroes 16 rows of 16 luma and 2 x 8 rows of 8 chroma levels at the strides (in levels). */
void ZelH264DecClearMbResidual(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaStride, ZelInt32 chromaStride);

#ifdef __cplusplus
}
#endif

#endif
