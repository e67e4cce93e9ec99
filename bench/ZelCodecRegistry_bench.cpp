// link: zel_client
// Codec registry lookups beside a std::map with the same case-folding order doing the same: the
// encoding names an endpoint registers, looked up as received (mixed case), one lookup per item.
// The registry also takes its mutex per lookup, as media sessions on several threads need.
// Run: taskset -c N build/bench/bench/ZelCodecRegistry_bench
// (figures measured so far: bench/results/client.md).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "Client/ZelCodecRegistry.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"

namespace {

const std::vector<std::string> kRegistered = {"H264-SVC", "H264", "VP8", "VP9", "OPUS", "SPEEX", "PCMU", "PCMA",
                                              "G722", "L16", "RED", "ULPFEC", "RTX", "ISAC", "ILBC", "G729"};
const std::vector<std::string> kAsked = {"opus", "H264-SVC", "vp8", "Pcmu", "speex", "h264", "red", "rtx", "G722", "unknown"};

struct CaseLess {
    bool operator()(const std::string &a, const std::string &b) const
    {
        const int c = strncasecmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()));
        return c != 0 ? c < 0 : a.size() < b.size();
    }
};

void LookupOurs(benchmark::State &state)
{
    ZelMutexInitialize();
    ZelCodecRegistry registry;
    ZelCodecRegistryConstruct(&registry, ZelAllocatorGetDefault());
    for (const std::string &name : kRegistered) ZelCodecRegistrySetEncoder(&registry, name.c_str(), &registry, nullptr);
    ZelCodecRegistryPlugIn found{};
    for (auto _ : state) {
        for (const std::string &name : kAsked) benchmark::DoNotOptimize(ZelCodecRegistryGetEncoder(&registry, name.c_str(), &found));
    }
    ZelCodecRegistryDestruct(&registry);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAsked.size()));
}

void LookupStdMap(benchmark::State &state)
{
    std::map<std::string, ZelCodecRegistryPlugIn, CaseLess> registry;
    for (const std::string &name : kRegistered) registry[name] = {&registry, nullptr};
    ZelCodecRegistryPlugIn found{};
    for (auto _ : state) {
        for (const std::string &name : kAsked) {
            // The name arrives as text, as it does for the registry.
            const auto it = registry.find(std::string(name.c_str()));
            if (it != registry.end()) found = it->second;
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAsked.size()));
}

} // namespace

BENCHMARK(LookupOurs);
BENCHMARK(LookupStdMap);
