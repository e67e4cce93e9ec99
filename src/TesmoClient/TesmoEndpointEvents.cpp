// The endpoint's lists of its users and of the remote devices that rooms and calls announce, and
// what it learns of the rooms its users register.
#include <string>

#include "Os/ZelLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelListImpl.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/TesmoRemoteCamera.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)); }

using tesmo::Locked;

} // namespace

extern "C" {
ZEL_LIST_DEFINE(TesmoObjectHandle, tesmo::HandleTraits, "TesmoClient/TesmoEndpointEvents")
}

namespace {

struct KindTexts {
    const char *added, *removed, *updated;
};
constexpr KindTexts kTexts[TESMO_ENDPOINT_REMOTE_Count_] = {
    {"TesmoEndpointRemoteCameraAdded", "TesmoEndpointRemoteCameraRemoved", "TesmoEndpointOnRemoteCameraStateUpdated"},
    {"TesmoEndpointRemoteMicrophoneAdded", "TesmoEndpointRemoteMicrophoneRemoved", "TesmoEndpointOnRemoteMicrophoneStateUpdated"},
    {"TesmoEndpointRemoteWindowShareAdded", "TesmoEndpointRemoteWindowShareRemoved", "TesmoEndpointOnRemoteWindowShareStateUpdated"},
    {"TesmoEndpointRemoteSpeakerAdded", "TesmoEndpointRemoteSpeakerRemoved", nullptr},
    {"TesmoEndpointRemoteRendererAdded", "TesmoEndpointRemoteRendererRemoved", nullptr},
};

tesmo::ListenerGroup<TesmoEndpointRemoteSourceSlots> &SourceGroup(TesmoEndpointImpl *e, TesmoEndpointRemoteKind_ kind)
{
    return kind == TESMO_ENDPOINT_REMOTE_Camera       ? e->remoteCameraListeners
           : kind == TESMO_ENDPOINT_REMOTE_Microphone ? e->remoteMicrophoneListeners
                                                      : e->remoteWindowShareListeners;
}

tesmo::ListenerGroup<TesmoEndpointRemoteSinkSlots> &SinkGroup(TesmoEndpointImpl *e, TesmoEndpointRemoteKind_ kind)
{
    return kind == TESMO_ENDPOINT_REMOTE_Speaker ? e->remoteSpeakerListeners : e->remoteRendererListeners;
}

void Add(TesmoEndpointImpl *e, TesmoEndpointRemoteKind_ kind, const ZelSharedPtr *device)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s", kTexts[kind].added);
    Locked lock(&e->mutex);
    if (!ZelList_TesmoObjectHandlePushBack(&e->remoteDevices[kind], device))
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s failed to keep the device", kTexts[kind].added);
}

// The media links of the device are broken by the device objects themselves once they exist;
// here the device leaves the kind's list (found by its implementation).
void Remove(TesmoEndpointImpl *e, TesmoEndpointRemoteKind_ kind, const ZelSharedPtr *device)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s", kTexts[kind].removed);
    Locked lock(&e->mutex);
    ZelList_TesmoObjectHandle *list = &e->remoteDevices[kind];
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
         it.node = it.node->next) {
        if (reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element.object != device->object) continue;
        ZelList_TesmoObjectHandleErase(list, it);
        return;
    }
}

void SourceEvent(const TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind, int event, const ZelSharedPtr *device,
                 const ZelSharedPtr *user, const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant,
                 ZelInt32 state = 0)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (event == 0) Add(e, kind, device);
    else if (event == 1) Remove(e, kind, device);
    else ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s", kTexts[kind].updated);
    // A camera or share that went leaves the views that showed it (they stay, empty).
    if (event == 1 && kind != TESMO_ENDPOINT_REMOTE_Microphone)
        TesmoEndpointDetachViews_(endpoint, kind == TESMO_ENDPOINT_REMOTE_Camera ? TESMO_DEVICETYPE_RemoteCamera : TESMO_DEVICETYPE_RemoteWindowShare,
                                  device);
    SourceGroup(e, kind).Raise(&e->self, [&](const TesmoEndpointRemoteSourceSlots &slots, ZelSharedPtr *self) {
        if (event == 0 && slots.onAdded != nullptr) slots.onAdded(self, device, user, call, room, participant);
        if (event == 1 && slots.onRemoved != nullptr) slots.onRemoved(self, device, user, call, room, participant);
        if (event == 2 && slots.onStateUpdated != nullptr) slots.onStateUpdated(self, device, user, call, room, participant, state);
    });
}

