/*
 * Counts an object's holders in its embedded header: construction sets the count to 1, retains
 * raise it, and the release that finds it at 1 calls destroy, which may be null.
 */
#include "Os/ZelRefCounted.h"

#include "Os/ZelAssert.h"

#include <atomic>

extern "C" {

ZelRefCounted *ZelRefCountedConstruct(ZelRefCounted *header, ZelRefCountedDestroyFn destroy)
{
    if (header == nullptr) return nullptr;
    std::atomic_ref<ZelInt32>(header->refCount).store(1, std::memory_order_relaxed);
    header->destroy = destroy;
    return header;
}

void ZelRefCountedRetain(ZelRefCounted *header)
{
    // Relaxed order is enough: the caller already holds a reference, so the count cannot reach 0
    // meanwhile.
    std::atomic_ref<ZelInt32>(header->refCount).fetch_add(1, std::memory_order_relaxed);
}

void ZelRefCountedRelease(ZelRefCounted *header)
{
    // Release ordering publishes this holder's writes; the destroyer acquires them all.
    const ZelInt32 before = std::atomic_ref<ZelInt32>(header->refCount).fetch_sub(1, std::memory_order_acq_rel);
    ZEL_ASSERT_TEXT(before > 0, "before > 0", "ZelRefCountedRelease", "Os/ZelRefCounted");
    if (before == 1 && header->destroy != nullptr) header->destroy(header);
}

} // extern "C"
