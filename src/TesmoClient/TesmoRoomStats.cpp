// The room's statistics beyond its own figures: one transport record per media connection in use
// (addresses hashed when the log hides them), the rate shaper's queue figures per kind of media,
// and the report the room sends to its conference, which carries its own user only.
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelRoom.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelLog.h"
#include "Web/ZelJson.h"
#include "Transport/ZelNetworkInterface.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace tesmo_room_stats {

// The address text as the log would show it: itself, or its keyed hash.
bool Address(const ZelString *text, ZelString *out) { return ZelLogHashString(text, out) != nullptr; }

bool Text(ZelString *out, const char *text) { return ZelStringAssignCStr(out, text != nullptr ? text : "") != nullptr; }

// False when a text cannot be copied (the record then holds part of it).
bool Transport(const ZelMediaConnectionTransportInfo *in, TesmoMediaConnectionTransportInfo *out)
{
    out->connectionId = in->connectionId;
    bool ok = Text(&out->componentType, in->componentType == ZEL_MEDIA_CONNECTION_TRANSPORT_INFO_Rtcp ? "RTCP" : "RTP") &&
              Text(&out->connectionType, ZelMediaTypeGetString(in->mediaType)) && Address(&in->internalLocalAddressText, &out->internalLocalAddr);
    if (ok && ZelStringLength(&in->internalRemoteAddressText) != 0) ok = Address(&in->internalRemoteAddressText, &out->internalRemoteAddr);
    if (ok && ZelStringLength(&in->externalLocalAddressText) != 0) ok = Address(&in->externalLocalAddressText, &out->externalLocalAddr);
    ok = ok && Address(&in->externalRemoteAddressText, &out->externalRemoteAddr) && ZelStringAssign(&out->addressType, &in->transportName) != nullptr &&
         ZelStringAssign(&out->transportPlugIn, &in->transportProtocolName) != nullptr;
    if (ok && ZelStringLength(&in->interfaceName) != 0) ok = ZelStringAssign(&out->interfaceName, &in->interfaceName) != nullptr;
    return ok && Text(&out->interfaceType, ZelNetworkInterfaceTypeGetString(in->interfaceType));
}

} // namespace tesmo_room_stats

ZelBool TesmoRoomAppendTransportInfo_(const ZelVector_ZelMediaConnectionTransportInfo *connections,
                                     ZelVector_TesmoMediaConnectionTransportInfo *out)
{
    for (const ZelMediaConnectionTransportInfo *c = connections->begin; c != connections->end; ++c) {
        if (!c->valid) continue;
        TesmoMediaConnectionTransportInfo one;
        TesmoMediaConnectionTransportInfoConstruct(&one, out->allocator);
        const bool kept = tesmo_room_stats::Transport(c, &one) && ZelVector_TesmoMediaConnectionTransportInfoPushBack(out, &one);
        TesmoMediaConnectionTransportInfoDestruct(&one);
        if (!kept) return false;
    }
    return true;
}

