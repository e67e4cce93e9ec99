/*
 * Keeps a process-wide list of windows, each with a capturer, and tells the started managers when
 * a window comes or goes. The first manager to start turns the platform's watcher on, and the last
 * to stop turns it off. A window notice changes the list and copies out the managers under the
 * list lock, then calls them after releasing it. A capturer runs its own cycle of stopped, started
 * and stopping around the platform's capture. Platform work goes through a replaceable hook table,
 * and the internal manager must be constructed before any manager can start.
 */
#include "Ui/ZelWindowCapturer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Turns the frame functions' null-on-failure results into the bools the vector macro works with. A
// frame holds a reference, so elements have to be copied and destroyed through these calls, not as
// raw bytes.
struct VideoFrameTraits {
    using Type = ZelVideoFrame;
    static bool Copy(ZelVideoFrame *slot, const ZelVideoFrame *src) { return ZelVideoFrameConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelVideoFrame *x, const ZelVideoFrame *src) { return ZelVideoFrameAssign(x, src) != nullptr; }
    static void Destroy(ZelVideoFrame *x) { ZelVideoFrameDestruct(x); }
};

} // namespace

// Only the frame vector runs code per element. The two pointer lists hold bare addresses, so
// erasing or clearing them frees no manager or capturer; capturers are destroyed by explicit
// calls.
ZEL_VECTOR_DEFINE(ZelVideoFrame, VideoFrameTraits, "Ui/ZelWindowCapturer")
ZEL_VECTOR_DEFINE_PLAIN(ZelWindowCapturerManagerPtr, "Ui/ZelWindowCapturer")
ZEL_VECTOR_DEFINE_PLAIN(ZelWindowCapturerPtr, "Ui/ZelWindowCapturer")

