/*
 * Tests the timer manager by running its passes directly, so a test decides when expiries are
 * handled and can look at the state in between. Starting a timer puts a block into the heap of its
 * timer thread; ZelTimerManagerExecute runs the callbacks that are due and returns the next
 * expiry, and a start that a sleeping owner would miss is announced through the first-expiry
 * callback. The fixture holds the manager, its counting allocator and the recorded notifications,
 * while probes record callbacks. A first-expiry callback has to be registered before timers are
 * used, since later operations assert that the owner was told. The last group moves the passes to
 * a separate thread and lets timer operations race with running callbacks.
 */
#include "Os/ZelTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelPointerText.h"
#include "common/ZelTimeUnits.h"

namespace {

using zeltest::kMs;
using zeltest::kSec;

using zeltest::Now;

using zeltest::PointerText;

// Splits a time into whole seconds and a remainder padded to nine digits, as the log messages show
// it: kSec + 5 gives "1.000000005". The padding matters, because without it that remainder would
// read as half a second.
std::string SecNsec(ZelTime t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%09ld", (long long)(t / kSec), (long)(t % kSec));
    return text;
}

// The owner's side of a timer thread driven by the test itself: it records every first-expiry
// notification.
struct FirstExpiries {
    // Kept in order of arrival with repeats, so a test can tell one notification from two for the
    // same expiry. Tests clear it to look only at what follows.
    std::vector<ZelTime> expiries;
    static void Callback(ZelTimerManager *, void *data, ZelTime expiry)
    {
        static_cast<FirstExpiries *>(data)->expiries.push_back(expiry);
    }
};

// A timer with a test-supplied action run by its callback.
struct Probe {
    ZelTimer timer;
    // Raised before onFire runs, so an action sees 1 during the first firing and can restart the
    // timer just that once.
    int fired = 0;
    // Runs last in the callback and may stop or restart the timer, because nothing in the probe
    // depends on the timer's state afterwards. Empty means the callback just counts.
    std::function<void(Probe &)> onFire;
    // Shared by several probes to record the order in which they fire; each appends its id. Null
    // turns the recording off.
    std::vector<int> *order = nullptr;
    int id = 0;

    // The data pointer is the probe itself, as handed over by Construct.
    static ZelBool Callback(ZelTimer *, void *data)
    {
        auto *p = static_cast<Probe *>(data);
        ++p->fired;
        if (p->order != nullptr) p->order->push_back(p->id);
        if (p->onFire) p->onFire(*p);
        return true;
    }
    // Passes this as callback data, so a probe must stay at its address from here until its timer
    // is destructed. Containers of probes are therefore sized before the first Construct. A failed
    // assertion here returns from this helper but does not end the calling test.
    void Construct(ZelTimerManager *tm) { ASSERT_EQ(ZelTimerConstruct(&timer, Callback, this, tm), &timer); }
};

// Fixture for a manager without threads of its own at work: the test calls the passes. With one
// timer thread and a reserved heap, two allocations are outstanding whenever no timer is queued,
// which is the number many tests compare against at their end.
class ZelTimerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelTimeInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelMutexInitialize());
        ASSERT_TRUE(ZelTimerInitialize());
    }
    void TearDown() override
    {
        ZelTimerUninitialize();
        ZelLogUninitialize();
    }
    // A manager of n timer threads, each with a recording first-expiry callback.
    void Make(ZelUint threads, ZelUint initial = 16)
    {
        ASSERT_EQ(ZelTimerManagerConstruct(&tm, initial, threads, ledger), &tm);
        // Sized before the loop, since the callbacks receive addresses of the elements and a later
        // resize could move them.
        owners.resize(threads);
        for (ZelUint i = 0; i < threads; ++i) {
            ZelTimerManagerRegisterFirstExpiryCallback(&tm, i, FirstExpiries::Callback, &owners[i]);
        }
        // Reached only if construction succeeded, because the assertion above returns early. The
        // destructor then leaves a manager that failed to construct alone.
        made = true;
    }
    // googletest calls this after TearDown. The flag also covers tests that destruct the manager
    // themselves and clear it first.
    ~ZelTimerManagerTest() override
    {
        if (made) ZelTimerManagerDestruct(&tm);
    }
    // Number of timer blocks queued on one timer thread. It reads without the thread's mutex, so
    // use it only while no other thread runs passes or timer operations.
    ZelSizeT HeapSize(ZelUint thread) { return ZelVector_ZelTimerBlockPtrSize(&tm.threads[thread].timerBlockHeap); }

    // Counts what the manager and its timers allocate and can refuse requests. The manager is
    // destructed in the destructor's body, before the members go, so this outlives it.
    ZelLedgerAllocator ledger;
    ZelTimerManager tm;
    bool made = false;
    // One entry per timer thread, with the thread number as index. It stays empty in tests that
    // construct the manager without Make.
    std::vector<FirstExpiries> owners;
};

TEST_F(ZelTimerManagerTest, TimersAreSpreadRoundRobinAndKeepTheirThread)
{
    Make(3);
    Probe p[7];
    for (auto &probe : p) probe.Construct(&tm);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(p[i].timer.tmt, &tm.threads[i % 3]) << i;
    // Seven timers were handed out starting at thread 0, so the next one goes to 7 % 3 = 1.
    EXPECT_EQ(tm.nextThread, 1u);
    // Starting and stopping does not move a timer to another thread.
    ASSERT_TRUE(ZelTimerStart(&p[3].timer, 10 * kSec));
    EXPECT_EQ(HeapSize(0), 1u);
    EXPECT_TRUE(ZelTimerStop(&p[3].timer));
    EXPECT_EQ(p[3].timer.tmt, &tm.threads[0]);
    for (auto &probe : p) ZelTimerDestruct(&probe.timer);
}

TEST_F(ZelTimerManagerTest, ConstructionReservesTheInitialCountSpreadOverTheThreads)
{
    // The share is rounded up, so the three heaps together hold 18 entries, not fewer than the 16
    // asked for.
    Make(3, 16);
    for (ZelUint i = 0; i < 3; ++i) {
        const ZelTimerManagerThread &t = tm.threads[i];
        EXPECT_EQ(t.manager, &tm);
        EXPECT_EQ(t.threadNumber, i);
        EXPECT_EQ(ZelVector_ZelTimerBlockPtrCapacity(&t.timerBlockHeap), 6u); // ceil(16 / 3)
        // Infinite in both fields says that the owner has no planned wakeup and has not been told
        // of any expiry yet.
        EXPECT_EQ(t.lastExpiry, ZEL_TIME_INFINITE);
        EXPECT_EQ(t.lastNotify, ZEL_TIME_INFINITE);
        EXPECT_FALSE(t.executing);
        EXPECT_EQ(t.condition.waiterCount, 0);
    }
    EXPECT_EQ(tm.threadCount, 3u);
    EXPECT_EQ(ZelTimerManagerGetAllocator(&tm), ledger.get());
}

