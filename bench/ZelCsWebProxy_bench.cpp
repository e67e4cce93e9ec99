// link: zel_cswebproxy zel_cstls zel_csutils zel_transport zel_base OpenSSL::SSL OpenSSL::Crypto
// The web-proxy tunnel through tinyproxy on loopback against a direct TCP connection to the same
// echo server (a thread of this program): bytes per second of one connection sending 1 MiB per
// iteration in 16 KiB writes and reading it all back. Both run over the TCP transport on one
// socket engine thread; the tunnel adds the proxy's relaying. Report direct time / tunnel time.
// Run: taskset -c N build/bench/bench/ZelCsWebProxy_bench (a Release tree: docs/benchmarks.md).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTcpTransport.h"
#include "common/ZelPeerProcess.h"

namespace {

// Measures the round trip of bulk data to an echo server, either directly or through a local
// tinyproxy. Run starts an Echo, optionally a proxy process, and then a Bed, which opens one
// connection over the transport chosen by its tunnel flag. Data goes out from the benchmark
// thread, comes back through Echo's worker and is counted on the engine thread by Counting, whose
// atomics Run polls with Spin. The locals in Run are declared so that the Bed is destroyed first,
// then the proxy, then the Echo.
constexpr std::size_t kChunk = 16384;
constexpr std::size_t kPerIteration = 1 << 20;

int Listen(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in the address is 0, so the system picks a free one, which getsockname reads back
    // for the caller.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 8);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// Echoes every accepted connection on its own thread until the listener closes.
struct Echo {
    int fd = -1, port = 0;
    std::thread acceptor;
    std::vector<std::thread> workers;
    std::atomic<bool> stop{false};
    Echo()
    {
        fd = Listen(&port);
        // Started in the constructor body, when the listener is open and the stop flag is
        // initialised.
        acceptor = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                // The 50 ms timeout bounds how long a stop request goes unnoticed; a plain accept
                // would block until someone connected.
                if (poll(&p, 1, 50) <= 0) continue;
                const int c = accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                // The worker captures only the descriptor, by value, and touches no member of
                // Echo. It ends when the other side closes, a read fails or an echo write falls
                // short.
                workers.emplace_back([c] {
                    char buffer[65536];
                    ssize_t n;
                    while ((n = read(c, buffer, sizeof buffer)) > 0)
                        if (write(c, buffer, static_cast<std::size_t>(n)) != n) break;
                    close(c);
                });
            }
        });
    }
    ~Echo()
    {
        stop = true;
        // Only the acceptor adds to workers, so after this join the list can be walked without a
        // lock and the listener is no longer in use.
        acceptor.join();
        close(fd);
        // Destroying a joinable std::thread terminates the program. Detaching works because a
        // worker needs nothing from this object.
        for (auto &w : workers) w.detach();
    }
};

struct Counting {
    // Has to stay first, as the receiver pointer given to the transport is read as starting with
    // its callback table.
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{nullptr, nullptr, nullptr, &Complete, &Closed, &Data, nullptr};
    std::atomic<std::size_t> bytes{0};
    std::atomic<int> completed{0};
    static Counting *Of(ZelTransportReceiver *r) { return reinterpret_cast<Counting *>(r); }
    static void Complete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool ok, ZelSocketStatus)
    {
        // One counter carries three results: 0 means no answer yet, 1 success, and 1000 failure.
        // The wait for a value above 0 ends either way, and Run then accepts exactly 1.
        Of(r)->completed.fetch_add(ok ? 1 : 1000);
    }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint n, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        Of(r)->bytes.fetch_add(n);
    }
};

// Gives up after 200 million yields, so a lost connection or echo becomes an error instead of a
// hang. The condition is tested once more at the end, and that result is returned.
template <typename P> bool Spin(P done)
{
    for (long i = 0; i < 200000000 && !done(); ++i) std::this_thread::yield();
    return done();
}

