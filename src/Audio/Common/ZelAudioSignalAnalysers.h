// Small analysers of per-segment values and samples: a pitch and periodicity detector (the YIN
// difference function with its own choice rule), the N largest or smallest values seen, peaks
// and valleys of a level track confirmed by a hysteresis, and the length of the run a level has
// stayed within a band around its newest value. Each owns its storage; the owner serialises calls.
#ifndef ZEL_AUDIO_COMMON_AUDIO_SIGNAL_ANALYSERS_H
#define ZEL_AUDIO_COMMON_AUDIO_SIGNAL_ANALYSERS_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioPitchDetector {
    ZelAllocator *allocator;
    ZelUint32 maxLag;
    ZelUint32 minLag;
    ZelUint32 historyLength;
    ZelUint32 advance;
    ZelFloat32 *signalHistory; /* oldest first */
    ZelFloat32 *energyHistory;
    ZelBool voiced;
    ZelFloat32 pitchAtMinimum;
    ZelFloat32 pitch;
    ZelFloat32 periodicity;
    ZelUint32 sampleRate;
} ZelAudioPitchDetector;

ZelAudioPitchDetector *ZelAudioPitchDetectorConstruct(ZelAudioPitchDetector *detector, ZelUint32 sampleRate,
                                                      ZelUint32 lowestPitch, ZelUint32 highestPitch, ZelUint32 frameLength,
                                                      ZelUint32 advance, ZelAllocator *allocator);
ZelBool ZelAudioPitchDetectorReset(ZelAudioPitchDetector *detector);
void ZelAudioPitchDetectorDestruct(ZelAudioPitchDetector *detector);
/* count must be the advance; false, with nothing changed, otherwise. */
ZelBool ZelAudioPitchDetectorInsertSamples(ZelAudioPitchDetector *detector, const ZelFloat32 *samples, ZelUint32 count);
ZelFloat32 ZelAudioPitchDetectorGetPeriodicity(const ZelAudioPitchDetector *detector);

typedef struct ZelAudioExtremeValues {
    ZelAllocator *allocator;
    ZelBool largest; /* true: the N largest, descending; false: the N smallest, ascending */
    ZelUint32 count;
    ZelFloat32 *values;
} ZelAudioExtremeValues;

ZelAudioExtremeValues *ZelAudioExtremeValuesConstruct(ZelAudioExtremeValues *values, ZelBool largest, ZelUint32 count,
                                                      ZelAllocator *allocator);
ZelBool ZelAudioExtremeValuesReset(ZelAudioExtremeValues *values);
void ZelAudioExtremeValuesDestruct(ZelAudioExtremeValues *values);
ZelBool ZelAudioExtremeValuesInsert(ZelAudioExtremeValues *values, ZelFloat32 x);
const ZelFloat32 *ZelAudioExtremeValuesGetValues(const ZelAudioExtremeValues *values);

typedef struct ZelAudioTurningPointDetector {
    ZelAllocator *allocator;
    ZelFloat32 delta;
    ZelBool initial;
    ZelBool lookingForPeak;
    ZelUint32 base;   /* absolute index of the oldest value still needed */
    ZelUint32 newest; /* absolute index of the newest value */
    ZelFloat32 minimum;
    ZelUint32 minimumIndex;
    ZelFloat32 maximum;
    ZelUint32 maximumIndex;
    ZelBool restart;
    ZelFloat32 *ring;
    ZelUint32 ringLength;
    ZelUint32 baseSlot;
    ZelUint32 writeSlot;
    ZelBool newSearch;
    ZelFloat32 candidate;
    ZelUint32 scanned;
    ZelUint32 candidateOffset;
    ZelFloat32 threshold;
} ZelAudioTurningPointDetector;

ZelAudioTurningPointDetector *ZelAudioTurningPointDetectorConstruct(ZelAudioTurningPointDetector *detector,
                                                                    ZelUint32 ringLength, ZelFloat32 delta,
                                                                    ZelAllocator *allocator);
ZelBool ZelAudioTurningPointDetectorReset(ZelAudioTurningPointDetector *detector);
void ZelAudioTurningPointDetectorDestruct(ZelAudioTurningPointDetector *detector);
/* found: a turning point was confirmed by x (the last one when several were); isPeak: a peak,
   else a valley; age: values between it and x. */
ZelBool ZelAudioTurningPointDetectorInsert(ZelAudioTurningPointDetector *detector, ZelFloat32 x, ZelBool *found,
                                           ZelBool *isPeak, ZelUint32 *age);

typedef ZelBool (*ZelAudioStableRunKeep)(ZelFloat32 oldValue, ZelFloat32 newValue);

typedef struct ZelAudioStableRunTracker {
    ZelAllocator *allocator;
    ZelFloat32 *values;
    ZelUint32 head;   /* slot of the oldest kept value */
    ZelUint32 newest; /* slot of the newest value */
    ZelUint32 size;
    ZelAudioStableRunKeep keep;
} ZelAudioStableRunTracker;

ZelAudioStableRunTracker *ZelAudioStableRunTrackerConstruct(ZelAudioStableRunTracker *tracker, ZelUint32 size,
                                                            ZelAudioStableRunKeep keep, ZelAllocator *allocator);
void ZelAudioStableRunTrackerDestruct(ZelAudioStableRunTracker *tracker);
/* The number of kept values older than x. */
ZelUint32 ZelAudioStableRunTrackerPush(ZelAudioStableRunTracker *tracker, ZelFloat32 x);

#ifdef __cplusplus
}
#endif

#endif
