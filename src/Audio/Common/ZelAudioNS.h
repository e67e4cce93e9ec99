// The noise suppressor state: the switch of the spectral noise suppression while no playback is
// attached, the suppression level, and the working state of a band-based spectral suppressor
// (a 20 ms sine analysis window, band tables and a pseudo-random noise sequence).
#ifndef ZEL_AUDIO_COMMON_AUDIO_NS_H
#define ZEL_AUDIO_COMMON_AUDIO_NS_H

#include "Audio/Common/ZelAudioRFFT.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioNS {
    ZelMutex mutex; /* recursive; guards enabled and level */
    ZelBool enabled;
    ZelUint32 sampleRate;
    ZelUint32 frameLength;    /* 10 ms */
    ZelUint32 packetInterval; /* ms */
    ZelUint32 analysisLength; /* 2 frames */
    ZelUint32 fftLength;
    ZelUint32 halfLength;
    ZelUint32 numberOfBands;
    ZelUint32 historyDepth;
    ZelFloat32 level;
    ZelAudioRFFT rfft;
    ZelFloat32 *window;        /* analysisLength + 1 */
    ZelUint32 *noiseSequence;  /* analysisLength */
    ZelFloat32 *frameBuffer;   /* frameLength */
    ZelFloat32 *bandCentre;    /* numberOfBands each */
    ZelFloat32 *bandWidth;
    ZelFloat32 *bandInverseWidth;
    ZelFloat32 *bandInverseSpacing;
    ZelFloat32 *bandNoise;     /* per band working values */
    ZelFloat32 *bandSignal;
    ZelFloat32 *bandGain;
    ZelFloat32 *bandSmoothing;
    ZelFloat32 tuning[6];
    ZelUint32 frameCounter;
    ZelAllocator *allocator;
} ZelAudioNS;

/* NULL for a rate other than 8000, 11025, 16000, 22050, 24000, 32000, 44100 or 48000 Hz. */
ZelAudioNS *ZelAudioNSConstruct(ZelAudioNS *ns, ZelUint32 packetInterval, ZelUint32 sampleRate, ZelAllocator *allocator);
void ZelAudioNSReset(ZelAudioNS *ns);
void ZelAudioNSDestruct(ZelAudioNS *ns);
/* A null state: nothing happens, not enabled. */
void ZelAudioNSEnable(ZelAudioNS *ns);
void ZelAudioNSDisable(ZelAudioNS *ns);
ZelBool ZelAudioNSIsEnabled(ZelAudioNS *ns);

#ifdef __cplusplus
}
#endif

#endif
