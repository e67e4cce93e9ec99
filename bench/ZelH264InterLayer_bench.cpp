// link: zel_h264codeccommon
// Inter-layer prediction per enhancement macroblock, as a regression baseline (no packaged
// library resamples between scalable layers to compare with): intra texture copy and 2:1
// upsampling with usable and with replicated borders, 2:1 residual upsampling with 4x4 and 8x8
// transforms and with the two-tap chroma path of other chroma phases, and motion and mode
// prediction over the enhancement picture of a 20 x 12 base at each ratio. Items are
// macroblocks. For instruction counts per call, e.g.
//   tools/callgrind_per_call.py ./ZelH264InterLayer_bench 'IntraUpsample' '^ZelResampleIntraBl'
// Run: taskset -c N build/bench/bench/ZelH264InterLayer_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

namespace {

// Each benchmark builds its own synthetic base picture with fixed-seed samples, residuals and
// macroblock records, then times one inter-layer routine on it. Setup stays outside the timed
// loop. The copy and the two upsamplers handle one macroblock per iteration and step through the
// picture, so the time averages over positions, while motion prediction covers a whole enhancement
// picture per iteration and scales its item count to match.
constexpr ZelUint32 kW = 20, kH = 12; // base macroblocks

// The image header img holds bare pointers into y, u and v, so those vectors must not be resized,
// nor the struct copied, while img is in use. The residual image res owns separate storage,
// released by the destructor.
struct Base {
    std::vector<ZelUint8> y, u, v;
    std::vector<ZelH264Mb> mbs;
    ZelVideoCodecImage img{};
    ZelVideoCodecImage res{};

