// The media stream and its instances: construction, restarts, the selected pairs, sending on them
// and the steps that drive gathering and checking.
#include "Ice/ZelIceMediaStreamInternal.h"

// Owns the instances of a media stream and leads them through gathering and checking. The active
// instance gathers and checks, the completed one carries the media and may be the same, and
// lingering ones are left over from restarts. They are shared through counted handles, and the
// last handle to go runs DestroyInstance. The session lock covers the shared state; pending
// callbacks are taken out under it and called after it is released. A stream must be stopped
// before its instances are destroyed, since DestroyInstance asserts that no callback is pending.
#define ZEL_MODULE "Ice/ZelIceMediaStream"

using namespace zel::icestream;

namespace {

// Gives a component eight empty vectors of its own. It serves both the empty model in
// CreateInstance and each slot copied from it.
void ConstructEmptyLists(ZelIceComponent *x, ZelAllocator *allocator)
{
    ZelVector_ZelIceLocalCandidatePtrConstruct(&x->localCandidateList.candidates, allocator);
    ZelVector_ZelIceLocalCandidatePtrConstruct(&x->localCandidateList.closedCandidates, allocator);
    ZelVector_ZelIceRemoteCandidatePtrConstruct(&x->remoteCandidateList.candidates, allocator);
    ZelVector_ZelIceRemoteCandidatePtrConstruct(&x->remoteCandidateList.closedCandidates, allocator);
    ZelVector_ZelIceCandidatePairPtrConstruct(&x->checkList.checks, allocator);
    ZelVector_ZelIceCandidatePairPtrConstruct(&x->checkList.closedChecks, allocator);
    ZelVector_ZelIceValidPairPtrConstruct(&x->validList.checks, allocator);
    ZelVector_ZelIcePendingPairPtrConstruct(&x->pendingList, allocator);
}

// All bits set, meaning no index. Instance numbers count up from 1, so they stay clear of it in
// practice.
constexpr ZelUint kNoIndex = ~ZelUint(0);

// Takes the place of an activity callback the application left out, so the pointer in the stream
// is not NULL.
void NoActivity(ZelIceMediaStream *, ZelUint, ZelTime) {}

// The deleter behind each instance handle, also called directly when CreateInstance fails late.
// The instance must have left the lingering list and given up its callbacks, which
// CloseOutstandingInstanceState sees to.
void DestroyInstance(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(object);
    ZEL_ASSERT(!impl->lingering, ZEL_MODULE);
    ZEL_ASSERT(impl->addressGatheringProgressCallback == nullptr, ZEL_MODULE);
    ZEL_ASSERT(impl->connectivityCheckingCompleteCallback == nullptr, ZEL_MODULE);
    // Stopped before the timers are destructed, so that a late expiry can no longer enter the
    // instance.
    ZelCallbackGuardStop(&impl->callbackGuard);
    ZelTimerDestruct(&impl->releaseTimer);
    ZelTimerDestruct(&impl->lingerTimer);
    ZelTimerDestruct(&impl->cleanupTimer);
    ZelTimerDestruct(&impl->nominationTimer);
    ZelCallbackGuardDestruct(&impl->callbackGuard);
    ZelStringDestruct(&impl->remotePassword);
    ZelStringDestruct(&impl->remoteUfrag);
    ZelStringDestruct(&impl->localPassword);
    ZelStringDestruct(&impl->localUfrag);
    // Goes after the timers, which were given its address as their data.
    ZelWeakPtr_ZelIceMediaStreamInstanceImplDestruct(&impl->weakSelf);
    // Runs ZelIceComponentTraits::Destroy for the components, which frees their candidates and
    // pairs.
    ZelVector_ZelIceComponentDestruct(&impl->components);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// A new instance of n components, from the session's current credentials and STUN server.
// Runs under the session lock. NULL, nothing taken, on failure.
ZelIceMediaStreamInstance *CreateInstance(ZelIceMediaStream *stream, ZelIceMultimediaSessionImpl *session,
                                          ZelUint n, ZelIceMediaStreamInstance *out)
{
    // Made empty before anything can fail, so callers may test the handle after a failure.
    ZelSharedPtrConstructEmpty(out);
    ZelAllocator *allocator = stream->allocator;
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelIceMediaStreamInstanceImpl)));
    if (impl == nullptr) return nullptr;
    // Zeroing leaves the callbacks NULL and lingering false, as DestroyInstance asserts, even if
    // construction stops half way.
    std::memset(static_cast<void *>(impl), 0, sizeof *impl);
    impl->allocator = allocator;
    // Only a model: Copy gives each of the n components fresh vectors, so none shares storage with
    // this one.
    ZelIceComponent empty = {};
    ConstructEmptyLists(&empty, allocator);
    if (ZelVector_ZelIceComponentConstructN(&impl->components, n, &empty, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    // Must be constructed before the timers, which take its address. It stays empty until the
    // handle exists, and an expiry before then finds no instance to lock.
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructEmpty(&impl->weakSelf);
    ZelStringConstructDefault(&impl->localUfrag, allocator);
    ZelStringConstructDefault(&impl->localPassword, allocator);
    ZelStringConstructDefault(&impl->remoteUfrag, allocator);
    ZelStringConstructDefault(&impl->remotePassword, allocator);
    ZelTimerConstruct(&impl->nominationTimer, NominationTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->cleanupTimer, CleanupTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->lingerTimer, LingerTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->releaseTimer, ReleaseTimerExpiry, &impl->weakSelf, session->timerManager);
    // DestroyInstance destructs the guard, so it cannot be used while the guard does not exist;
    // what was built so far is undone by hand, in reverse order.
    if (ZelCallbackGuardConstruct(&impl->callbackGuard, allocator) == nullptr) {
        ZelTimerDestruct(&impl->releaseTimer);
        ZelTimerDestruct(&impl->lingerTimer);
        ZelTimerDestruct(&impl->cleanupTimer);
        ZelTimerDestruct(&impl->nominationTimer);
        ZelStringDestruct(&impl->remotePassword);
        ZelStringDestruct(&impl->remoteUfrag);
        ZelStringDestruct(&impl->localPassword);
        ZelStringDestruct(&impl->localUfrag);
        ZelVector_ZelIceComponentDestruct(&impl->components);
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    impl->numComponents = n;
    impl->tieBreaker = session->tieBreaker;
    impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Startup;
    impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Startup;
    // The server is assigned by value, so an instance keeps the one that was set when it was
    // created. The flag tells whether the field holds one.
    if (session->stunServerV4 != nullptr) {
        impl->stunServerV4 = *session->stunServerV4;
        impl->haveV4StunServer = true;
    }
    if (session->stunServerV6 != nullptr) {
        impl->stunServerV6 = *session->stunServerV6;
        impl->haveV6StunServer = true;
    }
    impl->controlling = true;
    impl->remoteIceSupported = true;
    impl->stream = stream;
    // By now all parts are constructed and DestroyInstance can undo them. The handle comes last,
    // so no handle exists if a credential could not be copied. The instance needs its own
    // credentials because a restart renews those of the session.
    if (ZelStringAssign(&impl->localUfrag, &session->localUfrag) == nullptr ||
        ZelStringAssign(&impl->localPassword, &session->localPassword) == nullptr ||
        ZelSharedPtrConstruct(out, impl, allocator, DestroyInstance) == nullptr) {
        DestroyInstance(impl, allocator);
        return nullptr;
    }
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstruct(&impl->weakSelf, out);
    // The number is taken only on success, so a failed creation leaves no gap: if the first
    // instance is 1 and an attempt fails, the next one is still 2.
    impl->index = stream->nextInstanceIndex++;
    return out;
}

// Strong handles to the stream's distinct instances, taken under the lock.
struct Collected {
    std::vector<ZelIceMediaStreamInstance> handles;
    // Only the active and the completed handle can name the same instance, so only those two are
    // compared. A restart replaces the active handle when it puts the old instance on the
    // lingering list.
    Collected(ZelIceMediaStream *stream)
    {
        SessionLock lock(stream);
        for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamInstanceSize(&stream->lingeringInstances); ++i) {
            Add(ZelVector_ZelIceMediaStreamInstanceAt(&stream->lingeringInstances, i));
        }
        Add(&stream->activeInstance);
        if (stream->completedInstance.ref != stream->activeInstance.ref) Add(&stream->completedInstance);
    }
    // Runs without taking the session lock. If a handle is the last one, the instance and its
    // sockets are destroyed here.
    ~Collected()
    {
        for (ZelIceMediaStreamInstance &h : handles) ZelSharedPtrDestruct(&h);
    }
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;
    void Add(const ZelIceMediaStreamInstance *h)
    {
        // The completed handle is empty until an instance completes, and again after a reset.
        if (ZelSharedPtrIsEmpty(h)) return;
        handles.emplace_back();
        ZelSharedPtrConstructCopy(&handles.back(), h); // a copy only counts: never fails
    }
};

// Base means the pair's own candidates, Valid those of its valid pair. The local ones differ when
// the valid pair holds another candidate than the one the check was sent from.
enum class Which { ValidLocal, BaseLocal, ValidRemote, BaseRemote };

// Copies one address of the component's selected pair into out under the lock, so the caller does
// not depend on the pair's lifetime. With active set the active instance is asked and the instance
// argument is ignored; otherwise PickInstance chooses.
ZelBool GetSelectedAddress(ZelIceMediaStream *stream, ZelUint componentNum, const ZelIceMediaStreamInstance *instance,
                           bool active, Which which, bool relayedRewrite, ZelTransportAddress *out)
{
    SessionLock lock(stream);
    // The number must fit the active instance, and below also the one that was picked.
    if (componentNum == 0 || componentNum > ZelVector_ZelIceComponentSize(&Impl(&stream->activeInstance)->components)) return false;
    ZelIceMediaStreamInstanceImpl *impl = active ? Impl(&stream->activeInstance) : PickInstance(stream, instance);
    if (impl == nullptr || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) return false;
    const ZelIceComponent *comp = ComponentOf(impl, componentNum);
    if (comp->selected == nullptr) {
        ZEL_ASSERT(comp->numChecksSelected == 0, ZEL_MODULE);
        return false;
    }
    ZEL_ASSERT(comp->numChecksSelected == 1 && comp->validList.numChecks != 0 && comp->selected->validPair != nullptr, ZEL_MODULE);
    const ZelIceCandidatePair *pair = comp->selected;
    const ZelTransportAddress *a = which == Which::ValidLocal    ? &pair->validPair->localCandidate->address
                                   : which == Which::BaseLocal   ? &pair->localCandidate->address
                                   : which == Which::ValidRemote ? &pair->validPair->remoteCandidate->address
                                                                 : &pair->remoteCandidate->address;
    if (ZelTransportAddressAssign(out, a) == nullptr) return false;
    ZelTransport *t = out->transport;
    // A candidate of host type may sit on a transport that relays. Its type is then changed in the
    // caller's copy only, so the relay shows while the candidate stays as it is.
    if (relayedRewrite && t != nullptr && t->plugIn->IsRelayed != nullptr && t->plugIn->IsRelayed(t)) {
        ZelTransportAddressSetType(out, ZEL_TRANSPORTADDRESS_TYPE_Relayed);
    }
    return true;
}

// Stores the component's precedence and applies it to what the component has: the selected
// pair's socket and connection, or every host socket and check connection while none is selected.
bool DoSetComponentPrecedence(ZelIceComponent *comp, ZelInt32 precedence)
{
    // Stored even when nothing below accepts it, because CreateInstanceFrom carries it over to the
    // next instance.
    comp->precedence = precedence;
    comp->precedenceSet = true;
    if (ZelIceCandidatePair *selected = comp->selected) {
        ZEL_ASSERT(TypeOf(selected->localCandidate) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
        ZelTransportSocket *socket = selected->localCandidate->host.transportSocket;
        ZelTransportConnection *c = selected->remotePeerConnection != nullptr ? selected->remotePeerConnection->connection : nullptr;
        bool result = false;
        // It is enough that the socket or the connection accepts: a refusal by the connection does
        // not undo the socket's success.
        if (socket != nullptr && socket->plugIn->SetPrecedence != nullptr) result = socket->plugIn->SetPrecedence(socket, precedence);
        if (c != nullptr && c->plugIn->SetPrecedence != nullptr && c->plugIn->SetPrecedence(c, precedence)) result = true;
        return result;
    }
    // called keeps "nothing to set" apart from "all refused". With no socket or connection that
    // offers SetPrecedence the result is true; with one socket that refuses it is false; if a
    // connection then accepts, it is true.
    bool called = false, any = false;
    const ZelVector_ZelIceLocalCandidatePtr *locals = &comp->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(locals); ++i) {
        ZelTransportSocket *socket = (*ZelVector_ZelIceLocalCandidatePtrAt(locals, i))->host.transportSocket;
        if (socket == nullptr || socket->plugIn->SetPrecedence == nullptr) continue;
        called = true;
        if (socket->plugIn->SetPrecedence(socket, precedence)) any = true;
    }
    const ZelVector_ZelIceCandidatePairPtr *pairs = &comp->checkList.checks;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(pairs); ++i) {
        const ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(pairs, i);
        ZelTransportConnection *c = p->remotePeerConnection != nullptr ? p->remotePeerConnection->connection : nullptr;
        if (c == nullptr || c->plugIn->SetPrecedence == nullptr) continue;
        called = true;
        if (c->plugIn->SetPrecedence(c, precedence)) any = true;
    }
    return !called || any;
}

