// Two stacks joined by tunnels (tests/protocolstack/ZelToyTunnel.h), the packets delivered by
// the test: batching limits, deferred requests, source URIs, refused and undelivered packets,
// redacted packet logs, the stack's lifecycle, and every constructor under refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "protocolstack/ZelToyTunnel.h"

namespace protocol_stack_tunnel_test {
namespace {

using zeltest::WaitUntil;
using zeltest::toy::Message;
using zeltest::toy::TunnelPair;

// Overrides three limits on top of the transaction defaults. With a batch delay of 0 the tests
// find a request's packet ready to pump right after the send; with a very long delay only a limit
// or a stop sends it.
ZelProtocolStackParams Params(ZelTime batchDelay, ZelUint32 maxPacket = 65536, ZelUint32 perPacket = 16)
{
    ZelProtocolStackParams p;
    ZelProtocolStackTransactionParamsConstructDefault(&p);
    p.batchDelay = batchDelay;
    p.maxPacketSize = maxPacket;
    p.maxMessagesPerPacket = perPacket;
    return p;
}

// Collects how requests ended, in the order in which their callbacks ran. Its address travels as
// the callback's data, so it has to outlive every request sent with it.
struct Outcomes {
    std::vector<std::string> texts;
    static void On(ZelTransaction *, void *response, void *data)
    {
        // A request that ends without an answer arrives here with no response and is recorded as
        // the text <null>, which the tests compare against.
        static_cast<Outcomes *>(data)->texts.push_back(zeltest::toy::TextOf(response));
    }
};

// Returns null when the send is refused, and then no callback runs for that request. The message
// is gone when this returns, even if the request still waits in an open packet.
ZelTransaction *Ask(ZelRemoteEntity *r, const std::string &text, Outcomes *o)
{
    Message m("req", text);
    return ZelRemoteEntitySendRequest(r, m.get(), &Outcomes::On, o);
}

TEST(ProtocolStackTunnel, RequestAnsweredAndItsResponseAcknowledgedWithTheNextPacket)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    TunnelPair pair(Params(0));
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(Ask(bob, "one", &o), nullptr);
    std::vector<std::string> texts = pair.Pump();
    // Two packets only, the request and its response: the acknowledgement of the response does not
    // travel in a packet of its own.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "<packet xmlns=\"urn:tesmo:toy\" from=\"alice\" to=\"bob\"><req id=\"1\">one</req></packet>");
    EXPECT_EQ(texts[1], "<packet xmlns=\"urn:tesmo:toy\" from=\"bob\" to=\"alice\"><rsp id=\"1\">ok:one</rsp></packet>");
    EXPECT_EQ(o.texts, std::vector<std::string>{"ok:one"});
    EXPECT_FALSE(ZelRemoteEntityIsSecure(bob)); // a tunnel is never secure by itself
    ASSERT_NE(Ask(bob, "two", &o), nullptr);
    texts = pair.Pump();
    // Only the first packet matters here: it carries the waiting acknowledgement of response 1
    // ahead of request 2. Packets that follow it are not checked.
    ASSERT_GE(texts.size(), 1u);
    EXPECT_EQ(texts[0], "<packet xmlns=\"urn:tesmo:toy\" from=\"alice\" to=\"bob\"><ack>1</ack><req id=\"2\">two</req></packet>");
    ZelRemoteEntityRemoveReference(bob);
}

TEST(ProtocolStackTunnel, ADeletedRemoteLogsItsStatistics)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    TunnelPair pair(Params(0));
    zeltest::SharedLog log("+info@ZelProtocolStackStats");
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(Ask(bob, "one", &o), nullptr);
    pair.Pump();
    // Dropping this reference is not enough to delete the remote, so both stacks are stopped below
    // before the statistics are expected.
    ZelRemoteEntityRemoveReference(bob);
    pair.LetGo();
    // Kept responses and remembered ids hold the remotes until the stacks stop.
    ZelProtocolStackStop(&pair.a().stack);
    ZelProtocolStackStop(&pair.b().stack);
    // The records may appear after the stops have returned, so the log is polled until each side
    // has written exactly one.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("\nEntity: bob\n") == 1 && log.Count("\nEntity: alice\n") == 1; }));
    std::string alice;
    for (const auto &r : log.Matching("")) {
        // A record is headed by the peer's name, so the one for bob holds the counts kept on
        // alice's side, hence the variable's name.
        if (r.message.find("Entity: bob") != std::string::npos) alice = r.message;
    }
    EXPECT_NE(alice.find("\nRequests Sent                        1\n"), std::string::npos) << alice;
    // The first column counts answered requests and the second those that timed out: the single
    // request was answered, giving 1 and 0.
    EXPECT_NE(alice.find("\n    Got Response/Timed Out           1          0\n"), std::string::npos) << alice;
    EXPECT_NE(alice.find("\n    Acked/Timed Out                  0          0\n"), std::string::npos) << alice;
}

