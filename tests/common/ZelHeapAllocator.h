// The process heap as an allocator's functions, for tests whose threads allocate at once: the
// ledger allocator keeps no lock.
#pragma once

#include <cstdlib>
#include <cstring>

#include "Os/ZelAllocator.h"

namespace zeltest {

inline void *HeapAllocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
inline void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }

// The process heap with every block it hands out filled with one byte of the test's choosing:
// what code computes from memory it never wrote then follows that byte, under every allocator
// underneath (the sanitizers' own fill included), so that two runs on two fills tell it.
struct FillingHeapAllocator {
    ZelAllocator base; // first: the operations receive this record's address
    unsigned char fill;
    explicit FillingHeapAllocator(unsigned char f) : base{Allocate, HeapDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr}, fill(f) {}
    FillingHeapAllocator(const FillingHeapAllocator &) = delete;
    FillingHeapAllocator &operator=(const FillingHeapAllocator &) = delete;
    ZelAllocator *get() { return &base; }

private:
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        void *p = std::malloc(size);
        if (p != nullptr) std::memset(p, reinterpret_cast<FillingHeapAllocator *>(a)->fill, size);
        return p;
    }
};

} // namespace zeltest
