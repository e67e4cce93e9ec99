// The CABAC writer: the binary arithmetic coder on the slice's bit writer, the binarisations of
// the syntax elements the encoder emits over the packed context set (ZelH264Cabac.h) and the
// residual block writer. Element writers take the first context of their group, as the decoder's
// element readers do, so one layout serves both directions.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_CABAC_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_CABAC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCabacEncoder {
    ZelUint16 codIRange;       /* 256 to 510 between operations */
    ZelUint16 codILow;         /* 10 significant bits between operations */
    ZelUint32 bitsOutstanding; /* bits held back until the next output bit decides them */
    ZelUint32 firstBitSize;    /* 0 until the first output bit, which is never written; then 1 */
} ZelCabacEncoder;

/* codIRange 510, codILow 0, nothing outstanding, the first bit still to be dropped. */
void ZelCabacEncoderInit(ZelCabacEncoder *e);
/* One bin with the context, which adapts. */
void ZelPutAeBin_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *ctx, ZelUint bin);
/* One equiprobable bin. */
void ZelPutAeBypass_(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin);
/* The terminating bin (end_of_slice_flag, bin 1 of an intra mb_type). */
void ZelPutAeTerminate_(ZelCabacEncoder *e, ZelBitstream *bs, ZelUint bin);
/* Ends the arithmetic code after a terminating 1: its last bits, the stop bit and zero bits up to
   the byte boundary. */
void ZelCabacEncoderFlush(ZelCabacEncoder *e, ZelBitstream *bs);
/* The coder's position in bits: what the writer holds, the outstanding bits and those the
   interval still owes. Differences of it measure the bits of a macroblock. */
ZelUint ZelCabacEncoderBitPos(const ZelCabacEncoder *e, const ZelBitstream *bs);

/* Element writers: group is the element's first context (entries of ZelH264Cabac.h). */
/* mb_type of I and EI slices, below 25 (I_PCM is never written); ctxIncBin0 below 3. */
void ZelPutAeMbTypeI_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                      ZelUint mbType);
/* mb_type of P and EP slices: 0 to 4 inter (4 written as 3, P_8x8), 5 to 29 intra. */
void ZelPutAeMbTypeP_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint mbType);
void ZelPutAeSubMbTypeP_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint subMbType);
/* The four luma bits of coded_block_pattern with the neighbours' terms as the shared neighbour
   record holds them: a0, a2 of the left 8x8 blocks, b0, b1 (already doubled) of the upper ones. */
void ZelPutAeCbpLuma_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint a0, ZelUint a2,
                      ZelUint b0, ZelUint b1, ZelUint cbpLuma);
/* The chroma part, 0 to 2; inc1 includes the 4 of bin 1. */
void ZelPutAeCbpChroma_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint inc0, ZelUint inc1,
                        ZelUint cbpChroma);
/* mb_qp_delta, -26 to 25; ctxIncBin0 below 2. */
void ZelPutAeMbQpDelta_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                        ZelInt32 delta);
/* rem_intra4x4_pred_mode, 0 to 7, least significant bit first. */
void ZelPutAeRemIntraPredMode_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *ctx, ZelUint value);
/* intra_chroma_pred_mode 0 to 3; ctxIncBin0 below 3. */
void ZelPutAeChromaPredMode_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                             ZelUint mode);
/* ref_idx_l0; ctxIncBin0 below 4. */
void ZelPutAeRefIdx_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint ctxIncBin0,
                     ZelUint refIdx);
/* One mvd component; absSum is the neighbours' sum of absolute components of that component. */
void ZelPutAeMvd_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *group, ZelUint absSum, ZelInt32 mvd);

/* One residual block: coefs[x + stride * y] of each scan position from startIdx to endIdx, in
   the 2x2 order (maxNumCoeff 4), the 4x4 zig-zag (16) or the 8x8 zig-zag (64, which has no
   coded_block_flag; cbfGroup may then be null). The significance and last groups are indexed by
   scan position as the decoder indexes them. *count takes the number of non-zero levels.
   Returns the coded_block_flag. */
ZelUint ZelPutResidualBlockCabac_(ZelCabacEncoder *e, ZelBitstream *bs, ZelH264CabacContext *cbfGroup, ZelUint cbfInc,
                                  ZelH264CabacContext *sigGroup, ZelH264CabacContext *lastGroup,
                                  ZelH264CabacContext *levelGroup, const ZelInt16 *coefs, ZelUint stride,
                                  ZelUint startIdx, ZelUint endIdx, ZelUint maxNumCoeff, ZelUint8 *count);

/* Writes macroblock mbAddr of the layer with the slice's CABAC contexts: mb_skip_flag in P and EP
   slices, then the macroblock layer from the record, the slice's coded_block_pattern (cbpY, cbpC)
   and its level buffers (intra ones for Intra_4x4 and Intra_16x16, inter ones otherwise). The
   slice's neighbour record must be filled for the macroblock (ZelH264FillMbNeighboursCabac_) and
   availability gives its left (A) and upper (B) neighbours. Writes back what later macroblocks'
   contexts read: coded_block_flags, the coded_block_pattern, mb_qp_delta, vector differences over
   every block of their partition, and the qps of macroblocks that code no residual. mb_type 4
   (P_8x8ref0) is written as P_8x8 with every ref_idx_l0 0. Returns the bits of the macroblock
   after its mb_skip_flag (0 for P_Skip); *residualBits those of its residual blocks. */
ZelUint ZelPutMbDataCabac(sLyrData *layer, ZelH264EncSlice *slice, ZelCabacEncoder *coder, ZelUint8 availability,
                          ZelUint32 mbAddr, ZelUint *residualBits);

#ifdef __cplusplus
}
#endif

#endif
