// The cache walk of the H.264 SVC decoder plug-in: from the last decoded packet (or the newest
// intra frame's start) up to the newest one, every cached packet that the base's admission checks
// let through, FU-A chains once complete, goes to a decode task on the receiver's pool or is
// decoded on the spot; a decode task splits its STAP-A or reassembles its FU-A chain and gives
// each NAL unit to the decoder.
#include <cstring>

#include "Os/ZelLog.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInSteps.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInDispatch"

#define DLOG(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)

namespace {

using Entry = ZelVideoDecoderCacheEntry;
using Plug = ZelH264SvcDecoderPlugIn;

constexpr ZelUint16 kCacheSize = ZEL_VIDEODECODER_CACHE_SIZE;
// An AVC stream stopped at a packet this far behind the newest one asks for an intra frame.
constexpr int kAvcMaxMissing = 4;

// A packet (or FU-A chain) handed to the receiver's pool.
struct ZelSvcDecodeTask {
    Plug *plugIn;
    ZelUint16 first;
    ZelUint8 isLateTl0;
    ZelUint8 isIdrStart;
    ZelUint16 last;
    ZelUint32 length;
};

enum class Walk { Continue, Stop };

unsigned SourceOf(const ZelVideoDecoder *x) { return unsigned(x->ssrc); }
char LayerOf(const Entry *e) { return ZelVideoDecoderLayerChar(e->dLevel); }
char LevelOf(const Entry *e) { return ZelVideoDecoderLevelChar(e); }
const ZelVideoDecoderTimingConfig *TimingOf(const Plug *p) { return &p->config->timing; }

// The FU-A chain's fragments joined: the rebuilt NAL unit header, then every fragment's bytes.
// Nothing is decoded (true) when a fragment left the cache, the chain contradicts its own start
// and end flags, or it outgrows the length summed when it was found.
bool AssembleFragments(Plug *p, const Entry *e, bool late, ZelUint16 last, ZelUint32 length)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    const ZelUint16 first = e->sequenceNumber;
    ZelDataBuffer unit;
    if (ZelDataBufferConstruct(&unit, length, x->allocator) == nullptr) return false;
    unit.length = 0;
    unit.bitPos = 0;
    for (ZelUint16 f = first;; ++f) {
        const Entry *c = ZelVideoDecoderGetCacheEntry(x, f);
        if (!c->isValid || c->sequenceNumber != f || !ZelVideoDecoderCacheEntryHasData(c)) break;
        ZelDataBuffer fragment{};
        ZelBool s = false, end = false;
        ZelUint8 header = 0;
        const bool parsed = ZelH264RtpPacketParseFuA(&c->data, &fragment, &s, &end, &header);
        if (!parsed || bool(s) != (f == first) || bool(end) != (f == last)) {
            DLOG(ZEL_LOGLEVEL_DEBUG,
                 "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u has start or end flags out of place at seq=%d: not decoding.",
                 int(first), int(last), (unsigned long)e->rtpTimestamp, SourceOf(x), int(f));
            if (fragment.impl != nullptr) ZelDataBufferDestruct(&fragment);
            break;
        }
        if (f == first) ZelDataBufferWriteBytes(&unit, &header, 1);
        const unsigned long needed = (unsigned long)unit.length + fragment.length;
        if (needed > length) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is %s %lu bytes: too big for reassembly buffer with size %lu.",
                 int(first), int(last), (unsigned long)c->rtpTimestamp, SourceOf(x), f == last ? "=" : ">=", needed,
                 (unsigned long)length);
            ZelDataBufferDestruct(&fragment);
            break;
        }
        ZelDataBufferWriteBuffer(&unit, &fragment);
        ZelDataBufferDestruct(&fragment);
        if (f == last) {
            unit.bitPos = 0;
            DLOG(ZEL_LOGLEVEL_DEBUG, "Decoding fragmented %c%c NAL unit in RTP packets %d - %d ts %lu from source %u.",
                 LayerOf(e), LevelOf(e), int(first), int(last), (unsigned long)e->rtpTimestamp, SourceOf(x));
            const bool ok = ZelH264SvcDecoderDecodeNalUnit_(p, &unit, e, late);
            ZelVideoDecoderMarkPacketsDecoded(x, first, last);
            ZelDataBufferDestruct(&unit);
            return ok;
        }
    }
    ZelDataBufferDestruct(&unit);
    return true;
}

