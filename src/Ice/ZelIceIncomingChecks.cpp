// The peer's checks: answers to its Binding requests, the triggered checks they start, and the
// media that arrives on the candidates.
#include "Ice/ZelIceMediaStreamInternal.h"

#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// Signs (when there is a local password) and fingerprints an answer, and sends it on the request's
// connection. False, with nothing left, when a step fails; `what` names the answer in the records.
bool SignAndSend(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host, ZelStunMessage *response,
                 ZelStunConnection *connection, bool error)
{
    // With an empty local password the && skips the signing and is not a failure: the answer goes
    // on to the fingerprint unsigned. MESSAGE-INTEGRITY is an HMAC over what precedes it, so the
    // other attributes must already be in the message when this is called.
    if (ZelStringLength(&impl->localPassword) != 0 &&
        !ZelStunMessageAddMessageIntegrity(response, ZelStringCStr(&impl->localPassword), ZelStringLength(&impl->localPassword),
                                           impl->allocator)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, error ? "Error adding MESSAGE-INTEGRITY attribute to STUN error response"
                                                           : "Error adding MESSAGE-INTEGRITY attribute to STUN binding response");
        return false;
    }
    // The peer's agent drops answers without FINGERPRINT: it goes last, after MESSAGE-INTEGRITY.
    if (!ZelStunMessageAddFingerprint(response, impl->allocator)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, error ? "Error adding FINGERPRINT attribute to STUN error response"
                                                           : "Error adding FINGERPRINT attribute to STUN binding response");
        return false;
    }
    if (!ZelStunEndpointSendResponse(&host->host.endpoint, response, connection, false)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, error ? "Error sending STUN error response" : "Error sending STUN binding response");
        return false;
    }
    return true;
}

// Builds an error answer in stages: the ERROR-CODE attribute, a response made from the request,
// then the optional extra attribute. Each failure is logged and ends the attempt, so the peer may
// get no answer at all; the caller is not told. extra stays the caller's to destruct.
void SendErrorResponse(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                       const ZelStunMessage *request, ZelStunConnection *connection, const char *source, const char *tid,
                       ZelUint code, const char *reason, const ZelStunAttribute *extra)
{
    // A null reason takes the default text for the code, as the callers do for 431, 487 and 500.
    const char *text = reason != nullptr ? reason : ZelStunErrorGetDefaultReason(code);
    ZelStunAttribute err;
    if (ZelStunAttributeConstructErrorCode(&err, code, text, ZelSizeT(-1), impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error constructing STUN error code attribute");
        return;
    }
    ZelStunMessage response;
    if (ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_ErrorResponse, request, impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error constructing STUN error response");
        ZelStunAttributeDestruct(&err);
        return;
    }
    bool ok = ZelStunMessageAppendAttribute(&response, &err);
    // err is finished with once the append has been tried, whether or not it worked. Destructing
    // it here leaves the response as the one object still to release on the paths below.
    ZelStunAttributeDestruct(&err);
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error adding error code to STUN error response");
    } else if (extra != nullptr && !ZelStunMessageAppendAttribute(&response, extra)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error adding extra response attributes to STUN error response");
        ok = false;
    }
    if (ok) {
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                     "IceMediaStream %p, instance %zu, IceCandidate %p: rejecting message from %s with transaction ID %s: %d %.*s.",
                     static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<void *>(host), source, tid, int(code),
                     int(std::strlen(text)), text);
        // The result is dropped on purpose: SignAndSend has logged its own failure, and there is
        // no further answer to fall back on.
        SignAndSend(impl, host, &response, connection, true);
    }
    ZelStunMessageDestruct(&response);
}

