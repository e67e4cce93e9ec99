/*
 * Provides the callable entry points of the boolean decoder, whose reads are the header's inline
 * functions, together with partition setup, teardown and the shift table. A decoder must be
 * initialised before any read and exited afterwards, because loading moves the shared reader in
 * steps of whole bytes, ahead of the bits actually decoded.
 */
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9DecCabac";

// Leading zero bits of a byte: the shift that brings a range back to 128..255.
struct NormTable {
    ZelUint8 v[256];
    constexpr NormTable() : v()
    {
        // Counts doublings until the value reaches 128: 5 takes five, ending at 160. Entry 0 is
        // left out because doubling 0 would never end.
        for (int i = 1; i < 256; ++i)
            for (int b = i; b < 128; b <<= 1) ++v[i];
    }
};
constexpr NormTable kNorm;

} // namespace

extern "C" {

const ZelUint8 ZelVp9DecCabacNormShift[256] = {
#define ZEL_NORM_ROW(b) kNorm.v[b], kNorm.v[b + 1], kNorm.v[b + 2], kNorm.v[b + 3], kNorm.v[b + 4], kNorm.v[b + 5], kNorm.v[b + 6], \
                        kNorm.v[b + 7]
    ZEL_NORM_ROW(0),   ZEL_NORM_ROW(8),   ZEL_NORM_ROW(16),  ZEL_NORM_ROW(24),  ZEL_NORM_ROW(32),  ZEL_NORM_ROW(40),
    ZEL_NORM_ROW(48),  ZEL_NORM_ROW(56),  ZEL_NORM_ROW(64),  ZEL_NORM_ROW(72),  ZEL_NORM_ROW(80),  ZEL_NORM_ROW(88),
    ZEL_NORM_ROW(96),  ZEL_NORM_ROW(104), ZEL_NORM_ROW(112), ZEL_NORM_ROW(120), ZEL_NORM_ROW(128), ZEL_NORM_ROW(136),
    ZEL_NORM_ROW(144), ZEL_NORM_ROW(152), ZEL_NORM_ROW(160), ZEL_NORM_ROW(168), ZEL_NORM_ROW(176), ZEL_NORM_ROW(184),
    ZEL_NORM_ROW(192), ZEL_NORM_ROW(200), ZEL_NORM_ROW(208), ZEL_NORM_ROW(216), ZEL_NORM_ROW(224), ZEL_NORM_ROW(232),
    ZEL_NORM_ROW(240), ZEL_NORM_ROW(248)
#undef ZEL_NORM_ROW
};

void ZelVp9CabacBypassRangeFailed_(void)
{
    ZelAssertionFailed("r < 255", "ZelVp9CabacGetBypass_", kFile, __LINE__);
}

// A byte read off a reader that is not at a byte boundary: the aligned reader's own assertion.
void ZelVp9CabacReaderNotAligned_(void)
{
    ZelAssertionFailed("bs->lastByteBit == 0 && bytes > 0 && bytes <= 4", "ZelGetAlignedBytes", kFile, __LINE__);
}

void ZelVp9CabacFill_(ZelVp9DecCabac *cabac)
{
    ZelVp9CabacFillInline(cabac);
}

ZelBool ZelVp9CabacInit_(ZelVp9DecCabac *cabac, ZelBitstream *reader, ZelUint32 size)
{
    // The position test comes first so that the unsigned subtraction cannot wrap.
    if (size == 0 || reader->bytePos > reader->size || reader->size - reader->bytePos < size) return false;
    if (reader->buf[reader->bytePos] & 0x80) return false; // the marker bit must be 0
    cabac->reader = reader;
    cabac->next = reader->buf + reader->bytePos;
    cabac->bytesLeft = ZelInt32(size);
    // Has to be 0 because the fill ORs bytes into the window.
    cabac->value = 0;
    cabac->bits = 0;
    // From a full range of 255 that read splits at 128, and a 0 leaves range 128 with no shift, so
    // the window still starts at the first byte's top bit.
    cabac->range = 128; // the marker bit read with probability one half
    ZelVp9CabacFillInline(cabac);
    return true;
}

ZelUint32 ZelVp9CabacGetBit_(ZelVp9DecCabac *cabac, ZelUint32 probability)
{
    return ZelVp9CabacGetBitInline(cabac, probability);
}

ZelUint32 ZelVp9CabacGetBypass_(ZelVp9DecCabac *cabac)
{
    return ZelVp9CabacGetBypassInline(cabac);
}

ZelUint32 ZelVp9CabacGetBypassBits_(ZelVp9DecCabac *cabac, ZelUint32 n)
{
    ZelUint32 v = 0;
    for (ZelUint32 i = 0; i < n; ++i) v = v << 1 | ZelVp9CabacGetBypass_(cabac);
    return v;
}

ZelUint32 ZelVp9CabacGetTree_(ZelVp9DecCabac *cabac, const ZelInt8 *tree, const ZelUint8 *probs)
{
    return ZelVp9CabacGetTreeInline(cabac, tree, probs);
}

void ZelVp9CabacExit_(ZelVp9DecCabac *cabac)
{
    ZelBitstream *bs = cabac->reader;
    // Loaded bytes have already moved the reader, so only the rest is added: a 20-byte partition
    // exited after its first 8-byte load adds 12.
    bs->bytePos += ZelUint32(cabac->bytesLeft);
    bs->bitPos = bs->bytePos * 8;
    cabac->bytesLeft = 0;
}

} // extern "C"
