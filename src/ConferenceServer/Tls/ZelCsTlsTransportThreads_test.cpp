// Our client and our server over one TLS transport: the test thread sends while the engine thread
// decrypts, delivers and answers, so that the connection's lock and the delivery loop meet
// concurrent senders (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelWaitUntil.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

// Waits for both engine threads' destructions; when they deadlocked, the stuck threads can never
// be joined, so the test ends the process here instead of hanging in its teardown.
void BothDestroyedOrEnd(zeltest::Counter *destroyed)
{
    if (destroyed->WaitFor(2)) return;
    ADD_FAILURE() << "the engine threads deadlocked destroying each other's connections from their callbacks";
    std::fflush(nullptr);
    std::_Exit(1);
}

struct Echo {
    zeltest::TlsRecorder recorder;
    Echo()
    {
        recorder.onData = [this](ZelTransportConnection *c) {
            std::string piece;
            {
                std::lock_guard<std::mutex> lock(recorder.m);
                piece = recorder.data.substr(echoed);
                echoed = recorder.data.size();
            }
            EXPECT_TRUE(c->plugIn->Send(c, piece.data(), static_cast<ZelUint>(piece.size())));
        };
    }
    std::size_t echoed = 0; // touched on the engine thread only
};

// Destroys the connection on another thread while the engine thread holds a callback of it open
// (until `release`): the destruction must wait for the callback on the connection's condition.
void DestroyWhileInsideACallback(ZelTransportSocket *socket, ZelTransportConnection *c, zeltest::Gate *release)
{
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        socket->plugIn->DestroyConnection(socket, c);
        destroyed.store(true);
    });
    auto *record = reinterpret_cast<ZelCsTlsConnection *>(c);
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&record->mutex, &record->callbackLeft, 1));
    EXPECT_FALSE(destroyed.load());
    release->Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

// Our server and our client on one TLS transport: a listening socket whose connections the
// server recorder takes, and one client connection to it.
struct OwnPair {
    ZelTempDir dir{"cstls"};
    zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    zeltest::TlsBed bed;
    ZelTransportSocket *listening = nullptr;
    ZelTransportSocket *active = nullptr;

    bool settings(bool server, ZelTransportAddress *a) const
    {
        zeltest::TlsText cert(pki.leafPem), key(pki.leafKey), ca(pki.caPem);
        const bool ok = server ? ZelCsTlsTransportAddressSetTlsInfo(a, cert.get(), key.get(), nullptr, nullptr, nullptr, false, false)
                               : ZelCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, ca.get(), nullptr, false, true);
        if (!server) ZelCsTlsTransportAddressSetTlsFlag(a);
        return ok;
    }
    // Starts both sockets and returns the client's connection (null on failure).
    ZelTransportConnection *Connect(zeltest::TlsRecorder *server, zeltest::TlsRecorder *client)
    {
        if (!pki.ok || !bed.up()) return nullptr;
        ZelTransportAddress serverAddress, clientAddress;
        if (!bed.Address(&serverAddress, "127.0.0.1:0")) return nullptr;
        const bool serverOk = settings(true, &serverAddress);
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        if (serverOk) listening = bed.T()->plugIn->CreateSocket(bed.T(), &serverAddress, &st);
        ZelTransportAddressDestruct(&serverAddress);
        if (ZelTransportAddressConstruct(&clientAddress, bed.T()) == nullptr) return nullptr;
        if (settings(false, &clientAddress)) active = bed.T()->plugIn->CreateSocket(bed.T(), &clientAddress, &st);
        ZelTransportAddressDestruct(&clientAddress);
        if (listening == nullptr || active == nullptr) return nullptr;
        if (!ZelTransportSocketStart(listening, server->receiver(), nullptr) || !ZelTransportSocketStart(active, client->receiver(), nullptr))
            return nullptr;
        ZelTransportAddress local;
        if (!listening->plugIn->GetLocalAddress(listening, &local)) return nullptr;
        const int port = ZelCsTlsTransportAddressGetData(&local)->innerAddress.address.port;
        ZelTransportAddressDestruct(&local);
        ZelTransportAddress remote;
        if (!bed.Address(&remote, "127.0.0.1:" + std::to_string(port))) return nullptr;
        ZelInt pending = 0;
        ZelTransportConnection *c = active->plugIn->CreateConnection(active, &remote, client, &pending, &st);
        ZelTransportAddressDestruct(&remote);
        return c;
    }
    // Destroys the one connection the server accepted (outside the recorder's lock).
    bool DestroyServed(zeltest::TlsRecorder *server)
    {
        if (!server->WaitFor([&] { return !server->accepted.empty(); })) return false;
        ZelTransportConnection *served = nullptr;
        {
            std::lock_guard<std::mutex> lock(server->m);
            if (server->accepted.size() != 1) return false;
            served = server->accepted[0];
        }
        listening->plugIn->DestroyConnection(listening, served);
        return true;
    }
    ~OwnPair()
    {
        for (ZelTransportSocket *s : {active, listening}) {
            if (s == nullptr) continue;
            s->plugIn->Stop(s);
            bed.T()->plugIn->DestroySocket(bed.T(), s);
        }
    }
};

