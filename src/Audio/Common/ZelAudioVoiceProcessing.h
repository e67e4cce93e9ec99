// The voice-processing chain: mono float capture frames of a fixed duration cut into 8 ms
// segments advanced by 4 ms; per segment background noise tracking, voice activity, echo delay
// tracking, linear echo suppression with five adaptive filters around the delay estimate,
// non-stationary noise detection, spectral suppression and automatic gain control; the result is
// written back into the capture frame (one advance later) with its "speechDetected" property.
// The playback side takes frames from another thread through a lock-free frame ring; everything
// else belongs to the one thread that processes the capture frames.
#ifndef ZEL_AUDIO_COMMON_AUDIO_VOICE_PROCESSING_H
#define ZEL_AUDIO_COMMON_AUDIO_VOICE_PROCESSING_H

#include "Audio/Common/ZelAudioAgc.h"
#include "Audio/Common/ZelAudioBackgroundNoiseTracker.h"
#include "Audio/Common/ZelAudioEchoDelayDetector.h"
#include "Audio/Common/ZelAudioFDAF.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Audio/Common/ZelAudioNonStationaryNoiseDetector.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Audio/Common/ZelAudioRecording.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Audio/Common/ZelAudioVadInternal.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_AUDIO_VP_CAPTURE_SEGMENTS 250
#define ZEL_AUDIO_VP_PLAYBACK_SEGMENTS 125
#define ZEL_AUDIO_VP_FILTERS 5
#define ZEL_AUDIO_VP_DELAYS 125
#define ZEL_AUDIO_VP_DELAY_HISTORY 2500
#define ZEL_AUDIO_VP_HANGOVER 125

typedef struct ZelAudioVoiceProcessing {
    /* configuration */
    ZelUint32 sampleRate;
    ZelUint32 frameDuration; /* ms, a multiple of 4 */
    ZelUint32 frameSamples;
    ZelUint32 advanceSamples; /* 4 ms */
    ZelUint32 segmentSamples; /* 8 ms */
    ZelUint32 fftLength;
    ZelUint32 bins;
    ZelUint32 bandCount;
    ZelUint32 binsPerBand;

    /* state flags */
    ZelBool resyncPending;
    ZelBool resetPending;
    ZelBool playbackAdded;
    ZelBool playbackDataSeen; /* written by the playback thread, read by the capture thread (atomic) */
    ZelBool firstPlaybackSegment;
    ZelBool voiceProcessingOn;

    /* buffers */
    ZelFloat32 *captureWork;  /* fftLength */
    ZelFloat32 *playbackWork; /* fftLength, while the playback side is added */
    ZelFloat32 *outputAccumulator;        /* segmentSamples */
    ZelFloat32 *noiseDetectorAccumulator; /* segmentSamples */
    ZelFloat32 *echoGains;                /* bins */
    ZelFloat32 *captureBandPower, *captureBandNoise, *playbackBandPower, *playbackBandNoise; /* bandCount */
    ZelFloat32 *overSubtraction;          /* bins */
    ZelFloat32 floorGain;
    ZelFloat32 floorMinimum;              /* 0.025 after voice, 0.0025 in the hangover */
    ZelUint32 voiceSeen;                  /* hangover: 125 after a voice segment, one less per other one */
    ZelFloat32 *frequencyWeights;         /* bins */
    ZelFloat32 *targetPower;              /* bins */

    /* owned objects, capture side */
    ZelAudioPreEmphasisFilter preEmphasis;
    ZelAudioBackgroundNoiseTracker captureNoiseTracker;
    ZelAudioRFFT rfft;
    ZelAudioSignalDivider captureDivider;
    ZelAudioProcessingWindow captureWindow;
    ZelAudioVadInternal captureVad;
    ZelAudioSegment *captureSegments; /* 250 */
    ZelUint32 captureWrite, captureRead;
    ZelAudioEchoDelayDetector delayDetector;
    ZelAudioPowerAccumulator powerAccumulator;
    ZelAudioFDAF filters[ZEL_AUDIO_VP_FILTERS];
    ZelAudioSlidingStatistics noiseLevels;
    ZelAudioAgc agc;
    ZelAudioSlidingStatistics captureTimeDeviation;
    ZelAudioVadInternal noiseDetectorVad;
    ZelAudioNonStationaryNoiseDetector noiseDetector;
    ZelInt64 captureTimeReference;
    ZelInt64 captureJumpCompensation;

    /* playback side */
    ZelAudioSegment *playbackSegments; /* 125; constructed while the playback side is added */
    ZelUint32 playbackWrite, playbackRead;
    ZelAudioProcessingWindow playbackWindow;
    ZelAudioSignalDivider playbackDivider;
    ZelAudioVadInternal playbackVad;
    ZelAudioBackgroundNoiseTracker playbackNoiseTracker;
    ZelAudioFrameRing playbackFrames;
    ZelAudioSlidingStatistics playbackTimeDeviation;
    ZelAudioVadInternal postSuppressionVad;
    ZelInt64 playbackTimeReference;
    ZelInt64 playbackJumpCompensation;

    /* recordings, set from outside */
    ZelAudioRecording *aesRecording;
    ZelAudioRecording *agcRecording;
    ZelAudioGenericFile *debugFile;

    ZelAllocator *allocator;
} ZelAudioVoiceProcessing;

