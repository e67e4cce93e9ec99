// The encoders' pre-analysis of a camera picture over its 16x16 macroblocks: background
// detection against the reference picture (through the temporal filter or the plain detection
// kernel), the smoothing of the background decisions over neighbours and over time, the spatial
// pre-filter whose strength follows each block's recent activity, and the scene-change decision
// from the totals of the pass.
//
// The drivers run on the encoder's worker threads, each over its own range of macroblocks; the
// neighbour steps read records of adjacent ranges, so the encoder separates the steps with
// barriers. Nothing here locks or allocates.
#ifndef ZEL_VIDEO_CODECCOMMON_PRE_ANALYSIS_H
#define ZEL_VIDEO_CODECCOMMON_PRE_ANALYSIS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelTemporalFilter;
struct ZelDynamicRange;

/* flags bits. */
#define ZEL_PREANALYSIS_BKG_Y 0x01u
#define ZEL_PREANALYSIS_BKG_CB 0x02u
#define ZEL_PREANALYSIS_BKG_CR 0x04u
#define ZEL_PREANALYSIS_TL0 0x08u
#define ZEL_PREANALYSIS_HELD 0x80u

/* One per macroblock in raster order, kept by the encoder from picture to picture. */
typedef struct ZelPreAnalysisBlock {
    ZelUint8 flags;    /* bits above; bits 4 to 6 keep their value */
    ZelUint8 smoothed; /* low 4 bits: the flags' low bits after smoothing; high 4 bits: background neighbours */
    ZelUint16 stillCount;  /* consecutive still TL0 analyses */
    ZelUint16 age;         /* analyses since the block last became held background */
    ZelInt16 activity;     /* 60 after any change, then one less per held analysis, not below -24 */
    ZelUint32 blockSumDiff; /* luma block-sum difference written by the kernel */
    ZelInt32 encoderWord0;  /* encoder-owned; 3 doubles the stillCount step */
    ZelInt32 encoderWord1;  /* encoder-owned; above 149 keeps a moving block's stillCount */
} ZelPreAnalysisBlock;

/* Pass 1 over macroblocks first..last. With filterOn each block goes through the dispatched
   temporal filter (settings on, noDispatch clear, useDispatch set) or through the detection kernel
   that copies the current block to the output; the flags take the kernel's result bits (bits 4 to
   7 kept), *maxAsd the largest blockSumDiff of the range, and the result counts the blocks whose
   three planes are background. Without filterOn the luma is mapped through the dynamic range to
   the output (and copied to the second output with secondCopy), the chroma copied; the result is 0.
   scratch: 256 bytes. */
ZelUint32 ZelPreAnalysisDetectBackground(ZelPreAnalysisBlock *records, const struct ZelTemporalFilter *tf,
                                         const struct ZelDynamicRange *dr, const ZelUint8 *curY, const ZelUint8 *curU,
                                         const ZelUint8 *curV, ZelInt32 curYStride, ZelInt32 curUVStride,
                                         const ZelUint8 *refY, const ZelUint8 *refU, const ZelUint8 *refV,
                                         ZelInt32 refYStride, ZelInt32 refUVStride, ZelUint8 *secondY,
                                         ZelInt32 secondYStride, ZelUint8 *scratch, ZelUint8 *outY, ZelUint8 *outU,
                                         ZelUint8 *outV, ZelInt32 outYStride, ZelInt32 outUVStride, ZelUint first,
                                         ZelUint last, ZelUint mbPerRow, ZelUint log2BlockSize, ZelBool filterOn,
                                         ZelBool secondCopy, ZelBool noDispatch, ZelUint32 *maxAsd, ZelBool useDispatch);

/* The existing 8-neighbours whose blockSumDiff is below threshold, plus 2 for a missing top or
   bottom row and 2 for a missing left or right column (4 in a corner). */
ZelUint ZelPreAnalysisCountQuietNeighbours(const ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow,
                                           ZelBool hasTop, ZelBool hasBottom, ZelBool hasLeft, ZelBool hasRight,
                                           ZelUint32 threshold);

