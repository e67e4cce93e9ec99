// The interface monitor: one thread per process that polls the interface list and calls the
// started handles, in start order, when a change passes their filters.
//
// Lock order: the module mutex before a monitor's mutex. The monitor mutex is never held while a
// callback runs or the thread sleeps, and no monitor is ever destroyed with the module mutex
// held (its destruction joins the thread, which may be about to take that mutex).
#include "Transport/ZelNetworkInterfaceManager.h"

#include <string.h>

#include <algorithm>
#include <cstdint>

#include "Os/ZelLog.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelListImpl.h"

extern "C" {
// The list stores plain pointers to the callers' handles, not copies, so a handle must stay at its
// address from start until stop. Destruct calls stop first for that reason.
ZEL_LIST_DEFINE(ZelNetworkInterfaceManagerPtr, ::zel::PlainTraits<ZelNetworkInterfaceManagerPtr>,
                "Transport/ZelNetworkInterfaceManager")
ZEL_WEAK_PTR_DEFINE(ZelNetworkInterfaceManagerInternal)
}

namespace {

constexpr const char *kFile = "Transport/ZelNetworkInterfaceManager";
constexpr ZelInt64 kDefaultInterval = 1000000000;

using Internal = ZelNetworkInterfaceManagerInternal;

// Process-wide state through which the handles find a shared monitor. The mutex covers both
// references. The made flag is raised last in initialisation and lowered in uninitialisation, and
// construction of a handle is refused while it is down.
struct Module {
    ZelMutex mutex; // recursive
    bool made = false;
    // Finds the current monitor without keeping it alive: only the handles, and the kept slot
    // below, hold counted references.
    ZelWeakPtr_ZelNetworkInterfaceManagerInternal weak{};
    ZelSharedPtr kept{}; // the last reference of a monitor whose last handle went inside a callback
};
Module gInterfaceManagerModule;

Internal *InternalOf(const ZelNetworkInterfaceManager *manager)
{
    return static_cast<Internal *>(ZelSharedPtrGet(&manager->internal));
}

// Wraps the raw link in an iterator to reach the stored pointer. The sentinel carries no handle,
// so callers must rule it out first.
ZelNetworkInterfaceManager *HandleOf(ZelListLink *node)
{
    ZelListIterator_ZelNetworkInterfaceManagerPtr it = {node};
    return *ZelList_ZelNetworkInterfaceManagerPtrIteratorContentOf(it);
}

// With the monitor mutex held.
bool OnNotifyingMonitorThread(const Internal *internal)
{
    // The notifier id means something only while notifying is set. Outside a round it is the id of
    // an earlier thread or of the one that built the monitor, so the flag is tested first.
    return internal->notifying && ZelThreadIdIsCurrent(&internal->notifier);
}

// With the monitor mutex held; returns with it released. Ends a running thread and waits for it.
void InternalStop(Internal *internal)
{
    if (internal->state != ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        ZelMutexUnlock(&internal->mutex);
        return;
    }
    // The state changes before the wake so that the thread, whose loop tests it after each sleep,
    // sees it and leaves. A start that meets Stopping waits on the condition instead of reusing
    // the thread record.
    internal->state = ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping;
    // The thread needs this mutex to get from its sleep or callback back to the loop test, so
    // joining it with the mutex held would deadlock.
    ZelMutexUnlock(&internal->mutex);
    ZelInterruptableSleeperWake(&internal->sleeper);
    ZelThreadDestruct(&internal->thread); // joins
    // Only now may a start make a new thread in the same record.
    ZelMutexLock(&internal->mutex);
    internal->state = ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
    ZelConditionNotifyAll(&internal->condition);
    ZelMutexUnlock(&internal->mutex);
}

// Tears down the contents but does not free the memory, which lets construction use it for a
// monitor that never got a count block. The thread is joined first because it uses everything
// destroyed afterwards. For a monitor that never ran, the stop only unlocks the mutex.
void InternalDestruct(Internal *internal)
{
    ZelMutexLock(&internal->mutex);
    InternalStop(internal);
    ZelConditionDestruct(&internal->condition);
    ZelMutexDestruct(&internal->mutex);
    ZelList_ZelNetworkInterfaceManagerPtrDestruct(&internal->handles);
    ZelVector_ZelNetworkInterfaceDestruct(&internal->interfaces);
    ZelInterruptableSleeperDestruct(&internal->sleeper);
}

// Runs when the last counted reference goes. The module mutex is taken only for the weak reference
// and released again before InternalDestruct, which may join the thread.
void InternalDelete(void *object, ZelAllocator *allocator)
{
    auto *internal = static_cast<Internal *>(object);
    // The module's weak reference would keep the count block, and with it the monitor's
    // allocator, in use after the monitor has gone.
    if (gInterfaceManagerModule.made) {
        ZelMutexLock(&gInterfaceManagerModule.mutex);
        // Once the count has reached zero, another thread's construct can already have built a new
        // monitor and stored it here. Comparing the object leaves that newer reference alone.
        if (gInterfaceManagerModule.weak.core.object == internal) ZelWeakPtr_ZelNetworkInterfaceManagerInternalReset(&gInterfaceManagerModule.weak);
        ZelMutexUnlock(&gInterfaceManagerModule.mutex);
    }
    InternalDestruct(internal);
    ZelAllocatorDeallocate(allocator, internal, sizeof *internal);
}

// Takes the kept reference out when it is the last one and this thread is not the monitor
// thread inside a callback of that monitor; the caller releases it without the module mutex.
void TakeKeptReference(ZelSharedPtr *out)
{
    ZelSharedPtrConstructEmpty(out);
    if (!gInterfaceManagerModule.made) return;
    ZelMutexLock(&gInterfaceManagerModule.mutex);
    // A count of one means that only the slot holds the monitor. If a handle constructed since
    // then has joined it through the weak reference, the count is at least two and the reference
    // stays where it is.
    if (!ZelSharedPtrIsEmpty(&gInterfaceManagerModule.kept) && ZelSharedPtrGetUseCount(&gInterfaceManagerModule.kept) == 1) {
        auto *internal = static_cast<Internal *>(ZelSharedPtrGet(&gInterfaceManagerModule.kept));
        ZelMutexLock(&internal->mutex);
        // Releasing here from inside a callback would make the monitor thread join itself, so the
        // reference then stays in the slot for a later call.
        const bool inside = OnNotifyingMonitorThread(internal) &&
                            internal->state == ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running;
        ZelMutexUnlock(&internal->mutex);
        if (!inside) {
            *out = gInterfaceManagerModule.kept;
            // The struct copy moved the reference without touching the count. Emptying the slot
            // keeps the same reference from being released twice.
            ZelSharedPtrConstructEmpty(&gInterfaceManagerModule.kept);
        }
    }
    ZelMutexUnlock(&gInterfaceManagerModule.mutex);
}

// Called at the top of start and stop, before they take a mutex, because the release may run
// InternalDelete and join the monitor thread. When nothing was taken, the local reference is
// empty.
void ReleaseKeptReference()
{
    ZelSharedPtr kept;
    TakeKeptReference(&kept);
    ZelSharedPtrDestruct(&kept);
}

bool IsLinkLocal(const ZelNetworkInterface *x)
{
    // Matches the IPv6 range fe80::/10: the mask keeps the top two bits of the second byte, so
    // fe80 and febf match while fec0 does not (0xc0 & 0xc0 is 0xc0, not 0x80). IPv4 addresses do
    // not match, whatever their value.
    return x->address.ip.family == ZEL_IPADDRESSFAMILY_IPV6 && x->address.ip.address[0] == 0xfe &&
           (x->address.ip.address[1] & 0xc0) == 0x80;
}

bool IsActive(const ZelNetworkInterface *x)
{
    return x->enabled && x->type != ZEL_NETWORKINTERFACETYPE_Loopback;
}

// Compares port, family and address bytes only. A changed name, type or scope id with the same
// address still counts as equal, which makes it a trivial change for the filters built on this.
bool SameAddress(const ZelNetworkInterface *a, const ZelNetworkInterface *b)
{
    if (a->address.port != b->address.port || a->address.ip.family != b->address.ip.family) return false;
    // Only the bytes the family uses are compared. For a family other than IPv4 and IPv6 the
    // length is 0, memcmp returns 0, and two such entries with equal ports are the same.
    const ZelSizeT n = a->address.ip.family == ZEL_IPADDRESSFAMILY_IPV4   ? 4
                       : a->address.ip.family == ZEL_IPADDRESSFAMILY_IPV6 ? 16
                                                                          : 0;
    return memcmp(a->address.ip.address, b->address.ip.address, n) == 0;
}

// Walks both lists with one cursor each, skipping what `keep` excludes, comparing the rest pairwise.
template <class Keep, class Same>
bool FilteredEqual(const ZelVector_ZelNetworkInterface *a, const ZelVector_ZelNetworkInterface *b, Keep keep, Same same)
{
    // Order matters. With X excluded, [X, A, B] and [A, X, B] are equal because both reduce to A,
    // B, but [A, B] and [B, A] differ at the first pair.
    const ZelNetworkInterface *i = a->begin, *j = b->begin;
    for (;;) {
        while (i != a->end && !keep(i)) ++i;
        while (j != b->end && !keep(j)) ++j;
        // Both cursors stand on a kept entry or at the end. If just one list has run out, the
        // other still has a kept entry, so the lists differ.
        if (i == a->end || j == b->end) return i == a->end && j == b->end;
        if (!same(i, j)) return false;
        ++i;
        ++j;
    }
}

bool ShouldCall(const ZelNetworkInterfaceManager *h, const ZelNetworkInterfaceManagerChanges *c)
{
    // A freshly started handle is called once whatever its filters say, so it learns the current
    // list even when nothing has changed.
    if (h->pending) return true;
    if (!h->ignoreTrivial && !h->ignoreLinkLocal) return c->any;
    if (h->ignoreTrivial && !h->ignoreLinkLocal) return c->nonTrivial;
    if (!h->ignoreTrivial && h->ignoreLinkLocal) return c->nonLinkLocal || c->linkLocalOnly;
    return c->nonTrivialNonLinkLocal || c->nonTrivialLinkLocalOnly;
}

// Each round refreshes the list, walks the handles, then sleeps. The mutex is held throughout
// except during a callback and the sleep, so other threads can start and stop handles only in
// those gaps.
ZelInt32 InternalThread(ZelThread *, void *data)
{
    auto *internal = static_cast<Internal *>(data);
    ZelNetworkInterfaceManagerChanges changes{};
    ZelMutexLock(&internal->mutex);
    while (internal->state == ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        ZelInt64 minimum = INT64_MAX;
        bool visited = false;
        ZelNetworkInterfaceManagerInternalUpdateInterfaces(internal, &changes);
        internal->notifying = true;
        internal->notifier = ZelThreadIdGetCurrent();
        internal->current = internal->handles.sentinel.next;
        while (internal->current != &internal->handles.sentinel) {
            // The successor is saved before the callback because the callback may stop or destroy
            // its own handle, which erases this link. If the successor itself is removed
            // meanwhile, stop moves this pointer on.
            internal->next = internal->current->next;
            ZelNetworkInterfaceManager *handle = HandleOf(internal->current);
            visited = true;
            // The sleep lasts as long as the shortest interval among the visited handles: with
            // 1000000000 and 250000000 it is 250000000. The interval is read before the callback,
            // so a change made there counts from the next round.
            minimum = std::min(minimum, handle->interval);
            if (ShouldCall(handle, &changes)) {
                // Cleared, and callback and data copied, before the mutex is released: the
                // callback may destroy the handle, so the handle is not touched again after the
                // call.
                handle->pending = false;
                ZelNetworkInterfaceManagerCallback callback = handle->callback;
                void *callbackData = handle->data;
                ZelMutexUnlock(&internal->mutex);
                callback(handle, &internal->interfaces, callbackData);
                ZelMutexLock(&internal->mutex);
                // Wakes a stop that waits for this callback. The mutex is still held here, so the
                // waiter looks again only after current has moved on or the round has ended.
                ZelConditionNotifyAll(&internal->condition);
            }
            internal->current = internal->next;
        }
        changes.linkLocalOnly = changes.any && !changes.nonLinkLocal;
        changes.nonTrivialLinkLocalOnly = changes.nonTrivial && !changes.nonTrivialNonLinkLocal;
        internal->notifying = false;
        internal->current = internal->next = nullptr;
        ZelMutexUnlock(&internal->mutex);
        // With no handle visited there is nothing to poll for, so the thread sleeps until woken. A
        // handle that removed itself in this round still counts as visited, so the endless sleep
        // begins one round later.
        ZelInterruptableSleeperSleep(&internal->sleeper, visited ? minimum : ZEL_TIME_INFINITE);
        ZelMutexLock(&internal->mutex);
    }
    ZelMutexUnlock(&internal->mutex);
    return 0;
}

void ClearRegistration(ZelNetworkInterfaceManager *manager)
{
    manager->callback = nullptr;
    manager->data = nullptr;
    manager->entry = nullptr;
}

} // namespace

