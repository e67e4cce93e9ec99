// The deque family's working code (C++ only). Include it only in the one source file that
// defines an instance:
//
//   ZEL_DEQUE_DEFINE(ZelVoidPtr, zel::PlainTraits<ZelVoidPtr>, "Utils/ZelDeque")
//
// The traits give Copy and Destroy of the element (Utils/ZelElementTraits.h). Elements move
// between storages byte for byte: right for every record that does not point into itself.
#ifndef ZEL_UTILS_DEQUE_IMPL_H
#define ZEL_UTILS_DEQUE_IMPL_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Os/ZelAssert.h"
#include "Utils/ZelDeque.h"
#include "Utils/ZelElementTraits.h"

namespace zel::deque {

// Counts all slots, including the one kept empty, so it is one more than the deque can hold.
// Without storage both pointers are null and the result is 0.
template <class D>
ZelSizeT Slots(const D *x)
{
    return static_cast<ZelSizeT>(x->end - x->begin);
}

// Elements lie in one run while tail is at or after head. Once tail has wrapped, the gap from tail
// to head is what is not in use: with 8 slots, head at 6 and tail at 2, the size is 8 - 4 = 4.
template <class D>
ZelSizeT Size(const D *x)
{
    if (x->tail >= x->head) return static_cast<ZelSizeT>(x->tail - x->head);
    return Slots(x) - static_cast<ZelSizeT>(x->head - x->tail);
}

// Finds element i without checking it against the size; callers must do that. With 4 slots and
// head at 2, two slots remain before the end, so i = 1 is slot 3 and i = 3 wraps to slot 1.
template <class D>
auto *At(const D *x, ZelSizeT i)
{
    const ZelSizeT fromHead = static_cast<ZelSizeT>(x->end - x->head);
    return i < fromHead ? x->head + i : x->begin + (i - fromHead);
}

// Only ever grows. It allocates before touching any field, so each failure leaves the deque as it
// was. After a move the elements are in one run from the start of the new storage, and pointers to
// elements in the old storage are no longer valid.
template <class D>
bool Reserve(D *x, ZelSizeT n)
{
    using T = std::remove_pointer_t<decltype(x->begin)>;
    // Past this line n exceeds the present slots, which already exceed the size, so the new
    // storage has room for all elements and the empty slot.
    if (n <= Slots(x)) return true;
    const ZelSizeT size = Size(x);
    // The division comes first so that the product in the second test cannot wrap round to a small
    // number.
    if (n > SIZE_MAX / sizeof(T) || n * sizeof(T) > x->allocator->maxSize) return false;
    auto *storage = static_cast<T *>(ZelAllocatorAllocate(x->allocator, n * sizeof(T)));
    if (storage == nullptr) return false;
    // At still reads the old storage here, so the fields may change only after the loop. Neither
    // Copy nor Destroy runs: each element changes its address but not its owner.
    for (ZelSizeT i = 0; i < size; ++i) std::memcpy(static_cast<void *>(storage + i), At(x, i), sizeof(T));
    // Slots must still give the old count for the size passed back, so this has to come before
    // begin and end are replaced.
    if (x->begin != nullptr) ZelAllocatorDeallocate(x->allocator, x->begin, Slots(x) * sizeof(T));
    x->begin = storage;
    x->end = storage + n;
    x->head = storage;
    x->tail = storage + size;
    return true;
}

// Makes sure one more element fits with a slot still empty afterwards. Both pushes call it before
// they store, and must read head, tail and end again after it, since growth replaces them.
template <class D>
bool MakeRoom(D *x)
{
    using T = std::remove_pointer_t<decltype(x->begin)>;
    // With 4 slots, two elements leave room for a third, but three do not leave room for a fourth:
    // 3 + 1 is not below 4, so the storage grows to 8. Filling the last slot would make head equal
    // tail and the deque would look empty.
    if (x->begin != nullptr && Size(x) + 1 < Slots(x)) return true;
    const ZelSizeT slots = Slots(x);
    // Keeps both the doubled count and its size in bytes within the range of the size type.
    if (slots > SIZE_MAX / 2 / sizeof(T)) return false;
    return Reserve(x, slots == 0 ? 4 : 2 * slots);
}

// Destroys from head to tail while both still stand, because At works from head; they are reset
// only after the loop. Without storage the size is 0 and nothing is destroyed.
template <class D, class Traits>
void Clear(D *x)
{
    for (ZelSizeT i = 0, n = Size(x); i < n; ++i) Traits::Destroy(At(x, i));
    x->head = x->tail = x->begin;
}

// Works in three steps: copy the value aside, make room, then move the copy's bytes into the slot
// at tail. A failure in either of the first two leaves the elements as they were.
template <class D, class Traits>
bool PushBack(D *x, const typename Traits::Type *value)
{
    using T = typename Traits::Type;
    // The value may be an element of x: copy it before the storage can move.
    alignas(T) unsigned char copy[sizeof(T)];
    // The copy lives in raw bytes, so no destructor runs for it at the end of the function. It
    // must be either destroyed by hand, as when there is no room, or handed to a slot by the byte
    // copy, after which the slot owns it.
    if (!Traits::Copy(reinterpret_cast<T *>(copy), value)) return false;
    if (!MakeRoom(x)) {
        Traits::Destroy(reinterpret_cast<T *>(copy));
        return false;
    }
    std::memcpy(static_cast<void *>(x->tail), copy, sizeof(T));
    // Tail may not rest on the storage end, or a comparison with head would miss the wrapped
    // position: in 4 slots, tail goes from 3 to 0.
    if (++x->tail == x->end) x->tail = x->begin;
    return true;
}

// The mirror of PushBack: head moves back one slot first and the element goes where it lands.
template <class D, class Traits>
bool PushFront(D *x, const typename Traits::Type *value)
{
    using T = typename Traits::Type;
    alignas(T) unsigned char copy[sizeof(T)];
    // Copied before MakeRoom for the same reason as in PushBack: value may point into the storage
    // that growth gives back.
    if (!Traits::Copy(reinterpret_cast<T *>(copy), value)) return false;
    if (!MakeRoom(x)) {
        Traits::Destroy(reinterpret_cast<T *>(copy));
        return false;
    }
    // Head at the first slot steps to the end and then down to the last slot, 0 to 3 in 4 slots.
    // This has to follow MakeRoom, since a deque without storage has no slot to step to.
    if (x->head == x->begin) x->head = x->end;
    --x->head;
    std::memcpy(static_cast<void *>(x->head), copy, sizeof(T));
    return true;
}

} // namespace zel::deque

