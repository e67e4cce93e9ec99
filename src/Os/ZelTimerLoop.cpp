// Timer loops: one thread per timer thread of the manager, executing due timers and sleeping in
// an interruptable sleeper until the next expiry. Watchdogs: a timer restarted by every kick.
//
// Lock order on the wake path: the manager's timer-thread mutex (held while the first-expiry
// callback runs), then the loop thread's mutex, then the sleeper's. A loop thread never holds its
// own mutex while it executes timers or sleeps.
#include "Os/ZelTimerLoop.h"

#include <cstdio>

#include "Os/ZelAssert.h"
#include "Os/ZelLoopThread.h"

namespace {

constexpr const char *kFile = "Os/ZelTimerLoop";
constexpr ZelUint kInitialTimerCount = 16;
static_assert(ZEL_TIMER_LOOP_THREAD_STARTING_ == ZEL_LOOP_THREAD_STARTING &&
              ZEL_TIMER_LOOP_THREAD_RUNNING_ == ZEL_LOOP_THREAD_RUNNING &&
              ZEL_TIMER_LOOP_THREAD_STOPPING_ == ZEL_LOOP_THREAD_STOPPING &&
              ZEL_TIMER_LOOP_THREAD_STOPPED_ == ZEL_LOOP_THREAD_STOPPED);

ZelInt32 ZelTimerLoopThreadExecute(ZelThread *, void *data)
{
    auto *tlt = static_cast<ZelTimerLoopThread *>(data);
    ZelTimerManager *tm = &tlt->loop->timerManager;
    ZelInt32 found = ZEL_TIMER_LOOP_THREAD_STARTING_;
    if (!ZelLoopThreadEnter(&tlt->mutex, &tlt->state, &found)) return 0;
    ZEL_ASSERT_TEXT(found == ZEL_TIMER_LOOP_THREAD_STARTING_, "tlt->state == ZEL_TIMER_LOOP_THREAD_STARTING_",
                    "ZelTimerLoopThreadExecute", kFile);
    ZelTime next = ZelTimerManagerExecute(tm, tlt->threadNumber);
    while (ZelLoopThreadKeepRunning(&tlt->mutex, &tlt->state)) {
        // A wake sent after the execute above ended is kept by the sleeper and ends this sleep.
        (void)ZelInterruptableSleeperSleepUntil(&tlt->sleeper, next);
        if (!ZelLoopThreadKeepRunning(&tlt->mutex, &tlt->state)) break;
        next = ZelTimerManagerExecute(tm, tlt->threadNumber);
    }
    ZelLoopThreadLeave(&tlt->mutex, &tlt->state);
    return 0;
}

// The expiry is not used: the woken thread executes the manager, which returns the new earliest
// expiry.
void ZelTimerLoopFirstExpiry_(ZelTimerManager *, void *data, ZelTime)
{
    auto *tlt = static_cast<ZelTimerLoopThread *>(data);
    ZelMutexLock(&tlt->mutex);
    (void)ZelInterruptableSleeperWake(&tlt->sleeper);
    ZelMutexUnlock(&tlt->mutex);
}

void WakeSleeper(void *data)
{
    (void)ZelInterruptableSleeperWake(static_cast<ZelInterruptableSleeper *>(data));
}

void ZelTimerLoopThreadStop(ZelTimerLoopThread *tlt)
{
    const ZelInt32 state = ZelLoopThreadStopAndJoin(&tlt->mutex, &tlt->state, &tlt->thread, WakeSleeper, &tlt->sleeper);
    ZEL_ASSERT_TEXT(state == ZEL_TIMER_LOOP_THREAD_STOPPED_, "tlt->state == ZEL_TIMER_LOOP_THREAD_STOPPED_",
                    "ZelTimerLoopThreadStop", kFile);
}

bool IsStopped(ZelTimerLoopThread *tlt)
{
    return ZelLoopThreadGetState(&tlt->mutex, &tlt->state) == ZEL_TIMER_LOOP_THREAD_STOPPED_;
}

void DestroyThread(ZelTimerLoopThread *tlt)
{
    ZelThreadDestruct(&tlt->thread);
    ZelInterruptableSleeperDestruct(&tlt->sleeper);
    ZelMutexDestruct(&tlt->mutex);
}

// Stops the first `count` threads that are not stopped yet, destroys them, frees the array and
// destroys the manager.
void TearDown(ZelTimerLoop *tl, ZelUint count)
{
    for (ZelUint i = 0; i < count; ++i) {
        if (!IsStopped(&tl->threads[i])) ZelTimerLoopThreadStop(&tl->threads[i]);
    }
    for (ZelUint i = 0; i < count; ++i) DestroyThread(&tl->threads[i]);
    ZelAllocatorDeallocate(ZelTimerManagerGetAllocator(&tl->timerManager), tl->threads,
                           sizeof(ZelTimerLoopThread) * tl->threadCount);
    ZelTimerManagerDestruct(&tl->timerManager);
}

// Makes and starts thread i; on failure releases what it made of it.
bool SetUpThread(ZelTimerLoop *tl, ZelUint i, const char *name, ZelInt32 priority)
{
    ZelTimerLoopThread *tlt = &tl->threads[i];
    char threadName[32];
    std::snprintf(threadName, sizeof threadName, "%s-%u", name, i);
    if (ZelMutexConstruct(&tlt->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    tlt->loop = tl;
    tlt->threadNumber = i;
    if (ZelInterruptableSleeperConstruct(&tlt->sleeper) == nullptr) {
        ZelMutexDestruct(&tlt->mutex);
        return false;
    }
    if (ZelThreadConstruct(&tlt->thread, threadName, priority, 0, ZelTimerLoopThreadExecute, tlt) == nullptr) {
        ZelInterruptableSleeperDestruct(&tlt->sleeper);
        ZelMutexDestruct(&tlt->mutex);
        return false;
    }
    tlt->state = ZEL_TIMER_LOOP_THREAD_STARTING_;
    ZelTimerManagerRegisterFirstExpiryCallback(&tl->timerManager, i, ZelTimerLoopFirstExpiry_, tlt);
    if (!ZelThreadStart(&tlt->thread)) {
        ZelTimerManagerRegisterFirstExpiryCallback(&tl->timerManager, i, nullptr, nullptr);
        DestroyThread(tlt);
        return false;
    }
    return true;
}

ZelBool ZelWatchdogTimerExpired_(ZelTimer *, void *data)
{
    auto *wd = static_cast<ZelWatchdogTimer *>(data);
    ZelMutexLock(&wd->mutex);
    if (!(wd->enabled && wd->running) || wd->kicking) {
        // Not timing, or the expiry raced with a kick that is restarting the period.
        ZelMutexUnlock(&wd->mutex);
        return false;
    }
    wd->firing = true;
    ZelMutexUnlock(&wd->mutex);
    ZelMutexLock(&wd->mutex);
    // Cleared whatever happened meanwhile, so that a later period can be kicked again.
    wd->firing = false;
    const bool fire = wd->enabled && wd->running;
    if (fire) wd->running = false;
    ZelMutexUnlock(&wd->mutex);
    if (fire) wd->callback(wd, wd->data);
    return true;
}

} // namespace

extern "C" {

ZelTimerLoop *ZelTimerLoopConstruct(ZelTimerLoop *tl, const char *name, ZelInt32 priority, ZelUint threadCount,
                                    ZelAllocator *allocator)
{
    if (ZelTimerManagerConstruct(&tl->timerManager, kInitialTimerCount, threadCount, allocator) == nullptr) {
        return nullptr;
    }
    tl->threadCount = threadCount;
    tl->threads = nullptr;
    if ((ZelSizeT)threadCount <= allocator->maxSize / sizeof(ZelTimerLoopThread)) {
        tl->threads = static_cast<ZelTimerLoopThread *>(
            ZelAllocatorAllocate(allocator, sizeof(ZelTimerLoopThread) * threadCount));
    }
    if (tl->threads == nullptr) {
        ZelTimerManagerDestruct(&tl->timerManager);
        return nullptr;
    }
    for (ZelUint i = 0; i < threadCount; ++i) {
        if (!SetUpThread(tl, i, name, priority)) {
            TearDown(tl, i);
            return nullptr;
        }
    }
    return tl;
}

void ZelTimerLoopStop(ZelTimerLoop *tl)
{
    for (ZelUint i = 0; i < tl->threadCount; ++i) {
        if (!IsStopped(&tl->threads[i])) ZelTimerLoopThreadStop(&tl->threads[i]);
    }
}

void ZelTimerLoopDestruct(ZelTimerLoop *tl)
{
    TearDown(tl, tl->threadCount);
}

ZelTimerManager *ZelTimerLoopGetTimerManager(ZelTimerLoop *tl)
{
    ZEL_ASSERT_TEXT(tl, "tl", "ZelTimerLoopGetTimerManager", kFile);
    return &tl->timerManager;
}

ZelWatchdogTimer *ZelWatchdogTimerConstruct(ZelWatchdogTimer *wd, ZelTime period, ZelWatchdogTimerCallback callback,
                                            void *data, ZelTimerManager *tm)
{
    ZelTimerConstruct(&wd->timer, ZelWatchdogTimerExpired_, wd, tm);
    wd->period = period;
    wd->callback = callback;
    wd->data = data;
    wd->running = false;
    wd->enabled = true;
    if (ZelMutexConstruct(&wd->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelTimerDestruct(&wd->timer);
        return nullptr;
    }
    wd->firing = false;
    wd->kicking = false;
    return wd;
}

void ZelWatchdogTimerDestruct(ZelWatchdogTimer *wd)
{
    ZelTimerDestruct(&wd->timer);
    ZelMutexDestruct(&wd->mutex);
}

// Start, Stop and Disable change the watchdog's flags under its mutex but start or stop the timer
// after releasing it: a timer operation from another thread waits for a running expiry handler,
// and that handler, or the owner's callback it calls, takes the same mutex.
ZelBool ZelWatchdogTimerStart(ZelWatchdogTimer *wd)
{
    ZelMutexLock(&wd->mutex);
    if (!wd->enabled || wd->running) {
        ZelMutexUnlock(&wd->mutex);
        return true;
    }
    wd->running = true;
    ZelMutexUnlock(&wd->mutex);
    const ZelBool started = ZelTimerStart(&wd->timer, wd->period);
    if (!started) {
        ZelMutexLock(&wd->mutex);
        wd->running = false;
        ZelMutexUnlock(&wd->mutex);
    }
    return started;
}

ZelBool ZelWatchdogTimerStop(ZelWatchdogTimer *wd)
{
    ZelMutexLock(&wd->mutex);
    const bool stop = wd->enabled && wd->running;
    if (stop) wd->running = false;
    ZelMutexUnlock(&wd->mutex);
    if (stop) (void)ZelTimerStop(&wd->timer);
    return true;
}

ZelBool ZelWatchdogTimerKick(ZelWatchdogTimer *wd)
{
    ZelMutexLock(&wd->mutex);
    if (!wd->enabled || !wd->running) {
        ZelMutexUnlock(&wd->mutex);
        return true;
    }
    if (wd->firing) {
        // The period has already ended.
        ZelMutexUnlock(&wd->mutex);
        return false;
    }
    wd->kicking = true;
    ZelMutexUnlock(&wd->mutex);
    const ZelBool restarted = ZelTimerStartWithCallback(&wd->timer, wd->period, nullptr);
    ZelMutexLock(&wd->mutex);
    wd->kicking = false;
    ZelMutexUnlock(&wd->mutex);
    return restarted;
}

ZelBool ZelWatchdogTimerDisable(ZelWatchdogTimer *wd)
{
    ZelMutexLock(&wd->mutex);
    const bool stop = wd->enabled && wd->running;
    wd->running = false;
    wd->enabled = false;
    ZelMutexUnlock(&wd->mutex);
    if (stop) (void)ZelTimerStop(&wd->timer);
    return true;
}

ZelTime ZelWatchdogTimerGetPeriod(const ZelWatchdogTimer *wd)
{
    return wd->period;
}

} // extern "C"
