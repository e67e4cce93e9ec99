// ZelFrameRateTracker: remembers the identifiers and times of the frames of the last second, and
// so yields frames per second. The media-tools module pair below registers its log categories
// and serialises the trackers' construction and destruction.
#ifndef ZEL_RATESHAPER_FRAME_RATE_TRACKER_H
#define ZEL_RATESHAPER_FRAME_RATE_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_FRAME_RATE_TRACKER_NumEntries 120

typedef struct ZelFrameRateTrackerEntry {
    ZelUint frameId;
    ZelTime time;
} ZelFrameRateTrackerEntry;

typedef struct ZelFrameRateTracker {
    ZelFrameRateTrackerEntry *entries; /* 120; NULL when construction failed */
    ZelUint headIdx;                   /* oldest entry */
    ZelUint tailIdx;                   /* newest entry */
    ZelUint count;                     /* 0 to 120 */
    ZelMutex mutex;                    /* recursive */
    ZelAllocator *allocator;
} ZelFrameRateTracker;

/* NULL (nothing held) when the mutex or the entries cannot be made. */
ZelFrameRateTracker *ZelFrameRateTrackerConstruct(ZelFrameRateTracker *x, ZelAllocator *allocator);
void ZelFrameRateTrackerDestruct(ZelFrameRateTracker *x);
/* Records a frame; true when recorded or already present, false on overflow. */
ZelBool ZelFrameRateTrackerUpdateWithTime(ZelFrameRateTracker *x, ZelUint frameId, ZelTime time);
ZelBool ZelFrameRateTrackerUpdate(ZelFrameRateTracker *x, ZelUint frameId);
/* Drops the entries more than one second older than now; the number left. */
ZelUint ZelFrameRateTrackerCleanUp_(ZelFrameRateTracker *x, ZelTime now);
/* The frames of the last second. */
ZelUint ZelFrameRateTrackerGetFrameRate(ZelFrameRateTracker *x);

/* Counted pair: registers "ZelFrameRateTracker" and "ZelFrameTracker" and makes the module
   mutex. */
ZelBool ZelMediaToolsInitialize(void);
void ZelMediaToolsUninitialize(void);

/* -1 while the module is down. */
extern ZelInt zelFrameRateTrackerLogCategory;
extern ZelInt zelFrameTrackerLogCategory;

#ifdef __cplusplus
}
#endif

#endif