// The selected pair of a component of the completed instance; NULL without a completed instance
// (silently) or without a selected pair (with the ERROR of the operation). Session lock held.
ZelIceCandidatePair *SelectedForSending(ZelIceMediaStream *stream, ZelUint componentNum, const char *operation)
{
    if (ZelSharedPtrIsEmpty(&stream->completedInstance)) return nullptr;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->completedInstance);
    ZEL_ASSERT(impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete, ZEL_MODULE);
    ZelIceCandidatePair *pair = nullptr;
    // A component number out of range ends like a missing selected pair, not in an assertion.
    if (componentNum != 0 && componentNum <= ZelVector_ZelIceComponentSize(&impl->components)) {
        pair = ComponentOf(impl, componentNum)->selected;
    }
    if (pair == nullptr) {
        // Sending passes its name and gets the log entry. The socket and connection getters pass
        // NULL, since having no pair yet is an ordinary answer for them.
        if (operation != nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Ice media stream %p, instance %zu component %lu: %s invoked when no selected pair",
                          static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<unsigned long>(componentNum), operation);
        }
        return nullptr;
    }
    ZEL_ASSERT(TypeOf(pair->localCandidate) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
    return pair;
}

} // namespace

namespace zel {

// Only empty components are ever copied (when an instance is built): candidates, checks and the
// selected pair belong to one component for good.
struct ZelIceComponentTraits {
    using Type = ZelIceComponent;
    static bool Copy(ZelIceComponent *slot, const ZelIceComponent *src)
    {
        const ZelIceLocalCandidateList *l = &src->localCandidateList;
        // A filled component must not be copied: two components would then hold the same records,
        // and Destroy would free them twice.
        ZEL_ASSERT_TEXT(src->selected == nullptr && src->numChecksSelected == 0 &&
                            ZelVector_ZelIceLocalCandidatePtrEmpty(&l->candidates) &&
                            ZelVector_ZelIceLocalCandidatePtrEmpty(&l->closedCandidates),
                        "component lists empty", "ZelIceComponentConstructCopy", ZEL_MODULE);
        ZEL_ASSERT_TEXT(ZelVector_ZelIceRemoteCandidatePtrEmpty(&src->remoteCandidateList.candidates) &&
                            ZelVector_ZelIceCandidatePairPtrEmpty(&src->checkList.checks),
                        "component lists empty", "ZelIceComponentConstructCopy", ZEL_MODULE);
        *slot = *src;
        // The assignment above also copied the raw vector fields. They are constructed anew so
        // that slot and source do not share storage.
        ConstructEmptyLists(slot, l->candidates.allocator);
        return true;
    }
    // x and src must be different components, as x is torn down before src is read.
    static bool Assign(ZelIceComponent *x, const ZelIceComponent *src)
    {
        Destroy(x);
        return Copy(x, src);
    }
    // Frees the records directly, without state changes or the session lock, so nothing else may
    // still reach the component.
    static void Destroy(ZelIceComponent *x)
    {
        // Pending pairs, valid pairs and pairs first, then remote and local candidates, which they
        // point at.
        for (ZelSizeT i = 0; i < ZelVector_ZelIcePendingPairPtrSize(&x->pendingList); ++i) {
            DestroyPendingPair(*ZelVector_ZelIcePendingPairPtrAt(&x->pendingList, i), x->pendingList.allocator);
        }
        ZelVector_ZelIcePendingPairPtrDestruct(&x->pendingList);
        for (ZelSizeT i = 0; i < ZelVector_ZelIceValidPairPtrSize(&x->validList.checks); ++i) {
            ZelAllocatorDeallocate(x->validList.checks.allocator, *ZelVector_ZelIceValidPairPtrAt(&x->validList.checks, i),
                                   sizeof(ZelIceValidPair));
        }
        ZelVector_ZelIceValidPairPtrDestruct(&x->validList.checks);
        // CloseComponent moves pairs to the closed list without freeing them, so both lists are
        // walked.
        for (ZelVector_ZelIceCandidatePairPtr *v : {&x->checkList.closedChecks, &x->checkList.checks}) {
            for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
                ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
                ZelTimerDestruct(&p->keepaliveTimer);
                if (p->haveFramer) ZelRtpStreamFramerDestruct(&p->framer);
                // The transaction ID is constructed only while a request is outstanding, and the
                // type tells that. The framer depends on its own flag in the same way.
                if (p->requestInfo.type != ZEL_ICE_STUN_NoRequest) ZelDataBufferDestruct(&p->requestInfo.transactionId);
                ZelAllocatorDeallocate(v->allocator, p, sizeof(ZelIceCandidatePair));
            }
            ZelVector_ZelIceCandidatePairPtrDestruct(v);
        }
        for (ZelVector_ZelIceRemoteCandidatePtr *v : {&x->remoteCandidateList.closedCandidates, &x->remoteCandidateList.candidates}) {
            for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(v); ++i) {
                DestroyRemoteCandidate(*ZelVector_ZelIceRemoteCandidatePtrAt(v, i), v->allocator);
            }
            ZelVector_ZelIceRemoteCandidatePtrDestruct(v);
        }
        ZelIceLocalCandidateList *l = &x->localCandidateList;
        // Closed candidates go first: a closed server-reflexive one may have its base still in the
        // open list, when the selected pair kept that base.
        for (ZelVector_ZelIceLocalCandidatePtr *v : {&l->closedCandidates, &l->candidates}) {
            // Later candidates lean on earlier ones (a server-reflexive one on its base): last first.
            for (ZelSizeT i = ZelVector_ZelIceLocalCandidatePtrSize(v); i-- > 0;) {
                DestroyLocalCandidate(*ZelVector_ZelIceLocalCandidatePtrAt(v, i), v->allocator);
            }
            ZelVector_ZelIceLocalCandidatePtrDestruct(v);
        }
    }
};

} // namespace zel

