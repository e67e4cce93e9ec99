// Base-layer macroblock coding: the intra decisions (Intra_4x4 block modes with the texture
// analysis of the fast mode, Intra_16x16 and chroma modes, the luma choice between them) and the
// coding of a macroblock of a layer without a reference layer, leaving in the macroblock and
// slice records everything the syntax writers read. Costs are sums of absolute differences plus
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

/* Decides and codes macroblock mbAddr of an intra (I) slice of a base layer: source from the
   layer's curImage, reconstruction into its codedImage, qp from the layer's rate controller (the
   layer's frameQp without one). */
void ZelEncodeMbBl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr);

#ifdef __cplusplus
}
#endif

#endif
