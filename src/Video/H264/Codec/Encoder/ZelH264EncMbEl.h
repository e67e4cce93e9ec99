// Enhancement-layer macroblock coding: a macroblock of a layer that predicts from a reference
// layer below it (of its size, a quality layer, or half its size), decided and coded so that the
// syntax writers find everything in the macroblock and slice records. Intra base-layer
// prediction (I_BL: the co-located base samples, upsampled for a layer twice the size) or
// regular intra with the base layer's intra searches; inter macroblocks with the base's motion
// (quality layers) or a motion search around the inherited motion (layers twice the size), with
// residual prediction from the base layer: the upsampled base residual, decided by SAD, for a
// layer twice the size, the base's coefficients taken away in the transform domain for a quality
// layer. A layer that a further layer predicts from leaves that layer its intra samples and its
// residual (coefficients for a layer of its size, the spatial residual for a larger one).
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
   where the base macroblock is intra, else the base's partitions, references and vectors, scaled
   for a layer twice the size). An I_BL candidate is coded as I_BL (over an I_BL macroblock of a
   quality layer's scalable base, refining that macroblock's coefficients); with the synthetic
   flag, in an EP slice, as regular intra instead when that is cheaper than the I_BL prediction's
   SAD. An inter macroblock (in an EP slice) takes the base's motion in a quality layer, or the
   enhancement-layer motion decision (slice->meCtx configured for the layer, its meMbInfo,
   edgeAvailability and vector limits) in a layer twice the size, with motion_prediction_flag set,
   compensated from the layer's own reference list. Residual prediction: at twice the size when the
   upsampled base residual lowers the 16x16 SAD; in a quality layer the base's coefficients are
   taken away, in the base's transform size, when the base macroblock is coded with coefficients
   (or predicted residual) and this layer can take that size (the 8x8 transform allowed, no layer
   of this size above). A background macroblock whose motion P_Skip describes is skipped; so is one
   left without residual and without residual prediction. With a layer above (upperLayer), the
   residual outputs go to ilResidualImage and intra macroblocks to ilIntraImage. Source from
   curImage, reconstruction into codedImage, qp as in the base layer's coder (the slice layer
   counts it into qpSum). Returns 0, or ZEL_H264_STATUS_UnsupportedSpatialScalability, with the
   records and reconstruction untouched, for size ratios other than 1 and 2, tcoeff level
   prediction, an inter macroblock without a reference list, an inter base macroblock (quality)
   or the motion decision's state (twice the size), an I_BL prediction that cannot be built, or
   an I_BL base macroblock to refine whose coefficients are missing or in the 8x8 transform. */
ZelUint ZelEncodeMbEl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr);

/* Codes macroblock mbAddr of a layer twice its reference layer's size that a further, larger
   layer predicts from (dependency 1, quality 0): its reconstruction is complete. I_BL
   candidates take the intra path in every slice (regular intra, without a cost comparison, when
   synthetic and the I_BL SAD passes the "Fast" intra-try threshold), every macroblock under a
   layer intra refresh or in an EI slice is intra; inter macroblocks search with the enhancement
   layer's inherited-motion search (reference index not 0) or the full search on reference 0,
   P_Skip candidates and background macroblocks whose motion P_Skip describes are skipped, the
   others coded with residual prediction when the upsampled base residual lowers the SAD.
   Fatal assertions: a reference layer ("sLyrDataSBl") and a size other than the base's
   ("sLyrData->sMode != ZEL_VIDEOSPATIALMODE_OneToOne"). Returns as ZelEncodeMbEl_. */
ZelUint ZelEncodeMbElFull_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr);

#ifdef __cplusplus
}
#endif

#endif
