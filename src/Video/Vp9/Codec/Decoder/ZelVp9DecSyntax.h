// The block syntax of a tile: the partition of a square, the mode information of a block in intra
// and inter frames (segment, skip, transform size, intra modes, references, inter modes, filter,
// vectors) and the coefficient tokens of one transform block, each read with the tile's boolean
// decoder and the frame's working probabilities. Every symbol read through an adapted context is
// counted for the frame's backward adaptation.
#ifndef ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_SYNTAX_H
#define ZEL_VIDEO_VP9_CODEC_DECODER_VP9_DEC_SYNTAX_H

#include "Video/Vp9/Codec/Common/ZelVp9TokenTables.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCabac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Symbol counts of one frame, indexed by the bitstream's contexts. Coefficient counts: ZERO,
   ONE, TWO-or-more, end of block. Motion-vector component tables: 0 vertical, 1 horizontal. */
typedef struct ZelVp9Counts {
    ZelUint32 coef[4][2][2][6][6][4];
    ZelUint32 eobBranch[4][2][2][6][6];
    ZelUint32 partition[16][4];
    ZelUint32 skip[3][2];
    ZelUint32 tx8x8[2][2];
    ZelUint32 tx16x16[2][3];
    ZelUint32 tx32x32[2][4];
    ZelUint32 yMode[4][10];
    ZelUint32 uvMode[10][10];
    ZelUint32 isInter[4][2];
    ZelUint32 compMode[5][2];
    ZelUint32 compRef[5][2];
    ZelUint32 singleRef[5][2][2];
    ZelUint32 interpFilter[4][3]; /* by switchable type: regular, smooth, sharp */
    ZelUint32 interMode[7][4];    /* NEARESTMV, NEARMV, ZEROMV, NEWMV */
    ZelUint32 mvJoint[4];
    ZelUint32 mvSign[2][2];
    ZelUint32 mvClass[2][11];
    ZelUint32 mvClass0[2][2];
    ZelUint32 mvBits[2][10][2];
    ZelUint32 mvClass0Fr[2][2][4];
    ZelUint32 mvFr[2][4];
    ZelUint32 mvClass0Hp[2][2];
    ZelUint32 mvHp[2][2];
} ZelVp9Counts;

/* What the block readers know of one block: the frame, the tile's decoder, the block's units, its
   neighbours (null when outside the tile or frame), its place and size (log2 2..6 each; a block
   below 8x8 lies in one unit), the previous segment map and the segment-prediction contexts at the
   block's first column and row, and the vector candidates' bounds. */
typedef struct ZelVp9BlockCtx {
    const ZelVp9Hdr *hdr;
    const ZelVp9FrameContext *fc;
    ZelVp9Counts *counts;
    ZelVp9DecCabac *cabac;
    ZelVp9Mi *mi;
    ZelVp9MiInter *miInter;
    ZelUint32 miStride;
    const ZelVp9Mi *above;
    const ZelVp9Mi *left;
    const ZelVp9MiInter *aboveInter;
    const ZelVp9MiInter *leftInter;
    ZelUint32 miCol, miRow;
    ZelUint32 miCols, miRows;
    ZelUint32 widthLog2, heightLog2;
    const ZelUint8 *prevSegmentIds; /* null: none stored */
    ZelUint32 prevSegmentIdStride, prevSegmentIdMiCols, prevSegmentIdMiRows;
    ZelUint8 *aboveSegPred;
    ZelUint8 *leftSegPred;
    const ZelVp9MiInter *prevMiInter; /* co-located unit of the previous frame, or null */
    ZelUint32 colLimit, rowLimit, aAvailNum, lAvailNum;
} ZelVp9BlockCtx;

/* The trees, as pairs: an entry -v is the leaf v, a positive one the index of the next pair. */
extern const ZelInt8 ZelVp9PartitionTree[6];
extern const ZelInt8 ZelVp9IntraModeTree[18];
extern const ZelInt8 ZelVp9SegmentTree[14];
extern const ZelInt8 ZelVp9InterModeTree[6];  /* leaves: NEARESTMV 0, NEARMV 1, ZEROMV 2, NEWMV 3 */
extern const ZelInt8 ZelVp9SwitchableInterpTree[4];
extern const ZelInt8 ZelVp9MvJointTree[6]; /* 0 none, 1 horizontal, 2 vertical, 3 both */
extern const ZelInt8 ZelVp9MvClassTree[20];
extern const ZelInt8 ZelVp9MvFrTree[6];
extern const ZelInt8 ZelVp9TokenTreeAboveTwo[16]; /* TWO 2 .. CAT6 10, with ZelVp9Pareto8Full */
/* Transform type of a luma intra mode (DCT_DCT 0, ADST_DCT 1, DCT_ADST 2, ADST_ADST 3). */
extern const ZelUint8 ZelVp9IntraModeTxType[10];

/* PARTITION_NONE .. PARTITION_SPLIT of a square of side 2^widthLog2 (3..6) from the above and left
   partition-context bytes at its first column and row; hasRows and hasCols say whether its lower
   and right halves lie in the frame. */
