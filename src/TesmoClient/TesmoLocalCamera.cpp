/*
 * Runs one local camera: it captures from a platform capturer, shapes the frames, and feeds them
 * to preview and sending streams. Adding or removing a stream, or changing the size, schedules a
 * reconfigure on the endpoint, and that task starts, stops or restarts the capturer according to
 * whether a stream wants pictures. Frames then come in through the capturer callback, are
 * normalized inline or on a worker ring, and are sent to the listed streams under the stream lock.
 * Requested size, running state and the watchdog's window are kept under the configuration lock,
 * while the stream lists and the stored resource constraints are kept under the stream lock.
 * Callbacks reach the camera through its weak self handle, so a late one finds it gone instead of
 * keeping it alive. A process-wide table of claims keeps two cameras with the same device id from
 * capturing at once.
 */
#include "TesmoClient/TesmoLocalCamera.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Client/ZelResourceManager.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoMediaFormatInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "Utils/ZelBase64.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoLocalCamera";
// Stands for "no time": as windowStart it means there is no capture for the watchdog to judge, and
// as actualFrameInterval it means that nothing has run yet. Being the largest 64-bit value, it
// must be tested for before any arithmetic on it.
constexpr ZelInt64 kNoTime = 0x7FFFFFFFFFFFFFFFLL;
// Frame intervals are in nanoseconds: 1e9 / 33333333 is 30 frames per second.
constexpr ZelInt64 kFirstFrameInterval = 33333333;
constexpr ZelTime kWatchdogPeriod = 5000000000LL;

// Casts the handle's object without a check, so the handle must not be null or empty. Entry points
// that accept such a handle test for it before they call this.
TesmoLocalCameraImpl *P(const TesmoLocalCamera *c) { return static_cast<TesmoLocalCameraImpl *>(c->object); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

// Holds the text of a media format for a log call. As a temporary it lives until the end of the
// full expression, so FormatText(f).text may be passed straight to a log macro but must not be
// kept as a pointer beyond that statement.
struct FormatText {
    char text[64];
    explicit FormatText(const ZelMediaFormat &f) { ZelMediaFormatToString(&f, text); }
};

// Turns an interval into frames per second for the logs: 33333333 gives 30.00. Zero and negative
// intervals give 0 instead of a division by zero.
double Rate(ZelInt64 interval) { return interval > 0 ? 1e9 / double(interval) : 0.0; }

// Reports a device state through the camera's weak endpoint and weak self handles.
// TesmoLocalCameraReconfigure calls it after it has let the configuration lock go.
void Raise(TesmoLocalCameraImpl *p, TesmoDeviceState state)
{
    TesmoEndpointDeviceManagerEvent_(&p->endpoint, &p->self.core, TESMO_ENDPOINT_LOCAL_Camera, state);
}

// Walks the preview streams until the visitor returns false. The caller holds the stream lock. The
// step to the next node reads the current one, so a visitor that erases its node through the
// iterator must return false at once, as the removal code does.
template <typename Visit> void ForEachLocalStream(TesmoLocalCameraImpl *p, Visit &&visit)
{
    for (auto it = ZelList_TesmoLocalRendererStreamBegin(&p->localRendererStreams);
         it.node != ZelList_TesmoLocalRendererStreamEnd(&p->localRendererStreams).node; it.node = it.node->next)
        if (!visit(&reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(it.node)->element, it)) return;
}

// Strong copies of the preview streams, for calls made without the stream lock.
std::vector<ZelSharedPtr> LocalStreams(TesmoLocalCameraImpl *p)
{
    std::vector<ZelSharedPtr> out;
    tesmo::Locked lock(&p->streamLock);
    ForEachLocalStream(p, [&](TesmoLocalRendererStream *s, auto) {
        ZelSharedPtr copy;
        // A stream whose copy fails is left out and the walk goes on. The vector elements own the
        // references, since the local handle is never destructed here, so each caller has to end
        // with ReleaseAll.
        if (ZelSharedPtrConstructCopy(&copy, s) != nullptr) out.push_back(copy);
        return true;
    });
    return out;
}

// Ends the strong references taken by LocalStreams or RemoteStreams. A release may be the last one
// for a stream that was unlisted meanwhile, so the callers do this without holding the stream lock
// themselves.
void ReleaseAll(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// Tells the participants a sending stream reaches that the camera takes pan, tilt and zoom nudges.
void AnnounceControl(TesmoLocalCameraImpl *p, const TesmoRemoteRendererStream *stream)
{
    // The setter takes a ZelString, so the id text is wrapped in a temporary. When memory is
    // refused the announcement is skipped without an error. The id sent is the one
    // TesmoLocalCameraControlProcessRemoteFecc_ later compares with a message's target.
    ZelString id;
    if (ZelStringConstructCStr(&id, p->controlId, p->allocator) == nullptr) return;
    TesmoRemoteRendererStreamSetCameraControlCapability(stream, &id);
    ZelStringDestruct(&id);
}

// The sending streams' counterpart of ForEachLocalStream, with the same contract: stream lock
// held, false ends the walk, and an erase must be followed by false.
template <typename Visit> void ForEachRemoteStream(TesmoLocalCameraImpl *p, Visit &&visit)
{
    for (auto it = ZelList_TesmoRemoteRendererStreamBegin(&p->remoteRendererStreams);
         it.node != ZelList_TesmoRemoteRendererStreamEnd(&p->remoteRendererStreams).node; it.node = it.node->next)
        if (!visit(&reinterpret_cast<ZelListNode_TesmoRemoteRendererStream *>(it.node)->element, it)) return;
}

// Strong copies of the sending streams. Whatever reaches the client layer through a stream (its
// source made, registered, updated or stopped) runs on such copies without the stream lock: the
// client call's events come with its signalling's locks held and may need the stream lock (a call
// entering attaches its cameras).
std::vector<ZelSharedPtr> RemoteStreams(TesmoLocalCameraImpl *p)
{
    std::vector<ZelSharedPtr> out;
    tesmo::Locked lock(&p->streamLock);
    ForEachRemoteStream(p, [&](TesmoRemoteRendererStream *s, auto) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, s) != nullptr) out.push_back(copy);
        return true;
    });
    return out;
}

// ---- The ring's calls: the camera record is its context, valid while the ring runs (the ring
// is cleared before the record goes). ----

ZelBool NormalizeOnRing(void *context, const ZelVideoFrame *input, ZelVideoFrame *out);
void SendOnRing(void *context, const ZelVideoFrame *frame);
// The table needs the addresses of both functions, which is why they are declared ahead of their
// bodies. The ring is handed this one constant table at each start, with the camera record as
// context.
constexpr TesmoVideoFrameNormalizationCalls kRingCalls = {NormalizeOnRing, SendOnRing};

// Shapes one frame to the camera's aspect ratio and digital pan, tilt and zoom. The ratio is
// loaded atomically for each frame, so TesmoLocalCameraSetAspectRatioConstraint takes effect on
// running capture without a restart and without the frame path taking the configuration lock.
bool Normalize(TesmoLocalCameraImpl *p, const ZelVideoFrame *frame, ZelVideoFrame *out)
{
    return TesmoLocalCameraNormalizeFrameWith_(frame, __atomic_load_n(&p->aspectWidth, __ATOMIC_RELAXED),
                                               __atomic_load_n(&p->aspectHeight, __ATOMIC_RELAXED), &p->ptz, out, p->allocator);
}

// Counts a normalized frame and gives it to the sending streams, then to the previews. It runs on
// a ring worker or, without the ring, on the thread that delivered the frame. The stream lock is
// held across the hand-out, so once a stream has been erased under that lock no further frame goes
// to it.
void Send(TesmoLocalCameraImpl *p, const ZelVideoFrame *frame)
{
    const ZelInt64 elapsed = ZelMediaFrameGetElapsedTime(&frame->base);
    // The difference of successive elapsed times is what the stats report as the measured
    // interval: frames at 100 ms and 133 ms give 33 ms. lastFrameTime starts at 0, so the first
    // frame's value is simply its own elapsed time.
    p->lastFrameInterval = elapsed - p->lastFrameTime;
    p->lastFrameTime = elapsed;
    __atomic_add_fetch(&p->totalFrames, 1, __ATOMIC_RELAXED);
    // totalFrames runs for the camera's life, while windowFrames is set back to 0 at each start
    // and stop so that the watchdog judges the present capture alone.
    __atomic_add_fetch(&p->windowFrames, 1, __ATOMIC_RELAXED);
    tesmo::Locked lock(&p->streamLock);
    ForEachRemoteStream(p, [frame](TesmoRemoteRendererStream *s, auto) {
        TesmoRemoteRendererStreamSendFrame(s, frame);
        return true;
    });
    ForEachLocalStream(p, [frame](TesmoLocalRendererStream *s, auto) {
        TesmoLocalRendererStreamRenderFrame(s, frame);
        return true;
    });
}

ZelBool NormalizeOnRing(void *context, const ZelVideoFrame *input, ZelVideoFrame *out)
{
    return Normalize(static_cast<TesmoLocalCameraImpl *>(context), input, out);
}

void SendOnRing(void *context, const ZelVideoFrame *frame) { Send(static_cast<TesmoLocalCameraImpl *>(context), frame); }

void ReleaseDevice(const TesmoLocalCameraImpl *p);

// Ends the worker ring and sends later frames down the inline path. Reconfiguring calls it after
// the capturer was stopped or failed to start, so that no capturer frame is being queued while the
// ring goes away.
void ClearRing(TesmoLocalCameraImpl *p)
{
    TesmoVideoFrameNormalizationRingClear(&p->ring);
    p->normalizationOn = 0;
}

void DestructCamera(TesmoLocalCameraImpl *p)
{
    // The flag is set near the end of construction. A construction that failed earlier has already
    // released its members through its own undo, and running the list below on them would release
    // them twice.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraDestruct %s", C(&p->name));
    // The claim goes before anything else: other cameras read the owner's id and endpoint through
    // the claim table under ClaimsLock, so the record must be out of the table before those
    // members are destroyed.
    ReleaseDevice(p);
    // The timer's callback is given the bare record and takes its configuration lock, so the timer
    // is ended while the lock and the rest of the record still exist.
    ZelTimerDestruct(&p->frameRateTimer);
    // The ring's workers run Send, which walks both stream lists, so the ring ends before the
    // lists are emptied and destructed.
    ClearRing(p);
    {
        tesmo::Locked lock(&p->streamLock);
        ZelList_TesmoRemoteRendererStreamClear(&p->remoteRendererStreams);
        ForEachLocalStream(p, [](TesmoLocalRendererStream *s, auto) {
            TesmoLocalRendererStreamStop(s);
            return true;
        });
        ZelList_TesmoLocalRendererStreamClear(&p->localRendererStreams);
    }
    __atomic_store_n(&p->attached, 0, __ATOMIC_RELEASE);
    // The capturer is not owned by the camera; the pointer is forgotten, not destructed.
    p->capturer = nullptr;
    TesmoDigitalPtzDestruct(&p->ptz);
    ZelVector_ZelVideoCapturerCapabilityDestruct(&p->capturerCapabilities);
    ZelVideoSourceConstraintsDestruct(&p->resourceConstraints);
    ZelMutexDestruct(&p->constraintsLock);
    ZelList_TesmoRemoteRendererStreamDestruct(&p->remoteRendererStreams);
    ZelList_TesmoLocalRendererStreamDestruct(&p->localRendererStreams);
    ZelMutexDestruct(&p->streamLock);
    ZelMutexDestruct(&p->configurationLock);
    ZelStringDestruct(&p->previewLabel);
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->name);
    p->userData = nullptr;
    ZelWeakPtrRelease(&p->endpoint, "TesmoLocalCameraImplDestruct");
    tesmo::WeakSelfRelease(&p->self, "TesmoLocalCameraImplDestruct");
}