TEST_F(ZelTimerManagerTest, ExecuteRunsExactlyTheTimersDueWhenItStarts)
{
    Make(1);
    // With nothing queued a pass returns infinity, which tells the owner to sleep until it is
    // notified.
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);

    Probe later;
    later.Construct(&tm);
    ASSERT_TRUE(ZelTimerStart(&later.timer, 5 * kSec));
    // The relative delay was turned into an absolute time at the start, and the pass must return
    // exactly that value, not one computed anew.
    const ZelTime expiry = later.timer.timerBlock->absoluteExpiryTime;
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), expiry);
    EXPECT_EQ(later.fired, 0);
    // The pass remembers what it returned as the owner's plan; later starts compare their expiry
    // with it to decide on a notification.
    EXPECT_EQ(tm.threads[0].lastExpiry, expiry);

    // An expiry equal to the pass's time is due.
    Probe now;
    now.Construct(&tm);
    ASSERT_TRUE(ZelTimerStartAbsolute(&now.timer, Now()));
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), expiry);
    EXPECT_EQ(now.fired, 1);
    EXPECT_EQ(later.fired, 0);
    EXPECT_EQ(now.timer.status, ZEL_TIMER_STOPPED);
    EXPECT_FALSE(ZelTimerPending(&now.timer));
    // Stopping a timer that has already fired is allowed and reports true.
    EXPECT_TRUE(ZelTimerStop(&now.timer));

    ZelTimerDestruct(&later.timer);
    ZelTimerDestruct(&now.timer);
    EXPECT_EQ(ledger.outstanding(), 2u); // the thread array and the reserved heap
}

// The owner must hear of a start if it would otherwise oversleep. Two values decide this:
// lastExpiry, the wakeup the last pass returned, and lastNotify, the expiry last told to the
// owner. As long as no pass has returned a finite time, even a start that does not reach the top
// of the heap leads to a notification.
TEST_F(ZelTimerManagerTest, FirstExpiryCallbackHearsOfEarlierTimersAndOfStartsAfterAnInfiniteSleep)
{
    Make(1);
    ZelLogCapture capture("=debug@ZelTimer");
    // Far enough ahead that none of the timers is due in the pass below, so only the notifications
    // change.
    const ZelTime base = Now() + 100 * kSec;
    Probe a, b, c, d;
    for (Probe *p : {&a, &b, &c, &d}) p->Construct(&tm);
    auto &heard = owners[0].expiries;

    ASSERT_TRUE(ZelTimerStartAbsolute(&a.timer, base + 10 * kSec)); // into an empty heap
    EXPECT_EQ(heard, (std::vector<ZelTime>{base + 10 * kSec}));
    // Later than the top, but the owner's last plan was to sleep forever: told the top's expiry.
    ASSERT_TRUE(ZelTimerStartAbsolute(&b.timer, base + 20 * kSec));
    EXPECT_EQ(heard, (std::vector<ZelTime>{base + 10 * kSec, base + 10 * kSec}));
    EXPECT_EQ(capture.Count("Sending extra timer wakeup because last sleep for timer thread 0 was infinite.  "
                            "Inserting heap index 1, with time " +
                            SecNsec(base + 20 * kSec) + "; first expiry is " + SecNsec(base + 10 * kSec)),
              1u);
    EXPECT_EQ(tm.threads[0].lastNotify, base + 10 * kSec);

    // This pass gives the owner a finite plan and resets lastNotify, so from here on only a new
    // earliest expiry needs a notification.
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), base + 10 * kSec);
    EXPECT_EQ(tm.threads[0].lastNotify, ZEL_TIME_INFINITE);
    heard.clear();
    ASSERT_TRUE(ZelTimerStartAbsolute(&c.timer, base + 30 * kSec)); // the owner wakes early enough
    // Moves c up from 30 to 10 seconds after base. That ties with a, and the owner already plans
    // to wake then, so nothing is sent.
    ASSERT_TRUE(ZelTimerStartAbsolute(&c.timer, base + 10 * kSec)); // equal to the top: not above it
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(ZelTimerStartAbsolute(&d.timer, base + 5 * kSec)); // earlier than everything
    EXPECT_EQ(heard, (std::vector<ZelTime>{base + 5 * kSec}));
    EXPECT_EQ(tm.threads[0].lastNotify, base + 5 * kSec);
    // Still the one from b: the start of d was announced because it became the earliest, not
    // because of an infinite sleep.
    EXPECT_EQ(capture.Count("Sending extra timer wakeup"), 1u);
    for (Probe *p : {&a, &b, &c, &d}) ZelTimerDestruct(&p->timer);
}

// A callback runs inside a pass, and that pass has yet to compute its return value. The new expiry
// reaches the owner through that value, so a notification would be superfluous.
TEST_F(ZelTimerManagerTest, StartsFromACallbackOfTheSameThreadNotifyNobody)
{
    Make(1);
    Probe first, second;
    first.Construct(&tm);
    second.Construct(&tm);
    const ZelTime far = Now() + 100 * kSec;
    first.onFire = [&](Probe &) { ASSERT_TRUE(ZelTimerStartAbsolute(&second.timer, far)); };
    ASSERT_TRUE(ZelTimerStartAbsolute(&first.timer, Now()));
    // Drops the notification caused by starting the first timer, so that anything recorded
    // afterwards must come from the callback's start.
    owners[0].expiries.clear();
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), far);
    EXPECT_EQ(first.fired, 1);
    EXPECT_TRUE(owners[0].expiries.empty());
    ZelTimerDestruct(&first.timer);
    ZelTimerDestruct(&second.timer);
}

TEST_F(ZelTimerManagerTest, RestartingMovesTheOneBlockAndRefusedStartsChangeNothing)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    // Zero is refused both as a delay and as an absolute time, and a refused start leaves the
    // status as it was.
    EXPECT_FALSE(ZelTimerStart(&p.timer, 0));
    EXPECT_FALSE(ZelTimerStartAbsolute(&p.timer, 0));
    EXPECT_EQ(p.timer.status, ZEL_TIMER_CONSTRUCTED);
    EXPECT_FALSE(ZelTimerPending(&p.timer));

    ASSERT_TRUE(ZelTimerStart(&p.timer, 100 * kSec));
    ZelTimerBlock *block = p.timer.timerBlock;
    const ZelTime expiry = block->absoluteExpiryTime;
    // The same refusal on a running timer must not cancel or move it: block, expiry and status are
    // compared with the values from before.
    EXPECT_FALSE(ZelTimerStart(&p.timer, 0));
    EXPECT_EQ(p.timer.timerBlock, block);
    EXPECT_EQ(block->absoluteExpiryTime, expiry);
    EXPECT_EQ(p.timer.status, ZEL_TIMER_STARTED);

    const std::size_t allocations = ledger.allocations();
    // A time in the past is accepted and makes the timer due in the next pass. The unchanged
    // allocation count shows that the queued block was moved rather than replaced.
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, Now() - kSec)); // moved into the past
    EXPECT_EQ(p.timer.timerBlock, block);
    EXPECT_EQ(ledger.allocations(), allocations);
    EXPECT_EQ(HeapSize(0), 1u);
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(p.fired, 1);
    // A timer fires once per start, so a second pass finds nothing to run.
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(p.fired, 1);
    ZelTimerDestruct(&p.timer);
}