/* NULL (nothing held) when the frame duration is not a multiple of 4 ms, the rate not a multiple
   of 8000 Hz, or memory runs out. */
ZelAudioVoiceProcessing *ZelAudioVoiceProcessingConstruct(ZelAudioVoiceProcessing *vp, ZelUint32 frameDurationMs,
                                                          ZelUint32 sampleRate, ZelAllocator *allocator);
void ZelAudioVoiceProcessingDestruct(ZelAudioVoiceProcessing *vp);
ZelBool ZelAudioVoiceProcessingSetVP(ZelAudioVoiceProcessing *vp, ZelBool on);
ZelBool ZelAudioVoiceProcessingGetVP(const ZelAudioVoiceProcessing *vp, ZelBool *on);
ZelBool ZelAudioVoiceProcessingSetAgc(ZelAudioVoiceProcessing *vp, ZelBool on);
ZelBool ZelAudioVoiceProcessingSetSpecialVP(ZelAudioVoiceProcessing *vp, ZelBool on);
ZelBool ZelAudioVoiceProcessingGetSpecialVP(const ZelAudioVoiceProcessing *vp, ZelBool *on);
ZelBool ZelAudioVoiceProcessingSetRecordings(ZelAudioVoiceProcessing *vp, ZelAudioRecording *aes, ZelAudioRecording *agc,
                                             ZelAudioGenericFile *debugFile);
void ZelAudioVoiceProcessingClearRecordings(ZelAudioVoiceProcessing *vp);
ZelBool ZelAudioVoiceProcessingAddPlayback(ZelAudioVoiceProcessing *vp);
void ZelAudioVoiceProcessingRemovePlayback(ZelAudioVoiceProcessing *vp);
void ZelAudioVoiceProcessingResetPlayback(ZelAudioVoiceProcessing *vp);
/* Any thread (one at a time): stores a new use of the frame for the next capture call. */
ZelBool ZelAudioVoiceProcessingProcessPlaybackData(ZelAudioVoiceProcessing *vp, const ZelAudioFrame *frame);
/* The capture thread: processes the frame's samples in place. */
ZelBool ZelAudioVoiceProcessingProcessCaptureData(ZelAudioVoiceProcessing *vp, ZelAudioFrame *frame);
void ZelAudioVoiceProcessingReset(ZelAudioVoiceProcessing *vp);
ZelBool ZelAudioVoiceProcessingSetUpAudioSegment(ZelAudioVoiceProcessing *vp, const ZelFloat32 *samples, ZelBool isCapture,
                                                 ZelAudioSegment *segment, ZelInt64 timestamp);
void ZelAudioVoiceProcessingComputeOutput(ZelAudioVoiceProcessing *vp, ZelFloat32 *output, ZelUint32 outputIndex,
                                          ZelAudioSegment *segment);

#ifdef __cplusplus
}
#endif

#endif
