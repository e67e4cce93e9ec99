/*
 * Splits a received HTTP head into lines and tokens and gives requests and responses their shared
 * header helpers. FindHeadEnd bounds the head, HeadLines hands out its lines, and a LineCursor
 * walks one line for RequestLineWellFormed and ParseHeaderLine. Lines are views into the caller's
 * text, which must outlive them; header names and values are built as strings from the allocator
 * passed in.
 */
#include "Web/ZelHttpHead.h"

#include <cstring>

namespace zel::http {

std::size_t FindHeadEnd(std::string_view text, std::size_t from)
{
    if (from > text.size()) return std::string_view::npos;
    return text.find("\r\n\r\n", from);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Works on rest_ alone, which shrinks with each line: "A\r\n\r\nB" gives "A", then "B", then
// false.
bool HeadLines::Next(std::string_view *line)
{
    std::size_t start = rest_.find_first_not_of("\r\n");
    if (start == std::string_view::npos) {
        rest_ = {};
        return false;
    }
    rest_.remove_prefix(start);
    std::size_t end = rest_.find_first_of("\r\n");
    if (end == std::string_view::npos) end = rest_.size();
    *line = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return true;
}

void LineCursor::SkipAll(std::string_view set)
{
    while (pos_ < line_.size() && set.find(line_[pos_]) != std::string_view::npos) ++pos_;
}

// Copies whole runs between backslashes, not single characters. With stops ":" the line a\:b:c
// appends "a", then ":b", and leaves the cursor on the second colon, which the caller must skip.
bool LineCursor::ReadUntil(std::string_view stops, ZelString *out)
{
    std::size_t runStart = pos_;
    auto flush = [&](std::size_t end) {
        return end == runStart ||
               ZelStringAppendCStrLen(out, line_.data() + runStart, static_cast<ZelUint>(end - runStart)) != nullptr;
    };
    while (pos_ < line_.size()) {
        char c = line_[pos_];
        if (c == '\\') {
            if (!flush(pos_)) return false;
            ++pos_;                            // the backslash goes
            runStart = pos_;                   // the next character, if any, stays literally
            if (pos_ < line_.size()) ++pos_;
            continue;
        }
        if (stops.find(c) != std::string_view::npos) break;
        ++pos_;
    }
    return flush(pos_);
}

// Must step exactly as ReadUntil does, since RequestLineWellFormed uses it to predict what
// ParseRequestLine accepts; a\:b:c with stops ":" counts 3.
std::size_t LineCursor::CountUntil(std::string_view stops)
{
    std::size_t n = 0;
    while (pos_ < line_.size()) {
        char c = line_[pos_];
        if (c == '\\') {
            ++pos_;
            if (pos_ < line_.size()) {
                ++pos_;
                ++n;
            }
            continue;
        }
        if (stops.find(c) != std::string_view::npos) break;
        ++pos_;
        ++n;
    }
    return n;
}

bool RequestLineWellFormed(std::string_view head)
{
    std::size_t end = FindHeadEnd(head);
    HeadLines lines(end == std::string_view::npos ? head : head.substr(0, end));
    std::string_view line;
    if (!lines.Next(&line)) return false;
    LineCursor cursor(line);
    if (cursor.CountUntil(" ") == 0 || cursor.AtEnd()) return false;
    // Steps over one space, so a second space after the method makes the target empty and the line
    // malformed.
    cursor.Skip();
    if (cursor.CountUntil(" ") == 0) return false;
    cursor.SkipAll(" ");
    return cursor.CountUntil(" ") != 0;
}

// On Ok the caller owns name and value and must destroy them; on Skip or NoMemory nothing is left
// to destroy. "Host: a:80" gives "Host" and "a:80".
LineResult ParseHeaderLine(std::string_view line, ZelAllocator *allocator, ZelProperty *header)
{
    LineCursor cursor(line);
    cursor.SkipAll(": ");
    if (ZelStringConstructDefault(&header->name, allocator) == nullptr) return LineResult::NoMemory;
    if (!cursor.ReadUntil(": ", &header->name)) {
        ZelStringDestruct(&header->name);
        return LineResult::NoMemory;
    }
    if (ZelStringLength(&header->name) == 0 || cursor.AtEnd()) {
        ZelStringDestruct(&header->name);
        return LineResult::Skip;
    }
    cursor.Skip();
    cursor.SkipAll(" ");
    if (ZelStringConstructDefault(&header->value, allocator) == nullptr) {
        ZelStringDestruct(&header->name);
        return LineResult::NoMemory;
    }
    // No stop characters: colons and spaces inside the value are kept.
    if (!cursor.ReadUntil({}, &header->value)) {
        ZelStringDestruct(&header->value);
        ZelStringDestruct(&header->name);
        return LineResult::NoMemory;
    }
    if (ZelStringLength(&header->value) == 0) {
        ZelStringDestruct(&header->value);
        ZelStringDestruct(&header->name);
        return LineResult::Skip;
    }
    return LineResult::Ok;
}

const char *FindHeader(const ZelVector_ZelProperty *headers, const char *name)
{
    if (name == nullptr) return nullptr;
    std::string_view wanted(name);
    for (const ZelProperty *p = headers->begin; p != headers->end; ++p) {
        if (EqualNoCase(zel::text::View(&p->name), wanted))
            return ZelStringCStr(&p->value);
    }
    return nullptr;
}

bool AddHeader(ZelVector_ZelProperty *headers, const char *name, const char *value, ZelAllocator *allocator)
{
    ZelProperty p;
    if (ZelPropertyConstructCStr(&p, name, value, allocator) == nullptr) return false;
    bool ok = ZelVector_ZelPropertyPushBack(headers, &p);
    // The local property stays owned here, so it is destroyed whether or not the push worked.
    ZelPropertyDestruct(&p);
    return ok;
}

ZelUint32 DecimalPrefix(std::string_view text)
{
    ZelUint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<ZelUint64>(c - '0');
        // Tested after each digit, so v is at most 4294967295 before the next multiplication and
        // 64 bits cannot overflow.
        if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<ZelUint32>(v);
}

} // namespace zel::http
