// Connectivity checks on the wire: the Binding requests a pair sends and what their answers do, and
// the default candidates that carry the media to a peer without ICE.
#include "Ice/ZelIceMediaStreamInternal.h"

// Takes a candidate pair from its first connection to a verdict. StartConnectivityCheck opens or
// reuses the pair's connection, CompleteConnectivityCheck sends the Binding request over it, and
// the answer or its failure then settles the pair's state. A good answer becomes a valid pair in
// the component's list, linked back to the pair that was checked. With a peer without ICE no
// request is exchanged: a connection that completes is enough to make the default pair selected.
// The STUN builder and parser at the end have C linkage and keep no state of their own, so the
// order of calls lives in the pair's state, connection type and request info.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// A prefix counts as set when its length is nonzero or when one of its 16 address bytes is. Length
// 96 passes whatever the bytes are, while length 0 with sixteen zero bytes means that the pair has
// no prefix.
bool HasPrefix(const ZelIpAddressPrefix *p)
{
    static const ZelUint8 zero[16] = {};
    return p->prefixLength != 0 || std::memcmp(p->address.address, zero, sizeof zero) != 0;
}

// Where a check goes: through the pair's NAT64 prefix, or with the local scope for link-local
// IPv6, or the remote address itself.
bool GetDestinationAddress(const ZelIceLocalCandidate *local, const ZelIceRemoteCandidate *remote,
                           const ZelIpAddressPrefix *prefix, ZelTransportAddress *out)
{
    // On true the caller owns the constructed address and has to destruct it. On false there is
    // nothing to destruct, because either this copy failed or the NAT64 branch has destructed it
    // already.
    if (ZelTransportAddressConstructCopy(out, &remote->address) == nullptr) return false;
    // The socket address is copied by value, so the changes below reach only the destination and
    // leave the remote candidate as the peer gave it.
    ZelSocketAddress sa = *ZelTransportAddressGetAddress(&remote->address);
    const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
    // NAT64 is tried first. A pair with a prefix gets a synthesized address and never reaches the
    // scope branch.
    if (prefix != nullptr && HasPrefix(prefix)) {
        ZelIpAddress synthesized;
        if (ZelIpAddressConstructNat64(&synthesized, &sa.ip, prefix) == nullptr) {
            ZelTransportAddressDestruct(out);
            return false;
        }
        sa.ip = synthesized;
        ZelTransportAddressSetAddress(out, &sa);
    } else if (la->ip.family == ZEL_IPADDRESSFAMILY_IPV6 && la->scopeId != 0 && sa.ip.family == ZEL_IPADDRESSFAMILY_IPV6 &&
               sa.scopeId == 0 && la->ip.address[0] == 0xfe && (la->ip.address[1] & 0xc0) == 0x80 &&
               sa.ip.address[0] == 0xfe && (sa.ip.address[1] & 0xc0) == 0x80) {
        // A link-local address means nothing without its interface, so the remote one borrows the
        // local scope. The test matches the first ten bits: 0xfe 0x80 and 0xfe 0xbf pass, while
        // 0xfe 0xc0 fails because 0xc0 & 0xc0 is not 0x80. Both ends must be link-local, and a
        // remote scope that is already set is kept.
        sa.scopeId = la->scopeId;
        ZelTransportAddressSetAddress(out, &sa);
    }
    return true;
}

// Returns the component's valid pair for these two candidates and creates it if there is none. An
// existing entry comes back unchanged, so it keeps the base pair it was first made with, whatever
// basePair says now. Null means that memory ran out or the list could not grow, and then the list
// and its count are as before.
ZelIceValidPair *AddValid(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local, ZelIceRemoteCandidate *remote,
                          ZelIceCandidatePair *basePair)
{
    ZEL_ASSERT(local->componentNum == remote->componentNum, ZEL_MODULE);
    ZelIceValidList *l = &ComponentOf(impl, local->componentNum)->validList;
    // Candidates are compared by pointer, so two separate candidate objects with equal addresses
    // would count as different pairs.
    for (ZelSizeT i = 0; i < ZelVector_ZelIceValidPairPtrSize(&l->checks); ++i) {
        ZelIceValidPair *v = *ZelVector_ZelIceValidPairPtrAt(&l->checks, i);
        if (v->localCandidate == local && v->remoteCandidate == remote) return v;
    }
    auto *v = static_cast<ZelIceValidPair *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceValidPair)));
    if (v == nullptr || !ZelVector_ZelIceValidPairPtrPushBack(&l->checks, &v)) {
        // The list did not take the pointer, so nothing else would ever free this entry.
        if (v != nullptr) ZelAllocatorDeallocate(impl->allocator, v, sizeof *v);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE valid pair into valid list");
        return nullptr;
    }
    const ZelUint32 lp = PriorityOf(local);
    const ZelUint32 *rp = ZelTransportAddressGetPriority(&remote->address);
    // A remote candidate without a priority ranks as 0 instead of being refused.
    const ZelUint32 r = rp != nullptr ? *rp : 0;
    // The controlling side's priority always goes first, so both agents can rank the same pair
    // alike. With local 10 and remote 20, the controlling agent passes (10, 20) and the controlled
    // one (20, 10).
    v->priority = impl->controlling ? ZelIceCalcPairPriority(lp, r) : ZelIceCalcPairPriority(r, lp);
    v->basePair = basePair;
    v->localCandidate = local;
    v->remoteCandidate = remote;
    ++l->numChecks;
    return v;
}

