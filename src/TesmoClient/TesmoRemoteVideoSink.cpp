// The part of a remote camera and a remote window share that is the same: the renderer streams
// of a participant's video source, what they ask of the source, and its statistics.
#include "TesmoClient/Internal/TesmoRemoteVideoSink.h"

#include <algorithm>

#include "Client/ZelClientReceiver.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"

namespace tesmo::sink {

// Gives an empty string, never null, when there is no participant or no name, because Build passes
// the result to a %s format. A source called Desktop without a participant then gets the display
// name " (Desktop)".
const char *ParticipantName(const ZelRemoteSource *source)
{
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    const char *name = participant != nullptr ? ZelRemoteParticipantGetNameCStr(participant) : nullptr;
    return name != nullptr ? name : "";
}

// Takes a snapshot of the list under streamLock, so that callers can call into the streams without
// holding the lock. Each handle in it is a counted copy, and the caller must pass the vector to
// Release.
std::vector<ZelSharedPtr> Streams(TesmoRemoteVideoSink *p)
{
    std::vector<ZelSharedPtr> copy;
    tesmo::Locked lock(&p->streamLock);
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
         link = link->next) {
        ZelSharedPtr h;
        // The reference made here moves into the vector with the plain handle, which is why h is
        // not destructed. A stream whose handle can't be copied is left out.
        if (ZelSharedPtrConstructCopy(&h, StreamAt(link)) != nullptr) copy.push_back(h);
    }
    return copy;
}

// The vector doesn't give references back by itself. It is cleared so that no destructed handle
// can be used or released again.
void Release(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// Carries out what was decided under stateLock. Hide and Disable call it after leaving that lock,
// with a source reference of their own, so the calls into the source and the participant run
// outside it.
void Apply(TesmoRemoteVideoSink *p, const Decision &d, const ZelRemoteSource *source)
{
    // The sink holds the participant weakly; this strong reference keeps it alive until the
    // function returns. If it is already gone, the constraints and the count are skipped, but
    // show, update and hide still reach the source.
    tesmo::StrongOf<void> participant(&p->participant);
    if (d.kind == Decision::kConstraints && participant.ok())
        TesmoParticipantUpdateVideoSinkConstraints(participant.get(), d.width, d.height, d.interval, source);
    if (d.kind == Decision::kShowPlain) ZelRemoteSourceShow(source, nullptr);
    if (d.kind == Decision::kAuto) ZelRemoteSourceRequestUpdate(source);
    if (d.kind == Decision::kHide) ZelRemoteSourceHide(source);
    // A source no longer asked for statically leaves no sink constraints behind.
    if ((d.kind == Decision::kAuto || d.kind == Decision::kHide) && participant.ok())
        TesmoParticipantRemoveVideoSinkConstraints(participant.get(), &p->id);
    // The sign is what counts: 1 reports a source that became static, -1 one that stopped being
    // static, and 0 reports nothing.
    if (d.staticCount != 0 && participant.ok()) TesmoParticipantUpdateStaticSourceCount(participant.get(), d.staticCount > 0);
}

// Sums up what the streams in the list ask for at this moment. Streams of mode 1 are counted and
// measured, those of mode 2 are only counted, and other modes have no influence.
Scan ScanStreams(TesmoRemoteVideoSink *p)
{
    Scan s;
    tesmo::Locked streams(&p->streamLock);
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
         link = link->next) {
        const TesmoLocalRendererStream *stream = StreamAt(link);
        const ZelInt32 mode = TesmoLocalRendererStreamGetMode(stream);
        if (mode == 2) ++s.autos;
        if (mode != 1) continue;
        ++s.statics;
        // Width and height are maximized separately, so the result may be a size no stream has:
        // 1280x360 and 640x720 give 1280x720.
        s.width = std::max(s.width, TesmoLocalRendererStreamGetWidth(stream));
        s.height = std::max(s.height, TesmoLocalRendererStreamGetHeight(stream));
        // The smallest interval is the highest rate: of 33333333 ns and 66666666 ns the first
        // wins, about 30 frames a second. An interval of 0 beats both.
        s.interval = std::min(s.interval, TesmoLocalRendererStreamGetFrameInterval(stream));
    }
    return s;
}

