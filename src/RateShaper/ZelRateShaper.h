// ZelRateShaper paces outgoing media packets to an available bandwidth. Senders feed each packet
// ready for the network into one of three priority queues; the shaper's timer releases them
// through the send callback at the available bandwidth, highest priority first, sending back to
// back within a run and planning the next run for when the bits sent have drained. While packets
// wait the shaper drops what would only add delay: packets of the less important layers (their
// drop category) once the queue's delay passes the category's threshold, packets fed into an
// overfull queue, and packets of a source the sender takes back.
//
// Threads: feeds run on the senders' threads, the release loop on a timer thread, statistics
// readers on the client's. Each queue's recursive mutex guards its ring and counters; the send
// and drop callbacks run without the shaper's locks, except during a flush (stop, destruction,
// pause), which holds sendMutex while it hands every queued packet to the drop callback. Threshold
// callbacks of a check made by a feed run while the feed holds the queue's mutex.
#ifndef ZEL_RATESHAPER_RATE_SHAPER_H
#define ZEL_RATESHAPER_RATE_SHAPER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "RateShaper/ZelRateTracker.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queues by priority; 3 stands for all three where an operation accepts it. */
#define ZEL_RATESHAPER_QUEUE_Low 0
#define ZEL_RATESHAPER_QUEUE_Normal 1
#define ZEL_RATESHAPER_QUEUE_High 2
#define ZEL_RATESHAPER_QUEUE_All 3
#define ZEL_RATESHAPER_NumQueues 3
#define ZEL_RATESHAPER_NumDropCategories 8
#define ZEL_RATESHAPER_NoThreshold 0xFFFFFFFFu
/* Sources below this number have their sequence numbers tracked. */
#define ZEL_RATESHAPER_NumTrackedSources 1024

/* Threshold types. */
#define ZEL_RATESHAPER_THRESHOLD_Bytes 0
#define ZEL_RATESHAPER_THRESHOLD_Frames 1
#define ZEL_RATESHAPER_THRESHOLD_FillPercent 2
#define ZEL_RATESHAPER_THRESHOLD_All 3

typedef struct ZelRateShaperParams {
    ZelUint capacity;                                  /* packets per queue; 0 makes a disabled shaper */
    ZelUint thresholds[ZEL_RATESHAPER_NumDropCategories]; /* delay per drop category, ms; none: 0xFFFFFFFF */
    ZelBool dropOnFeed;                                /* apply the admission rules at feed */
    ZelUint minFrames;                                 /* frames a queue holds before delay drops at release */
    ZelUint thinDelay;                                 /* ms of predicted delay above which late queues thin */
    ZelBool statistics;                                /* keep the per-queue statistic trackers */
} ZelRateShaperParams;

typedef struct ZelRateShaperPacket {
    void *packet;         /* the caller's, handed back through the send or drop callback */
    ZelUint nBytes;       /* 0 once erased */
    ZelUint rtpTimestamp; /* equal timestamps form one frame */
    ZelUint8 dropCategory;
    ZelTime feedTime;
    ZelBool erased; /* taken out while queued; dropped when it reaches the head */
    ZelUint srcId;
    ZelUint16 seqNum;
} ZelRateShaperPacket;

typedef struct ZelRateShaperPacketBuffer {
    /* A ring of capacity + 1 records: empty when read == write, full when write is one record
       behind read. */
    ZelRateShaperPacket *begin, *end, *read, *write;
    ZelMutex mutex; /* recursive */
    ZelAllocator *allocator;
    ZelUint len; /* bytes queued and not erased */
    ZelUint capacity;
    ZelRateTracker pDelayTracker, aDelayTracker, framesTracker, packetsTracker; /* with statistics */
    ZelUint frameCount;
    ZelUint index;
    ZelUint maxADelay, maxPDelay, maxPackets, maxFrames;
    ZelRateShaperPacket *head;    /* the oldest record, NULL when empty */
    ZelRateShaperPacket *lastFed; /* NULL when empty */
    ZelTime headFeedTime;         /* 0 when empty */
} ZelRateShaperPacketBuffer;

