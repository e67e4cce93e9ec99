// link: zel_turn zel_stun zel_transport zel_base zel_testsupport
// ChannelData relayed through coturn on loopback.
//  - Ours: a TURN client's channel sends batches of 160-byte ChannelData messages (an audio
//    frame's size) to a plain UDP peer through the relay; packets per second counted at the peer.
//  - Ours through the TURN UDP transport: the same, sent on a connection of a transport socket,
//    as a media stream would; the difference to the first is the transport's own cost.
//  - Reference: coturn's own turnutils_uclient (one client, channels, 160-byte messages, its
//    shortest pacing of 1 ms) against turnutils_peer on the same server; packets per second of
//    its run. It paces its sends, so it bounds what a paced sender sees rather than the relay.
// Run: taskset -c N build/bench/bench/ZelTurnChannel_bench (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelUdpTransport.h"
#include "Turn/ZelTurnClient.h"
#include "Turn/ZelTurnTransport.h"
#include "common/ZelCoturn.h"
#include "common/ZelSocketEngineTest.h"

namespace {

// Messages sent before the peer is read, so one iteration times a burst. 32 messages of 160 bytes
// are 5120 payload bytes, far below the receive buffer requested for the peer socket.
constexpr int kBatch = 32;
constexpr int kPayload = 160;

// The callbacks get a pointer to table and cast it back to Listener, which works only while table
// is the first member and the struct has no virtual functions. In both flags 0 means no answer
// yet, 1 success and -1 failure; they are atomic so that a callback may set them on another thread
// than the one waiting.
struct Listener {
    ZelTurnAllocationListenerPlugIn table{};
    std::atomic<int> started{0}, bound{0};
    Listener()
    {
        // The lambdas capture nothing, so state reaches them only through the first argument.
        // Traffic here flows from client to peer alone, which is why the data callback is empty.
        ZelTurnAllocationListenerPlugInConstruct(
            &table,
            [](ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelBool success, ZelInt) {
                reinterpret_cast<Listener *>(l)->started = success ? 1 : -1;
            },
            nullptr, nullptr, nullptr,
            [](ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnChannel *, ZelBool success, ZelInt) {
                reinterpret_cast<Listener *>(l)->bound = success ? 1 : -1;
            },
            [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, ZelTurnChannel *, ZelInt) {},
            [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, const ZelUint8 *, ZelUint, ZelTurnChannel *,
               const ZelSocketAddress *, void *) {},
            nullptr, nullptr, nullptr, nullptr);
    }
};

// Polls about once a millisecond for up to 5000 tries, so it gives up after roughly five seconds.
// The final call to done() catches a change during the last sleep, so done must be free of side
// effects.
template <typename Done>
bool WaitFor(Done done)
{
    for (int i = 0; i < 5000 && !done(); ++i) usleep(1000);
    return done();
}

void BM_ChannelDataRelayedThroughCoturn(benchmark::State &state)
{
    if (!ZelTurnInitialize() || !zeltest::ProgramExists("turnserver")) {
        state.SkipWithError("turnserver (Debian package coturn) is missing");
        return;
    }
    zeltest::Coturn coturn;
    if (!coturn.ready()) {
        state.SkipWithError("coturn did not start");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    ZelSocketEngineConstruct(&engine, heap);
    // Held by pointer so that teardown can end the thread at a chosen point, before the transport
    // and engine are destructed, instead of at the end of the scope.
    auto engineThread = std::make_unique<zeltest::EngineThread>(&engine);
    ZelSocketEngine *engines[] = {&engine};
    ZelUdpTransport udp{};
    ZelUdpTransportConstruct(&udp, engines, 1, heap);
    ZelTransport *transport = ZelUdpTransportGetTransport(&udp);
    ZelTimerLoop loop{};
    ZelTimerLoopConstruct(&loop, "TurnBench", 0, 1, heap);

    ZelSocketAddress local, server;
    // Port 0 leaves the choice of a free port to the kernel.
    ZelSocketAddressConstructFromString(&local, "127.0.0.1:0");
    ZelSocketAddressConstructFromString(&server, coturn.Address().c_str());
    ZelTransportAddress localAddress, serverAddress;
    ZelTransportAddressConstructFromSocketAddress(&localAddress, transport, &local);
    ZelTransportAddressConstructFromSocketAddress(&serverAddress, transport, &server);
    ZelSocketStatus status;
    ZelTransportSocket *socket = transport->plugIn->CreateSocket(transport, &localAddress, &status);

    // The peer: a plain UDP socket.
    const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof pa;
    // sin_port is still zero here, so the kernel picks the port; getsockname then writes it back
    // into pa, where the peer address below takes it from.
    bind(peer, reinterpret_cast<sockaddr *>(&pa), len);
    getsockname(peer, reinterpret_cast<sockaddr *>(&pa), &len);
    // Asks for 4 MiB (4 << 20 = 4194304 bytes) so that bursts fit while the peer is not reading.
    // Linux caps the request at its configured maximum, so the size obtained can be smaller.
    int big = 4 << 20;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ZelSocketAddress peerAddress;
    ZelSocketAddressConstructFromString(&peerAddress, ("127.0.0.1:" + std::to_string(ntohs(pa.sin_port))).c_str());

    Listener listener;
    ZelTurnClient client;
    ZelTurnDestination destination;
    ZelTurnAllocation allocation;
    ZelTurnChannel channel;
    ZelTurnClientConstruct(&client, transport, socket, ZelTimerLoopGetTimerManager(&loop), nullptr, heap);
    ZelTurnClientStart(&client, &status);
    ZelTurnDestinationConstruct(&destination, &serverAddress, heap);
    // The credentials go into the destination before the allocation is constructed on it and
    // started.
    UpdateAllocationCredentials(&destination, zeltest::Coturn::kUser, zeltest::Coturn::kPassword);
    ZelTurnAllocationConstruct(&allocation, &client, 1, 17, false, nullptr, &destination, &listener.table);
    ZelTurnAllocationStart(&allocation, &status);
    // The order matters: the channel is constructed only once the allocation has reported success,
    // and its binding is awaited only if construction returned non-null. A failure ends a wait
    // early: with started at -1 the wait returns true, the comparison with 1 fails and the rest is
    // not evaluated.
    const bool ready = WaitFor([&] { return listener.started != 0; }) && listener.started == 1 &&
                       ZelTurnChannelConstruct(&channel, &allocation, &peerAddress, nullptr) != nullptr &&
                       WaitFor([&] { return listener.bound != 0; }) && listener.bound == 1;
    if (!ready) {
        state.SkipWithError("no allocation or channel");
    } else {
        const std::string payload(kPayload, 'a');
        // Points into payload's storage, so payload must outlive the sends and stay unmodified.
        const ZelGatherBuffer buffer = {payload.data(), kPayload};
        char incoming[2048];
        std::int64_t received = 0;
        for (auto _ : state) {
            // The whole batch is sent before the first read, so the time of an iteration covers
            // sending, relaying and receiving together.
            for (int i = 0; i < kBatch; ++i) ZelTurnChannelSendMsg(&channel, &buffer, 1);
            for (int i = 0; i < kBatch; ++i) {
                pollfd p{peer, POLLIN, 0};
                // A timeout or error gives up on the rest of the batch. If 31 of 32 messages
                // arrive, the last poll adds 200 ms to the measured time. A datagram that comes
                // later stays queued and uses up one of the next batch's reads.
                if (poll(&p, 1, 200) != 1) break;
                // Only a datagram of exactly 160 bytes counts, that is, the bare payload without
                // ChannelData framing.
                if (recv(peer, incoming, sizeof incoming, 0) == kPayload) ++received;
            }
        }
        // The rate is built on what arrived, not on what was sent. With 10 iterations and 318
        // messages received, items are 318 and lost is 320 - 318 = 2.
        state.SetItemsProcessed(received);
        state.counters["lost"] = double(state.iterations() * kBatch - received);
        ZelTurnChannelStop(&channel);
        ZelTurnChannelDestruct(&channel);
    }
    // Also runs when setup failed. Users go before what they were built on: allocation, client,
    // then the socket and the timer loop whose manager the client was given.
    ZelTurnAllocationStopNow(&allocation);
    ZelTurnAllocationDestruct(&allocation);
    ZelTurnClientStop(&client);
    ZelTurnClientDestruct(&client);
    ZelTurnDestinationDestruct(&destination);
    close(peer);
    transport->plugIn->DestroySocket(transport, socket);
    ZelTransportAddressDestruct(&localAddress);
    ZelTransportAddressDestruct(&serverAddress);
    ZelTimerLoopDestruct(&loop);
    // Ends the engine thread while the transport and the engine still exist.
    engineThread.reset();
    ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
    ZelTurnUninitialize();
}
// Wall time is needed because the relaying happens in another process and this thread spends part
// of its time waiting in poll, which its CPU time would miss.
BENCHMARK(BM_ChannelDataRelayedThroughCoturn)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A user of the transport that only counts what it is told.
struct CountingReceiver {
    // Must stay the first member: the transport is handed the address of this pointer, and the
    // callbacks cast that address back to CountingReceiver. Unlike in Listener, the object starts
    // with a pointer to the table, not with the table itself.
    const ZelTransportReceiverPlugIn *receiver = &table;
    ZelTransportReceiverPlugIn table{};
    // Same convention as in Listener: 0 pending, 1 success, -1 failure.
    std::atomic<int> started{0}, connected{0};
    CountingReceiver()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, nullptr,
            [](ZelTransportReceiver *r, ZelTransportSocket *, ZelBool success, ZelSocketStatus) {
                reinterpret_cast<CountingReceiver *>(r)->started = success ? 1 : -1;
            },
            nullptr,
            [](ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success, ZelSocketStatus) {
                reinterpret_cast<CountingReceiver *>(r)->connected = success ? 1 : -1;
            },
            [](ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}, nullptr,
            [](ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *, const ZelTransportAddress *,
               const ZelSocketPacketInfo *) {});
    }
};