// Finds the closest capability over the record's list (the public form takes a handle).
bool FindClosest(const TesmoLocalCameraImpl *p, ZelUint32 width, ZelUint32 height, ZelInt64 interval, bool allowAll,
                 const ZelVideoCapturerCapability **found)
{
    // Keeps two winners: the nearest capability, and the nearest that reaches the request in width
    // or height. The second is preferred. For 1280x720 with allowAll and equal rates, 640x480
    // scores 0.33 + 0.50 = 0.83 and 1920x1080 scores 0.50 + 0.50 = 1.00, yet 1920x1080 is chosen
    // because it covers the request. Width and height are divisors and must not be zero.
    const ZelVideoCapturerCapability *best = nullptr, *bestCovering = nullptr;
    float bestDistance = 0, bestCoveringDistance = 0;
    const float W = float(width), H = float(height), I = float(interval);
    for (const ZelVideoCapturerCapability *c = p->capturerCapabilities.begin; c != p->capturerCapabilities.end; ++c) {
        // Without allowAll a capability is skipped when both its sides exceed the request; one
        // fitting side is enough to stay. So 1920x1080 is out for a request of 1280x720, while
        // 1280x960 is still considered.
        if (!(allowAll || c->width <= width || c->height <= height)) continue;
        // Each capability is scored at the interval it could really deliver for this request, so a
        // camera mode that is too slow pays for it in the third term of the distance.
        const ZelInt64 i = TesmoLocalCameraGetClosestFrameInterval_(c, interval);
        const float distance = std::fabs(float(c->height) / H - 1.0f) + std::fabs(float(c->width) / W - 1.0f) +
                               std::fabs(I / float(i) - 1.0f);
        // The comparison is strict, so of two equally distant capabilities the earlier one in the
        // capturer's list stays.
        if (best == nullptr || distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
        if ((c->width >= width || c->height >= height) && (bestCovering == nullptr || distance < bestCoveringDistance)) {
            bestCovering = c;
            bestCoveringDistance = distance;
        }
    }
    *found = bestCovering != nullptr ? bestCovering : best;
    return *found != nullptr;
}

// The first capture size: what the resource manager would give a single camera of up to 720
// lines at 30 frames/s on this machine's processor, as one of the three 16:9 steps. False when
// the question could not be asked (memory refused).
bool FirstCaptureSize(ZelAllocator *allocator, ZelUint32 *width, ZelUint32 *height)
{
    // Puts a one-camera question to the resource manager through a temporary record. A value in
    // the record counts once its presence bit is set, which is why the three fields are followed
    // by three bits. Width and height are written on success alone.
    ZelVideoSourceConstraints constraints;
    if (ZelVideoSourceConstraintsConstruct(&constraints, "", allocator) == nullptr) return false;
    constraints.minFrameInterval.fixed = kFirstFrameInterval;
    constraints.maxHeight.fixed = 720;
    constraints.preference.fixed = 1;
    bool ok = ZelBitSetSet(&constraints.presence, ZEL_VSC_MinFrameInterval) && ZelBitSetSet(&constraints.presence, ZEL_VSC_MaxHeight) &&
              ZelBitSetSet(&constraints.presence, ZEL_VSC_Preference);
    ZelVideoSourceConfig config{};
    // The result's id string is constructed before the question and destructed right after it,
    // whatever the answer; of the answer just the height is used.
    if (ZelStringConstructDefault(&config.sourceId, allocator) == nullptr) ok = false;
    else {
        ok = ok && ZelResourceManagerComputeIdealSourceConfiguration(&config, &constraints, 100.0f, allocator);
        ZelStringDestruct(&config.sourceId);
    }
    ZelVideoSourceConstraintsDestruct(&constraints);
    // The height is rounded down to a step: 540 lines give 640x360, 720 give 1280x720, and
    // anything below 360 gives 320x180.
    if (!ok) return false;
    *width = config.height < 360 ? 320 : config.height < 720 ? 640 : 1280;
    *height = config.height < 360 ? 180 : config.height < 720 ? 360 : 720;
    return true;
}

// A camera of the device is opened by one client at a time: two endpoints of one process each
// have their own local camera for it, and a second capture of the same camera would starve one
// of them (the platform hands its pictures to one consumer) while both report it started. The
// process keeps which local camera captures each device; a start while another endpoint's camera
// holds the device is refused, with the reason in the camera's last error.
struct CaptureClaim {
    // Null marks a free slot. The pointer owns nothing; it stays valid because DestructCamera
    // removes the claim before it destroys the record.
    const TesmoLocalCameraImpl *owner;
};
constexpr int kMaxClaims = 64;
// A function-local static is built on first use, and C++ makes that first use thread-safe, so no
// start-up order matters for it.
std::mutex &ClaimsLock()
{
    static std::mutex lock;
    return lock;
}
// Static storage starts zeroed, so the table begins with all its slots free. Read and written
// under ClaimsLock.
CaptureClaim gClaims[kMaxClaims];

// Under ClaimsLock: the other local camera capturing p's device, if any.
const TesmoLocalCameraImpl *HolderOf(const TesmoLocalCameraImpl *p)
{
    // Devices are compared by id text, not by capturer or camera pointer, because two endpoints
    // have separate camera objects for one device. The camera's own claim is passed over, so a
    // repeated start is not refused by itself.
    for (const CaptureClaim &c : gClaims)
        if (c.owner != nullptr && c.owner != p && std::strcmp(C(&c.owner->id), C(&p->id)) == 0) return c.owner;
    return nullptr;
}

// Takes the device for p; false, with the reason logged and kept, when another camera holds it.
bool ClaimDevice(TesmoLocalCameraImpl *p)
{
    // A unique_lock, since the refusal path has to unlock before it releases the endpoint, logs
    // and stores the error.
    std::unique_lock<std::mutex> lock(ClaimsLock());
    if (const TesmoLocalCameraImpl *holder = HolderOf(p)) {
        // The holder stays while the lock is held (its end releases its claim under it); its
        // endpoint is let go after the lock, since a last release ends the endpoint's cameras.
        ZelSharedPtr endpoint;
        const bool alive = ZelWeakPtrLock(&holder->endpoint, &endpoint) != nullptr;
        const ZelString *endpointId = alive ? TesmoEndpointGetId(&endpoint) : nullptr;
        // The text is completed while ClaimsLock is still held, because it reads the holder's
        // record, which may end as soon as the lock is free.
        char reason[TESMO_ERROR_TEXT_SIZE];
        std::snprintf(reason, sizeof reason, "camera %s (%s) is in use by another endpoint of this process (endpoint %s at %p)",
                      C(&p->name), C(&p->id), endpointId != nullptr ? C(endpointId) : "", holder->endpoint.object);
        lock.unlock();
        if (alive) ZelSharedPtrDestruct(&endpoint);
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure start refused: %s", reason);
        TesmoLastErrorSet(&p->lastError, TESMO_ERROR_InUse, "%s", reason);
        return false;
    }
    // The whole table is searched for an existing claim before a slot is taken; the first free
    // slot is merely remembered on the way. Taking it at once could give one camera two entries
    // when its own claim stands further on.
    CaptureClaim *free = nullptr;
    for (CaptureClaim &c : gClaims) {
        if (c.owner == p) return true;
        if (c.owner == nullptr && free == nullptr) free = &c;
    }
    // A process with more cameras capturing than the table holds is not refused for it.
    if (free != nullptr) free->owner = p;
    return true;
}

// Clears whatever entries name this camera, and does nothing when there are none, so it may be
// called after a refused start or a second time. The record is compared by address and not read.
void ReleaseDevice(const TesmoLocalCameraImpl *p)
{
    std::lock_guard<std::mutex> lock(ClaimsLock());
    for (CaptureClaim &c : gClaims)
        if (c.owner == p) c.owner = nullptr;
}

// Takes the claim, then starts the capturer at the requested size. A failed start gives the claim
// back, since otherwise the device would stay blocked for the other endpoints. Both failures leave
// a reason in lastError, the refused claim having set its own. Called with the configuration lock
// held.
bool StartCapturer(TesmoLocalCameraImpl *p)
{
    if (!ClaimDevice(p)) return false;
    // The callback's data is the weak self handle, not the record, so a frame arriving while the
    // camera ends cannot reach freed memory.
    if (ZelVideoCapturerStart(p->capturer, p->requestedWidth, p->requestedHeight, p->requestedFrameInterval, nullptr,
                              TesmoLocalCameraCallbackFromZelVideoCapturer, &p->self.core))
        return true;
    ReleaseDevice(p);
    TesmoLastErrorSet(&p->lastError, TESMO_ERROR_Failed, "camera %s (%s) failed to start at %ux%u", C(&p->name), C(&p->id),
                      unsigned(p->requestedWidth), unsigned(p->requestedHeight));
    return false;
}

// The claim is released after the stop has returned; the other way round, another endpoint could
// open the device while this capture still held it.
void StopCapturer(TesmoLocalCameraImpl *p)
{
    ZelVideoCapturerStop(p->capturer);
    ReleaseDevice(p);
}

// Reads back what the capturer really runs at, which may differ from the request. It follows a
// successful start and replaces the "NULL" format that stands in until the capturer has told its
// own.
void ReadRunningConfiguration(TesmoLocalCameraImpl *p)
{
    const ZelVideoCapturerConfiguration *c = ZelVideoCapturerGetConfiguration(p->capturer);
    p->actualWidth = ZelVideoCapturerConfigurationGetWidth(c);
    p->actualHeight = ZelVideoCapturerConfigurationGetHeight(c);
    p->actualFrameInterval = ZelVideoCapturerConfigurationGetFrameInterval(c);
    p->format = *ZelVideoCapturerConfigurationGetFormat(c);
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoLocalCamera, tesmo::HandleTraits, "TesmoClient/TesmoLocalCamera")
ZEL_LIST_DEFINE(TesmoLocalCamera, tesmo::HandleTraits, "TesmoClient/TesmoLocalCamera")

TesmoLocalCamera *TesmoLocalCameraConstruct(TesmoLocalCamera *camera, const ZelSharedPtr *endpoint,
                                            ZelVideoCapturer *capturer, ZelAllocator *allocator)
{
    // Builds the record in two parts, the capturer's properties and first size, then locks, timer,
    // constraints and lists. A step that fails returns through undo, and once the constructed flag
    // is set DestructCamera takes over the cleanup.
    return tesmo::ConstructObject<TesmoLocalCameraImpl, DestructCamera>(
        camera, allocator, [&](TesmoLocalCameraImpl *p, const ZelSharedPtr *h) {
            p->allocator = h->allocator;
            // Counts the members that need a release and already exist; it is raised directly
            // after each such construction. A failure at the pan, tilt and zoom state, with built
            // at 4, releases the preview label, id, name and capability list in that order. A new
            // member needs its own number here and its own line in undo and in DestructCamera.
            int built = 0;
            const auto undo = [p, &built]() {
                if (built >= 10) ZelMutexDestruct(&p->constraintsLock);
                if (built >= 9) ZelVideoSourceConstraintsDestruct(&p->resourceConstraints);
                if (built >= 8) ZelTimerDestruct(&p->frameRateTimer);
                if (built >= 7) ZelMutexDestruct(&p->streamLock);
                if (built >= 6) ZelMutexDestruct(&p->configurationLock);
                if (built >= 5) TesmoDigitalPtzDestruct(&p->ptz);
                if (built >= 4) ZelStringDestruct(&p->previewLabel);
                if (built >= 3) ZelStringDestruct(&p->id);
                if (built >= 2) ZelStringDestruct(&p->name);
                if (built >= 1) ZelVector_ZelVideoCapturerCapabilityDestruct(&p->capturerCapabilities);
                return false;
            };
            // The capturer part.
            ZelVector_ZelVideoCapturerCapabilityConstruct(&p->capturerCapabilities, p->allocator);
            built = 1;
            if (!ZelVideoCapturerGetCapabilities(capturer, &p->capturerCapabilities)) return undo();
            if (ZelStringConstructCopy(&p->name, ZelVideoCapturerGetName(capturer)) == nullptr) return undo();
            built = 2;
            if (ZelStringConstructCopy(&p->id, ZelVideoCapturerGetId(capturer)) == nullptr) return undo();
            built = 3;
            if (ZelStringConstructCStr(&p->previewLabel, "Preview", p->allocator) == nullptr) return undo();
            built = 4;
            // The id remote participants' camera-control requests address.
            unsigned char random[9];
            if (!ZelRandomGetBytes(random, sizeof random)) return undo();
            // Nine random bytes encode to exactly 12 Base64 characters with no padding, so the
            // terminator belongs at index 12 and the buffer must hold at least 13 characters.
            ZelBase64Encode(random, sizeof random, p->controlId, false);
            p->controlId[12] = '\0';
            p->showCameraControl = 0;
            p->allowRemoteControl = 0;
            p->watchdogOff = 0;
            ZelUint32 firstWidth = 0, firstHeight = 0;
            if (!FirstCaptureSize(p->allocator, &firstWidth, &firstHeight)) return undo();
            const ZelVideoCapturerCapability *first = nullptr;
            // With allowAll set no capability is filtered out, so this fails just when the
            // capturer offers none, and a camera without a mode cannot be constructed.
            if (!FindClosest(p, firstWidth, firstHeight, kFirstFrameInterval, true, &first)) {
                ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalCameraConstruct %s failed to find closest capability",
                              C(&p->name));
                return undo();
            }
            // The request is taken from a real capability, not from the size asked for, so the
            // first start names a mode the device listed.
            p->requestedWidth = first->width;
            p->requestedHeight = first->height;
            p->requestedFrameInterval = TesmoLocalCameraGetClosestFrameInterval_(first, kFirstFrameInterval);
            p->actualWidth = 0;
            p->actualHeight = 0;
            // Nothing has run yet: sizes of 0, no interval and the "NULL" format stay until
            // ReadRunningConfiguration fills them in.
            p->actualFrameInterval = kNoTime;
            p->aspectWidth = 16;
            p->aspectHeight = 9;
            ZelMediaFormatConstructFromString(&p->format, "NULL");
            __atomic_store_n(&p->totalFrames, 0, __ATOMIC_RELAXED);
            __atomic_store_n(&p->windowFrames, 0, __ATOMIC_RELAXED);
            p->windowStart = kNoTime;
            p->restartPending = 0;
            p->lastFrameInterval = p->requestedFrameInterval;
            p->lastFrameTime = 0;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraConstruct %s Initial Camera capability: %zux%zu (%s)",
                         C(&p->name), std::size_t(p->requestedWidth), std::size_t(p->requestedHeight),
                         FormatText(p->format).text);
            const ZelVideoCapturerPosition position = ZelVideoCapturerGetPosition(capturer);
            p->position = position == ZEL_VIDEOCAPTURERPOSITION_Front  ? TESMO_LOCALCAMERAPOSITION_Front
                          : position == ZEL_VIDEOCAPTURERPOSITION_Back ? TESMO_LOCALCAMERAPOSITION_Back
                                                                       : TESMO_LOCALCAMERAPOSITION_Unknown;
            // The pointer is stored before the flag, and the flag with release order.
            // TesmoLocalCameraIsVideoCapturer loads the flag with acquire order, so without a lock
            // it sees the pointer whenever it sees the flag set.
            p->capturer = capturer;
            __atomic_store_n(&p->attached, 1, __ATOMIC_RELEASE);
            p->suspended = ZelVideoCapturerIsSuspended(capturer) ? 1 : 0;
            // The common part.
            if (TesmoDigitalPtzConstruct(&p->ptz) == nullptr) return undo();
            built = 5;
            // Recursive, because one thread may take it twice: TesmoLocalCameraControlPTZ holds it
            // while TesmoLocalCameraControlProcessPTZ_ locks it again. A plain mutex would block
            // there.
            if (ZelMutexConstruct(&p->configurationLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 6;
            if (ZelMutexConstruct(&p->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 7;
            {
                // The watchdog timer needs the default transport's timer manager, so without a
                // transport no camera can be constructed. The timer is only built here; a
                // successful start in TesmoLocalCameraReconfigure arms it.
                ZelSharedPtr *transport = TesmoTransportGetDefault();
                ZelTimerManager *timers =
                    transport != nullptr && transport->object != nullptr ? TesmoTransportGetTimerManager(transport) : nullptr;
                if (timers == nullptr) {
                    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalCameraConstruct %s failed to create the frame rate timer",
                                  C(&p->name));
                    return undo();
                }
                ZelTimerConstruct(&p->frameRateTimer, TesmoLocalCameraFrameRateTimerCallback, p, timers);
            }
            built = 8;
            if (ZelVideoSourceConstraintsConstruct(&p->resourceConstraints, "", p->allocator) == nullptr) return undo();
            p->resourceConstraints.operatingMode = ZelResourceManagerOperatingMode{2, 2, 1, 1};
            // Goes up by one at each store of new constraints. TesmoLocalCameraAddToRemoteRenderer
            // compares it to learn whether the constraints it built a stream with are out of date.
            p->constraintsGeneration = 0;
            built = 9;
            if (ZelMutexConstruct(&p->constraintsLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 10;
            tesmo::MakeWeakSelf(&p->self, h);
            // The endpoint is optional and held weakly, so a camera does not keep its endpoint
            // alive. Reconfigures are posted through it.
            if (endpoint != nullptr && endpoint->object != nullptr)
                ZelWeakPtrConstructFromShared(&p->endpoint, endpoint);
            else
                ZelSharedPtrConstructEmpty(&p->endpoint);
            p->userData = nullptr;
            TesmoLastErrorInit(&p->lastError);
            p->started = 0;
            p->selectedAdvanced = 0;
            ZelList_TesmoRemoteRendererStreamConstruct(&p->remoteRendererStreams, p->allocator);
            ZelList_TesmoLocalRendererStreamConstruct(&p->localRendererStreams, p->allocator);
            TesmoVideoFrameNormalizationRingConstruct(&p->ring);
            p->normalizationOn = 0;
            // Set once the members exist that DestructCamera releases. From here on undo must not
            // be used any more.
            p->constructed = 1;
            // What the first capture size offers; without it the camera still works, and a later
            // rebuild (size, shape, zoom) gives the streams their constraints.
            (void)TesmoLocalCameraUpdateResourceConstraints_(h, p->requestedWidth, p->requestedHeight, p->aspectWidth,
                                                             p->aspectHeight, p->requestedFrameInterval, p->allocator);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraConstruct %s", C(&p->name));
            return true;
        });
}

const ZelString *TesmoLocalCameraGetName(const TesmoLocalCamera *camera) { return &P(camera)->name; }
const ZelString *TesmoLocalCameraGetId(const TesmoLocalCamera *camera) { return &P(camera)->id; }
const ZelString *TesmoLocalCameraGetPreviewLabel(const TesmoLocalCamera *camera) { return &P(camera)->previewLabel; }

ZelBool TesmoLocalCameraSetPreviewLabel(const TesmoLocalCamera *camera, const ZelString *label)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->streamLock);
    // The camera's own copy is changed first. If that fails, the streams keep the old label and
    // agree with the camera.
    if (ZelStringAssign(&p->previewLabel, label) == nullptr) return false;
    ForEachLocalStream(p, [label](TesmoLocalRendererStream *s, auto) {
        TesmoLocalRendererStreamSetLabel(s, label);
        return true;
    });
    return true;
}

TesmoLocalCameraPosition TesmoLocalCameraGetPosition(const TesmoLocalCamera *camera) { return P(camera)->position; }
// The pointer is stored as it is and never followed or freed here; the application owns what it
// points to.
void TesmoLocalCameraSetUserData(TesmoLocalCamera *camera, void *userData) { P(camera)->userData = userData; }
void *TesmoLocalCameraGetUserData(const TesmoLocalCamera *camera) { return P(camera)->userData; }
ZelBool TesmoLocalCameraGetVideoCapabilities(const TesmoLocalCamera *camera, ZelVector_TesmoVideoCapability *capabilities)
{
    // The capturer's list is fixed from construction on: no lock is needed to read it.
    ZelVector_TesmoVideoCapabilityClear(capabilities);
    return ZelVector_TesmoVideoCapabilityAppendFromCapturer(capabilities, &P(camera)->capturerCapabilities, capabilities->allocator);
}

ZelBool TesmoLocalCameraIsSuspended(const TesmoLocalCamera *camera)
{
    return __atomic_load_n(&P(camera)->suspended, __ATOMIC_RELAXED) != 0;
}
// Stores the flag and nothing else. Capture follows at the next TesmoLocalCameraReconfigure, which
// treats a suspended camera as one that no stream needs.
void TesmoLocalCameraSetSuspended(const TesmoLocalCamera *camera, ZelBool suspended)
{
    __atomic_store_n(&P(camera)->suspended, suspended ? 1 : 0, __ATOMIC_RELAXED);
}
void TesmoLocalCameraSetSelectedAdvanced(const TesmoLocalCamera *camera, ZelBool selected)
{
    __atomic_store_n(&P(camera)->selectedAdvanced, selected ? 1 : 0, __ATOMIC_RELAXED);
}
ZelBool TesmoLocalCameraIsPaused(const TesmoLocalCamera *) { return false; }
void TesmoLocalCameraResume(const TesmoLocalCamera *) {}

ZelBool TesmoLocalCameraIsVideoCapturer(const TesmoLocalCamera *camera, const ZelVideoCapturer *capturer)
{
    // Without the configuration lock: the capturer manager's events ask this of every camera an
    // endpoint lists, on the thread of a capture start that holds its own camera's lock; another
    // endpoint's start at once asks it of that camera. The capturer is fixed from construction
    // on, and detaching stores the flag under the lock.
    TesmoLocalCameraImpl *p = P(camera);
    // The flag is tested first: the capturer pointer keeps its old value after detaching, so
    // comparing pointers alone would still claim a capturer that was taken away.
    return __atomic_load_n(&p->attached, __ATOMIC_ACQUIRE) != 0 && p->capturer == capturer;
}

ZelBool TesmoLocalCameraFindClosestCapability_(ZelVideoCapturerCapability *out, const TesmoLocalCamera *camera,
                                               ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval, ZelBool allowAll)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->configurationLock);
    const ZelVideoCapturerCapability *found = nullptr;
    // On success out holds a constructed copy that the caller has to destruct; on false it has not
    // been constructed.
    if (!FindClosest(p, width, height, frameInterval, allowAll, &found)) return false;
    return ZelVideoCapturerCapabilityConstructCopy(out, found) != nullptr;
}

