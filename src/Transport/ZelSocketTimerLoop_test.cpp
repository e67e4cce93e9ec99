#include "Transport/ZelSocketTimerLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Os/ZelThread.h"
#include "Os/ZelTimer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelSharedLedger.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

using namespace zeltest;

namespace {

// Records which thread served a callback and whether two callbacks of the loop ever overlapped.
struct Probe {
    std::atomic<int> calls{0};
    std::atomic<ZelThread *> thread{nullptr};
    std::atomic<int> *inside = nullptr; // shared by every probe of one loop
    std::atomic<bool> overlapped{false};

    void Enter()
    {
        if (inside != nullptr && inside->fetch_add(1) != 0) overlapped.store(true);
        thread.store(ZelThreadGetCurrent());
    }
    void Leave()
    {
        if (inside != nullptr) inside->fetch_sub(1);
        calls.fetch_add(1);
    }
};

bool WaitCalls(const Probe &p, int n)
{
    return WaitUntil([&] { return p.calls.load() >= n; });
}

ZelBool CountTimer(ZelTimer *, void *data)
{
    auto *p = static_cast<Probe *>(data);
    p->Enter();
    p->Leave();
    return true;
}

class ThreadsZelSocketTimerLoop : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        ASSERT_TRUE(ZelMutexInitialize());
        ASSERT_TRUE(ZelThreadInitialize());
        ASSERT_TRUE(ZelTimerInitialize());
    }
    void TearDown() override
    {
        ZelTimerUninitialize();
        ZelThreadUninitialize();
        TransportTest::TearDown();
    }
    void Start(const char *name = "Sockets-0")
    {
        ASSERT_EQ(ZelSocketTimerLoopConstructAndStart(&stl, name, ZelThreadGetPriorityNormal(), ledger), &stl);
        se = ZelSocketTimerLoopGetSocketEngine(&stl);
        tm = ZelSocketTimerLoopGetTimerManager(&stl);
    }
    ZelInt32 State()
    {
        ZelMutexLock(&stl.mutex);
        const ZelInt32 s = stl.state;
        ZelMutexUnlock(&stl.mutex);
        return s;
    }
    // True once the loop's thread waits in the engine with the deadline `expiry`.
    bool WaitsInEngineUntil(ZelTime expiry)
    {
        return WaitUntil([&] {
            ZelMutexLock(&stl.mutex);
            const bool planned = stl.nextExpiry == expiry;
            ZelMutexUnlock(&stl.mutex);
            ZelMutexLock(&stl.socketEngine.mutex);
            const bool waiting = stl.socketEngine.state == ZEL_SOCKET_ENGINE_WAITING_;
            ZelMutexUnlock(&stl.socketEngine.mutex);
            return planned && waiting;
        });
    }
    ZelSharedLedger ledger;
    ZelSocketTimerLoop stl;
    ZelSocketEngine *se = nullptr;
    ZelTimerManager *tm = nullptr;
};

// A readable listener: drains its socket and runs the test's action.
struct Reader {
    ZelSocketListener sl;
    Udp *udp = nullptr;
    Probe probe;
    std::function<void()> action;
    static void Readable(ZelSocketListener *, void *data)
    {
        auto *r = static_cast<Reader *>(data);
        r->probe.Enter();
        r->udp->Drain();
        if (r->action) r->action();
        r->probe.Leave();
    }
    void Listen(ZelSocketEngine *se, Udp *u)
    {
        udp = u;
        ZelSocketListenerConstruct(&sl, &u->s);
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Readable, ZEL_SOCKETCONDITION_Readable, this));
        ASSERT_TRUE(ZelSocketEngineAddListener(se, &sl));
    }
};

