// The media router engine against the fake router (tests/mrsp/fake_router.py) over TCP on IPv4
// and IPv6: what goes on the wire, the replies of a received request under each atomic mode, a
// dialog adopting the peer's number and refusing another, responses without replies, packets of
// another version, time-outs, split packets and the refresher's ticks on the virtual clock; and
// every constructor under each refused allocation.
#include <gtest/gtest.h>

#include <string>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "Mrsp/Engine/ZelMrspServerDialogs.h"
#include "Mrsp/Engine/ZelMrspSession.h"
#include "Mrsp/Engine/ZelMrspSignalingConnection.h"
#include "mrsp/ZelMrspRouterBed.h"

namespace mrsp_signaling_stack_test {
namespace {

using zeltest::WaitUntil;
using zeltest::mrsp::RouterBed;
using zeltest::mrsp::TestDialog;

constexpr ZelTime kSecond = 1000000000LL;

class MrspStackPeer : public ::testing::TestWithParam<bool> {};

bool Has(const std::string &line, const std::string &text) { return line.find(text) != std::string::npos; }

// A received request of three commands for the dialog: the first adopts the router's number
// 1001, the second names no dialog of ours, the third names the dialog under another number.
// A processing mode that names none of the four has every command refused before any dialog
// sees one.
TEST_P(MrspStackPeer, AtomicRepliesAndAdoptedNumber)
{
    struct Case {
        const char *atomic;
        const char *replies;
        bool processed;
    } cases[] = {
        {"atomic:2", "REPLIES [200, 404]", true},
        {"atomic:3", "REPLIES [200, 404]", true},
        {"atomic:1", "REPLIES [200, 404, 404]", true},
        {"atomic:0", "REPLIES [200, 404, 404]", true},
        {"atomic:yes", "REPLIES [400, 400, 400]", false},
        {"atomic:", "REPLIES [400, 400, 400]", false},
    };
    for (const Case &c : cases) {
        zeltest::VirtualClock clock;
        RouterBed bed(GetParam(), {"--scenario", c.atomic});
        // After the bed: it brings the log module up.
        ZelLogCapture log("warning");
        TestDialog *d = bed.NewDialog();
        ASSERT_TRUE(bed.Send(d, ZelMrspCommandBodyKindSubscribe));
        const std::string sent = bed.Read("RECV");
        // Compact names only, the packet and list versions, the "from" element, one command.
        EXPECT_TRUE(Has(sent, "\"longNames\": []")) << sent;
        EXPECT_TRUE(Has(sent, "\"version\": \"2\"")) << sent;
        EXPECT_TRUE(Has(sent, "\"commandsVersion\": \"1\"")) << sent;
        EXPECT_TRUE(Has(sent, "\"fromElement\": \"" + bed.localUri() + "\"")) << sent;
        EXPECT_TRUE(Has(sent, "\"fromAttr\": \"" + bed.localUri() + "\"")) << sent;
        EXPECT_TRUE(Has(sent, "\"commands\": [{\"kind\": \"sub\", \"local\": 1, \"remote\": null}]")) << sent;
        EXPECT_TRUE(Has(sent, "\"dstUri\": \"" + bed.routerUri() + "\"")) << sent;
        EXPECT_EQ(bed.Read("REPLIES"), c.replies) << c.atomic;
        ASSERT_TRUE(WaitUntil([d] { return d->answered.load() == 1; }));
        EXPECT_EQ(d->Results(), std::vector<int>{200});
        if (c.processed) {
            EXPECT_EQ(d->Commands(), std::vector<ZelUint32>{ZelMrspCommandBodyKindUnsubscribe}) << c.atomic;
            EXPECT_EQ(ZelMrspDialogGetRemoteId(&d->dialog), 1001u);
        } else {
            EXPECT_TRUE(d->Commands().empty()) << c.atomic;
            EXPECT_EQ(ZelMrspDialogGetRemoteId(&d->dialog), 0u) << c.atomic;
        }
        EXPECT_EQ(log.Count("MRSP command set with an unknown atomic value refused"), c.processed ? 0u : 1u) << c.atomic;
    }
}

// Refused before anything is sent: a kind that needs the peer's number, a transport nobody
// registered, a text that is no media router URI.
TEST_P(MrspStackPeer, LocalRefusals)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {});
    TestDialog *d = bed.NewDialog();
    {
        ZelLogCapture log("error");
        EXPECT_FALSE(bed.Send(d, ZelMrspCommandBodyKindSessionUpdate));
        EXPECT_EQ(log.Count("sessionUpdate missing remote dialog ID"), 1u);
    }
    {
        ZelLogCapture log("error");
        EXPECT_EQ(bed.BuildRemote("mrsp:x@127.0.0.1:9;transport=SCTP"), nullptr);
        EXPECT_EQ(log.Count("Transport SCTP not registered."), 1u);
        EXPECT_EQ(bed.BuildRemote("sip:x@127.0.0.1:9;transport=TCP"), nullptr);
        EXPECT_EQ(log.Count("Not a valid MRSP URI."), 1u);
    }
    EXPECT_EQ(d->answered.load(), 0);
}