// Keeps batch, payload, peer and counting equal to the benchmark above, so that the two rates can
// be compared. Only the sending side differs: the allocation and channel are not handled here but
// left to the TURN transport.
void BM_TransportConnectionRelayedThroughCoturn(benchmark::State &state)
{
    if (!ZelTurnInitialize() || !zeltest::ProgramExists("turnserver")) {
        state.SkipWithError("turnserver (Debian package coturn) is missing");
        return;
    }
    zeltest::Coturn coturn;
    if (!coturn.ready()) {
        state.SkipWithError("coturn did not start");
        return;
    }
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    ZelSocketEngineConstruct(&engine, heap);
    auto engineThread = std::make_unique<zeltest::EngineThread>(&engine);
    ZelSocketEngine *engines[] = {&engine};
    ZelUdpTransport udp{};
    ZelUdpTransportConstruct(&udp, engines, 1, heap);
    ZelTransport *inner = ZelUdpTransportGetTransport(&udp);
    ZelTimerLoop loop{};
    ZelTimerLoopConstruct(&loop, "TurnBench", 0, 1, heap);
    ZelSocketAddress server;
    ZelSocketAddressConstructFromString(&server, coturn.Address().c_str());
    ZelTransportAddress serverAddress;
    ZelTransportAddressConstructFromSocketAddress(&serverAddress, inner, &server);
    // Layered on the plain UDP transport, so inner, the engine and the timer loop must all outlive
    // it.
    ZelTurnUdpTransport turn{};
    ZelTurnUdpTransportConstruct(&turn, inner, nullptr, &serverAddress, zeltest::Coturn::kUser, zeltest::Coturn::kPassword,
                                 ZelTimerLoopGetTimerManager(&loop), heap);
    ZelTransport *t = ZelTurnUdpTransportGetTransport(&turn);

    const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof pa;
    bind(peer, reinterpret_cast<sockaddr *>(&pa), len);
    getsockname(peer, reinterpret_cast<sockaddr *>(&pa), &len);
    int big = 4 << 20;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ZelSocketAddress peerSocket;
    ZelSocketAddressConstructFromString(&peerSocket, ("127.0.0.1:" + std::to_string(ntohs(pa.sin_port))).c_str());
    ZelTransportAddress peerAddress;
    // The peer's address is built on the inner transport, not on the TURN transport that will
    // carry the traffic.
    ZelTransportAddressConstructFromSocketAddress(&peerAddress, inner, &peerSocket);

    CountingReceiver user;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = t->plugIn->CreateSocket(t, nullptr, &status);
    ZelInt completed = 0;
    // Static storage keeps the context pointer valid for as long as the connection may hold it.
    static char context[] = "bench";
    ZelTransportConnection *c = nullptr;
    // Start the socket, wait, create the connection, wait: each step runs only if the one before
    // succeeded. c stays null when the chain stops before CreateConnection, and the teardown
    // relies on that.
    const bool ready = socket != nullptr && socket->plugIn->StartAsync(socket, &user.receiver, &completed, &status) &&
                       WaitFor([&] { return user.started != 0; }) && user.started == 1 &&
                       (c = socket->plugIn->CreateConnection(socket, &peerAddress, context, &completed, &status)) != nullptr &&
                       WaitFor([&] { return user.connected != 0; }) && user.connected == 1;
    if (!ready) {
        state.SkipWithError("no socket or connection");
    } else {
        const std::string payload(kPayload, 'a');
        char incoming[2048];
        std::int64_t received = 0;
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i) c->plugIn->Send(c, payload.data(), kPayload);
            for (int i = 0; i < kBatch; ++i) {
                pollfd p{peer, POLLIN, 0};
                if (poll(&p, 1, 200) != 1) break;
                if (recv(peer, incoming, sizeof incoming, 0) == kPayload) ++received;
            }
        }
        state.SetItemsProcessed(received);
        state.counters["lost"] = double(state.iterations() * kBatch - received);
    }
    // Setup can stop before either object exists, hence the two null checks. The connection goes
    // before the socket that created it.
    if (c != nullptr) socket->plugIn->DestroyConnection(socket, c);
    if (socket != nullptr) t->plugIn->DestroySocket(t, socket);
    close(peer);
    ZelTransportAddressDestruct(&peerAddress);
    // Destructed before the timer loop and the inner transport it was constructed with.
    ZelTurnUdpTransportDestruct(&turn);
    ZelTransportAddressDestruct(&serverAddress);
    ZelTimerLoopDestruct(&loop);
    engineThread.reset();
    ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
    ZelTurnUninitialize();
}
BENCHMARK(BM_TransportConnectionRelayedThroughCoturn)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_UclientReferenceOnTheSameServer(benchmark::State &state)
{
    if (!zeltest::ProgramExists("turnserver") || !zeltest::ProgramExists("turnutils_uclient") ||
        !zeltest::ProgramExists("turnutils_peer")) {
        state.SkipWithError("coturn's utilities are missing");
        return;
    }
    zeltest::Coturn coturn;
    if (!coturn.ready()) {
        state.SkipWithError("coturn did not start");
        return;
    }
    // Derives a port from 20000 to 39999 from the process id, so that parallel runs seldom
    // collide: process id 41234 gives 20000 + 1234 = 21234.
    const int peerPort = 20000 + (getpid() % 20000);
    zeltest::PeerProgram program;
    program.argv = {"turnutils_peer", "-L", "127.0.0.1", "-p", std::to_string(peerPort)};
    program.outputPath = "/dev/null";
    // Reports ready at once without looking at the process, so nothing here confirms that the peer
    // is already listening.
    program.ready = [](zeltest::PeerProcess &) { return true; };
    zeltest::PeerProcess echo(program);
    constexpr int kMessages = 1000;
    // Message size and server match the other benchmarks. The command goes through a shell, which
    // also discards the tool's output so that it does not mix with the benchmark report.
    const std::string command = "turnutils_uclient -n " + std::to_string(kMessages) + " -m 1 -l " + std::to_string(kPayload) +
                                " -z 1 -c -e 127.0.0.1 -r " + std::to_string(peerPort) + " -u " + zeltest::Coturn::kUser + " -w " +
                                zeltest::Coturn::kPassword + " -p " + std::to_string(coturn.port()) + " 127.0.0.1 >/dev/null 2>&1";
    for (auto _ : state) {
        // Non-zero covers both a shell that could not be started and a failing exit status of the
        // tool.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("turnutils_uclient failed");
            break;
        }
    }
    // Counts the messages requested, not those that arrived, unlike the two benchmarks above. The
    // time includes starting the process and its setup; at 1 ms pacing 1000 messages take about a
    // second, so the rate stays near or below 1000 per second.
    state.SetItemsProcessed(state.iterations() * kMessages);
}
// Fixed at one iteration, as a single run of the tool already sends 1000 messages and the library
// would otherwise choose the repeat count itself.
BENCHMARK(BM_UclientReferenceOnTheSameServer)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
