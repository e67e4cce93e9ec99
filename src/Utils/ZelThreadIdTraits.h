// Element traits of thread ids as map keys (C++ only; for the files that define a map keyed by
// ZelThreadId). Keys are copied with ZelThreadIdConstructCopy, ended with ZelThreadIdDestruct
// and compared with ZelThreadIdEqual.
#ifndef ZEL_UTILS_THREAD_ID_TRAITS_H
#define ZEL_UTILS_THREAD_ID_TRAITS_H

#include "Os/ZelThread.h"

namespace zel {

struct ZelThreadIdTraits {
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

} // namespace zel

#endif
