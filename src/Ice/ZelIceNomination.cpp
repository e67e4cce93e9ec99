// Nomination: choosing, nominating and selecting a component's pair.
#include "Ice/ZelIceMediaStreamInternal.h"

// Settles which pair a component uses once checks have produced valid ones. On the controlling
// side MaybeNominateBestValidCheck either repeats the check of the best pair with USE-CANDIDATE,
// through StartNomination, or arms the nomination timer. The answer goes to
// NominationResponseReceived, which hands a matching one to SelectNominatedPair; a request that
// fails or is stopped goes to NominationFailed. A pair moves from Confirmed to Selecting once its
// request is sent and to Selected when the answer holds, and those two states are what keeps a
// second nomination from starting beside the first.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// Every check of the component that has not ended yet fails: the component has its selected pair.
// Their requests are left to end by themselves (answers to failed pairs are ignored); stopping them
// here would wait, under the lock, for retransmission timers that take it.
void StopComponentChecks(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceComponent *comp)
{
    ZelIceCheckList *l = &comp->checkList;
    // The counters spare the walk when nothing is unfinished, for example on a second selection
    // after the first has already stopped the rest.
    if (l->numChecksFrozen + l->numChecksWaiting + l->numChecksInProgress == 0) return;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++i) {
        ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, i);
        // Confirmed, Selecting and Selected pairs are passed over along with the ended ones, so
        // the pair just chosen survives and the other valid pairs stay available.
        if (p->state != ZEL_ICE_CHECK_Frozen && p->state != ZEL_ICE_CHECK_Waiting && p->state != ZEL_ICE_CHECK_Pending &&
            p->state != ZEL_ICE_CHECK_InProgress) {
            continue;
        }
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Stopping ICE connectivity check %s/%s of component %lu of stream %p, instance %zu",
                      Foundation(&p->localCandidate->address), Foundation(&p->remoteCandidate->address),
                      static_cast<unsigned long>(p->localCandidate->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
        ZelTimerStop(&p->keepaliveTimer); // never started before success: nothing to wait for
        // Within this loop the counters can fall only through this call, so writing p->state
        // directly would leave them nonzero and trip the assertion below.
        ChangeCheckState(impl, p, ZEL_ICE_CHECK_Failed);
        p->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
        p->inUse = false;
    }
    ZEL_ASSERT(l->numChecksFrozen == 0 && l->numChecksWaiting == 0 && l->numChecksInProgress == 0, ZEL_MODULE);
}

// The longest check among the base pairs of the components still to nominate sets how long the
// controlling side waits for better pairs: twice that (at least Ta), and no less than 400 ms.
void MaybeStartNominationTimer(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    // Callers must not come here before checking has started or after it has ended.
    ZEL_ASSERT(impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress, ZEL_MODULE);
    // A running timer is left alone: pairs confirmed during the wait neither extend nor restart
    // it, so the wait is bounded from the first time it was armed.
    if (ZelTimerPending(&impl->nominationTimer)) return;
    ZelTime longest = 0;
    bool any = false;
    for (ZelUint c = 1; c <= impl->numComponents; ++c) {
        const ZelIceComponent *comp = ComponentOf(impl, c);
        // One component without a valid pair holds back the timer for the whole instance; a later
        // call, made when that component has one, arms it.
        if (comp->validList.numChecks == 0) return;
        // A component counts as nominating when it has a selected pair or a request under way
        // (Selecting). Its check times are then left out, since it no longer waits for anything
        // better.
        bool nominating = comp->selected != nullptr;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&comp->checkList.checks) && !nominating; ++i) {
            nominating = (*ZelVector_ZelIceCandidatePairPtrAt(&comp->checkList.checks, i))->state == ZEL_ICE_CHECK_Selecting;
        }
        if (nominating) continue;
        any = true;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceValidPairPtrSize(&comp->validList.checks); ++i) {
            // The base pair is the one whose check was really sent, so its checkTime is the
            // measured one; a valid pair may stand for another pair of the list.
            const ZelIceCandidatePair *base = (*ZelVector_ZelIceValidPairPtrAt(&comp->validList.checks, i))->basePair;
            if (base->checkTime > longest) longest = base->checkTime;
        }
    }
    // Every component is already selected or being nominated, so there is nothing left for the
    // timer to decide.
    if (!any) return;
    const ZelTime ta = ZelIceMultimediaSessionGetImpl(&stream->session)->timerAInterval;
    // Worked through: a longest check of 350 ms with a smaller Ta gives 700 ms; a longest check of
    // 30 ms with a Ta of 20 ms gives 60 ms, which the next line raises to 400 ms.
    ZelTime d = 2 * (longest > ta ? longest : ta);
    // ZelTime counts nanoseconds, so 1000000 is one millisecond.
    if (d < 400 * ZelTime(1000000)) d = 400 * ZelTime(1000000);
    // The delay is split into whole seconds and milliseconds: 1250000000 gives 1 and 1250 % 1000 =
    // 250, printed as 1.250.
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                  "All components of stream %p instance %zu have a confirmed check.  Setting nomination timer to go off in %lld.%03ld s",
                  static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<long long>(d / 1000000000),
                  static_cast<long>((d / 1000000) % 1000));
    ZelTimerStart(&impl->nominationTimer, d);
}