// The NAL units of entry e (a copy holding its own reference to the payload) to the decoder;
// true when every one decoded.
bool DefragmentAndDecode(Plug *p, const Entry *e, bool late, ZelUint16 last, ZelUint32 length)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    if (e->codecValue == ZEL_H264PACKETTYPE_FuA) return AssembleFragments(p, e, late, last, length);
    if (e->codecValue != ZEL_H264PACKETTYPE_StapA) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "Decoding single %c%c NAL unit in RTP packet %d ts %lu from source %u.", LayerOf(e),
             LevelOf(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, SourceOf(x));
        const bool ok = ZelH264SvcDecoderDecodeNalUnit_(p, &e->data, e, late);
        ZelVideoDecoderMarkPacketDecoded(x, e->sequenceNumber, false);
        return ok;
    }
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstruct(&units, x->allocator);
    if (!ZelH264RtpPacketParseStapA(&e->data, &units)) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error re-parsing STAP-A RTP packet");
        ZelVector_ZelDataBufferDestruct(&units);
        return false;
    }
    DLOG(ZEL_LOGLEVEL_DEBUG, "Decoding %ld aggregated %c%c NAL units in RTP packet %d ts %lu from source %u.",
         long(units.end - units.begin), LayerOf(e), LevelOf(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp,
         SourceOf(x));
    bool ok = true;
    for (const ZelDataBuffer *u = units.begin; ok && u != units.end; ++u) ok = ZelH264SvcDecoderDecodeNalUnit_(p, u, e, late);
    ZelVideoDecoderMarkPacketDecoded(x, e->sequenceNumber, false);
    ZelVector_ZelDataBufferDestruct(&units);
    return ok;
}

// Decodes the slot's packet here; the slot may be purged while the decoder runs, the copy stays.
bool DecodeCopyOf(Plug *p, const Entry *e, bool late, ZelUint16 last, ZelUint32 length)
{
    Entry copy;
    ZelVideoDecoderCacheEntryCopy(&copy, e);
    const bool ok = DefragmentAndDecode(p, &copy, late, last, length);
    ZelVideoDecoderCacheEntryRelease(&copy);
    return ok;
}

void DecoderProcessPacket(void *arg)
{
    auto *t = static_cast<ZelSvcDecodeTask *>(arg);
    Plug *p = t->plugIn;
    ZelVideoDecoder *x = &p->videoDecoder;
    ZelMutexLock(&x->decoderMutex);
    const Entry *e = ZelVideoDecoderGetCacheEntry(x, t->first);
    // The cache may have moved on since the dispatch; a stopping plug-in decodes nothing more.
    if (!x->destructing && e->isValid && e->sequenceNumber == t->first)
        DecodeCopyOf(p, e, t->isLateTl0 != 0, t->last, t->length);
    const bool lastTask = ZelVideoDecoderDecodeTaskEnd(x, t->isIdrStart, t->isLateTl0, TimingOf(p));
    ZelAllocatorDeallocate(x->allocator, t, sizeof *t);
    ZelMutexUnlock(&x->decoderMutex);
    ZelVideoDecoderPostIfLast(x, lastTask);
}