// Fills the sink step by step and returns false with everything undone if a step fails. It doesn't
// set constructed; the caller does so after success, and Destruct relies on that flag.
bool Build(TesmoRemoteVideoSink *p, const ZelSharedPtr *handle, const ZelRemoteSource *source, const ZelSharedPtr *participant,
           ZelInt32 showState, const char *weakRelease)
{
    tesmo::MakeWeakSelf(&p->self, handle);
    p->allocator = handle->allocator;
    const ZelSource *description = ZelRemoteSourceGetSourceConst(source);
    int built = 0;
    // Undoes the finished steps in reverse order. If copying the id fails, built is 2, so
    // displayName and name are destructed and then the weak self reference is released. A new step
    // that can fail needs its own number here.
    const auto undo = [p, &built, weakRelease]() {
        if (built >= 4) ZelMutexDestruct(&p->stateLock);
        if (built >= 3) ZelStringDestruct(&p->id);
        if (built >= 2) ZelStringDestruct(&p->displayName);
        if (built >= 1) ZelStringDestruct(&p->name);
        tesmo::WeakSelfRelease(&p->self, weakRelease);
        return false;
    };
    if (ZelStringConstructCopy(&p->name, &description->name) == nullptr) return undo();
    built = 1;
    // A participant "Room A" with a source "Desktop" gives "Room A (Desktop)".
    if (ZelStringConstructFormatted(&p->displayName, p->allocator, "%s (%s)", ParticipantName(source), C(&description->name)) == nullptr)
        return undo();
    built = 2;
    if (ZelStringConstructCopy(&p->id, &description->id) == nullptr) return undo();
    built = 3;
    if (ZelMutexConstruct(&p->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    built = 4;
    // The last step that is checked, so undo has no entry for this mutex: when it fails, built is
    // 4 and everything before it is taken down.
    if (ZelMutexConstruct(&p->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
    p->userData = nullptr;
    p->widthMax = p->heightMax = 0;
    // Means that no static stream has set an interval; FillStats reports it as a frame rate of 0.
    p->frameIntervalMin = kNoInterval;
    p->showWidth.store(0);
    p->showHeight.store(0);
    p->showFrameRate.store(0);
    p->showPixelRate.store(0);
    p->showState.store(showState);
    p->enabled = 1;
    // This reference is given back exactly once, by Disable or else by Destruct, and enabled tells
    // which of them still has to do it.
    ZelRemoteSourceCopy(&p->remoteSource, source);
    // The weak reference keeps the sink from holding its participant alive. Without a participant
    // the field is made empty instead of being left unset, because GetParticipant, Apply and
    // Destruct use it in either case.
    if (participant != nullptr && !ZelSharedPtrIsEmpty(participant))
        ZelWeakPtrConstructFromShared(&p->participant, participant);
    else
        ZelSharedPtrConstructEmpty(&p->participant);
    ZelList_TesmoLocalRendererStreamConstruct(&p->streams, p->allocator);
    return true;
}

void Destruct(TesmoRemoteVideoSink *p, const Naming &n, const char *weakRelease)
{
    // A sink whose Build failed has already been undone there; going on would destruct its members
    // a second time.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, n.file, "%sDestruct %s", n.kind, C(&p->displayName));
    // The streams are stopped while the list still holds them, since other holders may keep a
    // stream alive after the list is gone.
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
         link = link->next)
        TesmoLocalRendererStreamStop(StreamAt(link));
    ZelList_TesmoLocalRendererStreamDestruct(&p->streams);
    ZelMutexDestruct(&p->streamLock);
    ZelMutexDestruct(&p->stateLock);
    // After Disable the reference has already been moved out and released.
    if (p->enabled) ZelRemoteSourceRelease(&p->remoteSource);
    p->userData = nullptr;
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->displayName);
    ZelStringDestruct(&p->name);
    ZelWeakPtrRelease(&p->participant, weakRelease);
    tesmo::WeakSelfRelease(&p->self, weakRelease);
}

// Sets the state to 0 under the lock and acts on it afterwards. A second call, or one after
// Disable, returns early, so the static count is taken down only once.
void Hide(TesmoRemoteVideoSink *p, const Naming &n)
{
    Decision d;
    ZelRemoteSource source{};
    {
        tesmo::Locked state(&p->stateLock);
        const ZelInt32 old = p->showState.load();
        if (!p->enabled || old == 0) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, n.file, "%sHide %s", n.kind, C(n.logName(p)));
        p->showState.store(0);
        d.kind = Decision::kHide;
        // Only state 1 was counted as static; going from 2 to 0 hides the source and leaves the
        // count alone.
        if (old == 1) d.staticCount = -1;
        // With a reference of its own, Apply can go on even if another thread disables the sink as
        // soon as the lock is released.
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

// Ends the sink's use of its source for good: enabled is only set in Build, and Hide and FillStats
// return early once it is 0. The streams stay in the list.
void Disable(TesmoRemoteVideoSink *p, const Naming &n)
{
    ZelInt32 old;
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, n.file, "%sDisable %s", n.kind, C(n.logName(p)));
        old = p->showState.exchange(0);
        p->enabled = 0;
        // The reference is moved, not counted again: the member is cleared, and the local handle
        // is now the one to release.
        source = p->remoteSource;
        p->remoteSource = ZelRemoteSource{};
    }
    // A source that was not shown needs no hiding, but its reference is released below in either
    // case.
    if (old != 0) {
        Decision d;
        d.kind = Decision::kHide;
        if (old == 1) d.staticCount = -1;
        Apply(p, d, &source);
    }
    ZelRemoteSourceRelease(&source);
}

// The out handle is set on both paths: to a strong reference that the caller must destruct, or to
// an empty one along with false.
ZelBool GetParticipant(const TesmoRemoteVideoSink *p, ZelSharedPtr *out)
{
    if (ZelWeakPtrLock(&p->participant, out) != nullptr) return true;
    ZelSharedPtrConstructEmpty(out);
    return false;
}

// Works in two phases: matching streams leave the list under streamLock, and the renderer is told
// about them after the lock is released. What remains then decides between hiding the source and a
// new evaluation through streamsChanged.
void RemoveFromRenderer(TesmoRemoteVideoSink *p, const Naming &n, const TesmoLocalRenderer *renderer,
                        void (*streamsChanged)(TesmoRemoteVideoSink *p, const char *streamName))
{
    std::vector<ZelSharedPtr> taken;
    bool empty;
    {
        tesmo::Locked lock(&p->streamLock);
        for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node;
             link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;) {
            // Read before the erase, which takes away the link it is stored in.
            ZelListLink *next = link->next;
            if (renderer != nullptr && TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, n.file, "%sRemoveFromLocalRenderer %s %s %s", n.kind, C(n.logName(p)), n.removeArrow,
                             C(TesmoLocalRendererGetName(renderer)));
                ZelSharedPtr h;
                // The copy keeps the stream alive after the list drops its own handle, for the
                // call to the renderer further down.
                if (ZelSharedPtrConstructCopy(&h, StreamAt(link)) != nullptr) taken.push_back(h);
                ZelListIterator_TesmoLocalRendererStream it;
                it.node = link;
                ZelList_TesmoLocalRendererStreamErase(&p->streams, it);
            }
            link = next;
        }
        // Also true when the list was empty from the start and nothing was removed; Hide then
        // returns early if the state is already 0.
        empty = ZelList_TesmoLocalRendererStreamSize(&p->streams) == 0;
    }
    for (const ZelSharedPtr &s : taken) TesmoLocalRendererRemoveStream(renderer, &s);
    const bool removed = !taken.empty();
    Release(taken);
    if (empty) {
        {
            tesmo::Locked state(&p->stateLock);
            // The old maxima must not survive. StreamChange asks the source for a size only if it
            // differs from the stored one, so a new 1280x720 stream after a removed one of the
            // same size would otherwise send no request.
            p->widthMax = p->heightMax = 0;
            p->frameIntervalMin = kNoInterval;
        }
        SetSinkConfiguration(p, 0, 0, 0, 0);
        Hide(p, n);
    } else if (removed) {
        // The streams left decide now: a static stream gone leaves the maxima, or the source's
        // static request, of a stream that no longer exists otherwise.
        streamsChanged(p, "");
    }
}