// The pointer vectors do not free the records they point at. That is why a record can move from an
// open list to a closed one, and why ZelIceComponentTraits::Destroy walks the lists itself.
ZEL_VECTOR_DEFINE_PLAIN(ZelIceLocalCandidatePtr, "Ice/ZelIceMediaStream")

ZEL_VECTOR_DEFINE_PLAIN(ZelIceRemoteCandidatePtr, "Ice/ZelIceMediaStream")

ZEL_VECTOR_DEFINE_PLAIN(ZelIceCandidatePairPtr, "Ice/ZelIceMediaStream")

ZEL_VECTOR_DEFINE_PLAIN(ZelIceValidPairPtr, "Ice/ZelIceMediaStream")

ZEL_VECTOR_DEFINE_PLAIN(ZelIcePendingPairPtr, "Ice/ZelIceMediaStream")

ZEL_VECTOR_DEFINE(ZelIceComponent, ::zel::ZelIceComponentTraits, "Ice/ZelIceMediaStream")

namespace zel {

// Instance handles: a copy only counts a reference and never fails.
struct ZelIceMediaStreamInstanceTraits {
    using Type = ZelIceMediaStreamInstance;
    static bool Copy(ZelIceMediaStreamInstance *slot, const ZelIceMediaStreamInstance *src)
    {
        return ZelSharedPtrConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelIceMediaStreamInstance *x, const ZelIceMediaStreamInstance *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    // Gives back the entry's reference; if it was the last, the instance goes with it.
    static void Destroy(ZelIceMediaStreamInstance *x) { ZelSharedPtrDestruct(x); }
};

} // namespace zel

ZEL_VECTOR_DEFINE(ZelIceMediaStreamInstance, ::zel::ZelIceMediaStreamInstanceTraits, "Ice/ZelIceMediaStream")

namespace zel::icestream {

// Frees the record but not its place in a list, which is up to the caller. The allocator must be
// the one the record came from.
void DestroyPendingPair(ZelIcePendingPair *p, ZelAllocator *allocator)
{
    ZelStringDestruct(&p->remoteUfrag);
    ZelTransportAddressDestruct(&p->source);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}

// A record holds one request at a time, and its type also says whether transactionId is
// constructed. The ID is kept here because the sender destructs the message right after sending.
void BeginRequest(ZelIceRequestInfo *info, ZelIceStunRequestType type, const ZelStunMessage *msg)
{
    ZEL_ASSERT(info->type == ZEL_ICE_STUN_NoRequest, ZEL_MODULE);
    info->type = type;
    ZelDataBufferConstructCopy(&info->transactionId, &msg->transactionId); // counts a reference: never fails
}

// May be called twice or without a request, so error paths need not know how far the sending got.
void EndRequest(ZelIceRequestInfo *info)
{
    if (info->type == ZEL_ICE_STUN_NoRequest) return;
    info->type = ZEL_ICE_STUN_NoRequest;
    ZelDataBufferDestruct(&info->transactionId);
}

// Hands the transaction ID of an outstanding request to the caller, who must destruct it, and
// frees the record. Without a request id is left untouched, so the caller has to be able to tell
// that case.
void TakeRequest(ZelIceRequestInfo *info, ZelDataBuffer *id)
{
    if (info->type == ZEL_ICE_STUN_NoRequest) return;
    ZelDataBufferConstructCopy(id, &info->transactionId);
    EndRequest(info);
}

// Returns a borrowed pointer, good only as long as some handle holds the instance.
ZelIceMediaStreamInstanceImpl *Impl(const ZelIceMediaStreamInstance *instance)
{
    return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(instance));
}

// A handle given by the caller wins, but one that belongs to another stream yields NULL. Without a
// handle the completed instance comes before the active one, so during a restart the queries
// describe the instance that still carries the media.
ZelIceMediaStreamInstanceImpl *PickInstance(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance)
{
    if (instance != nullptr && !ZelSharedPtrIsEmpty(instance)) {
        ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
        return impl->stream == stream ? impl : nullptr;
    }
    if (!ZelSharedPtrIsEmpty(&stream->completedInstance)) return Impl(&stream->completedInstance);
    return Impl(&stream->activeInstance);
}

// Ends what is still running in an instance: timers, pairs, local candidates, its place on the
// lingering list and both phases. Callbacks of phases in progress are collected under the lock and
// called at the end.
void CloseOutstandingInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *instance)
{
    ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
    // The timers are stopped before the session lock is taken, since their expiry functions take
    // the same lock.
    ZelTimerStop(&impl->nominationTimer);
    ZelTimerStop(&impl->cleanupTimer);
    ZelTimerStop(&impl->lingerTimer);
    ZelTimerStop(&impl->releaseTimer);
    ZelIceMediaStreamAddressGatheringProgressCallback progress = nullptr;
    void *progressData = nullptr;
    ZelIceMediaStreamConnectivityCheckingCompleteCallback complete = nullptr;
    void *completeData = nullptr;
    {
        SessionLock lock(stream);
        // Stopping the pairs also lets go of the selected one.
        for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
            const ZelVector_ZelIceCandidatePairPtr *v = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList.checks;
            for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(v); ++k) {
                ChangeCheckState(impl, *ZelVector_ZelIceCandidatePairPtrAt(v, k), ZEL_ICE_CHECK_InvalidState);
            }
            // CloseComponent and the getters rely on this pointer, so a pair that has been stopped
            // must not remain selected.
            ZEL_ASSERT(ZelVector_ZelIceComponentAt(&impl->components, i)->selected == nullptr, ZEL_MODULE);
        }
        CloseLocalCandidates(impl);
        if (impl->lingering) {
            ZelVector_ZelIceMediaStreamInstance *v = &stream->lingeringInstances;
            for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamInstanceSize(v); ++i) {
                // Erasing drops the list's own reference. The caller's handle must therefore be a
                // separate one and not this entry, or the instance could vanish during the call;
                // LingerTimerExpiry and ZelIceMediaStreamStop both pass copies.
                if (ZelVector_ZelIceMediaStreamInstanceAt(v, i)->ref == instance->ref) {
                    ZelVector_ZelIceMediaStreamInstanceErase(v, ZelVector_ZelIceMediaStreamInstanceAt(v, i));
                    break;
                }
            }
        }
        impl->lingering = false;
        if (impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                          "Closing outstanding instance state for ICE stream %p instance %zu: terminating address gathering",
                          static_cast<void *>(stream), ZelSizeT(impl->index));
            // Taking the pointer and clearing the field makes the callback run once only, and
            // leaves NULL for the assertion in DestroyInstance.
            progress = impl->addressGatheringProgressCallback;
            progressData = impl->addressGatheringProgressData;
            impl->addressGatheringProgressCallback = nullptr;
            impl->addressGatheringProgressData = nullptr;
            impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
            complete = impl->connectivityCheckingCompleteCallback;
            completeData = impl->connectivityCheckingCompleteData;
            impl->connectivityCheckingCompleteCallback = nullptr;
            impl->connectivityCheckingCompleteData = nullptr;
            // Marked complete under the lock, so a checking step that gets the lock later starts
            // no further check.
            impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
    }
    // Called with the lock released, as the application may call back into functions of the stream
    // that take it. Checking that was cut short is reported with false.
    if (progress != nullptr) progress(stream, true, false, instance, progressData);
    if (complete != nullptr) complete(stream, false, instance, completeData);
}

