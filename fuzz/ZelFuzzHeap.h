// The process heap as a ZelAllocator, for fuzz targets that do not test allocation failures.
#ifndef ZEL_FUZZ_HEAP_H
#define ZEL_FUZZ_HEAP_H

#include <cstdlib>

#include "Os/ZelAllocator.h"

inline ZelAllocator *ZelFuzzHeap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT size) -> void * { return std::malloc(size); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

#endif
