// link: zel_portal zel_xml zel_base xml2
// Call-control documents from the conference manager over arbitrary texts, read as the portal
// session reads them (KALP20RootCreateFromXml). The first input byte picks the mode; the rest is
// the text. Nothing may crash, leak or read out of bounds.
// - Byte 0: a message read is written; the written text is well-formed for libxml2 and reads back
//   into a message that writes the same text again (ZelFuzzCheckRewriteFixedPoint).
// - Any other byte b: the parse runs on an allocator that refuses its request number b * b / 4 + b
//   and every later one; the parse fails or succeeds, and what it took is all given back.
#include <cstdint>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/KALP20Xsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzLibxml.h"
#include "ZelFuzzRefusing.h"

namespace {

// The text read as a message and written again; false when it does not read.
bool Rewrite(const std::string &text, ZelAllocator *allocator, std::string *written)
{
    KALP20Message *m = KALP20RootCreateFromXml(text.data(), text.size(), allocator);
    if (m == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = KALP20RootElementEncode(m, 0, &out);
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    KALP20RootElementDestroy_(m, allocator);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = ZelXmlInitialize();
    CHECK(kInitialized);
    if (size == 0 || size > 1 << 16) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] != 0) {
        Refusing refusing = MakeRefusingFrom(std::size_t(data[0]) * data[0] / 4 + data[0]);
        std::string written;
        Rewrite(text, &refusing.base, &written);
        CHECK(refusing.outstanding == 0);
        return 0;
    }
    ZelFuzzCheckRewriteFixedPoint(text, [](const std::string &t, std::string *out) {
        if (!Rewrite(t, ZelFuzzHeap(), out)) return false;
        CHECK(ZelFuzzWellFormed(out->data(), out->size()));
        return true;
    });
    return 0;
}
