/*
 * Routes every call by category number to that category's shaper, or by category and tracker
 * number to a rate tracker. A category out of range is ignored or answered with zero, false or
 * null, while the rate calls fall back on the aggregate tracker. Source counts decide when a
 * shaper runs: they change under the mutex, and the resume or pause happens under the same lock.
 * The stopped flag lies outside that lock and is read and set atomically. Construct must have
 * succeeded before any other call, and Destruct must come last.
 */
#include "RateShaper/ZelBandwidthManager.h"

#include <cstring>

#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "RateShaper/ZelBandwidthManager";

// Pairs with the store in ZelBandwidthManagerStop. Relaxed order promises no more than a whole
// value: a rate update that has already passed this check on another thread may still finish after
// the stop.
bool Stopped(const ZelBandwidthManager *x)
{
    return __atomic_load_n(&x->stopped, __ATOMIC_RELAXED);
}

// Categories beyond the three address nothing.
ZelBandwidthManagerCategory *CategoryOf(ZelBandwidthManager *x, ZelUint category)
{
    // The index is unsigned, so one comparison covers the range: 2 gives the last category, 3
    // gives null. The constructed flag is not looked at here; callers that depend on it test it
    // themselves.
    return category < ZEL_BANDWIDTHMANAGER_NumCategories ? &x->categories[category] : nullptr;
}

// Never null, so the rate calls need no check. One bad index is enough for the aggregate: (3, 0)
// and (1, 6) both land there, while (1, 5) is the last tracker of category 1. An amount for a
// valid pair is not added to the aggregate as well.
ZelRateTracker *TrackerOf(ZelBandwidthManager *x, ZelUint category, ZelUint tracker)
{
    if (category >= ZEL_BANDWIDTHMANAGER_NumCategories || tracker >= ZEL_BANDWIDTHMANAGER_NumTrackers) {
        return &x->aggregateTracker;
    }
    return &x->categories[category].trackers[tracker];
}

// Shared by the unwinding in Construct and by Destruct. It expects the shaper and all the trackers
// to have been constructed, and clears the flag so that later checks pass the category over.
void DestructCategory(ZelBandwidthManagerCategory *c)
{
    for (ZelRateTracker &t : c->trackers) ZelRateTrackerDestruct(&t);
    ZelRateShaperDestruct(&c->shaper);
    c->constructed = false;
}

} // namespace

