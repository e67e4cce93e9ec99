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

/* To I420 from RGB, M420 and yuv2; flip (low 8 bits non-zero) reads the source bottom-up. The
   32-bit kernels take (R, G, B) from byte positions (0, 1, 2) for RGBA, (2, 1, 0) for BGRA and
   BYR2 and (1, 2, 3) for ARGB; the 24-bit ones from (0, 1, 2) for "raw " and (2, 1, 0) for
   "24BG". M420 groups three lines of width bytes per row pair, srcPitch apart. */
#define ZEL_TO_I420_KERNEL(name) ZEL_PACKED_TO_I420_KERNEL_(name)
#define ZEL_PACKED_TO_I420_KERNEL_(name)                                                                   \
    void name(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,         \
              ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,   \
              ZelUint32 flip)
ZEL_TO_I420_KERNEL(ZelConvertRgbaToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertBgraToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertArgbToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertRgb24ToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertBgr24ToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertM420ToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertYuv2ToI420_Sse_);
ZEL_TO_I420_KERNEL(ZelConvertRgbaToI420_C);
ZEL_TO_I420_KERNEL(ZelConvertBgraToI420_C);
ZEL_TO_I420_KERNEL(ZelConvertArgbToI420_C);
ZEL_TO_I420_KERNEL(ZelConvertRgb24ToI420_C);
ZEL_TO_I420_KERNEL(ZelConvertBgr24ToI420_C);
ZEL_TO_I420_KERNEL(ZelConvertM420ToI420_C);
ZEL_TO_I420_KERNEL(ZelConvertYuv2ToI420_C);
#undef ZEL_TO_I420_KERNEL
#undef ZEL_PACKED_TO_I420_KERNEL_
/* The 32-bit RGB algorithm with the byte positions of R, G and B in a 4-byte pixel. */
void ZelConvertRgb32ToI420_Sse_(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch,
                                ZelUint8 *dstV, ZelInt32 dstVPitch, const ZelUint8 *src, ZelInt32 srcPitch,
                                ZelUint32 width, ZelUint32 height, ZelUint32 flip, ZelUint32 r, ZelUint32 g,
                                ZelUint32 b);

/* I420 to the packed 4:2:2 families (complete row and pixel pairs only), with the dither of the
   RGB kernels (levels above 3 count as 3). */
#define ZEL_I420_TO_PACKED_KERNEL(name)                                                                    \
    void name(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,            \
              const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,     \
              ZelUint32 height, ZelUint32 ditherLevel)
ZEL_I420_TO_PACKED_KERNEL(ZelConvertI420ToYuyv_Sse_);
ZEL_I420_TO_PACKED_KERNEL(ZelConvertI420ToUyvy_Sse_);
ZEL_I420_TO_PACKED_KERNEL(ZelConvertI420ToYuyv_C);
ZEL_I420_TO_PACKED_KERNEL(ZelConvertI420ToUyvy_C);
#undef ZEL_I420_TO_PACKED_KERNEL
/* The same with the noise offsets given (uyvy selects the family, vector the vector path). */
void ZelConvertI420ToPackedAt_(ZelBool uyvy, ZelBool vector, const ZelUint8 *srcY, ZelInt32 srcYPitch,
                               const ZelUint8 *srcU, ZelInt32 srcUPitch, const ZelUint8 *srcV, ZelInt32 srcVPitch,
                               ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                               ZelUint32 ditherLevel, ZelUint32 offsetY, ZelUint32 offsetU, ZelUint32 offsetV);
/* Luma copied, chroma to signed bytes; nothing below 2 x 2. */
void ZelConvertI420ToYuv2(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                          const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                          ZelUint32 height);

/* dst(x, y) = src(width - 1 - x, y); the planes are distinct. */
void ZelMirrorPlaneHorizontal(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                              ZelUint32 width, ZelUint32 height);
void ZelMirrorPlaneHorizontal_C(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                ZelUint32 width, ZelUint32 height);

#ifdef __cplusplus
}
#endif

#endif
