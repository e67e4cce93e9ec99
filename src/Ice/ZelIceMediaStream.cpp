#include "Ice/ZelIceMediaStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Ice/ZelIceModule.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelSocketEngine.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_MODULE "Ice/ZelIceMediaStream"

namespace {
void DestroyLocalCandidate(ZelIceLocalCandidate *c, ZelAllocator *allocator);
std::string AddressText(const ZelIceLocalCandidate *c);
void DestroyRemoteCandidate(ZelIceRemoteCandidate *c, ZelAllocator *allocator);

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

void DestroyPendingPair(ZelIcePendingPair *p, ZelAllocator *allocator)
{
    ZelStringDestruct(&p->remoteUfrag);
    ZelTransportAddressDestruct(&p->source);
    ZelAllocatorDeallocate(allocator, p, sizeof *p);
}
}

namespace zel {
// Only empty components are ever copied (when an instance is built): candidates, checks and the
// selected pair belong to one component for good.
struct ZelIceComponentTraits {
    using Type = ZelIceComponent;
    static bool Copy(ZelIceComponent *slot, const ZelIceComponent *src)
    {
        const ZelIceLocalCandidateList *l = &src->localCandidateList;
        ZEL_ASSERT_TEXT(src->selected == nullptr && src->numChecksSelected == 0 &&
                            ZelVector_ZelIceLocalCandidatePtrEmpty(&l->candidates) &&
                            ZelVector_ZelIceLocalCandidatePtrEmpty(&l->closedCandidates),
                        "component lists empty", "ZelIceComponentConstructCopy", ZEL_MODULE);
        ZEL_ASSERT_TEXT(ZelVector_ZelIceRemoteCandidatePtrEmpty(&src->remoteCandidateList.candidates) &&
                            ZelVector_ZelIceCandidatePairPtrEmpty(&src->checkList.checks),
                        "component lists empty", "ZelIceComponentConstructCopy", ZEL_MODULE);
        *slot = *src;
        ConstructEmptyLists(slot, l->candidates.allocator);
        return true;
    }
    static bool Assign(ZelIceComponent *x, const ZelIceComponent *src)
    {
        Destroy(x);
        return Copy(x, src);
    }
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
        for (ZelVector_ZelIceCandidatePairPtr *v : {&x->checkList.closedChecks, &x->checkList.checks}) {
            for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
                ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
                ZelTimerDestruct(&p->keepaliveTimer);
                if (p->haveFramer) ZelRtpStreamFramerDestruct(&p->framer);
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
    static void Destroy(ZelIceMediaStreamInstance *x) { ZelSharedPtrDestruct(x); }
};
} // namespace zel

ZEL_VECTOR_DEFINE(ZelIceMediaStreamInstance, ::zel::ZelIceMediaStreamInstanceTraits, "Ice/ZelIceMediaStream")

namespace {

constexpr ZelUint kNoIndex = ~ZelUint(0);

// A request goes out: its kind and a view of its transaction id, by which it can be stopped.
void BeginRequest(ZelIceRequestInfo *info, ZelIceStunRequestType type, const ZelStunMessage *msg)
{
    ZEL_ASSERT(info->type == ZEL_ICE_STUN_NoRequest, ZEL_MODULE);
    info->type = type;
    ZelDataBufferConstructCopy(&info->transactionId, &msg->transactionId); // counts a reference: never fails
}

// The request is over (answered, failed, stopped or never sent).
void EndRequest(ZelIceRequestInfo *info)
{
    if (info->type == ZEL_ICE_STUN_NoRequest) return;
    info->type = ZEL_ICE_STUN_NoRequest;
    ZelDataBufferDestruct(&info->transactionId);
}

// A closed record's request goes to whoever stops it: the record holds none afterwards, and the
// report of the stop (or of any other end) finds nothing to act on. *id stays empty without one.
void TakeRequest(ZelIceRequestInfo *info, ZelDataBuffer *id)
{
    if (info->type == ZEL_ICE_STUN_NoRequest) return;
    ZelDataBufferConstructCopy(id, &info->transactionId);
    EndRequest(info);
}

class SessionLock {
public:
    explicit SessionLock(ZelIceMediaStream *stream)
        : mutex_(&ZelIceMultimediaSessionGetImpl(&stream->session)->mutex)
    {
        ZelMutexLock(mutex_);
    }
    explicit SessionLock(ZelIceMultimediaSessionImpl *impl) : mutex_(&impl->mutex) { ZelMutexLock(mutex_); }
    ~SessionLock() { ZelMutexUnlock(mutex_); }
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

private:
    ZelMutex *mutex_;
};

void NoActivity(ZelIceMediaStream *, ZelUint, ZelTime) {}

ZelIceMediaStreamInstanceImpl *Impl(const ZelIceMediaStreamInstance *instance)
{
    return static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(instance));
}

// A callback's entry into an instance: a strong reference from the weak one its candidate keeps
// (the instance is alive while its sockets and timers can call) and its callback guard entered;
// false when the instance is gone or stopping. Leaves the guard, then lets go, on the way out.
class InstanceCall {
public:
    explicit InstanceCall(ZelWeakPtr_ZelIceMediaStreamInstanceImpl *weak)
    {
        if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(weak, &strong) == nullptr) return;
        if (ZelCallbackGuardEnterCallback(&impl()->callbackGuard)) {
            entered_ = true;
            return;
        }
        ZelSharedPtrDestruct(&strong);
    }
    ~InstanceCall()
    {
        if (!entered_) return;
        ZelCallbackGuardLeaveCallback(&impl()->callbackGuard);
        ZelSharedPtrDestruct(&strong);
    }
    InstanceCall(const InstanceCall &) = delete;
    InstanceCall &operator=(const InstanceCall &) = delete;
    explicit operator bool() const { return entered_; }
    ZelIceMediaStreamInstanceImpl *impl() const { return Impl(&strong); }

    ZelSharedPtr strong;

private:
    bool entered_ = false;
};

// The instance's timers; their data is the instance's weak reference.
ZelBool NominationTimerExpiry(ZelTimer *, void *data);
ZelBool CleanupTimerExpiry(ZelTimer *, void *data);
ZelBool LingerTimerExpiry(ZelTimer *, void *data);

void DestroyInstance(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(object);
    ZEL_ASSERT(!impl->lingering, ZEL_MODULE);
    ZEL_ASSERT(impl->addressGatheringProgressCallback == nullptr, ZEL_MODULE);
    ZEL_ASSERT(impl->connectivityCheckingCompleteCallback == nullptr, ZEL_MODULE);
    ZelCallbackGuardStop(&impl->callbackGuard);
    ZelTimerDestruct(&impl->lingerTimer);
    ZelTimerDestruct(&impl->cleanupTimer);
    ZelTimerDestruct(&impl->nominationTimer);
    ZelCallbackGuardDestruct(&impl->callbackGuard);
    ZelStringDestruct(&impl->remotePassword);
    ZelStringDestruct(&impl->remoteUfrag);
    ZelStringDestruct(&impl->localPassword);
    ZelStringDestruct(&impl->localUfrag);
    ZelWeakPtr_ZelIceMediaStreamInstanceImplDestruct(&impl->weakSelf);
    ZelVector_ZelIceComponentDestruct(&impl->components);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// A new instance of n components, from the session's current credentials and STUN server.
// Runs under the session lock. NULL, nothing taken, on failure.
ZelIceMediaStreamInstance *CreateInstance(ZelIceMediaStream *stream, ZelIceMultimediaSessionImpl *session,
                                          ZelUint n, ZelIceMediaStreamInstance *out)
{
    ZelSharedPtrConstructEmpty(out);
    ZelAllocator *allocator = stream->allocator;
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelIceMediaStreamInstanceImpl)));
    if (impl == nullptr) return nullptr;
    std::memset(static_cast<void *>(impl), 0, sizeof *impl);
    impl->allocator = allocator;
    ZelIceComponent empty = {};
    ConstructEmptyLists(&empty, allocator);
    if (ZelVector_ZelIceComponentConstructN(&impl->components, n, &empty, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructEmpty(&impl->weakSelf);
    ZelStringConstructDefault(&impl->localUfrag, allocator);
    ZelStringConstructDefault(&impl->localPassword, allocator);
    ZelStringConstructDefault(&impl->remoteUfrag, allocator);
    ZelStringConstructDefault(&impl->remotePassword, allocator);
    ZelTimerConstruct(&impl->nominationTimer, NominationTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->cleanupTimer, CleanupTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->lingerTimer, LingerTimerExpiry, &impl->weakSelf, session->timerManager);
    if (ZelCallbackGuardConstruct(&impl->callbackGuard, allocator) == nullptr) {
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
    if (ZelStringAssign(&impl->localUfrag, &session->localUfrag) == nullptr ||
        ZelStringAssign(&impl->localPassword, &session->localPassword) == nullptr ||
        ZelSharedPtrConstruct(out, impl, allocator, DestroyInstance) == nullptr) {
        DestroyInstance(impl, allocator);
        return nullptr;
    }
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstruct(&impl->weakSelf, out);
    impl->index = stream->nextInstanceIndex++;
    return out;
}

// The instance an operation means: the given one when it belongs to the stream, the current
// one for an empty handle, NULL for an instance of another stream. Under the session lock.
ZelIceMediaStreamInstanceImpl *PickInstance(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance)
{
    if (instance != nullptr && !ZelSharedPtrIsEmpty(instance)) {
        ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
        return impl->stream == stream ? impl : nullptr;
    }
    if (!ZelSharedPtrIsEmpty(&stream->completedInstance)) return Impl(&stream->completedInstance);
    return Impl(&stream->activeInstance);
}

void CloseLocalCandidates(ZelIceMediaStreamInstanceImpl *impl);
void ChangeCheckState(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair, ZelIceCheckState state);
void DestroyClosedInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);

// Ends what an instance still has running: its timers stop, and phases in progress complete
// with failure through their callbacks (called without the lock).
void CloseOutstandingInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *instance)
{
    ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
    ZelTimerStop(&impl->nominationTimer);
    ZelTimerStop(&impl->cleanupTimer);
    ZelTimerStop(&impl->lingerTimer);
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
            ZEL_ASSERT(ZelVector_ZelIceComponentAt(&impl->components, i)->selected == nullptr, ZEL_MODULE);
        }
        CloseLocalCandidates(impl);
        if (impl->lingering) {
            ZelVector_ZelIceMediaStreamInstance *v = &stream->lingeringInstances;
            for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamInstanceSize(v); ++i) {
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
            impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
    }
    if (progress != nullptr) progress(stream, true, false, instance, progressData);
    if (complete != nullptr) complete(stream, false, instance, completeData);
}

// Strong handles to the stream's distinct instances, taken under the lock.
struct Collected {
    std::vector<ZelIceMediaStreamInstance> handles;
    Collected(ZelIceMediaStream *stream)
    {
        SessionLock lock(stream);
        for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamInstanceSize(&stream->lingeringInstances); ++i) {
            Add(ZelVector_ZelIceMediaStreamInstanceAt(&stream->lingeringInstances, i));
        }
        Add(&stream->activeInstance);
        if (stream->completedInstance.ref != stream->activeInstance.ref) Add(&stream->completedInstance);
    }
    ~Collected()
    {
        for (ZelIceMediaStreamInstance &h : handles) ZelSharedPtrDestruct(&h);
    }
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;
    void Add(const ZelIceMediaStreamInstance *h)
    {
        if (ZelSharedPtrIsEmpty(h)) return;
        handles.emplace_back();
        ZelSharedPtrConstructCopy(&handles.back(), h); // a copy only counts: never fails
    }
};

// A new instance replacing the old one of the stream: the same number of components, each
// keeping the IP precedence chosen for it. Session lock held.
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

// What a local restart takes from the instance it replaces, for after the lock.
struct Restart {
    ZelIceMediaStreamInstance old;
    ZelIceMediaStreamAddressGatheringProgressCallback progress = nullptr;
    void *progressData = nullptr;
    ZelIceMediaStreamConnectivityCheckingCompleteCallback complete = nullptr;
    void *completeData = nullptr;
    Restart() { ZelSharedPtrConstructEmpty(&old); }
    ~Restart() { ZelSharedPtrDestruct(&old); }
    Restart(const Restart &) = delete;
    Restart &operator=(const Restart &) = delete;
};

// A local ICE restart: a new active instance with fresh credentials; an active instance that
// already gathered lingers, its running phases ended. Session lock held.
bool RestartActiveInstance(ZelIceMediaStream *stream, Restart *restart)
{
    ZelIceMediaStreamInstanceImpl *active = Impl(&stream->activeInstance);
    if (stream->completedInstance.ref == stream->activeInstance.ref) {
        // The completed instance keeps carrying the media while the new one gathers.
        ZelIceMediaStreamInstance fresh;
        ZelSharedPtrConstructEmpty(&fresh);
        if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
            CreateInstanceFrom(stream, active, &fresh) == nullptr) {
            return false;
        }
        ZelSharedPtrDestruct(&stream->activeInstance);
        stream->activeInstance = fresh;
        active = Impl(&stream->activeInstance);
    }
    if (active->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
        ZelIceMediaStreamInstance fresh;
        ZelSharedPtrConstructEmpty(&fresh);
        if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
            CreateInstanceFrom(stream, active, &fresh) == nullptr ||
            !ZelVector_ZelIceMediaStreamInstancePushBack(&stream->lingeringInstances, &stream->activeInstance)) {
            if (!ZelSharedPtrIsEmpty(&fresh)) ZelSharedPtrDestruct(&fresh);
            return false;
        }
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

// ---- local candidates ----

void IceOnMessage(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection,
                  void *connectionUserData, void *requestUserData, const ZelSocketPacketInfo *info);
void IceOnRequestFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status, void *requestUserData);
void IceOnConnectComplete(ZelStunEndpoint *ep, ZelStunConnection *connection, void *connectionUserData, ZelBool success,
                          ZelSocketStatus status);
void *IceOnNewConnection(ZelStunEndpoint *ep, ZelStunConnection *connection);
void IceOnConnectionClosed(ZelStunEndpoint *ep, ZelStunConnection *connection, void *connectionUserData, ZelInt status);
void IceOnStartComplete(ZelStunEndpoint *ep, ZelBool success, ZelSocketStatus status);
void IceOnSocketClosed(ZelStunEndpoint *ep, ZelSocketStatus status);
void IceOnNonStun(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *connection, void *,
                  const ZelSocketPacketInfo *info);
bool ConstructCheckListForLocalCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                         ZelIceLocalCandidate *local, bool nat64Only);

// The candidate's STUN endpoint on its socket: every STUN message, packet and connection of the
// candidate goes through it, and its callbacks come to the instance with the candidate as data.
bool ConstructCandidateEndpoint(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c,
                                ZelTransport *t, ZelTransportSocket *socket)
{
    if (ZelStunEndpointConstruct(&c->host.endpoint, t, socket, true, ZelStringCStr(&impl->localPassword),
                                 ZelStringLength(&impl->localPassword), IceOnMessage, IceOnNonStun, IceOnRequestFailed,
                                 IceOnStartComplete, IceOnSocketClosed, IceOnNewConnection, IceOnConnectComplete,
                                 IceOnConnectionClosed, ZelIceMultimediaSessionGetImpl(&stream->session)->timerManager, c,
                                 impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN endpoint for ICE host candidate");
        return false;
    }
    c->host.haveEndpoint = true;
    return true;
}

bool IsRelaying(ZelTransport *t)
{
    return t->plugIn->IsRelayed != nullptr && t->plugIn->IsRelayed(t);
}

bool IsRemoteLearned(const ZelIceRemoteCandidate *c)
{
    return (c->flags & ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST) != 0;
}

ZelUint *StateCounter(ZelIceLocalCandidateList *l, ZelTransportAddressState state, ZelBool inProgress)
{
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) return &l->numCandidatesValid;
    if (state == ZEL_TRANSPORTADDRESS_STATE_Pending) return inProgress ? &l->numCandidatesInProgress : &l->numCandidatesWaiting;
    return nullptr;
}

ZelIceComponent *ComponentOf(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum)
{
    ZEL_ASSERT(componentNum != 0 && componentNum <= ZelVector_ZelIceComponentSize(&impl->components), ZEL_MODULE);
    return ZelVector_ZelIceComponentAt(&impl->components, componentNum - 1);
}

// The component's precedence, when one was chosen, on a socket or connection made for it.
void ApplyPrecedence(const ZelIceComponent *comp, ZelTransportSocket *socket)
{
    if (comp->precedenceSet && socket != nullptr && socket->plugIn->SetPrecedence != nullptr) {
        socket->plugIn->SetPrecedence(socket, comp->precedence);
    }
}

void ApplyPrecedence(const ZelIceComponent *comp, ZelStunConnection *connection)
{
    ZelTransportConnection *c = connection != nullptr ? connection->connection : nullptr;
    if (comp->precedenceSet && c != nullptr && c->plugIn->SetPrecedence != nullptr) c->plugIn->SetPrecedence(c, comp->precedence);
}

ZelTransportAddressType TypeOf(const ZelIceLocalCandidate *c)
{
    const ZelTransportAddressType *t = ZelTransportAddressGetType(&c->address);
    return t != nullptr ? *t : ZEL_TRANSPORTADDRESS_TYPE_Host;
}

ZelUint32 PriorityOf(const ZelIceLocalCandidate *c)
{
    const ZelUint32 *p = ZelTransportAddressGetPriority(&c->address);
    return p != nullptr ? *p : 0;
}

// The default candidate of a component: a server-reflexive one over a host one, else the one on
// the default interface, else the higher priority of one type.
void ApplyDefaultCandidateRule(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    ZelIceComponent *comp = ComponentOf(impl, c->componentNum);
    if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
        impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete || comp->selected != nullptr) {
        return;
    }
    ZelIceLocalCandidate *d = comp->localCandidateList.defaultCandidate;
    bool take = false;
    if (d == nullptr) {
        take = true;
    } else if (TypeOf(d) == ZEL_TRANSPORTADDRESS_TYPE_Host && TypeOf(c) == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) {
        take = true;
    } else if (TypeOf(d) == TypeOf(c)) {
        take = (c->onDefaultInterface && !d->onDefaultInterface) ||
               (c->onDefaultInterface == d->onDefaultInterface && PriorityOf(c) > PriorityOf(d));
    }
    if (!take) return;
    if (d != nullptr) ZelTransportAddressSetDefault(&d->address, false);
    ZelTransportAddressSetDefault(&c->address, true);
    comp->localCandidateList.defaultCandidate = c;
}

void ChangeLocalCandidateState(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c,
                               ZelTransportAddressState state, ZelBool inProgress)
{
    const ZelTransportAddressState old = ZelTransportAddressGetState(&c->address);
    if (old == state && c->inProgress == inProgress) return;
    ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
    if (ZelUint *from = StateCounter(l, old, c->inProgress)) {
        ZEL_ASSERT(*from > 0, ZEL_MODULE);
        --*from;
    }
    if (ZelUint *to = StateCounter(l, state, inProgress)) ++*to;
    ZelTransportAddressSetState(&c->address, state);
    c->inProgress = inProgress;
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) ApplyDefaultCandidateRule(impl, c);
}

