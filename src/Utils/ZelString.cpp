#include "Utils/ZelString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Os/ZelAssert.h"
#include "Utils/ZelStdCLib.h"
#include "Utils/ZelUtf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" const char zelStringEmptyStr_[1] = {'\0'};

namespace {

constexpr const char *kFile = "Utils/ZelString";
constexpr ZelUint64 kMaxText = std::numeric_limits<ZelUint>::max();

// ---------------------------------------------------------------------------------------------
// Buffer states

bool OwnsBlock(const ZelString *x)
{
    return x->buf != nullptr && x->buf != zelStringEmptyStr_;
}

// True when `need` text bytes fit into the block the string already owns.
bool Fits(const ZelString *x, ZelUint64 need)
{
    return OwnsBlock(x) && need <= x->capacity;
}

// The terminator is written only into an own block; the shared empty text is never written.
void Terminate(ZelString *x)
{
    if (OwnsBlock(x)) x->buf[x->size] = '\0';
}

// p within [first, last], compared as addresses so that unrelated pointers are fine.
bool Within(const char *p, const char *first, const char *last)
{
    const auto u = reinterpret_cast<std::uintptr_t>(p);
    return u >= reinterpret_cast<std::uintptr_t>(first) && u <= reinterpret_cast<std::uintptr_t>(last);
}

// A source lying in the string's own text (its terminator included) needs overlap-safe moves.
bool InText(const ZelString *x, const char *src)
{
    return OwnsBlock(x) && Within(src, x->buf, x->buf + x->size);
}

// Up to 16 bytes without a call: every byte is read before any is written, so overlapping
// ranges are safe too. Names, attribute values and short tokens are most copies.
template <class Word>
inline void CopyTwoWords(char *dst, const char *src, ZelUint len)
{
    Word a, b;
    std::memcpy(&a, src, sizeof a);
    std::memcpy(&b, src + len - sizeof b, sizeof b);
    std::memcpy(dst, &a, sizeof a);
    std::memcpy(dst + len - sizeof b, &b, sizeof b);
}

void CopyOrMove(const ZelString *x, char *dst, const char *src, ZelUint len)
{
    if (len <= 16) {
        if (len >= 8) {
            CopyTwoWords<std::uint64_t>(dst, src, len);
        } else if (len >= 4) {
            CopyTwoWords<std::uint32_t>(dst, src, len);
        } else if (len >= 2) {
            CopyTwoWords<std::uint16_t>(dst, src, len);
        } else if (len == 1) {
            *dst = *src;
        }
        return;
    }
    if (InText(x, src))
        std::memmove(dst, src, len);
    else
        std::memcpy(dst, src, len);
}

// ---------------------------------------------------------------------------------------------
// Blocks and growth

// The allocator's limit counts text bytes: a text of exactly maxSize bytes is accepted (its block
// is one byte more). Texts beyond 32 bits never fit the record.
bool WithinLimit(const ZelAllocator *a, ZelUint64 textBytes)
{
    return textBytes <= kMaxText && textBytes <= a->maxSize;
}

char *AllocateBlock(ZelAllocator *a, ZelUint capacity)
{
    if constexpr (sizeof(ZelSizeT) <= sizeof(ZelUint)) {
        // capacity + 1 would wrap on a platform with 32-bit sizes.
        if (capacity == std::numeric_limits<ZelUint>::max()) return nullptr;
    }
    return static_cast<char *>(ZelAllocatorAllocate(a, static_cast<ZelSizeT>(capacity) + 1));
}

void FreeBlock(ZelString *x)
{
    if (OwnsBlock(x)) ZelAllocatorDeallocate(x->allocator, x->buf, static_cast<ZelSizeT>(x->capacity) + 1);
}

// The capacity for `need` text bytes when the block is replaced: the larger of need and twice
// `base`, the doubling held to the allocator's limit so that no request ever exceeds what it
// accepts. False when need is refused or the capacity would not fit 32 bits.
bool GrowthCapacity(const ZelAllocator *a, ZelUint64 need, ZelUint base, ZelUint *capacity)
{
    if (!WithinLimit(a, need)) return false;
    ZelUint64 doubled = 2 * static_cast<ZelUint64>(base);
    if (doubled > a->maxSize) doubled = a->maxSize;
    const ZelUint64 c = std::max(need, doubled);
    if (c > kMaxText) return false;
    *capacity = static_cast<ZelUint>(c);
    return true;
}

// Builds old[0, pos) + (len bytes written by `middle`) + old[pos + n, size) in a new block of
// `capacity` and only then gives the old block back, so sources inside the old text stay valid
// while `middle` reads them.
template <class Middle>
bool Rebuild(ZelString *x, ZelUint capacity, ZelUint pos, ZelUint n, ZelUint len, Middle middle)
{
    char *block = AllocateBlock(x->allocator, capacity);
    if (block == nullptr) return false;
    const char *old = ZelStringCStr(x);
    const ZelUint tail = x->size - pos - n;
    if (pos != 0) std::memcpy(block, old, pos);
    middle(block + pos);
    if (tail != 0) std::memcpy(block + pos + len, old + pos + n, tail);
    FreeBlock(x);
    x->buf = block;
    x->capacity = capacity;
    x->size = pos + len + tail;
    block[x->size] = '\0';
    return true;
}

// ---------------------------------------------------------------------------------------------
// Cores

ZelString *FailConstruction(ZelString *x)
{
    x->allocator = nullptr;
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
    return nullptr;
}

ZelString *ConstructBytes(ZelString *x, const char *s, ZelUint64 len, ZelAllocator *allocator)
{
    x->allocator = allocator;
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
    if (len == 0) return x;
    if (!WithinLimit(allocator, len)) return FailConstruction(x);
    const auto n = static_cast<ZelUint>(len);
    char *block = AllocateBlock(allocator, n);
    if (block == nullptr) return FailConstruction(x);
    std::memcpy(block, s, n);
    block[n] = '\0';
    x->buf = block;
    x->size = n;
    x->capacity = n;
    return x;
}

[[gnu::noinline]] ZelString *AssignBytesElsewhere(ZelString *x, const char *src, ZelUint64 len)
{
    if (len == 0) {
        x->size = 0;
        Terminate(x);
        return x;
    }
    if (Fits(x, len)) {
        const auto n = static_cast<ZelUint>(len);
        CopyOrMove(x, x->buf, src, n);
        x->size = n;
        Terminate(x);
        return x;
    }
    ZelUint capacity = 0;
    if (!GrowthCapacity(x->allocator, len, x->capacity, &capacity)) return nullptr;
    const auto n = static_cast<ZelUint>(len);
    if (!Rebuild(x, capacity, 0, x->size, n, [&](char *d) { std::memcpy(d, src, n); })) return nullptr;
    return x;
}

// Most assignments are short texts into a block that already holds them: that path copies
// inline without saving registers for the growth path, which stays out of line. Both copies
// read every byte before writing any (or move), so a source inside the text is still fine.
inline ZelString *AssignBytes(ZelString *x, const char *src, ZelUint64 len)
{
    if (len - 1 < x->capacity && OwnsBlock(x)) {
        const auto n = static_cast<ZelUint>(len);
        char *const dst = x->buf;
        if (n >= 8 && n <= 16)
            CopyTwoWords<std::uint64_t>(dst, src, n);
        else if (n > 16)
            std::memmove(dst, src, n);
        else if (n >= 4)
            CopyTwoWords<std::uint32_t>(dst, src, n);
        else if (n >= 2)
            CopyTwoWords<std::uint16_t>(dst, src, n);
        else
            *dst = *src;
        x->size = n;
        dst[n] = '\0';
        return x;
    }
    return AssignBytesElsewhere(x, src, len);
}

ZelString *StringDoAppend(ZelString *x, const char *src, ZelUint64 len)
{
    if (len == 0) return x;
    const ZelUint old_size = x->size;
    ZEL_ASSERT_TEXT(old_size == 0 || (x->buf != nullptr && x->buf != zelStringEmptyStr_),
                    "old_size == 0 || (x->buf != NULL && x->buf != zelStringEmptyStr_)", "StringDoAppend", kFile);
    const ZelUint64 need = static_cast<ZelUint64>(old_size) + len;
    if (Fits(x, need)) {
        // The source is at most the text itself, which ends where the new bytes begin.
        CopyOrMove(x, x->buf + old_size, src, static_cast<ZelUint>(len));
        x->size = static_cast<ZelUint>(need);
        Terminate(x);
        return x;
    }
    ZelUint capacity = 0;
    if (!GrowthCapacity(x->allocator, need, x->capacity, &capacity)) return nullptr;
    const auto n = static_cast<ZelUint>(len);
    if (!Rebuild(x, capacity, old_size, 0, n, [&](char *d) { std::memcpy(d, src, n); })) return nullptr;
    return x;
}

// Replaces the n bytes at pos (pos <= size, n <= size - pos) with the len bytes at src, which may
// lie inside the text itself.
ZelString *StringDoReplace(ZelString *x, ZelUint pos, ZelUint n, const char *src, ZelUint64 len64)
{
    const ZelUint64 newSize64 = static_cast<ZelUint64>(x->size) - n + len64;
    if (newSize64 > kMaxText) return nullptr;
    const auto newSize = static_cast<ZelUint>(newSize64);
    const auto len = static_cast<ZelUint>(len64);
    const ZelUint tail = x->size - pos - n;

    if (Fits(x, newSize)) {
        char *dst = x->buf + pos;
        if (!InText(x, src)) {
            if (len != n && tail != 0) std::memmove(dst + len, dst + n, tail);
            if (len != 0) std::memcpy(dst, src, len);
        } else if (len == 0) {
            if (n != 0 && tail != 0) std::memmove(dst, dst + n, tail);
        } else if (len <= n) {
            // Shrinking: the source is placed first, then the tail closes up behind it.
            std::memmove(dst, src, len);
            if (len != n && tail != 0) std::memmove(dst + len, dst + n, tail);
        } else {
            // Growing in place: the tail moves up by len - n first, taking along whatever part
            // of the source lay in it.
            if (tail != 0) std::memmove(dst + len, dst + n, tail);
            const auto s = reinterpret_cast<std::uintptr_t>(src);
            const auto oldTail = reinterpret_cast<std::uintptr_t>(dst + n);
            if (s + len <= oldTail) {
                std::memmove(dst, src, len);
            } else if (s >= oldTail) {
                // It lay wholly in the old tail, at offset s - oldTail: now that far after dst + len.
                std::memcpy(dst, dst + len + (s - oldTail), len);
            } else {
                const auto k = static_cast<ZelUint>(oldTail - s);
                std::memmove(dst, src, k);
                std::memcpy(dst + k, dst + len, len - k);
            }
        }
        x->size = newSize;
        Terminate(x);
        return x;
    }

    if (!WithinLimit(x->allocator, newSize)) return nullptr;
    if (newSize == 0) {
        // Only a string without a block gets here: an empty result costs no allocation.
        x->buf = const_cast<char *>(zelStringEmptyStr_);
        x->capacity = 0;
        x->size = 0;
        return x;
    }
    ZelUint capacity = 0;
    if (!GrowthCapacity(x->allocator, newSize, x->capacity, &capacity)) return nullptr;
    if (!Rebuild(x, capacity, pos, n, len, [&](char *d) {
            if (len != 0) std::memcpy(d, src, len);
        }))
        return nullptr;
    return x;
}

// Replaces the n bytes at pos (pos + n <= size) with the formatted text. `again` is a copy of
// `args` taken before either was read, for the second pass.
ZelString *ReplaceFormatted(ZelString *x, ZelUint pos, ZelUint n, const char *format, va_list args, va_list again)
{
    const ZelUint oldSize = x->size;
    const ZelUint tail = oldSize - pos - n;
    ZelUint64 room = 0;
    bool wroteInPlace = false;
    ZelInt formatted_length = 0;
    if (tail == 0 && x->capacity != 0 && OwnsBlock(x)) {
        // The range reaches the end of the text: format straight into the spare capacity.
        room = x->capacity - pos;
        formatted_length = ZelVSNPrintf(x->buf + pos, static_cast<ZelSizeT>(room) + 1, format, args);
        wroteInPlace = true;
    } else {
        formatted_length = ZelVSNPrintf(nullptr, 0, format, args);
    }
    const auto f = static_cast<ZelUint64>(formatted_length);

    if (f <= room) {
        if (f == 0 && tail != 0 && n != 0) std::memmove(x->buf + pos, x->buf + pos + n, tail);
        x->size = static_cast<ZelUint>(oldSize - n + f);
        Terminate(x);
        return x;
    }

    const ZelUint64 newSize64 = static_cast<ZelUint64>(oldSize) - n + f;
    ZelUint capacity = 0;
    bool ok = WithinLimit(x->allocator, newSize64);
    if (ok) {
        if (newSize64 <= x->capacity)
            capacity = static_cast<ZelUint>(newSize64);
        else
            ok = GrowthCapacity(x->allocator, newSize64, x->capacity, &capacity);
    }
    if (ok) {
        const auto len = static_cast<ZelUint>(f);
        ok = Rebuild(x, capacity, pos, n, len, [&](char *d) {
            const ZelInt formatted_length_2 = ZelVSNPrintf(d, static_cast<ZelSizeT>(len) + 1, format, again);
            ZEL_ASSERT_TEXT(formatted_length_2 == formatted_length, "formatted_length_2 == formatted_length",
                            "StringDoReplaceVFormatted", kFile);
        });
    }
    if (ok) return x;

    if (wroteInPlace) {
        // The first pass wrote over the block from pos on. An insertion at the end overwrote
        // only spare bytes and the terminator: put the terminator back. Anything else lost
        // part of its old text: leave the string empty rather than half-edited.
        if (n == 0) {
            x->buf[oldSize] = '\0';
        } else {
            x->size = 0;
            x->buf[0] = '\0';
        }
    }
    return nullptr;
}

ZelString *StringDoReplaceVFormatted(ZelString *x, ZelUint pos, ZelUint n, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    ZelString *result = ReplaceFormatted(x, pos, n, format, args, again);
    va_end(again);
    return result;
}

ZelUint Clip(ZelUint size, ZelUint pos, ZelUint count)
{
    return std::min(count, size - pos);
}

ZelInt CompareBytes(const char *a, ZelUint64 aLen, const char *b, ZelUint64 bLen)
{
    const ZelUint64 m = std::min(aLen, bLen);
    if (m != 0) {
        const int r = std::memcmp(a, b, m);
        if (r != 0) return r;
    }
    // The size difference, held within 32 bits so that its sign stays right for huge texts.
    const auto d = static_cast<std::int64_t>(aLen) - static_cast<std::int64_t>(bLen);
    return static_cast<ZelInt>(std::clamp<std::int64_t>(d, std::numeric_limits<ZelInt>::min(),
                                                        std::numeric_limits<ZelInt>::max()));
}

} // namespace

