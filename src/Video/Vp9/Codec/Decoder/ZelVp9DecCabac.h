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

#ifdef __cplusplus
}
#endif

#endif
