/*
 * Builds, crops, pads and releases codec pictures. The 8-bit constructor gives an I420 frame a
 * plane layout with margins, then reads buffers, origins and pitches back, since the frame may
 * settle on wider pitches; the padding loops work from these cached values. The 16-bit path has no
 * frame and counts its own buffers in elements. Construction overwrites a record without releasing
 * what it held, so the record must own nothing at that point. Memory is given back by way of the
 * allocator and sizes kept in the record, so these have to stay unchanged until destruction.
 */
#include "Video/CodecCommon/ZelVideoCodecImage.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "Os/ZelAssert.h"
#include "Os/ZelProperties.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Common/ZelVideoDsp.h"

namespace {

constexpr const char *kFile = "Video/CodecCommon/ZelVideoCodecImage";
// Packed with the first character in the lowest byte, the order IsI420 compares against.
constexpr ZelUint kFourCcI420 = ZelUint('I') | ZelUint('4') << 8 | ZelUint('2') << 16 | ZelUint('0') << 24;

bool IsI420(const ZelVideoFrame *frame)
{
    return ZelMediaFormatToFourCC(&ZelVideoFrameGetImpl(frame)->base.format) == kFourCcI420;
}

// A zeroed record owns nothing: no frame, no blocks and ownsS16Planes false, so destructing it
// frees nothing. The failure paths end here for that reason.
void ZeroRecord(ZelVideoCodecImage *image)
{
    std::memset(static_cast<void *>(image), 0, sizeof *image);
}

// Clearing comes first so that a failure path can tell from the null pointers what was already
// allocated. The visible window begins as the whole picture at 0,0.
void StartRecord(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    ZeroRecord(image);
    image->shown = 1;
    image->allocator = allocator;
    image->width = width;
    image->height = height;
    image->visibleWidth = width;
    image->visibleHeight = height;
}

// Needs the allocator still in the record, so it has to run before ZeroRecord. The handle is
// destructed before its memory goes back, and the cleared pointer makes a second call do nothing.
void FreeFrame(ZelVideoCodecImage *image)
{
    if (image->frame == nullptr) return;
    ZelVideoFrameDestruct(image->frame);
    ZelAllocatorDeallocate(image->allocator, image->frame, sizeof *image->frame);
    image->frame = nullptr;
}

// Counts elements, not bytes, and serves both allocation and release. A 9 x 5 image with luma
// margin 2 has pitch 13 and 13 * (5 + 4) = 117 elements.
ZelSizeT S16LumaElements(const ZelVideoCodecImage *image)
{
    return ZelSizeT(image->lumaPitch) * (image->height + 2u * image->lumaMargin);
}

// The chroma height rounds down here, unlike the 8-bit planes, which round up. Height 5 with
// margin 1 and pitch 6 gives 6 * (2 + 2) = 24 elements for each chroma plane.
ZelSizeT S16ChromaElements(const ZelVideoCodecImage *image)
{
    return ZelSizeT(image->chromaPitch) * (image->height / 2 + 2u * image->chromaMargin);
}

// Also cleans up after a partly failed construction, hence the test of each buffer. The sizes are
// worked out again from pitch, height and margins, which must still be those used for allocating.
void FreeS16(ZelVideoCodecImage *image)
{
    if (!image->ownsS16Planes) return;
    const ZelSizeT luma = S16LumaElements(image) * sizeof(ZelInt16);
    const ZelSizeT chroma = S16ChromaElements(image) * sizeof(ZelInt16);
    if (image->lumaBufferS16 != nullptr) ZelAllocatorDeallocate(image->allocator, image->lumaBufferS16, luma);
    if (image->uBufferS16 != nullptr) ZelAllocatorDeallocate(image->allocator, image->uBufferS16, chroma);
    if (image->vBufferS16 != nullptr) ZelAllocatorDeallocate(image->allocator, image->vBufferS16, chroma);
    image->lumaBufferS16 = image->uBufferS16 = image->vBufferS16 = nullptr;
    image->ownsS16Planes = false;
}

// Buffers, origins and pitches as the frame has them now.
void ReadPlanes(ZelVideoCodecImage *image, const ZelVideoFrame *frame)
{
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    // Starting from null means that a plane the frame lacks ends up with a null buffer and origin
    // instead of a stale pointer; its pitch becomes 0 below.
    ZelUint8 *buffers[3] = {};
    ZelUint8 *origins[3] = {};
    for (ZelUint32 i = 0; i < 3 && i < impl->numPlanes; ++i) {
        buffers[i] = impl->planes[i].buffer;
        origins[i] = buffers[i] != nullptr ? buffers[i] + impl->planes[i].offset : nullptr;
    }
    image->lumaBuffer = buffers[0];
    image->uBuffer = buffers[1];
    image->vBuffer = buffers[2];
    image->lumaOrigin = origins[0];
    image->uOrigin = origins[1];
    image->vOrigin = origins[2];
    image->lumaPitch = impl->numPlanes > 0 ? impl->planes[0].pitch : 0;
    // One pitch serves both chroma planes and is taken from U, so V must have the same.
    image->chromaPitch = impl->numPlanes > 1 ? impl->planes[1].pitch : 0;
}

void SetLumaPadding(ZelVideoCodecImage *image, ZelUint value)
{
    // The order matters: IsI420 reads the format through the frame's implementation, so the handle
    // and its object are tested first. Images without such a frame skip the property silently.
    if (image->frame == nullptr || image->frame->base.sp.object == nullptr || !IsI420(image->frame)) return;
    ZelPropertiesSetUintCStr(&ZelVideoFrameGetImpl(image->frame)->base.properties, ZEL_VIDEOFRAME_PROPERTY_LUMA_PADDING,
                             value, true);
}

// Takes left and top in coordinates of the whole picture. Moving the left edge from 2 to 4 asks
// the frame for a crop of 2. The differences are unsigned, so an edge left of or above the present
// window wraps to a huge offset.
void SetWindow(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height, ZelUint32 left, ZelUint32 top)
{
    if (image->frame == nullptr) return;
    // The crop is relative to the frame's current first visible sample.
    if (!ZelVideoFrameCrop(image->frame, width, height, left - image->visibleLeft, top - image->visibleTop)) return;
    // Stored only once the frame has accepted the crop, so that these fields and the frame's
    // window keep agreeing. The cached origins are left alone and still address the whole picture.
    image->visibleWidth = width;
    image->visibleHeight = height;
    image->visibleLeft = left;
    image->visibleTop = top;
}

} // namespace