// Answers a Binding request with the address it was seen to come from. The result tells whether
// the answer was sent, and built tells how far it got: false means no answer could be put
// together, so the caller may still send an error; true with a false result means signing,
// fingerprinting or sending failed.
bool SendBindingResponse(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host, const ZelStunMessage *request,
                         ZelStunConnection *connection, const ZelSocketAddress *source, bool *built)
{
    *built = false;
    ZelStunMessage response;
    if (ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, request, impl->allocator) == nullptr) {
        return false;
    }
    ZelStunAttribute mapped;
    // The response has to exist before this attribute, because XOR-MAPPED-ADDRESS masks an IPv6
    // address with the transaction ID as well as the magic cookie. An ID other than the response's
    // own would make the peer decode a wrong address.
    bool ok = ZelStunAttributeConstructXorMappedAddress(&mapped, source, &response.transactionId, impl->allocator) != nullptr;
    if (ok) {
        ok = ZelStunMessageAppendAttribute(&response, &mapped);
        ZelStunAttributeDestruct(&mapped);
    }
    bool sent = false;
    if (ok) {
        *built = true;
        // built is already true here, so a failure in this step is not followed by an error answer
        // to the same request.
        sent = SignAndSend(impl, host, &response, connection, false);
    }
    ZelStunMessageDestruct(&response);
    return sent;
}

// What a validated request from the peer does (RFC 5245 section 7.2.1.3 to 7.2.1.5): the remote
// candidate it comes from (learned when unknown), its pair, a triggered check, and the controlled
// side's nomination.
void DoRequestActions(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local,
                      const ZelTransportAddress *source, ZelUint32 priority, bool useCandidate)
{
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    const unsigned long compNum = local->componentNum;
    // A closed component takes no new candidates or pairs. The peer has had its success response
    // by now, since the answer is sent before these actions; only the triggered check is left out.
    if (comp->closed) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Not performing request actions for connectivity check received on local candidate %s of component %lu of stream %p, instance %zu: unselected candidates already closed",
                      AddressText(local).c_str(), compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
    if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Not performing request actions for connectivity check received on local candidate %s of component %lu of stream %p, instance %zu: local candidate is in state %d",
                      AddressText(local).c_str(), compNum, static_cast<void *>(stream), ZelSizeT(impl->index),
                      int(ZelTransportAddressGetState(&local->address)));
        return;
    }
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(source);
    // The lookup goes by transport, address and component. A request from an address that was not
    // signaled, for instance one a NAT has rewritten, finds nothing and adds a peer-reflexive
    // candidate instead.
    ZelIceRemoteCandidate *remote = FindRemoteCandidate(source->transport, impl, sa, local->componentNum);
    if (remote == nullptr) remote = AddRemotePeerReflexiveCandidate(stream, impl, local->componentNum, source);
    if (remote == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add remote peer-reflexive candidate");
        return;
    }
    // renew records that the remote priority changed, which makes the priority of an existing pair
    // stale. A candidate without a priority takes the request's; a learned one follows the request
    // when the value differs; any other keeps what it has, whatever the request says.
    bool renew = false;
    const ZelUint32 *have = ZelTransportAddressGetPriority(&remote->address);
    if (have == nullptr) {
        ZelTransportAddressSetPriority(&remote->address, priority);
        renew = true;
    } else if (IsRemoteLearned(remote) && *have != priority) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Remote peer-reflexive candidate priority changed from %lu to %lu",
                        static_cast<unsigned long>(*have), static_cast<unsigned long>(priority));
        ZelTransportAddressSetPriority(&remote->address, priority);
        renew = true;
    }
    // A validated request has just arrived from this address, so the candidate counts as valid
    // even if it was in another state before.
    ZelTransportAddressSetState(&remote->address, ZEL_TRANSPORTADDRESS_STATE_Valid);
    ZelIceCandidatePair *pair = FindCandidatePair(impl, local, remote);
    // An existing pair had its priority worked out from the old remote value and is recalculated.
    // A pair that has yet to be made is added by the next line, after the new remote priority has
    // been stored.
    if (pair != nullptr && renew) pair->priority = PairPriority(impl, local, remote);
    if (pair == nullptr) pair = AddCheck(stream, impl, local, remote, true, nullptr);
    if (pair == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add candidate check");
        return;
    }
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&remote->address);
    // A pair whose connection is closed can't carry a check. It is marked failed, and the return
    // also skips the nomination below, so USE-CANDIDATE has no effect on it.
    if (pair->connectionType == ZEL_ICE_CONNECTION_ClosedConnection) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Not starting connectivity check %s/%s of component %lu of stream %p, instance %zu: connection already closed",
                      lf, rf, compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
    // Once the component has a selected pair, a pair with no check under way is not started any
    // more: it fails and its connection type becomes closed, so the next request for it stops at
    // the test above. Pairs in progress, confirmed, selecting or selected fall through to the
    // switch.
    if (comp->selected != nullptr && (pair->state == ZEL_ICE_CHECK_Frozen || pair->state == ZEL_ICE_CHECK_Waiting ||
                                      pair->state == ZEL_ICE_CHECK_Pending || pair->state == ZEL_ICE_CHECK_Failed)) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Not starting connectivity check %s/%s of component %lu of stream %p, instance %zu: already have a selected pair",
                      lf, rf, compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
    switch (pair->state) {
    case ZEL_ICE_CHECK_InProgress:
        if (pair->requestInfo.type != ZEL_ICE_STUN_NoRequest) {
            // The check already has a request out, so that one is sent again under the same
            // transaction ID instead of starting a second transaction for the pair.
            ZelStunEndpointRetransmitRequest(&local->host.endpoint, &pair->requestInfo.transactionId);
        } else {
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                            "Connectivity check %s/%s of component %lu of stream %p, instance %zu: state is in progress, but no outstanding request.",
                            lf, rf, compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
        }
        break;
    case ZEL_ICE_CHECK_Frozen:
    case ZEL_ICE_CHECK_Pending:
    case ZEL_ICE_CHECK_Failed:
        // These states pass through Waiting before the check starts, while a pair already waiting
        // starts directly. A failed pair gets another try because the peer's request has just come
        // in from that address; it only reaches this point while the component has no selected
        // pair.
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Waiting);
        StartConnectivityCheck(stream, impl, pair);
        break;
    case ZEL_ICE_CHECK_Waiting: StartConnectivityCheck(stream, impl, pair); break;
    default: break; // Confirmed, Selecting, Selected: nothing to check again
    }
    if (!useCandidate) return;
    // Nomination belongs to the controlling side, so the flag is ignored in that role. The
    // triggered check above has been dealt with all the same.
    if (impl->controlling) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received USE-CANDIDATE attribute when we're the controlling agent!");
        return;
    }
    const ZelUint32 *rp = ZelTransportAddressGetPriority(&remote->address);
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                  "Received USE-CANDIDATE nomination for connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p, instance %zu",
                  lf, rf, AddressText(local).c_str(), RemoteText(remote).c_str(), unsigned(PriorityOf(local)), unsigned(rp != nullptr ? *rp : 0),
                  compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
    // The nomination is remembered on the pair whatever its state. Only a confirmed pair is
    // selected at once; for a pair still being checked the flag stays set, as its own check has
    // not succeeded yet.
    pair->useCandidateReceived = true;
    if (pair->state == ZEL_ICE_CHECK_Confirmed) SelectNominatedPair(stream, impl, pair);
}

