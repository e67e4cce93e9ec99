// The boolean decoder of one compressed partition (the compressed header or one tile): bits with
// an 8-bit probability of being 0, bypass bits of probability one half, and tree symbols. It reads
// the frame's bytes through the frame's byte-aligned bit reader into a 64-bit window, seven or
// eight bytes at a time while the partition holds them, and yields zeros once it is exhausted.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_CABAC_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_CABAC_H

#include "Utils/ZelBitstreamInline.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelVp9DecCabac {
    ZelUint64 value;       /* window of coded bits, the next unread bit at bit 63; the range compares with its top byte */
    ZelInt32 bits;         /* valid bits at the top of value, plus ZEL_VP9_CABAC_EXHAUSTED once the partition is all
                              loaded (what is below them then reads as zeros, and no load is needed) */
    ZelUint32 range;       /* 128..254 after every read */
    const ZelUint8 *next;  /* the partition's next byte not yet loaded */
    ZelInt32 bytesLeft;    /* bytes of the partition not yet loaded */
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
__attribute__((cold)) void ZelVp9CabacReaderNotAligned_(void);

/* Added to bits once every byte of the partition is in the window. */
#define ZEL_VP9_CABAC_EXHAUSTED 0x40000000

/* Loads whole bytes into the window (bits 0..7) until it holds 57 bits or more or the partition
   ends: eight bytes in one load while the partition holds them. A load may also place the top
   bits of the byte after the whole ones; the next load puts the same bits at the same places. */
static inline void ZelVp9CabacFillInline(ZelVp9DecCabac *c)
{
    if (c->bytesLeft <= 0) {
        c->bits += ZEL_VP9_CABAC_EXHAUSTED;
        return;
    }
    ZelBitstream *bs = c->reader;
    if (bs->lastByteBit != 0) ZelVp9CabacReaderNotAligned_();
    ZelInt32 n = 0;
    if (c->bytesLeft >= 8) {
        ZelUint64 w;
        __builtin_memcpy(&w, c->next, 8);
        c->value |= __builtin_bswap64(w) >> c->bits;
        n = (64 - c->bits) >> 3;
    } else {
        for (; n < c->bytesLeft && c->bits + 8 * n <= 56; ++n) c->value |= (ZelUint64)c->next[n] << (56 - c->bits - 8 * n);
    }
    c->next += n;
    c->bytesLeft -= n;
    c->bits += 8 * n;
    bs->bytePos += (ZelUint32)n;
    bs->bitPos = bs->bytePos * 8;
    if (c->bytesLeft == 0) c->bits += ZEL_VP9_CABAC_EXHAUSTED;
}

/* The fill out of line: it runs once in seven bytes or so, and inline at every read it would grow
   the hot loops past what the compiler is willing to inline. */
void ZelVp9CabacFill_(ZelVp9DecCabac *cabac);

/* Every read needs the window's top byte: with fewer than 8 valid bits the window is filled. The
   fill works on a copy, so that a caller's decoder held in registers (a local of the token loop)
   is not made to live in memory by its address being passed. */
#define ZEL_VP9_CABAC_HOT static inline __attribute__((always_inline))

ZEL_VP9_CABAC_HOT void ZelVp9CabacRefillInline(ZelVp9DecCabac *c)
{
    if (__builtin_expect(c->bits < 8, 0)) {
        ZelVp9DecCabac t = *c;
        ZelVp9CabacFill_(&t);
        *c = t;
    }
}

/* The left shift that brings a range r (1..255) back to 128..255: the table's entry, counted
   instead of loaded. 7 less the top bit's index, as that index with its three low bits flipped:
   without a leading-zero count in the base instruction set the count is the bit scan, and the
   form 31 - scan - 24 would put two steps after it on the range's chain from one read to the
   next, this one. */
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacNormShiftOf(ZelUint32 r)
{
    return (31u ^ (ZelUint32)__builtin_clz(r)) ^ 7u;
}