// How long a pair whose check met a role conflict waits for the peer's own check.
constexpr ZelTime kRoleConflictPatience = 2 * ZelTime(1000000000);

// True only for an error response that carries code 487, the ICE role conflict. A success
// response, or an error response without a readable error code, gives false.
bool RoleConflictAnswer(const ZelStunMessage *msg)
{
    if (ZelStunMessageGetClass(msg) != ZEL_STUNMESSAGE_CLASS_ErrorResponse) return false;
    const ZelStunAttribute *a = ZelStunMessageFindAttribute(msg, ZEL_STUNATTRIBUTETYPE_ErrorCode);
    const ZelStunErrorCode *e = a != nullptr ? ZelStunAttributeGetErrorCode(a) : nullptr;
    return e != nullptr && e->code == 487;
}

// Looks at the pair's whole component, not just at the pair: once any pair of the component is
// selected, a role conflict is no longer worth another check.
bool NoSelectedPair(ZelIceMediaStreamInstanceImpl *impl, const ZelIceCandidatePair *pair)
{
    return ComponentOf(impl, pair->localCandidate->componentNum)->selected == nullptr;
}

} // namespace

namespace zel::icestream {

// Never returns null, so the result can go straight to a %s in the logs. The text belongs to the
// address and must not be used after the address is destructed or given another foundation.
const char *Foundation(const ZelTransportAddress *a)
{
    const ZelString *f = ZelTransportAddressGetFoundation(a);
    return f != nullptr ? ZelStringCStr(f) : "";
}

// Fails the pair for good. With the connection type closed, StartConnectivityCheck refuses it from
// then on. Code that wants a later triggered check to work must set only the Failed state, as the
// handling of a bad answer does.
void FailPair(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
    pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
    pair->inUse = false;
}

// Sends the Binding request once the pair's connection is up. It needs remotePeerConnection to be
// set and the pair to be in progress, since the answer's handler asserts that state. It returns
// nothing: when sending fails, the outcome is found in the pair, which FailPair has closed.
void CompleteConnectivityCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelIceLocalCandidate *local = pair->localCandidate;
    const unsigned long comp = local->componentNum;
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    // Marked before anything can go wrong. The failing paths below go through FailPair, which
    // clears the mark again.
    pair->inUse = true;
    ZelString username;
    // The receiver's fragment comes first. With remote fragment "abcd" and local fragment "wxyz"
    // the request carries "abcd:wxyz"; swapped, the peer would not recognize the name as its own.
    if (ZelStringConstructFormatted(&username, impl->allocator, "%s:%s", ZelStringCStr(&impl->remoteUfrag),
                                    ZelStringCStr(&impl->localUfrag)) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not construct ICE username for connectivity check %s/%s of component %lu of stream %p instance %zu",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        FailPair(impl, pair);
        return;
    }
    ZelTransport *t = local->address.transport;
    // PRIORITY does not carry the local candidate's own priority but the one a peer-reflexive
    // candidate found by this check would have. The answer's handler makes the same calculation
    // when it adds such a candidate, so the two have to change together.
    const ZelUint32 priority =
        ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, stream, local->host.addressIndex, 0,
                                         local->componentNum, t->plugIn->IsDatagram(t), TcpTypeOf(&local->address), 0);
    ZelStunMessage request;
    // This value stands if the request cannot even be built, and leads to the error log below
    // rather than the network one.
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    bool sent = false;
    // An empty remote password becomes a null key. The builder then adds no MESSAGE-INTEGRITY, and
    // the send gets a key length of 0.
    const char *key = ZelStringLength(&impl->remotePassword) != 0 ? ZelStringCStr(&impl->remotePassword) : nullptr;
    // Of the three flags, the first adds PRIORITY, the second leaves out USE-CANDIDATE, so this
    // check nominates nothing, and the third adds the role attribute with the tie-breaker.
    if (ZelIceBuildBindingRequest(&request, ZelStringCStr(&username), ZelStringLength(&username), key,
                                  ZelStringLength(&impl->remotePassword), priority, true, false, true, impl->controlling,
                                  impl->tieBreaker, impl->allocator) != nullptr) {
        // The request info is filled in before the send, which takes a pointer to it. It is part
        // of the pair, so the pair must outlive the request.
        BeginRequest(&pair->requestInfo, ZEL_ICE_STUN_ConnectivityCheck, &request);
        pair->requestInfo.candPair = pair;
        // Remembers the role the request claims. If a 487 comes back, comparing it with the role
        // held by then tells whether the conflict has been settled in the meantime.
        pair->checkControlling = impl->controlling;
        // A new request of its own ends any wait for the peer's check that an earlier role
        // conflict began.
        pair->awaitingPeerCheck = false;
        sent = ZelStunEndpointSendRequest(&local->host.endpoint, &request, pair->remotePeerConnection, key,
                                          key != nullptr ? ZelStringLength(&impl->remotePassword) : 0, false, &pair->requestInfo,
                                          &status);
        // Destructed here whether or not it was sent, and only inside this branch, because a
        // builder that fails has destructed the message itself.
        ZelStunMessageDestruct(&request);
    }
    ZelStringDestruct(&username);
    if (sent) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Started ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p instance %zu [%s]",
                      lf, rf, AddressText(local).c_str(), "", unsigned(PriorityOf(local)),
                      unsigned(ZelTransportAddressGetPriority(&pair->remoteCandidate->address) != nullptr
                                   ? *ZelTransportAddressGetPriority(&pair->remoteCandidate->address)
                                   : 0),
                      comp, static_cast<void *>(stream), ZelSizeT(impl->index), impl->controlling ? "controlling" : "controlled");
        return;
    }
    // This is also reached when the build failed and BeginRequest never ran, so EndRequest has to
    // accept a request that was not begun.
    EndRequest(&pair->requestInfo);
    // A network error is an ordinary outcome for a candidate that cannot be reached, so it is
    // logged as information. Other statuses are logged as errors.
    if (status == ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed) {
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                     "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of stream %p instance %zu: network error",
                     lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
    } else {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not send binding request to ICE peer for connectivity check %s/%s of component %lu of stream %p instance %zu: status %d",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index), int(status));
    }
    FailPair(impl, pair);
}

