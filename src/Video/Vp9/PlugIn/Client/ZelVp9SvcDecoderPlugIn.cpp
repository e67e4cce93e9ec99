/*
 * Turns received VP9 RTP packets into decoded pictures for display. The decode entry point parses
 * the payload descriptor, feeds the loss tracker and queues a copy of the packet; a task then
 * checks it, stores it in a cache indexed by sequence number and scans that cache for complete
 * units whose references are decoded. Such units are joined and decoded on the host's thread pool
 * or in place, and the outcome updates the frame state, triggers display and starts further scans.
 * Tasks share the cache, reference records and layer state under the decoder mutex, which is let
 * go around the codec's decode call.
 */
#include "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn.h"

#include <cstdio>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

#define FILE_ "Video/Vp9/PlugIn/Client/ZelVp9SvcDecoderPlugIn"

#define DLOG(level, ...) ZEL_LOG((level), ZelVp9SvcDecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)
#define NLOG(level, ...) ZEL_LOG((level), ZelVp9SvcDecoderPlugInGetNackLogCategory(), FILE_, __VA_ARGS__)

namespace {

using Entry = ZelVideoDecoderCacheEntry;
using Plug = ZelVp9SvcDecoderPlugIn;
using Descriptor = ZelVp9RtpPayloadDescriptor;

// Also the length of refInfo, which is indexed by sequence number modulo this size. Two numbers
// this far apart share a slot, so a reader has to compare the stored number before it trusts an
// entry.
constexpr ZelUint16 kCacheSize = ZEL_VIDEODECODER_CACHE_SIZE;
// A packet above this temporal level is dropped without an intra request.
constexpr ZelUint8 kMaxTLevel = 7;
// Zero bytes written behind an assembled unit. They are part of the allocation but not of the
// unit's length.
constexpr ZelUint32 kZeroTail = 512;

// The plug-in's timing: packets 150 ms, frames 0.5 s (sources of type 2) or 1 s, at most 180000
// samples per second displayed for more than 3 frames in a row, no repeated concealment.
constexpr ZelVideoDecoderTimingConfig kTiming = {150000000, 500000000, 1000000000, 1, 180000, 3, 0};

// A unit handed to the decoding pool.
struct DispatchTask {
    Plug *object;
    // The task finds its cache entry again by this number, because the slot may have been refilled
    // by the time the task runs.
    ZelUint16 firstSeq;
    ZelUint8 lateTl0;
    ZelUint8 idrStart;
    ZelUint16 lastSeq;
    ZelUint32 sizeEstimate;
};

// The cast holds only while the base decoder lies at the very start of the plug-in object.
Plug *Of(ZelVideoDecoder *x) { return reinterpret_cast<Plug *>(x); }

// Older than latestReceivedSeq by at least the cache size.
bool TooOld(const ZelVideoDecoder *d, ZelUint16 seq)
{
    // The distance is taken in 16 bits and so survives a wrap: latest 3 and seq 65533 are 6 apart.
    // The order test comes first because a newer packet would otherwise look ancient: latest 5 and
    // seq 6 give 65535.
    return ZelSeqLess(seq, d->latestReceivedSeq) && ZelUint16(d->latestReceivedSeq - seq) >= kCacheSize;
}

char LayerChar(const Entry *e) { return ZelVideoDecoderLayerChar(e->dLevel); }
char LevelChar(const Entry *e) { return ZelVideoDecoderLevelChar(e); }
unsigned Ssrc(const ZelVideoDecoder *d) { return unsigned(d->ssrc); }
// May be null; dispatching then decodes on the calling thread.
ZelThreadPool *HostPool(ZelVideoDecoder *d) { return static_cast<ZelThreadPool *>(ZelClientPlugInHostGetThreadPool(&d->header)); }

// Declared ahead because the receive task starts a scan, and a scan leads through decoding back to
// the wakeup task.
void ProcessCachedPackets(Plug *p, Entry *entry, ZelUint16 firstSeq, bool found);
void ProcessWakeup(void *arg);

// ---- Receiving --------------------------------------------------------------------------------

void SvcPacketNeeded(ZelVideoPacketTracker *t, ZelUint16 seq)
{
    // The plug-in hands itself to the tracker as context when it constructs it, which is what
    // makes this cast valid.
    Plug *p = static_cast<Plug *>(t->context);
    ZelVideoDecoderPacketNeeded(&p->videoDecoder, seq, "VP9", ZelVp9SvcDecoderPlugInGetNackLogCategory());
}

void SvcPacketNotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
{
    Plug *p = static_cast<Plug *>(t->context);
    ZelVideoDecoderPacketNotNeeded(&p->videoDecoder, seq, reason, ZelVideoPacketTrackerReasonGetString(reason), "VP9",
                                   ZelVp9SvcDecoderPlugInGetNackLogCategory());
}

// Frees a packet record whose header and payload are both constructed. The receive task calls it
// when it is done, and the queueing code calls it when the queue refuses the record.
void ReleasePacketInfo(ZelVideoDecoder *d, ZelVp9SvcDecoderPacketInfo *info)
{
    ZelRtpHeaderDestruct(&info->header);
    ZelDataBufferDestruct(&info->payload);
    ZelAllocatorDeallocate(d->allocator, info, sizeof *info);
}

void ResetCodecFrame(ZelVideoDecoder *x) { (void)Of(x)->decoderCalls->frameReset(&Of(x)->decoder); }

void LogReceivedPacket(ZelVideoDecoder *d, const Entry *e)
{
    // Leaves early so that the text is not formatted for a log level that is off.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelVp9SvcDecoderPlugInGetLogCategory())) return;
    const char *se = e->startOfFrame ? (e->endOfFrame ? "(S, E) " : "(S) ") : (e->endOfFrame ? "(E) " : "");
    // The longest text, "tl0=255 ", takes 8 characters and a terminator, so 16 bytes are enough.
    char tl0[16] = "";
    if (e->tl0PicIdxValid) std::snprintf(tl0, sizeof tl0, "tl0=%u ", unsigned(e->tl0PicIdx));
    DLOG(ZEL_LOGLEVEL_DEBUG, "Received %c%c RTP packet seq=%d %s %sts=%lu length=%lu from source %u.", LayerChar(e),
         LevelChar(e), int(e->sequenceNumber), se, tl0, (unsigned long)e->rtpTimestamp, (unsigned long)e->data.length,
         Ssrc(d));
}

// Looks for the first fragment of the entry's unit, walking back from it. Sets *found and
// *firstSeq when it is there; false when the search failed (a fragment that does not match).
bool FindFirstFragment(ZelVideoDecoder *d, Entry *e, ZelUint16 *firstSeq, bool *found)
{
    *found = false;
    ZEL_ASSERT_TEXT(e->isValid, "entry->isValid", "ProcessReceivedPacket", FILE_);
    const ZelUint16 seq = e->sequenceNumber;
    if (TooOld(d, seq)) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) when searching for fragementation unit start before seq=%d.",
             int(seq), Ssrc(d), int(d->latestReceivedSeq), (unsigned long)kCacheSize, int(seq));
        return false;
    }
    // The 16-bit counter steps from 0 to 65535, so a unit that straddles the wrap is found as
    // well.
    for (ZelUint16 s = seq;; --s) {
        // The distance to the newest number grows by one per step, which bounds the walk by the
        // cache size even if no first fragment turns up.
        if (ZelUint16(d->latestReceivedSeq - s) >= kCacheSize) break;
        Entry *c = ZelVideoDecoderGetCacheEntry(d, s);
        if (s != seq) {
            // A gap is not an error. The missing fragment may still arrive, so the search ends
            // with *found false and a true result, and the packet stays cached.
            if (!c->isValid || c->sequenceNumber != s) break;
            if (!ZelVideoDecoderFragmentMatch(d, e, c, false, "start")) return false;
        }
        // Tested after the match check, so that the start of a foreign unit is not taken for this
        // one. A unit that fits in one packet ends the walk here on the first step.
        if (c->firstFragment) {
            *firstSeq = s;
            *found = true;
            return true;
        }
    }
    DLOG(ZEL_LOGLEVEL_DEBUG, "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
         LayerChar(e), LevelChar(e), (unsigned long)e->rtpTimestamp, Ssrc(d), int(seq));
    return true;
}