TEST(ThreadsTlsTransport, ConcurrentSendsAndEchoesKeepTheirOrder)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    OwnPair pair;
    // One engine thread delivers every callback of a connection: the guard never refuses one.
    zeltest::SharedLog log("+fatal@ZelCsTls");
    Echo echo;
    zeltest::TlsRecorder client;
    ZelTransportConnection *c = pair.Connect(&echo.recorder, &client);
    ASSERT_NE(c, nullptr);

    // Sends start before the handshake ends and go on while echoes come back.
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string message = "message " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 300, '.') + "\n";
        expected += message;
        ASSERT_TRUE(c->plugIn->Send(c, message.data(), static_cast<ZelUint>(message.size())));
    }
    ASSERT_TRUE(client.WaitData(expected.size()));
    {
        std::lock_guard<std::mutex> lock(client.m);
        EXPECT_TRUE(client.success);
        EXPECT_EQ(client.data, expected);
        for (ZelUint n : client.pieces) EXPECT_LE(n, static_cast<ZelUint>(ZEL_CSTLS_READ_PIECE));
    }
    pair.active->plugIn->DestroyConnection(pair.active, c);
    ASSERT_TRUE(echo.recorder.WaitFor([&] { return echo.recorder.closes == 1; }));
    EXPECT_TRUE(pair.DestroyServed(&echo.recorder));
    EXPECT_EQ(log.Count("Simultaneous callbacks not supported"), 0u);
}

