// link: zel_signaling
// The contact map (the balanced tree keyed by address) beside std::map<std::string, ZelContact>:
// inserting n contacts, finding each once, and merging a second report of each into the map.
// Items are contacts.
// Run: taskset -c N build/bench/bench/ZelSignaling_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Signaling/ZelSearchManagement.h"

namespace {

// Compares ZelContactMap with a std::map keyed by string on three operations: insert, find and
// merge. Every case builds the same n contacts with distinct ids in scrambled order, works through
// all of them in each iteration and reports contacts per second. The insert cases also time the
// building and teardown of the map, while the find and merge cases fill it once beforehand.
// Contacts are released by explicit destruct calls, both in the source vector and in the std::map
// entries.
std::vector<ZelContact> MakeContacts(int n, ZelAllocator *a)
{
    std::vector<ZelContact> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        char id[48];
        // The multiplier 7919 is prime and divides neither 100 nor 10000, so the remainders visit
        // each number below n once, out of order: for n = 100 they run 0, 19, 38. An n that is a
        // multiple of 7919 would repeat ids, and one above about 271,000 would overflow the int
        // product.
        std::snprintf(id, sizeof id, "user%07d@example.test", (i * 7919) % n);
        ZelString s;
        ZelStringConstructCStr(&s, id, a);
        ZelContactConstruct(&v[static_cast<std::size_t>(i)], &s, a);
        ZelStringDestruct(&s);
        ZelStringAssignCStr(&v[static_cast<std::size_t>(i)].name, "A Name");
    }
    return v;
}

// Must run before the vector goes away, and only once, as the emptied contacts stay in it.
void Free(std::vector<ZelContact> &v)
{
    for (ZelContact &c : v) ZelContactDestruct(&c);
}

void ContactMapInsert(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelContact> contacts = MakeContacts(static_cast<int>(state.range(0)), a);
    for (auto _ : state) {
        ZelContactMap map;
        ZelContactMapConstruct(&map, a);
        // Insert takes the contact as const, so the same source array serves every iteration.
        for (const ZelContact &c : contacts) ZelContactMapInsert(&map, &c);
        benchmark::DoNotOptimize(map.count);
        ZelContactMapDestruct(&map);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    Free(contacts);
}

void StdMapInsert(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelContact> contacts = MakeContacts(static_cast<int>(state.range(0)), a);
    for (auto _ : state) {
        std::map<std::string, ZelContact> map;
        for (const ZelContact &c : contacts) {
            auto [it, inserted] = map.try_emplace(ZelStringCStr(&c.id));
            // try_emplace leaves an existing entry alone, and copy construction is only for a
            // fresh one; constructing over a live contact would lose what it holds.
            if (inserted) ZelContactConstructCopy(&it->second, &c);
        }
        benchmark::DoNotOptimize(map.size());
        // The map's own destructor would free the nodes but not what the contacts hold.
        for (auto &[k, c] : map) ZelContactDestruct(&c);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    Free(contacts);
}

void ContactMapFind(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelContact> contacts = MakeContacts(static_cast<int>(state.range(0)), a);
    ZelContactMap map;
    ZelContactMapConstruct(&map, a);
    for (const ZelContact &c : contacts) ZelContactMapInsert(&map, &c);
    for (auto _ : state)
        for (const ZelContact &c : contacts) benchmark::DoNotOptimize(ZelContactMapFind(&map, &c.id));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ZelContactMapDestruct(&map);
    Free(contacts);
}

void StdMapFind(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelContact> contacts = MakeContacts(static_cast<int>(state.range(0)), a);
    std::map<std::string, ZelContact> map;
    // operator[] creates an empty entry to construct into, which is right only because the ids are
    // distinct.
    for (const ZelContact &c : contacts) ZelContactConstructCopy(&map[ZelStringCStr(&c.id)], &c);
    for (auto _ : state)
        for (const ZelContact &c : contacts) benchmark::DoNotOptimize(map.find(ZelStringCStr(&c.id)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (auto &[k, c] : map) ZelContactDestruct(&c);
    Free(contacts);
}

// A second report of every contact folded into the known one (the std::map side assigns the
// newer contact over the entry, the nearest plain equivalent).
void ContactMapMerge(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelContact> contacts = MakeContacts(static_cast<int>(state.range(0)), a);
    ZelContactMap map;
    ZelContactMapConstruct(&map, a);
    for (const ZelContact &c : contacts) ZelContactMapInsert(&map, &c);
    for (auto _ : state)
        for (ZelContact &c : contacts) ZelContactMapMerge(&map, &c);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ZelContactMapDestruct(&map);
    Free(contacts);
}

void StdMapMerge(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    std::vector<ZelContact> contacts = MakeContacts(static_cast<int>(state.range(0)), a);
    std::map<std::string, ZelContact> map;
    for (const ZelContact &c : contacts) ZelContactConstructCopy(&map[ZelStringCStr(&c.id)], &c);
    for (auto _ : state)
        for (const ZelContact &c : contacts) ZelContactAssign(&map.find(ZelStringCStr(&c.id))->second, &c);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (auto &[k, c] : map) ZelContactDestruct(&c);
    Free(contacts);
}

} // namespace

BENCHMARK(ContactMapInsert)->Arg(100)->Arg(10000);
BENCHMARK(StdMapInsert)->Arg(100)->Arg(10000);
BENCHMARK(ContactMapFind)->Arg(100)->Arg(10000);
BENCHMARK(StdMapFind)->Arg(100)->Arg(10000);
BENCHMARK(ContactMapMerge)->Arg(100)->Arg(10000);
BENCHMARK(StdMapMerge)->Arg(100)->Arg(10000);
// Stands outside the unnamed namespace because it defines main, which must be the program's global
// entry point.
BENCHMARK_MAIN();
