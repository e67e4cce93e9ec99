// What the two share sources (a screen's local monitor and an application window's local window
// share) have in common: the streams that carry them to the conference and to the application's
// views, the constraints the conference's resource manager receives for them, the choice of the
// capture's frame interval from those streams, and the last captured frame. Each share embeds one
// core and describes its differences in a kind record. Internal (C++ only).
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SHARE_CORE_H
#define TESMO_CLIENT_INTERNAL_TESMO_SHARE_CORE_H

#include "Client/ZelResourceManagerRecords.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "Video/Common/ZelVideoFrame.h"

/* The capture interval of a share until something else is chosen: three frames a second. */
#define TESMO_SHARE_DEFAULT_CAPTURE_INTERVAL 333333333LL
/* The frame-interval range of a share's default constraints: one frame in 5 s to 5 a second. */
#define TESMO_SHARE_DEFAULT_MAX_FRAME_INTERVAL 5000000000LL
#define TESMO_SHARE_DEFAULT_MIN_FRAME_INTERVAL 200000000LL

struct TesmoShareCore;

/* What differs between the twins. */
struct TesmoShareKind {
    const char *prefix; /* "TesmoLocalMonitor", "TesmoLocalWindowShare": the log texts' first word */
    TesmoEndpointLocalKind_ kind;
    TesmoAsyncFunction reconfigureTask;
    /* The monitor replaces its default constraints when both dimensions change, the window share
       when either does. */
    bool eitherDimension;
    TesmoDevice *(*makeDevice)(TesmoDevice *device, const ZelSharedPtr *share, ZelAllocator *allocator);
    /* Called with the capturer lock held. */
    bool (*available)(TesmoShareCore *core);
    bool (*start)(TesmoShareCore *core, ZelInt64 frameInterval);
    void (*stop)(TesmoShareCore *core);
    /* The size of the default constraints of a new conference stream: the screen's or window's
       rectangle; 0 by 0 while unavailable. Called with the capturer lock held. */
    void (*sourceSize)(TesmoShareCore *core, ZelUint32 *width, ZelUint32 *height);
};

struct TesmoShareCore {
    const TesmoShareKind *kind;
    tesmo::WeakSelf *self;  /* the share's weak self reference */
    ZelSharedPtr *endpoint; /* weak */
    ZelAllocator *allocator;
    const ZelString *setterText;   /* setters' and default-constraints log records: monitor name, application name */
    const ZelString *reconfigText; /* reconfiguration log records: the share's id */
    const ZelString *rendererText; /* renderer log records and the conference stream's name */
    ZelMutex *capturerLock;        /* the share's own (recursive): started, availability, capturer calls */
    ZelUint8 started;              /* capturerLock */
    ZelInt64 captureInterval;      /* plain word */
    ZelMutex listLock;             /* recursive: both stream lists and defaultConstraints */
    /* One hand-out of a constraints record to the conference streams at a time, so that they end
       with the record applied last; the streams are called without the list lock, since the
       client layer they reach may call back into the share's renderer operations. */
    ZelMutex handOutLock;
    ZelUint8 defaultConstraints;
    ZelUint32 lastWidth, lastHeight, frameCount; /* written by the capture thread */
    ZelList_TesmoRemoteRendererStream remoteStreams;
    ZelList_TesmoLocalRendererStream localStreams;
    ZelMutex frameLock; /* recursive: currentFrame and dataUri */
    ZelVideoFrame currentFrame;
    ZelString dataUri;
};

