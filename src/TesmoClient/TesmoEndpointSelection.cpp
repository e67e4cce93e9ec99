// Which local devices the endpoint uses. The advanced lists hold every selected device of each
// kind; the simple slots (one camera, microphone and speaker, and one monitor and window share)
// translate into advanced selections. The lists and slots change under the endpoint mutex; the
// rooms and calls of the endpoint's users hear of a change only after the outermost selection
// call of the thread has let that mutex go, since a room calls back into the endpoint under its
// own mutex (an endpoint mutex held across a room call would order the two both ways).
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoVirtualManagerInternal.h"

#include <utility>
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRoom.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";
constexpr int kCamera = TESMO_ENDPOINT_LOCAL_Camera, kMicrophone = TESMO_ENDPOINT_LOCAL_Microphone,
              kMonitor = TESMO_ENDPOINT_LOCAL_Monitor, kShare = TESMO_ENDPOINT_LOCAL_WindowShare,
              kSpeaker = TESMO_ENDPOINT_LOCAL_Speaker, kRenderer = TESMO_ENDPOINT_SELECT_Renderer;
// Renderers can be selected but have no simple slot, default device or privacy flag. So the
// advanced lists and kCalls run to kKinds, while the slot arrays are set up only for kinds below
// TESMO_ENDPOINT_LOCAL_Count_ and must not be indexed with kRenderer.
constexpr int kKinds = TESMO_ENDPOINT_SELECT_Renderer + 1;

using tesmo::Locked;

// Gives null both for a null endpoint and for an empty handle, so one check in the callers covers
// the two cases. The pointer is borrowed: it keeps the endpoint alive no longer than the caller's
// handle does.
TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint)
{
    return endpoint == nullptr ? nullptr : static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint));
}

// What each kind offers the selection: its flag, its name and the endpoint-facing and plain
// forms of the rooms' and calls' adds and removes (every kind goes to both rooms and calls).
struct KindCalls {
    // A format with exactly one %s, filled by UnselectLocked with the device's name.
    const char *unselectText;
    void (*setSelected)(const ZelSharedPtr *, ZelBool);
    const ZelString *(*name)(const ZelSharedPtr *);
    // RunOne chooses one of three forms: the add, the endpoint-facing remove for an ordinary
    // unselect, or the plain remove for a forced one.
    void (*roomAdd)(TesmoRoom *, const ZelSharedPtr *);
    void (*roomRemove)(TesmoRoom *, const ZelSharedPtr *);
    void (*roomRemovePlain)(TesmoRoom *, const ZelSharedPtr *);
    void (*callAdd)(TesmoCall *, const ZelSharedPtr *);
    void (*callRemove)(TesmoCall *, const ZelSharedPtr *);
    void (*callRemovePlain)(TesmoCall *, const ZelSharedPtr *);
};

// These wrappers bring four setters to the one signature the table needs; the microphone and
// speaker setters go into it directly.
void CameraSelected(const ZelSharedPtr *d, ZelBool s) { TesmoLocalCameraSetSelectedAdvanced(d, s); }
void MonitorSelected(const ZelSharedPtr *d, ZelBool s) { TesmoLocalMonitorSetSelected(d, s); }
void ShareSelected(const ZelSharedPtr *d, ZelBool s) { TesmoLocalWindowShareSetSelected(d, s); }
void RendererSelected(const ZelSharedPtr *d, ZelBool s) { TesmoLocalRendererSetAdvancedSelected(d, s); }

// Rows are found by kind, so their order must be that of the kind constants: camera, microphone,
// monitor, window share, speaker, renderer. Each device type passes here as a ZelSharedPtr, so the
// compiler accepts a function of the wrong kind or a swapped row; the device would then reach
// another kind's functions.
constexpr KindCalls kCalls[kKinds] = {
    {"TesmoEndpointLocalCameraUnselectAdvanced: %s", CameraSelected, TesmoLocalCameraGetName, TesmoRoomAddLocalCamera_,
     TesmoRoomRemoveLocalCamera_, TesmoRoomRemoveLocalCamera, TesmoCallAddLocalCamera_, TesmoCallRemoveLocalCamera_,
     TesmoCallRemoveLocalCamera},
    {"TesmoEndpointLocalMicrophoneUnselectAdvanced: %s", TesmoLocalMicrophoneSetSelected_, TesmoLocalMicrophoneGetName,
     TesmoRoomAddLocalMicrophone_, TesmoRoomRemoveLocalMicrophone_, TesmoRoomRemoveLocalMicrophone, TesmoCallAddLocalMicrophone_,
     TesmoCallRemoveLocalMicrophone_, TesmoCallRemoveLocalMicrophone},
    {"TesmoEndpointLocalMonitorUnselectAdvanced: %s", MonitorSelected, TesmoLocalMonitorGetName, TesmoRoomAddLocalMonitor_,
     TesmoRoomRemoveLocalMonitor_, TesmoRoomRemoveLocalMonitor, TesmoCallAddLocalMonitor_, TesmoCallRemoveLocalMonitor_,
     TesmoCallRemoveLocalMonitor},
    {"TesmoEndpointLocalWindowShareUnselectAdvanced: %s", ShareSelected, TesmoLocalWindowShareGetName, TesmoRoomAddLocalWindowShare_,
     TesmoRoomRemoveLocalWindowShare_, TesmoRoomRemoveLocalWindowShare, TesmoCallAddLocalWindowShare_, TesmoCallRemoveLocalWindowShare_,
     TesmoCallRemoveLocalWindowShare},
    {"TesmoEndpointLocalSpeakerUnselectAdvanced: %s", TesmoLocalSpeakerSetSelected_, TesmoLocalSpeakerGetName, TesmoRoomAddLocalSpeaker_,
     TesmoRoomRemoveLocalSpeaker_, TesmoRoomRemoveLocalSpeaker, TesmoCallAddLocalSpeaker_, TesmoCallRemoveLocalSpeaker_,
     TesmoCallRemoveLocalSpeaker},
    {"TesmoEndpointLocalRendererUnselectAdvanced: %s", RendererSelected, TesmoLocalRendererGetName, TesmoRoomAddLocalRenderer_,
     TesmoRoomRemoveLocalRenderer_, TesmoRoomRemoveLocalRenderer, TesmoCallAddLocalRenderer_, TesmoCallRemoveLocalRenderer_,
     TesmoCallRemoveLocalRenderer},
};

// Runs at compile time. A row written with too few entries leaves null pointers behind, and this
// turns them into a build error instead of a call through null in RunOne.
constexpr bool EveryCallSet()
{
    for (const KindCalls &k : kCalls)
        if (k.setSelected == nullptr || k.name == nullptr || k.roomAdd == nullptr || k.roomRemove == nullptr ||
            k.roomRemovePlain == nullptr || k.callAdd == nullptr || k.callRemove == nullptr || k.callRemovePlain == nullptr)
            return false;
    return true;
}
static_assert(EveryCallSet(), "the routing calls every entry without a check");

const char *NameOf(int kind, const ZelSharedPtr *device)
{
    // For log lines only: no device reads as NONE, while a device whose name can't be had reads as
    // an empty text.
    if (device == nullptr || ZelSharedPtrGet(device) == nullptr) return "NONE";
    const ZelString *name = kCalls[kind].name(device);
    return name != nullptr ? ZelStringCStr(name) : "";
}

