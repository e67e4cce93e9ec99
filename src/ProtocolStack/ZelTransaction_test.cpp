// Transactions and their manager under the virtual clock: retransmission schedules, deadlines,
// the round-trip estimate, kept and acknowledged responses, duplicates, the application's
// deadline, unexpected events and the shutdown. A small send path stands in for the remote
// entity: it records every send and reports it sent at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "ProtocolStack/ZelTransactionManager.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace transaction_test {
namespace {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kS = 1000 * kMs;

// The remote's side of a manager: its send path, its hold count and the requests' outcomes.
struct Wire {
    zeltest::VirtualClock clock;
    ZelTimerManager tm{};
    ZelProtocolStackParams params{};
    ZelTransactionManager manager{};
    ZelAllocator *allocator;
    std::vector<ZelTime> sends; // times of every send and resend
    int holds = 0;
    int callbacks = 0;
    void *lastResponse = reinterpret_cast<void *>(1);
    bool autoSend = true;

    explicit Wire(bool datagram, ZelAllocator *a = ZelAllocatorGetDefault()) : allocator(a)
    {
        EXPECT_TRUE(ZelProtocolStackInitialize());
        if (datagram) {
            ZelProtocolStackTransactionParamsConstructDefault(&params);
        } else {
            ZelProtocolStackParamsConstructDefault(&params);
        }
        EXPECT_NE(ZelTimerManagerConstruct(&tm, 8, 1, ZelAllocatorGetDefault()), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        EXPECT_NE(ZelTransactionManagerConstruct(&manager, &params, &tm, a, a, a, a, &Resend, &Hold, this), nullptr);
    }
    ~Wire()
    {
        ZelTransactionManagerShutdown(&manager);
        ZelTransactionManagerDestruct(&manager);
        ZelTimerManagerDestruct(&tm);
        EXPECT_EQ(holds, 0);
        ZelProtocolStackUninitialize();
    }

    static void Resend(ZelTransaction *t, void *data)
    {
        auto *w = static_cast<Wire *>(data);
        w->sends.push_back(w->clock.Now());
        if (w->autoSend) ZelTransactionSent(t);
    }
    static void Hold(void *data, ZelBool hold) { static_cast<Wire *>(data)->holds += hold ? 1 : -1; }
    static void Outcome(ZelTransaction *, void *response, void *data)
    {
        auto *w = static_cast<Wire *>(data);
        ++w->callbacks;
        w->lastResponse = response;
    }

    // A request made and sent now; the caller's reference is given back at once (the table keeps
    // the transaction).
    ZelTransaction *Request(ZelTransactionId id)
    {
        ZelTransaction *t = ZelTransactionManagerGetTransaction(&manager, id, true, true);
        if (t == nullptr) return nullptr;
        ZelTransactionSetCallback(t, &Outcome, this);
        sends.push_back(clock.Now());
        ZelTransactionSent(t);
        ZelTransactionRemoveReference(t);
        return t;
    }
    ZelTransactionStatistics Stats()
    {
        ZelTransactionStatistics s;
        ZelTransactionManagerGetStatistics(&manager, &s);
        return s;
    }
    bool Live(ZelTransactionId id, bool request)
    {
        ZelTransaction *t = ZelTransactionManagerGetTransaction(&manager, id, request, false);
        if (t != nullptr) ZelTransactionRemoveReference(t);
        return t != nullptr;
    }
};

TEST(TransactionRequest, UnansweredRequestIsSentAtMostOncePlusItsRetransmissionsAndEndsWithANullCallback)
{
    struct Case {
        const char *name;
        bool datagram;
        std::size_t sends;
    };
    for (const Case &c : {Case{"datagram", true, 4}, Case{"reliable", false, 1}}) {
        SCOPED_TRACE(c.name);
        Wire w(c.datagram);
        ZelLogCapture log("+info@ZelSignaling +info@ZelProtocolStackRtt");
        const ZelTime created = w.clock.Now();
        ASSERT_NE(w.Request(1), nullptr);
        EXPECT_EQ(w.holds, 1);
        w.clock.RunFor(&w.tm, 29 * kS);
        EXPECT_EQ(w.callbacks, 0);
        w.clock.RunFor(&w.tm, 2 * kS);
        EXPECT_EQ(w.callbacks, 1);
        EXPECT_EQ(w.lastResponse, nullptr);
        EXPECT_EQ(log.Count("No response received for request #1"), 1u);
        ASSERT_EQ(w.sends.size(), c.sends);
        const ZelTime first = w.sends[0];
        for (std::size_t i = 1; i < w.sends.size(); ++i) {
            const ZelTime gap = w.sends[i] - w.sends[i - 1];
            EXPECT_GE(gap, 2 * kS - 1) << i; // the first wait is the initial estimate, later ones grow
            EXPECT_LE(gap, 5 * kS) << i;
            EXPECT_LE(w.sends[i] - first, 20 * kS) << i;
        }
        const ZelTransactionStatistics s = w.Stats();
        EXPECT_EQ(s.requestsSent, 1u);
        EXPECT_EQ(s.requestsResent, c.sends > 1 ? 1u : 0u);
        EXPECT_EQ(s.requestResends, c.sends - 1);
        EXPECT_EQ(s.requestsTimedOut, 1u);
        EXPECT_FALSE(w.Live(1, true));
        EXPECT_EQ(w.holds, 0);
        EXPECT_LE(w.clock.Now() - created, 31 * kS);
    }
}

TEST(TransactionRequest, OnlyAResponseToARequestSentOnceFeedsTheRoundTripEstimate)
{
    Wire w(true);
    ASSERT_NE(w.Request(1), nullptr);
    w.clock.RunFor(&w.tm, 300 * kMs);
    int response = 0;
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, 1, true, false);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdResponse(t, &response)); // a datagram transport acknowledges
    ZelTransactionRemoveReference(t);
    EXPECT_EQ(w.callbacks, 1);
    EXPECT_EQ(w.lastResponse, &response);
    ZelTransactionStatistics s = w.Stats();
    EXPECT_TRUE(s.rttInitialized);
    EXPECT_EQ(s.rttAverage, 300 * kMs);
    EXPECT_EQ(s.rttDeviation, 150 * kMs);

