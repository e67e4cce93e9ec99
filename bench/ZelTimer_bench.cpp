// link: zel_base
// Timer start and stop throughput of one timer thread of a ZelTimerManager, against a reference
// timer heap on std::priority_queue. The reference cannot remove an element from the middle, so
// it cancels lazily (a generation per timer; stale entries are skipped when they surface), the
// usual way such heaps serve timers that are stopped and restarted.
//
//   StartStop/n: start n timers at random expiries, then stop them all in random order (the
//                reference then drains its stale entries, the cost its lazy stops put off).
//   StartRun/n:  start n timers that are all due, then run them in one pass.
//   Restart/n:   with n timers pending, move one at random to a new random expiry.
// Run: taskset -c N build/bench/bench/ZelTimer_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "Os/ZelAllocator.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"

namespace {

void *HeapAllocate(ZelAllocator *, ZelSizeT size)
{
    return ::operator new(size);
}
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT)
{
    ::operator delete(p);
}
ZelAllocator gHeap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

constexpr ZelTime kFarAway = (ZelTime)3600 * ZEL_NSECS_PER_SEC;

bool Init()
{
    return ZelTimeInitialize() && ZelLogInitialize() && ZelTimerInitialize();
}

std::vector<ZelTime> RandomOffsets(std::size_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::vector<ZelTime> offsets(n);
    for (auto &o : offsets) o = 1 + (ZelTime)(random() % 1000000000);
    return offsets;
}

std::vector<std::size_t> RandomOrder(std::size_t n, unsigned seed)
{
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

ZelBool CountFired(ZelTimer *, void *data)
{
    ++*static_cast<std::uint64_t *>(data);
    return true;
}

void NoWake(ZelTimerManager *, void *, ZelTime) {}

// A manager of one timer thread with n constructed timers.
struct Timers {
    explicit Timers(std::size_t n) : timers(n)
    {
        ZelTimerManagerConstruct(&tm, 16, 1, &gHeap);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, NoWake, nullptr);
        for (auto &t : timers) ZelTimerConstruct(&t, CountFired, &fired, &tm);
    }
    ~Timers()
    {
        for (auto &t : timers) ZelTimerDestruct(&t);
        ZelTimerManagerDestruct(&tm);
    }
    ZelTimerManager tm;
    std::vector<ZelTimer> timers;
    std::uint64_t fired = 0;
};

// The reference: a min-heap of (expiry, timer, generation) entries with lazy cancellation. An
// entry is live while its generation is the timer's current one.
class ReferenceTimers {
public:
    explicit ReferenceTimers(std::size_t n) : generation_(n, 0), pending_(n, false) {}
    void Start(std::size_t id, ZelTime expiry)
    {
        SetPending(id, true);
        ++generation_[id];
        heap_.push({expiry, id, generation_[id]});
        // Keep stale entries from outgrowing the live ones.
        if (heap_.size() > 2 * pendingCount_ + 16) Compact();
    }
    void Stop(std::size_t id)
    {
        SetPending(id, false);
        ++generation_[id];
    }
    // Runs every live entry due at `now`; drops stale ones on the way.
    void Run(ZelTime now)
    {
        while (!heap_.empty() && heap_.top().expiry <= now) {
            const Entry e = heap_.top();
            heap_.pop();
            if (e.generation != generation_[e.id]) continue;
            SetPending(e.id, false);
            ++fired;
        }
    }
    // Removes every stale entry.
    void DrainStale() { Compact(); }
    std::uint64_t fired = 0;

private:
    struct Entry {
        ZelTime expiry;
        std::size_t id;
        std::uint64_t generation;
        bool operator>(const Entry &o) const { return expiry > o.expiry; }
    };
    void SetPending(std::size_t id, bool pending)
    {
        if (pending_[id] == pending) return;
        pending_[id] = pending;
        if (pending) {
            ++pendingCount_;
        } else {
            --pendingCount_;
        }
    }
    void Compact()
    {
        std::vector<Entry> keep;
        keep.reserve(pendingCount_);
        while (!heap_.empty()) {
            const Entry &top = heap_.top();
            if (pending_[top.id] && top.generation == generation_[top.id]) keep.push_back(top);
            heap_.pop();
        }
        for (const Entry &e : keep) heap_.push(e);
    }
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
    std::vector<std::uint64_t> generation_;
    std::vector<bool> pending_;
    std::size_t pendingCount_ = 0;
};

void BM_ZelTimerStartStop(benchmark::State &state)
{
    if (!Init()) state.SkipWithError("initialisation failed");
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Timers t(n);
    const auto offsets = RandomOffsets(n, 1);
    const auto order = RandomOrder(n, 2);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) ZelTimerStart(&t.timers[i], kFarAway + offsets[i]);
        for (std::size_t i : order) ZelTimerStop(&t.timers[i]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}

void BM_ReferenceHeapStartStop(benchmark::State &state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    ReferenceTimers r(n);
    const auto offsets = RandomOffsets(n, 1);
    const auto order = RandomOrder(n, 2);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) r.Start(i, now + kFarAway + offsets[i]);
        for (std::size_t i : order) r.Stop(i);
        r.DrainStale();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}

void BM_ZelTimerStartRun(benchmark::State &state)
{
    if (!Init()) state.SkipWithError("initialisation failed");
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Timers t(n);
    const auto offsets = RandomOffsets(n, 3);
    for (auto _ : state) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        for (std::size_t i = 0; i < n; ++i) ZelTimerStartAbsolute(&t.timers[i], now - offsets[i]);
        ZelTimerManagerExecute(&t.tm, 0);
    }
    benchmark::DoNotOptimize(t.fired);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ReferenceHeapStartRun(benchmark::State &state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    ReferenceTimers r(n);
    const auto offsets = RandomOffsets(n, 3);
    for (auto _ : state) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        for (std::size_t i = 0; i < n; ++i) r.Start(i, now - offsets[i]);
        r.Run(ZelTimeGetCurrentMonotonicTime());
    }
    benchmark::DoNotOptimize(r.fired);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ZelTimerRestart(benchmark::State &state)
{
    if (!Init()) state.SkipWithError("initialisation failed");
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Timers t(n);
    const auto offsets = RandomOffsets(4096, 4);
    const auto pick = RandomOrder(n, 5);
    for (std::size_t i = 0; i < n; ++i) ZelTimerStart(&t.timers[i], kFarAway + offsets[i % offsets.size()]);
    std::size_t k = 0;
    for (auto _ : state) {
        ZelTimerStart(&t.timers[pick[k % n]], kFarAway + offsets[k % offsets.size()]);
        ++k;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ReferenceHeapRestart(benchmark::State &state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    ReferenceTimers r(n);
    const auto offsets = RandomOffsets(4096, 4);
    const auto pick = RandomOrder(n, 5);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (std::size_t i = 0; i < n; ++i) r.Start(i, now + kFarAway + offsets[i % offsets.size()]);
    std::size_t k = 0;
    for (auto _ : state) {
        r.Start(pick[k % n], now + kFarAway + offsets[k % offsets.size()]);
        ++k;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_ZelTimerStartStop)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ReferenceHeapStartStop)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ZelTimerStartRun)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ReferenceHeapStartRun)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ZelTimerRestart)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ReferenceHeapRestart)->Arg(16)->Arg(1024)->Arg(65536);

} // namespace
