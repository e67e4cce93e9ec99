// The jitter buffer of one received audio stream.
//
// The receiving thread inserts every decoded frame (any length, any shape); the output thread
// takes one frame of the buffer's fixed duration and shape per call. In between the frames are
// regrouped to that duration, stored in a lock-free ring (ZelAudioRingBuffer), and a state
// calculator decides from the measured arrival jitter how much audio to hold: it charges up to a
// target, plays while the level stays in a band, and discards frames when the level runs high.
//
// The thresholds cross from the input side to the output side, and the statistics from the
// output side to readers, through sleeping spin locks of which the output side only tries: Fill
// never waits and allocates nothing once the shapes have settled.
#ifndef ZEL_AUDIO_COMMON_AUDIO_BUFFER_H
#define ZEL_AUDIO_COMMON_AUDIO_BUFFER_H

#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/Common/ZelAudioUtils.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States of the calculator. */
#define ZEL_AUDIO_BUFFER_STATE_PLAYING 0
#define ZEL_AUDIO_BUFFER_STATE_CHARGING 1
#define ZEL_AUDIO_BUFFER_STATE_DISCHARGING 2

typedef struct ZelAudioBufferDebugInfo {
    ZelString name;
    ZelInt64 levelMs;
    ZelInt64 levelNs;
    ZelInt64 thresholds[5]; /* ns, in force at the last fill */
    ZelInt64 totalPlayed;   /* ns */
    ZelInt64 totalUnderrun; /* ns */
    ZelInt64 totalOverrun;  /* ns */
    ZelInt64 lastFillTime;  /* monotonic ns */
    ZelInt energy;          /* dB of the last frame handed out, -96 initially */
} ZelAudioBufferDebugInfo;

void ZelAudioBufferDebugInfoDestruct(ZelAudioBufferDebugInfo *info);

typedef struct ZelAudioRingBuffer {
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelMediaFormat format; /* "in16" or "fl32" */
    ZelUint32 intervalMs;
    ZelInt64 intervalNs;
    ZelUint32 frameSize; /* samples over all channels */
    ZelUint32 capacity;  /* frame slots: ceil(capacity ms / interval ms); holds capacity - 1 */
    ZelAudioFrameRing ring;
    ZelAudioFrameConverter converter; /* used by the taking side only */
    ZelString name;
} ZelAudioRingBuffer;

/* NULL unless the format is "in16" or "fl32", the rate, channel count and interval are not 0,
   and every part can be built. */
ZelAudioRingBuffer *ZelAudioRingBufferConstruct(ZelAudioRingBuffer *ringBuffer, ZelUint32 sampleRate,
                                                ZelUint32 numberOfChannels, const ZelMediaFormat *format,
                                                ZelUint32 intervalMs, ZelUint32 capacityMs, const char *name,
                                                ZelAllocator *allocator);
void ZelAudioRingBufferDestruct(ZelAudioRingBuffer *ringBuffer);
/* Producer. The frame must have the ring buffer's shape (false otherwise); it is stored as a
   shared use. A full ring sets *full, stores nothing and returns true. */
ZelBool ZelAudioRingBufferInsertAudioFrame(ZelAudioRingBuffer *ringBuffer, const ZelAudioFrame *frame, ZelBool *full);
/* Consumer. Converts the oldest frame into output; an empty ring sets *empty and returns true. */
ZelBool ZelAudioRingBufferGetAudioFrame(ZelAudioRingBuffer *ringBuffer, const ZelAudioFrame *output, ZelBool *empty);
ZelBool ZelAudioRingBufferIsEmpty(const ZelAudioRingBuffer *ringBuffer);
ZelUint32 ZelAudioRingBufferGetSize(const ZelAudioRingBuffer *ringBuffer);

/* Windowed statistics of the arrival delay. */
typedef struct ZelAudioBufferDelayTracker {
    ZelInt64 window;      /* ns */
    ZelInt64 windowStart; /* INT64_MAX: not started */
    ZelInt64 currentMax;
    ZelInt64 currentMin;
    ZelInt64 previousMax;
    ZelInt64 previousMin;
    ZelInt64 average;        /* running average */
    ZelInt64 outlierAverage; /* INT64_MAX: empty */
    ZelInt64 outlierCount;
} ZelAudioBufferDelayTracker;

