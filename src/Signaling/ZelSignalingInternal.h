// Internal to the signalling records: the element traits and text helpers their files share.
#ifndef ZEL_SIGNALING_SIGNALING_INTERNAL_H
#define ZEL_SIGNALING_SIGNALING_INTERNAL_H

#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"

namespace zel::signaling {

// The element traits of a record with C construct-copy, assign and destruct functions.
template <class T, T *(*CopyFn)(T *, const T *), T *(*AssignFn)(T *, const T *), void (*DestructFn)(T *)>
struct RecordTraits {
    using Type = T;
    static bool Copy(T *slot, const T *src) { return CopyFn(slot, src) != nullptr; }
    static bool Assign(T *x, const T *src) { return AssignFn(x, src) != nullptr; }
    static void Destroy(T *x) { DestructFn(x); }
};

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
