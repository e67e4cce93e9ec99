/*
 * Manages the reference-counted storage behind data buffers and does the 64-bit stores and peeks,
 * which are too wide for one machine word. A storage block starts with one reference, held by
 * whoever allocated it; copies and views add references, and dropping the last one frees the
 * block. The functions that make a buffer exclusive first look whether the present storage will
 * do, then allocate, and swap the storage only once the allocation has succeeded, so a failure
 * leaves the buffer as it was. Bit positions and lengths belong to each buffer, not to the shared
 * block.
 */
#include "Os/ZelDataBuffer.h"

#include "Os/ZelDataBufferInternal.h"

#include <cstring>

#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = ZEL_DATA_BUFFER_FILE_;

// Allocation and release both take the size from here, so they agree. A capacity of 16 gives the
// header plus 24 bytes.
ZelSizeT BlockSize(ZelSizeT capacity) { return sizeof(ZelDataBufferImpl) + capacity + ZEL_DATA_BUFFER_SPARE; }

// Buffers in a vector: a copy shares the storage, an assignment replaces the reference.
struct DataBufferTraits {
    using Type = ZelDataBuffer;
    static bool Copy(ZelDataBuffer *slot, const ZelDataBuffer *src)
    {
        ZelDataBufferConstructCopy(slot, src);
        return true;
    }
    static bool Assign(ZelDataBuffer *x, const ZelDataBuffer *src)
    {
        // Assigning an element to itself keeps its bit position, whereas any other assignment sets
        // it to 0.
        if (x == src) return true;
        ZelDataBuffer copy;
        // The new reference is taken before the old one is dropped. The struct assignment then
        // hands it to x, so copy must not be destructed.
        ZelDataBufferConstructCopy(&copy, src);
        ZelDataBufferDestruct(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelDataBuffer *x) { ZelDataBufferDestruct(x); }
    static bool Equal(const ZelDataBuffer *a, const ZelDataBuffer *b) { return ZelDataBufferEqual(a, b); }
};

// Replaces the buffer's storage reference by fresh storage (or none).
void Adopt(ZelDataBuffer *b, ZelDataBufferImpl *impl)
{
    // This may free the old block, so callers copy what they need beforehand. The new block's
    // initial reference is taken over without an increment, and length and bit position are left
    // to the caller.
    if (b->impl != nullptr) ZelDataBufferImplDecrementRefCount_(b->impl);
    b->impl = impl;
    b->data = impl != nullptr ? ZelDataBufferImplBytes_(impl) : nullptr;
}

// Storage of capacity bytes, or none for 0; false when the allocation fails.
bool NewStorage(ZelSizeT capacity, ZelAllocator *allocator, ZelDataBufferImpl **impl)
{
    ZEL_ASSERT_TEXT(capacity < ZEL_DATA_BUFFER_MAX_CAPACITY, "capacity < (ZEL_SIZE_T_MAX / 8)",
                    "ZelDataBufferAllocate", kFile);
    *impl = nullptr;
    // Answered here because ZelDataBufferImplAlloc_ asserts a nonzero capacity.
    if (capacity == 0) return true;
    *impl = ZelDataBufferImplAlloc_(capacity, allocator);
    return *impl != nullptr;
}

bool HasExclusiveRoom(const ZelDataBuffer *b, ZelSizeT capacity)
{
    // Without storage a buffer counts as exclusive but has room for nothing. Shared storage never
    // qualifies, not even for capacity 0, which is how the callers come to drop it.
    if (b->impl == nullptr) return capacity == 0;
    return ZelDataBufferIsExclusive(b) && ZelDataBufferGetCapacity(b) >= capacity;
}

} // namespace

