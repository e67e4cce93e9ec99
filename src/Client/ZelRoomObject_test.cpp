// The room object on the room membership double: construction and the uses it holds, the
// forwarding operations, the media session callbacks it installs, termination, construction
// under refused allocations, and the media steps with their reasons and the session watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "Client/ZelRoom_test.h"
#include "Os/ZelMemoryInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelMemoryReturnProbe.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "signaling/ZelTestRoomMembership.h"

namespace {

using zeltest::Lines;
using zeltest::RoomEvents;
using zeltest::RoomTimers;
using RoomObject = zeltest::RoomOnMembership;

TEST_F(RoomObject, HoldsOneUseOnItsMembershipUntilTheLastHandleGoes)
{
    EXPECT_EQ(membership.Uses(), 1);
    EXPECT_TRUE(Calls().empty()); // construction asks the membership nothing
    ZelRoom second;
    ZelSharedPtrConstructCopy(&second.core, &room.core);
    ZelRoomRelease(&room);
    EXPECT_EQ(membership.Uses(), 1);
    EXPECT_FALSE(membership.IsShutDown());
    ZelRoomRelease(&second);
    EXPECT_EQ(membership.Uses(), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Shutdown"});
}

// The room's last use going (its media session and participants with it) asks once for the
// heap's freed pages to go back to the system, served off the releasing thread.
TEST_F(RoomObject, TheLastUseGoingReturnsFreedMemoryOnceOffTheReleasingThread)
{
    zeltest::MemoryReturnProbe probe;
    zeltest::Counter &returns = probe.returns;
    probe.Install();
    // A return of its own first: whatever earlier tests asked for is served by then.
    ASSERT_TRUE(ZelMemoryReturnFreedPages());
    ASSERT_TRUE(returns.WaitFor(1));
    ZelRoom second;
    ZelSharedPtrConstructCopy(&second.core, &room.core);
    ZelRoomRelease(&room);
    EXPECT_EQ(returns.Get(), 1) << "a use is still held";
    ZelRoomRelease(&second);
    ASSERT_TRUE(returns.WaitFor(2));
    EXPECT_EQ(probe.onTestThread.load(), 0);
    EXPECT_EQ(probe.Restore(), zeltest::MemoryReturnProbe::Count);
}

TEST_F(RoomObject, StartsIdleWithItsMediaDisabled)
{
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabled);
    EXPECT_EQ(impl->getReflectorState, ZEL_ROOMGETREFLECTORSTATE_Idle);
    EXPECT_EQ(impl->mediaConnectionState, ZEL_ROOMMEDIACONNECTIONSTATE_Idle);
    EXPECT_EQ(impl->membershipState, 0);
    ZelRoomSetUserData(&room, 77);
    EXPECT_EQ(ZelRoomGetUserData(&room), 77u);
    // The record is the listener the membership calls, its own table first.
    EXPECT_EQ(reinterpret_cast<void *>(impl), static_cast<void *>(&impl->listenerOps));
}

struct Forward {
    const char *call; // as the double records it
    int op;           // its table position
    std::function<ZelBool(ZelRoom *)> run;
};

TEST_F(RoomObject, ForwardsEachOperationWithItsArgumentsAndAnswer)
{
    ZelString bob, why;
    ASSERT_NE(ZelStringConstructCStr(&bob, "bob", ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelStringConstructCStr(&why, "why", ZelAllocatorGetDefault()), nullptr);
    ZelVector_ZelString users;
    ZelStringVectorConstruct(&users, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelStringVectorPushBack(&users, &bob));
    const std::vector<Forward> table{
        {"Enter(set)", 1, [](ZelRoom *r) { return ZelRoomEnter(r); }},
        {"Leave", 2, [](ZelRoom *r) { return ZelRoomLeave(r); }},
        {"Invite(bob,why)", 6, [&](ZelRoom *r) { return ZelRoomInvite(r, &bob, &why); }},
        {"InviteN(1,why)", 7, [&](ZelRoom *r) { return ZelRoomInviteN(r, &users, &why); }},
        {"RejectIncoming", 8, [](ZelRoom *r) { return ZelRoomRejectIncoming(r); }},
        {"SetSubject(why)", 10, [&](ZelRoom *r) { return ZelRoomSetSubject(r, &why); }},
        {"SendMessage(bob)", 11, [&](ZelRoom *r) { return ZelRoomSendMessage(r, &bob); }},
        {"SendMessageAcknowledged(-5)", 12, [](ZelRoom *r) { return ZelRoomSendMessageAcknowledged(r, -5); }},
        {"SendTypingIndication(2)", 13, [](ZelRoom *r) { return ZelRoomSendMessageTypingIndication(r, 2); }},
        {"SupportsHistory", 39, [](ZelRoom *r) { return ZelRoomIsHistorySupported(r); }},
        {"SetFavorite(true)", 42, [](ZelRoom *r) { return ZelRoomSetFavorite(r, true); }},
        {"Delete", 43, [](ZelRoom *r) { return ZelRoomDelete(r); }},
        {"SelectVideoGenerations(null,2,true,3,4,false)", 23,
         [](ZelRoom *r) { return ZelRoomSetDynamicSources(r, nullptr, 2, true, 3, 4, false); }},
        {"SetGhostMode(1)", 26, [](ZelRoom *r) { return ZelRoomSetSignalingRoomOption(r, 1); }},
    };
    for (const Forward &f : table) {
        SCOPED_TRACE(f.call);
        for (const bool answer : {true, false}) {
            membership.ClearCalls();
            membership.SetAnswer(f.op, answer);
            EXPECT_EQ(bool(f.run(&room)), answer);
            EXPECT_EQ(Calls(), std::vector<std::string>{f.call});
        }
    }
    ZelStringVectorDestruct(&users);
    ZelStringDestruct(&bob);
    ZelStringDestruct(&why);
}

TEST_F(RoomObject, AnswersTheMembershipsIdentifierOrNull)
{
    EXPECT_EQ(ZelRoomGetId(&room), nullptr);
    membership.SetId("room@conference");
    const ZelString *id = ZelRoomGetId(&room);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(ZelStringCStr(id), "room@conference");
}

TEST_F(RoomObject, KeepsTheAudioSourceCountAndSendsItOnlyWhileEntered)
{
    membership.SetAnswer(22, false);
    EXPECT_TRUE(ZelRoomSetMaxAudioSources(&room, 3));
    EXPECT_EQ(impl->maxAudioSources, 3);
    EXPECT_EQ(membership.Count("SetMaxAudioSources"), 0);
    impl->membershipState = 2; // entered, as the entry event leaves it
    EXPECT_FALSE(ZelRoomSetMaxAudioSources(&room, 4));
    EXPECT_EQ(impl->maxAudioSources, 4);
    EXPECT_EQ(Calls(), std::vector<std::string>{"SetMaxAudioSources(4)"});
}

TEST_F(RoomObject, FollowsItsSessionsGatheringAndDestinations)
{
    ZelClientMediaSession *s = &impl->session;
    ASSERT_EQ(s->addressGatheringCompleteCallback, &OnAddressGatheringComplete);
    ASSERT_EQ(s->setDestinationCompleteCallback, &ZelRoomSetDestinationComplete);

    // A gathering the room asked for completes its step; one it did not ask for changes nothing.
    s->addressGatheringCompleteCallback(s, impl);
    EXPECT_EQ(impl->mediaConnectionState, ZEL_ROOMMEDIACONNECTIONSTATE_Idle);
    impl->getReflectorState = ZEL_ROOMGETREFLECTORSTATE_Acquired;
    impl->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathering;
    s->addressGatheringCompleteCallback(s, impl);
    EXPECT_EQ(impl->mediaConnectionState, ZEL_ROOMMEDIACONNECTIONSTATE_Gathered);
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Acquired);

    // Destinations out of reach end started media once; elsewhere and on success nothing is sent.
    struct Case {
        ZelRoomMediaState from;
        bool success;
        ZelRoomMediaState to;
        int disables;
    };
    const Case cases[] = {
        {ZEL_ROOMMEDIASTATE_Enabling, false, ZEL_ROOMMEDIASTATE_Failing, 1},
        {ZEL_ROOMMEDIASTATE_Enabled, false, ZEL_ROOMMEDIASTATE_Failing, 1},
        {ZEL_ROOMMEDIASTATE_Enabled, true, ZEL_ROOMMEDIASTATE_Enabled, 0},
        {ZEL_ROOMMEDIASTATE_Acquired, false, ZEL_ROOMMEDIASTATE_Acquired, 0},
        {ZEL_ROOMMEDIASTATE_Disabling, false, ZEL_ROOMMEDIASTATE_Disabling, 0},
        {ZEL_ROOMMEDIASTATE_Failing, false, ZEL_ROOMMEDIASTATE_Failing, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.success);
        membership.ClearCalls();
        impl->mediaState = c.from;
        s->setDestinationCompleteCallback(s, c.success, impl);
        EXPECT_EQ(impl->mediaState, c.to);
        EXPECT_EQ(membership.Count("DisableMedia"), c.disables);
    }
    impl->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
}

TEST_F(RoomObject, TerminateShutsTheMembershipDownBeforeTheLastHandleGoes)
{
    ZelRoomTerminate(&room);
    EXPECT_TRUE(membership.IsShutDown());
    EXPECT_EQ(membership.Uses(), 1);
    EXPECT_EQ(impl->session.rtpActivityCallback, nullptr);
}

TEST_F(RoomObject, ConstructsThroughTheUsersServiceDroppingTheServicesUse)
{
    LogIn();
    zeltest::ScriptedRoomMembership created;
    ZelRoomMembershipRetain(created.membership()); // the use a plug-in hands out with a room
    signaling.roomAnswer = created.membership();
    ZelString name;
    ASSERT_NE(ZelStringConstructCStr(&name, "standup", ZelAllocatorGetDefault()), nullptr);
    ZelRoom made;
    ASSERT_EQ(ZelRoomConstruct(&made, &user, &name, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), &made);
    EXPECT_EQ(created.Uses(), 1);
    // The user names the membership first; then the room asks it to create the room.
    ASSERT_FALSE(created.Calls().empty());
    EXPECT_EQ(created.Calls().back(), "Create(set)");
    EXPECT_EQ(created.Count("Create"), 1);
    ZelRoomRelease(&made);
    EXPECT_EQ(created.Uses(), 0);

    ZelRoomMembershipRetain(created.membership());
    created.ClearCalls();
    ASSERT_EQ(ZelRoomConstructExisting(&made, &user, &name, false, nullptr, 0, ZelAllocatorGetDefault()), &made);
    EXPECT_EQ(created.Uses(), 1);
    EXPECT_EQ(created.Count("Create"), 0);
    ZelRoomRelease(&made);
    EXPECT_EQ(created.Uses(), 0);

    // A membership that refuses the creation never answers it: no room is made, and the
    // membership is shut down and let go.
    ZelRoomMembershipRetain(created.membership());
    created.ClearCalls();
    created.SetAnswer(0, false);
    EXPECT_EQ(ZelRoomConstruct(&made, &user, &name, nullptr, nullptr, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&made.core));
    EXPECT_EQ(created.Count("Create"), 1);
    EXPECT_TRUE(created.IsShutDown());
    EXPECT_EQ(created.Uses(), 0);

    signaling.roomAnswer = nullptr; // no membership: no room, nothing held
    EXPECT_EQ(ZelRoomConstructExisting(&made, &user, &name, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&made.core));
    ZelStringDestruct(&name);
}

// Holds the session's gathering completion back, so that the test hands it to the room when
// the order it checks wants it.
std::atomic<int> heldCompletions{0};
void HoldCompletion(ZelClientMediaSession *, void *) { ++heldCompletions; }

TEST_F(RoomObject, StartMediaAcquiresAndGathersThenStartsOnceInEitherOrder)
{
    Listen();
    ZelReflectorInfo reflector;
    ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector", "conf", ZelAllocatorGetDefault()), nullptr);
    ZelClientMediaSession *s = &impl->session;
    for (const bool routeFirst : {true, false}) {
        SCOPED_TRACE(routeFirst ? "route first" : "gathering first");
        membership.ClearCalls();
        heldCompletions = 0;
        if (routeFirst) s->addressGatheringCompleteCallback = HoldCompletion;
        ASSERT_TRUE(ZelRoomStartMedia(&room, nullptr, nullptr));
        EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Acquiring);
        EXPECT_EQ(impl->getReflectorState, ZEL_ROOMGETREFLECTORSTATE_Acquiring);
        EXPECT_EQ(membership.Count("AcquireMediaRoute"), 1);
        // The user's (empty) list gathers at once.
        EXPECT_EQ(impl->mediaConnectionState,
                  routeFirst ? ZEL_ROOMMEDIACONNECTIONSTATE_Gathering : ZEL_ROOMMEDIACONNECTIONSTATE_Gathered);
        EXPECT_FALSE(ZelRoomStartMedia(&room, nullptr, nullptr)); // already acquiring
        EXPECT_EQ(membership.Count("StartMedia"), 0);
        membership.FireMediaRouteAcquired(&reflector);
        ASSERT_TRUE(membership.Drain());
        if (routeFirst) {
            EXPECT_EQ(membership.Count("StartMedia"), 0);
            EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Acquiring);
            s->addressGatheringCompleteCallback = OnAddressGatheringComplete;
            ASSERT_EQ(heldCompletions.load(), 1);
            OnAddressGatheringComplete(s, impl);
        }
        EXPECT_EQ(membership.Count("StartMedia"), 1);
        EXPECT_EQ(Calls().back(), "StartMedia(set,null)");
        EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Enabling);
        // While enabling: refused, nothing sent; a late event sends nothing more.
        EXPECT_FALSE(ZelRoomStartMedia(&room, nullptr, nullptr));
        membership.FireMediaRouteAcquired(&reflector);
        ASSERT_TRUE(membership.Drain());
        EXPECT_EQ(membership.Count("StartMedia"), 1);
        EXPECT_TRUE(events.Lines().empty()); // no reflectorAcquired on the way of StartMedia
        ZelRoomMediaEnableFailed(impl, membership.membership(), 0); // back to disabled for the next order
        EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabled);
        events.Clear();
    }
    // A reflector given is sent as a copy once both steps are done.
    membership.ClearCalls();
    ASSERT_TRUE(ZelRoomStartMedia(&room, &reflector, nullptr));
    ZelReflectorInfoDestruct(&reflector);
    membership.FireMediaRouteAcquired(nullptr);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(Calls().back(), "StartMedia(set,set)");
}

