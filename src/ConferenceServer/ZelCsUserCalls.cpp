// The counted calls of a layered transport's socket into its user, and the stops that wait for
// them (see the header for the rules).
#include "ConferenceServer/ZelCsUserCalls.h"

#include <mutex>

namespace {

// The calls to a user the current thread is inside, innermost first.
thread_local ZelCsUserCallFrame *callsHere = nullptr;

// Stops this thread made whose wait was left until it leaves its last call to a user.
constexpr int kDeferredMax = 8;
thread_local ZelCsUserCalls *deferred[kDeferredMax];
thread_local int deferredCount = 0;

// Destructions this thread left until it is out of every call to a user and every visit (linked
// through the records themselves, so that leaving one takes no memory), and its visits.
thread_local ZelCsUserCalls *leftEnds = nullptr;
thread_local int visits = 0;

// A thread inside calls to users that waits in a stop or a destruction: the waits that could
// form a ring.
struct Waiter {
    const ZelCsUserCallFrame *frames;
    const ZelCsUserCalls *waitingOn;
    Waiter *next;
};
std::mutex waitersMutex;
Waiter *waiters = nullptr; // under waitersMutex

bool CountedIn(const ZelCsUserCallFrame *frames, const ZelCsUserCalls *calls)
{
    for (const ZelCsUserCallFrame *f = frames; f != nullptr; f = f->outer) {
        if (f->calls == calls && !f->stopped) return true;
    }
    return false;
}

// Whether the calls of `calls` can only end after the current thread's own calls (`mine`) end:
// a waiting thread inside one of them waits for calls this thread is inside, directly or through
// other waiting threads. `depth` bounds the walk by the number of waiters (under waitersMutex).
bool WaitsForMe(const ZelCsUserCalls *calls, const ZelCsUserCallFrame *mine, int depth)
{
    if (depth < 0) return false;
    for (const Waiter *w = waiters; w != nullptr; w = w->next) {
        if (!CountedIn(w->frames, calls)) continue;
        if (CountedIn(mine, w->waitingOn)) return true;
        if (WaitsForMe(w->waitingOn, mine, depth - 1)) return true;
    }
    return false;
}

bool CountedAnywhere(const ZelCsUserCallFrame *frames)
{
    for (const ZelCsUserCallFrame *f = frames; f != nullptr; f = f->outer) {
        if (!f->stopped) return true;
    }
    return false;
}

int WaiterCount()
{
    int n = 0;
    for (const Waiter *w = waiters; w != nullptr; w = w->next) ++n;
    return n;
}

// Under the mutex: no call starts from here on, and this thread's own calls no longer count.
void Close(ZelCsUserCalls *calls)
{
    __atomic_store_n(&calls->receiver, nullptr, __ATOMIC_RELEASE);
    for (ZelCsUserCallFrame *f = callsHere; f != nullptr; f = f->outer) {
        if (f->calls != calls || f->stopped) continue;
        f->stopped = true;
        if (--calls->calls == 0) ZelConditionNotifyAll(&calls->ended);
    }
}

void WaitForCalls(ZelCsUserCalls *calls)
{
    ZelMutexLock(&calls->mutex);
    while (calls->calls != 0) ZelConditionWait(&calls->ended);
    --calls->stopping;
    ZelConditionNotifyAll(&calls->ended);
    ZelMutexUnlock(&calls->mutex);
}

// The waits left for later, once the thread is out of every call to a user.
void RunDeferred()
{
    while (deferredCount > 0) WaitForCalls(deferred[--deferredCount]);
}

// Until no call is in progress on any thread and no stop of another thread still has to wait.
void WaitForEnd(ZelCsUserCalls *calls)
{
    ZelMutexLock(&calls->mutex);
    while (calls->calls != 0 || calls->stopping != 0) ZelConditionWait(&calls->ended);
    ZelMutexUnlock(&calls->mutex);
}

// The destructions left for later, once the thread is out of every call and every visit. A
// finish may destroy a socket of the layer below, which may be left again: the list is read anew.
void RunLeftEnds()
{
    while (ZelCsUserCalls *calls = leftEnds) {
        leftEnds = calls->nextLeft;
        WaitForEnd(calls);
        calls->finish(calls->finishContext);
    }
}

// Registers the current thread's wait on `calls` (it is inside calls to users) unless it would
// close a ring of waits: false then, nothing registered.
bool RegisterWait(Waiter *self, ZelCsUserCalls *calls)
{
    std::lock_guard<std::mutex> lock(waitersMutex);
    if (WaitsForMe(calls, callsHere, WaiterCount())) return false;
    *self = Waiter{callsHere, calls, waiters};
    waiters = self;
    return true;
}

void UnregisterWait(Waiter *self)
{
    std::lock_guard<std::mutex> lock(waitersMutex);
    for (Waiter **w = &waiters; *w != nullptr; w = &(*w)->next) {
        if (*w == self) {
            *w = self->next;
            break;
        }
    }
}

} // namespace

