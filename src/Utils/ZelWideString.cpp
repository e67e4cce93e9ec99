/*
 * Stores text as 32-bit code points in a block from the string's allocator, with one extra slot
 * past the capacity for a zero terminator. A string without a block holds either null or the
 * shared empty array in buf, with size and capacity 0, and OwnsBlock tells these states apart.
 * Edits go through the helpers, which work in place when the result fits; otherwise they fill a
 * new block, release the old one and then switch over. Replace and append also accept source text
 * that lies inside the string itself. UTF-8 input is decoded in two passes, the first of which
 * also yields the count.
 */
#include "Utils/ZelWideString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Utils/ZelStdCLib.h"
#include "Utils/ZelUtf8.h"

extern "C" const ZelUint zelWideStringEmptyStr_[1] = {0};

namespace {

constexpr const char *kFile = "Utils/ZelWideString";

// The most code points a block may hold: its byte size 4 * capacity + 4 must be representable,
// and capacity + 1 (the slots offered to the UTF-8 decoder) must stay a 32-bit count. Counts are
// computed in 64 bits and checked against this before anything is allocated.
constexpr ZelUint64 kMaxCodePoints = std::min<ZelUint64>((SIZE_MAX - 4) / 4, UINT32_MAX - 1);

// The shared empty array must be neither written nor released, so writes and deallocation depend
// on this test rather than on a null check alone.
bool OwnsBlock(const ZelWideString *x)
{
    return x->buf != nullptr && x->buf != zelWideStringEmptyStr_;
}

// Bytes for capacity code points plus the terminator: capacity 4 gives 4 * 4 + 4 = 20. Allocation
// and release both use it, so x->capacity must stay exactly the value its block was allocated
// with.
ZelSizeT BlockBytes(ZelUint capacity)
{
    return static_cast<ZelSizeT>(capacity) * sizeof(ZelUint) + sizeof(ZelUint);
}

// The allocator's limit counts code points, as every string of the system counts its own units.
bool FitsLimit(const ZelWideString *x, ZelUint64 count)
{
    return count <= kMaxCodePoints && count <= static_cast<ZelUint64>(x->allocator->maxSize);
}

// Capacity after growth: the larger of twice the old capacity and what is needed.
ZelUint GrownCapacity(ZelUint oldCapacity, ZelUint64 needed)
{
    // Doubling in 64 bits cannot wrap, and the final min makes the narrowing lossless. Old
    // capacity 10 with 13 needed gives 20; with 50 needed it gives 50.
    return static_cast<ZelUint>(std::min(std::max(2 * static_cast<ZelUint64>(oldCapacity), needed), kMaxCodePoints));
}

ZelUint *AllocateBlock(ZelWideString *x, ZelUint capacity)
{
    return static_cast<ZelUint *>(ZelAllocatorAllocate(x->allocator, BlockBytes(capacity)));
}

void ReleaseBlock(ZelWideString *x)
{
    if (OwnsBlock(x)) ZelAllocatorDeallocate(x->allocator, x->buf, BlockBytes(x->capacity));
}

void Terminate(ZelWideString *x)
{
    // Needs size <= capacity, since the slot at index capacity is the last one in the block.
    if (OwnsBlock(x)) x->buf[x->size] = 0;
}

// Keeps the block and its capacity, so a later assignment can reuse them.
void MakeEmpty(ZelWideString *x)
{
    x->size = 0;
    Terminate(x);
}

void Move(ZelUint *dst, const ZelUint *src, ZelUint64 count)
{
    // The count test also keeps null pointers of empty strings away from the library call.
    if (count != 0) std::memmove(dst, src, count * sizeof(ZelUint));
}

void Copy(ZelUint *dst, const ZelUint *src, ZelUint64 count)
{
    if (count != 0) std::memcpy(dst, src, count * sizeof(ZelUint));
}

// Whether src lies within the current text, from the first code point up to the terminator.
bool LiesInText(const ZelWideString *x, const ZelUint *src)
{
    if (!OwnsBlock(x)) return false;
    // Compared as integers because src may point into an unrelated object, where ordering raw
    // pointers has no specified result.
    auto p = reinterpret_cast<std::uintptr_t>(src);
    auto begin = reinterpret_cast<std::uintptr_t>(x->buf);
    return p >= begin && p <= begin + x->size * sizeof(ZelUint);
}

bool Ucs4Length(const ZelUint *text, ZelUint *len)
{
    const ZelSizeT n = ZelWcsLen(text);
    // Checked before the cast below, which would otherwise silently cut a longer length down to 32
    // bits.
    if (n > kMaxCodePoints) return false;
    *len = static_cast<ZelUint>(n);
    return true;
}

// Replaces r code points at p with m from src. Callers guarantee p <= size and r <= size - p, so
// the unsigned subtractions cannot wrap. On failure nothing has been changed.
ZelWideString *WideStringDoReplace(ZelWideString *x, ZelUint p, ZelUint r, const ZelUint *src, ZelUint m)
{
    const ZelUint64 newSize = static_cast<ZelUint64>(x->size) - r + m;
    const ZelUint tail = x->size - p - r;
    if (newSize <= x->capacity && OwnsBlock(x)) {
        ZelUint *dst = x->buf + p;
        if (!LiesInText(x, src)) {
            // The tail goes first: when m > r, writing the source first would overwrite the start
            // of the tail.
            if (r != m && tail != 0) Move(dst + m, dst + r, tail);
            Copy(dst, src, m);
        } else if (m <= r) {
            // The source moves first: its bytes are read before the tail can cover them.
            Move(dst, src, m);
            if (r != m && tail != 0) Move(dst + m, dst + r, tail);
        } else {
            if (tail != 0) Move(dst + m, dst + r, tail);
            // The tail has moved by m - r; a source that lay in it moved with it.
            if (src + m <= dst + r) {
                Move(dst, src, m);
            } else if (src >= dst + r) {
                Move(dst, src + (m - r), m);
            } else {
                // The source straddles the end of the replaced range: its first k code points
                // stayed put and the rest moved to dst + m. With "abcdef", p = 2, r = 1 and src at
                // index 1, m is 5 and k is 2: "bc" is copied from index 1, then "def" from index
                // 7, giving "abbcdefdef".
                const ZelUint k = static_cast<ZelUint>((dst + r) - src);
                Move(dst, src, k);
                Move(dst + k, dst + m, m - k);
            }
        }
    } else {
        if (!FitsLimit(x, newSize)) return nullptr;
        // Reached only by a string without a block, since any owned block has room for size 0. So
        // there is nothing to release here.
        if (newSize == 0) {
            x->buf = const_cast<ZelUint *>(zelWideStringEmptyStr_);
            x->capacity = 0;
        } else {
            const ZelUint capacity = GrownCapacity(x->capacity, newSize);
            ZelUint *block = AllocateBlock(x, capacity);
            if (block == nullptr) return nullptr;
            const ZelUint *old = ZelWideStringCStr(x);
            Copy(block, old, p);
            Copy(block + p, src, m);
            Copy(block + p + m, old + p + r, tail);
            // Released only after all three copies, because src may point into the old block.
            ReleaseBlock(x);
            x->buf = block;
            x->capacity = capacity;
        }
    }
    x->size = static_cast<ZelUint>(newSize);
    Terminate(x);
    return x;
}

ZelWideString *WideStringDoAppend(ZelWideString *x, const ZelUint *src, ZelUint m)
{
    if (m == 0) return x;
    // Text can only live in an owned block, so a non-zero size without one means the fields are
    // inconsistent.
    ZEL_ASSERT_TEXT(x->size == 0 || OwnsBlock(x), "old_size == 0 || (x->buf != NULL && x->buf != zelWideStringEmptyStr_)",
                    "WideStringDoAppend", kFile);
    const ZelUint64 newSize = static_cast<ZelUint64>(x->size) + m;
    if (newSize <= x->capacity && OwnsBlock(x)) {
        // A source inside the text ends at the terminator, so it never overlaps what follows.
        Move(x->buf + x->size, src, m);
    } else {
        if (!FitsLimit(x, newSize)) return nullptr;
        const ZelUint capacity = GrownCapacity(x->capacity, newSize);
        ZelUint *block = AllocateBlock(x, capacity);
        if (block == nullptr) return nullptr;
        Copy(block, ZelWideStringCStr(x), x->size);
        Copy(block + x->size, src, m);
        ReleaseBlock(x);
        x->buf = block;
        x->capacity = capacity;
    }
    x->size = static_cast<ZelUint>(newSize);
    Terminate(x);
    return x;
}

// The two-pass fill from UTF-8 shared by both assignments: decode into the block the string has,
// grow to the reported count when it did not fit, and decode again.
template <typename Decode>
ZelWideString *AssignDecoded(ZelWideString *x, Decode decode, const char *function)
{
    ZelUint n = 0;
    // Without a block the decoder gets null and 0 slots, so this pass only counts. With one it is
    // offered capacity + 1 slots, the terminator's included.
    if (!decode(OwnsBlock(x) ? x->buf : nullptr, OwnsBlock(x) ? x->capacity + 1 : 0, &n)) {
        MakeEmpty(x);
        return nullptr;
    }
    if (n > x->capacity || !OwnsBlock(x)) {
        if (n == 0) {
            MakeEmpty(x);
            return x;
        }
        // The first pass may have overwritten the old text: on failure the string is emptied
        // rather than left holding a mixture of old and new code points.
        if (!ZelWideStringReserve(x, n) || !decode(x->buf, x->capacity + 1, &n)) {
            MakeEmpty(x);
            return nullptr;
        }
        ZEL_ASSERT_TEXT(n <= ZelWideStringCapacity(x), "wideStringLen <= ZelWideStringCapacity(x)", function, kFile);
    }
    x->size = n;
    Terminate(x);
    return x;
}

} // namespace

