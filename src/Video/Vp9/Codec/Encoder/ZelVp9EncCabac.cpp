/*
 * Builds the coder's shift table at compile time and holds the two loops, tree symbols and final
 * flush, that run over the header's inline put functions.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"

namespace {

struct NormTable {
    ZelUint8 v[256];
    constexpr NormTable() : v()
    {
        // Counts doublings until i reaches 128: 3 takes 6 (192). Starting at 0 would never end.
        for (int i = 1; i < 256; ++i)
            for (int b = i; b < 128; b <<= 1) ++v[i];
    }
};
constexpr NormTable kNorm;

} // namespace

extern "C" {

const ZelUint8 ZelVp9CabacNormShift[256] = {
#define R(i) kNorm.v[i], kNorm.v[i + 1], kNorm.v[i + 2], kNorm.v[i + 3], kNorm.v[i + 4], kNorm.v[i + 5], kNorm.v[i + 6], kNorm.v[i + 7]
#define R8(i) R(i), R(i + 8), R(i + 16), R(i + 24), R(i + 32), R(i + 40), R(i + 48), R(i + 56)
    R8(0), R8(64), R8(128), R8(192)
#undef R8
#undef R
};

void ZelVp9CabacWriteTree_(ZelVp9Cabac *x, const ZelInt8 *tree, const ZelUint8 *probs, ZelUint32 v, ZelUint32 n)
{
    ZelInt32 i = 0;
    while (n-- > 0) {
        const ZelUint32 bit = (v >> n) & 1u;
        ZEL_ASSERT_TEXT(i >= 0, "n >= 0", "ZelVp9CabacWriteTree_", "Video/Vp9/Codec/Encoder/ZelVp9EncCabac");
        ZelVp9CabacPut_(x, bit, probs[i >> 1]);
        // Code bits 110 in the test's tree go 0, 2, 4, then leaf -2, which ends the loop
        // unchecked.
        i = tree[i + ZelInt32(bit)];
    }
}

void ZelVp9CabacFinish_(ZelVp9Cabac *x)
{
    for (int k = 0; k < 32; ++k) ZelVp9CabacPutBypass0_(x);
}

} // extern "C"
