/*
 * Runs timer loops with real threads and checks which thread a timer fires on, how an earlier
 * timer wakes a sleeping thread, and what stopping, destroying or failing to construct a loop
 * leaves behind. Callbacks on the loop threads record events in a shared counter, and the test
 * thread blocks on that counter instead of sleeping for a guessed time. Tests that depend on exact
 * periods move a virtual clock by hand. The watchdog tests share a fixture with a one-thread loop,
 * so every expiry handler runs on that single thread. Timers and watchdogs are destroyed before
 * their loop, because the loop takes its timer manager with it.
 */
#include "Os/ZelTimerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelSharedLedger.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelTimeUnits.h"

namespace {

using zeltest::kMs;
using zeltest::kSec;
constexpr auto kLoopPatience = std::chrono::seconds(20); // far beyond any expected wait

using zeltest::Now;

// Counts events from timer threads; the test thread waits for a count with a generous limit.
class Events {
public:
    void Add(const std::string &what = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(what);
        cv_.notify_all();
    }
    // The count covers everything since construction and is not used up by waiting, so a caller in
    // a loop asks for a growing total. False means the patience ran out.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kLoopPatience, [&] { return seen_.size() >= n; });
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }
    // Returns a copy, so the caller can compare it while timer threads go on adding.
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
};

class ThreadsZelTimerLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelMutexInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
        ASSERT_TRUE(ZelTimerInitialize());
    }
    void TearDown() override
    {
        ZelTimerUninitialize();
        ZelThreadUninitialize();
        ZelLogUninitialize();
    }
    ZelLedgerAllocator ledger;
};

// A timer that reports the name of the thread it fired on.
struct NamedProbe {
    // The probe's address is the timer's callback data, so a probe must stay in place, with its
    // events set, from the start of the timer until its destruction.
    ZelTimer timer;
    Events *events;
    static ZelBool Callback(ZelTimer *, void *data)
    {
        static_cast<NamedProbe *>(data)->events->Add(ZelThreadGetNameOrUnknown(ZelThreadGetCurrent()));
        return true;
    }
};

TEST_F(ThreadsZelTimerLoop, ThreadsAreNamedAfterTheLoopAndTimersAlternateBetweenThem)
{
    ZelSharedLedger shared;
    ZelTimerLoop tl;
    ASSERT_EQ(ZelTimerLoopConstruct(&tl, "Timer", ZelThreadGetPriorityNormal(), 2, shared), &tl);
    EXPECT_STREQ(tl.threads[0].thread.name, "Timer-0");
    EXPECT_STREQ(tl.threads[1].thread.name, "Timer-1");
    ZelTimerManager *tm = ZelTimerLoopGetTimerManager(&tl);
    EXPECT_EQ(tm, &tl.timerManager);
    EXPECT_EQ(tm->threadCount, 2u);
    EXPECT_EQ(ZelVector_ZelTimerBlockPtrCapacity(&tm->threads[1].timerBlockHeap), 8u); // 16 over two

    // Sized once and never grown: the timers keep pointers into both vectors, and Events holds a
    // mutex, so it cannot be moved.
    std::vector<Events> events(4);
    std::vector<NamedProbe> probes(4);
    for (int i = 0; i < 4; ++i) {
        probes[i].events = &events[i];
        ZelTimerConstruct(&probes[i].timer, NamedProbe::Callback, &probes[i], tm);
    }
    for (auto &p : probes) ASSERT_TRUE(ZelTimerStart(&p.timer, kMs));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(events[i].WaitFor(1)) << i;
        // Round robin assignment gives timers 0 and 2 to thread 0, and 1 and 3 to thread 1.
        // Comparing the whole list also shows that each one-shot timer fired only once.
        EXPECT_EQ(events[i].Seen(), std::vector<std::string>{i % 2 == 0 ? "Timer-0" : "Timer-1"}) << i;
    }
    for (auto &p : probes) ZelTimerDestruct(&p.timer);
    ZelTimerLoopDestruct(&tl);
    EXPECT_EQ(shared.outstanding(), 0u);
}

