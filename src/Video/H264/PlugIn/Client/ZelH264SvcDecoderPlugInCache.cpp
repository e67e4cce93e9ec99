// The dispatcher task of the H.264 SVC decoder plug-in: a received packet is validated (layer
// information, payload structure), placed in the receive cache by sequence number, the start of
// processing kept at the newest intra frame, an FU-A fragment traced back to its chain's start,
// and the cache walked from there.
#include <cstdio>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInSteps.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

// Runs one queued packet through validation and the receive cache, holding decoderMutex from start
// to end. The payload is checked and labelled first, then written to the slot of its sequence
// number, and the intra start point is moved if the packet calls for it. An FU-A fragment is
// followed back to its chain's start. Whatever the outcome, the cache is walked once per packet:
// from a given start if the packet is usable, otherwise without an entry. The record is released
// and the task ended before the lock is let go.
#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInCache"

#define DLOG(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)

namespace {

using Entry = ZelVideoDecoderCacheEntry;
using Plug = ZelH264SvcDecoderPlugIn;

constexpr ZelUint16 kCacheSize = ZEL_VIDEODECODER_CACHE_SIZE;
// Fillers for packets without running indices. Both values also fit in the real index fields, so
// hasRunningIndices has to be asked, never the index itself.
constexpr ZelUint16 kNoIdrPicId = 65535;
constexpr ZelUint8 kNoTl0PicIdx = 255;

unsigned SourceOf(const ZelVideoDecoder *x) { return unsigned(x->ssrc); }

// What validation learnt of a packet: its layers, its structure and its running indices.
struct CacheLabels {
    // Zero in all three is the base layer at the lowest temporal level, which is also what a
    // packet without layer information is taken for.
    ZelUint8 tLevel = 0, dLevel = 0, qLevel = 0;
    bool hasLayerInfo = false;
    ZelH264PacketType type = ZEL_H264PACKETTYPE_Unknown;
    bool hasRunningIndices = false, frameStart = false, frameEnd = false;
    ZelUint16 idrPicId = kNoIdrPicId;
    ZelUint8 tl0PicIdx = kNoTl0PicIdx;
    bool fuStart = false, fuEnd = false;
};

// Cached means only that nothing speaks against the packet so far; the entry is written later, in
// ValidateAndCache. Any other value ends in the same branch there.
enum class Verdict { Cached, Dropped, Discarded };

// The aggregated units of a STAP-A: a PACSI unit in first place gives the running indices, every
// other unit must be a single NAL unit. Nothing but Dropped/Discarded/Cached are used as results.
Verdict ValidateStapA(ZelVideoDecoder *x, const ZelDataBuffer *payload, ZelUint16 seq, ZelUint32 ts, CacheLabels *l)
{
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstruct(&units, x->allocator);
    // The result is collected here instead of returned at once, so that every way out destructs
    // the vector of units.
    Verdict v = Verdict::Cached;
    if (!ZelH264RtpPacketParseStapA(payload, &units)) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: did not parse.", int(seq),
             (unsigned long)ts, SourceOf(x));
        v = Verdict::Discarded;
    }
    long index = 0;
    // The first unacceptable unit ends the loop and costs the whole packet, not just that unit.
    for (const ZelDataBuffer *u = units.begin; v == Verdict::Cached && u != units.end; ++u, ++index) {
        const ZelH264PacketType type = ZelH264RtpPacketGetType(u);
        // A PACSI in any later place falls to the type check below and gets the packet discarded.
        if (index == 0 && type == ZEL_H264PACKETTYPE_Pacsi) {
            ZelH264SvcPacsi pacsi;
            ZelH264SvcPacsiConstruct(&pacsi, x->allocator);
            if (ZelH264SvcRtpPacketParsePacsi(&pacsi, u, x->allocator) == nullptr) {
                DLOG(ZEL_LOGLEVEL_INFO, "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: PACSI in NAL 0 did not parse.",
                     int(seq), (unsigned long)ts, SourceOf(x));
                v = Verdict::Discarded;
            } else if (pacsi.Y) {
                // Only a PACSI with Y set fills the labels. One without it is accepted, but the
                // packet then counts as having no running indices and no known frame bounds.
                l->hasRunningIndices = true;
                l->frameStart = pacsi.S != 0;
                l->frameEnd = pacsi.E != 0;
                l->tl0PicIdx = pacsi.TL0PICIDX;
                l->idrPicId = pacsi.IDRPICID;
            }
            ZelH264SvcPacsiDestruct(&pacsi);
        } else if (type != ZEL_H264PACKETTYPE_SingleVclNalUnit && type != ZEL_H264PACKETTYPE_SingleNonVclNalUnit) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: NAL %ld is unsupported SVC packet type %d (nal[0]=0x%x).",
                 int(seq), (unsigned long)ts, SourceOf(x), index, int(type), u->length != 0 ? unsigned(u->data[0]) : 0u);
            v = Verdict::Discarded;
        }
    }
    ZelVector_ZelDataBufferDestruct(&units);
    return v;
}

