// The remote camera: a participant's video source and the local renderers that show it. Its
// streams decide how the source is asked for (static at the largest size a static stream
// wants, left to the conference, or hidden); decoded pictures go to every stream.
#include "TesmoClient/TesmoRemoteCamera.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Client/ZelClientReceiver.h"
#include "Os/ZelLog.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace tesmo_remote_camera {

constexpr char kFile[] = "TesmoClient/TesmoRemoteCamera";
constexpr char kWeakRelease[] = "TesmoRemoteCameraImplDestruct";
constexpr ZelInt64 kNoInterval = INT64_MAX;

TesmoRemoteCameraImpl *P(const TesmoRemoteCamera *c) { return static_cast<TesmoRemoteCameraImpl *>(c->object); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

const char *ParticipantName(const ZelRemoteSource *source)
{
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    const char *name = participant != nullptr ? ZelRemoteParticipantGetNameCStr(participant) : nullptr;
    return name != nullptr ? name : "";
}

// The last "TesmoCameraPosition" property of the description decides; none leaves Unknown.
TesmoRemoteCameraPosition PositionOf(const ZelSource *description)
{
    TesmoRemoteCameraPosition position = TESMO_REMOTECAMERAPOSITION_Unknown;
    for (const ZelProperty *it = description->properties.begin; it != description->properties.end; ++it) {
        if (std::strcmp(C(&it->name), "TesmoCameraPosition") != 0) continue;
        const char *value = C(&it->value);
        position = std::strcmp(value, "TESMO_CAMERAPOSITION_Front") == 0  ? TESMO_REMOTECAMERAPOSITION_Front
                   : std::strcmp(value, "TESMO_CAMERAPOSITION_Back") == 0 ? TESMO_REMOTECAMERAPOSITION_Back
                                                                          : TESMO_REMOTECAMERAPOSITION_Unknown;
    }
    return position;
}

const TesmoLocalRendererStream *StreamAt(ZelListLink *link) { return &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(link)->element; }

#define TESMO_CAMERA_EACH_LINK(p, link) \
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&(p)->streams).node; link != ZelList_TesmoLocalRendererStreamEnd(&(p)->streams).node; link = link->next)

// A copy of the stream handles, for calls made without the stream lock.
std::vector<ZelSharedPtr> Streams(TesmoRemoteCameraImpl *p)
{
    std::vector<ZelSharedPtr> copy;
    tesmo::Locked lock(&p->streamLock);
    TESMO_CAMERA_EACH_LINK(p, link)
    {
        ZelSharedPtr h;
        if (ZelSharedPtrConstructCopy(&h, StreamAt(link)) != nullptr) copy.push_back(h);
    }
    return copy;
}

