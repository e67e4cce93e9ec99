// The constant tables of the VP9 layer coder: the rate weight (lambda) of intra and inter
// pictures and the loop-filter level of a frame by quantiser index, the cost below which an
// inter candidate is taken without trying intra, the z-order of a superblock's 8x8 units; and
// the bounds of a tile column.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_TABLES_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_TABLES_H

#include "Utils/ZelTypes.h"
#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which lambda table a picture codes with. */
enum { ZEL_VP9_LAMBDA_INTRA = 0, ZEL_VP9_LAMBDA_INTER = 1 };
/* By quantiser index: [ZEL_VP9_LAMBDA_INTRA] for intra pictures, [ZEL_VP9_LAMBDA_INTER] for the others. */
extern const ZelInt32 ZelVp9LambdaTable[2][256];
/* By quantiser index >> 2. */
extern const ZelUint32 ZelVp9InterRejectThreshold[64];
/* loop_filter_level by base_q_idx: 0 up to 76. */
extern const ZelUint8 ZelVp9LoopFilterLevelTable[256];

/* The 64 8x8 units of a superblock in z-order, each as its raster index (row x 8 + column): bits
   0, 2 and 4 of the z-order index give the column, bits 1, 3 and 5 the row. */
extern const ZelUint8 ZelVp9ZOrder8x8[64];

/* Tile column j of 1 << tileColsLog2 in a layer of sbCols superblock columns and miCols x miRows
   8x8 units: its bounds in 8x8 units (one tile row; the last column ends at miCols). */
void ZelVp9EncTileSetBounds_(ZelVp9EncTile *tile, ZelUint32 j, ZelUint32 tileColsLog2, ZelUint32 sbCols, ZelUint32 miCols,
                             ZelUint32 miRows);

/* The lambda table of a picture: the intra one for intra pictures (frameType
   ZEL_VIDEOCODECFRAMETYPE_Intra, passed as isIntra), else the inter one. */
static inline const ZelInt32 *ZelVp9LambdaTableFor(ZelBool isIntra)
{
    return ZelVp9LambdaTable[isIntra ? ZEL_VP9_LAMBDA_INTRA : ZEL_VP9_LAMBDA_INTER];
}

#ifdef __cplusplus
}
#endif

#endif