TEST_F(ZelTimerManagerTest, StartWithCallbackReplacesOnlyTheCallback)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    // Statics, because the lambda must convert to a plain function pointer and so cannot capture.
    // The counter is reset at every run, since a static would keep its value if the test were
    // repeated in one process.
    static int otherCalls;
    otherCalls = 0;
    static void *otherData;
    auto other = [](ZelTimer *, void *data) -> ZelBool {
        ++otherCalls;
        otherData = data;
        return false;
    };
    ASSERT_TRUE(ZelTimerStartWithCallback(&p.timer, 100 * kSec, nullptr)); // keeps the callback
    EXPECT_EQ(p.timer.callback, &Probe::Callback);
    // Only the function is exchanged; the data pointer given at construction stays, which the
    // comparison with the probe's address checks.
    ASSERT_TRUE(ZelTimerStartAbsoluteWithCallback(&p.timer, Now(), other));
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(otherCalls, 1);
    EXPECT_EQ(otherData, &p);
    EXPECT_EQ(p.fired, 0);
    ZelTimerDestruct(&p.timer);
}

// While a callback runs, its block belongs to the pass. A restart therefore queues a second block
// and makes it the timer's current one, and the pass still finds the old one through
// executingBlock.
TEST_F(ZelTimerManagerTest, ACallbackThatRestartsItsTimerFiresAgainInALaterPass)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    std::vector<std::pair<bool, bool>> inside; // (in callback, pending) before and after the restart
    p.onFire = [&](Probe &self) {
        inside.emplace_back(ZelTimerIsInTimerCallback(&self.timer), ZelTimerPending(&self.timer));
        if (self.fired == 1) {
            ZelTimerBlock *executing = self.timer.timerBlock;
            // One tick after a time read inside the callback is later than the time at which the
            // pass began, so this same pass must not run it.
            ASSERT_TRUE(ZelTimerStart(&self.timer, 1));
            EXPECT_NE(self.timer.timerBlock, executing); // a fresh block; the pass keeps the old one
            EXPECT_EQ(self.timer.executingBlock, executing);
            inside.emplace_back(ZelTimerIsInTimerCallback(&self.timer), ZelTimerPending(&self.timer));
        }
    };
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, Now()));
    const ZelTime next = ZelTimerManagerExecute(&tm, 0);
    EXPECT_EQ(p.fired, 1); // the restarted timer is due only after the pass's time
    EXPECT_NE(next, ZEL_TIME_INFINITE);
    EXPECT_EQ(p.timer.status, ZEL_TIMER_STARTED);
    EXPECT_TRUE(ZelTimerPending(&p.timer));
    EXPECT_FALSE(ZelTimerIsInTimerCallback(&p.timer));
    // Bounds the loop below, so a timer that fails to fire again ends in a failed expectation
    // instead of a hang.
    const ZelTime deadline = Now() + 10 * kSec;
    while (p.fired < 2 && Now() < deadline) ZelTimerManagerExecute(&tm, 0);
    EXPECT_EQ(p.fired, 2);
    // The first pair is the callback before its restart. After the restart the timer's current
    // block is the queued one, not the executing one, hence false for being in the callback. The
    // third pair is the second firing.
    EXPECT_EQ(inside, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}, {true, true}}));
    EXPECT_FALSE(ZelTimerPending(&p.timer));
    // Both blocks, the one that ran first and the one from the restart, have been given back.
    EXPECT_EQ(ledger.outstanding(), 2u);
    ZelTimerDestruct(&p.timer);
}

// Stopping from within the callback comes too late to prevent the firing, so it reports false. The
// status changes at once, but the block stays attached until the callback returns, since the pass
// is still using it.
TEST_F(ZelTimerManagerTest, StopFromItsOwnCallbackReportsFalseAndThePassFreesTheBlock)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    // Starts as true, the opposite of what is expected, so a callback that was not run would be
    // noticed.
    bool stopResult = true;
    bool pendingAfterStop = false;
    p.onFire = [&](Probe &self) {
        stopResult = ZelTimerStop(&self.timer);
        pendingAfterStop = ZelTimerPending(&self.timer);
        EXPECT_EQ(self.timer.status, ZEL_TIMER_STOPPED);
    };
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, Now()));
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_FALSE(stopResult);
    EXPECT_TRUE(pendingAfterStop); // the executing block stays with the pass until the callback returns
    EXPECT_FALSE(ZelTimerPending(&p.timer));
    EXPECT_EQ(p.timer.status, ZEL_TIMER_STOPPED);
    EXPECT_EQ(ledger.outstanding(), 2u);
    // A further pass shows that the stop left nothing queued behind.
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(p.fired, 1);
    ZelTimerDestruct(&p.timer);
}

// Differs from a plain stop in the callback: after the restart the timer's current block sits in
// the heap, so the stop can really cancel something and reports true.
TEST_F(ZelTimerManagerTest, AStopAfterARestartInTheCallbackRemovesTheNewBlock)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    bool stopResult = false;
    p.onFire = [&](Probe &self) {
        ASSERT_TRUE(ZelTimerStart(&self.timer, 100 * kSec));
        stopResult = ZelTimerStop(&self.timer);
    };
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, Now()));
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_TRUE(stopResult);
    EXPECT_FALSE(ZelTimerPending(&p.timer));
    EXPECT_EQ(HeapSize(0), 0u);
    EXPECT_EQ(ledger.outstanding(), 2u);
    ZelTimerDestruct(&p.timer);
}

// A timer in its own heap block that its callback destroys and frees, optionally after
// restarting it: the pass must not touch it afterwards (the address sanitizer watches).
struct Doomed {
    // Owned by the callback, which deletes it; the test must not touch it after the pass. The
    // struct itself lives in the test and stays valid throughout.
    ZelTimer *timer;
    bool restartFirst;
    std::vector<int> *order;
    static ZelBool Callback(ZelTimer *timer, void *data)
    {
        auto *d = static_cast<Doomed *>(data);
        d->order->push_back(1);
        // With a restart there are two blocks to deal with: the running one held by the pass and
        // the new one in the heap. Were the new one left queued, the pass would return its expiry
        // and the ledger would show a third allocation.
        if (d->restartFirst) {
            EXPECT_TRUE(ZelTimerStart(timer, 100 * kSec));
        }
        ZelTimerDestruct(timer);
        EXPECT_EQ(timer->status, ZEL_TIMER_INVALID);
        ZelTimerDestruct(timer); // a destroyed timer is left alone
        // Done last, as both the status check and the second destruct still read the timer.
        delete timer;
        return true;
    }
};

