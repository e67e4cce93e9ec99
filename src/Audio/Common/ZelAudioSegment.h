// One analysis segment of the spectral audio processing: N samples windowed and zero-padded to
// the FFT length L, their packed spectrum and power spectrum (K = L/2 + 1 bins), the noise
// estimates of a background noise tracker, the voice decision, level, flags and timestamp.
#ifndef ZEL_AUDIO_COMMON_AUDIO_SEGMENT_H
#define ZEL_AUDIO_COMMON_AUDIO_SEGMENT_H

#include "Audio/Common/ZelAudioBackgroundNoiseTracker.h"
#include "Audio/Common/ZelAudioRFFT.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Audio/Common/ZelAudioVadInternal.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioSegment {
    ZelUint32 frameLength; /* N */
    ZelUint32 fftLength;   /* L */
    ZelUint32 bins;        /* K = L/2 + 1 */
    ZelUint32 bandCount;
    ZelUint32 binsPerBand;
    ZelBool keepRaw;
    ZelFloat32 *rawTimeData; /* L, only with keepRaw */
    ZelFloat32 *rawSpectrum; /* L, only with keepRaw */
    ZelFloat32 *timeSignal;  /* N */
    ZelFloat32 *timeData;    /* L */
    ZelFloat32 *spectrum;    /* L */
    ZelFloat32 *power;       /* K */
    ZelFloat32 *unsuppressedPower;
    ZelFloat32 *smoothedPower;
    ZelFloat32 *noisePower;
    ZelFloat32 level;
    ZelBool voiceDecision;
    ZelBool secondVoiceDecision;
    ZelFloat32 voiceValue;
    ZelBool silent;
    ZelBool clipped;
    ZelUint64 timestamp;
    ZelAllocator *allocator;
} ZelAudioSegment;

ZelAudioSegment *ZelAudioSegmentConstruct(ZelAudioSegment *segment, ZelUint32 frameLength, ZelUint32 fftLength,
                                          ZelUint32 bandCount, ZelUint32 binsPerBand, ZelBool keepRaw,
                                          ZelAllocator *allocator);
void ZelAudioSegmentDestruct(ZelAudioSegment *segment);
/* Copies everything when both have the same shape; otherwise NULL and nothing copied. */
ZelAudioSegment *ZelAudioSegmentAssign(ZelAudioSegment *segment, const ZelAudioSegment *other);
ZelBool ZelAudioSegmentSetTimeData(ZelAudioSegment *segment, const ZelFloat32 *samples, ZelUint32 count);
ZelBool ZelAudioSegmentApplyWindow(ZelAudioSegment *segment, const ZelAudioProcessingWindow *window);
ZelBool ZelAudioSegmentForwardTransform(ZelAudioSegment *segment, ZelAudioRFFT *rfft);
ZelBool ZelAudioSegmentInverseTransform(ZelAudioSegment *segment, ZelAudioRFFT *rfft);
ZelBool ZelAudioSegmentCalculatePower(ZelAudioSegment *segment);
ZelBool ZelAudioSegmentCalculateNoisePower(ZelAudioSegment *segment, ZelAudioBackgroundNoiseTracker *tracker);
ZelBool ZelAudioSegmentCalculateVad(ZelAudioSegment *segment, ZelAudioVadInternal *vad);
/* The raw spectrum with keepRaw, else the spectrum. */
const ZelFloat32 *ZelAudioSegmentGetSpectrum(const ZelAudioSegment *segment);
const ZelFloat32 *ZelAudioSegmentGetPower(const ZelAudioSegment *segment);
const ZelFloat32 *ZelAudioSegmentGetNoisePower(const ZelAudioSegment *segment);
ZelUint32 ZelAudioSegmentGetFftLength(const ZelAudioSegment *segment);
ZelUint64 ZelAudioSegmentGetTimestamp(const ZelAudioSegment *segment);

#ifdef __cplusplus
}
#endif

#endif
