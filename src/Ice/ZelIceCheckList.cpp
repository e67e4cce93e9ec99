// The check lists and their schedule: pairs formed from the candidates, their states and
// foundations, and when checking is complete.
#include "Ice/ZelIceMediaStreamInternal.h"

#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// Confirmed, Selecting and Selected share one counter, so a pair moving between them leaves it
// unchanged. States without a counter, such as Pending and Failed, give null, and completion
// doesn't count them as work left in the list.
ZelUint *CheckCounter(ZelIceCheckList *l, ZelIceCheckState state)
{
    switch (state) {
    case ZEL_ICE_CHECK_Frozen: return &l->numChecksFrozen;
    case ZEL_ICE_CHECK_Waiting: return &l->numChecksWaiting;
    case ZEL_ICE_CHECK_InProgress: return &l->numChecksInProgress;
    case ZEL_ICE_CHECK_Confirmed:
    case ZEL_ICE_CHECK_Selecting:
    case ZEL_ICE_CHECK_Selected: return &l->numChecksConfirmed;
    default: return nullptr;
    }
}

// A pair that lacks either foundation matches nothing, so it neither holds back other pairs nor
// gets unfrozen by them.
bool SameFoundations(const ZelIceCandidatePair *p, const ZelString *local, const ZelString *remote)
{
    const ZelString *l = FoundationOf(&p->localCandidate->address);
    const ZelString *r = FoundationOf(&p->remoteCandidate->address);
    return l != nullptr && r != nullptr && ZelStringEqual(l, local) && ZelStringEqual(r, remote);
}

// Component 1, or a foundation no lower component of the instance already checks.
bool ComponentIsFirstWithCheckFoundation(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum, const ZelString *local,
                                         const ZelString *remote)
{
    // A remote foundation starting with '!' is taken as first without a search.
    // ZelIceMediaStreamHasCheckFoundation and the unfreezing function leave such foundations out
    // as well, so the three places have to agree. The length is tested first because the first
    // character is read.
    if (componentNum == 1 || (ZelStringLength(remote) > 0 && ZelStringCStr(remote)[0] == '!')) return true;
    // Looks at lower components only, whatever state their pairs are in. If component 1 has a pair
    // with foundations 1 and 2, a new pair with the same two in component 2 gets false and starts
    // Frozen.
    for (ZelUint c = 1; c < componentNum; ++c) {
        const ZelVector_ZelIceCandidatePairPtr *v = &ComponentOf(impl, c)->checkList.checks;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
            if (SameFoundations(*ZelVector_ZelIceCandidatePairPtrAt(v, i), local, remote)) return false;
        }
    }
    return true;
}

// Two candidates without a TCP type fit, one with and one without don't. An active local needs a
// passive remote, and simultaneous-open needs the same on both sides. A passive local fits nothing
// here, because its pairs come from the connections the peer opens.
bool TcpTypesPair(const ZelTransportAddress *local, const ZelTransportAddress *remote)
{
    const ZelTransportAddressConnectionMode *l = TcpTypeOf(local);
    const ZelTransportAddressConnectionMode *r = TcpTypeOf(remote);
    if (l == nullptr || r == nullptr) return l == nullptr && r == nullptr;
    if (*l == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active) return *r == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
    if (*l == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen) return *r == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen;
    return false;
}

// A check over TCP first connects; a connection that never completes (its SYN dropped) would keep
// the check in progress for the system's whole connect timeout, minutes, and the checking from
// ever completing. It gets as long as a reliable STUN transaction has for its answer.
constexpr ZelTime kCheckConnectTimeout = ZelTime(7900) * 1000000;
// How long checks started without any of a full ICE peer's candidates wait for the peer's
// trickled ones (or its own checks) before they fail.
constexpr ZelTime kTrickleWait = ZelTime(10000) * 1000000;

// True from the start of a check's connect until a check takes the connection over by setting
// inUse. A pair with a connection the peer opened has inUse set from the beginning and doesn't
// count.
bool IsConnecting(const ZelIceCandidatePair *p)
{
    return p->state == ZEL_ICE_CHECK_InProgress && p->connectionType == ZEL_ICE_CONNECTION_ConnectivityCheck && !p->inUse;
}

bool HavePendingConnects(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelIceCheckList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList;
        // A connecting pair is in progress by definition, so a list with no such checks can be
        // skipped without walking its pairs.
        if (l->numChecksInProgress == 0) continue;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++k)
            if (IsConnecting(*ZelVector_ZelIceCandidatePairPtrAt(&l->checks, k))) return true;
    }
    return false;
}