extern "C" {

// Joins the existing monitor if the weak reference still yields one, else builds a new one. The
// allocator is used only in the second case, so a monitor runs on the allocator of the handle that
// created it. No thread starts here. Returns null before initialisation or when a step of the
// building fails.
ZelNetworkInterfaceManager *ZelNetworkInterfaceManagerConstruct(ZelNetworkInterfaceManager *manager,
                                                                ZelAllocator *allocator)
{
    if (!gInterfaceManagerModule.made) return nullptr;
    // The weak reference is read and rewritten under the module mutex only: a lock-free read
    // would race with the rewrite of its words.
    ZelMutexLock(&gInterfaceManagerModule.mutex);
    if (ZelWeakPtr_ZelNetworkInterfaceManagerInternalLock(&gInterfaceManagerModule.weak, &manager->internal) == nullptr) {
        auto *internal = static_cast<Internal *>(ZelAllocatorAllocate(allocator, sizeof(Internal)));
        if (internal == nullptr) {
            ZelMutexUnlock(&gInterfaceManagerModule.mutex);
            return nullptr;
        }
        memset(static_cast<void *>(internal), 0, sizeof *internal);
        bool ok = false;
        if (ZelInterruptableSleeperConstruct(&internal->sleeper) != nullptr) {
            if (ZelMutexConstruct(&internal->mutex, ZEL_MUTEX_TYPE_DEFAULT) != nullptr) {
                if (ZelConditionConstruct(&internal->condition, &internal->mutex) != nullptr) {
                    ok = true;
                } else {
                    ZelMutexDestruct(&internal->mutex);
                }
            }
            // Undoes in reverse order what was built: the mutex, if made, is already gone at this
            // point, and the sleeper goes last.
            if (!ok) ZelInterruptableSleeperDestruct(&internal->sleeper);
        }
        if (ok) {
            internal->state = ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
            ZelList_ZelNetworkInterfaceManagerPtrConstruct(&internal->handles, allocator);
            ZelVector_ZelNetworkInterfaceConstruct(&internal->interfaces, allocator);
            internal->notifying = false;
            internal->current = internal->next = nullptr;
            internal->notifier = ZelThreadIdGetCurrent();
            // From here the count block owns the monitor and InternalDelete frees it. If the block
            // cannot be made, the contents are torn down by hand and the shared failure path below
            // frees the memory.
            if (ZelSharedPtrConstruct(&manager->internal, internal, allocator, InternalDelete) == nullptr) {
                InternalDestruct(internal);
                ok = false;
            }
        }
        if (!ok) {
            ZelAllocatorDeallocate(allocator, internal, sizeof *internal);
            ZelMutexUnlock(&gInterfaceManagerModule.mutex);
            return nullptr;
        }
        ZelWeakPtr_ZelNetworkInterfaceManagerInternalDestruct(&gInterfaceManagerModule.weak);
        ZelWeakPtr_ZelNetworkInterfaceManagerInternalConstruct(&gInterfaceManagerModule.weak, &manager->internal);
    }
    ZelMutexUnlock(&gInterfaceManagerModule.mutex);
    manager->callback = nullptr;
    manager->data = nullptr;
    manager->entry = nullptr;
    manager->interval = kDefaultInterval;
    manager->pending = false;
    manager->ignoreTrivial = true;
    manager->ignoreLinkLocal = true;
    return manager;
}

// Returns false for a null callback, for a handle already started, and when the list or the thread
// cannot be set up. In the last two cases the registration is undone, so the handle may be started
// again.
ZelBool ZelNetworkInterfaceManagerImplementationStart(ZelNetworkInterfaceManager *manager,
                                                      ZelNetworkInterfaceManagerCallback callback, void *data)
{
    if (manager->entry != nullptr || callback == nullptr) return false;
    ReleaseKeptReference();
    Internal *internal = InternalOf(manager);
    manager->callback = callback;
    manager->data = data;
    ZelMutexLock(&internal->mutex);
    // Set under the mutex before the handle enters the list, so a round that finds the handle also
    // finds it due for its first call.
    manager->pending = true;
    ZelNetworkInterfaceManagerPtr self = manager;
    if (!ZelList_ZelNetworkInterfaceManagerPtrPushBack(&internal->handles, &self)) {
        ClearRegistration(manager);
        ZelMutexUnlock(&internal->mutex);
        return false;
    }
    // The push went to the back, so the sentinel's predecessor is the new link. A non-null entry
    // is also what marks a handle as started.
    manager->entry = internal->handles.sentinel.prev;
    const bool others = internal->handles.sentinel.next != manager->entry;
    // The thread can be running with no other handle when the last one was stopped inside a
    // callback. It then sleeps without limit, and this wake makes it visit the new handle.
    if (others || internal->state == ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        ZelMutexUnlock(&internal->mutex);
        ZelInterruptableSleeperWake(&internal->sleeper);
        return true;
    }
    // First registration: know the list before any callback, then start the thread.
    ZelNetworkInterfaceManagerChanges fresh{};
    // The differences found here are dropped, since the pending flag already assures the first
    // call. The stored list is what counts: it can be read as soon as start returns.
    ZelNetworkInterfaceManagerInternalUpdateInterfaces(internal, &fresh);
    // Waiting releases the mutex, so the state is examined afresh each time: Stopped lets this
    // call make the thread, while Running means another start did so meanwhile.
    while (internal->state != ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        if (internal->state == ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping) {
            ZelConditionWait(&internal->condition);
            continue;
        }
        // Set before the thread exists because InternalThread leaves at once if it finds another
        // state. The new thread blocks on the mutex, held here, until the start is complete.
        internal->state = ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running;
        const bool made = ZelThreadConstruct(&internal->thread, "Network Interface Manager",
                                             ZelThreadGetPriorityNormal(), 0, InternalThread, internal) != nullptr;
        if (!made || !ZelThreadStart(&internal->thread)) {
            if (made) ZelThreadDestruct(&internal->thread);
            internal->state = ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
            ZelListIterator_ZelNetworkInterfaceManagerPtr it = {manager->entry};
            ZelList_ZelNetworkInterfaceManagerPtrErase(&internal->handles, it);
            ClearRegistration(manager);
            ZelMutexUnlock(&internal->mutex);
            return false;
        }
    }
    ZelMutexUnlock(&internal->mutex);
    return true;
}

// Called from another thread, it returns only after a running callback of this handle has
// finished, so the callback's data may be freed afterwards. Called from a callback, it cannot wait
// for itself and removes the handle at once. Does nothing to a handle that is not started.
void ZelNetworkInterfaceManagerStop(ZelNetworkInterfaceManager *manager)
{
    ReleaseKeptReference();
    if (manager->entry == nullptr) return;
    Internal *internal = InternalOf(manager);
    ZelMutexLock(&internal->mutex);
    const bool onMonitorThread = OnNotifyingMonitorThread(internal);
    if (internal->notifying) {
        if (!onMonitorThread) {
            while (internal->notifying && internal->current == manager->entry) ZelConditionWait(&internal->condition);
        }
        // With A's callback running and B saved as next, stopping B moves next to C. Otherwise the
        // walk would step onto an erased link. The flag is tested again because the round may have
        // ended during the wait.
        if (internal->notifying && internal->next == manager->entry) internal->next = manager->entry->next;
    }
    ZelListIterator_ZelNetworkInterfaceManagerPtr it = {manager->entry};
    ZelList_ZelNetworkInterfaceManagerPtrErase(&internal->handles, it);
    ClearRegistration(manager);
    if (!ZelList_ZelNetworkInterfaceManagerPtrEmpty(&internal->handles)) {
        ZelMutexUnlock(&internal->mutex);
        return;
    }
    if (onMonitorThread && internal->state == ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running) {
        // The thread cannot join itself: it keeps running and sleeps until a start wakes it.
        ZelMutexUnlock(&internal->mutex);
        return;
    }
    // Takes over the held mutex and releases it.
    InternalStop(internal);
}

// Stops the handle, then gives up its reference. If that was the last one, the monitor goes with
// it, unless this runs inside one of that monitor's callbacks.
void ZelNetworkInterfaceManagerDestruct(ZelNetworkInterfaceManager *manager)
{
    ZelNetworkInterfaceManagerStop(manager);
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    ZelMutexLock(&gInterfaceManagerModule.mutex);
    Internal *internal = InternalOf(manager);
    bool keep = false;
    // Construct gains its reference under the module mutex too, so while it is held no new handle
    // can join through the weak reference and raise a count of one.
    if (ZelSharedPtrGetUseCount(&manager->internal) == 1) {
        ZelMutexLock(&internal->mutex);
        keep = OnNotifyingMonitorThread(internal) &&
               internal->state == ZEL_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running;
        ZelMutexUnlock(&internal->mutex);
    }
    if (keep) {
        // Destroyed from inside a callback: the monitor thread must not join itself. The
        // reference waits in the kept slot for the next start, stop or uninitialisation.
        released = gInterfaceManagerModule.kept;
        gInterfaceManagerModule.kept = manager->internal;
    } else {
        released = manager->internal;
    }
    // The reference was moved by plain copy, so the handle's own field must be emptied without
    // lowering the count.
    ZelSharedPtrConstructEmpty(&manager->internal);
    ZelMutexUnlock(&gInterfaceManagerModule.mutex);
    // Released only after the unlock, because this may delete a monitor and join its thread.
    ZelSharedPtrDestruct(&released);
}

// Copies the last polled list under the monitor mutex and does not query the system. It may be
// called from a callback, where that mutex is not held. Returns false for a handle that is not
// started or when the copy fails.
ZelBool ZelNetworkInterfaceManagerGetInterfaces(ZelNetworkInterfaceManager *manager,
                                                ZelVector_ZelNetworkInterface *interfaces)
{
    if (manager->entry == nullptr) return false;
    Internal *internal = InternalOf(manager);
    ZelMutexLock(&internal->mutex);
    const bool ok = ZelVector_ZelNetworkInterfaceAssign(interfaces, &internal->interfaces) != nullptr;
    ZelMutexUnlock(&internal->mutex);
    return ok;
}

// True only on the monitor thread while it is in this handle's own callback; inside another
// handle's callback it is false.
ZelBool ZelNetworkInterfaceManagerIsExecutingOnThisThread_(ZelNetworkInterfaceManager *manager)
{
    Internal *internal = InternalOf(manager);
    if (internal == nullptr || manager->entry == nullptr) return false;
    ZelMutexLock(&internal->mutex);
    const bool executing = OnNotifyingMonitorThread(internal) && internal->current == manager->entry;
    ZelMutexUnlock(&internal->mutex);
    return executing;
}

// Builds a new list, records how it differs from the stored one, then replaces the stored one.
// Both callers hold the monitor mutex. If the new list cannot be built, the old one stays and no
// change is reported, so the next poll compares against the same state again.
void ZelNetworkInterfaceManagerInternalUpdateInterfaces(ZelNetworkInterfaceManagerInternal *internal,
                                                        ZelNetworkInterfaceManagerChanges *changes)
{
    ZelVector_ZelNetworkInterface fresh;
    ZelVector_ZelNetworkInterfaceConstruct(&fresh, internal->interfaces.allocator);
    if (!ZelNetworkInterfaceBuildVector(&fresh, internal->interfaces.allocator)) {
        ZEL_LOG_ERROR(zelNetworkInterfaceLogCategory, kFile, "Error checking for new network interface vector.");
        *changes = ZelNetworkInterfaceManagerChanges{};
        ZelVector_ZelNetworkInterfaceDestruct(&fresh);
        return;
    }
    // The full comparison comes first: when it finds no difference, the filtered ones cannot find
    // one either and are skipped.
    changes->any = !ZelVector_ZelNetworkInterfaceEqual(&fresh, &internal->interfaces);
    if (!changes->any) {
        changes->nonTrivial = changes->nonLinkLocal = changes->nonTrivialNonLinkLocal = false;
        ZelVector_ZelNetworkInterfaceDestruct(&fresh);
        return;
    }
    changes->nonTrivial = !ZelNetworkInterfaceVectorEqualNonTrivial(&fresh, &internal->interfaces);
    changes->nonLinkLocal = !ZelNetworkInterfaceVectorEqualNonLinkLocal(&fresh, &internal->interfaces);
    // This filter drops more than each of the two before it, so it can differ only if both of them
    // do. The list comparison runs only in that case.
    changes->nonTrivialNonLinkLocal =
        changes->nonTrivial && changes->nonLinkLocal &&
        !ZelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&fresh, &internal->interfaces);
    // The text is built only when the level is enabled. A failure to build it costs the log line,
    // not the update.
    if (changes->nonTrivial && ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelNetworkInterfaceLogCategory)) {
        ZelString text;
        ZelStringConstructDefault(&text, internal->interfaces.allocator);
        if (ZelNetworkInterfaceVectorToString(&text, &fresh, false)) {
            ZEL_LOG_INFO(zelNetworkInterfaceLogCategory, kFile, "Active network interface addresses changed%s: %s",
                         changes->nonLinkLocal ? "" : " (link-local change only)", ZelStringCStr(&text));
        }
        ZelStringDestruct(&text);
    }
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelNetworkInterfaceLogCategory)) {
        ZelString text;
        ZelStringConstructDefault(&text, internal->interfaces.allocator);
        if (ZelNetworkInterfaceVectorToString(&text, &fresh, true)) {
            ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile, "Network interfaces changed%s%s: %s",
                          changes->nonTrivial ? "" : " (trivial change only)",
                          changes->nonLinkLocal ? "" : " (link-local change only)", ZelStringCStr(&text));
        }
        ZelStringDestruct(&text);
    }
    // After the swap the local vector holds the old list and frees it. The stored vector keeps its
    // address, which is the one passed to callbacks.
    ZelVector_ZelNetworkInterfaceSwap(&fresh, &internal->interfaces);
    ZelVector_ZelNetworkInterfaceDestruct(&fresh);
}

