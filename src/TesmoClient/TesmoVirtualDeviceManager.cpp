// The virtual device and share managers: application-side device detection whose events feed the
// endpoint's device-manager entries, and the endpoint's media failure they may report.
#include "TesmoClient/TesmoVirtualDeviceManager.h"

#include <mutex>
#include <new>

#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoVirtualManagerInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoVirtualShareManager.h"

namespace {

// One record for both managers: their callbacks differ only in the handle type's name.
struct VirtualManagerImpl {
    ZelBool (*onStart)(const ZelSharedPtr *, const TesmoEndpoint *);
    void (*onStop)(const ZelSharedPtr *, const TesmoEndpoint *);
    void (*onSetMediaState)(const ZelSharedPtr *, const TesmoEndpoint *, ZelInt32);
    // Stored and handed back as it is; Delete does not free what it points to.
    void *userData;
};

// Runs as the shared pointer's deleter, and directly when Construct cannot make the handle. The
// record was built with placement new, so its destructor is called by hand before the memory goes
// back.
void Delete(void *record, ZelAllocator *allocator)
{
    static_cast<VirtualManagerImpl *>(record)->~VirtualManagerImpl();
    ZelAllocatorDeallocate(allocator, record, sizeof(VirtualManagerImpl));
}

// Fills the caller's handle with a new record. Returns that handle, or nullptr with no record left
// allocated; a null allocator stands for the default one.
ZelSharedPtr *Construct(ZelSharedPtr *manager, ZelBool (*onStart)(const ZelSharedPtr *, const TesmoEndpoint *),
                        void (*onStop)(const ZelSharedPtr *, const TesmoEndpoint *),
                        void (*onSetMediaState)(const ZelSharedPtr *, const TesmoEndpoint *, ZelInt32), ZelAllocator *allocator)
{
    if (allocator == nullptr) allocator = ZelAllocatorGetDefault();
    void *memory = ZelAllocatorAllocate(allocator, sizeof(VirtualManagerImpl));
    if (memory == nullptr) return nullptr;
    auto *impl = new (memory) VirtualManagerImpl{onStart, onStop, onSetMediaState, nullptr};
    if (ZelSharedPtrConstruct(manager, impl, allocator, Delete) == nullptr) {
        Delete(impl, allocator);
        return nullptr;
    }
    return manager;
}

// Gives nullptr for a null manager and for an empty handle, so callers need one test for both. The
// pointer is borrowed and lasts only while some handle holds the record.
VirtualManagerImpl *Impl(const ZelSharedPtr *manager)
{
    return manager == nullptr ? nullptr : static_cast<VirtualManagerImpl *>(ZelSharedPtrGet(manager));
}

ZelBool Start(const ZelSharedPtr *manager, const TesmoEndpoint *endpoint)
{
    VirtualManagerImpl *m = Impl(manager);
    return m != nullptr && m->onStart != nullptr && m->onStart(manager, endpoint);
}

void Stop(const ZelSharedPtr *manager, const TesmoEndpoint *endpoint)
{
    VirtualManagerImpl *m = Impl(manager);
    if (m != nullptr && m->onStop != nullptr) m->onStop(manager, endpoint);
}

void SetMediaState(const ZelSharedPtr *manager, const TesmoEndpoint *endpoint, ZelInt32 state)
{
    VirtualManagerImpl *m = Impl(manager);
    if (m != nullptr && m->onSetMediaState != nullptr) m->onSetMediaState(manager, endpoint, state);
}

// The process-wide slots. The mutex guards the handles and flags only: the application's
// callbacks run on a copy of the handle, outside it.
struct Slot {
    ZelSharedPtr manager{}; // all null: the empty handle
    bool installed = false;
    // Set once a start callback has succeeded through TesmoVirtualManagerStartDetection_. It
    // belongs to the slot and not to an endpoint, so a start for one endpoint also counts for the
    // next.
    bool started = false;
};
struct Slots {
    std::mutex mutex;
    // Indexed directly by the kind, so a kind has to be 0 or 1.
    Slot slot[2];
};
Slots &GetSlots()
{
    static Slots *slots = new Slots; // kept to the process's end: no order of static destruction
    return *slots;
}

constexpr const char *kFile = "TesmoClient/TesmoVirtualDeviceManager";

// The installed manager of a kind, copied (empty when none); `started` its started flag.
bool Installed(TesmoVirtualManagerKind_ kind, ZelSharedPtr *copy, bool *started)
{
    Slots &s = GetSlots();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Slot &slot = s.slot[kind];
    if (started != nullptr) *started = slot.started;
    if (!slot.installed) return false;
    // On true the caller owns the copy and has to destruct it. The copy keeps the manager alive
    // through a callback even if another thread empties the slot meanwhile.
    return ZelSharedPtrConstructCopy(copy, &slot.manager) != nullptr;
}

// Replaces what the slot holds; a null or empty manager empties it. The new handle is copied
// before the lock and the old one released after it, so the lock covers only the swap.
void Install(TesmoVirtualManagerKind_ kind, const ZelSharedPtr *manager)
{
    ZelSharedPtr previous, next;
    ZelSharedPtrConstructEmpty(&next);
    if (manager != nullptr && ZelSharedPtrGet(manager) != nullptr) (void)ZelSharedPtrAssign(&next, manager);
    Slots &s = GetSlots();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        Slot &slot = s.slot[kind];
        // Ownership moves by plain assignment: the slot's old handle to previous, next to the
        // slot. That is why previous is destructed below and next is not.
        previous = slot.manager;
        slot.manager = next;
        // Judged by the stored handle and not by the argument, so the flag cannot promise a
        // manager the slot lacks.
        slot.installed = ZelSharedPtrGet(&next) != nullptr;
        slot.started = false;
    }
    ZelSharedPtrDestruct(&previous); // the last release of a manager outside the slots' mutex
}

} // namespace

