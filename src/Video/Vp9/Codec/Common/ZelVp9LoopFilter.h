// The sample kernels of the VP9 in-loop deblocking filter for 8-bit planes. Each call filters
// one straight piece of a block edge in place: s is the first sample past the edge (below a
// horizontal edge, right of a vertical one), p0..p7 lie before it and q0..q7 from s on. The
// filter type is 1 (4-tap edge), 2 (8-tap) or 3 (16-wide; larger values act as 3). Only the low
// 8 bits of limit, blimit and thresh count. With count 16 positions 0-7 use set 0 and 8-15 set 1;
// any other count uses set 0 throughout. The chroma kernels filter 8 positions from su and 8
// from sv with one set. The piece kernels filter 8 positions from a with set A and, unless b is
// NULL, 8 more from b with set B, two pieces anywhere on the plane that do not touch each other's
// samples; a set is packed in one word: limit in bits 0-7, blimit 8-15, thresh 16-23. Kernels keep
// no state and check nothing.
//
// Callers reach the kernels only through ZelVp9LoopFilterKernels, filled once at module start by
// ZelVp9CodecCommonSetSimdFunctions_; every variant gives the portable kernels' samples.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_LOOP_FILTER_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_LOOP_FILTER_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZelVp9LoopFilterEdgeFn)(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                       ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                       ZelInt32 thresh1);
typedef void (*ZelVp9LoopFilterEdgeUvFn)(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                         ZelInt32 blimit, ZelInt32 thresh);

typedef void (*ZelVp9LoopFilterPiecesFn)(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA,
                                         ZelUint32 setB);

typedef struct ZelVp9LoopFilterKernelTable {
    ZelVp9LoopFilterEdgeUvFn lpfHorEdgeChroma;
    ZelVp9LoopFilterEdgeFn lpfHorEdge;
    ZelVp9LoopFilterEdgeUvFn lpfVerEdgeChroma;
    ZelVp9LoopFilterEdgeFn lpfVerEdge;
    ZelVp9LoopFilterPiecesFn lpfHorPieces;
    ZelVp9LoopFilterPiecesFn lpfVerPieces;
} ZelVp9LoopFilterKernelTable;

/* Written once at module initialisation, read afterwards. */
extern ZelVp9LoopFilterKernelTable ZelVp9LoopFilterKernels;

/* Sets the slots to the portable kernels. */
void ZelVp9SetLoopFilterFunctions_(const ZelProcessorInfo *info);
/* Sets every dispatched VP9 kernel from the processor record: the portable kernels, then the
   SSE4.1 loop-filter kernels on an x86 record that has SSE4.1, the AVX2 ones on one that has AVX2,
   and the inter filters
   (ZelVp9SetInterFunctions_). May be called again. */
void ZelVp9CodecCommonSetSimdFunctions_(const ZelProcessorInfo *info);

/* Portable kernels. */
void ZelVp9LpfHorEdge_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0, ZelInt32 blimit0,
                       ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1);
void ZelVp9LpfVerEdge_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0, ZelInt32 blimit0,
                       ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1);
void ZelVp9LpfHorEdgeChroma_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                             ZelInt32 blimit, ZelInt32 thresh);
void ZelVp9LpfVerEdgeChroma_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                             ZelInt32 blimit, ZelInt32 thresh);
void ZelVp9LpfHorPieces_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB);
void ZelVp9LpfVerPieces_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB);

/* SSE4.1 kernels (the portable ones where the build has no x86 target). A group of 16, 8 or 4
   positions in which no position passes the filter mask is not stored; the last count mod 4
   positions go to the portable kernel. */
void ZelVp9LoopFilterHorEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                   ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                   ZelInt32 thresh1);
void ZelVp9LoopFilterVerEdgeSse41_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                   ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1,
                                   ZelInt32 thresh1);
void ZelVp9LoopFilterHorEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                     ZelInt32 blimit, ZelInt32 thresh);
void ZelVp9LoopFilterVerEdgeUvSse41_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                     ZelInt32 blimit, ZelInt32 thresh);
/* AVX2 kernels: the SSE4.1 ones' groups, their wide filters 16 positions a register (the portable
   ones where the build has no x86 target). */
void ZelVp9LoopFilterHorEdgeAvx2_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                  ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1);
void ZelVp9LoopFilterVerEdgeAvx2_(ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 type, ZelInt32 limit0,
                                  ZelInt32 blimit0, ZelInt32 thresh0, ZelInt32 limit1, ZelInt32 blimit1, ZelInt32 thresh1);
void ZelVp9LoopFilterHorEdgeUvAvx2_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                    ZelInt32 blimit, ZelInt32 thresh);
void ZelVp9LoopFilterVerEdgeUvAvx2_(ZelInt32 type, ZelUint8 *su, ZelUint8 *sv, ZelInt32 pitch, ZelInt32 limit,
                                    ZelInt32 blimit, ZelInt32 thresh);
/* The piece kernels: one group of 16 positions for two pieces (of 8 where b is NULL). */
void ZelVp9LoopFilterHorPiecesSse41_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB);
void ZelVp9LoopFilterVerPiecesSse41_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB);
void ZelVp9LoopFilterHorPiecesAvx2_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB);
void ZelVp9LoopFilterVerPiecesAvx2_(ZelInt32 type, ZelUint8 *a, ZelUint8 *b, ZelInt32 pitch, ZelUint32 setA, ZelUint32 setB);
/* A 16-wide vertical edge over 8 rows from s with one parameter set. */
void ZelVp9LoopFilterVerEdge16Sse41_(ZelInt32 pitch, ZelUint8 *s, ZelInt32 limit, ZelInt32 blimit, ZelInt32 thresh);

#ifdef __cplusplus
}
#endif

#endif
