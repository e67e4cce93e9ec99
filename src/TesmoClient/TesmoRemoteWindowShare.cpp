// The remote window share: a participant's share source and the local renderers that show it.
// Its static streams decide how the share is asked for; decoded pictures go to every stream.
#include "TesmoClient/TesmoRemoteWindowShare.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Client/ZelClientReceiver.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteWindowShareInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoRemoteWindowShare";
constexpr char kWeakRelease[] = "TesmoRemoteWindowShareImplDestruct";
constexpr ZelInt64 kNoInterval = INT64_MAX;

TesmoRemoteWindowShareImpl *P(const TesmoRemoteWindowShare *s) { return static_cast<TesmoRemoteWindowShareImpl *>(s->object); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

const char *ParticipantName(const ZelRemoteSource *source)
{
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    const char *name = participant != nullptr ? ZelRemoteParticipantGetNameCStr(participant) : nullptr;
    return name != nullptr ? name : "";
}

const TesmoLocalRendererStream *StreamAt(ZelListLink *link) { return &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(link)->element; }

template <typename Visit> void ForEachStream(TesmoRemoteWindowShareImpl *p, Visit &&visit)
{
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node;
         link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;) {
        ZelListLink *next = link->next;
        if (!visit(link)) return;
        link = next;
    }
}

std::vector<ZelSharedPtr> Streams(TesmoRemoteWindowShareImpl *p)
{
    std::vector<ZelSharedPtr> copy;
    tesmo::Locked lock(&p->streamLock);
    ForEachStream(p, [&](ZelListLink *link) {
        ZelSharedPtr h;
        if (ZelSharedPtrConstructCopy(&h, StreamAt(link)) != nullptr) copy.push_back(h);
        return true;
    });
    return copy;
}

