// Callback guards and callback gates.
#include "Os/ZelCallbackGuard.h"

#include <cstring>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Os/ZelCallbackGuard";

// Under the guard's mutex.
bool CurrentThreadIsExecuting(const ZelCallbackGuard *g)
{
    if (g->runningCount == 0) return false;
    const ZelThreadId self = ZelThreadIdGetCurrent();
    if (ZelThreadIdEqual(&g->mainThread, &self) && g->mainCallbackRunningCount > 0) return true;
    return ZelThreadIdCountMapFind(&g->threads, &self) != nullptr;
}

// A further entry while others are inside. Under the guard's mutex.
bool ZelCallbackGuardEnterCallback_(ZelCallbackGuard *g)
{
    const ZelThreadId self = ZelThreadIdGetCurrent();
    if (ZelThreadIdEqual(&g->mainThread, &self)) {
        ++g->mainCallbackRunningCount;
        return true;
    }
    ZelThreadIdCountNode *n = ZelThreadIdCountMapFindOrInsert(&g->threads, &self, 0, nullptr);
    if (n == nullptr) return false;
    ++n->count;
    return true;
}

// Under the guard's mutex.
void ZelCallbackGuardLeaveCallback_(ZelCallbackGuard *g, const ZelThreadId *self)
{
    ZelThreadIdCountNode *n = ZelThreadIdCountMapFind(&g->threads, self);
    ZEL_ASSERT_TEXT(n != nullptr, "!ZelUnorderedMapIteratorEqual(ZelThreadId, ZelSizeT)(&it, &end)",
                    "ZelCallbackGuardLeaveCallback_", kFile);
    ZEL_ASSERT_TEXT(n->count != 0, "ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelSizeT)(&it)->second != 0",
                    "ZelCallbackGuardLeaveCallback_", kFile);
    if (n->count == 1) {
        ZelThreadIdCountMapErase(&g->threads, self);
    } else {
        --n->count;
    }
}

} // namespace

extern "C" {

ZelCallbackGuard *ZelCallbackGuardConstruct(ZelCallbackGuard *g, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&g->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    if (ZelConditionConstruct(&g->condition, &g->mutex) == nullptr) {
        ZelMutexDestruct(&g->mutex);
        return nullptr;
    }
    if (ZelThreadIdCountMapConstruct(&g->threads, 0, allocator) == nullptr) {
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
    ZEL_ASSERT_TEXT(g->runningCount == 0, "g->runningCount == 0", "ZelCallbackGuardDestruct", kFile);
    ZelThreadIdCountMapDestruct(&g->threads);
    ZelConditionDestruct(&g->condition);
    ZelMutexDestruct(&g->mutex);
}

ZelBool ZelCallbackGuardEnterCallback(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    bool entered = false;
    if (!g->stopping) {
        if (g->runningCount++ == 0) {
            g->mainThread = ZelThreadIdGetCurrent();
            ZEL_ASSERT_TEXT(g->mainCallbackRunningCount == 0, "g->mainCallbackRunningCount == 0",
                            "ZelCallbackGuardEnterCallback", kFile);
            g->mainCallbackRunningCount = 1;
            entered = true;
        } else {
            entered = ZelCallbackGuardEnterCallback_(g);
            if (!entered) --g->runningCount;
        }
    }
    ZelMutexUnlock(&g->mutex);
    return entered;
}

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
    if (g->stopping && g->runningCount == 0) {
        ZelConditionNotifyAll(&g->condition);
        lastOut = true;
    }
    ZelMutexUnlock(&g->mutex);
    return lastOut;
}

void ZelCallbackGuardStop(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    g->stopping = true;
    if (g->runningCount != 0 && !CurrentThreadIsExecuting(g)) {
        while (g->stopping && g->runningCount != 0) ZelConditionWait(&g->condition);
    }
    ZelMutexUnlock(&g->mutex);
}

void ZelCallbackGuardReset(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    ZEL_ASSERT_TEXT(g->runningCount == 0 || CurrentThreadIsExecuting(g),
                    "g->runningCount == 0 || CurrentThreadIsExecuting(g)", "ZelCallbackGuardReset", kFile);
    g->stopping = false;
    ZelConditionNotifyAll(&g->condition);
    ZelMutexUnlock(&g->mutex);
}

ZelBool ZelCallbackGuardIsCurrentThreadExecuting(ZelCallbackGuard *g)
{
    ZelMutexLock(&g->mutex);
    const bool executing = CurrentThreadIsExecuting(g);
    ZelMutexUnlock(&g->mutex);
    return executing;
}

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
    if (ZelSemaphoreConstruct(&gate->semaphore, 0) == nullptr) {
        ZelMutexDestruct(&gate->mutex);
        return nullptr;
    }
    if (ZelThreadIdCountMapConstruct(&gate->threads, 4, allocator) == nullptr) {
        ZelSemaphoreDestruct(&gate->semaphore);
        ZelMutexDestruct(&gate->mutex);
        return nullptr;
    }
    gate->state = ZEL_CALLBACK_GATE_OPEN;
    gate->runningCount = 0;
    gate->closerCount = 0;
    gate->dropZeroEntries = dropZeroEntries;
    return gate;
}

