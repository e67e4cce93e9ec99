// link: zel_vp9encoder zel_vp9codeccommon
// The VP9 sample kernels, each vector form against its portable baseline on the same input:
// loop-filter edges of 16 positions (types 1-3, on samples where most positions filter), the
// intra predictors of every mode at 4x4 and 32x32, and the sub-sample filters at position 5
// (regular kind) with averaging and upsampling on 16x16 and 64x64 blocks, the inverse DCT-adds
// of every size, the 8x8 ADST-add and the 4x4 ADST and WHT adds on dense blocks of mid-range
// coefficients, the dequantisers and the dequantising 4x4 and 8x8 DCTs; the encoder's fused
// difference, DCT and quantisation of 4x4 and 8x8 blocks over 256 blocks a step, on residuals
// within +-40 at quantiser index 60 (most levels non-zero) and within +-3 at 189 (a noisy block
// quantised to nothing, as most are at real-time rates), each either on independent blocks or
// with every call's source address hanging on the last call's count and first level (as a caller
// that reads them before going on). The items are calls; the ratio is baseline time / vector
// time. Run the Release tree on one core:
//   taskset -c 6 build/product-bench/bench/ZelVp9Kernels_bench
// Figures: bench/results/vp9.md.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9InterPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9IntraPred.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvQuantTrans.h"
#include "Video/Vp9/Codec/Common/ZelVp9InvTransform.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

namespace {

// A smooth plane with a small step across each edge: flat enough that the wide filters run.
std::vector<ZelUint8> EdgePlane(int pitch, int rows)
{
    std::mt19937 rng(110);
    std::vector<ZelUint8> p(std::size_t(pitch * rows));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < pitch; ++c) p[std::size_t(r * pitch + c)] = ZelUint8(100 + (c >= 16) * 3 + (r >= 16) * 3 + int(rng() % 2));
    }
    return p;
}