void DestroyLocalCandidate(ZelIceLocalCandidate *c, ZelAllocator *allocator)
{
    if (c->host.nat64Request != nullptr) {
        ZelHostRequestCancel(c->host.nat64Request, nullptr); // no callback runs after it
        ZelHostRequestDestroy(c->host.nat64Request);
    }
    if (c->srflx.stunServerConnection != nullptr) {
        ZelStunEndpointCloseConnection(&c->srflx.base->host.endpoint, c->srflx.stunServerConnection);
    }
    EndRequest(&c->srflx.requestInfo);
    if (c->srflx.haveKeepaliveTimer) ZelTimerDestruct(&c->srflx.keepaliveTimer);
    if (c->host.haveEndpoint) {
        ZelStunEndpointStop(&c->host.endpoint);
        ZelStunEndpointDestruct(&c->host.endpoint);
    }
    if (c->host.transportSocket != nullptr) {
        // Destroying a socket waits for its callbacks; one that takes long holds up whoever closes.
        ZelTransport *t = c->address.transport;
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        t->plugIn->DestroySocket(t, c->host.transportSocket);
        const double ms = double(ZelTimeGetCurrentMonotonicTime() - start) / 1e6;
        const ZelString *f = ZelTransportAddressGetFoundation(&c->address);
        const char *name = t->plugIn->GetName != nullptr ? t->plugIn->GetName(t) : "";
        if (ms > 10.0) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Destruct of %s ICE host socket %s on %s took %f ms", name,
                          f != nullptr ? ZelStringCStr(f) : "[no foundation]", AddressText(c).c_str(), ms);
        } else {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Destruct of %s ICE host socket %s on %s took %f ms", name,
                          f != nullptr ? ZelStringCStr(f) : "[no foundation]", AddressText(c).c_str(), ms);
        }
    }
    ZelVector_ZelIpAddressPrefixDestruct(&c->host.nat64Prefixes);
    ZelTransportAddressDestruct(&c->address);
    ZelWeakPtr_ZelIceMediaStreamInstanceImplDestruct(&c->instance);
    ZelAllocatorDeallocate(allocator, c, sizeof *c);
}

void DestroyRemoteCandidate(ZelIceRemoteCandidate *c, ZelAllocator *allocator)
{
    ZelTransportAddressDestruct(&c->address);
    ZelWeakPtr_ZelIceMediaStreamInstanceImplDestruct(&c->instance);
    ZelAllocatorDeallocate(allocator, c, sizeof *c);
}

ZelIceLocalCandidate *AddLocalCandidate(const ZelTransportAddress *address, ZelIceMediaStreamInstanceImpl *impl,
                                        ZelUint componentNum, ZelBool onDefaultInterface)
{
    ZelIceLocalCandidateList *l = &ComponentOf(impl, componentNum)->localCandidateList;
    auto *c = static_cast<ZelIceLocalCandidate *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceLocalCandidate)));
    if (c == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    if (ZelTransportAddressConstructCopy(&c->address, address) == nullptr) {
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE local candidate");
        return nullptr;
    }
    ZelTransportAddressSetDefault(&c->address, false);
    if (!ZelVector_ZelIceLocalCandidatePtrPushBack(&l->candidates, &c)) {
        ZelTransportAddressDestruct(&c->address);
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructCopy(&c->instance, &impl->weakSelf);
    ZelVector_ZelIpAddressPrefixConstruct(&c->host.nat64Prefixes, impl->allocator);
    c->componentNum = componentNum;
    c->constructing = true;
    c->onDefaultInterface = onDefaultInterface;
    c->host.addressIndex = ~ZelUint(0);
    ++l->numCandidates;
    if (ZelUint *n = StateCounter(l, ZelTransportAddressGetState(&c->address), false)) ++*n;
    ApplyDefaultCandidateRule(impl, c);
    return c;
}

// Takes the last added candidate of the component out again and destroys it.
void RemoveLastLocalCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
    ZEL_ASSERT(*ZelVector_ZelIceLocalCandidatePtrBack(&l->candidates) == c, ZEL_MODULE);
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_BadState, false);
    if (l->defaultCandidate == c) l->defaultCandidate = nullptr;
    ZelVector_ZelIceLocalCandidatePtrPopBack(&l->candidates);
    --l->numCandidates;
    DestroyLocalCandidate(c, impl->allocator);
}

// The candidate the STUN server will tell the host candidate's mapped address, when the instance
// has a server of the host address's family. Waits for a gathering step.
bool AddLocalServerReflexiveCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host)
{
    const ZelSocketAddress *base = ZelTransportAddressGetAddress(&host->address);
    const bool haveServer = base->ip.family == ZEL_IPADDRESSFAMILY_IPV4 ? impl->haveV4StunServer
                            : base->ip.family == ZEL_IPADDRESSFAMILY_IPV6 ? impl->haveV6StunServer
                                                                           : false;
    if (!haveServer) return true;
    ZelTransport *t = host->address.transport;
    ZelTransportAddress a;
    if (ZelTransportAddressConstruct(&a, t) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE address for ICE server-reflexive candidate");
        return false;
    }
    char foundation[24];
    std::snprintf(foundation, sizeof foundation, "S%lu", static_cast<unsigned long>(host->host.addressIndex));
    bool ok = ZelTransportAddressSetFoundation(&a, foundation, impl->allocator);
    if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE server-reflexive candidate");
    ZelIceLocalCandidate *c = nullptr;
    if (ok) {
        ZelTransportAddressSetPriority(&a, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, stream,
                                                                            host->host.addressIndex, 0, host->componentNum,
                                                                            t->plugIn->IsDatagram(t), nullptr, 0));
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive);
        ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Pending);
        ZelTransportAddressSetRelatedAddress(&a, base);
        c = AddLocalCandidate(&a, impl, host->componentNum, host->onDefaultInterface);
        ok = c != nullptr;
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE server-reflexive candidate into candidate list");
    }
    ZelTransportAddressDestruct(&a);
    if (!ok) return false;
    c->srflx.base = host;
    c->constructing = false;
    return true;
}


bool SameTransport(ZelTransport *a, ZelTransport *b);
const ZelTransportAddressConnectionMode *TcpTypeOf(const ZelTransportAddress *a);

constexpr ZelUint kMaxStaticMappings = 8; // the sub-index of a candidate priority has three bits

// Static mapping n of host candidate h: a server-reflexive candidate on the mapped address, Valid
// from the start, ranked a little below a server-reflexive candidate the STUN server would give.
bool AddLocalStaticMappingCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *h,
                                    const ZelTransportAddress *address, ZelUint n)
{
    if (n >= kMaxStaticMappings) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Static mapping %lu of ICE host candidate %s left out: at most %lu per candidate",
                        static_cast<unsigned long>(n), AddressText(h).c_str(), static_cast<unsigned long>(kMaxStaticMappings));
        return false;
    }
    ZelString foundation;
    ZelStringConstructDefault(&foundation, impl->allocator);
    if (ZelIceFormatStaticMappingFoundation(&foundation, h->host.addressIndex, n) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct foundation for ICE static mapping candidate");
        ZelStringDestruct(&foundation);
        return false;
    }
    ZelTransportAddress a;
    if (ZelTransportAddressConstructCopy(&a, address) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE address for ICE static mapping candidate");
        ZelStringDestruct(&foundation);
        return false;
    }
    bool ok = ZelTransportAddressSetFoundation(&a, ZelStringCStr(&foundation), impl->allocator);
    ZelStringDestruct(&foundation);
    ZelIceLocalCandidate *c = nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE static mapping candidate");
    } else {
        ZelTransport *t = h->address.transport;
        ZelTransportAddressSetPriority(&a, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive, stream,
                                                                            h->host.addressIndex, n, h->componentNum,
                                                                            t->plugIn->IsDatagram(t), TcpTypeOf(&h->address), -10));
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive);
        ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Valid);
        ZelTransportAddressSetRelatedAddress(&a, ZelTransportAddressGetAddress(&h->address));
        c = AddLocalCandidate(&a, impl, h->componentNum, h->onDefaultInterface);
        ok = c != nullptr;
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE static mapping candidate into candidate list");
    }
    ZelTransportAddressDestruct(&a);
    if (!ok) return false;
    c->srflx.base = h;
    c->constructing = false;
    return true;
}

// The static-mapping candidates of a host candidate: those the application's callback gives,
// numbered from 0, then one per configured mapping of the host's address, all numbered after
// the callback's.
void AddStaticMappingCandidates(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *h)
{
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    ZelUint n = 0;
    if (session->staticMappingCallback != nullptr) {
        ZelVector_ZelTransportAddress mapped;
        ZelVector_ZelTransportAddressConstruct(&mapped, impl->allocator);
        if (!session->staticMappingCallback(session->staticMappingData, &h->address, &mapped)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Application callback for static mapping addresses returned failure.");
        } else {
            for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&mapped); ++i, ++n) {
                if (!AddLocalStaticMappingCandidate(stream, impl, h, ZelVector_ZelTransportAddressAt(&mapped, i), n)) {
                    ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local static mapping candidate");
                }
            }
        }
        ZelVector_ZelTransportAddressDestruct(&mapped);
    }
    const ZelSocketAddress *hostAddress = ZelTransportAddressGetAddress(&h->address);
    ZelTransport *t = h->address.transport;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceStaticMappingSize(&session->staticMappings); ++i) {
        const ZelIceStaticMapping *m = ZelVector_ZelIceStaticMappingAt(&session->staticMappings, i);
        const ZelSocketAddress *local = ZelTransportAddressGetAddress(&m->local);
        const ZelSocketAddress *to = ZelTransportAddressGetAddress(&m->mapped);
        if (local == nullptr || to == nullptr || !SameTransport(m->local.transport, t) || local->ip.family != hostAddress->ip.family ||
            std::memcmp(local->ip.address, hostAddress->ip.address, sizeof local->ip.address) != 0) {
            continue;
        }
        ZelSocketAddress sa = *to;
        sa.port = hostAddress->port;
        ZelTransportAddress a;
        bool ok = ZelTransportAddressConstructFromSocketAddress(&a, m->mapped.transport, &sa) != nullptr;
        if (ok) {
            ok = AddLocalStaticMappingCandidate(stream, impl, h, &a, n);
            ZelTransportAddressDestruct(&a);
        }
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local static mapping candidate");
    }
}

constexpr char kNat64Name[] = "ipv4only.arpa"; // the well-known name only NAT64 resolvers answer with AAAA

void Nat64ResolutionCompleted(ZelHostRequest *request, void *data, ZelHostStatus status, ZelHost *result, ZelInt);

// An IPv6 host candidate outside loopback and link-local asks the resolver for the NAT64
// prefixes through which it could reach IPv4 peers. Gathering waits for the answer.
void StartNat64Discovery(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&c->address);
    if (!ZelIceMultimediaSessionGetImpl(&stream->session)->nat64Discovery || sa->ip.family != ZEL_IPADDRESSFAMILY_IPV6 ||
        ZelIpAddressIsLoopback(&sa->ip) || (sa->ip.address[0] == 0xfe && (sa->ip.address[1] & 0xc0) == 0x80)) {
        return;
    }
    ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
    ++l->numCandidatesResolving;
    ZelHost *atOnce = nullptr;
    ZelHostRequest *request = ZelHostServiceCreateRequest(ZelHostServiceGetDefault(), kNat64Name, 0, ZEL_IPADDRESSFAMILY_IPV6,
                                                          Nat64ResolutionCompleted, c, &atOnce);
    if (request == nullptr) {
        --l->numCandidatesResolving;
        return;
    }
    if (atOnce != nullptr) {
        ZelHostGetNat64Prefixes(atOnce, &c->host.nat64Prefixes);
        ZelHostRequestDestroy(request);
        --l->numCandidatesResolving;
        return;
    }
    c->host.nat64Request = request;
    if (!ZelHostRequestInitiate(request)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to initiate DNS lookup for %s", kNat64Name);
        c->host.nat64Request = nullptr;
        ZelHostRequestDestroy(request);
        --l->numCandidatesResolving;
    }
}

// A host candidate on a bound socket of a plug-in that does not relay. *socketTaken tells
// whether the socket now belongs to the candidate.
bool AddLocalHostCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                           ZelTransport *t, ZelTransportSocket *socket, const ZelTransportAddressConnectionMode *tcpType,
                           ZelBool onDefault, bool *socketTaken)
{
    *socketTaken = false;
    ZelTransportAddress local;
    if (!socket->plugIn->GetLocalAddress(socket, &local)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local address for ICE local candidate");
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local host candidate");
        return false;
    }
    bool ok = false;
    ZelIceLocalCandidate *c = nullptr;
    do {
        if (ZelTransportAddressGetAddress(&local) == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local socket address for ICE local candidate");
            break;
        }
        ZelUint index = 0;
        ZelIceMultimediaSessionGetHostAddressIndex(&stream->session, &local, &index);
        char foundation[24];
        std::snprintf(foundation, sizeof foundation, "H%lu", static_cast<unsigned long>(index));
        if (!ZelTransportAddressSetFoundation(&local, foundation, impl->allocator)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE host candidate");
            break;
        }
        ZelTransportAddressSetPriority(&local, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_Host, stream, index,
                                                                                0, componentNum, t->plugIn->IsDatagram(t),
                                                                                tcpType, 0));
        ZelTransportAddressSetType(&local, ZEL_TRANSPORTADDRESS_TYPE_Host);
        ZelTransportAddressSetState(&local, ZEL_TRANSPORTADDRESS_STATE_Valid);
        if (tcpType != nullptr) {
            // An active TCP candidate only connects out: it is advertised with the discard port.
            if (*tcpType == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active) local.address.port = 9;
            ZelTransportAddressSetConnectionMode(&local, *tcpType);
        }
        c = AddLocalCandidate(&local, impl, componentNum, onDefault);
        if (c == nullptr) break;
        c->host.transportSocket = socket;
        c->host.addressIndex = index;
        *socketTaken = true;
        if (!ConstructCandidateEndpoint(stream, impl, c, t, socket)) break;
        c->constructing = false;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        if (!ZelStunEndpointStart(&c->host.endpoint, nullptr, &status)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not start STUN endpoint for ICE host candidate: status code %d",
                          int(status));
            break;
        }
        ok = true;
    } while (false);
    ZelTransportAddressDestruct(&local);
    if (!ok) {
        if (c != nullptr) RemoveLastLocalCandidate(impl, c);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local host candidate");
        return false;
    }
    if (tcpType == nullptr && !AddLocalServerReflexiveCandidate(stream, impl, c)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE local server reflexive candidate");
        RemoveLastLocalCandidate(impl, c);
        return false;
    }
    AddStaticMappingCandidates(stream, impl, c);
    StartNat64Discovery(stream, impl, c);
    return true;
}

const char *PlugInName(ZelTransport *t)
{
    return t->plugIn->GetName != nullptr ? t->plugIn->GetName(t) : "";
}

// A host candidate on a relaying plug-in's socket: its address is known only once the socket has
// started, which a gathering step begins. *socketTaken tells whether the socket now belongs to
// the candidate.
bool AddRelayedLocalHostCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                  ZelTransport *t, ZelTransportSocket *socket, const ZelTransportAddressConnectionMode *tcpType,
                                  ZelBool onDefault, bool *socketTaken)
{
    *socketTaken = false;
    ZelTransportAddress a;
    if (ZelTransportAddressConstruct(&a, t) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct transport address for pending ICE host candidate");
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE relayed local host candidate");
        return false;
    }
    ZelIceLocalCandidate *c = nullptr;
    bool ok = ZelTransportAddressSetFoundation(&a, "-pending-", impl->allocator);
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not set foundation for ICE host candidate");
    } else {
        ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
        ZelTransportAddressSetPriority(&a, 0);
        ZelTransportAddressSetState(&a, ZEL_TRANSPORTADDRESS_STATE_Pending);
        if (tcpType != nullptr) ZelTransportAddressSetConnectionMode(&a, *tcpType);
        c = AddLocalCandidate(&a, impl, componentNum, onDefault);
        ok = c != nullptr;
    }
    ZelTransportAddressDestruct(&a);
    if (ok) {
        c->host.transportSocket = socket;
        c->host.relayed = true;
        *socketTaken = true;
        ok = ConstructCandidateEndpoint(stream, impl, c, t, socket);
        if (!ok) RemoveLastLocalCandidate(impl, c);
    }
    if (!ok) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not add ICE relayed local host candidate");
        return false;
    }
    c->constructing = false;
    return true;
}

// The relayed socket started (or failed to): the candidate takes the relayed address as its own,
// with the foundation and priority of its address index, and joins the checks already running.
// Session lock held.
void FinishRelayedHostCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, bool success, ZelSocketStatus status)
{
    ZelIceMediaStream *stream = impl->stream;
    ZelTransport *t = c->address.transport;
    if (!success) {
        ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "ICE stream %p instance %zu: relayed %s host candidate failed: status %d",
                     static_cast<void *>(stream), ZelSizeT(impl->index), PlugInName(t), int(status));
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        ZelTransportAddressSetFoundation(&c->address, "-failed-", impl->allocator); // the old text stays when this fails
        return;
    }
    ZelTransportSocket *socket = c->host.transportSocket;
    ZelTransportAddress local;
    if (!socket->plugIn->GetLocalAddress(socket, &local)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local address for relayed ICE host candidate");
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    bool ok = false;
    do {
        const ZelSocketAddress *relayed = ZelTransportAddressGetAddress(&local);
        if (relayed == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not get local socket address for relayed ICE host candidate");
            break;
        }
        ZelSocketAddress sa = *relayed;
        const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&c->address);
        if (mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active) sa.port = 9;
        ZelTransportAddressSetAddress(&c->address, &sa);
        ZelUint index = 0;
        ZelIceMultimediaSessionGetHostAddressIndex(&stream->session, &c->address, &index);
        c->host.addressIndex = index;
        char foundation[24];
        std::snprintf(foundation, sizeof foundation, "H%lu", static_cast<unsigned long>(index));
        if (!ZelTransportAddressSetFoundation(&c->address, foundation, impl->allocator)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not update local candidate address for ICE local candidate");
            break;
        }
        ZelTransportAddressSetPriority(&c->address, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_Relayed, stream, index,
                                                                                     0, c->componentNum, t->plugIn->IsDatagram(t),
                                                                                     mode, 0));
        ok = true;
    } while (false);
    ZelTransportAddressDestruct(&local);
    if (!ok) {
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Valid, false);
    if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
        ConstructCheckListForLocalCandidate(stream, impl, c, false);
    }
}

