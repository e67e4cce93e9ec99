// The STUN endpoint across threads: a stop racing the response of the same transaction ends it in
// exactly one report, whichever wins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "Os/ZelTimer.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportAddress.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"

namespace {

// Counts every callback of the endpoint by outcome. The reports come from whichever thread wins
// the race, so the counters are atomic. Of reaches them through the endpoint's userData, so the
// object must be the one given to the constructor and must outlive the endpoint.
struct Reports {
    std::atomic<int> responses{0};
    std::atomic<int> stopped{0};
    std::atomic<int> other{0};
    static Reports *Of(ZelStunEndpoint *ep) { return static_cast<Reports *>(ep->userData); }
    // A matched response brings back the pointer given to SendRequest, so a non-null token is the
    // sign of a finished transaction. Anything without one would be a request or an indication,
    // which this test does not send.
    static void OnMessage(ZelStunEndpoint *ep, ZelStunMessage *, const ZelDataBuffer *, ZelStunConnection *, void *, void *token,
                          const ZelSocketPacketInfo *)
    {
        (token != nullptr ? Of(ep)->responses : Of(ep)->other).fetch_add(1);
    }
    // Stopped is the single failure the race may produce; a timeout or a failed send lands in
    // other and fails the test at its end.
    static void OnFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status, void *)
    {
        (status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped ? Of(ep)->stopped : Of(ep)->other).fetch_add(1);
    }
};

TEST(ThreadsStunEndpoint, AStopRacingTheResponseEndsTheTransactionInOneReport)
{
    ASSERT_TRUE(ZelStunInitialize());
    ZelLedgerAllocator ledger;
    ZelTimerManager tm;
    // Nobody runs the manager: the transactions' timers never fire, only the race decides.
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, ledger), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        ZelFakeTransport net("UDP", "Fake UDP", true);
        ZelTransportSocket *socket = net.CreateSocket();
        Reports reports;
        ZelStunEndpoint ep;
        ASSERT_NE(ZelStunEndpointConstruct(&ep, net.transport(), socket, true, nullptr, 0, Reports::OnMessage, nullptr,
                                           Reports::OnFailed, nullptr, nullptr, nullptr, nullptr, nullptr, &tm, &reports, ledger),
                  nullptr);
        ASSERT_TRUE(ZelStunEndpointStart(&ep, nullptr, nullptr));
        ZelSocketAddress peer;
        ZelSocketAddressConstructFromString(&peer, "127.0.0.1:9");
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, net.transport(), &peer), nullptr);
        ZelStunConnection *c = ZelStunEndpointOpenConnection(&ep, &remote, nullptr, nullptr, nullptr, nullptr);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(c, nullptr);

        // The scheduler picks the winner, so one round tries one order; repeating gives both
        // orders, and the overlap between them, a chance to occur.
        constexpr int kRounds = 200;
        int token = 1;
        for (int round = 0; round < kRounds; ++round) {
            ZelStunMessage request;
            ASSERT_NE(ZelStunMessageConstruct(&request, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, ledger),
                      nullptr);
            // The transaction is registered before either thread exists, so both compete for the
            // same entry. With no password the unsigned response below is accepted.
            ASSERT_TRUE(ZelStunEndpointSendRequest(&ep, &request, c, nullptr, 0, false, &token, nullptr));
            ZelStunMessage response;
            ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &request, ledger),
                      nullptr);
            ZelDataBuffer wire;
            ZelDataBufferConstruct(&wire, 0, ledger);
            ASSERT_TRUE(ZelStunMessageEncode(&response, &wire, ledger));
            // A copy of the encoded response, so the buffer can go before the responder thread
            // uses the bytes.
            const std::string bytes(reinterpret_cast<const char *>(wire.data), wire.length);
            ZelDataBufferDestruct(&wire);
            ZelStunMessageDestruct(&response);

            // Both threads wait here, so the cost of starting the second does not hand the race to
            // the first.
            zeltest::Gate go;
            std::thread responder([&] {
                go.Wait();
                net.InjectPacket(socket, peer, bytes);
            });
            std::thread stopper([&] {
                go.Wait();
                // The result is ignored on purpose: false is the right answer when the response
                // got there first.
                ZelStunEndpointStopRequest(&ep, &request.transactionId);
            });
            go.Open();
            // Both joins must precede the destruction of the request, whose transaction id the
            // stopper reads by reference.
            responder.join();
            stopper.join();
            ZelStunMessageDestruct(&request);
            // The sum is cumulative: after round 0 it must be 1, after round 199 it must be 200. A
            // lost report leaves it one short and a double one puts it one over, in the very round
            // where it happened.
            ASSERT_EQ(reports.responses.load() + reports.stopped.load(), round + 1) << "round " << round;
        }
        EXPECT_EQ(reports.other.load(), 0);
        // Whichever side won, it also removed the entry from the table.
        EXPECT_EQ(ZelUnordered_ZelDataBuffer__ZelStunClientStateSize(&ep.transactions), 0u);
        ZelStunEndpointCloseConnection(&ep, c);
        ZelStunEndpointStop(&ep);
        ZelStunEndpointDestruct(&ep);
    }
    ZelTimerManagerDestruct(&tm);
    ZelStunUninitialize();
}

} // namespace
