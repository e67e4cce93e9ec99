// The VP9 encoder's forward path: the integer forward counterparts of the bitstream's
// inverse DCT and ADST at 4x4 to 32x32, scaled so that the bitstream's inverse transform with its
// final rounding gives the residual back. Each kernel takes a residual block and writes the
// coefficient block (row = vertical frequency, DC first); names give the column (vertical) pass
// first, so FwdAdstDct is the bitstream's ADST_DCT, undone by ZelVp9InvDctAdst... (rows named first).
// Beside them the dead-zone quantiser whose levels the bitstream's dequantisation scales back, and
// the four operations that take a block from source and prediction to quantised levels.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_TRANS_QUANT_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_TRANS_QUANT_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_FWD_TRANSFORM(Name) \
    void Name(const ZelInt16 *residual, ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride)

ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct4x4_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst4x4_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct4x4_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst4x4_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct8x8_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst8x8_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct8x8_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst8x8_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct16x16_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst16x16_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct16x16_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst16x16_);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct32x32_);

/* The dead-zone quantiser of one quantiser index q: level = (min(|c| + round, 32767) * mult) >>
   shift, which is floor((|c| + round) / step) for the format's step at q; round is 3/8 of a step
   (2 at q = 0). Three parallel arrays by q. */
typedef struct ZelVp9QuantTable {
    ZelUint16 mult[256];
    ZelUint16 shift[256];
    ZelUint16 round[256];
} ZelVp9QuantTable;

extern const ZelVp9QuantTable ZelVp9DcQuantTable;
extern const ZelVp9QuantTable ZelVp9AcQuantTable;

/* Quantises a size x size coefficient block in place or into out (DC index first), 32x32 with
   the halved rounding and one bit less of shift; *count gets the number of non-zero levels. */
#define ZEL_VP9_QUANT(Name)                                                                                  \
    void Name(const ZelInt16 *in, ZelInt32 inStride, ZelInt16 *out, ZelInt32 outStride, ZelUint8 dcIndex, \
              ZelUint8 acIndex, ZelUint32 *count)
ZEL_VP9_QUANT(ZelVp9Quant4x4_);
ZEL_VP9_QUANT(ZelVp9Quant8x8_);
ZEL_VP9_QUANT(ZelVp9Quant8x8_C);
ZEL_VP9_QUANT(ZelVp9Quant8x8_Avx2);
ZEL_VP9_QUANT(ZelVp9Quant16x16_);
ZEL_VP9_QUANT(ZelVp9Quant32x32_);

/* Difference, DCT and quantisation of a 4x4 or 8x8 block in one pass (DC index first). */
#define ZEL_VP9_DIFF_DCT_QUANT(Name)                                                                                  \
    void Name(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride, ZelInt16 *coeffs, \
              ZelInt32 coeffStride, ZelUint8 dcIndex, ZelUint8 acIndex, ZelUint32 *count)
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant4x4_);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant8x8_);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant8x8_C);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant8x8_Avx2);
/* The same for the 4x4 ADST (both ways), ADST columns with DCT rows and DCT columns with ADST
   rows: the difference, the transform and the quantiser of ZelVp9DiffAdstQuant_ and its kin. */
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstQuant4x4_C);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstDctQuant4x4_C);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctAdstQuant4x4_C);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstQuant4x4_Avx2);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffAdstDctQuant4x4_Avx2);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctAdstQuant4x4_Avx2);

/* The largest sum of absolute differences of a 4x4 block (source less prediction) whose DCT
   quantises to no level at these indices; -1 where no sum is known to. */
ZelInt32 ZelVp9ZeroLevelsSad4x4_(ZelUint8 dcIndex, ZelUint8 acIndex);

