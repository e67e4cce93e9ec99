// ZelDelayDiffTracker: judges congestion from how much longer packets take to arrive than they
// took to be sent. Over about one second of send time, the arrival-time span of the packets minus
// their send-time span (from the microsecond send times of the TFRC extension) is the delay
// difference; the tracker keeps smoothed averages of it and of the arrival-time span.
//
// Kept out of the averages: packets of a source type whose consecutive delays jumped above a
// threshold derived from the round-trip time (head-of-line blocking behind another type on a
// shared path) until the delays settle, packets of the source types that send fewer packets than
// the dominant one, packets that sat in the system for more than 50 ms, and packets closer than
// 10 ms to the last kept one. Not thread-safe: its owner serialises the calls.
#ifndef ZEL_MEDIAPAYLOAD_DELAY_DIFF_TRACKER_H
#define ZEL_MEDIAPAYLOAD_DELAY_DIFF_TRACKER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Source types: the media type of the connection that received the packet. */
#define ZEL_DELAY_DIFF_TRACKER_SourceTypes 3
/* Buckets of a packet-rate window, each 2^24 ns of arrival time. */
#define ZEL_DELAY_DIFF_TRACKER_RateBuckets 64
/* A system receive time that is not known. */
#define ZEL_DELAY_DIFF_TRACKER_NoTime ((ZelTime)0x7FFFFFFFFFFFFFFFLL)

typedef struct ZelDelayDiffTrackerRateWindow {
    ZelUint32 counts[ZEL_DELAY_DIFF_TRACKER_RateBuckets];
    ZelUint32 newestIndex;
    ZelInt64 firstBucket;
    ZelInt64 newestBucket;
    ZelUint32 total;
} ZelDelayDiffTrackerRateWindow;

typedef struct ZelDelayDiffTrackerEntry {
    ZelTime arrival;
    ZelUint32 send; /* us */
} ZelDelayDiffTrackerEntry;

typedef struct ZelDelayDiffTracker {
    ZelUint32 historySpan; /* us of send time */
    ZelTime minSpacing;
    ZelInt64 avgDelayDiff; /* ns, weight 1/16 */
    /* Ring of kept packets of the dominant type, at least minSpacing apart. */
    ZelDelayDiffTrackerEntry *history;
    ZelSizeT historyCapacity;
    ZelSizeT historyFirst;
    ZelSizeT historyCount;
    ZelTime oldestArrival;
    ZelUint32 oldestSend;
    ZelTime lastArrival;
    ZelUint32 lastSend;
    ZelInt64 avgArrivalDiff; /* ns, weight 1/16 */
    ZelUint32 typeLastSend[ZEL_DELAY_DIFF_TRACKER_SourceTypes];
    ZelTime typeLastArrival[ZEL_DELAY_DIFF_TRACKER_SourceTypes];
    ZelUint32 holbDiscarded[ZEL_DELAY_DIFF_TRACKER_SourceTypes]; /* 0 not blocked, else 1 + packets set aside */
    ZelUint32 consecutiveDelayAfterBlocking[ZEL_DELAY_DIFF_TRACKER_SourceTypes];
    ZelTime holbTriggerThreshold;
    ZelTime holbRecoveryThreshold;
    ZelTime holbCongestionFloor;
    ZelUint32 maxDelayAfterBlocking;
    ZelDelayDiffTrackerRateWindow rateWindows[ZEL_DELAY_DIFF_TRACKER_SourceTypes];
    ZelInt64 avgTypeSendDiff; /* ns, weight 1/4 */
    ZelAllocator *allocator;
} ZelDelayDiffTracker;

/* NULL when the history cannot be allocated (nothing held). */
ZelDelayDiffTracker *ZelDelayDiffTrackerConstruct(ZelDelayDiffTracker *t, ZelAllocator *allocator);
void ZelDelayDiffTrackerDestruct(ZelDelayDiffTracker *t);
/* The initial values; the history emptied, the windows cleared. */
void ZelDelayDiffTrackerReset(ZelDelayDiffTracker *t);
/* One received packet: its send time (us), the owner's name for log records, its arrival time,
   the time the system received it (ZEL_DELAY_DIFF_TRACKER_NoTime when not known), its source
   type (0 to 2) and the round-trip time (ns). True when a delay difference was calculated; the
   owner then reads avgDelayDiff and avgArrivalDiff. */
ZelBool ZelDelayDiffTrackerDetectHOLB_(ZelDelayDiffTracker *t, ZelUint32 sendTime, const char *name, ZelTime arrival,
                                       ZelTime systemReceiveTime, ZelUint sourceType, ZelTime rtt);
void ZelDelayDiffTrackerRateWindowAdd(ZelDelayDiffTrackerRateWindow *w, ZelTime time);
void ZelDelayDiffTrackerRateWindowAdvance(ZelDelayDiffTrackerRateWindow *w, ZelTime time);

#ifdef __cplusplus
}
#endif

#endif