// Clamps the wanted interval into the range the capability lookup returns. With a range of
// 16666666 to 66666666, 33333333 stays as it is, 100000000 becomes 66666666 and 10000000 becomes
// 16666666. When no range is found the capability's shortest interval, its highest rate, is the
// answer.
ZelInt64 TesmoLocalCameraGetClosestFrameInterval_(const ZelVideoCapturerCapability *capability, ZelInt64 frameInterval)
{
    const ZelVideoCapturerFrameIntervalRange *range = ZelVideoCapturerCapabilityFindRange(capability, frameInterval, nullptr);
    if (range == nullptr) return ZelVideoCapturerCapabilityGetMinFrameInterval(capability);
    if (frameInterval < range->minFrameInterval) return range->minFrameInterval;
    if (frameInterval > range->maxFrameInterval) return range->maxFrameInterval;
    return frameInterval;
}

// ---- Capture control ----

ZelBool TesmoLocalCameraScheduleReconfigure(const TesmoLocalCamera *camera)
{
    // Posts TesmoLocalCameraReconfigure to the endpoint instead of running it, so callers on other
    // threads need not hold or wait for a capture start. False means that the endpoint is gone,
    // memory was refused or the post failed; the capture is then left as it was.
    TesmoLocalCameraImpl *p = P(camera);
    ZelSharedPtr endpoint;
    if (ZelWeakPtrLock(&p->endpoint, &endpoint) == nullptr) return false;
    ZelProperties properties;
    ZelBool posted = false;
    if (ZelPropertiesConstruct(&properties, p->allocator) != nullptr) {
        // The key must stay the same text that TesmoLocalCameraReconfigure looks up. The property
        // carries the camera's handle to the task.
        if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", camera, true))
            posted = TesmoEndpointExecuteAsync(&endpoint, TesmoLocalCameraReconfigure, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelSharedPtrDestruct(&endpoint);
    return posted;
}

// Brings the capturer in line with what the streams need. Not needed and running: stop. Needed and
// running: restart if a new size is pending, otherwise leave it alone. Needed and stopped: start.
// Repeating it without a change does no harm, so callers schedule it freely after an edit. A stop,
// a first start and a failure are reported to the endpoint; a successful restart is not.
void TesmoLocalCameraReconfigure(ZelProperties *properties)
{
    ZelSharedPtr *handle = properties != nullptr ? ZelPropertiesGetSharedPtrCStr(properties, "pointer") : nullptr;
    if (handle == nullptr || handle->object == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure TesmoLocalCamera is invalid");
        return;
    }
    ZelSharedPtr camera;
    // A strong copy of its own keeps the camera alive to the end of the run, whatever happens to
    // the property bag.
    ZelSharedPtrConstructCopy(&camera, handle);
    TesmoLocalCameraImpl *p = P(&camera);
    // Worked out under the stream lock, which is released before the configuration lock is taken,
    // so this function never holds both together. A stream added right after the test schedules
    // another run, and that run sees it.
    bool needed;
    {
        tesmo::Locked lock(&p->streamLock);
        // Captured while it is sent or shown.
        needed = !TesmoLocalCameraIsSuspended(&camera) && (ZelList_TesmoRemoteRendererStreamSize(&p->remoteRendererStreams) > 0 ||
                                                           ZelList_TesmoLocalRendererStreamSize(&p->localRendererStreams) > 0);
    }
    bool raise = false;
    TesmoDeviceState state = TESMO_DEVICESTATE_Stopped;
    ZelMutexLock(&p->configurationLock);
    // A detached camera has no capturer to drive, so it stays stopped whatever its streams want.
    if (!p->attached) {
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure %s is not initialized", C(&p->name));
        ZelMutexUnlock(&p->configurationLock);
        ZelSharedPtrDestruct(&camera);
        return;
    }
    // Taken before a start, because ReadRunningConfiguration overwrites the format. The failure
    // messages below print this earlier text.
    const FormatText format(p->format);
    if (!needed) {
        if (p->started) {
            StopCapturer(p);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure %s Stopped", C(&p->name));
            p->started = 0;
            __atomic_store_n(&p->windowFrames, 0, __ATOMIC_RELAXED);
            // Closes the watchdog's window: a stopped capture delivers no frames and would
            // otherwise be judged as too slow.
            p->windowStart = kNoTime;
            ClearRing(p);
            raise = true;
        }
    } else if (p->started) {
        // restartPending is set by TesmoLocalCameraSetMaxConstraint. Without it a running capture
        // is left untouched, so adding a second stream does not interrupt the pictures of the
        // first.
        if (p->restartPending) {
            StopCapturer(p);
            // The ring is ended and built anew because its thread count follows the requested
            // height, which is what has just changed.
            ClearRing(p);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure Force %s Starting with %zux%zu@%.2f(%s)",
                         C(&p->name), std::size_t(p->requestedWidth), std::size_t(p->requestedHeight),
                         Rate(p->requestedFrameInterval), format.text);
            const ZelUint32 threads = TesmoVideoFrameNormalizationThreadCount(p->requestedHeight);
            // With no threads for this height, or when the ring fails to start, the flag is 0 and
            // frames are normalized on the thread that delivers them. A refused ring therefore
            // does not fail the capture.
            p->normalizationOn = threads > 0 && TesmoVideoFrameNormalizationRingStart(&p->ring, threads, &kRingCalls, p, p->allocator);
            if (StartCapturer(p)) {
                ReadRunningConfiguration(p);
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                             "TesmoLocalCameraReconfigure %s Lowering resolution due to low framerate new configuration is %zux%zu@%.2f(%s)",
                             C(&p->name), std::size_t(p->actualWidth), std::size_t(p->actualHeight),
                             Rate(p->actualFrameInterval), FormatText(p->format).text);
                // A fresh window, so that the new size is judged by its own frames and not by the
                // slow ones that led to the restart. The timer needs no start here, as its
                // callback keeps it armed while capture runs.
                __atomic_store_n(&p->windowFrames, 0, __ATOMIC_RELAXED);
                p->windowStart = ZelTimeGetCurrentMonotonicTime();
                p->restartPending = 0;
            } else {
                ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalCamera %s failed to start with %zux%zu@%.2f(%s)",
                              C(&p->name), std::size_t(p->requestedWidth), std::size_t(p->requestedHeight),
                              Rate(p->requestedFrameInterval), format.text);
                state = TESMO_DEVICESTATE_ConfigureError;
            }
        }
    } else {
        // Decided from the requested height, since the actual one is not known until the capturer
        // has started.
        const ZelUint32 threads = TesmoVideoFrameNormalizationThreadCount(p->requestedHeight);
        // The ring runs before the capturer: its first frame may come before the start returns.
        p->normalizationOn = threads > 0 && TesmoVideoFrameNormalizationRingStart(&p->ring, threads, &kRingCalls, p, p->allocator);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure %s Starting with %zux%zu@%.2f(%s)", C(&p->name),
                     std::size_t(p->requestedWidth), std::size_t(p->requestedHeight), Rate(p->requestedFrameInterval),
                     format.text);
        if (StartCapturer(p)) {
            ReadRunningConfiguration(p);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraReconfigure %s Started with %zux%zu@%.2f(%s)",
                         C(&p->name), std::size_t(p->actualWidth), std::size_t(p->actualHeight),
                         Rate(p->actualFrameInterval), FormatText(p->format).text);
            // Set after the start succeeded. The watchdog callback re-arms its timer on this flag,
            // and the next run uses it to tell a restart from a first start.
            p->started = 1;
            __atomic_store_n(&p->windowFrames, 0, __ATOMIC_RELAXED);
            p->windowStart = ZelTimeGetCurrentMonotonicTime();
            p->restartPending = 0;
            if (__atomic_load_n(&p->watchdogOff, __ATOMIC_RELAXED) == 0) (void)ZelTimerStart(&p->frameRateTimer, kWatchdogPeriod);
            raise = true;
            state = TESMO_DEVICESTATE_Started;
        } else {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalCamera %s failed to start with %zux%zu@%.2f(%s)", C(&p->name),
                          std::size_t(p->requestedWidth), std::size_t(p->requestedHeight), Rate(p->requestedFrameInterval),
                          format.text);
            state = TESMO_DEVICESTATE_ConfigureError;
        }
    }
    // Common end of a failed start or restart: the ring started in advance is ended, and the
    // camera counts as stopped even if it was running before. A later run with streams still
    // listed then tries a full start again.
    if (state == TESMO_DEVICESTATE_ConfigureError) {
        ClearRing(p);
        p->started = 0;
        __atomic_store_n(&p->windowFrames, 0, __ATOMIC_RELAXED);
        p->windowStart = kNoTime;
        raise = true;
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalCamera %s failed to start %zux%zu@%.2f(%s)", C(&p->name),
                      std::size_t(p->requestedWidth), std::size_t(p->requestedHeight), Rate(p->requestedFrameInterval),
                      format.text);
    }
    const bool running = p->started != 0;
    ZelMutexUnlock(&p->configurationLock);
    // Outside the lock: the stop waits for a running test, which takes the lock; a test that
    // runs meanwhile finds the capture stopped and does not arm the timer again.
    if (!running) (void)ZelTimerStop(&p->frameRateTimer);
    // Reported with the configuration lock released, so that a listener asking the camera
    // something from another thread is not kept waiting.
    if (raise) Raise(p, state);
    ZelSharedPtrDestruct(&camera);
}

