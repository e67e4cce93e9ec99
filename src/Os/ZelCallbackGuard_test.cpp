/*
 * Exercises the guard and the gate from several threads in a fixed order, checking who waits, who
 * is refused and what the counters hold afterwards. Tests post entries, leaves and stops to worker
 * threads, then poll the guard's waiter count or the gate's state before taking the step that
 * should release a waiter. Two stress tests drop the fixed order and race raising threads against
 * a stop or a close. A ledger allocator refuses chosen allocations and shows whether memory is
 * still held at the end, and death tests match the assertions raised by unbalanced use.
 */
#include "Os/ZelCallbackGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

// A thread that runs the functions handed to it, one after the other, so that a test can place
// entries, leaves and stops on chosen threads in a chosen order.
class Worker {
public:
    // The thread starts in this initializer and uses the queue at once, so thread_ has to stay the
    // last member: the mutex, the condition variable, the deque and done_ must exist before Loop
    // runs.
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker()
    {
        // The flag is set by a task on the worker itself, so done_ needs no lock and tasks queued
        // earlier still run first. A task that never returns would make the join hang.
        Post([this] { done_ = true; });
        thread_.join();
    }
    // Returns without waiting, so a test can post a call that is expected to block and watch it
    // through the future. Whatever the function captures by reference must outlive its execution.
    std::future<void> Post(std::function<void()> fn)
    {
        // std::function needs a copyable callable and a packaged_task can only be moved, so the
        // queued lambda holds it through a shared pointer.
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
        std::future<void> f = task->get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([task] { (*task)(); });
        }
        cv_.notify_one();
        return f;
    }
    // Blocks the caller until the function has run on the worker, which makes consecutive Run
    // calls on different workers strictly ordered. Calling it from the same worker would wait
    // forever, as the queue cannot advance. A non-void result type must be default constructible
    // and assignable.
    template <typename F> auto Run(F fn) -> decltype(fn())
    {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            Post(fn).get();
        } else {
            R r{};
            Post([&] { r = fn(); }).get();
            return r;
        }
    }

private:
    void Loop()
    {
        while (!done_) {
            // Declared inside the loop so that a task's captures are released before the next
            // wait.
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !tasks_.empty(); });
                fn = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs without the queue's mutex, so Post stays usable while a task is blocked in a
            // stop or a close.
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    std::thread thread_;
};

// Waits (bounded) until `n` threads wait on the guard's condition.
void WaitForStoppers(ZelCallbackGuard *g, int n)
{
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&g->mutex);
        const int waiting = g->condition.waiterCount;
        ZelMutexUnlock(&g->mutex);
        return waiting == n;
    })) << "no stopper waited";
}

// Reads the state under the gate's own mutex, so a state it sees was published by a closer that
// has since let go of that mutex.
void WaitForGateState(ZelCallbackGate *gate, int state)
{
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelMutexLock(&gate->mutex);
        const int now = gate->state;
        ZelMutexUnlock(&gate->mutex);
        return now == state;
    })) << "the gate never reached state " << state;
}

// A zero timeout makes this a poll. False says that the task has not finished yet, not that it is
// blocked, so callers first wait until the stopper or closer is known to be waiting. The future
// must not have been consumed by get.
bool IsReady(std::future<void> &f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The guard is built and torn down around the test body while the workers live on until the
// fixture is destroyed. Destruct asserts that nobody is inside, so a test has to balance its
// successful entries with leaves.
class ThreadsZelCallbackGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_EQ(ZelCallbackGuardConstruct(&g, ledger), &g);
        // The growth test depends on this starting size: two mapped threads fit, a third asks for
        // more buckets.
        EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTBucketCount(&g.threads), 2u);
    }
    void TearDown() override
    {
        ZelCallbackGuardDestruct(&g);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelLedgerAllocator ledger;
    ZelCallbackGuard g;
    Worker a, b;
};

