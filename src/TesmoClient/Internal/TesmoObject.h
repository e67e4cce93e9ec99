// How every public object is built, found again from a lower layer's callback and how it raises
// its listener groups. Internal (C++ only): the installed headers give the application handles
// (ZelSharedPtr) and nothing of this.
//
// An implementation record has, at least, the members that ObjectBase names; its construction
// follows the one pattern of ConstructObject: record, count block, weak self-reference first,
// members in order, the constructed flag last. Whatever fails is undone and the result is null.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_OBJECT_H
#define TESMO_CLIENT_INTERNAL_TESMO_OBJECT_H

#include <cstddef>
#include <cstdio>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"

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
// The registry of live objects: every object ConstructObject made is listed, with its kind and
// a text that names it, from the end of its construction until its last handle goes, so that a
// library end that must wait can say what the program still holds.
using DescribeFn = void (*)(const void *record, char *text, std::size_t size);
void RegistryAdd(const void *record, const char *kind, DescribeFn describe);
void RegistryRemove(const void *record);
// "kind name, kind name, ..." of the objects listed (cut to size); their number.
std::size_t RegistryDescribe(char *text, std::size_t size);

// The kind of a record: its type's name without the namespace, "Tesmo" and "Impl".
template <class Impl>
constexpr std::string_view KindOf()
{
    std::string_view f = __PRETTY_FUNCTION__;
    const std::size_t open = f.find("Impl = ");
    std::string_view name = f.substr(open + 7);
    name = name.substr(0, name.find_first_of(";]"));
    if (const std::size_t colon = name.rfind("::"); colon != std::string_view::npos) name = name.substr(colon + 2);
    if (name.substr(0, 5) == "Tesmo") name = name.substr(5);
    if (name.size() > 4 && name.substr(name.size() - 4) == "Impl") name = name.substr(0, name.size() - 4);
    return name;
}

template <class Impl>
struct KindText {
    static constexpr std::string_view view = KindOf<Impl>();
    static constexpr auto text = [] {
        struct {
            char c[view.size() + 1]{};
        } t;
        for (std::size_t i = 0; i < view.size(); ++i) t.c[i] = view[i];
        return t;
    }();
};

// Whether an object of the kind is listed: the parts that other objects make for themselves
// (codec descriptors, transports, latency tests, streams, the endpoint's network interfaces)
// name no handle the program forgot, and would hide the one it did.
template <class Impl>
constexpr bool Listed()
{
    constexpr std::string_view kind = KindOf<Impl>();
    for (std::string_view part : {"CodecVideo", "CodecAudio", "Transport", "Test", "NetworkInterface"})
        if (kind == part) return false;
    return !(kind.size() >= 6 && kind.substr(kind.size() - 6) == "Stream");
}

// Names an object by the first of its texts that it has and that is not empty: the signed-in
// user, the endpoint's id, a device's or participant's name, an id; else its address.
template <class Impl>
void Describe(const void *record, char *text, std::size_t size)
{
    const auto *r = static_cast<const Impl *>(record);
    const ZelString *named = nullptr;
    const auto take = [&named](const ZelString *s) {
        if (named == nullptr && ZelStringLength(s) != 0) named = s;
    };
    if constexpr (requires { { &r->userId } -> std::convertible_to<const ZelString *>; }) take(&r->userId);
    if constexpr (requires { { &r->endpointId } -> std::convertible_to<const ZelString *>; }) take(&r->endpointId);
    if constexpr (requires { { &r->name } -> std::convertible_to<const ZelString *>; }) take(&r->name);
    if constexpr (requires { { &r->id } -> std::convertible_to<const ZelString *>; }) take(&r->id);
    if (named != nullptr) std::snprintf(text, size, "%s \"%.80s\"", KindText<Impl>::text.c, ZelStringCStr(named));
    else std::snprintf(text, size, "%s %p", KindText<Impl>::text.c, record);
}

template <class Impl, void (*Destruct)(Impl *)>
void Delete(void *object, ZelAllocator *allocator)
{
    auto *record = static_cast<Impl *>(object);
    Destruct(record);
    record->~Impl();
    ZelAllocatorDeallocate(allocator, record, sizeof(Impl));
}

// The handle's deleter: the record leaves the registry as its last handle goes, before its own
// deleter runs (which may finish elsewhere).
template <ZelSharedPtrDeleter Deleter>
void DeleteListed(void *object, ZelAllocator *allocator)
{
    RegistryRemove(object);
    Deleter(object, allocator);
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
    if (ZelSharedPtrConstruct(handle, record, allocator, &DeleteListed<Deleter>) == nullptr) {
        Delete<Impl, Destruct>(record, allocator);
        return nullptr;
    }
    if (!std::forward<Build>(build)(record, handle)) {
        // The deleter runs here and sees the cleared flag.
        ZelSharedPtrReset(handle);
        return nullptr;
    }
    if constexpr (Listed<Impl>()) RegistryAdd(record, KindText<Impl>::text.c, &Describe<Impl>);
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
