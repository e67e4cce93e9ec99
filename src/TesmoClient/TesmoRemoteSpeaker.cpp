/*
 * Keeps reference-counted handles for outgoing audio: a speaker belongs to a room or call, and its
 * streams each feed one local media source. A stream's source comes from a maker callback
 * installed on the speaker or is passed in directly; the stream keeps its own copy, and frames
 * reach it through a replaceable send callback. The speaker's lock guards its enabled flag, its
 * maker and the send callbacks of its streams, so disabling the speaker stops frames on every one.
 * A separate global list, under its own mutex, lets encoder events be traced back to a stream.
 */
#include "TesmoClient/TesmoRemoteSpeaker.h"

#include <mutex>

#include "MediaTransport/ZelMedia.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoRemoteSpeaker";
constexpr char kSignalTypeProperty[] = "audio-signalType";

// Container elements are strong references: Copy builds one in raw storage, Assign replaces a live
// one, Destroy drops one. A speaker or stream kept in a container therefore stays alive until its
// element is removed.
struct SpeakerTraits {
    using Type = TesmoRemoteSpeaker;
    static bool Copy(Type *slot, const Type *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(Type *x, const Type *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(Type *x) { ZelSharedPtrDestruct(x); }
};

// Reaches the record behind a handle without any check, so the handle must not be empty.
TesmoRemoteSpeakerImpl *P(const TesmoRemoteSpeaker *s) { return static_cast<TesmoRemoteSpeakerImpl *>(s->object); }
TesmoRemoteSpeakerStreamImpl *S(const TesmoRemoteSpeakerStream *s) { return static_cast<TesmoRemoteSpeakerStreamImpl *>(s->object); }

// Default send callback; the first parameter is unused and exists only to match the callback
// signature, which is why sendData can stay null with it.
ZelInt SendToSource(void *, const ZelLocalSource *source, const ZelMediaFrame *frame)
{
    return ZelLocalSourceSendFrame(source, frame);
}

// Every live stream of every speaker, for the user's encoder events, which name a stream only by
// the word its local source carries: a list through the records themselves, which a stream joins
// once built (before its source can be registered) and leaves as its destruction begins.
std::mutex g_liveMutex;
// Head of the list, newest stream first, guarded by g_liveMutex. The links hold no reference, so a
// record has to unlink itself before its memory goes.
TesmoRemoteSpeakerStreamImpl *g_live = nullptr;

// The word is the address of a field inside the record, so no two live streams share one, and it
// is not zero, which leaves zero free to mean no stream.
uintptr_t WordOf(TesmoRemoteSpeakerStreamImpl *s) { return reinterpret_cast<uintptr_t>(&s->self.core); }

// Pushes at the head: with A listed, adding B sets B's liveNext to A, A's livePrev to B and g_live
// to B.
void ListLive(TesmoRemoteSpeakerStreamImpl *s)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    s->livePrev = nullptr;
    s->liveNext = g_live;
    if (g_live != nullptr) g_live->livePrev = s;
    g_live = s;
    s->live = 1;
}

void UnlistLive(TesmoRemoteSpeakerStreamImpl *s)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // Without this test, unlisting a record that is not in the list would find livePrev null, take
    // it for the head and set g_live to its null liveNext, dropping every other stream.
    if (!s->live) return;
    if (s->livePrev != nullptr) s->livePrev->liveNext = s->liveNext;
    else g_live = s->liveNext;
    if (s->liveNext != nullptr) s->liveNext->livePrev = s->livePrev;
    s->liveNext = s->livePrev = nullptr;
    s->live = 0;
}

// Streams hold a strong reference to their speaker, so by the time this runs no constructed stream
// still uses the lock or the strings.
void DestructSpeaker(TesmoRemoteSpeakerImpl *p)
{
    // A construction that failed has already undone its own parts and left constructed unset;
    // going on would release them a second time.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteSpeakerDestruct %s", ZelStringCStr(&p->name));
    tesmo::WeakSelfRelease(&p->self, "TesmoRemoteSpeakerImplDestruct");
    // The owner is set separately from construction, so a speaker may end without ever having had
    // one.
    if (!ZelSharedPtrIsEmpty(&p->owner)) ZelWeakPtrRelease(&p->owner, "TesmoRemoteSpeakerImplDestruct");
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->name);
    ZelMutexDestruct(&p->lock);
}

