// The local devices selected for a room: cameras and microphones sent through the room's remote
// renderer and speaker while its media is enabled, renderers and speakers that receive the
// participants' cameras and microphones. The lists change under the room mutex; the devices are
// attached and detached after it, since a device raises its own events back into its owners
// under its own lock.
#include <vector>
#include <string_view>

#include "Os/ZelLog.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalWindowShare.h"

namespace tesmo_room_devices {

using tesmo::Locked;

// The pointer is borrowed from the caller's handle and is usable only while that handle keeps the
// room alive. Null means there is no room to work on, so entry points test for it before reaching
// a member.
TesmoRoomImpl *Impl(const TesmoRoom *room) { return room == nullptr ? nullptr : static_cast<TesmoRoomImpl *>(ZelSharedPtrGet(room)); }

using Handles = std::vector<ZelSharedPtr>;

// A Handles vector owns one strong reference per element, but the vector itself releases nothing
// when it goes out of scope. Whoever ends up with one passes it through here on each way out, and
// the clear keeps a second call from releasing the same references again.
void ReleaseAll(Handles &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// The list family of one device kind: every list holds strong handles.
#define TESMO_ROOM_DEVICE_LIST(T)                                                                                      \
    struct T##Kind {                                                                                                   \
        using List = ZelList_##T;                                                                                      \
        static ZelListLink *Begin(List *l) { return ZelList_##T##Begin(l).node; }                                      \
        static ZelListLink *End(List *l) { return ZelList_##T##End(l).node; }                                          \
        static ZelSharedPtr *At(ZelListLink *n) { return &reinterpret_cast<ZelListNode_##T *>(n)->element; }            \
        static bool Push(List *l, const ZelSharedPtr *h) { return ZelList_##T##PushBack(l, h); }                       \
        static void Erase(List *l, ZelListLink *n) { ZelList_##T##Erase(l, ZelListIterator_##T{n}); }                   \
        static void Clear(List *l) { ZelList_##T##Clear(l); }                                                          \
        static bool Append(ZelVector_##T *v, const ZelSharedPtr *h) { return ZelVector_##T##PushBack(v, h); }           \
    };
// Each line generates a struct such as TesmoLocalCameraKind, whose static functions give the
// differently named list calls one common spelling. The templates below take such a kind as K.
// TesmoObjectHandleKind serves two lists of the room, the window shares and the monitors.
TESMO_ROOM_DEVICE_LIST(TesmoLocalCamera)
TESMO_ROOM_DEVICE_LIST(TesmoLocalMicrophone)
TESMO_ROOM_DEVICE_LIST(TesmoLocalRenderer)
TESMO_ROOM_DEVICE_LIST(TesmoLocalSpeaker)
TESMO_ROOM_DEVICE_LIST(TesmoObjectHandle)
#undef TESMO_ROOM_DEVICE_LIST

// Strong copies of every device of the list, in the order of adding. Under the room mutex.
template <class K>
Handles Snapshot(typename K::List *list)
{
    // The caller owns the returned references and must release them. They keep the devices alive
    // after the mutex is let go, even when another thread removes them from the list in the
    // meantime.
    Handles out;
    for (ZelListLink *n = K::Begin(list); n != K::End(list); n = n->next) {
        ZelSharedPtr copy;
        // push_back hands the reference over to the vector, so copy is not destructed here. An
        // element whose copy fails is left out and the walk goes on with the next one.
        if (ZelSharedPtrConstructCopy(&copy, K::At(n)) != nullptr) out.push_back(copy);
    }
    return out;
}

// A device selected twice is sent once: the later copies go.
Handles Distinct(Handles all)
{
    // Takes over the references passed in: each one either moves to the result or is destructed,
    // so the caller releases only what comes back. For a list A, B, A the result is A, B, and the
    // second reference to A is dropped.
    Handles out;
    for (ZelSharedPtr &h : all) {
        bool seen = false;
        // Two handles count as the same device when they point to the same object. The scan over
        // the result is quadratic, and it keeps the order in which devices first appear.
        for (const ZelSharedPtr &o : out) seen = seen || o.object == h.object;
        if (seen) ZelSharedPtrDestruct(&h);
        else out.push_back(h);
    }
    return out;
}

// Takes the first node holding the device (by object) out of the list; false when none does.
template <class K>
bool EraseFirst(typename K::List *list, const ZelSharedPtr *device)
{
    // Only one entry goes per call. With A, B, A in the list, removing A leaves B, A, so a device
    // added twice has to be removed twice before it is no longer listed.
    for (ZelListLink *n = K::Begin(list); n != K::End(list); n = n->next) {
        if (K::At(n)->object == device->object) {
            // The node is gone after this, so the function returns at once instead of stepping on
            // through n->next.
            K::Erase(list, n);
            return true;
        }
    }
    return false;
}

// A sink of the room while its media is enabled (a strong copy), else an empty handle. Under
// the room mutex.
ZelSharedPtr SinkWhileEnabled(TesmoRoomImpl *r, const ZelSharedPtr *sink)
{
    // The result is constructed empty first, so the caller can test and destruct it on every path,
    // also when the state or the missing sink leaves nothing to copy.
    ZelSharedPtr out;
    ZelSharedPtrConstructEmpty(&out);
    if (r->state == TESMO_ROOMSTATE_MediaEnabled && !ZelSharedPtrIsEmpty(sink)) ZelSharedPtrConstructCopy(&out, sink);
    return out;
}

// Unlike SinkWhileEnabled this ignores the room's state. Detaching uses it, because a sink must
// still be reachable when the media is no longer enabled.
ZelSharedPtr SinkCopy(const ZelSharedPtr *sink)
{
    ZelSharedPtr out;
    ZelSharedPtrConstructEmpty(&out);
    if (!ZelSharedPtrIsEmpty(sink)) ZelSharedPtrConstructCopy(&out, sink);
    return out;
}

// The cameras (or microphones) of every participant of the room, collected under the
// participant mutex alone.
Handles RemoteCameras(TesmoRoomImpl *r)
{
    // The result is the caller's to release. Callers collect before they take the room mutex, so
    // these functions do not hold the two mutexes together.
    Handles out;
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteCameraConstruct(&cameras, r->allocator);
    {
        // The lock covers only the walk over the participant map. One vector is handed to each
        // participant in turn, and the copying into handles happens after the lock is released.
        Locked lock(&r->participantMutex);
        for (auto it = ZelUnordered_ZelString__TesmoObjectHandleBegin(&r->participants), end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&r->participants);
             !ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end); it = ZelUnordered_ZelString__TesmoObjectHandleIteratorNext(&it))
            TesmoParticipantGetRemoteCameras(&ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second, &cameras);
    }
    // The typed vector gives up its own references when it is destructed below, so the result
    // needs references of its own, taken before that.
    for (const ZelSharedPtr *c = cameras.begin; c != cameras.end; ++c) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, c) != nullptr) out.push_back(copy);
    }
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    return out;
}

Handles RemoteMicrophones(TesmoRoomImpl *r)
{
    // Works like RemoteCameras, with the same ownership of the result and the same short hold of
    // the participant mutex.
    Handles out;
    ZelVector_TesmoRemoteMicrophone microphones;
    ZelVector_TesmoRemoteMicrophoneConstruct(&microphones, r->allocator);
    {
        Locked lock(&r->participantMutex);
        for (auto it = ZelUnordered_ZelString__TesmoObjectHandleBegin(&r->participants), end = ZelUnordered_ZelString__TesmoObjectHandleEnd(&r->participants);
             !ZelUnordered_ZelString__TesmoObjectHandleIteratorEqual(&it, &end); it = ZelUnordered_ZelString__TesmoObjectHandleIteratorNext(&it))
            TesmoParticipantGetRemoteMicrophones(&ZelUnordered_ZelString__TesmoObjectHandleIteratorContentOf(&it)->second, &microphones);
    }
    for (const ZelSharedPtr *m = microphones.begin; m != microphones.end; ++m) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, m) != nullptr) out.push_back(copy);
    }
    ZelVector_TesmoRemoteMicrophoneDestruct(&microphones);
    return out;
}

