// link: zel_csconfmsg zel_xml zel_base xml2
// Received conference messages over arbitrary text: every byte of a payload is the peer's. The
// input up to its first zero byte is the document. Nothing may crash, leak or read out of
// bounds; a message that decodes has a kind of 0 to 6, its text (when it is a text message) is
// readable, and its rewritten document is well-formed for libxml2 whenever the writer
// succeeds (the writer refuses what XML cannot hold instead of writing it). A document that
// decodes to nothing says why in the log: a dropped chat message must leave a trace. A document
// that decodes is decoded again on an allocator that runs out at a request the input's last byte
// picks: that gives a message or none, and leaves nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConferenceServer/ConfMsg/ZelCsConfMsg.h"
#include "ConferenceServer/ConfMsg/ZelCsConfMsgInternal.h"
#include "Os/ZelLog.h"
#include "ZelFuzz.h"
#include "ZelFuzzRefusing.h"
#include "ZelFuzzLibxml.h"

namespace {

ZelUint gReports = 0;

void Count(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->level == ZEL_LOGLEVEL_ERROR || r->level == ZEL_LOGLEVEL_WARNING) ++gReports;
}

bool Initialize()
{
    if (!ZelCsConfMsgInitialize()) return false;
    static ZelAllocator heap = {[](ZelAllocator *, ZelSizeT n) { return std::malloc(n); },
                                [](ZelAllocator *, void *p, ZelSizeT) { std::free(p); }, ZEL_ALLOCATOR_NO_LIMIT, nullptr};
    static ZelLogListener listener;
    ZelLogListenerConstruct(&listener, Count, nullptr, &heap);
    return ZelLogListenerSetLevelsAndCategories(&listener, "all", false) && ZelLogAddListener(&listener);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Set up with the first input rather than at load: the fuzz program holds every target.
    static const bool kInitialized = Initialize();
    CHECK(kInitialized);
    const char *text = reinterpret_cast<const char *>(data);
    const std::size_t length = strnlen(text, size);
    const std::string document(text, length);
    const ZelUint before = gReports;
    ZelCsConfMsgParserMessage *m = ZelCsConfMsgDecodeFromXml(document.c_str(), document.size());
    if (m == nullptr) {
        // Nothing to parse is no message and nothing to report.
        CHECK(document.empty() || gReports > before);
        return 0;
    }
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

    // The same document on an allocator of the caller's that runs out part way (at a request
    // the input picks): a message or none, and nothing left behind either way.
    Refusing counting = MakeRefusingFrom(SIZE_MAX);
    ZelCsConfMsgParserMessage *whole = ZelCsConfMsgDecodeFromXmlOn_(document.c_str(), document.size(), &counting.base);
    CHECK(whole != nullptr);
    ZelCsConfMsgParserMessageDestroy(whole);
    CHECK(counting.outstanding == 0);
    const std::size_t pick = length < size ? data[size - 1] : size;
    Refusing refusing = MakeRefusingFrom(1 + pick % counting.requests);
    if (ZelCsConfMsgParserMessage *part = ZelCsConfMsgDecodeFromXmlOn_(document.c_str(), document.size(), &refusing.base))
        ZelCsConfMsgParserMessageDestroy(part);
    CHECK(refusing.outstanding == 0);
    return 0;
}
