/*
 * Connects one remote audio source to any number of local speakers, holding one stream for each
 * speaker. Adding or removing a stream ends in StreamChange, which works out from the modes of all
 * streams whether the source is shown, left to the conference or hidden, and tells it only when
 * that changes. Decoded frames take the other path: they are handed to copies of the stream
 * handles, outside the locks. The state lock guards the source, the enabled flag and the show
 * state, the stream lock guards the list, and where both are needed the state lock comes first.
 * Disabling gives up the source for good but leaves the streams in place.
 */
#include "TesmoClient/TesmoRemoteMicrophone.h"

#include <cstring>
#include <string>
#include <vector>

#include "Client/ZelClientReceiver.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoRemoteMicrophone";

// Null for an empty handle. Only the two owner functions check for that; the others need a
// constructed microphone.
TesmoRemoteMicrophoneImpl *P(const TesmoRemoteMicrophone *m) { return static_cast<TesmoRemoteMicrophoneImpl *>(m->object); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

// Gives "" when there is no participant or no name, so the result can go straight into a format
// string or a std::string. The text belongs to the participant and must be copied to outlive it.
const char *ParticipantName(const ZelRemoteSource *source)
{
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    const char *name = participant != nullptr ? ZelRemoteParticipantGetNameCStr(participant) : nullptr;
    return name != nullptr ? name : "";
}

void DestructMicrophone(TesmoRemoteMicrophoneImpl *p)
{
    // Set as the last step of construction. If construction failed, undo has already released the
    // parts, and releasing them here again would be a double release.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneDestruct %s", C(&p->displayName));
    ZelList_TesmoLocalSpeakerStreamDestruct(&p->streams);
    ZelMutexDestruct(&p->streamLock);
    ZelMutexDestruct(&p->stateLock);
    ZelSharedPtrDestruct(&p->participant);
    if (!ZelSharedPtrIsEmpty(&p->owner)) ZelWeakPtrRelease(&p->owner, "TesmoRemoteMicrophoneImplDestruct");
    // Disable takes the source out and releases it itself, so only a microphone that is still
    // enabled has one to release.
    if (p->enabled) ZelRemoteSourceRelease(&p->remoteSource);
    TesmoAudioFormatDestruct(&p->format);
    p->userData = nullptr;
    ZelStringDestruct(&p->id);
    ZelStringDestruct(&p->displayName);
    ZelStringDestruct(&p->name);
    tesmo::WeakSelfRelease(&p->self, "TesmoRemoteMicrophoneImplDestruct");
}

// Follows the streams: any static one shows the source, else any dynamic one leaves it to the
// conference, else it is hidden. The source is told only of a change, after the state lock.
void StreamChange(TesmoRemoteMicrophoneImpl *p)
{
    // Taken before the stream lock, so callers must have let go of the stream lock before they
    // come here.
    zel::MutexLock lock(&p->stateLock);
    // After Disable the source is gone. The list may still change, but the show state keeps its
    // last value.
    if (!p->enabled) return;
    const ZelInt32 old = p->showState;
    int statics = 0, dynamics = 0;
    {
        tesmo::Locked streams(&p->streamLock);
        for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->streams); it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->streams).node;
             it.node = it.node->next) {
            const ZelInt32 mode = TesmoLocalSpeakerStreamGetMode(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element);
            if (mode == 1) ++statics;
            if (mode == 2) ++dynamics;
        }
    }
    // One static stream outweighs any number of dynamic ones: 1 static and 3 dynamic give 1, 0 and
    // 2 give 2, and an empty list gives 0.
    const ZelInt32 next = statics > 0 ? 1 : dynamics > 0 ? 2 : 0;
    p->showState = next;
    ZelRemoteSource source;
    // With a copy of its own, the calls below work on a valid source even if another thread
    // disables the microphone once the lock is gone.
    ZelRemoteSourceCopy(&source, &p->remoteSource);
    lock.Unlock();
    // A new microphone is in state 2, so a first dynamic stream changes nothing and the source is
    // not called.
    if (next != old) {
        if (next == 1) {
            ZelRemoteSourceShow(&source, nullptr);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneStreamChange_ %s Show", C(&p->displayName));
        } else if (next == 2) {
            ZelRemoteSourceRequestUpdate(&source);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneStreamChange_ %s ShowAuto", C(&p->displayName));
        } else {
            ZelRemoteSourceHide(&source);
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneStreamChange_ %s Hide", C(&p->displayName));
        }
    }
    ZelRemoteSourceRelease(&source);
}

