/*
 * Exercises the threading layer with real threads: the life cycle of a ZelThread, thread ids, exit
 * callbacks and sleeps, then the interruptable sleeper, mutexes, conditions and semaphores. The
 * ZelThread and sleeper tests run in fixtures that set up the clock and the thread module around
 * them, while the others stand alone and start std::threads. Bodies and callbacks report through
 * their void pointer into records on the test's stack, so a test joins the thread before it reads
 * them. Exit callbacks belong to the module and not to one thread, so tests take theirs out again
 * or uninitialise the module.
 */
#include "Os/ZelThread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelCondition.h"
#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelWaitUntil.h"

namespace {

class ThreadsZelThread : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a module that did
    // not come up.
    void SetUp() override
    {
        // The tests read the monotonic clock, and that read stops the process unless
        // ZelTimeInitialize has chosen a clock.
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
    }
    void TearDown() override { ZelThreadUninitialize(); }
};

// What a thread body saw of itself.
struct Observed {
    // The defaults differ from what a body that ran would store, so a body that never ran fails
    // the checks.
    ZelThread *current = nullptr;
    // Linux thread names take at most 16 bytes with their terminator, which is also the most
    // PR_GET_NAME writes.
    char osName[16] = {};
    bool handleIsCurrent = false;
    void *data = nullptr;
};

// Runs on the new thread, because the current thread, the OS name and the handle comparison all
// describe the caller. It takes no lock: the test reads the record after the join.
ZelInt32 ObservingBody(ZelThread *thread, void *data)
{
    auto *o = static_cast<Observed *>(data);
    o->current = ZelThreadGetCurrent();
    prctl(PR_GET_NAME, o->osName, 0, 0, 0);
    o->handleIsCurrent = ZelThreadIdIsCurrent(&thread->handle);
    o->data = data;
    // Differs from the exit code 0 of a thread that has only been constructed, so the join must
    // deliver the body's own result.
    return 42;
}

ZelInt32 ReturnSeven(ZelThread *, void *)
{
    return 7;
}

TEST_F(ThreadsZelThread, RunsItsBodyUnderItsNameAndGivesBackTheExitCode)
{
    // Longer than both limits: the thread keeps the first 31 characters, up to "u", and the OS
    // name keeps the first 15, "0123456789abcde".
    const std::string name = "0123456789abcdefghijklmnopqrstuvwxyzABCD"; // 40 characters
    Observed seen;
    ZelThread t;
    ASSERT_EQ(ZelThreadConstruct(&t, name.c_str(), ZelThreadGetPriorityNormal(), 0, ObservingBody, &seen), &t);
    EXPECT_EQ(std::string(t.name), name.substr(0, 31));
    EXPECT_EQ(t.state, ZEL_THREAD_STATE_CONSTRUCTED);
    EXPECT_EQ(t.exitCode, 0);
    ASSERT_TRUE(ZelThreadStart(&t));
    // A thread starts once. The second start is refused whether the body is still running or has
    // ended, and so is the one after the join.
    EXPECT_FALSE(ZelThreadStart(&t));
    EXPECT_EQ(ZelThreadJoin(&t), 42);
    EXPECT_EQ(t.state, ZEL_THREAD_STATE_JOINED);
    // Joining again gives the stored exit code instead of waiting on a handle that has already
    // been joined.
    EXPECT_EQ(ZelThreadJoin(&t), 42);
    EXPECT_FALSE(ZelThreadStart(&t));
    ZelThreadDestruct(&t);

    // These reads come after the join, which orders them behind the body's writes.
    EXPECT_EQ(seen.current, &t);
    EXPECT_STREQ(seen.osName, name.substr(0, 15).c_str());
    EXPECT_TRUE(seen.handleIsCurrent);
    EXPECT_EQ(seen.data, &seen);
    // The name is read after the destruct, so destructing must leave the name in the caller's
    // struct.
    EXPECT_STREQ(ZelThreadGetNameOrUnknown(&t), name.substr(0, 31).c_str());
    EXPECT_STREQ(ZelThreadGetNameOrUnknown(nullptr), "unknown");
}