// Task for one received packet, run under the decoder mutex from the checks to the scan. The loop
// body runs once and serves to give the checks a common exit, where the outcome may become an
// intra request. The scan also runs for a dropped packet, with a null entry, and the packet record
// is freed on every path.
void ValidateAndCache(void *arg)
{
    auto *info = static_cast<ZelVp9SvcDecoderPacketInfo *>(arg);
    Plug *p = info->object;
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelMutexLock(&d->decoderMutex);
    const Descriptor &s = info->descriptor;
    const bool intra = !s.interPicturePredicted;
    // Counted down whether or not the packet proves usable; the zero test keeps the count from
    // going below zero.
    if (intra && d->outstandingIntraTasks != 0) --d->outstandingIntraTasks;
    const ZelUint32 ts = info->header.timestamp;
    const ZelUint16 seq = info->header.sequenceNumber;
    const bool L = s.layerIdPresent;
    // Without layer information the packet counts as temporal level 0 of spatial layer 0 with no
    // dependency on a lower layer.
    const ZelUint8 tid = L ? s.tId : 0, sid = L ? s.sId : 0, dep = L ? ZelUint8(s.interLayerDependency) : 0;
    // TL0PICIDX is only sent in non-flexible mode; a flexible stream's packets carry none.
    const bool tl0Valid = L && !s.flexibleMode;
    const ZelUint8 tl0 = tl0Valid ? s.tl0PicIdx : 0;
    // The marker for a missing picture ID later switches off both the reference check and the
    // bookkeeping of decoded pictures for this packet.
    const ZelUint16 pid = s.pictureIdPresent ? s.pictureId : ZelUint16(ZEL_VP9SVCDEC_NO_PICTURE_ID);
    Entry *cached = nullptr;
    ZelUint16 firstSeq = seq;
    bool found = false;
    // kFinish ends without an intra request, kIntraRequest asks for one, and kValidationFailure is
    // turned into one of these two after the loop, depending on the temporal level.
    enum { kFinish, kIntraRequest, kValidationFailure } exit = kFinish;
    do {
        if (info->payload.impl == nullptr) {
            DLOG(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
            break;
        }
        if (!L)
            DLOG(ZEL_LOGLEVEL_INFO, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.",
                 int(seq), (unsigned long)ts, Ssrc(d));
        // An intra picture is accepted at temporal level 0 alone. The contradiction makes the
        // packet unusable, and as an intra picture is lost with it, a new one is requested.
        if (tid != 0 && intra) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Discarding RTP packet seq=%d ts=%lu from source %u: intra packet temporal level %d != 0", int(seq),
                 (unsigned long)ts, Ssrc(d), int(tid));
            exit = kIntraRequest;
            break;
        }
        if (tid > kMaxTLevel) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)",
                 int(seq), (unsigned long)ts, Ssrc(d), int(tid), int(kMaxTLevel));
            break;
        }
        Entry *e = ZelVideoDecoderGetCacheEntry(d, seq);
        // The first copy is kept, because the entry may already be part of a unit that is being
        // decoded. A valid entry with another number is merely an older packet that shares the
        // slot.
        if (e->isValid && e->sequenceNumber == seq) {
            DLOG(ZEL_LOGLEVEL_DEBUG, "Received retransmission of RTP seq %d from source %u; ignoring.", int(seq), Ssrc(d));
            break;
        }
        if (!ZelVideoDecoderUpdateCachePosition(d, e, seq, ts, intra, ResetCodecFrame, ZelVp9SvcDecoderPlugInGetLogCategory())) {
            exit = kValidationFailure;
            break;
        }
        // The start and end marks are passed twice because here the fragmented unit is one spatial
        // layer's frame, so frame bounds and fragment bounds coincide.
        ZelVideoDecoderCacheEntrySet(e, &info->payload, ts, seq, intra, 0, tl0, tl0Valid, 0, tid, sid, 0, L, 0, dep,
                                     info->header.marker, s.startOfFrame, s.endOfFrame, 1, ZEL_VIDEODECODER_NO_SS_INDEX,
                                     s.startOfFrame, s.endOfFrame, info->arrivalTime);
        if (s.scalabilityStructurePresent) {
            if (tid != 0) {
                DLOG(ZEL_LOGLEVEL_WARNING,
                     "Invalid bitstream, SS data present when tLevel != 0. Ignoring the SS data for RTP packet seq=%d ts=%lu from source %u",
                     int(seq), (unsigned long)ts, Ssrc(d));
            } else if (p->currentSs == &p->ssRing[p->ssWriteIndex]) {
                // The writer has caught up with the structure the reference check is using.
                // Writing here would change that structure under pictures that still depend on it.
                DLOG(ZEL_LOGLEVEL_INFO,
                     "Too many outstanding SS data! RTP packet seq=%d ts=%lu from source %u: more than %d SS data in the queue",
                     int(seq), (unsigned long)ts, Ssrc(d), ZEL_VP9SVCDEC_SS_RING_SIZE);
                // The packet is dropped: its structure cannot be kept.
                ZelVideoDecoderCacheEntryRelease(e);
                // With the entry invalid and cached still null, the scan below neither finds this
                // packet nor starts from it.
                e->isValid = 0;
                exit = kIntraRequest;
                break;
            } else {
                ZelVp9SvcDecoderSsData &ss = p->ssRing[p->ssWriteIndex];
                ss.pictureId = pid;
                ss.gofSize = s.gofSize;
                for (ZelUint32 i = 0; i < s.gofSize && i < ZEL_VP9_MAX_PICS_IN_GOF; ++i) {
                    // Cut to the array's capacity, so that the copy loop below stays within
                    // pIdDiffs.
                    const ZelUint8 n = s.numRefsInGof[i] <= ZEL_VP9_MAX_REF_PICS ? s.numRefsInGof[i] : ZelUint8(ZEL_VP9_MAX_REF_PICS);
                    ss.numRefsInGof[i] = n;
                    for (ZelUint8 r = 0; r < n; ++r) ss.pIdDiffs[i][r] = s.pIdDiffsInGof[i][r];
                }
                // The structure is just stored here. It becomes current when the scan reaches this
                // entry, so units earlier in sequence order are still checked against the previous
                // one.
                e->ssIndex = p->ssWriteIndex;
                p->ssWriteIndex = ZelUint8((p->ssWriteIndex + 1) % ZEL_VP9SVCDEC_SS_RING_SIZE);
            }
        }
        cached = e;
        // Written after the entry was accepted, so a duplicate or a refused packet does not
        // disturb the record already in this slot.
        ZelVp9SvcDecoderRefInfo &r = p->refInfo[seq % kCacheSize];
        r.pictureId = pid;
        r.pictureIdMax = s.pictureIdMax;
        // Zero references tells the later check to derive them from the current scalability
        // structure. Just inter packets in flexible mode with a picture ID bring their own list.
        r.numRefs = 0;
        if (!intra && s.flexibleMode && s.pictureIdPresent) {
            ZelUint8 n = s.numRefs;
            if (n > ZEL_VP9_MAX_REF_PICS) {
                DLOG(ZEL_LOGLEVEL_ERROR,
                     "Invalid bitstream, number of ref pics specified is too large (%d) - for RTP packet seq=%d ts=%lu from source %u",
                     int(n), int(seq), (unsigned long)ts, Ssrc(d));
                n = ZEL_VP9_MAX_REF_PICS;
            }
            for (ZelUint8 i = 0; i < n; ++i) r.pIdDiffs[i] = s.pIdDiffs[i];
            r.numRefs = n;
        }
        // Remembers the newest start of an intra picture in the lowest spatial layer, where the
        // scan may jump to. The order test keeps a reordered older packet from moving the mark
        // back.
        if (intra && s.startOfFrame && sid == 0 && (!d->intraStartValid || ZelSeqLess(d->intraStartSeq, seq))) {
            d->intraStartSeq = seq;
            d->intraStartValid = 1;
        }
        LogReceivedPacket(d, e);
        // A failed search leaves found false. The packet remains in the cache, and the scan then
        // starts behind the last decoded packet instead.
        if (!FindFirstFragment(d, e, &firstSeq, &found)) {
            DLOG(ZEL_LOGLEVEL_INFO, "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                 LayerChar(e), LevelChar(e), (unsigned long)ts, Ssrc(d), int(seq),
                 e->tLevel != 0 ? "ignoring" : "requesting Intra");
            if (e->tLevel == 0) ZelVideoDecoderSendFir(d);
        }
    } while (false);
    // A packet that could not be placed in the cache is worth an intra request at temporal level
    // 0; at a higher level it is let go.
    if (exit == kValidationFailure) exit = tid == 0 ? kIntraRequest : kFinish;
    if (exit == kIntraRequest) {
        DLOG(ZEL_LOGLEVEL_INFO, "Discarded L0 packet %d from source %u due to validation failure: requesting intra.",
             int(seq), Ssrc(d));
        ZelVideoDecoderSendFir(d);
    }
    ProcessCachedPackets(p, cached, firstSeq, found);
    ReleasePacketInfo(d, info);
    // Whether this was the last task is settled under the mutex, but the post follows the unlock,
    // so that a woken waiter does not meet a mutex still held here. Nothing may touch the decoder
    // after the post.
    const bool last = ZelVideoDecoderEndTask(d);
    ZelMutexUnlock(&d->decoderMutex);
    ZelVideoDecoderPostIfLast(d, last);
}