void TesmoRoomFillSessionStats_(ZelClientMediaSession *session, TesmoRoomStats *stats)
{
    stats->cpuUsage = ZelClientMediaSessionGetCpuUsage(session);
    stats->maxEncodePixelRate = ZelClientMediaSessionGetMaxEncodePixelRate(session);
    stats->currentCpuEncodePixelRate = ZelClientMediaSessionGetCpuEncodePixelRate(session);
    stats->currentBandwidthEncodePixelRate = ZelClientMediaSessionGetMaxSendPixelRate(session);
    stats->maxDecodePixelRate = ZelClientMediaSessionGetMaxDecodePixelRate(session);
    stats->currentCpuDecodePixelRate = ZelClientMediaSessionGetCpuDecodePixelRate(session);
    stats->currentBandwidthDecodePixelRate = ZelClientMediaSessionGetMaxReceivePixelRate(session);
    // A negative figure (none measured) reads as nothing available.
    const auto unsignedRate = [](ZelInt64 v) { return v < 0 ? ZelUint64(0) : ZelUint64(v); };
    stats->sendBitRateTotal = ZelClientMediaSessionGetTotalSendBitRate(session);
    stats->sendBitRateAvailable = unsignedRate(ZelClientMediaSessionGetAvailableSendBandwidth(session));
    stats->receiveBitRateTotal = ZelClientMediaSessionGetTotalReceiveBitRate(session);
    stats->receiveBitRateAvailable = unsignedRate(ZelClientMediaSessionGetAvailableReceiveBandwidth(session));
    // The send figures of audio, video and application shares: the shaper's allowance, the
    // encoders' target, what was offered, resent and sent, and the normal queue's predicted
    // delay; then the normal queue's packets and drops (its delay stays the one the send figures
    // gave), and the retransmission queue's age and packets.
    const struct {
        ZelSourceType type;
        TesmoBandwidthSummaryStats *bandwidth;
        TesmoRateShaperStats *shaper;
    } kinds[] = {{ZEL_SOURCETYPE_InteractiveAudio, &stats->bandwidthAudio, &stats->rateShaperAudio},
                 {ZEL_SOURCETYPE_InteractiveVideo, &stats->bandwidthVideo, &stats->rateShaperVideo},
                 {ZEL_SOURCETYPE_NoninteractiveVideo, &stats->bandwidthApp, &stats->rateShaperApp}};
    for (const auto &k : kinds) {
        TesmoBandwidthSummaryStats *b = k.bandwidth;
        ZelClientMediaSessionGetSendStats(session, k.type, 0, 0, &b->availableBandwidth, &b->targetEncoderBitRate, &b->actualEncoderBitRate,
                                          &b->retransmitBitRate, &b->totalTransmitBitRate, &b->leakyBucketDelay);
        k.shaper->delayNormal = b->leakyBucketDelay;
        ZelUint averageDelay = 0, averagePackets = 0, dropped = 0, maxDelay = 0, maxPackets = 0;
        ZelClientMediaSessionGetRateShaperQueueStats(session, k.type, &averageDelay, &averagePackets, &dropped, &maxDelay, &maxPackets);
        k.shaper->packetsNormal = ZelUint32(averagePackets);
        k.shaper->dropNormal = ZelUint32(dropped);
        ZelUint resendDelay = 0, resendPackets = 0;
        ZelClientMediaSessionGetRateShaperRetransmitStats(session, k.type, &resendDelay, &resendPackets);
        k.shaper->delayRetransmit = ZelUint32(resendDelay);
        k.shaper->packetsRetransmit = ZelUint32(resendPackets);
    }
    ZelVector_ZelMediaConnectionTransportInfo connections;
    ZelVector_ZelMediaConnectionTransportInfoConstruct(&connections, stats->id.allocator);
    if (ZelClientMediaSessionGetMediaConnectionStats(session, &connections))
        TesmoRoomAppendTransportInfo_(&connections, &stats->transportInformation);
    ZelVector_ZelMediaConnectionTransportInfoDestruct(&connections);
}

namespace tesmo_room_stats {

// The endpoint's statistics cut down to the room's own user: the conference hears of nobody else
// on the endpoint.
void KeepOwnUser(TesmoRoomImpl *r, TesmoEndpointStats *stats)
{
    const ZelString *own = TesmoUserGetId(&r->user);
    for (ZelSizeT i = ZelVector_TesmoUserStatsSize(&stats->userStats); i-- > 0;) {
        TesmoUserStats *user = ZelVector_TesmoUserStatsAt(&stats->userStats, i);
        if (own == nullptr || !ZelStringEqual(&user->id, own)) ZelVector_TesmoUserStatsErase(&stats->userStats, user);
    }
}

} // namespace tesmo_room_stats

ZelBool TesmoRoomBuildStatisticsReport_(TesmoRoomImpl *r, const TesmoEndpoint *endpoint, ZelString *text)
{
    TesmoEndpointStats stats;
    if (TesmoEndpointStatsConstruct(&stats, r->allocator) == nullptr) return false;
    bool ok = TesmoEndpointBuildStats(endpoint, &stats);
    if (ok) {
        tesmo_room_stats::KeepOwnUser(r, &stats);
        ZelJson json;
        ok = ZelJsonConstructObject(&json, r->allocator) != nullptr;
        if (ok) {
            TesmoEndpointStatsToJson(&stats, &json, r->allocator);
            ok = ZelJsonSerialize(&json, text);
            ZelJsonDestruct(&json);
        }
    }
    TesmoEndpointStatsDestruct(&stats);
    return ok;
}