TEST(ProtocolStackTunnel, PacketLimitsSendWhatWasCollectedFirstAndRefuseWhatCanNeverFit)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    const std::string envelope = "<packet xmlns=\"urn:tesmo:toy\" from=\"alice\" to=\"bob\"></packet>";
    const std::string small = "<req id=\"1\">aaaa</req>";
    // Room for the envelope and two messages of this size, not three; a long delay keeps the
    // packet open until a limit sends it.
    TunnelPair pair(Params(ZelTime{3600} * 1000000000, static_cast<ZelUint32>(envelope.size() + 2 * small.size() + 2)));
    zeltest::SharedLog log("+error@ZelSignaling"); // after the stacks: their module registers the category
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    for (const char *t : {"aaaa", "bbbb"}) ASSERT_NE(Ask(bob, t, &o), nullptr);
    EXPECT_EQ(pair.Queued(), 0u);
    ASSERT_NE(Ask(bob, "cccc", &o), nullptr); // does not fit: the first two leave without it
    // One packet holds the first two requests, while the third has opened a new packet that stays
    // unsent under the long delay.
    ASSERT_EQ(pair.Queued(), 1u);
    // 200 characters of text exceed the limit of 107 even without tags and envelope, so no empty
    // packet could take it. The request is refused through the return value and the error log.
    EXPECT_EQ(Ask(bob, std::string(200, 'x'), &o), nullptr);
    EXPECT_EQ(log.Count("Message exceeds maximum packet size"), 1u);
    std::vector<std::string> texts = pair.Pump(false); // and that packet is never delivered
    // Still one packet: refusing the oversized request did not push out the open packet holding
    // the third one.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("<req id=\"1\">aaaa</req><req id=\"2\">bbbb</req></packet>"), std::string::npos);
    // Just the two requests of the lost packet have ended. The third still waits in its open
    // packet, and the oversized one gets no callback.
    EXPECT_EQ(o.texts, (std::vector<std::string>{"<null>", "<null>"}));
    ZelRemoteEntityRemoveReference(bob);
}

TEST(ProtocolStackTunnel, TheMessageThatFillsAPacketSendsItAtOnce)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    // Two messages fill a packet here. The size limit is far away and the delay very long, so the
    // message count alone can cause the send.
    TunnelPair pair(Params(ZelTime{3600} * 1000000000, 65536, 2));
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(Ask(bob, "a", &o), nullptr);
    EXPECT_EQ(pair.Queued(), 0u);
    // The first message arms the timer that would send the packet once the batch delay has passed.
    EXPECT_NE(bob->sendTimer, nullptr);
    ASSERT_NE(Ask(bob, "b", &o), nullptr);
    EXPECT_EQ(pair.Queued(), 1u);
    // Sending the full packet also clears the timer, so none is left running for a packet that has
    // already gone.
    EXPECT_EQ(bob->sendTimer, nullptr);
    pair.Pump();
    ZelRemoteEntityRemoveReference(bob);
}

TEST(ProtocolStackTunnel, ARequestMadeInsideAHandlerLeavesAfterTheHandlerReturns)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    Outcomes back;
    TunnelPair pair(Params(0));
    // The handler sends its own request before it answers, so the packet order checked below shows
    // that the nested request was held back and not merely queued second.
    pair.b().onRequest = [&back](ZelRemoteEntity *r, ZelTransaction *t, const std::string &text) {
        // A failing ASSERT returns from this lambda only; the test body goes on and notices the
        // missing response in its own checks.
        ASSERT_NE(Ask(r, "nested", &back), nullptr);
        // Sending another request over the same remote must leave the transaction being handled
        // open, since the response below still needs it.
        EXPECT_EQ(t->state, static_cast<ZelUint32>(ZEL_TRANSACTION_STATE_Processing));
        Message m("rsp", "ok:" + text);
        ZelRemoteEntitySendResponse(r, m.get(), t);
    };
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(Ask(bob, "outer", &o), nullptr);
    const std::vector<std::string> texts = pair.Pump();
    // Packet 0 is the outer request, packet 1 its response and packet 2 the nested request. The
    // nested request's answer comes later still.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_NE(texts[1].find("<rsp id=\"1\">ok:outer</rsp>"), std::string::npos);
    // The id is 1 again because each side numbers its own requests: this is the first one sent
    // from b.
    EXPECT_NE(texts[2].find("<req id=\"1\">nested</req>"), std::string::npos);
    EXPECT_EQ(back.texts, std::vector<std::string>{"ok:nested"}) << ::testing::PrintToString(texts);
    ZelRemoteEntityRemoveReference(bob);
}