/* The split of a read is 1 + (((range - 1) * probability) >> 8): here the top byte of
   range * probability + 256 - probability, whose second term comes from the probability alone.
   The multiply starts on the range as it arrives, and its result takes one add before the split
   and the shift of a 0 read are known, where the first form takes a subtract before the multiply
   and an add after the shift. The term is kept from the compiler, which would fold it back into
   the first form. */
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacProductOf(ZelUint32 range, ZelUint32 probability)
{
    ZelUint32 k = 256u - probability;
#if defined(__GNUC__)
    __asm__("" : "+r"(k));
#endif
    return range * probability + k;
}

ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacSplitOf(ZelUint32 range, ZelUint32 probability)
{
    return ZelVp9CabacProductOf(range, probability) >> 8;
}

/* The normalising shift of a 0 read (whose range becomes the split, the product's top byte),
   from the product itself: its top bit's index is the split's plus 8, so the bit scan runs beside
   the split's shift instead of after it. */
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacZeroShiftOf(ZelUint32 product)
{
    return (31u ^ (ZelUint32)__builtin_clz(product)) ^ 15u;
}

/* The bit is found without a branch (selects of range and window); the caller's branch on it is the
   only one of a read. */
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacGetBitInline(ZelVp9DecCabac *c, ZelUint32 probability)
{
    ZelVp9CabacRefillInline(c);
    const ZelUint32 product = ZelVp9CabacProductOf(c->range, probability), split = product >> 8;
    const ZelUint64 bigSplit = (ZelUint64)split << 56;
    const ZelUint32 bit = c->value >= bigSplit;
    const ZelUint32 range = bit ? c->range - split : split;
    const ZelUint64 value = bit ? c->value - bigSplit : c->value;
    const ZelUint32 shift = bit ? ZelVp9CabacNormShiftOf(range) : ZelVp9CabacZeroShiftOf(product);
    c->range = range << shift;
    c->value = value << shift;
    c->bits -= (ZelInt32)shift;
    return bit;
}

/* A bit read only when it is 0 and the window holds what the read needs: true (the bit read, as
   ZelVp9CabacGetBitInline reads it) or false with nothing read, when the bit is 1 or the window
   wants a fill first (the caller then reads the bit the usual way). Lets a caller try the likely
   0 of a symbol before a call that would read it again. */
ZEL_VP9_CABAC_HOT ZelBool ZelVp9CabacTakeZeroInline(ZelVp9DecCabac *c, ZelUint32 probability)
{
    if (c->bits < 8) return 0;
    const ZelUint32 product = ZelVp9CabacProductOf(c->range, probability), split = product >> 8;
    if (c->value >= (ZelUint64)split << 56) return 0;
    const ZelUint32 shift = ZelVp9CabacZeroShiftOf(product);
    c->range = split << shift;
    c->value <<= shift;
    c->bits -= (ZelInt32)shift;
    return 1;
}

__attribute__((cold)) void ZelVp9CabacBypassRangeFailed_(void);

/* A bypass bit is as likely 0 as 1 (a coefficient's sign, mostly): found and applied without a
   branch, which would be mispredicted at every other read. The range of a bit 0 is the split
   and that of a 1 the rest; both doubled are the range plus or minus its low bit. */
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacGetBypassInline(ZelVp9DecCabac *c)
{
    ZelVp9CabacRefillInline(c);
    const ZelUint32 r = c->range;
    if (!(r < 255)) ZelVp9CabacBypassRangeFailed_();
    const ZelUint32 split = (r + 1) >> 1;
    const ZelUint64 bigSplit = (ZelUint64)split << 56;
    const ZelUint32 bit = c->value >= bigSplit;
    const ZelUint32 mask = 0u - bit, odd = r & 1u;
    c->range = r + ((odd ^ mask) - mask);
    c->value = (c->value - (bigSplit & (0ull - (ZelUint64)bit))) << 1;
    c->bits -= 1;
    return bit;
}

ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9CabacGetTreeInline(ZelVp9DecCabac *c, const ZelInt8 *tree, const ZelUint8 *probs)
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
