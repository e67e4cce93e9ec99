#include "Utils/ZelBitstreamInline.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr const char *kFile = "Utils/ZelBitstreamInline";

constexpr std::array<ZelUint8, 256> MakeBitLengthTable()
{
    std::array<ZelUint8, 256> t{};
    for (unsigned n = 0; n < 256; ++n) t[n] = static_cast<ZelUint8>(std::bit_width(n));
    return t;
}

constexpr auto kBitLengthTable = MakeBitLengthTable();

// Positions are 32-bit, so a buffer beyond 2^29 bytes is only read up to the last position.
constexpr ZelUint64 BitEnd(const ZelBitstream *bs)
{
    const ZelUint64 bits = static_cast<ZelUint64>(bs->bufSize) * 8u;
    return bits < 0xFFFFFFFFu ? bits : 0xFFFFFFFFu;
}

void SetBitPos(ZelBitstream *bs, ZelUint bitPos)
{
    bs->bitPos = bitPos;
    bs->bytePos = bitPos >> 3;
    bs->lastByteBit = bitPos & 7u;
}

// Up to eight bytes from byte index `byte` as a big-endian word; bytes at or beyond bufSize
// read as zero and are never touched.
ZelUint64 LoadBigEndian64(const ZelBitstream *bs, ZelUint64 byte)
{
    const ZelUint64 size = bs->bufSize;
    if (byte >= size) return 0;
    if (size - byte >= 8) {
        ZelUint64 w;
        std::memcpy(&w, bs->buf + byte, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        return w;
    }
    ZelUint64 w = 0;
    for (ZelUint64 i = 0; i < 8; ++i) {
        w <<= 8;
        if (byte + i < size) w |= bs->buf[byte + i];
    }
    return w;
}

// The 64 bits from the current position (those beyond the buffer read as zero).
ZelUint64 Window(const ZelBitstream *bs, ZelUint bitPos)
{
    const ZelUint64 byte = bitPos >> 3;
    const ZelUint bit = bitPos & 7u;
    ZelUint64 w = LoadBigEndian64(bs, byte);
    if (bit != 0) w = (w << bit) | (LoadBigEndian64(bs, byte + 8) >> (64 - bit));
    return w;
}

// Reads one Exp-Golomb code with at most maxZeros leading zeros. On success stores codeNum,
// advances the position and returns 2k + 1; on a malformed code returns 0 and leaves the
// position as it was.
ZelUint8 ReadCode(ZelBitstream *bs, ZelUint maxZeros, ZelUint64 *codeNum)
{
    const ZelUint start = bs->bitPos;
    const ZelUint64 end = BitEnd(bs);
    // One eight-byte load holds at least 56 bits from the position: enough for every code of up
    // to 27 leading zeros (55 bits). Longer ones take the full 64-bit window.
    ZelUint64 w = LoadBigEndian64(bs, start >> 3) << (start & 7u);
    ZelUint k = static_cast<ZelUint>(std::countl_zero(w)); // 64 when no 1 bit in reach
    if (k > 27) {
        w = Window(bs, start);
        k = static_cast<ZelUint>(std::countl_zero(w));
    }
    if (k > maxZeros) return 0;
    // The code's 2k + 1 bits must all lie inside the buffer.
    if (static_cast<ZelUint64>(start) + 2u * k + 1u > end) return 0;
    // k <= 31, so the whole code (at most 63 bits) is inside the 64-bit window.
    const ZelUint64 info = k == 0 ? 0 : (w << (k + 1)) >> (64 - k);
    *codeNum = (ZelUint64{1} << k) - 1u + info;
    SetBitPos(bs, start + 2u * k + 1u);
    return static_cast<ZelUint8>(2u * k + 1u);
}

// Table 9-3: odd codeNum to (codeNum + 1) / 2, even to -(codeNum / 2).
ZelInt64 SignedMapping(ZelUint64 codeNum)
{
    return (codeNum & 1u) != 0 ? static_cast<ZelInt64>((codeNum + 1) / 2) : -static_cast<ZelInt64>(codeNum / 2);
}

template <typename T>
ZelUint8 GetSe(ZelBitstream *bs, ZelUint maxZeros, T *out)
{
    ZelUint64 codeNum = 0;
    const ZelUint8 bits = ReadCode(bs, maxZeros, &codeNum);
    // Two's-complement truncation to the result's width (codeNum 255 gives -128 in 8 bits).
    *out = bits == 0 ? T{0} : static_cast<T>(SignedMapping(codeNum));
    return bits;
}

ZelUint8 PutUe(ZelBitstream *bs, ZelUint val, ZelUint m)
{
    ZelPutBits(bs, 0, m);
    ZelPutBits(bs, val + 1u, m + 1u);
    return static_cast<ZelUint8>(2u * m + 1u);
}

} // namespace

