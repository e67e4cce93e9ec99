// Callback guards and callback gates.
#include "Os/ZelCallbackGuard.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelThreadIdTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

constexpr const char *kFile = "Os/ZelCallbackGuard";

} // namespace

ZEL_UNORDERED_DEFINE(ZelThreadId, ZelSizeT, ::zel::ZelThreadIdTraits, ::zel::PlainTraits<ZelSizeT>, "Os/ZelCallbackGuard")

namespace {

using ThreadMap = ZelUnordered_ZelThreadId__ZelSizeT;
using ThreadMapIterator = ZelUnorderedIterator_ZelThreadId__ZelSizeT;

// The map's hash: the handle, its high half folded onto the low one.
ZelUint ThreadIdHash32(const ZelThreadId *id)
{
    const ZelSizeT h = ZelThreadIdHash(id);
    return (ZelUint)(h ^ (h >> 16 >> 16));
}

bool MapConstruct(ThreadMap *m, ZelUint hint, ZelAllocator *allocator)
{
    return ZelUnordered_ZelThreadId__ZelSizeTConstruct(m, ThreadIdHash32, hint, allocator, allocator) != nullptr;
}

// The caller's count, or NULL.
ZelSizeT *MapFind(const ThreadMap *m, const ZelThreadId *key)
{
    ThreadMapIterator it = ZelUnordered_ZelThreadId__ZelSizeTFind(m, key);
    ThreadMapIterator end = ZelUnordered_ZelThreadId__ZelSizeTEnd(m);
    if (ZelUnorderedMapIteratorEqual(ZelThreadId, ZelSizeT)(&it, &end)) return nullptr;
    return &ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelSizeT)(&it)->second;
}

// The key's count, inserted as 0 when absent; NULL when no node could be made.
ZelSizeT *MapFindOrInsert(ThreadMap *m, const ZelThreadId *key)
{
    const ZelPair_ZelThreadId__ZelSizeT pair = {*key, 0};
    ZelUnorderedInsertResult_ZelThreadId__ZelSizeT r = ZelUnordered_ZelThreadId__ZelSizeTInsert(m, &pair);
    if (r.iterator.node == nullptr) return nullptr;
    return &ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelSizeT)(&r.iterator)->second;
}

// Does nothing when the key is absent.
void MapErase(ThreadMap *m, const ZelThreadId *key)
{
    ThreadMapIterator it = ZelUnordered_ZelThreadId__ZelSizeTFind(m, key);
    ThreadMapIterator end = ZelUnordered_ZelThreadId__ZelSizeTEnd(m);
    if (!ZelUnorderedMapIteratorEqual(ZelThreadId, ZelSizeT)(&it, &end)) ZelUnordered_ZelThreadId__ZelSizeTErase(m, it);
}

// Under the guard's mutex.
bool CurrentThreadIsExecuting(const ZelCallbackGuard *g)
{
    if (g->runningCount == 0) return false;
    const ZelThreadId self = ZelThreadIdGetCurrent();
    if (ZelThreadIdEqual(&g->mainThread, &self) && g->mainCallbackRunningCount > 0) return true;
    return MapFind(&g->threads, &self) != nullptr;
}

// A further entry while others are inside. Under the guard's mutex.
bool ZelCallbackGuardEnterCallback_(ZelCallbackGuard *g)
{
    const ZelThreadId self = ZelThreadIdGetCurrent();
    // The main thread is the one that made the first entry since the guard was last empty. It
    // keeps that role even after leaving, for as long as other threads are inside, so coming back
    // raises its separate count and not one in the map.
    if (ZelThreadIdEqual(&g->mainThread, &self)) {
        ++g->mainCallbackRunningCount;
        return true;
    }
    ZelSizeT *count = MapFindOrInsert(&g->threads, &self);
    if (count == nullptr) return false;
    // A new entry starts at 0 and is raised under the same mutex, so no other thread sees a count
    // of 0.
    ++*count;
    return true;
}

