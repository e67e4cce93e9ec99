// The decode entry and release of conference data documents, over the one-shot parse.
#include "Xsd/ZelCsConfDataParserXsd.h"

#include "Xml/ZelXsdParser.h"

extern "C" {

ZelCsConfDataParserMessage *ZelCsConfDataParserMessageCreateFromXml(const char *text, ZelSizeT length,
                                                                  ZelAllocator *allocator)
{
    if (text == nullptr || allocator == nullptr) return nullptr;
    // The document element's create callback makes the holder on the allocator.
    return static_cast<ZelCsConfDataParserMessage *>(
        ZelXsdParseBuffer(text, length, &ZelCsConfDataParserConfDataMessageSchema, allocator));
}

void ZelCsConfDataParserMessageDestroy(ZelCsConfDataParserMessage *message)
{
    if (message == nullptr) return;
    // The allocator is read first: the holder goes back to it after the release.
    const ZelCsConfDataParserMessageImpl *impl = ZelCsConfDataParserMessageGetImpl_(message);
    ZelAllocator *allocator = impl != nullptr ? impl->allocator : message->sp.allocator;
    ZelCsConfDataParserMessageDestruct(message);
    if (allocator != nullptr) ZelAllocatorDeallocate(allocator, message, sizeof(ZelCsConfDataParserMessage));
}

} // extern "C"
