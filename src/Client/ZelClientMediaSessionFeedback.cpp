// Feedback from the far end about what this session sends: intra-frame requests (FIR) go to the
// sender of the requested SSRC, retransmission requests (generic NACK) to the owner's NACK slot,
// one sequence number at a time.
#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Os/ZelMutex.h"
#include "Os/ZelLog.h"
#include "Rtp/ZelRtcpPacket.h"

#include <vector>

namespace {

constexpr const char *kFile = zel::mediasession::kSessionFile;
constexpr ZelInt kNackFormat = 1; // transport feedback
constexpr ZelInt kFirFormat = 4;  // payload feedback
constexpr ZelInt kOldFeedbackFormat = 30;  // transport feedback
constexpr ZelInt kApplicationFormat = 15;  // payload feedback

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

// Every report block about one of this session's sources goes to its sender.
void RouteReportBlocks(ZelClientMediaSession *m, ZelUint32 reporter, const ZelVector_ZelRtcpReportBlock &blocks)
{
    for (const ZelRtcpReportBlock *b = blocks.begin; b != blocks.end; ++b) {
        ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, b->ssrc, nullptr);
        if (s == nullptr) continue;
        ZelClientSenderProcessReceiverReport(s, reporter, b);
        ZelClientSenderRelease(s);
    }
}

// A sender report: the receiver of its source keeps the timing reference (its receive timing
// builds on the lookup), then the report blocks as in a receiver report.
void RouteSenderReport(ZelClientMediaSession *m, const ZelRtcpSr &sr)
{
    if (ZelClientReceiver *r = ZelClientMediaSessionFindReceiverBySsrc(m, sr.ssrc)) {
        const ZelClientReceiverSenderReport report{sr.ntpTimestamp, sr.rtpTimestamp};
        ZelClientReceiverProcessSenderReport(r, &report);
        ZelClientReceiverRelease(r);
    }
    RouteReportBlocks(m, sr.ssrc, sr.reportBlocks);
}

void RouteBye(ZelClientMediaSession *m, const ZelRtcpBye &bye)
{
    // The far end's sources stay registered until its signalling removes them.
    for (const ZelUint32 *ssrc = bye.sources.begin; ssrc != bye.sources.end; ++ssrc)
        if (ZelClientReceiver *r = ZelClientMediaSessionFindReceiverBySsrc(m, *ssrc)) ZelClientReceiverRelease(r);
}

// The far end's estimate of what this end may send: the estimator takes it in.
void RouteAvailableLinkBitRate(ZelClientMediaSession *m, const ZelRtcpPsfbAfbAlbr &albr)
{
    ZelMutexLock(&m->aba.mutex);
    m->aba.senderBandwidth = albr.bitrate;
    m->aba.senderEnabled = true;
    ZelMutexUnlock(&m->aba.mutex);
}

// The estimator's send estimate (0xFFFFFFFF while it has none) to the session's handling.
void ReportSendEstimate(ZelClientMediaSession *m)
{
    ZelMutexLock(&m->aba.mutex);
    const ZelUint32 estimate = m->aba.senderEnabled ? m->aba.senderBandwidth : 0xFFFFFFFFu;
    ZelMutexUnlock(&m->aba.mutex);
    ZelClientMediaSessionReportAvailableSendBandwidth(m, estimate);
}

void RouteShow(ZelClientMediaSession *m, const ZelRtcpPsfbAfbShow &show)
{
    ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, show.mediaSsrc, nullptr);
    if (s == nullptr) return;
    ZelClientMediaSessionProcessShowHideLocalSource(m, s, &show);
    ZelClientSenderRelease(s);
}

void RouteApplicationFeedback(ZelClientMediaSession *m, const ZelRtcpPsfbAfb &afb)
{
    switch (afb.unk.afbType) {
    case ZEL_RTCPPSFBAFB_TYPE_ABAFB:
        (void)ZelAbaFeedbackReceived(&m->aba, &afb.abafb);
        ZelClientMediaSessionReallocateBandwidth(m); // the new estimate is divided at once
        ReportSendEstimate(m);
        break;
    case ZEL_RTCPPSFBAFB_TYPE_ALBR:
        RouteAvailableLinkBitRate(m, afb.albr);
        ReportSendEstimate(m);
        break;
    case ZEL_RTCPPSFBAFB_TYPE_SHOW: RouteShow(m, afb.show); break;
    default: break;
    }
}

using ShowFn = void (*)(ZelClientMediaSession *, const ZelSource *, const ZelSourceShowParameters *, void *);
using HideFn = void (*)(ZelClientMediaSession *, const ZelSource *, void *);

// Copies the listener pairs of a kind under the session's lock, to call them after it.
std::vector<ZelClientMediaSessionListener> Listeners(ZelClientMediaSession *m, ZelClientMediaSessionListenerKind kind)
{
    zel::MutexLock lock(&m->connectionsMutex);
    const ZelVector_ZelClientMediaSessionListener &v = m->listeners[kind];
    return std::vector<ZelClientMediaSessionListener>(v.begin, v.end);
}

} // namespace