// Takes over only the number of components and their precedence; credentials and STUN servers come
// from the session. The count is the vector's size, so if 2 components were reduced to 1 by
// SetNumComponents, the new instance has 2 again. The session lock must be held.
ZelIceMediaStreamInstance *CreateInstanceFrom(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *old,
                                              ZelIceMediaStreamInstance *out)
{
    const ZelUint n = ZelUint(ZelVector_ZelIceComponentSize(&old->components));
    if (CreateInstance(stream, ZelIceMultimediaSessionGetImpl(&stream->session), n, out) == nullptr) return nullptr;
    ZelIceMediaStreamInstanceImpl *impl = Impl(out);
    for (ZelUint i = 0; i < n; ++i) {
        const ZelIceComponent *from = ZelVector_ZelIceComponentAt(&old->components, i);
        ZelIceComponent *to = ZelVector_ZelIceComponentAt(&impl->components, i);
        to->precedence = from->precedence;
        to->precedenceSet = from->precedenceSet;
    }
    return out;
}

// Puts a fresh instance in place of an active one that has started gathering or has completed. One
// still in its startup phase is kept as it is. The caller holds the session lock, and calls the
// callbacks handed over in restart after releasing it.
bool RestartActiveInstance(ZelIceMediaStream *stream, Restart *restart)
{
    ZelIceMediaStreamInstanceImpl *active = Impl(&stream->activeInstance);
    if (stream->completedInstance.ref == stream->activeInstance.ref) {
        // The completed instance keeps carrying the media while the new one gathers.
        ZelIceMediaStreamInstance fresh;
        ZelSharedPtrConstructEmpty(&fresh);
        // Renewal has to come first: CreateInstance copies the session's credentials, and ICE
        // recognises a restart by the changed ones.
        if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
            CreateInstanceFrom(stream, active, &fresh) == nullptr) {
            return false;
        }
        // This does not free the instance, since completedInstance holds it as well. The
        // assignment below moves the reference out of fresh, which must not be destructed
        // afterwards.
        ZelSharedPtrDestruct(&stream->activeInstance);
        stream->activeInstance = fresh;
        active = Impl(&stream->activeInstance);
    }
    // After the branch above the active instance is fresh and in startup, so this part is skipped.
    // It handles an instance replaced before it completed.
    if (active->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
        ZelIceMediaStreamInstance fresh;
        ZelSharedPtrConstructEmpty(&fresh);
        // Putting the old instance on the lingering list is the last step that can fail, so on
        // failure the active instance and its callbacks are as before.
        if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
            CreateInstanceFrom(stream, active, &fresh) == nullptr ||
            !ZelVector_ZelIceMediaStreamInstancePushBack(&stream->lingeringInstances, &stream->activeInstance)) {
            if (!ZelSharedPtrIsEmpty(&fresh)) ZelSharedPtrDestruct(&fresh);
            return false;
        }
        // The same handover as in CloseOutstandingInstanceState, except that the callbacks go to
        // the caller through restart.
        if (active->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
            restart->progress = active->addressGatheringProgressCallback;
            restart->progressData = active->addressGatheringProgressData;
            active->addressGatheringProgressCallback = nullptr;
            active->addressGatheringProgressData = nullptr;
            active->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
        if (active->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
            restart->complete = active->connectivityCheckingCompleteCallback;
            restart->completeData = active->connectivityCheckingCompleteData;
            active->connectivityCheckingCompleteCallback = nullptr;
            active->connectivityCheckingCompleteData = nullptr;
            active->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
        active->lingering = true;
        // The caller must have constructed restart->old, if only as empty, because its former
        // content is released here.
        ZelSharedPtrDestruct(&restart->old);
        ZelSharedPtrConstructCopy(&restart->old, &stream->activeInstance); // the lingering list holds its own
        ZelSharedPtrDestruct(&stream->activeInstance);
        stream->activeInstance = fresh;
    }
    ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Local initiated an ICE-restart on stream %p; new instance: %zu, new local ufrag: %s.",
                 static_cast<void *>(stream), ZelSizeT(Impl(&stream->activeInstance)->index),
                 ZelStringCStr(&ZelIceMultimediaSessionGetImpl(&stream->session)->localUfrag));
    return true;
}

} // namespace zel::icestream

