// The boolean decoder of one compressed partition (the compressed header or one tile): bits with
// an 8-bit probability of being 0, bypass bits of probability one half, and tree symbols. It reads
// the frame's bytes through the frame's byte-aligned bit reader, one byte at most per symbol, and
// yields zeros once the partition is exhausted.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_CABAC_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_CABAC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelVp9DecCabac {
    ZelUint32 range;     /* 128..254 after every read */
    ZelUint32 value;     /* coded bits, most significant bit aligned with range */
    ZelInt32 count;      /* bits shifted out of value since the last byte entered it */
    ZelInt32 bytesLeft;  /* bytes of the partition not yet loaded */
    ZelBitstream *reader;
} ZelVp9DecCabac;

/* Starts on the next `size` bytes of the byte-aligned reader. False (nothing read) when size is 0,
   when fewer than size bytes are left, or when the partition's marker bit is 1. */
ZelBool ZelVp9CabacInit_(ZelVp9DecCabac *cabac, ZelBitstream *reader, ZelUint32 size);
ZelUint32 ZelVp9CabacGetBit_(ZelVp9DecCabac *cabac, ZelUint32 probability);
ZelUint32 ZelVp9CabacGetBypass_(ZelVp9DecCabac *cabac);
/* n bypass bits, most significant first. */
ZelUint32 ZelVp9CabacGetBypassBits_(ZelVp9DecCabac *cabac, ZelUint32 n);
/* Trees are pairs of signed bytes: an entry -v is the leaf v, a positive one the index of the next
   pair; the pair at index i is decided with probs[i >> 1]. */
ZelUint32 ZelVp9CabacGetTree_(ZelVp9DecCabac *cabac, const ZelInt8 *tree, const ZelUint8 *probs);
/* Moves the reader to the end of the partition; unread padding is not checked. */
void ZelVp9CabacExit_(ZelVp9DecCabac *cabac);

/* The same reads as the calls above, inline for the decoder's hot loops (block modes and
   coefficient tokens). */
/* Entry r: the left shift that brings a range r (1..255) back to 128..255. */
extern const ZelUint8 ZelVp9DecCabacNormShift[256];
void ZelVp9CabacReaderNotAligned_(void);

static inline void ZelVp9CabacRefillInline(ZelVp9DecCabac *c)
{
    if (c->count < 8) return;
    c->count -= 8;
    if (c->bytesLeft > 0) {
        ZelBitstream *bs = c->reader;
        if (bs->lastByteBit != 0) ZelVp9CabacReaderNotAligned_();
        c->value |= (ZelUint32)bs->buf[bs->bytePos] << c->count;
        bs->bytePos += 1;
        bs->bitPos = bs->bytePos * 8;
        --c->bytesLeft;
    }
}

static inline ZelUint32 ZelVp9CabacGetBitInline(ZelVp9DecCabac *c, ZelUint32 probability)
{
    ZelVp9CabacRefillInline(c);
    const ZelUint32 split = 1 + (((c->range - 1) * probability) >> 8);
    ZelUint32 bit;
    if (c->value < split << 24) {
        c->range = split;
        bit = 0;
    } else {
        c->range -= split;
        c->value -= split << 24;
        bit = 1;
    }
    const ZelUint32 shift = ZelVp9DecCabacNormShift[c->range];
    c->range <<= shift;
    c->value <<= shift;
    c->count += (ZelInt32)shift;
    return bit;
}

void ZelVp9CabacBypassRangeFailed_(void);

static inline ZelUint32 ZelVp9CabacGetBypassInline(ZelVp9DecCabac *c)
{
    ZelVp9CabacRefillInline(c);
    const ZelUint32 r = c->range;
    if (!(r < 255)) ZelVp9CabacBypassRangeFailed_();
    const ZelUint32 split = (r + 1) >> 1;
    ZelUint32 bit;
    if (c->value < split << 24) {
        c->range = r + (r & 1);
        c->value <<= 1;
        bit = 0;
    } else {
        c->range = r - (r & 1);
        c->value = (c->value - (split << 24)) << 1;
        bit = 1;
    }
    c->count += 1;
    return bit;
}

static inline ZelUint32 ZelVp9CabacGetTreeInline(ZelVp9DecCabac *c, const ZelInt8 *tree, const ZelUint8 *probs)
{
    ZelInt32 i = 0;
    do {
        i = tree[i + (ZelInt32)ZelVp9CabacGetBitInline(c, probs[i >> 1])];
    } while (i > 0);
    return (ZelUint32)(-i);
}

#ifdef __cplusplus
}
#endif

#endif
