// Internal to the signalling records: the element traits and text helpers their files share.
#ifndef ZEL_SIGNALING_SIGNALING_INTERNAL_H
#define ZEL_SIGNALING_SIGNALING_INTERNAL_H

#include "Os/ZelSharedPtr.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelString.h"

namespace zel::signaling {

using zel::RecordTraits;

struct HandleTraits {
    using Type = ZelSharedPtr;
    static bool Copy(ZelSharedPtr *slot, const ZelSharedPtr *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelSharedPtr *x, const ZelSharedPtr *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(ZelSharedPtr *x) { ZelSharedPtrDestruct(x); }
};

inline const char *OrEmpty(const char *s) { return s != nullptr ? s : ""; }

inline const ZelString *NullWhenEmpty(const ZelString *s) { return ZelStringLength(s) != 0 ? s : nullptr; }

} // namespace zel::signaling

#endif
