// The media stream's records: construction errors, instance numbering and selection, the
// component count, stopping a stream mid-gathering, and candidate and pair priorities with the
// foundation texts.
#include <gtest/gtest.h>

#include <string>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Every test gets a session on its own timer manager plus a list with one loopback interface,
// which is enough for a stream to be constructed. The tests then set instance fields directly and
// call the stream functions themselves, so no network traffic and no session tick is needed to
// reach a given state.
class IceStreamTest : public ::testing::Test {
protected:
    // The order follows use: the module first, then the timer manager, then the session that puts
    // its timer on that manager. The fatal assertions end SetUp at the first failure, because the
    // later steps would work on unconstructed objects.
    void SetUp() override
    {
        ASSERT_TRUE(ZelIceInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, ledger), nullptr);
        // The expiry notice is accepted and ignored; nothing in this fixture reacts to a due
        // timer.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_EQ(ZelIceMultimediaSessionConstruct(&session, &tm, ledger), &session);
        ZelVector_ZelTransportAddressConstruct(&interfaces, ledger);
        ZelTransportAddress a;
        const std::string text = "127.0.0.1:0";
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, fake.transport(), text.c_str(), text.size()), &a);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&interfaces, &a));
        // The vector holds its own copy of the address, so the local one is given up here while
        // the entry in the list stays usable until TearDown.
        ZelTransportAddressDestruct(&a);
    }
    // Teardown runs in reverse order of SetUp. A test must destruct its streams before this point:
    // a stream holds a reference on the session, and one left over would keep the session and its
    // timer alive past the timer manager.
    void TearDown() override
    {
        ZelVector_ZelTransportAddressDestruct(&interfaces);
        ZelIceMultimediaSessionDestruct(&session);
        ZelTimerManagerDestruct(&tm);
        ZelIceUninitialize();
    }
    // Passes the fixture as user data, which one test reads back from the stream, and null for the
    // three arguments before it. A test that wants phase callbacks sets them on the instance
    // afterwards.
    ZelIceMediaStream *Make(ZelIceMediaStream *st, ZelUint components = 2)
    {
        return ZelIceMediaStreamConstruct(st, components, &session, &interfaces, nullptr, nullptr, nullptr, this, ledger);
    }
    // Declared first and therefore destroyed last, since the objects below draw their memory from
    // it.
    ZelLedgerAllocator ledger;
    ZelTimerManager tm{};
    ZelIceMultimediaSession session{};
    ZelFakeTransport fake;
    ZelVector_ZelTransportAddress interfaces{};
};

// Gives a borrowed pointer that lasts no longer than the instance behind the handle.
// ZelIceMediaStreamReset puts a new instance in activeInstance, so the tests ask again after a
// reset instead of keeping the old pointer.
ZelIceMediaStreamInstanceImpl *InstanceOf(const ZelIceMediaStreamInstance *h)
{
    return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(h));
}

// Each call breaks one precondition and keeps the other arguments good, so each message must
// appear exactly once. A refused stream must not stay registered either, hence the check that the
// session's stream count is still 0; st is not destructed, since it was never constructed.
TEST_F(IceStreamTest, ConstructionRefusesZeroComponentsAndNoInterfaces)
{
    ZelVector_ZelTransportAddress none;
    ZelVector_ZelTransportAddressConstruct(&none, ledger);
    ZelLogCapture log("error@ZelIce");
    ZelIceMediaStream st;
    EXPECT_EQ(ZelIceMediaStreamConstruct(&st, 0, &session, &interfaces, nullptr, nullptr, nullptr, nullptr, ledger), nullptr);
    EXPECT_EQ(ZelIceMediaStreamConstruct(&st, 2, &session, &none, nullptr, nullptr, nullptr, nullptr, ledger), nullptr);
    EXPECT_EQ(log.Count("Zero components when constructing ICE media stream"), 1u);
    EXPECT_EQ(log.Count("Zero interfaces when constructing ICE media stream"), 1u);
    EXPECT_EQ(ZelIceMultimediaSessionGetImpl(&session)->streamCount, 0u);
    ZelVector_ZelTransportAddressDestruct(&none);
}

