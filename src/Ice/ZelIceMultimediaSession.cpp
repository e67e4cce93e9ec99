/*
 * Holds what the media streams of one call share: credentials and tie-breaker, STUN server, static
 * mappings, settings and a single pacing timer. Streams register in numbered slots and say whether
 * they want the timer; while at least one does, each tick gives one stream one gathering or
 * checking step, going round the slots. The state sits in a reference-counted impl behind a
 * recursive mutex. Each stream holds a reference to it, while the timer reaches it through a weak
 * one. A stream must give up its timer wants before it is removed.
 */
#include "Ice/ZelIceMultimediaSession.h"

#include <cstring>

#include "Crypto/ZelRandomSource.h"
#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceMediaStreamInternal.h"
#include "Ice/ZelIceModule.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Utils/ZelVectorImpl.h"

#define ZEL_MODULE "Ice/ZelIceMultimediaSession"

namespace zel {
// Tells the vector how to handle an entry that owns two addresses. An entry is either fully built
// or not built at all, so Destroy can rely on both addresses being there.
struct ZelIceStaticMappingTraits {
    using Type = ZelIceStaticMapping;
    static bool Copy(ZelIceStaticMapping *slot, const ZelIceStaticMapping *src)
    {
        if (ZelTransportAddressConstructCopy(&slot->local, &src->local) == nullptr) return false;
        if (ZelTransportAddressConstructCopy(&slot->mapped, &src->mapped) == nullptr) {
            // Undoes the first copy, because the vector does not call Destroy on a slot whose Copy
            // reported failure.
            ZelTransportAddressDestruct(&slot->local);
            return false;
        }
        return true;
    }
    static bool Assign(ZelIceStaticMapping *x, const ZelIceStaticMapping *src)
    {
        // The copy is made before the old value is destroyed. If it fails, x keeps its value, and
        // assigning an entry to itself also works. The plain struct assignment below then moves
        // ownership into x, so the local copy is not destructed.
        ZelIceStaticMapping copy;
        if (!Copy(&copy, src)) return false;
        Destroy(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelIceStaticMapping *x)
    {
        ZelTransportAddressDestruct(&x->mapped);
        ZelTransportAddressDestruct(&x->local);
    }
};
} // namespace zel

ZEL_VECTOR_DEFINE_PLAIN(ZelIceMediaStreamPtr, "Ice/ZelIceMultimediaSession")
ZEL_VECTOR_DEFINE(ZelIceStaticMapping, ::zel::ZelIceStaticMappingTraits, "Ice/ZelIceMultimediaSession")

namespace {

// ZelTime counts nanoseconds here, so the tick interval of 20 ms is 20,000,000. The three
// intervals are only starting values, copied into each session when it is constructed.
constexpr ZelTime kMillisecond = 1000000;
constexpr ZelTime kTimerAInterval = 20 * kMillisecond;
constexpr ZelTime kKeepaliveInterval = 15000 * kMillisecond;
constexpr ZelTime kLingerInterval = 1000 * kMillisecond;
constexpr ZelUint16 kDefaultStunPort = 3478;
// The position in this string is the 6-bit value a character stands for: 0 is 'A', 26 is 'a', 52
// is '0' and 63 is '/'.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

ZelBool IceSessionTimerExpiry(ZelTimer *timer, void *data);

using zel::icestream::SessionLock;

// A stream counts once for the timer even when it wants it for both purposes, so the session's
// count moves only when this result changes.
ZelBool WantsTimerA(const ZelIceMediaStream *stream)
{
    return stream->wantAddressGatheringTimer || stream->wantConnectivityCheckingTimer;
}

ZelBool RandomTieBreaker(ZelUint64 *tieBreaker)
{
    // Filled through a local, so that the caller's value stays as it was when the random source
    // fails.
    ZelUint64 value = 0;
    if (!ZelRandomGetBytes(&value, sizeof value)) return false;
    *tieBreaker = value;
    return true;
}

// The two family pointers point into stunServerHost and must go with it. haveStunServer says
// whether that vector is constructed at all; destructing it without the flag would touch a vector
// that was never built.
void ClearStunServer(ZelIceMultimediaSessionImpl *impl)
{
    impl->stunServerV4 = nullptr;
    impl->stunServerV6 = nullptr;
    if (impl->haveStunServer) ZelVector_ZelSocketAddressDestruct(&impl->stunServerHost);
    impl->haveStunServer = false;
}

// Runs when the last reference goes, or directly from the constructor when a late step fails. The
// guard is stopped and the timer destructed first, because the timer's data is the address of
// weakSelf and its callback uses the mutex and the vectors. The stream vector holds bare pointers,
// so no stream is destructed here.
void DestroyImpl(void *object, ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelIceMultimediaSessionImpl *>(object);
    ZelCallbackGuardStop(&impl->callbackGuard);
    ZelTimerDestruct(&impl->timerA);
    ClearStunServer(impl);
    ZelStringDestruct(&impl->localPassword);
    ZelStringDestruct(&impl->localUfrag);
    ZelVector_ZelIceStaticMappingDestruct(&impl->staticMappings);
    ZelVector_ZelIceMediaStreamPtrDestruct(&impl->mediaStreams);
    ZelWeakPtr_ZelIceMultimediaSessionImplDestruct(&impl->weakSelf);
    ZelCallbackGuardDestruct(&impl->callbackGuard);
    ZelMutexDestruct(&impl->mutex);
    ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// Stopping happens without the session lock: outside the timer's own callback, a running tick
// is waited for.
void StopTimerA(ZelIceMultimediaSessionImpl *impl)
{
    // A step running inside a tick can drop the last want and end up here on the timer's own
    // thread. Waiting for the running callback would then mean waiting for itself, so the timer is
    // just stopped.
    if (ZelCallbackGuardIsCurrentThreadExecuting(&impl->callbackGuard)) {
        ZelTimerStop(&impl->timerA);
        return;
    }
    ZelCallbackGuardStop(&impl->callbackGuard);
    ZelTimerStop(&impl->timerA);
    // A stopped guard turns callbacks away at ZelCallbackGuardEnterCallback. The reset lets ticks
    // in again, so that the timer can be started for a later want.
    ZelCallbackGuardReset(&impl->callbackGuard);
}

// Under the session lock. True when the timer must be stopped once the lock is released.
bool ChangeTimerA(ZelIceMultimediaSessionImpl *impl, ZelIceMediaStream *stream, ZelBool wantedBefore)
{
    const ZelBool wantsNow = WantsTimerA(stream);
    if (wantsNow == wantedBefore) return false;
    if (wantsNow) {
        // Each registered stream adds at most 1, so before an increase the count must be below the
        // number of streams. A failure here means a stream was counted without being registered.
        ZEL_ASSERT(impl->streamTimerACount < impl->streamCount, ZEL_MODULE);
        ++impl->streamTimerACount;
    } else {
        ZEL_ASSERT(impl->streamTimerACount > 0, ZEL_MODULE);
        --impl->streamTimerACount;
    }
    if (impl->streamTimerACount == 0) return true;
    // A timer already pending is left alone; restarting it for each stream that joins would push
    // the next tick further away. A failed start is only logged: the count stays raised, and the
    // next change that leaves it above zero tries again.
    if (!ZelTimerPending(&impl->timerA) && !ZelTimerStart(&impl->timerA, impl->timerAInterval)) {
        ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error resetting ICE session interval timer");
    }
    return false;
}

// Both public setters end here and differ only in the flag, passed as a member pointer. An
// unchanged flag returns at once, which keeps repeated calls from being counted twice.
void SetWant(ZelIceMultimediaSession *s, ZelIceMediaStream *stream, ZelBool want, ZelBool ZelIceMediaStream::*flag)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    bool stop = false;
    {
        SessionLock lock(impl);
        if ((stream->*flag) == want) return;
        // Must be read before the flag changes. For a stream that already wants checking, turning
        // gathering on gives true before and after, and the count stays the same.
        const ZelBool before = WantsTimerA(stream);
        stream->*flag = want;
        stop = ChangeTimerA(impl, stream, before);
    }
    // The lock is released by now. A tick takes the same mutex, so waiting for one while holding
    // it would leave both threads stuck.
    if (stop) StopTimerA(impl);
}

// One tick serves one stream with one step. The slot is chosen under the lock, the step runs
// without it, and the lock is taken again to decide on the next tick. The timer is re-armed by
// hand here, so ticks end by themselves once no stream wants them.
ZelBool IceSessionTimerExpiry(ZelTimer *, void *data)
{
    auto *weak = static_cast<ZelWeakPtr_ZelIceMultimediaSessionImpl *>(data);
    ZelSharedPtr strong;
    // Fails once the last strong reference is gone, and the tick then does nothing. On success the
    // strong reference keeps the impl alive through the step, even if the stream lets go of its
    // own meanwhile.
    if (ZelWeakPtr_ZelIceMultimediaSessionImplLock(weak, &strong) == nullptr) return false;
    auto *impl = static_cast<ZelIceMultimediaSessionImpl *>(ZelSharedPtrGet(&strong));
    if (!ZelCallbackGuardEnterCallback(&impl->callbackGuard)) {
        ZelSharedPtrDestruct(&strong);
        return false;
    }
    ZelMutexLock(&impl->mutex);
    if (impl->streamTimerACount != 0) {
        const ZelSizeT slots = ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams);
        ZelIceMediaStream *found = nullptr;
        ZelSizeT i = impl->streamTimerAIdx % slots;
        // Looks at each slot once, starting where the last tick left off and passing over emptied
        // slots and streams without a want. A count above zero means a registered stream wants the
        // timer, so slots is not 0 and the search must find one.
        for (ZelSizeT n = 0; n < slots; ++n, i = (i + 1) % slots) {
            ZelIceMediaStream *stream = *ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, i);
            if (stream != nullptr && WantsTimerA(stream)) {
                found = stream;
                break;
            }
        }
        ZEL_ASSERT(found != nullptr, ZEL_MODULE);
        // The next search starts behind the stream just served, which shares the ticks out in
        // turn. With three slots, slot 0 empty and the other two wanting, the ticks serve 1, 2, 1,
        // 2, so at 20 ms per tick each stream gets a step every 40 ms.
        impl->streamTimerAIdx = ZelUint((i + 1) % slots);
        // Gathering goes first: a stream that wants both gets gathering steps until it drops that
        // want.
        const ZelBool gathering = found->wantAddressGatheringTimer;
        // Observer and data are copied while the lock is held, so a call that replaces them during
        // the step cannot mix an old function with new data.
        const ZelIceMultimediaSessionStepObserver_ observer = impl->stepObserver_;
        void *observerData = impl->stepObserverData_;
        ZelMutexUnlock(&impl->mutex);