// Packs a received packet into a record for the receive task. The result is false when the record
// cannot be made or queued, and what was allocated for it is then freed here.
bool ProcessPacket(Plug *p, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    auto *info = static_cast<ZelVp9SvcDecoderPacketInfo *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelVp9SvcDecoderPacketInfo)));
    if (info == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error allocating received packet info");
        return false;
    }
    info->object = p;
    // The task needs its own copy, since the next packet is parsed into the same lastDescriptor,
    // possibly before the task has run.
    ZelVp9RtpPayloadDescriptorAssign(&info->descriptor, &p->lastDescriptor);
    if (ZelRtpHeaderConstructCopy(&info->header, header) == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error copying RTP header");
        // Neither header nor payload is constructed at this point, so the bare memory is freed
        // instead of calling ReleasePacketInfo.
        ZelAllocatorDeallocate(d->allocator, info, sizeof *info);
        return false;
    }
    ZelDataBufferConstructCopy(&info->payload, payload);
    // Taken before queueing, so time spent waiting in the queue counts towards the packet's age.
    info->arrivalTime = ZelTimeGetCurrentMonotonicTime();
    const bool intra = !p->lastDescriptor.interPicturePredicted;
    // The pending request is cleared on arrival of an intra packet, before validation. If the
    // packet then fails, the receive task asks again.
    if (intra) ZelClientPlugInHostClearFir(&d->header);
    // On success the record belongs to the task and must not be touched here any more.
    if (ZelVideoDecoderQueueReceivedPacket(d, ValidateAndCache, info, intra, ZelVp9SvcDecoderPlugInGetLogCategory()))
        return true;
    ReleasePacketInfo(d, info);
    return false;
}

// ---- Decoding and display ---------------------------------------------------------------------

ZelInt32 GetCodecFrame(ZelVideoDecoder *x, ZelUint32 layer, ZelVideoFrame *frame, ZelDecodedImageInfo *info, ZelBool *more)
{
    // Interpolated pictures are not asked for (the decoder's interpolation stays off), so one
    // picture is taken per call.
    ZelBool interpolated = false;
    *more = false;
    return Of(x)->decoderCalls->getVideoFrame(&Of(x)->decoder, layer, frame, info, &interpolated);
}

const char *CodecStatusText(ZelInt32 status) { return ZelVp9GetErrorString(status); }

// The decoded sizes of the active layers; VP9 pictures have no cropping and square pixels.
void CodecLayerSizes(ZelVideoDecoder *x, ZelUint32 *widths, ZelUint32 *heights, ZelUint32 *, ZelUint32 *, ZelUint32 *,
                     ZelUint32 *)
{
    // Entries beyond the active layers are left as the caller set them, and the four cropping and
    // aspect outputs are not written.
    for (ZelInt32 i = 0; i < x->layersActive && i < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS; ++i) {
        widths[i] = Of(x)->decoderCalls->getSLyrWidth(&Of(x)->decoder, ZelUint32(i));
        heights[i] = Of(x)->decoderCalls->getSLyrHeight(&Of(x)->decoder, ZelUint32(i));
    }
}

// The shared display code reaches the codec through these callbacks. They are matched by position,
// so their order has to follow the structure.
const ZelVideoDecoderCodecOutput kOutput = {ResetCodecFrame, GetCodecFrame, CodecStatusText, CodecLayerSizes};

void DisplayOrResetCurrentFrame(Plug *p)
{
    ZelVideoDecoderDisplayOrResetCurrentFrame(&p->videoDecoder, &kOutput, &kTiming, ZelVp9SvcDecoderPlugInGetLogCategory());
}

void WakeupDispatcher(Plug *p)
{
    ZelVideoDecoderWakeupDispatcher(&p->videoDecoder, ProcessWakeup, ZelVp9SvcDecoderPlugInGetLogCategory());
}

// Takes the stream's layer layout from the scalability structure in the unit's first descriptor;
// without one, or with zero layers, the old layout stands. The temporal levels get identical
// lists: two spatial layers give the pairs (0, 0) and (1, 0) at each level.
void UpdateLayerInfo(ZelVideoDecoder *d, const Descriptor &first)
{
    if (!first.scalabilityStructurePresent || first.numSLyrs == 0) return;
    const ZelUint32 n = first.numSLyrs <= ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS ? first.numSLyrs : ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS;
    d->numSpatialLayers = n;
    d->numTLevels = ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS;
    for (ZelUint32 i = 0; i < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS; ++i) {
        // A size that was not sent is stored as 0 instead of keeping a value from an earlier
        // structure.
        const bool known = first.resolutionPresent && i < n;
        d->spatial[i].width = known ? first.widths[i] : 0;
        d->spatial[i].height = known ? first.heights[i] : 0;
        d->spatial[i].frameInterval = 0;
    }
    for (auto &level : d->levels) {
        level.count = n;
        for (ZelUint32 i = 0; i < n; ++i) {
            level.pairs[i][0] = ZelUint8(i);
            level.pairs[i][1] = 0;
        }
    }
    DLOG(ZEL_LOGLEVEL_DEBUG, "Layer info updated for source %u: %lu temporal layers, %lu total S layers for TL0.", Ssrc(d),
         (unsigned long)d->numTLevels, (unsigned long)n);
}