void ZelCallbackGateDestruct(ZelCallbackGate *gate)
{
    if (gate == nullptr) return;
    ZelThreadIdCountMapDestruct(&gate->threads);
    ZelSemaphoreDestruct(&gate->semaphore);
    ZelMutexDestruct(&gate->mutex);
}

ZelBool ZelCallbackGateEnter(ZelCallbackGate *gate)
{
    ZelMutexLock(&gate->mutex);
    bool entered = false;
    if (gate->state == ZEL_CALLBACK_GATE_OPEN) {
        const ZelThreadId self = ZelThreadIdGetCurrent();
        if (ZelThreadIdCountNode *n = ZelThreadIdCountMapFindOrInsert(&gate->threads, &self, 0, nullptr)) {
            ++n->count;
            ++gate->runningCount;
            entered = true;
        }
    }
    ZelMutexUnlock(&gate->mutex);
    return entered;
}

void ZelCallbackGateLeave(ZelCallbackGate *gate)
{
    ZelMutexLock(&gate->mutex);
    const ZelThreadId self = ZelThreadIdGetCurrent();
    // An entered thread always has its entry, so this finds it without allocating a node.
    if (ZelThreadIdCountNode *n = ZelThreadIdCountMapFindOrInsert(&gate->threads, &self, 0, nullptr)) {
        --n->count;
        if (n->count == 0 && gate->dropZeroEntries) ZelThreadIdCountMapErase(&gate->threads, &self);
    }
    --gate->runningCount;
    const bool releaseCloser = gate->state == ZEL_CALLBACK_GATE_CLOSING && gate->runningCount == gate->closerCount;
    ZelMutexUnlock(&gate->mutex);
    if (releaseCloser) ZelSemaphoreRelease_(&gate->semaphore);
}

ZelBool ZelCallbackGateClose(ZelCallbackGate *gate)
{
    ZelMutexLock(&gate->mutex);
    if (gate->state != ZEL_CALLBACK_GATE_OPEN) {
        ZelMutexUnlock(&gate->mutex);
        return false;
    }
    const ZelThreadId self = ZelThreadIdGetCurrent();
    ZelThreadIdCountNode *n = ZelThreadIdCountMapFindOrInsert(&gate->threads, &self, 0, nullptr);
    gate->closerCount = n != nullptr ? n->count : 0;
    if (gate->closerCount < gate->runningCount) {
        gate->state = ZEL_CALLBACK_GATE_CLOSING;
        ZelMutexUnlock(&gate->mutex);
        ZelSemaphoreAcquire_(&gate->semaphore);
        ZelMutexLock(&gate->mutex);
    }
    gate->state = ZEL_CALLBACK_GATE_CLOSED;
    ZelMutexUnlock(&gate->mutex);
    return true;
}

} // extern "C"
