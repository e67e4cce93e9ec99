// The remote candidates: those signalled, those learned from the peer's checks, and the remote ICE
// state of the stream.
#include "Ice/ZelIceMediaStreamInternal.h"

// Keeps each component's list of remote candidates and the peer's credentials, and turns late
// candidates into checks. Signalled addresses enter through ZelIceMediaStreamSetRemoteAddresses,
// which stores them until checks run and afterwards pairs them at once; addresses learned from a
// peer's check enter through AddRemotePeerReflexiveCandidate. Both paths store through
// AppendRemoteCandidate, and a later signal for a learned address updates that entry instead of
// adding another. ZelIceMediaStreamSetRemoteIceState sets credentials and role once per instance,
// so new credentials from the peer mean a new instance. The exported functions change state under
// the session lock and make their outward callbacks after releasing it.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

ZelIceRemoteCandidate *AppendRemoteCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                             const ZelTransportAddress *address, bool learned);

bool AddRemoteCandidateToCheckList(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceRemoteCandidate *remote,
                                   bool updated);

// Appends a remote candidate with a copy of the address; the first default-marked one of a
// signalled set becomes the component's default. NULL when it cannot be made.
ZelIceRemoteCandidate *AppendRemoteCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                             const ZelTransportAddress *address, bool learned)
{
    // The component number is used without a check here; the exported functions of this file
    // compare it with the range from 1 to the number of components before they call.
    ZelIceRemoteCandidateList *l = &ComponentOf(impl, componentNum)->remoteCandidateList;
    auto *c = static_cast<ZelIceRemoteCandidate *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceRemoteCandidate)));
    if (c == nullptr) return nullptr;
    // Everything not set below starts as zero or null. The cast to void pointer tells the compiler
    // that clearing this struct byte by byte is intended.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    if (ZelTransportAddressConstructCopy(&c->address, address) == nullptr) {
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        return nullptr;
    }
    // The last step whose failure is handled. Until it succeeds this function owns the candidate
    // and must destruct the address and free the memory itself; afterwards the list holds it.
    if (!ZelVector_ZelIceRemoteCandidatePtrPushBack(&l->candidates, &c)) {
        ZelTransportAddressDestruct(&c->address);
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        return nullptr;
    }
    // Weak on purpose: the instance reaches the candidate through its component list, so a strong
    // reference back would be a cycle that keeps both alive.
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructCopy(&c->instance, &impl->weakSelf);
    c->componentNum = componentNum;
    c->flags = learned ? ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST : 0;
    // The default is a plain pointer to an entry of the same list. The first marked candidate
    // stays the default; a later marked one does not replace it. Learned candidates are left out
    // and lose any mark on the next line.
    if (!learned && l->defaultCandidate == nullptr && ZelTransportAddressIsDefault(&c->address)) l->defaultCandidate = c;
    if (learned) ZelTransportAddressSetDefault(&c->address, false);
    return c;
}

// A remote candidate that arrived while checks run: paired with every Valid host candidate of the
// component on its transport and family; an updated one only has its pairs' priorities renewed.
bool AddRemoteCandidateToCheckList(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceRemoteCandidate *remote,
                                   bool updated)
{
    const ZelSocketAddress *ra = ZelTransportAddressGetAddress(&remote->address);
    const ZelVector_ZelIceLocalCandidatePtr *v = &ComponentOf(impl, remote->componentNum)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v); ++i) {
        ZelIceLocalCandidate *local = *ZelVector_ZelIceLocalCandidatePtrAt(v, i);
        if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
            TypeOf(local) != ZEL_TRANSPORTADDRESS_TYPE_Host || !SameTransport(local->address.transport, remote->address.transport)) {
            continue;
        }
        const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
        // A remote candidate without a socket address pairs with nothing, and the function still
        // returns true, because finding no partner is not a failure.
        if (ra == nullptr || la->ip.family != ra->ip.family) continue;
        // A candidate that was just appended cannot be in a pair yet, so the search runs only for
        // updated ones. An updated candidate that has no pair with this local candidate falls
        // through to AddCheck and gets one, while an existing pair is not duplicated.
        if (ZelIceCandidatePair *p = updated ? FindCandidatePair(impl, local, remote) : nullptr) {
            // The caller has just replaced the remote priority, and the pair priority is derived
            // from it, so the stored value would otherwise be out of date.
            p->priority = PairPriority(impl, local, remote);
            continue;
        }
        // The first failure ends the loop; pairs added for earlier local candidates stay in the
        // check list.
        if (AddCheck(stream, impl, local, remote, false, nullptr) == nullptr) return false;
    }
    return true;
}

