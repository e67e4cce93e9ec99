// Motion-vector reference candidates of the VP9 bitstream: for one inter block and one reference
// frame, the nearest and near candidate vectors and the inter-mode context from the neighbouring
// units, the co-located unit of the previous frame, and vectors of other references (negated
// where their sign bias differs). Encoder and decoder call the same search, so both derive the
// same candidates.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_INTER_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_CODEC_COMMON_INTER_H

#include "Video/Vp9/Codec/Common/ZelVp9Types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The sub-blocks whose vectors the first two candidates (above, then left) give: the whole
   block, then sub-blocks 0..3 of a block below 8x8. */
extern const ZelUint32 ZelVp9SubBlockSelectors[5][2];

/* Candidates of refFrame (1..3) for the block at (miCol, miRow) of size 2^widthLog2 x
   2^heightLog2 (3 and 3 below 8x8); mi and miInter address the block's own units, prevMiInter the
   previous frame's co-located unit or NULL; colLimit and rowLimit bound the candidate units;
   aAvailNum and lAvailNum (at most 3) the usable unit rows above and columns left. mvList gets the
   two candidates, clamped to 16 samples beyond the layer; modeCtx the inter-mode context. */
void ZelVp9FindMvRefs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter, const ZelVp9MiInter *prevMiInter,
                       ZelUint32 stride, ZelUint8 refFrame, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                       ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                       const ZelUint32 *subBlockSel, ZelVp9Mv mvList[2], ZelUint8 *modeCtx);
/* Whole blocks: for each non-zero entry of refFrames, nearest, near and best (the nearest) with
   the precision the header allows, and the mode context; zero entries leave their outputs. */
void ZelVp9FindBestRefMvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                           const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                           ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2, ZelUint32 colLimit, ZelUint32 rowLimit,
                           ZelUint32 aAvailNum, ZelUint32 lAvailNum, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2],
                           ZelVp9Mv bestMv[2], ZelUint8 modeCtx[2]);
/* One 4x4 sub-block (0..3) of a block below 8x8, from the vectors its earlier sub-blocks hold in
   miInter. */
void ZelVp9AppendSub8x8Mvs_(const ZelVp9Hdr *hdr, const ZelVp9Mi *mi, const ZelVp9MiInter *miInter,
                            const ZelVp9MiInter *prevMiInter, ZelUint32 stride, const ZelInt8 *refFrames, ZelUint32 miCol,
                            ZelUint32 miRow, ZelUint32 colLimit, ZelUint32 rowLimit, ZelUint32 aAvailNum, ZelUint32 lAvailNum,
                            ZelUint32 subBlockIdx, ZelVp9Mv nearestMv[2], ZelVp9Mv nearMv[2], ZelUint8 modeCtx[2]);

#ifdef __cplusplus
}
#endif

#endif
