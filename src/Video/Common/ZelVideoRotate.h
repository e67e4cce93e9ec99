// Plane rotation, deinterleaving of byte pairs, the camera formats (NV12, NV21, Bayer) to
// I420, the three-plane copy, the average of two frames and the reconstruction kernels that the
// codecs call directly. A source pitch may be negative: a caller flips a picture by passing its
// last row and the negated pitch. Rotations are clockwise.
#ifndef ZEL_VIDEO_COMMON_VIDEO_ROTATE_H
#define ZEL_VIDEO_COMMON_VIDEO_ROTATE_H

#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, 90, 180 or 270 degrees (for 90 and 270 the destination is height x width); any other
   value writes nothing. */
void ZelRotatePlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                    ZelUint32 height, ZelInt32 degrees);
/* width byte pairs a row: first bytes to dstA, second bytes to dstB. */
void ZelDeinterleavePlane_Sse_(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                               ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height);
/* Both at once; a value other than 0, 90 and 180 rotates by 270. */
void ZelRotateDeinterleavePlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                ZelInt32 degrees);

#define ZEL_SEMI_PLANAR_KERNEL(name, ...)                                                                  \
    void name(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU, ZelUint8 *dstV, ZelInt32 pitchV, \
              const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,  \
              ZelBool flip __VA_ARGS__)
ZEL_SEMI_PLANAR_KERNEL(ZelVideoConvertNv12ToI420_);
ZEL_SEMI_PLANAR_KERNEL(ZelVideoConvertNv21ToI420_);
/* width and height are the source's. */
ZEL_SEMI_PLANAR_KERNEL(ZelVideoConvertRotateNv12ToI420_, , ZelInt32 degrees);
ZEL_SEMI_PLANAR_KERNEL(ZelVideoConvertRotateNv21ToI420_, , ZelInt32 degrees);
#undef ZEL_SEMI_PLANAR_KERNEL

void ZelVideoCopyPlanes3_(const ZelUint8 *srcY, ZelInt32 srcPitchY, const ZelUint8 *srcU, ZelInt32 srcPitchU,
                          const ZelUint8 *srcV, ZelInt32 srcPitchV, ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU,
                          ZelInt32 pitchU, ZelUint8 *dstV, ZelInt32 pitchV, ZelUint32 width, ZelUint32 height,
                          ZelBool flip);
/* A one-byte-a-sample mosaic (blue at even rows and columns, red at odd ones) to I420 through a
   temporary BGRA picture from the heap; without one, nothing is written. */
void ZelVideoConvertBayerToI420_(ZelUint8 *dstY, ZelInt32 pitchY, ZelUint8 *dstU, ZelInt32 pitchU, ZelUint8 *dstV,
                                 ZelInt32 pitchV, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelUint32 height, ZelBool flip);

/* out = (a + b + 1) >> 1 over out's complete row and column pairs; all three "I420", a and b at
   least as large as out (otherwise nothing is done). */
void ZelVideoFrameAverage(const ZelVideoFrame *a, const ZelVideoFrame *b, const ZelVideoFrame *out);

/* dst = clamp(pred + residual, 0, 255); residual pitches in elements. */
#define ZEL_ADD_RESIDUAL_KERNEL(name)                                                                      \
    void name(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,     \
              ZelUint8 *dst, ZelInt32 dstPitch)
ZEL_ADD_RESIDUAL_KERNEL(ZelAddResidualClip4x4_Sse_);
ZEL_ADD_RESIDUAL_KERNEL(ZelAddResidualClip8x8_Sse_);
ZEL_ADD_RESIDUAL_KERNEL(ZelAddResidualClip16x16_Sse_);
ZEL_ADD_RESIDUAL_KERNEL(ZelAddResidualClip32x32_Sse_);
#undef ZEL_ADD_RESIDUAL_KERNEL

#ifdef __cplusplus
}
#endif

#endif