// Lengths are compared first, so memcmp reads within both strings, and a zero byte inside the text
// does not end the comparison early.
bool SameText(const ZelString *a, const ZelString *b)
{
    return ZelStringLength(a) == ZelStringLength(b) && std::memcmp(ZelStringCStr(a), ZelStringCStr(b), ZelStringLength(a)) == 0;
}

// Whether the instance already has exactly this remote state.
bool SameRemoteState(const ZelIceMediaStreamInstanceImpl *impl, const ZelString *ufrag, const ZelString *password, bool withCredentials,
                     bool lite)
{
    if (!impl->gotRemoteIceState || (impl->remoteIceSupported != 0) != withCredentials) return false;
    // Without credentials the lite flag and the texts do not count: two such states are equal even
    // if their lite flags differ. This also keeps SameText from being called with a null ufrag or
    // password.
    return !withCredentials ||
           ((impl->remoteIceFlag != 0) == lite && SameText(&impl->remoteUfrag, ufrag) && SameText(&impl->remotePassword, password));
}

// The remote state on an instance that has none yet; an instance that has one keeps it.
bool ApplyRemoteIceState(ZelIceMediaStreamInstanceImpl *impl, const ZelString *ufrag, const ZelString *password, bool withCredentials,
                         bool lite, bool localOfferer)
{
    // Setting the same state twice succeeds and changes nothing; a different state is refused and
    // the stored one is left as it was. New credentials therefore need a new instance, which is
    // the work of ZelIceMediaStreamSetRemoteIceState.
    if (impl->gotRemoteIceState) {
        if (!SameRemoteState(impl, ufrag, password, withCredentials, lite)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Attempt to change remote ICE state for specific instance");
            return false;
        }
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Remote ICE state unchanged");
        return true;
    }
    if (withCredentials) {
        // A failed assignment returns before gotRemoteIceState is set, so the instance still
        // counts as having no remote state and a later call can set it again.
        if (ZelStringAssign(&impl->remoteUfrag, ufrag) == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error assigning remote username fragment");
            return false;
        }
        if (ZelStringAssign(&impl->remotePassword, password) == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error assigning remote password");
            return false;
        }
    } else {
        ZelStringAssignCStr(&impl->remoteUfrag, "");
        ZelStringAssignCStr(&impl->remotePassword, "");
    }
    impl->remoteIceSupported = withCredentials;
    impl->gotRemoteIceState = true;
    impl->remoteIceFlag = lite;
    // A lite peer does not run checks of its own, so this side must control whatever the offer
    // direction was. Against a full peer the offerer controls: lite false with localOfferer false
    // gives controlled, and any other combination gives controlling.
    impl->controlling = lite || localOfferer;
    return true;
}

