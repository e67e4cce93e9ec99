// link: zel_mrspengine zel_mrsp zel_msdl zel_cncp zel_protocolstack zel_signaling zel_mediatransport zel_transport zel_xml zel_base
// Media sessions set up and ended per second between two media router stacks on loopback TCP:
// one stack initiates, the other's owner takes the session (answer and accept), the initiator
// terminates, and the cycle is timed until the end is reported: eight packets, four round
// trips. The reference is a raw echo over one loopback TCP connection of the same four round
// trips of "QZ"-framed packets of the same sizes (blocking send/recv, an echo thread).
// Run: taskset -c N build/bench/bench/ZelMrspSession_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ZelRandomSource.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"

namespace {

// One millisecond in ZelTime units, which makes the unit a nanosecond.
constexpr ZelTime kMs = 1000000;
// The packet sizes of one cycle as the stacks write them (measured once, rounded).
constexpr int kSizes[8] = {520, 330, 470, 330, 330, 330, 300, 330};

// Port 0 leaves the choice of a free port to the system; Make binds that way and then asks the
// socket which port it got.
ZelSocketAddress Loopback(int port)
{
    ZelSocketAddress a{};
    ZelSocketAddressConstructFromString(&a, ("127.0.0.1:" + std::to_string(port)).c_str());
    return a;
}

// Counts events reported through the listeners and lets the benchmark thread sleep until enough
// have come. The count is never reset, so waiters ask for a running total and not for one more
// event.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    int ended = 0;
    void Add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++ended;
        cv.notify_all();
    }
    // The predicate is checked before sleeping, so an event that came before the call is not lost.
    // Returns false if the total is still below n after ten seconds.
    bool WaitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended >= n; });
    }
};

// The stack holds this object as a ZelSignalingSessionListener pointer and Of casts it back, so
// the ops pointer has to stay the first member. The Waiters are borrowed and must outlive each
// session that reports here.
struct Listener {
    const ZelSignalingSessionListenerOps *ops = &kOps;
    Waiter *accepted;
    Waiter *ended;
    static Listener *Of(ZelSignalingSessionListener *l) { return reinterpret_cast<Listener *>(l); }
    static void Accepted(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->accepted->Add(); }
    // Terminated and Completed feed the same counter, so a waiter learns that a session ended but
    // not in which of the two ways.
    static void Terminated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt) { Of(l)->ended->Add(); }
    static void Completed(ZelSignalingSessionListener *l, ZelSignalingSession *) { Of(l)->ended->Add(); }
    static void Flag(ZelSignalingSessionListener *, ZelSignalingSession *, ZelBool) {}
    static void Show(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *, const ZelSourceShowParameters *) {}
    static void Hide(ZelSignalingSessionListener *, ZelSignalingSession *, const ZelString *) {}
    static void Generic(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
    static ZelInt64 Period(ZelSignalingSessionListener *, ZelSignalingSession *) { return 60000000000LL; }
    // The entries are matched to the table by position alone; Flag fills two neighbouring slots of
    // the same signature.
    static constexpr ZelSignalingSessionListenerOps kOps = {Accepted, Terminated, Completed, Flag, Flag, Show, Hide, Generic, nullptr, Period};
};

// Both stacks share one TCP transport, one socket engine with its thread, and one timer loop. The
// address of this object and of its members is handed to the thread, the stacks and the listeners,
// so it must stay in place while they run.
struct Pair {
    ZelSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelTimerLoop loop{};
    std::atomic<bool> stop{false};
    std::thread engineThread;
    ZelMrspSignalingStack a{}, b{};
    ZelMrspSignalingConnection connection{};
    // The two ends are counted apart so that Cycle can wait for each side of the session.
    Waiter accepted, ended, remoteEnded;
    Listener listener{&Listener::kOps, &accepted, &ended};
    Listener remoteListener{&Listener::kOps, &accepted, &remoteEnded};
    std::string bUri;
    // Name of the step that failed last; it only ever points at string literals, so nothing has to
    // be freed.
    const char *step = "";

