// One audio capture device and its capture road: the platform recorder hands blocks of device
// samples to ZelAudioCapturerAddSamples on its own thread; they are stamped, repacketized into
// frames of one packet interval in the processing format and queued in a 10-s ring; the capture
// thread "ZelAudioCapturer" takes them out, runs the processing pipeline (echo cancellation, noise
// suppression, gain control), puts queued tones in, applies the software volume, measures the
// energy, converts to the output format and calls the user's frame callback.
//
// A capturer may be associated with one playback device, whose played blocks are the echo
// reference. The device calls the capturer under its own mutex (frame and state callbacks), so the
// capturer never calls the device while it holds its start/stop gate or its mutex: it caches the
// device's rate and channel count at registration and registers or withdraws its callbacks with
// the device outside the gate.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_CAPTURER_H
#define ZEL_DEVICE_MANAGER_AUDIO_CAPTURER_H

#include "Audio/Common/ZelAudioBuffer.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/Common/ZelAudioProcessing.h"
#include "Audio/Common/ZelAudioRecording.h"
#include "Audio/Common/ZelAudioResampler.h"
#include "Audio/Common/ZelAudioToneGenerator.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Signal types. */
#define ZEL_AUDIO_CAPTURER_SIGNAL_VOICE 0
#define ZEL_AUDIO_CAPTURER_SIGNAL_OTHER 1

/* Voice-processing components. */
#define ZEL_AUDIO_CAPTURER_VOICE_PROCESSING 1u
#define ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING 2u
#define ZEL_AUDIO_CAPTURER_AUTO_GAIN 4u

/* States. */
#define ZEL_AUDIO_CAPTURER_STARTED 0
#define ZEL_AUDIO_CAPTURER_STOPPING 1
#define ZEL_AUDIO_CAPTURER_STOPPED 2

typedef struct ZelAudioCapturerDescription {
    ZelString name;
    ZelString manufacturer;
    ZelString id;
    ZelUint32 type;
} ZelAudioCapturerDescription;

struct ZelAudioCapturer;
/* frame is valid for the call; a receiver that keeps it takes its own use. */
typedef void (*ZelAudioCapturerCallback)(struct ZelAudioCapturer *capturer, const ZelAudioFrame *frame, void *data);

/* The receivers of a shared capture beside the first (callback, callbackData). */
#define ZEL_AUDIO_CAPTURER_MAX_SHARES 3
typedef struct ZelAudioCapturerReceiver {
    ZelAudioCapturerCallback callback;
    void *data;
} ZelAudioCapturerReceiver;

