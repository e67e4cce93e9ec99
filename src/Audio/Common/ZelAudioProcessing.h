// The audio processing pipeline every microphone frame passes before it is encoded. Captured
// frames are stored, released once the echo reference has caught up with them, and processed into
// frames of the same size marked with a speech decision. Two modes, chosen at construction: the
// internal chain (echo canceller fed from a ring of analysed playback segments, spectral noise
// suppression, transient muting, pre-emphasis and gain control), or the voice-processing object,
// to which this object only forwards capture and playback frames in step.
//
// Three kinds of caller meet here: the capture thread (input and processing of capture frames),
// the speaker's thread (playback data) and the application (settings, attaching playback). Two
// capacity-1 queues are tokens: a capture step holds the capture token, a playback step the
// playback token, and a setting both (capture first), so no setting changes while audio is inside.
#ifndef ZEL_AUDIO_COMMON_AUDIO_PROCESSING_H
#define ZEL_AUDIO_COMMON_AUDIO_PROCESSING_H

#include "Audio/Common/ZelAudioAec.h"
#include "Audio/Common/ZelAudioAgc.h"
#include "Audio/Common/ZelAudioBackgroundNoiseTracker.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioFrameConverter.h"
#include "Audio/Common/ZelAudioNS.h"
#include "Audio/Common/ZelAudioNonStationaryNoiseDetector.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Audio/Common/ZelAudioRecording.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Audio/Common/ZelAudioVadInternal.h"
#include "Audio/Common/ZelAudioVoiceProcessing.h"
#include "Os/ZelQueue.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AUDIO_PROCESSING_PLAYBACK_SEGMENTS 2500

typedef struct ZelAudioProcessing {
    ZelBool internalProcessing;
    ZelBool bypass;
    ZelBool playbackAdded;
    ZelUint32 sampleRate;
    ZelUint32 numberOfChannels;
    ZelMediaFormat format;
    ZelUint32 packetInterval;
    ZelString name;
    ZelQueue captureSyncQueue;
    ZelQueue playbackSyncQueue;
    ZelUint32 samplesPerFrame;
    ZelUint32 outputLength;
    ZelAudioFrameRing captureFrameBuffer;
    ZelUint32 playbackFrameCount; /* written by the speaker's thread, read by the capture thread (atomic) */
    ZelUint32 playbackFrameLogThreshold;
    ZelAudioFrameRepacketizer playbackRepacketizer;
    ZelAudioFrameFactory playbackFrameFactory;
    ZelAudioVoiceProcessing voiceProcessing;
    ZelAudioFrameRing playbackFrameBuffer;
    ZelBool playbackFramesAvailable; /* atomic */
    ZelAudioNS noiseSuppressor;
    ZelAudioAgc agc;
    ZelAudioSignalDivider captureDivider;
    ZelAudioVadInternal vadBands;
    ZelAudioVadInternal vadBandsAfterEcho;
    ZelAudioBackgroundNoiseTracker noiseTracker;
    ZelAudioSegment captureSegment;
    ZelAudioRFFT rfft;
    ZelAudioProcessingWindow analysisWindowWithPlayback;
    ZelAudioProcessingWindow analysisWindow;
    ZelAudioSlidingStatistics levelStatistics;
    ZelAudioPreEmphasisFilter preEmphasis;
    ZelAudioVadInternal vadWideBand;
    ZelAudioNonStationaryNoiseDetector transientDetector;
    ZelFloat32 *snrDb;
    ZelFloat32 *overSubtraction;
    ZelFloat32 *bandWeight;
    ZelFloat32 *targetPower;
    ZelUint32 segmentLength;
    ZelUint32 fftLength;
    ZelUint32 bins;
    ZelUint32 advance;
    ZelFloat32 suppressionFloor;
    ZelUint32 hangoverCount; /* steps of 4 ms left in which the speech floor still holds */
    ZelFloat32 *outputBuffer; /* outputLength */
    ZelFloat32 lastCapturePeak;
    ZelFloat32 lastPlaybackPeak;
    ZelAudioAec aec;
    ZelAudioSignalDivider playbackDivider;
    ZelAudioVadInternal playbackVad;
    ZelAudioBackgroundNoiseTracker playbackNoiseTracker;
    ZelAudioSegment playbackSegment;
    ZelAudioRFFT playbackRfft;
    ZelAudioSegment *playbackSegments; /* 2500 */
    ZelUint32 writeIndex; /* moved by the speaker's thread only (atomic) */
    ZelUint32 readIndex;  /* moved by the capture thread only (atomic) */
    /* The slots holding arrays run from the oldest up to the write index (the speaker's thread's
       own): a slot takes its arrays when first written, from the oldest once it has been read. */
    ZelUint32 playbackSegmentsMade;
    ZelUint32 playbackSegmentsOldest;
    ZelUint32 playbackSegmentCount;
    ZelAudioRecording *recordingBeforeAgc;
    ZelAudioRecording *recordingAfterAgc;
    ZelAudioGenericFile *timingFile;
    ZelBool lastSpeechDecision;
    ZelUint32 captureCallCount;
    ZelUint32 captureCallLogThreshold;
    ZelAudioSlidingStatistics skewStatistics;
    ZelInt64 expectedCaptureTime;
    ZelInt64 skewCompensated;
    ZelBool transient;
    ZelAllocator *allocator;
} ZelAudioProcessing;

