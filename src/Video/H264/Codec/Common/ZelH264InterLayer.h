// Inter-layer motion and mode prediction of the scalable extension: an enhancement macroblock
// takes its mode, partitioning, reference indices and motion vectors from the co-located
// macroblocks of its base layer, at equal resolution, twice the base size, or 3/2 of it. The
// encoder and the decoder both derive these predictions, so every rule here is part of the
// bitstream's meaning between them. The operations write enhancement records only and hold no
// state; the base records they read must be complete.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_INTER_LAYER_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_INTER_LAYER_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Spatial ratios between a layer and its base (values of the video configuration's spatial mode). */
#define ZEL_H264_SPATIAL_ONE_TO_ONE 0u
#define ZEL_H264_SPATIAL_ONE_TO_TWO 1u
#define ZEL_H264_SPATIAL_TWO_TO_THREE 2u

/* Fills the enhancement records of [firstMb, endMb) from the base layer for any of the three
   ratios. ilpOffsets: left, top, right, bottom of the region the base covers, in macroblocks
   (negative values count as 0). allIntra acts at twice the size only (EI and I slices); clear
   resets each record of the range first (its four sample offsets kept) to mode 2, mb_type 1.
   Enhancement macroblocks whose co-located base macroblock lies outside the base picture are
   left as they are (mode 15 at 3/2). Returns 0, 35 for a base sub_mb_type above 3 at twice the
   size (records written so far stay), 44 for another spatial mode (nothing written). */
ZelInt32 ZelMbPredictFromBl2To3_(ZelBool allIntra, const ZelInt32 ilpOffsets[4], ZelUint32 spatialMode,
                                 ZelBool copyIntraModes, ZelH264Mb *elMbs, const ZelH264Mb *blMbs,
                                 ZelUint32 elWidth, ZelUint32 elHeight, ZelUint32 blWidth, ZelUint32 blHeight,
                                 ZelUint32 firstMb, ZelUint32 endMb, ZelBool clear);

/* The encoder's per-base-slice form for equal resolution and twice the size, driven by base
   macroblocks [firstBlMb, endBlMb): the enhancement width is 2 x blWidth - oddWidth; base
   macroblocks from fullRowsEnd on feed only the upper enhancement row. 0, 35 or 44. */
ZelInt32 ZelMbPredictFromBl1To2_(ZelUint32 spatialMode, ZelBool copyIntraModes, const ZelH264Mb *blMbs,
                                 ZelH264Mb *elMbs, ZelUint32 blWidth, ZelUint32 firstBlMb, ZelUint32 endBlMb,
                                 ZelBool oddWidth, ZelUint32 fullRowsEnd);

/* One enhancement 8x8 partition at 3/2 from the base 4x4 blocks under its four corners.
   subMbType holds the shape on entry (0 one block, 1 two stacked, 2 two side by side, 3 four)
   and the final sub_mb_type on return; outMvs receives the four 4x4 vectors. */
void ZelMbMergeBlMotion8x8_(ZelUint8 ref0, ZelUint8 ref1, ZelUint8 ref2, ZelUint8 ref3, ZelH264Mv mv0,
                            ZelH264Mv mv1, ZelH264Mv mv2, ZelH264Mv mv3, ZelH264Mv *outMvs, ZelUint8 *subMbType,
                            ZelUint8 *outRef);
/* The final step of the merge: joins sub-partitions whose vectors differ by at most one. */
void ZelMbMergeSubPartitions_(ZelH264Mv *mvs, ZelUint8 *subMbType);
/* Gives motion to the 8x8 blocks flagged in procI8x8Blk from their inter neighbours. */
void ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_(ZelH264Mb *mb);
/* Twice base vector i into the four vectors of enhancement 8x8 block i, i = 0 to 3. */
void ZelScaleMvs2x_(ZelH264Mv *outMvs, const ZelH264Mv *blMvs);

#ifdef __cplusplus
}
#endif

#endif
