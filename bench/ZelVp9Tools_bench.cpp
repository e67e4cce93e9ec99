// link: zel_vp9encoder zel_vp9codeccommon zel_videocodeccommon zel_base
// The shared VP9 tools above the sample kernels: the loop filter of a whole 720p frame through the
// region driver (edge words of 16x16 blocks with mixed transform sizes and skips, blocky content
// so that most edges filter), on the portable kernel slots and on the processor's, and the
// forward transforms of every size (portable only), the encoder's code-and-reconstruct of one block
// per size, and the inter prediction of a 16x16 block at a fractional position through the vector
// sub-sample kernels beside the per-sample scaled filters at step 16, which give the same samples.
// Items are frames or blocks; each ratio is portable time / vector time. The sub-sample kernels
// alone are measured in ZelVp9Kernels_bench.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelProcessor.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTransQuantRecon.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9TransQuant_.h"

namespace {

constexpr ZelUint32 kW = 1280, kH = 720;

struct Frame {
    ZelVideoCodecImage image{};
    ZelVp9LoopFilterCtx lf{};
    std::vector<ZelUint8> luma;
    ZelUint32 rows = 0;
    Frame()
    {
        ZelVideoCodecImageConstruct(&image, kW, kH, 96, 48, 0, false, 0, ZelAllocatorGetDefault());
        const ZelUint32 sbCols = (kW + 63) / 64, sbRows = (kH + 63) / 64;
        rows = sbRows * 8;
        ZelVp9LoopFilterConstruct_(&lf, sbCols * 8, rows, ZelAllocatorGetDefault());
        ZelVp9Hdr h{};
        h.loop_filter_level = 32;
        ZelVp9LoopFilterSetLevels_(&h, lf.levels);
        std::mt19937 rng(5);
        const ZelUint32 miCols = kW / 8, miRows = kH / 8;
        for (ZelUint32 r = 0; r < miRows; r += 2)
            for (ZelUint32 c = 0; c < miCols; c += 2)
                ZelVp9LoopFilterSetBlockEdges_(&lf, c, r, 4, 4, miCols, miRows, rng() % 3, rng() % 2, 0, 0, ZEL_VP9_DC_PRED,
                                               rng() % 4 == 0 ? 3 : -1);
        for (ZelUint32 y = 0; y < kH; ++y)
            for (ZelUint32 x = 0; x < kW; ++x)
                image.lumaOrigin[y * image.lumaPitch + x] = ZelUint8(90 + 3 * ((x / 8 + y / 8) % 4) + rng() % 2);
        for (ZelUint32 y = 0; y < kH / 2; ++y)
            for (ZelUint32 x = 0; x < kW / 2; ++x) {
                image.uOrigin[y * image.chromaPitch + x] = ZelUint8(120 + 2 * ((x / 8 + y / 8) % 3));
                image.vOrigin[y * image.chromaPitch + x] = ZelUint8(130 - 2 * ((x / 8 + y / 8) % 3));
            }
    }
    ~Frame()
    {
        ZelVp9LoopFilterDestruct_(&lf, rows, ZelAllocatorGetDefault());
        ZelVideoCodecImageDestruct(&image);
    }
};

void LoopFilter720p(benchmark::State &state, bool portable)
{
    // The processor record is read once the Os layer is up (the module brings it up).
    ZelVp9CodecCommonInitialize();
    Frame f;
    const ZelVp9LoopFilterKernelTable saved = ZelVp9LoopFilterKernels;
    ZelProcessorInfo plain{};
    if (portable)
        ZelVp9SetLoopFilterFunctions_(&plain);
    else
        ZelVp9CodecCommonSetSimdFunctions_(ZelProcessorGetInfo());
    for (auto _ : state) {
        ZelVp9LoopFilterRegion_(0, 0, (kW + 63) / 64, (kH + 63) / 64, &f.lf, &f.image, kW, kH);
        benchmark::ClobberMemory();
    }
    ZelVp9LoopFilterKernels = saved;
    state.SetItemsProcessed(state.iterations());
    state.counters["sse41"] = ZelProcessorGetInfo()->hasSse41;
    ZelVp9CodecCommonUninitialize();
}
BENCHMARK_CAPTURE(LoopFilter720p, Portable, true);
BENCHMARK_CAPTURE(LoopFilter720p, ProcessorKernels, false);

void Forward(benchmark::State &state, void (*f)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32), int n)
{
    std::mt19937 rng(9);
    std::vector<ZelInt16> residual(n * n), coeffs(n * n);
    for (auto &v : residual) v = ZelInt16(int(rng() % 61) - 30);
    for (auto _ : state) {
        f(residual.data(), n, coeffs.data(), n);
        benchmark::DoNotOptimize(coeffs.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(Forward, Dct4x4, ZelVp9FwdDct4x4_, 4);
BENCHMARK_CAPTURE(Forward, Adst4x4, ZelVp9FwdAdst4x4_, 4);
BENCHMARK_CAPTURE(Forward, Dct8x8, ZelVp9FwdDct8x8_, 8);
BENCHMARK_CAPTURE(Forward, Adst8x8, ZelVp9FwdAdst8x8_, 8);
BENCHMARK_CAPTURE(Forward, Dct16x16, ZelVp9FwdDct16x16_, 16);
BENCHMARK_CAPTURE(Forward, Adst16x16, ZelVp9FwdAdst16x16_, 16);
BENCHMARK_CAPTURE(Forward, Dct32x32, ZelVp9FwdDct32x32_, 32);

void CodeAndReconstruct(benchmark::State &state, ZelUint32 n)
{
    std::mt19937 rng(10);
    std::vector<ZelUint8> src(64 * 64), pred(64 * 64, 128), work(64 * 64);
    for (auto &v : src) v = ZelUint8(100 + rng() % 60);
    std::vector<ZelInt16> residual(64 * 64), coeffs(64 * 64), dequant(64 * 64);
    ZelUint32 count = 0;
    for (auto _ : state) {
        work = pred;
        ZelVp9TransformQuantRecon_(src.data(), 64, work.data(), 64, residual.data(), 64, coeffs.data(), 64, dequant.data(), 64, n, 40,
                                   40, 1, 0, &count);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(CodeAndReconstruct, 4x4, 4u);
BENCHMARK_CAPTURE(CodeAndReconstruct, 8x8, 8u);
BENCHMARK_CAPTURE(CodeAndReconstruct, 16x16, 16u);
BENCHMARK_CAPTURE(CodeAndReconstruct, 32x32, 32u);

struct Reference {
    std::vector<ZelUint8> plane = std::vector<ZelUint8>(256 * 256);
    std::vector<ZelUint8> scratch = std::vector<ZelUint8>(72 * 144), dst = std::vector<ZelUint8>(64 * 64);
    Reference()
    {
        std::mt19937 rng(12);
        for (auto &v : plane) v = ZelUint8(rng());
    }
    const ZelUint8 *At(int x, int y) const { return plane.data() + y * 256 + x; }
};

void InterBlock16(benchmark::State &state, bool portable)
{
    Reference r;
    const ZelVp9Mv mv{5, -3}; // phases 10 and 10 one row up
    for (auto _ : state) {
        if (portable) {
            ZelVp9ScaledFilterHor_(r.At(64, 60), 256, r.scratch.data(), 72, 10, 16, 16, 23, ZEL_VP9_INTER_FILT_EIGHTTAP);
            ZelVp9ScaledFilterVer_(r.scratch.data() + 3 * 72, 72, r.dst.data(), 64, 10, 16, 16, 16, ZEL_VP9_INTER_FILT_EIGHTTAP);
        } else {
            ZelVp9PredictBlock_(r.plane.data(), 256, r.scratch.data(), 72, ZEL_VP9_INTER_FILT_EIGHTTAP, &mv, 64, 64, 16, 16, 0x4000,
                                0x4000, 0, 0, r.dst.data(), 64);
        }
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(InterBlock16, PerSamplePortable, true);
BENCHMARK_CAPTURE(InterBlock16, VectorKernels, false);

} // namespace
