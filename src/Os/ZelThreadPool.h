// Thread pools: short jobs, each a function with one data pointer, run on a set of named worker
// threads fed from one bounded job queue. The number of workers can change while the pool runs:
// growing starts workers at once, shrinking returns once the surplus workers have ended. The
// pool writes no log records of its own.
#ifndef ZEL_OS_THREAD_POOL_H
#define ZEL_OS_THREAD_POOL_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelQueue.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelBitSet.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A job's body, called as function(data) on a worker thread. */
typedef void (*ZelThreadPoolFunction)(void *data);

typedef struct ZelThreadPool {
    char *name;                    /* private copy, strlen + 1 bytes from the allocator */
    ZelMutex mutex;                /* recursive: jobs may call Execute or GetNumThreads on their pool */
    ZelUint runningThreads;        /* workers started and not yet reaped */
    ZelUint targetRunningThreads;  /* requested number of workers */
    ZelQueue jobs;                 /* of ZelThreadPoolJob* */
    ZelVector_ZelVoidPtr threads;  /* ZelThreadPoolThreadData* by worker number; NULL: free slot */
    ZelInt32 priority;             /* given to every worker */
    ZelSizeT stackSize;            /* given to every worker; 0: the platform default */
    ZelBitSet cpuSet;              /* empty when none was given */
} ZelThreadPool;

typedef struct ZelThreadPoolThreadData {
    ZelThread thread;
    ZelUint8 exited; /* the worker accepted a stop request */
} ZelThreadPoolThreadData;

/* One queued job, from the pool's allocator, freed by whoever consumes it. A NULL function marks
   a stop request whose data is the shrinking call's ZelThreadPoolStopRequest. */
typedef struct ZelThreadPoolJob {
    void *data;
    ZelThreadPoolFunction function;
} ZelThreadPoolJob;

/* Lives on the stack of a shrinking call. */
typedef struct ZelThreadPoolStopRequest {
    ZelUint threadsToStop;   /* queued stop requests not yet accepted */
    ZelSemaphore semaphore;  /* released by the worker that accepts the last one */
} ZelThreadPoolStopRequest;

/* ZelThreadPoolConstruct_ without a CPU set. */
ZelThreadPool *ZelThreadPoolConstruct(ZelThreadPool *tp, const char *name, ZelInt32 priority, ZelSizeT stackSize,
                                      ZelUint threadCount, ZelSizeT queueCapacity, ZelAllocator *allocator);
/* Builds the pool and starts threadCount workers named "<name>-<number>"; NULL, with everything
   released (workers already started are stopped and joined), when anything fails. A pool of 0
   workers is valid but accepts no job until it grows. */
ZelThreadPool *ZelThreadPoolConstruct_(ZelThreadPool *tp, const char *name, ZelInt32 priority, const ZelBitSet *cpuSet,
                                       ZelSizeT stackSize, ZelUint threadCount, ZelSizeT queueCapacity,
                                       ZelAllocator *allocator);
/* Stops the queue, lets running jobs complete, joins every worker and frees the jobs still
   queued without running them. Not from one of the pool's own jobs. */
void ZelThreadPoolDestruct(ZelThreadPool *tp);

/* Queues function(data); blocks while the queue is full. False, and the job is not run, when
   the pool has no workers, the job cannot be allocated or the queue is stopped. */
ZelBool ZelThreadPoolExecute(ZelThreadPool *tp, ZelThreadPoolFunction function, void *data);
/* The same, but false instead of waiting when the queue is full. */
ZelBool ZelThreadPoolTryExecute(ZelThreadPool *tp, ZelThreadPoolFunction function, void *data);

/* The requested number of workers. */
ZelUint ZelThreadPoolGetNumThreads(ZelThreadPool *tp);
/* Grows or shrinks the worker set and returns when the change is done. A shrink ends whichever
   workers take its stop requests, after every job queued before it has been taken. On failure
   the pool keeps the workers it really has, and the requested number becomes that count. Not
   concurrently with another resize or the destruction. */
ZelBool ZelThreadPoolSetNumThreads(ZelThreadPool *tp, ZelUint count);
/* Stores a copy of the set (false, nothing changed, when it cannot be copied) and applies it to
   every current worker. */
ZelBool ZelThreadPoolSetCpuSet(ZelThreadPool *tp, const ZelBitSet *cpuSet);

#ifdef __cplusplus
}
#endif

#endif
