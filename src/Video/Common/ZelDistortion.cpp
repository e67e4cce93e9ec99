/*
 * Builds a table of block-comparison functions that callers index and call directly. The
 * initializer first points every entry at a failing fallback, then copies the current kernel
 * pointers into file-level variables, then overwrites the entries of the supported sizes. Sizes
 * without a kernel of their own are composed by small templates that tile a smaller kernel or run
 * one over every other row. Those templates read the file-level pointers when called, so the
 * initializer must have run before an entry is used.
 */
#include "Video/Common/ZelDistortion.h"

#include "Os/ZelAssert.h"
#include "Video/Common/ZelVideoImageKernels.h"

namespace {

// The dispatched kernels as they were chosen when the table was filled.
ZelBlockMetricFn gSatd4x4;
ZelBlockMetricFn gSatd8x8;
ZelBlockMetricFn gSad16x16;
ZelBlockMetricFn gSad32x16;
ZelBlockMetricFn gSad32x32;
ZelBlockMetricFn gSad32x64;
ZelBlockMetricFn gSad64x32;
ZelBlockMetricFn gSad64x64;

using Row = const ZelUint8 *;

template <ZelUint32 W, ZelUint32 H>
ZelUint32 GenericSad(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    return ZelSadBlock(a, sa, b, sb, W, H);
}

template <ZelUint32 W, ZelUint32 H>
ZelUint32 GenericSsd(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    return ZelSsdBlock(a, sa, b, sb, W, H);
}

// Kernel is the address of a pointer, which is a compile-time constant even though the kernel
// behind it is chosen at run time. That lets such a kernel serve as the template argument of
// EvenRows.
template <ZelBlockMetricFn *Kernel>
ZelUint32 Stored(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    return (*Kernel)(a, sa, b, sb);
}

// The sum of a tile kernel over W x H tiled edge to edge from the top-left corner.
template <ZelBlockMetricFn *Tile, ZelUint32 TileSize, ZelUint32 W, ZelUint32 H>
ZelUint32 Tiled(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    // W and H must be multiples of TileSize, or the last tiles would read past the block. For 8 x
    // 4 with tile 4 the offsets are x = 0 and 4 in row 0. The cast of y keeps the product signed,
    // so a negative pitch does not wrap.
    ZelUint32 sum = 0;
    for (ZelUint32 y = 0; y < H; y += TileSize)
        for (ZelUint32 x = 0; x < W; x += TileSize)
            sum += (*Tile)(a + std::ptrdiff_t(y) * sa + x, sa, b + std::ptrdiff_t(y) * sb + x, sb);
    return sum;
}

// Held as a pointer so that Tiled can use it as a tile in turn: 64 x 64 is four of these, each
// sixteen 8 x 8 calls.
ZelBlockMetricFn gHad32x32;

// Twice the half-height kernel over the even rows of both blocks.
template <ZelUint32 (*Half)(Row, ZelInt32, Row, ZelInt32)>
ZelUint32 EvenRows(Row a, ZelInt32 sa, Row b, ZelInt32 sb)
{
    // Doubling both pitches steps over the odd rows: for 4 x 8, a 4 x 4 kernel sees rows 0, 2, 4
    // and 6.
    return 2 * Half(a, 2 * sa, b, 2 * sb);
}

void Set(ZelDistortionType type, int log2w, int log2h, ZelDistortionFn fn)
{
    ZelDistortionFunctions[type][log2w][log2h] = fn;
}

} // namespace

