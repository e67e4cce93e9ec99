// Small text helpers that parsers and protocol code share (C++ only): ASCII case-insensitive
// comparison, the value of a hexadecimal digit, a string's bytes as a std::string_view, and a
// compare of a few bytes in words.
// None of them looks at the locale: protocol texts (schemes, header names, hex escapes) compare
// and read the same whatever the process's locale says.
#ifndef ZEL_UTILS_TEXT_H
#define ZEL_UTILS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Utils/ZelString.h"

namespace zel::text {

// Equal when of the same length and equal byte by byte once the letters A-Z are folded to
// a-z; every other byte compares as it is.
constexpr bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// 0 to 15 for 0-9, a-f and A-F; -1 for any other character.
constexpr int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string's bytes (embedded zero bytes included), valid while the string is unchanged.
inline std::string_view View(const ZelString *s) { return {ZelStringCStr(s), ZelStringLength(s)}; }

// Whether n bytes at x and y are the same. Four bytes and more compare as words that together
// cover them, the last one ending at their end (overlapping the one before): no byte past either
// end is read. For the short names that parsers compare, mostly equal, where a call to compare
// them costs more than the comparison.
[[gnu::always_inline]] inline bool SameBytes(const char *x, const char *y, std::size_t n)
{
    const auto word32 = [](const char *p) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    const auto word64 = [](const char *p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word64(x + i) != word64(y + i)) return false;
        return word64(x + n - 8) == word64(y + n - 8);
    }
    if (n >= 4) return ((word32(x) ^ word32(y)) | (word32(x + n - 4) ^ word32(y + n - 4))) == 0;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

} // namespace zel::text

#endif