// =============================================================================================
// Construction, destruction, exchange

ZelString *ZelStringConstructDefault(ZelString *x, ZelAllocator *allocator)
{
    x->allocator = allocator;
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
    return x;
}

ZelString *ZelStringConstructCopy(ZelString *x, const ZelString *src)
{
    return ConstructBytes(x, ZelStringCStr(src), src->size, src->allocator);
}

ZelString *ZelStringConstructCStr(ZelString *x, const char *s, ZelAllocator *allocator)
{
    return ConstructBytes(x, s, std::strlen(s), allocator);
}

ZelString *ZelStringConstructCStrLen(ZelString *x, const char *s, ZelUint len, ZelAllocator *allocator)
{
    return ConstructBytes(x, s, len, allocator);
}

ZelString *ZelStringConstructSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count,
                                       ZelAllocator *allocator)
{
    if (pos > src->size) return FailConstruction(x);
    return ConstructBytes(x, ZelStringCStr(src) + pos, Clip(src->size, pos, count), allocator);
}

ZelString *ZelStringConstructVFormatted(ZelString *x, const char *format, va_list args, ZelAllocator *allocator)
{
    va_list again;
    va_copy(again, args);
    const ZelInt formatted_length = ZelVSNPrintf(nullptr, 0, format, args);
    ZelString *result = ZelStringConstructDefault(x, allocator);
    if (formatted_length != 0) {
        const auto f = static_cast<ZelUint>(formatted_length);
        char *block = WithinLimit(allocator, f) ? AllocateBlock(allocator, f) : nullptr;
        if (block == nullptr) {
            result = FailConstruction(x);
        } else {
            const ZelInt formatted_length_2 = ZelVSNPrintf(block, static_cast<ZelSizeT>(f) + 1, format, again);
            ZEL_ASSERT_TEXT(formatted_length_2 == formatted_length, "formatted_length_2 == formatted_length",
                            "ZelStringConstructVFormatted", kFile);
            x->buf = block;
            x->capacity = f;
            x->size = f;
            block[f] = '\0';
        }
    }
    va_end(again);
    return result;
}

