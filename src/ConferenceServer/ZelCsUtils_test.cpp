/*
 * Exercises the conference server's utility layer: its counted global set-up, timers created
 * through an allocator, the lock that guards callbacks, and the socket engine with its own thread.
 * Tests on the CsUtils fixture run between one initialise and one uninitialise call, so they start
 * with the OpenSSL count already raised; the plain tests hold no such reference. The threaded
 * tests use promises, an atomic counter and polling to bring the other threads to a known point
 * before they check anything.
 */
#include "ConferenceServer/ZelCsUtils.h"

#include <gtest/gtest.h>

#include <openssl/opensslv.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

constexpr ZelTime kSecondNs = 1000000000;

class CsUtils : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(ZelCsUtilsInitialize()); }
    void TearDown() override { ZelCsUtilsUninitialize(); }
};

TEST_F(CsUtils, VersionsAndFipsMode)
{
    const ZelString *version = ZelCsUtilsGetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->buf, ZEL_CS_TEST_VERSION);
    // Any 3.x release passes, since only the start of the version number is searched for; the full
    // text is printed on failure.
    EXPECT_NE(std::strstr(ZelCsUtilsGetOpenSslVersion(), "OpenSSL 3"), nullptr) << ZelCsUtilsGetOpenSslVersion();
    EXPECT_FALSE(ZelCsUtilsIsFipsMode());
    EXPECT_GE(ZelCsUtilsGetLogCategory(), 0);
}

TEST_F(CsUtils, NestedInitialisationKeepsTheVersionUntilTheLastRelease)
{
    // The fixture already holds one initialisation, so this is the second and the release below
    // must leave one standing.
    ASSERT_TRUE(ZelCsUtilsInitialize());
    const ZelString *version = ZelCsUtilsGetVersion();
    ZelCsUtilsUninitialize();
    // Compares pointers, not text: the version object itself has to survive the inner release.
    EXPECT_EQ(ZelCsUtilsGetVersion(), version);
    // Without this check two null pointers would satisfy the comparison above.
    ASSERT_NE(ZelCsUtilsGetVersion(), nullptr);
}

TEST_F(CsUtils, OpenSslSetUpOnlyCountsAfterTheFirst)
{
    // The fixture's own initialise counts here. With a count of 1 before, the steps below go 1, 2,
    // 1, and the uninitialise call returns the count that remains.
    const ZelInt before = ZelCsUtilsOpenSslGetCount_();
    ASSERT_GE(before, 1);
    ASSERT_TRUE(ZelCsUtilsOpenSslInitialize());
    EXPECT_EQ(ZelCsUtilsOpenSslGetCount_(), before + 1);
    EXPECT_EQ(ZelCsUtilsOpenSslUninitialize(), before);
    EXPECT_EQ(ZelCsUtilsOpenSslGetCount_(), before);
}

TEST(CsUtilsOpenSsl, ReleaseWithoutSetUpDoesNothing)
{
    // Runs without the fixture, which would hold the count at 1 or more. It also relies on earlier
    // tests in the process having balanced their set-up calls.
    ASSERT_EQ(ZelCsUtilsOpenSslGetCount_(), 0);
    EXPECT_EQ(ZelCsUtilsOpenSslUninitialize(), 0);
    EXPECT_EQ(ZelCsUtilsOpenSslGetCount_(), 0);
}

ZelBool CountFire(ZelTimer *, void *data)
{
    // The user data is the test's own int, so that variable has to outlive the timer.
    ++*static_cast<int *>(data);
    return true;
}

