// Forward transform and quantisation of the H.264 encoder: the 4x4 core transform, the 8x8
// transform, the Hadamard transforms of the luma and chroma DC values, and scalar quantisation
// with an intra or inter rounding offset. Residuals, coefficients and levels are signed 16-bit
// values; strides count 16-bit elements.
//
// Four process-wide slots hold the fused kernels the encoder calls per block; they are filled
// with the plain, SSE2 or SSE4.1 variants from the processor record, and every variant gives the
// same levels and summaries for residuals within -255..255. A few fixed SSE2 kernels and the
// plain steps are called directly.
//
// Block summary (unsigned 32-bit, low byte meaningful): bits 0-6 the number of non-zero levels,
// bit 7 (128) set when the level at position 0 is non-zero.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_TRANS_QUANT_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_TRANS_QUANT_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The constant quantisation tables, indexed by qp 0..51. */
typedef struct ZelH264QuantTables {
    ZelUint8 qpDiv6[52];
    ZelUint8 qpMod6[52];
    ZelUint16 mf4x4[6][4][4];
    ZelUint16 mf8x8[6][8][8];
    ZelUint8 shift4x4[52];
    ZelUint8 shift8x8[52];
    ZelUint8 shiftDc[52];
    ZelUint32 offset4x4[2][52]; /* [intra][qp]: 0 inter, 1 intra */
    ZelUint32 offset8x8[2][52];
    ZelUint32 offsetDc[2][52];
} ZelH264QuantTables;

const ZelH264QuantTables *ZelH264GetQuantTables(void);
/* The same tables as an object, set at compile time (never dynamically initialised): the vector
   kernels read it directly, without the call and the one-time guard that would make them save and
   restore registers around it. */
extern const ZelH264QuantTables ZelH264QuantTableData_;

/* Slot signatures. */
typedef void (*ZelTransQuantChromaDcFn)(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qpCb, ZelInt32 qpCr,
                                        ZelUint32 *summaryCb, ZelUint32 *summaryCr, ZelInt32 intra);
typedef void (*ZelTransQuant4x4Fn)(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels,
                                   ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);
typedef void (*ZelTransQuantChromaAcFn)(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                        ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);
typedef void (*ZelTransQuant8x8x4Fn)(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
typedef void (*ZelDiffTransQuant8x8x4Fn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                         ZelInt32 predStride, ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra,
                                         ZelUint8 *cbp);
typedef void (*ZelDiffTransQuant4x4Fn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                       ZelInt32 predStride, ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                                       ZelInt32 intra, ZelUint32 *summary);
typedef void (*ZelDiffTransQuantLuma4x4x16Fn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                              ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                              ZelUint8 *cbp);
typedef void (*ZelDiffTransQuantLuma16x16Fn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                             ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                             ZelUint8 *acAny);
typedef void (*ZelDiffTransQuantChromaAcFn)(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                            const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                            ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr,
                                            ZelInt32 intra, ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);

/* One qp's 4x4 quantisation made ready for the blocks of a macroblock: the multipliers in
   raster order, the rounding offset (intra or inter, as ZelH264QuantTables holds it) and the
   shift. */
typedef struct ZelH264Quant4x4 {
    ZelUint16 mf[16];
    ZelUint32 offset;
    ZelUint32 shift;
} ZelH264Quant4x4;
void ZelH264Quant4x4Of_(ZelInt32 qp, ZelInt32 intra, ZelH264Quant4x4 *quant);
/* ZelDiffTransQuant4x4 of a prediction at pitch 4 into levels at stride 8, its quantisation made
   ready: the same levels; returns whether one of them is not 0. */
typedef ZelBool (*ZelDiffTransQuant4x4ReadyFn)(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                               ZelInt16 *levels, const ZelH264Quant4x4 *quant);

/* The slots: written only by the kernel selection, read by every encoder thread. */
extern ZelTransQuantChromaDcFn ZelTransQuantChromaDc;
extern ZelTransQuant4x4Fn ZelTransQuant4x4;
extern ZelTransQuantChromaAcFn ZelTransQuantChromaAc;
extern ZelTransQuant8x8x4Fn ZelTransQuant8x8x4;
extern ZelDiffTransQuant8x8x4Fn ZelDiffTransQuant8x8x4;
extern ZelDiffTransQuantChromaAcFn ZelDiffTransQuantChromaAc;
extern ZelDiffTransQuant4x4Fn ZelDiffTransQuant4x4;
extern ZelDiffTransQuant4x4ReadyFn ZelDiffTransQuant4x4Ready;
extern ZelDiffTransQuantLuma4x4x16Fn ZelDiffTransQuantLuma4x4x16;
extern ZelDiffTransQuantLuma16x16Fn ZelDiffTransQuantLuma16x16;

/* Fills the slots: plain first; on x86 SSE2 for every slot but the chroma DC one when the record
   has SSE2, then SSE4.1 for those that have such a variant when it has SSE4.1, and AVX2 for the
   luma, Intra_16x16 luma and chroma residual slots when it has AVX2. */
void ZelH264EncoderSelectKernels_(const ZelProcessorInfo *processor);

/* Chroma DC of both planes: dcIn holds the four Cb block sums then the four Cr ones (2x2 raster
   order each); the eight levels go to dcLevels (may be dcIn). */
void ZelTransQuantChromaDc_C_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qpCb, ZelInt32 qpCr,
                              ZelUint32 *summaryCb, ZelUint32 *summaryCr, ZelInt32 intra);