// A sent device joins its list (alone when exclusive); while media is enabled it is attached to
// the sink and the ones it replaced are detached. attach(device, sink) and detach(device, sink).
template <class K, class Attach, class Detach>
void AddSent(TesmoRoomImpl *r, typename K::List *list, const ZelSharedPtr *sinkMember, const ZelSharedPtr *device, bool exclusive,
             Attach attach, Detach detach)
{
    // The work has two phases: the list changes and the sink is copied under the room mutex, then
    // the devices are attached and detached with the mutex released. The handles in dropped and
    // sink carry everything the second phase needs.
    Handles dropped;
    ZelSharedPtr sink;
    {
        Locked lock(&r->roomMutex);
        if (exclusive) {
            // The snapshot must come before the clear. Once the list is empty, these references
            // are all that tells which devices have to be detached.
            dropped = Snapshot<K>(list);
            K::Clear(list);
        }
        if (!K::Push(list, device)) {
            // The sink has not been constructed at this point, so this path releases only the
            // dropped devices and must not destruct the sink.
            ReleaseAll(dropped);
            return;
        }
        // Read in the same locked section as the push. Either media is enabled now and the device
        // is attached below, or the device is already listed when a later
        // TesmoRoomConnectLocalDevices_ takes its snapshot under the same mutex.
        sink = SinkWhileEnabled(r, sinkMember);
    }
    // With an empty sink the device is only listed. Connecting the room's local devices later
    // attaches it.
    if (!ZelSharedPtrIsEmpty(&sink)) {
        // The old devices go before the new one is attached, because the new one may be among
        // them. With A and B listed and A added exclusively, both are detached, then A is attached
        // again and is the only one listed. The other order would leave A listed but detached.
        for (const ZelSharedPtr &d : dropped) detach(&d, &sink);
        attach(device, &sink);
        // The media ended meanwhile: its teardown may have missed this device.
        bool ended;
        {
            // The mutex was free while the device was being attached, so the state has to be read
            // again under it. The result is kept in a local, so the detach that may follow runs
            // unlocked like the others.
            Locked lock(&r->roomMutex);
            ended = r->state != TESMO_ROOMSTATE_MediaEnabled;
        }
        if (ended) detach(device, &sink);
    }
    // From the locked section on, the sink is always constructed, possibly empty, so it is
    // destructed whether or not it was used.
    ZelSharedPtrDestruct(&sink);
    ReleaseAll(dropped);
}

template <class K, class Detach>
bool RemoveSent(TesmoRoomImpl *r, typename K::List *list, const ZelSharedPtr *sinkMember, const ZelSharedPtr *device, Detach detach)
{
    // Counterpart of AddSent with the same two phases. The result tells whether the device was
    // listed, not whether the sink carried it.
    ZelSharedPtr sink;
    {
        Locked lock(&r->roomMutex);
        // A device that is not listed ends the call here, with the sink untouched and not yet
        // constructed.
        if (!EraseFirst<K>(list, device)) return false;
        // Taken without looking at the state: the media may be ending on another thread, and the
        // device still has to come off the sink.
        sink = SinkCopy(sinkMember);
    }
    // Unconditional: a device the sink does not carry is not affected.
    if (!ZelSharedPtrIsEmpty(&sink)) detach(device, &sink);
    ZelSharedPtrDestruct(&sink);
    return true;
}

template <class K, class V>
ZelBool Selected(TesmoRoomImpl *r, typename K::List *list, V *out)
{
    // Entries are appended to what the vector already holds, in list order, and a device listed
    // twice appears twice. An empty list gives true with nothing appended. When an append fails
    // the result is false and the entries appended before it stay in the vector.
    if (out == nullptr) return false;
    Locked lock(&r->roomMutex);
    for (ZelListLink *n = K::Begin(list); n != K::End(list); n = n->next)
        if (!K::Append(out, K::At(n))) return false;
    return true;
}

// The same for the window shares and monitors, whose lists hold plain handles, into the vector
// of their public kind.
template <class V>
ZelBool SelectedShares(TesmoRoomImpl *r, ZelList_TesmoObjectHandle *list, V *out, ZelBool (*push)(V *, const ZelSharedPtr *))
{
    // The push function is passed in because window shares and monitors share one list type but go
    // into vectors of different types. Otherwise the rules of Selected hold: appending, partial
    // content after a failure, and the room mutex held throughout.
    if (out == nullptr) return false;
    Locked lock(&r->roomMutex);
    for (ZelListLink *n = TesmoObjectHandleKind::Begin(list); n != TesmoObjectHandleKind::End(list); n = n->next)
        if (!push(out, TesmoObjectHandleKind::At(n))) return false;
    return true;
}

