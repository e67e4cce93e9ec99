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

#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Common/ZelH264RefPictures.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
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

// One layer picture for the motion-estimation stages: a current picture and one reference
// (32-sample margins, padded), macroblock records with their offsets, motion-estimation
// records, and the vector limits the encoder core computes: per column u of a W-sample-wide
// picture -(16u + 18) x 4 to (W - 16u) x 4 + 8 quarter samples, rows alike.
struct MeLayer {
    ZelH264CodecImage cur{}, ref{};
    ZelFrameList list{};
    std::vector<ZelH264Mb> mbs;
    std::vector<ZelH264MeMbInfo> info;
    std::vector<ZelInt16> minX, maxX, minY, maxY;
    sLyrData layer{};
    bool ok = false, curOk = false, refOk = false;
    MeLayer(ZelUint32 widthInMbs, ZelUint32 heightInMbs, ZelAllocator *allocator)
        : mbs(widthInMbs * heightInMbs), info(widthInMbs * heightInMbs)
    {
        const ZelUint32 w = 16 * widthInMbs, h = 16 * heightInMbs;
        curOk = ZelH264CodecImageConstruct(&cur, w, h, 32, 16, 0, 0, 0, allocator) != nullptr;
        refOk = ZelH264CodecImageConstruct(&ref, w, h, 32, 16, 0, 0, 1, allocator) != nullptr;
        ok = curOk && refOk;
        for (ZelUint32 u = 0; u < widthInMbs; ++u) {
            minX.push_back(ZelInt16(-(16 * int(u) + 18) * 4));
            maxX.push_back(ZelInt16((int(w) - 16 * int(u)) * 4 + 8));
        }
        for (ZelUint32 v = 0; v < heightInMbs; ++v) {
            minY.push_back(ZelInt16(-(16 * int(v) + 18) * 4));
            maxY.push_back(ZelInt16((int(h) - 16 * int(v)) * 4 + 8));
        }
        list.refPicList0[0] = &ref;
        list.numRefIdx0 = 1;
        layer.curImage = &cur;
        layer.refList = &list;
        layer.codingType = 1;
        layer.mbs = mbs.data();
        layer.widthInMbs = ZelUint16(widthInMbs);
        layer.heightInMbs = ZelUint16(heightInMbs);
        layer.numMbs = widthInMbs * heightInMbs;
        layer.meMbInfo = info.data();
        layer.mvClampMinX = minX.data();
        layer.mvClampMaxX = maxX.data();
        layer.mvClampMinY = minY.data();
        layer.mvClampMaxY = maxY.data();
        layer.qp[0] = layer.qp[1] = 26;
        if (!ok) return;
        for (ZelUint32 m = 0; m < layer.numMbs; ++m) {
            const ZelUint32 x = 16 * (m % widthInMbs), y = 16 * (m / widthInMbs);
            mbs[m].srcLumaOffset = ZelInt32(y * cur.image.lumaPitch + x);
            mbs[m].lumaOffset = ZelInt32(y * ref.image.lumaPitch + x);
        }
    }
    ~MeLayer()
    {
        if (curOk) ZelH264CodecImageDestruct(&cur);
        if (refOk) ZelH264CodecImageDestruct(&ref);
    }
    MeLayer(const MeLayer &) = delete;
    MeLayer &operator=(const MeLayer &) = delete;
    // Fills the whole luma plane, margins included, with f(x, y) in picture coordinates.
    static void PaintAll(ZelH264CodecImage &img, const std::function<int(int, int)> &f)
    {
        ZelVideoCodecImage &i = img.image;
        const int m = i.lumaMargin;
        for (int y = -m; y < int(i.height) + m; ++y)
            for (int x = -m; x < int(i.width) + m; ++x)
                i.lumaOrigin[std::ptrdiff_t(y) * i.lumaPitch + x] = ZelUint8(f(x, y));
    }
    // Fills the picture area of a plane with f(x, y) and replicates its edges into the margin.
    static void Paint(ZelH264CodecImage &img, const std::function<int(int, int)> &f)
    {
        ZelVideoCodecImage &i = img.image;
        for (ZelUint32 y = 0; y < i.height; ++y)
            for (ZelUint32 x = 0; x < i.width; ++x) i.lumaOrigin[y * i.lumaPitch + x] = ZelUint8(f(int(x), int(y)));
        ZelVideoCodecImagePadPlane(i.lumaOrigin, i.lumaPitch, i.width, i.height, 1, 1, i.lumaMargin);
    }
};

} // namespace zeltest

#endif
