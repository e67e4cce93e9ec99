// link: zel_base
// Drives the UTF-8 converters with arbitrary bytes and checks them against a plain reference
// decoder built from the table of well-formed UTF-8 byte sequences, including what each array
// converter writes, where it terminates, what it leaves untouched and the count it reports.
#include "Utils/ZelUtf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelFuzz.h"
#include "common/ZelUtf8Reference.h"

namespace {

using Codes = std::vector<ZelUint>;

constexpr ZelUint kFill = 0xA5A5A5A5u;
constexpr char kFillByte = '\x5A';

// The output sizes worth trying for a result of n elements.
std::vector<ZelUint> Sizes(size_t n)
{
    const ZelUint m = static_cast<ZelUint>(n);
    return {0, 1, 2, m / 2, m, m + 1, m + 2};
}

void CheckLenToUcs4(const unsigned char *data, size_t size)
{
    Codes ref;
    const bool refOk = zel_test::Utf8ReferenceDecode(data, size, &ref);
    for (ZelUint outSize : Sizes(size)) {
        std::vector<ZelUint> out(outSize, kFill);
        ZelUint count = kFill;
        const bool ok = Utf8LenToUcs4(reinterpret_cast<const char *>(data), static_cast<ZelUint>(size),
                                      outSize ? out.data() : nullptr, outSize, &count);
        CHECK(ok == refOk);
        const size_t keep = outSize ? outSize - 1 : 0;
        const size_t stored = ref.size() < keep ? ref.size() : keep;
        for (size_t k = 0; k < stored; ++k) CHECK(out[k] == ref[k]);
        size_t written = stored;
        if (ok) {
            CHECK(count == ref.size());
            // Terminated only when the result did not fit before the last element.
            if (outSize != 0 && ref.size() >= keep) {
                CHECK(out[keep] == 0);
                written = keep + 1;
            }
        } else {
            CHECK(count == kFill);
        }
        for (size_t k = written; k < outSize; ++k) CHECK(out[k] == kFill);
    }
}

void CheckZeroTerminated(const unsigned char *data, size_t size)
{
    size_t textLen = 0;
    while (textLen < size && data[textLen] != 0) ++textLen;
    std::vector<char> text(data, data + textLen);
    text.push_back(0);
    Codes ref;
    const bool refOk = zel_test::Utf8ReferenceDecode(data, textLen, &ref);
    for (ZelUint outSize : Sizes(textLen)) {
        std::vector<ZelUint> out(outSize, kFill);
        ZelUint count = kFill;
        const bool ok = Utf8ToUcs4(text.data(), outSize ? out.data() : nullptr, outSize, &count);
        CHECK(ok == refOk);
        const size_t keep = outSize ? outSize - 1 : 0;
        const size_t stored = ref.size() < keep ? ref.size() : keep;
        for (size_t k = 0; k < stored; ++k) CHECK(out[k] == ref[k]);
        size_t written = stored;
        if (ok) {
            CHECK(count == ref.size());
            if (outSize != 0) {
                CHECK(out[stored] == 0); // after the text, or in the last element when cut
                written = stored + 1;
            }
        } else {
            CHECK(count == kFill);
        }
        for (size_t k = written; k < outSize; ++k) CHECK(out[k] == kFill);
    }
    if (!refOk) return;

    // Round trip: the code points encode back to exactly the same bytes, cut where asked.
    Codes codes = ref;
    codes.push_back(0);
    for (ZelUint outSize : Sizes(textLen)) {
        std::vector<char> out(outSize, kFillByte);
        ZelUint len = kFill;
        CHECK(Ucs4ToUtf8(codes.data(), outSize ? out.data() : nullptr, outSize, &len));
        CHECK(len == textLen);
        const size_t room = outSize > 1 ? outSize - 1 : 0;
        const size_t kept = textLen < room ? textLen : room;
        if (kept != 0) CHECK(std::memcmp(out.data(), data, kept) == 0);
        if (outSize != 0) CHECK(out[kept] == 0);
        for (size_t k = kept + 1; k < outSize; ++k) CHECK(out[k] == kFillByte);
    }
}

void CheckStepping(const unsigned char *data, size_t size)
{
    const char *const begin = reinterpret_cast<const char *>(data);
    const char *cursor = begin;
    const char *const end = begin + size;
    while (cursor != end) {
        const auto *p = reinterpret_cast<const unsigned char *>(cursor);
        const size_t available = static_cast<size_t>(end - cursor);
        ZelUint refCode = 0;
        const unsigned refLen = zel_test::Utf8ReferenceSequence(p, available, &refCode);
        const char *before = cursor;
        ZelUint code = kFill;
        const bool ok = ZelUtf8DecodeChar(&cursor, static_cast<ZelUint>(available), &code);
        CHECK(ok == (refLen != 0));
        if (ok) {
            CHECK(code == refCode);
            CHECK(cursor == before + refLen);
            // Each decoded code point encodes back to the same bytes.
            char buf[4];
            CHECK(ZelUtf8EncodeChar(code, buf, 4) == refLen);
            CHECK(std::memcmp(buf, before, refLen) == 0);
        } else {
            CHECK(cursor == before);
            ++cursor; // step over the bad byte to examine the rest
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    // An exact-size copy, so that any read past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char *p = bytes.empty() ? nullptr : bytes.data();
    CheckLenToUcs4(p, size);
    CheckStepping(p, size);
    CheckZeroTerminated(p, size);
    return 0;
}
