// link: zel_base
// The tokenizer over arbitrary text, delimiter sets and flags, against a plain model written
// with std::string: same tokens, and never a read or write outside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Utils/ZelTokenizer.h"

namespace {

// Splits text the slow, obvious way. With skip, runs of delimiters yield no empty tokens; without
// it, each delimiter ends a token, so "a," gives "a" and "", and an empty text gives one empty
// token.
std::vector<std::string> Model(const std::string &text, const std::string &delims, bool skip, bool escapes)
{
    auto isDelim = [&](char c) { return delims.find(c) != std::string::npos; };
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (;;) {
        if (skip) {
            while (i < n && isDelim(text[i])) ++i;
            if (i >= n) return out;
        } else if (i >= n) {
            out.emplace_back();
            return out;
        }
        std::string token;
        bool ended = false;
        while (i < n) {
            const char c = text[i];
            // Tested before the delimiters, so an escaped delimiter joins the token: with "," as
            // delimiter, "a\,b" is the single token "a,b". A backslash at the very end is dropped
            // and leaves i at n + 1, which is why the bounds tests use < and >=.
            if (escapes && c == '\\') {
                if (i + 1 < n) token += text[i + 1];
                i += 2;
                continue;
            }
            ++i;
            if (isDelim(c)) {
                ended = true;
                break;
            }
            token += c;
        }
        out.push_back(token);
        // The text ran out without a delimiter, so no empty token follows.
        if (!ended) return out;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    // For example, 0x0B sets skip and escapes and takes two delimiter bytes.
    const bool skip = data[0] & 1, escapes = data[0] & 2;
    const std::size_t delimCount = (data[0] >> 2) % 5;
    if (size < 1 + delimCount) return 0;
    std::string delims;
    for (std::size_t i = 0; i < delimCount; ++i)
        if (data[1 + i] != 0) delims += static_cast<char>(data[1 + i]);
    std::string text(reinterpret_cast<const char *>(data) + 1 + delimCount, size - 1 - delimCount);
    text = text.substr(0, std::strlen(text.c_str())); // the tokenizer sees up to the first zero

    // The block fits the text and its zero exactly, so a memory checker can notice any access
    // beyond it.
    char *buf = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(buf, text.c_str(), text.size() + 1);
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, buf);
    std::vector<std::string> got;
    while (const char *token = ZelTokenizerNext(&t, delims.c_str(), skip, escapes)) {
        // The terminator's own position is allowed, since an empty last token points there.
        if (token < buf || token > buf + text.size()) std::abort();
        got.emplace_back(token);
        // n characters make at most n + 1 tokens; more means the tokenizer does not end.
        if (got.size() > text.size() + 2) std::abort();
    }
    if (got != Model(text, delims, skip, escapes)) std::abort();
    std::free(buf);
    return 0;
}