void ZelTransQuantChromaDc_Sse41_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qpCb, ZelInt32 qpCr,
                                  ZelUint32 *summaryCb, ZelUint32 *summaryCr, ZelInt32 intra);
/* One plane's four DC values: Hadamard and quantisation; returns the level at position 0. */
ZelInt16 ZelTransQuant2x2Dc_C_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                               ZelUint32 *summary);
ZelInt16 ZelTransQuant2x2Dc_Sse41_(const ZelInt16 *dcIn, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                                   ZelUint32 *summary);

/* One 4x4 block; levels may be residual with the same stride. */
void ZelTransQuant4x4_C_(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels, ZelInt32 levelStride,
                         ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);
void ZelTransQuant4x4_Sse2_(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels,
                            ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);
void ZelTransQuant4x4_Sse41_(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *levels,
                             ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);

/* One 4x4 block of src - pred coded as ZelTransQuant4x4 codes that residual. */
void ZelDiffTransQuant4x4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                             ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);
void ZelDiffTransQuant4x4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra,
                                ZelUint32 *summary);
void ZelDiffTransQuant4x4_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                 ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp, ZelInt32 intra,
                                 ZelUint32 *summary);
ZelBool ZelDiffTransQuant4x4Ready_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *levels,
                                     const ZelH264Quant4x4 *quant);
ZelBool ZelDiffTransQuant4x4Ready_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt16 *levels,
                                        const ZelH264Quant4x4 *quant);
ZelBool ZelDiffTransQuant4x4Ready_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                         ZelInt16 *levels, const ZelH264Quant4x4 *quant);
/* The same in AVX2 operations, the sixteen coefficients quantised in one register. */
ZelBool ZelDiffTransQuant4x4Ready_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                        ZelInt16 *levels, const ZelH264Quant4x4 *quant);

/* The chroma AC area in place: eight blocks of 16 values, Cb 0-3 then Cr 0-3. A plane's flag
   becomes 2 when one of its blocks has a non-zero level beyond position 0, else it is left as it
   was (the SSE2 variant clears both first). */
void ZelTransQuantChromaAc_C_(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb,
                              ZelUint8 *acFlagCr);
void ZelTransQuantChromaAc_Sse2_(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                 ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);
void ZelTransQuantChromaAc_Sse41_(ZelInt16 *blocks, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                  ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);

/* The chroma residuals src - pred of both planes (8x8 samples each, the predictions at
   predStride) laid out as the chroma AC area above, coded as ZelTransQuantChromaAc codes that
   area, with each block's residual sum (its DC before the 2x2 transform) in dcSums, Cb's four then
   Cr's. Both flags are written: 2, or 0 when the plane has no AC level. */
void ZelDiffTransQuantChromaAc_C_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                  const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride, ZelInt16 *blocks,
                                  ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra, ZelUint8 *acFlagCb,
                                  ZelUint8 *acFlagCr);
void ZelDiffTransQuantChromaAc_Sse2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                     ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                     ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);
void ZelDiffTransQuantChromaAc_Sse41_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                      const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                      ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                      ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);
/* Both planes at once in 16-lane registers, Cb in the low halves and Cr in the high ones. */
void ZelDiffTransQuantChromaAc_Avx2_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride,
                                     const ZelUint8 *predCb, const ZelUint8 *predCr, ZelInt32 predStride,
                                     ZelInt16 *blocks, ZelInt16 *dcSums, ZelInt32 qpCb, ZelInt32 qpCr, ZelInt32 intra,
                                     ZelUint8 *acFlagCb, ZelUint8 *acFlagCr);

/* The four luma 8x8 blocks (64 values each, top-left, top-right, bottom-left, bottom-right) in
   place; *cbp gets bit k when block k has a non-zero level. */
