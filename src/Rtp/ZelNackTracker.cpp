/*
 * Tracks which of the latest 16-bit packet sequence numbers were received and which are still to
 * be asked for. A ring holds one state per number, and latestSeqSeen marks the window's end.
 * ZelNackTrackerPacketReceived and ZelNackTrackerSendNack move the window through
 * ClearEntriesBefore, which retires the numbers left behind and keeps packetsNeeded and
 * packetsReceived equal to the slots in those states. ZelNackTrackerAppendNackPackets writes
 * wanted slots as feedback entries; a slot stays wanted until its packet arrives, the request is
 * cleared or the window passes it. Nothing here locks, so callers must serialise calls on one
 * tracker.
 */
#include "Rtp/ZelNackTracker.h"

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Rtp/ZelRtpModule.h"
#include "Utils/ZelVectorImpl.h"

ZEL_VECTOR_DEFINE_PLAIN(ZelNackTrackerState, "Rtp/ZelNackTracker")

#define ZEL_NACK_FILE "Rtp/ZelNackTracker"
#define ZEL_NACK_ASSERT(cond, text) ZEL_ASSERT_TEXT(cond, text, __func__, ZEL_NACK_FILE)

namespace {

using State = ZelNackTrackerState;

// Compares across the wrap: 2 - 65535 is 3 in 16 bits, so 2 is newer than 65535. The answer is
// useful only for numbers less than 32768 apart; at exactly 32768 neither is newer.
bool Newer(ZelUint16 a, ZelUint16 b) { return static_cast<ZelInt16>(static_cast<ZelUint16>(a - b)) > 0; }
bool Older(ZelUint16 a, ZelUint16 b) { return Newer(b, a); }

// Rounds up to a power of two, 5 to 8 and 0 to 1, but stops doubling once ZEL_NACKTRACKER_MaxSize
// is reached. Only such sizes let seq % size run on evenly past 65535: with 8 slots 65535 uses
// slot 7 and 0 uses slot 0, while 6 slots would jump from slot 3 to slot 0.
ZelSizeT RoundSize(ZelSizeT size)
{
    ZelSizeT n = 1;
    while (n < size && n < ZEL_NACKTRACKER_MaxSize) n <<= 1;
    return n;
}

ZelSizeT TrackerSize(const ZelVector_ZelNackTrackerState *state) { return static_cast<ZelSizeT>(state->end - state->begin); }
State *TrackerAt(const ZelVector_ZelNackTrackerState *state, ZelSizeT pos) { return state->begin + pos; }
ZelSizeT TrackerPos(const ZelNackTracker *s, ZelUint16 seq) { return seq % TrackerSize(&s->state); }
// The oldest number of the window, inclusive: with 8 slots and a latest of 2 it is 65531. Before
// the first number there is no window, hence the assertion.
ZelUint16 TrackerEarliestSeq(const ZelNackTracker *tracker)
{
    ZEL_NACK_ASSERT(tracker->sawSomething, "tracker->sawSomething");
    return static_cast<ZelUint16>(tracker->latestSeqSeen - TrackerSize(&tracker->state) + 1);
}
// Does not check the window. A number outside it shares a slot with one inside, so callers test
// the range or move the window first.
State &Slot(ZelNackTracker *s, ZelUint16 seq) { return *TrackerAt(&s->state, TrackerPos(s, seq)); }
// Both states count in packetsNeeded; Nacked only adds that the request has been taken up for a
// feedback entry.
bool Wanted(State st) { return st == ZEL_NACKTRACKER_STATE_Needed || st == ZEL_NACKTRACKER_STATE_Nacked; }

void ResetSlots(ZelNackTracker *s)
{
    for (State *p = s->state.begin; p != s->state.end; ++p) *p = ZEL_NACKTRACKER_STATE_NotNeeded;
}

// Moves the window to end at seq when seq is newer than what was seen.
void ClearEntriesBefore(ZelNackTracker *s, ZelUint16 seq)
{
    if (s->sawSomething && !Newer(seq, s->latestSeqSeen)) return;
    // The first number needs no clearing, because the slots are all NotNeeded until one has been
    // seen.
    if (!s->sawSomething) {
        s->latestSeqSeen = seq;
        s->sawSomething = true;
        return;
    }
    const ZelUint16 n = static_cast<ZelUint16>(TrackerSize(&s->state));
    const ZelUint16 oldStart = static_cast<ZelUint16>(s->latestSeqSeen - n + 1);
    const ZelUint16 newStart = static_cast<ZelUint16>(seq - n + 1);
    // Tests whether any of the old window survives. With 8 slots and a latest of 10, moving to 18
    // starts the window at 11 and everything goes, whereas 17 starts it at 10 and the loop below
    // retires 3 to 9.
    if (n == 1 ? seq != s->latestSeqSeen : Older(s->latestSeqSeen, newStart)) {
        ResetSlots(s);
        s->sawReceived = false;
        s->packetsNeeded = s->packetsReceived = s->packetsNacked = 0;
    } else {
        // The retired slots are the very ones the new numbers will use, so they must be uncounted
        // and NotNeeded first.
        for (ZelUint16 q = oldStart; Older(q, newStart); ++q) {
            State &st = Slot(s, q);
            if (Wanted(st)) {
                ZEL_NACK_ASSERT(s->packetsNeeded > 0, "s->packetsNeeded > 0");
                --s->packetsNeeded;
            } else if (st == ZEL_NACKTRACKER_STATE_Received) {
                ZEL_NACK_ASSERT(s->packetsReceived > 0, "s->packetsReceived > 0");
                --s->packetsReceived;
            }
            st = ZEL_NACKTRACKER_STATE_NotNeeded;
        }
        // The earliest received number never lies behind the window, so that it stays within
        // reach of the serial comparisons and the loss fraction counts only the window.
        if (s->sawReceived && Older(s->earliestSeqReceived, newStart)) s->earliestSeqReceived = newStart;
    }
    s->latestSeqSeen = seq;
    s->sawSomething = true;
}

bool InWindow(const ZelNackTracker *s, ZelUint16 seq)
{
    // sawSomething is tested first because TrackerEarliestSeq asserts it.
    return s->sawSomething && !Newer(seq, s->latestSeqSeen) && !Older(seq, TrackerEarliestSeq(s));
}

} // namespace