// Assembles the unit's payloads behind their descriptors into *unit (with 512 zero bytes after
// them). 1: assembled; 0: nothing to decode (a fragment gone, too short or the unit too big);
// -1: no buffer.
int AssembleFragments(ZelVideoDecoder *d, const Entry *e, ZelUint16 last, ZelDataBuffer *unit, Descriptor *first,
                      bool *completes)
{
    // Descriptor lengths found by the first pass and reused by the second. Static storage keeps
    // the array off the stack, and one array per thread keeps decoding threads apart.
    static thread_local ZelUint16 sizes[kCacheSize];
    Descriptor dsc;
    // Summed in 64 bits, so that the size check below sees the true total and not a wrapped one.
    ZelUint64 total = 0;
    ZelUint32 count = 0;
    for (ZelUint16 f = e->sequenceNumber;; ++f) {
        const Entry *c = ZelVideoDecoderGetCacheEntry(d, f);
        // The scan saw a complete unit, but a pool task runs later and the slots may have been
        // reused since, so the fragments are checked again. The count test protects the sizes
        // array.
        if (!c->isValid || c->sequenceNumber != f || !ZelVideoDecoderCacheEntryHasData(c) || count == kCacheSize) return 0;
        // The caller reads the scalability structure from the first fragment's descriptor; those
        // of later fragments are needed just for their length.
        Descriptor *into = f == e->sequenceNumber ? first : &dsc;
        if (ZelVp9RtpPayloadDescriptorReadFromDataBuffer(into, &c->data, 0, c->data.length) == nullptr) return 0;
        const ZelUint32 size = ZelUint32(ZelVp9RtpPayloadDescriptorGetLength(into));
        if (size > c->data.length) return 0;
        sizes[count++] = ZelUint16(size);
        // Payload without its descriptor: a 1200 byte packet with a 3 byte descriptor adds 1197.
        total += c->data.length - size;
        // The RTP marker ends a whole picture, not a layer. The last fragment of a lower spatial
        // layer therefore leaves *completes false, and display waits for the layers above.
        if (f == last) {
            *completes = c->marker != 0;
            break;
        }
    }
    if (total + kZeroTail > ZelUint64(ZelUint32(-1))) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is >= %lu bytes: too big for reassembly buffer with size %lu.",
             int(e->sequenceNumber), int(last), (unsigned long)e->rtpTimestamp, Ssrc(d), (unsigned long)total,
             (unsigned long)(ZelUint32(-1) - kZeroTail));
        return 0;
    }
    // The unit is constructed on this path alone. After a result of 0 or -1 the caller has nothing
    // to destruct.
    if (ZelDataBufferConstruct(unit, ZelSizeT(total + kZeroTail), d->allocator) == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Unable to construct assembly buffer for VP9 RTP packet");
        return -1;
    }
    ZelUint8 *out = unit->data;
    ZelUint32 i = 0;
    // The second pass visits the same entries without checking them again, which holds because the
    // mutex is not released between the passes.
    for (ZelUint16 f = e->sequenceNumber;; ++f, ++i) {
        const Entry *c = ZelVideoDecoderGetCacheEntry(d, f);
        const ZelUint32 n = c->data.length - sizes[i];
        std::memcpy(out, c->data.data + sizes[i], n);
        out += n;
        if (f == last) break;
    }
    std::memset(out, 0, kZeroTail);
    unit->length = ZelUint(total);
    return 1;
}

// Marks the picture decoded in the decoded picture IDs of its layer, when it has a picture ID.
void UpdateDecodedPIdInfo(Plug *p, const Entry *e, const ZelVp9SvcDecoderRefInfo &ri)
{
    if (ri.pictureId == ZEL_VP9SVCDEC_NO_PICTURE_ID) return;
    ZelVp9SvcDecoderPlugInUpdateDecodedPId(p, e->dLevel, e->intra, ri.pictureId, ri.pictureIdMax);
}

// Decodes a copy of the unit's first cache entry; the decoder mutex is held but for the decoder
// call. False after a decode failure or without an assembly buffer.
bool DefragmentAndDecode(Plug *p, const Entry *e, ZelVp9SvcDecoderRefInfo ri, bool late, ZelUint16 last)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelDataBuffer unit;
    Descriptor first;
    bool completes = false;
    // An incomplete or oversized unit counts as success, since the codec was not touched. A
    // missing buffer is reported as a failure.
    const int assembled = AssembleFragments(d, e, last, &unit, &first, &completes);
    if (assembled < 0) return false;
    if (assembled == 0) return true;
    const ZelUint32 ts = e->rtpTimestamp;
    const unsigned long length = unit.length;
    DLOG(ZEL_LOGLEVEL_DEBUG, "Decoding assembled %c%c frame unit (len %lu) in RTP packets %d - %d ts %lu from source %u.",
         LayerChar(e), LevelChar(e), length, int(e->sequenceNumber), int(last), (unsigned long)ts, Ssrc(d));
    UpdateLayerInfo(d, first);
    ZEL_ASSERT_TEXT(!(late && e->tLevel != 0), "!(isLateTl0 && entry->tLevel != 0)", "DefragmentAndDecode", FILE_);
    // The first unit with a new timestamp pushes out the previous picture before the code below
    // overwrites its state. A late base level unit belongs to an older picture and must not do
    // that.
    if (d->lastDecodedValid && d->frameHasDecodedLayer && !late && ts != d->currentFrame.timestamp)
        DisplayOrResetCurrentFrame(p);
    if (!late) {
        const bool changed = d->currentFrame.timestamp != ts;
        d->currentFrame.timestamp = ts;
        d->currentFrame.intra = e->intra;
        d->currentFrame.tLevel = e->tLevel;
        // Reset on a new timestamp only, so the second spatial layer of a picture keeps the count
        // the first one left.
        if (changed) d->currentFrame.layersCompleted = d->currentFrame.layersRendered = 0;
    }
    // Base level progress is kept apart from currentFrame, because a late base level unit may
    // complete while a newer picture is current.
    if (e->tLevel == 0 && d->tl0Frame.timestamp != ts) {
        d->tl0Frame.timestamp = ts;
        d->tl0Frame.layersCompleted = 0;
    }
    // Recorded before decoding, so a unit the codec rejects is in the recording too.
    if (d->recordingWriter != nullptr) {
        ZelVideoDecoderEvent ev{};
        ev.kind = ZEL_VIDEODECODEREVENT_CodedUnit;
        ev.unit = &unit;
        ev.intra = e->intra;
        ev.spatialLayer = e->dLevel;
        ev.temporalLevel = e->tLevel;
        ev.sequenceNumber = e->sequenceNumber;
        ev.timestamp = ts;
        ZelVideoDecoderWriteEvent(d, &ev);
    }
    ZelUint32 decodedLayers = 0;
    // Released so that packets can be received and cached during the decode. Other tasks may
    // change the shared state meanwhile, which is why the caller passes copies of the entry and
    // its references and why the frame state is compared again below.
    ZelMutexUnlock(&d->decoderMutex);
    const ZelInt32 status = p->decoderCalls->decode(&p->decoder, &unit, ts, e->tLevel, e->dLevel, &decodedLayers);
    ZelMutexLock(&d->decoderMutex);
    bool result = true;
    if (status != ZEL_VP9_STATUS_Ok) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Decode %c%c source %u length %lu RTP seq %u ts %lu failed: %s (Err #%d).", LayerChar(e),
             LevelChar(e), Ssrc(d), length, unsigned(e->sequenceNumber), (unsigned long)ts, ZelVp9GetErrorString(status),
             int(status));
        if (!e->intra && e->tLevel > 0) {
            DLOG(ZEL_LOGLEVEL_INFO, "Marking source %u as needing a temporal level %d frame.", Ssrc(d), int(e->tLevel - 1));
            // A failed unit at level 2 marks level 1 as needed, so the stream can go on without an
            // intra picture. Failures at level 0 or in an intra unit take the other branch and
            // request one.
            d->neededTLevel = ZelUint32(e->tLevel - 1);
        } else {
            DLOG(ZEL_LOGLEVEL_INFO, "Requesting Intra and marking source %u as needing an I.", Ssrc(d));
            d->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
            ZelVideoDecoderSendFir(d);
        }
        result = false;
    } else {
        // Layers complete once this one is done: spatial layer 1 makes 2.
        const ZelUint32 c = ZelUint32(e->dLevel) + 1;
        DLOG(ZEL_LOGLEVEL_INFO, "Decode %c%c source %u length %lu RTP seq %u timestamp %lu succeeded: layer %d complete.",
             LayerChar(e), LevelChar(e), Ssrc(d), length, unsigned(e->sequenceNumber), (unsigned long)ts, int(c));
        // Moves forward only. Units may finish out of order, and stepping back would make the next
        // scan begin too early.
        if (!d->lastDecodedValid || ZelSeqLess(d->lastDecodedSeq, e->sequenceNumber)) {
            d->lastDecodedSeq = e->sequenceNumber;
            d->lastDecodedValid = 1;
        }
        bool race = false;
        // A higher layer of the same picture may have finished while the mutex was released. If
        // layer 0 ends here with c = 1 and layersRendered is already 2, updating would turn the
        // count back.
        if (!late && d->currentFrame.timestamp == ts && d->currentFrame.layersRendered > c) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Skipping state update following decoding for %c%c source %u length %lu RTP seq %u timestamp %lu, due to race: frame completed %d layers, %d layers completed when this decode finished.",
                 LayerChar(e), LevelChar(e), Ssrc(d), length, unsigned(e->sequenceNumber), (unsigned long)ts,
                 int(d->currentFrame.layersRendered), int(c));
            race = true;
        } else if (late && d->tl0Frame.timestamp == ts && d->tl0Frame.layersCompleted > c) {
            DLOG(ZEL_LOGLEVEL_INFO,
                 "Skipping state update following decoding for late %c%c source %u length %lu RTP seq %u timestamp %lu, due to race: TL0 frame completed %d layers, %d layers completed when this decode finished.",
                 LayerChar(e), LevelChar(e), Ssrc(d), length, unsigned(e->sequenceNumber), (unsigned long)ts,
                 int(d->tl0Frame.layersCompleted), int(c));
            race = true;
        }
        if (!race) {
            // A late unit leaves the current picture's counters and the needed level alone; it
            // contributes to the base level state below.
            if (!late) {
                d->frameHasDecodedLayer = 1;
                d->currentFrame.layersCompleted = d->currentFrame.layersRendered = c;
                d->neededTLevel = ZEL_VIDEODECODER_NEED_NOTHING;
            }
            if (e->tLevel == 0) {
                auto &t = d->tl0Info[e->dLevel % ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS];
                if (e->tl0PicIdxValid) {
                    t.idrPicId = e->idrPicId;
                    t.tl0PicIdx = e->tl0PicIdx;
                    t.valid = 1;
                } else if (!(d->tl0Frame.timestamp == ts && d->tl0Frame.layersCompleted != e->dLevel)) {
                    // Without an index the layer's record is dropped, except when the base frame
                    // has this timestamp and its completed count differs from this layer. For
                    // layer 1, a count of 1 clears the record and a count of 0 keeps it.
                    t.valid = 0;
                }
                // Has to follow the test above, which compares against the count before this unit.
                d->tl0Frame.layersCompleted = c;
            }
            if (e->intra) {
                if (d->layersActive != ZelInt8(c))
                    DLOG(ZEL_LOGLEVEL_DEBUG, "I frame of source %u has decoded %d layers; setting %d layers active (was %d).",
                         Ssrc(d), int(c), int(c), int(d->layersActive));
                // An intra picture defines how many layers are active, and the number rises with
                // each of its layers as it is decoded.
                d->layersActive = ZelInt8(c);
            }
            if (!late && completes) {
                // The marker closed a base level picture, so its highest decoded layer is also the
                // number of layers to expect from now on.
                if (e->tLevel == 0) d->layersActive = d->layersExpected = ZelInt8(c);
                // Display comes before the wakeup, so the scan it leads to finds the finished
                // picture already dealt with.
                DisplayOrResetCurrentFrame(p);
                WakeupDispatcher(p);
            }
            UpdateDecodedPIdInfo(p, e, ri);
        }
    }
    // Done after a codec error too, so both outcomes leave the unit's packets marked as dealt
    // with.
    ZelVideoDecoderMarkPacketsDecoded(d, e->sequenceNumber, last);
    ZelDataBufferDestruct(&unit);
    return result;
}