// A copy of the stream handles, for calls made without the stream lock.
std::vector<ZelSharedPtr> Streams(TesmoRemoteMicrophoneImpl *p)
{
    std::vector<ZelSharedPtr> copy;
    tesmo::Locked lock(&p->streamLock);
    for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->streams); it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->streams).node;
         it.node = it.node->next) {
        ZelSharedPtr h;
        // The strong reference keeps a stream alive for the caller even if it is removed from the
        // list meanwhile.
        ZelSharedPtrConstructCopy(&h, &reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element);
        // The local handle is not destructed: its reference now belongs to the vector's element,
        // so each result of Streams has to be given to Release exactly once.
        copy.push_back(h);
    }
    return copy;
}

void Release(std::vector<ZelSharedPtr> &streams)
{
    for (ZelSharedPtr &h : streams) ZelSharedPtrDestruct(&h);
}

} // namespace

extern "C" {
ZEL_VECTOR_DEFINE(TesmoRemoteMicrophone, tesmo::HandleTraits, "TesmoClient/TesmoRemoteMicrophone")

TesmoRemoteMicrophone *TesmoRemoteMicrophoneConstruct(TesmoRemoteMicrophone *microphone, const ZelSharedPtr *participant,
                                                      const ZelRemoteSource *source, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoRemoteMicrophoneImpl, DestructMicrophone>(
        microphone, allocator, [&](TesmoRemoteMicrophoneImpl *p, const ZelSharedPtr *h) {
            // Made before any step that can fail, because undo releases it in every case.
            tesmo::MakeWeakSelf(&p->self, h);
            p->allocator = h->allocator;
            const ZelSource *description = ZelRemoteSourceGetSourceConst(source);
            // Counts the finished steps, so that undo releases only those, the latest first. If
            // copying the id fails, built is 2, and the display name and the name are destructed
            // while the id and the mutexes are left alone.
            int built = 0;
            const auto undo = [p, &built]() {
                if (built >= 4) ZelMutexDestruct(&p->stateLock);
                if (built >= 3) ZelStringDestruct(&p->id);
                if (built >= 2) ZelStringDestruct(&p->displayName);
                if (built >= 1) ZelStringDestruct(&p->name);
                tesmo::WeakSelfRelease(&p->self, "TesmoRemoteMicrophoneConstruct");
                return false;
            };
            if (ZelStringConstructCopy(&p->name, &description->name) == nullptr) return undo();
            built = 1;
            if (ZelStringConstructFormatted(&p->displayName, p->allocator, "%s (%s)", ParticipantName(source), C(&description->name)) == nullptr)
                return undo();
            built = 2;
            if (ZelStringConstructCopy(&p->id, &description->id) == nullptr) return undo();
            built = 3;
            p->userData = nullptr;
            // The decoder's figures come with the media session's statistics; until then the defaults.
            TesmoAudioFormatConstructDefault(&p->format);
            // Left to the conference until the streams decide otherwise.
            p->showState = 2;
            p->enabled = 1;
            const ZelString *signal = ZelRemoteSourceGetSignal(source);
            // Only the exact text "unprocessed" selects that type; a missing signal or any other
            // text counts as voice.
            p->signalType = signal != nullptr && std::strcmp(C(signal), "unprocessed") == 0 ? TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed
                                                                                            : TESMO_DEVICEAUDIOSIGNALTYPE_Voice;
            if (ZelMutexConstruct(&p->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 4;
            // The last step that can end in undo, so the handles, the source copy and the list
            // below need no count of their own.
            if (ZelMutexConstruct(&p->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            if (participant != nullptr && participant->object != nullptr)
                ZelSharedPtrConstructCopy(&p->participant, participant);
            else
                ZelSharedPtrConstructEmpty(&p->participant);
            ZelSharedPtrConstructEmpty(&p->owner);
            ZelRemoteSourceCopy(&p->remoteSource, source);
            ZelList_TesmoLocalSpeakerStreamConstruct(&p->streams, p->allocator);
            p->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneConstruct %s", C(&p->displayName));
            return true;
        });
}

// Works once: a second call finds enabled cleared and returns. The source is hidden and released
// after the lock is gone, and the streams stay listed until they are removed.
void TesmoRemoteMicrophoneDisable(const TesmoRemoteMicrophone *microphone)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneDisable %s", C(&p->displayName));
        p->enabled = 0;
        // Moves the reference out without counting it again. Clearing the member leaves one owner,
        // and the empty core is what AddToLocalSpeaker checks before it reads the participant's
        // name.
        source = p->remoteSource;
        p->remoteSource = ZelRemoteSource{};
    }
    ZelRemoteSourceHide(&source);
    ZelRemoteSourceRelease(&source);
}

// This and the next three getters return pointers into the microphone itself, valid only as long
// as it is held.
const ZelString *TesmoRemoteMicrophoneGetName(const TesmoRemoteMicrophone *microphone) { return &P(microphone)->name; }
const ZelString *TesmoRemoteMicrophoneGetId(const TesmoRemoteMicrophone *microphone) { return &P(microphone)->id; }
const ZelString *TesmoRemoteMicrophoneGetDisplayName(const TesmoRemoteMicrophone *microphone) { return &P(microphone)->displayName; }
const ZelSharedPtr *TesmoRemoteMicrophoneGetParticipant(const TesmoRemoteMicrophone *microphone) { return &P(microphone)->participant; }

void TesmoRemoteMicrophoneSetOwner_(const TesmoRemoteMicrophone *microphone, const ZelSharedPtr *participant)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    // The first owner stays: a later call with another participant is ignored, as is an empty
    // handle.
    if (p == nullptr || participant == nullptr || ZelSharedPtrIsEmpty(participant) || !ZelSharedPtrIsEmpty(&p->owner)) return;
    ZelWeakPtrConstructFromShared(&p->owner, participant);
}

ZelBool TesmoRemoteMicrophoneGetOwner_(const TesmoRemoteMicrophone *microphone, ZelSharedPtr *out)
{
    // out is constructed before anything can fail, so the caller may destruct it whatever the
    // result.
    ZelSharedPtrConstructEmpty(out);
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    if (p == nullptr) return false;
    // A participant given at construction is held strongly and comes first; otherwise the weak
    // owner is tried, which fails once that participant is gone.
    if (!ZelSharedPtrIsEmpty(&p->participant)) return ZelSharedPtrAssign(out, &p->participant) != nullptr;
    if (ZelSharedPtrIsEmpty(&p->owner)) return false;
    return ZelWeakPtrLock(&p->owner, out) != nullptr;
}
TesmoDeviceAudioSignalType TesmoRemoteMicrophoneGetSignalType(const TesmoRemoteMicrophone *microphone) { return P(microphone)->signalType; }
void TesmoRemoteMicrophoneSetUserData(TesmoRemoteMicrophone *microphone, void *userData) { P(microphone)->userData = userData; }
void *TesmoRemoteMicrophoneGetUserData(const TesmoRemoteMicrophone *microphone) { return P(microphone)->userData; }

ZelInt32 TesmoRemoteMicrophoneGetShowState_(const TesmoRemoteMicrophone *microphone)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->stateLock);
    return p->showState;
}

