// What the session's rate shapers hand back: every queued packet of a sender is either sent now
// over the sender's connection or dropped, and in both cases the sender's bookkeeping (queued
// intra packets, the repair cache's waiting mark) is brought up to date. Also the retransmission
// format a sender resends with.
#include <atomic>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelClientSourceMap.h"
#include "MediaPayload/ZelMediaConnectionSend.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

namespace {

constexpr const char *kFile = "Client/ZelClientMediaSession";
constexpr ZelUint kRetransmission = 2; // the queue (and kind) of resends

using Packet = ZelMediaConnectionRtpData;

const char *Upper(bool on)
{
    return on ? "TRUE" : "FALSE";
}

// Joins the two halves of the time. The high half is widened before the shift so that its bits
// survive: high 1 and low 5 give 4294967301.
ZelInt64 CaptureTime(const Packet *p)
{
    return static_cast<ZelInt64>((static_cast<ZelUint64>(p->timeHigh) << 32) | p->timeLow);
}

// A FEC packet travels on the source's secondary SSRC and carries its FEC list.
bool IsFec(const ZelClientSender *s, const Packet *p)
{
    // The secondary SSRC alone is not enough, since retransmissions travel on it too; flag2 tells
    // the two apart. The last comparison keeps a source whose two SSRCs are equal from having its
    // media taken for FEC.
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(&s->source);
    return p->flag2 && ZelSourceHasSecondarySsrc(&s->source) && p->header.ssrc == ZelSourceGetSecondarySsrc(&s->source) &&
           p->header.ssrc != primary;
}

// The bookkeeping of a packet leaving the shaper, sent or dropped; under sendersMutex.
void LeaveShaper(ZelClientMediaSession *m, ZelClientSender *s, const Packet *p, bool fec)
{
    // flag1 marks an intra packet. The count is lowered before the check below, which holds that
    // the intra packets still counted cannot outnumber those left in the two queues: with 3 normal
    // and 1 high, at most 4. Without a shaper for the category the total is 0, so the count has to
    // be 0 as well.
    if (p->flag1) {
        ZelClientSenderDecrementQueuedIntraCount(s);
        ZelBandwidthManagerCategory *c = ZelBandwidthManagerGetRateShaper(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory));
        const ZelUint queuedPackets = c == nullptr ? 0
                                                   : ZelRateShaperGetQueuePacketCount(&c->shaper, ZEL_RATESHAPER_QUEUE_Normal) +
                                                         ZelRateShaperGetQueuePacketCount(&c->shaper, ZEL_RATESHAPER_QUEUE_High);
        ZEL_ASSERT_TEXT(queuedPackets >= ZelClientSenderGetQueuedIntraCount(s), "queuedPackets >= ZelClientSenderGetQueuedIntraCount(sendStream)",
                        "ZelClientMediaSessionSendShaped", kFile);
    }
    // A repair of this packet may be served again from now on.
    if (!fec) (void)ZelClientSenderSetPacketQueued(s, static_cast<ZelUint16>(p->value), false);
}

// Writes the one FEC packet of the list into the payload and empties the list.
bool WriteFec(Packet *p, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(ZelList_ZelSharedPtr_ZelUlpFecPacketSize(&p->fecPackets) == 1,
                    "ZelListSize(ZelSharedPtr(ZelUlpFecPacket))(&rtpData->fecPackets) == 1", "SendRtpPacket_", kFile);
    // fec points into the list's element, so it has to be encoded before the list is cleared.
    const ZelUlpFecPacket *fec = ZelSharedPtr_ZelUlpFecPacketGet(
        &reinterpret_cast<ZelListNode_ZelSharedPtr_ZelUlpFecPacket *>(ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(&p->fecPackets).node)->element);
    const bool ok = fec != nullptr && ZelUlpFecPacketEncodePayload(fec, &p->payload, allocator);
    // The list is emptied and flag2 reset even when encoding failed. From here on IsFec answers
    // false for this packet, so callers have to ask before calling this.
    ZelList_ZelSharedPtr_ZelUlpFecPacketClear(&p->fecPackets);
    p->flag2 = false;
    return ok;
}

} // namespace

