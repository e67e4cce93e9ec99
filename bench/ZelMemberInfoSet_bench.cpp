// link: zel_client
// The room's member set beside a std::map keyed by the member id doing the same: 64 members
// inserted (each record copied in), every one found, then every one erased by id.
// Run: taskset -c N build/bench/bench/ZelMemberInfoSet_bench
// (figures measured so far: bench/results/client.md).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "Client/ZelRoom.h"
#include "Os/ZelMemory.h"

namespace {

constexpr int kMembers = 64;

std::vector<std::string> Ids()
{
    std::vector<std::string> ids;
    for (int i = 0; i < kMembers; ++i) ids.push_back("member-" + std::to_string((i * 37) % kMembers) + "@conference");
    return ids;
}

void MemberSet(benchmark::State &state)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const std::vector<std::string> ids = Ids();
    std::vector<ZelMemberInfo> records(ids.size());
    std::vector<ZelString> keys(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ZelMemberInfoConstruct(&records[i], ids[i].c_str(), heap);
        ZelStringConstructCStr(&keys[i], ids[i].c_str(), heap);
    }
    for (auto _ : state) {
        ZelSet_ZelMemberInfo set;
        ZelSet_ZelMemberInfoConstruct(&set, heap);
        for (const ZelMemberInfo &m : records) ZelSet_ZelMemberInfoInsert(&set, &m, nullptr);
        for (const ZelString &k : keys) benchmark::DoNotOptimize(ZelSet_ZelMemberInfoFind(&set, &k));
        for (const ZelString &k : keys) ZelSet_ZelMemberInfoEraseKey(&set, &k);
        ZelSet_ZelMemberInfoDestruct(&set);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ZelMemberInfoDestruct(&records[i]);
        ZelStringDestruct(&keys[i]);
    }
}
BENCHMARK(MemberSet);

// The same record shape: the id, the sources and three flags.
struct Member {
    std::string id;
    std::vector<std::string> sources;
    bool recording = false, hidden = false, selectable = false;
};

void StdMap(benchmark::State &state)
{
    const std::vector<std::string> ids = Ids();
    std::vector<Member> records;
    for (const std::string &id : ids) records.push_back(Member{id, {}});
    for (auto _ : state) {
        std::map<std::string, Member> set;
        for (const Member &m : records) set.emplace(m.id, m);
        for (const std::string &k : ids) benchmark::DoNotOptimize(set.find(k));
        for (const std::string &k : ids) set.erase(k);
    }
}
BENCHMARK(StdMap);

} // namespace