// A remote device event's run: the room's endpoint held (nothing happens when it is gone).
class EndpointOf : public tesmo::StrongOf<void> {
public:
    // Made as a local for the length of one relay. Users check ok() before get(), since the
    // endpoint may already be gone.
    explicit EndpointOf(TesmoRoomImpl *r) : StrongOf(&r->endpoint) {}
};

// Strong copies of the selected renderers (or speakers), taken under the room mutex; the remote
// devices are attached and detached after it, as everywhere in the room.
template <class K>
Handles Receivers(TesmoRoomImpl *r, typename K::List *list)
{
    // The returned handles are built before the lock's destructor runs, so the whole copy is made
    // under the mutex. The caller must release them.
    Locked lock(&r->roomMutex);
    return Snapshot<K>(list);
}

// The first camera of the room's reported ones with the id goes (byte for byte).
void EraseReported(TesmoRoomImpl *r, const ZelString *id)
{
    // Works under the selection mutex, not the room mutex, since that is the one taken here for
    // the reported cameras. A camera without an id cannot be matched, so a null id changes
    // nothing.
    if (id == nullptr) return;
    Locked lock(&r->selectionMutex);
    for (TesmoRemoteCamera *it = r->reportedCameras.begin; it != r->reportedCameras.end; ++it) {
        const ZelString *other = TesmoRemoteCameraGetId(it);
        // Matched by id rather than by object, so a different handle to the same camera is found
        // too. Reported cameras without an id are passed over.
        if (other != nullptr && ZelStringEqual(other, id)) {
            // Erasing changes the vector's contents and end, so the loop must not go on with this
            // iterator.
            ZelVector_TesmoRemoteCameraErase(&r->reportedCameras, it);
            return;
        }
    }
}

// A remote device of the room: each of the room's receivers (renderers or speakers) takes or
// drops it, then the endpoint hears of it (tell). False, nothing done, when the room or its
// endpoint is gone.
template <class K, class Each, class Tell>
bool Relay(TesmoRoom *room, const ZelSharedPtr *device, typename K::List TesmoRoomImpl::*receivers, Each each, Tell tell)
{
    // The list is given as a pointer to member so that the caller need not touch the room: the
    // null test comes first, and only then is the member resolved against r.
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || device == nullptr) return false;
    EndpointOf endpoint(r);
    // The endpoint is checked before any receiver is touched, so a room whose endpoint is gone
    // changes no renderer or speaker either.
    if (!endpoint.ok()) return false;
    // These copies are not made distinct: a renderer listed twice is called twice for the same
    // remote device.
    Handles handles = Receivers<K>(r, &(r->*receivers));
    for (const ZelSharedPtr &h : handles) each(&h);
    ReleaseAll(handles);
    tell(endpoint.get(), r);
    // True says that the relay ran and the endpoint was told. It also holds when the room has no
    // receivers, and it does not tell whether a receiver accepted the device.
    return true;
}

// A state change: the endpoint alone hears of it.
template <class Tell>
void RelayUpdate(TesmoRoom *room, const ZelSharedPtr *device, Tell tell)
{
    // No receivers are visited, because a state change attaches or detaches nothing. A null room
    // or device, or an endpoint that is gone, ends it silently.
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || device == nullptr) return;
    EndpointOf endpoint(r);
    if (endpoint.ok()) tell(endpoint.get(), r);
}

} // namespace tesmo_room_devices

using tesmo_room_devices::Impl;

using tesmo_room_devices::Relay;
using tesmo_room_devices::RelayUpdate;
using RendererKind = tesmo_room_devices::TesmoLocalRendererKind;
using SpeakerKind = tesmo_room_devices::TesmoLocalSpeakerKind;

void TesmoRoomOnRemoteCameraAdded_(TesmoRoom *room, const TesmoRemoteCamera *camera, const TesmoParticipant *participant)
{
    // The mode is the one TesmoRoomAddLocalRenderer uses, so a camera is shown the same way
    // whether it or the renderer came to the room first.
    const bool told = Relay<RendererKind>(
        room, camera, &TesmoRoomImpl::renderers,
        [&](const ZelSharedPtr *renderer) { TesmoRemoteCameraAddToLocalRenderer(camera, renderer, TESMO_REMOTECAMERAMODE_Dynamic); },
        [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) { TesmoEndpointOnRemoteCameraAdded_(endpoint, camera, &r->user, nullptr, room, participant); });
    // Runs after the relay has released its copies and the room mutex, and only if the endpoint
    // was there to be told.
    if (told) TesmoRoomReportDynamicParticipants_(room, false);
}

void TesmoRoomOnRemoteCameraRemoved_(TesmoRoom *room, const TesmoRemoteCamera *camera, const TesmoParticipant *participant)
{
    // The renderers let go of the camera before the endpoint is told, so by the time the
    // application's side hears of the removal, the room has already asked each listed renderer to
    // drop it.
    const bool told = Relay<RendererKind>(
        room, camera, &TesmoRoomImpl::renderers, [&](const ZelSharedPtr *renderer) { TesmoRemoteCameraRemoveFromLocalRenderer(camera, renderer); },
        [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) { TesmoEndpointOnRemoteCameraRemoved_(endpoint, camera, &r->user, nullptr, room, participant); });
    // A true result also proves that the room handle was usable. EraseReported below relies on
    // that, as it uses its room pointer without a test.
    if (!told) return;
    TesmoRoomReportDynamicParticipants_(room, false);
    // Also a camera that no renderer showed: the report must not keep a camera that left.
    tesmo_room_devices::EraseReported(tesmo_room_devices::Impl(room), TesmoRemoteCameraGetId(camera));
}

// The state is passed on as received. Neither the renderer list nor the reported cameras change
// here.
void TesmoRoomOnRemoteCameraUpdated_(TesmoRoom *room, const TesmoRemoteCamera *camera, const TesmoParticipant *participant, ZelInt32 state)
{
    RelayUpdate(room, camera, [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) {
        TesmoEndpointOnRemoteCameraUpdated_(endpoint, camera, &r->user, nullptr, room, participant, state);
    });
}

