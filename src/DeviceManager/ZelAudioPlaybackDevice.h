// One audio output. Remote sources play on it as streams, each behind its own jitter buffer;
// the platform output pulls blocks of interleaved "fl32" values on its own thread through
// ZelAudioPlaybackDeviceGetSamples, and the device mixes the streams that have audio, adds
// queued keypad tones, applies the mute and hands every mixed block, as an audio frame, to the
// registered frame callbacks (the capturer's echo reference).
//
// The recursive device mutex guards the streams, the active list, the callbacks, the state and
// the frame factory; GetSamples holds it from the mixing through the frame callbacks, so an
// unregistration returns only when no frame callback of the device runs. Start releases it
// before starting the streams and RemoveStream stops a stream before taking it: a stream's Stop
// waits for its users, one of which can be a GetSamples holding the device mutex.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_DEVICE_H
#define ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_DEVICE_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioToneGenerator.h"
#include "DeviceManager/ZelAudioPlaybackStream.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS 50
#define ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFER_SIZE 8192

/* Device states. */
#define ZEL_AUDIO_PLAYBACK_DEVICE_STARTED 0
#define ZEL_AUDIO_PLAYBACK_DEVICE_STOPPING 1
#define ZEL_AUDIO_PLAYBACK_DEVICE_STOPPED 2

typedef struct ZelAudioPlaybackDeviceDescription {
    ZelString name;
    ZelString manufacturer;
    ZelString id;
    ZelUint32 type;
} ZelAudioPlaybackDeviceDescription;

struct ZelAudioPlaybackDevice;
/* frame is valid for the call; a receiver that keeps it takes its own use. */
typedef void (*ZelAudioPlaybackDeviceFrameCallback)(struct ZelAudioPlaybackDevice *device, const ZelAudioFrame *frame,
                                                    void *data);
/* state 0 after the device started, 1 when it stopped. */
typedef void (*ZelAudioPlaybackDeviceStateCallback)(struct ZelAudioPlaybackDevice *device, ZelInt state, void *data);

typedef struct ZelAudioPlaybackDevice {
    ZelString name;
    ZelString id;
    ZelString manufacturer;
    ZelUint32 type;
    ZelMutex mutex; /* recursive */
    ZelAllocator *allocator;
    ZelBool platformRunning;
    ZelUint32 startsInProgress; /* atomic */
    ZelVector_ZelVoidPtr streams; /* ZelAudioPlaybackStream *, owned, in creation order */
    void *platform;
    ZelUint32 muted; /* 0 or 1, atomic */
    ZelUint32 volume;
    ZelUint32 sampleRate;
    ZelMediaFormat format; /* "fl32" */
    ZelUint32 numberOfChannels;
    ZelFloat32 **mixingBuffers; /* 50 buffers of 8192 values */
    ZelUint32 lastRequest;
    ZelList_ZelVoidPtr activeList; /* ZelAudioPlaybackStream *, in order of activation */
    ZelVector_ZelVoidPtr frameCallbacks;
    ZelVector_ZelVoidPtr callbackData;
    ZelVector_ZelVoidPtr stateCallbacks;
    ZelInt state;
    ZelAudioToneGenerator toneGenerator;
    ZelInt64 lastCallTime;
    ZelInt64 rateWindowStart;
    ZelUint32 samplesInWindow;
    ZelUint32 measuredRate;
    ZelAudioPlaybackStream *toneStream; /* "SOUND", while started */
    ZelUint32 frameDuration;            /* 20 ms */
    ZelAudioFrameFactory frameFactory;  /* echo-reference frames, while started */
    /* The rate the platform really pulls at (platform thread): the second under way. */
    ZelInt64 pullSecondStart, lastPull;
    ZelUint64 pullSecondSamples;
    ZelUint32 pulledRate; /* atomic: the last full second's samples per channel and second */
} ZelAudioPlaybackDevice;

ZelAudioPlaybackDevice *ZelAudioPlaybackDeviceConstruct(ZelAudioPlaybackDevice *device,
                                                        const ZelAudioPlaybackDeviceDescription *description,
                                                        ZelAllocator *allocator);
void ZelAudioPlaybackDeviceDestruct(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceEqual(const ZelAudioPlaybackDevice *a, const ZelAudioPlaybackDevice *b);
ZelBool ZelAudioPlaybackDeviceStart(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceStop(ZelAudioPlaybackDevice *device);
ZelAudioPlaybackStream *ZelAudioPlaybackDeviceAddStream(ZelAudioPlaybackDevice *device, const char *name,
                                                        ZelUint32 reserved);
ZelBool ZelAudioPlaybackDeviceRemoveStream(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackDeviceActivateStream(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream);
/* Platform output thread: count interleaved "fl32" values (over all channels, at most 8192). */
ZelBool ZelAudioPlaybackDeviceGetSamples(ZelAudioPlaybackDevice *device, ZelFloat32 *buffer, ZelUint32 count);
void ZelAudioPlaybackDeviceMute(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceUnmute(ZelAudioPlaybackDevice *device);
ZelUint32 ZelAudioPlaybackDeviceGetVolume(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceSetVolume(ZelAudioPlaybackDevice *device, ZelUint32 percent);
ZelUint32 ZelAudioPlaybackDeviceGetSampleRate(ZelAudioPlaybackDevice *device);
ZelUint32 ZelAudioPlaybackDeviceGetNumberOfChannels(ZelAudioPlaybackDevice *device);
const ZelMediaFormat *ZelAudioPlaybackDeviceGetFormat(ZelAudioPlaybackDevice *device);
ZelUint32 ZelAudioPlaybackDeviceGetFrameDuration(ZelAudioPlaybackDevice *device);
/* The sample rate the output really plays at: the samples per channel the platform pulled over
   its last full second (at least a second of the monotonic clock; a pull after a pause of half a
   second or more opens a new one), by the time they took. 0 until a full second was pulled. Any
   thread. */
ZelUint32 ZelAudioPlaybackDeviceGetMeasuredSampleRate(ZelAudioPlaybackDevice *device);
const ZelString *ZelAudioPlaybackDeviceGetName(const ZelAudioPlaybackDevice *device);
const ZelString *ZelAudioPlaybackDeviceGetId(const ZelAudioPlaybackDevice *device);
/* False when data is NULL or memory runs out (nothing registered then). */
ZelBool ZelAudioPlaybackDeviceRegisterCallbacks(ZelAudioPlaybackDevice *device,
                                                ZelAudioPlaybackDeviceFrameCallback frameCallback,
                                                ZelAudioPlaybackDeviceStateCallback stateCallback, void *data);
void ZelAudioPlaybackDeviceUnregisterCallbacks(ZelAudioPlaybackDevice *device,
                                               ZelAudioPlaybackDeviceFrameCallback frameCallback,
                                               ZelAudioPlaybackDeviceStateCallback stateCallback, void *data);
void ZelAudioPlaybackDevicePlayTone(ZelAudioPlaybackDevice *device, char tone, ZelUint32 durationMs);
/* True; ends nothing (the tone queue plays on). */
ZelBool ZelAudioPlaybackDeviceStopSound(ZelAudioPlaybackDevice *device);

/* The module pair: registers the category "ZelAudioPlaybackDevice" and brings up the platform
   half; the uninitialise forgets the device and stream categories. */
ZelBool ZelAudioPlaybackDeviceInitialize(void);
void ZelAudioPlaybackDeviceUninitialize(void);
extern ZelInt zelAudioPlaybackDeviceLogCategory;

#ifdef __cplusplus
}
#endif

#endif
