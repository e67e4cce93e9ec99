// link: zel_audiocommon speexdsp PkgConfig::ZEL_AUDIO_APM
// One 4 ms block of the echo canceller at 16 and 32 kHz, from time samples to time samples (both
// signals windowed and transformed, the far-end segment buffered, the near-end segment through
// AecProcessBlock and the residual echo suppression, then transformed back and overlap-added),
// beside speexdsp's echo canceller on 4 ms frames with tails of 128 and 256 ms (it has no delay
// estimation: its filter must span the 100 ms echo delay), alone and followed by its
// preprocessor, and webrtc-audio-processing's canceller on its 10 ms frames, alone and followed by
// its noise suppression, the pair ours is measured against, as ours carries its residual echo
// suppression (told the delay; counted per 4 ms of audio, the items processed being 4 ms blocks).
// Every one of them is timed with its own analysis and synthesis. The signals: 10 s of
// amplitude-modulated noise heard back after 100 ms at half level, over a little noise of its
// own. Blocks per second here; the ratio of a pair is the peer's time over ours. Ours reports a
// fingerprint of its output over the start-up blocks ("hash"), the same while the output is.
// Run: taskset -c <one core of 4-14> ZelAudioAec_bench --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (tools/audio_bench_ratios.py prints the ratios).
// Instruction counts per block: run one benchmark under valgrind --tool=callgrind with
// --benchmark_min_time=0.01 and the benchmark chosen by --benchmark_filter, and divide the
// inclusive count of the timed function by its calls (`callgrind_annotate --inclusive=yes
// --tree=caller`).
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioAec.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Os/ZelMemory.h"

namespace {

// FNV-1a over bytes, carried on from hash.
ZelUint32 Fnv(ZelUint32 hash, const void *data, std::size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 16777619u;
    return hash;
}

struct AecBenchSignals {
    std::vector<float> far, mic;
};

AecBenchSignals MakeSignals(unsigned rate)
{
    std::mt19937 gen(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const std::size_t n = 10 * std::size_t(rate), delay = rate / 10;
    AecBenchSignals s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * float(i) / float(rate));
        s.far[i] = 0.1f * envelope * g(gen);
    }
    for (std::size_t i = 0; i < n; ++i) s.mic[i] = (i >= delay ? 0.5f * s.far[i - delay] : 0.0f) + 0.001f * g(gen);
    return s;
}

// One 4 ms block from time samples to time samples, as the peers' calls take them: both
// signals windowed and transformed, the canceller's two calls, then the near end transformed
// back, windowed and overlap-added into the output.
void BM_ZelAecProcessBlock(benchmark::State &state)
{
    ZelAudioInitialize();
    const unsigned rate = unsigned(state.range(0)), f = rate / 250, n = 2 * f;
    const AecBenchSignals signals = MakeSignals(rate);
    const std::size_t blocks = signals.far.size() / f - 1;
    ZelAudioAec aec;
    ZelAudioAecConstruct(&aec, int(rate), 1, int(rate), 1, ZelAllocatorGetDefault());
    ZelAudioAecEnable(&aec);
    ZelAudioRFFT rfft;
    ZelAudioProcessingWindow window;
    ZelAudioRFFTConstruct(&rfft, n, ZelAllocatorGetDefault());
    ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIOPROCESSINGWINDOW_TYPE_Sine, n, ZelAllocatorGetDefault());
    ZelAudioSegment farSegment, micSegment;
    ZelAudioSegmentConstruct(&farSegment, n, n, 0, 0, true, ZelAllocatorGetDefault());
    ZelAudioSegmentConstruct(&micSegment, n, n, 0, 0, true, ZelAllocatorGetDefault());
    std::vector<float> output(n, 0.0f);
    auto run = [&](std::size_t b) {
        ZelAudioSegmentSetTimeData(&farSegment, signals.far.data() + b * f, n);
        ZelAudioSegmentApplyWindow(&farSegment, &window);
        ZelAudioSegmentForwardTransform(&farSegment, &rfft);
        farSegment.voiceDecision = true;
        ZelAudioSegmentSetTimeData(&micSegment, signals.mic.data() + b * f, n);
        ZelAudioSegmentApplyWindow(&micSegment, &window);
        ZelAudioSegmentForwardTransform(&micSegment, &rfft);
        micSegment.voiceDecision = true;
        ZelAudioAecProcSpkFp(&aec, &farSegment);
        ZelAudioAecProcMicFp(&aec, &micSegment);
        ZelAudioSegmentInverseTransform(&micSegment, &rfft);
        ZelAudioProcessingWindowApplyWindowInPlace(&window, micSegment.timeData, n);
        std::memmove(output.data(), output.data() + f, f * sizeof(float));
        std::fill_n(output.data() + f, f, 0.0f);
        for (unsigned i = 0; i < n; ++i) output[i] += micSegment.timeData[i];
    };
    std::size_t block = 0;
    // Past the start-up, with the filters adapted; the fingerprint of those blocks' output.
    ZelUint32 hash = 2166136261u;
    for (; block < 1000; ++block) {
        run(block);
        hash = Fnv(hash, output.data(), f * sizeof(float));
    }
    for (auto _ : state) {
        block = block + 1 < blocks ? block + 1 : 1000;
        run(block);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hash"] = double(hash);
    ZelAudioSegmentDestruct(&micSegment);
    ZelAudioSegmentDestruct(&farSegment);
    ZelAudioProcessingWindowDestruct(&window);
    ZelAudioRFFTDestruct(&rfft);
    ZelAudioAecDestruct(&aec);
    ZelAudioUninitialize();
}

