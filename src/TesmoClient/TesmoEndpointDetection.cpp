// Device detection: the endpoint learns of local cameras, microphones, speakers, window shares
// and monitors only while their device manager runs with its callback. Each callback turns a platform event into a
// public device and a device event of the endpoint; the devices it reports are found again by
// their platform object.
#include "TesmoClient/Internal/TesmoEndpointDetection.h"
#include "TesmoClient/Internal/TesmoVirtualManagerInternal.h"

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalMonitorInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoLocalWindowShareInternal.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalSpeaker.h"

namespace {

// The source name passed with the log lines below. It names the endpoint, not this file's path, so
// log entries from here appear under TesmoEndpoint.
constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

using tesmo::Locked;

// A null handle gives null. The exported functions test for that before they touch a mutex; the
// internal ones ending in an underscore do not, so their callers must pass a live endpoint.
TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint)
{
    return endpoint == nullptr ? nullptr : static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint));
}

// The screen manager with its platform peer, built for the detection's run.
ZelBool StartScreens(ZelScreenManager *manager, ZelScreenManagerScreenListener added, ZelScreenManagerScreenListener removed, void *data,
                     ZelAllocator *allocator)
{
    // Unlike the other managers, this one is built when detection starts and not with the
    // endpoint. On false nothing is left to clean up, so StopScreens may follow only a start that
    // returned true; the monitorDetection flag keeps that rule.
    if (ZelScreenManagerConstruct(manager, data, allocator) == nullptr) return false;
    // The listeners go in before the start, so that a screen reported while the manager starts
    // already finds them.
    manager->addedListener = added;
    manager->removedListener = removed;
    if (ZelScreenManagerStart(manager)) return true;
    ZelScreenManagerDestruct(manager);
    return false;
}

void StopScreens(ZelScreenManager *manager)
{
    // Stops and also destroys the manager, the counterpart of StartScreens. After this
    // e->screenManager is dead storage until the next successful start.
    ZelScreenManagerStop(manager);
    ZelScreenManagerDestruct(manager);
}

// Filled by position, a start followed by its stop: cameras, microphones, speakers, window shares,
// monitors. The order must match the fields of the struct, because a swapped pair with the same
// signature would compile unnoticed.
const TesmoEndpointDetectionCalls_ kManagers = {
    ZelVideoCapturerManagerStart,    ZelVideoCapturerManagerStop,  ZelAudioCapturerManagerStart,
    ZelAudioCapturerManagerStop,     ZelAudioPlaybackManagerStart, ZelAudioPlaybackManagerStop,
    ZelWindowCapturerManagerStart,   ZelWindowCapturerManagerStop, StartScreens,
    StopScreens,
};

// A table's entry, or the real manager's where the table has none.
template <class F>
F Call(F given, F real)
{
    // Used for window shares and monitors alone, so a replacement table may leave those four
    // entries null. The camera, microphone and speaker entries are called directly and must be
    // set.
    return given != nullptr ? given : real;
}

// The endpoint of a callback's data word (its weak self-reference), while it lives.
class Owner {
public:
    // The data word is the address of e->self, which lies inside the endpoint's own storage.
    // Locking it yields a strong handle that keeps the endpoint alive for the whole callback, or
    // fails when the endpoint is already going away; the callback then returns without effect.
    explicit Owner(void *data) { ok_ = tesmo::WeakSelfLock(static_cast<const tesmo::WeakSelf *>(data), &handle_); }
    ~Owner()
    {
        if (ok_) ZelSharedPtrDestruct(&handle_);
    }
    // A copy would destruct the same handle a second time, so the holder cannot be copied.
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    bool ok() const { return ok_; }
    TesmoEndpoint *get() { return &handle_; }
    // Meaningful only after ok() returned true; before that the handle is empty.
    TesmoEndpointImpl *impl() { return Impl(&handle_); }

private:
    ZelSharedPtr handle_{};
    bool ok_ = false;
};

