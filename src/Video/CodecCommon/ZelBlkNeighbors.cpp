#include "Video/CodecCommon/ZelBlkNeighbors.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoDsp.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelBlkNeighbors";
constexpr int kMax = ZEL_VC_MaxLcuSizeInBlks;

// The byte replicated into the widest store that a row of W bytes takes whole.
template <ZelUint32 W, ZelUint32 H>
void FillFixed(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value)
{
    using Word = std::conditional_t<W % 8 == 0, std::uint64_t, std::conditional_t<W % 4 == 0, std::uint32_t, std::uint16_t>>;
    const Word word = static_cast<Word>(0x0101010101010101ull * (value & 0xFFu));
    for (ZelUint32 y = 0; y < H; ++y) {
        ZelUint8 *row = dst + std::ptrdiff_t(y) * pitch;
        for (ZelUint32 x = 0; x < W; x += sizeof(Word)) std::memcpy(row + x, &word, sizeof(Word));
    }
}

ZelUint32 Morton(ZelUint32 row, ZelUint32 column)
{
    ZelUint32 z = 0;
    for (int bit = 0; bit < 5; ++bit) z |= ((column >> bit) & 1u) << (2 * bit) | ((row >> bit) & 1u) << (2 * bit + 1);
    return z;
}

// Per size, the map index of every block: its rank in z-scan order (the interleaved bits
// themselves for sizes that are powers of two).
struct ZOrder {
    std::array<std::array<ZelUint8, kMax * kMax>, kMax + 1> index{};
    ZOrder()
    {
        for (int n = 2; n <= kMax; ++n) {
            std::array<ZelUint32, kMax * kMax> order{};
            for (int i = 0; i < n * n; ++i) order[i] = ZelUint32(i);
            std::sort(order.begin(), order.begin() + n * n, [n](ZelUint32 a, ZelUint32 b) {
                return Morton(a / n, a % n) < Morton(b / n, b % n);
            });
            for (int rank = 0; rank < n * n; ++rank) index[n][order[rank]] = ZelUint8(rank);
        }
    }
    ZelUint8 At(int n, int row, int column) const { return index[n][row * n + column]; }
};

const ZOrder &Z()
{
    static const ZOrder z;
    return z;
}

void Clear(ZelUint8 *map, int index, ZelUint8 bits)
{
    map[index] = ZelUint8(map[index] & ~bits);
}

void SetMap(ZelUint8 *map, int n, ZelUint8 flags)
{
    const ZOrder &z = Z();
    ZelFillBlockAnySize(map, n, ZelUint32(n), ZelUint32(n), 15);
    if (!(flags & ZEL_BLK_NEIGHBOR_LEFT)) {
        Clear(map, 0, ZEL_BLK_NEIGHBOR_LEFT);
        for (int r = 1; r < n; ++r) Clear(map, z.At(n, r, 0), ZEL_BLK_NEIGHBOR_LEFT | ZEL_BLK_NEIGHBOR_ABOVE_LEFT);
    }
    if (!(flags & ZEL_BLK_NEIGHBOR_ABOVE)) {
        Clear(map, 0, ZEL_BLK_NEIGHBOR_ABOVE | ZEL_BLK_NEIGHBOR_ABOVE_RIGHT);
        for (int c = 1; c < n - 1; ++c)
            Clear(map, z.At(n, 0, c), ZEL_BLK_NEIGHBOR_ABOVE_LEFT | ZEL_BLK_NEIGHBOR_ABOVE | ZEL_BLK_NEIGHBOR_ABOVE_RIGHT);
        Clear(map, z.At(n, 0, n - 1), ZEL_BLK_NEIGHBOR_ABOVE_LEFT | ZEL_BLK_NEIGHBOR_ABOVE);
    }
    if (!(flags & ZEL_BLK_NEIGHBOR_ABOVE_RIGHT)) Clear(map, z.At(n, 0, n - 1), ZEL_BLK_NEIGHBOR_ABOVE_RIGHT);
    if (!(flags & ZEL_BLK_NEIGHBOR_ABOVE_LEFT)) Clear(map, 0, ZEL_BLK_NEIGHBOR_ABOVE_LEFT);
    // Below the top row, an above-right neighbour in the unit to the right, or one that comes
    // later in z-scan order, is not yet reconstructed.
    for (int r = 1; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (c == n - 1 || z.At(n, r - 1, c + 1) > z.At(n, r, c)) Clear(map, z.At(n, r, c), ZEL_BLK_NEIGHBOR_ABOVE_RIGHT);
}

} // namespace

