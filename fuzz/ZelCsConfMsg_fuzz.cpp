// link: zel_csconfmsg zel_xml zel_base xml2
// Received conference messages over arbitrary text: every byte of a payload is the peer's. The
// input up to its first zero byte is the document. Nothing may crash, leak or read out of
// bounds; a message that decodes has a kind of 0 to 6, its text (when it is a text message) is
// readable, and its rewritten document is well-formed for libxml2 whenever the writer
// succeeds (the writer refuses what XML cannot hold instead of writing it).
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"
#include "ZelFuzz.h"
#include "ZelFuzzLibxml.h"

namespace {

const bool kInitialized = ZelCsConfMsgInitialize();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CHECK(kInitialized);
    const char *text = reinterpret_cast<const char *>(data);
    const std::size_t length = strnlen(text, size);
    const std::string document(text, length);
    ZelCsConfMsgParserMessage *m = ZelCsConfMsgDecodeFromXml(document.c_str(), document.size());
    if (m == nullptr) return 0;
    const ZelUint kind = ZelCsConfMsgGetKind(m);
    CHECK(kind <= 6);
    const ZelString *chat = nullptr;
    ZelBool broadcast = false;
    if (ZelCsConfMsgGetText(m, &chat, &broadcast)) CHECK(kind == 3 && chat != nullptr);
    ZelString out;
    if (ZelCsConfMsgEncodeToXml(&out, m) != nullptr) {
        CHECK(ZelFuzzWellFormed(ZelStringCStr(&out), ZelStringLength(&out)));
        ZelStringDestruct(&out);
    }
    ZelCsConfMsgParserMessageDestroy(m);
    return 0;
}