// A strong handle kept for later (moves only).
struct Held {
    ZelSharedPtr h{};
    Held() { ZelSharedPtrConstructEmpty(&h); }
    explicit Held(const ZelSharedPtr *from)
    {
        // A missing source or a failed copy ends as an empty handle, so the destructor can run on
        // it in either case. Users of a Held therefore test the handle's object rather than expect
        // a device.
        if (from == nullptr || ZelSharedPtrConstructCopy(&h, from) == nullptr) ZelSharedPtrConstructEmpty(&h);
    }
    // Takes the reference over without touching the count; the source must become empty, or both
    // destructors would release the same reference. The vector of Pending relies on this when it
    // grows.
    Held(Held &&o) noexcept : h(o.h) { ZelSharedPtrConstructEmpty(&o.h); }
    Held &operator=(Held &&o) noexcept
    {
        // The old handle moves into the source and is released when that one dies. In
        // SetDefaultCameraLocked that is the temporary, at the end of the assignment.
        std::swap(h, o.h);
        return *this;
    }
    Held(const Held &) = delete;
    ~Held() { ZelSharedPtrDestruct(&h); }
};

// The routing that waits for the endpoint mutex to go: one entry per add or remove of a device
// in every room and call, or a speaker's or an unselected microphone's reconfiguration after it.
enum class Route { Add, Remove, ForceRemove, ReconfigureSpeaker, ReconfigureMicrophone };
// Holds its own references to endpoint and device, because it runs after the caller may have
// cleared the slot or list entry that the device pointer came from.
struct Pending {
    Held endpoint;
    int kind;
    Held device;
    Route route;
};

// The routing of the thread's outermost selection call; inner calls append to it.
thread_local std::vector<Pending> *tPending = nullptr;

// Runs without the endpoint mutex. A reconfiguration goes to the device alone; the other routes go
// to each room and then each call of each user. With two users who have one room each and no
// calls, a single Add entry makes two roomAdd calls.
void RunOne(const Pending &p)
{
    if (p.route == Route::ReconfigureSpeaker) {
        TesmoLocalSpeakerReconfigureAsync(&p.device.h);
        return;
    }
    if (p.route == Route::ReconfigureMicrophone) {
        TesmoLocalMicrophoneReconfigureAsync(&p.device.h);
        return;
    }
    const KindCalls &k = kCalls[p.kind];
    // Anything that is neither Add nor Remove counts as ForceRemove here, since the two
    // reconfigure routes have returned above. A new route needs its own branch before this point.
    auto roomCall = p.route == Route::Add ? k.roomAdd : p.route == Route::Remove ? k.roomRemove : k.roomRemovePlain;
    auto callCall = p.route == Route::Add ? k.callAdd : p.route == Route::Remove ? k.callRemove : k.callRemovePlain;
    TesmoEndpointImpl *e = Impl(&p.endpoint.h);
    if (e == nullptr) return;
    ZelVector_TesmoObjectHandle users;
    ZelVector_TesmoObjectHandleConstruct(&users, e->allocator);
    // The users, rooms and calls are read now, not when the entry was queued, so the routing meets
    // those that exist once the mutex is free.
    TesmoEndpointGetUsers_(&p.endpoint.h, &users);
    for (ZelSharedPtr *user = users.begin; user != users.end; ++user) {
        ZelVector_TesmoObjectHandle list;
        ZelVector_TesmoObjectHandleConstruct(&list, e->allocator);
        TesmoUserGetRooms(user, &list);
        for (ZelSharedPtr *room = list.begin; room != list.end; ++room) roomCall(room, &p.device.h);
        // The vector is used again for the calls. Emptying it keeps rooms from being handed to
        // callCall, which the types wouldn't catch, as both are plain handles here.
        ZelVector_TesmoObjectHandleClear(&list);
        TesmoUserGetCalls(user, &list);
        for (ZelSharedPtr *call = list.begin; call != list.end; ++call) callCall(call, &p.device.h);
        ZelVector_TesmoObjectHandleDestruct(&list);
    }
    ZelVector_TesmoObjectHandleDestruct(&users);
}

// Declared before the endpoint mutex is taken, so that it runs the routing after the mutex went.
class Batch {
public:
    Batch()
    {
        // Only the first batch on a thread takes ownership. A nested one leaves tPending alone, so
        // its entries join the outer vector and wait until the outer caller has released its lock
        // as well.
        if (tPending == nullptr) {
            tPending = &own_;
            owner_ = true;
        }
    }
    ~Batch()
    {
        if (!owner_) return;
        // Cleared before the loop, so that a selection made from inside a room's callback opens a
        // new batch. Appending to own_ while it is walked could move its storage under the loop.
        tPending = nullptr;
        // A room may select again while it is routed to: its calls make their own batch.
        for (const Pending &p : own_) RunOne(p);
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    static void Add(const TesmoEndpoint *endpoint, int kind, const ZelSharedPtr *device, Route route)
    {
        // Needs a live Batch on this thread, as tPending is used unchecked. Each function that
        // ends in SelectLocked, UnselectLocked or SwitchLocked has to declare one first. Entries
        // run in the order they are added.
        tPending->push_back(Pending{Held(endpoint), kind, Held(device), route});
    }

private:
    std::vector<Pending> own_;
    bool owner_ = false;
};

template <class F>
void ForEach(ZelList_TesmoObjectHandle *list, F &&f)
{
    // The next pointer is read after the callback returns, so a callback must not erase the
    // element it was given. Code that erases, such as EraseFirst, has its own loop and leaves it
    // at once.
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node; it.node = it.node->next)
        f(&reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element);
}

// Every device of both lists once (the listed devices and the ones the application selected
// without the device managers), in that order. Valid under the endpoint mutex.
std::vector<const ZelSharedPtr *> Union(ZelList_TesmoObjectHandle *a, ZelList_TesmoObjectHandle *b)
{
    // The result points into the two lists instead of copying handles, so it is void once either
    // list changes.
    std::vector<const ZelSharedPtr *> out;
    const auto add = [&](const ZelSharedPtr *d) {
        // Devices are compared by the object they point at, since the two lists hold separate
        // handles to the same device. Lists of M1, M2 and M2, M3 give M1, M2, M3.
        for (const ZelSharedPtr *o : out)
            if (o->object == d->object) return;
        out.push_back(d);
    };
    ForEach(a, add);
    ForEach(b, add);
    return out;
}

bool Contains(ZelList_TesmoObjectHandle *list, const ZelSharedPtr *device)
{
    bool found = false;
    ForEach(list, [&](const ZelSharedPtr *d) { found = found || d->object == device->object; });
    return found;
}

// Takes out one entry at most and tells whether there was one. The iterator is dead after the
// erase, so the loop ends there.
bool EraseFirst(ZelList_TesmoObjectHandle *list, const ZelSharedPtr *device)
{
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node; it.node = it.node->next) {
        if (reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element.object != device->object) continue;
        ZelList_TesmoObjectHandleErase(list, it);
        return true;
    }
    return false;
}

// A null pointer equals nothing, not even another null. Two empty handles would compare equal,
// which is why callers look at the slot's present flag before they ask.
bool Same(const ZelSharedPtr *a, const ZelSharedPtr *b) { return a != nullptr && b != nullptr && a->object == b->object; }

void SlotSet(ZelSharedPtr *slot, ZelBool *present, const ZelSharedPtr *device)
{
    ZelSharedPtr copy;
    // Copied before the old content goes: the device passed in may be the slot's own handle, or
    // the slot may hold the last reference to it. The present flag follows the copy, so a failed
    // copy leaves a slot that is empty and marked so.
    if (device == nullptr || ZelSharedPtrConstructCopy(&copy, device) == nullptr) ZelSharedPtrConstructEmpty(&copy);
    ZelSharedPtrDestruct(slot);
    *slot = copy;
    *present = ZelSharedPtrGet(slot) != nullptr;
}

