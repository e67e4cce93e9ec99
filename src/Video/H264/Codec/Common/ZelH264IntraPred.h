// Intra prediction of 8-bit 4:2:0 pictures: Intra_4x4, Intra_8x8 with its reference sample
// filtering, Intra_16x16 and chroma, bit-exact to the standard's equations, read from the
// neighbours in place around src. Predictions are written contiguously (4x4: pitch 4, 16x16:
// pitch 16, chroma: pitch 8). modeAndFlags: bits 0-3 the mode, 16 left available, 32 above
// available, 64 above-right available (4x4 only). Results: 0, or 33 (unsupported prediction
// type) for a mode and flags that a predictor does not handle.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_H264_INTRA_PRED_H
#define ZEL_VIDEO_H264_CODEC_COMMON_H264_INTRA_PRED_H

#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelInt32 (*ZelH264IntraPredictor)(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);

/* 0-3 16x16 modes 0-3, 4-12 4x4 modes 0-8, 13-16 chroma modes 0-3. */
extern const ZelH264IntraPredictor ZelH264IntraPredictors[17];

ZelInt32 ZelH264Pred16x16Vertical_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred16x16Horizontal_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred16x16Dc_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred16x16Plane_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4Vertical_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4Horizontal_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4Dc_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4DiagDownLeft_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4DiagDownRight_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4VerticalRight_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4HorizontalDown_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4VerticalLeft_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264Pred4x4HorizontalUp_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264PredChromaDc_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264PredChromaHorizontal_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264PredChromaVertical_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264PredChromaPlane_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);

/* The directional 4x4 modes (3 to 8) of the block at src, its above-right samples read when
   aboveRight is not 0 (else repeated from p[3, -1]); the mode is not checked. The 16 samples go to
   out (pitch 4). The slot holds the plain kernel until the kernel selection puts the SSSE3 one
   there; both read the same neighbours and give the same samples. */
typedef void (*ZelH264Pred4x4DirectionalFn)(const ZelUint8 *src, ZelInt32 stride, ZelUint32 mode,
                                            ZelUint32 aboveRight, ZelUint8 *out);
extern ZelH264Pred4x4DirectionalFn ZelH264Pred4x4Directional;
void ZelH264Pred4x4Directional_C_(const ZelUint8 *src, ZelInt32 stride, ZelUint32 mode, ZelUint32 aboveRight,
                                  ZelUint8 *out);
void ZelH264Pred4x4Directional_Ssse3_(const ZelUint8 *src, ZelInt32 stride, ZelUint32 mode, ZelUint32 aboveRight,
                                      ZelUint8 *out);

/* The 4x4 predictions of the modes in the mask `modes` (bit m for mode m) with the predictor
   flags, each as ZelH264IntraPred_ gives it, into pred[m], and its SAD against the source block
   into sad[m] (ZEL_H264_PRED4x4_REFUSED where the predictor refuses the mode and flags); the
   other entries are left as they are. Only the neighbours the asked modes read are read. The
   slot holds the plain kernel until the kernel selection puts the SSSE3 one there. */
#define ZEL_H264_PRED4x4_REFUSED 0xFFFFFFFFu
typedef void (*ZelH264Pred4x4CandidatesFn)(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                           const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 (*pred)[16],
                                           ZelUint32 *sad);
extern ZelH264Pred4x4CandidatesFn ZelH264Pred4x4Candidates;
void ZelH264Pred4x4Candidates_C_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                 const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 (*pred)[16], ZelUint32 *sad);
void ZelH264Pred4x4Candidates_Ssse3_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                     const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 (*pred)[16], ZelUint32 *sad);

