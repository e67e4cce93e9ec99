/*
 * Runs items handed over by other threads on one thread of its own, through a bounded queue. An
 * accepted item belongs to the worker and ends in one drop, with a run before it unless the queue
 * was stopped first. Construct comes first and start after it; destruct stops the queue, joins the
 * thread and only then clears what is left.
 */
#include "Portal/ZelPortalSessionWorker.h"

namespace {

ZelInt32 WorkerBody(ZelThread *, void *data)
{
    auto *w = static_cast<ZelPortalSessionWorker *>(data);
    for (;;) {
        void *item = nullptr;
        switch (ZelQueuePop(&w->queue, &item)) {
        case ZEL_QUEUE_STATUS_OK:
            w->run(item, w->data);
            w->drop(item, w->data);
            break;
        case ZEL_QUEUE_STATUS_STOPPED: // stopped while it waited: never executed
            w->drop(item, w->data);
            break;
        // A status other than these two ends the thread without a drop, which is what lets the
        // join in destruct return.
        default: return 0;
        }
    }
}

} // namespace

extern "C" {

ZelPortalSessionWorker *ZelPortalSessionWorkerConstruct(ZelPortalSessionWorker *x, const char *name,
                                                        void (*run)(void *item, void *data),
                                                        void (*drop)(void *item, void *data), void *data,
                                                        ZelAllocator *allocator)
{
    x->run = run;
    x->drop = drop;
    x->data = data;
    if (ZelQueueConstruct(&x->queue, ZEL_PORTALSESSION_QUEUE_CAPACITY, allocator) == nullptr) return nullptr;
    if (ZelThreadConstruct(&x->thread, name, ZelThreadGetPriorityNormal(), 0, &WorkerBody, x) == nullptr) {
        ZelQueueDestruct(&x->queue);
        return nullptr;
    }
    return x;
}

ZelBool ZelPortalSessionWorkerStart(ZelPortalSessionWorker *x) { return ZelThreadStart(&x->thread); }

ZelBool ZelPortalSessionWorkerPost(ZelPortalSessionWorker *x, void *item) { return ZelQueuePush(&x->queue, item); }

ZelBool ZelPortalSessionWorkerTryPost(ZelPortalSessionWorker *x, void *item) { return ZelQueueTryPush(&x->queue, item); }

void ZelPortalSessionWorkerStop(ZelPortalSessionWorker *x) { ZelQueueStop(&x->queue); }

void ZelPortalSessionWorkerDestruct(ZelPortalSessionWorker *x)
{
    ZelQueueStop(&x->queue);
    // The join has to come before the loop below: until the thread has ended it may still be
    // popping items, or be inside run with the data.
    ZelThreadDestruct(&x->thread);
    // A thread that never started leaves its items behind: they are still owned here.
    void *item = nullptr;
    while (ZelQueueTryPop(&x->queue, &item) == ZEL_QUEUE_STATUS_STOPPED) x->drop(item, x->data);
    ZelQueueDestruct(&x->queue);
}

} // extern "C"
