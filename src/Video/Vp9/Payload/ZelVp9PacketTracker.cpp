/*
 * Files each VP9 packet into a ring whose slots sit at sequence-number distance from the head,
 * then works out which gaps still matter. A packet is first classed as first in the window, too
 * old, late, duplicate or ahead of the head, and that choice decides which shared tracker helper
 * runs before the slot is overwritten. The payload descriptor then drives the rest: TL0 continuity
 * is checked, an independent frame can move the completed point forward, and needed callbacks go
 * out last. All state lives in the tracker passed in.
 */
#include "Video/Vp9/Payload/ZelVp9PacketTracker.h"

#include "Os/ZelLog.h"

#define FILE_ "Video/Vp9/Payload/ZelVp9PacketTracker"

namespace {

constexpr ZelUint32 kMissing = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing;
constexpr ZelUint32 kTentative = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing;
constexpr ZelUint32 kReceived = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
constexpr ZelUint32 kNotNeeded = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded;
constexpr ZelUint32 kUnmentioned = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned;

// Wraps by comparison, so i must already be below maxEntries.
ZelUint32 Next(const ZelVideoPacketTracker *t, ZelUint32 i) { return i + 1 == t->maxEntries ? 0 : i + 1; }

// Overwrites the slot's state and clears its needed flags, so any helper that depends on the old
// state has to run first.
void Fill(ZelVideoPacketTracker *t, ZelUint32 p, ZelUint16 seq, ZelBool marker, const ZelVp9RtpPayloadDescriptor *d)
{
    ZelVideoPacketTrackerEntry &e = t->packetEntries[p];
    e.state = kReceived;
    e.sequenceNumber = seq;
    e.neededPending = 0;
    e.calledNeeded = 0;
    e.keyFrameIndex = 0;
    e.tl0Index = d->tl0PicIdx;
    e.frameStart = d->startOfFrame ? 1 : 0;
    e.frameEnd = d->endOfFrame ? 1 : 0;
    e.temporalLayer = d->tId;
    e.reserved[0] = d->sId; // dependency and quality ids
    e.reserved[1] = 0;
    e.layerReference = d->sId;
    e.codecFlag = d->interPicturePredicted ? 0 : 1; // independent
    e.firstLayer = d->startOfFrame && !d->interLayerDependency ? d->sId : 0;
    // Layer 0 is an ordinary id, so a packet that doesn't close the picture gets the NO_LAYER
    // sentinel instead.
    e.lastLayer = d->endOfFrame && marker ? d->sId : ZelUint8(ZEL_VIDEOPACKETTRACKER_NO_LAYER);
    e.reserved2 = 0;
}

// The base-layer packet at p must lead to the received packets after it: the same TL0 frame, or the
// next one starting on the base layer, unless lost packets between explain the difference.
bool SetDqBoundsForward(ZelVideoPacketTracker *t, ZelUint32 p)
{
    // TL0 indexes are 8 bits and wrap, hence the casts below: after 255 the expected next value is
    // 0.
    ZelUint8 prev = t->packetEntries[p].tl0Index;
    bool missingSeen = false;
    // Steps before testing, so the head itself is examined, and a packet that is the head passes
    // with nothing to compare.
    for (ZelUint32 i = p; i != t->head;) {
        i = Next(t, i);
        const ZelVideoPacketTrackerEntry &e = t->packetEntries[i];
        if (e.state == kMissing || e.state == kTentative) {
            missingSeen = true;
            continue;
        }
        if (e.state != kReceived || e.tl0Index == prev) continue;
        if (e.tl0Index == ZelUint8(prev + 1) && e.temporalLayer == 0 && e.frameStart) {
            prev = e.tl0Index;
            continue;
        }
        // The flag is never cleared, so one gap anywhere after p excuses every later mismatch.
        if (missingSeen) return true;
        if (e.tl0Index != ZelUint8(prev + 1))
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9PacketTrackerGetLogCategory(), FILE_,
                    "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.", e.sequenceNumber,
                    e.tl0Index, prev);
        else if (e.temporalLayer != 0)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9PacketTrackerGetLogCategory(), FILE_,
                    "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no missing packets.",
                    e.sequenceNumber, e.tl0Index, prev, e.temporalLayer);
        else
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelVp9PacketTrackerGetLogCategory(), FILE_,
                    "Packet %d is first with tl0 %d, but is not start with no missing packets", e.sequenceNumber,
                    e.tl0Index);
        return false;
    }
    return true;
}

