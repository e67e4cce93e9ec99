// VP9 intra prediction of square blocks of side n (4, 8, 16 or 32) of 8-bit samples. above
// points at the sample directly above the block's first one (above[-1] is the corner, read only
// when left is given too), left at the sample directly left of it, leftStride bytes from one left
// sample to the next; either may be null when that edge is missing, and the kernels put VP9's
// substitutes in its place (127 above, 129 left, corner 129 with only the above row, 127 without
// it). Positions right of the above row repeat above[n - 1], except in the two extended 4x4
// kernels, which read above[4..7]. Every kernel writes exactly its n x n block.
//
// The kernels without a suffix are the vector forms; the "_C" ones are the portable forms written
// straight from the prediction formulas, which the vector forms equal sample for sample.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INTRA_PRED_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INTRA_PRED_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes: 0 DC, 1 V, 2 H, 3 D45, 4 D135, 5 D117, 6 D153, 7 D207, 8 D63, 9 TM. */
enum { ZEL_VP9_INTRA_MODES = 10 };

#define ZEL_VP9_INTRA_BOTH_EDGES(Name)                                                                            \
    void Name(ZelUint8 *dst, ZelInt32 dstStride, ZelUint n, const ZelUint8 *above, const ZelUint8 *left,        \
              ZelInt32 leftStride)
#define ZEL_VP9_INTRA_ABOVE_ONLY(Name) void Name(ZelUint8 *dst, ZelInt32 dstStride, ZelUint n, const ZelUint8 *above)
#define ZEL_VP9_INTRA_LEFT_ONLY(Name)                                                                             \
    void Name(ZelUint8 *dst, ZelInt32 dstStride, ZelUint n, const ZelUint8 *left, ZelInt32 leftStride)
#define ZEL_VP9_INTRA_EXT4X4(Name) void Name(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *above)
#define ZEL_VP9_INTRA_SADS(Name)                                                                                  \
    void Name(ZelUint32 *sads, const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *above, ZelInt aboveRight, \
              const ZelUint8 *left, ZelInt32 leftStride)
/* As ZEL_VP9_INTRA_SADS, and each mode's prediction into preds[mode] (4 rows of 4 samples). */
#define ZEL_VP9_INTRA_SADS_PREDS(Name)                                                                          \
    void Name(ZelUint32 *sads, ZelUint8 (*preds)[16], const ZelUint8 *src, ZelInt32 srcStride,                  \
              const ZelUint8 *above, ZelInt aboveRight, const ZelUint8 *left, ZelInt32 leftStride)

/* The cheapest mode of a 4x4 block by SAD plus modeCosts[mode] (each at most 28000), the first of
   equal ones; its prediction written to dst, its cost in *cost. */
#define ZEL_VP9_INTRA_BEST4X4(Name)                                                                             \
    ZelUint32 Name(ZelUint8 *dst, ZelInt32 dstStride, const ZelUint8 *src, ZelInt32 srcStride,                 \
                   const ZelUint8 *above, ZelInt aboveRight, const ZelUint8 *left, ZelInt32 leftStride,          \
                   const ZelUint16 *modeCosts, ZelUint32 *cost)

/* Both forms of each kernel: the vector one (Suffix empty) and the portable one (_C). */
#define ZEL_VP9_INTRA_DECLARE(Suffix)                      \
    ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredDc_##Suffix);   \
    ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredD45_##Suffix);  \
    ZEL_VP9_INTRA_EXT4X4(ZelVp9IntraPredD45Ext4x4_##Suffix); \
    ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredD63_##Suffix);  \
    ZEL_VP9_INTRA_EXT4X4(ZelVp9IntraPredD63Ext4x4_##Suffix); \
    ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD117_##Suffix); \
    ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD135_##Suffix); \
    ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredD153_##Suffix); \
    ZEL_VP9_INTRA_LEFT_ONLY(ZelVp9IntraPredD207_##Suffix);  \
    ZEL_VP9_INTRA_BOTH_EDGES(ZelVp9IntraPredTm_##Suffix);   \
    ZEL_VP9_INTRA_SADS(ZelVp9IntraGetSads4x4_##Suffix);      \
    ZEL_VP9_INTRA_SADS_PREDS(ZelVp9IntraGetSadsPreds4x4_##Suffix); \
    ZEL_VP9_INTRA_BEST4X4(ZelVp9IntraBestMode4x4_##Suffix);

ZEL_VP9_INTRA_DECLARE()
ZEL_VP9_INTRA_DECLARE(C)
/* ZelVp9IntraBestMode4x4_ for processors with AVX2. */
ZEL_VP9_INTRA_BEST4X4(ZelVp9IntraBestMode4x4_Avx2);

/* The above row repeated down, the left column repeated across (one form each). */
ZEL_VP9_INTRA_ABOVE_ONLY(ZelVp9IntraPredV_);
ZEL_VP9_INTRA_LEFT_ONLY(ZelVp9IntraPredH_);

#ifdef __cplusplus
}
#endif

#endif
