// link: zel_cncp zel_signaling zel_xml zel_base xml2
// A full participant roster of 500 members (about 106 KiB on the wire), written with the compact
// names as the server member sends it when a subscription is accepted: read into a package by
// the one-call parse against libxml2's xmlReadMemory building its tree from the same bytes, and
// written again from the package read against libxml2's xmlDocDumpMemory writing its tree.
// Report libxml2's time over ours for each.
// Run: taskset -c N build/bench/bench/ZelCncpPackages_bench
// (figures measured so far: bench/results/signaling.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Cncp/ZelCncp.h"
#include "Cncp/ZelParticipantPackage.h"
#include "ZelBenchHeap.h"
#include "ZelLibxml2Bench.h"


namespace {

constexpr int kMembers = 500;

// The roster and its bytes.
struct Sample {
    ZelPartPkgParticipantPackage *parsed = nullptr;
    std::string bytes;
    Sample()
    {
        ZelCncpInitialize();
        ZelAllocator *a = zelbench::MallocHeap();
        ZelVector_ZelPartPkgParticipant all;
        ZelVector_ZelPartPkgParticipantConstruct(&all, a);
        for (int i = 0; i < kMembers; ++i) {
            const std::string id = "member-" + std::to_string(i) + "@conference.tesmo.invalid/res" + std::to_string(i);
            const std::string uri = "tesmo:user" + std::to_string(i) + "@tesmo.invalid";
            const std::string name = "Participant number " + std::to_string(i) + (i % 7 == 0 ? " & <guest>" : "");
            const unsigned flags = 1u + (i % 5 == 0 ? 2u : 0u) + (i % 11 == 0 ? 4u : 0u) + (i % 13 == 0 ? 8u : 0u);
            ZelPartPkgParticipant p;
            ZelPartPkgParticipantConstruct(&p, uri.c_str(), name.c_str(), id.c_str(), std::to_string(flags).c_str(),
                                           ZelPartPkgParticipantEventJoin, a);
            ZelVector_ZelProtocolSource sources;
            ZelVector_ZelProtocolSourceConstruct(&sources, a);
            for (int s = 1; s <= 1 + i % 2; ++s) {
                ZelProtocolSource src;
                ZelProtocolSourceConstruct(&src, ZelUint(s), s == 1 ? "audio" : "video", a);
                ZelProtocolSourceSetDyn(&src, true);
                ZelVector_ZelProtocolSourcePushBack(&sources, &src);
                ZelProtocolSourceDestruct(&src);
            }
            ZelPartPkgParticipantSetSource(&p, &sources);
            ZelVector_ZelProtocolSourceDestruct(&sources);
            ZelVector_ZelPartPkgParticipantPushBack(&all, &p);
            ZelPartPkgParticipantDestruct(&p);
        }
        ZelPartPkgParticipantPackage pkg;
        ZelPartPkgParticipantPackageConstruct(&pkg, &all, ZelPartPkgParticipantPackageAttrsStatusFull, a);
        ZelPartPkgParticipantPackageSetVersion(&pkg, 72);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ZelStringReserve(&out, 1024 + 300 * kMembers);
        if (ZelPartPkgContentEncodeRoot(&pkg, 1, &out)) bytes.assign(ZelStringCStr(&out), ZelStringLength(&out));
        ZelStringDestruct(&out);
        ZelPartPkgParticipantPackageDestruct(&pkg);
        ZelVector_ZelPartPkgParticipantDestruct(&all);
        parsed = ZelPartPkgContentCreateFromXml(bytes.c_str(), 0, a);
    }
    // Left to the process's end: the sample outlives every benchmark.
};

const Sample &Get()
{
    static const Sample s;
    return s;
}

void BM_ParticipantRosterParse(benchmark::State &state)
{
    const Sample &s = Get();
    if (s.parsed == nullptr) state.SkipWithError("the sample did not read");
    for (auto _ : state) {
        ZelPartPkgParticipantPackage *p = ZelPartPkgContentCreateFromXml(s.bytes.c_str(), 0, zelbench::MallocHeap());
        benchmark::DoNotOptimize(p);
        ZelPartPkgContentDestroy(p);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.bytes.size()));
    state.counters["bytes"] = double(s.bytes.size());
}

void BM_Libxml2ReadMemory(benchmark::State &state) { zelbench::Libxml2ReadMemory(state, Get().bytes); }

void BM_ParticipantRosterWrite(benchmark::State &state)
{
    const Sample &s = Get();
    if (s.parsed == nullptr) state.SkipWithError("the sample did not read");
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    for (auto _ : state) {
        ZelStringAssignCStr(&out, "");
        benchmark::DoNotOptimize(ZelPartPkgContentEncodeRoot(s.parsed, 1, &out));
    }
    ZelStringDestruct(&out);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.bytes.size()));
}

void BM_Libxml2DocDumpMemory(benchmark::State &state) { zelbench::Libxml2DocDumpMemory(state, Get().bytes); }

BENCHMARK(BM_ParticipantRosterParse);
BENCHMARK(BM_Libxml2ReadMemory);
BENCHMARK(BM_ParticipantRosterWrite);
BENCHMARK(BM_Libxml2DocDumpMemory);

} // namespace
