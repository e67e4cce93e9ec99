#include "MediaPayload/ZelMediaConnectionSend.h"

#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

#define ZEL_MEDIACONNECTIONSEND_FILE "MediaPayload/ZelMediaConnectionSend"

namespace {

ZelUint8 IdOf(const ZelUint8 *id) { return __atomic_load_n(id, __ATOMIC_RELAXED); }

void Error(const char *text) { ZEL_LOG_ERROR(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTIONSEND_FILE, "%s", text); }

// The block to write into: a new reference to the caller's (written copy-on-write) or a new one.
bool OpenBlock(ZelDataBuffer *block, const ZelDataBuffer *extension, ZelAllocator *allocator)
{
    if (extension != nullptr) {
        ZelDataBufferConstructCopy(block, extension);
        return true;
    }
    if (ZelDataBufferConstruct(block, ZEL_MEDIA_CONNECTION_ExtensionBufferSize, allocator) != nullptr) {
        block->length = 0;
        return true;
    }
    Error("Unable to construct local RTP extension header");
    return false;
}

// Pads the block and sets it as the header's extension, or clears the flag of an empty block.
bool CloseBlock(ZelDataBuffer *block, ZelRtpHeader *header)
{
    if (ZelDataBufferGetLength(block) == 0) {
        header->extension = false;
        return true;
    }
    if (ZelRtpExtensionHeaderPad(block) && ZelRtpHeaderSetExtension(header, ZEL_RTP_HEADER_ExtensionProfileOneByte, block)) return true;
    Error("Unable to add RTP extension header to RTP header");
    return false;
}

} // namespace

extern "C" {

ZelBool ZelMediaConnectionAddDummyExtensionHeaders(ZelMediaConnection *mc, ZelRtpHeader *header, const ZelDataBuffer *extension)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelDataBuffer block;
    if (!OpenBlock(&block, extension, impl->allocator)) return false;
    bool ok = true;
    const ZelUint tfrcId = IdOf(&impl->tfrcExtensionId), sequenceId = IdOf(&impl->sessionSequenceExtensionId);
    if (tfrcId <= ZEL_RTP_EXTENSION_MaxId) {
        const ZelTfrcExtensionHeader tfrc = {0, 0};
        ok = ZelTfrcExtensionHeaderWrite(&tfrc, &block, tfrcId);
        if (!ok) Error("Unable to add TFRC extension header to RTP extension header");
    }
    if (ok && sequenceId <= ZEL_RTP_EXTENSION_MaxId) {
        ok = ZelSessionSequenceExtensionHeaderWrite(0, &block, sequenceId);
        if (!ok) Error("Unable to add session sequence extension header to RTP extension header");
    }
    ok = ok && CloseBlock(&block, header);
    ZelDataBufferDestruct(&block);
    return ok;
}

ZelUint ZelMediaConnectionSendRtp(ZelMediaConnection *mc, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                                  const ZelDataBuffer *payload, ZelUint32 timeLow, ZelUint32 timeHigh, ZelInt32 trafficClass, ZelAba *aba,
                                  const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    ZelRtpHeader copy;
    if (ZelRtpHeaderConstructCopy(&copy, header) == nullptr) {
        Error("Unable to construct local copy of RTP header");
        return 0;
    }
    ZelDataBuffer block;
    if (!OpenBlock(&block, extension, impl->allocator)) {
        ZelRtpHeaderDestruct(&copy);
        return 0;
    }
    bool ok = true;
    const ZelUint tfrcId = IdOf(&impl->tfrcExtensionId), sequenceId = IdOf(&impl->sessionSequenceExtensionId);
    if (tfrcId < ZEL_MEDIA_CONNECTION_NoExtensionId) {
        const ZelUint32 roundTripTime = ZelAbaGetRoundTripTime(aba);
        if (roundTripTime >= ZEL_MEDIA_CONNECTION_TfrcRoundTripLimit) {
            Error("Unable to construct TFRC extension header");
            ok = false;
        } else {
            const ZelTfrcExtensionHeader tfrc = {roundTripTime, ZelUint(ZelTimeGetCurrentMonotonicTime() / 1000)};
            ok = ZelTfrcExtensionHeaderWrite(&tfrc, &block, tfrcId);
            if (!ok) Error("Unable to add TFRC extension header to RTP extension header");
        }
    }
    if (ok && sequenceId < ZEL_MEDIA_CONNECTION_NoExtensionId) {
        ok = ZelSessionSequenceExtensionHeaderWrite(ZelAbaNextSessionSequence(aba), &block, sequenceId);
        if (!ok) Error("Unable to add session sequence extension header to RTP extension header");
    }
    ok = ok && CloseBlock(&block, &copy);
    ZelDataBufferDestruct(&block);
    if (!ok) {
        ZelRtpHeaderDestruct(&copy);
        return 0;
    }
    if (trafficClass >= 0 && trafficClass < ZEL_MEDIA_CONNECTION_RtcpPrecedence) {
        const ZelInt32 precedence = __atomic_load_n(&impl->precedence[trafficClass], __ATOMIC_RELAXED);
        if (precedence != -1 && !ZelRtpSessionSetRtpPrecedence(&impl->rtpSession, precedence)) Error("Unable to set RTP precedence");
    }
    if (fecPackets != nullptr) {
        for (ZelListIterator_ZelSharedPtr_ZelUlpFecPacket it = ZelList_ZelSharedPtr_ZelUlpFecPacketBegin(fecPackets),
                                                          end = ZelList_ZelSharedPtr_ZelUlpFecPacketEnd(fecPackets);
             it.node != end.node; it = ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorNext(it)) {
            ZelUlpFecPacket *fec = ZelSharedPtr_ZelUlpFecPacketGet(ZelList_ZelSharedPtr_ZelUlpFecPacketIteratorContentOf(it));
            if (fec == nullptr || !ZelUlpFecPacketUpdateMediaHeader(fec, header, &copy))
                ZEL_LOG_WARNING(zelMediaConnectionLogCategory, ZEL_MEDIACONNECTIONSEND_FILE, "Unable to update media header for FEC packet");
        }
    }
    const ZelUint payloadLength = ZelDataBufferGetLength(payload);
    const ZelUint headerLength = ZelRtpHeaderGetLength(&copy);
    const ZelTime time = ZelTime((ZelUint64(timeHigh) << 32) | timeLow);
    ZelUint sent = 0;
    if (ZelRtpSessionSendRtp(&impl->rtpSession, &copy, ZelDataBufferGetDataConst(payload), payloadLength, time)) {
        sent = payloadLength + headerLength + ZEL_MEDIA_CONNECTION_IpUdpOverhead;
        (void)ZelRateTrackerUpdate(&impl->sendRateTracker, sent * 8, ZelTimeGetCurrentMonotonicTime());
    }
    ZelRtpHeaderDestruct(&copy);
    return sent;
}

