// link: zel_transport zel_base
// TCP throughput on loopback: bytes handed to a TCP transport connection (queued by its
// asynchronous sender and written on the socket engine's thread) against a blocking send loop on
// a plain socket, both into the same kind of sink, a thread that reads and counts as fast as it
// can. Each iteration sends 8 MiB in chunks of the first argument's size and ends once the sink
// has counted all of it, so the time covers the whole way to the peer. A second argument other
// than 0 sets the sending socket's buffer size: a small one makes each writable event take a
// little while much waits queued behind, the case where the cost of a partial send shows. The
// sending thread sleeps while it waits for the sink, so that it takes no core from the threads
// that move the bytes.
//
// The two sides do different work with small chunks: the blocking loop makes one system call per
// chunk, while the transport's send only queues the bytes, and the engine's thread hands
// everything queued since its last writable event to the kernel in one call. So with 64 B and
// 1 KiB chunks the transport moves many chunks per system call and the ratio (blocking loop time
// / transport time) measures that coalescing more than either side's cost per byte; from 16 KiB
// on, both sides make calls of comparable sizes.
// Run: taskset -c N build/bench/bench/ZelTcpTransport_bench
// (figures measured so far: bench/results/transport.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelNetworkInterfaceManager.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr std::size_t kTotal = 8u << 20;

bool Initialize()
{
    static const bool ok = ZelTimeInitialize() && ZelLogInitialize() && ZelMallocAllocatorInitialize() &&
                           ZelThreadInitialize() && ZelTransportLogCategoriesInitialize() &&
                           ZelNetworkInterfaceInitialize() && ZelNetworkInterfaceManagerInitialize() &&
                           ZelRandomInitialize();
    return ok;
}

// Reads everything from one socket on its own thread and counts it.
class Sink {
public:
    explicit Sink(ZelSocket s) : s_(s)
    {
        thread_ = std::thread([this] {
            static char buf[1 << 18];
            ZelUint got = 0;
            while (ZelSocketRecv(&s_, buf, sizeof buf, 0, &got) == ZEL_SOCKETSTATUS_Ok && got != 0) {
                received_.fetch_add(got, std::memory_order_release);
                received_.notify_all();
            }
        });
    }
    ~Sink()
    {
        ZelSocketShutdown(&s_, SHUT_RDWR);
        thread_.join();
        ZelSocketClose(&s_);
    }
    // Sleeps until the count reaches the total: a waiter that spun would take a core from the
    // threads whose work is measured (the sink, and the engine's for the transport).
    void WaitFor(std::size_t total) const
    {
        for (std::size_t seen; (seen = received_.load(std::memory_order_acquire)) < total;) received_.wait(seen);
    }

private:
    ZelSocket s_;
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
};