/* The Intra_4x4 mode decision of one block from the candidates' predictions and SADs. The mode
   `predicted` (none when 9 or more) is tried first and taken at once when its SAD is at most
   lambda4; otherwise each mode of `others` (bit m for mode m) costs its SAD plus lambda4, tried
   in the order 1, 8, 5, 4, 6, 0, 3, 7, 2, and replaces the best so far only when cheaper (the
   predicted mode costs its SAD alone). Refused modes are passed over. *cost receives the best
   cost (0xFFFFFFFF with none), *mode its mode (2 with none) and pred (pitch 4) its prediction,
   left alone with none. Only the neighbours the modes read are read. The slot holds the plain
   kernel until the kernel selection puts the SSSE3 or AVX2 one there (the same steps, the AVX2
   form in three-operand instructions). */
typedef void (*ZelH264Pred4x4DecideFn)(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                                       ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                                       ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode);
extern ZelH264Pred4x4DecideFn ZelH264Pred4x4Decide;
void ZelH264Pred4x4Decide_C_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                             ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                             ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode);
void ZelH264Pred4x4Decide_Ssse3_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                                 ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                                 ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode);
void ZelH264Pred4x4Decide_Avx2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 predicted,
                                ZelUint32 others, ZelUint32 lambda4, const ZelUint8 *src, ZelInt32 srcStride,
                                ZelUint8 *pred, ZelUint32 *cost, ZelUint8 *mode);

/* The Intra_16x16 decision of a macroblock by the SADs of its predictions against the source
   block: vertical (mode 0), horizontal (1) and plane (3) when asked for in `modes` (bit m for mode
   m) and their edges are there by the predictor flags (plane also reads the corner, which the
   flags do not tell: it is asked for only with the corner there), then DC always, in the order
   0, 1, 3, 2; a mode replaces the best so far only when its SAD is lower. *cost receives the best
   SAD, *mode its mode, and pred (pitch 16) that mode's prediction as ZelH264IntraPred16x16_ gives
   it. Only the neighbours the tried modes read are read (the vector kernel takes the left column
   with the block's own first three samples of each row, which it leaves unused). The vector
   kernel costs the modes from registers and writes the chosen prediction from them (the plane
   rows also go to pred as they are costed, and another winner writes over them); SSE2 is there on
   every x86-64 processor, and elsewhere it is the plain one. */
void ZelH264Pred16x16Decide_C_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                               const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                               ZelUint8 *mode);
void ZelH264Pred16x16Decide_Sse2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                  const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                  ZelUint8 *mode);
/* The same with the SADs two rows to a 256-bit register (AVX2); the same choice. */
void ZelH264Pred16x16Decide_Avx2_(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                  const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                  ZelUint8 *mode);
/* The decision the encoder calls: the AVX2 kernel where the processor has it, else the SSE2 one
   (the kernel selection sets it). */
typedef void (*ZelH264Pred16x16DecideFn)(const ZelUint8 *nbr, ZelInt32 nbrStride, ZelUint8 flags, ZelUint32 modes,
                                         const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *pred, ZelUint32 *cost,
                                         ZelUint8 *mode);
extern ZelH264Pred16x16DecideFn ZelH264Pred16x16Decide;
/* The chroma decision of a macroblock: DC (mode 0) at the SAD of both planes, then vertical (2)
   and horizontal (1) at that plus 2 lambda and plane (3) plus 4 lambda, each when asked for in
   `modes` and its edges are there (plane as for Intra_16x16: asked for only with the corner), in
   the order 0, 2, 1, 3; a mode replaces the best so far only when it costs less. *cost, *mode and
   the chosen mode's predictions in predCb and predCr (pitch 8) as ZelH264IntraPredChroma_ gives
   them. The vector kernel is as for Intra_16x16. */
void ZelH264PredChromaDecide_C_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                ZelUint8 *mode);
void ZelH264PredChromaDecide_Sse2_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                   ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                   ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                   ZelUint8 *mode);
/* The same with both planes side by side in 256-bit registers (AVX2); the same choice. */
void ZelH264PredChromaDecide_Avx2_(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride, ZelUint8 flags,
                                   ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb, const ZelUint8 *srcCr,
                                   ZelInt32 srcStride, ZelUint8 *predCb, ZelUint8 *predCr, ZelUint32 *cost,
                                   ZelUint8 *mode);