    // Retransmitted once, then answered: the sample is not taken, the bumped estimate stays.
    ASSERT_NE(w.Request(2), nullptr);
    w.clock.RunFor(&w.tm, 1 * kS); // first timeout: 300 + 4 x 150 = 900 ms
    ASSERT_EQ(w.sends.size(), 3u);
    const ZelTime bumped = w.Stats().rttAverage;
    EXPECT_EQ(bumped, 600 * kMs);
    t = ZelTransactionManagerGetTransaction(&w.manager, 2, true, false);
    ASSERT_NE(t, nullptr);
    ZelTransactionOnRcvdResponse(t, &response);
    ZelTransactionRemoveReference(t);
    s = w.Stats();
    EXPECT_EQ(s.rttAverage, bumped);
    EXPECT_EQ(s.responsesReceived, 2u);
    EXPECT_EQ(w.holds, 0);
}

TEST(TransactionRequest, ConnectWaitsThenResendsOrFails)
{
    Wire w(true);
    for (bool success : {true, false}) {
        SCOPED_TRACE(success);
        const ZelTransactionId id = success ? 1 : 2;
        ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, id, true, true);
        ASSERT_NE(t, nullptr);
        ZelTransactionSetCallback(t, &Wire::Outcome, &w);
        ZelTransactionWaitConnected(t);
        EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_WaitConnect));
        const std::size_t before = w.sends.size();
        const int callbacks = w.callbacks;
        ZelTransactionOnConnectComplete(t, success);
        ZelTransactionRemoveReference(t);
        EXPECT_EQ(w.sends.size(), before + (success ? 1 : 0));
        EXPECT_EQ(w.callbacks, callbacks + (success ? 0 : 1));
        EXPECT_EQ(w.Live(id, true), success);
    }
    // A request whose connection never completes ends at its deadline.
    ZelLogCapture log("+info@ZelSignaling");
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, 3, true, true);
    ASSERT_NE(t, nullptr);
    ZelTransactionWaitConnected(t);
    ZelTransactionRemoveReference(t);
    w.clock.RunFor(&w.tm, 31 * kS);
    EXPECT_EQ(log.Count("Connect failed for request #3"), 1u);
    EXPECT_FALSE(w.Live(3, true));
}