    explicit Base(bool loneIntra) : y(256 * kW * kH), u(64 * kW * kH), v(64 * kW * kH), mbs(kW * kH)
    {
        // One generator feeds every field in turn, so an added or reordered draw changes all later
        // data and breaks comparison with earlier figures. The flag loneIntra draws nothing: both
        // settings get identical samples, residuals and motion.
        std::mt19937 rng(3);
        for (auto &s : y) s = ZelUint8(rng());
        for (size_t i = 0; i < u.size(); ++i) u[i] = ZelUint8(rng()), v[i] = ZelUint8(rng());
        ZelVideoCodecImageConstructHeader(&img, 16 * kW, 16 * kH);
        img.lumaOrigin = y.data(), img.uOrigin = u.data(), img.vOrigin = v.data();
        ZelVideoCodecImageConstructS16(&res, 16 * kW, 16 * kH, 16, 8, ZelAllocatorGetDefault());
        for (ZelUint32 r = 0; r < 16 * kH; ++r)
            for (ZelUint32 c = 0; c < 16 * kW; ++c)
                res.lumaOriginS16[r * res.lumaPitch + c] = ZelInt16(int(rng() % 61) - 30);
        for (ZelUint32 r = 0; r < 8 * kH; ++r)
            for (ZelUint32 c = 0; c < 8 * kW; ++c) {
                res.uOriginS16[r * res.chromaPitch + c] = ZelInt16(int(rng() % 31) - 15);
                res.vOriginS16[r * res.chromaPitch + c] = ZelInt16(int(rng() % 31) - 15);
            }
        for (ZelUint32 a = 0; a < kW * kH; ++a) {
            ZelH264Mb &m = mbs[a];
            // With loneIntra, only even columns of even rows stay intra, 60 of 240, so no two
            // intra macroblocks touch, even diagonally. Testing a % 2 as the column parity relies
            // on kW being even.
            m.mode = (loneIntra && (a % 2 || (a / kW) % 2)) ? ZEL_H264_MB_INTER : ZEL_H264_MB_INTRA4x4;
            m.coded_block_pattern = 15;
            // Offsets address the unpadded planes, 320 luma and 160 chroma samples per row.
            // Macroblock 21 (column 1, row 1) gets 16 * 320 + 16 = 5136 and 8 * 160 + 8 = 1288.
            m.lumaOffset = ZelInt32((a / kW) * 16 * 16 * kW + (a % kW) * 16);
            m.chromaOffset = ZelInt32((a / kW) * 8 * 8 * kW + (a % kW) * 8);
            for (int i = 0; i < 16; ++i) m.mvL0[i] = ZelH264Mv{ZelInt16(int(rng() % 9) - 4), ZelInt16(int(rng() % 9) - 4)};
            for (auto &r : m.ref_idx_l0) r = ZelUint8(rng() % 2);
        }
    }
    ~Base() { ZelVideoCodecImageDestruct(&res); }
};

ZelSvcResampleParams Params(int phase)
{
    ZelSvcResampleParams p{};
    p.chromaPhaseY = phase, p.refChromaPhaseY = phase;
    ZelSvcSetResamplePhases_(&p, 1);
    return p;
}

void IntraCopy(benchmark::State &state)
{
    Base b(false);
    ZelUint8 y[256], cb[64], cr[64];
    size_t k = 0;
    for (auto _ : state) {
        ZelResampleIntraBlCopy_(&b.img, &b.mbs[k++ % (kW * kH)], y, cb, cr, 16, 8);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations());
}

void IntraUpsample(benchmark::State &state)
{
    Base b(state.range(0) != 0);
    const ZelSvcResampleParams p = Params(0);
    ZelSvcIntraBlWork work;
    ZelUint8 y[256], cb[64], cr[64];
    ZelUint32 k = 0;
    for (auto _ : state) {
        // Raster walk over the 40 x 24 enhancement macroblocks, wrapping at the end: k = 85 gives
        // x = 5, yy = 2.
        ZelUint32 x = k % (2 * kW), yy = (k / (2 * kW)) % (2 * kH);
        ++k;
        ZelResampleIntraBl1To2_(&p, &b.img, b.mbs.data(), kW, kH, x, yy, &work, 1, y, cb, cr, 16, 8);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations());
}

void ResidualUpsample(benchmark::State &state)
{
    Base b(false);
    for (auto &m : b.mbs) m.transform_size_8x8_flag = ZelUint8(state.range(0));
    const ZelSvcResampleParams p = Params(int(state.range(1)));
    ZelH264EncSlice slice{};
    ZelUint32 k = 0;
    for (auto _ : state) {
        slice.mbX = k % (2 * kW), slice.mbY = (k / (2 * kW)) % (2 * kH);
        ++k;
        benchmark::DoNotOptimize(ZelResampleResidues1To2_(&p, &b.res, b.mbs.data(), kW, &slice));
        benchmark::DoNotOptimize(slice.baseResidualY);
    }
    state.SetItemsProcessed(state.iterations());
}

void MotionPrediction(benchmark::State &state)
{
    Base b(true);
    const ZelUint32 mode = ZelUint32(state.range(0));
    // Mode 0 keeps 20 x 12, mode 1 doubles to 40 x 24 and mode 2 gives 30 x 18. The 3:2 size is
    // exact only while kW and kH are even.
    const ZelUint32 elW = mode == 0 ? kW : mode == 1 ? 2 * kW : 3 * kW / 2;
    const ZelUint32 elH = mode == 0 ? kH : mode == 1 ? 2 * kH : 3 * kH / 2;
    std::vector<ZelH264Mb> el(elW * elH);
    const ZelInt32 offsets[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        ZelMbPredictFromBl2To3_(0, offsets, mode, 0, el.data(), b.mbs.data(), elW, elH, kW, kH, 0, elW * elH, 1);
        benchmark::DoNotOptimize(el.data());
    }
    state.SetItemsProcessed(state.iterations() * elW * elH);
}

} // namespace

BENCHMARK(IntraCopy);
BENCHMARK(IntraUpsample)->ArgName("replicated")->Arg(0)->Arg(1);
// The second and third rows each change one argument from the first, so the cost of either path
// shows up alone.
BENCHMARK(ResidualUpsample)->ArgNames({"t8x8", "chromaPhase"})->Args({0, 0})->Args({1, 0})->Args({0, -1});
BENCHMARK(MotionPrediction)->ArgName("ratio")->Arg(0)->Arg(1)->Arg(2);
