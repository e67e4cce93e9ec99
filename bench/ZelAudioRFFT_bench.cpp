// link: zel_audiocommon fftw3f
// The real FFT at the segment and canceller lengths (128, 256 and 512 points), forward and
// inverse, beside FFTW's single-precision real transforms planned with FFTW_MEASURE on the same
// data (transforms per second). For instruction counts run one benchmark under valgrind
// (--tool=callgrind --collect-atstart=no --toggle-collect=ZelAudioRFFTForwardTransform, or
// fftwf_execute) and divide by the calls.
// Run: taskset -c N build/bench/bench/ZelAudioRFFT_bench
// (figures measured so far: bench/results/audio.md).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Os/ZelAllocator.h"

namespace {

ZelAllocator *BenchHeap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

std::vector<float> BenchSignal(std::size_t n)
{
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float &v : x) v = u(gen);
    return x;
}

void BM_ZelRfftForward(benchmark::State &state)
{
    ZelAudioInitialize();
    const ZelUint32 n = static_cast<ZelUint32>(state.range(0));
    ZelAudioRFFT f;
    ZelAudioRFFTConstruct(&f, n, BenchHeap());
    std::vector<float> x = BenchSignal(n), y(n);
    for (auto _ : state) {
        ZelAudioRFFTForwardTransform(&f, x.data(), n, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations());
    ZelAudioRFFTDestruct(&f);
    ZelAudioUninitialize();
}

void BM_ZelRfftInverse(benchmark::State &state)
{
    ZelAudioInitialize();
    const ZelUint32 n = static_cast<ZelUint32>(state.range(0));
    ZelAudioRFFT f;
    ZelAudioRFFTConstruct(&f, n, BenchHeap());
    std::vector<float> x = BenchSignal(n), y(n);
    for (auto _ : state) {
        ZelAudioRFFTInverseTransform(&f, x.data(), n, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations());
    ZelAudioRFFTDestruct(&f);
    ZelAudioUninitialize();
}

void BM_FftwForward(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> x = BenchSignal(n);
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

void BM_FftwInverse(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    fftwf_complex *in = fftwf_alloc_complex(n / 2 + 1);
    float *out = fftwf_alloc_real(n);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
    for (int i = 0; i <= n / 2; ++i) in[i][0] = in[i][1] = 0.5f;
    for (auto _ : state) {
        // c2r overwrites its input; the cost of refilling it is part of a fair comparison with a
        // transform that leaves its input alone.
        for (int i = 0; i <= n / 2; ++i) in[i][0] = in[i][1] = 0.5f;
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

} // namespace

BENCHMARK(BM_ZelRfftForward)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_FftwForward)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_ZelRfftInverse)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_FftwInverse)->Arg(128)->Arg(256)->Arg(512);
