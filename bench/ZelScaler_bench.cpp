// link: zel_videocommon yuv swscale avutil
// Scaling an I420 720p picture to 960 x 540 and to 640 x 360: our scaler (8-tap windowed sinc,
// three planes, the kernels the module chooses for this processor) against libyuv's I420Scale
// with its box and its bilinear filter at the same ratio, and ffmpeg's scaler library with its
// lanczos filter. The picture is textured (fine and coarse patterns, edges, a little noise), not
// noise, so that the filters' quality can be compared: each output's PSNR against a reference
// made in double precision (a wide lanczos of 3 lobes, scaled to the output's sampling) is
// reported as the "psnr_y" counter.
#include <benchmark/benchmark.h>

#include <libyuv/scale.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoScaler.h"

namespace {

constexpr int kW = 1280, kH = 720;

struct Planes {
    Planes(int w, int h) : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {}
    int width, height;
    std::vector<ZelUint8> y, u, v;
};

ZelUint8 Clamp(double v) { return ZelUint8(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Fine and coarse sinusoids, a chirp, hard-edged blocks and a little noise.
Planes Textured()
{
    Planes p(kW, kH);
    std::mt19937 rng(3);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            const double chirp = 40 * std::sin(0.00004 * c * c + 0.02 * r);
            const double fine = 30 * std::sin(0.9 * c) * std::cos(0.7 * r);
            const double edge = ((c / 37 + r / 29) % 2) ? 35 : -35;
            p.y[std::size_t(r) * kW + c] = Clamp(128 + chirp + fine + edge + int(rng() % 9) - 4);
        }
    for (int r = 0; r < kH / 2; ++r)
        for (int c = 0; c < kW / 2; ++c) {
            p.u[std::size_t(r) * (kW / 2) + c] = Clamp(128 + 50 * std::sin(0.05 * c + 0.03 * r) + ((c / 23) % 2 ? 20 : -20));
            p.v[std::size_t(r) * (kW / 2) + c] = Clamp(128 + 50 * std::cos(0.04 * c - 0.06 * r) + int(rng() % 5) - 2);
        }
    return p;
}

const Planes &Source()
{
    static const Planes p = Textured();
    return p;
}

// The reference luma: a separable lanczos-3 in double precision, widened by the ratio.
std::vector<double> Reference(int outW, int outH)
{
    const Planes &s = Source();
    const auto lanczos = [](double x) {
        if (x == 0) return 1.0;
        if (std::fabs(x) >= 3) return 0.0;
        const double pi = 3.14159265358979323846;
        return 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
    };
    const auto pass = [&lanczos](const std::vector<double> &in, int inLen, int outLen, int lines, bool rows) {
        std::vector<double> out(std::size_t(outLen) * lines);
        const double scale = double(inLen) / outLen, support = 3 * scale;
        for (int o = 0; o < outLen; ++o) {
            const double centre = (o + 0.5) * scale - 0.5;
            const int first = int(std::floor(centre - support)), last = int(std::ceil(centre + support));
            for (int l = 0; l < lines; ++l) {
                double sum = 0, weight = 0;
                for (int i = first; i <= last; ++i) {
                    const double w = lanczos((i - centre) / scale);
                    const int at = i < 0 ? 0 : i >= inLen ? inLen - 1 : i;
                    sum += w * (rows ? in[std::size_t(at) * lines + l] : in[std::size_t(l) * inLen + at]);
                    weight += w;
                }
                (rows ? out[std::size_t(o) * lines + l] : out[std::size_t(l) * outLen + o]) = sum / weight;
            }
        }
        return out;
    };
    const std::vector<double> y(s.y.begin(), s.y.end());
    return pass(pass(y, kW, outW, kH, false), kH, outH, outW, true);
}

double PsnrY(const Planes &out)
{
    const std::vector<double> ref = Reference(out.width, out.height);
    double se = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double d = double(out.y[i]) - std::min(255.0, std::max(0.0, ref[i]));
        se += d * d;
    }
    const double mse = se / double(ref.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void BM_ScalerI420(benchmark::State &state)
{
    const int outW = int(state.range(0)), outH = int(state.range(1));
    ZelVideoCommonInitialize();
    const Planes &in = Source();
    Planes out(outW, outH);
    ZelVideoScaler s;
    if (ZelVideoScalerConstruct(&s, kW, kH, outW, outH, ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("no scaler");
        return;
    }
    for (auto _ : state) {
        ZelVideoScalerScale(&s, in.y.data(), kW, kW, kH, out.y.data(), outW, outW, outH);
        ZelVideoScalerScale(&s, in.u.data(), kW / 2, kW / 2, kH / 2, out.u.data(), outW / 2, outW / 2, outH / 2);
        ZelVideoScalerScale(&s, in.v.data(), kW / 2, kW / 2, kH / 2, out.v.data(), outW / 2, outW / 2, outH / 2);
        benchmark::DoNotOptimize(out.y.data());
    }
    ZelVideoScalerDestruct(&s);
    state.counters["psnr_y"] = PsnrY(out);
}
BENCHMARK(BM_ScalerI420)->Args({960, 540})->Args({640, 360});

// Each pass alone on the luma plane, the processor's chosen kernel: 720p to 960 (640) columns
// (args: output width, output height, source rows) and columns of that width from 720 rows to
// 540 (360). A few rows (4, 8, 16; 32 for the vertical, 256 columns wide) keep source and output
// in the first caches, 720 reads the whole plane: the difference is what memory adds; the
// horizontal pass's step from 4 to 16 rows separates its per-call plan from its per-row cost.
// items/s counts output samples.
void ScalerPass(benchmark::State &state, bool horizontal)
{
    ZelVideoCommonInitialize();
    const int outW = int(state.range(0)), outH = int(state.range(1)), rows = int(state.range(2));
    const Planes &in = Source();
    ZelVideoScalerFilter f;
    if (ZelVideoScalerFilterConstruct_(horizontal ? kW : kH, &f, horizontal ? outW : outH, 4, ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("no filter");
        return;
    }
    std::vector<ZelUint8> mid(std::size_t(outW) * kH), out(std::size_t(outW) * outH);
    const int outRows = horizontal ? rows : outH * rows / kH;
    for (auto _ : state) {
        if (horizontal)
            ZelScaleHorizontal8TapBest(in.y.data(), kW, kW, ZelUint32(rows), mid.data(), outW, ZelUint32(outW), f.table, f.phaseCount,
                                       32, 6);
        else
            ZelScaleVertical8TapBest(mid.data(), outW, ZelUint32(outW), ZelUint32(rows), out.data(), outW, ZelUint32(outRows), f.table,
                                     f.phaseCount, 32, 6);
        benchmark::DoNotOptimize(mid.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(outW) * outRows);
    ZelAllocatorDeallocate(f.allocator, f.table, std::size_t(8) * f.phaseCount);
}
void BM_ScalerHorizontalPass(benchmark::State &state) { ScalerPass(state, true); }
void BM_ScalerVerticalPass(benchmark::State &state) { ScalerPass(state, false); }
BENCHMARK(BM_ScalerHorizontalPass)
    ->Args({960, 540, 4})
    ->Args({960, 540, 8})
    ->Args({960, 540, 16})
    ->Args({960, 540, 720})
    ->Args({640, 360, 16})
    ->Args({640, 360, 720});
BENCHMARK(BM_ScalerVerticalPass)
    ->Args({256, 540, 32})
    ->Args({256, 360, 32})
    ->Args({960, 540, 32})
    ->Args({960, 540, 720})
    ->Args({640, 360, 32})
    ->Args({640, 360, 720});

void BM_ScalerConstruct(benchmark::State &state)
{
    for (auto _ : state) {
        ZelVideoScaler s;
        benchmark::DoNotOptimize(ZelVideoScalerConstruct(&s, kW, kH, 960, 540, ZelAllocatorGetDefault()));
        ZelVideoScalerDestruct(&s);
    }
}
BENCHMARK(BM_ScalerConstruct);

void LibyuvI420Scale(benchmark::State &state, libyuv::FilterMode filter)
{
    const int outW = int(state.range(0)), outH = int(state.range(1));
    const Planes &in = Source();
    Planes out(outW, outH);
    for (auto _ : state) {
        libyuv::I420Scale(in.y.data(), kW, in.u.data(), kW / 2, in.v.data(), kW / 2, kW, kH, out.y.data(), outW,
                          out.u.data(), outW / 2, out.v.data(), outW / 2, outW, outH, filter);
        benchmark::DoNotOptimize(out.y.data());
    }
    state.counters["psnr_y"] = PsnrY(out);
}
void BM_LibyuvI420ScaleBox(benchmark::State &state) { LibyuvI420Scale(state, libyuv::kFilterBox); }
void BM_LibyuvI420ScaleBilinear(benchmark::State &state) { LibyuvI420Scale(state, libyuv::kFilterBilinear); }
BENCHMARK(BM_LibyuvI420ScaleBox)->Args({960, 540})->Args({640, 360});
BENCHMARK(BM_LibyuvI420ScaleBilinear)->Args({960, 540})->Args({640, 360});

void BM_SwscaleLanczos(benchmark::State &state)
{
    const int outW = int(state.range(0)), outH = int(state.range(1));
    const Planes &in = Source();
    Planes out(outW, outH);
    SwsContext *sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, outW, outH, AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr,
                                     nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    const std::uint8_t *src[3] = {in.y.data(), in.u.data(), in.v.data()};
    const int srcStride[3] = {kW, kW / 2, kW / 2};
    std::uint8_t *dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {outW, outW / 2, outW / 2};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(out.y.data());
    }
    sws_freeContext(sws);
    state.counters["psnr_y"] = PsnrY(out);
}
BENCHMARK(BM_SwscaleLanczos)->Args({960, 540})->Args({640, 360});

} // namespace
