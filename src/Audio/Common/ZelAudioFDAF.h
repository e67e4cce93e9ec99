// The frequency-domain adaptive filter of the voice-processing chain: per bin, the averaged cross
// magnitude of capture and playback over the averaged playback power (inflated by 3) is the echo
// path gain; the echo magnitude it predicts from the playback segment is taken off the capture
// magnitude, giving a suppression gain per bin. Magnitudes only, no phase.
#ifndef ZEL_AUDIO_COMMON_AUDIO_FDAF_H
#define ZEL_AUDIO_COMMON_AUDIO_FDAF_H

#include "Audio/Common/ZelAudioSegment.h"
#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioFDAF {
    ZelUint32 fftLength;    /* L */
    ZelUint32 bins;         /* K = L/2 + 1 */
    ZelFloat32 step;        /* 1 / (segments per second x time factor) */
    ZelFloat32 *crossAverage;    /* Sxy */
    ZelFloat32 *playbackAverage; /* Syy */
    ZelFloat32 *echoPath;        /* H = 3 Sxy / Syy; 0 where Syy is 0 */
    ZelUint8 *updateMask;        /* capture power above twice its noise */
    ZelFloat32 *gains;           /* G: 1 where nothing is removed, down to 0 */
    ZelFloat32 *crossProduct;
    ZelFloat32 *playbackPower;
    ZelFloat32 *captureMagnitude;
    ZelFloat32 *playbackMagnitude;
    ZelAllocator *allocator;
} ZelAudioFDAF;

/* Construction; NULL (nothing held, the record cleared) when memory runs out. */
ZelAudioFDAF *ZelAudioFDAFAllocateMemory(ZelAudioFDAF *x, ZelUint32 fftLength, ZelFloat32 segmentsPerSecond,
                                         ZelFloat32 timeFactor, ZelAllocator *allocator);
void ZelAudioFDAFDestruct(ZelAudioFDAF *x);
/* H back to 1, the averages to 0; the gains keep their values. */
void ZelAudioFDAFReset(ZelAudioFDAF *x);
/* A silent playback segment changes nothing. False, nothing changed, when a length differs. */
ZelBool ZelAudioFDAFInsertSegment(ZelAudioFDAF *x, const ZelAudioSegment *capture, const ZelAudioSegment *playback,
                                  ZelUint32 fftLength);
/* K gains, valid until the next update. */
const ZelFloat32 *ZelAudioFDAFGetGains(const ZelAudioFDAF *x);

#ifdef __cplusplus
}
#endif

#endif
