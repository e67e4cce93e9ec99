// An allocator for fuzz targets that test allocation failures: the process heap, refusing from
// one request on and counting the bytes still outstanding.
#ifndef ZEL_FUZZ_REFUSING_H
#define ZEL_FUZZ_REFUSING_H

#include <cstddef>
#include <cstdlib>

#include "Os/ZelAllocator.h"

struct Refusing {
    ZelAllocator base;
    std::size_t requests = 0;
    std::size_t refuseFrom = 0;
    std::size_t outstanding = 0;
};

inline Refusing *Of(ZelAllocator *a) { return reinterpret_cast<Refusing *>(a); }

inline ZelAllocator MakeRefusing()
{
    return ZelAllocator{[](ZelAllocator *a, ZelSizeT size) -> void * {
                            Refusing *r = Of(a);
                            if (++r->requests >= r->refuseFrom) return nullptr;
                            void *p = std::malloc(size);
                            if (p != nullptr) r->outstanding += size;
                            return p;
                        },
                        [](ZelAllocator *a, void *p, ZelSizeT size) {
                            if (p == nullptr) return;
                            Of(a)->outstanding -= size;
                            std::free(p);
                        },
                        ZEL_ALLOCATOR_NO_LIMIT, nullptr};
}

// Refusing request number refuseFrom and every later one.
inline Refusing MakeRefusingFrom(std::size_t refuseFrom) { return Refusing{MakeRefusing(), 0, refuseFrom, 0}; }

#endif
