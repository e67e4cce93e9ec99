// The instance timers and pair keepalives on the virtual clock, with real loopback sockets and a
// plain UDP socket as the remote side: a confirmed pair sends a fingerprinted Binding indication
// only after a keepalive interval without media; one linger interval after checking completes only
// the selected pairs and their candidates remain, and media goes out on them; an instance that a
// newer one replaced closes one linger interval later, and media stays on the completed instance
// until its replacement completes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelIceUdpPeer.h"
#include "common/ZelLogCapture.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"

namespace ice_timers_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelTime kSecond = 1000 * kMs;

struct Arrivals {
    zeltest::Gate gate;
    static void Activity(ZelIceMediaStream *stream, ZelUint, ZelTime) { static_cast<Arrivals *>(stream->userData)->gate.Open(); }
};

class ThreadsIceTimers : public zeltest::IceTestBed {
protected:
    ThreadsIceTimers() : IceTestBed(false, Driven, true) {}
    ZelMutex *Mutex() { return &ZelIceMultimediaSessionGetImpl(&session)->mutex; }
    static ZelIceMediaStreamInstanceImpl *Impl(const ZelIceMediaStreamInstance *h)
    {
        return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(h));
    }
    static ZelIceComponent *Component(const ZelIceMediaStreamInstance *h, ZelUint n)
    {
        return ZelVector_ZelIceComponentAt(&Impl(h)->components, n - 1);
    }
    // A one-component stream gathered on the interfaces (a leading '*' marks the default one).
    void Gathered(ZelIceMediaStream *st, std::vector<std::string> texts, Arrivals *arrivals = nullptr)
    {
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        for (const std::string &t : texts) {
            const bool isDefault = t[0] == '*';
            const std::string text = isDefault ? t.substr(1) : t;
            ZelTransportAddress a;
            ASSERT_EQ(ZelTransportAddressConstructFromString(&a, Udp(), text.c_str(), text.size()), &a);
            ZelTransportAddressSetDefault(&a, isDefault);
            ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
            ZelTransportAddressDestruct(&a);
        }
        ASSERT_EQ(ZelIceMediaStreamConstruct(st, 1, &session, &ifaces, arrivals != nullptr ? Arrivals::Activity : nullptr, nullptr,
                                             nullptr, arrivals, heap),
                  st);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(st, nullptr, nullptr, nullptr, nullptr));
    }
    // The remote side's state on the instance (empty: the current one), as its description brings
    // it: full ICE with credentials, or a peer without ICE; its candidates in order.
    void Remote(ZelIceMediaStream *st, const ZelIceMediaStreamInstance *instance, bool ice, std::vector<std::string> addresses)
    {
        ZelMutexLock(Mutex());
        ZelIceMediaStreamInstanceImpl *impl =
            instance != nullptr && !ZelSharedPtrIsEmpty(instance) ? Impl(instance) : Impl(&st->activeInstance);
        impl->gotRemoteIceState = true;
        impl->remoteIceSupported = ice;
        ZelStringAssignCStr(&impl->remoteUfrag, kRemoteUfrag);
        ZelStringAssignCStr(&impl->remotePassword, kRemotePassword);
        ZelMutexUnlock(Mutex());
        int n = 0;
        for (const std::string &text : addresses) {
            ZelTransportAddress a;
            ASSERT_EQ(ZelTransportAddressConstructFromString(&a, Udp(), text.c_str(), text.size()), &a);
            ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, std::to_string(++n).c_str(), heap));
            ZelTransportAddressSetPriority(&a, 2130706431u);
            ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
            ASSERT_NE(ZelIceMediaStreamAddRemoteCandidate_(st, instance, 1, &a), nullptr);
            ZelTransportAddressDestruct(&a);
        }
    }
    struct Counts {
        std::size_t locals, closedLocals, remotes, closedRemotes, checks;
        bool closed;
        bool operator==(const Counts &o) const
        {
            return locals == o.locals && closedLocals == o.closedLocals && remotes == o.remotes && closedRemotes == o.closedRemotes &&
                   checks == o.checks && closed == o.closed;
        }
    };
    Counts CountsOf(const ZelIceMediaStreamInstance *h)
    {
        ZelMutexLock(Mutex());
        const ZelIceComponent *c = Component(h, 1);
        Counts out{ZelVector_ZelIceLocalCandidatePtrSize(&c->localCandidateList.candidates),
                   ZelVector_ZelIceLocalCandidatePtrSize(&c->localCandidateList.closedCandidates),
                   ZelVector_ZelIceRemoteCandidatePtrSize(&c->remoteCandidateList.candidates),
                   ZelVector_ZelIceRemoteCandidatePtrSize(&c->remoteCandidateList.closedCandidates),
                   ZelVector_ZelIceCandidatePairPtrSize(&c->checkList.checks), c->closed != 0};
        ZelMutexUnlock(Mutex());
        return out;
    }

    static constexpr const char *kRemoteUfrag = "rUfr";
    static constexpr const char *kRemotePassword = "remotePasswordOf22chrs";
    zeltest::VirtualClock clock;
};

