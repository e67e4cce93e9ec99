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

/* The same coder for a run of symbols with nothing else writing between them: `low` wide enough
   to hold 38 pending shifts, so the pending bytes leave four at a time (one test a symbol that is
   rarely true) instead of one whenever eight shifts are pending. Once ended, the coder holds what
   the symbols put one by one with ZelVp9CabacPut_ and ZelVp9CabacPutBypass_ would have left: the
   same range, pending count and byte position, and the same value in the bytes and the low end
   (a carry that the plain coder would hold in low until its next byte is already in the bytes),
   so the partition is the same; the interval's arithmetic is the same, only the moment a byte is
   stored differs, and no byte is stored before the plain coder would have stored it. */
typedef struct ZelVp9CabacRun {
    ZelUint64 low;     /* bits 0..7 aligned with r; `pending` shifts above, then one carry bit */
    ZelUint32 r;       /* 128..254 between operations */
    ZelUint32 pending; /* 0..31 between operations */
    ZelUint8 *buf;
    ZelUint32 pos;   /* next byte to store */
    ZelUint32 start; /* a carry never reaches before it */
} ZelVp9CabacRun;

static inline void ZelVp9CabacRunBegin_(ZelVp9CabacRun *w, const ZelVp9Cabac *x)
{
    w->low = x->low;
    w->r = x->r;
    w->pending = x->renorms;
    w->buf = x->bs->buf;
    w->pos = (ZelUint32)x->bs->bytePos;
    w->start = x->startBytePos;
}

/* Adds a carry out of the pending bits into the bytes stored since start. */
static inline void ZelVp9CabacRunCarry_(ZelVp9CabacRun *w)
{
    ZEL_ASSERT_TEXT(w->pos > w->start, "w->pos > w->start", "ZelVp9CabacRunCarry_", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    ZelUint32 i = w->pos - 1;
    while (i > w->start && w->buf[i] == 0xFF) w->buf[i--] = 0;
    ZEL_ASSERT_TEXT(w->buf[i] != 0xFF, "w->buf[i] != 0xFF", "ZelVp9CabacRunCarry_", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    w->buf[i] = (ZelUint8)(w->buf[i] + 1);
}

/* The four oldest pending bytes leave (32 or more shifts pending). */
static inline void ZelVp9CabacRunEmit4_(ZelVp9CabacRun *w)
{
    const ZelUint32 n = w->pending;
    if (((w->low >> (n + 8)) & 1u) != 0) ZelVp9CabacRunCarry_(w);
    const ZelUint32 v = (ZelUint32)(w->low >> (n - 24));
    w->buf[w->pos] = (ZelUint8)(v >> 24);
    w->buf[w->pos + 1] = (ZelUint8)(v >> 16);
    w->buf[w->pos + 2] = (ZelUint8)(v >> 8);
    w->buf[w->pos + 3] = (ZelUint8)v;
    w->pos += 4;
    w->low &= (((ZelUint64)1) << (n - 24)) - 1u;
    w->pending = n - 32;
}

static inline void ZelVp9CabacRunPut_(ZelVp9CabacRun *w, ZelUint32 b, ZelUint32 p)
{
    const ZelUint32 split = 1 + (((w->r - 1) * p) >> 8);
    ZelUint32 r = split;
    if (b != 0) {
        r = w->r - split;
        w->low += split;
    }
    const ZelUint32 shift = ZelVp9CabacNormShift[r];
    w->r = r << shift;
    w->low <<= shift;
    w->pending += shift;
    if (w->pending >= 32) ZelVp9CabacRunEmit4_(w);
}

static inline void ZelVp9CabacRunPutBypass_(ZelVp9CabacRun *w, ZelUint32 b)
{
    ZEL_ASSERT_TEXT(w->r < 255, "w->r < 255", "ZelVp9CabacRunPutBypass_", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
    if (b != 0) {
        w->low += (w->r + 1) >> 1;
        w->r &= ~1u;
    } else {
        w->r += w->r & 1u;
    }
    w->low <<= 1;
    if (++w->pending >= 32) ZelVp9CabacRunEmit4_(w);
}

/* Stores the bytes of eight or more pending shifts one by one, as the plain coder would have, and
   leaves the plain coder's state in x. */
static inline void ZelVp9CabacRunEnd_(ZelVp9CabacRun *w, ZelVp9Cabac *x)
{
    while (w->pending >= 8) {
        const ZelUint32 n = w->pending;
        if (((w->low >> (n + 8)) & 1u) != 0) ZelVp9CabacRunCarry_(w);
        w->buf[w->pos++] = (ZelUint8)(w->low >> n);
        w->low &= (((ZelUint64)1) << n) - 1u;
        w->pending = n - 8;
    }
    ZelBitstream *bs = x->bs;
    bs->bitPos += 8 * (w->pos - bs->bytePos);
    bs->bytePos = w->pos;
    x->low = (ZelUint32)w->low;
    x->r = w->r;
    x->renorms = w->pending;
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