void TesmoRoomOnRemoteWindowShareAdded_(TesmoRoom *room, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant)
{
    // Window shares are attached without a mode, and the result is not needed because no report of
    // dynamic participants follows, unlike for cameras.
    Relay<RendererKind>(
        room, share, &TesmoRoomImpl::renderers, [&](const ZelSharedPtr *renderer) { TesmoRemoteWindowShareAddToLocalRenderer(share, renderer); },
        [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) { TesmoEndpointOnRemoteWindowShareAdded_(endpoint, share, &r->user, nullptr, room, participant); });
}

void TesmoRoomOnRemoteWindowShareRemoved_(TesmoRoom *room, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant)
{
    Relay<RendererKind>(
        room, share, &TesmoRoomImpl::renderers, [&](const ZelSharedPtr *renderer) { TesmoRemoteWindowShareRemoveFromLocalRenderer(share, renderer); },
        [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) {
            TesmoEndpointOnRemoteWindowShareRemoved_(endpoint, share, &r->user, nullptr, room, participant);
        });
}

void TesmoRoomOnRemoteWindowShareUpdated_(TesmoRoom *room, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant,
                                          ZelInt32 state)
{
    RelayUpdate(room, share, [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) {
        TesmoEndpointOnRemoteWindowShareUpdated_(endpoint, share, &r->user, nullptr, room, participant, state);
    });
}

void TesmoRoomOnRemoteMicrophoneAdded_(TesmoRoom *room, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant)
{
    // Microphones go to the speakers list instead of the renderers. The mode value is the same one
    // TesmoRoomAddLocalSpeaker passes, so the order in which microphone and speaker arrive makes
    // no difference to it.
    Relay<SpeakerKind>(
        room, microphone, &TesmoRoomImpl::speakers,
        [&](const ZelSharedPtr *speaker) { TesmoRemoteMicrophoneAddToLocalSpeaker(microphone, speaker, TesmoRemoteMicrophoneMode(0)); },
        [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) {
            TesmoEndpointOnRemoteMicrophoneAdded_(endpoint, microphone, &r->user, nullptr, room, participant);
        });
}

void TesmoRoomOnRemoteMicrophoneRemoved_(TesmoRoom *room, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant)
{
    // Only the remote microphone is taken off the speakers. Echo cancellation concerns the local
    // microphones and stays as it was.
    Relay<SpeakerKind>(
        room, microphone, &TesmoRoomImpl::speakers, [&](const ZelSharedPtr *speaker) { TesmoRemoteMicrophoneRemoveFromLocalSpeaker(microphone, speaker); },
        [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) {
            TesmoEndpointOnRemoteMicrophoneRemoved_(endpoint, microphone, &r->user, nullptr, room, participant);
        });
}

void TesmoRoomOnRemoteMicrophoneUpdated_(TesmoRoom *room, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant,
                                         ZelInt32 state)
{
    RelayUpdate(room, microphone, [&](const ZelSharedPtr *endpoint, TesmoRoomImpl *r) {
        TesmoEndpointOnRemoteMicrophoneUpdated_(endpoint, microphone, &r->user, nullptr, room, participant, state);
    });
}

// The room's allocator must be set before this runs, as each list is given it. The result is true
// in every case.
bool TesmoRoomDevicesConstruct_(TesmoRoomImpl *r)
{
    ZelList_TesmoLocalCameraConstruct(&r->cameras, r->allocator);
    ZelList_TesmoLocalMicrophoneConstruct(&r->microphones, r->allocator);
    ZelList_TesmoLocalSpeakerConstruct(&r->speakers, r->allocator);
    ZelList_TesmoLocalRendererConstruct(&r->renderers, r->allocator);
    ZelList_TesmoObjectHandleConstruct(&r->windowShares, r->allocator);
    ZelList_TesmoObjectHandleConstruct(&r->monitors, r->allocator);
    return true;
}

// Frees the lists without detaching a device from its sink; that is the work of
// TesmoRoomConnectLocalDevices_ with connect false, which needs the lists still filled. No mutex
// is taken, so no other thread may be using the lists by now.
void TesmoRoomDevicesDestruct_(TesmoRoomImpl *r)
{
    ZelList_TesmoLocalCameraDestruct(&r->cameras);
    ZelList_TesmoLocalMicrophoneDestruct(&r->microphones);
    ZelList_TesmoLocalSpeakerDestruct(&r->speakers);
    ZelList_TesmoLocalRendererDestruct(&r->renderers);
    ZelList_TesmoObjectHandleDestruct(&r->windowShares);
    ZelList_TesmoObjectHandleDestruct(&r->monitors);
}

// Attaches or detaches all sent devices at once, for media starting or ending. The direction comes
// from the caller alone: the room's state is not consulted, and the lists stay as they are, so the
// same selection can be connected again later.
void TesmoRoomConnectLocalDevices_(TesmoRoomImpl *r, ZelBool connect)
{
    using namespace tesmo_room_devices;
    Handles cameras, microphones, shares, monitors;
    ZelSharedPtr renderer, speaker;
    {
        // Lists and sinks are copied in one locked section, so they belong to the same moment. A
        // device added after it is handled by AddSent, which checks the state itself.
        Locked lock(&r->roomMutex);
        // A camera listed twice must be attached only once, hence Distinct. It also takes over the
        // snapshot's references, so only its result is released at the end.
        cameras = Distinct(Snapshot<TesmoLocalCameraKind>(&r->cameras));
        shares = Distinct(Snapshot<TesmoObjectHandleKind>(&r->windowShares));
        monitors = Distinct(Snapshot<TesmoObjectHandleKind>(&r->monitors));
        microphones = Distinct(Snapshot<TesmoLocalMicrophoneKind>(&r->microphones));
        renderer = SinkCopy(&r->remoteRenderer);
        speaker = SinkCopy(&r->remoteSpeaker);
    }
    // Cameras, window shares and monitors all go through the remote renderer, microphones through
    // the remote speaker. Each sink is tested by itself, so a room with only one of them still
    // connects the devices that belong to it.
    if (!ZelSharedPtrIsEmpty(&renderer)) {
        for (const ZelSharedPtr &c : cameras) {
            if (connect) TesmoLocalCameraAddToRemoteRenderer(&c, &renderer);
            else TesmoLocalCameraRemoveFromRemoteRenderer(&c, &renderer);
        }
        for (const ZelSharedPtr &w : shares) {
            if (connect) TesmoLocalWindowShareAddToRemoteRenderer(&w, &renderer);
            else TesmoLocalWindowShareRemoveFromRemoteRenderer(&w, &renderer);
        }
        for (const ZelSharedPtr &m : monitors) {
            if (connect) TesmoLocalMonitorAddToRemoteRenderer(&m, &renderer);
            else TesmoLocalMonitorRemoveFromRemoteRenderer(&m, &renderer);
        }
    }
    if (!ZelSharedPtrIsEmpty(&speaker)) {
        for (const ZelSharedPtr &m : microphones) {
            if (connect) TesmoLocalMicrophoneAddToRemoteSpeaker(&m, &speaker);
            else TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&m, &speaker);
        }
    }
    // SinkCopy constructed both handles, empty or not, so both are destructed regardless of the
    // branches taken above.
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
    ReleaseAll(cameras);
    ReleaseAll(microphones);
    ReleaseAll(shares);
    ReleaseAll(monitors);
}

