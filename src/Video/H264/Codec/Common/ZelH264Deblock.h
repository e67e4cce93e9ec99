// The in-loop deblocking filter of the scalable H.264 codec, in place on a layer picture,
// macroblock by macroblock: vertical edges (left edge, then the inner luma edges), then
// horizontal ones. Sample filters and tables are the standard's; boundary strengths follow its
// rules for P slices with frame macroblocks, plus rules for I_BL macroblocks when intraBlFlag is
// set. Three passes: the loop filter over a range (honouring each macroblock's
// disable_deblocking_filter_idc), the slice-boundary pass of two-stage pictures, and the
// inter-layer pass over the intra macroblocks of a reference layer.
//
// disable_deblocking_filter_idc: 0 filter every edge, 1 nothing, 2 not across slice boundaries,
// 3 slice boundaries in the second stage; 4, 5 and 6 filter luma as 0, 2 and 3 and leave chroma
// unfiltered.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_DEBLOCK_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_DEBLOCK_H

#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelH264DeblockOrder {
    ZelUint8 block[16];     /* luma4x4BlkIdx of position 4k + s */
    ZelUint8 partition[16]; /* its 8x8 partition */
    ZelUint8 sub[16];       /* its index inside the partition */
} ZelH264DeblockOrder;

typedef struct ZelH264DeblockTables {
    ZelH264DeblockOrder vertical;
    ZelH264DeblockOrder horizontal;
    ZelUint8 alpha[52];
    ZelUint8 beta[52];
    ZelUint8 tc0[52][5]; /* by bS 0..4; columns 0 and 4 are 0 */
} ZelH264DeblockTables;

extern const ZelH264DeblockTables ZelH264DeblockTable;

/* Passes. */
void ZelH264DeblockMbs_(ZelVideoCodecImage *image, ZelH264Mb *mbs, const ZelUint8 *availability, ZelUint32 widthInMbs,
                        ZelUint32 firstMb, ZelUint32 lastMb, ZelUint8 intraBlFlag);
void ZelH264DeblockPicture_(ZelVideoCodecImage *image, ZelH264Mb *mbs, const ZelUint8 *availability,
                            ZelUint32 widthInMbs, ZelUint32 numMbs, ZelUint8 intraBlFlag);
void ZelH264DeblockMbRange_(ZelVideoCodecImage *image, ZelH264Mb *mbs, const ZelUint8 *availability,
                            ZelUint32 widthInMbs, ZelUint32 firstMb, ZelUint32 lastMb, ZelUint8 intraBlFlag,
                            ZelUint8 mode, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB);

/* One macroblock; mb points into the picture's array (left neighbour mb - 1, upper one
   mb - widthInMbs). */
void ZelH264DeblockMb_(ZelVideoCodecImage *image, ZelH264Mb *mb, ZelUint8 leftFlag, ZelUint8 topFlag,
                       ZelUint32 widthInMbs, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB, ZelUint8 intraBlFlag);
void ZelH264DeblockIntraMb_(ZelVideoCodecImage *image, ZelH264Mb *mb, ZelUint8 leftFlag, ZelUint8 topFlag,
                            ZelUint32 widthInMbs, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB, ZelUint8 intraBlFlag);
void ZelH264DeblockMbBoundary_(ZelVideoCodecImage *image, ZelH264Mb *mb, ZelUint8 leftFlag, ZelUint8 topFlag,
                               ZelUint32 widthInMbs, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                               ZelUint8 intraBlFlag);

/* Strengths: bS[0..3] of the macroblock edge, bS[4..15] of the inner edges. */
void ZelH264DeblockEdgeStrength_(const ZelH264Mb *mb, ZelUint8 vertical, const ZelH264Mb *neighbour,
                                 const ZelUint8 *blockOrder, const ZelUint8 *partitionOrder, const ZelUint8 *subOrder,
                                 ZelUint8 intraBlFlag, ZelUint8 *bS);
/* The macroblock edge's strengths of one direction (neighbour n the left one for vertical 1,
   the upper one for 0), vectors four at a time where both sides are inter: the same as
   ZelH264DeblockEdgeStrength_ with that direction's order. */
void ZelH264DeblockEdgeStrength_Sse_(const ZelH264Mb *mb, ZelUint8 vertical, const ZelH264Mb *n, ZelUint8 intraBlFlag,
                                     ZelUint8 *bS);
void ZelH264DeblockInnerStrength_(const ZelH264Mb *mb, const ZelUint8 *blockOrder, const ZelUint8 *partitionOrder,
                                  const ZelUint8 *subOrder, ZelUint8 vertical, ZelUint8 intraBlFlag, ZelUint8 *bS);
/* The inner strengths of one direction (vertical 1: the vertical edges) for sixteen positions at
   once: the same as ZelH264DeblockInnerStrength_ with that direction's order. */
void ZelH264DeblockInnerStrength_Sse_(const ZelH264Mb *mb, ZelUint8 vertical, ZelUint8 intraBlFlag, ZelUint8 *bS);
void ZelH264DeblockIntraInnerStrength_(const ZelH264Mb *mb, const ZelUint8 *blockOrder, ZelUint8 intraBlFlag,
                                       ZelUint8 *bS);

