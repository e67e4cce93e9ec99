// What the candidates' STUN endpoints report: messages, connections, starts and closes, and the
// requests that end without an answer.
#include "Ice/ZelIceMediaStreamInternal.h"

// Tag given to the log and assertion macros below. It names the media stream module rather than
// this file, so these entries appear in the log beside those of the check list code, which uses
// the same tag.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// The pointer returned here is what IceOnNewConnection hands back to the endpoint, and
// IceOnConnectionClosed later casts the connection's user data to a pair. So it has to be the pair
// itself or null.
void *ConnectivityCheckNewConnection(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                     ZelStunConnection *connection);

// A stream connection the peer opened to a passive (or simultaneous-open) host candidate, for
// checks: its remote candidate (learned when unknown, with the TCP type that connects), its pair
// (triggered, waiting for the peer's check), and the pair's framer on the connection. NULL refuses
// it. Session lock held.
void *ConnectivityCheckNewConnection(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                     ZelStunConnection *connection)
{
    ZEL_ASSERT(TypeOf(host) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
    ZelTransportAddress from;
    // From here on `from` has to be destructed. That is why the steps below sit in a
    // do/while(false): a break at any failure still reaches the destruct at the end, which an
    // early return would skip.
    if (!SourceOf(connection, &from)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "No remote IP address associated with transport");
        return nullptr;
    }
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    ZelSocketAddressAsStr(ZelTransportAddressGetAddress(&from), text, sizeof text);
    const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&host->address);
    ZEL_ASSERT(mode == nullptr || *mode != ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active, ZEL_MODULE);
    // The peer's type is the counterpart of ours. A passive host was dialled by an active peer,
    // and a simultaneous-open host by another simultaneous-open one. A host without a TCP type
    // leaves `from` without one too.
    if (mode != nullptr && TcpTypeOf(&from) == nullptr) {
        ZelTransportAddressSetConnectionMode(&from, *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive
                                                        ? ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active
                                                        : ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen);
    }
    void *result = nullptr;
    do {
        // The lookup comes before the add, so a peer that connects again from a known address and
        // transport gets its existing candidate and not a second peer-reflexive one.
        ZelIceRemoteCandidate *remote = FindRemoteCandidate(from.transport, impl, ZelTransportAddressGetAddress(&from), host->componentNum);
        if (remote == nullptr) remote = AddRemotePeerReflexiveCandidate(stream, impl, host->componentNum, &from);
        if (remote == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add remote peer-reflexive candidate");
            break;
        }
        // Fills in a missing TCP type only. A type the remote candidate already has is kept, even
        // if it differs from the one worked out for this connection.
        if (TcpTypeOf(&remote->address) == nullptr && TcpTypeOf(&from) != nullptr) {
            ZelTransportAddressSetConnectionMode(&remote->address, *TcpTypeOf(&from));
        }
        // This has to come before AddCheck, which reads the remote's state: with Pending a
        // triggered pair starts as Pending, otherwise it would start as Waiting and be picked by
        // the pacing timer. If checking is complete or the component has a selected pair, AddCheck
        // starts it as Failed whatever is set here.
        ZelTransportAddressSetState(&remote->address, ZEL_TRANSPORTADDRESS_STATE_Pending);
        ZelIceCandidatePair *pair = FindCandidatePair(impl, host, remote);
        if (pair == nullptr) pair = AddCheck(stream, impl, host, remote, true, nullptr);
        if (pair == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add candidate check");
            break;
        }
        if (pair->remotePeerConnection != nullptr || !pair->haveFramer) break; // one connection per pair
        pair->remotePeerConnection = connection;
        pair->connectionType = ZEL_ICE_CONNECTION_ConnectivityCheck;
        // Marks the connection as owned by a check. IsConnecting then no longer sees the pair as a
        // connect under way, so ExpirePendingConnects leaves it alone, and IceOnConnectComplete
        // ignores a completion reported for it.
        pair->inUse = true;
        if (!ZelStunEndpointSetConnectionFramer(&host->host.endpoint, connection, &pair->framer.baseFramer)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to set connection framer");
            // Cleared before the pair is failed, because the null result refuses the connection.
            // HoldsFailedConnection looks at this field and would otherwise count a refused
            // connection as one the pair still holds.
            pair->remotePeerConnection = nullptr;
            FailPair(impl, pair);
            break;
        }
        ApplyPrecedence(ComponentOf(impl, host->componentNum), connection);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "New connection from %s for check %s/%s of component %lu of stream %p, instance %zu",
                      text, Foundation(&host->address), Foundation(&remote->address), static_cast<unsigned long>(host->componentNum),
                      static_cast<void *>(stream), ZelSizeT(impl->index));
        // Set as the last step, so each break above leaves null and the connection is refused. The
        // pair may stay in the check list even then.
        result = pair;
    } while (false);
    ZelTransportAddressDestruct(&from);
    return result;
}

} // namespace

