// The decoder's CABAC path: the arithmetic decoding engine on the slice's reader, the decoders of
// the macroblock-level syntax elements over the packed context set (ZelH264Cabac.h), the residual
// block decoder and the CABAC macroblock parser, which fills the same macroblock record as the
// CAVLC parser.
//
// The engine reads the bits of each renormalisation from the reader (the residual block decoder
// reads ahead, with the same outcome); bytes at or beyond the reader's bufSize read as zero, so
// no read ever leaves the buffer whatever the data. Unary codes of unbounded length also stop
// once the reader has passed the end of the data.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_CABAC_H
#define ZEL_VIDEO_H264_CODEC_DECODER_CABAC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecContext.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSLyrData.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelH264CabacContext ZelCabacContext;

/* codIRange 510 and codIOffset the next 9 bits of the reader. */
void ZelCabacDecoderInit(ZelCabacDecoder *engine, ZelBitstream *bs);
/* One bin with the context, which adapts. */
ZelUint ZelCabacDecodeDecision(ZelCabacDecoder *engine, ZelBitstream *bs, ZelCabacContext *ctx);
/* The terminating bin (end_of_slice_flag, the I_PCM bin of mb_type). After a 1 the reader stands
   right after the last bit the encoder's flush wrote. */
ZelUint ZelCabacDecodeTerminate(ZelCabacDecoder *engine, ZelBitstream *bs);
/* One equiprobable bin. */
ZelUint ZelCabacDecodeBypass(ZelCabacDecoder *engine, ZelBitstream *bs);

/* Element decoders: each takes the first context of its group (the entries of ZelH264Cabac.h)
   and, where the group has one, the neighbours' increment of its first bin. */
ZelUint ZelGetAeMbTypeI_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint ctxIdxInc);
ZelUint ZelGetAeMbTypeP_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group);
ZelUint ZelGetAeSubMbTypeP_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group);
/* The four luma bits of coded_block_pattern: the neighbours' condition terms of the 8x8 blocks
   0 and 2 on the left (a0, a2) and 0 and 1 above (b0, b1, already doubled). */
ZelUint ZelGetAeCbpLuma_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint a0, ZelUint a2,
                         ZelUint b0, ZelUint b1);
/* The chroma part of coded_block_pattern, 0 to 2; inc1 includes the 4 of the second bin. */
ZelUint ZelGetAeCbpChroma_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint inc0, ZelUint inc1);
/* mb_qp_delta into *value; 0 when the unary code runs past 52 bins or past the data. */
ZelUint ZelGetAeMbQpDelta_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint ctxIdxInc,
                           ZelInt32 *value);
ZelUint ZelGetAeRemIntraPredMode_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *ctx);
ZelUint ZelGetAeIntraChromaPredMode_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group,
                                     ZelUint ctxIdxInc);
/* ref_idx_l0 into *value; 0 when more than maxValue ones come or the code runs past the data. */
ZelUint ZelGetAeRefIdx_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint ctxIdxInc,
                        ZelUint maxValue, ZelUint *value);
/* One mvd component into *value; absSum is the neighbours' sum of absolute components. 0 when
   the Exp-Golomb suffix runs past the data or beyond the 16-bit range. */
ZelUint ZelGetAeMvd_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *group, ZelUint absSum, ZelInt32 *value);

/* One residual block: the coded_block_flag (maxNumCoefs 4 and 16) with its increment, the
   significance map over the scan positions startIdx to endIdx (endIdx significant when no last
   flag ends the map earlier) and the levels into dst[x + stride * y] of each scan position.
   maxNumCoefs is 4 (chroma DC), 16 (4x4 zig-zag) or 64 (8x8 zig-zag). Returns the
   coded_block_flag; *count takes the number of levels. */
ZelUint ZelGetResidualBlockCabac_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *cbfGroup, ZelUint cbfInc,
                                  ZelCabacContext *sigGroup, ZelCabacContext *lastGroup, ZelCabacContext *levelGroup,
                                  ZelInt16 *dst, ZelUint stride, ZelUint startIdx, ZelUint endIdx, ZelUint maxNumCoefs,
                                  ZelUint8 *count);
/* The same block read one bin at a time through the engine above: the twin the residual
   decoder's read-ahead engine is checked against, bin for bin and bit for bit. */
