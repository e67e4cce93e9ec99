// link: zel_videocommon turbojpeg
// Decoding a 720p camera picture (baseline, 4:2:2 and 4:2:0) into I420 planes: our decoder
// against libturbojpeg's tjDecompressToYUVPlanes (accurate integer transform) on the same bytes,
// compressed once by libturbojpeg from a synthetic picture.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <vector>

#include "Video/Common/ZelJpeg.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

constexpr int kW = 1280, kH = 720;

std::vector<unsigned char> Compressed(int subsampling)
{
    std::vector<unsigned char> rgb(std::size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            unsigned char *p = &rgb[(std::size_t(y) * kW + x) * 3];
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            p[1] = static_cast<unsigned char>((x + 2 * y) / 8);
            p[2] = static_cast<unsigned char>(200 - y / 4);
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
};

void BM_ZelJpegToI420(benchmark::State &state)
{
    static const bool up = ZelVideoCommonInitialize();
    (void)up;
    const std::vector<unsigned char> jpeg = Compressed(int(state.range(0)));
    Planes p;
    for (auto _ : state)
        benchmark::DoNotOptimize(ZelJpegToI420_(jpeg.data(), ZelUint32(jpeg.size()), p.y.data(), kW, p.u.data(), kW / 2,
                                                p.v.data(), kW / 2, kW, kH));
}
BENCHMARK(BM_ZelJpegToI420)->Arg(TJSAMP_422)->Arg(TJSAMP_420);

void BM_TurboDecompressToYUVPlanes(benchmark::State &state)
{
    const std::vector<unsigned char> jpeg = Compressed(int(state.range(0)));
    Planes p;
    tjhandle tj = tjInitDecompress();
    unsigned char *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    int strides[3] = {kW, kW / 2, kW / 2};
    for (auto _ : state)
        benchmark::DoNotOptimize(tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, kW, strides, kH, TJFLAG_ACCURATEDCT));
    tjDestroy(tj);
}
BENCHMARK(BM_TurboDecompressToYUVPlanes)->Arg(TJSAMP_422)->Arg(TJSAMP_420);

} // namespace
