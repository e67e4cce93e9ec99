// link: zel_videocommon turbojpeg
// Decoding a 720p camera picture (baseline, 4:2:2 and 4:2:0) into I420 planes: our decoder
// against libturbojpeg's tjDecompressToYUVPlanes (accurate integer transform) on the same bytes,
// compressed once by libturbojpeg at quality 85 from a textured synthetic picture (fine and coarse
// patterns, hard edges, sensor-like noise: the entropy data of a camera picture, not of a smooth
// gradient). Both give the same I420 planes but for the transform's rounding: the peer's 4:2:2
// chroma is thinned to I420 in its loop, as our decoder thins it while decoding. Before timing, our
// case decodes the picture with both and prints, in its label, a hash of our planes and the largest
// difference of a sample from the peer's.
// Run: taskset -c N build/bench/bench/ZelJpeg_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Video/Common/ZelJpeg.h"
#include "Video/Common/ZelVideoCommon.h"
#include "ZelVideoClips.h"

namespace {

constexpr int kW = 1280, kH = 720;

std::vector<unsigned char> Compressed(int subsampling)
{
    std::vector<unsigned char> rgb(std::size_t(kW) * kH * 3);
    std::mt19937 rng(7);
    const auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            unsigned char *p = &rgb[(std::size_t(y) * kW + x) * 3];
            const double noise = double(rng() % 17) - 8;
            const double edge = ((x / 41 + y / 27) % 2) ? 30 : -30;
            p[0] = clamp(128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.03) + 25 * std::sin(x * 0.7 + y * 0.4) + edge + noise);
            p[1] = clamp((x + 2 * y) / 8 + 20 * std::cos(x * 0.21) + noise);
            p[2] = clamp(200 - y / 4 - edge + noise);
        }
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, subsampling, 85, TJFLAG_ACCURATEDCT);
    std::vector<unsigned char> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

struct Planes {
    std::vector<ZelUint8> y = std::vector<ZelUint8>(std::size_t(kW) * kH), u = std::vector<ZelUint8>(std::size_t(kW / 2) * kH),
                          v = u;
    // Over the I420 part (the luma and the first kH / 2 rows of each chroma plane).
    int LargestDifference(const Planes &o) const
    {
        const std::size_t c = std::size_t(kW / 2) * (kH / 2);
        int d = 0;
        for (std::size_t i = 0; i < y.size(); ++i) d = std::max(d, std::abs(int(y[i]) - int(o.y[i])));
        for (std::size_t i = 0; i < c; ++i) d = std::max({d, std::abs(int(u[i]) - int(o.u[i])), std::abs(int(v[i]) - int(o.v[i]))});
        return d;
    }
    std::uint64_t HashI420() const
    {
        const std::size_t c = std::size_t(kW / 2) * (kH / 2);
        return zelbench::Fnv1a(v.data(), c, zelbench::Fnv1a(u.data(), c, zelbench::Fnv1a(y.data(), y.size())));
    }
};

// The peer's I420 planes of the picture (4:2:2 chroma thinned to every other row).
Planes PeerPlanes(const std::vector<unsigned char> &jpeg, int subsampling)
{
    Planes p, native;
    tjhandle tj = tjInitDecompress();
    unsigned char *planes[3] = {p.y.data(), native.u.data(), native.v.data()};
    int strides[3] = {kW, kW / 2, kW / 2};
    tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, kW, strides, kH, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    const int step = subsampling == TJSAMP_420 ? 1 : 2;
    for (int r = 0; r < kH / 2; ++r) {
        std::memcpy(&p.u[std::size_t(r) * (kW / 2)], &native.u[std::size_t(step * r) * (kW / 2)], kW / 2);
        std::memcpy(&p.v[std::size_t(r) * (kW / 2)], &native.v[std::size_t(step * r) * (kW / 2)], kW / 2);
    }
    return p;
}

void BM_ZelJpegToI420(benchmark::State &state)
{
    static const bool up = ZelVideoCommonInitialize();
    (void)up;
    const std::vector<unsigned char> jpeg = Compressed(int(state.range(0)));
    Planes p;
    if (!ZelJpegToI420_(jpeg.data(), ZelUint32(jpeg.size()), p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, kW, kH)) {
        state.SkipWithError("not decoded");
        return;
    }
    state.SetLabel("hash " + zelbench::Hex(p.HashI420()) + " largest difference from libturbojpeg " +
                   std::to_string(p.LargestDifference(PeerPlanes(jpeg, int(state.range(0))))));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZelJpegToI420_(jpeg.data(), ZelUint32(jpeg.size()), p.y.data(), kW, p.u.data(), kW / 2,
                                                p.v.data(), kW / 2, kW, kH));
}
BENCHMARK(BM_ZelJpegToI420)->Arg(TJSAMP_422)->Arg(TJSAMP_420);

void BM_TurboDecompressToYUVPlanes(benchmark::State &state)
{
    const int subsampling = int(state.range(0));
    const std::vector<unsigned char> jpeg = Compressed(subsampling);
    Planes p, native;
    tjhandle tj = tjInitDecompress();
    unsigned char *planes[3] = {native.y.data(), native.u.data(), native.v.data()};
    int strides[3] = {kW, kW / 2, kW / 2};
    for (auto _ : state) {
        if (subsampling == TJSAMP_420) {
            planes[0] = p.y.data(), planes[1] = p.u.data(), planes[2] = p.v.data();
            benchmark::DoNotOptimize(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, kW, strides, kH, TJFLAG_ACCURATEDCT));
            continue;
        }
        // 4:2:2: luma straight into the output, every other chroma row of the native planes after.
        planes[0] = p.y.data();
        benchmark::DoNotOptimize(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, kW, strides, kH, TJFLAG_ACCURATEDCT));
        for (int r = 0; r < kH / 2; ++r) {
            std::memcpy(&p.u[std::size_t(r) * (kW / 2)], &native.u[std::size_t(2 * r) * (kW / 2)], kW / 2);
            std::memcpy(&p.v[std::size_t(r) * (kW / 2)], &native.v[std::size_t(2 * r) * (kW / 2)], kW / 2);
        }
        benchmark::DoNotOptimize(p.u.data());
    }
    tjDestroy(tj);
}
BENCHMARK(BM_TurboDecompressToYUVPlanes)->Arg(TJSAMP_422)->Arg(TJSAMP_420);

} // namespace