ZelBool TesmoRemoteMicrophoneAddToLocalSpeaker(const TesmoRemoteMicrophone *microphone, const TesmoLocalSpeaker *speaker,
                                               TesmoRemoteMicrophoneMode mode)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    // Any mode other than static is treated as dynamic.
    const ZelInt32 streamMode = mode == TESMO_REMOTEMICROPHONEMODE_Static ? 1 : 2;
    // The participant's name as the source announced it, read before the stream lock (the state
    // lock comes first); a disabled microphone's source is gone and its streams get "".
    std::string participantName;
    {
        tesmo::Locked state(&p->stateLock);
        if (p->remoteSource.core.object != nullptr) participantName = ParticipantName(&p->remoteSource);
    }
    {
        // Held from the search to the insertion, so two threads adding the same speaker cannot
        // both miss it and make two streams.
        tesmo::Locked lock(&p->streamLock);
        bool found = false;
        for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->streams); it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->streams).node;
             it.node = it.node->next) {
            const TesmoLocalSpeakerStream *s = &reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element;
            if (!TesmoLocalSpeakerStreamIsOfLocalSpeaker_(s, speaker)) continue;
            // Adding the same speaker again makes no second stream but switches the mode of the
            // one it has; StreamChange below then acts on the new mode.
            if (TesmoLocalSpeakerStreamGetMode(s) != streamMode) TesmoLocalSpeakerStreamSetMode(s, streamMode);
            found = true;
            break;
        }
        if (!found) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneAddToLocalSpeaker %s > %s", C(&p->displayName),
                         C(TesmoLocalSpeakerGetName(speaker)));
            TesmoDevice device;
            if (TesmoDeviceConstructFromRemoteMicrophone(&device, microphone, p->allocator) == nullptr) return false;
            TesmoLocalSpeakerStream stream;
            const bool made = TesmoLocalSpeakerStreamConstruct(&stream, speaker, &p->participant, participantName.c_str(), &device,
                                                               &p->format, streamMode, p->allocator) != nullptr;
            // The device is needed only while the stream is constructed, so it goes before the
            // result is looked at, on success and failure alike.
            TesmoDeviceDestruct(&device);
            if (!made) return false;
            const ZelBool added = ZelList_TesmoLocalSpeakerStreamPushBack(&p->streams, &stream);
            // The list holds its own reference after a successful push. Dropping the local one
            // also ends the stream when the push failed.
            ZelSharedPtrDestruct(&stream);
            if (!added) return false;
        }
    }
    // Called after the stream lock is released, because StreamChange takes the state lock first;
    // calling it inside would reverse the order and could deadlock.
    StreamChange(p);
    return true;
}

