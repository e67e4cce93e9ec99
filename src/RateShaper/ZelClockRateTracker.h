// ZelClockRateTracker: estimates the ticks per second of a media clock from pairs of (RTP
// timestamp, monotonic time). It keeps the latest samples in a ring that grows by doubling; its
// owner serialises calls (there is no lock).
#ifndef ZEL_RATESHAPER_CLOCK_RATE_TRACKER_H
#define ZEL_RATESHAPER_CLOCK_RATE_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelClockRateTrackerSample {
    ZelTime time;
    ZelUint timestamp;
} ZelClockRateTrackerSample;

/* A ring over [start, end): samples from head up to tail; one slot always stays free. */
typedef struct ZelClockRateTrackerSamples {
    ZelClockRateTrackerSample *start;
    ZelClockRateTrackerSample *end;
    ZelClockRateTrackerSample *head;
    ZelClockRateTrackerSample *tail;
} ZelClockRateTrackerSamples;

typedef struct ZelClockRateTracker {
    ZelClockRateTrackerSamples samples;
    ZelAllocator *allocator;
    ZelUint historyWindowSize; /* the most samples kept */
} ZelClockRateTracker;

/* No storage until the first sample. */
ZelClockRateTracker *ZelClockRateTrackerConstruct(ZelClockRateTracker *x, ZelUint historyWindowSize,
                                                  ZelAllocator *allocator);
void ZelClockRateTrackerDestruct(ZelClockRateTracker *x);
/* Appends a sample, dropping the oldest when historyWindowSize are held; false (sample not
   added, the others kept) when the ring cannot grow. */
ZelBool ZelClockRateTrackerUpdate(ZelClockRateTracker *x, ZelUint timestamp, ZelTime time);
/* Ticks per second for a new observation, averaged over the stored samples; does not store it.
   Samples at the observation's time, or later, do not contribute. 0 when none does. */
ZelUint ZelClockRateTrackerGetRate(ZelClockRateTracker *x, ZelUint timestamp, ZelTime time);
/* Empties the ring; keeps its storage. */
void ZelClockRateTrackerReset(ZelClockRateTracker *x);
/* Samples held. */
ZelUint ZelClockRateTrackerGetCount(const ZelClockRateTracker *x);

#ifdef __cplusplus
}
#endif

#endif
