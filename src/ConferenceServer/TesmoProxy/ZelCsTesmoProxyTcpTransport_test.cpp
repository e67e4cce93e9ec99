#include <gtest/gtest.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTcpTransport.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTestBed.h"
#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::FakeTesmoProxy;
using zeltest::TlsRecorder;

// Plain or over TLS towards the fake (verified against the run's own authority).
class ProxyTcp : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.up());
        ZEL_REQUIRE_PEER(zeltest::PythonHasModule("ssl"), "python3 with ssl");
        if (GetParam()) {
            pki = zeltest::MakeTlsPki(dir);
            ASSERT_TRUE(pki.ok);
        }
    }
    void TearDown() override
    {
        if (socket != nullptr) T()->plugIn->DestroySocket(T(), socket);
        if (built) ZelCsTesmoProxyTcpTransportDestruct(&proxy);
    }
    // The fake with these knobs, the transport towards it and a started socket.
    void Start(std::vector<std::string> knobs = {})
    {
        fake = std::make_unique<FakeTesmoProxy>(knobs, GetParam() ? pki.leafPem : "", GetParam() ? pki.leafKey : "");
        ASSERT_TRUE(fake->up());
        built = ZelCsTesmoProxyTcpTransportConstruct(&proxy, nullptr, base.T(), GetParam(), false,
                                                     GetParam() ? pki.caPem.c_str() : nullptr, fake->Address().c_str(),
                                                     ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(built);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, T()), nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        socket = T()->plugIn->CreateSocket(T(), &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << status;
        ASSERT_TRUE(socket->plugIn->Start(socket, rec.receiver(), &status));
    }
    ZelTransport *T() { return ZelCsTesmoProxyTcpTransportGetTransport(&proxy); }
    ZelTransportConnection *Connect(const std::string &destination)
    {
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromString(&remote, T(), destination.data(), destination.size()), nullptr);
        ZelInt pending = 0;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, &rec, &pending, &status);
        ZelTransportAddressDestruct(&remote);
        EXPECT_NE(c, nullptr) << status;
        // Whether the inner connection completed at once or not, the outcome comes later.
        EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Pending);
        return c;
    }
    ZelTransportConnection *Open()
    {
        ZelTransportConnection *c = Connect(fake->EchoAddress());
        EXPECT_TRUE(rec.WaitComplete());
        EXPECT_TRUE(rec.success);
        return c;
    }
    void Destroy(ZelTransportConnection *c) { socket->plugIn->DestroyConnection(socket, c); }
    static bool Send(ZelTransportConnection *c, const std::string &s) { return c->plugIn->Send(c, s.data(), static_cast<ZelUint>(s.size())); }

    zeltest::ProxyTcpBase base;
    ZelTempDir dir;
    zeltest::TlsPki pki;
    std::unique_ptr<FakeTesmoProxy> fake;
    ZelCsTesmoProxyTcpTransport proxy{};
    bool built = false;
    ZelTransportSocket *socket = nullptr;
    TlsRecorder rec;
};

TEST_P(ProxyTcp, SendsQueuedBeforeTheOpenReplyGoOutInOrderBeforeTheConnectIsReported)
{
    // The fake answers the Open only when told to: both sends below are queued for certain.
    Start({"--hold-open"});
    // Sent from inside ConnectComplete: it reaches the proxy after the queued ones only when the
    // queue was flushed before the user heard of the connection.
    ZelTransportConnection *c = nullptr;
    rec.onComplete = [&] { EXPECT_TRUE(Send(c, "third")); };
    c = Connect(fake->EchoAddress());
    EXPECT_TRUE(Send(c, "first"));
    EXPECT_TRUE(Send(c, "second"));
    const auto open = fake->NextMessage(ZEL_TESMOPROXYMSG_OpenTcp);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->body, fake->EchoAddress());
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.completes, 0);
    }
    ASSERT_TRUE(fake->Command("OPEN"));
    ASSERT_TRUE(rec.WaitComplete());
    EXPECT_TRUE(rec.success);
    EXPECT_EQ(rec.status, 0u);
    for (const char *piece : {"first", "second", "third"}) {
        const auto data = fake->NextMessage(ZEL_TESMOPROXYMSG_TcpData);
        ASSERT_TRUE(data.has_value()) << piece;
        EXPECT_EQ(data->body, piece);
    }
    // The echo comes back through the proxy's TcpData.
    ASSERT_TRUE(rec.WaitData(16));
    EXPECT_EQ(rec.data, "firstsecondthird");
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);
    Destroy(c);
}

