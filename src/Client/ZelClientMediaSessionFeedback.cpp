// Feedback from the far end about what this session sends: intra-frame requests (FIR) go to the
// sender of the requested SSRC, retransmission requests (generic NACK) to the owner's NACK slot,
// one sequence number at a time.
#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientSender.h"
#include "Os/ZelLog.h"
#include "Rtp/ZelRtcpPacket.h"

namespace {

constexpr const char *kFile = "Client/ZelClientMediaSession";
constexpr ZelInt kNackFormat = 1; // transport feedback
constexpr ZelInt kFirFormat = 4;  // payload feedback

using NackFn = ZelBool (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelUint16, void *);
using FirFn = ZelBool (*)(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *);

// The sender whose primary SSRC is the one asked for, with a use; a request for a secondary SSRC
// (retransmissions carry no media to repair) or an unknown one is logged with its texts.
ZelClientSender *SenderFor(ZelClientMediaSession *m, ZelUint32 ssrc, const char *secondaryText, const char *unknownText)
{
    ZelBool secondary = false;
    ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, ssrc, &secondary);
    if (s != nullptr && !secondary) return s;
    if (s != nullptr) ZelClientSenderRelease(s);
    ZEL_LOG_WARNING(zelClientSenderLogCategory, kFile, secondary ? secondaryText : unknownText, static_cast<unsigned long>(ssrc));
    return nullptr;
}

void RouteNack(ZelClientMediaSession *m, const ZelRtcpRtpfbNack &nack)
{
    ZelClientSender *s = SenderFor(m, nack.mediaSsrc, "Received RTP FB NACK for secondary source %lu",
                                   "Received RTP FB NACK for unknown source %lu");
    if (s == nullptr) return;
    // The packet id, then one more packet for every set bit of the mask (RFC 4585, 6.2.1).
    for (ZelUint i = 0; i <= 16; ++i) {
        if (i != 0 && (nack.blp & (1u << (i - 1))) == 0) continue;
        const auto sequence = static_cast<ZelUint16>(nack.pid + i);
        if (!ZelCallbackGateEnter(&m->callbackGate)) break;
        const bool handled = m->rtcpNackCallback != nullptr &&
                             reinterpret_cast<NackFn>(m->rtcpNackCallback)(m, &s->source, nack.mediaSsrc, sequence, m->ownerData);
        if (!handled) ZelClientSenderProcessNack(s, sequence);
        ZelCallbackGateLeave(&m->callbackGate);
    }
    ZelClientSenderRelease(s);
}

void RouteFir(ZelClientMediaSession *m, const ZelRtcpPsfbFir &fir)
{
    for (const ZelRtcpPsfbFirEntry *e = fir.entries.begin; e != fir.entries.end; ++e) {
        ZelClientSender *s = SenderFor(m, e->ssrc, "Received PSFB FIR for secondary ssrc %lu", "Received PSFB FIR for unknown ssrc %lu");
        if (s == nullptr) continue;
        if (!ZelCallbackGateEnter(&m->callbackGate)) {
            ZelClientSenderRelease(s);
            return;
        }
        const bool handled = m->rtcpFirCallback != nullptr &&
                             reinterpret_cast<FirFn>(m->rtcpFirCallback)(m, &s->source, e->ssrc, m->ownerData);
        if (!handled) ZelClientSenderProcessFir(s, e->seqNr);
        ZelCallbackGateLeave(&m->callbackGate);
        ZelClientSenderRelease(s);
    }
}

} // namespace

void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession *rtp, ZelRtcpSubpacket *subpacket)
{
    zel::mediasession::CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    const ZelInt type = subpacket->unk.type;
    if (type == ZEL_RTCPSUBPACKET_TYPE_RTPFB && subpacket->rtpfb.unk.fmt == kNackFormat) RouteNack(m, subpacket->rtpfb.nack);
    else if (type == ZEL_RTCPSUBPACKET_TYPE_PSFB && subpacket->psfb.unk.fmt == kFirFormat) RouteFir(m, subpacket->psfb.fir);
}
