// The tile syntax the VP9 encoder writes for one superblock: partitions, the mode information of
// every coding unit (segment, skip, transform size, intra modes, reference, inter mode, filter,
// motion-vector differences) and the coefficient tokens of every transform block; and the count
// pass that walks the same symbols without coding them, counting each value in its context for
// the compressed header's forward updates and the backward adaptation, and keeping per coding
// unit the contexts the writing pass then reads instead of recomputing them.
//
// Fixed stream choices: inter blocks use one reference (LAST unless their segment's reference
// feature names another), vectors carry no high-precision bit, sub-8x8 blocks use 4x4
// transforms, and a block's tx_size is what a decoder infers where none is coded.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_BLOCK_SYNTAX_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_BLOCK_SYNTAX_H

#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncCabac.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One superblock's coefficient store (signed 16-bit values): luma levels as a 64x64 plane
   (stride 64), U and V as 32x32 planes (stride 32), each transform block's levels in its own
   pixel area; then the non-zero count of every transform block at its top-left 4x4 position:
   luma 16x16 entries, U and V 8x8 entries. */
#define ZEL_VP9_SB_COEF_VALUES 6528
#define ZEL_VP9_SB_COEF_Y 0
#define ZEL_VP9_SB_COEF_U 4096
#define ZEL_VP9_SB_COEF_V 5120
#define ZEL_VP9_SB_COUNT_Y 6144
#define ZEL_VP9_SB_COUNT_U 6400
#define ZEL_VP9_SB_COUNT_V 6464

/* The contexts the count pass keeps for one coding unit (at its top-left 8x8 unit). */
typedef struct ZelVp9BlockCtxCache {
    ZelUint8 skipCtx;
    ZelUint8 txCtx;
    ZelUint8 isInterCtx;
    ZelUint8 interModeCtx;  /* of the block and its first sub-block */
    ZelUint8 interModeCtx2; /* of the second and third sub-blocks */
    ZelUint8 interModeCtx3; /* of the fourth sub-block */
    ZelVp9Mv bestMv;
    ZelUint8 interpFilterCtx;
} ZelVp9BlockCtxCache;

/* The encoder's counts of one frame or one task: the shared symbol counts that adaptation reads,
   and what only the forward updates need (every token value by context, and the coding units of
   8x8 or more per transform size). */
typedef struct ZelVp9EncCounts {
    ZelVp9Counts c;
    ZelUint32 coefTokens[4][2][2][6][6][12]; /* ZERO .. CAT6, end of block (11) */
    ZelUint32 txTotals[4];
} ZelVp9EncCounts;

/* The count pass's record of one tile's coefficient tokens, in the writer's order, so that the
   writer codes them with the frame's final probabilities without taking their scans, levels and
   contexts again. Per superblock: its index (low 16 bits) and its write bound (two words), then
   per transform block one word a token (the band and context of its probabilities, the token or
   the end of block, the sign, whether no more_coefs precedes it, whether it is the block's last)
   and one word of extra bits after a category token.

   The words grow with the tile (doubling, through the allocator; at most twice what the tile's
   tokens take plus one superblock's worst case, ZEL_VP9_TOKEN_STORE_SB_WORDS). When a growth is
   refused, or a superblock's walk fails, the store stops being filled for that pass and the
   writer codes the whole tile from the levels: the same bits. */
#define ZEL_VP9_TOKEN_STORE_SB_WORDS (3 + 2 * 6144 + 384)
typedef struct ZelVp9EncTokenStore {
    ZelUint16 *words;
    ZelSizeT capacity; /* words */
    ZelSizeT length;   /* words stored by the count pass */
    ZelSizeT readPos;  /* the writer's next word */
    ZelUint32 filled;  /* 1: every superblock the count pass walked is stored (the writer replays) */
    ZelAllocator *allocator;
} ZelVp9EncTokenStore;

void ZelVp9EncTokenStoreConstruct_(ZelVp9EncTokenStore *store, ZelAllocator *allocator);
void ZelVp9EncTokenStoreDestruct_(ZelVp9EncTokenStore *store);
/* Before a tile's count pass: emptied, to be filled by its superblocks in order. */
void ZelVp9EncTokenStoreStartCount_(ZelVp9EncTokenStore *store);
/* Before a tile's writing: the writer reads from the first superblock. */
void ZelVp9EncTokenStoreStartWrite_(ZelVp9EncTokenStore *store);
/* After a tile's writing, and before a write that has no count pass: the writer codes from the
   levels until the next count pass. */
void ZelVp9EncTokenStoreEndWrite_(ZelVp9EncTokenStore *store);