// A request from before checks started waits for the remote state that tells whether it came from
// the right peer.
void QueuePendingRequest(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local, const ZelTransportAddress *source,
                         const char *ufrag, ZelSizeT ufragLength, ZelUint32 priority, bool useCandidate)
{
    // Once pushed, the record belongs to the component's pendingList, and
    // ProcessPendingTriggeredChecks removes and destroys it. Until then each failure path here has
    // to release it. A failure drops the triggered check alone, as the request has already been
    // answered.
    auto *p = static_cast<ZelIcePendingPair *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIcePendingPair)));
    if (p == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to construct pending pair");
        return;
    }
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    if (ZelTransportAddressConstructCopy(&p->source, source) == nullptr) {
        // Neither the address nor the string has been constructed at this point, so the raw memory
        // is given back. From the string's construction onwards, DestroyPendingPair does the
        // cleanup.
        ZelAllocatorDeallocate(impl->allocator, p, sizeof *p);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to construct pending pair");
        return;
    }
    ZelStringConstructDefault(&p->remoteUfrag, impl->allocator);
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    // ufrag points into the USERNAME value of the request and has no terminator of its own there,
    // so its length has to travel with it.
    if (ZelStringAssignCStrLen(&p->remoteUfrag, ufrag, ZelUint(ufragLength)) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to construct pending pair");
        DestroyPendingPair(p, impl->allocator);
        return;
    }
    // The local candidate is kept as a bare pointer, so it must stay alive until the record has
    // been processed or destroyed.
    p->localCandidate = local;
    p->priority = priority;
    p->useCandidate = useCandidate;
    if (!ZelVector_ZelIcePendingPairPtrPushBack(&comp->pendingList, &p)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add pending pair");
        DestroyPendingPair(p, impl->allocator);
    }
}

} // namespace

