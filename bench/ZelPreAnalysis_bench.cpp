// link: zel_videocodeccommon
// The pre-analysis of a 720p picture (3600 macroblocks): the detection pass through the dispatched
// temporal filter against its portable kernel, and the spatial pre-filter pass.
// Run: taskset -c N build/bench/bench/ZelPreAnalysis_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelPreAnalysis.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/Common/ZelVideoTemporalFilter.h"
#include "Xsd/ZelVideoCommonConfigAutoXsd.h"

namespace {

// Times two passes over a synthetic 1280x720 picture and reports macroblocks per second. Picture
// owns the planes, the block records and the scratch space, and each benchmark builds one before
// its timed loop, so filling it is not measured. The detection benchmark selects its kernel
// through a process-wide function pointer, which it puts back before returning. The filter
// benchmark fills the block records itself, so it does not depend on detection having run.
constexpr ZelUint kW = 1280, kH = 720, kCols = kW / 16, kRows = kH / 16;

// Members are initialised in declaration order and the later planes are copies of cy, cu and cv,
// so those three must stay first. A chroma plane is 640 x 360 = 230400 bytes, a quarter of the
// luma plane.
struct Picture {
    std::vector<ZelUint8> cy = std::vector<ZelUint8>(kW * kH), cu = std::vector<ZelUint8>(kW * kH / 4),
                          cv = std::vector<ZelUint8>(kW * kH / 4), ry = cy, ru = cu, rv = cv, oy = cy, ou = cu, ov = cv,
                          sy = cy;
    std::vector<ZelPreAnalysisBlock> blocks = std::vector<ZelPreAnalysisBlock>(kCols * kRows);
    alignas(16) ZelUint8 scratch[256] = {};
    Picture()
    {
        // The fixed seed gives the same noise in every run; the unsigned multiplication wraps
        // modulo 2^32.
        ZelUint32 seed = 1;
        for (ZelUint i = 0; i < kW * kH; ++i) {
            seed = seed * 1103515245u + 12345u;
            cy[i] = ZelUint8(100 + (i % kW) / 8);
            // The remainder is 0 to 4, so the offset added is -2 to 2.
            ry[i] = ZelUint8(cy[i] + ((seed >> 16) % 5) - 2);  // camera noise
        }
        for (ZelUint i = 0; i < kW * kH / 4; ++i) cu[i] = ru[i] = cv[i] = rv[i] = 128;
    }
};

// arg 0: the dispatched kernel; arg 1: the portable one.
void BM_PreAnalysisDetect(benchmark::State &state)
{
    ZelVideoCommonInitialize();
    const ZelTemporalFilterMacroblockFn dispatched = ZelTemporalFilterMacroblock;
    if (state.range(0) == 1) ZelTemporalFilterMacroblock = ZelTemporalFilterMacroblock_C;
    ZelTemporalFilter tf;
    ZelDynamicRange dr;
    ZelTemporalFilterConstructDefault_(&tf, ZelAllocatorGetDefault());
    ZelDynamicRangeConstruct(&dr, 0, 0, 0, 255, ZelAllocatorGetDefault());
    Picture p;
    for (auto _ : state) {
        ZelUint32 maxAsd = 0;
        benchmark::DoNotOptimize(ZelPreAnalysisDetectBackground(
            p.blocks.data(), &tf, &dr, p.cy.data(), p.cu.data(), p.cv.data(), kW, kW / 2, p.ry.data(), p.ru.data(),
            p.rv.data(), kW, kW / 2, p.sy.data(), kW, p.scratch, p.oy.data(), p.ou.data(), p.ov.data(), kW, kW / 2, 0,
            kCols * kRows - 1, kCols, 4, true, false, false, &maxAsd, true));
    }
    state.SetItemsProcessed(state.iterations() * kCols * kRows);
    // The pointer outlives this run, so without this the portable kernel would stay selected for
    // whatever runs next.
    ZelTemporalFilterMacroblock = dispatched;
    ZelTemporalFilterDestruct(&tf);
    ZelDynamicRangeDestruct(&dr);
    ZelVideoCommonUninitialize();
}
BENCHMARK(BM_PreAnalysisDetect)->Arg(0)->Arg(1);

void BM_PreAnalysisFilter(benchmark::State &state)
{
    ZelVideoCommonInitialize();
    ZelTemporalFilter tf;
    ZelDynamicRange dr;
    ZelTemporalFilterConstructDefault_(&tf, ZelAllocatorGetDefault());
    ZelDynamicRangeConstruct(&dr, 0, 0, 0, 255, ZelAllocatorGetDefault());
    Picture p;
    // Every block gets the same values, set once outside the timed loop.
    for (auto &b : p.blocks) {
        b.activity = 60;
        b.smoothed = 1;
    }
    for (auto _ : state)
        ZelPreAnalysisFilter(p.blocks.data(), &tf, &dr, p.ry.data(), kW, p.sy.data(), kW, p.oy.data(), kW, 0,
                             kCols * kRows - 1, kCols, kRows, 4, true, 3, true);
    state.SetItemsProcessed(state.iterations() * kCols * kRows);
    ZelTemporalFilterDestruct(&tf);
    ZelDynamicRangeDestruct(&dr);
    ZelVideoCommonUninitialize();
}
BENCHMARK(BM_PreAnalysisFilter);

} // namespace