TEST_F(ThreadsZelCallbackGuard, StopWaitsForTheCallbackOfAnotherThread)
{
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    EXPECT_FALSE(ZelCallbackGuardIsStopping(&g));
    std::future<void> stop = b.Post([&] { ZelCallbackGuardStop(&g); });
    WaitForStoppers(&g, 1);
    EXPECT_FALSE(IsReady(stop));
    EXPECT_TRUE(ZelCallbackGuardIsStopping(&g));
    // The refusal also applies to a thread that was never inside. It adds nothing to the count, so
    // no leave is owed here.
    EXPECT_FALSE(ZelCallbackGuardEnterCallback(&g));
    // The count goes from 1 to 0 while stopping, which is the combination that yields true and
    // lets the stopper go.
    EXPECT_TRUE(a.Run([&] { return ZelCallbackGuardLeaveCallback(&g); })); // the last one out
    stop.get();
    EXPECT_EQ(g.runningCount, 0u);
    ZelCallbackGuardReset(&g);
    EXPECT_FALSE(ZelCallbackGuardIsStopping(&g));
    ASSERT_TRUE(ZelCallbackGuardEnterCallback(&g));
    EXPECT_FALSE(ZelCallbackGuardLeaveCallback(&g)); // not stopping: nobody to tell
    // A stop with nobody inside returns at once.
    ZelCallbackGuardStop(&g);
    ZelCallbackGuardReset(&g);
}

TEST_F(ThreadsZelCallbackGuard, StopFromInsideItsOwnCallbackReturnsAtOnce)
{
    a.Run([&] {
        ASSERT_TRUE(ZelCallbackGuardEnterCallback(&g));
        ASSERT_TRUE(ZelCallbackGuardEnterCallback(&g));
        EXPECT_TRUE(ZelCallbackGuardIsCurrentThreadExecuting(&g));
        // Two entries are open, both held by this thread. Waiting for them would block the very
        // thread that has to leave them.
        ZelCallbackGuardStop(&g);
        EXPECT_TRUE(ZelCallbackGuardIsStopping(&g));
        // Being inside already gives no exemption: a nested entry is refused during a stop as
        // well.
        EXPECT_FALSE(ZelCallbackGuardEnterCallback(&g));
    });
    EXPECT_FALSE(b.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    EXPECT_FALSE(ZelCallbackGuardIsCurrentThreadExecuting(&g));
    // The refused entries on both threads left the count at the two that succeeded.
    EXPECT_EQ(g.runningCount, 2u);
    a.Run([&] {
        // The count drops from 2 to 1, so this is not the last one out even though the guard is
        // stopping.
        EXPECT_FALSE(ZelCallbackGuardLeaveCallback(&g));
        ZelCallbackGuardReset(&g); // allowed from inside
        // After the reset the count goes 1, 2, 1 with no stop in force, so the leave reports
        // false. The second stop then makes the final leave, from 1 to 0, report true.
        EXPECT_TRUE(ZelCallbackGuardEnterCallback(&g));
        EXPECT_FALSE(ZelCallbackGuardLeaveCallback(&g));
        ZelCallbackGuardStop(&g);
        EXPECT_TRUE(ZelCallbackGuardLeaveCallback(&g));
    });
    EXPECT_EQ(g.runningCount, 0u);
    EXPECT_EQ(g.mainCallbackRunningCount, 0u);
    ZelCallbackGuardReset(&g);
}

TEST_F(ThreadsZelCallbackGuard, TheFirstThreadInStaysMainWhileOthersAreCountedInTheMap)
{
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    ASSERT_TRUE(b.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    ASSERT_TRUE(b.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    // Worker a entered at count 0 and is held in the main fields, so the map has a single entry,
    // for b with count 2. The total is 1 + 2 = 3.
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 1u);
    EXPECT_EQ(g.runningCount, 3u);
    EXPECT_TRUE(b.Run([&] { return ZelCallbackGuardIsCurrentThreadExecuting(&g); }));
    EXPECT_FALSE(a.Run([&] { return ZelCallbackGuardLeaveCallback(&g); }));
    // Worker a is still recorded as the main thread but its own count is 0, so the identity alone
    // does not mean that it is executing.
    EXPECT_FALSE(a.Run([&] { return ZelCallbackGuardIsCurrentThreadExecuting(&g); }));
    // The total is still 2 from b, so this entry does not choose a new main thread. It raises a's
    // main count from 0 to 1 and leaves the map alone.
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    EXPECT_TRUE(a.Run([&] { return ZelThreadIdIsCurrent(&g.mainThread); }));
    EXPECT_EQ(g.mainCallbackRunningCount, 1u);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 1u);
    a.Run([&] { ZelCallbackGuardLeaveCallback(&g); });
    b.Run([&] { ZelCallbackGuardLeaveCallback(&g); });
    // After b's first leave its nesting count is 1, so the map entry must stay. The second leave
    // brings it to 0 and erases it.
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 1u);
    b.Run([&] { ZelCallbackGuardLeaveCallback(&g); });
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 0u);
    EXPECT_EQ(g.runningCount, 0u);
    EXPECT_EQ(g.mainCallbackRunningCount, 0u);
}