namespace zel::icestream {

// Gives an empty string for a candidate that has no address, which keeps it usable in log calls
// without a test by the caller.
std::string RemoteText(const ZelIceRemoteCandidate *c)
{
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&c->address)) ZelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

std::string AddressText(const ZelIceLocalCandidate *c)
{
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&c->address)) ZelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// Returns the first candidate of the component, in list order, that is in the Valid state and has
// this transport and address, or null. Candidates still pending are passed over even if the
// address matches. componentNum has to name an existing component, since it goes straight to
// ComponentOf.
ZelIceLocalCandidate *FindLocalCandidate(ZelTransport *t, ZelIceMediaStreamInstanceImpl *impl, const ZelSocketAddress *sa,
                                         ZelUint componentNum)
{
    const ZelVector_ZelIceLocalCandidatePtr *v = &ComponentOf(impl, componentNum)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v); ++i) {
        ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, i);
        if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) continue;
        // Two transport objects count as the same when their plug-ins report the same type name,
        // so a match doesn't depend on the caller holding the very same object. The null tests
        // come first because the comparison goes through both plug-ins.
        ZelTransport *ct = c->address.transport;
        const bool sameTransport =
            ct == t || (ct != nullptr && t != nullptr && std::strcmp(ct->plugIn->GetType(ct), t->plugIn->GetType(t)) == 0);
        const ZelSocketAddress *have = ZelTransportAddressGetAddress(&c->address);
        if (sameTransport && have != nullptr && have->ip.family == sa->ip.family && ZelSocketAddressEqual(have, sa)) return c;
    }
    return nullptr;
}

// Shows the pattern of most callbacks here: take hold of the instance or drop the event, change
// state under the session lock, then do the progress checks with the lock released. `strong` keeps
// the instance alive through that last part. A non-null requestUserData means an answer to a
// request sent from here; with null the message is one the peer sent unasked.
void IceOnMessage(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection, void *,
                  void *requestUserData, const ZelSocketPacketInfo *info)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    bool gathering = false, checking = false;
    {
        SessionLock lock(stream);
        // Both phases are noted before the handlers run, for use after the lock is gone. They can
        // be out of date by then, which CheckConnectivityComplete allows for: it tests the phase
        // again under the lock and returns if checking is no longer in progress.
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        auto *request = static_cast<ZelIceRequestInfo *>(requestUserData);
        // Reads the live phase and not the `checking` noted above, since the handler that ran just
        // before it works on the same instance and lock and the phase may have moved on.
        const auto nominate = [&](ZelUint componentNum) {
            if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                MaybeNominateBestValidCheck(stream, impl, componentNum, false);
            }
        };
        if (request != nullptr) {
            switch (request->type) {
            case ZEL_ICE_STUN_BindingRequest: BindingRequestResponseReceived(impl, request->cand, msg); break;
            case ZEL_ICE_STUN_BindingKeepalive: BindingKeepaliveResponseReceived(impl, request->cand, msg); break;
            case ZEL_ICE_STUN_ConnectivityCheck: {
                ZelIceCandidatePair *pair = request->candPair;
                // Nomination is looked at after the response whatever it said: a success can add a
                // valid pair, and a failure can remove the one a better result was expected from.
                ConnectivityCheckResponseReceived(stream, impl, pair, msg, connection);
                nominate(pair->localCandidate->componentNum);
                break;
            }
            case ZEL_ICE_STUN_Nomination: NominationResponseReceived(stream, impl, request->candPair, msg); break;
            default: break;
            }
        } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_Request) {
            ConnectivityCheckMessageReceived(stream, impl, host, msg, packet, connection);
            nominate(host->componentNum);
        } // indications are the peer's keepalives: nothing to do
    }
    // Called for each message that gets past the instance test, the peer's keepalive indications
    // included, and outside the session lock. The time is 0 when the endpoint gave no packet
    // information.
    stream->activityCallback(stream, host->componentNum, info != nullptr ? info->callbackTime : 0);
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