namespace zel::icestream {

// Gets the remote address of a connection. On true the caller owns out and must destruct it; on
// false there is nothing to release. A missing connection, a plug-in that can't tell and a result
// without a socket address all give false, so after true ZelTransportAddressGetAddress(out) is not
// null.
bool SourceOf(ZelStunConnection *connection, ZelTransportAddress *out)
{
    ZelTransportConnection *c = connection != nullptr ? connection->connection : nullptr;
    if (c == nullptr || !c->plugIn->GetRemoteAddress(c, out)) return false;
    if (ZelTransportAddressGetAddress(out) != nullptr) return true;
    ZelTransportAddressDestruct(out);
    return false;
}

// Replays the requests that QueuePendingRequest held back, component by component and oldest
// first. The remote ufrag must be set before this runs: the queue is emptied either way, and with
// no remote ufrag each record is discarded.
void ProcessPendingTriggeredChecks(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
        ZelVector_ZelIcePendingPairPtr *v = &ZelVector_ZelIceComponentAt(&impl->components, c)->pendingList;
        while (!ZelVector_ZelIcePendingPairPtrEmpty(v)) {
            ZelIcePendingPair *p = *ZelVector_ZelIcePendingPairPtrAt(v, 0);
            // The record leaves the list before it is acted on. From here the loop owns it, and
            // the list no longer refers to it while DoRequestActions runs.
            ZelVector_ZelIcePendingPairPtrErase(v, ZelVector_ZelIcePendingPairPtrAt(v, 0));
            // The length test keeps an empty sender ufrag from matching a remote ufrag that is not
            // set. This comparison stands in for the remote ufrag test that a request skips when
            // it arrives before the remote state.
            if (ZelStringLength(&impl->remoteUfrag) != 0 && ZelStringEqual(&p->remoteUfrag, &impl->remoteUfrag)) {
                // No answer is sent here: the success response went out when the request arrived,
                // before it was queued.
                DoRequestActions(stream, impl, p->localCandidate, &p->source, p->priority, p->useCandidate);
            } else {
                ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                              "Ignoring triggered check: STUN remote uFrag was \"%.*s\", signaled remote uFrag is \"%s\".",
                              int(ZelStringLength(&p->remoteUfrag)), ZelStringCStr(&p->remoteUfrag), ZelStringCStr(&impl->remoteUfrag));
            }
            DestroyPendingPair(p, impl->allocator);
        }
    }
}