// Answers the handler gets: a version mismatch instead of replies; a packet of version 1, which
// is dropped so that the request times out after 30 s; a destination URI that is not one of
// ours, ignored; a response cut in pieces of 7 bytes.
TEST_P(MrspStackPeer, ResponsesWithoutRepliesAndOddPackets)
{
    struct Case {
        std::vector<std::string> args;
        int result;
        const char *log;
    } cases[] = {
        {{"--scenario", "vermis"}, 0, "Bogus response received for subscribe. (Request 1)"},
        {{"--version1"}, -1, "Received packet with incompatible version 1 from "},
        {{"--bad-dst"}, 200, "Ignored destination URI not a uri from "},
        {{"--split", "7"}, 200, "<--- Response 1 <subscribe>: OK"},
    };
    for (const Case &c : cases) {
        zeltest::VirtualClock clock;
        std::unique_ptr<RouterBed> bed;
        if (c.args.size() == 1) {
            bed = std::make_unique<RouterBed>(GetParam(), std::initializer_list<std::string>{c.args[0]});
        } else {
            bed = std::make_unique<RouterBed>(GetParam(), std::initializer_list<std::string>{c.args[0], c.args[1]});
        }
        ZelLogCapture log("all");
        TestDialog *d = bed->NewDialog();
        ASSERT_TRUE(bed->Send(d, ZelMrspCommandBodyKindSubscribe));
        bed->Read("RECV");
        if (c.result == -1) {
            ASSERT_TRUE(WaitUntil([&] { return log.Count(c.log) == 1; })) << c.log;
            EXPECT_EQ(d->answered.load(), 0);
            bed->Run(clock, 30 * kSecond);
        }
        ASSERT_TRUE(WaitUntil([d] { return d->answered.load() == 1; })) << c.log;
        EXPECT_EQ(d->Results(), std::vector<int>{c.result}) << c.log;
        EXPECT_EQ(log.Count(c.log), 1u) << c.log;
        if (c.result == 0) EXPECT_EQ(log.Count("Version mismatch: Local = 1, mrsp:router@localhost = 7"), 1u);
        if (c.result == -1) EXPECT_EQ(log.Count("No response received for subscribe. (Request 1)"), 1u);
    }
}

