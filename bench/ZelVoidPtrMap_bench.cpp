// link: zel_ui zel_base
// The scene's pointer map beside std::map<void *, unsigned> on the scene's use: counting
// objects in and out (insert, find, erase) over a working set of n pointers in random order,
// and a lookup-only pass. Items processed are map operations.
// Run: taskset -c N build/bench/bench/ZelVoidPtrMap_bench
// (figures measured so far: bench/results/ui.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelVoidPtrMap.h"

namespace {

// Returns n distinct keys in an order that is the same on each call, so both maps get the same
// sequence for a given n. The keys are only compared as values and must not be dereferenced.
std::vector<void *> Keys(std::size_t n)
{
    std::vector<void *> keys(n);
    // Starting at i + 1 keeps null out of the keys; for n = 16 they run from 64 to 1024 in steps
    // of 64.
    for (std::size_t i = 0; i < n; ++i) keys[i] = reinterpret_cast<void *>((i + 1) * 64);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    return keys;
}

// Each iteration fills the map from empty and empties it again, so the next one starts with no
// entries. Construction and destruction stay outside the timed loop.
void OursInsertErase(benchmark::State &state)
{
    const std::vector<void *> keys = Keys(static_cast<std::size_t>(state.range(0)));
    ZelMap_ZelVoidPtr__ZelUint map;
    ZelMap_ZelVoidPtr__ZelUintConstruct(&map, ZelMallocAllocatorGetDefault());
    for (auto _ : state) {
        for (void *k : keys) {
            const ZelMapPair_ZelVoidPtr__ZelUint pair{k, 1};
            benchmark::DoNotOptimize(ZelMap_ZelVoidPtr__ZelUintInsert(&map, &pair));
        }
        // Each key was inserted just above, so Find has an entry to hand to Erase. Keys leave in
        // the order they came in, which is shuffled and not sorted.
        for (void *k : keys) ZelMap_ZelVoidPtr__ZelUintErase(&map, ZelMap_ZelVoidPtr__ZelUintFind(&map, k));
    }
    ZelMap_ZelVoidPtr__ZelUintDestruct(&map);
    // Two operations per key: the insert, and the find with its erase counted as one. With 256
    // keys an iteration counts 512 items.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void StdInsertErase(benchmark::State &state)
{
    const std::vector<void *> keys = Keys(static_cast<std::size_t>(state.range(0)));
    std::map<void *, unsigned> map;
    for (auto _ : state) {
        // std::map allocates a node for each new key and frees it on erase, so that cost is part
        // of the figure.
        for (void *k : keys) benchmark::DoNotOptimize(map.emplace(k, 1));
        for (void *k : keys) map.erase(map.find(k));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// The map is filled before the timed loop and not changed in it, so only lookups are measured, and
// each of them finds its key.
void OursFind(benchmark::State &state)
{
    const std::vector<void *> keys = Keys(static_cast<std::size_t>(state.range(0)));
    ZelMap_ZelVoidPtr__ZelUint map;
    ZelMap_ZelVoidPtr__ZelUintConstruct(&map, ZelMallocAllocatorGetDefault());
    for (void *k : keys) {
        const ZelMapPair_ZelVoidPtr__ZelUint pair{k, 1};
        ZelMap_ZelVoidPtr__ZelUintInsert(&map, &pair);
    }
    for (auto _ : state)
        for (void *k : keys) benchmark::DoNotOptimize(ZelMap_ZelVoidPtr__ZelUintFind(&map, k));
    ZelMap_ZelVoidPtr__ZelUintDestruct(&map);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdFind(benchmark::State &state)
{
    const std::vector<void *> keys = Keys(static_cast<std::size_t>(state.range(0)));
    std::map<void *, unsigned> map;
    for (void *k : keys) map.emplace(k, 1);
    // The result of find is otherwise unused; DoNotOptimize keeps the compiler from removing the
    // lookup.
    for (auto _ : state)
        for (void *k : keys) benchmark::DoNotOptimize(map.find(k));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// All four benchmarks take the same sizes, so each pair can be compared at equal n.
BENCHMARK(OursInsertErase)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(StdInsertErase)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(OursFind)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(StdFind)->Arg(16)->Arg(256)->Arg(4096);