// A gathering step for a waiting relayed host candidate: its socket starts, at once or later
// through the start-complete callback. Session lock held.
void StartRelayedHostCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c)
{
    ZelBool started = false;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    if (!ZelStunEndpointStart(&c->host.endpoint, &started, &status)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not start STUN endpoint for ICE relayed host candidate: status code %d",
                      int(status));
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    if (started) {
        FinishRelayedHostCandidate(impl, c, true, ZEL_SOCKETSTATUS_Ok);
    } else {
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Pending, true);
    }
}

ZelIceLocalCandidate *FindWaitingLocalCandidate(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        ZelIceLocalCandidateList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList;
        if (l->numCandidatesWaiting == 0) continue;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(&l->candidates); ++k) {
            ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, k);
            if (ZelTransportAddressGetState(&c->address) == ZEL_TRANSPORTADDRESS_STATE_Pending && !c->inProgress) return c;
        }
        ZEL_ASSERT_TEXT(false, "waiting candidate counted but not found", __func__, ZEL_MODULE);
    }
    return nullptr;
}

// One gathering step: the first waiting server-reflexive candidate asks the STUN server for its
// mapped address. Session lock held.
void StartServerReflexiveCandidate(ZelIceMediaStreamInstanceImpl *impl)
{
    ZelIceLocalCandidate *c = FindWaitingLocalCandidate(impl);
    if (c != nullptr && TypeOf(c) == ZEL_TRANSPORTADDRESS_TYPE_Host && c->host.relayed) {
        StartRelayedHostCandidate(impl, c);
        return;
    }
    if (c == nullptr || TypeOf(c) != ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) return;
    ZelIceLocalCandidate *base = c->srflx.base;
    const ZelSocketAddress *baseAddress = ZelTransportAddressGetAddress(&base->address);
    const ZelSocketAddress *server = nullptr;
    if (baseAddress->ip.family == ZEL_IPADDRESSFAMILY_IPV6) {
        ZEL_ASSERT(impl->haveV6StunServer, ZEL_MODULE);
        server = &impl->stunServerV6;
    } else {
        ZEL_ASSERT(baseAddress->ip.family == ZEL_IPADDRESSFAMILY_IPV4, ZEL_MODULE);
        ZEL_ASSERT(impl->haveV4StunServer, ZEL_MODULE);
        server = &impl->stunServerV4;
    }
    ZelTransportAddress to;
    if (ZelTransportAddressConstructFromSocketAddress(&to, base->address.transport, server) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct transport address for STUN server");
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    ZelInt connectState = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    c->srflx.stunServerConnection =
        ZelStunEndpointOpenConnection(&base->host.endpoint, &to, nullptr, nullptr, &connectState, &status);
    ZelTransportAddressDestruct(&to);
    if (c->srflx.stunServerConnection == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not open connection to STUN server: status code %d", int(status));
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    ApplyPrecedence(ComponentOf(impl, c->componentNum), c->srflx.stunServerConnection);
    ZelStunMessage request;
    ZelStunEndpointRequestStatus sent = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    bool ok = false;
    if (ZelIceBuildBindingRequest(&request, nullptr, 0, nullptr, 0, 0, false, false, false, false, 0, impl->allocator) != nullptr) {
        BeginRequest(&c->srflx.requestInfo, ZEL_ICE_STUN_BindingRequest, &request);
        c->srflx.requestInfo.cand = c;
        ok = ZelStunEndpointSendRequest(&base->host.endpoint, &request, c->srflx.stunServerConnection, nullptr, 0, false,
                                        &c->srflx.requestInfo, &sent);
        ZelStunMessageDestruct(&request);
    }
    if (!ok) {
        EndRequest(&c->srflx.requestInfo);
        if (sent == ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed) {
            ZEL_LOG_INFO(zelIceLogCategory, ZEL_MODULE, "Could not send binding request to STUN server: network error");
        } else {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not send binding request to STUN server: status %d", int(sent));
        }
        c->srflx.connectionClosed = true;
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
        return;
    }
    ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Pending, true);
}

// Sockets for components 1 .. numComponents on one interface, two at a time, each with its host
// candidate. Stops at the first failure.
bool ConstructLocalCandidatesForInterface(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                          const ZelTransportAddress *iface, ZelSizeT ifaceIndex, ZelBool isDefault,
                                          const ZelTransportAddressConnectionMode *tcpType)
{
    ZelTransport *t = iface->transport;
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(iface)) ZelSocketAddressAsStr(sa, text, sizeof text);
    const ZelUint n = impl->numComponents;
    for (ZelUint comp = 1; comp <= n; comp += 2) {
        ZelTransportSocket *sockets[2] = {nullptr, nullptr};
        ZelSocketStatus status[2] = {ZEL_SOCKETSTATUS_Ok, ZelSocketStatus(-1)};
        const bool pair = comp + 1 <= n;
        if (pair) {
            bool bound;
            if (t->plugIn->CreateSocketPair != nullptr) {
                bound = t->plugIn->CreateSocketPair(t, iface, iface, &sockets[0], &sockets[1], &status[0], &status[1]);
            } else {
                sockets[0] = t->plugIn->CreateSocket(t, iface, &status[0]);
                if (sockets[0] != nullptr) {
                    sockets[1] = t->plugIn->CreateSocket(t, iface, &status[1]);
                    if (sockets[1] == nullptr) {
                        t->plugIn->DestroySocket(t, sockets[0]);
                        sockets[0] = nullptr;
                    }
                }
                bound = sockets[1] != nullptr;
            }
            if (!bound) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                              "ICE media stream %p, instance %zu: could not bind sockets for interface %zu (%s/%s) ICE "
                              "components %zu and %zu: status codes %d / %d",
                              static_cast<void *>(stream), ZelSizeT(impl->index), ifaceIndex, PlugInName(t), text,
                              ZelSizeT(comp), ZelSizeT(comp + 1), int(status[0]), int(status[1]));
                return false;
            }
        } else {
            sockets[0] = t->plugIn->CreateSocket(t, iface, &status[0]);
            if (sockets[0] == nullptr) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                              "ICE media stream %p, instance %zu: could not bind socket for interface %zu (%s/%s) ICE "
                              "component %zu: status code %d",
                              static_cast<void *>(stream), ZelSizeT(impl->index), ifaceIndex, PlugInName(t), text,
                              ZelSizeT(comp), int(status[0]));
                return false;
            }
        }
        for (int k = 0; k < (pair ? 2 : 1); ++k) {
            ApplyPrecedence(ComponentOf(impl, comp + ZelUint(k)), sockets[k]);
            bool taken = false;
            const bool ok = IsRelaying(t) ? AddRelayedLocalHostCandidate(stream, impl, comp + ZelUint(k), t, sockets[k], tcpType,
                                                                         isDefault, &taken)
                                          : AddLocalHostCandidate(stream, impl, comp + ZelUint(k), t, sockets[k], tcpType, isDefault,
                                                                  &taken);
            if (!ok) {
                if (!taken) t->plugIn->DestroySocket(t, sockets[k]);
                if (k == 0 && pair) t->plugIn->DestroySocket(t, sockets[1]);
                return false;
            }
        }
    }
    return true;
}

bool StartInterface(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, const ZelTransportAddress *iface,
                    ZelSizeT ifaceIndex, ZelBool isDefault)
{
    ZelTransport *t = iface->transport;
    if (t->plugIn->IsDatagram(t)) return ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, isDefault, nullptr);
    if (const ZelTransportAddressConnectionMode *mode = ZelTransportAddressGetConnectionMode(iface)) {
        return ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, isDefault, mode);
    }
    const ZelTransportAddressConnectionMode active = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active;
    const ZelTransportAddressConnectionMode passive = ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
    return ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, false, &active) &&
           ConstructLocalCandidatesForInterface(stream, impl, iface, ifaceIndex, isDefault, &passive);
}

// Reports how gathering stands; completes it when nothing is waiting, in progress or resolving.
bool CheckGatherProgress(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance, bool initial)
{
    ZelIceMediaStreamInstanceImpl *impl = Impl(instance);
    ZelIceMediaStreamAddressGatheringProgressCallback callback = nullptr;
    void *data = nullptr;
    bool complete = true, success = true, haveWaiting = false;
    {
        SessionLock lock(stream);
        if (impl->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) return false;
        ZelSizeT waiting = 0, inProgress = 0, resolving = 0, valid = 0, total = 0;
        for (ZelUint i = 1; i <= impl->numComponents; ++i) {
            const ZelIceLocalCandidateList *l = &ComponentOf(impl, i)->localCandidateList;
            waiting += l->numCandidatesWaiting;
            inProgress += l->numCandidatesInProgress;
            resolving += l->numCandidatesResolving;
            valid += l->numCandidatesValid;
            total += l->numCandidates;
            if (l->numCandidatesWaiting + l->numCandidatesInProgress + l->numCandidatesResolving != 0) complete = false;
            if (l->numCandidatesValid == 0) success = false;
            if (l->numCandidatesWaiting != 0) haveWaiting = true;
        }
        callback = impl->addressGatheringProgressCallback;
        data = impl->addressGatheringProgressData;
        if (complete) {
            ZEL_ASSERT(!haveWaiting, ZEL_MODULE);
            impl->addressGatheringProgressCallback = nullptr;
            impl->addressGatheringProgressData = nullptr;
            impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
        }
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Address gathering for ICE stream %p instance %zu %s%s: %zu candidates waiting, %zu in progress, "
                      "%zu resolving, %zu valid, %zu total",
                      static_cast<void *>(stream), ZelSizeT(impl->index), complete ? "complete" : "incomplete",
                      success ? " (success)" : "", waiting, inProgress, resolving, valid, total);
    }
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&stream->session, stream, haveWaiting);
    if (!initial && callback != nullptr) callback(stream, complete, success, instance, data);
    return complete;
}

// Every candidate of the instance goes to the closed lists, stopped; destroyed later outside
// the lock.
void CloseLocalCandidates(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        ZelIceLocalCandidateList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(&l->candidates);) {
            ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, k);
            ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_BadState, false);
            if (!ZelVector_ZelIceLocalCandidatePtrPushBack(&l->closedCandidates, &c)) {
                ++k; // no room in the closed list: closed where it stands, ended with the closed ones
                continue;
            }
            ZelVector_ZelIceLocalCandidatePtrErase(&l->candidates, ZelVector_ZelIceLocalCandidatePtrAt(&l->candidates, k));
            --l->numCandidates;
        }
        l->defaultCandidate = nullptr;
    }
}

// Ends what the closed records of the instance still hold, outside the lock (stopping an endpoint,
// a request or a timer waits for its callbacks, which take the lock): the endpoints of closed host
// candidates stop first; then the requests, keepalive timers and connections of closed pairs and of
// closed server-reflexive candidates end; then closed host candidates are destroyed with their
// sockets. Closed pairs and candidates without a socket stay as inert records until the instance
// goes: a live endpoint (the selected pair's) may still be handing one of them an answer.
// A closed record hands its request over to the stop under the lock, so that it never names a
// transaction again: an answer or timeout that ended the transaction while the instance's guard was
// stopping reaches no record, and a record left holding it would have a later pass (the stream
// stopped a second time) stop it at the endpoint of a candidate destroyed meanwhile.
void DestroyClosedInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    struct Stop {
        ZelStunEndpoint *endpoint;   // used only for a request or a connection
        ZelDataBuffer transactionId; // a request to stop, when not empty
        ZelStunConnection *connection; // a connection to close, or NULL
        ZelTimer *timer;               // a keepalive timer to stop, or NULL
    };
    const auto closed = [](const ZelIceCandidatePair *p) { return p->state == ZEL_ICE_CHECK_InvalidState; };
    for (ZelSizeT i = 0;; ++i) {
        std::vector<ZelStunEndpoint *> endpoints;
        std::vector<Stop> stops;
        {
            SessionLock lock(stream);
            if (i >= ZelVector_ZelIceComponentSize(&impl->components)) break;
            ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, i);
            for (const ZelVector_ZelIceLocalCandidatePtr *v : {&comp->localCandidateList.closedCandidates, &comp->localCandidateList.candidates})
            for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(v); ++k) {
                ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, k);
                if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_BadState) continue;
                if (c->host.haveEndpoint) endpoints.push_back(&c->host.endpoint);
                if (c->srflx.base == nullptr) continue;
                Stop stop{nullptr, {}, c->srflx.stunServerConnection, c->srflx.haveKeepaliveTimer ? &c->srflx.keepaliveTimer : nullptr};
                c->srflx.doingKeepAlive = false;
                TakeRequest(&c->srflx.requestInfo, &stop.transactionId);
                if (stop.transactionId.impl != nullptr || stop.connection != nullptr) stop.endpoint = &c->srflx.base->host.endpoint;
                c->srflx.stunServerConnection = nullptr;
                c->srflx.connectionClosed = true;
                if (stop.transactionId.impl != nullptr || stop.connection != nullptr || stop.timer != nullptr) stops.push_back(stop);
            }
            for (const ZelVector_ZelIceCandidatePairPtr *pairs : {&comp->checkList.closedChecks, &comp->checkList.checks}) {
                for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(pairs); ++k) {
                    ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(pairs, k);
                    if (!closed(p)) continue;
                    Stop stop{nullptr, {}, p->remotePeerConnection, &p->keepaliveTimer};
                    TakeRequest(&p->requestInfo, &stop.transactionId);
                    if (stop.transactionId.impl != nullptr || stop.connection != nullptr) stop.endpoint = &p->localCandidate->host.endpoint;
                    p->remotePeerConnection = nullptr;
                    p->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
                    p->inUse = false;
                    stops.push_back(stop);
                }
            }
        }
        for (ZelStunEndpoint *ep : endpoints) ZelStunEndpointStop(ep);
        for (Stop &stop : stops) {
            if (stop.timer != nullptr) ZelTimerStop(stop.timer);
            if (stop.transactionId.impl != nullptr) {
                ZelStunEndpointStopRequest(stop.endpoint, &stop.transactionId); // its record holds no request any more
                ZelDataBufferDestruct(&stop.transactionId);
            }
            if (stop.connection != nullptr) ZelStunEndpointCloseConnection(stop.endpoint, stop.connection);
        }
    }
    for (ZelSizeT i = 0;; ++i) {
        ZelIceLocalCandidate *c = nullptr;
        {
            SessionLock lock(stream);
            if (i >= ZelVector_ZelIceComponentSize(&impl->components)) return;
            ZelIceLocalCandidateList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList;
            for (ZelVector_ZelIceLocalCandidatePtr *v : {&l->closedCandidates, &l->candidates}) {
                // Last first: a server-reflexive candidate leans on its base.
                for (ZelSizeT k = ZelVector_ZelIceLocalCandidatePtrSize(v); k-- > 0 && c == nullptr;) {
                    ZelIceLocalCandidate *x = *ZelVector_ZelIceLocalCandidatePtrAt(v, k);
                    if (ZelTransportAddressGetState(&x->address) != ZEL_TRANSPORTADDRESS_STATE_BadState ||
                        (!x->host.haveEndpoint && x->host.transportSocket == nullptr)) {
                        continue;
                    }
                    c = x;
                    ZelVector_ZelIceLocalCandidatePtrErase(v, ZelVector_ZelIceLocalCandidatePtrAt(v, k));
                    if (v == &l->candidates) --l->numCandidates;
                }
            }
        }
        if (c != nullptr) {
            DestroyLocalCandidate(c, impl->allocator);
            --i; // the same component again
        }
    }
}


// ---- check lists ----

bool SameTransport(ZelTransport *a, ZelTransport *b)
{
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a->plugIn->GetType(a), b->plugIn->GetType(b)) == 0);
}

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

void ChangeCheckState(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair, ZelIceCheckState state)
{
    if (pair->state == state) return;
    ZelIceComponent *comp = ComponentOf(impl, pair->localCandidate->componentNum);
    ZelIceCheckList *l = &comp->checkList;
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
        comp->selected = nullptr;
        comp->numChecksSelected = 0;
    }
    if (state >= ZEL_ICE_CHECK_Confirmed && state != ZEL_ICE_CHECK_Failed) ZEL_ASSERT(pair->validPair != nullptr, ZEL_MODULE);
    if (state == ZEL_ICE_CHECK_Selected) {
        ZEL_ASSERT(comp->numChecksSelected == 0 && comp->selected == nullptr, ZEL_MODULE);
        comp->numChecksSelected = 1;
        comp->selected = pair;
    }
    if (ZelUint *to = CheckCounter(l, state)) ++*to;
    pair->state = state;
}

const ZelString *FoundationOf(const ZelTransportAddress *a)
{
    return ZelTransportAddressGetFoundation(a);
}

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
    if (componentNum == 1 || (ZelStringLength(remote) > 0 && ZelStringCStr(remote)[0] == '!')) return true;
    for (ZelUint c = 1; c < componentNum; ++c) {
        const ZelVector_ZelIceCandidatePairPtr *v = &ComponentOf(impl, c)->checkList.checks;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
            if (SameFoundations(*ZelVector_ZelIceCandidatePairPtrAt(v, i), local, remote)) return false;
        }
    }
    return true;
}

ZelBool PairKeepaliveExpiry(ZelTimer *, void *data);

ZelIceCandidatePair *AddCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local,
                              ZelIceRemoteCandidate *remote, bool triggered, const ZelIpAddressPrefix *prefix)
{
    ZEL_ASSERT(local->componentNum != 0 && local->componentNum <= ZelVector_ZelIceComponentSize(&impl->components), ZEL_MODULE);
    ZEL_ASSERT(local->componentNum == remote->componentNum, ZEL_MODULE);
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    const ZelUint32 *remotePriority = ZelTransportAddressGetPriority(&remote->address);
    ZEL_ASSERT_TEXT(impl->gotRemoteIceState || remotePriority == nullptr,
                    "ii->gotRemoteIceState || ZelTransportAddressGetPriority(&remote->address) == NULL", __func__, ZEL_MODULE);
    const ZelUint32 l = PriorityOf(local);
    const ZelUint32 r = remotePriority != nullptr ? *remotePriority : 0;
    const ZelUint64 priority = impl->controlling ? ZelIceCalcPairPriority(l, r) : ZelIceCalcPairPriority(r, l);

    ZelIceCheckState initial;
    const ZelString *lf = FoundationOf(&local->address);
    const ZelString *rf = FoundationOf(&remote->address);
    if (triggered) {
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete || comp->selected != nullptr) {
            initial = ZEL_ICE_CHECK_Failed;
        } else if (ZelTransportAddressGetState(&remote->address) == ZEL_TRANSPORTADDRESS_STATE_Pending) {
            initial = ZEL_ICE_CHECK_Pending;
        } else {
            initial = ZEL_ICE_CHECK_Waiting;
        }
    } else if (rf == nullptr || lf == nullptr) {
        initial = ZEL_ICE_CHECK_Frozen;
    } else if (!ZelIceMultimediaSessionStreamIsFirstWithCheckFoundation(&stream->session, stream, lf, rf)) {
        initial = ZEL_ICE_CHECK_Frozen; // an earlier stream checks this foundation first
    } else {
        initial = ComponentIsFirstWithCheckFoundation(impl, local->componentNum, lf, rf) ? ZEL_ICE_CHECK_Waiting
                                                                                          : ZEL_ICE_CHECK_Frozen;
    }

    auto *pair = static_cast<ZelIceCandidatePair *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceCandidatePair)));
    if (pair == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE candidate pair");
        return nullptr;
    }
    std::memset(static_cast<void *>(pair), 0, sizeof *pair);
    pair->priority = priority;
    pair->state = ZEL_ICE_CHECK_InvalidState;
    pair->localCandidate = local;
    pair->remoteCandidate = remote;
    if (prefix != nullptr) {
        ZEL_ASSERT(prefix->address.family == ZEL_IPADDRESSFAMILY_IPV4 || prefix->address.family == ZEL_IPADDRESSFAMILY_IPV6,
                   ZEL_MODULE);
        pair->nat64Prefix = *prefix;
    } else {
        pair->nat64Prefix.address.family = ZEL_IPADDRESSFAMILY_IPV6;
    }
    pair->connectionType = ZEL_ICE_CONNECTION_NoConnection;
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
        pair->haveFramer = true;
    }
    if (!ZelVector_ZelIceCandidatePairPtrPushBack(&comp->checkList.checks, &pair)) {
        if (pair->haveFramer) ZelRtpStreamFramerDestruct(&pair->framer);
        ZelTimerDestruct(&pair->keepaliveTimer);
        ZelAllocatorDeallocate(impl->allocator, pair, sizeof *pair);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE candidate pair into check list");
        return nullptr;
    }
    ++comp->checkList.numChecks;
    ChangeCheckState(impl, pair, initial);
    return pair;
}