ZelString *ZelStringConstructFormatted(ZelString *x, ZelAllocator *allocator, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = ZelStringConstructVFormatted(x, format, args, allocator);
    va_end(args);
    return result;
}

void ZelStringDestruct(ZelString *x)
{
    FreeBlock(x);
    x->allocator = nullptr;
    x->buf = nullptr;
    x->size = 0;
    x->capacity = 0;
}

ZelBool ZelStringSwap(ZelString *x, ZelString *other)
{
    if (x != other) std::swap(*x, *other);
    return true;
}

// =============================================================================================
// Assignment

ZelString *ZelStringAssign(ZelString *x, const ZelString *src)
{
    if (x == src) return x;
    return AssignBytes(x, ZelStringCStr(src), src->size);
}

ZelString *ZelStringAssignCStr(ZelString *x, const char *s)
{
    return AssignBytes(x, s, std::strlen(s));
}

ZelString *ZelStringAssignCStrLen(ZelString *x, const char *s, ZelUint len)
{
    return AssignBytes(x, s, len);
}

ZelString *ZelStringAssignSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count)
{
    if (pos > src->size) return nullptr;
    return AssignBytes(x, ZelStringCStr(src) + pos, Clip(src->size, pos, count));
}

ZelString *ZelStringAssignChar(ZelString *x, char c)
{
    return AssignBytes(x, &c, 1);
}

