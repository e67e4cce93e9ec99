// Base-layer macroblock coding: the intra decisions (Intra_4x4 block modes with the texture
// analysis of the fast mode, Intra_16x16 and chroma modes, the luma choice between them), the
// decisions around an inter macroblock, and the coding of a macroblock of a layer without a
// reference layer, leaving in the macroblock and slice records everything the syntax writers
// read. Costs are sums of absolute differences plus
// lambda (by qp) times an estimated bit count.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_MB_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_MB_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Thresholds by qp: row 0 lambda, rows 1 to 5 the intra-try thresholds of intraSkipMode
   Slowest to Fastest, row 6 the intra-win threshold. */
extern const ZelUint32 ZelH264EncMbThresholds[7][52];
/* Cost added to the Intra_4x4 choice of the fast (open-loop) mode, by qp. */
extern const ZelUint16 ZelH264EncSecondPassBias[52];
#define ZEL_H264_ENC_FLATNESS_THRESHOLD 10

/* Mode masks: bit m allows Intra_4x4 mode m. */
#define ZEL_H264_INTRA4x4_ALL_MODES 0x1FFu

/* One 4x4 block. target: the neighbour samples around the block (reconstruction, or source in
   the open-loop search); availability: 8 left, 4 above, 2 above right, 1 above left. Writes the
   chosen prediction (pitch 4) to pred. */
void ZelEncodeIntra4x4BlockMode_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *target,
                                 ZelInt32 targetStride, ZelUint8 availability, ZelUint32 lambda, ZelUint32 *cost,
                                 ZelUint8 *mode, ZelUint8 *pred, ZelUint8 predictedMode, ZelUint32 candidateMask);
/* Intra_16x16 over the neighbours around nbr; mask bit 1 allows horizontal with the top
   available, bit 3 plane. The chosen prediction (pitch 16) is left in pred. */
void ZelEncodeIntra16x16Mode_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *nbr, ZelInt32 nbrStride,
                              ZelUint8 availability, ZelUint32 lambda, ZelUint32 *cost, ZelUint8 *mode,
                              ZelUint8 *pred, ZelUint32 mask);
/* Chroma (both planes); the chosen predictions (pitch 8) are left in predCb and predCr. */
void ZelEncodeIntraChromaMode_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                               const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride,
                               ZelUint8 availability, ZelUint32 lambda, ZelUint32 *cost, ZelUint8 *mode,
                               ZelUint8 *predCb, ZelUint8 *predCr);
/* The luma choice of macroblock mb: 0 (Intra_4x4, its modes in the record and, with the full
   mode, its blocks coded into recon and the slice's intra levels) or 2 (Intra_16x16, its mode in
   intraPredModes[0] and its prediction in the slice's intraPredY). availability: the
   macroblock's, already reduced under constrained intra prediction. */
ZelUint8 ZelEncodeIntraLumaMode_(ZelH264EncSlice *slice, const sLyrData *layer, ZelH264Mb *mb, ZelUint8 availability,
                                 const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *recon, ZelInt32 reconStride,
                                 ZelUint32 *cost);
/* What a P-slice macroblock's decision already knows when intra is tried: the intra chroma cost
   and the finite cost intra must not exceed (ZelEncodeMbInterCostAgainstIntra_). */
typedef struct ZelEncIntraBound {
    ZelUint32 chromaCost;
    ZelUint32 interCost;
} ZelEncIntraBound;
/* Returned by the bounded search when intra cannot win against bound->interCost. */
#define ZEL_H264_ENC_INTRA_LOSES 0xFFu
/* ZelEncodeIntraLumaMode_ that stops the 4x4 search once its outcome is settled: Intra_16x16
   certain to be chosen, or (bound not null) intra certain to cost more than bound->interCost
   with either luma choice, then ZEL_H264_ENC_INTRA_LOSES. Every choice it returns is the full
   search's. */
ZelUint8 ZelEncodeIntraLumaModeBounded_(ZelH264EncSlice *slice, const sLyrData *layer, ZelH264Mb *mb,
                                        ZelUint8 availability, const ZelUint8 *src, ZelInt32 srcStride,
                                        ZelUint8 *recon, ZelInt32 reconStride, ZelUint32 *cost,
                                        const ZelEncIntraBound *bound);

/* The least cost each 4x4 block of a 16x16 source can have in the Intra_4x4 search, whatever its
   neighbours and mode: floors[4 * y + x] for the block at (4x, 4y). Every mode predicts some
   samples of a block alike (a column for vertical, a row for horizontal, a diagonal for the
   diagonal modes, pairs for the others), so its SAD is at least the sum of the differences
   between such samples in fixed pairs of them; a block's floor is the least over the nine modes
   (for DC, that of vertical or horizontal, whichever is larger). The vector kernels give the plain
   one's floors. */
void ZelH264Intra4x4Floors_C_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16]);
void ZelH264Intra4x4Floors_Ssse3_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16]);
void ZelH264Intra4x4Floors_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16]);
typedef void (*ZelH264Intra4x4FloorsFn)(const ZelUint8 *src, ZelInt32 srcStride, ZelUint16 floors[16]);
/* The kernel the search calls: AVX2 or SSSE3 where the processor has them (the encoder's kernel
   selection sets it), else the plain one. */
extern ZelH264Intra4x4FloorsFn ZelH264Intra4x4Floors;

/* The SAD of a macroblock's two 8x8 chroma blocks against their prediction (at pitch 8): what
   the intra decision weighs inter's chroma by. The SSE2 form, two rows a register, gives the
   plain one's sum; the decision takes it on x86-64 (where SSE2 is always there). */
ZelUint32 ZelEncodeMbChromaSad_C_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                  const ZelUint8 *predCb, const ZelUint8 *predCr);
ZelUint32 ZelEncodeMbChromaSad_Sse2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr);