TEST_F(ZelTimerManagerTest, ATimerDestroyedByItsOwnCallbackLetsThePassContinue)
{
    Make(1);
    std::vector<int> order;
    for (const bool restartFirst : {false, true}) {
        order.clear();
        Doomed doomed{new ZelTimer, restartFirst, &order};
        ZelTimerConstruct(doomed.timer, Doomed::Callback, &doomed, &tm);
        Probe next;
        next.Construct(&tm);
        next.order = &order;
        next.id = 2;
        const ZelTime t = Now();
        // One tick before the other timer, so the doomed one runs first and the pass has to carry
        // on to the next with the first timer's memory already freed.
        ASSERT_TRUE(ZelTimerStartAbsolute(doomed.timer, t - 1));
        ASSERT_TRUE(ZelTimerStartAbsolute(&next.timer, t));
        EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE) << restartFirst;
        EXPECT_EQ(order, (std::vector<int>{1, 2})) << restartFirst;
        EXPECT_EQ(ledger.outstanding(), 2u) << restartFirst;
        ZelTimerDestruct(&next.timer);
    }
}

// Heap order alone does not promise this. With three equal entries, a heap that refills its root
// with the last entry and leaves ties in place would yield 0, 2, 1. The start order is a rule of
// its own that changes to the heap or the pass must keep.
TEST_F(ZelTimerManagerTest, TimersOfEqualExpiryRunInOnePassInTheOrderTheyWereStarted)
{
    Make(1);
    std::vector<int> order;
    Probe p[3];
    const ZelTime t = Now();
    for (int i = 0; i < 3; ++i) {
        p[i].Construct(&tm);
        p[i].order = &order;
        p[i].id = i;
        ASSERT_TRUE(ZelTimerStartAbsolute(&p[i].timer, t));
    }
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (auto &probe : p) ZelTimerDestruct(&probe.timer);
}

// Many starts, moves and stops in random order, checked against a sorted reference: the pass
// runs exactly the timers still started, in expiry order, and the heap positions stay right.
TEST_F(ZelTimerManagerTest, HeapKeepsExpiryOrderThroughRandomStartsMovesAndStops)
{
    // Reserves a single entry, so the heap has to grow repeatedly on the way to as many as 200
    // timers.
    Make(1, 1);
    constexpr int kTimers = 200;
    // A fixed seed makes each run take the same steps, so a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<int> order;
    // Sized once and not resized, because the timers hold addresses of the elements.
    std::vector<Probe> p(kTimers);
    std::vector<ZelTime> expiry(kTimers, 0);
    const ZelTime base = Now() - 1000 * kSec; // every expiry is already past
    for (int i = 0; i < kTimers; ++i) {
        p[i].Construct(&tm);
        p[i].order = &order;
        p[i].id = i;
    }
    for (int step = 0; step < 2000; ++step) {
        const int i = static_cast<int>(random() % kTimers);
        // About one step in four is a stop. It may hit a timer that was not started or is already
        // stopped, and must report true there as well.
        if (random() % 4 == 0) {
            EXPECT_TRUE(ZelTimerStop(&p[i].timer));
            // Zero marks a timer that is not started; real expiries here are far from zero.
            expiry[i] = 0;
        } else {
            // Adding the index separates timers that draw the same millisecond: timers 3 and 7
            // both drawing 20 expire 4 ticks apart. Without this the sorted reference would be
            // ambiguous for ties.
            expiry[i] = base + static_cast<ZelTime>(random() % 500) * kMs + i; // distinct expiries
            ASSERT_TRUE(ZelTimerStartAbsolute(&p[i].timer, expiry[i]));
        }
        const ZelVector_ZelTimerBlockPtr &heap = tm.threads[0].timerBlockHeap;
        // Checks the whole heap after each step. Every block must know its own slot, and no parent
        // may expire later than its child; the parent of slot 5 is slot (5 - 1) / 2 = 2.
        for (ZelSizeT k = 0; k < ZelVector_ZelTimerBlockPtrSize(&heap); ++k) {
            ASSERT_EQ(heap.begin[k]->heapIndex, k);
            if (k > 0) {
                ASSERT_LE(heap.begin[(k - 1) / 2]->absoluteExpiryTime, heap.begin[k]->absoluteExpiryTime);
            }
        }
    }
    // The reference holds the timers whose last operation was a start, sorted by the expiry given
    // then.
    std::vector<int> expected;
    for (int i = 0; i < kTimers; ++i) {
        if (expiry[i] != 0) expected.push_back(i);
    }
    std::sort(expected.begin(), expected.end(), [&](int a, int b) { return expiry[a] < expiry[b]; });
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(order, expected);
    for (auto &probe : p) ZelTimerDestruct(&probe.timer);
    EXPECT_EQ(ledger.outstanding(), 2u);
}

TEST_F(ZelTimerManagerTest, OperationsAndPassesWriteTheirDebugRecords)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    ZelTimerCallback callback = &Probe::Callback;
    // Warnings are captured along with debug records, and the level check below then shows that
    // this run produced none.
    ZelLogCapture capture("=debug@ZelTimer =warning@ZelTimer");
    const ZelTime t = Now();
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, t + 100 * kSec));
    // Read before the second start. It remains valid for the messages of that start and of the
    // pass, since a queued timer keeps its block when moved.
    ZelTimerBlock *block = p.timer.timerBlock;
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, t));
    const ZelTime next = ZelTimerManagerExecute(&tm, 0);
    EXPECT_EQ(next, ZEL_TIME_INFINITE);
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, t + 100 * kSec));
    // The first block was released by the pass, so this start allocates another, whose address may
    // or may not be the same.
    ZelTimerBlock *second = p.timer.timerBlock;
    EXPECT_TRUE(ZelTimerStop(&p.timer));

    std::vector<std::string> messages;
    for (const auto &r : capture.records) {
        EXPECT_EQ(r.level, (ZelUint)ZEL_LOGLEVEL_DEBUG) << r.message;
        EXPECT_EQ(r.file, "Os/ZelTimer");
        if (r.message.rfind("Timer execution took ", 0) == 0) {
            EXPECT_NE(r.message.find(" ms: ptb=" + PointerText(block) + ", ptb->timer=" + PointerText(&p.timer) + ", callback=" +
                                     PointerText(reinterpret_cast<void *>(callback)) + ", data=" + PointerText(&p)),
                      std::string::npos)
                << r.message;
            messages.push_back("Timer execution took");
        } else if (r.message.rfind("Found timer block ", 0) == 0) {
            // The text after the start marker contains times taken during the pass and is cut off
            // before comparing.
            EXPECT_EQ(r.message.substr(0, r.message.find(", start=")),
                      "Found timer block " + PointerText(block) + ", expiry time=" + SecNsec(t));
            messages.push_back("Found timer block");
        } else {
            messages.push_back(r.message);
        }
    }
    // The order shows the steps of each operation. A first start logs an added block, while the
    // restart of a queued timer logs the lock with its existing block. The final unlock prints a
    // null pointer, because by then the stop has detached the block.
    const std::vector<std::string> expect = {
        "Added timer block, expiry time=" + SecNsec(t + 100 * kSec),
        "Reset Lock pushed: " + PointerText(block),
        "Reset Unlock: " + PointerText(block),
        "Reset Lock: " + PointerText(block),
        "Reset Lock pushed: " + PointerText(block),
        "Reset Unlock: " + PointerText(block),
        "Found timer block",
        "Timer block popped: ptb=" + PointerText(block) + ", ptb->timer=" + PointerText(&p.timer),
        "About to execute timer: ptb=" + PointerText(block) + ", ptb->timer=" + PointerText(&p.timer) + ", callback=" +
            PointerText(reinterpret_cast<void *>(callback)) + ", data=" + PointerText(&p),
        "Timer execution took",
        "Added timer block, expiry time=" + SecNsec(t + 100 * kSec),
        "Reset Lock pushed: " + PointerText(second),
        "Reset Unlock: " + PointerText(second),
        "Stop Lock: " + PointerText(second),
        "Stop Unlock: " + PointerText(nullptr),
    };
    EXPECT_EQ(messages, expect);
    ZelTimerDestruct(&p.timer);
}

