// The macroblock record of a layer picture and the per-macroblock neighbour context that every
// macroblock tool of the encoder and decoder cores works on, with the motion-vector predictors.
//
// Records form one array per layer picture in raster order, so a macroblock's left neighbour is
// the record before it and its upper neighbour the record one row (widthInMbs) earlier. Before a
// macroblock is coded or parsed, a fill copies from the neighbours A (left), B (above), C (above
// right) and D (above left) what prediction and CABAC context modelling need; the predictors
// then read only that context.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_MB_H
#define ZEL_VIDEO_H264_CODEC_COMMON_MB_H

#include <stdint.h>

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A motion vector in quarter luma samples; x and y travel together as one 32-bit unit. */
typedef struct ZelH264Mv {
    ZelInt16 x;
    ZelInt16 y;
} ZelH264Mv;

/* Macroblock modes. Every mode of 30 or less is intra; above 30 the macroblock carries
   references and motion vectors. */
typedef enum ZelH264MbMode {
    ZEL_H264_MB_INTRA4x4 = 0,
    ZEL_H264_MB_INTRA8x8 = 1,
    ZEL_H264_MB_INTRA16x16 = 2,
    ZEL_H264_MB_IPCM = 3,
    ZEL_H264_MB_BASEINTRA = 4, /* added to modes 0 to 3: intra modes copied from the base layer */
    ZEL_H264_MB_INTRABL = 15,
    ZEL_H264_MB_INTRA_MAX = 30,
    ZEL_H264_MB_INTER = 31,
    ZEL_H264_MB_PSKIP = 47,
    ZEL_H264_MB_BSKIP = 79,
    ZEL_H264_MB_BASEMOTION = 128 /* added to 31 or 63: motion inferred from the base layer */
} ZelH264MbMode;

/* Reference-index markers of the neighbour caches; 64 and above is never a reference index. */
#define ZEL_H264_NBR_NA 192u
#define ZEL_H264_NBR_INTRA 128u
#define ZEL_H264_NBR_NOREF 64u

/* Neighbour availability bits of the per-macroblock availability byte. */
#define ZEL_H264_AVAIL_A 8u
#define ZEL_H264_AVAIL_B 4u
#define ZEL_H264_AVAIL_C 2u
#define ZEL_H264_AVAIL_D 1u

/* One macroblock. The encoder's and the decoder's fields share the record: the names of the
   common tools for the shared fields, each core's own fields in the places left to it. */
typedef struct ZelH264Mb {
    ZelUint8 mode;
    ZelUint8 qp;
    ZelUint8 qpCb;
    ZelUint8 qpCr;
    ZelUint8 deblockQp;
    ZelUint8 deblockQpCb;
    ZelUint8 deblockQpCr;
    ZelUint8 dbCbp;           /* decoder: coded block pattern for deblocking */
    ZelUint8 totalCoeff[24];  /* decoder: TotalCoeff, luma 0-15, Cb AC 0-3, Cr AC 0-3 */
    ZelUint8 nonZeroCoefs[16];
    ZelUint8 intraPredModes[16];
    ZelUint8 decoded;
    ZelUint8 deblocked;
    ZelUint8 disable_deblocking_filter_idc;
    ZelInt8 filterOffsetA;
    ZelInt8 filterOffsetB;
    ZelUint8 mb_type;
    ZelUint8 transform_size_8x8_flag;
    ZelUint8 intra_chroma_pred_mode;
    ZelUint8 sub_mb_type[4];
    ZelH264Mv mvL0[16];
    ZelUint8 ref_idx_l0[4]; /* 0 to 63 reference indices; the decoder's "no reference" 64 and
                               intra -128 read as markers (64 and 128) */
    ZelH264Mv mvdL0[16];
    ZelInt32 srcLumaOffset;
    ZelInt32 srcChromaOffset;
    ZelInt32 lumaOffset;
    ZelInt32 chromaOffset;
    ZelUint8 refPicId[4];
    ZelUint8 coded_block_pattern;
    ZelInt8 mb_qp_delta; /* decoder */
    ZelUint8 codedBlockFlagsY[16];
    ZelUint8 codedBlockFlagsC[8];
    ZelUint8 codedBlockFlagDcY;
    ZelUint8 codedBlockFlagDcCb;
    ZelUint8 codedBlockFlagDcCr;
    ZelUint8 sliceNum;
    ZelUint8 base_mode_flag;
    ZelUint8 residual_prediction_flag;
    ZelUint8 motion_prediction_flag_l0[4];
    ZelUint8 procI8x8Blk[2][2];
} ZelH264Mb;

/* The neighbour context of the current macroblock. Vector caches are 5 rows of 6 cells: row 0
   the 4x4 row above, rows 1 to 4 the macroblock's own rows with column 0 the left neighbour's
   blocks. Reference caches are 3 rows of 4 at 8x8 granularity. */
typedef struct ZelH264MbNeighbours {
    ZelH264Mv mvCache[30];
    ZelUint8 refIdxCache[12];
    ZelH264Mv mvdCache[30];
    ZelUint8 refIdxCtxCache[12];
    /* CABAC context increments (B's terms already weighted where the increment adds them). */
    ZelUint8 mbSkipFlagCtxInc;
    ZelUint8 mbTypeCtxInc;       /* I and EI slices */
    ZelUint8 cbpLumaA[2];        /* condition flags of A for the current 8x8 blocks 0 and 2 */
    ZelUint8 cbpLumaB[2];        /* 2 x condition flags of B for the current 8x8 blocks 0 and 1 */
    ZelUint8 cbpChromaBin0CtxInc;
    ZelUint8 cbpChromaBin1CtxInc; /* includes the 4 of bin 1 */
    ZelUint8 intraChromaPredModeCtxInc;
    ZelUint8 cbfDcYCtxInc;
    ZelUint8 cbfDcCbCtxInc;
    ZelUint8 cbfDcCrCtxInc;
    ZelUint8 cbfCacheY[25];       /* 5 x 5: row 0 (empty, B's 10, 11, 14, 15), rows 1-4 (A, own) */
    ZelUint8 baseModeFlagCtxInc;
    ZelUint8 cbfCacheC[2][9];     /* Cb then Cr, 3 x 3 each */
} ZelH264MbNeighbours;

