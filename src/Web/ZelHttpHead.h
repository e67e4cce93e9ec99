// What the HTTP request and response share (C++ only): reading a received head line by line,
// header lookup and the checks that keep line breaks out of what is written.
//
// A received head is split into lines at CR and LF; runs of line ends are skipped, so empty
// lines vanish. Inside a line a backslash is removed and the character after it is taken
// literally (it separates nothing).
#ifndef ZEL_WEB_HTTP_HEAD_H
#define ZEL_WEB_HTTP_HEAD_H

#include <cstddef>
#include <string_view>

#include "Utils/ZelPropertyInline.h"
#include "Utils/ZelString.h"
#include "Utils/ZelText.h"

namespace zel::http {

// The most bytes one message may buffer: a message whose bytes reach this is never delivered.
inline constexpr std::size_t kMaxMessageSize = 1024000;

// Offset of the first "\r\n\r\n" at or after `from`, or npos.
std::size_t FindHeadEnd(std::string_view text, std::size_t from = 0);

using zel::text::EqualNoCase;
// True when the text holds a CR or LF.
bool HasLineBreak(std::string_view text);

// The lines of a head (the text before its blank line), in order.
class HeadLines {
public:
    explicit HeadLines(std::string_view head) : rest_(head) {}
    // The next non-empty line; false after the last.
    bool Next(std::string_view *line);

private:
    std::string_view rest_;
};

// Reads tokens from one line, removing backslashes.
class LineCursor {
public:
    explicit LineCursor(std::string_view line) : line_(line) {}
    bool AtEnd() const { return pos_ >= line_.size(); }
    char Peek() const { return line_[pos_]; }
    void Skip() { ++pos_; }
    // Skips the (unescaped) characters of the set.
    void SkipAll(std::string_view set);
    // Appends the characters up to the first unescaped one of `stops` (or the end) to out; false
    // only when memory runs out.
    bool ReadUntil(std::string_view stops, ZelString *out);
    // The number of characters ReadUntil would append, consumed the same way.
    std::size_t CountUntil(std::string_view stops);

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

enum class LineResult { Ok, Skip, NoMemory };

// A header line: the name runs to the first ':' or space (leading ones skipped), the value is
// the rest after that character without its leading spaces. Skip when either is empty.
LineResult ParseHeaderLine(std::string_view line, ZelAllocator *allocator, ZelProperty *header);

// Whether the first line of a head holds a method, a target and a version, as a received
// request's parse reads them.
bool RequestLineWellFormed(std::string_view head);

// The value of the first header whose name equals `name` without regard to case, or NULL.
const char *FindHeader(const ZelVector_ZelProperty *headers, const char *name);

// Appends a header built from the two texts; false when memory runs out.
bool AddHeader(ZelVector_ZelProperty *headers, const char *name, const char *value, ZelAllocator *allocator);

// Decimal digits at the start of the text, as far as they go, saturating at 2^32 - 1; 0 without digits.
ZelUint32 DecimalPrefix(std::string_view text);

} // namespace zel::http

#endif
