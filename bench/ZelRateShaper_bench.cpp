// link: zel_rateshaper zel_base
// Feeding and releasing through the rate shaper at 100 Mbit/s: each iteration feeds a burst of
// 1200-byte packets (a 720p frame's worth at 64) into the normal queue and runs the release loop
// once with its planned start far behind, so that the whole burst goes out back to back. The
// reference is what a shaper minimally does: a mutex-guarded std::deque of the same records,
// pushed and then popped into the same send callback.
// Run: taskset -c N build/bench/bench/ZelRateShaper_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "RateShaper/ZelRateShaper.h"
#include "RateShaper/ZelRateShaperModule.h"

namespace {

ZelAllocator gHeap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                      [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

std::uint64_t gSent = 0;
ZelBool Send(void *, void *packet, ZelUint, ZelUint)
{
    benchmark::DoNotOptimize(packet);
    ++gSent;
    return true;
}
void Drop(void *, void *) {}

void BM_ZelRateShaperFeedAndRelease(benchmark::State &state)
{
    const int burst = int(state.range(0));
    ZelRateShaperInitialize();
    ZelTimerManager tm;
    ZelTimerManagerConstruct(&tm, 4, 1, &gHeap);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelRateShaperParams params{};
    params.capacity = 2000;
    for (ZelUint &t : params.thresholds) t = ZEL_RATESHAPER_NoThreshold;
    params.minFrames = 2;
    params.thinDelay = 2000;
    params.statistics = true;
    ZelRateShaper shaper;
    ZelRateShaperConstruct(&shaper, &params, &tm, nullptr, Send, Drop, &gHeap);
    ZelRateShaperSetAvailableBandwidth(&shaper, 100000000);
    ZelUint16 seq = 0;
    ZelUint ts = 0;
    for (auto _ : state) {
        ++ts;
        for (int i = 0; i < burst; ++i) ZelRateShaperFeed(&shaper, &seq, 1200, ts, ++seq, 1, ZelUint(i % 3), 1);
        shaper.estimatedWake = ZelTimeGetCurrentMonotonicTime() - 1000000000;
        ZelRateShaperTimerCallback(&shaper.timer, &shaper);
    }
    state.SetItemsProcessed(state.iterations() * burst);
    ZelRateShaperDestruct(&shaper);
    ZelTimerManagerDestruct(&tm);
    ZelRateShaperUninitialize();
}
BENCHMARK(BM_ZelRateShaperFeedAndRelease)->Arg(1)->Arg(64);

struct Record {
    void *packet;
    std::uint32_t nBytes, rtpTimestamp;
    std::uint8_t dropCategory;
    std::int64_t feedTime;
    std::uint32_t srcId;
    std::uint16_t seqNum;
};

void BM_DequeFeedAndRelease(benchmark::State &state)
{
    const int burst = int(state.range(0));
    std::mutex mutex;
    std::deque<Record> queue;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    for (auto _ : state) {
        ++ts;
        for (int i = 0; i < burst; ++i) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back({&seq, 1200, ts, std::uint8_t(i % 3), ZelTimeGetCurrentMonotonicTime(), 1, ++seq});
        }
        for (;;) {
            Record r;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty()) break;
                r = queue.front();
                queue.pop_front();
            }
            Send(nullptr, r.packet, 1, r.rtpTimestamp);
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_DequeFeedAndRelease)->Arg(1)->Arg(64);

} // namespace
