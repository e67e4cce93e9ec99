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

namespace tesmo_remote_window_share {

using namespace tesmo::sink;

constexpr char kFile[] = "TesmoClient/TesmoRemoteWindowShare";
constexpr char kWeakRelease[] = "TesmoRemoteWindowShareImplDestruct";

// The cast is unchecked: the handle must hold a window share, since an empty one would give a null
// pointer that the callers use at once.
TesmoRemoteWindowShareImpl *P(const TesmoRemoteWindowShare *s) { return static_cast<TesmoRemoteWindowShareImpl *>(s->object); }

const ZelString *LogName(const TesmoRemoteVideoSink *p) { return &p->name; }
// Supplies the texts for the shared functions' log lines. The first one is put in front of the
// action, so hiding is logged as "TesmoRemoteWindowShareHide" followed by the source name; the
// last one stands between share and renderer on removal.
constexpr Naming kNaming = {"TesmoRemoteWindowShare", kFile, LogName, "<"};

// Evaluates all streams anew instead of tracking the one that changed, so it can be called after
// any change; streamName is used only for logging. The decision is made under stateLock and
// carried out by Apply after the lock is released.
void StreamChange(TesmoRemoteWindowShareImpl *p, const char *streamName)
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
        // Static streams win over automatic ones: one static and two automatic streams give 1,
        // only automatic ones give 2, and neither kind gives 0.
        const ZelInt32 next = scan.statics > 0 ? 1 : scan.autos > 0 ? 2 : 0;
        p->showState.store(next);
        p->widthMax = width;
        p->heightMax = height;
        p->frameIntervalMin = interval;
        if (next == 1) {
            // A change of the interval alone sends nothing.
            if (width != oldWidth || height != oldHeight) {
                // Constraints need all three values. With 1280x720 and 33333333 ns they are sent
                // and fpsMax is logged as 30; the check for 0 also protects that division.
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
                    // With a width, height or interval of 0 the source is shown without any
                    // limits, for example when one of the static streams has an interval of 0.
                    d.kind = Decision::kShowPlain;
                }
            }
            // Counted only on entering the static state; a size change while already static leaves
            // the count as it is.
            if (oldState != 1) d.staticCount = 1;
        } else if (next == 2) {
            // Already automatic, so a further automatic stream changes nothing for the source.
            if (oldState == 2) return;
            // Leaving the static state takes back the count that was added on entering it.
            if (oldState == 1) d.staticCount = -1;
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged hide static %s %s show dynamic", C(&p->displayName), streamName);
            d.kind = Decision::kAuto;
        } else {
            if (oldState == 0) return;
            if (oldState == 1) d.staticCount = -1;
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "SinkConfigChanged hide static %s %s hide dynamic", C(&p->displayName), streamName);
            d.kind = Decision::kHide;
        }
        // Reached, for example, when a second static stream is no larger than the first: the state
        // and the maxima are the same, so there is nothing to send.
        if (d.kind == Decision::kNothing && d.staticCount == 0) return;
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) return;
    }
    Apply(p, d, &source);
    ZelRemoteSourceRelease(&source);
}

// Gives StreamChange the signature that RemoveFromRenderer expects. The downcast holds because the
// sink passed in there comes from P.
void StreamsChanged(TesmoRemoteVideoSink *p, const char *streamName) { StreamChange(static_cast<TesmoRemoteWindowShareImpl *>(p), streamName); }

// A function of the exact type that ConstructObject takes as a template argument, with this
// class's names filled in.
void Destruct(TesmoRemoteWindowShareImpl *p) { tesmo::sink::Destruct(p, kNaming, kWeakRelease); }

// The share starts in state 0, so nothing is asked of the source until a stream is added.
bool Build(TesmoRemoteWindowShareImpl *p, const ZelSharedPtr *handle, const ZelRemoteSource *source, const ZelSharedPtr *participant)
{
    if (!tesmo::sink::Build(p, handle, source, participant, 0, kWeakRelease)) return false;
    // Set only after the shared part succeeded; until then Destruct has to leave the object alone,
    // because a failed Build has already cleaned up.
    p->constructed = 1;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteWindowShareConstruct %s", C(&p->displayName));
    return true;
}

} // namespace tesmo_remote_window_share

using namespace tesmo_remote_window_share;

