/*
 * Keeps a sliding window of received packets in the base tracker's ring and works out which losses
 * still matter. An accepted packet normally passes through Fill, then a step that finds its
 * frame's DQ bounds, then SetDqBoundsForward, which hands those bounds to later packets that came
 * in earlier; only then are losses written off or requested. The first packet after a reset takes
 * the shorter way through AddFirst. The steps share the ring slots, the layersNotPresent array
 * indexed by the same slots, and one stored SEI. The order matters because the frame-start and
 * frame-end tests depend on the bounds.
 */
#include "Video/H264/Payload/ZelH264SvcPacketTracker.h"

#include "Os/ZelLog.h"
#include "Video/Common/ZelVideoCommon.h"

namespace {

constexpr const char *kFile = "Video/H264/Payload/ZelH264SvcPacketTracker";

constexpr ZelUint32 kUnmentioned = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned;
constexpr ZelUint32 kMissing = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing;
constexpr ZelUint32 kTentative = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing;
constexpr ZelUint32 kReceived = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
constexpr ZelUint32 kNotNeeded = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded;
constexpr ZelUint8 kNoDq = ZEL_VIDEOPACKETTRACKER_NO_LAYER;

// Slots form a ring: with 1024 entries, slot 1023 is followed by slot 0.
ZelUint32 Next(const ZelVideoPacketTracker *t, ZelUint32 i) { return i + 1 == t->maxEntries ? 0 : i + 1; }

// The index is a ring slot, not a sequence number; ZelVideoPacketTrackerIndexOf turns one into the
// other.
ZelVideoPacketTrackerEntry &At(ZelH264SvcPacketTracker *t, ZelUint32 i) { return t->base.packetEntries[i]; }

// Signed distance from b to a across the 16-bit wrap: a = 2, b = 65534 gives 4, and the reverse
// gives -4. Plain comparison of sequence numbers would misorder packets around the wrap.
ZelInt32 Distance(ZelUint16 a, ZelUint16 b) { return ZelInt16(ZelUint16(a - b)); }

// ssEnabled doubles as the mark that ssei is constructed, so it guards the destructor here and is
// cleared at once to keep a second call from destructing the record again.
void DropSsei(ZelH264SvcPacketTracker *t)
{
    if (t->base.ssEnabled) ZelH264ScalabilityInfoDestruct(&t->ssei);
    t->base.ssEnabled = 0;
    t->base.ssPresent = 0;
}

// The base reset clears the entries' copy flag; the records themselves own nothing.
void Reset(ZelH264SvcPacketTracker *t, bool report, bool destructing)
{
    DropSsei(t);
    ZelVideoPacketTrackerReset(&t->base, report, destructing);
    for (ZelUint32 i = 0; i < t->base.maxEntries; ++i) ZelH264LayersNotPresentDestruct(&t->layersNotPresent[i]);
}

// Overwrites the whole slot, so anything that depends on its old state or sequence number has to
// be done before this call. The DQ bounds start out unknown and are set by a later step.
void Fill(ZelH264SvcPacketTracker *t, ZelUint32 i, ZelUint16 seq, const ZelH264SvcPacsi *p,
          const ZelH264LayersNotPresent *lnp)
{
    ZelVideoPacketTrackerEntry &e = At(t, i);
    e.state = kReceived;
    e.sequenceNumber = seq;
    e.neededPending = 0;
    e.calledNeeded = 0;
    e.keyFrameIndex = p->IDRPICID;
    e.tl0Index = p->TL0PICIDX;
    e.frameStart = p->S ? 1 : 0;
    e.frameEnd = p->E ? 1 : 0;
    e.temporalLayer = p->header.temporal_id;
    e.reserved[0] = p->header.dependency_id;
    e.reserved[1] = p->header.quality_id;
    // The DQ id packs both layers into one byte: dependency 1 with quality 2 gives 18 (0x12).
    e.layerReference = ZelUint8(p->header.dependency_id * 16 + p->header.quality_id);
    e.codecFlag = p->header.idr_flag ? 1 : 0;
    e.firstLayer = kNoDq;
    e.lastLayer = kNoDq;
    // This flag decides whether layersNotPresent[i] counts. Without a new list the slot's old
    // record stays in place but is ignored.
    e.reserved2 = lnp != nullptr ? 1 : 0;
    if (lnp != nullptr) ZelH264LayersNotPresentCopy(&t->layersNotPresent[i], lnp);
}

// The first and last DQ id of temporal level 0 from the stored SEI, less the layers the entry's
// layers-not-present copy names.
bool CalcDqBounds(ZelH264SvcPacketTracker *t, ZelUint32 i)
{
    if (!t->base.ssEnabled) return false;
    ZelVideoDqTable table;
    if (ZelVideoDqTableConstruct(&table) == nullptr) {
        ZEL_LOG_ERROR(zelH264SvcPacketTrackerLogCategory, kFile, "Error constructing DQ table");
        return false;
    }
    ZelVideoPacketTrackerEntry &e = At(t, i);
    ZelH264ScalabilityInfoBuildLayerMap(&t->ssei, e.reserved2 ? &t->layersNotPresent[i] : nullptr, &table);
    const ZelInt n = ZelVideoDqTableGetNumDq(&table, 0);
    const ZelInt first = ZelVideoDqTableGetDq(&table, 0, 0);
    // An empty level would make the index -1, so last becomes -1 directly and the check below
    // rejects it.
    const ZelInt last = n > 0 ? ZelVideoDqTableGetDq(&table, 0, ZelInt8(n - 1)) : -1;
    ZelVideoDqTableDestruct(&table);
    if (first < 0 || last < 0) return false;
    e.firstLayer = ZelUint8(first);
    e.lastLayer = ZelUint8(last);
    return true;
}

// Stores the SEI and computes the bounds of the entry that carried it. Fill must have run for slot
// i, since the intra flag, the sequence number and the layers-not-present copy are read from
// there.
bool InsertSsei(ZelH264SvcPacketTracker *t, ZelUint32 i, const ZelH264ScalabilityInfo *s)
{
    ZelVideoPacketTrackerEntry &e = At(t, i);
    if (!e.codecFlag) {
        ZEL_LOG_DEBUG(zelH264SvcPacketTrackerLogCategory, kFile, "Received packet %d has SSEI but is not Intra",
                      int(e.sequenceNumber));
        return false;
    }
    // A late packet must not replace a newer SEI: with one stored from 104, a SEI on 100 is at
    // distance -4 and is passed over. That counts as success, but the entry gets no bounds here.
    if (t->base.ssEnabled && t->base.ssPresent && Distance(e.sequenceNumber, t->base.ssSequenceNumber) <= 0)
        return true;
    // Assignment needs a constructed target, while the first SEI, or the first after a reset,
    // finds none and is copy-constructed.
    if (t->base.ssEnabled) {
        if (ZelH264ScalabilityInfoAssign(&t->ssei, s) == nullptr) {
            // A failed assignment leaves the stored record as it was.
            ZEL_LOG_ERROR(zelH264SvcPacketTrackerLogCategory, kFile, "Error assigning copy of ssei");
            return false;
        }
    } else if (ZelH264ScalabilityInfoConstructCopy(&t->ssei, s) == nullptr) {
        ZEL_LOG_ERROR(zelH264SvcPacketTrackerLogCategory, kFile, "Error constructing copy of ssei");
        return false;
    }
    // Set only after the copy succeeded; otherwise DropSsei would destruct a record that was never
    // constructed.
    t->base.ssEnabled = 1;
    t->base.ssPresent = 1;
    t->base.ssSequenceNumber = e.sequenceNumber;
    return CalcDqBounds(t, i);
}

// Done means only that no contradiction was found; the walk may have stopped before reaching the
// newest packet.
enum class Walk { Done, Inconsistent };

// Gives the received packets after i the DQ bounds of their TL0 frame, and checks that each one
// continues the frame before it. A contradiction is a verdict only when no lost packet lies
// between: a gap may hold the packets that explain it.
Walk SetDqBoundsForward(ZelH264SvcPacketTracker *t, ZelUint32 i)
{
    ZelVideoPacketTracker *b = &t->base;
    const ZelVideoPacketTrackerEntry &from = At(t, i);
    // Only a temporal level 0 packet with known bounds can start the walk, and the head has no
    // later packets to receive them.
    if (from.temporalLayer != 0 || from.firstLayer == kNoDq || i == b->head) return Walk::Done;
    ZelUint16 g = from.keyFrameIndex;
    ZelUint8 tl0 = from.tl0Index;
    ZelUint8 startDq = from.firstLayer, endDq = from.lastLayer;
    // Once set it stays set for the rest of the walk, so every later mismatch ends it quietly
    // instead of giving a verdict.
    bool gap = false;
    for (ZelUint32 u = i; u != b->head;) {
        u = Next(b, u);
        ZelVideoPacketTrackerEntry &e = At(t, u);
        if (e.state == kMissing || e.state == kTentative) {
            gap = true;
            continue;
        }
        // Slots written off as not needed are skipped without counting as a gap.
        if (e.state != kReceived) continue;
        const ZelUint16 k = e.keyFrameIndex;
        bool newFrame = false;
        // A changed IDRPICID is legitimate only on an intra packet, which then starts a new frame
        // whatever its TL0 index is.
        if (k != g) {
            if (!e.codecFlag) {
                if (gap) return Walk::Done;
                ZEL_LOG_DEBUG(zelH264SvcPacketTrackerLogCategory, kFile,
                              "Non-Intra packet %d has idr pic id %d when previous idr pic id was %d with no "
                              "missing packets.",
                              int(e.sequenceNumber), int(k), int(g));
                return Walk::Inconsistent;
            }
            newFrame = true;
        } else if (e.tl0Index == ZelUint8(tl0 + 1)) {
            if (e.temporalLayer != 0) {
                if (gap) return Walk::Done;
                ZEL_LOG_DEBUG(zelH264SvcPacketTrackerLogCategory, kFile,
                              "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no "
                              "missing packets.",
                              int(e.sequenceNumber), int(e.tl0Index), int(tl0),
                              int(e.temporalLayer));
                return Walk::Inconsistent;
            }
            newFrame = true;
        } else if (e.tl0Index != tl0) {
            if (gap) return Walk::Done;
            ZEL_LOG_DEBUG(zelH264SvcPacketTrackerLogCategory, kFile,
                          "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                          int(e.sequenceNumber), int(e.tl0Index), int(tl0));
            return Walk::Inconsistent;
        }
        // The test comes after the index checks, so the step into a packet with known bounds is
        // still verified before the walk ends there.
        if (e.firstLayer != kNoDq) return Walk::Done;
        // A packet with its own layers-not-present list may have other bounds than its
        // predecessor, so they are computed from the stored SEI rather than inherited.
        if (e.reserved2) {
            if (!CalcDqBounds(t, u)) return Walk::Inconsistent;
        } else if (newFrame) {
            if (!e.frameStart) {
                if (gap) return Walk::Done;
                ZEL_LOG_DEBUG(zelH264SvcPacketTrackerLogCategory, kFile,
                              "Packet %d is first with tl0 %d / idr %d, but is not start with no missing packets",
                              int(e.sequenceNumber), int(e.tl0Index), int(k));
                return Walk::Inconsistent;
            }
            // A frame has to open on its lowest layer. If packets were lost, the mismatch may only
            // mean that the real opening is among them.
            if (e.layerReference != startDq) {
                if (gap) return Walk::Done;
                ZEL_LOG_DEBUG(zelH264SvcPacketTrackerLogCategory, kFile,
                              "Packet %d is first with tl0 %d / idr %d, but its d/q layers %d/%d do not match "
                              "startDq 0x%02x with no missing packets",
                              int(e.sequenceNumber), int(e.tl0Index), int(k),
                              int(e.reserved[0]), int(e.reserved[1]), unsigned(startDq));
                return Walk::Inconsistent;
            }
            e.firstLayer = startDq;
            e.lastLayer = endDq;
        } else {
            e.firstLayer = startDq;
            e.lastLayer = endDq;
        }
        // Later packets are compared with this one, not with the packet the walk began from, so
        // bounds narrowed by a layers-not-present list carry on too.
        startDq = e.firstLayer;
        endDq = e.lastLayer;
        tl0 = e.tl0Index;
        g = k;
        // With its bounds known, this packet may now close off a run of losses. If intra frame 198
        // arrives after 200, which opens the next TL0 frame, 200 gets its bounds here and 199 is
        // no longer needed.
        if (e.temporalLayer == 0) {
            if (ZelVideoPacketTrackerIsFrameStartBounded(b, u)) ZelVideoPacketTrackerSetRangeNotNeededBackward(b, u);
            if (ZelVideoPacketTrackerIsFrameEndBounded(b, u)) ZelVideoPacketTrackerSetRangeNotNeededForward(b, u);
        }
    }
    return Walk::Done;
}

// Opens the window at the head slot. An intra frame start needs nothing from before it; any other
// first packet leaves the preceding window tentatively missing, which for packet 100 and 1024
// entries means 1023 requests, from 99 backwards.
ZelBool AddFirst(ZelH264SvcPacketTracker *t, ZelUint16 seq, const ZelH264SvcPacsi *p, const ZelH264ScalabilityInfo *s,
                 const ZelH264LayersNotPresent *lnp)
{
    ZelVideoPacketTracker *b = &t->base;
    const ZelUint32 i = b->head;
    Fill(t, i, seq, p, lnp);
    // A refused SEI still opens the window: every later packet relies on the entries behind the
    // first one being accounted for.
    const bool consistent = s == nullptr || InsertSsei(t, i, s);
    if (p->header.idr_flag && ZelVideoPacketTrackerIsFrameStartBounded(b, i)) {
        b->completedValid = 1;
        b->lastCompleted = i;
        ZelVideoPacketTrackerSetMissingNotNeededBefore(b, i);
    } else {
        ZelVideoPacketTrackerMarkTentativeMissingBefore(b, i);
    }
    return consistent;
}

} // namespace

extern "C" {

ZelH264SvcPacketTracker *ZelH264SvcPacketTrackerConstruct(ZelH264SvcPacketTracker *t, ZelUint32 maxEntries,
                                                          ZelVideoPacketTrackerNeededFn needed,
                                                          ZelVideoPacketTrackerNotNeededFn notNeeded, void *context,
                                                          ZelAllocator *allocator)
{
    if (ZelVideoPacketTrackerConstruct(&t->base, maxEntries, needed, notNeeded, context, allocator) == nullptr)
        return nullptr;
    t->layersNotPresent = static_cast<ZelH264LayersNotPresent *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelH264LayersNotPresent) * maxEntries));
    if (t->layersNotPresent == nullptr) {
        ZelVideoPacketTrackerDestruct(&t->base);
        return nullptr;
    }
    // The allocation is raw memory, and the Reset below destructs every record, so each must first
    // be a valid empty one.
    for (ZelUint32 i = 0; i < maxEntries; ++i) t->layersNotPresent[i].num_layers = 0;
    Reset(t, false, false);
    return t;
}

