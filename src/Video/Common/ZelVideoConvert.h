// Pixel-format conversion kernels: I420 to the 32-bit RGB layouts with an optional random
// dither, and packed 4:2:2 (the YUYV and UYVY families) to I420, plain with an optional
// vertical flip or rotated by 90, 180 or 270 degrees in the same pass.
//
// Planes are a pointer to the first visible sample and a pitch in bytes; widths and heights are
// the source picture's. The kernels check nothing: the frame conversion has chosen them by
// format and matched the sizes. Each "_Sse_" kernel has a portable twin ("_C") that gives the
// same bytes.
#ifndef ZEL_VIDEO_COMMON_VIDEO_CONVERT_H
#define ZEL_VIDEO_COMMON_VIDEO_CONVERT_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_DITHER_NOISE_TABLE_SIZE 16384
/* Rounded normal noise from -16 to 15, read at indexes reduced modulo its size. */
extern const ZelInt16 ZelDitherNoiseTable[ZEL_DITHER_NOISE_TABLE_SIZE];

/* I420 to RGB. ditherLevel 0 converts exactly; 1 to 3 add table noise of growing strength at
   fresh random offsets on every call (levels above 3 count as 3). The alpha byte is 255; an odd
   last column or row is not written. */
#define ZEL_I420_TO_RGB_KERNEL(name)                                                                       \
    void name(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,            \
              const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,     \
              ZelUint32 height, ZelUint32 ditherLevel)
ZEL_I420_TO_RGB_KERNEL(ZelConvertI420ToRgba_Sse_);
ZEL_I420_TO_RGB_KERNEL(ZelConvertI420ToBgra_Sse_);
ZEL_I420_TO_RGB_KERNEL(ZelConvertI420ToArgb_Sse_);
ZEL_I420_TO_RGB_KERNEL(ZelConvertI420ToRgba_C);
ZEL_I420_TO_RGB_KERNEL(ZelConvertI420ToBgra_C);
ZEL_I420_TO_RGB_KERNEL(ZelConvertI420ToArgb_C);
#undef ZEL_I420_TO_RGB_KERNEL

/* Byte orders of the RGB kernels. */
typedef enum ZelRgbOrder { ZEL_RGBORDER_Rgba = 0, ZEL_RGBORDER_Bgra = 1, ZEL_RGBORDER_Argb = 2 } ZelRgbOrder;
/* The RGB conversion with the noise offsets given instead of drawn (the kernels draw them and
   call this); vector selects the vector path. */
void ZelConvertI420ToRgbAt_(ZelRgbOrder order, ZelBool vector, const ZelUint8 *srcY, ZelInt32 srcYPitch,
                            const ZelUint8 *srcU, ZelInt32 srcUPitch, const ZelUint8 *srcV, ZelInt32 srcVPitch,
                            ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                            ZelUint32 ditherLevel, ZelUint32 offsetY, ZelUint32 offsetU, ZelUint32 offsetV);

/* Packed 4:2:2 to I420: rows in pairs, chroma averaged down the pair rounding up, an odd last
   row converted alone; flip (low 8 bits non-zero) reads the source bottom-up. */
#define ZEL_PACKED_TO_I420_KERNEL(name)                                                                    \
    void name(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,         \
              ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,   \
              ZelUint32 flip)
ZEL_PACKED_TO_I420_KERNEL(ZelConvertYuyvToI420_Sse_);
ZEL_PACKED_TO_I420_KERNEL(ZelConvertUyvyToI420_Sse_);
ZEL_PACKED_TO_I420_KERNEL(ZelConvertYuyvToI420_C);
ZEL_PACKED_TO_I420_KERNEL(ZelConvertUyvyToI420_C);
#undef ZEL_PACKED_TO_I420_KERNEL

/* The same, rotated clockwise by rotation degrees (0, 90, 180; anything else is 270); at 0 the
   plain kernel of the family runs. For 90 and 270 the destination is height x width. */
#define ZEL_PACKED_TO_I420_ROTATED_KERNEL(name)                                                            \
    void name(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,         \
              ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,   \
              ZelUint32 flip, ZelUint32 rotation)
ZEL_PACKED_TO_I420_ROTATED_KERNEL(ZelConvertYuyvToI420Rotated_Sse_);
ZEL_PACKED_TO_I420_ROTATED_KERNEL(ZelConvertUyvyToI420Rotated_Sse_);
ZEL_PACKED_TO_I420_ROTATED_KERNEL(ZelConvertYuyvToI420Rotated_C);
ZEL_PACKED_TO_I420_ROTATED_KERNEL(ZelConvertUyvyToI420Rotated_C);
#undef ZEL_PACKED_TO_I420_ROTATED_KERNEL

#ifdef __cplusplus
}
#endif

#endif
