/*
 * Keeps a map from component name to shared component handle and reports changes to a single
 * replaceable listener. The map is read and written under the recursive mutex, while callbacks run
 * after that mutex is released and work on a reference of their own. Callbacks pass through the
 * callback guard, which listener changes and destruction stop before they go on. The plug-in table
 * and owner are only stored here.
 */
#include "Signaling/ZelComponentManagement.h"

#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

// Tells the map how to treat its values: copying an entry copies the shared handle, so the map and
// its callers refer to one record.
struct ComponentTraits {
    using Type = ZelRemoteComponent;
    static bool Copy(ZelRemoteComponent *slot, const ZelRemoteComponent *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelRemoteComponent *x, const ZelRemoteComponent *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(ZelRemoteComponent *x) { ZelSharedPtrDestruct(x); }
};

const ZelRemoteComponentImpl *Impl(const ZelRemoteComponent *c) { return static_cast<const ZelRemoteComponentImpl *>(ZelSharedPtrGet(c)); }

// Features are compared in order as well as by content, so {a, b} and {b, a} count as different
// and a reordered announcement is a change.
bool SameComponent(const ZelRemoteComponent *a, const ZelRemoteComponent *b)
{
    const ZelRemoteComponentImpl *x = Impl(a), *y = Impl(b);
    return ZelStringEqual(&x->name, &y->name) && ZelVector_ZelStringEqual(&x->features, &y->features);
}

// Raises one listener callback inside the guard's bracket, when a listener is installed.
template <class Call>
void Raise(ZelComponentManagement *cm, Call &&call)
{
    // A refused entry must not be followed by a leave, so this returns at once.
    if (!ZelCallbackGuardEnterCallback(&cm->callbackGuard)) return;
    // The listener is read only inside the bracket, because a listener change stops the guard
    // before it replaces the pointer. A null listener skips the call but still reaches the leave.
    if (ZelComponentManagementListener *l = cm->listener) call(l);
    ZelCallbackGuardLeaveCallback(&cm->callbackGuard);
}

} // namespace

ZEL_UNORDERED_DEFINE(ZelString, ZelRemoteComponent, ::zel::ZelStringTraits, ComponentTraits, "Signaling/ZelComponentManagement")

