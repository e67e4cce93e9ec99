// The call's statistics: while it is entered, one record of the room shape under its user's
// statistics, named by the call's id, with what its media session measures (the resource
// manager's figures, the rates, each kind of media's send figures and shaper queues, each media
// connection's transport), its static sources and the peer with its sources. A call has no
// reflector, conference id or participant generations: those stay empty.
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
    if (ok) stats->staticSources = TesmoCallGetStaticSourceCount_(const_cast<TesmoCall *>(call));
    if (ZelCallImpl *client = ok ? ZelCallGetImpl(&c->clientCall) : nullptr) TesmoRoomFillSessionStats_(&client->session, stats);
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