TEST_F(ThreadsZelThread, NeverStartedThreadJoinsAtOnceWithZero)
{
    ZelThread t;
    ASSERT_NE(ZelThreadConstruct(&t, "idle", 0, 0, ReturnSeven, nullptr), nullptr);
    // With no body run there is nothing to wait for: the join returns the initial exit code and
    // leaves the state as it was.
    EXPECT_EQ(ZelThreadJoin(&t), 0);
    EXPECT_EQ(t.state, ZEL_THREAD_STATE_CONSTRUCTED);
    ZelThreadDestruct(&t);

    // Destructing a started thread joins it.
    ASSERT_NE(ZelThreadConstruct(&t, "joined-by-destruct", 0, 0, ReturnSeven, nullptr), nullptr);
    ASSERT_TRUE(ZelThreadStart(&t));
    ZelThreadDestruct(&t);
    // State and exit code are read from the struct after its destruct, so both must survive it.
    EXPECT_EQ(t.state, ZEL_THREAD_STATE_JOINED);
    EXPECT_EQ(t.exitCode, 7);
}

// Takes the expected limits from the policy of default thread attributes. On Linux that is
// SCHED_OTHER, where minimum and maximum are both 0, so normal is 0 and the priorities -1 and 1
// are refused.
TEST_F(ThreadsZelThread, PrioritiesOutsideThePolicyRangeAndRefusedStacksFailConstruction)
{
    const int lo = ZelThreadGetPriorityMin(), hi = ZelThreadGetPriorityMax();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int policy;
    pthread_attr_getschedpolicy(&attr, &policy);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(lo, sched_get_priority_min(policy));
    EXPECT_EQ(hi, sched_get_priority_max(policy));
    EXPECT_EQ(ZelThreadGetPriorityNormal(), (lo + hi) / 2);

    // Each row varies one thing. Stack size 0 is accepted although 1 byte is refused, so 0 cannot
    // be taken as a literal size; 1 << 20 asks for 1 MiB.
    struct {
        int priority;
        ZelSizeT stack;
        bool accepted;
    } const cases[] = {
        {lo, 0, true}, {hi, 0, true}, {lo - 1, 0, false}, {hi + 1, 0, false}, {lo, 1, false}, {lo, 1 << 20, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.priority) + " " + std::to_string(c.stack));
        ZelThread t;
        ZelThread *r = ZelThreadConstruct(&t, "prio", c.priority, c.stack, ReturnSeven, nullptr);
        // A refused construction leaves no thread behind, so this path neither starts, joins nor
        // destructs it.
        if (!c.accepted) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, &t);
        ASSERT_TRUE(ZelThreadStart(&t));
        EXPECT_EQ(ZelThreadJoin(&t), 7);
        ZelThreadDestruct(&t);
    }
}

TEST_F(ThreadsZelThread, ThreadsOfOtherOriginsHaveNoZelThread)
{
    // Starts as a non-null value that is never dereferenced, so the nullptr seen later proves that
    // the other thread stored its answer.
    ZelThread *seen = reinterpret_cast<ZelThread *>(1);
    std::thread([&] { seen = ZelThreadGetCurrent(); }).join();
    EXPECT_EQ(seen, nullptr);
    // The thread running the tests was not started by ZelThreadStart either.
    EXPECT_EQ(ZelThreadGetCurrent(), nullptr);
    EXPECT_FALSE(ZelThreadSetCpuSet(nullptr, nullptr));
    EXPECT_TRUE(ZelPlatformHookQuery());
    EXPECT_TRUE(ZelPlatformHookInitialize(true));
    ZelPlatformHookUninitialize();
}

