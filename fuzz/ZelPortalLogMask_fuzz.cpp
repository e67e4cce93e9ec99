// link: zel_portal zel_base
// The log form of portal messages over arbitrary texts (ZelPortalLogMaskAppend and the pieces
// cut from it). Nothing may crash, leak or read out of bounds, and:
// - the pieces are at most 1023 bytes and together are exactly the masked text;
// - masking the masked text again changes nothing;
// - the input, with its '<', 'Z' and zero bytes dropped, followed by a password element holding
//   a text of 'Z's never shows that text: nothing before a secret element can unmask it;
// - with the first input byte b, an allocator that refuses from request b on gives back what it
//   took, and a refused cut emits nothing.
#include <cstdint>
#include <string>

#include "Os/ZelMemory.h"
#include "Portal/ZelPortalLogMask.h"
#include "ZelFuzz.h"
#include "ZelFuzzRefusing.h"

namespace {

std::string Mask(const std::string &text, ZelAllocator *allocator, bool *ok)
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    *ok = ZelPortalLogMaskAppend(text.data(), text.size(), &out);
    std::string s(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return s;
}

void Collect(const char *piece, ZelSizeT length, void *data)
{
    CHECK(length <= ZEL_PORTAL_LOG_PIECE && length > 0 && piece[length] == '\0');
    static_cast<std::string *>(data)->append(piece, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const std::string text(reinterpret_cast<const char *>(data), size);
    bool ok = false;
    const std::string masked = Mask(text, heap, &ok);
    CHECK(ok);
    std::string joined;
    CHECK(ZelPortalLogMaskPieces(text.data(), text.size(), heap, &Collect, &joined));
    CHECK(joined == masked);
    CHECK(Mask(masked, heap, &ok) == masked && ok);

    std::string prefix;
    for (char c : text)
        if (c != '<' && c != 'Z' && c != '\0') prefix += c;
    const std::string planted = prefix + "<password>ZZZZ</password>";
    CHECK(Mask(planted, heap, &ok).find("ZZZZ") == std::string::npos);

    if (size > 0) {
        Refusing refusing = MakeRefusingFrom(data[0]);
        std::string pieces;
        const bool cut = ZelPortalLogMaskPieces(text.data(), text.size(), &refusing.base, &Collect, &pieces);
        CHECK(cut || pieces.empty());
        CHECK(refusing.outstanding == 0);
    }
    return 0;
}
