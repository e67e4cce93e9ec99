// link: zel_ui zel_base
// A text's UTF-8 form turned into code points and back: arbitrary bytes (cut at the first zero,
// as the text takes a zero-terminated string) must give exactly the code points of a reference
// decoder when they are well-formed UTF-8, and no code points (the UCS-4 form left not valid)
// when they are not; a well-formed text's UTF-8 rebuilt from its code points must be the input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelFont.h"
#include "Ui/ZelText.h"
#include "ZelFuzz.h"
#include "common/ZelUtf8Reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool fonts = ZelFontInitialize();
    CHECK(fonts);
    const std::string input(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    std::vector<ZelUint> want;
    const bool wellFormed =
        zel_test::Utf8ReferenceDecode(reinterpret_cast<const unsigned char *>(input.data()), input.size(), &want);
    const ZelUint8 colour[3] = {1, 2, 3};
    ZelText t;
    CHECK(ZelTextConstruct(&t, input.c_str(), nullptr, colour, ZelMallocAllocatorGetDefault()) != nullptr);
    const ZelUint *codes = ZelTextGetUcs4(&t);
    std::vector<ZelUint> got;
    for (const ZelUint *p = codes; *p != 0; ++p) got.push_back(*p);
    if (wellFormed) {
        CHECK(t.wideValid == 1);
        CHECK(got == want);
        ZelText copy;
        CHECK(ZelTextConstructCopy(&copy, &t) != nullptr);
        copy.utf8Valid = 0; // only the code points remain to rebuild from
        CHECK(std::strcmp(ZelTextGetUtf8(&copy), input.c_str()) == 0);
        ZelTextDestruct(&copy);
    } else {
        CHECK(t.wideValid == 0);
        CHECK(got.empty());
    }
    CHECK(std::strcmp(ZelTextGetUtf8(&t), input.c_str()) == 0);
    ZelTextDestruct(&t);
    return 0;
}
