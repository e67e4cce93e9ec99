// How every public object is built, found again from a lower layer's callback and how it raises
// its listener groups. Internal (C++ only): the installed headers give the application handles
// (ZelSharedPtr) and nothing of this.
//
// An implementation record has, at least, the members that ObjectBase names; its construction
// follows the one pattern of ConstructObject: record, count block, weak self-reference first,
// members in order, the constructed flag last. Whatever fails is undone and the result is null.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_OBJECT_H
#define TESMO_CLIENT_INTERNAL_TESMO_OBJECT_H

#include <new>
#include <utility>

#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"

namespace tesmo {

// The weak self-reference of every record: the words of a handle, one weak count.
struct WeakSelf {
    ZelSharedPtr core;
};

inline void WeakSelfRelease(WeakSelf *w, const char *function) { ZelWeakPtrRelease(&w->core, function); }

// Makes `strong` a strong copy while the object lives; false (strong empty) once its last
// strong handle went: the object is being destroyed and the event that asked is dropped.
inline bool WeakSelfLock(const WeakSelf *w, ZelSharedPtr *strong) { return ZelWeakPtrLock(&w->core, strong) != nullptr; }

// A strong handle for one step, from an object's weak self-reference or from a weak pointer to
// it; empty (impl() NULL) once the object's last strong handle went.
template <class Impl>
class StrongOf {
public:
    explicit StrongOf(const WeakSelf *self) : ok_(self != nullptr && WeakSelfLock(self, &handle_)) {}
    explicit StrongOf(const ZelSharedPtr *weak) : ok_(ZelWeakPtrLock(weak, &handle_) != nullptr) {}
    ~StrongOf()
    {
        if (ok_) ZelSharedPtrDestruct(&handle_);
    }
    StrongOf(const StrongOf &) = delete;
    StrongOf &operator=(const StrongOf &) = delete;
    bool ok() const { return ok_; }
    ZelSharedPtr *handle() { return &handle_; }
    const ZelSharedPtr *get() const { return &handle_; }
    Impl *impl() const { return ok_ ? static_cast<Impl *>(ZelSharedPtrGet(&handle_)) : nullptr; }

private:
    ZelSharedPtr handle_;
    bool ok_;
};

// Builds a record of type Impl behind `handle`. Impl has the members `constructed` (a byte) and
// `self` (WeakSelf); build(record, handle) makes the weak self-reference (MakeWeakSelf), then
// the members, and sets `constructed` last; on failure it undoes what it built and returns
// false. destruct(record) does nothing while `constructed` is clear. The deleter that the
// handle keeps is Delete<Impl, destruct>.
template <class Impl, void (*Destruct)(Impl *)>
void Delete(void *object, ZelAllocator *allocator)
{
    auto *record = static_cast<Impl *>(object);
    Destruct(record);
    record->~Impl();
    ZelAllocatorDeallocate(allocator, record, sizeof(Impl));
}

// Deleter: the handle's deleter, Delete<Impl, Destruct> unless the record needs its own.
template <class Impl, void (*Destruct)(Impl *), ZelSharedPtrDeleter Deleter = &Delete<Impl, Destruct>, class Build>
ZelSharedPtr *ConstructObject(ZelSharedPtr *handle, ZelAllocator *allocator, Build &&build)
{
    ZelSharedPtrConstructEmpty(handle);
    if (allocator == nullptr) allocator = ZelMallocAllocatorGetDefault();
    void *memory = ZelAllocatorAllocate(allocator, sizeof(Impl));
    if (memory == nullptr) return nullptr;
    auto *record = new (memory) Impl{};
    record->constructed = 0;
    if (ZelSharedPtrConstruct(handle, record, allocator, Deleter) == nullptr) {
        Delete<Impl, Destruct>(record, allocator);
        return nullptr;
    }
    if (!std::forward<Build>(build)(record, handle)) {
        // The deleter runs here and sees the cleared flag.
        ZelSharedPtrReset(handle);
        return nullptr;
    }
    return handle;
}

// The first act of a record's construction: its weak reference to itself.
inline void MakeWeakSelf(WeakSelf *self, const ZelSharedPtr *handle) { ZelWeakPtrConstructFromShared(&self->core, handle); }

// Holds a (recursive) mutex for a scope: the runtime's scoped lock.
using Locked = ::zel::MutexLock;

// Element traits of the containers of strong handles: one use count per element.
struct HandleTraits {
    using Type = ZelSharedPtr;
    static bool Copy(ZelSharedPtr *slot, const ZelSharedPtr *source) { return ZelSharedPtrConstructCopy(slot, source) != nullptr; }
    static bool Assign(ZelSharedPtr *slot, const ZelSharedPtr *source) { return ZelSharedPtrAssign(slot, source) != nullptr; }
    static void Destroy(ZelSharedPtr *slot) { ZelSharedPtrDestruct(slot); }
};

// One listener group of an owner object: the slots (a record of function pointers and the
// application's data) and the guard that lets a registration wait for callbacks in flight on
// other threads. The slots are written only between Stop and Reset and read only between Enter
// and Leave, so the guard's own lock orders every read after the write it follows.
template <class Slots>
struct ListenerGroup {
    ZelCallbackGuard guard;
    Slots slots{};

    bool Construct(ZelAllocator *allocator) { return ZelCallbackGuardConstruct(&guard, allocator) != nullptr; }
    void Destruct() { ZelCallbackGuardDestruct(&guard); }

    // Registration (with the group's slots) and unregistration (with empty ones): when it
    // returns no other thread is inside a callback of the group. Allowed from inside one of the
    // group's callbacks on the same thread.
    void Set(const Slots &next)
    {
        ZelCallbackGuardStop(&guard);
        slots = next;
        ZelCallbackGuardReset(&guard);
    }

    // Raises an event of the group on the calling thread: the owner is held through a strong
    // copy of its weak self-reference for the call (dropped when it is being destroyed), and the
    // event is dropped while the group is being changed. call(slots, ownerHandle) calls the
    // slot it needs when that slot is set. Never called with the owner's mutex held, so that a
    // registration on another thread can wait for it.
    template <class Call>
    bool Raise(const WeakSelf *owner, Call &&call)
    {
        ZelSharedPtr strong;
        if (!WeakSelfLock(owner, &strong)) return false;
        const bool entered = ZelCallbackGuardEnterCallback(&guard);
        if (entered) {
            std::forward<Call>(call)(static_cast<const Slots &>(slots), &strong);
            ZelCallbackGuardLeaveCallback(&guard);
        }
        // The owner's last handle may go here; it is then destroyed on this thread.
        ZelSharedPtrDestruct(&strong);
        return entered;
    }
};

} // namespace tesmo

#endif