extern "C" {

ZelRemoteComponentImpl *ZelRemoteComponentImplConstruct(ZelRemoteComponentImpl *impl, const ZelString *name,
                                                        const ZelVector_ZelString *features)
{
    if (ZelStringConstructCopy(&impl->name, name) == nullptr) return nullptr;
    // The name is already built here and has to be undone, so that a NULL result leaves the caller
    // nothing to destruct.
    if (ZelVector_ZelStringConstructCopy(&impl->features, features) == nullptr) {
        ZelStringDestruct(&impl->name);
        return nullptr;
    }
    return impl;
}

void ZelRemoteComponentImplDestruct(ZelRemoteComponentImpl *impl)
{
    ZelVector_ZelStringDestruct(&impl->features);
    ZelStringDestruct(&impl->name);
}

ZelRemoteComponent *ZelRemoteComponentConstruct(ZelRemoteComponent *component, ZelRemoteComponentImpl *impl,
                                                ZelSharedPtrDeleter deleter, ZelAllocator *allocator)
{
    // On NULL the record has not been taken over, and the caller still has to free it.
    return ZelSharedPtrConstruct(component, impl, allocator, deleter);
}

ZelComponentManagement *ZelComponentManagementConstruct(ZelComponentManagement *cm, void *owner,
                                                        const ZelComponentManagementPlugIn *plugIn, ZelAllocator *allocator)
{
    cm->plugIn = plugIn;
    cm->owner = owner;
    cm->listener = nullptr;
    cm->allocator = allocator;
    if (ZelMutexConstruct(&cm->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelMutexConstruct(&cm->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) goto mutex;
    if (ZelUnordered_ZelString__ZelRemoteComponentConstruct(&cm->remoteComponents, ZelStringHash, 2, allocator, allocator) == nullptr)
        goto listenerMutex;
    if (ZelCallbackGuardConstruct(&cm->callbackGuard, allocator) == nullptr) goto map;
    ZelVector_ZelPair_ZelString__ZelStringConstruct(&cm->identities, allocator);
    ZelVector_ZelStringConstruct(&cm->localFeatures, allocator);
    return cm;
// The labels fall through, undoing the steps in reverse order. A guard failure enters here and
// undoes the map and both mutexes; a map failure enters one label lower and leaves the unbuilt map
// alone.
map:
    ZelUnordered_ZelString__ZelRemoteComponentDestruct(&cm->remoteComponents);
listenerMutex:
    ZelMutexDestruct(&cm->listenerMutex);
mutex:
    ZelMutexDestruct(&cm->mutex);
    return nullptr;
}

void ZelComponentManagementDestruct(ZelComponentManagement *cm)
{
    // The guard is stopped first because a running callback may still use the map and the mutexes
    // destroyed below.
    ZelCallbackGuardStop(&cm->callbackGuard);
    ZelCallbackGuardDestruct(&cm->callbackGuard);
    ZelUnordered_ZelString__ZelRemoteComponentDestruct(&cm->remoteComponents);
    ZelVector_ZelStringDestruct(&cm->localFeatures);
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&cm->identities);
    ZelMutexDestruct(&cm->listenerMutex);
    ZelMutexDestruct(&cm->mutex);
}

ZelBool ZelComponentManagementSetListener(ZelComponentManagement *cm, ZelComponentManagementListener *listener)
{
    ZelMutexLock(&cm->listenerMutex);
    // Callbacks on other threads have to drain before the pointer changes, otherwise the caller
    // could free the old listener while it is in use. The listener mutex keeps two changes from
    // interleaving.
    ZelCallbackGuardStop(&cm->callbackGuard);
    cm->listener = listener;
    ZelMutexUnlock(&cm->listenerMutex);
    ZelCallbackGuardReset(&cm->callbackGuard);
    return true;
}

ZelBool ZelComponentManagementAddRemoteComponent(ZelComponentManagement *cm, const ZelRemoteComponent *component)
{
    ZelPair_ZelString__ZelRemoteComponent pair;
    // The copy is made before the lock is taken, so a failure can return with nothing to undo.
    if (ZelStringConstructCopy(&pair.first, &Impl(component)->name) == nullptr) return false;
    ZelSharedPtrConstructCopy(&pair.second, component);
    // Stays true for a newly inserted name and for a replaced handle; only an equal component
    // under a known name clears it.
    bool changed = true;
    bool ok = true;
    ZelMutexLock(&cm->mutex);
    ZelUnorderedInsertResult_ZelString__ZelRemoteComponent r = ZelUnordered_ZelString__ZelRemoteComponentInsert(&cm->remoteComponents, &pair);
    if (r.iterator.node == nullptr) {
        ok = false;
    } else if (!r.inserted) {
        // This points into the map, so it may be used only while the mutex is held.
        ZelRemoteComponent *stored = &ZelUnordered_ZelString__ZelRemoteComponentIteratorContentOf(&r.iterator)->second;
        if (SameComponent(stored, component))
            changed = false;
        else
            ZelSharedPtrAssign(stored, component);
    }
    ZelMutexUnlock(&cm->mutex);
    // The callback gets the local reference, not the map's entry, which another thread may replace
    // once the mutex is free.
    if (ok && changed) Raise(cm, [&](ZelComponentManagementListener *l) { l->callbacks->OnRemoteComponentUpdated(l, &pair.second); });
    ZelSharedPtrDestruct(&pair.second);
    ZelStringDestruct(&pair.first);
    return ok;
}

ZelRemoteComponent *ZelComponentManagementFindRemoteComponent(ZelComponentManagement *cm, const ZelString *name, ZelRemoteComponent *out)
{
    ZelRemoteComponent *result = nullptr;
    ZelMutexLock(&cm->mutex);
    auto it = ZelUnordered_ZelString__ZelRemoteComponentFind(&cm->remoteComponents, name);
    auto end = ZelUnordered_ZelString__ZelRemoteComponentEnd(&cm->remoteComponents);
    // The reference is taken under the lock, so the caller's handle stays valid even if the entry
    // is replaced right afterwards.
    if (!ZelUnordered_ZelString__ZelRemoteComponentIteratorEqual(&it, &end))
        result = ZelSharedPtrConstructCopy(out, &ZelUnordered_ZelString__ZelRemoteComponentIteratorContentOf(&it)->second);
    ZelMutexUnlock(&cm->mutex);
    return result;
}

ZelBool ZelComponentManagementNotifyConnectivity(ZelComponentManagement *cm, const ZelString *name, ZelBool unavailable)
{
    ZelRemoteComponent found;
    if (ZelComponentManagementFindRemoteComponent(cm, name, &found) == nullptr) return false;
    // The result tells whether the name is known, not whether anyone listened: with no listener it
    // is still true.
    Raise(cm, [&](ZelComponentManagementListener *l) { l->callbacks->OnRemoteComponentConnectivity(l, &found, unavailable); });
    ZelSharedPtrDestruct(&found);
    return true;
}

ZelBool ZelComponentManagementGetIdentitiesAndFeatures(ZelComponentManagement *cm, ZelVector_ZelPair_ZelString__ZelString *identities,
                                                       ZelVector_ZelString *features)
{
    ZelMutexLock(&cm->mutex);
    // Both lists are copied under one lock and so belong together. If the first copy fails the
    // second is skipped.
    const bool ok = ZelVector_ZelPair_ZelString__ZelStringAssign(identities, &cm->identities) != nullptr &&
                    ZelVector_ZelStringAssign(features, &cm->localFeatures) != nullptr;
    ZelMutexUnlock(&cm->mutex);
    return ok;
}

} // extern "C"