// The peer's requests: answered, repeated, acknowledged, remembered, forgotten.
TEST(TransactionResponse, KeptResponseAnswersDuplicatesUntilAckedThenTheIdIsRememberedUntilItExpires)
{
    Wire w(true);
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, 7, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w.holds, 1);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(t));
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_Processing));
    ZelTransactionSent(t); // the application's response goes out
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_ResponseSent));
    ZelTransactionRemoveReference(t);

    // A duplicate request makes the kept response go out again.
    t = ZelTransactionManagerGetTransaction(&w.manager, 7, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(ZelTransactionOnRcvdRequest(t));
    ZelTransactionRemoveReference(t);
    EXPECT_EQ(w.sends.size(), 1u);
    EXPECT_EQ(w.Stats().responsesResent, 1u);

    // Acknowledged: the id is remembered, a late duplicate finds no transaction, the remote stays held.
    t = ZelTransactionManagerGetTransaction(&w.manager, 7, false, false);
    ASSERT_NE(t, nullptr);
    ZelTransactionOnRcvdResponseAck(t);
    ZelTransactionRemoveReference(t);
    EXPECT_EQ(ZelTransactionManagerGetTransaction(&w.manager, 7, false, true), nullptr);
    EXPECT_EQ(w.holds, 1);
    EXPECT_EQ(w.Stats().responsesAcked, 1u);

    // After creation + responseLifetime the id is forgotten: the same id is a new request.
    w.clock.RunFor(&w.tm, 30 * kS);
    t = ZelTransactionManagerGetTransaction(&w.manager, 7, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_Received));
    ZelTransactionRemoveReference(t);
}

// A duplicate that crosses the response: it arrives after the response was handed to the
// transport but before its send is reported (the send runs on another thread). The kept response
// goes out once more (this wire reports a resend sent at once), the late report of the first copy
// is taken as the other send, and nothing is logged as unexpected.
TEST(TransactionResponse, ADuplicateCrossingTheResponseGetsTheKeptResponseAgain)
{
    Wire w(true);
    ZelLogCapture log("+warning@ZelSignaling");
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, 9, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(t));
    ZelTransactionQueued(t); // the application's response, queued for the next packet
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_ResponseQueued));
    EXPECT_FALSE(ZelTransactionOnRcvdRequest(t)); // the duplicate, before the send is reported
    EXPECT_EQ(w.sends.size(), 1u) << "the kept response again";
    ZelTransactionSent(t); // the first copy's report
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_ResponseSent));
    ZelTransactionRemoveReference(t);
    EXPECT_EQ(w.Stats().responsesResent, 1u);
    EXPECT_EQ(log.Count("Unexpected state"), 0u);
    EXPECT_TRUE(w.Live(9, false)) << "kept until acknowledged or expired";
}

TEST(TransactionResponse, DeadlinesOfTheApplicationAndOfKeptResponses)
{
    Wire w(true);
    ZelLogCapture log("+info@ZelSignaling");
    // Never answered: the application's deadline ends it, without a response.
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, 1, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(t));
    ZelTransactionRemoveReference(t);
    // Answered slowly: the warning; kept and never acknowledged: an acknowledgement timeout.
    t = ZelTransactionManagerGetTransaction(&w.manager, 2, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(t));
    w.clock.RunFor(&w.tm, 6 * kS);
    ZelTransactionSent(t);
    ZelTransactionRemoveReference(t);
    EXPECT_EQ(log.Count("Processing of request 2 took 6000 ms."), 1u);
    w.clock.RunFor(&w.tm, 25 * kS);
    EXPECT_EQ(log.Count("Application did not respond to request #1"), 1u);
    EXPECT_FALSE(w.Live(1, false));
    EXPECT_FALSE(w.Live(2, false));
    const ZelTransactionStatistics s = w.Stats();
    EXPECT_EQ(s.requestsWithoutAppResponse, 1u);
    EXPECT_EQ(s.responseAcksTimedOut, 1u);
    EXPECT_EQ(w.holds, 0);
}

TEST(TransactionResponse, OnAReliableTransportAResponseIsNotKept)
{
    Wire w(false);
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&w.manager, 1, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(t));
    ZelTransactionSent(t);
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_Done));
    ZelTransactionRemoveReference(t);
    EXPECT_FALSE(w.Live(1, false));
    EXPECT_EQ(w.holds, 0);
}

TEST(TransactionEvents, AnEventInAStateTheTableDoesNotListIsLoggedAndChangesNothing)
{
    Wire w(true);
    ZelLogCapture log("+warning@ZelSignaling");
    ZelTransaction *t = w.Request(4);
    ASSERT_NE(t, nullptr);
    ZelTransactionDefer(t);
    ZelTransactionOnRcvdResponseAck(t);
    EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_Sent));
    EXPECT_EQ(log.Count("Unexpected state 4 in ZelTransactionDefer. ID=4."), 1u);
    EXPECT_EQ(log.Count("Unexpected state 4 in ZelTransactionOnRcvdResponseAck. ID=4."), 1u);
    // A request the peer sent, ignored by the application, ends at once.
    ZelTransaction *r = ZelTransactionManagerGetTransaction(&w.manager, 5, false, true);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(r));
    ZelTransactionIgnore(r);
    ZelTransactionRemoveReference(r);
    EXPECT_FALSE(w.Live(5, false));
    EXPECT_EQ(w.Stats().requestsIgnored, 1u);
}

