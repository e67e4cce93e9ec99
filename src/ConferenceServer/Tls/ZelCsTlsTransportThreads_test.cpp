// Our client and our server over one TLS transport: the test thread sends while the engine thread
// decrypts, delivers and answers, so that the connection's lock and the delivery loop meet
// concurrent senders (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelWaitUntil.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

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

TEST(ThreadsTlsTransport, ConcurrentSendsAndEchoesKeepTheirOrder)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    ZelTempDir dir("cstls");
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    zeltest::TlsBed bed;
    ASSERT_TRUE(bed.up());
    // One engine thread delivers every callback of a connection: the guard never refuses one.
    zeltest::SharedLog log("+fatal@ZelCsTls");
    auto settings = [&](bool server, ZelTransportAddress *a) {
        ZelString cert, key, ca;
        ZelStringConstructCStr(&cert, pki.leafPem.c_str(), ZelAllocatorGetDefault());
        ZelStringConstructCStr(&key, pki.leafKey.c_str(), ZelAllocatorGetDefault());
        ZelStringConstructCStr(&ca, pki.caPem.c_str(), ZelAllocatorGetDefault());
        const bool ok = server ? ZelCsTlsTransportAddressSetTlsInfo(a, &cert, &key, nullptr, nullptr, nullptr, false, false)
                               : ZelCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, &ca, nullptr, false, true);
        if (!server) ZelCsTlsTransportAddressSetTlsFlag(a);
        ZelStringDestruct(&cert);
        ZelStringDestruct(&key);
        ZelStringDestruct(&ca);
        return ok;
    };
    Echo echo;
    zeltest::TlsRecorder client;
    ZelTransportAddress serverAddress, clientAddress;
    ASSERT_TRUE(bed.Address(&serverAddress, "127.0.0.1:0"));
    ASSERT_TRUE(settings(true, &serverAddress));
    ASSERT_NE(ZelTransportAddressConstruct(&clientAddress, bed.T()), nullptr);
    ASSERT_TRUE(settings(false, &clientAddress));
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *listening = bed.T()->plugIn->CreateSocket(bed.T(), &serverAddress, &st);
    ZelTransportSocket *active = bed.T()->plugIn->CreateSocket(bed.T(), &clientAddress, &st);
    ZelTransportAddressDestruct(&serverAddress);
    ZelTransportAddressDestruct(&clientAddress);
    ASSERT_NE(listening, nullptr);
    ASSERT_NE(active, nullptr);
    ASSERT_TRUE(ZelTransportSocketStart(listening, echo.recorder.receiver(), nullptr));
    ASSERT_TRUE(ZelTransportSocketStart(active, client.receiver(), nullptr));
    ZelTransportAddress local;
    ASSERT_TRUE(listening->plugIn->GetLocalAddress(listening, &local));
    const int port = ZelCsTlsTransportAddressGetData(&local)->innerAddress.address.port;
    ZelTransportAddressDestruct(&local);
    ZelTransportAddress remote;
    ASSERT_TRUE(bed.Address(&remote, "127.0.0.1:" + std::to_string(port)));
    ZelInt pending = 0;
    ZelTransportConnection *c = active->plugIn->CreateConnection(active, &remote, &client, &pending, &st);
    ZelTransportAddressDestruct(&remote);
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
    active->plugIn->DestroyConnection(active, c);
    ASSERT_TRUE(echo.recorder.WaitFor([&] { return echo.recorder.closes == 1; }));
    ZelTransportConnection *served = nullptr;
    {
        std::lock_guard<std::mutex> lock(echo.recorder.m);
        ASSERT_EQ(echo.recorder.accepted.size(), 1u);
        served = echo.recorder.accepted[0];
    }
    listening->plugIn->DestroyConnection(listening, served); // outside the recorder's lock
    EXPECT_EQ(log.Count("Simultaneous callbacks not supported"), 0u);
    active->plugIn->Stop(active);
    listening->plugIn->Stop(listening);
    bed.T()->plugIn->DestroySocket(bed.T(), active);
    bed.T()->plugIn->DestroySocket(bed.T(), listening);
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
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        socket->plugIn->DestroyConnection(socket, c);
        destroyed.store(true);
    });
    auto *record = reinterpret_cast<ZelCsTlsConnection *>(c);
    EXPECT_TRUE(zeltest::WaitForConditionWaiters(&record->mutex, &record->callbackLeft, 1));
    EXPECT_FALSE(destroyed.load());
    release.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_TRUE(rec.success) << std::hex << rec.status;
    }
    socket->plugIn->Stop(socket);
    bed.T()->plugIn->DestroySocket(bed.T(), socket);
}

} // namespace
