#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9DecCabac";

// Up to four bytes big-endian from the byte-aligned reader, advancing it.
ZelUint32 GetAlignedBytes(ZelBitstream *bs, ZelUint32 bytes)
{
    if (!(bs->lastByteBit == 0 && bytes > 0 && bytes <= 4))
        ZelAssertionFailed("bs->lastByteBit == 0 && bytes > 0 && bytes <= 4", "ZelGetAlignedBytes", kFile, __LINE__);
    ZelUint32 v = 0;
    for (ZelUint32 i = 0; i < bytes; ++i) v = v << 8 | bs->buf[bs->bytePos + i];
    bs->bytePos += bytes;
    bs->bitPos = bs->bytePos * 8;
    return v;
}

// Leading zero bits of a byte: the shift that brings a range back to 128..255.
struct NormTable {
    ZelUint8 v[256];
    constexpr NormTable() : v()
    {
        for (int i = 1; i < 256; ++i)
            for (int b = i; b < 128; b <<= 1) ++v[i];
    }
};
constexpr NormTable kNorm;

inline void Refill(ZelVp9DecCabac *c)
{
    if (c->count < 8) return;
    c->count -= 8;
    if (c->bytesLeft > 0) {
        c->value |= GetAlignedBytes(c->reader, 1) << c->count;
        --c->bytesLeft;
    }
}

} // namespace

extern "C" {


ZelBool ZelVp9CabacInit_(ZelVp9DecCabac *cabac, ZelBitstream *reader, ZelUint32 size)
{
    if (size == 0 || reader->bytePos > reader->size || reader->size - reader->bytePos < size) return false;
    if (reader->buf[reader->bytePos] & 0x80) return false; // the marker bit must be 0
    const ZelUint32 first = size < 4 ? size : 4;
    cabac->reader = reader;
    cabac->value = GetAlignedBytes(reader, first) << (8 * (4 - first));
    cabac->range = 128; // the marker bit read with probability one half
    cabac->count = 0;
    cabac->bytesLeft = ZelInt32(size - first);
    return true;
}

ZelUint32 ZelVp9CabacGetBit_(ZelVp9DecCabac *cabac, ZelUint32 probability)
{
    Refill(cabac);
    const ZelUint32 split = 1 + (((cabac->range - 1) * probability) >> 8);
    ZelUint32 bit;
    if (cabac->value < split << 24) {
        cabac->range = split;
        bit = 0;
    } else {
        cabac->range -= split;
        cabac->value -= split << 24;
        bit = 1;
    }
    const ZelUint32 shift = kNorm.v[cabac->range];
    cabac->range <<= shift;
    cabac->value <<= shift;
    cabac->count += ZelInt32(shift);
    return bit;
}

ZelUint32 ZelVp9CabacGetBypass_(ZelVp9DecCabac *cabac)
{
    Refill(cabac);
    const ZelUint32 r = cabac->range;
    if (!(r < 255)) ZelAssertionFailed("r < 255", "ZelVp9CabacGetBypass_", kFile, __LINE__);
    const ZelUint32 split = (r + 1) >> 1;
    ZelUint32 bit;
    if (cabac->value < split << 24) {
        cabac->range = r + (r & 1);
        cabac->value <<= 1;
        bit = 0;
    } else {
        cabac->range = r - (r & 1);
        cabac->value = (cabac->value - (split << 24)) << 1;
        bit = 1;
    }
    cabac->count += 1;
    return bit;
}

ZelUint32 ZelVp9CabacGetBypassBits_(ZelVp9DecCabac *cabac, ZelUint32 n)
{
    ZelUint32 v = 0;
    for (ZelUint32 i = 0; i < n; ++i) v = v << 1 | ZelVp9CabacGetBypass_(cabac);
    return v;
}

ZelUint32 ZelVp9CabacGetTree_(ZelVp9DecCabac *cabac, const ZelInt8 *tree, const ZelUint8 *probs)
{
    ZelInt32 i = 0;
    do {
        i = tree[i + ZelInt32(ZelVp9CabacGetBit_(cabac, probs[i >> 1]))];
    } while (i > 0);
    return ZelUint32(-i);
}

void ZelVp9CabacExit_(ZelVp9DecCabac *cabac)
{
    ZelBitstream *bs = cabac->reader;
    bs->bytePos += ZelUint32(cabac->bytesLeft);
    bs->bitPos = bs->bytePos * 8;
    cabac->bytesLeft = 0;
}

} // extern "C"
