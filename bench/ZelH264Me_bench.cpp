// link: zel_h264encoder zel_h264codeccommon
// The encoder's motion search per macroblock: "Fast" (diamond search with the range's iteration
// limit, then the diagonal half- and quarter-sample walk) and "Full" (the whole +-16 window,
// then the half- and quarter-sample grids), 16x16 blocks of reference 0, on a 640 x 352 picture
// whose content moves by a smooth field of sub-sample vectors. Counters: microseconds and block
// SADs per macroblock (us_per_mb is printed by the library as a rate with an "s" suffix: read it
// as microseconds), and the mean cost. The reference point is x264 run on the same content
// as an external program (`x264 --me dia --subme 2`, frames per second of a whole encode, all
// its analysis included), when it is installed.
// Run: ./ZelH264Me_bench --benchmark_min_time=1
// Diamond runs the block sizes' own diamond walks against DiamondGeneral, the general diamond, on
// the same blocks and starts; HalfPelPlanes makes the sub-sample search's half-sample planes
// around every block with each kernel (SSE2, SSSE3, AVX2).
// Figures measured so far: bench/results/h264.md.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Encoder/ZelH264Me.h"
#include "Video/H264/Codec/Encoder/ZelH264MeInterp.h"

namespace {

constexpr int kW = 640, kH = 352, kMargin = 48, kStride = kW + 2 * kMargin;

// Frame t of the moving content, margins included.
std::vector<ZelUint8> Frame(int t)
{
    std::vector<ZelUint8> f(size_t(kStride) * (kH + 2 * kMargin));
    std::mt19937 rng(unsigned(7 + t));
    for (int y = -kMargin; y < kH + kMargin; ++y) {
        for (int x = -kMargin; x < kW + kMargin; ++x) {
            // A pan of 1.3 samples per frame plus a slow swirl.
            const double mx = x - 1.3 * t + 2.0 * std::sin(y * 0.02 + t * 0.3);
            const double my = y - 0.6 * t + 1.5 * std::cos(x * 0.015);
            const double v = 128 + 50 * std::sin(mx * 0.11 + my * 0.07) + 40 * std::cos(mx * 0.05 - my * 0.13) +
                             20 * std::sin(mx * 0.31) * std::cos(my * 0.27);
            f[size_t(y + kMargin) * kStride + size_t(x + kMargin)] =
                ZelUint8(std::lround(std::fmin(255.0, std::fmax(0.0, v + double(rng() % 5)))));
        }
    }
    return f;
}

struct Pictures {
    std::vector<ZelUint8> ref = Frame(0), cur = Frame(1);
    const ZelUint8 *Ref(int x, int y) const { return ref.data() + size_t(y + kMargin) * kStride + size_t(x + kMargin); }
    const ZelUint8 *Cur(int x, int y) const { return cur.data() + size_t(y + kMargin) * kStride + size_t(x + kMargin); }
};

const Pictures &Content()
{
    static const Pictures p;
    return p;
}

void SearchPicture(benchmark::State &state, bool full, int block = 16, ZelH264MeIntegerSearchFn integer = nullptr)
{
    const Pictures &p = Content();
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    ctx.integerSearch = integer != nullptr ? integer : full ? ZelMEFullSearch_ : ZelMEDiamondSearch_;
    ctx.subPelSearch = full ? ZelMESubPelFullSearch_ : ZelMESubPelDiagonalSearch_;
    ctx.searchRangeX = ctx.searchRangeY = 16;
    ctx.searchIterations = 16;
    ctx.halfPelSearch = ctx.quarterPelSearch = 1;
    ctx.refLumaStride = ctx.srcLumaStride = kStride;
    const ZelUint32 lambda = 8; // QP 31
    const int mbs = (kW / block) * (kH / block);
    uint64_t totalCost = 0, pictures = 0;
    for (auto _ : state) {
        ZelH264Mv left{0, 0};
        for (int my = 0; my < kH / block; ++my) {
            for (int mx = 0; mx < kW / block; ++mx) {
                ctx.srcLuma = p.Cur(block * mx, block * my);
                ctx.refLuma = p.Ref(block * mx, block * my);
                // Start from the left neighbour's vector, rounded to whole samples, as a driver does.
                const ZelH264Mv start{ZelInt16((left.x + 2) >> 2), ZelInt16((left.y + 2) >> 2)};
                const ZelInt32 lo = -16, hi = 16;
                const ZelInt32 xMin = std::max(lo, -(block * mx + 16) - start.x), xMax = std::min(hi, kW - block * mx + 24 - block - start.x);
                const ZelInt32 yMin = std::max(lo, -(block * my + 16) - start.y), yMax = std::min(hi, kH - block * my + 24 - block - start.y);
                ZelUint32 sad = 0, mvCost = 0;
                const ZelUint32 startCost = ZelSadBlock(ctx.srcLuma, kStride, ctx.refLuma + start.y * kStride + start.x,
                                                        kStride, ZelUint32(block), ZelUint32(block)) +
                                            lambda * (ZelH264MvDiffBits(4 * start.x, left.x) +
                                                      ZelH264MvDiffBits(4 * start.y, left.y));
                ZelH264Mv best{};
                const ZelUint32 cost = ctx.integerSearch(&ctx, &left, &best, block, block, lambda, &start, startCost, xMin,
                                                         xMax, yMin, yMax, &sad, &mvCost);
                ZelH264Mv refined{ZelInt16(4 * best.x), ZelInt16(4 * best.y)};
                // The whole-sample search alone when it is the one measured.
                const ZelUint32 final = integer != nullptr ? cost
                                                           : ctx.subPelSearch(&ctx, refined, &refined, cost, left.x,
                                                                              left.y, block, block, lambda);
                totalCost += final;
                left = refined;
            }
        }
        ++pictures;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * mbs);
    state.counters["us_per_mb"] =
        benchmark::Counter(double(state.iterations()) * mbs * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["sads_per_mb"] = double(ctx.sadCount) / (double(pictures) * mbs);
    state.counters["cost_per_mb"] = double(totalCost) / (double(pictures) * mbs);
}

// x264's frames per second on 30 frames of the same content, once per run; negative when the
// program is missing or reports nothing usable.
double X264Fps()
{
    static double fps = [] {
        if (std::system("command -v x264 >/dev/null 2>&1") != 0) return -1.0;
        char path[] = "/tmp/zelh264me_benchXXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return -1.0;
        FILE *f = fdopen(fd, "wb");
        const std::vector<ZelUint8> chroma(size_t(kW / 2) * (kH / 2), 128);
        for (int t = 0; t < 30; ++t) {
            const std::vector<ZelUint8> y = Frame(t);
            for (int r = 0; r < kH; ++r) std::fwrite(&y[size_t(r + kMargin) * kStride + kMargin], 1, kW, f);
            std::fwrite(chroma.data(), 1, chroma.size(), f);
            std::fwrite(chroma.data(), 1, chroma.size(), f);
        }
        std::fclose(f);
        const std::string cmd = std::string("x264 --threads 1 --me dia --subme 2 --input-res ") + std::to_string(kW) +
                                "x" + std::to_string(kH) + " --fps 30 -o /dev/null " + path + " 2>&1";
        double value = -1;
        if (FILE *out = popen(cmd.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, out) != nullptr) {
                // "encoded 30 frames, 123.45 fps, ..."
                const std::string text(line);
                const size_t at = text.find("frames, ");
                if (text.rfind("encoded ", 0) == 0 && at != std::string::npos)
                    value = std::strtod(text.c_str() + at + 8, nullptr);
            }
            pclose(out);
        }
        std::remove(path);
        return value;
    }();
    return fps;
}

void Fast(benchmark::State &state)
{
    SearchPicture(state, false);
}

// The same search on every 8x8 or 4x4 block of the picture in turn (the argument): the
// diamond's bookkeeping weighs more against the smaller SADs.
void FastBlocks(benchmark::State &state)
{
    SearchPicture(state, false, int(state.range(0)));
}

// The whole-sample diamond alone on every block of the size given, with the block sizes' own
// diamonds (SADs in the steps' loops) and with the general one (SADs from the position-batch
// kernel) on the same blocks and starts.
void Diamond(benchmark::State &state)
{
    SearchPicture(state, false, int(state.range(0)), ZelMEDiamondSearch_);
}
void DiamondGeneral(benchmark::State &state)
{
    SearchPicture(state, false, int(state.range(0)), ZelMEDiamondSearchGeneral_);
}

// The sub-sample search's half-sample planes around every block of the size given (argument 0)
// with each kernel (argument 1: 0 SSE2, 1 SSSE3, 2 AVX2), as the diagonal walk makes them.
void HalfPelPlanes(benchmark::State &state)
{
    const int block = int(state.range(0));
    static constexpr ZelH264HalfPelPlanesFn kKernels[] = {ZelH264InterpolateHalfPelPlanes_Sse_,
                                                          ZelH264InterpolateHalfPelPlanes_Ssse3_,
                                                          ZelH264InterpolateHalfPelPlanes_Avx2_};
    const ZelH264HalfPelPlanesFn kernel = kKernels[state.range(1)];
    if ((state.range(1) == 1 && !__builtin_cpu_supports("ssse3")) ||
        (state.range(1) == 2 && !__builtin_cpu_supports("avx2"))) {
        state.SkipWithError("the processor lacks the kernel's instructions");
        return;
    }
    const Pictures &p = Content();
    alignas(16) ZelUint8 b[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    alignas(16) ZelUint8 h[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    alignas(16) ZelInt16 v[ZEL_H264_ME_PLANE_STRIDE * ZEL_H264_ME_PLANE_ROWS];
    const int blocks = (kW / block) * (kH / block);
    for (auto _ : state) {
        for (int y = 0; y < kH; y += block)
            for (int x = 0; x < kW; x += block) {
                kernel(p.Ref(x, y) - kStride - 3, kStride, b, h, v, ZEL_H264_ME_PLANE_STRIDE, block + 6, block + 2);
                benchmark::DoNotOptimize(b);
                benchmark::DoNotOptimize(h);
                benchmark::DoNotOptimize(v);
            }
    }
    state.counters["ns_per_block"] = benchmark::Counter(double(state.iterations()) * blocks * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Full(benchmark::State &state)
{
    SearchPicture(state, true);
}

void X264Reference(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(X264Fps());
    state.counters["x264_fps"] = X264Fps();
    state.counters["x264_us_per_mb"] = X264Fps() > 0 ? 1e6 / (X264Fps() * (kW / 16) * (kH / 16)) : -1;
}

} // namespace

BENCHMARK(Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(FastBlocks)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(Diamond)->Arg(16)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(DiamondGeneral)->Arg(16)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(HalfPelPlanes)->ArgsProduct({{16, 8, 4}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Full)->Unit(benchmark::kMillisecond);
BENCHMARK(X264Reference)->Iterations(1)->Unit(benchmark::kMillisecond);