// A new handle of the first listed device of the kind whose platform object is `platform`.
template <class Is>
bool FindListed(TesmoEndpointImpl *e, TesmoEndpointLocalKind_ kind, Is &&is, ZelSharedPtr *out)
{
    // The mutex covers both the search and the copy: once it is released another thread may unlist
    // the device, and only the new reference keeps it alive for the caller. The predicate runs
    // under this mutex too, so it should do no more than compare.
    Locked lock(&e->mutex);
    ZelList_TesmoObjectHandle *list = &e->localDevices[kind];
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
         it.node = it.node->next) {
        // The iterator walks the list's untyped links; the cast reaches the handle stored in the
        // node.
        const ZelSharedPtr *d = &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element;
        // On true the caller owns the reference in out and must destruct it. On false there is
        // nothing to destruct, whether no device matched or the copy failed.
        if (is(d)) return ZelSharedPtrConstructCopy(out, d) != nullptr;
    }
    return false;
}

// Indexed by the capturer manager's event number, so the order here is tied to that enum: event 0
// is Added, 3 is Suspended, 7 is InUse. A new event needs its entry at the same position.
constexpr TesmoDeviceState kCameraStates[] = {
    TESMO_DEVICESTATE_Added,       TESMO_DEVICESTATE_Removed, TESMO_DEVICESTATE_ConfigureSuccess,
    TESMO_DEVICESTATE_Suspended,   TESMO_DEVICESTATE_Unsuspended, TESMO_DEVICESTATE_Started,
    TESMO_DEVICESTATE_Stopped,     TESMO_DEVICESTATE_InUse,   TESMO_DEVICESTATE_Available,
};

void OnCamera(ZelVideoCapturerManager *, ZelVideoCapturerManagerEvent event, ZelVideoCapturer *capturer, void *data)
{
    // The unsigned cast lets one comparison reject both ends: an event of -1 becomes a huge number
    // and fails the test against the nine entries just as 9 does.
    const auto number = static_cast<ZelUint>(event);
    // A number past the table names no state; taking it for a new camera would list the same
    // camera twice.
    if (number >= sizeof kCameraStates / sizeof kCameraStates[0] || capturer == nullptr) return;
    const TesmoDeviceState state = kCameraStates[number];
    // This event goes no further: it changes no camera here and is not passed on to the endpoint.
    // Leaving now also avoids taking a handle for nothing.
    if (state == TESMO_DEVICESTATE_ConfigureSuccess) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoEndpointImpl *e = owner.impl();
    TesmoLocalCamera camera;
    if (state == TESMO_DEVICESTATE_Added) {
        // A successful construct leaves one reference in the local handle, as FindListed does on
        // the other branch, so both paths end in the same destruct at the bottom.
        if (TesmoLocalCameraConstruct(&camera, owner.get(), capturer, e->allocator) == nullptr) {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpoint could not make a camera of a detected capturer");
            return;
        }
    } else {
        // An event for a capturer without a listed camera is dropped. So if making the camera
        // failed at Added, a later Removed for the same capturer finds no match and raises no
        // event.
        if (!FindListed(e, TESMO_ENDPOINT_LOCAL_Camera, [&](const ZelSharedPtr *c) { return TesmoLocalCameraIsVideoCapturer(c, capturer); },
                        &camera))
            return;
        // The camera is changed before the event goes out, so whoever hears the event finds it
        // already disabled or suspended. InUse counts as suspended and Available as resumed;
        // Started and Stopped change nothing here and are only passed on.
        if (state == TESMO_DEVICESTATE_Removed) TesmoLocalCameraDisableIfVideoCapturer(&camera, capturer);
        else if (state == TESMO_DEVICESTATE_Suspended || state == TESMO_DEVICESTATE_InUse) TesmoLocalCameraSetSuspended(&camera, true);
        else if (state == TESMO_DEVICESTATE_Unsuspended || state == TESMO_DEVICESTATE_Available) TesmoLocalCameraSetSuspended(&camera, false);
    }
    // FindListed has released the endpoint's mutex by now, so this callback calls out without
    // holding a lock of its own.
    TesmoEndpointDeviceManagerLocalCameraEvent(owner.get(), &camera, state);
    ZelSharedPtrDestruct(&camera);
}