    Pair()
    {
        ZelMrspEngineInitialize();
        ZelRandomInitialize();
        ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault());
        ZelSocketEngine *engines[] = {&engine};
        ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault());
        ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelTcpTransportGetTransport(&tcp));
        // Each Execute call gets a deadline 50 ms ahead, so even an idle engine comes back to look
        // at the stop flag.
        engineThread = std::thread([this] {
            while (!stop.load()) ZelSocketEngineExecute(&engine, ZelTimeGetCurrentMonotonicTime() + 50 * kMs);
        });
        // The loop has to exist before Make, which gives its timer manager to each stack.
        ZelTimerLoopConstruct(&loop, "BenchTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault());
        Make(&a, "mrsp:a@127.0.0.1;transport=TCP");
        const int port = Make(&b, "mrsp:b@127.0.0.1;transport=TCP");
        bUri = "mrsp:b@127.0.0.1:" + std::to_string(port) + ";transport=TCP";
        // Set before any cycle runs, so the first incoming session already finds Take.
        ZelMrspSignalingStackSetSessionInitiated(&b, &Pair::Take, this);
        ZelMrspSignalingConnectionConstruct(&connection, nullptr, "mrsp:a@bench", &a, ZelAllocatorGetDefault());
        ZelMrspSignalingConnectionLogin(&connection.handle);
    }
    ~Pair()
    {
        ZelMrspSignalingConnectionDestruct(&connection);
        // Both stacks are stopped before either is waited for, as each is the other's remote.
        for (ZelMrspSignalingStack *s : {&a, &b}) ZelMrspSignalingStackStop(s);
        // The wait for the remotes to go has no time limit and relies on the engine thread and the
        // timer loop, which is why those are taken down only afterwards.
        for (ZelMrspSignalingStack *s : {&a, &b}) {
            while (ZelProtocolStackGetRemoteCount(&s->protocolStack) != 0) std::this_thread::yield();
            ZelMrspSignalingStackDestruct(s);
        }
        ZelTimerLoopStop(&loop);
        ZelTimerLoopDestruct(&loop);
        // The flag is set before the wakeup; the other way round the thread could wake, see false
        // and go into another 50 ms wait.
        stop.store(true);
        ZelSocketEngineUserWakeup(&engine);
        // The thread uses the engine until it is joined, so the transport and the engine are
        // destructed after this.
        engineThread.join();
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), ZelTcpTransportGetTransport(&tcp));
        ZelTcpTransportDestruct(&tcp);
        ZelSocketEngineDestruct(&engine);
    }

    // Constructs and starts a stack with a single listening address and returns the port it was
    // bound to.
    int Make(ZelMrspSignalingStack *s, const char *name)
    {
        ZelMrspSignalingStackConstruct(s, ZelTimerLoopGetTimerManager(&loop), ZelAllocatorGetDefault());
        ZelUri uri;
        ZelUriConstructFromString(&uri, name, ZelAllocatorGetDefault());
        ZelTransportAddress local;
        const ZelSocketAddress any = Loopback(0);
        ZelTransportAddressConstructFromSocketAddress(&local, ZelTcpTransportGetTransport(&tcp), &any);
        ZelMrspSignalingStackAddListener(s, &uri, &local);
        ZelTransportAddressDestruct(&local);
        ZelUriDestruct(&uri);
        ZelMrspSignalingStackStart(s);
        // Reads the first socket record right after the start, so it depends on the listening
        // socket being in the list by the time Start returns.
        auto *record = static_cast<ZelProtocolStackSocket *>(s->protocolStack.sockets.begin[0]);
        ZelTransportAddress bound;
        record->socket->plugIn->GetLocalAddress(record->socket, &bound);
        const int port = ZelTransportAddressGetAddress(&bound)->port;
        ZelTransportAddressDestruct(&bound);
        return port;
    }

    // Called for a session arriving at b, with the Pair as data. The listener is set before the
    // session is accepted, so that later events have somewhere to go.
    static ZelInt Take(void *data, ZelSignalingSession *s, ZelBool)
    {
        auto *self = static_cast<Pair *>(data);
        s->ops->SetListener(s, reinterpret_cast<ZelSignalingSessionListener *>(&self->remoteListener));
        s->ops->Accept(s);
        ZelCapabilities caps;
        ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
        caps.bandwidth = 1000;
        s->ops->SetLocalCapabilities(s, &caps);
        ZelCapabilitiesDestruct(&caps);
        return 0;
    }

    // Here n is the number of cycles begun so far, counted from 1, because the Waiters keep
    // running totals: the third cycle waits for each total to reach 3. After a failure the totals
    // may lag behind n, so the caller stops.
    bool Cycle(int n)
    {
        ZelUri uri;
        ZelUriConstructFromString(&uri, bUri.c_str(), ZelAllocatorGetDefault());
        ZelSignalingSession *s = ZelMrspSignalingStackCreateSession(&a, &connection.handle, nullptr, &uri, nullptr);
        ZelUriDestruct(&uri);
        if (s == nullptr) {
            step = "create";
            return false;
        }
        ZelCapabilities caps;
        ZelCapabilitiesConstruct(&caps, ZelAllocatorGetDefault());
        caps.bandwidth = 2000;
        s->ops->SetLocalCapabilities(s, &caps);
        ZelCapabilitiesDestruct(&caps);
        const char *failed = nullptr;
        // The chain stops at the first step that fails, and each wait gives up after ten seconds.
        // Waiting for the remote end too keeps one cycle's teardown out of the next.
        if (!s->ops->Initiate(s, reinterpret_cast<ZelSignalingSessionListener *>(&listener))) failed = "initiate";
        else if (!accepted.WaitFor(n)) failed = "accept";
        else if (!s->ops->Terminate(s)) failed = "terminate";
        else if (!ended.WaitFor(n)) failed = "end";
        else if (!remoteEnded.WaitFor(n)) failed = "remote end";
        if (failed != nullptr) step = failed;
        // Reached after success and failure alike, so a session that was created is also stopped
        // and released.
        s->ops->Stop(s);
        ZelSignalingSessionRelease(s);
        return failed == nullptr;
    }
};