TEST_F(ThreadsZelThread, ThreadIdsCompareCopyAndHashByHandle)
{
    const ZelThreadId self = ZelThreadIdGetCurrent();
    ZelThreadId copy;
    EXPECT_EQ(ZelThreadIdConstructCopy(&copy, &self), &copy);
    EXPECT_TRUE(ZelThreadIdEqual(&copy, &self));
    EXPECT_TRUE(ZelThreadIdIsCurrent(&copy));
    // The hash is the pthread handle itself as a number, which relies on pthread_t being an
    // integer type, as it is on Linux.
    EXPECT_EQ(ZelThreadIdHash(&copy), (ZelSizeT)pthread_self());
    ZelThreadId other;
    // The other thread has ended when its id is compared. A handle may be reused after a join, but
    // not the handle of the test's own thread, which is still running.
    std::thread([&] { other = ZelThreadIdGetCurrent(); }).join();
    EXPECT_FALSE(ZelThreadIdEqual(&other, &self));
    EXPECT_FALSE(ZelThreadIdIsCurrent(&other));
    ZelThreadIdDestruct(&copy);
}

// Exit callbacks record (callback name, thread) in order.
struct ExitLog {
    // Filled by the exiting thread without a lock, and read by the test after that thread has been
    // joined.
    std::vector<std::pair<std::string, ZelThread *>> calls;
};

void ExitA(ZelThread *t, void *data)
{
    static_cast<ExitLog *>(data)->calls.emplace_back("A", t);
}
void ExitB(ZelThread *t, void *data)
{
    static_cast<ExitLog *>(data)->calls.emplace_back("B", t);
}
void ExitD(ZelThread *t, void *data)
{
    static_cast<ExitLog *>(data)->calls.emplace_back("D", t);
}
// Removes itself and registers D while the callbacks run: affects only later threads.
void ExitC(ZelThread *t, void *data)
{
    static_cast<ExitLog *>(data)->calls.emplace_back("C", t);
    // Both calls must return while the callbacks are running, so the callbacks cannot run under a
    // plain lock on the list.
    EXPECT_TRUE(ZelThreadRemoveExitCallback(ExitC, data));
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitD, data));
}

// Runs one thread through its whole life and returns a copy of what the log then holds. The join
// comes before the read, so the callbacks have finished. The caller owns the thread struct, so its
// address can be compared with the recorded one, and the struct can be reused for the next run.
// Only the given log is cleared; a second log has to be cleared by the test.
std::vector<std::pair<std::string, ZelThread *>> RunOneThread(ExitLog &log, ZelThread &t)
{
    log.calls.clear();
    EXPECT_NE(ZelThreadConstruct(&t, "exiting", 0, 0, ReturnSeven, nullptr), nullptr);
    EXPECT_TRUE(ZelThreadStart(&t));
    ZelThreadJoin(&t);
    ZelThreadDestruct(&t);
    return log.calls;
}

