// link: zel_videocodeccommon
// One full evaluation of the operating-point controller over the largest table (100 resolutions
// by 60 frame rates): the hysteresis feeders, the cell choice over every cell and the report.
// Run: taskset -c N build/bench/bench/ZelPace_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelPace.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/CodecCommon/ZelVideoCodecCommon.h"

namespace {

ZelUint32 Rate(ZelUint32 w, ZelUint32 h, ZelUint32 fps, ZelInt level)
{
    return fps == 0 ? 0 : ZelVideoCodecCommonGetBitRate(ZEL_VIDEO_BITRATE_CODEC_VP9, 0, w, h, 1000000000 / fps, level, 0);
}

void Ignore(void *, ZelPaceChange *) {}

void BM_PaceFullResponse(benchmark::State &state)
{
    ZelVideoCodecCommonInitialize();
    auto pace = std::make_unique<ZelPace>();
    ZelPaceConstruct(pace.get(), Rate, nullptr, nullptr, ZelAllocatorGetDefault());
    ZelPaceSetEnabled(pace.get(), true);
    ZelPaceSetUpdateCallback(pace.get(), Ignore);
    std::vector<ZelPaceRmOperatingPoint> points;
    for (ZelUint32 j = 0; j < ZEL_PACE_MAX_RESOLUTIONS; ++j)
        for (ZelUint32 t = 0; t < ZEL_PACE_MAX_FRAMERATES; ++t) points.push_back({1920 - 16 * j, 1080 - 9 * j, 60 - t});
    ZelPaceConfigureFromRmList(pace.get(), points.data(), ZelUint(points.size()));
    ZelPaceSetEncoderParams(pace.get(), 1280, 720, 30, 2, nullptr, false);
    ZelPaceSetServerParams(pace.get(), 160, 90, 1920, 1080, 7, 60, 100000, 1920 * 1080 * 60, 500000, 4000000);
    // Every cell is visited: none qualifies before the last.
    for (ZelUint32 j = 0; j < ZEL_PACE_MAX_RESOLUTIONS; ++j)
        for (ZelUint32 t = 0; t < ZEL_PACE_MAX_FRAMERATES; ++t) pace->encoder.ops[j].levels[t][5] = 0;
    const ZelUint32 rates[2] = {200000, 600000};
    for (auto _ : state) {
        pace->lastFullResponse = 0;
        ZelPaceServerResponse(pace.get(), rates, 2);
        benchmark::DoNotOptimize(pace->change.width);
    }
    ZelPaceDestruct(pace.get());
    ZelVideoCodecCommonUninitialize();
}
BENCHMARK(BM_PaceFullResponse);

} // namespace
