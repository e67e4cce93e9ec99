// ZelString: the system's byte string. A growable run of bytes in a block from the string's own
// allocator, always followed by a zero byte; by convention UTF-8, never interpreted here.
#ifndef ZEL_UTILS_STRING_H
#define ZEL_UTILS_STRING_H

#include <stdarg.h>

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The shared read-only empty text; never written, never given to an allocator. Programs outside
   the project (ZEL_INTERNAL undefined) read an empty literal instead: the library keeps the name. */
#ifdef ZEL_INTERNAL
extern const char zelStringEmptyStr_[1];
#define ZEL_STRING_EMPTY_TEXT_ zelStringEmptyStr_
#else
#define ZEL_STRING_EMPTY_TEXT_ ""
#endif

typedef struct ZelString {
    ZelAllocator *allocator;
    char *buf;       /* NULL, zelStringEmptyStr_, or an own block of capacity + 1 bytes */
    ZelUint size;    /* bytes of text, terminator not counted */
    ZelUint capacity; /* bytes of text the own block holds; 0 without an own block */
} ZelString;

static inline ZelUint ZelStringLength(const ZelString *x) { return x->size; }
static inline ZelUint ZelStringCapacity(const ZelString *x) { return x->capacity; }
static inline const char *ZelStringCStr(const ZelString *x) { return x->buf != NULL ? x->buf : ZEL_STRING_EMPTY_TEXT_; }