void OnMicrophone(ZelAudioCapturerManager *, ZelInt event, ZelAudioCapturer *capturer, void *data)
{
    // The event numbers are 0 for added, 1 for removed and 2 for a change of the default device;
    // other numbers are ignored.
    if (event < 0 || event > 2 || capturer == nullptr) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoEndpointImpl *e = owner.impl();
    TesmoLocalMicrophone microphone;
    TesmoDeviceState state = TESMO_DEVICESTATE_Added;
    // Only event 0 makes a new microphone. Events 1 and 2 must find the one listed earlier, or a
    // single device would appear twice.
    if (event == 0) {
        if (TesmoLocalMicrophoneConstruct(&microphone, owner.get(), capturer, e->allocator) == nullptr) return;
    } else {
        const auto is = [&](const ZelSharedPtr *m) { return TesmoLocalMicrophoneIsAudioCapturer(m, capturer); };
        if (!FindListed(e, TESMO_ENDPOINT_LOCAL_Microphone, is, &microphone)) return;
        // Only a removal cuts the microphone off from its capturer. With event 2 the device stays
        // usable and the endpoint is merely told that the default moved.
        if (event == 1) TesmoLocalMicrophoneDisableIfAudioCapturer(&microphone, capturer);
        state = event == 1 ? TESMO_DEVICESTATE_Removed : TESMO_DEVICESTATE_DefaultChanged;
    }
    TesmoEndpointDeviceManagerLocalMicrophoneEvent(owner.get(), &microphone, state);
    ZelSharedPtrDestruct(&microphone);
}

void OnSpeaker(ZelAudioPlaybackManager *, ZelInt event, ZelAudioPlaybackDevice *device, void *data)
{
    // Same numbering as for microphones: 0 added, 1 removed, 2 default changed.
    if (event < 0 || event > 2 || device == nullptr) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoEndpointImpl *e = owner.impl();
    TesmoLocalSpeaker speaker;
    TesmoDeviceState state = TESMO_DEVICESTATE_Added;
    if (event == 0) {
        if (TesmoLocalSpeakerConstruct(&speaker, owner.get(), device, e->allocator) == nullptr) return;
    } else {
        const auto is = [&](const ZelSharedPtr *s) { return TesmoLocalSpeakerIsAudioPlaybackDevice(s, device); };
        if (!FindListed(e, TESMO_ENDPOINT_LOCAL_Speaker, is, &speaker)) return;
        // The speaker lets go of the platform device before the removal is announced; on a default
        // change it is left as it is.
        if (event == 1) TesmoLocalSpeakerDisableIfAudioPlaybackDevice(&speaker, device);
        state = event == 1 ? TESMO_DEVICESTATE_Removed : TESMO_DEVICESTATE_DefaultChanged;
    }
    TesmoEndpointDeviceManagerLocalSpeakerEvent(owner.get(), &speaker, state);
    ZelSharedPtrDestruct(&speaker);
}

void OnWindowShare(ZelWindowCapturerManager *, ZelInt event, ZelWindowCapturer *capturer, void *data)
{
    // Just two events pass this test, so the else branch below can only be a removal and disables
    // the share without asking again.
    if ((event != ZEL_WINDOWCAPTURERMANAGER_EVENT_Added && event != ZEL_WINDOWCAPTURERMANAGER_EVENT_Removed) || capturer == nullptr) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoEndpointImpl *e = owner.impl();
    TesmoLocalWindowShare share;
    if (event == ZEL_WINDOWCAPTURERMANAGER_EVENT_Added) {
        if (TesmoLocalWindowShareConstruct(&share, owner.get(), capturer, e->allocator) == nullptr) return;
    } else {
        const auto is = [&](const ZelSharedPtr *w) { return TesmoLocalWindowShareIsWindowCapturer(w, capturer); };
        if (!FindListed(e, TESMO_ENDPOINT_LOCAL_WindowShare, is, &share)) return;
        TesmoLocalWindowShareDisableIfWindowCapturer(&share, capturer);
    }
    TesmoEndpointDeviceManagerLocalWindowShareEvent(owner.get(), &share,
                                                    event == ZEL_WINDOWCAPTURERMANAGER_EVENT_Added ? TESMO_DEVICESTATE_Added : TESMO_DEVICESTATE_Removed);
    ZelSharedPtrDestruct(&share);
}

// The screen manager has a listener for each direction in place of an event number, so adding and
// removing are separate callbacks with the same data word.
void OnScreenAdded(ZelScreenManager *, ZelScreen *screen, void *data)
{
    if (screen == nullptr) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoLocalMonitor monitor;
    if (TesmoLocalMonitorConstruct(&monitor, owner.get(), screen, owner.impl()->allocator) == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpoint could not make a monitor of a detected screen");
        return;
    }
    TesmoEndpointDeviceManagerLocalMonitorEvent(owner.get(), &monitor, TESMO_DEVICESTATE_Added);
    ZelSharedPtrDestruct(&monitor);
}

