// Decimal parsing of unsigned 32-bit numbers with the C library's strtoul rules as they hold
// where unsigned long is 32 bits wide, so that ports, codes and version fields read from text
// come out the same on every machine: leading white space and one sign are accepted, a '-'
// negates modulo 2^32, a magnitude beyond 32 bits gives 0xFFFFFFFF, no digit gives 0.
#ifndef ZEL_UTILS_NUMBER_PARSE_H
#define ZEL_UTILS_NUMBER_PARSE_H

#include "Utils/ZelTypes.h"

namespace zel {

/* `end` (may be null) receives where reading stopped: after the last digit, or `s` itself
   when there was no digit. */
inline ZelUint StrToUint32(const char *s, const char **end)
{
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') {
        if (end != nullptr) *end = s;
        return 0;
    }
    ZelUint64 magnitude = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<ZelUint>(*p - '0');
        if (magnitude > 0xFFFFFFFFu) {
            overflow = true;
            magnitude = 0xFFFFFFFFu; // keep consuming digits without growing
        }
    }
    if (end != nullptr) *end = p;
    if (overflow) return 0xFFFFFFFFu;
    const ZelUint v = static_cast<ZelUint>(magnitude);
    return negative ? 0u - v : v;
}

} // namespace zel

#endif
