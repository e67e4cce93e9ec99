// Named threads with priority and stack size (the only place where the system creates a
// platform thread), process-wide thread-exit callbacks, thread identities and sleeping.
#ifndef ZEL_OS_THREAD_H
#define ZEL_OS_THREAD_H

#include <pthread.h>

#include "Os/ZelTime.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The platform thread handle; a key of the container families. */
typedef pthread_t ZelThreadId;

ZEL_EXPORT ZelThreadId ZelThreadIdGetCurrent(void);
ZEL_EXPORT ZelBool ZelThreadIdIsCurrent(const ZelThreadId *id);
ZEL_EXPORT ZelBool ZelThreadIdEqual(const ZelThreadId *a, const ZelThreadId *b);
ZEL_EXPORT ZelThreadId *ZelThreadIdConstructCopy(ZelThreadId *x, const ZelThreadId *source);
ZEL_EXPORT void ZelThreadIdDestruct(ZelThreadId *x);
ZEL_EXPORT ZelSizeT ZelThreadIdHash(const ZelThreadId *id);

typedef struct ZelThread ZelThread;
typedef ZelInt32 (*ZelThreadFunction)(ZelThread *thread, void *data);
typedef void (*ZelThreadExitCallback)(ZelThread *thread, void *data);

#define ZEL_THREAD_NAME_SIZE 32
#define ZEL_THREAD_STATE_CONSTRUCTED 0
#define ZEL_THREAD_STATE_STARTED 1
#define ZEL_THREAD_STATE_JOINED 2

struct ZelThread {
    char name[ZEL_THREAD_NAME_SIZE]; /* at most 31 characters kept */
    ZelInt32 priority;
    ZelSizeT stackSize;              /* 0: the platform default */
    ZelThreadFunction function;
    void *data;
    ZelInt32 exitCode;               /* 0 until the body returns */
    ZelInt32 state;                  /* ZEL_THREAD_STATE_... */
    pthread_attr_t attributes;
    ZelThreadId handle;              /* written by the new thread itself as its first action */
};

/* Creates the thread-specific key and the exit-callback list; uninitialise frees them. */
ZEL_EXPORT ZelBool ZelThreadInitialize(void);
ZEL_EXPORT void ZelThreadUninitialize(void);

/* Prepares the thread without starting it; NULL when the priority lies outside the range of the
   scheduling policy or the platform refuses the stack size. */
ZEL_EXPORT ZelThread *ZelThreadConstruct(ZelThread *x, const char *name, ZelInt32 priority, ZelSizeT stackSize,
                                         ZelThreadFunction function, void *data);
/* Joins a started thread, then releases the attributes. */
ZEL_EXPORT void ZelThreadDestruct(ZelThread *x);
/* False if already started or joined, or if the platform cannot create the thread. */
ZEL_EXPORT ZelBool ZelThreadStart(ZelThread *x);
/* Waits for a started thread; the stored exit code (0 for a thread never started). */
ZEL_EXPORT ZelInt32 ZelThreadJoin(ZelThread *x);

/* The calling thread's ZelThread, or NULL in a thread not started by ZelThreadStart. */
ZEL_EXPORT ZelThread *ZelThreadGetCurrent(void);
ZEL_EXPORT const char *ZelThreadGetNameOrUnknown(const ZelThread *x);

ZEL_EXPORT ZelInt ZelThreadGetPriorityMin(void);
ZEL_EXPORT ZelInt ZelThreadGetPriorityMax(void);
ZEL_EXPORT ZelInt ZelThreadGetPriorityNormal(void);

/* Threads are not bound to processors on this platform: no effect, false. */
ZEL_EXPORT ZelBool ZelThreadSetCpuSet(ZelThread *x, const ZelBitSet *cpuSet);

/* Every thread started by ZelThreadStart calls the registered callbacks, in registration order,
   when its body has returned. Adding an equal pair again is a success that adds nothing; false
   only when no node can be allocated. Removing removes every equal pair; true if one was found. */
ZEL_EXPORT ZelBool ZelThreadAddExitCallback(ZelThreadExitCallback callback, void *data);
ZEL_EXPORT ZelBool ZelThreadRemoveExitCallback(ZelThreadExitCallback callback, void *data);

/* Sleeps a relative time (negative: 0), or until an absolute monotonic time. */
ZEL_EXPORT void ZelThreadSleep(ZelTime duration);
ZEL_EXPORT void ZelThreadSleepUntil(ZelTime deadline);

#ifdef __cplusplus
}
#endif

#endif
