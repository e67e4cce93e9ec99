// Text helpers of the fuzz targets that read the XML their client writes.
#ifndef ZEL_FUZZ_TEXT_H
#define ZEL_FUZZ_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>

namespace zelfuzz {

// The value of the first attribute `name` in `text` (double-quoted), or "".
inline std::string Attribute(const std::string &text, const char *name)
{
    const std::string key = std::string(" ") + name + "=\"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const std::size_t end = text.find('"', at + key.size());
    return end == std::string::npos ? "" : text.substr(at + key.size(), end - at - key.size());
}

// The text between the first `open` and the next `close`, or "".
inline std::string Between(const std::string &text, const char *open, const char *close)
{
    const std::size_t at = text.find(open);
    if (at == std::string::npos) return "";
    const std::size_t end = text.find(close, at + std::strlen(open));
    return end == std::string::npos ? "" : text.substr(at + std::strlen(open), end - at - std::strlen(open));
}

} // namespace zelfuzz

#endif