extern "C" {

// Builds the mutex, the aggregate tracker and then the categories in index order. A null result
// leaves nothing for the caller to destruct.
ZelBandwidthManager *ZelBandwidthManagerConstruct(ZelBandwidthManager *x, ZelAllocator *allocator, ZelTimerManager *tm,
                                                  void *userData, ZelRateShaperSendCallback sendCallback,
                                                  ZelRateShaperDropCallback dropCallback,
                                                  const ZelRateShaperParams params[ZEL_BANDWIDTHMANAGER_NumCategories])
{
    // Leaves constructed false in the categories the loop has not reached yet.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    // Recursive, so a thread that already holds it can enter the count functions again without
    // deadlock. Nothing else exists yet, so a failure here has nothing to undo.
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    ZelRateTrackerConstruct(&x->aggregateTracker, ZEL_NSECS_PER_SEC, allocator);
    for (ZelUint n = 0; n < ZEL_BANDWIDTHMANAGER_NumCategories; ++n) {
        ZelBandwidthManagerCategory *c = &x->categories[n];
        c->constructed = false;
        // On failure n counts back down over the finished categories: a failure at 2 destructs 1,
        // then 0. Category n itself is left out because its trackers are only built after its
        // shaper. A capacity of 0 is no failure; the shaper is then just disabled.
        if (ZelRateShaperConstruct(&c->shaper, &params[n], tm, userData, sendCallback, dropCallback, allocator) ==
            nullptr) {
            while (n > 0) DestructCategory(&x->categories[--n]);
            ZelRateTrackerDestruct(&x->aggregateTracker);
            ZelMutexDestruct(&x->mutex);
            return nullptr;
        }
        // The index goes along with the name: the tests read the tag "[L]" for category 1 and
        // "[H]" for category 2. A caller can set another name later.
        if (params[n].capacity != 0) ZelRateShaperSetName(&c->shaper, "", n);
        for (ZelRateTracker &t : c->trackers) ZelRateTrackerConstruct(&t, ZEL_NSECS_PER_SEC, allocator);
        c->count = 0;
        c->index = n;
        // Set last, once the shaper and the trackers exist. It is not the shaper's own constructed
        // flag, which stays false in a category without capacity while this one is true.
        c->constructed = true;
    }
    x->stopped = false;
    return x;
}

// Takes no lock and ends by destructing the mutex, so no other thread may still be using the
// manager.
void ZelBandwidthManagerDestruct(ZelBandwidthManager *x)
{
    ZelRateTrackerDestruct(&x->aggregateTracker);
    for (ZelBandwidthManagerCategory &c : x->categories) {
        if (c.constructed) DestructCategory(&c);
    }
    ZelMutexDestruct(&x->mutex);
}

// From here on rate updates are dropped and rates read 0, whatever the trackers hold. No function
// here but Construct clears the flag. The source counts stay as they are.
void ZelBandwidthManagerStop(ZelBandwidthManager *x)
{
    __atomic_store_n(&x->stopped, ZelBool(true), __ATOMIC_RELAXED);
    for (ZelBandwidthManagerCategory &c : x->categories) {
        if (c.constructed) ZelRateShaperStop(&c.shaper);
    }
}

ZelUint ZelBandwidthManagerGetAvailableBandwidth(ZelBandwidthManager *x, ZelUint category)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    return c != nullptr ? ZelRateShaperGetAvailableBandwidth(&c->shaper) : 0;
}

void ZelBandwidthManagerSetAvailableBandwidth(ZelBandwidthManager *x, ZelUint category, ZelUint bitsPerSecond)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c != nullptr && c->constructed) ZelRateShaperSetAvailableBandwidth(&c->shaper, bitsPerSecond);
}

void ZelBandwidthManagerUpdateRate(ZelBandwidthManager *x, ZelUint category, ZelUint tracker, ZelUint amount,
                                   ZelTime time)
{
    if (!Stopped(x)) ZelRateTrackerUpdate(TrackerOf(x, category, tracker), amount, time);
}

// A 0 can mean no traffic or a stopped manager; the result does not tell them apart.
ZelUint ZelBandwidthManagerGetRate(ZelBandwidthManager *x, ZelUint category, ZelUint tracker, ZelTime time)
{
    return Stopped(x) ? 0 : ZelRateTrackerGetRateWithTime(TrackerOf(x, category, tracker), time);
}

// False means the packet was not queued. A category out of range returns before the packet is
// looked at.
ZelBool ZelBandwidthManagerFeed(ZelBandwidthManager *x, ZelUint category, void *packet, ZelUint nBytes,
                                ZelUint rtpTimestamp, ZelUint16 seqNum, ZelUint queue, ZelUint dropCategory,
                                ZelUint srcId)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c == nullptr) return false;
    return ZelRateShaperFeed(&c->shaper, packet, nBytes, rtpTimestamp, seqNum, queue, dropCategory, srcId);
}

ZelUint ZelBandwidthManagerGetQueueDelay(ZelBandwidthManager *x, ZelUint category, ZelUint queue, ZelUint kind,
                                         ZelUint statType, ZelTime time)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    return c != nullptr ? ZelRateShaperGetQueueDelay(&c->shaper, queue, kind, statType, time) : 0;
}