// A burst past the base connection's send queue while nothing drains it (the engine thread is held
// inside the server's first delivery): the sends past the queue's room are refused at once and
// leave the stream as it was, so once the engine runs again exactly the accepted messages arrive,
// in order, and the connection goes on both ways.
TEST(ThreadsTlsTransport, BurstPastTheSendQueueRefusesTheExcessAndKeepsTheStream)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    OwnPair pair;
    ASSERT_TRUE(pair.bed.up());
    constexpr ZelInt32 kQueueLimit = 64 * 1024;
    ZelTcpTransportSetSendQueueLimit(pair.bed.tcp(), kQueueLimit);
    zeltest::TlsRecorder server, client;
    zeltest::Gate inside, release;
    std::atomic<bool> held{false};
    server.onData = [&](ZelTransportConnection *) {
        if (held.exchange(true)) return;
        inside.Open();
        release.Wait();
    };
    ZelTransportConnection *c = pair.Connect(&server, &client);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(client.WaitComplete());
    ASSERT_TRUE(client.success);
    const std::string hold = "hold\n";
    ASSERT_TRUE(c->plugIn->Send(c, hold.data(), static_cast<ZelUint>(hold.size())));
    ASSERT_TRUE(inside.Wait());

    // Messages of 4 KiB, each with its own number, one at a time and as lists of two pieces.
    std::string expected = hold;
    int accepted = 0, refused = 0, acceptedAfterRefusal = 0;
    for (int i = 0; i < 60; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "message %04d ", i);
        const std::string message = head + std::string(4096 - std::strlen(head) - 1, static_cast<char>('a' + i % 26)) + "\n";
        bool ok = false;
        if (i % 2 == 0) {
            ok = c->plugIn->Send(c, message.data(), static_cast<ZelUint>(message.size()));
        } else {
            struct iovec pieces[2] = {{const_cast<char *>(message.data()), 100}, {const_cast<char *>(message.data()) + 100, message.size() - 100}};
            ok = c->plugIn->SendMsg(c, pieces, 2);
        }
        if (ok) {
            expected += message;
            ++accepted;
            if (refused != 0) ++acceptedAfterRefusal;
        } else {
            ++refused;
        }
    }
    // Nothing drained meanwhile: the queue took what fits in its room and nothing after that.
    EXPECT_GE(accepted, 8);
    EXPECT_LE(accepted * 4096, kQueueLimit);
    EXPECT_GE(refused, 40);
    EXPECT_EQ(acceptedAfterRefusal, 0);
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);

    release.Open();
    ASSERT_TRUE(server.WaitData(expected.size()));
    // Then the connection goes on: another message out, and an answer back.
    const std::string after = "after the burst\n";
    ASSERT_TRUE(c->plugIn->Send(c, after.data(), static_cast<ZelUint>(after.size())));
    expected += after;
    ASSERT_TRUE(server.WaitData(expected.size()));
    ZelTransportConnection *served = nullptr;
    {
        std::lock_guard<std::mutex> lock(server.m);
        EXPECT_EQ(server.data, expected);
        ASSERT_EQ(server.accepted.size(), 1u);
        served = server.accepted[0];
    }
    const std::string answer = "answer\n";
    ASSERT_TRUE(served->plugIn->Send(served, answer.data(), static_cast<ZelUint>(answer.size())));
    ASSERT_TRUE(client.WaitData(answer.size()));
    {
        std::lock_guard<std::mutex> lock(client.m);
        EXPECT_EQ(client.data, answer);
        EXPECT_EQ(client.closes, 0);
    }
    {
        std::lock_guard<std::mutex> lock(server.m);
        EXPECT_EQ(server.closes, 0);
    }
    pair.active->plugIn->DestroyConnection(pair.active, c);
    ASSERT_TRUE(server.WaitClosed());
    EXPECT_TRUE(pair.DestroyServed(&server));
}

// The user destroys its connection from another thread while the engine thread is inside the
// delivery of the last bytes of a read (nothing more pending) or of the close: the destruction
// waits until the callback returns, and the callback may still use the connection meanwhile.
TEST(ThreadsTlsTransport, DestroyFromAnotherThreadWaitsForTheLastDeliveryAndTheClose)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    for (const bool atClose : {false, true}) {
        SCOPED_TRACE(atClose ? "inside the close" : "inside the last piece of data");
        OwnPair pair;
        Echo echo;
        zeltest::TlsRecorder client;
        zeltest::Gate inside, release;
        std::atomic<bool> usedAfterRelease{false};
        const auto hold = [&](ZelTransportConnection *held) {
            inside.Open();
            EXPECT_TRUE(release.Wait());
            // The record must still be there: under ASan a freed one fails here.
            const char more[] = "x";
            held->plugIn->Send(held, more, 1);
            usedAfterRelease.store(true);
        };
        if (atClose) client.onClose = hold;
        else client.onData = hold;
        ZelTransportConnection *c = pair.Connect(&echo.recorder, &client);
        ASSERT_NE(c, nullptr);
        // One short message comes back as one record: its bytes are the last of their read.
        ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
        if (atClose) {
            ASSERT_TRUE(client.WaitData(4));
            ASSERT_TRUE(pair.DestroyServed(&echo.recorder));
        }
        ASSERT_TRUE(inside.Wait());
        DestroyWhileInsideACallback(pair.active, c, &release);
        EXPECT_TRUE(usedAfterRelease.load());
        if (!atClose) {
            ASSERT_TRUE(echo.recorder.WaitFor([&] { return echo.recorder.closes == 1; }));
            EXPECT_TRUE(pair.DestroyServed(&echo.recorder));
        }
    }
}

