#include "Portal/ZelPortalLogMask.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kSecrets[] = {"password", "PIN", "pin", "roomPIN", "moderatorPIN", "pak", "pak2", "authToken"};
constexpr std::string_view kMask = "***";

bool IsSecret(std::string_view name)
{
    for (std::string_view s : kSecrets)
        if (s == name) return true;
    return false;
}

bool IsNameChar(char c)
{
    return c != '\0' && std::strchr(" \t\r\n/>=\"'<", c) == nullptr;
}

class Masker {
public:
    Masker(std::string_view text, ZelString *out) : t_(text), out_(out) {}

    bool Run()
    {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '<') {
                if (!Tag()) return false;
            } else if (c == '"') {
                if (!JsonString()) return false;
            } else {
                const std::size_t start = i_;
                while (i_ < t_.size() && t_[i_] != '<' && t_[i_] != '"') ++i_;
                if (!Put(start, i_)) return false;
            }
        }
        return true;
    }

private:
    bool Put(std::size_t from, std::size_t to)
    {
        return to <= from || ZelStringAppendCStrLen(out_, t_.data() + from, ZelUint(to - from)) != nullptr;
    }
    bool PutMask() { return ZelStringAppendCStrLen(out_, kMask.data(), ZelUint(kMask.size())) != nullptr; }
    bool StartsAt(std::size_t at, std::string_view s) const { return t_.substr(at, s.size()) == s; }

    // Index just past the end of a markup declaration, comment or CDATA section starting at `at`,
    // or of a tag (quoted values may hold '>'); the text's end when it is unterminated.
    std::size_t EndOfMarkup(std::size_t at) const
    {
        auto after = [&](std::string_view close, std::size_t from) {
            const std::size_t k = t_.find(close, from);
            return k == std::string_view::npos ? t_.size() : k + close.size();
        };
        if (StartsAt(at, "<!--")) return after("-->", at + 4);
        if (StartsAt(at, "<![CDATA[")) return after("]]>", at + 9);
        char quote = 0;
        for (std::size_t k = at + 1; k < t_.size(); ++k) {
            if (quote != 0) {
                if (t_[k] == quote) quote = 0;
            } else if (t_[k] == '"' || t_[k] == '\'') {
                quote = t_[k];
            } else if (t_[k] == '>') {
                return k + 1;
            }
        }
        return t_.size();
    }

    bool Tag()
    {
        const std::size_t start = i_;
        const std::size_t end = EndOfMarkup(start);
        const bool plainStart = start + 1 < t_.size() && t_[start + 1] != '/' && t_[start + 1] != '!' && t_[start + 1] != '?';
        const std::string_view name = LocalName(start + 1);
        const bool selfClosing = end >= 2 && t_[end - 1] == '>' && t_[end - 2] == '/';
        if (!Put(start, end)) return false;
        i_ = end;
        if (!plainStart || selfClosing || end == t_.size() || !IsSecret(name)) return true;
        // The content up to the element's own end tag (same local name) outside comments and
        // CDATA sections; nested markup is content.
        std::size_t k = i_;
        while (k < t_.size() && !(StartsAt(k, "</") && LocalName(k + 2) == name)) k = t_[k] == '<' ? EndOfMarkup(k) : k + 1;
        i_ = k;
        return PutMask();
    }

    // The name starting at `at` without its prefix.
    std::string_view LocalName(std::size_t at) const
    {
        std::size_t n = at;
        while (n < t_.size() && IsNameChar(t_[n])) ++n;
        std::string_view name = t_.substr(at, n - at);
        const std::size_t colon = name.rfind(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
        return name;
    }

    // A quoted text outside markup: a JSON member name when a ':' follows; a secret member's value
    // is masked (a string keeps its quotes).
    bool JsonString()
    {
        const std::size_t start = i_;
        const std::size_t close = StringEnd(start);
        if (t_.substr(start, close - start).find('<') != std::string_view::npos) {
            // A quote in XML text (a display name's) opens no string: the markup after it is
            // still scanned, so a quote never hides a secret element.
            ++i_;
            return Put(start, start + 1);
        }
        if (!Put(start, close)) return false;
        i_ = close;
        if (close == t_.size()) return true;
        const std::string_view name = t_.substr(start + 1, close - start - 2);
        std::size_t k = close;
        while (k < t_.size() && std::strchr(" \t\r\n", t_[k]) != nullptr && t_[k] != '\0') ++k;
        if (k >= t_.size() || t_[k] != ':' || !IsSecret(name)) return true;
        ++k;
        while (k < t_.size() && std::strchr(" \t\r\n", t_[k]) != nullptr && t_[k] != '\0') ++k;
        if (!Put(i_, k)) return false;
        if (k < t_.size() && t_[k] == '"') {
            const std::size_t valueEnd = StringEnd(k);
            i_ = valueEnd;
            return Put(k, k + 1) && PutMask() && (valueEnd > k + 1 && t_[valueEnd - 1] == '"' ? Put(valueEnd - 1, valueEnd) : true);
        }
        std::size_t v = k;
        while (v < t_.size() && std::strchr(",}] \t\r\n<", t_[v]) == nullptr) ++v;
        i_ = v;
        return v == k || PutMask();
    }

    // Index past the closing quote of the string starting at `at` (escapes honoured), or the end.
    std::size_t StringEnd(std::size_t at) const
    {
        for (std::size_t k = at + 1; k < t_.size(); ++k) {
            if (t_[k] == '\\') ++k;
            else if (t_[k] == '"') return k + 1;
        }
        return t_.size();
    }

    std::string_view t_;
    ZelString *out_;
    std::size_t i_ = 0;
};

} // namespace

extern "C" {

ZelBool ZelPortalLogMaskAppend(const char *text, ZelSizeT size, ZelString *out)
{
    const void *zero = size != 0 ? std::memchr(text, 0, size) : nullptr;
    if (zero != nullptr) size = ZelSizeT(static_cast<const char *>(zero) - text);
    return Masker(std::string_view(text, size), out).Run();
}

ZelBool ZelPortalLogMaskPieces(const char *text, ZelSizeT size, ZelAllocator *allocator,
                               void (*emit)(const char *piece, ZelSizeT length, void *data), void *data)
{
    ZelString masked;
    ZelStringConstructDefault(&masked, allocator);
    if (!ZelPortalLogMaskAppend(text, size, &masked)) {
        ZelStringDestruct(&masked);
        return false;
    }
    char piece[ZEL_PORTAL_LOG_PIECE + 1];
    for (ZelSizeT at = 0; at < masked.size; at += ZEL_PORTAL_LOG_PIECE) {
        const ZelSizeT n = masked.size - at < ZEL_PORTAL_LOG_PIECE ? masked.size - at : ZEL_PORTAL_LOG_PIECE;
        std::memcpy(piece, ZelStringCStr(&masked) + at, n);
        piece[n] = '\0';
        emit(piece, n, data);
    }
    ZelStringDestruct(&masked);
    return true;
}

} // extern "C"