// The connects of checks under way, and the connections of failed checks that the release timer
// has still to close: each holds a descriptor, and one that timed out connecting still sends SYNs.
ZelSizeT HeldConnects(ZelIceMediaStreamInstanceImpl *impl)
{
    ZelSizeT n = 0;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelIceCheckList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++k) {
            const ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, k);
            // Adds 1 or 0 for each pair. No list can be skipped by its counters here, since failed
            // pairs that still hold a connection appear in none of them.
            n += p->haveFramer && (IsConnecting(p) || HoldsFailedConnection(p));
        }
    }
    return n;
}

// The pick of FindHighestPriorityWaitingCheck, leaving out the pairs that would connect unless
// `connects`.
ZelIceCandidatePair *PickCheck(ZelIceMediaStreamInstanceImpl *impl, bool connects)
{
    // Any waiting pair is preferred to any frozen one, whatever their priorities: with a waiting
    // pair at 10 and a frozen one at 50, the waiting one is returned. Frozen pairs are the
    // fallback when nothing waits. Among equal priorities the first one met wins, as the
    // comparison is strict.
    ZelIceCandidatePair *waiting = nullptr;
    ZelIceCandidatePair *frozen = nullptr;
    for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
        const ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, c);
        if (comp->checkList.numChecksFrozen + comp->checkList.numChecksWaiting == 0) continue;
        const ZelVector_ZelIceCandidatePairPtr *v = &comp->checkList.checks;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
            ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
            // Pairs that need a connect are passed over one by one, so at the connect limit the
            // datagram pairs still get their turn.
            if (!connects && NeedsConnect(p)) continue;
            if (p->state == ZEL_ICE_CHECK_Waiting && (waiting == nullptr || p->priority > waiting->priority)) waiting = p;
            if (p->state == ZEL_ICE_CHECK_Frozen && (frozen == nullptr || p->priority > frozen->priority)) frozen = p;
        }
    }
    return waiting != nullptr ? waiting : frozen;
}

// Timer A keeps running while checks wait or connections of checks are under way.
bool WantsCheckingTimer(ZelIceMediaStreamInstanceImpl *impl) { return HaveWaitingChecks(impl) || HavePendingConnects(impl); }

} // namespace

namespace zel::icestream {

// Compares by plug-in type name when the objects differ. Two nulls are equal, and a null never
// matches a real transport.
bool SameTransport(ZelTransport *a, ZelTransport *b)
{
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a->plugIn->GetType(a), b->plugIn->GetType(b)) == 0);
}

// Keeps the list's counters, the component's selected pair and the pair's own state in step. A
// state written directly to the pair would leave the counters wrong, and completion and the pacing
// timer are decided from them. Setting the state a pair already has does nothing.
void ChangeCheckState(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair, ZelIceCheckState state)
{
    if (pair->state == state) return;
    ZelIceComponent *comp = ComponentOf(impl, pair->localCandidate->componentNum);
    ZelIceCheckList *l = &comp->checkList;
    // A new pair comes in as InvalidState, which has no counter, so its first change adds to a
    // counter and takes from none. Going from Waiting to InProgress, for instance, takes one from
    // the first counter and adds one to the second.
    if (ZelUint *from = CheckCounter(l, pair->state)) {
        ZEL_ASSERT(*from > 0, ZEL_MODULE);
        --*from;
    }
    if (pair->state == ZEL_ICE_CHECK_Selected) {
        ZEL_ASSERT(comp->numChecksSelected == 1 && comp->selected == pair, ZEL_MODULE);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p instance %zu to %d",
                      static_cast<void *>(pair), ZelStringCStr(ZelTransportAddressGetFoundation(&pair->localCandidate->address)),
                      ZelStringCStr(ZelTransportAddressGetFoundation(&pair->remoteCandidate->address)),
                      static_cast<unsigned long>(pair->localCandidate->componentNum), static_cast<void *>(impl->stream),
                      ZelSizeT(impl->index), int(state));
        // Leaving Selected frees the component's slot. Code that has to know whether this pair was
        // the selected one, such as IceOnConnectionClosed, must ask before the change.
        comp->selected = nullptr;
        comp->numChecksSelected = 0;
    }
    // Depends on the order of the enum: Confirmed and the states after it, apart from Failed,
    // require that a valid pair has been set. A state added after Confirmed falls under this rule
    // too.
    if (state >= ZEL_ICE_CHECK_Confirmed && state != ZEL_ICE_CHECK_Failed) ZEL_ASSERT(pair->validPair != nullptr, ZEL_MODULE);
    // A component has at most one selected pair. To switch, the old pair has to leave Selected
    // first, or the assertion fires.
    if (state == ZEL_ICE_CHECK_Selected) {
        ZEL_ASSERT(comp->numChecksSelected == 0 && comp->selected == nullptr, ZEL_MODULE);
        comp->numChecksSelected = 1;
        comp->selected = pair;
    }
    if (ZelUint *to = CheckCounter(l, state)) ++*to;
    // Written last, because the steps above still need the old state to find the counter to lower
    // and to notice that the pair was selected.
    pair->state = state;
}