// Moves the pair to Failed, Waiting or InProgress. A closed pair fails at once, a pair that still
// has to connect may be put back to wait for its turn, and the others open a connection or reuse
// the one they have. The request goes out now only if that connection is ready.
void StartConnectivityCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair, bool paced)
{
    ZelIceLocalCandidate *local = pair->localCandidate;
    // The code below uses the endpoint and address index in local->host, so the pair must be built
    // on a host candidate. A reflexive address is checked through its base.
    ZEL_ASSERT(TypeOf(local) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
    const unsigned long comp = local->componentNum;
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    if (pair->connectionType == ZEL_ICE_CONNECTION_ClosedConnection) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Not starting connectivity check %s/%s of component %lu of stream %p instance %zu: connection already closed",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
    if (NeedsConnect(pair) && (!paced || !MayConnect(stream))) {
        // Connections to the peer's passive candidates go out at the checks' pace and only so many
        // at once: an offer names their addresses, which may be anyone's, and each connect to an
        // address that never answers holds a descriptor and sends SYNs until it times out.
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Waiting);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Connectivity check %s/%s of component %lu of stream %p instance %zu waits for a tick of timer A to connect",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
    ZelInt state = ZEL_TRANSPORT_COMPLETED_Done;
    // An earlier check has left a connection behind. Its present status takes the place of the
    // result an open would give, so both ways meet in the same three cases below.
    if (pair->connectionType != ZEL_ICE_CONNECTION_NoConnection) {
        ZEL_ASSERT(pair->remotePeerConnection != nullptr, ZEL_MODULE);
        ZelTransportConnection *c = pair->remotePeerConnection->connection;
        state = c != nullptr && c->plugIn->GetStatus != nullptr ? ZelInt(c->plugIn->GetStatus(c)) : ZelInt(1);
    } else {
        ZEL_ASSERT(pair->remotePeerConnection == nullptr, ZEL_MODULE);
        // Set before the open, which gets the pair as its context, so the pair already tells what
        // the connection is for.
        pair->connectionType = ZEL_ICE_CONNECTION_ConnectivityCheck;
        ZelTransportAddress to;
        if (!GetDestinationAddress(local, pair->remoteCandidate, &pair->nat64Prefix, &to)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                          "Could not get destination transport address (to set scope ID) for connectivity check %s/%s of component %lu of stream %p instance %zu",
                          lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
            ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
            return;
        }
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        pair->remotePeerConnection = ZelStunEndpointOpenConnection(&local->host.endpoint, &to,
                                                                   pair->haveFramer ? &pair->framer.baseFramer : nullptr, pair,
                                                                   &state, &status);
        // The destination is needed only for the open call and is destructed before the result is
        // looked at, so the error path has nothing left to release.
        ZelTransportAddressDestruct(&to);
        if (pair->remotePeerConnection == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                          "Could not open connection to ICE Peer for connectivity check %s/%s of component %zu of stream %p instance %zu: status code %d",
                          lf, rf, ZelSizeT(comp), static_cast<void *>(stream), ZelSizeT(impl->index), int(status));
            ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
            return;
        }
        ApplyPrecedence(ComponentOf(impl, local->componentNum), pair->remotePeerConnection);
    }
    // Has to come before the request is sent: the answer's handler asserts InProgress, and a
    // failing send must be able to put Failed on top of it.
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_InProgress);
    // Holds the start time for now. A successful answer turns it into the duration, which
    // therefore includes the time taken to connect.
    pair->checkTime = ZelTimeGetCurrentMonotonicTime();
    if (state == ZEL_TRANSPORT_COMPLETED_Done) {
        // The connection is ready, so the request goes out within this call, and the pair may
        // already be failed when it returns.
        CompleteConnectivityCheck(stream, impl, pair);
    } else if (state == ZEL_TRANSPORT_COMPLETED_Pending) {
        // No request has been sent yet. The pair stays in progress and CompleteConnectivityCheck
        // has to follow when the connection is up.
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Connection in progress to ICE Peer for connectivity check %s/%s of component %lu of stream %p instance %zu",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
    } else {
        ZEL_ASSERT(state == ZEL_TRANSPORT_COMPLETED_Failed, ZEL_MODULE);
        FailPair(impl, pair);
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                     "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of stream %p instance %zu",
                     lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
    }
}