ZelBool FirstOfWindow(ZelVideoPacketTracker *t, ZelUint32 p, const ZelVp9RtpPayloadDescriptor *d)
{
    // An independent frame start needs nothing earlier, so it becomes the completed point at once;
    // any other first packet leaves what came before as tentatively missing.
    if (d->startOfFrame && !d->interPicturePredicted) {
        t->completedValid = 1;
        t->lastCompleted = p;
        ZelVideoPacketTrackerSetMissingNotNeededBefore(t, p);
    } else {
        ZelVideoPacketTrackerMarkTentativeMissingBefore(t, p);
    }
    return true;
}

} // namespace

extern "C" {

ZelVideoPacketTracker *ZelVp9PacketTrackerConstruct(ZelVideoPacketTracker *t, ZelUint32 maxEntries,
                                                    ZelVideoPacketTrackerNeededFn needed,
                                                    ZelVideoPacketTrackerNotNeededFn notNeeded, void *context,
                                                    ZelAllocator *allocator)
{
    if (ZelVideoPacketTrackerConstruct(t, maxEntries, needed, notNeeded, context, allocator) == nullptr) return nullptr;
    ZelVideoPacketTrackerReset(t, false, false);
    return t;
}

void ZelVp9PacketTrackerDestruct(ZelVideoPacketTracker *t)
{
    ZelVideoPacketTrackerReset(t, true, true);
    ZelVideoPacketTrackerDestruct(t);
}

ZelBool ZelVp9PacketTrackerProcessPacket(ZelVideoPacketTracker *t, ZelUint16 q, ZelBool marker,
                                         const ZelVp9RtpPayloadDescriptor *d, ZelBool *ignored)
{
    *ignored = false;
    const ZelUint32 n = t->head;
    // An unmentioned head means the window is empty, so there is no sequence number to measure
    // from.
    if (t->packetEntries[n].state == kUnmentioned) {
        Fill(t, n, q, marker, d);
        return FirstOfWindow(t, n, d);
    }
    const ZelInt32 w = ZelInt32(t->maxEntries);
    // The 16-bit signed difference survives wraparound: head 65534 and q 2 give 4, not -65532.
    const ZelInt32 diff = ZelInt16(ZelUint16(q - t->packetEntries[n].sequenceNumber));
    if (diff < 0 && -diff > w - 1) {
        *ignored = true;
        return true;
    }
    // The second modulo handles negative remainders: with w 8, n 1 and diff -3, -2 becomes slot 6.
    const ZelUint32 p = ZelUint32(((ZelInt64(n) + diff) % w + w) % w);
    if (diff < 0 && t->packetEntries[p].state == kNotNeeded) {
        Fill(t, p, q, marker, d);
        return true;
    }
    // A jump of a whole window or more would land on slots still holding older packets, so
    // tracking restarts with this packet.
    if (diff > w - 1) {
        ZelVideoPacketTrackerReset(t, true, false);
        Fill(t, t->head, q, marker, d);
        return FirstOfWindow(t, t->head, d);
    }
    // State alone isn't enough, because a slot ahead of the head can still hold a received packet
    // from one lap earlier.
    if (t->packetEntries[p].state == kReceived && t->packetEntries[p].sequenceNumber == q) {
        *ignored = true;
        return true;
    }
    if (diff < 0)
        ZelVideoPacketTrackerSetNotNeeded(t, p, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received);
    else if (diff > 0)
        ZelVideoPacketTrackerUpdateLastEntry(t, p);
    Fill(t, p, q, marker, d);
    // On failure the packet stays stored, but the completed point and the callbacks are skipped.
    if (d->tId == 0 && !SetDqBoundsForward(t, p)) return false;
    // The signed comparison lets the completed point move only forward, even across sequence
    // wraparound.
    if (!d->interPicturePredicted && ZelVideoPacketTrackerIsFrameStartBounded(t, p) &&
        (!t->completedValid || ZelInt16(ZelUint16(q - t->packetEntries[t->lastCompleted].sequenceNumber)) > 0)) {
        const bool wasCompleted = t->completedValid != 0;
        ZelVideoPacketTrackerSetMissingNotNeededBefore(t, p);
        if (!wasCompleted) ZelVideoPacketTrackerConfirmMissingAfter(t, p);
        t->completedValid = 1;
        t->lastCompleted = p;
    }
    if (!d->flexibleMode && d->layerIdPresent) {
        ZelVideoPacketTrackerSetRangeNotNeededBackward(t, p);
        ZelVideoPacketTrackerSetRangeNotNeededForward(t, p);
    }
    // The result is held so that callbacks still run when this update fails.
    const ZelBool ok = ZelVideoPacketTrackerUpdateLastCompleted(t, p);
    ZelVideoPacketTrackerMakeNeededCallbacks(t);
    return ok;
}

} // extern "C"
