// The remote renderer's records and the operations its room or call, its video sources and the
// resource manager's configuration path use. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_REMOTE_RENDERER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_REMOTE_RENDERER_INTERNAL_H

#include <atomic>

#include "Client/ZelLocalSource.h"
#include "Client/ZelResourceManager.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteRenderer.h"
#include "Video/Common/ZelVideoFrame.h"

/* The resource manager's choice for one source, as the stream stores it. */
typedef ZelVideoSourceConfigChange ZelEncoderConfiguration;

/* How the owning room or call makes the local source of a new stream of one of its senders. */
typedef ZelLocalSource *(*TesmoRemoteRendererMakeSource_)(void *data, ZelLocalSource *out, const char *name,
                                                          ZelSourceType type, ZelAllocator *allocator);

struct TesmoRemoteRendererImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *userData;
    ZelString id;
    ZelString name;
    ZelUint8 enabled; /* under lock */
    ZelMutex lock;    /* recursive: enabled, and every hand-off of a frame or stop of a source */
    /* Weak: the room or the call whose sink this is (empty until set); ownerIsRoom tells which. */
    ZelSharedPtr owner;
    ZelUint8 ownerIsRoom;
    TesmoRemoteRendererMakeSource_ makeSource; /* under lock; NULL until the owner sets it */
    void *makeSourceData;
    /* The records of the streams that exist (TesmoRemoteRendererStreamImpl *), under streamsLock:
       the resource manager's reports name a stream by its source, and are looked up here. The
       reports come from the encoders' pacing with their locks held, while frames reach the
       encoders under `lock`: streamsLock is taken alone, with nothing called under it. */
    ZelVector_ZelVoidPtr streams;
    ZelMutex streamsLock;
};

/* The encoder of a stream's source, as the configuration path sees it: the payload name it was
   chosen for and the plug-in instance. */
typedef struct TesmoRemoteRendererEncoder_ {
    const char *payloadName; /* NULL reads as empty */
    void *plugIn;
} TesmoRemoteRendererEncoder_;

/* What applies a configuration to an encoder of a payload; each call may be NULL. */
typedef struct TesmoRemoteRendererEncoderCalls_ {
    ZelBool (*setOperatingMode)(void *plugIn, const ZelResourceManagerOperatingMode *mode);
    ZelBool (*setMaxThreads)(void *plugIn, ZelUint32 threads);
    ZelBool (*setMinBitrate)(void *plugIn, ZelUint32 bitsPerSecond);
} TesmoRemoteRendererEncoderCalls_;

/* The three encoder families the streams configure. */
typedef struct TesmoRemoteRendererEncoderTable_ {
    TesmoRemoteRendererEncoderCalls_ h264Svc; /* "H264-SVC" and "H264" */
    TesmoRemoteRendererEncoderCalls_ vp9;     /* "VP9" and "preVP9" (the name the endpoint offers it under) */
    TesmoRemoteRendererEncoderCalls_ vp8;     /* "VP8": threads only */
} TesmoRemoteRendererEncoderTable_;

/* Where a stream's frames go: the local source's send, unless a test hands its own. */
typedef ZelInt (*TesmoRemoteRendererSendFrame_)(void *data, const ZelLocalSource *source, const ZelVideoFrame *frame);

struct TesmoRemoteRendererStreamImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    ZelString name;
    TesmoRemoteRenderer renderer;
    ZelLocalSource localSource;
    ZelUint32 sourceType; /* 2 camera video, 3 share */
    std::atomic<ZelUint8> enabled;
    /* Shared between the configuration path and the frame path without a lock. */
    std::atomic<ZelUint32> maxWidth, maxHeight;
    std::atomic<ZelInt64> frameIntervalLimit;
    std::atomic<ZelUint32> lastWidth, lastHeight;
    std::atomic<ZelInt64> nextDueTime; /* of the next frame under the rate limit; max: none yet */
    std::atomic<ZelUint32> framesDropped;
    ZelMutex configurationLock; /* the stored configuration */
    ZelEncoderConfiguration configuration;
    ZelUint8 configurationReceived;
    TesmoRemoteRendererSendFrame_ send;
    void *sendData;
    /* The list of every renderer's live streams (TesmoRemoteRendererStreamFindByWord_). */
    ZelUint8 live;
    TesmoRemoteRendererStreamImpl *liveNext, *livePrev;
};