Walk DispatchToDecoder(Plug *p, Entry *e, bool late, ZelUint16 last, ZelUint32 length)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    auto *pool = static_cast<ZelThreadPool *>(ZelClientPlugInHostGetThreadPool(&x->header));
    if (pool == nullptr || ZelThreadPoolGetNumThreads(pool) == 0) {
        e->decodeStarted = 1;
        DecodeCopyOf(p, e, late, last, length);
        return Walk::Continue;
    }
    auto *t = static_cast<ZelSvcDecodeTask *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelSvcDecodeTask)));
    if (t == nullptr) return Walk::Stop;
    const bool idrStart = e->intra && e->layerInfoValid && e->startOfFrame && e->dLevel == 0 && e->qLevel == 0;
    *t = {p, e->sequenceNumber, ZelUint8(late), ZelUint8(idrStart), last, length};
    e->decodeStarted = 1;
    DLOG(ZEL_LOGLEVEL_DEBUG, "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
         LayerOf(e), LevelOf(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, SourceOf(x),
         (unsigned long)x->packetsDecoding);
    ZelVideoDecoderDecodeTaskBegin(x, e, idrStart, late, TimingOf(p));
    if (ZelThreadPoolTryExecute(pool, DecoderProcessPacket, t)) return Walk::Continue;
    DLOG(ZEL_LOGLEVEL_WARNING,
         "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- executing synchronously.",
         LayerOf(e), LevelOf(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, SourceOf(x));
    const bool ok = DecodeCopyOf(p, e, late, last, length);
    // Within a dispatcher task, which is still counted: never the last task.
    ZelVideoDecoderDecodeTaskEnd(x, idrStart, late, TimingOf(p));
    ZelAllocatorDeallocate(x->allocator, t, sizeof *t);
    return ok ? Walk::Continue : Walk::Stop;
}

enum class Chain { Complete, Incomplete, Broken };

// From an FU-A start fragment at s: the chain's end fragment, and the length of the reassembled
// unit (1 for the rebuilt header plus each fragment's payload after its two FU-A bytes).
Chain CheckFragmentation(ZelVideoDecoder *x, const Entry *start, ZelUint16 *last, ZelUint32 *length)
{
    const ZelUint16 s = start->sequenceNumber;
    *length = 1;
    for (ZelUint16 f = s; f != ZelUint16(x->latestReceivedSeq + 1); ++f) {
        const Entry *c = ZelVideoDecoderGetCacheEntry(x, f);
        if (!c->isValid || c->sequenceNumber != f) return Chain::Incomplete;
        if (c->codecValue != ZEL_H264PACKETTYPE_FuA) {
            DLOG(ZEL_LOGLEVEL_WARNING,
                 "Found packet seq=%d ts=%lu from source %u with non-fragment type %s when searching for fragmentation unit %s for seq=%d.",
                 int(f), (unsigned long)c->rtpTimestamp, SourceOf(x), ZelH264PacketTypeGetString(c->codecValue), "end",
                 int(s));
            return Chain::Broken;
        }
        if (!ZelVideoDecoderFragmentMatch(x, start, c, false, "end")) return Chain::Broken;
        *length += c->data.length >= 2 ? c->data.length - 2 : 0;
        if (c->lastFragment) {
            *last = f;
            return Chain::Complete;
        }
    }
    return Chain::Incomplete;
}

// The admission checks of the base, in their order; isLateTl0 comes from them.
Walk CheckDecodable(Plug *p, Entry *e, ZelBool *late, bool *decodable)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    const ZelVideoDecoderTimingConfig *timing = TimingOf(p);
    *decodable = false;
    if (x->currentPacketsDecoding != 0) {
        if (!ZelVideoDecoderCheckCurrentDecode(x, e, late, timing)) return Walk::Stop;
        *decodable = true;
        return Walk::Continue;
    }
    if (!ZelVideoDecoderCheckTl0Index(x, e, timing, true)) return e->tLevel == 0 ? Walk::Stop : Walk::Continue;
    if (!ZelVideoDecoderCheckPacketAge(x, e, timing) || !ZelVideoDecoderCheckTLayer(x, e)) return Walk::Continue;
    if (!ZelVideoDecoderCheckDqLayer(x, e, late, timing)) {
        // An intra packet that came after a newer frame started (a repair too late) can never be
        // decoded; without a new intra frame the stream could stall for good.
        if (e->intra && x->lastDecodedValid && ZelInt32(e->rtpTimestamp - x->currentFrame.timestamp) < 0 &&
            ZelVideoDecoderCacheEntryHasData(e)) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Not decoding %c%c packet seq %d ts %lu from source %u: Intra packet is older than the current frame with ts %lu.  Requesting Intra.",
                 LayerOf(e), LevelOf(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, SourceOf(x),
                 (unsigned long)x->currentFrame.timestamp);
            ZelVideoDecoderCacheEntryRelease(e);
            ZelVideoDecoderSendFir(x);
        }
        return Walk::Continue;
    }
    if (!ZelVideoDecoderCheckIntra(x, e)) return Walk::Stop;
    *decodable = true;
    return Walk::Continue;
}

} // namespace

