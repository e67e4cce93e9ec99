// The web-proxy transport's stop against calls to its user in progress on the engine thread,
// through tinyproxy to an echo server on loopback (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTestBed.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

// Whether a stop of the socket waits for calls to its user in progress.
bool WebProxyStopWaits(ZelTransportSocket *socket)
{
    ZelCsUserCalls *calls = &reinterpret_cast<ZelCsWebProxySocket *>(socket)->receiver.userCalls;
    ZelMutexLock(&calls->mutex);
    const int waiting = calls->ended.waiterCount;
    ZelMutexUnlock(&calls->mutex);
    return waiting == 1;
}

// The owner stops the socket on one thread while the engine thread is inside the delivery of the
// tunnel's echo to the user, then frees what that user reads. The stop returns only when the
// call has returned.
TEST(ThreadsWebProxyTransport, StopWaitsForACallToTheUserInProgress)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("tinyproxy"), "tinyproxy (package tinyproxy)");
    zeltest::WebProxyBed bed;
    ASSERT_TRUE(bed.up());
    ZelTempDir dir{"webproxythreads"};
    int port = 0;
    auto tinyproxy = zeltest::StartTinyproxy(dir, false, &port);
    ASSERT_TRUE(tinyproxy->ready());
    zeltest::PeerProcess echo(ZEL_CSPROXY_PEERS "/tunnel_echo.py", std::initializer_list<std::string>{"60"});
    ASSERT_TRUE(echo.ready());

    zeltest::TlsText address("127.0.0.1:" + std::to_string(port));
    ZelCsWebProxyTransport proxy{};
    ASSERT_NE(ZelCsWebProxyTransportConstruct(&proxy, nullptr, bed.Tcp(), false, false, nullptr, nullptr, address.get(), nullptr,
                                              ZelAllocatorGetDefault()),
              nullptr);
    ZelTransport *t = ZelCsWebProxyTransportGetTransport(&proxy);
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = t->plugIn->CreateSocket(t, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);

    zeltest::TlsRecorder user;
    zeltest::Gate inside, release;
    // What the user's callback reads: freed by the owner once the stop returned.
    auto owned = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> state{owned.get()};
    std::atomic<bool> stopped{false}, stoppedWhileInside{false};
    user.onData = [&](ZelTransportConnection *) {
        inside.Open();
        EXPECT_TRUE(release.Wait());
        stoppedWhileInside.store(stopped.load());
        // Under AddressSanitizer a receiver freed after an early stop fails here.
        state.load()->fetch_add(1);
    };
    ASSERT_TRUE(socket->plugIn->Start(socket, user.receiver(), &status));
    const std::string destination = "127.0.0.1:" + std::to_string(echo.port());
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, t, destination.data(), destination.size()), nullptr);
    ZelInt pending = 0;
    ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, &user, &pending, &status);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
    ASSERT_TRUE(inside.Wait());

    std::thread stopper([&] {
        socket->plugIn->Stop(socket);
        stopped.store(true);
        owned.reset();
    });
    // The stop either waits for the call, or (the fault) returned while it went on.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return stopped.load() || WebProxyStopWaits(socket); }));
    release.Open();
    stopper.join();
    EXPECT_FALSE(stoppedWhileInside.load());
    EXPECT_EQ(owned, nullptr);
    socket->plugIn->DestroyConnection(socket, c);
    t->plugIn->DestroySocket(t, socket);
    ZelCsWebProxyTransportDestruct(&proxy);
}

// One side of a ring: a web-proxy transport over the TCP transport of its own engine thread, a
// started socket and one tunnel through tinyproxy to the echo server.
struct TunnelSide {
    zeltest::WebProxyBed bed;
    ZelCsWebProxyTransport proxy{};
    bool built = false;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
    zeltest::TlsRecorder user;