// Which signalled addresses a component takes: all of them while its remote candidates stay
// within the limit, else the highest priority ones that fit. One offer can name a thousand
// third-party addresses, each of which would be sent checks.
std::vector<bool> KeptRemoteAddresses(const ZelVector_ZelTransportAddress *addresses, const ZelIceComponent *comp, ZelUint componentNum)
{
    const ZelSizeT n = ZelVector_ZelTransportAddressSize(addresses);
    std::vector<bool> kept(n, true);
    const ZelSizeT have = ZelVector_ZelIceRemoteCandidatePtrSize(&comp->remoteCandidateList.candidates);
    // The sizes are unsigned, so subtracting when the list is already at or over the limit would
    // wrap to a huge number; the test gives zero room instead.
    const ZelSizeT room = have < ZEL_ICE_MAX_PAIRS ? ZEL_ICE_MAX_PAIRS - have : 0;
    if (n <= room) return kept;
    std::vector<std::pair<ZelUint32, ZelSizeT>> order;
    order.reserve(n);
    for (ZelSizeT i = 0; i < n; ++i) {
        // An address without a priority counts as 0 and is thus among the first to be dropped.
        const ZelUint32 *p = ZelTransportAddressGetPriority(ZelVector_ZelTransportAddressAt(addresses, i));
        order.emplace_back(p != nullptr ? *p : 0u, i);
    }
    // Highest priority first; among equals the earlier stays.
    std::stable_sort(order.begin(), order.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    // With room for three and priorities 10, 30, 20, 30, 5 the sorted indexes are 1, 3, 2, 0, 4,
    // so addresses 0 and 4 are dropped. The flags are kept by original index, so the caller still
    // goes through the addresses in signalled order.
    for (ZelSizeT k = room; k < n; ++k) kept[order[k].second] = false;
    ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                    "Remote candidates of component %u beyond the limit of %u: %lu of the lowest priority dropped", unsigned(componentNum),
                    unsigned(ZEL_ICE_MAX_PAIRS), static_cast<unsigned long>(n - room));
    return kept;
}

} // namespace

namespace zel::icestream {

// Identity here is transport, address family and socket address. Foundation and priority do not
// take part, which lets a signalled candidate find the entry learned earlier from a check. The
// socket address passed in must not be null.
ZelIceRemoteCandidate *FindRemoteCandidate(ZelTransport *t, ZelIceMediaStreamInstanceImpl *impl, const ZelSocketAddress *sa,
                                           ZelUint componentNum)
{
    const ZelVector_ZelIceRemoteCandidatePtr *v = &ComponentOf(impl, componentNum)->remoteCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(v); ++i) {
        ZelIceRemoteCandidate *c = *ZelVector_ZelIceRemoteCandidatePtrAt(v, i);
        const ZelSocketAddress *have = ZelTransportAddressGetAddress(&c->address);
        if (have != nullptr && SameTransport(c->address.transport, t) && have->ip.family == sa->ip.family &&
            ZelSocketAddressEqual(have, sa)) {
            return c;
        }
    }
    return nullptr;
}

// Makes a remote candidate out of the source of a peer's check. The result is the entry stored in
// the component's list, or null when a step fails. It does not look for an existing entry with the
// same address; FindRemoteCandidate does that.
ZelIceRemoteCandidate *AddRemotePeerReflexiveCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                                       ZelUint componentNum, const ZelTransportAddress *source)
{
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    char foundation[24];
    // The counter belongs to the session, so names do not repeat between its streams: *P0, then
    // *P1 and so on. The asterisk is not a character that ICE allows in a signalled foundation, so
    // the name cannot match one from the peer. Two characters, up to 20 digits and the terminator
    // fit in the 24 bytes.
    std::snprintf(foundation, sizeof foundation, "*P%lu", static_cast<unsigned long>(session->remotePeerReflexiveCount++));
    // Built afresh from the source's transport and socket address: nothing else of it (a related
    // address, a type) carries over.
    ZelTransportAddress a;
    if (ZelTransportAddressConstructFromSocketAddress(&a, source->transport, ZelTransportAddressGetAddress(source)) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct transport address for ICE remote peer-reflexive candidate");
        return nullptr;
    }
    ZelIceRemoteCandidate *c = nullptr;
    if (!ZelTransportAddressSetFoundation(&a, foundation, impl->allocator)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE remote peer-reflexive candidate");
    } else {
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive);
        // Passing true marks the entry as learned, and ZelIceMediaStreamSetRemoteAddresses relies
        // on that mark to accept a changed foundation and priority without a warning.
        c = AppendRemoteCandidate(impl, componentNum, &a, true);
        if (c == nullptr) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE remote peer-reflexive candidate");
    }
    // The list entry has its own copy, so the local address is destructed on success and on
    // failure alike.
    ZelTransportAddressDestruct(&a);
    return c;
}