void Release(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// The participant, held for one step; empty once it went.
class ParticipantOf : public tesmo::StrongOf<TesmoParticipantImpl> {
public:
    explicit ParticipantOf(TesmoRemoteCameraImpl *p) : StrongOf(&p->participant) {}
};

// What a change of the show state asks of the source and the participant, done after the state
// lock: the client's show, hide and constraint calls take the call's locks, whose events take
// ours.
struct Decision {
    enum Kind { kNothing, kConstraints, kShowPlain, kAuto, kHide } kind = kNothing;
    int staticCount = 0; // +1 or -1
    ZelUint32 width = 0, height = 0;
    ZelInt64 interval = 0;
};

void Apply(TesmoRemoteCameraImpl *p, const Decision &d, const ZelRemoteSource *source)
{
    ParticipantOf participant(p);
    if (d.kind == Decision::kConstraints && participant.ok())
        TesmoParticipantUpdateVideoSinkConstraints(participant.get(), d.width, d.height, d.interval, source);
    if (d.kind == Decision::kShowPlain) ZelRemoteSourceShow(source, nullptr);
    if (d.kind == Decision::kAuto) ZelRemoteSourceRequestUpdate(source);
    if (d.kind == Decision::kHide) ZelRemoteSourceHide(source);
    if ((d.kind == Decision::kAuto || d.kind == Decision::kHide) && participant.ok())
        TesmoParticipantRemoveVideoSinkConstraints(participant.get(), &p->id);
    if (d.staticCount != 0 && participant.ok()) TesmoParticipantUpdateStaticSourceCount(participant.get(), d.staticCount > 0);
}

void StreamChange(TesmoRemoteCameraImpl *p, const char *streamName)
{
    Decision d;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        if (!p->enabled) return;
        const ZelInt32 oldState = p->showState.load();
        const ZelUint32 oldWidth = p->widthMax, oldHeight = p->heightMax;
        int statics = 0, dynamics = 0;
        ZelUint32 width = 0, height = 0;
        ZelInt64 interval = kNoInterval;
        {
            tesmo::Locked streams(&p->streamLock);
            TESMO_CAMERA_EACH_LINK(p, link)
            {
                const TesmoLocalRendererStream *s = StreamAt(link);
                const ZelInt32 mode = TesmoLocalRendererStreamGetMode(s);
                if (mode == 2) ++dynamics;
                if (mode != 1) continue;
                ++statics;
                width = std::max(width, TesmoLocalRendererStreamGetWidth(s));
                height = std::max(height, TesmoLocalRendererStreamGetHeight(s));
                interval = std::min(interval, TesmoLocalRendererStreamGetFrameInterval(s));
            }
        }
        const ZelInt32 next = statics > 0 ? 1 : dynamics > 0 ? 2 : 0;
        p->showState.store(next);
        p->widthMax = width;
        p->heightMax = height;
        p->frameIntervalMin = interval;
        if (next == 1) {
            // A source that just became static is shown even before a renderer sizes its tile
            // (the maxima are still 0 then and would otherwise never change).
            if (oldState != 1 || width != oldWidth || height != oldHeight) {
                if (width != 0 && height != 0) {
                    ZEL_LOG_INFO(tesmoClientLogCategory, kFile,
                                 "SinkConfigChanged show static %s %s widthMax: %zu heightMax: %zu fpsMax: %lld before resource manager",
                                 C(&p->displayName), streamName, static_cast<size_t>(width), static_cast<size_t>(height),
                                 static_cast<long long>(interval != 0 ? 1000000000LL / interval : 0));
                    d.kind = Decision::kConstraints;
                    d.width = width;
                    d.height = height;
                    d.interval = interval;
                } else {
                    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged show static %s %s without parameters", C(&p->displayName),
                                  streamName);
                    d.kind = Decision::kShowPlain;
                }
            }
            if (oldState != 1) d.staticCount = 1;
        } else if (next == 2) {
            if (oldState == 2) return;
            if (oldState == 1) d.staticCount = -1;
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged hide static %s %s and show auto", C(&p->displayName), streamName);
            d.kind = Decision::kAuto;
        } else {
            if (oldState == 0) return;
            if (oldState == 1) d.staticCount = -1;
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged hide static %s %s hide dynamic", C(&p->displayName), streamName);
            d.kind = Decision::kHide;
        }
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    // The participant refreshes its room's dynamic choice; a call has none to refresh.
    {
        ParticipantOf participant(p);
        if (participant.ok()) TesmoParticipantRefreshDynamicCameras(participant.get());
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

// Hides the source once no renderer shows the camera.
void Hide(TesmoRemoteCameraImpl *p)
{
    Decision d;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        const ZelInt32 old = p->showState.load();
        if (!p->enabled || old == 0) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraHide %s", C(&p->displayName));
        p->showState.store(0);
        d.kind = Decision::kHide;
        if (old == 1) d.staticCount = -1;
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

void Destruct(TesmoRemoteCameraImpl *p)
{
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraDestruct %s", C(&p->displayName));
    TESMO_CAMERA_EACH_LINK(p, link) TesmoLocalRendererStreamStop(StreamAt(link));
    ZelList_TesmoLocalRendererStreamDestruct(&p->streams);
    ZelMutexDestruct(&p->streamLock);
    ZelMutexDestruct(&p->stateLock);
    if (p->enabled) ZelRemoteSourceRelease(&p->remoteSource);
    p->userData = nullptr;
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->displayName);
    ZelStringDestruct(&p->name);
    ZelWeakPtrRelease(&p->participant, kWeakRelease);
    tesmo::WeakSelfRelease(&p->self, kWeakRelease);
}

bool Build(TesmoRemoteCameraImpl *p, const ZelSharedPtr *handle, const ZelRemoteSource *source, const ZelSharedPtr *participant)
{
    tesmo::MakeWeakSelf(&p->self, handle);
    p->allocator = handle->allocator;
    const ZelSource *description = ZelRemoteSourceGetSourceConst(source);
    int built = 0;
    const auto undo = [p, &built]() {
        if (built >= 4) ZelMutexDestruct(&p->stateLock);
        if (built >= 3) ZelStringDestruct(&p->id);
        if (built >= 2) ZelStringDestruct(&p->displayName);
        if (built >= 1) ZelStringDestruct(&p->name);
        tesmo::WeakSelfRelease(&p->self, kWeakRelease);
        return false;
    };
    if (ZelStringConstructCopy(&p->name, &description->name) == nullptr) return undo();
    built = 1;
    if (ZelStringConstructFormatted(&p->displayName, p->allocator, "%s (%s)", ParticipantName(source), C(&description->name)) == nullptr)
        return undo();
    built = 2;
    if (ZelStringConstructCopy(&p->id, &description->id) == nullptr) return undo();
    built = 3;
    if (ZelMutexConstruct(&p->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    built = 4;
    if (ZelMutexConstruct(&p->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    p->position = PositionOf(description);
    p->userData = nullptr;
    p->widthMax = p->heightMax = 0;
    p->frameIntervalMin = kNoInterval;
    p->showWidth.store(0);
    p->showHeight.store(0);
    p->showFrameRate.store(0);
    p->showPixelRate.store(0);
    p->showState.store(2);
    p->enabled = 1;
    p->controllable.store(0);
    p->showCameraControl.store(0);
    ZelRemoteSourceCopy(&p->remoteSource, source);
    if (participant != nullptr && !ZelSharedPtrIsEmpty(participant))
        ZelWeakPtrConstructFromShared(&p->participant, participant);
    else
        ZelSharedPtrConstructEmpty(&p->participant);
    ZelList_TesmoLocalRendererStreamConstruct(&p->streams, p->allocator);
    p->constructed = 1;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraConstruct %s", C(&p->displayName));
    return true;
}

// Sends the commands of one gesture, or of ControlPTZ, to the far end.
void SendControl(TesmoRemoteCameraImpl *p, const ZelVector_ZelFeccCommand *commands)
{
    if (ZelVector_ZelFeccCommandSize(commands) == 0) return;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        if (!p->enabled || ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    ZelRemoteSourceControl(&source, commands);
    ZelRemoteSourceRelease(&source);
}

// The tiles' gestures: the renderer's commands go to the far end as they are.
void SendControlOfStream(const TesmoLocalRendererStream *, void *camera, const ZelVector_ZelFeccCommand *commands)
{
    SendControl(static_cast<TesmoRemoteCameraImpl *>(camera), commands);
}

// Every stream's tile controls follow controllable AND the application's wish.
void ApplyCameraControl(TesmoRemoteCameraImpl *p)
{
    const bool on = p->controllable.load() != 0 && p->showCameraControl.load() != 0;
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamShowCameraControl(&s, on, SendControlOfStream, p);
    Release(streams);
}

} // namespace tesmo_remote_camera

using namespace tesmo_remote_camera;

extern "C" {
ZEL_VECTOR_DEFINE(TesmoRemoteCamera, tesmo::HandleTraits, "TesmoClient/TesmoRemoteCamera")

TesmoRemoteCamera *TesmoRemoteCameraConstruct(TesmoRemoteCamera *camera, const ZelRemoteSource *source, const ZelSharedPtr *participant,
                                              ZelAllocator *allocator)
{
    if (source == nullptr || ZelRemoteSourceGetSourceConst(source) == nullptr) {
        ZelSharedPtrConstructEmpty(camera);
        return nullptr;
    }
    return tesmo::ConstructObject<TesmoRemoteCameraImpl, Destruct>(
        camera, allocator, [&](TesmoRemoteCameraImpl *p, const ZelSharedPtr *h) { return Build(p, h, source, participant); });
}

void TesmoRemoteCameraDisable(const TesmoRemoteCamera *camera)
{
    TesmoRemoteCameraImpl *p = P(camera);
    ZelInt32 old;
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraDisable %s", C(&p->displayName));
        old = p->showState.exchange(0);
        p->enabled = 0;
        source = p->remoteSource;
        p->remoteSource = ZelRemoteSource{};
    }
    if (old != 0) {
        Decision d;
        d.kind = Decision::kHide;
        if (old == 1) d.staticCount = -1;
        Apply(p, d, &source);
    }
    ZelRemoteSourceRelease(&source);
}

const ZelString *TesmoRemoteCameraGetName(const TesmoRemoteCamera *camera) { return &P(camera)->name; }
const ZelString *TesmoRemoteCameraGetId(const TesmoRemoteCamera *camera) { return &P(camera)->id; }
const ZelString *TesmoRemoteCameraGetDisplayName(const TesmoRemoteCamera *camera) { return &P(camera)->displayName; }
TesmoRemoteCameraPosition TesmoRemoteCameraGetPosition(const TesmoRemoteCamera *camera) { return P(camera)->position; }
void TesmoRemoteCameraSetUserData(TesmoRemoteCamera *camera, void *userData) { P(camera)->userData = userData; }
void *TesmoRemoteCameraGetUserData(const TesmoRemoteCamera *camera) { return P(camera)->userData; }
ZelBool TesmoRemoteCameraIsControllable(const TesmoRemoteCamera *camera) { return P(camera)->controllable.load() != 0; }
ZelInt32 TesmoRemoteCameraGetShowState(const TesmoRemoteCamera *camera) { return P(camera)->showState.load(); }

ZelBool TesmoRemoteCameraGetParticipant(const TesmoRemoteCamera *camera, ZelSharedPtr *out)
{
    if (ZelWeakPtrLock(&P(camera)->participant, out) != nullptr) return true;
    ZelSharedPtrConstructEmpty(out);
    return false;
}

void TesmoRemoteCameraSetControllable(const TesmoRemoteCamera *camera, ZelBool controllable)
{
    TesmoRemoteCameraImpl *p = P(camera);
    const ZelUint8 value = controllable ? 1 : 0;
    if (p->controllable.exchange(value) == value) return;
    if (p->showCameraControl.load() != 0) ApplyCameraControl(p);
}

ZelBool TesmoRemoteCameraShowCameraControl(const TesmoRemoteCamera *camera, ZelBool show)
{
    TesmoRemoteCameraImpl *p = P(camera);
    p->showCameraControl.store(show ? 1 : 0);
    if (p->controllable.load() == 0) return false;
    ApplyCameraControl(p);
    return true;
}

ZelBool TesmoRemoteCameraControlPTZ(const TesmoRemoteCamera *camera, ZelInt32 pan, ZelInt32 tilt, ZelInt32 zoom)
{
    TesmoRemoteCameraImpl *p = P(camera);
    {
        tesmo::Locked state(&p->stateLock);
        if (!p->enabled || p->controllable.load() == 0) return false;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraSendPTZ %s pan: %d tilt: %d zoom: %d", C(&p->displayName), pan, tilt,
                     zoom);
    }
    ZelVector_ZelFeccCommand commands;
    ZelVector_ZelFeccCommandConstruct(&commands, p->allocator);
    const std::pair<const char *, ZelInt32> axes[] = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
    for (const auto &[axis, value] : axes) {
        if (value == 0) continue;
        ZelFeccNudge nudge;
        if (ZelFeccNudgeConstruct(&nudge, axis, value, p->allocator) == nullptr) continue;
        ZelFeccCommand command;
        if (ZelFeccCommandConstructNudge(&command, &nudge) != nullptr) {
            (void)ZelVector_ZelFeccCommandPushBack(&commands, &command);
            ZelFeccCommandDestruct(&command);
        }
        ZelFeccNudgeDestruct(&nudge);
    }
    SendControl(p, &commands);
    ZelVector_ZelFeccCommandDestruct(&commands);
    return true;
}

ZelUintPtr TesmoRemoteCameraAddToLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer,
                                               TesmoRemoteCameraMode mode)
{
    TesmoRemoteCameraImpl *p = P(camera);
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return 0;
    const ZelInt32 streamMode = mode == TESMO_REMOTECAMERAMODE_Static ? 1 : 2;
    ZelSharedPtr participant;
    TesmoRemoteCameraGetParticipant(camera, &participant);
    const ZelSharedPtr *who = ZelSharedPtrIsEmpty(&participant) ? nullptr : &participant;
    TesmoLocalRendererStream stream;
    TesmoDevice device;
    {
        tesmo::Locked lock(&p->streamLock);
        TESMO_CAMERA_EACH_LINK(p, link)
        if (TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) {
            ZelSharedPtrDestruct(&participant);
            return TesmoLocalRendererStreamGetId(StreamAt(link));
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraAddToLocalRenderer %s > %s", C(&p->displayName),
                     C(TesmoLocalRendererGetName(renderer)));
        if (TesmoDeviceConstructFromRemoteCamera(&device, camera, p->allocator) == nullptr) {
            ZelSharedPtrDestruct(&participant);
            return 0;
        }
        const bool made = TesmoLocalRendererStreamConstruct(&stream, renderer, who, &device, streamMode,
                                                            TesmoRemoteCameraLocalRendererStreamChangeCallback, p, p->allocator) != nullptr;
        const bool listed = made && ZelList_TesmoLocalRendererStreamPushBack(&p->streams, &stream);
        if (!listed) {
            if (made) ZelSharedPtrDestruct(&stream);
            TesmoDeviceDestruct(&device);
            ZelSharedPtrDestruct(&participant);
            return 0;
        }
    }
    // The renderer's own locks are taken without ours.
    const bool added = TesmoLocalRendererAddStream(renderer, &stream, who, &device);
    TesmoDeviceDestruct(&device);
    ZelSharedPtrDestruct(&participant);
    if (!added) {
        // A refused stream leaves the camera as it was.
        {
            tesmo::Locked lock(&p->streamLock);
            TESMO_CAMERA_EACH_LINK(p, link)
            if (StreamAt(link)->object == stream.object) {
                ZelListIterator_TesmoLocalRendererStream it;
                it.node = link;
                ZelList_TesmoLocalRendererStreamErase(&p->streams, it);
                break;
            }
        }
        TesmoLocalRendererStreamStop(&stream);
        ZelSharedPtrDestruct(&stream);
        return 0;
    }
    if (p->controllable.load() != 0 && p->showCameraControl.load() != 0)
        TesmoLocalRendererStreamShowCameraControl(&stream, true, SendControlOfStream, p);
    StreamChange(p, C(TesmoLocalRendererStreamGetName(&stream)));
    const ZelUintPtr id = TesmoLocalRendererStreamGetId(&stream);
    ZelSharedPtrDestruct(&stream);
    return id;
}

ZelBool TesmoRemoteCameraRemoveFromLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer)
{
    TesmoRemoteCameraImpl *p = P(camera);
    std::vector<ZelSharedPtr> taken;
    bool empty;
    {
        tesmo::Locked lock(&p->streamLock);
        for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node;
             link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;) {
            ZelListLink *next = link->next;
            if (renderer != nullptr && TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraRemoveFromLocalRenderer %s > %s", C(&p->displayName),
                             C(TesmoLocalRendererGetName(renderer)));
                ZelSharedPtr h;
                if (ZelSharedPtrConstructCopy(&h, StreamAt(link)) != nullptr) taken.push_back(h);
                ZelListIterator_TesmoLocalRendererStream it;
                it.node = link;
                ZelList_TesmoLocalRendererStreamErase(&p->streams, it);
            }
            link = next;
        }
        empty = ZelList_TesmoLocalRendererStreamSize(&p->streams) == 0;
    }
    for (const ZelSharedPtr &s : taken) TesmoLocalRendererRemoveStream(renderer, &s);
    const bool removed = !taken.empty();
    Release(taken);
    if (empty) {
        {
            tesmo::Locked state(&p->stateLock);
            p->widthMax = p->heightMax = 0;
            p->frameIntervalMin = kNoInterval;
        }
        TesmoRemoteCameraSetSinkConfiguration(camera, 0, 0, 0, 0);
        Hide(p);
    } else if (removed) {
        // The streams left decide now: a static stream gone leaves the maxima, or the source's
        // static request, of a stream that no longer exists otherwise.
        StreamChange(p, "");
    }
    return true;
}

ZelBool TesmoRemoteCameraSetPositionInLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer, ZelInt32 x,
                                                    ZelInt32 y, ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval)
{
    TesmoRemoteCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->streamLock);
    TESMO_CAMERA_EACH_LINK(p, link)
    if (TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) {
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteCameraSetPositionInLocalRenderer %s > %s", C(&p->displayName),
                     C(TesmoLocalRendererGetName(renderer)));
        return TesmoLocalRendererSetStreamPosition(StreamAt(link), x, y, width, height, frameInterval);
    }
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRemoteCameraSetPositionInLocalRenderer Unable to find stream for %s > %s",
                    C(&p->displayName), renderer != nullptr && !ZelSharedPtrIsEmpty(renderer) ? C(TesmoLocalRendererGetName(renderer)) : "");
    return false;
}

