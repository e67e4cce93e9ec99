// The remote side's state and candidates on an ICE stream (in-memory datagram transport): the role
// from the two flags, the same state twice left unchanged, a ufrag with an empty password refused, a
// state for a given instance never changed, remote restarts making new instances (a second restart
// before completion closing the first new one), and remote candidates stored before checks,
// refused without foundation or priority, merged while checks run (a learned peer-reflexive one
// taking its signalled form without a second pair).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLogCapture.h"

namespace ice_remote_state_test {

class IceRemoteState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&session, &tm, heap), &session);
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        ZelTransportAddress a = Address("127.0.0.1:0");
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 2, &session, &v, nullptr, nullptr, nullptr, nullptr, heap), &st);
        ZelVector_ZelTransportAddressDestruct(&v);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
    }
    void TearDown() override
    {
        ZelIceMediaStreamDestruct(&st);
        ZelIceMultimediaSessionDestruct(&session);
        ZelTimerManagerDestruct(&tm);
        ZelIceUninitialize();
    }
    ZelTransportAddress Address(const char *text, const char *foundation = nullptr, ZelUint32 priority = 0)
    {
        ZelSocketAddress sa;
        EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr);
        ZelTransportAddress a;
        EXPECT_EQ(ZelTransportAddressConstructFromSocketAddress(&a, fake.transport(), &sa), &a);
        if (foundation != nullptr) {
            EXPECT_TRUE(ZelTransportAddressSetFoundation(&a, foundation, heap));
        }
        if (priority != 0) ZelTransportAddressSetPriority(&a, priority);
        return a;
    }
    // State with credentials (NULL texts leave them out).
    bool State(const char *ufrag, const char *password, bool lite, bool offerer, ZelIceMediaStreamInstance *instance)
    {
        ZelString u, p;
        ZelStringConstructDefault(&u, heap);
        ZelStringConstructDefault(&p, heap);
        ZelStringAssignCStr(&u, ufrag != nullptr ? ufrag : "");
        ZelStringAssignCStr(&p, password != nullptr ? password : "");
        const bool ok = ZelIceMediaStreamSetRemoteIceState(&st, ufrag != nullptr ? &u : nullptr, password != nullptr ? &p : nullptr, lite,
                                                           offerer, instance);
        ZelStringDestruct(&p);
        ZelStringDestruct(&u);
        return ok;
    }
    ZelIceMediaStreamInstanceImpl *Active() { return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance)); }
    const ZelIceComponent *Component(ZelUint n) { return ZelVector_ZelIceComponentAt(&Active()->components, n - 1); }

    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelFakeTransport fake{"UDP", "Fake UDP", true};
    ZelTimerManager tm{};
    ZelIceMultimediaSession session{};
    ZelIceMediaStream st{};
};

