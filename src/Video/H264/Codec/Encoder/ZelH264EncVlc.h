// The encoder's bit-writing rules above the bit writer (Utils/ZelBitstreamInline): te(v), se(v),
// rbsp trailing bits, and the CAVLC residual block writer. Writers return the bits they wrote
// and never check the buffer's room: a buffer that receives w bits from its start needs
// ceil(w / 8) + 4 bytes, and the slice layer keeps that room. A broken call contract stops the
// process through the assertion handler with the expression.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_VLC_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_VLC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* te(v): with range 1 the inverted value as one bit (val <= 1), otherwise ue(v). */
ZelUint8 ZelPutTe8(ZelBitstream *bs, ZelUint8 val, ZelUint8 range);
/* se(v): 0 as the bit 1, v > 0 as ue(2v - 1), v < 0 as ue(-2v). */
ZelUint8 ZelPutSe32(ZelBitstream *bs, ZelInt32 val);
/* The stop bit and zero bits up to the byte boundary. */
ZelUint ZelPutRbspTrailingBits(ZelBitstream *bs);

/* One CAVLC residual block. coefs: 16-bit levels of a two-dimensional block with the stride in
   coefficients (4, 2 for chroma DC, 8 for the parts of an 8x8 block); scan positions startIdx
   to endIdx (below 16); maxNumCoeff 4 (2x2 chroma DC) or 16; idxNc the coeff_token class (0 to
   4); remapNc, remapTcBound and remapT1Bound all 0 unless the slice's scan range is narrowed
   (nC capped at 7, N + 1, min(N + 1, 4)); *totalCoeff receives the block's true TotalCoeff;
   is8x8 with part 0 to 3 takes scan position p from entry 4p + part of the 8x8 scan. Returns
   the bits written. */
ZelUint ZelPutResidualBlockCavlc(ZelBitstream *bs, const ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoeff, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8);
/* The coeff_token of a (TotalCoeff, TrailingOnes) pair of a class; returns its length. */
ZelUint ZelPutTotalCoeffandTrailingOnes(ZelBitstream *bs, ZelUint idxNc, ZelUint totCoefsTemp, ZelUint trailingOnes);

#ifdef __cplusplus
}
#endif

#endif
