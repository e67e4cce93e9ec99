/*
 * Sums samples over a sliding window in a ring of buckets, so that ageing out drops whole buckets
 * rather than single samples. DoUpdate builds the mutex and the ring on demand under the module
 * mutex, then adds to the bucket at tailIdx under the tracker's own mutex. Read, like an update
 * that wants a rate, first runs DoCleanUp, which moves headIdx past what is too old and takes it
 * out of total and sampleCount. A bucket not in use is kept zeroed, which is how an update
 * recognises a fresh one. Where both mutexes are held, the module's is taken first.
 */
#include "RateShaper/ZelRateTracker.h"

#include <string.h>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "RateShaper/ZelTrackerModuleInternal.h"

#define ZEL_FILE_ "RateShaper/ZelRateTracker"

namespace {

// Serialises construction, lazy construction and destruction of trackers.
zel::rateshaper::TrackerModule gRateTrackerModule{};

// The flags and the bucket count are read once without the lock, only to answer 0 early.
bool IsConstructed(const ZelRateTracker *x) { return __atomic_load_n(&x->constructed, __ATOMIC_ACQUIRE); }
// The release store pairs with the acquire load above: a thread that reads true also sees the
// mutex and the buckets made before it.
void SetConstructed(ZelRateTracker *x, bool v) { __atomic_store_n(&x->constructed, v, __ATOMIC_RELEASE); }
// Relaxed order is enough, since outside the mutex the count only serves as a test for zero.
ZelUint BucketCount(const ZelRateTracker *x) { return __atomic_load_n(&x->bucketCount, __ATOMIC_RELAXED); }
void SetBucketCount(ZelRateTracker *x, ZelUint n) { __atomic_store_n(&x->bucketCount, n, __ATOMIC_RELAXED); }

ZelUint NextBucket(ZelUint idx) { return idx + 1 == ZEL_RATE_TRACKER_NumSampleBuckets ? 0 : idx + 1; }
// One second gives 20 ms; the division drops any remainder.
ZelTime BucketWidth(const ZelRateTracker *x) { return x->window / ZEL_RATE_TRACKER_NumSampleBuckets; }

// Called with the tracker's mutex held. Head and tail end on the same zeroed bucket, where the
// next sample starts afresh.
void ClearAll(ZelRateTracker *x)
{
    x->tailIdx = 0;
    x->headIdx = 0;
    x->total = 0;
    x->sampleCount = 0;
    SetBucketCount(x, 0);
    // The destructor calls this after it has given the buckets back and nulled the pointer.
    if (x->sampleBucket != nullptr) memset(x->sampleBucket, 0, sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets);
}

bool AllocateInternal(ZelRateTracker *x)
{
    ZelMutexLock(&x->mutex);
    bool ok = false;
    if (x->sampleBucket != nullptr) {
        ZEL_LOG_WARNING(zelRateTrackerLogCategory, ZEL_FILE_, "Double memory allocation attempt");
    } else {
        x->sampleBucket = static_cast<ZelRateTrackerBucket *>(
            ZelAllocatorAllocate(x->allocator, sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets));
        if (x->sampleBucket != nullptr) {
            ClearAll(x);
            ok = true;
        }
    }
    ZelMutexUnlock(&x->mutex);
    return ok;
}

// Under the module mutex.
bool DoConstructInternal(ZelRateTracker *x)
{
    if (IsConstructed(x)) {
        ZEL_LOG_WARNING(zelRateTrackerLogCategory, ZEL_FILE_, "Double construction for Rate Tracker");
        return false;
    }
    if (x->destructing) {
        ZEL_LOG_WARNING(zelRateTrackerLogCategory, ZEL_FILE_,
                        "Rate Tracker internal construction failed: the object is being destructed");
        return false;
    }
    // The mutex comes first because AllocateInternal locks it. If the buckets are refused it is
    // taken down again, so that a later update can start over.
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (!AllocateInternal(x)) {
        ZelMutexDestruct(&x->mutex);
        return false;
    }
    SetConstructed(x, true);
    return true;
}

// Drops what has left the window at now; under the tracker's mutex.
void DoCleanUp(ZelRateTracker *x, ZelTime now)
{
    if (BucketCount(x) == 0) {
        ZEL_ASSERT_TEXT(x->sampleCount == 0, "x->sampleCount == 0", "DoCleanUp_", ZEL_FILE_);
        return;
    }
    const ZelRateTrackerBucket *newest = &x->sampleBucket[x->tailIdx];
    // A time before the newest sample counts as that sample's time, so its age is never negative.
    const ZelTime ref = now > newest->lastTime ? now : newest->lastTime;
    // When even the latest sample is too old the whole ring goes at once; a sample exactly one
    // window old still counts.
    if (ref - newest->lastTime > x->window) {
        ClearAll(x);
        return;
    }
    // Age is taken from a bucket's first sample. With a 1 s window and samples at 0 and 20 ms in
    // one bucket, a read at 1010 ms drops both, though the second is only 990 ms old.
    while (ref - x->sampleBucket[x->headIdx].startTime > x->window) {
        ZelRateTrackerBucket *oldest = &x->sampleBucket[x->headIdx];
        x->total -= oldest->sum;
        x->sampleCount -= oldest->numSamples;
        SetBucketCount(x, BucketCount(x) - 1);
        memset(oldest, 0, sizeof *oldest);
        // headIdx stays on tailIdx here, so the next sample refills that zeroed bucket.
        if (BucketCount(x) == 0) break;
        x->headIdx = NextBucket(x->headIdx);
    }
}

ZelUint Rate(const ZelRateTracker *x)
{
    if (BucketCount(x) == 0 || x->window <= 0) return 0;
    // Multiplying first keeps the precision and needs 64 bits: a total of 1000 over 500 ms gives
    // 10^12 / (5 * 10^8) = 2000.
    return static_cast<ZelUint>(static_cast<ZelUint64>(x->total) * 1000000000ull / static_cast<ZelUint64>(x->window));
}

// The constructed flag is tested without and again with the module mutex, so of several racing
// first updates one builds and the others use its result. If construction fails the sample is lost
// and 0 returned; the next update tries again unless destruction has begun.
ZelUint DoUpdate(ZelRateTracker *x, ZelUint amount, ZelTime time, bool wantRate)
{
    if (!IsConstructed(x)) {
        zel::rateshaper::TrackerModuleLock lock(gRateTrackerModule);
        // Another thread may have constructed it while this one waited for the module mutex.
        if (!IsConstructed(x) && (x->destructing || !DoConstructInternal(x))) return 0;
    }
    ZelMutexLock(&x->mutex);
    ZelUint result = 0;
    if (!IsConstructed(x)) {
        ZelMutexUnlock(&x->mutex);
        return 0;
    }
    if (x->sampleBucket == nullptr) {
        ZEL_LOG_WARNING(zelRateTrackerLogCategory, ZEL_FILE_, "Failed to update Rate Tracker: buffer is not allocated");
        ZelMutexUnlock(&x->mutex);
        return 0;
    }
    const ZelTime width = BucketWidth(x);
    ZelRateTrackerBucket *tail = &x->sampleBucket[x->tailIdx];
    // Only a step back of more than one bucket width is logged, and the sample is still added
    // below. A step of 21250000 ns prints as 21.250 ms.
    if (BucketCount(x) != 0 && tail->lastTime - time > width) {
        const ZelTime back = tail->lastTime - time;
        ZEL_LOG_INFO(zelRateTrackerLogCategory, ZEL_FILE_, "Time has gone backwards by %d.%03d ms",
                     static_cast<int>(back / 1000000), static_cast<int>(back / 1000 % 1000));
    }
    // A sample of 0 must not reach the bucket, where a min of 0 means that there is none yet.
    if (amount != 0) {
        if (BucketCount(x) != 0) {
            ZelTime since = time - tail->startTime;
            // A sample from before the newest bucket's start joins that bucket; the ring never
            // steps back.
            if (since < 0) since = 0;
            // A silence of any length moves on by one bucket only, so idle time uses up no slots.
            if (since > width) {
                x->tailIdx = NextBucket(x->tailIdx);
                // The ring is full, so the oldest bucket is dropped even if it is still inside the
                // window. The count falls to 49 here and returns to 50 when the zeroed bucket
                // takes its first sample below.
                if (x->tailIdx == x->headIdx) {
                    ZEL_ASSERT_TEXT(BucketCount(x) == ZEL_RATE_TRACKER_NumSampleBuckets,
                                    "x->bucketCount == ZEL_RATE_TRACKER_NumSampleBuckets", "DoUpdate_", ZEL_FILE_);
                    SetBucketCount(x, ZEL_RATE_TRACKER_NumSampleBuckets - 1);
                    ZelRateTrackerBucket *oldest = &x->sampleBucket[x->headIdx];
                    x->total -= oldest->sum;
                    x->sampleCount -= oldest->numSamples;
                    x->headIdx = NextBucket(x->headIdx);
                    memset(oldest, 0, sizeof *oldest);
                }
                tail = &x->sampleBucket[x->tailIdx];
            }
        }
        tail->lastTime = time;
        // Holds for a slot just stepped to and for the first sample of an empty ring.
        if (tail->numSamples == 0) {
            tail->startTime = time;
            SetBucketCount(x, BucketCount(x) + 1);
        }
        ++tail->numSamples;
        tail->sum += amount;
        if (amount > tail->max) tail->max = amount;
        if (tail->min == 0 || amount < tail->min) tail->min = amount;
        ++x->sampleCount;
        x->total += amount;
    }
    // A plain update leaves aged buckets in place until a reader cleans up or the ring comes round
    // to them.
    if (wantRate) {
        DoCleanUp(x, time);
        result = Rate(x);
    }
    ZelMutexUnlock(&x->mutex);
    return result;
}

enum class Reading { Rate, Average, Maximum };

ZelUint Read(ZelRateTracker *x, ZelTime time, Reading what)
{
    if (!IsConstructed(x) || BucketCount(x) == 0) return 0;
    ZelMutexLock(&x->mutex);
    ZelUint result = 0;
    if (IsConstructed(x)) {
        DoCleanUp(x, time);
        switch (what) {
        case Reading::Rate:
            result = Rate(x);
            break;
        case Reading::Average:
            // The clean-up may just have removed the last sample, hence the test for zero.
            result = x->sampleCount == 0 ? 0 : x->total / x->sampleCount;
            break;
        case Reading::Maximum:
            // The loop stops short of tailIdx and so leaves out the bucket still being filled:
            // with a 1 s window, 100 at 0 ms and 300 at 21 ms give 100.
            if (BucketCount(x) != 0)
                for (ZelUint i = x->headIdx; i != x->tailIdx; i = NextBucket(i))
                    if (x->sampleBucket[i].max > result) result = x->sampleBucket[i].max;
            break;
        }
    }
    ZelMutexUnlock(&x->mutex);
    return result;
}

} // namespace

