// Catches bursts that voice detection takes for speech but that are not speech (clicks, knocks,
// crackling): per 4 ms segment it follows the level of a band, its peaks and valleys, and the
// aperiodicity of the speech-marked frames since the last valley; consistently aperiodic speech
// with an unstable level is reported as non-stationary noise. Also the setter of the noise
// suppressor state's level.
#ifndef ZEL_AUDIO_COMMON_AUDIO_NON_STATIONARY_NOISE_DETECTOR_H
#define ZEL_AUDIO_COMMON_AUDIO_NON_STATIONARY_NOISE_DETECTOR_H

#include "Audio/Common/ZelAudioNS.h"
#include "Audio/Common/ZelAudioSegment.h"
#include "Audio/Common/ZelAudioSignalAnalysers.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioNonStationaryNoiseDetector {
    ZelUint32 ringSize;
    ZelUint32 framesPerSecond;
    ZelUint32 frameSamples;
    ZelUint32 advanceSamples;
    ZelUint32 fftLength;
    ZelUint32 firstLevelBin;
    ZelUint32 lastLevelBin;
    ZelUint32 voicedThreshold;
    ZelUint32 speechHold;
    ZelUint32 restartCount;
    ZelUint32 longSpeechCount;
    ZelBool enabled;
    ZelFloat32 *timeBuffer;
    ZelAudioPitchDetector pitch;
    ZelAudioTurningPointDetector turningPoints;
    ZelAudioStableRunTracker stableRun;
    ZelAudioExtremeValues smallestAperiodicities;
    ZelUint8 *voiceRing;
    ZelFloat32 *aperiodicityRing;
    ZelFloat32 *levelRing;
    ZelUint32 writePosition;
    ZelUint32 framesSinceValley;
    ZelUint32 speechRun;
    ZelUint32 aperiodicityCount;
    ZelFloat32 lastAperiodicity;
    ZelFloat32 meanAperiodicity;
    ZelBool decision;
    ZelUint32 hold;
    ZelBool firstCall;
    ZelUint8 *voicedWindow; /* framesPerSecond flags */
    ZelUint32 voicedSum;
    ZelUint32 voicedPosition;
    ZelBool voicedFilled;
    ZelFloat32 aperiodicityThreshold;
    ZelUint32 stabilityThreshold;
    ZelBool useCurrent;
    ZelFloat32 previousLevel;
    ZelFloat32 recentLevels[3];
    ZelUint32 recentSlot;
    ZelAllocator *allocator;
} ZelAudioNonStationaryNoiseDetector;

ZelAudioNonStationaryNoiseDetector *ZelAudioNonStationaryNoiseDetectorConstruct(ZelAudioNonStationaryNoiseDetector *detector,
                                                                                ZelUint32 historyMs, ZelUint32 sampleRate,
                                                                                ZelUint32 frameMs, ZelUint32 advanceMs,
                                                                                ZelUint32 lowHz, ZelUint32 highHz,
                                                                                ZelAllocator *allocator);
void ZelAudioNonStationaryNoiseDetectorDestruct(ZelAudioNonStationaryNoiseDetector *detector);
ZelBool ZelAudioNonStationaryNoiseDetectorEnable(ZelAudioNonStationaryNoiseDetector *detector);
ZelBool ZelAudioNonStationaryNoiseDetectorDisable(ZelAudioNonStationaryNoiseDetector *detector);
ZelBool ZelAudioNonStationaryNoiseDetectorIsEnabled(const ZelAudioNonStationaryNoiseDetector *detector);
/* False, with nonStationary untouched, for a segment of another frame length. */
ZelBool ZelAudioNonStationaryNoiseDetectorInsertSegment(ZelAudioNonStationaryNoiseDetector *detector,
                                                        const ZelAudioSegment *segment, ZelBool *nonStationary);
/* The decision core: second voice decision, level (dB) and aperiodicity of one frame. */
ZelBool ZelAudioNonStationaryNoiseDetectorInsertData(ZelAudioNonStationaryNoiseDetector *detector, ZelBool voice,
                                                     ZelFloat32 level, ZelFloat32 aperiodicity, ZelBool *nonStationary);
ZelBool ZelAudioNonStationaryNoiseDetectorLevelIsStable(ZelFloat32 oldLevel, ZelFloat32 newLevel);

/* Stores a level within [0, 1] in the suppressor; others are ignored. Logged either way. */
void ZelAudioNSSetNsLevel(ZelAudioNS *suppressor, ZelFloat32 level);

#ifdef __cplusplus
}
#endif

#endif
