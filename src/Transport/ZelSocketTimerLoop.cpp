// The socket timer loop: one thread alternating between a wait in the socket engine, bounded by
// the earliest timer, and a pass over the due timers.
//
// Lock order on the wake path: the timer thread's mutex (held by the manager while it calls the
// first-expiry callback), then the loop's mutex, then the engine's (its user wake-up). The loop's
// thread never holds the loop's mutex while it waits in the engine or runs timers, so socket and
// timer callbacks may use the engine and the manager freely.
#include "Transport/ZelSocketTimerLoop.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelLoopThread.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr const char *kFile = "Transport/ZelSocketTimerLoop";
constexpr ZelUint kInitialTimerCount = 16;
constexpr ZelUint kTimerThread = 0;
static_assert(ZEL_SOCKET_TIMER_LOOP_STARTING_ == ZEL_LOOP_THREAD_STARTING &&
              ZEL_SOCKET_TIMER_LOOP_RUNNING_ == ZEL_LOOP_THREAD_RUNNING &&
              ZEL_SOCKET_TIMER_LOOP_STOPPING_ == ZEL_LOOP_THREAD_STOPPING &&
              ZEL_SOCKET_TIMER_LOOP_STOPPED_ == ZEL_LOOP_THREAD_STOPPED);

// Should the timers run after the engine answered? A wake-up may have been a timer moved
// earlier; a timeout means the earliest expiry came; after socket events only when it is past.
bool TimersDue(ZelSocketEngineExecuteStatus status, ZelTime nextExpiry)
{
    switch (status) {
    case ZEL_SOCKETENGINE_EXECUTESTATUS_Timeout:
    case ZEL_SOCKETENGINE_EXECUTESTATUS_UserWakeup:
        return true;
    case ZEL_SOCKETENGINE_EXECUTESTATUS_Normal:
        return nextExpiry < ZelTimeGetCurrentMonotonicTime();
    default:
        return false;
    }
}

ZelInt32 ZelSocketTimerLoopExecute(ZelThread *, void *data)
{
    auto *stl = static_cast<ZelSocketTimerLoop *>(data);
    ZelInt32 found = ZEL_SOCKET_TIMER_LOOP_STARTING_;
    if (!ZelLoopThreadEnter(&stl->mutex, &stl->state, &found)) return 0;
    ZEL_ASSERT_TEXT(found == ZEL_SOCKET_TIMER_LOOP_STARTING_, "stl->state == ZEL_SOCKET_TIMER_LOOP_STARTING_",
                    "ZelSocketTimerLoopExecute", kFile);
    ZelTime next = ZelTimerManagerExecute(&stl->timerManager, kTimerThread);
    ZelMutexLock(&stl->mutex);
    while (stl->state != ZEL_SOCKET_TIMER_LOOP_STOPPING_) {
        // A first-expiry callback between the timer pass and this store also woke the engine:
        // the wait below returns at once and the timers run again, so its expiry is not lost.
        stl->nextExpiry = next;
        ZelMutexUnlock(&stl->mutex);
        const ZelSocketEngineExecuteStatus status = ZelSocketEngineExecute(&stl->socketEngine, next);
        ZelMutexLock(&stl->mutex);
        if (status == ZEL_SOCKETENGINE_EXECUTESTATUS_Destructed) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "ZelSocketEngine destructed out from underneath ZelSocketTimerLoop");
            break;
        }
        if (stl->state == ZEL_SOCKET_TIMER_LOOP_STOPPING_) break;
        next = stl->nextExpiry;
        ZelMutexUnlock(&stl->mutex);
        if (TimersDue(status, next)) next = ZelTimerManagerExecute(&stl->timerManager, kTimerThread);
        ZelMutexLock(&stl->mutex);
    }
    stl->state = ZEL_SOCKET_TIMER_LOOP_STOPPED_;
    ZelMutexUnlock(&stl->mutex);
    return 0;
}