void SlotClear(ZelSharedPtr *slot, ZelBool *present)
{
    // The slot is made a valid empty handle again, because a later SlotSet or the endpoint's
    // destruction will destruct it once more.
    ZelSharedPtrDestruct(slot);
    ZelSharedPtrConstructEmpty(slot);
    *present = false;
}

// Every local renderer the endpoint knows: the selected ones, the views' and the composite one.
std::vector<const ZelSharedPtr *> Renderers(TesmoEndpointImpl *e)
{
    // The composite renderer is added only if it isn't among the others, so that a device is taken
    // off each renderer once.
    std::vector<const ZelSharedPtr *> out = Union(&e->advanced[kRenderer], &e->viewRenderers);
    if (e->compositeRendererAssigned) {
        bool seen = false;
        for (const ZelSharedPtr *o : out) seen = seen || o->object == e->compositeRenderer.object;
        if (!seen) out.push_back(&e->compositeRenderer);
    }
    return out;
}

// Under the endpoint mutex: whether the selected cameras show on the selected renderers now.
bool Previewed(const TesmoEndpointImpl *e)
{
    // Each media state has its own flag, and a state other than 1 or 2 shows no preview whatever
    // the flags say.
    return (e->mediaState == 1 && e->previewCameraInGreenRoom) || (e->mediaState == 2 && e->previewCameraLive);
}

void RaiseSelected(TesmoEndpointImpl *e, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device)
{
    // The device is null when the slot was emptied, so listeners must expect that. Listeners
    // registered without an onSelected are passed over.
    e->localDeviceListeners[kind].Raise(&e->self, [&](const TesmoEndpointLocalDeviceSlots &slots, ZelSharedPtr *self) {
        if (slots.onSelected != nullptr) slots.onSelected(self, device);
    });
}

// Under the endpoint mutex: the local half of a selection.
void RouteLocally(TesmoEndpointImpl *e, int kind, const ZelSharedPtr *device, ZelBool loopback)
{
    // Pairs the new device with the counterparts already selected. Since both sides of a pair do
    // this, the order of selection doesn't matter: a camera finds the renderers chosen before it,
    // and a renderer the cameras chosen before it.
    switch (kind) {
    case kCamera:
        if (Previewed(e)) ForEach(&e->advanced[kRenderer], [&](const ZelSharedPtr *r) { TesmoLocalCameraAddToLocalRenderer(device, r); });
        break;
    case kMicrophone:
        // The wish is kept on the microphone even outside the green room. A speaker selected
        // later, or a change of the media state, reads it back from there to decide whether to
        // join the two.
        TesmoLocalMicrophoneSetGreenRoomLoopback_(device, loopback);
        if (loopback && e->mediaState == 1)
            ForEach(&e->advanced[kSpeaker], [&](const ZelSharedPtr *s) { TesmoLocalMicrophoneAddToLocalSpeaker(device, s); });
        else
            TesmoLocalMicrophoneReconfigureAsync(device);
        break;
    case kSpeaker:
        if (e->mediaState == 1)
            ForEach(&e->advanced[kMicrophone], [&](const ZelSharedPtr *m) {
                // Only microphones that were selected with loopback are played on the new speaker;
                // the others would be heard without having asked for it.
                if (TesmoLocalMicrophoneGetGreenRoomLoopback_(m)) TesmoLocalMicrophoneAddToLocalSpeaker(m, device);
            });
        break;
    case kRenderer:
        if (Previewed(e)) ForEach(&e->advanced[kCamera], [&](const ZelSharedPtr *c) { TesmoLocalCameraAddToLocalRenderer(c, device); });
        break;
    default:
        break; // shares are not previewed locally
    }
}

// Under the endpoint mutex: the local half of an unselection.
void UnrouteLocally(TesmoEndpointImpl *e, int kind, const ZelSharedPtr *device)
{
    // Takes away more than RouteLocally adds: a device can also be shown by a view or joined to a
    // listed device that isn't selected, so the removal goes through those as well.
    switch (kind) {
    case kCamera:
        for (const ZelSharedPtr *r : Renderers(e)) TesmoLocalCameraRemoveFromLocalRenderer(device, r);
        break;
    case kMonitor:
        for (const ZelSharedPtr *r : Renderers(e)) TesmoLocalMonitorRemoveFromLocalRenderer(device, r);
        break;
    case kShare:
        for (const ZelSharedPtr *r : Renderers(e)) TesmoLocalWindowShareRemoveFromLocalRenderer(device, r);
        break;
    case kMicrophone:
        // Both lists are needed: the application may have selected a speaker that the device
        // managers don't list, and a listed speaker may be unselected by now.
        for (const ZelSharedPtr *s : Union(&e->localDevices[kSpeaker], &e->advanced[kSpeaker]))
            TesmoLocalMicrophoneRemoveFromLocalSpeaker(device, s);
        break;
    case kSpeaker:
        for (const ZelSharedPtr *m : Union(&e->localDevices[kMicrophone], &e->advanced[kMicrophone]))
            TesmoLocalMicrophoneRemoveFromLocalSpeaker(m, device);
        break;
    case kRenderer:
        // A renderer can show cameras, monitors and window shares, so all three kinds are taken
        // off it, although RouteLocally only ever puts cameras on.
        for (const ZelSharedPtr *c : Union(&e->localDevices[kCamera], &e->advanced[kCamera])) TesmoLocalCameraRemoveFromLocalRenderer(c, device);
        for (const ZelSharedPtr *m : Union(&e->localDevices[kMonitor], &e->advanced[kMonitor]))
            TesmoLocalMonitorRemoveFromLocalRenderer(m, device);
        for (const ZelSharedPtr *s : Union(&e->localDevices[kShare], &e->advanced[kShare]))
            TesmoLocalWindowShareRemoveFromLocalRenderer(s, device);
        break;
    default:
        break;
    }
}

void SelectLocked(const TesmoEndpoint *endpoint, TesmoEndpointImpl *e, int kind, const ZelSharedPtr *device, ZelBool loopback)
{
    // The flag is set before the local routing, because that may already ask a microphone to
    // reconfigure, and the job should find it selected.
    kCalls[kind].setSelected(device, true);
    RouteLocally(e, kind, device, loopback);
    // A failed append is only logged. The device is still routed, but it is missing from the list
    // that later rooms, previews and privacy changes go through.
    if (!ZelList_TesmoObjectHandlePushBack(&e->advanced[kind], device))
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s could not be kept in the selection", NameOf(kind, device));
    // A camera selected while the camera privacy is on stays listed but goes nowhere.
    if (!(kind == kCamera && e->privacy[kCamera])) Batch::Add(endpoint, kind, device, Route::Add);
    // Queued after the Add, so the speaker is reconfigured once the rooms and calls have it.
    if (kind == kSpeaker) Batch::Add(endpoint, kind, device, Route::ReconfigureSpeaker);
}

void UnselectLocked(const TesmoEndpoint *endpoint, TesmoEndpointImpl *e, int kind, const ZelSharedPtr *device, ZelBool force)
{
    UnrouteLocally(e, kind, device);
    kCalls[kind].setSelected(device, false);
    // Only the log line depends on the device having been in the list. The flag, the local removal
    // and the queued routing happen in any case, so unselecting a device that isn't selected still
    // tells the rooms.
    if (EraseFirst(&e->advanced[kind], device)) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, kCalls[kind].unselectText, NameOf(kind, device));
    // The entry copies the device handle, which lets the caller clear the slot that the pointer
    // leads to as soon as this function returns.
    Batch::Add(endpoint, kind, device, force ? Route::ForceRemove : Route::Remove);
    if (kind == kSpeaker) Batch::Add(endpoint, kind, device, Route::ReconfigureSpeaker);
    // The selection started the microphone's capture: unselected, it stops unless a room or a
    // call still sends it (nothing else tells it while no stream of it goes). Posted once it
    // reads as unselected and has left the rooms and calls: the job may run at once.
    if (kind == kMicrophone) Batch::Add(endpoint, kind, device, Route::ReconfigureMicrophone);
}