// Compares candidate pointers, not addresses, so both arguments must be the entries stored in the
// lists. Only the check list of the local candidate's component is searched; null means the pair
// does not exist.
ZelIceCandidatePair *FindCandidatePair(ZelIceMediaStreamInstanceImpl *impl, const ZelIceLocalCandidate *local,
                                       const ZelIceRemoteCandidate *remote)
{
    const ZelVector_ZelIceCandidatePairPtr *v = &ComponentOf(impl, local->componentNum)->checkList.checks;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
        ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
        if (p->localCandidate == local && p->remoteCandidate == remote) return p;
    }
    return nullptr;
}

ZelUint64 PairPriority(const ZelIceMediaStreamInstanceImpl *impl, const ZelIceLocalCandidate *local, const ZelIceRemoteCandidate *remote)
{
    const ZelUint32 l = PriorityOf(local);
    const ZelUint32 *rp = ZelTransportAddressGetPriority(&remote->address);
    const ZelUint32 r = rp != nullptr ? *rp : 0;
    // The controlling side's priority goes first. Both peers then pass the same two numbers in the
    // same order, as local and remote here are remote and local over there, and so arrive at the
    // same ranking of pairs. A changed role therefore changes the result.
    return impl->controlling ? ZelIceCalcPairPriority(l, r) : ZelIceCalcPairPriority(r, l);
}

} // namespace zel::icestream

extern "C" {

// Only stores the candidate: it makes no pair and does not search for an entry with the same
// address, even if checks are running. Null comes back for a component outside the instance's
// range as well as for a failed append.
ZelIceRemoteCandidate *ZelIceMediaStreamAddRemoteCandidate_(ZelIceMediaStream *stream,
                                                            const ZelIceMediaStreamInstance *instance,
                                                            ZelUint componentNum, const ZelTransportAddress *address)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr || componentNum == 0 || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) return nullptr;
    return AppendRemoteCandidate(impl, componentNum, address, false);
}