// The user destroys a connection from its own thread while the engine thread is still inside
// the connection's ConnectComplete: the destruction waits for the callback to return.
TEST(ThreadsTlsTransport, DestroyFromAnotherThreadWaitsForTheCallbackInProgress)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    zeltest::TlsBed bed;
    ASSERT_TRUE(bed.up());
    int port = 0;
    auto server = zeltest::StartSServer({"-nocert", "-psk", "00112233445566778899aabbccddeeff", "-psk_identity", "me"}, &port);
    ASSERT_TRUE(server->ready());
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, bed.T()), nullptr);
    zeltest::TlsText key("ABEiM0RVZneImaq7zN3u/w=="), identity("me");
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&local, key.get(), identity.get(), nullptr));
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = bed.T()->plugIn->CreateSocket(bed.T(), &local, &st);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    zeltest::TlsRecorder rec;
    zeltest::Gate inside, release;
    rec.onComplete = [&] {
        inside.Open();
        EXPECT_TRUE(release.Wait());
    };
    ASSERT_TRUE(ZelTransportSocketStart(socket, rec.receiver(), nullptr));
    ZelTransportAddress remote;
    ASSERT_TRUE(bed.Address(&remote, "127.0.0.1:" + std::to_string(port)));
    ZelInt pending = 0;
    ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, &rec, &pending, &st);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(inside.Wait());
    DestroyWhileInsideACallback(socket, c, &release);
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_TRUE(rec.success) << std::hex << rec.status;
    }
    socket->plugIn->Stop(socket);
    bed.T()->plugIn->DestroySocket(bed.T(), socket);
}

// Two engine threads, each inside the delivery of its own connection's data, destroy each other's
// connection at once. Neither can wait for the other's callback to end (each would wait for the
// other for ever): the destruction is finished by the thread that leaves the callback, and the
// record stays usable until then.
TEST(ThreadsTlsTransport, TwoEngineThreadsInsideCallbacksDestroyEachOthersConnections)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    // One pair per engine thread: each client connection is served by the engine of its own bed.
    OwnPair pairs[2];
    Echo echoes[2];
    zeltest::TlsRecorder clients[2];
    std::atomic<ZelTransportConnection *> connections[2] = {nullptr, nullptr};
    std::atomic<bool> held[2] = {false, false};
    std::atomic<bool> sentAfter[2] = {true, true};
    zeltest::Gate start;
    zeltest::Counter inside, destroyed, returned;
    for (int i = 0; i < 2; ++i) {
        clients[i].onData = [&, i](ZelTransportConnection *own) {
            if (held[i].exchange(true)) return;
            inside.Add();
            // Both threads are inside a callback before either destroys.
            if (!start.Wait() || !inside.WaitFor(2)) return;
            const int other = 1 - i;
            pairs[other].active->plugIn->DestroyConnection(pairs[other].active, connections[other].load());
            destroyed.Add();
            // The other thread destroyed this one meanwhile or soon will: the record is still
            // there (under AddressSanitizer a freed one fails here) and, once destroyed, refuses.
            if (destroyed.WaitFor(2)) sentAfter[i].store(own->plugIn->Send(own, "x", 1) != 0);
            returned.Add();
        };
    }
    for (int i = 0; i < 2; ++i) {
        connections[i].store(pairs[i].Connect(&echoes[i].recorder, &clients[i]));
        ASSERT_NE(connections[i].load(), nullptr);
        ASSERT_TRUE(connections[i].load()->plugIn->Send(connections[i].load(), "ping", 4));
    }
    ASSERT_TRUE(inside.WaitFor(2));
    start.Open();
    BothDestroyedOrEnd(&destroyed);
    ASSERT_TRUE(returned.WaitFor(2));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(sentAfter[i].load()) << i;
        ASSERT_TRUE(echoes[i].recorder.WaitFor([&] { return echoes[i].recorder.closes == 1; }));
        EXPECT_TRUE(pairs[i].DestroyServed(&echoes[i].recorder));
    }
}

} // namespace

