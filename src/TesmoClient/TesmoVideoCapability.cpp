/*
 * Keeps the public records of what a camera can capture, and resizes video frames to an asked
 * size. A capability owns a vector of interval ranges and each range owns a vector of formats, so
 * copying, assigning and destructing pass down through the vector traits to the innermost list.
 * Capturer capabilities are turned into such records range by range and appended to the caller's
 * vector. Resizing stands apart from the records: a frame is first converted with its own
 * properties applied, then a plan made from plain numbers gives the crop and scale for a second
 * conversion.
 */
#include "TesmoClient/TesmoVideoCapability.h"

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoMediaFormatInternal.h"
#include "TesmoClient/Internal/TesmoVideoCapabilityInternal.h"
#include "Utils/ZelLayoutMaker.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/Common/ZelVideoFrameConvert.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoVideoCapability";

// Edges beyond this are no picture any capturer, encoder or window makes: a plan for them is
// refused instead of asking for gigabytes.
constexpr ZelUint32 kMaxEdge = 16384;

// Tells the vector code how to handle its elements. The functions return the object or null, and
// the conversion to bool turns null into false, so a range that could not be copied is reported as
// a failure.
struct RangeTraits {
    using Type = TesmoVideoFrameIntervalRange;
    static bool Copy(Type *slot, const Type *src) { return TesmoVideoFrameIntervalRangeConstructCopy(slot, src); }
    static bool Assign(Type *x, const Type *src) { return TesmoVideoFrameIntervalRangeAssign(x, src); }
    static void Destroy(Type *x) { TesmoVideoFrameIntervalRangeDestruct(x); }
};

// Copying a capability copies its vector of ranges, which goes through RangeTraits for each range;
// a failure at the innermost format list thus comes back up as false here.
struct CapabilityTraits {
    using Type = TesmoVideoCapability;
    static bool Copy(Type *slot, const Type *src) { return TesmoVideoCapabilityConstructCopy(slot, src); }
    static bool Assign(Type *x, const Type *src) { return TesmoVideoCapabilityAssign(x, src); }
    static void Destroy(Type *x) { TesmoVideoCapabilityDestruct(x); }
};

// Rounds down to an even number by clearing the lowest bit: 721 gives 720, 720 stays, 1 gives 0.
// Formats such as I420, with chroma at half width and height, need even edges. The result can be
// 0, which callers have to check for.
constexpr ZelUint32 Even(ZelUint64 v) { return static_cast<ZelUint32>(v & ~ZelUint64(1)); }

void PixelSize(const ZelVideoFrame *frame, ZelSizeT *w, ZelSizeT *h)
{
    if (ZelVideoFrameGetPixelSize(frame, w, h)) return;
    // When the frame reports no pixel size, the width and height stored in its implementation are
    // used instead, so the caller needs no failure path.
    const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
    *w = impl->width;
    *h = impl->height;
}

} // namespace

// The traits only need the declarations in the header, so these can stand ahead of the functions
// they call. The conversion code below relies on the PushBack functions they provide.
ZEL_VECTOR_DEFINE(TesmoVideoFrameIntervalRange, RangeTraits, "TesmoClient/TesmoVideoCapability")
ZEL_VECTOR_DEFINE(TesmoVideoCapability, CapabilityTraits, "TesmoClient/TesmoVideoCapability")

