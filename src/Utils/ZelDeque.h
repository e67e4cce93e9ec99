// The pointer deque: a ring buffer {storage begin, storage end, head, tail, allocator} whose
// elements run from head to tail, wrapping at the storage end. One slot always stays empty, so
// that head == tail means empty; n slots hold at most n - 1 elements.
#ifndef ZEL_UTILS_DEQUE_H
#define ZEL_UTILS_DEQUE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelDeque_ZelVoidPtr {
    ZelVoidPtr *begin; /* storage; NULL without */
    ZelVoidPtr *end;
    ZelVoidPtr *head; /* first element */
    ZelVoidPtr *tail; /* one past the last element */
    ZelAllocator *allocator;
} ZelDeque_ZelVoidPtr;

ZelDeque_ZelVoidPtr *ZelDeque_ZelVoidPtrConstruct(ZelDeque_ZelVoidPtr *x, ZelAllocator *allocator);
void ZelDeque_ZelVoidPtrDestruct(ZelDeque_ZelVoidPtr *x);
/* New storage of n slots (when n is more than the slots there are): the elements are copied in
   order from head to tail, head at the start. False (unchanged) when n cannot hold the
   elements and the empty slot, or the storage cannot be allocated. */
ZelBool ZelDeque_ZelVoidPtrReserve(ZelDeque_ZelVoidPtr *x, ZelSizeT n);
/* A full deque grows to twice its slots (4 at first). False, unchanged, on failure. */
ZelBool ZelDeque_ZelVoidPtrPushBack(ZelDeque_ZelVoidPtr *x, ZelVoidPtr value);
ZelBool ZelDeque_ZelVoidPtrPushFront(ZelDeque_ZelVoidPtr *x, ZelVoidPtr value);
/* The deque must not be empty. */
ZelVoidPtr ZelDeque_ZelVoidPtrPopFront(ZelDeque_ZelVoidPtr *x);
ZelVoidPtr ZelDeque_ZelVoidPtrPopBack(ZelDeque_ZelVoidPtr *x);
ZelVoidPtr ZelDeque_ZelVoidPtrFront(const ZelDeque_ZelVoidPtr *x);
ZelVoidPtr ZelDeque_ZelVoidPtrBack(const ZelDeque_ZelVoidPtr *x);
/* The i-th element from the head. */
ZelVoidPtr ZelDeque_ZelVoidPtrAt(const ZelDeque_ZelVoidPtr *x, ZelSizeT i);
ZelSizeT ZelDeque_ZelVoidPtrSize(const ZelDeque_ZelVoidPtr *x);
ZelBool ZelDeque_ZelVoidPtrEmpty(const ZelDeque_ZelVoidPtr *x);
/* Removes every element; the storage stays. */
void ZelDeque_ZelVoidPtrClear(ZelDeque_ZelVoidPtr *x);

#ifdef __cplusplus
}
#endif

#endif
