// Plain value records described once, by the list of their fields in declared order:
// construction, copy, assignment and destruction walk that list, so that none of them can forget
// a field. A record type R is described by a specialisation of Fields<R> (TESMO_FIELDS), a
// vector member by one of VectorOf<V> (TESMO_VECTOR_OF). Texts (ZelString), numbers, flags and
// enumerations, vectors and nested records are the member kinds. Internal (C++ only).
#ifndef TESMO_CLIENT_INTERNAL_TESMO_RECORD_FIELDS_H
#define TESMO_CLIENT_INTERNAL_TESMO_RECORD_FIELDS_H

#include <tuple>
#include <type_traits>

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"

namespace tesmo::fields {

template <class R, class M> struct Field {
    const char *name;
    M R::*member;
};

template <class R> struct Fields;   // the field list of each record
template <class V> struct VectorOf; // the element type and operations of each vector
// The value an enumeration member starts at; 0 unless a record's file says otherwise.
template <class E> struct InitialValue {
    static constexpr E value = E(0);
};

template <class T, class = void> struct IsRecord : std::false_type {};
template <class T> struct IsRecord<T, std::void_t<decltype(Fields<T>::list())>> : std::true_type {};
template <class T, class = void> struct IsVector : std::false_type {};
template <class T> struct IsVector<T, std::void_t<typename VectorOf<T>::Element>> : std::true_type {};

template <class R, class Fn> void ForEachField(Fn &&fn)
{
    std::apply([&](auto... field) { (fn(field), ...); }, Fields<R>::list());
}

template <class R> void InitAll(R &r, ZelAllocator *allocator);
template <class R> bool CopyAll(R &to, const R &from);
template <class R> bool AssignAll(R &to, const R &from);
template <class R> void DestroyAll(R &r);

// ---- One member of each kind ----

template <class M> void Init(M &m, ZelAllocator *allocator)
{
    if constexpr (std::is_same_v<M, ZelString>) ZelStringConstructDefault(&m, allocator);
    else if constexpr (std::is_enum_v<M>) m = InitialValue<M>::value;
    else if constexpr (IsVector<M>::value) VectorOf<M>::Construct(&m, allocator);
    else if constexpr (IsRecord<M>::value) InitAll(m, allocator);
    else m = M{};
}

// A copy that fails leaves the member empty (and valid) and reports it.
template <class M> bool Copy(M &to, const M &from)
{
    if constexpr (std::is_same_v<M, ZelString>) {
        if (ZelStringConstructCopy(&to, &from) != nullptr) return true;
        ZelStringConstructDefault(&to, from.allocator);
        return false;
    } else if constexpr (IsVector<M>::value) {
        if (VectorOf<M>::ConstructCopy(&to, &from) != nullptr) return true;
        VectorOf<M>::Construct(&to, from.allocator);
        return false;
    } else if constexpr (IsRecord<M>::value) {
        return CopyAll(to, from);
    } else {
        to = from;
        return true;
    }
}

template <class M> bool Assign(M &to, const M &from)
{
    if constexpr (std::is_same_v<M, ZelString>) return ZelStringAssign(&to, &from) != nullptr;
    else if constexpr (IsVector<M>::value) return VectorOf<M>::Assign(&to, &from) != nullptr;
    else if constexpr (IsRecord<M>::value) return AssignAll(to, from);
    else return (to = from, true);
}

template <class M> void Destroy(M &m)
{
    if constexpr (std::is_same_v<M, ZelString>) ZelStringDestruct(&m);
    else if constexpr (IsVector<M>::value) VectorOf<M>::Destruct(&m);
    else if constexpr (IsRecord<M>::value) DestroyAll(m);
}

// ---- Whole records ----

template <class R> void InitAll(R &r, ZelAllocator *allocator)
{
    ForEachField<R>([&](auto f) { Init(r.*f.member, allocator); });
}

template <class R> bool CopyAll(R &to, const R &from)
{
    bool ok = true;
    ForEachField<R>([&](auto f) { ok = Copy(to.*f.member, from.*f.member) && ok; });
    return ok;
}

template <class R> bool AssignAll(R &to, const R &from)
{
    if (&to == &from) return true;
    bool ok = true;
    ForEachField<R>([&](auto f) { ok = Assign(to.*f.member, from.*f.member) && ok; });
    return ok;
}

template <class R> void DestroyAll(R &r)
{
    ForEachField<R>([&](auto f) { Destroy(r.*f.member); });
}

// The vectors' element operations: a copy that cannot be made whole leaves nothing behind.
template <class R> struct RecordTraits {
    using Type = R;
    static bool Copy(R *slot, const R *source)
    {
        if (CopyAll(*slot, *source)) return true;
        DestroyAll(*slot);
        return false;
    }
    static bool Assign(R *x, const R *source) { return AssignAll(*x, *source); }
    static void Destroy(R *x) { DestroyAll(*x); }
};

} // namespace tesmo::fields

#define TESMO_FIELD(R, m) ::tesmo::fields::Field<R, decltype(R::m)>{#m, &R::m}
#define TESMO_FIELDS(Record, ...)                                                   \
    template <> struct tesmo::fields::Fields<Record> {                              \
        using R = Record;                                                           \
        static constexpr auto list() { return std::make_tuple(__VA_ARGS__); }       \
    };
#define TESMO_VECTOR_OF(T)                                                                                     \
    template <> struct tesmo::fields::VectorOf<ZelVector_##T> {                                                \
        using Element = T;                                                                                     \
        static ZelVector_##T *Construct(ZelVector_##T *v, ZelAllocator *a) { return ZelVector_##T##Construct(v, a); } \
        static ZelVector_##T *ConstructCopy(ZelVector_##T *v, const ZelVector_##T *o) { return ZelVector_##T##ConstructCopy(v, o); } \
        static ZelVector_##T *Assign(ZelVector_##T *v, const ZelVector_##T *o) { return ZelVector_##T##Assign(v, o); } \
        static void Destruct(ZelVector_##T *v) { ZelVector_##T##Destruct(v); }                               \
    };

#endif
