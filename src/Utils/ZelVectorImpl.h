// The vector family's working code (C++ only). Include it only in the one source file that
// defines an instance:
//
//   ZEL_VECTOR_DEFINE_PLAIN(ZelUint, "Utils/ZelBasicTypesContainer")     plain values
//   ZEL_VECTOR_DEFINE(ZelString, zel::ZelStringTraits, "Utils/ZelStringVector")
//   ZEL_VECTOR_DEFINE_TABLE(ZelFoo, ZelFooTraits, "Foo/ZelFoo")            many record types
//   ZEL_VECTOR_DEFINE_EQUAL(ZelString, zel::ZelStringTraits)             where declared
//
// The routines work on the record's bytes, so that one routine serves every instance whose
// element operations are the same: all plain instances share the routines compiled once in
// ZelVectorPlain.cpp (the element size is a run-time value there), and all instances with the
// same traits share one template instantiation; instances defined over a table of their
// element calls share the routines compiled once in ZelVectorTable.cpp. An instance's own
// functions are thin wrappers that pass the instance's names along, so that assertion messages
// name the instance's function and source file.
//
// Sound behaviour kept by every routine:
// - byte sizes that do not fit the address range, and capacities whose doubling does not fit,
//   are refused like a failed allocation;
// - an element that is inserted or appended may be an element of the vector itself: it is
//   copied before anything moves, or (plain values) read from where the move put it;
// - shifting exchanges elements (Swap) instead of assigning them, so that erasing never fails
//   and inserting fails only before anything has moved;
// - a reallocation copies into the new block first and gives the old elements up only when
//   every copy succeeded; elements whose traits say they are relocatable (strings) move into
//   the new block by their bytes instead, after the new ones were made.
#ifndef ZEL_UTILS_VECTOR_IMPL_H
#define ZEL_UTILS_VECTOR_IMPL_H

#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVector.h"

namespace zel::vec {

using Byte = unsigned char;

// The record of any instance, seen as bytes.
struct Raw {
    ZelAllocator *allocator;
    Byte *begin;
    Byte *end;
    Byte *capEnd;
};

// The function names and the source file that an instance's assertions report.
struct Names {
    const char *file;
    const char *popBack;
    const char *insert;
    const char *insertN;
    const char *insertRange;
    const char *constructRange;
    const char *erase;
    const char *eraseRange;
};

// Plain values of any size: copied byte for byte, nothing to destroy, moved in blocks.
struct PlainElem {
    ZelSizeT size;
    static constexpr bool kPlain = true;
    static constexpr bool kMayRelocate = false; // copied by bytes already
    bool Copy(void *slot, const void *src) const
    {
        std::memcpy(slot, src, size);
        return true;
    }
};

// Elements with their own operations (see Utils/ZelElementTraits.h).
template <class Traits>
struct TypedElem {
    using T = typename Traits::Type;
    static constexpr ZelSizeT size = sizeof(T);
    static constexpr bool kPlain = false;
    // Elements that may change address by their bytes alone (see Utils/ZelElementTraits.h).
    static constexpr bool kRelocatable = requires { requires Traits::kRelocatable; };
    static constexpr bool kMayRelocate = kRelocatable;
    static constexpr bool Relocatable() { return kRelocatable; }
    static bool Copy(void *slot, const void *src) { return Traits::Copy(static_cast<T *>(slot), static_cast<const T *>(src)); }
    static bool Assign(void *x, const void *src) { return Traits::Assign(static_cast<T *>(x), static_cast<const T *>(src)); }
    static void Destroy(void *x) { Traits::Destroy(static_cast<T *>(x)); }
    static bool Equal(const void *a, const void *b) { return Traits::Equal(static_cast<const T *>(a), static_cast<const T *>(b)); }
    static void Swap(void *a, void *b)
    {
        if constexpr (requires(T *p) { Traits::Swap(p, p); }) {
            Traits::Swap(static_cast<T *>(a), static_cast<T *>(b));
        } else {
            alignas(T) Byte t[sizeof(T)];
            std::memcpy(t, a, sizeof(T));
            std::memcpy(a, b, sizeof(T));
            std::memcpy(b, t, sizeof(T));
        }
    }
};

// Elements with their own operations, reached through a table of calls: one set of routines,
// compiled once in ZelVectorTable.cpp, serves every instance defined with it. The instance
// gives only its traits' four small calls. For families of many record types off the hot
// paths (generated schema records, statistics records), where compiling the routines once per
// type costs far more than the indirect call per element.
struct TableElem {
    ZelSizeT size;
    bool relocatable;
    bool (*copy)(void *slot, const void *src);
    bool (*assign)(void *x, const void *src);
    void (*destroy)(void *x);
    void (*swap)(void *a, void *b);
    static constexpr bool kPlain = false;
    static constexpr bool kMayRelocate = true; // as the table says
    bool Relocatable() const { return relocatable; }
    bool Copy(void *slot, const void *src) const { return copy(slot, src); }
    bool Assign(void *x, const void *src) const { return assign(x, src); }
    void Destroy(void *x) const { destroy(x); }
    void Swap(void *a, void *b) const { swap(a, b); }
};

// The table of a traits class's operations.
template <class Traits>
constexpr TableElem TableOf()
{
    using E = TypedElem<Traits>;
    return TableElem{E::size, E::kRelocatable, &E::Copy, &E::Assign, &E::Destroy, &E::Swap};
}

inline std::uintptr_t Addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }
// p in [lo, hi): compared as addresses, since p may belong to another array.
inline bool Within(const void *p, const void *lo, const void *hi) { return Addr(p) >= Addr(lo) && Addr(p) < Addr(hi); }
inline ZelSizeT Span(const Byte *first, const Byte *last) { return static_cast<ZelSizeT>(last - first); }

