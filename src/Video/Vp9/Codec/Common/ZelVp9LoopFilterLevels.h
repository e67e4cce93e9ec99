// The bookkeeping half of the VP9 loop filter: the per-frame table of filter strengths by
// segment, reference and mode class, and one 32-bit edge word per 8x8 luma unit that every
// coded block writes, naming its strengths and which of the unit's edges are filtered with which
// filter length. After the frame is reconstructed the frame filter filters what the words name,
// with no per-block lookups of its own.
//
// Level word: bits 0-7 limit, 8-15 blimit, 16-19 hev threshold, 24-31 the level.
// Edge word: bits 0-7 limit, 8-15 blimit, 16-17 luma threshold, 18/19 luma internal horizontal /
// vertical 4x4 edge, 20-21 / 22-23 luma length code of the top / left edge, 24-25 chroma
// threshold, 26/27 chroma internal edges, 28-29 / 30-31 chroma length codes (chroma flags in the
// word of the chroma unit's top-left luma unit). Length codes: 0 none, 1 four-sample filter, 2
// eight-sample, 3 sixteen-sample. The simplified mode keeps the level in bits 24-31 instead.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_LOOP_FILTER_LEVELS_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_LOOP_FILTER_LEVELS_H

#include "Os/ZelAllocator.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of the level table: segment x 8 + reference value x 2 + mode class. */
#define ZEL_VP9_LF_LEVELS 64

/* The loop filter of one spatial layer. */
typedef struct ZelVp9LoopFilterCtx {
    ZelUint32 *levels; /* ZEL_VP9_LF_LEVELS level words */
    ZelUint32 *edges;  /* one edge word per 8x8 luma unit, rows of `stride` */
    ZelUint32 stride;  /* units per row: superblock columns x 8 */
} ZelVp9LoopFilterCtx;

/* Takes the level table and strideUnits x rowsUnits edge words; NULL, nothing held, when memory
   fails. */
ZelVp9LoopFilterCtx *ZelVp9LoopFilterConstruct_(ZelVp9LoopFilterCtx *ctx, ZelUint32 strideUnits, ZelUint32 rowsUnits,
                                                ZelAllocator *allocator);
void ZelVp9LoopFilterDestruct_(ZelVp9LoopFilterCtx *ctx, ZelUint32 rowsUnits, ZelAllocator *allocator);
/* The level word of a filter level at a sharpness. */
ZelUint32 ZelVp9LoopFilterLevelWord_(ZelUint32 level, ZelUint32 sharpness);
/* 0 for the intra modes and ZEROMV, 1 for the other inter modes. */
ZelUint32 ZelVp9LoopFilterModeClass_(ZelUint8 yMode);
/* The frame's level table from its header. */
void ZelVp9LoopFilterSetLevels_(const ZelVp9Hdr *hdr, ZelUint32 levelTable[ZEL_VP9_LF_LEVELS]);
/* The edge words of one block: position and layer size in 8x8 units, size in samples (log2, 3
   for blocks below 8x8), luma and chroma transform sizes, segment, first reference value, the
   mode of its last 4x4 sub-block; edgeMask -1 for every transform edge, 3 for the outer edges
   only (a skipped inter block). */
void ZelVp9LoopFilterSetBlockEdges_(ZelVp9LoopFilterCtx *ctx, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                    ZelUint32 heightLog2, ZelUint32 miCols, ZelUint32 miRows, ZelUint32 txSize,
                                    ZelUint32 uvTxSize, ZelUint32 segmentId, ZelUint32 refFrame, ZelUint8 yMode,
                                    ZelInt32 edgeMask);
/* The decoder's simplified mode: luma edges on a 16-sample grid, one word per 16x16 cell. */
void ZelVp9LoopFilterSetBlockEdgesSimple_(ZelVp9LoopFilterCtx *ctx, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                          ZelUint32 heightLog2, ZelUint32 txSize, ZelUint32 segmentId, ZelUint32 refFrame,
                                          ZelInt32 edgeMask);

#ifdef __cplusplus
}
#endif

#endif