extern "C" {

void TesmoRoomAddLocalCamera(TesmoRoom *room, const TesmoLocalCamera *camera, ZelBool exclusive)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    // Empty handles are refused here, which keeps them out of the list that snapshots and getters
    // later walk.
    if (r == nullptr || camera == nullptr || ZelSharedPtrIsEmpty(camera)) return;
    // Exclusive replaces cameras only. Window shares and monitors use the same remote renderer but
    // have lists of their own, so they stay attached.
    AddSent<TesmoLocalCameraKind>(r, &r->cameras, &r->remoteRenderer, camera, exclusive, TesmoLocalCameraAddToRemoteRenderer,
                                  TesmoLocalCameraRemoveFromRemoteRenderer);
}

void TesmoRoomRemoveLocalCamera(TesmoRoom *room, const TesmoLocalCamera *camera)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || camera == nullptr) return;
    // The result is not needed: removing a camera that was not selected simply does nothing.
    RemoveSent<TesmoLocalCameraKind>(r, &r->cameras, &r->remoteRenderer, camera, TesmoLocalCameraRemoveFromRemoteRenderer);
}

void TesmoRoomAddLocalMicrophone(TesmoRoom *room, const TesmoLocalMicrophone *microphone, ZelBool exclusive, ZelBool echoCancellation)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || microphone == nullptr || ZelSharedPtrIsEmpty(microphone)) return;
    // The microphone is listed before the speakers are looked up below. If a speaker is added with
    // echo cancellation at the same time, either its snapshot finds this microphone or the
    // snapshot below finds that speaker, so the pair is not missed.
    AddSent<TesmoLocalMicrophoneKind>(r, &r->microphones, &r->remoteSpeaker, microphone, exclusive, TesmoLocalMicrophoneAddToRemoteSpeaker,
                                      TesmoLocalMicrophoneRemoveFromRemoteSpeaker);
    // False leaves existing echo settings alone; it does not switch them off. Only the remove
    // functions pass false to TesmoLocalMicrophoneSetEchoCancellation.
    if (!echoCancellation) return;
    Handles speakers;
    {
        // Covers the speakers selected at this moment, whether or not media is enabled. A speaker
        // added later brings its own echo cancellation argument.
        Locked lock(&r->roomMutex);
        speakers = Snapshot<TesmoLocalSpeakerKind>(&r->speakers);
    }
    for (const ZelSharedPtr &s : speakers) TesmoLocalMicrophoneSetEchoCancellation(microphone, &s, true);
    ReleaseAll(speakers);
}

void TesmoRoomRemoveLocalMicrophone(TesmoRoom *room, const TesmoLocalMicrophone *microphone)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || microphone == nullptr) return;
    RemoveSent<TesmoLocalMicrophoneKind>(r, &r->microphones, &r->remoteSpeaker, microphone, TesmoLocalMicrophoneRemoveFromRemoteSpeaker);
    // Also for a microphone that was not listed: no speaker stays its echo reference.
    Handles speakers;
    {
        // The mutex is taken again because RemoveSent released it, and the speakers are copied so
        // that the device calls run without it.
        Locked lock(&r->roomMutex);
        speakers = Snapshot<TesmoLocalSpeakerKind>(&r->speakers);
    }
    for (const ZelSharedPtr &s : speakers) TesmoLocalMicrophoneSetEchoCancellation(microphone, &s, false);
    ReleaseAll(speakers);
}

void TesmoRoomAddLocalRenderer(TesmoRoom *room, const TesmoLocalRenderer *renderer, ZelBool exclusive)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return;
    // Collected before the room mutex is taken, since this takes the participant mutex. The
    // cameras serve twice: to clear the replaced renderers and to fill the new one.
    Handles cameras = RemoteCameras(r), dropped;
    {
        Locked lock(&r->roomMutex);
        if (exclusive) {
            // Copied before the clear, so the replaced renderers are still alive and known when
            // the cameras are taken off them.
            dropped = Snapshot<TesmoLocalRendererKind>(&r->renderers);
            TesmoLocalRendererKind::Clear(&r->renderers);
        }
        if (!TesmoLocalRendererKind::Push(&r->renderers, renderer)) {
            ReleaseAll(dropped);
            ReleaseAll(cameras);
            return;
        }
    }
    // Every camera is taken off every replaced renderer: with 2 replaced renderers and 3 cameras
    // that makes 6 removals, followed by 3 additions to the new one. Removing first matters when
    // the new renderer was itself in the old list, since it must end up attached.
    for (const ZelSharedPtr &d : dropped)
        for (const ZelSharedPtr &c : cameras) TesmoRemoteCameraRemoveFromLocalRenderer(&c, &d);
    // Receiving does not depend on the room's media state here, unlike sending in AddSent: the
    // cameras are attached right away.
    for (const ZelSharedPtr &c : cameras) TesmoRemoteCameraAddToLocalRenderer(&c, renderer, TESMO_REMOTECAMERAMODE_Dynamic);
    ReleaseAll(dropped);
    ReleaseAll(cameras);
}