Verdict ValidateFuA(ZelVideoDecoder *x, const ZelDataBuffer *payload, ZelUint16 seq, ZelUint32 ts, CacheLabels *l)
{
    ZelDataBuffer fragment{};
    ZelBool start = false, end = false;
    ZelUint8 nalHeader = 0;
    const bool parsed = ZelH264RtpPacketParseFuA(payload, &fragment, &start, &end, &nalHeader);
    // The fragment's bytes aren't needed here, as parsing serves only to check the structure and
    // get the flags. The impl test covers a parse that failed before constructing the fragment.
    if (fragment.impl != nullptr) ZelDataBufferDestruct(&fragment);
    if (!parsed) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: did not parse.", int(seq),
             (unsigned long)ts, SourceOf(x));
        return Verdict::Discarded;
    }
    // A unit that starts and ends in one packet isn't fragmented, and the payload format doesn't
    // allow sending it as an FU-A.
    if (start && end) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarding FU-A packet seq=%d ts=%lu from source %u: had both start and end set.", int(seq),
             (unsigned long)ts, SourceOf(x));
        return Verdict::Discarded;
    }
    const int nalType = nalHeader & 0x1f;
    // The type is that of the reassembled unit. A header of 0x65 gives 5 and passes; 0x7c gives
    // 28, itself an FU-A, and is refused, as are 0 and the other types above 23.
    if (nalType < 1 || nalType > 23) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: packet is fragmentation of unsupported SVC packet type %d (nalHeader=0x%x).",
             int(seq), (unsigned long)ts, SourceOf(x), nalType, unsigned(nalHeader));
        return Verdict::Discarded;
    }
    // A middle fragment leaves both flags false.
    l->fuStart = start != 0;
    l->fuEnd = end != 0;
    return Verdict::Cached;
}

Verdict ClassifyAndValidateSvcPayload(ZelVideoDecoder *x, const ZelDataBuffer *payload, ZelUint16 seq, ZelUint32 ts,
                                      CacheLabels *l)
{
    // Has to come first, because the default branch below reads payload->data[0] for its message.
    if (payload->length == 0) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarding RTP packet seq=%d ts=%lu from source %u: packet has zero-length payload.",
             int(seq), (unsigned long)ts, SourceOf(x));
        return Verdict::Discarded;
    }
    l->type = ZelH264RtpPacketGetType(payload);
    switch (l->type) {
    case ZEL_H264PACKETTYPE_SingleVclNalUnit:
    // A single NAL unit needs no further check and leaves the flags and indices at their defaults.
    case ZEL_H264PACKETTYPE_SingleNonVclNalUnit: return Verdict::Cached;
    case ZEL_H264PACKETTYPE_StapA: return ValidateStapA(x, payload, seq, ts, l);
    case ZEL_H264PACKETTYPE_FuA: return ValidateFuA(x, payload, seq, ts, l);
    default:
        DLOG(ZEL_LOGLEVEL_INFO,
             "Discarding RTP packet seq=%d ts=%lu from source %u: packet has unsupported SVC packet type %s (%d) (payload[0]=0x%x).",
             int(seq), (unsigned long)ts, SourceOf(x), ZelH264PacketTypeGetString(l->type), int(l->type),
             unsigned(payload->data[0]));
        return Verdict::Discarded;
    }
}