const ZelTransportAddressConnectionMode *TcpTypeOf(const ZelTransportAddress *a)
{
    return ZelTransportAddressGetConnectionMode(a);
}

bool TcpTypesPair(const ZelTransportAddress *local, const ZelTransportAddress *remote)
{
    const ZelTransportAddressConnectionMode *l = TcpTypeOf(local);
    const ZelTransportAddressConnectionMode *r = TcpTypeOf(remote);
    if (l == nullptr || r == nullptr) return l == nullptr && r == nullptr;
    if (*l == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active) return *r == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive;
    if (*l == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen) return *r == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen;
    return false;
}

// The pairs of one local candidate with the component's remote candidates; with nat64Only only
// those an IPv6 host candidate forms through its NAT64 prefixes with IPv4 remote candidates.
bool ConstructCheckListForLocalCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                         ZelIceLocalCandidate *local, bool nat64Only)
{
    if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) return true;
    const ZelTransportAddressType type = TypeOf(local);
    if (type == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive || type == ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive) return true;
    const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&local->address);
    if (mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive) return true;
    const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    const ZelVector_ZelIceRemoteCandidatePtr *v = &comp->remoteCandidateList.candidates;
    // The remote candidates by falling priority: with this local candidate's priority fixed, the
    // pairs form highest first, so that a full check list leaves out the lowest.
    std::vector<ZelIceRemoteCandidate *> byPriority;
    byPriority.reserve(ZelVector_ZelIceRemoteCandidatePtrSize(v));
    for (ZelSizeT i = 0; i < ZelVector_ZelIceRemoteCandidatePtrSize(v); ++i) byPriority.push_back(*ZelVector_ZelIceRemoteCandidatePtrAt(v, i));
    const auto priorityOf = [](const ZelIceRemoteCandidate *c) {
        const ZelUint32 *p = ZelTransportAddressGetPriority(&c->address);
        return p != nullptr ? *p : 0u;
    };
    std::stable_sort(byPriority.begin(), byPriority.end(),
                     [&](const ZelIceRemoteCandidate *x, const ZelIceRemoteCandidate *y) { return priorityOf(x) > priorityOf(y); });
    for (ZelIceRemoteCandidate *remote : byPriority) {
        if (ZelVector_ZelIceCandidatePairPtrSize(&comp->checkList.checks) >= ZEL_ICE_MAX_PAIRS) {
            // Every pair is checked and kept alive: a peer's offer does not get to make more.
            ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Check list of component %u is full (%u pairs): no more pairs formed",
                            unsigned(local->componentNum), unsigned(ZEL_ICE_MAX_PAIRS));
            return true;
        }
        const ZelSocketAddress *ra = ZelTransportAddressGetAddress(&remote->address);
        if (ra == nullptr || !SameTransport(local->address.transport, remote->address.transport)) continue;
        if (IsRemoteLearned(remote)) continue; // learned from the peer's check: only triggered checks reach it
        if (ZelIpAddressIsLoopback(&la->ip) != ZelIpAddressIsLoopback(&ra->ip)) continue;
        if (!TcpTypesPair(&local->address, &remote->address)) continue;
        if (la->ip.family == ra->ip.family && !nat64Only) {
            if (AddCheck(stream, impl, local, remote, false, nullptr) == nullptr) return false;
        } else if (la->ip.family == ZEL_IPADDRESSFAMILY_IPV6 && ra->ip.family == ZEL_IPADDRESSFAMILY_IPV4) {
            const ZelVector_ZelIpAddressPrefix *prefixes = &local->host.nat64Prefixes;
            for (ZelSizeT k = 0; k < ZelVector_ZelIpAddressPrefixSize(prefixes); ++k) {
                if (AddCheck(stream, impl, local, remote, false, ZelVector_ZelIpAddressPrefixAt(prefixes, k)) == nullptr) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool HaveWaitingChecks(ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelIceCheckList *l = &ZelVector_ZelIceComponentAt(&impl->components, i)->checkList;
        if (l->numChecksFrozen + l->numChecksWaiting != 0) return true;
    }
    return false;
}

// Completes checking when every component in use has a selected pair or nothing left to try.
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
        for (ZelUint c = 1; c <= impl->numComponents; ++c) {
            ZelIceComponent *comp = ComponentOf(impl, c);
            const ZelIceCheckList *l = &comp->checkList;
            if (l->numChecksFrozen + l->numChecksWaiting + l->numChecksInProgress != 0) {
                complete = false;
                break;
            }
            if (comp->selected != nullptr) continue;
            bool pending = false; // a pair waiting for the peer's check after a role conflict
            for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&l->checks) && !pending; ++i) {
                const ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, i);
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
            const ZelTransportAddressConnectionMode *mode = d != nullptr ? TcpTypeOf(&d->address) : nullptr;
            if (!impl->remoteIceSupported && mode != nullptr && *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive &&
                l->numChecks == 0) {
                complete = false;
                break;
            }
            success = false;
            if (impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                complete = false;
                break;
            }
        }
        // Default candidates of a peer without ICE are connected, never paced as checks.
        waiting = impl->remoteIceSupported && HaveWaitingChecks(impl);
        if (complete) {
            ZEL_ASSERT(!HaveWaitingChecks(impl), ZEL_MODULE);
            callback = impl->connectivityCheckingCompleteCallback;
            data = impl->connectivityCheckingCompleteData;
            impl->connectivityCheckingCompleteCallback = nullptr;
            impl->connectivityCheckingCompleteData = nullptr;
            impl->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
            ZelIceMultimediaSessionCompareSelectedFoundations(&stream->session, stream);
            if (impl == Impl(&stream->activeInstance) && stream->completedInstance.ref != stream->activeInstance.ref) {
                // The instance that carried the media until now lingers a while with its sockets.
                if (!ZelSharedPtrIsEmpty(&stream->completedInstance)) {
                    ZelIceMediaStreamInstanceImpl *old = Impl(&stream->completedInstance);
                    ZEL_ASSERT(!old->lingering, ZEL_MODULE);
                    ZelSharedPtrConstructCopy(&replaced, &stream->completedInstance);
                    if (ZelVector_ZelIceMediaStreamInstancePushBack(&stream->lingeringInstances, &stream->completedInstance)) {
                        old->lingering = true;
                    }
                }
                ZelSharedPtrAssign(&stream->completedInstance, &stream->activeInstance);
            }
        }
    }
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, waiting);
    if (complete) {
        const ZelTime linger = ZelIceMultimediaSessionGetImpl(&stream->session)->lingerInterval;
        ZelTimerStart(&impl->cleanupTimer, linger);
        if (!ZelSharedPtrIsEmpty(&replaced)) {
            ZelIceMediaStreamInstanceImpl *old = Impl(&replaced);
            if (old->lingering) {
                ZelTimerStart(&old->lingerTimer, linger);
            } else {
                // No room in the lingering list: it closes now instead of a while later.
                CloseOutstandingInstanceState(stream, &replaced);
                DestroyClosedInstanceState(stream, old);
            }
        }
        if (callback != nullptr) callback(stream, success, instance, data);
    }
    ZelSharedPtrDestruct(&replaced);
}

// The remote side's part, defined with the keepalives further down.
void SelectNominatedPair(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair);
void MaybeNominateBestValidCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                 bool confirmedOnly);
void NominationResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                                const ZelStunMessage *msg);
void NominationFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                      ZelStunEndpointRequestStatus status);
void ConnectivityCheckMessageReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                      const ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection);
void ProcessPendingTriggeredChecks(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);
ZelIceRemoteCandidate *FindRemoteCandidate(ZelTransport *t, ZelIceMediaStreamInstanceImpl *impl, const ZelSocketAddress *sa,
                                           ZelUint componentNum);
ZelIceRemoteCandidate *AppendRemoteCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                             const ZelTransportAddress *address, bool learned);
bool AddRemoteCandidateToCheckList(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceRemoteCandidate *remote,
                                   bool updated);
bool SourceOf(ZelStunConnection *connection, ZelTransportAddress *out);
void *ConnectivityCheckNewConnection(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                     ZelStunConnection *connection);
ZelIceCandidatePair *FindCandidatePair(ZelIceMediaStreamInstanceImpl *impl, const ZelIceLocalCandidate *local,
                                       const ZelIceRemoteCandidate *remote);
ZelIceRemoteCandidate *AddRemotePeerReflexiveCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                                       ZelUint componentNum, const ZelTransportAddress *source);

// ---- what the candidates' endpoints report ----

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

// The first Valid local candidate of the component on the same transport and socket address.
ZelIceLocalCandidate *FindLocalCandidate(ZelTransport *t, ZelIceMediaStreamInstanceImpl *impl, const ZelSocketAddress *sa,
                                         ZelUint componentNum)
{
    const ZelVector_ZelIceLocalCandidatePtr *v = &ComponentOf(impl, componentNum)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v); ++i) {
        ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, i);
        if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) continue;
        ZelTransport *ct = c->address.transport;
        const bool sameTransport =
            ct == t || (ct != nullptr && t != nullptr && std::strcmp(ct->plugIn->GetType(ct), t->plugIn->GetType(t)) == 0);
        const ZelSocketAddress *have = ZelTransportAddressGetAddress(&c->address);
        if (sameTransport && have != nullptr && have->ip.family == sa->ip.family && ZelSocketAddressEqual(have, sa)) return c;
    }
    return nullptr;
}


// ---- checks on the wire ----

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
    if (ZelTransportAddressConstructCopy(out, &remote->address) == nullptr) return false;
    ZelSocketAddress sa = *ZelTransportAddressGetAddress(&remote->address);
    const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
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
        sa.scopeId = la->scopeId;
        ZelTransportAddressSetAddress(out, &sa);
    }
    return true;
}

const char *Foundation(const ZelTransportAddress *a)
{
    const ZelString *f = ZelTransportAddressGetFoundation(a);
    return f != nullptr ? ZelStringCStr(f) : "";
}

void FailPair(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
    pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
    pair->inUse = false;
}

void CompleteConnectivityCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelIceLocalCandidate *local = pair->localCandidate;
    const unsigned long comp = local->componentNum;
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    pair->inUse = true;
    ZelString username;
    if (ZelStringConstructFormatted(&username, impl->allocator, "%s:%s", ZelStringCStr(&impl->remoteUfrag),
                                    ZelStringCStr(&impl->localUfrag)) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not construct ICE username for connectivity check %s/%s of component %lu of stream %p instance %zu",
                      lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index));
        FailPair(impl, pair);
        return;
    }
    ZelTransport *t = local->address.transport;
    const ZelUint32 priority =
        ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, stream, local->host.addressIndex, 0,
                                         local->componentNum, t->plugIn->IsDatagram(t), TcpTypeOf(&local->address), 0);
    ZelStunMessage request;
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    bool sent = false;
    const char *key = ZelStringLength(&impl->remotePassword) != 0 ? ZelStringCStr(&impl->remotePassword) : nullptr;
    if (ZelIceBuildBindingRequest(&request, ZelStringCStr(&username), ZelStringLength(&username), key,
                                  ZelStringLength(&impl->remotePassword), priority, true, false, true, impl->controlling,
                                  impl->tieBreaker, impl->allocator) != nullptr) {
        BeginRequest(&pair->requestInfo, ZEL_ICE_STUN_ConnectivityCheck, &request);
        pair->requestInfo.candPair = pair;
        pair->checkControlling = impl->controlling;
        pair->awaitingPeerCheck = false;
        sent = ZelStunEndpointSendRequest(&local->host.endpoint, &request, pair->remotePeerConnection, key,
                                          key != nullptr ? ZelStringLength(&impl->remotePassword) : 0, false, &pair->requestInfo,
                                          &status);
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
    EndRequest(&pair->requestInfo);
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

void StartConnectivityCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelIceLocalCandidate *local = pair->localCandidate;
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
    ZelInt state = ZEL_TRANSPORT_COMPLETED_Done;
    if (pair->connectionType != ZEL_ICE_CONNECTION_NoConnection) {
        ZEL_ASSERT(pair->remotePeerConnection != nullptr, ZEL_MODULE);
        ZelTransportConnection *c = pair->remotePeerConnection->connection;
        state = c != nullptr && c->plugIn->GetStatus != nullptr ? ZelInt(c->plugIn->GetStatus(c)) : ZelInt(1);
    } else {
        ZEL_ASSERT(pair->remotePeerConnection == nullptr, ZEL_MODULE);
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
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_InProgress);
    pair->checkTime = ZelTimeGetCurrentMonotonicTime();
    if (state == ZEL_TRANSPORT_COMPLETED_Done) {
        CompleteConnectivityCheck(stream, impl, pair);
    } else if (state == ZEL_TRANSPORT_COMPLETED_Pending) {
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

std::string ConnectionRemoteText(ZelTransportConnection *c, ZelSocketAddress *out, bool *ok)
{
    *ok = false;
    ZelTransportAddress a;
    if (c == nullptr || !c->plugIn->GetRemoteAddress(c, &a)) return "";
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&a);
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    if (sa != nullptr) {
        *out = *sa;
        *ok = true;
        ZelSocketAddressAsStr(sa, text, sizeof text);
    }
    ZelTransportAddressDestruct(&a);
    return text;
}

ZelIceValidPair *AddValid(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local, ZelIceRemoteCandidate *remote,
                          ZelIceCandidatePair *basePair)
{
    ZEL_ASSERT(local->componentNum == remote->componentNum, ZEL_MODULE);
    ZelIceValidList *l = &ComponentOf(impl, local->componentNum)->validList;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceValidPairPtrSize(&l->checks); ++i) {
        ZelIceValidPair *v = *ZelVector_ZelIceValidPairPtrAt(&l->checks, i);
        if (v->localCandidate == local && v->remoteCandidate == remote) return v;
    }
    auto *v = static_cast<ZelIceValidPair *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceValidPair)));
    if (v == nullptr || !ZelVector_ZelIceValidPairPtrPushBack(&l->checks, &v)) {
        if (v != nullptr) ZelAllocatorDeallocate(impl->allocator, v, sizeof *v);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not insert ICE valid pair into valid list");
        return nullptr;
    }
    const ZelUint32 lp = PriorityOf(local);
    const ZelUint32 *rp = ZelTransportAddressGetPriority(&remote->address);
    const ZelUint32 r = rp != nullptr ? *rp : 0;
    v->priority = impl->controlling ? ZelIceCalcPairPriority(lp, r) : ZelIceCalcPairPriority(r, lp);
    v->basePair = basePair;
    v->localCandidate = local;
    v->remoteCandidate = remote;
    ++l->numChecks;
    return v;
}

// How long a pair whose check met a role conflict waits for the peer's own check.
constexpr ZelTime kRoleConflictPatience = 2 * ZelTime(1000000000);

bool RoleConflictAnswer(const ZelStunMessage *msg)
{
    if (ZelStunMessageGetClass(msg) != ZEL_STUNMESSAGE_CLASS_ErrorResponse) return false;
    const ZelStunAttribute *a = ZelStunMessageFindAttribute(msg, ZEL_STUNATTRIBUTETYPE_ErrorCode);
    const ZelStunErrorCode *e = a != nullptr ? ZelStunAttributeGetErrorCode(a) : nullptr;
    return e != nullptr && e->code == 487;
}

bool NoSelectedPair(ZelIceMediaStreamInstanceImpl *impl, const ZelIceCandidatePair *pair)
{
    return ComponentOf(impl, pair->localCandidate->componentNum)->selected == nullptr;
}

// A check's response: the endpoint matched it to the pair's request and checked its integrity.
void ConnectivityCheckResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                       ZelIceCandidatePair *pair, const ZelStunMessage *msg, ZelStunConnection *connection)
{
    // A failed pair, or one closed with its instance or component, takes no answer.
    EndRequest(&pair->requestInfo);
    if (pair->state == ZEL_ICE_CHECK_Failed || pair->state == ZEL_ICE_CHECK_InvalidState) return;
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_InProgress && pair->validPair == nullptr, ZEL_MODULE);
    ZelIceLocalCandidate *local = pair->localCandidate;
    const unsigned long comp = local->componentNum;
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&pair->remoteCandidate->address);
    bool ok = false;
    ZelIceValidPair *valid = nullptr;
    do {
        if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) {
            ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                          "Not processing ICE connectivity check response %s/%s of component %lu of stream %p, instance %zu: local candidate is in state %d",
                          lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index), int(ZelTransportAddressGetState(&local->address)));
            break;
        }
        ZelSocketAddress source, dest;
        bool haveSource = false, haveDest = false;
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
        if (own->ip.family == mapped.ip.family && ZelSocketAddressEqual(own, &mapped)) {
            validLocal = local;
        } else {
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
            std::snprintf(foundation, sizeof foundation, "P%lu-%s", static_cast<unsigned long>(local->host.addressIndex), rf);
            ZelTransport *t = local->address.transport;
            bool added = ZelTransportAddressSetFoundation(&a, foundation, impl->allocator);
            if (added) {
                ZelTransportAddressSetPriority(&a, ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, stream,
                                                                                    local->host.addressIndex, 0, local->componentNum,
                                                                                    t->plugIn->IsDatagram(t), TcpTypeOf(&local->address), 0));
                ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive);
                ZelTransportAddressSetRelatedAddress(&a, own);
                if (const ZelTransportAddressConnectionMode *m = TcpTypeOf(&local->address)) ZelTransportAddressSetConnectionMode(&a, *m);
                validLocal = AddLocalCandidate(&a, impl, local->componentNum, local->onDefaultInterface);
                added = validLocal != nullptr;
            }
            ZelTransportAddressDestruct(&a);
            if (!added) {
                ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add new peer-reflexive candidate");
                break;
            }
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
            if (pair->checkControlling != impl->controlling) {
                ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Waiting);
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
    pair->validPair = valid;
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Confirmed);
    pair->checkTime = ZelTimeGetCurrentMonotonicTime() - pair->checkTime;
    // The pair's path now has to stay open: a keepalive goes out whenever media leaves it quiet.
    ZelTimerStart(&pair->keepaliveTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->keepaliveInterval);
    if (pair->useCandidateReceived) SelectNominatedPair(stream, impl, pair); // the peer nominated it already
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                  "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu successful (check took %lld.%03ld s)",
                  lf, rf, comp, static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<long long>(pair->checkTime / 1000000000),
                  static_cast<long>((pair->checkTime / 1000000) % 1000));
}

void ConnectivityCheckFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                             ZelStunEndpointRequestStatus status)
{
    const bool stopped = status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped;
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_InProgress || pair->state == ZEL_ICE_CHECK_Failed ||
                   pair->state == ZEL_ICE_CHECK_InvalidState, // closed: its request may end any way meanwhile
               ZEL_MODULE);
    EndRequest(&pair->requestInfo);
    if (pair->state != ZEL_ICE_CHECK_InvalidState) ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
    // A stopped check's connection is done with; one that timed out stays open for triggered checks.
    if (stopped) pair->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
    pair->inUse = false;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE connectivity check %s/%s of component %lu of stream %p, instance %zu %s",
                  Foundation(&pair->localCandidate->address), Foundation(&pair->remoteCandidate->address),
                  static_cast<unsigned long>(pair->localCandidate->componentNum), static_cast<void *>(stream),
                  ZelSizeT(impl->index), stopped ? "stopped" : "failed");
}


// ---- a peer without ICE: the default candidates carry the media ----

bool CompleteDefaultCandidatesForComponent(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                           ZelIceCandidatePair *pair)
{
    pair->inUse = false;
    ZelIceComponent *comp = ComponentOf(impl, pair->localCandidate->componentNum);
    ZelIceValidPair *valid = AddValid(impl, comp->localCandidateList.defaultCandidate, comp->remoteCandidateList.defaultCandidate, pair);
    if (valid == nullptr) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        return false;
    }
    pair->validPair = valid;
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

// Connects the component's default candidates directly. False when they cannot be paired or the
// connection fails; a connection still being made completes later.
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
        if (ZelVector_ZelIceRemoteCandidatePtrEmpty(&remotes->candidates)) return false;
        remotes->defaultCandidate = *ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, 0);
        ZelTransportAddressSetDefault(&remotes->defaultCandidate->address, true);
    }
    ZelIceRemoteCandidate *remote = remotes->defaultCandidate;
    if (ZelTransportAddressGetState(&local->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
        ZelTransportAddressGetState(&remote->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) {
        return false;
    }
    if (TypeOf(local) == ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive) local = local->srflx.base;
    if (!SameTransport(local->address.transport, remote->address.transport)) return false;
    const ZelSocketAddress *la = ZelTransportAddressGetAddress(&local->address);
    const ZelSocketAddress *ra = ZelTransportAddressGetAddress(&remote->address);
    const ZelIpAddressPrefix *prefix = nullptr;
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
    pair->connectionType = ZEL_ICE_CONNECTION_DefaultConnection;
    ZelTransportAddress to;
    if (!GetDestinationAddress(local, remote, &pair->nat64Prefix, &to)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE,
                      "Could not get destination transport address for default-candidate pair of component %lu of stream %p instance %zu",
                      static_cast<unsigned long>(componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
        FailPair(impl, pair);
        return false;
    }
    ZelInt state = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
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
    if (state == ZEL_TRANSPORT_COMPLETED_Pending) return true;
    if (state == ZEL_TRANSPORT_COMPLETED_Done) return CompleteDefaultCandidatesForComponent(stream, impl, pair);
    ZEL_ASSERT(state == ZEL_TRANSPORT_COMPLETED_Failed, ZEL_MODULE);
    FailPair(impl, pair);
    return false;
}

// The STUN server's answer to a server-reflexive candidate's request. Session lock held.
ZelBool StunKeepaliveExpiry(ZelTimer *, void *data);

void BindingRequestResponseReceived(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, const ZelStunMessage *msg)
{
    EndRequest(&c->srflx.requestInfo);
    const ZelTransportAddressState now = ZelTransportAddressGetState(&c->address);
    if (now == ZEL_TRANSPORTADDRESS_STATE_Invalid || now == ZEL_TRANSPORTADDRESS_STATE_BadState) return; // given up, or closed
    ZEL_ASSERT(now == ZEL_TRANSPORTADDRESS_STATE_Pending && c->inProgress, ZEL_MODULE);
    ZelSocketAddress mapped;
    ZelTransportAddressState state = ZEL_TRANSPORTADDRESS_STATE_Invalid;
    if (ZelIceParseBindingResponse(msg, &mapped)) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "STUN binding request successful");
        ZelTransportAddressSetAddress(&c->address, &mapped);
        const ZelSocketAddress *base = ZelTransportAddressGetAddress(&c->srflx.base->address);
        ZelIceLocalCandidate *same = FindLocalCandidate(c->address.transport, impl, &mapped, c->componentNum);
        if (base->ip.family == mapped.ip.family && ZelSocketAddressEqual(base, &mapped)) {
            state = ZEL_TRANSPORTADDRESS_STATE_Duplicate; // no NAT between us and the server
        } else if (same != nullptr && PriorityOf(same) >= PriorityOf(c)) {
            state = ZEL_TRANSPORTADDRESS_STATE_Duplicate;
        } else {
            state = ZEL_TRANSPORTADDRESS_STATE_Valid;
        }
    }
    const std::string text = AddressText(c);
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) {
        // The mapping at the server is kept alive from now on.
        ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&impl->stream->session);
        if (!c->srflx.haveKeepaliveTimer) {
            ZelTimerConstruct(&c->srflx.keepaliveTimer, StunKeepaliveExpiry, c, session->timerManager);
            c->srflx.haveKeepaliveTimer = true;
        }
        c->srflx.doingKeepAlive = ZelTimerStart(&c->srflx.keepaliveTimer, session->keepaliveInterval);
        if (!c->srflx.doingKeepAlive) state = ZEL_TRANSPORTADDRESS_STATE_Invalid;
    }
    ChangeLocalCandidateState(impl, c, state, false);
    if (state == ZEL_TRANSPORTADDRESS_STATE_Valid) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "ICE binding request for candidate %s of component %lu of stream %p, instance %zu successful",
                      text.c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                      ZelSizeT(impl->index));
        return;
    }
    c->srflx.connectionClosed = true;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE binding request for candidate %s of component %lu of stream %p, instance %zu failed",
                  text.c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                  ZelSizeT(impl->index));
}

// The server's answer to a keepalive: the same mapping keeps the candidate and its timer; a changed
// one (the NAT moved the binding), or none, invalidates it.
void BindingKeepaliveResponseReceived(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, const ZelStunMessage *msg)
{
    EndRequest(&c->srflx.requestInfo);
    if (ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) return; // closed meanwhile
    ZelSocketAddress mapped;
    bool keep = false;
    if (ZelIceParseBindingResponse(msg, &mapped)) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "STUN binding keepalive successful");
        const ZelSocketAddress *had = ZelTransportAddressGetAddress(&c->address);
        if (had->ip.family == mapped.ip.family && ZelSocketAddressEqual(had, &mapped)) {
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

// The keepalive timer of a Valid server-reflexive candidate: a bare Binding request to the STUN
// server over the candidate's connection; its answer restarts the timer.
ZelBool StunKeepaliveExpiry(ZelTimer *, void *data)
{
    auto *c = static_cast<ZelIceLocalCandidate *>(data);
    ZelSharedPtr strong;
    if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(&c->instance, &strong) == nullptr) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    if (ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        {
            SessionLock lock(impl->stream);
            if (ZelTransportAddressGetState(&c->address) == ZEL_TRANSPORTADDRESS_STATE_Valid && !c->srflx.connectionClosed &&
                c->srflx.stunServerConnection != nullptr && c->srflx.requestInfo.type == ZEL_ICE_STUN_NoRequest) {
                ZelStunMessage request;
                ZelStunEndpointRequestStatus sent = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
                bool ok = false;
                if (ZelIceBuildBindingRequest(&request, nullptr, 0, nullptr, 0, 0, false, false, false, false, 0, impl->allocator) != nullptr) {
                    BeginRequest(&c->srflx.requestInfo, ZEL_ICE_STUN_BindingKeepalive, &request);
                    c->srflx.requestInfo.cand = c;
                    ok = ZelStunEndpointSendRequest(&c->srflx.base->host.endpoint, &request, c->srflx.stunServerConnection, nullptr, 0,
                                                    false, &c->srflx.requestInfo, &sent);
                    ZelStunMessageDestruct(&request);
                }
                if (!ok) {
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
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&strong);
    return false;
}

void BindingRequestFailed(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, ZelStunEndpointRequestStatus status)
{
    const ZelTransportAddressState state = ZelTransportAddressGetState(&c->address);
    ZEL_ASSERT((state == ZEL_TRANSPORTADDRESS_STATE_Pending && c->inProgress) ||
                   state == ZEL_TRANSPORTADDRESS_STATE_BadState, // closed: its request may end any way meanwhile
               ZEL_MODULE);
    EndRequest(&c->srflx.requestInfo);
    if (state != ZEL_TRANSPORTADDRESS_STATE_BadState) ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_Invalid, false);
    c->srflx.connectionClosed = true;
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "ICE binding request for candidate %s of component %lu of stream %p, instance %zu %s",
                  AddressText(c).c_str(), static_cast<unsigned long>(c->componentNum), static_cast<void *>(impl->stream),
                  ZelSizeT(impl->index), status == ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped ? "stopped" : "failed");
}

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
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        auto *request = static_cast<ZelIceRequestInfo *>(requestUserData);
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
    stream->activityCallback(stream, host->componentNum, info != nullptr ? info->callbackTime : 0);
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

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
                if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                    MaybeNominateBestValidCheck(stream, impl, ZelUint(comp), false);
                }
            }
        }
    }
    CheckConnectivityComplete(stream, &strong);
}


// A connection the peer opened to a host candidate. For a peer without ICE a stream connection
// carries the media only when it comes from the IP address of the component's remote default
// candidate; any other is refused. Everything else is accepted as the endpoint would, with the
// endpoint as its data (checks on such connections come with the peer's requests).
void *IceOnNewConnection(ZelStunEndpoint *ep, ZelStunConnection *connection)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return nullptr;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelSharedPtr &strong = call.strong;
    ZelIceMediaStream *stream = impl->stream;
    void *result = ep;
    bool completed = false;
    {
        SessionLock lock(stream);
        ZelTransport *t = host->address.transport;
        const bool defaultPath = impl->gotRemoteIceState && !impl->remoteIceSupported && !t->plugIn->IsDatagram(t);
        if (!defaultPath && !t->plugIn->IsDatagram(t)) {
            result = ConnectivityCheckNewConnection(stream, impl, host, connection);
        } else if (defaultPath) {
            result = nullptr;
            const unsigned long comp = host->componentNum;
            ZelSocketAddress from;
            bool haveFrom = false;
            const std::string fromText = ConnectionRemoteText(connection->connection, &from, &haveFrom);
            ZelIceRemoteCandidateList *remotes = &ComponentOf(impl, host->componentNum)->remoteCandidateList;
            if (remotes->defaultCandidate == nullptr && !ZelVector_ZelIceRemoteCandidatePtrEmpty(&remotes->candidates)) {
                remotes->defaultCandidate = *ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, 0);
                ZelTransportAddressSetDefault(&remotes->defaultCandidate->address, true);
            }
            ZelIceRemoteCandidate *remote = remotes->defaultCandidate;
            const ZelSocketAddress *want = remote != nullptr ? ZelTransportAddressGetAddress(&remote->address) : nullptr;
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
                if (pair == nullptr) pair = AddCheck(stream, impl, host, remote, false, nullptr);
                if (pair == nullptr) {
                    ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add candidate check");
                } else if (pair->remotePeerConnection == nullptr && comp != 0 &&
                           ComponentOf(impl, host->componentNum)->selected == nullptr) {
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
    if (completed) CheckConnectivityComplete(stream, &strong);
    return result;
}

// A stream connection the peer opened to a passive (or simultaneous-open) host candidate, for
// checks: its remote candidate (learned when unknown, with the TCP type that connects), its pair
// (triggered, waiting for the peer's check), and the pair's framer on the connection. NULL refuses
// it. Session lock held.
void *ConnectivityCheckNewConnection(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                     ZelStunConnection *connection)
{
    ZEL_ASSERT(TypeOf(host) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
    ZelTransportAddress from;
    if (!SourceOf(connection, &from)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "No remote IP address associated with transport");
        return nullptr;
    }
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
    ZelSocketAddressAsStr(ZelTransportAddressGetAddress(&from), text, sizeof text);
    const ZelTransportAddressConnectionMode *mode = TcpTypeOf(&host->address);
    ZEL_ASSERT(mode == nullptr || *mode != ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active, ZEL_MODULE);
    if (mode != nullptr && TcpTypeOf(&from) == nullptr) {
        ZelTransportAddressSetConnectionMode(&from, *mode == ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive
                                                        ? ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active
                                                        : ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen);
    }
    void *result = nullptr;
    do {
        ZelIceRemoteCandidate *remote = FindRemoteCandidate(from.transport, impl, ZelTransportAddressGetAddress(&from), host->componentNum);
        if (remote == nullptr) remote = AddRemotePeerReflexiveCandidate(stream, impl, host->componentNum, &from);
        if (remote == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add remote peer-reflexive candidate");
            break;
        }
        if (TcpTypeOf(&remote->address) == nullptr && TcpTypeOf(&from) != nullptr) {
            ZelTransportAddressSetConnectionMode(&remote->address, *TcpTypeOf(&from));
        }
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
        pair->inUse = true;
        if (!ZelStunEndpointSetConnectionFramer(&host->host.endpoint, connection, &pair->framer.baseFramer)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to set connection framer");
            pair->remotePeerConnection = nullptr;
            FailPair(impl, pair);
            break;
        }
        ApplyPrecedence(ComponentOf(impl, host->componentNum), connection);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "New connection from %s for check %s/%s of component %lu of stream %p, instance %zu",
                      text, Foundation(&host->address), Foundation(&remote->address), static_cast<unsigned long>(host->componentNum),
                      static_cast<void *>(stream), ZelSizeT(impl->index));
        result = pair;
    } while (false);
    ZelTransportAddressDestruct(&from);
    return result;
}


// The connection of a pair closed: a check's pair fails; when it carried the selected pair the
// owner hears of the component's loss.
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
            wasSelected = ComponentOf(impl, comp)->selected == pair;
            if (pair->connectionType == ZEL_ICE_CONNECTION_DefaultConnection) {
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
    if (wasSelected && stream->componentClosedCallback != nullptr) stream->componentClosedCallback(stream, comp);
}


// A candidate's socket finished an asynchronous start: a relayed host candidate learns its
// address (or fails), and checks that it brings may want timer A.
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
        if (host->host.relayed && ZelTransportAddressGetState(&host->address) == ZEL_TRANSPORTADDRESS_STATE_Pending) {
            FinishRelayedHostCandidate(impl, host, success != 0, status);
        }
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        checking = impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        waiting = impl->remoteIceSupported && HaveWaitingChecks(impl);
    }
    if (waiting) ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, true);
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

// A candidate's socket closed under it: the gathering and checking states are looked at again.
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

// The resolver's answer for a candidate's NAT64 prefixes, on a resolver thread.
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
            if (checking) ConstructCheckListForLocalCandidate(stream, impl, c, true);
        }
        ZelIceLocalCandidateList *l = &ComponentOf(impl, c->componentNum)->localCandidateList;
        ZEL_ASSERT(l->numCandidatesResolving > 0, ZEL_MODULE);
        --l->numCandidatesResolving;
        c->host.nat64Request = nullptr;
        gathering = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
        waiting = impl->remoteIceSupported && HaveWaitingChecks(impl);
    }
    ZelHostRequestDestroy(request);
    if (waiting) ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, true);
    if (gathering) CheckGatherProgress(stream, &strong, false);
    if (checking) CheckConnectivityComplete(stream, &strong);
}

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
            if (!stopped && impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                MaybeNominateBestValidCheck(stream, impl, pair->localCandidate->componentNum, false);
            }
        }
        if (request->type == ZEL_ICE_STUN_Nomination) NominationFailed(stream, impl, request->candPair, status);
    }
    if (!stopped) {
        if (gathering) CheckGatherProgress(stream, &strong, false);
        if (checking) CheckConnectivityComplete(stream, &strong);
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&strong);
}

// ---- the remote side: candidates, nomination and the peer's requests ----

// The component's remote candidate with this transport (the same plug-in or one of its type) and
// socket address, first in list order.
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

// Appends a remote candidate with a copy of the address; the first default-marked one of a
// signalled set becomes the component's default. NULL when it cannot be made.
ZelIceRemoteCandidate *AppendRemoteCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                             const ZelTransportAddress *address, bool learned)
{
    ZelIceRemoteCandidateList *l = &ComponentOf(impl, componentNum)->remoteCandidateList;
    auto *c = static_cast<ZelIceRemoteCandidate *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIceRemoteCandidate)));
    if (c == nullptr) return nullptr;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    if (ZelTransportAddressConstructCopy(&c->address, address) == nullptr) {
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        return nullptr;
    }
    if (!ZelVector_ZelIceRemoteCandidatePtrPushBack(&l->candidates, &c)) {
        ZelTransportAddressDestruct(&c->address);
        ZelAllocatorDeallocate(impl->allocator, c, sizeof *c);
        return nullptr;
    }
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructCopy(&c->instance, &impl->weakSelf);
    c->componentNum = componentNum;
    c->flags = learned ? ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST : 0;
    if (!learned && l->defaultCandidate == nullptr && ZelTransportAddressIsDefault(&c->address)) l->defaultCandidate = c;
    if (learned) ZelTransportAddressSetDefault(&c->address, false);
    return c;
}

// A remote peer-reflexive candidate from an incoming check's source, with a session-wide
// foundation "*P<n>"; its priority comes from the request.
ZelIceRemoteCandidate *AddRemotePeerReflexiveCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                                       ZelUint componentNum, const ZelTransportAddress *source)
{
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    char foundation[24];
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
        c = AppendRemoteCandidate(impl, componentNum, &a, true);
        if (c == nullptr) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct ICE remote peer-reflexive candidate");
    }
    ZelTransportAddressDestruct(&a);
    return c;
}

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
    return impl->controlling ? ZelIceCalcPairPriority(l, r) : ZelIceCalcPairPriority(r, l);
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
        if (ra == nullptr || la->ip.family != ra->ip.family) continue;
        if (ZelIceCandidatePair *p = updated ? FindCandidatePair(impl, local, remote) : nullptr) {
            p->priority = PairPriority(impl, local, remote);
            continue;
        }
        if (AddCheck(stream, impl, local, remote, false, nullptr) == nullptr) return false;
    }
    return true;
}