// Found by kind, so the order must follow the kind constants. The first %s is the device that
// leaves, the second the one that comes.
constexpr const char *kSwitchText[TESMO_ENDPOINT_LOCAL_Count_] = {
    "TesmoEndpointSwitchCameraSimple from %s to %s", "TesmoEndpointSwitchMicrophoneSimple from %s to %s",
    "TesmoEndpointSwitchMonitorSimple from %s to %s", "TesmoEndpointSwitchWindowSimple from %s to %s",
    "TesmoEndpointSwitchSpeakerSimple from %s to %s"};

// Under the endpoint mutex.
void SwitchLocked(const TesmoEndpoint *endpoint, TesmoEndpointImpl *e, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device,
                  ZelBool privacy)
{
    // An empty handle means the same as null from here on: clear the slot.
    if (device != nullptr && ZelSharedPtrGet(device) == nullptr) device = nullptr;
    ZelSharedPtr *slot = &e->selectedDevice[kind];
    ZelBool *present = &e->selectedPresent[kind];
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, kSwitchText[kind], *present ? NameOf(kind, slot) : "NONE", NameOf(kind, device));
    // Monitors and window shares have no privacy, so the parameter is ignored for them. With slot
    // A, a switch to A does nothing, a switch to null unselects A, and a switch to B unselects A
    // and then selects B. No listener is called when nothing changes.
    if (kind == kMonitor || kind == kShare) {
        if (*present ? Same(slot, device) : device == nullptr) return;
        if (*present) {
            // Unselected before the slot is cleared, since the device is read through the slot and
            // the slot may hold the last reference to it.
            UnselectLocked(endpoint, e, kind, slot, false);
            SlotClear(slot, present);
        }
        if (device != nullptr) {
            SlotSet(slot, present, device);
            SelectLocked(endpoint, e, kind, device, false);
        }
        RaiseSelected(e, kind, device);
        return;
    }
    if (kind == kMicrophone) {
        // A microphone under privacy stays selected and is only paused, so the same device needs
        // no new routing. It is paused or resumed only when the flag really flips, and the old
        // flag is therefore compared before it is overwritten.
        if (*present && Same(slot, device)) {
            if (privacy && !e->privacy[kind]) TesmoLocalMicrophonePause(slot);
            if (!privacy && e->privacy[kind]) TesmoLocalMicrophoneResume(slot);
            e->privacy[kind] = privacy;
            return;
        }
        if (*present) {
            UnselectLocked(endpoint, e, kind, slot, false);
            SlotClear(slot, present);
        }
        e->privacy[kind] = privacy;
        if (device != nullptr) {
            SlotSet(slot, present, device);
            SelectLocked(endpoint, e, kind, device, false);
            // A new microphone is put in the wanted state even if the flag didn't change: it may
            // come from earlier use paused or running, and the flag speaks of the kind, not of
            // this device.
            if (privacy) TesmoLocalMicrophonePause(device);
            else TesmoLocalMicrophoneResume(device);
        }
        RaiseSelected(e, kind, device);
        return;
    }
    // Cameras and speakers: privacy takes the device out of the advanced selection.
    if (device != nullptr && *present && Same(slot, device)) {
        // The same device with the same privacy falls through both tests and nothing happens. From
        // on to off it is selected again, from off to on it is unselected; either way it keeps its
        // slot and no listener is called.
        const bool was = e->privacy[kind];
        // Stored first: a camera selected under privacy goes nowhere.
        e->privacy[kind] = privacy;
        if (was && !privacy) SelectLocked(endpoint, e, kind, slot, false);
        if (!was && privacy) UnselectLocked(endpoint, e, kind, slot, false);
        return;
    }
    if (*present) {
        // Under privacy the slot's device has already left the advanced selection, so there is
        // nothing to undo and only the slot is emptied.
        if (!e->privacy[kind]) UnselectLocked(endpoint, e, kind, slot, false);
        SlotClear(slot, present);
    }
    e->privacy[kind] = privacy;
    if (device != nullptr) {
        SlotSet(slot, present, device);
        // Under privacy the device is only remembered in the slot. Turning privacy off later takes
        // the same-device branch above, which selects it then.
        if (!privacy) SelectLocked(endpoint, e, kind, device, false);
    }
    RaiseSelected(e, kind, device);
}

// Under the endpoint mutex: the next device of the kind's list.
ZelBool CycleLocked(const TesmoEndpoint *endpoint, TesmoEndpointImpl *e, TesmoEndpointLocalKind_ kind)
{
    ZelList_TesmoObjectHandle *list = &e->localDevices[kind];
    std::vector<const ZelSharedPtr *> all;
    ForEach(list, [&](const ZelSharedPtr *d) { all.push_back(d); });
    // With nothing to step to, the slot is left as it is and the answer tells whether it holds a
    // device.
    if (all.empty()) return e->selectedPresent[kind];
    const ZelSharedPtr *chosen = nullptr;
    // The list's size stands for not found. The search gives up that value at the first match, and
    // it remains if nothing is selected or the selected device is not listed.
    std::size_t at = all.size();
    if (e->selectedPresent[kind])
        for (std::size_t i = 0; i < all.size() && at == all.size(); ++i)
            if (Same(all[i], &e->selectedDevice[kind])) at = i;
    if (at < all.size()) {
        // Goes forward from the current device and wraps to the first one past the end. With A, B,
        // C listed, B leads to C and C leads to A. For cameras the forward search passes over
        // suspended ones. A lone device leads to itself, which SwitchLocked treats as no change.
        for (std::size_t i = at + 1; i < all.size() && chosen == nullptr; ++i)
            if (kind != kCamera || !TesmoLocalCameraIsSuspended(all[i])) chosen = all[i];
        if (chosen == nullptr) chosen = all.front();
    } else {
        // Without a current position the default device is taken if it is still listed, otherwise
        // the first one.
        chosen = e->defaultPresent[kind] && Contains(list, &e->defaultDevice[kind]) ? &e->defaultDevice[kind] : all.front();
    }
    // The switch may release the slot's reference: the chosen device is held for it.
    Held keep(chosen);
    SwitchLocked(endpoint, e, kind, &keep.h, e->privacy[kind]);
    return e->selectedPresent[kind];
}

void SetDefaultCameraLocked(const TesmoEndpoint *endpoint, TesmoEndpointImpl *e, const ZelSharedPtr *camera)
{
    Held chosen(camera);
    if (camera == nullptr || ZelSharedPtrGet(camera) == nullptr) {
        // Without a given camera, the last one listed that isn't suspended is taken. With C1, C2
        // and a suspended C3, that is C2.
        const ZelSharedPtr *last = nullptr;
        ForEach(&e->localDevices[kCamera], [&](const ZelSharedPtr *c) {
            if (!TesmoLocalCameraIsSuspended(c)) last = c;
        });
        chosen = Held(last);
    }
    if (ZelSharedPtrGet(&chosen.h) != nullptr) SlotSet(&e->defaultDevice[kCamera], &e->defaultPresent[kCamera], &chosen.h);
    else SlotClear(&e->defaultDevice[kCamera], &e->defaultPresent[kCamera]);
    // The selection moves together with the default, and with the privacy that is set now. If no
    // camera qualified, null empties the slot too.
    SwitchLocked(endpoint, e, TESMO_ENDPOINT_LOCAL_Camera, ZelSharedPtrGet(&chosen.h) != nullptr ? &chosen.h : nullptr, e->privacy[kCamera]);
}