ZelString *ZelStringAssignVFormatted(ZelString *x, const char *format, va_list args)
{
    return StringDoReplaceVFormatted(x, 0, x->size, format, args);
}

ZelString *ZelStringAssignFormatted(ZelString *x, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = StringDoReplaceVFormatted(x, 0, x->size, format, args);
    va_end(args);
    return result;
}

ZelString *ZelStringAssignUcs4(ZelString *x, const ZelUint *codes)
{
    // The converter writes outSize - 1 bytes at most and a terminator, so a block of capacity + 1
    // bytes takes an encoding of up to capacity bytes (held to what a 32-bit size can say).
    const auto outSize = [](const ZelString *s) {
        return static_cast<ZelUint>(std::min<ZelUint64>(static_cast<ZelUint64>(s->capacity) + 1, kMaxText));
    };
    const bool hadBlock = OwnsBlock(x) && x->capacity != 0;
    ZelUint utf8Len = 0;
    const bool encoded = hadBlock ? Ucs4ToUtf8(codes, x->buf, outSize(x), &utf8Len) : Ucs4ToUtf8(codes, nullptr, 0, &utf8Len);
    if (!encoded) {
        x->size = 0;
        Terminate(x);
        return nullptr;
    }
    if (hadBlock ? utf8Len < outSize(x) : utf8Len == 0) {
        x->size = utf8Len;
        Terminate(x);
        return x;
    }
    // A text whose terminator a 32-bit size cannot place is refused like any oversized text.
    if (utf8Len >= kMaxText || !ZelStringReserve(x, utf8Len)) {
        if (hadBlock) {
            // The first pass wrote over the old text: leave an empty text, not a fragment.
            x->size = 0;
            Terminate(x);
        }
        return nullptr;
    }
    ZelUint secondLen = 0;
    if (!Ucs4ToUtf8(codes, x->buf, outSize(x), &secondLen)) {
        x->size = 0;
        Terminate(x);
        return nullptr;
    }
    ZEL_ASSERT_TEXT(secondLen <= ZelStringCapacity(x), "utf8Len <= ZelStringCapacity(x)", "ZelStringAssignUcs4", kFile);
    x->size = secondLen;
    Terminate(x);
    return x;
}