// ---- Constraints ----

void TesmoLocalCameraLadderTarget_(ZelUint32 height, ZelUint32 *targetWidth, ZelUint32 *targetHeight)
{
    // Ordered from the tallest down and ended by 0, so the first match is the right step and there
    // is always one. A height of 1079 gives 1280x720; a height of 100 gives 320x180, the smallest
    // step, although it is taller than asked.
    static const struct {
        ZelUint32 from, width, height;
    } kLadder[] = {{2160, 3840, 2160}, {1080, 1920, 1080}, {720, 1280, 720}, {360, 640, 360}, {0, 320, 180}};
    for (const auto &step : kLadder)
        if (height >= step.from) {
            *targetWidth = step.width;
            *targetHeight = step.height;
            return;
        }
}

ZelBool TesmoLocalCameraSetMaxConstraint(const TesmoLocalCamera *camera, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                         ZelInt64 frameInterval)
{
    // Chooses a new capture size and asks for a restart. The step comes from maxHeight alone, and
    // maxWidth is just logged. With maxHeight 719 the target is 640x360, and the nearest
    // capability to that becomes the request.
    TesmoLocalCameraImpl *p = P(camera);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraSetMaxConstraint %s %dx%d", C(&p->name), int(maxWidth),
                 int(maxHeight));
    ZelUint32 w = 0, h = 0;
    TesmoLocalCameraLadderTarget_(maxHeight, &w, &h);
    ZelUint32 width, height;
    ZelInt64 interval;
    {
        tesmo::Locked lock(&p->configurationLock);
        const ZelVideoCapturerCapability *found = nullptr;
        // allowAll is false here, so modes larger than the target on both sides are ruled out. If
        // nothing remains the old request stands and no restart is scheduled.
        if (!FindClosest(p, w, h, frameInterval, false, &found)) {
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalCameraSetMaxCapabilityConstraint %s failed to find closest capability",
                          C(&p->name));
            return false;
        }
        p->requestedWidth = found->width;
        p->requestedHeight = found->height;
        p->requestedFrameInterval = TesmoLocalCameraGetClosestFrameInterval_(found, frameInterval);
        ZelMediaFormatConstructFromString(&p->format, "NULL");
        // Copied while the lock is held, so the constraints below are built from one consistent
        // request even if another thread changes it meanwhile.
        width = p->requestedWidth;
        height = p->requestedHeight;
        interval = p->requestedFrameInterval;
        // Makes the next reconfigure restart a running capture. It also silences the watchdog
        // until then, as the old size is no longer worth judging.
        p->restartPending = 1;
    }
    // Outside the configuration lock: the streams file the constraints with the resource
    // manager, whose answer comes back through the call or room.
    (void)TesmoLocalCameraUpdateResourceConstraints_(camera, width, height, __atomic_load_n(&p->aspectWidth, __ATOMIC_RELAXED),
                                                     __atomic_load_n(&p->aspectHeight, __ATOMIC_RELAXED), interval, p->allocator);
    (void)TesmoLocalCameraScheduleReconfigure(camera);
    // True says that the request was stored. A failure to hand out the constraints or to post the
    // reconfigure does not change the answer.
    return true;
}

