/*
 * Drives a socket engine over real UDP and TCP sockets and checks it through callback counters,
 * returned statuses, the engine's and listeners' own fields, and log records. The usual path is to
 * construct a listener on a socket, install callbacks for its conditions and add it to the engine;
 * the next execute then registers it with epoll, waits and dispatches. Callbacks report into the
 * object passed as their user data, which therefore has to outlive the listener's stay in the
 * engine. The threaded tests fix the order between threads by holding a callback at a gate or by
 * waiting for a log record, so that they do not rely on sleeps. Tests with a ledger allocator
 * refuse memory at chosen moments and check at the end that nothing is outstanding.
 */
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelSocketEngineInternal.h"

#include <dirent.h>
#include <sys/epoll.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "common/ZelSocketEngineTest.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelVirtualClock.h"

using namespace zeltest;

namespace {

// Counts the entries of /proc/self/fd. The result includes "." and ".." and the descriptor opendir
// itself holds, so with 5 descriptors open it gives 8; the excess is the same in each call, which
// makes the difference between two calls exact but not the value itself. Returns -1 if the
// directory cannot be opened.
int OpenDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// What a callback saw; the callbacks below take one as user data.
struct Seen {
    // Atomic because in the threaded tests the callback counts on the engine's thread. The other
    // fields are plain and are read after the execute that wrote them has returned.
    std::atomic<int> calls{0};
    ZelSocketListener *listener = nullptr;
    ZelSocketEngine *engine = nullptr; // for callbacks that change the engine
    ZelSocketListener *other = nullptr;
    std::vector<ZelSocketPacketInfo> infos;
};

// Records the call and leaves the socket as it is, so a level-triggered condition stays ready and
// fires again in the next cycle. It has the signature of both positive and negative callbacks and
// serves as either; separate Seen objects tell the two apart.
void Count(ZelSocketListener *sl, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->listener = sl;
    seen->calls.fetch_add(1);
}

// Copies the packet info by value, so the test can compare the infos of several cycles after the
// callbacks have returned.
void CountWithInfo(ZelSocketListener *sl, const ZelSocketPacketInfo *info, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->listener = sl;
    seen->infos.push_back(*info);
    seen->calls.fetch_add(1);
}

// Removes the listener from inside its own callback. A remover on another thread waits for a
// running callback; here that wait would be for itself, so the removal has to return at once and
// report success.
void RemoveSelf(ZelSocketListener *sl, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->calls.fetch_add(1);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(seen->engine, sl));
}

// Removes a different listener than the one being served, whose own event may already have been
// returned by the same wait. The result is not checked here; the test looks at the engine pointers
// afterwards.
void RemoveOther(ZelSocketListener *, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->calls.fetch_add(1);
    ZelSocketEngineRemoveListener(seen->engine, seen->other);
}

// Owns one engine per test and drives it from the test's thread, except where a test starts an
// engine thread of its own. Listeners left inside at the end are released by the destruct in
// TearDown.
class SocketEngine : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // A failing ASSERT leaves SetUp before `built` is set. GoogleTest still runs TearDown
        // then, and the flag keeps it from destructing an engine that was never constructed.
        ASSERT_NE(ZelSocketEngineConstruct(&se, ZelLogCapture::Heap()), nullptr);
        built = true;
    }
    void TearDown() override
    {
        // The engine goes before the base fixture is torn down, the reverse of the order in SetUp.
        if (built) ZelSocketEngineDestruct(&se);
        TransportTest::TearDown();
    }
    // The deadline is the present moment, so the epoll timeout becomes 0 and the call does not
    // block: Timeout means that nothing was ready in this cycle. Wait below blocks for up to
    // kBound and is used where an event is expected, so a missing event shows as Timeout and not
    // as a hang.
    ZelSocketEngineExecuteStatus Poll() { return ZelSocketEngineExecute(&se, Now()); }
    ZelSocketEngineExecuteStatus Wait() { return ZelSocketEngineExecute(&se, Now() + kBound); }

    ZelSocketEngine se;
    bool built = false;
};

// The lambda has to cope with both outcomes of a construction. A refused one returns NULL and
// leaves the state invalid, and is not destructed; a successful one is checked for its starting
// values and then destructed, which leaves the state invalid too.
TEST_F(SocketEngine, ConstructionRefusalsGiveEverythingBack)
{
    // The fixture's own engine is already built, so its descriptors are in both counts and cancel
    // out. What could differ is a descriptor left behind by a refused or destructed engine.
    const int fds = OpenDescriptors();
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelSocketEngine e;
        if (ZelSocketEngineConstruct(&e, ledger) == nullptr) {
            EXPECT_EQ(e.state, ZEL_SOCKET_ENGINE_INVALID_);
            return;
        }
        EXPECT_EQ(e.state, ZEL_SOCKET_ENGINE_IDLE_);
        // The cycle starts at 1, which keeps it apart from the 0 that lastFiredCycle holds in a
        // cleared slot.
        EXPECT_EQ(e.cycle, 1);
        // Infinite stands for "no wait has returned yet"; the first execute replaces it with a
        // real time.
        EXPECT_EQ(e.previousWaitReturn, ZEL_TIME_INFINITE);
        EXPECT_EQ(e.packetInfoWaitCap, 30 * kMs);
        EXPECT_EQ(e.slowThreshold, 50 * kMs);
        ZelSocketEngineDestruct(&e);
        EXPECT_EQ(e.state, ZEL_SOCKET_ENGINE_INVALID_);
    });
    EXPECT_GE(rounds, 2u); // the epoll set record and its event array
    EXPECT_EQ(OpenDescriptors(), fds);
}

// A program the application starts while calls run inherits none of the library's descriptors:
// a child holding them would keep a closed socket's port bound and its connection open.
TEST_F(SocketEngine, AProgramTheApplicationStartsInheritsNoSocketOrEpollSet)
{
    Udp udp;
    Tcp tcp; // a listening socket, an accepted one and a connected one
    ZelSocket pair[2];
    ASSERT_EQ(ZelSocketPairConstruct(pair), ZEL_SOCKETSTATUS_Ok);
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &udp.s);
    Seen seen;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    // Adding a listener does not touch epoll yet; the registration is done by the execute. Without
    // this call the child would be started while the epoll set did not hold the socket.
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout); // the epoll set holds the socket
    // Here /proc/self is the ls process, so the listing shows what the child holds. With -l each
    // descriptor appears with its link target, such as "socket:[123]" or "anon_inode:[eventpoll]",
    // which is what the searches below look for.
    const zeltest::ProgramResult child = zeltest::RunProgram({"/bin/ls", "-l", "/proc/self/fd"});
    ASSERT_EQ(child.exitCode, 0);
    // Guards the two checks after it: an empty listing, or one of something else, would contain
    // neither word and pass them for the wrong reason.
    EXPECT_NE(child.out.find("pipe:"), std::string::npos) << "the listing is of the child's descriptors";
    EXPECT_EQ(child.out.find("socket:"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("eventpoll"), std::string::npos) << child.out;
    ZelSocketEngineRemoveListener(&se, &sl);
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    ZelSocketClose(&pair[0]);
    ZelSocketClose(&pair[1]);
}