// =============================================================================================
// Appending

// The header's inline appends stand in for these names inside the library; the exported
// functions keep them for programs outside it (the parentheses keep the macros away).
ZelString *(ZelStringAppend)(ZelString *x, const ZelString *src)
{
    return StringDoAppend(x, ZelStringCStr(src), src->size);
}

ZelString *(ZelStringAppendCStr)(ZelString *x, const char *s)
{
    return StringDoAppend(x, s, std::strlen(s));
}

ZelString *(ZelStringAppendCStrLen)(ZelString *x, const char *s, ZelUint len)
{
    return StringDoAppend(x, s, len);
}

ZelString *ZelStringAppendGrow_(ZelString *x, const char *src, ZelUint len)
{
    return StringDoAppend(x, src, len);
}

ZelString *ZelStringAppendSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count)
{
    if (pos > src->size) return nullptr;
    return StringDoAppend(x, ZelStringCStr(src) + pos, Clip(src->size, pos, count));
}

ZelString *(ZelStringAppendChar)(ZelString *x, char c)
{
    return StringDoAppend(x, &c, 1);
}

ZelString *ZelStringAppendN(ZelString *x, ZelUint count, char c)
{
    if (count == 0) return x;
    if (count == 1) return StringDoAppend(x, &c, 1);
    const ZelUint old_size = x->size;
    ZEL_ASSERT_TEXT(old_size == 0 || (x->buf != nullptr && x->buf != zelStringEmptyStr_),
                    "old_size == 0 || (x->buf != NULL && x->buf != zelStringEmptyStr_)", "ZelStringAppendN", kFile);
    const ZelUint64 need = static_cast<ZelUint64>(old_size) + count;
    if (Fits(x, need)) {
        std::memset(x->buf + old_size, static_cast<unsigned char>(c), count);
        x->size = static_cast<ZelUint>(need);
        Terminate(x);
        return x;
    }
    ZelUint capacity = 0;
    if (!GrowthCapacity(x->allocator, need, x->capacity, &capacity)) return nullptr;
    if (!Rebuild(x, capacity, old_size, 0, count,
                 [&](char *d) { std::memset(d, static_cast<unsigned char>(c), count); }))
        return nullptr;
    return x;
}

