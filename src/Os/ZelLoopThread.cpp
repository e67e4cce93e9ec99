// The loop threads' start and stop handshake.
#include "Os/ZelLoopThread.h"

extern "C" {

ZelBool ZelLoopThreadEnter(ZelMutex *mutex, ZelInt32 *state, ZelInt32 *found)
{
    ZelMutexLock(mutex);
    // Test and change share one lock hold: a stop landing between them would be overwritten with
    // running, and the body would never see it.
    if (*state == ZEL_LOOP_THREAD_STOPPING) {
        // Stopped before the body began.
        *state = ZEL_LOOP_THREAD_STOPPED;
        ZelMutexUnlock(mutex);
        return false;
    }
    *found = *state;
    *state = ZEL_LOOP_THREAD_RUNNING;
    ZelMutexUnlock(mutex);
    return true;
}

ZelBool ZelLoopThreadKeepRunning(ZelMutex *mutex, const ZelInt32 *state)
{
    return ZelLoopThreadGetState(mutex, state) != ZEL_LOOP_THREAD_STOPPING;
}

void ZelLoopThreadLeave(ZelMutex *mutex, ZelInt32 *state)
{
    ZelMutexLock(mutex);
    *state = ZEL_LOOP_THREAD_STOPPED;
    ZelMutexUnlock(mutex);
}

ZelInt32 ZelLoopThreadGetState(ZelMutex *mutex, const ZelInt32 *state)
{
    ZelMutexLock(mutex);
    // A copy, which may be out of date once the mutex is released.
    const ZelInt32 s = *state;
    ZelMutexUnlock(mutex);
    return s;
}

ZelInt32 ZelLoopThreadStopAndJoin(ZelMutex *mutex, ZelInt32 *state, ZelThread *thread, ZelLoopThreadWake wake,
                                  void *wakeData)
{
    ZelMutexLock(mutex);
    *state = ZEL_LOOP_THREAD_STOPPING;
    wake(wakeData);
    // Released before the join because the body takes this mutex to read the state and to leave. A
    // caller already holding a recursive mutex still holds it here, and the join could wait
    // forever.
    ZelMutexUnlock(mutex);
    (void)ZelThreadJoin(thread);
    return ZelLoopThreadGetState(mutex, state);
}

} // extern "C"
