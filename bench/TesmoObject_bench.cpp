// link: zel_tesmoclient zel_base
// Public object handles against the standard library's: copying and releasing a strong handle,
// and locking a weak one (std::shared_ptr, std::weak_ptr); and the file log sink against fwrite
// of the same formatted line. Report peer time / our time.
// Run: taskset -c N build/bench/bench/TesmoObject_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"

namespace {

// Times handle copies, weak locks and file logging, each beside a standard-library counterpart.
// Object is the small payload that both kinds of pointer own, and Handle ties a ZelSharedPtr to a
// scope. The loops over ZelSharedPtr release their strong handle by an explicit call in the same
// iteration, where std::shared_ptr does it at the end of the loop body.
struct Object {
    int value = 7;
};

// Undoes what Handle's constructor did, in reverse: ends the object's life, then returns the
// memory to the same allocator with the size it was requested with.
void DeleteObject(void *object, ZelAllocator *allocator)
{
    static_cast<Object *>(object)->~Object();
    ZelAllocatorDeallocate(allocator, object, sizeof(Object));
}

// Holds one strong reference for the whole benchmark, so releasing a copy in the loop does not
// bring the count to zero or run DeleteObject.
struct Handle {
    ZelSharedPtr h;
    Handle()
    {
        ZelAllocator *a = ZelMallocAllocatorGetDefault();
        ZelSharedPtrConstruct(&h, new (ZelAllocatorAllocate(a, sizeof(Object))) Object, a, DeleteObject);
    }
    ~Handle() { ZelSharedPtrDestruct(&h); }
};

void HandleCopy(benchmark::State &state)
{
    Handle handle;
    for (auto _ : state) {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, &handle.h);
        benchmark::DoNotOptimize(copy.object);
        ZelSharedPtrDestruct(&copy);
    }
}
BENCHMARK(HandleCopy);

void StdSharedPtrCopy(benchmark::State &state)
{
    auto handle = std::make_shared<Object>();
    for (auto _ : state) {
        std::shared_ptr<Object> copy = handle;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(StdSharedPtrCopy);

void WeakLock(benchmark::State &state)
{
    Handle handle;
    // Weak and strong handles share one C type, so the calls must keep them apart: this one ends
    // with ZelWeakPtrRelease, not ZelSharedPtrDestruct.
    ZelSharedPtr weak;
    ZelWeakPtrConstructFromShared(&weak, &handle.h);
    for (auto _ : state) {
        ZelSharedPtr strong;
        // The handle outlives the loop, so it is the successful lock that is timed, not the
        // expired case.
        ZelWeakPtrLock(&weak, &strong);
        benchmark::DoNotOptimize(strong.object);
        ZelSharedPtrDestruct(&strong);
    }
    ZelWeakPtrRelease(&weak, "bench");
}
BENCHMARK(WeakLock);

void StdWeakLock(benchmark::State &state)
{
    auto handle = std::make_shared<Object>();
    std::weak_ptr<Object> weak = handle;
    for (auto _ : state) {
        std::shared_ptr<Object> strong = weak.lock();
        benchmark::DoNotOptimize(strong.get());
    }
}
BENCHMARK(StdWeakLock);

const std::string kMessage(100, 'm');

void FileLog(benchmark::State &state)
{
    ZelOsInitialize();
    const ZelInt category = ZelLogRegisterCategory("Bench", "File log throughput");
    const std::string path = (std::filesystem::temp_directory_path() / "tesmo-bench-file.log").string();
    TesmoFileLogger f;
    if (TesmoFileLoggerConstruct(&f, path.c_str(), nullptr) == nullptr) {
        state.SkipWithError("file sink");
        return;
    }
    for (auto _ : state) ZEL_LOG_WARNING(category, "bench/TesmoObject_bench", "%s", kMessage.c_str());
    TesmoFileLoggerDestruct(&f);
    // Counts the message alone, 100 bytes per iteration, without the line's prefix. Fwrite counts
    // the same way, so the two rates compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kMessage.size()));
    // Clears the plain name and four numbered ones, such as tesmo-bench-file-2.log; a name with no
    // file behind it is no error for remove.
    for (const char *suffix : {"", "-0", "-1", "-2", "-3"})
        std::filesystem::remove(std::filesystem::temp_directory_path() / ("tesmo-bench-file" + std::string(suffix) + ".log"));
    ZelOsUninitialize();
}
BENCHMARK(FileLog);

// The same line the log writes, formatted and written with fwrite and flushed per record as the
// sink does.
void Fwrite(benchmark::State &state)
{
    const std::string path = (std::filesystem::temp_directory_path() / "tesmo-bench-fwrite.log").string();
    FILE *file = std::fopen(path.c_str(), "w");
    // Must hold the whole line: on truncation snprintf returns the untruncated length, and fwrite
    // would then read past the buffer. The 100-character message and its short prefix fit well
    // within 512.
    char line[512];
    for (auto _ : state) {
        const int n = std::snprintf(line, sizeof line, "%s %s %s %s:%d %s(): %s\n", "2026-01-01 00:00:00.000000", "WARNING",
                                    "Bench", "bench/TesmoObject_bench", 1, "Fwrite", kMessage.c_str());
        std::fwrite(line, 1, std::size_t(n), file);
        std::fflush(file);
    }
    std::fclose(file);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kMessage.size()));
    std::filesystem::remove(path);
}
BENCHMARK(Fwrite);

} // namespace
