#include "DeviceManager/ZelVideoCapturerCapability.h"

#include <algorithm>

#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"
#include "Video/Common/ZelVideoFrameConvert.h"

namespace {

constexpr ZelUint FourCc(const char (&t)[5])
{
    return static_cast<ZelUint>(static_cast<unsigned char>(t[0])) |
           (static_cast<ZelUint>(static_cast<unsigned char>(t[1])) << 8) |
           (static_cast<ZelUint>(static_cast<unsigned char>(t[2])) << 16) |
           (static_cast<ZelUint>(static_cast<unsigned char>(t[3])) << 24);
}

// The formats the video-frame code converts between, in the preference order a camera's formats
// are offered in (compressed first, then planar, packed, semi-planar, raw and RGB).
constexpr ZelUint kNullFormat = FourCc("NULL");

struct RangeTraits {
    using Type = ZelVideoCapturerFrameIntervalRange;
    static bool Copy(Type *slot, const Type *src) { return ZelVideoCapturerFrameIntervalRangeConstructCopy(slot, src); }
    static bool Assign(Type *x, const Type *src) { return ZelVideoCapturerFrameIntervalRangeAssign(x, src); }
    static void Destroy(Type *x) { ZelVideoCapturerFrameIntervalRangeDestruct(x); }
};

struct CapabilityTraits {
    using Type = ZelVideoCapturerCapability;
    static bool Copy(Type *slot, const Type *src) { return ZelVideoCapturerCapabilityConstructCopy(slot, src); }
    static bool Assign(Type *x, const Type *src) { return ZelVideoCapturerCapabilityAssign(x, src); }
    static void Destroy(Type *x) { ZelVideoCapturerCapabilityDestruct(x); }
};

bool FormatLess(const ZelMediaFormat &a, const ZelMediaFormat &b)
{
    // Unlisted formats (-1) sort after every listed one.
    return static_cast<ZelUint>(ZelVideoFrameGetConvertibleFormatIndex(&a)) <
           static_cast<ZelUint>(ZelVideoFrameGetConvertibleFormatIndex(&b));
}

bool Contains(const ZelVideoCapturerFrameIntervalRange *r, ZelInt64 v)
{
    return r->minFrameInterval <= v && v <= r->maxFrameInterval;
}

} // namespace

ZEL_VECTOR_DEFINE(ZelVideoCapturerFrameIntervalRange, RangeTraits, "DeviceManager/ZelVideoCapturerCapability")
ZEL_VECTOR_DEFINE(ZelVideoCapturerCapability, CapabilityTraits, "DeviceManager/ZelVideoCapturerCapability")

