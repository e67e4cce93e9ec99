// The local microphone's record, its capture path and its pairing with a speaker, and what the
// endpoint, the rooms and the statistics use. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOCAL_MICROPHONE_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOCAL_MICROPHONE_INTERNAL_H

#include "Audio/Common/ZelAudioFrame.h"
#include "DeviceManager/ZelAudioCapturer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoAudioFormat.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoSampleRateMeter.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/TesmoLocalMicrophone.h"

/* The paired playback device and capturer, for the platform's audio hooks. */
typedef struct ZelAudioDevicePair {
    ZelAudioPlaybackDevice *playbackDevice;
    ZelAudioCapturer *capturer;
    ZelMutex lock; /* recursive: the two members */
    ZelAllocator *allocator;
} ZelAudioDevicePair;

/* The platform's hooks of a pair record; on this platform initialise accepts and the rest do
   nothing. */
typedef struct ZelAudioDevicePairHooks_ {
    ZelBool (*initialize)(ZelAudioDevicePair *pair);
    void (*finalize)(ZelAudioDevicePair *pair);
    void (*showDebugDialog)(ZelAudioDevicePair *pair);
    void (*hideDebugDialog)(ZelAudioDevicePair *pair);
} ZelAudioDevicePairHooks_;

/* How a captured frame's level reaches the previews: the endpoint, unless a test hands its own. */
typedef ZelBool (*TesmoLocalMicrophoneEnergyReport_)(void *data, const ZelSharedPtr *endpoint, ZelInt32 energy);

struct TesmoLocalMicrophoneImpl {
    ZelUint8 constructed;
    tesmo::SampleRateMeter captured; /* the capturer's frames, counted on its thread */
    tesmo::WeakSelf self;
    ZelSharedPtr endpoint; /* weak */
    ZelAllocator *allocator;
    ZelString name;
    ZelString id;
    void *userData;
    ZelUint8 started;  /* under captureLock */
    ZelUint8 attached; /* under captureLock */
    ZelUint8 selected; /* single bytes, no lock */
    ZelUint8 loopback;
    ZelUint8 paused;
    TesmoAudioFormat format;
    ZelMutex streamLock; /* recursive: both lists; held while a frame goes to the streams */
    ZelList_TesmoRemoteSpeakerStream remoteSpeakerStreams;
    ZelList_TesmoLocalSpeakerStream localSpeakerStreams;
    ZelSharedPtr pairedSpeaker; /* weak */
    ZelUint8 paired;
    ZelMutex captureLock; /* recursive: started, attached, the capturer, the pairing; before streamLock */
    ZelAudioCapturer *capturer;
    ZelAudioDevicePair pair;
    ZelThread senderThread;
    ZelFifo_ZelAudioFrame senderQueue;
    /* A use reference from the start of the capture to its stop: the capturer's callback and the
       sender thread reach the record through `self` before the thread holds its own. */
    ZelSharedPtr capturing;
    TesmoLocalMicrophoneEnergyReport_ energyReport;
    void *energyReportData;
};

extern "C" {

ZelAudioDevicePair *ZelAudioDevicePairConstruct(ZelAudioDevicePair *pair, ZelAudioPlaybackDevice *device,
                                                ZelAudioCapturer *capturer, ZelAllocator *allocator);
void ZelAudioDevicePairDestruct(ZelAudioDevicePair *pair);
void ZelAudioDevicePairSetFirst(ZelAudioDevicePair *pair, ZelAudioPlaybackDevice *device);
void ZelAudioDevicePairSetSecond(ZelAudioDevicePair *pair, ZelAudioCapturer *capturer);
void ZelDebugDialogShow(ZelAudioDevicePair *pair);
void ZelDebugDialogHide(ZelAudioDevicePair *pair);
/* Seam: the platform's hooks (NULL: this platform's). */
void ZelAudioDevicePairSetHooks_(const ZelAudioDevicePairHooks_ *hooks);

/* A microphone for the capturer (not owned); NULL, nothing kept, when memory or the pair record
   fails. */
TesmoLocalMicrophone *TesmoLocalMicrophoneConstruct(TesmoLocalMicrophone *microphone, const ZelSharedPtr *endpoint,
                                                    ZelAudioCapturer *capturer, ZelAllocator *allocator);
ZelBool TesmoLocalMicrophonePairLocalSpeaker(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker, ZelBool pair);
/* False when not attached or not started. */
ZelBool TesmoLocalMicrophoneGetStats(const TesmoLocalMicrophone *microphone, TesmoLocalMicrophoneStats *stats);
ZelBool TesmoLocalMicrophoneIsAudioCapturer(const TesmoLocalMicrophone *microphone, const ZelAudioCapturer *capturer);
ZelBool TesmoLocalMicrophoneDisableIfAudioCapturer(const TesmoLocalMicrophone *microphone, const ZelAudioCapturer *capturer);
void TesmoLocalMicrophoneSetSelected_(const TesmoLocalMicrophone *microphone, ZelBool selected);
void TesmoLocalMicrophoneSetLoopback_(const TesmoLocalMicrophone *microphone, ZelBool loopback);
ZelBool TesmoLocalMicrophoneGetLoopback_(const TesmoLocalMicrophone *microphone);
/* The same flag under the name the endpoint's green room uses. */
void TesmoLocalMicrophoneSetGreenRoomLoopback_(const TesmoLocalMicrophone *microphone, ZelBool loopback);
ZelBool TesmoLocalMicrophoneGetGreenRoomLoopback_(const TesmoLocalMicrophone *microphone);

/* Capture control: posts the reconfiguration on the endpoint's work thread; false when the
   endpoint is gone or the job is refused. */
ZelBool TesmoLocalMicrophoneScheduleReconfigure(const TesmoLocalMicrophone *microphone);
/* The same without waiting: false at once while the work thread's queue is full. */
ZelBool TesmoLocalMicrophoneTryScheduleReconfigure_(const TesmoLocalMicrophone *microphone);
ZelBool TesmoLocalMicrophoneReconfigureAsync(const TesmoLocalMicrophone *microphone);
void TesmoLocalMicrophoneReconfigure(ZelProperties *properties);
void TesmoLocalMicrophoneCallbackFromZelAudioCapturer(ZelAudioCapturer *capturer, const ZelAudioFrame *frame, void *data);
/* Sends the frame to the remote, then the local speaker streams; false while paused. */
ZelBool TesmoLocalMicrophoneAddAudioFrame(const TesmoLocalMicrophone *microphone, const ZelAudioFrame *frame);
ZelInt32 TesmoLocalMicrophoneAudioFrameSenderRun_(ZelThread *thread, void *data);
/* Reports the frame's level; false while paused. */
ZelBool TesmoLocalMicrophoneAddAudioFrameAsync(const TesmoLocalMicrophone *microphone, const ZelAudioFrame *frame);
/* Seam: where levels go (NULL: the endpoint). */
void TesmoLocalMicrophoneSetEnergyReport_(const TesmoLocalMicrophone *microphone, TesmoLocalMicrophoneEnergyReport_ report, void *data);
/* Whether the capturer runs for the microphone (tests). */
ZelBool TesmoLocalMicrophoneIsStarted_(const TesmoLocalMicrophone *microphone);
ZelBool TesmoLocalMicrophoneIsPaired_(const TesmoLocalMicrophone *microphone);

} // extern "C"

#endif