/* Construction, destruction, exchange */
ZEL_EXPORT ZelString *ZelStringConstructDefault(ZelString *x, ZelAllocator *allocator);
ZEL_EXPORT ZelString *ZelStringConstructCopy(ZelString *x, const ZelString *src);
ZEL_EXPORT ZelString *ZelStringConstructCStr(ZelString *x, const char *s, ZelAllocator *allocator);
ZEL_EXPORT ZelString *ZelStringConstructCStrLen(ZelString *x, const char *s, ZelUint len, ZelAllocator *allocator);
ZEL_EXPORT ZelString *ZelStringConstructSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count, ZelAllocator *allocator);
ZEL_EXPORT ZelString *ZelStringConstructFormatted(ZelString *x, ZelAllocator *allocator, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
ZEL_EXPORT ZelString *ZelStringConstructVFormatted(ZelString *x, const char *format, va_list args, ZelAllocator *allocator)
    __attribute__((format(printf, 2, 0)));
ZEL_EXPORT void ZelStringDestruct(ZelString *x);
ZEL_EXPORT ZelBool ZelStringSwap(ZelString *x, ZelString *other);

/* Assignment */
ZEL_EXPORT ZelString *ZelStringAssign(ZelString *x, const ZelString *src);
ZEL_EXPORT ZelString *ZelStringAssignCStr(ZelString *x, const char *s);
ZEL_EXPORT ZelString *ZelStringAssignCStrLen(ZelString *x, const char *s, ZelUint len);
ZEL_EXPORT ZelString *ZelStringAssignSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count);
ZEL_EXPORT ZelString *ZelStringAssignChar(ZelString *x, char c);
ZEL_EXPORT ZelString *ZelStringAssignFormatted(ZelString *x, const char *format, ...) __attribute__((format(printf, 2, 3)));
ZEL_EXPORT ZelString *ZelStringAssignVFormatted(ZelString *x, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
/* The UTF-8 encoding of a zero-terminated array of code points; NULL (string emptied) on a
   code point that UTF-8 cannot carry. */
ZEL_EXPORT ZelString *ZelStringAssignUcs4(ZelString *x, const ZelUint *codes);

/* Appending */
ZEL_EXPORT ZelString *ZelStringAppend(ZelString *x, const ZelString *src);
ZEL_EXPORT ZelString *ZelStringAppendCStr(ZelString *x, const char *s);
ZEL_EXPORT ZelString *ZelStringAppendCStrLen(ZelString *x, const char *s, ZelUint len);
ZEL_EXPORT ZelString *ZelStringAppendSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count);
ZEL_EXPORT ZelString *ZelStringAppendChar(ZelString *x, char c);
ZEL_EXPORT ZelString *ZelStringAppendN(ZelString *x, ZelUint count, char c);
ZEL_EXPORT ZelString *ZelStringAppendFormatted(ZelString *x, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef ZEL_INTERNAL
/* Appending while the block has room costs no call: the library's own code appends inline and
   leaves only growth (and every unusual state: no block, the assertion of a non-empty string
   without one) to the out-of-line append core. Programs outside the library call the exported
   functions above, which behave the same. */
ZelString *ZelStringAppendGrow_(ZelString *x, const char *src, ZelUint len);

/* g++ cannot see that a length longer than the source never reaches the copy (the record's
   capacity refuses it first) and would warn at every such caller. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
static inline ZelString *ZelStringAppendBytesInline_(ZelString *x, const char *src, ZelUint len)
{
    /* In 64 bits: a size beyond the capacity (no block) never passes for room. A source inside
       the text ends where the new bytes begin, so the copy never overlaps. */
    const ZelUint n = x->size;
    if (len != 0 && (ZelUint64)n + len <= x->capacity) {
        /* The size is read once and stored once: a byte store may alias the record. */
        char *b = x->buf;
        __builtin_memcpy(b + n, src, len);
        b[n + len] = '\0';
        x->size = n + len;
        return x;
    }
    return ZelStringAppendGrow_(x, src, len);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

static inline ZelString *ZelStringAppendCharInline_(ZelString *x, char c)
{
    const ZelUint n = x->size;
    if (n < x->capacity) {
        char *b = x->buf;
        b[n] = c;
        b[n + 1] = '\0';
        x->size = n + 1;
        return x;
    }
    return ZelStringAppendGrow_(x, &c, 1);
}

#define ZelStringAppend(x, src) ZelStringAppendStringInline_((x), (src))
static inline ZelString *ZelStringAppendStringInline_(ZelString *x, const ZelString *src)
{
    return ZelStringAppendBytesInline_(x, ZelStringCStr(src), src->size);
}
/* A literal's length is known where it is written. */
#define ZelStringAppendCStr(x, s) ZelStringAppendCStrInline_((x), (s))
static inline ZelString *ZelStringAppendCStrInline_(ZelString *x, const char *s)
{
    return ZelStringAppendBytesInline_(x, s, (ZelUint)__builtin_strlen(s));
}
#define ZelStringAppendCStrLen(x, s, len) ZelStringAppendBytesInline_((x), (s), (len))
#define ZelStringAppendChar(x, c) ZelStringAppendCharInline_((x), (c))
#endif

/* Insertion and replacement */
ZEL_EXPORT char *ZelStringInsert(ZelString *x, const char *it, const char *c);
ZEL_EXPORT ZelString *ZelStringInsertCStr(ZelString *x, ZelUint pos, const char *s);
ZEL_EXPORT ZelString *ZelStringInsertChar(ZelString *x, ZelUint pos, char c);
ZEL_EXPORT ZelString *ZelStringInsertFormatted(ZelString *x, ZelUint pos, const char *format, ...) __attribute__((format(printf, 3, 4)));
ZEL_EXPORT ZelString *ZelStringReplace(ZelString *x, ZelUint pos, ZelUint count, const ZelString *src);
ZEL_EXPORT ZelString *ZelStringReplaceSubstring(ZelString *x, ZelUint pos, ZelUint count, const ZelString *src, ZelUint srcPos, ZelUint srcCount);
ZEL_EXPORT ZelString *ZelStringReplaceChar(ZelString *x, ZelUint pos, ZelUint count, char c);

/* Erasure */
ZEL_EXPORT char *ZelStringErase(ZelString *x, const char *it);
ZEL_EXPORT ZelString *ZelStringEraseN(ZelString *x, ZelUint pos, ZelUint count);
ZEL_EXPORT char *ZelStringEraseRange(ZelString *x, const char *first, const char *last);

/* Storage */
ZEL_EXPORT ZelBool ZelStringReserve(ZelString *x, ZelUint count);
ZEL_EXPORT ZelBool ZelStringResize(ZelString *x, ZelUint size, const char *fill);
ZEL_EXPORT void ZelStringAddLength(ZelString *x, ZelUint count);

/* Equality, ordering, hashing */
ZEL_EXPORT ZelBool ZelStringEqual(const ZelString *x, const ZelString *other);
ZEL_EXPORT ZelBool ZelStringEqualCStr(const ZelString *x, const char *s);
ZEL_EXPORT ZelBool ZelStringEqualCStrLen(const ZelString *x, const char *s, ZelUint len);
ZEL_EXPORT ZelInt ZelStringCompare(const ZelString *x, const ZelString *other);
ZEL_EXPORT ZelInt ZelStringCompareCStr(const ZelString *x, const char *s);
ZEL_EXPORT ZelUint ZelStringHash(const ZelString *x);

/* Searching; a missing match is ZEL_NPOS (0xFFFFFFFF) */
ZEL_EXPORT ZelUint ZelStringFindChar(const ZelString *x, ZelUint start, char c);
ZEL_EXPORT ZelUint ZelStringFindFirstNotOfChar(const ZelString *x, ZelUint start, char c);
ZEL_EXPORT ZelUint ZelStringFindFirstOfCStrLen(const ZelString *x, ZelUint start, const char *set, ZelUint setLen);
ZEL_EXPORT ZelUint ZelStringFindLastChar(const ZelString *x, ZelUint start, char c);
ZEL_EXPORT ZelUint ZelStringFindLastNotOfChar(const ZelString *x, ZelUint start, char c);
ZEL_EXPORT ZelUint ZelStringFindCStrLen(const ZelString *x, const char *s, ZelUint len);
ZEL_EXPORT ZelUint ZelStringFindCStr(const ZelString *x, const char *s);

#ifdef __cplusplus
}
#endif

#endif
