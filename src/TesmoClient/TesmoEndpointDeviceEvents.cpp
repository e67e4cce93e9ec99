// The local devices the device managers, the virtual device managers and the devices themselves
// report to the endpoint, and the application's listener group of each kind.
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoEndpointSettingsInternal.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoRemoteWindowShareInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "TesmoClient/TesmoRoom.h"

namespace {

// Carries device reports to the application: a local report updates the endpoint's list for its
// kind, raises that kind's listener group and finally informs the selection. The entry points for
// the kinds and the one taking weak handles all end in Event. Registering for a local kind starts
// detection, stores the callbacks and replays the listed devices under the endpoint mutex;
// unregistering stops detection first and clears the callbacks afterwards. Remote kinds involve no
// detection here, so registering stores and replays with the user, call, room and participant
// looked up anew. The local device state is constructed with a rollback at each failure.
constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

using tesmo::Locked;

// Indexed by kind, so the order has to follow the enumeration: camera, microphone, monitor, window
// share, speaker. The type table and the registration texts below share that order. A new kind
// needs an entry in each, because a missing text would be a null pointer handed to a %s.
constexpr const char *kEntry[TESMO_ENDPOINT_LOCAL_Count_] = {
    "TesmoEndpointDeviceManagerLocalCameraEvent", "TesmoEndpointDeviceManagerLocalMicrophoneEvent",
    "TesmoEndpointDeviceManagerLocalMonitorEvent", "TesmoEndpointDeviceManagerLocalWindowShareEvent",
    "TesmoEndpointDeviceManagerLocalSpeakerEvent"};
// Tells NameOf which kind of wrapper to build. An entry out of order would treat a device as one
// of another kind.
constexpr TesmoDeviceType kType[TESMO_ENDPOINT_LOCAL_Count_] = {
    TESMO_DEVICETYPE_LocalCamera, TESMO_DEVICETYPE_LocalMicrophone, TESMO_DEVICETYPE_LocalMonitor,
    TESMO_DEVICETYPE_LocalWindowShare, TESMO_DEVICETYPE_LocalSpeaker};
// Indexed by the numeric value of the state. The length also limits which states Event handles, so
// a new state has to be added here, in its position, before it is logged or announced.
constexpr const char *kStates[] = {
    "TESMO_DEVICESTATE_Added",          "TESMO_DEVICESTATE_Removed",         "TESMO_DEVICESTATE_Started",
    "TESMO_DEVICESTATE_Stopped",        "TESMO_DEVICESTATE_Suspended",       "TESMO_DEVICESTATE_Unsuspended",
    "TESMO_DEVICESTATE_InUse",          "TESMO_DEVICESTATE_Available",       "TESMO_DEVICESTATE_Paused",
    "TESMO_DEVICESTATE_Resumed",        "TESMO_DEVICESTATE_Controllable",    "TESMO_DEVICESTATE_NotControllable",
    "TESMO_DEVICESTATE_DefaultChanged", "TESMO_DEVICESTATE_ConfigureSuccess", "TESMO_DEVICESTATE_ConfigureError",
    "TESMO_DEVICESTATE_Error"};
constexpr ZelUint kStateCount = sizeof kStates / sizeof kStates[0];

// The lists, listener groups and mutex live in the object behind the handle. An empty handle gives
// null, which is why the registration functions test the result.
TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)); }

// The device's name through its wrapper, the empty text while its kind is not in the library.
const char *NameOf(TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device)
{
    TesmoDevice wrapper;
    if (TesmoDeviceConstruct_(&wrapper, device, kType[kind], ZelAllocatorGetDefault()) == nullptr) return "";
    const ZelString *name = TesmoDeviceGetName(&wrapper);
    // The text lives in the device, which the caller holds.
    const char *text = name != nullptr ? ZelStringCStr(name) : "";
    TesmoDeviceDestruct(&wrapper);
    return text;
}

