// The coarse motion search that precedes an encoder's macroblock motion estimation: on a
// quarter-size picture, one block (4 coarse pixels a side in grid units) stands for one 16x16
// macroblock. The grid holds which blocks are searched (every stepX-th block of every stepY-th
// row), each block's vector range (the picture plus a 16-pixel margin), and the resulting vector
// and cost per block. The fill gives the blocks between the sampled ones the vector of their
// cell's sampled block or of a better neighbour. Projection carries a coded picture's vectors
// forward into per-macroblock candidate lists for the next picture.
#ifndef ZEL_VIDEO_CODEC_COMMON_HIERARCHICAL_ME_H
#define ZEL_VIDEO_CODEC_COMMON_HIERARCHICAL_ME_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A vector: x in the low 16 bits, y in the high 16 bits, both signed, in coarse pixels. */
#define ZEL_HME_VECTOR(x, y) ((ZelUint32)(ZelUint16)(ZelInt16)(x) | (ZelUint32)(ZelUint16)(ZelInt16)(y) << 16)
#define ZEL_HME_VECTOR_X(v) ((ZelInt16)(ZelUint16)((v)&0xFFFFu))
#define ZEL_HME_VECTOR_Y(v) ((ZelInt16)(ZelUint16)((v) >> 16))

/* The largest vector-cost argument; larger ones cost as much as it. */
#define ZEL_HME_MAX_COST_ARGUMENT 1535

typedef struct ZelHierarchicalMeGrid {
    ZelAllocator *allocator;
    ZelUint32 width;  /* blocks a row */
    ZelUint32 height; /* rows */
    ZelUint32 count;  /* width * height */
    ZelUint32 stepX;
    ZelUint32 stepY;
    ZelUint32 rangeX;
    ZelUint32 rangeY;
    ZelUint32 *vectors;
    ZelUint32 *costs;
    ZelUint8 *done;    /* blocks not to search; the encoder's */
    ZelUint8 *sampled; /* 1 for the blocks of the sampling pattern */
    ZelInt32 *minX;
    ZelInt32 *maxX;
    ZelInt32 *minY;
    ZelInt32 *maxY;
    ZelUint32 pictureWord;
    ZelUint32 qpIndex; /* into the early-exit table */
    ZelUint32 lambda;  /* weight of the vector cost */
    ZelUint32 blockMode; /* 4 or 8 */
    ZelUint32 capacity;  /* blocks the arrays hold */
} ZelHierarchicalMeGrid;

/* NULL, holding nothing, when an array cannot be allocated. */
ZelHierarchicalMeGrid *ZelHierarchicalMeGridConstruct(ZelHierarchicalMeGrid *grid, ZelUint32 width, ZelUint32 height,
                                                      ZelUint32 stepX, ZelUint32 stepY, ZelUint32 rangeX,
                                                      ZelUint32 rangeY, ZelUint32 blockMode, ZelAllocator *allocator);
void ZelHierarchicalMeGridDestruct(ZelHierarchicalMeGrid *grid);
/* New steps, ranges and block mode; the sampling pattern is made again. */
ZelHierarchicalMeGrid *ZelHierarchicalMeGridReconfigure(ZelHierarchicalMeGrid *grid, ZelUint32 stepX, ZelUint32 stepY,
                                                        ZelUint32 rangeX, ZelUint32 rangeY, ZelUint32 blockMode);
void ZelHierarchicalMeSetPictureParams(ZelHierarchicalMeGrid *grid, ZelUint32 pictureWord, ZelUint32 qpIndex,
                                       ZelUint32 lambda);
/* The bit length of the signed Exp-Golomb code of the argument, clamped to +-1535. */
ZelUint32 ZelHierarchicalMeVectorCost(ZelInt32 argument);

/* The SADs of a 4x4 block against count reference positions one row apart: sads[k] is the
   block's SAD against ref + k * refStride (rows 0 to count + 2 of ref are read). The vector
   kernel gives exactly the plain one's sums. */
void ZelHierarchicalMeSad4x4Column_C_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                      ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads);
void ZelHierarchicalMeSad4x4Column_Sse_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                        ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads);

/* The same for an 8x8 block (rows 0 to count + 6 of ref are read). */
void ZelHierarchicalMeSad8x8Column_C_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                      ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads);
void ZelHierarchicalMeSad8x8Column_Sse_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                        ZelInt32 refStride, ZelInt32 count, ZelUint32 *sads);

/* The largest window side the whole-window scan takes; wider windows go column by column. */
#define ZEL_HME_MAX_SCAN 64

/* The window of a size x size block (4 or 8) at cols x rows positions, the first at ref: for
   every column i, the least of (SAD << (size == 8 ? 3 : 4)) + costX[i] + costY[j] over its rows
   j and the first row that has it (colCost[i], colRow[i]). Rows 0 to rows + size - 2 and
   columns 0 to cols + size - 2 of ref are read, nothing beyond. The sums must stay below 2^32.
   The vector kernel gives exactly the plain one's results. */
void ZelHierarchicalMeScan_C_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref, ZelInt32 refStride,
                              ZelInt32 cols, ZelInt32 rows, ZelInt32 size, const ZelUint32 *costX,
                              const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow);
void ZelHierarchicalMeScan_Sse41_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                  ZelInt32 refStride, ZelInt32 cols, ZelInt32 rows, ZelInt32 size,
                                  const ZelUint32 *costX, const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow);
/* The same sixteen columns at a time in 256-bit registers (AVX2); the same results. */
void ZelHierarchicalMeScan_Avx2_(const ZelUint8 *block, ZelInt32 blockStride, const ZelUint8 *ref,
                                 ZelInt32 refStride, ZelInt32 cols, ZelInt32 rows, ZelInt32 size,
                                 const ZelUint32 *costX, const ZelUint32 *costY, ZelUint32 *colCost, ZelInt32 *colRow);

/* Searches the sampled blocks first..last. The pictures are coarse luma planes whose blocks and
   every position of the vector ranges can be read (the reference needs margins of 24 pixels). */
void ZelHierarchicalMeSearch(ZelHierarchicalMeGrid *grid, const ZelUint8 *current, ZelInt32 currentStride,
                             const ZelUint8 *reference, ZelInt32 referenceStride, ZelUint32 first, ZelUint32 last,
                             const ZelUint32 *earlyExit);
/* Gives the blocks first..last that are neither done nor sampled a vector; the result carries no
   meaning. */
ZelInt ZelHierarchicalMeFill(ZelHierarchicalMeGrid *grid, const ZelUint8 *current, ZelInt32 currentStride,
                             const ZelUint8 *reference, ZelInt32 referenceStride, ZelUint32 first, ZelUint32 last,
                             ZelBool skip);

/* What vector projection reads and writes of an encoder's per-macroblock record. */
typedef struct ZelMvProjectionRecord {
    ZelUint32 candidateCount;
    ZelInt16 candidates[4][2];
    ZelUint8 noCandidate;
    ZelInt16 vector[2]; /* quarter pel */
    ZelUint32 gate[2];  /* the vector is projected only when both are 0 */
} ZelMvProjectionRecord;

/* Macroblocks first..last of a picture of macroblocksPerRow x rows. */
void ZelMvProjectCandidates(ZelMvProjectionRecord *records, ZelUint32 macroblocksPerRow, ZelUint32 rows,
                            ZelUint32 first, ZelUint32 last);

#ifdef __cplusplus
}
#endif

#endif
