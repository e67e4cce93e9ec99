// The receive road of the session: every RTP packet a connection hears is wrapped with its parsed
// header extensions and handed to the receiver of its SSRC, which decodes it.
#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientReceiver.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

#include <cstring>

namespace {

// Takes each received RTP packet from the RTP session's callback to the receiver of its SSRC. The
// packet is first wrapped in a payload and counted in the rate trackers, and the bandwidth
// estimator is fed; then the owner's callback may consume it, and only a packet left over is
// looked up and decoded. Video receivers also stand in a list ordered by last packet, which bounds
// how many decoders stay alive and for how long. That list, its count and each receiver's cache
// flag are guarded by receiversMutex, and the list holds a use of its own on each member.
constexpr const char *kFile = zel::mediasession::kSessionFile;
// The profile value by which RFC 8285 marks one-byte header extensions; a packet using the
// two-byte form is logged as an unknown type and its extensions are not read.
constexpr ZelUint16 kOneByteExtensionProfile = 0xBEDE;

using RtpPacketFn = ZelBool (*)(ZelClientMediaSession *, const ZelRtpHeader *, const ZelDataBuffer *, ZelBool, void *);
using UnknownSourceFn = ZelBool (*)(ZelClientMediaSession *, ZelUint32, ZelMediaConnection *, ZelUint, void *);

// No outcome here rejects the packet: without parsed extensions the payload still carries the
// packet itself, and FeedEstimator finds no TFRC entry and does nothing.
void ParseExtensionHeader(ZelMediaPayload *payload, const ZelRtpHeader *header, const ZelMediaConnection *connection)
{
    const auto seq = ZelInt(header->sequenceNumber);
    const auto ts = static_cast<unsigned long>(header->timestamp);
    const auto ssrc = static_cast<unsigned long>(header->ssrc);
    if (!header->extension) {
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "RTP packet seq=%d ts=%lu from source %lu: no extension header.", seq, ts, ssrc);
        return;
    }
    if (header->extensionProfile != kOneByteExtensionProfile) {
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.", seq,
                     ts, ssrc, ZelUint(header->extensionProfile));
        return;
    }
    ZelMediaConnectionImpl *c = connection->impl;
    if (c == nullptr || !ZelRtpExtensionHeaderParserParseExtension(&c->extensionParsers, &header->extensionData, payload))
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.", seq,
                     ts, ssrc);
}

// The bandwidth estimator hears of every packet that carries the TFRC extension; its receive
// estimate then goes to the owner's listeners and the resource manager.
void FeedEstimator(ZelClientMediaSession *m, ZelMediaConnectionImpl *c, const ZelMediaPayload *payload, ZelTime time,
                   const ZelSocketPacketInfo *receiveInfo)
{
    const ZelMediaDescription *tfr = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Tfrc);
    // Both words must be there, 8 bytes with a 4-byte ZelUint. A shorter entry skips the whole
    // step, the listeners and the resource manager's sample included.
    if (tfr == nullptr || ZelDataBufferGetLength(&tfr->data) < 2 * sizeof(ZelUint)) return;
    ZelUint words[2];
    // Copied out rather than read through a cast pointer, so the alignment of the entry's bytes
    // does not matter.
    std::memcpy(words, ZelDataBufferGetDataConst(&tfr->data), sizeof words);
    const ZelAbaTfrc tfrc{ZelUint32(words[0]), ZelUint32(words[1])};
    // Stays 0 when the session sequence is absent or too short; the TFRC words are used all the
    // same.
    ZelUint32 ssq = 0;
    if (const ZelMediaDescription *e = ZelMediaPayloadGetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_SessionSequence);
        e != nullptr && ZelDataBufferGetLength(&e->data) >= sizeof(ZelUint)) {
        ZelUint v;
        std::memcpy(&v, ZelDataBufferGetDataConst(&e->data), sizeof v);
        ssq = ZelUint32(v);
    }
    // The rate of the whole session, not of this connection; the caller has updated the tracker
    // already, so this packet is included.
    const ZelUint32 rate = ZelRateTrackerGetRateWithTime(&m->receiveRateTracker, time);
    // Copied and unlocked before the estimator is called, so the connection's mutex is not held
    // across that call.
    ZelMutexLock(&c->mutex);
    const ZelUint number = c->connectionId;
    const ZelUint mediaType = ZelUint(c->mediaType);
    ZelMutexUnlock(&c->mutex);
    ZelAbaRtpPacketReceived(&m->aba, &tfrc, &ssq, time, rate, receiveInfo != nullptr ? receiveInfo->callbackTime : time, number,
                            mediaType);
    ZelMutexLock(&m->aba.mutex);
    // With the receiving side switched off, the largest 32-bit value goes out as the estimate, to
    // the listeners and the resource manager alike.
    const ZelUint32 estimate = m->aba.receiverEnabled ? m->aba.receiverBandwidth : 0xFFFFFFFFu;
    ZelMutexUnlock(&m->aba.mutex);
    using RecvBandwidthFn = void (*)(ZelClientMediaSession *, ZelUint32, void *);
    ZelMutexLock(&m->connectionsMutex);
    ZelVector_ZelClientMediaSessionListener pairs;
    // The listeners are called from a copy, outside connectionsMutex, so one may call into the
    // session without meeting a lock held here. One removed meanwhile can still get this call. If
    // the copy fails the listeners miss this estimate, but the resource manager gets its sample.
    const bool copied =
        ZelVector_ZelClientMediaSessionListenerConstructCopy(&pairs, &m->listeners[ZEL_CLIENTMEDIASESSION_AvailableRecvBandwidth]) != nullptr;
    ZelMutexUnlock(&m->connectionsMutex);
    if (copied) {
        for (const ZelClientMediaSessionListener *p = pairs.begin; p != pairs.end; ++p)
            if (p->callback != nullptr) reinterpret_cast<RecvBandwidthFn>(p->callback)(m, estimate, p->userData);
        ZelVector_ZelClientMediaSessionListenerDestruct(&pairs);
    }
    ZelResourceManagerAddReceiveBandwidthSample(&m->resourceManager, estimate, rate);
}

} // namespace

