// link: zel_base
// Appending to the vector family against std::vector: unsigned integers (the shared plain
// routines) and byte strings (every append copies the string, as std::vector<std::string>
// copies from an lvalue).
// Run: taskset -c N build/bench/bench/ZelVector_bench
// (figures measured so far: bench/results/base.md).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelStringVector.h"

namespace {

void *HeapAllocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

void BM_ZelVectorPushBackUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    for (auto _ : state) {
        ZelVector_ZelUint v;
        ZelVector_ZelUintConstruct(&v, &g_heap);
        for (ZelUint i = 0; i < n; ++i) ZelVector_ZelUintPushBack(&v, &i);
        benchmark::DoNotOptimize(v.begin);
        ZelVector_ZelUintDestruct(&v);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVectorPushBackUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    for (auto _ : state) {
        std::vector<ZelUint> v;
        for (ZelUint i = 0; i < n; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Strings long enough to own a block in both implementations (no small-string buffer).
const char kText[] = "a string of some forty bytes, for a test";

void BM_ZelVectorPushBackString(benchmark::State &state)
{
    const int n = int(state.range(0));
    ZelString s;
    ZelStringConstructCStr(&s, kText, &g_heap);
    for (auto _ : state) {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, &g_heap);
        for (int i = 0; i < n; ++i) ZelVector_ZelStringPushBack(&v, &s);
        benchmark::DoNotOptimize(v.begin);
        ZelVector_ZelStringDestruct(&v);
    }
    ZelStringDestruct(&s);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVectorPushBackString(benchmark::State &state)
{
    const int n = int(state.range(0));
    const std::string s = kText;
    for (auto _ : state) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(s);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_ZelVectorPushBackUint)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdVectorPushBackUint)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ZelVectorPushBackString)->Arg(16)->Arg(1024)->Arg(16384);
BENCHMARK(BM_StdVectorPushBackString)->Arg(16)->Arg(1024)->Arg(16384);
