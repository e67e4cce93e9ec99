// link: zel_base OpenSSL::Crypto
// Base64 and hexadecimal text in every form, against references. The first input byte picks the
// variants (bit 0: the URL-safe alphabet, bit 1: lower-case hexadecimal, bit 2: the appending
// forms' strings may not grow), the second the length of a prefix that the appending forms append
// to; the rest is the payload. The payload is decoded as Base64 text into an output exactly as
// large as the documented room and checked against a plain model of the grammar and, for texts
// padded only at the end, against OpenSSL's decoder; its bytes are encoded in both alphabets
// (against OpenSSL's encoder), as hexadecimal (against a plain encoder) and decoded back; the
// appending forms must leave the prefix, add exactly what the plain forms give, and leave a
// string that cannot grow as it was.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Utils/ZelBase64.h"
#include "ZelFuzz.h"

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool InAlphabet(char c) { return c != '\0' && kAlphabet.find(c) != std::string::npos; }

// The grammar: groups of four; the first two from the alphabet, the last two from the alphabet
// or '='; "x=" is only allowed as "==" at the very end; "c=" may be followed by more groups.
bool ModelAccepts(const std::string &t, std::size_t *bytes)
{
    *bytes = 0;
    if (t.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < t.size(); i += 4) {
        if (!InAlphabet(t[i]) || !InAlphabet(t[i + 1])) return false;
        const bool p3 = t[i + 2] == '=', p4 = t[i + 3] == '=';
        if (!p3 && !InAlphabet(t[i + 2])) return false;
        if (!p4 && !InAlphabet(t[i + 3])) return false;
        if (p3) {
            if (!p4 || i + 4 != t.size()) return false;
            *bytes += 1;
            return true;
        }
        *bytes += p4 ? 2 : 3;
    }
    return true;
}

std::string Hex(const std::uint8_t *bytes, std::size_t n, bool lower)
{
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The process heap, or (when `refuse` is set) an allocator that refuses every request, so that a
// string can only use what it holds already.
struct Heap {
    ZelAllocator base;
    bool refuse = false;
    static void *Allocate(ZelAllocator *a, ZelSizeT size)
    {
        return reinterpret_cast<Heap *>(a)->refuse ? nullptr : std::malloc(size == 0 ? 1 : size);
    }
    static void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
    Heap() : base{Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr} {}
};

std::string Str(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

// Runs append(string) on a string holding the prefix; it must give prefix + added, or (only when
// growth is refused) false with the string as it was.
template <class Append>
void CheckAppend(const std::string &prefix, const std::string &added, bool valid, bool refuse, Append append)
{
    Heap heap;
    ZelString s;
    CHECK(ZelStringConstructCStrLen(&s, prefix.data(), static_cast<ZelUint>(prefix.size()), &heap.base) != nullptr);
    heap.refuse = refuse;
    const bool ok = append(&s);
    const std::string after = Str(&s);
    CHECK(ZelStringCStr(&s)[ZelStringLength(&s)] == '\0');
    if (ok) {
        CHECK(valid);
        CHECK(after == prefix + added);
    } else {
        CHECK(!valid || refuse);
        CHECK(after == prefix);
    }
    heap.refuse = false;
    ZelStringDestruct(&s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return 0;
    const bool urlSafe = (data[0] & 1) != 0, lower = (data[0] & 2) != 0, refuse = (data[0] & 4) != 0;
    const std::size_t prefixLength = std::min<std::size_t>(data[1], size - 2);
    const std::string prefix(reinterpret_cast<const char *>(data + 2), prefixLength);
    const std::uint8_t *payload = data + 2 + prefixLength;
    const std::size_t n = size - 2 - prefixLength;

    // The payload as Base64 text, up to its first zero byte.
    const std::string text(reinterpret_cast<const char *>(payload), strnlen(reinterpret_cast<const char *>(payload), n));
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    const std::size_t room = ZEL_BASE64_DECODED_SIZE(text.size());
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[room]);
    ZelSizeT len = 0;
    const bool ok = ZelBase64Decode(exact.data(), out.get(), &len);
    std::size_t modelBytes = 0;
    CHECK(ok == ModelAccepts(text, &modelBytes));
    CHECK(ZelBase64Decode(exact.data(), out.get(), nullptr) == ok);
    if (ok) {
        CHECK(len == modelBytes);
        CHECK(len <= ZEL_BASE64_DECODED_SIZE(text.size()));
        const std::size_t firstPad = text.find('=');
        if (firstPad == std::string::npos || firstPad >= text.size() - 2) {
            std::vector<std::uint8_t> ref(text.size() / 4 * 3 + 1);
            const int r = EVP_DecodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                          static_cast<int>(text.size()));
            CHECK(r >= static_cast<int>(len));
            CHECK(len == 0 || std::memcmp(ref.data(), out.get(), len) == 0);
        }
    }
    const std::string decoded = ok ? std::string(reinterpret_cast<const char *>(out.get()), len) : std::string();
    CheckAppend(prefix, decoded, ok, refuse, [&](ZelString *s) {
        return ZelStringAppendBase64Decoded(text.c_str(), text.size(), s);
    });

    // Any bytes: OpenSSL's text in the standard alphabet; the URL-safe text differs only in its
    // two characters; the standard text decodes back.
    std::vector<unsigned char> reference(ZEL_BASE64_ENCODED_SIZE(n) + 1);
    const int refLength = EVP_EncodeBlock(reference.data(), payload, static_cast<int>(n));
    std::string std64(ZEL_BASE64_ENCODED_SIZE(n), '\x7f'), url64(ZEL_BASE64_ENCODED_SIZE(n), '\x7f');
    const ZelSizeT encoded = ZelBase64Encode(payload, n, std64.data(), false);
    CHECK(ZelBase64Encode(payload, n, url64.data(), true) == encoded);
    CHECK(encoded == 4 * ((n + 2) / 3) && static_cast<int>(encoded) == refLength);
    CHECK(std64[encoded] == '\0' && url64[encoded] == '\0');
    std64.resize(encoded);
    url64.resize(encoded);
    CHECK(std64 == std::string(reinterpret_cast<const char *>(reference.data()), refLength));
    for (ZelSizeT i = 0; i < encoded; ++i) {
        const char c = std64[i];
        CHECK(url64[i] == (c == '+' ? '-' : c == '/' ? '_' : c));
    }
    std::vector<std::uint8_t> back(ZEL_BASE64_DECODED_SIZE(encoded) + 1);
    ZelSizeT backLength = 0;
    CHECK(ZelBase64Decode(std64.c_str(), back.data(), &backLength));
    CHECK(backLength == n);
    CHECK(n == 0 || std::memcmp(back.data(), payload, n) == 0);
    CheckAppend(prefix, urlSafe ? url64 : std64, true, refuse,
                [&](ZelString *s) { return ZelStringAppendBase64(payload, n, s, urlSafe); });
    // The appended standard text decodes back through the appending decoder.
    CheckAppend(prefix, std::string(reinterpret_cast<const char *>(payload), n), true, refuse,
                [&](ZelString *s) { return ZelStringAppendBase64Decoded(std64.c_str(), std64.size(), s); });

    // Hexadecimal: two digits per byte in the chosen case, terminated, nothing written past.
    std::string hex(ZEL_HEX_ENCODED_SIZE(n) + 1, '\x7f');
    ZelHexEncode(payload, n, hex.data(), lower);
    CHECK(hex.compare(0, 2 * n, Hex(payload, n, lower)) == 0);
    CHECK(hex[2 * n] == '\0' && hex[2 * n + 1] == '\x7f');
    return 0;
}
