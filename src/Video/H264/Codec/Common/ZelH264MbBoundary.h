// Motion-boundary tests of an inter macroblock of a coded layer picture: does its motion break
// against a neighbour's while a neighbour stands still, or (component mode) do its own vectors
// or its neighbours' vectors converge on it? Rate control lowers the QP of the macroblocks the
// fine test flags; the coarse test marks macroblocks of a coded P picture for the next one.
// Also the uncovered-region test: inter neighbours whose vectors point away from the macroblock.
//
// The records are one layer picture's ZelH264Mb array in raster order; `mb` points into it. A
// neighbour takes part only when its bit is set in `presence`: 8 left, 4 above (the layer's
// availability byte), 16 right, 32 below (the layer's edge-availability byte). Build it with
// ZelH264MbBoundaryPresence.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_MB_BOUNDARY_H
#define ZEL_VIDEO_H264_CODEC_COMMON_MB_BOUNDARY_H

#include "Utils/ZelTypes.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_BOUNDARY_LEFT 8u
#define ZEL_H264_BOUNDARY_ABOVE 4u
#define ZEL_H264_BOUNDARY_RIGHT 16u
#define ZEL_H264_BOUNDARY_BELOW 32u

/* The presence byte of the boundary tests: left and above from the macroblock's availability
   byte (neighbours of its own slice), right and below from its edge-availability byte (the
   picture's edges). With finalOnly the right and below neighbours are left out: while the
   slices are being coded they are not decided yet, or belong to another slice thread. */
static inline ZelUint8 ZelH264MbBoundaryPresence(ZelUint8 availability, ZelUint8 edgeAvailability, ZelBool finalOnly)
{
    const ZelUint8 own = (ZelUint8)(availability & (ZEL_H264_BOUNDARY_LEFT | ZEL_H264_BOUNDARY_ABOVE));
    if (finalOnly) return own;
    return (ZelUint8)(own | (edgeAvailability & (ZEL_H264_BOUNDARY_RIGHT | ZEL_H264_BOUNDARY_BELOW)));
}

/* 1 when the inter macroblock lies on a motion boundary, else 0 (always 0 for an intra one).
   boundaryMode 0: a pair of edge vectors at L1 distance boundaryThreshold or more against an
   inter neighbour, and a zero vector on an inter neighbour's edge. Otherwise the component test
   with t the signed low 16 bits of boundaryThreshold. */
ZelInt32 ZelH264DetectMotionBoundaryMb_(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence,
                                        ZelUint32 boundaryThreshold, ZelUint8 boundaryMode);
/* The same on block 0 of every present neighbour, inter or not, whatever the macroblock's own
   mode; its component test is the fine one. */
ZelInt32 ZelH264DetectMotionBoundaryMbCoarse_(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence,
                                              ZelUint32 boundaryThreshold, ZelUint8 boundaryMode);
/* True when a present inter neighbour, on a reference below refCount, has an edge vector that
   points away from the macroblock (left: x < 0, right: x > 0, above: y < 0, below: y > 0): the
   area it leaves is uncovered. flag is the caller's and not read. */
ZelBool ZelH264IsUncoveredMb_(const ZelH264Mb *mb, ZelUint32 widthInMbs, ZelUint8 presence, ZelUint32 refCount,
                              ZelUint8 flag);

#ifdef __cplusplus
}
#endif

#endif
