// What the room's tests share: the room callbacks the user raises as lines, the timers' loop,
// and a room on the membership double for a user on the scripted service.
#ifndef ZEL_CLIENT_ROOM_TEST_H
#define ZEL_CLIENT_ROOM_TEST_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelRoom.h"
#include "Client/ZelUser_test.h"
#include "Os/ZelTimerLoop.h"
#include "signaling/ZelTestRoomMembership.h"

namespace zeltest {

// The room callbacks the user raises, as lines, kept by the room's user data word.
class RoomEvents : public CallbackLines {
public:
    static void Install(ZelUser *user)
    {
        ZelUserCallbacks &c = user->callbacks;
        c.roomCreated = Slot(+[](ZelUser *, ZelRoom *r, ZelInt result, uintptr_t) { Of(r)->Add("roomCreated(" + N(result) + ")"); });
        c.roomEnterFailed =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("roomEnterFailed(" + N(reason) + ")"); });
        c.roomEntered = Slot(+[](ZelUser *, ZelRoom *r, uintptr_t) { Of(r)->Add("roomEntered"); });
        c.roomExited = Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("roomExited(" + N(reason) + ")"); });
        c.reflectorAcquired = Slot(+[](ZelUser *, ZelRoom *r, const ZelReflectorInfo *, uintptr_t) { Of(r)->Add("reflectorAcquired"); });
        c.mediaEnabled = Slot(+[](ZelUser *, ZelRoom *r, uintptr_t) { Of(r)->Add("mediaEnabled"); });
        c.mediaEnableFailed =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("mediaEnableFailed(" + N(reason) + ")"); });
        c.mediaDisabled =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt reason, uintptr_t) { Of(r)->Add("mediaDisabled(" + N(reason) + ")"); });
        c.watchdogExpired =
            Slot(+[](ZelUser *, ZelRoom *r, ZelInt which, uintptr_t) { Of(r)->Add("watchdogExpired(" + N(which) + ")"); });
    }
    void Watch(ZelRoom *room) { ZelRoomSetUserData(room, reinterpret_cast<uintptr_t>(this)); }

private:
    template <typename F> static ZelUserRaisedCallback Slot(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }
    static std::string N(ZelInt v) { return std::to_string(v); }
    static RoomEvents *Of(ZelRoom *r) { return reinterpret_cast<RoomEvents *>(ZelRoomGetUserData(r)); }
};
using Lines = std::vector<std::string>;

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

class RoomOnMembership : public RoomTimers, public UserOnScriptedService {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loopMade);
        timerManager = ZelTimerLoopGetTimerManager(&loop);
        UserOnScriptedService::SetUp();
        ASSERT_EQ(ZelRoomImplConstruct(&room, &user, membership.membership(), false, nullptr, 0, ZelAllocatorGetDefault()),
                  &room);
        impl = ZelRoomGetImpl(&room);
        RoomEvents::Install(&user);
        events.Watch(&room);
    }
    // The room asks to enter: the membership then calls it.
    void Listen()
    {
        ASSERT_TRUE(ZelRoomEnter(&room));
        membership.ClearCalls();
    }
    // Entered, and media started: the media life is alive.
    void EnterAndStartMedia()
    {
        Listen();
        membership.FireEnterResult(0);
        membership.FireMediaConnected();
        ASSERT_TRUE(membership.Drain());
        ASSERT_EQ(impl->mediaLifeState, 2);
    }
    void TearDown() override
    {
        if (!ZelSharedPtrIsEmpty(&room.core)) ZelRoomRelease(&room);
        EXPECT_EQ(membership.Uses(), 0);
        EXPECT_TRUE(membership.IsShutDown());
        UserOnScriptedService::TearDown();
    }
    std::vector<std::string> Calls() { return membership.Calls(); }

    ScriptedRoomMembership membership;
    ZelRoom room;
    ZelRoomImpl *impl = nullptr;
    RoomEvents events;
};

} // namespace zeltest

#endif
