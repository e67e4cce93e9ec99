// The H.264 picture over the common codec image.
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"

#include <cstring>

extern "C" {

// Manages the life of an H.264 picture record, which embeds the common codec image as its first
// member. Most operations hand that member to the matching common service; construction and reset
// also set the H.264 bookkeeping. A record from Create must end in Delete, which returns its
// memory, while one built in place by Construct is ended with Destruct. Apart from Construct,
// Destruct and Delete, the wrappers pass on the picture without a null check of their own.
ZelH264CodecImage *ZelH264CodecImageConstruct(ZelH264CodecImage *image, ZelUint32 width, ZelUint32 height,
                                              ZelUint16 lumaMargin, ZelUint16 chromaMargin, ZelUint32 extra,
                                              ZelBool flag, ZelUint8 isReference, ZelAllocator *allocator)
{
    if (image == nullptr) return nullptr;
    std::memset(static_cast<void *>(image), 0, sizeof *image);
    if (ZelVideoCodecImageConstruct(&image->image, width, height, lumaMargin, chromaMargin, extra, flag, 0,
                                    allocator) == nullptr)
        return nullptr;
    image->display = 1;
    image->isReference = isReference;
    return image;
}

ZelH264CodecImage *ZelH264CodecImageCreate(ZelUint32 width, ZelUint32 height, ZelUint16 lumaMargin,
                                           ZelUint16 chromaMargin, ZelAllocator *allocator)
{
    auto *image = static_cast<ZelH264CodecImage *>(ZelAllocatorAllocate(allocator, sizeof(ZelH264CodecImage)));
    if (image == nullptr) return nullptr;
    // Sizes are divided as integers, so 1920x1080 gives a 480x270 picture and any remainder is
    // dropped.
    if (ZelH264CodecImageConstruct(image, width / 4, height / 4, lumaMargin, chromaMargin, 0, false, 0, allocator) ==
        nullptr) {
        ZelAllocatorDeallocate(allocator, image, sizeof *image);
        return nullptr;
    }
    return image;
}

void ZelH264CodecImageDestruct(ZelH264CodecImage *image)
{
    if (image == nullptr) return;
    ZelVideoCodecImageDestruct(&image->image);
}

void ZelH264CodecImageDelete(ZelH264CodecImage *image)
{
    if (image == nullptr) return;
    // The allocator is kept inside the record, so it is read out before the record is torn down
    // and released.
    ZelAllocator *allocator = image->image.allocator;
    ZelH264CodecImageDestruct(image);
    ZelAllocatorDeallocate(allocator, image, sizeof *image);
}

void ZelH264CodecImagePad(ZelH264CodecImage *image) { ZelVideoCodecImagePad(&image->image); }

void ZelH264CodecImageResetPadding(ZelH264CodecImage *image)
{
    // isReference, frameNum, picOrderCnt and the hme links are left as they were, so a reused
    // picture keeps them until its next owner writes them.
    image->inUse = 0;
    image->isLongTerm = 0;
    image->refMarked = 0;
    image->baseRefMarked = 0;
    image->nonExisting = 0;
    image->baseRepresentation = nullptr;
    image->display = 1;
    ZelVideoCodecImageResetPadding(&image->image);
}

void ZelH264CodecImageSetCropping(ZelH264CodecImage *image, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                  ZelUint32 right)
{
    ZelVideoCodecImageSetCropOffsets(&image->image, top, bottom, left, right);
}

void ZelH264CodecImageSetVisibleArea(ZelH264CodecImage *image, ZelUint32 width, ZelUint32 height, ZelUint32 x,
                                     ZelUint32 y)
{
    ZelVideoCodecImageSetVisibleWindow(&image->image, width, height, x, y);
}

void ZelH264CodecImageSetFreeFlagChained(ZelH264CodecImage *image, ZelUint8 value)
{
    // The walk ends only at a null hmeImage, so the chain must not loop; a null image does
    // nothing.
    for (ZelH264CodecImage *i = image; i != nullptr; i = i->hmeImage) i->image.isFree = value;
}

ZelBool ZelH264CodecImageIsExclusive(const ZelH264CodecImage *image)
{
    return ZelVideoCodecImageIsFrameExclusive(&image->image);
}

} // extern "C"