/* The chroma decision the encoder calls: the AVX2 kernel where the processor has it, else the
   SSE2 one (the kernel selection sets it). */
typedef void (*ZelH264PredChromaDecideFn)(const ZelUint8 *nbrCb, const ZelUint8 *nbrCr, ZelInt32 nbrStride,
                                          ZelUint8 flags, ZelUint32 modes, ZelUint32 lambda, const ZelUint8 *srcCb,
                                          const ZelUint8 *srcCr, ZelInt32 srcStride, ZelUint8 *predCb,
                                          ZelUint8 *predCr, ZelUint32 *cost, ZelUint8 *mode);
extern ZelH264PredChromaDecideFn ZelH264PredChromaDecide;
/* Dispatchers: entry (mode & 15), 4 + (mode & 15), 13 + (mode & 3). */
ZelInt32 ZelH264IntraPred16x16_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264IntraPred_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);
ZelInt32 ZelH264IntraPredChroma_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelUint8 modeAndFlags);

/* Intra_8x8 of one luma block with the availability byte (8 left, 4 above, 2 above right,
   1 above left); 33 and nothing written for a mode of 9 or more. Every neighbouring sample is
   read before the block is written: out may be the block at src itself. */
ZelInt32 ZelH264IntraPred8x8_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                              ZelUint8 availability, ZelUint32 mode);
/* The same with the directional modes from their equations sample by sample (the plain twin of
   the one above, which takes them from averages along the edge). */
ZelInt32 ZelH264IntraPred8x8_C_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                                ZelUint8 availability, ZelUint32 mode);
/* The same samples with the reference samples filtered and the directional modes' rows taken in
   bytes, by byte shuffles of the edge's two- and three-tap averages: for processors with SSSE3.
   Reads what ZelH264IntraPred8x8_ reads. */
ZelInt32 ZelH264IntraPred8x8_Ssse3_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                                    ZelUint8 availability, ZelUint32 mode);
/* The one the decoder calls, chosen by ZelH264CodecCommonSelectKernels_ (SSSE3 where the
   processor record has it); ZelH264IntraPred8x8_ until then. */
typedef ZelInt32 (*ZelH264IntraPred8x8Fn)(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride,
                                          ZelUint8 availability, ZelUint32 mode);
extern ZelH264IntraPred8x8Fn ZelH264IntraPred8x8;
/* The filtered left column of the 8x8 reference samples: left[0..7] = p'[-1, y]. */
void ZelH264FilterLeft8x8_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 availability, ZelInt32 *left);

/* Availability byte to predictor flags: 8 -> 16, 4 -> 32, 2 -> 64, 1 dropped. */
ZelUint8 ZelH264ConvertNeighborFlags_(ZelUint8 availability);

void ZelH264Pred16x16PlaneSse_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride);
void ZelH264PredChromaPlaneSse_(const ZelUint8 *src, ZelInt32 stride, ZelUint8 *out, ZelInt32 outStride);

/* Copies the 16x16 luma and both 8x8 chroma blocks of every intra macroblock (mode 30 or less)
   at its lumaOffset and chromaOffset from the origin of srcPicture into dstPicture; the offsets
   hold for both pictures (pictures of one layer share their pitches). */
void ZelH264CopyIntraMbs_(const ZelVideoCodecImage *srcPicture, ZelVideoCodecImage *dstPicture, const ZelH264Mb *mbs,
                          ZelUint32 numMbs);
/* out = values[0], values[4], values[4 stride], values[4 stride + 4]. */
void ZelH264GatherChromaDc_(ZelInt16 *out, const ZelInt16 *values, ZelInt32 stride);

#ifdef __cplusplus
}
#endif

#endif