// On true the caller must destruct the payload. On false nothing is left to destruct: it was never
// constructed, or has been torn down here.
ZelBool ZelMediaPayloadConstructFromPayload(ZelMediaPayload *payload, const ZelRtpHeader *header, const ZelDataBuffer *packet,
                                            const ZelMediaConnection *connection, ZelAllocator *allocator)
{
    if (ZelMediaPayloadConstruct(payload, allocator) == nullptr) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Unable to construct media payload for received packet");
        return false;
    }
    ZelMediaDescription entry;
    ZelMediaDescriptionConstructFromDataBuffer(&entry, ZEL_MEDIAPAYLOAD_TAG_Packet, packet); // shares the bytes
    const ZelBool inserted = ZelMediaPayloadSetEntry(payload, ZEL_MEDIAPAYLOAD_TAG_Packet, &entry);
    ZelMediaDescriptionDestruct(&entry);
    if (!inserted) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Unable to insert media description for received packet");
        ZelMediaPayloadDestruct(payload);
        return false;
    }
    ParseExtensionHeader(payload, header, connection);
    return true;
}

namespace {

// Needs receiversMutex and a receiver that is in the list. With A, B, C, taking out A makes B the
// first and clears B's previous link. For a receiver not in the list both links are null, so both
// list ends would be set to null and the whole list lost; hence callers look at inDecoderCache
// first. Flag and count are left to the caller.
void Unlink(ZelClientMediaSession *m, ZelClientReceiver *r)
{
    (r->lruPrevious != nullptr ? r->lruPrevious->lruNext : m->decoderLruFirst) = r->lruNext;
    (r->lruNext != nullptr ? r->lruNext->lruPrevious : m->decoderLruLast) = r->lruPrevious;
    r->lruPrevious = r->lruNext = nullptr;
}

// Needs receiversMutex. The newest goes to the back, so decoderLruFirst is the one unheard for
// longest. In an empty list the receiver becomes both ends.
void Append(ZelClientMediaSession *m, ZelClientReceiver *r)
{
    r->lruPrevious = m->decoderLruLast;
    r->lruNext = nullptr;
    (m->decoderLruLast != nullptr ? m->decoderLruLast->lruNext : m->decoderLruFirst) = r;
    m->decoderLruLast = r;
}

// Whether the receiver is still the one registered under its id (a packet may race its
// unregistration; such a receiver must not enter the cache again).
bool StillRegistered(ZelClientMediaSession *m, ZelClientReceiver *r)
{
    // The caller holds receiversMutex and this lookup locks it again, so the mutex must let one
    // thread take it twice.
    ZelClientReceiver *found = ZelClientMediaSessionFindReceiverById(m, &r->source.id);
    if (found == nullptr) return false;
    ZelClientReceiverRelease(found); // the caller holds a use: never the last
    // The pointers are compared because a new receiver may have been registered under the same id
    // meanwhile.
    return found == r;
}

// Times are in nanoseconds, split into seconds and a nine-digit rest: 2500000000 prints as
// 2.500000000.
void LogExpired(const ZelClientReceiver *r, ZelTime age, ZelTime expiry)
{
    ZEL_LOG_INFO(zelClientLogCategory, kFile,
                 "Destroying decoder for source %s (%s): last packet was %lld.%09ld s ago, older than decoder expiry time %lld.%09ld s.",
                 ZelStringCStr(&r->name), ZelStringCStr(&r->source.id), static_cast<long long>(age / 1000000000LL),
                 static_cast<long>(age % 1000000000LL), static_cast<long long>(expiry / 1000000000LL),
                 static_cast<long>(expiry % 1000000000LL));
}

} // namespace