        if (observer != nullptr) observer(observerData, found, gathering);
        if (gathering) {
            ZelIceMediaStreamDoGatheringStep(found);
        } else {
            ZelIceMediaStreamDoCheckingStep(found);
        }

        ZelMutexLock(&impl->mutex);
        // The count is read anew because the step may have changed it. If it dropped to 0 during
        // the step, the timer stays off until ChangeTimerA starts it again.
        if (impl->streamTimerACount != 0 && !ZelTimerStart(&impl->timerA, impl->timerAInterval)) {
            ZEL_LOG_ERROR(zelIceLogCategory, ZEL_MODULE, "Error resetting ICE session interval timer");
        }
    }
    ZelMutexUnlock(&impl->mutex);
    ZelCallbackGuardLeaveCallback(&impl->callbackGuard);
    // This may be the last reference, in which case the impl is destroyed right here. The mutex
    // and the guard belong to the impl, so both must be released before this line.
    ZelSharedPtrDestruct(&strong);
    return false;
}

} // namespace

extern "C" {

// Rounds the wanted bits up to whole characters and draws just enough bytes for them: 24 bits give
// 4 characters from 3 bytes, 128 bits give 22 characters from 17 bytes. bits must be at least 1,
// since bits - 1 is unsigned, and at most 510, which is 85 characters and fills the 64-byte
// buffer. On failure x is left empty and the result is null.
ZelString *ZelIceMultimediaSessionMakeRandomString_(ZelString *x, ZelUint bits)
{
    const ZelUint chars = (bits - 1) / 6 + 1;
    const ZelUint bytes = (6 * chars - 1) / 8 + 1;
    ZelUint8 random[64];
    ZEL_ASSERT(bytes <= sizeof random, ZEL_MODULE);
    char text[sizeof random * 8 / 6 + 1];
    if (!ZelRandomGetBytes(random, bytes)) {
        ZelStringAssignCStr(x, "");
        return nullptr;
    }
    // The bytes as one bit stream, most significant bit first, 6 bits per character.
    for (ZelUint c = 0; c < chars; ++c) {
        ZelUint v = 0;
        // b counts bits through the whole buffer: b / 8 picks the byte and 7 - b % 8 the bit
        // within it. The bytes 0x4D 0x61 0x6E give the values 19, 22, 5 and 46, hence "TWFu".
        for (ZelUint b = 6 * c; b < 6 * c + 6; ++b) {
            v = (v << 1) | ((random[b / 8] >> (7 - b % 8)) & 1u);
        }
        text[c] = kBase64Alphabet[v];
    }
    // text carries no terminating zero, so the length has to be passed along.
    if (ZelStringAssignCStrLen(x, text, chars) == nullptr) {
        ZelStringAssignCStr(x, "");
        return nullptr;
    }
    return x;
}

// Up to the callback guard a failure is undone by hand, because DestroyImpl would destruct fields
// that do not exist yet. After that nothing fails until all fields are built, so the random values
// and the shared pointer can share one failure path through DestroyImpl.
ZelIceMultimediaSession *ZelIceMultimediaSessionConstruct(ZelIceMultimediaSession *s, ZelTimerManager *timerManager,
                                                          ZelAllocator *allocator)
{
    // Done first, so that s is a well-formed empty pointer when any later step returns null.
    ZelSharedPtrConstructEmpty(s);
    auto *impl = static_cast<ZelIceMultimediaSessionImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelIceMultimediaSessionImpl)));
    if (impl == nullptr) return nullptr;
    std::memset(static_cast<void *>(impl), 0, sizeof *impl);
    impl->allocator = allocator;
    impl->timerManager = timerManager;
    // Recursive, because session functions call one another with the lock held:
    // ZelIceMultimediaSessionRenewCredentialsIfCurrent enters
    // ZelIceMultimediaSessionRegenerateCredentials, which locks again.
    if (ZelMutexConstruct(&impl->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (ZelCallbackGuardConstruct(&impl->callbackGuard, allocator) == nullptr) {
        ZelMutexDestruct(&impl->mutex);
        ZelAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    ZelWeakPtr_ZelIceMultimediaSessionImplConstructEmpty(&impl->weakSelf);
    // The timer is handed the address of weakSelf while that is still empty. It is not started
    // before a stream wants it, which takes a finished session.
    ZelTimerConstruct(&impl->timerA, IceSessionTimerExpiry, &impl->weakSelf, timerManager);
    ZelVector_ZelIceMediaStreamPtrConstruct(&impl->mediaStreams, allocator);
    ZelVector_ZelIceStaticMappingConstruct(&impl->staticMappings, allocator);
    impl->nat64Discovery = true;
    impl->timerAInterval = kTimerAInterval;
    impl->keepaliveInterval = kKeepaliveInterval;
    impl->lingerInterval = kLingerInterval;
    ZelStringConstructDefault(&impl->localUfrag, allocator);
    ZelStringConstructDefault(&impl->localPassword, allocator);
    if (ZelIceMultimediaSessionMakeRandomString_(&impl->localUfrag, 24) == nullptr ||
        ZelIceMultimediaSessionMakeRandomString_(&impl->localPassword, 128) == nullptr ||
        !RandomTieBreaker(&impl->tieBreaker) || ZelSharedPtrConstruct(s, impl, allocator, DestroyImpl) == nullptr) {
        DestroyImpl(impl, allocator);
        return nullptr;
    }
    // Only a weak reference: a strong one inside the impl would keep the session alive for ever.
    ZelWeakPtr_ZelIceMultimediaSessionImplConstruct(&impl->weakSelf, s);
    return s;
}

void ZelIceMultimediaSessionDestruct(ZelIceMultimediaSession *s)
{
    ZelSharedPtrDestruct(s);
}

// The former server is dropped before anything else, so a failed call leaves the session without a
// server and not with the old one. A null name just clears it and counts as success; port 0
// selects the default.
ZelBool ZelIceMultimediaSessionSetStunServer(ZelIceMultimediaSession *s, const char *name, ZelUint16 port)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    ClearStunServer(impl);
    if (name == nullptr) return true;
    if (port == 0) port = kDefaultStunPort;
    ZelHostStatus status = ZEL_HOSTSTATUS_OK;
    if (ZelHostConstruct(&impl->stunServerHost, name, port, 0, impl->allocator, &status) == nullptr) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Name resolution of STUN server %s:%d failed: %s", name, int(port),
                      ZelHostStatusGetString(status));
        return false;
    }
    const ZelSizeT n = ZelVector_ZelSocketAddressSize(&impl->stunServerHost);
    // Keeps the first address of each family and stops once both are found. For a list of one IPv6
    // and two IPv4 addresses, the loop ends after the second entry and the last is not looked at.
    for (ZelSizeT i = 0; i < n && (impl->stunServerV4 == nullptr || impl->stunServerV6 == nullptr); ++i) {
        ZelSocketAddress *a = ZelVector_ZelSocketAddressAt(&impl->stunServerHost, i);
        if (a->ip.family == ZEL_IPADDRESSFAMILY_IPV4 && impl->stunServerV4 == nullptr) impl->stunServerV4 = a;
        if (a->ip.family == ZEL_IPADDRESSFAMILY_IPV6 && impl->stunServerV6 == nullptr) impl->stunServerV6 = a;
    }
    if (impl->stunServerV4 == nullptr && impl->stunServerV6 == nullptr) {
        ZEL_LOG_DEBUG(zelIceLogCategory, ZEL_MODULE, "Name resolution of STUN server %s:%d returned no addresses.", name,
                      int(port));
        // haveStunServer is still false at this point, so ClearStunServer would not destruct the
        // vector later; it has to happen here.
        ZelVector_ZelSocketAddressDestruct(&impl->stunServerHost);
        return false;
    }
    impl->haveStunServer = true;
    return true;
}