extern "C" {

// Builds the stream with its first instance and registers it with the session. On failure NULL is
// returned, and what had been built is destructed again.
ZelIceMediaStream *ZelIceMediaStreamConstruct(ZelIceMediaStream *stream, ZelUint numComponents,
                                              ZelIceMultimediaSession *session,
                                              const ZelVector_ZelTransportAddress *interfaces,
                                              ZelIceMediaStreamActivityCallback activityCallback,
                                              ZelIceMediaStreamPacketReceivedCallback packetCallback,
                                              ZelIceMediaStreamComponentClosedCallback componentClosedCallback,
                                              void *userData, ZelAllocator *allocator)
{
    if (numComponents == 0) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Zero components when constructing ICE media stream");
        return nullptr;
    }
    if (interfaces == nullptr || ZelVector_ZelTransportAddressEmpty(interfaces)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Zero interfaces when constructing ICE media stream");
        return nullptr;
    }
    ZEL_ASSERT_TEXT(session != nullptr && !ZelSharedPtrIsEmpty(session), "session != NULL", __func__, ZEL_MODULE);
    ZelIceMultimediaSessionImpl *sessionImpl = ZelIceMultimediaSessionGetImpl(session);
    // The lock is taken from the session argument, because the stream's own session handle is not
    // set yet.
    SessionLock lock(sessionImpl);
    std::memset(static_cast<void *>(stream), 0, sizeof *stream);
    stream->allocator = allocator;
    if (ZelVector_ZelTransportAddressConstructCopy(&stream->interfaces, interfaces) == nullptr) return nullptr;
    stream->nextInstanceIndex = 1;
    stream->streamIdx = kNoIndex;
    stream->activityCallback = activityCallback != nullptr ? activityCallback : NoActivity;
    stream->packetReceivedCallback = packetCallback;
    stream->componentClosedCallback = componentClosedCallback;
    stream->userData = userData;
    ZelSharedPtrConstructEmpty(&stream->completedInstance);
    ZelSharedPtrConstructEmpty(&stream->session);
    ZelVector_ZelIceMediaStreamInstanceConstruct(&stream->lingeringInstances, allocator);
    if (CreateInstance(stream, sessionImpl, numComponents, &stream->activeInstance) == nullptr) {
        ZelVector_ZelTransportAddressDestruct(&stream->interfaces);
        return nullptr;
    }
    // Registration comes last, so the session does not learn of a stream whose instance could not
    // be created.
    if (!ZelIceMultimediaSessionAddMediaStream(session, stream)) {
        ZelSharedPtrDestruct(&stream->activeInstance);
        ZelVector_ZelTransportAddressDestruct(&stream->interfaces);
        return nullptr;
    }
    return stream;
}

