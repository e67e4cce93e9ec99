// link: zel_utils zel_os OpenSSL::Crypto
// Decodes arbitrary text as Base64 into an output exactly as large as the documented room and
// checks it against a plain model of the grammar and, for texts padded only at the end, against
// OpenSSL's decoder; encodes the input bytes in both alphabets and decodes them back.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    const std::size_t room = ZEL_BASE64_DECODED_SIZE(text.size());
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[room]);
    ZelSizeT len = 0;
    const bool ok = ZelBase64Decode(exact.data(), out.get(), &len);
    std::size_t modelBytes = 0;
    CHECK(ok == ModelAccepts(text, &modelBytes));
    if (ok) {
        CHECK(len == modelBytes);
        CHECK(len <= ZEL_BASE64_DECODED_SIZE(text.size()));
        const std::size_t firstPad = text.find('=');
        if (firstPad == std::string::npos || firstPad >= text.size() - 2) {
            std::vector<std::uint8_t> ref(text.size() / 4 * 3 + 1);
            const int n = EVP_DecodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                          static_cast<int>(text.size()));
            CHECK(n >= static_cast<int>(len));
            CHECK(len == 0 || std::memcmp(ref.data(), out.get(), len) == 0);
        }
    }

    // Any bytes survive the round trip; the URL-safe text differs only in its two characters.
    std::string std64(ZEL_BASE64_ENCODED_SIZE(size), '\0'), url64(ZEL_BASE64_ENCODED_SIZE(size), '\0');
    const ZelSizeT n = ZelBase64Encode(data, size, std64.data(), false);
    CHECK(ZelBase64Encode(data, size, url64.data(), true) == n);
    CHECK(n == 4 * ((size + 2) / 3));
    for (ZelSizeT i = 0; i < n; ++i) {
        const char c = std64[i];
        CHECK(url64[i] == (c == '+' ? '-' : c == '/' ? '_' : c));
    }
    std::vector<std::uint8_t> back(ZEL_BASE64_DECODED_SIZE(n) + 1);
    ZelSizeT backLen = 0;
    CHECK(ZelBase64Decode(std64.c_str(), back.data(), &backLen));
    CHECK(backLen == size);
    CHECK(size == 0 || std::memcmp(back.data(), data, size) == 0);
    return 0;
}
