/*
 * Converts VP8 RTP payload descriptors between octets and records, and places received packets in
 * a ring of tracker entries. A received payload goes through the descriptor reader first; its
 * record, sequence number and marker bit then go to the packet tracker, which finds the ring slot,
 * fills it, checks the temporal-layer indices against later packets and moves the completed
 * position on. Tracker state lives in the object the caller passes in, while the log categories
 * and the initialisation count are shared by the whole process.
 */
#include "Video/Vp8/Payload/ZelVp8Rtp.h"

#include "Os/ZelAssert.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Utils/ZelUtils.h"

#define FILE_ "Video/Vp8/Payload/ZelVp8Rtp"

namespace {

constexpr ZelUint32 kMissing = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Missing;
constexpr ZelUint32 kTentative = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_TentativeMissing;
constexpr ZelUint32 kReceived = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received;
constexpr ZelUint32 kNotNeeded = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_NotNeeded;
constexpr ZelUint32 kUnmentioned = ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Unmentioned;

// Both stay -1 until RegisterCategories has run.
ZelInt gPayloadCategory = -1;
ZelInt gTrackerCategory = -1;

ZelBool RegisterCategories()
{
    ZelLogRegisterCategoryInto(&gPayloadCategory, "ZelVp8Payload", "VP8 Payload Formatting");
    ZelLogRegisterCategoryInto(&gTrackerCategory, "ZelVp8PacketTracker", "State of received and non-received packets in a VP8 RTP stream");
    return true;
}

// The registration row stands below ZelLogInitialize because it registers with the log; it has no
// teardown of its own.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoPayloadInitialize, ZelVideoPayloadUninitialize},
    {RegisterCategories, nullptr},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();
ZelInt gInitCount = 0;

void ClearHeader(ZelVp8RtpPayloadDescriptor *x)
{
    x->p = x->version = x->showFrame = 0;
    x->firstPartitionSize = 0;
}

// The payload header from three octets.
void ParseHeader(ZelVp8RtpPayloadDescriptor *x, const ZelUint8 *h)
{
    x->p = h[0] & 1;
    x->version = ZelUint8((h[0] >> 1) & 7);
    x->showFrame = ZelUint8((h[0] >> 4) & 1);
    // The size has 19 bits, lowest three first, in the top of the first octet. Octets 0x50 0x02
    // 0x01 give p 0, version 0, showFrame 1 and size 2 + 16 + 2048 = 2066.
    x->firstPartitionSize = ZelUint32(h[0] >> 5) + 8u * h[1] + 2048u * h[2];
}

// S and partition 0 must be tested along with p: the reader leaves p at 0 for packets that carry
// no payload header, so p alone would make them look like key frames.
bool IsKeyFrameStart(const ZelVideoPacketTracker *t, ZelUint32 g, const ZelVp8RtpPayloadDescriptor *x)
{
    return x->s && x->pid == 0 && x->p == 0 && ZelVideoPacketTrackerIsFrameStartBounded(t, g);
}

void Fill(ZelVideoPacketTracker *t, ZelUint32 g, ZelUint16 seq, const ZelVp8RtpPayloadDescriptor *x, ZelBool marker)
{
    // The slot may still hold an older sequence number, so its state, number and needed flags are
    // all overwritten.
    ZelVideoPacketTrackerEntry &e = t->packetEntries[g];
    e.state = kReceived;
    e.sequenceNumber = seq;
    e.neededPending = 0;
    e.calledNeeded = 0;
    e.keyFrameIndex = x->keyIdx;
    e.tl0Index = x->tl0PicIdx;
    e.frameStart = x->s ? 1 : 0;
    e.frameEnd = marker ? 1 : 0;
    e.temporalLayer = x->tid;
    e.reserved[0] = e.reserved[1] = 0;
    // Layer reference and both bounds 0: a frame start is bounded by S alone, its end by the marker.
    e.layerReference = 0;
    e.codecFlag = x->p == 0 ? 1 : 0;
    e.firstLayer = 0;
    e.lastLayer = 0;
    e.reserved2 = 0;
}

ZelUint32 Next(const ZelVideoPacketTracker *t, ZelUint32 i) { return i + 1 == t->maxEntries ? 0 : i + 1; }

// The packets after a base-layer packet g must follow it: the same TL0 frame, the next one starting
// at a base-layer frame start, or a gap that explains the difference.
bool ForwardConsistent(ZelVideoPacketTracker *t, ZelUint32 g)
{
    const ZelVideoPacketTrackerEntry &ge = t->packetEntries[g];
    bool gap = false;
    // The first received entry after g decides the result. Missing and tentative entries count as
    // a gap, other states are skipped without counting as one, and when g is the head there is
    // nothing to compare.
    for (ZelUint32 i = g; i != t->head;) {
        i = Next(t, i);
        const ZelVideoPacketTrackerEntry &e = t->packetEntries[i];
        if (e.state == kMissing || e.state == kTentative) {
            gap = true;
            continue;
        }
        if (e.state != kReceived) continue;
        if (e.keyFrameIndex == ge.keyFrameIndex) {
            if (e.tl0Index == ge.tl0Index) return true;
            // The cast keeps the step modulo 256, so 0 follows 255. A higher-layer packet with the
            // next index implies a base-layer frame in between, which only a gap can explain.
            if (e.tl0Index == ZelUint8(ge.tl0Index + 1)) {
                if (e.temporalLayer != 0) {
                    if (gap) return true;
                    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, gTrackerCategory, FILE_,
                            "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with no missing packets.",
                            e.sequenceNumber, e.tl0Index, ge.tl0Index, e.temporalLayer);
                    return false;
                }
            } else {
                if (gap) return true;
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, gTrackerCategory, FILE_,
                        "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.", e.sequenceNumber,
                        e.tl0Index, ge.tl0Index);
                return false;
            }
        }
        // Reached when the key-frame index differs, or for a base-layer packet with the next TL0
        // index. Such a packet opens new data, so without a gap it must carry S.
        if (gap || e.frameStart) return true;
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, gTrackerCategory, FILE_,
                "Packet %d is first with tl0 %d / idr %d, but is not start with no missing packets", e.sequenceNumber,
                e.tl0Index, e.keyFrameIndex);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelBool ZelVp8PayloadInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