ZelUintPtr TesmoRemoteCameraGetLocalRenderingStreamId(const TesmoRemoteCamera *camera, ZelSizeT index)
{
    TesmoRemoteCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->streamLock);
    ZelSizeT i = 0;
    TESMO_CAMERA_EACH_LINK(p, link)
    if (i++ == index) return TesmoLocalRendererStreamGetId(StreamAt(link));
    return 0;
}

void TesmoRemoteCameraSetSinkConfiguration(const TesmoRemoteCamera *camera, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate,
                                           ZelUint64 pixelRate)
{
    TesmoRemoteCameraImpl *p = P(camera);
    p->showWidth.store(width);
    p->showHeight.store(height);
    p->showFrameRate.store(frameRate);
    p->showPixelRate.store(pixelRate);
}

void TesmoRemoteCameraMediaReceived(const TesmoRemoteCamera *camera, const ZelVideoFrame *frame)
{
    std::vector<ZelSharedPtr> streams = Streams(P(camera));
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamRenderFrame(&s, frame);
    Release(streams);
}

void TesmoRemoteCameraSetStreamDelay(const TesmoRemoteCamera *camera, ZelInt64 minimum, ZelInt64 maximum)
{
    TesmoRemoteCameraImpl *p = P(camera);
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoRemoteCameraSetStreamDelay %s min:%dms max:%dms", C(&p->displayName),
                  minimum < 0 ? 0 : static_cast<int>(minimum / 1000000), maximum < 0 ? 0 : static_cast<int>(maximum / 1000000));
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamSetDelay(&s, minimum, maximum);
    Release(streams);
}