// Every check of the component that has not ended yet fails: the component has its selected pair.
// Their requests are left to end by themselves (answers to failed pairs are ignored); stopping them
// here would wait, under the lock, for retransmission timers that take it.
void StopComponentChecks(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceComponent *comp)
{
    ZelIceCheckList *l = &comp->checkList;
    if (l->numChecksFrozen + l->numChecksWaiting + l->numChecksInProgress == 0) return;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++i) {
        ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, i);
        if (p->state != ZEL_ICE_CHECK_Frozen && p->state != ZEL_ICE_CHECK_Waiting && p->state != ZEL_ICE_CHECK_Pending &&
            p->state != ZEL_ICE_CHECK_InProgress) {
            continue;
        }
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Stopping ICE connectivity check %s/%s of component %lu of stream %p, instance %zu",
                      Foundation(&p->localCandidate->address), Foundation(&p->remoteCandidate->address),
                      static_cast<unsigned long>(p->localCandidate->componentNum), static_cast<void *>(stream), ZelSizeT(impl->index));
        ZelTimerStop(&p->keepaliveTimer); // never started before success: nothing to wait for
        ChangeCheckState(impl, p, ZEL_ICE_CHECK_Failed);
        p->connectionType = ZEL_ICE_CONNECTION_ClosedConnection;
        p->inUse = false;
    }
    ZEL_ASSERT(l->numChecksFrozen == 0 && l->numChecksWaiting == 0 && l->numChecksInProgress == 0, ZEL_MODULE);
}

// The pair becomes its component's selected pair unless one of higher priority is selected
// already; the component's defaults follow it and its unfinished checks stop.
void SelectNominatedPair(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelIceComponent *comp = ComponentOf(impl, pair->localCandidate->componentNum);
    ZEL_ASSERT(pair->validPair != nullptr, ZEL_MODULE);
    if (comp->selected == pair || (comp->selected != nullptr && comp->selected->priority > pair->priority)) return;
    if (comp->selected != nullptr) ChangeCheckState(impl, comp->selected, ZEL_ICE_CHECK_Confirmed);
    ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Selected);
    ZelIceValidPair *valid = pair->validPair;
    ZelIceLocalCandidateList *locals = &comp->localCandidateList;
    if (locals->defaultCandidate != nullptr) ZelTransportAddressSetDefault(&locals->defaultCandidate->address, false);
    locals->defaultCandidate = valid->localCandidate;
    ZelTransportAddressSetDefault(&valid->localCandidate->address, true);
    ZelIceRemoteCandidateList *remotes = &comp->remoteCandidateList;
    if (remotes->defaultCandidate != nullptr) ZelTransportAddressSetDefault(&remotes->defaultCandidate->address, false);
    remotes->defaultCandidate = pair->remoteCandidate;
    ZelTransportAddressSetDefault(&pair->remoteCandidate->address, true);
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
    StopComponentChecks(stream, impl, comp);
}

// The longest check among the base pairs of the components still to nominate sets how long the
// controlling side waits for better pairs: twice that (at least Ta), and no less than 400 ms.
void MaybeStartNominationTimer(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    ZEL_ASSERT(impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress, ZEL_MODULE);
    if (ZelTimerPending(&impl->nominationTimer)) return;
    ZelTime longest = 0;
    bool any = false;
    for (ZelUint c = 1; c <= impl->numComponents; ++c) {
        const ZelIceComponent *comp = ComponentOf(impl, c);
        if (comp->validList.numChecks == 0) return;
        bool nominating = comp->selected != nullptr;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&comp->checkList.checks) && !nominating; ++i) {
            nominating = (*ZelVector_ZelIceCandidatePairPtrAt(&comp->checkList.checks, i))->state == ZEL_ICE_CHECK_Selecting;
        }
        if (nominating) continue;
        any = true;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceValidPairPtrSize(&comp->validList.checks); ++i) {
            const ZelIceCandidatePair *base = (*ZelVector_ZelIceValidPairPtrAt(&comp->validList.checks, i))->basePair;
            if (base->checkTime > longest) longest = base->checkTime;
        }
    }
    if (!any) return;
    const ZelTime ta = ZelIceMultimediaSessionGetImpl(&stream->session)->timerAInterval;
    ZelTime d = 2 * (longest > ta ? longest : ta);
    if (d < 400 * ZelTime(1000000)) d = 400 * ZelTime(1000000);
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
    const ZelUint32 priority = ZelIceCalculateCandidatePriority(ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive, stream, local->host.addressIndex,
                                                                0, local->componentNum, t->plugIn->IsDatagram(t),
                                                                TcpTypeOf(&local->address), 0);
    const char *key = ZelStringLength(&impl->remotePassword) != 0 ? ZelStringCStr(&impl->remotePassword) : nullptr;
    ZelStunMessage request;
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    bool sent = false;
    if (ZelIceBuildBindingRequest(&request, ZelStringCStr(&username), ZelStringLength(&username), key,
                                  ZelStringLength(&impl->remotePassword), priority, true, true, true, impl->controlling,
                                  impl->tieBreaker, impl->allocator) != nullptr) {
        BeginRequest(&pair->requestInfo, ZEL_ICE_STUN_Nomination, &request);
        pair->requestInfo.candPair = pair;
        sent = ZelStunEndpointSendRequest(&local->host.endpoint, &request, pair->remotePeerConnection, key,
                                          key != nullptr ? ZelStringLength(&impl->remotePassword) : 0, false, &pair->requestInfo,
                                          &status);
        ZelStunMessageDestruct(&request);
    }
    ZelStringDestruct(&username);
    if (sent) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Selecting);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Started ICE nomination of %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p instance %zu",
                      vlf, vrf, AddressText(valid->localCandidate).c_str(), RemoteText(valid->remoteCandidate).c_str(),
                      unsigned(PriorityOf(valid->localCandidate)), unsigned(PriorityOf(valid->localCandidate)), lf, rf,
                      AddressText(local).c_str(), RemoteText(pair->remoteCandidate).c_str(), comp, static_cast<void *>(stream),
                      ZelSizeT(impl->index));
        return;
    }
    EndRequest(&pair->requestInfo);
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

// The controlling side nominates a component's best pair once it is confirmed; while a better pair
// is still being checked it waits, bounded by the nomination timer (which takes confirmed pairs only).
void MaybeNominateBestValidCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                 bool confirmedOnly)
{
    if (!impl->controlling) return;
    ZelIceComponent *comp = ComponentOf(impl, componentNum);
    const ZelIceCheckList *l = &comp->checkList;
    const bool afterAll = ZelIceMultimediaSessionGetImpl(&stream->session)->nominateAfterAllChecks;
    if (comp->validList.numChecks > 0 && (!afterAll || l->numChecksFrozen + l->numChecksWaiting + l->numChecksInProgress == 0)) {
        ZelIceCandidatePair *best = nullptr;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(&l->checks); ++i) {
            ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&l->checks, i);
            if (p->state == ZEL_ICE_CHECK_Selecting || p->state == ZEL_ICE_CHECK_Selected) {
                best = p;
                break;
            }
            if (p->state == ZEL_ICE_CHECK_Failed || p->state == ZEL_ICE_CHECK_InvalidState) continue;
            if (confirmedOnly && p->state != ZEL_ICE_CHECK_Confirmed) continue;
            if (best == nullptr || p->priority > best->priority) best = p;
        }
        ZEL_ASSERT_TEXT(best == nullptr || !(best->state == ZEL_ICE_CHECK_Confirmed && best->validPair == nullptr),
                        "!(bestCheck->state == ZEL_ICE_CHECK_Confirmed && bestCheck->validPair == NULL)", __func__, ZEL_MODULE);
        if (best != nullptr && best->validPair != nullptr) {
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

bool AllComponentsHaveValidPairs(const ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelUint c = 1; c <= impl->numComponents; ++c) {
        if (ZelVector_ZelIceComponentAt(&impl->components, c - 1)->validList.numChecks == 0) return false;
    }
    return true;
}

void NominationResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                                const ZelStunMessage *msg)
{
    EndRequest(&pair->requestInfo);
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
    if (lfs != nullptr && rfs != nullptr) {
        ZelIceMediaStreamUnfreezeCheckFoundation(stream, lfs, rfs);
        if (AllComponentsHaveValidPairs(impl)) ZelIceMultimediaSessionUnfreezeCheckFoundation(&stream->session, stream, lfs, rfs);
    }
}

void NominationFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                      ZelStunEndpointRequestStatus status)
{
    ZEL_ASSERT(pair->state == ZEL_ICE_CHECK_Selecting || pair->state == ZEL_ICE_CHECK_Failed || pair->state == ZEL_ICE_CHECK_InvalidState,
               ZEL_MODULE);
    EndRequest(&pair->requestInfo);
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

// The source of a message or packet: the remote address of the connection it came on.
bool SourceOf(ZelStunConnection *connection, ZelTransportAddress *out)
{
    ZelTransportConnection *c = connection != nullptr ? connection->connection : nullptr;
    if (c == nullptr || !c->plugIn->GetRemoteAddress(c, out)) return false;
    if (ZelTransportAddressGetAddress(out) != nullptr) return true;
    ZelTransportAddressDestruct(out);
    return false;
}

// Signs (when there is a local password) and fingerprints an answer, and sends it on the request's
// connection. False, with nothing left, when a step fails; `what` names the answer in the records.
bool SignAndSend(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host, ZelStunMessage *response,
                 ZelStunConnection *connection, bool error)
{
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

void SendErrorResponse(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                       const ZelStunMessage *request, ZelStunConnection *connection, const char *source, const char *tid,
                       ZelUint code, const char *reason, const ZelStunAttribute *extra)
{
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
        SignAndSend(impl, host, &response, connection, true);
    }
    ZelStunMessageDestruct(&response);
}

bool SendBindingResponse(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host, const ZelStunMessage *request,
                         ZelStunConnection *connection, const ZelSocketAddress *source, bool *built)
{
    *built = false;
    ZelStunMessage response;
    if (ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, request, impl->allocator) == nullptr) {
        return false;
    }
    ZelStunAttribute mapped;
    bool ok = ZelStunAttributeConstructXorMappedAddress(&mapped, source, &response.transactionId, impl->allocator) != nullptr;
    if (ok) {
        ok = ZelStunMessageAppendAttribute(&response, &mapped);
        ZelStunAttributeDestruct(&mapped);
    }
    bool sent = false;
    if (ok) {
        *built = true;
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
    ZelIceRemoteCandidate *remote = FindRemoteCandidate(source->transport, impl, sa, local->componentNum);
    if (remote == nullptr) remote = AddRemotePeerReflexiveCandidate(stream, impl, local->componentNum, source);
    if (remote == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add remote peer-reflexive candidate");
        return;
    }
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
    ZelTransportAddressSetState(&remote->address, ZEL_TRANSPORTADDRESS_STATE_Valid);
    ZelIceCandidatePair *pair = FindCandidatePair(impl, local, remote);
    if (pair != nullptr && renew) pair->priority = PairPriority(impl, local, remote);
    if (pair == nullptr) pair = AddCheck(stream, impl, local, remote, true, nullptr);
    if (pair == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add candidate check");
        return;
    }
    const char *lf = Foundation(&local->address);
    const char *rf = Foundation(&remote->address);
    if (pair->connectionType == ZEL_ICE_CONNECTION_ClosedConnection) {
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Failed);
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                      "Not starting connectivity check %s/%s of component %lu of stream %p, instance %zu: connection already closed",
                      lf, rf, compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
        return;
    }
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
        ChangeCheckState(impl, pair, ZEL_ICE_CHECK_Waiting);
        StartConnectivityCheck(stream, impl, pair);
        break;
    case ZEL_ICE_CHECK_Waiting: StartConnectivityCheck(stream, impl, pair); break;
    default: break; // Confirmed, Selecting, Selected: nothing to check again
    }
    if (!useCandidate) return;
    if (impl->controlling) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received USE-CANDIDATE attribute when we're the controlling agent!");
        return;
    }
    const ZelUint32 *rp = ZelTransportAddressGetPriority(&remote->address);
    ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE,
                  "Received USE-CANDIDATE nomination for connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p, instance %zu",
                  lf, rf, AddressText(local).c_str(), RemoteText(remote).c_str(), unsigned(PriorityOf(local)), unsigned(rp != nullptr ? *rp : 0),
                  compNum, static_cast<void *>(stream), ZelSizeT(impl->index));
    pair->useCandidateReceived = true;
    if (pair->state == ZEL_ICE_CHECK_Confirmed) SelectNominatedPair(stream, impl, pair);
}

// A request from before checks started waits for the remote state that tells whether it came from
// the right peer.
void QueuePendingRequest(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local, const ZelTransportAddress *source,
                         const char *ufrag, ZelSizeT ufragLength, ZelUint32 priority, bool useCandidate)
{
    auto *p = static_cast<ZelIcePendingPair *>(ZelAllocatorAllocate(impl->allocator, sizeof(ZelIcePendingPair)));
    if (p == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to construct pending pair");
        return;
    }
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    if (ZelTransportAddressConstructCopy(&p->source, source) == nullptr) {
        ZelAllocatorDeallocate(impl->allocator, p, sizeof *p);
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to construct pending pair");
        return;
    }
    ZelStringConstructDefault(&p->remoteUfrag, impl->allocator);
    ZelIceComponent *comp = ComponentOf(impl, local->componentNum);
    if (ZelStringAssignCStrLen(&p->remoteUfrag, ufrag, ZelUint(ufragLength)) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to construct pending pair");
        DestroyPendingPair(p, impl->allocator);
        return;
    }
    p->localCandidate = local;
    p->priority = priority;
    p->useCandidate = useCandidate;
    if (!ZelVector_ZelIcePendingPairPtrPushBack(&comp->pendingList, &p)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Unable to add pending pair");
        DestroyPendingPair(p, impl->allocator);
    }
}

// Requests that came before checks started become triggered checks when their sender's ufrag is the
// signalled one.
void ProcessPendingTriggeredChecks(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl)
{
    for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
        ZelVector_ZelIcePendingPairPtr *v = &ZelVector_ZelIceComponentAt(&impl->components, c)->pendingList;
        while (!ZelVector_ZelIcePendingPairPtrEmpty(v)) {
            ZelIcePendingPair *p = *ZelVector_ZelIcePendingPairPtrAt(v, 0);
            ZelVector_ZelIcePendingPairPtrErase(v, ZelVector_ZelIcePendingPairPtrAt(v, 0));
            if (ZelStringLength(&impl->remoteUfrag) != 0 && ZelStringEqual(&p->remoteUfrag, &impl->remoteUfrag)) {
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

// A request from the peer: validated as RFC 5245 section 7.2 asks (with this system's codes),
// answered, and acted on. Session lock held.
void ConnectivityCheckMessageReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                      const ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection)
{
    ZEL_ASSERT(TypeOf(host) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
    char source[ZEL_SOCKETADDRESS_MAX_TEXT + 64] = "";
    char tid[40] = "";
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, zelIceLogCategory) || ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, zelIceLogCategory)) {
        ZelTransportConnection *c = connection != nullptr ? connection->connection : nullptr;
        if (c != nullptr && c->plugIn->GetRemoteAddressStr != nullptr) c->plugIn->GetRemoteAddressStr(c, source, sizeof source);
        ZelStunMessagePrintTransactionId(&msg->transactionId, tid, sizeof tid);
    }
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
    struct Unknown {
        ZelVector_ZelStunAttributeType *v;
        ~Unknown() { ZelVector_ZelStunAttributeTypeDestruct(v); }
    } unknownGuard{&unknown};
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
    const char *colon = userLength != 0 ? static_cast<const char *>(std::memchr(user, ':', userLength)) : nullptr;
    if (colon == nullptr) return reject(436, "USERNAME missing colon (not a ufrag pair)");
    const ZelSizeT localLength = ZelSizeT(colon - user);
    const char *sender = colon + 1;
    const ZelSizeT senderLength = userLength - localLength - 1;
    if (localLength != ZelStringLength(&impl->localUfrag) || std::memcmp(user, ZelStringCStr(&impl->localUfrag), localLength) != 0) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                        "IceMediaStream %p, instance %zu, IceCandidate %p: message from %s with transaction ID %s has incorrect local ufrag %.*s -- expected %s",
                        static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<void *>(host), source, tid, int(localLength), user,
                        ZelStringCStr(&impl->localUfrag));
        return reject(436, "Incorrect local ufrag");
    }
    if (impl->gotRemoteIceState && (ZelStringLength(&impl->remoteUfrag) == 0 || senderLength != ZelStringLength(&impl->remoteUfrag) ||
                                    std::memcmp(sender, ZelStringCStr(&impl->remoteUfrag), senderLength) != 0)) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                        "IceMediaStream %p, instance %zu, IceCandidate %p: message from %s with transaction ID %s has incorrect remote ufrag %.*s -- expected %s",
                        static_cast<void *>(stream), ZelSizeT(impl->index), static_cast<void *>(host), source, tid, int(senderLength), sender,
                        ZelStringCStr(&impl->remoteUfrag));
        return reject(436, "Incorrect remote ufrag");
    }
    if (!integrity) return reject(401, "MESSAGE-INTEGRITY required");
    if (!ZelStunMessageCheckMessageIntegrity(msg, packet, ZelStringCStr(&impl->localPassword), ZelStringLength(&impl->localPassword),
                                             false)) {
        return reject(431, nullptr);
    }
    if (!havePriority) return reject(400, "Missing PRIORITY attribute");
    ZelTransportAddress from;
    if (!SourceOf(connection, &from)) return reject(400, "No remote IP address associated with transport");
    struct From {
        ZelTransportAddress *a;
        ~From() { ZelTransportAddressDestruct(a); }
    } fromGuard{&from};
    // Role conflict, one rule for both cases: the larger tie-breaker keeps its role.
    if (haveRole && impl->gotRemoteIceState && remoteControlling == (impl->controlling != 0)) {
        if (impl->tieBreaker >= tieBreaker) return reject(487, nullptr);
        impl->controlling = !remoteControlling;
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Role conflict: switching to %s role", impl->controlling ? "controlling" : "controlled");
    }
    bool built = false;
    if (!SendBindingResponse(impl, host, msg, connection, ZelTransportAddressGetAddress(&from), &built)) {
        if (!built) reject(500, nullptr);
        return;
    }
    if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
        QueuePendingRequest(impl, host, &from, sender, senderLength, priority, useCandidate);
    } else {
        DoRequestActions(stream, impl, host, &from, priority, useCandidate);
    }
}