ZelBool TesmoRemoteMicrophoneRemoveFromLocalSpeaker(const TesmoRemoteMicrophone *microphone, const TesmoLocalSpeaker *speaker)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    {
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->streams); it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->streams).node;
             it.node = it.node->next)
            if (TesmoLocalSpeakerStreamIsOfLocalSpeaker_(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element, speaker)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneRemoveFromLocalSpeaker %s < %s", C(&p->displayName),
                             C(TesmoLocalSpeakerGetName(speaker)));
                ZelList_TesmoLocalSpeakerStreamErase(&p->streams, it);
                // The iterator is no longer usable after the erase, and a speaker has at most one
                // stream, so the walk ends here.
                break;
            }
    }
    // Runs even if no stream matched. On a new microphone without streams, the state then goes
    // from 2 to 0 and the source is hidden.
    StreamChange(p);
    return true;
}

void TesmoRemoteMicrophoneMediaReceived(const TesmoRemoteMicrophone *microphone, const ZelAudioFrame *frame)
{
    // Relaxed is enough: the rate is a lone figure for GetStats and no other data depends on its
    // order.
    P(microphone)->decodedRate.store(ZelAudioFrameGetSampleRate(frame), std::memory_order_relaxed);
    // A stream removed after this copy is taken may still be given this one frame.
    std::vector<ZelSharedPtr> streams = Streams(P(microphone));
    for (const ZelSharedPtr &s : streams) TesmoLocalSpeakerStreamPlayAudioFrame(&s, frame);
    Release(streams);
}

