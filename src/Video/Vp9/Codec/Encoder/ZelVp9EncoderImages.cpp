/*
 * Creates and destroys codec images held by pointer. Each constructor allocates the record first
 * and then builds the image in it, handing the record back when that second step fails, so the
 * caller gets either a finished image or null.
 */
#include "Video/Vp9/Codec/Encoder/ZelVp9EncoderImages.h"

#include <cstring>

extern "C" {

ZelVideoCodecImage *ZelVp9EncImageNew_(ZelUint32 width, ZelUint32 height, ZelUint16 lumaMargin, ZelUint16 chromaMargin,
                                       ZelAllocator *allocator)
{
    auto *image = static_cast<ZelVideoCodecImage *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoCodecImage)));
    if (image == nullptr) return nullptr;
    if (ZelVideoCodecImageConstruct(image, width, height, lumaMargin, chromaMargin, 0, false, 0, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, image, sizeof *image);
        return nullptr;
    }
    return image;
}

ZelVideoCodecImage *ZelVp9EncImageNewEmpty_(ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    auto *image = static_cast<ZelVideoCodecImage *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoCodecImage)));
    if (image == nullptr) return nullptr;
    if (ZelVideoCodecImageConstructEmpty(image, width, height, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, image, sizeof *image);
        return nullptr;
    }
    return image;
}

void ZelVp9EncImageDelete_(ZelVideoCodecImage **image, ZelAllocator *allocator)
{
    if (*image == nullptr) return;
    // The contents go first, because the destructor still needs the record. The record's size is
    // the one it was allocated with, and clearing the pointer afterwards makes a second call do
    // nothing.
    ZelVideoCodecImageDestruct(*image);
    ZelAllocatorDeallocate(allocator, *image, sizeof **image);
    *image = nullptr;
}

} // extern "C"
