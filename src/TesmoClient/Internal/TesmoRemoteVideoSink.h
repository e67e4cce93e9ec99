// What a remote camera and a remote window share have in common: a participant's video source,
// the local renderer streams that show it, how those streams decide the way the source is asked
// for, and the statistics of what arrives. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_REMOTE_VIDEO_SINK_H
#define TESMO_CLIENT_INTERNAL_TESMO_REMOTE_VIDEO_SINK_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "Client/ZelRemoteParticipant.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"

struct TesmoRemoteVideoSink {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    /* Weak: the participant holds its sinks, a strong handle back would keep both alive. */
    ZelSharedPtr participant;
    ZelAllocator *allocator;
    ZelString name;
    ZelString displayName; /* "participant (source)": the text of the log records */
    ZelString id;
    void *userData;
    ZelUint32 widthMax, heightMax; /* under stateLock */
    ZelInt64 frameIntervalMin;     /* under stateLock; INT64_MAX without a static stream */
    std::atomic<ZelUint32> showWidth, showHeight, showFrameRate;
    std::atomic<ZelUint64> showPixelRate;
    std::atomic<ZelInt32> showState; /* 0 off, 1 static, 2 auto; written under stateLock */
    ZelUint8 enabled;                /* under stateLock */
    ZelMutex stateLock;              /* recursive; before streamLock */
    ZelRemoteSource remoteSource;    /* strong while enabled */
    ZelMutex streamLock;             /* recursive: the list */
    ZelList_TesmoLocalRendererStream streams;
};