TEST_F(CsUtils, TimerCreateRunsAndFreesThroughItsAllocator)
{
    ZelLedgerAllocator ledger;
    zeltest::VirtualClock clock;
    ZelTimerManager tm;
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, ledger), nullptr);
    // A bare manager runs by hand: nobody needs waking for an earlier first expiry.
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    int fired = 0;
    // Callback, manager and allocator are each required, while null user data is accepted, as the
    // creation after these three shows.
    EXPECT_EQ(ZelCsTimerCreate(nullptr, &fired, &tm, ledger), nullptr);
    EXPECT_EQ(ZelCsTimerCreate(&CountFire, &fired, nullptr, ledger), nullptr);
    EXPECT_EQ(ZelCsTimerCreate(&CountFire, &fired, &tm, nullptr), nullptr);
    ZelCsTimer *withoutData = ZelCsTimerCreate(&CountFire, nullptr, &tm, ledger);
    ASSERT_NE(withoutData, nullptr);
    ZelCsTimerDestroy(withoutData);
    ZelCsTimer *timer = ZelCsTimerCreate(&CountFire, &fired, &tm, ledger);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(ledger.owns(timer));
    ASSERT_TRUE(ZelTimerStart(&timer->timer, 5 * kSecondNs));
    // Four seconds in, the five-second timer must still be silent; the one second more brings it
    // exactly to its expiry.
    clock.RunFor(&tm, 4 * kSecondNs);
    EXPECT_EQ(fired, 0);
    clock.RunFor(&tm, kSecondNs);
    EXPECT_EQ(fired, 1);
    ZelTimerStop(&timer->timer);
    ZelCsTimerDestroy(timer);
    ZelCsTimerDestroy(nullptr);
    ZelTimerManagerDestruct(&tm);
}

TEST_F(CsUtils, TimerCreateGivesBackWhatItTookWhenRefused)
{
    ZelTimerManager tm;
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, ZelAllocatorGetDefault()), nullptr);
    int fired = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCsTimer *timer = ZelCsTimerCreate(&CountFire, &fired, &tm, ledger);
        // Creation may succeed or fail in a given pass. A timer that was made has to be destroyed
        // here, or its memory would still be out when the pass ends.
        if (timer != nullptr) ZelCsTimerDestroy(timer);
    });
    ZelTimerManagerDestruct(&tm);
}

TEST(CsCallbackLock, ConstructRefusesNullsAndLeavesNothingWhenRefused)
{
    ZelLedgerAllocator ledger;
    ZelCsCallbackLock lock;
    EXPECT_EQ(ZelCsCallbackLockConstruct(nullptr, false, ledger), nullptr);
    EXPECT_EQ(ZelCsCallbackLockConstruct(&lock, false, nullptr), nullptr);
    ZelCsCallbackLockDestruct(nullptr);
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelCsCallbackLock inner;
        // Only a lock that was constructed is destructed; after a refusal there must be nothing to
        // release.
        if (ZelCsCallbackLockConstruct(&inner, false, l) != nullptr) ZelCsCallbackLockDestruct(&inner);
    });
}

TEST(CsCallbackLock, CloseFromInsideOwnCallbackIsImmediateAndOnce)
{
    ZelLedgerAllocator ledger;
    ZelCsCallbackLock lock;
    ASSERT_EQ(ZelCsCallbackLockConstruct(&lock, false, ledger), &lock);
    ASSERT_TRUE(ZelCsCallbackLockEnter(&lock));
    ASSERT_TRUE(ZelCsCallbackLockEnter(&lock)); // nested
    // The calling thread is itself two sections deep. Waiting for those sections would never end,
    // so close has to return at once.
    EXPECT_TRUE(ZelCsCallbackLockClose(&lock));
    EXPECT_FALSE(ZelCsCallbackLockClose(&lock));
    EXPECT_FALSE(ZelCsCallbackLockEnter(&lock));
    EXPECT_EQ(lock.runningCount, 2u) << "a refused enter changes no count";
    // Both successful enters are still paired with a leave after the close; the refused one gets
    // none.
    ZelCsCallbackLockLeave(&lock);
    ZelCsCallbackLockLeave(&lock);
    EXPECT_EQ(lock.state, ZEL_CSCALLBACKLOCK_CLOSED);
    ZelCsCallbackLockDestruct(&lock);
}

void WaitForLockState(ZelCsCallbackLock *lock, int state)
{
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        // Other threads change the state, so each poll reads it under the lock's own mutex. A
        // timeout is recorded as a failure, but the caller carries on.
        ZelMutexLock(&lock->mutex);
        const int now = lock->state;
        ZelMutexUnlock(&lock->mutex);
        return now == state;
    }));
}

