// A cascade of second-order IIR sections (direct form II) over interleaved multi-channel float
// samples, filtered in place with a state per channel, and the clamping float mixer.
#ifndef ZEL_AUDIO_COMMON_AUDIO_BIQUAD_H
#define ZEL_AUDIO_COMMON_AUDIO_BIQUAD_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelAudioBiquadCascade {
    ZelUint32 sections;
    ZelUint32 channels;
    ZelFloat32 *feedback;    /* per section: g / a0, -a1 / a0, -a2 / a0 */
    ZelFloat32 *feedForward; /* per section: b0, b1, b2 */
    ZelFloat32 **states;     /* per channel: per section w0, w1, w2 */
    ZelAllocator *allocator;
} ZelAudioBiquadCascade;

ZelAudioBiquadCascade *ZelAudioBiquadCascadeConstruct(ZelAudioBiquadCascade *cascade, ZelUint32 sections,
                                                      ZelUint32 channels, ZelAllocator *allocator);
void ZelAudioBiquadCascadeDestruct(ZelAudioBiquadCascade *cascade);
/* sections: per section b0, b1, b2, a0, a1, a2; the gain is spread evenly over the sections.
   The states are cleared. */
ZelBool ZelAudioBiquadCascadeSetCoefficients(ZelAudioBiquadCascade *cascade, ZelFloat32 gain, const ZelFloat32 *sections);
ZelBool ZelAudioBiquadCascadeReset(ZelAudioBiquadCascade *cascade);
void ZelAudioBiquadCascadeProcess(ZelAudioBiquadCascade *cascade, ZelFloat32 *samples, ZelUint32 count);

/* output[i] = the sum of the sources' i-th samples, limited to +-0.999999; nothing written
   without sources. */
void ZelAudioMixFloat32(const ZelFloat32 *const *sources, ZelFloat32 *output, ZelUint32 count, ZelUint32 sourceCount);

#ifdef __cplusplus
}
#endif

#endif