TEST_F(ThreadsZelCallbackGuard, ResetReleasesWaitingStoppersWhileCallbacksStillRun)
{
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    std::future<void> stop = b.Post([&] { ZelCallbackGuardStop(&g); });
    Worker c;
    std::future<void> stop2 = c.Post([&] { ZelCallbackGuardStop(&g); });
    // Both stops must be waiting before the reset. A stop that started after it would wait for a's
    // callback, which leaves only after both futures are collected, and the test would hang.
    WaitForStoppers(&g, 2);
    a.Run([&] { ZelCallbackGuardReset(&g); });
    stop.get();
    stop2.get();
    // The stoppers returned although a is still inside: a reset ends their wait without the
    // callbacks having left. A returned stop therefore proves an idle guard only if no reset came
    // in between.
    EXPECT_EQ(g.runningCount, 1u);
    EXPECT_FALSE(ZelCallbackGuardIsStopping(&g));
    EXPECT_FALSE(a.Run([&] { return ZelCallbackGuardLeaveCallback(&g); }));
}

TEST_F(ThreadsZelCallbackGuard, AnEntryWithoutMemoryForItsCountIsRefusedAndUndone)
{
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    ledger.refuseAll();
    // Worker b is not the main thread and needs a new map entry, which cannot be allocated. The
    // failed entry must leave the total at 1, or a later stop would wait for a leave that never
    // comes.
    EXPECT_FALSE(b.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    EXPECT_EQ(g.runningCount, 1u);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 0u);
    // The main thread nests without the map.
    EXPECT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    ledger.refuseNone();
    ASSERT_TRUE(b.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    b.Run([&] { ZelCallbackGuardLeaveCallback(&g); });
    a.Run([&] { ZelCallbackGuardLeaveCallback(&g); });
    a.Run([&] { ZelCallbackGuardLeaveCallback(&g); });
    EXPECT_EQ(g.runningCount, 0u);
}

TEST_F(ThreadsZelCallbackGuard, AMapThatCannotGrowStillCountsNewThreads)
{
    Worker c, d;
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    ASSERT_TRUE(b.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    ASSERT_TRUE(c.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTBucketCount(&g.threads), 2u);
    // The third thread in the map needs more buckets first; refused, the map only gets fuller.
    ledger.refuseNth(1);
    ASSERT_TRUE(d.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    EXPECT_EQ(ledger.refusals(), 1u);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTBucketCount(&g.threads), 2u);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 3u);
    // Leaving in this order looks up and erases entries in the overfull map, then ends with a,
    // which has no map entry.
    for (Worker *w : {&d, &c, &b, &a}) EXPECT_FALSE(w->Run([&] { return ZelCallbackGuardLeaveCallback(&g); }));
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 0u);
    EXPECT_EQ(g.runningCount, 0u);
}

