// The pictures of a VP9 stream: every spatial layer reconstructs into codec images taken from its
// own picture list, and the stream keeps up to eight of them in the bitstream's reference slots,
// shared by its layers. A picture is handed out for one frame (in use, not valid), becomes valid
// when the frame ends and enters the slots, and returns to its list when no slot holds it any
// more; a picture whose video frame is still held outside (a decoded frame the application keeps)
// is not handed out again while another one is free. Beside the lists: the quarter-size companion
// pictures and the working buffers of a tile record.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_REF_PICTURES_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_REF_PICTURES_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelBitstreamInline.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Margins of every reference and reconstruction picture, in samples on each side. */
#define ZEL_VP9_LUMA_MARGIN 96
#define ZEL_VP9_CHROMA_MARGIN 48
/* The bitstream's reference slots. */
#define ZEL_VP9_REF_SLOTS 8
/* The decoder's list grows to at most this many pictures. */
#define ZEL_VP9_DEC_MAX_PICS 21

/* The pictures of one layer. */
typedef struct ZelVp9PicList {
    ZelVideoCodecImage **images; /* owned, from allocator */
    ZelUint8 count;
    ZelUint8 sopNum;   /* position in the encoder's temporal pattern, 0..3 */
    ZelUint8 capacity; /* entries of the array, kept when a release empties the list */
    ZelAllocator *allocator;
} ZelVp9PicList;

/* n + 1 pictures of the size with the VP9 margins; NULL (the list empty) when memory fails. */
ZelVp9PicList *ZelVp9PicListConstruct(ZelVp9PicList *list, ZelUint32 n, ZelUint32 width, ZelUint32 height,
                                      ZelAllocator *allocator);
void ZelVp9PicListDestruct(ZelVp9PicList *list);
/* Encoder: the picture of the next frame with its reference flag and temporal id from the
   temporal mode's pattern (a reset restarts the pattern and releases every picture); NULL when
   every picture is in use or held outside (the caller's status 15). */
ZelVideoCodecImage *ZelVp9PicListGetNewImageEnc(ZelVp9PicList *list, ZelUint32 temporalMode, ZelBool reset);
/* Decoder: a free picture not held outside, else one more picture (up to 21), else any free one;
   NULL when every picture is in use or the list cannot grow. */
ZelVideoCodecImage *ZelVp9PicListGetNewImageDec(ZelVp9PicList *list, ZelUint32 temporalId, ZelUint32 timestampTag,
                                                ZelUint8 shown);
/* After a frame: the picture becomes valid and enters the slots of refresh_frame_flags (none:
   it is released at once); a picture that leaves its last slot is released, and one from the keep
   list is destroyed with the allocator and taken off that list. keep and keepCount may be NULL. */
void ZelVp9RefSlotsUpdate(ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS], ZelVideoCodecImage *current,
                          ZelUint8 refreshFrameFlags, ZelVideoCodecImage **keep, ZelUint32 *keepCount,
                          ZelAllocator *allocator);
/* LAST, GOLDEN and ALTREF of ref_frame_idx, padded when they are not yet; ZEL_VP9_STATUS_MissingRefPic
   for an empty slot or an unfinished picture, with the pictures before it filled in. */
ZelInt32 ZelVp9RefSlotsGetRefPics(ZelVideoCodecImage *refs[3], ZelVideoCodecImage *const slots[ZEL_VP9_REF_SLOTS],
                                  const ZelUint8 refFrameIdx[3]);
/* Decoder, before a layer is rebuilt for a new size: the pictures that slots still hold move to
   the keep list (at most eight), the others are destroyed; the list keeps its array, count 0. */
void ZelVp9PicListReleaseKeepingRefs(ZelVp9PicList *list, ZelVideoCodecImage *const slots[ZEL_VP9_REF_SLOTS],
                                     ZelVideoCodecImage **keep, ZelUint32 *keepCount);
/* A quarter-size companion for every picture; ZEL_VP9_STATUS_MemoryAllocation with none left. */
ZelInt32 ZelVp9PicListConstructCompanions(ZelVp9PicList *list);
void ZelVp9PicListDestructCompanions(ZelVp9PicList *list);

