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
void ZelConditionNotify_(ZelCondition *x);
void ZelConditionNotifyAll_(ZelCondition *x);
void ZelConditionNotify(ZelCondition *x);
void ZelConditionNotifyAll(ZelCondition *x);

#ifdef __cplusplus
}
#endif

#endif