ZelString *ZelStringAppendFormatted(ZelString *x, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = StringDoReplaceVFormatted(x, x->size, 0, format, args);
    va_end(args);
    return result;
}

// =============================================================================================
// Insertion and replacement

char *ZelStringInsert(ZelString *x, const char *it, const char *c)
{
    const auto pos = static_cast<ZelUint64>(it - ZelStringCStr(x));
    ZEL_ASSERT(pos <= x->size, kFile);
    if (StringDoReplace(x, static_cast<ZelUint>(pos), 0, c, 1) == nullptr) return nullptr;
    return const_cast<char *>(ZelStringCStr(x)) + pos;
}

ZelString *ZelStringInsertCStr(ZelString *x, ZelUint pos, const char *s)
{
    if (pos > x->size) return nullptr;
    return StringDoReplace(x, pos, 0, s, std::strlen(s));
}

ZelString *ZelStringInsertChar(ZelString *x, ZelUint pos, char c)
{
    if (pos > x->size) return nullptr;
    return StringDoReplace(x, pos, 0, &c, 1);
}

ZelString *ZelStringInsertFormatted(ZelString *x, ZelUint pos, const char *format, ...)
{
    if (pos > x->size) return nullptr;
    va_list args;
    va_start(args, format);
    ZelString *result = StringDoReplaceVFormatted(x, pos, 0, format, args);
    va_end(args);
    return result;
}

ZelString *ZelStringReplace(ZelString *x, ZelUint pos, ZelUint count, const ZelString *src)
{
    if (pos > x->size) return nullptr;
    return StringDoReplace(x, pos, Clip(x->size, pos, count), ZelStringCStr(src), src->size);
}

ZelString *ZelStringReplaceSubstring(ZelString *x, ZelUint pos, ZelUint count, const ZelString *src, ZelUint srcPos,
                                     ZelUint srcCount)
{
    if (pos > x->size || srcPos > src->size) return nullptr;
    return StringDoReplace(x, pos, Clip(x->size, pos, count), ZelStringCStr(src) + srcPos,
                           Clip(src->size, srcPos, srcCount));
}

ZelString *ZelStringReplaceChar(ZelString *x, ZelUint pos, ZelUint count, char c)
{
    if (pos > x->size) return nullptr;
    return StringDoReplace(x, pos, Clip(x->size, pos, count), &c, 1);
}

// =============================================================================================
// Erasure (never allocates; the block stays)

char *ZelStringErase(ZelString *x, const char *it)
{
    const auto i = static_cast<ZelUint64>(it - ZelStringCStr(x));
    ZEL_ASSERT(i < x->size, kFile);
    const auto pos = static_cast<ZelUint>(i);
    if (pos + 1 < x->size) std::memmove(x->buf + pos, x->buf + pos + 1, x->size - pos - 1);
    --x->size;
    Terminate(x);
    return const_cast<char *>(ZelStringCStr(x)) + pos;
}

ZelString *ZelStringEraseN(ZelString *x, ZelUint pos, ZelUint count)
{
    if (pos > x->size) return nullptr;
    const ZelUint m = Clip(x->size, pos, count);
    if (m != 0 && pos + m < x->size) std::memmove(x->buf + pos, x->buf + pos + m, x->size - pos - m);
    x->size -= m;
    Terminate(x);
    return x;
}

