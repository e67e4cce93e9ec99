// link: zel_cstesmoproxy zel_cstls zel_csutils zel_transport zel_base
// Datagrams per second through the TesmoProxy UDP transport to the fake TesmoProxy server
// (tests/csproxy/fake_tesmoproxy.py, which relays them from its UDP socket) against the same
// datagrams sent straight to the same loopback sink. Each iteration sends 200 datagrams of 200
// bytes and waits until the sink has them all. Report peer time / our time: the relay is a
// python program, so the ratio bounds what the client side costs from above, no more.
// Run: taskset -c N build/bench/bench/ZelCsTesmoProxy_bench (a Release tree: docs/benchmarks.md).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyMsg.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTcpTransport.h"
#include "../tests/common/ZelPeerProcess.h"

namespace {

constexpr int kBurst = 200;
constexpr std::size_t kSize = 200;

struct Sink {
    int fd = -1, port = 0;
    Sink()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int big = 1 << 22;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Sink() { ::close(fd); }
    // False when the burst did not arrive within a second (a datagram lost).
    bool Drain(int count)
    {
        char buffer[2048];
        for (int got = 0; got < count;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) != 1) return false;
            if (::recv(fd, buffer, sizeof buffer, 0) > 0) ++got;
        }
        return true;
    }
};

std::string FakeScript()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/csproxy/fake_tesmoproxy.py";
}

void BM_DirectLoopbackUdp(benchmark::State &state)
{
    Sink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(sink.port));
    const std::string datagram(kSize, 'd');
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (!sink.Drain(kBurst)) state.SkipWithError("datagrams lost");
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_TesmoProxyUdp(benchmark::State &state)
{
    ZelCsTesmoProxyInitialize();
    zeltest::PeerProcess fake(FakeScript().c_str(), {"--lifetime", "600", "--quiet"});
    if (fake.port() == 0) {
        state.SkipWithError("fake TesmoProxy did not start");
        return;
    }
    ZelCsSocketEngine engine{};
    ZelCsSocketEngineConstruct(&engine, "BenchEngine", ZelThreadGetPriorityNormal());
    ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
    ZelTcpTransport tcp{};
    ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault());
    // No pings during the measurement: the manager is never executed.
    ZelTimerManager tm;
    ZelTimerManagerConstruct(&tm, 4, 1, ZelAllocatorGetDefault());
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelCsTesmoProxyUdpTransport proxy{};
    const std::string address = "127.0.0.1:" + std::to_string(fake.port());
    ZelCsTesmoProxyUdpTransportConstruct(&proxy, nullptr, ZelTcpTransportGetTransport(&tcp), false, false, nullptr, address.c_str(), &tm,
                                         ZelAllocatorGetDefault());
    ZelTransport *t = ZelCsTesmoProxyUdpTransportGetTransport(&proxy);
    ZelTransportAddress local;
    ZelTransportAddressConstruct(&local, t);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, &status);
    ZelTransportAddressDestruct(&local);
    Sink sink;
    if (s == nullptr) {
        state.SkipWithError("no socket on the proxy");
    } else {
        const std::string text = "127.0.0.1:" + std::to_string(sink.port);
        ZelTransportAddress remote;
        ZelTransportAddressConstructFromString(&remote, t, text.data(), text.size());
        ZelInt pending = 0;
        ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, nullptr, &pending, &status);
        ZelTransportAddressDestruct(&remote);
        const std::string datagram(kSize, 'd');
        for (auto _ : state) {
            for (int i = 0; i < kBurst; ++i) c->plugIn->Send(c, datagram.data(), static_cast<ZelUint>(datagram.size()));
            if (!sink.Drain(kBurst)) state.SkipWithError("datagrams lost");
        }
        state.SetItemsProcessed(state.iterations() * kBurst);
        s->plugIn->DestroyConnection(s, c);
        t->plugIn->DestroySocket(t, s);
    }
    ZelCsTesmoProxyUdpTransportDestruct(&proxy);
    ZelTimerManagerDestruct(&tm);
    ZelCsSocketEngineStop(&engine);
    ZelTcpTransportDestruct(&tcp);
    ZelCsSocketEngineDestruct(&engine);
    ZelCsTesmoProxyUninitialize();
}

} // namespace

BENCHMARK(BM_DirectLoopbackUdp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TesmoProxyUdp)->Unit(benchmark::kMicrosecond);