/* Under CABAC an intra macroblock (without base_mode_flag) counts the blocks of a missing left
   (A) or upper (B) neighbour as coded: their coded_block_flag cells become 1 and the DC context
   increments dcInc (luma, Cb, Cr) grow by 1 for A and 2 for B. */
static inline void ZelH264CabacMissingNeighboursCoded(ZelH264MbNeighbours *ctx, int hasA, int hasB, ZelUint dcInc[3])
{
    ZelUint8 *cy = ctx->cbfCacheY, *ccb = ctx->cbfCacheC[0], *ccr = ctx->cbfCacheC[1];
    if (!hasA) {
        cy[5] = cy[10] = cy[15] = cy[20] = 1;
        ccb[3] = ccb[6] = ccr[3] = ccr[6] = 1;
        dcInc[0] += 1, dcInc[1] += 1, dcInc[2] += 1;
    }
    if (!hasB) {
        cy[1] = cy[2] = cy[3] = cy[4] = 1;
        ccb[1] = ccb[2] = ccr[1] = ccr[2] = 1;
        dcInc[0] += 2, dcInc[1] += 2, dcInc[2] += 2;
    }
}

struct ZelH264EncSlice;

void ZelH264ResetMbNeighbours_(ZelH264MbNeighbours *ctx);
/* CAVLC slices and skipped macroblocks: the vector and reference caches. */
void ZelH264FillMbNeighbours_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                              ZelH264MbNeighbours *ctx);
/* CABAC slices: the whole context of the slice record, by the record's slice type. */
void ZelH264FillMbNeighboursCabac_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                   struct ZelH264EncSlice *slice);
/* The same into a context, for a slice type given directly. */
void ZelH264FillMbNeighboursCabacCtx_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                      ZelUint8 sliceType, ZelH264MbNeighbours *ctx);
/* The CABAC part of that fill alone, everything but the vector and reference caches: after
   ZelH264FillMbNeighbours_ the context is the one ZelH264FillMbNeighboursCabacCtx_ fills. A
   decoder fills it only for a macroblock that is not skipped. */
void ZelH264FillMbCabacContexts_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                 ZelUint8 sliceType, ZelH264MbNeighbours *ctx);
/* mb_skip_flag's increment alone (the fill's mbSkipFlagCtxInc): the left and upper neighbours
   there and not skipped. */
ZelUint8 ZelH264CabacSkipFlagCtxInc_(const ZelH264Mb *mb, ZelUint8 availability, ZelUint32 widthInMbs);

/* The component-wise median of three vectors, plain and in SSE2 (where the processor has it,
   which the predictors then use): the same results. */
ZelH264Mv ZelH264MvMedian_C_(ZelH264Mv a, ZelH264Mv b, ZelH264Mv c);
#ifdef __SSE2__
ZelH264Mv ZelH264MvMedian_Sse2_(ZelH264Mv a, ZelH264Mv b, ZelH264Mv c);
#endif
/* The median rule over the neighbours A, B and C (C already replaced by D where it is not
   there), each its reference as the neighbour caches hold it and its vector: the one neighbour
   of reference refIdx where exactly one has it, A alone where B and C are unavailable, else
   the median. */
static inline ZelH264Mv ZelH264MedianRule_(ZelUint8 refA, ZelH264Mv mvA, ZelUint8 refB, ZelH264Mv mvB, ZelUint8 refC,
                                           ZelH264Mv mvC, ZelUint8 refIdx)
{
    const int ma = refA == refIdx, mb = refB == refIdx, mc = refC == refIdx;
    const int matches = ma + mb + mc;
    if (matches == 1) return ma ? mvA : (mb ? mvB : mvC);
    if (matches == 0 && refA != ZEL_H264_NBR_NA && refB == ZEL_H264_NBR_NA && refC == ZEL_H264_NBR_NA) return mvA;
#ifdef __SSE2__
    return ZelH264MvMedian_Sse2_(mvA, mvB, mvC);
#else
    return ZelH264MvMedian_C_(mvA, mvB, mvC);
#endif
}

/* Motion-vector prediction, list 0. */
void ZelH264PredictMv_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelBool is16x8, ZelBool is8x16,
                       ZelUint8 refIdx, ZelUint32 mbPartIdx, ZelUint32 subBlk, ZelUint32 widthMinus1,
                       ZelH264Mv *mvp);
/* The same for a partition that is neither 16x8 nor 8x16, from its first 4x4 block blk in
   block scan order (4 * mbPartIdx + subBlk): fewer arguments for the searches that predict
   every block. */
void ZelH264PredictMvBlock_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelUint8 refIdx, ZelUint32 blk,
                            ZelUint32 widthMinus1, ZelH264Mv *mvp);
void ZelH264MedianMvPred_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelUint8 refIdx, ZelH264Mv *mvp);
void ZelH264PredictPSkipMv_(const ZelH264Mv *mvCache, const ZelUint8 *refIdxCache, ZelUint8 availability,
                            ZelH264Mv *mvp);

#ifdef __cplusplus
}
#endif

#endif
