// link: zel_devicemanager zel_testsupport
// One 20 ms block (320 values at 16000 Hz mono) pulled from a playback device with 50 active
// streams, beside a plain loop summing 50 buffers of the same size with the same clamp. Between
// blocks (outside the timing) every stream is given its next 20 ms frame. For instruction counts
// run one case under callgrind, e.g.
//   valgrind --tool=callgrind ./ZelAudioPlayback_bench --benchmark_filter=Device
//     --benchmark_min_time=0.2   (one line)
// Run: taskset -c N build/bench/bench/ZelAudioPlayback_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelMemory.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"

namespace {

constexpr int kStreams = 50;
constexpr ZelUint32 kBlock = 320;

void Device(benchmark::State &state)
{
    static const bool up = ZelAudioInitialize() && ZelAudioPlaybackStreamInitialize() && ZelAudioPlaybackDeviceInitialize();
    if (!up) {
        state.SkipWithError("audio modules did not come up");
        return;
    }
    zeltest::TestPlaybackPlatform platform;
    zeltest::TestPlaybackPlatform::Description description;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelAudioPlaybackDevice device;
    ZelAudioPlaybackDeviceConstruct(&device, &description.d, heap);
    ZelAudioPlaybackDeviceStart(&device);
    std::vector<ZelAudioPlaybackStream *> streams;
    for (int i = 0; i < kStreams; ++i) {
        streams.push_back(ZelAudioPlaybackDeviceAddStream(&device, "bench", 0));
        ZelAudioPlaybackStreamSetDejitter(streams.back(), false);
    }
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    std::vector<float> samples(kBlock, 0.01f);
    ZelAudioFrame frame;
    ZelAudioFrameImplConstruct(&frame, &fl32, samples.data(), kBlock * 4, kBlock, 16000, 1, nullptr, heap);
    std::vector<float> out(kBlock);
    ZelInt64 elapsed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        elapsed += 20000000;
        ZelMediaFrameSetTimes(&frame.base, elapsed, elapsed);
        for (ZelAudioPlaybackStream *s : streams) ZelAudioPlaybackStreamPlayAudioFrame(s, &frame);
        state.ResumeTiming();
        ZelAudioPlaybackDeviceGetSamples(&device, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    if (out[0] < 0.49f || out[0] > 0.51f) state.SkipWithError("the block did not mix all 50 streams");
    ZelAudioFrameDestruct(&frame);
    ZelAudioPlaybackDeviceDestruct(&device);
}

void PlainSum(benchmark::State &state)
{
    std::vector<std::vector<float>> buffers(kStreams, std::vector<float>(kBlock, 0.01f));
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        for (ZelUint32 i = 0; i < kBlock; ++i) {
            float sum = 0;
            for (int j = 0; j < kStreams; ++j) sum += buffers[j][i];
            out[i] = std::clamp(sum, -0.999999f, 0.999999f);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(Device);
BENCHMARK(PlainSum);

} // namespace
