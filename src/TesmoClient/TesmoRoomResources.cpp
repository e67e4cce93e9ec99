// The room's side of its media session's resource manager: the application's source limits, the
// dynamic local renderer and where each generation goes, the manager's sink and encoder reports,
// and the available resources the application hears of each time statistics are taken.
#include <cinttypes>

#include "Client/ZelRemoteParticipant.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteWindowShareInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"

namespace tesmo_room_resources {

constexpr char kFile[] = "TesmoClient/TesmoRoom";
// The label given with each release of the weak renderer reference, in the setter and in the
// destructor alike.
constexpr char kRendererRelease[] = "TesmoRoomSetDynamicLocalRenderer";

using tesmo::Locked;

// Takes a NULL room and gives NULL for it, so the entry points need one check on the result to
// refuse a missing room.
TesmoRoomImpl *Impl(const TesmoRoom *room) { return room == nullptr ? nullptr : static_cast<TesmoRoomImpl *>(ZelSharedPtrGet(room)); }

// Gives a pointer into the room's id, not a copy. The callers here use it at once in a log line
// and do not free it.
const char *IdText(TesmoRoomImpl *r)
{
    Locked lock(&r->roomMutex);
    return ZelStringCStr(&r->id);
}

// The client room's callbacks receive no pointer to this room. Its user data is read as the room's
// weak self, and the strong hold lasts as long as the object, so each callback declares it first
// and checks impl() before going on.
class RoomOf : public tesmo::StrongOf<TesmoRoomImpl> {
public:
    explicit RoomOf(ZelRoom *clientRoom) : StrongOf(reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom))) {}
};

// The dynamic renderer as a strong handle for one call; empty when none is set or it went.
class DynamicRenderer {
public:
    explicit DynamicRenderer(TesmoRoomImpl *r)
    {
        // The mutex keeps TesmoRoomSetDynamicLocalRenderer from replacing the weak reference while
        // it is being locked. It is let go at the end of the constructor, so calls on the renderer
        // run without it.
        Locked lock(&r->resourceMutex);
        ok_ = !ZelSharedPtrIsEmpty(&r->dynamicRenderer) && ZelWeakPtrLock(&r->dynamicRenderer, &handle_) != nullptr;
    }
    ~DynamicRenderer()
    {
        // The handle holds a reference only when the lock succeeded, so only then is there one to
        // give back.
        if (ok_) ZelSharedPtrDestruct(&handle_);
    }
    // A copied object would give back the same strong reference twice.
    DynamicRenderer(const DynamicRenderer &) = delete;
    DynamicRenderer &operator=(const DynamicRenderer &) = delete;
    const TesmoLocalRenderer *get() const { return ok_ ? &handle_ : nullptr; }

private:
    ZelSharedPtr handle_{};
    bool ok_ = false;
};

// Whole percent of what the maximum asks that the current figure allows; 0 without a maximum.
ZelInt32 Percent(ZelUint64 current, ZelUint64 maximum)
{
    // This also keeps the divisions below from dividing by zero.
    if (maximum == 0) return 0;
    // More than the maximum counts as all of it, so 2000 of 1000 gives 100, not 200.
    const ZelUint64 allowed = current < maximum ? current : maximum;
    // Above 2^57 the product would wrap: scale both down first.
    if (allowed > UINT64_MAX / 100) {
        // The current figure cannot be this large unless the maximum is too, so maximum / 100 is
        // not zero here. Half of UINT64_MAX divided by a hundredth of UINT64_MAX gives 50.
        const ZelUint64 scaled = allowed / (maximum / 100);
        return ZelInt32(scaled < 100 ? scaled : 100);
    }
    // The division rounds down: 1 of 3 gives 33 and 2 of 3 gives 66.
    return ZelInt32(allowed * 100 / maximum);
}

