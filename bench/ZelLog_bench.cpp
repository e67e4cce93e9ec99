// link: zel_base
// A log call whose level and category no listener admits, against the floor it is meant to
// reach: one relaxed atomic load and a bit test.
// Run: taskset -c N build/bench/bench/ZelLog_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "Os/ZelLog.h"

namespace {

struct LogUp {
    LogUp()
    {
        ZelLogInitialize();
        category = ZelLogRegisterCategory("Bench", "Benchmark records");
        ZelLogListenerConstruct(&listener, [](ZelLogListener *, const ZelLogRecord *) {}, nullptr, &heap);
        ZelLogListenerSetLevelsAndCategories(&listener, "warning", false); // DEBUG stays disabled
        ZelLogAddListener(&listener);
    }
    ~LogUp()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
        ZelLogUninitialize();
    }
    ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                         [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    ZelLogListener listener;
    ZelInt category = -1;
};

LogUp &Log()
{
    static LogUp up;
    return up;
}

void BM_DisabledLogCall(benchmark::State &state)
{
    const ZelInt category = Log().category;
    int value = 42;
    for (auto _ : state) {
        ZEL_LOG_DEBUG(category, "Bench/Log", "value %d of %s", value, "something");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledLogCall);

std::atomic<ZelUint64> flagWord{0};

void BM_RelaxedAtomicLoad(benchmark::State &state)
{
    const ZelUint bit = static_cast<ZelUint>(Log().category) % 64;
    for (auto _ : state) {
        bool on = ((flagWord.load(std::memory_order_relaxed) >> bit) & 1) != 0;
        benchmark::DoNotOptimize(on);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RelaxedAtomicLoad);

// For scale: the test for code that prepares costly text, and an admitted record delivered to
// a listener that does nothing with it.
void BM_IsEnabledDisabled(benchmark::State &state)
{
    const ZelInt category = Log().category;
    for (auto _ : state) benchmark::DoNotOptimize(ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, category));
}
BENCHMARK(BM_IsEnabledDisabled);

void BM_EnabledLogCall(benchmark::State &state)
{
    const ZelInt category = Log().category;
    int value = 42;
    for (auto _ : state) ZEL_LOG_WARNING(category, "Bench/Log", "value %d of %s", value, "something");
}
BENCHMARK(BM_EnabledLogCall);

} // namespace
