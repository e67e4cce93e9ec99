/* The capture modes of a camera as the public API shows them: one capability per picture size,
   each with the frame-interval ranges and media formats offered at that size. Plain values owned
   by their vectors. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_VIDEO_CAPABILITY_H
#define TESMO_CLIENT_TESMO_VIDEO_CAPABILITY_H

#include "Os/ZelAllocator.h"
#include "TesmoClient/TesmoMediaFormat.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nanoseconds: begin is the longest frame interval of a range, end the shortest. */
typedef struct TesmoTimeRange {
    ZelInt64 begin;
    ZelInt64 end;
} TesmoTimeRange;

typedef struct TesmoVideoFrameIntervalRange {
    ZelAllocator *allocator;
    TesmoTimeRange range;
    ZelInt64 step; /* ns between the intervals from end to begin */
    ZelVector_TesmoMediaFormat formats;
} TesmoVideoFrameIntervalRange;

ZEL_VECTOR_DECLARE_API(TesmoVideoFrameIntervalRange, ZEL_EXPORT)

typedef struct TesmoVideoCapability {
    ZelAllocator *allocator;
    ZelUint32 width;
    ZelUint32 height;
    ZelVector_TesmoVideoFrameIntervalRange ranges;
} TesmoVideoCapability;

ZEL_VECTOR_DECLARE_API(TesmoVideoCapability, ZEL_EXPORT)

/* A range with no formats; formats are appended to its vector. */
ZEL_EXPORT TesmoVideoFrameIntervalRange *TesmoVideoFrameIntervalRangeConstruct(TesmoVideoFrameIntervalRange *range,
                                                                              ZelInt64 begin, ZelInt64 end,
                                                                              ZelInt64 step, ZelAllocator *allocator);
/* Copies are deep; NULL, nothing held, when memory fails. */
ZEL_EXPORT TesmoVideoFrameIntervalRange *TesmoVideoFrameIntervalRangeConstructCopy(
    TesmoVideoFrameIntervalRange *range, const TesmoVideoFrameIntervalRange *other);
ZEL_EXPORT TesmoVideoFrameIntervalRange *TesmoVideoFrameIntervalRangeAssign(TesmoVideoFrameIntervalRange *range,
                                                                           const TesmoVideoFrameIntervalRange *other);
ZEL_EXPORT void TesmoVideoFrameIntervalRangeDestruct(TesmoVideoFrameIntervalRange *range);
ZEL_EXPORT const TesmoTimeRange *TesmoVideoFrameIntervalRangeGetRange(const TesmoVideoFrameIntervalRange *range);
ZEL_EXPORT ZelInt64 TesmoVideoFrameIntervalRangeGetStep(const TesmoVideoFrameIntervalRange *range);
ZEL_EXPORT const ZelVector_TesmoMediaFormat *TesmoVideoFrameIntervalRangeGetFormats(
    const TesmoVideoFrameIntervalRange *range);

/* A capability with no ranges. */
ZEL_EXPORT TesmoVideoCapability *TesmoVideoCapabilityConstruct(TesmoVideoCapability *capability, ZelUint32 width,
                                                              ZelUint32 height, ZelAllocator *allocator);
ZEL_EXPORT TesmoVideoCapability *TesmoVideoCapabilityConstructCopy(TesmoVideoCapability *capability,
                                                                  const TesmoVideoCapability *other);
ZEL_EXPORT TesmoVideoCapability *TesmoVideoCapabilityAssign(TesmoVideoCapability *capability,
                                                           const TesmoVideoCapability *other);
ZEL_EXPORT void TesmoVideoCapabilityDestruct(TesmoVideoCapability *capability);
ZEL_EXPORT ZelUint32 TesmoVideoCapabilityGetWidth(const TesmoVideoCapability *capability);
ZEL_EXPORT ZelUint32 TesmoVideoCapabilityGetHeight(const TesmoVideoCapability *capability);
ZEL_EXPORT const ZelVector_TesmoVideoFrameIntervalRange *TesmoVideoCapabilityGetRanges(
    const TesmoVideoCapability *capability);

#ifdef __cplusplus
}
#endif

#endif
