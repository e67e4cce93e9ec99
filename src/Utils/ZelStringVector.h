// The vector of byte strings: every element is a ZelString that the vector owns; copies of
// elements are new strings on the allocator of the string they copy.
#ifndef ZEL_UTILS_STRING_VECTOR_H
#define ZEL_UTILS_STRING_VECTOR_H

#include <stdarg.h>

#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_VECTOR_DECLARE_API(ZelString, ZEL_EXPORT)
ZEL_VECTOR_DECLARE_EQUAL_API(ZelString, ZEL_EXPORT)

/* Named operations on lists of strings (kept free of duplicates, names removed), the bounded
   piecewise formatter of log lines, and the string set. */
ZEL_EXPORT ZelVector_ZelString *ZelStringVectorConstruct(ZelVector_ZelString *v, ZelAllocator *allocator);
ZEL_EXPORT void ZelStringVectorDestruct(ZelVector_ZelString *v);
ZEL_EXPORT ZelSizeT ZelStringVectorSize(const ZelVector_ZelString *v);
ZEL_EXPORT ZelBool ZelStringVectorReserve(ZelVector_ZelString *v, ZelSizeT n);
ZEL_EXPORT ZelBool ZelStringVectorPushBack(ZelVector_ZelString *v, const ZelString *s);
/* v must not be empty. */
ZEL_EXPORT void ZelStringVectorPopBack(ZelVector_ZelString *v);
ZEL_EXPORT ZelString *ZelStringVectorBack(const ZelVector_ZelString *v);
ZEL_EXPORT void ZelStringVectorClear(ZelVector_ZelString *v);
/* Appends a copy of s; with `unique`, an equal string already present (byte-exact) makes this
   a success that adds nothing. False when the storage or the copy fails. */
ZEL_EXPORT ZelBool ZelStringVectorAdd(ZelVector_ZelString *v, const ZelString *s, ZelBool unique);
ZEL_EXPORT ZelBool ZelStringVectorAddCStr(ZelVector_ZelString *v, const char *text, ZelBool unique);
/* Removes the first string equal to s; false when there is none. */
ZEL_EXPORT ZelBool ZelStringVectorRemove(ZelVector_ZelString *v, const ZelString *s);

/* A caller's character array that consecutive formatted pieces are appended to. */
typedef struct ZelStringBuffer {
    char *buffer;
    ZelSizeT capacity; /* bytes of the array */
    ZelSizeT used;     /* bytes of output counted so far; may exceed capacity */
} ZelStringBuffer;

/* Appends the formatted text as far as it fits (always terminated while there is room) and
   counts its full length into `used`; returns that length. */
ZEL_EXPORT ZelInt ZelStringBufferPrintf(ZelStringBuffer *b, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* A node of the string set's height-balanced tree. */
typedef struct ZelStringSetNode {
    ZelString key;
    struct ZelStringSetNode *child[2];
    struct ZelStringSetNode *parent;
    struct ZelStringSetNode **link; /* the child field that refers to this node */
    ZelInt height;
} ZelStringSetNode;

typedef struct ZelStringSet {
    ZelStringSetNode header; /* key never constructed; child[0] is the root */
    ZelSizeT count;
    ZelAllocator *allocator;
} ZelStringSet;

ZEL_EXPORT ZelStringSet *ZelStringSetConstruct(ZelStringSet *set, ZelAllocator *allocator);
/* Gives every node back once. */
ZEL_EXPORT void ZelStringSetDestruct(ZelStringSet *set);
void ZelStringSetDestroyNode_(ZelStringSetNode *node, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
