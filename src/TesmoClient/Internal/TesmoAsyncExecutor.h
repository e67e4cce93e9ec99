// The asynchronous executor of the public objects: a thread pool ("Execute Async") on which work
// that must not run on the caller's thread runs with a copy of its arguments. Shared: every
// holder keeps the pool alive, the last one stops it. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ASYNC_EXECUTOR_H
#define TESMO_CLIENT_INTERNAL_TESMO_ASYNC_EXECUTOR_H

#include "Os/ZelProperties.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelThreadPool.h"

typedef void (*TesmoAsyncFunction)(ZelProperties *properties);

struct TesmoAsyncExecutorImpl {
    ZelUint8 constructed;
    ZelAllocator *allocator;
    ZelThreadPool pool;
    ZelUint32 reserved;
};

/* threadCount workers and room for queueCapacity waiting jobs (endpoints: 1 and 1000). NULL,
   with nothing left behind, on any failure. */
ZelSharedPtr *TesmoAsyncExecutorConstruct(ZelSharedPtr *executor, ZelUint threadCount, ZelSizeT queueCapacity,
                                          ZelAllocator *allocator);
/* Queues function(copy of properties) (blocks while the queue is full); false, and the function
   is not called, when the job cannot be made or the pool has no thread. The caller's properties
   are not touched. */
ZelBool TesmoAsyncExecutorExecute(const ZelSharedPtr *executor, TesmoAsyncFunction function,
                                  const ZelProperties *properties);
/* The same, but false instead of waiting while the queue is full: for callers that must not
   block (inside a media session's callback gate, or on the pool's own thread). */
ZelBool TesmoAsyncExecutorTryExecute(const ZelSharedPtr *executor, TesmoAsyncFunction function,
                                     const ZelProperties *properties);
/* The deleter: stops the pool (waiting for the running job) and frees the record. Run by the
   last release; when that release is on the pool's own thread, the pool is stopped on another
   thread, since a thread cannot join itself. */
void TesmoAsyncExecutorImplDelete_(void *record, ZelAllocator *allocator);
/* Whether this thread is running a job of some executor's pool. */
ZelBool TesmoAsyncExecutorIsRunningJobOnThisThread_(void);

#endif