extern "C" {

// Works in stages: record, frame handle, frame planes, then the optional block array. A failing
// stage releases what the earlier ones took and leaves the record zeroed, so the caller has
// nothing to destruct after a null result.
ZelVideoCodecImage *ZelVideoCodecImageConstruct(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height,
                                                ZelUint16 lumaMargin, ZelUint16 chromaMargin, ZelUint32 blockCount,
                                                ZelBool shortBlocks, ZelUint8 value, ZelAllocator *allocator)
{
    if (image == nullptr) return nullptr;
    StartRecord(image, width, height, allocator);
    image->value = value;

    auto *frame = static_cast<ZelVideoFrame *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoFrame)));
    if (frame == nullptr) {
        ZeroRecord(image);
        return nullptr;
    }
    const ZelUint32 m = lumaMargin;
    const ZelUint32 c = chromaMargin;
    // Rounded up so that an odd last column or row still has chroma: 9 x 7 luma gets 5 x 4 chroma.
    const ZelUint32 cw = (width + 1) / 2;
    const ZelUint32 ch = (height + 1) / 2;
    ZelVideoPlane planes[3] = {};
    planes[0].width = width;
    planes[0].height = height;
    // For 100 x 50 with margin 32 this asks for pitch 164, size 164 * 114 = 18696 and offset 32 +
    // 32 * 164 = 5280, the first picture sample after 32 margin rows and 32 margin columns.
    planes[0].pitch = width + 2 * m;
    planes[0].size = planes[0].pitch * (height + 2 * m);
    planes[0].offset = m + m * planes[0].pitch;
    for (int i = 1; i < 3; ++i) {
        planes[i].width = cw;
        planes[i].height = ch;
        planes[i].pitch = cw + 2 * c;
        planes[i].size = planes[i].pitch * (ch + 2 * c);
        planes[i].offset = c + c * planes[i].pitch;
    }
    for (auto &p : planes) p.pixelStride = 1;
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromUint(&i420, kFourCcI420);
    const bool made = ZelVideoFrameConstruct(frame, &i420, width, height, planes, 3, nullptr, allocator) != nullptr;
    // The format was needed only for the call above; releasing it before the test covers success
    // and failure alike.
    ZelMediaFormatDestruct(&i420);
    if (!made) {
        // No frame was constructed in the handle, so only its memory goes back. The later failures
        // have a live frame and go through FreeFrame.
        ZelAllocatorDeallocate(allocator, frame, sizeof *frame);
        ZeroRecord(image);
        return nullptr;
    }
    image->frame = frame;
    // Read from the frame and not from the planes array, because the frame may have changed pitch
    // and offset.
    ReadPlanes(image, frame);
    if (image->lumaBuffer == nullptr || image->lumaOrigin == nullptr) {
        FreeFrame(image);
        ZeroRecord(image);
        return nullptr;
    }
    // A count of 0 leaves blocks null and both stored sizes 0, which destruction takes as no
    // array.
    if (blockCount != 0) {
        const ZelUint32 bytes = shortBlocks ? ZEL_VIDEO_CODEC_IMAGE_SHORT_BLOCK_BYTES : ZEL_VIDEO_CODEC_IMAGE_BLOCK_BYTES;
        image->blocks = ZelAllocatorAllocate(allocator, ZelSizeT(blockCount) * bytes);
        if (image->blocks == nullptr) {
            FreeFrame(image);
            ZeroRecord(image);
            return nullptr;
        }
        std::memset(image->blocks, 0, ZelSizeT(blockCount) * bytes);
        // Kept because deallocation needs the exact byte size: 6 long records are 6 * 64 = 384
        // bytes.
        image->blockCount = blockCount;
        image->blockBytes = bytes;
    }
    image->lumaMargin = lumaMargin;
    image->chromaMargin = chromaMargin;
    return image;
}