void ZelVp8PayloadUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }
ZelInt ZelVp8PayloadGetLogCategory(void) { return gPayloadCategory; }
ZelInt ZelVp8PacketTrackerGetLogCategory(void) { return gTrackerCategory; }

void ZelVp8RtpPayloadDescriptorWriteToDataBuffer(const ZelVp8RtpPayloadDescriptor *x, ZelDataBuffer *b)
{
    if (x->i) return; // picture IDs are never sent
    ZEL_ASSERT_TEXT(b->bitPos % 8 == 0, "b->bitPos % 8 == 0", __func__, FILE_);
    const bool ext = x->l || x->t || x->k;
    // T and K share one octet. With L, T and K set the need is 1 + 1 + 1 + 1 = 4; with K alone it
    // is 3.
    const ZelUint need = 1 + (ext ? 1 : 0) + (x->l ? 1 : 0) + (x->t || x->k ? 1 : 0);
    ZEL_ASSERT_TEXT(ZelDataBufferGetRemainingWritableByteCount(b) >= need, "room for the descriptor", __func__, FILE_);
    ZelDataBufferWriteBits8(b, ZelUint8((ext ? 0x80 : 0) | (x->n ? 0x20 : 0) | (x->s ? 0x10 : 0) | (x->pid & 7)), 8);
    if (ext) ZelDataBufferWriteBits8(b, ZelUint8((x->l ? 0x40 : 0) | (x->t ? 0x20 : 0) | (x->k ? 0x10 : 0)), 8);
    if (x->l) ZelDataBufferWriteBits8(b, x->tl0PicIdx, 8);
    if (x->t || x->k)
        ZelDataBufferWriteBits8(b, ZelUint8(((x->tid & 3) << 6) | (x->y ? 0x20 : 0) | (x->keyIdx & 0x1F)), 8);
    b->length = b->bitPos / 8;
}

