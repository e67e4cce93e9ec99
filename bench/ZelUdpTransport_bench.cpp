// link: zel_transport zel_base
// UDP datagrams received per second through the UDP transport (engine wake-up, one receive into
// the engine's buffer, the source turned into a transport address, the receiver's ProcessPacket,
// the traffic accounting) against a bare recvfrom loop on the same loopback traffic. Each
// iteration sends a batch of datagrams to the receiving socket outside the timed part and then
// receives all of them, so the time is the receiving alone. The argument is the datagram size.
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

namespace {

constexpr int kBatch = 32;

bool Initialize()
{
    static const bool ok = ZelTimeInitialize() && ZelLogInitialize() && ZelMallocAllocatorInitialize() && ZelThreadInitialize();
    return ok;
}

ZelSocketAddress Address(const char *text)
{
    ZelSocketAddress a{};
    ZelSocketAddressConstructFromString(&a, text);
    return a;
}

void GrowReceiveBuffer(int handle)
{
    int size = 4 << 20;
    setsockopt(handle, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
}

struct Sender {
    ZelSocket tx{-1, 0, -1};
    std::string payload;
    explicit Sender(std::size_t size) : payload(size, 'p') { ZelSocketConstruct(&tx, AF_INET, SOCK_DGRAM, IPPROTO_UDP); }
    ~Sender() { ZelSocketClose(&tx); }
    void SendBatch(const ZelSocketAddress &to)
    {
        ZelUint sent = 0;
        for (int i = 0; i < kBatch; ++i) {
            ZelSocketSendTo(&tx, payload.data(), static_cast<ZelUint>(payload.size()), 0, &sent, &to);
        }
    }
};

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
    // The wildcard address: no interface watching is involved in the figure.
    const ZelSocketAddress any = Address("0.0.0.0:0");
    ZelTransportAddress local;
    ZelTransportAddressConstructFromSocketAddress(&local, t, &any);
    ZelSocketStatus st;
    ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, &st);
    ZelTransportAddressDestruct(&local);
    Counter counter;
    ZelInt completed = 0;
    if (s == nullptr || !s->plugIn->StartAsync(s, &counter.table, &completed, &st)) {
        state.SkipWithError("socket");
        return;
    }
    GrowReceiveBuffer(reinterpret_cast<ZelUdpSocket *>(s)->socket.handle);
    ZelSocketAddress to{};
    ZelSocketGetLocalAddress(&reinterpret_cast<ZelUdpSocket *>(s)->socket, &to);
    to = Address(("127.0.0.1:" + std::to_string(to.port)).c_str());
    Sender sender(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const long target = counter.packets + kBatch;
        sender.SendBatch(to);
        state.ResumeTiming();
        while (counter.packets < target) {
            if (ZelSocketEngineExecute(&engine, ZelTimeGetCurrentMonotonicTime() + 1000000000) ==
                ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout) {
                state.SkipWithError("datagrams lost");
                break;
            }
        }
    }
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
    if (!Initialize()) {
        state.SkipWithError("initialisation");
        return;
    }
    ZelSocket rx{-1, 0, -1};
    const ZelSocketAddress loopback = Address("127.0.0.1:0");
    if (ZelSocketUdpConstructBound(&rx, &loopback) == nullptr) {
        state.SkipWithError("socket");
        return;
    }
    GrowReceiveBuffer(rx.handle);
    ZelSocketAddress to{};
    ZelSocketGetLocalAddress(&rx, &to);
    Sender sender(static_cast<std::size_t>(state.range(0)));
    static unsigned char buffer[65536];
    long packets = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sender.SendBatch(to);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            sockaddr_storage from;
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(rx.handle, buffer, 65535, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0) break;
            ++packets;
            bytes += n;
        }
    }
    state.SetItemsProcessed(packets);
    state.SetBytesProcessed(bytes);
    ZelSocketClose(&rx);
}
BENCHMARK(BM_BareRecvfrom)->Arg(160)->Arg(1200)->Arg(65507);

} // namespace
