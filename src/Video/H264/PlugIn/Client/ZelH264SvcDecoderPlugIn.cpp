// The H.264 SVC decoder plug-in object and what runs on the receiver's thread: the table,
// construction and destruction, Decode with the feeding of the packet tracker, and the hand-over
// of each packet to a dispatcher task.
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugInSteps.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugInRules.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

// Takes each RTP packet of one source on the receiver's thread and passes it through two stages.
// The first reads the PACSI and SEI units of a STAP-A and feeds the packet tracker, whose
// callbacks ask for lost packets again. The second copies the packet into a record and queues it
// for the dispatcher task. The tracker has to come first, because its retransmission answer
// decides whether the packet is queued at all. The tracker is called with the base's decoderMutex
// held, while parsing and copying run outside it. Construction builds base, decoder configuration,
// decoder and tracker in that order, and a failure undoes just what was already built.
#define FILE_ "Video/H264/PlugIn/Client/ZelH264SvcDecoderPlugIn"

#define DLOG(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInGetLogCategory(), FILE_, __VA_ARGS__)
#define NLOG(level, ...) ZEL_LOG((level), ZelH264SvcDecoderPlugInGetNackLogCategory(), FILE_, __VA_ARGS__)

// The last 0 is trackOnly, so Decode goes on to queue packets after tracking them; the inner
// braces fill the timing part.
extern "C" const ZelH264SvcDecoderConfig zelSvcDecoderConfig = {{150000000, 500000000, 1000000000, 1, 180000, 3, 0}, 0};

namespace {

using Plug = ZelH264SvcDecoderPlugIn;

// The tracker is given as many entries as the receive cache has.
constexpr ZelUint32 kTrackerEntries = ZEL_VIDEODECODER_CACHE_SIZE;
constexpr ZelUint8 kSeiNalType = 6;

// The cast holds only while videoDecoder is the first member of the plug-in record, so that both
// pointers have the same address.
Plug *PlugOf(ZelVideoDecoder *x) { return reinterpret_cast<Plug *>(x); }
unsigned SourceOf(const ZelVideoDecoder *x) { return unsigned(x->ssrc); }

// ---- Tracker answers -----------------------------------------------------------------------

void SvcPacketNeeded(ZelVideoPacketTracker *t, ZelUint16 seq)
{
    // The context is the plug-in pointer that the constructor gave the tracker. The calls into the
    // tracker in this code hold decoderMutex, so a callback made from them runs under it too.
    ZelVideoDecoderPacketNeeded(&static_cast<Plug *>(t->context)->videoDecoder, seq, "H.264 SVC",
                                ZelH264SvcDecoderPlugInGetNackLogCategory());
}

void SvcPacketNotNeeded(ZelVideoPacketTracker *t, ZelUint16 seq, ZelUint32 reason)
{
    // The reason code goes along with its text, so the base can log it without knowing the
    // tracker's codes.
    ZelVideoDecoderPacketNotNeeded(&static_cast<Plug *>(t->context)->videoDecoder, seq, reason,
                                   ZelH264SvcPacketTrackerReasonGetString(reason), "H.264 SVC",
                                   ZelH264SvcDecoderPlugInGetNackLogCategory());
}

// ---- Tracker feeding -----------------------------------------------------------------------

// What the SEI units of one STAP-A gave the tracker: the scalability information, and a
// layers-not-present message only when it follows the scalability information.
struct TrackerSei {
    // The allocator is kept because the scalability record is constructed later, and only if such
    // a message turns up.
    explicit TrackerSei(ZelAllocator *a) : allocator(a) {}
    ~TrackerSei()
    {
        DropLnp();
        DropSsei();
    }
    // A copy would carry the same flags, and both destructors would then destruct the same
    // records.
    TrackerSei(const TrackerSei &) = delete;
    TrackerSei &operator=(const TrackerSei &) = delete;
    void DropSsei()
    {
        // The flag says whether the record is constructed and owned here. Clearing it makes a
        // second drop do nothing, which the destructor relies on after an earlier drop.
        if (hasSsei) ZelH264ScalabilityInfoDestruct(&ssei);
        hasSsei = false;
    }
    void DropLnp()
    {
        if (hasLnp) ZelH264LayersNotPresentDestruct(&lnp);
        hasLnp = false;
    }

