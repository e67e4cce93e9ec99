// The pool allocator: an allocator for many small objects of one size. It takes whole pages
// from a page allocator, cuts them into equal slots and keeps the free slots on one list, so
// that allocating and freeing are constant-time list operations under one lock. Pages go back
// only when the pool is destructed. Every misuse is detected, reported and refused.
#ifndef ZEL_OS_POOL_ALLOCATOR_H
#define ZEL_OS_POOL_ALLOCATOR_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_POOL_ALLOCATOR_TYPE_TAG "ZelPoolAllocator"

typedef struct ZelPoolAllocatorPage ZelPoolAllocatorPage;
typedef struct ZelPoolAllocatorSlot ZelPoolAllocatorSlot;

/* A page: this header, then the slots. */
struct ZelPoolAllocatorPage {
    ZelPoolAllocatorPage *next; /* in the page list; NULL for the last */
    ZelSizeT freeCount;         /* free slots in this page */
};

/* A slot: this header, then the block handed out. While the slot is free, the first word of
   its block links to the next free slot. */
struct ZelPoolAllocatorSlot {
    ZelPoolAllocatorPage *page;
    ZelSizeT inUse; /* 1 while the block is handed out */
};

typedef struct ZelPoolAllocatorState {
    char typeTag[17]; /* ZEL_POOL_ALLOCATOR_TYPE_TAG with its terminator */
    ZelPoolAllocatorPage *firstPage;
    ZelPoolAllocatorPage *lastPage;
    ZelUint blockSize;     /* the largest request served (at least 4) */
    ZelUint slotSize;      /* slot header plus the block rounded up to a pointer multiple */
    ZelUint blocksPerPage;
    ZelAllocator *pageAllocator;
    ZelAllocator *stateAllocator;
    ZelPoolAllocatorSlot *freeHead;
    ZelPoolAllocatorSlot *freeTail;
    ZelMutex lock; /* recursive; guards the page list, the free list and the counts */
} ZelPoolAllocatorState;

/* The module's pair in the operating-system layer's table; pools can be built only while the
   module is initialised. A second initialisation (or a release without one) is refused. */
ZelBool ZelPoolAllocatorInitialize(void);
void ZelPoolAllocatorUninitialize(void);

/* Makes `pool` an allocator of blocks of up to blockSize bytes; NULL when refused. */
ZelAllocator *ZelPoolAllocatorConstruct(ZelAllocator *pool, ZelAllocator *pageAllocator, ZelAllocator *stateAllocator,
                                        ZelUint blockSize, ZelUint blocksPerPage);
/* Gives every page back (reporting blocks still handed out) and zeroes the record. */
void ZelPoolAllocatorDestruct(ZelAllocator *pool);

/* The pool's operations, reached through ZelAllocatorAllocate and ZelAllocatorDeallocate. */
void *PoolAllocatorAllocate(ZelAllocator *pool, ZelSizeT size);
void PoolAllocatorDeallocate(ZelAllocator *pool, void *block, ZelSizeT size);

/* The pool's state when the module is initialised and the pool is sound; else NULL. */
ZelPoolAllocatorState *ZelPoolAllocatorValidate_(ZelAllocator *pool);

#ifdef __cplusplus
}
#endif

#endif