struct Bed {
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsWebProxyTransport proxy{};
    bool tunnel;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *c = nullptr;
    Counting side;
    // Both modes share the code below through this choice. The tunnel flag is set in the
    // initialiser list because the constructor body already relies on it.
    ZelTransport *T() { return tunnel ? ZelCsWebProxyTransportGetTransport(&proxy) : ZelTcpTransportGetTransport(&tcp); }
    Bed(bool throughProxy, int proxyPort, int echoPort) : tunnel(throughProxy)
    {
        ZelCsWebProxyInitialize();
        ZelCsSocketEngineConstruct(&engine, "BenchEngine", ZelThreadGetPriorityNormal());
        ZelSocketEngine *engines[] = {&engine.engine};
        ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault());
        // The proxy transport is layered on the TCP transport, which exists in both modes. Without
        // the tunnel it is never constructed, and the destructor tests the same flag.
        if (tunnel) {
            ZelString address;
            const std::string text = "127.0.0.1:" + std::to_string(proxyPort);
            ZelStringConstructCStr(&address, text.c_str(), ZelAllocatorGetDefault());
            ZelCsWebProxyTransportConstruct(&proxy, nullptr, ZelTcpTransportGetTransport(&tcp), false, false, nullptr, nullptr, &address,
                                            nullptr, ZelAllocatorGetDefault());
            ZelStringDestruct(&address);
        }
        ZelTransportAddress local, remote;
        ZelTransportAddressConstruct(&local, T());
        ZelSocketStatus st;
        socket = T()->plugIn->CreateSocket(T(), &local, &st);
        ZelTransportAddressDestruct(&local);
        ZelTransportSocketStart(socket, reinterpret_cast<ZelTransportReceiver *>(&side), nullptr);
        const std::string text = "127.0.0.1:" + std::to_string(echoPort);
        // The destination is the echo server in both modes; the proxy's own address was given only
        // to the proxy transport.
        ZelTransportAddressConstructFromString(&remote, T(), text.data(), text.size());
        ZelInt pending;
        c = socket->plugIn->CreateConnection(socket, &remote, this, &pending, &st);
        ZelTransportAddressDestruct(&remote);
        // Waits only if a connection exists and is still being set up. The outcome is left in
        // side.completed for Run to check.
        if (c != nullptr && pending == ZEL_TRANSPORT_COMPLETED_Pending) Spin([&] { return side.completed.load() > 0; });
    }
    ~Bed()
    {
        // The connection goes before its socket, the socket before its transport, and the proxy
        // transport before the TCP transport it runs on. T() must not be used once the proxy is
        // destructed.
        if (c != nullptr) socket->plugIn->DestroyConnection(socket, c);
        socket->plugIn->Stop(socket);
        T()->plugIn->DestroySocket(T(), socket);
        if (tunnel) ZelCsWebProxyTransportDestruct(&proxy);
        ZelCsSocketEngineStop(&engine);
        ZelTcpTransportDestruct(&tcp);
        ZelCsSocketEngineDestruct(&engine);
        ZelCsWebProxyUninitialize();
    }
};

void Run(benchmark::State &state, bool tunnel)
{
    Echo echo;
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/webproxybench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no directory");
        return;
    }
    std::unique_ptr<zeltest::PeerProcess> tinyproxy;
    int proxyPort = 0;
    if (tunnel) {
        // Opens and closes a listener just to learn a free port number for the configuration. In
        // direct mode proxyPort stays 0 and Bed ignores it.
        close(Listen(&proxyPort));
        const std::string conf = std::string(dir) + "/tinyproxy.conf";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before tinyproxy starts.
        std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nLogLevel Critical\n";
        zeltest::PeerProgram p;
        // The -d option keeps tinyproxy in the foreground, so the process started here is the
        // proxy itself.
        p.argv = {"tinyproxy", "-d", "-c", conf};
        p.outputPath = conf + ".log";
        // Probes by connecting. A refused attempt pauses 10 ms, using poll with no descriptors as
        // a sleep, and answers false. The port is captured by value because the function is moved
        // away together with p.
        p.ready = [proxyPort](zeltest::PeerProcess &) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(proxyPort));
            const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            if (!ok) poll(nullptr, 0, 10);
            return ok;
        };
        tinyproxy = std::make_unique<zeltest::PeerProcess>(std::move(p));
        if (!tinyproxy->ready()) {
            state.SkipWithError("tinyproxy did not start");
            return;
        }
    }
    Bed bed(tunnel, proxyPort, echo.port);
    if (bed.c == nullptr || bed.side.completed.load() != 1) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string chunk(kChunk, 'w');
    const auto cleanUp = [&] { std::system(("rm -rf '" + std::string(dir) + "'").c_str()); };
    for (auto _ : state) {
        // Counts echoed bytes, so an iteration ends only after its full 1 MiB has gone out and
        // come back. The first target is 1048576.
        const std::size_t target = bed.side.bytes.load() + kPerIteration;
        for (std::size_t sent = 0; sent < kPerIteration; sent += kChunk)
            if (!bed.c->plugIn->Send(bed.c, chunk.data(), static_cast<ZelUint>(chunk.size()))) state.SkipWithError("send failed");
        if (!Spin([&] { return bed.side.bytes.load() >= target; })) state.SkipWithError("echo incomplete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
    cleanUp();
}

void BM_TunnelThroughTinyproxy(benchmark::State &state) { Run(state, true); }
void BM_DirectTcp(benchmark::State &state) { Run(state, false); }

// Wall-clock time covers the engine thread, the echo worker and the proxy process, none of which
// appear in the benchmark thread's CPU time.
BENCHMARK(BM_TunnelThroughTinyproxy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectTcp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