// Stops all instances in three rounds: first the guards, so that no new callback enters; then the
// running work; then the closed state. The stream keeps its active instance, but with a stopped
// guard, so it takes a reset to go on.
void ZelIceMediaStreamStop(ZelIceMediaStream *stream)
{
    {
        Collected instances(stream);
        // Collected has released the session lock by now. Callbacks inside the guard take that
        // lock, so the guards are stopped without it.
        for (ZelIceMediaStreamInstance &h : instances.handles) ZelCallbackGuardStop(&Impl(&h)->callbackGuard);
    }
    // Collected anew, since a callback that was still running may have changed the set of
    // instances.
    Collected instances(stream);
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&stream->session, stream, false);
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, false);
    ZelIceMultimediaSessionSetStreamCheckingStarted(&stream->session, stream, false);
    // The copied handles keep lingering instances alive here, although this call takes them off
    // the stream's list.
    for (ZelIceMediaStreamInstance &h : instances.handles) CloseOutstandingInstanceState(stream, &h);
    for (ZelIceMediaStreamInstance &h : instances.handles) DestroyClosedInstanceState(stream, Impl(&h));
}

// Stopping first clears the callbacks and the lingering flags that DestroyInstance asserts on. The
// session handle is dropped only after the stream has been removed through it.
void ZelIceMediaStreamDestruct(ZelIceMediaStream *stream)
{
    ZelIceMediaStreamStop(stream);
    ZelIceMultimediaSessionRemoveMediaStream(&stream->session, stream);
    ZelSharedPtrDestruct(&stream->session);
    ZelVector_ZelIceMediaStreamInstanceDestruct(&stream->lingeringInstances);
    ZelSharedPtrDestruct(&stream->completedInstance);
    ZelSharedPtrDestruct(&stream->activeInstance);
    ZelVector_ZelTransportAddressDestruct(&stream->interfaces);
}