void Release(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// What a change of the show state asks of the source and the participant, done after the state
// lock: the client's show, hide and constraint calls take the call's locks, whose events take
// ours.
struct Decision {
    enum Kind { kNothing, kConstraints, kShowPlain, kAuto, kHide } kind = kNothing;
    int staticCount = 0; // +1 or -1
    ZelUint32 width = 0, height = 0;
    ZelInt64 interval = 0;
};

void Apply(TesmoRemoteWindowShareImpl *p, const Decision &d, const ZelRemoteSource *source)
{
    tesmo::StrongOf<void> participant(&p->participant);
    if (d.kind == Decision::kConstraints && participant.ok())
        TesmoParticipantUpdateVideoSinkConstraints(participant.get(), d.width, d.height, d.interval, source);
    if (d.kind == Decision::kShowPlain) ZelRemoteSourceShow(source, nullptr);
    if (d.kind == Decision::kAuto) ZelRemoteSourceRequestUpdate(source);
    if (d.kind == Decision::kHide) ZelRemoteSourceHide(source);
    // A share that is no longer asked for statically leaves no sink constraints behind.
    if ((d.kind == Decision::kAuto || d.kind == Decision::kHide) && participant.ok())
        TesmoParticipantRemoveVideoSinkConstraints(participant.get(), &p->id);
    if (d.staticCount != 0 && participant.ok()) TesmoParticipantUpdateStaticSourceCount(participant.get(), d.staticCount > 0);
}

void StreamChange(TesmoRemoteWindowShareImpl *p, const char *streamName)
{
    Decision d;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        if (!p->enabled) return;
        const ZelInt32 oldState = p->showState;
        const ZelUint32 oldWidth = p->widthMax, oldHeight = p->heightMax;
        int statics = 0, autos = 0;
        ZelUint32 width = 0, height = 0;
        ZelInt64 interval = kNoInterval;
        {
            tesmo::Locked streams(&p->streamLock);
            ForEachStream(p, [&](ZelListLink *link) {
                const TesmoLocalRendererStream *s = StreamAt(link);
                const ZelInt32 mode = TesmoLocalRendererStreamGetMode(s);
                if (mode == 2) ++autos;
                if (mode != 1) return true;
                ++statics;
                width = std::max(width, TesmoLocalRendererStreamGetWidth(s));
                height = std::max(height, TesmoLocalRendererStreamGetHeight(s));
                interval = std::min(interval, TesmoLocalRendererStreamGetFrameInterval(s));
                return true;
            });
        }
        const ZelInt32 next = statics > 0 ? 1 : autos > 0 ? 2 : 0;
        p->showState = next;
        p->widthMax = width;
        p->heightMax = height;
        p->frameIntervalMin = interval;
        if (next == 1) {
            // A change of the interval alone sends nothing.
            if (width != oldWidth || height != oldHeight) {
                if (interval != 0 && width != 0 && height != 0) {
                    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged show static %s %s widthMax: %zu heightMax: %zu fpsMax: %d",
                                  C(&p->displayName), streamName, std::size_t(width), std::size_t(height), int(1000000000LL / interval));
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
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged hide static %s %s show dynamic", C(&p->displayName), streamName);
            d.kind = Decision::kAuto;
        } else {
            if (oldState == 0) return;
            if (oldState == 1) d.staticCount = -1;
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged hide static %s %s hide dynamic", C(&p->displayName), streamName);
            d.kind = Decision::kHide;
        }
        if (d.kind == Decision::kNothing && d.staticCount == 0) return;
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

void Hide(TesmoRemoteWindowShareImpl *p)
{
    Decision d;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        const ZelInt32 old = p->showState;
        if (!p->enabled || old == 0) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareHide %s", C(&p->name));
        p->showState = 0;
        d.kind = Decision::kHide;
        if (old == 1) d.staticCount = -1;
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

void Destruct(TesmoRemoteWindowShareImpl *p)
{
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareDestruct %s", C(&p->displayName));
    ForEachStream(p, [](ZelListLink *link) {
        TesmoLocalRendererStreamStop(StreamAt(link));
        return true;
    });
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

bool Build(TesmoRemoteWindowShareImpl *p, const ZelSharedPtr *handle, const ZelRemoteSource *source, const ZelSharedPtr *participant)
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
    p->userData = nullptr;
    p->widthMax = p->heightMax = 0;
    p->frameIntervalMin = kNoInterval;
    p->showWidth = p->showHeight = p->showFrameRate = 0;
    p->showPixelRate = 0;
    p->showState = 0;
    p->enabled = 1;
    ZelRemoteSourceCopy(&p->remoteSource, source);
    if (participant != nullptr && !ZelSharedPtrIsEmpty(participant))
        ZelWeakPtrConstructFromShared(&p->participant, participant);
    else
        ZelSharedPtrConstructEmpty(&p->participant);
    ZelList_TesmoLocalRendererStreamConstruct(&p->streams, p->allocator);
    p->constructed = 1;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareConstruct %s", C(&p->displayName));
    return true;
}

} // namespace

extern "C" {
ZEL_VECTOR_DEFINE(TesmoRemoteWindowShare, tesmo::HandleTraits, "TesmoClient/TesmoRemoteWindowShare")

TesmoRemoteWindowShare *TesmoRemoteWindowShareConstruct(TesmoRemoteWindowShare *share, const ZelRemoteSource *source,
                                                        const ZelSharedPtr *participant, ZelAllocator *allocator)
{
    if (source == nullptr || ZelRemoteSourceGetSourceConst(source) == nullptr) {
        ZelSharedPtrConstructEmpty(share);
        return nullptr;
    }
    return tesmo::ConstructObject<TesmoRemoteWindowShareImpl, Destruct>(
        share, allocator, [&](TesmoRemoteWindowShareImpl *p, const ZelSharedPtr *h) { return Build(p, h, source, participant); });
}

void TesmoRemoteWindowShareDisable(const TesmoRemoteWindowShare *share)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    ZelInt32 old;
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareDisable %s", C(&p->name));
        old = p->showState;
        p->showState = 0;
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

const ZelString *TesmoRemoteWindowShareGetName(const TesmoRemoteWindowShare *share) { return &P(share)->name; }
const ZelString *TesmoRemoteWindowShareGetId(const TesmoRemoteWindowShare *share) { return &P(share)->id; }
const ZelString *TesmoRemoteWindowShareGetDisplayName(const TesmoRemoteWindowShare *share) { return &P(share)->displayName; }
void TesmoRemoteWindowShareSetUserData(TesmoRemoteWindowShare *share, void *userData) { P(share)->userData = userData; }
void *TesmoRemoteWindowShareGetUserData(const TesmoRemoteWindowShare *share) { return P(share)->userData; }

ZelInt32 TesmoRemoteWindowShareGetShowState_(const TesmoRemoteWindowShare *share)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    tesmo::Locked lock(&p->stateLock);
    return p->showState;
}

ZelBool TesmoRemoteWindowShareGetParticipant(const TesmoRemoteWindowShare *share, ZelSharedPtr *out)
{
    if (ZelWeakPtrLock(&P(share)->participant, out) != nullptr) return true;
    ZelSharedPtrConstructEmpty(out);
    return false;
}

ZelUintPtr TesmoRemoteWindowShareAddToLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return 0;
    ZelSharedPtr participant;
    TesmoRemoteWindowShareGetParticipant(share, &participant);
    const ZelSharedPtr *who = ZelSharedPtrIsEmpty(&participant) ? nullptr : &participant;
    TesmoLocalRendererStream stream;
    TesmoDevice device;
    {
        tesmo::Locked lock(&p->streamLock);
        ZelUintPtr existing = 0;
        bool present = false;
        ForEachStream(p, [&](ZelListLink *link) {
            present = TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer);
            if (present) existing = TesmoLocalRendererStreamGetId(StreamAt(link));
            return !present;
        });
        if (present) {
            ZelSharedPtrDestruct(&participant);
            return existing;
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareAddToLocalRenderer %s > %s", C(&p->name),
                     C(TesmoLocalRendererGetName(renderer)));
        if (TesmoDeviceConstructFromRemoteWindowShare(&device, share, p->allocator) == nullptr) {
            ZelSharedPtrDestruct(&participant);
            return 0;
        }
        const bool made = TesmoLocalRendererStreamConstruct(&stream, renderer, who, &device, 1, TesmoRemoteWindowShareStreamChangeCallback, p,
                                                            p->allocator) != nullptr;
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
        {
            tesmo::Locked lock(&p->streamLock);
            ForEachStream(p, [&](ZelListLink *link) {
                if (StreamAt(link)->object != stream.object) return true;
                ZelListIterator_TesmoLocalRendererStream it;
                it.node = link;
                ZelList_TesmoLocalRendererStreamErase(&p->streams, it);
                return false;
            });
        }
        TesmoLocalRendererStreamStop(&stream);
        ZelSharedPtrDestruct(&stream);
        return 0;
    }
    StreamChange(p, C(TesmoLocalRendererStreamGetName(&stream)));
    const ZelUintPtr id = TesmoLocalRendererStreamGetId(&stream);
    ZelSharedPtrDestruct(&stream);
    return id;
}

ZelBool TesmoRemoteWindowShareRemoveFromLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    std::vector<ZelSharedPtr> taken;
    bool empty;
    {
        tesmo::Locked lock(&p->streamLock);
        ForEachStream(p, [&](ZelListLink *link) {
            if (renderer == nullptr || !TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) return true;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareRemoveFromLocalRenderer %s < %s", C(&p->name),
                         C(TesmoLocalRendererGetName(renderer)));
            ZelSharedPtr h;
            if (ZelSharedPtrConstructCopy(&h, StreamAt(link)) != nullptr) taken.push_back(h);
            ZelListIterator_TesmoLocalRendererStream it;
            it.node = link;
            ZelList_TesmoLocalRendererStreamErase(&p->streams, it);
            return false;
        });
        empty = ZelList_TesmoLocalRendererStreamSize(&p->streams) == 0;
    }
    for (const ZelSharedPtr &s : taken) TesmoLocalRendererRemoveStream(renderer, &s);
    Release(taken);
    if (empty) {
        {
            tesmo::Locked state(&p->stateLock);
            p->widthMax = p->heightMax = 0;
            p->frameIntervalMin = kNoInterval;
        }
        TesmoRemoteWindowShareSetSinkConfiguration(share, 0, 0, 0, 0);
        Hide(p);
    }
    return true;
}