void TesmoRoomRemoveLocalRenderer(TesmoRoom *room, const TesmoLocalRenderer *renderer)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || renderer == nullptr) return;
    // Gathered before it is known whether the renderer is listed, which keeps the participant
    // mutex outside the locked section. If nothing is erased they are just released.
    Handles cameras = RemoteCameras(r);
    bool erased;
    {
        Locked lock(&r->roomMutex);
        erased = EraseFirst<TesmoLocalRendererKind>(&r->renderers, renderer);
    }
    // A renderer that was not listed is left alone, so cameras an application attached to it by
    // other means stay there.
    if (erased)
        for (const ZelSharedPtr &c : cameras) TesmoRemoteCameraRemoveFromLocalRenderer(&c, renderer);
    ReleaseAll(cameras);
}

void TesmoRoomAddLocalSpeaker(TesmoRoom *room, const TesmoLocalSpeaker *speaker, ZelBool exclusive, ZelBool echoCancellation)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || speaker == nullptr || ZelSharedPtrIsEmpty(speaker)) return;
    // The remote microphones are what the speaker plays; local receives the room's own microphones
    // and stays empty unless echo cancellation is asked for.
    Handles remote = RemoteMicrophones(r), dropped, local;
    {
        Locked lock(&r->roomMutex);
        if (exclusive) {
            dropped = Snapshot<TesmoLocalSpeakerKind>(&r->speakers);
            TesmoLocalSpeakerKind::Clear(&r->speakers);
        }
        if (!TesmoLocalSpeakerKind::Push(&r->speakers, speaker)) {
            ReleaseAll(dropped);
            ReleaseAll(remote);
            return;
        }
        // Taken in the same locked section as the push, so a microphone listed before the speaker
        // is found here, while one listed after it finds the speaker in its own snapshot.
        if (echoCancellation) local = Snapshot<TesmoLocalMicrophoneKind>(&r->microphones);
    }
    for (const ZelSharedPtr &d : dropped)
        for (const ZelSharedPtr &m : remote) TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, &d);
    // The speaker becomes the echo reference before the remote microphones are attached to it
    // below, so cancellation has been requested by the time this call brings their sound in.
    for (const ZelSharedPtr &m : local) TesmoLocalMicrophoneSetEchoCancellation(&m, speaker, true);
    for (const ZelSharedPtr &m : remote) TesmoRemoteMicrophoneAddToLocalSpeaker(&m, speaker, TesmoRemoteMicrophoneMode(0));
    ReleaseAll(dropped);
    ReleaseAll(remote);
    ReleaseAll(local);
}

void TesmoRoomRemoveLocalSpeaker(TesmoRoom *room, const TesmoLocalSpeaker *speaker)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || speaker == nullptr) return;
    // Two sets with different fates: the remote microphones are detached only if the speaker was
    // listed, the local ones drop it as echo reference in either case.
    Handles remote = RemoteMicrophones(r), local;
    bool erased;
    {
        Locked lock(&r->roomMutex);
        erased = EraseFirst<TesmoLocalSpeakerKind>(&r->speakers, speaker);
        // The microphones are copied in the same locked section as the erase, so both reflect one
        // state of the room.
        local = Snapshot<TesmoLocalMicrophoneKind>(&r->microphones);
    }
    if (erased)
        for (const ZelSharedPtr &m : remote) TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&m, speaker);
    // Also for a speaker that was not listed: it is no microphone's echo reference any more.
    for (const ZelSharedPtr &m : local) TesmoLocalMicrophoneSetEchoCancellation(&m, speaker, false);
    ReleaseAll(remote);
    ReleaseAll(local);
}

ZelBool TesmoRoomGetSelectedLocalCameras(TesmoRoom *room, ZelVector_TesmoLocalCamera *cameras)
{
    TesmoRoomImpl *r = Impl(room);
    // The null test comes first, so the list member is not reached without a room. False stands
    // for a missing room, a missing vector or a failed append, while a room with no cameras gives
    // true.
    return r != nullptr && tesmo_room_devices::Selected<tesmo_room_devices::TesmoLocalCameraKind>(r, &r->cameras, cameras);
}

ZelBool TesmoRoomGetSelectedLocalMicrophones(TesmoRoom *room, ZelVector_TesmoLocalMicrophone *microphones)
{
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && tesmo_room_devices::Selected<tesmo_room_devices::TesmoLocalMicrophoneKind>(r, &r->microphones, microphones);
}

ZelBool TesmoRoomGetSelectedLocalSpeakers(TesmoRoom *room, ZelVector_TesmoLocalSpeaker *speakers)
{
    TesmoRoomImpl *r = Impl(room);
    // The list itself is reported, so a speaker selected through the endpoint and again directly
    // on the room appears twice.
    return r != nullptr && tesmo_room_devices::Selected<tesmo_room_devices::TesmoLocalSpeakerKind>(r, &r->speakers, speakers);
}

ZelBool TesmoRoomGetSelectedLocalRenderers(TesmoRoom *room, ZelVector_TesmoLocalRenderer *renderers)
{
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && tesmo_room_devices::Selected<tesmo_room_devices::TesmoLocalRendererKind>(r, &r->renderers, renderers);
}

} // extern "C"

// The endpoint's forms: what its user selects joins every room, never exclusively, the
// microphones and speakers with echo cancellation.
void TesmoRoomAddLocalCamera_(TesmoRoom *room, const TesmoLocalCamera *camera) { TesmoRoomAddLocalCamera(room, camera, false); }
void TesmoRoomRemoveLocalCamera_(TesmoRoom *room, const TesmoLocalCamera *camera) { TesmoRoomRemoveLocalCamera(room, camera); }
// Echo cancellation is on in this form, so the microphone is paired at once with the speakers the
// room already has.
void TesmoRoomAddLocalMicrophone_(TesmoRoom *room, const TesmoLocalMicrophone *microphone)
{
    TesmoRoomAddLocalMicrophone(room, microphone, false, true);
}
void TesmoRoomRemoveLocalMicrophone_(TesmoRoom *room, const TesmoLocalMicrophone *microphone) { TesmoRoomRemoveLocalMicrophone(room, microphone); }
void TesmoRoomAddLocalRenderer_(TesmoRoom *room, const TesmoLocalRenderer *renderer) { TesmoRoomAddLocalRenderer(room, renderer, false); }
void TesmoRoomRemoveLocalRenderer_(TesmoRoom *room, const TesmoLocalRenderer *renderer) { TesmoRoomRemoveLocalRenderer(room, renderer); }
// Echo cancellation is on here as well, which pairs a new speaker with the microphones selected
// earlier. With both forms doing so, the order in which the user selects them does not matter.
void TesmoRoomAddLocalSpeaker_(TesmoRoom *room, const TesmoLocalSpeaker *speaker) { TesmoRoomAddLocalSpeaker(room, speaker, false, true); }
void TesmoRoomRemoveLocalSpeaker_(TesmoRoom *room, const TesmoLocalSpeaker *speaker) { TesmoRoomRemoveLocalSpeaker(room, speaker); }

