// The echo delay detector: by how many 4 ms segments the playback signal precedes its echo in the
// capture signal. Each segment's band powers are reduced to a mask of the bands clearly above
// their noise; the capture mask is matched against the playback masks of the last D segments,
// the match scores are summed over a history of H segments as running sums, and the best delay is
// followed with hysteresis. The power accumulator sums a power spectrum into bands for it.
#ifndef ZEL_AUDIO_COMMON_AUDIO_ECHO_DELAY_DETECTOR_H
#define ZEL_AUDIO_COMMON_AUDIO_ECHO_DELAY_DETECTOR_H

#include "Audio/Common/ZelAudioUtils.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bands of consecutive bins, from bin 1 on: the DC bin is never used. */
typedef struct ZelAudioPowerAccumulator {
    ZelUint32 bandCount;
    ZelUint32 binsPerBand;
    ZelUint32 startBin; /* 1 */
    ZelFloat32 *bands;  /* bandCount, overwritten by each calculation */
    ZelAllocator *allocator;
} ZelAudioPowerAccumulator;

ZelAudioPowerAccumulator *ZelAudioPowerAccumulatorConstruct(ZelAudioPowerAccumulator *x, ZelUint32 bandCount,
                                                            ZelUint32 binsPerBand, ZelAllocator *allocator);
void ZelAudioPowerAccumulatorDestruct(ZelAudioPowerAccumulator *x);
/* The band array, or NULL when power holds fewer than bandCount x binsPerBand values (it must
   hold one more: bin 0 is skipped). */
const ZelFloat32 *ZelAudioPowerAccumulatorCalculateBins(ZelAudioPowerAccumulator *x, const ZelFloat32 *power,
                                                        ZelUint32 count);

#define ZEL_AUDIO_ECHO_DELAY_DETECTOR_MAX_BANDS 32

typedef struct ZelAudioEchoDelayDetector {
    ZelUint32 history;        /* H: frames over which the scores are summed */
    ZelUint32 delays;         /* D: candidate delays 0 .. D - 1 */
    ZelUint32 bandCount;      /* B <= 32, one bit per band */
    ZelUint32 *nearHistory;   /* H masks, a ring; only the newest is read */
    ZelUint32 nearPosition;   /* where the next near mask goes */
    ZelUint32 *farHistory;    /* H + D masks, a ring; all bits set after a reset */
    ZelUint32 farPosition;    /* where the next far mask goes (the oldest entry) */
    ZelAudioSlidingStatistics nearActivity; /* H entries: active capture bands per frame */
    ZelAudioSlidingStatistics farActivity;  /* H + D entries: active playback bands per frame */
    ZelUint32 farActivitySum; /* A: the far window's sum, truncated */
    ZelFloat32 farPeak;       /* decaying maximum of A */
    ZelFloat32 *scores;       /* D: running sums of the match scores */
    ZelFloat32 *scoreHistory; /* D x H: each delay's per-frame scores, a ring */
    ZelUint32 ringPosition;   /* 0 .. H - 1 */
    ZelUint32 currentDelay;
    ZelBool warmUp;
    ZelBool playbackPresent;
    ZelBool gapRunning;
    ZelUint32 gapLength;
    ZelUint32 accumulatedGap;
    ZelAllocator *allocator;
} ZelAudioEchoDelayDetector;

/* NULL (nothing held) when B > 32 or memory runs out. */
ZelAudioEchoDelayDetector *ZelAudioEchoDelayDetectorConstruct(ZelAudioEchoDelayDetector *x, ZelUint32 history,
                                                              ZelUint32 delays, ZelUint32 bandCount,
                                                              ZelAllocator *allocator);
void ZelAudioEchoDelayDetectorDestruct(ZelAudioEchoDelayDetector *x);
void ZelAudioEchoDelayDetectorReset(ZelAudioEchoDelayDetector *x);
/* One call per capture segment; farPower and farNoise both given (playback present) or both
   NULL. False when count is not B. */
ZelBool ZelAudioEchoDelayDetectorInsertBins(ZelAudioEchoDelayDetector *x, const ZelFloat32 *nearPower,
                                            const ZelFloat32 *nearNoise, const ZelFloat32 *farPower,
                                            const ZelFloat32 *farNoise, ZelUint32 count);
/* In segments. */
ZelUint32 ZelAudioEchoDelayDetectorGetDelay(const ZelAudioEchoDelayDetector *x);

#ifdef __cplusplus
}
#endif

#endif