TEST_F(RoomObject, SeparateStepsLeaveTheRoomAcquiredAndStartMediaSendsAtOnce)
{
    Listen();
    ASSERT_TRUE(ZelRoomAcquireMediaRoute(&room));
    EXPECT_FALSE(ZelRoomAcquireMediaRoute(&room));
    ZelReflectorInfo reflector;
    ASSERT_NE(ZelReflectorInfoConstruct(&reflector, "reflector", "conf", ZelAllocatorGetDefault()), nullptr);
    membership.FireMediaRouteAcquired(&reflector);
    ASSERT_TRUE(membership.Drain());
    ZelReflectorInfoDestruct(&reflector);
    EXPECT_EQ(events.Lines(), Lines{"reflectorAcquired"});
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabled);
    impl->mediaConnectionState = ZEL_ROOMMEDIACONNECTIONSTATE_Gathering; // as ZelRoomCreateMediaConnections leaves it
    impl->session.addressGatheringCompleteCallback(&impl->session, impl);
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Acquired);
    EXPECT_EQ(membership.Count("StartMedia"), 0);
    membership.SetAnswer(15, false);
    EXPECT_FALSE(ZelRoomStartMedia(&room, nullptr, nullptr)); // the membership's answer
    EXPECT_EQ(membership.Count("StartMedia"), 1);
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Enabling);
    EXPECT_EQ(events.Lines(), Lines{"reflectorAcquired"});
}

