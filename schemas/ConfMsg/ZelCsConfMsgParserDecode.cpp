// The decode entry and release of conference message documents, over the one-shot parse.
#include "Xsd/ZelCsConfMsgParserXsd.h"

#include "Xml/ZelXsdParser.h"

extern "C" {

ZelCsConfMsgParserMessage *ZelCsConfMsgParserMessageCreateFromXml(const char *text, ZelSizeT length,
                                                                  ZelAllocator *allocator)
{
    if (text == nullptr || allocator == nullptr) return nullptr;
    // The document element's create callback makes the holder on the allocator.
    return static_cast<ZelCsConfMsgParserMessage *>(
        ZelXsdParseBuffer(text, length, &ZelCsConfMsgParserConfMsgMessageSchema, allocator));
}

void ZelCsConfMsgParserMessageDestroy(ZelCsConfMsgParserMessage *message)
{
    if (message == nullptr) return;
    // The allocator is read first: the holder goes back to it after the release.
    const ZelCsConfMsgParserMessageImpl *impl = ZelCsConfMsgParserMessageGetImpl_(message);
    ZelAllocator *allocator = impl != nullptr ? impl->allocator : message->sp.allocator;
    ZelCsConfMsgParserMessageDestruct(message);
    if (allocator != nullptr) ZelAllocatorDeallocate(allocator, message, sizeof(ZelCsConfMsgParserMessage));
}

} // extern "C"
