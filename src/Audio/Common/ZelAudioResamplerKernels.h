// The interpolator's convolutions and the pitch detector's lag correlations, in plain C and as
// vector kernels that give the same bits.
//
// A float output is one chain of additions in tap order; reordering it would change its
// rounding, so the float kernel works across outputs instead of across taps: each lane of a
// vector is one output (one coefficient row over one history window) and adds its products in
// the order the plain loop does. Integer sums are exact in any order, so the Q15 kernel works
// across the taps of one output with pairwise multiply-adds.
//
// Windows are contiguous: the interpolator keeps each channel's history twice over, so that a
// window never wraps. The lag kernel's lanes are consecutive lags of one signal: lane i of a
// vector loaded at signal + j - lag - 7 is the sample lag + 7 - i places behind j, so each tap of
// eight lags is one load and one product with the broadcast sample, with no transposes.
#ifndef ZEL_AUDIO_COMMON_AUDIO_RESAMPLER_KERNELS_H
#define ZEL_AUDIO_COMMON_AUDIO_RESAMPLER_KERNELS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One float output: the products row[t] x window[t] for t in [0, taps), added in order. */
typedef struct ZelAudioConvolveLane {
    const ZelFloat32 *row;
    const ZelFloat32 *window;
    ZelUint32 taps;
} ZelAudioConvolveLane;

/* sums[i] = the in-order sum of lane i (0 for no taps). */
typedef void (*ZelAudioConvolveLanesFunc)(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums);
void ZelAudioConvolveLanes_C(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums);
void ZelAudioConvolveLanes_Sse2(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums);
void ZelAudioConvolveLanes_Avx(const ZelAudioConvolveLane *lanes, ZelUint32 count, ZelFloat32 *sums);

/* sums[i] = the in-order sum of row[t] x window[stride x i + t] for t in [0, taps), i in [0, count):
   outputs of one row whose windows step by stride samples (any stride; the vector form takes
   1 to 8 and taps up to 257 from its streams, others as the plain loop). Lane i of a vector is
   output i; the samples of every tap of eight outputs are one load from one of stride copies of
   the windows' samples, each taking every stride-th sample. */
typedef void (*ZelAudioConvolveStridedFunc)(const ZelFloat32 *row, const ZelFloat32 *window, ZelUint32 taps, ZelUint32 stride,
                                            ZelUint32 count, ZelFloat32 *sums);
void ZelAudioConvolveStrided_C(const ZelFloat32 *row, const ZelFloat32 *window, ZelUint32 taps, ZelUint32 stride,
                               ZelUint32 count, ZelFloat32 *sums);
void ZelAudioConvolveStrided_Avx(const ZelFloat32 *row, const ZelFloat32 *window, ZelUint32 taps, ZelUint32 stride,
                                 ZelUint32 count, ZelFloat32 *sums);

/* The exact 64-bit sum of row[t] x window[t] for t in [0, taps). */
typedef ZelInt64 (*ZelAudioConvolveQ15Func)(const ZelInt16 *row, const ZelInt16 *window, ZelUint32 taps);
ZelInt64 ZelAudioConvolveQ15_C(const ZelInt16 *row, const ZelInt16 *window, ZelUint32 taps);
ZelInt64 ZelAudioConvolveQ15_Sse2(const ZelInt16 *row, const ZelInt16 *window, ZelUint32 taps);

/* sums[k] = the in-order sum over j in [0, length) of signal[j] x signal[j - (firstLag + k)], for
   k in [0, count); signal holds firstLag + count - 1 samples before its start. */
typedef void (*ZelAudioLagProductsFunc)(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                                        ZelFloat32 *sums);
void ZelAudioLagProducts_C(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count, ZelFloat32 *sums);
void ZelAudioLagProducts_Sse2(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                              ZelFloat32 *sums);
void ZelAudioLagProducts_Avx(const ZelFloat32 *signal, ZelUint32 length, ZelUint32 firstLag, ZelUint32 count,
                             ZelFloat32 *sums);

/* The echo-delay estimator's smoothing of conj(D) x X over interleaved (re, im) pairs: for even
   floats, cross[i] = keep x cross[i] + fresh x p[i] with p[i] = byPair[i] x far[i] + bySwap[i] x
   far[i ^ 1] (the pair's other float), each float by these operations in this order. */
typedef void (*ZelAudioSmoothProductsFunc)(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far,
                                           ZelFloat32 *cross, ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh);
void ZelAudioSmoothProducts_C(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                              ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh);
void ZelAudioSmoothProducts_Sse2(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                                 ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh);
void ZelAudioSmoothProducts_Avx(const ZelFloat32 *byPair, const ZelFloat32 *bySwap, const ZelFloat32 *far, ZelFloat32 *cross,
                                ZelUint32 floats, ZelFloat32 keep, ZelFloat32 fresh);

/* The forms the interpolator and the pitch detector run: the vector ones where the processor has them, chosen when the
   audio module initialises (SSE2 until then). */
extern ZelAudioConvolveLanesFunc zelAudioConvolveLanes;
extern ZelAudioConvolveQ15Func zelAudioConvolveQ15;
extern ZelAudioLagProductsFunc zelAudioLagProducts;
extern ZelAudioSmoothProductsFunc zelAudioSmoothProducts;
/* Null where the processor has no vector form of it (the interpolator then runs its lanes). */
extern ZelAudioConvolveStridedFunc zelAudioConvolveStrided;
struct ZelProcessorInfo;
void ZelAudioResamplerSetSimdFunctions_(const struct ZelProcessorInfo *info);

#ifdef __cplusplus
}
#endif

#endif
