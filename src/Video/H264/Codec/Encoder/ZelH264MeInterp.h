// Half-sample interpolation for the encoder's sub-sample motion search. The search never
// interpolates whole reference pictures: around a search centre it builds small scratch planes
// that cover one block and a one-sample rim, and it computes centre half samples only where its
// diagonal step needs them, together with their SADs. Every value equals the standard's six-tap
// luma interpolation (1, -5, 20, 20, -5, 1), so a chosen vector predicts exactly what a decoder
// reconstructs.
//
// Scratch planes (caller's stack), ZEL_H264_ME_PLANE_STRIDE elements per row, 18 rows:
//   B (8-bit)  column c, row r: horizontal half sample at (c - 3 + 1/2, r - 1)
//   V (16-bit) column c, row r: unrounded vertical sum at (c - 3, r - 1 + 1/2)
//   H (8-bit)  column c, row r: vertical half sample at (c - 3, r - 1 + 1/2)
//   J (8-bit)  column c, row r: centre half sample at (c - 3 + 1/2, r - 1 + 1/2), where computed
// relative to the integer sample that the block's top-left corner meets at the centre. The
// origins the search uses are column 3, row 1.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_INTERP_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_ME_INTERP_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_ME_PLANE_STRIDE 24
#define ZEL_H264_ME_PLANE_ROWS 18
#define ZEL_H264_ME_PLANE_ORIGIN (ZEL_H264_ME_PLANE_STRIDE + 3)

/* Two 16-bit SADs of a pair of adjacent blocks. */
typedef struct ZelH264SadPair {
    ZelUint16 first;
    ZelUint16 second;
} ZelH264SadPair;

/* refWindow points at the reference sample (-3, -1) around the search centre. columns (block
   width + 6) is raised to the next multiple of 8 (w8); w8 columns and rows (block height + 2)
   rows of B, H and V are written. Reads rows -2 to rows + 2 and columns -2 to w8 + 2 around
   refWindow. */
void ZelH264InterpolateHalfPelPlanes_Sse_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                          ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride,
                                          ZelInt32 columns, ZelInt32 rows);

/* The same with the horizontal filter in byte multiply-adds (SSSE3); the same planes. */
void ZelH264InterpolateHalfPelPlanes_Ssse3_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                            ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride,
                                            ZelInt32 columns, ZelInt32 rows);
/* The same sixteen columns at a time in 256-bit registers (AVX2); the same planes. */
void ZelH264InterpolateHalfPelPlanes_Avx2_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                           ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride,
                                           ZelInt32 columns, ZelInt32 rows);
typedef void (*ZelH264HalfPelPlanesFn)(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                       ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 columns,
                                       ZelInt32 rows);
/* The planes kernel the search uses: the AVX2 one where the processor has it, else the SSSE3 one
   where it has that. */
extern ZelH264HalfPelPlanesFn ZelH264InterpolateHalfPelPlanes;
/* For a 16-wide block (rows height + 2): only the samples that the four half-sample neighbours
   and the quarter steps around the centre read, B at columns 2 to 18 of rows 1 to rows - 2 and H
   at columns 3 to 18 of rows 0 to rows - 2, the planes kernel's values, and the SADs of those
   points against the 16 x (rows - 2) source block: sads[0..3] the neighbours half a sample left,
   right, up and down, sads[4..7] the quarter samples a quarter left, right, up and down. The AVX2
   form writes nothing else of the planes (V not at all); the others make the whole planes by the
   planes kernel. rows is even. Reads rows -2 to rows + 1 and columns 0 to 24 around refWindow. */
typedef void (*ZelH264HalfPelNeighboursFn)(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                           ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows,
                                           const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sads[8]);
void ZelH264HalfPelNeighbours16_Sse_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB, ZelUint8 *planeH,
                                     ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows, const ZelUint8 *src,
                                     ZelInt32 srcStride, ZelUint32 sads[8]);