// Takes over the queued packet: every path destructs it, so the caller must not touch it
// afterwards. True means that bytes went out; an unknown SSRC, a disabled connection or a failed
// send gives false.
ZelBool ZelClientMediaSessionSendShaped(ZelClientMediaSession *m, void *queued, ZelUint kind)
{
    auto *p = static_cast<Packet *>(queued);
    ZelBool secondary = false;
    ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, p->header.ssrc, &secondary);
    if (s == nullptr) {
        ZEL_LOG_INFO(zelClientSenderLogCategory, kFile, "Failed to find client sender when sending queued RTP packet (ssrc: %d)",
                     static_cast<int>(p->header.ssrc));
        ZelMediaConnectionRtpDataDestruct(p);
        return false;
    }
    ZelMediaConnection connection;
    // Works on its own handle to the connection, which is destructed at the end. A handle without
    // an impl counts as not enabled.
    ZelMediaConnectionConstructCopy(&connection, s->connection);
    bool enabled = false;
    if (connection.impl != nullptr) {
        // The lock covers just the reading of the flag and is released before the send, which is
        // not done under it.
        ZelMutexLock(&connection.impl->mutex);
        enabled = connection.impl->enabled;
        ZelMutexUnlock(&connection.impl->mutex);
    }
    // These values are taken now because WriteFec resets flag2, which would change the answer.
    const bool fec = IsFec(s, p);
    const bool intra = p->flag1;
    const auto realSeq = static_cast<ZelUint16>(p->value);
    if (enabled)
        ZEL_LOG_SENT(zelClientSenderLogCategory, kFile, "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                     unsigned{p->header.sequenceNumber}, unsigned{realSeq}, p->header.ssrc, Upper(intra), Upper(fec));
    else
        ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile,
                      "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      unsigned{p->header.sequenceNumber}, unsigned{realSeq}, p->header.ssrc, Upper(intra), Upper(fec));
    // Done before the test of enabled, so a packet that is not sent because the connection is off
    // still lowers the intra count and clears its waiting mark. Otherwise the count would stay too
    // high and the packet could not be served as a repair again.
    ZelMutexLock(&m->sendersMutex);
    LeaveShaper(m, s, p, fec);
    ZelMutexUnlock(&m->sendersMutex);
    bool sent = false;
    if (enabled) {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (intra) ZelClientSenderSetLastIntraTime(s, now);
        // A resend carries no capture time: its send is the time the repair filters measure from.
        if (CaptureTime(p) == ZEL_TIME_INFINITE) (void)ZelClientSenderSetPacketRetransmitTime(s, realSeq, now);
        const bool carriesFec = fec;
        bool ready = true;
        // The FEC payload is written only at this point, so dropped packets cost no encoding. If
        // it fails, bytes becomes 0 and the packet takes the same path as a failed send.
        if (carriesFec) ready = WriteFec(p, s->allocator);
        const ZelUint bytes =
            ready ? ZelMediaConnectionSendRtp(&connection, &p->header, p->hasExtension ? &p->extension : nullptr, &p->payload, p->timeLow,
                                              p->timeHigh, p->trafficClass, &m->aba, nullptr)
                  : 0;
        if (bytes == 0) {
            ZEL_LOG_ERROR(zelClientSenderLogCategory, kFile, "Failed to send shaped RTP packet");
        } else {
            // The rates are kept in bits: a packet of 150 bytes adds 1200.
            const ZelUint bits = bytes * 8u;
            const auto category = static_cast<ZelUint>(s->shaperCategory);
            const ZelTime at = ZelTimeGetCurrentMonotonicTime();
            // A resend is added to rate 2 as well as to rates 1 and 6; other packets go to the
            // last two alone. The numbers must agree with their readers, such as the bandwidth
            // report at the end, which reads rate 6.
            if (kind == kRetransmission) ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 2, bits, at);
            ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 1, bits, at);
            ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 6, bits, at);
            ZelMutexLock(&s->mutex);
            // The returned size includes the IP and UDP overhead, which is taken off here, while
            // the rates above keep it.
            s->sentBytes += bytes - ZEL_MEDIA_CONNECTION_IpUdpOverhead;
            ZelMutexUnlock(&s->mutex);
            sent = true;
        }
    }
    // Gives back the reference from the lookup, so s must not be used after this.
    ZelClientSenderRelease(s);
    ZelMediaConnectionDestruct(&connection);
    ZelMediaConnectionRtpDataDestruct(p);
    return sent;
}