const ZelString *FoundationOf(const ZelTransportAddress *a)
{
    return ZelTransportAddressGetFoundation(a);
}

// Creates a pair, puts it in its component's check list and gives it its first state. The list
// holds the pair from then on and the caller gets a plain pointer. On null, whatever was built so
// far has been undone and neither the list nor its counters have changed.
ZelIceCandidatePair *AddCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local,
                              ZelIceRemoteCandidate *remote, bool triggered, const ZelIpAddressPrefix *prefix)
{
    // Component numbers start at 1, so 0 is refused as well as a number past the end.
    ZEL_ASSERT(local->componentNum != 0 && local->componentNum <= ZelVector_ZelIceComponentSize(&impl->components), ZEL_MODULE);
    ZEL_ASSERT(local->componentNum == remote->componentNum, ZEL_MODULE);
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    const ZelUint32 *remotePriority = ZelTransportAddressGetPriority(&remote->address);
    // A remote candidate that carries a priority implies that the peer's description has been
    // received. Before that, only candidates without a priority may be paired.
    ZEL_ASSERT_TEXT(impl->gotRemoteIceState || remotePriority == nullptr,
                    "ii->gotRemoteIceState || ZelTransportAddressGetPriority(&remote->address) == NULL", __func__, ZEL_MODULE);
    const ZelUint32 l = PriorityOf(local);
    const ZelUint32 r = remotePriority != nullptr ? *remotePriority : 0;
    // The controlling side's priority goes first. As the two agents have opposite roles, both work
    // out the same value for the same pair and so rank their pairs alike. A remote without a
    // priority counts as 0.
    const ZelUint64 priority = impl->controlling ? ZelIceCalcPairPriority(l, r) : ZelIceCalcPairPriority(r, l);

    ZelIceCheckState initial;
    const ZelString *lf = FoundationOf(&local->address);
    const ZelString *rf = FoundationOf(&remote->address);
    // A triggered pair skips the foundation rules, since the peer has already shown interest in
    // it. When checking is complete or the component has a selected pair it is still recorded, but
    // as Failed, so it doesn't reopen finished work.
    if (triggered) {
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete || comp->selected != nullptr) {
            initial = ZEL_ICE_CHECK_Failed;
        } else if (ZelTransportAddressGetState(&remote->address) == ZEL_TRANSPORTADDRESS_STATE_Pending) {
            initial = ZEL_ICE_CHECK_Pending;
        } else {
            initial = ZEL_ICE_CHECK_Waiting;
        }
    } else if (rf == nullptr || lf == nullptr) {
        // Without both foundations there is nothing to compare, so the pair waits as Frozen. It
        // isn't lost: PickCheck takes frozen pairs once none are waiting.
        initial = ZEL_ICE_CHECK_Frozen;
    } else if (!ZelIceMultimediaSessionStreamIsFirstWithCheckFoundation(&stream->session, stream, lf, rf)) {
        initial = ZEL_ICE_CHECK_Frozen; // an earlier stream checks this foundation first
    } else {
        // Within the stream the lowest component with a given pair of foundations goes first. A
        // match in component 1 makes this pair Frozen in component 2, until the foundation is
        // unfrozen or no waiting pair is left to pick.
        initial = ComponentIsFirstWithCheckFoundation(impl, local->componentNum, lf, rf) ? ZEL_ICE_CHECK_Waiting
                                                                                          : ZEL_ICE_CHECK_Frozen;
    }

    auto *pair = static_cast<ZelIceCandidatePair *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceCandidatePair)));
    if (pair == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE candidate pair");
        return nullptr;
    }
    // Clears the flags, the connection pointer and the valid pair, so only fields that differ from
    // zero are set below.
    std::memset(static_cast<void *>(pair), 0, sizeof *pair);
    pair->priority = priority;
    // The real first state goes through ChangeCheckState at the end. Stored directly here it would
    // not be counted, and the pair's next change would hit the assertion that its counter is above
    // zero.
    pair->state = ZEL_ICE_CHECK_InvalidState;
    pair->localCandidate = local;
    pair->remoteCandidate = remote;
    if (prefix != nullptr) {
        ZEL_ASSERT(prefix->address.family == ZEL_IPADDRESSFAMILY_IPV4 || prefix->address.family == ZEL_IPADDRESSFAMILY_IPV6,
                   ZEL_MODULE);
        pair->nat64Prefix = *prefix;
    } else {
        // Without a prefix the field stays zeroed apart from the family, which is set so that it
        // holds a proper value.
        pair->nat64Prefix.address.family = ZEL_IPADDRESSFAMILY_IPV6;
    }
    pair->connectionType = ZEL_ICE_CONNECTION_NoConnection;
    // The timer gets the pair as its data, so the failure paths below destruct it before they free
    // the pair.
    ZelTimerConstruct(&pair->keepaliveTimer, PairKeepaliveExpiry, pair, ZelIceMultimediaSessionGetImpl(&stream->session)->timerManager);
    ZelTransport *t = local->address.transport;
    if (!t->plugIn->IsDatagram(t)) {
        // Checks and media on a stream connection go as RFC 4571 packets, whole ones only.
        if (ZelRtpStreamFramerConstruct(&pair->framer, true, impl->allocator) == nullptr) {
            ZelTimerDestruct(&pair->keepaliveTimer);
            ZelAllocatorDeallocate(impl->allocator, pair, sizeof *pair);
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE candidate pair");
            return nullptr;
        }
        // Besides telling that a framer has to be destructed, this flag marks a pair that runs
        // over a stream connection. NeedsConnect and the connect limit rely on it.
        pair->haveFramer = true;
    }
    if (!ZelVector_ZelIceCandidatePairPtrPushBack(&comp->checkList.checks, &pair)) {
        // Undone in reverse order of construction. A datagram pair has no framer to destruct.
        if (pair->haveFramer) ZelRtpStreamFramerDestruct(&pair->framer);
        ZelTimerDestruct(&pair->keepaliveTimer);
        ZelAllocatorDeallocate(impl->allocator, pair, sizeof *pair);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE candidate pair into check list");
        return nullptr;
    }
    // Counted only once the pair is in the list. numChecks is not tied to a state, and
    // CheckConnectivityComplete uses it to see whether a component ever got a pair.
    ++comp->checkList.numChecks;
    ChangeCheckState(impl, pair, initial);
    return pair;
}

