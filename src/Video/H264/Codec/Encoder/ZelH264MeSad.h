#ifndef ZEL_H264_ME_SAD_H
#define ZEL_H264_ME_SAD_H

/* The motion search's SADs of one source block against four reference positions in one pass:
   the source rows are read once for all four. Any width and height; the vector kernel serves
   widths 16, 8 and 4 (8 and 4 with an even height) and leaves every other size to the plain
   one. Both give exactly the sums of absolute differences. */

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

void ZelH264MeSad4_C_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                      ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);
void ZelH264MeSad4_Sse2_(const ZelUint8 *src, ZelInt32 srcStride, const ZelUint8 *const refs[4], ZelInt32 refStride,
                         ZelInt32 width, ZelInt32 height, ZelUint32 sads[4]);

#ifdef __cplusplus
}
#endif

#endif