extern "C" {

ZelCsUserCalls *ZelCsUserCallsConstruct(ZelCsUserCalls *calls)
{
    calls->receiver = nullptr;
    calls->calls = 0;
    calls->stopping = 0;
    calls->finish = nullptr;
    calls->finishContext = nullptr;
    calls->nextLeft = nullptr;
    if (ZelMutexConstruct(&calls->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    if (ZelConditionConstruct(&calls->ended, &calls->mutex) == nullptr) {
        ZelMutexDestruct(&calls->mutex);
        return nullptr;
    }
    return calls;
}

void ZelCsUserCallsDestruct(ZelCsUserCalls *calls)
{
    ZelConditionDestruct(&calls->ended);
    ZelMutexDestruct(&calls->mutex);
}

void ZelCsUserCallsStart(ZelCsUserCalls *calls, ZelTransportReceiver *receiver)
{
    ZelMutexLock(&calls->mutex);
    __atomic_store_n(&calls->receiver, receiver, __ATOMIC_RELEASE);
    ZelMutexUnlock(&calls->mutex);
}

ZelTransportReceiver *ZelCsUserCallsGetReceiver(const ZelCsUserCalls *calls)
{
    return __atomic_load_n(&calls->receiver, __ATOMIC_ACQUIRE);
}

void ZelCsUserCallsStop(ZelCsUserCalls *calls)
{
    ZelMutexLock(&calls->mutex);
    Close(calls);
    if (calls->calls == 0) {
        ZelMutexUnlock(&calls->mutex);
        return;
    }
    // Counted before the mutex is released: a destruction on another thread waits for this stop.
    ++calls->stopping;
    ZelMutexUnlock(&calls->mutex);
    if (!CountedAnywhere(callsHere)) {
        // Counted in no call to a user: nobody waits for this thread through the counts.
        WaitForCalls(calls);
        return;
    }
    Waiter self;
    if (!RegisterWait(&self, calls)) {
        if (deferredCount < kDeferredMax) {
            deferred[deferredCount++] = calls;
        } else {
            // No room to remember the wait: the socket's destruction still waits for the calls.
            ZelMutexLock(&calls->mutex);
            --calls->stopping;
            ZelConditionNotifyAll(&calls->ended);
            ZelMutexUnlock(&calls->mutex);
        }
        return;
    }
    WaitForCalls(calls);
    UnregisterWait(&self);
}

void ZelCsUserCallsEnd(ZelCsUserCalls *calls, void (*finish)(void *context), void *context)
{
    ZelMutexLock(&calls->mutex);
    Close(calls);
    for (int i = 0; i < deferredCount; ++i) {
        if (deferred[i] != calls) continue;
        deferred[i] = deferred[--deferredCount];
        --i;
        --calls->stopping;
    }
    const bool waitHere = (calls->calls == 0 && calls->stopping == 0) || !CountedAnywhere(callsHere);
    ZelMutexUnlock(&calls->mutex);
    if (waitHere) {
        // Nobody can be waiting for this thread through the counts: the wait always ends.
        WaitForEnd(calls);
        finish(context);
        return;
    }
    Waiter self;
    if (!RegisterWait(&self, calls)) {
        // A thread inside a call of this socket waits, directly or through others, for a call
        // this thread is inside: the wait and the rest wait until this thread is out of them.
        calls->finish = finish;
        calls->finishContext = context;
        calls->nextLeft = leftEnds;
        leftEnds = calls;
        return;
    }
    WaitForEnd(calls);
    UnregisterWait(&self);
    finish(context);
}

ZelTransportReceiver *ZelCsUserCallsEnter_(ZelCsUserCalls *calls, ZelCsUserCallFrame *frame)
{
    ZelMutexLock(&calls->mutex);
    ZelTransportReceiver *user = __atomic_load_n(&calls->receiver, __ATOMIC_ACQUIRE);
    if (user != nullptr) ++calls->calls;
    ZelMutexUnlock(&calls->mutex);
    if (user == nullptr) return nullptr;
    frame->calls = calls;
    frame->outer = callsHere;
    frame->stopped = false;
    // Another thread reads this thread's frames only while this thread waits in a stop: it
    // registered under the waiters' mutex after they were set, and changes none meanwhile.
    callsHere = frame;
    return user;
}

void ZelCsUserCallsLeave_(ZelCsUserCallFrame *frame)
{
    callsHere = frame->outer;
    if (!frame->stopped) {
        ZelCsUserCalls *calls = frame->calls;
        ZelMutexLock(&calls->mutex);
        if (--calls->calls == 0) ZelConditionNotifyAll(&calls->ended);
        ZelMutexUnlock(&calls->mutex);
    }
    if (callsHere == nullptr) {
        RunDeferred();
        if (visits == 0) RunLeftEnds();
    }
}

void ZelCsUserCallsVisitEnter_(void) { ++visits; }

void ZelCsUserCallsVisitLeave_(void)
{
    if (--visits == 0 && callsHere == nullptr) RunLeftEnds();
}

} // extern "C"
