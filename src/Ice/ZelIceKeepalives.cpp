// Keepalives of the server-reflexive candidates and of the selected pairs, closing a component,
// and the instance timers.
#include "Ice/ZelIceMediaStreamInternal.h"

// Keeps idle ICE paths alive and winds an instance down, all from timer callbacks. A
// server-reflexive candidate's timer sends a STUN Binding request; the two keepalive handlers take
// its outcome and either rearm the timer or make the candidate invalid. A pair's timer sends an
// indication, which has no answer, and rearms itself. The instance timers nominate pairs, release
// failed connections and close components. Each expiry turns a weak reference into a strong one,
// enters the callback guard, does its work and then lets go in reverse order.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// A Binding indication to the pair's remote candidate, with its address as XOR-MAPPED-ADDRESS and a
// FINGERPRINT, through the pair's connection. Session lock held.
void SendBindingIndication(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelStunMessage msg;
    // On failure there is no message to destruct, hence the early return. Past this point each
    // branch must run on to ZelStunMessageDestruct.
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Indication, impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN binding indication");
        return;
    }
    ZelStunAttribute attr;
    if (ZelStunAttributeConstructXorMappedAddress(&attr, ZelTransportAddressGetAddress(&pair->remoteCandidate->address),
                                                  &msg.transactionId, impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN XOR-MAPPED-ADDRESS attribute");
    } else {
        // The result is kept instead of tested at once, so that the attribute is destructed either
        // way. STUN wants FINGERPRINT last, so it is added after the address.
        const bool appended = ZelStunMessageAppendAttribute(&msg, &attr);
        ZelStunAttributeDestruct(&attr);
        if (!appended || !ZelStunMessageAddFingerprint(&msg, impl->allocator)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
        } else if (!ZelStunEndpointSendIndication(&pair->localCandidate->host.endpoint, &msg, pair->remotePeerConnection)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error sending STUN binding indication");
        }
    }
    ZelStunMessageDestruct(&msg);
}

// Closes a component: every pair but the selected one (kept unless closeSelected), every
// server-reflexive candidate, and every local and remote candidate the kept pair does not use go to
// the closed lists, to end outside the lock. Returns the kept pair. Session lock held.
ZelIceCandidatePair *CloseComponent(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum, bool closeSelected)
{
    ZelIceComponent *comp = ComponentOf(impl, componentNum);
    comp->closed = true;
    ZEL_ASSERT(comp->numChecksSelected <= 1, ZEL_MODULE);
    ZelIceCandidatePair *kept = nullptr;
    ZelIceCheckList *checks = &comp->checkList;
    // k moves on only when the pair stays, since erasing brings the next pair into slot k. With
    // pairs A, B (selected) and C, A leaves slot 0, B is then found there and kept, k becomes 1, C
    // leaves slot 1 and B alone remains.
    for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(&checks->checks);) {
        ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&checks->checks, k);
        ZEL_ASSERT(p->localCandidate->componentNum == p->remoteCandidate->componentNum, ZEL_MODULE);
        if (!closeSelected && p->state == ZEL_ICE_CHECK_Selected) {
            ZEL_ASSERT(kept == nullptr && p->validPair != nullptr, ZEL_MODULE);
            kept = p;
            ++k;
            continue;
        }
        // The state changes before the move, so the pair is closed even if the closed list cannot
        // grow. Pushing before erasing keeps the record in some list, and Destroy frees only what
        // the lists hold.
        ChangeCheckState(impl, p, ZEL_ICE_CHECK_InvalidState);
        if (!ZelVector_ZelIceCandidatePairPtrPushBack(&checks->closedChecks, &p)) {
            ++k; // closed where it stands; its connection ends all the same
            continue;
        }
        ZelVector_ZelIceCandidatePairPtrErase(&checks->checks, ZelVector_ZelIceCandidatePairPtrAt(&checks->checks, k));
    }
    const ZelIceLocalCandidate *keptLocal = kept != nullptr ? kept->localCandidate : nullptr;
    // The pair's own local candidate and that of its valid pair can differ. The selected-address
    // getters read both, so both stay, whatever their type.
    const ZelIceLocalCandidate *keptValidLocal = kept != nullptr ? kept->validPair->localCandidate : nullptr;
    ZelIceLocalCandidateList *locals = &comp->localCandidateList;
    for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(&locals->candidates);) {
        ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(&locals->candidates, k);
        if (c == keptLocal || c == keptValidLocal) {
            ++k;
            continue;
        }
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_BadState, false);
        // The default must not point at a candidate that leaves the open list.
        if (locals->defaultCandidate == c) locals->defaultCandidate = nullptr;
        if (!ZelVector_ZelIceLocalCandidatePtrPushBack(&locals->closedCandidates, &c)) {
            ++k; // no room in the closed list: closed where it stands, ended with the closed ones
            continue;
        }
        ZelVector_ZelIceLocalCandidatePtrErase(&locals->candidates, ZelVector_ZelIceLocalCandidatePtrAt(&locals->candidates, k));
        // numCandidates follows the open list only; a candidate that found no room above stays
        // both listed and counted.
        --locals->numCandidates;
    }
    ZelIceRemoteCandidateList *remotes = &comp->remoteCandidateList;
    const ZelIceRemoteCandidate *keptRemote = kept != nullptr ? kept->remoteCandidate : nullptr;
    // Both pairs share one remote candidate, so unlike the local side there is a single pointer to
    // spare.
    ZEL_ASSERT(kept == nullptr || keptRemote == kept->validPair->remoteCandidate, ZEL_MODULE);
    for (ZelSizeT k = 0; k < ZelVector_ZelIceRemoteCandidatePtrSize(&remotes->candidates);) {
        ZelIceRemoteCandidate *c = *ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, k);
        // The kept candidate is tested first, so it is never pushed. Without room in the closed
        // list a candidate stays open with its state unchanged, as the state is set only after the
        // push.
        if (c == keptRemote || !ZelVector_ZelIceRemoteCandidatePtrPushBack(&remotes->closedCandidates, &c)) {
            ++k;
            continue;
        }
        ZelTransportAddressSetState(&c->address, ZEL_TRANSPORTADDRESS_STATE_BadState);
        if (remotes->defaultCandidate == c) remotes->defaultCandidate = nullptr;
        ZelVector_ZelIceRemoteCandidatePtrErase(&remotes->candidates, ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, k));
    }
    return kept;
}

