// Inter-layer texture and residual resampling of the scalable extension, with the per-layer
// resampling parameters: the fixed phase, weight and step tables of the 2:1 and 3:2 ratios, the
// intra texture prediction of one enhancement macroblock from the intra macroblocks of its base
// layer (copied at equal size, upsampled at 2:1), the base residual upsampled under an
// enhancement macroblock, and the transform-domain predictions between layers of equal size.
// Nothing here keeps state: the caller owns the work areas and the outputs, and the base
// pictures are read only.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_RESAMPLE_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_RESAMPLE_H

#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelH264EncSlice;

/* Position rule of one direction of the general ratio: the base position of output sample x, in
   sixteenths of a base sample, is ((x x scale + add) >> (shift - 4)) - delta. */
typedef struct ZelSvcResampleAxis {
    ZelInt32 scale;
    ZelInt32 add;
    ZelInt32 shift;
    ZelInt32 delta;
} ZelSvcResampleAxis;

/* Per-layer parameters of inter-layer resampling. The chroma phase values are the syntax
   elements minus 1 (-1, 0 or 1); ZelSvcSetResamplePhases_ fills the period tables from them. */
typedef struct ZelSvcResampleParams {
    ZelInt32 leftOffset; /* region the base covers, in macroblocks */
    ZelInt32 topOffset;
    ZelInt32 chromaPhaseX;
    ZelInt32 chromaPhaseY;
    ZelInt32 refChromaPhaseX;
    ZelInt32 refChromaPhaseY;
    ZelInt32 phasesPerPeriod;
    ZelInt32 lumaPhaseX[3];
    ZelInt32 lumaPhaseY[3];
    ZelInt32 chromaWeightX[3];
    ZelInt32 chromaWeightY[3];
    ZelInt32 lumaStepX[3];
    ZelInt32 lumaStepY[3];
    ZelInt32 chromaStepX[3];
    ZelInt32 chromaStepY[3];
    ZelInt32 periodStart[3];
    ZelUint8 chromaShift[4]; /* [0] the horizontal chroma window starts one sample later, [2] the
                                vertical one; [3] marks the vertical phases read from the row above */
    ZelUint8 lumaShiftX;     /* 2:1 luma: taps centred one base sample later, per direction */
    ZelUint8 lumaShiftY;
    ZelSvcResampleAxis lumaX; /* general ratio */
    ZelSvcResampleAxis lumaY;
    ZelSvcResampleAxis chromaX;
    ZelSvcResampleAxis chromaY;
} ZelSvcResampleParams;

/* ratio 1 (2:1) or 2 (3:2): the period tables and chroma window switches; any other ratio only
   clears the switches. */
void ZelSvcSetResamplePhases_(ZelSvcResampleParams *params, ZelInt32 ratio);
/* The general-ratio position rules for a base of refWidth x refHeight luma samples scaled to
   scaledWidth x scaledHeight (4:2:0 chroma from the chroma phase values). */
void ZelSvcSetResampleScale_(ZelSvcResampleParams *params, ZelUint32 refWidth, ZelUint32 refHeight,
                             ZelUint32 scaledWidth, ZelUint32 scaledHeight);

/* Work area of the intra texture resampling: bordered copies of the covered base samples and the
   16-bit intermediate rows. */
typedef struct ZelSvcIntraBlWork {
    ZelUint8 luma[16 * 16];  /* base quadrant rows and columns -4..11 */
    ZelUint8 cb[8 * 8];      /* chroma quadrant -2..5 */
    ZelUint8 cr[8 * 8];
    ZelInt16 rows[16 * 16];  /* luma vertical pass: 16 output rows of the 16 window columns */
    ZelInt16 chromaRows[8 * 8];
} ZelSvcIntraBlWork;

/* Equal size: the base macroblock's 16x16 luma and two 8x8 chroma blocks. */
void ZelResampleIntraBlCopy_(const ZelVideoCodecImage *basePicture, const ZelH264Mb *baseMb, ZelUint8 *lumaDst,
                             ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride);
/* 2:1: the enhancement macroblock (elMbX, elMbY), counted from the covered region, lies over
   quadrant (elMbX mod 2, elMbY mod 2) of base macroblock (elMbX / 2, elMbY / 2). Border samples
   come from neighbours that exist, are intra and, with sameSliceOnly, share the base
   macroblock's slice; the others are made from the macroblock's own samples. Returns 0, or 35
   (nothing written) when that base macroblock lies outside the base picture. */