// A pass compares the current time with the wakeup it was expected at and logs the difference. The
// real clock is used, so the test checks the direction and the requested time but not the amount.
TEST_F(ZelTimerManagerTest, ThePassReportsHowLateOrEarlyItWasWoken)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    ZelLogCapture capture("=debug@ZelTimer");
    ASSERT_TRUE(ZelTimerStart(&p.timer, 100 * kSec));
    const ZelTime requested = ZelTimerManagerExecute(&tm, 0); // never woken before: nothing to say
    EXPECT_EQ(capture.Count("Timer manager was woken"), 0u);
    ZelTimerManagerExecute(&tm, 0); // woken long before the timer
    ASSERT_EQ(capture.Count("Timer manager was woken"), 1u);
    const std::string *text = nullptr;
    // The count above is one, so this loop finds exactly that record.
    for (const auto &r : capture.records) {
        if (r.message.rfind("Timer manager was woken ", 0) == 0) text = &r.message;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text->find(" ms earlier than requested (requested " + SecNsec(requested) + ", woken at "), std::string::npos)
        << *text;
    // Moves the timer to one second ago. This is now the wakeup the owner has been told, so the
    // next pass is late rather than early.
    ASSERT_TRUE(ZelTimerStartAbsolute(&p.timer, Now() - kSec));
    ZelTimerManagerExecute(&tm, 0); // woken after the (now earlier) top
    EXPECT_EQ(capture.Count("ms later than requested"), 1u);
    ZelTimerDestruct(&p.timer);
}

TEST_F(ZelTimerManagerTest, ASlowCallbackIsReportedAsAWarning)
{
    // Time advances only when the test says so, which makes the measured callback durations exact:
    // nothing for the quick timer and 60 ms for the slow one.
    zeltest::VirtualClock clock;
    Make(1);
    Probe slow, quick;
    slow.Construct(&tm);
    quick.Construct(&tm);
    slow.onFire = [&](Probe &) { clock.Advance(60 * kMs); };
    ZelLogCapture capture("=warning@ZelTimer");
    ASSERT_TRUE(ZelTimerStartAbsolute(&quick.timer, Now()));
    // The quick timer goes first, to show that an ordinary callback produces no warning at all.
    ZelTimerManagerExecute(&tm, 0);
    EXPECT_TRUE(capture.records.empty());
    ASSERT_TRUE(ZelTimerStartAbsolute(&slow.timer, Now()));
    ZelTimerManagerExecute(&tm, 0);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].level, (ZelUint)ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(capture.records[0].message.rfind("Timer execution took ", 0), 0u);
    EXPECT_NE(capture.records[0].message.find(" ms: ptb="), std::string::npos);
    ZelTimerDestruct(&slow.timer);
    ZelTimerDestruct(&quick.timer);
}

// The virtual clock runs a bare manager through a span of time on the test thread: a timer that
// restarts itself from its callback fires once per period, each time exactly when due, and
// nothing due after the span fires.
TEST_F(ZelTimerManagerTest, TheVirtualClockRunsEveryExpiryOfASpanAtItsTime)
{
    zeltest::VirtualClock clock;
    Make(2);
    Probe periodic, once, after;
    periodic.Construct(&tm); // thread 0
    once.Construct(&tm);     // thread 1
    after.Construct(&tm);    // thread 0
    std::vector<ZelTime> firedAt;
    // Virtual time stands still during the callback, so each restart counts from the exact expiry
    // and no drift builds up: firing number n comes at start + n * 100 ms.
    periodic.onFire = [&](Probe &self) {
        firedAt.push_back(Now());
        EXPECT_TRUE(ZelTimerStart(&self.timer, 100 * kMs));
    };
    // Due at 250 ms, after the firings at 100 and 200 ms, so two entries must exist. The timers
    // are on different timer threads, so this also checks the order across threads.
    once.onFire = [&](Probe &) { EXPECT_EQ(firedAt.size(), 2u); };
    const ZelTime start = Now();
    ASSERT_TRUE(ZelTimerStart(&periodic.timer, 100 * kMs));
    ASSERT_TRUE(ZelTimerStart(&once.timer, 250 * kMs));
    // One tick beyond the span, to show that its end is a sharp limit.
    ASSERT_TRUE(ZelTimerStart(&after.timer, 1000 * kMs + 1));
    // The end of the span is included: the firing at 1000 ms makes it ten, not nine.
    clock.RunFor(&tm, 1000 * kMs);
    EXPECT_EQ(Now(), start + 1000 * kMs);
    ASSERT_EQ(firedAt.size(), 10u);
    for (std::size_t i = 0; i < firedAt.size(); ++i) EXPECT_EQ(firedAt[i], start + (ZelTime)(i + 1) * 100 * kMs) << i;
    EXPECT_EQ(once.fired, 1);
    EXPECT_EQ(after.fired, 0);
    // This single tick makes the remaining timer due, while the periodic one is next due at 1100
    // ms and stays at ten.
    clock.RunFor(&tm, 1);
    EXPECT_EQ(after.fired, 1);
    EXPECT_EQ(periodic.fired, 10);
    ZelTimerDestruct(&periodic.timer);
    ZelTimerDestruct(&once.timer);
    ZelTimerDestruct(&after.timer);
}

