// Intra decisions of the VP9 encoder: the block sizes of an intra superblock from the variance of
// its 4x4 means, the luma modes of a block (all ten for 4x4 sub-blocks, DC, V and H for whole
// blocks), the bottom-up luma quadtree that inter pictures try on expensive blocks, and the
// reconstruction of intra blocks with one transform size per block. Candidates are judged by a
// prediction and one distortion call; only the chosen modes are transformed.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_INTRA_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_INTRA_H

#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rate weight of each luma intra mode in the quadtree's cost, in lambda units. */
extern const ZelUint8 ZelVp9IntraModePenalty[10];

/* SADs of the 4x4 source block against the ten intra predictions from the reconstruction at rec
   (its row above, with the four samples right of it when aboveRight, and its left column). */
void ZelVp9IntraSad4x4AllModes_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *rec, ZelInt32 recStride,
                                ZelBool haveAbove, ZelBool haveLeft, ZelBool aboveRight, ZelUint32 sads[10]);

/* Fills the scratch's level map (2: 16x16 or 32x32 block, 1: 32x32 block of near-equal means,
   3: 8x8 units) and 4x4 flag map (2: split into 4x4) for the tile's current superblock. */
ZelInt32 ZelVp9AnalyzeSbPartitionFast_(const ZelVp9EncSLyrData *sLyrData, const ZelVp9EncTile *tile,
                                       ZelVp9EncTileScratch *scratch, ZelUint8 qIdx);

/* The cheapest luma mode of a block (sizes 2^2..2^5) or of 4x4 sub-block subIdx, by distortion plus
   the key-frame mode cost times lambda. 1 when dst holds the chosen 4x4 prediction, 0 otherwise. */
ZelInt32 ZelVp9GetBestIntraModeY_(const ZelVp9Mi *mi, const ZelVp9EncSLyrData *sLyrData, ZelUint32 subIdx, ZelUint32 widthLog2,
                                  ZelUint32 heightLog2, const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *rec,
                                  ZelInt32 recStride, ZelUint8 *dst, ZelInt32 dstStride, ZelUint8 haveAbove, ZelUint8 haveLeft,
                                  ZelUint8 haveAboveRight, ZelUint8 qIdx, ZelUint32 *cost, ZelUint8 *mode);

/* Intra pictures: modes, transform size and skip of a block whose partition (NONE, or SPLIT for
   an 8x8 block coded as four 4x4) and qindex the caller set; reconstructs it. */
void ZelVp9ChooseBestIntraModeAndReconCuWithFixedTuSize_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi,
                                                         ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                                         ZelUint32 heightLog2);

/* Predicts and codes an intra block with its modes set: flags bit 0 luma, bit 1 chroma. Non-zero
   when a transform block kept a level; sets tx_size and skip. */
ZelInt32 ZelVp9ReconCuIntraWithFixedTuSize_(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                            ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, ZelUint32 miCols,
                                            ZelUint32 miRows, const ZelVideoCodecImage *srcPic, ZelVideoCodecImage *recPic,
                                            ZelUint32 flags);

/* The luma quadtree of a block (sizeLog2 3..6; a 64x64 block is never tried whole); the cost. */
ZelUint32 ZelVp9EncodeCuLumaIntraQuadtree_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                           ZelUint32 miRow, ZelUint32 sizeLog2, ZelUint8 qIdx);
ZelUint32 ZelVp9EncodeScuLumaIntra_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                    ZelUint32 miRow, ZelUint8 qIdx);
ZelUint32 ZelVp9EncodeLargerCuLumaIntra_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                         ZelUint32 miRow, ZelUint32 cuSizeLog2, ZelUint32 splitCost);

/* Chroma (DC) of a block after its luma quadtree, by the depths the quadtree left. */
void ZelVp9EncodeChromaIntraFollowingLuma_(const ZelVp9EncSLyrData *sLyrData, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol,
                                           ZelUint32 miRow, ZelUint32 sizeLog2);
void ZelVp9ReconCuChromaIntraDc_(const ZelVp9Hdr *hdr, ZelVp9EncTile *tile, ZelVp9Mi *mi, ZelUint32 miCol, ZelUint32 miRow,
                                 ZelUint32 widthLog2, ZelUint32 heightLog2, const ZelVideoCodecImage *srcPic,
                                 ZelVideoCodecImage *recPic, ZelUint32 miCols, ZelUint32 miRows);

#ifdef __cplusplus
}
#endif

#endif