// Common path of the local reports. It returns false when the endpoint or the device is missing
// and true otherwise, even if the list could not grow. The order is fixed: list, disabling of a
// removed device, application callbacks, selection. A callback that asks for the device count
// therefore already sees the change it is being told about.
ZelBool Event(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const ZelSharedPtr *device, TesmoDeviceState state)
{
    if (endpoint == nullptr || ZelSharedPtrGet(endpoint) == nullptr || device == nullptr || ZelSharedPtrIsEmpty(device)) return false;
    // The unsigned conversion turns a negative state into a very large value, so the one
    // comparison below covers both ends of the table.
    const auto value = static_cast<ZelUint>(state);
    // A state outside the table is accepted without being logged, announced or passed to the
    // selection.
    if (value >= kStateCount) return true;
    TesmoEndpointImpl *e = Impl(endpoint);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s: %s %s", kEntry[kind], NameOf(kind, device), kStates[value]);
    if (state == TESMO_DEVICESTATE_Added) {
        // The lock covers the list change alone and ends with this block, so the callbacks further
        // down are not raised under a lock taken here.
        Locked lock(&e->mutex);
        // When the handle cannot be stored, the device is still announced and offered to the
        // selection. It is then absent from the count and from the replay of a later registration.
        if (!ZelList_TesmoObjectHandlePushBack(&e->localDevices[kind], device))
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s failed to keep the device", kEntry[kind]);
    } else if (state == TESMO_DEVICESTATE_Removed) {
        Locked lock(&e->mutex);
        ZelList_TesmoObjectHandle *list = &e->localDevices[kind];
        for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
             it.node = it.node->next) {
            // Devices are matched by object and not by name, as two windows may well carry the
            // same title.
            if (reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element.object != device->object) continue;
            // The loop has to end here, since the erased node can no longer supply the next one.
            // One entry is removed per report, so a device listed twice would stay listed once.
            ZelList_TesmoObjectHandleErase(list, it);
            break;
        }
    }
    // A device that went serves nobody any more (monitors keep their screen's record).
    if (state == TESMO_DEVICESTATE_Removed) {
        // Done after the device has left the list and before the application hears of the removal,
        // so its onRemoved callback meets a device that is already disabled.
        if (kind == TESMO_ENDPOINT_LOCAL_Camera) TesmoLocalCameraDisable(device);
        else if (kind == TESMO_ENDPOINT_LOCAL_Microphone) TesmoLocalMicrophoneDisable(device);
        else if (kind == TESMO_ENDPOINT_LOCAL_Speaker) TesmoLocalSpeakerDisable(device);
        else if (kind == TESMO_ENDPOINT_LOCAL_WindowShare) TesmoLocalWindowShareDisable(device);
    }
    // Additions and removals have callbacks of their own and do not reach onStateUpdated, even
    // when their own slot is null. A state such as Started changes no list and goes to
    // onStateUpdated alone.
    e->localDeviceListeners[kind].Raise(&e->self, [&](const TesmoEndpointLocalDeviceSlots &slots, ZelSharedPtr *self) {
        if (state == TESMO_DEVICESTATE_Added) {
            if (slots.onAdded != nullptr) slots.onAdded(self, device);
        } else if (state == TESMO_DEVICESTATE_Removed) {
            if (slots.onRemoved != nullptr) slots.onRemoved(self, device);
        } else if (slots.onStateUpdated != nullptr) {
            slots.onStateUpdated(self, device, state);
        }
    });
    // Informed last, so the application hears that a device was added before the selection reacts
    // to it, and hears of a removal before a replacement is looked for.
    TesmoEndpointSelectionOnDeviceEvent_(endpoint, kind, device, state);
    return true;
}

} // namespace

// Like the four entry points after it, this fixes the kind and returns what Event returns. A true
// result means the endpoint and device were present, not that an application callback ran.
ZelBool TesmoEndpointDeviceManagerLocalCameraEvent(const TesmoEndpoint *endpoint, const TesmoLocalCamera *camera,
                                                   TesmoDeviceState state)
{
    return Event(endpoint, TESMO_ENDPOINT_LOCAL_Camera, camera, state);
}

ZelBool TesmoEndpointDeviceManagerLocalMicrophoneEvent(const TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone,
                                                       TesmoDeviceState state)
{
    return Event(endpoint, TESMO_ENDPOINT_LOCAL_Microphone, microphone, state);
}

ZelBool TesmoEndpointDeviceManagerLocalMonitorEvent(const TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor,
                                                    TesmoDeviceState state)
{
    return Event(endpoint, TESMO_ENDPOINT_LOCAL_Monitor, monitor, state);
}

ZelBool TesmoEndpointDeviceManagerLocalWindowShareEvent(const TesmoEndpoint *endpoint, const TesmoLocalWindowShare *share,
                                                        TesmoDeviceState state)
{
    return Event(endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, share, state);
}