TEST_F(SocketEngine, DeliversReadableLevelTriggeredAndTimesOut)
{
    Udp rx, tx;
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(sl.engine, &se);
    EXPECT_EQ(se.listener_count, 1u);
    EXPECT_FALSE(sl.inMainListenerList); // registered by the next execute

    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_TRUE(sl.inMainListenerList);
    EXPECT_EQ(seen.calls, 0);

    tx.SendTo(rx);
    // Waits until the datagram has arrived at the receiving socket, so that the execute below
    // starts with a condition that is already ready.
    ASSERT_TRUE(WaitReadable(rx.s));
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.listener, &sl);
    // Not drained: the datagram fires again in the next cycle.
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(seen.calls, 2);
    // Drain returns the number of datagrams read. One is right although the callback ran twice,
    // because the callback reads nothing.
    EXPECT_EQ(rx.Drain(), 1);
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_EQ(seen.calls, 2);

    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
    EXPECT_EQ(sl.engine, nullptr);
    EXPECT_FALSE(sl.inMainListenerList);
    EXPECT_EQ(se.listener_count, 0u);
    // Removing a listener that is in no engine is answered with false. That differs from removing
    // it through an engine it does not belong to, which is an assertion failure (see
    // BrokenInvariantsStop).
    EXPECT_FALSE(ZelSocketEngineRemoveListener(&se, &sl));
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    // The new datagram is waiting and the listener still has its callback, so a Timeout shows that
    // the socket has left the epoll set and not just that there was nothing to deliver.
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_EQ(seen.calls, 2);
}

// A paused condition keeps its callback but is neither watched nor served until its time; the
// engine's wait ends by then, and a change of the callback or a removal ends the pause.
TEST_F(SocketEngine, APausedConditionIsServedAgainFromItsTimeOnOrWhenItsCallbackChanges)
{
    // Lets the test pass the end of a pause by advancing the clock instead of sleeping.
    zeltest::VirtualClock clock;
    Udp rx, tx;
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    EXPECT_FALSE(ZelSocketListenerPauseCondition(&sl, ZEL_SOCKETCONDITION_Readable, Now() + kMs)); // in no engine
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_FALSE(ZelSocketListenerPauseCondition(&sl, ZEL_SOCKETCONDITION_Writable, Now() + kMs)); // no callback
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(seen.calls, 1);

    // Still readable (never drained), yet not served while paused.
    const ZelTime until = Now() + 100 * kMs;
    ASSERT_TRUE(ZelSocketListenerPauseCondition(&sl, ZEL_SOCKETCONDITION_Readable, until));
    // The engine keeps the earliest end of any pause, since it has to limit its own wait: epoll
    // does not watch a paused condition and could not wake the engine for it.
    EXPECT_EQ(se.earliestResume, until);
    // The datagram is still unread and the condition level-triggered, so any of these three cycles
    // would call the callback if the pause did not hold.
    for (int i = 0; i < 3; ++i) Poll();
    EXPECT_EQ(seen.calls, 1);
    // 99 ms leave the pause of 100 ms in force; the further 1 ms below reaches `until`, from which
    // moment on the condition is served again.
    clock.Advance(99 * kMs);
    Poll();
    EXPECT_EQ(seen.calls, 1);
    clock.Advance(kMs);
    // A wait without deadline returns: the condition is watched again and still ready.
    EXPECT_EQ(ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(seen.calls, 2);
    // 0 means not paused. With no other pause left, earliestResume goes back to infinite and no
    // longer shortens a wait.
    EXPECT_EQ(sl.slots[ZEL_SOCKETCONDITION_Readable].pausedUntil, 0);
    EXPECT_EQ(se.earliestResume, ZEL_TIME_INFINITE);

    // Installing another callback ends a pause at once.
    Seen other;
    // This pause lasts for kBound and the clock is not advanced, so the call counted further down
    // can come from the change of callback alone.
    ASSERT_TRUE(ZelSocketListenerPauseCondition(&sl, ZEL_SOCKETCONDITION_Readable, Now() + kBound));
    Poll();
    EXPECT_EQ(seen.calls, 2);
    // The function is the same as before and just the user data differs. That is enough to end the
    // pause, and `other` shows that the new installation was the one served.
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &other));
    Poll();
    EXPECT_EQ(other.calls, 1);

    // Removing the callback of a paused condition, or the listener, leaves nothing to resume.
    ASSERT_TRUE(ZelSocketListenerPauseCondition(&sl, ZEL_SOCKETCONDITION_Readable, Now() + kMs));
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr));
    // Reaches the time at which the removed condition would have resumed. The socket is still
    // readable, so a pause that survived the removal of its callback would show as a call here.
    clock.Advance(kMs);
    Poll();
    EXPECT_EQ(other.calls, 1);
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &other));
    ASSERT_TRUE(ZelSocketListenerPauseCondition(&sl, ZEL_SOCKETCONDITION_Readable, Now() + kBound));
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
    // Removing the listener clears the pause in its slot as well. Otherwise the listener would
    // stay silent after being added again, as the kBound of the pause has not passed.
    EXPECT_EQ(sl.slots[ZEL_SOCKETCONDITION_Readable].pausedUntil, 0);
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    Poll();
    EXPECT_EQ(other.calls, 2);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

TEST_F(SocketEngine, ListenerRemovedBeforeRegistrationNeverFires)
{
    Udp rx, tx;
    // The datagram is there before the listener is added, so a registration that outlived the
    // removal would fire in the first cycle.
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    // No execute has run since the add, so the listener is known to the engine but not to epoll.
    // The removal must take it from the list of added ones, or the next execute would register it
    // after all.
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_EQ(seen.calls, 0);
    // It may be added again, also to the same engine.
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

TEST_F(SocketEngine, WritableAndConnectedExcludeEachOther)
{
    // The rule is checked when a callback is installed and must hold both for a listener on its
    // own and for one already registered. The second round also shows which callback the engine
    // then calls.
    for (bool inEngine : {false, true}) {
        SCOPED_TRACE(inEngine ? "in an engine" : "in no engine");
        Tcp t;
        SharedLog log("warning@ZelSocketEngine");
        ZelSocketListener sl;
        ZelSocketListenerConstruct(&sl, &t.client);
        if (inEngine) {
            ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
            // The listener is registered without any callback. It watches nothing, so the cycle
            // times out although the client socket is writable.
            EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        }
        Seen writable, connected;
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &writable));
        EXPECT_FALSE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Connected, &connected));
        // A refused installation leaves the slot empty, and the writable callback installed before
        // it stays in place.
        EXPECT_EQ(sl.slots[ZEL_SOCKETCONDITION_Connected].callback, nullptr);
        EXPECT_EQ(log.Count("Condition connected not valid for current state of listener", ZEL_LOGLEVEL_WARNING), 1u);
        // Removing the missing one is no installation and is allowed.
        EXPECT_TRUE(ZelSocketListenerSetCallback(&sl, nullptr, ZEL_SOCKETCONDITION_Connected, nullptr));
        // Taking the writable callback away makes room for the connected one. From here the roles
        // are swapped, and the writable condition is the one refused.
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr));
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Connected, &connected));
        EXPECT_FALSE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &writable));
        EXPECT_EQ(log.Count("Condition writable not valid for current state of listener", ZEL_LOGLEVEL_WARNING), 1u);
        if (inEngine) {
            // The connected socket is writable: the connected callback fires, the writable one never.
            EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
            EXPECT_EQ(connected.calls, 1);
            EXPECT_EQ(writable.calls, 0);
            EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
        }
    }
}