// The refresher: a refresh per silent tick, none after traffic but a peer-alive report; 60 s
// gives a tick every 15 s, 3 s one every 0.5 s, 1 s is raised to 2 s (a tick every 0.5 s).
TEST_P(MrspStackPeer, RefresherTicks)
{
    struct Case {
        ZelInt64 period;
        ZelUint32 half;
        ZelTime tick;
    } cases[] = {
        {60 * kSecond, 30, 15 * kSecond},
        {3 * kSecond, 1, kSecond / 2},
        {1 * kSecond, 1, kSecond / 2},
    };
    for (const Case &c : cases) {
        zeltest::VirtualClock clock;
        RouterBed bed(GetParam(), {});
        ZelLogCapture log("all");
        TestDialog *d = bed.NewDialog();
        ZelMrspCommand refresh;
        ASSERT_TRUE(zeltest::mrsp::MakeCommand(&refresh, ZelMrspCommandBodyKindSessionInitiate, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelMrspDialogSetRefreshCommand(&d->dialog, &refresh));
        ZelMrspCommandDestruct(&refresh);
        ZelMrspDialogRefresherConfigure(&d->dialog, &TestDialog::OnPeerAlive, c.period);
        ZelMrspDialogRefresherStart(&d->dialog);
        EXPECT_EQ(d->dialog.refresher.halfPeriod, c.half);
        EXPECT_EQ(log.Count("raised to 2000000000 ns"), c.period < 2 * kSecond ? 1u : 0u);
        // Nothing goes out before the first tick; a silent peer gets a refresh at it, whose
        // initiate announces half the period as its lifetime.
        bed.Run(clock, c.tick - 1);
        EXPECT_EQ(log.Count("---> Request"), 0u);
        bed.Run(clock, 1);
        const std::string first = bed.Read("RECV");
        EXPECT_TRUE(Has(first, "\"transactionId\": 1")) << first;
        EXPECT_TRUE(Has(first, "\"expires\": \"" + std::to_string(c.half) + "\", \"kind\": \"sInit\"")) << first;
        ASSERT_TRUE(WaitUntil([&] { return log.Count("<--- Response 1 <sessionInitiate>: OK") == 1; }));
        // The answered refresh counts as traffic: the next tick reports the peer alive instead of
        // refreshing, and the one after refreshes again (the next request is number 2).
        bed.Run(clock, c.tick);
        EXPECT_EQ(d->peerAlive.load(), 1);
        bed.Run(clock, c.tick);
        const std::string second = bed.Read("RECV");
        EXPECT_TRUE(Has(second, "\"transactionId\": 2")) << second;
        EXPECT_EQ(d->peerAlive.load(), 1);
        EXPECT_EQ(d->answered.load(), 0);
    }
}

// A refresh refused with 403 stops the refresher with its log line; starting it again resumes.
TEST_P(MrspStackPeer, RefusedRefreshStopsTheRefresher)
{
    zeltest::VirtualClock clock;
    RouterBed bed(GetParam(), {"--scenario", "registrar:403"});
    TestDialog *d = bed.NewDialog();
    ZelMrspCommand refresh;
    ASSERT_TRUE(zeltest::mrsp::MakeCommand(&refresh, ZelMrspCommandBodyKindRegister, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelMrspDialogSetRefreshCommand(&d->dialog, &refresh));
    ZelMrspCommandDestruct(&refresh);
    ZelMrspDialogRefresherConfigure(&d->dialog, nullptr, 60 * kSecond);
    ZelLogCapture log("all");
    ZelMrspDialogRefresherStart(&d->dialog);
    bed.Run(clock, 15 * kSecond);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Terminating session. Refresh request failed. (Permission denied)") == 1; }));
    EXPECT_FALSE(ZelMrspDialogRefresherIsActive(&d->dialog));
    bed.Run(clock, 60 * kSecond);
    EXPECT_EQ(log.Count("Terminating session. Refresh request failed."), 1u);
    ZelMrspDialogRefresherStart(&d->dialog);
    EXPECT_TRUE(ZelMrspDialogRefresherIsActive(&d->dialog));
    // The first tick after the restart may still count the refused answer as traffic (it can
    // arrive after the stop) and report the peer alive instead: the refresh goes by the second.
    const auto refusedAgain = [&] { return log.Count("Terminating session. Refresh request failed. (Permission denied)") == 2; };
    bed.Run(clock, 15 * kSecond);
    if (!WaitUntil(refusedAgain)) bed.Run(clock, 15 * kSecond);
    ASSERT_TRUE(WaitUntil(refusedAgain));
}

INSTANTIATE_TEST_SUITE_P(Families, MrspStackPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "IPv6" : "IPv4"; });

// Construction under each refused allocation gives everything back.
TEST(MrspStackRefusals, ConstructorsLeaveNothing)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspSignalingStack stack;
        if (ZelMrspSignalingStackConstruct(&stack, &timers, ledger.get()) == nullptr) return;
        ZelMrspSignalingStackDestruct(&stack);
    });
    EXPECT_GT(rounds, 2u);
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

