/*
 * Keeps samples in a fixed ring where a push into a full ring overwrites the oldest, while the
 * maximum is held apart and outlives the sample that set it.
 */
#include "Rtp/ZelLatencyStats.h"

#include "Os/ZelAssert.h"

extern "C" {

ZelLatencyStats *ZelLatencyStatsConstruct(ZelLatencyStats *x, ZelSizeT capacity, ZelAllocator *allocator)
{
    // The upper bound keeps the byte count from wrapping to a small allocation; a capacity of 0
    // would make the push divide by zero.
    if (capacity == 0 || capacity > ZelSizeT(-1) / sizeof(ZelInt64)) return nullptr;
    auto *samples = static_cast<ZelInt64 *>(ZelAllocatorAllocate(allocator, capacity * sizeof(ZelInt64)));
    if (samples == nullptr) return nullptr;
    x->allocator = allocator;
    x->capacity = capacity;
    x->size = x->end = 0;
    x->samples = samples;
    x->max = 0;
    return x;
}

void ZelLatencyStatsDestruct(ZelLatencyStats *x)
{
    ZelAllocatorDeallocate(x->allocator, x->samples, x->capacity * sizeof(ZelInt64));
    x->samples = nullptr;
}

ZelBool ZelLatencyStatsPushBack(ZelLatencyStats *x, ZelInt64 sample)
{
    ZEL_ASSERT_TEXT(x->end < x->capacity, "x->end < x->capacity", __func__, "Rtp/ZelLatencyStats");
    ZEL_ASSERT_TEXT(x->end <= x->size, "x->end <= x->size", __func__, "Rtp/ZelLatencyStats");
    if (sample > x->max) x->max = sample;
    x->samples[x->end] = sample;
    // With capacity 3, the fourth push writes slot 0, leaves size at 3 and moves end to 1.
    if (x->size < x->capacity) ++x->size;
    x->end = (x->end + 1) % x->capacity;
    return true;
}

void ZelLatencyStatsClear(ZelLatencyStats *x)
{
    x->size = x->end = 0;
    x->max = 0;
}

} // extern "C"