// A timer that restarts itself every millisecond until it has fired `rounds` times, while a peer
// keeps sending datagrams: every callback of both kinds runs on the loop's thread, never two at
// once.
TEST_F(ThreadsZelSocketTimerLoop, SocketEventsAndTimersAreServedByTheOneThread)
{
    Start("Sockets-7");
    EXPECT_STREQ(stl.thread.name, "Sockets-7");
    std::atomic<int> inside{0};
    Udp rx, tx;
    Reader reader;
    reader.probe.inside = &inside;
    reader.Listen(se, &rx);

    struct Ticker {
        ZelTimer timer;
        Probe probe;
        int rounds;
        static ZelBool Fire(ZelTimer *t, void *data)
        {
            auto *self = static_cast<Ticker *>(data);
            self->probe.Enter();
            if (self->probe.calls.load() + 1 < self->rounds) {
                EXPECT_TRUE(ZelTimerStart(t, kMs));
            }
            self->probe.Leave();
            return true;
        }
    } ticker{{}, {}, 20};
    ticker.probe.inside = &inside;
    ZelTimerConstruct(&ticker.timer, Ticker::Fire, &ticker, tm);
    ASSERT_TRUE(ZelTimerStart(&ticker.timer, kMs));
    for (int i = 0; i < 20; ++i) {
        tx.SendTo(rx);
        ASSERT_TRUE(WaitCalls(reader.probe, i + 1)) << i;
    }
    ASSERT_TRUE(WaitCalls(ticker.probe, 20));

    EXPECT_EQ(reader.probe.thread.load(), &stl.thread);
    EXPECT_EQ(ticker.probe.thread.load(), &stl.thread);
    EXPECT_FALSE(reader.probe.overlapped.load());
    EXPECT_FALSE(ticker.probe.overlapped.load());
    ZelTimerDestruct(&ticker.timer);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(se, &reader.sl));
    ZelSocketTimerLoopStop(&stl);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The loop waits in the engine for an hour-long timer, or without limit when it has none; a timer