    ZelAllocator *allocator;
    ZelH264ScalabilityInfo ssei{};
    ZelH264LayersNotPresent lnp{};
    // ssei and lnp may be read only while their flag is set; otherwise the tracker gets a null
    // pointer instead.
    bool hasSsei = false, hasLnp = false;
};

// The SEI unit number n of a STAP-A into the tracker's records; false on an SEI error.
bool ProcessSeiForTracker(ZelVideoDecoder *x, const ZelDataBuffer *unit, unsigned n, TrackerSei *sei)
{
    ZelDataBuffer rbsp;
    // The unit's own length is room enough, since taking out the emulation prevention bytes can
    // only make the data shorter.
    if (ZelDataBufferConstruct(&rbsp, unit->length, x->allocator) == nullptr) {
        NLOG(ZEL_LOGLEVEL_INFO, "Error constructing data buffer for RBSP for SEI %u for packet on source %u.", n,
             SourceOf(x));
        return false;
    }
    rbsp.length = 0;
    ZelUint8 nri = 0, type = 0, more = 0;
    bool ok = true;
    ZelUint count = 0;
    // Scratch space off the stack, one array per thread, so decoders fed from different threads
    // don't overwrite each other's list. Its contents mean nothing beyond the first count entries
    // of the current call.
    static thread_local ZelUint types[ZEL_H264_SEI_MAX_MESSAGES];
    ZelH264Status e = ZelH264HighLevelGetRbspFromDataBuffer(unit, &rbsp, &nri, &type, &more, false);
    if (e != ZEL_H264_STATUS_Success) {
        NLOG(ZEL_LOGLEVEL_INFO, "Error constructing RBSP for SEI %u for packet on source %u: %s (Err #%d)", n, SourceOf(x),
             ZelH264GetErrorString(e), int(e));
        // Errors from here on clear ok rather than return, so that the RBSP buffer is still
        // destructed at the end.
        ok = false;
    } else if ((e = ZelH264HighLevelScanSei(&rbsp, &count, types)) != ZEL_H264_STATUS_Success) {
        NLOG(ZEL_LOGLEVEL_INFO, "Error scanning SEI %u for packet on source %u: %s (Err #%d)", n, SourceOf(x),
             ZelH264GetErrorString(e), int(e));
        ok = false;
    }
    for (ZelUint i = 0; ok && i < count; ++i) {
        if (types[i] == ZEL_H264_SEI_LayersNotPresent) {
            // A later message replaces an earlier one, which must be destructed before its memory
            // is cleared. The flag is set before parsing so that DropLnp also destructs a record
            // whose parsing failed halfway.
            sei->DropLnp();
            std::memset(&sei->lnp, 0, sizeof sei->lnp);
            sei->hasLnp = true;
            e = ZelH264HighLevelGetSeiMessage(&rbsp, i, types[i], &sei->lnp);
            if (e != ZEL_H264_STATUS_Success) {
                NLOG(ZEL_LOGLEVEL_INFO, "Error parsing LayersNotPresent SEI %u in SEI %u for packet on source %u: %s (Err #%d)",
                     unsigned(i), n, SourceOf(x), ZelH264GetErrorString(e), int(e));
                sei->DropLnp();
                ok = false;
            }
        } else if (types[i] == ZEL_H264_SEI_ScalabilityInfo) {
            // A layers-not-present message counts only after the scalability information it refers to.
            sei->DropLnp();
            // With the messages in the order layers-not-present, scalability, only the scalability
            // information is left; in the opposite order both are. A layers-not-present message
            // with no scalability information in the packet is kept and reaches the tracker alone.
            sei->DropSsei();
            if (ZelH264ScalabilityInfoConstruct(&sei->ssei, 1, sei->allocator) == nullptr) {
                ok = false;
                // The flag is still clear here, so the destructor leaves the unconstructed record
                // alone, and the break still leads to the release of the RBSP buffer.
                break;
            }
            sei->hasSsei = true;
            e = ZelH264HighLevelGetSeiMessage(&rbsp, i, types[i], &sei->ssei);
            if (e != ZEL_H264_STATUS_Success) {
                NLOG(ZEL_LOGLEVEL_INFO, "Error parsing SSEI %u in SEI %u for packet on source %u: %s (Err #%d)", unsigned(i),
                     n, SourceOf(x), ZelH264GetErrorString(e), int(e));
                sei->DropSsei();
                ok = false;
            }
        }
    }
    ZelDataBufferDestruct(&rbsp);
    return ok;
}

// Feeds the tracker with a STAP-A led by a PACSI unit with running indices; the packet's
// statistics class (the PACSI's dependency_id, 0 without one).
ZelUint32 ProcessPacketForTracker(Plug *p, const ZelRtpHeader *header, const ZelDataBuffer *payload,
                                  ZelBool *retransmission)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    const int seq = int(header->sequenceNumber);
    *retransmission = false;
    // Single NAL units and FU-A fragments leave here with class 0 and without the tracker hearing
    // of them. The length test comes first so that the type is never asked of an empty payload.
    if (payload->length == 0 || ZelH264RtpPacketGetType(payload) != ZEL_H264PACKETTYPE_StapA) {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: not a STAP-A.", seq, SourceOf(x));
        return 0;
    }
    ZelH264SvcPacsi pacsi;
    ZelH264SvcPacsiConstruct(&pacsi, x->allocator);
    bool hasPacsi = false, seiError = false;
    TrackerSei sei(x->allocator);
    ZelDataBuffer reader = *payload; // a reading position only; the bytes stay the receiver's
    reader.bitPos = 0;
    // Starts zeroed so that a null impl after the loop means no unit was ever constructed in it.
    ZelDataBuffer unit{};
    ZelBool stapError = false;
    // An SEI error ends the loop before another unit is read. The number n counts every unit, so
    // it is the unit's position in the STAP-A that appears in the log.
    for (unsigned n = 0; !seiError && ZelH264RtpPacketGetNextNalFromStapA(&reader, &unit, &stapError); ++n) {
        // The low five bits of the first byte are the NAL unit type: 0x66 & 0x1f gives 6, an SEI
        // unit. An empty unit has no byte to read and gets 0.
        const ZelUint8 type = unit.length != 0 ? ZelUint8(unit.data[0] & 0x1f) : 0;
        if (n == 0 && type == ZEL_H264PACKETTYPE_Pacsi) {
            // Only a PACSI in first place that parses and has its Y bit set counts, since without
            // Y it carries no running indices to track by.
            hasPacsi = ZelH264SvcRtpPacketParsePacsi(&pacsi, &unit, x->allocator) != nullptr && pacsi.Y != 0;
        } else if (type == kSeiNalType) {
            seiError = !ProcessSeiForTracker(x, &unit, n, &sei);
        }
    }
    if (unit.impl != nullptr) ZelDataBufferDestruct(&unit);
    ZelUint32 statsClass = 0;
    // A parsing error may come after a good PACSI, so the dependency_id is still used for the
    // statistics when there is one. Without a PACSI the header fields are not read and the class
    // stays 0.
    if (stapError) {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: error parsing STAP-A.", seq,
             SourceOf(x));
        statsClass = hasPacsi ? pacsi.header.dependency_id : 0;
    } else if (!hasPacsi) {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: no PACSI (or PACSI without Y bit).",
             seq, SourceOf(x));
    } else if (seiError) {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: error parsing SEI.", seq,
             SourceOf(x));
        statsClass = pacsi.header.dependency_id;
    } else {
        NLOG(ZEL_LOGLEVEL_DEBUG, "Tracking SVC packet rtpSeq %d received for source %u: t %d, d %d, q %d, idr %d, tl0 %d%s%s%s%s%s",
             seq, SourceOf(x), int(pacsi.header.temporal_id), int(pacsi.header.dependency_id),
             int(pacsi.header.quality_id), int(pacsi.IDRPICID), int(pacsi.TL0PICIDX), pacsi.S ? ", S" : "",
             pacsi.E ? ", E" : "", pacsi.header.idr_flag ? ", I" : "", sei.hasSsei ? ", SSEI" : "",
             sei.hasLnp ? ", LNPSEI" : "");
        // Only the tracker call needs the lock; all parsing is done by now, and the intra request
        // below is sent after the unlock.
        ZelMutexLock(&x->decoderMutex);
        const bool consistent = ZelH264SvcPacketTrackerAddPacket(&p->tracker, header->sequenceNumber, &pacsi,
                                                                 sei.hasSsei ? &sei.ssei : nullptr,
                                                                 sei.hasLnp ? &sei.lnp : nullptr, retransmission);
        ZelMutexUnlock(&x->decoderMutex);
        if (!consistent) {
            NLOG(ZEL_LOGLEVEL_DEBUG,
                 "Tracker reported inconsistency while tracking SVC packet rtpSeq %d received for source %u.  Requesting Intra.",
                 seq, SourceOf(x));
            ZelClientPlugInHostSendFir(&x->header);
        }
        statsClass = pacsi.header.dependency_id;
    }
    ZelH264SvcPacsiDestruct(&pacsi);
    return statsClass;
}