// The show parameters of a sink configuration: size and rate always, pixel and bit rates when
// they fit the 32 bits the conference takes.
ZelSourceShowParameters ShowParameters(const ZelVideoSinkConfig *config, ZelUint32 frameRate)
{
    ZelSourceShowParameters show{};
    // The presence bits say which fields carry a value, so each optional field below sets its bit
    // together with its number.
    show.presence = ZEL_SHOWPARAMETERS_WindowSize | ZEL_SHOWPARAMETERS_FramesPerSec;
    show.windowWidth = config->width;
    show.windowHeight = config->height;
    show.framesPerSec = frameRate;
    // The comparison is strict, so 4294967295 is left out with a warning although it would fit,
    // and 4294967294 is the largest rate sent.
    if (config->pixelRate < 0xFFFFFFFFull) {
        show.presence |= ZEL_SHOWPARAMETERS_PixelRate;
        show.pixelRate = ZelUint32(config->pixelRate);
    } else {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "SinkConfigChanged Show pixel rate %llu not representable as unsigned int, not sending",
                        static_cast<unsigned long long>(config->pixelRate));
    }
    // A bit rate of all ones is skipped without a warning, while other values too large for the
    // field are logged. The pixel rate has no such exception.
    if (config->bitRate != UINT64_MAX) {
        if (config->bitRate < 0xFFFFFFFFull) {
            show.presence |= ZEL_SHOWPARAMETERS_Bandwidth;
            show.bandwidth = ZelUint32(config->bitRate);
        } else {
            ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                            "TesmoRoomVideoSinkConfigChanged Show bitrate %llu not representable as unsigned int, not sending",
                            static_cast<unsigned long long>(config->bitRate));
        }
    }
    return show;
}

// The client room's remote source with the description id (a strong copy in out).
bool FindRemoteSource(ZelRoom *clientRoom, const ZelString *id, ZelRemoteSource *out)
{
    // Searches the sources of each participant in turn and stops at the first match. After true
    // the caller owns the copy in out and must release it; after false there is nothing to
    // release.
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelRemoteParticipant participants;
    ZelVector_ZelRemoteParticipantConstruct(&participants, a);
    bool found = false;
    if (ZelRoomGetParticipants(clientRoom, &participants)) {
        for (const ZelRemoteParticipant *p = participants.begin; p != participants.end && !found; ++p) {
            ZelVector_ZelRemoteSource sources;
            ZelVector_ZelRemoteSourceConstruct(&sources, a);
            if (ZelRemoteParticipantGetSources(p, &sources)) {
                for (const ZelRemoteSource *s = sources.begin; s != sources.end && !found; ++s) {
                    const ZelSource *described = ZelRemoteSourceGetSourceConst(s);
                    // A source without a description is passed over. Only a copy that succeeded
                    // counts as found, so out is filled whenever true is returned, and the copy
                    // outlasts the vectors destructed below.
                    if (described != nullptr && ZelStringEqual(&described->id, id)) found = ZelRemoteSourceCopy(out, s) != nullptr;
                }
            }
            ZelVector_ZelRemoteSourceDestruct(&sources);
        }
    }
    ZelVector_ZelRemoteParticipantDestruct(&participants);
    return found;
}

// The public camera or window share of a remote source, through its participant (a strong copy
// in out).
bool DeviceOf(TesmoRoomImpl *r, const ZelRemoteSource *source, const ZelString *id, ZelSharedPtr *out)
{
    // The participant is needed only for the lookup. It is destructed only when it was found,
    // since the early return leaves no handle to give back.
    ZelSharedPtr participant;
    if (!TesmoRoomFindParticipant_(r, ZelRemoteSourceGetParticipant(source), &participant)) return false;
    // The type and the description id together pick the device, and out then holds its own
    // reference, which the caller must destruct.
    const bool found = TesmoParticipantFindRemoteVideo_(&participant, ZelRemoteSourceGetType(source), id, out);
    ZelSharedPtrDestruct(&participant);
    return found;
}

