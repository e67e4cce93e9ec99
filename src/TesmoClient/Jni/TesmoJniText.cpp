/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, replacing what is malformed.
 * Counting and filling run through the same loop, so both passes agree on the length.
 */
#include "TesmoClient/Jni/TesmoJniText.h"

#include "Utils/ZelUtf8.h"

namespace {

constexpr ZelUint kReplacement = 0xFFFD;

// The code point at text[*at] (the replacement for a byte that starts no valid sequence, which
// is then skipped alone), moving *at past it.
ZelUint NextCode(const char *text, size_t size, size_t *at)
{
    const char *cursor = text + *at;
    const size_t left = size - *at;
    ZelUint code = 0;
    // Four bytes is the longest UTF-8 sequence; the smaller bound near the end keeps the decoder
    // inside the text.
    if (ZelUtf8DecodeChar(&cursor, static_cast<ZelUint>(left < 4 ? left : 4), &code)) {
        *at = static_cast<size_t>(cursor - text);
        return code;
    }
    ++*at;
    return kReplacement;
}

} // namespace

size_t TesmoJniUtf8ToUtf16(const char *text, size_t size, char16_t *out)
{
    size_t units = 0;
    for (size_t at = 0; at < size;) {
        const ZelUint code = NextCode(text, size, &at);
        if (code >= 0x10000) {
            if (out != nullptr) {
                // U+1F600 leaves 0xF600 after the subtraction, giving the pair 0xD83D and 0xDE00.
                out[units] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                out[units + 1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (out != nullptr) out[units] = static_cast<char16_t>(code);
            ++units;
        }
    }
    return units;
}

size_t TesmoJniUtf16ToUtf8(const char16_t *units, size_t count, char *out)
{
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        ZelUint code = units[i];
        // The bound on i + 1 comes before the read, so a high surrogate in last place counts as
        // lone.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;
        }
        // Encoding goes through a local buffer because the byte count is needed even when out is
        // null.
        char buffer[4];
        const ZelUint n = ZelUtf8EncodeChar(code, buffer, sizeof buffer);
        if (out != nullptr)
            for (ZelUint k = 0; k < n; ++k) out[bytes + k] = buffer[k];
        bytes += n;
    }
    return bytes;
}