void ZelClientMediaSessionDropShaped(ZelClientMediaSession *m, void *queued)
{
    auto *p = static_cast<Packet *>(queued);
    // While the session is being destructed the packet is just freed, with no sender looked up and
    // no bookkeeping done. The field is a plain ZelBool, so atomic_ref makes this read atomic
    // against a write from another thread.
    if (std::atomic_ref<ZelBool>(m->destructing).load(std::memory_order_acquire)) {
        ZelMediaConnectionRtpDataDestruct(p);
        return;
    }
    const auto realSeq = static_cast<ZelUint16>(p->value);
    ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, p->header.ssrc, nullptr);
    if (s == nullptr) {
        ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                      unsigned{p->header.sequenceNumber}, unsigned{realSeq}, p->header.ssrc);
        ZelMediaConnectionRtpDataDestruct(p);
        return;
    }
    const bool fec = IsFec(s, p);
    ZEL_LOG_DEBUG(zelClientSenderLogCategory, kFile, "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                  unsigned{p->header.sequenceNumber}, unsigned{realSeq}, p->header.ssrc, Upper(p->flag1), Upper(fec));
    // The same bookkeeping as for a sent packet. A dropped intra packet has to lower the count
    // too, or it would be counted as queued for good.
    ZelMutexLock(&m->sendersMutex);
    LeaveShaper(m, s, p, fec);
    ZelMutexUnlock(&m->sendersMutex);
    ZelClientSenderRelease(s);
    ZelMediaConnectionRtpDataDestruct(p);
}

ZelBool ZelClientMediaSessionFindRtxMedia(ZelAllocator *allocator, const ZelMediaConnection *connection, ZelUint8 payloadType,
                                          ZelMedia *out)
{
    ZelMediaConnectionImpl *c = connection != nullptr ? connection->impl : nullptr;
    if (c == nullptr) return false;
    bool found = false;
    ZelVector_ZelMedia medias;
    ZelVector_ZelMediaConstruct(&medias, allocator);
    ZelMutexLock(&c->mutex);
    // The remote description decides, as the far end has to understand the resend; until there is
    // one, the result is false. With 96 as VP8 and 97 as its rtx, payload type 96 yields the VP8
    // media and the search then finds the format associated with it.
    if (const ZelConnection *remote = c->remoteConnection) {
        // A failed push ends the loop and makes the result false, so the search does not run on a
        // partial list.
        bool collected = true;
        for (const ZelPayload *p = remote->payloads.begin; collected && p != remote->payloads.end; ++p)
            collected = ZelVector_ZelMediaPushBack(&medias, &p->media);
        const ZelMedia *media = ZelUnordered_ZelUint__ZelMediaGet(&remote->payloadTypeToMedia, payloadType);
        found = collected && media != nullptr && ZelVector_ZelMediaFindRtx(&medias, media, out);
    }
    // Unlocked only after the search, because media points into the remote description that this
    // mutex guards.
    ZelMutexUnlock(&c->mutex);
    ZelVector_ZelMediaDestruct(&medias);
    return found;
}

void ZelClientMediaSessionReportAvailableSendBandwidth(ZelClientMediaSession *m, ZelUint32 bandwidth)
{
    using Fn = void (*)(ZelClientMediaSession *, ZelUint32, void *);
    // The listeners are copied under the lock and called without it, so a callback may take
    // connectionsMutex itself without deadlock. A listener removed after the copy can therefore
    // still be called once.
    std::vector<ZelClientMediaSessionListener> listeners;
    {
        zel::MutexLock lock(&m->connectionsMutex);
        const ZelVector_ZelClientMediaSessionListener &v = m->listeners[ZEL_CLIENTMEDIASESSION_AvailableSendBandwidth];
        listeners.assign(v.begin, v.end);
    }
    for (const ZelClientMediaSessionListener &l : listeners)
        if (l.callback != nullptr) reinterpret_cast<Fn>(l.callback)(m, bandwidth, l.userData);
    // Reads, for category 3, the rate that SendShaped feeds with every packet sent in that
    // category, so the reported bandwidth is stored next to what was in use at that moment.
    const ZelUint usage = ZelBandwidthManagerGetRate(&m->rateShapers, 3, 6, ZelTimeGetCurrentMonotonicTime());
    ZelResourceManagerAddSendBandwidthSample(&m->resourceManager, bandwidth, usage);
}