// Gives the stream its slot and a strong reference to the session. Room is made before the
// reference is taken, so a failure on either step leaves the stream unregistered with nothing to
// undo. The vector grows from 0 to 2, then 4, then 8.
ZelBool ZelIceMultimediaSessionAddMediaStream(ZelIceMultimediaSession *s, ZelIceMediaStream *stream)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    ZelVector_ZelIceMediaStreamPtr *v = &impl->mediaStreams;
    const ZelSizeT size = ZelVector_ZelIceMediaStreamPtrSize(v);
    if (size == ZelVector_ZelIceMediaStreamPtrCapacity(v) &&
        !ZelVector_ZelIceMediaStreamPtrReserve(v, size == 0 ? 2 : 2 * size)) {
        return false;
    }
    if (ZelSharedPtrConstructCopy(&stream->session, s) == nullptr) return false;
    // The slot number stays with the stream as long as it is registered, and removal relies on it
    // to find the slot.
    stream->streamIdx = ZelUint(size);
    ZelVector_ZelIceMediaStreamPtrPushBack(v, &stream); // room was made above
    ++impl->streamCount;
    return true;
}

// The slot is emptied and not erased, because erasing would shift the later streams away from
// their streamIdx. Slots are not used again: with two streams added and the first removed, the
// vector still has 2 entries, streamCount is 1, and the next stream gets slot 2. The reference
// taken when the stream was added is not released here.
void ZelIceMultimediaSessionRemoveMediaStream(ZelIceMultimediaSession *s, ZelIceMediaStream *stream)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    ZEL_ASSERT(stream->streamIdx < ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams), ZEL_MODULE);
    ZelIceMediaStream **slot = ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, stream->streamIdx);
    ZEL_ASSERT(*slot == stream, ZEL_MODULE);
    // A stream that left with a want would stay in streamTimerACount, and the tick would search
    // for a stream that is no longer in any slot.
    ZEL_ASSERT(!WantsTimerA(stream), ZEL_MODULE);
    *slot = nullptr;
    --impl->streamCount;
}

