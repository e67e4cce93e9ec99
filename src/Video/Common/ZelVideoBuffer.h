// The video buffer: the queue between a source that delivers frames at network or camera pace
// and a renderer that draws at its own. Frames carry their presentation time (the media frame's
// elapsed time, monotonic nanoseconds). The buffer holds frames back while less than a minimum
// delay is queued, drops the oldest when more than the maximum delay or more than 16 frames are
// queued, skips overdue frames after a render stall, and holds back a frame that would come too
// early. Every operation takes the buffer's recursive mutex.
#ifndef ZEL_VIDEO_COMMON_VIDEO_BUFFER_H
#define ZEL_VIDEO_COMMON_VIDEO_BUFFER_H

#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelDeque.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One queued frame: a shared handle, its sequence number and a flag that stays 0. */
typedef struct ZelVideoBufferEntry {
    ZelVideoFrame frame;
    ZelUint32 sequence;
    ZelUint8 flag;
} ZelVideoBufferEntry;

ZEL_DEQUE_DECLARE(ZelVideoBufferEntry)

#define ZEL_VIDEOBUFFER_MAX_FRAMES 16
#define ZEL_VIDEOBUFFER_DEFAULT_MAX_DELAY 70000000LL

typedef struct ZelVideoBufferStats {
    ZelString name;
    ZelInt64 delay;     /* ns, computed by ZelVideoBufferGetStats */
    ZelInt64 frameRate; /* frames a second, computed by every get that gives a frame */
    ZelInt64 reserved;  /* stays 0 */
    ZelUint32 underruns;
    ZelUint32 overruns;
} ZelVideoBufferStats;

typedef struct ZelVideoBuffer {
    ZelMutex mutex;
    ZelAllocator *allocator;
    ZelInt64 totalDuration; /* newest minus oldest queued presentation time; 0 when empty */
    ZelInt64 minDelay;
    ZelInt64 maxDelay;
    ZelUint8 buffering;
    ZelUint8 reservedFlag;
    ZelInt64 lastOutputPresentationTime;
    ZelInt64 lastAddTime;
    ZelInt64 lastOutputTime;
    ZelString logName;
    ZelUint32 framesAdded;
    ZelUint32 framesOut;
    ZelVideoBufferStats stats;
    ZelDeque_ZelVideoBufferEntry queue;
    ZelMinMaxTracker frameInterval;  /* presentation-time distance of consecutive outputs */
    ZelMinMaxTracker outputInterval; /* time between gets that reach the pacing step */
} ZelVideoBuffer;

ZelVideoBuffer *ZelVideoBufferConstruct(ZelVideoBuffer *buffer, ZelAllocator *allocator);
void ZelVideoBufferDestruct(ZelVideoBuffer *buffer);
/* The name as the log shows sensitive strings; false when it cannot be stored. */
ZelBool ZelVideoBufferSetName(ZelVideoBuffer *buffer, const char *name);
ZelBool ZelVideoBufferSetDelays(ZelVideoBuffer *buffer, ZelInt64 minDelay, ZelInt64 maxDelay);
/* False, with an ERROR record, when the frame could not be queued for lack of memory. */
ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer *buffer, const ZelVideoFrame *frame);
/* True with *frame constructed as a new handle on the frame to show now; false, *frame untouched. */
ZelBool ZelVideoBufferGetFrame(ZelVideoBuffer *buffer, ZelVideoFrame *frame);
void ZelVideoBufferClear(ZelVideoBuffer *buffer);
ZelVideoBufferStats *ZelVideoBufferGetStats(ZelVideoBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif
