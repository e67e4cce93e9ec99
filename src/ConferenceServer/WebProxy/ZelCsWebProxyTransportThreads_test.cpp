// The web-proxy transport's stop against calls to its user in progress on the engine thread,
// through tinyproxy to an echo server on loopback (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