namespace {
// The plain operations' signatures as the sent-device templates take them.
ZelBool ShareAttach(const ZelSharedPtr *d, const ZelSharedPtr *s) { return TesmoLocalWindowShareAddToRemoteRenderer(d, s); }
ZelBool ShareDetach(const ZelSharedPtr *d, const ZelSharedPtr *s) { return TesmoLocalWindowShareRemoveFromRemoteRenderer(d, s); }
ZelBool MonitorAttach(const ZelSharedPtr *d, const ZelSharedPtr *s) { return TesmoLocalMonitorAddToRemoteRenderer(d, s); }
ZelBool MonitorDetach(const ZelSharedPtr *d, const ZelSharedPtr *s) { return TesmoLocalMonitorRemoveFromRemoteRenderer(d, s); }
} // namespace

extern "C" {

void TesmoRoomAddLocalWindowShare(TesmoRoom *room, const TesmoLocalWindowShare *windowShare, ZelBool exclusive)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || windowShare == nullptr || ZelSharedPtrIsEmpty(windowShare)) return;
    // The plain handle list is used, and the attach and detach functions decide that its entries
    // are treated as window shares. Passing the monitor functions with this list would compile as
    // well, so list and functions must be kept matching.
    AddSent<TesmoObjectHandleKind>(r, &r->windowShares, &r->remoteRenderer, windowShare, exclusive, ShareAttach, ShareDetach);
}

void TesmoRoomRemoveLocalWindowShare(TesmoRoom *room, const TesmoLocalWindowShare *windowShare)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || windowShare == nullptr) return;
    RemoveSent<TesmoObjectHandleKind>(r, &r->windowShares, &r->remoteRenderer, windowShare, ShareDetach);
}

void TesmoRoomAddLocalMonitor(TesmoRoom *room, const TesmoLocalMonitor *monitor, ZelBool exclusive)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || monitor == nullptr || ZelSharedPtrIsEmpty(monitor)) return;
    // Monitors share the remote renderer with cameras and window shares, but an exclusive monitor
    // replaces only other monitors.
    AddSent<TesmoObjectHandleKind>(r, &r->monitors, &r->remoteRenderer, monitor, exclusive, MonitorAttach, MonitorDetach);
}

void TesmoRoomRemoveLocalMonitor(TesmoRoom *room, const TesmoLocalMonitor *monitor)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || monitor == nullptr) return;
    // The list, the sink and the detach function must match those used when the monitor was added,
    // or it would not be found or would stay on the renderer.
    RemoveSent<TesmoObjectHandleKind>(r, &r->monitors, &r->remoteRenderer, monitor, MonitorDetach);
}

ZelBool TesmoRoomGetSelectedLocalWindowShares(TesmoRoom *room, ZelVector_TesmoLocalWindowShare *windowShares)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    // The push function belongs to the public window share vector; the underscore form further
    // down fills a vector of plain handles instead.
    return r != nullptr && SelectedShares(r, &r->windowShares, windowShares, ZelVector_TesmoLocalWindowSharePushBack);
}

ZelBool TesmoRoomGetSelectedLocalMonitors(TesmoRoom *room, ZelVector_TesmoLocalMonitor *monitors)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && SelectedShares(r, &r->monitors, monitors, ZelVector_TesmoLocalMonitorPushBack);
}

} // extern "C"

void TesmoRoomAddLocalWindowShare_(TesmoRoom *room, const TesmoLocalWindowShare *windowShare)
{
    TesmoRoomImpl *r = tesmo_room_devices::Impl(room);
    if (r == nullptr) return;
    tesmo::Locked lock(&r->roomMutex);
    TesmoRoomAddLocalWindowShare(room, windowShare, false);
}
void TesmoRoomRemoveLocalWindowShare_(TesmoRoom *room, const TesmoLocalWindowShare *windowShare)
{
    TesmoRoomRemoveLocalWindowShare(room, windowShare);
}
void TesmoRoomAddLocalMonitor_(TesmoRoom *room, const TesmoLocalMonitor *monitor)
{
    TesmoRoomImpl *r = tesmo_room_devices::Impl(room);
    if (r == nullptr) return;
    tesmo::Locked lock(&r->roomMutex);
    TesmoRoomAddLocalMonitor(room, monitor, false);
}
void TesmoRoomRemoveLocalMonitor_(TesmoRoom *room, const TesmoLocalMonitor *monitor) { TesmoRoomRemoveLocalMonitor(room, monitor); }

ZelBool TesmoRoomGetSelectedLocalWindowShares_(TesmoRoom *room, ZelVector_TesmoObjectHandle *windowShares)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    // The vector has the same element type as the list here, so the general Selected does the work
    // without a separate push function.
    return r != nullptr && Selected<TesmoObjectHandleKind>(r, &r->windowShares, windowShares);
}

ZelBool TesmoRoomGetSelectedLocalMonitors_(TesmoRoom *room, ZelVector_TesmoObjectHandle *monitors)
{
    using namespace tesmo_room_devices;
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && Selected<TesmoObjectHandleKind>(r, &r->monitors, monitors);
}