// Stops the stream and starts over with a fresh active instance and no completed one. If the new
// instance cannot be created, the result is false and the stream stays stopped with its old
// instances.
ZelBool ZelIceMediaStreamReset(ZelIceMediaStream *stream)
{
    ZelIceMediaStreamStop(stream);
    ZelIceMediaStreamInstance fresh;
    ZelIceMediaStreamInstance old;
    ZelIceMediaStreamInstance completed;
    {
        SessionLock lock(stream);
        if (CreateInstanceFrom(stream, Impl(&stream->activeInstance), &fresh) == nullptr) return false;
        // These plain assignments move references without counting them. The completed handle is
        // therefore made empty by construction, not by destruction, leaving one owner for each
        // reference.
        old = stream->activeInstance;
        stream->activeInstance = fresh;
        completed = stream->completedInstance;
        ZelSharedPtrConstructEmpty(&stream->completedInstance);
    }
    // The old instances go outside the lock: their records close sockets.
    ZelSharedPtrDestruct(&completed);
    ZelSharedPtrDestruct(&old);
    return true;
}

// Returns the number of components the active instance was built with, even if SetNumComponents
// has lowered the number in use.
ZelUint ZelIceMediaStreamGetNumComponents(ZelIceMediaStream *stream)
{
    SessionLock lock(stream);
    return ZelUint(ZelVector_ZelIceComponentSize(&Impl(&stream->activeInstance)->components));
}

// Sets how many components take part, without resizing the vector. An instance built with 2 can go
// to 1 and back to 2, while 0 and 3 are refused. Once checking has started, only the current
// number is accepted.
ZelBool ZelIceMediaStreamSetNumComponents(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance,
                                          ZelUint n)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr) return false;
    if (n == impl->numComponents) return true;
    if (n < 1 || n > ZelVector_ZelIceComponentSize(&impl->components) ||
        impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
        return false;
    }
    impl->numComponents = n;
    return true;
}

// Reads the credentials from the instance, since those of the session may have been renewed by a
// restart. The flag is set to false on success and left alone on failure.
ZelBool ZelIceMediaStreamGetLocalCredentials(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance,
                                             ZelString *ufrag, ZelString *password, ZelBool *flag)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr) return false;
    if (ZelStringAssign(ufrag, &impl->localUfrag) == nullptr || ZelStringAssign(password, &impl->localPassword) == nullptr) {
        return false;
    }
    *flag = false;
    return true;
}

// A handle of another stream gives false, the same as a state that has not arrived.
ZelBool ZelIceMediaStreamGotRemoteIceState(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    return impl != nullptr && impl->gotRemoteIceState;
}

ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                 const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out)
{
    // Local addresses are asked for with the relayed rewrite on, remote ones with it off.
    return GetSelectedAddress(stream, componentNum, instance, false, Which::ValidLocal, true, out);
}

ZelBool ZelIceMediaStreamGetSelectedBaseLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                     const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, instance, false, Which::BaseLocal, true, out);
}

ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                  const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, instance, false, Which::ValidRemote, false, out);
}

ZelBool ZelIceMediaStreamGetSelectedBaseRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                      const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, instance, false, Which::BaseRemote, false, out);
}

// Asks the active instance even when a completed one exists, so after a restart it returns false
// until the new instance has selected a pair. The address keeps its type, without the relayed
// rewrite.
ZelBool ZelIceMediaStreamGetActiveSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, nullptr, true, Which::ValidLocal, false, out);
}

ZelBool ZelIceMediaStreamGetActiveSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, nullptr, true, Which::ValidRemote, false, out);
}

// Needs no lock: the index is written once, before CreateInstance returns the handle.
ZelUint ZelIceMediaStreamInstanceGetIndex(const ZelIceMediaStreamInstance *instance)
{
    if (instance == nullptr || ZelSharedPtrIsEmpty(instance)) return kNoIndex;
    return Impl(instance)->index;
}

ZelUint ZelIceMediaStreamGetInstanceNumber(ZelIceMediaStream *stream)
{
    SessionLock lock(stream);
    // Without a handle PickInstance falls back to the active instance, which a constructed stream
    // has, so the result is not tested.
    return PickInstance(stream, nullptr)->index;
}

// Applies the precedence to the active instance and also to a separate completed one, which still
// carries media during a restart. Success on either is enough. A component number out of range is
// a caller's error and asserted.
ZelBool ZelIceMediaStreamSetComponentPrecedence(ZelIceMediaStream *stream, ZelUint componentNum, ZelInt32 precedence)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *active = Impl(&stream->activeInstance);
    ZEL_ASSERT(componentNum != 0 && componentNum <= ZelVector_ZelIceComponentSize(&active->components), ZEL_MODULE);
    bool result = DoSetComponentPrecedence(ComponentOf(active, componentNum), precedence);
    if (!ZelSharedPtrIsEmpty(&stream->completedInstance) && stream->completedInstance.ref != stream->activeInstance.ref) {
        if (DoSetComponentPrecedence(ComponentOf(Impl(&stream->completedInstance), componentNum), precedence)) result = true;
    }
    return result;
}

