// The bounded blocking queue of untyped pointers that hands work between threads. Producers
// wait while it is full, consumers while it is empty; a stop releases everybody for good while
// consumers may still drain what was queued.
#ifndef ZEL_OS_QUEUE_H
#define ZEL_OS_QUEUE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelQueueStatus {
    ZEL_QUEUE_STATUS_OK = 0,               /* an item was taken; running */
    ZEL_QUEUE_STATUS_STOPPED = 1,          /* an item was taken; stopped */
    ZEL_QUEUE_STATUS_EMPTY = 2,            /* nothing taken; running and empty (try-pop only) */
    ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY = 3 /* nothing taken; stopped and empty */
} ZelQueueStatus;

typedef struct ZelQueue {
    ZelMutex mutex;
    ZelCondition notEmpty;
    ZelCondition notFull;
    void **begin; /* capacity + 1 slots: one always stays empty */
    void **end;
    void **read;
    void **write;
    ZelUint8 stopped;
    ZelAllocator *allocator;
} ZelQueue;

/* The texts "OK", "Stopped", "Empty", "Stopped and empty"; "Invalid queue status" otherwise. */
const char *ZelQueueStatusGetName(int status);
const char *ZelFifoStatusGetName(int status);
/* The "ZelFifo" category the typed FIFO family logs in; -1 before initialisation. */
ZelInt ZelFifoGetLogCategory(void);

/* Registers the queue and FIFO log categories. */
ZelBool ZelQueueInitialize(void);
void ZelQueueUninitialize(void);

/* NULL, with nothing taken, when the ring or a platform object cannot be made. */
ZelQueue *ZelQueueConstruct(ZelQueue *x, ZelSizeT capacity, ZelAllocator *allocator);
/* No thread may be inside an operation; items still queued are dropped unseen. */
void ZelQueueDestruct(ZelQueue *x);

/* Waits while full; false only when the queue is or becomes stopped (the item stays the caller's). */
ZelBool ZelQueuePush(ZelQueue *x, void *item);
/* False when full or stopped. */
ZelBool ZelQueueTryPush(ZelQueue *x, void *item);
/* Waits while empty and running. The item is written only for statuses 0 and 1. */
ZelQueueStatus ZelQueuePop_(ZelQueue *x, void **item);
ZelQueueStatus ZelQueuePop(ZelQueue *x, void **item);
ZelQueueStatus ZelQueueTryPop(ZelQueue *x, void **item);
/* Takes, without blocking and in one hold of the lock, what the queue holds at this moment, up to
   room items, oldest first, into items; the number taken. A producer that the taking wakes adds
   nothing to it, so a full queue of capacity c gives at most c. */
ZelSizeT ZelQueueTryPopAll(ZelQueue *x, void **items, ZelSizeT room);
/* Stops the queue for good and wakes every waiter. */
void ZelQueueStop(ZelQueue *x);

#ifdef __cplusplus
}
#endif

#endif