namespace tesmo::sink {

constexpr ZelInt64 kNoInterval = INT64_MAX;

inline const char *C(const ZelString *s) { return ZelStringCStr(s); }
inline const TesmoLocalRendererStream *StreamAt(ZelListLink *link)
{
    return &reinterpret_cast<ZelListNode_TesmoLocalRendererStream *>(link)->element;
}
/* The name of the participant that sends the source ("" without one). */
const char *ParticipantName(const ZelRemoteSource *source);

/* A copy of the stream handles, for calls made without the stream lock; Release gives them back. */
std::vector<ZelSharedPtr> Streams(TesmoRemoteVideoSink *p);
void Release(std::vector<ZelSharedPtr> &handles);

/* What a change of the show state asks of the source and the participant, done after the state
   lock: the client's show, hide and constraint calls take the call's locks, whose events take
   ours. */
struct Decision {
    enum Kind { kNothing, kConstraints, kShowPlain, kAuto, kHide } kind = kNothing;
    int staticCount = 0; /* +1 or -1 */
    ZelUint32 width = 0, height = 0;
    ZelInt64 interval = 0;
};
void Apply(TesmoRemoteVideoSink *p, const Decision &d, const ZelRemoteSource *source);

/* The streams as they stand: static and automatic counts, the largest static size and the
   shortest static frame interval (kNoInterval without a static stream). */
struct Scan {
    int statics = 0, autos = 0;
    ZelUint32 width = 0, height = 0;
    ZelInt64 interval = kNoInterval;
};
Scan ScanStreams(TesmoRemoteVideoSink *p);

/* The log records' words: the object's kind ("TesmoRemoteCamera"), the file, and which of its
   texts names it in each record. */
struct Naming {
    const char *kind;
    const char *file;
    const ZelString *(*logName)(const TesmoRemoteVideoSink *p); /* Hide, Disable, Add, Remove */
    const char *removeArrow;                                    /* "<" or ">" */
};

/* Members in order with the weak self-reference first; false, everything undone, on failure. The
   show state starts as given; the caller sets its own members and the constructed flag. */
bool Build(TesmoRemoteVideoSink *p, const ZelSharedPtr *handle, const ZelRemoteSource *source, const ZelSharedPtr *participant,
           ZelInt32 showState, const char *weakRelease);
void Destruct(TesmoRemoteVideoSink *p, const Naming &n, const char *weakRelease);

/* Hides the source once no renderer shows it. */
void Hide(TesmoRemoteVideoSink *p, const Naming &n);
/* Ends the use of the source (hidden when shown, sink constraints withdrawn, handle given back);
   a second call does nothing. */
void Disable(TesmoRemoteVideoSink *p, const Naming &n);

ZelBool GetParticipant(const TesmoRemoteVideoSink *p, ZelSharedPtr *out);

/* Adds a stream of the sink to the renderer (its id; the existing stream's when the renderer has
   one already; 0 on failure, the sink as it was). makeDevice(device) constructs the device the
   renderer shows; added(stream) runs once the renderer holds it (the show state follows there). */
template <typename MakeDevice, typename Added>
ZelUintPtr AddToRenderer(TesmoRemoteVideoSink *p, const Naming &n, const TesmoLocalRenderer *renderer, ZelInt32 mode,
                         TesmoLocalRendererStreamChangeCallback callback, MakeDevice &&makeDevice, Added &&added);
/* Removes the sink's streams from the renderer; once none is left the maxima and the granted
   sizes go and the source is hidden, else the streams left decide (stateChanged). */
void RemoveFromRenderer(TesmoRemoteVideoSink *p, const Naming &n, const TesmoLocalRenderer *renderer,
                        void (*streamsChanged)(TesmoRemoteVideoSink *p, const char *streamName));
ZelBool SetPositionInRenderer(TesmoRemoteVideoSink *p, const Naming &n, const TesmoLocalRenderer *renderer, ZelInt32 x, ZelInt32 y,
                              ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval);
void SetSinkConfiguration(TesmoRemoteVideoSink *p, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate, ZelUint64 pixelRate);
/* Hands a decoded picture to every stream (the list copied, the streams called without a lock). */
void Render(TesmoRemoteVideoSink *p, const ZelVideoFrame *frame);
/* The source's statistics but the show state's text and the streams'; false when disabled. */
bool FillStats(TesmoRemoteVideoSink *p, TesmoRemoteVideoSourceStats *stats);
/* Appends each stream's statistics. */
void AppendStreamStats(TesmoRemoteVideoSink *p, ZelVector_TesmoLocalRendererStreamStats *stats);

template <typename MakeDevice, typename Added>
ZelUintPtr AddToRenderer(TesmoRemoteVideoSink *p, const Naming &n, const TesmoLocalRenderer *renderer, ZelInt32 mode,
                         TesmoLocalRendererStreamChangeCallback callback, MakeDevice &&makeDevice, Added &&added)
{
    if (renderer == nullptr || ZelSharedPtrIsEmpty(renderer)) return 0;
    ZelSharedPtr participant;
    GetParticipant(p, &participant);
    const ZelSharedPtr *who = ZelSharedPtrIsEmpty(&participant) ? nullptr : &participant;
    TesmoLocalRendererStream stream;
    TesmoDevice device;
    {
        tesmo::Locked lock(&p->streamLock);
        for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node;
             link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node; link = link->next) {
            if (!TesmoLocalRendererStreamIsInRenderer(StreamAt(link), renderer)) continue;
            ZelSharedPtrDestruct(&participant);
            return TesmoLocalRendererStreamGetId(StreamAt(link));
        }
        ZEL_LOG_INFO(tesmoClientLogCategory, n.file, "%sAddToLocalRenderer %s > %s", n.kind, C(n.logName(p)),
                     C(TesmoLocalRendererGetName(renderer)));
        if (!makeDevice(&device)) {
            ZelSharedPtrDestruct(&participant);
            return 0;
        }
        const bool made = TesmoLocalRendererStreamConstruct(&stream, renderer, who, &device, mode, callback, p, p->allocator) != nullptr;
        const bool listed = made && ZelList_TesmoLocalRendererStreamPushBack(&p->streams, &stream);
        if (!listed) {
            if (made) ZelSharedPtrDestruct(&stream);
            TesmoDeviceDestruct(&device);
            ZelSharedPtrDestruct(&participant);
            return 0;
        }
    }
    // The renderer's own locks are taken without ours.
    const bool shown = TesmoLocalRendererAddStream(renderer, &stream, who, &device);
    TesmoDeviceDestruct(&device);
    ZelSharedPtrDestruct(&participant);
    if (!shown) {
        // A refused stream leaves the sink as it was.
        {
            tesmo::Locked lock(&p->streamLock);
            for (ZelListLink *link = ZelList_TesmoLocalRendererStreamBegin(&p->streams).node;
                 link != ZelList_TesmoLocalRendererStreamEnd(&p->streams).node; link = link->next) {
                if (StreamAt(link)->object != stream.object) continue;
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
    added(&stream);
    const ZelUintPtr id = TesmoLocalRendererStreamGetId(&stream);
    ZelSharedPtrDestruct(&stream);
    return id;
}

} // namespace tesmo::sink

#endif