// Pool task for one dispatched unit. It looks the entry up again and works on a copy, because
// decoding releases the mutex. The end call runs even when the decoder is being destroyed or the
// entry is gone, as it has to balance the begin call made at dispatch.
void DecoderProcessPacket(void *arg)
{
    auto *t = static_cast<DispatchTask *>(arg);
    Plug *p = t->object;
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelMutexLock(&d->decoderMutex);
    if (!d->destructing) {
        const Entry *e = ZelVideoDecoderGetCacheEntry(d, t->firstSeq);
        if (e->isValid && e->sequenceNumber == t->firstSeq) {
            Entry copy = *e;
            DefragmentAndDecode(p, &copy, p->refInfo[t->firstSeq % kCacheSize], t->lateTl0 != 0, t->lastSeq);
        }
    }
    const bool last = ZelVideoDecoderDecodeTaskEnd(d, t->idrStart, t->lateTl0, &kTiming);
    // Freed after the end call has read the task's flags, and before the unlock and post, after
    // which the decoder may no longer exist.
    ZelAllocatorDeallocate(d->allocator, t, sizeof *t);
    ZelMutexUnlock(&d->decoderMutex);
    ZelVideoDecoderPostIfLast(d, last);
}

void ProcessWakeup(void *arg)
{
    Plug *p = static_cast<Plug *>(arg);
    ZelVideoDecoder *d = &p->videoDecoder;
    ZelMutexLock(&d->decoderMutex);
    // A scan without a new packet starts behind the last decoded one, so before the first
    // successful decode there is nothing to do.
    if (d->lastDecodedValid) ProcessCachedPackets(p, nullptr, 0, false);
    const bool last = ZelVideoDecoderEndTask(d);
    ZelMutexUnlock(&d->decoderMutex);
    ZelVideoDecoderPostIfLast(d, last);
}

// Tells the scan whether to go on to the next sequence number or to end, for instance because a
// base level reference is missing.
enum class Next { Continue, Stop };

// The reference check of a unit that is about to be dispatched: every picture it refers to must be
// decoded in its spatial layer.
bool ReferencesDecoded(Plug *p, Entry *e, Next *next)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    if (e->intra) return true;
    const ZelVp9SvcDecoderRefInfo &r = p->refInfo[e->sequenceNumber % kCacheSize];
    // Without a picture ID the references cannot be worked out, so the unit is let through and the
    // codec decides.
    if (r.pictureId == ZEL_VP9SVCDEC_NO_PICTURE_ID) return true;
    const ZelUint8 *diffs = nullptr;
    ZelUint8 n = 0;
    bool flexible = false;
    if (r.numRefs > 0) {
        diffs = r.pIdDiffs;
        n = r.numRefs;
        flexible = true;
    } else if (p->currentSs != nullptr && p->currentSs->gofSize > 0) {
        ZelVp9SvcDecoderSsData &ss = *p->currentSs;
        // Places the picture in the group, allowing for one wrap of the picture ID. With a maximum
        // of 127, a base of 126 and picture 1 the position is 129; in a group of 4 the index is
        // (129 - 126) % 4 = 3.
        ZelUint32 position = r.pictureId;
        if (r.pictureId < ss.pictureId) position += ZelUint32(r.pictureIdMax) + 1;
        const ZelUint32 index = (position - ss.pictureId) % ss.gofSize;
        // The base moves along with each new group, so the distance stays short and one wrap
        // correction is enough.
        if (index == 0) ss.pictureId = r.pictureId;
        diffs = ss.pIdDiffs[index];
        n = ss.numRefsInGof[index];
    }
    // With no references listed the loop does not run and the unit passes.
    for (ZelUint8 i = 0; i < n; ++i) {
        const ZelUint16 diff = diffs[i];
        // Steps back across the wrap: picture 2 with a difference of 5 and a maximum of 127 refers
        // to 2 + 127 + 1 - 5 = 125.
        const ZelUint32 ref = r.pictureId >= diff ? ZelUint32(r.pictureId - diff) : ZelUint32(r.pictureId) + r.pictureIdMax + 1 - diff;
        if (p->decodedPIds[e->dLevel % ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS][ref % ZEL_VP9SVCDEC_PID_FLAGS]) continue;
        DLOG(ZEL_LOGLEVEL_DEBUG,
             "Not decoding %c%c packet RTP seq %d ts %lu from source %u -- the required ref pic with PID = %d (PIDDIFF = %d) is not decoded (in %s mode).",
             LayerChar(e), LevelChar(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, Ssrc(d), int(ref),
             int(diff), flexible ? "flexible" : "non-flexible");
        // Later pictures build on a base level unit, so a missing reference there ends the scan
        // and requests an intra picture. A higher level unit can be given up by itself, and the
        // scan goes on.
        if (e->tLevel == 0) {
            ZelVideoDecoderSendFir(d);
            *next = Next::Stop;
        } else {
            ZelVideoDecoderCacheEntryRelease(e);
            *next = Next::Continue;
        }
        return false;
    }
    return true;
}