TEST(TransactionManager, ShutdownEndsLiveRequestsForgetsRememberedIdsAndClosesTheTables)
{
    Wire w(true);
    ASSERT_NE(w.Request(1), nullptr);
    ZelTransaction *r = ZelTransactionManagerGetTransaction(&w.manager, 9, false, true);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(r));
    ZelTransactionSent(r);
    ZelTransactionOnRcvdResponseAck(r); // remembered
    ZelTransactionRemoveReference(r);
    EXPECT_EQ(w.holds, 2);
    ZelTransactionManagerShutdown(&w.manager);
    EXPECT_EQ(w.callbacks, 1);
    EXPECT_EQ(w.lastResponse, nullptr);
    EXPECT_EQ(w.holds, 0);
    EXPECT_EQ(ZelTransactionManagerGetTransaction(&w.manager, 2, true, true), nullptr);
    EXPECT_EQ(ZelTransactionManagerGetTransaction(&w.manager, 10, false, true), nullptr);
}

// A lost stream: its requests end now with no response, the requests being taken that arrived
// meanwhile keep going, and the manager takes new requests.
TEST(TransactionManager, EndingTheRequestsEndsOnlyThoseInFlightAndKeepsTheManagerOpen)
{
    Wire w(false);
    ASSERT_NE(w.Request(1), nullptr);
    ASSERT_NE(w.Request(2), nullptr);
    ZelTransaction *r = ZelTransactionManagerGetTransaction(&w.manager, 9, false, true);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(ZelTransactionOnRcvdRequest(r));
    EXPECT_EQ(w.holds, 2);
    ZelTransactionManagerEndRequests(&w.manager);
    EXPECT_EQ(w.callbacks, 2);
    EXPECT_EQ(w.lastResponse, nullptr);
    EXPECT_FALSE(w.Live(1, true));
    EXPECT_FALSE(w.Live(2, true));
    EXPECT_TRUE(w.Live(9, false)) << "a request being answered is not the lost stream's to end";
    EXPECT_EQ(w.holds, 1);
    w.clock.RunFor(&w.tm, 31 * kS);
    EXPECT_EQ(w.callbacks, 2) << "no deadline fires for an ended request";
    ZelTransactionRemoveReference(r);
    ASSERT_NE(w.Request(3), nullptr);
    EXPECT_EQ(w.holds, 1);
    ZelTransactionManagerEndRequests(&w.manager);
    EXPECT_EQ(w.callbacks, 3);
    EXPECT_EQ(w.holds, 0);
}

TEST(TransactionManager, TablesGrowPastTheirFirstBucketsAndGiveEverythingBackUnderRefusals)
{
    ZelLedgerAllocator ledger;
    {
        Wire w(true, ledger);
        for (ZelTransactionId id = 1; id <= 200; ++id) ASSERT_NE(w.Request(id), nullptr);
        EXPECT_GE(ZelUnordered_ZelTransactionId__ZelTransactionPtrBucketCount(&w.manager.requests.map), 200u);
        EXPECT_EQ(w.holds, 1);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);

    ASSERT_TRUE(ZelProtocolStackInitialize());
    ZelTimerManager tm{};
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, ZelAllocatorGetDefault()), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    const std::size_t rounds = ZelForEachRefusal([&tm](ZelLedgerAllocator &l) {
        ZelTransactionManager m;
        ZelProtocolStackParams p;
        ZelProtocolStackTransactionParamsConstructDefault(&p);
        if (ZelTransactionManagerConstruct(&m, &p, &tm, l, l, l, l, nullptr, nullptr, nullptr) == nullptr) return;
        for (ZelTransactionId id = 1; id <= 3; ++id) {
            ZelTransaction *t = ZelTransactionManagerGetTransaction(&m, id, id != 2, true);
            if (t == nullptr) continue;
            if (id == 2 && ZelTransactionOnRcvdRequest(t)) {
                ZelTransactionIgnore(t);
            }
            ZelTransactionRemoveReference(t);
        }
        ZelTransactionManagerShutdown(&m);
        ZelTransactionManagerDestruct(&m);
    });
    EXPECT_GT(rounds, 5u);
    ZelTimerManagerDestruct(&tm);
    ZelProtocolStackUninitialize();
}

} // namespace
} // namespace transaction_test