// The first wake-up writes a character to the wakeup socket. The second finds it still unread and
// is logged but writes nothing, so any number of calls before the read costs one character and
// ends one execute.
TEST_F(SocketEngine, TwoUserWakeupsBeforeTheReadGiveOne)
{
    SharedLog log("debug@ZelSocketEngine");
    ZelSocketEngineUserWakeup(&se);
    ZelSocketEngineUserWakeup(&se);
    EXPECT_EQ(log.Count("User wakeup called"), 2u);
    EXPECT_EQ(log.Count("Wrote character 'W' to ZelSocketEngine wakeup socket"), 1u);
    // An infinite deadline would block here if the wake-up had been lost; it was sent before the
    // wait began and is still picked up.
    EXPECT_EQ(ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup);
    EXPECT_EQ(log.Count("User wakeup in ZelSocketEngine."), 1u);
    // Shows that the second call left nothing behind: the character was read and no further
    // wake-up is pending.
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // Once read, the next one is written again.
    ZelSocketEngineUserWakeup(&se);
    EXPECT_EQ(log.Count("Wrote character 'W' to ZelSocketEngine wakeup socket"), 2u);
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup);
}

// Checks how a deadline turns into epoll's int of milliseconds by reading the value back from the
// log record written before the wait.
TEST_F(SocketEngine, DeadlineBecomesEpollTimeout)
{
    struct Case {
        const char *name;
        ZelTime ahead; // from now; ZEL_TIME_INFINITE for none
        // Example: 5.5 ms ahead rounds up to 6, and to 5 if more than half a millisecond passes
        // before the computation. Rounding down would let the wait end before the deadline. An
        // upper limit of 0 also marks the cases that do not block.
        int low, high; // accepted milliseconds (time passes between now and the computation)
    };
    // A deadline more than 2147483647 ms ahead does not fit into epoll's int. It is treated like
    // no deadline, -1, instead of overflowing into a wrong timeout.
    const Case cases[] = {
        {"already past", -kMs, 0, 0},
        {"now", 0, 0, 0},
        {"half a second", 500 * kMs, 450, 500},
        {"fractions of a millisecond round up", kMs / 2 + 5 * kMs, 5, 6},
        {"beyond what epoll takes", 2147483647LL * kMs + kSecond, -1, -1},
        {"never", ZEL_TIME_INFINITE, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedLog log("debug@ZelSocketEngine");
        // The wake-up decides the expected status as well: cases that could block end with
        // UserWakeup, those with a timeout of 0 with Timeout.
        if (c.high != 0) ZelSocketEngineUserWakeup(&se); // so that the wait returns at once
        // Infinite is a marker and not a distance, so it is passed on as it is instead of being
        // added to the present time.
        const ZelTime deadline = c.ahead == ZEL_TIME_INFINITE ? ZEL_TIME_INFINITE : Now() + c.ahead;
        const ZelSocketEngineExecuteStatus st = ZelSocketEngineExecute(&se, deadline);
        EXPECT_EQ(st, c.high != 0 ? ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup : ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        const auto records = log.Matching("Calculated epoll timeout: ");
        // One record means one wait: the execute did not go round again with a newly computed
        // timeout.
        ASSERT_EQ(records.size(), 1u);
        // atoi starts behind the fixed text and stops at the " ms" after the number; it also reads
        // the -1 of a wait without limit.
        const int ms = std::atoi(records[0].message.c_str() + std::strlen("Calculated epoll timeout: "));
        EXPECT_GE(ms, c.low);
        EXPECT_LE(ms, c.high);
        EXPECT_EQ(records[0].function, "WaitForSockets");
    }
}

// The readable condition is served before the writable one of the same event. Once its callback
// has taken the listener out, the rest of the event must be dropped, as the listener might already
// have been freed.
TEST_F(SocketEngine, ReadableCallbackThatRemovesItsListenerEndsItsEvent)
{
    Tcp t;
    ZelUint sent = 0;
    // One unread byte makes the server socket readable. Its empty send buffer makes it writable at
    // the same time.
    ASSERT_EQ(ZelSocketSend(&t.client, "a", 1, 0, &sent), ZEL_SOCKETSTATUS_Ok);
    ASSERT_TRUE(WaitReadable(t.server));
    // The server socket is readable and writable: one event carries both.
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &t.server);
    Seen readable, writable;
    readable.engine = &se;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, RemoveSelf, ZEL_SOCKETCONDITION_Readable, &readable));
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &writable));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(readable.calls, 1);
    EXPECT_EQ(writable.calls, 0);
    EXPECT_EQ(sl.engine, nullptr);
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // Neither callback ran in the second cycle: the sum is still the single call of the first.
    EXPECT_EQ(readable.calls + writable.calls, 1);
}

// Both events come back from one wait, so the engine already holds the second when the first
// callback removes its listener. Serving it would call into a listener whose removal has been
// reported as done.
TEST_F(SocketEngine, CallbackThatRemovesAnotherListenerDropsItsReturnedEvent)
{
    Udp a, b, tx;
    tx.SendTo(a);
    tx.SendTo(b);
    ASSERT_TRUE(WaitReadable(a.s));
    ASSERT_TRUE(WaitReadable(b.s));
    ZelSocketListener la, lb;
    ZelSocketListenerConstruct(&la, &a.s);
    ZelSocketListenerConstruct(&lb, &b.s);
    Seen sa, sb;
    // Each callback removes the other listener, so the test holds whichever event epoll returns
    // first. Exactly one of the two can run.
    sa.engine = sb.engine = &se;
    sa.other = &lb;
    sb.other = &la;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&la, RemoveOther, ZEL_SOCKETCONDITION_Readable, &sa));
    ASSERT_TRUE(ZelSocketListenerSetCallback(&lb, RemoveOther, ZEL_SOCKETCONDITION_Readable, &sb));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &la));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &lb));
    // Both were ready for the one wait; whichever ran first removed the other.
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(sa.calls + sb.calls, 1);
    // The listener whose callback ran is the one that stayed; the other was removed by it.
    ZelSocketListener *survivor = sa.calls == 1 ? &la : &lb;
    EXPECT_EQ(survivor->engine, &se);
    EXPECT_EQ((survivor == &la ? &lb : &la)->engine, nullptr);
    EXPECT_EQ(se.listener_count, 1u);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, survivor));
}

// The negative callback of a condition runs in a cycle in which the condition itself did not fire.
// A full send buffer provides such cycles, and reading at the other end finishes them.
TEST_F(SocketEngine, NegativeWritableRunsInEveryCycleWithoutWritable)
{
    Tcp t;
    // Small buffers on both ends keep the amount needed to fill the connection low; FillSocket
    // then sends until nothing more fits.
    ASSERT_EQ(ZelSocketSetSendBufferSize(&t.client, 4096), ZEL_SOCKETSTATUS_Ok);
    ASSERT_EQ(ZelSocketSetReceiveBufferSize(&t.server, 4096), ZEL_SOCKETSTATUS_Ok);
    const std::size_t filled = FillSocket(&t.client);
    pollfd p{t.client.handle, POLLOUT, 0};
    // Asks the kernel directly, without the engine, so that a socket that is still writable fails
    // here and not as a confusing count further down.
    ASSERT_EQ(poll(&p, 1, 0), 0) << "a full socket must not be writable";

    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &t.client);
    Seen writable, negative;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &writable));
    ASSERT_TRUE(ZelSocketListenerSetNegativeCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &negative));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    for (int cycle = 1; cycle <= 3; ++cycle) {
        // The status is Timeout although the negative callback ran: negative callbacks do not
        // count as served events. They run from the first cycle on, once in each.
        EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        EXPECT_EQ(negative.calls, cycle);
        EXPECT_EQ(negative.listener, &sl);
    }
    EXPECT_EQ(writable.calls, 0);

    // Takes out all that FillSocket put in, which makes room in the buffers and the client
    // writable again.
    EXPECT_EQ(ReadExactly(&t.server, filled).size(), filled);
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(writable.calls, 1);
    // In the cycle that served the writable condition the negative callback stays silent, so its
    // count remains at 3.
    EXPECT_EQ(negative.calls, 3);

    // Removing the positive callback takes the negative one along.
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr));
    EXPECT_EQ(sl.slots[ZEL_SOCKETCONDITION_Writable].negativeCallback, nullptr);
    // The cleared slot also forgets when it last fired, so a callback installed later does not
    // inherit that from its predecessor.
    EXPECT_EQ(sl.slots[ZEL_SOCKETCONDITION_Writable].lastFiredCycle, 0);
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_EQ(negative.calls, 3);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