void ZelTransQuant8x8x4_C_(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
void ZelTransQuant8x8x4_Sse2_(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
void ZelTransQuant8x8x4_Sse41_(ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
/* The luma residual src - pred of a macroblock (16x16 samples, the prediction at predStride) as
   those four blocks, coded as ZelTransQuant8x8x4 codes them (the same levels and *cbp), without
   the residual passing through memory. The plain twin forms the residual, then codes it. */
void ZelDiffTransQuant8x8x4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                               ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
void ZelDiffTransQuant8x8x4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                  ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
void ZelDiffTransQuant8x8x4_Sse41_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                   ZelInt32 predStride, ZelInt16 *blocks, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
/* One 8x8 block in place; returns its summary. */
ZelUint32 ZelTransQuant8x8_Sse41_(ZelInt16 *block, ZelInt32 qp, ZelInt32 intra);

/* Fixed SSE2 kernels. The sixteen luma 4x4 blocks in the four-8x8 layout (each 8x8 array holds
   its quadrant's four 4x4 blocks at row stride 8), in place; *cbp gets bit k when quadrant k has
   a non-zero level. */
void ZelTransQuantLuma4x4x16_Sse2_(ZelInt16 *coefs, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
/* The luma residual src - pred of a macroblock (16x16 samples, the prediction at predStride) in
   that layout, coded as ZelTransQuantLuma4x4x16_Sse2_ codes it: the same levels and *cbp, without
   the residual passing through memory. The plain twin forms the residual, then codes each block. */
void ZelDiffTransQuantLuma4x4x16_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                    ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra, ZelUint8 *cbp);
void ZelDiffTransQuantLuma4x4x16_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                       ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                       ZelUint8 *cbp);
/* The same with both pairs of a quadrant in one set of 16-lane registers. */
void ZelDiffTransQuantLuma4x4x16_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                       ZelInt32 predStride, ZelInt16 *levels, ZelInt32 qp, ZelInt32 intra,
                                       ZelUint8 *cbp);
/* An Intra_16x16 luma residual src - pred in the same layout, coded as
   ZelDiffTransQuantLuma4x4x16 codes it with the intra rounding (every block's position 0
   quantised too, as a 4x4 block's), with each block's DC coefficient before quantisation (its
   residual sum) in dcCoefs, the 4x4 raster order of the blocks, and *acAny 1 when a level other
   than some block's position 0 is non-zero, else 0. */
void ZelDiffTransQuantLuma16x16_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride,
                                   ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp, ZelUint8 *acAny);
void ZelDiffTransQuantLuma16x16_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                      ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                      ZelUint8 *acAny);
void ZelDiffTransQuantLuma16x16_Avx2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred,
                                      ZelInt32 predStride, ZelInt16 *levels, ZelInt16 *dcCoefs, ZelInt32 qp,
                                      ZelUint8 *acAny);
void ZelForwardTransform4x4_Sse2_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelForwardTransform8x8_Sse2_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelQuant4x4_Sse2_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride,
                       ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);
void ZelQuant8x8_Sse2_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride,
                       ZelInt32 qp, ZelInt32 intra, ZelUint32 *summary);
void ZelQuant2x2Dc_Sse2_(const ZelInt16 *dcCoefs, ZelInt16 *dcLevels, ZelInt32 qp, ZelInt32 intra,
                         ZelUint32 *summary);

/* Plain steps. */
void ZelForwardTransform4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelForwardTransform8x8_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelQuant4x4_C_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                    ZelInt32 intra, ZelUint32 *summary);
void ZelQuant8x8_C_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride, ZelInt32 qp,
                    ZelInt32 intra, ZelUint32 *summary);
/* Four values (c00, c01, c10, c11) to (f00, f01, f10, f11); dcOut may be dcIn. */
void ZelForwardHadamard2x2_C_(const ZelInt16 *dcIn, ZelInt16 *dcOut);
/* Vertical pass, horizontal pass, each result halved (flooring). */
void ZelForwardHadamard4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
/* Luma DC quantisation, always with the intra offset. */
void ZelQuantLumaDc_C_(const ZelInt16 *coefs, ZelInt32 coefStride, ZelInt16 *levels, ZelInt32 levelStride,
                       ZelInt32 qp, ZelUint32 *summary);
void ZelTransQuantLumaDc_C_(const ZelInt16 *dcIn, ZelInt32 inStride, ZelInt16 *dcLevels, ZelInt32 levelStride,
                            ZelInt32 qp, ZelUint32 *summary);

#ifdef __cplusplus
}
#endif

#endif