TEST_F(IceStreamTest, InstancesAreNumberedAndPickedByStream)
{
    ZelIceMediaStream a, b;
    ASSERT_EQ(Make(&a), &a);
    ASSERT_EQ(Make(&b, 3), &b);
    EXPECT_EQ(a.userData, this);
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&a.activeInstance), 1u);
    // An empty handle has no index and reports the largest ZelUint. Passed to the stream functions
    // below, the same empty handle selects the active instance.
    ZelIceMediaStreamInstance empty;
    ZelSharedPtrConstructEmpty(&empty);
    EXPECT_EQ(ZelIceMediaStreamInstanceGetIndex(&empty), ~ZelUint(0));
    EXPECT_EQ(ZelIceMediaStreamGetNumComponents(&b), 3u);

    // The instance copies the session's credentials and tie-breaker; an instance of another
    // stream is refused without effect.
    ZelString ufrag, password;
    ZelStringConstructDefault(&ufrag, ledger);
    ZelStringConstructDefault(&password, ledger);
    // Preset to true, so that the false expected afterwards must have been written by the call.
    ZelBool flag = true;
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCredentials(&a, &empty, &ufrag, &password, &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(ZelStringEqual(&ufrag, &ZelIceMultimediaSessionGetImpl(&session)->localUfrag));
    EXPECT_EQ(InstanceOf(&a.activeInstance)->tieBreaker, ZelIceMultimediaSessionGetImpl(&session)->tieBreaker);
    EXPECT_TRUE(InstanceOf(&a.activeInstance)->controlling);
    EXPECT_TRUE(InstanceOf(&a.activeInstance)->remoteIceSupported);
    // The three calls hand stream a an instance that belongs to b. Both streams are at instance
    // number 1 here, so the number alone could not tell them apart.
    EXPECT_FALSE(ZelIceMediaStreamGetLocalCredentials(&a, &b.activeInstance, &ufrag, &password, &flag));
    EXPECT_FALSE(ZelIceMediaStreamSetNumComponents(&a, &b.activeInstance, 1));
    EXPECT_FALSE(ZelIceMediaStreamGotRemoteIceState(&a, &b.activeInstance));

    // Resets number the instances on, never reusing a number; the precedence of a component
    // passes to the new instance.
    ZelVector_ZelIceComponentAt(&InstanceOf(&a.activeInstance)->components, 1)->precedence = 46;
    ZelVector_ZelIceComponentAt(&InstanceOf(&a.activeInstance)->components, 1)->precedenceSet = true;
    // Two resets take a from instance 1 to 3, while b, which was not reset, stays at 1: the
    // numbering belongs to the stream and not to the session.
    ASSERT_TRUE(ZelIceMediaStreamReset(&a));
    ASSERT_TRUE(ZelIceMediaStreamReset(&a));
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&a), 3u);
    EXPECT_EQ(ZelIceMediaStreamGetInstanceNumber(&b), 1u);
    EXPECT_EQ(ZelVector_ZelIceComponentAt(&InstanceOf(&a.activeInstance)->components, 1)->precedence, 46);
    EXPECT_TRUE(ZelVector_ZelIceComponentAt(&InstanceOf(&a.activeInstance)->components, 1)->precedenceSet);
    // The component at position 0 had no precedence set, so the new instance must not show one:
    // the values are carried over component by component.
    EXPECT_FALSE(ZelVector_ZelIceComponentAt(&InstanceOf(&a.activeInstance)->components, 0)->precedenceSet);

    // The component count: the current value always, another one only before checking.
    struct Row {
        ZelUint n;
        bool checking;
        bool ok;
        ZelUint after;
    } rows[] = {{1, false, true, 1}, {2, false, true, 2}, {3, false, false, 2}, {0, false, false, 2},
                {2, true, true, 2},  {1, true, false, 2}};
    for (const Row &r : rows) {
        InstanceOf(&a.activeInstance)->connectivityCheckingState =
            r.checking ? ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress : ZEL_ICEMEDIASTREAM_PHASESTATE_Startup;
        EXPECT_EQ(ZelIceMediaStreamSetNumComponents(&a, &empty, r.n), ZelBool(r.ok)) << r.n;
        EXPECT_EQ(InstanceOf(&a.activeInstance)->numComponents, r.after) << r.n;
    }
    // Back to Startup, so that the stop inside the destruct finds no checking phase to end.
    InstanceOf(&a.activeInstance)->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Startup;
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    ZelIceMediaStreamDestruct(&b);
    ZelIceMediaStreamDestruct(&a);
}

