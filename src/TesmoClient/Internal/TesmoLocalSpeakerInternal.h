// The local speaker's records and what the microphones, the endpoint and the statistics use.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOCAL_SPEAKER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOCAL_SPEAKER_INTERNAL_H

#include "Audio/Common/ZelAudioFrame.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoAudioFormat.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoLocalSpeaker.h"

struct TesmoLocalMicrophoneImpl;

extern "C" {
/* The speaker's own list: one weak reference per stream, in the order of adding. */
typedef ZelSharedPtr TesmoLocalSpeakerStreamHandle;
ZEL_LIST_DECLARE(TesmoLocalSpeakerStreamHandle)
}

struct TesmoLocalSpeakerImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelSharedPtr endpoint; /* weak */
    ZelAllocator *allocator;
    ZelString name;
    ZelString id;
    void *userData;
    ZelUint8 started;  /* under deviceLock */
    ZelUint8 attached; /* under deviceLock */
    ZelUint8 selected;
    ZelUint8 paused;
    TesmoAudioFormat format;
    ZelMutex deviceLock; /* recursive: started, attached, paused, every call into the device, the pairing */
    ZelAudioPlaybackDevice *device;
    ZelMutex streamLock; /* recursive: the count and the list */
    ZelUint32 streamCount;
    ZelList_TesmoLocalSpeakerStreamHandle streams;
    ZelSharedPtr pairedMicrophone; /* weak */
    ZelUint8 paired;
};

struct TesmoLocalSpeakerStreamImpl {
    ZelUint8 constructed;
    ZelAllocator *allocator;
    tesmo::WeakSelf self;
    ZelSharedPtr participant; /* strong, or empty */
    ZelUint8 hasParticipant;
    TesmoDevice device; /* strong: the source */
    ZelString name;
    ZelInt32 mode; /* 1 static, 2 dynamic */
    TesmoLocalSpeaker speaker;
    ZelMutex streamLock; /* recursive: the playback stream */
    ZelAudioPlaybackStream *playbackStream;
};

extern "C" {

/* A speaker for the playback device (not owned); NULL, nothing kept, when memory fails. */
TesmoLocalSpeaker *TesmoLocalSpeakerConstruct(TesmoLocalSpeaker *speaker, const ZelSharedPtr *endpoint,
                                              ZelAudioPlaybackDevice *device, ZelAllocator *allocator);
/* False when not attached or not started. */
ZelBool TesmoLocalSpeakerGetStats(const TesmoLocalSpeaker *speaker, TesmoLocalSpeakerStats *stats);
void TesmoLocalSpeakerPairLocalMicrophone(const TesmoLocalSpeaker *speaker, const ZelSharedPtr *microphone);
ZelBool TesmoLocalSpeakerIsAudioPlaybackDevice(const TesmoLocalSpeaker *speaker, const ZelAudioPlaybackDevice *device);
/* Ends the pairing, stops the device and forgets every stream's playback stream; false when not
   attached to that device. */
ZelBool TesmoLocalSpeakerDisableIfAudioPlaybackDevice(const TesmoLocalSpeaker *speaker, const ZelAudioPlaybackDevice *device);
void TesmoLocalSpeakerSetSelected_(const TesmoLocalSpeaker *speaker, ZelBool selected);
/* Posts the reconfiguration on the endpoint's work thread; false when the endpoint is gone or
   the job is refused. */
ZelBool TesmoLocalSpeakerScheduleReconfigure(const TesmoLocalSpeaker *speaker);
/* The same, under the name the endpoint calls it by. */
ZelBool TesmoLocalSpeakerReconfigureAsync(const TesmoLocalSpeaker *speaker);
void TesmoLocalSpeakerReconfigure(ZelProperties *properties);
void TesmoLocalSpeakerLock_(const TesmoLocalSpeaker *speaker);
void TesmoLocalSpeakerUnlock_(const TesmoLocalSpeaker *speaker);
ZelAudioPlaybackDevice *TesmoLocalSpeakerGetAudioPlaybackDevice_(const TesmoLocalSpeaker *speaker);

/* A stream of the source device on the speaker, added to it at once. A participant's stream has
   the participant or its name (participantName, NULL for a local microphone's loopback); format
   is not used:
   the stream plays in the device's own. NULL, nothing kept, for a detached speaker or when
   memory fails. */
TesmoLocalSpeakerStream *TesmoLocalSpeakerStreamConstruct(TesmoLocalSpeakerStream *stream, const TesmoLocalSpeaker *speaker,
                                                          const ZelSharedPtr *participant, const char *participantName,
                                                          const TesmoDevice *device, const TesmoAudioFormat *format,
                                                          ZelInt32 mode, ZelAllocator *allocator);
ZelBool TesmoLocalSpeakerStreamIsOfLocalSpeaker_(const TesmoLocalSpeakerStream *stream, const TesmoLocalSpeaker *speaker);
ZelInt32 TesmoLocalSpeakerStreamGetMode(const TesmoLocalSpeakerStream *stream);
void TesmoLocalSpeakerStreamSetMode(const TesmoLocalSpeakerStream *stream, ZelInt32 mode);
ZelBool TesmoLocalSpeakerStreamGetAudioFormat_(const TesmoLocalSpeakerStream *stream, TesmoAudioFormat *format);
ZelBool TesmoLocalSpeakerStreamScheduleReconfigure_(const TesmoLocalSpeakerStream *stream);
const ZelString *TesmoLocalSpeakerStreamGetName_(const TesmoLocalSpeakerStream *stream);
void TesmoLocalSpeakerStreamPlayAudioFrame(const TesmoLocalSpeakerStream *stream, const ZelAudioFrame *frame);
/* The name is copied first; false when the playback stream is missing, idle or has no figures. */
ZelBool TesmoLocalSpeakerGetStreamStats(const TesmoLocalSpeakerStream *stream, TesmoLocalSpeakerStreamStats *stats);
/* The playback stream (tests). */
ZelAudioPlaybackStream *TesmoLocalSpeakerStreamGetPlaybackStream_(const TesmoLocalSpeakerStream *stream);
ZelUint32 TesmoLocalSpeakerGetStreamCount_(const TesmoLocalSpeaker *speaker);

} // extern "C"

#endif