// started on the test thread for 10 ms ends that wait through the first-expiry callback, and runs
// on the loop's thread at its own expiry.
TEST_F(ThreadsZelSocketTimerLoop, ATimerStartedElsewhereEndsTheWaitInTheEngine)
{
    // Under the virtual clock the engine waits an hour of real time, or without limit, unless the
    // first-expiry callback ends the wait.
    zeltest::VirtualClock clock;
    Start();
    // Without limit first: a stopped timer does not shorten the wait it planned.
    for (const bool withFarTimer : {false, true}) {
        SCOPED_TRACE(withFarTimer ? "waiting for an hour" : "waiting without limit");
        Probe far, near;
        ZelTimer farTimer, nearTimer;
        ZelTimerConstruct(&farTimer, CountTimer, &far, tm);
        ZelTimerConstruct(&nearTimer, CountTimer, &near, tm);
        ZelTime planned = ZEL_TIME_INFINITE;
        if (withFarTimer) {
            ASSERT_TRUE(ZelTimerStart(&farTimer, 3600 * kSecond));
            planned = farTimer.timerBlock->absoluteExpiryTime;
        }
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(WaitsInEngineUntil(planned)) << "the loop never settled into its wait";
            const ZelTime started = Now();
            ASSERT_TRUE(ZelTimerStart(&nearTimer, 10 * kMs));
            clock.Advance(10 * kMs); // wakes nothing
            ASSERT_TRUE(WaitCalls(near, round + 1)) << round;
            EXPECT_GE(Now() - started, 10 * kMs);
            EXPECT_EQ(near.thread.load(), &stl.thread);
        }
        EXPECT_EQ(far.calls.load(), 0);
        ZelTimerDestruct(&farTimer);
        ZelTimerDestruct(&nearTimer);
    }
    ZelSocketTimerLoopStop(&stl);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A timer callback removes a listener whose socket stays readable (it is never drained, so it
// fires in every cycle); once removed, no callback of it runs, and the test frees it at once.
TEST_F(ThreadsZelSocketTimerLoop, ATimerCallbackMayRemoveASocketListener)
{
    Start();
    Udp rx, tx;
    struct Flooded {
        ZelSocketListener sl;
        std::atomic<int> calls{0};
        std::atomic<bool> *removed;
        static void Readable(ZelSocketListener *, void *data)
        {
            auto *f = static_cast<Flooded *>(data);
            EXPECT_FALSE(f->removed->load()) << "a callback after the removal";
            f->calls.fetch_add(1);
        }
    };
    std::atomic<bool> removed{false};
    auto flooded = std::make_unique<Flooded>();
    flooded->removed = &removed;
    ZelSocketListenerConstruct(&flooded->sl, &rx.s);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&flooded->sl, Flooded::Readable, ZEL_SOCKETCONDITION_Readable,
                                             flooded.get()));
    ASSERT_TRUE(ZelSocketEngineAddListener(se, &flooded->sl));
    tx.SendTo(rx);
    ASSERT_TRUE(WaitUntil([&] { return flooded->calls.load() >= 3; }));

    struct Remover {
        ZelTimer timer;
        Probe probe;
        ZelSocketEngine *se;
        ZelSocketListener *victim;
        std::atomic<bool> *removed;
        ZelBool result = false;
        static ZelBool Fire(ZelTimer *, void *data)
        {
            auto *r = static_cast<Remover *>(data);
            r->probe.Enter();
            if (r->victim != nullptr) {
                r->result = ZelSocketEngineRemoveListener(r->se, r->victim);
                r->victim = nullptr;
                r->removed->store(true);
            }
            r->probe.Leave();
            return true;
        }
    } remover{{}, {}, se, &flooded->sl, &removed};
    ZelTimerConstruct(&remover.timer, Remover::Fire, &remover, tm);
    ASSERT_TRUE(ZelTimerStart(&remover.timer, kMs));
    ASSERT_TRUE(WaitCalls(remover.probe, 1));
    EXPECT_TRUE(remover.result);
    EXPECT_EQ(flooded->sl.engine, nullptr);
    flooded.reset();

    // The loop goes on serving: a later timer still fires.
    ASSERT_TRUE(ZelTimerStart(&remover.timer, kMs));
    ASSERT_TRUE(WaitCalls(remover.probe, 2));
    ZelTimerDestruct(&remover.timer);
    ZelSocketTimerLoopStop(&stl);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A socket callback stops one pending timer, destroys another and starts a third: the first two
// leave the heap at once (they would only fire in an hour), the third fires on the loop's thread.
TEST_F(ThreadsZelSocketTimerLoop, ASocketCallbackMayStopAndStartTimers)
{
    Start();
    Probe stoppedProbe, destroyedProbe, startedProbe;
    ZelTimer stopped, destroyed, started;
    ZelTimerConstruct(&stopped, CountTimer, &stoppedProbe, tm);
    ZelTimerConstruct(&destroyed, CountTimer, &destroyedProbe, tm);
    ZelTimerConstruct(&started, CountTimer, &startedProbe, tm);
    ASSERT_TRUE(ZelTimerStart(&stopped, 3600 * kSecond));
    ASSERT_TRUE(ZelTimerStart(&destroyed, 3600 * kSecond));

    Udp rx, tx;
    Reader reader;
    bool stopResult = false, startResult = false;
    std::size_t heapAfter = 99;
    reader.action = [&] {
        stopResult = ZelTimerStop(&stopped);
        ZelTimerDestruct(&destroyed);
        startResult = ZelTimerStart(&started, kMs);
        ZelMutexLock(&tm->threads[0].mutex);
        heapAfter = ZelVector_ZelTimerBlockPtrSize(&tm->threads[0].timerBlockHeap);
        ZelMutexUnlock(&tm->threads[0].mutex);
    };
    reader.Listen(se, &rx);
    tx.SendTo(rx);
    ASSERT_TRUE(WaitCalls(reader.probe, 1));
    ASSERT_TRUE(WaitCalls(startedProbe, 1));
    EXPECT_TRUE(stopResult);
    EXPECT_TRUE(startResult);
    EXPECT_EQ(heapAfter, 1u); // only the started one
    EXPECT_EQ(startedProbe.thread.load(), &stl.thread);
    EXPECT_EQ(reader.probe.thread.load(), &stl.thread);
    EXPECT_FALSE(ZelTimerPending(&stopped));
    EXPECT_EQ(stopped.status, ZEL_TIMER_STOPPED);
    EXPECT_EQ(destroyed.status, ZEL_TIMER_INVALID);
    EXPECT_EQ(stoppedProbe.calls.load() + destroyedProbe.calls.load(), 0);

    ZelTimerDestruct(&stopped);
    ZelTimerDestruct(&started);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(se, &reader.sl));
    ZelSocketTimerLoopStop(&stl);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Stop while timers are pending (one of them moved into the heap from another thread) and
