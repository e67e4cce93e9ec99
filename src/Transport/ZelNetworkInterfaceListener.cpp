// Address listeners and their registry. The registry mutex is recursive and released around
// every removal callback, so that a callback may start, stop or destroy listeners; interface
// manager handles are stopped and destroyed only with it released, since stopping may wait for
// the interface manager's thread.
#include "Transport/ZelNetworkInterfaceListener.h"

#include <string.h>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

// Tells listeners that the address they watch has gone from the machine. Start files a weak
// reference to the listener under its address in the registry's map and, when the registry has no
// interface manager handle yet, starts one whose change reports arrive in
// ZelNetworkInterfaceListenerManagerInterfacesChanged_. That function marks the vanished
// addresses, has ProcessRemovedAddress call their listeners, then erases their entries. A
// listener's entry and node point into the map, so they may be followed only under the registry
// mutex and while the listener counts as started. Whoever swaps registry->manager for null under
// that mutex is the one who destroys the handle.
constexpr const char *kFile = "Transport/ZelNetworkInterfaceListener";

struct WeakListenerTraits {
    using Type = ZelWeakPtr_ZelNetworkInterfaceListenerImpl;
    // The result of the weak copy is not examined: copying and assigning a weak reference are
    // taken to succeed, so both report true.
    static bool Copy(Type *slot, const Type *src)
    {
        ZelWeakPtr_ZelNetworkInterfaceListenerImplConstructCopy(slot, src);
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        ZelWeakPtr_ZelNetworkInterfaceListenerImplAssign(x, src);
        return true;
    }
    static void Destroy(Type *x) { ZelWeakPtr_ZelNetworkInterfaceListenerImplDestruct(x); }
};

struct IpAddressKeyTraits {
    using Type = ZelIpAddress;
    // The slot is cleared first, so that bytes ZelIpAddressCopy_ might leave alone are zero rather
    // than what the memory held before. Start does the same with the key of its local pair.
    static bool Copy(ZelIpAddress *slot, const ZelIpAddress *src)
    {
        *slot = ZelIpAddress{};
        ZelIpAddressCopy_(slot, src);
        return true;
    }
    static void Destroy(ZelIpAddress *) {}
    static bool Equal(const ZelIpAddress *a, const ZelIpAddress *b) { return ZelIpAddressEqual(a, b); }
};

struct ListenerListTraits {
    using Type = ZelNetworkInterfaceListenerList;
    // Duplicates the list of weak references, which needs memory and so can fail; `removing` is
    // copied once that has succeeded. Start inserts a pair with an empty list and `removing`
    // false.
    static bool Copy(Type *slot, const Type *src)
    {
        if (ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplConstructCopy(&slot->listeners, &src->listeners) == nullptr)
            return false;
        slot->removing = src->removing;
        return true;
    }
    static void Destroy(Type *x) { ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplDestruct(&x->listeners); }
};

} // namespace

extern "C" {
// The header declares both containers inside extern "C", so their functions have to be defined
// with the same linkage.
ZEL_LIST_DEFINE(ZelWeakPtr_ZelNetworkInterfaceListenerImpl, WeakListenerTraits, "Transport/ZelNetworkInterfaceListener")
ZEL_UNORDERED_DEFINE(ZelIpAddress, ZelNetworkInterfaceListenerList, IpAddressKeyTraits, ListenerListTraits,
                     "Transport/ZelNetworkInterfaceListener")
}

