// Condition variables over POSIX threads.
#include "Os/ZelCondition.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

extern "C" {

// Returns x itself on success. On failure it returns before mutex and waiterCount are written, so
// after a null result neither field may be read. The mutex is only pointed to, never owned, and
// has to outlive the condition.
ZelCondition *ZelConditionConstruct(ZelCondition *x, ZelMutex *mutex)
{
    if (pthread_cond_init(&x->cond, nullptr) != 0) return nullptr;
    x->mutex = mutex;
    x->waiterCount = 0;
    return x;
}

void ZelConditionDestruct(ZelCondition *x)
{
    const int ret = pthread_cond_destroy(&x->cond);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelConditionDestruct", "Os/ZelConditionInline");
}

void ZelConditionLogWaiters_(const ZelCondition *x, ZelInt32 waiterCount, const char *function)
{
    if (ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, zelMutexLogCategory_))
        ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, zelMutexLogCategory_, "Os/ZelConditionInline", __LINE__, function, "x=%p, waiterCount=%d",
                     static_cast<const void *>(x), waiterCount);
}

void ZelConditionWaitUnlogged_(ZelCondition *x)
{
    // A plain increment is enough because the caller holds the mutex. The wait below gives the
    // mutex up while it sleeps, so other threads change the count meanwhile: two sleepers make it
    // 2.
    ++x->waiterCount;
    ZEL_ASSERT_TEXT(x->waiterCount > 0, "x->waiterCount > 0", "ZelConditionWait_", "Os/ZelConditionInline");
    const int ret = pthread_cond_wait(&x->cond, &x->mutex->mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelConditionWait_", "Os/ZelConditionInline");
    // The mutex is held again here and this thread's own increment still counts, hence at least 1.
    ZEL_ASSERT_TEXT(x->waiterCount > 0, "x->waiterCount > 0", "ZelConditionWait_", "Os/ZelConditionInline");
    --x->waiterCount;
}

void ZelConditionWait_(ZelCondition *x)
{
    // Logged before the increment, so the count leaves out the calling thread: the first waiter
    // prints 0.
    ZEL_LOG_DEBUG(zelMutexLogCategory_, "Os/ZelConditionInline", "x=%p, waiterCount=%d", static_cast<void *>(x), x->waiterCount);
    ZelConditionWaitUnlogged_(x);
}

void ZelConditionWait(ZelCondition *x)
{
    ZelConditionWait_(x);
}

void ZelConditionNotify_(ZelCondition *x)
{
    // POSIX does not remember a signal sent while nobody waits, so the state the waiters test has
    // to be changed as well.
    const int ret = pthread_cond_signal(&x->cond);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelConditionNotify_", "Os/ZelConditionInline");
}

void ZelConditionNotifyAll_(ZelCondition *x)
{
    const int ret = pthread_cond_broadcast(&x->cond);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelConditionNotifyAll_", "Os/ZelConditionInline");
}

void ZelConditionNotify(ZelCondition *x)
{
    ZEL_LOG_DEBUG(zelMutexLogCategory_, "Os/ZelConditionInline", "x=%p, waiterCount=%d", static_cast<void *>(x), x->waiterCount);
    ZelConditionNotify_(x);
}

void ZelConditionNotifyAll(ZelCondition *x)
{
    ZEL_LOG_DEBUG(zelMutexLogCategory_, "Os/ZelConditionInline", "x=%p, waiterCount=%d", static_cast<void *>(x), x->waiterCount);
    ZelConditionNotifyAll_(x);
}

} // extern "C"