// Reports the outcome of a connect whose user data is the pair. What success means depends on the
// connection type: for a peer without ICE the connection itself completes the component, while for
// a check it lets the check go on.
void IceOnConnectComplete(ZelStunEndpoint *ep, ZelStunConnection *, void *connectionUserData, ZelBool success,
                          ZelSocketStatus status)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    auto *pair = static_cast<ZelIceCandidatePair *>(connectionUserData);
    if (pair == nullptr) return;
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    {
        SessionLock lock(stream);
        const unsigned long comp = pair->localCandidate->componentNum;
        if (pair->connectionType == ZEL_ICE_CONNECTION_ClosedConnection || pair->inUse) {
            // nothing: closed already, or a check owns the connection
        } else if (pair->connectionType == ZEL_ICE_CONNECTION_DefaultConnection) {
            if (success) {
                // No STUN exchange follows for a default connection, so the component is completed
                // directly from here.
                CompleteDefaultCandidatesForComponent(stream, impl, pair);
            } else {
                FailPair(impl, pair);
                ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                              "Connection failed to ICE Peer for default connection of component %lu of stream %p, instance %zu: status %d",
                              comp, static_cast<void *>(stream), ZelSizeT(impl->index), int(status));
            }
        } else {
            ZEL_ASSERT(pair->connectionType == ZEL_ICE_CONNECTION_ConnectivityCheck, ZEL_MODULE);
            if (success) {
                CompleteConnectivityCheck(stream, impl, pair);
            } else {
                FailPair(impl, pair);
                ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                              "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p, instance %zu: status %d",
                              Foundation(&pair->localCandidate->address), Foundation(&pair->remoteCandidate->address), comp,
                              static_cast<void *>(stream), ZelSizeT(impl->index), int(status));
                // With this pair out of the running, a pair that is already valid may now be the
                // best there is, so nomination is tried again. Without this it would wait for some
                // other event of the component.
                if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                    MaybeNominateBestValidCheck(stream, impl, ZelUint(comp), false);
                }
            }
        }
    }
    // Needs no test of the phase here, because the call returns at once unless checking is in
    // progress.
    CheckConnectivityComplete(stream, &strong);
}

// The result decides what becomes of the connection. Null refuses it, a pair ties it to that pair,
// and the endpoint itself is the neutral value for a datagram transport, where there is no pair to
// tie it to.
void *IceOnNewConnection(ZelStunEndpoint *ep, ZelStunConnection *connection)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return nullptr;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    // IceOnConnectionClosed compares its user data with the endpoint to tell this neutral value
    // from a pair. Any other non-pair value returned here would be cast to a pair there.
    void *result = ep;
    bool completed = false;
    {
        SessionLock lock(stream);
        ZelTransport *t = host->address.transport;
        // The default path needs the peer's description to have arrived and to lack ICE. A stream
        // connection that comes in earlier, with gotRemoteIceState still false, is therefore
        // handled as one for checks.
        const bool defaultPath = impl->gotRemoteIceState && !impl->remoteIceSupported && !t->plugIn->IsDatagram(t);
        if (!defaultPath && !t->plugIn->IsDatagram(t)) {
            result = ConnectivityCheckNewConnection(stream, impl, host, connection);
        } else if (defaultPath) {
            // Refusal is the starting point on this path. Only the branch that completes the
            // component replaces it.
            result = nullptr;
            const unsigned long comp = host->componentNum;
            ZelSocketAddress from;
            bool haveFrom = false;
            const std::string fromText = ConnectionRemoteText(connection->connection, &from, &haveFrom);
            ZelIceRemoteCandidateList *remotes = &ComponentOf(impl, host->componentNum)->remoteCandidateList;
            // When no remote candidate is marked as default, the first in the list becomes it and
            // is remembered, so later connections are measured against the same candidate.
            if (remotes->defaultCandidate == nullptr && !ZelVector_ZelIceRemoteCandidatePtrEmpty(&remotes->candidates)) {
                remotes->defaultCandidate = *ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, 0);
                ZelTransportAddressSetDefault(&remotes->defaultCandidate->address, true);
            }
            ZelIceRemoteCandidate *remote = remotes->defaultCandidate;
            const ZelSocketAddress *want = remote != nullptr ? ZelTransportAddressGetAddress(&remote->address) : nullptr;
            // The source has to match the remote default candidate in family and address bytes.
            // The port is left out on purpose of the comparison, since the connecting end of a TCP
            // connection usually has an ephemeral port that differs from the signalled one.
            if (!haveFrom) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "No remote IP address associated with transport");
            } else if (want == nullptr || want->ip.family != from.ip.family ||
                       std::memcmp(want->ip.address, from.ip.address, sizeof from.ip.address) != 0) {
                ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                             "Refusing connection from %s for default connection of component %lu of stream %p, instance %zu: "
                             "not the remote default candidate's address",
                             fromText.c_str(), comp, static_cast<void *>(stream), ZelSizeT(impl->index));
            } else {
                ZelIceCandidatePair *pair = nullptr;
                const ZelVector_ZelIceCandidatePairPtr *v = &ComponentOf(impl, host->componentNum)->checkList.checks;
                for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v) && pair == nullptr; ++i) {
                    ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
                    if (p->localCandidate == host && p->remoteCandidate == remote) pair = p;
                }
                // Added as an ordinary pair, not a triggered one, so its first state comes from
                // the foundation rules in AddCheck.
                if (pair == nullptr) pair = AddCheck(stream, impl, host, remote, false, nullptr);
                if (pair == nullptr) {
                    ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add candidate check");
                } else if (pair->remotePeerConnection == nullptr && comp != 0 &&
                           ComponentOf(impl, host->componentNum)->selected == nullptr) {
                    // Reached only if the pair has no connection yet and the component has no
                    // selected pair; a further connection from the peer is refused. The field is
                    // set before the completion call and cleared if that fails, which leaves the
                    // pair free to take a later connection.
                    pair->remotePeerConnection = connection;
                    pair->connectionType = ZEL_ICE_CONNECTION_DefaultConnection;
                    ApplyPrecedence(ComponentOf(impl, host->componentNum), connection);
                    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                                  "New connection from %s for default connection of component %lu of stream %p, instance %zu",
                                  fromText.c_str(), comp, static_cast<void *>(stream), ZelSizeT(impl->index));
                    if (CompleteDefaultCandidatesForComponent(stream, impl, pair)) {
                        result = pair;
                        completed = true;
                    } else {
                        pair->remotePeerConnection = nullptr;
                    }
                }
            }
        }
    }
    // Waits until the lock is released, because completion can stop the checking timer and run the
    // user's callback.
    if (completed) CheckConnectivityComplete(stream, &strong);
    return result;
}