// Gives the connection's remote address both as text for the logs and as a value for comparison.
// Callers must test ok before they read out, which stays untouched when the connection is null or
// has no address.
std::string ConnectionRemoteText(ZelTransportConnection *c, ZelSocketAddress *out, bool *ok)
{
    *ok = false;
    ZelTransportAddress a;
    // When the plug-in reports no address, the function returns without destructing it, so only a
    // successful call leaves something to release.
    if (c == nullptr || !c->plugIn->GetRemoteAddress(c, &a)) return "";
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&a);
    // Starts out terminated, so the text returned below is valid even when there is no socket
    // address to print.
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    if (sa != nullptr) {
        *out = *sa;
        *ok = true;
        ZelSocketAddressAsStr(sa, text, sizeof text);
    }
    ZelTransportAddressDestruct(&a);
    return text;
}

// Turns an answer into a valid pair or a failed check. The answer must come from where the request
// went and must carry a mapped address, and that address decides which local candidate the valid
// pair names: the host itself, one already known, or a new peer-reflexive one.
void ConnectivityCheckResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                       ZelIceCandidatePair *pair, const ZelStunMessage *msg, ZelStunConnection *connection)
{
    // A failed pair, or one closed with its instance or component, takes no answer.
    EndRequest(&pair->requestInfo);
    if (pair->state == ZEL_ICE_CHECK_Failed || pair->state == ZEL_ICE_CHECK_InvalidState) return;
    // A pair in progress has no valid pair yet, so a second success for the same pair would break
    // this rule.
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_InProgress && pair->validPair == nullptr, ZEL_MODULE);
    ZelIceLocalCandidate *local = pair->localCandidate;
    const unsigned long comp = local->componentNum;
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    bool ok = false;
    ZelIceValidPair *valid = nullptr;
    // Runs once. Each break leaves ok false and leads to the common failure handling below the
    // loop.
    do {
        // The local candidate can have lost its valid state while the request was under way, and
        // then the answer no longer says anything useful.
        if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                          "Not processing ICE connectivity check response %s/%s of component %lu of stream %p, instance %zu: local candidate is in state %d",
                          lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index), int(ZelTransportAddressGetState(&local->address)));
            break;
        }
        ZelSocketAddress source, dest;
        bool haveSource = false, haveDest = false;
        // The source is the far end of the connection that brought the answer, and the destination
        // is the far end of the one that carried the request. ICE demands that they match, since
        // otherwise the path would work in one direction only.
        const std::string sourceText = ConnectionRemoteText(connection != nullptr ? connection->connection : nullptr, &source, &haveSource);
        const std::string destText = ConnectionRemoteText(pair->remotePeerConnection->connection, &dest, &haveDest);
        if (!haveSource) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get remote socket address for ICE connectivity check response");
            break;
        }
        if (!haveDest) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get dest socket address for ICE connectivity check response");
            break;
        }
        if (source.ip.family != dest.ip.family || !ZelSocketAddressEqual(&source, &dest)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Source of connectivity check response %s does not match destination of request %s",
                          sourceText.c_str(), destText.c_str());
            break;
        }
        ZelSocketAddress mapped;
        if (!ZelIceParseBindingResponse(msg, &mapped)) break;
        ZelIceLocalCandidate *validLocal = nullptr;
        const ZelSocketAddress *own = ZelTransportAddressGetAddress(&local->address);
        // The peer saw the host's own address, so no NAT rewrote it and the host candidate itself
        // is valid.
        if (own->ip.family == mapped.ip.family && ZelSocketAddressEqual(own, &mapped)) {
            validLocal = local;
        } else {
            // The address was translated. It may belong to a candidate that is known already, such
            // as a server-reflexive one, and finding it here avoids a duplicate in the list.
            validLocal = FindLocalCandidate(local->address.transport, impl, &mapped, local->componentNum);
        }
        if (validLocal == nullptr) {
            // A peer-reflexive candidate learned from the response.
            ZelTransportAddress a;
            if (ZelTransportAddressConstructFromSocketAddress(&a, local->address.transport, &mapped) == nullptr) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE address for ICE peer-reflexive candidate");
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add new peer-reflexive candidate");
                break;
            }
            char foundation[64];
            // Built from the host's address index and the remote foundation: index 2 and
            // foundation "7" give "P2-7". Text beyond 63 characters is cut off by snprintf.
            std::snprintf(foundation, sizeof foundation, "P%lu-%s", static_cast<unsigned long>(local->host.addressIndex), rf);
            ZelTransport *t = local->address.transport;
            bool added = ZelTransportAddressSetFoundation(&a, foundation, impl->allocator);
            if (added) {
                // The same inputs as for the PRIORITY attribute of the request, so both agents
                // give this candidate the same priority.
                ZelTransportAddressSetPriority(&a, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, stream,
                                                                                    local->host.addressIndex, 0, local->componentNum,
                                                                                    t->plugIn->IsDatagram(t), TcpTypeOf(&local->address), 0));
                ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive);
                // The host address the mapping was made from becomes the related address.
                ZelTransportAddressSetRelatedAddress(&a, own);
                if (const ZelTransportAddressConnectionMode *m = TcpTypeOf(&local->address)) ZelTransportAddressSetConnectionMode(&a, *m);
                validLocal = AddLocalCandidate(&a, impl, local->componentNum, local->onDefaultInterface);
                added = validLocal != nullptr;
            }
            // Destructed on both outcomes. After this only the entry in the candidate list is
            // used.
            ZelTransportAddressDestruct(&a);
            if (!added) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add new peer-reflexive candidate");
                break;
            }
            // Nothing can be sent from the reflexive address itself, so the candidate keeps the
            // host it was reached through.
            validLocal->srflx.base = local;
            validLocal->constructing = false;
        }
        valid = AddValid(impl, validLocal, pair->remoteCandidate, pair);
        if (valid == nullptr) break;
        ZEL_ASSERT(valid->basePair == pair, ZEL_MODULE);
        ok = true;
    } while (false);
    if (!ok) {
        // The path itself stays open: a check from the peer may trigger this pair again (after a
        // role conflict answered with 487, that is how two agents of one role still converge).
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        pair->inUse = false;
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu failed",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        // A role conflict lost by a check sent before this agent's role changed (the peer's check
        // settled it meanwhile) is no verdict on the pair: it is checked again in the new role.
        if (RoleConflictAnswer(msg) && NoSelectedPair(impl, pair)) {
            // If the check claimed the controlling role and the agent is controlled by now, the
            // conflict is settled and the check is repeated at once. If the role is unchanged, the
            // keepalive timer, which has no other use on a failed pair, is started for 2 ×
            // 1000000000 ns, or two seconds. The wait counts only if that timer could be started.
            if (pair->checkControlling != impl->controlling) {
                ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Waiting);
                // The failure above did not close the connection type, so the new check is not
                // refused and can reuse the connection.
                StartConnectivityCheck(stream, impl, pair);
            } else {
                // The peer keeps its role and this agent keeps its own until the peer's check
                // settles it: the failed pair waits for that check a while before its component
                // may end.
                pair->awaitingPeerCheck = ZelTimerStart(&pair->keepaliveTimer, kRoleConflictPatience);
            }
        }
        return;
    }
    // Linked before the state changes and before a nomination is acted on, so code that runs from
    // there finds a confirmed pair with its valid pair in place.
    pair->validPair = valid;
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Confirmed);
    // Until here the field held the start time; from here on it is a duration in nanoseconds.
    pair->checkTime = ZelTimeGetCurrentMonotonicTime() - pair->checkTime;
    // The pair's path now has to stay open: a keepalive goes out whenever media leaves it quiet.
    ZelTimerStart(&pair->keepaliveTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->keepaliveInterval);
    if (pair->useCandidateReceived) SelectNominatedPair(stream, impl, pair); // the peer nominated it already
    // A check of 1234567890 ns prints as 1.234: the whole seconds are 1, and 1234 ms modulo 1000
    // leaves 234.
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                  "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu successful (check took %lld.%03ld s)",
                  lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<long long>(pair->checkTime / 1000000000),
                  static_cast<long>((pair->checkTime / 1000000) % 1000));
}