void OnScreenRemoved(ZelScreenManager *, ZelScreen *screen, void *data)
{
    if (screen == nullptr) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoLocalMonitor monitor;
    const auto is = [&](const ZelSharedPtr *m) { return TesmoLocalMonitorIsScreen(m, screen); };
    // A screen whose monitor could not be made earlier is not listed, and its removal ends here
    // without an event.
    if (!FindListed(owner.impl(), TESMO_ENDPOINT_LOCAL_Monitor, is, &monitor)) return;
    TesmoLocalMonitorDisableIfScreen(&monitor, screen);
    TesmoEndpointDeviceManagerLocalMonitorEvent(owner.get(), &monitor, TESMO_DEVICESTATE_Removed);
    ZelSharedPtrDestruct(&monitor);
}

// Under the detection mutex.
void StopWindowShares(TesmoEndpointImpl *e)
{
    // The flag makes a repeated stop harmless: the manager is stopped only if a start succeeded,
    // and the flag is then cleared.
    if (e->windowShareDetection) {
        Call(e->detectionCalls->stopWindowShares, kManagers.stopWindowShares)(&e->windowCapturerManager);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStopLocalWindowShareDetection");
    }
    e->windowShareDetection = false;
}

void StopMonitors(TesmoEndpointImpl *e)
{
    // The guard matters more here than for the other kinds, since the real stop also destroys the
    // screen manager and must not run on one that was never built or is already gone.
    if (e->monitorDetection) {
        Call(e->detectionCalls->stopMonitors, kManagers.stopMonitors)(&e->screenManager);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStopLocalMonitorDetection");
    }
    e->monitorDetection = false;
}

void OnLocation(ZelLocationManager *, const ZelLocation *location, void *data)
{
    if (location == nullptr) return;
    Owner owner(data);
    if (!owner.ok()) return;
    TesmoEndpointSetLocation(owner.get(), location->latitude, location->longitude);
}

// Under the detection mutex. Speakers first: a microphone is detected only beside a speaker.
void StartAudio(TesmoEndpointImpl *e)
{
    // Both audio starts go through here. Each manager is started only while its flag is unset, so
    // a repeated call tries again just what failed: with speakers running and microphones refused,
    // the next call starts microphones alone.
    const TesmoEndpointDetectionCalls_ *calls = e->detectionCalls;
    if (!e->speakerDetection) {
        e->speakerDetection = calls->startSpeakers(&e->audioPlaybackManager, OnSpeaker, &e->self);
        if (e->speakerDetection) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStartStartLocalSpeakerDetection");
        else ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointStartStartLocalSpeakerDetection failed");
    }
    // If the speakers did not start, microphones are not tried and no warning about them is
    // logged.
    if (e->speakerDetection && !e->microphoneDetection) {
        e->microphoneDetection = calls->startMicrophones(&e->audioCapturerManager, OnMicrophone, &e->self);
        if (e->microphoneDetection) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStartStartLocalMicrophoneDetection");
        else ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointStartStartLocalMicrophoneDetection failed");
    }
}

// Under the detection mutex: the kind's selection goes and no longer follows the default.
void Deselect(const TesmoEndpoint *endpoint, TesmoEndpointImpl *e, TesmoEndpointLocalKind_ kind)
{
    ZelBool privacy;
    {
        // The endpoint's mutex is taken inside the detection mutex, the same order as elsewhere in
        // this file; reversing it somewhere could deadlock. It is released again before the switch
        // below.
        Locked lock(&e->mutex);
        e->followDefault[kind] = false;
        privacy = e->privacy[kind];
    }
    // A null device clears the selection, while the privacy setting read above is passed through
    // unchanged.
    TesmoEndpointSwitchSimple_(endpoint, kind, nullptr, privacy);
}