TEST_F(ZelTimerManagerTest, ManagerConstructionThatIsRefusedTakesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelTimerManager m;
        // Construction can succeed although an allocation was refused, namely when only a heap
        // reservation fails, so the manager is destructed just in that case.
        if (ZelTimerManagerConstruct(&m, 16, 4, ledger) != nullptr) ZelTimerManagerDestruct(&m);
    });
    EXPECT_EQ(rounds, 5u); // the array and four reservations

    ZelLedgerAllocator limited;
    // Room for two thread records where three are needed, so the thread array itself is refused
    // and construction must return null.
    limited.setMaxSize(sizeof(ZelTimerManagerThread) * 2);
    ZelTimerManager m;
    EXPECT_EQ(ZelTimerManagerConstruct(&m, 16, 3, limited), nullptr);
    EXPECT_EQ(limited.outstanding(), 0u);

    // Only the thread array is essential: a refused reservation leaves a heap that grows later.
    ZelLedgerAllocator ledger2;
    // The second request is the heap reservation of the single thread, the first being the thread
    // array.
    ledger2.refuseNth(2);
    ASSERT_EQ(ZelTimerManagerConstruct(&m, 16, 1, ledger2), &m);
    EXPECT_EQ(ZelVector_ZelTimerBlockPtrCapacity(&m.threads[0].timerBlockHeap), 0u);
    // A callback that does nothing is enough: the timer module itself records what it told the
    // owner, and later timer operations assert that this happened.
    ZelTimerManagerRegisterFirstExpiryCallback(&m, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    Probe p;
    p.Construct(&m);
    EXPECT_TRUE(ZelTimerStart(&p.timer, 100 * kSec));
    // The first growth from an empty heap goes straight to two entries.
    EXPECT_EQ(ZelVector_ZelTimerBlockPtrCapacity(&m.threads[0].timerBlockHeap), 2u);
    ZelTimerDestruct(&p.timer);
    ZelTimerManagerDestruct(&m);
}

TEST_F(ZelTimerManagerTest, AStartWithoutMemoryForItsBlockOrHeapLeavesTheTimerAsItWas)
{
    Make(1, 1); // room for one timer
    Probe a, b;
    a.Construct(&tm);
    b.Construct(&tm);
    // Counts from this call, so the very next allocation, the timer block, is refused. The later
    // start succeeds because just that one request was hit.
    ledger.refuseNth(1);
    EXPECT_FALSE(ZelTimerStart(&a.timer, 100 * kSec)); // no block
    EXPECT_EQ(a.timer.status, ZEL_TIMER_CONSTRUCTED);
    EXPECT_FALSE(ZelTimerPending(&a.timer));
    ASSERT_TRUE(ZelTimerStart(&a.timer, 100 * kSec));

    ZelLogCapture capture("=warning@ZelTimer");
    ledger.refuseNth(2); // the block is granted, the heap cannot grow to two
    const std::size_t outstanding = ledger.outstanding();
    EXPECT_FALSE(ZelTimerStart(&b.timer, 50 * kSec));
    // The block that was granted has to be given back when the heap cannot grow, or this number
    // would be one higher.
    EXPECT_EQ(ledger.outstanding(), outstanding);
    EXPECT_EQ(b.timer.status, ZEL_TIMER_CONSTRUCTED);
    EXPECT_FALSE(ZelTimerPending(&b.timer));
    EXPECT_EQ(HeapSize(0), 1u);
    EXPECT_EQ(capture.Count("Timer heap of timer thread 0 cannot grow to 2 timers; timer not started"), 1u);

    // A started timer that is moved needs no memory at all.
    ledger.refuseAll();
    const ZelTime t = Now();
    EXPECT_TRUE(ZelTimerStartAbsolute(&a.timer, t));
    ledger.refuseNone();
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(b.fired, 0);
    ZelTimerDestruct(&a.timer);
    ZelTimerDestruct(&b.timer);
}

TEST_F(ZelTimerManagerTest, ARestartFromTheCallbackThatCannotBeQueuedKeepsTheRunningBlock)
{
    Make(1, 1); // room for one timer; a and the first filler make it grow to two
    Probe a, filler, filler2;
    for (Probe *p : {&a, &filler, &filler2}) p->Construct(&tm);
    // Begins as true, so the check at the end fails if the callback does not get as far as the
    // restart.
    bool restarted = true;
    a.onFire = [&](Probe &self) {
        // The filler brought the heap to one entry and a to two. The pass then took a out, and
        // this start fills the free slot, so the restart below would need a third.
        ASSERT_TRUE(ZelTimerStart(&filler2.timer, 200 * kSec)); // the heap is full again
        ZelTimerBlock *running = self.timer.timerBlock;
        ledger.refuseNth(2); // the fresh block is granted, the heap cannot grow
        restarted = ZelTimerStart(&self.timer, kSec);
        ledger.refuseNone();
        // The failed restart must put things back as they were: the running block is again the
        // timer's current one, so the callback still counts as executing.
        EXPECT_EQ(self.timer.timerBlock, running);
        EXPECT_TRUE(ZelTimerIsInTimerCallback(&self.timer));
    };
    ASSERT_TRUE(ZelTimerStart(&filler.timer, 100 * kSec));
    ASSERT_TRUE(ZelTimerStartAbsolute(&a.timer, Now()));
    const ZelTime fillerExpiry = filler.timer.timerBlock->absoluteExpiryTime;
    // The earlier of the two fillers, 100 seconds ahead, determines the next wakeup.
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), fillerExpiry);
    EXPECT_FALSE(restarted);
    EXPECT_EQ(a.fired, 1);
    EXPECT_EQ(a.timer.status, ZEL_TIMER_STOPPED);
    EXPECT_FALSE(ZelTimerPending(&a.timer));
    for (Probe *p : {&a, &filler, &filler2}) ZelTimerDestruct(&p->timer);
}

