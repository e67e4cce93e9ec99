// Enhancement-layer macroblock coding: a macroblock of a layer that predicts from a reference
// layer below it, decided and coded so that the syntax writers find everything in the macroblock
// and slice records. Built so far: the intra side of a quality layer (of its reference layer's
// size) over the non-scalable base layer and of a spatial layer twice its base's size, that is
// intra base-layer prediction (I_BL: the co-located base samples, upsampled for a spatial layer,
// as prediction, coded with base_mode_flag) and regular intra coding with the base layer's intra
// searches. The inter side, quality layers over scalable layers and layers that a further layer
// predicts from are refused with a status, never coded wrongly.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_MB_EL_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_MB_EL_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether a layer intra refresh is under way over the reference layer base: the base picture
   is predicted while the layer above it is intra. */
ZelBool ZelEncodeMbElIntraRefresh_(const sLyrData *el, const sLyrData *base);

/* The I_BL prediction of macroblock mbAddr of el (16x16 luma, two 8x8 chroma) into the slice's
   intraPredY, intraPredCb and intraPredCr: the co-located samples of the base layer's
   inter-layer intra picture (its reconstruction when it has none, or when a layer intra refresh
   meets an inter base macroblock); for a layer twice the base's size (sMode 1) the covered base
   quadrant upsampled, reading that picture at the base records' offsets. Returns 0, or
   ZEL_H264_STATUS_UnsupportedSpatialScalability (nothing written) for other size ratios, an
   inter-layer intra picture of another geometry than the reconstruction, or a base macroblock
   outside the base picture. */
ZelUint ZelResampleIntraBLPixels(const sLyrData *el, const sLyrData *base, ZelH264EncSlice *slice, ZelUint32 mbAddr);

/* Codes macroblock mbAddr of the enhancement layer (layer->lowerLayer its reference layer, whose
   picture is coded; the record prefilled by inter-layer prediction: mode ZEL_H264_MB_INTRABL
   where the base macroblock is intra). An I_BL candidate is coded as I_BL; with the synthetic
   flag, in an EP slice, it is coded as regular intra instead when that is cheaper than the I_BL
   prediction's SAD. Source from curImage, reconstruction into codedImage, qp as in the base
   layer's coder (the slice layer counts it into qpSum). Returns 0, or
   ZEL_H264_STATUS_UnsupportedSpatialScalability, with the records and reconstruction untouched,
   when the macroblock needs what is not built yet (the inter path, size ratios other than 1 and
   2, a quality layer over a scalable layer, a layer above predicting from this one, tcoeff level
   prediction) or its I_BL prediction cannot be built. */
ZelUint ZelEncodeMbEl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr);

#ifdef __cplusplus
}
#endif

#endif
