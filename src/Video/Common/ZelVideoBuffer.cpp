/*
 * Queues frames from a source and decides at each get whether the oldest is given, held back or
 * dropped. An add appends a copy and enforces the frame count; a get checks the minimum delay,
 * trims by span and by lateness, then tests whether the head is too early. Both share
 * totalDuration, which must be recomputed after the queue changes, since the delay checks read it
 * and not the queue. Pacing compares media time with clock time since the last timed frame given,
 * whose two times are stored together.
 */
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
// A frame early by 10 ms or less is given even when that exceeds the recent output interval.
constexpr ZelInt64 kEarlyFloor = 10000000LL;
// An add pushes before it trims, so the queue peaks at 17 entries and 32 slots leave room.
constexpr ZelSizeT kFirstSlots = 32;

// A queued frame holds its own use of the frame.
struct EntryTraits {
    using Type = ZelVideoBufferEntry;
    static bool Copy(ZelVideoBufferEntry *slot, const ZelVideoBufferEntry *src)
    {
        // The frame is copied first, so a refused copy reports false before the plain fields are
        // written.
        if (ZelVideoFrameConstructCopy(&slot->frame, &src->frame) == nullptr) return false;
        slot->sequence = src->sequence;
        slot->flag = src->flag;
        return true;
    }
    static void Destroy(ZelVideoBufferEntry *x) { ZelVideoFrameDestruct(&x->frame); }
};

// Holds the mutex for a scope, early returns included. The mutex has to be recursive: an add holds
// it while calling ZelVideoBufferClear and Recompute, which lock again.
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

// A frame without a presentation time (a still picture, such as a tile's avatar before the
// stream's first frame) has no place among the timed frames: it is shown when its turn comes,
// and the pacing, the span and the order are the timed frames' alone.
bool Timed(ZelInt64 t)
{
    return t != ZEL_MEDIAFRAME_TIME_UNKNOWN;
}

// The distance a - b, held at the ends of the range: times come from sources of their own (a
// decoder's time line starts at 0 and may step below it) and far apart ones must not wrap.
ZelInt64 Minus(ZelInt64 a, ZelInt64 b)
{
    ZelInt64 d;
    // A difference overflows only when the signs differ, so comparing a with b tells which end was
    // passed.
    if (__builtin_sub_overflow(a, b, &d)) return a < b ? INT64_MIN : INT64_MAX;
    return d;
}

