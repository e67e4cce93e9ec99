// link: zel_h264codeccommon
// Per-macroblock neighbour context and motion-vector prediction of a 1280x720 P picture (80 x 45
// macroblocks with a mix of inter, skipped and intra neighbours): the CAVLC and the CABAC fill,
// each followed by the predictions a decoder makes for a macroblock (P_Skip vector, 16x16, both
// 16x8 and 8x16 halves, four 8x8 partitions). Items are macroblocks. This is the baseline that
// the decoder's whole-picture comparison with `ffmpeg -threads 1` builds on; no outside program
// runs these steps alone. For instruction counts run one case under callgrind, e.g.
//   valgrind --tool=callgrind ./ZelH264Mb_bench --benchmark_filter=Cabac --benchmark_min_time=0.2
// Run: taskset -c N build/bench/bench/ZelH264Mb_bench
// (figures measured so far: bench/results/h264.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

namespace {

constexpr ZelUint32 kW = 80, kH = 45;

struct Picture {
    std::vector<ZelH264Mb> mbs = std::vector<ZelH264Mb>(kW * kH);
    std::vector<ZelUint8> avail = std::vector<ZelUint8>(kW * kH);
    Picture()
    {
        std::uint32_t seed = 12345;
        for (ZelUint32 a = 0; a < kW * kH; ++a) {
            seed = seed * 1103515245u + 12345u;
            ZelH264Mb &m = mbs[a];
            const ZelUint32 kind = (seed >> 16) % 10;
            m.mode = kind < 6 ? ZelUint8(ZEL_H264_MB_INTER) : (kind < 9 ? ZelUint8(ZEL_H264_MB_PSKIP) : 2);
            for (int k = 0; k < 16; ++k) {
                m.mvL0[k] = ZelH264Mv{ZelInt16(int((seed >> 8) & 63) - 32 + k), ZelInt16(int((seed >> 20) & 31) - 16)};
                m.mvdL0[k] = ZelH264Mv{ZelInt16(k & 3), ZelInt16(-(k & 1))};
            }
            for (int k = 0; k < 4; ++k) m.ref_idx_l0[k] = ZelUint8((seed >> (24 + k)) & 1);
            m.coded_block_pattern = ZelUint8((seed >> 10) & 0x2F);
            const ZelUint32 x = a % kW, y = a / kW;
            avail[a] = ZelUint8((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0) | (y > 0 && x + 1 < kW ? 2 : 0) |
                                (y > 0 && x > 0 ? 1 : 0));
        }
    }
};

// The predictions of one macroblock, the current partitions written back as a decoder does.
void Predict(ZelH264MbNeighbours &n, ZelUint8 availability, std::int64_t &sink)
{
    ZelH264Mv v{};
    ZelH264PredictPSkipMv_(n.mvCache, n.refIdxCache, availability, &v);
    sink += v.x;
    ZelH264MedianMvPred_(n.mvCache, n.refIdxCache, 0, &v);
    sink += v.y;
    for (ZelUint32 part : {0u, 2u}) {
        ZelH264PredictMv_(n.mvCache, n.refIdxCache, true, false, 0, part, 0, 3, &v);
        sink += v.x;
    }
    for (ZelUint32 part : {0u, 1u}) {
        ZelH264PredictMv_(n.mvCache, n.refIdxCache, false, true, 1, part, 0, 1, &v);
        sink += v.y;
    }
    static constexpr int kFirstCell[4] = {7, 9, 19, 21};
    static constexpr int kRefCell[4] = {5, 6, 9, 10};
    for (ZelUint32 part = 0; part < 4; ++part) {
        ZelH264PredictMv_(n.mvCache, n.refIdxCache, false, false, 0, part, 0, 1, &v);
        n.mvCache[kFirstCell[part]] = v;
        n.refIdxCache[kRefCell[part]] = 0;
        sink += v.x;
    }
}

void FillCavlc(benchmark::State &state)
{
    Picture p;
    ZelH264MbNeighbours n{};
    std::int64_t sink = 0;
    for (auto _ : state) {
        for (ZelUint32 a = 0; a < kW * kH; ++a) {
            ZelH264FillMbNeighbours_(&p.mbs[a], p.avail[a], kW, &n);
            Predict(n, p.avail[a], sink);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kW * kH));
}
BENCHMARK(FillCavlc);

void FillCabac(benchmark::State &state)
{
    Picture p;
    ZelH264EncSlice slice{};
    slice.sh.slice_type = ZEL_H264_SLICE_P;
    std::int64_t sink = 0;
    for (auto _ : state) {
        for (ZelUint32 a = 0; a < kW * kH; ++a) {
            ZelH264FillMbNeighboursCabac_(&p.mbs[a], p.avail[a], kW, &slice);
            Predict(slice.nbr, p.avail[a], sink);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kW * kH));
}
BENCHMARK(FillCabac);

} // namespace
