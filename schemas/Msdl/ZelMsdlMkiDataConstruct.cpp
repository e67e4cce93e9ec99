// The master key identifier group from its two values, as the keying code builds it: a named
// group has no type-level constructor of its own in the generated code.
#include "Xsd/ZelMsdlXsd.h"

extern "C" ZelMsdlMkiData *ZelMsdlMkiDataConstruct(ZelMsdlMkiData *x, const char *mki, ZelUint length,
                                                   ZelAllocator *allocator)
{
    if (ZelMsdlMkiDataConstructDefault(x, allocator) == nullptr) return nullptr;
    if (!ZelMsdlMkiDataSetMkiCStr(x, mki) || !ZelMsdlMkiDataSetLength(x, &length)) {
        ZelMsdlMkiDataDestruct(x);
        return nullptr;
    }
    return x;
}