namespace {

// A null or empty id matches nothing, not even another empty one. Testing the length of the first
// is enough, because equal texts have equal lengths.
bool SameText(const ZelString *a, const ZelString *b)
{
    return a != nullptr && b != nullptr && ZelStringLength(a) != 0 && ZelStringEqual(a, b);
}

// Whether one of the participants has the id.
bool HasParticipant(const ZelVector_TesmoParticipant *participants, const ZelString *id)
{
    // A participant without an id is passed over, as SameText refuses null. An empty list gives
    // false.
    for (const TesmoParticipant *p = participants->begin; p != participants->end; ++p)
        if (SameText(id, TesmoParticipantGetId(p))) return true;
    return false;
}

// Whether the sender is a participant of the room or call the message came through, and of no
// other: a message sent inside a room comes from the room's address with the participant's id as
// its resource ("room/participant", the resource starting at the first "/"); any other sender came
// through a call and must be that call's participant under its full id. A user id alone proves
// nothing (the same account may be in another room, or write from a resource outside the call).
bool SenderTakesPart(TesmoUser *user, const ZelMessageSender *sender, ZelAllocator *allocator)
{
    // The result is decided in two steps: first the rooms, if the text can be split at a slash,
    // and then the calls, but only when no room has the address in front of the slash.
    const ZelString *from = &sender->participantId;
    if (ZelStringLength(from) == 0) return false;
    // A view into the sender's own string, which must outlive this function's use of it. Only the
    // part after the slash is copied, because the comparison with participant ids needs a
    // ZelString.
    const std::string_view text(ZelStringCStr(from), ZelStringLength(from));
    const std::size_t slash = text.find('/');
    bool found = false;
    bool throughRoom = false;
    // Both parts must be non-empty. "room/ann" has its slash at 4 of 8 characters and splits into
    // "room" and "ann"; "room/ann/2" gives "room" and "ann/2". "/ann" and "room/" skip the room
    // step and are compared only as a whole, with the participants of the calls.
    if (slash != std::string_view::npos && slash != 0 && slash + 1 < text.size()) {
        ZelString nick;
        // The length leaves out the slash: for "room/ann" it is 8 - 4 - 1 = 3. If the copy fails
        // the sender counts as not taking part.
        if (ZelStringConstructCStrLen(&nick, text.data() + slash + 1, text.size() - slash - 1, allocator) == nullptr) return false;
        ZelVector_TesmoObjectHandle rooms;
        ZelVector_TesmoObjectHandleConstruct(&rooms, allocator);
        TesmoUserGetRooms(user, &rooms);
        for (ZelSharedPtr *room = rooms.begin; room != rooms.end && !throughRoom; ++room) {
            const ZelString *id = TesmoRoomGetId(room);
            // The room's id must equal the part before the slash exactly, in length and in case.
            // Rooms without an id are skipped.
            if (id == nullptr || std::string_view(ZelStringCStr(id), ZelStringLength(id)) != text.substr(0, slash)) continue;
            // Set before the participants are looked at, and it ends the loop. From here on this
            // room alone decides, so a sender it does not know is turned down without asking the
            // calls.
            throughRoom = true;
            ZelVector_TesmoParticipant participants;
            ZelVector_TesmoParticipantConstruct(&participants, allocator);
            TesmoRoomGetParticipants(room, &participants);
            found = HasParticipant(&participants, &nick);
            ZelVector_TesmoParticipantDestruct(&participants);
        }
        ZelVector_TesmoObjectHandleDestruct(&rooms);
        ZelStringDestruct(&nick);
    }
    // Reached with throughRoom false also for a text with a slash whose front part is no room of
    // the user, which is the normal form of a call participant's full id.
    if (throughRoom) return found;
    ZelVector_TesmoObjectHandle calls;
    ZelVector_TesmoObjectHandleConstruct(&calls, allocator);
    TesmoUserGetCalls(user, &calls);
    for (ZelSharedPtr *call = calls.begin; call != calls.end && !found; ++call) {
        ZelVector_TesmoParticipant participants;
        ZelVector_TesmoParticipantConstruct(&participants, allocator);
        TesmoCallGetParticipants(call, &participants);
        // Compared with the whole sender text, not with the part after the slash. A sender
        // "ann/pc" matches a participant "ann/pc", but not one called "ann" or "ann/tv".
        found = HasParticipant(&participants, from);
        ZelVector_TesmoParticipantDestruct(&participants);
    }
    ZelVector_TesmoObjectHandleDestruct(&calls);
    return found;
}

} // namespace

// The message arrives as an untyped pointer to a handle and the user as an integer holding a
// pointer to its WeakSelf. The user is locked first, then the sender is checked against the user's
// rooms and calls, and only then does the message go on to the endpoint.
void TesmoRoomOnRemoteFeccCallback(ZelUser *, const void *message, uintptr_t userReference)
{
    // Left unconstructed until WeakSelfLock fills it. The early return below therefore must not
    // destruct it, while every path after it has to.
    TesmoUser user;
    if (message == nullptr || !tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    const auto *fecc = static_cast<const ZelFeccMessage *>(message);
    const auto *impl = static_cast<const ZelFeccMessageImpl *>(ZelSharedPtrGet(fecc));
    // The endpoint pointer is obtained from the user and used only while the user is held, which
    // is why the user is destructed last.
    const TesmoEndpoint *endpoint = TesmoUserGetEndpoint(&user);
    // A message without content or a user without an endpoint is dropped without a log entry; only
    // a sender who does not take part is logged.
    if (impl != nullptr && endpoint != nullptr && !ZelSharedPtrIsEmpty(endpoint)) {
        // Only a participant of the room or call the message came through steers the user's
        // cameras (and only a camera whose application allows it takes the message).
        if (SenderTakesPart(&user, &impl->sender, static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&user))->allocator))
            (void)TesmoEndpointProcessRemoteFecc_(endpoint, fecc);
        else {
            // The log gets a hash of the sender's id, not the id itself, since it identifies a
            // person.
            ZelString hashed;
            ZelStringConstructDefault(&hashed, ZelAllocatorGetDefault());
            // When hashing fails the warning is still written, just without an identification of
            // the sender.
            const bool shown = ZelLogHashString(&impl->sender.participantId, &hashed) != nullptr;
            ZEL_LOG_WARNING(tesmoClientLogCategory, "TesmoClient/TesmoRoom",
                            "TesmoRoomOnRemoteFeccCallback ignored remote control command from %s: no participant of a room or call",
                            shown ? ZelStringCStr(&hashed) : "");
            ZelStringDestruct(&hashed);
        }
    }
    // Gives back the strong reference from WeakSelfLock, whether the message was processed,
    // refused or dropped.
    ZelSharedPtrDestruct(&user);
}