ZelBool TesmoEndpointDeviceManagerLocalSpeakerEvent(const TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker,
                                                    TesmoDeviceState state)
{
    return Event(endpoint, TESMO_ENDPOINT_LOCAL_Speaker, speaker, state);
}

// Entry for reporters that hold weak handles and so do not keep the endpoint or the device alive.
// Both are locked for the length of the event; if either has gone, the report is dropped silently.
void TesmoEndpointDeviceManagerEvent_(const ZelSharedPtr *weakEndpoint, const ZelSharedPtr *weakDevice, TesmoEndpointLocalKind_ kind,
                                      TesmoDeviceState state)
{
    // Checked before the kind is used as an index into the tables and lists; the unsigned
    // conversion rejects negative values as well.
    if (static_cast<ZelUint>(kind) >= TESMO_ENDPOINT_LOCAL_Count_) return;
    ZelSharedPtr endpoint, device;
    if (ZelWeakPtrLock(weakEndpoint, &endpoint) == nullptr) return;
    if (ZelWeakPtrLock(weakDevice, &device) != nullptr) {
        // The strong handles taken above keep both objects alive while the callbacks run, even if
        // one of them releases the last other reference.
        Event(&endpoint, kind, &device, state);
        ZelSharedPtrDestruct(&device);
    }
    ZelSharedPtrDestruct(&endpoint);
}

// Replaces the callbacks without starting detection or replaying listed devices, unlike a
// registration. The endpoint must be a live one, as the result of Impl is used unchecked.
void TesmoEndpointSetLocalDeviceListener_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind,
                                          const TesmoEndpointLocalDeviceSlots *slots)
{
    // Null slots become an empty set, which silences the kind: Event tests each slot before
    // calling it.
    Impl(endpoint)->localDeviceListeners[kind].Set(slots != nullptr ? *slots : TesmoEndpointLocalDeviceSlots{});
}

// Counts by walking the list under the mutex, so the cost grows with the number of devices. The
// result is a snapshot that another thread's report may change right after the return.
ZelSizeT TesmoEndpointGetLocalDeviceCount_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    ZelSizeT n = 0;
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->localDevices[kind]), end = ZelList_TesmoObjectHandleEnd(&e->localDevices[kind]);
         it.node != end.node; it.node = it.node->next)
        ++n;
    return n;
}

// Builds the lists, the selection, the detection, the settings and the listener groups in that
// order. On failure it undoes what was built, latest first, and returns false, so the caller must
// not call the matching destruct function after that.
ZelBool TesmoEndpointLocalDevicesConstruct_(TesmoEndpointImpl *e)
{
    for (auto &list : e->localDevices) ZelList_TesmoObjectHandleConstruct(&list, e->allocator);
    TesmoEndpointSelectionConstruct_(e);
    // Lists and selection come before detection because a device report uses both.
    if (!TesmoEndpointDetectionConstruct_(e)) {
        TesmoEndpointSelectionDestruct_(e);
        for (auto &list : e->localDevices) ZelList_TesmoObjectHandleDestruct(&list);
        return false;
    }
    if (!TesmoEndpointSettingsConstruct_(e)) {
        TesmoEndpointDetectionDestruct_(e);
        TesmoEndpointSelectionDestruct_(e);
        for (auto &list : e->localDevices) ZelList_TesmoObjectHandleDestruct(&list);
        return false;
    }
    // Counts the groups that were constructed, so the rollback touches no others. If the third
    // fails, made is 2 and the groups at index 1 and 0 are destructed.
    int made = 0;
    while (made < TESMO_ENDPOINT_LOCAL_Count_ && e->localDeviceListeners[made].Construct(e->allocator)) ++made;
    if (made == TESMO_ENDPOINT_LOCAL_Count_) return true;
    while (made > 0) e->localDeviceListeners[--made].Destruct();
    TesmoEndpointSettingsDestruct_(e);
    TesmoEndpointDetectionDestruct_(e);
    TesmoEndpointSelectionDestruct_(e);
    for (auto &list : e->localDevices) ZelList_TesmoObjectHandleDestruct(&list);
    return false;
}