template <class E>
inline ZelSizeT Count(const E &e, const Byte *first, const Byte *last)
{
    return Span(first, last) / e.size;
}

// Byte size of n elements; false when it does not fit the address range.
template <class E>
inline bool BytesOf(const E &e, ZelSizeT n, ZelSizeT *bytes)
{
    if (n > static_cast<ZelSizeT>(PTRDIFF_MAX) / e.size) return false;
    *bytes = n * e.size;
    return true;
}

// Twice n, or 2 for 0; false when the doubling does not fit.
inline bool Doubled(ZelSizeT n, ZelSizeT *out)
{
    if (n == 0) {
        *out = 2;
        return true;
    }
    if (n > SIZE_MAX / 2) return false;
    *out = 2 * n;
    return true;
}

// Capacity for k (> 0) more elements: max(2 x capacity, size + k), or 2k without storage.
inline bool GrownFor(ZelSizeT size, ZelSizeT capacity, ZelSizeT k, ZelSizeT *out)
{
    if (capacity == 0) return Doubled(k, out);
    if (k > SIZE_MAX - size) return false;
    ZelSizeT twice;
    if (!Doubled(capacity, &twice)) return false;
    *out = twice > size + k ? twice : size + k;
    return true;
}

inline void GiveBack(const Raw &x)
{
    if (x.begin != nullptr) ZelAllocatorDeallocate(x.allocator, x.begin, Span(x.begin, x.capEnd));
}

// Destroys from the last element down to target; end ends at target.
template <class E>
inline void DestroyDown(const E &e, Byte *target, Byte *&end)
{
    if constexpr (E::kPlain) {
        end = target;
    } else {
        while (end != target) {
            end -= e.size;
            e.Destroy(end);
        }
    }
}

// Copy-constructs [first, last) at dst; dst advances past every element made.
template <class E>
inline bool CopyAt(const E &e, Byte *&dst, const Byte *first, const Byte *last)
{
    if constexpr (E::kPlain) {
        if (first != last) std::memcpy(dst, first, Span(first, last));
        dst += Span(first, last);
    } else {
        for (; first != last; first += e.size) {
            if (!e.Copy(dst, first)) return false;
            dst += e.size;
        }
    }
    return true;
}

// Copy-constructs n copies of *value at dst; dst advances past every element made.
template <class E>
inline bool FillAt(const E &e, Byte *&dst, ZelSizeT n, const Byte *value)
{
    if constexpr (E::kPlain) {
        // Plain values of a run-time size: the first copy, then the copies made so far copied
        // again, doubling, instead of one call per element.
        if (n == 0) return true;
        std::memcpy(dst, value, e.size);
        for (ZelSizeT done = 1; done < n;) {
            const ZelSizeT k = done < n - done ? done : n - done;
            std::memcpy(dst + done * e.size, dst, k * e.size);
            done += k;
        }
        dst += n * e.size;
        return true;
    }
    for (; n != 0; --n) {
        if (!e.Copy(dst, value)) return false;
        dst += e.size;
    }
    return true;
}

template <class E>
inline void Reverse(const E &e, Byte *lo, Byte *hi)
{
    while (lo != hi) {
        hi -= e.size;
        if (lo == hi) break;
        e.Swap(lo, hi);
        lo += e.size;
    }
}

// Brings [mid, last) in front of [first, mid) by exchanges only.
template <class E>
inline void Rotate(const E &e, Byte *first, Byte *mid, Byte *last)
{
    if (first == mid || mid == last) return;
    Reverse(e, first, mid);
    Reverse(e, mid, last);
    Reverse(e, first, last);
}