TEST_F(RoomObject, EnableFailuresMapTheirReasonsInEveryState)
{
    struct Case {
        ZelRoomMediaState state;
        int reflector, connections;
        int reason;
        const char *raised; // null: ignored
    };
    const Case cases[] = {
        {ZEL_ROOMMEDIASTATE_Disabled, 0, 0, 2, nullptr},
        {ZEL_ROOMMEDIASTATE_Disabled, 1, 0, 2, "mediaEnableFailed(4)"},
        {ZEL_ROOMMEDIASTATE_Disabled, 0, 1, 9, "mediaEnableFailed(4)"},
        {ZEL_ROOMMEDIASTATE_Acquiring, 1, 1, 0, "mediaEnableFailed(0)"},
        {ZEL_ROOMMEDIASTATE_Acquiring, 1, 1, 1, "mediaEnableFailed(1)"},
        {ZEL_ROOMMEDIASTATE_Acquiring, 1, 1, 2, "mediaEnableFailed(4)"},
        {ZEL_ROOMMEDIASTATE_Acquired, 2, 2, 3, "mediaEnableFailed(5)"},
        {ZEL_ROOMMEDIASTATE_Enabling, 2, 2, -1, "mediaEnableFailed(4)"},
        {ZEL_ROOMMEDIASTATE_Enabled, 2, 2, 1, nullptr},
        {ZEL_ROOMMEDIASTATE_Disabling, 2, 2, 1, nullptr},
        {ZEL_ROOMMEDIASTATE_Failing, 2, 2, 1, "mediaEnableFailed(3)"},
        {ZEL_ROOMMEDIASTATE_Resetting, 0, 0, 1, nullptr},
    };
    ZelLogCapture log("all@ZelClient");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " reason " << c.reason);
        events.Clear();
        impl->mediaState = c.state;
        impl->getReflectorState = c.reflector;
        impl->mediaConnectionState = c.connections;
        ZelRoomMediaEnableFailed(impl, membership.membership(), c.reason);
        if (c.raised == nullptr) {
            EXPECT_TRUE(events.Lines().empty());
            EXPECT_EQ(impl->mediaState, c.state);
            continue;
        }
        EXPECT_EQ(events.Lines(), Lines{c.raised});
        EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabled);
        EXPECT_EQ(impl->getReflectorState, ZEL_ROOMGETREFLECTORSTATE_Idle);
        EXPECT_EQ(impl->mediaConnectionState, ZEL_ROOMMEDIACONNECTIONSTATE_Idle);
    }
    EXPECT_EQ(log.Count("Enter MediaEnableFailed callback"), 8u);
    EXPECT_EQ(log.Count("Leave MediaEnableFailed callback"), 8u);
    impl->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
}