void BM_MrspSessionCycles(benchmark::State &state)
{
    // Built outside the timed loop, so starting the stacks and logging in are not measured. Each
    // run of the function gets fresh Waiters, which is why n starts again at 0.
    Pair pair;
    int n = 0;
    for (auto _ : state) {
        if (!pair.Cycle(++n)) {
            state.SkipWithError((std::string("a session was not set up and ended in time: ") + pair.step).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Much of the work happens on other threads while this one sleeps, so its own processor time would
// say little; wall time is used.
BENCHMARK(BM_MrspSessionCycles)->UseRealTime();

// The raw reference: four round trips of QZ-framed packets of the cycle's sizes.
void BM_RawQzEcho(benchmark::State &state)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    // The port in the address is still zero, so the system picks one; getsockname then writes it
    // back for connect to use.
    bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    // Connecting before accepting on the same thread does not deadlock: the kernel completes the
    // handshake through the listen backlog.
    connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at);
    int server = accept(listener, nullptr, nullptr);
    const int one = 1;
    // Without this, Nagle's algorithm could hold back a short segment until earlier data is
    // acknowledged, adding delay to the round trips.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // An eight-byte header, then the payload: the size is written high byte first, so 520 becomes
    // 00 00 02 08 and the frame is 528 bytes long. The explicit length 4 keeps the two zero bytes,
    // at which a plain C string would end.
    auto frame = [](int size) {
        std::string f = std::string("QZ\0\0", 4);
        for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((size >> shift) & 0xff));
        return f + std::string(static_cast<std::size_t>(size), 'x');
    };
    // TCP keeps no message borders and recv may return part of a frame, so it loops until n bytes
    // are in. False means the peer closed or an error came.
    auto readFull = [](int fd, std::size_t n) {
        std::vector<char> buf(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(fd, buf.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    // Even entries of kSizes travel to the server and odd ones back: with i = 1 it reads 8 + 470
    // bytes and answers with a frame of size 330.
    std::thread echo([&] {
        for (;;) {
            for (int i = 0; i < 4; ++i) {
                if (!readFull(server, 8 + static_cast<std::size_t>(kSizes[2 * i]))) return;
                const std::string back = frame(kSizes[2 * i + 1]);
                if (send(server, back.data(), back.size(), 0) <= 0) return;
            }
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            const std::string out = frame(kSizes[2 * i]);
            send(client, out.data(), out.size(), 0);
            readFull(client, 8 + static_cast<std::size_t>(kSizes[2 * i + 1]));
        }
    }
    // The shutdown makes the echo thread's recv return 0, which ends its endless loop and lets
    // join return. The server socket is closed only after the join, since the thread reads from it
    // until then.
    shutdown(client, SHUT_RDWR);
    close(client);
    echo.join();
    close(server);
    close(listener);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawQzEcho)->UseRealTime();

} // namespace