// A new block of newCap elements holding [begin, pos), what place(dst) makes, then
// [pos, end). Only when everything was copied are the old elements destroyed (last first) and
// their block given back. Returns the address of the first placed element in the new block,
// or null with x unchanged.
template <class E, class Place>
Byte *Regrow(const E &e, Raw &x, ZelSizeT newCap, Byte *pos, Place place)
{
    ZelSizeT bytes;
    if (!BytesOf(e, newCap, &bytes)) return nullptr;
    Byte *block = static_cast<Byte *>(ZelAllocatorAllocate(x.allocator, bytes));
    if (block == nullptr) return nullptr;
    if constexpr (!E::kPlain && E::kMayRelocate) {
        if (e.Relocatable()) {
            // The old elements move by their bytes: only the placed ones are made, so a failure
            // undoes just those and leaves the old block as it was.
            const ZelSizeT head = Span(x.begin, pos), tail = Span(pos, x.end);
            Byte *placed = block + head;
            Byte *dst = placed;
            if (!place(dst)) {
                DestroyDown(e, placed, dst);
                ZelAllocatorDeallocate(x.allocator, block, bytes);
                return nullptr;
            }
            if (head != 0) std::memcpy(block, x.begin, head);
            if (tail != 0) std::memcpy(dst, pos, tail);
            GiveBack(x);
            x.begin = block;
            x.end = dst + tail;
            x.capEnd = block + bytes;
            return placed;
        }
    }
    Byte *dst = block;
    if (CopyAt(e, dst, x.begin, pos)) {
        Byte *placed = dst;
        if (place(dst) && CopyAt(e, dst, pos, x.end)) {
            DestroyDown(e, x.begin, x.end);
            GiveBack(x);
            x.begin = block;
            x.end = dst;
            x.capEnd = block + bytes;
            return placed;
        }
    }
    DestroyDown(e, block, dst);
    ZelAllocatorDeallocate(x.allocator, block, bytes);
    return nullptr;
}

// Copies of [first, last) in a block of exactly their number (none when empty).
template <class E>
bool ConstructFrom(const E &e, Raw &x, const Byte *first, const Byte *last, ZelAllocator *allocator)
{
    x = Raw{allocator, nullptr, nullptr, nullptr};
    if (first == last) return true;
    Byte *block = static_cast<Byte *>(ZelAllocatorAllocate(allocator, Span(first, last)));
    if (block == nullptr) return false;
    Byte *dst = block;
    if (!CopyAt(e, dst, first, last)) {
        DestroyDown(e, block, dst);
        ZelAllocatorDeallocate(allocator, block, Span(first, last));
        return false;
    }
    x.begin = block;
    x.end = x.capEnd = dst;
    return true;
}

template <class E>
bool ConstructN(const E &e, Raw &x, ZelSizeT n, const Byte *value, ZelAllocator *allocator)
{
    x = Raw{allocator, nullptr, nullptr, nullptr};
    if (n == 0) return true;
    ZelSizeT bytes;
    if (!BytesOf(e, n, &bytes)) return false;
    Byte *block = static_cast<Byte *>(ZelAllocatorAllocate(allocator, bytes));
    if (block == nullptr) return false;
    Byte *dst = block;
    if (!FillAt(e, dst, n, value)) {
        DestroyDown(e, block, dst);
        ZelAllocatorDeallocate(allocator, block, bytes);
        return false;
    }
    x.begin = block;
    x.end = x.capEnd = dst;
    return true;
}

template <class E>
bool ConstructRange(const E &e, Raw &x, const Byte *first, const Byte *last, ZelAllocator *allocator, const Names &names)
{
    ZEL_ASSERT_TEXT(Addr(first) <= Addr(last), "first <= last", names.constructRange, names.file);
    return ConstructFrom(e, x, first, last, allocator);
}

template <class E>
void Clear(const E &e, Raw &x)
{
    DestroyDown(e, x.begin, x.end);
}

template <class E>
void Destruct(const E &e, Raw &x)
{
    DestroyDown(e, x.begin, x.end);
    GiveBack(x);
}

// x and other are different vectors.
template <class E>
bool Assign(const E &e, Raw &x, const Raw &other)
{
    ZelSizeT bytes = Span(other.begin, other.end);
    if (bytes > Span(x.begin, x.capEnd)) {
        Raw fresh;
        if (!ConstructFrom(e, fresh, other.begin, other.end, x.allocator)) return false;
        DestroyDown(e, x.begin, x.end);
        GiveBack(x);
        x = fresh;
        return true;
    }
    if constexpr (E::kPlain) {
        if (bytes != 0) std::memcpy(x.begin, other.begin, bytes);
        x.end = x.begin + bytes;
    } else {
        Byte *d = x.begin;
        const Byte *s = other.begin;
        for (; d != x.end && s != other.end; d += e.size, s += e.size) {
            if (!e.Assign(d, s)) return false;
        }
        if (s == other.end) {
            DestroyDown(e, d, x.end);
        } else {
            for (; s != other.end; s += e.size) {
                if (!e.Copy(x.end, s)) return false;
                x.end += e.size;
            }
        }
    }
    return true;
}

template <class E>
bool Reserve(const E &e, Raw &x, ZelSizeT n)
{
    if (n <= Count(e, x.begin, x.capEnd)) return true;
    return Regrow(e, x, n, x.end, [](Byte *&) { return true; }) != nullptr;
}

template <class E>
bool PushBack(const E &e, Raw &x, const Byte *value)
{
    if (x.end != x.capEnd) {
        if (!e.Copy(x.end, value)) return false;
        x.end += e.size;
        return true;
    }
    ZelSizeT capacity;
    if (!Doubled(Count(e, x.begin, x.end), &capacity)) return false;
    return Regrow(e, x, capacity, x.end, [&](Byte *&dst) {
               if (!e.Copy(dst, value)) return false;
               dst += e.size;
               return true;
           }) != nullptr;
}