ZelBool ZelClientMediaSessionParseShowParameters(const ZelRtcpPsfbAfbShow *show, ZelSourceShowParameters *out, ZelBool *enable)
{
    *out = ZelSourceShowParameters{};
    bool hasEnable = false, hasWidth = false, hasHeight = false, hasMinWidth = false, hasMinHeight = false;
    ZelUint32 *const values[] = {nullptr, nullptr, &out->preference, &out->windowWidth, &out->windowHeight, &out->framesPerSec, &out->pixelRate,
                                 &out->bandwidth, &out->minWindowWidth, &out->minWindowHeight, &out->minFramesPerSec, &out->minPixelRate,
                                 &out->minBandwidth};
    static const ZelUint32 kBits[] = {0, 0, ZEL_SHOWPARAMETERS_Preference, 0, 0, ZEL_SHOWPARAMETERS_FramesPerSec, ZEL_SHOWPARAMETERS_PixelRate,
                                      ZEL_SHOWPARAMETERS_Bandwidth, 0, 0, ZEL_SHOWPARAMETERS_MinFramesPerSec, ZEL_SHOWPARAMETERS_MinPixelRate,
                                      ZEL_SHOWPARAMETERS_MinBandwidth};
    for (const ZelRtcpPsfbAfbShowParameter *p = show->parameters.begin; p != show->parameters.end; ++p) {
        if (p->id == 0 || p->id > 12) continue; // not ours: skipped
        // Values are at most 32 bits wide; a wider one keeps its low word.
        const auto value = static_cast<ZelUint32>(p->value);
        if (p->id == 1) {
            hasEnable = true;
            *enable = (value & 0xFF) != 0;
            continue;
        }
        *values[p->id] = value;
        out->presence |= kBits[p->id];
        hasWidth |= p->id == 3;
        hasHeight |= p->id == 4;
        hasMinWidth |= p->id == 8;
        hasMinHeight |= p->id == 9;
    }
    // A size counts only with both of its dimensions.
    if (hasWidth && hasHeight) out->presence |= ZEL_SHOWPARAMETERS_WindowSize;
    if (hasMinWidth && hasMinHeight) out->presence |= ZEL_SHOWPARAMETERS_MinWindowSize;
    return hasEnable;
}

void ZelClientMediaSessionProcessShowHideLocalSource(ZelClientMediaSession *m, ZelClientSender *s, const ZelRtcpPsfbAfbShow *show)
{
    ZelSourceShowParameters parameters;
    ZelBool enable = false;
    if (!ZelClientMediaSessionParseShowParameters(show, &parameters, &enable)) {
        ZEL_LOG_ERROR(zelClientReceiverLogCategory, kFile, "Enable not present in the show parameters");
        return;
    }
    if (enable) {
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Processing show source from peer");
        for (const ZelClientMediaSessionListener &l : Listeners(m, ZEL_CLIENTMEDIASESSION_SourceShowReceived))
            if (l.callback != nullptr) reinterpret_cast<ShowFn>(l.callback)(m, &s->source, &parameters, l.userData);
        // The resource manager takes the change into its decisions and ends by handing the
        // parameters to the source's sender; without the manager the sender takes them at once.
        if (!ZelResourceManagerSetSourceShow(&m->resourceManager, &s->source.id, &parameters))
            (void)ZelClientMediaSessionApplySourceShow(m, &s->source.id, &parameters);
    } else {
        ZEL_LOG_DEBUG(zelClientReceiverLogCategory, kFile, "Processing hide source from peer");
        for (const ZelClientMediaSessionListener &l : Listeners(m, ZEL_CLIENTMEDIASESSION_SourceHideReceived))
            if (l.callback != nullptr) reinterpret_cast<HideFn>(l.callback)(m, &s->source, l.userData);
        ZelResourceManagerSetSourceHide(&m->resourceManager, &s->source.id);
    }
}

void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession *rtp, ZelRtcpSubpacket *subpacket)
{
    zel::mediasession::CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    const ZelInt type = subpacket->unk.type;
    switch (type) {
    case ZEL_RTCPSUBPACKET_TYPE_SR: RouteSenderReport(m, subpacket->sr); break;
    case ZEL_RTCPSUBPACKET_TYPE_RR: RouteReportBlocks(m, subpacket->rr.ssrc, subpacket->rr.reportBlocks); break;
    case ZEL_RTCPSUBPACKET_TYPE_BYE: RouteBye(m, subpacket->bye); break;
    case ZEL_RTCPSUBPACKET_TYPE_RTPFB:
        if (subpacket->rtpfb.unk.fmt == kNackFormat) RouteNack(m, subpacket->rtpfb.nack);
        else if (subpacket->rtpfb.unk.fmt == kOldFeedbackFormat) {
            (void)ZelAbaOldFeedbackReceived(&m->aba, &subpacket->rtpfb.abafb);
            ZelClientMediaSessionReallocateBandwidth(m);
        }
        break;
    case ZEL_RTCPSUBPACKET_TYPE_PSFB:
        if (subpacket->psfb.unk.fmt == kFirFormat) RouteFir(m, subpacket->psfb.fir);
        else if (subpacket->psfb.unk.fmt == kApplicationFormat) RouteApplicationFeedback(m, subpacket->psfb.afb);
        break;
    default: break;
    }
}