// Describes a capture size to the resource manager as a list of heights, their widths by aspect
// ratio, and outer limits, then stores the record through TesmoLocalCameraSetResourceConstraints.
// For 1280x720 at 16:9 the step is 180 and the sizes are 320x180, 640x360, 960x540 and 1280x720.
// For 320x180 the step is 90, giving 160x90 and 320x180.
ZelBool TesmoLocalCameraUpdateResourceConstraints_(const TesmoLocalCamera *camera, ZelUint32 width, ZelUint32 height,
                                                   ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelInt64 frameInterval,
                                                   ZelAllocator *allocator)
{
    const ZelUint32 step = height <= 180 ? 90 : 180;
    ZelRect fit{0, 0, ZelInt(width), ZelInt(height)};
    // A ratio with a zero in it means no fixed shape: the rectangle stays the full capture size.
    if (aspectWidth != 0 && aspectHeight != 0) ZelRectFitAspect(&fit, aspectWidth, aspectHeight, true);
    // Clearing the lowest bit rounds down to an even height, 361 to 360; the maximum width is
    // rounded in the same way below.
    const ZelUint32 fitWidth = ZelUint32(fit.right - fit.left), fitHeight = ZelUint32(fit.bottom - fit.top) & ~1u;
    ZelVideoSourceConstraints record;
    if (ZelVideoSourceConstraintsConstruct(&record, "", allocator) == nullptr) return false;
    record.operatingMode = ZelResourceManagerOperatingMode{2, 2, 1, 1};
    bool ok = true;
    // The smallest size at 1 to 4 times the interval, every larger step of the ladder at it.
    const auto add = [&](ZelUint32 h, ZelInt64 interval) {
        ZelVector_ZelTimeRange ranges;
        ZelVector_ZelTimeRangeConstruct(&ranges, allocator);
        const ZelTimeRange range{interval, interval};
        ZelVideoSourceCapability capability;
        // Multiplied in 64 bits so that a large ratio cannot overflow: 180 * 16 / 9 is 320. The &&
        // chain skips the rest after a failure, so the capability is destructed just when it was
        // constructed, while the ranges, built first, are released in either case.
        ok = ok && ZelVector_ZelTimeRangePushBack(&ranges, &range) &&
             ZelVideoSourceCapabilityConstruct(&capability, aspectHeight != 0 ? ZelUint32(ZelUint64(h) * aspectWidth / aspectHeight) : h,
                                               h, &ranges) != nullptr;
        if (ok) {
            ok = ZelVector_ZelVideoSourceCapabilityPushBack(&record.capabilities, &capability);
            ZelVideoSourceCapabilityDestruct(&capability);
        }
        ZelVector_ZelTimeRangeDestruct(&ranges);
    };
    for (ZelUint32 h = step; ok && h <= fitHeight; h += step) {
        // Four entries for the smallest size, each with a single interval. From 33333333 they
        // stand for 30, 15, 10 and 7.5 frames per second, so the rate can drop further once the
        // size cannot.
        if (h == step)
            for (ZelInt64 k = 1; k <= 4; ++k) add(h, k * frameInterval);
        else
            add(h, frameInterval);
    }
    // A fitted height below one step yields no sizes. The bit then stays clear, so that an empty
    // list is not announced as the camera's capabilities.
    if (ok && !ZelVector_ZelVideoSourceCapabilityEmpty(&record.capabilities)) (void)ZelBitSetSet(&record.presence, ZEL_VSC_Capabilities);
    const std::pair<ZelResourceU32Pair *, ZelUint32> limits[] = {
        {&record.minWidth, 0}, {&record.maxWidth, fitWidth & ~1u}, {&record.minHeight, 0}, {&record.maxHeight, fitHeight}};
    // Runs parallel to limits: entry i marks the field that limits[i] fills, so the two lists must
    // be changed together.
    const ZelUint bits[] = {ZEL_VSC_MinWidth, ZEL_VSC_MaxWidth, ZEL_VSC_MinHeight, ZEL_VSC_MaxHeight};
    for (int i = 0; ok && i < 4; ++i) {
        limits[i].first->fixed = limits[i].second;
        ok = ZelBitSetSet(&record.presence, bits[i]);
    }
    // Reached with a complete record; after an earlier failure the camera keeps its former
    // constraints.
    ok = ok && TesmoLocalCameraSetResourceConstraints(camera, &record);
    ZelVideoSourceConstraintsDestruct(&record);
    return ok;
}

// Replaces the stored record and passes it to the sending streams. The record is stored and copied
// under the stream lock, and the copy is handed out after that lock is released, because the
// streams call into the client layer. The separate constraints lock stays held throughout, so two
// callers cannot interleave their hand-outs.
ZelBool TesmoLocalCameraSetResourceConstraints(const TesmoLocalCamera *camera, const ZelVideoSourceConstraints *constraints)
{
    TesmoLocalCameraImpl *p = P(camera);
    // These stay 0 when the record has no such limit; they serve the log line and nothing else.
    ZelUint32 maxWidth = 0, maxHeight = 0;
    (void)ZelVideoSourceConstraintsGetU32(constraints, &constraints->maxWidth, ZEL_VSC_MaxWidth, &maxWidth);
    (void)ZelVideoSourceConstraintsGetU32(constraints, &constraints->maxHeight, ZEL_VSC_MaxHeight, &maxHeight);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraSetResourceConstraints %s maxWidth: %d maxHeight: %d", C(&p->name),
                 int(maxWidth), int(maxHeight));
    // One hand-out at a time, so that the streams end with the record stored last.
    tesmo::Locked handOut(&p->constraintsLock);
    ZelVideoSourceConstraints copy;
    bool reconsider = false;
    std::vector<ZelSharedPtr> streams;
    {
        tesmo::Locked lock(&p->streamLock);
        if (!ZelVideoSourceConstraintsAssign(&p->resourceConstraints, constraints)) return false;
        // Raised in the same locked section as the store, so whoever reads the record and the
        // number under the stream lock gets a matching pair.
        ++p->constraintsGeneration;
        if (ZelVideoSourceConstraintsConstructCopy(&copy, &p->resourceConstraints) == nullptr) return false;
        // With senders the new constraints reach them below. With previews alone there is no
        // sender to pass them to, so the capture is reconsidered instead.
        if (ZelList_TesmoRemoteRendererStreamEmpty(&p->remoteRendererStreams))
            reconsider = !ZelList_TesmoLocalRendererStreamEmpty(&p->localRendererStreams);
    }
    streams = RemoteStreams(p);
    bool ok = true;
    // The call stands before "&& ok", so one stream's failure does not keep the constraints from
    // the streams after it; the result still tells that something failed.
    for (const ZelSharedPtr &s : streams) ok = TesmoRemoteRendererStreamSetVideoConstraints(&s, &copy) && ok;
    ReleaseAll(streams);
    ZelVideoSourceConstraintsDestruct(&copy);
    if (reconsider) (void)TesmoLocalCameraScheduleReconfigure(camera);
    return ok;
}

ZelBool TesmoLocalCameraGetResourceConstraints_(const TesmoLocalCamera *camera, ZelVideoSourceConstraints *out,
                                                ZelAllocator *allocator)
{
    TesmoLocalCameraImpl *p = P(camera);
    // The caller has to destruct out after true. After false it is either not constructed or
    // already destructed again, and must be left alone.
    if (ZelVideoSourceConstraintsConstruct(out, "", allocator) == nullptr) return false;
    tesmo::Locked lock(&p->streamLock);
    if (ZelVideoSourceConstraintsAssign(out, &p->resourceConstraints)) return true;
    ZelVideoSourceConstraintsDestruct(out);
    return false;
}

// Frames take the new shape from the two atomics at once. The constraints are then rebuilt from
// the requested size, so that the streams learn the new dimensions. The capture size itself does
// not change, and no restart is asked for.
ZelBool TesmoLocalCameraSetAspectRatioConstraint(const TesmoLocalCamera *camera, ZelUint32 aspectWidth, ZelUint32 aspectHeight)
{
    TesmoLocalCameraImpl *p = P(camera);
    __atomic_store_n(&p->aspectWidth, aspectWidth, __ATOMIC_RELAXED);
    __atomic_store_n(&p->aspectHeight, aspectHeight, __ATOMIC_RELAXED);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraSetAspectRatioConstraint %s %dx%d", C(&p->name), int(aspectWidth),
                 int(aspectHeight));
    ZelUint32 width, height;
    ZelInt64 interval;
    {
        tesmo::Locked lock(&p->configurationLock);
        width = p->requestedWidth;
        height = p->requestedHeight;
        interval = p->requestedFrameInterval;
    }
    return TesmoLocalCameraUpdateResourceConstraints_(camera, width, height, aspectWidth, aspectHeight, interval, p->allocator);
}