extern "C" {

const ZelUint8 zelBitLengthTable[256] = {
#define ZEL_ROW(i) kBitLengthTable[i], kBitLengthTable[i + 1], kBitLengthTable[i + 2], kBitLengthTable[i + 3]
    ZEL_ROW(0),   ZEL_ROW(4),   ZEL_ROW(8),   ZEL_ROW(12),  ZEL_ROW(16),  ZEL_ROW(20),  ZEL_ROW(24),  ZEL_ROW(28),
    ZEL_ROW(32),  ZEL_ROW(36),  ZEL_ROW(40),  ZEL_ROW(44),  ZEL_ROW(48),  ZEL_ROW(52),  ZEL_ROW(56),  ZEL_ROW(60),
    ZEL_ROW(64),  ZEL_ROW(68),  ZEL_ROW(72),  ZEL_ROW(76),  ZEL_ROW(80),  ZEL_ROW(84),  ZEL_ROW(88),  ZEL_ROW(92),
    ZEL_ROW(96),  ZEL_ROW(100), ZEL_ROW(104), ZEL_ROW(108), ZEL_ROW(112), ZEL_ROW(116), ZEL_ROW(120), ZEL_ROW(124),
    ZEL_ROW(128), ZEL_ROW(132), ZEL_ROW(136), ZEL_ROW(140), ZEL_ROW(144), ZEL_ROW(148), ZEL_ROW(152), ZEL_ROW(156),
    ZEL_ROW(160), ZEL_ROW(164), ZEL_ROW(168), ZEL_ROW(172), ZEL_ROW(176), ZEL_ROW(180), ZEL_ROW(184), ZEL_ROW(188),
    ZEL_ROW(192), ZEL_ROW(196), ZEL_ROW(200), ZEL_ROW(204), ZEL_ROW(208), ZEL_ROW(212), ZEL_ROW(216), ZEL_ROW(220),
    ZEL_ROW(224), ZEL_ROW(228), ZEL_ROW(232), ZEL_ROW(236), ZEL_ROW(240), ZEL_ROW(244), ZEL_ROW(248), ZEL_ROW(252),
#undef ZEL_ROW
};

const ZelUint zelLowBitMaskTable[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};

const ZelUint zelBitMaskTable[33] = {
    0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000Fu, 0x0000001Fu, 0x0000003Fu, 0x0000007Fu,
    0x000000FFu, 0x000001FFu, 0x000003FFu, 0x000007FFu, 0x00000FFFu, 0x00001FFFu, 0x00003FFFu, 0x00007FFFu,
    0x0000FFFFu, 0x0001FFFFu, 0x0003FFFFu, 0x0007FFFFu, 0x000FFFFFu, 0x001FFFFFu, 0x003FFFFFu, 0x007FFFFFu,
    0x00FFFFFFu, 0x01FFFFFFu, 0x03FFFFFFu, 0x07FFFFFFu, 0x0FFFFFFFu, 0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu,
    0xFFFFFFFFu,
};

void ZelBitstreamConstruct(ZelBitstream *bs, ZelUint8 *buf, ZelUint size, ZelUint /*unused*/)
{
    bs->buf = buf;
    bs->bufSize = size;
    bs->size = size;
    bs->bitPos = 0;
    bs->bytePos = 0;
    bs->lastByteBit = 0;
    bs->zeroRun = 0;
    bs->escapePos = 0;
}

void ZelBitstreamReset(ZelBitstream *bs)
{
    bs->size = 0;
    bs->bitPos = 0;
    bs->bytePos = 0;
    bs->lastByteBit = 0;
    bs->zeroRun = 0;
    bs->escapePos = 0;
}

void ZelBitstreamDestruct(ZelBitstream *bs) { ZelBitstreamReset(bs); }

ZelBool ZelBitstreamReserve(ZelBitstream *bs, ZelUint n, ZelAllocator *allocator)
{
    if (bs->bufSize >= n) return true;
    constexpr ZelUint kSlack = 1000;
    if (n > 0xFFFFFFFFu - kSlack) return false; // the grown size would not fit the size field
    const ZelUint newSize = (n + kSlack) & ~ZelUint{15};
    if (bs->bufSize != 0) ZelAllocatorDeallocate(allocator, bs->buf, bs->bufSize);
    void *p = ZelAllocatorAllocate(allocator, newSize);
    if (p == nullptr) {
        bs->buf = nullptr;
        bs->bufSize = 0;
        return false;
    }
    bs->buf = static_cast<ZelUint8 *>(p);
    bs->bufSize = newSize;
    bs->size = newSize;
    SetBitPos(bs, 0);
    bs->zeroRun = 0;
    bs->escapePos = 0;
    return true;
}

ZelUint8 ZelPutUe8(ZelBitstream *bs, ZelUint8 val)
{
    return PutUe(bs, val, zelBitLengthTable[(val + 1u) / 2u]);
}

ZelUint8 ZelPutUe16(ZelBitstream *bs, ZelUint16 val)
{
    const ZelUint v1 = val + 1u;
    const ZelUint m = val >= 256 ? 8u + zelBitLengthTable[v1 / 512u] : zelBitLengthTable[v1 / 2u];
    return PutUe(bs, val, m);
}

ZelUint8 ZelPutUe32(ZelBitstream *bs, ZelUint val)
{
    ZEL_ASSERT_TEXT(val < 0xFFFFFFFF, "val < 0xFFFFFFFF", "ZelPutUe32", kFile);
    ZelUint m = 0;
    for (ZelUint v1 = (val + 1u) >> 1; v1 != 0; v1 >>= 1) ++m;
    return PutUe(bs, val, m);
}

ZelUint8 ZelGetSe8(ZelBitstream *bs, ZelInt8 *out) { return GetSe(bs, 8, out); }
ZelUint8 ZelGetSe16(ZelBitstream *bs, ZelInt16 *out) { return GetSe(bs, 16, out); }
ZelUint8 ZelGetSe32(ZelBitstream *bs, ZelInt32 *out) { return GetSe(bs, 31, out); }

ZelUint8 ZelGetTe8(ZelBitstream *bs, ZelUint8 range, ZelUint8 *out)
{
    if (range < 2) {
        if (bs->bytePos >= bs->bufSize) {
            *out = 0;
            return 0;
        }
        const ZelUint bit = (bs->buf[bs->bytePos] >> (7u - bs->lastByteBit)) & 1u;
        SetBitPos(bs, bs->bitPos + 1);
        *out = static_cast<ZelUint8>(1u - bit);
        return 1;
    }
    ZelUint64 codeNum = 0;
    const ZelUint8 bits = ReadCode(bs, 8, &codeNum);
    *out = static_cast<ZelUint8>(codeNum);
    return bits;
}

} // extern "C"