/* A cell of a superblock's motion-search grid (one per 8x8 unit in raster order). */
typedef struct ZelVp9MeCell {
    ZelUint32 cost;
    ZelUint8 level;
    ZelUint8 isStatic;
    ZelVp9Mv mv;
} ZelVp9MeCell;

/* The encoder's per-tile scratch: the search grid and the intra partition maps of a superblock.
   Its construction and destruction do nothing: the passes write before they read. */
typedef struct ZelVp9EncTileScratch {
    ZelVp9MeCell cells[64];
    ZelUint8 levelMap[64];
    ZelUint8 splitMap[64];
} ZelVp9EncTileScratch;

/* Sizes of the tile record's working buffers, in bytes. */
#define ZEL_VP9_TILE_INTERP_SIDE 72
#define ZEL_VP9_TILE_INTERP_BYTES (ZEL_VP9_TILE_INTERP_SIDE * ZEL_VP9_TILE_INTERP_SIDE * 2)
#define ZEL_VP9_TILE_SB_SCRATCH_BYTES 13056

/* One tile column's record. */
typedef struct ZelVp9EncTile {
    ZelInt32 status;
    ZelUint32 size;
    ZelUint16 miColStart, miColEnd, miRowStart, miRowEnd;
    ZelVp9MiInter *prevMiInter;
    ZelUint8 *prevSegmentIds;
    ZelInt32 pitchPrevSegmentIds, prevSegmentIdWidthInMis, prevSegmentIdHeightInMis;
    /* The layer's above contexts: partition, segment prediction, non-zero Y, U and V. */
    ZelUint8 *aboveContexts[5];
    /* Left contexts, cleared at the start of every superblock row. */
    ZelUint8 leftPartitionCtx[8];
    ZelUint8 leftSegPredCtx[8];
    ZelUint8 leftNonzeroY[16];
    ZelUint8 leftNonzeroU[8];
    ZelUint8 leftNonzeroV[8];
    /* Working buffers. */
    ZelUint8 *block64;   /* 64x64 bytes */
    ZelUint8 *block32[2]; /* 32x32 bytes each */
    ZelUint32 interpSide; /* 72 */
    ZelInt16 *interp;     /* 72 rows of 72 values */
    ZelInt16 *block64S16;
    ZelInt16 *block32S16[2];
    ZelInt16 *coeffY; /* 64x64, stride 64 */
    ZelInt16 *coeffU; /* 32x32, stride 32 */
    ZelInt16 *coeffV;
    ZelInt16 *block64S16b;
    ZelUint8 *predScratch; /* encoder: 64x64 bytes, stride 64 */
    ZelUint8 *encBlock32[2];
    ZelInt16 *interp2;
    ZelUint8 *sbScratch; /* encoder: one coefficient store of the tile's own */
    void *sbWork;
    void *miWork;
    void *tokenStore; /* encoder: the count pass's tokens for the writer (ZelVp9EncTokenStore), or NULL */
    ZelBitstream bs;
    ZelUint32 allocatedBsBufSize;
    ZelUint32 sbIdx;
    ZelUint16 sbCol, sbRow;
    ZelInt64 startTime;
    ZelInt64 elapsedTime;
    ZelUint32 qIdxSum;
    ZelAllocator *allocator;
} ZelVp9EncTile;

/* Clears the record and allocates its buffers (the encoder-only ones with encoder set) and a
   bitstream buffer of that size when it is above 0; NULL, nothing held, when memory fails. */
ZelVp9EncTile *ZelVp9EncTileConstruct(ZelVp9EncTile *tile, ZelBool encoder, ZelUint32 bsBufSize, ZelAllocator *allocator);
void ZelVp9EncTileDestruct(ZelVp9EncTile *tile);
/* The bitstream's clear_left_context. */
void ZelVp9EncTileClearLeftContext(ZelVp9EncTile *tile);
ZelVp9EncTileScratch *ZelVp9EncTileScratchConstruct(ZelVp9EncTileScratch *scratch);
void ZelVp9EncTileScratchDestruct(ZelVp9EncTileScratch *scratch);

#ifdef __cplusplus
}
#endif

#endif
