// A monotonic clock that the test moves by hand, for tests of anything timed: while a
// zeltest::VirtualClock lives, ZelTimeGetCurrentMonotonicTime reads its time, which stands still
// until the test advances it. Destroying it returns the system to the real clock; timers started
// under it must be gone by then, since their expiries are in its time.
//
// Two ways to run timers under it:
//  - A bare timer manager (no loop) is run by the test itself: RunFor(tm, duration) executes the
//    manager's timer threads on the calling thread, stepping the clock to each expiry in turn, so
//    a timer restarted from its callback fires as often as it would in real time. Fully
//    deterministic: when RunFor returns, every timer due by then has run.
//  - A timer loop runs timers on its own threads, which sleep in real time for as long as the
//    virtual clock says remains. Advance(duration, &loop) moves the clock and wakes the loop's
//    threads so they run what fell due; the test then waits for the callbacks it expects on a
//    gate or counter. Settle(&loop) returns once every loop thread has run a pass at the current
//    time, which lets a test state that nothing else fell due.
// Any other wait until a monotonic deadline (a socket timer loop's wait in its engine,
// ZelThreadSleepUntil) likewise lasts the real time that the virtual clock says remains: advancing
// the clock does not end it; a wake of that waiter or the end of that real time does.
// Patience bounds in tests must stay on the real clock (std::chrono), never on this one.
#ifndef ZEL_TESTS_COMMON_VIRTUAL_CLOCK_H
#define ZEL_TESTS_COMMON_VIRTUAL_CLOCK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimeInternal.h"
#include "Os/ZelTimer.h"
#include "Os/ZelTimerLoop.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace zeltest {

class VirtualClock {
public:
    // Starts at the real monotonic time, so that times read before lie in its past.
    VirtualClock()
    {
        EXPECT_TRUE(ZelTimeInitialize());
        now_.store(ZelTimeGetCurrentMonotonicTime(), std::memory_order_release);
        const ZelTimeMonotonicSource before = ZelTimeSetMonotonicSource_(&Read);
        EXPECT_EQ(before, nullptr) << "one virtual clock at a time";
    }
    ~VirtualClock() { ZelTimeSetMonotonicSource_(nullptr); }
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    ZelTime Now() const { return Read(); }

    // Moves the clock on by `duration` nanoseconds (not below 0); wakes nothing.
    void Advance(ZelTime duration)
    {
        if (duration > 0) now_.fetch_add(duration, std::memory_order_acq_rel);
    }

    // Moves the clock on and wakes every thread of the loop, which then runs the timers that fell
    // due and sleeps again until the next expiry.
    void Advance(ZelTime duration, ZelTimerLoop *loop)
    {
        Advance(duration);
        Wake(loop);
    }

    static void Wake(ZelTimerLoop *loop)
    {
        for (ZelUint i = 0; i < loop->threadCount; ++i) (void)ZelInterruptableSleeperWake(&loop->threads[i].sleeper);
    }

    // True once every thread of the loop has executed its manager at the current time: a fence
    // timer per timer thread, due now, fires on each. Timers due strictly earlier than now have
    // run by then, and nothing due later can have.
    [[nodiscard]] bool Settle(ZelTimerLoop *loop)
    {
        ZelTimerManager *tm = ZelTimerLoopGetTimerManager(loop);
        Counter fired;
        // Timers are dealt to timer threads round robin: consecutive constructions cover each once,
        // as long as nobody else constructs timers meanwhile.
        std::vector<ZelTimer> fences(tm->threadCount);
        for (ZelTimer &fence : fences) ZelTimerConstruct(&fence, &Fence, &fired, tm);
        const ZelTime now = Now();
        bool started = true;
        for (ZelTimer &fence : fences) started = ZelTimerStartAbsolute(&fence, now) && started;
        const bool settled = started && fired.WaitFor(static_cast<int>(fences.size()));
        for (ZelTimer &fence : fences) ZelTimerDestruct(&fence);
        return settled;
    }

    // Runs the manager's timer threads on the calling thread through the next `duration`
    // nanoseconds, moving the clock to each expiry on the way and finally to the end of the span.
    // With 0, runs what is due now.
    void RunFor(ZelTimerManager *tm, ZelTime duration)
    {
        ZelTime end;
        if (__builtin_add_overflow(Now(), std::max<ZelTime>(duration, 0), &end)) end = ZEL_TIME_INFINITE;
        for (;;) {
            ZelTime next = ZEL_TIME_INFINITE;
            for (ZelUint i = 0; i < tm->threadCount; ++i) next = std::min(next, ZelTimerManagerExecute(tm, i));
            if (next > end || next == ZEL_TIME_INFINITE) break;
            MoveTo(next);
        }
        MoveTo(end);
    }

private:
    static ZelTime Read() { return now_.load(std::memory_order_acquire); }

    // Never backwards.
    static void MoveTo(ZelTime t)
    {
        ZelTime current = now_.load(std::memory_order_acquire);
        while (current < t && !now_.compare_exchange_weak(current, t, std::memory_order_acq_rel)) {
        }
    }

    static ZelBool Fence(ZelTimer *, void *data)
    {
        static_cast<Counter *>(data)->Add();
        return true;
    }

    static inline std::atomic<ZelTime> now_{0};
};

// True once a thread waits on the timer's timer thread for a running callback to return (a start,
// stop or destruction from another thread): for a callback that must act while someone waits.
inline bool WaitForTimerWaiter(ZelTimer *timer)
{
    ZelTimerManagerThread *tmt = timer->tmt;
    return WaitUntil([tmt] {
        ZelMutexLock(&tmt->mutex);
        const bool waiting = tmt->condition.waiterCount > 0;
        ZelMutexUnlock(&tmt->mutex);
        return waiting;
    });
}

} // namespace zeltest

#endif
