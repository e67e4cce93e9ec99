// Block neighbours: for every 4 x 4 block of the current largest coding unit, which of its causal
// neighbours (left, above-left, above, above-right) are already reconstructed. Maps hold one
// byte per block in z-scan order (bits 8 left, 4 above, 2 above-right, 1 above-left); the flags
// use the same bits for the neighbouring units. Also the fixed-size byte fills the maps start
// from.
#ifndef ZEL_VIDEO_CODEC_COMMON_BLK_NEIGHBORS_H
#define ZEL_VIDEO_CODEC_COMMON_BLK_NEIGHBORS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VC_MaxLcuSizeInBlks 16

#define ZEL_BLK_NEIGHBOR_LEFT 8u
#define ZEL_BLK_NEIGHBOR_ABOVE 4u
#define ZEL_BLK_NEIGHBOR_ABOVE_RIGHT 2u
#define ZEL_BLK_NEIGHBOR_ABOVE_LEFT 1u

/* Fills both maps (sizeX * sizeX and sizeY * sizeY bytes). Sizes are 2, or 4 to 16 blocks a
   side; any other size is a broken invariant. */
void ZelBlkNeighborsSetLcuBlkNeighborsDual(ZelUint8 *mapX, ZelUint8 lcuSizeInBlksX, ZelUint8 *mapY,
                                           ZelUint8 lcuSizeInBlksY, ZelUint8 flags);

/* Every byte of the block becomes the low byte of value, through a fixed kernel where one
   exists for the size. */
void ZelFillBlockAnySize(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 width, ZelUint32 height, ZelUint32 value);
void ZelFillBlock2x2(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock4x2(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock4x4(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock4x8(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock8x4(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock8x16(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock16x8(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock16x32(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock32x16(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock32x32(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock32x64(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock64x32(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);
void ZelFillBlock64x64(ZelUint8 *dst, ZelInt32 pitch, ZelUint32 value);

#ifdef __cplusplus
}
#endif

#endif
