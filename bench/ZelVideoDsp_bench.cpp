// link: zel_videocommon
// The SAD and SATD variants behind the dispatched pointers against their portable kernels, on
// blocks at odd offsets and strides as motion search reads them. Variants this processor lacks
// are left out.
// Run: taskset -c N build/bench/bench/ZelVideoDsp_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"

namespace {

constexpr int kStride = 133;

struct Picture {
    std::vector<ZelUint8> a, b;
    Picture() : a(kStride * 80), b(kStride * 80)
    {
        std::mt19937 rng(3);
        for (auto &v : a) v = ZelUint8(rng());
        for (auto &v : b) v = ZelUint8(rng());
    }
};

void Run(benchmark::State &state, ZelBlockMetricFn f)
{
    static const Picture picture;
    ZelUint32 sum = 0;
    for (auto _ : state) {
        sum += f(picture.a.data() + 1, kStride, picture.b.data() + 3, kStride);
        benchmark::DoNotOptimize(sum);
    }
}

bool Has(ZelUint8 ZelProcessorInfo::*flag)
{
    static const bool up = ZelVideoCommonInitialize();
    return up && ZelProcessorGetInfo()->*flag != 0;
}

void Register()
{
    struct Pair {
        const char *name;
        ZelBlockMetricFn portable, vector;
        ZelUint8 ZelProcessorInfo::*flag;
    };
    const Pair pairs[] = {
        {"Satd4x4", ZelSatd4x4_C, ZelSatd4x4_Sse41, &ZelProcessorInfo::hasSse41},
        {"Satd8x8", ZelSatd8x8_C, ZelSatd8x8_Sse41, &ZelProcessorInfo::hasSse41},
        {"Sad32x16", ZelSad32x16_C, ZelSad32x16_Avx2, &ZelProcessorInfo::hasAvx2},
        {"Sad32x32", ZelSad32x32_C, ZelSad32x32_Avx2, &ZelProcessorInfo::hasAvx2},
        {"Sad32x64", ZelSad32x64_C, ZelSad32x64_Avx2, &ZelProcessorInfo::hasAvx2},
        {"Sad64x32", ZelSad64x32_C, ZelSad64x32_Avx2, &ZelProcessorInfo::hasAvx2},
        {"Sad64x64", ZelSad64x64_C, ZelSad64x64_Avx2, &ZelProcessorInfo::hasAvx2},
    };
    for (const Pair &p : pairs) {
        benchmark::RegisterBenchmark((std::string(p.name) + "/portable").c_str(), Run, p.portable);
        if (Has(p.flag)) benchmark::RegisterBenchmark((std::string(p.name) + "/vector").c_str(), Run, p.vector);
    }
}

const int kRegistered = (Register(), 0);

} // namespace