ZelBool TesmoRemoteWindowShareSetPositionInLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer, ZelInt32 x,
                                                         ZelInt32 y, ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    tesmo::Locked lock(&p->streamLock);
    ZelBool placed = false;
    bool found = false;
    ForEachStream(p, [&](ZelListLink *link) {
        if (!TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) return true;
        found = true;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareSetPositionInLocalRenderer %s > %s", C(&p->displayName),
                     C(TesmoLocalRendererGetName(renderer)));
        placed = TesmoLocalRendererSetStreamPosition(StreamAt(link), x, y, width, height, frameInterval);
        return false;
    });
    if (!found)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareSetPositionInLocalRenderer Unable to find stream for %s > %s",
                        C(&p->displayName), renderer != nullptr && !ZelSharedPtrIsEmpty(renderer) ? C(TesmoLocalRendererGetName(renderer)) : "");
    return placed;
}

void TesmoRemoteWindowShareSetSinkConfiguration(const TesmoRemoteWindowShare *share, ZelUint32 showWidth, ZelUint32 showHeight,
                                                ZelUint32 showFrameRate, ZelUint64 showPixelRate)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    __atomic_store_n(&p->showWidth, showWidth, __ATOMIC_RELAXED);
    __atomic_store_n(&p->showHeight, showHeight, __ATOMIC_RELAXED);
    __atomic_store_n(&p->showFrameRate, showFrameRate, __ATOMIC_RELAXED);
    __atomic_store_n(&p->showPixelRate, showPixelRate, __ATOMIC_RELAXED);
}