TEST_F(RoomObject, MediaDisabledMapsItsReasonsOnceTheMediaLifeIsAlive)
{
    Listen();
    // Before the media life: ignored in every state.
    for (int state = 0; state < 8; ++state) {
        impl->mediaState = state;
        ZelRoomMediaDisabled(impl, membership.membership(), 1);
        EXPECT_EQ(impl->mediaState, state);
    }
    impl->mediaState = ZEL_ROOMMEDIASTATE_Disabled;
    EXPECT_TRUE(events.Lines().empty());
    // Media started before entry is ignored too.
    membership.FireMediaConnected();
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(impl->mediaLifeState, 0);

    struct Case {
        ZelRoomMediaState state;
        int reason, raised;
    };
    const Case cases[] = {
        {ZEL_ROOMMEDIASTATE_Enabled, 0, 0},   {ZEL_ROOMMEDIASTATE_Enabled, 1, 1},   {ZEL_ROOMMEDIASTATE_Enabled, 2, 3},
        {ZEL_ROOMMEDIASTATE_Enabled, 5, 6},   {ZEL_ROOMMEDIASTATE_Enabled, 7, 8},   {ZEL_ROOMMEDIASTATE_Enabled, 12, 7},
        {ZEL_ROOMMEDIASTATE_Enabled, -3, 7},  {ZEL_ROOMMEDIASTATE_Failing, 5, 2},   {ZEL_ROOMMEDIASTATE_Disabled, 3, 4},
        {ZEL_ROOMMEDIASTATE_Acquiring, 4, 5}, {ZEL_ROOMMEDIASTATE_Acquired, 6, 7},  {ZEL_ROOMMEDIASTATE_Enabling, 0, 0},
        {ZEL_ROOMMEDIASTATE_Disabling, 0, 0}, {ZEL_ROOMMEDIASTATE_Resetting, 1, 1},
    };
    membership.FireEnterResult(0);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), Lines{"roomEntered"});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " reason " << c.reason);
        events.Clear();
        membership.FireMediaConnected();
        ASSERT_TRUE(membership.Drain());
        ASSERT_EQ(events.Lines(), Lines{"mediaEnabled"});
        EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Enabled);
        impl->mediaState = c.state;
        membership.FireMediaDisabled(c.reason);
        ASSERT_TRUE(membership.Drain());
        EXPECT_EQ(events.Lines(), (Lines{"mediaEnabled", "mediaDisabled(" + std::to_string(c.raised) + ")"}));
        EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabled);
        EXPECT_EQ(impl->mediaLifeState, 0);
        // A second disable finds no media life.
        membership.FireMediaDisabled(c.reason);
        ASSERT_TRUE(membership.Drain());
        EXPECT_EQ(events.Lines().size(), 2u);
    }
}

