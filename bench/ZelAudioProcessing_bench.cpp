// link: zel_audiocommon speexdsp PkgConfig::ZEL_AUDIO_APM
// One 20 ms frame of the audio processing pipeline at 16 kHz, in each mode, against
// webrtc-audio-processing on the same frames (two 10 ms frames per 20 ms). With the echo reference
// attached: the reference frame handed in, the capture frame stored, released and processed
// (internal: echo canceller, noise suppression, transient detector, gain control; voice
// processing: delay detector, five adaptive filters, suppression, gain control), beside speexdsp's
// echo canceller (128 ms tail, 4 ms frames) with its preprocessor (denoise and gain control) and
// webrtc-audio-processing with echo cancellation, noise suppression and gain control (told the
// delay). Without a reference (noise suppression alone): the internal pipeline with no playback
// attached (spectral suppression, transient detector and gain control) beside webrtc-audio-processing
// with noise suppression and gain control, and the internal pipeline with its transient detector and
// gain control off beside webrtc-audio-processing with noise suppression alone. The signals: 10 s of
// amplitude-modulated noise heard back after 100 ms at half level, over a little noise of its own.
// Frames per second here; the ratio of a pair is the peer's time over ours.
// Run: taskset -c <one core of 4-14> ZelAudioProcessing_bench --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true; tools/audio_bench_ratios.py prints the
// ratios [min-max]. Instruction counts per frame: run one benchmark under valgrind
// (--tool=callgrind --collect-atstart=no --toggle-collect='*<benchmark name>*operator()*', which
// collects the benchmark's per-frame step, the benchmark chosen by --benchmark_filter, with
// --benchmark_min_time=0.01) and divide the total by the step's calls that
// `callgrind_annotate --inclusive=yes --tree=caller` shows.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioProcessing.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelMemory.h"

namespace {

constexpr unsigned kRate = 16000, kFrame = 320;
constexpr ZelInt64 kFrameNs = 20000000;

struct PipelineBenchSignals {
    std::vector<float> far, mic;
};

PipelineBenchSignals MakeSignals()
{
    std::mt19937 gen(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const std::size_t n = 10 * std::size_t(kRate), delay = kRate / 10;
    PipelineBenchSignals s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * float(i) / float(kRate));
        s.far[i] = 0.1f * envelope * g(gen);
    }
    for (std::size_t i = 0; i < n; ++i) s.mic[i] = (i >= delay ? 0.5f * s.far[i - delay] : 0.0f) + 0.001f * g(gen);
    return s;
}

// FNV-1a over bytes, carried on from hash: the outputs' fingerprint, the same while they are.
ZelUint32 Fnv(ZelUint32 hash, const void *data, std::size_t bytes)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 16777619u;
    return hash;
}

// A float frame holding samples, stamped.
ZelAudioFrame MakeFrame(const float *samples, ZelInt64 stamp)
{
    ZelAudioFrame f;
    const ZelMediaFormat format{ZEL_AUDIO_FORMAT_FL32};
    ZelAudioFrameImplConstruct(&f, &format, samples, kFrame * 4, kFrame, kRate, 1, nullptr, ZelAllocatorGetDefault());
    ZelMediaFrameSetTimes(&f.base, stamp, stamp);
    return f;
}

// The pipeline in internal (or voice) processing, with the echo reference attached or not, and with
// the transient detector and gain control left on (as a call has them) or both off.
void RunZelAudioProcessingFrames(benchmark::State &state, bool internal, bool playback, bool extras)
{
    ZelAudioInitialize();
    const PipelineBenchSignals signals = MakeSignals();
    const std::size_t frames = signals.mic.size() / kFrame;
    ZelAudioProcessing ap;
    ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    ZelAudioProcessingConstruct(&ap, kRate, 1, &fl32, 20, internal, "bench", ZelAllocatorGetDefault());
    if (playback) ZelAudioProcessingAddPlayback(&ap);
    ZelAudioProcessingSetVoiceProcessing(&ap, true);
    if (!extras && (!ZelAudioProcessingSetSpecialVoiceProcessing(&ap, false) || !ZelAudioProcessingSetAutoGain(&ap, false)))
        state.SkipWithError("transient detector or gain control not turned off");
    ZelAudioFrame out;
    ZelAudioFrameConstructDefault(&out, ZelAllocatorGetDefault());
    // The speaker leads by two frames; the stamps run on across passes over the signals.
    std::size_t n = 0;
    auto run = [&] {
        const std::size_t b = n % frames;
        if (playback) {
            ZelAudioFrame far = MakeFrame(signals.far.data() + ((n + 2) % frames) * kFrame, ZelInt64(n + 2) * kFrameNs);
            ZelAudioProcessingProcessPlaybackData(&ap, &far);
            ZelAudioFrameDestruct(&far);
        }
        ZelAudioFrame mic = MakeFrame(signals.mic.data() + b * kFrame, ZelInt64(n) * kFrameNs);
        ZelAudioProcessingInputCaptureData(&ap, &mic);
        ZelAudioFrameDestruct(&mic);
        ZelBool ready = false;
        ZelAudioProcessingProcessCaptureData(&ap, &out, &ready);
        ++n;
    };
    for (int i = 0; playback && i < 2; ++i) {
        ZelAudioFrame far = MakeFrame(signals.far.data() + std::size_t(i) * kFrame, ZelInt64(i) * kFrameNs);
        ZelAudioProcessingProcessPlaybackData(&ap, &far);
        ZelAudioFrameDestruct(&far);
    }
    // Past the start-up, with the filters adapted; the fingerprint of those frames' output.
    ZelUint32 hash = 2166136261u;
    while (n < 200) {
        run();
        hash = Fnv(hash, ZelAudioFrameGetData(&out), kFrame * sizeof(float));
    }
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations());
    state.counters["hash"] = double(hash);
    ZelAudioFrameDestruct(&out);
    ZelAudioProcessingDestruct(&ap);
    ZelAudioUninitialize();
}

