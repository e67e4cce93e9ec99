/*
 * Paces packets from three priority queues to a send callback so that the output follows the
 * available bandwidth. ZelRateShaperFeed accepts or refuses a packet, stores it in its queue's
 * ring and arms a timer; the timer callback executes one Run, which pops the highest non-empty
 * queue, sends or drops, and plans the next wake-up from the bits sent. Queue mutexes guard the
 * rings, timerMutex the armed state, and sendMutex the flushes and the destruction flag; other
 * shared fields are single atomic words. Delay thresholds and a moving drop level decide which
 * categories are sacrificed under congestion.
 */
#include "RateShaper/ZelRateShaper.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "RateShaper/ZelRateShaperModule.h"

namespace {

constexpr const char *kFile = "RateShaper/ZelRateShaper";
constexpr ZelTime kMs = 1000000;

// Process-wide log settings: which shapers, sources and queues the filtered records cover.
constexpr const char *kNamePattern = "";
// These three values admit everything: 3 passes both shaper types and all queues, and 0xFFFFFFFF
// passes all sources. The filters affect logging alone, not which packets are sent.
constexpr ZelUint kTypeFilter = 3;
constexpr ZelUint kSourceFilter = 0xFFFFFFFF;
constexpr ZelUint kQueueFilter = 3;
// Pacing settings.
constexpr ZelTime kStatusLogInterval = 500 * kMs;
constexpr ZelTime kMinTimerInterval = 5 * kMs;
constexpr ZelTime kLatenessWarningLimit = 1000 * kMs;
constexpr ZelTime kWatchPoll = 10 * kMs;
constexpr ZelTime kWatchThreshold = 100 * kMs;
// In nanoseconds, so 50 microseconds: Run::Go plans its wake-up this much before the computed
// moment.
constexpr ZelTime kEarlyMargin = 50000;
constexpr ZelTime kRunLimit = 250 * kMs;
constexpr ZelTime kSlowSend = 20 * kMs;
constexpr ZelTime kLatenessReport = 50 * kMs;
constexpr ZelTime kDropLevelHold = 250 * kMs;
constexpr ZelTime kScheduleLimit = 100 * kMs;
constexpr ZelUint kCongestionMs = 500;
constexpr ZelUint kSequenceLag = 1024;
constexpr ZelUint kInitialBandwidth = 100000000;

// Indexed by queue number, so the order must follow the queue constants, lowest priority first.
const char *const kQueueNames[] = {"LOW", "NORM", "HIGH"};

// Fields that feeds and the release loop share without a lock.
template <class T>
T Load(const T &v)
{
    // Relaxed order makes each word whole but says nothing about the order of different fields, so
    // two Loads may see values from different moments.
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
// The value is cast to the field's own type. A Load followed by a Store is not one atomic step,
// which is why changes to a queue's len are made under that queue's mutex.
template <class T, class U>
void Store(T &v, U n)
{
    __atomic_store_n(&v, static_cast<T>(n), __ATOMIC_RELAXED);
}
// A threshold's callback, published after its data: whoever sees the callback sees its data.
template <class T>
T LoadAcquire(const T &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <class T, class U>
void StoreRelease(T &v, U n)
{
    __atomic_store_n(&v, static_cast<T>(n), __ATOMIC_RELEASE);
}

// The quick test comes first, so the arguments, among them delay computations and rate queries,
// are evaluated only when the category may log. Arguments must therefore have no side effect that
// the shaper depends on. The do/while form lets the macro stand as the single statement of an if.
#define ZEL_RS_LOG(x, level, category, ...)                                                                \
    do {                                                                                                   \
        if (__builtin_expect(ZelLogQuickTest_((level), (category)), 0))                                    \
            ZelRateShaperLog_((x), (level), (category), __VA_ARGS__);                                      \
    } while (0)
#define ZEL_RS_DEBUG(x, category, ...) ZEL_RS_LOG(x, ZEL_LOGLEVEL_DEBUG, category, __VA_ARGS__)

// The filtered records: the source and queue filters admit them.
bool Filtered(ZelUint srcId, ZelUint queue)
{
    const bool source = kSourceFilter == 0xFFFFFFFF || kSourceFilter == srcId || srcId == 0xFFFFFFFF;
    return source && (kQueueFilter == 3 || kQueueFilter == queue || queue == 3);
}
bool QueueFiltered(ZelUint queue)
{
    return kQueueFilter == 3 || kQueueFilter == queue || queue == 3;
}

// Seconds and Nanos split a time for the "%lld.%09ld" formats: 1500000000 prints as 1.500000000.
long long Seconds(ZelTime t)
{
    return static_cast<long long>(t / ZEL_NSECS_PER_SEC);
}
long Nanos(ZelTime t)
{
    return static_cast<long>(t % ZEL_NSECS_PER_SEC);
}
// A difference counted as 0 when either time is 0 or it is negative.
ZelTime Lead(ZelTime later, ZelTime earlier)
{
    if (later == 0 || earlier == 0 || later < earlier) return 0;
    return later - earlier;
}
ZelUint Ms(ZelTime ns)
{
    return static_cast<ZelUint>(ns / kMs);
}
ZelUint Kbps(ZelUint bps)
{
    return bps / 1000;
}

using Queue = ZelRateShaperPacketBuffer;
using Record = ZelRateShaperPacket;

Record *Next(const Queue &q, Record *p)
{
    // The increment may reach end, which is one past the last slot, and the walk then returns to
    // the first.
    ++p;
    return p == q.end ? q.begin : p;
}
// The ring is made at the queue's first packet (a session that never sends video never needs
// it) and its begin is published last, with release order: whoever sees it sees the whole ring.
bool HasRing(const Queue &q)
{
    return LoadAcquire(q.begin) != nullptr;
}
bool IsEmpty(const Queue &q)
{
    // Looks at positions and not at bytes: a queue holding only erased records is not empty, since
    // their packets still have to be handed back.
    return !HasRing(q) || Load(q.read) == Load(q.write);
}
bool IsFull(const Queue &q)
{
    // The ring counts as full while one slot is still free, because read equal to write already
    // means empty. With a capacity of 4 there are 5 slots, and 4 records fill it.
    return HasRing(q) && Next(q, Load(q.write)) == Load(q.read);
}
// Records between read and write, erased ones included.
ZelUint Count(const Queue &q)
{
    // This check must come first: its acquire load makes the ring's end visible, which the wrap
    // below needs.
    if (!HasRing(q)) return 0;
    std::ptrdiff_t d = Load(q.write) - Load(q.read);
    // A negative distance means that write has wrapped. With 5 slots, read at 4 and write at 1,
    // the distance is -3 and the count is 2.
    if (d < 0) d += q.end - q.begin;
    return static_cast<ZelUint>(d);
}
ZelUint FillPercent(const Queue &q)
{
    // Multiplied in 64 bits and rounded down. At a capacity of 512, 410 records give 80 and 415
    // give 81, the first value that the thinning test in the feed (more than 80) accepts.
    return q.capacity == 0 ? 0 : static_cast<ZelUint>(ZelUint64(Count(q)) * 100 / q.capacity);
}
// Time to send everything queued at this priority and above, ms.
ZelUint PDelay(const ZelRateShaper *x, ZelUint queue)
{
    // Higher queues are included because they are released first. For example, 25000 bytes queued
    // at this priority and above, at 2000000 bits per second, give 200000 bits and so 100 ms.
    // Nothing queued gives 0 even at zero bandwidth; otherwise zero bandwidth gives the largest
    // value, meaning no end in sight.
    ZelUint64 bits = 0;
    for (ZelUint q = queue; q < ZEL_RATESHAPER_NumQueues; ++q) bits += Load(x->queues[q].len);
    bits *= 8;
    if (bits == 0) return 0;
    const ZelUint bw = Load(x->availableBandwidth);
    if (bw == 0) return 0xFFFFFFFF;
    return static_cast<ZelUint>(bits * 1000 / bw);
}
// The queue's age, ms.
ZelUint ADelay(const ZelRateShaper *x, ZelUint queue, ZelTime now)
{
    const Queue &q = x->queues[queue];
    const ZelTime head = Load(q.headFeedTime);
    // A headFeedTime of 0 marks an empty queue. The head may also have been fed just after the
    // caller took its time, and then the age counts as 0 instead of going negative.
    if (head == 0 || IsEmpty(q) || now < head) return 0;
    return Ms(now - head);
}

// A text into a field of `size` bytes, cut to fit and terminated; `from` may lie in the field
// itself (a shaper given its own name again), so the bytes are moved, not copied.
void CopyText(char *to, std::size_t size, const char *from)
{
    if (size == 0) return;
    const std::size_t n = strnlen(from, size - 1);
    std::memmove(to, from, n);
    to[n] = '\0';
}

// Takes one threshold out of use. The callback is cleared before the other words because the
// checks skip a type whose callback is null.
void ResetThresholdEntry(ZelRateShaper *x, ZelUint type)
{
    ZelRateShaperThreshold &t = x->thresholdEntries[type];
    ZEL_RS_DEBUG(x, zelRateShaperThreshLogCategory, "%s Threshold reset: type %u, value %u, crossed %u", x->logPrefix,
                 t.type, Load(t.value), ZelUint(Load(t.crossed)));
    // The data stays: a release loop that took the callback just before may still call it with it.
    Store(t.callback, nullptr);
    Store(t.crossed, false);
    Store(t.value, 0);
}

// Undoes ConstructQueue and MakeRing. The trackers exist only with statistics on, so that
// parameter must not change during the shaper's life, and the size freed must equal the capacity
// plus one slots that were allocated. Records still in the ring are not handed back here: flush
// the queue first.
void DestructQueue(ZelRateShaper *x, Queue &q)
{
    if (x->params.statistics) {
        ZelRateTrackerDestruct(&q.pDelayTracker);
        ZelRateTrackerDestruct(&q.aDelayTracker);
        ZelRateTrackerDestruct(&q.framesTracker);
        ZelRateTrackerDestruct(&q.packetsTracker);
    }
    ZelMutexDestruct(&q.mutex);
    if (q.begin != nullptr) ZelAllocatorDeallocate(q.allocator, q.begin, (ZelSizeT(q.capacity) + 1) * sizeof(Record));
    q.begin = q.end = q.read = q.write = nullptr;
}

// The queue's ring, made at its first packet; false (the queue still without one) when memory
// runs out. Under the queue's mutex.
bool MakeRing(Queue &q)
{
    if (q.begin != nullptr) return true;
    // One slot more than the capacity, so that a ring with capacity records still differs from an
    // empty one.
    const ZelSizeT slots = ZelSizeT(q.capacity) + 1;
    auto *ring = static_cast<Record *>(ZelAllocatorAllocate(q.allocator, slots * sizeof(Record)));
    if (ring == nullptr) return false;
    std::memset(static_cast<void *>(ring), 0, slots * sizeof(Record));
    q.end = ring + slots;
    Store(q.read, ring);
    Store(q.write, ring);
    StoreRelease(q.begin, ring);
    return true;
}

// The mutex is the only step that can fail, and it comes before the trackers, so a false result
// leaves nothing of this queue to undo.
bool ConstructQueue(ZelRateShaper *x, Queue &q, ZelUint index)
{
    q.allocator = x->allocator;
    q.capacity = x->params.capacity;
    q.index = index;
    q.begin = q.end = q.read = q.write = nullptr; // the ring comes with the first packet
    if (ZelMutexConstruct(&q.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (x->params.statistics) {
        ZelRateTrackerConstruct(&q.pDelayTracker, ZEL_NSECS_PER_SEC, x->allocator);
        ZelRateTrackerConstruct(&q.aDelayTracker, ZEL_NSECS_PER_SEC, x->allocator);
        ZelRateTrackerConstruct(&q.framesTracker, ZEL_NSECS_PER_SEC, x->allocator);
        ZelRateTrackerConstruct(&q.packetsTracker, ZEL_NSECS_PER_SEC, x->allocator);
    }
    return true;
}

// Indexed by the kind argument of QueueEraseAttribute, which refuses kinds above 2.
const char *const kEraseReasons[] = {"seqNum", "srcId", "dropCategory"};

// Marks matching records erased (kind 0: seqNum == value; 1: srcId == value; 2: dropCategory >=
// value); the count.
ZelUint QueueEraseAttribute(ZelRateShaper *x, ZelUint queue, ZelUint kind, ZelUint value, ZelUint *bytesErased)
{
    // Erasing only marks: the record keeps its slot and its packet until it is popped, and the
    // packet then goes back through the drop callback. A full ring therefore stays full after an
    // erase, though its byte length falls at once.
    Queue &q = x->queues[queue];
    if (!HasRing(q) || kind > 2) return 0;
    ZelUint n = 0;
    ZelMutexLock(&q.mutex);
    for (Record *r = q.read; r != q.write; r = Next(q, r)) {
        if (r->erased) continue;
        const bool match = kind == 0 ? r->seqNum == value : kind == 1 ? r->srcId == value : r->dropCategory >= value;
        if (!match) continue;
        r->erased = true;
        Store(q.len, Load(q.len) - r->nBytes);
        // Adds to the caller's total, so the caller sets the starting value.
        if (bytesErased != nullptr) *bytesErased += r->nBytes;
        // Zeroed because the bytes have just left len; the pop subtracts nBytes again and would
        // otherwise count them twice.
        r->nBytes = 0;
        ++n;
        if (Filtered(r->srcId, queue)) {
            ZEL_RS_DEBUG(x, zelRateShaperCleanLogCategory,
                         "%s Packet erased from queue %u. Reason %s, srcId %u, seq# %u, category %u", x->logPrefix, queue,
                         kEraseReasons[kind], r->srcId, ZelUint(r->seqNum), ZelUint(r->dropCategory));
        }
    }
    ZelMutexUnlock(&q.mutex);
    return n;
}

ZelUint QueueEraseSource(ZelRateShaper *x, ZelUint queue, ZelUint srcId, ZelUint protectedRtpTimestamp,
                         ZelUint16 protectedSeqNum, ZelUint8 minCategory)
{
    Queue &q = x->queues[queue];
    // Taken before the erase, for the before and after figures in the summary record.
    const ZelUint pBefore = PDelay(x, queue), lenBefore = Load(q.len);
    if (IsEmpty(q)) return 0;
    // The category passed in is itself spared: a minCategory of 2 makes categories 3 and up
    // eligible.
    const ZelUint8 lowest = static_cast<ZelUint8>(minCategory + 1);
    ZelUint n = 0;
    ZelMutexLock(&q.mutex);
    for (Record *r = q.read; r != q.write; r = Next(q, r)) {
        if (r->erased || r->dropCategory < lowest || r->srcId != srcId) continue;
        // The 16-bit difference read as signed keeps the order across a wrap. With protectedSeqNum
        // 5 and seqNum 65530, the difference 65525 reads as -11, so the record counts as earlier.
        const bool before = static_cast<ZelInt16>(static_cast<ZelUint16>(r->seqNum - protectedSeqNum)) < 0;
        // With a protected timestamp, a record goes only if it precedes protectedSeqNum and
        // belongs to another timestamp. A timestamp of 0 switches the protection off, and the
        // source's eligible records all go.
        if (protectedRtpTimestamp != 0 && (r->rtpTimestamp == protectedRtpTimestamp || !before)) continue;
        r->erased = true;
        Store(q.len, Load(q.len) - r->nBytes);
        r->nBytes = 0;
        ++n;
        if (Filtered(r->srcId, queue)) {
            ZEL_RS_DEBUG(x, zelRateShaperCleanLogCategory,
                         "%s Packet erased from queue %u. Reason SOURCE, srcId %u, seq# %u, category %u", x->logPrefix,
                         queue, r->srcId, ZelUint(r->seqNum), ZelUint(r->dropCategory));
        }
    }
    ZelMutexUnlock(&q.mutex);
    if (n != 0 && QueueFiltered(queue)) {
        ZEL_RS_DEBUG(x, zelRateShaperCleanLogCategory,
                     "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, dropCat %u, seqNum %u. Size: "
                     "%u -> %u, p-delay: %u -> %u",
                     x->logPrefix, n, srcId, queue, protectedRtpTimestamp, ZelUint(minCategory),
                     ZelUint(protectedSeqNum), lenBefore, Load(q.len), pBefore, PDelay(x, queue));
    }
    return n;
}

// Starts the timer at now when no run is planned; exactly one feeder does it. A start refused
// for want of memory leaves the timer disarmed, so that the next feed tries again instead of
// every queued packet waiting for a run that never comes.
void ArmTimer(ZelRateShaper *x, ZelTime now)
{
    // The flag is tested and the timer started under one lock, so two feeds cannot both start it,
    // nor can a run disarm it in between.
    ZelMutexLock(&x->timerMutex);
    if (!x->timerArmed) {
        // Written before the start: the run may begin on the timer thread at once.
        x->timerArmed = true;
        x->estimatedWake = now;
        if (ZelTimerStartAbsolute(&x->timer, now)) {
            ZEL_RS_DEBUG(x, zelRateShaperTimerLogCategory, "%s Timer started", x->logPrefix);
        } else {
            x->timerArmed = false;
            x->estimatedWake = 0;
            ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperTimerLogCategory, "%s Timer could not be started",
                       x->logPrefix);
        }
    }
    ZelMutexUnlock(&x->timerMutex);
}

// The release loop could not start the timer again: disarmed, the next feed starts it.
void Disarm(ZelRateShaper *x)
{
    ZelMutexLock(&x->timerMutex);
    x->estimatedWake = 0;
    // Watch mode ends too; otherwise the next run would begin by measuring the wait of an earlier,
    // unrelated send.
    x->watchOn = false;
    x->timerArmed = false;
    ZelMutexUnlock(&x->timerMutex);
}

bool AnyQueued(const ZelRateShaper *x)
{
    // Reads the queues without their mutexes, so the answer may be out of date at once;
    // EmptyEnding relies on timerMutex to close that gap.
    for (const Queue &q : x->queues) {
        if (!IsEmpty(q)) return true;
    }
    return false;
}

void NotifyEmpty(ZelRateShaper *x)
{
    // Tells each registered threshold that the normal queue has run dry. The call is made whether
    // or not a crossing was reported before, so a callback must tolerate a false that brings no
    // change.
    for (ZelUint type = 0; type < 3; ++type) {
        ZelRateShaperThreshold &t = x->thresholdEntries[type];
        const ZelRateShaperThresholdCallback callback = LoadAcquire(t.callback);
        if (callback == nullptr) continue;
        ZEL_RS_DEBUG(x, zelRateShaperThreshLogCategory,
                     "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", x->logPrefix, t.type,
                     Load(t.value), ZelUint(Load(t.crossed)), 0u, 0u);
        callback(Load(t.userData), type, x->type, false);
    }
}

} // namespace

extern "C" {

void ZelRateShaperLog_(const ZelRateShaper *x, ZelUint level, ZelInt category, const char *format, ...)
{
    // Levels outside the range from error to debug are dropped without a record.
    if (level < ZEL_LOGLEVEL_ERROR || level > ZEL_LOGLEVEL_DEBUG) return;
    // The macro made only the quick test; this is the full one, and it also covers direct calls of
    // this function.
    if (!ZelLogIsEnabled(level, category)) return;
    // The name and type filters apply once the shaper has been named; before that its records
    // pass.
    if (x->hasName) {
        if (kNamePattern[0] != '\0' && std::strcmp(kNamePattern, "*") != 0 && std::strstr(x->name, kNamePattern) == nullptr)
            return;
        if (kTypeFilter != 3 && kTypeFilter != x->type) return;
    }
    char message[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters and stay terminated.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    ZelLogDo_(level, category, kFile, __LINE__, "ZelRateShaperLog_", message);
}

ZelRateShaper *ZelRateShaperConstruct(ZelRateShaper *x, const ZelRateShaperParams *params, ZelTimerManager *tm,
                                      void *userData, ZelRateShaperSendCallback sendCallback,
                                      ZelRateShaperDropCallback dropCallback, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    // A capacity of 0 gives an inert shaper: it is returned as a success but stays unconstructed
    // and stopped. Feeds then return false and Destruct returns at once, so the caller needs no
    // special case.
    if (params->capacity == 0) {
        x->stopped = true;
        return x;
    }
    // Every packet the shaper takes must go back through one of the two callbacks.
    if (sendCallback == nullptr || dropCallback == nullptr) {
        ZEL_LOG_ERROR(zelRateShaperLogCategory, kFile, "Rate Shaper construction failed: a send and a drop callback are needed");
        return nullptr;
    }
    x->constructed = true;
    x->sendCallback = sendCallback;
    x->dropCallback = dropCallback;
    x->userData = userData;
    x->allocator = allocator;
    x->type = 3;
    CopyText(x->typeTag, sizeof x->typeTag, "invalid");
    // One above the highest category, 7, so that no packet is dropped on account of the level.
    x->dropLevel = 8;
    x->availableBandwidth = kInitialBandwidth;
    x->params = *params;
    const ZelUint t7 = params->thresholds[7];
    for (ZelUint i = 0; i < ZEL_RATESHAPER_NumDropCategories; ++i) {
        // Each threshold as a percentage of the last one, rounded to nearest, for
        // ZelRateShaperScaleThresholds. With 150 against a last threshold of 400, (15000 + 200) /
        // 400 gives 38. A last threshold of 0 makes all of them 0 and avoids the division.
        x->thresholdPercent[i] = t7 == 0 ? 0 : (100u * params->thresholds[i] + t7 / 2) / t7;
    }
    ZelUint built = 0;
    for (; built < ZEL_RATESHAPER_NumQueues; ++built) {
        // On a failure, built counts the complete queues only, which are the ones the clean-up
        // below destructs.
        if (!ConstructQueue(x, x->queues[built], built)) break;
    }
    bool ok = built == ZEL_RATESHAPER_NumQueues;
    bool sendMutex = false;
    if (ok) {
        ZelRateTrackerConstruct(&x->rxTracker, 2 * ZEL_NSECS_PER_SEC, allocator);
        ZelRateTrackerConstruct(&x->txTracker, ZEL_NSECS_PER_SEC, allocator);
        ZelRateTrackerConstruct(&x->txInstTracker, 60 * kMs, allocator);
        ZelTimerConstruct(&x->timer, ZelRateShaperTimerCallback, x, tm);
        sendMutex = ZelMutexConstruct(&x->sendMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
        // timerMutex is tried only once sendMutex exists, so sendMutex alone tells the failure
        // path which of the two to destroy.
        ok = sendMutex && ZelMutexConstruct(&x->timerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
        if (!ok) {
            ZEL_LOG_ERROR(zelRateShaperLogCategory, kFile, "%s Rate Shaper construction failed", x->logPrefix);
            if (sendMutex) ZelMutexDestruct(&x->sendMutex);
            ZelTimerDestruct(&x->timer);
            ZelRateTrackerDestruct(&x->txInstTracker);
            ZelRateTrackerDestruct(&x->txTracker);
            ZelRateTrackerDestruct(&x->rxTracker);
        }
    }
    if (!ok) {
        while (built > 0) DestructQueue(x, x->queues[--built]);
        // Clears constructed again, so that Destruct on the failed shaper does nothing.
        std::memset(static_cast<void *>(x), 0, sizeof *x);
        return nullptr;
    }
    // The entries need their type number before the first check or reset logs it.
    for (ZelUint type = 0; type < 3; ++type) {
        x->thresholdEntries[type].type = type;
        ResetThresholdEntry(x, type);
    }
    return x;
}

void ZelRateShaperDestruct(ZelRateShaper *x)
{
    if (!x->constructed) return;
    // A running release loop sees its flag at its next check and returns without touching the
    // shaper; stopping the timer (outside sendMutex, which that loop may be waiting for) waits
    // for it.
    ZelMutexLock(&x->sendMutex);
    // The flag belongs to the Run object and not to the shaper. Holding sendMutex keeps the
    // pointer valid here, because Run::Finish withdraws it under the same mutex before that object
    // goes away.
    if (ZelBool *flag = Load(x->destructed); flag != nullptr) Store(*flag, true);
    Store(x->stopped, true);
    ZelMutexUnlock(&x->sendMutex);
    ZelTimerDestruct(&x->timer);
    // After the timer is gone and before the rings are freed: the packets still queued go back
    // through the drop callback.
    for (ZelUint q = 0; q < ZEL_RATESHAPER_NumQueues; ++q) ZelRateShaperFlushQueue_(x, q, nullptr);
    for (ZelUint q = ZEL_RATESHAPER_NumQueues; q > 0; --q) DestructQueue(x, x->queues[q - 1]);
    ZelRateTrackerDestruct(&x->txInstTracker);
    ZelRateTrackerDestruct(&x->txTracker);
    ZelRateTrackerDestruct(&x->rxTracker);
    // The mutexes go last, since the flushes above still lock sendMutex.
    ZelMutexDestruct(&x->timerMutex);
    ZelMutexDestruct(&x->sendMutex);
    x->constructed = false;
}

void ZelRateShaperSetName(ZelRateShaper *x, const char *name, ZelUint type)
{
    if (!x->constructed) return;
    CopyText(x->typeTag, sizeof x->typeTag, type == 2 ? "[H]" : type == 1 ? "[L]" : "[Unsupported]");
    // The prefix is the tag alone until a name is added below. A null or empty name leaves the
    // stored name as it was, but log records then carry only the tag.
    CopyText(x->logPrefix, sizeof x->logPrefix, x->typeTag);
    x->type = type;
    if (name != nullptr && name[0] != '\0') {
        CopyText(x->name, sizeof x->name, name);
        std::snprintf(x->logPrefix, sizeof x->logPrefix, "%s %s : ", x->typeTag, x->name);
        x->hasName = true;
    }
}

void ZelRateShaperSetAvailableBandwidth(ZelRateShaper *x, ZelUint bitsPerSecond)
{
    // In bits per second. A run reads the value once at its start, so a change takes effect with
    // the next run. With 0 nothing is released, and the loop polls until a bandwidth is set.
    Store(x->availableBandwidth, bitsPerSecond);
}

ZelUint ZelRateShaperGetAvailableBandwidth(const ZelRateShaper *x)
{
    return Load(x->availableBandwidth);
}

void ZelRateShaperScaleThresholds(ZelRateShaper *x, ZelUint maxDelay)
{
    // Categories 0 and 1 keep their configured thresholds. The others are the stored percentages
    // of the new maximum: 38 percent of 600 gives 228, and the last category gets the maximum
    // itself when its original threshold was not 0.
    for (ZelUint i = 2; i < ZEL_RATESHAPER_NumDropCategories; ++i) {
        Store(x->params.thresholds[i], maxDelay * x->thresholdPercent[i] / 100);
    }
}

// Measures the queues, adjusts the drop level, chooses a step for the packet and then queues or
// refuses it. True means that the shaper holds the packet until a callback receives it. On false
// no callback is called for it, so it stays with the caller.
ZelBool ZelRateShaperFeed(ZelRateShaper *x, void *packet, ZelUint nBytes, ZelUint rtpTimestamp, ZelUint16 seqNum,
                          ZelUint queue, ZelUint dropCategory, ZelUint srcId)
{
    if (!x->constructed) return false;
    if (queue >= ZEL_RATESHAPER_NumQueues) {
        ZEL_RS_LOG(x, ZEL_LOGLEVEL_ERROR, zelRateShaperFeedLogCategory, "%s Invalid queue %u", x->logPrefix, queue);
        return false;
    }
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    Queue &q = x->queues[queue];
    // The delays and the fill are taken before this packet joins, so the decisions below rest on
    // the backlog it meets. The age is that of the normal queue whichever queue is fed, because
    // low-priority packets are judged by it as well.
    const ZelUint pDelay = PDelay(x, queue);
    const ZelUint aDelay = ADelay(x, ZEL_RATESHAPER_QUEUE_Normal, now), fill = FillPercent(q);
    if (Load(x->stopped)) {
        if (Filtered(srcId, queue)) {
            ZEL_RS_LOG(x, ZEL_LOGLEVEL_INFO, zelRateShaperFeedLogCategory,
                       "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)", x->logPrefix,
                       ZelUint(seqNum), srcId);
        }
        return false;
    }
    if (dropCategory > 7) {
        ZEL_RS_LOG(x, ZEL_LOGLEVEL_ERROR, zelRateShaperFeedLogCategory, "%s Invalid drop category %u", x->logPrefix,
                   dropCategory);
        return false;
    }
    // Counted before the drop decision, so the receive rate covers packets that are refused
    // further down.
    const ZelUint rx = ZelRateTrackerUpdateAndGetRate(&x->rxTracker, 8 * nBytes, now);
    const ZelUint tx = ZelRateTrackerGetRateWithTime(&x->txTracker, now);
    const ZelUint txInst = ZelRateTrackerGetRateWithTime(&x->txInstTracker, now);
    const ZelUint bw = Load(x->availableBandwidth);
    const ZelUint *thresholds = x->params.thresholds;

    Store(x->categoryActivity[dropCategory].lastFeed, now);
    Store(x->categoryActivity[dropCategory].active, true);
    // Only feeds of categories 0 and 1 look for categories that have been silent for over a second
    // and mark them inactive. Run::EffectiveLevel skips inactive ones when it looks for the
    // category to drop first.
    if (dropCategory <= 1) {
        for (ZelRateShaperCategoryActivity &a : x->categoryActivity) {
            const ZelTime last = Load(a.lastFeed);
            if (last != 0 && now - last > ZEL_NSECS_PER_SEC) Store(a.active, false);
        }
    }
    ZelUint dropLevel = Load(x->dropLevel);
    // Recovery: the level rises by one when the normal queue's age has stayed below the current
    // level's threshold for more than 250 ms. A level of 8 has no threshold and cannot rise. For
    // example, at level 5 with qualifying feeds at 0, 100 and 251 ms, the third sets level 6, and
    // the next rise needs a new period.
    if (dropCategory >= 2 && queue == ZEL_RATESHAPER_QUEUE_Normal && dropLevel <= 7) {
        if (aDelay < Load(thresholds[dropLevel])) {
            const ZelTime raise = Load(x->raiseTimer);
            if (raise == 0) {
                Store(x->raiseTimer, now);
                Store(x->lowerTimer, ZelTime(0));
            } else if (now - raise > kDropLevelHold) {
                Store(x->dropLevel, ++dropLevel);
                Store(x->raiseTimer, ZelTime(0));
                Store(x->lowerTimer, ZelTime(0));
                ZEL_RS_DEBUG(x, zelRateShaperDropLogCategory, "%s Drop level set to %u", x->logPrefix, dropLevel);
            }
        } else {
            // One feed that sees the age at or above the threshold starts the waiting period
            // afresh.
            Store(x->raiseTimer, ZelTime(0));
        }
    }

    // The path a packet starts on: low priority goes to the full check, the other queues to
    // thinning. Both normally lead to Queue, and the block below may replace either with Drop.
    enum class Step { Thin, LowFull, Queue, Drop } step = queue == ZEL_RATESHAPER_QUEUE_Low ? Step::LowFull : Step::Thin;
    if (x->params.dropOnFeed) {
        if (queue == ZEL_RATESHAPER_QUEUE_Low) {
            // A low-priority packet passes with a backlog of up to 500 ms, or with output at no
            // more than 95 percent of the bandwidth. With 600 ms queued, 960000 sent of 1000000
            // available is too close, and the packet is dropped.
            const bool fast = pDelay <= 500 || ZelUint64(tx) * 100 <= ZelUint64(bw) * 95;
            if (!(aDelay <= Load(thresholds[dropCategory]) && dropCategory < dropLevel && fast)) step = Step::Drop;
        } else if (queue == ZEL_RATESHAPER_QUEUE_Normal && dropCategory >= dropLevel) {
            // Normal packets at or above the drop level are refused here. High-priority packets
            // are not dropped by this block.
            step = Step::Drop;
        }
    }
    if (step == Step::Thin) {
        // Thinning marks the queue's packets of category 2 and up as erased when the ring is over
        // 80 percent full, or when both the normal queue's age and this queue's backlog are too
        // great. The new packet is outside this erase and goes on to be queued whatever its
        // category.
        if (fill > 80 || (aDelay > Load(thresholds[2]) && pDelay > x->params.thinDelay)) {
            const ZelUint erased = QueueEraseAttribute(x, queue, 2, 2, nullptr);
            if (erased != 0) {
                ZEL_RS_DEBUG(x, zelRateShaperCleanLogCategory,
                             "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> %u  BR: av %4u, "
                             "rx %4u, tx %4u, txInst %4u",
                             x->logPrefix, queue, erased, pDelay, PDelay(x, queue), aDelay, ADelay(x, queue, now),
                             Kbps(bw), Kbps(rx), Kbps(tx), Kbps(txInst));
            }
        }
        step = Step::Queue;
    }
    bool queued = false;
    if (step == Step::LowFull) {
        // An early look without the mutex. The step stays LowFull when the ring is full, so
        // neither branch below runs and the packet is refused. The check is repeated under the
        // mutex, since the queue may fill in between.
        if (IsFull(q)) {
            ZEL_RS_DEBUG(x, zelRateShaperDropLogCategory,
                         "%s Drop due (BufferIsFull): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, "
                         "p-delay %4u, a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                         x->logPrefix, nBytes, ZelUint(seqNum), srcId, dropCategory, queue, dropLevel, pDelay, aDelay,
                         Load(thresholds[dropCategory]), Kbps(bw), Kbps(rx), Kbps(tx));
        } else {
            step = Step::Queue;
        }
    }
    if (step == Step::Queue) {
        ZelMutexLock(&q.mutex);
        if (!MakeRing(q)) {
            ZelMutexUnlock(&q.mutex);
            ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperDropLogCategory,
                       "%s Drop (no memory for queue %u): len %4u, seq# %u, srcId %u", x->logPrefix, queue, nBytes,
                       ZelUint(seqNum), srcId);
        } else if (IsFull(q)) {
            ZelMutexUnlock(&q.mutex);
            if (Filtered(srcId, queue)) {
                ZEL_RS_DEBUG(x, zelRateShaperDropLogCategory,
                             "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, a-delay %4u) avBw "
                             "%4u, rxBr %4u, txBr %4u",
                             x->logPrefix, nBytes, ZelUint(seqNum), srcId, dropCategory, pDelay, aDelay, Kbps(bw),
                             Kbps(rx), Kbps(tx));
            }
        } else {
            Record *r = q.write;
            *r = Record{packet, nBytes, rtpTimestamp, static_cast<ZelUint8>(dropCategory), now, false, srcId, seqNum};
            // The record is written in full before write moves past it, and both happen under the
            // mutex, so a pop copies a complete record.
            Store(q.write, Next(q, r));
            Store(q.len, Load(q.len) + nBytes);
            if (queue == ZEL_RATESHAPER_QUEUE_Normal && srcId < ZEL_RATESHAPER_NumTrackedSources) {
                const ZelUint16 last = Load(x->lastFedSeq[srcId]);
                // The cast makes 0 the successor of 65535. A gap is only logged; the packet is
                // queued all the same.
                const bool inOrder = seqNum == static_cast<ZelUint16>(last + 1);
                if (!inOrder && (kSourceFilter == 0xFFFFFFFF || kSourceFilter == srcId) &&
                    (kQueueFilter == 1 || kQueueFilter == 3)) {
                    ZEL_RS_DEBUG(x, zelRateShaperSeqNumLogCategory, "%s Sequence number misordered for src %u: prev %u, this %u",
                                 x->logPrefix, srcId, ZelUint(last), ZelUint(seqNum));
                }
                Store(x->lastFedSeq[srcId], seqNum);
            }
            // A change of timestamp against the packet fed before begins a new frame. Timestamps
            // 100, 100, 200 count as two frames, and popping both packets of the first brings the
            // count back to one.
            if (q.lastFed == nullptr || q.lastFed->rtpTimestamp != rtpTimestamp) ++q.frameCount;
            q.lastFed = r;
            // A null head means that the queue was empty, so this packet now defines its age.
            if (q.head == nullptr) {
                q.head = r;
                Store(q.headFeedTime, now);
            }
            // The mutex is still held, and the check locks it again, which works because it is
            // recursive. A threshold callback called from here runs on the feeding thread under
            // that mutex, so it must not wait for another thread that needs this queue.
            ZelRateShaperCheckThresholds_(x, queue);
            ZelMutexUnlock(&q.mutex);
            if (Filtered(srcId, queue)) {
                ZEL_RS_DEBUG(x, zelRateShaperFeedLogCategory,
                             "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, p-delay %4u, "
                             "a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                             x->logPrefix, nBytes, ZelUint(seqNum), srcId, dropCategory, queue, Count(q), pDelay, aDelay,
                             Kbps(bw), Kbps(rx), Kbps(tx), Kbps(txInst));
            }
            queued = true;
        }
    } else if (step == Step::Drop) {
        if (Filtered(srcId, queue)) {
            ZEL_RS_DEBUG(x, zelRateShaperDropLogCategory,
                         "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                         "a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                         x->logPrefix, nBytes, ZelUint(seqNum), srcId, dropCategory, queue, dropLevel, pDelay, aDelay,
                         Load(thresholds[dropCategory]), Kbps(bw), Kbps(rx), Kbps(tx));
        }
    }
    ZelRateShaperUpdateQueueStats_(x, queue, now);
    // After the packet is stored, so that the run it starts can find it. Refused packets that get
    // this far arm the timer too, and a run that finds nothing disarms it.
    ArmTimer(x, now);
    return queued;
}

ZelBool ZelRateShaperPacketBufferPop(ZelRateShaper *x, ZelUint queue, ZelRateShaperPacket *packet)
{
    Queue &q = x->queues[queue];
    // Tested before the mutex, so polling a queue that was never fed costs no lock. On false the
    // caller's record is left untouched.
    if (!HasRing(q)) return false;
    ZelMutexLock(&q.mutex);
    if (IsEmpty(q)) {
        ZelMutexUnlock(&q.mutex);
        return false;
    }
    *packet = *q.read;
    Store(q.read, Next(q, q.read));
    // len must cover the bytes being removed, or the unsigned subtraction below would wrap. An
    // erased record passes with 0.
    ZEL_ASSERT_TEXT(Load(q.len) >= packet->nBytes, "buffer->len >= packet->nBytes", "ZelRateShaperPacketBufferPop", kFile);
    Store(q.len, Load(q.len) - packet->nBytes);
    if (!IsEmpty(q)) {
        q.head = q.read;
        Store(q.headFeedTime, q.read->feedTime);
        // The frame is finished when the next record carries another timestamp. The test against 0
        // keeps the unsigned count from wrapping.
        if (q.read->rtpTimestamp != packet->rtpTimestamp && q.frameCount > 0) --q.frameCount;
        ZelMutexUnlock(&q.mutex);
        // Called after the unlock, so callbacks triggered by a pop do not run under a lock taken
        // here.
        ZelRateShaperCheckThresholds_(x, queue);
        return true;
    }
    // The ring has run dry. The head, the last fed record and the feed time are cleared so that
    // the next feed begins a new frame and a new age.
    q.frameCount = 0;
    q.head = nullptr;
    q.lastFed = nullptr;
    Store(q.headFeedTime, ZelTime(0));
    ZelMutexUnlock(&q.mutex);
    if (queue == ZEL_RATESHAPER_QUEUE_Normal) NotifyEmpty(x);
    return true;
}

// Hands the queue's records, erased ones included, to the drop callback, with sendMutex held
// throughout. The abort flag is passed by the release loop so that it stops when the shaper is
// being destroyed; other callers pass null.
void ZelRateShaperFlushQueue_(ZelRateShaper *x, ZelUint queue, const ZelBool *abort)
{
    if (x->queues[queue].capacity == 0) return;
    ZelUint n = 0;
    ZelMutexLock(&x->sendMutex);
    // Destruction may have begun while this thread waited for the mutex.
    if (abort != nullptr && Load(*abort)) {
        ZelMutexUnlock(&x->sendMutex);
        return;
    }
    ZelRateShaperPacket r;
    while (ZelRateShaperPacketBufferPop(x, queue, &r)) {
        ++n;
        if (x->dropCallback != nullptr) {
            x->dropCallback(x->userData, r.packet);
        } else {
            ZEL_LOG_ERROR(zelRateShaperLogCategory, kFile, "Drop callback not defined");
        }
        // Checked after each callback; the return also skips the counters below.
        if (abort != nullptr && Load(*abort)) {
            ZelMutexUnlock(&x->sendMutex);
            return;
        }
    }
    ZelMutexUnlock(&x->sendMutex);
    // Flushed packets count as dropped, whichever queue they came from.
    Store(x->droppedCount, Load(x->droppedCount) + n);
    if (n != 0) {
        ZEL_RS_DEBUG(x, zelRateShaperLogCategory, "%s Queue %u has been flushed, %u packets removed", x->logPrefix, queue, n);
    }
}

// Compares the normal queue with each registered threshold and calls back on a change only. With a
// value of 10 frames, going from 9 to 10 reports true, 11 is silent, and a return to 9 reports
// false.
void ZelRateShaperCheckThresholds_(ZelRateShaper *x, ZelUint queue)
{
    if (queue != ZEL_RATESHAPER_QUEUE_Normal) return;
    // Most shapers have no threshold registered: no lock to take on every feed and pop then.
    if (Load(x->thresholdEntries[0].callback) == nullptr && Load(x->thresholdEntries[1].callback) == nullptr &&
        Load(x->thresholdEntries[2].callback) == nullptr)
        return;
    Queue &q = x->queues[queue];
    bool reached[3] = {};
    ZelMutexLock(&q.mutex);
    // The metrics are gathered in one locked pass, so the types are compared against the same
    // state of the queue. The callbacks follow in a second loop, after this function's lock is
    // released.
    for (ZelUint type = 0; type < 3; ++type) {
        const ZelRateShaperThreshold &t = x->thresholdEntries[type];
        if (Load(t.callback) == nullptr) continue;
        ZelUint metric = 0;
        switch (type) {
        case ZEL_RATESHAPER_THRESHOLD_Bytes: metric = Load(q.len); break;
        case ZEL_RATESHAPER_THRESHOLD_Frames: metric = q.frameCount; break;
        default: metric = x->constructed && !Load(x->stopped) ? FillPercent(q) : 0; break;
        }
        reached[type] = metric >= Load(t.value);
    }
    ZelMutexUnlock(&q.mutex);
    for (ZelUint type = 0; type < 3; ++type) {
        ZelRateShaperThreshold &t = x->thresholdEntries[type];
        // The queues check under their own mutexes: a feed of one queue and a release of another
        // may look at the flag at once.
        const bool crossed = Load(t.crossed);
        const ZelRateShaperThresholdCallback callback = LoadAcquire(t.callback);
        if (callback == nullptr || crossed == reached[type]) continue;
        ZEL_RS_DEBUG(x, zelRateShaperThreshLogCategory,
                     "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", x->logPrefix, t.type,
                     Load(t.value), ZelUint(crossed), ZelUint(reached[type]), 1u);
        // Recorded before the call, so a callback that feeds or pops and so comes back here does
        // not get the same crossing again.
        Store(t.crossed, reached[type]);
        callback(Load(t.userData), type, x->type, reached[type]);
    }
}

void ZelRateShaperUpdateQueueStats_(ZelRateShaper *x, ZelUint queue, ZelTime time)
{
    // Without statistics the trackers were not constructed and must not be touched.
    if (!x->params.statistics) return;
    Queue &q = x->queues[queue];
    const ZelUint p = PDelay(x, queue), a = ADelay(x, queue, time), packets = Count(q);
    ZelMutexLock(&q.mutex);
    const ZelUint frames = q.frameCount;
    ZelRateTrackerUpdate(&q.pDelayTracker, p, time);
    ZelRateTrackerUpdate(&q.aDelayTracker, a, time);
    ZelRateTrackerUpdate(&q.packetsTracker, packets, time);
    ZelRateTrackerUpdate(&q.framesTracker, frames, time);
    // These maxima cover the whole time since construction or the last resume, unlike the
    // trackers, which work over a window of one second.
    q.maxADelay = std::max(q.maxADelay, a);
    q.maxPDelay = std::max(q.maxPDelay, p);
    q.maxPackets = std::max(q.maxPackets, packets);
    q.maxFrames = std::max(q.maxFrames, frames);
    ZelMutexUnlock(&q.mutex);
}

ZelUint ZelRateShaperEraseSource(ZelRateShaper *x, ZelUint queue, ZelUint srcId, ZelUint protectedRtpTimestamp,
                                 ZelUint16 protectedSeqNum, ZelUint8 minCategory)
{
    // A paused or stopped shaper erases nothing, as its queued packets are due to be flushed
    // anyway. An unknown queue number gives 0, and the all-queues value sums the three.
    if (!x->constructed || Load(x->stopped)) return 0;
    if (queue < ZEL_RATESHAPER_NumQueues) {
        return QueueEraseSource(x, queue, srcId, protectedRtpTimestamp, protectedSeqNum, minCategory);
    }
    if (queue != ZEL_RATESHAPER_QUEUE_All) return 0;
    ZelUint n = 0;
    for (ZelUint q = 0; q < ZEL_RATESHAPER_NumQueues; ++q) {
        n += QueueEraseSource(x, q, srcId, protectedRtpTimestamp, protectedSeqNum, minCategory);
    }
    return n;
}

void ZelRateShaperStop(ZelRateShaper *x)
{
    if (!x->constructed) return;
    // Set first, so that feeds are refused and a run in progress flushes instead of sending. Once
    // the timer is stopped, the remaining packets go to the drop callback on the caller's thread.
    Store(x->stopped, true);
    ZelTimerStop(&x->timer);
    for (ZelUint q = 0; q < ZEL_RATESHAPER_NumQueues; ++q) ZelRateShaperFlushQueue_(x, q, nullptr);
}

void ZelRateShaperPause(ZelRateShaper *x)
{
    if (!x->constructed || Load(x->stopped)) return;
    // The timer is left alone. Packets already queued are not kept for the resume: the next run
    // sees the flag and flushes them to the drop callback.
    Store(x->stopped, true);
    Store(x->droppedCount, 0u);
    Store(x->congested, false);
}

void ZelRateShaperResume(ZelRateShaper *x)
{
    if (!x->constructed && !Load(x->stopped)) return;
    // Starts afresh: the level returns to 8, both hold timers and the category activity are
    // cleared, and the recorded maxima begin again. The stopped flag is cleared as the last step.
    Store(x->droppedCount, 0u);
    Store(x->lowerTimer, ZelTime(0));
    Store(x->raiseTimer, ZelTime(0));
    for (ZelRateShaperCategoryActivity &a : x->categoryActivity) {
        Store(a.lastFeed, ZelTime(0));
        Store(a.active, false);
    }
    Store(x->dropLevel, 8u);
    for (Queue &q : x->queues) {
        if (!HasRing(q)) continue;
        ZelMutexLock(&q.mutex);
        q.maxADelay = q.maxPDelay = q.maxPackets = q.maxFrames = 0;
        ZelMutexUnlock(&q.mutex);
    }
    Store(x->stopped, false);
}

void ZelRateShaperRegisterThreshold(ZelRateShaper *x, ZelUint type, ZelUint value,
                                    ZelRateShaperThresholdCallback callback, void *userData)
{
    if (type > 2) return;
    ZelRateShaperThreshold &t = x->thresholdEntries[type];
    // The shaper's threads read the entry while it is written: each word alone, the callback last.
    Store(t.type, type);
    Store(t.value, value);
    // Cleared so that a queue already past the new value is reported at the next check. There is
    // one entry per type, so a new registration replaces the earlier one.
    Store(t.crossed, false);
    Store(t.userData, userData);
    StoreRelease(t.callback, callback);
    ZEL_RS_DEBUG(x, zelRateShaperThreshLogCategory, "%s Threshold registered: type %u, value %u", x->logPrefix, type, value);
}

void ZelRateShaperResetThreshold(ZelRateShaper *x, ZelUint type)
{
    if (type == ZEL_RATESHAPER_THRESHOLD_All) {
        for (ZelUint t = 0; t < 3; ++t) ResetThresholdEntry(x, t);
    } else if (type < 3) {
        ResetThresholdEntry(x, type);
    }
}

ZelUint ZelRateShaperGetQueuePacketCount(ZelRateShaper *x, ZelUint queue)
{
    if (!x->constructed || queue >= ZEL_RATESHAPER_NumQueues) return 0;
    // Erased records are included, since they occupy slots until they are popped.
    return Count(x->queues[queue]);
}

ZelUint ZelRateShaperGetQueueDelay(ZelRateShaper *x, ZelUint queue, ZelUint kind, ZelUint statType, ZelTime time)
{
    if (Load(x->stopped) || queue >= ZEL_RATESHAPER_NumQueues || kind > 1) return 0;
    Queue &q = x->queues[queue];
    if (q.capacity == 0 || Count(q) == 0) return 0;
    // Kind 0 is the time needed to send the backlog, kind 1 the age of the oldest packet. Without
    // statistics this current value is returned whatever statType asks for.
    const ZelUint delay = kind == 0 ? PDelay(x, queue) : ADelay(x, queue, time);
    if (!x->params.statistics) return delay;
    ZelRateTracker *tracker = kind == 0 ? &q.pDelayTracker : &q.aDelayTracker;
    // The query itself adds a sample, so the average and the maximum include the present delay.
    ZelRateTrackerUpdate(tracker, delay, time);
    switch (statType) {
    case 1: return ZelRateTrackerGetAverageWithTime(tracker, time);
    case 2: return ZelRateTrackerGetMaximumWithTime(tracker, time);
    case 3: {
        ZelMutexLock(&q.mutex);
        const ZelUint m = kind == 1 ? q.maxADelay : q.maxPDelay;
        ZelMutexUnlock(&q.mutex);
        return m;
    }
    default: return delay;
    }
}

void ZelRateShaperGetQueueStats(ZelRateShaper *x, ZelUint queue, ZelUint kind, ZelUint statType, ZelUint *delay,
                                ZelUint *packets, ZelUint *dropped, ZelUint *dropLevel)
{
    *dropped = Load(x->droppedCount);
    *delay = 0;
    *packets = 0;
    // On the early returns delay and packets are 0, while dropLevel keeps what the caller put
    // there. It is written only together with the other figures.
    if (!x->constructed || Load(x->stopped) || queue >= ZEL_RATESHAPER_NumQueues) return;
    Queue &q = x->queues[queue];
    if (Count(q) == 0 || !x->params.statistics) return;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&q.mutex);
    // At zero bandwidth the send delay is the largest value, which would swamp the tracker's
    // average, so it is neither recorded nor reported.
    if (kind <= 1 && !(kind == 0 && Load(x->availableBandwidth) == 0)) {
        const ZelUint d = kind == 1 ? ADelay(x, queue, now) : PDelay(x, queue);
        ZelRateTracker *tracker = kind == 1 ? &q.aDelayTracker : &q.pDelayTracker;
        const ZelUint count = Count(q);
        ZelRateTrackerUpdate(tracker, d, now);
        ZelRateTrackerUpdate(&q.framesTracker, q.frameCount, now);
        ZelRateTrackerUpdate(&q.packetsTracker, count, now);
        switch (statType) {
        case 0:
            *delay = d;
            *packets = count;
            break;
        case 1:
            *delay = ZelRateTrackerGetAverageWithTime(tracker, now);
            *packets = ZelRateTrackerGetAverageWithTime(&q.packetsTracker, now);
            break;
        case 2:
            *delay = ZelRateTrackerGetMaximumWithTime(tracker, now);
            *packets = ZelRateTrackerGetMaximumWithTime(&q.packetsTracker, now);
            break;
        case 3:
            *delay = kind == 1 ? q.maxADelay : q.maxPDelay;
            *packets = q.maxPackets;
            break;
        default: break;
        }
        *dropLevel = Load(x->dropLevel);
    }
    ZelMutexUnlock(&q.mutex);
}

ZelUint ZelRateShaperGetCategory(ZelUint kind)
{
    // The kind is an index and not the category: kind 1 maps to 3, kind 2 to 1 and kind 3 to 2.
    // Kinds above 3 share category 3, which is sacrificed before the lower ones.
    static const ZelUint kCategories[] = {0, 3, 1, 2};
    return kind < 4 ? kCategories[kind] : 3;
}

ZelBool ZelRateShaperScheduleTimer_(ZelRateShaper *x, ZelTime expiry, ZelTime now)
{
    // An expiry already past counts as 0 ahead and is still passed to the timer. The two parts are
    // for the log: 12345678 ns print as 12.345 ms.
    const ZelTime ahead = Lead(expiry, now);
    const ZelUint ms = Ms(ahead), us = static_cast<ZelUint>(ahead % kMs / 1000);
    // A long wait is only reported; the timer is scheduled regardless.
    if (ahead > kScheduleLimit) {
        ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperTimerLogCategory,
                   "%s Timer scheduled beyond maximum: %lld.%09ld (%u.%03u ms)", x->logPrefix, Seconds(expiry),
                   Nanos(expiry), ms, us);
    }
    if (!ZelTimerStartAbsoluteWithCallback(&x->timer, expiry, nullptr)) {
        // A stop in progress refuses every start: expected then, not worth a warning.
        ZEL_RS_LOG(x, Load(x->stopped) ? ZEL_LOGLEVEL_DEBUG : ZEL_LOGLEVEL_WARNING, zelRateShaperTimerLogCategory,
                   "%s Timer could not be started", x->logPrefix);
        return false;
    }
    // Stored for a start that succeeded only; the next run measures the timer's own lateness
    // against it.
    x->scheduledExpiry = expiry;
    ZEL_RS_DEBUG(x, zelRateShaperTimerLogCategory, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)", x->logPrefix,
                 Seconds(expiry), Nanos(expiry), ms, us);
    return true;
}

} // extern "C"

namespace {

// One run of the release loop; the shaper's destruction is seen through `flag`, after which the
// run touches nothing more.
class Run {
public:
    explicit Run(ZelRateShaper *x) : x_(x) {}
    void Go();

private:
    bool Destroyed() const { return Load(flag_); }
    void Finish()
    {
        // Withdraws the pointer to flag_ before this object goes away. An ending that leaves the
        // shaper alive must come through here, or Destruct would write to a dead flag and the next
        // run's assertion would fail. A run that saw the flag set must not call it.
        ZelMutexLock(&x_->sendMutex);
        Store(x_->destructed, static_cast<ZelBool *>(nullptr));
        ZelMutexUnlock(&x_->sendMutex);
    }
    // Flushes every queue; false when the shaper is being destroyed.
    bool FlushAll()
    {
        for (ZelUint q = 0; q < ZEL_RATESHAPER_NumQueues; ++q) {
            // Passing the run's own flag lets the flush stop in the middle when destruction
            // begins.
            ZelRateShaperFlushQueue_(x_, q, &flag_);
            if (Destroyed()) return false;
        }
        return true;
    }
    void EmptyEnding();
    void StatusLines();
    bool Watch(ZelTime *lateness);
    ZelUint EffectiveLevel() const;
    // Hands a packet back; false when the shaper is being destroyed.
    bool Drop(ZelUint queue, void *packet)
    {
        // Counted before the callback, because afterwards the shaper may be on its way out and
        // must not be touched. Only the normal queue counts here.
        if (queue == ZEL_RATESHAPER_QUEUE_Normal) Store(x_->droppedCount, Load(x_->droppedCount) + 1);
        x_->dropCallback(x_->userData, packet);
        return !Destroyed();
    }

    ZelRateShaper *x_;
    ZelBool flag_ = false;
    // The time at which the run began; lateness and the run limit are measured from it.
    ZelTime now0_ = 0;
    // Read once per run, so one rate applies to the whole budget and the check for 0 covers the
    // later divisions.
    ZelUint bw_ = 0;
};

void Run::EmptyEnding()
{
    ZelRateShaper *x = x_;
    x->estimatedWake = 0;
    // A feed stores its packet first and then takes this mutex in ArmTimer. So either the test
    // below sees the packet, or the feed comes later, finds the timer disarmed and starts it.
    ZelMutexLock(&x->timerMutex);
    // A feed that queued a packet after this run found the queues empty saw the timer still
    // armed and left it to this run: start again instead of leaving that packet waiting for the
    // next feed.
    const bool more = !Load(x->stopped) && AnyQueued(x);
    if (more) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        x->estimatedWake = now;
        if (!ZelRateShaperScheduleTimer_(x, now, now)) {
            x->estimatedWake = 0;
            x->timerArmed = false;
        }
    } else {
        x->timerArmed = false;
    }
    ZelMutexUnlock(&x->timerMutex);
    if (!more) ZEL_RS_DEBUG(x, zelRateShaperTimerLogCategory, "%s Timer not reset: no more packets to send", x->logPrefix);
    Finish();
}

void Run::StatusLines()
{
    ZelRateShaper *x = x_;
    const ZelUint rx = ZelRateTrackerGetRateWithTime(&x->rxTracker, now0_);
    const ZelUint tx = ZelRateTrackerGetRateWithTime(&x->txTracker, now0_);
    const ZelUint bw = Load(x->availableBandwidth);
    const ZelUint age = ADelay(x, ZEL_RATESHAPER_QUEUE_Normal, now0_);
    ZEL_RS_DEBUG(x, zelRateShaperLogCategory,
                 "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  dropLevel %u  burst %u",
                 x->logPrefix, Count(x->queues[ZEL_RATESHAPER_QUEUE_Normal]), PDelay(x, ZEL_RATESHAPER_QUEUE_Normal), age,
                 Kbps(bw), Kbps(rx), Kbps(tx), Load(x->dropLevel), x->burst);
    // The congested flag makes each change a single warning: one when the normal queue's age
    // reaches 500 ms and one when it falls below that again.
    if (age >= kCongestionMs && !Load(x->congested)) {
        Store(x->congested, true);
        ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperLogCategory, "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u",
                   x->logPrefix, age, Kbps(bw), Kbps(rx), Kbps(tx));
    } else if (age < kCongestionMs && Load(x->congested)) {
        Store(x->congested, false);
        ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperLogCategory,
                   "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", x->logPrefix, age, Kbps(bw),
                   Kbps(rx), Kbps(tx));
    }
    // burst holds the most bytes sent by one run since the previous status lines, so it restarts
    // here.
    x->burst = 0;
    for (ZelUint q : {ZelUint(ZEL_RATESHAPER_QUEUE_High), ZelUint(ZEL_RATESHAPER_QUEUE_Low)}) {
        if (Count(x->queues[q]) == 0) continue;
        ZEL_RS_DEBUG(x, zelRateShaperLogCategory, "%s  %-4s packets %3u, p-delay %4u, a-delay %4u", x->logPrefix,
                     kQueueNames[q], Count(x->queues[q]), PDelay(x, q), ADelay(x, q, now0_));
    }
    x->lastStatusLog = now0_;
}

