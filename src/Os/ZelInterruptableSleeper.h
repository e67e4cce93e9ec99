// A sleep until a relative or monotonic time, or forever, that another thread can end early.
// A wake that arrives while nobody sleeps is kept: the next sleep returns at once.
#ifndef ZEL_OS_INTERRUPTABLE_SLEEPER_H
#define ZEL_OS_INTERRUPTABLE_SLEEPER_H

#include <pthread.h>
#include <time.h>

#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelInterruptableSleeper {
    ZelMutex mutex; /* plain */
    pthread_cond_t cond;
    ZelUint8 woken; /* set by a wake, consumed by the next sleep */
} ZelInterruptableSleeper;

ZelInterruptableSleeper *ZelInterruptableSleeperConstruct(ZelInterruptableSleeper *x);
void ZelInterruptableSleeperDestruct(ZelInterruptableSleeper *x);

/* Each sleep returns the woken flag as it stood when the wait ended: true when a wake ended or
   pre-empted it, false when the time passed. ZEL_TIME_INFINITE sleeps until woken; 0 only
   consumes a pending wake. */
ZelBool ZelInterruptableSleeperSleep(ZelInterruptableSleeper *x, ZelTime duration);
ZelBool ZelInterruptableSleeperSleepUntil(ZelInterruptableSleeper *x, ZelTime monotonicDeadline);
/* The common wait on a wall-clock deadline; NULL waits without limit. */
ZelBool ZelInterruptableSleeperSleepUntilTimespec(ZelInterruptableSleeper *x, const struct timespec *deadline);
ZelBool ZelInterruptableSleeperWake(ZelInterruptableSleeper *x);

/* The wall-clock deadline of a relative duration (absolute false) or of a monotonic time
   (absolute true); false for ZEL_TIME_INFINITE, which has none. */
ZelBool ZelInterruptableSleeperGetRealRelativeTimespec(ZelTime time, ZelBool absolute, struct timespec *ts);

#ifdef __cplusplus
}
#endif

#endif