void StopAudio(TesmoEndpointImpl *e)
{
    // Microphones stop first, the reverse of the start, so that there is no moment with
    // microphones detected and no speakers.
    if (e->microphoneDetection) {
        e->detectionCalls->stopMicrophones(&e->audioCapturerManager);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStopLocalMicrophoneDetection");
    }
    if (e->speakerDetection) {
        e->detectionCalls->stopSpeakers(&e->audioPlaybackManager);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStopLocalSpeakerDetection");
    }
    e->microphoneDetection = e->speakerDetection = false;
}

} // namespace

ZelBool TesmoEndpointDetectionConstruct_(TesmoEndpointImpl *e)
{
    // Recursive, because a start or stop holds this mutex while it calls into managers and the
    // endpoint, and code run from there on the same thread may enter another detection function.
    // This is the one step whose failure is reported, and nothing has been built before it.
    if (ZelMutexConstruct(&e->detectionMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    ZelVideoCapturerManagerConstruct(&e->videoCapturerManager);
    ZelAudioCapturerManagerConstruct(&e->audioCapturerManager);
    ZelAudioPlaybackManagerConstruct(&e->audioPlaybackManager);
    ZelWindowCapturerManagerConstruct(&e->windowCapturerManager);
    // The screen manager is left unbuilt here; StartScreens constructs it when monitor detection
    // begins.
    e->cameraDetection = e->microphoneDetection = e->speakerDetection = false;
    e->windowShareDetection = e->monitorDetection = false;
    ZelLocationManagerConstruct(&e->locationManager, nullptr, e->allocator);
    e->locationDetection = false;
    // From here on the table pointer is never null, which lets the start and stop functions read
    // it without a test.
    e->detectionCalls = &kManagers;
    return true;
}

void TesmoEndpointDetectionDestruct_(TesmoEndpointImpl *e)
{
    {
        Locked lock(&e->detectionMutex);
        // The managers destroy their platform objects when they stop: the devices made of them
        // let go first.
        {
            Locked endpointLock(&e->mutex);
            for (int kind : {TESMO_ENDPOINT_LOCAL_Camera, TESMO_ENDPOINT_LOCAL_Microphone, TESMO_ENDPOINT_LOCAL_Speaker,
                             TESMO_ENDPOINT_LOCAL_WindowShare}) {
                ZelList_TesmoObjectHandle *list = &e->localDevices[kind];
                for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;
                     it.node = it.node->next) {
                    const ZelSharedPtr *d = &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element;
                    // The flags limit this to kinds whose manager is running and about to be
                    // stopped. The disable calls run with both the detection mutex and the
                    // endpoint's mutex held.
                    if (kind == TESMO_ENDPOINT_LOCAL_Camera && e->cameraDetection) TesmoLocalCameraDisable(d);
                    if (kind == TESMO_ENDPOINT_LOCAL_Microphone && e->microphoneDetection) TesmoLocalMicrophoneDisable(d);
                    if (kind == TESMO_ENDPOINT_LOCAL_Speaker && e->speakerDetection) TesmoLocalSpeakerDisable(d);
                    if (kind == TESMO_ENDPOINT_LOCAL_WindowShare && e->windowShareDetection) TesmoLocalWindowShareDisable(d);
                }
            }
        }
        if (e->cameraDetection) e->detectionCalls->stopCameras(&e->videoCapturerManager);
        e->cameraDetection = false;
        // These helpers test their own flags, so kinds that were never started are skipped.
        StopAudio(e);
        StopWindowShares(e);
        StopMonitors(e);
        // Returns when no location report runs any more.
        if (e->locationDetection) ZelLocationManagerRemoveListener(&e->locationManager);
        e->locationDetection = false;
    }
    // The inner scope has ended, so the detection mutex is unlocked before it is destroyed.
    // Destruction runs in the reverse order of TesmoEndpointDetectionConstruct_, with the mutex
    // last.
    ZelLocationManagerDestruct(&e->locationManager);
    ZelWindowCapturerManagerDestruct(&e->windowCapturerManager);
    ZelAudioPlaybackManagerDestruct(&e->audioPlaybackManager);
    ZelAudioCapturerManagerDestruct(&e->audioCapturerManager);
    ZelVideoCapturerManagerDestruct(&e->videoCapturerManager);
    ZelMutexDestruct(&e->detectionMutex);
}

void TesmoEndpointSetDetectionCalls_(const TesmoEndpoint *endpoint, const TesmoEndpointDetectionCalls_ *calls)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->detectionMutex);
    // The table is kept by pointer, not copied, so it must outlive its use by the endpoint. A stop
    // goes through the table set at that moment, so change it while nothing is being detected;
    // otherwise one table's start is paired with another's stop. Null brings back the real
    // managers.
    e->detectionCalls = calls != nullptr ? calls : &kManagers;
}