ZelInt32 ZelResampleIntraBl1To2_(const ZelSvcResampleParams *params, const ZelVideoCodecImage *basePicture,
                                 const ZelH264Mb *baseMbs, ZelUint32 baseWidth, ZelUint32 baseHeight,
                                 ZelUint32 elMbX, ZelUint32 elMbY, ZelSvcIntraBlWork *work, ZelBool sameSliceOnly,
                                 ZelUint8 *lumaDst, ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride,
                                 ZelInt32 chromaStride);
/* The 2:1 filters over a prepared work area: luma taps (-1, 8, 28, -3) and (-3, 28, 8, -1) per
   direction, chroma the two-tap weights of the parameters. */
void ZelUpsampleIntraBl1To2_Sse_(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *lumaDst,
                                 ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride);
/* The plain form, equal in every output. */
void ZelUpsampleIntraBl1To2_C_(const ZelSvcResampleParams *params, ZelSvcIntraBlWork *work, ZelUint8 *lumaDst,
                               ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride, ZelInt32 chromaStride);

/* 3:2: the enhancement macroblock (elMbX, elMbY), counted from the covered region, takes its
   samples at the base positions of the parameters' general-ratio rules (ZelSvcSetResampleScale_):
   luma through the 4-tap filter of the sample's phase, chroma through the two-tap blend. The
   window is built from the up to four base macroblocks it touches; samples of macroblocks that
   are missing, inter or (with sameSliceOnly) of another slice than the co-located base
   macroblock are not read but repeat the nearest usable sample of their row, rows without one
   the nearest such row. Returns 0, or 35 (nothing written) when the co-located base macroblock
   lies outside the base picture or the rules need a wider window than the work area holds. */
ZelInt32 ZelResampleIntraBl2To3_(const ZelSvcResampleParams *params, const ZelVideoCodecImage *basePicture,
                                 const ZelH264Mb *baseMbs, ZelUint32 baseWidth, ZelUint32 baseHeight,
                                 ZelUint32 elMbX, ZelUint32 elMbY, ZelSvcIntraBlWork *work, ZelBool sameSliceOnly,
                                 ZelUint8 *lumaDst, ZelUint8 *cbDst, ZelUint8 *crDst, ZelInt32 lumaStride,
                                 ZelInt32 chromaStride);
/* The 16-phase, 4-tap luma filter of intra resampling (taps for samples -1, 0, 1, 2; gain 32). */
extern const ZelInt8 ZelSvcLumaFilter[16][4];

/* One plane of the general-ratio residual prediction. */
typedef struct ZelSvcResidualInputs {
    const ZelInt16 *plane;       /* base residual plane, sample (0, 0) of the base region */
    ZelInt32 pitch;
    const ZelH264Mb *baseMbs;    /* their transform sizes bound the interpolation (luma) */
    ZelUint32 baseWidth;         /* in macroblocks */
    ZelUint32 baseHeight;
    const ZelSvcResampleAxis *axisX;
    const ZelSvcResampleAxis *axisY;
    ZelInt32 outX;               /* first output sample, counted from the enhancement region */
    ZelInt32 outY;
} ZelSvcResidualInputs;
/* width x height outputs (16 x 16 luma, 8 x 8 chroma; out's stride is width): the bilinear blend
   of the two base samples around each position when they lie in one transform block (the base
   macroblock's size for luma, 4x4 for chroma), else the nearer one alone. Positions are kept
   inside the base picture. */
void ZelUpsampleResidualGeneral_(ZelInt32 width, ZelBool isChroma, ZelInt32 height, const ZelSvcResidualInputs *inputs,
                                 ZelInt16 *out);

/* Residual blocks: 4x4 to 8x8 and 8x8 to 16x16, never across the block's edge. The vector
   forms keep their sums in 16 bits: for residuals within -2047..2047 (what conforming streams
   give) they equal the plain forms. */
void ZelUpsampleResidual4x4_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelUpsampleResidual8x8_Sse_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelUpsampleResidual4x4_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
void ZelUpsampleResidual8x8_C_(const ZelInt16 *src, ZelInt32 srcStride, ZelInt16 *dst, ZelInt32 dstStride);
/* 2:1 upsampling of one quadrant of the base residual picture (16-bit planes, margins of at
   least one sample) into a 16x16 luma and two 8x8 chroma blocks (strides 16 and 8). */