// With no planes to read, the pitches are set from the width and the cached origins stay null.
ZelVideoCodecImage *ZelVideoCodecImageConstructEmpty(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height,
                                                     ZelAllocator *allocator)
{
    if (image == nullptr) return nullptr;
    StartRecord(image, width, height, allocator);
    image->lumaPitch = width;
    image->chromaPitch = width / 2;
    auto *frame = static_cast<ZelVideoFrame *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoFrame)));
    if (frame == nullptr || ZelVideoFrameConstructDefault(frame, allocator) == nullptr) {
        // Two failures meet here: no handle memory, or a handle whose frame could not be
        // constructed. Only the second has memory to return.
        if (frame != nullptr) ZelAllocatorDeallocate(allocator, frame, sizeof *frame);
        ZeroRecord(image);
        return nullptr;
    }
    image->frame = frame;
    return image;
}

// Without an allocator or owned memory, destructing such a record merely clears it.
void ZelVideoCodecImageConstructHeader(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height)
{
    if (image == nullptr) return;
    StartRecord(image, width, height, nullptr);
    image->lumaPitch = width;
    image->chromaPitch = width / 2;
}

ZelVideoCodecImage *ZelVideoCodecImageConstructS16(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height,
                                                   ZelUint16 lumaMargin, ZelUint16 chromaMargin,
                                                   ZelAllocator *allocator)
{
    if (image == nullptr) return nullptr;
    StartRecord(image, width, height, allocator);
    image->lumaMargin = lumaMargin;
    image->chromaMargin = chromaMargin;
    image->lumaPitch = width + 2u * lumaMargin;
    image->chromaPitch = width / 2 + 2u * chromaMargin;
    // Set before the first allocation, because FreeS16 returns at once without it and a partial
    // failure would then leak.
    image->ownsS16Planes = true;
    const ZelSizeT luma = S16LumaElements(image) * sizeof(ZelInt16);
    const ZelSizeT chroma = S16ChromaElements(image) * sizeof(ZelInt16);
    image->lumaBufferS16 = static_cast<ZelInt16 *>(ZelAllocatorAllocate(allocator, luma));
    if (image->lumaBufferS16 != nullptr)
        image->uBufferS16 = static_cast<ZelInt16 *>(ZelAllocatorAllocate(allocator, chroma));
    if (image->uBufferS16 != nullptr)
        image->vBufferS16 = static_cast<ZelInt16 *>(ZelAllocatorAllocate(allocator, chroma));
    // Each plane is tried only if the one before it succeeded, so a null V buffer stands for a
    // failure of any of the three.
    if (image->vBufferS16 == nullptr) {
        FreeS16(image);
        ZeroRecord(image);
        return nullptr;
    }
    // Pointer steps are elements. Width 9 and margin 2 give pitch 13 and an origin 2 * 13 + 2 = 28
    // elements into the buffer.
    image->lumaOriginS16 = image->lumaBufferS16 + std::ptrdiff_t(lumaMargin) * image->lumaPitch + lumaMargin;
    const std::ptrdiff_t chromaOffset = std::ptrdiff_t(chromaMargin) * image->chromaPitch + chromaMargin;
    image->uOriginS16 = image->uBufferS16 + chromaOffset;
    image->vOriginS16 = image->vBufferS16 + chromaOffset;
    return image;
}