TEST(ProtocolStackTunnel, ANewSourceUriRebuildsTheHeaderEscapedForItsPlace)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    TunnelPair pair(Params(ZelTime{3600} * 1000000000));
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(Ask(bob, "queued", &o), nullptr); // already in the packet: it keeps its place
    ZelRemoteEntityUpdateSourceUri(bob, "al\"ice");
    ZelRemoteEntityAppendSourceUri(bob, "/r<1>");
    // The URI is stored unescaped. Escaping belongs to the packet header, so appending works on
    // the plain text and nothing is escaped twice.
    EXPECT_STREQ(ZelStringCStr(&bob->sourceUri), "al\"ice/r<1>");
    ZelRemoteEntityStop_(bob); // sends what was collected
    const std::vector<std::string> texts = pair.Pump(false);
    ASSERT_EQ(texts.size(), 1u);
    // The quote becomes &quot; and the angle brackets &lt; and &gt;, while the request queued
    // under the old header keeps its id and text.
    EXPECT_EQ(texts[0], "<packet xmlns=\"urn:tesmo:toy\" from=\"al&quot;ice/r&lt;1&gt;\" to=\"bob\"><req id=\"1\">queued</req></packet>");
    ZelRemoteEntityRemoveReference(bob);
}

TEST(ProtocolStackTunnel, RefusedAndUndeliveredPacketsEndTheirRequestsWithANullCallback)
{
    // Declared before the stacks: their stop reports to it.
    Outcomes o;
    TunnelPair pair(Params(0));
    zeltest::SharedLog log("+error@ZelSignaling");
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    pair.refuse = true;
    // A refusal by the tunnel is told to the caller at once by the null return; no entry is added
    // to the outcomes.
    EXPECT_EQ(Ask(bob, "refused", &o), nullptr);
    EXPECT_EQ(log.Count("Send to bob failed"), 1u);
    pair.refuse = false;
    ASSERT_NE(Ask(bob, "lost", &o), nullptr);
    pair.Pump(false);
    // The single entry belongs to the undelivered request: its send had succeeded, so its failure
    // can reach the sender only through the callback.
    EXPECT_EQ(o.texts, (std::vector<std::string>{"<null>"}));
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&bob->transactions, &s);
    // Both kinds count as send failures: one request refused by the tunnel plus one whose packet
    // was dropped make 2.
    EXPECT_EQ(s.requestSendFailures, 2u);
    ZelRemoteEntityRemoveReference(bob);
}

TEST(ProtocolStackLifecycle, StartOnceTransportsOnlyWhileStoppedAndRemotesLeftBehindAreReported)
{
    zeltest::toy::Bed bed;
    ZelProtocolStackParams p;
    ZelProtocolStackParamsConstructDefault(&p);
    // Nothing has been added or started yet, so no remote can be made and the call answers with
    // null.
    EXPECT_EQ(ZelProtocolStackCreateRemoteForTunnel(bed.stack(), "nobody", nullptr), nullptr);
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    // A second start of a running stack is turned down, and the checks that follow rely on the
    // stack still running.
    EXPECT_FALSE(ZelProtocolStackStart(bed.stack()));
    EXPECT_FALSE(ZelProtocolStackAddTransport(bed.stack(), bed.udp(), &p));
    ZelTransportAddress local;
    ZelTransportAddressConstruct(&local, bed.udp());
    EXPECT_EQ(ZelProtocolStackAddSocket(bed.stack(), "x", bed.udp(), &local), nullptr);
    // The address stays the test's own to destruct, whether or not a socket was made from it.
    ZelTransportAddressDestruct(&local);
    // Not registered: no socket for UDP.
    zeltest::SharedLog log("+error@ZelSignaling");
    EXPECT_EQ(bed.RemoteAt(bed.udp(), 9, "stranger"), nullptr);
    EXPECT_EQ(log.Count("Could not initiate connection. Transport UDP (UDP) not registered with signaling stack."), 1u);
    // TCP is a transport this stack knows, unlike UDP above, so here it is the text that cannot be
    // read as an address.
    EXPECT_EQ(ZelProtocolStackCreateRemote(bed.stack(), "not an address", true, bed.tcp(), nullptr, nullptr), nullptr);
}