void ZelIceMultimediaSessionSetWantAddressGatheringTimer(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                         ZelBool want)
{
    SetWant(s, stream, want, &ZelIceMediaStream::wantAddressGatheringTimer);
}

void ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                             ZelBool want)
{
    SetWant(s, stream, want, &ZelIceMediaStream::wantConnectivityCheckingTimer);
}

// Goes through the session lock because the foundation functions read this flag of other streams
// under the same lock.
void ZelIceMultimediaSessionSetStreamCheckingStarted(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                     ZelBool started)
{
    SessionLock lock(ZelIceMultimediaSessionGetImpl(s));
    stream->connectivityCheckingStarted = started;
}

// Asks the streams in slot order and hands next on from one to the following, so the numbering
// runs across the whole session. The first stream that has the address settles the index; when
// none has it, the value next has reached is given. The result is true in both cases.
ZelBool ZelIceMultimediaSessionGetHostAddressIndex(ZelIceMultimediaSession *s, const ZelTransportAddress *address,
                                                   ZelUint *index)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    ZelUint next = 0;
    for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams); ++i) {
        ZelIceMediaStream *stream = *ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, i);
        if (stream == nullptr) continue;
        if (ZelIceMediaStreamFindAddressIndex(stream, address, &next)) {
            *index = next;
            return true;
        }
    }
    *index = next;
    return true;
}

