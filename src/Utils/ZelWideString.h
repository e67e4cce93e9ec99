// ZelWideString: text as 32-bit code points (UCS-4) for code that works on single code points.
// Built like ZelString: a block from the string's own allocator, always followed by a zero code
// point, a shared read-only empty value and the same growth rules. Filled from UTF-8 here and
// turned back into UTF-8 by ZelStringAssignUcs4.
#ifndef ZEL_UTILS_WIDE_STRING_H
#define ZEL_UTILS_WIDE_STRING_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The shared read-only empty text: one zero code point; never written, never given to an allocator. */
extern const ZelUint zelWideStringEmptyStr_[1];

typedef struct ZelWideString {
    ZelAllocator *allocator;
    ZelUint *buf;      /* NULL, zelWideStringEmptyStr_, or an own block of capacity + 1 code points */
    ZelUint size;      /* code points, terminator not counted */
    ZelUint capacity;  /* code points the own block holds; 0 without an own block */
} ZelWideString;

static inline ZelUint ZelWideStringCapacity(const ZelWideString *x) { return x->capacity; }
/* The code points as a zero-terminated array; a string without a buffer reads as the empty value. */
static inline const ZelUint *ZelWideStringCStr(const ZelWideString *x)
{
    return x->buf != NULL ? x->buf : zelWideStringEmptyStr_;
}

ZelWideString *ZelWideStringConstruct(ZelWideString *x, ZelAllocator *allocator);
ZelWideString *ZelWideStringConstructCopy(ZelWideString *x, const ZelWideString *other);
ZelWideString *ZelWideStringConstructUtf8Len(ZelWideString *x, const char *utf8, ZelUint len, ZelAllocator *allocator);
void ZelWideStringDestruct(ZelWideString *x);

ZelWideString *ZelWideStringAssign(ZelWideString *x, const ZelWideString *other);
/* Invalid UTF-8, or no memory for the text: the string is left empty (and terminated when it
   has a block) and the result is NULL. */
ZelWideString *ZelWideStringAssignUtf8(ZelWideString *x, const char *utf8);
ZelWideString *ZelWideStringAssignUtf8Len(ZelWideString *x, const char *utf8, ZelUint len);

ZelBool ZelWideStringReserve(ZelWideString *x, ZelUint count);
ZelWideString *ZelWideStringReplaceUcs4(ZelWideString *x, ZelUint pos, ZelUint count, const ZelUint *text);
ZelWideString *ZelWideStringAppendChar(ZelWideString *x, ZelUint code);
ZelWideString *ZelWideStringAppendUcs4(ZelWideString *x, const ZelUint *text);
ZelWideString *ZelWideStringEraseN(ZelWideString *x, ZelUint pos, ZelUint count);

#ifdef __cplusplus
}
#endif

#endif