void SpeexBlocks(benchmark::State &state, bool preprocess)
{
    const int rate = int(state.range(0)), frame = rate / 250, tail = int(state.range(1)) * rate / 1000;
    const AecBenchSignals signals = MakeSignals(unsigned(rate));
    std::vector<spx_int16_t> far(signals.far.size()), mic(signals.mic.size()), out(static_cast<std::size_t>(frame));
    for (std::size_t i = 0; i < far.size(); ++i) {
        far[i] = spx_int16_t(std::lround(signals.far[i] * 32767.0f));
        mic[i] = spx_int16_t(std::lround(signals.mic[i] * 32767.0f));
    }
    SpeexEchoState *echo = speex_echo_state_init(frame, tail);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, const_cast<int *>(&rate));
    SpeexPreprocessState *pre = preprocess ? speex_preprocess_state_init(frame, rate) : nullptr;
    if (pre != nullptr) speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    const std::size_t blocks = far.size() / std::size_t(frame);
    std::size_t block = 0;
    auto run = [&](std::size_t b) {
        const std::size_t at = b * std::size_t(frame);
        speex_echo_cancellation(echo, mic.data() + at, far.data() + at, out.data());
        if (pre != nullptr) speex_preprocess_run(pre, out.data());
    };
    for (; block < 1000; ++block) run(block);
    for (auto _ : state) {
        block = block + 1 < blocks ? block + 1 : 1000;
        run(block);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    if (pre != nullptr) speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
}

// One 10 ms frame through the reference canceller, followed by its noise suppression when the
// second argument is 1; items are 4 ms of audio, as above.
void BM_ApmEcho(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const bool suppression = state.range(1) != 0;
    const std::size_t frame = std::size_t(rate) / 100;
    const AecBenchSignals signals = MakeSignals(unsigned(rate));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->Enable(suppression);
    const webrtc::StreamConfig config(rate, 1);
    std::vector<float> out(frame), reverse(frame);
    const std::size_t frames = signals.mic.size() / frame;
    auto run = [&](std::size_t b) {
        const float *far = signals.far.data() + b * frame, *mic = signals.mic.data() + b * frame;
        float *rev = reverse.data(), *o = out.data();
        apm->ProcessReverseStream(&far, config, config, &rev);
        apm->set_stream_delay_ms(100);
        apm->ProcessStream(&mic, config, config, &o);
    };
    std::size_t block = 0;
    for (; block < 400; ++block) run(block);
    for (auto _ : state) {
        block = block + 1 < frames ? block + 1 : 400;
        run(block);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 10 / 4);
}

void BM_SpeexEcho(benchmark::State &state) { SpeexBlocks(state, false); }
void BM_SpeexEchoAndPreprocessor(benchmark::State &state) { SpeexBlocks(state, true); }

} // namespace

BENCHMARK(BM_ZelAecProcessBlock)->Arg(16000)->Arg(32000);
// rate, tail in ms
BENCHMARK(BM_SpeexEcho)->Args({16000, 128})->Args({16000, 256})->Args({32000, 128})->Args({32000, 256});
BENCHMARK(BM_SpeexEchoAndPreprocessor)->Args({16000, 128})->Args({32000, 128});
// rate, noise suppression after the canceller (1) or not (0)
BENCHMARK(BM_ApmEcho)->Args({16000, 0})->Args({32000, 0})->Args({16000, 1})->Args({32000, 1});