extern "C" {

ZelInt zelRateTrackerLogCategory = -1;
ZelInt zelBandwidthManagerLogCategory = -1;

ZelRateTracker *ZelRateTrackerConstruct(ZelRateTracker *x, ZelTime window, ZelAllocator *allocator)
{
    zel::rateshaper::TrackerModuleLock lock(gRateTrackerModule);
    // Whatever the record held before is overwritten, so this must not run on a tracker that still
    // owns buckets: their pointer would be lost.
    memset(static_cast<void *>(x), 0, sizeof *x);
    x->window = window;
    x->allocator = allocator;
    return x;
}

void ZelRateTrackerDestruct(ZelRateTracker *x)
{
    zel::rateshaper::TrackerModuleLock lock(gRateTrackerModule);
    // Set before the constructed test, so that a tracker never fed is barred from later
    // construction too.
    x->destructing = true;
    if (!IsConstructed(x)) return;
    ZelMutexLock(&x->mutex);
    ZelAllocatorDeallocate(x->allocator, x->sampleBucket, sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets);
    x->sampleBucket = nullptr;
    ClearAll(x);
    SetConstructed(x, false);
    ZelMutexUnlock(&x->mutex);
    ZelMutexDestruct(&x->mutex);
}

ZelUint ZelRateTrackerUpdate(ZelRateTracker *x, ZelUint amount, ZelTime time) { return DoUpdate(x, amount, time, false); }

ZelUint ZelRateTrackerUpdateAndGetRate(ZelRateTracker *x, ZelUint amount, ZelTime time)
{
    return DoUpdate(x, amount, time, true);
}

ZelUint ZelRateTrackerGetRateWithTime(ZelRateTracker *x, ZelTime time) { return Read(x, time, Reading::Rate); }

// Meaningful only when the samples were timed on the same monotonic clock.
ZelUint ZelRateTrackerGetRate(ZelRateTracker *x) { return Read(x, ZelTimeGetCurrentMonotonicTime(), Reading::Rate); }

ZelUint ZelRateTrackerGetAverageWithTime(ZelRateTracker *x, ZelTime time) { return Read(x, time, Reading::Average); }

ZelUint ZelRateTrackerGetMaximumWithTime(ZelRateTracker *x, ZelTime time) { return Read(x, time, Reading::Maximum); }

// Buckets, mutex and window stay, so feeding can resume without a new allocation.
void ZelRateTrackerReset(ZelRateTracker *x)
{
    if (!IsConstructed(x) || BucketCount(x) == 0) return;
    ZelMutexLock(&x->mutex);
    if (IsConstructed(x)) ClearAll(x);
    ZelMutexUnlock(&x->mutex);
}

ZelTime ZelRateTrackerGetWindow(const ZelRateTracker *x) { return x->window; }

ZelBool ZelRateTrackerInitialize(void)
{
    return zel::rateshaper::TrackerModuleInitialize(
        gRateTrackerModule, {&zelRateTrackerLogCategory, "ZelRateTracker", "Rate tracker and calculator"},
        {&zelBandwidthManagerLogCategory, "ZelBandwidthManager", "Bandwidth Manager"});
}

void ZelRateTrackerUninitialize(void)
{
    // Checked before the count is lowered; the last matching call destroys the module mutex and
    // sets both categories back to -1.
    ZEL_ASSERT_TEXT(gRateTrackerModule.initCount > 0, "gInitCount > 0", "ZelRateTrackerUninitialize", ZEL_FILE_);
    zel::rateshaper::TrackerModuleUninitialize(gRateTrackerModule, &zelRateTrackerLogCategory, &zelBandwidthManagerLogCategory);
}

} // extern "C"
