// A room's participant and resource events raised on one thread while the application registers
// and unregisters its listeners on another: no callback of a group runs once its unregistration
// has returned, and none runs on a listener that was never registered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TesmoClient/Internal/TesmoRoomEntered_test.h"

namespace tesmo_room_events_threads_test {

// True from just before a registration to just after its unregistration returned.
std::atomic<bool> gParticipantsListening{false};
std::atomic<bool> gResourcesListening{false};
std::atomic<int> gCalls{0};
// Counts the callbacks that found their group's flag false. Each test passes only if this is still
// zero after its event thread has been joined.
std::atomic<int> gStray{0};

// Runs on whichever thread raises the event, so it only touches atomics. The flag is read after
// the callback has begun: one still running when unregistration returns could find it false and
// count as stray, so unregistration has to wait for running callbacks.
void Check(const std::atomic<bool> &listening)
{
    gCalls.fetch_add(1);
    if (!listening.load()) gStray.fetch_add(1);
}
void OnJoined(TesmoRoom *, TesmoParticipant *) { Check(gParticipantsListening); }
void OnLeft(TesmoRoom *, TesmoParticipant *) { Check(gParticipantsListening); }
void OnDynamic(TesmoRoom *, ZelVector_TesmoParticipant *, ZelVector_TesmoRemoteCamera *) { Check(gParticipantsListening); }
void OnLoudest(TesmoRoom *, TesmoParticipant *, ZelBool) { Check(gParticipantsListening); }
void OnAvailable(TesmoRoom *, ZelInt32, ZelInt32, ZelInt32, ZelInt32) { Check(gResourcesListening); }
void OnMaxRemote(TesmoRoom *, ZelUint32) { Check(gResourcesListening); }

class ThreadsTesmoRoomEvents : public tesmo_room_entered::EnteredRoom {
protected:
    void SetUp() override
    {
        // The counters are globals shared by both tests, so they start from zero here, before the
        // base class sets up the room.
        gCalls = 0;
        gStray = 0;
        EnteredRoom::SetUp();
    }
    // Remote participants of the client's own kind that come and go on the room's entries.
    std::vector<ZelRemoteParticipant> Make(int n)
    {
        // Make(3) gives p0, p1 and p2, the same string serving as both text arguments. The caller
        // owns the returned participants and must release each once.
        std::vector<ZelRemoteParticipant> made;
        for (int i = 0; i < n; ++i) {
            ZelString id;
            ZelStringConstructCStr(&id, ("p" + std::to_string(i)).c_str(), ZelAllocatorGetDefault());
            ZelRemoteParticipant p;
            EXPECT_NE(ZelRemoteParticipantImplConstruct(&p, &id, &id, nullptr, nullptr, false, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
                      nullptr);
            ZelStringDestruct(&id);
            made.push_back(p);
        }
        return made;
    }
};

TEST_F(ThreadsTesmoRoomEvents, ParticipantEventsRacingRegistrationNeverReachAnUnregisteredListener)
{
    std::vector<ZelRemoteParticipant> people = Make(3);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread events([&] {
        // The flag is read only between rounds, so a round once begun always reaches its removals,
        // and the next one can add the same people again.
        while (!done.load()) {
            for (const ZelRemoteParticipant &p : people) RaiseParticipant(clientUser_->callbacks.participantAdded, &p);
            for (const ZelRemoteParticipant &p : people) RaiseParticipant(clientUser_->callbacks.loudestParticipantChanged, &p);
            // Forced, so the report doesn't depend on the dynamic participants having changed
            // since the last round.
            TesmoRoomReportDynamicParticipants_(&room_, true);
            for (const ZelRemoteParticipant &p : people) RaiseParticipant(clientUser_->callbacks.participantRemoved, &p);
            rounds.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Raised before registering because the listener may be called before the registration
        // returns, for instance to replay participants already present. It is lowered only after
        // unregistration has returned.
        gParticipantsListening = true;
        ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(&room_, OnJoined, OnLeft, OnDynamic, OnLoudest));
        ASSERT_TRUE(TesmoRoomUnregisterParticipantEventListener(&room_));
        gParticipantsListening = false;
        // Now and then the events run a whole round with nobody listening.
        if (i % 50 == 0) {
            // The count may be read in mid-round, so the first increment can belong to a round
            // that began while the listener was registered. The second proves that a full round
            // ran without one: if 7 is read, the wait lasts until 9.
            const int seen = rounds.load();
            while (rounds.load() < seen + 2) std::this_thread::yield();
        }
    }
    done = true;
    events.join();
    EXPECT_EQ(gStray.load(), 0) << "of " << gCalls.load() << " calls";
    for (ZelRemoteParticipant &p : people) RaiseParticipant(clientUser_->callbacks.participantRemoved, &p);
    for (ZelRemoteParticipant &p : people) ZelRemoteParticipantRelease(&p);
}

TEST_F(ThreadsTesmoRoomEvents, ResourceEventsRacingRegistrationNeverReachAnUnregisteredListener)
{
    std::atomic<bool> done{false};
    std::thread events([&] {
        ZelUint32 count = 0;
        while (!done.load()) {
            TesmoRoomStats stats;
            TesmoRoomStatsConstruct(&stats, ZelAllocatorGetDefault());
            EXPECT_TRUE(TesmoRoomGetStats(&room_, &stats));
            TesmoRoomStatsDestruct(&stats);
            // The limit runs 1, 2, up to 7, then 0 and round again, so every pass sets a value
            // different from the one before.
            EXPECT_TRUE(TesmoRoomSetMaxVideoSources(&room_, ++count % 8));
        }
    });
    for (int i = 0; i < 300; ++i) {
        gResourcesListening = true;
        ASSERT_TRUE(TesmoRoomRegisterResourceManagerEventListener(&room_, OnAvailable, OnMaxRemote));
        ASSERT_TRUE(TesmoRoomUnregisterResourceManagerEventListener(&room_));
        gResourcesListening = false;
    }
    done = true;
    // Joined before the counters are read, so no callback from the event thread can still change
    // them.
    events.join();
    EXPECT_EQ(gStray.load(), 0) << "of " << gCalls.load() << " calls";
}

} // namespace tesmo_room_events_threads_test
