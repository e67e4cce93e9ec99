// Unnamed counting semaphores.
#ifndef ZEL_OS_SEMAPHORE_H
#define ZEL_OS_SEMAPHORE_H

#include <semaphore.h>

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSemaphore {
    sem_t sem;
} ZelSemaphore;

/* The semaphore with that initial count, or NULL when the platform cannot create it. */
ZelSemaphore *ZelSemaphoreConstruct(ZelSemaphore *x, ZelUint initialCount);
void ZelSemaphoreDestruct(ZelSemaphore *x);
/* Waits for a count, retrying when a signal interrupts the wait. */
void ZelSemaphoreAcquire_(ZelSemaphore *x);
void ZelSemaphoreRelease_(ZelSemaphore *x);

#ifdef __cplusplus
}
#endif

#endif
