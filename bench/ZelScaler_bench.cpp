// link: zel_videocommon yuv swscale avutil
// Scaling 720p I420 pictures of the real clips (bench/ZelVideoClips.h: testsrc2 with temporal
// noise, mandelbrot, the blurred game of life; 300 frames, a new frame each iteration) to
// 960 x 540 and to 640 x 360: our scaler (8-tap windowed sinc, three planes, the kernels the
// module chooses for this processor) against libyuv's I420Scale with its box and its bilinear
// filter at the same ratio, and ffmpeg's scaler library with its lanczos filter. The filters
// differ, so no output equals a peer's: before timing, each of our cases scales every tenth frame
// and prints a hash of its outputs in its label, and every case reports its first frame's PSNR Y
// against a reference made in double precision (a wide lanczos of 3 lobes, scaled to the output's
// sampling) as "psnr_y". The passes alone (each on the first frame's luma) separate the
// horizontal and the vertical kernels' costs. Run: taskset -c N ZelScaler_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true (ffmpeg makes the clips
// on the first run).
#include <benchmark/benchmark.h>

#include <libyuv/scale.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoScaler.h"
#include "ZelVideoClips.h"

namespace {

using namespace zelbench;

constexpr int kW = int(kClipWidth), kH = int(kClipHeight);
constexpr std::size_t kFrameBytes = std::size_t(kW) * kH * 3 / 2;

struct Planes {
    Planes(int w, int h) : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {}
    int width, height;
    std::vector<ZelUint8> y, u, v;
};

// The three planes of frame f of a clip.
struct Frame {
    const ZelUint8 *y, *u, *v;
    Frame(const Clip &c, std::int64_t f)
        : y(c.Frame(f)), u(y + std::size_t(kW) * kH), v(u + std::size_t(kW / 2) * (kH / 2))
    {
    }
};

const Clip *ClipOf(benchmark::State &state)
{
    const Clip &c = MappedClip(int(state.range(0)), "yuv420p", kFrameBytes);
    if (!ZelVideoCommonInitialize() || c.frames == 0) {
        state.SkipWithError("no clip (ffmpeg) or no video module");
        return nullptr;
    }
    return &c;
}

// The reference luma of a clip's first frame: a separable lanczos-3 in double precision,
// widened by the ratio; made once per clip and size.
const std::vector<double> &Reference(const Clip &clip, int content, int outW, int outH)
{
    static std::map<std::pair<int, int>, std::vector<double>> made;
    auto found = made.find({content, outW});
    if (found != made.end()) return found->second;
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
            std::vector<double> w(std::size_t(last - first + 1));
            double weight = 0;
            for (int i = first; i <= last; ++i) weight += w[std::size_t(i - first)] = lanczos((i - centre) / scale);
            for (int l = 0; l < lines; ++l) {
                double sum = 0;
                for (int i = first; i <= last; ++i) {
                    const int at = i < 0 ? 0 : i >= inLen ? inLen - 1 : i;
                    sum += w[std::size_t(i - first)] * (rows ? in[std::size_t(at) * lines + l] : in[std::size_t(l) * inLen + at]);
                }
                (rows ? out[std::size_t(o) * lines + l] : out[std::size_t(l) * outLen + o]) = sum / weight;
            }
        }
        return out;
    };
    const Frame f(clip, 0);
    const std::vector<double> y(f.y, f.y + std::size_t(kW) * kH);
    return made[{content, outW}] = pass(pass(y, kW, outW, kH, false), kH, outH, outW, true);
}

