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

/* The shared read-only empty text; never written, never given to an allocator. */
extern const char zelStringEmptyStr_[1];

typedef struct ZelString {
    ZelAllocator *allocator;
    char *buf;       /* NULL, zelStringEmptyStr_, or an own block of capacity + 1 bytes */
    ZelUint size;    /* bytes of text, terminator not counted */
    ZelUint capacity; /* bytes of text the own block holds; 0 without an own block */
} ZelString;

static inline ZelUint ZelStringLength(const ZelString *x) { return x->size; }
static inline ZelUint ZelStringCapacity(const ZelString *x) { return x->capacity; }
static inline const char *ZelStringCStr(const ZelString *x) { return x->buf != NULL ? x->buf : zelStringEmptyStr_; }

/* Construction, destruction, exchange */
ZelString *ZelStringConstructDefault(ZelString *x, ZelAllocator *allocator);
ZelString *ZelStringConstructCopy(ZelString *x, const ZelString *src);
ZelString *ZelStringConstructCStr(ZelString *x, const char *s, ZelAllocator *allocator);
ZelString *ZelStringConstructCStrLen(ZelString *x, const char *s, ZelUint len, ZelAllocator *allocator);
ZelString *ZelStringConstructSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count, ZelAllocator *allocator);
ZelString *ZelStringConstructFormatted(ZelString *x, ZelAllocator *allocator, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
ZelString *ZelStringConstructVFormatted(ZelString *x, const char *format, va_list args, ZelAllocator *allocator)
    __attribute__((format(printf, 2, 0)));
void ZelStringDestruct(ZelString *x);
ZelBool ZelStringSwap(ZelString *x, ZelString *other);

/* Assignment */
ZelString *ZelStringAssign(ZelString *x, const ZelString *src);
ZelString *ZelStringAssignCStr(ZelString *x, const char *s);
ZelString *ZelStringAssignCStrLen(ZelString *x, const char *s, ZelUint len);
ZelString *ZelStringAssignSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count);
ZelString *ZelStringAssignChar(ZelString *x, char c);
ZelString *ZelStringAssignFormatted(ZelString *x, const char *format, ...) __attribute__((format(printf, 2, 3)));
ZelString *ZelStringAssignVFormatted(ZelString *x, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
/* The UTF-8 encoding of a zero-terminated array of code points; NULL (string emptied) on a
   code point that UTF-8 cannot carry. */
ZelString *ZelStringAssignUcs4(ZelString *x, const ZelUint *codes);

/* Appending */
ZelString *ZelStringAppend(ZelString *x, const ZelString *src);
ZelString *ZelStringAppendCStr(ZelString *x, const char *s);
ZelString *ZelStringAppendCStrLen(ZelString *x, const char *s, ZelUint len);
ZelString *ZelStringAppendSubstring(ZelString *x, const ZelString *src, ZelUint pos, ZelUint count);
ZelString *ZelStringAppendChar(ZelString *x, char c);
ZelString *ZelStringAppendN(ZelString *x, ZelUint count, char c);
ZelString *ZelStringAppendFormatted(ZelString *x, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Insertion and replacement */
char *ZelStringInsert(ZelString *x, const char *it, const char *c);
ZelString *ZelStringInsertCStr(ZelString *x, ZelUint pos, const char *s);
ZelString *ZelStringInsertChar(ZelString *x, ZelUint pos, char c);
ZelString *ZelStringInsertFormatted(ZelString *x, ZelUint pos, const char *format, ...) __attribute__((format(printf, 3, 4)));
ZelString *ZelStringReplace(ZelString *x, ZelUint pos, ZelUint count, const ZelString *src);
ZelString *ZelStringReplaceSubstring(ZelString *x, ZelUint pos, ZelUint count, const ZelString *src, ZelUint srcPos, ZelUint srcCount);
ZelString *ZelStringReplaceChar(ZelString *x, ZelUint pos, ZelUint count, char c);

/* Erasure */
char *ZelStringErase(ZelString *x, const char *it);
ZelString *ZelStringEraseN(ZelString *x, ZelUint pos, ZelUint count);
char *ZelStringEraseRange(ZelString *x, const char *first, const char *last);

/* Storage */
ZelBool ZelStringReserve(ZelString *x, ZelUint count);
ZelBool ZelStringResize(ZelString *x, ZelUint size, const char *fill);
void ZelStringAddLength(ZelString *x, ZelUint count);

/* Equality, ordering, hashing */
ZelBool ZelStringEqual(const ZelString *x, const ZelString *other);
ZelBool ZelStringEqualCStr(const ZelString *x, const char *s);
ZelBool ZelStringEqualCStrLen(const ZelString *x, const char *s, ZelUint len);
ZelInt ZelStringCompare(const ZelString *x, const ZelString *other);
ZelInt ZelStringCompareCStr(const ZelString *x, const char *s);
ZelUint ZelStringHash(const ZelString *x);

/* Searching; a missing match is ZEL_NPOS (0xFFFFFFFF) */
ZelUint ZelStringFindChar(const ZelString *x, ZelUint start, char c);
ZelUint ZelStringFindFirstNotOfChar(const ZelString *x, ZelUint start, char c);
ZelUint ZelStringFindFirstOfCStrLen(const ZelString *x, ZelUint start, const char *set, ZelUint setLen);
ZelUint ZelStringFindLastChar(const ZelString *x, ZelUint start, char c);
ZelUint ZelStringFindLastNotOfChar(const ZelString *x, ZelUint start, char c);
ZelUint ZelStringFindCStrLen(const ZelString *x, const char *s, ZelUint len);
ZelUint ZelStringFindCStr(const ZelString *x, const char *s);

#ifdef __cplusplus
}
#endif

#endif