// Sends the request to the conference, then notes the granted size and rates on the public device
// and logs the result. A source id that matches nothing ends it without a log line.
void ShowStatic(TesmoRoomImpl *r, const ZelVideoSinkConfig *config, const ZelSourceShowParameters *show, ZelUint32 frameRate)
{
    ZelRemoteSource source;
    if (!FindRemoteSource(&r->clientRoom, &config->sourceId, &source)) return;
    // The request goes out before the device is looked up, so a source whose public camera or
    // share cannot be found is shown all the same.
    ZelRemoteSourceShow(&source, show);
    const char *deviceId = "";
    ZelSharedPtr device;
    const bool found = DeviceOf(r, &source, &config->sourceId, &device);
    // A found device of a type other than interactive video is handled as a window share.
    if (found && ZelRemoteSourceGetType(&source) == ZEL_SOURCETYPE_InteractiveVideo) {
        TesmoRemoteCameraSetSinkConfiguration(&device, config->width, config->height, frameRate, config->pixelRate);
        deviceId = ZelStringCStr(TesmoRemoteCameraGetId(&device));
    } else if (found) {
        TesmoRemoteWindowShareSetSinkConfiguration(&device, config->width, config->height, frameRate, config->pixelRate);
        deviceId = ZelStringCStr(TesmoRemoteWindowShareGetId(&device));
    }
    // The owner or its name may be absent, and an empty text then stands in, because a null
    // pointer must not reach %s.
    const ZelRemoteParticipant *owner = ZelRemoteSourceGetParticipant(&source);
    const char *name = owner != nullptr ? ZelRemoteParticipantGetNameCStr(owner) : nullptr;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "SinkConfigChanged show static %s %s %ux%u@%u;pps=%llu after resource manager", deviceId,
                 name != nullptr ? name : "", config->width, config->height, frameRate, static_cast<unsigned long long>(config->pixelRate));
    // The device is given up only after the log line, because deviceId points into the text of its
    // id.
    if (found) ZelSharedPtrDestruct(&device);
    // Gives back the copy that FindRemoteSource made.
    ZelRemoteSourceRelease(&source);
}

// One report of the manager concerns either a dynamic generation, keyed by slot, or a static
// source, keyed by its id. Other kinds of key are ignored. The unnamed pointer is the callback
// data, which is installed as null.
void OnVideoSinkConfigChanged(ZelRoom *clientRoom, void *, const void *configuration)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || configuration == nullptr) return;
    const auto *config = static_cast<const ZelVideoSinkConfig *>(configuration);
    // The manager never gives a zero interval; should it, the rate reads as none.
    const ZelUint32 frameRate = config->frameInterval > 0 ? ZelUint32(ZelUint64(1000000000) / ZelUint64(config->frameInterval)) : 0;
    // The interval is in nanoseconds and the division rounds down: 33333333 gives 30 frames per
    // second and 66666666 gives 15. An interval longer than a second gives 0.
    const ZelSourceShowParameters show = ShowParameters(config, frameRate);
    if (config->keyKind == ZEL_VIDEOSINKKEYKIND_Slot) {
        // A negative slot becomes the largest ZelSizeT, so the size check below turns it away
        // without a test of its own.
        const ZelSizeT generation = config->slot < 0 ? ZelSizeT(-1) : ZelSizeT(config->slot);
        {
            // The mutex covers the size check and the writes together, so the record cannot move
            // in between. It is released before the client room is called.
            Locked lock(&r->selectionMutex);
            if (generation < ZelVector_TesmoParticipantGenerationStatsSize(&r->generationStats)) {
                TesmoParticipantGenerationStats *g = ZelVector_TesmoParticipantGenerationStatsAt(&r->generationStats, generation);
                g->width = config->width;
                g->height = config->height;
                g->frameInterval = config->frameInterval;
                g->pixelRate = config->pixelRate;
            }
        }
        // A slot without a record is still requested, because the record only keeps the figures. A
        // negative slot is not, since the cast would turn it into a huge index.
        if (config->slot >= 0) ZelRoomSetDynamicSources(&r->clientRoom, &show, ZelUint32(config->slot), true, 0, 0, false);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "SinkConfigChanged show dynamic generation %zu: %ux%u@%u;pps=%llu after resource manager",
                     generation, config->width, config->height, frameRate, static_cast<unsigned long long>(config->pixelRate));
    } else if (config->keyKind == ZEL_VIDEOSINKKEYKIND_SourceId) {
        ShowStatic(r, config, &show, frameRate);
    }
}

void OnVideoSinkCountChanged(ZelRoom *clientRoom, void *, ZelInt32 count)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "Sink count changed, now %u", ZelUint32(count));
    // A negative count is taken as 0. From here the count goes to the room's own limit, the
    // dynamic renderer and the listener.
    TesmoRoomNotifyMaxRemoteSources_(r, count < 0 ? 0 : ZelUint32(count));
}