template <class E>
void PopBack(const E &e, Raw &x, const Names &names)
{
    ZEL_ASSERT_TEXT(x.end != x.begin, "x->end != x->begin", names.popBack, names.file);
    x.end -= e.size;
    if constexpr (!E::kPlain) e.Destroy(x.end);
}

template <class E>
Byte *Insert(const E &e, Raw &x, Byte *pos, const Byte *value, const Names &names)
{
    ZEL_ASSERT_TEXT(Addr(pos) >= Addr(x.begin) && Addr(pos) <= Addr(x.end), "(pos >= x->begin) && (pos <= x->end)",
                    names.insert, names.file);
    if (x.end == x.capEnd) {
        ZelSizeT capacity;
        if (!Doubled(Count(e, x.begin, x.end), &capacity)) return nullptr;
        return Regrow(e, x, capacity, pos, [&](Byte *&dst) {
            if (!e.Copy(dst, value)) return false;
            dst += e.size;
            return true;
        });
    }
    if constexpr (E::kPlain) {
        // The value moves up with the tail when it lies there.
        const Byte *src = Within(value, pos, x.end) ? value + e.size : value;
        std::memmove(pos + e.size, pos, Span(pos, x.end));
        std::memcpy(pos, src, e.size);
    } else {
        if (!e.Copy(x.end, value)) return nullptr;
        Rotate(e, pos, x.end, x.end + e.size);
    }
    x.end += e.size;
    return pos;
}

template <class E>
bool InsertN(const E &e, Raw &x, Byte *pos, ZelSizeT n, const Byte *value, const Names &names)
{
    ZEL_ASSERT_TEXT(Addr(pos) >= Addr(x.begin) && Addr(pos) <= Addr(x.end), "(pos >= x->begin) && (pos <= x->end)",
                    names.insertN, names.file);
    if (n == 0) return true;
    ZelSizeT size = Count(e, x.begin, x.end), capacity = Count(e, x.begin, x.capEnd);
    if (n > capacity - size) {
        ZelSizeT grown;
        if (!GrownFor(size, capacity, n, &grown)) return false;
        return Regrow(e, x, grown, pos, [&](Byte *&dst) { return FillAt(e, dst, n, value); }) != nullptr;
    }
    ZelSizeT bytes = n * e.size;
    if constexpr (E::kPlain) {
        const Byte *src = Within(value, pos, x.end) ? value + bytes : value;
        std::memmove(pos + bytes, pos, Span(pos, x.end));
        for (Byte *d = pos; d != pos + bytes; d += e.size) std::memcpy(d, src, e.size);
    } else {
        Byte *dst = x.end;
        if (!FillAt(e, dst, n, value)) {
            DestroyDown(e, x.end, dst);
            return false;
        }
        Rotate(e, pos, x.end, dst);
    }
    x.end += bytes;
    return true;
}

template <class E>
bool InsertRange(const E &e, Raw &x, Byte *pos, const Byte *first, const Byte *last, const Names &names)
{
    ZEL_ASSERT_TEXT(Addr(pos) >= Addr(x.begin) && Addr(pos) <= Addr(x.end), "(pos >= x->begin) && (pos <= x->end)",
                    names.insertRange, names.file);
    ZEL_ASSERT_TEXT(Addr(first) <= Addr(last), "first <= last", names.insertRange, names.file);
    if (first == last) return true;
    ZelSizeT size = Count(e, x.begin, x.end), capacity = Count(e, x.begin, x.capEnd);
    ZelSizeT k = Count(e, first, last);
    if (k > capacity - size) {
        ZelSizeT grown;
        if (!GrownFor(size, capacity, k, &grown)) return false;
        return Regrow(e, x, grown, pos, [&](Byte *&dst) { return CopyAt(e, dst, first, last); }) != nullptr;
    }
    ZelSizeT bytes = Span(first, last);
    if constexpr (E::kPlain) {
        bool inside = Within(first, x.begin, x.end);
        std::memmove(pos + bytes, pos, Span(pos, x.end));
        if (!inside) {
            std::memcpy(pos, first, bytes);
        } else {
            // The part of the range below pos stayed; the part from pos on moved up with the tail.
            Byte *d = pos;
            if (Addr(first) < Addr(pos)) {
                const Byte *stop = Addr(last) < Addr(pos) ? last : pos;
                std::memcpy(d, first, Span(first, stop));
                d += Span(first, stop);
            }
            if (Addr(last) > Addr(pos)) {
                const Byte *from = (Addr(first) > Addr(pos) ? first : pos) + bytes;
                std::memcpy(d, from, Span(from, last + bytes));
            }
        }
    } else {
        Byte *dst = x.end;
        if (!CopyAt(e, dst, first, last)) {
            DestroyDown(e, x.end, dst);
            return false;
        }
        Rotate(e, pos, x.end, dst);
    }
    x.end += bytes;
    return true;
}