void ZelVp9EncCountsClear_(ZelVp9EncCounts *counts);
/* The model's coefficient counts (c.coef: ZERO, ONE, the larger tokens, end of block) set from the
   token counts, which they are a sum of; the count pass leaves them to this where it stores the
   tokens. */
void ZelVp9EncCountsModelCoefs_(ZelVp9EncCounts *counts);
/* dst += src, field by field. */
void ZelVp9EncCountsAdd_(ZelVp9EncCounts *dst, const ZelVp9EncCounts *src);

/* The superblock at tile->sbCol, tile->sbRow of the layer: mode information from sLyrData->mi and
   miInter[0] (stride aboveLen), the previous frame's vectors from tile->prevMiInter (NULL: none),
   coefficients from block tile->sbIdx of tile->sbWork, contexts from tile->miWork (one
   ZelVp9BlockCtxCache per 8x8 unit, stride aboveLen) unless sLyrData->speedLevel is 3. The
   partition, segment-prediction and non-zero contexts of the tile are updated; the coding units'
   qindex times their unit count is added to tile->qIdxSum. Returns 0; 14 (nothing written) when
   the coder's buffer has less room than the superblock may take (ZelVp9SbWriteBound_); 3 when a
   block of a segment with the skip feature is not a skipped ZEROMV block. The status is also
   left in tile->status. With tile->tokenStore filled by this tile's count pass, the superblock's
   tokens and bound come from it, and the non-zero contexts (which only the tokens' coding from
   the levels reads) are left as they were. When the layer filters (loopFilterPicture, its masks built) and the frame's
   loop_filter_level is not 0, every coding unit's edges go to sLyrData->lfMasks, whose level table
   the caller set for the frame. */
ZelInt32 ZelVp9WriteSb_(ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, const ZelVp9FrameContext *fc, ZelVp9Cabac *coder);
/* The count pass of the same superblock: counts into `counts` and fills the cache entries; the
   tile's contexts are updated as the writer updates them; the superblock's tokens and write bound
   go to tile->tokenStore while it is being filled, and then its model coefficient counts are left
   for ZelVp9EncCountsModelCoefs_. Returns 0, or 3 for the writer's background-segment fault. */
ZelInt32 ZelVp9UpdateCountsSb_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9EncCounts *counts);
/* The most bytes the writer may emit for the superblock (every symbol's largest renormalisation,
   from the coding units and the non-zero counts). */
ZelUint32 ZelVp9SbWriteBound_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9EncTile *tile);

/* The tokens of one transform block (txSize 0..3) whose levels lie at coefs with the stride and
   whose non-zero count is `nonzero`; above and left are its non-zero context bytes, tokenCache
   1024 bytes of scratch; mode the luma intra mode that picks the scan (0 for chroma and inter). */
void ZelVp9WriteTuCoefs_(const ZelInt16 *coefs, ZelUint32 stride, ZelUint32 nonzero, ZelUint8 *tokenCache, const ZelUint8 *above,
                         const ZelUint8 *left, ZelUint32 txSize, ZelUint32 planeType, ZelUint32 isInter, ZelUint32 mode,
                         const ZelVp9FrameContext *fc, ZelVp9Cabac *coder);
void ZelVp9UpdateCountsTuCoefs_(const ZelInt16 *coefs, ZelUint32 stride, ZelUint32 nonzero, ZelUint8 *tokenCache,
                                const ZelUint8 *above, const ZelUint8 *left, ZelUint32 txSize, ZelUint32 planeType,
                                ZelUint32 isInter, ZelUint32 mode, ZelVp9EncCounts *counts);

/* The difference of mv from best (joint, then the vertical and the horizontal component). Every
   coded component's magnitude is even (quarter samples) and at least 2. */
void ZelVp9WriteMv_(const ZelVp9Mv *best, const ZelVp9Mv *mv, const ZelVp9FrameContext *fc, ZelVp9Cabac *coder);
void ZelVp9WriteMvdComponent_(ZelUint32 component, ZelInt32 diff, const ZelVp9FrameContext *fc, ZelVp9Cabac *coder);
void ZelVp9CountMv_(const ZelVp9Mv *mv, const ZelVp9Mv *best, ZelVp9Counts *counts);
void ZelVp9CountMvdComponent_(ZelInt32 diff, ZelUint32 component, ZelVp9Counts *counts);

/* v (0..3) as v ones then a zero (none after three ones), with p[0], p[1], p[2]. */
void ZelVp9WriteSimpleTreeWith4Leaves_(ZelUint32 v, ZelVp9Cabac *coder, const ZelUint8 *p);
/* v (0..2) likewise with p[0], p[1]. */
void ZelVp9WriteSimpleTreeWith3Leaves_(ZelUint32 v, ZelVp9Cabac *coder, const ZelUint8 *p);

#ifdef __cplusplus
}
#endif

#endif
