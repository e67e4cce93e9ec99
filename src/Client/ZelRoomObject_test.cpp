// The room object on the room membership double: construction and the uses it holds, the
// forwarding operations, the media session callbacks it installs, termination, and construction
// under refused allocations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Client/ZelRoom.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelTimerLoop.h"
#include "common/ZelLedgerAllocator.h"
#include "signaling/ZelTestRoomMembership.h"

namespace {

// The timers' loop outlives the user and its rooms.
struct RoomTimers {
    RoomTimers() { loopMade = ZelTimerLoopConstruct(&loop, "RoomTimers", 0, 1, ZelAllocatorGetDefault()) != nullptr; }
    ~RoomTimers()
    {
        if (loopMade) ZelTimerLoopDestruct(&loop);
    }
    ZelTimerLoop loop{};
    bool loopMade = false;
};

class RoomObject : public RoomTimers, public zeltest::UserOnScriptedService {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loopMade);
        timerManager = ZelTimerLoopGetTimerManager(&loop);
        zeltest::UserOnScriptedService::SetUp();
        ASSERT_EQ(ZelRoomImplConstruct(&room, &user, membership.membership(), false, nullptr, 0, ZelAllocatorGetDefault()),
                  &room);
        impl = ZelRoomGetImpl(&room);
    }
    void TearDown() override
    {
        if (!ZelSharedPtrIsEmpty(&room.core)) ZelRoomRelease(&room);
        EXPECT_EQ(membership.Uses(), 0);
        EXPECT_TRUE(membership.IsShutDown());
        zeltest::UserOnScriptedService::TearDown();
    }
    std::vector<std::string> Calls() { return membership.Calls(); }

    zeltest::ScriptedRoomMembership membership;
    ZelRoom room;
    ZelRoomImpl *impl = nullptr;
};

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

TEST_F(RoomObject, StartsIdleWithItsMediaDisabled)
{
    EXPECT_EQ(impl->mediaState, ZEL_ROOMMEDIASTATE_Disabled);
    EXPECT_EQ(impl->getReflectorState, ZEL_ROOMGETREFLECTORSTATE_Idle);
    EXPECT_EQ(impl->mediaConnectionState, ZEL_ROOMMEDIACONNECTIONSTATE_Idle);
    EXPECT_EQ(impl->membershipState, 0);
    EXPECT_EQ(ZelRoomGetUserData(&room), 0u);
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

    signaling.roomAnswer = nullptr; // no membership: no room, nothing held
    EXPECT_EQ(ZelRoomConstructExisting(&made, &user, &name, false, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&made.core));
    ZelStringDestruct(&name);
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
