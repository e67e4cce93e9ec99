// VP9 dequantisation of coefficient blocks and the dequantise-transform-add steps that turn one
// block of coefficient tokens into reconstructed 8-bit samples (the prediction stands in the
// picture block and is overwritten). Coefficient and dequantised blocks are signed 16-bit,
// row-major, strides in elements; picture strides in bytes. Quantiser indices use their low 8
// bits only. The coefficient at (0, 0) takes the DC factor, every other one the AC factor; blocks
// of 4 to 16 keep the products modulo 2^16, 32x32 blocks halve the 32-bit product toward zero and
// saturate it to 16 bits. The transforms follow the number format of ZelVp9InvTransform.h.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INV_QUANT_TRANS_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INV_QUANT_TRANS_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The quantiser steps of 8-bit video by quantiser index: DC and AC. */
extern const ZelInt16 ZelVp9DcQLookup[256];
extern const ZelInt16 ZelVp9AcQLookup[256];

/* Dequantisers: the out block may be the coefficient block with the same stride. */
#define ZEL_VP9_INV_QUANT(Name)                                                                                     \
    void Name(const ZelInt16 *in, ZelInt32 inStride, ZelInt16 *out, ZelInt32 outStride, ZelInt32 dcIndex, \
              ZelInt32 acIndex)

/* Dequantise, inverse DCT along rows and columns, add to the picture with clipping; no scratch. */
#define ZEL_VP9_INV_QUANT_ADD(Name)                                                                                \
    void Name(const ZelInt16 *in, ZelInt32 inStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 dcIndex, \
              ZelInt32 acIndex)

/* The kernels without a suffix are the vector forms, the "_C" ones the portable models. */
#define ZEL_VP9_INV_QUANT_DECLARE(Suffix)               \
    ZEL_VP9_INV_QUANT(ZelVp9InvQuant4x4_##Suffix);      \
    ZEL_VP9_INV_QUANT(ZelVp9InvQuant8x8_##Suffix);      \
    ZEL_VP9_INV_QUANT(ZelVp9InvQuant16x16_##Suffix);    \
    ZEL_VP9_INV_QUANT(ZelVp9InvQuant32x32_##Suffix);    \
    ZEL_VP9_INV_QUANT_ADD(ZelVp9InvQuantDctAdd4x4_##Suffix); \
    ZEL_VP9_INV_QUANT_ADD(ZelVp9InvQuantDctAdd8x8_##Suffix);

ZEL_VP9_INV_QUANT_DECLARE()
ZEL_VP9_INV_QUANT_DECLARE(C)

/* ZelVp9InvQuantDctAdd8x8_ of a block whose coefficients outside its top-left 4x4 are all 0 (an
   8x8 block of the default scan whose tokens end within the first 12 positions): the same samples
   for such blocks, with the work of the four rows and columns that are not 0 alone. It reads only
   that 4x4. */
ZEL_VP9_INV_QUANT_ADD(ZelVp9InvQuantDctAdd8x8Quarter_);

/* One size x size block (4, 8, 16 or 32) from coefficients to reconstruction. Blocks of 4 and 8
   with the DCT go through the fused kernels; the others are dequantised into the scratch block
   (which may be the coefficient block itself with the same stride) and transformed from there.
   32x32 blocks always take the DCT. The AC index comes before the DC index here. Any other size
   stops the process on the assertion "size == 32". Names give the row transform first. */
#define ZEL_VP9_INV_QUANT_TRANSFORM(Name)                                                                         \
    void Name(const ZelInt16 *coefficients, ZelInt32 coefficientStride, ZelUint8 *dst, ZelInt32 dstStride,       \
              ZelInt16 *scratch, ZelInt32 scratchStride, ZelInt32 acIndex, ZelInt32 dcIndex, ZelInt32 size)

ZEL_VP9_INV_QUANT_TRANSFORM(ZelVp9InvQuantDctAdd_);
ZEL_VP9_INV_QUANT_TRANSFORM(ZelVp9InvQuantAdstAdd_);

/* ZelVp9InvQuantDctAdd_ of a block whose only coefficient is the DC one, `dc`: the transform of
   such a block is one value, so it is worked out once and added to every sample with clipping.
   The same samples as the whole transform for every dc, index and size (4, 8, 16, 32; any other
   size stops the process on the assertion "size == 32"). */
#define ZEL_VP9_INV_QUANT_DC_ADD(Name) \
    void Name(ZelInt16 dc, ZelUint8 *dst, ZelInt32 dstStride, ZelInt32 dcIndex, ZelInt32 size)

ZEL_VP9_INV_QUANT_DC_ADD(ZelVp9InvQuantDcAdd_);
ZEL_VP9_INV_QUANT_DC_ADD(ZelVp9InvQuantDcAdd_C);
ZEL_VP9_INV_QUANT_TRANSFORM(ZelVp9InvQuantAdstDctAdd_);
ZEL_VP9_INV_QUANT_TRANSFORM(ZelVp9InvQuantDctAdstAdd_);

#ifdef __cplusplus
}
#endif

#endif
