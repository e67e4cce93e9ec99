// link: zel_rateshaper zel_base
// One rate-tracker update with the rate read back, at one sample every 100 microseconds into a
// one-second window (10,000 samples held). The reference keeps every sample in a std::deque and
// drops those that left the window, summing as it goes.
// Run: taskset -c N build/bench/bench/ZelRateTracker_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <utility>

#include "Os/ZelOs.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "RateShaper/ZelRateTracker.h"

namespace {

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

constexpr ZelTime kWindow = 1000000000;
constexpr ZelTime kStep = 100000;

void BM_ZelRateTrackerUpdate(benchmark::State &state)
{
    ZelRateShaperInitialize();
    ZelRateTracker t;
    ZelRateTrackerConstruct(&t, kWindow, &gHeap);
    ZelTime now = kWindow;
    for (auto _ : state) {
        now += kStep;
        benchmark::DoNotOptimize(ZelRateTrackerUpdateAndGetRate(&t, 1200 * 8, now));
    }
    ZelRateTrackerDestruct(&t);
    ZelRateShaperUninitialize();
}
BENCHMARK(BM_ZelRateTrackerUpdate);

struct DequeWindow {
    std::deque<std::pair<ZelTime, std::uint32_t>> samples;
    std::uint64_t total = 0;
    std::uint32_t UpdateAndGetRate(std::uint32_t amount, ZelTime now)
    {
        samples.emplace_back(now, amount);
        total += amount;
        while (now - samples.front().first > kWindow) {
            total -= samples.front().second;
            samples.pop_front();
        }
        return static_cast<std::uint32_t>(total * 1000000000ull / kWindow);
    }
};

void BM_StdDequeWindowUpdate(benchmark::State &state)
{
    DequeWindow w;
    ZelTime now = kWindow;
    for (auto _ : state) {
        now += kStep;
        benchmark::DoNotOptimize(w.UpdateAndGetRate(1200 * 8, now));
    }
}
BENCHMARK(BM_StdDequeWindowUpdate);

} // namespace
