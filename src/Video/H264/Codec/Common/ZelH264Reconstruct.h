// The inverse side of the residual path that the H.264 encoder and decoder share: scaling of
// coefficient levels (flat tables per QP, or a weight matrix), the 4x4 and 8x8 inverse
// transforms, the inverse Hadamard and scaling of the Intra16x16 luma DC values, the chroma DC
// inverse of 4:2:0, and the map of 4x4 blocks holding non-zero values. Blocks are signed 16-bit,
// row-major, strides in 16-bit elements; every kernel with a destination may work in place.
// Values are those of the standard's scaling and transform process for inputs whose
// intermediates stay within 16 bits; qp is 0..51 (not checked).
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_RECONSTRUCT_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_RECONSTRUCT_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flat scaling: d = c x T, low 16 bits (4x4); d = sat16((c x T8 + 2) >> 2) (8x8). */
void ZelH264Dequant4x4_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp);
/* Two horizontally adjacent 4x4 blocks (eight columns, four rows) at once, each as the above,
   each row written whole: the paired inverse transform that reads the rows back whole then
   takes them from the store without waiting for two half-row stores to retire. */
void ZelH264Dequant4x4Pair_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp);
void ZelH264Dequant8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                            ZelInt32 qp);
/* Weighted scaling with weightScale at block positions (16 or 64 values, raster order). */
void ZelH264Dequant4x4Scaled_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                const ZelInt32 *weights, ZelInt32 qp);
void ZelH264Dequant8x8Scaled_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                const ZelInt32 *weights, ZelInt32 qp);
/* Scaled coefficients to residual: rows, then columns, then (h + 32) >> 6 (the sum itself may
   exceed 16 bits); 16-bit intermediates. */
void ZelH264InvTransform4x4_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
/* Two horizontally adjacent 4x4 blocks (eight columns, four rows) at once, each as the above. */
void ZelH264InvTransform4x4Pair_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelH264InvTransform8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
/* Two horizontally adjacent 4x4 blocks from levels to residual: the left block's levels at
   `left`, the right one's at `right` (both at levelStride), each scaled as ZelH264Dequant4x4_,
   position (0, 0) of each then replaced by dcLeft and dcRight (already scaled), the pair's
   scaled coefficients stored at coef (eight columns, four rows) unless it is null, and the paired
   inverse transform written to residual. */
void ZelH264DequantIdctPairDc_(const ZelInt16 *left, const ZelInt16 *right, ZelInt32 levelStride, ZelInt32 qp,
                               ZelInt16 dcLeft, ZelInt16 dcRight, ZelInt16 *coef, ZelInt32 coefStride,
                               ZelInt16 *residual, ZelInt32 residualStride);
/* The four 4x4 blocks of an 8x8 square from levels to residual: ZelH264Dequant4x4Pair_, then
   ZelH264InvTransform4x4Pair_Sse_, on the upper pair and then on the lower one (residual may be
   levels). The AVX2 form does the four at once, for processors with AVX2; the one the decoder
   calls is chosen by ZelH264CodecCommonSelectKernels_ (ZelH264DequantIdctQuad_ until then). */
void ZelH264DequantIdctQuad_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                             ZelInt32 residualStride);
void ZelH264DequantIdctQuad_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                                  ZelInt32 residualStride);
typedef void (*ZelH264DequantIdctQuadFn)(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                                         ZelInt16 *residual, ZelInt32 residualStride);
extern ZelH264DequantIdctQuadFn ZelH264DequantIdctQuad;
/* The same with position (0, 0) of each block replaced by dc[k] (k in raster order, already
   scaled) before the transforms: the chroma blocks of a plane. */
void ZelH264DequantIdctQuadDc_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelInt16 *dc,
                               ZelInt16 *residual, ZelInt32 residualStride);
void ZelH264DequantIdctQuadDc_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelInt16 *dc,
                                    ZelInt16 *residual, ZelInt32 residualStride);
typedef void (*ZelH264DequantIdctQuadDcFn)(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                                           const ZelInt16 *dc, ZelInt16 *residual, ZelInt32 residualStride);
extern ZelH264DequantIdctQuadDcFn ZelH264DequantIdctQuadDc;
/* Two horizontally adjacent 8x8 blocks (sixteen columns, eight rows) from levels to residual:
   each ZelH264Dequant8x8_Sse_, then ZelH264InvTransform8x8_Sse_ (residual may be levels). The
   AVX2 form does both at once, a row of the two a register; the one the decoder calls is chosen
   by ZelH264CodecCommonSelectKernels_ (ZelH264DequantIdct8x8Pair_ until then). */