// The word names the stream's local source: the room's renderer looks it up among its live
// streams without following it, so a stream that went meanwhile is simply not found. The encoder
// is not handed on: its setters would run on the manager's thread while it encodes.
void OnEncoderConfiguration(ZelRoom *clientRoom, void *, void *source, const ZelVideoSourceConfigChange *change, void *)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr || source == nullptr || change == nullptr) return;
    TesmoRemoteRenderer renderer;
    {
        Locked lock(&r->roomMutex);
        // The handle is copied under the mutex so the renderer stays alive after it is released. A
        // failed copy is made empty, so the one check below covers both a missing renderer and a
        // failed copy.
        if (ZelSharedPtrConstructCopy(&renderer, &r->remoteRenderer) == nullptr) ZelSharedPtrConstructEmpty(&renderer);
    }
    if (ZelSharedPtrIsEmpty(&renderer)) return;
    TesmoRemoteRendererStream stream;
    // The stream is a strong handle only when the lookup succeeds, which is why it is destructed
    // inside this branch.
    if (TesmoRemoteRendererFindStreamBySourceHandle_(&renderer, reinterpret_cast<uintptr_t>(source), &stream)) {
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, change, nullptr);
        ZelSharedPtrDestruct(&stream);
    }
    ZelSharedPtrDestruct(&renderer);
}

void OnReconfigureLocalVideoSources(ZelRoom *clientRoom, void *)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    // The endpoint is held only for this call, and if it is already gone there is nothing to
    // reconfigure. The result is dropped because the callback has nobody to return it to.
    tesmo::StrongOf<void> endpoint(&r->endpoint);
    if (endpoint.ok()) (void)TesmoEndpointReconfigureLocalVideoSources(endpoint.get());
}

} // namespace tesmo_room_resources

using tesmo::Locked;