// The controlling side repeats the check of its chosen valid pair with USE-CANDIDATE.
void StartNomination(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelIceLocalCandidate *local = pair->localCandidate;
    ZEL_ASSERT(TypeOf(local) == ZEL_TRANSPORTADDRESS_TYPE_Host && pair->validPair != nullptr, ZEL_MODULE);
    ZelIceValidPair *valid = pair->validPair;
    const unsigned long comp = local->componentNum;
    const char *vlf = Foundation(&valid->localCandidate->address);
    const char *vrf = Foundation(&valid->remoteCandidate->address);
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    ZelString username;
    // The receiver's fragment comes first, as STUN checks in ICE require: with remote "rUfr" and
    // local "abcd" the name is "rUfr:abcd". The peer would not recognise the reverse order as
    // addressed to it.
    if (ZelStringConstructFormatted(&username, impl->allocator, "%s:%s", ZelStringCStr(&impl->remoteUfrag),
                                    ZelStringCStr(&impl->localUfrag)) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not construct ICE username for nomination of %s/%s (base %s/%s) of component %lu of stream %p instance %zu",
                      vlf, vrf, lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        FailPair(impl, pair);
        return;
    }
    ZEL_ASSERT(pair->remotePeerConnection != nullptr, ZEL_MODULE);
    ZelTransport *t = local->address.transport;
    // ICE asks a check to carry the priority its local candidate would have if the peer learnt it
    // from this very request, hence PeerReflexive although the candidate is a Host one.
    const ZelUint32 priority = ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, stream, local->host.addressIndex,
                                                                0, local->componentNum, t->plugIn->IsDatagram(t),
                                                                TcpTypeOf(&local->address), 0);
    // An empty remote password becomes a null key with length 0, so the build and send calls below
    // agree on whether there is a key.
    const char *key = ZelStringLength(&impl->remotePassword) != 0 ? ZelStringCStr(&impl->remotePassword) : nullptr;
    ZelStunMessage request;
    // Starting from NotSent gives the error branch below a defined status when the message could
    // not even be built.
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    bool sent = false;
    // The second of the three true arguments is the one that adds USE-CANDIDATE, which sets this
    // request apart from an ordinary check.
    if (ZelIceBuildBindingRequest(&request, ZelStringCStr(&username), ZelStringLength(&username), key,
                                  ZelStringLength(&impl->remotePassword), priority, true, true, true, impl->controlling,
                                  impl->tieBreaker, impl->allocator) != nullptr) {
        // The request record is filled in before sending because the endpoint is handed its
        // address; candPair leads from the record back to this pair.
        BeginRequest(&pair->requestInfo, ZEL_ICE_STUN_Nomination, &request);
        pair->requestInfo.candPair = pair;
        sent = ZelStunEndpointSendRequest(&local->host.endpoint, &request, pair->remotePeerConnection, key,
                                          key != nullptr ? ZelStringLength(&impl->remotePassword) : 0, false, &pair->requestInfo,
                                          &status);
        ZelStunMessageDestruct(&request);
    }
    ZelStringDestruct(&username);
    if (sent) {
        // Selecting is entered only once the request is out. From here MaybeNominateBestValidCheck
        // returns early for this pair and the timer calculation skips its component.
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Selecting);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Started ICE nomination of %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p instance %zu",
                      vlf, vrf, AddressText(valid->localCandidate).c_str(), RemoteText(valid->remoteCandidate).c_str(),
                      unsigned(PriorityOf(valid->localCandidate)), unsigned(PriorityOf(valid->localCandidate)), lf, rf,
                      AddressText(local).c_str(), RemoteText(pair->remoteCandidate).c_str(), comp, static_cast<void *>(stream),
                      ZelSizeT(impl->index));
        return;
    }
    // Reached when sending failed and also when building did, in which case BeginRequest has not
    // run for this attempt.
    EndRequest(&pair->requestInfo);
    // A network error is an ordinary event and is logged as information; every other status is
    // logged as an error. The pair fails either way.
    if (status == ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed) {
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                     "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of component %lu of stream %p instance %zu: network error",
                     vlf, vrf, lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
    } else {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) of component %lu of stream %p instance %zu: status %d",
                      vlf, vrf, lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index), int(status));
    }
    FailPair(impl, pair);
}

