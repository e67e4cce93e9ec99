/*
 * Builds a table of symbol costs in 1/512 bit at compile time and uses it to price every leaf of a
 * coding tree. ZelVp9CostTokens_ adds up the costs along each path from a node, and any tree in
 * the same pair layout will do.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCost.h"

namespace {

// log2 of x (1 <= x < 256) by its integer part and 30 squarings of the mantissa.
constexpr double Log2(double x)
{
    double r = 0;
    while (x >= 2) {
        x /= 2;
        r += 1;
    }
    double bit = 0.5;
    // Squaring doubles the logarithm, so each pass yields one binary digit: 3 becomes 1.5, whose
    // square 2.25 adds 0.5.
    for (int i = 0; i < 30; ++i) {
        x *= x;
        if (x >= 2) {
            x /= 2;
            r += bit;
        }
        bit /= 2;
    }
    return r;
}

struct CostTable {
    ZelUint16 v[256];
    constexpr CostTable() : v()
    {
        for (int p = 1; p < 256; ++p) v[p] = ZelUint16(512.0 * (8.0 - Log2(p)) + 0.5);
        // Zero has no logarithm, so it borrows the highest cost, 4096.
        v[0] = v[1];
    }
};
constexpr CostTable kCost;

} // namespace

extern "C" {

const ZelUint16 ZelVp9ProbCost[256] = {
#define R(i) kCost.v[i], kCost.v[i + 1], kCost.v[i + 2], kCost.v[i + 3], kCost.v[i + 4], kCost.v[i + 5], kCost.v[i + 6], kCost.v[i + 7]
#define R8(i) R(i), R(i + 8), R(i + 16), R(i + 24), R(i + 32), R(i + 40), R(i + 48), R(i + 56)
    R8(0), R8(64), R8(128), R8(192)
#undef R8
#undef R
};

const ZelInt8 ZelVp9EncIntraModeTree[18] = {
    -0, 2,  /* DC */
    -9, 4,  /* TM */
    -1, 6,  /* V */
    8,  12, -2, 10, /* H */
    -4, -5, /* D135, D117 */
    -3, 14, /* D45 */
    -8, 16, /* D63 */
    -6, -7, /* D153, D207 */
};

void ZelVp9CostTokens_(ZelInt32 *costs, const ZelUint8 *probs, const ZelInt8 *tree, ZelInt32 node, ZelInt32 startCost)
{
    const ZelUint32 p = probs[node >> 1];
    for (ZelInt32 b = 0; b < 2; ++b) {
        const ZelInt32 cost = startCost + ZelVp9ProbCost[b == 0 ? p : 256 - p];
        // Zero is leaf 0, not a link to the root.
        const ZelInt32 next = tree[node + b];
        if (next > 0)
            ZelVp9CostTokens_(costs, probs, tree, next, cost);
        else
            costs[-next] = cost;
    }
}

} // extern "C"