TEST_F(ThreadsZelCallbackGuard, AfterAStopFromOutsideNoCallbackRunsAnywhere)
{
    // Raised after an entry and lowered before the matching leave, so a nonzero value means that
    // some thread is within an outer entry.
    std::atomic<int> inside{0};
    std::atomic<bool> quit{false};
    std::vector<std::thread> raisers;
    for (int i = 0; i < 4; ++i) {
        raisers.emplace_back([&] {
            while (!quit) {
                if (!ZelCallbackGuardEnterCallback(&g)) continue;
                ++inside;
                // A stop may begin between the outer and the nested entry. The nested one is then
                // refused and must not be left, while the outer one still has to be.
                if (ZelCallbackGuardEnterCallback(&g)) ZelCallbackGuardLeaveCallback(&g); // nested
                --inside;
                ZelCallbackGuardLeaveCallback(&g);
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        ZelCallbackGuardStop(&g);
        // Entries stay refused until the reset below, so the value cannot rise between the stop's
        // return and this check. The reset, coming from a thread outside, also needs the count to
        // be 0.
        EXPECT_EQ(inside.load(), 0);
        ZelCallbackGuardReset(&g);
    }
    quit = true;
    for (auto &t : raisers) t.join();
    EXPECT_EQ(g.runningCount, 0u);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&g.threads), 0u);
}

// The guard's conditions write their debug records ("x=%p, waiterCount=%d", category ZelMutex)
// to a log listener whose delivery enters this same guard, the way a listener group's delivery
// does: a stop that waits, the last callback's leave during it and the reset each reach the
// listener without the guard's mutex held, so none of them waits for itself or for the thread
// delivering. Records of a stop under way are refused, those after the reset taken.
TEST_F(ThreadsZelCallbackGuard, ItsConditionRecordsReachALogListenerThatEntersTheGuardWithoutWaiting)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelMutexInitialize());
    // The counters are atomic because the records come from stops, leaves and resets made on
    // different workers.
    struct Entering {
        ZelLogListener listener;
        ZelCallbackGuard *guard;
        std::atomic<int> taken{0}, refused{0};
    } entering;
    entering.guard = &g;
    ZelLogListenerConstruct(
        &entering.listener,
        [](ZelLogListener *l, const ZelLogRecord *) {
            // The callback is a captureless lambda, so it reaches the guard and the counters
            // through the listener's data pointer.
            auto *self = static_cast<Entering *>(l->data);
            if (!ZelCallbackGuardEnterCallback(self->guard)) {
                ++self->refused;
                return;
            }
            ++self->taken;
            ZelCallbackGuardLeaveCallback(self->guard);
        },
        &entering, ledger);
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&entering.listener, "=debug@ZelMutex", false));
    ASSERT_TRUE(ZelLogAddListener(&entering.listener));
    // A plain get would block forever if a stop, leave or reset waited for itself, so the wait is
    // limited first.
    const auto bounded = [](std::future<void> &f) {
        if (f.wait_for(zeltest::kPatience) != std::future_status::ready) zeltest::EndDeadlocked("a guard's stop, leave or reset");
        f.get();
    };

    // Nobody inside: the reset's record is taken.
    std::future<void> quiet = b.Post([&] {
        ZelCallbackGuardStop(&g);
        ZelCallbackGuardReset(&g);
    });
    bounded(quiet);
    // One taken and none refused also shows that a stop with nobody to wait for writes no record:
    // it would have been refused while stopping.
    EXPECT_EQ(entering.taken.load(), 1);
    EXPECT_EQ(entering.refused.load(), 0);

    // A callback inside: the waiting stop's record and the last leave's are refused (the guard is
    // stopping), the reset's is taken.
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGuardEnterCallback(&g); }));
    std::future<void> stop = b.Post([&] { ZelCallbackGuardStop(&g); });
    WaitForStoppers(&g, 1);
    std::future<void> leave = a.Post([&] { EXPECT_TRUE(ZelCallbackGuardLeaveCallback(&g)); });
    bounded(leave);
    bounded(stop);
    std::future<void> reset = b.Post([&] { ZelCallbackGuardReset(&g); });
    bounded(reset);
    // The waiting stop and the last leave add one refusal each, 0 to 2. The reset adds one taken
    // record, 1 to 2.
    EXPECT_EQ(entering.refused.load(), 2);
    EXPECT_EQ(entering.taken.load(), 2);
    EXPECT_EQ(g.runningCount, 0u);

    // The listener lives on this stack frame and points at the guard, so it is removed and
    // destructed before either goes away.
    EXPECT_TRUE(ZelLogRemoveListener(&entering.listener));
    ZelLogListenerDestruct(&entering.listener);
    ZelLogUninitialize();
}

TEST(ThreadsZelCallbackGuardConstruct, ConstructionWithoutMemoryTakesNothing)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelCallbackGuard g;
        // Null leaves nothing to destruct, so the body returns. Otherwise the guard has to be
        // destructed to give its memory back.
        if (ZelCallbackGuardConstruct(&g, l) == nullptr) return;
        ZelCallbackGuardDestruct(&g);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelCallbackGate gate;
        if (ZelCallbackGateConstruct(&gate, true, l) == nullptr) return;
        ZelCallbackGateDestruct(&gate);
    });
    ZelLedgerAllocator l;
    ZelCallbackGate gate;
    EXPECT_EQ(ZelCallbackGateConstruct(nullptr, true, l), nullptr);
    EXPECT_EQ(ZelCallbackGateConstruct(&gate, true, nullptr), nullptr);
    ZelCallbackGateDestruct(nullptr);
}

// Gates are built inside the tests, since they differ in how zero entries are treated and a closed
// gate cannot be reopened. Each test must destruct its gate before TearDown checks the ledger.
class ThreadsZelCallbackGate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelTimeInitialize()); }
    void TearDown() override { EXPECT_EQ(ledger.outstanding(), 0u); }
    ZelLedgerAllocator ledger;
    Worker a, b;
};

