// Atomic use and weak counts of shared references.
#include "Os/ZelSharedPtr.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Os/ZelSharedPtrInternal.h"

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Os/ZelSharedPtrInline";

static_assert(sizeof(ZelSharedPtrRefCount) == 8, "the count block is two 32-bit counts");
static_assert(std::atomic_ref<ZelInt32>::is_always_lock_free);

std::atomic_ref<ZelInt32> Use(ZelSharedPtrRefCount *ref)
{
    return std::atomic_ref<ZelInt32>(ref->useCount);
}

std::atomic_ref<ZelInt32> Weak(ZelSharedPtrRefCount *ref)
{
    return std::atomic_ref<ZelInt32>(ref->weakCount);
}

// A count block that also holds its object (ZelSharedPtrBlockAllocate_) carries this bit in its
// weak count (ZelSharedPtrInternal.h).
constexpr ZelInt32 kInBlock = ZEL_SHARED_PTR_IN_BLOCK_;

ZelSharedPtrBlock_ *BlockOf(void *start)
{
    return static_cast<ZelSharedPtrBlock_ *>(start) - 1;
}

// The count steps, also behind the exported operations: the library's own releases and copies
// run them inline instead of calling the exported (and so interposable) functions.
void IncUse(ZelSharedPtrRefCount *ref)
{
    Use(ref).fetch_add(1, std::memory_order_relaxed);
}

ZelInt32 DecUse(ZelSharedPtrRefCount *ref)
{
    // Release so that every use of the object happens before the deleter; acquire for the
    // thread that runs it.
    const ZelInt32 newVal = Use(ref).fetch_sub(1, std::memory_order_acq_rel) - 1;
    ZEL_ASSERT_TEXT(newVal >= 0, "newVal >= 0", "ZelSharedPtrRefCountDecUseCount", kFile);
    return newVal;
}

ZelInt32 DecWeak(ZelSharedPtrRefCount *ref)
{
    const ZelInt32 newVal = (Weak(ref).fetch_sub(1, std::memory_order_acq_rel) & ~kInBlock) - 1;
    ZEL_ASSERT_TEXT(newVal >= 0, "newVal >= 0", "ZelSharedPtrRefCountDecWeakCount", kFile);
    return newVal;
}

// A block whose last reference went: kept by the cache open on this thread when it serves the
// block's allocator and has room, else given back.
void GiveBackBlock(ZelSharedPtrBlock_ *block, ZelAllocator *allocator)
{
    ZelSharedPtrBlockCache_ *cache = zelSharedPtrBlockCache_;
    if (cache != nullptr && cache->allocator == allocator && cache->count < ZEL_SHARED_PTR_BLOCK_CACHE_) {
        ZelSharedPtrBlock_ **slot = &cache->slots[ZelSharedPtrBlockCacheSlot_(block->size)];
        ZelSharedPtrBlock_ *next = *slot;
        if (next == nullptr || next->size == block->size) {
            static_assert(sizeof(ZelSharedPtrRefCount) >= sizeof(ZelSharedPtrBlock_ *), "a chain link in the counts");
            std::memcpy(&block->counts, &next, sizeof next);
            *slot = block;
            ++cache->count;
            return;
        }
    }
    ZelAllocatorDeallocate(allocator, block, block->size);
}

// Gives back the counts once the weak count has reached 0.
void FreeCounts(ZelSharedPtrRefCount *ref, ZelAllocator *allocator)
{
    if ((ref->weakCount & kInBlock) != 0) {
        GiveBackBlock(reinterpret_cast<ZelSharedPtrBlock_ *>(ref), allocator);
        return;
    }
    ZelAllocatorDeallocate(allocator, ref, sizeof(ZelSharedPtrRefCount));
}

