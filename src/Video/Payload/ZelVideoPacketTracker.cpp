/*
 * Keeps a ring of per-packet records for one video stream and decides from them which lost
 * sequence numbers to ask for and which requests to withdraw. Moving head forward turns the
 * skipped numbers into Missing entries with neededPending set; later steps may settle them as
 * NotNeeded, and the needed pass turns what is still pending into callbacks. calledNeeded ties the
 * two callbacks together: it is set when a number is asked for and cleared when the request is
 * withdrawn, so a withdrawal follows only an earlier request. Sequence numbers are measured from
 * the head entry, so that entry must hold its number before any index is translated.
 */
#include "Video/Payload/ZelVideoPacketTracker.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

#define FILE_ "Video/Payload/ZelVideoPacketTracker"

namespace {

using State = ZelVideoPacketTrackerPacketState;
constexpr ZelUint32 kMissing = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing;
constexpr ZelUint32 kTentative = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing;
constexpr ZelUint32 kReceived = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
constexpr ZelUint32 kNotNeeded = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded;
constexpr ZelUint8 kNoLayer = ZEL_VIDEOPACKETTRACKER_NO_LAYER;

// Both stay -1 until RegisterCategories passes their addresses to the log.
ZelInt gTrackerCategory = -1;
ZelInt gPayloadCategory = -1;

ZelBool RegisterCategories()
{
    ZelLogRegisterCategoryInto(&gTrackerCategory, "ZelVideoPacketTracker", "State of received and non-received packets in a video RTP stream");
    ZelLogRegisterCategoryInto(&gPayloadCategory, "ZelVideoPayload", "Video payload formatting");
    return true;
}

// RegisterCategories is listed after the log's own row because it registers with the log; it has
// nothing to undo, hence the null second function.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategories, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

// Both expect an index below maxEntries and wrap by comparison: in a ring of 8, the step after 7
// is 0 and the step before 0 is 7.
ZelUint32 Next(const ZelVideoPacketTracker *t, ZelUint32 i) { return i + 1 == t->maxEntries ? 0 : i + 1; }
ZelUint32 Prev(const ZelVideoPacketTracker *t, ZelUint32 i) { return i == 0 ? t->maxEntries - 1 : i - 1; }

ZelVideoPacketTrackerEntry &At(ZelVideoPacketTracker *t, ZelUint32 i) { return t->packetEntries[i]; }

// One set layer is enough to count as bounded information.
bool HasBounds(const ZelVideoPacketTrackerEntry &e) { return e.firstLayer != kNoLayer || e.lastLayer != kNoLayer; }

// The caller passes seq because an entry being recycled must be reported under its old number. The
// flag is cleared before the callback runs, and also when no callback is installed, so one request
// is withdrawn at most once.
void ReportNotNeeded(ZelVideoPacketTracker *t, ZelVideoPacketTrackerEntry &e, ZelUint16 seq, ZelUint32 reason)
{
    e.calledNeeded = 0;
    if (t->notNeededCallback != nullptr) t->notNeededCallback(t, seq, reason);
}

// The nearest Received entry behind g, looking back no further than the last completed entry
// (when there is one) or the oldest entry of the window; maxEntries when there is none.
ZelUint32 ReceivedBehind(ZelVideoPacketTracker *t, ZelUint32 g)
{
    const ZelUint32 limit = t->completedValid ? t->lastCompleted : Next(t, t->head);
    // Nothing lies behind the limit entry, and stepping back from it would wrap round to newer
    // packets.
    if (g == limit) return t->maxEntries;
    for (ZelUint32 i = Prev(t, g);; i = Prev(t, i)) {
        if (At(t, i).state == kReceived) return i;
        // The limit entry is tested for Received before the walk ends, so it can itself be the
        // result.
        if (i == limit || i == g) return t->maxEntries;
    }
}

} // namespace