extern "C" {

ZelNackTracker *ZelNackTrackerConstruct(ZelNackTracker *x, ZelSizeT size, ZelAllocator *allocator)
{
    const State none = ZEL_NACKTRACKER_STATE_NotNeeded;
    // When this fails the other fields stay unset, so the tracker must not be used.
    if (ZelVector_ZelNackTrackerStateConstructN(&x->state, RoundSize(size), &none, allocator) == nullptr) return nullptr;
    x->allocator = allocator;
    x->packetsNeeded = x->packetsReceived = x->packetsNacked = 0;
    x->earliestSeqReceived = x->latestSeqSeen = 0;
    x->sawSomething = x->sawReceived = false;
    return x;
}

ZelNackTracker *ZelNackTrackerConstructCopy(ZelNackTracker *x, const ZelNackTracker *src)
{
    if (ZelVector_ZelNackTrackerStateConstructCopy(&x->state, &src->state) == nullptr) return nullptr;
    x->allocator = src->allocator;
    x->packetsNeeded = src->packetsNeeded;
    x->packetsReceived = src->packetsReceived;
    x->packetsNacked = src->packetsNacked;
    x->earliestSeqReceived = src->earliestSeqReceived;
    x->latestSeqSeen = src->latestSeqSeen;
    x->sawSomething = src->sawSomething;
    x->sawReceived = src->sawReceived;
    return x;
}

void ZelNackTrackerDestruct(ZelNackTracker *x) { ZelVector_ZelNackTrackerStateDestruct(&x->state); }

// The two sequence numbers keep their old values, which nothing acts on while the flags are false.
ZelNackTracker *ZelNackTrackerClear(ZelNackTracker *x)
{
    ResetSlots(x);
    x->packetsNeeded = x->packetsReceived = x->packetsNacked = 0;
    x->sawSomething = x->sawReceived = false;
    return x;
}

// Keeps the newest numbers that fit both sizes and recounts them. The new ring is filled beside
// the old one, so a refused allocation leaves the window and its counts as they were.
ZelBool ZelNackTrackerResize(ZelNackTracker *tracker, ZelSizeT newSize)
{
    ZEL_NACK_ASSERT(newSize != 0, "newSize != 0");
    newSize = RoundSize(newSize);
    const ZelSizeT n = TrackerSize(&tracker->state);
    // Compared after rounding, so asking a tracker of 8 slots for 5 changes nothing.
    if (newSize == n) return true;
    const State none = ZEL_NACKTRACKER_STATE_NotNeeded;
    if (!tracker->sawSomething) {
        if (!ZelVector_ZelNackTrackerStateResize(&tracker->state, newSize, &none)) return false;
        ResetSlots(tracker);
        tracker->sawReceived = false;
        tracker->packetsNeeded = tracker->packetsReceived = 0;
        return true;
    }
    ZelVector_ZelNackTrackerState fresh;
    if (ZelVector_ZelNackTrackerStateConstructN(&fresh, newSize, &none, tracker->state.allocator) == nullptr) return false;
    const ZelSizeT minSize = n < newSize ? n : newSize;
    ZelSizeT newPacketsNeeded = 0, newPacketsReceived = 0;
    bool sawReceived = false;
    ZelUint16 earliest = 0;
    for (ZelSizeT k = 0; k < minSize; ++k) {
        // A slot depends on the ring's size, so each state is moved by its number: 10 sits in slot
        // 2 of 8 but in slot 10 of 16. Shrinking from 8 to 4 with a latest of 10 keeps 7 to 10.
        const ZelUint16 s = static_cast<ZelUint16>(tracker->latestSeqSeen - minSize + 1 + k);
        const State st = *TrackerAt(&tracker->state, s % n);
        *TrackerAt(&fresh, s % newSize) = st;
        if (Wanted(st)) {
            ZEL_NACK_ASSERT(newPacketsNeeded < minSize, "newPacketsNeeded < minSize");
            ++newPacketsNeeded;
        } else if (st == ZEL_NACKTRACKER_STATE_Received) {
            ZEL_NACK_ASSERT(newPacketsReceived < minSize, "newPacketsReceived < minSize");
            ++newPacketsReceived;
            // The loop runs from oldest to newest, so the first hit is the earliest.
            if (!sawReceived) earliest = s;
            sawReceived = true;
        }
    }
    ZelVector_ZelNackTrackerStateSwap(&tracker->state, &fresh);
    // After the swap this is the old ring.
    ZelVector_ZelNackTrackerStateDestruct(&fresh);
    tracker->packetsNeeded = newPacketsNeeded;
    tracker->packetsReceived = newPacketsReceived;
    tracker->sawReceived = sawReceived;
    if (sawReceived) tracker->earliestSeqReceived = earliest;
    return true;
}

// Returns false only for a number behind the window. A duplicate changes no count, and a number in
// the window that nobody asked for is counted at once. Wanted, newer and first numbers go on to
// the lower half.
ZelBool ZelNackTrackerPacketReceived(ZelNackTracker *s, ZelUint16 seq)
{
    if (s->sawSomething && !Newer(seq, s->latestSeqSeen) && Older(seq, TrackerEarliestSeq(s))) {
        ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE, "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)",
                      static_cast<void *>(s), seq, s->latestSeqSeen);
        return false;
    }
    // A number newer than the window is compared with the earliest one only after the window has
    // moved to it (step below): across more than half the number space the comparison means
    // nothing.
    if (!s->sawReceived || (!(s->sawSomething && Newer(seq, s->latestSeqSeen)) && Older(seq, s->earliestSeqReceived)))
        s->earliestSeqReceived = seq;
    if (InWindow(s, seq)) {
        State &st = Slot(s, seq);
        if (st == ZEL_NACKTRACKER_STATE_Received) return true;
        if (st == ZEL_NACKTRACKER_STATE_NotNeeded) {
            st = ZEL_NACKTRACKER_STATE_Received;
            s->sawReceived = true;
            ++s->packetsReceived;
            return true;
        }
    }
    // Does nothing for a wanted number already in the window; a first or newer number becomes the
    // window's end.
    ClearEntriesBefore(s, seq);
    const ZelUint16 earliest = TrackerEarliestSeq(s);
    // After a long jump the old earliest number lies behind the window or even seems ahead of it,
    // as 3 does when the latest is 32777. Either way the window's start replaces it: with 8 slots,
    // a jump from 10 to 30 makes 23 the earliest, so 8 packets are expected and one has been
    // received.
    if (Newer(s->earliestSeqReceived, s->latestSeqSeen) || Older(s->earliestSeqReceived, earliest)) s->earliestSeqReceived = earliest;
    State &st = Slot(s, seq);
    if (Wanted(st)) {
        ZEL_NACK_ASSERT(s->packetsNeeded != 0, "tracker->packetsNeeded != 0");
        --s->packetsNeeded;
    }
    if (st != ZEL_NACKTRACKER_STATE_Received) ++s->packetsReceived;
    st = ZEL_NACKTRACKER_STATE_Received;
    s->sawReceived = true;
    ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE,
                  "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, received=%lu, needed=%lu",
                  static_cast<void *>(s), seq, s->earliestSeqReceived, s->latestSeqSeen,
                  static_cast<unsigned long>(s->packetsReceived), static_cast<unsigned long>(s->packetsNeeded));
    return true;
}

