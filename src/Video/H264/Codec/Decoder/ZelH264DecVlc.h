// The decoder's reading rules on a ZelBitstream (buf, size: the RBSP's length; bufSize: the bytes
// that may be touched), and the CAVLC residual block parser. Reads look at a 32-bit window made
// from the five bytes at the byte position; bytes at or beyond bufSize read as zero, so no read
// ever leaves the buffer. Every parser returns the bits it consumed, 0 for a refused element.
#ifndef ZEL_VIDEO_H264_CODEC_DECODER_VLC_H
#define ZEL_VIDEO_H264_CODEC_DECODER_VLC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The next 32 bits, most significant first, without moving. */
ZelUint32 ZelH264PeekBits32(const ZelBitstream *bs);
/* u(n), n 1 to 32: the value; the position moves n bits on. */
ZelUint32 ZelH264GetBits(ZelBitstream *bs, ZelUint n);
/* ue(v) up to 31 leading zeros; the bits consumed, 0 (nothing moved) for a longer prefix or a
   code that does not end within size. */
ZelUint ZelH264GetUe32(ZelBitstream *bs, ZelUint32 *value);
/* The stop bit and every bit to the next byte boundary, unread: 1 when the stop bit ends a
   byte, else the count of all bits consumed. */
ZelUint ZelSkipRbspTrailingBits(ZelBitstream *bs);

/* One CAVLC residual block into coefs (cleared by the caller; only coded positions are
   written), arguments as the writer's (ZelPutResidualBlockCavlc). Returns the bits consumed, or
   0 for an invalid block: TrailingOnes above TotalCoeff, TotalCoeff above the range, nine zero
   bits as total_zeros for tzVlcIndex 1, a remapped rank beyond the admissible pairs, more zeros
   than the range holds, a run_before above zerosLeft, a level_prefix above 25, or a block that
   runs past size. Nothing is undone on failure. */
ZelUint ZelGetResidualBlockCavlc(ZelBitstream *bs, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx, ZelUint endIdx,
                                 ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc, ZelUint remapTcBound,
                                 ZelUint remapT1Bound, ZelUint8 *totalCoeff, ZelBool is8x8, ZelUint part8x8);
/* The same parser reading the stream element by element (five bytes a peek) instead of through a
   64-bit window: the plain twin. Both give the same result, coefficients and, for an accepted
   block, position. */
ZelUint ZelGetResidualBlockCavlcBitwise_(ZelBitstream *bs, ZelInt16 *coefs, ZelUint stride, ZelUint startIdx,
                                         ZelUint endIdx, ZelUint maxNumCoefs, ZelUint idxNc, ZelUint remapNc,
                                         ZelUint remapTcBound, ZelUint remapT1Bound, ZelUint8 *totalCoeff,
                                         ZelBool is8x8, ZelUint part8x8);

#ifdef __cplusplus
}
#endif

#endif