namespace {

// The application's records: a fresh one on the camera's allocator, filled by `fill`, replaces the
// camera's as a whole.
template <typename Fill> ZelBool ReplaceConstraints(const TesmoLocalCamera *camera, ZelUint32 tradeoff, Fill &&fill)
{
    // When fill or a presence bit fails, the record is dropped and the camera keeps what it had.
    // On success the old record is replaced whole, so bounds or capabilities set by an earlier
    // call are lost unless this fill sets them again.
    TesmoLocalCameraImpl *p = P(camera);
    ZelVideoSourceConstraints record;
    if (ZelVideoSourceConstraintsConstruct(&record, "", p->allocator) == nullptr) return false;
    record.operatingMode = ZelResourceManagerOperatingMode{2, 2, 1, 1};
    record.temporalSpatialTradeoff.fixed = tradeoff;
    record.tradeoffLevels.fixed = 5;
    bool ok = ZelBitSetSet(&record.presence, ZEL_VSC_Tradeoff) && fill(record);
    ok = ok && TesmoLocalCameraSetResourceConstraints(camera, &record);
    ZelVideoSourceConstraintsDestruct(&record);
    return ok;
}

// Fills in sizes, intervals and shape, then marks them as present. One bit covers both halves of
// the aspect ratio. Intervals of 33333333 and 66666666 mean 15 to 30 frames per second.
bool SetBounds(ZelVideoSourceConstraints &r, ZelUint32 minWidth, ZelUint32 minHeight, ZelUint32 maxWidth, ZelUint32 maxHeight,
               ZelInt64 shortest, ZelInt64 longest, ZelUint32 aspectWidth, ZelUint32 aspectHeight)
{
    r.minWidth.fixed = minWidth;
    r.minHeight.fixed = minHeight;
    r.maxWidth.fixed = maxWidth;
    r.maxHeight.fixed = maxHeight;
    r.frameAspectWidth.fixed = aspectWidth;
    r.frameAspectHeight.fixed = aspectHeight;
    // The shortest interval is the highest rate, the longest the lowest.
    r.minFrameInterval.fixed = shortest;
    r.maxFrameInterval.fixed = longest;
    bool ok = true;
    // The bit is set before "&& ok" is looked at, so the loop goes through the whole list and
    // reports a failure at the end.
    for (ZelUint bit : {ZEL_VSC_MinWidth, ZEL_VSC_MinHeight, ZEL_VSC_MaxWidth, ZEL_VSC_MaxHeight, ZEL_VSC_FrameAspect,
                        ZEL_VSC_MinFrameInterval, ZEL_VSC_MaxFrameInterval})
        ok = ZelBitSetSet(&r.presence, ZelUint(bit)) && ok;
    return ok;
}

bool SetCapabilities(ZelVideoSourceConstraints &r, const ZelVector_TesmoVideoCapability *capabilities, ZelAllocator *allocator)
{
    // No list, or an empty one, is not an error: the presence bit stays clear and the record says
    // nothing about capabilities.
    if (capabilities == nullptr || capabilities->begin == capabilities->end) return true;
    for (const TesmoVideoCapability *c = capabilities->begin; c != capabilities->end; ++c) {
        ZelVector_ZelTimeRange ranges;
        ZelVector_ZelTimeRangeConstruct(&ranges, allocator);
        bool ok = true;
        for (const TesmoVideoFrameIntervalRange *range = c->ranges.begin; ok && range != c->ranges.end; ++range) {
            const ZelTimeRange copy{range->range.begin, range->range.end};
            ok = ZelVector_ZelTimeRangePushBack(&ranges, &copy);
        }
        ZelVideoSourceCapability capability;
        ok = ok && ZelVideoSourceCapabilityConstruct(&capability, c->width, c->height, &ranges) != nullptr;
        ZelVector_ZelTimeRangeDestruct(&ranges);
        // A failure midway leaves some entries in the record. That does no harm, since
        // ReplaceConstraints destructs a record whose fill returned false.
        if (!ok) return false;
        ok = ZelVector_ZelVideoSourceCapabilityPushBack(&r.capabilities, &capability);
        ZelVideoSourceCapabilityDestruct(&capability);
        if (!ok) return false;
    }
    return ZelBitSetSet(&r.presence, ZEL_VSC_Capabilities);
}

} // namespace

ZelBool TesmoLocalCameraSetConstraints(const TesmoLocalCamera *camera, ZelUint32 minWidth, ZelUint32 minHeight, ZelUint32 maxWidth,
                                       ZelUint32 maxHeight, ZelUint32 minFrameInterval, ZelUint32 maxFrameInterval,
                                       ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelUint32 tradeoff,
                                       const ZelVector_TesmoVideoCapability *capabilities)
{
    // Bounds and capabilities go into one record, so the streams get one update and never see the
    // new bounds with the old list. The 32-bit intervals are widened to the record's 64-bit
    // nanoseconds, which limits this form to about 4.29 s per frame.
    return ReplaceConstraints(camera, tradeoff, [&](ZelVideoSourceConstraints &r) {
        return SetBounds(r, minWidth, minHeight, maxWidth, maxHeight, ZelInt64(minFrameInterval), ZelInt64(maxFrameInterval),
                         aspectWidth, aspectHeight) &&
               SetCapabilities(r, capabilities, P(camera)->allocator);
    });
}

ZelBool TesmoLocalCameraSetBoundsConstraint(const TesmoLocalCamera *camera, ZelUint32 minWidth, ZelUint32 minHeight, ZelUint32 maxWidth,
                                            ZelUint32 maxHeight, ZelInt64 minFrameInterval, ZelInt64 maxFrameInterval,
                                            ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelUint32 tradeoff)
{
    // Takes 64-bit intervals and no capability list. As the record is replaced whole, a list set
    // earlier is gone afterwards.
    return ReplaceConstraints(camera, tradeoff, [&](ZelVideoSourceConstraints &r) {
        return SetBounds(r, minWidth, minHeight, maxWidth, maxHeight, minFrameInterval, maxFrameInterval, aspectWidth, aspectHeight);
    });
}

ZelBool TesmoLocalCameraSetCapabilitiesConstraint(const TesmoLocalCamera *camera, const ZelVector_TesmoVideoCapability *capabilities,
                                                  ZelUint32 tradeoff)
{
    // Sets the list and the tradeoff alone; size and rate bounds from an earlier call do not carry
    // over.
    return ReplaceConstraints(camera, tradeoff,
                              [&](ZelVideoSourceConstraints &r) { return SetCapabilities(r, capabilities, P(camera)->allocator); });
}

// The watchdog's test of the capture since its last (re)start: at 4 frames per second or fewer
// over at least 5 s the camera steps one size down. Integer seconds, as the window is long.
ZelBool TesmoLocalCameraFrameRateCheckAt_(const TesmoLocalCamera *camera, ZelInt64 now)
{
    // The time is a parameter, so the decision depends on the window and the frame count and not
    // on the clock. True means that a smaller size was requested.
    TesmoLocalCameraImpl *p = P(camera);
    ZelUint32 width, height;
    ZelInt64 interval;
    {
        tesmo::Locked lock(&p->configurationLock);
        // No window means no running capture, and a pending restart means a new size is already on
        // its way; stepping again before it runs would skip a size.
        if (p->windowStart == kNoTime || p->restartPending) return false;
        const ZelInt64 elapsed = now - p->windowStart;
        if (elapsed < 5000000000LL) return false;
        // Both divisions drop the remainder. 24 frames in 5.9 s count as 24 / 5 = 4 and cause a
        // step down, while 25 frames in the same time count as 5 and do not. The 5 s test above
        // also keeps the divisor from being zero.
        const ZelUint64 seconds = ZelUint64(elapsed) / 1000000000ULL;
        const ZelUint64 rate = ZelUint64(__atomic_load_n(&p->windowFrames, __ATOMIC_RELAXED)) / seconds;
        if (rate > 4) return false;
        width = p->actualWidth;
        height = p->actualHeight;
        interval = p->actualFrameInterval;
    }
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalCameraFrameRateTimerCallback %s Failed keep framerate above %d at %zux%zu",
                    C(&p->name), 5, std::size_t(width), std::size_t(height));
    // One less than the running size falls below its ladder step: 1280x720 asks for 719 lines and
    // gets the 640x360 step. Called after the lock is released, since the constraints go out to
    // the streams from there.
    return TesmoLocalCameraSetMaxConstraint(camera, width - 1, height - 1, interval);
}

ZelBool TesmoLocalCameraFrameRateTimerCallback(ZelTimer *timer, void *data)
{
    auto *p = static_cast<TesmoLocalCameraImpl *>(data);
    const ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
    ZelSharedPtr camera;
    // The timer carries the bare record, and the weak self handle turns it into a strong reference
    // for the length of the test. If that fails the camera is ending, and the timer is not armed
    // again.
    if (!tesmo::WeakSelfLock(&p->self, &camera)) return false;
    (void)TesmoLocalCameraFrameRateCheckAt_(&camera, now);
    {
        tesmo::Locked lock(&p->configurationLock);
        // Each run arms the next one, and does so under the configuration lock. A stop that has
        // already cleared started is therefore seen here, and the timer stays quiet.
        if (p->started && p->attached) (void)ZelTimerStart(timer, kWatchdogPeriod);
    }
    ZelSharedPtrDestruct(&camera);
    return true;
}

ZelInt64 TesmoLocalCameraGetWindowStart_(const TesmoLocalCamera *camera)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->configurationLock);
    return p->windowStart;
}

// ---- Frame path ----

void TesmoLocalCameraCallbackFromZelVideoCapturer(ZelVideoCapturer *, const ZelVideoFrame *frame, void *data)
{
    ZelSharedPtr camera;
    // The strong reference keeps the camera and its ring in place while the frame is handled; a
    // frame that comes after the last reference went is dropped.
    if (data == nullptr || ZelWeakPtrLock(static_cast<const ZelSharedPtr *>(data), &camera) == nullptr) return;
    (void)TesmoLocalCameraAddVideoFrame(&camera, frame);
    ZelSharedPtrDestruct(&camera);
}

// Sends a frame to the ring or handles it on the calling thread. False is kept for a missing
// camera. A frame that is dropped by the ring or cannot be normalized still returns true, so a
// caller cannot count delivered frames by the result.
ZelBool TesmoLocalCameraAddVideoFrame(const TesmoLocalCamera *camera, const ZelVideoFrame *frame)
{
    if (camera == nullptr || camera->object == nullptr) return false;
    TesmoLocalCameraImpl *p = P(camera);
    if (p->normalizationOn) {
        // The ring keeps its own place: a frame for a busy worker is dropped and the place stays.
        (void)TesmoVideoFrameNormalizationRingAddFrame(&p->ring, frame);
        return true;
    }
    // The normalized frame lives for this call alone: Send lends it to the streams, and it is
    // destructed whether or not normalizing worked.
    ZelVideoFrame out;
    if (ZelVideoFrameConstructDefault(&out, p->allocator) == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalCameraAddVideoFrame %s Failed to normalized video frame.", C(&p->name));
        return true;
    }
    if (Normalize(p, frame, &out))
        Send(p, &out);
    else
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalCameraAddVideoFrame %s Failed to normalized video frame.", C(&p->name));
    ZelVideoFrameDestruct(&out);
    return true;
}

// ---- Senders ----

