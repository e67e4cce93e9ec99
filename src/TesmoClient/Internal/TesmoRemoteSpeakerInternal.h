// The remote speaker's records and what its room or call and its microphones use. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_REMOTE_SPEAKER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_REMOTE_SPEAKER_INTERNAL_H

#include "Client/ZelLocalSource.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoAudioFormat.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteSpeaker.h"

/* How the speaker's room or call makes the local source of a new stream: out constructed over
   its media session, or NULL. */
typedef ZelLocalSource *(*TesmoRemoteSpeakerMakeSource_)(void *data, ZelLocalSource *out, const char *name, ZelSourceType type,
                                                         ZelAllocator *allocator);

struct TesmoRemoteSpeakerImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *userData;
    ZelString id;
    ZelString name;
    ZelUint8 enabled; /* under lock */
    ZelMutex lock;    /* recursive: enabled, and every hand-off of a frame or stop of a source */
    TesmoRemoteSpeakerMakeSource_ makeSource; /* under lock; none until the owner sets it */
    void *makeSourceData;
    /* Weak: the room or the call whose sink this is (empty until set); ownerIsRoom tells which. */
    ZelSharedPtr owner;
    ZelUint8 ownerIsRoom;
};

/* Where a stream's frames go: the local source's send, unless a test hands its own. */
typedef ZelInt (*TesmoRemoteSpeakerSendFrame_)(void *data, const ZelLocalSource *source, const ZelMediaFrame *frame);

struct TesmoRemoteSpeakerStreamImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    ZelString name;
    TesmoAudioFormat format;
    TesmoRemoteSpeaker speaker;
    ZelLocalSource localSource;
    ZelProperties properties; /* handed to the audio encoder when it is made */
    TesmoRemoteSpeakerSendFrame_ send;
    void *sendData;
    /* The list of every speaker's live streams (TesmoRemoteSpeakerStreamFindByWord_). */
    ZelUint8 live;
    TesmoRemoteSpeakerStreamImpl *liveNext, *livePrev;
};

extern "C" {

/* Remembers a weak reference to the owning room (isRoom) or call; set once, after construction. */
void TesmoRemoteSpeakerSetOwner_(TesmoRemoteSpeaker *sink, const ZelSharedPtr *owner, ZelBool isRoom);
/* The owner's weak reference, or NULL when the owner is of the other kind. */
const ZelSharedPtr *TesmoRemoteSpeakerGetRoom(const TesmoRemoteSpeaker *sink);
const ZelSharedPtr *TesmoRemoteSpeakerGetCall(const TesmoRemoteSpeaker *sink);

/* A speaker named after its room's or call's id. NULL, nothing held, on failure. */
TesmoRemoteSpeaker *TesmoRemoteSpeakerConstruct_(TesmoRemoteSpeaker *speaker, const ZelString *ownerId, ZelAllocator *allocator);
/* A stream of the speaker over a local source its room or call made for it (not registered yet).
   NULL, nothing kept, when the speaker is disabled or memory fails. */
TesmoRemoteSpeakerStream *TesmoRemoteSpeakerStreamConstruct_(TesmoRemoteSpeakerStream *stream, const TesmoRemoteSpeaker *speaker,
                                                             const char *name, const ZelLocalSource *localSource,
                                                             ZelAllocator *allocator);
/* A stream named after its source over a local source of the type that the owner's maker
   makes (not registered yet). NULL, nothing kept, when the speaker is disabled, has no maker,
   the maker fails or memory fails. */
TesmoRemoteSpeakerStream *TesmoRemoteSpeakerStreamConstruct(TesmoRemoteSpeakerStream *stream, const TesmoRemoteSpeaker *speaker,
                                                            const char *name, ZelSourceType type, ZelAllocator *allocator);
/* The owner's maker of local sources (NULL withdraws it). */
void TesmoRemoteSpeakerSetSourceMaker_(const TesmoRemoteSpeaker *speaker, TesmoRemoteSpeakerMakeSource_ make, void *data);
/* The live stream whose local source carries the word (the stream's own, given to its source as
   user data), as a new handle; false, out empty, for a word no live stream has. */
ZelBool TesmoRemoteSpeakerStreamFindByWord_(uintptr_t word, TesmoRemoteSpeakerStream *out);
/* True when the local source's registration gave status 0. */
ZelBool TesmoRemoteSpeakerStreamRegister(const TesmoRemoteSpeakerStream *stream);
ZelBool TesmoRemoteSpeakerStreamGetFormat(const TesmoRemoteSpeakerStream *stream, TesmoAudioFormat *format);
ZelBool TesmoRemoteSpeakerStreamSetFormat(const TesmoRemoteSpeakerStream *stream, const TesmoAudioFormat *format);
ZelProperties *TesmoRemoteSpeakerStreamGetProperties(const TesmoRemoteSpeakerStream *stream);
/* The "paused" property of the source ("true" or "false", replacing one before); the add's result. */
ZelBool TesmoRemoteSpeakerStreamSetPaused(const TesmoRemoteSpeakerStream *stream, ZelBool paused);
/* Unprocessed: the source's signal "unprocessed" and the encoder property "audio-signalType"
   "other"; voice: no signal text and no such property. True. */
ZelBool TesmoRemoteSpeakerStreamSetSignalType(const TesmoRemoteSpeakerStream *stream, ZelBool unprocessed);
void TesmoRemoteSpeakerStreamSendFrame(const TesmoRemoteSpeakerStream *stream, const ZelMediaFrame *frame);
ZelBool TesmoRemoteSpeakerGetStreamStats(const TesmoRemoteSpeakerStream *stream, TesmoRemoteSpeakerStreamStats *stats);
const ZelLocalSource *TesmoRemoteSpeakerStreamGetLocalSource_(const TesmoRemoteSpeakerStream *stream);
/* Seam: where frames go (NULL: the local source). */
void TesmoRemoteSpeakerStreamSetSendFrame_(const TesmoRemoteSpeakerStream *stream, TesmoRemoteSpeakerSendFrame_ send, void *data);

} // extern "C"

#endif
