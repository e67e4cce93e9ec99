// link: zel_transport zel_base
// UDP datagrams received per second through the UDP transport (engine wake-up, one receive into
// the engine's buffer, the source turned into a transport address, the receiver's ProcessPacket,
// the traffic accounting) against a bare recvfrom loop on the same loopback traffic. Each
// iteration sends a batch of datagrams to the receiving socket outside the timed part and then
// receives all of them, so the time is the receiving alone. The argument is the datagram size.
// Run: taskset -c N build/bench/bench/ZelUdpTransport_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "ZelUdpLoopbackBench.h"

namespace {

bool Initialize()
{
    static const bool ok = ZelTimeInitialize() && ZelLogInitialize() && ZelMallocAllocatorInitialize() && ZelThreadInitialize();
    return ok;
}

struct Counter {
    ZelTransportReceiver table = &kTable;
    long packets = 0;
    long bytes = 0;
    static void ProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *, ZelUint length, ZelTransport *,
                              const ZelTransportAddress *, const ZelSocketPacketInfo *)
    {
        auto *self = reinterpret_cast<Counter *>(r);
        ++self->packets;
        self->bytes += length;
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn Counter::kTable = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Counter::ProcessPacket};

void BM_UdpTransportReceive(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation");
        return;
    }
    ZelSocketEngine engine;
    ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault());
    ZelSocketEngine *engines[1] = {&engine};
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, engines, 1, ZelAllocatorGetDefault());
    ZelTransport *t = ZelUdpTransportGetTransport(&udp);
    ZelSocketStatus st;
    ZelTransportSocket *s = zelbench::CreateWildcardSocket(t, &st);
    Counter counter;
    ZelInt completed = 0;
    if (s == nullptr || !s->plugIn->StartAsync(s, &counter.table, &completed, &st)) {
        state.SkipWithError("socket");
        return;
    }
    zelbench::ReceiveThroughEngine(state, &engine, s, 'p', counter.packets);
    state.SetItemsProcessed(counter.packets);
    state.SetBytesProcessed(counter.bytes);
    s->plugIn->Stop(s);
    t->plugIn->DestroySocket(t, s);
    ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
}
BENCHMARK(BM_UdpTransportReceive)->Arg(160)->Arg(1200)->Arg(65507);

// The reference: a blocking recvfrom loop into one buffer, nothing else.
void BM_BareRecvfrom(benchmark::State &state)
{
    zelbench::BareRecvfrom(state, Initialize(), 'p');
}
BENCHMARK(BM_BareRecvfrom)->Arg(160)->Arg(1200)->Arg(65507);

} // namespace
