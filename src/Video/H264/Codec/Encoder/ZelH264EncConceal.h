// Concealment of an enhancement layer that graceful degradation drops from a picture: the layer
// is still sent, as one slice with slice_skip_flag that covers the whole layer and carries no
// macroblock data, so a decoder keeps the layer's stream and decodes it for almost nothing.
// Every macroblock of such a slice inherits everything from its reference layer (base_mode_flag
// and residual_prediction_flag 1, the base's motion and residual, no coefficients of its own).
//
// What a decoder makes of it, and so what the encoder keeps as the layer's reconstruction: an
// I_BL macroblock is the base's intra samples as they were before the base's loop filter; any
// other macroblock takes the base's partitions, references and vectors from the layer's own
// reference pictures and adds the base's residual (the base's dequantised coefficients, kept for
// the layer above, through the inverse transforms the base used); the picture is then deblocked
// as the skipped slice says, with the base's qps. Over a base of half its size, the motion is the
// base's mapped onto the larger grid, I_BL the upsampled base intra picture (filtered for the
// layer above as the slice header says) and the residual the base's residual picture upsampled;
// the filter then takes the slice's qp and I_BL macroblocks for intra ones. Under a larger layer
// that predicts from it, such a layer keeps what a decoder keeps for that layer: its I_BL samples
// before the loop filter and its residual, the upsampled base residual. A concealed picture may
// be a reference for the layer's later pictures: coding no samples would leave a stale picture in
// its place and every later picture of the layer would drift from the decoder.
//
// The rate control hears of the skipped picture: under "FrameBased2" the layer's drain counts it
// with the bits the concealed slice cost; the other methods recompute the layer's targets and
// take the dropped layer's share of the picture off every layer's buffer.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_CONCEAL_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ENC_CONCEAL_H

#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSlice.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelH264Encoder;

/* Codes SQ layer sLyr (not 0: the process stops with "sLyr") of the current picture as one
   skipped slice, through the first slice range and range index 0: the header from the layer,
   first_mb_in_slice 0, slice_skip_flag 1, num_mbs_in_slice_minus1 the macroblock count - 1, the
   rate control's qp. The reconstruction is built as a decoder builds it (see above); a reference
   picture is filed and padded; the layer's frame counters step. 0, or 5 when no output buffer (or
   one too small for a slice header) is given: nothing delivered, counters unchanged. 44, nothing
   asked, for a layer whose reference layer is neither of its size nor of half its size, keeps
   nothing for it (its coefficients, or its residual picture for a layer twice its size, where
   the layer predicts no coefficient levels), or that has no reference pictures of its own (its
   concealed picture is not built here). */
ZelUint ZelH264ConcealSLyr_(struct ZelH264Encoder *encoder, sLyrData *layer,
                            ZelH264EncGetOutputBufferFn getOutputBuffer,
                            ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context, ZelUint sLyr,
                            ZelBool annexB);

/* The skipped slice's body, after its scalable header was written with slice_skip_flag: every
   macroblock from first_mb_in_slice to the layer's last takes the base's prediction with
   base_mode_flag and residual_prediction_flag 1 and no coefficients, counted into qpSum and
   codedMbs; the trailing bits follow, no macroblock data. The picture's temporal level must not
   be 0 ("!ZEL_ME_IsRFrame") and the slice must be EP ("sh->slice_type == ZEL_H264_SLICE_EP").
   Returns (and stores in *lastMb) the layer's last macroblock. */
ZelUint32 ZelSkipSliceEl_(struct ZelH264Encoder *encoder, sLyrData *layer, ZelH264EncSlice *slice, ZelUint32 *lastMb);

/* A layer dropped by graceful degradation in the slice layer: the ranges' counts cleared, the
   layer concealed (ZelH264ConcealSLyr_), *bits the concealed slice's bytes times 8 and
   *overheadBits 0, and the rate control told of the skipped picture
   (ZelH264EncAccountSkippedLayer_). A picture that cannot be concealed (intra, or of temporal
   level 0) is refused with 45 and an ERROR line, nothing asked or changed. The concealment's
   status. */
ZelUint ZelH264EncConcealDroppedLayer_(struct ZelH264Encoder *encoder, sLyrData *layer, ZelGd *gd,
                                       ZelH264EncGetOutputBufferFn getOutputBuffer,
                                       ZelH264EncDeliverOutputBufferFn deliverOutputBuffer, void *context,
                                       ZelUint sLyr, ZelBool annexB, ZelUint32 *bits, ZelUint32 *overheadBits);

/* Whether a layer keeps its dequantised coefficients for the concealment of the layer above
   (concealCoefImage, where it keeps no inter-layer residual picture): a quality layer of its size
   is above it and graceful degradation, which alone drops layers, is enabled in the
   configuration. */
ZelBool ZelH264EncConcealNeedsBaseCoefficients_(const sLyrData *layer);

/* The rate control's account of a skipped picture of SQ layer sLyr that cost bits: under
   "FrameBased2" (method 3) the layer's drain and partner counts grow by one and its produced bits
   by bits; otherwise the layer's targets are recomputed for its temporal structure and every
   layer's buffer (the encoder's SQ layers) loses the layer's target of the picture's temporal
   level shared over the layers, never below the layer's floor (nothing in low-frame-rate mode).
   Nothing without a rate controller. */
void ZelH264EncAccountSkippedLayer_(struct ZelH264Encoder *encoder, sLyrData *layer, ZelGd *gd, ZelUint sLyr,
                                    ZelUint32 bits);

#ifdef __cplusplus
}
#endif

#endif