// Handles the end of a connection that belongs to a pair. Connections refused or left with the
// neutral endpoint value have no pair, and return before the instance is touched.
void IceOnConnectionClosed(ZelStunEndpoint *ep, ZelStunConnection *, void *connectionUserData, ZelInt)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    if (connectionUserData == nullptr || connectionUserData == ep) return; // not a pair's connection
    auto *pair = static_cast<ZelIceCandidatePair *>(connectionUserData);
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    bool wasSelected = false;
    bool checking = false;
    const ZelUint comp = pair->localCandidate->componentNum;
    {
        SessionLock lock(stream);
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        if (pair->connectionType != ZEL_ICE_CONNECTION_ClosedConnection) {
            // Has to be read before FailPair: ChangeCheckState clears the component's selected
            // pair when a pair leaves the Selected state, and the closed callback below would then
            // not run.
            wasSelected = ComponentOf(impl, comp)->selected == pair;
            if (pair->connectionType == ZEL_ICE_CONNECTION_DefaultConnection) {
                // Only the connection is marked closed and the pair's check state stays as it is.
                // The mark also makes a second report for this pair, or a late connect completion,
                // do nothing.
                pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
            } else {
                ZEL_ASSERT(pair->connectionType == ZEL_ICE_CONNECTION_ConnectivityCheck, ZEL_MODULE);
                ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                              "Connection closed from ICE Peer for candidate pair %s/%s of component %lu of stream %p, instance %zu",
                              Foundation(&pair->localCandidate->address), Foundation(&pair->remoteCandidate->address),
                              static_cast<unsigned long>(comp), static_cast<void *>(stream), ZelSizeT(impl->index));
                FailPair(impl, pair);
                if (checking) MaybeNominateBestValidCheck(stream, impl, comp, false);
            }
        }
    }
    if (checking) CheckConnectivityComplete(stream, &strong);
    // The user hears about a close only when it hit the pair that was selected for the component.
    // The call is made unlocked, with the component number copied beforehand.
    if (wasSelected && stream->componentClosedCallback != nullptr) stream->componentClosedCallback(stream, comp);
}

void IceOnStartComplete(ZelStunEndpoint *ep, ZelBool success, ZelSocketStatus status)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    bool gathering, checking, waiting;
    {
        SessionLock lock(stream);
        // A relayed host candidate stays Pending until its endpoint has started, and this settles
        // it either way. The state test keeps a candidate that is already settled from being
        // finished a second time.
        if (host->host.relayed && ZelTransportAddressGetState(&host->address) == ZEL_TRANSPORTADDRESS_STATE_Pending) {
            FinishRelayedHostCandidate(impl, host, success != 0, status);
        }
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        // Evaluated after the candidate is finished, so that checks formed with it are counted and
        // the pacing timer is started for them. A peer without ICE has no paced checks.
        waiting = impl->remoteIceSupported && HaveWaitingChecks(impl);
    }
    if (waiting) ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, true);
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

