// The picture scaler: resizes 8-bit planes from one fixed size to another with a separable 8-tap
// polyphase filter whose coefficients come from a windowed sinc (cut-off at 0.83 of the sampling
// rate under a four-term window of half-width 16). One scaler is built per conversion for the luma
// sizes and serves the chroma planes at half the sizes too (the phase pattern is the same).
#ifndef ZEL_VIDEO_COMMON_VIDEO_SCALER_H
#define ZEL_VIDEO_COMMON_VIDEO_SCALER_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One direction: phaseCount phases of 2 x half-length signed coefficients, each phase summing to
   64, in a 16-byte aligned table. */
typedef struct ZelVideoScalerFilter {
    ZelAllocator *allocator;
    ZelUint32 phaseCount;
    ZelInt8 *table;
} ZelVideoScalerFilter;

typedef struct ZelVideoScaler {
    ZelAllocator *allocator;              /* the intermediate plane */
    ZelAlignedAllocator alignedAllocator; /* the coefficient tables, 16-byte aligned */
    ZelUint32 srcWidth, srcHeight, dstWidth, dstHeight;
    ZelUint32 halfLength;                 /* always 4: 8 taps */
    ZelUint8 *intermediate;               /* NULL unless both directions change */
    ZelVideoScalerFilter horizontal, vertical;
} ZelVideoScaler;

/* The process-wide kernel table, built once on first use (also when the first scalers are built
   on several threads): T[k] the kernel at k / 1024 scaled by 32768, D[k] = T[k] - T[k - 1]. */
typedef struct ZelVideoScalerKernelTable {
    ZelInt16 value[16384];
    ZelInt16 difference[16384];
} ZelVideoScalerKernelTable;
const ZelVideoScalerKernelTable *ZelVideoScalerGetKernelTable_(void);

/* NULL, with nothing left allocated, when memory fails or a direction needs more than 1024
   phases (m / gcd(n, m) for n samples to m). */
ZelVideoScaler *ZelVideoScalerConstruct(ZelVideoScaler *x, ZelUint32 srcWidth, ZelUint32 srcHeight, ZelUint32 dstWidth,
                                        ZelUint32 dstHeight, ZelAllocator *allocator);
/* Scales one plane with the tables of construction (chroma planes pass half the sizes): equal
   sizes copy, one changed direction takes one pass, two take the reducing pass first through the
   intermediate plane. Always true. */
ZelBool ZelVideoScalerScale(ZelVideoScaler *x, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth,
                            ZelUint32 srcHeight, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint32 dstHeight);
void ZelVideoScalerDestruct(ZelVideoScaler *x);
ZelVideoScalerFilter *ZelVideoScalerFilterConstruct_(ZelUint32 inputSize, ZelVideoScalerFilter *filter, ZelUint32 outputSize,
                                                     ZelUint32 halfLength, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