// Watch mode: true when the run ends here (the timer polled again), else the lateness of the
// watch's end.
bool Run::Watch(ZelTime *lateness)
{
    ZelRateShaper *x = x_;
    // With zero bandwidth the estimate stays one poll ahead, and the watch goes on until a
    // bandwidth is set.
    ZelTime estimate = now0_ + kWatchPoll, target = estimate;
    if (bw_ != 0) {
        // The sending run's bytes, counted from its last send, at today's bandwidth. For example,
        // 50000 bytes take 400 ms at 1000000 bits per second, but if the rate rises to 4000000
        // meanwhile, the next poll already computes 100 ms. This is why a long wait is cut into
        // polls of 10 ms.
        estimate = x->rev + static_cast<ZelTime>(ZelUint64(x->bytesThisRun) * 8 * ZEL_NSECS_PER_SEC / bw_);
        target = std::min(estimate, now0_ + kWatchPoll);
    }
    // Drained by now (equality included: a poll planned for this very moment would only run
    // again at once).
    if (estimate <= now0_) {
        x->watchOn = false;
        ZEL_RS_DEBUG(x, zelRateShaperWatchLogCategory, "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u",
                     x->logPrefix, Seconds(estimate), Nanos(estimate), Seconds(x->estimatedWake), Nanos(x->estimatedWake),
                     Kbps(bw_));
        *lateness = now0_ - estimate;
        return false;
    }
    x->estimatedWake = target;
    // If the timer cannot be started, the shaper is disarmed so that the next feed can start it.
    // The run ends here either way.
    if (!ZelRateShaperScheduleTimer_(x, target, now0_)) Disarm(x);
    ZEL_RS_DEBUG(x, zelRateShaperWatchLogCategory, "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", x->logPrefix,
                 Seconds(estimate), Nanos(estimate), Seconds(target), Nanos(target), Kbps(bw_));
    Finish();
    return true;
}