ZelInt64 Plus(ZelInt64 a, ZelInt64 b)
{
    ZelInt64 sum;
    // A sum overflows only when both signs agree, so the sign of b alone picks the end.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

ZelInt64 TimeAt(ZelVideoBuffer *b, ZelSizeT i)
{
    return TimeOf(ZelDeque_ZelVideoBufferEntryAt(&b->queue, i));
}

// The time of the newest timed frame queued; unknown when none is.
ZelInt64 NewestTime(ZelVideoBuffer *b)
{
    // Walks back from the tail past untimed frames. Adds clear the queue when time goes back, so
    // the last timed frame also has the largest time.
    for (ZelSizeT i = ZelDeque_ZelVideoBufferEntrySize(&b->queue); i > 0; --i) {
        const ZelInt64 t = TimeAt(b, i - 1);
        if (Timed(t)) return t;
    }
    return ZEL_MEDIAFRAME_TIME_UNKNOWN;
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
    // Taking in the previous maximum keeps an older peak in view when the current one has few
    // samples behind it.
    return std::max(t.maximum, t.previousMaximum);
}

ZelInt64 RecentMin(const ZelMinMaxTracker &t)
{
    return std::min(t.minimum, t.previousMinimum);
}

// Measures from the first timed frame to the newest one: untimed, 0 ms, 33 ms gives 33 ms. An
// empty queue, one without timed frames, or one with a single timed frame gives 0.
void Recompute(ZelVideoBuffer *b)
{
    Lock lock(b);
    const ZelSizeT size = ZelDeque_ZelVideoBufferEntrySize(&b->queue);
    ZelSizeT first = 0;
    while (first < size && !Timed(TimeAt(b, first))) ++first;
    b->totalDuration = first == size ? 0 : Minus(NewestTime(b), TimeAt(b, first));
}

void DropOldest(ZelVideoBuffer *b)
{
    ZelDeque_ZelVideoBufferEntryPopFront(&b->queue);
}

// Drops the oldest frames above the maximum delay, then skips the overdue frames but the
// newest of them when a frame after them is not yet due.
void Resize(ZelVideoBuffer *b, ZelInt64 sinceOut)
{
    // The span is recomputed after each drop because the condition reads it. With frames at 0 to
    // 110 ms in steps of 10 and a limit of 70 ms, four go and the head is then at 40 ms.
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
    while (due < size) {
        const ZelInt64 t = TimeAt(b, due);
        // Untimed frames count as due. The scan ends at the first timed frame lying further past
        // the last output in media time than the clock has moved.
        if (Timed(t) && Minus(t, b->lastOutputPresentationTime) > sinceOut) break;
        ++due;
    }
    // When the whole queue is due nothing is skipped, and it plays out from its oldest frame. With
    // 100 ms passed, 33, 66, 99 and 132 ms give due = 3, so two are dropped and 99 ms is shown;
    // without the 132 ms frame, 33 ms is shown.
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

// An untimed frame first in the queue is given at once, neither held for the minimum delay nor
// paced; the next timed frame is paced from the last timed one given, as if this one had not
// been there.
bool GiveUntimed(ZelVideoBuffer *b, ZelVideoFrame *out)
{
    // Needs the lock held and a queue that is not empty. The last output times and the frame
    // interval statistic are left alone, which keeps the timed frames' pacing unchanged.
    b->buffering = 0;
    // The caller's handle is made before the drop, which ends the queue's own use of the frame.
    ZelVideoFrameConstructCopy(out, &ZelDeque_ZelVideoBufferEntryFront(&b->queue)->frame);
    DropOldest(b);
    Recompute(b);
    ++b->framesOut;
    return true;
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
    // Stays 1 until a get gives an untimed frame or passes the minimum delay check; an underrun
    // sets it again.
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
    // Each failure from here on undoes the steps before it in reverse, so a null result leaves
    // nothing for the caller to destruct.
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
    // No lock is taken, so no other thread may still be using the buffer. The mutex goes last.
    ZelDeque_ZelVideoBufferEntryDestruct(&b->queue);
    FreeNames(b);
    ZelMutexDestruct(&b->mutex);
}

ZelBool ZelVideoBufferSetName(ZelVideoBuffer *b, const char *name)
{
    Lock lock(b);
    ZelString text;
    if (ZelStringConstructCStr(&text, name, b->allocator) == nullptr) return false;
    // Both the log name and the statistics name receive the hashed form; the temporary text is
    // destructed whether or not that worked.
    const bool stored =
        ZelLogHashString(&text, &b->logName) != nullptr && ZelLogHashString(&text, &b->stats.name) != nullptr;
    ZelStringDestruct(&text);
    return stored;
}

ZelBool ZelVideoBufferSetDelays(ZelVideoBuffer *b, ZelInt64 minDelay, ZelInt64 maxDelay)
{
    Lock lock(b);
    // The queue is not trimmed here; new limits take effect at the next get. A minimum of 0 turns
    // holding back off.
    b->minDelay = minDelay;
    b->maxDelay = maxDelay;
    return true;
}

ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer *b, const ZelVideoFrame *frame)
{
    Lock lock(b);
    const ZelInt64 p = ZelMediaFrameGetElapsedTime(&frame->base);
    // An untimed frame leaves this unknown, which skips the order check below.
    const ZelInt64 newest = Timed(p) ? NewestTime(b) : ZEL_MEDIAFRAME_TIME_UNKNOWN;
    if (Timed(newest)) {
        // An equal time is accepted; only a strictly earlier one clears the queue, untimed frames
        // included. After 100 ms and an untimed frame, adding 50 ms leaves just the 50 ms frame.
        if (p < newest) {
            ZEL_LOG_WARNING(zelVideoBufferLogCategory, kFile,
                            "Added frame for (%s) has time %lld.%09ld earlier then the last frame time %lld.%09ld in "
                            "the buffer. Clearing buffer.",
                            Name(b), static_cast<long long>(p / kSecond), static_cast<long>(p % kSecond),
                            static_cast<long long>(newest / kSecond), static_cast<long>(newest % kSecond));
            ZelVideoBufferClear(b);
        }
    }
    // Counted before queueing, so a frame that is refused still uses up a sequence number.
    ++b->framesAdded;
    b->lastAddTime = Now();
    bool queued = true;
    // Storage is reserved by the first add, not by construction; while none is held, each add
    // tries again.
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
    // Not yet recomputed, so the log shows the span without the new frame: 15 ms when a 17th frame
    // joins frames at 0 to 15 ms.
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
    const ZelInt64 sinceOut = Minus(now, b->lastOutputTime);
    // An empty queue is not counted as an underrun and leaves the buffering flag as it is.
    if (ZelDeque_ZelVideoBufferEntryEmpty(&b->queue)) return false;
    if (!Timed(TimeOf(ZelDeque_ZelVideoBufferEntryFront(&b->queue)))) return GiveUntimed(b, out);
    if (b->minDelay != 0) {
        const ZelInt64 sinceAdd = Minus(now, b->lastAddTime);
        // The comparison is strict: with a minimum of 100 ms, 300 ms since the last add still
        // underruns, while 301 ms lets the remaining frames out however short the span.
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
    // Recorded before the maximum is read, so the present gap counts too. Gets that end up holding
    // the frame are also recorded.
    ZelMinMaxTrackerUpdate(&b->outputInterval, now, sinceOut);
    const ZelInt64 t = RecentMax(b->outputInterval);
    Resize(b, sinceOut);

    ZelVideoBufferEntry *head = ZelDeque_ZelVideoBufferEntryFront(&b->queue);
    const ZelInt64 headTime = TimeOf(head);
    if (!Timed(headTime)) return GiveUntimed(b, out); // the newest of the skipped frames
    const ZelInt64 interval = Minus(headTime, b->lastOutputPresentationTime);
    const ZelInt64 early = Minus(interval, sinceOut);
    // A jump or a gap of a second or more is not paced. Otherwise, with a recent maximum of 16 ms
    // and a head 33 ms after the last frame, a get at 16 ms finds it 17 ms early and holds it; one
    // at 32 ms finds it 1 ms early and gives it.
    if (interval < kSecond && sinceOut < kSecond && early > t && early > kEarlyFloor) {
        ZEL_LOG_INFO(zelVideoBufferLogCategory, kFile, "Frame %d is %dms early for (%s). Queue size: %d Delay: %dms Fps: %d",
                     int(head->sequence), Ms(early), Name(b), queuedAtStart, Ms(b->totalDuration),
                     int(b->stats.frameRate));
        return false;
    }
    ZelMinMaxTrackerUpdate(&b->frameInterval, now, interval);
    // Both times are set only when a timed frame is given, so a held frame is measured from the
    // same start at the next get.
    b->lastOutputPresentationTime = headTime;
    b->lastOutputTime = now;
    // head points into the queue, so it must not be used after the drop.
    ZelVideoFrameConstructCopy(out, &head->frame);
    DropOldest(b);
    Recompute(b);
    const ZelInt64 minimum = RecentMin(b->frameInterval);
    // The smallest recent interval sets the rate, so it is a peak and not an average: 40 ms gives
    // 25. Frames with equal times make the minimum 0, which would otherwise divide by zero.
    b->stats.frameRate = minimum == 0 ? 0 : kSecond / minimum;
    ZEL_ASSERT_TEXT(b->totalDuration >= 0, "b->totalDuration >= 0", "ZelVideoBufferGetFrame", kFile);
    ++b->framesOut;
    return true;
}

void ZelVideoBufferClear(ZelVideoBuffer *b)
{
    Lock lock(b);
    ZelDeque_ZelVideoBufferEntryClear(&b->queue);
    // Only the queue and its span are reset; the counters and the last output times stay, so
    // pacing continues from the last timed frame given.
    b->totalDuration = 0;
}

ZelVideoBufferStats *ZelVideoBufferGetStats(ZelVideoBuffer *b)
{
    Lock lock(b);
    ZelInt64 idle = Minus(Now(), std::max(b->lastAddTime, b->lastOutputTime));
    if (idle < 0) idle = 0;
    // Idle time counts up to 1000 whole milliseconds; from 1001 on the span stands alone. A 30 ms
    // span reads 530 ms after 500 ms idle, but 30 ms after 2500 ms.
    b->stats.delay = idle / 1000000 >= 1001 ? b->totalDuration : Plus(b->totalDuration, idle);
    // Points into the buffer itself: the delay is refreshed only by this call, while gets and adds
    // change the other figures.
    return &b->stats;
}

} // extern "C"
