// link: zel_base
// The hash-map family against std::unordered_map: inserting n distinct keys into a map built
// with hint 0, and finding every key of a full map; string keys (ZelStringHash) and unsigned
// keys (hashed to their own value by the library's own-value hash, which its maps of unsigned
// keys use and which a lookup takes without a call).
//
// The unsigned rows' keys are i times 2654435761 (2^32 over the golden ratio), a sequence that
// spreads evenly over many bucket counts: at 65536 keys std's 85229 buckets get at most one key
// each (1.0 node looked at per find), while our table's 65537 (2^32 leaves 1 modulo 65537, a
// count the map's fixed table of primes gives at that size) holds them 1 to 3 to a bucket, 1.5
// nodes per find, what random keys give at a load of 1. So the find at 65536 compares our map
// at its usual load with std's at its best case. The "Mixed" rows take the same i through a
// 32-bit mixer (a bijection, so the keys stay distinct), where both maps meet collisions at
// the rate their loads give: the pair that shows the cost per find on keys without a pattern.
// Run: taskset -c N build/bench/bench/ZelUnordered_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelUnorderedStringVoidPtrMap.h"

namespace {

void *HeapAllocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {HeapAllocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

// Keys as the system's maps see them: identifiers of 20-odd bytes.
std::vector<std::string> MakeKeys(int n)
{
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("participant-" + std::to_string(i * 7919) + "@conference");
    return keys;
}

struct ZelKeys {
    std::vector<ZelString> keys;
    explicit ZelKeys(const std::vector<std::string> &texts)
    {
        keys.resize(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) ZelStringConstructCStr(&keys[i], texts[i].c_str(), &g_heap);
    }
    ~ZelKeys()
    {
        for (ZelString &s : keys) ZelStringDestruct(&s);
    }
};

void FillZel(ZelUnordered_ZelString__ZelVoidPtr *m, const ZelKeys &keys)
{
    ZelUnordered_ZelString__ZelVoidPtrConstruct(m, ZelStringHash, 0, &g_heap, &g_heap);
    for (const ZelString &k : keys.keys) {
        ZelPair_ZelString__ZelVoidPtr p = {k, nullptr};
        ZelUnordered_ZelString__ZelVoidPtrInsert(m, &p);
    }
}

void BM_ZelMapInsertString(benchmark::State &state)
{
    ZelKeys keys(MakeKeys(int(state.range(0))));
    for (auto _ : state) {
        ZelUnordered_ZelString__ZelVoidPtr m;
        FillZel(&m, keys);
        benchmark::DoNotOptimize(m.size);
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsertString(benchmark::State &state)
{
    std::vector<std::string> keys = MakeKeys(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, void *> m;
        for (const std::string &k : keys) m.emplace(k, nullptr);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ZelMapFindString(benchmark::State &state)
{
    ZelKeys keys(MakeKeys(int(state.range(0))));
    ZelUnordered_ZelString__ZelVoidPtr m;
    FillZel(&m, keys);
    for (auto _ : state) {
        for (const ZelString &k : keys.keys) benchmark::DoNotOptimize(ZelUnordered_ZelString__ZelVoidPtrFind(&m, &k).node);
    }
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapFindString(benchmark::State &state)
{
    std::vector<std::string> keys = MakeKeys(int(state.range(0)));
    std::unordered_map<std::string, void *> m;
    for (const std::string &k : keys) m.emplace(k, nullptr);
    for (auto _ : state) {
        for (const std::string &k : keys) benchmark::DoNotOptimize(m.find(k));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ZelMapInsertUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    for (auto _ : state) {
        ZelUnordered_ZelUint__ZelVoidPtr m;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, ZelUnorderedHashOwnValue, 0, &g_heap, &g_heap);
        for (ZelUint i = 0; i < n; ++i) {
            ZelPair_ZelUint__ZelVoidPtr p = {i * 2654435761u, nullptr};
            ZelUnordered_ZelUint__ZelVoidPtrInsert(&m, &p);
        }
        benchmark::DoNotOptimize(m.size);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdMapInsertUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    for (auto _ : state) {
        std::unordered_map<ZelUint, void *> m;
        for (ZelUint i = 0; i < n; ++i) m.emplace(i * 2654435761u, nullptr);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ZelMapFindUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    ZelUnordered_ZelUint__ZelVoidPtr m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, ZelUnorderedHashOwnValue, 0, &g_heap, &g_heap);
    for (ZelUint i = 0; i < n; ++i) {
        ZelPair_ZelUint__ZelVoidPtr p = {i * 2654435761u, nullptr};
        ZelUnordered_ZelUint__ZelVoidPtrInsert(&m, &p);
    }
    for (auto _ : state) {
        for (ZelUint i = 0; i < n; ++i) {
            ZelUint k = i * 2654435761u;
            benchmark::DoNotOptimize(ZelUnordered_ZelUint__ZelVoidPtrFind(&m, &k).node);
        }
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdMapFindUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    std::unordered_map<ZelUint, void *> m;
    for (ZelUint i = 0; i < n; ++i) m.emplace(i * 2654435761u, nullptr);
    for (auto _ : state) {
        for (ZelUint i = 0; i < n; ++i) benchmark::DoNotOptimize(m.find(i * 2654435761u));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The keys of the "Mixed" rows: i * 2654435761 through a 32-bit finalising mixer.
ZelUint MixedKey(ZelUint i)
{
    ZelUint x = i * 2654435761u;
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

void BM_ZelMapFindUintMixed(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    ZelUnordered_ZelUint__ZelVoidPtr m;
    ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, ZelUnorderedHashOwnValue, 0, &g_heap, &g_heap);
    for (ZelUint i = 0; i < n; ++i) {
        ZelPair_ZelUint__ZelVoidPtr p = {MixedKey(i), nullptr};
        ZelUnordered_ZelUint__ZelVoidPtrInsert(&m, &p);
    }
    for (auto _ : state) {
        for (ZelUint i = 0; i < n; ++i) {
            ZelUint k = MixedKey(i);
            benchmark::DoNotOptimize(ZelUnordered_ZelUint__ZelVoidPtrFind(&m, &k).node);
        }
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdMapFindUintMixed(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    std::unordered_map<ZelUint, void *> m;
    for (ZelUint i = 0; i < n; ++i) m.emplace(MixedKey(i), nullptr);
    for (auto _ : state) {
        for (ZelUint i = 0; i < n; ++i) benchmark::DoNotOptimize(m.find(MixedKey(i)));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Both maps in one run: each iteration does the same work on each (inserting every key into a
// new map, or finding every key of a full one), the two in turn with the order alternating, so
// that the same load meets both. The reported time is ours; vs_std is std's time divided by
// ours (above 1: ours is faster). The separate rows below run seconds apart, and on a shared
// machine their ratio moves with the load by more than the difference between the maps.
template <class Ours, class Theirs>
void Paired(benchmark::State &state, Ours ours, Theirs theirs)
{
    using Clock = std::chrono::steady_clock;
    double mine = 0, peer = 0;
    bool oursFirst = true;
    auto timed = [](auto &work) {
        const auto t0 = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = timed(ours);
            b = timed(theirs);
        } else {
            b = timed(theirs);
            a = timed(ours);
        }
        oursFirst = !oursFirst;
        mine += a;
        peer += b;
        state.SetIterationTime(a);
    }
    state.counters["vs_std"] = mine > 0 ? peer / mine : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PairedMapInsertUint(benchmark::State &state)
{
    const ZelUint n = ZelUint(state.range(0));
    auto ours = [n] {
        ZelUnordered_ZelUint__ZelVoidPtr m;
        ZelUnordered_ZelUint__ZelVoidPtrConstruct(&m, ZelUnorderedHashOwnValue, 0, &g_heap, &g_heap);
        for (ZelUint i = 0; i < n; ++i) {
            ZelPair_ZelUint__ZelVoidPtr p = {i * 2654435761u, nullptr};
            ZelUnordered_ZelUint__ZelVoidPtrInsert(&m, &p);
        }
        benchmark::DoNotOptimize(m.size);
        ZelUnordered_ZelUint__ZelVoidPtrDestruct(&m);
    };
    auto theirs = [n] {
        std::unordered_map<ZelUint, void *> m;
        for (ZelUint i = 0; i < n; ++i) m.emplace(i * 2654435761u, nullptr);
        benchmark::DoNotOptimize(m.size());
    };
    Paired(state, ours, theirs);
}

void BM_PairedMapFindString(benchmark::State &state)
{
    const std::vector<std::string> texts = MakeKeys(int(state.range(0)));
    ZelKeys keys(texts);
    ZelUnordered_ZelString__ZelVoidPtr zm;
    FillZel(&zm, keys);
    std::unordered_map<std::string, void *> sm;
    for (const std::string &k : texts) sm.emplace(k, nullptr);
    auto ours = [&] {
        for (const ZelString &k : keys.keys) benchmark::DoNotOptimize(ZelUnordered_ZelString__ZelVoidPtrFind(&zm, &k).node);
    };
    auto theirs = [&] {
        for (const std::string &k : texts) benchmark::DoNotOptimize(sm.find(k));
    };
    Paired(state, ours, theirs);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&zm);
}

} // namespace

BENCHMARK(BM_ZelMapInsertString)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdMapInsertString)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ZelMapFindString)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdMapFindString)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ZelMapInsertUint)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdMapInsertUint)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ZelMapFindUint)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdMapFindUint)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ZelMapFindUintMixed)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdMapFindUintMixed)->Arg(4096)->Arg(65536);
BENCHMARK(BM_PairedMapInsertUint)->Arg(65536)->UseManualTime();
BENCHMARK(BM_PairedMapFindString)->Arg(65536)->UseManualTime();