// The highest active category from 3 up to below the drop level, else the first below 3.
ZelUint Run::EffectiveLevel() const
{
    // Signed, because the walk may start at -1 when the level is 0. At level 8 with categories 0,
    // 1, 2 and 5 active, it passes 7 and 6 and returns 5; with nothing active from 3 up, it stops
    // at 2.
    for (ZelInt k = ZelInt(Load(x_->dropLevel)) - 1;; --k) {
        if (k < 3 || Load(x_->categoryActivity[k].active)) return static_cast<ZelUint>(std::max(k, ZelInt(0)));
    }
}

// Publishes the destruction flag, deals with empty, stopped and watching shapers, then releases
// packets until the bandwidth used reaches the present, and plans the next wake-up. After each
// callback the flag is checked before the shaper is used further.
void Run::Go()
{
    ZelRateShaper *x = x_;
    now0_ = ZelTimeGetCurrentMonotonicTime();
    bw_ = Load(x->availableBandwidth);
    ZelMutexLock(&x->sendMutex);
    // Only one run may be active at a time, because the shaper has room for one flag pointer.
    ZEL_ASSERT_TEXT(Load(x->destructed) == nullptr, "x->destructed == NULL", "ZelRateShaperTimerCallback", kFile);
    Store(x->destructed, &flag_);
    ZelMutexUnlock(&x->sendMutex);

    if (!AnyQueued(x)) return EmptyEnding();
    if (Load(x->stopped)) {
        if (!FlushAll()) return;
        return EmptyEnding();
    }
    // Lead gives 0 when lastStatusLog is still 0, so the first run needs the separate test.
    if (Lead(now0_, x->lastStatusLog) >= kStatusLogInterval || x->lastStatusLog == 0) StatusLines();

    ZelTime lateness = 0;
    bool watched = false;
    if (x->watchOn) {
        // Before bytesThisRun is reset below, since the watch still needs the bytes of the run
        // that began it.
        if (Watch(&lateness)) return;
        watched = true;
    }
    // Two measures of lateness: this one is against the pacing estimate, the next against the
    // expiry actually given to the timer. They differ when the minimum interval pushed the expiry
    // out.
    if (!watched) lateness = Lead(now0_, x->estimatedWake);
    const ZelTime timerLateness = Lead(now0_, x->scheduledExpiry);
    ZEL_RS_DEBUG(x, zelRateShaperTimerLogCategory, "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
                 x->logPrefix, Seconds(x->estimatedWake), Nanos(x->estimatedWake), Seconds(now0_), Nanos(now0_),
                 int(lateness / kMs), int(lateness % kMs / 1000));
    if (timerLateness > kLatenessReport) {
        ZEL_RS_LOG(x, timerLateness > kLatenessWarningLimit ? ZEL_LOGLEVEL_WARNING : ZEL_LOGLEVEL_DEBUG,
                   zelRateShaperTimerLogCategory, "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
                   x->logPrefix, Seconds(x->scheduledExpiry), Nanos(x->scheduledExpiry), Seconds(now0_), Nanos(now0_),
                   int(timerLateness / kMs), int(timerLateness % kMs / 1000));
    }

    x->bytesThisRun = 0;
    ZelTime next = 0, now3 = now0_, budget = 0;
    while (now0_ > 0) {
        ZelUint queue = ZEL_RATESHAPER_NumQueues;
        // The highest non-empty queue is chosen anew for each packet, so a high-priority packet
        // fed during the run goes ahead of the normal ones still waiting.
        for (ZelUint q = ZEL_RATESHAPER_NumQueues; q > 0; --q) {
            if (Count(x->queues[q - 1]) != 0) {
                queue = q - 1;
                break;
            }
        }
        if (queue == ZEL_RATESHAPER_NumQueues) break;
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        now3 = now;
        if (Load(x->stopped)) {
            if (!FlushAll()) return;
            break;
        }
        // Nothing is popped without bandwidth. The run polls again in 10 ms, and the division for
        // the budget further down is not reached.
        if (bw_ == 0) {
            next = now + kWatchPoll;
            break;
        }
        Queue &q = x->queues[queue];
        const ZelUint pBefore = PDelay(x, queue);
        const ZelUint rx = ZelRateTrackerGetRateWithTime(&x->rxTracker, now);
        ZelRateShaperPacket r;
        ZelUint bytes = 0;
        if (!ZelRateShaperPacketBufferPop(x, queue, &r)) {
            ZEL_RS_LOG(x, ZEL_LOGLEVEL_ERROR, zelRateShaperLogCategory, "%s Failed to pop from %u queue", x->logPrefix, queue);
        } else if (r.erased) {
            // An erased packet goes back to its owner and uses none of the bandwidth budget.
            if (!Drop(queue, r.packet)) return;
        } else {
            const ZelUint c = r.dropCategory;
            const ZelUint dropLevel = Load(x->dropLevel);
            const ZelUint normalAge = ADelay(x, ZEL_RATESHAPER_QUEUE_Normal, now);
            ZelMutexLock(&q.mutex);
            const ZelUint frames = q.frameCount;
            ZelMutexUnlock(&q.mutex);
            // A packet may be dropped when its category is at or above the drop level, or when it
            // is of category 2 or more, its queue holds enough frames and the normal queue is
            // older than the category's threshold.
            const bool candidate = c >= dropLevel || (c >= 2 && frames >= x->params.minFrames &&
                                                       Load(x->params.thresholds[c]) < normalAge);
            const ZelUint effective = EffectiveLevel();
            // In the normal queue only the effective category and those above it are dropped. With
            // an effective level of 5, a late packet of category 3 is still sent while one of
            // category 5 goes, so the least important active category suffers first.
            const bool drop = candidate && !(queue == ZEL_RATESHAPER_QUEUE_Normal && c < effective);
            const ZelUint age = Ms(now - r.feedTime);
            if (!drop) {
                const bool sent = x->sendCallback(x->userData, r.packet, queue, r.rtpTimestamp);
                // The callback may have led to the shaper's destruction, so this comes before any
                // further use of x.
                if (Destroyed()) return;
                // A packet the callback refuses is not queued again. It leaves the rates and the
                // budget unchanged.
                if (sent) {
                    const ZelUint tx = ZelRateTrackerUpdateAndGetRate(&x->txTracker, 8 * r.nBytes, now);
                    const ZelUint txInst = ZelRateTrackerUpdateAndGetRate(&x->txInstTracker, 8 * r.nBytes, now);
                    // The start of the waiting time that Run::Watch recomputes.
                    x->rev = now;
                    bytes = r.nBytes;
                    if (r.srcId < ZEL_RATESHAPER_NumTrackedSources) {
                        if (queue != ZEL_RATESHAPER_QUEUE_Low) {
                            Store(x->lastSentSeq[r.srcId], r.seqNum);
                        } else {
                            const ZelUint sentSeq = Load(x->lastSentSeq[r.srcId]);
                            // A sequence number above 64510 plus the lag of 1024 is at least
                            // 65535, which no 16-bit number exceeds, so the comparison is limited
                            // to the values where it can succeed.
                            if (r.seqNum <= 64510 && sentSeq > ZelUint(r.seqNum) + kSequenceLag) {
                                ZEL_RS_DEBUG(x, zelRateShaperSeqNumLogCategory,
                                             "%s The low-priority packet's sequence number is more than %u behind (ssrc "
                                             "%u, low-prio sn %u, norm-prio sn %u)",
                                             x->logPrefix, kSequenceLag, r.srcId, ZelUint(r.seqNum), sentSeq);
                            }
                        }
                    }
                    if (Filtered(r.srcId, queue)) {
                        ZEL_RS_DEBUG(x, zelRateShaperSendLogCategory,
                                     "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, p-delay %u, "
                                     "a-delay %u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                                     x->logPrefix, r.nBytes, ZelUint(r.seqNum), r.srcId, c, queue, Count(q),
                                     PDelay(x, queue), age, Kbps(bw_), Kbps(rx), Kbps(tx), Kbps(txInst));
                    }
                }
            } else {
                if (!Drop(queue, r.packet)) return;
                const ZelUint tx = ZelRateTrackerGetRateWithTime(&x->txTracker, now);
                const ZelUint txInst = ZelRateTrackerGetRateWithTime(&x->txInstTracker, now);
                if (Filtered(r.srcId, queue)) {
                    ZEL_RS_DEBUG(x, zelRateShaperDropLogCategory,
                                 "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, "
                                 "p-delay %4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                                 x->logPrefix, r.nBytes, ZelUint(r.seqNum), r.srcId, c, queue, dropLevel, pBefore, age,
                                 Kbps(bw_), Kbps(rx), Kbps(tx), Kbps(txInst));
                }
            }
            // Only normal packets of the effective category steer the level downwards. One that is
            // sent clears the waiting period; drops lasting more than 250 ms lower the level by
            // one.
            if (queue == ZEL_RATESHAPER_QUEUE_Normal && c == effective) {
                if (!drop) {
                    Store(x->lowerTimer, ZelTime(0));
                } else if (Load(x->lowerTimer) == 0) {
                    Store(x->lowerTimer, now);
                    Store(x->raiseTimer, ZelTime(0));
                } else if (now - Load(x->lowerTimer) > kDropLevelHold) {
                    Store(x->lowerTimer, ZelTime(0));
                    Store(x->raiseTimer, ZelTime(0));
                    const ZelUint level = Load(x->dropLevel) - 1;
                    Store(x->dropLevel, level);
                    // Packets already queued at or above the new level are erased at once instead
                    // of being judged one by one as they come up. Going from 8 to 7 erases the
                    // queued packets of category 7.
                    const ZelUint erased = QueueEraseAttribute(x, ZEL_RATESHAPER_QUEUE_Normal, 2, level, nullptr);
                    ZEL_RS_DEBUG(x, zelRateShaperDropLogCategory, "%s Drop level set to %u, %u packets erased from queue %u",
                                 x->logPrefix, level, erased, queue);
                }
            }
            ZelRateShaperUpdateQueueStats_(x, queue, now);
        }
        now3 = ZelTimeGetCurrentMonotonicTime();
        if (now3 - now > kSlowSend) {
            ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperTimerLogCategory, "%s Sending a packet took %u msec",
                       x->logPrefix, Ms(now3 - now));
        }
        // Keeps one run from occupying the timer thread for long: after 250 ms it breaks off and
        // continues in 10 ms, whatever is still queued.
        if (now3 - now0_ > kRunLimit) {
            ZEL_RS_LOG(x, ZEL_LOGLEVEL_WARNING, zelRateShaperTimerLogCategory,
                       "%s Callback has been executing for %u msec, breaking out", x->logPrefix, Ms(now3 - now0_));
            next = now3 + kWatchPoll;
            break;
        }
        if (Destroyed()) return;
        x->bytesThisRun += bytes;
        // The time the bytes sent so far take at this bandwidth: 12500 bytes at 10000000 bits per
        // second use 10 ms. The product is formed in 64 bits because it soon exceeds 32.
        budget = static_cast<ZelTime>(ZelUint64(x->bytesThisRun) * 8 * ZEL_NSECS_PER_SEC / bw_);
        // Counted from the planned wake-up and not from the actual start, so a late run catches
        // up. Planned at 100 ms, with packets worth 1 ms each and the clock at 104.2 ms, it sends
        // five and then waits until 105 ms.
        const ZelTime estimate = x->estimatedWake + budget;
        if (estimate < now3) continue;
        next = estimate;
        break;
    }

    x->burst = std::max(x->burst, x->bytesThisRun);
    const ZelTime lead = Lead(next, now3);
    // No wait is left: the queues ran dry, were flushed, or the budget ends exactly now.
    // EmptyEnding starts the timer again if something is still queued. A drained queue whose
    // budget lies ahead does not end here, so packets fed meanwhile wait for their turn.
    if (next <= now3) return EmptyEnding();
    if (next - now3 > kWatchThreshold) {
        ZEL_RS_DEBUG(x, zelRateShaperWatchLogCategory, "%s WATCH ON  : sleep %u.%02u, avBw %u", x->logPrefix, Ms(lead),
                     ZelUint(lead % kMs / 10000), Kbps(bw_));
        // A wait over 100 ms is not slept through: the next runs poll every 10 ms so that a higher
        // bandwidth can shorten it.
        x->watchOn = true;
        next = now3 + kWatchPoll;
    }
    // The comparison keeps the subtraction from passing below 0.
    const ZelTime planned = next > kEarlyMargin ? next - kEarlyMargin : next;
    // The timer fires 5 ms from now at the earliest, but estimatedWake keeps the planned moment.
    // If the plan was 1 ms ahead, the next run begins 4 ms behind its estimate and sends that much
    // more, so the average rate holds despite the coarser timer.
    const ZelTime expiry = std::max(planned, now3 + kMinTimerInterval);
    x->estimatedWake = planned;
    ZEL_RS_DEBUG(x, zelRateShaperTimerLogCategory,
                 "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from now), expiry %lld.%09ld",
                 x->logPrefix, x->bytesThisRun, Seconds(planned), Nanos(planned), Ms(budget),
                 ZelUint(budget % kMs / 10000), Ms(lead), ZelUint(lead % kMs / 10000), Seconds(expiry), Nanos(expiry));
    if (!ZelRateShaperScheduleTimer_(x, expiry, now3)) Disarm(x);
    Finish();
}

} // namespace

extern "C" ZelBool ZelRateShaperTimerCallback(ZelTimer *, void *data)
{
    // The data is the shaper given to ZelTimerConstruct. The Run object is a local of this call,
    // so its flag can still be read after the shaper has gone.
    Run(static_cast<ZelRateShaper *>(data)).Go();
    return true;
}