extern "C" {

TesmoVideoFrameIntervalRange *TesmoVideoFrameIntervalRangeConstruct(TesmoVideoFrameIntervalRange *range,
                                                                    ZelInt64 begin, ZelInt64 end, ZelInt64 step,
                                                                    ZelAllocator *allocator)
{
    range->allocator = allocator;
    range->range.begin = begin;
    range->range.end = end;
    range->step = step;
    ZelVector_TesmoMediaFormatConstruct(&range->formats, allocator);
    return range;
}

TesmoVideoFrameIntervalRange *TesmoVideoFrameIntervalRangeConstructCopy(TesmoVideoFrameIntervalRange *range,
                                                                        const TesmoVideoFrameIntervalRange *other)
{
    // The format list is the one step that can fail, so it comes first: on null no other field has
    // been written and there is nothing to destruct.
    if (ZelVector_TesmoMediaFormatConstructCopy(&range->formats, &other->formats) == nullptr) return nullptr;
    range->allocator = other->allocator;
    range->range = other->range;
    range->step = other->step;
    return range;
}

TesmoVideoFrameIntervalRange *TesmoVideoFrameIntervalRangeAssign(TesmoVideoFrameIntervalRange *range,
                                                                 const TesmoVideoFrameIntervalRange *other)
{
    if (range == other) return range;
    // Done before the plain fields, so a failed assignment leaves range and step as they were. The
    // target keeps its own allocator, whereas ConstructCopy takes over the one of the source.
    if (ZelVector_TesmoMediaFormatAssign(&range->formats, &other->formats) == nullptr) return nullptr;
    range->range = other->range;
    range->step = other->step;
    return range;
}

void TesmoVideoFrameIntervalRangeDestruct(TesmoVideoFrameIntervalRange *range)
{
    ZelVector_TesmoMediaFormatDestruct(&range->formats);
}

// The pointer leads into the record itself: it is valid until the range is destructed, and the
// caller must not free it.
const TesmoTimeRange *TesmoVideoFrameIntervalRangeGetRange(const TesmoVideoFrameIntervalRange *range)
{
    return &range->range;
}

ZelInt64 TesmoVideoFrameIntervalRangeGetStep(const TesmoVideoFrameIntervalRange *range) { return range->step; }

const ZelVector_TesmoMediaFormat *TesmoVideoFrameIntervalRangeGetFormats(const TesmoVideoFrameIntervalRange *range)
{
    return &range->formats;
}

TesmoVideoCapability *TesmoVideoCapabilityConstruct(TesmoVideoCapability *capability, ZelUint32 width,
                                                    ZelUint32 height, ZelAllocator *allocator)
{
    capability->allocator = allocator;
    capability->width = width;
    capability->height = height;
    ZelVector_TesmoVideoFrameIntervalRangeConstruct(&capability->ranges, allocator);
    return capability;
}

TesmoVideoCapability *TesmoVideoCapabilityConstructCopy(TesmoVideoCapability *capability,
                                                        const TesmoVideoCapability *other)
{
    // Each range is copied with its formats. As with a single range, this precedes the plain
    // fields so that a failure leaves nothing to release.
    if (ZelVector_TesmoVideoFrameIntervalRangeConstructCopy(&capability->ranges, &other->ranges) == nullptr) {
        return nullptr;
    }
    capability->allocator = other->allocator;
    capability->width = other->width;
    capability->height = other->height;
    return capability;
}

TesmoVideoCapability *TesmoVideoCapabilityAssign(TesmoVideoCapability *capability, const TesmoVideoCapability *other)
{
    if (capability == other) return capability;
    // Width and height follow only after the ranges are in place, so on failure the size is not
    // changed.
    if (ZelVector_TesmoVideoFrameIntervalRangeAssign(&capability->ranges, &other->ranges) == nullptr) return nullptr;
    capability->width = other->width;
    capability->height = other->height;
    return capability;
}

void TesmoVideoCapabilityDestruct(TesmoVideoCapability *capability)
{
    ZelVector_TesmoVideoFrameIntervalRangeDestruct(&capability->ranges);
}

ZelUint32 TesmoVideoCapabilityGetWidth(const TesmoVideoCapability *capability) { return capability->width; }

ZelUint32 TesmoVideoCapabilityGetHeight(const TesmoVideoCapability *capability) { return capability->height; }

const ZelVector_TesmoVideoFrameIntervalRange *TesmoVideoCapabilityGetRanges(const TesmoVideoCapability *capability)
{
    return &capability->ranges;
}

// Constructs the capability and fills it range by range. On null everything built so far has been
// destructed, so the caller must not destruct it again.
TesmoVideoCapability *TesmoVideoCapabilityConstructFromCapturerCapability(TesmoVideoCapability *capability,
                                                                          const ZelVideoCapturerCapability *source,
                                                                          ZelAllocator *allocator)
{
    TesmoVideoCapabilityConstruct(capability, ZelVideoCapturerCapabilityGetWidth(source),
                                  ZelVideoCapturerCapabilityGetHeight(source), allocator);
    for (const ZelVideoCapturerFrameIntervalRange *r = source->ranges.begin; r != source->ranges.end; ++r) {
        TesmoVideoFrameIntervalRange range;
        // The longest interval becomes begin and the shortest end. A camera offering 15 to 30
        // pictures a second gives begin 66666666 and end 33333333.
        TesmoVideoFrameIntervalRangeConstruct(&range, ZelVideoCapturerFrameIntervalRangeGetMaxFrameInterval(r),
                                              ZelVideoCapturerFrameIntervalRangeGetMinFrameInterval(r),
                                              ZelVideoCapturerFrameIntervalRangeGetStep(r), allocator);
        bool ok = ZelVector_TesmoMediaFormatReserve(&range.formats, ZelVector_ZelMediaFormatSize(&r->formats));
        // From here ok carries the first failure along: once it is false the loop stops and the
        // range is not appended.
        for (const ZelMediaFormat *f = r->formats.begin; ok && f != r->formats.end; ++f) {
            // A format without a public name is still appended, as the null format, so the list
            // keeps the length and order of the source.
            const TesmoMediaFormat value = TesmoMediaFormatFromZelMediaFormat(*f);
            ok = ZelVector_TesmoMediaFormatPushBack(&range.formats, &value);
        }
        // The vector keeps its own copy of the range.
        ok = ok && ZelVector_TesmoVideoFrameIntervalRangePushBack(&capability->ranges, &range);
        // Reached on success and failure alike, since the temporary range holds its formats in
        // both cases.
        TesmoVideoFrameIntervalRangeDestruct(&range);
        if (!ok) {
            TesmoVideoCapabilityDestruct(capability);
            return nullptr;
        }
    }
    return capability;
}

// Appends to what the vector already holds. A capability that cannot be constructed is left out
// and the next one is tried; the result is true even then, so a caller who needs to know has to
// compare sizes.
ZelBool ZelVector_TesmoVideoCapabilityAppendFromCapturer(ZelVector_TesmoVideoCapability *capabilities,
                                                         const ZelVector_ZelVideoCapturerCapability *source,
                                                         ZelAllocator *allocator)
{
    for (const ZelVideoCapturerCapability *c = source->begin; c != source->end; ++c) {
        TesmoVideoCapability capability;
        if (TesmoVideoCapabilityConstructFromCapturerCapability(&capability, c, allocator) == nullptr) continue;
        ZelVector_TesmoVideoCapabilityPushBack(capabilities, &capability);
        TesmoVideoCapabilityDestruct(&capability);
    }
    return true;
}

// Pure arithmetic on sizes, without a frame. With preserveAspect the picture is fitted inside the
// target and no bars are added; without it the source is cropped to the target's aspect and fills
// the target. The plan may be partly filled when the result is false, so it must not be used then.
ZelBool TesmoVideoFrameResizePlan_Make(TesmoVideoFrameResizePlan_ *plan, ZelUint32 imageWidth, ZelUint32 imageHeight,
                                       ZelUint32 width, ZelUint32 height, ZelUint rotation, ZelBool preserveAspect)
{
    // True for 90 and 270, false for 0 and 180. An asked 640x480 then becomes a target of 480x640,
    // in the orientation of the stored pixels.
    const bool turned = rotation % 180 != 0;
    plan->targetWidth = turned ? height : width;
    plan->targetHeight = turned ? width : height;
    plan->crop = false;
    plan->cropWidth = plan->cropHeight = plan->cropLeft = plan->cropTop = 0;
    plan->outputWidth = plan->outputHeight = 0;
    const ZelUint32 tw = plan->targetWidth, th = plan->targetHeight;
    // Tests the evened values, so an edge of 1 is refused like 0. This also keeps zero edges out
    // of the aspect computation.
    if (Even(imageWidth) == 0 || Even(imageHeight) == 0 || Even(tw) == 0 || Even(th) == 0) return false;
    // Must stand before the casts to ZelInt below: an asked height of 0xFFFFFFFF would otherwise
    // turn negative.
    if (imageWidth > kMaxEdge || imageHeight > kMaxEdge || tw > kMaxEdge || th > kMaxEdge) return false;
    if (preserveAspect) {
        // The target is the frame to fit into. For 1280x720 into 640x480 the width limits, and the
        // height becomes 640 * 720 / 1280 = 360.
        ZelRect r = {0, 0, static_cast<ZelInt>(tw), static_cast<ZelInt>(th)};
        ZelRectFitAspect(&r, imageWidth, imageHeight, true);
        plan->outputWidth = Even(static_cast<ZelUint32>(r.right - r.left));
        plan->outputHeight = Even(static_cast<ZelUint32>(r.bottom - r.top));
        // An odd source edge loses its last column or row: 1281x721 is cropped to 1280x720 from
        // the top left corner, as cropLeft and cropTop stay 0.
        if ((imageWidth | imageHeight) & 1) {
            plan->crop = true;
            plan->cropWidth = Even(imageWidth);
            plan->cropHeight = Even(imageHeight);
        }
    } else {
        // Here the source is the frame and the target gives the aspect. For 1280x720 to 640x480
        // the height stays 720, the width becomes 720 * 640 / 480 = 960, and the crop is centred
        // at left (1280 - 960) / 2 = 160.
        ZelRect r = {0, 0, static_cast<ZelInt>(imageWidth), static_cast<ZelInt>(imageHeight)};
        ZelRectFitAspect(&r, tw, th, true);
        const ZelUint32 w = Even(static_cast<ZelUint32>(r.right - r.left));
        const ZelUint32 h = Even(static_cast<ZelUint32>(r.bottom - r.top));
        // An odd source edge also ends up here, because an evened value cannot equal it.
        if (w != imageWidth || h != imageHeight) {
            plan->crop = true;
            plan->cropWidth = w;
            plan->cropHeight = h;
            plan->cropLeft = static_cast<ZelUint32>(r.left);
            plan->cropTop = static_cast<ZelUint32>(r.top);
        }
        plan->outputWidth = Even(tw);
        plan->outputHeight = Even(th);
    }
    // A sliver of an extreme aspect rounds to nothing.
    if (plan->outputWidth == 0 || plan->outputHeight == 0) return false;
    // The crop can round to nothing as well, when the target is far narrower or flatter than the
    // source.
    return !plan->crop || (plan->cropWidth != 0 && plan->cropHeight != 0);
}

// On false, out keeps what it held, because it is assigned only after a conversion has succeeded.
// It must be a constructed frame beforehand.
ZelBool TesmoVideoFrameResizeFrame(const ZelVideoFrame *input, ZelVideoFrame *out, ZelUint32 width, ZelUint32 height,
                                   const ZelMediaFormat *format, ZelBool preserveAspect, ZelAllocator *allocator)
{
    ZelSizeT sw = 0, sh = 0;
    PixelSize(input, &sw, &sh);
    ZelVideoFrameTransform first;
    ZelVideoFrameTransformConstructDefault(&first);
    ZelVideoFrameTransformSetFromProperties(input, &first);
    ZelVideoFrame converted;
    const bool convertedOk = ZelVideoFrameConvert(&converted, format, &first, input, allocator) != nullptr;
    // Released before the result is looked at, so the failure path has only the warning left to
    // do.
    ZelVideoFrameTransformDestruct(&first);
    if (!convertedOk) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoVideoFrameResizeFrame Failed with rotation %d width/height %zux%zu image width/hegiht %zux%zu",
                        0, static_cast<ZelSizeT>(width), static_cast<ZelSizeT>(height), sw, sh);
        return false;
    }
    // No scaling is needed, so the converted frame is the result. The even size is compared
    // because an odd last column or row does not count.
    if (Even(sw) == width && Even(sh) == height) {
        ZelVideoFrameAssign(out, &converted);
        ZelVideoFrameDestruct(&converted);
        return true;
    }
    ZelSizeT cw = 0, ch = 0;
    PixelSize(&converted, &cw, &ch);
    // The first pass may have changed the rotation, so it is read from the converted frame. The
    // remainder is 0 for an upright or upside-down picture and 90 for a sideways one, for example
    // 270 % 180.
    const ZelUint rotation =
        (ZelVideoFrameGetRotation(&converted) + ZelVideoFrameGetRotationRelativeToApp(&converted)) % 180;
    TesmoVideoFrameResizePlan_ plan;
    // The bounds are tested before the casts, so a larger size cannot wrap into a small one that
    // looks valid.
    const bool planned = cw <= kMaxEdge && ch <= kMaxEdge &&
                         TesmoVideoFrameResizePlan_Make(&plan, static_cast<ZelUint32>(cw), static_cast<ZelUint32>(ch),
                                                        width, height, rotation, preserveAspect);
    bool ok = false;
    if (planned) {
        if (preserveAspect) {
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile,
                          "TesmoVideoFrameResizeFrame Preserve Orignial Aspect with rotation %d Set Crop to %zux%zu Set Resize %dx%d",
                          static_cast<int>(rotation), static_cast<ZelSizeT>(Even(cw)), static_cast<ZelSizeT>(Even(ch)),
                          static_cast<int>(plan.outputWidth), static_cast<int>(plan.outputHeight));
        } else {
            ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile,
                          "TesmoVideoFrameResizeFrame Discard Original Aspect with rotation %d Set Crop to %dx%d at %dx%d Set Resize %zux%zu",
                          static_cast<int>(rotation), static_cast<int>(plan.cropWidth), static_cast<int>(plan.cropHeight),
                          static_cast<int>(plan.cropLeft), static_cast<int>(plan.cropTop),
                          static_cast<ZelSizeT>(plan.outputWidth), static_cast<ZelSizeT>(plan.outputHeight));
        }
        ZelVideoFrameTransform second;
        ZelVideoFrameTransformConstructDefault(&second);
        // The crop is in pixels of the converted frame, before scaling, which is how the plan
        // computes it.
        if (plan.crop) {
            second.cropWidth = plan.cropWidth;
            second.cropHeight = plan.cropHeight;
            second.cropLeft = plan.cropLeft;
            second.cropTop = plan.cropTop;
        }
        second.scaleWidth = plan.outputWidth;
        second.scaleHeight = plan.outputHeight;
        ZelVideoFrame resized;
        ok = ZelVideoFrameConvert(&resized, format, &second, &converted, allocator) != nullptr;
        ZelVideoFrameTransformDestruct(&second);
        // The resized frame exists only after success and is destructed only here.
        if (ok) {
            ZelVideoFrameAssign(out, &resized);
            ZelVideoFrameDestruct(&resized);
        }
    }
    // Has to wait until now, as the second conversion reads from this frame.
    ZelVideoFrameDestruct(&converted);
    if (!ok) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile,
                        "TesmoVideoFrameResizeFrame Failed with rotation %d width/height %zux%zu image width/hegiht %zux%zu",
                        static_cast<int>(rotation), static_cast<ZelSizeT>(rotation != 0 ? height : width),
                        static_cast<ZelSizeT>(rotation != 0 ? width : height), cw, ch);
    }
    return ok;
}

} // extern "C"