// Settles a check whose request ended without a usable answer. A stopped request closes the
// connection type as well, so the pair cannot be checked again, while with other statuses it stays
// open to a later check.
void ConnectivityCheckFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                             ZelStunEndpointRequestStatus status)
{
    const bool stopped = status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped;
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_InProgress || pair->state == ZEL_ICE_CHECK_Failed ||
                   pair->state == ZEL_ICE_CHECK_InvalidState, // closed: its request may end any way meanwhile
               ZEL_MODULE);
    EndRequest(&pair->requestInfo);
    // A closed pair keeps InvalidState. Turning it into Failed would put it back among the pairs
    // that can still be triggered.
    if (pair->state != ZEL_ICE_CHECK_InvalidState) ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
    // A stopped check's connection is done with; one that timed out stays open for triggered checks.
    if (stopped) pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
    pair->inUse = false;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu %s",
                  Foundation(&pair->localCandidate->address), Foundation(&pair->remoteCandidate->address),
                  static_cast<unsigned long>(pair->localCandidate->componentNum), static_cast<void *>(stream),
                  ZelSizeT(impl->index), stopped ? "stopped" : "failed");
}

// Makes the default pair selected as soon as its connection is up. A peer without ICE answers no
// checks, so the pair goes straight to Selected without being confirmed first. False means that no
// valid pair could be added and the pair has failed.
bool CompleteDefaultCandidatesForComponent(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                           ZelIceCandidatePair *pair)
{
    pair->inUse = false;
    ZelIceComponent *comp = ComponentOf(impl, pair->localCandidate->componentNum);
    // The valid pair names the default candidates themselves, while the pair holds the local base
    // that really sends. The two differ when the local default is server-reflexive.
    ZelIceValidPair *valid = AddValid(impl, comp->localCandidateList.defaultCandidate, comp->remoteCandidateList.defaultCandidate, pair);
    if (valid == nullptr) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        return false;
    }
    pair->validPair = valid;
    // The address texts are built only if the message will be logged.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelIceLogCategory)) {
        ZelTransport *t = pair->localCandidate->address.transport;
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                     "ICE Connectivity established using %s between %s (base %s) and %s (base %s) using transport plug-in %s for "
                     "component %zu of stream %p (instance %zu). (Default candidates; local foundation %s, local base foundation %s, "
                     "local priority 0x%x.)",
                     t->plugIn->GetType(t), AddressText(valid->localCandidate).c_str(), AddressText(pair->localCandidate).c_str(),
                     RemoteText(valid->remoteCandidate).c_str(), RemoteText(pair->remoteCandidate).c_str(), PlugInName(t),
                     ZelSizeT(pair->localCandidate->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index),
                     Foundation(&valid->localCandidate->address), Foundation(&pair->localCandidate->address),
                     unsigned(PriorityOf(valid->localCandidate)));
    }
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Selected);
    return true;
}