void TesmoRemoteCameraSetAudioEnergy(const TesmoRemoteCamera *camera, ZelUint32 energy)
{
    std::vector<ZelSharedPtr> streams = Streams(P(camera));
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamSetAudioEnergy(&s, energy);
    Release(streams);
}

void TesmoRemoteCameraLocalRendererStreamChangeCallback(const TesmoLocalRendererStream *stream, void *camera)
{
    auto *p = static_cast<TesmoRemoteCameraImpl *>(camera);
    StreamChange(p, stream != nullptr && !ZelSharedPtrIsEmpty(stream) ? C(TesmoLocalRendererStreamGetName(stream)) : "");
}

ZelBool TesmoRemoteCameraGetLocalRendererStreamStats(const TesmoRemoteCamera *camera, ZelVector_TesmoLocalRendererStreamStats *stats)
{
    TesmoRemoteCameraImpl *p = P(camera);
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) {
        TesmoLocalRendererStreamStats one;
        TesmoLocalRendererStreamStatsConstruct(&one, p->allocator);
        if (TesmoLocalRendererGetStreamStats(&s, &one)) (void)ZelVector_TesmoLocalRendererStreamStatsPushBack(stats, &one);
        TesmoLocalRendererStreamStatsDestruct(&one);
    }
    Release(streams);
    return true;
}