void ZelH264DequantIdct8x8Pair_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                                ZelInt32 residualStride);
void ZelH264DequantIdct8x8Pair_Avx2_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt16 *residual,
                                     ZelInt32 residualStride);
typedef void (*ZelH264DequantIdct8x8PairFn)(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                                            ZelInt16 *residual, ZelInt32 residualStride);
extern ZelH264DequantIdct8x8PairFn ZelH264DequantIdct8x8Pair;
/* One 4x4 block from levels to samples: ZelH264Dequant4x4_, then ZelH264InvTransform4x4_Sse_
   into residual, then out = clip(pred + residual) to 0..255, the intermediates in registers.
   residual and out are four 16-bit values and four samples a row at their strides. */
void ZelH264DequantIdctAdd4x4_(const ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, const ZelUint8 *pred,
                               ZelInt32 predStride, ZelInt16 *residual, ZelInt32 residualStride, ZelUint8 *out,
                               ZelInt32 outStride);
/* The Intra16x16 DC matrix (raster order of the 4x4 blocks): rows, then columns; the low 16 bits
   of each value (the Inv... forms below keep them whole). */
void ZelH264InvHadamard4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
/* Scaling of the transformed DC matrix; weight is position (0, 0) of the intra luma 4x4 matrix. */
void ZelH264DequantLumaDc_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                             ZelInt32 qp);
void ZelH264DequantLumaDcScaled_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                   ZelInt32 weight, ZelInt32 qp);
/* Hadamard, then the DC scaling: the sixteen c[0][0] of the luma blocks, with 32-bit
   intermediates (with weight matrices the transformed values may exceed 16 bits). */
void ZelH264InvLumaDc_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride, ZelInt32 qp);
void ZelH264InvLumaDcScaled_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                             ZelInt32 weight, ZelInt32 qp);
/* Four chroma DC levels (2x2 raster) to the four blocks' c[0][0]; qp is QPc. 32-bit
   intermediates: every result the standard allows is exact, however large f x d grows. */
void ZelH264InvChromaDc_(const ZelInt16 *src, ZelInt16 *dst, ZelInt32 qp);
/* Weighted 4x4 scaling into dst, then the inverse transform in place; the Dc form first puts dc
   at position (0, 0). */
void ZelH264InvResidual4x4Scaled_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                  const ZelInt32 *weights, ZelInt32 qp);
void ZelH264InvResidual4x4ScaledDc_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride,
                                    const ZelInt32 *weights, ZelInt32 qp, ZelInt16 dc);
/* A 4x4 block's clipped sum: dst = the low 16 bits of pred + residual held within 0..255
   (residual pitch in elements); dst may be pred. The plain form, and the vector one (two rows a
   register) where the machine has it. */
void ZelH264AddResidual4x4_C_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                              ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch);
void ZelH264AddResidual4x4_Sse_(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                ZelInt32 residualPitch, ZelUint8 *dst, ZelInt32 dstPitch);
/* flags[luma4x4BlkIdx] = 1 when that 4x4 block of the 16x16 input has a non-zero value; with
   transform8x8 each group of four follows its 8x8 block. */
void ZelH264GetNonZeroBlocks_Sse_(const ZelInt16 *coefs, ZelInt32 stride, ZelUint8 *flags, ZelUint8 transform8x8);

#ifdef __cplusplus
}

/* normAdjust4x4(m, i, j) and normAdjust8x8(m, i, j), raster order per m = qp % 6. */
extern const ZelInt16 (&ZelH264NormAdjust4x4)[6][16];
extern const ZelInt16 (&ZelH264NormAdjust8x8)[6][64];
/* Per qp: normAdjust4x4(qp % 6, 0, j) << (qp / 6) for j = 0..3, then row 1 likewise. The first
   value is the flat DC factor. */
extern const ZelInt16 (&ZelH264DequantTable4x4)[52][8];
/* Per qp four rows of eight: the pattern of block rows 0 and 4, of the odd rows, of rows 2 and 6,
   and the odd rows once more (not read). */
extern const ZelInt16 (&ZelH264DequantTable8x8)[52][4][8];
#endif

#endif