// Under the guard's mutex.
void ZelCallbackGuardLeaveCallback_(ZelCallbackGuard *g, const ZelThreadId *self)
{
    ThreadMapIterator it = ZelUnordered_ZelThreadId__ZelSizeTFind(&g->threads, self);
    ThreadMapIterator end = ZelUnordered_ZelThreadId__ZelSizeTEnd(&g->threads);
    ZEL_ASSERT_TEXT(!ZelUnorderedMapIteratorEqual(ZelThreadId, ZelSizeT)(&it, &end),
                    "!ZelUnorderedMapIteratorEqual(ZelThreadId, ZelSizeT)(&it, &end)", "ZelCallbackGuardLeaveCallback_",
                    kFile);
    ZelSizeT &count = ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelSizeT)(&it)->second;
    ZEL_ASSERT_TEXT(count != 0, "ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelSizeT)(&it)->second != 0",
                    "ZelCallbackGuardLeaveCallback_", kFile);
    // Erasing the entry on the last exit keeps the rule CurrentThreadIsExecuting relies on: a
    // thread has an entry only while it is inside.
    if (count == 1) {
        ZelUnordered_ZelThreadId__ZelSizeTErase(&g->threads, it);
    } else {
        --count;
    }
}

} // namespace

extern "C" {

// On failure, the parts already built are taken down in reverse order and NULL is returned.
ZelCallbackGuard *ZelCallbackGuardConstruct(ZelCallbackGuard *g, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&g->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    if (ZelConditionConstruct(&g->condition, &g->mutex) == nullptr) {
        ZelMutexDestruct(&g->mutex);
        return nullptr;
    }
    if (!MapConstruct(&g->threads, 0, allocator)) {
        ZelConditionDestruct(&g->condition);
        ZelMutexDestruct(&g->mutex);
        return nullptr;
    }
    g->runningCount = 0;
    g->stopping = false;
    memset(&g->mainThread, 0, sizeof g->mainThread);
    g->mainCallbackRunningCount = 0;
    return g;
}

void ZelCallbackGuardDestruct(ZelCallbackGuard *g)
{
    // Callbacks must have left before destruction; a guard still in use stops the process.
    ZEL_ASSERT_TEXT(g->runningCount == 0, "g->runningCount == 0", "ZelCallbackGuardDestruct", kFile);
    ZelUnordered_ZelThreadId__ZelSizeTDestruct(&g->threads);
    ZelConditionDestruct(&g->condition);
    ZelMutexDestruct(&g->mutex);
}

// Each successful entry needs one ZelCallbackGuardLeaveCallback on the same thread; a refused one
// needs none. Once stopping is set, even a thread already inside is refused a nested entry.
ZelBool ZelCallbackGuardEnterCallback(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    bool entered = false;
    if (!g->stopping) {
        // runningCount is the main thread's count plus the counts in the map. If A enters, then B,
        // then A again, it is 3: A is the main thread with 2 and B has 1 in the map. The first
        // entry needs no map node, so it cannot fail for lack of memory.
        if (g->runningCount++ == 0) {
            g->mainThread = ZelThreadIdGetCurrent();
            ZEL_ASSERT_TEXT(g->mainCallbackRunningCount == 0, "g->mainCallbackRunningCount == 0",
                            "ZelCallbackGuardEnterCallback", kFile);
            g->mainCallbackRunningCount = 1;
            entered = true;
        } else {
            entered = ZelCallbackGuardEnterCallback_(g);
            // Takes back the increment made in the test above, or a later stop would wait for a
            // callback that never ran.
            if (!entered) --g->runningCount;
        }
    }
    ZelMutexUnlock(&g->mutex);
    return entered;
}

// Returns true only for the exit that empties a stopping guard, whether or not a thread is waiting
// in Stop.
ZelBool ZelCallbackGuardLeaveCallback(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    ZEL_ASSERT_TEXT(g->runningCount != 0, "g->runningCount != 0", "ZelCallbackGuardLeaveCallback", kFile);
    --g->runningCount;
    const ZelThreadId self = ZelThreadIdGetCurrent();
    if (ZelThreadIdEqual(&g->mainThread, &self)) {
        ZEL_ASSERT_TEXT(g->mainCallbackRunningCount != 0, "g->mainCallbackRunningCount != 0",
                        "ZelCallbackGuardLeaveCallback", kFile);
        --g->mainCallbackRunningCount;
    } else {
        ZelCallbackGuardLeaveCallback_(g, &self);
    }
    bool lastOut = false;
    ZelInt32 waiters = 0;
    const ZelCondition *condition = &g->condition; // a stopper may free the guard once it is released
    if (g->stopping && g->runningCount == 0) {
        // Read while the mutex is held, because the debug record is written only after it is
        // released.
        waiters = g->condition.waiterCount;
        ZelConditionNotifyAll_(&g->condition);
        lastOut = true;
    }
    ZelMutexUnlock(&g->mutex);
    if (lastOut) ZelConditionLogWaiters_(condition, waiters, "ZelConditionNotifyAll");
    return lastOut;
}

// The guard writes the debug records of its condition only while it does not hold its mutex: a
// record may reach a log listener whose delivery enters a guard (the endpoint's log listener
// group does), and that delivery, on this thread or on another one holding the log's lock,
// would wait for the mutex held here.
void ZelCallbackGuardStop(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    // Set before waiting, so new entries are refused and runningCount can only fall.
    g->stopping = true;
    // A thread that is itself inside a callback returns at once, since it would otherwise wait for
    // its own exit. The callbacks are then still running when Stop returns.
    if (g->runningCount != 0 && !CurrentThreadIsExecuting(g)) {
        // Ends when the last callback leaves or when Reset clears stopping, so a return does not
        // by itself prove the guard is empty. The loop also covers wake-ups where neither has
        // happened.
        while (g->stopping && g->runningCount != 0) {
            const ZelInt32 waiters = g->condition.waiterCount;
            ZelMutexUnlock(&g->mutex);
            ZelConditionLogWaiters_(&g->condition, waiters, "ZelConditionWait_");
            ZelMutexLock(&g->mutex);
            // The last callback may have left while the record was written.
            if (!g->stopping || g->runningCount == 0) break;
            ZelConditionWaitUnlogged_(&g->condition);
        }
    }
    ZelMutexUnlock(&g->mutex);
}

void ZelCallbackGuardReset(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    // Reopening is allowed when nothing runs, or from inside a callback of this guard; an outside
    // thread may not do it while callbacks run.
    ZEL_ASSERT_TEXT(g->runningCount == 0 || CurrentThreadIsExecuting(g),
                    "g->runningCount == 0 || CurrentThreadIsExecuting(g)", "ZelCallbackGuardReset", kFile);
    g->stopping = false;
    const ZelInt32 waiters = g->condition.waiterCount;
    // Wakes threads blocked in Stop, which see stopping cleared and return even if callbacks are
    // still inside.
    ZelConditionNotifyAll_(&g->condition);
    ZelMutexUnlock(&g->mutex);
    ZelConditionLogWaiters_(&g->condition, waiters, "ZelConditionNotifyAll");
}

ZelBool ZelCallbackGuardIsCurrentThreadExecuting(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    const bool executing = CurrentThreadIsExecuting(g);
    ZelMutexUnlock(&g->mutex);
    return executing;
}

// The answer describes the moment of the call; another thread may stop or reset the guard right
// after the mutex is released.
ZelBool ZelCallbackGuardIsStopping(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    const bool stopping = g->stopping;
    ZelMutexUnlock(&g->mutex);
    return stopping;
}

ZelCallbackGate *ZelCallbackGateConstruct(ZelCallbackGate *gate, ZelBool dropZeroEntries, ZelAllocator *allocator)
{
    if (gate == nullptr || allocator == nullptr) return nullptr;
    if (ZelMutexConstruct(&gate->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    // Starts at 0, so a closer blocks until a leaving thread releases it.
    if (ZelSemaphoreConstruct(&gate->semaphore, 0) == nullptr) {
        ZelMutexDestruct(&gate->mutex);
        return nullptr;
    }
    if (!MapConstruct(&gate->threads, 4, allocator)) {
        ZelSemaphoreDestruct(&gate->semaphore);
        ZelMutexDestruct(&gate->mutex);
        return nullptr;
    }
    // The gate moves from open to closed, through closing when other threads are inside; none of
    // the functions below opens it again.
    gate->state = ZEL_CALLBACK_GATE_OPEN;
    gate->runningCount = 0;
    gate->closerCount = 0;
    gate->dropZeroEntries = dropZeroEntries;
    return gate;
}

void ZelCallbackGateDestruct(ZelCallbackGate *gate)
{
    if (gate == nullptr) return;
    ZelUnordered_ZelThreadId__ZelSizeTDestruct(&gate->threads);
    ZelSemaphoreDestruct(&gate->semaphore);
    ZelMutexDestruct(&gate->mutex);
}

ZelBool ZelCallbackGateEnter(ZelCallbackGate *gate)
{
    ZelMutexLock(&gate->mutex);
    bool entered = false;
    // Threads already inside are refused as well once closing has begun, so the count of running
    // callbacks can only go down from there. Entry is also refused when no map node can be made.
    if (gate->state == ZEL_CALLBACK_GATE_OPEN) {
        const ZelThreadId self = ZelThreadIdGetCurrent();
        if (ZelSizeT *count = MapFindOrInsert(&gate->threads, &self)) {
            ++*count;
            ++gate->runningCount;
            entered = true;
        }
    }
    ZelMutexUnlock(&gate->mutex);
    return entered;
}

// Must be paired with a successful ZelCallbackGateEnter on the same thread.
void ZelCallbackGateLeave(ZelCallbackGate *gate)
{
    ZelMutexLock(&gate->mutex);
    const ZelThreadId self = ZelThreadIdGetCurrent();
    // An entered thread always has its entry, so this finds it without allocating a node.
    if (ZelSizeT *count = MapFindOrInsert(&gate->threads, &self)) {
        --*count;
        // Without dropZeroEntries the entry stays at 0, and the thread's next entry reuses it
        // without needing a new node.
        if (*count == 0 && gate->dropZeroEntries) MapErase(&gate->threads, &self);
    }
    --gate->runningCount;
    // The closer is released when only its own entries remain. If it is inside once and two other
    // threads once each, runningCount is 3 and closerCount 1, so the second of the others to leave
    // brings it to 1 and releases. This happens once, as the blocked closer cannot leave and new
    // entries are refused.
    const bool releaseCloser = gate->state == ZEL_CALLBACK_GATE_CLOSING && gate->runningCount == gate->closerCount;
    ZelMutexUnlock(&gate->mutex);
    if (releaseCloser) ZelSemaphoreRelease_(&gate->semaphore);
}

// Only the first caller closes the gate and gets true. A later one gets false at once, even while
// the first is still waiting for callbacks to finish.
ZelBool ZelCallbackGateClose(ZelCallbackGate *gate)
{
    ZelMutexLock(&gate->mutex);
    if (gate->state != ZEL_CALLBACK_GATE_OPEN) {
        ZelMutexUnlock(&gate->mutex);
        return false;
    }
    const ZelThreadId self = ZelThreadIdGetCurrent();
    const ZelSizeT *count = MapFindOrInsert(&gate->threads, &self);
    // The closer's own nested entries are left out of the wait, so a callback can close the gate
    // it is running in.
    gate->closerCount = count != nullptr ? *count : 0;
    if (gate->closerCount < gate->runningCount) {
        gate->state = ZEL_CALLBACK_GATE_CLOSING;
        // The mutex must be free during the wait, because leaving threads need it to lower
        // runningCount.
        ZelMutexUnlock(&gate->mutex);
        ZelSemaphoreAcquire_(&gate->semaphore);
        ZelMutexLock(&gate->mutex);
    }
    gate->state = ZEL_CALLBACK_GATE_CLOSED;
    ZelMutexUnlock(&gate->mutex);
    return true;
}

} // extern "C"