void BM_ZelAudioProcessingFrame(benchmark::State &state)
{
    RunZelAudioProcessingFrames(state, state.range(0) != 0, state.range(1) != 0, true);
}

// Noise suppression and nothing else: internal processing with no playback attached, the transient
// detector and gain control off, the same work as the peer's noise suppression alone.
void BM_ZelAudioNoiseSuppressionFrame(benchmark::State &state) { RunZelAudioProcessingFrames(state, true, false, false); }

void BM_SpeexEchoAndPreprocessorFrame(benchmark::State &state)
{
    const int rate = int(kRate), block = rate / 250, tail = 128 * rate / 1000;
    const PipelineBenchSignals signals = MakeSignals();
    std::vector<spx_int16_t> far(signals.far.size()), mic(signals.mic.size()), out(kFrame);
    for (std::size_t i = 0; i < far.size(); ++i) {
        far[i] = spx_int16_t(std::lround(signals.far[i] * 32767.0f));
        mic[i] = spx_int16_t(std::lround(signals.mic[i] * 32767.0f));
    }
    SpeexEchoState *echo = speex_echo_state_init(block, tail);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, const_cast<int *>(&rate));
    SpeexPreprocessState *pre = speex_preprocess_state_init(block, rate);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    int on = 1;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
    const std::size_t frames = far.size() / kFrame;
    std::size_t frame = 0;
    auto run = [&](std::size_t f) {
        for (std::size_t at = f * kFrame; at < (f + 1) * kFrame; at += std::size_t(block)) {
            spx_int16_t *o = out.data() + (at - f * kFrame);
            speex_echo_cancellation(echo, mic.data() + at, far.data() + at, o);
            speex_preprocess_run(pre, o);
        }
    };
    for (; frame < 200; ++frame) run(frame);
    for (auto _ : state) {
        frame = frame + 1 < frames ? frame + 1 : 200;
        run(frame);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
}

void BM_ApmFrame(benchmark::State &state)
{
    const bool echo = state.range(0) == 2, gain = state.range(0) != 0;
    const int rate = int(kRate);
    const std::size_t block = std::size_t(rate) / 100;
    const PipelineBenchSignals signals = MakeSignals();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(echo);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(gain);
    const webrtc::StreamConfig config(rate, 1);
    std::vector<float> out(block), reverse(block);
    const std::size_t frames = signals.mic.size() / kFrame;
    auto run = [&](std::size_t f) {
        for (std::size_t at = f * kFrame; at < (f + 1) * kFrame; at += block) {
            const float *far = signals.far.data() + at, *mic = signals.mic.data() + at;
            float *rev = reverse.data(), *o = out.data();
            if (echo) {
                apm->ProcessReverseStream(&far, config, config, &rev);
                apm->set_stream_delay_ms(100);
            }
            apm->ProcessStream(&mic, config, config, &o);
        }
    };
    std::size_t frame = 0;
    for (; frame < 200; ++frame) run(frame);
    for (auto _ : state) {
        frame = frame + 1 < frames ? frame + 1 : 200;
        run(frame);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// internal processing (1) or voice processing (0); echo reference attached (1) or not (0)
BENCHMARK(BM_ZelAudioProcessingFrame)->Args({1, 1})->Args({0, 1})->Args({1, 0});
BENCHMARK(BM_ZelAudioNoiseSuppressionFrame);
BENCHMARK(BM_SpeexEchoAndPreprocessorFrame);
// echo cancellation, noise suppression and gain control (2); noise suppression and gain control
// (1); noise suppression alone (0)
BENCHMARK(BM_ApmFrame)->Arg(2)->Arg(1)->Arg(0);
