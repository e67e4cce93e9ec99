// link: zel_mrsp zel_cncp zel_msdl zel_signaling zel_mediatransport zel_transport zel_xml zel_base xml2
// A session initiate of about 4 KiB on the wire (display text, identities and a session
// description of two connections), in a packet written with the compact names as the stack
// sends it: read into a packet by the one-call parse against libxml2's xmlReadMemory building its
// tree from the same bytes, and written again from the value read against libxml2's
// xmlDocDumpMemory writing its tree. Report libxml2's time over ours for each.
// Run: taskset -c N build/bench/bench/ZelMrsp_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "Mrsp/ZelMrsp.h"
#include "ZelBenchHeap.h"
#include "ZelLibxml2Bench.h"
#include "msdl/ZelMsdlTestKit.h"


namespace {

// The packet of one request holding the initiate, and its bytes.
struct Sample {
    ZelMrspPacket *parsed = nullptr;
    std::string bytes;
    Sample()
    {
        ZelMrspInitialize();
        ZelAllocator *a = zelbench::MallocHeap();
        ZelMsdlCapabilities caps;
        if (!zeltest::msdl::Description(&caps, a, 2, 3, 2)) return;
        ZelMrspSessionInitiate s;
        ZelMrspSessionInitiateConstruct(&s, "Meeting room on the third floor", a);
        ZelMrspSessionInitiateSetEndpointIdCStr(&s, "mrsp:client-9f86d081@10.0.0.17:5060;transport=TCP");
        ZelMrspSessionInitiateSetToCStr(&s, "mrsp:router@10.0.0.1:5060;transport=TCP");
        ZelMrspSessionInitiateSetCapabilities(&s, &caps);
        ZelMrspSessionInitiateSetFocusFlag(&s, false);
        ZelProtocolIdentity id;
        ZelProtocolIdentityConstruct(&id, "client", "4.12.7", a);
        ZelVector_ZelProtocolIdentity ids;
        ZelVector_ZelProtocolIdentityConstructN(&ids, 2, &id, a);
        ZelMrspSessionInitiateSetIdentity(&s, &ids);
        ZelMrspCommandBody body;
        ZelMrspCommandBodyConstructWithSessionInitiate(&body, &s, a);
        ZelProtocolDialogId dialog;
        ZelProtocolDialogIdConstruct(&dialog, 1, a);
        ZelProtocolHeaderInfo header;
        ZelProtocolHeaderInfoConstruct(&header, &dialog, a);
        ZelMrspCommand command;
        ZelMrspCommandConstruct(&command, &header, &body, a);
        ZelVector_ZelMrspCommand list;
        ZelVector_ZelMrspCommandConstructN(&list, 1, &command, a);
        ZelMrspCommands commands;
        ZelMrspCommandsConstruct(&commands, "client-9f86d081@tesmo.invalid", &list, ZelMrspGetVersion(), a);
        ZelMrspRequest request;
        ZelMrspRequestConstruct(&request, &commands, 1, a);
        ZelMrspContent item;
        ZelMrspContentConstructWithRequest(&item, &request, a);
        ZelVector_ZelMrspContent items;
        ZelVector_ZelMrspContentConstructN(&items, 1, &item, a);
        ZelMrspPacket p;
        ZelMrspPacketConstruct(&p, "mrsp:client-9f86d081@10.0.0.17:5060;transport=TCP",
                               "mrsp:router@10.0.0.1:5060;transport=TCP", 2, a);
        ZelMrspPacketSetContent(&p, &items);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        if (ZelMrspPacketEncodeRoot(&p, 1, &out)) bytes.assign(ZelStringCStr(&out), ZelStringLength(&out));
        ZelStringDestruct(&out);
        ZelMrspPacketDestruct(&p);
        ZelVector_ZelMrspContentDestruct(&items);
        ZelMrspContentDestruct(&item);
        ZelMrspRequestDestruct(&request);
        ZelMrspCommandsDestruct(&commands);
        ZelVector_ZelMrspCommandDestruct(&list);
        ZelMrspCommandDestruct(&command);
        ZelProtocolHeaderInfoDestruct(&header);
        ZelProtocolDialogIdDestruct(&dialog);
        ZelMrspCommandBodyDestruct(&body);
        ZelVector_ZelProtocolIdentityDestruct(&ids);
        ZelProtocolIdentityDestruct(&id);
        ZelMrspSessionInitiateDestruct(&s);
        ZelMsdlCapabilitiesDestruct(&caps);
        parsed = ZelMrspPacketCreateFromXml(bytes.c_str(), 0, a);
    }
    // Left to the process's end: the sample outlives every benchmark.
};

const Sample &Get()
{
    static const Sample s;
    return s;
}

void BM_MrspParse(benchmark::State &state)
{
    const Sample &s = Get();
    if (s.parsed == nullptr) state.SkipWithError("the sample did not read");
    for (auto _ : state) {
        ZelMrspPacket *p = ZelMrspPacketCreateFromXml(s.bytes.c_str(), 0, zelbench::MallocHeap());
        benchmark::DoNotOptimize(p);
        ZelMrspPacketDestroy(p);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.bytes.size()));
    state.counters["bytes"] = double(s.bytes.size());
}

void BM_Libxml2ReadMemory(benchmark::State &state) { zelbench::Libxml2ReadMemory(state, Get().bytes); }

void BM_MrspWrite(benchmark::State &state)
{
    const Sample &s = Get();
    if (s.parsed == nullptr) state.SkipWithError("the sample did not read");
    ZelString out;
    ZelStringConstructDefault(&out, zelbench::MallocHeap());
    for (auto _ : state) {
        ZelStringAssignCStr(&out, "");
        benchmark::DoNotOptimize(ZelMrspPacketEncodeRoot(s.parsed, 1, &out));
    }
    ZelStringDestruct(&out);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.bytes.size()));
}

void BM_Libxml2DocDumpMemory(benchmark::State &state) { zelbench::Libxml2DocDumpMemory(state, Get().bytes); }

BENCHMARK(BM_MrspParse);
BENCHMARK(BM_Libxml2ReadMemory);
BENCHMARK(BM_MrspWrite);
BENCHMARK(BM_Libxml2DocDumpMemory);

} // namespace
