// Pictures and independent cost oracles for the tests of the H.264 encoder's motion estimation:
// a luma plane with margins filled by a chosen pattern, and the cost of any quarter-sample
// vector computed with the plain interpolation routine, so that the searches' fused kernels and
// tables are checked against the standard's sample values rather than against themselves.
#ifndef ZEL_TESTS_COMMON_H264_ME_TEST_KIT_H
#define ZEL_TESTS_COMMON_H264_ME_TEST_KIT_H

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"

namespace zeltest {

// A width x height luma plane inside a margin of `margin` samples on every side.
struct MePlane {
    int width, height, margin, stride;
    std::vector<ZelUint8> buf;
    MePlane(int w, int h, int m = 48) : width(w), height(h), margin(m), stride(w + 2 * m),
                                        buf(size_t((w + 2 * m) * (h + 2 * m)), 0) {}
    ZelUint8 *At(int x, int y) { return buf.data() + size_t((y + margin) * stride + x + margin); }
    const ZelUint8 *At(int x, int y) const { return buf.data() + size_t((y + margin) * stride + x + margin); }
    // Fills every sample, margin included, with f(x, y) in picture coordinates.
    void Fill(const std::function<int(int, int)> &f)
    {
        for (int y = -margin; y < height + margin; ++y)
            for (int x = -margin; x < width + margin; ++x) *At(x, y) = ZelUint8(f(x, y));
    }
    void FillRandom(unsigned seed)
    {
        std::mt19937 rng(seed);
        Fill([&](int, int) { return int(rng() & 255); });
    }
    // A smooth random texture: sums of a few cosines, so that costs change gradually.
    void FillSmooth(unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> f(0.05, 0.35), ph(0.0, 6.28);
        const double a = f(rng), b = f(rng), c = f(rng), d = f(rng), p = ph(rng), q = ph(rng);
        Fill([&](int x, int y) {
            const double v = 128 + 60 * std::cos(a * x + b * y + p) + 50 * std::cos(c * x - d * y + q);
            return int(v < 0 ? 0 : (v > 255 ? 255 : v));
        });
    }
};

// SAD of the source block against the reference predicted at quarter-sample vector (x, y).
inline ZelUint32 MeSadAt(const ZelUint8 *src, int srcStride, const ZelUint8 *ref, int refStride, int x, int y,
                         int width, int height)
{
    ZelUint8 pred[256];
    const ZelUint8 *p = ref + std::ptrdiff_t(y >> 2) * refStride + (x >> 2);
    if (((x | y) & 3) != 0) {
        ZelH264LumaMc_C_(p, refStride, pred, 16, x & 3, y & 3, width, height);
    } else {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) pred[r * 16 + c] = p[std::ptrdiff_t(r) * refStride + c];
    }
    ZelUint32 sad = 0;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) sad += ZelUint32(std::abs(int(src[r * srcStride + c]) - pred[r * 16 + c]));
    return sad;
}

// Code length of the signed Exp-Golomb code of d, written from the code's definition.
inline ZelUint32 MeSeBits(int d)
{
    if (d > 1535) d = 1535;
    if (d < -1535) d = -1535;
    const unsigned k = d > 0 ? unsigned(2 * d - 1) : unsigned(-2 * d);
    unsigned len = 1;
    while ((k + 1) >= (1u << ((len + 1) / 2))) len += 2;
    return len;
}

inline ZelUint32 MeCostAt(const ZelUint8 *src, int srcStride, const ZelUint8 *ref, int refStride, int x, int y,
                          int px, int py, ZelUint32 lambda, int width, int height)
{
    return MeSadAt(src, srcStride, ref, refStride, x, y, width, height) +
           lambda * (MeSeBits(x - px) + MeSeBits(y - py));
}

} // namespace zeltest

#endif