void SinkEvent(const TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind, bool added, const ZelSharedPtr *device,
               const ZelSharedPtr *user, const ZelSharedPtr *call, const ZelSharedPtr *room)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (added) Add(e, kind, device);
    else Remove(e, kind, device);
    SinkGroup(e, kind).Raise(&e->self, [&](const TesmoEndpointRemoteSinkSlots &slots, ZelSharedPtr *self) {
        if (added && slots.onAdded != nullptr) slots.onAdded(self, device, user, call, room);
        if (!added && slots.onRemoved != nullptr) slots.onRemoved(self, device, user, call, room);
    });
}

} // namespace

ZelBool TesmoEndpointRemoteDevicesConstruct_(TesmoEndpointImpl *e)
{
    for (auto &list : e->remoteDevices) ZelList_TesmoObjectHandleConstruct(&list, e->allocator);
    int made = 0;
    if (!TesmoEndpointLocalDevicesConstruct_(e)) return false;
    if (!TesmoEndpointViewsConstruct_(e)) {
        TesmoEndpointLocalDevicesDestruct_(e);
        return false;
    }
    bool ok = e->remoteCameraListeners.Construct(e->allocator) && ++made && e->remoteMicrophoneListeners.Construct(e->allocator) &&
              ++made && e->remoteWindowShareListeners.Construct(e->allocator) && ++made &&
              e->remoteSpeakerListeners.Construct(e->allocator) && ++made && e->remoteRendererListeners.Construct(e->allocator);
    if (ok) return true;
    if (made >= 4) e->remoteSpeakerListeners.Destruct();
    if (made >= 3) e->remoteWindowShareListeners.Destruct();
    if (made >= 2) e->remoteMicrophoneListeners.Destruct();
    if (made >= 1) e->remoteCameraListeners.Destruct();
    TesmoEndpointViewsDestruct_(e);
    TesmoEndpointLocalDevicesDestruct_(e);
    return false;
}

void TesmoEndpointRemoteDevicesDestruct_(TesmoEndpointImpl *e)
{
    e->remoteRendererListeners.Destruct();
    e->remoteSpeakerListeners.Destruct();
    e->remoteWindowShareListeners.Destruct();
    e->remoteMicrophoneListeners.Destruct();
    e->remoteCameraListeners.Destruct();
    for (auto &list : e->remoteDevices) ZelList_TesmoObjectHandleDestruct(&list);
    TesmoEndpointViewsDestruct_(e);
    TesmoEndpointLocalDevicesDestruct_(e);
}

ZelSizeT TesmoEndpointGetRemoteDeviceCount_(const TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    ZelSizeT n = 0;
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->remoteDevices[kind]), end = ZelList_TesmoObjectHandleEnd(&e->remoteDevices[kind]);
         it.node != end.node; it.node = it.node->next)
        ++n;
    return n;
}

#define TESMO_REMOTE_SOURCE_EVENTS_(Kind, KIND, onUpdate)                                                                                 \
    void TesmoEndpointOnRemote##Kind##Added_(const TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,  \
                                             const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant) \
    {                                                                                                                             \
        SourceEvent(endpoint, TESMO_ENDPOINT_REMOTE_##KIND, 0, device, user, call, room, participant);                            \
    }                                                                                                                             \
    void TesmoEndpointOnRemote##Kind##Removed_(const TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, \
                                               const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant) \
    {                                                                                                                             \
        SourceEvent(endpoint, TESMO_ENDPOINT_REMOTE_##KIND, 1, device, user, call, room, participant);                            \
    }                                                                                                                             \
    void TesmoEndpointOnRemote##Kind##Updated_(const TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, \
                                               const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant, \
                                               ZelInt32 state)                                                                    \
    {                                                                                                                             \
        onUpdate(device, state);                                                                                                  \
        SourceEvent(endpoint, TESMO_ENDPOINT_REMOTE_##KIND, 2, device, user, call, room, participant, state);                     \
    }

namespace {

// A camera the far end lets us steer gets its tile controls; one it no longer lets us steer
// loses them.
void CameraControlFollows(const ZelSharedPtr *camera, ZelInt32 state)
{
    if (state == TESMO_DEVICESTATE_Controllable || state == TESMO_DEVICESTATE_NotControllable)
        (void)TesmoRemoteCameraShowCameraControl(camera, state == TESMO_DEVICESTATE_Controllable);
}
void NothingFollows(const ZelSharedPtr *, ZelInt32) {}

} // namespace

TESMO_REMOTE_SOURCE_EVENTS_(Camera, Camera, CameraControlFollows)
TESMO_REMOTE_SOURCE_EVENTS_(Microphone, Microphone, NothingFollows)
TESMO_REMOTE_SOURCE_EVENTS_(WindowShare, WindowShare, NothingFollows)

ZelBool TesmoEndpointProcessRemoteFecc_(const TesmoEndpoint *endpoint, const ZelFeccMessage *message)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr || message == nullptr) return false;
    bool taken = false;
    {
        Locked lock(&e->mutex);
        ZelList_TesmoObjectHandle *cameras = &e->localDevices[TESMO_ENDPOINT_LOCAL_Camera];
        for (auto it = ZelList_TesmoObjectHandleBegin(cameras), end = ZelList_TesmoObjectHandleEnd(cameras); it.node != end.node;
             it.node = it.node->next)
            taken = TesmoLocalCameraControlProcessRemoteFecc_(&reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element,
                                                              message) ||
                    taken;
    }
    if (!taken) {
        const ZelString *target = ZelFeccMessageGetTarget(message);
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointProcessRemoteFecc_ received remote control command for unknown camera %s.",
                        target != nullptr ? ZelStringCStr(target) : "");
    }
    return taken;
}

void TesmoEndpointOnRemoteSpeakerAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *speaker, const ZelSharedPtr *user,
                                        const ZelSharedPtr *call, const ZelSharedPtr *room)
{
    SinkEvent(endpoint, TESMO_ENDPOINT_REMOTE_Speaker, true, speaker, user, call, room);
}

void TesmoEndpointOnRemoteSpeakerRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *speaker, const ZelSharedPtr *user,
                                          const ZelSharedPtr *call, const ZelSharedPtr *room)
{
    SinkEvent(endpoint, TESMO_ENDPOINT_REMOTE_Speaker, false, speaker, user, call, room);
}

void TesmoEndpointOnRemoteRendererAdded_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer, const ZelSharedPtr *user,
                                         const ZelSharedPtr *call, const ZelSharedPtr *room)
{
    SinkEvent(endpoint, TESMO_ENDPOINT_REMOTE_Renderer, true, renderer, user, call, room);
}

void TesmoEndpointOnRemoteRendererRemoved_(const TesmoEndpoint *endpoint, const ZelSharedPtr *renderer, const ZelSharedPtr *user,
                                           const ZelSharedPtr *call, const ZelSharedPtr *room)
{
    SinkEvent(endpoint, TESMO_ENDPOINT_REMOTE_Renderer, false, renderer, user, call, room);
}

void TesmoEndpointOnUserAdded(const TesmoEndpoint *endpoint, const TesmoUserHandle *user)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointOnUserAdded");
    std::string pool;
    bool hasPool;
    {
        Locked lock(&e->mutex);
        // A refused node leaves the user unlisted; it works all the same.
        ZelList_TesmoUserHandlePushBack(&e->users, user);
        hasPool = e->poolIdSet;
        if (hasPool) pool = ZelStringCStr(&e->poolId);
    }
    // The pool goes into the new user's component properties before it can log in (its
    // location it reads itself when it is made). Outside the endpoint's lock: the user takes its
    // own.
    if (!hasPool) return;
    ZelSharedPtr strong;
    if (ZelWeakPtr_TesmoUserImplLock(user, &strong) == nullptr) return;
    TesmoUserSetPoolId(&strong, pool.c_str());
    ZelSharedPtrDestruct(&strong);
}

void TesmoEndpointOnUserRemoved(const TesmoEndpoint *endpoint, const TesmoUserImpl *)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointOnUserRemoved");
    Locked lock(&e->mutex);
    // Every user whose last handle went, the one being torn down among them.
    for (auto it = ZelList_TesmoUserHandleBegin(&e->users), end = ZelList_TesmoUserHandleEnd(&e->users); it.node != end.node;) {
        const auto *node = reinterpret_cast<const ZelListNode_TesmoUserHandle *>(it.node);
        if (ZelWeakPtr_TesmoUserImplExpired(&node->element)) it = ZelList_TesmoUserHandleErase(&e->users, it);
        else it.node = it.node->next;
    }
}

void TesmoEndpointOnRoomAdded(const TesmoEndpoint *endpoint, const ZelSharedPtr *room)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointOnRoomAdded");
    // The room is handed every device the endpoint has selected.
    TesmoEndpointRouteSelectedToRoom_(endpoint, room);
}

void TesmoEndpointOnRoomRemoved(const TesmoEndpoint *) {}

void TesmoEndpointGetUsers_(const TesmoEndpoint *endpoint, ZelVector_TesmoObjectHandle *users)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    for (auto it = ZelList_TesmoUserHandleBegin(&e->users), end = ZelList_TesmoUserHandleEnd(&e->users); it.node != end.node;
         it.node = it.node->next) {
        const auto *node = reinterpret_cast<const ZelListNode_TesmoUserHandle *>(it.node);
        ZelSharedPtr strong;
        if (ZelWeakPtr_TesmoUserImplLock(&node->element, &strong) == nullptr) continue;
        ZelVector_TesmoObjectHandlePushBack(users, &strong);
        ZelSharedPtrDestruct(&strong);
    }
}

ZelInt32 TesmoEndpointGetMediaState_(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return 0;
    Locked lock(&e->mutex);
    return e->mediaState;
}