extern "C" {

ZelDataBufferImpl *ZelDataBufferImplAlloc_(ZelSizeT capacity, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(capacity != 0, "capacity != 0", "ZelDataBufferImplAlloc_", kFile);
    ZEL_ASSERT_TEXT(capacity < ZEL_DATA_BUFFER_MAX_CAPACITY, "capacity < (ZEL_SIZE_T_MAX / 8)",
                    "ZelDataBufferImplAlloc_", kFile);
    auto *impl = static_cast<ZelDataBufferImpl *>(ZelAllocatorAllocate(allocator, BlockSize(capacity)));
    if (impl == nullptr) return nullptr;
    impl->refCount = 1;
    impl->capacity = static_cast<ZelUint>(capacity);
    impl->allocator = allocator;
    // The spare bytes are read by peeks near the end: give them a defined value.
    std::memset(ZelDataBufferImplBytes_(impl) + capacity, 0, ZEL_DATA_BUFFER_SPARE);
    return impl;
}

void ZelDataBufferImplDealloc_(ZelDataBufferImpl *impl)
{
    ZEL_ASSERT_TEXT(impl != NULL, "impl != NULL", "ZelDataBufferImplDealloc_", kFile);
    // The size is worked out again from the header, so capacity must not change during the block's
    // life.
    ZelAllocatorDeallocate(impl->allocator, impl, BlockSize(impl->capacity));
}

ZelDataBuffer *ZelDataBufferConstruct(ZelDataBuffer *b, ZelSizeT capacity, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(capacity < ZEL_DATA_BUFFER_MAX_CAPACITY, "capacity < (ZEL_SIZE_T_MAX / 8)", "ZelDataBufferConstruct",
                    kFile);
    // Cleared first, so a failed allocation leaves no dangling pointers; length and bit position
    // are then not set.
    b->impl = nullptr;
    b->data = nullptr;
    if (capacity != 0) {
        b->impl = ZelDataBufferImplAlloc_(capacity, allocator);
        if (b->impl == nullptr) return nullptr;
        b->data = ZelDataBufferImplBytes_(b->impl);
    }
    b->length = 0;
    b->bitPos = 0;
    return b;
}

void ZelDataBufferDestruct(ZelDataBuffer *b)
{
    if (b->impl != nullptr) ZelDataBufferImplDecrementRefCount_(b->impl);
    // With the fields cleared, a second destruct does nothing.
    b->impl = nullptr;
    b->data = nullptr;
    b->length = 0;
    b->bitPos = 0;
}

void ZelDataBufferWriteBits64(ZelDataBuffer *b, ZelUint64 value, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferWriteBits64", kFile);
    ZEL_ASSERT_TEXT(nBits <= 64, "nBits <= 64", "ZelDataBufferWriteBits64", kFile);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferWriteBits64", kFile);
    ZelUint8 *p = b->data + b->bitPos / 8;
    const unsigned shift = b->bitPos % 8;
    // The 72-bit window of the 9 bytes touched.
    using U128 = unsigned __int128;
    // A 64-bit value starting at bit 7 of a byte ends 71 bits in, one byte more than a 64-bit word
    // holds. At the last byte of the capacity, the nine bytes reach exactly to the end of the 8
    // spare ones.
    const U128 window = (static_cast<U128>(ZelDataBufferLoad64_(p)) << 8) | p[8];
    const U128 all72 = (static_cast<U128>(1) << 72) - 1;
    // Keeps only the bits before the position: with shift 3, the mask covers the low 69 bits and
    // the top 3 survive.
    const U128 keep = window & ~(all72 >> shift) & all72;
    // 64 is handled apart because shifting a 64-bit one by 64 is undefined.
    const U128 v = nBits == 64 ? value : (value & ((ZelUint64{1} << nBits) - 1));
    // Puts the value right behind the kept bits. With shift 3 and nBits 5 it moves up by 64 and
    // fills the rest of the first byte.
    const U128 w = keep | (v << (72 - shift - nBits));
    ZelDataBufferStore64_(p, static_cast<ZelUint64>(w >> 8));
    p[8] = static_cast<ZelUint8>(w);
    ZelDataBufferAdvance_(b, nBits);
}

ZelUint64 ZelDataBufferPeekBits64(const ZelDataBuffer *b, ZelUint nBits)
{
    ZEL_ASSERT_TEXT(nBits > 0, "nBits > 0", "ZelDataBufferPeekBits64", kFile);
    ZEL_ASSERT_TEXT(nBits <= 64, "nBits <= 64", "ZelDataBufferPeekBits64", kFile);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableBitCount(b) >= nBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= nBits", "ZelDataBufferPeekBits64", kFile);
    const ZelUint8 *p = b->data + b->bitPos / 8;
    const unsigned shift = b->bitPos % 8;
    using U128 = unsigned __int128;
    const U128 window = (static_cast<U128>(ZelDataBufferLoad64_(p)) << 8) | p[8];
    // Brings the last wanted bit down to bit 0; shift 3 with 64 bits moves by 5. Bits from before
    // the position are still on top, and the cast or mask below removes them.
    const U128 v = window >> (72 - shift - nBits);
    return nBits == 64 ? static_cast<ZelUint64>(v) : static_cast<ZelUint64>(v) & ((ZelUint64{1} << nBits) - 1);
}

ZelBool ZelDataBufferEqual(const ZelDataBuffer *a, const ZelDataBuffer *b)
{
    if (a->length != b->length) return false;
    // Length 0 is settled before memcmp because a buffer without storage has null data. Bit
    // position and capacity play no part in equality.
    if (a->data == b->data || a->length == 0) return true;
    return std::memcmp(a->data, b->data, a->length) == 0;
}

ZelBool ZelDataBufferMakeExclusive(ZelDataBuffer *b)
{
    if (ZelDataBufferIsExclusive(b)) return true;
    // Counted from data, so a view's copy leaves out the stripped header. It is 0 for a shared
    // view that starts at the very end of the capacity, which needs no block at all.
    const ZelUint r = ZelDataBufferGetCapacity(b);
    if (r == 0) {
        Adopt(b, nullptr);
        b->length = 0;
        b->bitPos = 0;
        return true;
    }
    // impl cannot be null here: a buffer without storage already returned as exclusive.
    ZelDataBufferImpl *impl = ZelDataBufferImplAlloc_(r, b->impl->allocator);
    if (impl == nullptr) return false;
    std::memcpy(ZelDataBufferImplBytes_(impl), b->data, r);
    Adopt(b, impl);
    return true;
}

ZelBool ZelDataBufferReserveExclusive(ZelDataBuffer *b, ZelSizeT capacity, ZelAllocator *allocator)
{
    // Storage with enough room is kept, along with the allocator it came from.
    if (HasExclusiveRoom(b, capacity)) return true;
    const ZelUint64 srcBits = 8 * static_cast<ZelUint64>(b->length);
    // Checked before anything is allocated: the new storage must hold the current content.
    ZEL_ASSERT_TEXT(8 * static_cast<ZelUint64>(capacity) >= srcBits,
                    "ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits", "ZelDataBufferReserveExclusive", kFile);
    ZelDataBufferImpl *impl = nullptr;
    if (!NewStorage(capacity, allocator, &impl)) return false;
    // No storage comes back only for capacity 0, which the assertion above allows only for an
    // empty buffer: there is then nothing to copy.
    if (impl != nullptr && b->length != 0) std::memcpy(ZelDataBufferImplBytes_(impl), b->data, b->length);
    Adopt(b, impl);
    return true;
}

ZelBool ZelDataBufferEnsureExclusiveCapacity(ZelDataBuffer *b, ZelSizeT capacity, ZelAllocator *allocator)
{
    // Returning here leaves content, length and bit position alone, so a caller that wants an
    // empty buffer cannot rely on this function to reset it.
    if (HasExclusiveRoom(b, capacity)) return true;
    ZelDataBufferImpl *impl = nullptr;
    if (!NewStorage(capacity, allocator, &impl)) return false;
    Adopt(b, impl);
    b->length = 0;
    b->bitPos = 0;
    return true;
}

} // extern "C"

ZEL_VECTOR_DEFINE(ZelDataBuffer, DataBufferTraits, ZEL_DATA_BUFFER_FILE_)
