// The receive road of the session: every RTP packet a connection hears is wrapped with its parsed
// header extensions and handed to the receiver of its SSRC, which decodes it.
#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientReceiver.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "Client/ZelClientMediaSession";
constexpr ZelUint16 kOneByteExtensionProfile = 0xBEDE;

using RtpPacketFn = ZelBool (*)(ZelClientMediaSession *, const ZelRtpHeader *, const ZelDataBuffer *, ZelBool, void *);
using UnknownSourceFn = ZelBool (*)(ZelClientMediaSession *, ZelUint32, ZelMediaConnection *, ZelUint, void *);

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

} // namespace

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

void ZelClientMediaSessionOnRtpReceived(ZelRtpSession *rtp, const ZelRtpHeader *header, const ZelDataBuffer *packet, ZelBool packetFlag,
                                        const ZelTransportAddress *, const ZelSocketPacketInfo *)
{
    zel::mediasession::CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    ZelMediaPayload payload;
    if (!ZelMediaPayloadConstructFromPayload(&payload, header, packet, c.handle(), m->allocator)) return;

    if (ZelCallbackGateEnter(&m->callbackGate)) {
        ZelBool consumed = false;
        if (m->rtpPacketCallback != nullptr)
            consumed = reinterpret_cast<RtpPacketFn>(m->rtpPacketCallback)(m, header, packet, packetFlag, m->ownerData);
        ZelCallbackGateLeave(&m->callbackGate);
        if (consumed) {
            ZelMediaPayloadDestruct(&payload);
            return;
        }
        ZelClientReceiver *r = ZelClientMediaSessionFindReceiverBySsrc(m, header->ssrc);
        if (r == nullptr && ZelCallbackGateEnter(&m->callbackGate)) {
            if (m->unknownSourceCallback != nullptr &&
                reinterpret_cast<UnknownSourceFn>(m->unknownSourceCallback)(m, header->ssrc, c.handle(), header->payloadType,
                                                                            m->ownerData))
                r = ZelClientMediaSessionFindReceiverBySsrc(m, header->ssrc);
            ZelCallbackGateLeave(&m->callbackGate);
        }
        if (r == nullptr) {
            ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Packet received for unknown source ID %u", header->ssrc);
        } else {
            ZelClientReceiverReceivePacket(r, c.handle(), header, &payload);
            ZelClientReceiverRelease(r);
        }
    }
    ZelMediaPayloadDestruct(&payload);
}
