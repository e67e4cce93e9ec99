// Check lists formed from gathered host candidates on loopback sockets and the remote side's
// candidates: pair priorities, initial states by foundation across components and streams,
// unfreezing, the pick of the next check, TCP types, NAT64 prefixes giving one pair each, and
// checks that wait for a trickling peer's first candidates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceMediaStreamInternal.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"

namespace {

// The session lock, for reading records that socket threads may change.
struct SessionLocked {
    explicit SessionLocked(ZelIceMediaStream *st) : m(&ZelIceMultimediaSessionGetImpl(&st->session)->mutex) { ZelMutexLock(m); }
    ~SessionLocked() { ZelMutexUnlock(m); }
    ZelMutex *m;
};

struct RemoteSpec {
    ZelUint component;
    const char *address;
    const char *foundation;
    ZelUint32 priority;
    int tcpType; // 0 none
};

class IceCheckListTest : public zeltest::IceTestBed {
protected:
    IceCheckListTest() : IceTestBed(true, Driven, true) {}
    void TearDown() override
    {
        for (auto &st : streams) ZelIceMediaStreamDestruct(st.get());
        streams.clear();
        IceTestBed::TearDown();
    }
    // A stream of two components gathered on the interfaces ("udp:" or "tcp:" and the address).
    ZelIceMediaStream *Gathered(std::vector<std::string> ifaceTexts)
    {
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        for (const std::string &t : ifaceTexts) {
            ZelTransportAddress a;
            const std::string text = t.substr(4);
            EXPECT_EQ(ZelTransportAddressConstructFromString(&a, t[0] == 'u' ? Udp() : Tcp(), text.c_str(), text.size()), &a);
            EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
            ZelTransportAddressDestruct(&a);
        }
        streams.push_back(std::make_unique<ZelIceMediaStream>());
        ZelIceMediaStream *st = streams.back().get();
        EXPECT_EQ(ZelIceMediaStreamConstruct(st, 2, &session, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), st);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        EXPECT_TRUE(ZelIceMediaStreamStartAddressGathering(st, nullptr, nullptr, nullptr, nullptr));
        return st;
    }
    // The remote side's candidates, as its description brings them.
    void Remote(ZelIceMediaStream *st, std::vector<RemoteSpec> specs)
    {
        Instance(st)->gotRemoteIceState = true;
        for (const RemoteSpec &r : specs) {
            ZelTransportAddress a;
            const std::string text = r.address;
            ASSERT_EQ(ZelTransportAddressConstructFromString(&a, r.tcpType < 0 ? Tcp() : (r.tcpType == 0 ? Udp() : Tcp()),
                                                             text.c_str(), text.size()),
                      &a);
            ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, r.foundation, heap));
            ZelTransportAddressSetPriority(&a, r.priority);
            ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
            if (r.tcpType > 0) ZelTransportAddressSetConnectionMode(&a, ZelTransportAddressConnectionMode(r.tcpType));
            ASSERT_NE(ZelIceMediaStreamAddRemoteCandidate_(st, nullptr, r.component, &a), nullptr);
            ZelTransportAddressDestruct(&a);
        }
    }
    static ZelIceMediaStreamInstanceImpl *Instance(ZelIceMediaStream *st)
    {
        return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st->activeInstance));
    }
    static ZelIceComponent *Component(ZelIceMediaStream *st, ZelUint n)
    {
        return ZelVector_ZelIceComponentAt(&Instance(st)->components, n - 1);
    }
    // "local/remote:state" of every pair of a component, in list order; a started check (in
    // progress, or failed already since nothing answers on these addresses) reads "S".
    static std::vector<std::string> Pairs(ZelIceMediaStream *st, ZelUint n)
    {
        std::vector<std::string> out;
        SessionLocked lock(st);
        const ZelVector_ZelIceCandidatePairPtr *v = &Component(st, n)->checkList.checks;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
            const ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
            out.push_back(std::string(ZelStringCStr(ZelTransportAddressGetFoundation(&p->localCandidate->address))) + "/" +
                          ZelStringCStr(ZelTransportAddressGetFoundation(&p->remoteCandidate->address)) + ":" +
                          (p->state == ZEL_ICE_CHECK_InProgress || p->state == ZEL_ICE_CHECK_Failed ? std::string("S")
                                                                                                      : std::to_string(int(p->state))));
        }
        return out;
    }

    std::vector<std::unique_ptr<ZelIceMediaStream>> streams;
};

const std::string F = std::to_string(int(ZEL_ICE_CHECK_Frozen));
const std::string W = std::to_string(int(ZEL_ICE_CHECK_Waiting));
const std::string S = "S";

