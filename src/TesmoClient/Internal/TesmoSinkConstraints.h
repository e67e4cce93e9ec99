// The limits a rendering slot or a named remote source asks the resource manager for: the six
// width, height and frame-interval constraints, made through the library's constraint registry.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SINK_CONSTRAINTS_H
#define TESMO_CLIENT_INTERNAL_TESMO_SINK_CONSTRAINTS_H

#include "Client/ZelConstraints.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a sink of maxWidth x maxHeight that wants frames at least minFrameInterval ns apart
   accepts at the low end: half the size up to 641 x 361 (else 320 x 180), and frames at most
   max(1/15 s with highFrameRate, else 1 s; minFrameInterval / 2) apart. */
typedef struct TesmoSinkLimits {
    ZelUint32 maxWidth, minWidth, maxHeight, minHeight;
    ZelInt64 maxFrameInterval, minFrameInterval;
} TesmoSinkLimits;

TesmoSinkLimits TesmoSinkLimitsCompute_(ZelUint32 maxWidth, ZelUint32 maxHeight, ZelInt64 minFrameInterval, ZelBool highFrameRate);

/* Appends, in this order, "ZelMaxWidthConstraint", "ZelMinWidthConstraint",
   "ZelMaxHeightConstraint", "ZelMinHeightConstraint", "ZelMaxFrameIntervalConstraint" and
   "ZelMinFrameIntervalConstraint" with their limits, each owned by the tag; a class the registry
   does not know is left out. False, with nothing appended, when the registry is down or a
   constraint cannot be made. */
ZelBool TesmoSinkLimitsAppendConstraints_(const TesmoSinkLimits *limits, uintptr_t tag, ZelVector_ZelConstraint *out);

/* The sink constraints of a remote source shown by its id (key kind 1, slot -1), or of a rendering
   slot (key kind 2, named "SLOT:<slot>", always at a high frame rate): a new sink owned by the tag
   with the six limits above. False, with nothing held, when a step cannot allocate. */
ZelBool TesmoVideoSinkConstraintsConstructForSource(ZelVideoSinkConstraints *constraints, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                    ZelInt64 minFrameInterval, uintptr_t tag, ZelBool highFrameRate,
                                                    const ZelString *sourceId, ZelAllocator *allocator);
ZelBool TesmoVideoSinkConstraintsConstructForSlot(ZelVideoSinkConstraints *constraints, ZelUint32 maxWidth, ZelUint32 maxHeight,
                                                  ZelInt64 minFrameInterval, uintptr_t tag, ZelUint32 slot, ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