/* crossed: 1 when the value is reached or exceeded, 0 when below. */
typedef void (*ZelRateShaperThresholdCallback)(void *userData, ZelUint thresholdType, ZelUint shaperType,
                                               ZelBool crossed);
/* Takes the packet in every case; true when it was sent. */
typedef ZelBool (*ZelRateShaperSendCallback)(void *userData, void *packet, ZelUint queue, ZelUint rtpTimestamp);
/* Takes back a packet the shaper will not send. */
typedef void (*ZelRateShaperDropCallback)(void *userData, void *packet);

typedef struct ZelRateShaperThreshold {
    ZelUint type; /* ZEL_RATESHAPER_THRESHOLD_... */
    ZelUint value;
    ZelBool crossed;
    ZelRateShaperThresholdCallback callback;
    void *userData;
} ZelRateShaperThreshold;

typedef struct ZelRateShaperCategoryActivity {
    ZelTime lastFeed;
    ZelBool active; /* fed within the last second */
} ZelRateShaperCategoryActivity;

/* The fields that the feed and release paths write without a lock (availableBandwidth, dropLevel,
   lowerTimer, raiseTimer, categoryActivity, lastFedSeq, lastSentSeq, destructed) are read and
   written as relaxed atomics. */
typedef struct ZelRateShaper {
    ZelRateShaperPacketBuffer queues[ZEL_RATESHAPER_NumQueues];
    ZelRateShaperSendCallback sendCallback;
    ZelRateShaperDropCallback dropCallback;
    void *userData;
    ZelTimer timer;
    ZelTime rev; /* last successful send */
    ZelMutex sendMutex;
    ZelMutex timerMutex;
    ZelBool timerArmed;
    ZelUint availableBandwidth; /* bit/s */
    ZelUint droppedCount;
    ZelRateShaperParams params;
    ZelBool stopped;
    ZelTime estimatedWake;
    ZelTime scheduledExpiry;
    ZelBool watchOn;
    ZelTime lastStatusLog;
    ZelRateTracker txInstTracker; /* 60 ms */
    ZelRateTracker txTracker;     /* 1 s */
    ZelRateTracker rxTracker;     /* 2 s */
    ZelBool constructed;
    ZelUint burst;
    ZelUint bytesThisRun;
    ZelUint dropLevel;
    ZelTime lowerTimer;
    ZelTime raiseTimer;
    ZelRateShaperCategoryActivity categoryActivity[ZEL_RATESHAPER_NumDropCategories];
    ZelBool hasName;
    char logPrefix[128];
    ZelUint type; /* bandwidth-manager category; 3 until named */
    char typeTag[16];
    char name[64];
    ZelUint16 lastFedSeq[ZEL_RATESHAPER_NumTrackedSources];
    ZelUint16 lastSentSeq[ZEL_RATESHAPER_NumTrackedSources];
    ZelRateShaperThreshold thresholdEntries[3];
    ZelBool *destructed; /* a running timer callback's flag, NULL otherwise */
    ZelUint thresholdPercent[ZEL_RATESHAPER_NumDropCategories];
    ZelAllocator *allocator;
    ZelBool congested;
} ZelRateShaper;

/* NULL after undoing everything on failure. Capacity 0 gives a disabled shaper (zeroed and
   stopped: feeding returns false). An enabled shaper needs a drop callback. */
ZelRateShaper *ZelRateShaperConstruct(ZelRateShaper *x, const ZelRateShaperParams *params, ZelTimerManager *tm,
                                      void *userData, ZelRateShaperSendCallback sendCallback,
                                      ZelRateShaperDropCallback dropCallback, ZelAllocator *allocator);
