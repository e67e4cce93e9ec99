// Restrictions of simple types beyond enumerations, and the namespace constraints of element
// wildcards.
//
// A restricted simple type keeps its base's value and conversion; its simple type record hands
// a facet record to its validator, which runs the base type's check and then the facets: a
// length, a minimum and a maximum length (in characters for text, in decoded bytes for
// data buffers), bounds on the value (inclusive or exclusive, compared as the base's number
// kind) and patterns. A pattern is compiled by the generator into a small automaton that is run
// over the text's characters without recursion and without backtracking, so that any text is
// checked in time proportional to its length times the automaton's size.
//
// A wildcard's constraint is the namespace field of its particle: empty (or NULL) admits every
// element; "##other:" followed by a namespace admits elements in any namespace but that one
// (and not elements without a namespace); otherwise it is a list, separated by spaces, of the
// admitted namespaces, where "##local" stands for elements without a namespace.
#ifndef ZEL_XML_XSD_FACETS_H
#define ZEL_XML_XSD_FACETS_H

#include "Utils/ZelString.h"
#include "Xml/ZelXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One state of a pattern automaton: kind 0 takes one character in its ranges (or, negated,
   outside them) and goes to out; kind 1 goes to out and to out1 without a character; kind 2
   accepts. */
typedef struct ZelXsdPatternState {
    ZelUint32 kind;
    ZelUint32 out;
    ZelUint32 out1;
    ZelUint32 firstRange;
    ZelUint32 rangeCount;
    ZelUint32 negate;
} ZelXsdPatternState;

typedef struct ZelXsdPatternRange {
    ZelUint32 lo; /* code points, inclusive */
    ZelUint32 hi;
} ZelXsdPatternRange;

typedef struct ZelXsdPattern {
    const char *source; /* the pattern as the schema writes it */
    const ZelXsdPatternState *states;
    ZelUint32 count;
    ZelUint32 start;
    const ZelXsdPatternRange *ranges;
} ZelXsdPattern;

#define ZEL_XSDFACET_Length 0x01u
#define ZEL_XSDFACET_MinLength 0x02u
#define ZEL_XSDFACET_MaxLength 0x04u
#define ZEL_XSDFACET_MinInclusive 0x08u
#define ZEL_XSDFACET_MinExclusive 0x10u
#define ZEL_XSDFACET_MaxInclusive 0x20u
#define ZEL_XSDFACET_MaxExclusive 0x40u

/* How bounds compare: the number kind of the base type. */
typedef enum ZelXsdNumberKind {
    ZEL_XSDNUMBERKIND_None = 0,
    ZEL_XSDNUMBERKIND_Signed = 1,   /* ZelInt, ZelInt8, ZelInt64 */
    ZEL_XSDNUMBERKIND_Unsigned = 2, /* ZelUint, ZelUint8, ZelUint16, ZelUint64 */
    ZEL_XSDNUMBERKIND_Float = 3     /* ZelFloat64 */
} ZelXsdNumberKind;

typedef struct ZelXsdBound {
    ZelInt64 s;
    ZelUint64 u;
    ZelFloat64 f;
} ZelXsdBound;

typedef struct ZelXsdFacets {
    const ZelXsdBaseType *base; /* its validator runs first */
    ZelUint32 flags;            /* ZEL_XSDFACET_* */
    ZelUint32 length;
    ZelUint32 minLength;
    ZelUint32 maxLength;
    ZelUint32 numberKind; /* ZelXsdNumberKind */
    ZelXsdBound min;
    ZelXsdBound max;
    ZelUint32 lengthInBytes; /* 1: lengths count decoded bytes (Base64 data) */
    ZelUint32 patternCount;   /* the text must match one of them */
    const ZelXsdPattern *const *patterns;
} ZelXsdFacets;

/* Whether the whole text matches the pattern; false too when the scratch state cannot be
   allocated from the allocator. */
ZEL_EXPORT ZelBool ZelXsdPatternMatch(const ZelXsdPattern *pattern, const char *text, ZelUint length, ZelAllocator *allocator);

/* The validator of restricted types: facetData is a ZelXsdFacets. */
ZEL_EXPORT ZelBool ZelXsdFacetsValidate(const void *facetData, const ZelString *text);

/* Whether a wildcard with this constraint admits an element of the namespace ns (NULL for an
   element without a namespace). */
ZEL_EXPORT ZelBool ZelXsdWildcardAdmits(const char *constraint, const char *ns);

#ifdef __cplusplus
}
#endif

#endif