void TesmoRemoteWindowShareMediaReceived(const TesmoRemoteWindowShare *share, const ZelVideoFrame *frame)
{
    std::vector<ZelSharedPtr> streams = Streams(P(share));
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamRenderFrame(&s, frame);
    Release(streams);
}

void TesmoRemoteWindowShareStreamChangeCallback(const TesmoLocalRendererStream *stream, void *data)
{
    StreamChange(static_cast<TesmoRemoteWindowShareImpl *>(data),
                 stream != nullptr && !ZelSharedPtrIsEmpty(stream) ? C(TesmoLocalRendererStreamGetName(stream)) : "");
}

ZelBool TesmoRemoteWindowShareGetStats(const TesmoRemoteWindowShare *share, TesmoRemoteVideoSourceStats *stats)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    ZelInt64 interval;
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return false;
        // Read outside the lock: the session's receivers have locks of their own.
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) ZelSharedPtrConstructEmpty(&source.core);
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
            stats->receiveNetworkPacketsReordered = 0; // the receiver keeps no reorder counters yet
        }
        ZelRemoteSourceRelease(&source);
    }
    ZelStringAssign(&stats->name, &p->name);
    ZelStringAssign(&stats->id, &p->id);
    // 0 for an interval of 0 and without a static stream.
    stats->maxStreamFrameRate = interval == kNoInterval || interval <= 0 ? 0 : ZelUint32(1000000000LL / interval);
    stats->showWidth = __atomic_load_n(&p->showWidth, __ATOMIC_RELAXED);
    stats->showHeight = __atomic_load_n(&p->showHeight, __ATOMIC_RELAXED);
    stats->showFrameRate = __atomic_load_n(&p->showFrameRate, __ATOMIC_RELAXED);
    stats->showPixelRate = __atomic_load_n(&p->showPixelRate, __ATOMIC_RELAXED);
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) {
        TesmoLocalRendererStreamStats one;
        TesmoLocalRendererStreamStatsConstruct(&one, p->allocator);
        if (TesmoLocalRendererGetStreamStats(&s, &one)) (void)ZelVector_TesmoLocalRendererStreamStatsPushBack(&stats->localRendererStreams, &one);
        TesmoLocalRendererStreamStatsDestruct(&one);
    }
    Release(streams);
    return true;
}

} // extern "C"
