// The deque family: a ring buffer {storage begin, storage end, head, tail, allocator} whose
// elements run from head to tail, wrapping at the storage end. One slot always stays empty, so
// that head == tail means empty; n slots hold at most n - 1 elements.
//
// ZEL_DEQUE_DECLARE(T) declares the record ZelDeque_T and its operations under the instance
// name (ZelDeque_TPushBack, ...). Exactly one source file defines an instance with
// Utils/ZelDequeImpl.h. Elements are copied in with the element's own copy (a frame handle
// takes a new use) and destroyed when they leave; storage slots hold live elements only
// between head and tail.
#ifndef ZEL_UTILS_DEQUE_H
#define ZEL_UTILS_DEQUE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#define ZEL_DEQUE_DECLARE(T)                                                                              \
    typedef struct ZelDeque_##T {                                                                         \
        T *begin; /* storage; NULL without */                                                             \
        T *end;                                                                                           \
        T *head; /* first element */                                                                      \
        T *tail; /* one past the last element */                                                          \
        ZelAllocator *allocator;                                                                          \
    } ZelDeque_##T;                                                                                       \
                                                                                                          \
    ZelDeque_##T *ZelDeque_##T##Construct(ZelDeque_##T *x, ZelAllocator *allocator);                      \
    /* Destroys the elements and gives the storage back. */                                               \
    void ZelDeque_##T##Destruct(ZelDeque_##T *x);                                                         \
    /* New storage of n slots (when n is more than the slots there are): the elements move in            \
       order from head to tail, head at the start. False (unchanged) when n cannot hold the              \
       elements and the empty slot, or the storage cannot be allocated. */                                \
    ZelBool ZelDeque_##T##Reserve(ZelDeque_##T *x, ZelSizeT n);                                           \
    /* A copy of *value at either end; a full deque grows to twice its slots (4 at first). False,        \
       unchanged, when the storage or the copy fails. */                                                  \
    ZelBool ZelDeque_##T##PushBack(ZelDeque_##T *x, const T *value);                                      \
    ZelBool ZelDeque_##T##PushFront(ZelDeque_##T *x, const T *value);                                     \
    /* Destroy the first or last element; the deque must not be empty. */                                \
    void ZelDeque_##T##PopFront(ZelDeque_##T *x);                                                         \
    void ZelDeque_##T##PopBack(ZelDeque_##T *x);                                                          \
    /* The deque must not be empty; At(i) counts from the head and i must be below the size. */          \
    T *ZelDeque_##T##Front(const ZelDeque_##T *x);                                                        \
    T *ZelDeque_##T##Back(const ZelDeque_##T *x);                                                         \
    T *ZelDeque_##T##At(const ZelDeque_##T *x, ZelSizeT i);                                               \
    ZelSizeT ZelDeque_##T##Size(const ZelDeque_##T *x);                                                   \
    ZelBool ZelDeque_##T##Empty(const ZelDeque_##T *x);                                                   \
    /* Destroys every element; the storage stays. */                                                      \
    void ZelDeque_##T##Clear(ZelDeque_##T *x);

#ifdef __cplusplus
extern "C" {
#endif

ZEL_DEQUE_DECLARE(ZelVoidPtr)

#ifdef __cplusplus
}
#endif

#endif
