#include "Utils/ZelTokenizer.h"

#include <cstring>

namespace {

bool IsDelimiter(char c, const char *delimiters) { return c != '\0' && std::strchr(delimiters, c) != nullptr; }

} // namespace

extern "C" {

ZelTokenizer *ZelTokenizerConstruct(ZelTokenizer *tokenizer, char *text)
{
    tokenizer->cursor = text;
    return tokenizer;
}

char *ZelTokenizerNext(ZelTokenizer *tokenizer, const char *delimiters, ZelBool skip, ZelBool escapes)
{
    char *p = tokenizer->cursor;
    if (p == nullptr) return nullptr;
    if (skip) {
        while (IsDelimiter(*p, delimiters)) ++p;
        if (*p == '\0') {
            tokenizer->cursor = nullptr;
            return nullptr;
        }
    } else if (*p == '\0') {
        tokenizer->cursor = nullptr;
        return p; // the empty token at the end of the text
    }
    char *const token = p;
    while (*p != '\0') {
        if (escapes && *p == '\\') {
            // Remove the backslash; the character moved into its place is literal.
            std::memmove(p, p + 1, std::strlen(p + 1) + 1);
            if (*p == '\0') break;
            ++p;
            continue;
        }
        if (IsDelimiter(*p, delimiters)) {
            *p = '\0';
            tokenizer->cursor = p + 1;
            return token;
        }
        ++p;
    }
    tokenizer->cursor = nullptr;
    return token;
}

void ZelTokenizerDestruct(ZelTokenizer *) {}

} // extern "C"
