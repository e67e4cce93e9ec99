// link: zel_devicemanager zel_testsupport speexdsp PkgConfig::ZEL_AUDIO_APM
// The capture thread's work per 20 ms frame at 16 kHz with the speaker's echo reference attached:
// the reference block handed in as the speaker's output thread does, then the frame through the
// pipeline (echo canceller, noise suppression, gain control), the software volume, the energy,
// the output conversion and the callback (ZelAudioCapturerProcessAudioFrame). Beside it on the
// same frames: speexdsp's canceller with its preprocessor and webrtc-audio-processing
// (bench/ZelAudioEchoReferenceBench.h). Frames per second here. Instruction counts per frame: run
// one benchmark under valgrind --tool=callgrind --collect-atstart=no with --toggle-collect on the
// per-frame calls (ZelAudioCapturerProcessAudioFrame and ZelAudioCapturerProcessPlaybackAudio;
// speex_echo_cancellation and speex_preprocess_run) and --benchmark_min_time=0.01, and divide the
// total by the frames (200 warm-up frames plus the iterations); callgrind cannot be limited to
// webrtc-audio-processing's calls.
// Run: taskset -c N build/bench/bench/ZelAudioCapturer_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <vector>

#include "DeviceManager/ZelAudioCapturer.h"
#include "Media/Common/ZelMediaFrame.h"
#include "ZelAudioEchoReferenceBench.h"
#include "audio/ZelAudioTestCapturerPlatform.h"
#include "audio/ZelAudioTestPlaybackPlatform.h"

namespace {

using zelbench::kEchoFrame;
using zelbench::kEchoRate;

ZelAudioFrame FrameOf(const float *samples, ZelInt64 stamp)
{
    ZelAudioFrame f;
    const ZelMediaFormat format{ZEL_AUDIO_FORMAT_FL32};
    ZelAudioFrameImplConstruct(&f, &format, samples, kEchoFrame * 4, kEchoFrame, kEchoRate, 1, nullptr, ZelAllocatorGetDefault());
    ZelMediaFrameSetTimes(&f.base, stamp, stamp);
    return f;
}

void Drop(ZelAudioCapturer *, const ZelAudioFrame *frame, void *) { benchmark::DoNotOptimize(ZelAudioFrameGetData(frame)); }

void BM_ZelAudioCapturerFrame(benchmark::State &state)
{
    zeltest::CapturerModules modules;
    zeltest::TestCapturerPlatform platform;
    zeltest::TestPlaybackPlatform speakerPlatform;
    zeltest::TestCapturerPlatform::Description microphone;
    zeltest::TestPlaybackPlatform::Description speaker;
    const zelbench::EchoSignals signals = zelbench::MakeEchoSignals();
    const std::size_t frames = signals.mic.size() / kEchoFrame;
    ZelAudioPlaybackDevice device;
    ZelAudioCapturer capturer;
    ZelAudioPlaybackDeviceConstruct(&device, &speaker.d, ZelAllocatorGetDefault());
    ZelAudioCapturerConstruct(&capturer, &microphone.d, ZelAllocatorGetDefault());
    ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device);
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    // No deliveries reach the ring: the capture thread idles while this thread does its work.
    ZelAudioCapturerStart(&capturer, kEchoRate, 1, &fl32, 20, Drop, nullptr);
    constexpr ZelInt64 kFrameNs = 20000000;
    std::size_t n = 0;
    auto run = [&] {
        ZelAudioFrame far = FrameOf(signals.far.data() + ((n + 2) % frames) * kEchoFrame, ZelInt64(n + 2) * kFrameNs);
        ZelAudioCapturerProcessPlaybackAudio(&capturer, &device, &far);
        ZelAudioFrameDestruct(&far);
        ZelAudioFrame mic = FrameOf(signals.mic.data() + (n % frames) * kEchoFrame, ZelInt64(n) * kFrameNs);
        ZelAudioCapturerProcessAudioFrame(&capturer, &mic);
        ZelAudioFrameDestruct(&mic);
        ++n;
    };
    for (int i = 0; i < 2; ++i) {
        ZelAudioFrame far = FrameOf(signals.far.data() + std::size_t(i) * kEchoFrame, ZelInt64(i) * kFrameNs);
        ZelAudioCapturerProcessPlaybackAudio(&capturer, &device, &far);
        ZelAudioFrameDestruct(&far);
    }
    while (n < 200) run();
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations());
    ZelAudioCapturerStop(&capturer);
    ZelAudioCapturerUnregisterPlaybackDevice(&capturer, &device);
    ZelAudioCapturerDestruct(&capturer);
    ZelAudioPlaybackDeviceDestruct(&device);
}

void BM_SpeexCapturerFrame(benchmark::State &state)
{
    const zelbench::EchoSignals signals = zelbench::MakeEchoSignals();
    zelbench::SpeexFrames speex(signals);
    std::size_t n = 0;
    while (n < 200) speex.Run(n++);
    for (auto _ : state) {
        speex.Run(n++);
        benchmark::DoNotOptimize(speex.Output());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ApmCapturerFrame(benchmark::State &state)
{
    const zelbench::EchoSignals signals = zelbench::MakeEchoSignals();
    zelbench::ApmFrames apm(signals);
    std::size_t n = 0;
    while (n < 200) apm.Run(n++);
    for (auto _ : state) {
        apm.Run(n++);
        benchmark::DoNotOptimize(apm.Output());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ZelAudioCapturerFrame);
BENCHMARK(BM_SpeexCapturerFrame);
BENCHMARK(BM_ApmCapturerFrame);
