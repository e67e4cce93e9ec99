/*
 * Turns the 24-bit sequence numbers and arrival times of received packets into a loss event rate.
 * An update counts the packet, refuses one that is already settled or lost, and otherwise places
 * it in a window of at most three numbers behind beforeRecent, the last settled received packet.
 * Entries leave at the window's old end: a received one becomes beforeRecent and lengthens the
 * open interval, while a hole is lost and either joins that interval or opens the next in a ring
 * of nine. The rate is computed from that ring alone. The first packet after construction or reset
 * sets up the first interval, on which later updates build.
 */
#include "MediaPayload/ZelLossEventTracker.h"

#include <cstring>

#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"

#define ZEL_FILE_ "MediaPayload/ZelLossEventTracker"
#define ZEL_LET_ASSERT(cond, text) ZEL_ASSERT_TEXT(cond, text, __func__, ZEL_FILE_)

namespace {

constexpr ZelUint32 SEQ_MODULUS = 1u << 24;
constexpr ZelUint32 NDUPACK = ZEL_LOSS_EVENT_TRACKER_NDUPACK;
constexpr ZelUint32 kIntervals = ZEL_LOSS_EVENT_TRACKER_INTERVALS;
// Index 0 weighs the newest interval of a sum. There is one weight fewer than ring entries,
// because the rate pairs each interval with the one before it.
constexpr ZelUint32 kWeights[kIntervals - 1] = {10, 10, 10, 10, 8, 6, 4, 2};
// Lies above every 24-bit number, so no packet can match it.
constexpr ZelUint64 kNoBadSeq = SEQ_MODULUS + 1;
constexpr ZelUint32 kMaxDropout = 3000;
constexpr ZelUint32 kMaxMisorder = 100;

using Packet = ZelLossEventTrackerPacket;
using Tracker = ZelLossEventTracker;
using Wide = __int128;

ZelUint32 SeqNext(ZelUint32 seq)
{
    ZEL_LET_ASSERT(seq < SEQ_MODULUS, "seq < SEQ_MODULUS");
    return (seq + 1) % SEQ_MODULUS;
}
ZelUint32 SeqPrev(ZelUint32 seq)
{
    ZEL_LET_ASSERT(seq < SEQ_MODULUS, "seq < SEQ_MODULUS");
    return (seq + SEQ_MODULUS - 1) % SEQ_MODULUS;
}
ZelUint32 SeqAdd(ZelUint32 seq, ZelUint32 n) { return (seq + n) % SEQ_MODULUS; }
// Steps forward from a to b across the wrap: from 16777214 to 1 it is 3, and from 5 back to 4 it
// is 16777215.
ZelUint32 RawDist(ZelUint32 a, ZelUint32 b) { return (b + SEQ_MODULUS - a) % SEQ_MODULUS; }
bool SeqLess(ZelUint32 seq1, ZelUint32 seq2)
{
    ZEL_LET_ASSERT(seq1 < SEQ_MODULUS, "seq1 < SEQ_MODULUS");
    ZEL_LET_ASSERT(seq2 < SEQ_MODULUS, "seq2 < SEQ_MODULUS");
    // Numbers exactly 2^23 apart are not less in either direction, so !SeqLess(a, b) does not
    // imply SeqLessEq(b, a).
    return seq1 != seq2 && RawDist(seq1, seq2) < SEQ_MODULUS / 2;
}
bool SeqLessEq(ZelUint32 seq1, ZelUint32 seq2) { return seq1 == seq2 || SeqLess(seq1, seq2); }
// Unlike RawDist it demands that seq1 is not after seq2, so a swapped pair is caught by the
// assertion and does not pass for a huge forward distance.
ZelUint32 SeqDist(ZelUint32 seq1, ZelUint32 seq2)
{
    ZEL_LET_ASSERT(SeqLessEq(seq1, seq2), "SeqLessEq(seq1, seq2)");
    return RawDist(seq1, seq2);
}

// The ring of the window: entry j counted from the oldest.
ZelUint32 FirstRecent(const Tracker *t) { return (t->latestRecent + NDUPACK + 1 - t->numRecent) % NDUPACK; }
ZelUint32 RecentPos(const Tracker *, ZelUint32 index) { return index % NDUPACK; }
// With an empty window every received number is settled, so beforeRecent is the highest. Means
// something only once the first packet has been stored.
Packet *Highest(Tracker *t) { return t->numRecent != 0 ? &t->recent[t->latestRecent] : &t->beforeRecent; }

ZelLossEventTrackerInterval *Open(Tracker *t) { return &t->intervals[t->latestInterval]; }

// intervalNum counts back from the open interval, which is 0. Both ends belong to the interval, so
// 4..7 has length 4, and one that wraps from 16777214 to 0 has length 3.
ZelUint32 IntervalLength(const Tracker *t, ZelUint32 intervalNum)
{
    ZEL_LET_ASSERT(intervalNum < t->numIntervals, "intervalNum < t->numIntervals");
    const ZelLossEventTrackerInterval &i = t->intervals[(t->latestInterval + kIntervals - intervalNum) % kIntervals];
    return RawDist(i.seqStart, i.seqEnd) + 1;
}

// Holds between updates, not within one: a packet that fills the front hole breaks the rule that
// the window starts with a hole until the settling loop has run. A window of one entry cannot
// occur, since its first entry is a hole and its last is received.
void CheckInvariants(const Tracker *t)
{
    if (t->numRecent != 0) {
        ZEL_LET_ASSERT(t->recent[t->latestRecent].recvd, "t->recent[t->latestRecent].recvd");
        ZEL_LET_ASSERT(SeqLess(t->beforeRecent.seq, t->recent[t->latestRecent].seq),
                       "SeqLess(t->beforeRecent.seq, t->recent[t->latestRecent].seq)");
        ZEL_LET_ASSERT(t->numRecent <= ZEL_LOSS_EVENT_TRACKER_NDUPACK, "t->numRecent <= ZEL_LOSS_EVENT_TRACKER_NDUPACK");
        ZEL_LET_ASSERT(!t->recent[RecentPos(t, FirstRecent(t))].recvd, "!t->recent[RecentPos(t, FirstRecent(t))].recvd");
        ZEL_LET_ASSERT(t->numRecent == ZEL_LOSS_EVENT_TRACKER_NDUPACK ||
                           t->numRecent == SeqDist(t->beforeRecent.seq, t->recent[t->latestRecent].seq),
                       "t->numRecent == ZEL_LOSS_EVENT_TRACKER_NDUPACK || t->numRecent == SeqDist(t->beforeRecent.seq, "
                       "t->recent[t->latestRecent].seq)");
    }
    ZEL_LET_ASSERT(SeqLessEq(t->beforeRecent.seq, t->intervals[t->latestInterval].seqEnd),
                   "SeqLessEq(t->beforeRecent.seq, t->intervals[t->latestInterval].seqEnd)");
}

// The arrival time of the number k after beforeRecent, between beforeRecent and `after`, which
// lies d numbers after it. Wide arithmetic: the result lies between the two times.
ZelTime LossTime(const Packet &before, const Packet &after, ZelUint32 k, ZelUint32 d)
{
    // Packet 3 at 3 ms and packet 5 at 5 ms put the lost 4 (k = 1, d = 2) at 4 ms. The division
    // drops the remainder, and the search for the next event in LoseRun relies on that rounding.
    return static_cast<ZelTime>(Wide(before.time) + (Wide(after.time) - Wide(before.time)) * k / d);
}

// The numbers k = from .. to after beforeRecent, all lost, all with `after` as the packet after the
// loss. Each step either opens a loss event or runs to the first number that opens the next one,
// so the work follows the events, not the numbers.
void LoseRun(Tracker *t, ZelUint32 from, ZelUint32 to, const Packet &after, ZelBool *newLossEvent)
{
    const Packet before = t->beforeRecent;
    const ZelUint32 d = SeqDist(before.seq, after.seq);
    const Wide dt = Wide(after.time) - Wide(before.time);
    ZelUint32 k = from;
    while (k <= to) {
        const ZelTime lossTime = LossTime(before, after, k, d);
        // The round-trip time is in microseconds, the times in nanoseconds. An event begun at 4 ms
        // with 10000 us has its threshold at 14 ms, and a loss at exactly 14 ms still belongs to
        // it.
        const Wide threshold = Wide(Open(t)->startTime) + Wide(t->lossEventRtt) * 1000;
        // While only the first interval exists there is no loss event to join, so the first loss
        // opens one whatever its time.
        if (t->numIntervals <= 1 || Wide(lossTime) > threshold) {
            // Once nine intervals are held, this step lands on the oldest and overwrites it, and
            // numIntervals stays at nine.
            t->latestInterval = (t->latestInterval + 1) % kIntervals;
            if (t->numIntervals < kIntervals) ++t->numIntervals;
            *Open(t) = {SeqAdd(before.seq, k), SeqAdd(before.seq, k), lossTime};
            // Replaced only when an event opens, so later losses of the same event are measured
            // against the round-trip time it began with.
            t->lossEventRtt = after.rtt;
            *newLossEvent = true;
            ++k;
            continue;
        }
        // The loss belongs to the open event, and so do the following ones up to the first whose
        // time passes the threshold: time(j) > threshold <=> dt * j >= (threshold - before + 1) * d.
        ZelUint32 next = to + 1;
        // If time stands still or runs backwards over the gap, no later number can pass the
        // threshold, and the whole rest of the run joins the open event.
        if (dt > 0) {
            // The + 1 matches the rounded-down loss time. With before at 0, the threshold at 10, d
            // = 4 and dt = 20, need is 44 and j rounds up to 3: number 2 falls on 10 and stays,
            // number 3 falls on 15 and opens an event.
            const Wide need = (threshold - Wide(before.time) + 1) * d;
            Wide j = need <= 0 ? Wide(k + 1) : (need + dt - 1) / dt;
            // Keeps next above k, so every pass of the loop advances.
            if (j <= k) j = k + 1;
            if (j <= Wide(to)) next = static_cast<ZelUint32>(j);
        }
        Open(t)->seqEnd = SeqAdd(before.seq, next - 1);
        k = next;
    }
}

// A window entry leaves: a received one settles, a hole is lost.
void Leave(Tracker *t, ZelUint32 pos, const Packet &incoming, ZelBool *newLossEvent)
{
    const Packet e = t->recent[pos];
    if (e.recvd) {
        t->beforeRecent = e;
        Open(t)->seqEnd = e.seq;
        return;
    }
    // The first received packet after the hole: in the window, else the incoming packet.
    const Packet *after = &incoming;
    for (ZelUint32 j = 1; j < t->numRecent; ++j) {
        const Packet &p = t->recent[(pos + j) % NDUPACK];
        if (p.recvd && SeqLess(e.seq, p.seq)) {
            after = &p;
            break;
        }
    }
    // Counted from the last settled received packet, so earlier losses in the same gap are
    // included. With 3 settled, 4 and 5 missing and 6 received, 4 leaves with k = 1 and 5 with k =
    // 2, both interpolated between 3 and 6.
    const ZelUint32 k = SeqDist(t->beforeRecent.seq, e.seq);
    LoseRun(t, k, k, *after, newLossEvent);
}

// Sequence validation of the count (24-bit numbers); only the first-packet check reads it.
void Count(Tracker *t, ZelUint32 seq)
{
    // maxSeq starts one below the first number, so the code below takes that packet as the next in
    // order.
    if (t->received == 0) {
        t->baseSeq = seq;
        t->cycles = 0;
        t->badSeq = kNoBadSeq;
        t->maxSeq = SeqPrev(seq);
    }
    const ZelUint32 d = RawDist(t->maxSeq, seq);
    if (d < kMaxDropout) {
        if (seq < t->maxSeq) t->cycles += SEQ_MODULUS;
        t->maxSeq = seq;
    } else if (d <= SEQ_MODULUS - kMaxMisorder) {
        // A far jump is accepted only when the following number arrives next to confirm it: after
        // 10, packet 5000 just sets badSeq to 5001, and packet 5001 then restarts the count there.
        // Numbers fewer than 100 behind maxSeq only raise received.
        if (seq == t->badSeq) {
            t->baseSeq = seq;
            t->cycles = 0;
            t->badSeq = kNoBadSeq;
            t->maxSeq = seq;
        } else {
            t->badSeq = SeqNext(seq);
        }
    }
    ++t->received;
}

void Initial(Tracker *t)
{
    // All zero means not started, with an empty window and no intervals; only badSeq needs another
    // value.
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->badSeq = kNoBadSeq;
}

} // namespace