void LogReceivedPacket(ZelVideoDecoder *x, const Entry *e)
{
    // Leaves before any text is built, since this runs for each cached packet.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelH264SvcDecoderPlugInGetLogCategory())) return;
    // The longest text, "idr=65535 tl0=255 ", has 18 characters and a terminator, so 32 bytes hold
    // it.
    char indices[32] = "";
    if (e->tl0PicIdxValid)
        std::snprintf(indices, sizeof indices, "idr=%u tl0=%u ", unsigned(e->idrPicId), unsigned(e->tl0PicIdx));
    const char *bounds = "";
    if (e->frameBoundariesValid)
        bounds = e->startOfFrame ? (e->endOfFrame ? "(S, E) " : "(S) ") : (e->endOfFrame ? "(E) " : "");
    const char *fragment = "";
    if (e->codecValue == ZEL_H264PACKETTYPE_FuA) fragment = e->firstFragment ? " (start)" : (e->lastFragment ? " (end)" : "");
    DLOG(ZEL_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u: %s%s.",
         ZelVideoDecoderLayerChar(e->dLevel), ZelVideoDecoderLevelChar(e), int(e->sequenceNumber), indices, bounds,
         (unsigned long)e->rtpTimestamp, (unsigned long)e->data.length, SourceOf(x),
         ZelH264PacketTypeGetString(e->codecValue), fragment);
}

// Processing never starts before the newest intra frame's first packet.
void UpdateStartPoint(ZelVideoDecoder *x, const Entry *e)
{
    const ZelUint16 seq = e->sequenceNumber;
    // With running indices the PACSI's S bit marks the frame's first packet exactly, so the start
    // can be set without comparing timestamps. It only moves forward: an intra frame older than
    // the present start changes nothing.
    if (e->dLevel == 0 && e->qLevel == 0 && e->intra && e->tl0PicIdxValid && e->startOfFrame) {
        if (!x->intraStartValid || ZelSeqLess(x->intraStartSeq, seq)) {
            x->intraStartSeq = seq;
            x->intraStartValid = 1;
        }
        // A packet held back from before this intra frame needn't be returned to any more.
        if (x->earliestLateValid && ZelSeqLess(x->earliestLateSeq, seq)) x->earliestLateValid = 0;
        return;
    }
    // Intra packets with running indices that don't begin a base layer frame stop here. What goes
    // on has no S bit, so the frame's first packet is worked out from timestamps below.
    if (!e->intra || e->tl0PicIdxValid) return;
    if (!x->intraStartValid) {
        x->intraStartSeq = seq;
        x->intraStartValid = 1;
        return;
    }
    // The slot can be read as the start packet's because ValidateAndCache forgets a start point
    // that is a whole cache or more behind, before a newer packet could be written over it.
    const Entry *s = ZelVideoDecoderGetCacheEntry(x, x->intraStartSeq);
    if (s->rtpTimestamp == e->rtpTimestamp) {
        // If the start is 105 and packet 103 arrives with the same timestamp, the start moves back
        // to 103; packet 106 of that frame would leave it alone.
        if (ZelSeqLess(seq, x->intraStartSeq)) x->intraStartSeq = seq; // an earlier packet of the same frame
    } else if (ZelSeqLess(x->intraStartSeq, seq)) {
        // With the start at 103, intra packet 110 with another timestamp moves it to 110. A late
        // one at 90 belongs to an older frame and is passed over.
        x->intraStartSeq = seq; // a newer intra frame
    }
}

