// link: zel_audiocommon samplerate speexdsp
// The interpolator at 48 -> 16 kHz and 44.1 -> 48 kHz, in 10 ms calls, beside libsamplerate and
// speexdsp doing the same streams (input samples per second). For instruction counts run one
// case under callgrind, e.g.
//   valgrind --tool=callgrind ./ZelAudioResampler_bench --benchmark_filter="Ours.*48000/16000"
//     --benchmark_min_time=0.2   (one line)
// Run: taskset -c N build/bench/bench/ZelAudioResampler_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioResampler.h"

namespace {

// The static is built on the first call and lives until the program ends, so the returned pointer
// stays valid for every interpolator constructed with it. The lambdas capture nothing, which lets
// them serve as plain function pointers.
ZelAllocator *Heap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

// One second of a 1 kHz tone with a little of 5 kHz at the rate.
std::vector<float> Signal(int rate)
{
    // One second holds whole cycles of both tones, 1000 and 5000, so a benchmark that jumps from
    // the end back to the start continues the waves without a click. The peak cannot exceed 0.5 +
    // 0.1 = 0.6, which leaves headroom when the samples are scaled to 16 bits.
    std::vector<float> v(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / rate) + 0.1 * std::sin(2 * M_PI * 5000 * i / rate));
    return v;
}

// Float picks the sample format at compile time; both variants resample the same tone, so their
// difference is the cost of the format.
template <bool Float>
void Ours(benchmark::State &state)
{
    // A function-local static runs the initialisation once per instantiation, however often the
    // benchmark library calls the function again to settle on its iteration count.
    static const bool up = ZelAudioInitialize();
    (void)up;
    const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
    // Samples in and out for 10 ms: 48000 to 16000 gives 480 in and 160 out, 44100 to 48000 gives
    // 441 in and 480 out. The division is exact only for rates that are multiples of 100.
    const auto j = static_cast<ZelUint16>(from / 100), k = static_cast<ZelUint16>(to / 100);
    const ZelMediaFormat format{Float ? ZEL_AUDIO_FORMAT_FL32 : ZEL_AUDIO_FORMAT_IN16};
    ZelAudioInterpolator x;
    ZelAudioInterpolatorConstruct(&x, 1, &format, Heap());
    const auto f = Signal(from);
    std::vector<ZelInt16> i16(f.size());
    // Converted ahead of the timed loop, so the 16-bit case does not pay for it.
    for (std::size_t i = 0; i < f.size(); ++i) i16[i] = static_cast<ZelInt16>(f[i] * 32767);
    std::vector<float> outF(k);
    std::vector<ZelInt16> outI(k);
    std::size_t at = 0;
    for (auto _ : state) {
        // Starts over when a full block no longer fits; at these rates the second divides into
        // exactly 100 blocks. The interpolator is not rebuilt here, so it sees one endless stream.
        if (at + j > f.size()) at = 0;
        if constexpr (Float) ZelAudioInterpolatorResample(&x, f.data() + at, j, outF.data(), k, 1, &format);
        else ZelAudioInterpolatorResample(&x, i16.data() + at, j, outI.data(), k, 1, &format);
        at += j;
        benchmark::DoNotOptimize(outF.data());
        benchmark::DoNotOptimize(outI.data());
    }
    // Counts input samples, as the peers below do, so the rates compare directly for the same pair
    // of sample rates.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * j);
    ZelAudioInterpolatorDestruct(&x);
}

void LibSamplerate(benchmark::State &state)
{
    const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
    const long j = from / 100, k = to / 100;
    int err = 0;
    SRC_STATE *s = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err);
    const auto f = Signal(from);
    // The 16 spare frames leave room for a call that returns slightly more than the nominal count,
    // since a streaming converter need not give the same number each time.
    std::vector<float> out(static_cast<std::size_t>(k) + 16);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + static_cast<std::size_t>(j) > f.size()) at = 0;
        // Zeroing leaves end_of_input at 0, which tells the converter that more data follows.
        SRC_DATA d{};
        d.data_in = f.data() + at;
        d.input_frames = j;
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        // Output rate over input rate: 48000 to 16000 gives 1/3.
        d.src_ratio = static_cast<double>(to) / from;
        src_process(s, &d);
        at += static_cast<std::size_t>(j);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * j);
    src_delete(s);
}

void Speex(benchmark::State &state)
{
    const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
    const auto j = static_cast<spx_uint32_t>(from / 100), k = static_cast<spx_uint32_t>(to / 100);
    int err = 0;
    SpeexResamplerState *s = speex_resampler_init(1, static_cast<spx_uint32_t>(from), static_cast<spx_uint32_t>(to),
                                                  static_cast<int>(state.range(2)), &err);
    const auto f = Signal(from);
    std::vector<float> out(k + 16);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + j > f.size()) at = 0;
        // Both lengths are in-out: the call overwrites them with the samples consumed and written,
        // so they must be set again for each block.
        spx_uint32_t inLen = j, outLen = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_float(s, 0, f.data() + at, &inLen, out.data(), &outLen);
        at += j;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * j);
    speex_resampler_destroy(s);
}

} // namespace

BENCHMARK(Ours<true>)->Name("OursFloat")->Args({48000, 16000})->Args({44100, 48000});
BENCHMARK(Ours<false>)->Name("OursInt16")->Args({48000, 16000})->Args({44100, 48000});
BENCHMARK(LibSamplerate)->Name("LibSamplerateSincMedium")->Args({48000, 16000})->Args({44100, 48000});
// The third argument is the speexdsp quality, so each rate pair runs at 3 and at its highest
// setting, 10.
BENCHMARK(Speex)->Name("SpeexDsp")->Args({48000, 16000, 3})->Args({44100, 48000, 3})->Args({48000, 16000, 10})->Args({44100, 48000, 10});