TEST_F(IceRemoteState, RolesUnchangedStatesAndRefusals)
{
    struct Row {
        const char *name;
        const char *ufrag, *password;
        bool lite, offerer;
        bool result, supported, controlling;
        const char *text;
    } rows[] = {
        {"offerer controls", "rU", "remotePasswordOf22chrs", false, true, true, true, true, nullptr},
        {"answerer is controlled", "rU", "remotePasswordOf22chrs", false, false, true, true, false, nullptr},
        {"a lite peer is controlled by us", "rU", "remotePasswordOf22chrs", true, false, true, true, true, nullptr},
        {"no credentials: no ICE", nullptr, nullptr, false, false, true, false, false, nullptr},
        {"empty password refused", "rU", "", false, true, false, true, true, "Zero-length remote password"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(ZelIceMediaStreamReset(&st));
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        ZelLogCapture log("all@ZelIce");
        EXPECT_EQ(State(r.ufrag, r.password, r.lite, r.offerer, nullptr), r.result);
        if (r.text != nullptr) {
            EXPECT_EQ(log.Count(r.text), 1u);
        }
        EXPECT_EQ(Active()->gotRemoteIceState != 0, r.result);
        EXPECT_EQ(Active()->remoteIceSupported != 0, r.supported);
        EXPECT_EQ(Active()->controlling != 0, r.controlling);
    }

    // The same state twice with an empty handle: unchanged, the handle stays empty.
    ASSERT_TRUE(ZelIceMediaStreamReset(&st));
    ASSERT_TRUE(State("rU", "remotePasswordOf22chrs", false, true, nullptr));
    ZelIceMediaStreamInstance handle;
    ZelSharedPtrConstructEmpty(&handle);
    {
        ZelLogCapture log("all@ZelIce");
        EXPECT_TRUE(State("rU", "remotePasswordOf22chrs", false, true, &handle));
        EXPECT_EQ(log.Count("Remote ICE state unchanged"), 1u);
        EXPECT_TRUE(ZelSharedPtrIsEmpty(&handle));
    }
    // Another state for that very instance is refused.
    ZelIceMediaStreamInstance active;
    ZelSharedPtrConstructEmpty(&active);
    ASSERT_TRUE(ZelIceMediaStreamGetActiveInstance(&st, &active));
    EXPECT_FALSE(ZelIceMediaStreamGetActiveInstance(&st, &active)); // holds one already
    {
        ZelLogCapture log("all@ZelIce");
        EXPECT_FALSE(State("other", "remotePasswordOf22chrs", false, true, &active));
        EXPECT_EQ(log.Count("Attempt to change remote ICE state for specific instance"), 1u);
    }
    ZelSharedPtrDestruct(&active);
}

struct Calls {
    std::vector<bool> checking; // successes reported
    static void Checked(ZelIceMediaStream *, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        static_cast<Calls *>(data)->checking.push_back(success != 0);
    }
};

TEST_F(IceRemoteState, RemoteRestartsMakeNewInstancesAndCloseOneThatDidNotComplete)
{
    ASSERT_TRUE(State("rU", "remotePasswordOf22chrs", false, true, nullptr));
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    ZelTransportAddress a = Address("127.0.0.1:7001", "1", 2130706431u);
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
    ZelTransportAddressDestruct(&a);
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
    // Instance 1 checks and stays unanswered.
    Calls calls;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Calls::Checked, &calls));

    ZelIceMediaStreamInstance second;
    ZelSharedPtrConstructEmpty(&second);
    {
        ZelLogCapture log("info@ZelIce");
        ASSERT_TRUE(State("rU2", "remotePasswordOf22chrs2", false, true, &second));
        EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&second), 2u);
        EXPECT_EQ(log.Count("Remote initiated an ICE-restart on stream"), 1u);
    }
    // The local side is now the answerer: controlled.
    EXPECT_FALSE(Active()->controlling);
    EXPECT_FALSE(ZelIceMultimediaSessionGetOfferer(&session));
    // Instance 1 had not completed: its checking ended with failure, and it lingers.
    EXPECT_EQ(calls.checking, std::vector<bool>{false});
    EXPECT_EQ(ZelVector_ZelIceMediaStreamInstanceSize(&st.lingeringInstances), 1u);
    ZelSharedPtrDestruct(&second);
    ZelVector_ZelTransportAddressDestruct(&v);
}

TEST_F(IceRemoteState, CandidatesBeforeAndWhileChecking)
{
    ASSERT_TRUE(State("rU", "remotePasswordOf22chrs", false, true, nullptr));
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    const auto fill = [&](std::vector<ZelTransportAddress> list) {
        ZelVector_ZelTransportAddressClear(&v);
        for (ZelTransportAddress &a : list) {
            EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
            ZelTransportAddressDestruct(&a);
        }
    };
    {
        ZelLogCapture log("all@ZelIce");
        fill({});
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
        EXPECT_EQ(log.Count("Zero remote candidates"), 1u);
        EXPECT_FALSE(ZelIceMediaStreamSetRemoteAddresses(&st, 3, nullptr, &v));
        EXPECT_EQ(log.Count("Ignoring remote candidates for component 3: max local component is 2"), 1u);
    }
    // With ICE the third address, without a priority, stops the vector: two are kept.
    fill({Address("127.0.0.1:7001", "1", 100), Address("127.0.0.1:7002", "2", 90), Address("127.0.0.1:7003", "3")});
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
    EXPECT_EQ(ZelVector_ZelIceRemoteCandidatePtrSize(&Component(1)->remoteCandidateList.candidates), 2u);

    // Checks run; the peer's check from an unknown address teaches a peer-reflexive candidate.
    fill({Address("127.0.0.1:7001", "1", 100)});
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 2, nullptr, &v));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    ZelIceMultimediaSessionImpl *s = ZelIceMultimediaSessionGetImpl(&session);
    const std::string user = std::string(ZelStringCStr(&s->localUfrag)) + ":rU";
    ZelStunMessage check;
    ASSERT_NE(ZelIceBuildBindingRequest(&check, user.data(), user.size(), ZelStringCStr(&s->localPassword),
                                        ZelStringLength(&s->localPassword), 5555, true, false, true, false, 1, heap),
              nullptr);
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, heap);
    ASSERT_TRUE(ZelStunMessageEncode(&check, &wire, heap));
    ZelSocketAddress from;
    ZelSocketAddressConstructFromString(&from, "127.0.0.1:7009");
    ASSERT_TRUE(fake.InjectPacket(&fake.sockets.front()->base, from, std::string(reinterpret_cast<const char *>(wire.data), wire.length)));
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&check);
    const ZelVector_ZelIceRemoteCandidatePtr *remotes = &Component(1)->remoteCandidateList.candidates;
    ASSERT_EQ(ZelVector_ZelIceRemoteCandidatePtrSize(remotes), 3u);
    const ZelIceRemoteCandidate *learned = *ZelVector_ZelIceRemoteCandidatePtrAt(remotes, 2);
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&learned->address)), "*P0");
    EXPECT_EQ(*ZelTransportAddressGetPriority(&learned->address), 5555u);
    EXPECT_NE(learned->flags & ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST, 0u);
    const ZelSizeT pairs = ZelVector_ZelIceCandidatePairPtrSize(&Component(1)->checkList.checks);

    // Its address signalled later: the same record takes the signalled form; no second pair. A new
    // address gets its pair.
    {
        ZelLogCapture log("all@ZelIce");
        fill({Address("127.0.0.1:7009", "9", 1000), Address("127.0.0.1:7001", "1x", 100), Address("127.0.0.1:7004", "4", 80)});
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
        EXPECT_EQ(log.Count("Updated ICE remote candidate Fake UDP 127.0.0.1:7001 changed foundation from 1 to 1x"), 1u);
    }
    ASSERT_EQ(ZelVector_ZelIceRemoteCandidatePtrSize(remotes), 4u);
    EXPECT_EQ(*ZelVector_ZelIceRemoteCandidatePtrAt(remotes, 2), learned);
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&learned->address)), "9");
    EXPECT_EQ(*ZelTransportAddressGetPriority(&learned->address), 1000u);
    EXPECT_EQ(learned->flags & ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST, 0u);
    EXPECT_EQ(ZelVector_ZelIceCandidatePairPtrSize(&Component(1)->checkList.checks), pairs + 1);
    ZelVector_ZelTransportAddressDestruct(&v);
}