// Goes through Install, so the started flags are cleared too; no stop callback is called.
void TesmoVirtualManagersReset_(void)
{
    Install(TESMO_VIRTUAL_Device, nullptr);
    Install(TESMO_VIRTUAL_Share, nullptr);
}

ZelBool TesmoVirtualManagerIsInstalled_(TesmoVirtualManagerKind_ kind)
{
    Slots &s = GetSlots();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.slot[kind].installed;
}

// True means the installed manager has started, either in this call or earlier; in the second case
// its callback is not called again. After a failed start the flag stays false, so the next call
// tries again.
ZelBool TesmoVirtualManagerStartDetection_(TesmoVirtualManagerKind_ kind, const TesmoEndpoint *endpoint)
{
    ZelSharedPtr manager;
    bool started = false;
    if (!Installed(kind, &manager, &started)) return false;
    bool ok = started;
    if (!started) {
        // Called without the mutex, which is not recursive: a callback that installs a manager
        // would otherwise deadlock on it.
        ok = Start(&manager, endpoint);
        const char *what = kind == TESMO_VIRTUAL_Device ? "TesmoEndpointStartVirtualDeviceDetection" : "TesmoEndpointStartVirtualShareDetection";
        if (ok) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s", what);
            Slots &s = GetSlots();
            // If manager B replaced A while A's start callback ran, the pointers differ and the
            // flag stays false, so B gets its own start callback on the next request.
            std::lock_guard<std::mutex> lock(s.mutex);
            // Still the manager that was asked (not replaced meanwhile).
            if (s.slot[kind].installed && ZelSharedPtrGet(&s.slot[kind].manager) == ZelSharedPtrGet(&manager)) s.slot[kind].started = true;
        } else {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s Failed", what);
        }
    }
    ZelSharedPtrDestruct(&manager);
    return ok;
}

void TesmoVirtualManagerStopDetection_(TesmoVirtualManagerKind_ kind, const TesmoEndpoint *endpoint)
{
    ZelSharedPtr manager;
    {
        Slots &s = GetSlots();
        std::lock_guard<std::mutex> lock(s.mutex);
        Slot &slot = s.slot[kind];
        if (!slot.installed || !slot.started) return;
        // Leaving before the flag is cleared keeps the slot started, so a later stop can try
        // again.
        if (ZelSharedPtrConstructCopy(&manager, &slot.manager) == nullptr) return;
        // Cleared under the same lock that tested it: of two threads stopping at once, one goes on
        // to the callback and the other has returned above.
        slot.started = false;
    }
    Stop(&manager, endpoint);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s",
                 kind == TESMO_VIRTUAL_Device ? "TesmoEndpointStopVirtualDeviceDetection" : "TesmoEndpointStopVirtualShareDetection");
    ZelSharedPtrDestruct(&manager);
}

