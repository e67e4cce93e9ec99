// A growable set of small unsigned numbers: one bit per number in a vector of 64-bit words
// (bit i lives in word i / 64 at bit i % 64). A bit beyond the last word is clear; words may be
// zero anywhere, so two sets with the same members may have different word counts.
#ifndef ZEL_UTILS_BIT_SET_H
#define ZEL_UTILS_BIT_SET_H

#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Constructed, copied, assigned and destructed as the vector it is
   (ZelVector_ZelUint64Construct, ...ConstructCopy, ...Assign, ...Destruct). */
typedef ZelVector_ZelUint64 ZelBitSet;

/* Room for n bits without changing the word count; n = 0 touches nothing. */
ZEL_EXPORT ZelBool ZelBitSetReserve(ZelBitSet *set, ZelUint n);
/* False, set unchanged, when the storage cannot grow. */
ZEL_EXPORT ZelBool ZelBitSetSet(ZelBitSet *set, ZelUint i);
/* Sets first to end - 1; false when the storage cannot grow (bits set before stay). */
ZEL_EXPORT ZelBool ZelBitSetSetRange(ZelBitSet *set, ZelUint first, ZelUint end);
/* Always true; never changes the word count. */
ZEL_EXPORT ZelBool ZelBitSetReset(ZelBitSet *set, ZelUint i);
/* x |= y; false when x cannot grow (words combined before stay). Zero words of y never
   lengthen x. x and y may be the same set. */
ZEL_EXPORT ZelBool ZelBitSetOr(ZelBitSet *x, const ZelBitSet *y);
/* x &= y (missing words of y count as 0); x keeps its word count. Always true. */
ZEL_EXPORT ZelBool ZelBitSetAnd(ZelBitSet *x, const ZelBitSet *y);
/* x &= ~y; x keeps its word count. Always true. */
ZEL_EXPORT ZelBool ZelBitSetAndNot(ZelBitSet *x, const ZelBitSet *y);
/* True when no bit is set. */
ZEL_EXPORT ZelBool ZelBitSetNone(const ZelBitSet *set);
/* No words; the storage stays. */
ZEL_EXPORT void ZelBitSetClear(ZelBitSet *set);
/* True when all positions below n that are clear in mask hold the same value in set. */
ZEL_EXPORT ZelBool ZelBitSetIsUniform(const ZelBitSet *set, const ZelBitSet *mask, ZelUint n);

static inline ZelBool ZelBitSetTest(const ZelBitSet *set, ZelUint i)
{
    const ZelSizeT w = i / 64u;
    return w < (ZelSizeT)(set->end - set->begin) && ((set->begin[w] >> (i % 64u)) & 1u) != 0;
}

#ifdef __cplusplus
}
#endif

#endif
