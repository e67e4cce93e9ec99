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

ZelThreadId ZelThreadIdGetCurrent(void);
ZelBool ZelThreadIdIsCurrent(const ZelThreadId *id);
ZelBool ZelThreadIdEqual(const ZelThreadId *a, const ZelThreadId *b);
ZelThreadId *ZelThreadIdConstructCopy(ZelThreadId *x, const ZelThreadId *source);
void ZelThreadIdDestruct(ZelThreadId *x);
ZelSizeT ZelThreadIdHash(const ZelThreadId *id);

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
ZelBool ZelThreadInitialize(void);
void ZelThreadUninitialize(void);

/* Prepares the thread without starting it; NULL when the priority lies outside the range of the
   scheduling policy or the platform refuses the stack size. */
ZelThread *ZelThreadConstruct(ZelThread *x, const char *name, ZelInt32 priority, ZelSizeT stackSize,
                              ZelThreadFunction function, void *data);
/* Joins a started thread, then releases the attributes. */
void ZelThreadDestruct(ZelThread *x);
/* False if already started or joined, or if the platform cannot create the thread. */
ZelBool ZelThreadStart(ZelThread *x);
/* Waits for a started thread; the stored exit code (0 for a thread never started). */
ZelInt32 ZelThreadJoin(ZelThread *x);

/* The calling thread's ZelThread, or NULL in a thread not started by ZelThreadStart. */
ZelThread *ZelThreadGetCurrent(void);
const char *ZelThreadGetNameOrUnknown(const ZelThread *x);

ZelInt ZelThreadGetPriorityMin(void);
ZelInt ZelThreadGetPriorityMax(void);
ZelInt ZelThreadGetPriorityNormal(void);

/* Threads are not bound to processors on this platform: no effect, false. */
ZelBool ZelThreadSetCpuSet(ZelThread *x, const ZelBitSet *cpuSet);

/* Every thread started by ZelThreadStart calls the registered callbacks, in registration order,
   when its body has returned. Adding an equal pair again is a success that adds nothing; false
   only when no node can be allocated. Removing removes every equal pair; true if one was found. */
ZelBool ZelThreadAddExitCallback(ZelThreadExitCallback callback, void *data);
ZelBool ZelThreadRemoveExitCallback(ZelThreadExitCallback callback, void *data);

/* Sleeps a relative time (negative: 0), or until an absolute monotonic time. */
void ZelThreadSleep(ZelTime duration);
void ZelThreadSleepUntil(ZelTime deadline);

/* Platform hooks of the public API's module table: nothing to do on this platform. */
ZelBool ZelPlatformHookQuery(void);
ZelBool ZelPlatformHookInitialize(ZelBool flag);
void ZelPlatformHookUninitialize(void);

#ifdef __cplusplus
}
#endif

#endif
