// VP9 inverse transforms of 4x4 to 32x32 blocks, added to the prediction in place or written as
// a residual block. The dequantised block is signed 16-bit, row-major, its stride in elements
// (row = vertical frequency); names give the row (horizontal) transform first. Arithmetic follows
// one fixed 16-bit format so that encoder and decoder agree on every input: each rotation is an
// exact 32-bit sum of products, rounded by 14 bits and saturated to 16 bits; plain additions
// between stages wrap modulo 2^16; the final rounding adds in 16 bits with wrap-around; the sum
// with the prediction is clipped to 0..255.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INV_TRANSFORM_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INV_TRANSFORM_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VP9_INV_TRANSFORM_ADD(Name) \
    void Name(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride)

#define ZEL_VP9_INV_TRANSFORM(Name) \
    void Name(const ZelInt16 *in, ZelInt32 inStride, ZelInt16 *out, ZelInt32 outStride)

/* The DCT along rows and columns at every size, the ADST combinations of 4x4 to 16x16 blocks and
   the 4x4 Walsh-Hadamard transform; the 4x4 and 8x8 DCTs are the transform half of the
   dequantising DCT kernels, the 16x16 and 32x32 forms write a residual block (final rounding by 6
   bits) or add it to the picture. The kernels without a suffix are the vector forms, the "_C" ones
   the portable models of the number format, which the vector forms equal on every input. */
#define ZEL_VP9_INV_DCT_DECLARE(Suffix)                \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd4x4_##Suffix);   \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd8x8_##Suffix);   \
    ZEL_VP9_INV_TRANSFORM(ZelVp9InvDct16x16_##Suffix);        \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd16x16_##Suffix); \
    ZEL_VP9_INV_TRANSFORM(ZelVp9InvDct32x32_##Suffix);        \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdd32x32_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd8x8_##Suffix);  \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd8x8_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd8x8_##Suffix); \
    ZEL_VP9_INV_TRANSFORM(ZelVp9InvAdst16x16_##Suffix);       \
    ZEL_VP9_INV_TRANSFORM(ZelVp9InvAdstDct16x16_##Suffix);    \
    ZEL_VP9_INV_TRANSFORM(ZelVp9InvDctAdst16x16_##Suffix);    \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd16x16_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd16x16_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd16x16_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstAdd4x4_##Suffix);   \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvAdstDctAdd4x4_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvDctAdstAdd4x4_##Suffix); \
    ZEL_VP9_INV_TRANSFORM_ADD(ZelVp9InvWhtAdd4x4_##Suffix);

/* ZelVp9InvWhtAdd4x4_: lossless blocks, the inverse Walsh-Hadamard transform, inputs shifted right
   by 2, no final rounding. */
ZEL_VP9_INV_DCT_DECLARE()
ZEL_VP9_INV_DCT_DECLARE(C)

#ifdef __cplusplus
}
#endif

#endif
