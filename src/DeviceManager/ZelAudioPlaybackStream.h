// One remote audio source played on a playback device.
//
// The receiving thread hands every decoded frame to the stream, which queues it in its own
// jitter buffer built in the device's format; the device's output thread pulls exactly the
// number of values it needs per block. Frames and blocks never need to line up: a small data
// buffer keeps the remainder of the last frame taken from the jitter buffer.
//
// The buffers exist while the stream is started. Every operation that touches them counts
// itself as a user first and acts only when it finds the stream started; Stop clears the
// started flag and waits for the users to leave before it destroys the buffers, so none of
// these operations takes a lock (the stream's mutex serialises Start and Stop only).
#ifndef ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_STREAM_H
#define ZEL_DEVICE_MANAGER_AUDIO_PLAYBACK_STREAM_H

#include "Audio/Common/ZelAudioBuffer.h"
#include "Audio/Common/ZelAudioDataBuffer.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelAudioPlaybackDevice;

typedef struct ZelAudioPlaybackStream {
    ZelUint32 started;  /* 0 or 1, atomic */
    ZelUint32 users;    /* threads inside an operation that touches the buffers, atomic */
    ZelUint32 stopping; /* 1 while Stop runs, atomic */
    ZelMutex mutex;     /* recursive; serialises Start and Stop */
    struct ZelAudioPlaybackDevice *device; /* may be NULL */
    ZelUint32 reserved;
    ZelAllocator *allocator;
    ZelAudioBuffer jitterBuffer;   /* while started */
    ZelAudioFrame frame;           /* while started: one frame duration in the device format */
    ZelUint32 samplesPerFrame;
    ZelAudioDataBuffer dataBuffer; /* while started: four frames' worth of 32-bit samples */
    ZelUint32 bytesPerSample;      /* 4 for "fl32", 2 otherwise */
    ZelBool speech;                /* "speechDetected" of the last frame taken */
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelMediaFormat format;
    ZelUint32 active;   /* 0 or 1, atomic: on the device's active list */
    ZelUint32 dejitter; /* 0 or 1, atomic, default 1 */
    ZelString name;
    ZelUint32 unplayedFrames; /* handed in while not started */
} ZelAudioPlaybackStream;

/* NULL when name is NULL or cannot be copied, or the mutex cannot be made. */
ZelAudioPlaybackStream *ZelAudioPlaybackStreamConstruct(ZelAudioPlaybackStream *stream, ZelUint32 reserved,
                                                        struct ZelAudioPlaybackDevice *device, const char *name,
                                                        ZelAllocator *allocator);
void ZelAudioPlaybackStreamDestruct(ZelAudioPlaybackStream *stream);
/* Starts in the device's format and frame duration. */
ZelBool ZelAudioPlaybackStreamStart(ZelAudioPlaybackStream *stream);
ZelBool ZelAudioPlaybackStreamStartInternal(ZelAudioPlaybackStream *stream, ZelUint32 sampleRate,
                                            ZelUint32 numberOfChannels, const ZelMediaFormat *format,
                                            ZelUint32 frameDurationMs);
void ZelAudioPlaybackStreamStop(ZelAudioPlaybackStream *stream);
/* Receiving thread. False when the frame was not queued (not started, stopping, refused). */
ZelBool ZelAudioPlaybackStreamPlayAudioFrame(ZelAudioPlaybackStream *stream, const ZelAudioFrame *frame);
/* Output thread: count values into buffer, and whether any of them was speech. False, with the
   rest of the block zeroed, when the stream cannot fill the block. */
ZelBool ZelAudioPlaybackStreamGetSamples(ZelAudioPlaybackStream *stream, void *buffer, ZelUint32 count,
                                         ZelBool *speech);
void ZelAudioPlaybackStreamSetActiveStatus(ZelAudioPlaybackStream *stream, ZelBool active);
ZelBool ZelAudioPlaybackStreamIsActive(ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamSetDejitter(ZelAudioPlaybackStream *stream, ZelBool dejitter);
/* NULL when not started or stopping. */
const ZelAudioBufferDebugInfo *ZelAudioPlaybackStreamGetStats(ZelAudioPlaybackStream *stream);
ZelBool ZelAudioPlaybackStreamIsStarted(ZelAudioPlaybackStream *stream);
const ZelString *ZelAudioPlaybackStreamGetName(const ZelAudioPlaybackStream *stream);
struct ZelAudioPlaybackDevice *ZelAudioPlaybackStreamGetDevice(const ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamTouch(ZelAudioPlaybackStream *stream);

/* The module pair: registers the category "ZelAudioPlaybackStream". */
ZelBool ZelAudioPlaybackStreamInitialize(void);
void ZelAudioPlaybackStreamUninitialize(void);
extern ZelInt zelAudioPlaybackStreamLogCategory;

#ifdef __cplusplus
}
#endif

#endif