TEST_F(ThreadsIceTimers, KeepalivesGoOutOnlyAfterAnIntervalWithoutMedia)
{
    zeltest::IceUdpPeer peer;
    Arrivals arrivals;
    ZelIceMediaStream st;
    Gathered(&st, {"127.0.0.1:0"}, &arrivals);
    Remote(&st, nullptr, true, {peer.Address()});
    {
        // Controlled: the pair stays confirmed, nobody nominates it.
        ZelMutexLock(Mutex());
        Impl(&st.activeInstance)->controlling = false;
        ZelMutexUnlock(Mutex());
    }
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    std::string check;
    ZelSocketAddress agent;
    ASSERT_TRUE(peer.Receive(&check, &agent)) << "no check arrived";
    ASSERT_TRUE(peer.AnswerSuccess(check, agent, kRemotePassword));
    ASSERT_TRUE(arrivals.gate.Wait());
    ZelIceCandidatePair *pair = nullptr;
    {
        ZelMutexLock(Mutex());
        pair = *ZelVector_ZelIceCandidatePairPtrAt(&Component(&st.activeInstance, 1)->checkList.checks, 0);
        EXPECT_EQ(pair->state, ZEL_ICE_CHECK_Confirmed);
        ZelMutexUnlock(Mutex());
    }
    const ZelTime interval = ZelIceMultimediaSessionGetImpl(&session)->keepaliveInterval;
    ASSERT_EQ(interval, 15 * kSecond);

    // Quiet for a whole interval: one indication, and nothing before the interval is up.
    clock.RunFor(&tm, interval - kMs);
    EXPECT_FALSE(peer.Waiting());
    clock.RunFor(&tm, kMs);
    std::string bytes;
    ASSERT_TRUE(peer.Receive(&bytes, nullptr, 0));
    ZelStunMessage msg;
    ZelDataBuffer packet;
    ASSERT_TRUE(zeltest::IceUdpPeer::Decode(bytes, &msg, &packet));
    EXPECT_EQ(ZelStunMessageGetClass(&msg), ZEL_STUNMESSAGE_CLASS_Indication);
    EXPECT_EQ(ZelStunMessageGetMethod(&msg), ZEL_STUNMESSAGE_METHOD_Binding);
    ASSERT_EQ(ZelVector_ZelStunAttributeSize(&msg.attributes), 2u);
    const ZelStunAttribute *mapped = ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_XorMappedAddress);
    ASSERT_NE(mapped, nullptr);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelStunAttributeGetAddress(mapped), &peer.udp.local)); // the remote candidate's address
    EXPECT_EQ(ZelVector_ZelStunAttributeAt(&msg.attributes, 1)->type, ZEL_STUNATTRIBUTETYPE_Fingerprint);
    EXPECT_TRUE(ZelStunMessageCheckFingerprint(&msg, &packet));
    ZelStunMessageDestruct(&msg);
    ZelDataBufferDestruct(&packet);

    // Media in the interval makes its keepalive unneeded; the next quiet interval has one again.
    ZelMutexLock(Mutex());
    pair->sentSinceKeepalive = true;
    ZelMutexUnlock(Mutex());
    clock.RunFor(&tm, interval);
    EXPECT_FALSE(peer.Waiting());
    clock.RunFor(&tm, interval);
    EXPECT_TRUE(peer.Receive(&bytes, nullptr, 0));
    EXPECT_FALSE(peer.Waiting());

    // A closed pair stops: stopping the stream ends it and no indication follows.
    ZelIceMediaStreamStop(&st);
    clock.RunFor(&tm, 2 * interval);
    EXPECT_FALSE(peer.Waiting());
    ZelIceMediaStreamDestruct(&st);
}