extern "C" {

ZelBool ZelVideoPayloadInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
void ZelVideoPayloadUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
ZelInt ZelVideoPacketTrackerGetLogCategory(void) { return gTrackerCategory; }
ZelInt ZelVideoPayloadGetLogCategory(void) { return gPayloadCategory; }

ZelVideoPacketTracker *ZelVideoPacketTrackerConstruct(ZelVideoPacketTracker *t, ZelUint32 maxEntries,
                                                      ZelVideoPacketTrackerNeededFn needed,
                                                      ZelVideoPacketTrackerNotNeededFn notNeeded, void *context,
                                                      ZelAllocator *allocator)
{
    // A window of at most 32767 keeps each distance inside it within a signed 16-bit value, which
    // is what IndexOf relies on to tell older from newer. Zero is refused too, since the index
    // arithmetic divides by maxEntries.
    if (maxEntries > ZEL_VIDEOPACKETTRACKER_MAX_ENTRIES || maxEntries == 0) return nullptr;
    t->packetEntries = static_cast<ZelVideoPacketTrackerEntry *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelVideoPacketTrackerEntry) * maxEntries));
    // After a null return the allocator and size fields are unset, so Destruct must not be called.
    if (t->packetEntries == nullptr) return nullptr;
    t->neededCallback = needed;
    t->notNeededCallback = notNeeded;
    t->ssSequenceNumber = 0;
    t->ssPresent = 0;
    t->ssEnabled = 0;
    t->completedValid = 0;
    t->head = 0;
    t->lastCompleted = 0;
    t->maxEntries = maxEntries;
    t->context = context;
    t->allocator = allocator;
    return t;
}

const char *ZelVideoPacketTrackerReasonGetString(ZelUint32 reason)
{
    // The position of each text is the numeric value of its packet state, so a new state needs its
    // text at the same position.
    static const char *const kText[] = {"unmentioned", "missing",  "tentative missing", "received",
                                        "not needed",  "purged",   "tentative purged",  "tracker destructed"};
    return reason < sizeof kText / sizeof kText[0] ? kText[reason] : "unknown reason";
}

// Reports nothing itself: an owner that wants open requests withdrawn calls Reset with report and
// destructing set beforehand. The size handed back is computed from maxEntries, which therefore
// must not change after construction.
void ZelVideoPacketTrackerDestruct(ZelVideoPacketTracker *t)
{
    ZelAllocatorDeallocate(t->allocator, t->packetEntries, sizeof(ZelVideoPacketTrackerEntry) * t->maxEntries);
    t->packetEntries = nullptr;
}

ZelUint16 ZelVideoPacketTrackerSequenceNumberAt(const ZelVideoPacketTracker *t, ZelUint32 i)
{
    const ZelUint16 headSeq = t->packetEntries[t->head].sequenceNumber;
    // Steps back from head to i, going round the ring when i is above head. With head 2 holding
    // number 1 in a ring of 8, index 0 is 2 behind and gives 65535, index 7 is 3 behind and gives
    // 65534.
    const ZelUint32 behind = i <= t->head ? t->head - i : t->head + t->maxEntries - i;
    return ZelUint16(headSeq - behind);
}

ZelUint32 ZelVideoPacketTrackerIndexOf(const ZelVideoPacketTracker *t, ZelUint16 seq)
{
    // The signed cast picks the shorter way round the 16-bit number space, so 1 counts as two
    // ahead of 65535.
    const ZelInt32 d = ZelInt16(ZelUint16(seq - t->packetEntries[t->head].sequenceNumber));
    const ZelInt64 m = t->maxEntries;
    // The remainder of a negative sum is negative, hence the second addition: head 0 and distance
    // -3 in a ring of 8 give -3, then 5. The result is in range for any seq, so it does not show
    // that seq lies in the window.
    return ZelUint32(((ZelInt64(t->head) + d) % m + m) % m);
}

void ZelVideoPacketTrackerReset(ZelVideoPacketTracker *t, ZelBool report, ZelBool destructing)
{
    // With ssEnabled off, UpdateLastEntry ignores ssPresent and ssSequenceNumber, which keep their
    // old values here.
    t->ssEnabled = 0;
    for (ZelUint32 i = 0; i < t->maxEntries; ++i) {
        ZelVideoPacketTrackerEntry &e = At(t, i);
        // Entries still pending were never asked for, so there is no request to withdraw.
        if (report && (e.state == kMissing || e.state == kTentative) && e.calledNeeded) {
            const ZelUint32 reason = destructing        ? ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TrackerDestructed
                                     : e.state == kTentative ? ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged
                                                             : ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged;
            ReportNotNeeded(t, e, e.sequenceNumber, reason);
        }
        e.state = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned;
        e.neededPending = 0;
        e.calledNeeded = 0;
        e.firstLayer = kNoLayer;
        e.lastLayer = kNoLayer;
        e.reserved2 = 0;
    }
    t->completedValid = 0;
    t->lastCompleted = 0;
    // Stored sequence numbers survive the reset, so the next stream must write its first number
    // into entry 0 before other operations measure from head.
    t->head = 0;
}