void ZelH264SvcPacketTrackerDestruct(ZelH264SvcPacketTracker *t)
{
    // The base must still be alive here, because outstanding requests are cancelled through its
    // callbacks and its allocator and entry count are needed to free the array.
    Reset(t, true, true);
    ZelAllocatorDeallocate(t->base.allocator, t->layersNotPresent, sizeof(ZelH264LayersNotPresent) * t->base.maxEntries);
    t->layersNotPresent = nullptr;
    ZelVideoPacketTrackerDestruct(&t->base);
}

ZelBool ZelH264SvcPacketTrackerAddPacket(ZelH264SvcPacketTracker *t, ZelUint16 seq, const ZelH264SvcPacsi *p,
                                         const ZelH264ScalabilityInfo *s, const ZelH264LayersNotPresent *lnp,
                                         ZelBool *retransmission)
{
    ZelVideoPacketTracker *b = &t->base;
    *retransmission = false;
    // An unmentioned head slot means that nothing has been received since the last reset.
    if (At(t, b->head).state == kUnmentioned) return AddFirst(t, seq, p, s, lnp);
    const ZelInt32 window = ZelInt32(b->maxEntries);
    const ZelInt32 d = Distance(seq, At(t, b->head).sequenceNumber);
    // With 1024 entries a packet 1023 behind the head still has a slot of its own; one 1024 behind
    // would land on the head's slot.
    if (d < 0 && -d > window - 1) {
        *retransmission = true;
        return true;
    }
    // A jump of a full window or more leaves no tracked packet in range, so tracking starts over
    // from this one. At 1024 entries, 1023 ahead still moves the window normally.
    if (d > window - 1) {
        Reset(t, true, false);
        return AddFirst(t, seq, p, s, lnp);
    }
    const ZelUint32 i = ZelVideoPacketTrackerIndexOf(b, seq);
    // This loss was already written off, so there is no request to answer; the packet is recorded
    // and takes its bounds from its predecessor.
    if (d < 0 && At(t, i).state == kNotNeeded) {
        Fill(t, i, seq, p, lnp);
        ZelVideoPacketTrackerSetDqBoundsFromPrevious(b, i);
        return true;
    }
    if (At(t, i).state == kReceived && At(t, i).sequenceNumber == seq) {
        *retransmission = true;
        return true;
    }
    // Both calls must precede Fill. A late packet has its outstanding request answered with reason
    // received, and a newer one moves the head while the slots it passes still hold their old
    // contents.
    if (d < 0)
        ZelVideoPacketTrackerSetNotNeeded(b, i, kReceived);
    else if (d > 0)
        ZelVideoPacketTrackerUpdateLastEntry(b, i);
    Fill(t, i, seq, p, lnp);
    if (s != nullptr) {
        // A false return here or below leaves the packet recorded as received, but skips the
        // request callbacks at the end.
        if (!InsertSsei(t, i, s)) return false;
    } else if (lnp != nullptr && b->ssEnabled) {
        if (!CalcDqBounds(t, i)) return false;
    } else {
        ZelVideoPacketTrackerSetDqBoundsFromPrevious(b, i);
    }
    if (SetDqBoundsForward(t, i) == Walk::Inconsistent) return false;
    if (At(t, i).codecFlag && ZelVideoPacketTrackerIsFrameStartBounded(b, i) &&
        (!b->completedValid || Distance(seq, At(t, b->lastCompleted).sequenceNumber) > 0)) {
        // Read before the flag is set below: only the first completed frame turns the tentative
        // losses after it into confirmed ones.
        const bool wasCompleted = b->completedValid != 0;
        ZelVideoPacketTrackerSetMissingNotNeededBefore(b, i);
        if (!wasCompleted) ZelVideoPacketTrackerConfirmMissingAfter(b, i);
        b->completedValid = 1;
        b->lastCompleted = i;
    }
    ZelVideoPacketTrackerSetRangeNotNeededBackward(b, i);
    ZelVideoPacketTrackerSetRangeNotNeededForward(b, i);
    const ZelBool ok = ZelVideoPacketTrackerUpdateLastCompleted(b, i);
    // Requests go out last, after unneeded losses are struck out. If 100 ends TL0 frame 5 and 102
    // starts frame 6, 101 is never asked for. They are made even when ok is false.
    ZelVideoPacketTrackerMakeNeededCallbacks(b);
    return ok;
}

const char *ZelH264SvcPacketTrackerReasonGetString(ZelUint32 reason)
{
    return ZelVideoPacketTrackerReasonGetString(reason);
}

} // extern "C"
