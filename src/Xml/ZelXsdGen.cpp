// The life cycle of generated schema records, shared by every record type: sizes and the
// record's own Init/Copy/Destroy come from the type's table (zel::xsd::TableOf), so these
// routines are compiled once instead of once per generated type.
#include "Xml/ZelXsdGen.h"

namespace zel::xsd {

namespace {

// The record's type is unknown here, so its allocator member is found by the byte offset in the
// table. The reference lets a new record's allocator be written through it.
ZelAllocator *&AllocatorOf(void *impl, const ImplTable *t)
{
    return *reinterpret_cast<ZelAllocator **>(static_cast<char *>(impl) + t->allocatorAt);
}

ZelAllocator *AllocatorOf(const void *impl, const ImplTable *t)
{
    return *reinterpret_cast<ZelAllocator *const *>(static_cast<const char *>(impl) + t->allocatorAt);
}

// Zeroed room for a record in a count block, or NULL.
void *AllocateInBlock(ZelAllocator *a, const ImplTable *t)
{
    void *impl = ZelSharedPtrBlockAllocate_(a, t->size);
    // Init and the copies start from cleared presence bits, so no member counts as present before
    // it has been made.
    if (impl != nullptr) std::memset(impl, 0, t->size);
    return impl;
}

} // namespace

// Both pointers are per thread, so a parse on one thread never hands its room or its blocks to
// another; NULL means that nothing is on offer.
constinit thread_local Placement *tOfferedPlacement = nullptr;
constinit thread_local TextBlocks *tTextBlocks = nullptr;

// Looks from the block kept last to the first for one that suits, else allocates one. The string x
// is written only after a block is in hand, so on NotServed or Refused it is as it was.
KeptCopy CopyIntoOtherBlock(ZelString *x, const ZelString *o, ZelAllocator *a, TextBlocks *t)
{
    const ZelUint size = o->size;
    ZelUint32 n = *t->count;
    ZelUint32 i = n;
    while (i != 0 && !Suits(t->capacity[i - 1], size)) --i;
    char *block;
    ZelUint capacity;
    if (i != 0) {
        --i;
        --n;
        block = t->blocks[i];
        capacity = t->capacity[i];
        // The last entry fills the gap, which keeps the list dense: with three kept and entry 0
        // taken, entry 2 moves to 0 and the count becomes 2.
        t->blocks[i] = t->blocks[n];
        t->capacity[i] = t->capacity[n];
        *t->count = n;
    } else {
        // KeepBlock would not take back a block above `largest`, so such a text is left to the
        // caller's ordinary copy. The size is widened before 1 is added, so the sum is not cut to
        // ZelUint.
        if (size > t->largest || static_cast<ZelSizeT>(size) + 1 > a->maxSize) return KeptCopy::NotServed;
        capacity = size > kKeptBlockText ? size : kKeptBlockText;
        // When the rounded-up capacity is more than the allocator gives, the exact size, already
        // checked, is used.
        if (static_cast<ZelSizeT>(capacity) + 1 > a->maxSize) capacity = size;
        block = static_cast<char *>(ZelAllocatorAllocate(a, static_cast<ZelSizeT>(capacity) + 1));
        if (block == nullptr) return KeptCopy::Refused;
    }
    std::memcpy(block, o->buf, static_cast<ZelSizeT>(size) + 1);
    x->allocator = a;
    x->buf = block;
    x->size = size;
    // The block's real capacity, not the text's size: KeepBlock later files the block under this
    // number.
    x->capacity = capacity;
    return KeptCopy::Copied;
}

namespace {

void *RefuseAllocate(ZelAllocator *, ZelSizeT) { return nullptr; }
void FreeNothing(ZelAllocator *, void *, ZelSizeT) {}

} // namespace

// An allocator whose calls give NULL for any size and free nothing.
ZelAllocator placedValues = {RefuseAllocate, FreeNothing, 0, nullptr};

void HandleDelete(void *object, ZelAllocator *a, const ImplTable *t)
{
    t->destroy(object, a);
    ZelAllocatorDeallocate(a, object, t->size);
}

// Takes over impl in either case: after false it is already destroyed and freed, so the caller
// must not touch it again.
bool HandleAdopt(ZelSharedPtr *sp, void *impl, ZelAllocator *a, const ImplTable *t)
{
    if (ZelSharedPtrConstruct(sp, impl, a, t->del) == nullptr) {
        t->destroy(impl, a);
        ZelAllocatorDeallocate(a, impl, t->size);
        ZelSharedPtrConstructEmpty(sp);
        return false;
    }
    return true;
}

bool HandleConstructDefault(ZelSharedPtr *sp, ZelAllocator *a, const ImplTable *t)
{
    void *impl = AllocateInBlock(a, t);
    if (impl == nullptr) {
        ZelSharedPtrConstructEmpty(sp);
        return false;
    }
    AllocatorOf(impl, t) = a;
    if (!t->init(impl, a)) {
        // Only the block goes back here, without t->destroy, so a failing init must leave no
        // member behind.
        ZelSharedPtrBlockFree_(a, impl);
        ZelSharedPtrConstructEmpty(sp);
        return false;
    }
    // The deleter is t->destroy and not t->del, because the record has no allocation of its own to
    // give back.
    ZelSharedPtrConstructInBlock_(sp, impl, impl, a, t->destroy);
    return true;
}

void *ImplConstructCopy(void *x, const void *o, const ImplTable *t)
{
    AllocatorOf(x, t) = AllocatorOf(o, t);
    return t->copy(x, o) ? x : nullptr;
}

bool HandleUnshareCopying(ZelSharedPtr *sp, const ImplTable *t)
{
    if (ZelSharedPtrIsEmpty(sp)) return false;
    if (ZelSharedPtrGetUseCount(sp) == 1) return true;
    const void *old = ZelSharedPtrGet(sp);
    ZelAllocator *a = AllocatorOf(old, t);
    void *impl = AllocateInBlock(a, t);
    if (impl == nullptr) return false;
    // The shared record is let go only after the copy has succeeded, so each failure leaves the
    // handle as it was.
    if (ImplConstructCopy(impl, old, t) == nullptr) {
        ZelSharedPtrBlockFree_(a, impl);
        return false;
    }
    ZelSharedPtr fresh;
    ZelSharedPtrConstructInBlock_(&fresh, impl, impl, a, t->destroy);
    // Drops one reference to the old record, then the handle takes over fresh bit by bit; fresh is
    // not destroyed, as its one reference has moved.
    ZelSharedPtrDestruct(sp);
    *sp = fresh;
    return true;
}

// Treats sp as raw room and constructs it on every path, so a reference it still held would be
// lost. The table must have a deepCopy, which is null for types without one.
bool HandleDeepCopy(ZelSharedPtr *sp, const ZelSharedPtr *from, const ImplTable *t)
{
    if (ZelSharedPtrIsEmpty(from)) {
        ZelSharedPtrConstructEmpty(sp);
        return true;
    }
    const void *old = ZelSharedPtrGet(from);
    ZelAllocator *a = AllocatorOf(old, t);
    void *impl = AllocateInBlock(a, t);
    if (impl == nullptr) {
        ZelSharedPtrConstructEmpty(sp);
        return false;
    }
    AllocatorOf(impl, t) = a;
    if (!t->deepCopy(impl, old)) {
        ZelSharedPtrBlockFree_(a, impl);
        ZelSharedPtrConstructEmpty(sp);
        return false;
    }
    ZelSharedPtrConstructInBlock_(sp, impl, impl, a, t->destroy);
    return true;
}

void DestroyHandleInBlock(void *value, ZelAllocator *a)
{
    // The handle lies at the start of its block, so the same address is passed as the handle and
    // as the block.
    ZelSharedPtrReleaseInBlock_(static_cast<ZelSharedPtr *>(value), a, value);
}

void DestroyValueInBlock(void *value, ZelAllocator *a)
{
    ZelSharedPtrDestruct(static_cast<ZelSharedPtr *>(value));
    // The block is its handle's room alone: its handle never holds a record of the block's own
    // (CreateValueInBlock), so nothing else refers to its counts.
    Placement *offer = tOfferedPlacement;
    // An offer has room for one returned block; when it is taken, the block is freed.
    if (offer != nullptr && offer->returned == nullptr) {
        offer->returned = value;
        return;
    }
    ZelSharedPtrBlockFree_(a, value);
}

void KeepShared(ZelSharedPtr *kept, const ZelSharedPtr *sp)
{
    ZelSharedPtrConstructEmpty(kept);
    // An unshared handle gets no second reference: that would raise its count to 2 and make the
    // unshare that follows copy the record for nothing.
    if (!ZelSharedPtrIsEmpty(sp) && ZelSharedPtrGetUseCount(sp) > 1) ZelSharedPtrConstructCopy(kept, sp);
}

void SettleKept(ZelSharedPtr *sp, ZelSharedPtr *kept, bool stored)
{
    if (!stored && !ZelSharedPtrIsEmpty(kept)) {
        // Drops the private copy, or the shared record itself when the unshare failed; the kept
        // reference then restores the count there was before the setter.
        ZelSharedPtrDestruct(sp);
        *sp = *kept;  // the kept reference moves into the handle
        return;
    }
    ZelSharedPtrDestruct(kept);
}

ZelBool StoreDefault(const ImplTable *t, ZelAllocator *a, ZelBool (*store)(void *context, const void *child), void *context)
{
    ZelSharedPtr fresh;
    if (!HandleConstructDefault(&fresh, a, t)) return false;
    // fresh is released right after this call, so store must copy the value or take its own
    // reference to the record.
    const ZelBool ok = store(context, &fresh);
    ZelSharedPtrDestruct(&fresh);
    return ok;
}

ZelBool FinishParsed(void *value, const ImplTable *t)
{
    // finish gets the record, not the handle, and is null for types without InitParsed, so this is
    // only for values of types that have it.
    return t->finish(ZelSharedPtrGet(static_cast<ZelSharedPtr *>(value)));
}

} // namespace zel::xsd