TEST_F(RoomObject, DisableMediaAsksOnceAndOnlyWhileMediaIsUnderWay)
{
    EXPECT_FALSE(ZelRoomDisableMedia(&room));
    EnterAndStartMedia();
    membership.ClearCalls();
    EXPECT_TRUE(ZelRoomDisableMedia(&room));
    EXPECT_FALSE(ZelRoomDisableMedia(&room));
    EXPECT_EQ(Calls(), Lines{"DisableMedia"});
    // In Disabling an enable failure is ignored; the disable event ends the media.
    ZelRoomMediaEnableFailed(impl, membership.membership(), 1);
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabling);
    membership.FireMediaDisabled(0);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), (Lines{"roomEntered", "mediaEnabled", "mediaDisabled(0)"}));
}

TEST_F(RoomObject, TerminateEndsMediaThenTheRoomsLife)
{
    EnterAndStartMedia();
    ZelRoomTerminate(&room);
    EXPECT_EQ(events.Lines(), (Lines{"roomEntered", "mediaEnabled", "mediaDisabled(4)", "roomExited(0)"}));
}

// The end of a room's media (the server's disable or a termination), while the room itself stays,
// asks once for the heap's freed pages to go back to the system, and the room's last use going
// asks once more; a room let go while its media runs asks once, at its deletion. The returns run
// on the memory module's thread, never on the thread that ended the media.
zeltest::Counter *gRoomReturns = nullptr;
std::atomic<int> gRoomReturnsElsewhere{0}; // returns run on a thread other than the memory module's
void CountRoomReturn()
{
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string(name) != "Memory return") ++gRoomReturnsElsewhere;
    gRoomReturns->Add();
}

TEST_F(RoomObject, EachMediaEndReturnsFreedMemoryOnceOffTheEndingThread)
{
    enum End { kServerDisables, kTerminate, kLetGo };
    struct Case {
        const char *name;
        End end;
        int atEnd;    // returns asked by the end
        int atLetGo;  // returns asked by letting the last handle go afterwards
    };
    const Case cases[] = {
        {"the server disables the media", kServerDisables, 1, 1},
        {"the room is terminated", kTerminate, 1, 1},
        {"the last handle goes while media runs", kLetGo, 1, 0},
    };
    zeltest::Counter returns;
    gRoomReturns = &returns;
    const ZelMemoryTrimFunction before = ZelMemorySetTrim_(CountRoomReturn);
    int seen = 0;
    // A return of the test's own after each step: a request the step made has been served once
    // it is, so the count says what the step asked for.
    const auto fence = [&](int asked) {
        if (asked > 0) ASSERT_TRUE(returns.WaitFor(seen + asked));
        seen += asked;
        ASSERT_TRUE(ZelMemoryReturnFreedPages());
        ASSERT_TRUE(returns.WaitFor(seen + 1));
        ++seen;
        EXPECT_EQ(returns.Get(), seen);
    };
    fence(0); // whatever earlier tests asked for is served by then
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zeltest::ScriptedRoomMembership other;
        ZelRoom r;
        ASSERT_EQ(ZelRoomImplConstruct(&r, &user, other.membership(), false, nullptr, 0, ZelAllocatorGetDefault()), &r);
        zeltest::RoomEvents heard;
        heard.Watch(&r);
        ASSERT_TRUE(ZelRoomEnter(&r));
        other.FireEnterResult(0);
        other.FireMediaConnected();
        ASSERT_TRUE(other.Drain());
        ASSERT_EQ(ZelRoomGetImpl(&r)->mediaLifeState, 2);
        fence(0); // entering and starting media ask nothing
        if (c.end == kServerDisables) {
            other.FireMediaDisabled(0);
            ASSERT_TRUE(other.Drain());
        } else if (c.end == kTerminate) {
            ZelRoomTerminate(&r);
        } else {
            ZelRoomRelease(&r);
        }
        fence(c.atEnd);
        if (c.end != kLetGo) {
            ZelRoomRelease(&r);
            fence(c.atLetGo);
        }
    }
    EXPECT_EQ(gRoomReturnsElsewhere.load(), 0);
    EXPECT_EQ(ZelMemorySetTrim_(before), CountRoomReturn);
}

TEST_F(RoomObject, ListenerCodesMapToTheirReasons)
{
    Listen();
    const std::pair<int, int> created[] = {{0, 0}, {3, 3}, {5, 5}, {6, 4}, {100, 4}, {-1, 4}};
    for (const auto &[code, result] : created) {
        events.Clear();
        membership.FireRoomCreated(code);
        ASSERT_TRUE(membership.Drain());
        EXPECT_EQ(events.Lines(), Lines{"roomCreated(" + std::to_string(result) + ")"}) << code;
    }
    const std::pair<int, int> failures[] = {{1, 0}, {2, 1}, {3, 8}, {4, 2}, {5, 3}, {6, 4}, {7, 5},
                                            {8, 6}, {9, 7}, {10, 8}, {11, 7}, {-1, 7}};
    for (const auto &[code, reason] : failures) {
        events.Clear();
        membership.FireEnterResult(code);
        ASSERT_TRUE(membership.Drain());
        EXPECT_EQ(events.Lines(), Lines{"roomEnterFailed(" + std::to_string(reason) + ")"}) << code;
        EXPECT_EQ(impl->membershipState, 0);
    }
    EXPECT_TRUE(Calls().empty()); // a failed entry asks the membership nothing
}

