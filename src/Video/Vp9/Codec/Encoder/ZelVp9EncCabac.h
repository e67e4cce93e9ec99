// The VP9 boolean encoder of one compressed partition (the compressed header or one tile), and the
// byte-aligned writers it appends through. The coder keeps the format's arithmetic exactly (8-bit
// probabilities, range in 128..255, the format's split), so any conforming decoder reads what it
// writes; it starts at range 128, the state after the partition's marker bit 0, so that bit is
// never written and the first byte of a partition is below 0x80.
//
// `low` holds the interval's low end with its bits 0..7 aligned to the range and the `renorms`
// shifts since the last emitted byte pending above them. A byte leaves once eight shifts are
// pending; a carry out of it runs back through the bytes already written, never before
// `startBytePos`. Finishing codes 32 zero bypass bits: a partition of S renormalisation shifts is
// floor(S / 8) + 4 bytes and always ends in 0x00.
//
// Nothing here checks the buffer's capacity: callers size it (see ZelVp9EncCabacRoomLeft).
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_CABAC_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_CABAC_H

#include "Os/ZelAssert.h"
#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes the plain bit writer may store beyond the byte of its last bit. */
#define ZEL_VP9_BITWRITER_SLACK 5

typedef struct ZelVp9Cabac {
    ZelUint32 r;            /* 128..254 between operations */
    ZelUint32 low;          /* bits 0..7 aligned with r; renorms pending bits above */
    ZelUint32 renorms;      /* 0..7 between operations */
    ZelUint32 startBytePos; /* first byte of the partition: a carry never reaches before it */
    ZelBitstream *bs;       /* not owned */
} ZelVp9Cabac;

/* Entry r (1..255): 7 - floor(log2 r), the shift that brings r back into 128..255; entry 0 is 0. */
extern const ZelUint8 ZelVp9CabacNormShift[256];

/* Appends one byte at a byte-aligned position. */
static inline void ZelPutAnAlignedByte(ZelBitstream *bs, ZelUint8 byte)
{
    ZEL_ASSERT_TEXT(bs->lastByteBit == 0, "bs->lastByteBit == 0", "ZelPutAnAlignedByte", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    bs->buf[bs->bytePos] = byte;
    bs->bytePos += 1;
    bs->bitPos += 8;
}

/* Adds carry (0 or 1) into the bytes written since startBytePos, then appends the byte. */
static inline void ZelPutAnAlignedByteWithCarryOver(ZelBitstream *bs, ZelUint8 byte, ZelUint32 carry, ZelUint32 startBytePos)
{
    ZEL_ASSERT_TEXT(bs->lastByteBit == 0, "bs->lastByteBit == 0", "ZelPutAnAlignedByteWithCarryOver",
                    "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    if (carry != 0 && bs->bytePos > 0) {
        ZelUint32 i = bs->bytePos - 1;
        ZEL_ASSERT_TEXT(startBytePos <= i, "startBytePos <= i", "ZelPutAnAlignedByteWithCarryOver",
                        "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
        while (i > startBytePos && bs->buf[i] == 0xFF) bs->buf[i--] = 0;
        ZEL_ASSERT_TEXT(bs->buf[i] != 0xFF, "bs->buf[i] != 0xFF", "ZelPutAnAlignedByteWithCarryOver",
                        "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
        bs->buf[i] = (ZelUint8)(bs->buf[i] + 1);
    }
    ZelPutAnAlignedByte(bs, byte);
}

/* Starts a partition at the writer's byte position; the writer must be byte-aligned. */
static inline void ZelVp9CabacStart_(ZelVp9Cabac *x, ZelBitstream *bs)
{
    ZEL_ASSERT_TEXT(bs->lastByteBit == 0, "bs->lastByteBit == 0", "ZelVp9CabacStart_", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    x->r = 128;
    x->low = 0;
    x->renorms = 0;
    x->startBytePos = (ZelUint32)bs->bytePos;
    x->bs = bs;
}

/* One boolean b with probability p (1..255) of a 0, in 1/256. */
static inline void ZelVp9CabacPut_(ZelVp9Cabac *x, ZelUint32 b, ZelUint32 p)
{
    const ZelUint32 split = 1 + (((x->r - 1) * p) >> 8);
    ZelUint32 r = split;
    if (b != 0) {
        r = x->r - split;
        x->low += split;
    }
    const ZelUint32 shift = ZelVp9CabacNormShift[r];
    x->r = r << shift;
    x->low <<= shift;
    ZelUint32 count = x->renorms + shift;
    if (count >= 8) {
        ZelPutAnAlignedByteWithCarryOver(x->bs, (ZelUint8)(x->low >> count), (x->low >> (count + 8)) & 1u, x->startBytePos);
        x->low &= (1u << count) - 1u;
        count -= 8;
    }
    x->renorms = count;
}

/* One boolean of probability 128 without the multiplication: the range is below 255, so exactly
   one shift follows either way. */
static inline void ZelVp9CabacPutBypass_(ZelVp9Cabac *x, ZelUint32 b)
{
    ZEL_ASSERT_TEXT(x->r < 255, "x->r < 255", "ZelVp9CabacPutBypass_", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    if (b != 0) {
        x->low += (x->r + 1) >> 1;
        x->r &= ~1u;
    } else {
        x->r += x->r & 1u;
    }
    x->low <<= 1;
    if (++x->renorms == 8) {
        ZelPutAnAlignedByteWithCarryOver(x->bs, (ZelUint8)(x->low >> 8), (x->low >> 16) & 1u, x->startBytePos);
        x->low &= 0xFFu;
        x->renorms = 0;
    }
}

static inline void ZelVp9CabacPutBypass0_(ZelVp9Cabac *x) { ZelVp9CabacPutBypass_(x, 0); }

/* The format's literal of n bits, most significant first. */
static inline void ZelVp9CabacPutLiteral_(ZelVp9Cabac *x, ZelUint32 v, ZelUint32 n)
{
    while (n-- > 0) ZelVp9CabacPutBypass_(x, (v >> n) & 1u);
}

/* A tree symbol given as its n code bits v (first decision in the highest bit); the node pair at
   index i is coded with probs[i / 2]. */
void ZelVp9CabacWriteTree_(ZelVp9Cabac *x, const ZelInt8 *tree, const ZelUint8 *probs, ZelUint32 v, ZelUint32 n);
/* Flushes every pending bit into the writer; the partition is the bytes from startBytePos to the
   writer's byte position. The coder is not reset. */
void ZelVp9CabacFinish_(ZelVp9Cabac *x);

/* Bytes a partition may still emit before the buffer's end, from the writer's position. */
static inline ZelUint32 ZelVp9EncCabacRoomLeft(const ZelVp9Cabac *x)
{
    return x->bs->bufSize > x->bs->bytePos ? (ZelUint32)(x->bs->bufSize - x->bs->bytePos) : 0u;
}

#ifdef __cplusplus
}
#endif

#endif