TEST_P(ProxyTcp, RefusedOrWronglyAnsweredOpenFailsTheConnectAndSendsNothingQueued)
{
    struct Case {
        const char *knob;
        ZelUint32 status;
    } cases[] = {{"refuse", ZEL_CSTESMOPROXYTCP_STATUS_OpenTcpRefused}, {"wrong", ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.knob);
        TearDown();
        socket = nullptr;
        built = false;
        rec.completes = 0;
        Start({"--open", k.knob, "--hold-open"});
        ZelTransportConnection *c = Connect(fake->EchoAddress());
        EXPECT_TRUE(Send(c, "queued"));
        ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_OpenTcp).has_value());
        ASSERT_TRUE(fake->Command("OPEN"));
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_FALSE(rec.success);
        EXPECT_EQ(rec.status, k.status);
        EXPECT_FALSE(Send(c, "late"));
        EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
        Destroy(c);
        ASSERT_TRUE(fake->NextEvent("closed").has_value());
        EXPECT_TRUE(fake->Messages(ZEL_TESMOPROXYMSG_TcpData).empty());
    }
}

// Each way the proxy ends a tunnel, open or still waiting for the Open answer, with the user
// destroying the connection afterwards or inside the very callback that reports the end (the
// inner stream's end reaches the user from the inner transport's callback, a message's from the
// framer's: neither may touch the connection once the user's callback returned).
TEST_P(ProxyTcp, ProxyEndsTheTunnel)
{
    constexpr ZelUint32 kAny = ~0u;
    struct Case {
        const char *what;
        const char *command;
        bool opened;      // false: the end comes while the Open answer is held
        ZelUint32 status; // 0: whatever the inner transport reports, not 0; kAny: anything
    } cases[] = {
        {"header-only close", "MSG 20032 0", true, ZEL_CSTESMOPROXYTCP_STATUS_ClosedByProxy},
        {"TcpData without a body", "MSG 20020 0", true, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage},
        {"unexpected type", "MSG 20045 0", true, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage},
        {"malformed frame", "RAW 515a00050000000000000000", true, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage},
        {"reset", "RESET", true, 0},
        {"clean close", "CLOSE", true, kAny},
        {"clean close while opening", "CLOSE", false, kAny},
        {"reset while opening", "RESET", false, 0},
        {"unexpected type while opening", "MSG 20045 0", false, ZEL_CSTESMOPROXYTCP_STATUS_UnexpectedMessage},
    };
    for (const bool inside : {false, true}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (inside ? ", destroyed inside the callback" : ""));
            int destroyed = 0;
            TearDown();
            socket = nullptr;
            built = false;
            rec.completes = 0;
            rec.closes = 0;
            rec.onClose = nullptr;
            rec.onComplete = nullptr;
            Start({"--hold-open"});
            ZelTransportConnection *c = Connect(fake->EchoAddress());
            ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_OpenTcp).has_value());
            if (k.opened) {
                ASSERT_TRUE(fake->Command("OPEN"));
                ASSERT_TRUE(rec.WaitComplete());
                ASSERT_TRUE(rec.success);
            }
            if (inside) {
                std::lock_guard<std::mutex> lock(rec.m);
                // Counted once the destruction returned: the test goes on only then.
                const auto destroy = [&](ZelTransportConnection *conn) {
                    Destroy(conn);
                    std::lock_guard<std::mutex> counted(rec.m);
                    ++destroyed;
                    rec.cv.notify_all();
                };
                rec.onClose = destroy;
                rec.onComplete = [&, destroy] { destroy(c); };
            }
            ASSERT_TRUE(fake->Command(k.command));
            ZelUint32 status = 0;
            if (k.opened) {
                ASSERT_TRUE(rec.WaitClosed());
                status = rec.closedStatus;
            } else {
                ASSERT_TRUE(rec.WaitFor([&] { return rec.completes > 0; }));
                EXPECT_FALSE(rec.success);
                status = rec.status;
            }
            if (k.status == 0) EXPECT_NE(status, 0u);
            else if (k.status != kAny) EXPECT_EQ(status, k.status);
            if (inside) {
                ASSERT_TRUE(rec.WaitFor([&] { return destroyed == 1; }));
                // Gone once the inner connection let go of it: nothing is left to end here.
                ASSERT_TRUE(fake->NextEvent("closed").has_value());
                continue;
            }
            EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
            EXPECT_FALSE(Send(c, "after"));
            Destroy(c);
        }
    }
    rec.onClose = nullptr;
    rec.onComplete = nullptr;
}