// The divisions drop remainders, so 1283 x 722 becomes 320 x 180. The margins are used as given
// and not divided.
ZelVideoCodecImage *ZelVideoCodecImageCreate(ZelUint32 width, ZelUint32 height, ZelUint16 lumaMargin,
                                             ZelUint16 chromaMargin, ZelAllocator *allocator)
{
    auto *image = static_cast<ZelVideoCodecImage *>(ZelAllocatorAllocate(allocator, sizeof(ZelVideoCodecImage)));
    if (image == nullptr) return nullptr;
    if (ZelVideoCodecImageConstruct(image, width / 4, height / 4, lumaMargin, chromaMargin, 0, false, 0, allocator) ==
        nullptr) {
        // Uses the parameter, since the failed constructor has already zeroed the allocator in the
        // record.
        ZelAllocatorDeallocate(allocator, image, sizeof *image);
        return nullptr;
    }
    return image;
}

// Frame, 16-bit planes and blocks are released while allocator and sizes are still readable;
// clearing comes last. The 8-bit buffers are not freed separately, as they belong to the frame. A
// second call finds a zeroed record and does nothing.
void ZelVideoCodecImageDestruct(ZelVideoCodecImage *image)
{
    if (image == nullptr) return;
    FreeS16(image);
    FreeFrame(image);
    if (image->blocks != nullptr)
        ZelAllocatorDeallocate(image->allocator, image->blocks, ZelSizeT(image->blockCount) * image->blockBytes);
    ZeroRecord(image);
}

void ZelVideoCodecImageDelete(ZelVideoCodecImage *image)
{
    if (image == nullptr) return;
    // Fetched first because destruction clears the record. The record's own memory must have come
    // from this same allocator, as it does in ZelVideoCodecImageCreate.
    ZelAllocator *allocator = image->allocator;
    ZelVideoCodecImageDestruct(image);
    ZelAllocatorDeallocate(allocator, image, sizeof *image);
}