TEST_F(ThreadsZelThread, ExitCallbacksRunOnceEachInRegistrationOrder)
{
    ExitLog log, other;
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitA, &log));
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitB, &log));
    // Adding a pair that is already registered still reports true, and the run below shows A once
    // for this log.
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitA, &log)); // already there: kept once
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitA, &other)); // other data: a pair of its own
    ZelThread t;
    using Calls = std::vector<std::pair<std::string, ZelThread *>>;
    EXPECT_EQ(RunOneThread(log, t), (Calls{{"A", &t}, {"B", &t}}));
    EXPECT_EQ(other.calls, (Calls{{"A", &t}}));

    // Removal needs the same callback and the same data: it fails for a pair already removed and
    // for one never added, and leaves A with the other log in place.
    EXPECT_TRUE(ZelThreadRemoveExitCallback(ExitA, &log));
    EXPECT_FALSE(ZelThreadRemoveExitCallback(ExitA, &log));
    EXPECT_FALSE(ZelThreadRemoveExitCallback(ExitD, &log));
    EXPECT_TRUE(ZelThreadRemoveExitCallback(ExitA, &other));
    other.calls.clear();
    EXPECT_EQ(RunOneThread(log, t), (Calls{{"B", &t}}));
    EXPECT_TRUE(other.calls.empty());

    // Callbacks may change the list while they run; the running thread keeps its copy.
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitC, &log));
    // The list holds B and C when the thread exits. C swaps itself for D, yet D does not run for
    // this thread; the next one sees B and D.
    EXPECT_EQ(RunOneThread(log, t), (Calls{{"B", &t}, {"C", &t}}));
    EXPECT_EQ(RunOneThread(log, t), (Calls{{"B", &t}, {"D", &t}}));
    // C has already removed itself, so B and D are what is left. Their data is a log on this
    // stack, which must not be used once the test returns.
    EXPECT_TRUE(ZelThreadRemoveExitCallback(ExitB, &log));
    EXPECT_TRUE(ZelThreadRemoveExitCallback(ExitD, &log));

    // Threads of other origins run no exit callbacks.
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitA, &log));
    log.calls.clear();
    std::thread([] {}).join();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(ZelThreadRemoveExitCallback(ExitA, &log));
}

TEST_F(ThreadsZelThread, ExitCallbackNodesThatCannotBeAllocatedChangeNothing)
{
    ZelLedgerAllocator ledger;
    // From here on the callback nodes come from the ledger, which can refuse requests and counts
    // what has not been given back.
    ZelAllocator *before = ZelThreadSetExitCallbackAllocator_(ledger);
    ExitLog log;
    ledger.refuseAll();
    EXPECT_FALSE(ZelThreadAddExitCallback(ExitA, &log));
    ledger.refuseNone();
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitA, &log));
    EXPECT_TRUE(ZelThreadAddExitCallback(ExitB, &log));
    // One node for each registered pair; the refused attempt left nothing behind.
    EXPECT_EQ(ledger.outstanding(), 2u);

    // The thread's private copy of the list cannot be completed: no callback runs for it.
    for (std::size_t k = 1; k <= 2; ++k) {
        // With k = 1 the first node of the copy is refused. With k = 2 the second is, after the
        // first was allocated, and that one must be freed again: the count is back at 2.
        ledger.refuseNth(k);
        ZelThread t;
        EXPECT_TRUE(RunOneThread(log, t).empty());
        EXPECT_EQ(ledger.outstanding(), 2u);
    }
    ledger.refuseNone();
    ZelThread t;
    // With allocations allowed again both callbacks run, and the copy has been freed by the time
    // the thread is joined.
    EXPECT_EQ(RunOneThread(log, t).size(), 2u);
    EXPECT_EQ(ledger.outstanding(), 2u);

    // Uninitialising frees what is still registered.
    ZelThreadUninitialize();
    EXPECT_EQ(ledger.outstanding(), 0u);
    ASSERT_TRUE(ZelThreadInitialize());
    ZelThreadSetExitCallbackAllocator_(before);
}

TEST_F(ThreadsZelThread, SleepsLastAtLeastTheirTimeAndNegativeOnesNone)
{
    // Nothing is measured for these four calls. A negative duration or a past deadline taken as a
    // long wait would show as a test that does not end.
    ZelThreadSleep(-5);
    ZelThreadSleep(INT64_MIN);
    ZelThreadSleepUntil(0);
    ZelThreadSleepUntil(INT64_MIN);
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelThreadSleep(2000000);
    // Only the lower bound of 2 ms is checked, since the scheduler may wake a thread later by any
    // amount.
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime() - start, 2000000);
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + 2000000;
    ZelThreadSleepUntil(deadline);
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime(), deadline);
}