// Reaches both kinds, whether or not their detection was started.
void TesmoVirtualManagersSetMediaState_(const TesmoEndpoint *endpoint, ZelInt32 state)
{
    for (TesmoVirtualManagerKind_ kind : {TESMO_VIRTUAL_Device, TESMO_VIRTUAL_Share}) {
        ZelSharedPtr manager;
        if (!Installed(kind, &manager, nullptr)) continue;
        SetMediaState(&manager, endpoint, state);
        ZelSharedPtrDestruct(&manager);
    }
}

// False only for a null endpoint or an empty handle. With no users, rooms or calls the answer is
// still true, and a step that fails does not keep the remaining ones from running.
ZelBool TesmoEndpointMediaFailedEvent_(const TesmoEndpoint *endpoint)
{
    if (endpoint == nullptr || ZelSharedPtrGet(endpoint) == nullptr) return false;
    ZelVector_TesmoObjectHandle users;
    ZelVector_TesmoObjectHandleConstruct(&users, ZelAllocatorGetDefault());
    TesmoEndpointGetUsers_(endpoint, &users);
    for (ZelSharedPtr *user = users.begin; user != users.end; ++user) {
        ZelVector_TesmoObjectHandle rooms, calls;
        ZelVector_TesmoObjectHandleConstruct(&rooms, ZelAllocatorGetDefault());
        ZelVector_TesmoObjectHandleConstruct(&calls, ZelAllocatorGetDefault());
        // Both lists are filled before the first room or call is touched, so the loops below walk
        // these lists and not a collection that disabling or hanging up may change.
        TesmoUserGetRooms(user, &rooms);
        TesmoUserGetCalls(user, &calls);
        for (ZelSharedPtr *room = rooms.begin; room != rooms.end; ++room) {
            TesmoRoomReportMediaFailed_(room, TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost);
            (void)TesmoRoomDisableMedia(room);
        }
        for (ZelSharedPtr *call = calls.begin; call != calls.end; ++call) {
            TesmoCallReportEnded_(call, TESMO_CALLENDREASON_ConnectionFailed);
            (void)TesmoCallHangUp_(call);
        }
        ZelVector_TesmoObjectHandleDestruct(&calls);
        ZelVector_TesmoObjectHandleDestruct(&rooms);
    }
    ZelVector_TesmoObjectHandleDestruct(&users);
    return true;
}

