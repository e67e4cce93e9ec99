// Strict conversion between UTF-8 and arrays of 32-bit code points. Nothing here allocates:
// every converter reports the full length of its result, also when the output was too short.
#ifndef ZEL_UTILS_UTF8_H
#define ZEL_UTILS_UTF8_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length of the whole UTF-8 sequence of the code point (1..4), writing as many of its leading
   bytes as outSize allows; 0 (nothing written) for a surrogate or a value above U+10FFFF. */
ZelUint ZelUtf8EncodeChar(ZelUint code, char *out, ZelUint outSize);

/* Decodes one well-formed sequence at *cursor with `available` bytes there; on success moves
   the cursor past it. On failure the cursor is unchanged and *code undefined. */
ZelBool ZelUtf8DecodeChar(const char **cursor, ZelUint available, ZelUint *code);

ZelBool Ucs4ToUtf8(const ZelUint *codes, char *out, ZelUint outSize, ZelUint *utf8Len);
ZelBool Utf8ToUcs4(const char *utf8, ZelUint *out, ZelUint outSize, ZelUint *count);
ZelBool Utf8LenToUcs4(const char *utf8, ZelUint len, ZelUint *out, ZelUint outSize, ZelUint *count);

#ifdef __cplusplus
}
#endif

#endif