namespace {

constexpr const char *kFile = "Ui/ZelWindowCapturer";
constexpr const char *kManagerFile = "Ui/ZelWindowCapturerManager";

// Both categories are -1 until registered, and are set back to -1 on the way down.
ZelInt gCapturerCategory = -1;
ZelInt gManagerCategory = -1;
ZelWindowCapturerManagerInternal gInternal;
// True from a successful internal construct until its destruct. Outside that span the locks and
// lists in gInternal do not exist, so Start, Destruct and Get_ test this flag first.
bool gInternalBuilt = false;

// The Android platform part: no window watcher and no capture; every hook succeeds.
const ZelWindowCapturerPlatformHooks kAndroidWindowHooks = {
    []() -> ZelBool { return true; },
    []() {},
    [](ZelWindowCapturerManagerInternal *) -> ZelBool { return true; },
    [](ZelWindowCapturerManagerInternal *) {},
    [](ZelWindowCapturerManagerInternal *) -> ZelBool { return true; },
    [](ZelWindowCapturerManagerInternal *) {},
    []() -> ZelBool { return true; },
    []() {},
    [](ZelWindowCapturer *) -> ZelBool { return true; },
    [](ZelWindowCapturer *) {},
    [](ZelWindowCapturer *, ZelVector_ZelVideoFrame *icons) -> ZelBool {
        // The caller's vector may still hold frames from an earlier call, so reporting no icons
        // means emptying it.
        ZelVector_ZelVideoFrameClear(icons);
        return true;
    },
    [](ZelWindowCapturer *, void *) -> ZelBool { return true; },
    [](ZelWindowCapturer *) -> ZelBool { return true; },
    [](ZelWindowCapturer *) -> ZelBool { return true; },
    [](ZelWindowCapturer *, ZelString *) -> ZelBool { return true; },
    [](ZelWindowCapturer *, ZelCaptureRect *) -> ZelBool { return true; },
};

// Never null, and read afresh at each hook call: a table installed later also serves capturers
// that were built under an earlier one.
const ZelWindowCapturerPlatformHooks *gWindowHooks = &kAndroidWindowHooks;

#define CAPTURER_LOG(level, ...) ZEL_LOG(level, gCapturerCategory, kFile, __VA_ARGS__)
#define MANAGER_LOG(level, ...) ZEL_LOG(level, gManagerCategory, kManagerFile, __VA_ARGS__)

unsigned long long Id(const ZelWindowCapturer *c) { return static_cast<unsigned long long>(c->windowId); }

// Appends, growing the storage to twice its capacity (2 when it has none).
template <class V, class T>
bool AppendPointer(V *v, T value, ZelBool (*reserve)(V *, ZelSizeT), ZelBool (*push)(V *, const T *))
{
    // The reserve and push functions are passed in because every list type has its own generated
    // set. Storage goes 0, 2, 4, 8: the third pointer finds 2 of 2 used and reserves 4. A failed
    // reserve returns before anything is pushed.
    if (v->end == v->capEnd) {
        const auto capacity = static_cast<ZelSizeT>(v->capEnd - v->begin);
        if (!reserve(v, capacity != 0 ? 2 * capacity : 2)) return false;
    }
    return push(v, &value);
}

void DestroyCapturer(ZelWindowCapturer *c)
{
    // Read first, because the allocator pointer lives inside the object being torn down and is
    // still needed to give back its memory.
    ZelAllocator *a = c->allocator;
    ZelWindowCapturerDestruct(c);
    ZelAllocatorDeallocate(a, c, sizeof(ZelWindowCapturer));
}

// A list of pointers copied out from under the list lock, for calls made outside it.
template <class T>
struct Snapshot {
    // Stays null for an empty list and after a failed copy; the destructor then has nothing to
    // give back.
    T *items = nullptr;
    ZelSizeT count = 0;
    ZelAllocator *allocator = nullptr;
    bool Take(ZelAllocator *a, const T *begin, const T *end)
    {
        allocator = a;
        count = static_cast<ZelSizeT>(end - begin);
        if (count == 0) return true;
        items = static_cast<T *>(ZelAllocatorAllocate(a, count * sizeof(T)));
        if (items == nullptr) {
            // With the count at zero, loops over a failed snapshot do nothing. A caller that must
            // tell this from an empty list has to look at the result or at the list itself.
            count = 0;
            return false;
        }
        std::memcpy(items, begin, count * sizeof(T));
        return true;
    }
    ~Snapshot()
    {
        if (items != nullptr) ZelAllocatorDeallocate(allocator, items, count * sizeof(T));
    }
};

bool InternalStart(ZelWindowCapturerManagerInternal *in)
{
    // Runs with the start-stop lock held by the starting manager. A refusal returns before running
    // is set, so the next manager to start tries the platform again.
    if (!gWindowHooks->managerStart(in)) {
        MANAGER_LOG(ZEL_LOGLEVEL_ERROR, "Failed to start the OS specific window capturer manager thread");
        MANAGER_LOG(ZEL_LOGLEVEL_ERROR, "Failed to start internal window capturer manager");
        return false;
    }
    in->running = 1;
    in->addedNotifier = ZelWindowCapturerManagerNotifyWindowAdded;
    in->removedNotifier = ZelWindowCapturerManagerNotifyWindowRemoved;
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer manager internal has been started");
    return true;
}

} // namespace