// The stack's end closes its delete queue while a transport's close may still run on a socket
// thread and let go of a remote last: that remote is deleted there and then, not left behind.
TEST(ProtocolStackLifecycle, ARemoteLetGoAfterTheDeleteQueueClosedIsStillDeleted)
{
    zeltest::InitializeNetworkInterfaceModules();
    ASSERT_TRUE(ZelRandomInitialize());
    ASSERT_TRUE(ZelProtocolStackInitialize());
    ZelTimerLoop loop{};
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "T", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
    {
        ZelLedgerAllocator ledger;
        ZelProtocolStackParams p = Params(0);
        zeltest::toy::Owner owner(ledger);
        ZelProtocolStack stack{};
        ASSERT_NE(ZelProtocolStackConstruct(&stack, &owner.protocol.base, ZelTimerLoopGetTimerManager(&loop), nullptr, ledger), nullptr);
        ASSERT_TRUE(ZelProtocolStackAddTunnel(&stack, "me", &p, [](ZelRemoteEntity *, void *, ZelAllocator *) -> ZelRemoteEntityTunnel * {
            static const ZelRemoteEntityTunnelOps ops = {
                [](ZelRemoteEntityTunnel *, const char *, ZelUint, ZelVector_ZelTransactionPtr *) -> ZelBool { return false; },
                [](ZelRemoteEntityTunnel *) {}};
            // The tunnel is static and its second operation does nothing, so it takes no block
            // from the ledger and cannot disturb the count compared below.
            static ZelRemoteEntityTunnel tunnel{&ops};
            return &tunnel;
        }));
        ASSERT_TRUE(ZelProtocolStackStart(&stack));
        // The baseline is taken after the start and before the remote exists, so the later
        // comparison covers the remote's blocks and leaves out those the running stack holds.
        const std::size_t withoutRemote = ledger.outstanding();
        ZelRemoteEntity *r = ZelProtocolStackCreateRemoteForTunnel(&stack, "peer", nullptr);
        ASSERT_NE(r, nullptr);
        ZelProtocolStackStop(&stack);
        ASSERT_EQ(ZelProtocolStackGetRemoteCount(&stack), 1u) << "our reference keeps it";
        ZelQueueStop(&stack.deleteQueue); // where the stack's destruction stands before it joins
        ZelRemoteEntityRemoveReference(r);
        // Read at once, without polling: with the queue stopped, the deletion has to be complete
        // when the release of the last reference returns.
        EXPECT_EQ(ZelProtocolStackGetRemoteCount(&stack), 0u);
        EXPECT_EQ(ledger.outstanding(), withoutRemote) << "the remote's blocks are back";
        ZelProtocolStackDestruct(&stack);
    }
    ZelTimerLoopStop(&loop);
    ZelTimerLoopDestruct(&loop);
    ZelProtocolStackUninitialize();
}

TEST(ProtocolStackRefusals, EveryConstructorGivesEverythingBack)
{
    zeltest::InitializeNetworkInterfaceModules();
    ASSERT_TRUE(ZelRandomInitialize());
    ASSERT_TRUE(ZelProtocolStackInitialize());
    ZelTimerLoop loop{};
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "T", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
    ZelProtocolStackParams p = Params(0);
    // The body runs once per round with that round's ledger. Since a refusal can strike at
    // different steps, each result is tested with an if and the round goes on or leaves early,
    // where an ASSERT would report an expected refusal as a failure.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        zeltest::toy::Owner owner(ledger);
        // A stream connection's protocol stream: framer, parser and text.
        if (ZelProtocolStackStream *stream = owner.protocol.base.ops->StreamConstruct(&owner.protocol.base, nullptr, nullptr))
            stream->ops->Destruct(stream);
        ZelProtocolStack stack{};
        // A construct that returned null has left nothing to destruct, so the round ends without
        // calling the stack's destructor.
        if (ZelProtocolStackConstruct(&stack, &owner.protocol.base, ZelTimerLoopGetTimerManager(&loop), nullptr, ledger) == nullptr)
            return;
        if (ZelProtocolStackAddTunnel(&stack, "me", &p, [](ZelRemoteEntity *, void *, ZelAllocator *a) -> ZelRemoteEntityTunnel * {
                static const ZelRemoteEntityTunnelOps ops = {
                    [](ZelRemoteEntityTunnel *, const char *, ZelUint, ZelVector_ZelTransactionPtr *) -> ZelBool { return false; },
                    [](ZelRemoteEntityTunnel *) {}};
                static ZelRemoteEntityTunnel tunnel{&ops};
                (void)a;
                return &tunnel;
            })) {
            // The result is ignored on purpose: if the start was refused, creating the remote may
            // give null, and the stop and destruct below still run.
            ZelProtocolStackStart(&stack);
            if (ZelRemoteEntity *r = ZelProtocolStackCreateRemoteForTunnel(&stack, "peer", nullptr)) {
                Message m("req", "x");
                // No callback is given and the result is dropped, because only the blocks matter
                // here. The tunnel refuses every packet anyway, so this also takes the failed
                // send's path.
                ZelRemoteEntitySendRequest(r, m.get(), nullptr, nullptr);
                ZelRemoteEntityRemoveReference(r);
            }
            ZelProtocolStackStop(&stack);
            // A released remote may be deleted on another thread, so the count is polled down to
            // zero before the stack is destructed.
            EXPECT_TRUE(WaitUntil([&] { return ZelProtocolStackGetRemoteCount(&stack) == 0; }));
        }
        ZelProtocolStackDestruct(&stack);
    });
    // Guards against a test that passes by doing nothing: too few rounds would mean the refusals
    // had not reached far into the sequence.
    EXPECT_GT(rounds, 20u);
    ZelTimerLoopStop(&loop);
    ZelTimerLoopDestruct(&loop);
    ZelProtocolStackUninitialize();
}