// Enters an instance from one of its timers: a strong reference and the callback guard; false
// when the instance is gone or stopping.
bool EnterInstance(void *data, ZelSharedPtr *strong)
{
    // The timers get the address of the instance's weakSelf as data, so a waiting timer does not
    // keep the instance alive.
    auto *weak = static_cast<ZelWeakPtr_ZelIceMediaStreamInstanceImpl *>(data);
    if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(weak, strong) == nullptr) return false;
    // On true the caller holds both the reference and the guard and must end with LeaveInstance.
    // On false nothing is held, so the caller just returns.
    if (ZelCallbackGuardEnterCallback(&Impl(strong)->callbackGuard)) return true;
    ZelSharedPtrDestruct(strong);
    return false;
}

// The guard lives inside the instance, so it is left before the reference goes, which may be the
// last one.
void LeaveInstance(ZelSharedPtr *strong)
{
    ZelCallbackGuardLeaveCallback(&Impl(strong)->callbackGuard);
    ZelSharedPtrDestruct(strong);
}

} // namespace

namespace zel::icestream {

// Takes the answer to the request sent by StunKeepaliveExpiry. The candidate survives only if the
// answer parses, the mapped address is unchanged and the timer starts again. If port 40000 was
// mapped and the answer says 40001, keep stays false and the candidate becomes invalid, because
// peers know it by the old address.
void BindingKeepaliveResponseReceived(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, const ZelStunMessage *msg)
{
    // Done first, even for a closed candidate: the record holds a single request, and the next
    // keepalive is sent only when it is free.
    EndRequest(&c->srflx.requestInfo);
    if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) return; // closed meanwhile
    ZelSocketAddress mapped;
    bool keep = false;
    if (ZelIceParseBindingResponse(msg, &mapped)) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "STUN binding keepalive successful");
        const ZelSocketAddress *had = ZelTransportAddressGetAddress(&c->address);
        if (had->ip.family == mapped.ip.family && ZelSocketAddressEqual(had, &mapped)) {
            // The expiry function does not rearm the timer after sending, so the next interval
            // starts with the good answer and requests do not overlap.
            keep = ZelTimerStart(&c->srflx.keepaliveTimer, ZelIceMultimediaSessionGetImpl(&impl->stream->session)->keepaliveInterval);
        } else {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "STUN binding keepalive indicated changed address");
        }
    }
    if (keep) return;
    c->srflx.doingKeepAlive = false;
    c->srflx.connectionClosed = true;
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "STUN keepalive for candidate %s of component %lu of stream %p, instance %zu failed",
                  AddressText(c).c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                  ZelSizeT(impl->index));
}

