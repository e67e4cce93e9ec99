// The FIFO family: a bounded blocking FIFO of elements of one type, declared once per element
// type. Any number of threads push and pop under one mutex with two conditions; a stop is
// final: pushes fail from then on, while pops drain what is held (status 1) and then return
// status 3 at once. The ring is a ZelDeque_T (declare it before the FIFO) reserved for the
// capacity at construction, so that steady pushing and popping allocates nothing.
//
// ZEL_FIFO_DECLARE(T) declares ZelFifo_T and its operations; exactly one source file defines
// an instance with Utils/ZelFifoImpl.h. Records go to the category "ZelFifo".
#ifndef ZEL_UTILS_FIFO_H
#define ZEL_UTILS_FIFO_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelQueue.h"
#include "Utils/ZelDeque.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelFifoStatus {
    ZEL_FIFO_STATUS_OK = 0,               /* an item was taken; running */
    ZEL_FIFO_STATUS_STOPPED = 1,          /* an item was taken; stopped */
    ZEL_FIFO_STATUS_EMPTY = 2,            /* nothing taken; running and empty */
    ZEL_FIFO_STATUS_STOPPED_AND_EMPTY = 3 /* nothing taken; stopped and empty */
} ZelFifoStatus;

/* Why a push did or did not store its item. */
typedef enum ZelFifoPushStatus {
    ZEL_FIFO_PUSH_STORED = 0,   /* the copy is held */
    ZEL_FIFO_PUSH_FULL = 1,     /* at capacity */
    ZEL_FIFO_PUSH_STOPPED = 2,  /* stopped for good */
    ZEL_FIFO_PUSH_NO_MEMORY = 3 /* below capacity, but the copy or the ring's growth was refused */
} ZelFifoPushStatus;

#ifdef __cplusplus
}
#endif

#define ZEL_FIFO_DECLARE(T)                                                                              \
    typedef struct ZelFifo_##T {                                                                         \
        ZelMutex mutex;                                                                                  \
        ZelCondition notEmpty; /* waited on by Pop, signalled by a push */                               \
        ZelCondition notFull;  /* signalled by Pop, woken by Stop */                                     \
        ZelDeque_##T ring;                                                                               \
        ZelSizeT capacity; /* the most elements held */                                                  \
        ZelUint8 stopped;                                                                                \
    } ZelFifo_##T;                                                                                       \
                                                                                                         \
    /* NULL, holding nothing, when capacity is 0 or the mutex, a condition or the ring's storage        \
       cannot be made. */                                                                                \
    ZelFifo_##T *ZelFifo_##T##Construct(ZelFifo_##T *x, ZelSizeT capacity, ZelAllocator *allocator);     \
    /* The same with no storage yet: the ring grows as it fills, up to capacity, so that a queue        \
       that is seldom used or seldom backs up holds a few slots instead of capacity. */                  \
    ZelFifo_##T *ZelFifo_##T##ConstructGrowing(ZelFifo_##T *x, ZelSizeT capacity, ZelAllocator *allocator); \
    /* No thread may be inside an operation; elements still held are destroyed. */                       \
    void ZelFifo_##T##Destruct(ZelFifo_##T *x);                                                          \
    /* Stores a copy of *item; never blocks. False when stopped, at capacity, or when the copy or        \
       the ring's growth fails. */                                                                       \
    ZelBool ZelFifo_##T##TryPush(ZelFifo_##T *x, const T *item);                                         \
    /* The same, saying why an item was not stored. */                                                   \
    ZelFifoPushStatus ZelFifo_##T##TryPushStatus(ZelFifo_##T *x, const T *item);                         \
    /* Waits while empty and running; assigns the oldest element to *item (a live element) for           \
       statuses 0 and 1. */                                                                              \
    ZelFifoStatus ZelFifo_##T##Pop(ZelFifo_##T *x, T *item);                                             \
    /* Stops for good and wakes every waiter. */                                                         \
    void ZelFifo_##T##Stop(ZelFifo_##T *x);

#endif
