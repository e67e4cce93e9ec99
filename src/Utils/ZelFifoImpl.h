// The FIFO family's working code (C++ only). Include it only in the one source file that
// defines an instance, after the deque instance of the same element type is defined:
//
//   ZEL_FIFO_DEFINE(ZelAudioFrame, AudioFrameTraits, "Audio/Common/ZelAudioFrame")
//
// The traits give Copy, Assign and Destroy of the element (Utils/ZelElementTraits.h).
#ifndef ZEL_UTILS_FIFO_IMPL_H
#define ZEL_UTILS_FIFO_IMPL_H

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelDequeImpl.h"
#include "Utils/ZelFifo.h"

namespace zel::fifo {

// reserve NULL: no storage until the first push (the ring then grows as it fills).
template <class F>
F *Construct(F *x, ZelSizeT capacity, ZelAllocator *allocator, bool (*reserve)(decltype(&x->ring), ZelSizeT))
{
    // The ring needs capacity + 1 slots. For SIZE_MAX that sum would wrap to 0, so it is refused
    // here, before anything is built that would have to be undone.
    if (capacity == 0 || capacity == SIZE_MAX) return nullptr;
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_DEFAULT) == nullptr) return nullptr;
    // From here on each failure takes down what was built before it, newest first, so that the
    // conditions go before the mutex they were made with. A null return leaves nothing for the
    // caller to destruct.
    if (ZelConditionConstruct(&x->notEmpty, &x->mutex) == nullptr) {
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    if (ZelConditionConstruct(&x->notFull, &x->mutex) == nullptr) {
        ZelConditionDestruct(&x->notEmpty);
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    // The ring's fields are set before reserve is called, because it works on this ring. Four null
    // pointers also make head equal to tail, which Pop reads as empty, so a growing FIFO can be
    // used before it has any storage.
    x->ring.begin = x->ring.end = x->ring.head = x->ring.tail = nullptr;
    x->ring.allocator = allocator;
    // One slot always stays empty: capacity elements need one more slot.
    if (reserve != nullptr && !reserve(&x->ring, capacity + 1)) {
        ZelConditionDestruct(&x->notFull);
        ZelConditionDestruct(&x->notEmpty);
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    x->capacity = capacity;
    x->stopped = 0;
    return x;
}

// The state test, the copy and the wake-up happen under one hold of the mutex, so the status
// returned was true at the moment of the push. The order of the tests decides which reason is
// given: a FIFO that is both stopped and full reports STOPPED, since waiting for room would not
// help. The limit is the element count, not the ring's size: with capacity 3, a fourth item is
// FULL even if the ring has spare slots.
template <class F, class Traits>
ZelFifoPushStatus TryPush(F *x, const typename Traits::Type *item)
{
    ZelFifoPushStatus status = ZEL_FIFO_PUSH_STORED;
    ZelMutexLock(&x->mutex);
    if (x->stopped) {
        status = ZEL_FIFO_PUSH_STOPPED;
    } else if (::zel::deque::Size(&x->ring) >= x->capacity) {
        status = ZEL_FIFO_PUSH_FULL;
    } else if (!::zel::deque::PushBack<decltype(x->ring), Traits>(&x->ring, item)) {
        status = ZEL_FIFO_PUSH_NO_MEMORY;
    } else {
        // One stored item can satisfy one popper, so one waiter is woken. A refused push changes
        // nothing in the ring and wakes nobody.
        ZelConditionNotify(&x->notEmpty);
    }
    ZelMutexUnlock(&x->mutex);
    return status;
}

template <class F, class Traits>
ZelFifoStatus Pop(F *x, typename Traits::Type *item, const char *function, const char *file)
{
    // The wait is a loop because a woken thread must look again: another popper may have taken the
    // item first, and a condition may wake without cause. A stopped FIFO does not wait, which lets
    // poppers drain what is left and then return at once.
    ZelMutexLock(&x->mutex);
    while (!x->stopped && x->ring.head == x->ring.tail) ZelConditionWait(&x->notEmpty);
    ZelFifoStatus status;
    // The loop ends only when the FIFO is stopped or holds something. An empty ring here therefore
    // means stopped, which the assertion states.
    if (x->ring.head == x->ring.tail) {
        ZEL_ASSERT_TEXT(x->stopped, "x->stopped", function, file);
        status = ZEL_FIFO_STATUS_STOPPED_AND_EMPTY;
    } else {
        // An assignment of a counted handle cannot fail; a failing one leaves *item as it was.
        Traits::Assign(item, x->ring.head);
        // The caller has its own copy by now. Ending the element turns the slot back into raw
        // storage, which is what a later push expects when it copy-constructs there.
        Traits::Destroy(x->ring.head);
        // Head steps past the last slot back to the first: in a ring of 4 slots, slot 3 is
        // followed by slot 0. Without the wrap, head would rest on end, which is not a slot.
        if (++x->ring.head == x->ring.end) x->ring.head = x->ring.begin;
        // After a stop TryPush refuses everything, so free room is not announced. The flag is read
        // under the same hold of the mutex as the removal, so the status matches the state in
        // which the item was taken.
        if (!x->stopped) {
            ZelConditionNotify(&x->notFull);
            status = ZEL_FIFO_STATUS_OK;
        } else {
            status = ZEL_FIFO_STATUS_STOPPED;
        }
    }
    ZelMutexUnlock(&x->mutex);
    return status;
}

} // namespace zel::fifo

// Log records are written after the mutex is released, so logging does not hold up other threads.
// Pop's record shows the item pointer only for statuses up to STOPPED, which relies on the two
// statuses that deliver an item having the lowest values. Stop sets the flag under the mutex, so a
// popper cannot test it, miss the change and then sleep through the wake-up. It notifies all
// waiters, not one, because no later push will wake the others. Destruct takes no lock and tears
// down in the reverse order of construction.
#define ZEL_FIFO_DEFINE(T, Traits, file)                                                                  \
    ZelFifo_##T *ZelFifo_##T##Construct(ZelFifo_##T *x, ZelSizeT capacity, ZelAllocator *allocator)       \
    {                                                                                                     \
        return ::zel::fifo::Construct(x, capacity, allocator,                                             \
                                      [](ZelDeque_##T *d, ZelSizeT n) -> bool { return ZelDeque_##T##Reserve(d, n); }); \
    }                                                                                                     \
    ZelFifo_##T *ZelFifo_##T##ConstructGrowing(ZelFifo_##T *x, ZelSizeT capacity, ZelAllocator *allocator) \
    {                                                                                                     \
        return ::zel::fifo::Construct<ZelFifo_##T>(x, capacity, allocator, nullptr);                      \
    }                                                                                                     \
    void ZelFifo_##T##Destruct(ZelFifo_##T *x)                                                            \
    {                                                                                                     \
        ZelDeque_##T##Destruct(&x->ring);                                                                 \
        ZelConditionDestruct(&x->notFull);                                                                \
        ZelConditionDestruct(&x->notEmpty);                                                               \
        ZelMutexDestruct(&x->mutex);                                                                      \
    }                                                                                                     \
    ZelFifoPushStatus ZelFifo_##T##TryPushStatus(ZelFifo_##T *x, const T *item)                           \
    {                                                                                                     \
        const ZelFifoPushStatus status = ::zel::fifo::TryPush<ZelFifo_##T, Traits>(x, item);              \
        ZEL_LOG_DEBUG(ZelFifoGetLogCategory(), file, "Trying to push item %p onto queue %p: %s",          \
                      static_cast<const void *>(item), static_cast<void *>(x),                            \
                      status == ZEL_FIFO_PUSH_STORED ? "success" : "error");                              \
        return status;                                                                                    \
    }                                                                                                     \
    ZelBool ZelFifo_##T##TryPush(ZelFifo_##T *x, const T *item)                                           \
    {                                                                                                     \
        return ZelFifo_##T##TryPushStatus(x, item) == ZEL_FIFO_PUSH_STORED;                               \
    }                                                                                                     \
    ZelFifoStatus ZelFifo_##T##Pop(ZelFifo_##T *x, T *item)                                               \
    {                                                                                                     \
        const ZelFifoStatus status = ::zel::fifo::Pop<ZelFifo_##T, Traits>(x, item, "ZelFifo_" #T "Pop_", file); \
        ZEL_LOG_DEBUG(ZelFifoGetLogCategory(), file, "Popping item from queue %p: %s; *item=%p",          \
                      static_cast<void *>(x), ZelFifoStatusGetName(status),                               \
                      status <= ZEL_FIFO_STATUS_STOPPED ? static_cast<void *>(item) : nullptr);           \
        return status;                                                                                    \
    }                                                                                                     \
    void ZelFifo_##T##Stop(ZelFifo_##T *x)                                                                \
    {                                                                                                     \
        ZelMutexLock(&x->mutex);                                                                          \
        x->stopped = 1;                                                                                   \
        ZelConditionNotifyAll(&x->notFull);                                                               \
        ZelConditionNotifyAll(&x->notEmpty);                                                              \
        ZelMutexUnlock(&x->mutex);                                                                        \
        ZEL_LOG_DEBUG(ZelFifoGetLogCategory(), file, "Stopping queue %p", static_cast<void *>(x));        \
    }

#endif