// The record is written as parsing proceeds, so after a null return it may be half filled and must
// not be used.
ZelVp8RtpPayloadDescriptor *ZelVp8RtpPayloadDescriptorReadFromDataBuffer(ZelVp8RtpPayloadDescriptor *x,
                                                                       const ZelDataBuffer *view)
{
    const ZelUint start = view->bitPos / 8;
    if (view->data == nullptr || start >= view->length) return nullptr;
    const ZelUint8 *q = view->data + start;
    // Octets from the descriptor's start to the end of the payload. Each optional octet is checked
    // against this before it is read.
    const ZelUint size = view->length - start;
    ZelUint len = 1;
    x->n = (q[0] >> 5) & 1;
    x->s = (q[0] >> 4) & 1;
    x->pid = q[0] & 7;
    x->i = x->l = x->t = x->k = x->y = 0;
    x->pictureId = 0;
    x->tl0PicIdx = x->tid = x->keyIdx = 0;
    if (q[0] & 0x80) {
        if (size < 2) return nullptr;
        len = 2;
        x->i = (q[1] >> 7) & 1;
        x->l = (q[1] >> 6) & 1;
        x->t = (q[1] >> 5) & 1;
        x->k = (q[1] >> 4) & 1;
        if (x->i) {
            if (size < len + 1) return nullptr;
            // The top bit selects the 15-bit form: 0x81 0x02 gives 1 * 256 + 2 = 258 and takes two
            // octets, while 0x05 gives 5 and takes one.
            if (q[len] & 0x80) {
                if (size < len + 2) return nullptr;
                x->pictureId = ZelUint16(((q[len] & 0x7F) << 8) | q[len + 1]);
                len += 2;
            } else {
                x->pictureId = q[len] & 0x7F;
                len += 1;
            }
        }
        if (x->l) {
            if (!x->t || size < len + 1) return nullptr; // TL0PICIDX only comes with a TID
            x->tl0PicIdx = q[len];
            len += 1;
        }
        // The octet is consumed when either flag is set, but a field whose own flag is clear keeps
        // its 0.
        if (x->t || x->k) {
            if (size < len + 1) return nullptr;
            if (x->t) {
                x->tid = ZelUint8(q[len] >> 6);
                x->y = (q[len] >> 5) & 1;
            }
            if (x->k) x->keyIdx = q[len] & 0x1F;
            len += 1;
        }
    }
    x->descriptorLength = len;
    // Clears values left from an earlier packet when the record is reused, since the header is
    // parsed for partition starts only.
    ClearHeader(x);
    if (x->s && x->pid == 0) {
        if (size < len + 3) return nullptr;
        ParseHeader(x, q + len);
    }
    return x;
}

ZelUint32 ZelVp8RtpPayloadDescriptorGetLength(const ZelVp8RtpPayloadDescriptor *x) { return x->descriptorLength; }

ZelVp8RtpPayloadDescriptor *ZelVp8PayloadHeaderRead(ZelVp8RtpPayloadDescriptor *x, const ZelDataBuffer *view)
{
    if (view->data == nullptr || ZelDataBufferGetRemainingReadableBitCount(view) < 24) return nullptr;
    ParseHeader(x, view->data + view->bitPos / 8);
    return x;
}

ZelVp8RtpPayloadDescriptor *ZelVp8PayloadHeaderReadFromBuffer(ZelVp8RtpPayloadDescriptor *x,
                                                             const ZelDataBuffer *buffer)
{
    // Unlike the view variant this ignores the bit position. Both leave the descriptor fields
    // alone.
    if (buffer->data == nullptr || buffer->length < 3) return nullptr;
    ParseHeader(x, buffer->data);
    return x;
}

void ZelVp8PacketTrackerStart(ZelVideoPacketTracker *t, ZelUint16 seq, const ZelVp8RtpPayloadDescriptor *x,
                              ZelBool marker)
{
    Fill(t, t->head, seq, x, marker);
    // A key frame depends on nothing earlier, so its start can serve at once as the completed
    // position.
    if (IsKeyFrameStart(t, t->head, x)) {
        t->completedValid = 1;
        t->lastCompleted = t->head;
        ZelVideoPacketTrackerSetMissingNotNeededBefore(t, t->head);
    } else {
        // The earlier numbers are asked for tentatively, so that the start of the frame can be fetched.
        ZelVideoPacketTrackerMarkTentativeMissingBefore(t, t->head);
    }
}