// The thread plans to sleep an hour; a timer started for 10 ms wakes it through the first-expiry
// callback. Under the virtual clock the thread sleeps an hour of real time unless that wake comes.
TEST_F(ThreadsZelTimerLoop, ATimerStartedEarlierThanThePlanWakesTheThread)
{
    zeltest::VirtualClock clock;
    ZelTimerLoop tl;
    ASSERT_EQ(ZelTimerLoopConstruct(&tl, "Wake", ZelThreadGetPriorityNormal(), 1, ledger), &tl);
    ZelTimerManager *tm = ZelTimerLoopGetTimerManager(&tl);
    Events farEvents, nearEvents;
    NamedProbe far{{}, &farEvents}, near{{}, &nearEvents};
    ZelTimerConstruct(&far.timer, NamedProbe::Callback, &far, tm);
    ZelTimerConstruct(&near.timer, NamedProbe::Callback, &near, tm);

    for (int round = 0; round < 3; ++round) {
        // From the second round on the far timer is still pending, and this start moves it. The
        // clock has advanced 10 ms since the last start, so the new expiry differs from the old
        // one and a plan left from the previous round cannot pass for the new one.
        ASSERT_TRUE(ZelTimerStart(&far.timer, 3600 * kSec));
        const ZelTime farExpiry = [&] {
            // The timer's block is guarded by its timer thread's mutex. The block exists here
            // because the timer was just started and is an hour from firing.
            ZelMutexLock(&tm->threads[0].mutex);
            const ZelTime t = far.timer.timerBlock->absoluteExpiryTime;
            ZelMutexUnlock(&tm->threads[0].mutex);
            return t;
        }();
        // Wait until the thread has planned its hour-long sleep: a pass at the current time has
        // run, and its end, right after, plans the far timer.
        ASSERT_TRUE(clock.Settle(&tl));
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            ZelMutexLock(&tm->threads[0].mutex);
            const ZelTime planned = tm->threads[0].lastExpiry;
            ZelMutexUnlock(&tm->threads[0].mutex);
            return planned == farExpiry;
        })) << "the loop thread never planned its sleep";
        const ZelTime started = Now();
        ASSERT_TRUE(ZelTimerStart(&near.timer, 10 * kMs));
        clock.Advance(10 * kMs); // wakes nothing: only the first-expiry callback does
        // Events accumulate over the rounds, so round 2 waits for a total of 3.
        ASSERT_TRUE(nearEvents.WaitFor(round + 1));
        EXPECT_GE(Now() - started, 10 * kMs);
        EXPECT_EQ(farEvents.Count(), 0u);
    }
    ZelTimerDestruct(&far.timer);
    ZelTimerDestruct(&near.timer);
    ZelTimerLoopDestruct(&tl);
}

TEST_F(ThreadsZelTimerLoop, AfterStopNoTimerFiresAndDestructJoinsNothingTwice)
{
    zeltest::VirtualClock clock;
    ZelTimerLoop tl;
    ASSERT_EQ(ZelTimerLoopConstruct(&tl, "Stopping", ZelThreadGetPriorityNormal(), 2, ledger), &tl);
    ZelTimerLoopStop(&tl);
    for (ZelUint i = 0; i < 2; ++i) {
        // Read without the mutex: the threads have been joined, so nothing else writes these
        // fields.
        EXPECT_EQ(tl.threads[i].state, ZEL_TIMER_LOOP_THREAD_STOPPED_);
        EXPECT_EQ(tl.threads[i].thread.state, ZEL_THREAD_STATE_JOINED);
    }
    ZelTimerLoopStop(&tl); // outside the contract; does nothing
    Events events;
    NamedProbe p{{}, &events};
    ZelTimerConstruct(&p.timer, NamedProbe::Callback, &p, ZelTimerLoopGetTimerManager(&tl));
    // The smallest usable delay, as a start with time 0 is refused. The manager outlives the stop,
    // so starting still works although no thread will execute the timer.
    ASSERT_TRUE(ZelTimerStart(&p.timer, 1));
    // Due and every sleeper woken: only a thread still running could fire it now.
    clock.Advance(100 * kMs, &tl);
    EXPECT_EQ(events.Count(), 0u);
    EXPECT_TRUE(ZelTimerPending(&p.timer));
    EXPECT_TRUE(ZelTimerStop(&p.timer));
    ZelTimerDestruct(&p.timer);
    ZelTimerLoopDestruct(&tl);
}