template <class E>
Byte *Erase(const E &e, Raw &x, Byte *pos, const Names &names)
{
    ZEL_ASSERT_TEXT(Addr(pos) >= Addr(x.begin) && Addr(pos) < Addr(x.end), "(pos >= x->begin) && (pos < x->end)",
                    names.erase, names.file);
    if constexpr (E::kPlain) {
        std::memmove(pos, pos + e.size, Span(pos + e.size, x.end));
        x.end -= e.size;
    } else {
        for (Byte *p = pos; p + e.size != x.end; p += e.size) e.Swap(p, p + e.size);
        x.end -= e.size;
        e.Destroy(x.end);
    }
    return pos;
}

template <class E>
Byte *EraseRange(const E &e, Raw &x, Byte *first, Byte *last, const Names &names)
{
    ZEL_ASSERT_TEXT(Addr(first) <= Addr(last), "first <= last", names.eraseRange, names.file);
    ZEL_ASSERT_TEXT(Addr(first) >= Addr(x.begin) && Addr(first) <= Addr(x.end) && Addr(last) >= Addr(x.begin) &&
                        Addr(last) <= Addr(x.end),
                    "(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)",
                    names.eraseRange, names.file);
    if (first == last) return first;
    if constexpr (E::kPlain) {
        std::memmove(first, last, Span(last, x.end));
        x.end -= Span(first, last);
    } else {
        Byte *d = first;
        for (Byte *s = last; s != x.end; s += e.size, d += e.size) e.Swap(d, s);
        DestroyDown(e, d, x.end);
    }
    return first;
}

template <class E>
bool Resize(const E &e, Raw &x, ZelSizeT n, const Byte *value)
{
    ZelSizeT size = Count(e, x.begin, x.end), capacity = Count(e, x.begin, x.capEnd);
    if (n <= size) {
        DestroyDown(e, x.begin + n * e.size, x.end);
        return true;
    }
    if (n > capacity) {
        ZelSizeT twice = 0;
        ZelSizeT grown = Doubled(capacity, &twice) && twice > n ? twice : n;
        return Regrow(e, x, grown, x.end, [&](Byte *&dst) { return FillAt(e, dst, n - size, value); }) != nullptr;
    }
    Byte *dst = x.end;
    if (!FillAt(e, dst, n - size, value)) {
        DestroyDown(e, x.end, dst);
        return false;
    }
    x.end = dst;
    return true;
}

template <class E>
bool Swap(const E &e, Raw &a, Raw &b)
{
    if (a.begin == a.end && b.begin == b.end) return true;
    if (a.allocator == b.allocator) {
        Raw t = a;
        a = b;
        b = t;
        return true;
    }
    // r receives more elements than it gives (b when both hold as many): it needs a new block
    // of its own; the other's storage is large enough for r's elements.
    bool aReceivesMore = Span(b.begin, b.end) > Span(a.begin, a.end);
    Raw &r = aReceivesMore ? a : b;
    Raw &o = aReceivesMore ? b : a;
    Raw fresh;
    if (!ConstructFrom(e, fresh, o.begin, o.end, r.allocator)) return false;
    ZelSizeT rBytes = Span(r.begin, r.end);
    if constexpr (E::kPlain) {
        if (rBytes != 0) std::memcpy(o.begin, r.begin, rBytes);
    } else {
        // r's elements go into o's first slots; the originals of o that this puts into r's old
        // block, and those beyond, are then destroyed.
        for (Byte *p = r.begin, *q = o.begin; p != r.end; p += e.size, q += e.size) e.Swap(p, q);
        Byte *oEnd = o.end;
        DestroyDown(e, o.begin + rBytes, oEnd);
        Byte *rEnd = r.end;
        DestroyDown(e, r.begin, rEnd);
    }
    o.end = o.begin + rBytes;
    GiveBack(r);
    r = fresh;
    return true;
}

template <class E>
bool Equal(const E &e, const Raw &a, const Raw &b)
{
    if (Span(a.begin, a.end) != Span(b.begin, b.end)) return false;
    for (const Byte *p = a.begin, *q = b.begin; p != a.end; p += e.size, q += e.size) {
        if (!e.Equal(p, q)) return false;
    }
    return true;
}

// Push-back of a plain element of a known type on a full vector: the size is a constant here,
// so no division stands in the growth, and the record's fields are read and written one by one.
template <class V, class T>
bool PlainPushBackGrow(V *x, const T *value)
{
    T *const begin = x->begin, *const end = x->end;
    const ZelSizeT size = static_cast<ZelSizeT>(end - begin);
    if (end != x->capEnd) {
        std::memcpy(static_cast<void *>(end), value, sizeof(T));
        x->end = end + 1;
        return true;
    }
    ZelSizeT capacity;
    if (!Doubled(size, &capacity) || capacity > static_cast<ZelSizeT>(PTRDIFF_MAX) / sizeof(T)) return false;
    T *block = static_cast<T *>(ZelAllocatorAllocate(x->allocator, capacity * sizeof(T)));
    if (block == nullptr) return false;
    if (size != 0) std::memcpy(static_cast<void *>(block), begin, size * sizeof(T));
    // The value may be an element of x: it is read before the old block goes back.
    std::memcpy(static_cast<void *>(block + size), value, sizeof(T));
    if (begin != nullptr) ZelAllocatorDeallocate(x->allocator, begin, size * sizeof(T));
    x->begin = block;
    x->end = block + size + 1;
    x->capEnd = block + capacity;
    return true;
}