// Tells whether no stream in an earlier slot already has a check with this pair of foundations.
// Earlier streams whose checking has not started are passed over, and later ones are not asked. If
// slots 1 and 2 both have the pair and have started, slot 1 gets true and slot 2 false.
ZelBool ZelIceMultimediaSessionStreamIsFirstWithCheckFoundation(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                                 const ZelString *local, const ZelString *remote)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    ZEL_ASSERT(stream->session.ref == s->ref, ZEL_MODULE);
    for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams); ++i) {
        ZelIceMediaStream *other = *ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, i);
        if (other == stream) return true;
        if (other != nullptr && other->connectivityCheckingStarted && ZelIceMediaStreamHasCheckFoundation(other, local, remote)) {
            return false;
        }
    }
    // Reached only when the stream is in no slot, which the session check above does not rule out.
    ZEL_ASSERT_TEXT(false, "stream in its session", __func__, ZEL_MODULE);
    return false;
}

// Passes the news on to the other streams that have started checking. The calling stream is left
// out, so it has to unfreeze its own checks itself.
void ZelIceMultimediaSessionUnfreezeCheckFoundation(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                    const ZelString *local, const ZelString *remote)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    ZEL_ASSERT(stream->session.ref == s->ref, ZEL_MODULE);
    for (ZelSizeT i = 0; i < ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams); ++i) {
        ZelIceMediaStream *other = *ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, i);
        if (other != nullptr && other != stream && other->connectivityCheckingStarted) {
            ZelIceMediaStreamUnfreezeCheckFoundation(other, local, remote);
        }
    }
}