// The flags start at the opposite of what a stopped phase must report (complete true, success
// false), so a callback that never ran cannot pass for one that did. The counters catch a second
// call.
struct PhaseCalls {
    int progress = 0;
    bool complete = false, success = true;
    int checking = 0;
    bool checkingSuccess = true;
};

// Both phases are put in progress by hand and the stream is made to want the session timer, the
// state a stream is in when stopped halfway. The stop must report each phase once as failed and
// give the timer back.
TEST_F(IceStreamTest, StoppingEndsRunningPhasesOnceWithFailure)
{
    ZelIceMediaStream st;
    ASSERT_EQ(Make(&st), &st);
    PhaseCalls calls;
    ZelIceMediaStreamInstanceImpl *impl = InstanceOf(&st.activeInstance);
    impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    impl->addressGatheringProgressCallback = [](ZelIceMediaStream *, ZelBool complete, ZelBool success,
                                                const ZelIceMediaStreamInstance *, void *data) {
        auto *c = static_cast<PhaseCalls *>(data);
        ++c->progress;
        c->complete = complete;
        c->success = success;
    };
    impl->addressGatheringProgressData = &calls;
    impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    impl->connectivityCheckingCompleteCallback = [](ZelIceMediaStream *, ZelBool success,
                                                    const ZelIceMediaStreamInstance *, void *data) {
        auto *c = static_cast<PhaseCalls *>(data);
        ++c->checking;
        c->checkingSuccess = success;
    };
    impl->connectivityCheckingCompleteData = &calls;
    // Raises the session's count of streams that want the timer to 1. The stop has to bring it
    // back to 0, because removing a stream from the session asserts that it no longer wants the
    // timer.
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&session, &st, true);
    {
        // The inner block limits the capture to the stop itself, leaving the later destruct out of
        // the count.
        ZelLogCapture log("debug@ZelIce");
        ZelIceMediaStreamStop(&st);
        EXPECT_EQ(log.Count("terminating address gathering"), 1u);
    }
    EXPECT_EQ(calls.progress, 1);
    EXPECT_TRUE(calls.complete);
    EXPECT_FALSE(calls.success);
    EXPECT_EQ(calls.checking, 1);
    EXPECT_FALSE(calls.checkingSuccess);
    EXPECT_EQ(impl->addressGatheringState, ZEL_ICEMEDIASTREAM_PHASESTATE_Complete);
    EXPECT_FALSE(st.wantAddressGatheringTimer);
    EXPECT_EQ(ZelIceMultimediaSessionGetImpl(&session)->streamTimerACount, 0u);
    ZelIceMediaStreamDestruct(&st); // stops again: no second call
    EXPECT_EQ(calls.progress, 1);
    EXPECT_EQ(calls.checking, 1);
}

