// The echo canceller's bulk delay estimator: the coherence between the near-end spectrum and the
// far-end spectra of the last 130 blocks, over the 45 bins from 250 Hz to 5750 Hz, names the
// far-end block whose echo the microphone hears. It also follows steady one-block steps of the
// estimate, which a clock drift between the two ends produces.
#ifndef ZEL_AUDIO_COMMON_AUDIO_AEC_DELAY_ESTIMATOR_H
#define ZEL_AUDIO_COMMON_AUDIO_AEC_DELAY_ESTIMATOR_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AEC_DELAY_CANDIDATES 130
#define AEC_DELAY_BINS 45
#define AEC_DELAY_FIRST_BIN 2
#define AEC_DELAY_SLOTS 4

typedef struct AecDelayEstimator {
    int lowerDelay; /* 0 */
    int upperDelay; /* 130 */
    int writePosition;
    ZelFloat32 farPower[AEC_DELAY_CANDIDATES][AEC_DELAY_BINS];
    ZelFloat32 nearPower[AEC_DELAY_BINS];
    ZelFloat32 farHistory[AEC_DELAY_CANDIDATES][AEC_DELAY_BINS][2];
    ZelFloat32 cross[AEC_DELAY_CANDIDATES][AEC_DELAY_BINS][2];
    ZelFloat32 coherence[AEC_DELAY_CANDIDATES][AEC_DELAY_BINS];
    int counts[AEC_DELAY_CANDIDATES][AEC_DELAY_SLOTS];
    int slot;
    int blockCounter;
    int estimate;   /* blocks; 13 after reset */
    int driftTrend; /* -4 .. 4 */
    int stepRun;    /* -3 .. 3 */
    int countThreshold;
    int riseThreshold;
    int floorThreshold;
} AecDelayEstimator;

void aecDelayEstimatorReset(AecDelayEstimator *estimator);
/* nearSpectrum and farSpectrum are split spectra (the real parts of `bins` bins, then their
   imaginary parts) on the 16-bit scale. Returns 0 or a drift amount of plus or minus half the
   upper candidate delay; the estimate moves only while voice is set. */
int aecDelayEstimatorUpdate(AecDelayEstimator *estimator, const ZelFloat32 *nearSpectrum, const ZelFloat32 *farSpectrum,
                            int bins, int voice);

#ifdef __cplusplus
}
#endif

#endif