// A non-STUN packet (media) on a candidate's socket. Before its component has a selected pair it
// reaches the owner only from one of the component's remote candidates (signalled, or learned from a
// validated check), or from anywhere for a peer without ICE; afterwards only on the selected pair.
void IceOnNonStun(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *connection, void *,
                  const ZelSocketPacketInfo *info)
{
    auto *host = static_cast<ZelIceLocalCandidate *>(ep->userData);
    InstanceCall call(&host->instance);
    if (!call) return;
    ZelIceMediaStreamInstanceImpl *impl = call.impl();
    ZelIceMediaStream *stream = impl->stream;
    bool activity = false, deliver = false, haveSource = false;
    ZelTransportAddress source;
    {
        SessionLock lock(stream);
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
    const ZelTime arrival = info != nullptr ? info->callbackTime : 0;
    if (activity) stream->activityCallback(stream, host->componentNum, arrival);
    if (deliver && stream->packetReceivedCallback != nullptr) {
        stream->packetReceivedCallback(stream, host->componentNum, bytes, length, &source, arrival);
    }
    if (haveSource) ZelTransportAddressDestruct(&source);
}

// ---- keepalives, closing components and the instance timers ----

// A Binding indication to the pair's remote candidate, with its address as XOR-MAPPED-ADDRESS and a
// FINGERPRINT, through the pair's connection. Session lock held.
void SendBindingIndication(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair)
{
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Indication, impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN binding indication");
        return;
    }
    ZelStunAttribute attr;
    if (ZelStunAttributeConstructXorMappedAddress(&attr, ZelTransportAddressGetAddress(&pair->remoteCandidate->address),
                                                  &msg.transactionId, impl->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Could not construct STUN XOR-MAPPED-ADDRESS attribute");
    } else {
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

// A pair's keepalive: an indication when nothing went out on the pair for an interval; the timer
// runs on until the pair or its connection closes.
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
                if (!pair->sentSinceKeepalive) SendBindingIndication(impl, pair);
                pair->sentSinceKeepalive = false;
                ZelTimerStart(&pair->keepaliveTimer, ZelIceMultimediaSessionGetImpl(&impl->stream->session)->keepaliveInterval);
            }
        }
        if (gaveUp) CheckConnectivityComplete(impl->stream, &strong);
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&strong);
    return false;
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
    for (ZelSizeT k = 0; k < ZelVector_ZelIceCandidatePairPtrSize(&checks->checks);) {
        ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(&checks->checks, k);
        ZEL_ASSERT(p->localCandidate->componentNum == p->remoteCandidate->componentNum, ZEL_MODULE);
        if (!closeSelected && p->state == ZEL_ICE_CHECK_Selected) {
            ZEL_ASSERT(kept == nullptr && p->validPair != nullptr, ZEL_MODULE);
            kept = p;
            ++k;
            continue;
        }
        ChangeCheckState(impl, p, ZEL_ICE_CHECK_InvalidState);
        if (!ZelVector_ZelIceCandidatePairPtrPushBack(&checks->closedChecks, &p)) {
            ++k; // closed where it stands; its connection ends all the same
            continue;
        }
        ZelVector_ZelIceCandidatePairPtrErase(&checks->checks, ZelVector_ZelIceCandidatePairPtrAt(&checks->checks, k));
    }
    const ZelIceLocalCandidate *keptLocal = kept != nullptr ? kept->localCandidate : nullptr;
    const ZelIceLocalCandidate *keptValidLocal = kept != nullptr ? kept->validPair->localCandidate : nullptr;
    ZelIceLocalCandidateList *locals = &comp->localCandidateList;
    for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(&locals->candidates);) {
        ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(&locals->candidates, k);
        if (c == keptLocal || c == keptValidLocal) {
            ++k;
            continue;
        }
        ChangeLocalCandidateState(impl, c, ZEL_TRANSPORTADDRESS_STATE_BadState, false);
        if (locals->defaultCandidate == c) locals->defaultCandidate = nullptr;
        if (!ZelVector_ZelIceLocalCandidatePtrPushBack(&locals->closedCandidates, &c)) {
            ++k; // no room in the closed list: closed where it stands, ended with the closed ones
            continue;
        }
        ZelVector_ZelIceLocalCandidatePtrErase(&locals->candidates, ZelVector_ZelIceLocalCandidatePtrAt(&locals->candidates, k));
        --locals->numCandidates;
    }
    ZelIceRemoteCandidateList *remotes = &comp->remoteCandidateList;
    const ZelIceRemoteCandidate *keptRemote = kept != nullptr ? kept->remoteCandidate : nullptr;
    ZEL_ASSERT(kept == nullptr || keptRemote == kept->validPair->remoteCandidate, ZEL_MODULE);
    for (ZelSizeT k = 0; k < ZelVector_ZelIceRemoteCandidatePtrSize(&remotes->candidates);) {
        ZelIceRemoteCandidate *c = *ZelVector_ZelIceRemoteCandidatePtrAt(&remotes->candidates, k);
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
    auto *weak = static_cast<ZelWeakPtr_ZelIceMediaStreamInstanceImpl *>(data);
    if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(weak, strong) == nullptr) return false;
    if (ZelCallbackGuardEnterCallback(&Impl(strong)->callbackGuard)) return true;
    ZelSharedPtrDestruct(strong);
    return false;
}

void LeaveInstance(ZelSharedPtr *strong)
{
    ZelCallbackGuardLeaveCallback(&Impl(strong)->callbackGuard);
    ZelSharedPtrDestruct(strong);
}

// The wait for better pairs is over: each component nominates its best confirmed pair.
ZelBool NominationTimerExpiry(ZelTimer *, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    {
        SessionLock lock(impl->stream);
        ZEL_ASSERT(impl->connectivityCheckingState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup, ZEL_MODULE);
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
            for (ZelUint c = 1; c <= impl->numComponents; ++c) MaybeNominateBestValidCheck(impl->stream, impl, c, true);
        }
    }
    DestroyClosedInstanceState(impl->stream, impl);
    LeaveInstance(&strong);
    return false;
}

// A while after checking completed only the selected pairs and their candidates remain.
ZelBool CleanupTimerExpiry(ZelTimer *, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    {
        SessionLock lock(impl->stream);
        for (ZelUint c = 1; c <= ZelVector_ZelIceComponentSize(&impl->components); ++c) CloseComponent(impl, c, false);
    }
    DestroyClosedInstanceState(impl->stream, impl);
    LeaveInstance(&strong);
    return false;
}

// A while after a newer instance replaced it, an instance closes everything it still has and
// leaves the stream's lingering list.
ZelBool LingerTimerExpiry(ZelTimer *, void *data)
{
    ZelSharedPtr strong;
    if (!EnterInstance(data, &strong)) return false;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&strong);
    ZelIceMediaStream *stream = impl->stream;
    CloseOutstandingInstanceState(stream, &strong);
    {
        SessionLock lock(stream);
        for (ZelUint c = 1; c <= ZelVector_ZelIceComponentSize(&impl->components); ++c) CloseComponent(impl, c, true);
    }
    DestroyClosedInstanceState(stream, impl);
    LeaveInstance(&strong);
    return false;
}

} // namespace

extern "C" {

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
    if (!ZelIceMultimediaSessionAddMediaStream(session, stream)) {
        ZelSharedPtrDestruct(&stream->activeInstance);
        ZelVector_ZelTransportAddressDestruct(&stream->interfaces);
        return nullptr;
    }
    return stream;
}

void ZelIceMediaStreamStop(ZelIceMediaStream *stream)
{
    {
        Collected instances(stream);
        for (ZelIceMediaStreamInstance &h : instances.handles) ZelCallbackGuardStop(&Impl(&h)->callbackGuard);
    }
    Collected instances(stream);
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&stream->session, stream, false);
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, false);
    ZelIceMultimediaSessionSetStreamCheckingStarted(&stream->session, stream, false);
    for (ZelIceMediaStreamInstance &h : instances.handles) CloseOutstandingInstanceState(stream, &h);
    for (ZelIceMediaStreamInstance &h : instances.handles) DestroyClosedInstanceState(stream, Impl(&h));
}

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

ZelBool ZelIceMediaStreamReset(ZelIceMediaStream *stream)
{
    ZelIceMediaStreamStop(stream);
    ZelIceMediaStreamInstance fresh;
    ZelIceMediaStreamInstance old;
    ZelIceMediaStreamInstance completed;
    {
        SessionLock lock(stream);
        if (CreateInstanceFrom(stream, Impl(&stream->activeInstance), &fresh) == nullptr) return false;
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

ZelUint ZelIceMediaStreamGetNumComponents(ZelIceMediaStream *stream)
{
    SessionLock lock(stream);
    return ZelUint(ZelVector_ZelIceComponentSize(&Impl(&stream->activeInstance)->components));
}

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

ZelBool ZelIceMediaStreamGotRemoteIceState(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    return impl != nullptr && impl->gotRemoteIceState;
}

} // extern "C"

namespace {

enum class Which { ValidLocal, BaseLocal, ValidRemote, BaseRemote };

ZelBool GetSelectedAddress(ZelIceMediaStream *stream, ZelUint componentNum, const ZelIceMediaStreamInstance *instance,
                           bool active, Which which, bool relayedRewrite, ZelTransportAddress *out)
{
    SessionLock lock(stream);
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
    if (relayedRewrite && t != nullptr && t->plugIn->IsRelayed != nullptr && t->plugIn->IsRelayed(t)) {
        ZelTransportAddressSetType(out, ZEL_TRANSPORTADDRESS_TYPE_Relayed);
    }
    return true;
}

} // namespace

extern "C" {

ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                 const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out)
{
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

ZelBool ZelIceMediaStreamGetActiveSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, nullptr, true, Which::ValidLocal, false, out);
}

ZelBool ZelIceMediaStreamGetActiveSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum, ZelTransportAddress *out)
{
    return GetSelectedAddress(stream, componentNum, nullptr, true, Which::ValidRemote, false, out);
}

ZelUint ZelIceMediaStreamInstanceGetIndex(const ZelIceMediaStreamInstance *instance)
{
    if (instance == nullptr || ZelSharedPtrIsEmpty(instance)) return kNoIndex;
    return Impl(instance)->index;
}

ZelUint ZelIceMediaStreamGetInstanceNumber(ZelIceMediaStream *stream)
{
    SessionLock lock(stream);
    return PickInstance(stream, nullptr)->index;
}

ZelUint32 ZelIceCalculateCandidatePriority(ZelTransportAddressType type, const ZelIceMediaStream *stream,
                                           ZelUint addressIndex, ZelUint subIndex, ZelUint componentNum,
                                           ZelBool isDatagram, const ZelTransportAddressConnectionMode *tcpType,
                                           ZelInt adjustment)
{
    ZEL_ASSERT(componentNum != 0, ZEL_MODULE);
    ZEL_ASSERT(componentNum <= 256, ZEL_MODULE);
    ZEL_ASSERT(addressIndex <= 63, ZEL_MODULE);
    ZEL_ASSERT(subIndex <= 7, ZEL_MODULE);
    ZelInt t = 0;
    switch (type) {
    case ZEL_TRANSPORTADDRESS_TYPE_Host: t = 126; break;
    case ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive: t = 100; break;
    case ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive: t = 110; break;
    case ZEL_TRANSPORTADDRESS_TYPE_Relayed: t = 0; break;
    default: ZEL_ASSERT_TEXT(false, "candidate type", __func__, ZEL_MODULE);
    }
    t += adjustment;
    t = t < 0 ? 0 : (t > 127 ? 127 : t);
    const ZelUint32 e = isDatagram ? 15 : 6;
    ZelUint32 f = 7;
    if (!isDatagram && tcpType != nullptr) {
        switch (*tcpType) {
        case ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active: f = 5; break;
        case ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive: f = 2; break;
        case ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen: f = 7; break;
        default: ZEL_ASSERT_TEXT(false, "TCP candidate type", __func__, ZEL_MODULE);
        }
    }
    const ZelUint32 a = 63 - addressIndex;
    const ZelUint32 b = 7 - subIndex;
    const ZelUint32 c = 256 - componentNum;
    const ZelBool indexFirst = ZelIceMultimediaSessionGetImpl(&stream->session)->addressIndexFirst;
    if (indexFirst) return (a << 25) + (ZelUint32(t) << 18) + (e << 14) + (f << 11) + (b << 8) + c;
    return (ZelUint32(t) << 24) + (e << 20) + (f << 17) + (b << 14) + (a << 8) + c;
}

ZelUint64 ZelIceCalcPairPriority(ZelUint32 controlling, ZelUint32 controlled)
{
    const ZelUint64 g = controlling;
    const ZelUint64 d = controlled;
    return (ZelUint64(1) << 32) * (g < d ? g : d) + 2 * (g > d ? g : d) + (g > d ? 1 : 0);
}

ZelString *ZelIceFormatHostFoundation(ZelString *x, ZelUint addressIndex)
{
    return ZelStringAssignFormatted(x, "H%lu", static_cast<unsigned long>(addressIndex));
}

ZelString *ZelIceFormatServerReflexiveFoundation(ZelString *x, ZelUint addressIndex)
{
    return ZelStringAssignFormatted(x, "S%lu", static_cast<unsigned long>(addressIndex));
}

ZelString *ZelIceFormatStaticMappingFoundation(ZelString *x, ZelUint addressIndex, ZelUint mapping)
{
    if (mapping == 0) return ZelStringAssignFormatted(x, "St%lu", static_cast<unsigned long>(addressIndex));
    return ZelStringAssignFormatted(x, "St%lu-%lu", static_cast<unsigned long>(addressIndex),
                                    static_cast<unsigned long>(mapping + 1));
}

ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *instance,
                                               ZelIceMediaStreamAddressGatheringProgressCallback callback,
                                               void *data, ZelBool *complete)
{
    if (complete != nullptr) *complete = false;
    ZelIceMediaStreamInstance chosen;
    ZelBool result = false;
    Restart restart;
    {
        SessionLock lock(stream);
        if (instance != nullptr && ZelSharedPtrIsEmpty(instance)) {
            if (!RestartActiveInstance(stream, &restart)) return false;
            ZelSharedPtrAssign(instance, &stream->activeInstance);
        }
        ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
        if (impl == nullptr) return false;
        if (impl->addressGatheringState != ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Start address gathering called when instance not in startup state");
            return false;
        }
        if (!impl->gotRemoteIceState) impl->controlling = true;
        ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
        if (ZelStringAssign(&impl->localUfrag, &session->localUfrag) == nullptr ||
            ZelStringAssign(&impl->localPassword, &session->localPassword) == nullptr) {
            return false;
        }
        impl->tieBreaker = session->tieBreaker;
        ZEL_ASSERT(impl->addressGatheringProgressCallback == nullptr, ZEL_MODULE);
        impl->addressGatheringProgressCallback = callback;
        impl->addressGatheringProgressData = data;
        bool defaultTaken = false;
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(&stream->interfaces); ++i) {
            const ZelTransportAddress *iface = ZelVector_ZelTransportAddressAt(&stream->interfaces, i);
            const bool isDefault = !defaultTaken && ZelTransportAddressIsDefault(iface);
            defaultTaken = defaultTaken || isDefault;
            if (StartInterface(stream, impl, iface, i, isDefault)) result = true;
        }
        if (result) {
            impl->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
            StartServerReflexiveCandidate(impl);
        } else {
            impl->addressGatheringProgressCallback = nullptr;
            impl->addressGatheringProgressData = nullptr;
        }
        const ZelIceMediaStreamInstance *handle = &stream->activeInstance;
        if (instance != nullptr) {
            handle = instance;
        } else if (impl != Impl(&stream->activeInstance)) {
            handle = &stream->completedInstance;
        }
        ZelSharedPtrConstructCopy(&chosen, handle);
    }
    const bool done = CheckGatherProgress(stream, &chosen, true);
    if (complete != nullptr) *complete = done;
    ZelSharedPtrDestruct(&chosen);
    // The replaced instance's phases end as failed; it lingers for a while with its sockets.
    if (restart.progress != nullptr) restart.progress(stream, true, false, &restart.old, restart.progressData);
    if (restart.complete != nullptr) restart.complete(stream, false, &restart.old, restart.completeData);
    if (!ZelSharedPtrIsEmpty(&restart.old)) {
        ZelTimerStart(&Impl(&restart.old)->lingerTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->lingerInterval);
    }
    return result;
}

ZelBool ZelIceMediaStreamSetInterfaces(ZelIceMediaStream *stream, const ZelVector_ZelTransportAddress *interfaces,
                                       ZelBool *gathered)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->activeInstance);
    const bool running = impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress;
    if (gathered != nullptr) *gathered = running;
    if (running) {
        const ZelSizeT current = ZelVector_ZelTransportAddressSize(&stream->interfaces);
        ZelSizeT next = current;
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(interfaces); ++i) {
            const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(interfaces, i);
            bool known = false;
            for (ZelSizeT k = 0; k < current && !known; ++k) {
                const ZelTransportAddress *b = ZelVector_ZelTransportAddressAt(&stream->interfaces, k);
                const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
                const ZelSocketAddress *sb = ZelTransportAddressGetAddress(b);
                const ZelTransportAddressConnectionMode *ma = TcpTypeOf(a);
                const ZelTransportAddressConnectionMode *mb = TcpTypeOf(b);
                known = a->transport == b->transport && sa != nullptr && sb != nullptr && sa->ip.family == sb->ip.family &&
                        ZelSocketAddressEqual(sa, sb) && ((ma == nullptr && mb == nullptr) || (ma != nullptr && mb != nullptr && *ma == *mb));
            }
            if (!known && !StartInterface(stream, impl, a, next++, false)) return false;
        }
    }
    return ZelVector_ZelTransportAddressAssign(&stream->interfaces, interfaces) != nullptr;
}

ZelBool ZelIceMediaStreamGetLocalCandidates(ZelIceMediaStream *stream, ZelUint componentNum,
                                            const ZelIceMediaStreamInstance *instance,
                                            ZelVector_ZelTransportAddress *out, ZelBool validOnly)
{
    SessionLock lock(stream);
    ZelVector_ZelTransportAddressClear(out);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr || componentNum == 0 || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) {
        return false;
    }
    const ZelVector_ZelIceLocalCandidatePtr *v = &ComponentOf(impl, componentNum)->localCandidateList.candidates;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v); ++i) {
        const ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, i);
        if (validOnly && ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid) continue;
        if (!ZelVector_ZelTransportAddressPushBack(out, &c->address)) return false;
        ZelTransport *t = c->address.transport;
        if (t != nullptr && t->plugIn->IsRelayed != nullptr && t->plugIn->IsRelayed(t)) {
            ZelTransportAddressSetType(ZelVector_ZelTransportAddressBack(out), ZEL_TRANSPORTADDRESS_TYPE_Relayed);
        }
    }
    return true;
}

