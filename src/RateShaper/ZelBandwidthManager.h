// ZelBandwidthManager: how the media session uses rate shaping. Three categories, each with a
// rate shaper, six one-second rate trackers for the caller's bookkeeping and a count of the
// sources sending in it, plus one aggregate tracker. A category's shaper resumes when its first
// source appears and pauses (its queued packets then go back through the drop callback) when the
// last one goes.
#ifndef ZEL_RATESHAPER_BANDWIDTH_MANAGER_H
#define ZEL_RATESHAPER_BANDWIDTH_MANAGER_H

#include "RateShaper/ZelRateShaper.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_BANDWIDTHMANAGER_NumCategories 3
#define ZEL_BANDWIDTHMANAGER_NumTrackers 6

typedef struct ZelBandwidthManagerCategory {
    ZelRateShaper shaper; /* disabled when its parameters give no capacity */
    ZelRateTracker trackers[ZEL_BANDWIDTHMANAGER_NumTrackers];
    ZelUint index;
    ZelBool constructed;
    ZelUint count; /* sources sending in the category */
} ZelBandwidthManagerCategory;

typedef struct ZelBandwidthManager {
    ZelBandwidthManagerCategory categories[ZEL_BANDWIDTHMANAGER_NumCategories];
    ZelRateTracker aggregateTracker; /* categories above 2, trackers above 5 */
    ZelBool stopped;                 /* rate updates and reads do nothing */
    ZelMutex mutex;                  /* recursive; guards the source counts */
} ZelBandwidthManager;

/* params: one per category. NULL after undoing everything on failure. */
ZelBandwidthManager *ZelBandwidthManagerConstruct(ZelBandwidthManager *x, ZelAllocator *allocator, ZelTimerManager *tm,
                                                  void *userData, ZelRateShaperSendCallback sendCallback,
                                                  ZelRateShaperDropCallback dropCallback,
                                                  const ZelRateShaperParams params[ZEL_BANDWIDTHMANAGER_NumCategories]);
void ZelBandwidthManagerDestruct(ZelBandwidthManager *x);
void ZelBandwidthManagerStop(ZelBandwidthManager *x);
ZelUint ZelBandwidthManagerGetAvailableBandwidth(ZelBandwidthManager *x, ZelUint category);
void ZelBandwidthManagerSetAvailableBandwidth(ZelBandwidthManager *x, ZelUint category, ZelUint bitsPerSecond);
void ZelBandwidthManagerUpdateRate(ZelBandwidthManager *x, ZelUint category, ZelUint tracker, ZelUint amount,
                                   ZelTime time);
ZelUint ZelBandwidthManagerGetRate(ZelBandwidthManager *x, ZelUint category, ZelUint tracker, ZelTime time);
ZelBool ZelBandwidthManagerFeed(ZelBandwidthManager *x, ZelUint category, void *packet, ZelUint nBytes,
                                ZelUint rtpTimestamp, ZelUint16 seqNum, ZelUint queue, ZelUint dropCategory,
                                ZelUint srcId);
ZelUint ZelBandwidthManagerGetQueueDelay(ZelBandwidthManager *x, ZelUint category, ZelUint queue, ZelUint kind,
                                         ZelUint statType, ZelTime time);
void ZelBandwidthManagerGetQueueStats(ZelBandwidthManager *x, ZelUint category, ZelUint queue, ZelUint kind,
                                      ZelUint statType, ZelUint *delay, ZelUint *packets, ZelUint *dropped,
                                      ZelUint *dropLevel);
/* The category record, whose first member is the shaper. */
ZelBandwidthManagerCategory *ZelBandwidthManagerGetRateShaper(ZelBandwidthManager *x, ZelUint category);
void ZelBandwidthManagerSetName(ZelBandwidthManager *x, ZelUint category, const char *name);
/* All three queues, drop categories 1 and above. */
ZelUint ZelBandwidthManagerEraseSource(ZelBandwidthManager *x, ZelUint category, ZelUint srcId,
                                       ZelUint protectedRtpTimestamp, ZelUint16 protectedSeqNum);
void ZelBandwidthManagerRegisterThreshold(ZelBandwidthManager *x, ZelUint category, ZelUint type, ZelUint value,
                                          ZelRateShaperThresholdCallback callback, void *userData);
void ZelBandwidthManagerResetThreshold(ZelBandwidthManager *x, ZelUint category, ZelUint type);
void ZelBandwidthManagerIncrementCount(ZelBandwidthManager *x, ZelUint category, ZelUint num);
void ZelBandwidthManagerDecrementCount(ZelBandwidthManager *x, ZelUint category, ZelUint num);
void ZelBandwidthManagerResetCount(ZelBandwidthManager *x, ZelUint category);

#ifdef __cplusplus
}
#endif

#endif
