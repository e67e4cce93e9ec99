// link: zel_transport zel_base
// UDP datagrams received per second through the socket engine (a readable callback that reads)
// against a bare epoll_wait + recvfrom loop, on the same loopback traffic. Each iteration sends a
// batch of datagrams to the receiving socket (outside the timed part) and then receives all of
// them, so the time is the receiving alone: what the engine adds per wake-up and per callback.
// The argument is the number of datagrams read per wake-up: 1 (one per cycle, as a datagram
// transport reads) or 0 (everything waiting).
// Run: taskset -c N build/bench/bench/ZelSocketEngine_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketEngine.h"

#include <cstdlib>

namespace {

constexpr int kBatch = 32;
constexpr ZelTime kSecond = 1000000000;

ZelAllocator *Heap()
{
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    return &heap;
}

struct Loopback {
    ZelSocket rx{-1, 0, -1}, tx{-1, 0, -1};
    ZelSocketAddress to{};
    bool ok = false;
    Loopback()
    {
        ZelTimeInitialize();
        ZelSocketAddress any{};
        ZelSocketAddressConstructFromString(&any, "127.0.0.1:0");
        if (ZelSocketConstruct(&rx, AF_INET, SOCK_DGRAM, IPPROTO_UDP) == nullptr) return;
        if (ZelSocketConstruct(&tx, AF_INET, SOCK_DGRAM, IPPROTO_UDP) == nullptr) return;
        int size = 4 << 20;
        setsockopt(rx.handle, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        ok = ZelSocketBind(&rx, &any) == ZEL_SOCKETSTATUS_Ok && ZelSocketGetLocalAddress(&rx, &to) == ZEL_SOCKETSTATUS_Ok &&
             ZelSocketSetNonBlocking(&rx) == ZEL_SOCKETSTATUS_Ok;
    }
    ~Loopback()
    {
        ZelSocketClose(&rx);
        ZelSocketClose(&tx);
    }
    void SendBatch()
    {
        static const char payload[160] = {};
        ZelUint sent = 0;
        for (int i = 0; i < kBatch; ++i) ZelSocketSendTo(&tx, payload, sizeof payload, 0, &sent, &to);
    }
};

// Reads up to `limit` datagrams (0: all waiting); how many.
int ReadDatagrams(int fd, int limit)
{
    char buf[2048];
    int n = 0;
    while (limit == 0 || n < limit) {
        sockaddr_storage from;
        socklen_t len = sizeof from;
        if (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) < 0) break;
        ++n;
    }
    return n;
}

struct Receiver {
    int limit;
    int received = 0;
};

void OnReadable(ZelSocketListener *sl, void *data)
{
    auto *r = static_cast<Receiver *>(data);
    r->received += ReadDatagrams(sl->socket->handle, r->limit);
}

void BM_EngineReceive(benchmark::State &state)
{
    Loopback net;
    ZelSocketEngine se;
    if (!net.ok || ZelSocketEngineConstruct(&se, Heap()) == nullptr) {
        state.SkipWithError("no loopback socket or engine");
        return;
    }
    Receiver r{static_cast<int>(state.range(0))};
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &net.rx);
    ZelSocketListenerSetCallback(&sl, OnReadable, ZEL_SOCKETCONDITION_Readable, &r);
    ZelSocketEngineAddListener(&se, &sl);
    long lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        net.SendBatch();
        state.ResumeTiming();
        r.received = 0;
        const ZelTime end = ZelTimeGetCurrentMonotonicTime() + kSecond;
        while (r.received < kBatch && ZelTimeGetCurrentMonotonicTime() < end) {
            ZelSocketEngineExecute(&se, ZelTimeGetCurrentMonotonicTime() + 10000000);
        }
        lost += kBatch - r.received;
    }
    state.SetItemsProcessed(state.iterations() * kBatch - lost);
    state.counters["lost"] = static_cast<double>(lost);
    ZelSocketEngineRemoveListener(&se, &sl);
    ZelSocketEngineDestruct(&se);
}

void BM_BareEpollReceive(benchmark::State &state)
{
    Loopback net;
    const int ep = epoll_create1(0);
    if (!net.ok || ep < 0) {
        state.SkipWithError("no loopback socket or epoll");
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = net.rx.handle;
    epoll_ctl(ep, EPOLL_CTL_ADD, net.rx.handle, &ev);
    const int limit = static_cast<int>(state.range(0));
    long lost = 0;
    epoll_event events[64];
    for (auto _ : state) {
        state.PauseTiming();
        net.SendBatch();
        state.ResumeTiming();
        int received = 0;
        const ZelTime end = ZelTimeGetCurrentMonotonicTime() + kSecond;
        while (received < kBatch && ZelTimeGetCurrentMonotonicTime() < end) {
            const int n = epoll_wait(ep, events, 64, 10);
            for (int i = 0; i < n; ++i) received += ReadDatagrams(events[i].data.fd, limit);
        }
        lost += kBatch - received;
    }
    state.SetItemsProcessed(state.iterations() * kBatch - lost);
    state.counters["lost"] = static_cast<double>(lost);
    close(ep);
}

BENCHMARK(BM_EngineReceive)->Arg(1)->Arg(0);
BENCHMARK(BM_BareEpollReceive)->Arg(1)->Arg(0);

} // namespace
