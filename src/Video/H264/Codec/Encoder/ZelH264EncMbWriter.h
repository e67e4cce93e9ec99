// The CAVLC macroblock layer writer: one coded macroblock of a slice, with the mb_skip_run before
// it, its prediction syntax, coded_block_pattern, mb_qp_delta and residual blocks, all taken
// from the macroblock record, the slice record and the layer record. It decides nothing: it
// maps, checks and writes, and writes back what later macroblocks predict from (TotalCoeff, the
// coded_block_pattern, mb_qp_delta and the qps of uncoded macroblocks).
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_MB_WRITER_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_MB_WRITER_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Chroma qp by qPi + 12, qPi from -12 to 63 (0 below 0, 39 above 51). */
extern const ZelUint8 ZelH264EncChromaQpTable[76];
/* The chroma qp of a luma qp plus a chroma offset (the sum clipped to -12..63). */
ZelUint8 ZelH264EncChromaQp(ZelInt32 qpi);

/* Writes macroblock mbAddr of the layer into the slice's bit writer. nbrY (16 entries) and nbrC
   (the four 4x4 blocks of a chroma plane) give each block's left (bit 3) and upper (bit 2)
   neighbour availability; nbrY[0] is also the macroblock's own. A P_Skip macroblock only grows
   *mbSkipRun; any other writes a pending run first (P and EP slices). *savedWriter receives the
   writer where the macroblock's own bits begin; *residualBits the bits of its residual blocks
   (set when it has some). Residual levels come from the slice's intra buffers for Intra_4x4 and
   Intra_16x16 macroblocks and from its inter buffers for every other mode. Returns the bits
   written, a skipped macroblock counting 1. Never checks the buffer's room. */
ZelUint ZelPutMbDataCavlc(sLyrData *layer, ZelH264EncSlice *slice, const ZelUint8 *nbrY, const ZelUint8 *nbrC,
                          ZelUint32 mbAddr, ZelUint *residualBits, ZelBitstream *savedWriter, ZelUint16 *mbSkipRun);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The 4x4 block b of a macroblock, numbered by 8x8 quadrant and then within it: its column and
// row of 4x4 blocks; the number of the block at column x, row y; and where the four 4x4 blocks
// of an 8x8 level array of stride 8 start.
inline constexpr ZelUint ZelH264EncBlkX(ZelUint b) { return (b & 1) | ((b >> 1) & 2); }
inline constexpr ZelUint ZelH264EncBlkY(ZelUint b) { return ((b >> 1) & 1) | ((b >> 2) & 2); }
inline constexpr ZelUint ZelH264EncZIdx(ZelUint x, ZelUint y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }
inline constexpr int kZelH264EncSub4x4[4] = {0, 4, 32, 36};
#endif

#endif