// Purely diagnostic: it logs where the selected pairs of two components have different foundations
// and changes nothing. The comparison covers each component of each stream, so it is skipped
// entirely when warnings are off.
void ZelIceMultimediaSessionCompareSelectedFoundations(ZelIceMultimediaSession *s, ZelIceMediaStream *stream)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_WARNING, zelIceLogCategory)) return;
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    struct Side {
        ZelTransportAddress local, remote;
        bool ok;
    };
    // Both addresses are constructed before anything can fail, so the destructs at the end of the
    // loops fit whether ok is set or not. ok also requires both foundations, which is why the
    // texts below are read without a null check.
    auto get = [](ZelIceMediaStream *st, ZelUint comp, Side *side) {
        ZelTransportAddressConstruct(&side->local, nullptr);
        ZelTransportAddressConstruct(&side->remote, nullptr);
        side->ok = ZelIceMediaStreamGetActiveSelectedLocalAddress(st, comp, &side->local) &&
                   ZelIceMediaStreamGetActiveSelectedRemoteAddress(st, comp, &side->remote) &&
                   ZelTransportAddressGetFoundation(&side->local) != nullptr &&
                   ZelTransportAddressGetFoundation(&side->remote) != nullptr;
    };
    // Writes into the caller's buffer because one log call needs four texts at once. An address
    // that is not set gives an empty text.
    auto text = [](const ZelTransportAddress *a, char *buf, ZelSizeT size) {
        buf[0] = 0;
        if (const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a)) ZelSocketAddressAsStr(sa, buf, size);
        return buf;
    };
    const ZelUint n = ZelIceMediaStreamGetNumComponents(stream);
    for (ZelUint i = 1; i <= n; ++i) {
        Side mine;
        get(stream, i, &mine);
        for (ZelSizeT k = 0; mine.ok && k < ZelVector_ZelIceMediaStreamPtrSize(&impl->mediaStreams); ++k) {
            ZelIceMediaStream *other = *ZelVector_ZelIceMediaStreamPtrAt(&impl->mediaStreams, k);
            if (other == nullptr) continue;
            const ZelUint m = ZelIceMediaStreamGetNumComponents(other);
            for (ZelUint j = 1; j <= m; ++j) {
                // Leaves out only the component itself; the other components of the same stream
                // are compared too.
                if (other == stream && j == i) continue;
                Side theirs;
                get(other, j, &theirs);
                if (theirs.ok) {
                    const char *lf1 = ZelStringCStr(ZelTransportAddressGetFoundation(&mine.local));
                    const char *rf1 = ZelStringCStr(ZelTransportAddressGetFoundation(&mine.remote));
                    const char *lf2 = ZelStringCStr(ZelTransportAddressGetFoundation(&theirs.local));
                    const char *rf2 = ZelStringCStr(ZelTransportAddressGetFoundation(&theirs.remote));
                    const bool differ = std::strcmp(lf1, lf2) != 0 || std::strcmp(rf1, rf2) != 0;
                    const bool remotePrflx = rf1[0] == '*' && rf2[0] == '*';
                    const bool localPrflx = lf1[0] == 'P' && lf2[0] == 'P' && std::strchr(lf1, '*') != nullptr &&
                                            std::strchr(lf2, '*') != nullptr;
                    if (differ && !remotePrflx && !localPrflx) {
                        char a1[ZEL_SOCKETADDRESS_MAX_TEXT + 8], b1[ZEL_SOCKETADDRESS_MAX_TEXT + 8];
                        char a2[ZEL_SOCKETADDRESS_MAX_TEXT + 8], b2[ZEL_SOCKETADDRESS_MAX_TEXT + 8];
                        ZelTransport *t1 = mine.local.transport;
                        ZelTransport *t2 = theirs.local.transport;
                        ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE,
                                        "ICE multimedia session %p stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s) "
                                        "does not match stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s).",
                                        static_cast<void *>(impl), static_cast<unsigned long>(stream->streamIdx),
                                        static_cast<void *>(stream), static_cast<unsigned long>(i), lf1, rf1,
                                        t1 != nullptr ? t1->plugIn->GetName(t1) : "", text(&mine.local, a1, sizeof a1),
                                        text(&mine.remote, b1, sizeof b1), static_cast<unsigned long>(other->streamIdx),
                                        static_cast<void *>(other), static_cast<unsigned long>(j), lf2, rf2,
                                        t2 != nullptr ? t2->plugIn->GetName(t2) : "", text(&theirs.local, a2, sizeof a2),
                                        text(&theirs.remote, b2, sizeof b2));
                    }
                }
                ZelTransportAddressDestruct(&theirs.remote);
                ZelTransportAddressDestruct(&theirs.local);
            }
        }
        ZelTransportAddressDestruct(&mine.remote);
        ZelTransportAddressDestruct(&mine.local);
    }
}

