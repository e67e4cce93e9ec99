// The video frame: the one picture type that capturers, the media session, codecs and renderers
// pass around. A frame is a shared handle on an implementation that extends the media-frame
// base with the picture's width and height and up to four plane records. Copying a handle
// shares the picture; the last handle frees it. A shared frame is read-only by convention: a
// writer first makes it exclusive with ZelVideoFrameMakeWritable.
//
// Plane layouts are computed for every format of the table in ZelVideoFrame.cpp; sizes are
// worked out in 64 bits and a layout of more than 2^31 bytes is refused.
#ifndef ZEL_VIDEO_COMMON_VIDEO_FRAME_H
#define ZEL_VIDEO_COMMON_VIDEO_FRAME_H

#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelProperties.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_VIDEOFRAME_MAX_PLANES 4

/* One plane. Visible sample (x, y) of a planar plane is at
   buffer + offset + y * pitch + x * pixelStride. */
typedef struct ZelVideoPlane {
    ZelUint8 *buffer;      /* first byte of the plane's memory; NULL in a layout without memory */
    ZelUint32 size;        /* bytes from buffer on, margins included */
    ZelUint32 width;       /* visible samples a row (sample pairs for interleaved chroma) */
    ZelUint32 height;      /* visible rows */
    ZelUint32 pitch;       /* bytes from one row to the next; 0 for compressed data */
    ZelUint32 pixelStride; /* bytes from one sample to the next within a row */
    ZelUint32 offset;      /* bytes from buffer to the first visible sample */
} ZelVideoPlane;

typedef struct ZelVideoFrameImpl {
    ZelMediaFrameImpl base;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 numPlanes;
    ZelVideoPlane planes[ZEL_VIDEOFRAME_MAX_PLANES];
} ZelVideoFrameImpl;

/* The handle: a media-frame handle whose implementation is a ZelVideoFrameImpl. */
typedef struct ZelVideoFrame {
    ZelMediaFrame base;
} ZelVideoFrame;

/* Property names. */
#define ZEL_VIDEOFRAME_PROPERTY_PIXEL_WIDTH "pixelWidth"
#define ZEL_VIDEOFRAME_PROPERTY_PIXEL_HEIGHT "pixelHeight"
#define ZEL_VIDEOFRAME_PROPERTY_ROTATION "rotation"
#define ZEL_VIDEOFRAME_PROPERTY_MIRRORED "mirrored"
#define ZEL_VIDEOFRAME_PROPERTY_QUALITY "quality"
#define ZEL_VIDEOFRAME_PROPERTY_INTERPOLATED "interpolated"
#define ZEL_VIDEOFRAME_PROPERTY_ROTATION_RELATIVE_TO_APP "rotationRelativeToApp"
#define ZEL_VIDEOFRAME_PROPERTY_GENERATION_ROUND "generationRound"
#define ZEL_VIDEOFRAME_PROPERTY_GENERATION_RANK "generationRank"
#define ZEL_VIDEOFRAME_PROPERTY_GENERATION_SIZE "generationSize"
#define ZEL_VIDEOFRAME_PROPERTY_ACTIVE_SPATIAL_LAYERS "activeSpatialLayers"
#define ZEL_VIDEOFRAME_PROPERTY_MAX_SPATIAL_LAYERS "maxSpatialLayers"
#define ZEL_VIDEOFRAME_PROPERTY_TEMPORAL_LAYER "temporalLayer"
#define ZEL_VIDEOFRAME_PROPERTY_CONCEALED "concealed"
#define ZEL_VIDEOFRAME_PROPERTY_LAYERS "layers"
#define ZEL_VIDEOFRAME_PROPERTY_LUMA_PADDING "lumaPadding"

/* Construction. Every constructor writes the handle and returns it, or returns NULL holding
   nothing. properties may be NULL (an empty set) or a set to copy. */
ZelVideoFrame *ZelVideoFrameConstructDefault(ZelVideoFrame *frame, ZelAllocator *allocator);
/* A new buffer laid out like the given planes ("I420" re-pitched to aligned pitches when they
   are not); every given plane with a buffer is copied in. */
ZelVideoFrame *ZelVideoFrameConstruct(ZelVideoFrame *frame, const ZelMediaFormat *format, ZelUint32 width,
                                      ZelUint32 height, const ZelVideoPlane *planes, ZelUint32 planeCount,
                                      const ZelProperties *properties, ZelAllocator *allocator);
/* The format laid out without margins over buffer (may be NULL: contents undefined), then as
   ZelVideoFrameConstruct. */
ZelVideoFrame *ZelVideoFrameConstructWithFormat(ZelVideoFrame *frame, const ZelMediaFormat *format, ZelUint32 width,
                                                ZelUint32 height, const void *buffer, ZelSizeT bufferSize,
                                                const ZelProperties *properties, ZelAllocator *allocator);
/* Over caller memory, nothing copied: release(data, dataSize, releaseContext) runs once when
   the frame goes; not at all when construction fails. */
