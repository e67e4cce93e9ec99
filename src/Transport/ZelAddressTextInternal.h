// Internal to the transport layer: the character helpers that the IP and socket address parsers
// share.
#ifndef ZEL_TRANSPORT_ADDRESS_TEXT_INTERNAL_H
#define ZEL_TRANSPORT_ADDRESS_TEXT_INTERNAL_H

#include "Utils/ZelTypes.h"

namespace zel::transport {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The character at pos when it lies within the length, else 0 (which matches nothing the
// parsers look for, just like the terminator of a zero-terminated text).
inline char At(const char *s, ZelSizeT len, ZelSizeT pos) { return pos < len ? s[pos] : '\0'; }

} // namespace zel::transport

#endif