// Hands a complete unit to the decoder: on the receiver's pool when it has threads, else here.
Next DispatchToDecoder(Plug *p, Entry *e, bool late, ZelUint16 last, ZelUint32 sizeEstimate)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    // The jump mark has served its purpose once a unit is dispatched; later scans continue from
    // the last decoded packet.
    d->intraStartValid = 0;
    DLOG(ZEL_LOGLEVEL_DEBUG, "Now dispatching to decoder %c%c packet RTP seq %d ts %lu from source %u -- gof IDX = %d, tl = %d, idr = %d",
         LayerChar(e), LevelChar(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, Ssrc(d), int(e->ssIndex),
         int(e->tLevel), int(e->intra));
    // True for an intra unit that can be decoded without a lower spatial layer. The same value has
    // to reach the begin and the end call of the decode task.
    const bool idrStart = e->intra && e->layerInfoValid && e->startOfFrame && (e->dLevel == 0 || !e->interLayerDependency);
    ZelThreadPool *pool = HostPool(d);
    // With no worker threads the unit is decoded right here, without the begin and end bookkeeping
    // of pool tasks. The result is not used, so the scan continues after a failure.
    if (pool == nullptr || ZelThreadPoolGetNumThreads(pool) == 0) {
        e->decodeStarted = 1;
        // A copy is needed because decoding releases the mutex, and the cache slot can then be
        // given to another packet.
        const Entry copy = *e;
        DefragmentAndDecode(p, &copy, p->refInfo[copy.sequenceNumber % kCacheSize], late, last);
        return Next::Continue;
    }
    auto *t = static_cast<DispatchTask *>(ZelAllocatorAllocate(d->allocator, sizeof(DispatchTask)));
    // Returns before decodeStarted is set, so a later scan can still pick the unit up.
    if (t == nullptr) return Next::Stop;
    // Set while the mutex is held and before the pool sees the task, so another scan cannot
    // dispatch the same unit again.
    e->decodeStarted = 1;
    DLOG(ZEL_LOGLEVEL_DEBUG, "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
         LayerChar(e), LevelChar(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, Ssrc(d),
         (unsigned long)d->packetsDecoding);
    // Booked before the task is handed over. If the pool refuses it, the end call further down
    // settles the account.
    ZelVideoDecoderDecodeTaskBegin(d, e, idrStart, late, &kTiming);
    *t = {p, e->sequenceNumber, ZelUint8(late), ZelUint8(idrStart), last, sizeEstimate};
    if (ZelThreadPoolTryExecute(pool, DecoderProcessPacket, t)) return Next::Continue;
    DLOG(ZEL_LOGLEVEL_WARNING,
         "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- executing synchronously.",
         LayerChar(e), LevelChar(e), int(e->sequenceNumber), (unsigned long)e->rtpTimestamp, Ssrc(d));
    // The refused task record still belongs to this function. The unit is decoded on this thread
    // instead, and here a failure ends the scan.
    const Entry copy = *e;
    const bool ok = DefragmentAndDecode(p, &copy, p->refInfo[copy.sequenceNumber % kCacheSize], late, last);
    ZelVideoDecoderDecodeTaskEnd(d, idrStart, late, &kTiming);
    ZelAllocatorDeallocate(d->allocator, t, sizeof *t);
    return ok ? Next::Continue : Next::Stop;
}

// Walks the cache up to the newest packet and dispatches the complete units that pass the checks.
// It runs under the decoder mutex, which decoding in place releases for a while. The scan starts
// at the new packet's unit or behind the last decoded packet, and may skip ahead to a waiting
// intra picture.
void ProcessCachedPackets(Plug *p, Entry *entry, ZelUint16 firstSeq, bool found)
{
    ZelVideoDecoder *d = &p->videoDecoder;
    const ZelUint16 end = d->latestReceivedSeq;
    ZelUint16 start;
    if (entry != nullptr && found) {
        start = firstSeq;
        const bool ofDecodingUnit = d->currentPacketsDecoding != 0 && d->decodingTimestamp == entry->rtpTimestamp &&
                                    d->decodingDLevel == entry->dLevel;
        // Units that wait between the last decoded packet and this one get their turn first: with
        // 100 decoded last and a new unit at 105, the scan starts at 101. A packet of the layer
        // frame now being decoded is exempt and starts at its own unit.
        if (!ofDecodingUnit && d->lastDecodedValid && ZelSeqLess(ZelUint16(d->lastDecodedSeq + 1), start))
            start = ZelUint16(d->lastDecodedSeq + 1);
    } else {
        // Nothing has been decoded and no unit start is known, so there is no place to begin.
        if (!d->lastDecodedValid) return;
        start = ZelUint16(d->lastDecodedSeq + 1);
    }
    // An intra picture does not depend on what came before, so waiting for older gaps is
    // pointless: start 101 with an intra start at 120 becomes 120.
    if (d->intraStartValid && ZelSeqLess(start, d->intraStartSeq)) start = d->intraStartSeq;
    // Happens when the newest packet is also the last decoded one: start is then end + 1.
    if (ZelSeqLess(end, start)) return;
    if (ZelUint16(end - start) >= kCacheSize) {
        DLOG(ZEL_LOGLEVEL_INFO,
             "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  Requesting Intra and marking decoder as needing an I.",
             int(start), int(end), (unsigned long)kCacheSize, Ssrc(d));
        ZelVideoDecoderSendFir(d);
        // The scan still runs after this. Entries are compared with the number looked for, so
        // slots that hold other packets are passed over.
        d->neededTLevel = ZEL_VIDEODECODER_NEED_INTRA;
    }
    if (entry != nullptr)
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
             int(entry->sequenceNumber), Ssrc(d), int(start), int(end));
    else
        DLOG(ZEL_LOGLEVEL_DEBUG, "Received decoder wakeup signal for source %u; processing packets from %d to %d.", Ssrc(d),
             int(start), int(end));
    // The end is included and tested at the bottom, which also handles a wrap: from 65534 to 1 the
    // loop visits four numbers. Packets that arrive while a decode has the mutex released are left
    // to their own scan.
    for (ZelUint16 s = start;; ++s) {
        Entry *e = ZelVideoDecoderGetCacheEntry(d, s);
        // A unit is tried from its first fragment only, and not again once its decode has started.
        const bool candidate = e->isValid && e->sequenceNumber == s && !e->decodeStarted &&
                               ZelVideoDecoderCacheEntryHasData(e) && e->firstFragment;
        if (candidate) {
            // CheckFragmentation: the unit's last fragment, with nothing missing or foreign between.
            ZelUint32 size = 1;
            ZelUint16 last = s;
            enum { kMissing, kMismatch, kComplete } unit = kMissing;
            for (ZelUint16 f = s;; ++f) {
                Entry *c = ZelVideoDecoderGetCacheEntry(d, f);
                // A gap leaves the state at kMissing. The unit stays cached, and a later scan
                // tries it again when the fragment has arrived.
                if (!c->isValid || c->sequenceNumber != f) break;
                if (!ZelVideoDecoderFragmentMatch(d, e, c, false, "end")) {
                    unit = kMismatch;
                    break;
                }
                // A payload shorter than 2 bytes counts as 0, since the unsigned subtraction would
                // wrap.
                size += c->data.length >= 2 ? c->data.length - 2 : 0;
                if (c->lastFragment) {
                    last = f;
                    unit = kComplete;
                    break;
                }
                // The newest packet is reached without a last fragment. The outer loop then passes
                // the remaining fragments, as none of them is the first of a unit.
                if (f == end) break;
            }
            bool dispatch = false;
            if (unit == kMissing) {
                DLOG(ZEL_LOGLEVEL_DEBUG, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
                     LayerChar(e), LevelChar(e), (unsigned long)e->rtpTimestamp, Ssrc(d), int(s));
            } else if (unit == kMismatch) {
                DLOG(ZEL_LOGLEVEL_INFO, "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                     LayerChar(e), LevelChar(e), (unsigned long)e->rtpTimestamp, Ssrc(d), int(s),
                     e->tLevel != 0 ? "ignoring" : "requesting Intra");
                if (e->tLevel == 0) ZelVideoDecoderSendFir(d);
            } else {
                // ProcessCachedPacket: the generic checks, then the references.
                ZelBool late = false;
                Next next = Next::Continue;
                if (d->currentPacketsDecoding != 0) {
                    // While another unit is decoding, this check alone decides whether the unit
                    // may run beside it. A refusal ends the scan, and the wakeup after a finished
                    // picture starts a new one.
                    if (!ZelVideoDecoderCheckCurrentDecode(d, e, &late, &kTiming)) break;
                    dispatch = true;
                } else if (!ZelVideoDecoderCheckTl0Index(d, e, &kTiming, false)) {
                    // A base level unit that fails the index check blocks what follows it; a
                    // higher level unit is simply passed over.
                    if (e->tLevel == 0) break;
                } else if (ZelVideoDecoderCheckPacketAge(d, e, &kTiming) && ZelVideoDecoderCheckTLayer(d, e) &&
                           ZelVideoDecoderCheckDqLayer(d, e, &late, &kTiming)) {
                    // The checks before this one skip the unit and let the scan go on, whereas a
                    // failure here ends it.
                    if (!ZelVideoDecoderCheckIntra(d, e)) break;
                    // The unit's structure becomes current before the reference check reads it,
                    // and the ring slot used until now is open to the writer again.
                    if (e->ssIndex < ZEL_VP9SVCDEC_SS_RING_SIZE) p->currentSs = &p->ssRing[e->ssIndex];
                    if (ReferencesDecoded(p, e, &next))
                        dispatch = true;
                    else if (next == Next::Stop)
                        break;
                }
                // Decoding in place releases the mutex, so the cache may have changed on return.
                // The loop therefore looks the next entry up afresh.
                if (dispatch && DispatchToDecoder(p, e, late, last, size) == Next::Stop) break;
            }
        }
        if (s == end) break;
    }
}

} // namespace

