// Mutexes over POSIX threads.
#include "Os/ZelMutex.h"

#include <cerrno>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

// Stays -1 until ZelMutexInitialize registers the category, and is -1 again if that fails.
ZelInt zelMutexLogCategory_ = -1;

extern "C" {

ZelMutex *ZelMutexConstruct(ZelMutex *x, ZelInt type)
{
    // Any type other than the default one gives a recursive mutex. NULL means that nothing was
    // initialised, so there is nothing to destruct.
    if (type == ZEL_MUTEX_TYPE_DEFAULT) return pthread_mutex_init(&x->mutex, nullptr) == 0 ? x : nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return nullptr;
    const bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&x->mutex, &attr) == 0;
    // Needed on success and failure alike; an initialised mutex no longer depends on its
    // attributes.
    pthread_mutexattr_destroy(&attr);
    return ok ? x : nullptr;
}

void ZelMutexDestruct(ZelMutex *x)
{
    const int ret = pthread_mutex_destroy(&x->mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelMutexDestruct", "Os/ZelMutex");
}

void ZelMutexLock(ZelMutex *x)
{
    const int ret = pthread_mutex_lock(&x->mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelMutexLock", "Os/ZelMutex");
}

ZelBool ZelMutexTryLock(ZelMutex *x)
{
    const int ret = pthread_mutex_trylock(&x->mutex);
    // EBUSY is the normal "already locked" answer and gives false. A recursive mutex held by the
    // calling thread gives 0 instead, and that lock needs its own unlock.
    ZEL_ASSERT_TEXT(ret == 0 || ret == EBUSY, "ret == 0 || ret == EBUSY", "ZelMutexTryLock", "Os/ZelMutex");
    return ret == 0;
}

void ZelMutexUnlock(ZelMutex *x)
{
    const int ret = pthread_mutex_unlock(&x->mutex);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelMutexUnlock", "Os/ZelMutex");
}

ZelBool ZelMutexInitialize(void)
{
    zelMutexLogCategory_ = ZelLogRegisterCategory("ZelMutex", "Mutexes, semaphores, and condition variables");
    return zelMutexLogCategory_ != -1;
}

} // extern "C"
