// Bounded blocking queue on a ring of capacity + 1 slots, under one mutex with two conditions.
#include "Os/ZelQueue.h"

#include <cstdint>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Os/ZelQueue";
ZelInt queueLogCategory = -1;
ZelInt fifoLogCategory = -1;

constexpr const char *kStatusNames[] = {"OK", "Stopped", "Empty", "Stopped and empty"};

// Wraps at end, which is one past the last slot, so neither read nor write ever rests there.
void **Advance(const ZelQueue *x, void **p)
{
    return ++p == x->end ? x->begin : p;
}

bool IsEmpty(const ZelQueue *x)
{
    return x->read == x->write;
}

// One slot always stays unused, so that read == write can only mean empty. With capacity 3 there
// are 4 slots: after three pushes write is at slot 3 and advancing it gives slot 0, where read
// still is, so the queue is full. With capacity 0 it is always full.
bool IsFull(const ZelQueue *x)
{
    return Advance(x, x->write) == x->read;
}

// The caller holds the mutex and has ruled out IsFull. Storing into a full ring would bring write
// onto read and make every queued item look gone.
void Store(ZelQueue *x, void *item)
{
    *x->write = item;
    x->write = Advance(x, x->write);
    ZelConditionNotify(&x->notEmpty);
}

// Takes the item at the read position; wakes one producer while the queue runs.
ZelQueueStatus Take(ZelQueue *x, void **item)
{
    *item = *x->read;
    x->read = Advance(x, x->read);
    // An item was still delivered here. No producer needs waking, since pushes are refused once
    // stopped is set.
    if (x->stopped) return ZEL_QUEUE_STATUS_STOPPED;
    ZelConditionNotify(&x->notFull);
    return ZEL_QUEUE_STATUS_OK;
}

} // namespace