extern "C" {

const ZelWindowCapturerPlatformHooks *ZelWindowCapturerPlatformSetHooks_(const ZelWindowCapturerPlatformHooks *hooks)
{
    const ZelWindowCapturerPlatformHooks *previous = gWindowHooks;
    // The table is kept by address, not copied, so it has to outlive its time as the installed
    // one.
    gWindowHooks = hooks != nullptr ? hooks : &kAndroidWindowHooks;
    return previous;
}

/* Public manager. */

ZelWindowCapturerManager *ZelWindowCapturerManagerConstruct(ZelWindowCapturerManager *x)
{
    x->callback = nullptr;
    x->userData = nullptr;
    x->registration = nullptr;
    return x;
}

// Resets the fields and does not unregister. A started manager must be stopped first: once
// registration is null, Stop returns at once and the internal list would keep the address.
void ZelWindowCapturerManagerDestruct(ZelWindowCapturerManager *x) { ZelWindowCapturerManagerConstruct(x); }

ZelBool ZelWindowCapturerManagerStart(ZelWindowCapturerManager *x, ZelWindowCapturerManagerCallback callback, void *userData)
{
    ZelWindowCapturerManagerInternal *in = &gInternal;
    // Stored before the manager enters the list, because a window notice on another thread may
    // call it as soon as it is listed.
    x->callback = callback;
    x->userData = userData;
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "ZelWindowCapturerManagerStart");
    if (!gInternalBuilt) return false;
    ZelMutexLock(&in->startStopLock);
    // An empty list means the platform is not yet running for anyone. The start-stop lock is held
    // from this test until the manager is listed, so two first managers cannot both start the
    // platform.
    if (in->registrations.begin == in->registrations.end && !InternalStart(in)) {
        ZelMutexUnlock(&in->startStopLock);
        return false;
    }
    ZelMutexLock(&in->listLock);
    const bool stored = AppendPointer(&in->registrations, x, ZelVector_ZelWindowCapturerManagerPtrReserve,
                                      ZelVector_ZelWindowCapturerManagerPtrPushBack);
    // Still empty after a failed append means the platform was started just above for this manager
    // alone, so that start is taken back. With another manager listed it keeps running.
    const bool alone = in->registrations.begin == in->registrations.end;
    ZelMutexUnlock(&in->listLock);
    if (!stored && alone) ZelWindowCapturerManagerInternalStop(in);
    ZelMutexUnlock(&in->startStopLock);
    if (!stored) return false;
    // Set last, as the mark of a completed start: after any failure above, Stop on a freshly
    // constructed manager does nothing.
    x->registration = in;
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer manager has been started");
    return true;
}

void ZelWindowCapturerManagerStop(ZelWindowCapturerManager *x)
{
    ZelWindowCapturerManagerInternal *in = x->registration;
    // Covers a manager that never started as well as a second stop.
    if (in == nullptr) return;
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "%s: %lld managers", "ZelWindowCapturerManagerStop",
                static_cast<long long>(in->registrations.end - in->registrations.begin));
    Snapshot<ZelWindowCapturer *> capturers;
    bool last = false;
    ZelMutexLock(&in->startStopLock);
    ZelMutexLock(&in->listLock);
    ZelWindowCapturerManager **it = std::find(in->registrations.begin, in->registrations.end, x);
    const bool registered = it != in->registrations.end;
    last = registered && in->registrations.end - in->registrations.begin == 1;
    // The list lock is let go around the platform's stop because both window notices take it; a
    // hook that waits for a running notice would otherwise deadlock. The iterator stays valid
    // meanwhile, since Start and Stop change the registrations only under the start-stop lock,
    // which is still held.
    ZelMutexUnlock(&in->listLock);
    if (last) ZelWindowCapturerManagerInternalStop(in);
    ZelMutexLock(&in->listLock);
    if (registered) ZelVector_ZelWindowCapturerManagerPtrErase(&in->registrations, it);
    // Without room for the copy the windows cannot be reported; the last user still frees them.
    capturers.Take(in->allocator, in->capturers.begin, in->capturers.end);
    // A zero count means either no windows, where the loop has nothing to do, or a failed copy,
    // where the capturers have to be freed here because the list is about to be cleared.
    if (last && capturers.count == 0) {
        for (ZelWindowCapturer **c = in->capturers.begin; c != in->capturers.end; ++c) DestroyCapturer(*c);
    }
    // The snapshot now carries the capturers to the end of this function. Left in the list, they
    // would be freed a second time by the internal destruct. When other managers remain, the list
    // keeps them.
    if (last) ZelVector_ZelWindowCapturerPtrClear(&in->capturers);
    ZelMutexUnlock(&in->listLock);
    ZelMutexUnlock(&in->startStopLock);
    // The callbacks run with both locks released, so they may call back into the managers without
    // holding up a window notice.
    for (ZelSizeT i = 0; i < capturers.count; ++i) {
        ZelWindowCapturer *c = capturers.items[i];
        MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer for %s window ID %llu removed.", ZelStringCStr(&c->windowName), Id(c));
        if (x->callback != nullptr) x->callback(x, ZEL_WINDOWCAPTURERMANAGER_EVENT_Removed, c, x->userData);
    }
    x->registration = nullptr;
    // Freed only after the reporting loop, because the log line and the callback still read each
    // capturer.
    if (last)
        for (ZelSizeT i = 0; i < capturers.count; ++i) DestroyCapturer(capturers.items[i]);
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer manager has been stopped");
}

