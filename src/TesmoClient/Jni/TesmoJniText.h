// Text between the library's UTF-8 and Java's UTF-16, converted by the library itself rather
// than through the virtual machine's "modified UTF-8" (which mangles characters beyond the
// basic plane and accepts no invalid bytes). Pure functions: a length pass, then a fill pass
// into storage of that length. A byte that starts no valid sequence becomes U+FFFD, as does a
// lone surrogate on the way back.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_TEXT_H
#define TESMO_CLIENT_JNI_TESMO_JNI_TEXT_H

#include <cstddef>
#include <cstdint>

// UTF-16 units of the UTF-8 bytes; `out` (that many units) may be null for the count alone.
size_t TesmoJniUtf8ToUtf16(const char *text, size_t size, char16_t *out);
// UTF-8 bytes of the UTF-16 units; `out` (that many bytes) may be null for the count alone.
size_t TesmoJniUtf16ToUtf8(const char16_t *units, size_t count, char *out);

#endif
