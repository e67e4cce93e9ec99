// link: zel_ui zel_base
// Conference tiles at their largest: 96 remote participants with cameras over 4 views. Two
// measures, each against the 33 ms a frame may take at 30 frames a second (the budget is the
// yardstick here: divide the time by 33 ms): a full layout pass
// (sort, distribution, slots from the layout maker, slot exchange, stream requests), and one
// frame step while all 96 tiles animate.
// Run: taskset -c N build/bench/bench/ZelConferenceTiles_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelConferenceTiles.h"
#include "Ui/ZelUi.h"

namespace {

struct Conference {
    ZelConferenceTiles *tiles = nullptr;
    std::vector<ZelConferenceTilesView *> views;
    std::vector<ZelConferenceTilesParticipant *> people;
    std::vector<ZelConferenceTilesStream *> streams;
    Conference()
    {
        ZelUiInitialize();
        tiles = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, nullptr, ZelAllocatorGetDefault());
        for (int i = 0; i < 4; ++i) {
            views.push_back(ZelConferenceTilesCreateView(tiles));
            const ZelRect r{0, 0, 1920, 1080};
            ZelConferenceTilesViewSetPosition(views.back(), &r, true);
        }
        ZelConferenceTilesSetMaxDynamicStreams(tiles, 16);
        for (int i = 0; i < 96; ++i) {
            people.push_back(ZelConferenceTilesAddParticipant(tiles, "P", true, nullptr));
            streams.push_back(ZelConferenceTilesParticipantAddStream(people.back(), ZEL_CONFERENCETILES_KIND_CAMERA, "C", nullptr));
        }
    }
    ~Conference()
    {
        for (auto *s : streams) ZelConferenceTilesStreamRemove(s);
        for (auto *p : people) ZelConferenceTilesParticipantRemove(p);
        for (auto *v : views) ZelConferenceTilesDestroyView(tiles, v);
        ZelConferenceTilesDestruct(tiles);
        ZelConferenceTilesResetAnimationDurations();
        ZelUiUninitialize();
    }
};

void Report(benchmark::State &state) { state.SetLabel("frame budget 33 ms"); }

void BM_LayoutPass96TilesOver4Views(benchmark::State &state)
{
    Conference c;
    ZelConferenceTilesScaleAnimationDurations(0.0); // every pass ends at once
    for (auto _ : state) {
        state.PauseTiming();
        while (ZelConferenceTilesGetLayoutState(c.tiles) != 0) ZelConferenceTilesDoLayout(c.tiles);
        ZelConferenceTilesSetBigTileCount(c.tiles, -1); // asks for a layout
        state.ResumeTiming();
        ZelConferenceTilesDoLayout(c.tiles); // the pass
    }
    Report(state);
}
BENCHMARK(BM_LayoutPass96TilesOver4Views)->Unit(benchmark::kMicrosecond);

void BM_FrameStep96AnimatingTiles(benchmark::State &state)
{
    Conference c;
    ZelConferenceTilesScaleAnimationDurations(1e6); // the tiles keep moving
    ZelConferenceTilesDoLayout(c.tiles);
    for (auto _ : state) ZelConferenceTilesDoLayout(c.tiles);
    Report(state);
}
BENCHMARK(BM_FrameStep96AnimatingTiles)->Unit(benchmark::kMicrosecond);

} // namespace