// True means that the pair is connected, is still connecting, or waits for the peer to connect.
// False means that this component has no usable path through its default candidates. Failures
// before AddCheck leave no pair behind, while later ones leave a failed pair.
bool ConnectDefaultCandidatesForComponent(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum)
{
    ZelIceComponent *comp = ComponentOf(impl, componentNum);
    ZelIceLocalCandidate *local = comp->localCandidateList.defaultCandidate;
    if (local == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "No local default candidate for component %lu of stream %p instance %zu: nothing to connect to a peer without ICE",
                      static_cast<unsigned long>(componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
        return false;
    }
    ZelIceRemoteCandidateList *remotes = &comp->remoteCandidateList;
    if (remotes->defaultCandidate == nullptr) {
        // Without a default from the peer, its first candidate takes that place and is marked as
        // such, so later calls find the same one. An empty list leaves nothing to connect to.
        if (ZelVector_ZelIceRemoteCandidatePtrEmpty(&remotes->candidates)) return false;
        remotes->defaultCandidate = *ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, 0);
        ZelTransportAddressSetDefault(&remotes->defaultCandidate->address, true);
    }
    ZelIceRemoteCandidate *remote = remotes->defaultCandidate;
    if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
        ZelTransportAddressGetState(&remote->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) {
        return false;
    }
    // A server-reflexive address is only the outside view of a host socket, so the connection has
    // to be opened from its base.
    if (TypeOf(local) == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) local = local->srflx.base;
    if (!SameTransport(local->address.transport, remote->address.transport)) return false;
    const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
    const ZelSocketAddress *ra = ZelTransportAddressGetAddress(&remote->address);
    const ZelIpAddressPrefix *prefix = nullptr;
    // Different families can meet only through NAT64: the remote must be IPv4 and the local host
    // must know a prefix, of which the first is used. An IPv6 remote with an IPv4 local ends here.
    if (la->ip.family != ra->ip.family) {
        if (ra->ip.family != ZEL_IPADDRESSFAMILY_IPV4 || ZelVector_ZelIpAddressPrefixEmpty(&local->host.nat64Prefixes)) return false;
        prefix = ZelVector_ZelIpAddressPrefixAt(&local->host.nat64Prefixes, 0);
    }
    const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&local->address);
    if (mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive) {
        // A passive candidate cannot connect out: the peer's connection brings the pair.
        return true;
    }
    ZelIceCandidatePair *pair = AddCheck(stream, impl, local, remote, false, prefix);
    if (pair == nullptr) return false;
    // Set before the open, so that a connection completing later is known to need no Binding
    // request.
    pair->connectionType = ZEL_ICE_CONNECTION_DefaultConnection;
    ZelTransportAddress to;
    // The prefix is read from the pair, which AddCheck was given it for. A pair without one goes
    // to the remote address itself.
    if (!GetDestinationAddress(local, remote, &pair->nat64Prefix, &to)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not get destination transport address for default-candidate pair of component %lu of stream %p instance %zu",
                      static_cast<unsigned long>(componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
        FailPair(impl, pair);
        return false;
    }
    ZelInt state = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // No framer is passed here, unlike for a connectivity check, which hands over the pair's
    // framer if it has one.
    pair->remotePeerConnection = ZelStunEndpointOpenConnection(&local->host.endpoint, &to, nullptr, pair, &state, &status);
    ZelTransportAddressDestruct(&to);
    if (pair->remotePeerConnection == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not open connection to ICE Peer for default-candidate pair of component %zu of stream %p instance %zu: status code %d",
                      ZelSizeT(componentNum), static_cast<void *>(stream), ZelSizeT(impl->index), int(status));
        FailPair(impl, pair);
        return false;
    }
    ApplyPrecedence(comp, pair->remotePeerConnection);
    // Still connecting counts as success for now. CompleteDefaultCandidatesForComponent has to be
    // called when the connection is up.
    if (state == ZEL_TRANSPORT_COMPLETED_Pending) return true;
    if (state == ZEL_TRANSPORT_COMPLETED_Done) return CompleteDefaultCandidatesForComponent(stream, impl, pair);
    ZEL_ASSERT(state == ZEL_TRANSPORT_COMPLETED_Failed, ZEL_MODULE);
    FailPair(impl, pair);
    return false;
}

} // namespace zel::icestream

