// The room's media events from the membership's thread racing the application's calls: every
// media enabled is followed by exactly one media disabled, and the state stays consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "Client/ZelRoom_test.h"

namespace {

using ThreadsRoomMedia = zeltest::RoomOnMembership;

// The test's thread queues membership events while a second thread turns media off and on without
// pause. How many starts get through differs from run to run, so the test checks the pairing of
// the events and the final state, not a fixed sequence.
TEST_F(ThreadsRoomMedia, MembershipEventsRaceApplicationCalls)
{
    ASSERT_TRUE(ZelRoomEnter(&room));
    membership.FireEnterResult(0);
    ASSERT_TRUE(membership.Drain());
    constexpr int kRounds = 200;
    std::atomic<bool> stop{false};
    std::thread application([&] {
        while (!stop.load()) {
            ZelRoomDisableMedia(&room);
            ZelRoomStartMedia(&room, nullptr, nullptr);
            ZelRoomSetMaxAudioSources(&room, 2);
            ZelRoomAcquireMediaRoute(&room);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        membership.FireMediaConnected();
        membership.FireMediaRouteAcquired(nullptr);
        // The reasons run through 0 to 4 here and 0 to 8 on the next line, so the race is not tied
        // to a single one.
        membership.FireMediaEnableFailed(i % 5);
        membership.FireMediaDisabled(i % 9);
        if (i % 20 == 0) ASSERT_TRUE(membership.Drain());
    }
    // The drain comes before the stop, so the application is still calling while the last queued
    // events are delivered.
    ASSERT_TRUE(membership.Drain());
    stop = true;
    application.join();
    // A final media start and stop from the membership alone.
    membership.FireMediaConnected();
    membership.FireMediaDisabled(0);
    ASSERT_TRUE(membership.Drain());
    EXPECT_EQ(impl->mediaLifeState, 0);
    const zeltest::Lines lines = events.Lines();
    const auto enabled = std::count(lines.begin(), lines.end(), "mediaEnabled");
    const auto disabled = std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("mediaDisabled(", 0) == 0; });
    // Without at least one start, the comparison on the next line would hold as 0 equals 0 and
    // prove nothing.
    EXPECT_GE(enabled, 1);
    EXPECT_EQ(enabled, disabled);
    ZelRoomTerminate(&room);
    // Even after all the racing, the exit is the last event heard.
    EXPECT_EQ(events.Lines().back(), "roomExited(0)");
}

// Participants, their conference information and the selection arrive on the membership's
// thread while the application changes the video maximum and walks the participants and their
// sources: every announcement is paired with its removal once the room has exited.
using ThreadsRoomParticipants = zeltest::RoomWithConnections;

TEST_F(ThreadsRoomParticipants, ListenerEventsRaceApplicationCalls)
{
    Join();
    zeltest::Occupants people{"a", "b", "c"};
    zeltest::Members info{{"a", {{"a-cam", ZEL_SOURCETYPE_InteractiveVideo, 100}}},
                          {"b", {{"b-mic", ZEL_SOURCETYPE_InteractiveAudio, 200}}},
                          {"c", {}}};
    // The two lists differ in order and in length, so switching between them moves a and b and
    // takes c in and out.
    zeltest::Ids selected{"c", "a", "b"};
    zeltest::Ids reversed{"b", "a"};
    std::atomic<bool> stop{false};
    std::thread application([&] {
        ZelUint32 max = 0;
        while (!stop.load()) {
            // Cycles the maximum through 0, 1, 2 and 3: from nothing shown to room for all three
            // participants.
            ZelRoomSetMaxVideoSources(&room, max++ % 4);
            ZelVector_ZelRemoteParticipant all;
            ZelVector_ZelRemoteParticipantConstruct(&all, ZelAllocatorGetDefault());
            // The result may be empty or already out of date, as the other thread adds and removes
            // meanwhile. The vectors hold their own copies, so the walk does not depend on the
            // room's list staying as it was.
            ZelRoomGetParticipants(&room, &all);
            for (const ZelRemoteParticipant *p = all.begin; p != all.end; ++p) {
                ZelVector_ZelRemoteSource sources;
                ZelVector_ZelRemoteSourceConstruct(&sources, ZelAllocatorGetDefault());
                ZelRemoteParticipantGetSources(p, &sources);
                // The source's life may have ended by now; the call has to cope with that, and its
                // answer does not matter here.
                for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s) ZelRemoteSourceHide(s);
                ZelVector_ZelRemoteSourceDestruct(&sources);
            }
            ZelVector_ZelRemoteParticipantDestruct(&all);
        }
    });
    for (int i = 0; i < 50; ++i) {
        membership.FireOccupantsChanged(people.get(), nullptr, nullptr);
        membership.FireConferenceMemberInfo(info.get(), nullptr, nullptr);
        membership.FireSelectedParticipantsChanged(i % 2 == 0 ? selected.data() : reversed.data(), i % 2 == 0 ? 3 : 2);
        // The same records again, now as updates, so the known sources are reconciled while the
        // application walks them.
        membership.FireConferenceMemberInfo(nullptr, info.get(), nullptr);
        membership.FireOccupantsChanged(nullptr, nullptr, people.get());
        if (i % 10 == 0) ASSERT_TRUE(membership.Drain());
    }
    // This last group is not removed by the membership, so terminating the room has to take it
    // away.
    membership.FireOccupantsChanged(people.get(), nullptr, nullptr);
    membership.FireConferenceMemberInfo(info.get(), nullptr, nullptr);
    ASSERT_TRUE(membership.Drain());
    stop = true;
    application.join();
    ZelRoomTerminate(&room);
    const zeltest::Lines lines = events.Lines();
    const auto count = [&](const std::string &prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    };
    // 50 rounds and the final group each add three participants: 51 times 3 is 153. An exact
    // number is possible because only the membership adds or removes participants here.
    EXPECT_EQ(count("participantAdded("), 153);
    EXPECT_EQ(count("participantAdded("), count("participantRemoved("));
    EXPECT_EQ(count("remoteMediaEnable("), count("remoteMediaDisable("));
    EXPECT_EQ(count("remoteSourceAdded("), count("remoteSourceRemoved("));
    EXPECT_EQ(lines.back(), "roomExited(0)");
}

} // namespace