char *ZelStringEraseRange(ZelString *x, const char *first, const char *last)
{
    const char *text = ZelStringCStr(x);
    ZEL_ASSERT(first >= text && first <= last && last <= text + x->size, kFile);
    const auto i = static_cast<ZelUint>(first - text);
    const auto m = static_cast<ZelUint>(last - first);
    if (m != 0 && i + m < x->size) std::memmove(x->buf + i, x->buf + i + m, x->size - i - m);
    x->size -= m;
    Terminate(x);
    return const_cast<char *>(ZelStringCStr(x)) + i;
}

// =============================================================================================
// Storage

ZelBool ZelStringReserve(ZelString *x, ZelUint count)
{
    const ZelUint target = std::max(count, x->size);
    if (target == 0) {
        FreeBlock(x);
        x->buf = nullptr;
        x->capacity = 0;
        return true;
    }
    if (!WithinLimit(x->allocator, target)) return false;
    ZelUint capacity = target;
    if (target > x->size && !GrowthCapacity(x->allocator, target, x->size, &capacity)) return false;
    char *block = AllocateBlock(x->allocator, capacity);
    if (block == nullptr) return false;
    if (OwnsBlock(x)) {
        std::memcpy(block, x->buf, static_cast<ZelSizeT>(x->size) + 1);
        FreeBlock(x);
    } else {
        block[0] = '\0';
    }
    x->buf = block;
    x->capacity = capacity;
    return true;
}

ZelBool ZelStringResize(ZelString *x, ZelUint size, const char *fill)
{
    if (size < x->size) {
        x->size = size;
        Terminate(x);
        return true;
    }
    if (size == x->size) return true;
    return ZelStringAppendN(x, size - x->size, *fill) != nullptr;
}

void ZelStringAddLength(ZelString *x, ZelUint count)
{
    // The caller wrote count bytes after the text inside the block.
    ZEL_ASSERT(count <= x->capacity - x->size, kFile);
    x->size += count;
    Terminate(x);
}

// =============================================================================================
// Equality, ordering, hashing

ZelBool ZelStringEqual(const ZelString *x, const ZelString *other)
{
    return x->size == other->size && std::memcmp(ZelStringCStr(x), ZelStringCStr(other), x->size) == 0;
}

ZelBool ZelStringEqualCStr(const ZelString *x, const char *s)
{
    return std::strlen(s) == x->size && std::memcmp(ZelStringCStr(x), s, x->size) == 0;
}

ZelBool ZelStringEqualCStrLen(const ZelString *x, const char *s, ZelUint len)
{
    return len == x->size && std::memcmp(ZelStringCStr(x), s, len) == 0;
}

ZelInt ZelStringCompare(const ZelString *x, const ZelString *other)
{
    return CompareBytes(ZelStringCStr(x), x->size, ZelStringCStr(other), other->size);
}

ZelInt ZelStringCompareCStr(const ZelString *x, const char *s)
{
    return CompareBytes(ZelStringCStr(x), x->size, s, std::strlen(s));
}

ZelUint ZelStringHash(const ZelString *x)
{
    // Each byte counts as a signed 8-bit value; the arithmetic wraps modulo 2^32.
    // Eight bytes per step give the same sum without one multiply-add waiting on the next:
    // h * 33^8 + b0 * 33^7 + ... + b6 * 33 + b7, the byte terms independent of each other.
    constexpr ZelUint k1 = 33u, k2 = k1 * 33u, k3 = k2 * 33u, k4 = k3 * 33u, k5 = k4 * 33u, k6 = k5 * 33u,
                      k7 = k6 * 33u, k8 = k7 * 33u;
    const char *p = ZelStringCStr(x);
    const auto byte = [p](ZelUint i) { return static_cast<ZelUint>(static_cast<ZelInt>(static_cast<signed char>(p[i]))); };
    const ZelUint n = x->size;
    ZelUint h = 0;
    ZelUint i = 0;
#ifdef __SSE2__
    // Sixteen bytes per step in vectors: each byte's weight 33^(15 - k) is split into two 16-bit
    // halves for the 16-bit multiply-add, the low half taken as signed (the high half makes up
    // for it); the sums wrap modulo 2^32 like the definition.
    static constexpr auto kWeights = [] {
        struct {
            alignas(16) ZelInt16 lo[16];
            alignas(16) ZelInt16 hi[16];
        } w{};
        ZelUint power = 1;
        for (int k = 15; k >= 0; --k) {
            const ZelUint low = power & 0xFFFFu;
            const ZelUint high = ((power >> 16) + (low >= 0x8000u ? 1u : 0u)) & 0xFFFFu;
            w.lo[k] = static_cast<ZelInt16>(low);
            w.hi[k] = static_cast<ZelInt16>(high);
            power *= 33u;
        }
        return w;
    }();
    constexpr ZelUint k16 = k8 * k8;
    const __m128i lo0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kWeights.lo));
    const __m128i lo1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kWeights.lo + 8));
    const __m128i hi0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kWeights.hi));
    const __m128i hi1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kWeights.hi + 8));
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
        const __m128i a = _mm_unpacklo_epi8(v, sign); // bytes 0..7 as signed 16-bit values
        const __m128i b = _mm_unpackhi_epi8(v, sign); // bytes 8..15
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(a, lo0), _mm_madd_epi16(b, lo1));
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(a, hi0), _mm_madd_epi16(b, hi1));
        __m128i sum = _mm_add_epi32(low, _mm_slli_epi32(high, 16));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        h = h * k16 + static_cast<ZelUint>(_mm_cvtsi128_si32(sum));
    }