void ZelH264HalfPelNeighbours16_Ssse3_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                       ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows,
                                       const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sads[8]);
void ZelH264HalfPelNeighbours16_Avx2_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                      ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 rows,
                                      const ZelUint8 *src, ZelInt32 srcStride, ZelUint32 sads[8]);
/* What the search calls: the widest form the processor has. */
extern ZelH264HalfPelNeighboursFn ZelH264HalfPelNeighbours16;
/* After the neighbours' kernel on the same block, the rest of what any step reads: V and H at
   columns 0 to 23 of rows 0 to rows - 2 and B at columns 2 to 18 of rows 0 and rows - 1, the
   planes kernel's values; nothing else is written (B elsewhere, and row rows - 1 of V and H,
   stay as they were). Reads rows -2 to rows + 1 and columns 0 to 23 around refWindow. */
void ZelH264InterpolateHalfPelRest16_Avx2_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                           ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride,
                                           ZelInt32 columns, ZelInt32 rows);
/* Nothing, for the neighbours' forms that make the whole planes. */
void ZelH264InterpolateHalfPelRestNone_(const ZelUint8 *refWindow, ZelInt32 refStride, ZelUint8 *planeB,
                                        ZelUint8 *planeH, ZelInt16 *planeV, ZelInt32 planeStride, ZelInt32 columns,
                                        ZelInt32 rows);
/* What the search calls for them: the AVX2 kernel above with the AVX2 neighbours' kernel, else
   nothing. */
extern ZelH264HalfPelPlanesFn ZelH264InterpolateHalfPelRest16;
void ZelH264MeSelectKernels_(const ZelProcessorInfo *processor);

/* Horizontal pair: per row, width + 1 centre half samples starting half a sample right of the
   V element v are stored at out; first = SAD of J[0..width-1], second = SAD of J[1..width]
   against the source row. */
ZelH264SadPair ZelH264CenterHalfPelSadPairH_Sse_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                 const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                                 ZelInt32 outStride, ZelInt32 width, ZelInt32 height);
ZelH264SadPair ZelH264CenterHalfPelSadPairH_C_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                               const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                               ZelInt32 outStride, ZelInt32 width, ZelInt32 height);
/* Vertical pair: height + 1 rows of width centre half samples are stored; first = SAD of rows
   0..height-1, second = SAD of rows 1..height against source rows 0..height-1. */
ZelH264SadPair ZelH264CenterHalfPelSadPairV_Sse_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                 const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                                 ZelInt32 outStride, ZelInt32 width, ZelInt32 height);
ZelH264SadPair ZelH264CenterHalfPelSadPairV_C_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                               const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                               ZelInt32 outStride, ZelInt32 width, ZelInt32 height);

/* The same pairs with a row of 16 in 256-bit registers (other widths as the SSE2 kernels):
   the same sums and samples. */
ZelH264SadPair ZelH264CenterHalfPelSadPairH_Avx2_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                  const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                                  ZelInt32 outStride, ZelInt32 width, ZelInt32 height);
ZelH264SadPair ZelH264CenterHalfPelSadPairV_Avx2_(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride,
                                                  const ZelInt16 *v, ZelInt32 vStride, ZelUint8 *out,
                                                  ZelInt32 outStride, ZelInt32 width, ZelInt32 height);
/* The pair kernels the search calls, chosen for the processor by ZelH264MeSelectKernels_. */
typedef ZelH264SadPair (*ZelH264CentrePairFn)(const ZelUint8 *srcBlock, ZelInt32 srcBlockStride, const ZelInt16 *v,
                                              ZelInt32 vStride, ZelUint8 *out, ZelInt32 outStride, ZelInt32 width,
                                              ZelInt32 height);
extern ZelH264CentrePairFn ZelH264CenterHalfPelSadPairH;
extern ZelH264CentrePairFn ZelH264CenterHalfPelSadPairV;

#ifdef __cplusplus
}
#endif

#endif
