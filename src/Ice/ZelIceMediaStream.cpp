#include "Ice/ZelIceMediaStream.h"

#include <cstring>

#include "Ice/ZelIceModule.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_MODULE "Ice/ZelIceMediaStream"

namespace zel {
// Only empty components are ever copied (when an instance is built): candidates, checks and the
// selected pair belong to one component for good.
struct ZelIceComponentTraits {
    using Type = ZelIceComponent;
    static bool Copy(ZelIceComponent *slot, const ZelIceComponent *src)
    {
        ZEL_ASSERT_TEXT(src->selected == nullptr && src->numChecksSelected == 0, "component lists empty",
                        "ZelIceComponentConstructCopy", ZEL_MODULE);
        *slot = *src;
        return true;
    }
    static bool Assign(ZelIceComponent *x, const ZelIceComponent *src) { return Copy(x, src); }
    static void Destroy(ZelIceComponent *) {}
};
} // namespace zel

ZEL_VECTOR_DEFINE(ZelIceComponent, ::zel::ZelIceComponentTraits, "Ice/ZelIceMediaStream")

namespace {

constexpr ZelUint kNoIndex = ~ZelUint(0);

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

// The timers of the instance run with nomination, cleanup and lingering; until then they do
// nothing but keep their place.
ZelBool InstanceTimerExpiry(ZelTimer *, void *)
{
    return false;
}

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
    const ZelIceComponent empty = {};
    if (ZelVector_ZelIceComponentConstructN(&impl->components, n, &empty, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    ZelWeakPtr_ZelIceMediaStreamInstanceImplConstructEmpty(&impl->weakSelf);
    ZelStringConstructDefault(&impl->localUfrag, allocator);
    ZelStringConstructDefault(&impl->localPassword, allocator);
    ZelStringConstructDefault(&impl->remoteUfrag, allocator);
    ZelStringConstructDefault(&impl->remotePassword, allocator);
    ZelTimerConstruct(&impl->nominationTimer, InstanceTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->cleanupTimer, InstanceTimerExpiry, &impl->weakSelf, session->timerManager);
    ZelTimerConstruct(&impl->lingerTimer, InstanceTimerExpiry, &impl->weakSelf, session->timerManager);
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
        for (ZelSizeT i = 0; i < ZelVector_ZelIceComponentSize(&impl->components); ++i) {
            ZelVector_ZelIceComponentAt(&impl->components, i)->selected = nullptr;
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
    ZelIceMediaStreamInstance handles[2];
    int count = 0;
    Collected(ZelIceMediaStream *stream)
    {
        SessionLock lock(stream);
        Add(&stream->activeInstance);
        if (!ZelSharedPtrIsEmpty(&stream->completedInstance) &&
            stream->completedInstance.ref != stream->activeInstance.ref) {
            Add(&stream->completedInstance);
        }
    }
    ~Collected()
    {
        for (int i = 0; i < count; ++i) ZelSharedPtrDestruct(&handles[i]);
    }
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;
    void Add(const ZelIceMediaStreamInstance *h)
    {
        if (ZelSharedPtrIsEmpty(h)) return;
        ZelSharedPtrConstructCopy(&handles[count++], h); // a copy only counts: never fails
    }
};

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
        for (int i = 0; i < instances.count; ++i) ZelCallbackGuardStop(&Impl(&instances.handles[i])->callbackGuard);
    }
    Collected instances(stream);
    ZelIceMultimediaSessionSetWantAddressGatheringTimer(&stream->session, stream, false);
    ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(&stream->session, stream, false);
    ZelIceMultimediaSessionSetStreamCheckingStarted(&stream->session, stream, false);
    for (int i = 0; i < instances.count; ++i) CloseOutstandingInstanceState(stream, &instances.handles[i]);
}

void ZelIceMediaStreamDestruct(ZelIceMediaStream *stream)
{
    ZelIceMediaStreamStop(stream);
    ZelIceMultimediaSessionRemoveMediaStream(&stream->session, stream);
    ZelSharedPtrDestruct(&stream->session);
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
        ZelIceMediaStreamInstanceImpl *active = Impl(&stream->activeInstance);
        const ZelUint n = ZelUint(ZelVector_ZelIceComponentSize(&active->components));
        if (CreateInstance(stream, ZelIceMultimediaSessionGetImpl(&stream->session), n, &fresh) == nullptr) return false;
        // The IP precedence chosen for a component outlives the restart.
        ZelIceMediaStreamInstanceImpl *impl = Impl(&fresh);
        for (ZelUint i = 0; i < n; ++i) {
            const ZelIceComponent *from = ZelVector_ZelIceComponentAt(&active->components, i);
            ZelIceComponent *to = ZelVector_ZelIceComponentAt(&impl->components, i);
            to->precedence = from->precedence;
            to->precedenceSet = from->precedenceSet;
        }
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

// Gathering (server-reflexive requests) and checks fill these steps; a stream wants timer A
// only while it has such work.
void ZelIceMediaStreamDoGatheringStep(ZelIceMediaStream *) {}

void ZelIceMediaStreamDoCheckingStep(ZelIceMediaStream *) {}

} // extern "C"