#endif
    for (; n - i >= 8; i += 8) {
        h = h * k8 + (byte(i) * k7 + byte(i + 1) * k6 + byte(i + 2) * k5 + byte(i + 3) * k4) +
            (byte(i + 4) * k3 + byte(i + 5) * k2 + byte(i + 6) * k1 + byte(i + 7));
    }
    for (; i < n; ++i) h = h * 33u + byte(i);
    return h;
}

// =============================================================================================
// Searching

ZelUint ZelStringFindChar(const ZelString *x, ZelUint start, char c)
{
    if (start >= x->size) return ZEL_NPOS;
    const char *p = ZelStringCStr(x);
    const void *hit = std::memchr(p + start, static_cast<unsigned char>(c), x->size - start);
    return hit == nullptr ? ZEL_NPOS : static_cast<ZelUint>(static_cast<const char *>(hit) - p);
}

ZelUint ZelStringFindFirstNotOfChar(const ZelString *x, ZelUint start, char c)
{
    const char *p = ZelStringCStr(x);
    for (ZelUint i = start; i < x->size; ++i)
        if (p[i] != c) return i;
    return ZEL_NPOS;
}

ZelUint ZelStringFindFirstOfCStrLen(const ZelString *x, ZelUint start, const char *set, ZelUint setLen)
{
    if (start >= x->size || setLen == 0) return ZEL_NPOS;
    bool inSet[256] = {};
    for (ZelUint j = 0; j < setLen; ++j) inSet[static_cast<unsigned char>(set[j])] = true;
    const char *p = ZelStringCStr(x);
    for (ZelUint i = start; i < x->size; ++i)
        if (inSet[static_cast<unsigned char>(p[i])]) return i;
    return ZEL_NPOS;
}

ZelUint ZelStringFindLastChar(const ZelString *x, ZelUint start, char c)
{
    if (x->size == 0) return ZEL_NPOS;
    const char *p = ZelStringCStr(x);
    for (ZelUint i = std::min(start, x->size - 1) + 1; i-- > 0;)
        if (p[i] == c) return i;
    return ZEL_NPOS;
}

ZelUint ZelStringFindLastNotOfChar(const ZelString *x, ZelUint start, char c)
{
    if (x->size == 0) return ZEL_NPOS;
    const char *p = ZelStringCStr(x);
    for (ZelUint i = std::min(start, x->size - 1) + 1; i-- > 0;)
        if (p[i] != c) return i;
    return ZEL_NPOS;
}

ZelUint ZelStringFindCStrLen(const ZelString *x, const char *s, ZelUint len)
{
    // An empty search text is found at position 0, as memmem reports it.
    const char *text = ZelStringCStr(x);
    const char *p = static_cast<const char *>(memmem(text, x->size, s, len));
    ZEL_ASSERT_TEXT(p == nullptr || p >= text, "p == NULL || p >= x->buf", "ZelStringFindCStrLen", kFile);
    return p == nullptr ? ZEL_NPOS : static_cast<ZelUint>(p - text);
}

ZelUint ZelStringFindCStr(const ZelString *x, const char *s)
{
    const ZelSizeT len = std::strlen(s);
    if (len > x->size) return ZEL_NPOS;
    return ZelStringFindCStrLen(x, s, static_cast<ZelUint>(len));
}