// Counterpart of a successful construction. The listener groups go right after detection here, not
// first as in the rollback, because reports made while detection shuts down still raise them.
void TesmoEndpointLocalDevicesDestruct_(TesmoEndpointImpl *e)
{
    TesmoEndpointSettingsDestruct_(e);
    // The managers' last reports (every device removed) arrive while the lists still stand.
    TesmoEndpointDetectionDestruct_(e);
    // No device manager reports any more at this point, so the groups can go, last one first,
    // followed by the selection and the lists that Event would have used.
    for (int i = TESMO_ENDPOINT_LOCAL_Count_; i > 0; --i) e->localDeviceListeners[i - 1].Destruct();
    TesmoEndpointSelectionDestruct_(e);
    for (auto &list : e->localDevices) ZelList_TesmoObjectHandleDestruct(&list);
}

namespace {

// The group's callbacks are stored while no thread is inside them (and without the endpoint
// mutex, which a callback on another thread may be waiting for); then, under the mutex, every
// listed device is replayed, the selected one also as selected.
constexpr const char *kRegisterText[TESMO_ENDPOINT_LOCAL_Count_] = {
    "TesmoEndpointRegisterLocalCameraEventListener failed", "TesmoEndpointRegisterLocalMicrophoneEventListener failed",
    "TesmoEndpointRegisterLocalMonitorEventListener failed", "TesmoEndpointRegisterLocalWindowShareEventListener failed",
    "TesmoEndpointRegisterLocalSpeakerEventListener failed"};

// Chooses the start function for a local kind. The final return serves window shares and would
// also take a value that is none of the kinds above it, so a new kind needs a line of its own.
ZelBool StartDetection(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    if (kind == TESMO_ENDPOINT_LOCAL_Camera) return TesmoEndpointStartLocalCameraDetection(endpoint);
    if (kind == TESMO_ENDPOINT_LOCAL_Microphone) return TesmoEndpointStartLocalMicrophoneDetection(endpoint);
    if (kind == TESMO_ENDPOINT_LOCAL_Speaker) return TesmoEndpointStartLocalSpeakerDetection(endpoint);
    if (kind == TESMO_ENDPOINT_LOCAL_Monitor) return TesmoEndpointStartLocalMonitorDetection(endpoint);
    return TesmoEndpointStartLocalWindowShareDetection(endpoint);
}

// Devices found during the start are listed before the new callbacks exist; the replay at the end
// is how the application learns of them. A second registration replaces the earlier callbacks and
// replays the devices again.
ZelBool Register(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind, const TesmoEndpointLocalDeviceSlots &slots)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    // Starting comes first so that a failure leaves the stored callbacks as they were, whether
    // empty or from an earlier registration.
    if (!StartDetection(endpoint, kind)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "%s", kRegisterText[kind]);
        return false;
    }
    e->localDeviceListeners[kind].Set(slots);
    // Held during the whole replay so that the list and the selection cannot change midway. The
    // callbacks therefore run with the endpoint mutex held, and a slow one delays other threads
    // that need it.
    Locked lock(&e->mutex);
    ZelList_TesmoObjectHandle *list = &e->localDevices[kind];
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
         it.node = it.node->next) {
        const ZelSharedPtr *device = &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element;
        // Both parts are needed: the stored handle is meaningful only while the present flag for
        // the kind is set. Objects are compared, as in the removal above.
        const bool selected = e->selectedPresent[kind] && e->selectedDevice[kind].object == device->object;
        e->localDeviceListeners[kind].Raise(&e->self, [&](const TesmoEndpointLocalDeviceSlots &s, ZelSharedPtr *self) {
            // Addition and selection of one device are raised together. With two cameras of which
            // the second is selected, the application hears added, added, selected; with the first
            // selected it hears added, selected, added.
            if (s.onAdded != nullptr) s.onAdded(self, device);
            if (selected && s.onSelected != nullptr) s.onSelected(self, device);
        });
    }
    return true;
}

// Stopping before the callbacks are cleared lets the application still hear the removals that the
// stop causes. In the opposite order its devices would vanish without a word. The result is false
// only when there is no endpoint object behind the handle.
ZelBool Unregister(TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    if (kind == TESMO_ENDPOINT_LOCAL_Camera) TesmoEndpointStopLocalCameraDetection(endpoint);
    else if (kind == TESMO_ENDPOINT_LOCAL_Microphone) TesmoEndpointStopLocalMicrophoneDetection(endpoint);
    else if (kind == TESMO_ENDPOINT_LOCAL_Speaker) TesmoEndpointStopLocalSpeakerDetection(endpoint);
    else if (kind == TESMO_ENDPOINT_LOCAL_Monitor) TesmoEndpointStopLocalMonitorDetection(endpoint);
    else TesmoEndpointStopLocalWindowShareDetection(endpoint);
    e->localDeviceListeners[kind].Set(TesmoEndpointLocalDeviceSlots{});
    return true;
}

} // namespace