// Called by the manager, with its timer-thread mutex held, on whichever thread moved the
// earliest expiry earlier.
void ZelSocketTimerLoopFirstExpiryChanged_(ZelTimerManager *, void *data, ZelTime expiry)
{
    auto *stl = static_cast<ZelSocketTimerLoop *>(data);
    ZelMutexLock(&stl->mutex);
    stl->nextExpiry = expiry;
    ZelSocketEngineUserWakeup(&stl->socketEngine);
    ZelMutexUnlock(&stl->mutex);
}

void WakeEngine(void *data)
{
    ZelSocketEngineUserWakeup(static_cast<ZelSocketEngine *>(data));
}

// Destroys what construction made, in the reverse order. The engine is left alone when its user
// destroyed it already (the loop then stopped on its own).
void TearDown(ZelSocketTimerLoop *stl)
{
    ZelThreadDestruct(&stl->thread);
    ZelTimerManagerDestruct(&stl->timerManager);
    if (stl->socketEngine.state != ZEL_SOCKET_ENGINE_INVALID_) ZelSocketEngineDestruct(&stl->socketEngine);
    ZelMutexDestruct(&stl->mutex);
}

} // namespace

extern "C" {

ZelSocketTimerLoop *ZelSocketTimerLoopConstruct(ZelSocketTimerLoop *stl, const char *threadName, ZelInt32 priority,
                                                ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&stl->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelSocketEngineConstruct(&stl->socketEngine, allocator) == nullptr) {
        ZelMutexDestruct(&stl->mutex);
        return nullptr;
    }
    if (ZelTimerManagerConstruct(&stl->timerManager, kInitialTimerCount, 1, allocator) == nullptr) {
        ZelSocketEngineDestruct(&stl->socketEngine);
        ZelMutexDestruct(&stl->mutex);
        return nullptr;
    }
    if (ZelThreadConstruct(&stl->thread, threadName, priority, 0, ZelSocketTimerLoopExecute, stl) == nullptr) {
        ZelTimerManagerDestruct(&stl->timerManager);
        ZelSocketEngineDestruct(&stl->socketEngine);
        ZelMutexDestruct(&stl->mutex);
        return nullptr;
    }
    stl->nextExpiry = ZEL_TIME_INFINITE;
    stl->state = ZEL_SOCKET_TIMER_LOOP_STOPPED_;
    ZelTimerManagerRegisterFirstExpiryCallback(&stl->timerManager, kTimerThread, ZelSocketTimerLoopFirstExpiryChanged_,
                                               stl);
    return stl;
}

ZelSocketTimerLoop *ZelSocketTimerLoopConstructAndStart(ZelSocketTimerLoop *stl, const char *threadName,
                                                        ZelInt32 priority, ZelAllocator *allocator)
{
    if (ZelSocketTimerLoopConstruct(stl, threadName, priority, allocator) == nullptr) return nullptr;
    bool started = true;
    ZelMutexLock(&stl->mutex);
    if (stl->state == ZEL_SOCKET_TIMER_LOOP_STOPPED_) {
        stl->state = ZEL_SOCKET_TIMER_LOOP_STARTING_;
        started = ZelThreadStart(&stl->thread);
    }
    ZelMutexUnlock(&stl->mutex);
    if (!started) {
        TearDown(stl);
        return nullptr;
    }
    return stl;
}

void ZelSocketTimerLoopStop(ZelSocketTimerLoop *stl)
{
    if (ZelLoopThreadGetState(&stl->mutex, &stl->state) != ZEL_SOCKET_TIMER_LOOP_STOPPED_) {
        const ZelInt32 state =
            ZelLoopThreadStopAndJoin(&stl->mutex, &stl->state, &stl->thread, WakeEngine, &stl->socketEngine);
        ZEL_ASSERT_TEXT(state == ZEL_SOCKET_TIMER_LOOP_STOPPED_, "stl->state == ZEL_SOCKET_TIMER_LOOP_STOPPED_",
                        "ZelSocketTimerLoopStop", kFile);
    }
    TearDown(stl);
}

ZelSocketEngine *ZelSocketTimerLoopGetSocketEngine(ZelSocketTimerLoop *stl)
{
    return &stl->socketEngine;
}

ZelTimerManager *ZelSocketTimerLoopGetTimerManager(ZelSocketTimerLoop *stl)
{
    return &stl->timerManager;
}

} // extern "C"