namespace {

// The threads of one socket's connections still inside a call to the socket's user.
bool StopWaitsForCalls(ZelTransportSocket *socket)
{
    auto *s = reinterpret_cast<ZelCsTlsSocket *>(socket);
    ZelMutexLock(&s->userCalls.mutex);
    const int waiting = s->userCalls.ended.waiterCount;
    ZelMutexUnlock(&s->userCalls.mutex);
    return waiting == 1;
}

// The owner of a socket stops it on one thread while an engine thread is inside a call to the
// socket's user (the close of a connection), then frees what that user reads. The stop returns
// only when the call has returned: the owner may free its receiver as soon as the stop is done.
TEST(ThreadsTlsTransport, StopWaitsForACallToTheUserInProgress)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    OwnPair pair;
    Echo echo;
    zeltest::TlsRecorder client;
    zeltest::Gate inside, release;
    // What the user's callback reads: freed by the owner once the stop returned.
    auto owned = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> state{owned.get()};
    std::atomic<bool> stopped{false};
    std::atomic<bool> stoppedWhileInside{false};
    client.onClose = [&](ZelTransportConnection *) {
        inside.Open();
        EXPECT_TRUE(release.Wait());
        stoppedWhileInside.store(stopped.load());
        // Under AddressSanitizer a receiver freed after an early stop fails here.
        state.load()->fetch_add(1);
    };
    ZelTransportConnection *c = pair.Connect(&echo.recorder, &client);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
    ASSERT_TRUE(client.WaitData(4));
    ASSERT_TRUE(pair.DestroyServed(&echo.recorder));
    ASSERT_TRUE(inside.Wait());
    std::thread stopper([&] {
        pair.active->plugIn->Stop(pair.active);
        stopped.store(true);
        owned.reset();
    });
    // The stop either waits for the call, or (the fault) returned while it went on.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return stopped.load() || StopWaitsForCalls(pair.active); }));
    release.Open();
    stopper.join();
    EXPECT_FALSE(stoppedWhileInside.load());
    EXPECT_EQ(owned, nullptr);
    pair.active->plugIn->DestroyConnection(pair.active, c);
}

} // namespace