// Adds one sleeper to the thread fixture, built after the base set-up and destructed before the
// base tear-down.
class ThreadsZelInterruptableSleeper : public ThreadsZelThread {
protected:
    void SetUp() override
    {
        ThreadsZelThread::SetUp();
        ASSERT_EQ(ZelInterruptableSleeperConstruct(&sleeper), &sleeper);
    }
    void TearDown() override
    {
        ZelInterruptableSleeperDestruct(&sleeper);
        ThreadsZelThread::TearDown();
    }
    ZelInterruptableSleeper sleeper;
};

TEST_F(ThreadsZelInterruptableSleeper, AWakeBeforeTheSleepIsKeptForIt)
{
    EXPECT_TRUE(ZelInterruptableSleeperWake(&sleeper));
    // True means a wake ended the sleep. If the earlier wake were lost, this call would not
    // return.
    EXPECT_TRUE(ZelInterruptableSleeperSleep(&sleeper, ZEL_TIME_INFINITE));
    // The first sleep has used up the wake, so a sleep of no length ends by its deadline and gives
    // false.
    EXPECT_FALSE(ZelInterruptableSleeperSleep(&sleeper, 0));
    // Two wakes are one.
    ZelInterruptableSleeperWake(&sleeper);
    ZelInterruptableSleeperWake(&sleeper);
    EXPECT_TRUE(ZelInterruptableSleeperSleepUntil(&sleeper, ZEL_TIME_INFINITE));
    // Had the two wakes been counted, this sleep would have found the second one and given true.
    EXPECT_FALSE(ZelInterruptableSleeperSleepUntil(&sleeper, 0));
}

TEST_F(ThreadsZelInterruptableSleeper, DeadlinesPassWithoutAWake)
{
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    EXPECT_FALSE(ZelInterruptableSleeperSleep(&sleeper, 0));
    // Negative durations and deadlines in the past end at once like zero, down to the smallest
    // 64-bit value.
    EXPECT_FALSE(ZelInterruptableSleeperSleep(&sleeper, -1000));
    EXPECT_FALSE(ZelInterruptableSleeperSleep(&sleeper, 1000000));
    EXPECT_FALSE(ZelInterruptableSleeperSleepUntil(&sleeper, start - ZEL_NSECS_PER_SEC));
    EXPECT_FALSE(ZelInterruptableSleeperSleepUntil(&sleeper, INT64_MIN));
    // The wall clock may step, so only the relative sleep bounds the elapsed monotonic time.
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime() - start, 0);
}

TEST_F(ThreadsZelInterruptableSleeper, AnotherThreadEndsAnEndlessSleep)
{
    for (int absolute = 0; absolute < 2; ++absolute) {
        std::atomic<bool> done{false};
        std::thread sleeperThread([&] {
            // The relative case uses one less than infinite, which overflows when added to the
            // current time and therefore has to count as no deadline.
            EXPECT_TRUE(absolute ? ZelInterruptableSleeperSleepUntil(&sleeper, ZEL_TIME_INFINITE)
                                 : ZelInterruptableSleeperSleep(&sleeper, ZEL_TIME_INFINITE - 1));
            done = true;
        });
        // Whether the wake comes before or during the sleep, the sleep ends with it.
        ZelInterruptableSleeperWake(&sleeper);
        // Returns only if the wake reached the sleeper, because neither sleep has a deadline to
        // end it.
        sleeperThread.join();
        EXPECT_TRUE(done);
    }
}

