// The room's media events from the membership's thread racing the application's calls: every
// media enabled is followed by exactly one media disabled, and the state stays consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Client/ZelRoom_test.h"

namespace {

using ThreadsRoomMedia = zeltest::RoomOnMembership;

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
        membership.FireMediaEnableFailed(i % 5);
        membership.FireMediaDisabled(i % 9);
        if (i % 20 == 0) ASSERT_TRUE(membership.Drain());
    }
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
    EXPECT_GE(enabled, 1);
    EXPECT_EQ(enabled, disabled);
    ZelRoomTerminate(&room);
    EXPECT_EQ(events.Lines().back(), "roomExited(0)");
}

} // namespace