ZelVideoFrame *ZelVideoFrameConstructFromBuffer(ZelVideoFrame *frame, const ZelMediaFormat *format, void *data,
                                                ZelUint32 dataSize, void *releaseContext,
                                                ZelMediaFrameReleaseCallback releaseCallback, ZelUint32 width,
                                                ZelUint32 height, const ZelVideoPlane *planes, ZelUint32 planeCount,
                                                const ZelProperties *properties, ZelAllocator *allocator);
/* The format laid out over pixels (no margins; refused when pixelsSize is too small), then as
   ZelVideoFrameConstructFromBuffer. */
ZelVideoFrame *ZelVideoFrameConstructFromBufferWithFormat(ZelVideoFrame *frame, const ZelMediaFormat *format,
                                                          void *data, ZelUint32 dataSize, void *releaseContext,
                                                          ZelMediaFrameReleaseCallback releaseCallback,
                                                          ZelUint32 width, ZelUint32 height, ZelUint8 *pixels,
                                                          ZelSizeT pixelsSize, const ZelProperties *properties,
                                                          ZelAllocator *allocator);
/* Shares a media frame of video type; NULL for any other type. */
ZelVideoFrame *ZelVideoFrameConstructFromMediaFrame(ZelVideoFrame *frame, const ZelMediaFrame *mediaFrame);

/* Sharing. */
ZelVideoFrame *ZelVideoFrameConstructCopy(ZelVideoFrame *frame, const ZelVideoFrame *other);
ZelVideoFrame *ZelVideoFrameAssign(ZelVideoFrame *frame, const ZelVideoFrame *other);
void ZelVideoFrameDestruct(ZelVideoFrame *frame);
/* True at once for the only user; otherwise the handle moves to a new frame of the same
   geometry and properties whose samples are undefined. False, handle unchanged, on failure. */
ZelBool ZelVideoFrameMakeWritable(ZelVideoFrame *frame);

/* The implementation; asserts that the frame is a video frame. */
ZelVideoFrameImpl *ZelVideoFrameGetImpl(const ZelVideoFrame *frame);

/* Properties. The multi-value setters set all or none. */
ZelBool ZelVideoFrameSetProperties(const ZelVideoFrame *frame, ZelSizeT pixelWidth, ZelSizeT pixelHeight,
                                   ZelUint rotation, ZelBool mirrored, ZelInt quality, ZelBool interpolated);
ZelBool ZelVideoFrameSetRotation(const ZelVideoFrame *frame, ZelUint degrees);
ZelBool ZelVideoFrameSetRotationRelativeToApp(const ZelVideoFrame *frame, ZelUint degrees);
ZelBool ZelVideoFrameSetConcealed(const ZelVideoFrame *frame, ZelBool concealed);
ZelBool ZelVideoFrameSetGeneration(const ZelVideoFrame *frame, ZelUint round, ZelUint rank, ZelUint size);
ZelBool ZelVideoFrameSetLayerInfo(const ZelVideoFrame *frame, ZelSizeT activeSpatialLayers,
                                  ZelSizeT maxSpatialLayers, ZelSizeT temporalLayer);
ZelBool ZelVideoFrameSetLayerProperties(const ZelVideoFrame *frame, ZelUint layer, ZelSizeT width, ZelSizeT height,
                                        ZelBool precice, ZelFloat64 fps, ZelUint qp);
ZelBool ZelVideoFrameSetLayerConcealed(const ZelVideoFrame *frame, ZelUint layer, ZelBool concealed);
ZelBool ZelVideoFrameGetPixelSize(const ZelVideoFrame *frame, ZelSizeT *pixelWidth, ZelSizeT *pixelHeight);
ZelUint ZelVideoFrameGetRotation(const ZelVideoFrame *frame);
ZelUint ZelVideoFrameGetRotationRelativeToApp(const ZelVideoFrame *frame);
ZelInt ZelVideoFrameGetQuality(const ZelVideoFrame *frame);
ZelBool ZelVideoFrameGetInterpolated(const ZelVideoFrame *frame);
/* The set of one spatial layer inside "layers", created with the sets before it when missing;
   NULL on allocation failure. The caller holds the set's mutex. */
ZelProperties *GetOrCreateLayerProperties(ZelProperties *properties, ZelUint layer);

/* Layout and geometry. */
ZelUint32 ZelVideoPlaneConstructArrayFromFormatWithMargins(ZelUint32 maxPlanes, ZelVideoPlane *planes,
                                                           const ZelMediaFormat *format, ZelUint8 *buffer,
                                                           ZelSizeT bufferSize, ZelUint32 width, ZelUint32 height,
                                                           ZelUint32 left, ZelUint32 right, ZelUint32 top,
                                                           ZelUint32 bottom, ZelBool align);
ZelBool ZelVideoFrameCrop(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelUint32 x, ZelUint32 y);
ZelBool ZelVideoFrameCanHold(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height);
ZelBool ZelVideoFrameHasMargins_(const ZelVideoFrame *frame, ZelUint32 width, ZelUint32 height, ZelUint32 left,
                                 ZelUint32 right, ZelUint32 top, ZelUint32 bottom);
ZelBool ZelVideoFrameDeduceInterleavedFormat(const ZelVideoFrame *frame);

#ifdef __cplusplus
}
#endif

#endif