// Detaching views from a device that went (cameras and window shares).
void DetachViews(TesmoEndpointImpl *e, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device)
{
    // The device event handler calls this with the endpoint mutex held, so the view mutex is the
    // inner one of the two. Code that holds the view mutex must not wait for the endpoint mutex,
    // or two threads could block each other.
    Locked lock(&e->viewMutex);
    ForEach(&e->viewRenderers, [&](const ZelSharedPtr *renderer) {
        auto *shown = static_cast<TesmoDevice *>(TesmoLocalRendererGetUserData(renderer));
        // A view that shows nothing has no user data. The returns in this callback only pass on to
        // the next view.
        if (shown == nullptr) return;
        TesmoDevice wrapper;
        // The device is wrapped so that it can be compared with what the view shows. The kind is
        // cast straight to the device type, so the values of the two enums have to agree for
        // cameras and window shares.
        if (TesmoDeviceConstruct_(&wrapper, device, TesmoDeviceType(kind), e->allocator) == nullptr) return;
        if (TesmoDeviceDerivedEqual(shown, &wrapper)) {
            // The order matters: the wrapper is needed to take the device off the renderer, then
            // it is destructed and its memory freed. The user data is cleared last, so that nobody
            // finds the freed pointer; the view itself stays, empty.
            TesmoDeviceRemoveFromLocalRenderer(shown, renderer);
            TesmoDeviceDestruct(shown);
            ZelAllocatorDeallocate(e->allocator, shown, sizeof *shown);
            TesmoLocalRendererSetUserData(renderer, nullptr);
        }
        TesmoDeviceDestruct(&wrapper);
    });
}

bool HasMember(const char *name)
{
    // Only the presence of the member counts. An option given as false or 0 is on as well.
    const ZelJson *options = TesmoClientGetExperimentalOptions_();
    return options != nullptr && ZelJsonObjectGetMember(options, name) != nullptr;
}

} // namespace

void TesmoEndpointSelectionConstruct_(TesmoEndpointImpl *e)
{
    for (auto &list : e->advanced) ZelList_TesmoObjectHandleConstruct(&list, e->allocator);
    // The slots start as valid empty handles because SlotSet and the destruction both destruct
    // them without asking. Following the default starts on and ends when the application picks or
    // cycles a device itself.
    for (int k = 0; k < TESMO_ENDPOINT_LOCAL_Count_; ++k) {
        ZelSharedPtrConstructEmpty(&e->selectedDevice[k]);
        ZelSharedPtrConstructEmpty(&e->defaultDevice[k]);
        e->selectedPresent[k] = e->defaultPresent[k] = false;
        e->followDefault[k] = true;
        e->privacy[k] = false;
    }
    e->previewCameraInGreenRoom = e->previewCameraLive = true;
    ZelList_TesmoObjectHandleConstruct(&e->viewRenderers, e->allocator);
    e->compositeRendererAssigned = false;
    ZelSharedPtrConstructEmpty(&e->compositeRenderer);
    e->compositeRemoteSources = 0;
}

void TesmoEndpointSelectionDestruct_(TesmoEndpointImpl *e)
{
    // A capturing microphone holds itself and its sender thread until a reconfiguration on this
    // endpoint's work thread stops it, and after the endpoint none can: every microphone the
    // endpoint lists or selected stops here and lets its capturer go (the device managers'
    // own are already disabled), so that its thread, its queued frames and the microphone end
    // with its last handle. Disabled outside the mutex: the stop joins the sender thread.
    std::vector<ZelSharedPtr> microphones;
    {
        Locked lock(&e->mutex);
        for (const ZelSharedPtr *m : Union(&e->localDevices[kMicrophone], &e->advanced[kMicrophone])) {
            ZelSharedPtr copy;
            // The vector holds bare handles with no destructor of their own, so each copy is
            // released by hand in the loop below. The copies keep the microphones alive once the
            // mutex, and with it the pointers from Union, is gone.
            if (ZelSharedPtrConstructCopy(&copy, m) != nullptr) microphones.push_back(copy);
        }
    }
    for (ZelSharedPtr &m : microphones) {
        TesmoLocalMicrophoneDisable(&m);
        ZelSharedPtrDestruct(&m);
    }
    ForEach(&e->viewRenderers, [&](const ZelSharedPtr *renderer) {
        // The shown device leaves before its renderer is disabled, and the wrapper is freed here
        // because the view's user data owns it.
        if (auto *shown = static_cast<TesmoDevice *>(TesmoLocalRendererGetUserData(renderer))) {
            TesmoDeviceRemoveFromLocalRenderer(shown, renderer);
            TesmoDeviceDestruct(shown);
            ZelAllocatorDeallocate(e->allocator, shown, sizeof *shown);
            TesmoLocalRendererSetUserData(renderer, nullptr);
        }
        TesmoLocalRendererDisable(renderer);
    });
    ZelList_TesmoObjectHandleDestruct(&e->viewRenderers);
    if (e->compositeRendererAssigned) TesmoLocalRendererDisable(&e->compositeRenderer);
    ZelSharedPtrDestruct(&e->compositeRenderer);
    for (int k = TESMO_ENDPOINT_LOCAL_Count_; k > 0; --k) {
        ZelSharedPtrDestruct(&e->defaultDevice[k - 1]);
        ZelSharedPtrDestruct(&e->selectedDevice[k - 1]);
    }
    for (auto &list : e->advanced) ZelList_TesmoObjectHandleDestruct(&list);
}

void TesmoEndpointSelectAdvanced_(const TesmoEndpoint *endpoint, int kind, const ZelSharedPtr *device, ZelBool greenRoomLoopback)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    // The kind is checked because it indexes both kCalls and the advanced lists. A bad call is
    // dropped without a word.
    if (e == nullptr || device == nullptr || ZelSharedPtrGet(device) == nullptr || kind < 0 || kind >= kKinds) return;
    Batch batch;
    Locked lock(&e->mutex);
    SelectLocked(endpoint, e, kind, device, greenRoomLoopback);
}

// With force, the rooms and calls get the plain remove in place of the endpoint-facing one; the
// local part is the same either way.
void TesmoEndpointUnselectAdvanced_(const TesmoEndpoint *endpoint, int kind, const ZelSharedPtr *device, ZelBool force)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || device == nullptr || ZelSharedPtrGet(device) == nullptr || kind < 0 || kind >= kKinds) return;
    Batch batch;
    Locked lock(&e->mutex);
    UnselectLocked(endpoint, e, kind, device, force);
}

// Leaves followDefault as it is, unlike SelectSimple, so the slot can still move with the default
// device afterwards.
void TesmoEndpointSwitchSimple_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device, ZelBool privacy)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Batch batch;
    Locked lock(&e->mutex);
    SwitchLocked(endpoint, e, kind, device, privacy);
}

// Steps without ending the following of the default, which the public cycle calls do end.
ZelBool TesmoEndpointCycle_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Batch batch;
    Locked lock(&e->mutex);
    return CycleLocked(endpoint, e, kind);
}

void TesmoEndpointSetDefaultCamera_(const TesmoEndpoint *endpoint, const TesmoLocalCamera *camera)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Batch batch;
    Locked lock(&e->mutex);
    SetDefaultCameraLocked(endpoint, e, camera);
}

ZelBool TesmoEndpointGetSelected_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, ZelSharedPtr *device)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    // The caller gets a handle of its own and has to destruct it. It is constructed in place, so
    // the target must not already hold a reference. False means an empty slot or a failed copy.
    if (!e->selectedPresent[kind]) return false;
    return ZelSharedPtrConstructCopy(device, &e->selectedDevice[kind]) != nullptr;
}

