#include "Os/ZelAllocator.h"

#include <cstring>

#include "Os/ZelAllocatorInternal.h"

ZelAllocator *ZelAllocatorConstruct(ZelAllocator *x, ZelAllocatorAllocateFn allocate,
                                    ZelAllocatorDeallocateFn deallocate, ZelSizeT maxSize, void *data)
{
    x->allocate = allocate;
    x->deallocate = deallocate;
    x->maxSize = maxSize;
    x->data = data;
    return x;
}

void ZelAllocatorDestruct(ZelAllocator *x)
{
    x->allocate = nullptr;
    x->deallocate = nullptr;
    x->maxSize = 0;
    x->data = nullptr;
}

ZelAlignedAllocator *ZelAlignedAllocatorConstruct(ZelAlignedAllocator *x, ZelUint8 alignment, ZelAllocator *allocator)
{
    ZelAllocatorConstruct(&x->base, AlignedAllocatorAllocate, AlignedAllocatorDeallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr);
    x->allocator = allocator;
    x->alignment = alignment == 0 ? 16 : alignment;
    return x;
}

void ZelAlignedAllocatorDestruct(ZelAlignedAllocator *x)
{
    x->allocator = nullptr;
    x->alignment = 108; // a value no caller passes, so that a use after destruction stands out
}

// Block layout: n + A + 4 bytes from the underlying allocator at q; the caller gets p, the first
// multiple of A strictly after q + 4, and the 32-bit word before p holds p - q.
void *AlignedAllocatorAllocate(ZelAllocator *base, ZelSizeT n)
{
    auto *x = reinterpret_cast<ZelAlignedAllocator *>(base);
    const ZelSizeT a = x->alignment;
    if (n > ZEL_ALLOCATOR_NO_LIMIT - a - 4) return nullptr; // the padded request would wrap
    auto *q = static_cast<unsigned char *>(ZelAllocatorAllocate(x->allocator, n + a + 4));
    if (q == nullptr) return nullptr;
    const ZelUintPtr after = reinterpret_cast<ZelUintPtr>(q) + 4;
    const ZelUintPtr p = (after + a) & ~static_cast<ZelUintPtr>(a - 1);
    const uint32_t d = static_cast<uint32_t>(p - reinterpret_cast<ZelUintPtr>(q));
    std::memcpy(reinterpret_cast<unsigned char *>(p) - 4, &d, sizeof d);
    return reinterpret_cast<void *>(p);
}

void AlignedAllocatorDeallocate(ZelAllocator *base, void *p, ZelSizeT n)
{
    auto *x = reinterpret_cast<ZelAlignedAllocator *>(base);
    uint32_t d;
    std::memcpy(&d, static_cast<unsigned char *>(p) - 4, sizeof d);
    ZelAllocatorDeallocate(x->allocator, static_cast<unsigned char *>(p) - d, n + x->alignment + 4);
}
