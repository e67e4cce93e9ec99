#include "Utils/ZelStdCLib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Utils/ZelStdCLib";
constexpr char kNoStackTrace[] = "stack trace is not available";

// A byte copy that calls nothing: safe inside a signal handler.
void CopyBytes(char *dst, const char *src, ZelSizeT n)
{
    for (ZelSizeT i = 0; i < n; ++i) dst[i] = src[i];
}

} // namespace

ZelInt ZelVSNPrintf(char *buf, ZelSizeT size, const char *format, va_list args)
{
    // Some platforms report an output that did not fit as a negative value; keep a copy of the
    // list so the complete length can be measured in a second pass.
    va_list again;
    va_copy(again, args);
    int ret = std::vsnprintf(buf, size, format, args);
    if (ret < 0) {
        if (size != 0) buf[size - 1] = '\0';
        ret = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        ZEL_ASSERT_TEXT(ret >= 0, "ret >= 0", "ZelVSNPrintf", kFile);
        return ret;
    }
    va_end(again);
    return ret;
}

ZelInt ZelSNPrintf(char *buf, ZelSizeT size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const ZelInt ret = ZelVSNPrintf(buf, size, format, args);
    va_end(args);
    return ret;
}

ZelUint ZelStrLCpy(char *dst, const char *src, ZelSizeT size)
{
    const ZelSizeT len = std::strlen(src);
    if (size != 0) {
        const ZelSizeT n = len < size ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return static_cast<ZelUint>(len);
}

ZelSizeT ZelStrLCat(char *dst, const char *src, ZelSizeT size)
{
    // The destination's text is looked for only within size bytes: a destination that is not
    // terminated there is left alone and counts as size bytes long.
    const ZelSizeT used = strnlen(dst, size);
    const ZelSizeT len = std::strlen(src);
    if (used == size) return size + len;
    const ZelSizeT room = size - used - 1;
    const ZelSizeT n = len < room ? len : room;
    std::memcpy(dst + used, src, n);
    dst[used + n] = '\0';
    return used + len;
}

char *ZelStrToLower(char *s)
{
    for (char *p = s; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
    return s;
}

double ZelStrToDouble(const char *s, char **end, ZelBool *outOfRange)
{
    errno = 0;
    const double value = std::strtod(s, end);
    const int err = errno;
    errno = 0;
    if (outOfRange != nullptr) *outOfRange = err == ERANGE;
    return value;
}

ZelSizeT ZelWcsLen(const ZelUint *s)
{
    ZelSizeT n = 0;
    while (s[n] != 0) ++n;
    return n;
}

char *ZelGetStackTrace(char *buf, ZelSizeT size, ZelUint maxFrames, ZelUint skipFrames, const char *separator)
{
    // Runs inside the fatal-signal handler: no allocation, no locks, no stdio.
    (void)maxFrames;
    (void)skipFrames;
    (void)separator;
    if (buf == nullptr || size == 0) return nullptr;
    const ZelSizeT len = sizeof(kNoStackTrace) - 1;
    const ZelSizeT n = len < size ? len : size - 1;
    CopyBytes(buf, kNoStackTrace, n);
    buf[n] = '\0';
    return buf;
}
