// The plain heap the benchmarks allocate from: malloc and free without a limit, what the
// library's own default heap does without its bookkeeping.
#ifndef ZEL_BENCH_HEAP_H
#define ZEL_BENCH_HEAP_H

#include <cstdlib>

#include "Os/ZelAllocator.h"

namespace zelbench {

inline ZelAllocator *MallocHeap()
{
    static ZelAllocator heap = {
        [](ZelAllocator *, ZelSizeT n) -> void * { return std::malloc(n); },
        [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); },
        ZEL_ALLOCATOR_NO_LIMIT,
        nullptr,
    };
    return &heap;
}

} // namespace zelbench

#endif