// Walks back from newHead to the old head and recycles each entry passed, first withdrawing its
// open request, then giving it its new number. The move is known only as a ring distance, so
// newHead must be fewer than maxEntries packets ahead.
void ZelVideoPacketTrackerUpdateLastEntry(ZelVideoPacketTracker *t, ZelUint32 newHead)
{
    const ZelUint32 h = t->head;
    const ZelUint16 headSeq = At(t, h).sequenceNumber;
    // maxEntries is no valid index, so it matches nothing in the loop when no structure packet is
    // tracked.
    ZelUint32 ssIndex = t->maxEntries;
    if (t->ssEnabled && t->ssPresent) {
        ssIndex = ZelVideoPacketTrackerIndexOf(t, t->ssSequenceNumber);
        const ZelUint16 behind = ZelUint16(headSeq - t->ssSequenceNumber);
        ZEL_ASSERT(behind < t->maxEntries && At(t, ssIndex).state == kReceived, FILE_);
    }
    for (ZelUint32 i = newHead; i != h; i = Prev(t, i)) {
        ZelVideoPacketTrackerEntry &e = At(t, i);
        // The last completed packet is about to be overwritten, so completion is lost and the
        // position falls back to the oldest entry of the new window.
        if (t->completedValid && i == t->lastCompleted) {
            t->completedValid = 0;
            t->lastCompleted = Next(t, newHead);
        }
        // These entries leave the window: their sequence numbers are those relative to the old head.
        const ZelUint16 oldSeq = ZelVideoPacketTrackerSequenceNumberAt(t, i);
        if (e.calledNeeded && e.state == kTentative)
            ReportNotNeeded(t, e, oldSeq, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativePurged);
        else if (e.calledNeeded && e.state == kMissing)
            ReportNotNeeded(t, e, oldSeq, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Purged);
        // The packet that carried the structure is leaving the window.
        if (i == ssIndex) t->ssPresent = 0;
        // Distance from the old head, wrapped like the index. In a ring of 8 with old head 0
        // holding 7, entry 1 stood for 0 and is now 1 ahead, so it becomes 8.
        const ZelUint32 ahead = i >= h ? i - h : i + t->maxEntries - h;
        e.sequenceNumber = ZelUint16(headSeq + ahead);
        e.calledNeeded = 0;
        // Entries short of newHead are the gap and wait for the needed pass. newHead belongs to
        // the packet that has just arrived; its state is left for the caller to fill in.
        if (i != newHead) {
            e.state = kMissing;
            e.neededPending = 1;
        } else {
            e.neededPending = 0;
        }
        e.firstLayer = kNoLayer;
        e.lastLayer = kNoLayer;
    }
    // Moved last, because the old numbers in the loop are worked out from the old head.
    t->head = newHead;
}

// Leaves the state alone; the caller sets it. A duplicate packet finds calledNeeded already
// cleared and reports nothing.
void ZelVideoPacketTrackerSetNotNeeded(ZelVideoPacketTracker *t, ZelUint32 index, ZelUint32 reason)
{
    ZelVideoPacketTrackerEntry &e = At(t, index);
    if (e.calledNeeded) ReportNotNeeded(t, e, ZelVideoPacketTrackerSequenceNumberAt(t, index), reason);
}

ZelBool ZelVideoPacketTrackerIsFrameStartBounded(const ZelVideoPacketTracker *t, ZelUint32 index)
{
    const ZelVideoPacketTrackerEntry &e = t->packetEntries[index];
    // The test against kNoLayer keeps a layerReference of 255 from matching an absent bound.
    return e.frameStart && e.firstLayer != kNoLayer && e.firstLayer == e.layerReference;
}

ZelBool ZelVideoPacketTrackerIsFrameEndBounded(const ZelVideoPacketTracker *t, ZelUint32 index)
{
    const ZelVideoPacketTrackerEntry &e = t->packetEntries[index];
    return e.frameEnd && e.lastLayer != kNoLayer && e.lastLayer == e.layerReference;
}

