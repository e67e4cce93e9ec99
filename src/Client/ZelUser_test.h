// What the user's tests share: the client module brought up for a test suite, a user on a scripted service,
// and a recorder of the callbacks the user raises (any thread).
#ifndef ZEL_CLIENT_USER_TEST_H
#define ZEL_CLIENT_USER_TEST_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelUser.h"
#include "Os/ZelMemory.h"
#include "signaling/ZelTestSignaling.h"

namespace zeltest {

// Brings the client module up for the running test suite: each bringing up is taken down again
// when the suite ends, so that suites running after it in the same process (the module's own
// tests among them) find the module as it was before.
inline void InitializeClientOnce()
{
    class SuiteEnd : public ::testing::EmptyTestEventListener {
    public:
        void OnTestSuiteEnd(const ::testing::TestSuite &) override
        {
            for (; ups > 0; --ups) ZelClientUninitialize();
        }
        int ups = 0;
    };
    static SuiteEnd *suiteEnd = [] {
        auto *l = new SuiteEnd; // the listener list owns it
        ::testing::UnitTest::GetInstance()->listeners().Append(l);
        return l;
    }();
    if (suiteEnd->ups > 0) return;
    ASSERT_TRUE(ZelClientInitialize());
    ++suiteEnd->ups;
}

// Raised callbacks as lines, added from any thread.
class CallbackLines {
public:
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Every raised callback as a line: "loginComplete(0,1)", "rosterContactRemoved(bob)" ...
class UserCallbackRecorder : public CallbackLines {
public:
    void Install(ZelUser *user)
    {
        user->userData = reinterpret_cast<uintptr_t>(this);
        ZelUserCallbacks &c = user->callbacks;
        c.loginComplete = [](ZelUser *, ZelInt r, ZelBool s, uintptr_t d) {
            Of(d)->Add("loginComplete(" + std::to_string(r) + "," + std::to_string(int(s)) + ")");
        };
        c.logoutComplete = [](ZelUser *, ZelInt r, uintptr_t d) { Of(d)->Add("logoutComplete(" + std::to_string(r) + ")"); };
        c.credentialsReceived = [](ZelUser *, const ZelSignalingCredentials *k, uintptr_t d) {
            Of(d)->Add("credentialsReceived(" + std::to_string(int(k->type)) + ")");
        };
        c.signalingWatchdogExpired = [](ZelUser *, uintptr_t d) { Of(d)->Add("signalingWatchdogExpired"); };
        c.rosterContactUpdated = [](ZelUser *, const ZelContact *k, uintptr_t d) {
            Of(d)->Add(std::string("rosterContactUpdated(") + ZelStringCStr(&k->id) + ")");
        };
        c.rosterContactRemoved = [](ZelUser *, const ZelString *id, uintptr_t d) {
            Of(d)->Add(std::string("rosterContactRemoved(") + ZelStringCStr(id) + ")");
        };
        c.auxiliaryEvent1 = [](ZelUser *, uintptr_t a, uintptr_t b, uintptr_t d) {
            Of(d)->Add("auxiliaryEvent1(" + std::to_string(a) + "," + std::to_string(b) + ")");
        };
        c.auxiliaryEvent2 = [](ZelUser *, uintptr_t a, uintptr_t b, uintptr_t x, uintptr_t d) {
            Of(d)->Add("auxiliaryEvent2(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(x) + ")");
        };
        c.feccCommandReceived = [](ZelUser *, const void *command, uintptr_t d) {
            Of(d)->Add(std::string("feccCommandReceived(") + static_cast<const char *>(command) + ")");
        };
        c.connectionStatusChanged = [](ZelUser *, ZelInt r, uintptr_t d) {
            Of(d)->Add("connectionStatusChanged(" + std::to_string(r) + ")");
        };
    }
private:
    static UserCallbackRecorder *Of(uintptr_t d) { return reinterpret_cast<UserCallbackRecorder *>(d); }
};

// A user on the default allocator with the recorder installed, and its scripted service.
class UserOnScriptedService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeClientOnce(); }
    void SetUp() override
    {
        ASSERT_EQ(ZelUserConstruct(&user, timerManager, nullptr, nullptr, 0, ZelAllocatorGetDefault()), &user);
        made = true;
        recorder.Install(&user);
    }
    void TearDown() override
    {
        ASSERT_TRUE(signaling.Drain());
        if (made) ZelUserDestruct(&user);
        EXPECT_EQ(signaling.Uses(), 0);
        EXPECT_EQ(signaling.ListenersSet(), 0);
    }
    // Logs in and completes with success.
    void LogIn()
    {
        ASSERT_EQ(ZelUserLogin(&user, signaling.service()), 0);
        signaling.FireLoginComplete(0);
        ASSERT_TRUE(signaling.Drain());
        ASSERT_EQ(ZelUserGetState(&user), ZEL_USERSTATE_LoggedIn);
    }

    // The user's timers (its rooms' and calls' media sessions need them); a deriving fixture sets
    // it before SetUp.
    ZelTimerManager *timerManager = nullptr;
    ScriptedSignalingService signaling;
    UserCallbackRecorder recorder;
    ZelUser user;
    bool made = false;
};

} // namespace zeltest

#endif