extern "C" {

// The record does not say which kind of manager it is; the install function it is passed to picks
// the slot, and with it the detection it serves.
TesmoVirtualDeviceManager *TesmoVirtualDeviceManagerConstruct(TesmoVirtualDeviceManager *manager, TesmoVirtualDeviceManagerOnStart onStart,
                                                              TesmoVirtualDeviceManagerOnStop onStop,
                                                              TesmoVirtualDeviceManagerOnSetMediaState onSetMediaState,
                                                              ZelAllocator *allocator)
{
    return Construct(manager, onStart, onStop, onSetMediaState, allocator);
}
void TesmoVirtualDeviceManagerSetUserData(TesmoVirtualDeviceManager *manager, void *userData)
{
    if (VirtualManagerImpl *m = Impl(manager)) m->userData = userData;
}
void *TesmoVirtualDeviceManagerGetUserData(const TesmoVirtualDeviceManager *manager)
{
    VirtualManagerImpl *m = Impl(manager);
    // A nullptr result can mean no manager or no user data set.
    return m != nullptr ? m->userData : nullptr;
}
// The slots are not consulted here: the event is forwarded whether or not a manager is installed
// or started.
ZelBool TesmoVirtualDeviceManagerLocalCameraEvent(const TesmoVirtualDeviceManager *, const TesmoEndpoint *endpoint,
                                                  const TesmoLocalCamera *camera, TesmoDeviceState state)
{
    return TesmoEndpointDeviceManagerLocalCameraEvent(endpoint, camera, state);
}
ZelBool TesmoVirtualDeviceManagerLocalMicrophoneEvent(const TesmoVirtualDeviceManager *, const TesmoEndpoint *endpoint,
                                                      const TesmoLocalMicrophone *microphone, TesmoDeviceState state)
{
    return TesmoEndpointDeviceManagerLocalMicrophoneEvent(endpoint, microphone, state);
}
ZelBool TesmoVirtualDeviceManagerLocalSpeakerEvent(const TesmoVirtualDeviceManager *, const TesmoEndpoint *endpoint,
                                                   const TesmoLocalSpeaker *speaker, TesmoDeviceState state)
{
    return TesmoEndpointDeviceManagerLocalSpeakerEvent(endpoint, speaker, state);
}
ZelBool TesmoVirtualDeviceManagerMediaFailedEvent(const TesmoVirtualDeviceManager *, const TesmoEndpoint *endpoint)
{
    return TesmoEndpointMediaFailedEvent_(endpoint);
}
// The caller keeps its own handle and still has to destruct it; the slot holds a separate one.
void TesmoVirtualDeviceManagerInstall(const TesmoVirtualDeviceManager *manager) { Install(TESMO_VIRTUAL_Device, manager); }
// Calls the callback directly and leaves the slot's started flag alone, so repeated calls each
// reach the application, unlike TesmoVirtualManagerStartDetection_.
ZelBool TesmoVirtualDeviceManagerStart(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint)
{
    return Start(manager, endpoint);
}
void TesmoVirtualDeviceManagerStop(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint) { Stop(manager, endpoint); }
void TesmoVirtualDeviceManagerSetMediaState(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint, ZelInt32 state)
{
    SetMediaState(manager, endpoint, state);
}

TesmoVirtualShareManager *TesmoVirtualShareManagerConstruct(TesmoVirtualShareManager *manager, TesmoVirtualShareManagerOnStart onStart,
                                                            TesmoVirtualShareManagerOnStop onStop,
                                                            TesmoVirtualShareManagerOnSetMediaState onSetMediaState,
                                                            ZelAllocator *allocator)
{
    return Construct(manager, onStart, onStop, onSetMediaState, allocator);
}
void TesmoVirtualShareManagerSetUserData(TesmoVirtualShareManager *manager, void *userData)
{
    if (VirtualManagerImpl *m = Impl(manager)) m->userData = userData;
}
void *TesmoVirtualShareManagerGetUserData(const TesmoVirtualShareManager *manager)
{
    VirtualManagerImpl *m = Impl(manager);
    return m != nullptr ? m->userData : nullptr;
}
ZelBool TesmoVirtualShareManagerLocalMonitorEvent(const TesmoVirtualShareManager *, const TesmoEndpoint *endpoint,
                                                  const TesmoLocalMonitor *monitor, TesmoDeviceState state)
{
    return TesmoEndpointDeviceManagerLocalMonitorEvent(endpoint, monitor, state);
}
ZelBool TesmoVirtualShareManagerLocalWindowShareEvent(const TesmoVirtualShareManager *, const TesmoEndpoint *endpoint,
                                                      const TesmoLocalWindowShare *windowShare, TesmoDeviceState state)
{
    return TesmoEndpointDeviceManagerLocalWindowShareEvent(endpoint, windowShare, state);
}
// Takes the same path as the device manager's event, so a failure reported for sharing also ends
// the endpoint's calls and disables media in its rooms.
ZelBool TesmoVirtualShareManagerMediaFailedEvent(const TesmoVirtualShareManager *, const TesmoEndpoint *endpoint)
{
    return TesmoEndpointMediaFailedEvent_(endpoint);
}
// Uses a slot of its own, so a share manager and a device manager can be installed together and
// replaced independently.
void TesmoVirtualShareManagerInstall(const TesmoVirtualShareManager *manager) { Install(TESMO_VIRTUAL_Share, manager); }
ZelBool TesmoVirtualShareManagerStart(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint)
{
    return Start(manager, endpoint);
}
// Has no started test: the stop callback runs even if nothing was started, and the slot's flag
// keeps its value.
void TesmoVirtualShareManagerStop(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint) { Stop(manager, endpoint); }
void TesmoVirtualShareManagerSetMediaState(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint, ZelInt32 state)
{
    SetMediaState(manager, endpoint, state);
}

} // extern "C"