extern "C" {

namespace {
// Filled by position, so the order has to follow the plug-in structure; the fourth slot is left
// null.
const ZelVideoDecoderPlugIn kTable = {
    ZelVp9SvcDecoderPlugInCreate,           ZelVp9SvcDecoderPlugInDelete,     ZelVp9SvcDecoderPlugInDecode,
    nullptr,                                ZelVp9SvcDecoderPlugInReserved4,  ZelVp9SvcDecoderPlugInReserved5,
    ZelVp9SvcDecoderPlugInGetDecodeCapacity, ZelVp9SvcDecoderPlugInGetNackWindowSize,
};
} // namespace

const ZelVideoDecoderPlugIn *ZelVp9SvcDecoderPlugInGet(void) { return &kTable; }

// Builds the base decoder, codec configuration, codec, tracker and reference records in this
// order. A failure jumps to the label that undoes the steps already taken and returns null.
ZelVideoDecoder *ZelVp9SvcDecoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *host,
                                              ZelUintPtr registration, ZelAllocator *allocator)
{
    auto *p = static_cast<Plug *>(ZelAllocatorAllocate(allocator, sizeof(Plug)));
    if (p == nullptr) return nullptr;
    // Members not set below, such as the decoded picture flags and window positions, start at
    // zero.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    ZelVideoDecoder *d = &p->videoDecoder;
    // Initialised locals must not be added at this level between here and the labels, because C++
    // does not allow a goto to jump past them.
    if (ZelVideoDecoderConstruct(d, source, media, host, &kTable, registration, allocator) == nullptr) goto noBase;
    ZelVp9DecCfgConstruct(&p->decoderConfig);
    ZelVp9DecCfgSetMaxSLyrs(&p->decoderConfig, ZelUint32(d->maxLayers));
    ZelVp9DecCfgSetMaxThreads(&p->decoderConfig, ZEL_VP9SVCDEC_MAX_THREADS);
    p->decoderCalls = ZelVp9DecoderGetCalls();
    // The codec is given the same host pool that the dispatcher uses for its tasks.
    if (p->decoderCalls->construct(&p->decoder, &p->decoderConfig, HostPool(d), allocator) == nullptr) goto noDecoder;
    if (ZelVp9PacketTrackerConstruct(&p->tracker, kCacheSize, SvcPacketNeeded, SvcPacketNotNeeded, p, allocator) == nullptr)
        goto noTracker;
    d->numTLevels = ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS;
    d->numSpatialLayers = ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS;
    for (auto &level : d->levels) {
        level.count = ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS;
        for (ZelUint32 i = 0; i < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS; ++i) {
            level.pairs[i][0] = ZelUint8(i);
            level.pairs[i][1] = 0;
        }
    }
    for (auto &s : d->spatial) s = {0, 0, 0};
    // Kept in the plug-in itself, as Delete still needs it after the base decoder is gone.
    p->allocator = allocator;
    p->refInfo = static_cast<ZelVp9SvcDecoderRefInfo *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelVp9SvcDecoderRefInfo) * kCacheSize));
    if (p->refInfo == nullptr) goto noRefInfo;
    // Zero is a valid picture ID, so empty records carry the explicit marker instead.
    for (ZelUint32 i = 0; i < kCacheSize; ++i) p->refInfo[i] = {ZEL_VP9SVCDEC_NO_PICTURE_ID, 0, 0, {0, 0, 0}};
    // Null until a scan reaches a unit with a structure. It also keeps the ring from looking full
    // when the first structure is written to slot 0.
    p->currentSs = nullptr;
    p->ssWriteIndex = 0;
    return d;

// The labels fall through, so entering at one of them undoes its own step and those built before
// it.
noRefInfo:
    ZelVp9PacketTrackerDestruct(&p->tracker);
noTracker:
    p->decoderCalls->destruct(&p->decoder);
noDecoder:
    ZelVp9DecCfgDestruct(&p->decoderConfig);
    ZelVideoDecoderDestruct(d);
noBase:
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
    return nullptr;
}