void ZelBandwidthManagerGetQueueStats(ZelBandwidthManager *x, ZelUint category, ZelUint queue, ZelUint kind,
                                      ZelUint statType, ZelUint *delay, ZelUint *packets, ZelUint *dropped,
                                      ZelUint *dropLevel)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c == nullptr) {
        *delay = *packets = *dropped = 0;
        return;
    }
    ZelRateShaperGetQueueStats(&c->shaper, queue, kind, statType, delay, packets, dropped, dropLevel);
}

ZelBandwidthManagerCategory *ZelBandwidthManagerGetRateShaper(ZelBandwidthManager *x, ZelUint category)
{
    return CategoryOf(x, category);
}

// Passes the category again, as Construct does, so a new name keeps the tag of its category.
void ZelBandwidthManagerSetName(ZelBandwidthManager *x, ZelUint category, const char *name)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c != nullptr) ZelRateShaperSetName(&c->shaper, name, category);
}

// Returns how many packets were erased. The protected timestamp and sequence number go to the
// shaper unchanged.
ZelUint ZelBandwidthManagerEraseSource(ZelBandwidthManager *x, ZelUint category, ZelUint srcId,
                                       ZelUint protectedRtpTimestamp, ZelUint16 protectedSeqNum)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c == nullptr) return 0;
    return ZelRateShaperEraseSource(&c->shaper, ZEL_RATESHAPER_QUEUE_All, srcId, protectedRtpTimestamp, protectedSeqNum,
                                    0);
}

void ZelBandwidthManagerRegisterThreshold(ZelBandwidthManager *x, ZelUint category, ZelUint type, ZelUint value,
                                          ZelRateShaperThresholdCallback callback, void *userData)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c != nullptr) ZelRateShaperRegisterThreshold(&c->shaper, type, value, callback, userData);
}

void ZelBandwidthManagerResetThreshold(ZelBandwidthManager *x, ZelUint category, ZelUint type)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c != nullptr) ZelRateShaperResetThreshold(&c->shaper, type);
}

void ZelBandwidthManagerIncrementCount(ZelBandwidthManager *x, ZelUint category, ZelUint num)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c == nullptr) return;
    ZelMutexLock(&x->mutex);
    // Tested before the addition, so only the step up from 0 resumes: 0 to 2 does, 2 to 3 does
    // not. A resume also resets the shaper's drop level, which a source joining later must not
    // cause. Holding the lock across both keeps another thread's pause from slipping in between
    // the count and the resume.
    if (c->count == 0 && c->constructed) ZelRateShaperResume(&c->shaper);
    c->count += num;
    ZelMutexUnlock(&x->mutex);
}

void ZelBandwidthManagerDecrementCount(ZelBandwidthManager *x, ZelUint category, ZelUint num)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c == nullptr) return;
    ZelMutexLock(&x->mutex);
    if (c->count != 0) {
        // A larger decrement than the count leaves none rather than wrapping round.
        c->count = num < c->count ? c->count - num : 0;
    } else {
        // The count is known to be 0 in this branch, hence the literal in the message.
        ZEL_LOG_WARNING(zelBandwidthManagerLogCategory, kFile, "Source count mismatch: count %u, num %u", 0u, num);
    }
    // Looks at the count after the subtraction, so 3 less 2 keeps the shaper running and 1 less 5
    // pauses it. It is also reached after a mismatch, where the shaper is paused once more.
    if (c->count == 0 && c->constructed) ZelRateShaperPause(&c->shaper);
    ZelMutexUnlock(&x->mutex);
}

// Drops all the sources at once, whatever their number. Unlike a decrement it logs nothing when
// the count is already 0, and it pauses in either case.
void ZelBandwidthManagerResetCount(ZelBandwidthManager *x, ZelUint category)
{
    ZelBandwidthManagerCategory *c = CategoryOf(x, category);
    if (c == nullptr) return;
    ZelMutexLock(&x->mutex);
    c->count = 0;
    if (c->constructed) ZelRateShaperPause(&c->shaper);
    ZelMutexUnlock(&x->mutex);
}

} // extern "C"