// Leaves the image's own frame, margins and visible window as they were, and takes no reference to
// the given frame.
void ZelVideoCodecImageSetPtrsFromVideoFrame(ZelVideoCodecImage *image, const ZelVideoFrame *frame)
{
    ZEL_ASSERT_TEXT(IsI420(frame), "ZelMediaFormatToFourCC(ZelVideoFrameGetFormat(src)) == ZEL_MEDIAFORMAT_I420",
                    "ZelVideoCodecImageSetPtrsFromVideoFrame", kFile);
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    ZelUint8 *luma = image->lumaBuffer;
    ZelUint8 *u = image->uBuffer;
    ZelUint8 *v = image->vBuffer;
    ReadPlanes(image, frame);
    // Only the origins, size and pitches are the frame's; the image keeps its own buffers.
    image->lumaBuffer = luma;
    image->uBuffer = u;
    image->vBuffer = v;
    image->width = impl->width;
    image->height = impl->height;
}

// A shallow copy: the destination gains no ownership, so its origins are good only while the
// source's planes exist. Its buffers, frame, margins and window stay its own.
void ZelVideoCodecImageCopyPlanePointers(ZelVideoCodecImage *destination, const ZelVideoCodecImage *source)
{
    destination->lumaOrigin = source->lumaOrigin;
    destination->uOrigin = source->uOrigin;
    destination->vOrigin = source->vOrigin;
    destination->width = source->width;
    destination->height = source->height;
    destination->lumaPitch = source->lumaPitch;
    destination->chromaPitch = source->chromaPitch;
}

void ZelVideoCodecImageSetVisibleWindow(ZelVideoCodecImage *image, ZelUint32 width, ZelUint32 height, ZelUint32 left,
                                        ZelUint32 top)
{
    SetWindow(image, width, height, left, top);
}

void ZelVideoCodecImageSetCropOffsets(ZelVideoCodecImage *image, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                      ZelUint32 right)
{
    // Offsets double because one 4:2:0 chroma sample covers two luma samples each way. On 100 x
    // 50, top 1, bottom 2, left 2 and right 1 give a 94 x 44 window at 4,2.
    const ZelUint32 l = 2 * left;
    const ZelUint32 t = 2 * top;
    const ZelUint32 w = image->width - 2 * left - 2 * right;
    const ZelUint32 h = image->height - 2 * top - 2 * bottom;
    if (w == image->visibleWidth && h == image->visibleHeight && l == image->visibleLeft && t == image->visibleTop)
        return;
    SetWindow(image, w, h, l, t);
}

void ZelVideoCodecImageSetRotation(ZelVideoCodecImage *image, ZelUint degrees)
{
    if (image->frame == nullptr) return;
    // Only the low 16 bits count, so 0x10000 + 90 sets 90.
    ZelVideoFrameSetRotation(image->frame, degrees & 0xFFFFu);
}

// A count of 1 means that the image's handle is the sole one. Without a frame or a reference count
// the answer is false.
ZelBool ZelVideoCodecImageIsFrameExclusive(const ZelVideoCodecImage *image)
{
    return image->frame != nullptr && image->frame->base.sp.ref != nullptr &&
           ZelSharedPtrRefCountGetUseCount(image->frame->base.sp.ref) == 1;
}

ZelBool ZelVideoCodecImageMakeWritable(ZelVideoCodecImage *image)
{
    if (image->frame == nullptr || !ZelVideoFrameMakeWritable(image->frame)) return false;
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(image->frame);
    // Making a shared frame writable can move its samples to new memory, so origins cached earlier
    // would still point into the other holder's planes.
    image->lumaOrigin = impl->planes[0].buffer + impl->planes[0].offset;
    image->uOrigin = impl->planes[1].buffer + impl->planes[1].offset;
    image->vOrigin = impl->planes[2].buffer + impl->planes[2].offset;
    return true;
}