TEST_F(ThreadsZelCallbackGate, ClosingAnEmptyGateIsImmediateAndFinal)
{
    ZelCallbackGate gate;
    ASSERT_EQ(ZelCallbackGateConstruct(&gate, true, ledger), &gate);
    EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTBucketCount(&gate.threads), 7u);
    EXPECT_TRUE(ZelCallbackGateEnter(&gate));
    ZelCallbackGateLeave(&gate);
    EXPECT_TRUE(ZelCallbackGateClose(&gate));
    EXPECT_EQ(gate.state, ZEL_CALLBACK_GATE_CLOSED);
    EXPECT_FALSE(ZelCallbackGateEnter(&gate));
    EXPECT_FALSE(a.Run([&] { return ZelCallbackGateEnter(&gate); }));
    // A second close reports false instead of waiting: only the call that finds the gate open
    // performs the closing.
    EXPECT_FALSE(ZelCallbackGateClose(&gate));
    ZelCallbackGateDestruct(&gate);
}

TEST_F(ThreadsZelCallbackGate, CloseWaitsOnlyForOtherThreadsEntries)
{
    ZelCallbackGate gate;
    ASSERT_NE(ZelCallbackGateConstruct(&gate, true, ledger), nullptr);
    ASSERT_TRUE(a.Run([&] { return ZelCallbackGateEnter(&gate) && ZelCallbackGateEnter(&gate); }));
    ASSERT_TRUE(b.Run([&] { return ZelCallbackGateEnter(&gate); }));
    std::future<void> close = a.Post([&] { EXPECT_TRUE(ZelCallbackGateClose(&gate)); });
    // Holds b's leave back until the close is under way, so that the leave is what has to wake the
    // closer.
    WaitForGateState(&gate, ZEL_CALLBACK_GATE_CLOSING);
    EXPECT_EQ(gate.closerCount, 2u);
    EXPECT_FALSE(IsReady(close));
    EXPECT_FALSE(ZelCallbackGateEnter(&gate));
    // The total was 3, of which the closer holds 2. This leave brings it down to 2, equal to
    // closerCount, and the close can finish.
    b.Run([&] { ZelCallbackGateLeave(&gate); });
    close.get();
    EXPECT_EQ(gate.state, ZEL_CALLBACK_GATE_CLOSED);
    EXPECT_EQ(gate.runningCount, 2u);
    a.Run([&] {
        // Entries made before the close still owe their leaves afterwards; the closed state
        // refuses new entries but keeps counting down.
        ZelCallbackGateLeave(&gate);
        ZelCallbackGateLeave(&gate);
    });
    EXPECT_EQ(gate.runningCount, 0u);
    ZelCallbackGateDestruct(&gate);
}

TEST_F(ThreadsZelCallbackGate, ZeroEntriesStayOrGoAsAsked)
{
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        ZelCallbackGate gate;
        ASSERT_NE(ZelCallbackGateConstruct(&gate, drop, ledger), nullptr);
        a.Run([&] {
            ASSERT_TRUE(ZelCallbackGateEnter(&gate));
            ASSERT_TRUE(ZelCallbackGateEnter(&gate));
            ZelCallbackGateLeave(&gate);
            ZelCallbackGateLeave(&gate);
        });
        b.Run([&] {
            ASSERT_TRUE(ZelCallbackGateEnter(&gate));
            ZelCallbackGateLeave(&gate);
        });
        EXPECT_EQ(gate.runningCount, 0u);
        // Two threads have come and gone. Kept entries give a size of 2, dropped ones a size of 0,
        // while the running count is 0 in both cases.
        EXPECT_EQ(ZelUnordered_ZelThreadId__ZelSizeTSize(&gate.threads), drop ? 0u : 2u);
        if (!drop) {
            // The identity has to be taken on a's own thread, because the map is keyed by the
            // thread that entered.
            const ZelThreadId idA = a.Run([] { return ZelThreadIdGetCurrent(); });
            ZelUnorderedIterator_ZelThreadId__ZelSizeT it = ZelUnordered_ZelThreadId__ZelSizeTFind(&gate.threads, &idA);
            ZelUnorderedIterator_ZelThreadId__ZelSizeT end = ZelUnordered_ZelThreadId__ZelSizeTEnd(&gate.threads);
            ASSERT_FALSE(ZelUnorderedMapIteratorEqual(ZelThreadId, ZelSizeT)(&it, &end));
            EXPECT_EQ(ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelSizeT)(&it)->second, 0u);
        }
        ZelCallbackGateDestruct(&gate);
    }
}