// Requests from many threads over one remote while a pump thread delivers: every request ends
// exactly once with its own answer, and releasing the remote from callbacks is safe.
TEST(ThreadsProtocolStack, ConcurrentRequestsEachEndOnceWithTheirAnswer)
{
    // The short delay lets requests from several threads share a packet, so batching is exercised
    // together with the concurrent sends.
    TunnelPair pair(Params(ZelTime{2} * 1000000));
    ZelRemoteEntity *bob = pair.RemoteOf(pair.a());
    ASSERT_NE(bob, nullptr);
    constexpr int kThreads = 4, kEach = 25;
    struct Tally {
        std::mutex mutex;
        std::vector<std::string> answers;
        zeltest::Counter done;
    } tally;
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop.load()) {
            // Yields when there was nothing to deliver, so that the senders get to run instead of
            // competing with an idle loop.
            if (pair.Pump().empty()) std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // One reference per request, taken before the send because the callback that gives
                // it back can run on the pump thread before the send has returned.
                ZelRemoteEntityAddReference(bob);
                Message m("req", std::to_string(t) + "." + std::to_string(i));
                struct Ctx {
                    Tally *tally;
                    ZelRemoteEntity *remote;
                };
                // Lives on the heap because the sender moves on to its next request before the
                // answer comes; the callback frees it.
                auto *ctx = new Ctx{&tally, bob};
                ZelTransaction *sent = ZelRemoteEntitySendRequest(
                    bob, m.get(),
                    [](ZelTransaction *, void *response, void *data) {
                        auto *c = static_cast<Ctx *>(data);
                        {
                            // The lock covers just the shared list and is let go before the
                            // remote's reference is released, so no remote code runs under it.
                            std::lock_guard<std::mutex> lock(c->tally->mutex);
                            c->tally->answers.push_back(zeltest::toy::TextOf(response));
                        }
                        ZelRemoteEntityRemoveReference(c->remote);
                        // Counted after the answer is stored and the reference is released, so
                        // once all are counted both have happened for every request.
                        c->tally->done.Add();
                        delete c;
                    },
                    ctx);
                EXPECT_NE(sent, nullptr);
            }
        });
    }
    for (std::thread &s : senders) s.join();
    // Waits for 4 * 25 = 100 ends while the pump still runs, since without it no answer would
    // arrive. After that the answers can be read without the mutex.
    EXPECT_TRUE(tally.done.WaitFor(kThreads * kEach));
    stop.store(true);
    pump.join();
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) expected.push_back("ok:" + std::to_string(t) + "." + std::to_string(i));
    }
    std::sort(expected.begin(), expected.end());
    // Answers arrive in no fixed order across threads, so both lists are sorted. A lost, doubled
    // or swapped answer still shows as a difference, for example a missing ok:2.7.
    std::sort(tally.answers.begin(), tally.answers.end());
    EXPECT_EQ(tally.answers, expected);
    ZelRemoteEntityRemoveReference(bob);
}

} // namespace
} // namespace protocol_stack_tunnel_test