ZelBool TesmoLocalCameraAddToRemoteRenderer(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer)
{
    TesmoLocalCameraImpl *p = P(camera);
    // Has to be called with the stream lock held. It is used twice, before the stream is built and
    // again before it is listed, because the lock is open in between.
    const auto present = [&] {
        bool found = false;
        ForEachRemoteStream(p, [&](TesmoRemoteRendererStream *s, auto) {
            found = TesmoRemoteRendererStreamIsForRenderer(s, renderer);
            return !found;
        });
        return found;
    };
    ZelVideoSourceConstraints constraints;
    ZelUint64 generation;
    {
        tesmo::Locked lock(&p->streamLock);
        if (present()) {
            // Unlocked first, so that posting to the endpoint does not happen under the stream
            // lock.
            lock.Unlock();
            return TesmoLocalCameraScheduleReconfigure(camera);
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraAddToRemoteRenderer %s > %s", C(&p->name),
                     C(TesmoRemoteRendererGetName(renderer)));
        if (ZelVideoSourceConstraintsConstructCopy(&constraints, &p->resourceConstraints) == nullptr) return false;
        // Noted together with the copied constraints. If the copy is of generation 3 and another
        // thread stores number 4 while the stream is being built, that hand-out cannot include the
        // unlisted stream, and the comparison below notices it.
        generation = p->constraintsGeneration;
    }
    // The stream and its source are made and registered without the stream lock (RemoteStreams).
    TesmoRemoteRendererStream stream;
    const bool made = TesmoRemoteRendererStreamConstruct(&stream, renderer, C(&p->name), ZEL_SOURCETYPE_InteractiveVideo, &constraints,
                                                         p->allocator) != nullptr;
    ZelVideoSourceConstraintsDestruct(&constraints);
    if (!made) return false;
    bool added = false, stale = false;
    {
        tesmo::Locked lock(&p->streamLock);
        // Another add of the same renderer may have won meanwhile: the first stream stays.
        if (!present()) added = ZelList_TesmoRemoteRendererStreamPushBack(&p->remoteRendererStreams, &stream);
        stale = added && generation != p->constraintsGeneration;
    }
    if (!added) {
        // The stream was built, but another one won or the list refused it. Its source is already
        // registered, so it is disabled before the handle goes. The result is false although the
        // renderer may by now have a stream from the other call.
        TesmoRemoteRendererStreamDisable(&stream);
        ZelSharedPtrDestruct(&stream);
        return false;
    }
    // Constraints stored while the stream was made reach it now.
    if (stale) {
        ZelVideoSourceConstraints current;
        if (TesmoLocalCameraGetResourceConstraints_(camera, &current, p->allocator)) {
            (void)TesmoRemoteRendererStreamSetVideoConstraints(&stream, &current);
            ZelVideoSourceConstraintsDestruct(&current);
        }
    }
    // Read after the stream is listed. TesmoLocalCameraAllowRemoteCameraControl works the other
    // way round, setting the flag and then walking the list, so a stream added at the same moment
    // is announced by one of the two, or by both, but not missed.
    if (__atomic_load_n(&p->allowRemoteControl, __ATOMIC_RELAXED) != 0) AnnounceControl(p, &stream);
    ZelSharedPtrDestruct(&stream);
    return TesmoLocalCameraScheduleReconfigure(camera);
}

// Returns the id of the preview stream, the existing one if the camera is already in this
// renderer, or 0 on failure. The stream is listed first and then offered to the renderer without
// the stream lock; if the renderer refuses, the listing is taken back.
ZelUintPtr TesmoLocalCameraAddToLocalRenderer(const TesmoLocalCamera *camera, const TesmoLocalRenderer *renderer)
{
    TesmoLocalCameraImpl *p = P(camera);
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return 0;
    TesmoLocalRendererStream stream;
    TesmoDevice device;
    {
        tesmo::Locked lock(&p->streamLock);
        ZelUintPtr existing = 0;
        bool present = false;
        ForEachLocalStream(p, [&](TesmoLocalRendererStream *s, auto) {
            present = TesmoLocalRendererStreamIsInRenderer(s, renderer);
            if (present) existing = TesmoLocalRendererStreamGetId(s);
            return !present;
        });
        if (present) {
            lock.Unlock();
            TesmoLocalCameraScheduleReconfigure(camera);
            return existing;
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraAddToLocalRenderer %s > %s", C(&p->name),
                     C(TesmoLocalRendererGetName(renderer)));
        // The device describes this camera to the renderer. It is needed until
        // TesmoLocalRendererAddStream has run, so each way out, early or late, destructs it.
        if (TesmoDeviceConstructFromLocalCamera(&device, camera, p->allocator) == nullptr) return 0;
        // The change callback holds the camera weakly: the renderer's stream outlives nothing.
        if (TesmoLocalRendererStreamConstruct(&stream, renderer, nullptr, &device, 1, TesmoLocalCameraLocalRendererStreamChangeCallback,
                                              &p->self, p->allocator) == nullptr) {
            TesmoDeviceDestruct(&device);
            return 0;
        }
        if (!ZelList_TesmoLocalRendererStreamPushBack(&p->localRendererStreams, &stream)) {
            TesmoDeviceDestruct(&device);
            ZelSharedPtrDestruct(&stream);
            return 0;
        }
    }
    const bool added = TesmoLocalRendererAddStream(renderer, &stream, nullptr, &device);
    TesmoDeviceDestruct(&device);
    if (!added) {
        {
            tesmo::Locked lock(&p->streamLock);
            ForEachLocalStream(p, [&](TesmoLocalRendererStream *s, ZelListIterator_TesmoLocalRendererStream it) {
                // Found again by object identity, since the list may have changed while the lock
                // was open. The iterator is dead after the erase, hence the false that ends the
                // walk.
                if (s->object != stream.object) return true;
                ZelList_TesmoLocalRendererStreamErase(&p->localRendererStreams, it);
                return false;
            });
        }
        TesmoLocalRendererStreamStop(&stream);
        ZelSharedPtrDestruct(&stream);
        return 0;
    }
    if (__atomic_load_n(&p->showCameraControl, __ATOMIC_RELAXED) != 0)
        TesmoLocalRendererStreamShowCameraControl(&stream, true, TesmoLocalCameraControlCallback_, &p->self);
    // Read while the local handle still keeps the stream alive; after the release another thread
    // could have removed the last reference.
    const ZelUintPtr id = TesmoLocalRendererStreamGetId(&stream);
    ZelSharedPtrDestruct(&stream);
    TesmoLocalCameraScheduleReconfigure(camera);
    return id;
}

ZelBool TesmoLocalCameraRemoveFromLocalRenderer(const TesmoLocalCamera *camera, const TesmoLocalRenderer *renderer)
{
    TesmoLocalCameraImpl *p = P(camera);
    TesmoLocalRendererStream taken;
    ZelSharedPtrConstructEmpty(&taken);
    {
        tesmo::Locked lock(&p->streamLock);
        ForEachLocalStream(p, [&](TesmoLocalRendererStream *s, ZelListIterator_TesmoLocalRendererStream it) {
            if (!TesmoLocalRendererStreamIsInRenderer(s, renderer)) return true;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraRemoveFromLocalRenderer %s < %s", C(&p->name),
                         C(TesmoLocalRendererGetName(renderer)));
            // The copy is made before the erase, which drops the list's reference, so the stream
            // survives until the renderer has let it go outside the lock.
            ZelSharedPtrConstructCopy(&taken, s);
            ZelList_TesmoLocalRendererStreamErase(&p->localRendererStreams, it);
            return false;
        });
    }
    if (!ZelSharedPtrIsEmpty(&taken)) {
        TesmoLocalRendererRemoveStream(renderer, &taken);
        ZelSharedPtrDestruct(&taken);
    }
    // Scheduled even when no stream was found. The result tells whether the reconfigure was
    // posted, not whether something was removed. When the last stream goes, that run stops the
    // capture.
    return TesmoLocalCameraScheduleReconfigure(camera);
}

ZelBool TesmoLocalCameraSetPositionInLocalRenderer(const TesmoLocalCamera *camera, const TesmoLocalRenderer *renderer, ZelInt32 x, ZelInt32 y,
                                                   ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->streamLock);
    // Stays false when the camera has no stream in the renderer; otherwise it carries the
    // renderer's own answer. The two cases differ in the log, where just the first gives a
    // warning.
    ZelBool placed = false;
    bool found = false;
    ForEachLocalStream(p, [&](TesmoLocalRendererStream *s, auto) {
        if (!TesmoLocalRendererStreamIsInRenderer(s, renderer)) return true;
        found = true;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraSetPositionInLocalRenderer %s > %s", C(&p->name),
                     C(TesmoLocalRendererGetName(renderer)));
        placed = TesmoLocalRendererSetStreamPosition(s, x, y, width, height, frameInterval);
        return false;
    });
    if (!found)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalCameraSetPositionInLocalRenderer Unable to find stream for %s > %s", C(&p->name),
                        renderer != nullptr && !ZelSharedPtrIsEmpty(renderer) ? C(TesmoLocalRendererGetName(renderer)) : "");
    return placed;
}

void TesmoLocalCameraSetAudioEnergy(const TesmoLocalCamera *camera, ZelUint32 energy)
{
    std::vector<ZelSharedPtr> streams = LocalStreams(P(camera));
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamSetAudioEnergy(&s, energy);
    ReleaseAll(streams);
}

void TesmoLocalCameraLocalRendererStreamChangeCallback(const TesmoLocalRendererStream *, void *data)
{
    // The data is the weak self handle given when the stream was made. A change in the preview
    // leads to a fresh look at whether capture is needed, done later on the endpoint.
    tesmo::StrongOf<TesmoLocalCameraImpl> camera(static_cast<const tesmo::WeakSelf *>(data));
    if (camera.ok()) TesmoLocalCameraScheduleReconfigure(camera.get());
}

ZelBool TesmoLocalCameraRemoveFromRemoteRenderer(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer)
{
    TesmoLocalCameraImpl *p = P(camera);
    TesmoRemoteRendererStream taken;
    ZelSharedPtrConstructEmpty(&taken);
    {
        tesmo::Locked lock(&p->streamLock);
        ForEachRemoteStream(p, [&](TesmoRemoteRendererStream *s, ZelListIterator_TesmoRemoteRendererStream it) {
            if (!TesmoRemoteRendererStreamIsForRenderer(s, renderer)) return true;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraRemoveFromRemoteRenderer %s < %s", C(&p->name),
                         C(TesmoRemoteRendererGetName(renderer)));
            // Keeps the stream alive past the erase, so that it can be disabled once the lock is
            // open. With no match the handle stays empty, and a reconfigure is still posted.
            ZelSharedPtrConstructCopy(&taken, s);
            ZelList_TesmoRemoteRendererStreamErase(&p->remoteRendererStreams, it);
            return false;
        });
    }
    // Stopped without the stream lock (RemoteStreams); no frame reaches it once it is unlisted.
    if (!ZelSharedPtrIsEmpty(&taken)) TesmoRemoteRendererStreamDisable(&taken);
    ZelSharedPtrDestruct(&taken);
    return TesmoLocalCameraScheduleReconfigure(camera);
}

ZelBool TesmoLocalCameraGetRemoteRendererStream_(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer,
                                                 TesmoRemoteRendererStream *out)
{
    TesmoLocalCameraImpl *p = P(camera);
    // Made empty first, so that out is a valid handle even on false. On true it holds a strong
    // reference that the caller has to release.
    ZelSharedPtrConstructEmpty(out);
    tesmo::Locked lock(&p->streamLock);
    bool found = false;
    ForEachRemoteStream(p, [&](TesmoRemoteRendererStream *s, auto) {
        found = TesmoRemoteRendererStreamIsForRenderer(s, renderer);
        if (found) ZelSharedPtrConstructCopy(out, s);
        return !found;
    });
    return found;
}

// ---- Detaching ----

ZelBool TesmoLocalCameraDisableIfVideoCapturer(const TesmoLocalCamera *camera, const ZelVideoCapturer *capturer)
{
    TesmoLocalCameraImpl *p = P(camera);
    ZelMutexLock(&p->configurationLock);
    // Tested under the lock: a camera that is already detached, or one that runs on another
    // capturer, is left as it is and answers false.
    if (!p->attached || p->capturer != capturer) {
        ZelMutexUnlock(&p->configurationLock);
        return false;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraDisableIfVideoCapturer %s", C(&p->name));
    const bool wasStarted = p->started;
    // The stop waits for a frame callback in progress: no frame reaches the ring after it.
    if (wasStarted) StopCapturer(p);
    // Detaching is final: the flag is set to 1 in construction and nowhere else, so later
    // reconfigures return early and start nothing.
    __atomic_store_n(&p->attached, 0, __ATOMIC_RELEASE);
    p->windowStart = kNoTime; // the watchdog has nothing to judge any more
    ZelMutexUnlock(&p->configurationLock);
    if (wasStarted) {
        (void)ZelTimerStop(&p->frameRateTimer);
        ClearRing(p);
    }
    return true;
}

ZelBool TesmoLocalCameraDisable(const TesmoLocalCamera *camera)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->configurationLock);
    return p->attached && TesmoLocalCameraDisableIfVideoCapturer(camera, p->capturer);
}

