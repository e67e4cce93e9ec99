// What a camera can deliver: one capability per frame size, each with its frame-interval ranges,
// each range with the pixel formats offered at that size and rate, in preference order.
//
// Orders kept by the sorts:
// - capabilities ascending by width, then height (unsigned);
// - ranges descending by max frame interval, then ascending by min frame interval;
// - formats of a range by their place in the convertible-format list, formats outside the list
//   last (the place compared unsigned).
// The "NULL" format stands for any format wherever a format is asked for.
#ifndef ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_CAPABILITY_H
#define ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_CAPABILITY_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest signed 64-bit value: "no interval" (a capability without ranges). */
#define ZEL_VIDEOCAPTURER_NO_INTERVAL ((ZelInt64)0x7FFFFFFFFFFFFFFFLL)

typedef struct ZelVideoCapturerFrameIntervalRange {
    ZelAllocator *allocator;
    ZelInt64 maxFrameInterval; /* ns: longest time between frames */
    ZelInt64 minFrameInterval; /* ns: shortest time between frames */
    ZelInt64 step;             /* ns */
    ZelVector_ZelMediaFormat formats;
} ZelVideoCapturerFrameIntervalRange;

ZEL_VECTOR_DECLARE(ZelVideoCapturerFrameIntervalRange)

typedef struct ZelVideoCapturerCapability {
    ZelAllocator *allocator;
    ZelUint32 width;
    ZelUint32 height;
    ZelVector_ZelVideoCapturerFrameIntervalRange ranges;
} ZelVideoCapturerCapability;

ZEL_VECTOR_DECLARE(ZelVideoCapturerCapability)

/* Range. formats may be NULL (none); NULL when the copy fails. */
ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerFrameIntervalRangeConstruct(
    ZelVideoCapturerFrameIntervalRange *range, ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval, ZelInt64 step,
    const ZelVector_ZelMediaFormat *formats, ZelAllocator *allocator);
ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerFrameIntervalRangeConstructCopy(
    ZelVideoCapturerFrameIntervalRange *range, const ZelVideoCapturerFrameIntervalRange *other);
ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerFrameIntervalRangeAssign(
    ZelVideoCapturerFrameIntervalRange *range, const ZelVideoCapturerFrameIntervalRange *other);
void ZelVideoCapturerFrameIntervalRangeDestruct(ZelVideoCapturerFrameIntervalRange *range);
ZelInt64 ZelVideoCapturerFrameIntervalRangeGetMaxFrameInterval(const ZelVideoCapturerFrameIntervalRange *range);
ZelInt64 ZelVideoCapturerFrameIntervalRangeGetMinFrameInterval(const ZelVideoCapturerFrameIntervalRange *range);
ZelInt64 ZelVideoCapturerFrameIntervalRangeGetStep(const ZelVideoCapturerFrameIntervalRange *range);
ZelVector_ZelMediaFormat *ZelVideoCapturerFrameIntervalRangeGetFormats(ZelVideoCapturerFrameIntervalRange *range);
/* An absent or "NULL" format fits a range offering any format; another fits when offered. */
ZelBool ZelVideoCapturerFrameIntervalRangeHasFormat(const ZelVideoCapturerFrameIntervalRange *range,
                                                    const ZelMediaFormat *format);
ZelBool ZelVideoCapturerFrameIntervalRangeLess(const ZelVideoCapturerFrameIntervalRange *a,
                                               const ZelVideoCapturerFrameIntervalRange *b);

/* Capability. */
ZelVideoCapturerCapability *ZelVideoCapturerCapabilityConstructDefault(ZelVideoCapturerCapability *capability,
                                                                       ZelAllocator *allocator);
/* Copies the ranges (NULL: none) and sorts them; NULL when the copy fails. */
ZelVideoCapturerCapability *ZelVideoCapturerCapabilityConstruct(
    ZelVideoCapturerCapability *capability, ZelUint32 width, ZelUint32 height,
    const ZelVector_ZelVideoCapturerFrameIntervalRange *ranges, ZelAllocator *allocator);
ZelVideoCapturerCapability *ZelVideoCapturerCapabilityConstructCopy(ZelVideoCapturerCapability *capability,
                                                                    const ZelVideoCapturerCapability *other);
ZelVideoCapturerCapability *ZelVideoCapturerCapabilityAssign(ZelVideoCapturerCapability *capability,
                                                             const ZelVideoCapturerCapability *other);
void ZelVideoCapturerCapabilityDestruct(ZelVideoCapturerCapability *capability);
ZelBool ZelVideoCapturerCapabilitySwap(ZelVideoCapturerCapability *a, ZelVideoCapturerCapability *b);
ZelBool ZelVideoCapturerCapabilityLess(const ZelVideoCapturerCapability *a, const ZelVideoCapturerCapability *b);
ZelUint32 ZelVideoCapturerCapabilityGetWidth(const ZelVideoCapturerCapability *capability);
ZelUint32 ZelVideoCapturerCapabilityGetHeight(const ZelVideoCapturerCapability *capability);
ZelVector_ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerCapabilityGetRanges(
    ZelVideoCapturerCapability *capability);
/* Appends a copy and re-sorts; true also when the vector could not grow (nothing added). */
ZelBool ZelVideoCapturerCapabilityAddRange(ZelVideoCapturerCapability *capability,
                                           const ZelVideoCapturerFrameIntervalRange *range);
/* The first range in order containing interval (0: any) that fits the format; NULL if none. */
ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerCapabilityFindRange(const ZelVideoCapturerCapability *capability,
                                                                        ZelInt64 interval,
                                                                        const ZelMediaFormat *format);
/* The qualifying range nearest the front reached walking back from the last range: one that fits
   the format and contains the interval or lies wholly below it. */
ZelVideoCapturerFrameIntervalRange *ZelVideoCapturerCapabilityFindClosestRange(
    const ZelVideoCapturerCapability *capability, ZelInt64 interval, const ZelMediaFormat *format);
/* The smallest min frame interval; ZEL_VIDEOCAPTURER_NO_INTERVAL without ranges. */
ZelInt64 ZelVideoCapturerCapabilityGetMinFrameInterval(const ZelVideoCapturerCapability *capability);

/* In-place sorts into the orders above. */
void ZelVector_ZelVideoCapturerCapabilitySort(ZelVector_ZelVideoCapturerCapability *v);
void ZelVector_ZelVideoCapturerFrameIntervalRangeSort(ZelVector_ZelVideoCapturerFrameIntervalRange *v);
/* Sorts [first, last) into the preference order of formats. */
void ZelVideoCapturerSortFormats_(ZelMediaFormat *first, ZelMediaFormat *last);
/* Whether the format is absent or the "NULL" format. */
ZelBool ZelVideoCapturerIsAnyFormat_(const ZelMediaFormat *format);

#ifdef __cplusplus
}
#endif

#endif