void ZelIceMultimediaSessionSetStaticMappingCallback(ZelIceMultimediaSession *s, ZelIceStaticMappingCallback callback,
                                                     void *data)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    // Function and data change under one lock, so a reader holding it sees a matching pair.
    impl->staticMappingCallback = callback;
    impl->staticMappingData = data;
}

ZelBool ZelIceMultimediaSessionAddStaticMapping(ZelIceMultimediaSession *s, const ZelTransportAddress *local,
                                                const ZelTransportAddress *mapped)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    // m only borrows the caller's addresses through a plain struct copy, so it must not be
    // destructed. The caller keeps ownership of both arguments.
    ZelIceStaticMapping m;
    m.local = *local;
    m.mapped = *mapped;
    return ZelVector_ZelIceStaticMappingPushBack(&impl->staticMappings, &m); // pushes a copy
}

void ZelIceMultimediaSessionSetNat64Discovery(ZelIceMultimediaSession *s, ZelBool discover)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    impl->nat64Discovery = discover;
}

void ZelIceMultimediaSessionSetAddressIndexFirst(ZelIceMultimediaSession *s, ZelBool first)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    impl->addressIndexFirst = first;
}

void ZelIceMultimediaSessionSetNominateAfterAllChecks(ZelIceMultimediaSession *s, ZelBool after)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    impl->nominateAfterAllChecks = after;
}