ZelBool ZelVp8PacketTrackerProcessPacket(ZelVideoPacketTracker *t, ZelUint16 seq, const ZelVp8RtpPayloadDescriptor *x,
                                         ZelBool marker, ZelBool *duplicate)
{
    *duplicate = false;
    // An unmentioned head means that no packet has been placed yet.
    if (t->packetEntries[t->head].state == kUnmentioned) {
        ZelVp8PacketTrackerStart(t, seq, x, marker);
        return true;
    }
    const ZelInt32 m = ZelInt32(t->maxEntries);
    // The signed 16-bit difference survives wrap-around: head 65530 and sequence number 2 give 8,
    // not -65528.
    const ZelInt32 d = ZelInt16(ZelUint16(seq - t->packetEntries[t->head].sequenceNumber));
    ZelUint32 g;
    if (d < 0) {
        // With 64 entries, 63 behind the head still has a slot; 64 behind is reported as a
        // duplicate.
        if (-d > m - 1) {
            *duplicate = true;
            return true;
        }
        g = ZelVideoPacketTrackerIndexOf(t, seq);
        // A late packet in a slot already written off is stored, but skips the consistency and
        // completion steps.
        if (t->packetEntries[g].state == kNotNeeded) {
            Fill(t, g, seq, x, marker);
            return true;
        }
    } else if (d == 0) {
        g = t->head;
    } else {
        if (d > m - 1) {
            // The jump exceeds the window, so tracking starts over from this packet.
            ZelVideoPacketTrackerReset(t, true, false);
            ZelVp8PacketTrackerStart(t, seq, x, marker);
            return true;
        }
        // Head 60 plus 8 in a ring of 64 gives slot 4. The sum is taken in 64 bits before the
        // modulo.
        g = ZelUint32((ZelInt64(t->head) + d) % m);
    }
    const ZelVideoPacketTrackerEntry &ge = t->packetEntries[g];
    if (ge.state == kReceived && ge.sequenceNumber == seq) {
        *duplicate = true;
        return true;
    }
    // Both calls run while the slot still has its old state, before Fill replaces it.
    if (d < 0)
        ZelVideoPacketTrackerSetNotNeeded(t, g, ZEL_VIDEOPACKETTRACKER_PACKETSTATE_Received);
    else if (d > 0)
        ZelVideoPacketTrackerUpdateLastEntry(t, g);
    Fill(t, g, seq, x, marker);
    // A packet without a TID has tid 0 and is checked too. On failure it stays stored, but
    // completion and the needed callbacks are skipped.
    if (x->tid == 0 && !ForwardConsistent(t, g)) return false;
    // Only a key frame newer than the completed position may move it; a late, older one would pull
    // it back.
    if (IsKeyFrameStart(t, g, x) &&
        (!t->completedValid || ZelInt16(ZelUint16(seq - t->packetEntries[t->lastCompleted].sequenceNumber)) > 0)) {
        const bool wasValid = t->completedValid != 0;
        ZelVideoPacketTrackerSetMissingNotNeededBefore(t, g);
        // Runs only for the first completed position, hence the flag saved before completedValid
        // is set.
        if (!wasValid) ZelVideoPacketTrackerConfirmMissingAfter(t, g);
        t->completedValid = 1;
        t->lastCompleted = g;
    }
    ZelVideoPacketTrackerSetRangeNotNeededBackward(t, g);
    ZelVideoPacketTrackerSetRangeNotNeededForward(t, g);
    const ZelBool result = ZelVideoPacketTrackerUpdateLastCompleted(t, g);
    // Callbacks come last, after the range marking and the completed position are up to date.
    ZelVideoPacketTrackerMakeNeededCallbacks(t);
    return result;
}

} // extern "C"
