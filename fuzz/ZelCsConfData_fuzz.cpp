// link: zel_csconfdata zel_xml zel_base
// Received conference data documents over arbitrary text: every byte is the conference
// server's. The input up to its first zero byte is the document; it is decoded and the message
// released. Nothing may crash, leak or read out of bounds; a message that decodes holds a
// defined message type (one of its four codes).
#include <cstdint>
#include <cstring>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelCsConfDataParserXsd.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

const bool kInitialized = ZelXmlInitialize();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CHECK(kInitialized);
    const char *text = reinterpret_cast<const char *>(data);
    ZelCsConfDataParserMessage *m = ZelCsConfDataParserMessageCreateFromXml(text, strnlen(text, size), ZelFuzzHeap());
    if (m == nullptr) return 0;
    const ZelCsConfDataParserMessageImpl *impl = ZelCsConfDataParserMessageGetImpl_(m);
    CHECK(impl != nullptr);
    CHECK(ZelCsConfDataParserMessageS0GetImpl_(&impl->content)->MessageType <= 3u);
    ZelCsConfDataParserMessageDestroy(m);
    return 0;
}