// The cache entry of the packet, or null when it was dropped or discarded.
Entry *ValidateAndCache(Plug *p, ZelSvcReceivedPacket *r)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    const ZelUint16 seq = r->header.sequenceNumber;
    const ZelUint32 ts = r->header.timestamp;
    const ZelDataBuffer *payload = &r->payload;
    if (payload->impl == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return nullptr;
    }
    CacheLabels l;
    Verdict v = Verdict::Cached;
    bool forceIntraRequest = false;
    l.hasLayerInfo = ZelH264SvcRtpPacketGetLayerInfo(payload, &l.tLevel, &l.dLevel, &l.qLevel) != 0;
    if (!l.hasLayerInfo) {
        DLOG(ZEL_LOGLEVEL_INFO, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.", int(seq),
             (unsigned long)ts, SourceOf(x));
        // Level 0 also means that if this packet fails a later check, an intra picture is
        // requested.
        l.tLevel = l.dLevel = l.qLevel = 0;
    } else if (r->isIntra && l.tLevel != 0) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarding RTP packet seq=%d ts=%lu from source %u: Intra packet temporal level %d != 0",
             int(seq), (unsigned long)ts, SourceOf(x), int(l.tLevel));
        v = Verdict::Discarded;
        // Without this flag the nonzero temporal level would keep the failure branch below from
        // requesting an intra picture.
        forceIntraRequest = true;
    } else if (l.tLevel > ZEL_H264SVCDEC_MAX_TLEVEL) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)",
             int(seq), (unsigned long)ts, SourceOf(x), int(l.tLevel), ZEL_H264SVCDEC_MAX_TLEVEL);
        // Returns directly, past the failure branch, so such a packet never causes an intra
        // request.
        return nullptr;
    }
    if (v == Verdict::Cached) v = ClassifyAndValidateSvcPayload(x, payload, seq, ts, &l);
    Entry *e = ZelVideoDecoderGetCacheEntry(x, seq);
    // Sequence numbers a cache size apart share a slot, so a valid entry is a duplicate only if
    // its number is the same too. A duplicate leaves the entry as it is and requests nothing.
    if (v == Verdict::Cached && e->isValid && e->sequenceNumber == seq) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received retransmission of RTP seq %d from source %u; ignoring.", int(seq), SourceOf(x));
        return nullptr;
    }
    // The window is checked before the slot is emptied: a packet too old for the cache must not
    // take the slot of the newer packet it shares.
    if (v == Verdict::Cached &&
        !ZelVideoDecoderUpdateCachePosition(x, e, seq, ts, r->isIntra, ZelH264SvcDecoderResetCodecFrame_,
                                            ZelH264SvcDecoderPlugInGetLogCategory()))
        v = Verdict::Discarded;
    if (v != Verdict::Cached) {
        // A discarded packet at temporal level 2, say, goes without a request, while one at level
        // 0 asks for a new intra picture, as later frames build on that level.
        if (l.tLevel == 0 || forceIntraRequest) {
            DLOG(ZEL_LOGLEVEL_INFO, "Discarded %c0 packet %d from source %u due to validation failure: requesting Intra.",
                 ZelVideoDecoderLayerChar(l.dLevel), int(seq), SourceOf(x));
            ZelVideoDecoderSendFir(x);
        }
        return nullptr;
    }
    // The start point is forgotten once the stream is a whole cache past it (not when a packet from
    // before it arrives late).
    if (x->intraStartValid && !ZelSeqLess(seq, x->intraStartSeq) && ZelUint16(seq - x->intraStartSeq) >= kCacheSize)
        x->intraStartValid = 0;
    // Set for anything above the base layer, be it in spatial or in quality level.
    const ZelUint8 enhancement = l.dLevel != 0 || l.qLevel != 0 ? 1 : 0;
    // The frame bounds come from the PACSI, so they are passed only along with running indices;
    // otherwise a false flag would look like a known "not the start".
    ZelVideoDecoderCacheEntrySet(e, payload, ts, seq, r->isIntra, l.idrPicId, l.tl0PicIdx, l.hasRunningIndices, l.type,
                                 l.tLevel, l.dLevel, l.qLevel, l.hasLayerInfo, enhancement, 0, r->header.marker,
                                 l.hasRunningIndices && l.frameStart, l.hasRunningIndices && l.frameEnd,
                                 l.hasRunningIndices, 0, l.fuStart, l.fuEnd, r->receiveTime);
    // Works on the entry, not the record, so it has to follow the write above.
    UpdateStartPoint(x, e);
    LogReceivedPacket(x, e);
    return e;
}

// NotArrived means the chain may still be completed by a late packet, so the fragment is kept
// waiting. Error means the chain can't be followed, which at temporal level 0 leads to an intra
// request.
enum class FirstFragment { Found, NotArrived, Error };

