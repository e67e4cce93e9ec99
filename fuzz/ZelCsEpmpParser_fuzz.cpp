// link: zel_csepmp zel_xml zel_base xml2
// Received EPMP messages over arbitrary text: every byte of a payload is the manager's. The input
// up to its first zero byte is the document. Nothing may crash, leak or read out of bounds; a
// message that parses has a content kind of 0 to 6, and its written document is well-formed for
// libxml2 and a fixpoint: parsed again and written again, it comes out the same (the writer
// refuses what XML cannot hold instead of writing it).
#include <cstdint>
#include <cstring>
#include <string>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelCsEpmpParserXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzLibxml.h"

namespace {

// The document of a message, or false when the writer refuses it.
bool Write(const ZelCsEpmpParserMessage *m, std::string *text)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = ZelCsEpmpParserEpmpMessageElementEncode(m, 0, &out);
    if (ok) text->assign(ZelStringCStr(&out), ZelStringLength(&out));
    else CHECK(ZelStringLength(&out) == 0);
    ZelStringDestruct(&out);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = ZelXmlInitialize();
    CHECK(kInitialized);
    const char *text = reinterpret_cast<const char *>(data);
    const std::string document(text, strnlen(text, size));
    ZelCsEpmpParserMessage *m =
        ZelCsEpmpParserMessageCreateFromXml(document.data(), ZelUint(document.size()), ZelAllocatorGetDefault());
    if (m == nullptr) return 0;
    CHECK(ZelCsEpmpParserContentGetChoice(ZelCsEpmpParserMessageGetContent(m)) <= 6);
    std::string first;
    if (Write(m, &first)) {
        CHECK(ZelFuzzWellFormed(first.data(), first.size()));
        ZelCsEpmpParserMessage *again =
            ZelCsEpmpParserMessageCreateFromXml(first.data(), ZelUint(first.size()), ZelAllocatorGetDefault());
        CHECK(again != nullptr);
        std::string second;
        CHECK(Write(again, &second));
        CHECK(second == first);
        ZelCsEpmpParserParsedMessageDestruct(again);
    }
    ZelCsEpmpParserParsedMessageDestruct(m);
    return 0;
}