extern "C" {

void ZelH264SvcDecoderProcessCachedPackets_(ZelH264SvcDecoderPlugIn *p, const ZelVideoDecoderCacheEntry *entry,
                                            ZelUint16 s, ZelBool receivedPacketMode)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    ZelUint16 start = s;
    if (receivedPacketMode) {
        const bool ofDecodingLayer = x->currentPacketsDecoding != 0 && entry->rtpTimestamp == x->decodingTimestamp &&
                                     entry->dLevel == x->decodingDLevel && entry->qLevel == x->decodingQLevel;
        if (!ofDecodingLayer) {
            if (x->lastDecodedValid && ZelSeqLess(ZelUint16(x->lastDecodedSeq + 1), start))
                start = ZelUint16(x->lastDecodedSeq + 1);
            if (x->earliestLateValid && ZelSeqLess(x->earliestLateSeq, start)) start = x->earliestLateSeq;
        }
    } else {
        if (!x->lastDecodedValid) return;
        start = ZelUint16(x->lastDecodedSeq + 1);
        if (x->earliestLateValid && ZelSeqLess(x->earliestLateSeq, start)) start = x->earliestLateSeq;
    }
    if (x->intraStartValid && ZelSeqLess(start, x->intraStartSeq)) start = x->intraStartSeq;
    const ZelUint16 end = x->latestReceivedSeq;
    if (ZelSeqLess(end, start)) return;
    if (ZelUint16(end - start) >= kCacheSize) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  Requesting Intra and marking decoder as needing an I.",
             int(start), int(end), (unsigned long)kCacheSize, SourceOf(x));
        ZelVideoDecoderSendFir(x);
        x->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
    }
    if (receivedPacketMode)
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
             int(entry->sequenceNumber), SourceOf(x), int(start), int(end));
    else
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received decoder wakeup signal for source %u; processing packets from %d to %d.",
             SourceOf(x), int(start), int(end));
    ZelUint16 at = start;
    bool stopped = false;
    for (;; ++at) {
        Entry *e = ZelVideoDecoderGetCacheEntry(x, at);
        Walk next = Walk::Continue;
        if (!e->isValid || e->sequenceNumber != at) {
            // A gap: an SVC stream goes on with what does not need the missing packet; an AVC
            // stream cannot.
            next = p->isAvc ? Walk::Stop : Walk::Continue;
        } else if (!e->decodeStarted && ZelVideoDecoderCacheEntryHasData(e) &&
                   (e->codecValue != ZEL_H264PACKETTYPE_FuA || e->firstFragment)) {
            ZelUint16 last = at;
            ZelUint32 length = 0;
            Chain chain = Chain::Complete;
            if (e->codecValue == ZEL_H264PACKETTYPE_FuA) chain = CheckFragmentation(x, e, &last, &length);
            if (chain == Chain::Incomplete) {
                DLOG(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                     LayerOf(e), LevelOf(e), (unsigned long)e->rtpTimestamp, SourceOf(x), int(at));
            } else if (chain == Chain::Broken) {
                DLOG(ZEL_LOGLEVEL_INFO, "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                     LayerOf(e), LevelOf(e), (unsigned long)e->rtpTimestamp, SourceOf(x), int(at),
                     e->tLevel == 0 ? "requesting Intra" : "ignoring");
                if (e->tLevel == 0) ZelVideoDecoderSendFir(x);
            } else {
                ZelBool late = false;
                bool decodable = false;
                next = CheckDecodable(p, e, &late, &decodable);
                if (decodable) next = DispatchToDecoder(p, e, late != 0, last, length);
            }
        }
        if (next == Walk::Stop) {
            stopped = true;
            break;
        }
        if (at == end) break;
    }
    if (stopped && p->isAvc && int(ZelUint16(end - at)) > kAvcMaxMissing) {
        DLOG(ZEL_LOGLEVEL_INFO, "Seq %d failed/missing, more than %d from latest seq %d for AVC source %u.  Requesting Intra.",
             int(at), kAvcMaxMissing, int(end), SourceOf(x));
        ZelVideoDecoderSendFir(x);
    }
}

} // extern "C"