TEST_F(ZelTimerManagerTest, RelativeStartsSaturateAtTheLargestTime)
{
    Make(1);
    Probe p;
    p.Construct(&tm);
    // Adding the largest time to the current one would overflow. The sum is held at infinity
    // instead, so the timer is pending but not due, and the pass returns the same value as for an
    // empty heap.
    ASSERT_TRUE(ZelTimerStart(&p.timer, ZEL_TIME_INFINITE));
    EXPECT_EQ(p.timer.timerBlock->absoluteExpiryTime, ZEL_TIME_INFINITE);
    EXPECT_EQ(ZelTimerManagerExecute(&tm, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(p.fired, 0);
    ZelTimerDestruct(&p.timer);
}

// Misuse stops the process with the texts of the timer module.
// Timers still pending on several threads when the manager goes: their blocks come back and each
// is left as destroyed; a timer stopped before is untouched.
TEST_F(ZelTimerManagerTest, DestructionLetsGoOfPendingTimers)
{
    Make(2);
    Probe p[5];
    for (auto &probe : p) probe.Construct(&tm);
    // Leaves timer 4 constructed but not started. By round robin, timers 0 and 2 queue on thread 0
    // and timers 1 and 3 on thread 1, so both heaps have something to release.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZelTimerStart(&p[i].timer, (i + 1) * kSec));
    EXPECT_TRUE(ZelTimerStop(&p[1].timer));
    EXPECT_EQ(ledger.outstanding(), 1u + 2u + 3u); // the thread array, two reserved heaps, three blocks
    // Cleared first, as the fixture's destructor would otherwise destruct the manager a second
    // time.
    made = false;
    ZelTimerManagerDestruct(&tm);
    EXPECT_EQ(ledger.outstanding(), 0u);
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(p[i].timer.status, ZEL_TIMER_INVALID) << i;
        EXPECT_FALSE(ZelTimerPending(&p[i].timer)) << i;
        ZelTimerDestruct(&p[i].timer); // no effect
    }
    // Timers without a queued block are not known to the heaps, so destruction of the manager
    // leaves their status alone.
    EXPECT_EQ(p[1].timer.status, ZEL_TIMER_STOPPED);
    EXPECT_EQ(p[4].timer.status, ZEL_TIMER_CONSTRUCTED);
    for (const auto &probe : p) EXPECT_EQ(probe.fired, 0);
}

// The suite name ends in DeathTest, which makes googletest run it ahead of the other suites.
class ZelTimerDeathTest : public ZelTimerManagerTest {};

TEST_F(ZelTimerDeathTest, MisuseIsAFailedAssertion)
{
    // In this style each death statement runs in a newly started process that repeats the test up
    // to that point. What a statement does to the timer happens in that process, so the probe
    // stays intact here and can be destructed several times over in the statements below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Make(2);
    Probe p;
    p.Construct(&tm);
    // Two threads exist, numbered 0 and 1, so 2 is the first number out of range.
    EXPECT_DEATH(ZelTimerManagerExecute(&tm, 2),
                 ZelAssertionRegex("threadId < tm->threadCount", "ZelTimerManagerExecute", "Os/ZelTimer"));
    EXPECT_DEATH(ZelTimerManagerRegisterFirstExpiryCallback(&tm, 2, nullptr, nullptr),
                 ZelAssertionRegex("timerThreadNum < tm->threadCount", "ZelTimerManagerRegisterFirstExpiryCallback",
                                   "Os/ZelTimer"));
    EXPECT_DEATH(ZelTimerIsInTimerCallback(nullptr),
                 ZelAssertionRegex("timer", "ZelTimerIsInTimerCallback", "Os/ZelTimer"));
    EXPECT_DEATH(
        {
            ZelTimerDestruct(&p.timer);
            ZelTimerStart(&p.timer, kSec);
        },
        ZelAssertionRegex("timer != NULL && timer->tmt != NULL && timer->status != ZEL_TIMER_INVALID", "timerReset",
                          "Os/ZelTimer"));
    // This condition has no term for the status, so what trips it after a destruct is the cleared
    // tmt pointer.
    EXPECT_DEATH(
        {
            ZelTimerDestruct(&p.timer);
            ZelTimerStop(&p.timer);
        },
        ZelAssertionRegex("timer != NULL && timer->tmt != NULL", "ZelTimerStop", "Os/ZelTimer"));
    // A first-expiry callback may not change what it was told.
    EXPECT_DEATH(
        {
            ZelTimerManagerRegisterFirstExpiryCallback(
                &tm, 0, [](ZelTimerManager *m, void *, ZelTime) { m->threads[0].lastNotify = 0; }, nullptr);
            ZelTimerStart(&p.timer, kSec);
        },
        ZelAssertionRegex("timer->tmt->lastNotify == timer->timerBlock->absoluteExpiryTime", "timerReset",
                          "Os/ZelTimer"));
    ZelTimerDestruct(&p.timer);
}

TEST_F(ZelTimerDeathTest, AThreadWhoseOwnerWasNeverToldBreaksTheInvariant)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Bypasses Make, which would register a recording callback.
    ASSERT_EQ(ZelTimerManagerConstruct(&tm, 16, 1, ledger), &tm); // no first-expiry callback
    made = true;
    Probe a, b;
    a.Construct(&tm);
    b.Construct(&tm);
    // Passes because the heap was still empty. From now on its top is finite while lastExpiry and
    // lastNotify are both infinite and no pass is executing, so every part of the asserted
    // condition is false for the next operation.
    ASSERT_TRUE(ZelTimerStart(&a.timer, 100 * kSec));
    EXPECT_DEATH(ZelTimerStart(&b.timer, 100 * kSec),
                 ZelAssertionRegex("timer->tmt->executing || timer->tmt->lastExpiry <= firstExpiryTime || "
                                   "timer->tmt->lastNotify <= firstExpiryTime",
                                   "timerReset", "Os/ZelTimer"));
    EXPECT_DEATH(ZelTimerStop(&a.timer),
                 ZelAssertionRegex("timer->tmt->executing || timer->tmt->lastExpiry <= firstExpiryTime || "
                                   "timer->tmt->lastNotify <= firstExpiryTime",
                                   "ZelTimerStop", "Os/ZelTimer"));
    EXPECT_DEATH(ZelTimerManagerExecute(&tm, 0),
                 ZelAssertionRegex("tmt->lastExpiry <= firstExpiryTime || tmt->lastNotify <= firstExpiryTime",
                                   "ZelTimerManagerExecute", "Os/ZelTimer"));
    // Makes the state consistent by hand, since the destructs below are real operations in this
    // process and would meet the same condition.
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    tm.threads[0].lastNotify = a.timer.timerBlock->absoluteExpiryTime; // as if the owner had been told
    ZelTimerDestruct(&a.timer);
    ZelTimerDestruct(&b.timer);
}

// ---- Several threads: an executor thread runs the passes while the test thread acts. ----