// The session, the registration dialog and the dialogs peers open under each refused
// allocation, for a peer reached through a tunnel (nothing is sent).
TEST(MrspStackRefusals, SessionAndRegistrationLeaveNothing)
{
    ASSERT_TRUE(ZelMrspEngineInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelMrspSignalingStack stack;
    ASSERT_NE(ZelMrspSignalingStackConstruct(&stack, &timers, ZelAllocatorGetDefault()), nullptr);
    struct Tunnel {
        ZelRemoteEntityTunnel base;
    };
    static constexpr ZelRemoteEntityTunnelOps kOps = {
        [](ZelRemoteEntityTunnel *, const char *, ZelUint, ZelVector_ZelTransactionPtr *) -> ZelBool { return false; },
        [](ZelRemoteEntityTunnel *t) { delete reinterpret_cast<Tunnel *>(t); }};
    ZelProtocolStackParams params;
    ZelProtocolStackParamsConstructDefault(&params);
    ASSERT_TRUE(ZelProtocolStackAddTunnel(&stack.protocolStack, "mrsp:me@t", &params,
                                          [](ZelRemoteEntity *, void *, ZelAllocator *) { return &(new Tunnel{{&kOps}})->base; }));
    ASSERT_TRUE(ZelMrspSignalingStackStart(&stack));
    ZelRemoteEntity *remote = ZelProtocolStackCreateRemoteForTunnel(&stack.protocolStack, "mrsp:peer@t", nullptr);
    ASSERT_NE(remote, nullptr);
    const std::size_t sessionRounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspSession *s = ZelMrspSessionConstruct(7, remote, "mrsp:me@t", nullptr, false, &stack, ledger.get());
        if (s != nullptr) ZelRefCountedRelease(&s->refCount);
    });
    EXPECT_GT(sessionRounds, 10u);
    ZelMrspSignalingConnection connection;
    ASSERT_NE(ZelMrspSignalingConnectionConstruct(&connection, nullptr, "n", &stack, ZelAllocatorGetDefault()), nullptr);
    const std::size_t registrationRounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The dialog and its refresh command come from the stack's allocator.
        ZelAllocator *saved = stack.allocator;
        stack.allocator = ledger.get();
        ZelMrspRegistrationDialog *d = ZelMrspSignalingStackCreateRegistrationDialog(&stack, remote, "u", &connection);
        if (d != nullptr) {
            ZelMrspSignalingStackRemoveDialog(&stack, d->dialog.localId);
            ZelRefCountedRelease(&d->ref);
        }
        stack.allocator = saved;
    });
    EXPECT_GT(registrationRounds, 3u);
    // The dialogs a peer opens with us.
    const std::size_t serverRounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelMrspServerRegistration *r = ZelMrspServerRegistrationCreate(8, remote, "mrsp:peer@t", &stack, ledger.get());
        if (r != nullptr) ZelRefCountedRelease(&r->ref);
        ZelMrspServerSubscription *s = ZelMrspServerSubscriptionCreate(9, remote, &stack, ledger.get());
        if (s != nullptr) ZelRefCountedRelease(&s->ref);
    });
    EXPECT_GT(serverRounds, 1u); // one block each: the empty texts take nothing yet
    EXPECT_EQ(ZelMrspSignalingStackGetDialogCount(&stack), 0u);
    ZelMrspSignalingConnectionDestruct(&connection);
    ZelRemoteEntityRemoveReference(remote);
    ZelMrspSignalingStackStop(&stack);
    ASSERT_TRUE(WaitUntil([&] { return ZelProtocolStackGetRemoteCount(&stack.protocolStack) == 0; }));
    ZelMrspSignalingStackDestruct(&stack);
    ZelTimerManagerDestruct(&timers);
    ZelMrspEngineUninitialize();
}

} // namespace
} // namespace mrsp_signaling_stack_test