namespace {

// One engine thread is inside the report of a connect that needs no handshake (a STARTTLS
// connection's plain connect, or a refused one), another inside the delivery of data of a
// connection of another transport, and each destroys the other's connection. The report counts
// as a callback like the delivery: neither thread waits for the other, whatever the case.
TEST(ThreadsTlsTransport, EngineThreadsInsideConnectReportsAndDeliveriesDestroyEachOthersConnections)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char *name;
        bool listening; // the far end accepts (the plain connect succeeds) or refuses
    };
    for (const Case &k : {Case{"a plain STARTTLS connect", true}, Case{"a refused connect", false}}) {
        SCOPED_TRACE(k.name);
        OwnPair delivering, reporting;
        Echo echo;
        zeltest::TlsRecorder client, reported;
        // The far end of the reported connect: a loopback TCP socket, listening or only bound
        // (which refuses), holding its port meanwhile.
        const int far = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(far, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(far, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(getsockname(far, reinterpret_cast<sockaddr *>(&at), &length), 0);
        if (k.listening) ASSERT_EQ(listen(far, 1), 0);

        std::atomic<ZelTransportConnection *> delivered{nullptr}, connecting{nullptr};
        std::atomic<bool> held{false};
        zeltest::Gate start;
        zeltest::Counter inside, destroyed, returned;
        const auto meet = [&](ZelTransportSocket *otherSocket, std::atomic<ZelTransportConnection *> *other) {
            inside.Add();
            if (!start.Wait() || !inside.WaitFor(2)) return;
            otherSocket->plugIn->DestroyConnection(otherSocket, other->load());
            destroyed.Add();
            returned.Add();
        };
        client.onData = [&](ZelTransportConnection *) {
            if (!held.exchange(true)) meet(reporting.active, &connecting);
        };
        delivered.store(delivering.Connect(&echo.recorder, &client));
        ASSERT_NE(delivered.load(), nullptr);

        ASSERT_TRUE(reporting.pki.ok && reporting.bed.up());
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, reporting.bed.T()), nullptr);
        const bool set = reporting.settings(false, &local);
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        if (set) reporting.active = reporting.bed.T()->plugIn->CreateSocket(reporting.bed.T(), &local, &st);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(reporting.active, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(reporting.active, reported.receiver(), nullptr));
        reported.onComplete = [&] {
            // The connection is known before its report can come (the test's thread set it).
            ASSERT_TRUE(zeltest::WaitUntil([&] { return connecting.load() != nullptr; }));
            meet(delivering.active, &delivered);
        };
        // The delivery is held first; then the report comes on the other engine thread.
        ASSERT_TRUE(delivered.load()->plugIn->Send(delivered.load(), "ping", 4));
        ASSERT_TRUE(inside.WaitFor(1));
        ZelTransportAddress remote;
        ASSERT_TRUE(reporting.bed.Address(&remote, "127.0.0.1:" + std::to_string(ntohs(at.sin_port))));
        ASSERT_TRUE(ZelCsTlsTransportAddressSetStartTls(&remote, "localhost"));
        ZelInt pending = 0;
        connecting.store(reporting.active->plugIn->CreateConnection(reporting.active, &remote, &reported, &pending, &st));
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connecting.load(), nullptr);
        ASSERT_TRUE(inside.WaitFor(2));
        start.Open();
        BothDestroyedOrEnd(&destroyed);
        ASSERT_TRUE(returned.WaitFor(2));
        {
            std::lock_guard<std::mutex> lock(reported.m);
            EXPECT_EQ(reported.success, k.listening);
        }
        ASSERT_TRUE(echo.recorder.WaitFor([&] { return echo.recorder.closes == 1; }));
        EXPECT_TRUE(delivering.DestroyServed(&echo.recorder));
        ::close(far);
    }
}

} // namespace

