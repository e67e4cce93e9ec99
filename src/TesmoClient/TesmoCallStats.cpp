// The call's statistics: while it is entered, one record of the room shape under its user's
// statistics, named by the call's id, with the media session's rates, the peer's sources and
// each media connection's transport.
#include "Client/ZelCall.h"
#include "Client/ZelClientMediaSession.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoStats.h"

ZelBool TesmoCallGetStats(const TesmoCall *call, TesmoRoomStats *stats)
{
    auto *c = static_cast<TesmoCallImpl *>(ZelSharedPtrGet(call));
    if (c == nullptr || stats == nullptr) return false;
    ZelSharedPtr peer;
    ZelSharedPtrConstructEmpty(&peer);
    bool entered = false;
    {
        tesmo::Locked lock(&c->callMutex);
        entered = c->state == TESMO_CALL_Entered;
        if (entered && c->peerPresent != 0 && !ZelSharedPtrIsEmpty(&c->peer)) ZelSharedPtrAssign(&peer, &c->peer);
    }
    bool ok = entered && ZelStringAssign(&stats->id, &c->id) != nullptr;
    // The session and the participant are asked without the call's lock: each takes its own.
    if (ZelCallImpl *client = ok ? ZelCallGetImpl(&c->clientCall) : nullptr) {
        ZelClientMediaSession *session = &client->session;
        stats->sendBitRateTotal = ZelClientMediaSessionGetTotalSendBitRate(session);
        stats->receiveBitRateTotal = ZelClientMediaSessionGetTotalReceiveBitRate(session);
        stats->cpuUsage = ZelClientMediaSessionGetCpuUsage(session);
        ZelVector_ZelMediaConnectionTransportInfo connections;
        ZelVector_ZelMediaConnectionTransportInfoConstruct(&connections, stats->id.allocator);
        if (ZelClientMediaSessionGetMediaConnectionStats(session, &connections))
            TesmoRoomAppendTransportInfo_(&connections, &stats->transportInformation);
        ZelVector_ZelMediaConnectionTransportInfoDestruct(&connections);
    }
    if (ok && !ZelSharedPtrIsEmpty(&peer)) {
        TesmoParticipantStats one;
        if (TesmoParticipantStatsConstruct(&one, stats->id.allocator) != nullptr) {
            if (TesmoParticipantGetStats(&peer, &one)) ZelVector_TesmoParticipantStatsPushBack(&stats->participantStats, &one);
            TesmoParticipantStatsDestruct(&one);
        }
    }
    ZelSharedPtrDestruct(&peer);
    return ok;
}