// A negative callback says that its condition did not fire, which makes sense just for a condition
// that is watched. The refusal is tried on a listener in no engine and on a registered one.
TEST_F(SocketEngine, NegativeCallbackNeedsItsPositiveCondition)
{
    Udp rx;
    SharedLog log("warning@ZelSocketEngine");
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    EXPECT_FALSE(ZelSocketListenerSetNegativeCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &seen));
    EXPECT_EQ(log.Count("Cannot set negative condition writable in listener", ZEL_LOGLEVEL_WARNING), 1u);
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_FALSE(ZelSocketListenerSetNegativeCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    EXPECT_EQ(log.Count("Cannot set negative condition readable in listener", ZEL_LOGLEVEL_WARNING), 1u);
    // A refused installation must not leave the listener in the engine's list of negative
    // callbacks, where it would be visited in later cycles with nothing to call.
    EXPECT_EQ(sl.negativeNode, nullptr);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

// Follows the time stamps over a run, meaning consecutive cycles in which the condition fired, and
// the shorter waits the engine makes while a packet-info callback is installed.
TEST_F(SocketEngine, PacketInfoTimesAndPolling)
{
    Udp rx, tx;
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    ASSERT_TRUE(ZelSocketListenerSetCallbackWithPacketInfo(&sl, CountWithInfo, ZEL_SOCKETCONDITION_Readable, &seen));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(se.listener_conditions_with_packetinfo, 0u); // counted when registered
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    EXPECT_EQ(se.listener_conditions_with_packetinfo, 1u);
    // Kept because the next execute overwrites the field. It is the time the callback will be
    // given as the return of the wait before its own.
    const ZelTime firstReturn = se.previousWaitReturn;
    ASSERT_NE(firstReturn, ZEL_TIME_INFINITE);

    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    SharedLog log("debug@ZelSocketEngine");
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    ASSERT_EQ(seen.infos.size(), 1u);
    const ZelSocketPacketInfo first = seen.infos[0];
    EXPECT_EQ(first.previousWaitReturn, firstReturn);
    EXPECT_EQ(first.runStart, firstReturn); // a run begins
    // By now the engine's field holds the return of the wait that brought the event, while the
    // info holds the one before. The callback can run no earlier than that newer return.
    EXPECT_GE(first.callbackTime, se.previousWaitReturn);
    EXPECT_GE(first.timeSinceWakeup, first.callbackTime - se.previousWaitReturn);
    EXPECT_EQ(log.Count("cb="), 2u);
    EXPECT_EQ(log.Count("[with packet info]"), 2u);

    // The datagram is still there: the next cycle continues the run and does not block.
    log.Clear();
    // The deadline is infinite, but a packet-info condition fired in the previous cycle, so the
    // engine polls with timeout 0 instead of waiting.
    EXPECT_EQ(ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(log.Count("Calculated epoll timeout: 0 ms"), 1u);
    ASSERT_EQ(seen.infos.size(), 2u);
    // The start of the run stays where it was while previousWaitReturn moves on with each cycle;
    // their distance tells the callback how long the condition has been firing without a break.
    EXPECT_EQ(seen.infos[1].runStart, firstReturn);
    EXPECT_GT(seen.infos[1].previousWaitReturn, firstReturn);

    // Drained: one more poll, then waits are capped at 30 ms after the previous wait returned.
    EXPECT_EQ(rx.Drain(), 1);
    // This cycle still polls, since the one before had fired. Finding nothing ends the run.
    EXPECT_EQ(ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    // Drops the record of the poll above, so that the one matched below belongs to the capped
    // wait.
    log.Clear();
    EXPECT_EQ(ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    const auto records = log.Matching("Calculated epoll timeout: ");
    ASSERT_EQ(records.size(), 1u);
    const int ms = std::atoi(records[0].message.c_str() + std::strlen("Calculated epoll timeout: "));
    EXPECT_GE(ms, 0);
    // The cap is measured from the return of the previous wait, so time already spent counts
    // against it: if 2 ms have passed, about 28 of the 30 remain. Without the cap this infinite
    // wait would not return at all, as no event is coming.
    EXPECT_LE(ms, 30);

    // A new run starts after a cycle without the condition.
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    // Taken before the execute that overwrites it. The new run must start here and not at
    // firstReturn, because idle cycles lie between the two.
    const ZelTime before = se.previousWaitReturn;
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    ASSERT_EQ(seen.infos.size(), 3u);
    EXPECT_EQ(seen.infos[2].runStart, before);

    // Replaced by a plain callback, removed: the count follows.
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    // The listener is registered, so the count follows a change of callback at once; before
    // registration it stayed at 0 until the first execute. A count that was too high would keep
    // capping waits for nothing.
    EXPECT_EQ(se.listener_conditions_with_packetinfo, 0u);
    ASSERT_TRUE(ZelSocketListenerSetCallbackWithPacketInfo(&sl, CountWithInfo, ZEL_SOCKETCONDITION_Readable, &seen));
    EXPECT_EQ(se.listener_conditions_with_packetinfo, 1u);
    // A packet-info callback is never NULL: that is no removal.
    EXPECT_FALSE(ZelSocketListenerSetCallbackWithPacketInfo(&sl, nullptr, ZEL_SOCKETCONDITION_Readable, &seen));
    // The refused call leaves the installed callback in place; passing NULL through this function
    // is no way to remove it.
    EXPECT_NE(sl.slots[ZEL_SOCKETCONDITION_Readable].callback, nullptr);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
    EXPECT_EQ(se.listener_conditions_with_packetinfo, 0u);
}

TEST_F(SocketEngine, ConditionsAreServedInTableOrder)
{
    // A connection attempt makes a listening socket report IN: the readable condition, first in
    // the table, takes the event's IN, ERR and HUP, so accepting on the same listener is not called.
    struct Case {
        const char *name;
        bool readable, accepting;
        int readableCalls, acceptingCalls;
    };
    const Case cases[] = {
        {"readable and accepting", true, true, 1, 0},
        {"accepting alone", false, true, 0, 1},
        {"readable alone", true, false, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Port 0 lets the kernel choose a free port. ZelSocketGetLocalAddress then tells the
        // client where to connect.
        const ZelSocketAddress any = Addr("127.0.0.1:0");
        ZelSocket listening, client;
        ASSERT_NE(ZelSocketTcpConstructListening(&listening, &any, false), nullptr);
        ZelSocketAddress at{};
        ASSERT_EQ(ZelSocketGetLocalAddress(&listening, &at), ZEL_SOCKETSTATUS_Ok);
        ASSERT_NE(ZelSocketTcpConstruct(&client, AF_INET), nullptr);
        // The kernel completes the connection into the backlog without an accept, and the pending
        // connection is what makes the listening socket report IN. It is never accepted, hence the
        // fresh sockets for each case.
        ASSERT_EQ(ZelSocketConnect(&client, &at), ZEL_SOCKETSTATUS_Ok);
        ZelSocketListener sl;
        ZelSocketListenerConstruct(&sl, &listening);
        Seen readable, accepting;
        if (c.readable) {
            ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &readable));
        }
        if (c.accepting) {
            ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Accepting, &accepting));
        }
        ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
        EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        EXPECT_EQ(readable.calls, c.readableCalls);
        EXPECT_EQ(accepting.calls, c.acceptingCalls);
        EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
        ZelSocketClose(&client);
        ZelSocketClose(&listening);
    }
}

// An orderly close carries no data but makes the socket readable, as a read would return the end
// of the stream. A user with just a readable callback therefore learns of the close.
TEST_F(SocketEngine, PeerCloseIsReadable)
{
    Tcp t;
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &t.server);
    Seen readable;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &readable));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    // Registers the listener and shows that nothing is ready before the close, so the event below
    // can be put down to it.
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
    ZelSocketClose(&t.client);
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(readable.calls, 1);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