// A generated offer naming 300 candidates for a component: it keeps the 100 of the highest
// priority (RFC 8445's limit), says so once, and its check list stays within 100 pairs; a later
// update with more finds no room.
TEST_F(IceRemoteState, RemoteCandidatesAndPairsAreCapped)
{
    ASSERT_TRUE(State("rU", "remotePasswordOf22chrs", false, true, nullptr));
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    const auto offer = [&](int first, int count) {
        ZelVector_ZelTransportAddressClear(&v);
        for (int i = first; i < first + count; ++i) {
            // Priorities interleave with the order: the kept ones are not simply the first.
            const ZelUint32 priority = 1000u + ZelUint32((i * 7919) % 300);
            ZelTransportAddress a = Address(("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":9").c_str(),
                                            std::to_string(i).c_str(), priority);
            EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &a));
            ZelTransportAddressDestruct(&a);
        }
    };
    {
        ZelLogCapture log("all@ZelIce");
        offer(0, 300);
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
        EXPECT_EQ(log.Count("Remote candidates of component 1 beyond the limit of 100: 200 of the lowest priority dropped"), 1u);
    }
    const ZelVector_ZelIceRemoteCandidatePtr *remotes = &Component(1)->remoteCandidateList.candidates;
    ASSERT_EQ(ZelVector_ZelIceRemoteCandidatePtrSize(remotes), ZelSizeT(ZEL_ICE_MAX_PAIRS));
    // (i * 7919) % 300 runs through every residue once: the kept are priorities 1200 to 1299.
    for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(remotes); ++i)
        EXPECT_GE(*ZelTransportAddressGetPriority(&(*ZelVector_ZelIceRemoteCandidatePtrAt(remotes, i))->address), 1200u);
    ZelVector_ZelTransportAddressClear(&v);
    ZelTransportAddress one = Address("127.0.0.1:7001", "1", 100);
    ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&v, &one));
    ZelTransportAddressDestruct(&one);
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 2, nullptr, &v));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    // One local candidate: one pair for each kept remote one.
    const ZelVector_ZelIceCandidatePairPtr *checks = &Component(1)->checkList.checks;
    EXPECT_EQ(ZelVector_ZelIceCandidatePairPtrSize(checks), ZelSizeT(ZEL_ICE_MAX_PAIRS));
    {
        ZelLogCapture log("all@ZelIce");
        offer(300, 20);
        EXPECT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&st, 1, nullptr, &v));
        EXPECT_EQ(log.Count("of the lowest priority dropped"), 1u);
    }
    EXPECT_EQ(ZelVector_ZelIceRemoteCandidatePtrSize(remotes), ZelSizeT(ZEL_ICE_MAX_PAIRS));
    EXPECT_EQ(ZelVector_ZelIceCandidatePairPtrSize(checks), ZelSizeT(ZEL_ICE_MAX_PAIRS));
    ZelVector_ZelTransportAddressDestruct(&v);
}

} // namespace ice_remote_state_test