typedef struct ZelAudioCapturer {
    ZelMutex mutex; /* recursive */
    ZelAllocator *allocator;
    ZelString name;
    ZelString id;
    ZelString manufacturer;
    ZelBool running;           /* atomic */
    ZelUint32 startStopBusy;   /* the start/stop gate, atomic */
    ZelUint32 samplesInFlight; /* ZelAudioCapturerAddSamples calls under way, atomic */
    ZelAudioCapturerCallback callback;
    void *callbackData;
    ZelUint32 packetInterval; /* ms */
    void *platform;
    ZelUint32 volume; /* percent, atomic */
    ZelUint64 packetIntervalNs;
    ZelUint64 callbackBlockedTime;
    ZelInt32 signalType;
    ZelUint64 voiceProcessingComponents;
    ZelBool debugRecordingEnabled;
    ZelUint32 deviceSampleRate;
    ZelUint32 deviceNumberOfChannels;
    ZelMediaFormat deviceFormat;
    ZelUint32 outputSampleRate;
    ZelMediaFormat outputFormat;
    ZelUint32 outputNumberOfChannels;
    ZelUint32 processingSampleRate;
    ZelMediaFormat processingFormat;
    ZelUint32 processingNumberOfChannels;
    ZelInt32 state;
    ZelUint64 elapsedTime;
    ZelAudioToneGenerator toneGenerator;
    ZelAudioFrameConverter outputConverter;
    ZelAudioRingBuffer ringBuffer;
    ZelAudioRepacketizer repacketizer;
    ZelAudioFrameFactory inputFrameFactory;
    ZelAudioFrameFactory threadFrameFactory;
    ZelAudioFrameFactory outputFrameFactory;
    ZelInt64 nextTimestamp;
    ZelUint64 droppedTime;
    ZelInt64 lastCallbackTime;
    ZelInt64 rateWindowStart;
    ZelUint32 rateWindowSamples;
    ZelUint32 measuredSampleRate;
    ZelAudioProcessing processing;
    ZelAudioPlaybackDevice *playbackDevice;
    ZelUint32 playbackSampleRate;       /* the registered device's, cached at registration */
    ZelUint32 playbackNumberOfChannels; /* likewise */
    /* Debug recordings: the flags are atomic. The capture road's in-use mark is a count, as both
       the recorder thread and the capture thread hold it. */
    ZelUint8 recordingsLock;
    ZelUint8 captureRecordingsActive;
    ZelUint8 playbackRecordingActive;
    ZelUint32 captureRecordingsInUse;
    ZelUint8 playbackRecordingInUse;
    ZelAudioRecording capture_0_device;
    ZelAudioRecording capture_1_input;
    ZelAudioRecording capture_2_aec;
    ZelAudioRecording capture_3_agc;
    ZelAudioRecording capture_4_tone;
    ZelFile processingInfoFile;
    ZelAudioGenericFile processingInfoWriter;
    ZelAudioRecording playback_0_input;
    ZelFile syncInfoFile;
    ZelAudioGenericFile syncInfoWriter;
    ZelFile deviceInputInfoFile;
    ZelAudioGenericFile deviceInputInfoWriter;
    ZelString debugDirectory;
    ZelUint8 debugDirectoryLock;
    ZelThread thread;
    ZelBool threadRunning; /* atomic */
    ZelUint64 processedTime;
    ZelUint64 processingTime;
    /* The other receivers of a shared capture (under the mutex), and whether the capture thread
       is handing a frame to the receivers it took (atomic). */
    ZelAudioCapturerReceiver shares[ZEL_AUDIO_CAPTURER_MAX_SHARES];
    ZelUint32 shareCount;
    ZelUint32 delivering;
} ZelAudioCapturer;

ZelAudioCapturerDescription *ZelAudioCapturerDescriptionConstruct(ZelAudioCapturerDescription *d, const char *name,
                                                                  const char *manufacturer, const char *id,
                                                                  ZelUint32 type, ZelAllocator *allocator);
ZelAudioCapturerDescription *ZelAudioCapturerDescriptionConstructCopy(ZelAudioCapturerDescription *d,
                                                                      const ZelAudioCapturerDescription *other);
void ZelAudioCapturerDescriptionDestruct(ZelAudioCapturerDescription *d);

ZelBool ZelAudioCapturerInitialize(void);
void ZelAudioCapturerUninitialize(void);
extern ZelInt zelAudioCapturerLogCategory;

ZelAudioCapturer *ZelAudioCapturerConstruct(ZelAudioCapturer *capturer, const ZelAudioCapturerDescription *description,
                                            ZelAllocator *allocator);
