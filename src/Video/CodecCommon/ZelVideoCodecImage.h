// The codec image: the padded I420 working picture of the system's own encoders and decoders.
// It binds an I420 video frame with margins around the picture and caches the plane origins and
// pitches that the codec loops use, so that those loops never look into the frame. Padding
// replicates the edge samples into the margins so that motion vectors may point outside the
// picture. 16-bit images (residual pictures) own three plain element buffers instead of a frame.
#ifndef ZEL_VIDEO_CODEC_COMMON_VIDEO_CODEC_IMAGE_H
#define ZEL_VIDEO_CODEC_COMMON_VIDEO_CODEC_IMAGE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one per-block record in its long and short form. The codecs define what the records
   hold; the image only keeps the array. */
#define ZEL_VIDEO_CODEC_IMAGE_BLOCK_BYTES 64u
#define ZEL_VIDEO_CODEC_IMAGE_SHORT_BLOCK_BYTES 16u

typedef struct ZelVideoCodecImage {
    ZelAllocator *allocator;
    ZelVideoFrame *frame; /* handle allocated from allocator; NULL when the image has no frame */
    ZelUint8 *lumaBuffer;
    ZelUint8 *uBuffer;
    ZelUint8 *vBuffer;
    ZelInt16 *lumaBufferS16;
    ZelInt16 *uBufferS16;
    ZelInt16 *vBufferS16;
    ZelUint8 *lumaOrigin;
    ZelInt16 *lumaOriginS16;
    ZelUint8 *uOrigin;
    ZelUint8 *vOrigin;
    ZelInt16 *uOriginS16;
    ZelInt16 *vOriginS16;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 lumaPitch;   /* bytes, or elements for 16-bit images */
    ZelUint32 chromaPitch; /* bytes, or elements for 16-bit images */
    void *blocks;          /* blockCount per-block records, or NULL */
    ZelUint8 listIndex;
    ZelUint8 value;
    ZelBool ownsS16Planes;
    ZelUint32 paddingState;
    ZelUint8 valid; /* the picture holds a finished reconstruction (VP9 reference slots) */
    ZelUint8 storeFlags; /* the two low bits are tested when a decoded-picture list stores the image */
    ZelUint32 paddingExtra;
    struct ZelVideoCodecImage *next; /* chain link */
    ZelUint8 isFree;
    ZelUint8 shown; /* 1 after construction and after a padding reset */
    ZelUint16 lumaMargin;
    ZelUint16 chromaMargin;
    ZelBool padded;
    ZelUint8 inUse; /* handed out for a frame; cleared by construction and by a padding reset */
    /* The VP9 picture lists' state of the picture. */
    ZelUint8 reference;     /* later frames may predict from it */
    ZelUint32 temporalId;   /* both temporal words hold the picture's temporal layer */
    ZelUint32 temporalLevel;
    ZelUint32 timestampTag; /* the decoder's: one tag for the pictures of one frame */
    struct ZelVideoCodecImage *companion;   /* the quarter-size companion, or NULL */
    struct ZelVideoCodecImage *companionOf; /* in a companion: the image it belongs to */
    struct ZelVideoCodecImage *higherLayer; /* the picture of the next spatial layer of the same time */
    ZelUint32 visibleWidth;
    ZelUint32 visibleHeight;
    ZelUint32 visibleLeft;
    ZelUint32 visibleTop;
    /* The per-block array's size, kept to give it back. */
    ZelUint32 blockCount;
    ZelUint32 blockBytes;
} ZelVideoCodecImage;

/* Construction. Each returns the image, or NULL holding nothing. */
ZelVideoCodecImage *ZelVideoCodecImageConstruct(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height,
                                                ZelUint16 lumaMargin, ZelUint16 chromaMargin, ZelUint32 blockCount,
                                                ZelBool shortBlocks, ZelUint8 value, ZelAllocator *allocator);
/* An empty frame without planes; luma pitch = width, chroma pitch = width / 2. */
ZelVideoCodecImage *ZelVideoCodecImageConstructEmpty(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height,
                                                     ZelAllocator *allocator);
/* Sizes only: no frame, no allocator. */
void ZelVideoCodecImageConstructHeader(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height);
/* No frame; three own 16-bit planes with their margins. */
ZelVideoCodecImage *ZelVideoCodecImageConstructS16(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height,
                                                   ZelUint16 lumaMargin, ZelUint16 chromaMargin,
                                                   ZelAllocator *allocator);
/* A record from allocator holding a width / 4 by height / 4 image without blocks. */
ZelVideoCodecImage *ZelVideoCodecImageCreate(ZelUint32 width, ZelUint32 height, ZelUint16 lumaMargin,
                                             ZelUint16 chromaMargin, ZelAllocator *allocator);
void ZelVideoCodecImageDestruct(ZelVideoCodecImage *image);
void ZelVideoCodecImageDelete(ZelVideoCodecImage *image);

/* Binding and windows. */
/* Points the image at an I420 frame that the caller keeps alive; asserts that it is I420. */
void ZelVideoCodecImageSetPtrsFromVideoFrame(ZelVideoCodecImage *image, const ZelVideoFrame *frame);
void ZelVideoCodecImageCopyPlanePointers(ZelVideoCodecImage *destination, const ZelVideoCodecImage *source);
void ZelVideoCodecImageSetVisibleWindow(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height, ZelUint32 left,
                                        ZelUint32 top);
/* Offsets counted in pairs of samples. */
void ZelVideoCodecImageSetCropOffsets(ZelVideoCodecImage *image, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                      ZelUint32 right);
void ZelVideoCodecImageSetRotation(ZelVideoCodecImage *image, ZelUint degrees);
ZelBool ZelVideoCodecImageIsFrameExclusive(const ZelVideoCodecImage *image);
ZelBool ZelVideoCodecImageMakeWritable(ZelVideoCodecImage *image);

/* Padding. */
void ZelVideoCodecImagePad(ZelVideoCodecImage *image);
void ZelVideoCodecImageResetPadding(ZelVideoCodecImage *image);
void ZelVideoCodecImagePadPlane(ZelUint8 *origin, ZelUint32 pitch, ZelUint32 width, ZelUint32 height, ZelBool padTop,
                                ZelBool padBottom, ZelUint32 margin);
void ZelVideoCodecImagePadS16Chroma(ZelVideoCodecImage *image);

/* Reference lists. */
void ZelVideoCodecImageSetFreeFlagChained(ZelVideoCodecImage *image, ZelUint8 value);

#ifdef __cplusplus
}
#endif

#endif