extern "C" {

ZelWideString *ZelWideStringConstruct(ZelWideString *x, ZelAllocator *allocator)
{
    x->allocator = allocator;
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
    return x;
}

ZelWideString *ZelWideStringConstructCopy(ZelWideString *x, const ZelWideString *other)
{
    ZelWideStringConstruct(x, other->allocator);
    if (other->size == 0) return x;
    ZelUint *block = FitsLimit(x, other->size) ? AllocateBlock(x, other->size) : nullptr;
    if (block == nullptr) {
        // Size and capacity are still 0 and buf is null, so a later destruct finds nothing to
        // release.
        x->allocator = nullptr;
        return nullptr;
    }
    Copy(block, other->buf, other->size);
    block[other->size] = 0;
    x->buf = block;
    x->size = other->size;
    x->capacity = other->size;
    return x;
}

ZelWideString *ZelWideStringConstructUtf8Len(ZelWideString *x, const char *utf8, ZelUint len, ZelAllocator *allocator)
{
    ZelWideStringConstruct(x, allocator);
    if (ZelWideStringAssignUtf8Len(x, utf8, len) == nullptr) {
        // Frees a block that the assignment may have reserved before its second decode failed.
        ZelWideStringDestruct(x);
        return nullptr;
    }
    return x;
}

void ZelWideStringDestruct(ZelWideString *x)
{
    // Must come before the fields are cleared, as it needs the allocator, buf and capacity.
    ReleaseBlock(x);
    x->allocator = nullptr;
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
}

ZelWideString *ZelWideStringAssign(ZelWideString *x, const ZelWideString *other)
{
    if (x == other) return x;
    if (other->size == 0) {
        MakeEmpty(x);
        return x;
    }
    const ZelUint *src = other->buf;
    if (other->size <= x->capacity && OwnsBlock(x)) {
        if (LiesInText(x, src))
            Move(x->buf, src, other->size);
        else
            Copy(x->buf, src, other->size);
    } else {
        // A refusal here or a failed allocation below leaves the old text in place.
        if (!FitsLimit(x, other->size)) return nullptr;
        const ZelUint capacity = GrownCapacity(x->capacity, other->size);
        ZelUint *block = AllocateBlock(x, capacity);
        if (block == nullptr) return nullptr;
        Copy(block, src, other->size);
        ReleaseBlock(x);
        x->buf = block;
        x->capacity = capacity;
    }
    x->size = other->size;
    Terminate(x);
    return x;
}

ZelWideString *ZelWideStringAssignUtf8(ZelWideString *x, const char *utf8)
{
    return AssignDecoded(
        x, [utf8](ZelUint *out, ZelUint outSize, ZelUint *count) { return Utf8ToUcs4(utf8, out, outSize, count); },
        "ZelWideStringAssignUtf8");
}

ZelWideString *ZelWideStringAssignUtf8Len(ZelWideString *x, const char *utf8, ZelUint len)
{
    return AssignDecoded(
        x,
        [utf8, len](ZelUint *out, ZelUint outSize, ZelUint *count) {
            return Utf8LenToUcs4(utf8, len, out, outSize, count);
        },
        "ZelWideStringAssignUtf8Len");
}

// Moves to a new block even when the present one is large enough. A count at or below the size
// trims the capacity to the size: size 5 gives 5 for count 0, 10 for count 7 and 12 for count 12.
ZelBool ZelWideStringReserve(ZelWideString *x, ZelUint count)
{
    const ZelUint m = std::max(count, x->size);
    // An empty string with count 0 gives its block back and returns to the state set by
    // construction.
    if (m == 0) {
        ReleaseBlock(x);
        x->buf = nullptr;
        x->capacity = 0;
        return true;
    }
    if (!FitsLimit(x, m)) return false;
    const ZelUint capacity = m <= x->size ? m : GrownCapacity(x->size, m);
    ZelUint *block = AllocateBlock(x, capacity);
    if (block == nullptr) return false;
    if (x->capacity != 0) {
        // The extra code point carries the terminator over.
        Copy(block, x->buf, static_cast<ZelUint64>(x->size) + 1);
        ReleaseBlock(x);
    } else {
        block[0] = 0;
    }
    x->buf = block;
    x->capacity = capacity;
    return true;
}

ZelWideString *ZelWideStringReplaceUcs4(ZelWideString *x, ZelUint pos, ZelUint count, const ZelUint *text)
{
    if (pos > x->size) return nullptr;
    ZelUint m = 0;
    if (!Ucs4Length(text, &m)) return nullptr;
    // A count past the end is clamped to the rest of the text. Comparing with size - pos avoids
    // the overflow that pos + count could have; pos equal to size inserts at the end.
    return WideStringDoReplace(x, pos, std::min(count, x->size - pos), text, m);
}

ZelWideString *ZelWideStringAppendChar(ZelWideString *x, ZelUint code)
{
    return WideStringDoAppend(x, &code, 1);
}

ZelWideString *ZelWideStringAppendUcs4(ZelWideString *x, const ZelUint *text)
{
    ZelUint m = 0;
    if (!Ucs4Length(text, &m)) return nullptr;
    return WideStringDoAppend(x, text, m);
}

ZelWideString *ZelWideStringEraseN(ZelWideString *x, ZelUint pos, ZelUint count)
{
    if (pos > x->size) return nullptr;
    const ZelUint r = std::min(count, x->size - pos);
    const ZelUint tail = x->size - pos - r;
    // A non-zero r implies a non-empty text, so buf is an owned block here. Erasing 3 at position
    // 1 of "abcdef" moves the 2 code points "ef" to index 1, and the capacity stays unchanged.
    if (r != 0 && tail != 0) Move(x->buf + pos, x->buf + pos + r, tail);
    x->size -= r;
    Terminate(x);
    return x;
}

} // extern "C"
