// Conversions between video frames: which formats convert (I420 is the hub: every conversion has
// I420 on one side), how a new frame is laid out for them, and the pipeline that crops, scales,
// rotates, mirrors, sharpens and re-formats a frame in one call, carrying its properties along.
#ifndef ZEL_VIDEO_COMMON_VIDEO_FRAME_CONVERT_H
#define ZEL_VIDEO_COMMON_VIDEO_FRAME_CONVERT_H

#include "Utils/ZelBasicTypesContainer.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameters of ZelVideoFrameConvert. Crop and scale are active when both of their sizes are
   non-zero; both are in the source's orientation. Rotation (clockwise) follows them, mirroring
   (left to right) follows the rotation. Margins apply to every frame the conversion makes. */
typedef struct ZelVideoFrameTransform {
    ZelUint32 cropWidth, cropHeight, cropLeft, cropTop;
    ZelUint32 scaleWidth, scaleHeight;
    ZelUint32 rotation;
    ZelBool mirror;
    ZelUint32 leftMargin, rightMargin, topMargin, bottomMargin;
    ZelUint32 dither;
    ZelUint32 sharpenLevel; /* 0 none, 1 to 6 */
} ZelVideoFrameTransform;

ZelVideoFrameTransform *ZelVideoFrameTransformConstructDefault(ZelVideoFrameTransform *transform);
void ZelVideoFrameTransformDestruct(ZelVideoFrameTransform *transform);

/* The 25 convertible formats: the position of format, -1 when absent; and all of them inserted
   at the front of formats, in table order. */
ZelInt ZelVideoFrameGetConvertibleFormatIndex(const ZelMediaFormat *format);
ZelBool ZelVideoFrameAppendConvertibleFormats(ZelVector_ZelMediaFormat *formats);

/* The pixels of source into destination of the same size, one of them I420; flip (vertical) only
   into I420, dither only out of it. */
ZelBool ZelVideoFrameImplConvertFormatWithDither(const ZelVideoFrameImpl *source, const ZelVideoFrameImpl *destination,
                                                 ZelBool flip, ZelUint32 dither);
/* A new frame of format holding the source picture (the source itself for its own format), its
   properties copied; NULL when the pair does not convert or memory fails. */
ZelVideoFrame *ZelVideoFrameConstructConverted(ZelVideoFrame *frame, const ZelMediaFormat *format,
                                               const ZelVideoFrame *source, ZelAllocator *allocator);
/* The source itself when it is I420 with aligned pitches, else a converted copy. */
ZelVideoFrame *ZelVideoFrameConstructI420(ZelVideoFrame *frame, const ZelVideoFrame *source);
/* The pipeline; transform may be NULL. NULL on any failure, everything made released. */
ZelVideoFrame *ZelVideoFrameConvert(ZelVideoFrame *frame, const ZelMediaFormat *format,
                                    const ZelVideoFrameTransform *transform, const ZelVideoFrame *source,
                                    ZelAllocator *allocator);
/* Rotation and mirror that undo the source's "rotation" and "mirrored" properties; false (the
   transform unchanged) for a rotation that is not a quarter turn. */
ZelBool ZelVideoFrameTransformSetFromProperties(const ZelVideoFrame *source, ZelVideoFrameTransform *transform);
/* Sharpens an I420 picture into destination (same size, I420) at level 1 to 6; scratch is an
   optional one-plane frame at least the source's size whose first plane serves as work area. */
ZelBool ZelVideoFrameSharpen(const ZelVideoFrame *destination, const ZelVideoFrame *source, const ZelVideoFrame *scratch,
                             ZelUint32 level);

/* The stages of the pipeline, on I420 implementations. */
ZelBool ZelVideoFrameImplConvertRotateToI420_(const ZelVideoFrameImpl *source, const ZelVideoFrameImpl *destination,
                                              ZelUint32 rotation);
ZelBool ZelVideoFrameImplCropI420_(const ZelVideoFrameImpl *source, const ZelVideoFrameImpl *destination, ZelUint32 left,
                                   ZelUint32 top);
ZelBool ZelVideoFrameImplScaleI420_(const ZelVideoFrameImpl *destination, const ZelVideoFrameImpl *source);
ZelBool ZelVideoFrameImplRotateI420_(const ZelVideoFrameImpl *source, const ZelVideoFrameImpl *destination,
                                     ZelUint32 degrees);
ZelBool ZelVideoFrameImplMirrorI420_(const ZelVideoFrameImpl *destination, const ZelVideoFrameImpl *source);
/* scratch: a plane of at least the source's size (pitch scratchPitch). */
ZelBool ZelVideoFrameImplSharpenI420_(const ZelVideoFrameImpl *source, const ZelVideoFrameImpl *destination,
                                      ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint32 level);
ZelBool ZelVideoFrameCopyTransformProperties_(const ZelProperties *source, ZelProperties *output,
                                              const ZelVideoFrameTransform *transform);

#ifdef __cplusplus
}
#endif

#endif
