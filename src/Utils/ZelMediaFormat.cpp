/*
 * Turns media types, source types and media formats into text and back. The enumerations use name
 * tables indexed by value, with one shared search and one shared lookup. A format is a single
 * 32-bit code that holds either a small number or up to four packed characters, and parsing and
 * printing tell the two apart by the same limit. The vector of formats is instantiated here too
 * and compares elements by code.
 */
#include "Utils/ZelMediaFormat.h"

#include <string_view>

#include "Utils/ZelElementTraits.h"
#include "Utils/ZelNumberParse.h"
#include "Utils/ZelStdCLib.h"
#include "Utils/ZelText.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kUnknown = "unknown";

// The position is the enumeration value, so the order must follow ZelMediaType; the two tables
// below follow ZelSourceType in the same way.
constexpr const char *kMediaTypeNames[] = {"audio", "video", "application", "message", "text"};
constexpr const char *kSourceTypeNames[ZEL_SOURCETYPE_MAX] = {"interactive audio",     "non-interactive audio",
                                                              "interactive video",     "non-interactive video",
                                                              "interactive other",     "non-interactive other"};
constexpr const char *kSourceKindNames[ZEL_SOURCETYPE_MAX] = {"audio", "streaming audio", "video",
                                                              "application", "other", "other2"};

using zel::text::EqualNoCase;

// Returns the index of the first matching name, which callers cast to the enumeration, or -1 when
// none matches.
template <std::size_t N>
int FindName(const char *const (&names)[N], const char *text)
{
    for (std::size_t i = 0; i < N; ++i)
        if (EqualNoCase(text, names[i])) return static_cast<int>(i);
    return -1;
}

template <std::size_t N>
const char *NameOf(const char *const (&names)[N], int value)
{
    // The sign is tested before the cast, since a negative value would become a huge index. With
    // six names, 5 is the last valid value and 6 gives kUnknown.
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : kUnknown;
}

// Parsing and printing both depend on this limit; different limits would make them disagree on
// what a code means.
constexpr ZelUint kLargestNumber = 39;

// A plain 32-bit element with its own equality.
struct MediaFormatTraits : zel::PlainTraits<ZelMediaFormat> {
    static bool Equal(const ZelMediaFormat *a, const ZelMediaFormat *b) { return ZelMediaFormatEqual(a, b); }
};

} // namespace

// The path is the file name that the vector's assertion messages print.
ZEL_VECTOR_DEFINE_PLAIN(ZelMediaFormat, "Utils/ZelMediaFormat")
ZEL_VECTOR_DEFINE_EQUAL(ZelMediaFormat, MediaFormatTraits)