ZelBool TesmoEndpointGetDefault_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, ZelSharedPtr *device)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    if (!e->defaultPresent[kind]) return false;
    return ZelSharedPtrConstructCopy(device, &e->defaultDevice[kind]) != nullptr;
}

ZelSizeT TesmoEndpointGetAdvancedCount_(const TesmoEndpoint *endpoint, int kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    ZelSizeT n = 0;
    // Counts list entries, so a device that was selected twice counts twice.
    ForEach(&e->advanced[kind], [&](const ZelSharedPtr *) { ++n; });
    return n;
}

void TesmoEndpointSelectionOnDeviceEvent_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device,
                                          TesmoDeviceState state)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Batch batch;
    Locked lock(&e->mutex);
    const bool follow = e->followDefault[kind];
    switch (kind) {
    case TESMO_ENDPOINT_LOCAL_Camera:
        if (state == TESMO_DEVICESTATE_Added) {
            // While the default is followed, each usable camera that is added becomes both the
            // default and the selected one, so the latest wins.
            if (!TesmoLocalCameraIsSuspended(device) && follow) SetDefaultCameraLocked(endpoint, e, device);
            if (HasMember("PTZ")) {
                TesmoLocalCameraShowCameraControl(device, true);
                TesmoLocalCameraAllowRemoteCameraControl(device, true);
            }
            if (HasMember("4K")) TesmoLocalCameraSetMaxConstraint(device, 3840, 2160, 0);
        } else if (state == TESMO_DEVICESTATE_Removed) {
            // The default is handled before the selection. If following moves the slot to another
            // camera here, the next test no longer matches and the removed camera isn't unselected
            // a second time.
            if (e->defaultPresent[kind] && Same(&e->defaultDevice[kind], device)) {
                SlotClear(&e->defaultDevice[kind], &e->defaultPresent[kind]);
                if (follow) SetDefaultCameraLocked(endpoint, e, nullptr);
            }
            if (e->selectedPresent[kind] && Same(&e->selectedDevice[kind], device)) {
                // The camera leaves every room before the slot lets it go.
                if (!e->privacy[kind]) UnselectLocked(endpoint, e, kind, device, false);
                SlotClear(&e->selectedDevice[kind], &e->selectedPresent[kind]);
                // A remaining default takes the slot, with the privacy kept. Without one, a new
                // default is looked for and selected, even if the application had chosen the
                // removed camera itself.
                if (e->defaultPresent[kind]) {
                    Held fallback(&e->defaultDevice[kind]);
                    SwitchLocked(endpoint, e, kind, &fallback.h, e->privacy[kind]);
                } else {
                    SetDefaultCameraLocked(endpoint, e, nullptr);
                }
            }
            DetachViews(e, kind, device);
        } else if (state == TESMO_DEVICESTATE_Suspended) {
            // A suspended default hands over to another usable camera, but only while the default
            // is followed. The suspended camera is asked to reconfigure in both cases.
            if (follow && e->defaultPresent[kind] && Same(&e->defaultDevice[kind], device)) SetDefaultCameraLocked(endpoint, e, nullptr);
            TesmoLocalCameraScheduleReconfigure(device);
        } else if (state == TESMO_DEVICESTATE_Unsuspended) {
            // While the default is followed, a camera that comes back takes over as default and
            // selection, just like one newly added.
            if (follow) SetDefaultCameraLocked(endpoint, e, device);
            TesmoLocalCameraScheduleReconfigure(device);
        } else if (state == TESMO_DEVICESTATE_InUse || state == TESMO_DEVICESTATE_Available) {
            TesmoLocalCameraScheduleReconfigure(device);
        }
        break;
    case TESMO_ENDPOINT_LOCAL_Microphone:
    case TESMO_ENDPOINT_LOCAL_Speaker:
        if (state == TESMO_DEVICESTATE_Removed) {
            // The default leaving clears the selection only when it was the selected device; the
            // selected device leaving falls back on the default, which then stays selected.
            if (e->defaultPresent[kind] && Same(&e->defaultDevice[kind], device)) SlotClear(&e->defaultDevice[kind], &e->defaultPresent[kind]);
            if (e->selectedPresent[kind] && Same(&e->selectedDevice[kind], device)) {
                // The default is cleared first, so if the removed device was both default and
                // selected, the fallback is empty and the slot ends empty. The fallback is held
                // because the switch changes slots while it uses the handle.
                Held fallback(e->defaultPresent[kind] ? &e->defaultDevice[kind] : nullptr);
                SwitchLocked(endpoint, e, kind, ZelSharedPtrGet(&fallback.h) != nullptr ? &fallback.h : nullptr, e->privacy[kind]);
            }
        } else if (state == TESMO_DEVICESTATE_DefaultChanged && follow) {
            SlotSet(&e->defaultDevice[kind], &e->defaultPresent[kind], device);
            SwitchLocked(endpoint, e, kind, device, e->privacy[kind]);
        }
        break;
    case TESMO_ENDPOINT_LOCAL_Monitor:
    case TESMO_ENDPOINT_LOCAL_WindowShare:
        if (state == TESMO_DEVICESTATE_Removed) {
            // There is no fallback for these kinds: the slot is emptied and listeners hear null.
            if (e->selectedPresent[kind] && Same(&e->selectedDevice[kind], device)) SwitchLocked(endpoint, e, kind, nullptr, false);
            if (kind == TESMO_ENDPOINT_LOCAL_WindowShare) DetachViews(e, kind, device);
        }
        break;
    default:
        break;
    }
}

// The media state (1 green room, 2 live) decides the local previews and the green-room
// loopback of the selected microphones.
void TesmoEndpointSetMediaState_(const TesmoEndpoint *endpoint, ZelInt32 state)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->mutex);
    // Stored first, since Previewed decides by it.
    e->mediaState = state;
    const bool preview = Previewed(e);
    // Goes through each pair of selected renderer and selected camera. Going live with only the
    // green-room preview on therefore takes the cameras off, and returning to state 1 puts them
    // back.
    ForEach(&e->advanced[kRenderer], [&](const ZelSharedPtr *r) {
        ForEach(&e->advanced[kCamera], [&](const ZelSharedPtr *c) {
            if (preview) TesmoLocalCameraAddToLocalRenderer(c, r);
            else TesmoLocalCameraRemoveFromLocalRenderer(c, r);
        });
        ForEach(&e->advanced[kMonitor], [&](const ZelSharedPtr *m) { TesmoLocalMonitorRemoveFromLocalRenderer(m, r); });
        ForEach(&e->advanced[kShare], [&](const ZelSharedPtr *s) { TesmoLocalWindowShareRemoveFromLocalRenderer(s, r); });
    });
    const auto microphones = Union(&e->localDevices[kMicrophone], &e->advanced[kMicrophone]);
    ForEach(&e->advanced[kSpeaker], [&](const ZelSharedPtr *s) {
        for (const ZelSharedPtr *m : microphones) {
            // Loopback exists in state 1 only. On the change to live, each microphone is taken off
            // the selected speakers, whatever its loopback wish; the wish itself stays for the
            // next green room.
            if (state == 1 && TesmoLocalMicrophoneGetGreenRoomLoopback_(m)) TesmoLocalMicrophoneAddToLocalSpeaker(m, s);
            else TesmoLocalMicrophoneRemoveFromLocalSpeaker(m, s);
        }
    });
}

