// link: zel_toyprotocol zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// Transactions per second through the protocol stack on loopback UDP: a client stack of the toy
// owner sends a burst of requests to a server stack that answers each, and the burst is timed
// until every response has reached its callback; with the datagram settings' batchDelay of
// 20 ms and with 0 (every message in its own packet). The reference is a raw UDP echo of the
// same number of datagrams of the same size (blocking sendto/recvfrom, an echo thread).
// Run: taskset -c N build/bench/bench/ZelProtocolStack_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTransportModule.h"
#include "Transport/ZelUdpTransport.h"
#include "protocolstack/ZelToyMessages.h"

namespace {

// Measures bursts of 64 request and response transactions between two stacks in one process, and a
// plain socket echo as the reference. Pair brings up one socket engine, one UDP transport and one
// timer loop that both stacks share, with the engine driven by its own thread. Burst sends the
// requests and sleeps on a condition variable, while Answered counts the responses and wakes it at
// the last one. Teardown order matters: the stacks go first, while the engine and timers still
// run, then the timers, then the engine thread, and the transport and engine last.
constexpr int kBurst = 64;
// Times here count nanoseconds, so a batchDelay argument of 20 becomes 20 x 1000000 = 20000000.
constexpr ZelTime kMs = 1000000;

ZelSocketAddress Loopback(int port)
{
    ZelSocketAddress a{};
    ZelSocketAddressConstructFromString(&a, ("127.0.0.1:" + std::to_string(port)).c_str());
    return a;
}

// Two stacks of the toy owner on loopback UDP, each answering what it is asked.
struct Pair {
    ZelSocketEngine engine{};
    ZelUdpTransport udp{};
    ZelTimerLoop loop{};
    std::atomic<bool> stop{false};
    std::thread engineThread;
    zeltest::toy::Owner clientOwner{ZelAllocatorGetDefault()}, serverOwner{ZelAllocatorGetDefault()};
    ZelProtocolStack client{}, server{};
    ZelRemoteEntity *remote = nullptr;
    std::mutex mutex;
    std::condition_variable done;
    // Guarded by mutex, since responses are counted while the benchmark thread may be sending or
    // waiting.
    int answered = 0;

    explicit Pair(ZelTime batchDelay)
    {
        ZelOsInitialize();
        ZelRandomInitialize();
        ZelTransportInitialize();
        ZelProtocolStackInitialize();
        ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault());
        ZelSocketEngine *engines[] = {&engine};
        ZelUdpTransportConstruct(&udp, engines, 1, ZelAllocatorGetDefault());
        // Each call gets a deadline 50 ms ahead, so the loop comes back to test stop even when no
        // traffic arrives.
        engineThread = std::thread([this] {
            while (!stop.load()) ZelSocketEngineExecute(&engine, ZelTimeGetCurrentMonotonicTime() + 50 * kMs);
        });
        ZelTimerLoopConstruct(&loop, "BenchTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault());
        ZelProtocolStackParams p;
        ZelProtocolStackTransactionParamsConstructDefault(&p);
        p.batchDelay = batchDelay;
        // The packet limit equals the burst size, so this limit alone never forces a burst to be
        // split.
        p.maxMessagesPerPacket = kBurst;
        // The server is made first because the client's remote entity needs the port it was bound
        // to. The client's own port is not needed, so that result is dropped.
        const int serverPort = Make(&server, &serverOwner, "server", p);
        Make(&client, &clientOwner, "client", p);
        ZelTransport *t = ZelUdpTransportGetTransport(&udp);
        ZelTransportAddress a;
        const ZelSocketAddress at = Loopback(serverPort);
        ZelTransportAddressConstructFromSocketAddress(&a, t, &at);
        remote = ZelProtocolStackCreateRemoteForAddress(&client, "server", t, &a);
        ZelTransportAddressDestruct(&a);
    }
    ~Pair()
    {
        // The reference taken in the constructor is given up before the stacks stop, as the loop
        // below waits for the remote counts to reach zero.
        ZelRemoteEntityRemoveReference(remote);
        // Both stacks are stopped before either is destructed, so neither is still active while
        // the other is taken down.
        for (ZelProtocolStack *s : {&client, &server}) ZelProtocolStackStop(s);
        for (ZelProtocolStack *s : {&client, &server}) {
            while (ZelProtocolStackGetRemoteCount(s) != 0) std::this_thread::yield();
            ZelProtocolStackDestruct(s);
        }
        ZelTimerLoopStop(&loop);
        ZelTimerLoopDestruct(&loop);
        // stop is set before the wakeup, so the woken thread sees it and leaves its loop. The join
        // must precede the destruct calls below because the thread uses the engine.
        stop.store(true);
        ZelSocketEngineUserWakeup(&engine);
        engineThread.join();
        ZelUdpTransportDestruct(&udp);
        ZelSocketEngineDestruct(&engine);
    }