extern "C" {

// Builds the request in the caller's storage. A non-null result must be destructed by the caller;
// on null the message is already gone and must not be touched. The order is fixed:
// MESSAGE-INTEGRITY covers the attributes before it, and FINGERPRINT has to come last, so a new
// attribute belongs ahead of both.
ZelStunMessage *ZelIceBuildBindingRequest(ZelStunMessage *msg, const char *username, ZelSizeT usernameLength,
                                          const char *password, ZelSizeT passwordLength, ZelUint32 priority,
                                          ZelBool addPriority, ZelBool useCandidate, ZelBool addRole,
                                          ZelBool controlling, ZelUint64 tieBreaker, ZelAllocator *allocator)
{
    if (ZelStunMessageConstruct(msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN binding request");
        return nullptr;
    }
    // One attribute: constructed (or the construct text), appended (or the add text).
    auto append = [&](ZelStunAttribute *built, const char *constructText, const char *addText) {
        // The attribute is constructed while the arguments are evaluated, so a failed construction
        // arrives here as null and leaves nothing to destruct.
        if (built == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "%s", constructText);
            return false;
        }
        const bool ok = ZelStunMessageAppendAttribute(msg, built);
        // Destructed whether or not it was appended, which frees the one shared variable for the
        // next attribute.
        ZelStunAttributeDestruct(built);
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "%s", addText);
        return ok;
    };
    ZelStunAttribute a;
    bool ok = true;
    // A null username leaves the attribute out. From here on each step runs only if the ones
    // before it succeeded, so the first failure skips the rest and ends in the common cleanup.
    if (ok && username != nullptr) {
        ok = append(ZelStunAttributeConstructUsername(&a, username, usernameLength, allocator),
                    "Could not construct STUN USERNAME attribute", "Could not add STUN USERNAME attribute to message");
    }
    if (ok && addPriority) {
        ok = append(ZelStunAttributeConstructPriority(&a, priority, allocator), "Could not construct STUN PRIORITY attribute",
                    "Could not add STUN PRIORITY attribute to message");
    }
    if (ok && useCandidate) {
        // USE-CANDIDATE is a bare flag: its presence is the message, so it has no value and length
        // 0.
        ok = append(ZelStunAttributeConstructGeneric_(&a, ZEL_STUNATTRIBUTETYPE_UseCandidate, nullptr, 0, allocator),
                    "Could not construct STUN USE-CANDIDATE attribute", "Could not add STUN USE-CANDIDATE attribute to message");
    }
    if (ok && addRole) {
        // Exactly one of the two role attributes is added, and either carries the tie-breaker that
        // decides a role conflict.
        ok = controlling ? append(ZelStunAttributeConstructIceControlling(&a, tieBreaker, allocator),
                                  "Could not construct STUN ICE-CONTROLLING attribute", "Could not add STUN ICE role attribute to message")
                         : append(ZelStunAttributeConstructIceControlled(&a, tieBreaker, allocator),
                                  "Could not construct STUN ICE-CONTROLLED attribute", "Could not add STUN ICE role attribute to message");
    }
    // With a null or empty password the request goes out without MESSAGE-INTEGRITY, and that is
    // not an error.
    if (ok && password != nullptr && passwordLength != 0) {
        ok = ZelStunMessageAddMessageIntegrity(msg, password, passwordLength, allocator);
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
    }
    // Checks without FINGERPRINT are dropped by ICE agents that demultiplex on it.
    if (ok) {
        ok = ZelStunMessageAddFingerprint(msg, allocator);
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add STUN FINGERPRINT attribute to message");
    }
    if (!ok) {
        ZelStunMessageDestruct(msg);
        return nullptr;
    }
    return msg;
}

