// Bit-level writer and reader over a byte buffer, for codec syntax: fixed-width fields and the
// Exp-Golomb codes ue(v) (written), se(v) and te(v) (read). Bits run from the most significant
// bit of each byte to the least significant, bytes in increasing address order.
#ifndef ZEL_UTILS_BITSTREAM_INLINE_H
#define ZEL_UTILS_BITSTREAM_INLINE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelAssert.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest number of bits one ZelPutBits writes. */
#define ZEL_CODEC_MAX_BITS 32

typedef struct ZelBitstream {
    ZelUint8 *buf;        /* not owned (see ZelBitstreamReserve) */
    ZelUint bufSize;      /* bytes the buffer holds */
    ZelUint size;         /* data bytes in the buffer */
    ZelUint bitPos;       /* bits written or read since the first bit of buf */
    ZelUint bytePos;      /* bitPos / 8 */
    ZelUint lastByteBit;  /* bitPos % 8 */
    ZelUint zeroRun;      /* emulation prevention: zero bytes ending the escaped part */
    ZelUint escapePos;    /* emulation prevention: byte position escaped so far */
} ZelBitstream;

/* Entry n: number of significant bits of n (0 for 0, 8 for 128..255). */
extern const ZelUint8 zelBitLengthTable[256];
/* Entry b: 2^b - 1, b = 0..7. */
extern const ZelUint zelLowBitMaskTable[8];
/* Entry n: 2^n - 1, n = 0..32. */
extern const ZelUint zelBitMaskTable[33];

/* The fourth argument is ignored. Cannot fail. */
void ZelBitstreamConstruct(ZelBitstream *bs, ZelUint8 *buf, ZelUint size, ZelUint unused);
/* Empties the stream for writing or refilling; keeps buf and bufSize. */
void ZelBitstreamReset(ZelBitstream *bs);
/* The record never owns its buffer: this has the effect of ZelBitstreamReset. */
void ZelBitstreamDestruct(ZelBitstream *bs);
/* Makes the buffer at least n bytes: when it is smaller, gives it back to `allocator` (old
   contents are lost) and takes a block of n + 1000 bytes rounded down to a multiple of 16.
   False when the allocator refuses (the stream then has no buffer) or when that size does
   not fit in 32 bits (nothing changes then). */
ZelBool ZelBitstreamReserve(ZelBitstream *bs, ZelUint n, ZelAllocator *allocator);

/* Exp-Golomb ue(v) writers; each returns the code length in bits. The writers never check the
   buffer's end: a buffer receiving w bits from its start needs ceil(w / 8) + 4 bytes. */
ZelUint8 ZelPutUe8(ZelBitstream *bs, ZelUint8 val);
ZelUint8 ZelPutUe16(ZelBitstream *bs, ZelUint16 val);
ZelUint8 ZelPutUe32(ZelBitstream *bs, ZelUint val); /* val below 0xFFFFFFFF */

/* Exp-Golomb readers for data from outside. Each returns the bits consumed (at least 1), or 0
   for a malformed code: more leading zeros than the result can carry (8 for the 8-bit readers,
   16 for ZelGetSe16, 31 for ZelGetSe32), or a code that does not end before bufSize. A
   malformed code stores 0 and leaves the position where the code began. No byte at or beyond
   bufSize is ever read. */
ZelUint8 ZelGetSe8(ZelBitstream *bs, ZelInt8 *out);
ZelUint8 ZelGetSe16(ZelBitstream *bs, ZelInt16 *out);
ZelUint8 ZelGetSe32(ZelBitstream *bs, ZelInt32 *out);
/* te(v): for range 0 or 1 one inverted bit, else a ue(v) code cut to 8 bits. */
ZelUint8 ZelGetTe8(ZelBitstream *bs, ZelUint8 range, ZelUint8 *out);

/* Writes the low `size` bits of value (size 0 to 32). Always stores the five bytes from
   bytePos: the current byte keeps its bits before the position, and every bit after the new
   position up to the end of those five bytes becomes zero. */
static inline void ZelPutBits(ZelBitstream *bs, ZelUint value, ZelUint size)
{
    ZEL_ASSERT_TEXT(size <= ZEL_CODEC_MAX_BITS, "size <= ZEL_CODEC_MAX_BITS", "ZelPutBits", "Utils/ZelBitstreamInline");
    const ZelUint a = size == 0 ? 0u : value << (32u - size);
    const ZelUint b = bs->lastByteBit;
    const ZelUint s = a >> b;
    ZelUint8 *p = bs->buf + bs->bytePos;
    p[0] = (ZelUint8)((p[0] & (ZelUint8)~(0xFFu >> b)) | (s >> 24));
    p[1] = (ZelUint8)(s >> 16);
    p[2] = (ZelUint8)(s >> 8);
    p[3] = (ZelUint8)s;
    p[4] = (ZelUint8)((a & zelLowBitMaskTable[b]) << (8u - b));
    bs->bitPos += size;
    bs->bytePos = bs->bitPos >> 3;
    bs->lastByteBit = bs->bitPos & 7u;
    ZEL_ASSERT_TEXT(bs->lastByteBit < 8, "bs->lastByteBit < 8", "ZelPutBits", "Utils/ZelBitstreamInline");
}

/* Writes the lowest bit of `bit`; touches only the current byte (its later bits are cleared). */
static inline void ZelPutOneBit(ZelBitstream *bs, ZelUint bit)
{
    const ZelUint b = bs->lastByteBit;
    ZelUint8 *p = bs->buf + bs->bytePos;
    *p = (ZelUint8)((*p & (ZelUint8)~(0xFFu >> b)) | ((bit & 1u) << (7u - b)));
    bs->bitPos += 1;
    bs->bytePos = bs->bitPos >> 3;
    bs->lastByteBit = bs->bitPos & 7u;
    ZEL_ASSERT_TEXT(bs->lastByteBit < 8, "bs->lastByteBit < 8", "ZelPutOneBit", "Utils/ZelBitstreamInline");
}

#ifdef __cplusplus
}
#endif

#endif