namespace {

using Registry = ZelNetworkInterfaceListenerManager;
using Impl = ZelNetworkInterfaceListenerImpl;
using MapIterator = ZelUnorderedIterator_ZelIpAddress__ZelNetworkInterfaceListenerList;
using Pair = ZelPair_ZelIpAddress__ZelNetworkInterfaceListenerList;
using WeakIterator = ZelListIterator_ZelWeakPtr_ZelNetworkInterfaceListenerImpl;

// Reaches the address and listener list behind a map node by wrapping the node in an iterator. The
// node must be a live entry, not the map's sentinel, which carries no pair.
Pair *PairOf(ZelListLink *entry)
{
    MapIterator it = {entry};
    return ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListIteratorContentOf(&it);
}

// The registry has no allocator field of its own; the one its map was built with also serves the
// interface manager handle and the buffer of a change report, so those must be given back to it.
ZelAllocator *RegistryAllocator(const Registry *registry)
{
    return registry->entries.list.allocator;
}

// Takes ownership of the handle. Null is accepted, so callers pass on whatever they took from the
// registry without testing it. The order is fixed: the handle is stopped before it is destructed,
// and destructed before its memory goes back.
void DestroyHandle(ZelNetworkInterfaceManager *handle, ZelAllocator *allocator)
{
    if (handle == nullptr) return;
    ZelNetworkInterfaceManagerStop(handle);
    ZelNetworkInterfaceManagerDestruct(handle);
    ZelAllocatorDeallocate(allocator, handle, sizeof *handle);
}

// With the registry mutex held: unlinks the listener's node, erases its entry when that leaves
// it empty, and hands back the registry's handle when the registry then watches nothing.
ZelNetworkInterfaceManager *Unregister(Registry *registry, Impl *listener)
{
    // Stays null unless the last entry goes. With two listeners on address A and none elsewhere,
    // the first to leave only shortens A's list; the second empties it, which erases A's entry,
    // empties the map and hands the handle to the caller.
    ZelNetworkInterfaceManager *taken = nullptr;
    Pair *pair = PairOf(listener->entry);
    WeakIterator node = {listener->node};
    ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplErase(&pair->second.listeners, node);
    if (ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplEmpty(&pair->second.listeners)) {
        // The list inside the pair goes with the entry, so `pair` must not be used after this
        // erase.
        MapIterator it = {listener->entry};
        ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListErase(&registry->entries, it);
        if (ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListEmpty(&registry->entries)) {
            taken = registry->manager;
            registry->manager = nullptr;
        }
    }
    listener->entry = nullptr;
    listener->node = nullptr;
    return taken;
}

bool Present(const ZelIpAddress *address, const ZelVector_ZelNetworkInterface *interfaces)
{
    for (const ZelNetworkInterface *x = interfaces->begin; x != interfaces->end; ++x) {
        if (x->enabled && ZelIpAddressEqual(&x->address.ip, address)) return true;
    }
    return false;
}

// With the registry mutex held; released around each callback.
void ProcessRemovedAddress(Registry *registry, ZelListLink *entry)
{
    // The entry must already be marked `removing`. That mark keeps the list intact while callbacks
    // run with the mutex released: Start refuses to append to it, and a stop empties the weak
    // reference instead of erasing the node, so the iterator below stays valid.
    Pair *pair = PairOf(entry);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelTransportLogCategory)) {
        char text[ZEL_IPADDRESS_MAX_TEXT];
        ZelIpAddressAsStr(&pair->first, text, sizeof text);
        ZEL_LOG_INFO(zelTransportLogCategory, kFile, "Monitored address %s not in interface list; calling removal callbacks",
                     text);
    }
    ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImpl *list = &pair->second.listeners;
    for (WeakIterator it = ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplBegin(list);
         !ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplIteratorEqual(
             it, ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplEnd(list));
         it = ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplIteratorNext(it)) {
        // The strong reference keeps the listener alive through its callback, even if the callback
        // gives up the owner's reference. Locking fails when the listener's last reference is gone
        // or a stop has emptied the node; such a node is passed over.
        ZelNetworkInterfaceListener strong;
        if (ZelWeakPtr_ZelNetworkInterfaceListenerImplLock(ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplIteratorContentOf(it),
                                                           &strong.impl) == nullptr)
            continue;
        auto *listener = static_cast<Impl *>(ZelSharedPtrGet(&strong.impl));
        // The entry goes once the reports are made, so every listener lets go of it here, also
        // one whose stop has begun (its guard refuses the call): that stop takes this mutex next
        // and must find the listener no longer started.
        listener->started = false;
        listener->entry = nullptr;
        listener->node = nullptr;
        if (!ZelCallbackGuardEnterCallback(&listener->guard)) {
            ZelSharedPtrDestruct(&strong.impl);
            continue;
        }
        // The guard was entered before this unlock, so a stop that begins on another thread now
        // waits in the guard until the callback has returned.
        ZelMutexUnlock(&registry->mutex);
        // The listener is already detached, so its callback may start it again on another address;
        // clearing the fields after the call would wipe out that new registration. The address
        // passed is the key inside the map entry, which is erased only after the reports are done.
        listener->callback(&strong, &pair->first, listener->data);
        // The mutex is taken again before the guard is left: a stop waiting in the guard then
        // wakes only to block on the mutex, and does not touch the list while this loop advances.
        ZelMutexLock(&registry->mutex);
        ZelCallbackGuardLeaveCallback(&listener->guard);
        // This may be the last reference and free the listener together with its guard, so it has
        // to come after the guard is left, and nothing may use `listener` afterwards.
        ZelSharedPtrDestruct(&strong.impl);
    }
}

} // namespace