// ---- Hand-over -----------------------------------------------------------------------------

void ReleaseRecord(ZelVideoDecoder *x, ZelSvcReceivedPacket *r)
{
    // Expects both header and payload to be constructed; a record that is only partly built must
    // not come here.
    ZelRtpHeaderDestruct(&r->header);
    ZelDataBufferDestruct(&r->payload);
    ZelAllocatorDeallocate(x->allocator, r, sizeof *r);
}

bool ZelSvcDecoderProcessPacket(Plug *p, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    ZelVideoDecoder *x = &p->videoDecoder;
    // The record is raw memory, so each field has to be filled below before the task can see it.
    auto *r = static_cast<ZelSvcReceivedPacket *>(ZelAllocatorAllocate(x->allocator, sizeof(ZelSvcReceivedPacket)));
    if (r == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error allocating received packet info");
        return false;
    }
    r->plugIn = p;
    if (ZelRtpHeaderConstructCopy(&r->header, header) == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Error copying RTP header");
        // The header copy failed and the payload isn't constructed yet, so only the memory is
        // given back and ReleaseRecord is not used.
        ZelAllocatorDeallocate(x->allocator, r, sizeof *r);
        return false;
    }
    ZelDataBufferConstructCopy(&r->payload, payload);
    // Taken before queuing, so the time spent waiting for the dispatcher doesn't count as arrival
    // delay.
    r->receiveTime = ZelTimeGetCurrentMonotonicTime();
    r->isIntra = ZelH264RtpPacketContainsIntraOrParameterSet(payload) ? 1 : 0;
    // An intra picture is on its way: a pending intra request is withdrawn.
    if (r->isIntra) ZelClientPlugInHostClearFir(&x->header);
    // Once queued, the record belongs to the task, which may already have run and released it, so
    // it must not be touched after success. On failure it is still owned here.
    if (ZelVideoDecoderQueueReceivedPacket(x, ZelH264SvcDecoderProcessReceivedPacket_, r, r->isIntra,
                                           ZelH264SvcDecoderPlugInGetLogCategory()))
        return true;
    ReleaseRecord(x, r);
    return false;
}