ZelBool ZelMediaConnectionSetRtcpPrecedence(ZelMediaConnection *mc, ZelInt32 class0, ZelInt32 class1, ZelInt32 class2, ZelInt32 rtcp)
{
    ZelMediaConnectionImpl *impl = mc->impl;
    const ZelInt32 values[ZEL_MEDIA_CONNECTION_PrecedenceSlots] = {class0, class1, class2, rtcp};
    for (int i = 0; i < ZEL_MEDIA_CONNECTION_PrecedenceSlots; ++i) __atomic_store_n(&impl->precedence[i], values[i], __ATOMIC_RELAXED);
    if (rtcp != -1) (void)ZelRtpSessionSetRtcpPrecedence(&impl->rtpSession, rtcp);
    return true;
}

ZelMediaConnectionRtpData *ZelMediaConnectionRtpDataConstruct(ZelUint32 source, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                                                              const ZelDataBuffer *payload, const ZelDataBuffer *secondary,
                                                              const ZelMedia *media, ZelInt32 value, ZelUint32 timeLow, ZelUint32 timeHigh,
                                                              ZelInt32 trafficClass, ZelBool flag1, ZelBool flag2,
                                                              const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelUint16 layer,
                                                              ZelAllocator *allocator)
{
    auto *d = static_cast<ZelMediaConnectionRtpData *>(ZelAllocatorAllocate(allocator, sizeof(ZelMediaConnectionRtpData)));
    if (d == nullptr) return nullptr;
    if (ZelRtpHeaderConstructCopy(&d->header, header) == nullptr) {
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    d->hasFecPackets = fecPackets != nullptr;
    if (d->hasFecPackets && ZelList_ZelSharedPtr_ZelUlpFecPacketConstructCopy(&d->fecPackets, fecPackets) == nullptr) {
        ZelRtpHeaderDestruct(&d->header);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    d->source = source;
    d->hasExtension = extension != nullptr;
    if (d->hasExtension) ZelDataBufferConstructCopy(&d->extension, extension);
    ZelDataBufferConstructCopy(&d->payload, payload);
    d->hasSecondary = secondary != nullptr;
    if (d->hasSecondary) ZelDataBufferConstructCopy(&d->secondary, secondary);
    d->hasMedia = media != nullptr;
    if (d->hasMedia) ZelMediaConstructCopy(&d->media, media);
    d->layer = layer;
    d->timeLow = timeLow;
    d->timeHigh = timeHigh;
    d->trafficClass = trafficClass;
    d->value = value;
    d->flag1 = flag1;
    d->flag2 = flag2;
    d->allocator = allocator;
    return d;
}

void ZelMediaConnectionRtpDataDestruct(ZelMediaConnectionRtpData *d)
{
    if (d == nullptr) return;
    ZelRtpHeaderDestruct(&d->header);
    if (d->hasExtension) ZelDataBufferDestruct(&d->extension);
    ZelDataBufferDestruct(&d->payload);
    if (d->hasSecondary) ZelDataBufferDestruct(&d->secondary);
    if (d->hasFecPackets) ZelList_ZelSharedPtr_ZelUlpFecPacketDestruct(&d->fecPackets);
    if (d->hasMedia) ZelMediaDestruct(&d->media);
    ZelAllocatorDeallocate(d->allocator, d, sizeof *d);
}

} // extern "C"