void ZelUpsampleResidual1To2_(const ZelVideoCodecImage *resReconImgBl, const ZelSvcResampleParams *params,
                              ZelBool transform8x8, ZelInt32 lumaOffset, ZelInt32 chromaOffset, ZelUint32 quadrantX,
                              ZelUint32 quadrantY, ZelInt16 *outY, ZelInt16 *outCb, ZelInt16 *outCr);
/* The residual prediction of the slice record's macroblock into its baseResidual blocks: 1 when
   made, 0 when the base macroblock carries no residual (skipped, or no coded block and no
   inherited residual) or the macroblock lies left of or above the region, or right of it.
   The base picture must be a residual picture (16-bit planes). */
ZelInt32 ZelResampleResidues1To2_(const ZelSvcResampleParams *params, const ZelVideoCodecImage *resReconImgBl,
                                  const ZelH264Mb *baseMbs, ZelUint32 baseWidth, struct ZelH264EncSlice *slice);
/* True when the image holds 16-bit residual planes. */
ZelBool ZelSvcIsResidualPicture(const ZelVideoCodecImage *image);

/* One lower layer's residual as an input of residual prediction: its residual picture, its
   levels where its residual is held as coefficients (16-bit planes in the pictures' layout, the
   chroma DC level at each chroma 4x4 block's first position), its records and size, and how it
   is resampled to the layer above (ratio and parameters, offsets included). */
typedef struct ZelSvcResidualRef {
    ZelVideoCodecImage *resReconImgBl;
    const ZelVideoCodecImage *levelsImgBl;
    const ZelH264Mb *mbs;
    ZelUint32 widthInMbs;
    ZelUint32 heightInMbs;
    ZelUint32 spatialMode;              /* ratio to the layer above */
    const ZelSvcResampleParams *params; /* resampling to the layer above */
    const ZelInt32 *weights[3];         /* 4x4 scaling matrices Y, Cb, Cr (raster); NULL for flat */
} ZelSvcResidualRef;
/* The decoder's residual prediction for the enhancement macroblock mb at the slice record's
   position, into the record's baseResidual blocks. With haveCoefficients and not
   fullyReconstructed the co-located base macroblock's residual is first rebuilt from its levels
   (with its own residual prediction from rrDataList[1] when it used one: copied when it has no
   coded residual, else added, clipped to -255..255 when the slice record's encoderMode is 4 or
   more). rrDataList holds two entries, the second NULL without a lower layer; spatialMode is
   the ratio to the base. Returns 1 when written, 0 when the co-located
   base macroblock lies outside the base picture. The enhancement macroblock must carry
   residual_prediction_flag and the base a residual picture (assertions). */
ZelInt32 ZelResampleResiduesWithIdct_(const ZelSvcResidualRef *const *rrDataList, struct ZelH264EncSlice *slice,
                                      const ZelH264Mb *mb, ZelBool haveCoefficients, ZelBool fullyReconstructed,
                                      ZelUint32 spatialMode);

/* Equal size, encoder: subtracts the base layer's transform values (16-bit planes at the base
   record's offsets) weighted by the quantiser's matrix from the slice record's coefficients. */
void ZelSubtractBlCoefs_(const ZelVideoCodecImage *basePlanes, const ZelH264Mb *mbs, struct ZelH264EncSlice *slice);
/* The same for luma held in the 8x8 transform (chroma as above). */
void ZelSubtractBlCoefs8x8_(const ZelVideoCodecImage *basePlanes, const ZelH264Mb *mbs, struct ZelH264EncSlice *slice);
/* Equal size, decoder: level += ((LevelScale[m mod 6] x base) << (m / 6)) >> 12 with
   m = baseQp - qp + 54 per plane. Luma is a 16x16 block and chroma two 8x8 blocks of levels in
   4x4 blocks (positions in the pictures' layout); the first level of each chroma 4x4 block then
   moves to cbDc / crDc (2x2 raster), and with intra16x16 that of each luma 4x4 block to lumaDc
   (4x4 raster), leaving 0 behind. */
void ZelAddScaledBlLevels_(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaStride, ZelInt32 chromaStride,
                           const ZelInt16 *baseLuma, const ZelInt16 *baseCb, const ZelInt16 *baseCr,
                           ZelInt32 baseLumaStride, ZelInt32 baseChromaStride, ZelInt32 qpY, ZelInt32 qpCb,
                           ZelInt32 qpCr, ZelInt32 baseQpY, ZelInt32 baseQpCb, ZelInt32 baseQpCr, ZelBool intra16x16,
                           ZelInt16 *lumaDc, ZelInt16 *cbDc, ZelInt16 *crDc);

#ifdef __cplusplus
}
#endif

#endif