// Has no engine of its own: each test builds one on a ledger allocator, so that what is
// outstanding after the destruct can be checked.
class SocketEngineLedger : public TransportTest {};

TEST_F(SocketEngineLedger, RefusedNodesLeaveListenersAsTheyWere)
{
    ZelLedgerAllocator ledger;
    {
        SharedLog log("error@ZelSocketEngine");
        ZelSocketEngine e;
        ASSERT_NE(ZelSocketEngineConstruct(&e, ledger), nullptr);
        Udp rx;
        ZelSocketListener sl;
        ZelSocketListenerConstruct(&sl, &rx.s);
        Seen seen;
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));

        // From here each allocation fails. The add needs a list node and has to fail before it has
        // changed either the listener or the engine.
        ledger.refuseAll();
        EXPECT_FALSE(ZelSocketEngineAddListener(&e, &sl));
        EXPECT_EQ(sl.engine, nullptr);
        EXPECT_EQ(sl.mainNode, nullptr);
        EXPECT_EQ(e.listener_count, 0u);
        EXPECT_TRUE(ZelList_ZelSocketListenerPtrEmpty(&e.addedList));

        ledger.refuseNone();
        ASSERT_TRUE(ZelSocketEngineAddListener(&e, &sl));
        // Registers the listener, which has room for its negative callback just when a second node
        // can be had. The refusal below has to undo the callback as well as the node.
        EXPECT_EQ(ZelSocketEngineExecute(&e, Now()), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        ledger.refuseAll();
        EXPECT_FALSE(ZelSocketListenerSetNegativeCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
        EXPECT_EQ(sl.slots[ZEL_SOCKETCONDITION_Readable].negativeCallback, nullptr);
        EXPECT_EQ(sl.negativeNode, nullptr);
        // The count covers both refusals so far, the add and the negative callback; together they
        // leave one such record.
        EXPECT_EQ(log.Count("Error inserting listener"), 1u);
        ledger.refuseNone();
        EXPECT_TRUE(ZelSocketEngineRemoveListener(&e, &sl));
        ZelSocketEngineDestruct(&e);
    }
    // Checked after the destruct: the refused operations must not have left a node behind that
    // nobody would free.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The array that receives epoll's events grows with the number of listeners. It is no condition
// for serving them: with a smaller array, epoll_wait returns fewer events at a time and the
// others, being level-triggered, come back in the next wait.
TEST_F(SocketEngineLedger, EventArrayGrowsWithTheListenersAndARefusalKeepsTheOldOne)
{
    ZelLedgerAllocator ledger;
    {
        SharedLog log("error@ZelSocketEngine");
        ZelSocketEngine e;
        ASSERT_NE(ZelSocketEngineConstruct(&e, ledger), nullptr);
        Udp idle, rx, tx;
        // Listeners without callbacks are counted but never in the epoll set.
        std::vector<std::unique_ptr<ZelSocketListener>> many;
        for (int i = 0; i < 1100; ++i) {
            // Each listener has its own allocation because the engine keeps pointers to them;
            // elements held directly in the vector would move when it grows.
            many.push_back(std::make_unique<ZelSocketListener>());
            ZelSocketListenerConstruct(many.back().get(), &idle.s);
            // All of these share one socket. An epoll set takes a descriptor once, which causes no
            // conflict here because a listener without callbacks is not put into the set.
            ASSERT_TRUE(ZelSocketEngineAddListener(&e, many.back().get()));
        }
        ZelSocketListener sl;
        ZelSocketListenerConstruct(&sl, &rx.s);
        Seen seen;
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
        ASSERT_TRUE(ZelSocketEngineAddListener(&e, &sl));
        tx.SendTo(rx);
        ASSERT_TRUE(WaitReadable(rx.s));

        // Refused after the adds, which need nodes of their own, so that it meets the growth of
        // the array in the next execute: 1101 listeners make the engine ask for 2048 entries.
        ledger.refuseAll();
        EXPECT_EQ(ZelSocketEngineExecute(&e, Now() + kBound), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(log.Count("Error allocating new epoll event set with size 2048 for socket engine"), 1u);
        ledger.refuseNone();
        // The engine tries the growth again in the next cycle. The error count staying at 1 shows
        // that it succeeded this time.
        EXPECT_EQ(ZelSocketEngineExecute(&e, Now() + kBound), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        EXPECT_EQ(seen.calls, 2);
        EXPECT_EQ(log.Count("Error allocating new epoll event set"), 1u);
        EXPECT_EQ(e.listener_count, 1101u);

        for (auto &l : many) EXPECT_TRUE(ZelSocketEngineRemoveListener(&e, l.get()));
        EXPECT_TRUE(ZelSocketEngineRemoveListener(&e, &sl));
        EXPECT_EQ(log.Count("Unexpected success"), 0u);
        ZelSocketEngineDestruct(&e);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The two listeners cover both places a listener can be in: one has been registered by an execute
// and also has a negative node, the other has just been added. The destruct has to free the nodes
// of both and reset the listeners, which live on after the engine.
TEST_F(SocketEngineLedger, DestructingReleasesListenersStillInside)
{
    ZelLedgerAllocator ledger;
    Udp rx;
    ZelSocketListener registered, added;
    ZelSocketListenerConstruct(&registered, &rx.s);
    ZelSocketListenerConstruct(&added, &rx.s);
    Seen seen;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&registered, Count, ZEL_SOCKETCONDITION_Writable, &seen));
    ASSERT_TRUE(ZelSocketListenerSetNegativeCallback(&registered, Count, ZEL_SOCKETCONDITION_Writable, &seen));
    {
        ZelSocketEngine e;
        ASSERT_NE(ZelSocketEngineConstruct(&e, ledger), nullptr);
        ASSERT_TRUE(ZelSocketEngineAddListener(&e, &registered));
        // The UDP socket is writable, so the execute returns without using up its deadline. It
        // also creates the negative node checked next.
        EXPECT_EQ(ZelSocketEngineExecute(&e, Now() + kBound), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
        ASSERT_NE(registered.negativeNode, nullptr);
        ASSERT_TRUE(ZelSocketEngineAddListener(&e, &added));
        ZelSocketEngineDestruct(&e);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
    // With these fields cleared a listener no longer points into the destructed engine and could
    // be added to another one.
    for (ZelSocketListener *sl : {&registered, &added}) {
        EXPECT_EQ(sl->engine, nullptr);
        EXPECT_EQ(sl->mainNode, nullptr);
        EXPECT_EQ(sl->negativeNode, nullptr);
        EXPECT_FALSE(sl->inMainListenerList);
    }
}

using SocketEngineDeathTest = SocketEngine;

TEST_F(SocketEngineDeathTest, BrokenInvariantsStop)
{
    // In this style the child process runs the test binary anew up to the statement that should
    // die, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Udp rx;
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    // 4 is outside the conditions the engine knows. The mapping from condition to epoll events has
    // no case for it and ends in the assertion.
    EXPECT_DEATH(ZelSocketListenerSetCallback(&sl, Count, static_cast<ZelSocketCondition>(4), &seen),
                 ZelAssertionRegex("ZEL_FALSE", "GetEpollEventsForCondition", "Transport/ZelSocketEngine"));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
    EXPECT_DEATH(ZelSocketEngineAddListener(&se, &sl),
                 ZelAssertionRegex("sl->engine == NULL", "ZelSocketEngineAddListener", "Transport/ZelSocketEngine"));
    ZelSocketEngine other;
    ASSERT_NE(ZelSocketEngineConstruct(&other, ZelLogCapture::Heap()), nullptr);
    // A listener in another engine stops the program, while one in no engine at all is merely
    // answered with false.
    EXPECT_DEATH(ZelSocketEngineRemoveListener(&other, &sl),
                 ZelAssertionRegex("sl->engine == se", "ZelSocketEngineRemoveListener", "Transport/ZelSocketEngine"));
    ZelSocketEngineDestruct(&other);
    // The statements that died did so in child processes. In this process the listener is still in
    // `se`, and its removal succeeds.
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

} // namespace

namespace {

// A gate a callback waits at until the test opens it (or the bound passes: then `timedOut`).
struct CallbackGate {
    // The mutex guards the four flags below. Each of them stays set once it is set, so it makes no
    // difference whether a thread starts waiting before or after the change it waits for.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false, timedOut = false, returned = false;
    // Called by the callback on the engine's thread. It announces itself, waits for Open and marks
    // its end as the last step, so a thread that finds `returned` false knows that the callback
    // was still running.
    void Enter()
    {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // The bound lets the callback go on if nobody opens the gate. An engine that waits where
        // it should not then fails the test through `timedOut` instead of hanging it.
        if (!cv.wait_for(lock, std::chrono::nanoseconds(kBound), [&] { return open; })) timedOut = true;
        returned = true;
    }
    // Returns true once the callback is inside, also if it entered long before; false when the
    // bound passes without it.
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::nanoseconds(kBound), [&] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    bool Returned()
    {
        std::lock_guard<std::mutex> lock(m);
        return returned;
    }
};

void EnterGate(ZelSocketListener *, void *data) { static_cast<CallbackGate *>(data)->Enter(); }

class ThreadsSocketEngine : public SocketEngine {};

// The guarantee tested is the one that allows a listener to be freed right after its removal: a
// remover on another thread does not return while a callback of that listener is running.
TEST_F(ThreadsSocketEngine, RemoverOnAnotherThreadReturnsAfterTheRunningCallback)
{
    Udp rx, tx;
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    // On the heap because the remover's thread frees it while the engine goes on.
    auto *sl = new ZelSocketListener;
    ZelSocketListenerConstruct(sl, &rx.s);
    CallbackGate gate;
    ASSERT_TRUE(ZelSocketListenerSetCallback(sl, EnterGate, ZEL_SOCKETCONDITION_Readable, &gate));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, sl));

    SharedLog log("debug@ZelSocketEngine");
    std::thread engine([&] { EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal); });
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<bool> callbackHadReturned{false};
    std::thread remover([&] {
        EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, sl));
        // Has to be read directly after the removal returned. Later the callback could have ended
        // by itself and hidden a removal that returned too early.
        callbackHadReturned = gate.Returned();
        // Freed at once: a later callback would be a use after free.
        delete sl;
    });
    // The remover is inside the engine, waiting for the callback.
    ASSERT_TRUE(log.WaitFor("Removing listener"));
    gate.Open();
    remover.join();
    engine.join();
    EXPECT_TRUE(callbackHadReturned);
    EXPECT_FALSE(gate.timedOut);
    EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
}

// The waiting is per condition and not per listener: a change of the writable callback goes
// through while the readable one runs, whereas a change of the readable one has to wait for it.
TEST_F(ThreadsSocketEngine, ChangingAConditionWaitsOnlyForThatCallback)
{
    Udp rx, tx;
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    CallbackGate gate;
    Seen writable;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, EnterGate, ZEL_SOCKETCONDITION_Readable, &gate));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));

    SharedLog log("debug@ZelSocketEngine");
    std::thread engine([&] { EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal); });
    ASSERT_TRUE(gate.WaitEntered());
    // Another condition of the same listener changes while the readable callback runs (the
    // callback would time out if this waited for it).
    EXPECT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &writable));
    EXPECT_TRUE(ZelSocketListenerSetCallback(&sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr));
    // The gate is still closed, so both changes above were completed during the callback.
    EXPECT_FALSE(gate.Returned());
    std::atomic<bool> callbackHadReturned{false};
    std::thread changer([&] {
        EXPECT_TRUE(ZelSocketListenerSetCallback(&sl, nullptr, ZEL_SOCKETCONDITION_Readable, nullptr));
        callbackHadReturned = gate.Returned();
    });
    // glibc prints a null pointer as (nil), so this record is the removal of the readable callback
    // made by the other thread.
    ASSERT_TRUE(log.WaitFor("readable callback to (nil)"));
    gate.Open();
    changer.join();
    engine.join();
    EXPECT_TRUE(callbackHadReturned);
    EXPECT_FALSE(gate.timedOut);
    EXPECT_EQ(writable.calls, 0);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

