// Base64 (the standard alphabet, and the URL-safe one for encoding) and hexadecimal text, for
// binary values carried inside text protocols. Nothing here logs; callers report failures.
#ifndef ZEL_UTILS_BASE64_H
#define ZEL_UTILS_BASE64_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room the encoders need, terminator included. */
#define ZEL_BASE64_ENCODED_SIZE(count) (4 * (((count) + 2) / 3) + 1)
#define ZEL_HEX_ENCODED_SIZE(count) (2 * (count) + 1)
/* Room the decoder needs for a text of textLength characters. */
#define ZEL_BASE64_DECODED_SIZE(textLength) (3 * ((textLength) / 4))

/* Encodes count bytes, padding the last group with '='; the output (which holds
   ZEL_BASE64_ENCODED_SIZE(count) bytes) is terminated. Returns the characters written. */
ZelSizeT ZelBase64Encode(const void *bytes, ZelSizeT count, char *out, ZelBool urlSafe);

/* Decodes a whole zero-terminated text of the standard alphabet into out (which holds
   ZEL_BASE64_DECODED_SIZE(strlen(text)) bytes). Anything outside the alphabet and '=' (white
   space, line breaks, URL-safe characters), an incomplete last group, or text after a group
   ending in "==" fails. A group ending in a single '=' may be followed by more groups.
   *length (when not NULL) receives the bytes produced on success. */
ZelBool ZelBase64Decode(const char *text, void *out, ZelSizeT *length);

/* Two digits per byte, high nibble first, then a terminator; out holds 2 x count + 1 bytes. */
void ZelHexEncode(const void *bytes, ZelSizeT count, char *out, ZelBool lowerCase);

/* Appends the Base64 text of the bytes; false (string unchanged) when it cannot grow. */
ZelBool ZelStringAppendBase64(const void *bytes, ZelSizeT count, ZelString *string, ZelBool urlSafe);

/* Appends the bytes decoded from text (textLength must be its length); false, with the
   string's length unchanged, when it cannot grow or the text is not valid Base64. */
ZelBool ZelStringAppendBase64Decoded(const char *text, ZelSizeT textLength, ZelString *string);

#ifdef __cplusplus
}
#endif

#endif
