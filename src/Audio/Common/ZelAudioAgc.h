// Automatic gain control of the captured speech, one 4 ms frame at a time: on speech at least as
// loud as usual the gain moves towards the value that brings the weighted speech level to a fixed
// target, during non-speech it returns to 1 within a second, and it never lets a frame's peak
// exceed 0.9. Samples are scaled in place.
#ifndef ZEL_AUDIO_COMMON_AUDIO_AGC_H
#define ZEL_AUDIO_COMMON_AUDIO_AGC_H

#include "Audio/Common/ZelAudioBiquad.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioAgc {
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 frameMs;
    ZelFloat32 targetLevel;
    ZelAudioSlidingStatistics voiceValues; /* 10 minutes */
    ZelAudioSlidingStatistics *levelStatistics; /* 1 s, 5 s, 30 s of weighted mean squares */
    ZelFloat32 *levels;                         /* their RMS, shortest window first */
    ZelFloat32 *work;                           /* one frame */
    ZelUint32 samplesPerFrame;
    ZelFloat32 gain;
    ZelFloat32 noiseGainMultiplier; /* 0: not yet computed */
    ZelBool enabled;
    ZelAudioBiquadCascade filter;
    ZelBool filterActive;
} ZelAudioAgc;

/* rate: 16000, 24000, 32000 or 48000 Hz. */
ZelAudioAgc *ZelAudioAgcConstruct(ZelAudioAgc *agc, ZelUint32 rate, ZelUint32 frameMs, ZelAllocator *allocator);
void ZelAudioAgcDestruct(ZelAudioAgc *agc);
ZelBool ZelAudioAgcReset(ZelAudioAgc *agc);
ZelBool ZelAudioAgcSetEnabled(ZelAudioAgc *agc, ZelBool on);
ZelBool ZelAudioAgcGetEnabled(const ZelAudioAgc *agc, ZelBool *on);
/* count must be the samples per frame; speech and voiceValue from the voice activity detector. */
ZelBool ZelAudioAgcAdjustVolume(ZelAudioAgc *agc, ZelFloat32 *samples, ZelUint32 count, ZelBool speech, ZelFloat32 voiceValue);

#ifdef __cplusplus
}
#endif

#endif
