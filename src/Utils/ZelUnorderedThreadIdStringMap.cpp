#include "Utils/ZelUnorderedThreadIdStringMap.h"

#include "Utils/ZelUnorderedImpl.h"

namespace {

struct ThreadIdKeyTraits {
    using Type = ZelThreadId;
    static bool Copy(ZelThreadId *slot, const ZelThreadId *src)
    {
        ZelThreadIdConstructCopy(slot, src);
        return true;
    }
    static bool Assign(ZelThreadId *x, const ZelThreadId *src)
    {
        *x = *src;
        return true;
    }
    static void Destroy(ZelThreadId *x) { ZelThreadIdDestruct(x); }
    static bool Equal(const ZelThreadId *a, const ZelThreadId *b) { return ZelThreadIdEqual(a, b); }
};

} // namespace

extern "C" {

ZelUint ZelUnorderedThreadIdHash(const ZelThreadId *id)
{
    const ZelSizeT h = ZelThreadIdHash(id);
    return static_cast<ZelUint>(h ^ (static_cast<ZelUint64>(h) >> 32));
}

} // extern "C"

ZEL_UNORDERED_DEFINE(ZelThreadId, ZelString, ThreadIdKeyTraits, ::zel::ZelStringTraits, "Utils/ZelUnorderedThreadIdStringMap")