// Ends a keepalive request that got no usable answer. A stopped request says nothing about the
// path, so the candidate keeps its state; any other status makes a still valid candidate invalid.
void BindingKeepaliveFailed(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, ZelStunEndpointRequestStatus status)
{
    EndRequest(&c->srflx.requestInfo);
    const bool stopped = status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped;
    if (!stopped && ZelTransportAddressGetState(&c->address) == ZEL_TRANSPORTADDRESS_STATE_Valid) {
        c->srflx.doingKeepAlive = false;
        c->srflx.connectionClosed = true;
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
    }
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE binding keepalive for candidate %s of component %lu of stream %p, instance %zu %s",
                  AddressText(c).c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                  ZelSizeT(impl->index), stopped ? "stopped" : "failed");
}

// Sends one keepalive for a server-reflexive candidate. The timer's data is the candidate, not the
// instance's weakSelf, so the steps of EnterInstance are done by hand through the candidate's own
// weak reference.
ZelBool StunKeepaliveExpiry(ZelTimer *, void *data)
{
    auto *c = static_cast<ZelIceLocalCandidate *>(data);
    ZelSharedPtr strong;
    if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(&c->instance, &strong) == nullptr) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    if (ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        {
            SessionLock lock(impl->stream);
            // The candidate may have been closed between the timer's expiry and the taking of the
            // lock, so all is tested again here.
            if (ZelTransportAddressGetState(&c->address) == ZEL_TRANSPORTADDRESS_STATE_Valid && !c->srflx.connectionClosed &&
                c->srflx.stunServerConnection != nullptr && c->srflx.requestInfo.type == ZEL_ICE_STUN_NoRequest) {
                ZelStunMessage request;
                ZelStunEndpointRequestStatus sent = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
                bool ok = false;
                if (ZelIceBuildBindingRequest(&request, nullptr, 0, nullptr, 0, 0, false, false, false, false, 0, impl->allocator) != nullptr) {
                    // The request is recorded before it is sent, so that its type, transaction ID
                    // and candidate are in place by the time an answer is handled.
                    BeginRequest(&c->srflx.requestInfo, ZEL_ICE_STUN_BindingKeepalive, &request);
                    c->srflx.requestInfo.cand = c;
                    // It must leave through the base's socket: the NAT mapping to refresh belongs
                    // to that socket.
                    ok = ZelStunEndpointSendRequest(&c->srflx.base->host.endpoint, &request, c->srflx.stunServerConnection, nullptr, 0,
                                                    false, &c->srflx.requestInfo, &sent);
                    ZelStunMessageDestruct(&request);
                }
                if (!ok) {
                    // Reached when building failed as well, before BeginRequest ran; EndRequest
                    // then finds no request and does nothing.
                    EndRequest(&c->srflx.requestInfo);
                    if (sent == ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed) {
                        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Could not send binding keepalive to STUN server: network error");
                    } else {
                        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not send binding keepalive to STUN server: status %d", int(sent));
                    }
                    c->srflx.doingKeepAlive = false;
                    c->srflx.connectionClosed = true;
                    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
                }
            }
        }
        // The session lock is already released here. Dropping the reference below may destroy the
        // instance and close its sockets, which is done outside the lock.
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&strong);
    return false;
}