void ZelIceMultimediaSessionSetOfferer(ZelIceMultimediaSession *s, ZelBool offerer)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    impl->offerer = offerer;
    impl->offererSet = true;
}

// Falls back to true, with a warning, until the role is set. New credentials clear the role as
// well, so it must be set again after each renewal.
ZelBool ZelIceMultimediaSessionGetOfferer(ZelIceMultimediaSession *s)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    if (impl->offererSet) return impl->offerer;
    ZEL_LOG_WARNING(zelIceLogCategory, ZEL_MODULE, "GetOfferer called when offerer not set");
    return true;
}

// Makes the new strings outside the lock and puts them in place together with the new tie-breaker.
// If any random value cannot be had, all three old values and the offerer role stay as they were.
ZelBool ZelIceMultimediaSessionRegenerateCredentials(ZelIceMultimediaSession *s)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    ZelString ufrag;
    ZelString password;
    ZelStringConstructDefault(&ufrag, impl->allocator);
    ZelStringConstructDefault(&password, impl->allocator);
    ZelBool ok = ZelIceMultimediaSessionMakeRandomString_(&ufrag, 24) != nullptr &&
                 ZelIceMultimediaSessionMakeRandomString_(&password, 128) != nullptr;
    if (ok) {
        SessionLock lock(impl);
        ZelUint64 tieBreaker = 0;
        ok = RandomTieBreaker(&tieBreaker);
        if (ok) {
            impl->tieBreaker = tieBreaker;
            ZelStringSwap(&impl->localUfrag, &ufrag); // one allocator: never fails
            // After the swaps the locals hold the old credentials, which the destructs below
            // release.
            ZelStringSwap(&impl->localPassword, &password);
            impl->offererSet = false;
        }
    }
    ZelStringDestruct(&password);
    ZelStringDestruct(&ufrag);
    return ok;
}

// Lets several streams ask for a renewal with just one taking effect. If two streams both hold X,
// the first call replaces it with Y; the second still passes X, finds Y in place and returns true
// without another change. The lock covers both the comparison and the renewal, so two callers
// cannot both find X current.
ZelBool ZelIceMultimediaSessionRenewCredentialsIfCurrent(ZelIceMultimediaSession *s, const ZelString *ufrag,
                                                          const ZelString *password)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    if (!ZelStringEqual(ufrag, &impl->localUfrag) || !ZelStringEqual(password, &impl->localPassword)) return true;
    return ZelIceMultimediaSessionRegenerateCredentials(s);
}

// A change takes effect with the next tick; one that is already past its copy still calls the
// former observer.
void ZelIceMultimediaSessionSetStepObserver_(ZelIceMultimediaSession *s, ZelIceMultimediaSessionStepObserver_ observer,
                                             void *data)
{
    ZelIceMultimediaSessionImpl *impl = ZelIceMultimediaSessionGetImpl(s);
    SessionLock lock(impl);
    impl->stepObserver_ = observer;
    impl->stepObserverData_ = data;
}

} // extern "C"
