// Relayed host candidates on a relaying plug-in (an in-memory datagram transport that says it
// relays and starts its sockets asynchronously): they wait with the "-pending-" foundation until a
// gathering step starts their socket, take the relayed address with the foundation and priority of
// their address index when the start completes, end Invalid with "-failed-" when it fails, join a
// running check list, and never get server-reflexive or static-mapping candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"

namespace ice_relayed_test {

// Drives a stream with two components through gathering and checking on an in-memory relay, and
// compares the local candidates with expected snapshots. The fixture owns the timer manager and
// the session, Relay stands in for the transport and records each socket whose start it accepts,
// and Progress records the gathering reports. Time moves only when a test runs the virtual clock,
// so a test decides the order of timer ticks and relay answers. A Relay has to outlive the stream
// built on it, which is why the tests destruct the stream by hand before their locals go.
constexpr ZelTime kMs = 1000000;

// How the relaying sockets start: later (the test completes them), at once, or not at all.
enum class StartMode { Later, AtOnce, Refused };

struct Relay {
    ZelFakeTransport fake{"TURN-UDP", "Fake relay", true};
    StartMode mode = StartMode::Later;
    // Both pointers are borrowed from the StartAsync call and are handed back unchanged in
    // Complete, so they are usable only while the stream that started the socket exists.
    struct Started {
        ZelTransportSocket *socket;
        ZelTransportReceiver *receiver;
    };
    std::vector<Started> started;
    // The plug-in lambdas capture nothing and find their relay through this pointer. Two Relay
    // objects alive together would share it: the later one receives the starts, and the destructor
    // of either clears it.
    static Relay *current;

    Relay()
    {
        current = this;
        fake.plugIn.IsRelayed = [](ZelTransport *) -> ZelBool { return true; };
        fake.socketPlugIn.StartAsync = [](ZelTransportSocket *s, ZelTransportReceiver *receiver, ZelInt *completed,
                                          ZelSocketStatus *status) -> ZelBool {
            Relay *self = current;
            // A refusal reports its status and returns before anything is recorded, so started
            // stays empty and Complete has no entry to answer for.
            if (self->mode == StartMode::Refused) {
                *status = ZEL_SOCKETSTATUS_NetworkUnreachable;
                return false;
            }
            self->fake.socketPlugIn.Start(s, receiver, status); // delivery armed: the fake hands packets over
            self->started.push_back({s, receiver});
            *completed = self->mode == StartMode::AtOnce ? ZEL_TRANSPORT_COMPLETED_Done : ZEL_TRANSPORT_COMPLETED_Pending;
            return true;
        };
    }
    ~Relay() { current = nullptr; }
    ZelTransport *transport() { return fake.transport(); }
    // The relay's answer for the n-th started socket.
    void Complete(std::size_t n, bool success)
    {
        // Runs the stream's completion inside this call, and the tests read the new candidate
        // state straight afterwards without moving the clock. An index beyond the recorded starts
        // throws from at().
        ZelTransportSocketStartComplete(started.at(n).socket, started.at(n).receiver, success,
                                        success ? ZEL_SOCKETSTATUS_Ok : ZEL_SOCKETSTATUS_NetworkUnreachable);
    }
};
Relay *Relay::current = nullptr;

struct Progress {
    // One entry per report in order of arrival, so a test can check both how many reports came and
    // what the last one said.
    std::vector<std::pair<bool, bool>> calls; // complete, success
    static void Callback(ZelIceMediaStream *, ZelBool complete, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        static_cast<Progress *>(data)->calls.emplace_back(complete != 0, success != 0);
    }
};

// A snapshot of the four compared properties. The foundation is copied into a std::string, so the
// snapshot remains valid after the address vector it came from is destructed.
struct Cand {
    std::string foundation;
    ZelUint32 priority;
    ZelTransportAddressState state;
    ZelTransportAddressType type;
    bool operator==(const Cand &o) const
    {
        return foundation == o.foundation && priority == o.priority && state == o.state && type == o.type;
    }
};

// GoogleTest finds this operator through the namespace of Cand and uses it to print both sides of
// a failed comparison; the enums are cast to int to show as numbers.
std::ostream &operator<<(std::ostream &os, const Cand &c)
{
    return os << c.foundation << "/" << c.priority << "/" << int(c.state) << "/" << int(c.type);
}

class IceRelayedCandidates : public ::testing::Test {
protected:
    // Order matters: the session is built on the timer manager, and both come after the module's
    // initialization. TearDown undoes the steps in reverse.
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, heap), nullptr);
        // The callback does nothing because no thread has to be woken for the next expiry; the
        // tests fire timers themselves through clock.RunFor.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&session, &tm, heap), &session);
    }
    void TearDown() override
    {
        ZelIceMultimediaSessionDestruct(&session);
        ZelTimerManagerDestruct(&tm);
        ZelIceUninitialize();
    }
    // The caller owns the returned address and must destruct it. The checks are EXPECT because the
    // fatal ASSERT macros only work in functions that return void.
    ZelTransportAddress Address(ZelTransport *t, const char *text)
    {
        ZelSocketAddress sa;
        EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text), nullptr);
        ZelTransportAddress a;
        EXPECT_EQ(ZelTransportAddressConstructFromSocketAddress(&a, t, &sa), &a);
        return a;
    }
    // A two-component stream on one interface of the relay.
    void Construct(ZelIceMediaStream *st, Relay *relay)
    {
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        ZelTransportAddress a = Address(relay->transport(), "127.0.0.1:0");
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
        // The local address and, further down, the interface vector are destructed before the
        // stream is used, so neither may be referred to after this helper returns.
        ZelTransportAddressDestruct(&a);
        ASSERT_EQ(ZelIceMediaStreamConstruct(st, 2, &session, &ifaces, nullptr, nullptr, nullptr, nullptr, heap), st);
        ZelVector_ZelTransportAddressDestruct(&ifaces);
    }
    std::vector<Cand> Candidates(ZelIceMediaStream *st, ZelUint component)
    {
        ZelVector_ZelTransportAddress v;
        ZelVector_ZelTransportAddressConstruct(&v, heap);
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidates(st, component, nullptr, &v, false));
        std::vector<Cand> out;
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&v); ++i) {
            const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(&v, i);
            out.push_back({ZelStringCStr(ZelTransportAddressGetFoundation(a)), *ZelTransportAddressGetPriority(a),
                           ZelTransportAddressGetState(a), *ZelTransportAddressGetType(a)});
        }
        ZelVector_ZelTransportAddressDestruct(&v);
        return out;
    }

    zeltest::VirtualClock clock;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelTimerManager tm{};
    ZelIceMultimediaSession session{};
};

