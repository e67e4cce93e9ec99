#include "Video/Vp9/Codec/Common/ZelVp9RefPictures.h"

#include <cstring>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Common/ZelVp9RefPictures";

ZelVideoCodecImage *NewImage(ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    auto *image = static_cast<ZelVideoCodecImage *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoCodecImage)));
    if (image == nullptr) return nullptr;
    if (ZelVideoCodecImageConstruct(image, width, height, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, 0, false, 0, allocator) ==
        nullptr) {
        ZelAllocatorDeallocate(allocator, image, sizeof *image);
        return nullptr;
    }
    return image;
}

void DeleteImage(ZelVideoCodecImage *image, ZelAllocator *allocator)
{
    ZelVideoCodecImageDestruct(image);
    ZelAllocatorDeallocate(allocator, image, sizeof *image);
}

// The first free picture; with exclusive, only one whose video frame nothing else holds.
ZelVideoCodecImage *FirstFree(const ZelVp9PicList *list, bool exclusive)
{
    for (ZelUint32 i = 0; i < list->count; ++i) {
        ZelVideoCodecImage *image = list->images[i];
        if (image == nullptr || image->inUse) continue;
        if (exclusive && !ZelVideoCodecImageIsFrameExclusive(image)) continue;
        return image;
    }
    return nullptr;
}

// One more picture of the first one's size; false, the list as it was, when memory fails.
bool Grow(ZelVp9PicList *list)
{
    if (list->count == 0 || list->count != list->capacity || list->images[0] == nullptr) return false;
    ZelAllocator *a = list->allocator;
    const std::size_t n = list->count;
    auto **images = static_cast<ZelVideoCodecImage **>(ZelAllocatorAllocate(a, (n + 1) * sizeof(ZelVideoCodecImage *)));
    if (images == nullptr) return false;
    ZelVideoCodecImage *image = NewImage(list->images[0]->width, list->images[0]->height, a);
    if (image == nullptr) {
        ZelAllocatorDeallocate(a, images, (n + 1) * sizeof(ZelVideoCodecImage *));
        return false;
    }
    std::memcpy(images, list->images, n * sizeof(ZelVideoCodecImage *));
    images[n] = image;
    ZelAllocatorDeallocate(a, list->images, list->capacity * sizeof(ZelVideoCodecImage *));
    list->images = images;
    list->capacity = ZelUint8(n + 1);
    ++list->count;
    return true;
}

// Hands the picture out for a frame.
void TakeFor(ZelVideoCodecImage *image, ZelUint8 reference, ZelUint32 temporalId, ZelUint8 shown)
{
    ZelVideoCodecImageResetPadding(image);
    // Its quarter-size companion shows the picture it held before.
    if (image->companion != nullptr) image->companion->valid = 0;
    image->reference = reference;
    image->temporalId = temporalId;
    image->temporalLevel = temporalId;
    image->shown = shown;
    image->inUse = 1;
    image->valid = 0;
}

bool InSlots(ZelVideoCodecImage *const slots[ZEL_VP9_REF_SLOTS], const ZelVideoCodecImage *image, int except)
{
    for (int j = 0; j < ZEL_VP9_REF_SLOTS; ++j)
        if (j != except && slots[j] == image) return true;
    return false;
}

template <class T>
bool Take(T *&p, std::size_t bytes, ZelAllocator *allocator)
{
    p = static_cast<T *>(ZelAllocatorAllocate(allocator, bytes));
    return p != nullptr;
}

template <class T>
void Give(T *&p, std::size_t bytes, ZelAllocator *allocator)
{
    if (p != nullptr) ZelAllocatorDeallocate(allocator, p, bytes);
    p = nullptr;
}

// Every working buffer of a tile with its size, in the order they are taken: f(pointer, bytes,
// encoder only).
template <class F>
void ForEachBuffer(ZelVp9EncTile *t, F f)
{
    f(t->block64, 4096, false);
    f(t->block32[0], 1024, false);
    f(t->block32[1], 1024, false);
    f(t->interp, ZEL_VP9_TILE_INTERP_BYTES, false);
    f(t->block64S16, 8192, false);
    f(t->block32S16[0], 2048, false);
    f(t->block32S16[1], 2048, false);
    f(t->coeffY, 8192, false);
    f(t->coeffU, 2048, false);
    f(t->coeffV, 2048, false);
    f(t->block64S16b, 8192, false);
    f(t->predScratch, 4096, true);
    f(t->encBlock32[0], 1024, true);
    f(t->encBlock32[1], 1024, true);
    f(t->interp2, ZEL_VP9_TILE_INTERP_BYTES, true);
    f(t->sbScratch, ZEL_VP9_TILE_SB_SCRATCH_BYTES, true);
}

} // namespace