// The instance argument selects one of three ways. A null pointer leaves the choice to
// PickInstance, and a filled handle names the instance to set. An empty handle asks this function
// to decide whether the state belongs to the active instance or is an ICE restart by the peer, and
// receives the active instance when one is set or created.
ZelBool ZelIceMediaStreamSetRemoteIceState(ZelIceMediaStream *stream, const ZelString *ufrag, const ZelString *password,
                                           ZelBool remoteLite, ZelBool localOfferer, ZelIceMediaStreamInstance *instance)
{
    if (ufrag != nullptr && ZelStringLength(ufrag) == 0) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Zero-length remote username fragment");
    }
    if (password != nullptr && ZelStringLength(password) == 0) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Zero-length remote password");
        // Checks and answers keyed with an empty password would go unauthenticated.
        if (ufrag != nullptr) return false;
    }
    // Both parts are needed; if either is null the peer is recorded as not supporting ICE.
    const bool withCredentials = ufrag != nullptr && password != nullptr;
    bool offerer = localOfferer != 0;
    Restart closedOut; // an active instance that a second restart replaces before it completed
    ZelBool result = false;
    {
        SessionLock lock(stream);
        ZelIceMediaStreamInstanceImpl *target = nullptr;
        if (instance == nullptr) {
            target = PickInstance(stream, nullptr);
        } else if (!ZelSharedPtrIsEmpty(instance)) {
            target = Impl(instance);
            // A handle from another stream is refused, because the lock and the session used here
            // are those of this stream.
            if (target->stream != stream) return false;
        } else {
            // A repeated offer with unchanged credentials must not look like a restart, so both
            // current instances are compared before a new one is considered.
            for (const ZelIceMediaStreamInstance *h : {&stream->completedInstance, &stream->activeInstance}) {
                if (!ZelSharedPtrIsEmpty(h) && SameRemoteState(Impl(h), ufrag, password, withCredentials, remoteLite != 0)) {
                    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Remote ICE state unchanged");
                    return true;
                }
            }
            bool created = false;
            ZelIceMediaStreamInstanceImpl *active = Impl(&stream->activeInstance);
            if (!ZelSharedPtrIsEmpty(&stream->completedInstance)) {
                ZEL_ASSERT_TEXT(Impl(&stream->completedInstance)->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete,
                                "cii->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete", __func__, ZEL_MODULE);
            }
            // Both handles refer to one instance when its checks have completed and no restart is
            // under way, so different credentials now mean that the peer restarts. If neither this
            // branch nor the next applies, the active instance still waits for its remote state
            // and takes this one without a new instance.
            if (stream->completedInstance.ref == stream->activeInstance.ref) {
                // The completed instance keeps the media while the new one checks.
                ZelIceMediaStreamInstance fresh;
                ZelSharedPtrConstructEmpty(&fresh);
                // A restart needs a new ufrag and password, so the session's credentials are
                // renewed before the new instance is created. On failure the active instance is
                // still in place.
                if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
                    CreateInstanceFrom(stream, active, &fresh) == nullptr) {
                    return false;
                }
                // This gives up only the active handle's reference; the completed handle still
                // holds the same instance.
                ZelSharedPtrDestruct(&stream->activeInstance);
                // The plain assignment moves the reference out of fresh. It must not be destructed
                // afterwards, or the count would drop by one too many.
                stream->activeInstance = fresh;
                active = Impl(&stream->activeInstance);
                created = true;
            } else if (active->gotRemoteIceState) {
                // The remote side restarted again before this instance completed: it lingers.
                ZelIceMediaStreamInstance fresh;
                ZelSharedPtrConstructEmpty(&fresh);
                // Saving the old instance in the lingering list comes last in the chain, so a
                // failure in any step leaves the active handle untouched and only the fresh
                // instance, if it was made, has to be released.
                if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
                    CreateInstanceFrom(stream, active, &fresh) == nullptr ||
                    !ZelVector_ZelIceMediaStreamInstancePushBack(&stream->lingeringInstances, &stream->activeInstance)) {
                    if (!ZelSharedPtrIsEmpty(&fresh)) ZelSharedPtrDestruct(&fresh);
                    return false;
                }
                if (active->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                                  "Restarting ICE: Closing previous instance for ICE stream %p instance %zu.  Terminating address gathering",
                                  static_cast<void *>(stream), ZelSizeT(active->index));
                    // The callbacks are moved out under the lock and cleared on the instance, so
                    // the replaced instance cannot report a second time. They are called further
                    // down, once the lock is released.
                    closedOut.progress = active->addressGatheringProgressCallback;
                    closedOut.progressData = active->addressGatheringProgressData;
                    active->addressGatheringProgressCallback = nullptr;
                    active->addressGatheringProgressData = nullptr;
                    active->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
                }
                // Running checks are ended in the same way as gathering. If neither phase was in
                // progress, no callback is stored and the instance is only set to linger.
                if (active->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                    closedOut.complete = active->connectivityCheckingCompleteCallback;
                    closedOut.completeData = active->connectivityCheckingCompleteData;
                    active->connectivityCheckingCompleteCallback = nullptr;
                    active->connectivityCheckingCompleteData = nullptr;
                    active->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
                }
                active->lingering = true;
                ZelSharedPtrDestruct(&closedOut.old);
                // The copy must be taken before the active handle is destructed; it is passed to
                // the callbacks and used for the linger timer after the lock is gone.
                ZelSharedPtrConstructCopy(&closedOut.old, &stream->activeInstance);
                ZelSharedPtrDestruct(&stream->activeInstance);
                stream->activeInstance = fresh;
                active = Impl(&stream->activeInstance);
                created = true;
            }
            if (created) {
                // Whoever starts a restart is the offerer, so a restart by the peer makes this
                // side the answerer. The localOfferer argument is overridden along with it, and
                // the new instance ends up controlling only if the peer is lite.
                ZelIceMultimediaSessionSetOfferer(&stream->session, false);
                ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE,
                             "Remote initiated an ICE-restart on stream: %p; remote ufrag: %s, new instance: %zu, new local ufrag: %s. Setting local as answerer",
                             static_cast<void *>(stream), ufrag != nullptr ? ZelStringCStr(ufrag) : "", ZelSizeT(active->index),
                             ZelStringCStr(&active->localUfrag));
                offerer = false;
            }
            ZelSharedPtrAssign(instance, &stream->activeInstance);
            target = active;
        }
        if (target == nullptr) return false;
        result = ApplyRemoteIceState(target, ufrag, password, withCredentials, remoteLite != 0, offerer);
    }
    // Called without the session lock, so application code does not run while it is held.
    // Gathering is reported as complete without success, and checking as failed, both with the
    // handle of the replaced instance.
    if (closedOut.progress != nullptr) closedOut.progress(stream, true, false, &closedOut.old, closedOut.progressData);
    if (closedOut.complete != nullptr) closedOut.complete(stream, false, &closedOut.old, closedOut.completeData);
    // The handle is filled only when an unfinished instance was replaced. A restart after
    // completed checks leaves it empty and starts no timer, since the old instance goes on as the
    // completed one.
    if (!ZelSharedPtrIsEmpty(&closedOut.old)) {
        ZelTimerStart(&Impl(&closedOut.old)->lingerTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->lingerInterval);
    }
    return result;
}