// Component numbers start at 1 and the vector at 0, hence c - 1. An instance with zero components
// would give true.
bool AllComponentsHaveValidPairs(const ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelUint c = 1; c <= impl->numComponents; ++c) {
        if (ZelVector_ZelIceComponentAt(&impl->components, c - 1)->validList.numChecks == 0) return false;
    }
    return true;
}

} // namespace

namespace zel::icestream {

void SelectNominatedPair(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelIceComponent *comp = ComponentOf(impl, pair->localCandidate->componentNum);
    ZEL_ASSERT(pair->validPair != nullptr, ZEL_MODULE);
    // A nomination gives way only to a strictly higher selected pair. With priority 100 selected,
    // a pair of 90 is ignored, while one of 100 or 110 takes over and the old pair goes back to
    // Confirmed, still valid.
    if (comp->selected == pair || (comp->selected != nullptr && comp->selected->priority > pair->priority)) return;
    if (comp->selected != nullptr) ChangeCheckState(impl, comp->selected, ZEL_ICE_CHECK_Confirmed);
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Selected);
    ZelIceValidPair *valid = pair->validPair;
    ZelIceLocalCandidateList *locals = &comp->localCandidateList;
    // The old default is cleared before the new one is set. When both are the same candidate, the
    // reverse order would leave it without its default mark.
    if (locals->defaultCandidate != nullptr) ZelTransportAddressSetDefault(&locals->defaultCandidate->address, false);
    // The local default comes from the valid pair, so it is the address the peer sees, which may
    // be a reflexive one; the base address of the pair could be unreachable from outside.
    locals->defaultCandidate = valid->localCandidate;
    ZelTransportAddressSetDefault(&valid->localCandidate->address, true);
    ZelIceRemoteCandidateList *remotes = &comp->remoteCandidateList;
    if (remotes->defaultCandidate != nullptr) ZelTransportAddressSetDefault(&remotes->defaultCandidate->address, false);
    remotes->defaultCandidate = pair->remoteCandidate;
    ZelTransportAddressSetDefault(&pair->remoteCandidate->address, true);
    // The texts below are costly to build, so the level is asked first.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelIceLogCategory)) {
        ZelTransport *rt = valid->remoteCandidate->address.transport;
        ZelTransport *lt = valid->localCandidate->address.transport;
        const ZelUint32 *rp = ZelTransportAddressGetPriority(&valid->remoteCandidate->address);
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                     "ICE Connectivity established using %s between %s (base %s) and %s (base %s) using transport plug-in %s for "
                     "component %zu of stream %p (instance %zu). (Foundations %s/%s, base foundations %s/%s, priority 0x%x/0x%x.)",
                     rt != nullptr ? rt->plugIn->GetType(rt) : "", AddressText(valid->localCandidate).c_str(),
                     AddressText(pair->localCandidate).c_str(), RemoteText(valid->remoteCandidate).c_str(),
                     RemoteText(pair->remoteCandidate).c_str(), lt != nullptr ? PlugInName(lt) : "",
                     ZelSizeT(pair->localCandidate->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index),
                     Foundation(&valid->localCandidate->address), Foundation(&valid->remoteCandidate->address),
                     Foundation(&pair->localCandidate->address), Foundation(&pair->remoteCandidate->address),
                     unsigned(PriorityOf(valid->localCandidate)), unsigned(rp != nullptr ? *rp : 0));
    }
    // Comes after the change to Selected, so the sweep passes over the chosen pair and fails just
    // the unfinished ones.
    StopComponentChecks(stream, impl, comp);
}

