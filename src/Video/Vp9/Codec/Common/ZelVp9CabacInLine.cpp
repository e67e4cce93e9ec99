/*
 * Small helpers on VP9 block flags, tile limits and segment identifiers, each working on the
 * caller's arrays alone and keeping no state.
 */
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Common/ZelVp9CabacInLine";

ZelUint32 AnySet(const ZelUint8 *flags, ZelUint32 n)
{
    ZelUint32 any = 0;
    for (ZelUint32 i = 0; i < n; ++i) any |= flags[i];
    return any;
}

} // namespace

extern "C" {

ZelUint32 ZelVp9GetToken0Ctx_(const ZelUint8 *above, const ZelUint8 *left, ZelUint32 tuSizeLog2)
{
    if (tuSizeLog2 < 2 || tuSizeLog2 > 5) ZelAssertionFailed("tuSizeLog2 == 5", "ZelVp9GetToken0Ctx_", kFile, __LINE__);
    // Flags are per 4x4 unit: a 32x32 block (5) reads 8, a 4x4 block (2) reads 1.
    const ZelUint32 n = 1u << (tuSizeLog2 - 2);
    return (AnySet(above, n) != 0 ? 1u : 0u) + (AnySet(left, n) != 0 ? 1u : 0u);
}

void ZelVp9GetTileColBounds_(ZelUint8 *minLog2, ZelUint8 *maxLog2, ZelUint32 sb64Cols)
{
    // The minimum keeps tiles to 64 superblocks, the maximum keeps them to at least 4. For 65
    // columns: 64 < 65 gives 1, and 65 >> 4 = 4 but 65 >> 5 = 2 gives 4.
    ZelUint32 k = 0;
    while ((64u << k) < sb64Cols) ++k;
    ZelUint32 c = 1;
    while ((sb64Cols >> c) >= 4) ++c;
    *minLog2 = ZelUint8(k);
    *maxLog2 = ZelUint8(c - 1);
}

void ZelVp9CopySegmentIds_(ZelUint8 *dst, ZelUint32 dstStride, const ZelVp9Mi *mi, ZelUint32 miStride, ZelUint32 miCols,
                           ZelUint32 miRows)
{
    for (ZelUint32 r = 0; r < miRows; ++r) {
        ZelUint8 *out = dst + std::size_t(r) * dstStride;
        const ZelVp9Mi *in = mi + std::size_t(r) * miStride;
        for (ZelUint32 c = 0; c < miCols; ++c) out[c] = in[c].segment_id;
    }
}

} // extern "C"
