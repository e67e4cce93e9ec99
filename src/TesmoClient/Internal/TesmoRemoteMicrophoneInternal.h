// The remote microphone's record and what its participant, room, call and the statistics use.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_REMOTE_MICROPHONE_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_REMOTE_MICROPHONE_INTERNAL_H

#include <atomic>

#include "Audio/Common/ZelAudioFrame.h"
#include "Client/ZelRemoteParticipant.h"
#include "Os/ZelMutex.h"
#include "TesmoClient/Internal/TesmoAudioFormat.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"

struct TesmoRemoteMicrophoneImpl {
    ZelUint8 constructed;
    /* The sample rate the decoder's last frame carries: what the peer's audio arrives at. (A rate
       counted over time would read the sender's silences as a slower stream.) */
    std::atomic<ZelUint32> decodedRate{0};
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    ZelString name;
    ZelString displayName; /* "participant (source)": the text of the log records */
    ZelString id;
    void *userData;
    TesmoAudioFormat format;
    TesmoDeviceAudioSignalType signalType; /* fixed */
    ZelInt32 showState;                    /* 0 off, 1 static, 2 auto; under stateLock */
    ZelUint8 enabled;                      /* under stateLock */
    ZelMutex stateLock;                    /* recursive; before streamLock */
    ZelSharedPtr participant;              /* strong; may be empty until the public participant exists */
    ZelSharedPtr owner;                    /* weak (or empty): the room participant that holds it, set once */
    ZelRemoteSource remoteSource;          /* strong while enabled */
    ZelMutex streamLock;                   /* recursive: the list */
    ZelList_TesmoLocalSpeakerStream streams;
};

extern "C" {

/* A microphone of the remote source (participant: the public participant's handle or NULL).
   NULL, nothing kept, when memory fails. */
TesmoRemoteMicrophone *TesmoRemoteMicrophoneConstruct(TesmoRemoteMicrophone *microphone, const ZelSharedPtr *participant,
                                                      const ZelRemoteSource *source, ZelAllocator *allocator);
/* Ends the use of the source (hidden, handle given back); a second call does nothing. */
void TesmoRemoteMicrophoneDisable(const TesmoRemoteMicrophone *microphone);
const ZelSharedPtr *TesmoRemoteMicrophoneGetParticipant(const TesmoRemoteMicrophone *microphone);
/* The participant that holds the microphone, known weakly (a strong handle would hold the
   participant that holds it); set once, before the microphone is listed anywhere. */
void TesmoRemoteMicrophoneSetOwner_(const TesmoRemoteMicrophone *microphone, const ZelSharedPtr *participant);
/* A strong copy of its participant into out: the one it was built with, else its owner while
   alive; false (out empty) when neither. */
ZelBool TesmoRemoteMicrophoneGetOwner_(const TesmoRemoteMicrophone *microphone, ZelSharedPtr *out);
/* Hands a decoded frame to every stream. */
void TesmoRemoteMicrophoneMediaReceived(const TesmoRemoteMicrophone *microphone, const ZelAudioFrame *frame);
/* A new decoder's format (its codec's ZelMediaImpl, or NULL): the microphone and its streams keep
   theirs; true. */
ZelBool TesmoRemoteMicrophoneDecoderCreated(const TesmoRemoteMicrophone *microphone, const void *description);
/* Appends one record per stream that has figures; true. */
ZelBool TesmoRemoteMicrophoneGetLocalSpeakerStreamStats(const TesmoRemoteMicrophone *microphone,
                                                        ZelVector_TesmoLocalSpeakerStreamStats *stats);
/* False when disabled. */
ZelBool TesmoRemoteMicrophoneGetStats(const TesmoRemoteMicrophone *microphone, TesmoRemoteMicrophoneStats *stats);
/* 0 off, 1 static, 2 auto (tests). */
ZelInt32 TesmoRemoteMicrophoneGetShowState_(const TesmoRemoteMicrophone *microphone);

} // extern "C"

#endif