extern "C" {

ZelNetworkInterfaceListenerManager *ZelNetworkInterfaceListenerManagerConstruct(
    ZelNetworkInterfaceListenerManager *registry, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&registry->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    // The same allocator is passed for both of the map's allocator parameters. If the map cannot
    // be built, the mutex made just before is undone, so a null result leaves nothing to destruct.
    if (ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListConstruct(&registry->entries, ZelIpAddressHash, 16,
                                                                            allocator, allocator) == nullptr) {
        ZelMutexDestruct(&registry->mutex);
        return nullptr;
    }
    registry->manager = nullptr;
    registry->closing = false;
    return registry;
}

// Takes the handle out under the mutex and destroys it after the unlock. A registry without a
// handle is left open: `closing` is set only when there was one to take, and once set it is not
// cleared again. The entries stay, so listeners still started can be stopped later.
void ZelNetworkInterfaceListenerManagerStop(ZelNetworkInterfaceListenerManager *registry)
{
    ZelMutexLock(&registry->mutex);
    ZelNetworkInterfaceManager *handle = registry->manager;
    if (handle != nullptr) {
        registry->manager = nullptr;
        registry->closing = true;
    }
    ZelMutexUnlock(&registry->mutex);
    DestroyHandle(handle, RegistryAllocator(registry));
}

void ZelNetworkInterfaceListenerManagerDestruct(ZelNetworkInterfaceListenerManager *registry)
{
    // A change report locks the registry mutex again after a listener's callback returns, so the
    // registry must not be destroyed from within that callback.
    ZEL_ASSERT_TEXT(registry->manager == nullptr || !ZelNetworkInterfaceManagerIsExecutingOnThisThread_(registry->manager),
                    "!ZelNetworkInterfaceManagerIsExecutingOnThisThread_(manager->manager)",
                    "ZelNetworkInterfaceListenerManagerDestruct", "Transport/ZelNetworkInterfaceListener");
    ZelNetworkInterfaceListenerManagerStop(registry);
    // Listeners that outlive their registry must not reach into its freed map later.
    ZelMutexLock(&registry->mutex);
    // Detaches the listeners that are still alive, so that a later stop or release finds `started`
    // false and leaves the map alone. The nodes themselves go with the map below.
    for (MapIterator e = ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListBegin(&registry->entries);
         e.node != &registry->entries.list.sentinel; e = MapIterator{e.node->next}) {
        ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImpl *list = &PairOf(e.node)->second.listeners;
        for (WeakIterator it = ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplBegin(list);
             it.node != &list->sentinel; it = ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplIteratorNext(it)) {
            ZelSharedPtr strong;
            if (ZelWeakPtr_ZelNetworkInterfaceListenerImplLock(
                    ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplIteratorContentOf(it), &strong) == nullptr)
                continue;
            auto *listener = static_cast<Impl *>(ZelSharedPtrGet(&strong));
            listener->started = false;
            listener->entry = nullptr;
            listener->node = nullptr;
            ZelSharedPtrDestruct(&strong);
        }
    }
    ZelMutexUnlock(&registry->mutex);
    ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListDestruct(&registry->entries);
    ZelMutexDestruct(&registry->mutex);
}

ZelNetworkInterfaceListener *ZelNetworkInterfaceListenerConstruct(ZelNetworkInterfaceListener *listener,
                                                                  ZelNetworkInterfaceListenerManager *registry,
                                                                  ZelNetworkInterfaceListenerCallback callback,
                                                                  void *data, ZelAllocator *allocator)
{
    // An early refusal only: the mutex is released before memory is requested, so the registry may
    // close in between. Start tests `closing` again under the mutex for that reason.
    ZelMutexLock(&registry->mutex);
    const bool closing = registry->closing;
    ZelMutexUnlock(&registry->mutex);
    if (closing) return nullptr;
    auto *impl = static_cast<Impl *>(ZelAllocatorAllocate(allocator, sizeof(Impl)));
    if (impl == nullptr) return nullptr;
    memset(static_cast<void *>(impl), 0, sizeof *impl);
    if (ZelCallbackGuardConstruct(&impl->guard, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    impl->callback = callback;
    impl->entry = nullptr;
    impl->manager = registry;
    impl->node = nullptr;
    impl->data = data;
    impl->started = false;
    impl->allocator = allocator;
    // From here on the shared pointer owns the listener and frees it through
    // ZelNetworkInterfaceListenerImplDelete_. When it cannot be made, the guard and the memory are
    // released by hand, in reverse order of their making.
    if (ZelSharedPtrConstruct(&listener->impl, impl, allocator, ZelNetworkInterfaceListenerImplDelete_) == nullptr) {
        ZelCallbackGuardDestruct(&impl->guard);
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    return listener;
}

// Works in three steps under the registry mutex: find or create the address's entry, append a weak
// reference to its list, and make sure a handle is running. A failure at any step undoes the
// earlier ones. The address is not checked against the present interfaces; an absent one is
// reported with the next change that reaches the handle.
ZelBool ZelNetworkInterfaceListenerStart(ZelNetworkInterfaceListener *listener, const ZelIpAddress *address)
{
    auto *impl = static_cast<Impl *>(ZelSharedPtrGet(&listener->impl));
    Registry *registry = impl->manager;
    ZelMutexLock(&registry->mutex);
    // Refusing a started listener also protects `entry` and `node`: overwriting them would leave
    // the old list node in the map with no way to unlink it.
    if (impl->started || registry->closing) {
        ZelMutexUnlock(&registry->mutex);
        return false;
    }
    MapIterator found = ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListFind(&registry->entries, address);
    // Reaching the sentinel means that the address is not watched yet.
    if (found.node == &registry->entries.list.sentinel) {
        Pair pair;
        pair.first = ZelIpAddress{};
        ZelIpAddressCopy_(&pair.first, address);
        ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplConstruct(&pair.second.listeners, RegistryAllocator(registry));
        pair.second.removing = false;
        ZelUnorderedInsertResult_ZelIpAddress__ZelNetworkInterfaceListenerList inserted =
            ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListInsert(&registry->entries, &pair);
        // The map holds a copy made by ListenerListTraits, so the local list is destructed whether
        // or not the insertion succeeded.
        ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplDestruct(&pair.second.listeners);
        if (inserted.iterator.node == nullptr) {
            ZelMutexUnlock(&registry->mutex);
            return false;
        }
        found = inserted.iterator;
    } else if (PairOf(found.node)->second.removing) {
        // This entry is erased once its reports are made, so a listener added now would lose its
        // place along with it.
        ZelMutexUnlock(&registry->mutex);
        return false;
    }
    impl->entry = found.node;
    Pair *pair = PairOf(found.node);
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelTransportLogCategory)) {
        char text[ZEL_IPADDRESS_MAX_TEXT];
        ZelIpAddressAsStr(&pair->first, text, sizeof text);
        ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Inserting listener %p into manager %p's list for address %s",
                      static_cast<void *>(impl), static_cast<void *>(registry), text);
    }
    // The registry holds weak references only. A strong one would keep the listener alive after
    // its owner let go, and its deletion, which unregisters it, would not come.
    ZelWeakPtr_ZelNetworkInterfaceListenerImpl weak;
    ZelWeakPtr_ZelNetworkInterfaceListenerImplConstruct(&weak, &listener->impl);
    const bool linked = ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplPushBack(&pair->second.listeners, &weak);
    ZelWeakPtr_ZelNetworkInterfaceListenerImplDestruct(&weak);
    bool ok = linked;
    ZelNetworkInterfaceManager *made = nullptr;
    ZelAllocator *allocator = RegistryAllocator(registry);
    if (linked) {
        // The node was appended at the end, so it is the one before the sentinel.
        impl->node = pair->second.listeners.sentinel.prev;
        if (registry->manager == nullptr) {
            auto *handle = static_cast<ZelNetworkInterfaceManager *>(ZelAllocatorAllocate(allocator, sizeof(ZelNetworkInterfaceManager)));
            // Success now depends on the new handle; a failed allocation, construction or start
            // leaves this false.
            ok = false;
            if (handle != nullptr) {
                if (ZelNetworkInterfaceManagerConstruct(handle, allocator) != nullptr) {
                    made = handle;
                    ok = ZelNetworkInterfaceManagerImplementationStart(
                        handle, ZelNetworkInterfaceListenerManagerInterfacesChanged_, registry);
                } else {
                    ZelAllocatorDeallocate(allocator, handle, sizeof *handle);
                }
            }
            // Published while the mutex is still held. A change report on another thread waits for
            // the mutex, so it finds both the handle and the listener's `started` flag in place.
            if (ok) registry->manager = made;
        }
    }
    if (ok) {
        impl->started = true;
        ZelMutexUnlock(&registry->mutex);
        return true;
    }
    // A set `node` means the reference was linked and the handle failed; otherwise the append
    // itself failed and there is no node to erase.
    if (impl->node != nullptr) {
        Unregister(registry, impl); // the map cannot become empty with the handle held: none taken
    } else {
        // Entries are not left in the map with an empty list, so an empty one here was created by
        // this very call. An entry that other listeners share stays.
        if (ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplEmpty(&pair->second.listeners)) {
            MapIterator it = {impl->entry};
            ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListErase(&registry->entries, it);
        }
        impl->entry = nullptr;
    }
    ZelMutexUnlock(&registry->mutex);
    // This handle did not start successfully and was not stored in the registry, so it is
    // destructed and freed directly, without the stop that DestroyHandle makes.
    if (made != nullptr) {
        ZelNetworkInterfaceManagerDestruct(made);
        ZelAllocatorDeallocate(allocator, made, sizeof *made);
    }
    return false;
}

ZelBool ZelNetworkInterfaceListenerStop(ZelNetworkInterfaceListener *listener)
{
    ZelNetworkInterfaceListenerImplStop(static_cast<Impl *>(ZelSharedPtrGet(&listener->impl)));
    return true;
}

void ZelNetworkInterfaceListenerDestruct(ZelNetworkInterfaceListener *listener)
{
    ZelSharedPtrDestruct(&listener->impl);
}

// Also runs from the listener's deletion. Stopping a listener that is not started changes no
// registration, so repeated stops are harmless.
void ZelNetworkInterfaceListenerImplStop(ZelNetworkInterfaceListenerImpl *listener)
{
    Registry *registry = listener->manager;
    // This wait has to come before the registry mutex is taken. The thread running the callback
    // needs that mutex before it can leave the guard, so waiting here with the mutex held would
    // block both threads.
    ZelCallbackGuardStop(&listener->guard);
    ZelMutexLock(&registry->mutex);
    ZelNetworkInterfaceManager *taken = nullptr;
    // A removal report may have detached the listener during the wait above; the flag is then
    // false and there is no entry left to look at.
    if (listener->started) {
        listener->started = false;
        Pair *pair = PairOf(listener->entry);
        char text[ZEL_IPADDRESS_MAX_TEXT];
        const bool debug = ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelTransportLogCategory);
        if (debug) ZelIpAddressAsStr(&pair->first, text, sizeof text);
        if (pair->second.removing) {
            // The removal report walks this list: leave the node, only forget the listener.
            if (debug)
                ZEL_LOG_DEBUG(zelTransportLogCategory, kFile,
                              "Resetting entry for listener %p from list for address %s: address being removed",
                              static_cast<void *>(listener), text);
            // With the weak reference emptied, the walk can no longer lock it and passes over this
            // node. If the first listener of an address stops the second from its callback, the
            // third is called next.
            WeakIterator node = {listener->node};
            ZelWeakPtr_ZelNetworkInterfaceListenerImplReset(
                ZelList_ZelWeakPtr_ZelNetworkInterfaceListenerImplIteratorContentOf(node));
            listener->entry = nullptr;
            listener->node = nullptr;
        } else {
            if (debug)
                ZEL_LOG_DEBUG(zelTransportLogCategory, kFile, "Removing listener %p from list for address %s",
                              static_cast<void *>(listener), text);
            taken = Unregister(registry, listener);
        }
    }
    // Start does not touch the guard, so its stopped state is undone here to let the listener be
    // started again. It happens under the registry mutex, after the listener has been detached.
    ZelCallbackGuardReset(&listener->guard);
    ZelMutexUnlock(&registry->mutex);
    DestroyHandle(taken, RegistryAllocator(registry));
}

