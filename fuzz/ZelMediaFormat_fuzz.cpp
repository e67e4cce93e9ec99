// link: zel_base
// Media-format and vocabulary parsing over arbitrary text: the code is the small number the
// whole text reads as (1 to 39, read as 32 bits), or its first four bytes; writing gives a
// terminated text of at most four characters; the name parsers accept only exact names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Utils/ZelMediaFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, std::strlen(text.c_str()));

    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text.c_str());
    const ZelUint code = ZelMediaFormatToFourCC(&f);
    if (code == 0 && !text.empty()) std::abort();
    if (code > 39) {
        for (std::size_t i = 0; i < 4; ++i) {
            const unsigned want = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
            if (((code >> (8 * i)) & 0xFF) != want) std::abort();
        }
    }
    char buf[8];
    std::memset(buf, 0x55, sizeof buf);
    ZelMediaFormatToString(&f, buf);
    if (std::memchr(buf, 0, 5) == nullptr || buf[5] != 0x55) std::abort();
    // A text of two to four characters that is no small number comes back unchanged.
    if (code > 39 && text.size() >= 2 && text.size() <= 4 && text != buf) std::abort();

    ZelMediaType mt;
    if (ZelMediaTypeFromString(text.c_str(), &mt) && text.size() > 11) std::abort();
    ZelSourceType st;
    if (ZelSourceTypeFromString(text.c_str(), &st) && std::strlen(ZelSourceTypeGetName(st)) != text.size()) std::abort();
    if (ZelMediaSourceKindFromString(text.c_str(), &st) && std::strlen(ZelMediaSourceKindGetName(st)) != text.size())
        std::abort();
    return 0;
}
