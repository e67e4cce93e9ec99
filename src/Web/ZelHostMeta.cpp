#include "Web/ZelHostMeta.h"

#include <cstring>

#include "Xml/ZelXsdParser.h"

extern "C" {

ZelHostMetaXrdType *ZelHostMetaXrdCreateFromXml(const char *text, ZelUint32 parserFlags, ZelAllocator *allocator)
{
    if (text == nullptr || allocator == nullptr) return nullptr;
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, &ZelHostMetaSchema, parserFlags, allocator) == nullptr) return nullptr;
    void *root = ZelXsdParserSynchronizedParse(&parser, text, std::strlen(text));
    ZelXsdParserDestruct(&parser);
    return static_cast<ZelHostMetaXrdType *>(root);
}

void ZelHostMetaXrdDestroy(ZelHostMetaXrdType *xrd)
{
    if (xrd == nullptr) return;
    // The handle was made by the schema's element callback on the allocator of its value.
    ZelHostMetaXrdElementDestroy_(xrd, xrd->sp.allocator);
}

} // extern "C"