// Settles the gap between two received packets when their indices show that nothing needed was
// lost there; otherwise changes nothing.
void ZelVideoPacketTrackerSetRangeNotNeededIfValid(ZelVideoPacketTracker *t, ZelUint32 start, ZelUint32 end)
{
    const ZelVideoPacketTrackerEntry &s = At(t, start), &e = At(t, end);
    ZEL_ASSERT(s.state == kReceived && e.state == kReceived, FILE_);
    if (start == end || Next(t, start) == end || s.keyFrameIndex != e.keyFrameIndex) return;
    // A base-layer packet that does not end its frame may be followed by lost packets of the same
    // frame.
    if (s.temporalLayer == 0 && !ZelVideoPacketTrackerIsFrameEndBounded(t, start)) return;
    // A packet above the base layer must share the tl0Index of start. A base-layer one must open
    // the very next index, where the 8-bit cast lets 255 be followed by 0: 7 then 8 passes, 7 then
    // 9 does not, as a whole index could be lost between.
    if (e.temporalLayer != 0) {
        if (e.tl0Index != s.tl0Index) return;
    } else if (!ZelVideoPacketTrackerIsFrameStartBounded(t, end) || e.tl0Index != ZelUint8(s.tl0Index + 1)) {
        return;
    }
    for (ZelUint32 i = Next(t, start); i != end; i = Next(t, i)) {
        ZelVideoPacketTrackerEntry &m = At(t, i);
        if (m.state == kReceived) continue;
        m.state = kNotNeeded;
        // MakeNeededCallbacks asserts that a pending entry is Missing, so the flag has to go along
        // with the state.
        m.neededPending = 0;
        if (m.calledNeeded) ReportNotNeeded(t, m, ZelVideoPacketTrackerSequenceNumberAt(t, i), kNotNeeded);
    }
}

void ZelVideoPacketTrackerSetRangeNotNeededBackward(ZelVideoPacketTracker *t, ZelUint32 g)
{
    const ZelUint32 r = ReceivedBehind(t, g);
    if (r != t->maxEntries) ZelVideoPacketTrackerSetRangeNotNeededIfValid(t, r, g);
}

void ZelVideoPacketTrackerSetRangeNotNeededForward(ZelVideoPacketTracker *t, ZelUint32 g)
{
    // Only the nearest received packet ahead is tried; if there is none up to head, nothing
    // changes.
    for (ZelUint32 i = g; i != t->head;) {
        i = Next(t, i);
        if (At(t, i).state == kReceived) {
            ZelVideoPacketTrackerSetRangeNotNeededIfValid(t, g, i);
            return;
        }
    }
}

void ZelVideoPacketTrackerSetDqBoundsFromPrevious(ZelVideoPacketTracker *t, ZelUint32 g)
{
    const ZelUint32 r = ReceivedBehind(t, g);
    if (r == t->maxEntries) return;
    const ZelVideoPacketTrackerEntry &p = At(t, r);
    ZelVideoPacketTrackerEntry &e = At(t, g);
    if (!HasBounds(p) || p.keyFrameIndex != e.keyFrameIndex) return;
    const bool sameTl0 = p.tl0Index == e.tl0Index;
    // Bounds carry over into the next tl0Index only at a base-layer frame start whose layer is the
    // first one of the earlier packet.
    const bool nextTl0 = e.temporalLayer == 0 && e.frameStart && e.tl0Index == ZelUint8(p.tl0Index + 1) &&
                         p.firstLayer == e.layerReference;
    if (!sameTl0 && !nextTl0) return;
    e.firstLayer = p.firstLayer;
    e.lastLayer = p.lastLayer;
}