/* The inter-macroblock decisions of P slices. */
struct ZelH264MeMbInfo;
/* Background: the three static flags set and either a picture above temporal level 0, or
   synthetic mode without background refresh, a static age of 5 or more and the layer's qp not
   above the background limit. */
ZelBool ZelEncodeMbIsBackground_(const sLyrData *layer, const struct ZelH264MeMbInfo *mbInfo);
/* Whether intra is tried after the inter decision: not for background-flagged macroblocks;
   otherwise when the inter cost exceeds the intra-try threshold of intraSkipMode at qp or the
   inter chroma cost exceeds half of it. */
ZelBool ZelEncodeMbTryIntra_(const sLyrData *layer, const struct ZelH264MeMbInfo *mbInfo, ZelUint32 qp,
                             ZelUint32 interCost, ZelUint32 interChromaCost);
/* The intra cost of a P-slice macroblock: luma and chroma costs plus lambda times the length of
   its mb_type code (5 for Intra_4x4, 6 plus the prediction mode for Intra_16x16). */
ZelUint32 ZelEncodeMbIntraCostInP_(ZelUint32 qp, ZelUint8 lumaMode, ZelUint8 pred16x16, ZelUint32 lumaCost,
                                   ZelUint32 chromaCost);
/* The inter cost intra competes with: infinite (0xFFFFFFFF) when the inter cost exceeds the
   intra-win threshold at qp or four times the intra chroma cost is below the inter chroma cost,
   else the inter cost plus the inter chroma cost. Intra wins when its cost is not above it. */
ZelUint32 ZelEncodeMbInterCostAgainstIntra_(ZelUint32 qp, ZelUint32 interCost, ZelUint32 interChromaCost,
                                            ZelUint32 intraChromaCost);
/* The "Adaptive" transform choice over coded luma levels (four 8x8 arrays of stride 8): 1 keeps
   the 8x8 transform, 0 when the absolute levels at zig-zag positions 16 to 63 add up to more
   than 1. */
ZelUint8 ZelEncodeMbAdaptiveTransform8x8_(const ZelInt16 *levels, ZelUint8 cbpY);
/* An inter macroblock with mb_type 0, reference 0, the predicted P_Skip vector (from the slice's
   neighbour caches) and no coded residual becomes P_Skip (mode 47, mb_type 9). Returns whether
   it did. */
ZelBool ZelEncodeMbConvertToSkip_(const ZelH264EncSlice *slice, ZelH264Mb *mb, ZelUint8 availability);

/* Pieces both layer coders share. The macroblock's availability less the neighbours that
   constrained intra prediction excludes (inter and I_BL macroblocks). */
ZelUint8 ZelEncodeMbIntraAvailability_(const sLyrData *layer, const ZelH264Mb *mb, ZelUint8 availability);
/* Whether the partitions of an inter macroblock allow the 8x8 transform (no sub-partition
   below 8x8). */
ZelBool ZelEncodeMbPartitionsAllow8x8_(const ZelH264Mb *mb);
/* The source and reconstruction samples of one macroblock. */
typedef struct ZelEncMbSamples {
    const ZelUint8 *srcY, *srcCb, *srcCr;
    ZelInt32 srcStride, srcStrideC;
    ZelUint8 *recY, *recCb, *recCr;
    ZelInt32 recStride, recStrideC;
} ZelEncMbSamples;
/* Starts coding macroblock mbAddr of a layer: the slice's current position and neighbours,
   the macroblock's qp (from the layer's rate controller, or the layer's frame qp without one) and
   chroma qps, its non-zero flags cleared, and its source (the layer's curImage) and
   reconstruction (codedImage) samples. Returns the qp. */
ZelInt32 ZelEncodeMbStart_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr, ZelEncMbSamples *samples);
/* Codes an intra macroblock whose luma (0 Intra_4x4, 2 Intra_16x16) and chroma modes are
   decided: the chroma residual, then the luma residual (the open-loop 4x4 mode's blocks coded
   again from the reconstruction in block order), its mb_type (plus 5 in a P or EP slice) and the
   slice's coded-block patterns. residual: 384 values of scratch. */
void ZelEncodeMbCodeIntra_(ZelH264EncSlice *slice, const sLyrData *layer, ZelH264Mb *mb, ZelUint8 lumaMode,
                           ZelUint8 chromaMode, ZelUint8 intraAvail, const ZelEncMbSamples *samples,
                           ZelInt16 *residual, ZelInt32 qp, ZelBool pSlice);
/* Sets the non-zero flags of the luma blocks (for deblocking) from the levels of the coded 8x8
   quadrants (four 8x8 arrays of stride 8); an Intra_16x16 macroblock's DC levels do not count. */
void ZelEncodeMbSetNonZeroFlags_(const ZelH264EncSlice *slice, ZelH264Mb *mb, const ZelInt16 *levelsY,
                                 ZelBool intra16);

/* Decides and codes macroblock mbAddr of an I or P slice of a base layer: source from the
   layer's curImage, reconstruction into its codedImage, qp from the layer's rate controller (the
   layer's frameQp without one). In a P slice the motion-estimation decision (slice->meCtx,
   configured for the slice, and the layer's meMbInfo) chooses P_Skip or inter partitions; P_Skip
   candidates and background macroblocks are coded at once, others try intra when their costs
   pass the thresholds of intraSkipMode and code with the transform size transformSelection
   picks; a coded macroblock that matches P_Skip becomes one. With an upperLayer, the residual
   picture and the inter-layer intra picture of the layer are written as sLyrData describes. */
void ZelEncodeMbBl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr);

#ifdef __cplusplus
}
#endif

#endif