// Validates a Binding request step by step and rejects it at the first failed test: method,
// attributes, ufrags, integrity, priority, source address and role. Then it answers, and only
// after that acts on the request or queues it. Nothing in the stream's state changes before the
// integrity check has passed.
void ConnectivityCheckMessageReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                      const ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection)
{
    ZEL_ASSERT(TypeOf(host) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
    char source[ZEL_SOCKETADDRESS_MAX_TEXT + 64] = "";
    char tid[40] = "";
    // The texts serve the log records only, so they are produced just when info or debug logging
    // is on and are empty strings otherwise.
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelIceLogCategory) || ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelIceLogCategory)) {
        ZelTransportConnection *c = connection != nullptr ? connection->connection : nullptr;
        if (c != nullptr && c->plugIn->GetRemoteAddressStr != nullptr) c->plugIn->GetRemoteAddressStr(c, source, sizeof source);
        ZelStunMessagePrintTransactionId(&msg->transactionId, tid, sizeof tid);
    }
    // Returns void, so that "return reject(...)" sends the error and leaves the function in one
    // statement.
    const auto reject = [&](ZelUint code, const char *reason, const ZelStunAttribute *extra = nullptr) {
        SendErrorResponse(stream, impl, host, msg, connection, source, tid, code, reason, extra);
    };
    const auto info = [&](const char *what) {
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "IceMediaStream %p, instance %zu, IceCandidate %p: message from %s with transaction ID %s has %s",
                     static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<void *>(host), source, tid, what);
    };
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_Binding) return reject(400, "Unsupported request method");
    if (ZelVector_ZelStunAttributeEmpty(&msg->attributes)) return reject(401, "USERNAME required");
    const ZelStunAttribute *username = nullptr;
    ZelUint32 priority = 0;
    bool havePriority = false, haveRole = false, remoteControlling = false, useCandidate = false, unsupported = false, integrity = false;
    ZelUint64 tieBreaker = 0;
    ZelVector_ZelStunAttributeType unknown;
    ZelVector_ZelStunAttributeTypeConstruct(&unknown, impl->allocator);
    // Destructs the list on each of the many returns below. The guard is declared after the
    // vector, so it runs while the vector is still in scope.
    struct Unknown {
        ZelVector_ZelStunAttributeType *v;
        ~Unknown() { ZelVector_ZelStunAttributeTypeDestruct(v); }
    } unknownGuard{&unknown};
    // Reading stops at MESSAGE-INTEGRITY, because what follows it is not covered by the HMAC and
    // must not influence the result. With USERNAME, PRIORITY, MESSAGE-INTEGRITY, FINGERPRINT,
    // index 2 sets integrity and index 3 is not looked at. A repeated attribute is logged for
    // priority, role and nomination, and the last value wins.
    for (ZelSizeT i = 0; i < ZelVector_ZelStunAttributeSize(&msg->attributes) && !integrity; ++i) {
        const ZelStunAttribute *a = ZelVector_ZelStunAttributeAt(&msg->attributes, i);
        switch (a->type) {
        case ZEL_STUNATTRIBUTETYPE_MessageIntegrity: integrity = true; break;
        case ZEL_STUNATTRIBUTETYPE_Username: username = a; break;
        case ZEL_STUNATTRIBUTETYPE_Priority:
            if (havePriority) info("multiple PRIORITY attributes.");
            havePriority = true;
            priority = *ZelStunAttributeGetUint32(a);
            break;
        case ZEL_STUNATTRIBUTETYPE_IceControlling:
        case ZEL_STUNATTRIBUTETYPE_IceControlled:
            if (haveRole) info("multiple ICE role attributes.");
            haveRole = true;
            remoteControlling = a->type == ZEL_STUNATTRIBUTETYPE_IceControlling;
            tieBreaker = *ZelStunAttributeGetUint64(a);
            break;
        case ZEL_STUNATTRIBUTETYPE_UseCandidate:
            if (useCandidate) info("multiple USE-CANDIDATE attributes.");
            useCandidate = true;
            break;
        default:
            if (!ZelVector_ZelStunAttributeTypePushBack(&unknown, &a->type)) return reject(500, nullptr);
            // STUN splits attribute types at 0x8000: a receiver must understand those below and
            // may ignore those from there up. Type 0x0030 would therefore lead to a 420 answer,
            // while 0x8022 lets the request through. The loop carries on after the first one so
            // that the answer can list several.
            if (a->type < 0x8000) {
                char what[48];
                std::snprintf(what, sizeof what, "unknown attribute %04x.", unsigned(a->type));
                info(what);
                unsupported = true;
            }
        }
    }
    if (unsupported) {
        ZelStunAttribute list;
        if (ZelStunAttributeConstructUnknownAttributes(&list, &unknown, impl->allocator) == nullptr) return reject(500, nullptr);
        reject(420, "Unsupported attributes", &list);
        ZelStunAttributeDestruct(&list);
        return;
    }
    if (username == nullptr) return reject(401, "USERNAME required");
    const char *user = reinterpret_cast<const char *>(username->value.data);
    const ZelSizeT userLength = username->value.length;
    // The USERNAME value is counted bytes without a terminator, so the search is bounded by its
    // length. An empty value skips memchr and is rejected like one without a colon.
    const char *colon = userLength != 0 ? static_cast<const char *>(std::memchr(user, ':', userLength)) : nullptr;
    if (colon == nullptr) return reject(436, "USERNAME missing colon (not a ufrag pair)");
    // The receiver's ufrag comes first and the sender's second. For "abcd:wxyz", userLength is 9,
    // the colon is at 4, localLength is 4 and senderLength is 9 - 4 - 1 = 4. With nothing after
    // the colon, senderLength is 0.
    const ZelSizeT localLength = ZelSizeT(colon - user);
    const char *sender = colon + 1;
    const ZelSizeT senderLength = userLength - localLength - 1;
    // Lengths are compared first, so memcmp runs only over bytes that both sides have, and a mere
    // prefix of the ufrag does not match.
    if (localLength != ZelStringLength(&impl->localUfrag) || std::memcmp(user, ZelStringCStr(&impl->localUfrag), localLength) != 0) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                        "IceMediaStream %p, instance %zu, IceCandidate %p: message from %s with transaction ID %s has incorrect local ufrag %.*s -- expected %s",
                        static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<void *>(host), source, tid, int(localLength), user,
                        ZelStringCStr(&impl->localUfrag));
        return reject(436, "Incorrect local ufrag");
    }
    // The sender can only be compared once the remote state is known. Before that the request
    // passes, and if it is queued, its ufrag is compared when the queue is processed. Known state
    // with an empty remote ufrag rejects the request.
    if (impl->gotRemoteIceState && (ZelStringLength(&impl->remoteUfrag) == 0 || senderLength != ZelStringLength(&impl->remoteUfrag) ||
                                    std::memcmp(sender, ZelStringCStr(&impl->remoteUfrag), senderLength) != 0)) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                        "IceMediaStream %p, instance %zu, IceCandidate %p: message from %s with transaction ID %s has incorrect remote ufrag %.*s -- expected %s",
                        static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<void *>(host), source, tid, int(senderLength), sender,
                        ZelStringCStr(&impl->remoteUfrag));
        return reject(436, "Incorrect remote ufrag");
    }
    if (!integrity) return reject(401, "MESSAGE-INTEGRITY required");
    // The peer signs its request with our password, so the local one is the key here, the same
    // that signs our answers. The HMAC covers the message as it was sent, hence the raw packet
    // beside the parsed message.
    if (!ZelStunMessageCheckMessageIntegrity(msg, packet, ZelStringCStr(&impl->localPassword), ZelStringLength(&impl->localPassword),
                                             false)) {
        return reject(431, nullptr);
    }
    if (!havePriority) return reject(400, "Missing PRIORITY attribute");
    ZelTransportAddress from;
    if (!SourceOf(connection, &from)) return reject(400, "No remote IP address associated with transport");
    // Declared only after SourceOf succeeded, as there is an address to destruct only then. It
    // covers the returns below.
    struct From {
        ZelTransportAddress *a;
        ~From() { ZelTransportAddressDestruct(a); }
    } fromGuard{&from};
    // Role conflict, one rule for both cases: the larger tie-breaker keeps its role.
    if (haveRole && impl->gotRemoteIceState && remoteControlling == (impl->controlling != 0)) {
        // Equal tie-breakers count as ours being the larger: with 7 against 7 or 9 against 7 the
        // peer gets 487 and our role stays. With 5 against 7 we change role and go on to answer
        // the request normally.
        if (impl->tieBreaker >= tieBreaker) return reject(487, nullptr);
        impl->controlling = !remoteControlling;
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Role conflict: switching to %s role", impl->controlling ? "controlling" : "controlled");
    }
    bool built = false;
    // The answer goes out before any action, so the peer's check can succeed even if ours can't be
    // started. If it can't be sent, the request has no further effect here.
    if (!SendBindingResponse(impl, host, msg, connection, ZelTransportAddressGetAddress(&from), &built)) {
        if (!built) reject(500, nullptr);
        return;
    }
    // While connectivity checking is in its startup state, the validated request is stored instead
    // of starting a check. The sender's ufrag goes along so that it can be compared later.
    if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
        QueuePendingRequest(impl, host, &from, sender, senderLength, priority, useCandidate);
    } else {
        DoRequestActions(stream, impl, host, &from, priority, useCandidate);
    }
}