/* Internal manager. */

ZelBool ZelWindowCapturerManagerInternalConstruct(void)
{
    ZelWindowCapturerManagerInternal *in = &gInternal;
    (void)ZelLogRegisterCategoryInto(&gManagerCategory, "ZelWindowCapturerManager", "window capturer manager logging");
    // Checked before any hook runs, so this failure has nothing to undo. Each later failure takes
    // down what was built before it, in reverse order.
    if (gManagerCategory == -1) return false;
    if (!gWindowHooks->managerInitialize()) return false;
    // Zeroing also sets running to 0 and both notifiers to null, the state of a manager that was
    // never started.
    std::memset(static_cast<void *>(in), 0, sizeof *in);
    in->allocator = ZelMallocAllocatorGetDefault();
    if (ZelMutexConstruct(&in->listLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        MANAGER_LOG(ZEL_LOGLEVEL_WARNING, "Failed to construct mutex of internal window capturer manager");
        gWindowHooks->managerUninitialize();
        return false;
    }
    if (ZelMutexConstruct(&in->startStopLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        MANAGER_LOG(ZEL_LOGLEVEL_WARNING, "Failed to construct start-stop mutex of internal window capturer manager");
        ZelMutexDestruct(&in->listLock);
        gWindowHooks->managerUninitialize();
        return false;
    }
    ZelVector_ZelWindowCapturerManagerPtrConstruct(&in->registrations, in->allocator);
    ZelVector_ZelWindowCapturerPtrConstruct(&in->capturers, in->allocator);
    // Runs last so that the hook is handed working locks, lists and allocator.
    if (!gWindowHooks->managerConstruct(in)) {
        MANAGER_LOG(ZEL_LOGLEVEL_WARNING, "Failed to construct platform specific window capturer manager");
        ZelVector_ZelWindowCapturerPtrDestruct(&in->capturers);
        ZelVector_ZelWindowCapturerManagerPtrDestruct(&in->registrations);
        ZelMutexDestruct(&in->startStopLock);
        ZelMutexDestruct(&in->listLock);
        gWindowHooks->managerUninitialize();
        return false;
    }
    gInternalBuilt = true;
    return true;
}

void ZelWindowCapturerManagerInternalDestruct(void)
{
    ZelWindowCapturerManagerInternal *in = &gInternal;
    if (!gInternalBuilt) return;
    // Managers that are still registered are not told; only the platform is stopped, so that no
    // hook works on the lists while they are torn down.
    if (in->running != 0) {
        MANAGER_LOG(ZEL_LOGLEVEL_WARNING, "ZelWindowCapturerManagerInternal not stopped before Destruct");
        ZelWindowCapturerManagerInternalStop(in);
    }
    gWindowHooks->managerDestruct(in);
    // Before the vectors go, since they hold the only addresses of these capturers.
    for (ZelWindowCapturer **c = in->capturers.begin; c != in->capturers.end; ++c) DestroyCapturer(*c);
    ZelVector_ZelWindowCapturerPtrDestruct(&in->capturers);
    ZelVector_ZelWindowCapturerManagerPtrDestruct(&in->registrations);
    ZelMutexDestruct(&in->startStopLock);
    ZelMutexDestruct(&in->listLock);
    in->addedNotifier = nullptr;
    in->removedNotifier = nullptr;
    gWindowHooks->managerUninitialize();
    gInternalBuilt = false;
    gManagerCategory = -1;
}

ZelWindowCapturerManagerInternal *ZelWindowCapturerManagerInternalGet_(void) { return gInternalBuilt ? &gInternal : nullptr; }

void ZelWindowCapturerManagerInternalStop(ZelWindowCapturerManagerInternal *in)
{
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "ZelWindowCapturerManagerInternalStop");
    if (in->running == 0) {
        MANAGER_LOG(ZEL_LOGLEVEL_WARNING, "Window capturer manager internal is not running");
        return;
    }
    // Cleared before the hook runs, so a nested or repeated call ends at the check above and the
    // platform is stopped once per start.
    in->running = 0;
    gWindowHooks->managerStop(in);
    MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer manager internal has been stopped");
}

void ZelWindowCapturerManagerNotifyWindowAdded(ZelWindowCapturerManagerInternal *in, const ZelWindowId *windowId)
{
    // Built before the list lock is taken, which keeps the platform's construct hook out of the
    // locked part.
    auto *c = static_cast<ZelWindowCapturer *>(ZelAllocatorAllocate(in->allocator, sizeof(ZelWindowCapturer)));
    if (c == nullptr) return;
    if (ZelWindowCapturerConstruct(c, windowId, in->allocator) == nullptr) {
        ZelAllocatorDeallocate(in->allocator, c, sizeof(ZelWindowCapturer));
        return;
    }
    Snapshot<ZelWindowCapturerManager *> managers;
    ZelMutexLock(&in->listLock);
    const bool stored = AppendPointer(&in->capturers, c, ZelVector_ZelWindowCapturerPtrReserve, ZelVector_ZelWindowCapturerPtrPushBack);
    // Copied in the same locked step as the append, so the managers told are those registered when
    // the window entered the list.
    if (stored) managers.Take(in->allocator, in->registrations.begin, in->registrations.end);
    ZelMutexUnlock(&in->listLock);
    // A capturer that could not be listed is never reported and goes away here; no removal could
    // find it later.
    if (!stored) {
        DestroyCapturer(c);
        return;
    }
    for (ZelSizeT i = 0; i < managers.count; ++i) {
        ZelWindowCapturerManager *m = managers.items[i];
        ZelString application;
        // This text stays in the log when the name hook succeeds without writing, as the Android
        // one does, or fails.
        if (ZelStringConstructCStr(&application, "[Unknown]", in->allocator) == nullptr) continue;
        ZelWindowCapturerGetApplicationName(c, &application);
        MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer for %s window ID %llu (%s) added.", ZelStringCStr(&c->windowName), Id(c),
                    ZelStringCStr(&application));
        ZelStringDestruct(&application);
        if (m->callback != nullptr) m->callback(m, ZEL_WINDOWCAPTURERMANAGER_EVENT_Added, c, m->userData);
    }
}