// ---- Inspection ----

ZelBool TesmoLocalCameraGetStats(const TesmoLocalCamera *camera, TesmoLocalVideoSourceStats *stats)
{
    // Fills in stats for a capturing camera and returns false for a stopped or detached one. Name
    // and id are assigned and stream rows appended, so stats must already be constructed, and rows
    // from an earlier call stay in it. The two locks are taken one after the other, not nested.
    TesmoLocalCameraImpl *p = P(camera);
    {
        tesmo::Locked lock(&p->configurationLock);
        if (!p->attached || !p->started) return false;
        ZelStringAssign(&stats->name, &p->name);
        ZelStringAssign(&stats->id, &p->id);
        stats->width = p->actualWidth;
        stats->height = p->actualHeight;
        // The set interval is what the capturer reported at its start; the measured one is the gap
        // between the last two frames.
        stats->frameIntervalSet = ZelUint64(p->actualFrameInterval);
        stats->frameIntervalMeasured = ZelUint64(p->lastFrameInterval);
        stats->totalFrames = __atomic_load_n(&p->totalFrames, __ATOMIC_RELAXED);
        stats->format = TesmoMediaFormatFromZelMediaFormat(p->format);
    }
    tesmo::Locked lock(&p->streamLock);
    ForEachLocalStream(p, [&](TesmoLocalRendererStream *stream, auto) {
        TesmoLocalRendererStreamStats s;
        // A stream whose stats cannot be built or read is left out and the walk continues, so true
        // does not promise a row for each stream.
        if (TesmoLocalRendererStreamStatsConstruct(&s, p->allocator) == nullptr) return true;
        if (TesmoLocalRendererGetStreamStats(stream, &s)) (void)ZelVector_TesmoLocalRendererStreamStatsPushBack(&stats->localRendererStreams, &s);
        TesmoLocalRendererStreamStatsDestruct(&s);
        return true;
    });
    ForEachRemoteStream(p, [&](TesmoRemoteRendererStream *stream, auto) {
        TesmoRemoteRendererStreamStats s;
        if (TesmoRemoteRendererStreamStatsConstruct(&s, p->allocator) == nullptr) return true;
        if (TesmoRemoteRendererGetStreamStats(stream, &s)) (void)ZelVector_TesmoRemoteRendererStreamStatsPushBack(&stats->remoteRendererStreams, &s);
        TesmoRemoteRendererStreamStatsDestruct(&s);
        return true;
    });
    return true;
}

ZelBool TesmoLocalCameraIsStarted_(const TesmoLocalCamera *camera)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->configurationLock);
    return p->started != 0;
}

void TesmoLocalCameraGetRequested_(const TesmoLocalCamera *camera, ZelUint32 *width, ZelUint32 *height, ZelInt64 *frameInterval)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->configurationLock);
    *width = p->requestedWidth;
    *height = p->requestedHeight;
    *frameInterval = p->requestedFrameInterval;
}

ZelUint32 TesmoLocalCameraGetTotalFrames_(const TesmoLocalCamera *camera)
{
    // Counts since construction and is not reset by a restart, unlike the watchdog's windowFrames.
    return __atomic_load_n(&P(camera)->totalFrames, __ATOMIC_RELAXED);
}

ZelBool TesmoLocalCameraControlProcessPTZ_(const TesmoLocalCamera *camera, const ZelVector_ZelFeccCommand *commands)
{
    // Applies camera-control commands to the digital crop, whether they come from the application,
    // the preview's controls or a remote participant. The crop is measured before and after
    // against the size the capturer runs at, and Normalize uses the new state for the frames that
    // follow.
    TesmoLocalCameraImpl *p = P(camera);
    ZelUint32 width, height;
    ZelInt64 interval;
    {
        tesmo::Locked lock(&p->configurationLock);
        width = p->actualWidth;
        height = p->actualHeight;
        interval = p->actualFrameInterval;
    }
    ZelRect before{}, after{};
    TesmoDigitalPtzGetCropRect(&p->ptz, width, height, &before);
    TesmoDigitalPtzProcessCommands(&p->ptz, commands);
    TesmoDigitalPtzUpdate(&p->ptz);
    // Panning or tilting that moves the crop without changing its width leaves the constraints
    // alone. Zooming 1280x720 in to 960x540 passes 960 and 540 on, which gives the sizes 320x180,
    // 640x360 and 960x540.
    const bool smaller = TesmoDigitalPtzGetCropRect(&p->ptz, width, height, &after);
    // The encoder follows the cropped size through the camera's resource constraints.
    if (smaller && after.right - after.left != before.right - before.left) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraControlProcessPTZ_ %s reconfiguring resource manager for new resolution",
                     C(&p->name));
        (void)TesmoLocalCameraUpdateResourceConstraints_(camera, ZelUint32(after.right - after.left), ZelUint32(after.bottom - after.top),
                                                         __atomic_load_n(&p->aspectWidth, __ATOMIC_RELAXED),
                                                         __atomic_load_n(&p->aspectHeight, __ATOMIC_RELAXED), interval, p->allocator);
    }
    return true;
}

ZelBool TesmoLocalCameraControlPTZ(const TesmoLocalCamera *camera, ZelInt32 pan, ZelInt32 tilt, ZelInt32 zoom)
{
    TesmoLocalCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->configurationLock);
    if (!p->attached) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraControlPTZ %s pan: %d tilt: %d zoom: %d", C(&p->name), pan, tilt, zoom);
    ZelVector_ZelFeccCommand commands;
    ZelVector_ZelFeccCommandConstruct(&commands, p->allocator);
    // One nudge command is made for each axis that is not zero, in this order. With all three at
    // zero nothing is processed, and the answer is still true; false is kept for a detached
    // camera.
    const std::pair<const char *, ZelInt32> axes[] = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
    for (const auto &[axis, value] : axes) {
        if (value == 0) continue;
        // A refused allocation drops that command only.
        ZelFeccNudge nudge;
        if (ZelFeccNudgeConstruct(&nudge, axis, value, p->allocator) == nullptr) continue;
        ZelFeccCommand command;
        if (ZelFeccCommandConstructNudge(&command, &nudge) != nullptr) {
            (void)ZelVector_ZelFeccCommandPushBack(&commands, &command);
            ZelFeccCommandDestruct(&command);
        }
        ZelFeccNudgeDestruct(&nudge);
    }
    if (ZelVector_ZelFeccCommandSize(&commands) != 0) TesmoLocalCameraControlProcessPTZ_(camera, &commands);
    ZelVector_ZelFeccCommandDestruct(&commands);
    return true;
}

ZelBool TesmoLocalCameraShowCameraControl(const TesmoLocalCamera *camera, ZelBool show)
{
    TesmoLocalCameraImpl *p = P(camera);
    // The flag is stored before the streams are copied. TesmoLocalCameraAddToLocalRenderer lists
    // its stream and then reads the flag, so a preview added at the same moment gets its controls
    // from one side or the other.
    __atomic_store_n(&p->showCameraControl, show ? 1 : 0, __ATOMIC_RELAXED);
    std::vector<ZelSharedPtr> streams = LocalStreams(p);
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamShowCameraControl(&s, show, TesmoLocalCameraControlCallback_, &p->self);
    ReleaseAll(streams);
    return true;
}

void TesmoLocalCameraControlCallback_(const TesmoLocalRendererStream *, void *data, const ZelVector_ZelFeccCommand *commands)
{
    tesmo::StrongOf<TesmoLocalCameraImpl> camera(static_cast<const tesmo::WeakSelf *>(data));
    // An empty command list is ignored here, which spares the crop update and the comparison that
    // follows it.
    if (camera.ok() && ZelVector_ZelFeccCommandSize(commands) != 0) TesmoLocalCameraControlProcessPTZ_(camera.get(), commands);
}

ZelBool TesmoLocalCameraAllowRemoteCameraControl(const TesmoLocalCamera *camera, ZelBool allow)
{
    TesmoLocalCameraImpl *p = P(camera);
    const ZelUint8 wanted = allow ? 1 : 0;
    // The exchange gives back the old value, so repeated calls with the same setting announce
    // nothing again. Switching off sends nothing to the participants either; from then on
    // TesmoLocalCameraControlProcessRemoteFecc_ turns their requests down.
    if (__atomic_exchange_n(&p->allowRemoteControl, wanted, __ATOMIC_RELAXED) == wanted) return true;
    if (!wanted) return true;
    std::vector<ZelSharedPtr> streams = RemoteStreams(p);
    for (const ZelSharedPtr &s : streams) AnnounceControl(p, &s);
    ReleaseAll(streams);
    return true;
}

ZelBool TesmoLocalCameraControlProcessRemoteFecc_(const TesmoLocalCamera *camera, const ZelFeccMessage *message)
{
    TesmoLocalCameraImpl *p = P(camera);
    const ZelString *target = message != nullptr ? ZelFeccMessageGetTarget(message) : nullptr;
    // False without a log entry when the message has no target or names another control id. The
    // permission is tested afterwards and at each message, so withdrawing it also stops
    // participants who learned the id earlier.
    if (target == nullptr || std::strcmp(ZelStringCStr(target), p->controlId) != 0) return false;
    if (__atomic_load_n(&p->allowRemoteControl, __ATOMIC_RELAXED) == 0) return false;
    const ZelString *sender = ZelFeccMessageGetDisplayName(message);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalCameraControlProcessRemoteFecc_ %s being controlled by %s", C(&p->name),
                 sender != nullptr && ZelStringLength(sender) != 0 ? ZelStringCStr(sender) : "?");
    return TesmoLocalCameraControlProcessPTZ_(camera, ZelFeccMessageGetCommands(message));
}

const char *TesmoLocalCameraGetControlId_(const TesmoLocalCamera *camera) { return P(camera)->controlId; }

// Works in one direction and is read when capture goes from stopped to started, so it has to be
// called before that. A timer that is already armed keeps running.
void TesmoLocalCameraSetWatchdogOff_(const TesmoLocalCamera *camera) { __atomic_store_n(&P(camera)->watchdogOff, 1, __ATOMIC_RELAXED); }

TesmoError TesmoLocalCameraGetLastError(const TesmoLocalCamera *camera, char *text, ZelSizeT size)
{
    // The one getter here that accepts a missing camera: it answers InvalidArgument and, if there
    // is room for at least the terminator, leaves the text empty. Otherwise the text is the reason
    // kept by a refused or failed start.
    TesmoLocalCameraImpl *p = camera != nullptr && camera->object != nullptr ? P(camera) : nullptr;
    if (p == nullptr) {
        if (text != nullptr && size > 0) text[0] = '\0';
        return TESMO_ERROR_InvalidArgument;
    }
    return TesmoLastErrorGet(&p->lastError, text, size);
}