ZelUint ZelGetResidualBlockCabacBitwise_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *cbfGroup,
                                         ZelUint cbfInc, ZelCabacContext *sigGroup, ZelCabacContext *lastGroup,
                                         ZelCabacContext *levelGroup, ZelInt16 *dst, ZelUint stride, ZelUint startIdx,
                                         ZelUint endIdx, ZelUint maxNumCoefs, ZelUint8 *count);

/* The element decoders and the residual block decoder as the macroblock parser runs them: one
   engine for a sequence of elements, the read-ahead engine (wide non-zero, with codIOffset below
   codIRange) or the bit engine above. The twins are compared bin for bin in the tests. */
enum {
    ZEL_CABAC_OP_DECISION,         /* arg0: context index */
    ZEL_CABAC_OP_BYPASS,
    ZEL_CABAC_OP_TERMINATE,
    ZEL_CABAC_OP_MB_TYPE_I,        /* arg0: ctxIdxInc */
    ZEL_CABAC_OP_MB_TYPE_P,
    ZEL_CABAC_OP_SUB_MB_TYPE_P,
    ZEL_CABAC_OP_CBP_LUMA,         /* arg0..3: a0, a2, b0, b1 */
    ZEL_CABAC_OP_CBP_CHROMA,       /* arg0, arg1: inc0, inc1 */
    ZEL_CABAC_OP_MB_QP_DELTA,      /* arg0: ctxIdxInc */
    ZEL_CABAC_OP_REM_INTRA_PRED,
    ZEL_CABAC_OP_INTRA_CHROMA_PRED, /* arg0: ctxIdxInc */
    ZEL_CABAC_OP_REF_IDX,          /* arg0: ctxIdxInc, arg1: maxValue */
    ZEL_CABAC_OP_MVD,              /* arg0: 0 x, 1 y; arg1: absSum */
    ZEL_CABAC_OP_RESIDUAL,         /* arg0: ctxBlockCat, arg1: cbfInc, arg2: startIdx, arg3: endIdx */
    ZEL_CABAC_OP_COUNT
};
typedef struct ZelCabacElementOp {
    ZelUint kind;
    ZelUint arg[4];
} ZelCabacElementOp;
/* Decodes ops[0..n) in order on the contexts cc (the whole set; with wide non-zero as the
   macroblock parser holds them, as bytes, converted in and back); values[k] takes the element's
   value (a residual block: its coded_block_flag + 2 x its number of levels, the levels into
   coefs[64 k ..], stride 8). Returns the number of ops decoded before the first refused one, or
   up to a terminating 1 (of the terminate op or of mb_type's I_PCM bin), after which the engine
   must start again. */
ZelUint ZelCabacDecodeElements_(ZelCabacDecoder *e, ZelBitstream *bs, ZelCabacContext *cc, const ZelCabacElementOp *ops,
                                ZelUint n, ZelInt32 *values, ZelInt16 *coefs, ZelUint wide);

/* The slice data's start: the alignment bits skipped unread, the contexts initialised for the
   slice type, SliceQPY (the context's running QP) and cabac_init_idc, and the engine started. */
void ZelH264DecCabacStartSlice(ZelH264DecContext *ctx);
/* mb_skip_flag of the macroblock whose neighbours are filled (ZelH264FillMbNeighboursCabac_). */
ZelUint ZelH264DecCabacSkipFlag(ZelH264DecContext *ctx);
/* end_of_slice_flag. */
ZelUint ZelH264DecCabacEndOfSlice(ZelH264DecContext *ctx);
/* The CABAC fields of a skipped macroblock's record as later neighbours read them: no vector
   differences, no coded blocks, no QP change. */
void ZelH264DecCabacClearSkippedMb(ZelH264MbRecord *mb);

/* The CABAC macroblock_layer of the macroblock at mbAddr, as ZelGetMbDataCavlc: the context
   positioned on the macroblock with its neighbours filled for CABAC, the running QPY in it.
   Non-zero on success; 0 for a refused macroblock, logged once: SVC flags set without a
   reference layer, an out-of-range mb_qp_delta, ref_idx_l0 or motion vector, a unary code
   running past the data, or data running past the slice. */
ZelUint ZelGetMbDataCabac(ZelH264DecSLyrData *sLyr, ZelH264DecContext *ctx, ZelUint32 mbAddr);

#ifdef __cplusplus
}
#endif

#endif