// Walks back from an FU-A fragment to its chain's start fragment.
FirstFragment FindFirstFragment(ZelVideoDecoder *x, const Entry *e, ZelUint16 *start)
{
    // The walk begins at the fragment itself, so a start fragment finds itself at once. The 16-bit
    // casts carry it across the wrap: with the latest at 2, the numbers 1, 0, 65535 lie at
    // distances 1, 2, 3. It ends when the distance reaches the cache size.
    for (ZelUint16 s = e->sequenceNumber; ZelUint16(x->latestReceivedSeq - s) < kCacheSize; --s) {
        const Entry *c = ZelVideoDecoderGetCacheEntry(x, s);
        // The slot may still hold a packet from an earlier round of the cache, so its number is
        // compared as well.
        if (!c->isValid || c->sequenceNumber != s) return FirstFragment::NotArrived;
        // Another packet type before any start fragment means the chain is broken, and waiting
        // wouldn't mend it.
        if (c->codecValue != ZEL_H264PACKETTYPE_FuA) {
            DLOG(ZEL_LOGLEVEL_WARNING,
                 "Found packet seq=%d ts=%lu from source %u with non-fragment type %s when searching for fragmentation unit %s for seq=%d.",
                 int(s), (unsigned long)c->rtpTimestamp, SourceOf(x), ZelH264PacketTypeGetString(c->codecValue), "start",
                 int(e->sequenceNumber));
            return FirstFragment::Error;
        }
        // Only a chain's first fragment shows an SVC unit's idr_flag: the intra flags may differ.
        if (!ZelVideoDecoderFragmentMatch(x, e, c, false, "start")) return FirstFragment::Error;
        if (c->firstFragment) {
            *start = s;
            return FirstFragment::Found;
        }
    }
    DLOG(ZEL_LOGLEVEL_INFO,
         "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) when searching for fragementation unit start before seq=%d.",
         int(e->sequenceNumber), SourceOf(x), int(x->latestReceivedSeq), (unsigned long)kCacheSize, int(e->sequenceNumber));
    return FirstFragment::Error;
}

} // namespace

extern "C" {

void ZelH264SvcDecoderProcessReceivedPacket_(void *record)
{
    auto *r = static_cast<ZelSvcReceivedPacket *>(record);
    Plug *p = r->plugIn;
    ZelVideoDecoder *x = &p->videoDecoder;
    // Held until the task has ended, because the cache, the start point and the task counts are
    // shared with other tasks.
    ZelMutexLock(&x->decoderMutex);
    // The packet is no longer waiting in the queue. The test keeps the count from going below
    // zero.
    if (r->isIntra && x->outstandingIntraTasks != 0) --x->outstandingIntraTasks;
    Entry *e = ValidateAndCache(p, r);
    if (e == nullptr) {
        // The cache is still walked when the packet gave no entry. The last argument is false
        // whenever no start is given, and the 0 is then just a filler.
        ZelH264SvcDecoderProcessCachedPackets_(p, nullptr, 0, false);
    } else if (e->codecValue != ZEL_H264PACKETTYPE_FuA) {
        ZEL_ASSERT_TEXT(e->isValid, "entry->isValid", "ProcessReceivedPacket", FILE_);
        ZelH264SvcDecoderProcessCachedPackets_(p, e, e->sequenceNumber, true);
    } else {
        ZelUint16 start = e->sequenceNumber;
        const FirstFragment found = FindFirstFragment(x, e, &start);
        if (found == FirstFragment::Found) {
            // With 20 as the start fragment and 21 and 22 following, the arrival of 22 walks back
            // to 20 and processing begins there. If 21 is missing, 22 stays cached, and the later
            // arrival of 21 finds 20 in its turn.
            ZelH264SvcDecoderProcessCachedPackets_(p, e, start, true);
        } else {
            if (found == FirstFragment::NotArrived) {
                DLOG(ZEL_LOGLEVEL_DEBUG, "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
                     ZelVideoDecoderLayerChar(e->dLevel), ZelVideoDecoderLevelChar(e), (unsigned long)e->rtpTimestamp,
                     SourceOf(x), int(e->sequenceNumber));
            } else {
                DLOG(ZEL_LOGLEVEL_INFO, "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                     ZelVideoDecoderLayerChar(e->dLevel), ZelVideoDecoderLevelChar(e), (unsigned long)e->rtpTimestamp,
                     SourceOf(x), int(e->sequenceNumber), e->tLevel == 0 ? "requesting Intra" : "ignoring");
                // A lost slice at a higher temporal level is let go without a request.
                if (e->tLevel == 0) ZelVideoDecoderSendFir(x);
            }
            ZelH264SvcDecoderProcessCachedPackets_(p, nullptr, 0, false);
        }
    }
    // Has to come before the task is ended, since releasing the record uses the plug-in's
    // allocator and destruction waits only for tasks that haven't ended.
    ZelH264SvcDecoderReleaseReceivedPacket_(r);
    // Whether this was the last task is settled under the lock and kept in a local, as the count
    // may change once the lock is open.
    const bool last = ZelVideoDecoderEndTask(x);
    ZelMutexUnlock(&x->decoderMutex);
    // Comes after the unlock, because a waiting destructor may go on from here and take the mutex
    // with it. Nothing may touch the object after this call.
    ZelVideoDecoderPostIfLast(x, last);
}

} // extern "C"