extern "C" {
ZEL_VECTOR_DEFINE(TesmoRemoteWindowShare, tesmo::HandleTraits, "TesmoClient/TesmoRemoteWindowShare")

TesmoRemoteWindowShare *TesmoRemoteWindowShareConstruct(TesmoRemoteWindowShare *share, const ZelRemoteSource *source,
                                                        const ZelSharedPtr *participant, ZelAllocator *allocator)
{
    // Build reads the name and id from the source's description without checking it, so a missing
    // one has to be caught here. The caller gets an empty handle and null.
    if (source == nullptr || ZelRemoteSourceGetSourceConst(source) == nullptr) {
        ZelSharedPtrConstructEmpty(share);
        return nullptr;
    }
    // The new handle h is passed on to Build, which makes the share's weak reference to itself
    // from it.
    return tesmo::ConstructObject<TesmoRemoteWindowShareImpl, Destruct>(
        share, allocator, [&](TesmoRemoteWindowShareImpl *p, const ZelSharedPtr *h) { return Build(p, h, source, participant); });
}

void TesmoRemoteWindowShareDisable(const TesmoRemoteWindowShare *share) { tesmo::sink::Disable(P(share), kNaming); }

// The string belongs to the share: it is set once in Build and lives until the share is
// destructed, so the caller must not destruct it. The same goes for the id and the display name.
const ZelString *TesmoRemoteWindowShareGetName(const TesmoRemoteWindowShare *share) { return &P(share)->name; }
const ZelString *TesmoRemoteWindowShareGetId(const TesmoRemoteWindowShare *share) { return &P(share)->id; }
const ZelString *TesmoRemoteWindowShareGetDisplayName(const TesmoRemoteWindowShare *share) { return &P(share)->displayName; }
// The share only stores the pointer and never frees what it points to; the caller has to keep it
// valid and to order reads and writes between threads, as no lock is taken.
void TesmoRemoteWindowShareSetUserData(TesmoRemoteWindowShare *share, void *userData) { P(share)->userData = userData; }
void *TesmoRemoteWindowShareGetUserData(const TesmoRemoteWindowShare *share) { return P(share)->userData; }

ZelInt32 TesmoRemoteWindowShareGetShowState_(const TesmoRemoteWindowShare *share) { return P(share)->showState.load(); }

ZelBool TesmoRemoteWindowShareGetParticipant(const TesmoRemoteWindowShare *share, ZelSharedPtr *out) { return GetParticipant(P(share), out); }

// Leaves the work to AddToRenderer and supplies what is special to a share: how a device is made
// from it, and the evaluation through StreamChange for a stream. Both lambdas capture locals by
// reference, so they must not be kept beyond this call.
ZelUintPtr TesmoRemoteWindowShareAddToLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    return AddToRenderer(
        p, kNaming, renderer, 1, TesmoRemoteWindowShareStreamChangeCallback,
        [&](TesmoDevice *device) { return TesmoDeviceConstructFromRemoteWindowShare(device, share, p->allocator) != nullptr; },
        [&](const TesmoLocalRendererStream *stream) { StreamChange(p, C(TesmoLocalRendererStreamGetName(stream))); });
}

// True even if the share had no stream in that renderer; the result doesn't tell whether something
// was removed.
ZelBool TesmoRemoteWindowShareRemoveFromLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer)
{
    RemoveFromRenderer(P(share), kNaming, renderer, StreamsChanged);
    return true;
}

ZelBool TesmoRemoteWindowShareSetPositionInLocalRenderer(const TesmoRemoteWindowShare *share, const TesmoLocalRenderer *renderer, ZelInt32 x,
                                                         ZelInt32 y, ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval)
{
    return SetPositionInRenderer(P(share), kNaming, renderer, x, y, width, height, frameInterval);
}

// The values show up in the statistics only; the size requested from the source comes from the
// static streams. They are reset to 0 when a removal leaves no stream.
void TesmoRemoteWindowShareSetSinkConfiguration(const TesmoRemoteWindowShare *share, ZelUint32 showWidth, ZelUint32 showHeight,
                                                ZelUint32 showFrameRate, ZelUint64 showPixelRate)
{
    SetSinkConfiguration(P(share), showWidth, showHeight, showFrameRate, showPixelRate);
}

// Neither the show state nor enabled is consulted: a frame that arrives goes to the streams in the
// list at that moment.
void TesmoRemoteWindowShareMediaReceived(const TesmoRemoteWindowShare *share, const ZelVideoFrame *frame) { Render(P(share), frame); }

// The data pointer must be the TesmoRemoteWindowShareImpl itself, since the cast from void can't
// adjust or check it. A null or empty stream is accepted because its name is needed only for the
// log.
void TesmoRemoteWindowShareStreamChangeCallback(const TesmoLocalRendererStream *stream, void *data)
{
    StreamChange(static_cast<TesmoRemoteWindowShareImpl *>(data),
                 stream != nullptr && !ZelSharedPtrIsEmpty(stream) ? C(TesmoLocalRendererStreamGetName(stream)) : "");
}

ZelBool TesmoRemoteWindowShareGetStats(const TesmoRemoteWindowShare *share, TesmoRemoteVideoSourceStats *stats)
{
    TesmoRemoteWindowShareImpl *p = P(share);
    // A disabled share ends here, before any stream entry is added.
    if (!FillStats(p, stats)) return false;
    // Entries are appended to what the vector already holds, so a stats object used twice without
    // being cleared lists its streams twice.
    AppendStreamStats(p, &stats->localRendererStreams);
    return true;
}

} // extern "C"