TEST(ThreadsZelInterruptableSleeperDeadline, MonotonicAndRelativeTimesBecomeWallClockDeadlines)
{
    ASSERT_TRUE(ZelTimeInitialize());
    struct timespec ts;
    // False means that there is no deadline to wait for, and holds for infinite both as a duration
    // and as a monotonic time.
    EXPECT_FALSE(ZelInterruptableSleeperGetRealRelativeTimespec(ZEL_TIME_INFINITE, false, &ts));
    EXPECT_FALSE(ZelInterruptableSleeperGetRealRelativeTimespec(ZEL_TIME_INFINITE, true, &ts));
    // Far beyond what 64-bit nanoseconds can express from now: no deadline rather than a wrap.
    EXPECT_FALSE(ZelInterruptableSleeperGetRealRelativeTimespec(ZEL_TIME_INFINITE - 1, false, &ts));
    // A duration of zero gives the epoch itself and not the current time: a deadline that has
    // already passed.
    ASSERT_TRUE(ZelInterruptableSleeperGetRealRelativeTimespec(0, false, &ts));
    EXPECT_EQ(ts.tv_sec, 0);
    EXPECT_EQ(ts.tv_nsec, 0);

    auto wallNow = [] { return ZelTimeGetCurrentWallTime(); };
    auto asTime = [](const struct timespec &t) { return (ZelTime)t.tv_sec * ZEL_NSECS_PER_SEC + t.tv_nsec; };
    const ZelTime d = 3 * ZEL_NSECS_PER_SEC + 250;
    // The conversion reads the wall clock somewhere between these two readings, so its result must
    // lie between before + d and after + d, with d being 3000000250 ns.
    ZelTime before = wallNow();
    ASSERT_TRUE(ZelInterruptableSleeperGetRealRelativeTimespec(d, false, &ts));
    ZelTime after = wallNow();
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_LT(ts.tv_nsec, ZEL_NSECS_PER_SEC);
    EXPECT_LE(before + d, asTime(ts));
    EXPECT_LE(asTime(ts), after + d);

    before = wallNow();
    ASSERT_TRUE(ZelInterruptableSleeperGetRealRelativeTimespec(ZelTimeGetCurrentMonotonicTime() + d, true, &ts));
    after = wallNow();
    // The two clocks are read back to back: the deadline sits d after "now" within the reads
    // (with room for a preemption between the two reads of a loaded machine).
    EXPECT_LE(before + d - 100000000, asTime(ts));
    EXPECT_LE(asTime(ts), after + d);
    // Deadlines before the epoch are already past.
    ASSERT_TRUE(ZelInterruptableSleeperGetRealRelativeTimespec(INT64_MIN + 1, false, &ts));
    EXPECT_EQ(asTime(ts), 0);
}

TEST(ThreadsZelSync, RecursiveMutexesNestAndPlainOnesExcludeOtherThreads)
{
    ZelMutex recursive, plain;
    ASSERT_EQ(ZelMutexConstruct(&recursive, ZEL_MUTEX_TYPE_RECURSIVE), &recursive);
    ASSERT_EQ(ZelMutexConstruct(&plain, ZEL_MUTEX_TYPE_DEFAULT), &plain);
    // The log is up only for the mutex module's category. Both mutexes are constructed before it
    // and locked after it is gone, so neither step depends on it.
    ASSERT_TRUE(ZelLogInitialize());
    EXPECT_TRUE(ZelMutexInitialize());
    EXPECT_STREQ(ZelLogCategoryGetName(zelMutexLogCategory_), "ZelMutex");
    ZelLogUninitialize();
    ZelMutexLock(&recursive);
    EXPECT_TRUE(ZelMutexTryLock(&recursive));
    ZelMutexLock(&plain);
    // Both start as true, so the false values below must come from the other thread's attempts.
    bool otherGotPlain = true, otherGotRecursive = true;
    std::thread([&] {
        // The attempts need another thread: the owner could take the recursive mutex again and
        // would prove nothing about exclusion.
        otherGotPlain = ZelMutexTryLock(&plain);
        otherGotRecursive = ZelMutexTryLock(&recursive);
    }).join();
    EXPECT_FALSE(otherGotPlain);
    EXPECT_FALSE(otherGotRecursive);
    ZelMutexUnlock(&plain);
    ZelMutexUnlock(&recursive);
    // The mutex was locked twice, so it becomes free for other threads at this second unlock.
    ZelMutexUnlock(&recursive);
    std::thread([&] {
        otherGotRecursive = ZelMutexTryLock(&recursive);
        // A mutex must be unlocked by the thread that locked it, and must not be destructed while
        // held.
        if (otherGotRecursive) ZelMutexUnlock(&recursive);
    }).join();
    EXPECT_TRUE(otherGotRecursive);
    ZelMutexDestruct(&plain);
    ZelMutexDestruct(&recursive);
}

