// The login machine while the application's threads and the signalling double's listener thread
// race: completions, a lost connection, refused logouts and forwarding calls interleave; every
// round ends idle with no listener left and every use of the service given back.
#include "Client/ZelUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

// A completion that ends the login drops the listeners before it tells the owner; a destruction
// on another thread then must wait until the owner's callback has returned, since the callback
// may still use the user it was given (and the owner's record around it).
struct Telling {
    std::promise<void> inside;
    std::shared_future<void> open;
    std::atomic<int> states{0};
    static void Hold(ZelUser *user, uintptr_t data)
    {
        auto *t = reinterpret_cast<Telling *>(data);
        t->inside.set_value();
        t->open.wait();
        t->states += int(ZelUserGetState(user)) >= 0; // a read of the user after the wait
    }
};

TEST(ThreadsUserCompletion, ADestructionWaitsForACompletionStillTellingTheOwner)
{
    zeltest::InitializeClientOnce();
    for (const bool logout : {false, true}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(::testing::Message() << (logout ? "logout" : "refused login") << " round " << round);
            zeltest::ScriptedSignalingService signaling;
            std::promise<void> opener;
            Telling telling;
            telling.open = opener.get_future().share();
            auto *user = new ZelUser{};
            ASSERT_EQ(ZelUserConstruct(user, nullptr, nullptr, nullptr, reinterpret_cast<uintptr_t>(&telling), ZelAllocatorGetDefault()),
                      user);
            ASSERT_EQ(ZelUserLogin(user, signaling.service()), 0);
            if (logout) {
                signaling.FireLoginComplete(0);
                ASSERT_TRUE(signaling.Drain());
                user->callbacks.logoutComplete = [](ZelUser *u, ZelInt, uintptr_t d) { Telling::Hold(u, d); };
                ASSERT_EQ(ZelUserLogout(user), 0);
                signaling.FireLogoutComplete(0);
            } else {
                user->callbacks.loginComplete = [](ZelUser *u, ZelInt, ZelBool, uintptr_t d) { Telling::Hold(u, d); };
                signaling.FireLoginComplete(7);
            }
            telling.inside.get_future().wait();
            std::thread destroyer([user] {
                ZelUserDestruct(user);
                delete user;
            });
            opener.set_value();
            destroyer.join();
            ASSERT_TRUE(signaling.Drain());
            EXPECT_EQ(telling.states.load(), 1);
            EXPECT_EQ(signaling.Uses(), 0);
            EXPECT_EQ(signaling.ListenersSet(), 0);
        }
    }
}

} // namespace userthreads_test
