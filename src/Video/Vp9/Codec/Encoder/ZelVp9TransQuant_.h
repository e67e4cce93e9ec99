// The VP9 encoder's forward transforms: the integer forward counterparts of the bitstream's
// inverse DCT and ADST at 4x4 to 32x32, scaled so that the bitstream's inverse transform with its
// final rounding gives the residual back. Each kernel takes a residual block and writes the
// coefficient block (row = vertical frequency, DC first); names give the column (vertical) pass
// first, so FwdAdstDct is the bitstream's ADST_DCT, undone by ZelVp9InvDctAdst... (rows named first).
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_TRANS_QUANT_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_TRANS_QUANT_H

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

#ifdef __cplusplus
}
#endif

#endif
