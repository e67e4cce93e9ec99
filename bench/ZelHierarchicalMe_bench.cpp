// link: zel_videocodeccommon zel_videocommon
// The coarse motion search on a 320 x 180 quarter-size picture (80 x 45 blocks, every second
// block of every second row, ranges 8 and 8) against an exhaustive search of every block over
// the same window with the same 8x8 SAD kernel, for 4x4 and 8x8 block modes.
// Run: taskset -c N build/bench/bench/ZelHierarchicalMe_bench
// (figures measured so far: bench/results/video.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/CodecCommon/ZelHierarchicalMe.h"
#include "Video/Common/ZelVideoDsp.h"

namespace {

constexpr int kW = 320, kH = 180, kMargin = 32, kPitch = kW + 2 * kMargin;
constexpr int kBlocksX = kW / 4, kBlocksY = kH / 4;
constexpr ZelUint32 kEarlyExit[1] = {4000};

struct Pictures {
    Pictures() : current(std::size_t(kPitch) * (kH + 2 * kMargin)), reference(current.size())
    {
        std::mt19937 rng(9);
        for (auto &v : reference) v = ZelUint8(rng());
        // The current picture: the reference moved by (3, -2) with a little noise.
        for (int y = -kMargin + 4; y < kH + kMargin - 4; ++y)
            for (int x = -kMargin + 4; x < kW + kMargin - 4; ++x)
                Cur(x, y) = ZelUint8(Ref(x + 3, y - 2) + rng() % 4);
    }
    ZelUint8 &Cur(int x, int y) { return current[std::size_t((y + kMargin) * kPitch + x + kMargin)]; }
    ZelUint8 &Ref(int x, int y) { return reference[std::size_t((y + kMargin) * kPitch + x + kMargin)]; }
    const ZelUint8 *CurOrigin() const { return current.data() + kMargin * kPitch + kMargin; }
    const ZelUint8 *RefOrigin() const { return reference.data() + kMargin * kPitch + kMargin; }
    std::vector<ZelUint8> current, reference;
};

void BM_CoarseSearch(benchmark::State &state)
{
    Pictures p;
    ZelHierarchicalMeGrid grid;
    if (ZelHierarchicalMeGridConstruct(&grid, kBlocksX, kBlocksY, 2, 2, 8, 8, ZelUint32(state.range(0)),
                                       ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("no grid");
        return;
    }
    std::fill(grid.done, grid.done + grid.count, 0);
    ZelHierarchicalMeSetPictureParams(&grid, 0, 0, 4);
    for (auto _ : state) {
        ZelHierarchicalMeSearch(&grid, p.CurOrigin(), kPitch, p.RefOrigin(), kPitch, 0, grid.count - 1, kEarlyExit);
        ZelHierarchicalMeFill(&grid, p.CurOrigin(), kPitch, p.RefOrigin(), kPitch, 0, grid.count - 1, false);
        benchmark::DoNotOptimize(grid.vectors[kBlocksX + 2]);
    }
    ZelHierarchicalMeGridDestruct(&grid);
}

void BM_ExhaustiveSearch(benchmark::State &state)
{
    Pictures p;
    std::vector<ZelUint32> vectors(kBlocksX * kBlocksY);
    for (auto _ : state) {
        for (int r = 0; r < kBlocksY; ++r)
            for (int m = 0; m < kBlocksX; ++m) {
                const ZelUint8 *a = p.CurOrigin() + 4 * r * kPitch + 4 * m;
                ZelUint32 best = 0xFFFFFFFFu, bestVec = 0;
                for (int dx = -8; dx <= 8; ++dx)
                    for (int dy = -8; dy <= 8; ++dy) {
                        const ZelUint32 sad = ZelSad8x8_Sse_(a, kPitch, a - p.CurOrigin() + p.RefOrigin() + dy * kPitch + dx, kPitch);
                        if (sad < best) {
                            best = sad;
                            bestVec = ZEL_HME_VECTOR(dx, dy);
                        }
                    }
                vectors[std::size_t(r * kBlocksX + m)] = bestVec;
            }
        benchmark::DoNotOptimize(vectors.data());
    }
}

} // namespace

BENCHMARK(BM_CoarseSearch)->Arg(4)->Arg(8);
BENCHMARK(BM_ExhaustiveSearch);