// listeners are in the engine, registered or only just added: everything goes back to the
// allocator, the listeners are in no engine and the timers are let go as destroyed.
TEST_F(ThreadsZelSocketTimerLoop, StopWithPendingTimersAndListenersLeavesNothingBehind)
{
    Start();
    Udp a, b;
    ZelSocketListener registered, added;
    ZelSocketListenerConstruct(&registered, &a.s);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&registered, [](ZelSocketListener *, void *) {},
                                             ZEL_SOCKETCONDITION_Readable, nullptr));
    ASSERT_TRUE(ZelSocketEngineAddListener(se, &registered));
    ASSERT_TRUE(WaitUntil([&] {
        ZelMutexLock(&stl.socketEngine.mutex);
        const bool in = registered.inMainListenerList;
        ZelMutexUnlock(&stl.socketEngine.mutex);
        return in;
    }));
    // Registered in the loop's next cycle, or still waiting in the added list when the stop comes.
    ZelSocketListenerConstruct(&added, &b.s);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&added, [](ZelSocketListener *, void *) {}, ZEL_SOCKETCONDITION_Readable,
                                             nullptr));
    ASSERT_TRUE(ZelSocketEngineAddListener(se, &added));

    Probe probe;
    ZelTimer timers[5];
    for (int i = 0; i < 5; ++i) {
        ZelTimerConstruct(&timers[i], CountTimer, &probe, tm);
        ASSERT_TRUE(ZelTimerStart(&timers[i], (3600 + i) * kSecond));
    }
    EXPECT_GT(ledger.outstanding(), 0u);
    ZelSocketTimerLoopStop(&stl);

    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_EQ(probe.calls.load(), 0);
    EXPECT_EQ(registered.engine, nullptr);
    EXPECT_EQ(added.engine, nullptr);
    for (auto &t : timers) {
        EXPECT_FALSE(ZelTimerPending(&t));
        EXPECT_EQ(t.status, ZEL_TIMER_INVALID);
        ZelTimerDestruct(&t); // a destroyed timer: no effect
    }
}