// Also the way an application turns camera detection on. Each of the four callbacks may be null,
// and detection starts even if all of them are.
ZelBool TesmoEndpointRegisterLocalCameraEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                      TesmoEndpointOnLocalDeviceEvent onRemoved, TesmoEndpointOnLocalDeviceEvent onSelected,
                                                      TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated)
{
    return Register(endpoint, TESMO_ENDPOINT_LOCAL_Camera, {onAdded, onRemoved, onSelected, onStateUpdated});
}

// Microphones are detected together with speakers, so this registration also brings up speaker
// detection and fails if the speaker manager does not start.
ZelBool TesmoEndpointRegisterLocalMicrophoneEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                          TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                          TesmoEndpointOnLocalDeviceEvent onSelected,
                                                          TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated)
{
    return Register(endpoint, TESMO_ENDPOINT_LOCAL_Microphone, {onAdded, onRemoved, onSelected, onStateUpdated});
}

// The counterpart for speakers: microphone detection is started as well, though a microphone
// listener hears of it only if one is set.
ZelBool TesmoEndpointRegisterLocalSpeakerEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                       TesmoEndpointOnLocalDeviceEvent onRemoved, TesmoEndpointOnLocalDeviceEvent onSelected,
                                                       TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated)
{
    return Register(endpoint, TESMO_ENDPOINT_LOCAL_Speaker, {onAdded, onRemoved, onSelected, onStateUpdated});
}

ZelBool TesmoEndpointUnregisterLocalCameraEventListener(TesmoEndpoint *endpoint) { return Unregister(endpoint, TESMO_ENDPOINT_LOCAL_Camera); }
// Stops both audio kinds. A speaker listener that is still registered keeps its callbacks, but it
// hears its devices removed and nothing new until audio detection is started again.
ZelBool TesmoEndpointUnregisterLocalMicrophoneEventListener(TesmoEndpoint *endpoint)
{
    return Unregister(endpoint, TESMO_ENDPOINT_LOCAL_Microphone);
}
// Ends microphone detection too, for the same reason as above.
ZelBool TesmoEndpointUnregisterLocalSpeakerEventListener(TesmoEndpoint *endpoint) { return Unregister(endpoint, TESMO_ENDPOINT_LOCAL_Speaker); }

// Fails when the screen manager cannot start, for example where its platform peer is absent; the
// callbacks are then not stored.
ZelBool TesmoEndpointRegisterLocalMonitorEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                       TesmoEndpointOnLocalDeviceEvent onRemoved, TesmoEndpointOnLocalDeviceEvent onSelected,
                                                       TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated)
{
    return Register(endpoint, TESMO_ENDPOINT_LOCAL_Monitor, {onAdded, onRemoved, onSelected, onStateUpdated});
}

ZelBool TesmoEndpointRegisterLocalWindowShareEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                           TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                           TesmoEndpointOnLocalDeviceEvent onSelected,
                                                           TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated)
{
    return Register(endpoint, TESMO_ENDPOINT_LOCAL_WindowShare, {onAdded, onRemoved, onSelected, onStateUpdated});
}

ZelBool TesmoEndpointUnregisterLocalMonitorEventListener(TesmoEndpoint *endpoint) { return Unregister(endpoint, TESMO_ENDPOINT_LOCAL_Monitor); }
ZelBool TesmoEndpointUnregisterLocalWindowShareEventListener(TesmoEndpoint *endpoint)
{
    return Unregister(endpoint, TESMO_ENDPOINT_LOCAL_WindowShare);
}