// Each iteration hands kTotal bytes to send(chunk bytes) and ends once the sink counted them all.
template <class Send>
void SendRounds(benchmark::State &state, const Sink &sink, std::size_t chunk, Send send)
{
    std::size_t target = 0;
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < kTotal; sent += chunk) {
            if (!send()) return;
        }
        target += kTotal;
        sink.WaitFor(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Chunk sizes with the platform's send buffer, then the large chunks behind a 64 KiB one.
void ChunkAndBufferArgs(benchmark::internal::Benchmark *b)
{
    for (const int64_t chunk : {64, 1024, 16384, 262144}) b->Args({chunk, 0});
    for (const int64_t chunk : {16384, 262144}) b->Args({chunk, 65536});
    b->UseRealTime();
}

struct Listener {
    ZelSocket s{-1, 0, -1};
    ZelSocketAddress at{};
    Listener()
    {
        ZelSocketAddress any{};
        ZelSocketAddressConstructFromString(&any, "127.0.0.1:0");
        ZelSocketTcpConstructListening(&s, &any, false);
        ZelSocketGetLocalAddress(&s, &at);
    }
    ~Listener() { ZelSocketClose(&s); }
    ZelSocket Accept()
    {
        ZelSocket in{-1, 0, -1};
        ZelSocketAddress remote{};
        ZelSocketAccept(&in, &s, &remote, nullptr);
        return in;
    }
};

struct ConnectWaiter {
    const ZelTransportReceiverPlugIn *table;
    std::atomic<int> done{0};
};

void OnConnect(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success, ZelSocketStatus)
{
    reinterpret_cast<ConnectWaiter *>(r)->done.store(success ? 1 : -1);
}
void IgnoreClosed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
void IgnoreData(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint, ZelBool,
                const ZelSocketPacketInfo *)
{
}
constexpr ZelTransportReceiverPlugIn kReceiver = {nullptr, nullptr, nullptr, OnConnect, IgnoreClosed, IgnoreData, nullptr};

void BM_TransportConnectionSend(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation failed");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const auto sendBuffer = static_cast<ZelInt32>(state.range(1));
    const std::string data(chunk, 'b');
    ZelSocketEngine engine;
    ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault());
    std::atomic<bool> stop{false};
    std::thread engineThread([&] {
        while (!stop.load()) ZelSocketEngineExecute(&engine, ZelTimeGetCurrentMonotonicTime() + 50000000);
    });
    ZelSocketEngine *engines[1] = {&engine};
    ZelTcpTransport t;
    ZelTcpTransportConstruct(&t, engines, 1, ZelAllocatorGetDefault());
    ZelTransport *tr = ZelTcpTransportGetTransport(&t);
    ZelTransportAddress local;
    ZelTransportAddressConstruct(&local, tr);
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *s = tr->plugIn->CreateSocket(tr, &local, &st);
    ZelTransportAddressDestruct(&local);
    ConnectWaiter waiter{&kReceiver};
    ZelInt completed = 0;
    s->plugIn->StartAsync(s, reinterpret_cast<ZelTransportReceiver *>(&waiter), &completed, &st);
    Listener listener;
    ZelTransportAddress remote;
    ZelTransportAddressConstructFromSocketAddress(&remote, tr, &listener.at);
    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, nullptr, &completed, &st);
    ZelTransportAddressDestruct(&remote);
    {
        Sink sink(listener.Accept());
        while (waiter.done.load() == 0) std::this_thread::yield();
        if (sendBuffer != 0 && !c->plugIn->SetSendBufferSize(c, sendBuffer)) state.SkipWithError("send buffer size");
        SendRounds(state, sink, chunk, [&] {
            // A full queue refuses; the engine drains it meanwhile.
            while (!c->plugIn->Send(c, data.data(), static_cast<ZelUint>(chunk))) std::this_thread::yield();
            return true;
        });
        s->plugIn->DestroyConnection(s, c);
    }
    s->plugIn->Stop(s);
    tr->plugIn->DestroySocket(tr, s);
    ZelTcpTransportDestruct(&t);
    stop.store(true);
    ZelSocketEngineUserWakeup(&engine);
    engineThread.join();
    ZelSocketEngineDestruct(&engine);
}
BENCHMARK(BM_TransportConnectionSend)->Apply(ChunkAndBufferArgs);

void BM_BlockingSendLoop(benchmark::State &state)
{
    if (!Initialize()) {
        state.SkipWithError("initialisation failed");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    const auto sendBuffer = static_cast<ZelInt32>(state.range(1));
    const std::string data(chunk, 'b');
    Listener listener;
    ZelSocket out{-1, 0, -1};
    ZelSocketTcpConstruct(&out, AF_INET);
    ZelSocketConnect(&out, &listener.at);
    ZelSocketSetNoDelay(&out, true);
    if (sendBuffer != 0 && ZelSocketSetSendBufferSize(&out, sendBuffer) != ZEL_SOCKETSTATUS_Ok) {
        state.SkipWithError("send buffer size");
    }
    {
        Sink sink(listener.Accept());
        SendRounds(state, sink, chunk, [&] {
            for (std::size_t off = 0; off < chunk;) {
                ZelUint n = 0;
                if (ZelSocketSend(&out, data.data() + off, static_cast<ZelUint>(chunk - off), 0, &n) !=
                    ZEL_SOCKETSTATUS_Ok) {
                    state.SkipWithError("send failed");
                    return false;
                }
                off += n;
            }
            return true;
        });
        ZelSocketShutdown(&out, SHUT_WR);
    }
    ZelSocketClose(&out);
}
BENCHMARK(BM_BlockingSendLoop)->Apply(ChunkAndBufferArgs);

} // namespace