extern "C" {

/* Frame rate of an interval for log texts: 10^9 / interval in integer division, 0 for 0. */
ZelInt64 TesmoShareFrameRate_(ZelInt64 frameInterval);
/* The three constraint records (preference 9, operating mode 2, 2, 1, 1); false, nothing held,
   when memory fails. A discrete record has one capability, width and height divided by the scale
   factor (truncated), unless the factor is not finite, not above 0 or makes a size too large. */
ZelBool TesmoShareBuildBounds_(ZelVideoSourceConstraints *out, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval, ZelUint32 maxWidth,
                               ZelUint32 minWidth, ZelUint32 maxHeight, ZelUint32 minHeight, ZelAllocator *allocator);
ZelBool TesmoShareBuildDiscrete_(ZelVideoSourceConstraints *out, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval, ZelUint32 width,
                                 ZelUint32 height, float scaleFactor, ZelAllocator *allocator);
ZelBool TesmoShareBuildCleared_(ZelVideoSourceConstraints *out, ZelAllocator *allocator);
ZelBool TesmoShareBuildDefault_(ZelVideoSourceConstraints *out, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator);
/* A frame's size in screen units: divided by its "screenScaleFactorX" and "screenScaleFactorY"
   properties where present (and finite and above 0), truncated. */
void TesmoShareScreenUnits_(const ZelVideoFrame *frame, ZelUint32 *width, ZelUint32 *height);

/* The core's locks, lists, frame and text (false, nothing held, when a lock cannot be made), and
   their end (the lists' handles released; the streams are neither disabled nor removed). */
ZelBool TesmoShareCoreConstruct(TesmoShareCore *core, const TesmoShareKind *kind, tesmo::WeakSelf *self, ZelSharedPtr *endpoint,
                                ZelMutex *capturerLock, ZelAllocator *allocator);
void TesmoShareCoreDestruct(TesmoShareCore *core);

/* The renderer operations of both shares (share: the share's handle). */
ZelBool TesmoShareAddToRemoteRenderer(TesmoShareCore *core, const ZelSharedPtr *share, const TesmoRemoteRenderer *renderer);
ZelBool TesmoShareRemoveFromRemoteRenderer(TesmoShareCore *core, const ZelSharedPtr *share, const TesmoRemoteRenderer *renderer);
ZelUintPtr TesmoShareAddToLocalRenderer(TesmoShareCore *core, const ZelSharedPtr *share, const TesmoLocalRenderer *renderer);
ZelBool TesmoShareRemoveFromLocalRenderer(TesmoShareCore *core, const ZelSharedPtr *share, const TesmoLocalRenderer *renderer);

/* The constraint setters; the record goes to every conference stream or, without one but with a
   view, a reconfiguration is requested. */
ZelBool TesmoShareSetBoundsConstraints(TesmoShareCore *core, const ZelSharedPtr *share, ZelInt64 maxFrameInterval,
                                       ZelInt64 minFrameInterval, ZelUint32 maxWidth, ZelUint32 minWidth, ZelUint32 maxHeight,
                                       ZelUint32 minHeight);
ZelBool TesmoShareSetDiscreteConstraints(TesmoShareCore *core, const ZelSharedPtr *share, ZelInt64 maxFrameInterval,
                                         ZelInt64 minFrameInterval, ZelUint32 width, ZelUint32 height, float scaleFactor);
void TesmoShareClearConstraints(TesmoShareCore *core, const ZelSharedPtr *share);

/* Queues the kind's reconfiguration task with "pointer" = a copy of share; false when the
   endpoint is gone or the task was not queued. */
ZelBool TesmoShareReconfigureAsync(TesmoShareCore *core, const ZelSharedPtr *share);
/* The task's work for a share (the handle copy is the caller's). */
void TesmoShareReconfigure(TesmoShareCore *core);

/* The frame path's common steps: the size in screen units, new default constraints when the
   size changed by the kind's rule, the counters. */
void TesmoShareNoteFrameSize(TesmoShareCore *core, const ZelSharedPtr *share, const ZelVideoFrame *frame);
/* The frame to every conference stream, then to every view (under the list lock, no copy). */
void TesmoShareDeliver(TesmoShareCore *core, const ZelVideoFrame *frame);
/* The current frame's replacement (a new reference, under the frame lock). */
void TesmoShareSetCurrentFrame(TesmoShareCore *core, const ZelVideoFrame *frame);

/* The streams' records of the statistics. */
void TesmoShareFillStreamStats(TesmoShareCore *core, TesmoLocalVideoSourceStats *stats);
/* Encodes the frame into the core's data URI and copies it into out, under the frame lock; false
   (out unchanged) when the encoding fails. */
ZelBool TesmoShareEncodePreview(TesmoShareCore *core, const ZelVideoFrame *frame, ZelString *out);

/* An asynchronous preview task of a share or monitor: queued on the endpoint (kept weak) with
   "pointer" = a copy of handle, the bounds and the completion; false when the endpoint is gone or
   the task was not queued. ReadPreviewTask takes the four back; false when one is missing. */
ZelBool TesmoShareQueuePreviewTask(const ZelSharedPtr *endpoint, ZelAllocator *allocator, const ZelSharedPtr *handle,
                                   TesmoAsyncFunction task, ZelUint32 maxWidth, ZelUint32 maxHeight, void *onComplete);
ZelBool TesmoShareReadPreviewTask(ZelProperties *properties, ZelSharedPtr **handle, ZelUint32 *maxWidth, ZelUint32 *maxHeight,
                                  void **onComplete);

/* For tests: the started flag under the capturer lock, and the number of each kind of stream. */
ZelBool TesmoShareIsStarted_(TesmoShareCore *core);
ZelSizeT TesmoShareRemoteStreamCount_(TesmoShareCore *core);
ZelSizeT TesmoShareLocalStreamCount_(TesmoShareCore *core);
/* A new handle of the conference stream of the renderer; false (empty) when there is none. */
ZelBool TesmoShareGetRemoteRendererStream_(TesmoShareCore *core, const TesmoRemoteRenderer *renderer, TesmoRemoteRendererStream *out);

} // extern "C"

#endif