TEST_F(RoomObject, EntrySendsTheStoredAudioSourceCount)
{
    Listen();
    EXPECT_TRUE(ZelRoomSetMaxAudioSources(&room, 5));
    membership.FireEnterResult(0);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), Lines{"roomEntered"});
    EXPECT_EQ(Calls(), Lines{"SetMaxAudioSources(5)"});
    EXPECT_EQ(impl->membershipState, 2);
    membership.FireEnterResult(0); // entered once only
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), Lines{"roomEntered"});
}

TEST_F(RoomObject, ExitReasonsMapAndTheFirstWins)
{
    const std::pair<int, int> exits[] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {4, 6}, {5, 5}, {-2, 5}};
    for (const auto &[code, reason] : exits) {
        SCOPED_TRACE(code);
        zeltest::ScriptedRoomMembership other;
        ZelRoom r;
        ASSERT_EQ(ZelRoomImplConstruct(&r, &user, other.membership(), false, nullptr, 0, ZelAllocatorGetDefault()), &r);
        zeltest::RoomEvents heard;
        heard.Watch(&r);
        ASSERT_TRUE(ZelRoomEnter(&r));
        other.FireEnterResult(0);
        ASSERT_TRUE(other.Drain());
        // An entered room runs its session's resource manager until it is exited.
        ZelResourceManager *rm = &ZelRoomGetImpl(&r)->session.resourceManager;
        EXPECT_EQ(ZelResourceManagerGetState(rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Running);
        EXPECT_FALSE(rm->constraints.pointToPoint) << "a conference keeps its scalable layers";
        other.FireThrownOut(code);
        other.FireThrownOut(0);
        other.FireLeft(0);
        ASSERT_TRUE(other.Drain());
        EXPECT_EQ(heard.Lines(), (Lines{"roomEntered", "roomExited(" + std::to_string(reason) + ")"}));
        EXPECT_EQ(ZelResourceManagerGetState(rm), ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped);
        ZelRoomRelease(&r);
    }
    // Left before entry: no exit is raised, and a later entry is refused.
    Listen();
    membership.FireLeft(0);
    membership.FireEnterResult(0);
    ASSERT_TRUE(membership.Drain());
    EXPECT_TRUE(events.Lines().empty());
}

// What the asynchronous operations' completions and the resource manager's relays hand over.
struct Heard {
    std::vector<std::string> lines;
    static Heard *Of(void *d) { return static_cast<Heard *>(d); }
};

TEST_F(RoomObject, CompletionsMapTheirResultsAndReachOnlyALivingRoom)
{
    Heard heard;
    const auto set = [](ZelRoom *r, ZelInt result, void *d) {
        Heard::Of(d)->lines.push_back("set(" + std::to_string(result) + "," + std::to_string(r != nullptr) + ")");
    };
    const auto get = [](ZelRoom *, const ZelRoomProperties *p, ZelInt result, void *d) {
        Heard::Of(d)->lines.push_back("get(" + std::to_string(result) + "," + std::to_string(p != nullptr) + ")");
    };
    const auto history = [](ZelRoom *, const ZelVector_ZelChatMessage *messages, ZelInt64 total, ZelInt result, void *d) {
        Heard::Of(d)->lines.push_back("history(" + std::string(messages != nullptr ? "set" : "null") + "," + std::to_string(total) + "," +
                                      std::to_string(result) + ")");
    };
    const std::pair<int, int> setResults[] = {{0, 0}, {7, 7}, {8, 6}, {9, 6}, {-1, 6}};
    for (const auto &[code, result] : setResults) {
        ASSERT_TRUE(ZelRoomSetProperties(&room, nullptr, set, &heard));
        ASSERT_TRUE(membership.CompleteSetProperties(code));
        EXPECT_EQ(heard.lines.back(), "set(" + std::to_string(result) + ",1)") << code;
    }
    const std::pair<int, int> getResults[] = {{0, 0}, {4, 4}, {5, 3}, {-7, 3}};
    for (const auto &[code, result] : getResults) {
        ASSERT_TRUE(ZelRoomGetProperties(&room, get, &heard));
        ASSERT_TRUE(membership.CompleteGetProperties(nullptr, code));
        EXPECT_EQ(heard.lines.back(), "get(" + std::to_string(result) + ",0)") << code;
    }
    // The query reaches the membership as given; the answer's messages and total pass unchanged,
    // a result beyond the five known ones as a local error.
    const ZelRoomHistoryQuery query = {0, 50, 3, 1};
    ZelVector_ZelChatMessage messages;
    ZelVector_ZelChatMessageConstruct(&messages, ZelAllocatorGetDefault());
    const std::pair<int, int> historyResults[] = {{0, 0}, {4, 4}, {5, 3}, {-1, 3}};
    for (const auto &[code, result] : historyResults) {
        ASSERT_TRUE(ZelRoomGetHistory(&room, &query, history, &heard));
        EXPECT_EQ(membership.Calls().back(), "GetHistory(id,3,1)");
        EXPECT_EQ(membership.lastHistoryValue, 50);
        ASSERT_TRUE(membership.CompleteGetHistory(&messages, 12, code));
        EXPECT_EQ(heard.lines.back(), "history(set,12," + std::to_string(result) + ")") << code;
    }
    ZelVector_ZelChatMessageDestruct(&messages);
    // Refused: false, and no completion is left behind.
    membership.SetAnswer(32, false);
    EXPECT_FALSE(ZelRoomSetProperties(&room, nullptr, set, &heard));
    EXPECT_EQ(membership.PendingCompletions(), 0u);
    // A completion after the application let the room go calls nothing.
    const std::size_t before = heard.lines.size();
    ASSERT_TRUE(ZelRoomGetProperties(&room, get, &heard));
    ZelRoomRelease(&room);
    ASSERT_TRUE(membership.CompleteGetProperties(nullptr, 0));
    EXPECT_EQ(heard.lines.size(), before);
}

