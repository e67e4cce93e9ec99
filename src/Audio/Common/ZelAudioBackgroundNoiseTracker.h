// Background noise power spectrum from a stream of power spectra by minimum statistics: optimally
// smoothed power with a time-varying smoothing factor, a bias-compensated minimum search over a
// window of U sub-windows of V frames, and a quick update when the level rises within a
// sub-window. Everything is allocated at construction; a frame allocates nothing.
#ifndef ZEL_AUDIO_COMMON_AUDIO_BACKGROUND_NOISE_TRACKER_H
#define ZEL_AUDIO_COMMON_AUDIO_BACKGROUND_NOISE_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioBackgroundNoiseTracker {
    ZelUint32 sampleRate;
    ZelFloat32 windowSeconds;
    ZelFloat32 frameMs;
    ZelUint32 bins;
    ZelAllocator *allocator;
    ZelInt frameCount;
    ZelUint32 subWindowLength; /* V */
    ZelUint32 subWindowCount;  /* U */
    ZelUint32 windowLength;    /* D = U V */
    ZelFloat32 mD, mV;
    ZelFloat32 biasD, biasV;   /* (D - 1) 2 (1 - M(D)), (V - 1) 2 (1 - M(V)) */
    ZelFloat32 twoMD, twoMV;   /* -2 M(D), -2 M(V) */
    ZelFloat32 alphaC;
    ZelFloat32 alphaMinExponent;
    ZelFloat32 *inputPower;    /* |Y|^2 */
    ZelFloat32 *smoothedPower; /* P */
    ZelFloat32 *noisePower;    /* sigma^2 */
    ZelFloat32 *firstMoment;
    ZelFloat32 *secondMoment;
    ZelFloat32 *alpha;
    ZelFloat32 *biasMin;
    ZelFloat32 *biasMinSub;
    ZelFloat32 *actMin;
    ZelFloat32 *actMinSub;
    ZelFloat32 *pMinU;
    ZelFloat32 *qInv;          /* scratch */
    ZelUint8 *kMod;
    ZelUint8 *lMinFlag;
    ZelFloat32 *storedMinima;  /* U x K */
    ZelUint32 writeSlot;
    ZelUint32 subWindowCounter;
    ZelFloat32 biasC;
    ZelInt noiseSlopeLimit;
    ZelFloat32 powerRatio;     /* sum P / sum sigma^2 */
    ZelFloat32 meanQInv;
} ZelAudioBackgroundNoiseTracker;

ZelAudioBackgroundNoiseTracker *ZelAudioBackgroundNoiseTrackerConstruct(ZelAudioBackgroundNoiseTracker *tracker,
                                                                        ZelUint32 sampleRate, ZelFloat32 windowSeconds,
                                                                        ZelFloat32 frameMs, ZelUint32 bins,
                                                                        ZelAllocator *allocator);
void ZelAudioBackgroundNoiseTrackerReset(ZelAudioBackgroundNoiseTracker *tracker);
void ZelAudioBackgroundNoiseTrackerDestruct(ZelAudioBackgroundNoiseTracker *tracker);
/* Adds 1e-9 to every value of power in place and takes it as the next frame. NULL, with nothing
   changed, when count is not the tracker's bin count. */
ZelAudioBackgroundNoiseTracker *ZelAudioBackgroundNoiseTrackerInsertDataFloat32(ZelAudioBackgroundNoiseTracker *tracker,
                                                                                ZelFloat32 *power, ZelUint32 count);
const ZelFloat32 *ZelAudioBackgroundNoiseTrackerGetSmoothedPower(const ZelAudioBackgroundNoiseTracker *tracker);
const ZelFloat32 *ZelAudioBackgroundNoiseTrackerGetNoisePower(const ZelAudioBackgroundNoiseTracker *tracker);

#ifdef __cplusplus
}
#endif

#endif
