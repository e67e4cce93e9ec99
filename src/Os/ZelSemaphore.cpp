// Unnamed POSIX semaphores.
#include "Os/ZelSemaphore.h"

#include <cerrno>

#include "Os/ZelAssert.h"

extern "C" {

ZelSemaphore *ZelSemaphoreConstruct(ZelSemaphore *x, ZelUint initialCount)
{
    // The 0 keeps the semaphore private to the threads of this process.
    return sem_init(&x->sem, 0, initialCount) == 0 ? x : nullptr;
}

void ZelSemaphoreDestruct(ZelSemaphore *x)
{
    const int ret = sem_destroy(&x->sem);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelSemaphoreDestruct", "Os/ZelSemaphoreInline");
}

void ZelSemaphoreAcquire_(ZelSemaphore *x)
{
    int ret;
    do {
        ret = sem_wait(&x->sem);
    } while (ret != 0 && errno == EINTR);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelSemaphoreAcquire_", "Os/ZelSemaphoreInline");
}

void ZelSemaphoreRelease_(ZelSemaphore *x)
{
    const int ret = sem_post(&x->sem);
    ZEL_ASSERT_TEXT(ret == 0, "ret == 0", "ZelSemaphoreRelease_", "Os/ZelSemaphoreInline");
}

} // extern "C"
