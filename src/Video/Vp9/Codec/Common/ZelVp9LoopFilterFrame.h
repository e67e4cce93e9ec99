// The filtering half of the VP9 loop filter: after the last block of a frame, the edges that the
// edge words name are filtered in the bitstream's order (per superblock all vertical edges, then
// all horizontal ones; superblocks in raster order), through the kernel slots of
// ZelVp9LoopFilterKernels. Two neighbouring 8-sample pieces of one length code go to one piece
// kernel call of 16 positions with both strength sets; a chroma piece without such a neighbour
// goes to one call for both planes. Also here: the decoder's simplified 16-sample-grid filter and the
// fixed-strength deblocking of concealed pictures, both luma only and inside the border
// superblocks only.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_LOOP_FILTER_FRAME_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_LOOP_FILTER_FRAME_H

#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Superblock walkers: rows and cols are the superblock's size in luma samples inside the layer
   (multiples of 8, at most 64); words addresses the superblock's first unit. */
void ZelVp9LoopFilterSbLumaVer_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *y, ZelInt32 pitch, const ZelUint32 *words,
                                ZelUint32 stride);
void ZelVp9LoopFilterSbLumaHor_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *y, ZelInt32 pitch, const ZelUint32 *words,
                                ZelUint32 stride);
void ZelVp9LoopFilterSbChromaVer_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitchUv,
                                  const ZelUint32 *words, ZelUint32 stride);
void ZelVp9LoopFilterSbChromaHor_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitchUv,
                                  const ZelUint32 *words, ZelUint32 stride);

/* The superblocks of a rectangle, luma and chroma; widthPx and heightPx are the layer's size in
   8x8 units times 8. The luma-only and chroma-only drivers may run at the same time on one
   picture: together they give what the combined one gives. */
void ZelVp9LoopFilterRegion_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf,
                             ZelVideoCodecImage *picture, ZelUint32 widthPx, ZelUint32 heightPx);
void ZelVp9LoopFilterRegionLuma_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows,
                                 const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture, ZelUint32 widthPx,
                                 ZelUint32 heightPx);
void ZelVp9LoopFilterRegionChroma_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows,
                                   const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture, ZelUint32 widthPx,
                                   ZelUint32 heightPx);
/* Decoder: the simplified mode's filter of the whole frame. */
void ZelVp9LoopFilterFrameSimple_(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture);
/* Decoder: a concealed picture deblocked with one strength from a level byte (lf is not read). */
void ZelVp9DeblockConcealedFrame_(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture,
                                  ZelUint8 level);

#ifdef __cplusplus
}
#endif

#endif