// Moves the first stream found in that renderer and returns the renderer's answer; further matches
// are not touched. The position is set with streamLock held. Without a match it logs a warning and
// returns false.
ZelBool SetPositionInRenderer(TesmoRemoteVideoSink *p, const Naming &n, const TesmoLocalRenderer *renderer, ZelInt32 x, ZelInt32 y,
                              ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval)
{
    tesmo::Locked lock(&p->streamLock);
    for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node; link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node;
         link = link->next) {
        if (!TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) continue;
        ZEL_LOG_INFO(tesmoClientLogCategory, n.file, "%sSetPositionInLocalRenderer %s > %s", n.kind, C(&p->displayName),
                     C(TesmoLocalRendererGetName(renderer)));
        return TesmoLocalRendererSetStreamPosition(StreamAt(link), x, y, width, height, frameInterval);
    }
    ZEL_LOG_WARNING(tesmoClientLogCategory, n.file, "%sSetPositionInLocalRenderer Unable to find stream for %s > %s", n.kind, C(&p->displayName),
                    renderer != nullptr && !ZelSharedPtrIsEmpty(renderer) ? C(TesmoLocalRendererGetName(renderer)) : "");
    return false;
}

// Only records the values for FillStats and asks nothing of the source. The four stores are
// separate, so a reader on another thread can see new and old values mixed.
void SetSinkConfiguration(TesmoRemoteVideoSink *p, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate, ZelUint64 pixelRate)
{
    p->showWidth.store(width);
    p->showHeight.store(height);
    p->showFrameRate.store(frameRate);
    p->showPixelRate.store(pixelRate);
}

