/*
 * Keeps a ring of recent frame ids with their times and derives a frame rate by counting the
 * entries still within one second. An update walks the ring for a duplicate before it appends at
 * the tail, and a rate query first expires old entries from the head and then returns how many
 * remain. Each tracker's own mutex guards its ring, while one module-wide lock orders construction
 * and destruction across trackers. The media-tools pair at the end maintains that module state.
 */
#include "RateShaper/ZelFrameRateTracker.h"

#include <string.h>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "RateShaper/ZelTrackerModuleInternal.h"

#define ZEL_FILE_ "RateShaper/ZelFrameRateTracker"

namespace {

constexpr ZelTime kOneSecond = 1000000000;
constexpr ZelSizeT kEntriesBytes = sizeof(ZelFrameRateTrackerEntry) * ZEL_FRAME_RATE_TRACKER_NumEntries;

zel::rateshaper::TrackerModule gFrameRateTrackerModule{};

// Wraps the ring index: 118 gives 119, and 119 gives 0.
ZelUint NextEntry(ZelUint idx) { return idx + 1 == ZEL_FRAME_RATE_TRACKER_NumEntries ? 0 : idx + 1; }

} // namespace

extern "C" {

ZelInt zelFrameRateTrackerLogCategory = -1;
ZelInt zelFrameTrackerLogCategory = -1;

ZelFrameRateTracker *ZelFrameRateTrackerConstruct(ZelFrameRateTracker *x, ZelAllocator *allocator)
{
    zel::rateshaper::TrackerModuleLock lock(gFrameRateTrackerModule);
    memset(static_cast<void *>(x), 0, sizeof *x);
    x->allocator = allocator;
    // The mutex comes first, so a failure here has nothing to release; if the entries then cannot
    // be allocated, the mutex is destroyed again.
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    x->entries = static_cast<ZelFrameRateTrackerEntry *>(ZelAllocatorAllocate(allocator, kEntriesBytes));
    if (x->entries == nullptr) {
        ZelMutexDestruct(&x->mutex);
        return nullptr;
    }
    memset(static_cast<void *>(x->entries), 0, kEntriesBytes);
    return x;
}

void ZelFrameRateTrackerDestruct(ZelFrameRateTracker *x)
{
    {
        // The inner block ends the module lock before the tracker's mutex is destroyed; that mutex
        // must be unlocked by then.
        zel::rateshaper::TrackerModuleLock lock(gFrameRateTrackerModule);
        ZelMutexLock(&x->mutex);
        if (x->entries != nullptr) ZelAllocatorDeallocate(x->allocator, x->entries, kEntriesBytes);
        x->entries = nullptr;
        x->headIdx = x->tailIdx = x->count = 0;
        ZelMutexUnlock(&x->mutex);
    }
    ZelMutexDestruct(&x->mutex);
}

ZelBool ZelFrameRateTrackerUpdateWithTime(ZelFrameRateTracker *x, ZelUint frameId, ZelTime time)
{
    ZelMutexLock(&x->mutex);
    ZelBool result = false;
    if (x->entries == nullptr) {
        result = false;
    } else if (x->count == 0) {
        // The first entry goes in at tailIdx without advancing it, so head and tail both name the
        // single entry.
        x->entries[x->tailIdx] = {frameId, time};
        x->count = 1;
        result = true;
    } else {
        ZelUint i = x->headIdx;
        for (ZelUint n = 0; n < x->count; ++n, i = NextEntry(i)) {
            if (x->entries[i].frameId == frameId) {
                ZEL_LOG_DEBUG(zelFrameRateTrackerLogCategory, ZEL_FILE_,
                              "FrameRate Buffer update: frame [%u] was found in the buffer, not added", frameId);
                ZelMutexUnlock(&x->mutex);
                return true;
            }
        }
        x->tailIdx = NextEntry(x->tailIdx);
        // With 120 entries held the advanced tail lands on the head, so the oldest entry gives
        // way. For example, head 0 and tail 119 become tail 0 and head 1, and count goes 120, 119,
        // then 120 again after the write.
        if (x->count >= 2 && x->tailIdx == x->headIdx) {
            --x->count;
            x->headIdx = NextEntry(x->headIdx);
        }
        x->entries[x->tailIdx] = {frameId, time};
        if (x->count < ZEL_FRAME_RATE_TRACKER_NumEntries) {
            ++x->count;
            result = true;
        } else {
            ZEL_LOG_ERROR(zelFrameRateTrackerLogCategory, ZEL_FILE_, "Frame Rate Buffer overflow [count:%lu tailIdx:%lu headIdx:%lu]",
                          static_cast<unsigned long>(x->count), static_cast<unsigned long>(x->tailIdx),
                          static_cast<unsigned long>(x->headIdx));
            ZEL_LOG_ERROR(zelFrameRateTrackerLogCategory, ZEL_FILE_, "Frame insertion failed");
        }
    }
    ZelMutexUnlock(&x->mutex);
    return result;
}

ZelBool ZelFrameRateTrackerUpdate(ZelFrameRateTracker *x, ZelUint frameId)
{
    return ZelFrameRateTrackerUpdateWithTime(x, frameId, ZelTimeGetCurrentMonotonicTime());
}

ZelUint ZelFrameRateTrackerCleanUp_(ZelFrameRateTracker *x, ZelTime now)
{
    ZelMutexLock(&x->mutex);
    ZelUint result = 0;
    if (x->entries != nullptr && x->count != 0) {
        // When even the newest entry is over a second old, the whole ring is emptied without
        // walking it.
        if (now - x->entries[x->tailIdx].time > kOneSecond) {
            x->headIdx = x->tailIdx = x->count = 0;
        } else {
            // Ends at the tail at the latest, because the test above found the newest entry recent
            // enough. An entry exactly one second old stays: at 5.0 s, times 3.9, 4.0 and 4.5
            // leave two.
            while (now - x->entries[x->headIdx].time > kOneSecond) {
                if (x->count == 0) {
                    ZEL_LOG_ERROR(zelFrameRateTrackerLogCategory, ZEL_FILE_, "Invalid FrameRate Buffer count");
                    break;
                }
                --x->count;
                x->entries[x->headIdx] = {0, 0};
                x->headIdx = NextEntry(x->headIdx);
            }
            result = x->count;
        }
    }
    ZelMutexUnlock(&x->mutex);
    return result;
}

ZelUint ZelFrameRateTrackerGetFrameRate(ZelFrameRateTracker *x)
{
    return ZelFrameRateTrackerCleanUp_(x, ZelTimeGetCurrentMonotonicTime());
}

ZelBool ZelMediaToolsInitialize(void)
{
    return zel::rateshaper::TrackerModuleInitialize(
        gFrameRateTrackerModule, {&zelFrameRateTrackerLogCategory, "ZelFrameRateTracker", "Frame rate tracker and calculator"},
        {&zelFrameTrackerLogCategory, "ZelFrameTracker", "Tracker of relayed/dropped frames"});
}

void ZelMediaToolsUninitialize(void)
{
    // Each call must match an earlier ZelMediaToolsInitialize.
    ZEL_ASSERT_TEXT(gFrameRateTrackerModule.initCount > 0, "gInitCount > 0", "ZelMediaToolsUninitialize", ZEL_FILE_);
    zel::rateshaper::TrackerModuleUninitialize(gFrameRateTrackerModule, &zelFrameRateTrackerLogCategory, &zelFrameTrackerLogCategory);
}

} // extern "C"
