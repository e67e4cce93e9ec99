// A worker thread of the portal session over its bounded queue: "PortalSessionCmds" runs the
// portal requests one at a time in posting order, "PortalSessionEvents" delivers the queued
// events. Items are opaque; `run` executes one and `drop` destroys one (after running it, or
// unexecuted when the queue was stopped while it waited). Nothing is locked around either call.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONWORKER_H
#define ZEL_PORTAL_ZELPORTALSESSIONWORKER_H

#include "Os/ZelQueue.h"
#include "Os/ZelThread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The queues of a session hold 32 items; a post beyond that waits for the thread. */
#define ZEL_PORTALSESSION_QUEUE_CAPACITY 32

typedef struct ZelPortalSessionWorker {
    ZelQueue queue;
    ZelThread thread;
    void (*run)(void *item, void *data);
    void (*drop)(void *item, void *data);
    void *data;
} ZelPortalSessionWorker;

/* The queue and the thread (normal priority, default stack), not started. NULL, with nothing
   left, when either cannot be made. */
ZelPortalSessionWorker *ZelPortalSessionWorkerConstruct(ZelPortalSessionWorker *x, const char *name,
                                                        void (*run)(void *item, void *data),
                                                        void (*drop)(void *item, void *data), void *data,
                                                        ZelAllocator *allocator);
ZelBool ZelPortalSessionWorkerStart(ZelPortalSessionWorker *x);
/* Waits while the queue is full; false once the worker is stopped (the item stays the caller's). */
ZelBool ZelPortalSessionWorkerPost(ZelPortalSessionWorker *x, void *item);
/* Never waits; false when full or stopped. */
ZelBool ZelPortalSessionWorkerTryPost(ZelPortalSessionWorker *x, void *item);
/* Refuses later posts; the thread destroys what still waits unexecuted and ends. Does not wait. */
void ZelPortalSessionWorkerStop(ZelPortalSessionWorker *x);
/* Stops, joins the thread (never from the worker's own thread) and frees the queue; items still
   queued are dropped. */
void ZelPortalSessionWorkerDestruct(ZelPortalSessionWorker *x);

#ifdef __cplusplus
}
#endif

#endif