TEST_F(ThreadsSocketEngine, UserWakeupEndsAWaitOnAnotherThread)
{
    SharedLog log("debug@ZelSocketEngine");
    std::atomic<int> result{-1};
    std::thread engine([&] { result = ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE); });
    // The record is written before epoll_wait is entered. A wake-up that falls between the two is
    // not lost, since its character stays readable in the wakeup socket and ends the wait at once.
    ASSERT_TRUE(log.WaitFor("Calculated epoll timeout: -1 ms"));
    ZelSocketEngineUserWakeup(&se);
    engine.join();
    EXPECT_EQ(result, ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup);
}

TEST_F(ThreadsSocketEngine, ListenerAddedDuringAWaitIsServedInTheNextCycle)
{
    Udp rx, tx;
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    SharedLog log("debug@ZelSocketEngine");
    std::atomic<int> first{-1};
    std::thread engine([&] { first = ZelSocketEngineExecute(&se, ZEL_TIME_INFINITE); });
    // The engine must have taken stock of its listeners before the add. Otherwise the first
    // execute would already register and serve this one.
    ASSERT_TRUE(log.WaitFor("Calculated epoll timeout: -1 ms"));
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    Seen seen;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Readable, &seen));
    ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl)); // ends the wait with an internal wake-up
    engine.join();
    // An internal wake-up returns Normal although no callback ran, so a caller cannot take Normal
    // as proof that something was served.
    EXPECT_EQ(first, ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(log.Count("Internal wakeup in ZelSocketEngine."), 1u);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(Wait(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
}

// A condition that stops being watched after the wait returned its events and before they are
// dispatched: while the wait had returned (another thread), in an earlier callback of the same
// event (the engine's thread), or from another thread while that callback runs. The event it
// would have taken was dropped on purpose, which is no lost event: nothing is told at WARNING,
// the condition's callback is not called, and the socket, still readable and writable, goes on
// being served. A callback that went from its slot behind the engine's back leaves an event that
// nobody dropped: that one is reported.
std::function<void()> *gAfterWait = nullptr; // run once by the engine's thread after a wait with events

// Installed in place of epoll_wait. It performs the real wait and then, if there were events, runs
// the pending action before the engine sees them. A wait without events leaves the action for a
// later one.
int WaitThenAct(int epollHandle, epoll_event *events, int maxEvents, int timeout)
{
    const int n = epoll_wait(epollHandle, events, maxEvents, timeout);
    if (n > 0 && gAfterWait != nullptr) {
        std::function<void()> *act = gAfterWait;
        // Cleared before the action runs, so that it runs once and the test can tell from the null
        // pointer that it was reached.
        gAfterWait = nullptr;
        (*act)();
    }
    return n;
}

// Describes how and when the writable condition loses its callback, and is at the same time the
// user data of the readable callback that does it in some of the cases.
struct Disarming {
    enum When { AfterTheWait, InAnEarlierCallback, FromAnotherThreadDuringAnEarlierCallback, BehindTheEnginesBack } when;
    bool pause; // paused instead of its callback removed
    ZelSocketListener *sl = nullptr;
    int readableCalls = 0;
    bool armed = false; // the readable callback disarms once, when armed
    void Disarm() const
    {
        if (pause) {
            EXPECT_TRUE(ZelSocketListenerPauseCondition(sl, ZEL_SOCKETCONDITION_Writable, Now() + kBound));
        } else {
            EXPECT_TRUE(ZelSocketListenerSetCallback(sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr));
        }
    }
    // Joins at once, so the calling thread, often the engine's inside a callback, stands still
    // until the change is done. That works because changing the writable condition does not wait
    // for the running readable callback; if it did, both threads would wait for each other.
    void DisarmOnAnotherThread() const { std::thread([this] { Disarm(); }).join(); }
};

void ReadableThenDisarm(ZelSocketListener *, void *data)
{
    auto *d = static_cast<Disarming *>(data);
    ++d->readableCalls;
    // Unarmed, the callback just counts. The first cycle of each case uses that to show that both
    // conditions are served normally.
    if (!d->armed) return;
    // Disarms once: in the following cycle the writable condition is already gone, and a second
    // pause would be refused for want of a callback.
    d->armed = false;
    if (d->when == Disarming::InAnEarlierCallback) d->Disarm();
    if (d->when == Disarming::FromAnotherThreadDuringAnEarlierCallback) d->DisarmOnAnotherThread();
}

TEST_F(ThreadsSocketEngine, AConditionDisarmedBetweenTheWaitAndItsDispatchLosesItsEventQuietly)
{
    struct Case {
        const char *what;
        Disarming::When when;
        bool pause;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"removed after the wait returned, on another thread", Disarming::AfterTheWait, false, 0},
        {"paused after the wait returned, on another thread", Disarming::AfterTheWait, true, 0},
        {"removed by the readable callback", Disarming::InAnEarlierCallback, false, 0},
        {"paused by the readable callback", Disarming::InAnEarlierCallback, true, 0},
        {"removed on another thread while the readable callback runs", Disarming::FromAnotherThreadDuringAnEarlierCallback, false, 0},
        {"paused on another thread while the readable callback runs", Disarming::FromAnotherThreadDuringAnEarlierCallback, true, 0},
        {"emptied behind the engine's back", Disarming::BehindTheEnginesBack, false, 1},
    };
    // Replaces the wait of every engine in the process, so the previous one is kept and put back
    // after the last case.
    const ZelSocketEngineWaitFn before = ZelSocketEngineSetWait_(WaitThenAct);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tcp t;
        ZelUint sent = 0;
        ASSERT_EQ(ZelSocketSend(&t.client, "a", 1, 0, &sent), ZEL_SOCKETSTATUS_Ok);
        ASSERT_TRUE(WaitReadable(t.server));
        // Readable and writable: the one event of the listener carries IN and OUT.
        ZelSocketListener sl;
        ZelSocketListenerConstruct(&sl, &t.server);
        Disarming d{c.when, c.pause, &sl};
        Seen writable;
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, ReadableThenDisarm, ZEL_SOCKETCONDITION_Readable, &d));
        ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, Count, ZEL_SOCKETCONDITION_Writable, &writable));
        ASSERT_TRUE(ZelSocketEngineAddListener(&se, &sl));
        EXPECT_EQ(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Normal); // registered, both served
        ASSERT_EQ(d.readableCalls, 1);
        ASSERT_EQ(writable.calls, 1);
        // The counts start again, so the numbers below belong to the cycle with the disarming.
        d.readableCalls = 0;
        writable.calls = 0;

        SharedLog log("debug@ZelSocketEngine");
        std::function<void()> act = [&] { d.DisarmOnAnotherThread(); };
        if (c.when == Disarming::AfterTheWait) gAfterWait = &act;
        d.armed = true;
        // Writes to the slot directly, so the engine does not learn of it and epoll goes on
        // watching for OUT. The event then arrives with nobody to take it.
        if (c.when == Disarming::BehindTheEnginesBack) sl.slots[ZEL_SOCKETCONDITION_Writable].callback = nullptr;
        EXPECT_NE(ZelSocketEngineExecute(&se, Now() + kBound), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        // Shows that the action was really run after the wait. The reset below keeps a failed case
        // from leaving a pointer to the local `act` for the next one.
        EXPECT_EQ(gAfterWait, nullptr);
        gAfterWait = nullptr;
        EXPECT_EQ(d.readableCalls, 1);
        EXPECT_EQ(writable.calls, 0);
        // 0x4 is EPOLLOUT, the part of the event that the readable callback does not take.
        EXPECT_EQ(log.Count("still has epoll events 0x4 remaining after processing callbacks", ZEL_LOGLEVEL_WARNING), c.warnings);
        // Still readable: served on, the dropped condition not.
        EXPECT_NE(Poll(), ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout);
        EXPECT_EQ(d.readableCalls, 2);
        EXPECT_EQ(writable.calls, 0);
        // In the last case epoll still watches OUT, so the second cycle reports it again and the
        // total is 2. In the others it is no longer watched and the total stays 0.
        EXPECT_EQ(log.Count("remaining after processing callbacks", ZEL_LOGLEVEL_WARNING), 2 * c.warnings);
        EXPECT_TRUE(ZelSocketEngineRemoveListener(&se, &sl));
    }
    ZelSocketEngineSetWait_(before);
}

