// link: zel_msdlroots zel_msdl zel_signaling zel_xml zel_base
// The parser of session descriptions over arbitrary text: the media router sends them, so every
// byte is outside input. The first input byte chooses the writer's short-names flag (bit 0); the
// rest, up to its first zero byte, is a capabilities document. Nothing may crash, leak or read
// out of bounds. A description read is written; the written text reads back into a value that
// writes a text which is a fixpoint of reading and writing (the first writing may differ from
// the second: readers normalise line breaks, optional attributes with a default read as
// present, and foreign content is written with the namespace declarations it needs).
#include <cstdint>
#include <cstring>
#include <string>

#include "Msdl/ZelMsdl.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelMsdlRootsXsd.h"
#include "Xsd/ZelMsdlXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

// The document read as capabilities and written again; false when it does not read.
bool Rewrite(const std::string &document, ZelUint32 shortNames, std::string *written)
{
    const ZelXsdSchema &schema = ZelMsdlRootsCapabilitiesSchema;
    void *value = ZelXsdParseBuffer(document.data(), document.size(), &schema, ZelFuzzHeap());
    if (value == nullptr) return false;
    ZelString out;
    ZelStringConstructDefault(&out, ZelFuzzHeap());
    const bool ok = ZelMsdlCapabilitiesEncode(static_cast<const ZelMsdlCapabilities *>(value), "capabilities", "", "",
                                              "", shortNames, &out);
    schema.elements[0]->destroy(value, ZelFuzzHeap());
    *written = ok ? std::string(ZelStringCStr(&out), ZelStringLength(&out)) : std::string();
    ZelStringDestruct(&out);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelMsdlInitialize();
    CHECK(up);
    if (size == 0) return 0;
    const ZelUint32 shortNames = data[0] & 1u;
    const std::string document(reinterpret_cast<const char *>(data + 1),
                               strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    std::string first, second, third;
    if (!Rewrite(document, shortNames, &first)) return 0;
    CHECK(Rewrite(first, shortNames, &second));
    CHECK(Rewrite(second, shortNames, &third));
    CHECK(third == second);
    return 0;
}
