// link: zel_h264encoder zel_h264codeccommon
// Inter decisions per macroblock on one 640 x 352 layer picture whose content moves by a smooth
// field of sub-sample vectors: the base-layer decision (Fast search, all shapes, early skip off)
// against the enhancement-layer ones on the same content: the decision from inherited motion
// (vectors of a half-size base layer scaled up, so coarse and broken at some edges: the full
// search runs where they break) and the full enhancement-layer search on every macroblock.
// Counters: microseconds and block SADs per macroblock (us_per_mb is printed as a rate with an
// "s" suffix: read it as microseconds), the share of macroblocks that took the full search.
// Run: ./ZelH264ElDecision_bench --benchmark_min_time=1
// Instructions per macroblock: tools/callgrind_per_call.py build/rel/bench/ZelH264ElDecision_bench
// '^ElFullSearch$' '^ZelMEInterPredictionElFull_$' (and likewise for the other two).
// Figures measured so far: bench/results/h264.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "../tests/common/ZelH264MeTestKit.h"
#include "Video/CodecCommon/ZelVideoCodecCommonConfig.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Encoder/ZelH264ElDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeDecision.h"

namespace {

constexpr ZelUint32 kW = 40, kH = 22;

ZelAllocator *Heap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

double Content(double x, double y, int t)
{
    const double mx = x - 1.3 * t + 2.0 * std::sin(y * 0.02 + t * 0.3);
    const double my = y - 0.6 * t + 1.5 * std::cos(x * 0.015);
    return 128 + 50 * std::sin(mx * 0.11 + my * 0.07) + 40 * std::cos(mx * 0.05 - my * 0.13) +
           20 * std::sin(mx * 0.31) * std::cos(my * 0.27);
}

struct Picture {
    zeltest::MeLayer l{kW, kH, Heap()};
    ZelVideoMeConfig me{};
    std::vector<ZelUint8> avail = std::vector<ZelUint8>(kW * kH), edges = std::vector<ZelUint8>(kW * kH);
    std::vector<ZelUint32> noSkip = std::vector<ZelUint32>(kW * kH, 1);
    std::vector<ZelInt16> wMinX, wMaxX, wMinY, wMaxY;
    std::vector<ZelH264Mv> snapshot = std::vector<ZelH264Mv>(16 * kW * kH);
    std::vector<ZelH264Mb> inherited;
    Picture()
    {
        ZelVideoMeConfigConstruct(&me, ZelVideoMeMethodFast, ZelVideoMeAccuracyModeQtrPel, 16, 16, true, false, false,
                                  false, ZelVideoMeNonSquareBlockModeAll, false, false, true, true, true, false, 1,
                                  false, Heap());
        sLyrData &layer = l.layer;
        layer.meConfig = &me;
        layer.sMode = 1;
        layer.noSkip = noSkip.data();
        for (int t = 0; t < 2; ++t)
            zeltest::MeLayer::PaintAll(t == 0 ? l.ref : l.cur, [t](int x, int y) {
                return int(std::lround(std::fmin(255.0, std::fmax(0.0, Content(x, y, t)))));
            });
        for (ZelUint32 u = 0; u < kW; ++u) {
            wMinX.push_back(ZelInt16(-(16 * int(u) + 16)));
            wMaxX.push_back(ZelInt16(16 * int(kW - u) + 16));
        }
        for (ZelUint32 v = 0; v < kH; ++v) {
            wMinY.push_back(ZelInt16(-(16 * int(v) + 16)));
            wMaxY.push_back(ZelInt16(16 * int(kH - v) + 16));
        }
        layer.windowMinX = wMinX.data();
        layer.windowMaxX = wMaxX.data();
        layer.windowMinY = wMinY.data();
        layer.windowMaxY = wMaxY.data();
        std::mt19937 rng(3);
        for (ZelUint32 m = 0; m < kW * kH; ++m) {
            const ZelUint32 x = m % kW, y = m / kW;
            avail[m] = ZelUint8((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0) | (y > 0 && x + 1 < kW ? 2 : 0) | (x > 0 && y > 0 ? 1 : 0));
            edges[m] = ZelUint8((x > 0 ? 8 : 0) | (x + 1 < kW ? 16 : 0) | (y > 0 ? 4 : 0) | (y + 1 < kH ? 32 : 0));
            ZelH264Mb &mb = l.mbs[m];
            mb.qp = 31;
            mb.mode = ZEL_H264_MB_INTER + ZEL_H264_MB_BASEMOTION;
            mb.mb_type = 0;
            mb.base_mode_flag = 1;
            for (ZelUint8 &f : mb.motion_prediction_flag_l0) f = 1;
            // The pan in quarter samples on the base layer's half-sample grid (a base vector
            // doubled), with an occasional wrong one.
            const ZelInt16 vx = ZelInt16(rng() % 9 == 0 ? 8 * int(rng() % 5) - 16 : 6);
            const ZelInt16 vy = ZelInt16(rng() % 9 == 0 ? 8 * int(rng() % 5) - 16 : 2);
            for (ZelH264Mv &v : mb.mvL0) v = ZelH264Mv{vx, vy};
        }
        layer.mbAvailability = avail.data();
        layer.edgeAvailability = edges.data();
        layer.inheritedMvs = snapshot.data();
        ZelMESnapshotInheritedMvs_(&layer, 0, kW * kH - 1);
        inherited = l.mbs;
        for (ZelUint32 m = 0; m < kW * kH; ++m) {
            const ZelVideoCodecImage &c = l.cur.image, &r = l.ref.image;
            l.info[m].zeroMvSad = ZelSad16x16(c.lumaOrigin + l.mbs[m].srcLumaOffset, ZelInt32(c.lumaPitch),
                                              r.lumaOrigin + l.mbs[m].lumaOffset, ZelInt32(r.lumaPitch));
        }
    }
    ~Picture() { ZelVideoMeConfigDestruct(&me); }
};

Picture &Shared()
{
    static Picture p;
    return p;
}

enum class Kind { Base, ElInherited, ElFull };

void Decide(benchmark::State &state, Kind kind)
{
    Picture &p = Shared();
    sLyrData &layer = p.l.layer;
    ZelH264MeContext ctx;
    ZelH264MeContextInit(&ctx);
    ZelMEConfigure_(&layer, &p.me, &ctx);
    auto slice = std::make_unique<ZelH264EncSlice>();
    const ZelUint32 lambda = ZelH264MeLambdaTable[31];
    const ZelUint32 mbs = kW * kH;
    ZelUint64 pictures = 0, full = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.l.mbs = p.inherited;
        layer.mbs = p.l.mbs.data();
        ZelMESnapshotInheritedMvs_(&layer, 0, mbs - 1);
        state.ResumeTiming();
        for (ZelUint32 m = 0; m < mbs; ++m) {
            ZelH264Mb &mb = p.l.mbs[m];
            slice->mbAddr = m;
            slice->mbX = m % kW;
            slice->mbY = m / kW;
            ZelH264FillMbNeighbours_(&mb, p.avail[m], kW, &slice->nbr);
            ZelUint32 cost = ZEL_H264_ME_NO_COST;
            switch (kind) {
            case Kind::Base: ZelMEInterPredictionBl_(&ctx, &layer, slice.get(), &mb, &p.l.info[m], lambda, p.avail[m], &cost); break;
            case Kind::ElInherited: ZelMEInterDecisionEl_(&ctx, &layer, slice.get(), &mb, &p.l.info[m], lambda, &cost); break;
            case Kind::ElFull:
                ZelMEInterPredictionElFull_(&ctx, &layer, slice.get(), &mb, &p.l.info[m], lambda, p.avail[m], &cost);
                break;
            }
            full += kind != Kind::Base && mb.mode == ZEL_H264_MB_INTER;
            benchmark::DoNotOptimize(cost);
        }
        ++pictures;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * mbs);
    state.counters["us_per_mb"] =
        benchmark::Counter(double(state.iterations()) * mbs * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["sads_per_mb"] = double(ctx.sadCount) / (double(pictures) * mbs);
    state.counters["own_motion_share"] = double(full) / (double(pictures) * mbs);
}

void BaseLayerDecision(benchmark::State &state)
{
    Decide(state, Kind::Base);
}

void ElDecisionFromInheritedMotion(benchmark::State &state)
{
    Decide(state, Kind::ElInherited);
}

void ElFullSearch(benchmark::State &state)
{
    Decide(state, Kind::ElFull);
}

} // namespace

BENCHMARK(BaseLayerDecision)->Unit(benchmark::kMillisecond);
BENCHMARK(ElDecisionFromInheritedMotion)->Unit(benchmark::kMillisecond);
BENCHMARK(ElFullSearch)->Unit(benchmark::kMillisecond);