extern "C" {

ZelBool ZelVideoCapturerIsAnyFormat_(const ZelMediaFormat *format)
{
    return format == nullptr || format->code == kNullFormat;
}

void ZelVideoCapturerSortFormats_(ZelMediaFormat *first, ZelMediaFormat *last)
{
    std::sort(first, last, FormatLess);
}

ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerFrameIntervalRangeConstruct(
    ZelVideoCapturerFrameIntervalRange *range, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval, ZelInt64 step,
    const ZelVector_ZelMediaFormat *formats, ZelAllocator *allocator)
{
    range->allocator = allocator;
    range->maxFrameInterval = maxFrameInterval;
    range->minFrameInterval = minFrameInterval;
    range->step = step;
    if (formats == nullptr) return ZelVector_ZelMediaFormatConstruct(&range->formats, allocator) ? range : nullptr;
    return ZelVector_ZelMediaFormatConstructRange(&range->formats, formats->begin, formats->end, allocator) ? range
                                                                                                             : nullptr;
}

ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerFrameIntervalRangeConstructCopy(
    ZelVideoCapturerFrameIntervalRange *range, const ZelVideoCapturerFrameIntervalRange *other)
{
    return ZelVideoCapturerFrameIntervalRangeConstruct(range, other->maxFrameInterval, other->minFrameInterval,
                                                       other->step, &other->formats, other->allocator);
}

ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerFrameIntervalRangeAssign(
    ZelVideoCapturerFrameIntervalRange *range, const ZelVideoCapturerFrameIntervalRange *other)
{
    if (range == other) return range;
    if (ZelVector_ZelMediaFormatAssign(&range->formats, &other->formats) == nullptr) return nullptr;
    range->maxFrameInterval = other->maxFrameInterval;
    range->minFrameInterval = other->minFrameInterval;
    range->step = other->step;
    return range;
}

void ZelVideoCapturerFrameIntervalRangeDestruct(ZelVideoCapturerFrameIntervalRange *range)
{
    ZelVector_ZelMediaFormatDestruct(&range->formats);
}

ZelInt64 ZelVideoCapturerFrameIntervalRangeGetMaxFrameInterval(const ZelVideoCapturerFrameIntervalRange *range)
{
    return range->maxFrameInterval;
}

ZelInt64 ZelVideoCapturerFrameIntervalRangeGetMinFrameInterval(const ZelVideoCapturerFrameIntervalRange *range)
{
    return range->minFrameInterval;
}

ZelInt64 ZelVideoCapturerFrameIntervalRangeGetStep(const ZelVideoCapturerFrameIntervalRange *range)
{
    return range->step;
}

ZelVector_ZelMediaFormat *ZelVideoCapturerFrameIntervalRangeGetFormats(ZelVideoCapturerFrameIntervalRange *range)
{
    return &range->formats;
}

ZelBool ZelVideoCapturerFrameIntervalRangeHasFormat(const ZelVideoCapturerFrameIntervalRange *range,
                                                    const ZelMediaFormat *format)
{
    if (ZelVideoCapturerIsAnyFormat_(format)) return range->formats.begin != range->formats.end;
    for (const ZelMediaFormat *f = range->formats.begin; f != range->formats.end; ++f)
        if (f->code == format->code) return true;
    return false;
}

ZelBool ZelVideoCapturerFrameIntervalRangeLess(const ZelVideoCapturerFrameIntervalRange *a,
                                               const ZelVideoCapturerFrameIntervalRange *b)
{
    if (a->maxFrameInterval != b->maxFrameInterval) return a->maxFrameInterval > b->maxFrameInterval;
    return a->minFrameInterval < b->minFrameInterval;
}

ZelVideoCapturerCapability *ZelVideoCapturerCapabilityConstructDefault(ZelVideoCapturerCapability *capability,
                                                                       ZelAllocator *allocator)
{
    return ZelVideoCapturerCapabilityConstruct(capability, 0, 0, nullptr, allocator);
}

ZelVideoCapturerCapability *ZelVideoCapturerCapabilityConstruct(
    ZelVideoCapturerCapability *capability, ZelUint32 width, ZelUint32 height,
    const ZelVector_ZelVideoCapturerFrameIntervalRange *ranges, ZelAllocator *allocator)
{
    capability->allocator = allocator;
    capability->width = width;
    capability->height = height;
    if (ranges == nullptr) {
        ZelVector_ZelVideoCapturerFrameIntervalRangeConstruct(&capability->ranges, allocator);
        return capability;
    }
    if (ZelVector_ZelVideoCapturerFrameIntervalRangeConstructRange(&capability->ranges, ranges->begin, ranges->end,
                                                                   allocator) == nullptr)
        return nullptr;
    ZelVector_ZelVideoCapturerFrameIntervalRangeSort(&capability->ranges);
    return capability;
}

ZelVideoCapturerCapability *ZelVideoCapturerCapabilityConstructCopy(ZelVideoCapturerCapability *capability,
                                                                    const ZelVideoCapturerCapability *other)
{
    capability->allocator = other->allocator;
    capability->width = other->width;
    capability->height = other->height;
    return ZelVector_ZelVideoCapturerFrameIntervalRangeConstructCopy(&capability->ranges, &other->ranges) ? capability
                                                                                                           : nullptr;
}

ZelVideoCapturerCapability *ZelVideoCapturerCapabilityAssign(ZelVideoCapturerCapability *capability,
                                                             const ZelVideoCapturerCapability *other)
{
    if (capability == other) return capability;
    if (ZelVector_ZelVideoCapturerFrameIntervalRangeAssign(&capability->ranges, &other->ranges) == nullptr)
        return nullptr;
    capability->width = other->width;
    capability->height = other->height;
    return capability;
}

void ZelVideoCapturerCapabilityDestruct(ZelVideoCapturerCapability *capability)
{
    ZelVector_ZelVideoCapturerFrameIntervalRangeDestruct(&capability->ranges);
}

ZelBool ZelVideoCapturerCapabilitySwap(ZelVideoCapturerCapability *a, ZelVideoCapturerCapability *b)
{
    std::swap(*a, *b);
    return true;
}

ZelBool ZelVideoCapturerCapabilityLess(const ZelVideoCapturerCapability *a, const ZelVideoCapturerCapability *b)
{
    if (a->width != b->width) return a->width < b->width;
    return a->height < b->height;
}

ZelUint32 ZelVideoCapturerCapabilityGetWidth(const ZelVideoCapturerCapability *capability)
{
    return capability->width;
}

ZelUint32 ZelVideoCapturerCapabilityGetHeight(const ZelVideoCapturerCapability *capability)
{
    return capability->height;
}

ZelVector_ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerCapabilityGetRanges(
    ZelVideoCapturerCapability *capability)
{
    return &capability->ranges;
}

ZelBool ZelVideoCapturerCapabilityAddRange(ZelVideoCapturerCapability *capability,
                                           const ZelVideoCapturerFrameIntervalRange *range)
{
    ZelVector_ZelVideoCapturerFrameIntervalRangePushBack(&capability->ranges, range);
    ZelVector_ZelVideoCapturerFrameIntervalRangeSort(&capability->ranges);
    return true;
}

ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerCapabilityFindRange(const ZelVideoCapturerCapability *capability,
                                                                        ZelInt64 interval,
                                                                        const ZelMediaFormat *format)
{
    for (ZelVideoCapturerFrameIntervalRange *r = capability->ranges.begin; r != capability->ranges.end; ++r) {
        if (interval != 0 && !Contains(r, interval)) continue;
        if (ZelVideoCapturerFrameIntervalRangeHasFormat(r, format)) return r;
    }
    return nullptr;
}

ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerCapabilityFindClosestRange(
    const ZelVideoCapturerCapability *capability, ZelInt64 interval, const ZelMediaFormat *format)
{
    ZelVideoCapturerFrameIntervalRange *const first = capability->ranges.begin;
    ZelVideoCapturerFrameIntervalRange *r = capability->ranges.end;
    if (interval == 0) {
        while (r != first) {
            --r;
            if (ZelVideoCapturerFrameIntervalRangeHasFormat(r, format)) return r;
        }
        return nullptr;
    }
    ZelVideoCapturerFrameIntervalRange *candidate = nullptr;
    while (r != first) {
        --r;
        const bool fits = ZelVideoCapturerFrameIntervalRangeHasFormat(r, format);
        if (fits && (Contains(r, interval) || r->maxFrameInterval < interval)) {
            candidate = r;
        } else if (r->minFrameInterval > interval) {
            break;
        }
    }
    return candidate;
}

ZelInt64 ZelVideoCapturerCapabilityGetMinFrameInterval(const ZelVideoCapturerCapability *capability)
{
    ZelInt64 shortest = ZEL_VIDEOCAPTURER_NO_INTERVAL;
    for (const ZelVideoCapturerFrameIntervalRange *r = capability->ranges.begin; r != capability->ranges.end; ++r)
        shortest = std::min(shortest, r->minFrameInterval);
    return shortest;
}

void ZelVector_ZelVideoCapturerCapabilitySort(ZelVector_ZelVideoCapturerCapability *v)
{
    std::sort(v->begin, v->end, [](const ZelVideoCapturerCapability &a, const ZelVideoCapturerCapability &b) {
        return ZelVideoCapturerCapabilityLess(&a, &b);
    });
}

void ZelVector_ZelVideoCapturerFrameIntervalRangeSort(ZelVector_ZelVideoCapturerFrameIntervalRange *v)
{
    std::sort(v->begin, v->end,
              [](const ZelVideoCapturerFrameIntervalRange &a, const ZelVideoCapturerFrameIntervalRange &b) {
                  return ZelVideoCapturerFrameIntervalRangeLess(&a, &b);
              });
}

} // extern "C"