TEST_F(ThreadsIceTimers, AfterCompletionOnlySelectedPairsRemainAndCarryMedia)
{
    zeltest::IceUdpPeer peer, other;
    ZelIceMediaStream st;
    // Two interfaces on one address (127.0.0.2 is no interface address here); the second is the
    // default one: its candidate is paired with the peer.
    Gathered(&st, {"127.0.0.1:0", "*127.0.0.1:0"});
    Remote(&st, nullptr, false, {peer.Address(), other.Address()});

    // Nothing to send on before checking completes, and no record of it.
    {
        zeltest::SharedLog log("error@ZelIce");
        EXPECT_FALSE(ZelIceMediaStreamSend(&st, 1, "x", 1));
        EXPECT_EQ(ZelIceMediaStreamGetSocket(&st, 1), nullptr);
        EXPECT_EQ(log.Count("invoked when no selected pair"), 0u);
    }
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    ASSERT_FALSE(ZelSharedPtrIsEmpty(&st.completedInstance));
    EXPECT_TRUE((CountsOf(&st.completedInstance) == Counts{2, 0, 2, 0, 1, false}));

    const ZelTime linger = ZelIceMultimediaSessionGetImpl(&session)->lingerInterval;
    ASSERT_EQ(linger, kSecond);
    clock.RunFor(&tm, linger - kMs);
    EXPECT_TRUE((CountsOf(&st.completedInstance) == Counts{2, 0, 2, 0, 1, false}));
    clock.RunFor(&tm, kMs);
    // The unselected host candidate is gone with its socket; the other remote candidate is closed.
    EXPECT_TRUE((CountsOf(&st.completedInstance) == Counts{1, 0, 1, 1, 1, true}));
    // The one left is the default interface's.
    {
        ZelMutexLock(Mutex());
        const ZelIceLocalCandidateList *l = &Component(&st.completedInstance, 1)->localCandidateList;
        EXPECT_TRUE((*ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, 0))->onDefaultInterface);
        ZelMutexUnlock(Mutex());
    }

    // Media goes out on the selected pair, from its socket, to the remote default candidate.
    EXPECT_NE(ZelIceMediaStreamGetSocket(&st, 1), nullptr);
    EXPECT_NE(ZelIceMediaStreamGetConnection(&st, 1), nullptr);
    ASSERT_TRUE(ZelIceMediaStreamSend(&st, 1, "media", 5));
    const ZelGatherBuffer gather[] = {{"more ", 5}, {"media", 5}};
    ASSERT_TRUE(ZelIceMediaStreamSendMsg(&st, 1, gather, 2));
    std::string bytes;
    ZelSocketAddress from;
    ASSERT_TRUE(peer.Receive(&bytes, &from, 0));
    EXPECT_EQ(bytes, "media");
    ASSERT_TRUE(peer.Receive(&bytes, &from, 0));
    EXPECT_EQ(bytes, "more media");
    EXPECT_FALSE(other.Waiting());
    {
        zeltest::SharedLog log("error@ZelIce");
        EXPECT_FALSE(ZelIceMediaStreamSend(&st, 2, "x", 1));
        EXPECT_EQ(log.Count("component 2: send invoked when no selected pair"), 1u);
    }
    ZelIceMediaStreamDestruct(&st);
}