/* One direction of a macroblock; qps: deblockQp, deblockQpCb, deblockQpCr of the current one;
   neighbour may be NULL when bS[0..3] are 0; cb and cr NULL leave chroma unfiltered. */
void ZelH264DeblockMbEdges_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                            ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour, const ZelUint8 *bS,
                            ZelInt8 filterOffsetA, ZelInt8 filterOffsetB);
/* The same with each group's tc0 by one byte shuffle: for processors with SSSE3. */
void ZelH264DeblockMbEdges_Ssse3_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                                  ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour,
                                  const ZelUint8 *bS, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB);
/* The same in the VEX encoding with the kernels inlined: for processors with AVX. */
void ZelH264DeblockMbEdges_Avx_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                                ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour,
                                const ZelUint8 *bS, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB);
/* The same through the _Avx2_ kernels: for processors with AVX2. */
void ZelH264DeblockMbEdges_Avx2_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                                 ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour,
                                 const ZelUint8 *bS, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB);
/* The one the passes call, chosen by ZelH264CodecCommonSelectKernels_ (AVX2, else AVX, else
   SSSE3, when the processor record has it); ZelH264DeblockMbEdges_ until then. */
typedef void (*ZelH264DeblockMbEdgesFn)(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb,
                                        ZelUint8 *cr, ZelInt32 chromaPitch, const ZelUint8 *qps,
                                        const ZelH264Mb *neighbour, const ZelUint8 *bS, ZelInt8 filterOffsetA,
                                        ZelInt8 filterOffsetB);
extern ZelH264DeblockMbEdgesFn ZelH264DeblockMbEdges;
/* The same through the plain kernels, one plane at a time: the vector path's twin. */
void ZelH264DeblockMbEdges_C_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                              ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour,
                              const ZelUint8 *bS, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB);

/* Both directions of one macroblock in the loop filter pass, left and top NULL where that
   macroblock edge is not filtered: each direction's strengths (the transform-size rule
   included), then its edges through ZelH264DeblockMbEdges; chroma 0 leaves chroma unfiltered. */
void ZelH264DeblockMbDirections_(ZelVideoCodecImage *image, ZelH264Mb *mb, const ZelH264Mb *left,
                                 const ZelH264Mb *top, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                 ZelUint8 intraBlFlag, ZelUint8 chroma);
/* The same with the vector strengths and the AVX macroblock edges inlined. */
void ZelH264DeblockMbDirections_Avx_(ZelVideoCodecImage *image, ZelH264Mb *mb, const ZelH264Mb *left,
                                     const ZelH264Mb *top, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                     ZelUint8 intraBlFlag, ZelUint8 chroma);
/* And with the strong filter's sums and ZelH264DeblockMbEdges_Avx2_'s edges in 256-bit registers:
   for processors with AVX2. */
void ZelH264DeblockMbDirections_Avx2_(ZelVideoCodecImage *image, ZelH264Mb *mb, const ZelH264Mb *left,
                                      const ZelH264Mb *top, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                      ZelUint8 intraBlFlag, ZelUint8 chroma);
typedef void (*ZelH264DeblockMbDirectionsFn)(ZelVideoCodecImage *image, ZelH264Mb *mb, const ZelH264Mb *left,
                                             const ZelH264Mb *top, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                             ZelUint8 intraBlFlag, ZelUint8 chroma);
/* The one the loop filter pass calls, chosen with ZelH264DeblockMbEdges (AVX2, else AVX, where
   the processor record has it); ZelH264DeblockMbDirections_ until then. */
extern ZelH264DeblockMbDirectionsFn ZelH264DeblockMbDirections;

/* Kernels: alpha and beta two bytes (macroblock edge, inner edges), tc0 one per bS entry (luma)
   or eight (chroma: macroblock edge segments, inner edge segments), bS sixteen bytes; tc0 at most
   25, as the table's. The plain _C_ kernels filter line by line; the _Sse_ kernels filter sixteen
   lines of an edge at once and give the same samples: all of a luma edge, or a chroma edge of Cb
   and of Cr together (alpha and beta four bytes: Cb's two, then Cr's; tc0 sixteen: Cb's eight,
   then Cr's; one bS for both planes). */
void ZelH264DeblockLumaV_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                            const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockLumaH_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                            const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockChromaV_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockChromaH_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockLumaV_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockLumaH_Sse_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockChromaPairV_Sse_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                    const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockChromaPairH_Sse_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                    const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS);
/* The _Avx2_ kernels give the same samples, with two edges independent of each other in one 256-bit
   register where the strengths allow it: both chroma edges, and the luma macroblock edge (not all
   4) with the middle one when the quarter edges are 0 (as with the 8x8 transform); the inner
   vertical luma edges' transposes in 256-bit registers. For processors with AVX2. */
void ZelH264DeblockLumaV_Avx2_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                               const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockLumaH_Avx2_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                               const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockChromaPairV_Avx2_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                     const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS);
void ZelH264DeblockChromaPairH_Avx2_(ZelUint8 *cb, ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *alpha,
                                     const ZelUint8 *beta, const ZelUint8 *tc0, const ZelUint8 *bS);

#ifdef __cplusplus
}
#endif

#endif