// Relayed type preference 0 on address index 0.
constexpr ZelUint32 RelayedPriority(ZelUint component)
{
    // For component 1 the terms add up to 16777215, which is 0x00FFFFFF: the top eight bits, where
    // the type preference belongs, stay zero. Component 2 gives 16777214.
    return (15u << 20) + (7u << 17) + (7u << 14) + (63u << 8) + (256u - component);
}

TEST_F(IceRelayedCandidates, PendingUntilTheRelayAnswersThenRelayedAddressOrFailed)
{
    Relay relay;
    ZelTransportAddress mapped = Address(relay.transport(), "198.51.100.7:1");
    ASSERT_TRUE(ZelIceMultimediaSessionAddStaticMapping(&session, &mapped, &mapped)); // not for relayed sockets
    ZelTransportAddressDestruct(&mapped);
    ZelIceMediaStream st;
    Construct(&st, &relay);
    Progress progress;
    // Starts as true so that the EXPECT_FALSE below proves the call wrote its answer.
    ZelBool complete = true;
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, Progress::Callback, &progress, &complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(st.wantAddressGatheringTimer);
    const Cand pending{"-pending-", 0, ZEL_TRANSPORTADDRESS_STATE_Pending, ZEL_TRANSPORTADDRESS_TYPE_Relayed};
    EXPECT_EQ(Candidates(&st, 1), std::vector<Cand>{pending});
    EXPECT_EQ(Candidates(&st, 2), std::vector<Cand>{pending});
    // The start of gathering started the first socket; one timer A tick later the second.
    EXPECT_EQ(relay.started.size(), 1u);
    clock.RunFor(&tm, 20 * kMs);
    ASSERT_EQ(relay.started.size(), 2u);
    EXPECT_FALSE(st.wantAddressGatheringTimer);
    EXPECT_EQ(progress.calls, (std::vector<std::pair<bool, bool>>{{false, false}})); // the tick's report

    relay.Complete(0, true);
    const Cand relayed{"H0", RelayedPriority(1), ZEL_TRANSPORTADDRESS_STATE_Valid, ZEL_TRANSPORTADDRESS_TYPE_Relayed};
    EXPECT_EQ(Candidates(&st, 1), std::vector<Cand>{relayed});
    // The relay's answer produces a report of its own, in addition to the one from the tick.
    EXPECT_EQ(progress.calls.size(), 2u);
    {
        // The capture covers just the failing answer, so the count of one cannot include messages
        // from earlier steps.
        ZelLogCapture log("info@ZelIce");
        relay.Complete(1, false);
        EXPECT_EQ(log.Count("relayed Fake relay host candidate failed: status"), 1u);
    }
    const Cand failed{"-failed-", 0, ZEL_TRANSPORTADDRESS_STATE_Invalid, ZEL_TRANSPORTADDRESS_TYPE_Relayed};
    EXPECT_EQ(Candidates(&st, 2), std::vector<Cand>{failed});
    // Nothing waits any more: complete, without success since component 2 has nothing Valid.
    ASSERT_EQ(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.back(), std::make_pair(true, false));
    ZelIceMediaStreamDestruct(&st);
}