// Entry points on a whole record, seen as its bytes (every instance's record has the layout
// of Raw). An instance's functions are single calls of these, so that defining an instance
// costs little to compile; the plain ones are compiled once, in ZelVectorPlain.cpp.
inline Raw LoadRecord(const void *x)
{
    Raw r;
    std::memcpy(&r, x, sizeof r);
    return r;
}

inline void StoreRecord(void *x, const Raw &r) { std::memcpy(x, &r, sizeof r); }

template <class E>
bool RecordConstructN(E e, void *x, ZelSizeT n, const void *value, ZelAllocator *allocator)
{
    Raw r;
    if (!ConstructN(e, r, n, static_cast<const Byte *>(value), allocator)) return false;
    StoreRecord(x, r);
    return true;
}

template <class E>
bool RecordConstructCopy(E e, void *x, const void *other)
{
    Raw o = LoadRecord(other), r;
    if (!ConstructFrom(e, r, o.begin, o.end, o.allocator)) return false;
    StoreRecord(x, r);
    return true;
}

template <class E>
bool RecordConstructRange(E e, void *x, const void *first, const void *last, ZelAllocator *allocator, const Names &names)
{
    Raw r;
    if (!ConstructRange(e, r, static_cast<const Byte *>(first), static_cast<const Byte *>(last), allocator, names)) return false;
    StoreRecord(x, r);
    return true;
}

template <class E>
void RecordDestruct(E e, void *x)
{
    Raw r = LoadRecord(x);
    Destruct(e, r);
}

template <class E>
bool RecordAssign(E e, void *x, const void *other)
{
    if (x == other) return true;
    Raw r = LoadRecord(x);
    bool ok = Assign(e, r, LoadRecord(other));
    StoreRecord(x, r);
    return ok;
}

template <class E>
bool RecordReserve(E e, void *x, ZelSizeT n)
{
    Raw r = LoadRecord(x);
    bool ok = Reserve(e, r, n);
    StoreRecord(x, r);
    return ok;
}

template <class E>
void RecordClear(E e, void *x)
{
    Raw r = LoadRecord(x);
    Clear(e, r);
    StoreRecord(x, r);
}

template <class E>
bool RecordPushBack(E e, void *x, const void *value)
{
    Raw r = LoadRecord(x);
    bool ok = PushBack(e, r, static_cast<const Byte *>(value));
    StoreRecord(x, r);
    return ok;
}

template <class E>
void RecordPopBack(E e, void *x, const Names &names)
{
    Raw r = LoadRecord(x);
    PopBack(e, r, names);
    StoreRecord(x, r);
}

template <class E>
void *RecordInsert(E e, void *x, void *pos, const void *value, const Names &names)
{
    Raw r = LoadRecord(x);
    Byte *at = Insert(e, r, static_cast<Byte *>(pos), static_cast<const Byte *>(value), names);
    StoreRecord(x, r);
    return at;
}

template <class E>
bool RecordInsertN(E e, void *x, void *pos, ZelSizeT n, const void *value, const Names &names)
{
    Raw r = LoadRecord(x);
    bool ok = InsertN(e, r, static_cast<Byte *>(pos), n, static_cast<const Byte *>(value), names);
    StoreRecord(x, r);
    return ok;
}

template <class E>
bool RecordInsertRange(E e, void *x, void *pos, const void *first, const void *last, const Names &names)
{
    Raw r = LoadRecord(x);
    bool ok = InsertRange(e, r, static_cast<Byte *>(pos), static_cast<const Byte *>(first),
                          static_cast<const Byte *>(last), names);
    StoreRecord(x, r);
    return ok;
}

template <class E>
void *RecordErase(E e, void *x, void *pos, const Names &names)
{
    Raw r = LoadRecord(x);
    Byte *at = Erase(e, r, static_cast<Byte *>(pos), names);
    StoreRecord(x, r);
    return at;
}

template <class E>
void *RecordEraseRange(E e, void *x, void *first, void *last, const Names &names)
{
    Raw r = LoadRecord(x);
    Byte *at = EraseRange(e, r, static_cast<Byte *>(first), static_cast<Byte *>(last), names);
    StoreRecord(x, r);
    return at;
}

template <class E>
bool RecordResize(E e, void *x, ZelSizeT n, const void *value)
{
    Raw r = LoadRecord(x);
    bool ok = Resize(e, r, n, static_cast<const Byte *>(value));
    StoreRecord(x, r);
    return ok;
}