extern "C" {

/* Remembers a weak reference to the owning room (isRoom) or call; set once, after construction. */
void TesmoRemoteRendererSetOwner_(TesmoRemoteRenderer *sink, const ZelSharedPtr *owner, ZelBool isRoom);
/* The owner's weak reference, or NULL when the owner is of the other kind. */
const ZelSharedPtr *TesmoRemoteRendererGetRoom(const TesmoRemoteRenderer *sink);
const ZelSharedPtr *TesmoRemoteRendererGetCall(const TesmoRemoteRenderer *sink);

/* A renderer named after its room's or call's id. NULL, nothing held, on failure. */
TesmoRemoteRenderer *TesmoRemoteRendererConstruct_(TesmoRemoteRenderer *renderer, const ZelString *ownerId,
                                                   ZelAllocator *allocator);
/* A stream of the renderer over a local source its room or call made for it; the stream
   registers the source (status 0). NULL, nothing kept, when the renderer is disabled, memory
   fails or the registration does. */
TesmoRemoteRendererStream *TesmoRemoteRendererStreamConstruct_(TesmoRemoteRendererStream *stream,
                                                               const TesmoRemoteRenderer *renderer, const char *name,
                                                               ZelUint32 sourceType, const ZelLocalSource *localSource,
                                                               ZelAllocator *allocator);
/* A stream over a local source of the type that the owner's maker makes, for a device that sends
   itself through the renderer (a camera), with what the device can deliver (NULL: nothing asked).
   NULL, nothing kept, when the renderer is disabled, has no maker, the maker fails, memory fails
   or the registration does. */
TesmoRemoteRendererStream *TesmoRemoteRendererStreamConstruct(TesmoRemoteRendererStream *stream,
                                                              const TesmoRemoteRenderer *renderer, const char *name,
                                                              ZelSourceType type, const ZelVideoSourceConstraints *constraints,
                                                              ZelAllocator *allocator);
/* The owner's maker of local sources (NULL withdraws it). */
void TesmoRemoteRendererSetSourceMaker_(const TesmoRemoteRenderer *renderer, TesmoRemoteRendererMakeSource_ make, void *data);
/* Paces, limits, resizes and hands on one frame of the stream's video source. */
void TesmoRemoteRendererStreamSendFrame(const TesmoRemoteRendererStream *stream, const ZelVideoFrame *frame);
/* Stores the configuration and applies it: limits, then the encoder's mode, threads and bit rate
   (encoder may be NULL: the configuration waits for OnEncoderCreated). */
void TesmoRemoteRendererStreamUpdateEncoderConfiguration(const TesmoRemoteRendererStream *stream,
                                                         const ZelEncoderConfiguration *configuration,
                                                         const TesmoRemoteRendererEncoder_ *encoder);
void TesmoRemoteRendererStreamOnEncoderCreated(const TesmoRemoteRendererStream *stream,
                                               const TesmoRemoteRendererEncoder_ *encoder);
/* The encoder a sender announces or the resource manager hands with a configuration (a video
   plug-in instance, whose base begins with its host record), as the configuration path takes it:
   its payload name and instance, when the instance is the H.264 or the VP9 plug-in's, whose
   setters may be called from any thread while it codes (they land between two frames). False for
   any other plug-in: its configuration then keeps to the sizes and rates. */
ZelBool TesmoRemoteRendererEncoderOf_(const void *encoder, TesmoRemoteRendererEncoder_ *out);
/* The live stream whose local source carries the word (the stream's own, given to its source as
   user data), as a new handle; false, out empty, for a word no live stream of any renderer has
   (also one whose stream went meanwhile: the word is never followed). */
ZelBool TesmoRemoteRendererStreamFindByWord_(uintptr_t word, TesmoRemoteRendererStream *out);
/* The constraints, marked as this stream's, go to the local source, which tells its owner. True. */
ZelBool TesmoRemoteRendererStreamSetConstraints(const TesmoRemoteRendererStream *stream,
                                                const ZelLocalSourceConstraints *constraints);
/* What the sending device can deliver, given to the resource manager through the stream's source
   (filed again). False when memory fails. */
ZelBool TesmoRemoteRendererStreamSetVideoConstraints(const TesmoRemoteRendererStream *stream,
                                                     const ZelVideoSourceConstraints *constraints);
/* The renderer's stream whose source the resource manager's word names, as a new handle; false
   (out empty) when no stream of the renderer has that source, or it is going. */
ZelBool TesmoRemoteRendererFindStreamBySourceHandle_(const TesmoRemoteRenderer *renderer, uintptr_t sourceHandle,
                                                     TesmoRemoteRendererStream *out);
/* Whether the resource manager's word for a source names this stream's source. */
ZelBool TesmoRemoteRendererStreamIsSourceHandle_(const TesmoRemoteRendererStream *stream, uintptr_t sourceHandle);
/* Announces that the source's camera takes pan, tilt and zoom nudges under the target id. True. */
ZelBool TesmoRemoteRendererStreamSetCameraControlCapability(const TesmoRemoteRendererStream *stream, const ZelString *targetId);
ZelBool TesmoRemoteRendererGetStreamStats(const TesmoRemoteRendererStream *stream, TesmoRemoteRendererStreamStats *stats);
const ZelLocalSource *TesmoRemoteRendererStreamGetLocalSource_(const TesmoRemoteRendererStream *stream);

/* Seams: where frames go (NULL: the local source), and the encoder calls (NULL: the plug-ins'). */
void TesmoRemoteRendererStreamSetSendFrame_(const TesmoRemoteRendererStream *stream, TesmoRemoteRendererSendFrame_ send,
                                            void *data);
void TesmoRemoteRendererSetEncoderTable_(const TesmoRemoteRendererEncoderTable_ *table);

} // extern "C"

#endif