void ZelWindowCapturerManagerNotifyWindowRemoved(ZelWindowCapturerManagerInternal *in, const ZelWindowId *windowId)
{
    Snapshot<ZelWindowCapturerManager *> managers;
    ZelWindowCapturer *c = nullptr;
    ZelMutexLock(&in->listLock);
    for (ZelWindowCapturer **it = in->capturers.begin; it != in->capturers.end; ++it) {
        if ((*it)->windowId != *windowId) continue;
        c = *it;
        // The erase moves the later entries, so the loop must end here and not step on with this
        // iterator.
        ZelVector_ZelWindowCapturerPtrErase(&in->capturers, it);
        managers.Take(in->allocator, in->registrations.begin, in->registrations.end);
        break;
    }
    ZelMutexUnlock(&in->listLock);
    if (c == nullptr) return;
    for (ZelSizeT i = 0; i < managers.count; ++i) {
        ZelWindowCapturerManager *m = managers.items[i];
        MANAGER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer for %s window ID %llu removed.", ZelStringCStr(&c->windowName), Id(c));
        if (m->callback != nullptr) m->callback(m, ZEL_WINDOWCAPTURERMANAGER_EVENT_Removed, c, m->userData);
    }
    // The capturer left the list before the callbacks but lives until they have returned; a
    // manager must not keep the pointer after its Removed event. This also runs when the manager
    // copy failed and nobody was told.
    DestroyCapturer(c);
}

/* Capturer. */

ZelBool ZelWindowCapturerInitialize(void)
{
    (void)ZelLogRegisterCategoryInto(&gCapturerCategory, "ZelWindowCapturer", "Window Capturer Logging");
    // The hook alone decides the result; a log category that cannot be registered does not stop
    // capturing.
    return gWindowHooks->capturerInitialize();
}