// Returns false only when the window has passed the number. Asking for a newer number moves the
// window, which retires old entries and makes the number count as expected in the loss fraction.
ZelBool ZelNackTrackerSendNack(ZelNackTracker *s, ZelUint16 seq)
{
    if (s->sawSomething && !Newer(seq, s->latestSeqSeen)) {
        if (Older(seq, TrackerEarliestSeq(s))) {
            ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE,
                          "Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)", static_cast<void *>(s), seq,
                          s->latestSeqSeen);
            return false;
        }
        const State st = Slot(s, seq);
        if (st == ZEL_NACKTRACKER_STATE_Received) {
            ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE, "Packet was already received, s=%p, seq=%d", static_cast<void *>(s), seq);
            return true;
        }
        if (Wanted(st)) {
            ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE, "Packet was already being NACKed, s=%p, seq=%d", static_cast<void *>(s), seq);
            return true;
        }
    }
    ClearEntriesBefore(s, seq);
    State &st = Slot(s, seq);
    // Received and wanted slots have returned above, and a slot reached by moving the window was
    // just cleared.
    ZEL_NACK_ASSERT(st == ZEL_NACKTRACKER_STATE_NotNeeded, "*TrackerAt(&s->state, TrackerPos(s, seq)) == ZEL_NACKTRACKER_STATE_NotNeeded");
    st = ZEL_NACKTRACKER_STATE_Needed;
    ++s->packetsNeeded;
    ZEL_NACK_ASSERT(s->packetsNeeded <= TrackerSize(&s->state), "s->packetsNeeded <= TrackerSize(&s->state)");
    return true;
}