namespace {

// Camera, microphone and window share have groups of the same slot type, so they can share one
// registration path. Another kind would end up with the window share group, so speakers and
// renderers have to be handled before calling this.
tesmo::ListenerGroup<TesmoEndpointRemoteSourceSlots> &SourceGroupOf(TesmoEndpointImpl *e, TesmoEndpointRemoteKind_ kind)
{
    return kind == TESMO_ENDPOINT_REMOTE_Camera       ? e->remoteCameraListeners
           : kind == TESMO_ENDPOINT_REMOTE_Microphone ? e->remoteMicrophoneListeners
                                                      : e->remoteWindowShareListeners;
}

// The context a remote source was announced with, rebuilt for a replay: its participant, the
// participant's room or call while alive, and the user of the one or the other. Strong handles,
// empty when absent.
class SourceContext {
public:
    // Looks everything up from the device alone. Without a participant the rest stays empty; with
    // one, its room and call are filled independently of each other.
    SourceContext(TesmoEndpointRemoteKind_ kind, const ZelSharedPtr *device)
    {
        // All four are made empty before anything can return early, because the destructor
        // releases all four regardless of how far the lookup came.
        for (ZelSharedPtr *h : {&participant_, &room_, &call_, &user_}) ZelSharedPtrConstructEmpty(h);
        if (kind == TESMO_ENDPOINT_REMOTE_Camera) {
            TesmoRemoteCameraGetParticipant(device, &participant_);
        } else if (kind == TESMO_ENDPOINT_REMOTE_WindowShare) {
            TesmoRemoteWindowShareGetParticipant(device, &participant_);
        } else {
            // The microphone getter delivers its owner in a separate handle, which is assigned to
            // the member and then released, so that the member holds the reference.
            ZelSharedPtr owner;
            if (TesmoRemoteMicrophoneGetOwner_(device, &owner)) ZelSharedPtrAssign(&participant_, &owner);
            ZelSharedPtrDestruct(&owner);
        }
        if (ZelSharedPtrIsEmpty(&participant_)) return;
        TesmoParticipantGetRoom(&participant_, &room_);
        if (const ZelSharedPtr *call = TesmoParticipantGetCall(&participant_); call != nullptr && !ZelSharedPtrIsEmpty(call))
            ZelSharedPtrAssign(&call_, call);
        const ZelSharedPtr *user = nullptr;
        // The room takes precedence: for a participant with both a live room and a live call, the
        // user reported is the room's. The call's user is taken only when there is no room.
        if (!ZelSharedPtrIsEmpty(&room_)) user = TesmoRoomGetUser(&room_);
        else if (!ZelSharedPtrIsEmpty(&call_)) user = TesmoCallGetUser(&call_);
        if (user != nullptr && !ZelSharedPtrIsEmpty(user)) ZelSharedPtrAssign(&user_, user);
    }
    ~SourceContext()
    {
        // Released in the reverse order of construction; empty handles are included, so no flags
        // are needed to know which were filled.
        for (ZelSharedPtr *h : {&user_, &call_, &room_, &participant_}) ZelSharedPtrDestruct(h);
    }
    // A memberwise copy would leave two destructors releasing the same four handles, so copying is
    // ruled out.
    SourceContext(const SourceContext &) = delete;
    SourceContext &operator=(const SourceContext &) = delete;

    // The accessors turn an empty handle into a null pointer, so a callback can test the pointer
    // alone. The pointer refers to a member and is valid only while this context exists.
    const ZelSharedPtr *participant() const { return Or(&participant_); }
    const ZelSharedPtr *room() const { return Or(&room_); }
    const ZelSharedPtr *call() const { return Or(&call_); }
    const ZelSharedPtr *user() const { return Or(&user_); }

private:
    static const ZelSharedPtr *Or(const ZelSharedPtr *h) { return ZelSharedPtrIsEmpty(h) ? nullptr : h; }
    ZelSharedPtr participant_, room_, call_, user_;
};

// The group is set outside the endpoint mutex (a callback in flight may be waiting for it), then
// every listed device of the kind is replayed under it.
ZelBool RegisterRemoteSource(TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind, const TesmoEndpointRemoteSourceSlots &slots)
{
    // The endpoint pointer is tested before Impl, which reads through it; a handle with nothing
    // behind it is caught by the next line.
    TesmoEndpointImpl *e = endpoint != nullptr ? Impl(endpoint) : nullptr;
    if (e == nullptr) return false;
    tesmo::ListenerGroup<TesmoEndpointRemoteSourceSlots> &group = SourceGroupOf(e, kind);
    // Replaces any earlier callbacks, and they stay set even when no device is listed and the
    // replay is empty.
    group.Set(slots);
    Locked lock(&e->mutex);
    ZelList_TesmoObjectHandle *list = &e->remoteDevices[kind];
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
         it.node = it.node->next) {
        const ZelSharedPtr *device = &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element;
        // Built anew for each device and alive until the end of the iteration, so the handles
        // passed to the callback hold throughout the call. An application that wants to keep one
        // must take its own reference.
        const SourceContext context(kind, device);
        // Arguments the lookup could not fill arrive as null. A camera in a room without a call is
        // announced with a user, a null call, the room and the participant.
        group.Raise(&e->self, [&](const TesmoEndpointRemoteSourceSlots &s, ZelSharedPtr *self) {
            if (s.onAdded != nullptr) s.onAdded(self, device, context.user(), context.call(), context.room(), context.participant());
        });
    }
    return true;
}

