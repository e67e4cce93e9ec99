// What a remote reports when its transport refuses a packet (a full send queue): the text sent
// outside any transaction, a request sent at once, a request queued behind the batch delay and
// flushed by another send or by its timer, and a text queued for the connection being made. The
// transport is the in-memory one, whose sends are refused while the test says so.
#include <gtest/gtest.h>

#include <string>

#include "common/ZelFakeTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "protocolstack/ZelToyOwner.h"

namespace remote_entity_sends_test {
namespace {

using zeltest::WaitUntil;
using zeltest::toy::Bed;

constexpr ZelUint16 kPeerPort = 7001;
constexpr ZelTime kMs = 1000000;

// The peer's half of the fake network: it takes the connection and keeps what arrives.
struct Peer {
    ZelTransportReceiver table = &kTable;
    std::string received;
    static Peer *Of(ZelTransportReceiver *r) { return reinterpret_cast<Peer *>(r); }
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) { return r; }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *b, ZelUint n, ZelBool,
                     const ZelSocketPacketInfo *)
    {
        Of(r)->received.append(reinterpret_cast<const char *>(b), n);
    }
    static constexpr ZelTransportReceiverPlugIn kTable = {Accept, nullptr, nullptr, nullptr, Closed, Data, nullptr};
};

// A stack on the fake transport with a remote for the peer; the remote's connection is made by
// its first send.
struct Sends {
    ZelFakeTransport fake;
    Peer peer;
    Bed bed;
    ZelProtocolStackParams params{};
    ZelRemoteEntity *remote = nullptr;

    explicit Sends(ZelTime batchDelay)
    {
        ZelTransportSocket *listener = fake.CreateSocket(kPeerPort);
        ZelSocketStatus status;
        EXPECT_TRUE(listener->plugIn->Start(listener, &peer.table, &status));
        ZelProtocolStackParamsConstructDefault(&params);
        params.batchDelay = batchDelay;
        bed.Listen(fake.transport(), params, "me");
        EXPECT_TRUE(ZelProtocolStackStart(bed.stack()));
        remote = bed.RemoteAt(fake.transport(), kPeerPort, "peer");
        EXPECT_NE(remote, nullptr);
    }
    ~Sends()
    {
        if (remote != nullptr) ZelRemoteEntityRemoveReference(remote);
        bed.DestroyStack();
        fake.Pump();
    }
    ZelTransactionStatistics Statistics()
    {
        ZelTransactionStatistics s;
        ZelTransactionManagerGetStatistics(&remote->transactions, &s);
        return s;
    }
    std::string Arrived()
    {
        fake.Pump();
        return peer.received;
    }
};

TEST(RemoteEntitySends, ATextOutsideARequestThatTheTransportRefusesIsReportedRefused)
{
    Sends s(0);
    ASSERT_NE(s.remote, nullptr);
    ZelLogCapture log;
    s.fake.failSends = true;
    EXPECT_FALSE(ZelRemoteEntitySendMessage(s.remote, "<note>refused</note>"));
    EXPECT_EQ(log.Count("Send to peer failed"), 1u);
    // Its caller was told: it is not counted among the texts lost unreported.
    EXPECT_EQ(s.remote->messagesLost, 0u);
    EXPECT_EQ(s.Arrived().find("refused"), std::string::npos);

    // The remote goes on once the transport takes sends again.
    s.fake.failSends = false;
    EXPECT_TRUE(ZelRemoteEntitySendMessage(s.remote, "<note>taken</note>"));
    const std::string arrived = s.Arrived();
    EXPECT_NE(arrived.find("<note>taken</note>"), std::string::npos) << arrived;
    EXPECT_EQ(arrived.find("refused"), std::string::npos) << arrived;
}

// A request sent at once, and one waiting in the batch that another send takes along: each
// refusal reaches whoever made the request, and the statistics count it.
TEST(RemoteEntitySends, ARefusedPacketFailsTheRequestsItCarried)
{
    struct Case {
        const char *name;
        ZelTime batchDelay;
        bool flushedByAText; // the request waits in the batch until a text outside it goes
    };
    for (const Case &c : {Case{"sent at once", 0, false}, Case{"queued behind the batch delay", 3600 * 1000 * kMs, true}}) {
        SCOPED_TRACE(c.name);
        Sends s(c.batchDelay);
        ASSERT_NE(s.remote, nullptr);
        if (c.flushedByAText) {
            ASSERT_NE(s.bed.Send(s.remote, "waiting"), nullptr);
            EXPECT_EQ(s.bed.outcome.count.load(), 0);
            s.fake.failSends = true;
            EXPECT_FALSE(ZelRemoteEntitySendMessage(s.remote, "<note>with it</note>"));
        } else {
            s.fake.failSends = true;
            EXPECT_EQ(s.bed.Send(s.remote, "at once"), nullptr);
        }
        if (c.flushedByAText) {
            // Told through its callback, with no response.
            ASSERT_EQ(s.bed.outcome.count.load(), 1);
            EXPECT_EQ(s.bed.outcome.responses[0], "<null>");
        } else {
            // Told by the send's own result; the callback is not called as well.
            EXPECT_EQ(s.bed.outcome.count.load(), 0);
        }
        EXPECT_EQ(s.Statistics().requestSendFailures, 1u);
        EXPECT_EQ(s.remote->messagesLost, 0u);
        s.fake.failSends = false;
        EXPECT_EQ(s.Arrived(), "");
    }
}

// A request whose batch leaves with the timer finds the packet refused: its callback reports no
// response.
TEST(RemoteEntitySends, ARequestFlushedByTheBatchTimerIntoARefusalEndsWithoutAResponse)
{
    Sends s(1 * kMs);
    ASSERT_NE(s.remote, nullptr);
    // Refused from before the request: the timer's send finds the transport refusing.
    s.fake.failSends = true;
    ASSERT_NE(s.bed.Send(s.remote, "batched"), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return s.bed.outcome.count.load() == 1; }));
    EXPECT_EQ(s.bed.outcome.responses[0], "<null>");
    EXPECT_EQ(s.Statistics().requestSendFailures, 1u);
    s.fake.failSends = false;
    EXPECT_EQ(s.Arrived(), "");
}

// A text taken while the connection is being made leaves when it is made; refused then, nobody is
// left to tell, so it is logged and counted as lost.
TEST(RemoteEntitySends, ATextQueuedForTheConnectionAndRefusedWhenItLeavesIsLoggedAndCounted)
{
    Sends s(0);
    ASSERT_NE(s.remote, nullptr);
    ZelLogCapture log;
    s.fake.connectPending = true;
    EXPECT_TRUE(ZelRemoteEntitySendMessage(s.remote, "<note>first</note>"));
    EXPECT_TRUE(ZelRemoteEntitySendMessage(s.remote, "<note>second</note>"));
    s.fake.failSends = true;
    s.fake.Pump(); // the connection is made: the queued texts leave, and are refused
    EXPECT_EQ(s.remote->messagesLost, 2u);
    EXPECT_EQ(log.Count("Send to peer refused: 2 messages outside requests lost (2 in all)"), 1u);
    s.fake.failSends = false;
    EXPECT_EQ(s.Arrived(), "");
    // Later texts go out on the connection made.
    EXPECT_TRUE(ZelRemoteEntitySendMessage(s.remote, "<note>third</note>"));
    const std::string arrived = s.Arrived();
    EXPECT_NE(arrived.find("<note>third</note>"), std::string::npos) << arrived;
    EXPECT_EQ(arrived.find("first"), std::string::npos) << arrived;
}

} // namespace
} // namespace remote_entity_sends_test