// Passes wake-ups as tokens: a waiter sleeps while go is 0 and takes one token when it leaves. The
// counters are plain ints because the threads touch them under the mutex.
TEST(ThreadsZelSync, ConditionWaitersAreCountedAndWokenByNotifications)
{
    ZelMutex mutex;
    ZelCondition cond;
    ASSERT_NE(ZelMutexConstruct(&mutex, ZEL_MUTEX_TYPE_DEFAULT), nullptr);
    ASSERT_EQ(ZelConditionConstruct(&cond, &mutex), &cond);
    EXPECT_EQ(cond.mutex, &mutex);
    EXPECT_EQ(cond.waiterCount, 0);
    int ready = 0;
    int go = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            ZelMutexLock(&mutex);
            // Counted before the wait but under the same lock, so the test cannot see ready at 3
            // with a waiter that still has to check go.
            ++ready;
            while (go == 0) ZelConditionWait(&cond);
            --go;
            ZelMutexUnlock(&mutex);
        });
    }
    // Wait (bounded) until all three are inside their wait.
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&mutex);
        // Notifying before all three wait would leave the later count of two waiters unproven.
        const bool all = ready == 3 && cond.waiterCount == 3;
        ZelMutexUnlock(&mutex);
        return all;
    }));
    ZelMutexLock(&mutex);
    // One token and one notification: a single waiter brings go back to 0 and two remain waiting.
    go = 1;
    ZelConditionNotify(&cond);
    ZelMutexUnlock(&mutex);
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&mutex);
        const bool one = go == 0 && cond.waiterCount == 2;
        ZelMutexUnlock(&mutex);
        return one;
    }));
    ZelMutexLock(&mutex);
    // Two tokens for the two remaining waiters, taken one after the other as each gets the mutex:
    // 2, 1, 0.
    go = 2;
    ZelConditionNotifyAll(&cond);
    ZelMutexUnlock(&mutex);
    for (auto &w : waiters) w.join();
    // Read without the mutex, which is fine once all waiters have been joined.
    EXPECT_EQ(cond.waiterCount, 0);
    // The condition holds a pointer to the mutex, so it goes first.
    ZelConditionDestruct(&cond);
    ZelMutexDestruct(&mutex);
}

TEST(ThreadsZelSync, SemaphoreCountsReleasesForAcquirers)
{
    ZelSemaphore sem;
    ASSERT_EQ(ZelSemaphoreConstruct(&sem, 2), &sem);
    // The initial count of 2 lets both acquires pass without a release, leaving 0 for the thread
    // below.
    ZelSemaphoreAcquire_(&sem);
    ZelSemaphoreAcquire_(&sem);
    std::atomic<int> acquired{0};
    std::thread t([&] {
        ZelSemaphoreAcquire_(&sem);
        ++acquired;
        ZelSemaphoreAcquire_(&sem);
        ++acquired;
    });
    // Each release lets one acquire of the thread through, whether it comes before or after that
    // thread begins to wait.
    ZelSemaphoreRelease_(&sem);
    ZelSemaphoreRelease_(&sem);
    t.join();
    EXPECT_EQ(acquired, 2);
    int value = -1;
    // Two initial units and two releases, less four acquires, leave 0; the starting -1 shows that
    // the call wrote the value.
    sem_getvalue(&sem.sem, &value);
    EXPECT_EQ(value, 0);
    ZelSemaphoreDestruct(&sem);
}

} // namespace