// Covers the two outcomes that are known within the gathering step itself, with no later call to
// Complete. A refused start ends Invalid but keeps the "-pending-" foundation, unlike a start that
// fails later, which gets "-failed-".
TEST_F(IceRelayedCandidates, StartsAtOnceOrRefusedAtTheGatheringStep)
{
    struct Row {
        const char *name;
        StartMode mode;
        Cand want;
        const char *text;
    } rows[] = {
        {"at once", StartMode::AtOnce, {"H0", RelayedPriority(1), ZEL_TRANSPORTADDRESS_STATE_Valid, ZEL_TRANSPORTADDRESS_TYPE_Relayed},
         nullptr},
        {"refused", StartMode::Refused, {"-pending-", 0, ZEL_TRANSPORTADDRESS_STATE_Invalid, ZEL_TRANSPORTADDRESS_TYPE_Relayed},
         "Could not start STUN endpoint for ICE relayed host candidate: status code"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh relay per row keeps the recorded sockets and the mode of one row out of the
        // next.
        Relay relay;
        relay.mode = r.mode;
        ZelIceMediaStream st;
        Construct(&st, &relay);
        ZelLogCapture log("all@ZelIce");
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(Candidates(&st, 1), std::vector<Cand>{r.want});
        if (r.text != nullptr) {
            EXPECT_EQ(log.Count(r.text), 1u);
        }
        // Lets the tick for the second component run in this mode too before the stream is
        // destructed.
        clock.RunFor(&tm, 20 * kMs);
        ZelIceMediaStreamDestruct(&st);
    }
}

TEST_F(IceRelayedCandidates, ARelayedCandidateJoinsRunningChecks)
{
    Relay relay;
    ZelIceMediaStream st;
    Construct(&st, &relay);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
    // The remote state is written straight into the instance, so the role choice that
    // ZelIceMediaStreamSetRemoteIceState would make does not take place here.
    impl->gotRemoteIceState = true;
    ASSERT_NE(ZelStringAssignCStr(&impl->remoteUfrag, "rUfr"), nullptr);
    ASSERT_NE(ZelStringAssignCStr(&impl->remotePassword, "remotePasswordOf22chrs"), nullptr);
    for (ZelUint component : {1u, 2u}) {
        ZelTransportAddress a = Address(relay.transport(), "127.0.0.9:3478");
        ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "1", heap));
        ZelTransportAddressSetPriority(&a, 2130706431u);
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
        ASSERT_NE(ZelIceMediaStreamAddRemoteCandidate_(&st, nullptr, component, &a), nullptr);
        ZelTransportAddressDestruct(&a);
    }
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));
    // Remote candidates are present, but the local one is still pending and has no address to
    // check from, so no pair exists yet.
    EXPECT_EQ(ZelVector_ZelIceCandidatePairPtrSize(&ZelVector_ZelIceComponentAt(&impl->components, 0)->checkList.checks), 0u);

    // The relay's answer brings the pair, Waiting; its check goes out on the tick after the one that
    // starts component 2's socket (gathering steps come first).
    relay.Complete(0, true);
    const ZelVector_ZelIceCandidatePairPtr *pairs = &ZelVector_ZelIceComponentAt(&impl->components, 0)->checkList.checks;
    ASSERT_EQ(ZelVector_ZelIceCandidatePairPtrSize(pairs), 1u);
    EXPECT_EQ((*ZelVector_ZelIceCandidatePairPtrAt(pairs, 0))->state, ZEL_ICE_CHECK_Waiting);
    EXPECT_TRUE(st.wantConnectivityCheckingTimer);
    // Drops whatever was sent up to now, so that a datagram found later must come from the ticks
    // that follow.
    relay.fake.datagrams.clear();
    clock.RunFor(&tm, 20 * kMs);
    EXPECT_EQ(relay.started.size(), 2u);
    EXPECT_TRUE(relay.fake.datagrams.empty());
    clock.RunFor(&tm, 20 * kMs);
    ASSERT_FALSE(relay.fake.datagrams.empty());
    char to[ZEL_SOCKETADDRESS_MAX_TEXT + 8];
    ZelSocketAddressAsStr(&relay.fake.datagrams.front().to, to, sizeof to);
    EXPECT_STREQ(to, "127.0.0.9:3478");
    ZelIceMediaStreamDestruct(&st);
}

} // namespace ice_relayed_test