TEST_F(RoomObject, MessageSearchAsksTheUsersSearchForThisRoomsMessages)
{
    LogIn();
    ZelAdvancedSearchFind find;
    ASSERT_NE(ZelXmppAdvancedSearchFindChoiceConstruct(&find, ZelAllocatorGetDefault()), nullptr);
    Heard heard;
    ZelRoomMessageSearchRequest request;
    ASSERT_NE(ZelRoomMessageSearchRequestConstruct(
                  &request, &find, nullptr, nullptr,
                  [](ZelRoom *r, const ZelRoomMessageSearchRequest *q, const ZelSearchResult *results, void *d) {
                      Heard::Of(d)->lines.push_back("found(" + std::to_string(r != nullptr) + "," + std::to_string(q->id) + "," +
                                                    std::to_string(results->count) + ")");
                  },
                  &heard, ZelAllocatorGetDefault()),
              nullptr);
    // Without an identifier nothing is sent.
    EXPECT_FALSE(ZelRoomMessageSearch(&room, &request, 0, 10));
    EXPECT_EQ(signaling.lastAdvancedQuery, nullptr);
    membership.SetId("room@conference");
    for (const bool alive : {true, false}) {
        SCOPED_TRACE(alive ? "alive" : "released");
        signaling.lastAdvancedQuery = nullptr;
        ASSERT_TRUE(ZelRoomMessageSearch(&room, &request, 5, 10));
        const ZelAdvancedSearchQuery *sent = signaling.lastAdvancedQuery;
        ASSERT_NE(sent, nullptr);
        EXPECT_STREQ(ZelStringCStr(&sent->service), "room@conference");
        EXPECT_EQ(sent->type, ZEL_SEARCHTYPE_Message);
        EXPECT_EQ(sent->id, request.id);
        ZelSearchResult results;
        ASSERT_NE(ZelSearchResultConstruct(&results, ZelAllocatorGetDefault()), nullptr);
        results.count = 3;
        if (!alive) ZelRoomRelease(&room);
        sent->callback(sent, &results, sent->userData); // frees the query either way
        ZelSearchResultDestruct(&results);
    }
    EXPECT_EQ(heard.lines, std::vector<std::string>{"found(1," + std::to_string(request.id) + ",3)"});
    ZelRoomMessageSearchRequestDestruct(&request);
    ZelAdvancedSearchFindDestruct(&find);
}

TEST_F(RoomObject, ResourceManagerReportsReachTheApplicationWithTheRoom)
{
    Heard heard;
    ZelClientMediaSession *s = &impl->session;
    ZelRoomSetEncoderChangedCallback(
        &room, [](ZelRoom *r, void *d, void *, const ZelVideoSourceConfigChange *change, void *) {
            Heard::Of(d)->lines.push_back("encoder(" + std::to_string(change->width) + "x" + std::to_string(change->height) + ":" +
                                          std::to_string(change->changes) + "," + std::to_string(r != nullptr) + ")"); },
        &heard);
    ZelRoomSetVideoSinkConfigChangedCallback(&room, [](ZelRoom *, void *d, const void *) { Heard::Of(d)->lines.push_back("config"); }, &heard);
    ZelRoomSetVideoSinkCountChangedCallback(
        &room, [](ZelRoom *, void *d, ZelInt32 n) { Heard::Of(d)->lines.push_back("count(" + std::to_string(n) + ")"); }, &heard);
    ZelRoomSetResourcesUpdatedCallback(&room, [](ZelRoom *, void *d) { Heard::Of(d)->lines.push_back("update"); }, &heard);
    const auto fire = [&] {
        ZelVideoSourceConfigChange change{};
        change.width = 640;
        change.height = 360;
        change.changes = 7;
        s->rmEncoderChangeCallback(s, s->rmEncoderChangeData, nullptr, &change, nullptr);
        s->rmSourceConfigCallback(s, s->rmSourceConfigData, nullptr);
        s->rmValueChangeCallback(s, s->rmValueChangeData, 4);
        s->rmUpdateCallback(s, s->rmUpdateData);
    };
    fire();
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"encoder(640x360:7,1)", "config", "count(4)", "update"}));
}

// The session watchdog on the virtual clock: the clock comes before the timers' loop.
struct ClockFirst {
    zeltest::VirtualClock clock;
};
class RoomWatchdog : public ClockFirst, public zeltest::RoomOnMembership {};