// Changes no candidate or pair state itself. It logs the close and has the gathering and checking
// phases look again at whether they are done.
void IceOnSocketClosed(ZelStunEndpoint *ep, ZelSocketStatus status)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    bool gathering, checking;
    {
        SessionLock lock(stream);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Socket of ICE candidate %s of component %lu of stream %p, instance %zu closed: status %d",
                      AddressText(host).c_str(), static_cast<unsigned long>(host->componentNum), static_cast<void *>(stream),
                      ZelSizeT(impl->index), int(status));
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    }
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

// The DNS answer for a candidate's NAT64 prefixes. Success and failure both count the candidate as
// resolved, so a failed lookup can't hold up gathering.
void Nat64ResolutionCompleted(ZelHostRequest *request, void *data, ZelHostStatus status, ZelHost *result, ZelInt)
{
    auto *c = static_cast<ZelIceLocalCandidate *>(data);
    InstanceCall call(&c->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    bool gathering, checking, waiting;
    {
        SessionLock lock(stream);
        ZEL_ASSERT(request == c->host.nat64Request, ZEL_MODULE);
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        if (status == ZEL_HOSTSTATUS_OK && result != nullptr && ZelHostGetNat64Prefixes(result, &c->host.nat64Prefixes)) {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "NAT64 prefixes computed, %zu prefixes",
                          ZelVector_ZelIpAddressPrefixSize(&c->host.nat64Prefixes));
            // Only NAT64 pairs are formed here, since the same-family pairs were made when
            // checking started. If checking hasn't started yet nothing is formed: the prefixes are
            // stored by now, and the start will use them.
            if (checking) ConstructCheckListForLocalCandidate(stream, impl, c, true);
        }
        ZelIceLearnNat64Prefixes_(c, status);
        ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
        ZEL_ASSERT(l->numCandidatesResolving > 0, ZEL_MODULE);
        // Runs whatever the status was, once per resolution. It comes before the unlocked
        // CheckGatherProgress call, so that call sees the lowered count.
        --l->numCandidatesResolving;
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        waiting = impl->remoteIceSupported && HaveWaitingChecks(impl);
    }
    // The request stays the candidate's until the candidate goes: its cancel there waits for this
    // callback to end, the instance reference it holds included, so that the instance is never
    // let go last here after its stream's owner has taken the stream, the session and the timer
    // manager down.
    if (waiting) ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, true);
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

// Ends a request that got no answer. It does by hand what the other callbacks leave to
// InstanceCall, because a stopped request still has to be handled when the guard can no longer be
// entered. So each return after the lock of the weak pointer has to release `strong`.
void IceOnRequestFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status, void *requestUserData)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    auto *request = static_cast<ZelIceRequestInfo *>(requestUserData);
    ZEL_ASSERT(request != nullptr, ZEL_MODULE);
    ZelSharedPtr strong;
    if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(&host->instance, &strong) == nullptr) return;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    // A stop is reported while the instance is closing: its guard is stopped by then.
    const bool stopped = status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped;
    // Entered only for a real failure, and the leave below is under the same condition. The two
    // have to stay paired.
    if (!stopped && !ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        ZelSharedPtrDestruct(&strong);
        return;
    }
    ZelIceMediaStream *stream = impl->stream;
    bool gathering = false, checking = false;
    {
        SessionLock lock(stream);
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        if (request->type == ZEL_ICE_STUN_BindingRequest) BindingRequestFailed(impl, request->cand, status);
        if (request->type == ZEL_ICE_STUN_BindingKeepalive) BindingKeepaliveFailed(impl, request->cand, status);
        if (request->type == ZEL_ICE_STUN_ConnectivityCheck) {
            ZelIceCandidatePair *pair = request->candPair;
            ConnectivityCheckFailed(stream, impl, pair, status);
            // No new nomination for a stopped request: the instance is closing, and nominating
            // would start fresh work on it.
            if (!stopped && impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                MaybeNominateBestValidCheck(stream, impl, pair->localCandidate->componentNum, false);
            }
        }
        if (request->type == ZEL_ICE_STUN_Nomination) NominationFailed(stream, impl, request->candPair, status);
    }
    // A stopped request changes the state of its candidate or pair above but reports no progress,
    // so no completion callback comes out of an instance that is being closed.
    if (!stopped) {
        if (gathering) CheckGatherProgress(stream, &strong, false);
        if (checking) CheckConnectivityComplete(stream, &strong);
        // The guard is a member of the instance, so it is left before the reference is dropped,
        // which could be the last one.
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&strong);
}

} // namespace zel::icestream