// Plain AVC: the format "H264" in any case (a format without a name is scalable).
bool IsAvcFormat(const ZelMedia *media)
{
    const ZelMediaImpl *m = ZelMediaGetImpl(media);
    return m != nullptr && ZelH264SvcEncoderPlugInIsAvcName(ZelStringCStr(&m->name));
}

// The initialisers go by position, so their order has to follow the slots of
// ZelVideoDecoderPlugIn, the null one included.
const ZelVideoDecoderPlugIn kTable = {
    ZelH264SvcDecoderPlugInConstruct,   ZelH264SvcDecoderPlugInDestruct,  ZelH264SvcDecoderPlugInDecode,
    nullptr,                            ZelH264SvcDecoderPlugInReserved4, ZelVideoDecoderReserved5,
    ZelVideoDecoderGetDecodeCapacity,   ZelH264SvcDecoderPlugInGetNackWindowSize,
};

} // namespace

extern "C" {

const ZelVideoDecoderPlugIn *ZelH264SvcDecoderPlugInGet(void) { return &kTable; }

void ZelH264SvcDecoderReleaseReceivedPacket_(ZelSvcReceivedPacket *r) { ReleaseRecord(&r->plugIn->videoDecoder, r); }

ZelVideoDecoder *ZelH264SvcDecoderPlugInConstruct(const ZelSource *source, const ZelMedia *media, void *host,
                                                  ZelUintPtr registration, ZelAllocator *allocator)
{
    auto *p = static_cast<Plug *>(ZelAllocatorAllocate(allocator, sizeof(Plug)));
    if (p == nullptr) return nullptr;
    // Clears every field before the base is constructed, since the allocated memory holds
    // arbitrary bytes.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    ZelVideoDecoder *x = &p->videoDecoder;
    if (ZelVideoDecoderConstruct(x, source, media, host, &kTable, registration, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, p, sizeof *p);
        return nullptr;
    }
    p->config = &zelSvcDecoderConfig;
    p->isAvc = IsAvcFormat(media) ? 1 : 0;
    // Has to come before the configuration reads maxLayers below, so that plain AVC sets up the
    // decoder for one layer.
    if (p->isAvc) x->maxLayers = 1;
    ZelH264DecCfgConstruct(&p->decoderConfig);
    ZelH264DecCfgSetDecLoopMode(&p->decoderConfig, 1);
    ZelH264DecCfgSetMaxSLyrs(&p->decoderConfig, ZelUint32(x->maxLayers));
    // NAL units taken from RTP payloads have no Annex B start codes.
    ZelH264DecCfgSetAnnexB(&p->decoderConfig, 0);
    ZelH264DecCfgSetMaxThreads(&p->decoderConfig, ZEL_H264SVCDEC_MAX_THREADS);
    if (ZelH264DecoderConstruct(&p->decoder, &p->decoderConfig, allocator) == nullptr) goto noDecoder;
    if (ZelH264SvcPacketTrackerConstruct(&p->tracker, kTrackerEntries, SvcPacketNeeded, SvcPacketNotNeeded, p,
                                         allocator) == nullptr)
        goto noTracker;
    return x;

// The labels fall through in reverse order of construction: a tracker failure enters here, a
// decoder failure one step later.
noTracker:
    ZelH264DecoderDestruct(&p->decoder);
noDecoder:
    ZelH264DecCfgDestruct(&p->decoderConfig);
    ZelVideoDecoderDestruct(x);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
    return nullptr;
}

void ZelH264SvcDecoderPlugInDestruct(ZelVideoDecoder *x)
{
    Plug *p = PlugOf(x);
    // Read now, because x lies inside the memory freed at the end.
    ZelAllocator *allocator = x->allocator;
    ZelMutexLock(&x->decoderMutex);
    // The tracker's callbacks reach into videoDecoder, so it goes while the base is still whole.
    // The lock belongs to the base and is let go before the base is destructed.
    ZelH264SvcPacketTrackerDestruct(&p->tracker);
    ZelMutexUnlock(&x->decoderMutex);
    ZelVideoDecoderDestruct(x);
    ZelH264DecoderDestruct(&p->decoder);
    ZelH264DecCfgDestruct(&p->decoderConfig);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

ZelBool ZelH264SvcDecoderPlugInDecode(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    Plug *p = PlugOf(x);
    if (payload == nullptr || payload->impl == nullptr) {
        DLOG(ZEL_LOGLEVEL_ERROR, "Media payload missing packet payload");
        return false;
    }
    ZelBool retransmission = false;
    const ZelUint32 statsClass = ProcessPacketForTracker(p, header, payload, &retransmission);
    // Counts every packet with a payload buffer, including retransmissions and those that are only
    // tracked.
    ZelClientPlugInHostAddPacketStat(&x->header, statsClass, payload->length);
    if (retransmission) {
        DLOG(ZEL_LOGLEVEL_DEBUG, "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
             unsigned(header->sequenceNumber), (unsigned long)header->timestamp, SourceOf(x));
        return true;
    }
    if (p->config->trackOnly) return true;
    return ZelSvcDecoderProcessPacket(p, header, payload);
}

ZelInt32 ZelH264SvcDecoderPlugInReserved4(ZelVideoDecoder *) { return ZelInt32(ZelH264DecoderGetActiveCodecVersion()); }

ZelUint32 ZelH264SvcDecoderPlugInGetNackWindowSize(ZelVideoDecoder *x)
{
    return PlugOf(x)->isAvc ? 0 : ZelVideoDecoderGetNackWindowSize(x);
}

} // extern "C"
