/*
 * Estimates the tick rate of a media clock from pairs of a timestamp and the monotonic time it was
 * seen. Update stores the pairs in a ring that grows on demand and drops the oldest once the
 * history window is full. GetRate measures from each stored pair to a given observation and
 * averages the results, without storing the observation. Nothing here locks, so callers on several
 * threads must serialise their calls.
 */
#include "RateShaper/ZelClockRateTracker.h"

#include <string.h>

#include "Os/ZelLog.h"
#include "RateShaper/ZelRateTracker.h"

#define ZEL_FILE_ "RateShaper/ZelClockRateTracker"

namespace {

constexpr ZelSizeT kInitialSlots = 32;

ZelSizeT Slots(const ZelClockRateTrackerSamples *s) { return static_cast<ZelSizeT>(s->end - s->start); }

// The end pointer lies one past the last slot, so stepping off the last slot leads back to the
// start.
ZelClockRateTrackerSample *Advance(const ZelClockRateTrackerSamples *s, ZelClockRateTrackerSample *p)
{
    return p + 1 == s->end ? s->start : p + 1;
}

// Equal head and tail mean empty, so one slot stays free and 32 slots hold at most 31 samples.
// When the tail has wrapped, the two pieces are added: head at 30 and tail at 2 of 32 give 2 + 2 =
// 4.
ZelSizeT Count(const ZelClockRateTrackerSamples *s)
{
    if (s->start == nullptr) return 0;
    return s->tail >= s->head ? static_cast<ZelSizeT>(s->tail - s->head)
                              : static_cast<ZelSizeT>((s->end - s->head) + (s->tail - s->start));
}

// Storage of twice the slots (32 at first), the samples copied in order; false when it fails.
bool Grow(ZelClockRateTracker *x)
{
    ZelClockRateTrackerSamples *s = &x->samples;
    const ZelSizeT slots = s->start == nullptr ? kInitialSlots : 2 * Slots(s);
    auto *storage = static_cast<ZelClockRateTrackerSample *>(
        ZelAllocatorAllocate(x->allocator, slots * sizeof(ZelClockRateTrackerSample)));
    // The old ring has not been touched yet, so a failure loses no samples.
    if (storage == nullptr) return false;
    ZelSizeT n = 0;
    if (s->start != nullptr) {
        // Copying from head to tail unrolls a wrapped ring, so the samples start at slot 0 of the
        // new storage.
        for (ZelClockRateTrackerSample *p = s->head; p != s->tail; p = Advance(s, p)) storage[n++] = *p;
        ZelAllocatorDeallocate(x->allocator, s->start, Slots(s) * sizeof(ZelClockRateTrackerSample));
    }
    s->start = storage;
    s->end = storage + slots;
    s->head = storage;
    s->tail = storage + n;
    return true;
}

} // namespace

extern "C" {

ZelClockRateTracker *ZelClockRateTrackerConstruct(ZelClockRateTracker *x, ZelUint historyWindowSize,
                                                  ZelAllocator *allocator)
{
    memset(static_cast<void *>(x), 0, sizeof *x);
    x->allocator = allocator;
    x->historyWindowSize = historyWindowSize;
    return x;
}

void ZelClockRateTrackerDestruct(ZelClockRateTracker *x)
{
    if (x->samples.start != nullptr)
        ZelAllocatorDeallocate(x->allocator, x->samples.start, Slots(&x->samples) * sizeof(ZelClockRateTrackerSample));
    // Only the ring is cleared. The allocator and window size stay, and a second call finds
    // nothing to free.
    memset(static_cast<void *>(&x->samples), 0, sizeof x->samples);
}

ZelBool ZelClockRateTrackerUpdate(ZelClockRateTracker *x, ZelUint timestamp, ZelTime time)
{
    ZelClockRateTrackerSamples *s = &x->samples;
    // Evicting before the room check keeps a window of 31 within the first 32 slots; a window of
    // 32 grows to 64. The test for an empty ring keeps the head from moving past the tail, so a
    // window of 0 acts like 1.
    if (Count(s) > 0 && Count(s) >= x->historyWindowSize) s->head = Advance(s, s->head);
    if (s->start == nullptr || Count(s) + 1 == Slots(s)) {
        if (!Grow(x)) return false;
    }
    s->tail->time = time;
    s->tail->timestamp = timestamp;
    s->tail = Advance(s, s->tail);
    return true;
}

// Returns 0 when no sample is earlier than the observation. For samples (0, 0 ms) and (900, 10 ms)
// and the observation (1800, 20 ms), both contributions are 90000, and so is the mean.
ZelUint ZelClockRateTrackerGetRate(ZelClockRateTracker *x, ZelUint timestamp, ZelTime time)
{
    ZelClockRateTrackerSamples *s = &x->samples;
    if (Count(s) == 0) return 0;
    // 64-bit sum: at 90 kHz two contributions already pass 32 bits.
    ZelUint64 sum = 0;
    ZelUint64 contributions = 0;
    for (ZelClockRateTrackerSample *p = s->head; p != s->tail; p = Advance(s, p)) {
        // Skipping equal times avoids a division by zero. The warning is kept for differing
        // timestamps, as an observation that was itself stored beforehand is harmless.
        if (p->time == time) {
            if (p->timestamp != timestamp)
                ZEL_LOG_WARNING(zelRateTrackerLogCategory, ZEL_FILE_,
                                "Clock rate tracker previous sample %lu and current sample %lu are both at monotonic "
                                "time %lld.%09ld -- time resolution problem?",
                                static_cast<unsigned long>(p->timestamp), static_cast<unsigned long>(timestamp),
                                static_cast<long long>(time / 1000000000), static_cast<long>(time % 1000000000));
            continue;
        }
        // A sample after the observation says nothing about the rate up to it.
        if (p->time > time) continue;
        // Unsigned subtraction carries across a wrap of the timestamp: from 4294967196 to 100 is
        // 200 ticks in 32 bits.
        const ZelUint ticks = timestamp - p->timestamp;
        // Widened before multiplying, since 90000 ticks times 1000000000 is far beyond 32 bits.
        sum += static_cast<ZelUint64>(ticks) * 1000000000ull / static_cast<ZelUint64>(time - p->time);
        ++contributions;
    }
    return contributions == 0 ? 0 : static_cast<ZelUint>(sum / contributions);
}

// Keeps the storage for reuse. Before the first Update all three pointers are null, which also
// counts as empty.
void ZelClockRateTrackerReset(ZelClockRateTracker *x) { x->samples.head = x->samples.tail = x->samples.start; }

ZelUint ZelClockRateTrackerGetCount(const ZelClockRateTracker *x) { return static_cast<ZelUint>(Count(&x->samples)); }

} // extern "C"