void LoopFilter(benchmark::State &state, ZelVp9LoopFilterEdgeFn fn, bool vertical)
{
    const int type = int(state.range(0));
    // Filtering the same edge again keeps it smooth, so every call takes the same filters.
    std::vector<ZelUint8> plane = EdgePlane(32, 32);
    ZelUint8 *s = vertical ? plane.data() + 8 * 32 + 16 : plane.data() + 16 * 32 + 8;
    for (auto _ : state) {
        fn(16, s, 32, type, 10, 40, 1, 12, 44, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

#define ZEL_LF_BENCH(Name, Fn, Vertical)                                          \
    void Name(benchmark::State &state) { LoopFilter(state, Fn, Vertical); }        \
    BENCHMARK(Name)->Arg(1)->Arg(2)->Arg(3);
ZEL_LF_BENCH(LoopFilterHor_Portable, ZelVp9LpfHorEdge_, false)
ZEL_LF_BENCH(LoopFilterHor_Sse41, ZelVp9LoopFilterHorEdgeSse41_, false)
ZEL_LF_BENCH(LoopFilterVer_Portable, ZelVp9LpfVerEdge_, true)
ZEL_LF_BENCH(LoopFilterVer_Sse41, ZelVp9LoopFilterVerEdgeSse41_, true)

using IntraFn = void (*)(ZelUint8 *, ZelInt32, ZelUint, const ZelUint8 *, const ZelUint8 *, ZelInt32);

void Intra(benchmark::State &state, IntraFn fn)
{
    const ZelUint n = ZelUint(state.range(0));
    std::mt19937 rng(120);
    std::vector<ZelUint8> above(65), left(32), dst(32 * 32);
    for (auto &v : above) v = ZelUint8(rng());
    for (auto &v : left) v = ZelUint8(rng());
    for (auto _ : state) {
        fn(dst.data(), 32, n, above.data() + 1, left.data(), 1);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

#define ZEL_INTRA_BENCH(Mode, Vec, Portable)                                          \
    void Intra##Mode##_Vector(benchmark::State &state) { Intra(state, Vec); }          \
    void Intra##Mode##_Portable(benchmark::State &state) { Intra(state, Portable); }   \
    BENCHMARK(Intra##Mode##_Portable)->Arg(4)->Arg(32);                                \
    BENCHMARK(Intra##Mode##_Vector)->Arg(4)->Arg(32);
ZEL_INTRA_BENCH(Dc, ZelVp9IntraPredDc_, ZelVp9IntraPredDc_C)
ZEL_INTRA_BENCH(D135, ZelVp9IntraPredD135_, ZelVp9IntraPredD135_C)
ZEL_INTRA_BENCH(D117, ZelVp9IntraPredD117_, ZelVp9IntraPredD117_C)
ZEL_INTRA_BENCH(D153, ZelVp9IntraPredD153_, ZelVp9IntraPredD153_C)
ZEL_INTRA_BENCH(Tm, ZelVp9IntraPredTm_, ZelVp9IntraPredTm_C)

void AboveOnly(benchmark::State &state, void (*fn)(ZelUint8 *, ZelInt32, ZelUint, const ZelUint8 *))
{
    const ZelUint n = ZelUint(state.range(0));
    std::vector<ZelUint8> above(65, 90), dst(32 * 32);
    for (auto _ : state) {
        fn(dst.data(), 32, n, above.data() + 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void IntraD45_Portable(benchmark::State &state) { AboveOnly(state, ZelVp9IntraPredD45_C); }
void IntraD45_Vector(benchmark::State &state) { AboveOnly(state, ZelVp9IntraPredD45_); }
void IntraD63_Portable(benchmark::State &state) { AboveOnly(state, ZelVp9IntraPredD63_C); }
void IntraD63_Vector(benchmark::State &state) { AboveOnly(state, ZelVp9IntraPredD63_); }
BENCHMARK(IntraD45_Portable)->Arg(4)->Arg(32);
BENCHMARK(IntraD45_Vector)->Arg(4)->Arg(32);
BENCHMARK(IntraD63_Portable)->Arg(4)->Arg(32);
BENCHMARK(IntraD63_Vector)->Arg(4)->Arg(32);

void Sads(benchmark::State &state, void (*fn)(ZelUint32 *, const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt,
                                              const ZelUint8 *, ZelInt32))
{
    std::vector<ZelUint8> above(9, 80), left(4, 120), src(16, 100);
    ZelUint32 sads[10];
    for (auto _ : state) {
        fn(sads, src.data(), 4, above.data() + 1, 1, left.data(), 1);
        benchmark::DoNotOptimize(sads);
    }
    state.SetItemsProcessed(state.iterations());
}
void IntraSads4x4_Portable(benchmark::State &state) { Sads(state, ZelVp9IntraGetSads4x4_C); }
void IntraSads4x4_Vector(benchmark::State &state) { Sads(state, ZelVp9IntraGetSads4x4_); }
BENCHMARK(IntraSads4x4_Portable);
BENCHMARK(IntraSads4x4_Vector);

using InterFn = void (*)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt, ZelInt, ZelInt, ZelInt);

void Inter(benchmark::State &state, InterFn fn)
{
    const int n = int(state.range(0));
    std::mt19937 rng(121);
    std::vector<ZelUint8> src(std::size_t((n + 8) * (n + 8))), dst(std::size_t(n * n), 128);
    for (auto &v : src) v = ZelUint8(rng());
    const ZelUint8 *s = src.data() + 3 * (n + 8) + 3;
    for (auto _ : state) {
        fn(s, n + 8, dst.data(), n, 5, n, n, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

#define ZEL_INTER_BENCH(Name, Vec, Portable)                                        \
    void Name##_Vector(benchmark::State &state) { Inter(state, Vec); }               \
    void Name##_Portable(benchmark::State &state) { Inter(state, Portable); }        \
    BENCHMARK(Name##_Portable)->Arg(16)->Arg(64);                                    \
    BENCHMARK(Name##_Vector)->Arg(16)->Arg(64);
ZEL_INTER_BENCH(InterFilterH, ZelVp9InterFilterH_, ZelVp9InterFilterH_C)
ZEL_INTER_BENCH(InterFilterV, ZelVp9InterFilterV_, ZelVp9InterFilterV_C)
ZEL_INTER_BENCH(InterFilterHAvg, ZelVp9InterFilterHAvg_, ZelVp9InterFilterHAvg_C)
ZEL_INTER_BENCH(InterFilterVAvg, ZelVp9InterFilterVAvg_, ZelVp9InterFilterVAvg_C)

// A whole block at 1:1 (the decoder's common cases): width, planes (1, or 2 as the chroma pair),
// and which directions filter (0 none, 1 horizontal, 2 vertical, 3 both), by the AVX2 block
// kernel or by the AVX2 passes through a scratch in the order the driver used before it.
void InterBlock(benchmark::State &state, bool byPasses)
{
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int w = int(state.range(0)), planes = int(state.range(1)), dirs = int(state.range(2));
    const int fx = dirs & 1 ? 5 : 0, fy = dirs & 2 ? 11 : 0, stride = 96;
    std::mt19937 rng(7);
    std::vector<ZelUint8> a(std::size_t(stride * (w + 8))), b(a.size()), da(std::size_t(64 * w)), db(da.size());
    for (auto &v : a) v = ZelUint8(rng());
    for (auto &v : b) v = ZelUint8(rng());
    const ZelUint8 *sa = a.data() + 3 * stride + 3, *sb = planes == 2 ? b.data() + 3 * stride + 3 : nullptr;
    alignas(32) ZelUint8 scratch[64 * 71];
    for (auto _ : state) {
        if (!byPasses) {
            ZelVp9InterBlock_Avx2(sa, sb, stride, da.data(), planes == 2 ? db.data() : nullptr, 64, fx, fy, w, w, 1);
        } else {
            for (int p = 0; p < planes; ++p) {
                const ZelUint8 *s = p == 0 ? sa : sb;
                ZelUint8 *d = p == 0 ? da.data() : db.data();
                if (fy == 0) ZelVp9InterFilterH_Avx2(s, stride, d, 64, fx, w, w, 1);
                else if (fx == 0) ZelVp9InterFilterV_Avx2(s, stride, d, 64, fy, w, w, 1);
                else {
                    ZelVp9InterFilterH_Avx2(s - 3 * stride, stride, scratch, 64, fx, w, w + 7, 1);
                    ZelVp9InterFilterV_Avx2(scratch + 3 * 64, 64, d, 64, fy, w, w, 1);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void InterBlock_Avx2(benchmark::State &state) { InterBlock(state, false); }
void InterBlock_Avx2Passes(benchmark::State &state) { InterBlock(state, true); }
#define ZEL_INTER_BLOCK_ARGS                                                                                      \
    ->Args({16, 1, 0})->Args({16, 1, 1})->Args({16, 1, 3})->Args({8, 2, 0})->Args({8, 2, 1})->Args({8, 2, 2})     \
        ->Args({8, 2, 3})->Args({32, 1, 3})->Args({8, 1, 0})->Args({8, 1, 3})->Args({4, 2, 0})->Args({4, 2, 3})
BENCHMARK(InterBlock_Avx2Passes) ZEL_INTER_BLOCK_ARGS;
BENCHMARK(InterBlock_Avx2) ZEL_INTER_BLOCK_ARGS;

void Upsample(benchmark::State &state, void (*fn)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt, ZelInt, ZelInt))
{
    const int n = int(state.range(0));
    std::vector<ZelUint8> src(std::size_t((n + 8) * (n + 8)), 77), dst(std::size_t(n * n));
    for (auto _ : state) {
        fn(src.data() + 3 * (n + 8) + 3, n + 8, dst.data(), n, n, n, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void Upsample2xH_Portable(benchmark::State &state) { Upsample(state, ZelVp9InterUpsample2xH_C); }
void Upsample2xH_Vector(benchmark::State &state) { Upsample(state, ZelVp9InterUpsample2xH_); }
void Upsample2xV_Portable(benchmark::State &state) { Upsample(state, ZelVp9InterUpsample2xV_C); }
void Upsample2xV_Vector(benchmark::State &state) { Upsample(state, ZelVp9InterUpsample2xV_); }
BENCHMARK(Upsample2xH_Portable)->Arg(16)->Arg(64);
BENCHMARK(Upsample2xH_Vector)->Arg(16)->Arg(64);
BENCHMARK(Upsample2xV_Portable)->Arg(16)->Arg(64);
BENCHMARK(Upsample2xV_Vector)->Arg(16)->Arg(64);

using InvTransformFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32);

// A dense block of coefficients in -range/2 .. range/2 into a flat picture of 128, one call a step.
template <typename Call>
void OverDenseBlock(benchmark::State &state, int n, int range, unsigned seed, Call call)
{
    std::mt19937 rng(seed);
    std::vector<ZelInt16> coefficients(std::size_t(n * n));
    for (auto &v : coefficients) v = ZelInt16(int(rng() % unsigned(range + 1)) - range / 2);
    std::vector<ZelUint8> picture(std::size_t(n * n), 128);
    for (auto _ : state) {
        call(coefficients.data(), picture.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// A kernel's portable model (suffix _C) and vector form (suffix _) through one runner.
#define ZEL_KERNEL_PAIR_BENCH(Name, Runner, Kernel, N)                                        \
    void Name##_Portable(benchmark::State &state) { Runner(state, Kernel##_C, N); }           \
    void Name##_Vector(benchmark::State &state) { Runner(state, Kernel##_, N); }              \
    BENCHMARK(Name##_Portable);                                                               \
    BENCHMARK(Name##_Vector);

void InverseDct(benchmark::State &state, InvTransformFn fn, int n)
{
    OverDenseBlock(state, n, 256, 130, [&](const ZelInt16 *c, ZelUint8 *p) { fn(c, n, p, n); });
}

ZEL_KERNEL_PAIR_BENCH(InvDctAdd4x4, InverseDct, ZelVp9InvDctAdd4x4, 4)
ZEL_KERNEL_PAIR_BENCH(InvDctAdd8x8, InverseDct, ZelVp9InvDctAdd8x8, 8)
ZEL_KERNEL_PAIR_BENCH(InvDctAdd16x16, InverseDct, ZelVp9InvDctAdd16x16, 16)
ZEL_KERNEL_PAIR_BENCH(InvDctAdd32x32, InverseDct, ZelVp9InvDctAdd32x32, 32)
ZEL_KERNEL_PAIR_BENCH(InvAdstAdd8x8, InverseDct, ZelVp9InvAdstAdd8x8, 8)

ZEL_KERNEL_PAIR_BENCH(InvAdstAdd4x4, InverseDct, ZelVp9InvAdstAdd4x4, 4)
ZEL_KERNEL_PAIR_BENCH(InvAdstDctAdd4x4, InverseDct, ZelVp9InvAdstDctAdd4x4, 4)
ZEL_KERNEL_PAIR_BENCH(InvDctAdstAdd4x4, InverseDct, ZelVp9InvDctAdstAdd4x4, 4)
ZEL_KERNEL_PAIR_BENCH(InvWhtAdd4x4, InverseDct, ZelVp9InvWhtAdd4x4, 4)

// Dequantisers and the dequantising DCT kernels on the same dense blocks, mid-range indices.
using QuantFn = void (*)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32, ZelInt32, ZelInt32);
using QuantAddFn = void (*)(const ZelInt16 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt32, ZelInt32);

void Dequantise(benchmark::State &state, QuantFn fn, int n)
{
    std::mt19937 rng(131);
    std::vector<ZelInt16> coefficients(std::size_t(n * n)), out(std::size_t(n * n));
    for (auto &v : coefficients) v = ZelInt16(int(rng() % 257) - 128);
    for (auto _ : state) {
        fn(coefficients.data(), n, out.data(), n, 120, 130);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void DequantiseAdd(benchmark::State &state, QuantAddFn fn, int n)
{
    OverDenseBlock(state, n, 8, 132, [&](const ZelInt16 *c, ZelUint8 *p) { fn(c, n, p, n, 120, 130); });
}

ZEL_KERNEL_PAIR_BENCH(InvQuant4x4, Dequantise, ZelVp9InvQuant4x4, 4)
ZEL_KERNEL_PAIR_BENCH(InvQuant8x8, Dequantise, ZelVp9InvQuant8x8, 8)
ZEL_KERNEL_PAIR_BENCH(InvQuant16x16, Dequantise, ZelVp9InvQuant16x16, 16)
ZEL_KERNEL_PAIR_BENCH(InvQuant32x32, Dequantise, ZelVp9InvQuant32x32, 32)

ZEL_KERNEL_PAIR_BENCH(InvQuantDctAdd4x4, DequantiseAdd, ZelVp9InvQuantDctAdd4x4, 4)
ZEL_KERNEL_PAIR_BENCH(InvQuantDctAdd8x8, DequantiseAdd, ZelVp9InvQuantDctAdd8x8, 8)

// The fused forward kernels: 256 blocks of sources and predictions a step (an 8x8 block each,
// side by side in rows of 16 blocks), residuals within +-range.
using DiffDctQuantFn = void (*)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8, ZelUint8,
                                ZelUint32 *);

template <bool Chained>
void DiffDctQuant(benchmark::State &state, DiffDctQuantFn fn, int n)
{
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int range = int(state.range(0)), q = int(state.range(1));
    constexpr int kStride = 128, kBlocks = 256;
    std::mt19937 rng(140);
    std::vector<ZelUint8> src(std::size_t(kStride * 8 * (kBlocks / 16) + 8)), pred(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        pred[i] = ZelUint8(100 + rng() % 56);
        src[i] = ZelUint8(int(pred[i]) + int(rng() % unsigned(2 * range + 1)) - range);
    }
    std::vector<ZelInt16> levels(std::size_t(64 * kBlocks));
    ZelUint32 count = 0, hold = 0;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            const std::size_t at = std::size_t((b / 16) * 8 * kStride + (b % 16) * 8);
            ZelInt16 *block = levels.data() + 64 * b;
            fn(src.data() + at + hold, kStride, pred.data() + at, kStride, block, n, ZelUint8(q), ZelUint8(q), &count);
            // Always zero, but only known once the call is done.
            if (Chained) hold = (count + ZelUint32(ZelUint16(block[0]))) >> 20;
            benchmark::DoNotOptimize(count);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

#define ZEL_DIFF_DCT_QUANT_BENCH(Name, Kernel, N)                                                                     \
    void Name##_Portable(benchmark::State &state) { DiffDctQuant<false>(state, Kernel##_C, N); }                      \
    void Name##_Vector(benchmark::State &state) { DiffDctQuant<false>(state, Kernel##_Avx2, N); }                     \
    void Name##Chained_Portable(benchmark::State &state) { DiffDctQuant<true>(state, Kernel##_C, N); }                \
    void Name##Chained_Vector(benchmark::State &state) { DiffDctQuant<true>(state, Kernel##_Avx2, N); }               \
    BENCHMARK(Name##_Portable)->Args({40, 60})->Args({3, 189});                                                      \
    BENCHMARK(Name##_Vector)->Args({40, 60})->Args({3, 189});                                                        \
    BENCHMARK(Name##Chained_Portable)->Args({40, 60})->Args({3, 189});                                               \
    BENCHMARK(Name##Chained_Vector)->Args({40, 60})->Args({3, 189});
ZEL_DIFF_DCT_QUANT_BENCH(DiffDctQuant8x8, ZelVp9DiffDctQuant8x8, 8)
ZEL_DIFF_DCT_QUANT_BENCH(DiffDctQuant4x4, ZelVp9DiffDctQuant4x4, 4)

} // namespace
