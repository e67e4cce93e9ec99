// link: zel_tesmoclient_jni zel_base
// The text converters between the library's UTF-8 and Java's UTF-16, over arbitrary bytes read
// both as UTF-8 and as UTF-16 units. Checked against a strict decoder written here from RFC 3629:
// - the counting pass and the filling pass agree;
// - valid UTF-8 (4-byte sequences included) and UTF-16 without lone surrogates round-trip exactly;
// - each byte that starts no valid sequence, and each lone surrogate, becomes one U+FFFD;
// - whatever comes out is valid, and converting it again changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "TesmoClient/Jni/TesmoJniText.h"
#include "ZelFuzz.h"

namespace {

// The length of the valid sequence at p (1..4), or 0 when the byte there starts none.
size_t ValidSequence(const unsigned char *p, size_t left)
{
    const unsigned c = p[0];
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else return 0;
    if (left < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return n;
}

// The UTF-16 units the strict reading expects, and whether every byte was valid.
std::u16string Expected(const unsigned char *p, size_t size, bool *valid)
{
    std::u16string out;
    *valid = true;
    for (size_t at = 0; at < size;) {
        const size_t n = ValidSequence(p + at, size - at);
        if (n == 0) {
            out.push_back(u'\uFFFD');
            *valid = false;
            ++at;
            continue;
        }
        uint32_t code = n == 1 ? p[at] : p[at] & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) code = (code << 6) | (p[at + k] & 0x3F);
        if (code >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        at += n;
    }
    return out;
}

std::u16string ToUtf16(const char *text, size_t size)
{
    std::u16string out(TesmoJniUtf8ToUtf16(text, size, nullptr), u'\0');
    CHECK(TesmoJniUtf8ToUtf16(text, size, out.data()) == out.size());
    return out;
}

std::string ToUtf8(const std::u16string &units)
{
    std::string out(TesmoJniUtf16ToUtf8(units.data(), units.size(), nullptr), '\0');
    CHECK(TesmoJniUtf16ToUtf8(units.data(), units.size(), out.data()) == out.size());
    return out;
}

bool AllValid(const std::string &s)
{
    bool valid = false;
    Expected(reinterpret_cast<const unsigned char *>(s.data()), s.size(), &valid);
    return valid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As UTF-8.
    bool valid = false;
    const std::u16string expected = Expected(data, size, &valid);
    const std::u16string units = ToUtf16(reinterpret_cast<const char *>(data), size);
    CHECK(units == expected);
    const std::string back = ToUtf8(units);
    CHECK(AllValid(back));
    if (valid) CHECK(back == std::string(reinterpret_cast<const char *>(data), size));
    CHECK(ToUtf16(back.data(), back.size()) == units);

    // As UTF-16 units, little-endian pairs of bytes.
    std::u16string java(size / 2, u'\0');
    for (size_t i = 0; i < java.size(); ++i) java[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string utf8 = ToUtf8(java);
    CHECK(AllValid(utf8));
    const std::u16string again = ToUtf16(utf8.data(), utf8.size());
    CHECK(again.size() == java.size());
    bool lone = false;
    for (size_t i = 0; i < java.size(); ++i) {
        const char16_t u = java[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < java.size() && java[i + 1] >= 0xDC00 && java[i + 1] <= 0xDFFF) {
            CHECK(again[i] == u && again[i + 1] == java[i + 1]);
            ++i;
        } else if (high || low) {
            CHECK(again[i] == u'\uFFFD');
            lone = true;
        } else {
            CHECK(again[i] == u);
        }
    }
    if (!lone) CHECK(again == java);
    CHECK(ToUtf8(again) == utf8);
    return 0;
}