extern "C" {

const char *ZelMediaTypeGetName(ZelMediaType type) { return NameOf(kMediaTypeNames, type); }

ZelBool ZelMediaTypeFromString(const char *text, ZelMediaType *out)
{
    const int i = FindName(kMediaTypeNames, text);
    if (i < 0) return false;
    *out = static_cast<ZelMediaType>(i);
    return true;
}

const char *ZelSourceTypeGetName(ZelSourceType type) { return NameOf(kSourceTypeNames, type); }

ZelBool ZelSourceTypeFromString(const char *text, ZelSourceType *out)
{
    const int i = FindName(kSourceTypeNames, text);
    if (i < 0) return false;
    *out = static_cast<ZelSourceType>(i);
    return true;
}

const char *ZelMediaSourceKindGetName(ZelSourceType type) { return NameOf(kSourceKindNames, type); }

ZelBool ZelMediaSourceKindFromString(const char *text, ZelSourceType *out)
{
    const int i = FindName(kSourceKindNames, text);
    if (i < 0) return false;
    *out = static_cast<ZelSourceType>(i);
    return true;
}

ZelBool ZelSourceTypeToMediaType(ZelSourceType type, ZelMediaType *out)
{
    switch (type) {
    case ZEL_SOURCETYPE_InteractiveAudio:
    case ZEL_SOURCETYPE_NoninteractiveAudio:
        *out = ZEL_MEDIATYPE_Audio;
        return true;
    case ZEL_SOURCETYPE_InteractiveVideo:
    case ZEL_SOURCETYPE_NoninteractiveVideo:
        *out = ZEL_MEDIATYPE_Video;
        return true;
    // Also catches values outside the enumeration.
    default:
        return false;
    }
}

ZelBool ZelSourceTypeInitialize(void) { return true; }

void ZelSourceTypeUninitialize(void) {}

ZelMediaFormat *ZelMediaFormatConstructFromUint(ZelMediaFormat *f, ZelUint code)
{
    f->code = code;
    return f;
}

ZelMediaFormat *ZelMediaFormatConstructFromString(ZelMediaFormat *f, const char *text)
{
    const char *end = text;
    const ZelUint number = zel::StrToUint32(text, &end);
    // The number must use up the whole text: "7x" reads as 7 but stops at 'x', so it is packed as
    // characters. "40" is above the limit and "0" below 1, so they are packed too.
    if (number >= 1 && number <= kLargestNumber && *end == '\0') {
        f->code = number;
        return f;
    }
    ZelUint code = 0;
    // Stops at the terminator, leaving the higher bytes zero: "ab" gives 0x61 | 0x62 << 8 =
    // 0x6261. The cast to unsigned char keeps bytes above 0x7F from sign-extending into the other
    // positions.
    for (ZelUint i = 0; i < 4 && text[i] != '\0'; ++i) code |= static_cast<ZelUint>(static_cast<unsigned char>(text[i])) << (8 * i);
    f->code = code;
    return f;
}

ZelMediaFormat *ZelMediaFormatConstructCopy(ZelMediaFormat *f, const ZelMediaFormat *other)
{
    f->code = other->code;
    return f;
}

void ZelMediaFormatDestruct(ZelMediaFormat *) {}

ZelMediaFormat *ZelMediaFormatAssign(ZelMediaFormat *f, const ZelMediaFormat *other)
{
    f->code = other->code;
    return f;
}

ZelBool ZelMediaFormatEqual(const ZelMediaFormat *a, const ZelMediaFormat *b) { return a->code == b->code; }

ZelBool ZelMediaFormatLess(const ZelMediaFormat *a, const ZelMediaFormat *b)
{
    const ZelUint x = a->code & 0xFFu, y = b->code & 0xFFu;
    // All four comparisons must hold. 'I' (73) is less than 'R' (82), as 73 < 82 and 9 < 18 for
    // the remainders. 'A' (65) and 'a' (97) both leave 1 modulo 32, so neither is less.
    return x < y && x % 128 < y % 128 && x % 64 < y % 64 && x % 32 < y % 32;
}

ZelBool ZelMediaFormatCodeLess(const ZelMediaFormat *a, const ZelMediaFormat *b) { return a->code < b->code; }

ZelBool ZelMediaFormatSwap(ZelMediaFormat *a, ZelMediaFormat *b)
{
    const ZelUint t = a->code;
    a->code = b->code;
    b->code = t;
    return true;
}

ZelUint ZelMediaFormatToFourCC(const ZelMediaFormat *f) { return f->code; }

char *ZelMediaFormatToString(const ZelMediaFormat *f, char *buffer)
{
    const ZelUint code = f->code;
    if (code > kLargestNumber) {
        // Lowest byte first, the reverse of the packing. A zero byte ends the text early, so
        // 0x6261 prints as "ab".
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<char>((code >> (8 * i)) & 0xFFu);
        buffer[4] = '\0';
    } else {
        // Codes here have at most two digits, so they fit the five bytes with the terminator.
        ZelSNPrintf(buffer, 5, "%d", static_cast<int>(code));
    }
    return buffer;
}

} // extern "C"