ZelBool TesmoEndpointOnMediaFailed_(const TesmoEndpoint *endpoint)
{
    // The endpoint mutex isn't taken here, because the rooms and calls are free to call back into
    // the endpoint while they shut down.
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return true;
    ZelVector_TesmoObjectHandle users;
    ZelVector_TesmoObjectHandleConstruct(&users, e->allocator);
    TesmoEndpointGetUsers_(endpoint, &users);
    for (ZelSharedPtr *user = users.begin; user != users.end; ++user) {
        ZelVector_TesmoObjectHandle list;
        ZelVector_TesmoObjectHandleConstruct(&list, e->allocator);
        TesmoUserGetRooms(user, &list);
        for (ZelSharedPtr *room = list.begin; room != list.end; ++room) {
            // The reason is reported before the media is disabled, and likewise for calls before
            // they hang up, so the failure is known by the time the shutdown runs.
            TesmoRoomReportMediaFailed_(room, TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost);
            TesmoRoomDisableMedia(room);
        }
        ZelVector_TesmoObjectHandleClear(&list);
        TesmoUserGetCalls(user, &list);
        for (ZelSharedPtr *call = list.begin; call != list.end; ++call) {
            TesmoCallReportEnded_(call, TESMO_CALLENDREASON_ConnectionFailed);
            TesmoCallHangUp_(call);
        }
        ZelVector_TesmoObjectHandleDestruct(&list);
    }
    ZelVector_TesmoObjectHandleDestruct(&users);
    return true;
}

void TesmoEndpointRouteSelectedToRoom_(const TesmoEndpoint *endpoint, const ZelSharedPtr *room)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || room == nullptr || ZelSharedPtrGet(room) == nullptr) return;
    // Gives one room what is selected already, which the queued routing of earlier selections
    // couldn't do. The devices are held and the mutex is released before the room is called, as in
    // a batch.
    std::vector<std::pair<int, Held>> selected;
    {
        Locked lock(&e->mutex);
        for (int kind = 0; kind < kKinds; ++kind) {
            // Same rule as in SelectLocked: under camera privacy the cameras stay listed but don't
            // reach a room. SetPrivacy queues them when it is turned off.
            if (kind == kCamera && e->privacy[kCamera]) continue;
            ForEach(&e->advanced[kind], [&](const ZelSharedPtr *d) { selected.emplace_back(kind, Held(d)); });
        }
    }
    for (const auto &[kind, device] : selected)
        kCalls[kind].roomAdd(const_cast<ZelSharedPtr *>(room), &device.h);
}

void TesmoEndpointRouteSelectedToCall_(const TesmoEndpoint *endpoint, const ZelSharedPtr *call)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || call == nullptr || ZelSharedPtrGet(call) == nullptr) return;
    // The call's counterpart of the routing above, with the same privacy rule and the same release
    // of the mutex before the first call out.
    std::vector<std::pair<int, Held>> selected;
    {
        Locked lock(&e->mutex);
        for (int kind = 0; kind < kKinds; ++kind) {
            if (kind == kCamera && e->privacy[kCamera]) continue;
            ForEach(&e->advanced[kind], [&](const ZelSharedPtr *d) { selected.emplace_back(kind, Held(d)); });
        }
    }
    for (const auto &[kind, device] : selected)
        kCalls[kind].callAdd(const_cast<ZelSharedPtr *>(call), &device.h);
}

extern "C" {

ZelBool TesmoEndpointSetMode(TesmoEndpoint *endpoint, TesmoEndpointMode mode)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || mode < TESMO_ENDPOINTMODE_Default || mode > TESMO_ENDPOINTMODE_Background) return false;
    // To be called with the view mutex held. An assigned composite renderer stands in for the
    // views, so only one of the two sides is paused or resumed.
    const auto eachView = [&](void (*apply)(const TesmoLocalRenderer *)) {
        if (e->compositeRendererAssigned) apply(&e->compositeRenderer);
        else ForEach(&e->viewRenderers, [&](const ZelSharedPtr *r) { apply(r); });
    };
    if (mode == TESMO_ENDPOINTMODE_Background) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetMode TESMO_ENDPOINTMODE_Background");
        Locked lock(&e->viewMutex);
        e->mode = TESMO_ENDPOINTMODE_Background;
        eachView(TesmoLocalRendererPause);
        return true;
    }
    if (mode == TESMO_ENDPOINTMODE_Default) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetMode TESMO_ENDPOINTMODE_Default");
        Locked lock(&e->viewMutex);
        e->mode = TESMO_ENDPOINTMODE_Default;
    }
    // Default goes on as Foreground and ends there.
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetMode TESMO_ENDPOINTMODE_Foreground");
    {
        // The view mutex is given back at the end of this block, before the endpoint mutex is
        // taken below. The device events nest them the other way round, endpoint mutex first.
        Locked lock(&e->viewMutex);
        eachView(TesmoLocalRendererResume);
        e->mode = TESMO_ENDPOINTMODE_Foreground;
    }
    // A camera stopped in the background starts again.
    Locked lock(&e->mutex);
    // Only the camera in the simple slot is asked; cameras selected only through the advanced
    // calls are not.
    if (e->selectedPresent[kCamera]) TesmoLocalCameraScheduleReconfigure(&e->selectedDevice[kCamera]);
    return true;
}

TesmoEndpointMode TesmoEndpointGetMode(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->viewMutex);
    return TesmoEndpointMode(e->mode);
}

} // extern "C"

void TesmoEndpointSetMediaGreenRoom(const TesmoEndpoint *endpoint)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetMediaGreenRoom");
    TesmoVirtualManagersSetMediaState_(endpoint, 1);
    TesmoEndpointSetMediaState_(endpoint, 1);
}

void TesmoEndpointSetMediaLive(const TesmoEndpoint *endpoint, TesmoRoom *room)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointSetMediaLive");
    TesmoEndpointSetMediaState_(endpoint, 2);
    TesmoVirtualManagersSetMediaState_(endpoint, 2);
    // The endpoint goes live without a room too; only the limits below need one.
    if (room == nullptr) return;
    // A live room mixes at most three speakers.
    TesmoRoomSetMaxAudioSources_(room, 3);
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    ZelUint32 sources = 0;
    bool composite = false;
    {
        // Both values are read under one lock so that they belong together, and the room is called
        // after it is released.
        Locked lock(&e->viewMutex);
        composite = e->compositeRendererAssigned;
        sources = e->compositeRemoteSources;
    }
    // The composite renderer's own number of remote sources limits what the room sends it. With
    // individual views the room's limit is left alone.
    if (composite) TesmoRoomSetMaxVideoSources(room, sources);
}

extern "C" {

// Makes the six public unselect calls, all without force. The kind is named in each use, so their
// order is free, but a wrong one would compile, because the device types are all the same handle.
#define TESMO_ENDPOINT_ADVANCED_(Kind, T, index)                                                                   \
    void TesmoEndpointLocal##Kind##UnselectAdvanced(TesmoEndpoint *endpoint, const T *device)                     \
    {                                                                                                             \
        TesmoEndpointUnselectAdvanced_(endpoint, index, device, false);                                          \
    }
TESMO_ENDPOINT_ADVANCED_(Camera, TesmoLocalCamera, kCamera)
TESMO_ENDPOINT_ADVANCED_(Microphone, TesmoLocalMicrophone, kMicrophone)
TESMO_ENDPOINT_ADVANCED_(Speaker, TesmoLocalSpeaker, kSpeaker)
TESMO_ENDPOINT_ADVANCED_(WindowShare, TesmoLocalWindowShare, kShare)
TESMO_ENDPOINT_ADVANCED_(Monitor, TesmoLocalMonitor, kMonitor)
TESMO_ENDPOINT_ADVANCED_(Renderer, TesmoLocalRenderer, kRenderer)
#undef TESMO_ENDPOINT_ADVANCED_

void TesmoEndpointLocalCameraSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalCamera *camera)
{
    TesmoEndpointSelectAdvanced_(endpoint, kCamera, camera, false);
}
void TesmoEndpointLocalMicrophoneSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone, ZelBool greenRoomLoopback)
{
    // The only kind that passes a loopback wish on; the others have no use for it and give false.
    TesmoEndpointSelectAdvanced_(endpoint, kMicrophone, microphone, greenRoomLoopback);
}
void TesmoEndpointLocalSpeakerSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker)
{
    TesmoEndpointSelectAdvanced_(endpoint, kSpeaker, speaker, false);
}
void TesmoEndpointLocalWindowShareSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalWindowShare *windowShare)
{
    TesmoEndpointSelectAdvanced_(endpoint, kShare, windowShare, false);
}
void TesmoEndpointLocalMonitorSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor)
{
    TesmoEndpointSelectAdvanced_(endpoint, kMonitor, monitor, false);
}
void TesmoEndpointLocalRendererSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalRenderer *renderer)
{
    TesmoEndpointSelectAdvanced_(endpoint, kRenderer, renderer, false);
}

} // extern "C"

