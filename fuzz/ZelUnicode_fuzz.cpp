// link: zel_base ICU::uc
// Arbitrary bytes as UTF-8 into a wide string, then through the case and width folding, the
// space mapping, the decomposition and NFC, each compared with ICU where the text holds only
// code points of age 7.0 or earlier (the tables' version); NFC must be idempotent on any text.
// The normalised text goes back to UTF-8 and in again. Every block must come back to the allocator with the size it was asked for.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "Utils/ZelString.h"
#include "Utils/ZelUnicode.h"
#include "Utils/ZelWideString.h"

#include "ZelFuzz.h"

namespace {

using Codes = std::vector<ZelUint>;

// A heap allocator that keeps the size of every block it handed out.
struct CheckedAllocator {
    ZelAllocator base;
    std::map<void *, ZelSizeT> blocks;

    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        void *p = std::malloc(size);
        if (p != nullptr) reinterpret_cast<CheckedAllocator *>(a)->blocks[p] = size;
        return p;
    }
    static void Deallocate(ZelAllocator *a, void *p, ZelSizeT size)
    {
        auto &blocks = reinterpret_cast<CheckedAllocator *>(a)->blocks;
        auto it = blocks.find(p);
        CHECK(it != blocks.end());
        CHECK(it->second == size);
        blocks.erase(it);
        std::free(p);
    }
    CheckedAllocator() { ZelAllocatorConstruct(&base, Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr); }
};

Codes Text(const ZelWideString &x)
{
    const ZelUint *p = ZelWideStringCStr(&x);
    CHECK(p[x.size] == 0);
    return Codes(p, p + x.size);
}

std::u16string ToUtf16(const Codes &codes)
{
    std::u16string out;
    for (ZelUint c : codes) {
        UChar buf[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(buf, n, c);
        out.append(reinterpret_cast<char16_t *>(buf), n);
    }
    return out;
}

Codes FromUtf16(const std::u16string &s)
{
    Codes out;
    const UChar *p = reinterpret_cast<const UChar *>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(p, i, n, c);
        out.push_back(static_cast<ZelUint>(c));
    }
    return out;
}

ZelUint AgeTimesTen(ZelUint c)
{
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    return age[0] * 10u + age[1];
}

Codes Normalize(const UNormalizer2 *n, const Codes &in)
{
    const std::u16string s = ToUtf16(in);
    UErrorCode status = U_ZERO_ERROR;
    std::u16string out(s.size() * 4 + 16, u'\0');
    const int32_t len = unorm2_normalize(n, reinterpret_cast<const UChar *>(s.data()), static_cast<int32_t>(s.size()),
                                         reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), &status);
    CHECK(U_SUCCESS(status));
    out.resize(len);
    return FromUtf16(out);
}

// The folding that the mapping table holds: full case folding of the wide or narrow form's
// decomposition, or of the code point itself.
Codes Fold(ZelUint c, const UNormalizer2 *nfkc)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar in[8], out[32];
    int32_t n = 0;
    const int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE);
    if (type == U_DT_WIDE || type == U_DT_NARROW) {
        n = unorm2_getRawDecomposition(nfkc, static_cast<UChar32>(c), in, 8, &status);
    } else {
        U16_APPEND_UNSAFE(in, n, c);
    }
    const int32_t m = u_strFoldCase(out, 32, in, n, U_FOLD_CASE_DEFAULT, &status);
    CHECK(U_SUCCESS(status));
    return FromUtf16(std::u16string(reinterpret_cast<char16_t *>(out), m));
}

bool IsMappedSpace(ZelUint c)
{
    return c == 0xA0 || (c >= 0x2002 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    static CheckedAllocator allocator;
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
    static const UNormalizer2 *nfd = unorm2_getNFDInstance(&status);
    static const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&status);
    CHECK(nfc != nullptr && nfd != nullptr && nfkc != nullptr);

    const char *bytes = reinterpret_cast<const char *>(data);
    const ZelUint len = static_cast<ZelUint>(size);

    // ICU's strict conversion decides whether the bytes are UTF-8.
    status = U_ZERO_ERROR;
    int32_t n16 = 0;
    std::u16string utf16(size + 1, u'\0');
    u_strFromUTF8(reinterpret_cast<UChar *>(utf16.data()), static_cast<int32_t>(utf16.size()), &n16, bytes,
                  static_cast<int32_t>(size), &status);
    const bool valid = U_SUCCESS(status);

    ZelWideString text;
    if (ZelWideStringConstructUtf8Len(&text, bytes, len, &allocator.base) == nullptr) {
        CHECK(!valid);
        CHECK(text.buf == nullptr);
        CHECK(allocator.blocks.empty());
        return 0;
    }
    CHECK(valid);
    utf16.resize(n16);
    const Codes codes = Text(text);
    CHECK(codes == FromUtf16(utf16));

    bool old = true;
    for (ZelUint c : codes) old = old && AgeTimesTen(c) <= 70;

    ZelWideString out, again;
    ZelWideStringConstruct(&out, &allocator.base);
    ZelWideStringConstruct(&again, &allocator.base);

    // NFC: against ICU, idempotent, the same in place.
    CHECK(ZelUnicodeNormalizeNFC(&out, &text));
    const Codes composed = Text(out);
    if (old) CHECK(composed == Normalize(nfc, codes));
    CHECK(ZelUnicodeNormalizeNFC(&again, &out));
    CHECK(Text(again) == composed);
    CHECK(ZelUnicodeNormalizeNFC(&again, &again));
    CHECK(Text(again) == composed);

    // Back to UTF-8 through the byte string, and in again.
    ZelString utf8;
    ZelStringConstructDefault(&utf8, &allocator.base);
    CHECK(ZelStringAssignUcs4(&utf8, ZelWideStringCStr(&again)) != nullptr || composed.empty() ||
          std::find(composed.begin(), composed.end(), 0u) != composed.end());
    if (std::find(composed.begin(), composed.end(), 0u) == composed.end()) {
        CHECK(ZelWideStringAssignUtf8(&again, ZelStringCStr(&utf8)) == &again);
        CHECK(Text(again) == composed);
    }
    ZelStringDestruct(&utf8);

    // The decomposition (NFD).
    CHECK(ZelUnicodeDecompose_(&out, &text));
    if (old) CHECK(Text(out) == Normalize(nfd, codes));

    // Case and width folding, code point by code point; later code points stay as they are.
    CHECK(ZelUnicodeMap(&out, &text));
    Codes folded;
    for (ZelUint c : codes) {
        const ZelUint age = AgeTimesTen(c);
        if (age != 0 && age <= 70) {
            const Codes f = Fold(c, nfkc);
            folded.insert(folded.end(), f.begin(), f.end());
        } else {
            folded.push_back(c);
        }
    }
    CHECK(Text(out) == folded);
    ZelWideStringAssign(&again, &text);
    CHECK(ZelUnicodeMap(&again, &again));
    CHECK(Text(again) == folded);

    CHECK(ZelUnicodeMapSpaces(&out, &text));
    Codes spaced = codes;
    for (ZelUint &c : spaced) c = IsMappedSpace(c) ? 0x20 : c;
    CHECK(Text(out) == spaced);

    ZelWideStringDestruct(&again);
    ZelWideStringDestruct(&out);
    ZelWideStringDestruct(&text);
    CHECK(allocator.blocks.empty());
    return 0;
}