TEST_F(IceCheckListTest, InitialStatesByFoundationAcrossComponentsAndStreams)
{
    ZelIceMediaStream *a = Gathered({"udp:127.0.0.1:0"});
    ZelIceMediaStream *b = Gathered({"udp:127.0.0.1:0"});
    Remote(a, {{1, "127.0.0.1:5000", "1", 2130706431u, 0},
               {2, "127.0.0.1:5001", "1", 2130706430u, 0},
               {2, "127.0.0.1:5002", "2", 1694498814u, 0},
               {2, "127.0.0.1:5003", "!x", 100u, 0}});
    Remote(b, {{1, "127.0.0.1:6000", "1", 2130706431u, 0}, {1, "127.0.0.1:6001", "3", 5u, 0}});
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(a, nullptr, nullptr, nullptr));
    // Component 1 first (its pair is the first check, started at once); component 2 waits for a
    // foundation component 1 has, not for others.
    EXPECT_EQ(Pairs(a, 1), (std::vector<std::string>{"H0/1:" + S}));
    EXPECT_EQ(Pairs(a, 2), (std::vector<std::string>{"H0/1:" + F, "H0/2:" + W, "H0/!x:" + W}));
    EXPECT_TRUE(a->wantConnectivityCheckingTimer);
    EXPECT_TRUE(a->connectivityCheckingStarted);

    // The second stream waits for the foundation the first already checks.
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(b, nullptr, nullptr, nullptr));
    EXPECT_EQ(Pairs(b, 1), (std::vector<std::string>{"H0/1:" + F, "H0/3:" + S}));
    EXPECT_EQ(Instance(b)->numComponents, 1u); // the remote side gave nothing for component 2

    // Pair priorities of the controlling side: local G, remote D.
    const ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&Component(a, 2)->checkList.checks, 1);
    EXPECT_EQ(p->priority, ZelIceCalcPairPriority(2130706430u, 1694498814u));
    // The next check: the highest Waiting pair over all components.
    EXPECT_EQ(ZelIceMediaStreamFindHighestPriorityWaitingCheck(a, nullptr),
              *ZelVector_ZelIceCandidatePairPtrAt(&Component(a, 2)->checkList.checks, 1));

    // A success of that foundation in the first stream unfreezes it in the second.
    ZelString h0, one;
    ZelStringConstructCStr(&h0, "H0", heap);
    ZelStringConstructCStr(&one, "1", heap);
    ZelIceMultimediaSessionUnfreezeCheckFoundation(&session, a, &h0, &one);
    EXPECT_EQ(Pairs(b, 1), (std::vector<std::string>{"H0/1:" + W, "H0/3:" + S}));
    EXPECT_EQ(Pairs(a, 2)[0], "H0/1:" + F); // the stream itself is left alone
    EXPECT_EQ(ZelIceMediaStreamFindHighestPriorityWaitingCheck(b, nullptr),
              *ZelVector_ZelIceCandidatePairPtrAt(&Component(b, 1)->checkList.checks, 0));
    ZelStringDestruct(&one);
    ZelStringDestruct(&h0);

    {
        ZelLogCapture log("error@ZelIce");
        EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(a, nullptr, nullptr, nullptr));
        EXPECT_EQ(log.Count("Start connectivity checking called when not in startup state."), 1u);
    }
    SessionLocked lock(a);
    EXPECT_EQ(Component(a, 2)->checkList.numChecks, 3u);
    EXPECT_EQ(Component(a, 2)->checkList.numChecksFrozen, 1u);
    EXPECT_EQ(Component(a, 2)->checkList.numChecksWaiting, 2u);
}

