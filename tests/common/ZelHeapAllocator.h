// The process heap as an allocator's functions, for tests whose threads allocate at once: the
// ledger allocator keeps no lock.
#pragma once

#include <cstdlib>

#include "Os/ZelAllocator.h"

namespace zeltest {

inline void *HeapAllocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size); }
inline void HeapDeallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }

} // namespace zeltest
