// link: zel_portalroot zel_portal zel_xml zel_base
// The parser of the portal's user-service messages and fault details over arbitrary documents of
// the test document element "body", which holds any one of them (the portal's responses and
// faults are outside input). The first input byte picks the mode; the rest, up to its first zero
// byte, is the document. Nothing may crash, leak or read out of bounds.
// - Byte 0: a value read is written; the written text reads back into a value that writes the
//   same text again from the second writing on (ZelFuzzCheckRewriteFixedPoint).
// - Any other byte b: the parse runs on an allocator that refuses its request number b * b / 4 + b
//   and every later one; the parse fails or succeeds, and what it took is all given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserRootXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"
#include "ZelFuzzRefusing.h"

namespace {

// The document read through "body" and written again; false when it does not read.
bool Rewrite(const std::string &document, ZelAllocator *allocator, std::string *written)
{
    void *value = ZelXsdParseBuffer(document.data(), document.size(), &ZelPortalUserRootBodySchema, allocator);
    if (value == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = ZelPortalUserRootBodyEncode(static_cast<const ZelPortalUserRootBody *>(value), "body", "", "", "", 0, &out);
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    ZelPortalUserRootBodySchema.elements[0]->destroy(value, allocator);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    if (data[0] != 0) {
        Refusing refusing{MakeRefusing(), 0, std::size_t(data[0]) * data[0] / 4 + data[0], 0};
        std::string written;
        Rewrite(document, &refusing.base, &written);
        CHECK(refusing.outstanding == 0);
        return 0;
    }
    ZelFuzzCheckRewriteFixedPoint(
        document, [](const std::string &text, std::string *out) { return Rewrite(text, ZelFuzzHeap(), out); });
    return 0;
}
