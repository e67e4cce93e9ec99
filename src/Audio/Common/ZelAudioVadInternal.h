// Voice activity per analysis segment: band by band, the peak of the band power over the last
// frames against the band's noise estimate, averaged over the bands into an SNR in dB; voice when
// that SNR exceeds a slowly adapting floor by more than the threshold.
#ifndef ZEL_AUDIO_COMMON_AUDIO_VAD_INTERNAL_H
#define ZEL_AUDIO_COMMON_AUDIO_VAD_INTERNAL_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioVadInternal {
    ZelUint32 sampleRate;
    ZelUint32 fftLength;
    ZelUint32 history;
    ZelUint32 bandCount;
    ZelUint32 *bands;       /* per band: first bin, number of bins */
    ZelFloat32 *powerRing;  /* bandCount x (history + 10) */
    ZelFloat32 *noiseRing;
    ZelUint32 writePosition;
    ZelUint32 readPosition;
    ZelFloat32 *peaks;
    ZelFloat32 *ratios;
    ZelFloat32 snr;
    ZelFloat32 level;
    ZelFloat32 floor;
    ZelFloat32 threshold;
    ZelAllocator *allocator;
} ZelAudioVadInternal;

ZelAudioVadInternal *ZelAudioVadInternalConstruct(ZelAudioVadInternal *vad, ZelUint32 sampleRate, ZelUint32 fftLength,
                                                  ZelUint32 history, ZelAllocator *allocator);
void ZelAudioVadInternalDestruct(ZelAudioVadInternal *vad);
/* ranges: count pairs (low Hz, high Hz). Bands reaching beyond the spectrum are limited to its
   last bin; a band left without bins is skipped. */
ZelBool ZelAudioVadInternalSetBandInfo(ZelAudioVadInternal *vad, const ZelUint32 *ranges, ZelUint32 count);
/* power and noise: fftLength / 2 + 1 bins. */
ZelBool ZelAudioVadInternalComputeVad(ZelAudioVadInternal *vad, const ZelFloat32 *power, const ZelFloat32 *noise,
                                      ZelUint32 fftLength, ZelBool *decision, ZelFloat32 *value);
void ZelAudioVadInternalReset(ZelAudioVadInternal *vad);

#ifdef __cplusplus
}
#endif

#endif
