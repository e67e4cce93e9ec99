// link: zel_client zel_testsignaling
// A room's selection update beside a std::set_difference reference doing the same work: the
// conference's selection of N entered participants rotates by one each round, the room numbers
// the first maxVideoSources (16) by generation and reports the difference against what it showed
// (new, renumbered and dropped participants). The reference keeps the shown ids sorted, numbers
// the new ones the same way and finds the three groups with std::set_difference and one merge.
// The room's pass also looks up each participant and its life under the room's mutex and raises
// the application's callback; the ratio is reference time / room time.
// Run: taskset -c N build/bench/bench/ZelRoomSelection_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelRoom.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "signaling/ZelTestRoomMembership.h"

namespace {

constexpr ZelUint32 kShown = 16;

std::vector<std::string> Ids(int n)
{
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back("participant-" + std::to_string(1000 + i));
    return ids;
}

struct RoomBed {
    ZelTimerLoop loop{};
    ZelUser user;
    zeltest::ScriptedRoomMembership membership;
    ZelRoom room;
    ZelRoomImpl *impl = nullptr;
    std::vector<ZelString> ids;
    explicit RoomBed(int n)
    {
        ZelClientInitialize();
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelTimerLoopConstruct(&loop, "SelectionBench", 0, 1, heap);
        ZelUserConstruct(&user, ZelTimerLoopGetTimerManager(&loop), nullptr, nullptr, 0, heap);
        ZelRoomImplConstruct(&room, &user, membership.membership(), false, nullptr, 0, heap);
        impl = ZelRoomGetImpl(&room);
        auto *l = reinterpret_cast<ZelRoomMembershipListener *>(impl);
        impl->listenerOps->EnterResult(l, membership.membership(), 0);
        ZelVector_ZelOccupant occupants;
        ZelVector_ZelOccupantConstruct(&occupants, heap);
        for (const std::string &id : Ids(n)) {
            ZelOccupant o;
            ZelOccupantConstruct(&o, id.c_str(), heap);
            ZelVector_ZelOccupantPushBack(&occupants, &o);
            ZelOccupantDestruct(&o);
            ZelString s;
            ZelStringConstructCStr(&s, id.c_str(), heap);
            ids.push_back(s);
        }
        impl->listenerOps->OccupantsChanged(l, membership.membership(), &occupants, nullptr, nullptr);
        ZelVector_ZelOccupantDestruct(&occupants);
        ZelRoomSetMaxVideoSources(&room, kShown);
    }
    ~RoomBed()
    {
        ZelRoomTerminate(&room);
        ZelRoomRelease(&room);
        for (ZelString &s : ids) ZelStringDestruct(&s);
        ZelUserDestruct(&user);
        ZelTimerLoopDestruct(&loop);
    }
    void Select(int round)
    {
        std::rotate(ids.begin(), ids.begin() + (round % 2 == 0 ? 1 : 0), ids.end());
        impl->listenerOps->SelectedParticipantsChanged(reinterpret_cast<ZelRoomMembershipListener *>(impl), membership.membership(),
                                                       ids.data(), reinterpret_cast<const void *>(ids.size()));
    }
};

void BM_RoomSelectionUpdate(benchmark::State &state)
{
    RoomBed bed(static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state) bed.Select(round++);
    benchmark::DoNotOptimize(bed.impl->shownParticipants.begin);
}
BENCHMARK(BM_RoomSelectionUpdate)->Arg(4)->Arg(16)->Arg(64);

// The reference: (id, generation) pairs sorted by id, the difference in three groups.
using Shown = std::vector<std::pair<std::string, int>>;
Shown Number(const std::vector<std::string> &selected)
{
    Shown n;
    for (const std::string &id : selected) {
        n.emplace_back(id, static_cast<int>(n.size()));
        if (n.size() >= kShown) break;
    }
    std::sort(n.begin(), n.end());
    return n;
}

void BM_SetDifferenceReference(benchmark::State &state)
{
    std::vector<std::string> ids = Ids(static_cast<int>(state.range(0)));
    Shown shown;
    int round = 0;
    const auto byId = [](const auto &a, const auto &b) { return a.first < b.first; };
    for (auto _ : state) {
        std::rotate(ids.begin(), ids.begin() + (round++ % 2 == 0 ? 1 : 0), ids.end());
        Shown next = Number(ids);
        Shown added, removed, changed;
        std::set_difference(next.begin(), next.end(), shown.begin(), shown.end(), std::back_inserter(added), byId);
        std::set_difference(shown.begin(), shown.end(), next.begin(), next.end(), std::back_inserter(removed), byId);
        for (auto o = shown.begin(), m = next.begin(); o != shown.end() && m != next.end();) {
            if (o->first < m->first) ++o;
            else if (m->first < o->first) ++m;
            else {
                if (o->second != m->second) changed.push_back(*m);
                ++o, ++m;
            }
        }
        benchmark::DoNotOptimize(added.data());
        benchmark::DoNotOptimize(removed.data());
        benchmark::DoNotOptimize(changed.data());
        shown.swap(next);
    }
}
BENCHMARK(BM_SetDifferenceReference)->Arg(4)->Arg(16)->Arg(64);

} // namespace
