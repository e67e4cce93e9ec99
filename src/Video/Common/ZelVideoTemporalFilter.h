// The macroblock temporal filter: before a camera picture is encoded, every 16x16 macroblock is
// pulled towards the co-located block of a reference picture where it changed little, passed
// through where it changed much, its luma optionally remapped by a linear dynamic-range
// adjustment first, and each plane's block classified as background or not. The encoder reaches
// it through the dispatched pointer ZelTemporalFilterMacroblock (Video/Common/ZelVideoDsp).
//
// One sample, with c the current value, r the reference and T the filter threshold: e = |c - r|;
// the output is c when e > T, else (7c + 9r + 8) >> 4. Luma uses the luma thresholds, chroma
// the chroma ones; each plane's pair (T, detection threshold Q) is the "non-background" one when
// the block sums differ by more than the plane's block threshold, else the "background" one.
// Result bits: 0 luma background (changed samples and SAD within their limits), 1 Cb, 2 Cr.
//
// The portable kernel compares e with the full 16-bit thresholds. The vector kernels compare
// min(e, 127) with the threshold's low byte taken as a signed 8-bit number: for thresholds from
// 0 to 126 all kernels give identical results; with them a threshold of 127 never fires and one
// whose low byte is 128 to 255 always does.
#ifndef ZEL_VIDEO_COMMON_VIDEO_TEMPORAL_FILTER_H
#define ZEL_VIDEO_COMMON_VIDEO_TEMPORAL_FILTER_H

#include "Video/Common/ZelVideoDsp.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZEL_TEMPORAL_FILTER_BackgroundY = 1,
    ZEL_TEMPORAL_FILTER_BackgroundCb = 2,
    ZEL_TEMPORAL_FILTER_BackgroundCr = 4,
};

/* The kernels behind ZelTemporalFilterMacroblock (arguments as ZelTemporalFilterMacroblockFn). */
ZelInt ZelTemporalFilterMacroblock_C(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS);
ZelInt ZelTemporalFilterMacroblock_Sse2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS);
ZelInt ZelTemporalFilterMacroblock_Sse41(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS);
ZelInt ZelTemporalFilterMacroblock_Avx2(ZEL_TEMPORAL_FILTER_MACROBLOCK_PARAMS);

#ifdef __cplusplus
}
#endif

#endif