void ZelWindowCapturerUninitialize(void)
{
    gCapturerCategory = -1;
    gWindowHooks->capturerUninitialize();
}

ZelWindowCapturer *ZelWindowCapturerConstruct(ZelWindowCapturer *x, const ZelWindowId *windowId, ZelAllocator *allocator)
{
    x->allocator = allocator;
    // Stopped from the outset, so a destruct without any start skips the platform's capture stop.
    x->state = ZEL_WINDOWCAPTURER_STATE_Stopped;
    x->frameInterval = 0;
    x->mode = 0;
    x->frameCallback = nullptr;
    x->callbackData = nullptr;
    x->processId = 0;
    if (ZelMutexConstruct(&x->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    x->windowId = *windowId;
    ZelStringConstructDefault(&x->windowName, allocator);
    ZelStringConstructDefault(&x->applicationName, allocator);
    // Last, because the hook may fill in the fields, the window name for instance. On failure
    // everything built here is undone, so the caller frees only the memory and must not call
    // Destruct.
    if (!gWindowHooks->capturerConstruct(x)) {
        CAPTURER_LOG(ZEL_LOGLEVEL_ERROR, "ZelWindowCapturerConstruct_ failed");
        ZelStringDestruct(&x->applicationName);
        ZelStringDestruct(&x->windowName);
        ZelMutexDestruct(&x->lock);
        return nullptr;
    }
    return x;
}

void ZelWindowCapturerDestruct(ZelWindowCapturer *x)
{
    // First, while the lock, the names and the platform's part of the capturer still exist for the
    // stop hook.
    ZelWindowCapturerStop(x);
    gWindowHooks->capturerDestruct(x);
    ZelStringDestruct(&x->applicationName);
    ZelStringDestruct(&x->windowName);
    ZelMutexDestruct(&x->lock);
}

ZelBool ZelWindowCapturerStart(ZelWindowCapturer *x, ZelUint32 mode, ZelInt64 frameInterval, ZelWindowCapturerFrameCallback callback,
                               void *data)
{
    ZelMutexLock(&x->lock);
    // Stop needs this lock to finish, so each round releases it and sleeps a tenth of a second
    // before looking again.
    while (x->state == ZEL_WINDOWCAPTURER_STATE_Stopping) {
        ZelMutexUnlock(&x->lock);
        ZelThreadSleep(ZEL_NSECS_PER_SEC / 10);
        CAPTURER_LOG(ZEL_LOGLEVEL_DEBUG, "Waiting for state to transition from stopping to stopped.");
        ZelMutexLock(&x->lock);
    }
    bool started = false;
    // A capturer that is already started falls through and returns false, with its interval, mode
    // and callback untouched.
    if (x->state == ZEL_WINDOWCAPTURER_STATE_Stopped) {
        x->state = ZEL_WINDOWCAPTURER_STATE_Started;
        x->frameInterval = frameInterval;
        x->mode = mode;
        x->frameCallback = callback;
        x->callbackData = data;
        // The values are stored before this call so that the hook finds them in place. The lock
        // stays held, so Stop cannot cut in before the outcome is known.
        started = gWindowHooks->captureStart(x);
        if (started) {
            CAPTURER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer started for window %u", static_cast<unsigned>(x->windowId));
        } else {
            x->state = ZEL_WINDOWCAPTURER_STATE_Stopped;
            x->frameCallback = nullptr;
        }
    }
    ZelMutexUnlock(&x->lock);
    return started;
}

void ZelWindowCapturerStop(ZelWindowCapturer *x)
{
    ZelMutexLock(&x->lock);
    if (x->state != ZEL_WINDOWCAPTURER_STATE_Started) {
        ZelMutexUnlock(&x->lock);
        return;
    }
    // Cleared together with the state change. The hook below then runs unlocked, so a capture
    // thread that needs this lock can finish. Meanwhile Start waits on Stopping, and a second Stop
    // returns at once without waiting.
    x->frameCallback = nullptr;
    x->state = ZEL_WINDOWCAPTURER_STATE_Stopping;
    ZelMutexUnlock(&x->lock);
    gWindowHooks->captureStop(x);
    // Once the platform's stop has returned no capture runs any more: the capturer is stopped,
    // so that a later start does not wait for a transition nothing else would make.
    ZelMutexLock(&x->lock);
    x->state = ZEL_WINDOWCAPTURER_STATE_Stopped;
    ZelMutexUnlock(&x->lock);
    CAPTURER_LOG(ZEL_LOGLEVEL_INFO, "Window capturer stopped for window %u", static_cast<unsigned>(x->windowId));
}

// Points into the capturer, as the name accessor below does, so the result lasts no longer than
// the capturer.
const ZelWindowId *ZelWindowCapturerGetWindowId(const ZelWindowCapturer *x) { return &x->windowId; }

const ZelString *ZelWindowCapturerGetName(const ZelWindowCapturer *x) { return &x->windowName; }

// Zero unless the platform's construct hook has filled it in.
ZelUint32 ZelWindowCapturerGetProcessId(const ZelWindowCapturer *x) { return x->processId; }

ZelString *ZelWindowCapturerGetApplicationName(ZelWindowCapturer *x, ZelString *name)
{
    // Asks the platform on every call; the applicationName field is not consulted.
    return gWindowHooks->applicationName(x, name) ? name : nullptr;
}

ZelBool ZelWindowCapturerGetWindowRect(ZelWindowCapturer *x, ZelCaptureRect *rect) { return gWindowHooks->windowRect(x, rect); }

ZelBool ZelWindowCapturerGetPreviewFrame(ZelWindowCapturer *x, void *frameArguments)
{
    // Held across the hook, so a start or stop of this capturer waits until the preview is done.
    ZelMutexLock(&x->lock);
    const ZelBool ok = gWindowHooks->previewFrame(x, frameArguments);
    ZelMutexUnlock(&x->lock);
    return ok;
}

ZelBool ZelWindowCapturerGetApplicationIcons(ZelWindowCapturer *x, ZelVector_ZelVideoFrame *icons)
{
    // Sorting and trimming follow even when this is false, so the caller may get the icons
    // collected before the failure.
    const ZelBool result = gWindowHooks->applicationIcons(x, icons);
    auto less = [](const ZelVideoFrame &a, const ZelVideoFrame &b) {
        const ZelVideoFrameImpl *p = ZelVideoFrameGetImpl(&a);
        const ZelVideoFrameImpl *q = ZelVideoFrameGetImpl(&b);
        if (p->width != q->width) return p->width < q->width;
        if (p->height != q->height) return p->height < q->height;
        // The whole format code: a strict weak ordering, so equal icons end up side by side.
        return ZelMediaFormatCodeLess(&p->base.format, &q->base.format) != 0;
    };
    // Compares the same three properties as the order above. If the two disagreed, equal icons
    // might not be neighbours and the single pass below would miss them.
    auto same = [](const ZelVideoFrame &a, const ZelVideoFrame &b) {
        const ZelVideoFrameImpl *p = ZelVideoFrameGetImpl(&a);
        const ZelVideoFrameImpl *q = ZelVideoFrameGetImpl(&b);
        return p->width == q->width && p->height == q->height && ZelMediaFormatEqual(&p->base.format, &q->base.format);
    };
    // The handles are exchanged, never copied, so every frame keeps exactly its own reference;
    // the duplicates gather at the end and go with the erase.
    std::sort(icons->begin, icons->end, less);
    // kept marks the last unique frame. Take A A B B: the second A is skipped, the first B swaps
    // with it to give A B A B, the last B matches kept, and the final two are erased. An empty
    // vector has no first frame to keep, hence the test.
    if (icons->begin != icons->end) {
        ZelVideoFrame *kept = icons->begin;
        for (ZelVideoFrame *f = icons->begin + 1; f != icons->end; ++f) {
            if (!same(*kept, *f)) std::swap(*++kept, *f);
        }
        ZelVector_ZelVideoFrameEraseRange(icons, kept + 1, icons->end);
    }
    return result;
}

} // extern "C"
