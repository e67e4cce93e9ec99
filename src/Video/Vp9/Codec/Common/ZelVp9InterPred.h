// The one-dimensional sub-sample filters of VP9 inter prediction over 8-bit samples: horizontal
// and vertical passes that write their result or average it into the destination (the second
// prediction of a compound block), and the 2x upsampling passes for a reference of half the size.
// frac is the position in sixteenths (low 8 bits, 0..15; 0 copies), kind the filter: 0 smooth,
// 1 regular, 2 sharp, 3 bilinear. Tap t weighs the source sample t - 3 from the output position;
// each pass rounds by 7 bits and clamps to 0..255. width and height are the destination's. The
// caller keeps the taps' reach readable (3 samples before, 4 after).
//
// The filter kernels without a suffix run the form that ZelVp9InterKernels holds (the SSSE3 one
// until ZelVp9SetInterFunctions_ chooses by the processor); "_Ssse3" and "_Avx2" are the vector
// forms and "_C" the portable ones that they equal. The upsampling kernels without a suffix are
// the SSSE3 forms. Writing kernels take any size; the averaging and upsampling kernels take
// widths 4, 8 and multiples of 16 and leave columns past the last whole 16-, 8- or 4-column strip
// unwritten.
#ifndef ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INTER_PRED_H
#define ZEL_VIDEO_VP9_CODEC_COMMON_VP9_INTER_PRED_H

#include "Os/ZelProcessor.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The taps of each kind and position, as signed bytes (position 0 holds 0,0,0,1,0,0,0,0: a copy,
   never a filter) and as 16-bit values (position 0: 0,0,0,128,0,0,0,0). Both come from one list. */
extern const ZelInt8 ZelVp9SubpelFilters8[4][16][8];
extern const ZelInt16 ZelVp9SubpelFilters16[4][16][8];

#define ZEL_VP9_INTER_FILTER(Name)                                                                               \
    void Name(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt frac, ZelInt width, \
              ZelInt height, ZelInt kind)
#define ZEL_VP9_INTER_UPSAMPLE(Name)                                                                             \
    void Name(const ZelUint8 *src, ZelInt32 srcStride, ZelUint8 *dst, ZelInt32 dstStride, ZelInt width,          \
              ZelInt height, ZelInt kind)

#define ZEL_VP9_INTER_DECLARE(Suffix)                     \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterH_##Suffix);     \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterV_##Suffix);     \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterHAvg_##Suffix);  \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterVAvg_##Suffix);  \
    ZEL_VP9_INTER_UPSAMPLE(ZelVp9InterUpsample2xH_##Suffix); \
    ZEL_VP9_INTER_UPSAMPLE(ZelVp9InterUpsample2xV_##Suffix);

ZEL_VP9_INTER_DECLARE()
ZEL_VP9_INTER_DECLARE(C)

#define ZEL_VP9_INTER_DECLARE_FILTERS(Suffix)          \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterH_##Suffix);  \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterV_##Suffix);  \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterHAvg_##Suffix); \
    ZEL_VP9_INTER_FILTER(ZelVp9InterFilterVAvg_##Suffix);

ZEL_VP9_INTER_DECLARE_FILTERS(Ssse3)
ZEL_VP9_INTER_DECLARE_FILTERS(Avx2)

/* A whole block at 1:1 over one plane (srcB and dstB NULL) or over two planes that share their
   strides and phases (the two chroma planes): copied when fracX and fracY are 0, one pass when one
   of them is, else the horizontal pass rounded to samples and then the vertical pass over its
   rows. The "Avg" forms average the result into the destinations. Widths 4, 8, 16, 32 and 64,
   heights up to 64. The reach is the passes' (3 samples before, 4 after, in each
   direction that filters), but the bilinear kind reads only the row below each output row. */
#define ZEL_VP9_INTER_BLOCK(Name)                                                                                 \
    void Name(const ZelUint8 *srcA, const ZelUint8 *srcB, ZelInt32 srcStride, ZelUint8 *dstA, ZelUint8 *dstB,   \
              ZelInt32 dstStride, ZelInt fracX, ZelInt fracY, ZelInt width, ZelInt height, ZelInt kind)

#define ZEL_VP9_INTER_DECLARE_BLOCKS(Suffix)         \
    ZEL_VP9_INTER_BLOCK(ZelVp9InterBlock_##Suffix);   \
    ZEL_VP9_INTER_BLOCK(ZelVp9InterBlockAvg_##Suffix);

ZEL_VP9_INTER_DECLARE_BLOCKS(C)
ZEL_VP9_INTER_DECLARE_BLOCKS(Ssse3)
ZEL_VP9_INTER_DECLARE_BLOCKS(Avx2)

typedef ZEL_VP9_INTER_FILTER((*ZelVp9InterFilterFn));
typedef ZEL_VP9_INTER_BLOCK((*ZelVp9InterBlockFn));

typedef struct ZelVp9InterKernelTable {
    ZelVp9InterFilterFn filterH;
    ZelVp9InterFilterFn filterV;
    ZelVp9InterFilterFn filterHAvg;
    ZelVp9InterFilterFn filterVAvg;
    ZelVp9InterBlockFn block;
    ZelVp9InterBlockFn blockAvg;
} ZelVp9InterKernelTable;

/* The SSSE3 forms until the setter runs (at module start); read afterwards. */
extern ZelVp9InterKernelTable ZelVp9InterKernels;

/* The AVX2 forms on an x86 record with AVX2, the SSSE3 ones on one with SSSE3, else the portable
   ones. May be called again. */
void ZelVp9SetInterFunctions_(const ZelProcessorInfo *info);

#ifdef __cplusplus
}
#endif

#endif