namespace {

// Two engine threads, each inside a call to the user of its own socket (A and B), stop each
// other's socket: the thread in A stops B and waits for the call in B, then the thread in B stops
// A. Waiting too would close a ring of waits that never ends: that stop returns at once and its
// thread finishes it when it leaves its callback. The first stop keeps its promise (its owner frees
// what B's user reads as soon as it returns, while the thread in B still reads it before).
TEST(ThreadsTlsTransport, EngineThreadsInsideCallbacksStopEachOthersSockets)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    // What each socket's user reads; A's outlives the sockets, B's is freed by A's thread.
    auto ownedA = std::make_unique<std::atomic<int>>(0);
    auto ownedB = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> stateB{ownedB.get()};
    OwnPair pairs[2];
    Echo echoes[2];
    zeltest::TlsRecorder clients[2];
    std::atomic<bool> held[2] = {false, false};
    zeltest::Gate bothInside, secondStop;
    zeltest::Counter inside, stopped, returned;
    // A's thread: stops B, which waits for B's thread.
    clients[0].onData = [&](ZelTransportConnection *) {
        if (held[0].exchange(true)) return;
        inside.Add();
        if (!bothInside.Wait()) return;
        pairs[1].active->plugIn->Stop(pairs[1].active);
        stopped.Add();
        // B's user is out of every call: its owner frees what it reads (ASan fails a late read).
        ownedB.reset();
        stateB.store(nullptr);
        ownedA->fetch_add(1);
        returned.Add();
    };
    // B's thread: once A's thread waits for it, stops A.
    clients[1].onData = [&](ZelTransportConnection *) {
        if (held[1].exchange(true)) return;
        inside.Add();
        if (!secondStop.Wait()) return;
        pairs[0].active->plugIn->Stop(pairs[0].active);
        stopped.Add();
        // Still inside B's call: the first stop has not returned, B's user state is there.
        std::atomic<int> *b = stateB.load();
        EXPECT_NE(b, nullptr);
        if (b != nullptr) b->fetch_add(1);
        returned.Add();
    };
    ZelTransportConnection *connections[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        connections[i] = pairs[i].Connect(&echoes[i].recorder, &clients[i]);
        ASSERT_NE(connections[i], nullptr);
        ASSERT_TRUE(connections[i]->plugIn->Send(connections[i], "ping", 4));
    }
    ASSERT_TRUE(inside.WaitFor(2));
    bothInside.Open();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return StopWaitsForCalls(pairs[1].active); }));
    secondStop.Open();
    if (!stopped.WaitFor(2)) {
        ADD_FAILURE() << "the engine threads deadlocked stopping each other's sockets from their callbacks";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    ASSERT_TRUE(returned.WaitFor(2));
    EXPECT_EQ(stateB.load(), nullptr);
    EXPECT_EQ(ownedA->load(), 1);
    for (int i = 0; i < 2; ++i) {
        pairs[i].active->plugIn->DestroyConnection(pairs[i].active, connections[i]);
        ASSERT_TRUE(echoes[i].recorder.WaitFor([&] { return echoes[i].recorder.closes == 1; }));
        EXPECT_TRUE(pairs[i].DestroyServed(&echoes[i].recorder));
    }
}

} // namespace

namespace {

// The owner stops a socket on one thread while the engine thread is inside a call to the socket's
// user; that call then destroys its connection and the socket itself (a layer above ends so, from
// inside the callback, without a stop). The destruction waits for the stop on the other thread to
// be done with the socket before it frees it.
TEST(ThreadsTlsTransport, StopOnAnotherThreadAndDestructionInsideTheCallbackMeet)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    OwnPair pair;
    Echo echo;
    zeltest::TlsRecorder client;
    zeltest::Gate inside, release;
    zeltest::Counter destroyed;
    ZelTransportSocket *active = nullptr;
    client.onData = [&](ZelTransportConnection *own) {
        inside.Open();
        if (!release.Wait()) return;
        active->plugIn->DestroyConnection(active, own);
        pair.bed.T()->plugIn->DestroySocket(pair.bed.T(), active);
        destroyed.Add();
    };
    ZelTransportConnection *c = pair.Connect(&echo.recorder, &client);
    ASSERT_NE(c, nullptr);
    active = pair.active;
    ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
    ASSERT_TRUE(inside.Wait());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        active->plugIn->Stop(active);
        stopped.store(true);
    });
    ASSERT_TRUE(zeltest::WaitUntil([&] { return StopWaitsForCalls(active); }));
    EXPECT_FALSE(stopped.load());
    release.Open();
    stopper.join();
    ASSERT_TRUE(destroyed.WaitFor(1));
    pair.active = nullptr; // destroyed inside the callback
    ASSERT_TRUE(echo.recorder.WaitFor([&] { return echo.recorder.closes == 1; }));
    EXPECT_TRUE(pair.DestroyServed(&echo.recorder));
}

} // namespace