// Withdraws a request and returns true even when there was none. A received slot is left alone, so
// the loss count does not change.
ZelBool ZelNackTrackerClearNack(ZelNackTracker *s, ZelUint16 seq)
{
    if (!s->sawSomething) return true;
    if (!InWindow(s, seq)) {
        ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE, "Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)",
                      static_cast<void *>(s), seq, s->latestSeqSeen);
        return true;
    }
    State &st = Slot(s, seq);
    if (Wanted(st)) {
        ZEL_NACK_ASSERT(s->packetsNeeded > 0, "s->packetsNeeded > 0");
        st = ZEL_NACKTRACKER_STATE_NotNeeded;
        --s->packetsNeeded;
    }
    return true;
}

ZelBool ZelNackTrackerIsNackRequested(const ZelNackTracker *s, ZelUint16 seq)
{
    return InWindow(s, seq) && Wanted(*TrackerAt(&s->state, TrackerPos(s, seq)));
}

// Packs the wanted numbers, oldest first, into entries of a base number (pid) and a mask (blp) for
// the 16 numbers after it. Wanted 100, 103 and 117 give pid 100 with blp 0x0004, then pid 117 with
// blp 0, since 117 is 17 away.
ZelBool ZelNackTrackerAppendNackPackets(ZelNackTracker *tracker, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelRtcpPacket *packet)
{
    if (tracker->packetsNeeded == 0 || !tracker->sawSomething) return true;
    ZEL_NACK_ASSERT(tracker->packetsNeeded <= TrackerSize(&tracker->state), "tracker->packetsNeeded <= TrackerSize(&tracker->state)");
    ZelRtcpSubpacket nack;
    ZelRtcpRtpfbNackConstruct(&nack.rtpfb.nack, senderSsrc, mediaSsrc, 0, 0);
    ZelSizeT remainingNeeded = tracker->packetsNeeded;
    // While this is false pid holds no real number, and the distance d below means nothing.
    bool open = false;
    auto emit = [&]() -> bool {
        if (!ZelRtcpPacketAppendSubpacket(packet, &nack)) return false;
        ZEL_LOG_DEBUG(zelRtpNackLogCategory, ZEL_NACK_FILE,
                      "Inserted NACK feedback packet: sender %lu source %lu seq %d subsequent 0x%04x.",
                      static_cast<unsigned long>(senderSsrc), static_cast<unsigned long>(mediaSsrc), nack.rtpfb.nack.pid,
                      nack.rtpfb.nack.blp);
        return true;
    };
    // Stops after the last wanted number; the 16-bit counter carries the scan from 65535 to 0.
    for (ZelUint16 s = TrackerEarliestSeq(tracker); remainingNeeded != 0; ++s) {
        State &st = Slot(tracker, s);
        if (Wanted(st)) {
            // A number already Nacked is written again by each later call but raises packetsNacked
            // only the first time.
            if (st == ZEL_NACKTRACKER_STATE_Needed) {
                st = ZEL_NACKTRACKER_STATE_Nacked;
                ++tracker->packetsNacked;
            }
            --remainingNeeded;
            const ZelUint16 d = static_cast<ZelUint16>(s - nack.rtpfb.nack.pid);
            if (open && d <= 16) {
                // s has moved past pid, so d is 1 to 16 and the shift 0 to 15.
                ZelRtcpRtpfbNackSetBlp(&nack.rtpfb.nack, static_cast<ZelUint16>(nack.rtpfb.nack.blp | (1u << (d - 1))));
            } else {
                // On failure the slots visited so far stay wanted, so a later call writes them
                // again.
                if (open && !emit()) return false;
                ZelRtcpRtpfbNackSetPid(&nack.rtpfb.nack, s);
                ZelRtcpRtpfbNackSetBlp(&nack.rtpfb.nack, 0);
                open = true;
            }
        }
        if (s == tracker->latestSeqSeen) break;
    }
    ZEL_NACK_ASSERT(remainingNeeded == 0, "remainingNeeded == 0");
    // The last entry is still unwritten when the scan ends.
    return !open || emit();
}

// The loss is a fraction of 2^32, taken from the earliest received number to the latest seen, both
// included. With 10 received and 11 only requested, 1 of 2 is lost, which gives 0x80000000.
ZelUint32 ZelNackTrackerGetLossFraction(const ZelNackTracker *s)
{
    if (!s->sawReceived) return 0;
    // The 16-bit cast carries the span over the wrap: earliest 65534 and latest 2 give 5.
    const ZelUint64 expected = static_cast<ZelUint16>(s->latestSeqSeen - s->earliestSeqReceived) + 1u;
    ZEL_NACK_ASSERT(expected > 0, "expected > 0");
    ZEL_NACK_ASSERT(s->packetsReceived <= expected, "s->packetsReceived <= expected");
    const ZelUint64 lost = expected - s->packetsReceived;
    const ZelUint64 fraction = (lost << 32) / expected;
    // If all are lost the quotient is 2^32, one more than 32 bits hold. That happens when the
    // received packets have left the window while later numbers were only requested.
    return fraction > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZelUint32>(fraction);
}

} // extern "C"