ZelBool TesmoEndpointIsDetecting_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->detectionMutex);
    // The flags cover the managers owned by the endpoint. Detection handed to a virtual manager
    // returns before a flag is set, so it does not show up here.
    if (kind == TESMO_ENDPOINT_LOCAL_Camera) return e->cameraDetection;
    if (kind == TESMO_ENDPOINT_LOCAL_Microphone) return e->microphoneDetection;
    if (kind == TESMO_ENDPOINT_LOCAL_Speaker) return e->speakerDetection;
    if (kind == TESMO_ENDPOINT_LOCAL_WindowShare) return e->windowShareDetection;
    if (kind == TESMO_ENDPOINT_LOCAL_Monitor) return e->monitorDetection;
    return false;
}

ZelScreenManager *TesmoEndpointGetScreenManager_(const TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->detectionMutex);
    // The pointer is good only while monitor detection runs: the lock ends with this return, and a
    // later stop destroys the manager behind it.
    return e->monitorDetection ? &e->screenManager : nullptr;
}

extern "C" {

ZelBool TesmoEndpointStartLocalCameraDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->detectionMutex);
    // An installed virtual device manager takes over the whole request: the platform manager is
    // not started, and the flags and the choice of default stay as they are.
    if (TesmoVirtualManagerIsInstalled_(TESMO_VIRTUAL_Device)) return TesmoVirtualManagerStartDetection_(TESMO_VIRTUAL_Device, endpoint);
    // The cameras reported while the manager starts are not chosen one by one: the last one that
    // is free is chosen once they are all in.
    bool cleared = false;
    {
        // The endpoint's mutex is held just for the flag and not across the start, because
        // OnCamera takes it to search the list and may run on another thread.
        Locked endpointLock(&e->mutex);
        // Suppose three cameras are reported during the start: with the flag off none is selected
        // as it arrives, and one choice is made afterwards. If detection was already running,
        // cleared stays false and the present selection is left alone.
        if (e->followDefault[TESMO_ENDPOINT_LOCAL_Camera] && !e->cameraDetection) {
            e->followDefault[TESMO_ENDPOINT_LOCAL_Camera] = false;
            cleared = true;
        }
    }
    if (!e->cameraDetection) {
        e->cameraDetection = e->detectionCalls->startCameras(&e->videoCapturerManager, OnCamera, &e->self);
        if (e->cameraDetection) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStartStartLocalCameraDetection");
        else ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointStartStartLocalCameraDetection failed");
    }
    // Runs even if the start failed, so that the wish to follow the default survives for the next
    // attempt.
    if (cleared) {
        {
            Locked endpointLock(&e->mutex);
            e->followDefault[TESMO_ENDPOINT_LOCAL_Camera] = true;
        }
        TesmoEndpointSetDefaultCamera_(endpoint, nullptr);
    }
    return e->cameraDetection;
}

ZelBool TesmoEndpointStartLocalMicrophoneDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->detectionMutex);
    if (TesmoVirtualManagerIsInstalled_(TESMO_VIRTUAL_Device)) return TesmoVirtualManagerStartDetection_(TESMO_VIRTUAL_Device, endpoint);
    // The call may start speakers as well, since microphones depend on them.
    StartAudio(e);
    // Whether microphones are detected now (a microphone is never detected without a speaker).
    return e->microphoneDetection;
}

ZelBool TesmoEndpointStartLocalSpeakerDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->detectionMutex);
    if (TesmoVirtualManagerIsInstalled_(TESMO_VIRTUAL_Device)) return TesmoVirtualManagerStartDetection_(TESMO_VIRTUAL_Device, endpoint);
    StartAudio(e);
    // True only if both audio managers run. With speakers started and microphones refused this
    // returns false, although speakers are being reported and TesmoEndpointIsDetecting_ says so.
    return e->speakerDetection && e->microphoneDetection;
}

void TesmoEndpointStopLocalCameraDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->detectionMutex);
    TesmoVirtualManagerStopDetection_(TESMO_VIRTUAL_Device, endpoint);
    // The selection goes before the manager stops, because stopping destroys the capturer that a
    // selected camera would still be using.
    Deselect(endpoint, e, TESMO_ENDPOINT_LOCAL_Camera);
    if (e->cameraDetection) {
        e->detectionCalls->stopCameras(&e->videoCapturerManager);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStopLocalCameraDetection");
    }
    e->cameraDetection = false;
}

void TesmoEndpointStopLocalMicrophoneDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->detectionMutex);
    TesmoVirtualManagerStopDetection_(TESMO_VIRTUAL_Device, endpoint);
    Deselect(endpoint, e, TESMO_ENDPOINT_LOCAL_Microphone);
    // Audio detection ends as a pair: this stops speaker detection too, just as stopping speakers
    // stops microphones.
    StopAudio(e);
}

void TesmoEndpointStopLocalSpeakerDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->detectionMutex);
    TesmoVirtualManagerStopDetection_(TESMO_VIRTUAL_Device, endpoint);
    Deselect(endpoint, e, TESMO_ENDPOINT_LOCAL_Speaker);
    StopAudio(e);
}

ZelBool TesmoEndpointStartLocalWindowShareDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->detectionMutex);
    // Window shares and monitors share one virtual kind, so an installed share manager answers for
    // both.
    if (TesmoVirtualManagerIsInstalled_(TESMO_VIRTUAL_Share)) return TesmoVirtualManagerStartDetection_(TESMO_VIRTUAL_Share, endpoint);
    // A call while detection runs starts nothing again and returns true; after a failed start the
    // flag is still false and the next call tries once more.
    if (!e->windowShareDetection) {
        e->windowShareDetection =
            Call(e->detectionCalls->startWindowShares, kManagers.startWindowShares)(&e->windowCapturerManager, OnWindowShare, &e->self);
        if (e->windowShareDetection) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStartLocalWindowShareDetection");
        else ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointStartLocalWindowShareDetection failed");
    }
    return e->windowShareDetection;
}

ZelBool TesmoEndpointStartLocalMonitorDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->detectionMutex);
    if (TesmoVirtualManagerIsInstalled_(TESMO_VIRTUAL_Share)) return TesmoVirtualManagerStartDetection_(TESMO_VIRTUAL_Share, endpoint);
    if (!e->monitorDetection) {
        // The allocator is passed along because this start also constructs the manager, in the
        // storage inside the endpoint.
        e->monitorDetection = Call(e->detectionCalls->startMonitors, kManagers.startMonitors)(&e->screenManager, OnScreenAdded, OnScreenRemoved,
                                                                                            &e->self, e->allocator);
        if (e->monitorDetection) ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStartLocalMonitorDetection");
        else ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoEndpointStartLocalMonitorDetection failed");
    }
    return e->monitorDetection;
}

void TesmoEndpointStopLocalWindowShareDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->detectionMutex);
    // This call carries no hint whether shares or monitors were meant;
    // TesmoEndpointStopLocalMonitorDetection makes the very same one.
    TesmoVirtualManagerStopDetection_(TESMO_VIRTUAL_Share, endpoint);
    StopWindowShares(e);
}

void TesmoEndpointStopLocalMonitorDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->detectionMutex);
    TesmoVirtualManagerStopDetection_(TESMO_VIRTUAL_Share, endpoint);
    StopMonitors(e);
}

ZelBool TesmoEndpointStartLocationDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return false;
    Locked lock(&e->detectionMutex);
    // One listener is enough, so a second start succeeds without adding another. Location has no
    // virtual manager to ask first.
    if (e->locationDetection) return true;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStartLocationDetection");
    e->locationDetection = ZelLocationManagerAddListener(&e->locationManager, OnLocation, &e->self);
    return e->locationDetection;
}

void TesmoEndpointStopLocationDetection(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    if (e == nullptr) return;
    Locked lock(&e->detectionMutex);
    if (!e->locationDetection) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointStopLocationDetection");
    // Removal waits for a running location report while this thread holds the detection mutex, so
    // OnLocation must not come to need that mutex, or the two would wait for each other.
    ZelLocationManagerRemoveListener(&e->locationManager);
    e->locationDetection = false;
}

} // extern "C"
