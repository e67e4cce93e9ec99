/*
 * Instantiates the map's functions and supplies its default hash.
 */
#include "Utils/ZelUnorderedThreadIdStringMap.h"

#include "Utils/ZelThreadIdTraits.h"
#include "Utils/ZelUnorderedImpl.h"

extern "C" {

ZelUint ZelUnorderedThreadIdHash(const ZelThreadId *id)
{
    const ZelSizeT h = ZelThreadIdHash(id);
    // Widened before the shift: shifting a 32-bit ZelSizeT by 32 would be undefined.
    return static_cast<ZelUint>(h ^ (static_cast<ZelUint64>(h) >> 32));
}

} // extern "C"

ZEL_UNORDERED_DEFINE(ZelThreadId, ZelString, ::zel::ZelThreadIdTraits, ::zel::ZelStringTraits, "Utils/ZelUnorderedThreadIdStringMap")
