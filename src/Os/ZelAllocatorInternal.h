// Internal to the allocators: the aligned allocator's own functions, which it installs in its
// base record, and the C library's heap as an allocator's functions. Programs reach them through
// ZelAllocatorAllocate and ZelAllocatorDeallocate.
#ifndef ZEL_OS_ALLOCATOR_INTERNAL_H
#define ZEL_OS_ALLOCATOR_INTERNAL_H

#include <stdlib.h>

#include "Os/ZelAllocator.h"

#ifdef __cplusplus
extern "C" {
#endif

void *AlignedAllocatorAllocate(ZelAllocator *x, ZelSizeT n);
void AlignedAllocatorDeallocate(ZelAllocator *x, void *p, ZelSizeT n);

static inline void *HeapAllocate(ZelAllocator *x, ZelSizeT n)
{
    (void)x;
    return malloc(n);
}
static inline void HeapDeallocate(ZelAllocator *x, void *p, ZelSizeT n)
{
    (void)x;
    (void)n;
    free(p);
}

#ifdef __cplusplus
}
#endif

#endif