// Runs passes of timer thread 0 on its own thread until told to finish; woken by first-expiry
// notifications.
class Executor {
public:
    // The sleeper comes first because the callback wakes it, and the callback is registered before
    // the thread starts so that no early start goes unheard.
    explicit Executor(ZelTimerManager *tm) : tm_(tm)
    {
        ZelInterruptableSleeperConstruct(&sleeper_);
        ZelTimerManagerRegisterFirstExpiryCallback(tm_, 0, Wake, this);
        thread_ = std::thread([this] {
            while (!done_.load()) {
                // Infinite if nothing is queued, in which case the sleep lasts until a
                // notification or the destructor wakes it.
                const ZelTime next = ZelTimerManagerExecute(tm_, 0);
                ZelInterruptableSleeperSleepUntil(&sleeper_, next);
            }
        });
    }
    // The flag is set before the wake; the other way round, the thread could see it still clear
    // and go back to a long sleep. The sleeper is destructed only after the join, as the thread
    // uses it until then.
    ~Executor()
    {
        done_.store(true);
        ZelInterruptableSleeperWake(&sleeper_);
        thread_.join();
        ZelInterruptableSleeperDestruct(&sleeper_);
    }

private:
    // Runs on whichever thread starts a timer. The expiry is ignored, because the pass that
    // follows the wake determines the next one itself.
    static void Wake(ZelTimerManager *, void *data, ZelTime)
    {
        ZelInterruptableSleeperWake(&static_cast<Executor *>(data)->sleeper_);
    }
    ZelTimerManager *tm_;
    ZelInterruptableSleeper sleeper_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Waits (bounded) until a stop of the timer is in progress, reading under the thread's lock.
bool WaitForStopInProgress(ZelTimer *timer)
{
    // The count is changed by the stopping thread, hence the mutex. The wait is called from inside
    // a callback, so it relies on the pass not holding this mutex while callbacks run.
    return zeltest::WaitUntil([timer] {
        ZelMutexLock(&timer->tmt->mutex);
        const bool stopping = timer->stopsInProgress != 0;
        ZelMutexUnlock(&timer->tmt->mutex);
        return stopping;
    });
}

class ThreadsZelTimer : public ZelTimerManagerTest {};

// Stop, restart and destruct from another thread while the callback runs: each returns only
// after the callback has returned; a restart attempted by the callback during a stop is refused.
TEST_F(ThreadsZelTimer, OperationsFromAnotherThreadWaitForARunningCallback)
{
    // Constructed directly, since the executor registers its own callback on thread 0.
    ASSERT_EQ(ZelTimerManagerConstruct(&tm, 16, 1, ledger), &tm);
    made = true;
    enum Op { kStop, kStopAfterSelfRestart, kStopAfterSelfStop, kRestart, kDestruct };
    for (Op op : {kStop, kStopAfterSelfRestart, kStopAfterSelfStop, kRestart, kDestruct}) {
        SCOPED_TRACE(op);
        // Declared before the probe and the flags, so it is destroyed after them. That is fine
        // because each case ends with a destruct that leaves no callback running which could still
        // use them.
        Executor executor(&tm);
        Probe p;
        p.Construct(&tm);
        zeltest::Gate entered;
        std::atomic<bool> returned{false};
        // Stays -1 if the callback made no attempt, and otherwise holds 1 for an accepted and 0
        // for a refused restart.
        std::atomic<int> restartDuringStop{-1};
        p.onFire = [&](Probe &self) {
            if (self.fired > 1) return;
            if (op == kStopAfterSelfRestart) {
                ASSERT_TRUE(ZelTimerStart(&self.timer, 100 * kSec));
            }
            if (op == kStopAfterSelfStop) {
                EXPECT_FALSE(ZelTimerStop(&self.timer));
            }
            // Opened after the callback's own restart or stop, so the test thread acts on exactly
            // that state and while the callback is still running.
            entered.Open();
            if (op == kStop) {
                // The restart has to fall inside the stop; tried earlier it would be an ordinary,
                // accepted one.
                ASSERT_TRUE(WaitForStopInProgress(&self.timer));
                restartDuringStop.store(ZelTimerStart(&self.timer, kMs) ? 1 : 0);
            } else {
                // The callback does not return until the other thread is waiting for it, which
                // makes the overlap certain instead of a matter of timing.
                EXPECT_TRUE(zeltest::WaitForTimerWaiter(&self.timer)); // the other thread waits for this callback
            }
            returned.store(true);
        };
        ASSERT_TRUE(ZelTimerStart(&p.timer, kMs));
        ASSERT_TRUE(entered.Wait());
        switch (op) {
        case kStop:
        case kStopAfterSelfRestart:
        case kStopAfterSelfStop:
            // From another thread the stop reports true in all three cases, even after the
            // callback has stopped its own timer. The flag checked next shows that it waited for
            // the callback to return.
            EXPECT_TRUE(ZelTimerStop(&p.timer));
            EXPECT_TRUE(returned.load());
            EXPECT_EQ(p.timer.status, ZEL_TIMER_STOPPED);
            EXPECT_FALSE(ZelTimerPending(&p.timer));
            ZelTimerDestruct(&p.timer);
            break;
        case kRestart:
            // Waits for the callback first and then queues the timer 100 seconds ahead, so it
            // remains pending and does not fire again during the test.
            EXPECT_TRUE(ZelTimerStart(&p.timer, 100 * kSec));
            EXPECT_TRUE(returned.load());
            EXPECT_TRUE(ZelTimerPending(&p.timer));
            ZelTimerDestruct(&p.timer);
            break;
        case kDestruct:
            ZelTimerDestruct(&p.timer);
            EXPECT_TRUE(returned.load());
            break;
        }
        EXPECT_EQ(p.timer.status, ZEL_TIMER_INVALID);
        if (op == kStop) {
            EXPECT_EQ(restartDuringStop.load(), 0);
        }
        EXPECT_EQ(p.fired, 1);
    }
}

TEST_F(ThreadsZelTimer, ManyThreadsStartAndStopTimersWhileTheyFire)
{
    // Reserves four entries for up to 32 timers, so the heap also has to grow while the threads
    // compete.
    ASSERT_EQ(ZelTimerManagerConstruct(&tm, 4, 1, ledger), &tm);
    made = true;
    constexpr int kWorkers = 4;
    constexpr int kTimersPerWorker = 8;
    std::atomic<int> fired{0};
    {
        Executor executor(&tm);
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                struct Counting {
                    ZelTimer timer;
                    std::atomic<int> *fired;
                };
                // Sized once, because each element's address becomes the data of its timer.
                std::vector<Counting> timers(kTimersPerWorker);
                for (auto &t : timers) {
                    t.fired = &fired;
                    ZelTimerConstruct(
                        &t.timer,
                        [](ZelTimer *, void *data) -> ZelBool {
                            static_cast<Counting *>(data)->fired->fetch_add(1);
                            return true;
                        },
                        &t, &tm);
                }
                std::mt19937 random(static_cast<unsigned>(w));
                for (int step = 0; step < 500; ++step) {
                    // Workers use only their own timers. What they share is the heap and its
                    // mutex, and each also races with the executor.
                    Counting &t = timers[random() % kTimersPerWorker];
                    if (random() % 3 == 0) {
                        EXPECT_TRUE(ZelTimerStop(&t.timer));
                        EXPECT_FALSE(ZelTimerPending(&t.timer));
                    } else {
                        // Delays range from 1 to 199001 ticks, short enough that many timers fire
                        // while the steps go on.
                        EXPECT_TRUE(ZelTimerStart(&t.timer, 1 + static_cast<ZelTime>(random() % 200) * 1000));
                    }
                }
                // Finally every timer fires once more, whatever the random steps left behind.
                for (auto &t : timers) EXPECT_TRUE(ZelTimerStart(&t.timer, 1));
                // A timer counts as pending until its callback has returned, so after this wait
                // the final firing is included in the count.
                for (auto &t : timers) EXPECT_TRUE(zeltest::WaitUntil([&] { return !ZelTimerPending(&t.timer); }));
                for (auto &t : timers) ZelTimerDestruct(&t.timer);
            });
        }
        // Joined while the executor still runs, since the workers wait for their last firings.
        for (auto &t : workers) t.join();
    }
    // The final starts alone account for 4 * 8 = 32 firings; how many the random steps add depends
    // on timing.
    EXPECT_GE(fired.load(), kWorkers * kTimersPerWorker);
    // Read without the mutex, which is possible here because the workers and the executor thread
    // have ended.
    EXPECT_EQ(ZelVector_ZelTimerBlockPtrSize(&tm.threads[0].timerBlockHeap), 0u);
    EXPECT_EQ(ledger.outstanding(), 2u);
}

} // namespace