// The origin is the first picture sample, and the margin must exist in memory around it. The side
// margins are filled whatever padTop and padBottom say.
void ZelVideoCodecImagePadPlane(ZelUint8 *origin, ZelUint32 pitch, ZelUint32 width, ZelUint32 height, ZelBool padTop,
                                ZelBool padBottom, ZelUint32 margin)
{
    if (margin == 0 || width == 0 || height == 0) return;
    const auto p = std::ptrdiff_t(pitch);
    const auto n = std::ptrdiff_t(margin);
    // Sides first, so that the whole-row copies take the corner samples into the corners.
    ZelPadRowsHorizontal(origin, origin - n, ZelInt32(pitch), margin, height);
    ZelPadRowsHorizontal(origin + width - 1, origin + width, ZelInt32(pitch), margin, height);
    // Copies whole rows of pitch bytes, beginning at the left margin. The target starts margin
    // rows higher, so the copies end just above row 0.
    if (padTop) ZelPadRowsVertical(origin - n, origin - n - n * p, ZelInt32(pitch), pitch, margin);
    if (padBottom) {
        // Left margin of the last picture row. With height 3, pitch 10 and margin 2 that is origin
        // + 18, and the copies start one pitch below.
        ZelUint8 *last = origin - n + std::ptrdiff_t(height - 1) * p;
        ZelPadRowsVertical(last, last + p, ZelInt32(pitch), pitch, margin);
    }
}

// Pads around the full width and height, not the visible window, so cropping does not change which
// samples are replicated.
void ZelVideoCodecImagePad(ZelVideoCodecImage *image)
{
    if (image->lumaMargin != 0)
        ZelVideoCodecImagePadPlane(image->lumaOrigin, image->lumaPitch, image->width, image->height, true, true,
                                   image->lumaMargin);
    if (image->chromaMargin != 0) {
        const ZelUint32 cw = (image->width + 1) / 2;
        const ZelUint32 ch = (image->height + 1) / 2;
        ZelVideoCodecImagePadPlane(image->uOrigin, image->chromaPitch, cw, ch, true, true, image->chromaMargin);
        ZelVideoCodecImagePadPlane(image->vOrigin, image->chromaPitch, cw, ch, true, true, image->chromaMargin);
    }
    // Follows luma alone: with luma margin 0 and chroma margin 6 the chroma is padded, yet this
    // stays false and the property is set to 0.
    image->padded = image->lumaMargin != 0;
    SetLumaPadding(image, image->lumaMargin);
}

// Changes only state and the frame's property; the samples already in the margins stay.
void ZelVideoCodecImageResetPadding(ZelVideoCodecImage *image)
{
    image->paddingState = 0;
    image->valid = 0;
    image->paddingExtra = 0;
    image->padded = false;
    image->inUse = 0;
    image->shown = 1;
    SetLumaPadding(image, 0);
}

// Fills one element on every side whatever chromaMargin is, so the margin has to be at least 1.
// The halves round down, as in the 16-bit allocation.
void ZelVideoCodecImagePadS16Chroma(ZelVideoCodecImage *image)
{
    const ZelUint32 w = image->width / 2;
    const ZelUint32 h = image->height / 2;
    if (w == 0 || h == 0) return;
    const auto p = std::ptrdiff_t(image->chromaPitch);
    for (ZelInt16 *o : {image->uOriginS16, image->vOriginS16}) {
        for (ZelUint32 r = 0; r < h; ++r) {
            ZelInt16 *row = o + std::ptrdiff_t(r) * p;
            row[-1] = row[0];
            row[w] = row[w - 1];
        }
        // The rows already have their side elements, so copying w + 2 elements from one left of
        // the origin fills the corners too.
        std::memcpy(o - p - 1, o - 1, (w + 2) * sizeof(ZelInt16));
        std::memcpy(o + std::ptrdiff_t(h) * p - 1, o + std::ptrdiff_t(h - 1) * p - 1, (w + 2) * sizeof(ZelInt16));
    }
}

// Starts at the given image, so images earlier in the chain keep their flag. Null does nothing,
// and the chain has to end in null for the loop to stop.
void ZelVideoCodecImageSetFreeFlagChained(ZelVideoCodecImage *image, ZelUint8 value)
{
    for (ZelVideoCodecImage *i = image; i != nullptr; i = i->next) i->isFree = value;
}

} // extern "C"