template <class E>
bool RecordSwap(E e, void *a, void *b)
{
    if (a == b) return true;
    Raw ra = LoadRecord(a), rb = LoadRecord(b);
    bool ok = Swap(e, ra, rb);
    StoreRecord(a, ra);
    StoreRecord(b, rb);
    return ok;
}

template <class E>
bool RecordEqual(E e, const void *a, const void *b)
{
    return Equal(e, LoadRecord(a), LoadRecord(b));
}

// The routines that one element policy's instances share, compiled once (ZelVectorPlain.cpp,
// ZelVectorTable.cpp).
#define ZEL_VECTOR_ROUTINES_(prefix, E)                                                                            \
    prefix bool RecordConstructN<E>(E, void *, ZelSizeT, const void *, ZelAllocator *);                            \
    prefix bool RecordConstructCopy<E>(E, void *, const void *);                                                   \
    prefix bool RecordConstructRange<E>(E, void *, const void *, const void *, ZelAllocator *,                     \
                                        const Names &);                                                            \
    prefix void RecordDestruct<E>(E, void *);                                                                      \
    prefix bool RecordAssign<E>(E, void *, const void *);                                                          \
    prefix bool RecordReserve<E>(E, void *, ZelSizeT);                                                             \
    prefix void RecordClear<E>(E, void *);                                                                         \
    prefix bool RecordPushBack<E>(E, void *, const void *);                                                        \
    prefix void RecordPopBack<E>(E, void *, const Names &);                                                        \
    prefix void *RecordInsert<E>(E, void *, void *, const void *, const Names &);                                  \
    prefix bool RecordInsertN<E>(E, void *, void *, ZelSizeT, const void *, const Names &);                        \
    prefix bool RecordInsertRange<E>(E, void *, void *, const void *, const void *, const Names &);                \
    prefix void *RecordErase<E>(E, void *, void *, const Names &);                                                 \
    prefix void *RecordEraseRange<E>(E, void *, void *, void *, const Names &);                                    \
    prefix bool RecordResize<E>(E, void *, ZelSizeT, const void *);                                                \
    prefix bool RecordSwap<E>(E, void *, void *);

ZEL_VECTOR_ROUTINES_(extern template, PlainElem)
ZEL_VECTOR_ROUTINES_(extern template, TableElem)

} // namespace zel::vec

// The instance's functions over the element policy ELEM (an expression).
#define ZEL_VECTOR_DEFINE_WITH_(T, ELEM, file)                                                                     \
    static_assert(sizeof(ZelVector_##T) == sizeof(::zel::vec::Raw), "vector records share one layout");           \
    static constexpr ::zel::vec::Names zelVectorNames_##T = {                                                     \
        file,                                                                                                      \
        "ZelVector_" #T "PopBack",                                                                                 \
        "ZelVector_" #T "Insert",                                                                                  \
        "ZelVector_" #T "InsertN",                                                                                 \
        "ZelVector_" #T "InsertRange",                                                                             \
        "ZelVector_" #T "ConstructRange",                                                                          \
        "ZelVector_" #T "Erase",                                                                                   \
        "ZelVector_" #T "EraseRange",                                                                              \
    };                                                                                                             \
    ZelVector_##T *ZelVector_##T##Construct(ZelVector_##T *x, ZelAllocator *allocator)                             \
    {                                                                                                              \
        x->allocator = allocator;                                                                                  \
        x->begin = x->end = x->capEnd = nullptr;                                                                   \
        return x;                                                                                                  \
    }                                                                                                              \
    ZelVector_##T *ZelVector_##T##ConstructN(ZelVector_##T *x, ZelSizeT n, const T *value, ZelAllocator *allocator) \
    {                                                                                                              \
        return ::zel::vec::RecordConstructN(ELEM, x, n, value, allocator) ? x : nullptr;                           \
    }                                                                                                              \
    ZelVector_##T *ZelVector_##T##ConstructCopy(ZelVector_##T *x, const ZelVector_##T *other)                     \
    {                                                                                                              \
        return ::zel::vec::RecordConstructCopy(ELEM, x, other) ? x : nullptr;                                      \
    }                                                                                                              \
    ZelVector_##T *ZelVector_##T##ConstructRange(ZelVector_##T *x, const T *first, const T *last,                  \
                                                 ZelAllocator *allocator)                                          \
    {                                                                                                              \
        return ::zel::vec::RecordConstructRange(ELEM, x, first, last, allocator, zelVectorNames_##T) ? x : nullptr; \
    }                                                                                                              \
    void ZelVector_##T##Destruct(ZelVector_##T *x) { ::zel::vec::RecordDestruct(ELEM, x); }                        \
    ZelVector_##T *ZelVector_##T##Assign(ZelVector_##T *x, const ZelVector_##T *other)                            \
    {                                                                                                              \
        return ::zel::vec::RecordAssign(ELEM, x, other) ? x : nullptr;                                             \
    }                                                                                                              \
    ZelBool ZelVector_##T##Reserve(ZelVector_##T *x, ZelSizeT n) { return ::zel::vec::RecordReserve(ELEM, x, n); } \
    void ZelVector_##T##Clear(ZelVector_##T *x) { ::zel::vec::RecordClear(ELEM, x); }                              \
    /* The header's inline push-back comes here to grow, or for every append of elements with operations       \
       of their own. */                                                                                            \
    ZelBool ZelVector_##T##PushBackGrow_(ZelVector_##T *x, const T *value)                                         \
    {                                                                                                              \
        if constexpr (decltype(ELEM)::kPlain) return ::zel::vec::PlainPushBackGrow(x, value);                      \
        T *end = x->end;                                                                                           \
        if (end != x->capEnd) {                                                                                    \
            if (!(ELEM).Copy(end, value)) return false;                                                            \
            x->end = end + 1;                                                                                      \
            return true;                                                                                           \
        }                                                                                                          \
        return ::zel::vec::RecordPushBack(ELEM, x, value);                                                         \
    }                                                                                                              \
    /* The exported push-back: the inline one, emitted here for programs outside the library. */                   \
    [[maybe_unused, gnu::used]] static ZelBool (*const zelVectorPushBack_##T)(ZelVector_##T *, const T *) =        \
        ZelVector_##T##PushBack;                                                                                   \
    void ZelVector_##T##PopBack(ZelVector_##T *x) { ::zel::vec::RecordPopBack(ELEM, x, zelVectorNames_##T); }      \
    T *ZelVector_##T##Insert(ZelVector_##T *x, T *pos, const T *value)                                             \
    {                                                                                                              \
        return static_cast<T *>(::zel::vec::RecordInsert(ELEM, x, pos, value, zelVectorNames_##T));                \
    }                                                                                                              \
    ZelBool ZelVector_##T##InsertN(ZelVector_##T *x, T *pos, ZelSizeT n, const T *value)                           \
    {                                                                                                              \
        return ::zel::vec::RecordInsertN(ELEM, x, pos, n, value, zelVectorNames_##T);                              \
    }                                                                                                              \
    ZelBool ZelVector_##T##InsertRange(ZelVector_##T *x, T *pos, const T *first, const T *last)                    \
    {                                                                                                              \
        return ::zel::vec::RecordInsertRange(ELEM, x, pos, first, last, zelVectorNames_##T);                       \
    }                                                                                                              \
    T *ZelVector_##T##Erase(ZelVector_##T *x, T *pos)                                                              \
    {                                                                                                              \
        return static_cast<T *>(::zel::vec::RecordErase(ELEM, x, pos, zelVectorNames_##T));                        \
    }                                                                                                              \
    T *ZelVector_##T##EraseRange(ZelVector_##T *x, T *first, T *last)                                              \
    {                                                                                                              \
        return static_cast<T *>(::zel::vec::RecordEraseRange(ELEM, x, first, last, zelVectorNames_##T));          \
    }                                                                                                              \
    ZelBool ZelVector_##T##Resize(ZelVector_##T *x, ZelSizeT n, const T *value)                                    \
    {                                                                                                              \
        return ::zel::vec::RecordResize(ELEM, x, n, value);                                                        \
    }                                                                                                              \
    ZelBool ZelVector_##T##Swap(ZelVector_##T *a, ZelVector_##T *b) { return ::zel::vec::RecordSwap(ELEM, a, b); }

/* Plain values (numbers, pointers, records without owned memory): one shared set of routines. */
#define ZEL_VECTOR_DEFINE_PLAIN(T, file)                                                                          \
    ZEL_VECTOR_DEFINE_WITH_(T, (::zel::vec::PlainElem{sizeof(T)}), file)                                         \
    ZelBool ZelVector_##T##PushBackGrowValue_(ZelVector_##T *x, T value)                                           \
    {                                                                                                              \
        return ::zel::vec::PlainPushBackGrow(x, &value);                                                           \
    }

/* Elements with operations given by a traits class (Utils/ZelElementTraits.h). */
#define ZEL_VECTOR_DEFINE(T, Traits, file)                                                                         \
    static_assert(!kZelVectorInlineStore_<T>, "a scalar element is plain: ZEL_VECTOR_DEFINE_PLAIN");              \
    ZEL_VECTOR_DEFINE_WITH_(T, (::zel::vec::TypedElem<Traits>{}), file)

/* The same elements through a table of the traits' calls (zel::vec::TableElem): the routines are
   shared by every such instance instead of compiled for each type. */
#define ZEL_VECTOR_DEFINE_TABLE(T, Traits, file)                                                                   \
    static_assert(!kZelVectorInlineStore_<T>, "a scalar element is plain: ZEL_VECTOR_DEFINE_PLAIN");              \
    ZEL_VECTOR_DEFINE_WITH_(T, (::zel::vec::TableOf<Traits>()), file)

#define ZEL_VECTOR_DEFINE_EQUAL(T, Traits)                                                                        \
    ZelBool ZelVector_##T##Equal(const ZelVector_##T *a, const ZelVector_##T *b)                                   \
    {                                                                                                              \
        return ::zel::vec::RecordEqual(::zel::vec::TypedElem<Traits>{}, a, b);                                     \
    }

#endif