// Called by the shared pointer when the last reference goes. A listener that is still started has
// a node in the registry, so it is stopped before the guard and the memory go.
void ZelNetworkInterfaceListenerImplDelete_(void *object, ZelAllocator *allocator)
{
    auto *listener = static_cast<Impl *>(object);
    if (listener->started) ZelNetworkInterfaceListenerImplStop(listener);
    ZelCallbackGuardDestruct(&listener->guard);
    ZelAllocatorDeallocate(allocator, listener, sizeof *listener);
}

// Marks, reports and erases in separate passes, because the mutex is released during callbacks and
// the map may change meanwhile.
void ZelNetworkInterfaceListenerManagerInterfacesChanged_(ZelNetworkInterfaceManager *,
                                                          const ZelVector_ZelNetworkInterface *interfaces,
                                                          void *data)
{
    auto *registry = static_cast<Registry *>(data);
    ZelMutexLock(&registry->mutex);
    ZelAllocator *allocator = RegistryAllocator(registry);
    // The number of entries bounds the number of removals, and the mutex is held from here through
    // the marking, so the buffer cannot overflow.
    const ZelSizeT count = ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListSize(&registry->entries);
    ZelListLink **removed = nullptr;
    if (count != 0) {
        removed = static_cast<ZelListLink **>(ZelAllocatorAllocate(allocator, count * sizeof *removed));
        // Nothing has been marked yet, so returning here leaves the registry as it was.
        if (removed == nullptr) {
            ZelMutexUnlock(&registry->mutex);
            return;
        }
    }
    ZelSizeT n = 0;
    // All vanished entries are marked before the first callback runs. A stop made from a callback
    // then leaves these entries in the map, so the node pointers kept in `removed` remain valid
    // until the last loop erases them.
    for (ZelListLink *e = registry->entries.list.sentinel.next; e != &registry->entries.list.sentinel; e = e->next) {
        Pair *pair = PairOf(e);
        if (pair->second.removing || Present(&pair->first, interfaces)) continue;
        pair->second.removing = true;
        removed[n++] = e;
    }
    for (ZelSizeT i = 0; i < n; ++i) ProcessRemovedAddress(registry, removed[i]);
    for (ZelSizeT i = 0; i < n; ++i) {
        MapIterator it = {removed[i]};
        ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListErase(&registry->entries, it);
    }
    ZelNetworkInterfaceManager *taken = nullptr;
    // Callbacks may have started listeners on other addresses, and those entries keep the map from
    // being empty and the handle in use. The handle may also be null already, if the registry was
    // stopped during a callback.
    if (ZelUnordered_ZelIpAddress__ZelNetworkInterfaceListenerListEmpty(&registry->entries)) {
        taken = registry->manager;
        registry->manager = nullptr;
    }
    ZelMutexUnlock(&registry->mutex);
    // After the unlock only local values are used, which is why the allocator was fetched at the
    // start.
    DestroyHandle(taken, allocator);
    if (removed != nullptr) ZelAllocatorDeallocate(allocator, removed, count * sizeof *removed);
}

} // extern "C"