// After false nothing is left standing, so TesmoRoomResourcesDestruct_ must run only for a room
// where this returned true.
bool TesmoRoomResourcesConstruct_(TesmoRoomImpl *r)
{
    if (ZelMutexConstruct(&r->resourceMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (!r->resourceListeners.Construct(r->allocator)) {
        ZelMutexDestruct(&r->resourceMutex);
        return false;
    }
    // Empty means that no weak reference is held. The setter and the destructor test for it before
    // they release.
    ZelSharedPtrConstructEmpty(&r->dynamicRenderer);
    return true;
}

void TesmoRoomResourcesDestruct_(TesmoRoomImpl *r)
{
    // The mutex goes last, after the renderer reference and the listeners.
    if (!ZelSharedPtrIsEmpty(&r->dynamicRenderer)) ZelWeakPtrRelease(&r->dynamicRenderer, tesmo_room_resources::kRendererRelease);
    r->resourceListeners.Destruct();
    ZelMutexDestruct(&r->resourceMutex);
}

void TesmoRoomInstallResourceCallbacks_(TesmoRoomImpl *r)
{
    using namespace tesmo_room_resources;
    // The data pointers are null because the callbacks find their room through the client room's
    // user data, which must therefore hold the room's weak self by the time one of them fires.
    ZelRoomSetVideoSinkConfigChangedCallback(&r->clientRoom, OnVideoSinkConfigChanged, nullptr);
    ZelRoomSetVideoSinkCountChangedCallback(&r->clientRoom, OnVideoSinkCountChanged, nullptr);
    ZelRoomSetEncoderChangedCallback(&r->clientRoom, OnEncoderConfiguration, nullptr);
    ZelRoomSetResourcesUpdatedCallback(&r->clientRoom, OnReconfigureLocalVideoSources, nullptr);
}

// Stores the count, then tells the renderer, then the listener. The room mutex is released before
// either of them is called, so their code does not run under it.
void TesmoRoomNotifyMaxRemoteSources_(TesmoRoomImpl *r, ZelUint32 count)
{
    {
        Locked lock(&r->roomMutex);
        // The field is signed, so a count of 3000000000 is stored as 2147483647. The renderer and
        // the listener still get the count as it came.
        r->maxRemoteSources = count > ZelUint32(INT32_MAX) ? INT32_MAX : ZelInt32(count);
    }
    {
        // The inner block ends the strong hold on the renderer before the listener is called.
        tesmo_room_resources::DynamicRenderer renderer(r);
        if (renderer.get() != nullptr) TesmoLocalRendererSetMaxVideoSources(renderer.get(), count);
    }
    r->resourceListeners.Raise(&r->self, [&](const TesmoRoomResourceSlots &s, ZelSharedPtr *self) {
        // Either callback may be null, and after unregistering both are.
        if (s.onMaxRemoteSourcesChanged != nullptr) s.onMaxRemoteSourcesChanged(self, count);
    });
}

ZelBool TesmoRoomUpdateGenerationStats_(TesmoRoom *room, ZelSizeT generation, ZelBool enabled)
{
    TesmoRoomImpl *r = tesmo_room_resources::Impl(room);
    if (r == nullptr) return false;
    Locked lock(&r->selectionMutex);
    if (generation >= ZelVector_TesmoParticipantGenerationStatsSize(&r->generationStats)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, tesmo_room_resources::kFile, "TesmoRoomUpdateGenerationStats unable to find generation %zu",
                        generation);
        // An unknown generation is logged but still answered with true; false is kept for a
        // missing room.
        return true;
    }
    // The index is still valid because the mutex has been held since the size was checked.
    ZelVector_TesmoParticipantGenerationStatsAt(&r->generationStats, generation)->enabled = enabled;
    return true;
}

void TesmoRoomCalculateAvailableResourcesChanged(TesmoRoom *room, const TesmoRoomStats *stats)
{
    using tesmo_room_resources::Percent;
    TesmoRoomImpl *r = tesmo_room_resources::Impl(room);
    if (r == nullptr || stats == nullptr) return;
    // Encoding and sending are both measured against the encode maximum, decoding and receiving
    // against the decode maximum. With a maximum of 1000, a processor figure of 2000 and a
    // bandwidth figure of 500, encode is 100 and send is 50.
    const ZelInt32 encode = Percent(stats->currentCpuEncodePixelRate, stats->maxEncodePixelRate);
    const ZelInt32 send = Percent(stats->currentBandwidthEncodePixelRate, stats->maxEncodePixelRate);
    const ZelInt32 decode = Percent(stats->currentCpuDecodePixelRate, stats->maxDecodePixelRate);
    const ZelInt32 receive = Percent(stats->currentBandwidthDecodePixelRate, stats->maxDecodePixelRate);
    ZEL_LOG_INFO(tesmoClientLogCategory, tesmo_room_resources::kFile, "AvailableResources CPU encode:%d decode:%d Bandwidth send:%d receive:%d",
                 encode, decode, send, receive);
    // The listener is told on each call, whether or not a figure changed. It takes both processor
    // figures before both bandwidth figures, and as all four share one type, the compiler would
    // not notice a swap.
    r->resourceListeners.Raise(&r->self, [&](const TesmoRoomResourceSlots &s, ZelSharedPtr *self) {
        if (s.onAvailableResourcesChanged != nullptr) s.onAvailableResourcesChanged(self, encode, decode, send, receive);
    });
}

extern "C" {

ZelBool TesmoRoomSetMaxAudioSources(TesmoRoom *room, ZelUint32 count)
{
    TesmoRoomImpl *r = tesmo_room_resources::Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, tesmo_room_resources::kFile, "TesmoRoomSetMaxAudioSources %p %s to %d", static_cast<void *>(r),
                 tesmo_room_resources::IdText(r), int(count));
    {
        // The stored value is capped to fit the signed field, while the client room gets the count
        // as given.
        Locked lock(&r->roomMutex);
        r->maxAudioSources = count > ZelUint32(INT32_MAX) ? INT32_MAX : ZelInt32(count);
    }
    // The answer is the client room's own. The new limit stays stored even when it is false.
    return ZelRoomSetMaxAudioSources(&r->clientRoom, count);
}

ZelBool TesmoRoomSetDynamicLocalRenderer(TesmoRoom *room, const TesmoLocalRenderer *renderer)
{
    using namespace tesmo_room_resources;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    // A null pointer and an empty handle both mean that no renderer is wanted.
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) {
        // The log line comes before the lock because IdText takes the room mutex, and this way the
        // two mutexes are not held together.
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetDynamicLocalRenderer %p %s to NULL", static_cast<void *>(r), IdText(r));
        Locked lock(&r->resourceMutex);
        if (!ZelSharedPtrIsEmpty(&r->dynamicRenderer)) ZelWeakPtrRelease(&r->dynamicRenderer, kRendererRelease);
        // Marking the reference empty keeps the next setter call or the destructor from releasing
        // it a second time.
        ZelSharedPtrConstructEmpty(&r->dynamicRenderer);
        return true;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetDynamicLocalRenderer %p %s to %s", static_cast<void *>(r), IdText(r),
                 ZelStringCStr(TesmoLocalRendererGetId(renderer)));
    ZelInt32 maximum;
    {
        Locked lock(&r->resourceMutex);
        // The old weak reference must be released before its place is overwritten, or it would
        // never be given back.
        if (!ZelSharedPtrIsEmpty(&r->dynamicRenderer)) ZelWeakPtrRelease(&r->dynamicRenderer, kRendererRelease);
        // The room holds the renderer only weakly, so the caller has to keep it alive. Once it is
        // gone, DynamicRenderer comes up empty.
        ZelWeakPtrConstructFromShared(&r->dynamicRenderer, renderer);
    }
    {
        Locked lock(&r->roomMutex);
        maximum = r->maxVideoSources;
    }
    // The renderer starts with the room's maxVideoSources, a negative value counting as 0; later
    // counts reach it through TesmoRoomNotifyMaxRemoteSources_. Both calls are made with neither
    // mutex held.
    TesmoLocalRendererSetMaxVideoSources(renderer, ZelUint32(maximum < 0 ? 0 : maximum));
    TesmoLocalRendererSetRoom_(renderer, room);
    return true;
}

