// The allocator record through which every object of the system obtains and returns memory,
// and the aligned allocator layered on another allocator.
#ifndef ZEL_OS_ALLOCATOR_H
#define ZEL_OS_ALLOCATOR_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAllocator ZelAllocator;
typedef void *(*ZelAllocatorAllocateFn)(ZelAllocator *allocator, ZelSizeT size);
typedef void (*ZelAllocatorDeallocateFn)(ZelAllocator *allocator, void *p, ZelSizeT size);

/* Plain data: it may be embedded as the first member of a larger allocator record, whose
   operations then receive the larger record's address. */
struct ZelAllocator {
    ZelAllocatorAllocateFn allocate;     /* block of at least size bytes, or NULL */
    ZelAllocatorDeallocateFn deallocate; /* size is the one asked of allocate for that block */
    ZelSizeT maxSize;                    /* largest single request; all ones means no limit */
    void *data;                          /* for the implementation; NULL for the default allocator */
};

#define ZEL_ALLOCATOR_NO_LIMIT ((ZelSizeT)-1)

ZEL_EXPORT ZelAllocator *ZelAllocatorConstruct(ZelAllocator *x, ZelAllocatorAllocateFn allocate,
                                               ZelAllocatorDeallocateFn deallocate, ZelSizeT maxSize, void *data);
ZEL_EXPORT void ZelAllocatorDestruct(ZelAllocator *x);

static inline void *ZelAllocatorAllocate(ZelAllocator *x, ZelSizeT size)
{
    return x->allocate(x, size);
}

static inline void ZelAllocatorDeallocate(ZelAllocator *x, void *p, ZelSizeT size)
{
    x->deallocate(x, p, size);
}

typedef struct ZelAlignedAllocator {
    ZelAllocator base;
    ZelAllocator *allocator; /* where the blocks really come from */
    ZelUint8 alignment;      /* a power of two */
} ZelAlignedAllocator;

/* alignment 0 means 16. */
ZEL_EXPORT ZelAlignedAllocator *ZelAlignedAllocatorConstruct(ZelAlignedAllocator *x, ZelUint8 alignment, ZelAllocator *allocator);
ZEL_EXPORT void ZelAlignedAllocatorDestruct(ZelAlignedAllocator *x);

#ifdef __cplusplus
}
#endif

#endif
