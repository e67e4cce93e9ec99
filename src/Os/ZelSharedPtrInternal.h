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
/* A host: a block with rooms at its end for other count blocks (ZelSharedPtrRoomTake_), the
   rooms' directory (ZelSharedPtrRooms_) in its last bytes. Each live room holds a count on its
   host, kept apart from the weak references in the host's weak count (ZEL_SHARED_PTR_ROOM_HOLD_
   each), so the allocation lives until the host's references and every room's are gone. */
#define ZEL_SHARED_PTR_HOST_ (1 << 29)
/* A room's hold in its host's weak count: bits 20-27 count the live rooms, the bits below the
   host's weak references (which never come near a million). */
#define ZEL_SHARED_PTR_ROOM_HOLD_ (1 << 20)
#define ZEL_SHARED_PTR_ROOM_HOLDS_ (0xFF << 20)
/* A room: a count block inside a host's allocation; the size stored after its counts is its
   distance from the host's counts, and its last weak release drops its weak count on the host. */
#define ZEL_SHARED_PTR_ROOM_ (1 << 28)
#define ZEL_SHARED_PTR_FLAGS_ (ZEL_SHARED_PTR_IN_BLOCK_ | ZEL_SHARED_PTR_HOST_ | ZEL_SHARED_PTR_ROOM_)

/* The directory of a host's rooms, in the host block's last bytes: the offset of the next free
   byte from the block's start. Rooms are never given back to the host one by one: the host's
   allocation goes whole, with its last count. */
typedef struct ZelSharedPtrRooms_ {
    ZelUint32 used;
    ZelUint32 reserved;
} ZelSharedPtrRooms_;
/* The room count blocks are aligned to. */
#define ZEL_SHARED_PTR_ROOM_ALIGN_ 16
static inline ZelSizeT ZelSharedPtrRoomSize_(ZelSizeT objectSize)
{
    return (sizeof(ZelSharedPtrBlock_) + objectSize + ZEL_SHARED_PTR_ROOM_ALIGN_ - 1) / ZEL_SHARED_PTR_ROOM_ALIGN_ *
           ZEL_SHARED_PTR_ROOM_ALIGN_;
}

/* objectSize bytes of room after a count block; the start of the room, or NULL. Inline, as the
   construction below: the schema values' creates, made at a high rate, run them without a call. */
static inline void *ZelSharedPtrBlockAllocate_(ZelAllocator *allocator, ZelSizeT objectSize)
{
    const ZelSizeT size = sizeof(ZelSharedPtrBlock_) + objectSize;
    ZelSharedPtrBlock_ *block = (ZelSharedPtrBlock_ *)ZelAllocatorAllocate(allocator, size);
    if (block == NULL) return NULL;
    block->size = size;
    return block + 1;
}
/* Gives back a block that no reference was built on (not a room: see below). */
void ZelSharedPtrBlockFree_(ZelAllocator *allocator, void *start);
/* A host block: objectSize bytes of room after a count block as ZelSharedPtrBlockAllocate_ gives,
   then `rooms` bytes for rooms (each ZelSharedPtrRoomSize_ of its object) and the directory.
   The room of the block's own object is its start, or NULL. The host flag is set by
   ZelSharedPtrMarkHost_ once the block's first reference is built (its construction sets the
   weak count whole). */
static inline void *ZelSharedPtrHostAllocate_(ZelAllocator *allocator, ZelSizeT objectSize, ZelSizeT rooms)
{
    const ZelSizeT own = ZelSharedPtrRoomSize_(objectSize);
    const ZelSizeT size = own + rooms + sizeof(ZelSharedPtrRooms_);
    ZelSharedPtrBlock_ *block = (ZelSharedPtrBlock_ *)ZelAllocatorAllocate(allocator, size);
    if (block == NULL) return NULL;
    block->size = size;
    ZelSharedPtrRooms_ *dir = (ZelSharedPtrRooms_ *)((char *)block + size - sizeof(ZelSharedPtrRooms_));
    dir->used = (ZelUint32)own;
    dir->reserved = 0;
    return block + 1;
}
static inline void ZelSharedPtrMarkHost_(void *start)
{
    ((ZelSharedPtrBlock_ *)start - 1)->counts.weakCount |= ZEL_SHARED_PTR_HOST_;
}
/* A room of objectSize bytes in host `host` (the start of a host block whose first reference,
   a handle in its own room, is built and is the only reference to it besides its rooms'), for a
   count block on allocator `allocator`: the start of the room's object, or NULL when `host` is
   no host, is another allocator's, holds references of others or has no room left. The room's
   first reference is built by the caller as on a block of its own (ZelSharedPtrConstructInBlock_
   and its kind), then ZelSharedPtrMarkRoom_ sets its flag; a room that no reference was built on
   goes back with ZelSharedPtrRoomFree_. */
static inline void *ZelSharedPtrRoomTake_(void *host, ZelAllocator *allocator, ZelSizeT objectSize)
{
    ZelSharedPtrBlock_ *block = (ZelSharedPtrBlock_ *)host - 1;
    const ZelSharedPtr *handle = (const ZelSharedPtr *)host;
    /* The host's handle in its own room holds the host's object (a use count of 1 and a weak
       count of 2, the rooms' holds apart): the block is nobody else's, its counts change only
       here, without atomic steps. Both counts read as one word: a block at an address that is
       not a multiple of 8 takes no rooms. */
    if (((ZelUintPtr)&block->counts & 7u) != 0) return NULL;
    ZelUint64 word = __atomic_load_n((const ZelUint64 *)&block->counts, __ATOMIC_ACQUIRE);
    ZelSharedPtrRefCount counts;
    __builtin_memcpy(&counts, &word, sizeof counts);
    const ZelInt32 weak = counts.weakCount & ~(ZEL_SHARED_PTR_FLAGS_ | ZEL_SHARED_PTR_ROOM_HOLDS_);
    if ((counts.weakCount & ZEL_SHARED_PTR_HOST_) == 0 || counts.useCount != 1 || weak != 2 ||
        (counts.weakCount & ZEL_SHARED_PTR_ROOM_HOLDS_) == ZEL_SHARED_PTR_ROOM_HOLDS_ || handle->ref != &block->counts ||
        handle->allocator != allocator)
        return NULL;
    ZelSharedPtrRooms_ *dir = (ZelSharedPtrRooms_ *)((char *)block + block->size - sizeof(ZelSharedPtrRooms_));
    const ZelSizeT need = ZelSharedPtrRoomSize_(objectSize);
    if (dir->used + need > block->size - sizeof(ZelSharedPtrRooms_)) return NULL;
    ZelSharedPtrBlock_ *room = (ZelSharedPtrBlock_ *)((char *)block + dir->used);
    room->counts.useCount = 0;
    room->counts.weakCount = ZEL_SHARED_PTR_ROOM_;
    room->size = dir->used;
    dir->used += (ZelUint32)need;
    /* The room's hold on the host. */
    __atomic_store_n(&block->counts.weakCount, counts.weakCount + ZEL_SHARED_PTR_ROOM_HOLD_, __ATOMIC_RELAXED);
    return room + 1;
}
void ZelSharedPtrRoomFree_(ZelAllocator *allocator, void *start);
static inline void ZelSharedPtrMarkRoom_(void *start)
{
    ((ZelSharedPtrBlock_ *)start - 1)->counts.weakCount |= ZEL_SHARED_PTR_ROOM_;
}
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