void ZelAudioCapturerDestruct(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerStart(ZelAudioCapturer *capturer, ZelUint32 outputSampleRate, ZelUint32 outputNumberOfChannels,
                              const ZelMediaFormat *format, ZelUint32 packetIntervalMs, ZelAudioCapturerCallback callback,
                              void *callbackData);
/* A capturer already running with the same output (rate, channels, format, interval) is shared:
   the start adds the receiver (up to 1 + ZEL_AUDIO_CAPTURER_MAX_SHARES) and each one gets every
   frame; a start with another output, or beyond the receivers it can hold, is refused (false).
   Stop ends the capture for every receiver; Release takes one receiver out (nothing for one it
   does not hold), and the capture ends with the last. Once Release returns, the capture thread
   calls that receiver no more; it must not be called from a receiver's callback. */
void ZelAudioCapturerStop(ZelAudioCapturer *capturer);
void ZelAudioCapturerRelease(ZelAudioCapturer *capturer, ZelAudioCapturerCallback callback, void *callbackData);
ZelBool ZelAudioCapturerIsStarted(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerSetSignalType(ZelAudioCapturer *capturer, ZelInt32 type);
ZelInt32 ZelAudioCapturerGetSignalType(const ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerSetVoiceProcessingComponents(ZelAudioCapturer *capturer, ZelUint64 set);
ZelUint64 ZelAudioCapturerGetVoiceProcessingComponents(const ZelAudioCapturer *capturer);
void ZelAudioCapturerSetVolume(ZelAudioCapturer *capturer, ZelUint32 percent);
ZelUint32 ZelAudioCapturerGetVolume(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerHasPlatformVolume(ZelAudioCapturer *capturer, ZelBool *flag);
ZelBool ZelAudioCapturerIsPlatformVolumeEnabled(ZelAudioCapturer *capturer, ZelBool *flag);
ZelBool ZelAudioCapturerGetPlatformVolume(ZelAudioCapturer *capturer, ZelUint32 *percent);
ZelBool ZelAudioCapturerSetPlatformVolume(ZelAudioCapturer *capturer, ZelUint32 percent);
void ZelAudioCapturerPlayTone(ZelAudioCapturer *capturer, char character, ZelUint32 durationMs);
const ZelString *ZelAudioCapturerGetName(const ZelAudioCapturer *capturer);
const ZelString *ZelAudioCapturerGetId(const ZelAudioCapturer *capturer);
ZelUint32 ZelAudioCapturerGetSampleRate(ZelAudioCapturer *capturer);
ZelUint32 ZelAudioCapturerGetNumberOfChannels(ZelAudioCapturer *capturer);
ZelMediaFormat ZelAudioCapturerGetFormat(const ZelAudioCapturer *capturer);
ZelAudioPlaybackDevice *ZelAudioCapturerGetPlaybackDevice(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerEqual(const ZelAudioCapturer *a, const ZelAudioCapturer *b);

/* The capture road. */
ZelBool ZelAudioCapturerAddSamples(ZelAudioCapturer *capturer, const void *samples, ZelUint32 count,
                                   const ZelMediaFormat *format, ZelInt64 timestamp);
void ZelAudioCapturerAddSamplesFrameReady(ZelAudioRepacketizer *repacketizer, const void *samples, ZelUint32 count,
                                          void *capturer);
ZelInt32 ZelAudioCapturerThread(ZelThread *thread, void *capturer);
void ZelAudioCapturerProcessAudioFrame(ZelAudioCapturer *capturer, ZelAudioFrame *frame);

/* The echo reference. */
ZelBool ZelAudioCapturerRegisterPlaybackDevice(ZelAudioCapturer *capturer, ZelAudioPlaybackDevice *device);
ZelBool ZelAudioCapturerUnregisterPlaybackDevice(ZelAudioCapturer *capturer, ZelAudioPlaybackDevice *device);
ZelBool ZelAudioCapturerNotifyPlaybackDeviceStart(ZelAudioCapturer *capturer, ZelAudioPlaybackDevice *device);
void ZelAudioCapturerNotifyPlaybackDeviceStop(ZelAudioCapturer *capturer, ZelAudioPlaybackDevice *device);
ZelBool ZelAudioCapturerProcessPlaybackAudio(ZelAudioCapturer *capturer, ZelAudioPlaybackDevice *device,
                                             const ZelAudioFrame *frame);
void ZelAudioCapturerPlaybackFrameCallback(ZelAudioPlaybackDevice *device, const ZelAudioFrame *frame, void *capturer);
void ZelAudioCapturerPlaybackStateCallback(ZelAudioPlaybackDevice *device, ZelInt state, void *capturer);

/* Debug recordings. */
ZelBool ZelAudioCapturerSetAudioDebugDirectory(ZelAudioCapturer *capturer, const ZelString *directory);
ZelBool ZelAudioCapturerDisableDebugRecording(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerIsDebugRecordingEnabled(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerStartDebugRecordings(ZelAudioCapturer *capturer);
void ZelAudioCapturerStopDebugRecordings(ZelAudioCapturer *capturer);

#ifdef __cplusplus
}
#endif

#endif