// Sends on the selected pair of the completed instance. The lock is held throughout, so the pair
// cannot be closed between lookup and sending.
ZelBool ZelIceMediaStreamSend(ZelIceMediaStream *stream, ZelUint componentNum, const void *bytes, ZelUint length)
{
    SessionLock lock(stream);
    ZelIceCandidatePair *pair = SelectedForSending(stream, componentNum, "send");
    if (pair == nullptr || !ZelStunEndpointSendPacket(&pair->localCandidate->host.endpoint, bytes, length, pair->remotePeerConnection)) {
        return false;
    }
    // Set only after a successful send; a failed one must not hold back the next keepalive
    // indication.
    pair->sentSinceKeepalive = true;
    return true;
}

// The counterpart of ZelIceMediaStreamSend for a packet spread over several buffers, with the same
// effect on the keepalive.
ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream *stream, ZelUint componentNum, const ZelGatherBuffer *buffers,
                                 ZelUint bufferCount)
{
    SessionLock lock(stream);
    ZelIceCandidatePair *pair = SelectedForSending(stream, componentNum, "sendmsg");
    if (pair == nullptr ||
        !ZelStunEndpointSendPacketMsg(&pair->localCandidate->host.endpoint, buffers, bufferCount, pair->remotePeerConnection)) {
        return false;
    }
    pair->sentSinceKeepalive = true;
    return true;
}

// The pointer is borrowed and the lock is gone on return, so it is good only while the pair stays
// open.
ZelTransportSocket *ZelIceMediaStreamGetSocket(ZelIceMediaStream *stream, ZelUint componentNum)
{
    SessionLock lock(stream);
    ZelIceCandidatePair *pair = SelectedForSending(stream, componentNum, nullptr);
    return pair != nullptr ? pair->localCandidate->host.transportSocket : nullptr;
}

ZelTransportConnection *ZelIceMediaStreamGetConnection(ZelIceMediaStream *stream, ZelUint componentNum)
{
    SessionLock lock(stream);
    ZelIceCandidatePair *pair = SelectedForSending(stream, componentNum, nullptr);
    // A selected pair may be without a peer connection, so that is tested as well.
    return pair != nullptr && pair->remotePeerConnection != nullptr ? pair->remotePeerConnection->connection : nullptr;
}

ZelBool ZelIceMediaStreamGetActiveInstance(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *out)
{
    // out must be constructed and empty. A handle that already holds a reference is refused and
    // left as it was; on success the caller has a reference to release.
    if (out == nullptr || !ZelSharedPtrIsEmpty(out)) return false;
    SessionLock lock(stream);
    ZelSharedPtrAssign(out, &stream->activeInstance);
    return true;
}

ZelIceMediaStreamPhaseState ZelIceMediaStreamGetAddressGatheringState(ZelIceMediaStream *stream,
                                                                      const ZelIceMediaStreamInstance *instance)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    // PickInstance gives NULL for a handle of another stream, which is answered with the value 3.
    return impl != nullptr ? impl->addressGatheringState : ZelIceMediaStreamPhaseState(3);
}

ZelIceMediaStreamPhaseState ZelIceMediaStreamGetConnectivityCheckingState(ZelIceMediaStream *stream,
                                                                          const ZelIceMediaStreamInstance *instance)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    return impl != nullptr ? impl->connectivityCheckingState : ZelIceMediaStreamPhaseState(3);
}

// One server-reflexive request per tick of timer A.
void ZelIceMediaStreamDoGatheringStep(ZelIceMediaStream *stream)
{
    // A restart may replace the active instance as soon as the lock is released. This copy keeps
    // the one being worked on alive until the end of the step.
    ZelIceMediaStreamInstance active;
    {
        SessionLock lock(stream);
        ZelSharedPtrConstructCopy(&active, &stream->activeInstance);
    }
    ZelIceMediaStreamInstanceImpl *impl = Impl(&active);
    if (ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        {
            SessionLock lock(stream);
            // The phase is tested under the lock, since the instance may have been restarted or
            // closed after the handle was copied.
            if (impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) StartServerReflexiveCandidate(impl);
        }
        // Called without the session lock, and also on ticks that sent nothing, so progress does
        // not depend on a new request.
        CheckGatherProgress(stream, &active, false);
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&active);
}

// One tick of checking on the active instance, built like the gathering step: copy the handle,
// enter the guard, work under the lock, then test for completion without it.
void ZelIceMediaStreamDoCheckingStep(ZelIceMediaStream *stream)
{
    ZelIceMediaStreamInstance active;
    {
        SessionLock lock(stream);
        ZelSharedPtrConstructCopy(&active, &stream->activeInstance);
    }
    ZelIceMediaStreamInstanceImpl *impl = Impl(&active);
    if (ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        {
            SessionLock lock(stream);
            if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                // Pending connects that ran out of time are dealt with before the next pair is
                // chosen. At most one check starts per tick, which paces them.
                ExpirePendingConnects(stream, impl);
                if (ZelIceCandidatePair *pair = NextCheck(stream, impl)) StartConnectivityCheck(stream, impl, pair, true);
            }
        }
        // Runs even if no pair was due, because checking can also end through results or timeouts
        // since the last tick.
        CheckConnectivityComplete(stream, &active);
        // The guard is inside the instance, so it is left before the copied handle is given up.
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&active);
}

} // extern "C"