// Replaces the text with the entries joined by "; ". Without the all flag, disabled and loopback
// entries are left out. On failure it returns false and may leave a partial text.
ZelBool ZelNetworkInterfaceVectorToString(ZelString *text, const ZelVector_ZelNetworkInterface *interfaces,
                                          ZelBool all)
{
    ZelStringEraseN(text, 0, ZelStringLength(text));
    for (const ZelNetworkInterface *x = interfaces->begin; x != interfaces->end; ++x) {
        if (!all && !IsActive(x)) continue;
        if (ZelStringLength(text) != 0 && ZelStringAppendCStr(text, "; ") == nullptr) return false;
        if (ZelStringAppendFormatted(text, "%s (%s): ", ZelStringCStr(&x->name),
                                     ZelNetworkInterfaceTypeGetString(x->type)) == nullptr)
            return false;
        if (x->enabled) {
            if (!ZelIpAddressAppendToString(&x->address.ip, text)) return false;
            // The doubled percent sign prints one, so fe80::1 with scope id 2 ends in %2. A scope
            // id of 0 is left out.
            if (x->address.scopeId != 0 && ZelStringAppendFormatted(text, "%%%u", x->address.scopeId) == nullptr)
                return false;
        } else if (ZelStringAppendCStr(text, "not enabled") == nullptr) {
            return false;
        }
    }
    if (ZelStringLength(text) == 0) return ZelStringAssignCStr(text, "no interfaces") != nullptr;
    return true;
}

