// ZelRateTracker: sums amounts (bits, milliseconds, packets) over a sliding time window of 50
// buckets and reports the rate per second, the average sample and the largest sample. The bucket
// ring and the tracker's own mutex are made by the first update, so that a tracker that is never
// fed costs nothing but its record.
#ifndef ZEL_RATESHAPER_RATE_TRACKER_H
#define ZEL_RATESHAPER_RATE_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_RATE_TRACKER_NumSampleBuckets 50

typedef struct ZelRateTrackerBucket {
    ZelTime startTime; /* time of the bucket's first sample */
    ZelTime lastTime;  /* time of its latest sample */
    ZelUint sum;
    ZelUint max;
    ZelUint min; /* 0: none yet */
    ZelUint numSamples;
} ZelRateTrackerBucket;

typedef struct ZelRateTracker {
    ZelRateTrackerBucket *sampleBucket; /* 50 buckets; NULL until the first update */
    ZelBool constructed;                /* mutex and buckets made */
    ZelBool destructing;                /* no internal construction may start */
    ZelUint tailIdx;                    /* newest bucket */
    ZelUint headIdx;                    /* oldest bucket */
    ZelUint total;                      /* sum of the amounts held */
    ZelUint sampleCount;
    ZelUint bucketCount; /* buckets in use, 0 to 50 */
    ZelMutex mutex;      /* recursive; guards the above once constructed */
    ZelTime window;      /* nanoseconds */
    ZelAllocator *allocator;
} ZelRateTracker;

/* Records the window and allocator; allocates nothing. */
ZelRateTracker *ZelRateTrackerConstruct(ZelRateTracker *x, ZelTime window, ZelAllocator *allocator);
void ZelRateTrackerDestruct(ZelRateTracker *x);

/* Adds one sample (an amount of 0 records nothing); returns 0. */
ZelUint ZelRateTrackerUpdate(ZelRateTracker *x, ZelUint amount, ZelTime time);
/* Adds one sample and returns the rate at that time. */
ZelUint ZelRateTrackerUpdateAndGetRate(ZelRateTracker *x, ZelUint amount, ZelTime time);

/* The amounts held, per second of the whole window. */
ZelUint ZelRateTrackerGetRateWithTime(ZelRateTracker *x, ZelTime time);
ZelUint ZelRateTrackerGetRate(ZelRateTracker *x);
/* The mean sample (truncating); 0 without samples. */
ZelUint ZelRateTrackerGetAverageWithTime(ZelRateTracker *x, ZelTime time);
/* The largest sample of every bucket but the newest; 0 while only one bucket is in use. */
ZelUint ZelRateTrackerGetMaximumWithTime(ZelRateTracker *x, ZelTime time);
void ZelRateTrackerReset(ZelRateTracker *x);
ZelTime ZelRateTrackerGetWindow(const ZelRateTracker *x);

/* Counted pair: registers "ZelRateTracker" and "ZelBandwidthManager" and makes the module mutex
   that serialises the trackers' construction and destruction. */
ZelBool ZelRateTrackerInitialize(void);
void ZelRateTrackerUninitialize(void);

/* -1 while the module is down. */
extern ZelInt zelRateTrackerLogCategory;
extern ZelInt zelBandwidthManagerLogCategory;

#ifdef __cplusplus
}
#endif

#endif