extern "C" {

ZelLossEventTracker *ZelLossEventTrackerConstruct(ZelLossEventTracker *t)
{
    Initial(t);
    return t;
}

// The tracker holds its whole state in the struct, so there is nothing to release.
void ZelLossEventTrackerDestruct(ZelLossEventTracker *) {}

void ZelLossEventTrackerReset(ZelLossEventTracker *t) { Initial(t); }

void ZelLossEventTrackerUpdate(ZelLossEventTracker *t, ZelUint32 seq, ZelUint32 rtt, ZelTime arrival, ZelBool *newLossEvent)
{
    ZEL_LET_ASSERT(seq < SEQ_MODULUS, "seq < SEQ_MODULUS");
    ZEL_LOG_DEBUG(zelTfrcLossLogCategory, ZEL_FILE_,
                  "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, t->beforeRecent.seq=%lu, "
                  "t->latestRecent.seq=%lu",
                  static_cast<void *>(t), static_cast<unsigned long>(seq), rtt, static_cast<unsigned long>(t->numRecent),
                  static_cast<unsigned long>(t->numIntervals), static_cast<unsigned long>(t->started ? t->beforeRecent.seq : 0),
                  static_cast<unsigned long>(t->numRecent != 0 ? t->recent[t->latestRecent].seq : 0));
    *newLossEvent = false;
    const Packet packet = {seq, arrival, rtt, true};

    if (!t->started) {
        ZEL_LET_ASSERT(t->numRecent == 0 && t->numIntervals == 0 && t->received == 0,
                       "t->numRecent == 0 && t->numIntervals == 0 && t->received == 0");
        // The first packet counts as settled at once, so the window stays empty and the next
        // number is compared with it.
        t->beforeRecent = packet;
        t->started = true;
        t->numIntervals = 1;
        t->latestInterval = 0;
        t->intervals[0] = {seq, seq, arrival};
        t->lossEventRtt = rtt;
        Count(t, seq);
        return;
    }
    // Runs before the packet is judged, so late and duplicate packets are counted in received as
    // well.
    Count(t, seq);

    const Packet highest = *Highest(t);
    // Only warns; the packet still goes through the steps below.
    if (SeqLess(highest.seq, seq) && SeqDist(highest.seq, seq) >= 65536)
        ZEL_LOG_WARNING(zelTfrcLossLogCategory, ZEL_FILE_,
                        "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: latest packet %lu received "
                        "at time %lld.%09ld, previous packet %lu received at time %lld.%09ld.",
                        static_cast<unsigned long>(SeqDist(highest.seq, seq)), static_cast<void *>(t),
                        static_cast<unsigned long>(seq), static_cast<long long>(arrival / 1000000000),
                        static_cast<long>(arrival % 1000000000), static_cast<unsigned long>(highest.seq),
                        static_cast<long long>(highest.time / 1000000000), static_cast<long>(highest.time % 1000000000));

    // Taken: a number after beforeRecent that is after the window's highest entry or inside the
    // window. A number half the sequence space away is neither before nor after: ignored too.
    const bool afterSettled = SeqLess(t->beforeRecent.seq, seq);
    // Being after beforeRecent is not enough. With 3 settled, 4 lost and 5, 6, 7 in the window, a
    // late 4 is after 3 but 3 below the highest, and its loss already stands. The highest number
    // itself passes here and is dropped further down as a duplicate.
    const bool taken = afterSettled && (t->numRecent == 0 || SeqLessEq(highest.seq, seq) ||
                                        (SeqLess(seq, highest.seq) && SeqDist(seq, highest.seq) < NDUPACK));
    if (!taken) {
        ZEL_LOG_INFO(zelTfrcLossLogCategory, ZEL_FILE_,
                     "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, t->beforeRecent.seq=%lu, "
                     "t->latestRecent.seq=%lu",
                     static_cast<void *>(t), static_cast<unsigned long>(seq), static_cast<unsigned long>(t->numRecent),
                     static_cast<unsigned long>(t->beforeRecent.seq),
                     static_cast<unsigned long>(t->numRecent != 0 ? t->recent[t->latestRecent].seq : 0));
        return;
    }

    if (t->numRecent == 0) {
        const ZelUint32 d = SeqDist(t->beforeRecent.seq, seq);
        if (d == 1) {
            t->beforeRecent = packet;
            Open(t)->seqEnd = seq;
        } else {
            // The numbers 3 or more below the packet are lost at once; the others become holes.
            if (d > NDUPACK) LoseRun(t, 1, d - NDUPACK, packet, newLossEvent);
            // After 3, packet 5 gives d = 2 and the window 4, 5; packet 7 gives d = 4, so 4 is
            // lost and the window is 5, 6, 7. Filling starts at slot 0, which keeps the entries in
            // ring order.
            t->numRecent = d < NDUPACK ? d : NDUPACK;
            t->latestRecent = t->numRecent - 1;
            for (ZelUint32 j = 0; j + 1 < t->numRecent; ++j)
                t->recent[j] = {SeqAdd(seq, SEQ_MODULUS - (t->numRecent - 1 - j)), 0, 0, false};
            t->recent[t->latestRecent] = packet;
        }
        CheckInvariants(t);
        return;
    }

    if (SeqLess(highest.seq, seq)) {
        // Enters each skipped number as a hole and finally the packet itself; once the window is
        // full, each entry pushes out the oldest.
        ZelUint32 i = SeqNext(highest.seq);
        for (;;) {
            if (t->numRecent == NDUPACK) {
                // Once every entry is a hole, all numbers up to 3 below the packet leave as losses
                // after the same received packet: one run instead of a walk.
                bool allHoles = true;
                for (ZelUint32 j = 0; j < NDUPACK; ++j) allHoles = allHoles && !t->recent[j].recvd;
                if (allHoles && SeqDist(i, seq) >= NDUPACK) {
                    // With 4 settled and 5, 6, 7 as holes, packet 100 gives first = 1 and last =
                    // 93, so 5 to 97 are lost in one run.
                    const ZelUint32 first = SeqDist(t->beforeRecent.seq, t->recent[RecentPos(t, FirstRecent(t))].seq);
                    const ZelUint32 last = SeqDist(t->beforeRecent.seq, seq) - NDUPACK;
                    LoseRun(t, first, last, packet, newLossEvent);
                    // Leaves the two holes just below the packet in slots 0 and 1, so the code
                    // below adds the packet in slot 2 without pushing anything out.
                    t->numRecent = NDUPACK - 1;
                    t->latestRecent = 1;
                    t->recent[0] = {SeqAdd(seq, SEQ_MODULUS - 2), 0, 0, false};
                    t->recent[1] = {SeqPrev(seq), 0, 0, false};
                    i = seq;
                }
            }
            // In a full ring the slot after the newest holds the oldest entry, so Leave must read
            // it before the new entry overwrites it.
            const ZelUint32 next = (t->latestRecent + 1) % NDUPACK;
            if (t->numRecent < NDUPACK) {
                ++t->numRecent;
            } else {
                ZEL_LET_ASSERT(t->recent[next].seq == ((i + SEQ_MODULUS - ZEL_LOSS_EVENT_TRACKER_NDUPACK) % SEQ_MODULUS),
                               "t->recent[t->latestRecent].seq == ((i + SEQ_MODULUS - ZEL_LOSS_EVENT_TRACKER_NDUPACK) % SEQ_MODULUS)");
                Leave(t, next, packet, newLossEvent);
            }
            t->latestRecent = next;
            t->recent[next] = i == seq ? packet : Packet{i, 0, 0, false};
            if (i == seq) break;
            i = SeqNext(i);
        }
    } else {
        // The number is after beforeRecent and less than 3 below the highest, so it has a slot
        // that many steps back in the ring.
        const ZelUint32 pos = (t->latestRecent + NDUPACK - SeqDist(seq, highest.seq)) % NDUPACK;
        ZEL_LET_ASSERT(t->recent[pos].seq == seq, "t->recent[pos].seq == seq");
        if (t->recent[pos].recvd) return; // a duplicate
        t->recent[pos] = packet;
    }
    // Settles received entries up to the next hole. With 5 and 6 missing and 7 received, the
    // arrival of 5 settles only 5; the arrival of 6 then settles 6 and 7 and empties the window.
    while (t->numRecent != 0 && t->recent[RecentPos(t, FirstRecent(t))].recvd) {
        Leave(t, RecentPos(t, FirstRecent(t)), packet, newLossEvent);
        // FirstRecent is derived from numRecent, so lowering the count moves the front on by one
        // while latestRecent stays.
        --t->numRecent;
    }
    CheckInvariants(t);
}

ZelUint32 ZelLossEventTrackerGetLossEventRate(const ZelLossEventTracker *t)
{
    const ZelUint32 n = t->numIntervals;
    if (n < 2) return 0;
    ZelUint32 iTot0 = 0, iTot1 = 0, wTot = 0;
    for (ZelUint32 k = 0; k + 1 < n; ++k) {
        // iTot0 includes the open interval and iTot1 starts at the newest closed one. Even at full
        // length, 2^24 times the weight sum of 60 fits in 32 bits.
        iTot0 += kWeights[k] * IntervalLength(t, k);
        iTot1 += kWeights[k] * IntervalLength(t, k + 1);
        wTot += kWeights[k];
    }
    // The larger sum wins, so an open interval that is still short does not raise the rate. With
    // 100 closed and 50 open the sums are 500 and 1000, and the rate is 10 / 1000, one event per
    // 100 packets.
    const ZelUint32 iTot = iTot0 > iTot1 ? iTot0 : iTot1;
    // An average length of 1 would give 2^32, which does not fit the result, so the largest value
    // stands for it.
    if (iTot <= wTot) return 0xFFFFFFFFu;
    return static_cast<ZelUint32>((ZelUint64(wTot) << 32) / iTot);
}

} // extern "C"
