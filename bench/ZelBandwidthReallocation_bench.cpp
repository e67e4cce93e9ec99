// link: zel_client zel_testtransport zel_transport
// One reallocation round of a media session with 1, 4 and 16 shown interactive-video senders
// (each with its own maximum, no encoder) on the in-memory datagram transport: the class
// division, the three rounds over the senders and the shapers' shares. No other implementation
// of this division exists to run beside it; the figure is the round's own cost per sender.
// Run: taskset -c N build/bench/bench/ZelBandwidthReallocation_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientSender.h"
#include "Os/ZelMemory.h"
#include "common/ZelFakeTransport.h"

namespace {

void Line(ZelVector_ZelConnection *out, ZelTransport *t, ZelAllocator *heap)
{
    ZelVector_ZelConnectionConstruct(out, heap);
    ZelConnection c;
    ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, heap);
    c.rtcpMux = false;
    for (ZelUint32 comp : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
        char text[32];
        std::snprintf(text, sizeof text, "10.0.0.1:%u", 7000 + comp);
        ZelSocketAddress sa;
        ZelTransportAddress a;
        ZelSocketAddressConstructFromString(&sa, text);
        ZelTransportAddressConstructFromSocketAddress(&a, t, &sa);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelVector_ZelTransportAddressPushBack(&v, &a);
        ZelTransportAddressDestruct(&a);
        ZelComponent component;
        ZelComponentConstruct(&component, comp, &v, heap);
        ZelVector_ZelComponentPushBack(&c.components, &component);
        ZelComponentDestruct(&component);
        ZelVector_ZelTransportAddressDestruct(&v);
    }
    ZelVector_ZelConnectionPushBack(out, &c);
    ZelConnectionDestruct(&c);
}

void BM_ReallocationRound(benchmark::State &state)
{
    ZelClientInitialize();
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelFakeTransport fake("UDP", "Fake UDP", true);
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, heap);
    ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        ZelClientMediaSession m;
        ZelClientMediaSessionConstruct(&m, "p", "d", false, nullptr, nullptr, nullptr, &timers, false, nullptr, 0, heap, nullptr);
        ZelVector_ZelConnection lines;
        Line(&lines, fake.transport(), heap);
        ZelClientMediaSessionCreateConnections(&m, &lines);
        ZelVector_ZelConnectionDestruct(&lines);
        ZelClientMediaSessionGatherAddresses(&m);
        for (int i = 0; i < state.range(0); ++i) {
            ZelString id;
            const std::string text = "cam" + std::to_string(i);
            ZelStringConstructCStr(&id, text.c_str(), heap);
            ZelSource s;
            ZelSourceConstruct(&s, ZEL_SOURCETYPE_InteractiveVideo, &id, heap);
            s.ssrcMaps.begin->primarySsrc = 1000 + ZelUint32(i);
            ZelInt result;
            if (ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(&m, &s, nullptr, nullptr, &result)) {
                sender->enabled = true;
                sender->preferredBitRate = 250000 + 50000 * i;
            }
            ZelSourceDestruct(&s);
            ZelStringDestruct(&id);
        }
        m.maxSendBandwidth = 3000000;
        m.remoteMaxBandwidth = 0xFFFFFFFFu;
        for (auto _ : state) ZelClientMediaSessionReallocateBandwidth(&m);
        state.SetItemsProcessed(state.iterations() * state.range(0));
        ZelClientMediaSessionDestruct(&m);
    }
    ZelTimerManagerDestruct(&timers);
}
BENCHMARK(BM_ReallocationRound)->Arg(1)->Arg(4)->Arg(16);

} // namespace
