#include "Video/Common/ZelVideoBuffer.h"

#include <algorithm>
#include <cstdint>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Utils/ZelDequeImpl.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

constexpr const char *kFile = "Video/Common/ZelVideoBuffer";
constexpr ZelInt64 kStatisticWindow = 5000000000LL;
constexpr ZelInt64 kSecond = 1000000000LL;
constexpr ZelInt64 kEarlyFloor = 10000000LL;
constexpr ZelSizeT kFirstSlots = 32;

// A queued frame holds its own use of the frame.
struct EntryTraits {
    using Type = ZelVideoBufferEntry;
    static bool Copy(ZelVideoBufferEntry *slot, const ZelVideoBufferEntry *src)
    {
        if (ZelVideoFrameConstructCopy(&slot->frame, &src->frame) == nullptr) return false;
        slot->sequence = src->sequence;
        slot->flag = src->flag;
        return true;
    }
    static void Destroy(ZelVideoBufferEntry *x) { ZelVideoFrameDestruct(&x->frame); }
};

class Lock {
public:
    explicit Lock(ZelVideoBuffer *b) : mutex_(&b->mutex) { ZelMutexLock(mutex_); }
    ~Lock() { ZelMutexUnlock(mutex_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    ZelMutex *mutex_;
};

ZelInt64 Now()
{
    return ZelTimeGetCurrentMonotonicTime();
}

int Ms(ZelInt64 ns)
{
    return int(ns / 1000000);
}

ZelInt64 TimeOf(const ZelVideoBufferEntry *e)
{
    return ZelMediaFrameGetElapsedTime(&e->frame.base);
}

const char *Name(const ZelVideoBuffer *b)
{
    return ZelStringCStr(&b->logName);
}

int QueueSize(const ZelVideoBuffer *b)
{
    return int(ZelDeque_ZelVideoBufferEntrySize(&b->queue));
}

ZelInt64 RecentMax(const ZelMinMaxTracker &t)
{
    return std::max(t.maximum, t.previousMaximum);
}

ZelInt64 RecentMin(const ZelMinMaxTracker &t)
{
    return std::min(t.minimum, t.previousMinimum);
}

void Recompute(ZelVideoBuffer *b)
{
    Lock lock(b);
    if (ZelDeque_ZelVideoBufferEntryEmpty(&b->queue)) {
        b->totalDuration = 0;
        return;
    }
    b->totalDuration = TimeOf(ZelDeque_ZelVideoBufferEntryBack(&b->queue)) -
                       TimeOf(ZelDeque_ZelVideoBufferEntryFront(&b->queue));
}

void DropOldest(ZelVideoBuffer *b)
{
    ZelDeque_ZelVideoBufferEntryPopFront(&b->queue);
}

// Drops the oldest frames above the maximum delay, then skips the overdue frames but the
// newest of them when a frame after them is not yet due.
void Resize(ZelVideoBuffer *b, ZelInt64 sinceOut)
{
    while (b->totalDuration > b->maxDelay && !ZelDeque_ZelVideoBufferEntryEmpty(&b->queue)) {
        ++b->stats.overruns;
        ZEL_LOG_INFO(zelVideoBufferLogCategory, kFile,
                     "Dropping frame %d for (%s) due to maximum delay limit of %dms. Size %dms. Overruns %d.",
                     int(ZelDeque_ZelVideoBufferEntryFront(&b->queue)->sequence), Name(b), Ms(b->maxDelay),
                     Ms(b->totalDuration), int(b->stats.overruns));
        DropOldest(b);
        Recompute(b);
    }
    const ZelSizeT size = ZelDeque_ZelVideoBufferEntrySize(&b->queue);
    ZelSizeT due = 0;
    while (due < size &&
           TimeOf(ZelDeque_ZelVideoBufferEntryAt(&b->queue, due)) - b->lastOutputPresentationTime <= sinceOut)
        ++due;
    if (due == size || due < 2) return;
    const int skipped = int(due - 1);
    for (int i = 1; i <= skipped; ++i) {
        ++b->stats.overruns;
        ZEL_LOG_DEBUG(zelVideoBufferLogCategory, kFile,
                      "Skipping frame %d (%d of %d) for (%s) due to %dms renderer delay. %d Overruns.",
                      int(ZelDeque_ZelVideoBufferEntryFront(&b->queue)->sequence), i, skipped, Name(b), Ms(sinceOut),
                      int(b->stats.overruns));
        DropOldest(b);
    }
}

void FreeNames(ZelVideoBuffer *b)
{
    ZelStringDestruct(&b->logName);
    ZelStringDestruct(&b->stats.name);
}

} // namespace

extern "C" {

ZEL_DEQUE_DEFINE(ZelVideoBufferEntry, EntryTraits, "Video/Common/ZelVideoBuffer")

ZelVideoBuffer *ZelVideoBufferConstruct(ZelVideoBuffer *b, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&b->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    b->allocator = allocator;
    b->totalDuration = 0;
    b->minDelay = 0;
    b->maxDelay = ZEL_VIDEOBUFFER_DEFAULT_MAX_DELAY;
    b->buffering = 1;
    b->reservedFlag = 0;
    b->lastOutputPresentationTime = 0;
    b->lastAddTime = 0;
    b->lastOutputTime = 0;
    b->framesAdded = 0;
    b->framesOut = 0;
    b->stats.delay = 0;
    b->stats.frameRate = 0;
    b->stats.reserved = 0;
    b->stats.underruns = 0;
    b->stats.overruns = 0;
    if (ZelStringConstructDefault(&b->logName, allocator) == nullptr) {
        ZelMutexDestruct(&b->mutex);
        return nullptr;
    }
    if (ZelStringConstructDefault(&b->stats.name, allocator) == nullptr) {
        ZelStringDestruct(&b->logName);
        ZelMutexDestruct(&b->mutex);
        return nullptr;
    }
    ZelDeque_ZelVideoBufferEntryConstruct(&b->queue, allocator);
    ZelMinMaxTrackerConstruct(&b->frameInterval, kStatisticWindow, allocator);
    ZelMinMaxTrackerConstruct(&b->outputInterval, kStatisticWindow, allocator);
    return b;
}

void ZelVideoBufferDestruct(ZelVideoBuffer *b)
{
    ZelDeque_ZelVideoBufferEntryDestruct(&b->queue);
    FreeNames(b);
    ZelMutexDestruct(&b->mutex);
}

ZelBool ZelVideoBufferSetName(ZelVideoBuffer *b, const char *name)
{
    Lock lock(b);
    ZelString text;
    if (ZelStringConstructCStr(&text, name, b->allocator) == nullptr) return false;
    const bool stored =
        ZelLogHashString(&text, &b->logName) != nullptr && ZelLogHashString(&text, &b->stats.name) != nullptr;
    ZelStringDestruct(&text);
    return stored;
}

ZelBool ZelVideoBufferSetDelays(ZelVideoBuffer *b, ZelInt64 minDelay, ZelInt64 maxDelay)
{
    Lock lock(b);
    b->minDelay = minDelay;
    b->maxDelay = maxDelay;
    return true;
}

ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer *b, const ZelVideoFrame *frame)
{
    Lock lock(b);
    const ZelInt64 p = ZelMediaFrameGetElapsedTime(&frame->base);
    if (!ZelDeque_ZelVideoBufferEntryEmpty(&b->queue)) {
        const ZelInt64 newest = TimeOf(ZelDeque_ZelVideoBufferEntryBack(&b->queue));
        if (p < newest) {
            ZEL_LOG_WARNING(zelVideoBufferLogCategory, kFile,
                            "Added frame for (%s) has time %lld.%09ld earlier then the last frame time %lld.%09ld in "
                            "the buffer. Clearing buffer.",
                            Name(b), static_cast<long long>(p / kSecond), static_cast<long>(p % kSecond),
                            static_cast<long long>(newest / kSecond), static_cast<long>(newest % kSecond));
            ZelVideoBufferClear(b);
        }
    }
    ++b->framesAdded;
    b->lastAddTime = Now();
    bool queued = true;
    if (b->queue.begin == nullptr && !ZelDeque_ZelVideoBufferEntryReserve(&b->queue, kFirstSlots)) queued = false;
    if (queued) {
        ZelVideoBufferEntry entry;
        entry.frame = *frame; // borrowed for the copy the queue makes
        entry.sequence = b->framesAdded;
        entry.flag = 0;
        queued = ZelDeque_ZelVideoBufferEntryPushBack(&b->queue, &entry);
    }
    if (!queued)
        ZEL_LOG_ERROR(zelVideoBufferLogCategory, kFile, "Frame %d for (%s) could not be queued: out of memory.",
                      int(b->framesAdded), Name(b));
    const ZelInt64 spanBefore = b->totalDuration;
    while (ZelDeque_ZelVideoBufferEntrySize(&b->queue) > ZEL_VIDEOBUFFER_MAX_FRAMES) {
        ++b->stats.overruns;
        ZEL_LOG_INFO(zelVideoBufferLogCategory, kFile,
                     "Dropping frame for (%s) due to maximum buffer size limit of %d frames. Size %dms. %d Overruns.",
                     Name(b), ZEL_VIDEOBUFFER_MAX_FRAMES, Ms(spanBefore), int(b->stats.overruns));
        DropOldest(b);
    }
    Recompute(b);
    return queued;
}

ZelBool ZelVideoBufferGetFrame(ZelVideoBuffer *b, ZelVideoFrame *out)
{
    Lock lock(b);
    const ZelInt64 now = Now();
    const ZelInt64 sinceOut = now - b->lastOutputTime;
    if (ZelDeque_ZelVideoBufferEntryEmpty(&b->queue)) return false;
    if (b->minDelay != 0) {
        const ZelInt64 sinceAdd = now - b->lastAddTime;
        if (sinceAdd > 3 * b->minDelay) {
            ZEL_LOG_DEBUG(zelVideoBufferLogCategory, kFile,
                          "In/Out delay %dms exceeds minDelay %dms by 3x for (%s) with queue size of %d and totalDelay "
                          "of %dms. Assuming stream stopped transmitting.",
                          Ms(sinceAdd), Ms(b->minDelay), Name(b), QueueSize(b), Ms(b->totalDuration));
        } else if (b->totalDuration < b->minDelay) {
            ++b->stats.underruns;
            b->buffering = 1;
            return false;
        }
    }
    const int queuedAtStart = QueueSize(b);
    b->buffering = 0;
    ZelMinMaxTrackerUpdate(&b->outputInterval, now, sinceOut);
    const ZelInt64 t = RecentMax(b->outputInterval);
    Resize(b, sinceOut);

    ZelVideoBufferEntry *head = ZelDeque_ZelVideoBufferEntryFront(&b->queue);
    const ZelInt64 headTime = TimeOf(head);
    const ZelInt64 interval = headTime - b->lastOutputPresentationTime;
    const ZelInt64 early = interval - sinceOut;
    if (interval < kSecond && sinceOut < kSecond && early > t && early > kEarlyFloor) {
        ZEL_LOG_INFO(zelVideoBufferLogCategory, kFile, "Frame %d is %dms early for (%s). Queue size: %d Delay: %dms Fps: %d",
                     int(head->sequence), Ms(early), Name(b), queuedAtStart, Ms(b->totalDuration),
                     int(b->stats.frameRate));
        return false;
    }
    ZelMinMaxTrackerUpdate(&b->frameInterval, now, interval);
    b->lastOutputPresentationTime = headTime;
    b->lastOutputTime = now;
    ZelVideoFrameConstructCopy(out, &head->frame);
    DropOldest(b);
    Recompute(b);
    const ZelInt64 minimum = RecentMin(b->frameInterval);
    b->stats.frameRate = minimum == 0 ? 0 : kSecond / minimum;
    ZEL_ASSERT_TEXT(b->totalDuration >= 0, "b->totalDuration >= 0", "ZelVideoBufferGetFrame", kFile);
    ++b->framesOut;
    return true;
}

void ZelVideoBufferClear(ZelVideoBuffer *b)
{
    Lock lock(b);
    ZelDeque_ZelVideoBufferEntryClear(&b->queue);
    b->totalDuration = 0;
}

ZelVideoBufferStats *ZelVideoBufferGetStats(ZelVideoBuffer *b)
{
    Lock lock(b);
    ZelInt64 idle = Now() - std::max(b->lastAddTime, b->lastOutputTime);
    if (idle < 0) idle = 0;
    b->stats.delay = idle / 1000000 >= 1001 ? b->totalDuration : b->totalDuration + idle;
    return &b->stats;
}

} // extern "C"