// Pastes T into the function names, so T must be a single identifier; file is the text shown by
// the assertions. PopFront destroys the element at head and then advances, while PopBack has to
// step tail back first, wrapping from the start to the end, because tail is one past the last
// element. Neither gives storage back. Destruct clears before it deallocates, as the elements live
// in that storage, and leaves null pointers with the allocator kept, so a second Destruct does
// nothing and a later push can allocate again.
#define ZEL_DEQUE_DEFINE(T, Traits, file)                                                                   \
    ZelDeque_##T *ZelDeque_##T##Construct(ZelDeque_##T *x, ZelAllocator *allocator)                         \
    {                                                                                                       \
        x->begin = x->end = x->head = x->tail = nullptr;                                                    \
        x->allocator = allocator;                                                                           \
        return x;                                                                                           \
    }                                                                                                       \
    void ZelDeque_##T##Destruct(ZelDeque_##T *x)                                                            \
    {                                                                                                       \
        ::zel::deque::Clear<ZelDeque_##T, Traits>(x);                                                       \
        if (x->begin != nullptr)                                                                            \
            ZelAllocatorDeallocate(x->allocator, x->begin, ::zel::deque::Slots(x) * sizeof(T));             \
        x->begin = x->end = x->head = x->tail = nullptr;                                                    \
    }                                                                                                       \
    ZelBool ZelDeque_##T##Reserve(ZelDeque_##T *x, ZelSizeT n) { return ::zel::deque::Reserve(x, n); }      \
    ZelBool ZelDeque_##T##PushBack(ZelDeque_##T *x, const T *value)                                         \
    {                                                                                                       \
        return ::zel::deque::PushBack<ZelDeque_##T, Traits>(x, value);                                      \
    }                                                                                                       \
    ZelBool ZelDeque_##T##PushFront(ZelDeque_##T *x, const T *value)                                        \
    {                                                                                                       \
        return ::zel::deque::PushFront<ZelDeque_##T, Traits>(x, value);                                     \
    }                                                                                                       \
    void ZelDeque_##T##PopFront(ZelDeque_##T *x)                                                            \
    {                                                                                                       \
        ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_" #T "Empty(x)", "ZelDeque_" #T "PopFront", file);   \
        Traits::Destroy(x->head);                                                                           \
        if (++x->head == x->end) x->head = x->begin;                                                        \
    }                                                                                                       \
    void ZelDeque_##T##PopBack(ZelDeque_##T *x)                                                             \
    {                                                                                                       \
        ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_" #T "Empty(x)", "ZelDeque_" #T "PopBack", file);    \
        if (x->tail == x->begin) x->tail = x->end;                                                          \
        Traits::Destroy(--x->tail);                                                                         \
    }                                                                                                       \
    T *ZelDeque_##T##Front(const ZelDeque_##T *x)                                                           \
    {                                                                                                       \
        ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_" #T "Empty(x)", "ZelDeque_" #T "Front", file);      \
        return x->head;                                                                                     \
    }                                                                                                       \
    T *ZelDeque_##T##Back(const ZelDeque_##T *x)                                                            \
    {                                                                                                       \
        ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_" #T "Empty(x)", "ZelDeque_" #T "Back", file);       \
        return x->tail == x->begin ? x->end - 1 : x->tail - 1;                                              \
    }                                                                                                       \
    T *ZelDeque_##T##At(const ZelDeque_##T *x, ZelSizeT i)                                                  \
    {                                                                                                       \
        ZEL_ASSERT_TEXT(i < ::zel::deque::Size(x), "i < ZelDeque_" #T "Size(x)", "ZelDeque_" #T "At", file); \
        return ::zel::deque::At(x, i);                                                                      \
    }                                                                                                       \
    ZelSizeT ZelDeque_##T##Size(const ZelDeque_##T *x) { return ::zel::deque::Size(x); }                    \
    ZelBool ZelDeque_##T##Empty(const ZelDeque_##T *x) { return x->head == x->tail; }                       \
    void ZelDeque_##T##Clear(ZelDeque_##T *x) { ::zel::deque::Clear<ZelDeque_##T, Traits>(x); }

#endif