TEST_F(ThreadsZelCallbackGate, AfterCloseReturnsNoOtherThreadIsInside)
{
    // Closing is final, so a round needs a fresh gate. Even rounds drop zero entries and odd
    // rounds keep them.
    for (int round = 0; round < 50; ++round) {
        ZelCallbackGate gate;
        ASSERT_NE(ZelCallbackGateConstruct(&gate, round % 2 == 0, ledger), nullptr);
        std::atomic<int> inside{0};
        std::atomic<bool> quit{false};
        std::vector<std::thread> raisers;
        for (int i = 0; i < 3; ++i) {
            raisers.emplace_back([&] {
                while (!quit) {
                    if (!ZelCallbackGateEnter(&gate)) continue;
                    ++inside;
                    --inside;
                    ZelCallbackGateLeave(&gate);
                }
            });
        }
        // This thread holds no entry, so the close waits for the count to reach 0. It may also win
        // the race before any raiser has entered.
        ASSERT_TRUE(ZelCallbackGateClose(&gate));
        EXPECT_EQ(inside.load(), 0);
        quit = true;
        // Raisers keep calling Enter on the closed gate until they see quit, so they must be
        // joined before the gate is destructed.
        for (auto &t : raisers) t.join();
        EXPECT_EQ(gate.runningCount, 0u);
        ZelCallbackGateDestruct(&gate);
    }
}

void GuardDeathPreamble()
{
    // The threadsafe style runs the test binary anew for the death check instead of only forking,
    // which matters in a program that starts threads. It has to be set before the first
    // EXPECT_DEATH of a test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

TEST(ZelCallbackGuardDeathTest, LeavingWithoutEnteringStops)
{
    GuardDeathPreamble();
    ZelLedgerAllocator l;
    ZelCallbackGuard g;
    ASSERT_NE(ZelCallbackGuardConstruct(&g, l), nullptr);
    // The failing call runs in a child process, so the parent's guard is unchanged and can be used
    // further below.
    EXPECT_DEATH(ZelCallbackGuardLeaveCallback(&g),
                 "Assertion failed: \\(g->runningCount != 0\\), function ZelCallbackGuardLeaveCallback, file "
                 "Os/ZelCallbackGuard, line [0-9]+");
    ASSERT_TRUE(ZelCallbackGuardEnterCallback(&g));
    // The test's own entry makes the total 1, so the first assertion passes. The new thread is
    // neither the main thread nor in the map, and the lookup assertion stops it.
    EXPECT_DEATH(std::thread([&] { ZelCallbackGuardLeaveCallback(&g); }).join(),
                 "Assertion failed: \\(!ZelUnorderedMapIteratorEqual\\(ZelThreadId, ZelSizeT\\)\\(&it, &end\\)\\), "
                 "function ZelCallbackGuardLeaveCallback_, file Os/ZelCallbackGuard, line [0-9]+");
    ZelCallbackGuardLeaveCallback(&g);
    ZelCallbackGuardDestruct(&g);
}

TEST(ZelCallbackGuardDeathTest, DestroyingOrResettingFromOutsideWhileCallbacksRunStops)
{
    GuardDeathPreamble();
    ZelLedgerAllocator l;
    ZelCallbackGuard g;
    ASSERT_NE(ZelCallbackGuardConstruct(&g, l), nullptr);
    ASSERT_TRUE(ZelCallbackGuardEnterCallback(&g));
    EXPECT_DEATH(ZelCallbackGuardDestruct(&g),
                 "Assertion failed: \\(g->runningCount == 0\\), function ZelCallbackGuardDestruct, file "
                 "Os/ZelCallbackGuard, line [0-9]+");
    // The reset is made on another thread because the test's thread is inside, where a reset is
    // allowed. With a count of 1 and an outside caller, both halves of the condition are false.
    EXPECT_DEATH(std::thread([&] { ZelCallbackGuardReset(&g); }).join(),
                 "Assertion failed: \\(g->runningCount == 0 \\|\\| CurrentThreadIsExecuting\\(g\\)\\), function "
                 "ZelCallbackGuardReset, file Os/ZelCallbackGuard, line [0-9]+");
    // The parent still holds its entry, and the real destruct would fail the assertion checked
    // above without this leave.
    ZelCallbackGuardLeaveCallback(&g);
    ZelCallbackGuardDestruct(&g);
}

} // namespace