/* An edge credit (4 in a corner, 2 on an edge, 0 inside) plus the background bit of each existing
   neighbour: the four sides and each diagonal whose two sides exist. */
ZelUint ZelPreAnalysisCountBackgroundNeighbours(const ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow,
                                                ZelBool hasTop, ZelBool hasBottom, ZelBool hasLeft, ZelBool hasRight);

/* The block's background state over time for a picture of the given temporal layer: TL0 pictures
   count still analyses and hold a block as background once it was still more than holdLimit times
   with at least 4 quiet neighbours; upper layers keep a held block background while it stays
   still; above layer 3 only the activity moves. threshold: the luma block threshold of
   background detection. */
void ZelPreAnalysisUpdateBlockState(ZelPreAnalysisBlock *records, ZelUint quietNeighbours, ZelUint temporalLayer,
                                    ZelUint index, ZelUint32 threshold, ZelUint holdLimit);

/* The last smoothing step for one block: the high 4 bits of smoothed take the background
   neighbour count n, and bit 0 is cleared when n <= 5 once more than 5 pictures were analysed.
   Gives n. */
ZelUint ZelPreAnalysisSmoothBlock(ZelPreAnalysisBlock *records, ZelUint index, ZelUint mbPerRow, ZelBool hasTop,
                                  ZelBool hasBottom, ZelBool hasLeft, ZelBool hasRight, ZelUint picturesAnalysed);

/* The spatial pre-filter strength of a block for filter type 1 to 3 (4 and above: type + 6) from
   its activity; below 2 the block is copied. */
ZelUint ZelPreAnalysisFilterStrength(ZelUint spatialFilterType, const ZelPreAnalysisBlock *block);

/* Pass 3 over macroblocks first..last of mbRows rows: held static luma on smoothed background
   blocks (filterOn, useDispatch, the temporal filter on, no dynamic-range slope), then, for a
   spatial filter type other than 0, each block smoothed from the output into the second output
   (filterOn) or copied back from the second output to the output (no filterOn). */
void ZelPreAnalysisFilter(const ZelPreAnalysisBlock *records, const struct ZelTemporalFilter *tf,
                          const struct ZelDynamicRange *dr, const ZelUint8 *refY, ZelInt32 refYStride, ZelUint8 *secondY,
                          ZelInt32 secondYStride, ZelUint8 *outY, ZelInt32 outYStride, ZelUint first, ZelUint last,
                          ZelUint mbPerRow, ZelUint mbRows, ZelUint log2BlockSize, ZelBool filterOn,
                          ZelUint spatialFilterType, ZelBool useDispatch);

/* A whole plane in 16x16 blocks: level 0 copies, 1 to 3 smooth at 3, 4 and 7, 4 and above at
   level + 6; only left and top neighbours are reported. */
void ZelPreAnalysisSmoothPlane(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint level,
                               ZelUint width, ZelUint height);

/* Block marks of blocks first..last of a codec's per-block records, read and written through byte
   strides so that flags and marks may live inside the codec's own records: a block is marked 1
   when it is not background (the three low bits of its flags are not all set), 0 otherwise. */
void ZelVideoMarkBlocks(const ZelUint8 *flags, ZelSizeT flagStride, ZelUint8 *marks, ZelSizeT markStride, ZelUint first,
                        ZelUint last);

/* Scene-change results. */
#define ZEL_SCENE_STATIC 0
#define ZEL_SCENE_NO_CHANGE 1
#define ZEL_SCENE_NORMAL_CHANGE 2
#define ZEL_SCENE_STRONG_CHANGE 3

/* From the background blocks of blocks and the sum of block differences over sadBlocks blocks;
   lowFrameRate lets a picture with fewer than four fifths background count as a normal change. */
ZelUint ZelVideoSceneChangeDetection(ZelUint32 numBkgPpBlks, ZelUint32 blocks, ZelUint32 sadSum, ZelUint32 sadBlocks,
                                     ZelBool lowFrameRate);

#ifdef __cplusplus
}
#endif

#endif