// A speaker or renderer stands for the far side of its room or of its call: replayed once for
// the room while it lives (with the room's user) and once for the call while it lives (with the
// call's user).
ZelBool RegisterRemoteSink(TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind, const TesmoEndpointRemoteSinkSlots &slots)
{
    TesmoEndpointImpl *e = endpoint != nullptr ? Impl(endpoint) : nullptr;
    if (e == nullptr) return false;
    // Speakers and renderers differ only in their listener group, log text and getters, so one
    // flag picks between them throughout. A kind other than speaker is treated as a renderer.
    const bool speaker = kind == TESMO_ENDPOINT_REMOTE_Speaker;
    tesmo::ListenerGroup<TesmoEndpointRemoteSinkSlots> &group = speaker ? e->remoteSpeakerListeners : e->remoteRendererListeners;
    group.Set(slots);
    Locked lock(&e->mutex);
    ZelList_TesmoObjectHandle *list = &e->remoteDevices[kind];
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
         it.node = it.node->next) {
        const ZelSharedPtr *device = &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element;
        // Logged once per device before its owners are looked up, so it appears even if neither
        // room nor call is alive and no callback follows.
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s", speaker ? "TesmoEndpointOnRemoteSpeakerAdded" : "TesmoEndpointOnRemoteRendererAdded");
        const ZelSharedPtr *weakRoom = speaker ? TesmoRemoteSpeakerGetRoom(device) : TesmoRemoteRendererGetRoom(device);
        const ZelSharedPtr *weakCall = speaker ? TesmoRemoteSpeakerGetCall(device) : TesmoRemoteRendererGetCall(device);
        ZelSharedPtr owner;
        // The getter's handle is weak; locking it keeps the room alive while its user is read and
        // the callback runs. The strong handle is filled only on success, so it is released inside
        // this block.
        if (weakRoom != nullptr && ZelWeakPtrLock(weakRoom, &owner) != nullptr) {
            const ZelSharedPtr *user = TesmoRoomGetUser(&owner);
            group.Raise(&e->self, [&](const TesmoEndpointRemoteSinkSlots &s, ZelSharedPtr *self) {
                // The argument order is device, user, call, room. Here the call is null, and in
                // the second block the room is. A device whose room and call are both alive is
                // thus announced twice, each time with the matching user.
                if (s.onAdded != nullptr) s.onAdded(self, device, user, nullptr, &owner);
            });
            ZelSharedPtrDestruct(&owner);
        }
        // The same variable can take the call, because the room's reference was released in the
        // block above or was not taken at all.
        if (weakCall != nullptr && ZelWeakPtrLock(weakCall, &owner) != nullptr) {
            const ZelSharedPtr *user = TesmoCallGetUser(&owner);
            group.Raise(&e->self, [&](const TesmoEndpointRemoteSinkSlots &s, ZelSharedPtr *self) {
                if (s.onAdded != nullptr) s.onAdded(self, device, user, &owner, nullptr);
            });
            ZelSharedPtrDestruct(&owner);
        }
    }
    return true;
}

// Clears the callbacks and nothing else. The remote devices stay listed, so a later registration
// replays them again.
ZelBool UnregisterRemote(TesmoEndpoint *endpoint, TesmoEndpointRemoteKind_ kind)
{
    TesmoEndpointImpl *e = endpoint != nullptr ? Impl(endpoint) : nullptr;
    if (e == nullptr) return false;
    // The two sink kinds are picked out first because their groups hold another slot type; the
    // remaining kinds go through SourceGroupOf.
    if (kind == TESMO_ENDPOINT_REMOTE_Speaker) e->remoteSpeakerListeners.Set({});
    else if (kind == TESMO_ENDPOINT_REMOTE_Renderer) e->remoteRendererListeners.Set({});
    else SourceGroupOf(e, kind).Set({});
    return true;
}

} // namespace

