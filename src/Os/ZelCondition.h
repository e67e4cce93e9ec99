// Condition variables bound to a ZelMutex, counting the threads inside a wait.
#ifndef ZEL_OS_CONDITION_H
#define ZEL_OS_CONDITION_H

#include <pthread.h>

#include "Os/ZelMutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCondition {
    ZelMutex *mutex;      /* the mutex every wait and notification holds */
    pthread_cond_t cond;
    ZelInt32 waiterCount; /* threads currently inside a wait */
} ZelCondition;

/* The condition, or NULL when the platform cannot create it. */
ZelCondition *ZelConditionConstruct(ZelCondition *x, ZelMutex *mutex);
void ZelConditionDestruct(ZelCondition *x);

/* With the mutex held. A wait may return without a notification: callers loop on their own
   predicate. */
void ZelConditionWait_(ZelCondition *x);
void ZelConditionWait(ZelCondition *x);
/* The wait of ZelConditionWait_ without its debug record, for a caller that must not log while
   it holds the mutex (one whose mutex a log listener's delivery takes): it writes the record
   itself with ZelConditionLogWaiters_ once it released the mutex. */
void ZelConditionWaitUnlogged_(ZelCondition *x);
/* The debug record of a wait or notification ("x=%p, waiterCount=%d", category ZelMutex) under
   the function name given, for the waiter count read under the mutex; x is only printed. */
void ZelConditionLogWaiters_(const ZelCondition *x, ZelInt32 waiterCount, const char *function);
void ZelConditionNotify_(ZelCondition *x);
void ZelConditionNotifyAll_(ZelCondition *x);
void ZelConditionNotify(ZelCondition *x);
void ZelConditionNotifyAll(ZelCondition *x);

#ifdef __cplusplus
}
#endif

#endif
