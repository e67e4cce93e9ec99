// Preparing text for comparison: case and width folding, mapping of the special spaces and
// Normalization Form C (canonical decomposition, canonical ordering and canonical composition,
// Hangul syllables by arithmetic), on the tables of the Unicode Character Database 7.0.0.
// Code points assigned later, surrogates and values above U+10FFFF pass through unchanged.
#ifndef ZEL_UTILS_UNICODE_H
#define ZEL_UTILS_UNICODE_H

#include "Utils/ZelTypes.h"
#include "Utils/ZelWideString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The destination may be the source itself; it keeps its own allocator. Working in place, the
   result is built in a temporary on the source's allocator and assigned at the end. */

/* Full case folding of every code point, after the width folding of U+3000 and the half- and
   full-width forms. False when memory ran out: the destination then holds the code points mapped
   so far (unchanged when the first reservation failed in place, empty when it failed into
   another destination). */
ZelBool ZelUnicodeMap(ZelWideString *dst, const ZelWideString *src);

/* Copies the source and turns U+00A0, U+2002..U+200A, U+202F, U+205F and U+3000 into U+0020.
   False, with the destination unchanged, when the copy failed. */
ZelBool ZelUnicodeMapSpaces(ZelWideString *dst, const ZelWideString *src);

/* Normalization Form C. Text that the quick check finds already normalised is copied. False when
   memory ran out; the destination is then empty (or unchanged when the plain copy failed). */
ZelBool ZelUnicodeNormalizeNFC(ZelWideString *dst, const ZelWideString *src);

/* The canonical decomposition of the source in canonical order (its NFD), the first step of
   the normalisation. False when memory ran out. */
ZelBool ZelUnicodeDecompose_(ZelWideString *dst, const ZelWideString *src);

#ifdef __cplusplus
}
#endif

#endif