// Renders from a snapshot, so no lock is held while a stream draws. A stream removed in the
// meantime may still get this one frame; its copied handle keeps it alive until then.
void Render(TesmoRemoteVideoSink *p, const ZelVideoFrame *frame)
{
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) TesmoLocalRendererStreamRenderFrame(&s, frame);
    Release(streams);
}

// Returns false, with stats untouched, only for a disabled sink. If the source can't be copied or
// has no statistics, those fields keep the values the caller put there, while names, maxima and
// show values are still filled in.
bool FillStats(TesmoRemoteVideoSink *p, TesmoRemoteVideoSourceStats *stats)
{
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
            TesmoStatsAssignCodecName_(&stats->codecName, &ZelMediaGetImpl(&decoder)->name);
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
            // Guarded so that the difference can't go below zero: 100 sequenced and 97 in order
            // give 3, while 97 and 100 give 0.
            stats->receiveNetworkPacketsReordered =
                received.sequencedPackets > received.inOrderPackets ? received.sequencedPackets - received.inOrderPackets : 0;
        }
        ZelRemoteSourceRelease(&source);
    }
    ZelStringAssign(&stats->name, &p->name);
    ZelStringAssign(&stats->id, &p->id);
    // 0 for an interval of 0 and without a static stream.
    stats->maxStreamFrameRate = interval == kNoInterval || interval <= 0 ? 0 : ZelUint32(1000000000LL / interval);
    stats->showWidth = p->showWidth.load();
    stats->showHeight = p->showHeight.load();
    stats->showFrameRate = p->showFrameRate.load();
    stats->showPixelRate = p->showPixelRate.load();
    return true;
}

// A stream without statistics adds no entry, and a failed append is ignored, so the vector may
// grow by fewer entries than there are streams.
void AppendStreamStats(TesmoRemoteVideoSink *p, ZelVector_TesmoLocalRendererStreamStats *stats)
{
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) {
        TesmoLocalRendererStreamStats one;
        TesmoLocalRendererStreamStatsConstruct(&one, p->allocator);
        if (TesmoLocalRendererGetStreamStats(&s, &one)) (void)ZelVector_TesmoLocalRendererStreamStatsPushBack(stats, &one);
        TesmoLocalRendererStreamStatsDestruct(&one);
    }
    Release(streams);
}

} // namespace tesmo::sink