TEST_P(ProxyTcp, SendMsgStopsAtAnEmptyPiece)
{
    Start();
    ZelTransportConnection *c = Open();
    struct iovec pieces[] = {{const_cast<char *>("abcd"), 4}, {const_cast<char *>(""), 0}, {const_cast<char *>("xyz"), 3}};
    EXPECT_FALSE(c->plugIn->SendMsg(c, pieces, 3));
    EXPECT_FALSE(c->plugIn->SendMsg(c, pieces, 0));
    EXPECT_TRUE(Send(c, "end"));
    const auto first = fake->NextMessage(ZEL_TESMOPROXYMSG_TcpData);
    const auto second = fake->NextMessage(ZEL_TESMOPROXYMSG_TcpData);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "abcd");
    EXPECT_EQ(second->body, "end");
    Destroy(c);
}

TEST_P(ProxyTcp, ConnectionAndThenSocketDestroyedInsideProcessData)
{
    Start();
    // Only this transport's records at INFO and above: none is written after the callback.
    ZelLogCapture log("info@ZelCsTesmoProxy");
    ZelTransportConnection *c = Open();
    rec.onData = [&](ZelTransportConnection *conn) {
        Destroy(conn);
        T()->plugIn->DestroySocket(T(), socket);
        socket = nullptr;
    };
    ASSERT_TRUE(Send(c, "bye"));
    ASSERT_TRUE(rec.WaitData(3));
    EXPECT_EQ(log.Count("delayed until end of framer callback"), 1u);
    EXPECT_EQ(log.Count("delayed waiting for connection in framer"), 1u);
    ASSERT_TRUE(fake->NextEvent("closed").has_value());
    // A new connection's outcome comes from the same engine thread, after the delayed
    // destructions finished.
    rec.onData = nullptr;
    rec.completes = 0;
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, T()), nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    socket = T()->plugIn->CreateSocket(T(), &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(socket->plugIn->Start(socket, rec.receiver(), &status));
    Destroy(Open());
}

TEST_P(ProxyTcp, NamesAndAddresses)
{
    Start();
    EXPECT_STREQ(T()->plugIn->GetType(T()), "TesmoProxyTCP");
    EXPECT_STREQ(T()->plugIn->GetName(T()), GetParam() ? "ZelCsTesmoProxyTcp/ZelCsTls/TCP" : "ZelCsTesmoProxyTcp/TCP");
    EXPECT_TRUE(T()->plugIn->IsReliable(T()));
    EXPECT_FALSE(T()->plugIn->IsDatagram(T()));
    // A socket address gets its IP address; the text is kept for Open TCP either way.
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, T(), "[::1]:8443", 10), nullptr);
    ASSERT_NE(ZelTransportAddressGetAddress(&a), nullptr);
    char text[64];
    T()->plugIn->GetAddressString(T(), &a, text, sizeof text);
    EXPECT_STREQ(text, "[::1]:8443");
    ZelTransportAddress copy;
    ASSERT_NE(ZelTransportAddressConstructCopy(&copy, &a), nullptr);
    T()->plugIn->GetAddressString(T(), &copy, text, 5);
    EXPECT_STREQ(text, "[::1");
    ZelTransportAddressDestruct(&copy);
    ZelTransportAddressDestruct(&a);
}

TEST_P(ProxyTcp, HostNameDestinationKeepsItsText)
{
    Start();
    ZelTransportConnection *c = Connect("localhost:" + std::to_string(fake->echoPort()));
    ASSERT_TRUE(rec.WaitComplete());
    const auto open = fake->NextMessage(ZEL_TESMOPROXYMSG_OpenTcp);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->body, "localhost:" + std::to_string(fake->echoPort()));
    Destroy(c);
}

// The owner stops the socket on one thread while the engine thread is inside the delivery of the
// tunnel's echo to the user, then frees what that user reads: the stop returns only once the call
// has returned.
class ThreadsProxyTcp : public ProxyTcp {};

