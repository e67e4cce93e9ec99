// link: zel_client
// The operating-point solver over the full candidate scan, kept as a regression baseline (nothing
// outside solves this): one camera on the default 16:9 list at the worked budget (1280 x 720 at
// 30 frames per second), the same with a tradeoff towards frame rate, and three sources (a camera
// with its own formats expanded at one frame per second, and two on the default lists).
// Run: taskset -c N build/bench/bench/ZelResourceManagerSolver_bench
// (figures measured so far: bench/results/client.md).
#include <benchmark/benchmark.h>

#include "Client/ZelResourceManager.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelMemory.h"

namespace {

struct Fixture {
    ZelResourceManagerParameters params;
    ZelResourceConstraints set;
    ZelProcessorInfo cpu{};
    ZelVector_ZelVideoSourceConfig configs;
    Fixture()
    {
        (void)ZelResourceManagerInitialize();
        ZelResourceManagerParametersConstructDefault(&params);
        (void)ZelResourceConstraintsConstruct(&set, &params, ZelAllocatorGetDefault());
        cpu.architecture = ZEL_PROCESSOR_ARCH_X86_64;
        cpu.vendor = ZEL_PROCESSOR_VENDOR_INTEL;
        cpu.model = 23;
        cpu.mhz = 2000;
        cpu.logicalCores = 4;
        set.processorInfo = &cpu;
        ZelVector_ZelVideoSourceConfigConstruct(&configs, ZelAllocatorGetDefault());
    }
    ~Fixture()
    {
        ZelVector_ZelVideoSourceConfigDestruct(&configs);
        ZelResourceConstraintsDestruct(&set);
        ZelResourceManagerUninitialize();
    }
    void Add(const char *id, int tradeoff, bool ownFormats)
    {
        ZelVideoSourceConstraints c;
        (void)ZelVideoSourceConstraintsConstruct(&c, id, ZelAllocatorGetDefault());
        if (tradeoff >= 0) {
            c.temporalSpatialTradeoff.fixed = ZelUint32(tradeoff);
            c.tradeoffLevels.fixed = 5;
            (void)ZelBitSetSet(&c.presence, ZEL_VSC_Tradeoff);
        }
        if (ownFormats) {
            ZelVector_ZelTimeRange ranges;
            ZelVector_ZelTimeRangeConstruct(&ranges, ZelAllocatorGetDefault());
            const ZelTimeRange range = {200000000, 33333333};
            (void)ZelVector_ZelTimeRangePushBack(&ranges, &range);
            for (ZelUint32 h : {360u, 480u, 720u, 1080u}) {
                ZelVideoSourceCapability cap;
                (void)ZelVideoSourceCapabilityConstruct(&cap, h * 16 / 9, h, &ranges);
                (void)ZelVector_ZelVideoSourceCapabilityPushBack(&c.capabilities, &cap);
                ZelVideoSourceCapabilityDestruct(&cap);
            }
            ZelVector_ZelTimeRangeDestruct(&ranges);
            (void)ZelBitSetSet(&c.presence, ZEL_VSC_Capabilities);
        }
        (void)ZelResourceManagerConstraintsAddVideoSourceConstraints(&set, &c);
        ZelVideoSourceConstraintsDestruct(&c);
    }
    void Run(benchmark::State &state, ZelUint64 budget)
    {
        for (auto _ : state) {
            ZelVector_ZelVideoSourceConfigClear(&configs);
            benchmark::DoNotOptimize(ZelResourceManagerProcessVideoSourceConstraints(nullptr, &set, &params, budget, &configs));
        }
    }
};

void OneCamera(benchmark::State &state)
{
    Fixture f;
    f.Add("camera", -1, false);
    f.Run(state, 1280 * 720 * 30);
}
BENCHMARK(OneCamera);

void OneCameraFavouringFrameRate(benchmark::State &state)
{
    Fixture f;
    f.Add("camera", 0, false);
    f.Run(state, 1280 * 720 * 30);
}
BENCHMARK(OneCameraFavouringFrameRate);

void ThreeSources(benchmark::State &state)
{
    Fixture f;
    f.Add("camera", 24, true);
    f.Add("second", -1, false);
    f.Add("third", 8, false);
    f.Run(state, 1920 * 1080 * 30);
}
BENCHMARK(ThreeSources);

} // namespace