// The microphone and its streams keep the formats they have: the local speakers convert what the
// decoder gives them. What was made is noted for the log.
ZelBool TesmoRemoteMicrophoneDecoderCreated(const TesmoRemoteMicrophone *microphone, const void *description)
{
    const auto *codec = static_cast<const ZelMediaImpl *>(description);
    // The description may be null; the line then shows an empty codec name and zeros.
    ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoRemoteMicrophoneDecoderCreated %s codec:%s sampleRate:%d channels:%d",
                  C(&P(microphone)->displayName), codec != nullptr ? C(&codec->name) : "", int(codec != nullptr ? codec->clockRate : 0),
                  int(codec != nullptr ? codec->channels : 0));
    return true;
}

ZelBool TesmoRemoteMicrophoneGetLocalSpeakerStreamStats(const TesmoRemoteMicrophone *microphone,
                                                        ZelVector_TesmoLocalSpeakerStreamStats *stats)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    std::vector<ZelSharedPtr> streams = Streams(p);
    for (const ZelSharedPtr &s : streams) {
        TesmoLocalSpeakerStreamStats one;
        TesmoLocalSpeakerStreamStatsConstruct(&one, p->allocator);
        // Appends to what the vector already holds. A stream that gives no statistics is left out,
        // and the result is true all the same.
        if (TesmoLocalSpeakerGetStreamStats(&s, &one)) (void)ZelVector_TesmoLocalSpeakerStreamStatsPushBack(stats, &one);
        TesmoLocalSpeakerStreamStatsDestruct(&one);
    }
    Release(streams);
    return true;
}

ZelBool TesmoRemoteMicrophoneGetStats(const TesmoRemoteMicrophone *microphone, TesmoRemoteMicrophoneStats *stats)
{
    TesmoRemoteMicrophoneImpl *p = P(microphone);
    ZelRemoteSource source;
    {
        tesmo::Locked lock(&p->stateLock);
        if (!p->enabled) return false;
        // Read outside the lock: the session's receivers have locks of their own.
        if (ZelRemoteSourceCopy(&source, &p->remoteSource) == nullptr) ZelSharedPtrConstructEmpty(&source.core);
    }
    // What the source's receiver counted: the decoder's codec, the bit rate of the last second,
    // the packets that never came and whether the sender pauses in silence.
    if (!ZelSharedPtrIsEmpty(&source.core)) {
        ZelMedia decoder;
        // The decoder and the receiver are asked separately; when one has nothing to give, its
        // fields keep the values the caller passed in.
        if (ZelRemoteSourceGetDecoderStats(&source, &decoder)) {
            TesmoStatsAssignCodecName_(&stats->codecName, &ZelMediaGetImpl(&decoder)->name);
            ZelMediaDestruct(&decoder);
        }
        ZelClientReceiverStatistics received{};
        if (ZelRemoteSourceGetReceiverStats(&source, &received)) {
            stats->receiveNetworkBitRate = received.bitRate;
            stats->receiveNetworkDroppedPackets = received.lostPackets;
            // The sender's setting is not on the wire; its pauses are.
            stats->codecDtx = received.discontinuousTransmission;
        }
        ZelRemoteSourceRelease(&source);
    }
    ZelStringAssign(&stats->name, &p->name);
    ZelStringAssign(&stats->id, &p->id);
    stats->sampleRateSet = p->format.sampleRate;
    // The rate of the last frame received, beside the set rate, which comes from the format chosen
    // at construction and does not follow the decoder.
    stats->sampleRateMeasured = p->decodedRate.load(std::memory_order_relaxed);
    stats->bitsPerSample = p->format.bitsPerSample;
    stats->numberOfChannels = p->format.numberOfChannels;
    return TesmoRemoteMicrophoneGetLocalSpeakerStreamStats(microphone, &stats->localSpeakerStreams);
}

} // extern "C"