const ZelTransportAddressConnectionMode *TcpTypeOf(const ZelTransportAddress *a)
{
    return ZelTransportAddressGetConnectionMode(a);
}

// Pairs one local candidate with the remote candidates of its component. True also covers the
// cases where there is nothing to form; false means a pair could not be created, and the pairs
// added before that stay. With nat64Only it adds just the pairs that need a prefix.
bool ConstructCheckListForLocalCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                         ZelIceLocalCandidate *local, bool nat64Only)
{
    if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) return true;
    const ZelTransportAddressType type = TypeOf(local);
    // Checks for a reflexive candidate would leave from the socket of its host candidate, so these
    // pairs would only repeat the host's own.
    if (type == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive || type == ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive) return true;
    const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&local->address);
    // A passive candidate doesn't connect out. Its pairs are made in
    // ConnectivityCheckNewConnection when the peer connects.
    if (mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive) return true;
    const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    const ZelVector_ZelIceRemoteCandidatePtr *v = &comp->remoteCandidateList.candidates;
    // The remote candidates by falling priority: with this local candidate's priority fixed, the
    // pairs form highest first, so that a full check list leaves out the lowest.
    std::vector<ZelIceRemoteCandidate *> byPriority;
    byPriority.reserve(ZelVector_ZelIceRemoteCandidatePtrSize(v));
    for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(v); ++i) byPriority.push_back(*ZelVector_ZelIceRemoteCandidatePtrAt(v, i));
    // A missing priority counts as 0, as it does in AddCheck, so such candidates sort last and are
    // the first to be left out of a full list.
    const auto priorityOf = [](const ZelIceRemoteCandidate *c) {
        const ZelUint32 *p = ZelTransportAddressGetPriority(&c->address);
        return p != nullptr ? *p : 0u;
    };
    // A stable sort keeps candidates of equal priority in the order they are listed: priorities
    // 100, 300, 300 give the two 300s in their original order, then the 100.
    std::stable_sort(byPriority.begin(), byPriority.end(),
                     [&](const ZelIceRemoteCandidate *x, const ZelIceRemoteCandidate *y) { return priorityOf(x) > priorityOf(y); });
    for (ZelIceRemoteCandidate *remote : byPriority) {
        if (ZelVector_ZelIceCandidatePairPtrSize(&comp->checkList.checks) >= ZEL_ICE_MAX_PAIRS) {
            // Every pair is checked and kept alive: a peer's offer does not get to make more.
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Check list of component %u is full (%u pairs): no more pairs formed",
                            unsigned(local->componentNum), unsigned(ZEL_ICE_MAX_PAIRS));
            // A full list is not reported as a failure, so checking goes on with the pairs there
            // are.
            return true;
        }
        const ZelSocketAddress *ra = ZelTransportAddressGetAddress(&remote->address);
        if (ra == nullptr || !SameTransport(local->address.transport, remote->address.transport)) continue;
        if (IsRemoteLearned(remote)) continue; // learned from the peer's check: only triggered checks reach it
        // A loopback address can only reach another one on the same machine, so loopback is paired
        // with loopback and nothing else.
        if (ZelIpAddressIsLoopback(&la->ip) != ZelIpAddressIsLoopback(&ra->ip)) continue;
        if (!TcpTypesPair(&local->address, &remote->address)) continue;
        // With nat64Only a pair of the same family falls through to the next condition, which
        // needs different families, and so adds nothing. This keeps a late DNS answer from
        // doubling the pairs made at the start.
        if (la->ip.family == ra->ip.family && !nat64Only) {
            if (AddCheck(stream, impl, local, remote, false, nullptr) == nullptr) return false;
        } else if (la->ip.family == ZEL_IPADDRESSFAMILY_IPV6 && ra->ip.family == ZEL_IPADDRESSFAMILY_IPV4) {
            const ZelVector_ZelIpAddressPrefix *prefixes = &local->host.nat64Prefixes;
            // One pair for each prefix: an IPv6 host, an IPv4 remote and two prefixes give two
            // pairs. With no prefixes yet there are none, and Nat64ResolutionCompleted calls again
            // when they arrive.
            for (ZelSizeT k = 0; k < ZelVector_ZelIpAddressPrefixSize(prefixes); ++k) {
                if (AddCheck(stream, impl, local, remote, false, ZelVector_ZelIpAddressPrefixAt(prefixes, k)) == nullptr) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool HoldsFailedConnection(const ZelIceCandidatePair *p)
{
    // A check that failed on its own keeps its connection for the peer's triggered check; one
    // marked closed is done with it.
    return p->haveFramer && p->state == ZEL_ICE_CHECK_Failed && p->connectionType == ZEL_ICE_CONNECTION_ClosedConnection &&
           p->remotePeerConnection != nullptr &&
           ZelTransportAddressGetState(&p->localCandidate->address) == ZEL_TRANSPORTADDRESS_STATE_Valid;
}

// False for datagram pairs, which have no framer, and for a pair whose connection the peer opened,
// because its type is set by then. Such pairs can be started even when MayConnect says no.
bool NeedsConnect(const ZelIceCandidatePair *p)
{
    return p->haveFramer && p->connectionType == ZEL_ICE_CONNECTION_NoConnection;
}

// Tells whether one more connect may be started, adding up those held by the active instances of
// the session's streams. Streams without an active instance are skipped. The total has to be below
// the limit, so when it is reached nothing more connects until a connect finishes or a failed
// connection is released.
bool MayConnect(ZelIceMediaStream *stream)
{
    // Session-wide, since one offer names the candidates of all its streams.
    const ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    ZelSizeT n = 0;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamPtrSize(&session->mediaStreams); ++i) {
        ZelIceMediaStream *s = *ZelVector_ZelIceMediaStreamPtrAt(&session->mediaStreams, i);
        if (s == nullptr || ZelSharedPtrIsEmpty(&s->activeInstance)) continue;
        n += HeldConnects(Impl(&s->activeInstance));
    }
    return n < ZEL_ICE_MAX_PENDING_CONNECTS;
}

// Can return null while checks are still waiting, namely when those left all need a connect and
// the limit is reached. HaveWaitingChecks stays true then, which keeps the timer wanted so that
// they are tried again.
ZelIceCandidatePair *NextCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    return PickCheck(impl, MayConnect(stream));
}