/* Mono "fl32" at 16000 Hz or more (a multiple of 8000), a packet interval that is a multiple of
   20 ms. NULL, with the object zeroed and nothing held, on failure. */
ZelAudioProcessing *ZelAudioProcessingConstruct(ZelAudioProcessing *x, ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                                const ZelMediaFormat *format, ZelUint32 packetInterval,
                                                ZelBool internalProcessing, const char *name, ZelAllocator *allocator);
void ZelAudioProcessingDestruct(ZelAudioProcessing *x);
ZelBool ZelAudioProcessingAddPlayback(ZelAudioProcessing *x);
void ZelAudioProcessingRemovePlayback(ZelAudioProcessing *x);
/* Whether the echo reference is attached; any thread may ask. */
ZelBool ZelAudioProcessingHasPlayback(const ZelAudioProcessing *x);
void ZelAudioProcessingPlaybackStarted(ZelAudioProcessing *x);
void ZelAudioProcessingPlaybackStopped(ZelAudioProcessing *x);
/* The capture thread: stores the frame (a full buffer drops it, still true). */
ZelBool ZelAudioProcessingInputCaptureData(ZelAudioProcessing *x, const ZelAudioFrame *frame);
/* The capture thread: at most one stored frame processed into output; frameReady false when
   none is due yet. */
ZelBool ZelAudioProcessingProcessCaptureData(ZelAudioProcessing *x, ZelAudioFrame *output, ZelBool *frameReady);
/* The speaker's thread: blocks of any length, the echo reference. */
ZelBool ZelAudioProcessingProcessPlaybackData(ZelAudioProcessing *x, const ZelAudioFrame *frame);
void ZelAudioProcessingGetPlaybackSegmentsIntoAec(ZelAudioProcessing *x);
ZelBool ZelAudioProcessingSetVoiceProcessing(ZelAudioProcessing *x, ZelBool on);
ZelBool ZelAudioProcessingSetSpecialVoiceProcessing(ZelAudioProcessing *x, ZelBool on);
ZelBool ZelAudioProcessingSetAutoGain(ZelAudioProcessing *x, ZelBool on);
ZelBool ZelAudioProcessingSetBypass(ZelAudioProcessing *x, ZelBool on);
ZelBool ZelAudioProcessingSetDebugOutputs(ZelAudioProcessing *x, ZelAudioRecording *beforeAgc, ZelAudioRecording *afterAgc,
                                          ZelAudioGenericFile *timingFile);
ZelBool ZelAudioProcessingClearDebugOutputs(ZelAudioProcessing *x);
ZelBool ZelAudioProcessingLock(ZelAudioProcessing *x);
void ZelAudioProcessingUnlock(ZelAudioProcessing *x);

#ifdef __cplusplus
}
#endif

#endif