// These tests destruct the engine themselves while another thread is using it, so they allocate
// their own and do without the fixture's.
class ThreadsSocketEngineDestruct : public TransportTest {};

TEST_F(ThreadsSocketEngineDestruct, DuringAWaitTheExecuteAnswersDestructed)
{
    SharedLog log("debug@ZelSocketEngine");
    auto *se = new ZelSocketEngine;
    ASSERT_NE(ZelSocketEngineConstruct(se, ZelLogCapture::Heap()), nullptr);
    std::atomic<int> result{-1};
    std::thread engine([&] { result = ZelSocketEngineExecute(se, ZEL_TIME_INFINITE); });
    ASSERT_TRUE(log.WaitFor("Calculated epoll timeout: -1 ms"));
    // Called while the other thread is blocked without a deadline: the destruct has to wake it,
    // and the execute then reports Destructed instead of going on with the engine.
    ZelSocketEngineDestruct(se);
    engine.join();
    // Freed after the join, when the execute has returned and nothing uses the engine's memory any
    // more.
    delete se;
    EXPECT_EQ(result, ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed);
    EXPECT_EQ(log.Count("Read 'S' from ZelSocketEngine reverse wakeup socket."), 1u);
    EXPECT_EQ(log.Count("ZelSocketEngineExecute returning ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed"), 1u);
}

// A destruct during a callback has to wait for it, as a removal does, because the callback's user
// data and listener may be freed as soon as the destruct returns.
TEST_F(ThreadsSocketEngineDestruct, DuringACallbackReturnsOnlyAfterIt)
{
    Udp rx, tx;
    tx.SendTo(rx);
    ASSERT_TRUE(WaitReadable(rx.s));
    auto *se = new ZelSocketEngine;
    ASSERT_NE(ZelSocketEngineConstruct(se, ZelLogCapture::Heap()), nullptr);
    ZelSocketListener sl;
    ZelSocketListenerConstruct(&sl, &rx.s);
    CallbackGate gate;
    ASSERT_TRUE(ZelSocketListenerSetCallback(&sl, EnterGate, ZEL_SOCKETCONDITION_Readable, &gate));
    ASSERT_TRUE(ZelSocketEngineAddListener(se, &sl));
    std::atomic<int> result{-1};
    std::thread engine([&] { result = ZelSocketEngineExecute(se, Now() + kBound); });
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<bool> callbackHadReturned{false};
    std::thread destructor([&] {
        ZelSocketEngineDestruct(se);
        callbackHadReturned = gate.Returned();
    });
    // Opened without waiting for the destructing thread to be inside, so either may come first.
    // The check on the callback holds in both orders.
    gate.Open();
    destructor.join();
    engine.join();
    delete se;
    EXPECT_TRUE(callbackHadReturned);
    // Whether the destructor came before the callback returned decides the answer.
    EXPECT_TRUE(result == ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed || result == ZEL_SOCKETENGINE_EXECUTESTATUS_Normal)
        << result;
    EXPECT_EQ(sl.engine, nullptr);
}

// Listeners come and go from several threads while the engine dispatches: each is freed as soon
// as its removal returned (or, when it removed itself, once its callback said so). A callback of
// a freed listener is a use after free under AddressSanitizer and a dead mark here.
struct Churn {
    static constexpr int kAlive = 0x5AFE;
    ZelSocketListener sl;
    // Set to 0 by the worker right before it frees the object, so a callback that comes too late
    // finds something other than kAlive.
    std::atomic<int> mark{kAlive};
    std::atomic<int> calls{0};
    ZelSocketEngine *se = nullptr;
    bool removeSelf = false;
    // The worker frees a listener that removes itself after seeing this flag, so the callback must
    // not touch the object once it has stored it.
    std::atomic<bool> selfRemoved{false};
    // Points to a counter of the test and not into this object, so the count survives when the
    // object is freed.
    std::atomic<int> *deadCalls = nullptr;
};

void ChurnReadable(ZelSocketListener *sl, void *data)
{
    auto *c = static_cast<Churn *>(data);
    if (c->mark.load() != Churn::kAlive) c->deadCalls->fetch_add(1);
    EXPECT_EQ(sl, &c->sl);
    c->calls.fetch_add(1);
    // Without the second half, a further call after the removal would try to remove the listener
    // again and fail the expectation.
    if (c->removeSelf && !c->selfRemoved.load()) {
        EXPECT_TRUE(ZelSocketEngineRemoveListener(c->se, sl));
        c->selfRemoved.store(true); // the last touch of c
    }
}

// Serves both as the positive writable callback and as the negative readable one. It does nothing
// but check that its object is still alive.
void ChurnNegative(ZelSocketListener *, void *data)
{
    auto *c = static_cast<Churn *>(data);
    if (c->mark.load() != Churn::kAlive) c->deadCalls->fetch_add(1);
}

TEST_F(ThreadsSocketEngine, ListenersAddedChangedAndRemovedFromManyThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    std::atomic<int> deadCalls{0};
    std::atomic<int> failures{0};
    // Runs the engine on its own thread while the workers change its listeners; Stop ends that.
    EngineThread runner(&se);
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            // Each worker has its own sockets and one listener at a time on them, so two workers
            // never bring the same descriptor to the epoll set.
            Udp rx, tx;
            tx.SendTo(rx); // never drained: readable in every cycle
            if (!WaitReadable(rx.s)) failures.fetch_add(1);
            for (int round = 0; round < kRounds; ++round) {
                auto *c = new Churn;
                ZelSocketListenerConstruct(&c->sl, &rx.s);
                c->se = &se;
                // A third of the rounds, 20 of 60 per worker, remove the listener from its own
                // callback. Adding w shifts them between the workers: worker 0 does so in rounds
                // 0, 3, 6 and worker 1 in rounds 2, 5, 8.
                c->removeSelf = (round + w) % 3 == 0;
                c->deadCalls = &deadCalls;
                ZelSocketListenerSetCallback(&c->sl, ChurnReadable, ZEL_SOCKETCONDITION_Readable, c);
                if (round % 2 == 0) {
                    ZelSocketListenerSetCallback(&c->sl, ChurnNegative, ZEL_SOCKETCONDITION_Writable, c);
                }
                if (!ZelSocketEngineAddListener(&se, &c->sl)) failures.fetch_add(1);
                if (round % 2 == 0) {
                    // Changed while inside: drop the writable callback, toggle a negative one.
                    ZelSocketListenerSetCallback(&c->sl, nullptr, ZEL_SOCKETCONDITION_Writable, nullptr);
                    ZelSocketListenerSetNegativeCallback(&c->sl, ChurnNegative, ZEL_SOCKETCONDITION_Readable, c);
                }
                // One deadline for both waits below, so a callback that never comes is counted as
                // a failure and does not hang the worker.
                const ZelTime end = Now() + kBound;
                while (c->calls.load() == 0 && Now() < end) std::this_thread::yield();
                if (c->calls.load() == 0) failures.fetch_add(1);
                if (c->removeSelf) {
                    while (!c->selfRemoved.load() && Now() < end) std::this_thread::yield();
                    // The listener is already out, so this second removal has to answer false;
                    // true would mean that the removal in the callback had not been complete.
                    if (ZelSocketEngineRemoveListener(&se, &c->sl)) failures.fetch_add(1);
                } else if (!ZelSocketEngineRemoveListener(&se, &c->sl)) {
                    failures.fetch_add(1);
                }
                // Comes after the removal has returned, from which moment no callback may run.
                // Marking it earlier would count a legitimate last call as a dead one.
                c->mark.store(0);
                delete c;
            }
        });
    }
    // The workers are joined before the engine's thread is stopped, because each round waits for a
    // callback that the running engine has to deliver.
    for (auto &t : workers) t.join();
    runner.Stop();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(deadCalls, 0);
    // Each of the 240 listeners was added and removed once, so none may be left in the count.
    EXPECT_EQ(se.listener_count, 0u);
    EXPECT_GT(runner.cycles(), 0);
}

} // namespace