// Frozen pairs count too, as PickCheck falls back to them. It reads only the counters, so it is
// cheap enough to call on each event, but it depends on ChangeCheckState having kept them right.
bool HaveWaitingChecks(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelIceCheckList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList;
        if (l->numChecksFrozen + l->numChecksWaiting != 0) return true;
    }
    return false;
}

// Fails the checks whose connect has taken too long. This is what lets checking complete when a
// peer's address swallows the connection attempt without an answer.
void ExpirePendingConnects(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelIceCheckList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++k) {
            ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, k);
            // The clock is monotonic, so a change of the system time neither expires a connect
            // early nor prolongs it. A connect that has reached the timeout exactly is failed, as
            // only a smaller age is passed over.
            if (!IsConnecting(p) || now - p->checkTime < kCheckConnectTimeout) continue;
            FailPair(impl, p);
            ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                         "Connection timed out to ICE Peer for connectivity check %s/%s of component %lu of stream %p instance %zu",
                         Foundation(&p->localCandidate->address), Foundation(&p->remoteCandidate->address),
                         static_cast<unsigned long>(p->localCandidate->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
        }
    }
}

// Decides whether checking is finished and, if so, reports it once. Callbacks may call it freely,
// because it returns when checking isn't in progress. The caller should not hold the session lock,
// since the checking timer may be stopped and the user's callback run from here. The verdict is
// reached under the lock and acted on after it.
void CheckConnectivityComplete(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance)
{
    ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
    ZelIceMediaStreamConnectivityCheckingCompleteCallback callback = nullptr;
    void *data = nullptr;
    bool complete = true, success = true, waiting = false;
    ZelIceMediaStreamInstance replaced; // a completed instance this one replaces
    ZelSharedPtrConstructEmpty(&replaced);
    {
        SessionLock lock(stream);
        if (impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) return;
        if (impl->awaitingCandidatesUntil != 0) {
            // Waiting for a trickling peer: its first candidates (or checks) end the wait, and the
            // components checked are those it gave candidates for, as when it gave them at once.
            ZelUint highest = 0;
            for (ZelUint c = 1; c <= impl->numComponents; ++c) {
                const ZelIceComponent *comp = ComponentOf(impl, c);
                if (!ZelVector_ZelIceRemoteCandidatePtrEmpty(&comp->remoteCandidateList.candidates) ||
                    !ZelVector_ZelIceCandidatePairPtrEmpty(&comp->checkList.checks))
                    highest = c;
            }
            // The range is cut to the highest component with a candidate or a pair. With two
            // components and candidates for the first alone, only component 1 has to succeed. With
            // candidates for component 2 alone, both are examined and component 1 has to succeed
            // as well.
            if (highest != 0) {
                impl->awaitingCandidatesUntil = 0;
                impl->numComponents = highest;
            } else if (ZelTimeGetCurrentMonotonicTime() < impl->awaitingCandidatesUntil) {
                // Returns before the timer and the completion part, so nothing is decided while
                // the peer still has time to send candidates.
                return;
            } else {
                // Once the deadline has passed the ordinary verdict below applies. With no pair in
                // any component that means failure, unless gathering is still in progress.
                impl->awaitingCandidatesUntil = 0;
                ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Ice media stream %p, instance %zu: no candidate of the peer came",
                             static_cast<void *>(stream), ZelSizeT(impl->index));
            }
        }
        for (ZelUint c = 1; c <= impl->numComponents; ++c) {
            ZelIceComponent *comp = ComponentOf(impl, c);
            const ZelIceCheckList *l = &comp->checkList;
            // Any frozen, waiting or running check keeps the whole instance going, even if the
            // component already has a selected pair.
            if (l->numChecksFrozen + l->numChecksWaiting + l->numChecksInProgress != 0) {
                complete = false;
                break;
            }
            if (comp->selected != nullptr) continue;
            bool pending = false; // a pair waiting for the peer's check after a role conflict
            for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&l->checks) && !pending; ++i) {
                const ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, i);
                // Such a pair has failed and is in no counter, so it has to be looked for in the
                // list. Without this the component would be declared failed while the peer's check
                // can still revive it.
                pending = p->state == ZEL_ICE_CHECK_Failed && p->awaitingPeerCheck;
            }
            if (pending) {
                complete = false;
                break;
            }
            if (l->numChecksConfirmed != 0) {
                complete = false; // nomination pending
                break;
            }
            // A passive default candidate of a peer without ICE waits for the peer to connect.
            const ZelIceLocalCandidate *d = comp->localCandidateList.defaultCandidate;
            // The default candidate may be missing, and a missing one has no mode to wait for.
            const ZelTransportAddressConnectionMode *mode = d != nullptr ? TcpTypeOf(&d->address) : nullptr;
            if (!impl->remoteIceSupported && mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive &&
                l->numChecks == 0) {
                complete = false;
                break;
            }
            // This component has nothing left to try. The loop still goes on, because a later
            // component may have checks running: then nothing is reported yet, and the failure is
            // found again on the call that completes.
            success = false;
            // Gathering can still bring local candidates that form new pairs, so a component
            // without a usable pair isn't given up before it ends.
            if (impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                complete = false;
                break;
            }
        }
        // Default candidates of a peer without ICE are connected, never paced as checks.
        waiting = impl->remoteIceSupported && WantsCheckingTimer(impl);
        if (complete) {
            ZEL_ASSERT(!HaveWaitingChecks(impl), ZEL_MODULE);
            callback = impl->connectivityCheckingCompleteCallback;
            data = impl->connectivityCheckingCompleteData;
            // Taken out of the instance under the lock, so of several threads arriving here only
            // one gets the callback to run.
            impl->connectivityCheckingCompleteCallback = nullptr;
            impl->connectivityCheckingCompleteData = nullptr;
            // From here on ZelIceMediaStreamHasCheckFoundation answers false for this stream, so
            // it no longer claims its foundations. Set before the session compares foundations on
            // the next line.
            impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
            ZelIceMultimediaSessionCompareSelectedFoundations(&stream->session, stream);
            // Only the active instance takes over as the completed one, and only if it isn't that
            // already. Otherwise an instance would be put among the lingering ones while it is
            // still in use.
            if (impl == Impl(&stream->activeInstance) && stream->completedInstance.ref != stream->activeInstance.ref) {
                // The instance that carried the media until now lingers a while with its sockets.
                if (!ZelSharedPtrIsEmpty(&stream->completedInstance)) {
                    ZelIceMediaStreamInstanceImpl *old = Impl(&stream->completedInstance);
                    ZEL_ASSERT(!old->lingering, ZEL_MODULE);
                    // This copy keeps the old instance alive past the assignment below, which
                    // drops the stream's own reference, so that it can be timed or closed after
                    // the lock is released.
                    ZelSharedPtrConstructCopy(&replaced, &stream->completedInstance);
                    if (ZelVector_ZelIceMediaStreamInstancePushBack(&stream->lingeringInstances, &stream->completedInstance)) {
                        // Set only if the list took the instance. The part after the lock reads
                        // this flag to choose between starting its linger timer and closing it at
                        // once.
                        old->lingering = true;
                    }
                }
                ZelSharedPtrAssign(&stream->completedInstance, &stream->activeInstance);
            }
        }
    }
    // Done after the lock is released, because this call can stop the timer, and a tick waiting
    // for the lock would then be waited for.
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, waiting);
    if (complete) {
        // The same interval serves two timers: the cleanup of the instance that has just
        // completed, and the time its predecessor keeps its sockets.
        const ZelTime linger = ZelIceMultimediaSessionGetImpl(&stream->session)->lingerInterval;
        ZelTimerStart(&impl->cleanupTimer, linger);
        if (!ZelSharedPtrIsEmpty(&replaced)) {
            ZelIceMediaStreamInstanceImpl *old = Impl(&replaced);
            if (old->lingering) {
                ZelTimerStart(&old->lingerTimer, linger);
            } else {
                // No room in the lingering list: it closes now instead of a while later.
                CloseOutstandingInstanceState(stream, &replaced);
                // `replaced` still holds a reference, so the old instance stays valid through both
                // calls. Outstanding work is closed before the state is destroyed.
                DestroyClosedInstanceState(stream, old);
            }
        }
        // Comes after the states and timers are settled and the lock is released, so the user's
        // code finds the stream in its finished state.
        if (callback != nullptr) callback(stream, success, instance, data);
    }
    ZelSharedPtrDestruct(&replaced);
}

} // namespace zel::icestream