// Once a packet is completed, advances lastCompleted over what follows it. Before that,
// lastCompleted holds the earliest received packet instead, and the result tells whether a gap
// lies before it.
ZelBool ZelVideoPacketTrackerUpdateLastCompleted(ZelVideoPacketTracker *t, ZelUint32 g)
{
    if (t->completedValid) {
        for (ZelUint32 i = t->lastCompleted; i != t->head;) {
            i = Next(t, i);
            const ZelVideoPacketTrackerEntry &e = At(t, i);
            switch (e.state) {
            case kReceived:
                if (!HasBounds(e)) {
                    ZEL_LOG_DEBUG(gTrackerCategory, FILE_,
                                  "Received packet %d with no earlier missing packets does not have bounding DQ info",
                                  int(ZelVideoPacketTrackerSequenceNumberAt(t, i)));
                    // Progress made over earlier entries is kept even though the result is false.
                    return false;
                }
                t->lastCompleted = i;
                break;
            // Passed over without becoming the last completed packet, which stays a received one.
            case kNotNeeded:
                break;
            case kMissing:
                return true;
            default:
                ZEL_ASSERT_TEXT(false, "packet state after the last completed packet", __func__, FILE_);
            }
        }
        return true;
    }
    const ZelUint16 seqG = ZelVideoPacketTrackerSequenceNumberAt(t, g);
    const ZelUint16 seqLast = ZelVideoPacketTrackerSequenceNumberAt(t, t->lastCompleted);
    // A negative signed distance means g is older: with 55 recorded, 53 gives -2 and takes its
    // place.
    if (ZelInt16(ZelUint16(seqG - seqLast)) < 0) t->lastCompleted = g;
    // Runs back past the oldest entry and stops at head, so the older part of the ring is covered.
    for (ZelUint32 i = Prev(t, t->lastCompleted); i != t->head; i = Prev(t, i)) {
        const ZelUint32 s = At(t, i).state;
        if (s == kMissing || s == kTentative) return true;
    }
    ZEL_LOG_DEBUG(gTrackerCategory, FILE_,
                  "No space for missing or tentative-missing packet found before earliest received packet %d when no "
                  "completed packets",
                  int(ZelVideoPacketTrackerSequenceNumberAt(t, t->lastCompleted)));
    return false;
}

void ZelVideoPacketTrackerMakeNeededCallbacks(ZelVideoPacketTracker *t)
{
    for (ZelUint32 i = t->lastCompleted; i != t->head; i = Next(t, i)) {
        ZelVideoPacketTrackerEntry &e = At(t, i);
        if (e.neededPending) {
            ZEL_ASSERT(e.state == kMissing && !e.calledNeeded, FILE_);
            // Both flags change before the callback, so a second pass does not ask for the same
            // number again.
            e.neededPending = 0;
            e.calledNeeded = 1;
            if (t->neededCallback != nullptr) t->neededCallback(t, ZelVideoPacketTrackerSequenceNumberAt(t, i));
        } else if (e.state == kMissing) {
            ZEL_ASSERT(e.calledNeeded, FILE_);
        }
    }
}

// Asks at once, newest first, instead of leaving it to the needed pass.
void ZelVideoPacketTrackerMarkTentativeMissingBefore(ZelVideoPacketTracker *t, ZelUint32 g)
{
    // With nothing completed yet, last completed is g itself: the whole window behind g is asked for.
    for (ZelUint32 i = Prev(t, g); i != t->lastCompleted && i != g; i = Prev(t, i)) {
        ZelVideoPacketTrackerEntry &e = At(t, i);
        e.state = kTentative;
        // Reset reports the stored number, and an entry that head never passed has none stored
        // yet.
        e.sequenceNumber = ZelVideoPacketTrackerSequenceNumberAt(t, i);
        e.calledNeeded = 1;
        if (t->neededCallback != nullptr) t->neededCallback(t, e.sequenceNumber);
    }
}

void ZelVideoPacketTrackerSetMissingNotNeededBefore(ZelVideoPacketTracker *t, ZelUint32 g)
{
    // The limit is excluded from the walk, so with nothing completed it is head, which lets the
    // oldest entry be reached.
    const ZelUint32 limit = t->completedValid ? t->lastCompleted : t->head;
    if (g == limit) return;
    for (ZelUint32 i = Prev(t, g); i != limit && i != g; i = Prev(t, i)) {
        ZelVideoPacketTrackerEntry &e = At(t, i);
        if (e.state != kMissing && e.state != kTentative) continue;
        e.state = kNotNeeded;
        e.neededPending = 0;
        if (e.calledNeeded) ReportNotNeeded(t, e, ZelVideoPacketTrackerSequenceNumberAt(t, i), kNotNeeded);
    }
}

void ZelVideoPacketTrackerConfirmMissingAfter(ZelVideoPacketTracker *t, ZelUint32 g)
{
    // Without this return the walk would start at the oldest entry and go through the whole ring.
    if (g == t->head) return;
    for (ZelUint32 i = Next(t, g); i != t->head; i = Next(t, i))
        if (At(t, i).state == kTentative) At(t, i).state = kMissing;
}

} // extern "C"