extern "C" {

void ZelFillBlock2x2(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<2, 2>(d, p, v); }
void ZelFillBlock4x2(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<4, 2>(d, p, v); }
void ZelFillBlock4x4(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<4, 4>(d, p, v); }
void ZelFillBlock4x8(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<4, 8>(d, p, v); }
void ZelFillBlock8x4(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<8, 4>(d, p, v); }
void ZelFillBlock8x16(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<8, 16>(d, p, v); }
void ZelFillBlock16x8(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<16, 8>(d, p, v); }
void ZelFillBlock16x32(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<16, 32>(d, p, v); }
void ZelFillBlock32x16(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<32, 16>(d, p, v); }
void ZelFillBlock32x32(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<32, 32>(d, p, v); }
void ZelFillBlock32x64(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<32, 64>(d, p, v); }
void ZelFillBlock64x32(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<64, 32>(d, p, v); }
void ZelFillBlock64x64(ZelUint8 *d, ZelInt32 p, ZelUint32 v) { FillFixed<64, 64>(d, p, v); }

void ZelFillBlockAnySize(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 width, ZelUint32 height, ZelUint32 value)
{
    using Fixed = void (*)(ZelUint8 *, ZelInt32, ZelUint32);
    struct Kernel {
        ZelUint32 width, height;
        Fixed fill;
    };
    static constexpr Kernel kKernels[] = {
        {2, 2, ZelFillBlock2x2},     {4, 4, ZelFillBlock4x4},     {8, 8, ZelFillBlock8x8},
        {16, 16, ZelFillBlock16x16}, {32, 32, ZelFillBlock32x32}, {64, 64, ZelFillBlock64x64},
        {4, 2, ZelFillBlock4x2},     {4, 8, ZelFillBlock4x8},     {8, 4, ZelFillBlock8x4},
        {8, 16, ZelFillBlock8x16},   {16, 8, ZelFillBlock16x8},   {16, 32, ZelFillBlock16x32},
        {32, 16, ZelFillBlock32x16}, {32, 64, ZelFillBlock32x64}, {64, 32, ZelFillBlock64x32},
    };
    if (width == 1 && height == 1) {
        *dst = ZelUint8(value);
        return;
    }
    for (const Kernel &k : kKernels)
        if (k.width == width && k.height == height) {
            k.fill(dst, pitch, value);
            return;
        }
    ZelFillBlock(dst, pitch, width, height, value);
}

void ZelBlkNeighborsSetLcuBlkNeighborsDual(ZelUint8 *mapX, ZelUint8 lcuSizeInBlksX, ZelUint8 *mapY,
                                           ZelUint8 lcuSizeInBlksY, ZelUint8 flags)
{
    constexpr const char *fn = "ZelBlkNeighborsSetLcuBlkNeighborsDual";
    ZEL_ASSERT_TEXT(lcuSizeInBlksX > 1, "lcuSizeInBlksX > 1", fn, kFile);
    ZEL_ASSERT_TEXT(lcuSizeInBlksX <= ZEL_VC_MaxLcuSizeInBlks, "lcuSizeInBlksX <= ZEL_VC_MaxLcuSizeInBlks", fn, kFile);
    if (lcuSizeInBlksX > 2) ZEL_ASSERT_TEXT(lcuSizeInBlksX >= 4, "lcuSizeInBlksX >= 4", fn, kFile);
    ZEL_ASSERT_TEXT(lcuSizeInBlksY > 1, "lcuSizeInBlksY > 1", fn, kFile);
    ZEL_ASSERT_TEXT(lcuSizeInBlksY <= ZEL_VC_MaxLcuSizeInBlks, "lcuSizeInBlksY <= ZEL_VC_MaxLcuSizeInBlks", fn, kFile);
    if (lcuSizeInBlksY > 2) ZEL_ASSERT_TEXT(lcuSizeInBlksY >= 4, "lcuSizeInBlksY >= 4", fn, kFile);
    SetMap(mapX, lcuSizeInBlksX, flags);
    SetMap(mapY, lcuSizeInBlksY, flags);
}

} // extern "C"
