// link: zel_videocommon yuv
// The distortion table's entries against the portable kernels they are composed from (plain
// loops for SAD and SSD, the portable SATD tiles for HAD) and libyuv's sum of squared errors,
// on square blocks of 8 to 64 samples. Arguments: measure (0 SAD, 1 HAD, 2 SSD, 3 FastSAD) and
// the base-2 logarithm of the block side.
// Run: taskset -c N build/bench/bench/ZelDistortion_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <libyuv/compare.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Video/Common/ZelDistortion.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

constexpr int kPitch = 96;

struct Blocks {
    Blocks() : a(kPitch * 64), b(kPitch * 64)
    {
        std::mt19937 rng(5);
        for (auto &v : a) v = ZelUint8(rng());
        for (auto &v : b) v = ZelUint8(rng());
        static const bool up = [] {
            ZelVideoCommonInitialize();
            ZelDistortionInitialize();
            return true;
        }();
        (void)up;
    }
    std::vector<ZelUint8> a, b;
};

ZelUint32 PortableSad(const ZelUint8 *a, const ZelUint8 *b, int stride, int w, int h)
{
    ZelUint32 sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += ZelUint32(std::abs(a[y * stride + x] - b[y * stride + x]));
    return sum;
}

ZelUint32 PortableSsd(const ZelUint8 *a, const ZelUint8 *b, int stride, int w, int h)
{
    ZelUint32 sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = a[y * stride + x] - b[y * stride + x];
            sum += ZelUint32(d * d);
        }
    return sum;
}

ZelUint32 PortableHad(const ZelUint8 *a, const ZelUint8 *b, int stride, int w, int h)
{
    ZelUint32 sum = 0;
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8) sum += ZelSatd8x8_C(a + y * stride + x, stride, b + y * stride + x, stride);
    return sum;
}

void BM_DistortionEntry(benchmark::State &state)
{
    Blocks blocks;
    const int type = int(state.range(0)), log2 = int(state.range(1));
    const ZelDistortionFn fn = ZelDistortionFunctions[type][log2][log2];
    for (auto _ : state) benchmark::DoNotOptimize(fn(blocks.a.data(), kPitch, blocks.b.data(), kPitch));
}

void BM_DistortionPortable(benchmark::State &state)
{
    Blocks blocks;
    const int type = int(state.range(0)), n = 1 << state.range(1);
    for (auto _ : state) {
        ZelUint32 r = 0;
        switch (type) {
        case 0: r = PortableSad(blocks.a.data(), blocks.b.data(), kPitch, n, n); break;
        case 1: r = PortableHad(blocks.a.data(), blocks.b.data(), kPitch, n, n); break;
        case 2: r = PortableSsd(blocks.a.data(), blocks.b.data(), kPitch, n, n); break;
        default: r = 2 * PortableSad(blocks.a.data(), blocks.b.data(), 2 * kPitch, n, n / 2); break;
        }
        benchmark::DoNotOptimize(r);
    }
}

void BM_DistortionSsdLibyuv(benchmark::State &state)
{
    Blocks blocks;
    const int n = 1 << state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(libyuv::ComputeSumSquareErrorPlane(blocks.a.data(), kPitch, blocks.b.data(), kPitch, n, n));
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (int type = 0; type < 4; ++type)
        for (int log2 = 3; log2 <= 6; ++log2) b->Args({type, log2});
}

} // namespace

BENCHMARK(BM_DistortionEntry)->Apply(Sizes);
BENCHMARK(BM_DistortionPortable)->Apply(Sizes);
BENCHMARK(BM_DistortionSsdLibyuv)->DenseRange(3, 6);