// Whether the block's counts are exactly `use` strong references and `weak` weak ones (the weak
// count that the strong references hold together included), read at one instant: when the
// caller holds all of them, nobody else holds the block, so nobody can change either count any
// more (a copy needs a strong reference, a lock of a weak reference a weak one) and the caller's
// last steps need no atomic change. Both counts must be read as one word, which a count block at
// an address that is not a multiple of 8 cannot give: such a block takes the atomic steps.
bool HoldsEveryCount(const ZelSharedPtrRefCount *ref, ZelInt32 use, ZelInt32 weak)
{
    static_assert(sizeof(ZelSharedPtrRefCount) == sizeof(std::uint64_t), "both counts in one word");
    if ((reinterpret_cast<std::uintptr_t>(ref) & (sizeof(std::uint64_t) - 1)) != 0) return false;
    const std::uint64_t word = __atomic_load_n(reinterpret_cast<const std::uint64_t *>(ref), __ATOMIC_ACQUIRE);
    ZelSharedPtrRefCount counts;
    std::memcpy(&counts, &word, sizeof counts);
    return counts.useCount == use && (counts.weakCount & ~kInBlock) == weak;
}

// Drops one strong reference held by `x`; the handle's words stay as they were.
void ReleaseStrong(const ZelSharedPtr *x)
{
    if (x->ref == nullptr) return;
    // The only reference of any kind: the object and its counts go without a count step.
    if (HoldsEveryCount(x->ref, 1, 1)) {
        if (x->deleter != nullptr) x->deleter(x->object, x->allocator);
        FreeCounts(x->ref, x->allocator);
        return;
    }
    if (DecUse(x->ref) == 0) {
        if (x->deleter != nullptr) x->deleter(x->object, x->allocator);
        if (DecWeak(x->ref) == 0) FreeCounts(x->ref, x->allocator);
    }
}

// A copy of `source` that holds a strong reference of its own.
ZelSharedPtr CopyOf(const ZelSharedPtr *source)
{
    if (source->ref != nullptr) IncUse(source->ref);
    return *source;
}

} // namespace