TEST_F(IceStreamTest, CandidatePrioritiesPairPrioritiesAndFoundations)
{
    ZelIceMediaStream st;
    ASSERT_EQ(Make(&st), &st);
    const ZelTransportAddressConnectionMode active = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active;
    const ZelTransportAddressConnectionMode passive = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
    const ZelTransportAddressConnectionMode so = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen;
    // The expected values split into type * 2^24 + local part * 256 + (256 - component). Host udp,
    // component 1: 126 * 16777216 + 65535 * 256 + 255 = 2130706431. Address index a takes 1 off
    // the local part and mapping b takes 64: the "extremes" row loses 63 + 7 * 64 = 511, leaving
    // 65024. d shifts the type part, so server-reflexive with -10 counts as 90; the result is held
    // within 0 and 127, as the two "clamped" rows show.
    struct Row {
        const char *name;
        ZelTransportAddressType type;
        ZelUint a, b, c;
        bool datagram;
        // Null stands for no TCP type, which ranks like simultaneous-open. The local parts
        // expected for TCP are 28671 for simultaneous-open, 27647 for active and 26111 for
        // passive, all below the 65535 of a UDP host.
        const ZelTransportAddressConnectionMode *tcp;
        ZelInt d;
        bool indexFirst;
        ZelUint32 priority;
    } rows[] = {
        {"host udp", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, true, nullptr, 0, false, 2130706431u},
        {"host udp rtcp", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 2, true, nullptr, 0, false, 2130706430u},
        {"srflx index 1", ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, 1, 0, 1, true, nullptr, 0, false, 1694498559u},
        {"relayed", ZEL_TRANSPORTADDRESS_TYPE_Relayed, 0, 0, 1, true, nullptr, 0, false, 16777215u},
        {"prflx index 2 rtcp", ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, 2, 0, 2, true, nullptr, 0, false, 1862270462u},
        {"tcp active", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, false, &active, 0, false, 2121007103u},
        {"tcp passive", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, false, &passive, 0, false, 2120613887u},
        {"tcp simultaneous-open", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, false, &so, 0, false, 2121269247u},
        {"tcp untyped", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, false, nullptr, 0, false, 2121269247u},
        {"udp ignores a tcp type", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, true, &passive, 0, false, 2130706431u},
        {"static mapping 1", ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, 0, 1, 1, true, nullptr, -10, false, 1526710271u},
        {"extremes", ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, 63, 7, 256, true, nullptr, -10, false, 1526595584u},
        {"clamped up", ZEL_TRANSPORTADDRESS_TYPE_Host, 0, 0, 1, true, nullptr, 10, false, 2147483647u},
        {"clamped down", ZEL_TRANSPORTADDRESS_TYPE_Relayed, 0, 0, 1, true, nullptr, -10, false, 16777215u},
        {"index first host", ZEL_TRANSPORTADDRESS_TYPE_Host, 1, 0, 1, true, nullptr, 0, true, 2113667071u},
        {"index first srflx rtcp", ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, 0, 0, 2, true, nullptr, 0, true, 2140405758u},
    };
    for (const Row &r : rows) {
        // With the switch on, the index outweighs the type: 62 * 2^25 + 126 * 2^18 + 1023 * 256 +
        // 255 = 2113667071 for a host at index 1. A server-reflexive candidate at index 0 starts
        // from 63 and so ranks above it.
        ZelIceMultimediaSessionGetImpl(&session)->addressIndexFirst = r.indexFirst;
        EXPECT_EQ(ZelIceCalculateCandidatePriority(r.type, &st, r.a, r.b, r.c, r.datagram, r.tcp, r.d), r.priority)
            << r.name;
    }
    ZelIceMultimediaSessionGetImpl(&session)->addressIndexFirst = false;

    // The pair priority is min * 2^32 + 2 * max, plus 1 when the first argument is the larger. For
    // 10 and 20 that is 42949672960 + 40 = 42949673000; swapped, it ends in 1. Equal priorities
    // add nothing.
    struct PairRow {
        ZelUint32 g, d;
        ZelUint64 priority;
    } pairs[] = {{10, 20, 42949673000ull}, {20, 10, 42949673001ull}, {5, 5, 21474836490ull}, {0, 7, 14},
                 {2130706431u, 1694498559u, 7277815898285539327ull}};
    for (const PairRow &p : pairs) EXPECT_EQ(ZelIceCalcPairPriority(p.g, p.d), p.priority) << p.g << "/" << p.d;

    ZelString f;
    ZelStringConstructDefault(&f, ledger);
    // The mapping number is written only from the second mapping on, counted from one: mapping 0
    // of index 4 gives "St4", mapping 1 gives "St4-2".
    struct FoundationRow {
        int kind; // 0 host, 1 server-reflexive, 2 static mapping
        ZelUint index, mapping;
        const char *text;
    } foundations[] = {{0, 0, 0, "H0"}, {0, 12, 0, "H12"}, {1, 3, 0, "S3"},
                       {2, 4, 0, "St4"}, {2, 4, 1, "St4-2"}, {2, 0, 5, "St0-6"}};
    for (const FoundationRow &r : foundations) {
        ZelString *done = r.kind == 0   ? ZelIceFormatHostFoundation(&f, r.index)
                          : r.kind == 1 ? ZelIceFormatServerReflexiveFoundation(&f, r.index)
                                        : ZelIceFormatStaticMappingFoundation(&f, r.index, r.mapping);
        // The formatters return the string they were given, and one string serves all rows, so
        // each call must replace the former text and not append to it.
        ASSERT_EQ(done, &f);
        EXPECT_STREQ(ZelStringCStr(&f), r.text);
    }
    ZelStringDestruct(&f);
    ZelIceMediaStreamDestruct(&st);
}

} // namespace