// Decides under the session lock whether a non-STUN packet is media from the peer, then calls back
// after the lock is released. Without a selected pair the sender must be a known remote candidate;
// with one, the packet must arrive on the selected local candidate and come from the address its
// connection leads to. For a peer without ICE the source address is not held against the packet.
void IceOnNonStun(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *connection, void *,
                  const ZelSocketPacketInfo *info)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelIceMediaStream *stream = impl->stream;
    // These carry the decision out of the locked block. deliver is set only on paths where source
    // was obtained, so the packet callback is not handed an unset address.
    bool activity = false, deliver = false, haveSource = false;
    ZelTransportAddress source;
    {
        SessionLock lock(stream);
        // Before address gathering has begun, the packet is dropped without even being reported as
        // activity.
        if (impl->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
            activity = true;
            haveSource = SourceOf(connection, &source);
            ZelIceComponent *comp = ComponentOf(impl, host->componentNum);
            const ZelIceCandidatePair *selected = comp->selected;
            const bool ice = impl->remoteIceSupported != 0;
            if (!haveSource) {
                ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Ignoring non-STUN packet: could not get source address");
            } else if (selected == nullptr) {
                const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&source);
                // Media can overtake the end of the checks, so with ICE any known remote candidate
                // of this component is accepted as sender. Without ICE there is no such list to
                // hold the packet to, and it is delivered.
                deliver = !ice || FindRemoteCandidate(source.transport, impl, sa, host->componentNum) != nullptr;
                if (!deliver) {
                    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
                    ZelSocketAddressAsStr(sa, text, sizeof text);
                    ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                                 "Ignoring non-STUN packet: arrived from %s, not a remote candidate of component %lu of stream %p, instance %zu",
                                 text, static_cast<unsigned long>(host->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
                }
            } else if (selected->localCandidate != host) {
                ZelTransport *t = host->address.transport;
                ZelTransport *st = selected->localCandidate->address.transport;
                ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                             "Ignoring non-STUN packet: arrived on local address %s %s (plug-in %s, foundation %s), not selected local candidate %s %s (plug-in %s, foundation %s)",
                             t->plugIn->GetType(t), AddressText(host).c_str(), PlugInName(t), Foundation(&host->address), st->plugIn->GetType(st),
                             AddressText(selected->localCandidate).c_str(), PlugInName(st), Foundation(&selected->localCandidate->address));
            } else {
                ZelSocketAddress expected;
                bool haveExpected = false;
                // The expected sender is taken from the selected pair's live connection. If there
                // is none or it gives no address, haveExpected stays false and the packet is
                // ignored, for peers without ICE too.
                ConnectionRemoteText(selected->remotePeerConnection != nullptr ? selected->remotePeerConnection->connection : nullptr,
                                     &expected, &haveExpected);
                const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&source);
                char from[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
                ZelSocketAddressAsStr(sa, from, sizeof from);
                ZelTransport *t = source.transport;
                if (!haveExpected) {
                    ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                                 "Ignoring non-STUN packet: could not get expected source address from transport connection");
                } else if (expected.ip.family == sa->ip.family && ZelSocketAddressEqual(&expected, sa)) {
                    deliver = true;
                } else if (!ice) {
                    ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Non-STUN packet arrived from remote address %s %s, not default remote address %s %s",
                                    t != nullptr ? t->plugIn->GetType(t) : "", from, t != nullptr ? t->plugIn->GetType(t) : "",
                                    RemoteText(selected->remoteCandidate).c_str());
                    // A peer without ICE may send from another address than the one it signaled,
                    // so the mismatch is only logged and the media still gets through.
                    deliver = true;
                } else {
                    ZelTransport *rt = selected->remoteCandidate->address.transport;
                    ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                                 "Ignoring non-STUN packet: arrived from remote address %s %s (plug-in %s), not selected remote candidate address %s %s (plug-in %s, foundation %s)",
                                 t != nullptr ? t->plugIn->GetType(t) : "", from, t != nullptr ? PlugInName(t) : "",
                                 rt != nullptr ? rt->plugIn->GetType(rt) : "", RemoteText(selected->remoteCandidate).c_str(),
                                 rt != nullptr ? PlugInName(rt) : "", Foundation(&selected->remoteCandidate->address));
                }
            }
        }
    }
    // An arrival time of 0 means that no packet information came with the call.
    const ZelTime arrival = info != nullptr ? info->callbackTime : 0;
    // Activity is reported even for packets ignored above, such as those on an unselected
    // candidate. This callback is called without a null test and must be set;
    // packetReceivedCallback may be null.
    if (activity) stream->activityCallback(stream, host->componentNum, arrival);
    if (deliver && stream->packetReceivedCallback != nullptr) {
        stream->packetReceivedCallback(stream, host->componentNum, bytes, length, &source, arrival);
    }
    // source lives until both callbacks have returned. A receiver that needs the address for
    // longer has to make its own copy.
    if (haveSource) ZelTransportAddressDestruct(&source);
}

} // namespace zel::icestream