// Remote devices are not detected by a manager here, so unlike a local registration this one
// cannot fail on a start. It returns false only for a missing endpoint.
ZelBool TesmoEndpointRegisterRemoteCameraEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSourceEvent onAdded,
                                                       TesmoEndpointOnRemoteSourceEvent onRemoved,
                                                       TesmoEndpointOnRemoteSourceStateUpdated onStateUpdated)
{
    return RegisterRemoteSource(endpoint, TESMO_ENDPOINT_REMOTE_Camera, {onAdded, onRemoved, onStateUpdated});
}

ZelBool TesmoEndpointRegisterRemoteMicrophoneEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSourceEvent onAdded,
                                                           TesmoEndpointOnRemoteSourceEvent onRemoved,
                                                           TesmoEndpointOnRemoteSourceStateUpdated onStateUpdated)
{
    return RegisterRemoteSource(endpoint, TESMO_ENDPOINT_REMOTE_Microphone, {onAdded, onRemoved, onStateUpdated});
}

ZelBool TesmoEndpointRegisterRemoteWindowShareEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSourceEvent onAdded,
                                                            TesmoEndpointOnRemoteSourceEvent onRemoved,
                                                            TesmoEndpointOnRemoteSourceStateUpdated onStateUpdated)
{
    return RegisterRemoteSource(endpoint, TESMO_ENDPOINT_REMOTE_WindowShare, {onAdded, onRemoved, onStateUpdated});
}

// Sinks have no state callback, and the event names no participant, since the device belongs to a
// room or call as a whole.
ZelBool TesmoEndpointRegisterRemoteSpeakerEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSinkEvent onAdded,
                                                        TesmoEndpointOnRemoteSinkEvent onRemoved)
{
    return RegisterRemoteSink(endpoint, TESMO_ENDPOINT_REMOTE_Speaker, {onAdded, onRemoved});
}

ZelBool TesmoEndpointRegisterRemoteRendererEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSinkEvent onAdded,
                                                         TesmoEndpointOnRemoteSinkEvent onRemoved)
{
    return RegisterRemoteSink(endpoint, TESMO_ENDPOINT_REMOTE_Renderer, {onAdded, onRemoved});
}

ZelBool TesmoEndpointUnregisterRemoteCameraEventListener(TesmoEndpoint *endpoint) { return UnregisterRemote(endpoint, TESMO_ENDPOINT_REMOTE_Camera); }
ZelBool TesmoEndpointUnregisterRemoteMicrophoneEventListener(TesmoEndpoint *endpoint)
{
    return UnregisterRemote(endpoint, TESMO_ENDPOINT_REMOTE_Microphone);
}
ZelBool TesmoEndpointUnregisterRemoteWindowShareEventListener(TesmoEndpoint *endpoint)
{
    return UnregisterRemote(endpoint, TESMO_ENDPOINT_REMOTE_WindowShare);
}
ZelBool TesmoEndpointUnregisterRemoteSpeakerEventListener(TesmoEndpoint *endpoint) { return UnregisterRemote(endpoint, TESMO_ENDPOINT_REMOTE_Speaker); }
ZelBool TesmoEndpointUnregisterRemoteRendererEventListener(TesmoEndpoint *endpoint)
{
    return UnregisterRemote(endpoint, TESMO_ENDPOINT_REMOTE_Renderer);
}

// Silences the endpoint without stopping detection: local devices go on being listed and selected,
// and just the application is no longer told. Unlike Unregister, it reports no removals.
void TesmoEndpointClearListeners_(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = endpoint != nullptr ? Impl(endpoint) : nullptr;
    if (e == nullptr) return;
    // Set is called without taking the endpoint mutex, as in the registrations, because a callback
    // still running on another thread may be waiting for it.
    for (auto &group : e->localDeviceListeners) group.Set({});
    e->remoteCameraListeners.Set({});
    e->remoteMicrophoneListeners.Set({});
    e->remoteWindowShareListeners.Set({});
    e->remoteSpeakerListeners.Set({});
    e->remoteRendererListeners.Set({});
    // These two listeners are kept outside the groups above and have unregister functions of their
    // own, which take a non-const endpoint; hence the cast.
    TesmoEndpointUnregisterNetworkInterfaceEventListener(const_cast<TesmoEndpoint *>(endpoint));
    TesmoEndpointUnregisterLogEventListener(const_cast<TesmoEndpoint *>(endpoint));
}