TEST_P(ThreadsProxyTcp, StopWaitsForACallToTheUserInProgress)
{
    Start();
    ZelTransportConnection *c = Open();
    ASSERT_NE(c, nullptr);
    zeltest::Gate inside, release;
    auto owned = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> state{owned.get()};
    std::atomic<bool> stopped{false}, stoppedWhileInside{false}, held{false};
    rec.onData = [&](ZelTransportConnection *) {
        if (held.exchange(true)) return;
        inside.Open();
        EXPECT_TRUE(release.Wait());
        stoppedWhileInside.store(stopped.load());
        // Under AddressSanitizer a receiver freed after an early stop fails here.
        state.load()->fetch_add(1);
    };
    ASSERT_TRUE(Send(c, "ping"));
    ASSERT_TRUE(inside.Wait());
    std::thread stopper([&] {
        socket->plugIn->Stop(socket);
        stopped.store(true);
        owned.reset();
    });
    // Over TLS the stop of the inner socket comes first and waits already: the call to this
    // transport's user runs inside the TLS socket's call to this transport.
    auto *own = reinterpret_cast<ZelCsTesmoProxyTcpSocket *>(socket);
    ZelCsUserCalls *calls = GetParam() ? &reinterpret_cast<ZelCsTlsSocket *>(own->innerSocket)->userCalls : &own->receiver.userCalls;
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&calls->mutex);
        const bool waiting = calls->ended.waiterCount == 1;
        ZelMutexUnlock(&calls->mutex);
        return stopped.load() || waiting;
    }));
    release.Open();
    stopper.join();
    EXPECT_FALSE(stoppedWhileInside.load());
    EXPECT_EQ(owned, nullptr);
    Destroy(c);
}

// One side of a ring: a transport towards the fixture's fake over the TCP transport of an engine
// thread of its own, a started socket and one connection to the fake's echo.
struct ProxySide {
    zeltest::ProxyTcpBase base;
    ZelCsTesmoProxyTcpTransport proxy{};
    bool built = false;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
    TlsRecorder user;

    ZelTransport *T() { return ZelCsTesmoProxyTcpTransportGetTransport(&proxy); }
    bool Open(bool tls, const zeltest::TlsPki &pki, const FakeTesmoProxy &fake)
    {
        if (!base.up()) return false;
        built = ZelCsTesmoProxyTcpTransportConstruct(&proxy, nullptr, base.T(), tls, false, tls ? pki.caPem.c_str() : nullptr,
                                                     fake.Address().c_str(), ZelAllocatorGetDefault()) != nullptr;
        if (!built) return false;
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, T()) == nullptr) return false;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        socket = T()->plugIn->CreateSocket(T(), &local, &status);
        ZelTransportAddressDestruct(&local);
        if (socket == nullptr || !socket->plugIn->Start(socket, user.receiver(), &status)) return false;
        const std::string destination = fake.EchoAddress();
        ZelTransportAddress remote;
        if (ZelTransportAddressConstructFromString(&remote, T(), destination.data(), destination.size()) == nullptr) return false;
        ZelInt pending = 0;
        connection = socket->plugIn->CreateConnection(socket, &remote, &user, &pending, &status);
        ZelTransportAddressDestruct(&remote);
        return connection != nullptr && user.WaitComplete() && user.success;
    }
    // What a failed case left goes first; the engine thread is joined after the transport.
    ~ProxySide()
    {
        if (socket != nullptr) {
            if (connection != nullptr) socket->plugIn->DestroyConnection(socket, connection);
            T()->plugIn->DestroySocket(T(), socket);
        }
        if (built) ZelCsTesmoProxyTcpTransportDestruct(&proxy);
    }
};