// Takes the plug-in apart. The allocator is read first because it is needed for the last two
// frees.
void ZelVp9SvcDecoderPlugInDelete(ZelVideoDecoder *x)
{
    Plug *p = Of(x);
    ZelAllocator *allocator = p->allocator;
    ZelMutexLock(&x->decoderMutex);
    // The tracker's callbacks work on the base decoder, so it goes first and under the same mutex
    // that guards its packet processing.
    ZelVp9PacketTrackerDestruct(&p->tracker);
    ZelMutexUnlock(&x->decoderMutex);
    // Tasks use the codec and the reference records, so these are released after the base decoder,
    // which keeps the task bookkeeping.
    ZelVideoDecoderDestruct(x);
    p->decoderCalls->destruct(&p->decoder);
    ZelVp9DecCfgDestruct(&p->decoderConfig);
    ZelAllocatorDeallocate(allocator, p->refInfo, sizeof(ZelVp9SvcDecoderRefInfo) * kCacheSize);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

// Takes one packet from the host. True means it was dealt with, which includes a retransmission
// that is ignored; false means it had no payload, could not be parsed or could not be queued. A
// parse failure is still logged and counted before the function returns.
ZelBool ZelVp9SvcDecoderPlugInDecode(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    Plug *p = Of(x);
    const ZelUint16 seq = header->sequenceNumber;
    if (payload == nullptr || payload->impl == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return false;
    }
    Descriptor &s = p->lastDescriptor;
    const bool valid = ZelVp9RtpPayloadDescriptorReadFromDataBuffer(&s, payload, 0, payload->length) != nullptr;
    bool tracked = false;
    ZelBool retransmission = false;
    if (!valid) {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking VP9 packet rtpSeq %d received for source %u: cannot parse the RPT payload descriptor.",
             int(seq), Ssrc(x));
    } else if (!s.layerIdPresent || (s.flexibleMode && !s.pictureIdPresent)) {
        // The tracker cannot follow a packet without these indices, but the packet still goes on
        // to be decoded.
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking VP9 packet rtpSeq %d received for source %u: required running indices are not set.",
             int(seq), Ssrc(x));
    } else {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Tracking VP9 packet rtpSeq %d received for source %u: t %d, d %d, pid %d, tl0 %d%s%s%s", int(seq),
             Ssrc(x), int(s.tId), int(s.sId), int(s.pictureId), int(s.tl0PicIdx), s.startOfFrame ? ", frame S" : "",
             s.endOfFrame ? ", frame E" : "", header->marker ? ", pic E" : "");
        // The tracker reports lost and recovered packets through callbacks that change the
        // decoder, so it runs under the decoder mutex.
        ZelMutexLock(&x->decoderMutex);
        const bool consistent = ZelVp9PacketTrackerProcessPacket(&p->tracker, seq, header->marker, &s, &retransmission);
        ZelMutexUnlock(&x->decoderMutex);
        tracked = true;
        if (!consistent) {
            NLOG(ZEL_LOGLEVEL_DEBUG,
                 "Tracker reported inconsistency while tracking VP9 packet rtpSeq %d received for source %u.  Requesting Intra.",
                 int(seq), Ssrc(x));
            // Sent after the unlock. The packet that revealed the inconsistency is still processed
            // below.
            ZelClientPlugInHostSendFir(&x->header);
        }
    }
    // Retransmitted and unparsable packets are counted too; one that was not tracked goes to layer
    // 0.
    ZelClientPlugInHostAddPacketStat(&x->header, tracked ? s.sId : 0, payload->length);
    if (retransmission) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
             unsigned(seq), (unsigned long)header->timestamp, Ssrc(x));
        return true;
    }
    if (!valid) {
        DLOG(ZEL_LOGLEVEL_ERROR, "The packet seems to be NOT valid; parsing failed");
        return false;
    }
    return ProcessPacket(p, header, payload);
}

ZelInt32 ZelVp9SvcDecoderPlugInReserved4(ZelVideoDecoder *) { return 0; }
void ZelVp9SvcDecoderPlugInReserved5(ZelVideoDecoder *) {}
ZelUint32 ZelVp9SvcDecoderPlugInGetDecodeCapacity(ZelVideoDecoder *) { return ZEL_VIDEODECODER_DECODE_CAPACITY; }
// Matches the cache size, as a packet older than that would find no place in the cache.
ZelUint32 ZelVp9SvcDecoderPlugInGetNackWindowSize(ZelVideoDecoder *) { return kCacheSize; }

// Records per spatial layer which picture IDs have been decoded, in the flags the reference check
// reads. An intra picture starts the record over; other pictures are placed in a sliding window,
// measured on IDs extended by the number of wraps.
void ZelVp9SvcDecoderPlugInUpdateDecodedPId(ZelVp9SvcDecoderPlugIn *p, ZelUint8 layer, ZelBool intra, ZelUint16 pid,
                                            ZelUint16 max)
{
    ZEL_ASSERT_TEXT(layer < ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS, "dLevel < ZEL_VP9_MAX_SPATIAL_LYRS", "UpdateDecodedPIdInfo", FILE_);
    ZelUint8 *flags = p->decodedPIds[layer];
    if (intra) {
        // No later picture should refer to one before the intra picture, so older marks go and the
        // window begins at this ID.
        std::memset(flags, 0, ZEL_VP9SVCDEC_PID_FLAGS);
        flags[pid % ZEL_VP9SVCDEC_PID_FLAGS] = 1;
        p->pIdWindowStart[layer] = p->latestDecodedPId[layer] = pid;
        p->pIdWrapCount[layer] = 0;
        DLOG(ZEL_LOGLEVEL_DEBUG,
             "Successfully decoded intra pic for %d spatial layer; resetting decoded PIDs except for current one - %d.",
             int(layer), int(pid));
        return;
    }
    // Picture IDs are 7 or 15 bits wide, which leaves these two maxima.
    ZEL_ASSERT_TEXT(max == 127 || max == 32767, "pIdMax == 127 || pIdMax == 32767", "UpdateDecodedPIdInfo", FILE_);
    ZEL_ASSERT_TEXT(pid <= max, "pId <= pIdMax", "UpdateDecodedPIdInfo", FILE_);
    flags[pid % ZEL_VP9SVCDEC_PID_FLAGS] = 1;
    // A smaller ID than the last one counts as a wrap: with a maximum of 127, ID 1 after 126
    // raises the count to 1, and the extended value becomes 1 * 128 + 1 = 129.
    if (pid < p->latestDecodedPId[layer]) ++p->pIdWrapCount[layer];
    const ZelUint16 extended = ZelUint16(ZelUint32(p->pIdWrapCount[layer]) * (ZelUint32(max) + 1) + pid);
    // The window covers the whole range of a 7-bit ID, but just 256 values of a 15-bit one.
    const ZelUint16 span = max == 127 ? 128 : 256;
    ZelUint16 &start = p->pIdWindowStart[layer];
    if (ZelUint16(extended - start) >= span + ZEL_VP9SVCDEC_PID_FLAGS) {
        // Far ahead of the window: nothing in it survives.
        std::memset(flags, 0, ZEL_VP9SVCDEC_PID_FLAGS);
        flags[pid % ZEL_VP9SVCDEC_PID_FLAGS] = 1;
        // Leaves a window that ends at the new picture: with a span of 128 and an extended value
        // of 500 it starts at 373.
        start = ZelUint16(extended - span + 1);
    }
    while (ZelUint16(extended - start) >= span) {
        flags[(start % (ZelUint32(max) + 1)) % ZEL_VP9SVCDEC_PID_FLAGS] = 0;
        ++start;
    }
    // Takes whole ranges out of the start and the wrap count together, so their relation is kept
    // while the 16-bit values stay small: start 130 with one wrap and a maximum of 127 becomes
    // start 2 with none.
    while (start > max) {
        start = ZelUint16(start - (max + 1));
        --p->pIdWrapCount[layer];
    }
    // Updated last, because the wrap test above compares with the previous picture.
    p->latestDecodedPId[layer] = pid;
    DLOG(ZEL_LOGLEVEL_DEBUG, "Successfully decoded pic for %d spatial layer; setting decoded PID - %d.", int(layer), int(pid));
}

} // extern "C"
