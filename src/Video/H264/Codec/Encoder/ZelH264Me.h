// Motion estimation of the H.264 encoder: the per-thread search context, the cost tables, the
// search configuration of a slice, the integer-sample searches (diamond and full window) and the
// sub-sample refinements (diagonal walk, exhaustive grid, and the inter-layer variant).
//
// Costs are unsigned 32-bit: SAD + lambda x (bits(dx) + bits(dy)) with bits the signed
// Exp-Golomb code length of a quarter-sample vector difference (formed in 16-bit arithmetic,
// clamped to +-1535). A candidate replaces the running best only when strictly cheaper, so on
// equal cost the earlier candidate stays. All ones stands for "no result".
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h" /* ZelH264MeLambdaTable */

#ifdef __cplusplus
extern "C" {
#endif

struct ZelH264MeContext;
struct ZelVideoMeConfig;

typedef ZelUint32 (*ZelH264MeIntegerSearchFn)(struct ZelH264MeContext *ctx, const ZelH264Mv *predMv,
                                              ZelH264Mv *mvOut, ZelInt32 width, ZelInt32 height, ZelUint32 lambda,
                                              const ZelH264Mv *startMv, ZelUint32 bestCost, ZelInt32 xMin,
                                              ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                                              ZelUint32 *outMvCost);
typedef ZelUint32 (*ZelH264MeSubPelSearchFn)(struct ZelH264MeContext *ctx, ZelH264Mv centre, ZelH264Mv *mvOut,
                                             ZelUint32 bestCost, ZelInt16 predX, ZelInt16 predY, ZelInt32 width,
                                             ZelInt32 height, ZelUint32 lambda);
typedef ZelUint32 (*ZelH264MeSubPelSearchElFn)(struct ZelH264MeContext *ctx, ZelH264Mv *pMV, ZelUint32 bestCost,
                                               ZelInt32 width, ZelInt32 height, ZelUint32 lambda);

#define ZEL_H264_ME_NUM_PARTS 70
#define ZEL_H264_ME_MAX_CAND_MVS 10
#define ZEL_H264_ME_NO_COST 0xffffffffu

/* The SADs of the four 8x8 quarters of a 16x16 block at the twelve points around a centre (the
   large diamond's eight in its order, then the small diamond's four), which the 16x16 diamond
   search sums anyway: left when its walk never left its start, so that the 8x8 searches of the
   same macroblock that start there read them instead of summing them again. src null: none. */
typedef struct ZelH264MeQuarterSads {
    const ZelUint8 *src;
    const ZelUint8 *ref;
    ZelInt32 srcStride;
    ZelInt32 refStride;
    ZelInt32 x;
    ZelInt32 y;
    ZelUint32 sads[4][12]; /* by quarter: top left, top right, bottom left, bottom right */
} ZelH264MeQuarterSads;

/* One encoder thread's motion-estimation state. The searches read the pointers and strides
   that the drivers set per block; the configuration of a slice loads the rest. */
typedef struct ZelH264MeContext {
    /* Driver results: 16x16 (4 entries), 16x8 (4), 8x16 (4), the P-skip vector (4 copies), then
       16 each for 8x8, 8x4, 4x8 and 4x4 indexed 4k + j (8x8 block k, 4x4 position j). */
    ZelH264Mv mvByShape[80];
    /* Predictors for 16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4, 16 each by the block-scan index of
       the partition's first 4x4 block. */
    ZelH264Mv mvpByShape[7][16];
    ZelUint8 refIdxByType[8][4];
    const ZelUint8 *refLuma;
    ZelInt32 refLumaStride;
    const ZelUint8 *srcLuma;
    ZelInt32 srcLumaStride;
    ZelUint32 searchIterations;
    ZelInt32 halfPelSearch;
    ZelInt32 quarterPelSearch;
    ZelUint32 searchRangeX;
    ZelUint32 searchRangeY;
    ZelUint32 numRefsToSearch;
    ZelUint32 searchIterationsOtherRef;
    ZelUint32 searchIterationsDefault;
    ZelUint8 predBuf[256]; /* row distance 16 */
    ZelH264Mv clampedMvs[16];
    ZelH264MeIntegerSearchFn integerSearch;
    ZelH264MeSubPelSearchFn subPelSearch;
    ZelH264MeSubPelSearchElFn subPelSearchEl;
    ZelUint8 shapeSwitches[7];
    ZelH264Mv candMvs[ZEL_H264_ME_MAX_CAND_MVS];
    ZelInt32 numCandMvs;
    ZelUint32 partCost[ZEL_H264_ME_NUM_PARTS];
    ZelUint32 partSad[ZEL_H264_ME_NUM_PARTS];
    ZelUint32 partMvCost[ZEL_H264_ME_NUM_PARTS];
    /* The whole-sample positions (inclusive) that the diamond search may visit; the diamond
       search sets them from its window, so no candidate leaves the reference's margin. */
    ZelInt32 winMinX;
    ZelInt32 winMaxX;
    ZelInt32 winMinY;
    ZelInt32 winMaxY;
    ZelUint64 sadCount; /* block SADs evaluated by the searches (statistics only) */
    /* Left by the last 16x16 diamond search of the slice; cleared when a slice is configured
       (the pictures' samples do not change within a slice). */
    ZelH264MeQuarterSads quarterSads;
} ZelH264MeContext;

/* Code lengths of vector differences: entry d + 1535 for d in -1535..1535; entry 3071 is 0. */
extern const ZelUint8 ZelH264MvBitsTable[3072];

/* The same code lengths by the 16-bit pattern of a difference: entry u holds the length of the
   difference (ZelInt16)u clamped to +-1535, so a cost needs no sign extension or clamping. */
typedef struct ZelH264MvBitsByPattern {
    ZelUint8 bits[65536];
} ZelH264MvBitsByPattern;
extern const ZelH264MvBitsByPattern ZelH264MvBitsByPatternTable;

/* Bits of a difference a - b formed in 16-bit arithmetic and clamped to +-1535. */
static inline ZelUint32 ZelH264MvDiffBits(ZelInt32 a, ZelInt32 b)
{
    return ZelH264MvBitsByPatternTable.bits[(ZelUint16)(a - b)];
}

/* Two vectors equal; a vector zero; the bits of vector v coded against its predictor p. */
static inline ZelBool ZelH264MvSame(ZelH264Mv a, ZelH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}
static inline ZelBool ZelH264MvIsZero(ZelH264Mv a)
{
    return a.x == 0 && a.y == 0;
}
static inline ZelUint32 ZelH264MvBits(ZelH264Mv v, ZelH264Mv p)
{
    return ZelH264MvDiffBits(v.x, p.x) + ZelH264MvDiffBits(v.y, p.y);
}

/* A context with every field cleared and the three search functions installed as for the
   "Fast" method; the window spans all 16-bit positions. */
void ZelH264MeContextInit(ZelH264MeContext *ctx);

/* Loads the layer's search configuration into the thread's context at the start of a slice:
   the search functions by method, the shape switches, ranges, sub-sample switches (both off
   when both ranges are 0), iteration limits, and the luma strides of the layer's current
   picture and of its first reference picture (when there is one). */
void ZelMEConfigure_(const sLyrData *layer, const struct ZelVideoMeConfig *config, ZelH264MeContext *ctx);

/* Chooses the build of the block sizes' diamond searches for the processor (the plain SSE2 one
   when it lacks AVX2); called only while no encoder exists. */
void ZelH264MeSelectSearchKernels_(const struct ZelProcessorInfo *processor);

/* Integer-sample searches (ZelH264MeIntegerSearchFn). Windows are offsets from the start. */
ZelUint32 ZelMEDiamondSearch_(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut, ZelInt32 width,
                              ZelInt32 height, ZelUint32 lambda, const ZelH264Mv *startMv, ZelUint32 bestCost,
                              ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                              ZelUint32 *outMvCost);
/* The search ZelMEDiamondSearch_ passes a block of width x height to (the block size's own
   diamond, or the general one): a caller that searches many blocks of one size resolves it once. */
ZelH264MeIntegerSearchFn ZelMEDiamondSearchFor_(ZelInt32 width, ZelInt32 height);
/* The same diamond search with the general diamond of any block size, whose steps take their
   SADs from the position-batch kernel: the plain twin of the block sizes' own diamonds, which
   ZelMEDiamondSearch_ uses for the partitions' sizes. */
ZelUint32 ZelMEDiamondSearchGeneral_(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut,
                                     ZelInt32 width, ZelInt32 height, ZelUint32 lambda, const ZelH264Mv *startMv,
                                     ZelUint32 bestCost, ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax,
                                     ZelUint32 *outSad, ZelUint32 *outMvCost);
ZelUint32 ZelMEFullSearch_(ZelH264MeContext *ctx, const ZelH264Mv *predMv, ZelH264Mv *mvOut, ZelInt32 width,
                           ZelInt32 height, ZelUint32 lambda, const ZelH264Mv *startMv, ZelUint32 bestCost,
                           ZelInt32 xMin, ZelInt32 xMax, ZelInt32 yMin, ZelInt32 yMax, ZelUint32 *outSad,
                           ZelUint32 *outMvCost);
/* One large (8 points) or small (4 points) diamond around (x, y); returns 1 << (best point) or
   256 when nothing improved. Points outside the context's window are skipped. */
ZelUint16 ZelMEDiamondStep_(ZelH264MeContext *ctx, ZelUint32 *bestCost, ZelUint32 *outSad, ZelUint32 *outMvCost,
                            ZelInt32 width, ZelInt32 height, ZelInt16 predX, ZelInt16 predY, ZelInt32 *bestX,
                            ZelInt32 *bestY, ZelInt32 x, ZelInt32 y, ZelUint32 lambda, ZelBool large);

/* Quarter-sample point table of the diagonal search: per half-sample winner w, its direction
   and for each quarter point k the two samples averaged (plane 0 B, 1 H, 2 J, 3 the reference at
   the integer centre, -1 none; offsets in whole samples from the plane's origin). */
typedef struct ZelH264HalfPelRef {
    ZelInt32 plane;
    ZelInt16 ox;
    ZelInt16 oy;
} ZelH264HalfPelRef;
typedef struct ZelH264QuarterPoint {
    ZelInt16 dx;
    ZelInt16 dy;
    ZelH264HalfPelRef halfPelRef1[9];
    ZelH264HalfPelRef halfPelRef2[9];
} ZelH264QuarterPoint;
#define ZEL_H264_INVALID_PEL (-1)
extern const ZelH264QuarterPoint ZelH264QuarterPointTable[9];

/* Greedy half- then quarter-sample walk around mvSearchCenter (multiples of 4) that
   interpolates only what it visits. mvOut and bestCost hold the running best. */
void ZelH264SubPelMotionEstimationDiagonalSearch(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                 const ZelUint8 *refBlock, ZelInt32 refStride, ZelUint8 halfPel,
                                                 ZelUint8 quarterPel, ZelH264Mv mvPred, ZelH264Mv mvSearchCenter,
                                                 ZelH264Mv *mvOut, ZelUint32 *bestCost, ZelUint32 lambda,
                                                 ZelInt32 width, ZelInt32 height);
/* The sub-sample searches installed in the context (ZelH264MeSubPelSearchFn and ...ElFn). */
ZelUint32 ZelMESubPelDiagonalSearch_(ZelH264MeContext *ctx, ZelH264Mv centre, ZelH264Mv *mvOut, ZelUint32 bestCost,
                                     ZelInt16 predX, ZelInt16 predY, ZelInt32 width, ZelInt32 height,
                                     ZelUint32 lambda);
ZelUint32 ZelMESubPelFullSearch_(ZelH264MeContext *ctx, ZelH264Mv centre, ZelH264Mv *mvOut, ZelUint32 bestCost,
                                 ZelInt16 predX, ZelInt16 predY, ZelInt32 width, ZelInt32 height, ZelUint32 lambda);
/* 1 when (x, y) became the best (bestCost, bestX, bestY updated), else 0. */
ZelInt32 ZelMETrySubPelPoint_(ZelH264MeContext *ctx, ZelUint32 *bestCost, ZelInt32 width, ZelInt32 height,
                              ZelUint32 lambda, ZelInt16 predX, ZelInt16 predY, ZelInt32 x, ZelInt32 y,
                              ZelInt32 *bestX, ZelInt32 *bestY);
ZelUint32 ZelMESubSearchEl(ZelH264MeContext *ctx, ZelH264Mv *pMV, ZelUint32 bestCost, ZelInt32 width,
                           ZelInt32 height, ZelUint32 lambda);

#ifdef __cplusplus
}
#endif

/* The search kernels' helpers are forced inline where the library is built to run fast. In the
   sanitized builds forcing them only multiplies the instrumented code that the compiler works
   through (a third of the file's compile time went there), and every check stays the same when
   the compiler chooses: there they are plain inline. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_H264_ME_INLINE
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_H264_ME_INLINE
#endif
#endif
#ifndef ZEL_H264_ME_INLINE
#define ZEL_H264_ME_INLINE __attribute__((always_inline))
#endif

#endif