/* The 4x4 transforms and quantiser in AVX2 (128-bit forms), with the same range as the 8x8 DCT below. */
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct4x4_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst4x4_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct4x4_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst4x4_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct4x4_Avx2);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst4x4_Avx2);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct4x4_Avx2);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst4x4_Avx2);
ZEL_VP9_QUANT(ZelVp9Quant4x4_C);
ZEL_VP9_QUANT(ZelVp9Quant4x4_Avx2);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant4x4_C);
ZEL_VP9_DIFF_DCT_QUANT(ZelVp9DiffDctQuant4x4_Avx2);

/* The 8x8 DCT and the three 8x8 transforms with an ADST pass in AVX2. Their 32-bit arithmetic
   equals the portable forms for every residual of 8-bit samples (-255..255), the only residuals
   the encoder forms. */
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct8x8_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDct8x8_Avx2);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst8x8_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct8x8_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst8x8_C);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdst8x8_Avx2);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdAdstDct8x8_Avx2);
ZEL_VP9_FWD_TRANSFORM(ZelVp9FwdDctAdst8x8_Avx2);

/* The kernels without a suffix above run the forms this table holds: the portable ones until
   ZelVp9SetFwdFunctions_ chooses by the processor (the AVX2 ones where it has AVX2). "_C" names
   the portable forms, "_Avx2" the vector ones that equal them. */
typedef void (*ZelVp9FwdTransformFn)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32);
typedef void (*ZelVp9QuantFn)(const ZelInt16 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8, ZelUint8, ZelUint32 *);
typedef void (*ZelVp9DiffDctQuantFn)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelInt16 *, ZelInt32, ZelUint8,
                                     ZelUint8, ZelUint32 *);
typedef struct ZelVp9FwdKernelTable {
    ZelVp9FwdTransformFn fwd4x4[4]; /* DCT, ADST, ADST columns and DCT rows, DCT columns and ADST rows */
    ZelVp9QuantFn quant4x4;
    ZelVp9DiffDctQuantFn diffDctQuant4x4;
    ZelVp9FwdTransformFn fwdDct8x8;
    ZelVp9QuantFn quant8x8;
    ZelVp9DiffDctQuantFn diffDctQuant8x8;
    ZelVp9FwdTransformFn fwd8x8[3]; /* ADST, ADST columns and DCT rows, DCT columns and ADST rows */
    ZelVp9DiffDctQuantFn diffTransformQuant4x4[3]; /* the same three at 4x4, difference to levels */
    /* The intra trial's mode choice of a 4x4 block (ZelVp9IntraBestMode4x4_ or its AVX2 form). */
    ZelUint32 (*intraBestMode4x4)(ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt, const ZelUint8 *,
                                  ZelInt32, const ZelUint16 *, ZelUint32 *);
} ZelVp9FwdKernelTable;

extern ZelVp9FwdKernelTable ZelVp9FwdKernels;

/* May be called again; read by the encoding threads afterwards. */
void ZelVp9SetFwdFunctions_(const ZelProcessorInfo *info);

/* One square block from source and prediction to quantised levels in raster order: the
   difference into the residual scratch (where the size needs it), the forward transform into the
   coefficient block, quantisation in place; *count the non-zero levels. Names give the column
   pass first: ZelVp9DiffAdstDctQuant_ is the bitstream's ADST_DCT. Sizes 4, 8, 16 and 32 for the
   DCT, 4, 8 and 16 for the others; another stops the process ("ZEL_FALSE"). The AC index comes
   before the DC index here. */
#define ZEL_VP9_DIFF_TRANSFORM_QUANT(Name)                                                                         \
    void Name(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *pred, ZelInt32 predStride, ZelInt16 *residual, \
              ZelInt32 residualStride, ZelInt16 *coeffs, ZelInt32 coeffStride, ZelUint8 acIndex, ZelUint8 dcIndex,   \
              ZelUint32 size, ZelUint32 *count)
ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffDctQuant_);
ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffAdstQuant_);
ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffAdstDctQuant_);
ZEL_VP9_DIFF_TRANSFORM_QUANT(ZelVp9DiffDctAdstQuant_);

#ifdef __cplusplus
}
#endif

#endif