namespace {
ZelBool SelectSimple(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Batch batch;
    Locked lock(&e->mutex);
    // The application's own choice ends the following: a later default change or a newly added
    // camera no longer moves the slot. A null device is a choice too, and empties it.
    e->followDefault[kind] = false;
    SwitchLocked(endpoint, e, kind, device, e->privacy[kind]);
    return true;
}
ZelBool SelectDefault(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Batch batch;
    Locked lock(&e->mutex);
    // Set before the check for a default. Without one the answer is false, but the next default
    // that is reported is followed.
    e->followDefault[kind] = true;
    if (!e->defaultPresent[kind]) return false;
    // Held because the switch works on the slots while it still reads this handle.
    Held target(&e->defaultDevice[kind]);
    SwitchLocked(endpoint, e, kind, &target.h, e->privacy[kind]);
    return true;
}
ZelBool Cycle(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Batch batch;
    Locked lock(&e->mutex);
    // Ends the following even when the list turns out to be empty.
    e->followDefault[kind] = false;
    return CycleLocked(endpoint, e, kind);
}
ZelBool SetPrivacy(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, ZelBool privacy)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Batch batch;
    Locked lock(&e->mutex);
    // Read before the switch, which stores the new flag itself; afterwards the change could no
    // longer be seen.
    const bool was = e->privacy[kind];
    bool selected = false;
    if (e->selectedPresent[kind]) {
        Held same(&e->selectedDevice[kind]);
        SwitchLocked(endpoint, e, kind, &same.h, privacy);
        selected = true;
    }
    // Needed when the slot is empty, as no switch has stored the flag then. A device put in the
    // slot later is treated by it.
    e->privacy[kind] = privacy;
    if (was == bool(privacy)) return selected;
    // Privacy holds for every device of the kind the application selected, not only the slot's:
    // no other selected camera keeps sending, no other selected microphone keeps capturing.
    ForEach(&e->advanced[kind], [&](const ZelSharedPtr *d) {
        // The slot's device was dealt with by the switch. A microphone is still in this list under
        // privacy and would otherwise be paused twice.
        if (e->selectedPresent[kind] && Same(d, &e->selectedDevice[kind])) return;
        if (kind == kMicrophone) {
            if (privacy) TesmoLocalMicrophonePause(d);
            else TesmoLocalMicrophoneResume(d);
        } else if (kind == kCamera) {
            // The other cameras stay in the list and are only taken from the rooms and calls, or
            // given back to them. Speakers match neither branch, so speaker privacy acts on the
            // slot's device alone.
            Batch::Add(endpoint, kind, d, privacy ? Route::Remove : Route::Add);
        }
    });
    // Tells whether the slot held a device, not whether privacy was stored: false with a live
    // endpoint still means the flag is set.
    return selected;
}
} // namespace

extern "C" {

ZelBool TesmoEndpointSelectLocalCamera(TesmoEndpoint *endpoint, const TesmoLocalCamera *camera)
{
    return SelectSimple(endpoint, TESMO_ENDPOINT_LOCAL_Camera, camera);
}
ZelBool TesmoEndpointSelectLocalMicrophone(TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone)
{
    return SelectSimple(endpoint, TESMO_ENDPOINT_LOCAL_Microphone, microphone);
}
ZelBool TesmoEndpointSelectLocalSpeaker(TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker)
{
    return SelectSimple(endpoint, TESMO_ENDPOINT_LOCAL_Speaker, speaker);
}
ZelBool TesmoEndpointSelectLocalMonitor(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor)
{
    // Monitors and window shares have no default to follow and no privacy, so this goes straight
    // to the switch. The answer only tells whether there is an endpoint.
    TesmoEndpointSwitchSimple_(endpoint, TESMO_ENDPOINT_LOCAL_Monitor, monitor, false);
    return Impl(endpoint) != nullptr;
}
ZelBool TesmoEndpointSelectLocalWindowShare(TesmoEndpoint *endpoint, const TesmoLocalWindowShare *windowShare)
{
    TesmoEndpointSwitchSimple_(endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, windowShare, false);
    return Impl(endpoint) != nullptr;
}
ZelBool TesmoEndpointSelectDefaultCamera(TesmoEndpoint *endpoint) { return SelectDefault(endpoint, TESMO_ENDPOINT_LOCAL_Camera); }
ZelBool TesmoEndpointSelectDefaultMicrophone(TesmoEndpoint *endpoint) { return SelectDefault(endpoint, TESMO_ENDPOINT_LOCAL_Microphone); }
ZelBool TesmoEndpointSelectDefaultSpeaker(TesmoEndpoint *endpoint) { return SelectDefault(endpoint, TESMO_ENDPOINT_LOCAL_Speaker); }
ZelBool TesmoEndpointCycleCamera(TesmoEndpoint *endpoint) { return Cycle(endpoint, TESMO_ENDPOINT_LOCAL_Camera); }
ZelBool TesmoEndpointCycleMicrophone(TesmoEndpoint *endpoint) { return Cycle(endpoint, TESMO_ENDPOINT_LOCAL_Microphone); }
ZelBool TesmoEndpointCycleSpeaker(TesmoEndpoint *endpoint) { return Cycle(endpoint, TESMO_ENDPOINT_LOCAL_Speaker); }
ZelBool TesmoEndpointSetCameraPrivacy(TesmoEndpoint *endpoint, ZelBool privacy)
{
    return SetPrivacy(endpoint, TESMO_ENDPOINT_LOCAL_Camera, privacy);
}
ZelBool TesmoEndpointSetMicrophonePrivacy(TesmoEndpoint *endpoint, ZelBool privacy)
{
    return SetPrivacy(endpoint, TESMO_ENDPOINT_LOCAL_Microphone, privacy);
}
ZelBool TesmoEndpointSetSpeakerPrivacy(TesmoEndpoint *endpoint, ZelBool privacy)
{
    return SetPrivacy(endpoint, TESMO_ENDPOINT_LOCAL_Speaker, privacy);
}

ZelBool TesmoEndpointShowPreview(TesmoEndpoint *endpoint, ZelBool show)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->mutex);
    // The flags hold for renderers and cameras selected later too, whether or not a pair is
    // shown now.
    e->previewCameraLive = e->previewCameraInGreenRoom = show;
    // Brings the pairs selected so far in line at once. Later ones take the flags through
    // Previewed, when a device is selected or the media state changes.
    ForEach(&e->advanced[kRenderer], [&](const ZelSharedPtr *r) {
        ForEach(&e->advanced[kCamera], [&](const ZelSharedPtr *c) {
            if (show) TesmoLocalCameraAddToLocalRenderer(c, r);
            else TesmoLocalCameraRemoveFromLocalRenderer(c, r);
        });
    });
    return true;
}

} // extern "C"