// Loops stopped at once after their start, their thread in any state of its first steps.
TEST_F(ThreadsZelSocketTimerLoop, AStopRightAfterTheStartEndsTheThreadInAnyState)
{
    for (int i = 0; i < 20; ++i) {
        Start("Brief");
        ZelSocketTimerLoopStop(&stl);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The thread is started the way ZelSocketTimerLoopConstructAndStart starts it, but a stop is
// asked before its body may take the first step: it ends without running the timer that is due
// or the listener whose socket is readable.
TEST_F(ThreadsZelSocketTimerLoop, AStopBeforeTheFirstStepRunsNoCallback)
{
    ASSERT_EQ(ZelSocketTimerLoopConstruct(&stl, "Never", ZelThreadGetPriorityNormal(), ledger), &stl);
    EXPECT_EQ(State(), ZEL_SOCKET_TIMER_LOOP_STOPPED_);
    se = ZelSocketTimerLoopGetSocketEngine(&stl);
    tm = ZelSocketTimerLoopGetTimerManager(&stl);
    Probe timerProbe;
    ZelTimer due;
    ZelTimerConstruct(&due, CountTimer, &timerProbe, tm);
    ASSERT_TRUE(ZelTimerStart(&due, 1));
    Udp rx, tx;
    Reader reader;
    reader.Listen(se, &rx);
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));

    ZelMutexLock(&stl.mutex);
    stl.state = ZEL_SOCKET_TIMER_LOOP_STARTING_;
    ASSERT_TRUE(ZelThreadStart(&stl.thread));
    stl.state = ZEL_SOCKET_TIMER_LOOP_STOPPING_;
    ZelMutexUnlock(&stl.mutex);
    ASSERT_TRUE(WaitUntil([&] { return State() == ZEL_SOCKET_TIMER_LOOP_STOPPED_; }));
    ZelSocketTimerLoopStop(&stl);

    EXPECT_EQ(timerProbe.calls.load(), 0);
    EXPECT_EQ(reader.probe.calls.load(), 0);
    EXPECT_EQ(due.status, ZEL_TIMER_INVALID); // let go by the stop
    EXPECT_EQ(reader.sl.engine, nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Someone destroys the loop's engine while the thread waits in it: the thread logs the error and
// stops by itself; the loop's own stop then finishes the rest without touching the engine again.
TEST_F(ThreadsZelSocketTimerLoop, AnEngineDestroyedUnderneathStopsTheThread)
{
    SharedLog log("error@ZelTransport");
    Start();
    ASSERT_TRUE(WaitsInEngineUntil(ZEL_TIME_INFINITE));
    ZelSocketEngineDestruct(&stl.socketEngine);
    ASSERT_TRUE(WaitUntil([&] { return State() == ZEL_SOCKET_TIMER_LOOP_STOPPED_; }));
    EXPECT_EQ(log.Count("ZelSocketEngine destructed out from underneath ZelSocketTimerLoop", ZEL_LOGLEVEL_ERROR), 1u);
    ZelSocketTimerLoopStop(&stl);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ThreadsZelSocketTimerLoop, RefusedAllocationsLeaveNothingBehind)
{
    // Built only, and built and started (the thread then shares the ledger with the test).
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start ? "construct and start" : "construct");
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            ZelSharedLedger shared(l);
            ZelSocketTimerLoop loop;
            ZelSocketTimerLoop *made =
                start ? ZelSocketTimerLoopConstructAndStart(&loop, "Refused", ZelThreadGetPriorityNormal(), shared)
                      : ZelSocketTimerLoopConstruct(&loop, "Refused", ZelThreadGetPriorityNormal(), shared);
            if (made != nullptr) ZelSocketTimerLoopStop(&loop);
        });
        EXPECT_GE(rounds, 3u); // the engine's records, the manager's thread array
    }
    ZelSocketTimerLoop loop;
    EXPECT_EQ(ZelSocketTimerLoopConstruct(&loop, "BadPriority", ZelThreadGetPriorityMax() + 1, ledger), nullptr);
    EXPECT_EQ(ZelSocketTimerLoopConstructAndStart(&loop, "BadPriority", ZelThreadGetPriorityMax() + 1, ledger),
              nullptr);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

class ZelSocketTimerLoopDeathTest : public ThreadsZelSocketTimerLoop {};

// A body that meets any state but "starting" (or a stop) in its first step was started outside
// the handshake.
TEST_F(ZelSocketTimerLoopDeathTest, ABodyStartedOutsideTheHandshake)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZelSocketTimerLoopConstruct(&stl, "Rogue", ZelThreadGetPriorityNormal(), ZelLogCapture::Heap());
            stl.state = ZEL_SOCKET_TIMER_LOOP_RUNNING_;
            ZelThreadStart(&stl.thread);
            ZelThreadJoin(&stl.thread);
        },
        ZelAssertionRegex("stl->state == ZEL_SOCKET_TIMER_LOOP_STARTING_", "ZelSocketTimerLoopExecute",
                          "Transport/ZelSocketTimerLoop"));
}

} // namespace