ZelBool ZelNetworkInterfaceVectorEqualNonTrivial(const ZelVector_ZelNetworkInterface *a,
                                                 const ZelVector_ZelNetworkInterface *b)
{
    return FilteredEqual(a, b, IsActive, SameAddress);
}

// Unlike the two non-trivial comparisons, this one keeps loopback entries and compares them in
// full with ZelNetworkInterfaceEqual instead of by address alone.
ZelBool ZelNetworkInterfaceVectorEqualNonLinkLocal(const ZelVector_ZelNetworkInterface *a,
                                                   const ZelVector_ZelNetworkInterface *b)
{
    return FilteredEqual(
        a, b, [](const ZelNetworkInterface *x) { return x->enabled && !IsLinkLocal(x); },
        [](const ZelNetworkInterface *x, const ZelNetworkInterface *y) { return ZelNetworkInterfaceEqual(x, y) != 0; });
}

ZelBool ZelNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(const ZelVector_ZelNetworkInterface *a,
                                                             const ZelVector_ZelNetworkInterface *b)
{
    return FilteredEqual(
        a, b, [](const ZelNetworkInterface *x) { return IsActive(x) && !IsLinkLocal(x); }, SameAddress);
}

ZelBool ZelNetworkInterfaceManagerInitialize(void)
{
    ZelWeakPtr_ZelNetworkInterfaceManagerInternalConstructEmpty(&gInterfaceManagerModule.weak);
    ZelSharedPtrConstructEmpty(&gInterfaceManagerModule.kept);
    if (ZelMutexConstruct(&gInterfaceManagerModule.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    // Raised only once the mutex exists, because the other functions take the flag as leave to
    // lock it.
    gInterfaceManagerModule.made = true;
    return true;
}

// Takes the kept reference out under the mutex and releases it after the unlock, since that may
// join a monitor thread.
void ZelNetworkInterfaceManagerUninitialize(void)
{
    if (!gInterfaceManagerModule.made) return;
    ZelMutexLock(&gInterfaceManagerModule.mutex);
    ZelSharedPtr kept = gInterfaceManagerModule.kept;
    ZelSharedPtrConstructEmpty(&gInterfaceManagerModule.kept);
    ZelMutexUnlock(&gInterfaceManagerModule.mutex);
    // Must come before the mutex is destroyed: InternalDelete locks it for as long as the made
    // flag is up.
    ZelSharedPtrDestruct(&kept);
    ZelMutexDestruct(&gInterfaceManagerModule.mutex);
    gInterfaceManagerModule.made = false;
    ZelWeakPtr_ZelNetworkInterfaceManagerInternalReset(&gInterfaceManagerModule.weak);
}

} // extern "C"