    // Builds and starts one stack on a loopback port of its own and returns that port. Both stacks
    // get the same handler, which answers a request with a "rsp" message carrying the request's
    // text.
    int Make(ZelProtocolStack *s, zeltest::toy::Owner *owner, const char *name, const ZelProtocolStackParams &p)
    {
        ZelProtocolStackConstruct(s, &owner->protocol.base, ZelTimerLoopGetTimerManager(&loop), this, ZelAllocatorGetDefault());
        ZelProtocolStackSetRequestHandler(s, [](ZelProtocolStack *, ZelRemoteEntity *r, ZelTransaction *t, void *m, void *) {
            zeltest::toy::Message rsp("rsp", reinterpret_cast<zeltest::toy::Message *>(m)->text);
            ZelRemoteEntitySendResponse(r, rsp.get(), t);
        });
        ZelTransport *t = ZelUdpTransportGetTransport(&udp);
        ZelProtocolStackAddTransport(s, t, &p);
        ZelTransportAddress local;
        const ZelSocketAddress any = Loopback(0);
        ZelTransportAddressConstructFromSocketAddress(&local, t, &any);
        ZelTransportSocket *socket = ZelProtocolStackAddSocket(s, name, t, &local);
        ZelTransportAddressDestruct(&local);
        ZelProtocolStackStart(s);
        // The socket was requested with port 0, so the real port has to be read back from it after
        // the start.
        ZelTransportAddress bound;
        socket->plugIn->GetLocalAddress(socket, &bound);
        const int port = ZelTransportAddressGetAddress(&bound)->port;
        ZelTransportAddressDestruct(&bound);
        return port;
    }

    // Static so that it can be passed as a plain function pointer; data is the Pair that Burst
    // handed over with the request. Testing for equality notifies once per burst, at the 64th
    // response.
    static void Answered(ZelTransaction *, void *, void *data)
    {
        auto *self = static_cast<Pair *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (++self->answered == kBurst) self->done.notify_all();
    }

    bool Burst()
    {
        {
            // The count is cleared before the first send because responses can arrive while later
            // requests are still going out. The lock ends with this block so that Answered can
            // take it during the sending.
            std::lock_guard<std::mutex> lock(mutex);
            answered = 0;
        }
        for (int i = 0; i < kBurst; ++i) {
            zeltest::toy::Message m("req", "ping");
            if (ZelRemoteEntitySendRequest(remote, m.get(), &Pair::Answered, this) == nullptr) return false;
        }
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so a burst that was completed before this point
        // returns at once and its notification is not missed. The result is false if 10 seconds
        // pass with fewer than 64 responses.
        return done.wait_for(lock, std::chrono::seconds(10), [this] { return answered == kBurst; });
    }
};

void BM_StackTransactions(benchmark::State &state)
{
    // Built outside the timed loop, so starting the stacks and threads is not measured, and all
    // iterations reuse the same remote entity.
    Pair pair(state.range(0) * kMs);
    for (auto _ : state) {
        if (!pair.Burst()) {
            state.SkipWithError("a burst was not answered in time");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
// Wall-clock time is used because this thread mostly sleeps while other threads do the work, which
// its own CPU time would miss.
BENCHMARK(BM_StackTransactions)->Arg(20)->Arg(0)->ArgName("batchDelayMs")->UseRealTime();

// The reference: kBurst datagrams of a request's size echoed by a thread, one at a time.
void BM_RawUdpEcho(benchmark::State &state)
{
    const int echo = socket(AF_INET, SOCK_DGRAM, 0), client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(echo, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The bind used port 0, so this overwrites the address with the port the system chose; the
    // client sends to it below.
    getsockname(echo, reinterpret_cast<sockaddr *>(&a), &len);
    // A one-second receive timeout lets the echo thread test stop when no datagram comes, so the
    // join at the end waits about a second at most.
    timeval timeout{1, 0};
    setsockopt(echo, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        char buffer[2048];
        while (!stop.load()) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(echo, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            // A timed-out receive returns -1 and is skipped. The reply goes to the sender's
            // address, so the client socket needs no bind of its own.
            if (n > 0) sendto(echo, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    });
    const std::string packet =
        "<packet xmlns=\"urn:tesmo:toy\" from=\"client\" to=\"server\"><req id=\"1\">ping</req></packet>";
    char buffer[2048];
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            sendto(client, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
            recv(client, buffer, sizeof buffer, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    stop.store(true);
    // The thread must end before its socket is closed, as it may still be receiving on it.
    echoer.join();
    close(echo);
    close(client);
}
BENCHMARK(BM_RawUdpEcho)->UseRealTime();

} // namespace