TEST_F(ThreadsZelTimerLoop, ADestructWithoutStopEndsThreadsInAnyState)
{
    // Destroyed at once: some threads may not have begun their body yet.
    for (int i = 0; i < 20; ++i) {
        ZelTimerLoop tl;
        ASSERT_EQ(ZelTimerLoopConstruct(&tl, "Brief", ZelThreadGetPriorityNormal(), 3, ledger), &tl);
        ZelTimerLoopDestruct(&tl);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ThreadsZelTimerLoop, ConstructionFailuresLeaveNothingBehind)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelTimerLoop tl;
        // A refused heap reservation does not fail construction, because the heap can grow later.
        // Those rounds yield a working loop that has to be destroyed here, while a refused array
        // gives NULL.
        if (ZelTimerLoopConstruct(&tl, "Refused", ZelThreadGetPriorityNormal(), 2, l) != nullptr) {
            ZelTimerLoopDestruct(&tl);
        }
    });
    EXPECT_EQ(rounds, 4u); // the manager's array, two heap reservations, the loop's array
    ZelTimerLoop tl;
    // Fails on thread 0, after the manager and the thread array have been made, so it covers the
    // teardown path with no threads to stop.
    EXPECT_EQ(ZelTimerLoopConstruct(&tl, "BadPriority", ZelThreadGetPriorityMax() + 1, 2, ledger), nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// ---- Watchdog ----

struct Watched {
    ZelWatchdogTimer wd;
    Events fired;
    std::function<void(Watched &)> onFire;
    static void Callback(ZelWatchdogTimer *, void *data)
    {
        auto *w = static_cast<Watched *>(data);
        // The hook runs on the loop thread and before the event is added. Once a wait for n events
        // succeeds, the nth hook has finished, including any restart it made.
        if (w->onFire) w->onFire(*w);
        w->fired.Add();
    }
};

class ThreadsZelWatchdogTimer : public ThreadsZelTimerLoop {
protected:
    void SetUp() override
    {
        ThreadsZelTimerLoop::SetUp();
        ASSERT_EQ(ZelTimerLoopConstruct(&tl, "Watchdog", ZelThreadGetPriorityNormal(), 1, ledger), &tl);
    }
    void TearDown() override
    {
        // The loop goes first, while the modules its threads use are still initialized.
        ZelTimerLoopDestruct(&tl);
        ThreadsZelTimerLoop::TearDown();
    }
    void Make(Watched &w, ZelTime period)
    {
        ASSERT_EQ(ZelWatchdogTimerConstruct(&w.wd, period, Watched::Callback, &w, ZelTimerLoopGetTimerManager(&tl)),
                  &w.wd);
    }
    // Moves time on, then waits until the loop has run everything due by then.
    void Advance(ZelTime duration)
    {
        // Passing the loop makes the clock wake its sleepers. Moving time alone would leave them
        // asleep in real time with due timers unexecuted.
        clock.Advance(duration, &tl);
        ASSERT_TRUE(clock.Settle(&tl));
    }
    bool Running(Watched &w)
    {
        // The expiry handler clears the flag on the loop thread, so it is read under the
        // watchdog's mutex.
        ZelMutexLock(&w.wd.mutex);
        const bool running = w.wd.running;
        ZelMutexUnlock(&w.wd.mutex);
        return running;
    }
    zeltest::VirtualClock clock; // outlives the loop
    ZelTimerLoop tl;
};

TEST_F(ThreadsZelWatchdogTimer, KicksKeepItQuietAndAWholePeriodWithoutOneFiresItOnce)
{
    Watched w;
    Make(w, 2 * kSec);
    EXPECT_EQ(ZelWatchdogTimerGetPeriod(&w.wd), 2 * kSec);
    EXPECT_TRUE(w.wd.enabled);
    EXPECT_FALSE(Running(w));
    ASSERT_TRUE(ZelWatchdogTimerStart(&w.wd));
    EXPECT_TRUE(Running(w));
    EXPECT_TRUE(ZelWatchdogTimerStart(&w.wd)); // already running: nothing changes
    const ZelTime kickingEnds = Now() + 3 * kSec;
    ZelTime lastKick = Now();
    // Thirty kicks, 100 ms apart, span 3 s. That exceeds the 2 s period, so a kick that failed to
    // restart it would let the watchdog fire in this loop.
    while (Now() < kickingEnds) {
        Advance(100 * kMs);
        lastKick = Now();
        EXPECT_TRUE(ZelWatchdogTimerKick(&w.wd));
    }
    // Stops one time unit short of the period counted from the last kick; the single unit added
    // afterwards must be what fires it.
    Advance(2 * kSec - 1);
    EXPECT_EQ(w.fired.Count(), 0u);
    clock.Advance(1, &tl);
    ASSERT_TRUE(w.fired.WaitFor(1));
    EXPECT_GE(Now() - lastKick, 2 * kSec);
    // Holds as soon as the event is seen, because the handler clears the flag before it calls the
    // owner.
    EXPECT_FALSE(Running(w));
    // Idle after firing: kicks change nothing until the owner starts it again.
    EXPECT_TRUE(ZelWatchdogTimerKick(&w.wd));
    EXPECT_FALSE(Running(w));
    Advance(3 * kSec);
    EXPECT_EQ(w.fired.Count(), 1u);
    ZelWatchdogTimerDestruct(&w.wd);
}

TEST_F(ThreadsZelWatchdogTimer, KickStopAndDisableOnAnIdleWatchdogChangeNothing)
{
    Watched w;
    Make(w, 10 * kMs);
    EXPECT_TRUE(ZelWatchdogTimerKick(&w.wd));
    EXPECT_TRUE(ZelWatchdogTimerStop(&w.wd));
    EXPECT_FALSE(Running(w));
    EXPECT_FALSE(ZelTimerPending(&w.wd.timer));
    EXPECT_TRUE(ZelWatchdogTimerDisable(&w.wd));
    EXPECT_FALSE(w.wd.enabled);
    EXPECT_TRUE(ZelWatchdogTimerStart(&w.wd)); // disabled for good
    // Start also returns true when it does nothing, so only the flag and the timer show that no
    // period began.
    EXPECT_FALSE(Running(w));
    EXPECT_FALSE(ZelTimerPending(&w.wd.timer));
    ZelWatchdogTimerDestruct(&w.wd);
}

TEST_F(ThreadsZelWatchdogTimer, StopOrDisableDuringAPeriodPreventsTheCallback)
{
    for (const bool disable : {false, true}) {
        Watched w;
        Make(w, 200 * kMs);
        ASSERT_TRUE(ZelWatchdogTimerStart(&w.wd));
        EXPECT_TRUE(disable ? ZelWatchdogTimerDisable(&w.wd) : ZelWatchdogTimerStop(&w.wd));
        EXPECT_FALSE(Running(w));
        EXPECT_FALSE(ZelTimerPending(&w.wd.timer));
        EXPECT_TRUE(ZelWatchdogTimerStart(&w.wd));
        EXPECT_EQ(Running(w), !disable);
        // The restart after a stop began a real period. It is stopped too, since the 400 ms below
        // would otherwise fire it.
        if (!disable) {
            EXPECT_TRUE(ZelWatchdogTimerStop(&w.wd));
        }
        Advance(400 * kMs);
        EXPECT_EQ(w.fired.Count(), 0u) << disable;
        ZelWatchdogTimerDestruct(&w.wd);
    }
}

TEST_F(ThreadsZelWatchdogTimer, TheOwnersCallbackMayStartItAgain)
{
    Watched w;
    Make(w, 5 * kMs);
    std::atomic<int> calls{0};
    w.onFire = [&](Watched &self) {
        // Calls 1 and 2 restart the watchdog and call 3 does not, giving three firings from one
        // outside start.
        if (++calls < 3) {
            EXPECT_TRUE(ZelWatchdogTimerStart(&self.wd));
        }
    };
    ASSERT_TRUE(ZelWatchdogTimerStart(&w.wd));
    for (std::size_t n = 1; n <= 3; ++n) {
        // The next period is already armed when the previous wait returns, so each 5 ms step meets
        // exactly one expiry.
        clock.Advance(5 * kMs, &tl);
        ASSERT_TRUE(w.fired.WaitFor(n));
    }
    Advance(50 * kMs);
    EXPECT_EQ(w.fired.Count(), 3u);
    EXPECT_FALSE(Running(w));
    ZelWatchdogTimerDestruct(&w.wd);
}

// Another thread starts the watchdog while the owner's callback runs and then kicks it: the start
// waits for the callback, so it must not hold the watchdog's lock meanwhile.
TEST_F(ThreadsZelWatchdogTimer, AStartWhileTheCallbackKicksDoesNotDeadlock)
{
    Watched w;
    Make(w, 5 * kMs);
    zeltest::Gate entered;
    std::atomic<int> calls{0};
    w.onFire = [&](Watched &self) {
        if (++calls > 1) return;
        entered.Open();
        // Kicks once the other thread is inside its start, waiting for this callback to return.
        EXPECT_TRUE(zeltest::WaitForTimerWaiter(&self.wd.timer));
        // The waiting start has already set the running flag, so this kick really restarts the
        // timer instead of returning early.
        EXPECT_TRUE(ZelWatchdogTimerKick(&self.wd));
    };
    ASSERT_TRUE(ZelWatchdogTimerStart(&w.wd));
    clock.Advance(5 * kMs, &tl);
    // By now the handler has cleared the running flag. A start made before that would find the
    // watchdog running and return without waiting for the callback.
    ASSERT_TRUE(entered.Wait());
    EXPECT_TRUE(ZelWatchdogTimerStart(&w.wd));
    // The kick and the start both armed the same timer, which holds one current block, so they
    // lead to one further expiry.
    clock.Advance(5 * kMs, &tl);
    ASSERT_TRUE(w.fired.WaitFor(2));
    ZelWatchdogTimerDestruct(&w.wd);
}

TEST_F(ThreadsZelWatchdogTimer, DestructWhileRunningLeavesNothingBehind)
{
    Watched w;
    Make(w, 3600 * kSec);
    ASSERT_TRUE(ZelWatchdogTimerStart(&w.wd));
    EXPECT_TRUE(ZelTimerPending(&w.wd.timer));
    ZelWatchdogTimerDestruct(&w.wd);
    EXPECT_EQ(w.wd.timer.status, ZEL_TIMER_INVALID);
    // The pending timer's block came from this allocator too; a fourth entry would mean that
    // destruction had kept it.
    EXPECT_EQ(ledger.outstanding(), 3u); // the manager's array and heap, the loop's array
}

// Needs no module set up, as the assertion fires before the loop is touched. GoogleTest runs
// suites with this name ending ahead of the others.
class ZelTimerLoopDeathTest : public ::testing::Test {};

TEST_F(ZelTimerLoopDeathTest, ALoopIsNeeded)
{
    // This style runs the test program afresh for the dying child instead of continuing from a
    // fork, which matters in a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZelTimerLoopGetTimerManager(nullptr),
                 ZelAssertionRegex("tl", "ZelTimerLoopGetTimerManager", "Os/ZelTimerLoop"));
}

} // namespace