// With confirmedOnly false, an unfinished pair of higher priority can win the search, and having
// no valid pair it leads to the timer instead of a nomination. With true it is passed over.
// Example: 200 in progress and 100 confirmed gives the timer for false and nominates the 100 pair
// for true.
void MaybeNominateBestValidCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                 bool confirmedOnly)
{
    if (!impl->controlling) return;
    ZelIceComponent *comp = ComponentOf(impl, componentNum);
    const ZelIceCheckList *l = &comp->checkList;
    // With this option set, no pair is nominated while the component still has frozen, waiting or
    // running checks, even if the best one is confirmed.
    const bool afterAll = ZelIceMultimediaSessionGetImpl(&stream->session)->nominateAfterAllChecks;
    if (comp->validList.numChecks > 0 && (!afterAll || l->numChecksFrozen + l->numChecksWaiting + l->numChecksInProgress == 0)) {
        ZelIceCandidatePair *best = nullptr;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++i) {
            ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, i);
            // A pair already being nominated or selected ends the search whatever its priority;
            // its base then makes the function return below without a second request.
            if (p->state == ZEL_ICE_CHECK_Selecting || p->state == ZEL_ICE_CHECK_Selected) {
                best = p;
                break;
            }
            if (p->state == ZEL_ICE_CHECK_Failed || p->state == ZEL_ICE_CHECK_InvalidState) continue;
            if (confirmedOnly && p->state != ZEL_ICE_CHECK_Confirmed) continue;
            // Strictly greater, so of two equal priorities the earlier pair in the list is kept.
            if (best == nullptr || p->priority > best->priority) best = p;
        }
        ZEL_ASSERT_TEXT(best == nullptr || !(best->state == ZEL_ICE_CHECK_Confirmed && best->validPair == nullptr),
                        "!(bestCheck->state == ZEL_ICE_CHECK_Confirmed && bestCheck->validPair == NULL)", __func__, ZEL_MODULE);
        if (best != nullptr && best->validPair != nullptr) {
            // The check that proved the valid pair may have been sent from another pair, and that
            // base is the one to repeat.
            ZelIceCandidatePair *base = best->validPair->basePair;
            if (base->state == ZEL_ICE_CHECK_Selecting || base->state == ZEL_ICE_CHECK_Selected) return;
            ZEL_ASSERT_TEXT(base->state == ZEL_ICE_CHECK_Confirmed, "bestValid->basePair->state == ZEL_ICE_CHECK_Confirmed", __func__,
                            ZEL_MODULE);
            StartNomination(stream, impl, base);
            return;
        }
    }
    MaybeStartNominationTimer(stream, impl);
}

void NominationResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                                const ZelStunMessage *msg)
{
    // Ended before anything else, so the early returns below cannot leave the request open.
    EndRequest(&pair->requestInfo);
    // The pair was given up while its request was under way, so a late answer must not revive it.
    if (pair->state == ZEL_ICE_CHECK_Failed || pair->state == ZEL_ICE_CHECK_InvalidState) return;
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_Selecting && pair->validPair != nullptr, ZEL_MODULE);
    ZelIceValidPair *valid = pair->validPair;
    const unsigned long comp = pair->localCandidate->componentNum;
    const char *vlf = Foundation(&valid->localCandidate->address);
    const char *vrf = Foundation(&valid->remoteCandidate->address);
    const char *lf = Foundation(&pair->localCandidate->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    ZelSocketAddress mapped;
    bool ok = ZelIceParseBindingResponse(msg, &mapped);
    if (ok) {
        const ZelSocketAddress *had = ZelTransportAddressGetAddress(&valid->localCandidate->address);
        // The mapped address must be the one the check found, since that is the local candidate
        // about to become the default. If the check saw port 5000 and this answer says 5001, the
        // mapping has moved and the nomination fails. A missing earlier address counts as a
        // mismatch too.
        if (had == nullptr || had->ip.family != mapped.ip.family || !ZelSocketAddressEqual(had, &mapped)) {
            char now[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
            ZelSocketAddressAsStr(&mapped, now, sizeof now);
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                            "Mapped address %s in nomination response does not match previous mapped address %s for connectivity check %s/%s of component %lu of stream %p, instance %zu",
                            now, AddressText(valid->localCandidate).c_str(), lf, rf, comp, static_cast<void *>(stream),
                            ZelSizeT(impl->index));
            ok = false;
        }
    }
    if (!ok) {
        FailPair(impl, pair);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p, instance %zu failed",
                      vlf, vrf, lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
    SelectNominatedPair(stream, impl, pair);
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p, instance %zu successful",
                  vlf, vrf, lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
    const ZelString *lfs = FoundationOf(&pair->localCandidate->address);
    const ZelString *rfs = FoundationOf(&pair->remoteCandidate->address);
    // Without both foundations there is nothing to match other pairs against, so unfreezing is
    // skipped.
    if (lfs != nullptr && rfs != nullptr) {
        ZelIceMediaStreamUnfreezeCheckFoundation(stream, lfs, rfs);
        // This stream is unfrozen first; the session is asked to do the same for the foundation
        // only when each component of this instance has a valid pair.
        if (AllComponentsHaveValidPairs(impl)) ZelIceMultimediaSessionUnfreezeCheckFoundation(&stream->session, stream, lfs, rfs);
    }
}

// Ends the pair and nothing more: choosing another one is left to the caller.
void NominationFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                      ZelStunEndpointRequestStatus status)
{
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_Selecting || pair->state == ZEL_ICE_CHECK_Failed || pair->state == ZEL_ICE_CHECK_InvalidState,
               ZEL_MODULE);
    EndRequest(&pair->requestInfo);
    // InvalidState is kept, since turning it into Failed would lose the fact that the pair had
    // been invalidated.
    if (pair->state != ZEL_ICE_CHECK_InvalidState) ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
    pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
    pair->inUse = false;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p, instance %zu %s",
                  pair->validPair != nullptr ? Foundation(&pair->validPair->localCandidate->address) : "",
                  pair->validPair != nullptr ? Foundation(&pair->validPair->remoteCandidate->address) : "",
                  Foundation(&pair->localCandidate->address), Foundation(&pair->remoteCandidate->address),
                  static_cast<unsigned long>(pair->localCandidate->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index),
                  status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped ? "stopped" : "failed");
}

} // namespace zel::icestream
