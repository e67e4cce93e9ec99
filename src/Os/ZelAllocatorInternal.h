// Internal to the allocators: the aligned allocator's own functions, which it installs in its
// base record. Programs reach them through ZelAllocatorAllocate and ZelAllocatorDeallocate.
#ifndef ZEL_OS_ALLOCATOR_INTERNAL_H
#define ZEL_OS_ALLOCATOR_INTERNAL_H

#include "Os/ZelAllocator.h"

#ifdef __cplusplus
extern "C" {
#endif

void *AlignedAllocatorAllocate(ZelAllocator *x, ZelSizeT n);
void AlignedAllocatorDeallocate(ZelAllocator *x, void *p, ZelSizeT n);

#ifdef __cplusplus
}
#endif

#endif
