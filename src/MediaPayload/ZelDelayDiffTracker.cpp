/*
 * Measures how much longer packets take to arrive than their send times say they should, as
 * running averages that a bandwidth estimate can use. Each packet passes a chain of filters: a
 * blocking check per source type, a count of recent packets per type, a test that its type is the
 * busiest, and the rules for entering the history. Only a packet that passes them all updates the
 * averages, by comparison with the oldest history entry. Arrival times are in nanoseconds and send
 * times in wrapping microseconds, so send differences are multiplied by 1000 first. There is no
 * locking here; the caller must serialize calls on one tracker.
 */
#include "MediaPayload/ZelDelayDiffTracker.h"

#include <cstring>

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

#define ZEL_FILE_ "MediaPayload/ZelDelayDiffTracker"

namespace {

using Tracker = ZelDelayDiffTracker;
using Window = ZelDelayDiffTrackerRateWindow;
using Entry = ZelDelayDiffTrackerEntry;

constexpr ZelTime kMs = 1000000;
constexpr ZelUint kTypes = ZEL_DELAY_DIFF_TRACKER_SourceTypes;
constexpr ZelInt64 kBuckets = ZEL_DELAY_DIFF_TRACKER_RateBuckets;
// Must stay above zero, because Append grows the ring by doubling it.
constexpr ZelSizeT kInitialCapacity = 32;
// Module-wide bounds of the blocking thresholds, copied into every tracker.
constexpr ZelTime kHolbTrigger = 200 * kMs;
constexpr ZelTime kHolbRecovery = 2 * kMs;

int Ms(ZelInt64 ns) { return static_cast<int>(ns / kMs); }
// Send times are microseconds modulo 2^32; their difference is a signed 32-bit value.
ZelInt32 SendDiff(ZelUint32 later, ZelUint32 earlier) { return static_cast<ZelInt32>(later - earlier); }
const char *Name(const char *name) { return name != nullptr ? name : ""; }

// Resets the measuring state but leaves allocator, history and historyCapacity alone, so a reset
// tracker reuses its buffer. Construct must set those three itself.
void Initial(Tracker *t)
{
    // In microseconds of send time, so 1 s, unlike the nanosecond values around it.
    t->historySpan = 1000000;
    t->minSpacing = 10 * kMs;
    t->avgDelayDiff = 0;
    t->historyFirst = 0;
    t->historyCount = 0;
    t->oldestArrival = t->lastArrival = 0;
    t->oldestSend = t->lastSend = 0;
    // Starts at a full second rather than 0 and moves towards the measured span: a first span of
    // 200 ms gives (15 * 1000 + 200) / 16 = 950 ms.
    t->avgArrivalDiff = ZEL_NSECS_PER_SEC;
    for (ZelUint k = 0; k < kTypes; ++k) {
        t->typeLastSend[k] = 0;
        t->typeLastArrival[k] = 0;
        t->holbDiscarded[k] = 0;
        t->consecutiveDelayAfterBlocking[k] = 0;
        std::memset(static_cast<void *>(&t->rateWindows[k]), 0, sizeof t->rateWindows[k]);
    }
    t->holbTriggerThreshold = kHolbTrigger;
    t->holbRecoveryThreshold = kHolbRecovery;
    t->holbCongestionFloor = -5 * kMs;
    t->maxDelayAfterBlocking = 1;
    t->avgTypeSendDiff = 0;
}

// Entry i counted from the oldest. i may equal historyCount, which names the free slot after the
// newest, provided the ring is not full.
Entry &At(Tracker *t, ZelSizeT i) { return t->history[(t->historyFirst + i) % t->historyCapacity]; }

// Adds behind the newest entry, doubling a full ring. When memory is refused it returns false with
// the history unchanged.
bool Append(Tracker *t, const Entry &e)
{
    if (t->historyCount == t->historyCapacity) {
        const ZelSizeT capacity = t->historyCapacity * 2;
        auto *grown = static_cast<Entry *>(ZelAllocatorAllocate(t->allocator, capacity * sizeof(Entry)));
        if (grown == nullptr) return false;
        // Copies in age order while historyFirst and historyCapacity still describe the old ring;
        // the entries then start at slot 0. The deallocation also needs the old capacity, so both
        // fields change only afterwards.
        for (ZelSizeT i = 0; i < t->historyCount; ++i) grown[i] = At(t, i);
        ZelAllocatorDeallocate(t->allocator, t->history, t->historyCapacity * sizeof(Entry));
        t->history = grown;
        t->historyCapacity = capacity;
        t->historyFirst = 0;
    }
    At(t, t->historyCount) = e;
    ++t->historyCount;
    return true;
}

void ClearBlock(Tracker *t, ZelUint k)
{
    t->holbDiscarded[k] = 0;
    t->consecutiveDelayAfterBlocking[k] = 0;
}

// A video packet against the latest audio packet: watched and logged, no other effect.
void CrossTypeCheck(Tracker *t, ZelUint32 s, const char *name, ZelTime a, ZelTime rtt)
{
    // A zero last send time stands for a type not seen yet.
    const bool audioLatest = t->typeLastSend[2] == 0 || t->typeLastArrival[0] > t->typeLastArrival[2];
    if (t->typeLastSend[1] == 0 || t->typeLastSend[0] == 0 || !audioLatest || a - t->typeLastArrival[0] >= ZEL_NSECS_PER_SEC) return;
    const ZelInt64 tsDiff = ZelInt64(SendDiff(s, t->typeLastSend[0])) * 1000;
    // A quarter of the new value enters the average: from 0, a video packet sent 2400 ms before
    // the latest audio packet gives -600 ms, which passes the 500 ms bound used for short
    // round-trip times.
    const ZelInt64 average = (3 * t->avgTypeSendDiff + tsDiff) >> 2;
    const ZelTime bound = rtt < 500 * kMs ? 500 * kMs : rtt > ZEL_NSECS_PER_SEC ? ZEL_NSECS_PER_SEC : rtt;
    if (tsDiff < t->avgTypeSendDiff && average < -bound) {
        const ZelTime arrivalDiff = a - t->typeLastArrival[0];
        ZEL_LOG_INFO(zelDelayDiffTrackerLogCategory, ZEL_FILE_,
                     "[%s]: out of order delay between source types increasing. rtt = %d ms for type %d vs. type %d: avgTsDiff = "
                     "%d ms, \tconsecutivePacketArrivalDiff = %d, dd = %d ms",
                     Name(name), Ms(rtt), 1, 0, Ms(average), Ms(arrivalDiff), Ms(arrivalDiff - tsDiff));
    }
    t->avgTypeSendDiff = average;
}

// The blocking state of type k; false when the packet is set aside.
bool Holb(Tracker *t, ZelUint32 s, const char *name, ZelTime a, ZelUint k, ZelTime rtt)
{
    if (t->typeLastSend[k] != 0) {
        // After more than a second of silence the gap says nothing about blocking, so the type
        // starts again from this packet.
        if (a - t->typeLastArrival[k] > ZEL_NSECS_PER_SEC) {
            ClearBlock(t, k);
        } else {
            const ZelInt32 tsDiff = SendDiff(s, t->typeLastSend[k]);
            const ZelTime arrivalDiff = a - t->typeLastArrival[k];
            // Positive when the packet fell behind its predecessor, negative when it caught up.
            // Widening before the multiplication matters: 3 s in microseconds times 1000 does not
            // fit in 32 bits.
            const ZelTime dd = arrivalDiff - ZelTime(tsDiff) * 1000;
            if (tsDiff < 0 || arrivalDiff < 0) {
                ZEL_LOG_INFO(zelDelayDiffTrackerLogCategory, ZEL_FILE_,
                             "[%s]: out of order packets??? for type %u: tsDiff = %d, consecutivePacketArrivalDiff = %lld, dd = %lld ms",
                             Name(name), k, tsDiff / 1000, static_cast<long long>(arrivalDiff / kMs), static_cast<long long>(dd / kMs));
                // The last send and arrival times stay as they were, so the next packet is
                // compared with the newest one in order. If send times jump back for good, the
                // one-second rule above ends the mismatch.
                return true;
            }
            // The round-trip time limited to 200 to 400 ms: 50 ms gives 200, 300 gives 300, 900
            // gives 400.
            ZelTime threshold = rtt < 400 * kMs ? rtt : 400 * kMs;
            if (threshold < t->holbTriggerThreshold) threshold = t->holbTriggerThreshold;
            if (t->holbDiscarded[k] == 0) {
                // Sent 20 ms apart but arriving 270 ms apart gives dd = 250 ms, which starts a
                // block at a 200 ms threshold. If the next packet, sent 20 ms later, arrives after
                // 1 ms, dd is -19 ms and the block goes on; one arriving at normal pace then ends
                // it.
                if (dd > threshold) {
                    t->holbDiscarded[k] = 1;
                    t->consecutiveDelayAfterBlocking[k] = 0;
                    ZEL_LOG_DEBUG(zelDelayDiffTrackerLogCategory, ZEL_FILE_, "[%s]: potential HOLB[src%d]: dd = %lld ms, thresh = %u ms",
                                  Name(name), int(k), static_cast<long long>(dd / kMs), static_cast<unsigned>(threshold / kMs));
                }
            } else if (dd > t->holbRecoveryThreshold) {
                ++t->consecutiveDelayAfterBlocking[k];
                ZEL_LOG_DEBUG(zelDelayDiffTrackerLogCategory, ZEL_FILE_,
                              "[%s]: HOLB[src%d]: consecutiveDelayAfterBlocking = %d, # of discarded packets = %d, dd = %lld ms",
                              Name(name), int(k), int(t->consecutiveDelayAfterBlocking[k]), int(t->holbDiscarded[k]),
                              static_cast<long long>(dd / kMs));
                // With a limit of 1, the second late packet in a row ends the block. A queue
                // released after blocking arrives bunched, so continued lateness is taken as
                // congestion and must reach the averages.
                if (t->consecutiveDelayAfterBlocking[k] > t->maxDelayAfterBlocking) {
                    ZEL_LOG_DEBUG(zelDelayDiffTrackerLogCategory, ZEL_FILE_,
                                  "[%s]: HOLB[src%d] recovering since this might be real congestion: # of discarded packets = %d",
                                  Name(name), int(k), int(t->holbDiscarded[k]));
                    ClearBlock(t, k);
                }
            } else if (dd < t->holbCongestionFloor) {
                ++t->holbDiscarded[k];
                t->consecutiveDelayAfterBlocking[k] = 0;
            } else {
                ZEL_LOG_DEBUG(zelDelayDiffTrackerLogCategory, ZEL_FILE_, "[%s]: HOLB[src%d] recovered: # of discarded packets = %d",
                              Name(name), int(k), int(t->holbDiscarded[k]));
                ClearBlock(t, k);
            }
        }
    }
    t->typeLastArrival[k] = a;
    t->typeLastSend[k] = s;
    // Read after the state change, so the packet that ends a block is itself accepted.
    return t->holbDiscarded[k] == 0;
}

// Ties go to the lower type: counts of 5, 5 and 5 give 0.
ZelUint Dominant(const Tracker *t)
{
    const ZelUint32 n0 = t->rateWindows[0].total, n1 = t->rateWindows[1].total, n2 = t->rateWindows[2].total;
    if (n2 > n0 && n2 > n1) return 2;
    return n1 > n0 ? 1 : 0;
}

// The checks before a packet enters the history; true when a calculation may follow.
bool AddPacket(Tracker *t, ZelUint32 s, ZelTime a, ZelTime systemReceiveTime)
{
    // Time spent waiting inside the local system would look like network delay.
    if (systemReceiveTime != ZEL_DELAY_DIFF_TRACKER_NoTime && a - systemReceiveTime > 50 * kMs) {
        ZEL_LOG_INFO(zelDelayDiffTrackerLogCategory, ZEL_FILE_, "Packet discarded due to system delay of %d ms",
                     Ms(a - systemReceiveTime));
        return false;
    }
    const Entry e = {a, s};
    if (t->historyCount == 0) {
        At(t, 0) = e;
        t->historyCount = 1;
        t->oldestArrival = t->lastArrival = a;
        t->oldestSend = t->lastSend = s;
        return false;
    }
    if (a < t->lastArrival) {
        ZEL_LOG_INFO(zelDelayDiffTrackerLogCategory, ZEL_FILE_, "packet being discarded. OOO packet");
        return false;
    }
    // Spacing is counted from the last packet that entered, since skipped ones do not move
    // lastArrival: with arrivals every 4 ms, those at 0, 12 and 24 ms enter.
    if (a - t->lastArrival < t->minSpacing) return false;
    if (!Append(t, e)) return false;
    t->lastArrival = a;
    t->lastSend = s;
    // Unsigned subtraction keeps the age right across the send time's wrap. The newest entry
    // always stays, so the reads of entry 0 below are valid.
    while (t->historyCount >= 2 && s - At(t, 0).send > t->historySpan) {
        t->historyFirst = (t->historyFirst + 1) % t->historyCapacity;
        --t->historyCount;
    }
    t->oldestArrival = At(t, 0).arrival;
    t->oldestSend = At(t, 0).send;
    // Fewer than five entries or less than 200 ms of arrivals is too short a base for a
    // difference.
    return t->historyCount >= 5 && a - t->oldestArrival >= 200 * kMs;
}

void CalculateDelayDiff(Tracker *t, ZelUint32 s, const char *name, ZelTime a)
{
    const ZelTime arrivalDiff = a - t->oldestArrival;
    const ZelTime tsDiff = ZelTime(SendDiff(s, t->oldestSend)) * 1000;
    ZelTime dd = arrivalDiff - tsDiff;
    if (dd > ZEL_NSECS_PER_SEC)
        ZEL_LOG_WARNING(zelDelayDiffTrackerLogCategory, ZEL_FILE_,
                        "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - %u us); arrivalDiff = %lld ns "
                        "(%lld ns - %lld ns)",
                        Name(name), static_cast<long long>(dd), static_cast<long long>(tsDiff), s, t->oldestSend,
                        static_cast<long long>(arrivalDiff), static_cast<long long>(a), static_cast<long long>(t->oldestArrival));
    // Limits what one outlier can do: an average at 0 moves by at most 62.5 ms per packet.
    if (dd > ZEL_NSECS_PER_SEC) dd = ZEL_NSECS_PER_SEC;
    if (dd < -ZEL_NSECS_PER_SEC) dd = -ZEL_NSECS_PER_SEC;
    t->avgDelayDiff = (15 * t->avgDelayDiff + dd) >> 4;
    t->avgArrivalDiff = (15 * t->avgArrivalDiff + arrivalDiff) >> 4;
}

} // namespace