// Gets the address under which the peer saw the request. The result is written only when true is
// returned, so callers must not read it after false. Error responses are just logged here; a
// caller that cares about a code, such as the role conflict, has to look it up in the message
// itself.
ZelBool ZelIceParseBindingResponse(const ZelStunMessage *msg, ZelSocketAddress *mapped)
{
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_Binding) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received response not a binding response");
        return false;
    }
    const ZelUint16 cls = ZelStunMessageGetClass(msg);
    if (cls == ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        const ZelStunAttribute *e = ZelStunMessageFindAttribute(msg, ZEL_STUNATTRIBUTETYPE_ErrorCode);
        const ZelStunErrorCode *code = e != nullptr ? ZelStunAttributeGetErrorCode(e) : nullptr;
        if (code == nullptr) {
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received STUN error response with no error code attribute");
        } else {
            // The reason is printed with its length because its data is not assumed to end with a
            // zero byte.
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received STUN error response: %d %.*s.", int(code->code),
                            int(code->reason.length), reinterpret_cast<const char *>(code->reason.data));
        }
        return false;
    }
    if (cls != ZEL_STUNMESSAGE_CLASS_SuccessResponse) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                        "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse", unsigned(cls));
        return false;
    }
    const ZelSocketAddress *plain = nullptr;
    const ZelSocketAddress *xored = nullptr;
    const ZelVector_ZelStunAttribute *attrs = &msg->attributes;
    for (ZelSizeT i = 0; i < ZelVector_ZelStunAttributeSize(attrs); ++i) {
        const ZelStunAttribute *a = ZelVector_ZelStunAttributeAt(attrs, i);
        switch (a->type) {
        case ZEL_STUNATTRIBUTETYPE_MappedAddress:
            if (plain != nullptr) {
                // Duplicates are logged but accepted, and the last one wins.
                ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received response had multiple mapped addresses");
            }
            plain = ZelStunAttributeGetAddress(a);
            break;
        case ZEL_STUNATTRIBUTETYPE_XorMappedAddress:
            if (xored != nullptr) {
                ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received response had multiple XOR-mapped addresses");
            }
            xored = ZelStunAttributeGetAddress(a);
            break;
        // These types are passed over in silence. They lie below 0x8000, so without this case the
        // default branch would reject the whole answer.
        case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0008: case 0x000A:
            break;
        case ZEL_STUNATTRIBUTETYPE_Username:
            break; // some agents echo the request's USERNAME in their answer
        default:
            // In STUN, types below 0x8000 must be understood by the receiver and those from 0x8000
            // on may be ignored. An unknown 0x7fff therefore rejects the answer, while an unknown
            // 0x8001 is skipped without a log.
            if (a->type < 0x8000) {
                ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                                "Received binding response included unsupported non-optional attribute 0x%04x",
                                unsigned(a->type));
                return false;
            }
        }
    }
    // The XOR form is preferred wherever it stood in the message, because some NATs rewrite plain
    // addresses they find in a payload. The plain one serves peers that send nothing else.
    const ZelSocketAddress *result = xored != nullptr ? xored : plain;
    if (result == nullptr) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received response did not contain a mapped addresses");
        return false;
    }
    *mapped = *result;
    return true;
}

} // extern "C"