void DestructStream(TesmoRemoteSpeakerStreamImpl *s)
{
    if (!s->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteSpeakerStreamDestruct %s", ZelStringCStr(&s->name));
    // Comes before any field is torn down: a lookup walks the list under the same mutex, so once
    // this returns none can reach the record.
    UnlistLive(s);
    bool enabled;
    {
        // A disabled speaker's sources are the room's or call's to tear down.
        TesmoRemoteSpeakerImpl *p = P(&s->speaker);
        tesmo::Locked lock(&p->lock);
        enabled = p->enabled != 0;
    }
    // Stopped without the speaker's lock: the stop reaches the call's or room's signalling, whose
    // events may be holding its own locks while they reach the speaker. No frame can be on its way
    // to this source: a send holds the stream, and this is the stream's end.
    if (enabled) ZelLocalSourceStop(&s->localSource);
    ZelLocalSourceDestruct(&s->localSource);
    ZelPropertiesDestruct(&s->properties);
    // Dropped only after the enabled flag was read, since the lock lives in the speaker. This may
    // be the last reference, in which case the speaker is destructed here.
    ZelSharedPtrDestruct(&s->speaker);
    TesmoAudioFormatDestruct(&s->format);
    ZelStringDestruct(&s->name);
    tesmo::WeakSelfRelease(&s->self, "TesmoRemoteSpeakerStreamImplDestruct");
}

} // namespace

ZEL_VECTOR_DEFINE(TesmoRemoteSpeaker, SpeakerTraits, "TesmoClient/TesmoRemoteSpeaker")

extern "C" {
// The stream list reuses the speaker's traits, as both handle types are shared pointers and are
// copied, assigned and dropped alike.
ZEL_LIST_DEFINE(TesmoRemoteSpeakerStream, SpeakerTraits, "TesmoClient/TesmoRemoteSpeaker")
}