ZelUint32 ZelVp9ReadPartition_(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts,
                               ZelUint8 aboveCtx, ZelUint8 leftCtx, ZelUint32 widthLog2, ZelBool hasRows,
                               ZelBool hasCols);
/* The context bytes a coded block of the size leaves above and left of it. */
ZelUint8 ZelVp9PartitionCtxAbove_(ZelUint32 widthLog2);

/* Intra frames: segment, skip and transform size; 0 or 23. */
ZelInt32 ZelVp9ReadPreIntraFrameMode_(ZelVp9BlockCtx *b);
/* Intra frames: luma modes (all four quarters) and the chroma mode of a block of 8x8 or more. */
void ZelVp9ReadIntraModes_(ZelVp9BlockCtx *b);
/* Intra frames: the sub-blocks of a 4x8, 8x4 or 4x4 block, then its chroma mode. */
void ZelVp9ReadIntraSubModes_(ZelVp9BlockCtx *b);
/* Inter frames: segment, skip, is_inter (*isInter) and transform size; 0 or 23. */
ZelInt32 ZelVp9ReadPreInterFrameMode_(ZelVp9BlockCtx *b, ZelBool *isInter);
/* Inter frames, intra blocks: luma and chroma modes of a block of 8x8 or more, or of the
   sub-blocks. */
void ZelVp9ReadIntraModesInter_(ZelVp9BlockCtx *b);
void ZelVp9ReadIntraSubModesInter_(ZelVp9BlockCtx *b);
/* The block's reference frames into miInter->ref_frame (second 0 for one reference). */
void ZelVp9ReadRefFrames_(ZelVp9BlockCtx *b);
/* Transform size; allowSelect as the bitstream's allow_select. */
ZelUint8 ZelVp9ReadTxSize_(ZelVp9BlockCtx *b, ZelBool allowSelect);
/* References, mode, filter and vectors of an inter block of 8x8 or more. */
void ZelVp9ReadInterMode_(ZelVp9BlockCtx *b);
/* The same for the sub-blocks of an 8x8 unit; 23 when the segment skips. */
ZelInt32 ZelVp9ReadInterSubModes_(ZelVp9BlockCtx *b);
/* Inter frames: the header as ZelVp9ReadPreInterFrameMode_, then the inter or intra block's modes
   by its size and *isInter; 0, or the first reader's error. */
ZelInt32 ZelVp9ReadInterFrameModes_(ZelVp9BlockCtx *b, ZelBool *isInter);
/* One vector: best + the coded difference; allowHp as allow_high_precision_mv; the hp bit is coded only while
   both components of best are below 64. */
void ZelVp9ReadMv_(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts, ZelBool allowHp,
                   const ZelVp9Mv *best, ZelVp9Mv *mv);
/* One component's difference (component 0 vertical, 1 horizontal); useHp says whether the hp bit
   is coded (1 when not). Magnitudes 1..16384 in eighth samples. */
ZelInt32 ZelVp9ReadMvComponent_(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts,
                                ZelUint32 component, ZelBool useHp);
/* The vectors of an inter mode into mv[0..1] (the second zero for one reference); NEWMV reads the
   differences from the best vectors. */
void ZelVp9AssignMv_(ZelVp9BlockCtx *b, ZelUint32 mode, const ZelVp9Mv nearest[2], const ZelVp9Mv near[2],
                     const ZelVp9Mv best[2], ZelVp9Mv mv[2]);

/* The tokens of one transform block of side 2^txWidthLog2 (2..5) into coef (not dequantised, at
   each coded position's row and column, stride in elements), which the caller cleared. tokenCache
   holds one byte per position; above and left the non-zero flags of its 4x4 columns and rows.
   intraMode picks the scan (0 the default). Returns the number of positions read (eob). A null
   counts reads the same tokens and counts none (a frame that adapts no probabilities). */
ZelUint32 ZelVp9ReadCoefTokenGreaterThan4_(ZelInt16 *coef, ZelUint32 stride, ZelUint8 *tokenCache, const ZelUint8 *above,
                                           const ZelUint8 *left, ZelUint32 txWidthLog2, ZelUint32 planeType,
                                           ZelUint32 isInter, ZelUint32 intraMode, const ZelVp9FrameContext *fc,
                                           ZelVp9Counts *counts, ZelVp9DecCabac *cabac);

#ifdef __cplusplus
}

// The mode trees read as their branches, each bit with the probability of its node: the same
// reads as walking the tree's table (ZelVp9CabacGetTreeInline with the tree named), without
// loading the next node's index and probability after every bit (two loads on the chain from one
// read to the next).

