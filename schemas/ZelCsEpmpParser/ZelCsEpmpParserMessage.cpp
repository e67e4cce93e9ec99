// The parse entry and release of EPMP documents, over the one-shot parse, and the document
// writer that leaves the caller's text as it was when a write fails.
#include "Xsd/ZelCsEpmpParserXsd.h"

#include "Os/ZelLog.h"
#include "Xml/ZelXsdParser.h"

namespace {

// A received message is far smaller: a larger text is refused before it is read.
constexpr ZelUint kMaxDocument = 1u << 20;

} // namespace

extern "C" {

ZelCsEpmpParserMessage *ZelCsEpmpParserMessageCreateFromXml(const char *text, ZelUint length, ZelAllocator *allocator)
{
    if (text == nullptr || allocator == nullptr) return nullptr;
    if (length > kMaxDocument) {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, zelXsdParserLogCategory, "Xml/ZelXsdParser",
                "EPMP document of %u bytes refused (at most %u)", length, kMaxDocument);
        return nullptr;
    }
    // The document element's create callback makes the handle on the allocator.
    return static_cast<ZelCsEpmpParserMessage *>(
        ZelXsdParseBuffer(text, length, &ZelCsEpmpParserEpmpMessageSchema, allocator));
}

void ZelCsEpmpParserParsedMessageDestruct(ZelCsEpmpParserMessage *message)
{
    if (message == nullptr) return;
    // The allocator is read first: the handle goes back to it after the release.
    const ZelCsEpmpParserMessageImpl *impl = ZelCsEpmpParserMessageGetImpl_(message);
    ZelAllocator *allocator = impl != nullptr ? impl->allocator : message->sp.allocator;
    ZelCsEpmpParserMessageDestruct(message);
    if (allocator != nullptr) ZelAllocatorDeallocate(allocator, message, sizeof(ZelCsEpmpParserMessage));
}

ZelBool ZelCsEpmpParserEpmpMessageElementEncode(const ZelCsEpmpParserMessage *message, ZelBool flag, ZelString *out)
{
    if (message == nullptr || out == nullptr) return false;
    const ZelUint before = ZelStringLength(out);
    if (ZelCsEpmpParserEpmpMessageEncodeRoot(message, flag ? 1u : 0u, out)) return true;
    // No half document: the text goes back to what it was.
    ZelStringResize(out, before, nullptr);
    return false;
}

} // extern "C"
