// The H.264 codec's picture: the common codec image (planes with margins, video frame, free flag
// and chain link) together with the reference bookkeeping that the frame list owns. The
// operations bind the common image's services and keep the bookkeeping fields in step with them.
#ifndef ZEL_VIDEO_H264_CODEC_COMMON_CODEC_IMAGE_H
#define ZEL_VIDEO_H264_CODEC_COMMON_CODEC_IMAGE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelVideoCodecImage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_H264_REF_LUMA_MARGIN 32u
#define ZEL_H264_REF_CHROMA_MARGIN 16u

typedef struct ZelH264CodecImage {
    ZelVideoCodecImage image; /* first, so that the common services take the picture as it is */
    ZelUint32 frameNum;
    ZelUint32 longTermFrameIdx;
    ZelInt32 picOrderCnt;
    ZelUint8 imageId;
    ZelUint8 isReference;
    ZelUint8 inUse;
    ZelUint8 isLongTerm;
    ZelUint8 refMarked;
    ZelUint8 baseRefMarked;
    ZelUint8 nonExisting;
    ZelUint8 display;
    ZelInt32 cycleIndex;
    ZelInt32 temporalId;
    struct ZelH264CodecImage *baseRepresentation;
    struct ZelH264CodecImage *hmeImage;
    struct ZelH264CodecImage *hmeParent;
} ZelH264CodecImage;

/* An I420 picture with margins; display 1, isReference as given, every other bookkeeping field
   0. extra and flag go to the common image (per-block records). NULL holding nothing. */
ZelH264CodecImage *ZelH264CodecImageConstruct(ZelH264CodecImage *image, ZelUint32 width, ZelUint32 height,
                                              ZelUint16 lumaMargin, ZelUint16 chromaMargin, ZelUint32 extra,
                                              ZelBool flag, ZelUint8 isReference, ZelAllocator *allocator);
/* A record from allocator holding a (width / 4) x (height / 4) picture, isReference 0. */
ZelH264CodecImage *ZelH264CodecImageCreate(ZelUint32 width, ZelUint32 height, ZelUint16 lumaMargin,
                                           ZelUint16 chromaMargin, ZelAllocator *allocator);
void ZelH264CodecImageDestruct(ZelH264CodecImage *image);
/* Destructs a record made by ZelH264CodecImageCreate and gives it back to its allocator. */
void ZelH264CodecImageDelete(ZelH264CodecImage *image);
void ZelH264CodecImagePad(ZelH264CodecImage *image);
/* Frees the picture for reuse: clears inUse, isLongTerm, refMarked, baseRefMarked, nonExisting
   and baseRepresentation, sets display, and resets the padding state. */
void ZelH264CodecImageResetPadding(ZelH264CodecImage *image);
void ZelH264CodecImageSetCropping(ZelH264CodecImage *image, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                  ZelUint32 right);
void ZelH264CodecImageSetVisibleArea(ZelH264CodecImage *image, ZelUint32 width, ZelUint32 height, ZelUint32 x,
                                     ZelUint32 y);
/* Sets the free flag of the picture and of every companion reached through hmeImage. */
void ZelH264CodecImageSetFreeFlagChained(ZelH264CodecImage *image, ZelUint8 value);
/* True when nobody but the picture holds its video frame. */
ZelBool ZelH264CodecImageIsExclusive(const ZelH264CodecImage *image);

#ifdef __cplusplus
}
#endif

#endif