extern "C" {

// Starts checking on an instance that is still in its startup phase, has begun gathering and has
// the peer's description. A peer without ICE gets its default candidates connected, and one with
// ICE gets check lists. The callback can run before this function returns, so the caller has to
// have its data ready beforehand.
ZelBool ZelIceMediaStreamStartConnectivityChecking(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance,
                                                   ZelIceMediaStreamConnectivityCheckingCompleteCallback callback,
                                                   void *data)
{
    ZelIceMediaStreamInstance chosen;
    ZelBool result = true;
    {
        SessionLock lock(stream);
        ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
        if (impl == nullptr) return false;
        if (impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Start connectivity checking called when not in startup state.");
            return false;
        }
        // Gathering only has to have begun. Checking may run alongside it, and
        // CheckConnectivityComplete holds back a failure until gathering is over.
        if (impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Start connectivity checking called before address gathering was started.");
            return false;
        }
        if (!impl->gotRemoteIceState) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Start connectivity checking called when no remote ICE state");
            return false;
        }
        impl->connectivityCheckingCompleteCallback = callback;
        impl->connectivityCheckingCompleteData = data;
        if (!impl->remoteIceSupported) {
            // Stops at the first component that can't be connected. The phase is changed only
            // after they have all succeeded, so a refusal leaves the instance in startup.
            for (ZelUint c = 1; c <= impl->numComponents && result; ++c) result = ConnectDefaultCandidatesForComponent(stream, impl, c);
            if (!result) {
                // Refused: the instance stays in its startup state.
                impl->connectivityCheckingCompleteCallback = nullptr;
                impl->connectivityCheckingCompleteData = nullptr;
                return false;
            }
            impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        }
        if (impl->remoteIceSupported) {
            ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                         "Ice media stream %p, instance %zu: starting connectivity checking, local ufrag %s, remote ufrag %s",
                         static_cast<void *>(stream), ZelSizeT(impl->index), ZelStringCStr(&impl->localUfrag),
                         ZelStringCStr(&impl->remoteUfrag));
            impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
            ZelIceMultimediaSessionSetStreamCheckingStarted(&stream->session, stream, true);
            ZelUint highest = 0;
            for (ZelUint c = 1; c <= impl->numComponents && result; ++c) {
                ZelIceComponent *comp = ComponentOf(impl, c);
                // Components without remote candidates are skipped but not counted out: with
                // candidates for components 1 and 3, the highest is 3 and component 2 stays in the
                // range.
                if (ZelVector_ZelIceRemoteCandidatePtrEmpty(&comp->remoteCandidateList.candidates)) continue;
                highest = c;
                const ZelVector_ZelIceLocalCandidatePtr *v = &comp->localCandidateList.candidates;
                for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v) && result; ++i) {
                    result = ConstructCheckListForLocalCandidate(stream, impl, *ZelVector_ZelIceLocalCandidatePtrAt(v, i), false);
                }
            }
            if (result && highest == 0) {
                // A full ICE peer that gave no candidate yet trickles them: checking waits.
                impl->awaitingCandidatesUntil = ZelTimeGetCurrentMonotonicTime() + kTrickleWait;
                ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Ice media stream %p, instance %zu: waiting for the peer's candidates",
                             static_cast<void *>(stream), ZelSizeT(impl->index));
                // Pairs added here end the wait at the CheckConnectivityComplete call below, which
                // counts a component with a pair as one the peer has shown up for.
                ProcessPendingTriggeredChecks(stream, impl);
            } else if (result) {
                // Components above the highest one the peer gave candidates for are left out,
                // since they could not succeed and would turn the overall result into a failure.
                impl->numComponents = highest;
                ProcessPendingTriggeredChecks(stream, impl);
                // The first check goes out at once; timer A paces the rest.
                if (ZelIceCandidatePair *first = NextCheck(stream, impl)) StartConnectivityCheck(stream, impl, first, true);
            }
        }
        // Finds the shared pointer that belongs to the instance picked: the caller's if it isn't
        // empty, else the stream's active or completed one, whichever holds it.
        const ZelIceMediaStreamInstance *handle = &stream->activeInstance;
        if (instance != nullptr && !ZelSharedPtrIsEmpty(instance)) {
            handle = instance;
        } else if (impl != Impl(&stream->activeInstance)) {
            handle = &stream->completedInstance;
        }
        // An own reference, because the stream may replace its instances once the lock is
        // released, while the steps below still use this one.
        ZelSharedPtrConstructCopy(&chosen, handle);
    }
    ZelIceMediaStreamInstanceImpl *impl = Impl(&chosen);
    bool waiting;
    {
        SessionLock lock(stream);
        // Worked out under the lock but applied after it, since asking for no timer means stopping
        // it.
        waiting = impl->remoteIceSupported && WantsCheckingTimer(impl);
    }
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, waiting);
    if (result && impl->remoteIceSupported) {
        // Started for ICE peers only. This timer closes the connections that failed checks still
        // hold, which frees room under the connect limit.
        ZelTimerStart(&impl->releaseTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->timerAInterval);
    }
    // Needed because everything may be settled already, for example when no pair could be formed.
    // No later event would come to report the result then.
    CheckConnectivityComplete(stream, &chosen);
    ZelSharedPtrDestruct(&chosen);
    return result;
}