extern "C" {

void ZelSharedPtrRefCountIncUseCount(ZelSharedPtrRefCount *ref)
{
    IncUse(ref);
}

void ZelSharedPtrRefCountIncWeakCount(ZelSharedPtrRefCount *ref)
{
    Weak(ref).fetch_add(1, std::memory_order_relaxed);
}

ZelInt32 ZelSharedPtrRefCountDecUseCount(ZelSharedPtrRefCount *ref)
{
    return DecUse(ref);
}

ZelInt32 ZelSharedPtrRefCountDecWeakCount(ZelSharedPtrRefCount *ref)
{
    return DecWeak(ref);
}

ZelBool ZelSharedPtrRefCountTryIncUseCount(ZelSharedPtrRefCount *ref)
{
    auto use = Use(ref);
    ZelInt32 current = use.load(std::memory_order_relaxed);
    while (current > 0) {
        if (use.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

ZelInt32 ZelSharedPtrRefCountGetUseCount(const ZelSharedPtrRefCount *ref)
{
    return Use(const_cast<ZelSharedPtrRefCount *>(ref)).load(std::memory_order_acquire);
}

ZelInt32 ZelSharedPtrRefCountGetWeakCount(const ZelSharedPtrRefCount *ref)
{
    return Weak(const_cast<ZelSharedPtrRefCount *>(ref)).load(std::memory_order_acquire) & ~kInBlock;
}

ZelSharedPtr *ZelSharedPtrConstructEmpty(ZelSharedPtr *x)
{
    x->ref = nullptr;
    x->object = nullptr;
    x->allocator = nullptr;
    x->deleter = nullptr;
    return x;
}

ZelSharedPtr *ZelSharedPtrConstruct(ZelSharedPtr *x, void *object, ZelAllocator *allocator, ZelSharedPtrDeleter deleter)
{
    ZelSharedPtrConstructEmpty(x);
    auto *ref = static_cast<ZelSharedPtrRefCount *>(ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtrRefCount)));
    if (ref == nullptr) return nullptr;
    ref->useCount = 1;
    ref->weakCount = 1;
    x->ref = ref;
    x->object = object;
    x->allocator = allocator;
    x->deleter = deleter;
    return x;
}

constinit thread_local ZelSharedPtrBlockCache_ *zelSharedPtrBlockCache_ = nullptr;

void ZelSharedPtrBlockCacheDrain_(ZelSharedPtrBlockCache_ *cache)
{
    for (ZelSharedPtrBlock_ *&slot : cache->slots) {
        while (slot != nullptr) {
            ZelSharedPtrBlock_ *block = slot;
            slot = ZelSharedPtrBlockCacheNext_(block);
            ZelAllocatorDeallocate(cache->allocator, block, block->size);
        }
    }
    cache->count = 0;
}

void ZelSharedPtrBlockFree_(ZelAllocator *allocator, void *start)
{
    GiveBackBlock(BlockOf(start), allocator);
}

void ZelSharedPtrBlockRelease_(ZelAllocator *allocator, void *start)
{
    ZelSharedPtrRefCount *ref = &BlockOf(start)->counts;
    // The room's weak count the last reference to the block: it goes without a count step.
    if (HoldsEveryCount(ref, 0, 1) || DecWeak(ref) == 0) FreeCounts(ref, allocator);
}

void ZelSharedPtrReleaseInBlock_(ZelSharedPtr *x, ZelAllocator *allocator, void *start)
{
    ZelSharedPtrRefCount *ref = &BlockOf(start)->counts;
    // The handle holds its own block's record, and it and the room hold every count: the record
    // and the block go without a count step.
    if (x->ref == ref && HoldsEveryCount(ref, 1, 2)) {
        if (x->deleter != nullptr) x->deleter(x->object, x->allocator);
        FreeCounts(ref, allocator);
        return;
    }
    ReleaseStrong(x);
    if (HoldsEveryCount(ref, 0, 1) || DecWeak(ref) == 0) FreeCounts(ref, allocator);
}

ZelSharedPtr *ZelSharedPtrConstructInBlock_(ZelSharedPtr *x, void *start, void *object, ZelAllocator *allocator,
                                            ZelSharedPtrDeleter deleter)
{
    return ZelSharedPtrConstructInBlockWith_(x, start, object, allocator, deleter, 1);
}

ZelSharedPtr *ZelSharedPtrConstructCopy(ZelSharedPtr *x, const ZelSharedPtr *source)
{
    *x = CopyOf(source);
    return x;
}

ZelSharedPtr *ZelSharedPtrAssign(ZelSharedPtr *x, const ZelSharedPtr *source)
{
    if (x->ref == source->ref) {
        *x = *source;
        return x;
    }
    // Take the new reference before dropping the old one: the source may live inside the
    // object the old reference keeps alive.
    const ZelSharedPtr copy = CopyOf(source);
    ReleaseStrong(x);
    *x = copy;
    return x;
}

void ZelSharedPtrReset(ZelSharedPtr *x)
{
    const ZelSharedPtr old = *x;
    ZelSharedPtrConstructEmpty(x);
    ReleaseStrong(&old);
}

void ZelSharedPtrDestruct(ZelSharedPtr *x)
{
    ReleaseStrong(x);
}

ZelInt32 ZelSharedPtrGetUseCount(const ZelSharedPtr *x)
{
    return x->ref != nullptr ? Use(x->ref).load(std::memory_order_acquire) : 0;
}

void ZelWeakPtrConstructFromShared(ZelSharedPtr *weak, const ZelSharedPtr *strong)
{
    if (strong->ref != nullptr) ZelSharedPtrRefCountIncWeakCount(strong->ref);
    *weak = *strong;
}

void ZelWeakPtrConstructCopy(ZelSharedPtr *weak, const ZelSharedPtr *source)
{
    ZelWeakPtrConstructFromShared(weak, source);
}

void ZelWeakPtrRelease(ZelSharedPtr *weak, const char *function)
{
    ZelSharedPtrRefCount *ref = weak->ref;
    if (ref == nullptr) return;
    if (ZelSharedPtrRefCountDecWeakCount(ref) == 0) {
        ZEL_ASSERT_TEXT(ZelSharedPtrRefCountGetUseCount(ref) == 0, "ZelSharedPtrRefCountGetUseCount(w_->ref) == 0",
                        function, kFile);
        FreeCounts(ref, weak->allocator);
    }
}

ZelSharedPtr *ZelWeakPtrLock(const ZelSharedPtr *weak, ZelSharedPtr *strong)
{
    if (weak->ref == nullptr || !ZelSharedPtrRefCountTryIncUseCount(weak->ref)) {
        ZelSharedPtrConstructEmpty(strong);
        return nullptr;
    }
    *strong = *weak;
    return strong;
}

ZelBool ZelWeakPtrExpired(const ZelSharedPtr *weak)
{
    return weak->ref == nullptr || ZelSharedPtrRefCountGetUseCount(weak->ref) == 0;
}

} // extern "C"