namespace {

// Two engine threads, each inside a call to the user of its own socket (A and B), destroy each
// other's connection and socket, as a layer above ends: the thread in A destroys B's and waits
// for the call in B, then the thread in B destroys A's. Waiting too would close a ring of waits:
// that destruction returns at once and its thread frees A once it is out of its callbacks. The
// first destruction keeps its promise (its owner frees what B's user reads as soon as it
// returns, while the thread in B still reads it before), and no call reaches either user after.
TEST(ThreadsTlsTransport, EngineThreadsInsideCallbacksDestroyEachOthersSockets)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    signal(SIGPIPE, SIG_IGN);
    auto ownedB = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> stateB{ownedB.get()};
    // Declared in this order, the pairs go B first: its engine thread, which frees A, is joined
    // before A's transport goes.
    OwnPair pairs[2];
    Echo echoes[2];
    zeltest::TlsRecorder clients[2];
    ZelTransportConnection *connections[2] = {nullptr, nullptr};
    ZelTransportSocket *sockets[2] = {nullptr, nullptr};
    std::atomic<int> calls[2] = {0, 0};
    std::atomic<bool> destroyedEither{false};
    std::atomic<int> callsAfterDestruction{0};
    zeltest::Gate bothInside, secondDestruction;
    zeltest::Counter inside, destroyed, returned;
    const auto destroy = [&](int other) {
        pairs[other].active->plugIn->DestroyConnection(pairs[other].active, connections[other]);
        pairs[other].bed.T()->plugIn->DestroySocket(pairs[other].bed.T(), sockets[other]);
    };
    for (int i = 0; i < 2; ++i) {
        clients[i].onData = [&, i](ZelTransportConnection *) {
            if (calls[i].fetch_add(1) != 0) {
                if (destroyedEither.load()) callsAfterDestruction.fetch_add(1);
                return;
            }
            inside.Add();
            if (i == 0) {
                // A's thread: destroys B's, which waits for B's thread.
                if (!bothInside.Wait()) return;
                destroyedEither.store(true);
                destroy(1);
                destroyed.Add();
                // B's user is out of every call: its owner frees what it reads (ASan fails a late read).
                ownedB.reset();
                stateB.store(nullptr);
            } else {
                // B's thread: once A's thread waits for it, destroys A's.
                if (!secondDestruction.Wait()) return;
                destroy(0);
                destroyed.Add();
                // Still inside B's call: the first destruction has not returned.
                std::atomic<int> *b = stateB.load();
                EXPECT_NE(b, nullptr);
                if (b != nullptr) b->fetch_add(1);
            }
            returned.Add();
        };
        clients[i].onClose = [&](ZelTransportConnection *) {
            if (destroyedEither.load()) callsAfterDestruction.fetch_add(1);
        };
    }
    for (int i = 0; i < 2; ++i) {
        connections[i] = pairs[i].Connect(&echoes[i].recorder, &clients[i]);
        ASSERT_NE(connections[i], nullptr);
        sockets[i] = pairs[i].active;
        ASSERT_TRUE(connections[i]->plugIn->Send(connections[i], "ping", 4));
    }
    ASSERT_TRUE(inside.WaitFor(2));
    bothInside.Open();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return StopWaitsForCalls(sockets[1]); }));
    secondDestruction.Open();
    if (!destroyed.WaitFor(2)) {
        ADD_FAILURE() << "the engine threads deadlocked destroying each other's sockets from their callbacks";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    ASSERT_TRUE(returned.WaitFor(2));
    pairs[0].active = pairs[1].active = nullptr; // destroyed inside the callbacks
    EXPECT_EQ(stateB.load(), nullptr);
    for (int i = 0; i < 2; ++i) {
        // The base connections went with the destructions: each server sees its close.
        ASSERT_TRUE(echoes[i].recorder.WaitFor([&] { return echoes[i].recorder.closes == 1; })) << i;
        EXPECT_TRUE(pairs[i].DestroyServed(&echoes[i].recorder));
        EXPECT_EQ(calls[i].load(), 1) << i;
    }
    EXPECT_EQ(callsAfterDestruction.load(), 0);
}

} // namespace
