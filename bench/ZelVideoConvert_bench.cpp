// link: zel_videocommon yuv
// I420 to BGRA of a 720p picture against the reference library's I420ToARGB (the same byte
// order), plain and dithered, and YUY2 to I420 against its YUY2ToI420.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoConvert.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Picture {
    std::vector<ZelUint8> y, u, v, rgb, packed;
    Picture()
        : y(kWidth * kHeight), u(kWidth / 2 * kHeight / 2), v(u.size()), rgb(kWidth * 4 * kHeight),
          packed(kWidth * 2 * kHeight)
    {
        std::mt19937 rng(1);
        for (auto *plane : {&y, &u, &v, &packed}) {
            for (auto &b : *plane) b = ZelUint8(rng());
        }
    }
};

Picture &Shared()
{
    static const bool up = ZelVideoCommonInitialize();
    (void)up;
    static Picture picture;
    return picture;
}

void I420ToBgra(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        ZelConvertI420ToBgra_Sse_(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, p.rgb.data(),
                                  kWidth * 4, kWidth, kHeight, ZelUint32(state.range(0)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(I420ToBgra)->Arg(0)->Arg(3);

void ReferenceI420ToArgb(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        libyuv::I420ToARGB(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, p.rgb.data(), kWidth * 4,
                           kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(ReferenceI420ToArgb);

void Yuy2ToI420(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        ZelConvertYuyvToI420_Sse_(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, p.packed.data(),
                                  kWidth * 2, kWidth, kHeight, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Yuy2ToI420);

void ReferenceYuy2ToI420(benchmark::State &state)
{
    Picture &p = Shared();
    for (auto _ : state) {
        libyuv::YUY2ToI420(p.packed.data(), kWidth * 2, p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(),
                           kWidth / 2, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(ReferenceYuy2ToI420);

} // namespace