// Shows the next check by priority without regard to the connect limit, so it can return a pair
// that NextCheck would pass over. Null means no instance or nothing left to start.
ZelIceCandidatePair *ZelIceMediaStreamFindHighestPriorityWaitingCheck(ZelIceMediaStream *stream,
                                                                      const ZelIceMediaStreamInstance *instance)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    return impl != nullptr ? PickCheck(impl, true) : nullptr;
}

// Tells whether this stream's active instance lays claim to a pair of foundations. The state of
// the matching pair doesn't matter, but the stream has to be checking: one that hasn't started or
// has completed answers false and so holds nobody back.
ZelBool ZelIceMediaStreamHasCheckFoundation(ZelIceMediaStream *stream, const ZelString *local, const ZelString *remote)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->activeInstance);
    if (impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) return false;
    if (ZelStringLength(remote) > 0 && ZelStringCStr(remote)[0] == '!') return false;
    for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
        const ZelVector_ZelIceCandidatePairPtr *v = &ZelVector_ZelIceComponentAt(&impl->components, c)->checkList.checks;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
            if (SameFoundations(*ZelVector_ZelIceCandidatePairPtrAt(v, i), local, remote)) return true;
        }
    }
    return false;
}

// Moves the frozen pairs with these foundations to Waiting, in all components of the active
// instance, so that they are picked before those still frozen. Pairs in another state are left as
// they are, which makes a repeated call harmless.
void ZelIceMediaStreamUnfreezeCheckFoundation(ZelIceMediaStream *stream, const ZelString *local, const ZelString *remote)
{
    bool waiting = false;
    {
        SessionLock lock(stream);
        ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->activeInstance);
        if (impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) return;
        if (ZelStringLength(remote) > 0 && ZelStringCStr(remote)[0] == '!') return;
        for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
            const ZelVector_ZelIceCandidatePairPtr *v = &ZelVector_ZelIceComponentAt(&impl->components, c)->checkList.checks;
            for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
                ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
                if (p->state == ZEL_ICE_CHECK_Frozen && SameFoundations(p, local, remote)) {
                    ChangeCheckState(impl, p, ZEL_ICE_CHECK_Waiting);
                }
            }
        }
        // Covers the whole instance and not just the pairs changed here, so the timer is also
        // asked for when nothing matched but other checks are waiting.
        waiting = HaveWaitingChecks(impl);
    }
    // Only ever turned on here: callers may hold the session lock, under which the timer must not
    // be stopped (a tick waiting for the lock would be waited for).
    if (waiting) ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, true);
}

} // extern "C"