ZelBool TesmoRoomSetDynamicGenerationPosition(TesmoRoom *room, ZelUint32 generation, ZelInt32 x, ZelInt32 y, ZelUint32 width, ZelUint32 height,
                                              ZelInt64 frameInterval)
{
    using namespace tesmo_room_resources;
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZelInt32 maximum;
    {
        // Only the copy of the maximum needs the mutex; it is free again before the static sources
        // are counted and the renderer is called.
        Locked lock(&r->roomMutex);
        maximum = r->maxRemoteSources;
    }
    const ZelUint32 statics = TesmoRoomGetStaticSourceCount_(room);
    // More static sources than the maximum leave no place at all for a generation.
    const ZelUint32 limit = maximum > 0 && ZelUint32(maximum) > statics ? ZelUint32(maximum) - statics : 0;
    // With a maximum of 4 and 1 static source the limit is 3, so generations 0 to 2 pass and 3 is
    // refused. With 6 static sources the comparison above gives 0 where the unsigned subtraction
    // would wrap.
    if (generation >= limit) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoRoomSetDynamicGenerationPosition %p %s Generation is beyond the current limit of %d. Viewing %d static sources.",
                        static_cast<void *>(r), IdText(r), int(limit), int(statics));
        return false;
    }
    // The strong handle lives until the return, so the renderer cannot go away during the call
    // below. With no live renderer the position is not kept and the answer is false.
    DynamicRenderer renderer(r);
    if (renderer.get() == nullptr) return false;
    TesmoLocalRendererSetDynamicGenerationPosition(renderer.get(), generation, x, y, width, height, frameInterval);
    return true;
}

ZelBool TesmoRoomRegisterResourceManagerEventListener(TesmoRoom *room, TesmoRoomOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                      TesmoRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged)
{
    TesmoRoomImpl *r = tesmo_room_resources::Impl(room);
    if (r == nullptr) return false;
    // Both callbacks are handed over in one step, and a null one just means its event is not
    // reported.
    r->resourceListeners.Set({onAvailableResourcesChanged, onMaxRemoteSourcesChanged});
    return true;
}

ZelBool TesmoRoomUnregisterResourceManagerEventListener(TesmoRoom *room)
{
    // Two null callbacks silence both events, and a missing room gives false as it does when
    // registering.
    return TesmoRoomRegisterResourceManagerEventListener(room, nullptr, nullptr);
}

} // extern "C"
