#include "Utils/ZelDeque.h"

#include <cstdint>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Utils/ZelDeque";

ZelSizeT Slots(const ZelDeque_ZelVoidPtr *x) { return static_cast<ZelSizeT>(x->end - x->begin); }

bool Grow(ZelDeque_ZelVoidPtr *x)
{
    const ZelSizeT slots = Slots(x);
    if (slots > SIZE_MAX / 2 / sizeof(ZelVoidPtr)) return false;
    return ZelDeque_ZelVoidPtrReserve(x, slots == 0 ? 4 : 2 * slots);
}

bool Full(const ZelDeque_ZelVoidPtr *x) { return x->begin == nullptr || ZelDeque_ZelVoidPtrSize(x) + 1 == Slots(x); }

} // namespace

extern "C" {

ZelDeque_ZelVoidPtr *ZelDeque_ZelVoidPtrConstruct(ZelDeque_ZelVoidPtr *x, ZelAllocator *allocator)
{
    x->begin = x->end = x->head = x->tail = nullptr;
    x->allocator = allocator;
    return x;
}

void ZelDeque_ZelVoidPtrDestruct(ZelDeque_ZelVoidPtr *x)
{
    if (x->begin != nullptr) ZelAllocatorDeallocate(x->allocator, x->begin, Slots(x) * sizeof(ZelVoidPtr));
    x->begin = x->end = x->head = x->tail = nullptr;
}

ZelSizeT ZelDeque_ZelVoidPtrSize(const ZelDeque_ZelVoidPtr *x)
{
    if (x->tail >= x->head) return static_cast<ZelSizeT>(x->tail - x->head);
    return Slots(x) - static_cast<ZelSizeT>(x->head - x->tail);
}

ZelBool ZelDeque_ZelVoidPtrEmpty(const ZelDeque_ZelVoidPtr *x) { return x->head == x->tail; }

ZelBool ZelDeque_ZelVoidPtrReserve(ZelDeque_ZelVoidPtr *x, ZelSizeT n)
{
    if (n <= Slots(x)) return true;
    const ZelSizeT size = ZelDeque_ZelVoidPtrSize(x);
    if (n > SIZE_MAX / sizeof(ZelVoidPtr) || n * sizeof(ZelVoidPtr) > x->allocator->maxSize) return false;
    auto *storage = static_cast<ZelVoidPtr *>(ZelAllocatorAllocate(x->allocator, n * sizeof(ZelVoidPtr)));
    if (storage == nullptr) return false;
    for (ZelSizeT i = 0; i < size; ++i) storage[i] = ZelDeque_ZelVoidPtrAt(x, i);
    ZelDeque_ZelVoidPtrDestruct(x);
    x->begin = storage;
    x->end = storage + n;
    x->head = storage;
    x->tail = storage + size;
    return true;
}

ZelBool ZelDeque_ZelVoidPtrPushBack(ZelDeque_ZelVoidPtr *x, ZelVoidPtr value)
{
    if (Full(x) && !Grow(x)) return false;
    *x->tail = value;
    if (++x->tail == x->end) x->tail = x->begin;
    return true;
}

ZelBool ZelDeque_ZelVoidPtrPushFront(ZelDeque_ZelVoidPtr *x, ZelVoidPtr value)
{
    if (Full(x) && !Grow(x)) return false;
    if (x->head == x->begin) x->head = x->end;
    *--x->head = value;
    return true;
}

ZelVoidPtr ZelDeque_ZelVoidPtrPopFront(ZelDeque_ZelVoidPtr *x)
{
    ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_ZelVoidPtrEmpty(x)", "ZelDeque_ZelVoidPtrPopFront", kFile);
    ZelVoidPtr v = *x->head;
    if (++x->head == x->end) x->head = x->begin;
    return v;
}

ZelVoidPtr ZelDeque_ZelVoidPtrPopBack(ZelDeque_ZelVoidPtr *x)
{
    ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_ZelVoidPtrEmpty(x)", "ZelDeque_ZelVoidPtrPopBack", kFile);
    if (x->tail == x->begin) x->tail = x->end;
    return *--x->tail;
}

ZelVoidPtr ZelDeque_ZelVoidPtrFront(const ZelDeque_ZelVoidPtr *x)
{
    ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_ZelVoidPtrEmpty(x)", "ZelDeque_ZelVoidPtrFront", kFile);
    return *x->head;
}

ZelVoidPtr ZelDeque_ZelVoidPtrBack(const ZelDeque_ZelVoidPtr *x)
{
    ZEL_ASSERT_TEXT(x->head != x->tail, "!ZelDeque_ZelVoidPtrEmpty(x)", "ZelDeque_ZelVoidPtrBack", kFile);
    return x->tail == x->begin ? x->end[-1] : x->tail[-1];
}

ZelVoidPtr ZelDeque_ZelVoidPtrAt(const ZelDeque_ZelVoidPtr *x, ZelSizeT i)
{
    ZEL_ASSERT_TEXT(i < ZelDeque_ZelVoidPtrSize(x), "i < ZelDeque_ZelVoidPtrSize(x)", "ZelDeque_ZelVoidPtrAt", kFile);
    const ZelSizeT fromHead = static_cast<ZelSizeT>(x->end - x->head);
    return i < fromHead ? x->head[i] : x->begin[i - fromHead];
}

void ZelDeque_ZelVoidPtrClear(ZelDeque_ZelVoidPtr *x) { x->head = x->tail = x->begin; }

} // extern "C"