// One timer serves two waits: for the peer's check after a role conflict, and between keepalives.
// awaitingPeerCheck tells which one has run out.
ZelBool PairKeepaliveExpiry(ZelTimer *, void *data)
{
    auto *pair = static_cast<ZelIceCandidatePair *>(data);
    ZelSharedPtr strong;
    // The pair outlives its timer; its local candidate holds the instance's weak reference.
    if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(&pair->localCandidate->instance, &strong) == nullptr) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    if (ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        bool gaveUp = false;
        {
            SessionLock lock(impl->stream);
            if (pair->awaitingPeerCheck) {
                // The peer's check never came after the role conflict: the component may end.
                pair->awaitingPeerCheck = false;
                gaveUp = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
            } else if (pair->validPair != nullptr && pair->state != ZEL_ICE_CHECK_InvalidState &&
                       pair->connectionType != ZEL_ICE_CONNECTION_ClosedConnection && pair->remotePeerConnection != nullptr) {
                ZEL_ASSERT(TypeOf(pair->localCandidate) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
                // Sent media counts as a keepalive. With a 15 s interval and a last packet at 1 s,
                // the expiry at 15 s only clears the flag and the one at 30 s sends, so silence
                // can last almost two intervals.
                if (!pair->sentSinceKeepalive) SendBindingIndication(impl, pair);
                pair->sentSinceKeepalive = false;
                // Rearmed only in this branch, so the keepalives end by themselves once the pair
                // is invalid or its connection is closed.
                ZelTimerStart(&pair->keepaliveTimer, ZelIceMultimediaSessionGetImpl(&impl->stream->session)->keepaliveInterval);
            }
        }
        // The decision is carried out of the locked block in gaveUp, because
        // CheckConnectivityComplete is called without the session lock.
        if (gaveUp) CheckConnectivityComplete(impl->stream, &strong);
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&strong);
    return false;
}

ZelBool NominationTimerExpiry(ZelTimer *, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    {
        SessionLock lock(impl->stream);
        ZEL_ASSERT(impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup, ZEL_MODULE);
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
            // Goes up to numComponents, which SetNumComponents may have made smaller than the
            // vector, so dropped components are not nominated.
            for (ZelUint c = 1; c <= impl->numComponents; ++c) MaybeNominateBestValidCheck(impl->stream, impl, c, true);
        }
    }
    DestroyClosedInstanceState(impl->stream, impl);
    LeaveInstance(&strong);
    return false;
}

// Repeats every timerAInterval while checking is in progress and releases failed connections on
// the way.
ZelBool ReleaseTimerExpiry(ZelTimer *timer, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    ReleaseFailedConnections(impl->stream, impl);
    bool again, awaiting;
    {
        SessionLock lock(impl->stream);
        again = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        awaiting = again && impl->awaitingCandidatesUntil != 0;
    }
    // A wait for a trickling peer's candidates ends here when its time is up.
    if (awaiting) {
        CheckConnectivityComplete(impl->stream, &strong);
        SessionLock lock(impl->stream);
        // The call above may have completed checking, so the earlier value of again no longer
        // counts.
        again = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    }
    // After checking the cleanup timer closes what is left.
    if (again) ZelTimerStart(timer, ZelIceMultimediaSessionGetImpl(&impl->stream->session)->timerAInterval);
    LeaveInstance(&strong);
    return false;
}

ZelBool CleanupTimerExpiry(ZelTimer *, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    {
        SessionLock lock(impl->stream);
        // Component numbers start at 1. The vector's size is used here, not numComponents, so
        // components dropped by SetNumComponents are closed too. Selected pairs stay and go on
        // carrying media.
        for (ZelUint c = 1; c <= ZelVector_ZelIceComponentSize(&impl->components); ++c) CloseComponent(impl, c, false);
    }
    DestroyClosedInstanceState(impl->stream, impl);
    LeaveInstance(&strong);
    return false;
}

// Ends an instance completely, selected pairs included.
ZelBool LingerTimerExpiry(ZelTimer *, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    ZelIceMediaStream *stream = impl->stream;
    // Takes the session lock itself, so it is called before the lock below. It also removes the
    // instance from the lingering list; the strong reference held here keeps it alive until
    // LeaveInstance.
    CloseOutstandingInstanceState(stream, &strong);
    {
        SessionLock lock(stream);
        for (ZelUint c = 1; c <= ZelVector_ZelIceComponentSize(&impl->components); ++c) CloseComponent(impl, c, true);
    }
    DestroyClosedInstanceState(stream, impl);
    LeaveInstance(&strong);
    return false;
}

} // namespace zel::icestream