ZelBool ZelIceMediaStreamFindAddressIndex(ZelIceMediaStream *stream, const ZelTransportAddress *address,
                                          ZelUint *index)
{
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&stream->session);
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->activeInstance);
    if (!ZelStringEqual(&impl->localUfrag, &session->localUfrag) ||
        !ZelStringEqual(&impl->localPassword, &session->localPassword)) {
        return false;
    }
    const ZelSocketAddress *want = ZelTransportAddressGetAddress(address);
    for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
        const ZelVector_ZelIceLocalCandidatePtr *v = &ZelVector_ZelIceComponentAt(&impl->components, i)->localCandidateList.candidates;
        for (ZelSizeT k = 0; k < ZelVector_ZelIceLocalCandidatePtrSize(v); ++k) {
            const ZelIceLocalCandidate *c = *ZelVector_ZelIceLocalCandidatePtrAt(v, k);
            if (TypeOf(c) != ZEL_TRANSPORTADDRESS_TYPE_Host ||
                ZelTransportAddressGetState(&c->address) != ZEL_TRANSPORTADDRESS_STATE_Valid ||
                c->host.addressIndex == ~ZelUint(0)) {
                continue;
            }
            const ZelSocketAddress *have = ZelTransportAddressGetAddress(&c->address);
            if (c->address.transport == address->transport && want != nullptr && have != nullptr &&
                have->ip.family == want->ip.family &&
                std::memcmp(have->ip.address, want->ip.address, sizeof have->ip.address) == 0 &&
                have->scopeId == want->scopeId) {
                *index = c->host.addressIndex;
                return true;
            }
            if (c->host.addressIndex + 1 > *index) *index = c->host.addressIndex + 1;
        }
    }
    return false;
}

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
        if (built == nullptr) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "%s", constructText);
            return false;
        }
        const bool ok = ZelStunMessageAppendAttribute(msg, built);
        ZelStunAttributeDestruct(built);
        if (!ok) ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "%s", addText);
        return ok;
    };
    ZelStunAttribute a;
    bool ok = true;
    if (ok && username != nullptr) {
        ok = append(ZelStunAttributeConstructUsername(&a, username, usernameLength, allocator),
                    "Could not construct STUN USERNAME attribute", "Could not add STUN USERNAME attribute to message");
    }
    if (ok && addPriority) {
        ok = append(ZelStunAttributeConstructPriority(&a, priority, allocator), "Could not construct STUN PRIORITY attribute",
                    "Could not add STUN PRIORITY attribute to message");
    }
    if (ok && useCandidate) {
        ok = append(ZelStunAttributeConstructGeneric_(&a, ZEL_STUNATTRIBUTETYPE_UseCandidate, nullptr, 0, allocator),
                    "Could not construct STUN USE-CANDIDATE attribute", "Could not add STUN USE-CANDIDATE attribute to message");
    }
    if (ok && addRole) {
        ok = controlling ? append(ZelStunAttributeConstructIceControlling(&a, tieBreaker, allocator),
                                  "Could not construct STUN ICE-CONTROLLING attribute", "Could not add STUN ICE role attribute to message")
                         : append(ZelStunAttributeConstructIceControlled(&a, tieBreaker, allocator),
                                  "Could not construct STUN ICE-CONTROLLED attribute", "Could not add STUN ICE role attribute to message");
    }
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
        case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0008: case 0x000A:
            break;
        case ZEL_STUNATTRIBUTETYPE_Username:
            break; // some agents echo the request's USERNAME in their answer
        default:
            if (a->type < 0x8000) {
                ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                                "Received binding response included unsupported non-optional attribute 0x%04x",
                                unsigned(a->type));
                return false;
            }
        }
    }
    const ZelSocketAddress *result = xored != nullptr ? xored : plain;
    if (result == nullptr) {
        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "Received response did not contain a mapped addresses");
        return false;
    }
    *mapped = *result;
    return true;
}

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
                if (ZelVector_ZelIceRemoteCandidatePtrEmpty(&comp->remoteCandidateList.candidates)) continue;
                highest = c;
                const ZelVector_ZelIceLocalCandidatePtr *v = &comp->localCandidateList.candidates;
                for (ZelSizeT i = 0; i < ZelVector_ZelIceLocalCandidatePtrSize(v) && result; ++i) {
                    result = ConstructCheckListForLocalCandidate(stream, impl, *ZelVector_ZelIceLocalCandidatePtrAt(v, i), false);
                }
            }
            if (result) {
                impl->numComponents = highest;
                ProcessPendingTriggeredChecks(stream, impl);
                // The first check goes out at once; timer A paces the rest.
                if (ZelIceCandidatePair *first = ZelIceMediaStreamFindHighestPriorityWaitingCheck(stream, instance)) {
                    StartConnectivityCheck(stream, impl, first);
                }
            }
        }
        const ZelIceMediaStreamInstance *handle = &stream->activeInstance;
        if (instance != nullptr && !ZelSharedPtrIsEmpty(instance)) {
            handle = instance;
        } else if (impl != Impl(&stream->activeInstance)) {
            handle = &stream->completedInstance;
        }
        ZelSharedPtrConstructCopy(&chosen, handle);
    }
    ZelIceMediaStreamInstanceImpl *impl = Impl(&chosen);
    bool waiting;
    {
        SessionLock lock(stream);
        waiting = impl->remoteIceSupported && HaveWaitingChecks(impl);
    }
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, waiting);
    CheckConnectivityComplete(stream, &chosen);
    ZelSharedPtrDestruct(&chosen);
    return result;
}

ZelIceRemoteCandidate *ZelIceMediaStreamAddRemoteCandidate_(ZelIceMediaStream *stream,
                                                            const ZelIceMediaStreamInstance *instance,
                                                            ZelUint componentNum, const ZelTransportAddress *address)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr || componentNum == 0 || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) return nullptr;
    return AppendRemoteCandidate(impl, componentNum, address, false);
}

ZelBool ZelIceMediaStreamSetNat64Prefixes_(ZelIceLocalCandidate *candidate, const ZelVector_ZelIpAddressPrefix *prefixes)
{
    return ZelVector_ZelIpAddressPrefixAssign(&candidate->host.nat64Prefixes, prefixes) != nullptr;
}

ZelIceCandidatePair *ZelIceMediaStreamFindHighestPriorityWaitingCheck(ZelIceMediaStream *stream,
                                                                      const ZelIceMediaStreamInstance *instance)
{
    SessionLock lock(stream);
    ZelIceMediaStreamInstanceImpl *impl = PickInstance(stream, instance);
    if (impl == nullptr) return nullptr;
    ZelIceCandidatePair *waiting = nullptr;
    ZelIceCandidatePair *frozen = nullptr;
    for (ZelSizeT c = 0; c < ZelVector_ZelIceComponentSize(&impl->components); ++c) {
        const ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, c);
        if (comp->checkList.numChecksFrozen + comp->checkList.numChecksWaiting == 0) continue;
        const ZelVector_ZelIceCandidatePairPtr *v = &comp->checkList.checks;
        for (ZelSizeT i = 0; i < ZelVector_ZelIceCandidatePairPtrSize(v); ++i) {
            ZelIceCandidatePair *p = *ZelVector_ZelIceCandidatePairPtrAt(v, i);
            if (p->state == ZEL_ICE_CHECK_Waiting && (waiting == nullptr || p->priority > waiting->priority)) waiting = p;
            if (p->state == ZEL_ICE_CHECK_Frozen && (frozen == nullptr || p->priority > frozen->priority)) frozen = p;
        }
    }
    return waiting != nullptr ? waiting : frozen;
}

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
        waiting = HaveWaitingChecks(impl);
    }
    // Only ever turned on here: callers may hold the session lock, under which the timer must not
    // be stopped (a tick waiting for the lock would be waited for).
    if (waiting) ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, true);
}

} // extern "C"

namespace {

// Stores the component's precedence and applies it to what the component has: the selected
// pair's socket and connection, or every host socket and check connection while none is selected.
bool DoSetComponentPrecedence(ZelIceComponent *comp, ZelInt32 precedence)
{
    comp->precedence = precedence;
    comp->precedenceSet = true;
    if (ZelIceCandidatePair *selected = comp->selected) {
        ZEL_ASSERT(TypeOf(selected->localCandidate) == ZEL_TRANSPORTADDRESS_TYPE_Host, ZEL_MODULE);
        ZelTransportSocket *socket = selected->localCandidate->host.transportSocket;
        ZelTransportConnection *c = selected->remotePeerConnection != nullptr ? selected->remotePeerConnection->connection : nullptr;
        bool result = false;
        if (socket != nullptr && socket->plugIn->SetPrecedence != nullptr) result = socket->plugIn->SetPrecedence(socket, precedence);
        if (c != nullptr && c->plugIn->SetPrecedence != nullptr && c->plugIn->SetPrecedence(c, precedence)) result = true;
        return result;
    }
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

} // namespace

extern "C" {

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

} // extern "C"

namespace {

// The selected pair of a component of the completed instance; NULL without a completed instance
// (silently) or without a selected pair (with the ERROR of the operation). Session lock held.
ZelIceCandidatePair *SelectedForSending(ZelIceMediaStream *stream, ZelUint componentNum, const char *operation)
{
    if (ZelSharedPtrIsEmpty(&stream->completedInstance)) return nullptr;
    ZelIceMediaStreamInstanceImpl *impl = Impl(&stream->completedInstance);
    ZEL_ASSERT(impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete, ZEL_MODULE);
    ZelIceCandidatePair *pair = nullptr;
    if (componentNum != 0 && componentNum <= ZelVector_ZelIceComponentSize(&impl->components)) {
        pair = ComponentOf(impl, componentNum)->selected;
    }
    if (pair == nullptr) {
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

extern "C" {

ZelBool ZelIceMediaStreamSend(ZelIceMediaStream *stream, ZelUint componentNum, const void *bytes, ZelUint length)
{
    SessionLock lock(stream);
    ZelIceCandidatePair *pair = SelectedForSending(stream, componentNum, "send");
    if (pair == nullptr || !ZelStunEndpointSendPacket(&pair->localCandidate->host.endpoint, bytes, length, pair->remotePeerConnection)) {
        return false;
    }
    pair->sentSinceKeepalive = true;
    return true;
}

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
    return pair != nullptr && pair->remotePeerConnection != nullptr ? pair->remotePeerConnection->connection : nullptr;
}

} // extern "C"

namespace {

bool SameText(const ZelString *a, const ZelString *b)
{
    return ZelStringLength(a) == ZelStringLength(b) && std::memcmp(ZelStringCStr(a), ZelStringCStr(b), ZelStringLength(a)) == 0;
}

// Whether the instance already has exactly this remote state.
bool SameRemoteState(const ZelIceMediaStreamInstanceImpl *impl, const ZelString *ufrag, const ZelString *password, bool withCredentials,
                     bool lite)
{
    if (!impl->gotRemoteIceState || (impl->remoteIceSupported != 0) != withCredentials) return false;
    return !withCredentials ||
           ((impl->remoteIceFlag != 0) == lite && SameText(&impl->remoteUfrag, ufrag) && SameText(&impl->remotePassword, password));
}

// The remote state on an instance that has none yet; an instance that has one keeps it.
bool ApplyRemoteIceState(ZelIceMediaStreamInstanceImpl *impl, const ZelString *ufrag, const ZelString *password, bool withCredentials,
                         bool lite, bool localOfferer)
{
    if (impl->gotRemoteIceState) {
        if (!SameRemoteState(impl, ufrag, password, withCredentials, lite)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Attempt to change remote ICE state for specific instance");
            return false;
        }
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Remote ICE state unchanged");
        return true;
    }
    if (withCredentials) {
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
    impl->controlling = lite || localOfferer;
    return true;
}

} // namespace

extern "C" {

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
            if (target->stream != stream) return false;
        } else {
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
            if (stream->completedInstance.ref == stream->activeInstance.ref) {
                // The completed instance keeps the media while the new one checks.
                ZelIceMediaStreamInstance fresh;
                ZelSharedPtrConstructEmpty(&fresh);
                if (!ZelIceMultimediaSessionRenewCredentialsIfCurrent(&stream->session, &active->localUfrag, &active->localPassword) ||
                    CreateInstanceFrom(stream, active, &fresh) == nullptr) {
                    return false;
                }
                ZelSharedPtrDestruct(&stream->activeInstance);
                stream->activeInstance = fresh;
                active = Impl(&stream->activeInstance);
                created = true;
            } else if (active->gotRemoteIceState) {
                // The remote side restarted again before this instance completed: it lingers.
                ZelIceMediaStreamInstance fresh;
                ZelSharedPtrConstructEmpty(&fresh);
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
                    closedOut.progress = active->addressGatheringProgressCallback;
                    closedOut.progressData = active->addressGatheringProgressData;
                    active->addressGatheringProgressCallback = nullptr;
                    active->addressGatheringProgressData = nullptr;
                    active->addressGatheringState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
                }
                if (active->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) {
                    closedOut.complete = active->connectivityCheckingCompleteCallback;
                    closedOut.completeData = active->connectivityCheckingCompleteData;
                    active->connectivityCheckingCompleteCallback = nullptr;
                    active->connectivityCheckingCompleteData = nullptr;
                    active->connectivityCheckingState = ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
                }
                active->lingering = true;
                ZelSharedPtrDestruct(&closedOut.old);
                ZelSharedPtrConstructCopy(&closedOut.old, &stream->activeInstance);
                ZelSharedPtrDestruct(&stream->activeInstance);
                stream->activeInstance = fresh;
                active = Impl(&stream->activeInstance);
                created = true;
            }
            if (created) {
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
    if (closedOut.progress != nullptr) closedOut.progress(stream, true, false, &closedOut.old, closedOut.progressData);
    if (closedOut.complete != nullptr) closedOut.complete(stream, false, &closedOut.old, closedOut.completeData);
    if (!ZelSharedPtrIsEmpty(&closedOut.old)) {
        ZelTimerStart(&Impl(&closedOut.old)->lingerTimer, ZelIceMultimediaSessionGetImpl(&stream->session)->lingerInterval);
    }
    return result;
}

extern "C++" {
namespace {

// Which signalled addresses a component takes: all of them while its remote candidates stay
// within the limit, else the highest priority ones that fit. One offer can name a thousand
// third-party addresses, each of which would be sent checks.
std::vector<bool> KeptRemoteAddresses(const ZelVector_ZelTransportAddress *addresses, const ZelIceComponent *comp, ZelUint componentNum)
{
    const ZelSizeT n = ZelVector_ZelTransportAddressSize(addresses);
    std::vector<bool> kept(n, true);
    const ZelSizeT have = ZelVector_ZelIceRemoteCandidatePtrSize(&comp->remoteCandidateList.candidates);
    const ZelSizeT room = have < ZEL_ICE_MAX_PAIRS ? ZEL_ICE_MAX_PAIRS - have : 0;
    if (n <= room) return kept;
    std::vector<std::pair<ZelUint32, ZelSizeT>> order;
    order.reserve(n);
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelUint32 *p = ZelTransportAddressGetPriority(ZelVector_ZelTransportAddressAt(addresses, i));
        order.emplace_back(p != nullptr ? *p : 0u, i);
    }
    // Highest priority first; among equals the earlier stays.
    std::stable_sort(order.begin(), order.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    for (ZelSizeT k = room; k < n; ++k) kept[order[k].second] = false;
    ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                    "Remote candidates of component %u beyond the limit of %u: %lu of the lowest priority dropped", unsigned(componentNum),
                    unsigned(ZEL_ICE_MAX_PAIRS), static_cast<unsigned long>(n - room));
    return kept;
}

} // namespace
}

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
        if (impl == nullptr || componentNum > ZelVector_ZelIceComponentSize(&impl->components)) return false;
        if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete) return true;
        ZelIceComponent *comp = ComponentOf(impl, componentNum);
        const bool before = ZelVector_ZelIceRemoteCandidatePtrEmpty(&comp->remoteCandidateList.candidates);
        if (before) ZEL_ASSERT(comp->selected == nullptr, ZEL_MODULE);
        const std::vector<bool> kept = KeptRemoteAddresses(addresses, comp, componentNum);
        for (ZelSizeT i = 0; i < ZelVector_ZelTransportAddressSize(addresses) && result; ++i) {
            if (!kept[i]) continue;
            const ZelTransportAddress *a = ZelVector_ZelTransportAddressAt(addresses, i);
            const bool complete = ZelTransportAddressGetFoundation(a) != nullptr && ZelTransportAddressGetPriority(a) != nullptr;
            if (before) {
                if ((impl->remoteIceSupported && !complete) || AppendRemoteCandidate(impl, componentNum, a, false) == nullptr) result = false;
                continue;
            }
            if (!complete || ZelTransportAddressGetAddress(a) == nullptr) {
                result = false;
                break;
            }
            ZelIceRemoteCandidate *remote = FindRemoteCandidate(a->transport, impl, ZelTransportAddressGetAddress(a), componentNum);
            bool updated = remote != nullptr;
            if (remote != nullptr && !IsRemoteLearned(remote)) {
                ZelTransport *t = remote->address.transport;
                const ZelString *oldF = ZelTransportAddressGetFoundation(&remote->address);
                const ZelUint32 *oldP = ZelTransportAddressGetPriority(&remote->address);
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
                const ZelTransportAddressState state = ZelTransportAddressGetState(&remote->address);
                const bool wasDefault = ZelTransportAddressIsDefault(&remote->address) != 0;
                if (ZelTransportAddressAssign(&remote->address, a) == nullptr) {
                    result = false;
                    break;
                }
                // The identity and its standing stay; the signalled form replaces the rest.
                ZelTransportAddressSetState(&remote->address, state);
                ZelTransportAddressSetDefault(&remote->address, wasDefault);
                remote->flags &= ~ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST;
            } else {
                remote = AppendRemoteCandidate(impl, componentNum, a, false);
                if (remote == nullptr) {
                    result = false;
                    break;
                }
            }
            if (impl->connectivityCheckingState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress &&
                !AddRemoteCandidateToCheckList(stream, impl, remote, updated)) {
                result = false;
            }
        }
        ZelSharedPtrConstructCopy(&chosen, impl == Impl(&stream->activeInstance) ? &stream->activeInstance
                                           : (impl == Impl(&stream->completedInstance) ? &stream->completedInstance : instance));
    }
    CheckConnectivityComplete(stream, &chosen);
    ZelSharedPtrDestruct(&chosen);
    return result;
}

ZelBool ZelIceMediaStreamGetActiveInstance(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *out)
{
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
    ZelIceMediaStreamInstance active;
    {
        SessionLock lock(stream);
        ZelSharedPtrConstructCopy(&active, &stream->activeInstance);
    }
    ZelIceMediaStreamInstanceImpl *impl = Impl(&active);
    if (ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        {
            SessionLock lock(stream);
            if (impl->addressGatheringState == ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress) StartServerReflexiveCandidate(impl);
        }
        CheckGatherProgress(stream, &active, false);
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&active);
}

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
                if (ZelIceCandidatePair *pair = ZelIceMediaStreamFindHighestPriorityWaitingCheck(stream, &active)) {
                    StartConnectivityCheck(stream, impl, pair);
                }
            }
        }
        CheckConnectivityComplete(stream, &active);
        ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    }
    ZelSharedPtrDestruct(&active);
}

} // extern "C"