void ZelAudioBufferDelayTrackerUpdate(ZelAudioBufferDelayTracker *tracker, ZelInt64 time, ZelInt64 value);

typedef struct ZelAudioBufferStateCalculator {
    ZelAllocator *allocator;
    ZelAudioSpinLock lock;          /* between the input side and the output side */
    ZelInt64 inputThresholds[5];    /* ns; under the lock */
    ZelInt64 outputThresholds[5];   /* ns; the output side's copies */
    ZelAudioBufferDelayTracker tracker;
    ZelString name;
    ZelInt64 previousArrival; /* 0 before the first frame */
    ZelInt64 previousElapsed;
    ZelInt64 maxDelay; /* the current target s */
    ZelInt state;      /* output side */
    ZelUint32 dejitter; /* 0 or 1, changed atomically */
} ZelAudioBufferStateCalculator;

ZelBool ZelAudioBufferStateCalculatorUpdateInputs(ZelAudioBufferStateCalculator *calculator, ZelInt64 elapsedTime,
                                                  ZelInt64 arrivalTime, ZelBool discontinuous);
/* level in ns; writes the five thresholds in force. */
ZelInt ZelAudioBufferStateCalculatorGetState(ZelAudioBufferStateCalculator *calculator, ZelInt64 level,
                                             ZelInt64 *thresholdsOut);

typedef struct ZelAudioBuffer {
    ZelAllocator *allocator;
    ZelString name;
    ZelUint32 intervalMs;
    ZelInt64 intervalNs;
    ZelUint32 frameSize; /* samples over all channels */
    ZelAudioFrameFactory factory;             /* input side */
    ZelAudioFrameRepacketizer repacketizer;   /* input side */
    ZelAudioRingBuffer ringBuffer;
    ZelAudioBufferStateCalculator stateCalculator;
    ZelInt64 expectedTime;         /* "elapsedTime" expected next; 0: none */
    ZelUint32 deactivationRequest; /* 0 or 1, changed atomically */
    ZelBool speechFirstPending;
    ZelBool speechFirstValue;
    ZelBool speechVaries;
    ZelAudioBufferDebugInfo stats;       /* live, output side */
    ZelAudioBufferDebugInfo sharedStats; /* under statsLock */
    ZelAudioBufferDebugInfo readerStats; /* handed to readers */
    ZelAudioSpinLock statsLock;
} ZelAudioBuffer;

/* Frames of intervalMs (a multiple of 10) in the given shape; capacityMs of audio at most.
   NULL, holding nothing, when a part cannot be built. */
ZelAudioBuffer *ZelAudioBufferConstruct(ZelAudioBuffer *buffer, ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                        const ZelMediaFormat *format, ZelUint32 intervalMs, ZelUint32 capacityMs,
                                        const char *name, ZelAllocator *allocator);
void ZelAudioBufferDestruct(ZelAudioBuffer *buffer);
/* Receiving thread. False when the frame is refused (no rate or channels) or the regrouping or
   the ring fails; a late or repeated frame is dropped with a warning and true. */
ZelBool ZelAudioBufferInsertAudioFrame(ZelAudioBuffer *buffer, const ZelAudioFrame *frame);
/* Output thread; output has the buffer's shape. False when nothing was played (charging, or an
   empty ring outside charging); the caller then plays silence. */
ZelBool ZelAudioBufferFillAudioFrame(ZelAudioBuffer *buffer, const ZelAudioFrame *output);
void ZelAudioBufferSetActiveStatus(ZelAudioBuffer *buffer, ZelBool active);
void ZelAudioBufferStateCalculatorSetDeJitter(ZelAudioBuffer *buffer, ZelBool dejitter);
/* The reader copy of the statistics, valid until the next call; waits for the statistics lock. */
const ZelAudioBufferDebugInfo *ZelAudioBufferGetStats(ZelAudioBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif
