// The one-call parse and release of the CNCP and MRSP packets and the event packages: a whole document through the
// parser on a package's root list into a package handle made from the allocator, and the
// handle's release back to the allocator it was made with.
#ifndef ZEL_CNCP_CNCP_PACKAGE_PARSE_H
#define ZEL_CNCP_CNCP_PACKAGE_PARSE_H

#include <cstring>

#include "Os/ZelAllocator.h"
#include "Xml/ZelXsdParser.h"

namespace zel::cncp {

// NULL for a NULL text or allocator, when the parser cannot be made, or when the document is
// not one the schema reads (the parser logs where it failed and leaves nothing allocated).
template <class Package>
Package *ParsePackage(const ZelXsdSchema *schema, const char *text, ZelUint32 flags, ZelAllocator *allocator)
{
    if (text == nullptr || allocator == nullptr) return nullptr;
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, schema, flags, allocator) == nullptr) return nullptr;
    // The document element's create callback made the package handle from the allocator.
    void *package = ZelXsdParserSynchronizedParse(&parser, text, std::strlen(text));
    ZelXsdParserDestruct(&parser);
    return static_cast<Package *>(package);
}

template <class Package>
void DestroyPackage(Package *package, ZelAllocator *(*getAllocator)(const Package *), void (*destruct)(Package *))
{
    if (package == nullptr) return;
    // The allocator is read first: the handle's own storage goes back to it afterwards.
    ZelAllocator *allocator = getAllocator(package);
    destruct(package);
    ZelAllocatorDeallocate(allocator, package, sizeof(Package));
}

} // namespace zel::cncp

#endif