TEST_F(RoomWatchdog, SessionExpiresOnceWithoutActivity)
{
    ZelLogCapture log("all@ZelClient");
    EnterAndStartMedia();
    clock.Advance(29000000000LL, &loop);
    ASSERT_TRUE(clock.Settle(&loop));
    membership.FirePeerAlive(); // a kick restarts the full period
    ASSERT_TRUE(membership.Drain());
    clock.Advance(29000000000LL, &loop);
    ASSERT_TRUE(clock.Settle(&loop));
    EXPECT_EQ(log.Count("Session expired"), 0u);
    clock.Advance(1000000000LL, &loop);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return log.Count("Session expired") == 1; }));
    clock.Advance(60000000000LL, &loop);
    ASSERT_TRUE(clock.Settle(&loop));
    EXPECT_EQ(log.Count("Session expired"), 1u);
    const Lines lines = events.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "watchdogExpired(1)"), 1);
}

// A room terminated while its media starts (here from inside the mediaEnabled report its start
// raises, before the start has set its watchdog going) keeps no watchdog running and ends its
// media as a termination at any other moment does: no "Session expired" comes 30 s after the end.
TEST_F(RoomWatchdog, ARoomTerminatedWhileItsMediaStartsKeepsNoWatchdogRunning)
{
    ZelLogCapture log("all@ZelClient");
    static ZelRoom *terminated;
    terminated = &room;
    user.callbacks.mediaEnabled = reinterpret_cast<ZelUserRaisedCallback>(+[](ZelUser *, ZelRoom *r, uintptr_t) {
        reinterpret_cast<zeltest::RoomEvents *>(ZelRoomGetUserData(r))->Add("mediaEnabled");
        ZelRoomTerminate(terminated);
    });
    Listen();
    membership.FireEnterResult(0);
    membership.FireMediaConnected();
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(events.Lines(), (Lines{"roomEntered", "mediaEnabled", "mediaDisabled(4)", "roomExited(0)"}));
    EXPECT_EQ(impl->mediaLifeState, 0);
    EXPECT_FALSE(impl->sessionWatchdog.running) << "the terminated room's session watchdog is timing";
    EXPECT_FALSE(ZelTimerPending(&impl->sessionWatchdog.timer)) << "the terminated room's session watchdog timer is set";
    clock.Advance(31000000000LL, &loop);
    ASSERT_TRUE(clock.Settle(&loop));
    EXPECT_EQ(log.Count("Session expired"), 0u);
}

// RTP traffic every second keeps the session watched without an expiry; the clock is read when
// the activity record gives no time.
TEST_F(RoomWatchdog, RtpActivityKeepsTheSessionFromExpiring)
{
    ZelLogCapture log("all@ZelClient");
    EnterAndStartMedia();
    for (int second = 0; second < 40; ++second) {
        clock.Advance(1000000000LL, &loop);
        ASSERT_TRUE(clock.Settle(&loop));
        impl->session.rtpActivityCallback(&impl->session, nullptr, impl);
    }
    EXPECT_EQ(log.Count("Session expired"), 0u);
    clock.Advance(30000000000LL, &loop);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return log.Count("Session expired") == 1; }));
    // The expiry logs while it still holds a use of the room: the teardown waits for its end.
    ASSERT_TRUE(clock.Settle(&loop));
}

TEST_F(RoomWatchdog, NeverExpiresWithIceOff)
{
    ZelLogCapture log("all@ZelClient");
    ZelUserSetIceEnabled(&user, false);
    zeltest::ScriptedRoomMembership quiet;
    ZelRoom plain;
    ASSERT_EQ(ZelRoomImplConstruct(&plain, &user, quiet.membership(), false, nullptr, 0, ZelAllocatorGetDefault()), &plain);
    ASSERT_TRUE(ZelRoomEnter(&plain));
    EXPECT_EQ(log.Count("Watchdog disabled on room since ICE is not enabled"), 1u);
    RoomEvents heard;
    heard.Watch(&plain);
    quiet.FireEnterResult(0);
    quiet.FireMediaConnected();
    ASSERT_TRUE(quiet.Drain());
    ASSERT_EQ(ZelRoomGetImpl(&plain)->mediaLifeState, 2);
    clock.Advance(120000000000LL, &loop);
    ASSERT_TRUE(clock.Settle(&loop));
    EXPECT_EQ(log.Count("Session expired"), 0u);
    EXPECT_EQ(log.Count("Membership expired"), 1u); // the membership is still watched
    ZelRoomRelease(&plain);
    EXPECT_EQ(heard.Lines(), (Lines{"roomEntered", "mediaEnabled", "watchdogExpired(0)"}));
}

TEST(RoomObjectRefusals, ConstructionGivesEverythingBack)
{
    zeltest::InitializeClientOnce();
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        zeltest::ScriptedRoomMembership membership;
        RoomTimers timers;
        ASSERT_TRUE(timers.loopMade);
        ZelUser user;
        if (ZelUserConstruct(&user, ZelTimerLoopGetTimerManager(&timers.loop), nullptr, nullptr, 0, ledger.get()) == nullptr) return;
        ZelRoom room;
        if (ZelRoomImplConstruct(&room, &user, membership.membership(), false, nullptr, 0, ledger.get()) != nullptr)
            ZelRoomRelease(&room);
        else
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&room.core));
        EXPECT_EQ(membership.Uses(), 0);
        ZelUserDestruct(&user);
    });
    EXPECT_GT(rounds, 3u);
}

} // namespace
