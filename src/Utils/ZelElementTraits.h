// Element traits of the container families (C++ only; included by the files that define
// container instances). A traits class names the element type and its operations:
//
//   using Type = T;
//   static bool Copy(T *slot, const T *src);     // copy-construct into raw storage; false on failure
//   static bool Assign(T *x, const T *src);      // assign over a live element; false on failure
//   static void Destroy(T *x);                   // end a live element
//   static bool Equal(const T *a, const T *b);   // only where the family needs it (Equal, map keys)
//   static void Swap(T *a, T *b);                // optional: exchange two live elements
//   static constexpr bool kRelocatable = true;   // optional: a live element may move to another
//                                                // address by its bytes (the old bytes are then
//                                                // forgotten, not destroyed)
//
// Without Swap, two elements are exchanged by their bytes: right for every record that does
// not point into itself (strings, vectors, handles). A record that holds a list or map (whose
// sentinel lives inside the record) must give its own Swap.
#ifndef ZEL_UTILS_ELEMENT_TRAITS_H
#define ZEL_UTILS_ELEMENT_TRAITS_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

namespace zel {

// Plain values: copied by assignment, nothing to destroy, compared with ==.
template <class T>
struct PlainTraits {
    using Type = T;
    static constexpr bool kPlain = true;
    static bool Copy(T *slot, const T *src)
    {
        *slot = *src;
        return true;
    }
    static bool Assign(T *x, const T *src)
    {
        *x = *src;
        return true;
    }
    static void Destroy(T *) {}
    static bool Equal(const T *a, const T *b) { return *a == *b; }
};

// A record with C construct-copy, assign and destruct functions (each copy or assignment false
// when its function returns NULL).
template <class T, T *(*CopyFn)(T *, const T *), T *(*AssignFn)(T *, const T *), void (*DestructFn)(T *)>
struct RecordTraits {
    using Type = T;
    static bool Copy(T *slot, const T *src) { return CopyFn(slot, src) != nullptr; }
    static bool Assign(T *x, const T *src) { return AssignFn(x, src) != nullptr; }
    static void Destroy(T *x) { DestructFn(x); }
};

// The byte string: every copy is a new string on the source's allocator.
struct ZelStringTraits {
    using Type = ZelString;
    // Its block, or the shared empty text, is all a string refers to: never its own record.
    static constexpr bool kRelocatable = true;
    static bool Copy(ZelString *slot, const ZelString *src) { return ZelStringConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelString *x, const ZelString *src) { return ZelStringAssign(x, src) != nullptr; }
    static void Destroy(ZelString *x) { ZelStringDestruct(x); }
    // ZelStringEqual's rule (same length, same bytes), without a call: hash maps compare keys here.
    static bool Equal(const ZelString *a, const ZelString *b)
    {
        return a->size == b->size && __builtin_memcmp(ZelStringCStr(a), ZelStringCStr(b), a->size) == 0;
    }
};

// The stored pair of a map: the key is copied first; when the value's copy fails the key's copy
// is undone. Removal destroys the key first, then the value.
template <class Pair, class KeyTraits, class ValueTraits>
struct PairTraits {
    using Type = Pair;
    static bool Copy(Pair *slot, const Pair *src)
    {
        if (!KeyTraits::Copy(&slot->first, &src->first)) return false;
        if (!ValueTraits::Copy(&slot->second, &src->second)) {
            KeyTraits::Destroy(&slot->first);
            return false;
        }
        return true;
    }
    static void Destroy(Pair *x)
    {
        KeyTraits::Destroy(&x->first);
        ValueTraits::Destroy(&x->second);
    }
};

} // namespace zel

#endif