TEST_F(IceCheckListTest, TcpTypesAndNat64PrefixesDecideThePairs)
{
    ZelIceMediaStream *st = Gathered({"tcp:127.0.0.1:0", "udp:[::1]:0"});
    // Component 1's IPv6 host candidate learns two NAT64 prefixes.
    ZelVector_ZelIpAddressPrefix prefixes;
    ZelVector_ZelIpAddressPrefixConstruct(&prefixes, heap);
    for (const char *text : {"64:ff9b::", "2001:db8:64::"}) {
        ZelSocketAddress sa;
        ASSERT_NE(ZelSocketAddressConstructFromString(&sa, (std::string("[") + text + "]:0").c_str()), nullptr);
        ZelIpAddressPrefix prefix{sa.ip, 96};
        ASSERT_TRUE(ZelVector_ZelIpAddressPrefixPushBack(&prefixes, &prefix));
    }
    ZelIceLocalCandidate *v6 = nullptr;
    const ZelVector_ZelIceLocalCandidatePtr *locals = &Component(st, 1)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(locals); ++i) {
        ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(locals, i);
        if (ZelTransportAddressGetAddress(&c->address)->ip.family == ZEL_IPADDRESSFAMILY_IPV6) v6 = c;
    }
    ASSERT_NE(v6, nullptr);
    ASSERT_TRUE(ZelIceMediaStreamSetNat64Prefixes_(v6, &prefixes));
    ZelVector_ZelIpAddressPrefixDestruct(&prefixes);

    const int active = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active;
    const int passive = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
    Remote(st, {{1, "127.0.0.1:7000", "ra", 10u, active},
                {1, "127.0.0.1:7001", "rp", 20u, passive},
                {1, "127.0.0.1:7002", "r4", 30u, 0},
                {2, "127.0.0.1:7003", "r4", 30u, 0}});
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(st, nullptr, nullptr, nullptr));
    // Local TCP active (H0) pairs only with the remote passive one; local passive forms none;
    // the IPv6 UDP candidate (H1) reaches the IPv4 remote once per prefix.
    // The highest pair goes out at once (ties keep the first prefix).
    EXPECT_EQ(Pairs(st, 1), (std::vector<std::string>{"H0/rp:" + W, "H1/r4:" + S, "H1/r4:" + W}));
    const ZelVector_ZelIceCandidatePairPtr *v = &Component(st, 1)->checkList.checks;
    char text[ZEL_IPADDRESS_MAX_TEXT];
    ZelIpAddressAsStr(&(*ZelVector_ZelIceCandidatePairPtrAt(v, 1))->nat64Prefix.address, text, sizeof text);
    EXPECT_STREQ(text, "64:ff9b::");
    ZelIpAddressAsStr(&(*ZelVector_ZelIceCandidatePairPtrAt(v, 2))->nat64Prefix.address, text, sizeof text);
    EXPECT_STREQ(text, "2001:db8:64::");
    // Component 2's IPv6 candidate has no prefixes: no pair with the IPv4 remote.
    EXPECT_EQ(Pairs(st, 2), std::vector<std::string>{});
}

struct Completion {
    int calls = 0;
    bool success = false;
    static void Callback(ZelIceMediaStream *, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *c = static_cast<Completion *>(data);
        ++c->calls;
        c->success = success != 0;
    }
};

// A full ICE peer that gives no candidate at first trickles them: checking waits instead of
// completing at once with success and no pair to send on; its first candidate ends the wait
// (the components checked are those it gave candidates for), and a wait whose time is up fails.
TEST_F(IceCheckListTest, ChecksWithoutThePeersCandidatesWaitForItsTrickledOnes)
{
    ZelIceMediaStream *st = Gathered({"udp:127.0.0.1:0"});
    Completion done;
    {
        ZelLogCapture log("error@ZelIce");
        EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(st, nullptr, Completion::Callback, &done));
        EXPECT_EQ(log.Count("Start connectivity checking called when no remote ICE state"), 1u);
    }
    Remote(st, {});
    Instance(st)->remoteIceSupported = true;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(st, nullptr, Completion::Callback, &done));
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(Instance(st)->connectivityCheckingState, ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress);
    EXPECT_NE(Instance(st)->awaitingCandidatesUntil, 0);
    EXPECT_EQ(Instance(st)->numComponents, 2u);

    // The trickled candidate of component 1 gets its check; the wait is over.
    ZelVector_ZelTransportAddress trickled;
    ZelVector_ZelTransportAddressConstruct(&trickled, heap);
    ZelTransportAddress a;
    const std::string text = "127.0.0.1:9";
    ASSERT_EQ(ZelTransportAddressConstructFromString(&a, Udp(), text.c_str(), text.size()), &a);
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "t1", heap));
    ZelTransportAddressSetPriority(&a, 2130706431);
    ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&trickled, &a));
    ZelTransportAddressDestruct(&a);
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(st, 1, nullptr, &trickled));
    ZelVector_ZelTransportAddressDestruct(&trickled);
    EXPECT_FALSE(Pairs(st, 1).empty());
    zel::icestream::CheckConnectivityComplete(st, &st->activeInstance);
    {
        SessionLocked lock(st);
        EXPECT_EQ(Instance(st)->awaitingCandidatesUntil, 0);
        EXPECT_EQ(Instance(st)->numComponents, 1u);
    }

    // Another stream whose peer never trickles: the wait's end fails the checking.
    ZelIceMediaStream *silent = Gathered({"udp:127.0.0.1:0"});
    Completion failed;
    Remote(silent, {});
    Instance(silent)->remoteIceSupported = true;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(silent, nullptr, Completion::Callback, &failed));
    EXPECT_EQ(failed.calls, 0);
    {
        SessionLocked lock(silent);
        Instance(silent)->awaitingCandidatesUntil = 1; // long past
    }
    zel::icestream::CheckConnectivityComplete(silent, &silent->activeInstance);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(Instance(silent)->connectivityCheckingState, ZEL_ICEMEDIASTREAM_PHASESTATE_Complete);
    // The first stream's checks end before its completion record goes.
    ZelIceMediaStreamStop(st);
}

} // namespace