extern "C" {

ZelVp9PicList *ZelVp9PicListConstruct(ZelVp9PicList *list, ZelUint32 n, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    list->images = nullptr;
    list->count = 0;
    list->sopNum = 0;
    list->capacity = 0;
    list->allocator = allocator;
    ZEL_ASSERT_TEXT(n + 1 <= ZEL_VP9_DEC_MAX_PICS, "n + 1 <= ZEL_VP9_DEC_MAX_PICS", "ZelVp9PicListConstruct", kFile);
    auto **images = static_cast<ZelVideoCodecImage **>(ZelAllocatorAllocate(allocator, (n + 1) * sizeof(ZelVideoCodecImage *)));
    if (images == nullptr) return nullptr;
    for (ZelUint32 i = 0; i <= n; ++i) {
        images[i] = NewImage(width, height, allocator);
        if (images[i] == nullptr) {
            while (i-- > 0) DeleteImage(images[i], allocator);
            ZelAllocatorDeallocate(allocator, images, (n + 1) * sizeof(ZelVideoCodecImage *));
            return nullptr;
        }
    }
    list->images = images;
    list->count = ZelUint8(n + 1);
    list->capacity = list->count;
    return list;
}

void ZelVp9PicListDestruct(ZelVp9PicList *list)
{
    if (list->images != nullptr) {
        for (ZelUint32 i = 0; i < list->count; ++i)
            if (list->images[i] != nullptr) DeleteImage(list->images[i], list->allocator);
        ZelAllocatorDeallocate(list->allocator, list->images, list->capacity * sizeof(ZelVideoCodecImage *));
    }
    list->images = nullptr;
    list->count = 0;
    list->capacity = 0;
}

ZelVideoCodecImage *ZelVp9PicListGetNewImageEnc(ZelVp9PicList *list, ZelUint32 temporalMode, ZelBool reset)
{
    if (reset) {
        list->sopNum = 0;
        for (ZelUint32 i = 0; i < list->count; ++i)
            if (list->images[i] != nullptr) ZelVideoCodecImageResetPadding(list->images[i]);
    }
    ZelUint8 reference = 1;
    ZelUint32 temporalId = 0;
    switch (temporalMode) {
    case 3:
    case 4: {
        // The group of four: T0 and T1 are kept for prediction, the two T2 pictures are not.
        static constexpr ZelUint8 kReference[4] = {1, 0, 1, 0};
        static constexpr ZelUint8 kTemporalId[4] = {0, 2, 1, 2};
        if (list->sopNum > 3) ZelAssertionFailed("x->sopNum == 3", "ZelVp9PicListGetNewImageEnc", kFile, __LINE__);
        reference = kReference[list->sopNum];
        temporalId = kTemporalId[list->sopNum];
        list->sopNum = ZelUint8((list->sopNum + 1) & 3);
        break;
    }
    case 2:
        reference = list->sopNum == 0 ? 1 : 0;
        temporalId = list->sopNum;
        list->sopNum = ZelUint8(~list->sopNum & 1);
        break;
    case 1: list->sopNum = 1; break;
    default: list->sopNum = 0; break;
    }
    ZelVideoCodecImage *image = FirstFree(list, true);
    if (image != nullptr) TakeFor(image, reference, temporalId, 1);
    return image;
}

ZelVideoCodecImage *ZelVp9PicListGetNewImageDec(ZelVp9PicList *list, ZelUint32 temporalId, ZelUint32 timestampTag, ZelUint8 shown)
{
    ZelVideoCodecImage *image = FirstFree(list, true);
    if (image == nullptr && list->count < ZEL_VP9_DEC_MAX_PICS && Grow(list)) image = FirstFree(list, true);
    // At the bound, a picture whose frame is still shown elsewhere is better than none.
    if (image == nullptr) image = FirstFree(list, false);
    if (image == nullptr) return nullptr;
    TakeFor(image, 1, temporalId, shown);
    image->timestampTag = timestampTag;
    return image;
}

void ZelVp9RefSlotsUpdate(ZelVideoCodecImage *slots[ZEL_VP9_REF_SLOTS], ZelVideoCodecImage *current, ZelUint8 refreshFrameFlags,
                          ZelVideoCodecImage **keep, ZelUint32 *keepCount, ZelAllocator *allocator)
{
    current->valid = 1;
    if (refreshFrameFlags == 0) {
        ZelVideoCodecImageResetPadding(current);
        return;
    }
    for (int i = 0; i < ZEL_VP9_REF_SLOTS; ++i) {
        if (((refreshFrameFlags >> i) & 1) == 0) continue;
        ZelVideoCodecImage *old = slots[i];
        slots[i] = current;
        // A picture that leaves its last slot is free again; one that stays in another slot, or
        // that the frame refreshes into this slot once more, is still a reference.
        if (old == nullptr || old == current || InSlots(slots, old, i)) continue;
        ZelVideoCodecImageResetPadding(old);
        if (keep == nullptr || keepCount == nullptr) continue;
        for (ZelUint32 k = 0; k < *keepCount; ++k) {
            if (keep[k] != old) continue;
            DeleteImage(old, allocator);
            for (ZelUint32 m = k + 1; m < *keepCount; ++m) keep[m - 1] = keep[m];
            keep[--*keepCount] = nullptr;
            break;
        }
    }
}

ZelInt32 ZelVp9RefSlotsGetRefPics(ZelVideoCodecImage *refs[3], ZelVideoCodecImage *const slots[ZEL_VP9_REF_SLOTS],
                                  const ZelUint8 refFrameIdx[3])
{
    for (int k = 0; k < 3; ++k) {
        ZelVideoCodecImage *p = slots[refFrameIdx[k] & 7];
        if (p == nullptr || !p->valid) return ZEL_VP9_STATUS_MissingRefPic;
        refs[k] = p;
        if (!p->padded) ZelVideoCodecImagePad(p);
    }
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9PicListReleaseKeepingRefs(ZelVp9PicList *list, ZelVideoCodecImage *const slots[ZEL_VP9_REF_SLOTS],
                                     ZelVideoCodecImage **keep, ZelUint32 *keepCount)
{
    if (list == nullptr || list->images == nullptr || list->count == 0) return;
    for (ZelUint32 i = 0; i < list->count; ++i) {
        ZelVideoCodecImage *image = list->images[i];
        list->images[i] = nullptr;
        if (image == nullptr) continue;
        if (InSlots(slots, image, -1)) {
            ZEL_ASSERT_TEXT(*keepCount < ZEL_VP9_REF_SLOTS, "*keepCount < 8", "ZelVp9PicListReleaseKeepingRefs", kFile);
            keep[(*keepCount)++] = image;
        } else {
            DeleteImage(image, list->allocator);
        }
    }
    list->count = 0;
}

ZelInt32 ZelVp9PicListConstructCompanions(ZelVp9PicList *list)
{
    for (ZelUint32 i = 0; i < list->count; ++i) {
        ZelVideoCodecImage *image = list->images[i];
        ZelVideoCodecImage *companion =
            ZelVideoCodecImageCreate(image->width, image->height, ZEL_VP9_LUMA_MARGIN, ZEL_VP9_CHROMA_MARGIN, list->allocator);
        if (companion == nullptr) {
            ZelVp9PicListDestructCompanions(list);
            return ZEL_VP9_STATUS_MemoryAllocation;
        }
        image->companion = companion;
        companion->companionOf = image;
    }
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9PicListDestructCompanions(ZelVp9PicList *list)
{
    for (ZelUint32 i = 0; i < list->count; ++i) {
        ZelVideoCodecImage *image = list->images[i];
        if (image == nullptr || image->companion == nullptr) continue;
        ZelVideoCodecImageDelete(image->companion);
        image->companion = nullptr;
    }
}

ZelVp9EncTile *ZelVp9EncTileConstruct(ZelVp9EncTile *tile, ZelBool encoder, ZelUint32 bsBufSize, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(tile), 0, sizeof *tile);
    tile->allocator = allocator;
    tile->interpSide = ZEL_VP9_TILE_INTERP_SIDE;
    bool ok = true;
    ForEachBuffer(tile, [&](auto *&p, std::size_t bytes, bool encoderOnly) {
        if (ok && (encoder || !encoderOnly)) ok = Take(p, bytes, allocator);
    });
    ZelUint8 *buffer = nullptr;
    if (ok && bsBufSize > 0) {
        ok = Take(buffer, bsBufSize, allocator);
        if (ok) tile->allocatedBsBufSize = bsBufSize;
    }
    ZelBitstreamConstruct(&tile->bs, buffer, buffer != nullptr ? bsBufSize : 0, 1);
    if (!ok) {
        ZelVp9EncTileDestruct(tile);
        return nullptr;
    }
    return tile;
}

void ZelVp9EncTileDestruct(ZelVp9EncTile *tile)
{
    ZelAllocator *a = tile->allocator;
    ForEachBuffer(tile, [&](auto *&p, std::size_t bytes, bool) { Give(p, bytes, a); });
    if (tile->allocatedBsBufSize > 0) Give(tile->bs.buf, tile->allocatedBsBufSize, a);
    tile->allocatedBsBufSize = 0;
    ZelBitstreamConstruct(&tile->bs, nullptr, 0, 1);
}

void ZelVp9EncTileClearLeftContext(ZelVp9EncTile *tile)
{
    std::memset(tile->leftPartitionCtx, 0, sizeof tile->leftPartitionCtx);
    std::memset(tile->leftSegPredCtx, 0, sizeof tile->leftSegPredCtx);
    std::memset(tile->leftNonzeroY, 0, sizeof tile->leftNonzeroY);
    std::memset(tile->leftNonzeroU, 0, sizeof tile->leftNonzeroU);
    std::memset(tile->leftNonzeroV, 0, sizeof tile->leftNonzeroV);
}

ZelVp9EncTileScratch *ZelVp9EncTileScratchConstruct(ZelVp9EncTileScratch *scratch) { return scratch; }

void ZelVp9EncTileScratchDestruct(ZelVp9EncTileScratch *) {}

} // extern "C"