// Two threads inside sections (one of them nested); a third closes and returns only when the last
// leave brings the count back to its own zero.
TEST(ThreadsCsCallbackLock, CloseWaitsForEveryOtherThreadsSections)
{
    ZelLedgerAllocator ledger;
    ZelCsCallbackLock lock;
    ASSERT_EQ(ZelCsCallbackLockConstruct(&lock, false, ledger), &lock);
    std::promise<void> leaveA, leaveB;
    std::atomic<int> inside{0};
    std::thread a([&] {
        ASSERT_TRUE(ZelCsCallbackLockEnter(&lock));
        ASSERT_TRUE(ZelCsCallbackLockEnter(&lock));
        // Counted only after both enters, so that a total of 2 proves that both threads are
        // inside.
        inside.fetch_add(1);
        leaveA.get_future().wait();
        ZelCsCallbackLockLeave(&lock);
        ZelCsCallbackLockLeave(&lock);
    });
    std::thread b([&] {
        ASSERT_TRUE(ZelCsCallbackLockEnter(&lock));
        inside.fetch_add(1);
        leaveB.get_future().wait();
        ZelCsCallbackLockLeave(&lock);
    });
    // The closer must not start earlier, or an enter in one of the threads could be refused.
    ASSERT_TRUE(zeltest::WaitUntil([&] { return inside.load() == 2; }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_TRUE(ZelCsCallbackLockClose(&lock));
        closed.store(true);
    });
    // Until the state is CLOSING the closer may not have run yet, and the enter below could
    // succeed.
    WaitForLockState(&lock, ZEL_CSCALLBACKLOCK_CLOSING);
    EXPECT_FALSE(ZelCsCallbackLockEnter(&lock));
    leaveB.set_value();
    // After the join b's leave is complete, yet a still holds two sections, so close must go on
    // waiting.
    b.join();
    EXPECT_FALSE(closed.load()) << "one thread is still inside";
    EXPECT_EQ(lock.state, ZEL_CSCALLBACKLOCK_CLOSING);
    leaveA.set_value();
    a.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(lock.state, ZEL_CSCALLBACKLOCK_CLOSED);
    ZelCsCallbackLockDestruct(&lock);
}

// Has the same set-up as CsUtils under a suite name of its own, so a filter on the name can pick
// out the tests that start real threads.
class ThreadsCsSocketEngine : public CsUtils {};

TEST_F(ThreadsCsSocketEngine, StopThenDestructJoinsOnce)
{
    ZelCsSocketEngine engine;
    ASSERT_TRUE(ZelCsSocketEngineConstruct(&engine, "CsEngineTest", ZelThreadGetPriorityNormal()));
    EXPECT_EQ(ZelCsSocketEngineGetSocketEngine(&engine), &engine.engine);
    // The engine has to stay the first member: the wrapper and the engine inside it share one
    // address.
    EXPECT_EQ(static_cast<void *>(ZelCsSocketEngineGetSocketEngine(&engine)), static_cast<void *>(&engine));
    ZelSocketEngineUserWakeup(&engine.engine); // the loop goes on after a wake-up without stop
    EXPECT_EQ(engine.thread.state, ZEL_THREAD_STATE_STARTED);
    ZelCsSocketEngineStop(&engine);
    // Stop returns only after the join, so the thread's state and exit code can be read straight
    // away.
    EXPECT_EQ(engine.thread.state, ZEL_THREAD_STATE_JOINED);
    EXPECT_EQ(engine.thread.exitCode, 0);
    ZelCsSocketEngineStop(&engine); // nothing: already stopped
    ZelCsSocketEngineDestruct(&engine);
}

TEST_F(ThreadsCsSocketEngine, DestructStopsARunningEngine)
{
    ZelCsSocketEngine engine;
    ASSERT_TRUE(ZelCsSocketEngineConstruct(&engine, "CsEngineTest", ZelThreadGetPriorityNormal()));
    // No stop comes first, so destruct has to end the loop and join the thread by itself.
    ZelCsSocketEngineDestruct(&engine);
    EXPECT_EQ(engine.thread.state, ZEL_THREAD_STATE_JOINED);
}

TEST_F(ThreadsCsSocketEngine, RefusedThreadLeavesNothing)
{
    ZelCsSocketEngine engine;
    // A priority far above the maximum makes construction fail, and no destruct follows a failed
    // construct.
    EXPECT_FALSE(ZelCsSocketEngineConstruct(&engine, "CsEngineTest", ZelThreadGetPriorityMax() + 1000));
}

} // namespace