    ZelTransport *T() { return ZelCsWebProxyTransportGetTransport(&proxy); }
    bool Open(const zeltest::TlsText &proxyAddress, int echoPort)
    {
        if (!bed.up()) return false;
        built = ZelCsWebProxyTransportConstruct(&proxy, nullptr, bed.Tcp(), false, false, nullptr, nullptr, proxyAddress.get(), nullptr,
                                                ZelAllocatorGetDefault()) != nullptr;
        if (!built) return false;
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, T()) == nullptr) return false;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        socket = T()->plugIn->CreateSocket(T(), &local, &status);
        ZelTransportAddressDestruct(&local);
        if (socket == nullptr || !socket->plugIn->Start(socket, user.receiver(), &status)) return false;
        const std::string destination = "127.0.0.1:" + std::to_string(echoPort);
        ZelTransportAddress remote;
        if (ZelTransportAddressConstructFromString(&remote, T(), destination.data(), destination.size()) == nullptr) return false;
        ZelInt pending = 0;
        connection = socket->plugIn->CreateConnection(socket, &remote, &user, &pending, &status);
        ZelTransportAddressDestruct(&remote);
        return connection != nullptr;
    }
    // Sockets left (a failed test) go first; the engine thread is joined after the transport.
    ~TunnelSide()
    {
        if (socket != nullptr) {
            if (connection != nullptr) socket->plugIn->DestroyConnection(socket, connection);
            T()->plugIn->DestroySocket(T(), socket);
        }
        if (built) ZelCsWebProxyTransportDestruct(&proxy);
    }
};

// Two engine threads, each inside the delivery of its own tunnel's echo (sockets A and B),
// destroy their own connection and each other's socket: the thread in A destroys B and waits for
// the call in B, then the thread in B destroys A. Waiting too would close a ring of waits: that
// destruction returns at once and its thread frees A once it is out of its callbacks. The first
// destruction keeps its promise (its owner frees what B's user reads as soon as it returns), and
// no call reaches either user after the destructions.
TEST(ThreadsWebProxyTransport, EngineThreadsInsideCallbacksDestroyEachOthersSockets)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("tinyproxy"), "tinyproxy (package tinyproxy)");
    ZelTempDir dir{"webproxyring"};
    int port = 0;
    auto tinyproxy = zeltest::StartTinyproxy(dir, false, &port);
    ASSERT_TRUE(tinyproxy->ready());
    zeltest::PeerProcess echo(ZEL_CSPROXY_PEERS "/tunnel_echo.py", std::initializer_list<std::string>{"60"});
    ASSERT_TRUE(echo.ready());
    zeltest::TlsText address("127.0.0.1:" + std::to_string(port));

    auto ownedB = std::make_unique<std::atomic<int>>(0);
    std::atomic<std::atomic<int> *> stateB{ownedB.get()};
    // B goes first: its engine thread, which frees A, is joined before A's transport goes.
    TunnelSide sides[2];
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
            TunnelSide &own = sides[i], &other = sides[1 - i];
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
    for (TunnelSide &side : sides) {
        ASSERT_TRUE(side.Open(address, echo.port()));
        ASSERT_TRUE(side.user.WaitComplete());
        ASSERT_TRUE(side.user.success);
        ASSERT_TRUE(side.connection->plugIn->Send(side.connection, "ping", 4));
    }
    ASSERT_TRUE(inside.WaitFor(2));
    ZelTransportSocket *b = sides[1].socket;
    bothInside.Open();
    ASSERT_TRUE(zeltest::WaitUntil([&] { return WebProxyStopWaits(b); }));
    secondDestruction.Open();
    if (!destroyed.WaitFor(2)) {
        ADD_FAILURE() << "the engine threads deadlocked destroying each other's sockets from their callbacks";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    ASSERT_TRUE(returned.WaitFor(2));
    for (TunnelSide &side : sides) {
        side.socket = nullptr; // destroyed inside the callbacks
        side.connection = nullptr;
    }
    EXPECT_EQ(stateB.load(), nullptr);
    EXPECT_EQ(calls[0].load(), 1);
    EXPECT_EQ(calls[1].load(), 1);
    EXPECT_EQ(callsAfterDestruction.load(), 0);
}

} // namespace