// Two engine threads, each inside the delivery of its own connection's echo (sockets A and B),
// destroy their own connection and each other's socket: the thread in A destroys B and waits for
// the call in B, then the thread in B destroys A. Waiting too would close a ring of waits: that
// destruction returns at once and its thread frees A once it is out of its callbacks (over TLS
// too, where the TLS socket below each is freed with it). The first destruction keeps its promise
// (its owner frees what B's user reads as soon as it returns), and no call reaches either user
// after the destructions.
TEST_P(ThreadsProxyTcp, EngineThreadsInsideCallbacksDestroyEachOthersSockets)
{
    fake = std::make_unique<FakeTesmoProxy>(std::vector<std::string>{}, GetParam() ? pki.leafPem : "", GetParam() ? pki.leafKey : "");
    ASSERT_TRUE(fake->up());
    auto ownedB = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> stateB{ownedB.get()};
    // B goes first: its engine thread, which frees A, is joined before A's transport goes.
    ProxySide sides[2];
    std::atomic<int> calls[2] = {0, 0};
    std::atomic<bool> destroyedEither{false};
    std::atomic<int> callsAfterDestruction{0};
    zeltest::Gate bothInside, secondDestruction;
    zeltest::Counter inside, destroyed, returned;
    for (int i = 0; i < 2; ++i) {
        sides[i].user.onData = [&, i](ZelTransportConnection *) {
            if (calls[i].fetch_add(1) != 0) {
                if (destroyedEither.load()) callsAfterDestruction.fetch_add(1);
                return;
            }
            inside.Add();
            if (!(i == 0 ? bothInside : secondDestruction).Wait()) return;
            destroyedEither.store(true);
            ProxySide &own = sides[i], &other = sides[1 - i];
            own.socket->plugIn->DestroyConnection(own.socket, own.connection);
            other.T()->plugIn->DestroySocket(other.T(), other.socket);
            destroyed.Add();
            if (i == 0) {
                // B's user is out of every call: its owner frees what it reads (ASan fails a late read).
                ownedB.reset();
                stateB.store(nullptr);
            } else {
                // Still inside B's call: the first destruction has not returned.
                std::atomic<int> *b = stateB.load();
                EXPECT_NE(b, nullptr);
                if (b != nullptr) b->fetch_add(1);
            }
            returned.Add();
        };
        sides[i].user.onClose = [&](ZelTransportConnection *) {
            if (destroyedEither.load()) callsAfterDestruction.fetch_add(1);
        };
    }
    for (ProxySide &side : sides) {
        ASSERT_TRUE(side.Open(GetParam(), pki, *fake));
        ASSERT_TRUE(Send(side.connection, "ping"));
    }
    ASSERT_TRUE(inside.WaitFor(2));
    ZelCsUserCalls *b = &reinterpret_cast<ZelCsTesmoProxyTcpSocket *>(sides[1].socket)->receiver.userCalls;
    bothInside.Open();
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&b->mutex);
        const bool waiting = b->ended.waiterCount == 1;
        ZelMutexUnlock(&b->mutex);
        return waiting;
    }));
    secondDestruction.Open();
    if (!destroyed.WaitFor(2)) {
        ADD_FAILURE() << "the engine threads deadlocked destroying each other's sockets from their callbacks";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    ASSERT_TRUE(returned.WaitFor(2));
    for (ProxySide &side : sides) {
        side.socket = nullptr; // destroyed inside the callbacks
        side.connection = nullptr;
    }
    EXPECT_EQ(stateB.load(), nullptr);
    EXPECT_EQ(calls[0].load(), 1);
    EXPECT_EQ(calls[1].load(), 1);
    EXPECT_EQ(callsAfterDestruction.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ThreadsProxyTcp, ::testing::Bool(), [](const auto &info) { return info.param ? "Tls" : "Plain"; });

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ProxyTcp, ::testing::Bool(), [](const auto &info) { return info.param ? "Tls" : "Plain"; });