double PsnrY(const std::vector<double> &ref, const Planes &out)
{
    double se = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double d = double(out.y[i]) - std::min(255.0, std::max(0.0, ref[i]));
        se += d * d;
    }
    const double mse = se / double(ref.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void Ours(ZelVideoScaler *s, const Frame &in, Planes &out)
{
    const ZelUint32 w = ZelUint32(out.width), h = ZelUint32(out.height);
    ZelVideoScalerScale(s, in.y, kW, kW, kH, out.y.data(), out.width, w, h);
    ZelVideoScalerScale(s, in.u, kW / 2, kW / 2, kH / 2, out.u.data(), out.width / 2, w / 2, h / 2);
    ZelVideoScalerScale(s, in.v, kW / 2, kW / 2, kH / 2, out.v.data(), out.width / 2, w / 2, h / 2);
}

// Args: clip, output width, output height.
void BM_ScalerI420(benchmark::State &state)
{
    const Clip *clip = ClipOf(state);
    if (clip == nullptr) return;
    const int outW = int(state.range(1)), outH = int(state.range(2));
    Planes out(outW, outH);
    ZelVideoScaler s;
    if (ZelVideoScalerConstruct(&s, kW, kH, ZelUint32(outW), ZelUint32(outH), ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("no scaler");
        return;
    }
    std::uint64_t h = 1469598103934665603ull;
    for (int f = 0; f < clip->frames; f += 10) {
        Ours(&s, Frame(*clip, f), out);
        h = Fnv1a(out.v.data(), out.v.size(), Fnv1a(out.u.data(), out.u.size(), Fnv1a(out.y.data(), out.y.size(), h)));
    }
    state.SetLabel("hash " + Hex(h));
    Ours(&s, Frame(*clip, 0), out);
    state.counters["psnr_y"] = PsnrY(Reference(*clip, int(state.range(0)), outW, outH), out);
    std::int64_t i = 0;
    for (auto _ : state) {
        Ours(&s, Frame(*clip, i++), out);
        benchmark::DoNotOptimize(out.y.data());
    }
    ZelVideoScalerDestruct(&s);
}
BENCHMARK(BM_ScalerI420)->ArgsProduct({{0, 1, 2}, {960}, {540}})->ArgsProduct({{0, 1, 2}, {640}, {360}});

// Each pass alone on the first frame's luma, the processor's chosen kernel: 720p to 960 (640)
// columns (args: output width, output height, source rows) and columns of that width from 720
// rows to 540 (360). A few rows (4, 8, 16; 32 for the vertical, 256 columns wide) keep source
// and output in the first caches, 720 reads the whole plane: the difference is what memory adds;
// the horizontal pass's step from 4 to 16 rows separates its per-call plan from its per-row cost.
// items/s counts output samples.
void ScalerPass(benchmark::State &state, bool horizontal)
{
    const Clip &clip = MappedClip(0, "yuv420p", kFrameBytes);
    if (!ZelVideoCommonInitialize() || clip.frames == 0) {
        state.SkipWithError("no clip (ffmpeg) or no video module");
        return;
    }
    const int outW = int(state.range(0)), outH = int(state.range(1)), rows = int(state.range(2));
    const Frame in(clip, 0);
    ZelVideoScalerFilter f;
    if (ZelVideoScalerFilterConstruct_(horizontal ? kW : kH, &f, ZelUint32(horizontal ? outW : outH), 4, ZelAllocatorGetDefault()) ==
        nullptr) {
        state.SkipWithError("no filter");
        return;
    }
    std::vector<ZelUint8> mid(std::size_t(outW) * kH), out(std::size_t(outW) * outH);
    const int outRows = horizontal ? rows : outH * rows / kH;
    for (auto _ : state) {
        if (horizontal)
            ZelScaleHorizontal8TapBest(in.y, kW, kW, ZelUint32(rows), mid.data(), outW, ZelUint32(outW), f.table, f.phaseCount, 32, 6);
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
    const Clip *clip = ClipOf(state);
    if (clip == nullptr) return;
    const int outW = int(state.range(1)), outH = int(state.range(2));
    Planes out(outW, outH);
    const auto scale = [&](std::int64_t f) {
        const Frame in(*clip, f);
        libyuv::I420Scale(in.y, kW, in.u, kW / 2, in.v, kW / 2, kW, kH, out.y.data(), outW, out.u.data(), outW / 2, out.v.data(),
                          outW / 2, outW, outH, filter);
    };
    scale(0);
    state.counters["psnr_y"] = PsnrY(Reference(*clip, int(state.range(0)), outW, outH), out);
    std::int64_t i = 0;
    for (auto _ : state) {
        scale(i++);
        benchmark::DoNotOptimize(out.y.data());
    }
}
void BM_LibyuvI420ScaleBox(benchmark::State &state) { LibyuvI420Scale(state, libyuv::kFilterBox); }
void BM_LibyuvI420ScaleBilinear(benchmark::State &state) { LibyuvI420Scale(state, libyuv::kFilterBilinear); }
BENCHMARK(BM_LibyuvI420ScaleBox)->ArgsProduct({{0, 1, 2}, {960}, {540}})->ArgsProduct({{0, 1, 2}, {640}, {360}});
BENCHMARK(BM_LibyuvI420ScaleBilinear)->ArgsProduct({{0, 1, 2}, {960}, {540}})->ArgsProduct({{0, 1, 2}, {640}, {360}});

void BM_SwscaleLanczos(benchmark::State &state)
{
    const Clip *clip = ClipOf(state);
    if (clip == nullptr) return;
    const int outW = int(state.range(1)), outH = int(state.range(2));
    Planes out(outW, outH);
    SwsContext *sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, outW, outH, AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr,
                                     nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    const int srcStride[3] = {kW, kW / 2, kW / 2};
    std::uint8_t *dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {outW, outW / 2, outW / 2};
    const auto scale = [&](std::int64_t f) {
        const Frame in(*clip, f);
        const std::uint8_t *src[3] = {in.y, in.u, in.v};
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    };
    scale(0);
    state.counters["psnr_y"] = PsnrY(Reference(*clip, int(state.range(0)), outW, outH), out);
    std::int64_t i = 0;
    for (auto _ : state) {
        scale(i++);
        benchmark::DoNotOptimize(out.y.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwscaleLanczos)->ArgsProduct({{0, 1, 2}, {960}, {540}})->ArgsProduct({{0, 1, 2}, {640}, {360}});

} // namespace