extern "C" {

const char *ZelQueueStatusGetName(int status)
{
    if (status < 0 || status > 3) return "Invalid queue status";
    // The status value is the index, so the table order must follow the enum values.
    return kStatusNames[status];
}

ZelInt ZelFifoGetLogCategory(void) { return fifoLogCategory; }

const char *ZelFifoStatusGetName(int status)
{
    return ZelQueueStatusGetName(status);
}

ZelBool ZelQueueInitialize(void)
{
    queueLogCategory = ZelLogRegisterCategory("ZelQueue", "Queue management");
    fifoLogCategory = ZelLogRegisterCategory("ZelFifo", "FIFO management");
    return queueLogCategory != -1 && fifoLogCategory != -1;
}

void ZelQueueUninitialize(void) {}

ZelQueue *ZelQueueConstruct(ZelQueue *x, ZelSizeT capacity, ZelAllocator *allocator)
{
    // Keeps the size computation below from wrapping. With 64-bit sizes and 8-byte pointers the
    // largest capacity let through is 2^61 - 2, which gives 2^64 - 8 bytes.
    if (capacity >= SIZE_MAX / sizeof(void *)) return nullptr;
    const ZelSizeT bytes = (capacity + 1) * sizeof(void *);
    if (bytes > allocator->maxSize) return nullptr;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    // From here on, each failure undoes the earlier steps in reverse order, so a null return
    // leaves nothing constructed.
    if (ZelConditionConstruct(&x->notEmpty, &x->mutex) == nullptr) {
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    if (ZelConditionConstruct(&x->notFull, &x->mutex) == nullptr) {
        ZelConditionDestruct(&x->notEmpty);
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    x->begin = static_cast<void **>(ZelAllocatorAllocate(allocator, bytes));
    if (x->begin == nullptr) {
        ZelConditionDestruct(&x->notFull);
        ZelConditionDestruct(&x->notEmpty);
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    x->end = x->begin + capacity + 1;
    x->read = x->write = x->begin;
    x->stopped = false;
    x->allocator = allocator;
    return x;
}

void ZelQueueDestruct(ZelQueue *x)
{
    // The distance from begin to end is capacity + 1, giving back the byte count that was
    // allocated. Items still queued are not touched, so their owner must drain them first.
    ZelAllocatorDeallocate(x->allocator, x->begin, (ZelSizeT)(x->end - x->begin) * sizeof(void *));
    ZelConditionDestruct(&x->notFull);
    ZelConditionDestruct(&x->notEmpty);
    ZelMutexDestruct(&x->mutex);
}

ZelBool ZelQueuePush(ZelQueue *x, void *item)
{
    bool pushed = false;
    ZelMutexLock(&x->mutex);
    // Both conditions are tested again after every wait, because another producer may have taken
    // the freed slot or the queue may have been stopped meanwhile.
    while (!x->stopped) {
        if (!IsFull(x)) {
            Store(x, item);
            pushed = true;
            break;
        }
        ZelConditionWait(&x->notFull);
    }
    ZelMutexUnlock(&x->mutex);
    ZEL_LOG_DEBUG(queueLogCategory, kFile, "Pushing item %p onto queue %p: %s", item, static_cast<void *>(x),
                  pushed ? "success" : "error");
    return pushed;
}

ZelBool ZelQueueTryPush(ZelQueue *x, void *item)
{
    bool pushed = false;
    ZelMutexLock(&x->mutex);
    if (!x->stopped && !IsFull(x)) {
        Store(x, item);
        pushed = true;
    }
    ZelMutexUnlock(&x->mutex);
    ZEL_LOG_DEBUG(queueLogCategory, kFile, "Trying to push item %p onto queue %p: %s", item, static_cast<void *>(x),
                  pushed ? "success" : "error");
    return pushed;
}

// Stopping does not discard items. If two are queued at the stop, the next calls return STOPPED,
// STOPPED, then STOPPED_AND_EMPTY, and only the last leaves *item unwritten.
ZelQueueStatus ZelQueuePop_(ZelQueue *x, void **item)
{
    ZelMutexLock(&x->mutex);
    while (!x->stopped && IsEmpty(x)) ZelConditionWait(&x->notEmpty);
    ZelQueueStatus status;
    if (IsEmpty(x)) {
        ZEL_ASSERT_TEXT(x->stopped, "queue->stopped", "ZelQueuePop_", "Os/ZelQueue");
        status = ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY;
    } else {
        status = Take(x, item);
    }
    ZelMutexUnlock(&x->mutex);
    return status;
}

ZelQueueStatus ZelQueuePop(ZelQueue *x, void **item)
{
    const ZelQueueStatus status = ZelQueuePop_(x, item);
    // *item is read only for the statuses that Take returns; otherwise it may be uninitialized.
    ZEL_LOG_DEBUG(queueLogCategory, kFile, "Popping item from queue %p: %s; *item=%p", static_cast<void *>(x),
                  ZelQueueStatusGetName(status), status <= ZEL_QUEUE_STATUS_STOPPED ? *item : nullptr);
    return status;
}

ZelQueueStatus ZelQueueTryPop(ZelQueue *x, void **item)
{
    ZelMutexLock(&x->mutex);
    ZelQueueStatus status;
    if (IsEmpty(x)) {
        status = x->stopped ? ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY : ZEL_QUEUE_STATUS_EMPTY;
    } else {
        status = Take(x, item);
    }
    ZelMutexUnlock(&x->mutex);
    ZEL_LOG_DEBUG(queueLogCategory, kFile, "Trying to pop item from queue %p: %s; *item=%p", static_cast<void *>(x),
                  ZelQueueStatusGetName(status), status <= ZEL_QUEUE_STATUS_STOPPED ? *item : nullptr);
    return status;
}

// Never waits, and takes at most room items, oldest first, under a single lock. A result of 0 does
// not tell an empty queue from a stopped one.
ZelSizeT ZelQueueTryPopAll(ZelQueue *x, void **items, ZelSizeT room)
{
    ZelSizeT n = 0;
    ZelMutexLock(&x->mutex);
    while (n < room && !IsEmpty(x)) Take(x, &items[n++]);
    ZelMutexUnlock(&x->mutex);
    ZEL_LOG_DEBUG(queueLogCategory, kFile, "Taking all items from queue %p: %zu", static_cast<void *>(x), size_t(n));
    return n;
}

void ZelQueueStop(ZelQueue *x)
{
    ZelMutexLock(&x->mutex);
    // Set under the mutex, so no thread can test the old value and then begin waiting after the
    // wake-up has passed. All waiters are woken because each has to see the stop for itself.
    x->stopped = true;
    ZelConditionNotifyAll(&x->notFull);
    ZelConditionNotifyAll(&x->notEmpty);
    ZelMutexUnlock(&x->mutex);
    ZEL_LOG_DEBUG(queueLogCategory, kFile, "Stopping queue %p", static_cast<void *>(x));
}

} // extern "C"