// Moves the receiver to the back of the list, or adds it, then evicts from the front. The order by
// last packet lets the loop stop at the first receiver that breaks neither limit. The caller must
// hold a use of the receiver and must not hold receiversMutex, or decoders would be cleared under
// it.
void ZelClientMediaSessionUpdateDecoderLruCache(ZelClientMediaSession *m, ZelClientReceiver *receiver, ZelTime time)
{
    // Evicted receivers are cleared after the lock, a few at a time, so that no decoder is
    // torn down under the session's lock and nothing is allocated here.
    constexpr int kBatch = 8;
    bool more = true;
    bool first = true;
    while (more) {
        ZelClientReceiver *evicted[kBatch];
        int count = 0;
        more = false;
        {
            zel::MutexLock lock(&m->receiversMutex);
            // Only the first round touches the receiver; later ones just go on evicting. With ten
            // expired receivers, the first round takes eight and the second two.
            if (first) {
                first = false;
                receiver->lastPacketTime = time;
                if (receiver->inDecoderCache) {
                    Unlink(m, receiver);
                    Append(m, receiver);
                } else if (StillRegistered(m, receiver)) {
                    // The use, the place in the list, the flag and the count change together under
                    // receiversMutex; eviction and ZelClientMediaSessionLeaveDecoderCache_ undo
                    // all four.
                    ZelClientReceiverAcquire(receiver); // the cache's use
                    Append(m, receiver);
                    receiver->inDecoderCache = true;
                    ++m->numDecoders;
                }
            }
            while (m->decoderLruFirst != nullptr) {
                ZEL_ASSERT_TEXT(m->numDecoders > 0, "session->numDecoders > 0", "ZelClientMediaSessionUpdateDecoderLruCache", kFile);
                ZelClientReceiver *front = m->decoderLruFirst;
                const ZelTime age = time - front->lastPacketTime;
                // The receiver just heard is never evicted, even if it alone exceeds a limit. An
                // age equal to the expiry time still stays, and an infinite expiry turns this test
                // off.
                if (front != receiver && m->decoderExpiryTime != ZEL_TIME_INFINITE && age > m->decoderExpiryTime) {
                    LogExpired(front, age, m->decoderExpiryTime);
                } else if (front != receiver && m->decoderCacheSize != 0 && m->numDecoders > m->decoderCacheSize) {
                    ZEL_LOG_INFO(zelClientLogCategory, kFile, "Destroying decoder for source %s (%s): decoder cache size of %zu exceeded.",
                                 ZelStringCStr(&front->name), ZelStringCStr(&front->source.id), m->decoderCacheSize);
                } else {
                    break;
                }
                Unlink(m, front);
                front->inDecoderCache = false;
                --m->numDecoders;
                evicted[count++] = front; // the cache's use moves here
                if (count == kBatch) {
                    more = true;
                    break;
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            // The decoder goes first, while the cache's use still keeps the receiver alive; the
            // release after it may be the last.
            ZelClientReceiverClearDecoder(evicted[i]);
            ZelClientReceiverRelease(evicted[i]);
        }
    }
}

// Unregistration calls this after the receiver has left the id map. In the other order, a packet
// being handled could still find it registered and put it back into the cache. A receiver not
// cached, or evicted already, is left as it is.
void ZelClientMediaSessionLeaveDecoderCache_(ZelClientMediaSession *m, ZelClientReceiver *r)
{
    bool held = false;
    {
        zel::MutexLock lock(&m->receiversMutex);
        if (r->inDecoderCache) {
            Unlink(m, r);
            r->inDecoderCache = false;
            --m->numDecoders;
            held = true;
        }
    }
    if (held) ZelClientReceiverRelease(r);
}

// The local handle c keeps hold of the connection until return. The rates count each packet whose
// payload could be built, whether or not it is later consumed or has a receiver.
void ZelClientMediaSessionOnRtpReceived(ZelRtpSession *rtp, const ZelRtpHeader *header, const ZelDataBuffer *packet, ZelBool packetFlag,
                                        const ZelTransportAddress *, const ZelSocketPacketInfo *receiveInfo)
{
    zel::mediasession::CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    ZelTime time = receiveInfo != nullptr ? receiveInfo->callbackTime : ZEL_TIME_INFINITE;
    // Missing or infinite callback times fall back to the monotonic clock, so the trackers and the
    // decoder ages get a finite time.
    if (time == ZEL_TIME_INFINITE) time = ZelTimeGetCurrentMonotonicTime();
    ZelMediaPayload payload;
    if (!ZelMediaPayloadConstructFromPayload(&payload, header, packet, c.handle(), m->allocator)) return;

    // The IP and UDP headers count too.
    const ZelUint bits = (ZelRtpHeaderGetLength(header) + ZelDataBufferGetLength(packet)) * 8 + 224;
    ZelMediaConnectionImpl *ci = c.impl();
    // A 12-byte header with 1000 bytes of data gives 1012 * 8 + 224 = 8320 bits, 224 being 28
    // bytes of IPv4 and UDP headers. Both trackers are updated before FeedEstimator reads the
    // session's rate.
    ZelRateTrackerUpdate(&ci->receiveRateTracker, bits, time);
    ZelRateTrackerUpdate(&m->receiveRateTracker, bits, time);
    FeedEstimator(m, ci, &payload, time, receiveInfo);

    // Type 0 stands when the packet is consumed or finds no receiver, and its bits then go to that
    // type's category.
    ZelSourceType counted = ZelSourceType(0);
    // When the gate refuses entry the packet ends here, without receiver or category count. The
    // gate is left again before the lookup, so it is not held while a receiver decodes.
    if (ZelCallbackGateEnter(&m->callbackGate)) {
        ZelBool consumed = false;
        if (m->rtpPacketCallback != nullptr)
            consumed = reinterpret_cast<RtpPacketFn>(m->rtpPacketCallback)(m, header, packet, packetFlag, m->ownerData);
        ZelCallbackGateLeave(&m->callbackGate);
        ZelClientReceiver *r = nullptr;
        if (!consumed) {
            r = ZelClientMediaSessionFindReceiverBySsrc(m, header->ssrc);
            // The owner may register a source for this SSRC inside the callback and answer true,
            // so the lookup is repeated. If there is still no receiver, the packet is dropped with
            // the warning.
            if (r == nullptr && ZelCallbackGateEnter(&m->callbackGate)) {
                if (m->unknownSourceCallback != nullptr &&
                    reinterpret_cast<UnknownSourceFn>(m->unknownSourceCallback)(m, header->ssrc, c.handle(), header->payloadType,
                                                                                m->ownerData))
                    r = ZelClientMediaSessionFindReceiverBySsrc(m, header->ssrc);
                ZelCallbackGateLeave(&m->callbackGate);
            }
            if (r == nullptr) ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Packet received for unknown source ID %u", header->ssrc);
        }
        if (r != nullptr) {
            // Copied while the use is held, since the category is worked out after the release.
            counted = r->source.type;
            const bool video = counted == ZEL_SOURCETYPE_InteractiveVideo || counted == ZEL_SOURCETYPE_NoninteractiveVideo;
            // With neither limit set, no list is kept; audio receivers never enter it. The use
            // returned by the lookup is the one the cache update relies on.
            if (video && (m->decoderExpiryTime != ZEL_TIME_INFINITE || m->decoderCacheSize != 0))
                ZelClientMediaSessionUpdateDecoderLruCache(m, r, time);
            ZelClientReceiverReceivePacket(r, c.handle(), header, &payload);
            ZelClientReceiverRelease(r);
        }
        const ZelUint category = ZelRateShaperGetCategory(ZelUint(counted));
        // The category indexes an array, so a number beyond it is left uncounted.
        if (category < ZEL_BANDWIDTHMANAGER_NumCategories)
            ZelRateTrackerUpdate(&m->rateShapers.categories[category].trackers[0], bits, time);
    }
    ZelMediaPayloadDestruct(&payload);
}
