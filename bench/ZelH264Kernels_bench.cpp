// link: zel_h264encoder zel_h264codeccommon
// The H.264 sample kernels against their plain variants: the encoder's transform-and-quantisation
// slots (plain, SSE2, SSE4.1) on random residuals, the intra 4x4 kernels, the Intra_16x16
// decision (plain, SSE2, AVX2) and Intra_8x8 (plain, lines, SSSE3), and luma and chroma
// interpolation (vector paths against the generic routines) for the partition widths at every
// class of fractional position.
// Items are blocks. For instruction counts per kernel call, e.g.
//   tools/callgrind_per_call.py ./ZelH264Kernels_bench 'Deblock' '^ZelH264Deblock'
// The whole decoder beside libavcodec's is ZelH264DecDecode_bench.cpp.
// Run: taskset -c N build/bench/bench/ZelH264Kernels_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Mc.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

namespace {

std::vector<ZelInt16> Residuals(size_t n)
{
    std::mt19937 rng(9);
    std::vector<ZelInt16> v(n);
    for (auto &x : v) x = ZelInt16(int(rng() % 61) - 30);
    return v;
}

void TransQuant4x4(benchmark::State &state, ZelTransQuant4x4Fn f)
{
    const auto res = Residuals(16 * 64);
    ZelInt16 levels[16];
    ZelUint32 summary = 0;
    size_t k = 0;
    for (auto _ : state) {
        f(res.data() + 16 * (k++ & 63), 4, levels, 4, 28, 0, &summary);
        benchmark::DoNotOptimize(summary);
        benchmark::DoNotOptimize(levels);
    }
    state.SetItemsProcessed(state.iterations());
}

void TransQuant8x8x4(benchmark::State &state, ZelTransQuant8x8x4Fn f)
{
    const auto res = Residuals(256);
    std::vector<ZelInt16> work(256);
    ZelUint8 cbp = 0;
    for (auto _ : state) {
        work = res;
        f(work.data(), 28, 1, &cbp);
        benchmark::DoNotOptimize(cbp);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}

void ChromaAc(benchmark::State &state, ZelTransQuantChromaAcFn f)
{
    const auto res = Residuals(128);
    std::vector<ZelInt16> work(128);
    ZelUint8 cb = 0, cr = 0;
    for (auto _ : state) {
        work = res;
        f(work.data(), 30, 31, 0, &cb, &cr);
        benchmark::DoNotOptimize(cb);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

// A macroblock's source and prediction samples (prediction at stride 16, as the encoder keeps
// it), differing by small amounts as after a good prediction.
struct MbSamples {
    std::vector<ZelUint8> src, pred;
    static constexpr ZelInt32 kSrcStride = 64;
    MbSamples() : src(16 * kSrcStride), pred(256)
    {
        std::mt19937 rng(5);
        for (auto &x : pred) x = ZelUint8(40 + rng() % 160);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) src[std::size_t(r * kSrcStride + c)] = ZelUint8(pred[std::size_t(16 * r + c)] + rng() % 31 - 15);
    }
};

// The luma residual and its sixteen 4x4 blocks: formed in memory then coded (as before), or
// formed inside the transform (fused, eight or sixteen lanes), or the plain twin.
void DiffTransQuantLuma(benchmark::State &state, int how)
{
    const MbSamples m;
    alignas(16) ZelInt16 levels[256];
    ZelUint8 cbp = 0;
    for (auto _ : state) {
        if (how == 0) {
            for (int q = 0; q < 4; ++q) {
                const int x = 8 * (q % 2), y = 8 * (q / 2);
                ZelDiffBlock(m.src.data() + y * MbSamples::kSrcStride + x, MbSamples::kSrcStride, m.pred.data() + y * 16 + x,
                             16, levels + 64 * q, 8, 8, 8);
            }
            ZelTransQuantLuma4x4x16_Sse2_(levels, 28, 0, &cbp);
        } else if (how == 1) {
            ZelDiffTransQuantLuma4x4x16_Sse2_(m.src.data(), MbSamples::kSrcStride, m.pred.data(), 16, levels, 28, 0, &cbp);
        } else if (how == 3) {
            ZelDiffTransQuantLuma4x4x16_Avx2_(m.src.data(), MbSamples::kSrcStride, m.pred.data(), 16, levels, 28, 0, &cbp);
        } else {
            ZelDiffTransQuantLuma4x4x16_C_(m.src.data(), MbSamples::kSrcStride, m.pred.data(), 16, levels, 28, 0, &cbp);
        }
        benchmark::DoNotOptimize(cbp);
        benchmark::DoNotOptimize(levels);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

// Both chroma planes (the left and right 8x8 of the samples): residual blocks and sums in memory
// then the chroma AC slot (separate), or the slot that forms them itself.
void DiffChromaAc(benchmark::State &state, ZelDiffTransQuantChromaAcFn f, ZelTransQuantChromaAcFn separate)
{
    const MbSamples m;
    alignas(16) ZelInt16 blocks[128];
    ZelInt16 dc[8];
    ZelUint8 cb = 0, cr = 0;
    for (auto _ : state) {
        if (separate) {
            for (int k = 0; k < 8; ++k) {
                const int x = 8 * (k / 4) + 4 * (k % 2), y = 4 * ((k % 4) / 2);
                ZelDiffBlock(m.src.data() + y * MbSamples::kSrcStride + x, MbSamples::kSrcStride, m.pred.data() + y * 16 + x,
                             16, blocks + 16 * k, 4, 4, 4);
                int sum = 0;
                for (int i = 0; i < 16; ++i) sum += blocks[16 * k + i];
                dc[k] = ZelInt16(sum);
            }
            cb = cr = 0;
            separate(blocks, 30, 31, 0, &cb, &cr);
        } else {
            f(m.src.data(), m.src.data() + 8, MbSamples::kSrcStride, m.pred.data(), m.pred.data() + 8, 16, blocks, dc, 30,
              31, 0, &cb, &cr);
        }
        benchmark::DoNotOptimize(cb);
        benchmark::DoNotOptimize(dc);
        benchmark::DoNotOptimize(blocks);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

void InverseTransform4x4(benchmark::State &state)
{
    auto coefs = Residuals(16);
    ZelInt16 out[16];
    for (auto _ : state) {
        ZelH264InvTransform4x4_Sse_(coefs.data(), 4, out, 4);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

using McFn = void (*)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelInt32, ZelInt32, ZelInt32, ZelInt32);

void Mc(benchmark::State &state, McFn f, int width, int fx, int fy)
{
    constexpr int kStride = 96;
    static const std::vector<ZelUint8> plane = [] {
        std::mt19937 rng(4);
        std::vector<ZelUint8> p(kStride * 96);
        for (auto &s : p) s = ZelUint8(rng());
        return p;
    }();
    ZelUint8 out[16 * 16];
    for (auto _ : state) {
        f(plane.data() + 40 * kStride + 40, kStride, out, 16, fx, fy, width, width);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

using DeblockFn = void (*)(ZelUint8 *, ZelInt32, const ZelUint8 *, const ZelUint8 *, const ZelUint8 *,
                          const ZelUint8 *);

// One macroblock's edges in one direction: a smooth picture with a step at every block edge, so
// that most lines pass the alpha/beta tests; bS 2 inside (or on the middle edge only, as with the
// 8x8 transform), 4 (strong) or 2 on the macroblock edge.
// Chroma runs both planes (here two blocks of one plane, 16 samples apart) with one set of
// parameters: the two-plane vector kernel in one call, the plain one twice.
template <void (*Pair)(ZelUint8 *, ZelUint8 *, ZelInt32, const ZelUint8 *, const ZelUint8 *, const ZelUint8 *,
                       const ZelUint8 *)>
void ChromaPair(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta, const ZelUint8 *tc0,
                const ZelUint8 *bS)
{
    const ZelUint8 alphas[4] = {alpha[0], alpha[1], alpha[0], alpha[1]}, betas[4] = {beta[0], beta[1], beta[0], beta[1]};
    ZelUint8 tc[16];
    std::memcpy(tc, tc0, 8);
    std::memcpy(tc + 8, tc0, 8);
    Pair(pixels, pixels + 16, pitch, alphas, betas, tc, bS);
}

template <DeblockFn Plain>
void ChromaTwice(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta, const ZelUint8 *tc0,
                 const ZelUint8 *bS)
{
    Plain(pixels, pitch, alpha, beta, tc0, bS);
    Plain(pixels + 16, pitch, alpha, beta, tc0, bS);
}

void Deblock(benchmark::State &state, DeblockFn f, ZelUint8 edgeStrength, bool quarterEdges)
{
    constexpr int kPitch = 64;
    std::vector<ZelUint8> plane(kPitch * kPitch);
    for (int y = 0; y < kPitch; ++y)
        for (int x = 0; x < kPitch; ++x) plane[size_t(y * kPitch + x)] = ZelUint8(100 + ((x / 4 + y / 4) & 1) * 6);
    const auto original = plane;
    const ZelUint8 alpha[2] = {40, 40}, beta[2] = {12, 12};
    ZelUint8 bS[16], tc0[16];
    for (int i = 0; i < 16; ++i) {
        bS[i] = i < 4 ? edgeStrength : quarterEdges || i / 4 == 2 ? 2 : 0;
        tc0[i] = 3;
    }
    size_t k = 0;
    for (auto _ : state) {
        if ((++k & 255) == 0) plane = original; // keep the steps from flattening out
        f(plane.data() + 16 * kPitch + 16, kPitch, alpha, beta, tc0, bS);
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The intra 4x4 kernels on random neighbourhoods: every directional mode in turn, and the nine
// candidates with their SADs against a source block (all neighbours present).
void Directional4x4(benchmark::State &state, ZelH264Pred4x4DirectionalFn f)
{
    std::mt19937 rng(3);
    std::vector<ZelUint8> plane(64 * 64);
    for (auto &v : plane) v = ZelUint8(rng());
    ZelUint8 out[16];
    ZelUint32 mode = 3;
    for (auto _ : state) {
        f(plane.data() + 16 * 64 + 16, 64, mode, 1, out);
        mode = mode == 8 ? 3 : mode + 1;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// Intra_8x8 of one block with every neighbour there, the nine modes in turn.
void Pred8x8(benchmark::State &state, ZelH264IntraPred8x8Fn f)
{
    std::mt19937 rng(5);
    std::vector<ZelUint8> plane(64 * 64);
    for (auto &v : plane) v = ZelUint8(rng());
    ZelUint8 out[64];
    ZelUint32 mode = 0;
    for (auto _ : state) {
        f(plane.data() + 16 * 64 + 16, 64, out, 8, 15, mode);
        mode = mode == 8 ? 0 : mode + 1;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void Candidates4x4(benchmark::State &state, ZelH264Pred4x4CandidatesFn f)
{
    std::mt19937 rng(4);
    std::vector<ZelUint8> plane(64 * 64), source(16 * 16);
    for (auto &v : plane) v = ZelUint8(rng());
    for (auto &v : source) v = ZelUint8(rng());
    ZelUint8 pred[9][16];
    ZelUint32 sad[9];
    for (auto _ : state) {
        f(plane.data() + 16 * 64 + 16, 64, 112, 0x1FFu, source.data(), 16, pred, sad);
        benchmark::DoNotOptimize(sad);
        benchmark::DoNotOptimize(pred);
    }
    state.SetItemsProcessed(state.iterations());
}

// The Intra_16x16 decision over the four modes with both edges and the corner there, on random
// neighbourhoods and sources.
void Decide16x16(benchmark::State &state, ZelH264Pred16x16DecideFn f)
{
    std::mt19937 rng(5);
    std::vector<ZelUint8> plane(64 * 64), source(16 * 16);
    for (auto &v : plane) v = ZelUint8(rng());
    for (auto &v : source) v = ZelUint8(rng());
    ZelUint8 pred[256];
    ZelUint32 cost = 0;
    ZelUint8 mode = 0;
    for (auto _ : state) {
        f(plane.data() + 16 * 64 + 16, 64, 48, 11u, source.data(), 16, pred, &cost, &mode);
        benchmark::DoNotOptimize(cost);
        benchmark::DoNotOptimize(pred);
    }
    state.SetItemsProcessed(state.iterations());
}

void Register()
{
    ZelProcessorInfo info{};
    info.architecture = ZEL_PROCESSOR_ARCH_X86_64;
    struct Variant {
        const char *name;
        bool sse2, sse41;
    };
    for (const Variant &v : {Variant{"plain", false, false}, Variant{"sse2", true, false}, Variant{"sse41", true, true}}) {
        if (v.sse41 && !__builtin_cpu_supports("sse4.1")) continue;
        info.hasSse2 = v.sse2;
        info.hasSse41 = v.sse41;
        ZelH264EncoderSelectKernels_(&info);
        benchmark::RegisterBenchmark((std::string("TransQuant4x4/") + v.name).c_str(), TransQuant4x4, ZelTransQuant4x4);
        benchmark::RegisterBenchmark((std::string("TransQuant8x8x4/") + v.name).c_str(), TransQuant8x8x4,
                                     ZelTransQuant8x8x4);
        benchmark::RegisterBenchmark((std::string("TransQuantChromaAc/") + v.name).c_str(), ChromaAc,
                                     ZelTransQuantChromaAc);
        benchmark::RegisterBenchmark((std::string("DiffTransQuantChromaAc/separate/") + v.name).c_str(), DiffChromaAc,
                                     ZelDiffTransQuantChromaAc, ZelTransQuantChromaAc);
        benchmark::RegisterBenchmark((std::string("DiffTransQuantChromaAc/fused/") + v.name).c_str(), DiffChromaAc,
                                     ZelDiffTransQuantChromaAc, nullptr);
    }
    benchmark::RegisterBenchmark("DiffTransQuantLuma4x4x16/separate", DiffTransQuantLuma, 0);
    benchmark::RegisterBenchmark("DiffTransQuantLuma4x4x16/fused", DiffTransQuantLuma, 1);
    benchmark::RegisterBenchmark("DiffTransQuantLuma4x4x16/plain", DiffTransQuantLuma, 2);
    if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("DiffTransQuantLuma4x4x16/fused-avx2", DiffTransQuantLuma, 3);
        benchmark::RegisterBenchmark("DiffTransQuantChromaAc/fused/avx2", DiffChromaAc, ZelDiffTransQuantChromaAc_Avx2_,
                                     nullptr);
    }
    benchmark::RegisterBenchmark("InvTransform4x4/vector", InverseTransform4x4);
    benchmark::RegisterBenchmark("IntraDirectional4x4/plain", Directional4x4, ZelH264Pred4x4Directional_C_);
    if (__builtin_cpu_supports("ssse3")) {
        benchmark::RegisterBenchmark("IntraDirectional4x4/ssse3", Directional4x4, ZelH264Pred4x4Directional_Ssse3_);
    }
    benchmark::RegisterBenchmark("IntraPred8x8/plain", Pred8x8, ZelH264IntraPred8x8_C_);
    benchmark::RegisterBenchmark("IntraPred8x8/lines", Pred8x8, ZelH264IntraPred8x8_);
    if (__builtin_cpu_supports("ssse3"))
        benchmark::RegisterBenchmark("IntraPred8x8/ssse3", Pred8x8, ZelH264IntraPred8x8_Ssse3_);
    benchmark::RegisterBenchmark("IntraCandidates4x4/plain", Candidates4x4, ZelH264Pred4x4Candidates_C_);
    if (__builtin_cpu_supports("ssse3")) {
        benchmark::RegisterBenchmark("IntraCandidates4x4/ssse3", Candidates4x4, ZelH264Pred4x4Candidates_Ssse3_);
    }
    benchmark::RegisterBenchmark("IntraDecide16x16/plain", Decide16x16, ZelH264Pred16x16Decide_C_);
    benchmark::RegisterBenchmark("IntraDecide16x16/sse2", Decide16x16, ZelH264Pred16x16Decide_Sse2_);
    if (__builtin_cpu_supports("avx2"))
        benchmark::RegisterBenchmark("IntraDecide16x16/avx2", Decide16x16, ZelH264Pred16x16Decide_Avx2_);
    struct Position {
        const char *name;
        int fx, fy;
    };
    const Position positions[] = {{"b", 2, 0}, {"a", 1, 0}, {"h", 0, 2}, {"e", 1, 1}, {"j", 2, 2}, {"i", 1, 2}, {"f", 2, 1}};
    for (int width : {16, 8, 4}) {
        for (const Position &p : positions) {
            const std::string name = "LumaMc" + std::to_string(width) + "/" + p.name;
            benchmark::RegisterBenchmark((name + "/generic").c_str(), Mc, ZelH264LumaMc_C_, width, p.fx, p.fy);
            benchmark::RegisterBenchmark((name + "/vector").c_str(), Mc, ZelH264LumaMc_Sse_, width, p.fx, p.fy);
            if (__builtin_cpu_supports("avx2"))
                benchmark::RegisterBenchmark((name + "/avx2").c_str(), Mc, ZelH264LumaMc_Avx2_, width, p.fx, p.fy);
        }
    }
    struct Deblocker {
        const char *name;
        DeblockFn vector, plain, avx2;
    };
    const Deblocker deblockers[] = {{"LumaV", ZelH264DeblockLumaV_Sse_, ZelH264DeblockLumaV_C_, ZelH264DeblockLumaV_Avx2_},
                                    {"LumaH", ZelH264DeblockLumaH_Sse_, ZelH264DeblockLumaH_C_, ZelH264DeblockLumaH_Avx2_},
                                    {"ChromaPairV", ChromaPair<ZelH264DeblockChromaPairV_Sse_>,
                                     ChromaTwice<ZelH264DeblockChromaV_C_>, ChromaPair<ZelH264DeblockChromaPairV_Avx2_>},
                                    {"ChromaPairH", ChromaPair<ZelH264DeblockChromaPairH_Sse_>,
                                     ChromaTwice<ZelH264DeblockChromaH_C_>, ChromaPair<ZelH264DeblockChromaPairH_Avx2_>}};
    for (const Deblocker &d : deblockers) {
        for (ZelUint8 strength : {ZelUint8(4), ZelUint8(2)}) {
            for (bool quarter : {true, false}) {
                const std::string name = std::string("Deblock") + d.name + "/bS" + std::to_string(strength) +
                                         (quarter ? "" : "/middle");
                benchmark::RegisterBenchmark((name + "/plain").c_str(), Deblock, d.plain, strength, quarter);
                benchmark::RegisterBenchmark((name + "/vector").c_str(), Deblock, d.vector, strength, quarter);
                if (__builtin_cpu_supports("avx2"))
                    benchmark::RegisterBenchmark((name + "/avx2").c_str(), Deblock, d.avx2, strength, quarter);
            }
        }
    }
    for (int width : {8, 4, 2}) {
        const std::string name = "ChromaMc" + std::to_string(width) + "/3,5";
        benchmark::RegisterBenchmark((name + "/generic").c_str(), Mc, ZelH264ChromaMc_C_, width, 3, 5);
        benchmark::RegisterBenchmark((name + "/vector").c_str(), Mc, ZelH264ChromaMc_Sse_, width, 3, 5);
    }
}

const int kRegistered = (Register(), 0);

} // namespace