TEST_F(ThreadsIceTimers, ReplacedInstancesCloseAfterLingering)
{
    zeltest::IceUdpPeer peer;
    ZelIceMediaStream st;
    Gathered(&st, {"127.0.0.1:0"});

    // A restart of an instance that gathered but did not complete: it lingers one interval.
    ZelIceMediaStreamInstance first;
    ZelSharedPtrConstructCopy(&first, &st.activeInstance);
    ZelIceMediaStreamInstance second;
    ZelSharedPtrConstructEmpty(&second);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, &second, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 1u);
    EXPECT_EQ(CountsOf(&first).locals, 1u);
    clock.RunFor(&tm, kSecond);
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 0u);
    EXPECT_TRUE((CountsOf(&first) == Counts{0, 0, 0, 0, 0, true}));

    // The second completes (with a peer without ICE) and carries the media.
    Remote(&st, &second, false, {peer.Address()});
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, &second, nullptr, nullptr));
    ZelTransportSocket *secondSocket = ZelIceMediaStreamGetSocket(&st, 1);
    ASSERT_NE(secondSocket, nullptr);
    clock.RunFor(&tm, kSecond); // its cleanup

    // A third replaces it: media stays on the second until the third completes.
    ZelIceMediaStreamInstance third;
    ZelSharedPtrConstructEmpty(&third);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, &third, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&third), 3u);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 2u);
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 0u);
    clock.RunFor(&tm, 5 * kSecond);
    EXPECT_EQ(ZelIceMediaStreamGetSocket(&st, 1), secondSocket);
    Remote(&st, &third, false, {peer.Address()});
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, &third, nullptr, nullptr));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&st), 3u);
    ZelTransportSocket *thirdSocket = ZelIceMediaStreamGetSocket(&st, 1);
    EXPECT_NE(thirdSocket, secondSocket);
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 1u);
    EXPECT_EQ(CountsOf(&second).locals, 1u);
    clock.RunFor(&tm, kSecond);
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 0u);
    EXPECT_TRUE((CountsOf(&second) == Counts{0, 0, 0, 1, 0, true})); // closed remote records stay inert
    ASSERT_TRUE(ZelIceMediaStreamSend(&st, 1, "after", 5));
    std::string bytes;
    ASSERT_TRUE(peer.Receive(&bytes, nullptr, 0));
    EXPECT_EQ(bytes, "after");

    ZelSharedPtrDestruct(&third);
    ZelSharedPtrDestruct(&second);
    ZelSharedPtrDestruct(&first);
    ZelIceMediaStreamDestruct(&st);
}

// A check whose transaction ends at the endpoint while the stream is stopping (its timeout comes
// after the instance's guard stopped, so no record hears of it) must leave its pair holding no
// request once the stop has closed the pair and destroyed the candidate: a second stop (the RTP
// session stops its stream, then destroys it) would otherwise stop it at a destroyed endpoint.
TEST_F(ThreadsIceTimers, AClosedPairKeepsNoRequestOnTheEndpointOfADestroyedCandidate)
{
    zeltest::IceUdpPeer peer;
    ZelIceMediaStream st;
    Gathered(&st, {"127.0.0.1:0"});
    Remote(&st, nullptr, true, {peer.Address()});
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    std::string check;
    ASSERT_TRUE(peer.Receive(&check, nullptr)) << "no check arrived"; // and never answered
    ZelIceCandidatePair *pair = nullptr;
    {
        ZelMutexLock(Mutex());
        pair = *ZelVector_ZelIceCandidatePairPtrAt(&Component(&st.activeInstance, 1)->checkList.checks, 0);
        EXPECT_EQ(pair->state, ZEL_ICE_CHECK_InProgress);
        EXPECT_EQ(pair->requestInfo.type, ZEL_ICE_STUN_ConnectivityCheck);
        ZelMutexUnlock(Mutex());
    }
    // The first step of a stop, then the check's retransmissions run out: the endpoint drops the
    // transaction, and its report finds the instance stopping.
    ZelCallbackGuardStop(&Impl(&st.activeInstance)->callbackGuard);
    clock.RunFor(&tm, 60 * kSecond);
    {
        ZelMutexLock(Mutex());
        EXPECT_EQ(pair->requestInfo.type, ZEL_ICE_STUN_ConnectivityCheck); // nobody told the pair
        ZelMutexUnlock(Mutex());
    }

    ZelIceMediaStreamStop(&st);
    const Counts after = CountsOf(&st.activeInstance);
    EXPECT_EQ(after.locals + after.closedLocals, 0u); // the candidate is gone with its endpoint
    {
        ZelMutexLock(Mutex());
        EXPECT_EQ(pair->state, ZEL_ICE_CHECK_InvalidState);
        EXPECT_EQ(pair->requestInfo.type, ZEL_ICE_STUN_NoRequest);
        ZelMutexUnlock(Mutex());
    }
    ZelIceMediaStreamStop(&st); // touches no endpoint of the destroyed candidate
    ZelIceMediaStreamDestruct(&st);
}

} // namespace ice_timers_test
