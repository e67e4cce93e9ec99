// Shared references whose object lives in the same allocation as its counts: one allocation per
// value instead of two, for the records that are made and dropped at a high rate (the values
// the schema parser builds). Sharing, weak references and the counts behave as for a count
// block of its own; the deleter of such an object destroys it but does not free it: the block
// goes back to the allocator with the last weak count.
#ifndef ZEL_OS_SHARED_PTR_INTERNAL_H
#define ZEL_OS_SHARED_PTR_INTERNAL_H

#include "Os/ZelSharedPtr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The block header; the room for the object follows it (its start), aligned as the allocator
   aligns. The object may stand anywhere in that room, after other things that live with it. */
typedef struct ZelSharedPtrBlock_ {
    ZelSharedPtrRefCount counts;
    ZelSizeT size; /* of the whole block */
} ZelSharedPtrBlock_;

/* The flag in the weak count of a count block that holds its object: the last weak release
   gives back the whole block, of the size stored after the counts. No count comes near it. */
#define ZEL_SHARED_PTR_IN_BLOCK_ (1 << 30)

/* The blocks that a run of work on this thread (a parse) keeps for the next records of its
   allocator, open while it runs (zelSharedPtrBlockCache_, null otherwise): the last release of a
   block of that allocator gives the block here instead of back to the allocator while there is
   room, and a block of the same size is taken from here before one is allocated. Whoever opens
   it frees what it holds when it closes it (ZelSharedPtrBlockCacheDrain_). Blocks made and
   dropped at a high rate (a stanza's records) then cost neither a malloc nor a free. The kept
   blocks of one size form a chain through their own counts (they hold nothing else any more),
   at the slot of their size, and a slot holds one size at a time: a block of another size for a
   slot in use goes back to the allocator. */
#define ZEL_SHARED_PTR_BLOCK_CACHE_SLOTS_ 16u
#define ZEL_SHARED_PTR_BLOCK_CACHE_ 16u /* blocks kept at most */
typedef struct ZelSharedPtrBlockCache_ {
    ZelAllocator *allocator;
    ZelUint32 count;
    ZelSharedPtrBlock_ *slots[ZEL_SHARED_PTR_BLOCK_CACHE_SLOTS_];
} ZelSharedPtrBlockCache_;
#ifdef __cplusplus
extern constinit thread_local ZelSharedPtrBlockCache_ *zelSharedPtrBlockCache_;
#else
extern _Thread_local ZelSharedPtrBlockCache_ *zelSharedPtrBlockCache_;
#endif
/* Gives every block the cache holds back to its allocator; the cache is empty after. */
void ZelSharedPtrBlockCacheDrain_(ZelSharedPtrBlockCache_ *cache);

static inline ZelUint32 ZelSharedPtrBlockCacheSlot_(ZelSizeT size)
{
    return (ZelUint32)(size / 8u) % ZEL_SHARED_PTR_BLOCK_CACHE_SLOTS_;
}
/* The next kept block of a slot's chain, written where the kept block's counts were. */
static inline ZelSharedPtrBlock_ *ZelSharedPtrBlockCacheNext_(const ZelSharedPtrBlock_ *block)
{
    ZelSharedPtrBlock_ *next;
    __builtin_memcpy(&next, &block->counts, sizeof next);
    return next;
}

/* objectSize bytes of room after a count block; the start of the room, or NULL. Inline, as the
   construction below: the schema values' creates, made at a high rate, run them without a call. */
static inline void *ZelSharedPtrBlockAllocate_(ZelAllocator *allocator, ZelSizeT objectSize)
{
    const ZelSizeT size = sizeof(ZelSharedPtrBlock_) + objectSize;
    ZelSharedPtrBlockCache_ *cache = zelSharedPtrBlockCache_;
    if (cache != NULL && cache->allocator == allocator) {
        ZelSharedPtrBlock_ **slot = &cache->slots[ZelSharedPtrBlockCacheSlot_(size)];
        ZelSharedPtrBlock_ *kept = *slot;
        if (kept != NULL && kept->size == size) {
            *slot = ZelSharedPtrBlockCacheNext_(kept);
            --cache->count;
            return kept + 1;
        }
    }
    ZelSharedPtrBlock_ *block = (ZelSharedPtrBlock_ *)ZelAllocatorAllocate(allocator, size);
    if (block == NULL) return NULL;
    block->size = size;
    return block + 1;
}
/* Gives back a block that no reference was built on (to the cache open on this thread, as a
   last release would). */
void ZelSharedPtrBlockFree_(ZelAllocator *allocator, void *start);
/* The first strong reference to an object in the room of a block (use count 1, weak count 1);
   it cannot fail. */
ZelSharedPtr *ZelSharedPtrConstructInBlock_(ZelSharedPtr *x, void *start, void *object, ZelAllocator *allocator,
                                            ZelSharedPtrDeleter deleter);
/* The first strong reference to an object in a block's room with the block's weak count at
   weakCount (the strong references' one and any the room's own holders add); the block is
   nobody else's yet. */
static inline ZelSharedPtr *ZelSharedPtrConstructInBlockWith_(ZelSharedPtr *x, void *start, void *object,
                                                              ZelAllocator *allocator, ZelSharedPtrDeleter deleter,
                                                              ZelInt32 weakCount)
{
    ZelSharedPtrBlock_ *block = (ZelSharedPtrBlock_ *)start - 1;
    block->counts.useCount = 1;
    block->counts.weakCount = weakCount | ZEL_SHARED_PTR_IN_BLOCK_;
    x->ref = &block->counts;
    x->object = object;
    x->allocator = allocator;
    x->deleter = deleter;
    return x;
}
/* ZelSharedPtrConstructInBlock_ for a handle that lives in the block's own room and holds a weak
   count on the block besides (as ZelSharedPtrRefCountIncWeakCount would add it): both counts set
   at once, the block being nobody else's yet. */
static inline ZelSharedPtr *ZelSharedPtrConstructInOwnBlock_(ZelSharedPtr *x, void *start, void *object,
                                                             ZelAllocator *allocator, ZelSharedPtrDeleter deleter)
{
    return ZelSharedPtrConstructInBlockWith_(x, start, object, allocator, deleter, 2);
}
/* Destroys handle `x` that lives in the room of block `start` and drops the room's weak count
   (ZelSharedPtrDestruct, then ZelSharedPtrBlockRelease_). */
void ZelSharedPtrReleaseInBlock_(ZelSharedPtr *x, ZelAllocator *allocator, void *start);
/* Whether the handle holds the only strong reference to its object (ZelSharedPtrGetUseCount of
   1), asked inline by the library's copy-on-write values before each change; false for an empty
   handle. */
static inline ZelBool ZelSharedPtrIsUnique_(const ZelSharedPtr *x)
{
    return x->ref != NULL && __atomic_load_n(&x->ref->useCount, __ATOMIC_ACQUIRE) == 1;
}
/* Drops a weak count that something living in the block's room holds on the block (taken with
   ZelSharedPtrRefCountIncWeakCount), so that the room stays while it lives. */
void ZelSharedPtrBlockRelease_(ZelAllocator *allocator, void *start);

#ifdef __cplusplus
}
#endif

#endif
