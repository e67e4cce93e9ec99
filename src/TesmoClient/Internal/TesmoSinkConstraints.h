// The limits a rendering slot or a named remote source asks the resource manager for: the six
// width, height and frame-interval constraints, made through the library's constraint registry.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SINK_CONSTRAINTS_H
#define TESMO_CLIENT_INTERNAL_TESMO_SINK_CONSTRAINTS_H

#include "Client/ZelConstraints.h"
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

#ifdef __cplusplus
}
#endif

#endif
