// The login machine while the application's threads and the signalling double's listener thread
// race: completions, a lost connection, refused logouts and forwarding calls interleave; every
// round ends idle with no listener left and every use of the service given back.
#include "Client/ZelUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Client/ZelUser_test.h"

namespace userthreads_test {

class ThreadsUserLogin : public zeltest::UserOnScriptedService {};

TEST_F(ThreadsUserLogin, TheLoginMachineRacesTheListenerThread)
{
    std::atomic<bool> stop{false};
    std::atomic<int> forwarded{0};
    // Forwarding calls take and give back a use of the service whatever the state.
    std::thread forwarder([&] {
        while (!stop.load()) forwarded += ZelUserUpdatePresence(&user, nullptr) ? 1 : 0;
    });
    int logins = 0;
    for (int round = 0; round < 300; ++round) {
        signaling.logoutAnswer = round % 4 == 1 ? 2 : 0;
        ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
        signaling.FireLoginComplete(round % 5 == 4 ? 7 : 0);
        if (round % 3 == 0) signaling.FireLogoutComplete(1); // the connection is lost at once
        // The application logs out as soon as it sees the login through.
        for (;;) {
            const ZelUserState state = ZelUserGetState(&user);
            if (state == ZEL_USERSTATE_LoggedIn) {
                if (ZelUserLogout(&user) == 0) signaling.FireLogoutComplete(0);
                break;
            }
            if (state == ZEL_USERSTATE_Idle) break;
            std::this_thread::yield();
        }
        ASSERT_TRUE(signaling.Drain());
        ASSERT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle) << "round " << round;
        ASSERT_EQ(signaling.ListenersSet(), 0) << "round " << round;
        ++logins;
    }
    stop = true;
    forwarder.join();
    EXPECT_EQ(logins, 300);
    EXPECT_EQ(signaling.Uses(), 0);
    // Every success was raised once, every failure once: 300 logins, 60 of them refused.
    int successes = 0, failures = 0;
    for (const std::string &line : recorder.Lines()) {
        successes += line == "loginComplete(0,1)";
        failures += line == "loginComplete(7,1)";
    }
    EXPECT_EQ(successes, 240);
    EXPECT_EQ(failures, 60);
}

TEST_F(ThreadsUserLogin, ARefusedLogoutRacesACompletionFromThePlugIn)
{
    // A Logout the connection refuses while the plug-in's thread reports the connection lost:
    // either path ends the login, once, without the two locks taken in opposite orders.
    for (int round = 0; round < 200; ++round) {
        LogIn();
        signaling.logoutAnswer = 1;
        signaling.FireLogoutComplete(1);
        ZelUserLogout(&user);
        ASSERT_TRUE(signaling.Drain());
        ASSERT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_Idle) << "round " << round;
        ASSERT_EQ(signaling.Uses(), 0) << "round " << round;
        ASSERT_EQ(signaling.ListenersSet(), 0) << "round " << round;
    }
}

} // namespace userthreads_test