// Takes a component's signalled addresses, at first or as later trickled ones. A false result does
// not undo anything: addresses handled before the failing one stay stored, and those after it are
// not looked at. An empty list only causes a warning and still leads to the completion check at
// the end.
ZelBool ZelIceMediaStreamSetRemoteAddresses(ZelIceMediaStream *stream, ZelUint componentNum,
                                            const ZelIceMediaStreamInstance *instance,
                                            const ZelVector_ZelTransportAddress *addresses)
{
    if (ZelVector_ZelTransportAddressEmpty(addresses)) ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Zero remote candidates");
    ZelIceMediaStreamInstance chosen;
    bool result = true;
    {
        SessionLock lock(stream);
        const ZelSizeT max = ZelVector_ZelIceComponentSize(&Impl(&stream->activeInstance)->components);
        if (componentNum == 0 || componentNum > max) {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Ignoring remote candidates for component %lu: max local component is %lu",
                          static_cast<unsigned long>(componentNum), static_cast<unsigned long>(max));
            return false;
        }
        ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
        // The range was tested against the active instance, but the chosen one can be another, so
        // it is tested again against its own components.
        if (impl == nullptr || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) return false;
        // Once checks are complete there is nothing left to pair, so late addresses are ignored
        // and the call counts as successful.
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete) return true;
        ZelIceComponent *comp = ComponentOf(impl, componentNum);
        // A component's first candidates are stored for the checks to come; those a trickling
        // peer gives once checks run are checked like any later one.
        const bool before = ZelVector_ZelIceRemoteCandidatePtrEmpty(&comp->remoteCandidateList.candidates) &&
                            impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        if (before) ZEL_ASSERT(comp->selected == nullptr, ZEL_MODULE);
        // Decided once for the whole list before the loop, because each append changes the number
        // of free places.
        const std::vector<bool> kept = KeptRemoteAddresses(addresses, comp, componentNum);
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(addresses) && result; ++i) {
            // An address dropped by the limit is skipped without making the call fail.
            if (!kept[i]) continue;
            const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(addresses, i);
            const bool complete = ZelTransportAddressGetFoundation(a) != nullptr && ZelTransportAddressGetPriority(a) != nullptr;
            if (before) {
                // A peer that uses ICE must give a foundation and a priority with every address;
                // one without ICE gives plain addresses, which are accepted. Setting result to
                // false also ends the loop through its condition.
                if ((impl->remoteIceSupported && !complete) || AppendRemoteCandidate(impl, componentNum, a, false) == nullptr) result = false;
                continue;
            }
            // After the first set, foundation, priority and socket address are all required
            // whether or not the peer supports ICE, since the code below reads them without
            // further tests.
            if (!complete || ZelTransportAddressGetAddress(a) == nullptr) {
                result = false;
                break;
            }
            ZelIceRemoteCandidate *remote = FindRemoteCandidate(a->transport, impl, ZelTransportAddressGetAddress(a), componentNum);
            bool updated = remote != nullptr;
            // Only an entry that was signalled before is compared with its new form. A learned one
            // carries a made-up foundation such as *P0, so a difference there is expected and not
            // worth a warning.
            if (remote != nullptr && !IsRemoteLearned(remote)) {
                ZelTransport *t = remote->address.transport;
                const ZelString *oldF = ZelTransportAddressGetFoundation(&remote->address);
                const ZelUint32 *oldP = ZelTransportAddressGetPriority(&remote->address);
                // Has to run before the assignment below: oldF and oldP point into the stored
                // address, which is overwritten there.
                if (oldF == nullptr || !ZelStringEqual(oldF, ZelTransportAddressGetFoundation(a))) {
                    ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Updated ICE remote candidate %s %s changed foundation from %s to %s",
                                    PlugInName(t), RemoteText(remote).c_str(), oldF != nullptr ? ZelStringCStr(oldF) : "",
                                    ZelStringCStr(ZelTransportAddressGetFoundation(a)));
                }
                if (oldP == nullptr || *oldP != *ZelTransportAddressGetPriority(a)) {
                    ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Updated ICE remote candidate %s %s changed priority from %u to %u",
                                    PlugInName(t), RemoteText(remote).c_str(), unsigned(oldP != nullptr ? *oldP : 0),
                                    unsigned(*ZelTransportAddressGetPriority(a)));
                }
            } else if (remote != nullptr) {
                ZEL_ASSERT(*ZelTransportAddressGetType(&remote->address) == ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, ZEL_MODULE);
            }
            if (remote != nullptr) {
                // State and default mark are saved because the assignment replaces the whole
                // address. Without restoring them, signalling a known address again could reset
                // its state or disagree with the component's chosen default.
                const ZelTransportAddressState state = ZelTransportAddressGetState(&remote->address);
                const bool wasDefault = ZelTransportAddressIsDefault(&remote->address) != 0;
                if (ZelTransportAddressAssign(&remote->address, a) == nullptr) {
                    result = false;
                    break;
                }
                // The identity and its standing stay; the signalled form replaces the rest.
                ZelTransportAddressSetState(&remote->address, state);
                ZelTransportAddressSetDefault(&remote->address, wasDefault);
                // From here on the entry counts as signalled, so a further change of its
                // foundation or priority will be warned about.
                remote->flags &= ~ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST;
            } else {
                remote = AppendRemoteCandidate(impl, componentNum, a, false);
                if (remote == nullptr) {
                    result = false;
                    break;
                }
            }
            // While checks are not in progress the candidate is only stored. When they are, a new
            // one gets its pairs and an updated one gets new pair priorities.
            if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress &&
                !AddRemoteCandidateToCheckList(stream, impl, remote, updated)) {
                result = false;
            }
        }
        // The copy is made under the lock and keeps the instance alive for the call below, when
        // the lock is no longer held. The handle is chosen by comparing instances, because the
        // instance argument can be null or empty.
        ZelSharedPtrConstructCopy(&chosen, impl == Impl(&stream->activeInstance) ? &stream->activeInstance
                                           : (impl == Impl(&stream->completedInstance) ? &stream->completedInstance : instance));
    }
    // Runs after the lock is released and also when result is false, since some of the addresses
    // may already have been added.
    CheckConnectivityComplete(stream, &chosen);
    ZelSharedPtrDestruct(&chosen);
    return result;
}

} // extern "C"