// ZelVp9SegmentTree: three bits, the identifier's from the top, each node by the bits above it.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadSegmentTreeInline(ZelVp9DecCabac *c, const ZelUint8 *p)
{
    const ZelUint32 b0 = ZelVp9CabacGetBitInline(c, p[0]);
    const ZelUint32 b1 = ZelVp9CabacGetBitInline(c, p[1 + b0]);
    const ZelUint32 b2 = ZelVp9CabacGetBitInline(c, p[3 + 2 * b0 + b1]);
    return 4 * b0 + 2 * b1 + b2;
}

// ZelVp9IntraModeTree.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadIntraModeTreeInline(ZelVp9DecCabac *c, const ZelUint8 *p)
{
    if (!ZelVp9CabacGetBitInline(c, p[0])) return ZEL_VP9_DC_PRED;
    if (!ZelVp9CabacGetBitInline(c, p[1])) return ZEL_VP9_TM_PRED;
    if (!ZelVp9CabacGetBitInline(c, p[2])) return ZEL_VP9_V_PRED;
    if (!ZelVp9CabacGetBitInline(c, p[3])) {
        if (!ZelVp9CabacGetBitInline(c, p[4])) return ZEL_VP9_H_PRED;
        return ZelVp9CabacGetBitInline(c, p[5]) ? ZEL_VP9_D117_PRED : ZEL_VP9_D135_PRED;
    }
    if (!ZelVp9CabacGetBitInline(c, p[6])) return ZEL_VP9_D45_PRED;
    if (!ZelVp9CabacGetBitInline(c, p[7])) return ZEL_VP9_D63_PRED;
    return ZelVp9CabacGetBitInline(c, p[8]) ? ZEL_VP9_D207_PRED : ZEL_VP9_D153_PRED;
}

// Three leaves in a chain (ZelVp9PartitionTree, ZelVp9MvJointTree, ZelVp9MvFrTree): 0, 1, 2 or 3.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadChainOf4Inline(ZelVp9DecCabac *c, const ZelUint8 *p)
{
    if (!ZelVp9CabacGetBitInline(c, p[0])) return 0;
    if (!ZelVp9CabacGetBitInline(c, p[1])) return 1;
    return 2 + ZelVp9CabacGetBitInline(c, p[2]);
}

// ZelVp9InterModeTree: leaves as offsets from NEARESTMV.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadInterModeTreeInline(ZelVp9DecCabac *c, const ZelUint8 *p)
{
    if (!ZelVp9CabacGetBitInline(c, p[0])) return 2;
    if (!ZelVp9CabacGetBitInline(c, p[1])) return 0;
    return ZelVp9CabacGetBitInline(c, p[2]) ? 3u : 1u;
}

// ZelVp9SwitchableInterpTree.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadInterpTreeInline(ZelVp9DecCabac *c, const ZelUint8 *p)
{
    if (!ZelVp9CabacGetBitInline(c, p[0])) return 0;
    return 1 + ZelVp9CabacGetBitInline(c, p[1]);
}

// ZelVp9MvClassTree.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadMvClassTreeInline(ZelVp9DecCabac *c, const ZelUint8 *p)
{
    if (!ZelVp9CabacGetBitInline(c, p[0])) return 0;
    if (!ZelVp9CabacGetBitInline(c, p[1])) return 1;
    if (!ZelVp9CabacGetBitInline(c, p[2])) return 2 + ZelVp9CabacGetBitInline(c, p[3]);
    if (!ZelVp9CabacGetBitInline(c, p[4])) return 4 + ZelVp9CabacGetBitInline(c, p[5]);
    if (!ZelVp9CabacGetBitInline(c, p[6])) return 6;
    if (!ZelVp9CabacGetBitInline(c, p[7])) return 7 + ZelVp9CabacGetBitInline(c, p[8]);
    return 9 + ZelVp9CabacGetBitInline(c, p[9]);
}

// ZelVp9ReadPartition_ inline, for the superblock walk that reads one at every square.
ZEL_VP9_CABAC_HOT ZelUint32 ZelVp9ReadPartitionInline(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts,
                                                      ZelUint8 aboveCtx, ZelUint8 leftCtx, ZelUint32 widthLog2, ZelBool hasRows,
                                                      ZelBool hasCols)
{
    const ZelUint32 bsl = widthLog2 - 3;
    const ZelUint32 ctx = 4 * bsl + 2 * ((leftCtx >> bsl) & 1u) + ((aboveCtx >> bsl) & 1u);
    const ZelUint8 *p = fc->partition_probs[ctx];
    ZelUint32 part;
    if (hasRows && hasCols) {
        part = ZelVp9ReadChainOf4Inline(cabac, p);
    } else if (hasCols) {
        part = ZelVp9CabacGetBitInline(cabac, p[1]) ? ZEL_VP9_PART_SPLIT : ZEL_VP9_PART_HORZ;
    } else if (hasRows) {
        part = ZelVp9CabacGetBitInline(cabac, p[2]) ? ZEL_VP9_PART_SPLIT : ZEL_VP9_PART_VERT;
    } else {
        part = ZEL_VP9_PART_SPLIT;
    }
    ++counts->partition[ctx][part];
    return part;
}
#endif

#endif
