// link: zel_videocommon yuv swscale avutil
// Scaling an I420 720p picture to 960 x 540: our scaler (8-tap windowed sinc, three planes)
// against libyuv's I420Scale with its box filter and ffmpeg's scaler library with its lanczos
// filter (the one the tests compare our output with by PSNR).
#include <benchmark/benchmark.h>

#include <libyuv/scale.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoScaler.h"

namespace {

constexpr int kW = 1280, kH = 720, kOutW = 960, kOutH = 540;

struct Planes {
    Planes(int w, int h) : y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size())
    {
        std::mt19937 rng(3);
        for (auto *p : {&y, &u, &v})
            for (auto &b : *p) b = ZelUint8(rng());
    }
    std::vector<ZelUint8> y, u, v;
};

void BM_ScalerI420(benchmark::State &state)
{
    Planes in(kW, kH), out(kOutW, kOutH);
    ZelVideoScaler s;
    if (ZelVideoScalerConstruct(&s, kW, kH, kOutW, kOutH, ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("no scaler");
        return;
    }
    for (auto _ : state) {
        ZelVideoScalerScale(&s, in.y.data(), kW, kW, kH, out.y.data(), kOutW, kOutW, kOutH);
        ZelVideoScalerScale(&s, in.u.data(), kW / 2, kW / 2, kH / 2, out.u.data(), kOutW / 2, kOutW / 2, kOutH / 2);
        ZelVideoScalerScale(&s, in.v.data(), kW / 2, kW / 2, kH / 2, out.v.data(), kOutW / 2, kOutW / 2, kOutH / 2);
        benchmark::DoNotOptimize(out.y.data());
    }
    ZelVideoScalerDestruct(&s);
}
BENCHMARK(BM_ScalerI420);

void BM_ScalerConstruct(benchmark::State &state)
{
    for (auto _ : state) {
        ZelVideoScaler s;
        benchmark::DoNotOptimize(ZelVideoScalerConstruct(&s, kW, kH, kOutW, kOutH, ZelAllocatorGetDefault()));
        ZelVideoScalerDestruct(&s);
    }
}
BENCHMARK(BM_ScalerConstruct);

void BM_LibyuvI420Scale(benchmark::State &state)
{
    Planes in(kW, kH), out(kOutW, kOutH);
    for (auto _ : state) {
        libyuv::I420Scale(in.y.data(), kW, in.u.data(), kW / 2, in.v.data(), kW / 2, kW, kH, out.y.data(), kOutW,
                          out.u.data(), kOutW / 2, out.v.data(), kOutW / 2, kOutW, kOutH, libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.y.data());
    }
}
BENCHMARK(BM_LibyuvI420Scale);

void BM_SwscaleLanczos(benchmark::State &state)
{
    Planes in(kW, kH), out(kOutW, kOutH);
    SwsContext *sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kOutW, kOutH, AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr,
                                     nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    const std::uint8_t *src[3] = {in.y.data(), in.u.data(), in.v.data()};
    const int srcStride[3] = {kW, kW / 2, kW / 2};
    std::uint8_t *dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {kOutW, kOutW / 2, kOutW / 2};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(out.y.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleLanczos);

} // namespace
