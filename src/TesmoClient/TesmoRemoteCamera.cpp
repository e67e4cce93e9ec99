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

using namespace tesmo::sink;

TesmoRemoteCameraImpl *P(const TesmoRemoteCamera *c) { return static_cast<TesmoRemoteCameraImpl *>(c->object); }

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

const ZelString *LogName(const TesmoRemoteVideoSink *p) { return &p->displayName; }
constexpr Naming kNaming = {"TesmoRemoteCamera", kFile, LogName, ">"};

void StreamChange(TesmoRemoteCameraImpl *p, const char *streamName)
{
    Decision d;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        if (!p->enabled) return;
        const ZelInt32 oldState = p->showState.load();
        const ZelUint32 oldWidth = p->widthMax, oldHeight = p->heightMax;
        const Scan scan = ScanStreams(p);
        const ZelUint32 width = scan.width, height = scan.height;
        const ZelInt64 interval = scan.interval;
        const ZelInt32 next = scan.statics > 0 ? 1 : scan.autos > 0 ? 2 : 0;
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
        tesmo::StrongOf<void> participant(&p->participant);
        if (participant.ok()) TesmoParticipantRefreshDynamicCameras(participant.get());
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

void StreamsChanged(TesmoRemoteVideoSink *p, const char *streamName) { StreamChange(static_cast<TesmoRemoteCameraImpl *>(p), streamName); }

void Destruct(TesmoRemoteCameraImpl *p) { tesmo::sink::Destruct(p, kNaming, kWeakRelease); }

bool Build(TesmoRemoteCameraImpl *p, const ZelSharedPtr *handle, const ZelRemoteSource *source, const ZelSharedPtr *participant)
{
    if (!tesmo::sink::Build(p, handle, source, participant, 2, kWeakRelease)) return false;
    p->position = PositionOf(ZelRemoteSourceGetSourceConst(source));
    p->controllable.store(0);
    p->showCameraControl.store(0);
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

void TesmoRemoteCameraDisable(const TesmoRemoteCamera *camera) { tesmo::sink::Disable(P(camera), kNaming); }

const ZelString *TesmoRemoteCameraGetName(const TesmoRemoteCamera *camera) { return &P(camera)->name; }
const ZelString *TesmoRemoteCameraGetId(const TesmoRemoteCamera *camera) { return &P(camera)->id; }
const ZelString *TesmoRemoteCameraGetDisplayName(const TesmoRemoteCamera *camera) { return &P(camera)->displayName; }
TesmoRemoteCameraPosition TesmoRemoteCameraGetPosition(const TesmoRemoteCamera *camera) { return P(camera)->position; }
void TesmoRemoteCameraSetUserData(TesmoRemoteCamera *camera, void *userData) { P(camera)->userData = userData; }
void *TesmoRemoteCameraGetUserData(const TesmoRemoteCamera *camera) { return P(camera)->userData; }
ZelBool TesmoRemoteCameraIsControllable(const TesmoRemoteCamera *camera) { return P(camera)->controllable.load() != 0; }
ZelInt32 TesmoRemoteCameraGetShowState(const TesmoRemoteCamera *camera) { return P(camera)->showState.load(); }

ZelBool TesmoRemoteCameraGetParticipant(const TesmoRemoteCamera *camera, ZelSharedPtr *out) { return GetParticipant(P(camera), out); }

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
    return AddToRenderer(
        p, kNaming, renderer, mode == TESMO_REMOTECAMERAMODE_Static ? 1 : 2, TesmoRemoteCameraLocalRendererStreamChangeCallback,
        [&](TesmoDevice *device) { return TesmoDeviceConstructFromRemoteCamera(device, camera, p->allocator) != nullptr; },
        [&](const TesmoLocalRendererStream *stream) {
            if (p->controllable.load() != 0 && p->showCameraControl.load() != 0)
                TesmoLocalRendererStreamShowCameraControl(stream, true, SendControlOfStream, p);
            StreamChange(p, C(TesmoLocalRendererStreamGetName(stream)));
        });
}

ZelBool TesmoRemoteCameraRemoveFromLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer)
{
    RemoveFromRenderer(P(camera), kNaming, renderer, StreamsChanged);
    return true;
}

ZelBool TesmoRemoteCameraSetPositionInLocalRenderer(const TesmoRemoteCamera *camera, const TesmoLocalRenderer *renderer, ZelInt32 x,
                                                    ZelInt32 y, ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval)
{
    return SetPositionInRenderer(P(camera), kNaming, renderer, x, y, width, height, frameInterval);
}

ZelUintPtr TesmoRemoteCameraGetLocalRenderingStreamId(const TesmoRemoteCamera *camera, ZelSizeT index)
{
    TesmoRemoteCameraImpl *p = P(camera);
    tesmo::Locked lock(&p->streamLock);
    ZelSizeT i = 0;
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
         link = link->next)
        if (i++ == index) return TesmoLocalRendererStreamGetId(StreamAt(link));
    return 0;
}

void TesmoRemoteCameraSetSinkConfiguration(const TesmoRemoteCamera *camera, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate,
                                           ZelUint64 pixelRate)
{
    SetSinkConfiguration(P(camera), width, height, frameRate, pixelRate);
}

void TesmoRemoteCameraMediaReceived(const TesmoRemoteCamera *camera, const ZelVideoFrame *frame) { Render(P(camera), frame); }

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
    AppendStreamStats(P(camera), stats);
    return true;
}

ZelBool TesmoRemoteCameraGetStats(const TesmoRemoteCamera *camera, TesmoRemoteVideoSourceStats *stats)
{
    TesmoRemoteCameraImpl *p = P(camera);
    if (!FillStats(p, stats)) return false;
    const ZelInt32 state = p->showState.load();
    ZelStringAssignCStr(&stats->showState, state == 2 ? "auto" : state == 1 ? "on" : "off");
    AppendStreamStats(p, &stats->localRendererStreams);
    return true;
}

} // extern "C"