extern "C" {

// Entries are null until ZelDistortionInitialize has run.
ZelDistortionFn ZelDistortionFunctions[ZEL_DISTORTION_TYPES][ZEL_DISTORTION_LOG2_SIZES][ZEL_DISTORTION_LOG2_SIZES];

ZelUint32 InvalidDistortion(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32)
{
    ZEL_ASSERT_TEXT(0, "0", "InvalidDistortion", "Video/Common/ZelDistortion");
    return 0;
}

void ZelDistortionInitialize(void)
{
    // Running this again also passes each entry through the fallback, so no other thread may use
    // the table meanwhile.
    for (auto &type : ZelDistortionFunctions)
        for (auto &row : type)
            for (auto &entry : row) entry = InvalidDistortion;
    gSatd4x4 = ZelSatd4x4;
    gSatd8x8 = ZelSatd8x8;
    gSad16x16 = ZelSad16x16;
    gSad32x16 = ZelSad32x16;
    gSad32x32 = ZelSad32x32;
    gSad32x64 = ZelSad32x64;
    gSad64x32 = ZelSad64x32;
    gSad64x64 = ZelSad64x64;
    gHad32x32 = Tiled<&gSatd8x8, 8, 32, 32>;

    constexpr ZelDistortionType SAD = ZelDistortionTypeSAD, HAD = ZelDistortionTypeHAD, SSD = ZelDistortionTypeSSD,
                                FAST = ZelDistortionTypeFastSAD;
    // 2 x 2, 2 x 4, 4 x 2: the generic loops.
    Set(SAD, 1, 1, GenericSad<2, 2>);
    Set(SAD, 1, 2, GenericSad<2, 4>);
    Set(SAD, 2, 1, GenericSad<4, 2>);
    Set(SSD, 1, 1, GenericSsd<2, 2>);
    Set(SSD, 1, 2, GenericSsd<2, 4>);
    Set(SSD, 2, 1, GenericSsd<4, 2>);
    // 4 x 4
    Set(SAD, 2, 2, ZelSad4x4_Sse_);
    Set(HAD, 2, 2, Stored<&gSatd4x4>);
    Set(SSD, 2, 2, ZelSsd4x4);
    Set(FAST, 2, 2, EvenRows<GenericSad<4, 2>>);
    // 4 x 8
    Set(SAD, 2, 3, ZelSad4x8);
    Set(HAD, 2, 3, Tiled<&gSatd4x4, 4, 4, 8>);
    Set(SSD, 2, 3, ZelSsd4x8);
    Set(FAST, 2, 3, EvenRows<ZelSad4x4_Sse_>);
    // 8 x 4
    Set(SAD, 3, 2, ZelSad8x4);
    Set(HAD, 3, 2, Tiled<&gSatd4x4, 4, 8, 4>);
    Set(SSD, 3, 2, ZelSsd8x4);
    // For blocks twice as wide as high, the fast measure is the full SAD, not an estimate.
    Set(FAST, 3, 2, ZelSad8x4);
    // 8 x 8
    Set(SAD, 3, 3, ZelSad8x8_Sse_);
    Set(HAD, 3, 3, Stored<&gSatd8x8>);
    Set(SSD, 3, 3, ZelSsd8x8_Sse_);
    Set(FAST, 3, 3, ZelSad8x8EvenRows);
    // 8 x 16
    Set(SAD, 3, 4, ZelSad8x16);
    Set(HAD, 3, 4, Tiled<&gSatd8x8, 8, 8, 16>);
    Set(SSD, 3, 4, ZelSsd8x16);
    Set(FAST, 3, 4, EvenRows<ZelSad8x8_Sse_>);
    // 16 x 8
    Set(SAD, 4, 3, ZelSad16x8);
    Set(HAD, 4, 3, Tiled<&gSatd8x8, 8, 16, 8>);
    Set(SSD, 4, 3, ZelSsd16x8);
    Set(FAST, 4, 3, ZelSad16x8);
    // 16 x 16
    Set(SAD, 4, 4, gSad16x16);
    Set(HAD, 4, 4, Tiled<&gSatd8x8, 8, 16, 16>);
    Set(SSD, 4, 4, ZelSsd16x16_Sse_);
    Set(FAST, 4, 4, EvenRows<ZelSad16x8>);
    // 16 x 32
    Set(SAD, 4, 5, ZelSad16x32);
    Set(HAD, 4, 5, Tiled<&gSatd8x8, 8, 16, 32>);
    Set(SSD, 4, 5, ZelSsd16x32);
    Set(FAST, 4, 5, EvenRows<Stored<&gSad16x16>>);
    // 32 x 16
    Set(SAD, 5, 4, gSad32x16);
    Set(HAD, 5, 4, Tiled<&gSatd8x8, 8, 32, 16>);
    Set(SSD, 5, 4, ZelSsd32x16);
    Set(FAST, 5, 4, gSad32x16);
    // 32 x 32
    Set(SAD, 5, 5, gSad32x32);
    Set(HAD, 5, 5, gHad32x32);
    Set(SSD, 5, 5, ZelSsd32x32);
    Set(FAST, 5, 5, EvenRows<Stored<&gSad32x16>>);
    // 32 x 64
    Set(SAD, 5, 6, gSad32x64);
    Set(HAD, 5, 6, Tiled<&gHad32x32, 32, 32, 64>);
    Set(SSD, 5, 6, ZelSsd32x64);
    Set(FAST, 5, 6, EvenRows<Stored<&gSad32x32>>);
    // 64 x 32
    Set(SAD, 6, 5, gSad64x32);
    Set(HAD, 6, 5, Tiled<&gHad32x32, 32, 64, 32>);
    Set(SSD, 6, 5, ZelSsd64x32);
    Set(FAST, 6, 5, gSad64x32);
    // 64 x 64
    Set(SAD, 6, 6, gSad64x64);
    Set(HAD, 6, 6, Tiled<&gHad32x32, 32, 64, 64>);
    Set(SSD, 6, 6, ZelSsd64x64);
    Set(FAST, 6, 6, EvenRows<Stored<&gSad64x32>>);
}

} // extern "C"