extern "C" {

// The owner's id becomes both the id and the name, as two separate copies. A null ownerId fails
// the construction.
TesmoRemoteSpeaker *TesmoRemoteSpeakerConstruct_(TesmoRemoteSpeaker *speaker, const ZelString *ownerId, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoRemoteSpeakerImpl, DestructSpeaker>(
        speaker, allocator, [&](TesmoRemoteSpeakerImpl *p, const ZelSharedPtr *h) {
            tesmo::MakeWeakSelf(&p->self, h);
            p->allocator = h->allocator;
            p->userData = nullptr;
            p->enabled = 1;
            p->makeSource = nullptr;
            p->makeSourceData = nullptr;
            // The argument counts the strings built so far, and they are released in reverse
            // order. If copying the name fails, undo(1) destructs the id, skips the name and
            // releases the weak self.
            const auto undo = [p](int built) {
                if (built >= 2) ZelStringDestruct(&p->name);
                if (built >= 1) ZelStringDestruct(&p->id);
                tesmo::WeakSelfRelease(&p->self, "TesmoRemoteSpeakerConstruct_");
                return false;
            };
            if (ownerId == nullptr) return undo(0);
            if (ZelStringConstructCopy(&p->id, ownerId) == nullptr) return undo(0);
            if (ZelStringConstructCopy(&p->name, ownerId) == nullptr) return undo(1);
            // Recursive, so a send callback, which runs with this lock held, can call back into
            // the speaker on the same thread without deadlocking.
            if (ZelMutexConstruct(&p->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo(2);
            p->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteSpeakerConstruct %s", ZelStringCStr(&p->name));
            return true;
        });
}

// Waits for a frame being sent, since sends hold the same lock; once it returns, later frames are
// dropped, new streams are refused, and ending streams no longer stop their sources. Nothing here
// sets the flag back to 1.
ZelBool TesmoRemoteSpeakerDisable(const TesmoRemoteSpeaker *speaker)
{
    TesmoRemoteSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->lock);
    p->enabled = 0;
    return false;
}

const ZelString *TesmoRemoteSpeakerGetId(const TesmoRemoteSpeaker *speaker) { return &P(speaker)->id; }
const ZelString *TesmoRemoteSpeakerGetName(const TesmoRemoteSpeaker *speaker) { return &P(speaker)->name; }
// The pointer is only stored: it is not freed with the speaker, and access to it takes no lock.
void TesmoRemoteSpeakerSetUserData(TesmoRemoteSpeaker *speaker, void *userData) { P(speaker)->userData = userData; }
void *TesmoRemoteSpeakerGetUserData(const TesmoRemoteSpeaker *speaker) { return P(speaker)->userData; }

TesmoRemoteSpeakerStream *TesmoRemoteSpeakerStreamConstruct_(TesmoRemoteSpeakerStream *stream, const TesmoRemoteSpeaker *speaker,
                                                             const char *name, const ZelLocalSource *localSource,
                                                             ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoRemoteSpeakerStreamImpl, DestructStream>(
        stream, allocator, [&](TesmoRemoteSpeakerStreamImpl *s, const ZelSharedPtr *h) {
            tesmo::MakeWeakSelf(&s->self, h);
            s->allocator = h->allocator;
            int built = 0;
            // Captures built by reference, so it sees the count at the moment of failure. When the
            // properties fail, built is 3 and the source, speaker reference and name are released
            // in that order.
            const auto undo = [s, &built]() {
                if (built >= 3) ZelLocalSourceDestruct(&s->localSource);
                if (built >= 2) ZelSharedPtrDestruct(&s->speaker);
                if (built >= 1) ZelStringDestruct(&s->name);
                tesmo::WeakSelfRelease(&s->self, "TesmoRemoteSpeakerStreamConstruct_");
                return false;
            };
            {
                TesmoRemoteSpeakerImpl *p = P(speaker);
                tesmo::Locked lock(&p->lock);
                // A disabled speaker takes no new streams. The lock ends with this block, so the
                // speaker may still be disabled during the rest of construction; SendFrame tests
                // the flag again for each frame.
                if (!p->enabled) return undo();
            }
            if (ZelStringConstructCStr(&s->name, name != nullptr ? name : "", s->allocator) == nullptr) return undo();
            built = 1;
            TesmoAudioFormatConstructDefault(&s->format);
            ZelSharedPtrConstructCopy(&s->speaker, speaker);
            built = 2;
            ZelLocalSourceConstructCopy(&s->localSource, localSource);
            // The source carries the stream's word: the sender's encoder events name the stream by it.
            ZelLocalSourceSetUserData(&s->localSource, WordOf(s));
            built = 3;
            if (ZelPropertiesConstruct(&s->properties, s->allocator) == nullptr) return undo();
            s->send = SendToSource;
            s->sendData = nullptr;
            s->constructed = 1;
            // Listed as the last step, so a lookup by word can find only a complete stream.
            ListLive(s);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteSpeakerStreamConstruct %s", ZelStringCStr(&s->name));
            return true;
        });
}

TesmoRemoteSpeakerStream *TesmoRemoteSpeakerStreamConstruct(TesmoRemoteSpeakerStream *stream, const TesmoRemoteSpeaker *speaker,
                                                            const char *name, ZelSourceType type, ZelAllocator *allocator)
{
    TesmoRemoteSpeakerImpl *p = P(speaker);
    if (allocator == nullptr) allocator = p->allocator;
    ZelLocalSource source{};
    TesmoRemoteSpeakerMakeSource_ make = nullptr;
    void *makeData = nullptr;
    {
        tesmo::Locked lock(&p->lock);
        if (p->enabled) {
            // Maker and data are read together under the lock, so they always match. The call
            // comes after the lock is released, so replacing the maker does not wait for it: the
            // old data must outlast a construction already under way.
            make = p->makeSource;
            makeData = p->makeSourceData;
        }
    }
    // The maker reaches the owner's media session, whose events take their own locks before
    // the speaker's: it runs without the speaker's lock.
    const bool made = make != nullptr && make(makeData, &source, name != nullptr ? name : "", type, allocator) != nullptr;
    if (!made) {
        // The caller's handle is left empty rather than uninitialised, also when the speaker is
        // disabled or has no maker.
        ZelSharedPtrConstructEmpty(stream);
        return nullptr;
    }
    TesmoRemoteSpeakerStream *built = TesmoRemoteSpeakerStreamConstruct_(stream, speaker, name, &source, allocator);
    // The stream made its own copy, so this one is released whether or not the construction
    // succeeded.
    ZelLocalSourceDestruct(&source);
    return built;
}

void TesmoRemoteSpeakerSetSourceMaker_(const TesmoRemoteSpeaker *speaker, TesmoRemoteSpeakerMakeSource_ make, void *data)
{
    TesmoRemoteSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->lock);
    p->makeSource = make;
    p->makeSourceData = make != nullptr ? data : nullptr;
}

// Compares record identity, so two speakers with the same id are still different.
ZelBool TesmoRemoteSpeakerStreamIsForSpeaker(const TesmoRemoteSpeakerStream *stream, const TesmoRemoteSpeaker *speaker)
{
    return S(stream)->speaker.object == speaker->object;
}

const ZelString *TesmoRemoteSpeakerStreamGetName(const TesmoRemoteSpeakerStream *stream) { return &S(stream)->name; }

// On success out holds a strong reference, which the caller must release; otherwise it is empty.
// The list gives no ownership, so the reference is taken through the weak self while the mutex
// keeps the record listed.
ZelBool TesmoRemoteSpeakerStreamFindByWord_(uintptr_t word, TesmoRemoteSpeakerStream *out)
{
    ZelSharedPtrConstructEmpty(out);
    if (word == 0) return false;
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (TesmoRemoteSpeakerStreamImpl *s = g_live; s != nullptr; s = s->liveNext)
        if (WordOf(s) == word) return tesmo::WeakSelfLock(&s->self, out);
    return false;
}

ZelBool TesmoRemoteSpeakerStreamRegister(const TesmoRemoteSpeakerStream *stream)
{
    return ZelLocalSourceRegister(&S(stream)->localSource) == 0;
}

// Constructs the copy in the caller's storage, so the caller has to destruct it, as
// TesmoRemoteSpeakerGetStreamStats does.
ZelBool TesmoRemoteSpeakerStreamGetFormat(const TesmoRemoteSpeakerStream *stream, TesmoAudioFormat *format)
{
    TesmoAudioFormatConstructCopy(format, &S(stream)->format);
    return true;
}

ZelBool TesmoRemoteSpeakerStreamSetFormat(const TesmoRemoteSpeakerStream *stream, const TesmoAudioFormat *format)
{
    TesmoAudioFormatConstructCopy(&S(stream)->format, format);
    return true;
}

ZelProperties *TesmoRemoteSpeakerStreamGetProperties(const TesmoRemoteSpeakerStream *stream) { return &S(stream)->properties; }

// Pausing is only a property published on the source: SendFrame does not look at it and still
// passes frames on. The update runs even when setting the property failed, and the result tells
// only whether it was set.
ZelBool TesmoRemoteSpeakerStreamSetPaused(const TesmoRemoteSpeakerStream *stream, ZelBool paused)
{
    TesmoRemoteSpeakerStreamImpl *s = S(stream);
    ZelProperty property;
    if (ZelPropertyConstructCStr(&property, "paused", paused ? "true" : "false", s->allocator) == nullptr) return false;
    const ZelBool added = ZelLocalSourceSetProperty(&s->localSource, &property);
    ZelPropertyDestruct(&property);
    ZelLocalSourceUpdate(&s->localSource);
    return added;
}

ZelBool TesmoRemoteSpeakerStreamSetSignalType(const TesmoRemoteSpeakerStream *stream, ZelBool unprocessed)
{
    TesmoRemoteSpeakerStreamImpl *s = S(stream);
    ZelLocalSourceSetState(&s->localSource, unprocessed ? 0 : 1);
    ZelLocalSourceSetSignal(&s->localSource, unprocessed ? "unprocessed" : "");
    ZelLocalSourceUpdate(&s->localSource);
    if (unprocessed) {
        ZelPropertyValue value;
        if (ZelPropertyValueConstructCStr(&value, "other", true, s->allocator) != nullptr) {
            // One that is there already keeps its value.
            (void)ZelPropertiesAddPropertyCStr(&s->properties, kSignalTypeProperty, &value);
            ZelPropertyValueDestruct(&value);
        }
    } else {
        (void)ZelPropertiesRemovePropertyCStr(&s->properties, kSignalTypeProperty);
    }
    return true;
}

// The callback runs under the speaker's lock, so the frames of all its streams go out one at a
// time, and a slow callback holds up the others as well as TesmoRemoteSpeakerDisable.
void TesmoRemoteSpeakerStreamSendFrame(const TesmoRemoteSpeakerStream *stream, const ZelMediaFrame *frame)
{
    TesmoRemoteSpeakerStreamImpl *s = S(stream);
    TesmoRemoteSpeakerImpl *p = P(&s->speaker);
    tesmo::Locked lock(&p->lock);
    if (p->enabled) s->send(s->sendData, &s->localSource, frame);
}

// Codec name, bit rate and round trip are written only when the source can supply them. Otherwise
// they keep what the caller put there, so stats should be initialised beforehand; the true result
// does not mean they were filled.
ZelBool TesmoRemoteSpeakerGetStreamStats(const TesmoRemoteSpeakerStream *stream, TesmoRemoteSpeakerStreamStats *stats)
{
    TesmoRemoteSpeakerStreamImpl *s = S(stream);
    // The codec of the encoder the session installed, and what its sender counted: the bit rate
    // of the last second and the round trip of the peer's last report.
    ZelMedia media;
    if (ZelMediaConstruct(&media, ZEL_MEDIATYPE_Audio, "", s->allocator) != nullptr) {
        if (ZelLocalSourceGetEncoderInfo(&s->localSource, &media)) TesmoStatsAssignCodecName_(&stats->codecName, &ZelMediaGetImpl(&media)->name);
        ZelMediaDestruct(&media);
    }
    // The encoder's own word on discontinuous transmission (Opus runs it for speech).
    stats->codecDtx = ZelLocalSourceGetEncoderDtx(&s->localSource) ? 1 : 0;
    ZelClientSenderStatistics sent{};
    if (ZelLocalSourceGetSendStats(&s->localSource, &sent)) {
        stats->sendNetworkBitRate = sent.sentBitRate;
        stats->sendNetworkRtt = ZelClientSenderStatisticsGetRoundTripTime(&sent);
    }
    TesmoAudioFormat format;
    TesmoRemoteSpeakerStreamGetFormat(stream, &format);
    stats->sampleRate = format.sampleRate;
    stats->bitsPerSample = format.bitsPerSample;
    stats->numberOfChannels = format.numberOfChannels;
    TesmoAudioFormatDestruct(&format);
    return true;
}

const ZelLocalSource *TesmoRemoteSpeakerStreamGetLocalSource_(const TesmoRemoteSpeakerStream *stream)
{
    return &S(stream)->localSource;
}

// A null send restores the default. Both fields change under the lock that SendFrame holds, so no
// frame meets a new callback with old data.
void TesmoRemoteSpeakerStreamSetSendFrame_(const TesmoRemoteSpeakerStream *stream, TesmoRemoteSpeakerSendFrame_ send, void *data)
{
    TesmoRemoteSpeakerStreamImpl *s = S(stream);
    TesmoRemoteSpeakerImpl *p = P(&s->speaker);
    tesmo::Locked lock(&p->lock);
    s->send = send != nullptr ? send : SendToSource;
    s->sendData = send != nullptr ? data : nullptr;
}

// Holds the owner weakly, so a speaker does not keep its room or call alive.
void TesmoRemoteSpeakerSetOwner_(TesmoRemoteSpeaker *sink, const ZelSharedPtr *owner, ZelBool isRoom)
{
    auto *impl = static_cast<TesmoRemoteSpeakerImpl *>(ZelSharedPtrGet(sink));
    ZelWeakPtrConstructCopy(&impl->owner, owner);
    impl->ownerIsRoom = isRoom ? 1 : 0;
}

const ZelSharedPtr *TesmoRemoteSpeakerGetRoom(const TesmoRemoteSpeaker *sink)
{
    const auto *impl = static_cast<const TesmoRemoteSpeakerImpl *>(ZelSharedPtrGet(sink));
    return impl->ownerIsRoom ? &impl->owner : nullptr;
}

// Null for a room's speaker and also while no owner is set. The pointer returned is to the
// speaker's own weak reference, so it is valid only as long as the speaker.
const ZelSharedPtr *TesmoRemoteSpeakerGetCall(const TesmoRemoteSpeaker *sink)
{
    const auto *impl = static_cast<const TesmoRemoteSpeakerImpl *>(ZelSharedPtrGet(sink));
    return impl->ownerIsRoom || ZelSharedPtrIsEmpty(&impl->owner) ? nullptr : &impl->owner;
}

} // extern "C"
