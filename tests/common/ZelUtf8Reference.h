// A reference UTF-8 decoder for tests and fuzz targets, written from the Unicode Standard's
// table of well-formed byte sequences and independent of the converter's own tables.
#ifndef ZEL_TESTS_UTF8_REFERENCE_H
#define ZEL_TESTS_UTF8_REFERENCE_H

#include <cstddef>
#include <vector>

#include "Utils/ZelTypes.h"

namespace zel_test {

struct Utf8Row {
    unsigned length;
    unsigned char low[4];
    unsigned char high[4];
};

// The well-formed sequences as byte ranges per position.
inline constexpr Utf8Row kUtf8WellFormed[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// Length of the well-formed sequence at p (n bytes available), 0 when there is none; its code
// point in *code.
inline unsigned Utf8ReferenceSequence(const unsigned char *p, std::size_t n, ZelUint *code)
{
    for (const Utf8Row &row : kUtf8WellFormed) {
        if (n < row.length) continue;
        bool match = true;
        for (unsigned k = 0; k < row.length && match; ++k) match = p[k] >= row.low[k] && p[k] <= row.high[k];
        if (!match) continue;
        static constexpr unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        ZelUint c = p[0] & kLeadMask[row.length];
        for (unsigned k = 1; k < row.length; ++k) c = c << 6 | (p[k] & 0x3F);
        *code = c;
        return row.length;
    }
    return 0;
}

// Decodes a whole (bytes, length) text; false when any part is ill-formed. `codes` then holds
// the code points before the first bad sequence.
inline bool Utf8ReferenceDecode(const unsigned char *p, std::size_t n, std::vector<ZelUint> *codes)
{
    codes->clear();
    while (n != 0) {
        ZelUint c;
        const unsigned len = Utf8ReferenceSequence(p, n, &c);
        if (len == 0) return false;
        codes->push_back(c);
        p += len;
        n -= len;
    }
    return true;
}

} // namespace zel_test

#endif