extern "C" {

ZelDelayDiffTracker *ZelDelayDiffTrackerConstruct(ZelDelayDiffTracker *t, ZelAllocator *allocator)
{
    // Zeroing first leaves history NULL if the allocation fails, so Destruct then has nothing to
    // free.
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->allocator = allocator;
    t->history = static_cast<Entry *>(ZelAllocatorAllocate(allocator, kInitialCapacity * sizeof(Entry)));
    if (t->history == nullptr) return nullptr;
    t->historyCapacity = kInitialCapacity;
    Initial(t);
    return t;
}

void ZelDelayDiffTrackerDestruct(ZelDelayDiffTracker *t)
{
    if (t->history != nullptr) ZelAllocatorDeallocate(t->allocator, t->history, t->historyCapacity * sizeof(Entry));
    t->history = nullptr;
    // With capacity 0 the ring index would divide by zero, so the tracker must be constructed
    // again before it takes another packet.
    t->historyCapacity = 0;
    Initial(t);
}

void ZelDelayDiffTrackerReset(ZelDelayDiffTracker *t) { Initial(t); }

void ZelDelayDiffTrackerRateWindowAdd(ZelDelayDiffTrackerRateWindow *w, ZelTime time)
{
    // A bucket is 2^24 ns, about 16.8 ms, so the 64 buckets cover about 1.07 s.
    const ZelInt64 b = time >> 24;
    if (w->total == 0 || b >= w->newestBucket + kBuckets) {
        std::memset(w->counts, 0, sizeof w->counts);
        // The remainder of a negative bucket number is negative in C++: -3 becomes slot 61.
        w->newestIndex = static_cast<ZelUint32>(b % kBuckets + (b % kBuckets < 0 ? kBuckets : 0));
        w->counts[w->newestIndex] = 1;
        w->firstBucket = w->newestBucket = b;
        w->total = 1;
        return;
    }
    // Older than the window; its slot now belongs to a later bucket. This check also keeps the
    // step back below within 63 slots.
    if (b < w->firstBucket) return;
    if (b <= w->newestBucket) {
        ++w->counts[(w->newestIndex + kBuckets - (w->newestBucket - b)) % kBuckets];
        ++w->total;
        return;
    }
    ZelDelayDiffTrackerRateWindowAdvance(w, time);
    w->counts[w->newestIndex] = 1;
    w->total += 1;
}

void ZelDelayDiffTrackerRateWindowAdvance(ZelDelayDiffTrackerRateWindow *w, ZelTime time)
{
    const ZelInt64 b = time >> 24;
    if (w->total == 0 || b <= w->newestBucket) return;
    // Everything counted has expired. newestBucket may stay stale, because a total of 0 makes the
    // next Add start afresh.
    if (b >= w->newestBucket + kBuckets) {
        std::memset(w->counts, 0, sizeof w->counts);
        w->total = 0;
        return;
    }
    // The slots of the buckets now entering held the buckets 64 before them.
    for (ZelInt64 j = w->newestBucket + 1; j <= b; ++j) {
        w->newestIndex = (w->newestIndex + 1) % kBuckets;
        w->total -= w->counts[w->newestIndex];
        w->counts[w->newestIndex] = 0;
    }
    w->newestBucket = b;
    if (w->firstBucket < b - (kBuckets - 1)) w->firstBucket = b - (kBuckets - 1);
}

ZelBool ZelDelayDiffTrackerDetectHOLB_(ZelDelayDiffTracker *t, ZelUint32 sendTime, const char *name, ZelTime arrival,
                                       ZelTime systemReceiveTime, ZelUint sourceType, ZelTime rtt)
{
    ZEL_ASSERT_TEXT(sourceType < kTypes, "sourceType < ZEL_DELAY_DIFF_TRACKER_SourceTypes", __func__, ZEL_FILE_);
    if (sourceType == 1) CrossTypeCheck(t, sendTime, name, arrival, rtt);
    // Packets set aside are not counted in the rate windows either, so a blocked type can lose its
    // lead.
    if (!Holb(t, sendTime, name, arrival, sourceType, rtt)) return false;
    // Moving the other types' windows to the same arrival time lets old counts expire, so Dominant
    // compares equal spans.
    for (ZelUint k = 0; k < kTypes; ++k) {
        if (k == sourceType) ZelDelayDiffTrackerRateWindowAdd(&t->rateWindows[k], arrival);
        else ZelDelayDiffTrackerRateWindowAdvance(&t->rateWindows[k], arrival);
    }
    if (sourceType != Dominant(t)) return false;
    if (!AddPacket(t, sendTime, arrival, systemReceiveTime)) return false;
    CalculateDelayDiff(t, sendTime, name, arrival);
    return true;
}

} // extern "C"