void ZelRateShaperDestruct(ZelRateShaper *x);
/* Type 2 tags messages "[H]", 1 "[L]", others "[Unsupported]"; a non-empty name follows. */
void ZelRateShaperSetName(ZelRateShaper *x, const char *name, ZelUint type);
void ZelRateShaperSetAvailableBandwidth(ZelRateShaper *x, ZelUint bitsPerSecond);
ZelUint ZelRateShaperGetAvailableBandwidth(const ZelRateShaper *x);
/* Drop categories 2 to 7 get maxDelay times their share of the category-7 threshold. */
void ZelRateShaperScaleThresholds(ZelRateShaper *x, ZelUint maxDelay);
/* True when queued (the shaper owns the packet until a callback hands it back); false leaves it
   with the caller. */
ZelBool ZelRateShaperFeed(ZelRateShaper *x, void *packet, ZelUint nBytes, ZelUint rtpTimestamp, ZelUint16 seqNum,
                          ZelUint queue, ZelUint dropCategory, ZelUint srcId);
/* Erases a source's packets of drop category above minCategory from one queue or all (3), keeping
   the protected frame and what follows the protected sequence number; the count. */
ZelUint ZelRateShaperEraseSource(ZelRateShaper *x, ZelUint queue, ZelUint srcId, ZelUint protectedRtpTimestamp,
                                 ZelUint16 protectedSeqNum, ZelUint8 minCategory);
void ZelRateShaperStop(ZelRateShaper *x);
void ZelRateShaperPause(ZelRateShaper *x);
void ZelRateShaperResume(ZelRateShaper *x);
void ZelRateShaperRegisterThreshold(ZelRateShaper *x, ZelUint type, ZelUint value,
                                    ZelRateShaperThresholdCallback callback, void *userData);
void ZelRateShaperResetThreshold(ZelRateShaper *x, ZelUint type);
ZelUint ZelRateShaperGetQueuePacketCount(ZelRateShaper *x, ZelUint queue);
/* kind 0: predicted delay, 1: the queue's age (ms); statType 1 average, 2 maximum, 3 the
   queue's largest seen, others the delay itself. */
ZelUint ZelRateShaperGetQueueDelay(ZelRateShaper *x, ZelUint queue, ZelUint kind, ZelUint statType, ZelTime time);
void ZelRateShaperGetQueueStats(ZelRateShaper *x, ZelUint queue, ZelUint kind, ZelUint statType, ZelUint *delay,
                                ZelUint *packets, ZelUint *dropped, ZelUint *dropLevel);
/* Kinds 0, 1, 2, 3 map to the bandwidth-manager categories 0, 3, 1, 2; larger kinds to 3. */
ZelUint ZelRateShaperGetCategory(ZelUint kind);

/* The release loop: the shaper's timer callback (data: the shaper). */
ZelBool ZelRateShaperTimerCallback(ZelTimer *timer, void *data);

/* Parts of the shaper that its release loop, its tests and its statistics use. */
ZelBool ZelRateShaperPacketBufferPop(ZelRateShaper *x, ZelUint queue, ZelRateShaperPacket *packet);
/* Hands every queued record of the queue to the drop callback under sendMutex; stops early when
   *abort becomes true (abort may be NULL). */
void ZelRateShaperFlushQueue_(ZelRateShaper *x, ZelUint queue, const ZelBool *abort);
void ZelRateShaperCheckThresholds_(ZelRateShaper *x, ZelUint queue);
void ZelRateShaperUpdateQueueStats_(ZelRateShaper *x, ZelUint queue, ZelTime time);
/* False when the timer could not be started (no memory left, or a stop in progress). */
ZelBool ZelRateShaperScheduleTimer_(ZelRateShaper *x, ZelTime expiry, ZelTime now);
/* Every message starts with the shaper's prefix; only ERROR to DEBUG are written, and for a named
   shaper only when the process-wide name pattern and type filter admit it. */
void ZelRateShaperLog_(const ZelRateShaper *x, ZelUint level, ZelInt category, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