TEST(ProxyTcpConstruct, RequiredArgumentsAndRefusedAllocations)
{
    zeltest::ProxyTcpBase base;
    ASSERT_TRUE(base.up());
    ZelCsTesmoProxyTcpTransport t{};
    EXPECT_EQ(ZelCsTesmoProxyTcpTransportConstruct(nullptr, nullptr, base.T(), false, false, nullptr, "127.0.0.1:1", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsTesmoProxyTcpTransportConstruct(&t, nullptr, nullptr, false, false, nullptr, "127.0.0.1:1", ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsTesmoProxyTcpTransportConstruct(&t, nullptr, base.T(), false, false, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsTesmoProxyTcpTransportConstruct(&t, nullptr, base.T(), false, false, nullptr, "127.0.0.1:1", nullptr), nullptr);
    {
        ZelLogCapture log("all");
        ASSERT_NE(ZelCsTesmoProxyTcpTransportConstruct(&t, "Mine", base.T(), false, false, nullptr, "127.0.0.1:1", ZelAllocatorGetDefault()), nullptr);
        EXPECT_STREQ(ZelCsTesmoProxyTcpTransportGetTransport(&t)->plugIn->GetType(ZelCsTesmoProxyTcpTransportGetTransport(&t)), "Mine");
        EXPECT_EQ(log.Count("useTls:0, useTls12Only:0, caList=NULL)"), 1u);
        ZelCsTesmoProxyTcpTransportDestruct(&t);
    }
    for (bool tls : {false, true}) {
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelCsTesmoProxyTcpTransport r{};
            if (ZelCsTesmoProxyTcpTransportConstruct(&r, nullptr, base.T(), tls, false, tls ? "/nonexistent/ca.pem" : nullptr,
                                                     "127.0.0.1:9", ledger) == nullptr)
                return;
            ZelTransport *tr = ZelCsTesmoProxyTcpTransportGetTransport(&r);
            ZelTransportAddress a;
            if (ZelTransportAddressConstructFromString(&a, tr, "127.0.0.1:9", 11) != nullptr) {
                ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
                if (ZelTransportSocket *s = tr->plugIn->CreateSocket(tr, &a, &status)) {
                    ZelInt pending = 0;
                    // Nothing listens at port 9: the attempt fails later or now, never leaks.
                    if (ZelTransportConnection *c = s->plugIn->CreateConnection(s, &a, nullptr, &pending, &status))
                        s->plugIn->DestroyConnection(s, c);
                    tr->plugIn->DestroySocket(tr, s);
                }
                ZelTransportAddressDestruct(&a);
            }
            ZelCsTesmoProxyTcpTransportDestruct(&r);
        });
    }
}

// A connection accepted by the inner socket is passed through unframed, both ways; one the user
// refuses is closed towards its peer.
TEST(ProxyTcpAccepted, PassesBytesThroughUnframedOrIsClosedWhenRefused)
{
    ASSERT_TRUE(ZelCsTesmoProxyInitialize());
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        ZelFakeTransport fake;
        ZelCsTesmoProxyTcpTransport proxy;
        ASSERT_NE(ZelCsTesmoProxyTcpTransportConstruct(&proxy, nullptr, fake.transport(), false, false, nullptr, "127.0.0.1:9",
                                                       ZelAllocatorGetDefault()),
                  nullptr);
        ZelTransport *t = ZelCsTesmoProxyTcpTransportGetTransport(&proxy);
        TlsRecorder server, client;
        server.acceptNew = accept;
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructFromString(&local, t, "127.0.0.1:5000", 14), nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocket *listener = t->plugIn->CreateSocket(t, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(listener->plugIn->Start(listener, server.receiver(), &status));
        ZelTransportSocket *plain = fake.CreateSocket();
        ASSERT_TRUE(plain->plugIn->Start(plain, client.receiver(), &status));
        ZelTransportAddress to;
        ASSERT_NE(ZelTransportAddressConstructFromString(&to, fake.transport(), "127.0.0.1:5000", 14), nullptr);
        ZelInt pending = 0;
        ZelTransportConnection *c = plain->plugIn->CreateConnection(plain, &to, &client, &pending, &status);
        ZelTransportAddressDestruct(&to);
        ASSERT_NE(c, nullptr);
        // A refused connection has no peer left to send to.
        EXPECT_EQ(c->plugIn->Send(c, "abc", 3), accept);
        while (fake.Pump() != 0) {
        }
        ASSERT_EQ(server.accepted.size(), 1u);
        if (accept) {
            ZelTransportConnection *a = server.accepted[0];
            EXPECT_EQ(server.data, "abc");
            ASSERT_TRUE(a->plugIn->Send(a, "xyz", 3));
            while (fake.Pump() != 0) {
            }
            EXPECT_EQ(client.data, "xyz");
            EXPECT_EQ(client.closes, 0);
            listener->plugIn->DestroyConnection(listener, a);
        } else {
            EXPECT_EQ(server.data, "");
            EXPECT_EQ(client.closes, 1);
        }
        plain->plugIn->DestroyConnection(plain, c);
        while (fake.Pump() != 0) {
        }
        t->plugIn->DestroySocket(t, listener);
        ZelCsTesmoProxyTcpTransportDestruct(&proxy);
    }
    ZelCsTesmoProxyUninitialize();
}

} // namespace