ZelBool TesmoRemoteCameraGetStats(const TesmoRemoteCamera *camera, TesmoRemoteVideoSourceStats *stats)
{
    TesmoRemoteCameraImpl *p = P(camera);
    ZelInt64 interval;
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return false;
        // Read outside the lock: the session's receivers have locks of their own.
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) ZelSharedPtrConstructEmpty(&source.core);
        const ZelInt32 state = p->showState.load();
        ZelStringAssignCStr(&stats->showState, state == 2 ? "auto" : state == 1 ? "on" : "off");
        stats->maxStreamWidth = p->widthMax;
        stats->maxStreamHeight = p->heightMax;
        interval = p->frameIntervalMin;
    }
    if (!ZelSharedPtrIsEmpty(&source.core)) {
        ZelMedia decoder;
        if (ZelRemoteSourceGetDecoderStats(&source, &decoder)) {
            ZelStringAssign(&stats->codecName, &ZelMediaGetImpl(&decoder)->name);
            ZelMediaDestruct(&decoder);
        }
        ZelClientReceiverStatistics received{};
        if (ZelRemoteSourceGetReceiverStats(&source, &received)) {
            stats->width = received.frameWidth;
            stats->height = received.frameHeight;
            stats->fpsDecoderInput = received.receivedFrameRate;
            stats->fpsDecoded = received.decodeRate;
            stats->fpsRendered = received.displayRate;
            stats->codecFir = received.firsSent;
            stats->codecNacks = received.nacksSent;
            stats->receiveNetworkPacketsLost = received.lostPackets;
            stats->receiveNetworkPacketsConcealed = received.concealedPackets;
            stats->receiveNetworkBitRate = received.bitRate;
            stats->receiveNetworkRecoveredWithFec = received.fecRecoveredPackets;
            // The receiver keeps no reorder counters yet.
            stats->receiveNetworkPacketsReordered = 0;
        }
        ZelRemoteSourceRelease(&source);
    }
    ZelStringAssign(&stats->name, &p->name);
    ZelStringAssign(&stats->id, &p->id);
    stats->maxStreamFrameRate = interval == kNoInterval || interval <= 0 ? 0 : ZelUint32(1000000000LL / interval);
    stats->showWidth = p->showWidth.load();
    stats->showHeight = p->showHeight.load();
    stats->showFrameRate = p->showFrameRate.load();
    stats->showPixelRate = p->showPixelRate.load();
    return TesmoRemoteCameraGetLocalRendererStreamStats(camera, &stats->localRendererStreams);
}

} // extern "C"
