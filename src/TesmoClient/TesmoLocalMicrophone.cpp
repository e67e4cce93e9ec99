/*
 * Carries the sound of one capturer to any number of remote and local speaker streams and reports
 * its energy to the endpoint. The capturer's callback sends each frame to the streams directly,
 * then queues it for a sender thread that does the energy report. Calls that change streams or
 * pausing alter the state and post a reconfigure to the endpoint; that job compares what is wanted
 * with what runs and starts or stops the capture. The capture lock guards the capturer, the
 * started state and the pairing, the stream lock guards the two stream lists, and where both are
 * held the capture lock is taken first. Detaching clears the attached flag, after which calls that
 * need the capturer answer with a fallback.
 */
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "Client/ZelClient.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoDeviceInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoMediaFormatInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Gives a weak reference back and leaves it empty, so that it can be given back or made again.
void ForgetWeak(ZelSharedPtr *weak, const char *function)
{
    ZelWeakPtrRelease(weak, function);
    ZelSharedPtrConstructEmpty(weak);
}

constexpr char kFile[] = "TesmoClient/TesmoLocalMicrophone";
// Nanoseconds: the reconfigure divides by 1000000 and asks the capturer for 20 ms frames. The
// sender queue's size comes from it too, 1000000000 / 20000000 = 50 frames, one second of sound.
constexpr ZelInt64 kFrameInterval = 20000000;
// Also nanoseconds, 101 ms. An energy report that takes this long or longer is logged as slow.
constexpr ZelInt64 kSlowLevelReport = 101000000;

// Gives null for a handle without an object; only the two frame methods test for that, so the
// other callers must pass a live handle.
TesmoLocalMicrophoneImpl *P(const TesmoLocalMicrophone *m) { return static_cast<TesmoLocalMicrophoneImpl *>(m->object); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

// Relaxed is enough because the flag publishes no other data. The capturer's callback and the
// sender thread read it for each frame without taking a lock.
bool Paused(const TesmoLocalMicrophoneImpl *p) { return __atomic_load_n(&p->paused, __ATOMIC_RELAXED) != 0; }

// ---- The pair record's platform hooks ----

ZelBool AcceptPair(ZelAudioDevicePair *) { return true; }
// Fills the three hooks that return nothing, so with the default table a pair record is accepted
// and its finalize and dialog calls do nothing.
void NoPair(ZelAudioDevicePair *) {}
constexpr ZelAudioDevicePairHooks_ kPairHooks = {AcceptPair, NoPair, NoPair, NoPair};
std::atomic<const ZelAudioDevicePairHooks_ *> g_pairHooks{&kPairHooks};

// The acquire pairs with the release in ZelAudioDevicePairSetHooks_, so a thread that sees a new
// table also sees what was written into it beforehand.
const ZelAudioDevicePairHooks_ *PairHooks() { return g_pairHooks.load(std::memory_order_acquire); }

// ---- Events and levels ----

void Raise(TesmoLocalMicrophoneImpl *p, TesmoDeviceState state)
{
    // Passes both sides as weak references. The methods that raise events leave their own hold of
    // the capture lock first, so that a handler does not run under it.
    TesmoEndpointDeviceManagerEvent_(&p->endpoint, &p->self.core, TESMO_ENDPOINT_LOCAL_Microphone, state);
}

// The default energy report; it needs no data of its own and ignores the first argument.
ZelBool EnergyToEndpoint(void *, const ZelSharedPtr *endpoint, ZelInt32 energy)
{
    return TesmoEndpointSetLocalMicrophoneEnergy(endpoint, energy);
}

// Ends the pairing, whichever speaker it is with; the capture lock is held (recursive).
void Unpair(const TesmoLocalMicrophone *microphone)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    if (!p->paired) return;
    ZelSharedPtr speaker;
    if (ZelWeakPtrLock(&p->pairedSpeaker, &speaker) != nullptr) {
        // Unregisters the speaker's device and normally clears the pairing as well. That gives
        // back the weak reference, so the handle locked above is what keeps the speaker there for
        // the next call.
        TesmoLocalMicrophonePairLocalSpeaker(microphone, &speaker, false);
        TesmoLocalSpeakerPairLocalMicrophone(&speaker, nullptr);
        ZelSharedPtrDestruct(&speaker);
    } else if (p->attached && p->pair.playbackDevice != nullptr) {
        // A speaker being destroyed cannot be promoted; its device, which the pair record still
        // names, must not stay the capturer's echo reference.
        ZelAudioCapturerUnregisterPlaybackDevice(p->capturer, p->pair.playbackDevice);
        ZelAudioDevicePairSetSecond(&p->pair, nullptr);
        ZelAudioDevicePairSetFirst(&p->pair, nullptr);
    }
    // Repeated here because the call above leaves the pairing set when the capturer refuses to
    // unregister. Whatever the capturer answers, the microphone counts as unpaired afterwards.
    p->paired = 0;
    ForgetWeak(&p->pairedSpeaker, "TesmoLocalMicrophoneSetEchoCancellation");
}

// Takes down what a start built, in reverse; the capturer no longer calls.
// The caller holds a handle of its own, so the capture's reference is never the last here.
void JoinSender(TesmoLocalMicrophoneImpl *p)
{
    // The thread pops from the queue until it ends, so the queue may go only after the join.
    ZelThreadJoin(&p->senderThread);
    ZelThreadDestruct(&p->senderThread);
    ZelFifo_ZelAudioFrameDestruct(&p->senderQueue);
}

void StopSender(TesmoLocalMicrophoneImpl *p)
{
    // Ends the sender's loop, which runs only as long as a pop answers OK. Without it the join
    // would wait for a thread that waits for frames.
    ZelFifo_ZelAudioFrameStop(&p->senderQueue);
    if (ZelThreadGetCurrent() == &p->senderThread) {
        // The stop runs on the sender thread itself: a level report held the endpoint's last
        // handle, and the endpoint's end disables its microphones. The thread cannot join
        // itself; another thread waits for it to leave its loop, then frees its queue and lets
        // the capture's hold of the microphone go. Disabled, the microphone never starts again.
        // That thread is one the library's end joins.
        ZelSharedPtr hold = p->capturing;
        // The reference has moved into hold; emptying the field keeps it from being given back
        // twice. From here either the closure or the failure path below gives it back, not both.
        ZelSharedPtrConstructEmpty(&p->capturing);
        if (ZelClientStartTeardownThread_([p, hold]() mutable {
                JoinSender(p);
                ZelSharedPtrDestruct(&hold);
            }))
            return;
        // No thread to wait with: the sender still ends its loop, its record and queue stay.
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalMicrophone %s: no thread to end its sender with", C(&p->name));
        ZelSharedPtrDestruct(&hold);
        return;
    }
    JoinSender(p);
    ZelSharedPtrReset(&p->capturing);
}

// Does not run during a capture: a started microphone holds a handle to itself in capturing, and
// that handle goes only when the sender is stopped.
void DestructMicrophone(TesmoLocalMicrophoneImpl *p)
{
    // Set as the last step of a successful construction. A construction that failed has already
    // undone its own parts, and they must not be released a second time.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneDestruct %s", C(&p->name));
    {
        // The streams go while both locks and the pair record still exist; the locks are destroyed
        // further down.
        tesmo::Locked lock(&p->streamLock);
        ZelList_TesmoLocalSpeakerStreamClear(&p->localSpeakerStreams);
        ZelList_TesmoRemoteSpeakerStreamClear(&p->remoteSpeakerStreams);
        p->attached = 0;
    }
    p->capturer = nullptr;
    if (p->paired) {
        ZelSharedPtr speaker;
        if (ZelWeakPtrLock(&p->pairedSpeaker, &speaker) != nullptr) {
            TesmoLocalSpeakerPairLocalMicrophone(&speaker, nullptr);
            ZelSharedPtrDestruct(&speaker);
        }
        p->paired = 0;
    }
    ForgetWeak(&p->pairedSpeaker, "TesmoLocalMicrophoneImplDestruct");
    ZelMutexDestruct(&p->captureLock);
    ZelMutexDestruct(&p->streamLock);
    ZelAudioDevicePairDestruct(&p->pair);
    ZelList_TesmoLocalSpeakerStreamDestruct(&p->localSpeakerStreams);
    ZelList_TesmoRemoteSpeakerStreamDestruct(&p->remoteSpeakerStreams);
    TesmoAudioFormatDestruct(&p->format);
    p->userData = nullptr;
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->id);
    ZelWeakPtrRelease(&p->endpoint, "TesmoLocalMicrophoneImplDestruct");
    tesmo::WeakSelfRelease(&p->self, "TesmoLocalMicrophoneImplDestruct");
}

// Runs the action under the capture lock, so the microphone cannot be detached from its capturer
// in the middle of it. A detached microphone returns the given fallback and the action is not run.
template <class R, class Action>
R WithCapturer(const TesmoLocalMicrophone *microphone, R detached, Action action)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->captureLock);
    return p->attached ? action(p->capturer) : detached;
}

// Sets or clears the component bits; the capturer's answer.
ZelBool SetComponent(const TesmoLocalMicrophone *microphone, ZelUint64 bit, ZelBool on)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->captureLock);
    if (!p->attached) return false;
    // The capturer takes the whole set at once, so the present bits are read first and one is
    // changed. With 5 set, turning bit 4 off gives 5 & ~4 = 1, and the other component stays as it
    // was. The lock spans the read and the write, so two calls on this microphone cannot lose each
    // other's change.
    ZelUint64 set = ZelAudioCapturerGetVoiceProcessingComponents(p->capturer);
    set = on ? (set | bit) : (set & ~bit);
    return ZelAudioCapturerSetVoiceProcessingComponents(p->capturer, set);
}

// A detached microphone has no components, so the getters built on this answer false for it.
bool HasComponent(const TesmoLocalMicrophone *microphone, ZelUint64 bit)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->captureLock);
    return p->attached && (ZelAudioCapturerGetVoiceProcessingComponents(p->capturer) & bit) != 0;
}

} // namespace

extern "C" {
ZEL_VECTOR_DEFINE(TesmoLocalMicrophone, tesmo::HandleTraits, "TesmoClient/TesmoLocalMicrophone")
ZEL_LIST_DEFINE(TesmoLocalMicrophone, tesmo::HandleTraits, "TesmoClient/TesmoLocalMicrophone")

// ---- Pair record ----

ZelAudioDevicePair *ZelAudioDevicePairConstruct(ZelAudioDevicePair *pair, ZelAudioPlaybackDevice *device,
                                                ZelAudioCapturer *capturer, ZelAllocator *allocator)
{
    // The record keeps plain pointers and releases neither device, so whoever sets them must clear
    // them before the device goes.
    pair->playbackDevice = device;
    pair->capturer = capturer;
    pair->allocator = allocator;
    if (ZelMutexConstruct(&pair->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    // The fields and the lock are ready before the hook sees the record. When the hook refuses,
    // the lock is taken down again here, and the caller must not destruct the record.
    if (!PairHooks()->initialize(pair)) {
        ZelMutexDestruct(&pair->lock);
        return nullptr;
    }
    return pair;
}

void ZelAudioDevicePairDestruct(ZelAudioDevicePair *pair)
{
    // Comes before the lock is destroyed, so the hook can still use the record as a whole.
    PairHooks()->finalize(pair);
    ZelMutexDestruct(&pair->lock);
}

// The first side is the playback device and the second the capturer; null clears a side. Each
// setter locks on its own, so between two calls a reader can see one side changed and the other
// not.
void ZelAudioDevicePairSetFirst(ZelAudioDevicePair *pair, ZelAudioPlaybackDevice *device)
{
    tesmo::Locked lock(&pair->lock);
    pair->playbackDevice = device;
}

void ZelAudioDevicePairSetSecond(ZelAudioDevicePair *pair, ZelAudioCapturer *capturer)
{
    tesmo::Locked lock(&pair->lock);
    pair->capturer = capturer;
}

void ZelDebugDialogShow(ZelAudioDevicePair *pair) { PairHooks()->showDebugDialog(pair); }
void ZelDebugDialogHide(ZelAudioDevicePair *pair) { PairHooks()->hideDebugDialog(pair); }

void ZelAudioDevicePairSetHooks_(const ZelAudioDevicePairHooks_ *hooks)
{
    // Null brings the default table back. The table is not copied, so it must outlive its use. It
    // is looked up on each call, so a change also reaches pairs that already exist.
    g_pairHooks.store(hooks != nullptr ? hooks : &kPairHooks, std::memory_order_release);
}

// ---- Object ----

TesmoLocalMicrophone *TesmoLocalMicrophoneConstruct(TesmoLocalMicrophone *microphone, const ZelSharedPtr *endpoint,
                                                    ZelAudioCapturer *capturer, ZelAllocator *allocator)
{
    // The callback builds the members in the new object and answers false when a step fails. Each
    // failing path must release what was built before it, because DestructMicrophone skips an
    // object that was not completed.
    return tesmo::ConstructObject<TesmoLocalMicrophoneImpl, DestructMicrophone>(
        microphone, allocator, [&](TesmoLocalMicrophoneImpl *p, const ZelSharedPtr *h) {
            p->allocator = h->allocator;
            // The capturer part.
            const ZelMediaFormat mediaFormat = ZelAudioCapturerGetFormat(capturer);
            // The sample rate, the channels and the media format are read from the capturer once,
            // here. The later start and the streams use this record and do not ask the capturer
            // again.
            TesmoAudioFormatConstruct(&p->format, &mediaFormat, ZelAudioCapturerGetSampleRate(capturer),
                                      ZelAudioCapturerGetNumberOfChannels(capturer), kFrameInterval);
            if (ZelStringConstructCopy(&p->name, ZelAudioCapturerGetName(capturer)) == nullptr) return false;
            if (ZelStringConstructCopy(&p->id, ZelAudioCapturerGetId(capturer)) == nullptr) {
                ZelStringDestruct(&p->name);
                return false;
            }
            p->capturer = capturer;
            p->attached = 1;
            // The common part.
            tesmo::MakeWeakSelf(&p->self, h);
            // An endpoint is optional. Without one the microphone can be made, but no reconfigure
            // can be posted and frames bring no energy report.
            if (endpoint != nullptr && endpoint->object != nullptr)
                ZelWeakPtrConstructFromShared(&p->endpoint, endpoint);
            else
                ZelSharedPtrConstructEmpty(&p->endpoint);
            ZelSharedPtrConstructEmpty(&p->pairedSpeaker);
            ZelList_TesmoRemoteSpeakerStreamConstruct(&p->remoteSpeakerStreams, p->allocator);
            ZelList_TesmoLocalSpeakerStreamConstruct(&p->localSpeakerStreams, p->allocator);
            ZelSharedPtrConstructEmpty(&p->capturing);
            p->energyReport = EnergyToEndpoint;
            p->energyReportData = nullptr;
            // Counts the locks made so far, so undo destroys only those. If the capture lock
            // fails, built is 1 and just the stream lock is destroyed.
            int built = 0;
            const auto undo = [p, &built]() {
                if (built >= 2) ZelMutexDestruct(&p->captureLock);
                if (built >= 1) ZelMutexDestruct(&p->streamLock);
                ZelWeakPtrRelease(&p->endpoint, "TesmoLocalMicrophoneConstruct");
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalMicrophoneConstruct");
                ZelStringDestruct(&p->id);
                ZelStringDestruct(&p->name);
                return false;
            };
            if (ZelMutexConstruct(&p->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 1;
            if (ZelMutexConstruct(&p->captureLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 2;
            // Starts with no devices; pairing with a speaker fills in both sides.
            if (ZelAudioDevicePairConstruct(&p->pair, nullptr, nullptr, p->allocator) == nullptr) return undo();
            // Must stay the last step that matters: from here on DestructMicrophone releases
            // everything, and undo must not run any more.
            p->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneConstruct %s", C(&p->name));
            return true;
        });
}

// Points into the object, so the name is valid only while the caller holds the microphone. The
// same goes for the id.
const ZelString *TesmoLocalMicrophoneGetName(const TesmoLocalMicrophone *microphone) { return &P(microphone)->name; }
const ZelString *TesmoLocalMicrophoneGetId(const TesmoLocalMicrophone *microphone) { return &P(microphone)->id; }
// The pointer is only kept, not owned; the microphone's end drops it without freeing anything.
void TesmoLocalMicrophoneSetUserData(TesmoLocalMicrophone *microphone, void *userData) { P(microphone)->userData = userData; }
void *TesmoLocalMicrophoneGetUserData(const TesmoLocalMicrophone *microphone) { return P(microphone)->userData; }
ZelBool TesmoLocalMicrophoneIsPaused(const TesmoLocalMicrophone *microphone) { return Paused(P(microphone)); }

static ZelBool SetPaused(const TesmoLocalMicrophone *microphone, bool paused)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    // Stored before the streams are told, so newly arriving frames are already dropped by
    // TesmoLocalMicrophoneAddAudioFrame. The capturer keeps running while paused, because the
    // reconfigure looks at the streams and the selection and not at this flag.
    __atomic_store_n(&p->paused, paused ? 1 : 0, __ATOMIC_RELAXED);
    {
        tesmo::Locked lock(&p->streamLock);
        // The list's iterator holds a base node, and the cast reaches the typed node with the
        // stream in it. The walk ends at the list's end node; the other loops over streams work
        // the same way.
        for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
             it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next)
            TesmoRemoteSpeakerStreamSetPaused(&reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element, paused);
    }
    // The answer tells only whether the reconfigure was posted. It is false when the endpoint is
    // gone, though the pause itself has taken effect.
    return TesmoLocalMicrophoneScheduleReconfigure(microphone);
}

ZelBool TesmoLocalMicrophonePause(const TesmoLocalMicrophone *microphone) { return SetPaused(microphone, true); }
ZelBool TesmoLocalMicrophoneResume(const TesmoLocalMicrophone *microphone) { return SetPaused(microphone, false); }

void TesmoLocalMicrophonePlayTone(const TesmoLocalMicrophone *microphone, char tone)
{
    // The 0 is there only because WithCapturer has to return a value. On a detached microphone no
    // tone is played.
    WithCapturer(microphone, 0, [tone](ZelAudioCapturer *c) {
        ZelAudioCapturerPlayTone(c, tone, 600);
        return 0;
    });
}

ZelUint32 TesmoLocalMicrophoneGetVolume(const TesmoLocalMicrophone *microphone)
{
    // A detached microphone answers 0, which a caller cannot tell from a volume turned all the way
    // down.
    return WithCapturer(microphone, ZelUint32(0), [](ZelAudioCapturer *c) { return ZelAudioCapturerGetVolume(c); });
}

void TesmoLocalMicrophoneSetVolume(const TesmoLocalMicrophone *microphone, ZelUint32 volume)
{
    WithCapturer(microphone, 0, [volume](ZelAudioCapturer *c) {
        // Values above 100 are capped and not refused: 250 sets 100.
        ZelAudioCapturerSetVolume(c, volume > 100 ? 100 : volume);
        return 0;
    });
}

ZelBool TesmoLocalMicrophoneGetAutoGain(const TesmoLocalMicrophone *microphone)
{
    return HasComponent(microphone, ZEL_AUDIO_CAPTURER_AUTO_GAIN);
}

ZelBool TesmoLocalMicrophoneSetAutoGain(const TesmoLocalMicrophone *microphone, ZelBool on)
{
    return SetComponent(microphone, ZEL_AUDIO_CAPTURER_AUTO_GAIN, on);
}

ZelBool TesmoLocalMicrophoneGetVoiceProcessing(const TesmoLocalMicrophone *microphone)
{
    return HasComponent(microphone, ZEL_AUDIO_CAPTURER_VOICE_PROCESSING);
}

ZelBool TesmoLocalMicrophoneSetVoiceProcessing(const TesmoLocalMicrophone *microphone, ZelBool on)
{
    return SetComponent(microphone, ZEL_AUDIO_CAPTURER_VOICE_PROCESSING, on);
}

TesmoDeviceAudioSignalType TesmoLocalMicrophoneGetSignalType(const TesmoLocalMicrophone *microphone)
{
    // Anything the capturer reports other than the OTHER signal counts as voice, and so does a
    // detached microphone.
    return WithCapturer(microphone, TESMO_DEVICEAUDIOSIGNALTYPE_Voice, [](ZelAudioCapturer *c) {
        return ZelAudioCapturerGetSignalType(c) == ZEL_AUDIO_CAPTURER_SIGNAL_OTHER ? TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed
                                                                                    : TESMO_DEVICEAUDIOSIGNALTYPE_Voice;
    });
}

ZelBool TesmoLocalMicrophoneSetSignalType(const TesmoLocalMicrophone *microphone, TesmoDeviceAudioSignalType type)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    // Other values are turned away here, because the mapping below would quietly take them for
    // voice.
    if (type != TESMO_DEVICEAUDIOSIGNALTYPE_Voice && type != TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed) return false;
    // Held to the end, so that the new type, the streams' type and the end of the pairing are one
    // step for other callers. The lock is recursive, which TesmoLocalMicrophoneSetEchoCancellation
    // relies on when it takes it again.
    tesmo::Locked lock(&p->captureLock);
    if (!p->attached) return false;
    const bool unprocessed = type == TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed;
    // A running capturer refuses the change: the conference is told only what took effect.
    const ZelBool taken = ZelAudioCapturerSetSignalType(p->capturer, unprocessed ? ZEL_AUDIO_CAPTURER_SIGNAL_OTHER : ZEL_AUDIO_CAPTURER_SIGNAL_VOICE);
    if (!taken) return false;
    {
        // Taken inside the capture lock; this is the order to keep wherever both are needed.
        tesmo::Locked streams(&p->streamLock);
        for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
             it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next)
            TesmoRemoteSpeakerStreamSetSignalType(&reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element, unprocessed);
    }
    // Unprocessed sound cannot be echo cancelled; switching back to voice does not pair again.
    if (unprocessed) TesmoLocalMicrophoneSetEchoCancellation(microphone, nullptr, false);
    return taken;
}

// ---- Pairing ----

ZelBool TesmoLocalMicrophonePairLocalSpeaker(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker, ZelBool pair)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophonePairLocalSpeaker %s %s with %s", C(&p->name),
                 pair ? "Pairing" : "Unpairing", C(TesmoLocalSpeakerGetName(speaker)));
    // The microphone's lock comes before the speaker's. Callers that already hold the capture
    // lock, as Unpair does, can enter because it is recursive.
    tesmo::Locked lock(&p->captureLock);
    TesmoLocalSpeakerLock_(speaker);
    // Stands when the speaker has no device or the microphone is detached: the call then changes
    // nothing and still answers true.
    ZelBool result = true;
    ZelAudioPlaybackDevice *device = TesmoLocalSpeakerGetAudioPlaybackDevice_(speaker);
    if (device != nullptr && p->attached) {
        if (pair) {
            result = ZelAudioCapturerRegisterPlaybackDevice(p->capturer, device);
            if (result) {
                // An earlier weak reference is given back before the new one is made over it;
                // otherwise its count would never drop.
                ForgetWeak(&p->pairedSpeaker, "TesmoLocalMicrophonePairLocalSpeaker");
                ZelWeakPtrConstructFromShared(&p->pairedSpeaker, speaker);
                p->paired = 1;
            }
            ZelAudioDevicePairSetSecond(&p->pair, p->capturer);
            ZelAudioDevicePairSetFirst(&p->pair, device);
        } else {
            result = ZelAudioCapturerUnregisterPlaybackDevice(p->capturer, device);
            // When the capturer refuses, the microphone stays marked as paired, since the device
            // is still registered with it.
            if (result) {
                p->paired = 0;
                ForgetWeak(&p->pairedSpeaker, "TesmoLocalMicrophonePairLocalSpeaker");
            }
            ZelAudioDevicePairSetSecond(&p->pair, nullptr);
            ZelAudioDevicePairSetFirst(&p->pair, nullptr);
        }
    }
    // Released by hand, unlike the scoped capture lock, so no return may be put between the lock
    // call and this line.
    TesmoLocalSpeakerUnlock_(speaker);
    return result;
}

ZelBool TesmoLocalMicrophoneSetEchoCancellation(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker, ZelBool on)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    bool failed = false;
    {
        tesmo::Locked lock(&p->captureLock);
        // The old pairing ends first even when echo cancellation is being switched on. If the new
        // pairing then fails, the microphone is left with none and does not fall back to the
        // earlier speaker.
        Unpair(microphone);
        if (on) {
            // Pairing needs a speaker, an attached capturer and a voice signal. If one is missing,
            // the call fails and raises the configure error; switching off cannot fail.
            if (speaker != nullptr && speaker->object != nullptr && p->attached &&
                ZelAudioCapturerGetSignalType(p->capturer) == ZEL_AUDIO_CAPTURER_SIGNAL_VOICE) {
                failed = !TesmoLocalMicrophonePairLocalSpeaker(microphone, speaker, true);
                // The speaker records the microphone even when the capturer refused.
                TesmoLocalSpeakerPairLocalMicrophone(speaker, microphone);
            } else {
                failed = true;
            }
        }
    }
    // Raised once the lock's scope has ended. The answer and the event agree: false comes with a
    // ConfigureError, true with no event.
    if (failed) Raise(p, TESMO_DEVICESTATE_ConfigureError);
    return !failed;
}

void TesmoLocalMicrophoneShowDebugDialog(const TesmoLocalMicrophone *microphone) { ZelDebugDialogShow(&P(microphone)->pair); }
void TesmoLocalMicrophoneHideDebugDialog(const TesmoLocalMicrophone *microphone) { ZelDebugDialogHide(&P(microphone)->pair); }

// ---- Streams ----

namespace {

// Whether the microphone already has a stream to the remote speaker. Under the stream lock.
bool HasRemoteStream(TesmoLocalMicrophoneImpl *p, const TesmoRemoteSpeaker *speaker)
{
    for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
         it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next)
        if (TesmoRemoteSpeakerStreamIsForSpeaker(&reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element, speaker))
            return true;
    return false;
}

} // namespace

ZelBool TesmoLocalMicrophoneAddToRemoteSpeaker(const TesmoLocalMicrophone *microphone, const TesmoRemoteSpeaker *speaker)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    bool unprocessed;
    {
        // Read before the stream lock: the capture lock never comes after it.
        tesmo::Locked lock(&p->captureLock);
        unprocessed = p->attached && ZelAudioCapturerGetSignalType(p->capturer) == ZEL_AUDIO_CAPTURER_SIGNAL_OTHER;
    }
    {
        tesmo::Locked lock(&p->streamLock);
        // A repeated add is no error. It makes no second stream, posts a reconfigure and answers
        // with the result of that.
        if (HasRemoteStream(p, speaker)) return TesmoLocalMicrophoneScheduleReconfigure(microphone);
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneAddToRemoteSpeaker %s > %s", C(&p->name),
                 C(TesmoRemoteSpeakerGetName(speaker)));
    // The stream's source is made and registered with the room's or call's media session without
    // the stream lock: that session's events hold its own locks while they reach the microphone.
    TesmoRemoteSpeakerStream stream;
    if (TesmoRemoteSpeakerStreamConstruct(&stream, speaker, C(&p->name), ZEL_SOURCETYPE_InteractiveAudio, p->allocator) == nullptr) return false;
    TesmoRemoteSpeakerStreamSetFormat(&stream, &p->format);
    // SetPaused reaches only the streams already in the list, so a stream made during a pause has
    // to be given the state here.
    if (Paused(p)) TesmoRemoteSpeakerStreamSetPaused(&stream, true);
    TesmoRemoteSpeakerStreamSetSignalType(&stream, unprocessed);
    (void)TesmoRemoteSpeakerStreamRegister(&stream);
    // Stays false when another stream to the same speaker is found or the list cannot grow; either
    // way this stream is dropped and the call answers false.
    ZelBool added;
    {
        tesmo::Locked lock(&p->streamLock);
        // Another add of the same speaker may have come first: its stream stands, this one goes.
        added = !HasRemoteStream(p, speaker) && ZelList_TesmoRemoteSpeakerStreamPushBack(&p->remoteSpeakerStreams, &stream);
    }
    ZelSharedPtrDestruct(&stream);
    if (!added) return false;
    return TesmoLocalMicrophoneScheduleReconfigure(microphone);
}

ZelBool TesmoLocalMicrophoneRemoveFromRemoteSpeaker(const TesmoLocalMicrophone *microphone, const TesmoRemoteSpeaker *speaker)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    // The stream's last handle goes after the stream lock: its end stops its source in the
    // session, as above.
    TesmoRemoteSpeakerStream taken;
    // Must be a valid empty handle, because it is destructed below even when no stream matches.
    ZelSharedPtrConstructEmpty(&taken);
    {
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
             it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next) {
            const TesmoRemoteSpeakerStream *s = &reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element;
            if (TesmoRemoteSpeakerStreamIsForSpeaker(s, speaker)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneRemoveFromRemoteSpeaker %s < %s", C(&p->name),
                             C(TesmoRemoteSpeakerGetName(speaker)));
                // Taken before the erase, so the list's reference is not the last one while the
                // stream lock is held.
                ZelSharedPtrConstructCopy(&taken, s);
                ZelList_TesmoRemoteSpeakerStreamErase(&p->remoteSpeakerStreams, it);
                // The loop cannot go on from an erased node, and the adding method allows only one
                // stream per speaker, so there is nothing more to find.
                break;
            }
        }
    }
    ZelSharedPtrDestruct(&taken);
    // Posted even when nothing was removed, so the answer does not tell whether there was a
    // stream. Once the last stream is gone and the microphone is not selected, this job stops the
    // capture.
    return TesmoLocalMicrophoneScheduleReconfigure(microphone);
}

ZelBool TesmoLocalMicrophoneAddToLocalSpeaker(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    {
        // Held from the search to the insertion, so two adds of the same speaker cannot both find
        // it absent. The remote variant builds its stream outside the lock and therefore has to
        // search twice.
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->localSpeakerStreams);
             it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->localSpeakerStreams).node; it.node = it.node->next)
            if (TesmoLocalSpeakerStreamIsOfLocalSpeaker_(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element, speaker))
                return TesmoLocalMicrophoneScheduleReconfigure(microphone);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneAddToLocalSpeaker %s > %s", C(&p->name),
                     C(TesmoLocalSpeakerGetName(speaker)));
        // Describes this microphone as the source of the stream. It is needed only while the
        // stream is constructed and goes right after, whether or not that worked.
        TesmoDevice device;
        if (TesmoDeviceConstructFromLocalMicrophone(&device, microphone, p->allocator) == nullptr) return false;
        TesmoLocalSpeakerStream stream;
        const bool made = TesmoLocalSpeakerStreamConstruct(&stream, speaker, nullptr, nullptr, &device, &p->format, 1, p->allocator) != nullptr;
        TesmoDeviceDestruct(&device);
        if (!made) return false;
        const ZelBool added = ZelList_TesmoLocalSpeakerStreamPushBack(&p->localSpeakerStreams, &stream);
        ZelSharedPtrDestruct(&stream);
        if (!added) return false;
    }
    return TesmoLocalMicrophoneScheduleReconfigure(microphone);
}

ZelBool TesmoLocalMicrophoneRemoveFromLocalSpeaker(const TesmoLocalMicrophone *microphone, const TesmoLocalSpeaker *speaker)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    {
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->localSpeakerStreams);
             it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->localSpeakerStreams).node; it.node = it.node->next)
            if (TesmoLocalSpeakerStreamIsOfLocalSpeaker_(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element, speaker)) {
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneRemoveFromLocalSpeaker %s < %s", C(&p->name),
                             C(TesmoLocalSpeakerGetName(speaker)));
                // The erase happens under the stream lock, so the frame loop is never in the
                // middle of this list while it changes. The loop must then end, because its node
                // is gone.
                ZelList_TesmoLocalSpeakerStreamErase(&p->localSpeakerStreams, it);
                break;
            }
    }
    return TesmoLocalMicrophoneScheduleReconfigure(microphone);
}

// ---- Debug recordings ----

ZelBool TesmoLocalMicrophoneEnableDebugRecording(const TesmoLocalMicrophone *microphone, const char *directory)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    return WithCapturer(microphone, ZelBool(false), [p, directory](ZelAudioCapturer *c) -> ZelBool {
        ZelString d;
        // The string lives only for the call to the capturer. If it cannot be built, the answer is
        // false, the same as for a detached microphone.
        if (ZelStringConstructCStr(&d, directory != nullptr ? directory : "", p->allocator) == nullptr) return false;
        const ZelBool set = ZelAudioCapturerSetAudioDebugDirectory(c, &d);
        ZelStringDestruct(&d);
        return set;
    });
}

ZelBool TesmoLocalMicrophoneDisableDebugRecording(const TesmoLocalMicrophone *microphone)
{
    return WithCapturer(microphone, ZelBool(false), [](ZelAudioCapturer *c) -> ZelBool {
        // True means that there was a capturer to tell, not that a recording had been running.
        ZelAudioCapturerDisableDebugRecording(c);
        return true;
    });
}

ZelBool TesmoLocalMicrophoneIsDebugRecordingEnabled(const TesmoLocalMicrophone *microphone)
{
    return WithCapturer(microphone, ZelBool(false), [](ZelAudioCapturer *c) { return ZelAudioCapturerIsDebugRecordingEnabled(c); });
}

// ---- Statistics ----

ZelBool TesmoLocalMicrophoneGetStats(const TesmoLocalMicrophone *microphone, TesmoLocalMicrophoneStats *stats)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    {
        tesmo::Locked lock(&p->captureLock);
        // Leaves the caller's record untouched when it answers false. Numbers exist only during a
        // capture.
        if (!p->attached || !p->started) return false;
        // The record must come constructed: the strings are assigned over and the streams' entries
        // are appended to its vectors.
        ZelStringAssign(&stats->name, &p->name);
        ZelStringAssign(&stats->id, &p->id);
        stats->sampleRateSet = p->format.sampleRate;
        // Measured from the frames that arrived, while the rate above is the one asked for. The
        // two can differ.
        stats->sampleRateMeasured = p->captured.Rate();
        stats->bitsPerSample = p->format.bitsPerSample;
        stats->numberOfChannels = p->format.numberOfChannels;
        stats->format = TesmoMediaFormatFromZelMediaFormat(p->format.mediaFormat);
    }
    // Taken after the capture lock has been released, so the two halves are separate snapshots and
    // a stream may come or go between them.
    tesmo::Locked lock(&p->streamLock);
    for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->localSpeakerStreams);
         it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->localSpeakerStreams).node; it.node = it.node->next) {
        TesmoLocalSpeakerStreamStats s;
        TesmoLocalSpeakerStreamStatsConstruct(&s, p->allocator);
        // A stream that gives no statistics is left out, so the vector can be shorter than the
        // list of streams.
        if (TesmoLocalSpeakerGetStreamStats(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element, &s))
            (void)ZelVector_TesmoLocalSpeakerStreamStatsPushBack(&stats->localSpeakerStreams, &s);
        TesmoLocalSpeakerStreamStatsDestruct(&s);
    }
    for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
         it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next) {
        TesmoRemoteSpeakerStreamStats s;
        TesmoRemoteSpeakerStreamStatsConstruct(&s, p->allocator);
        if (TesmoRemoteSpeakerGetStreamStats(&reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element, &s))
            (void)ZelVector_TesmoRemoteSpeakerStreamStatsPushBack(&stats->remoteSpeakerStreams, &s);
        TesmoRemoteSpeakerStreamStatsDestruct(&s);
    }
    return true;
}

// ---- Detaching and the endpoint's flags ----

ZelBool TesmoLocalMicrophoneIsAudioCapturer(const TesmoLocalMicrophone *microphone, const ZelAudioCapturer *capturer)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->captureLock);
    // The attached flag has to be tested as well, because detaching leaves the old pointer in
    // capturer.
    return p->attached && p->capturer == capturer;
}

ZelBool TesmoLocalMicrophoneDisableIfAudioCapturer(const TesmoLocalMicrophone *microphone, const ZelAudioCapturer *capturer)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    zel::MutexLock lock(&p->captureLock);
    // Checked under the lock, so of two threads detaching at once only one goes on; the other gets
    // false.
    if (!p->attached || p->capturer != capturer) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneDisableIfAudioCapturer %s", C(&p->name));
    // Must come while the microphone is still attached: pairing calls do not reach the capturer
    // once the flag is cleared.
    Unpair(microphone);
    // Remembered because the flag is cleared under the lock, while the sender is stopped only
    // after it.
    const bool started = p->started;
    // The capturer may be shared with the microphones of other endpoints: only this one leaves.
    if (started) ZelAudioCapturerRelease(p->capturer, TesmoLocalMicrophoneCallbackFromZelAudioCapturer, &p->self.core);
    p->started = 0;
    p->attached = 0;
    // The sender's energy report can end the endpoint, which comes back here and wants this lock.
    // Joining the sender with the lock held could therefore wait forever.
    lock.Unlock();
    // Comes after the release of the capturer, whose callback pushes into the queue that is freed
    // here.
    if (started) StopSender(p);
    return true;
}

ZelBool TesmoLocalMicrophoneDisable(const TesmoLocalMicrophone *microphone)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    // Read under the lock and used after it. If another thread detaches in between, the call below
    // finds the microphone detached and does nothing.
    ZelAudioCapturer *capturer = nullptr;
    {
        tesmo::Locked lock(&p->captureLock);
        if (p->attached) capturer = p->capturer;
    }
    // Without the capture lock: detaching joins the sender thread after releasing it.
    if (capturer != nullptr) TesmoLocalMicrophoneDisableIfAudioCapturer(microphone, capturer);
    return false;
}

void TesmoLocalMicrophoneSetSelected_(const TesmoLocalMicrophone *microphone, ZelBool selected)
{
    // Only stores the wish. The capture follows it at the next reconfigure, so a caller who wants
    // it to take effect now must schedule one.
    __atomic_store_n(&P(microphone)->selected, selected ? 1 : 0, __ATOMIC_RELAXED);
}

void TesmoLocalMicrophoneSetLoopback_(const TesmoLocalMicrophone *microphone, ZelBool loopback)
{
    __atomic_store_n(&P(microphone)->loopback, loopback ? 1 : 0, __ATOMIC_RELAXED);
}

ZelBool TesmoLocalMicrophoneGetLoopback_(const TesmoLocalMicrophone *microphone)
{
    return __atomic_load_n(&P(microphone)->loopback, __ATOMIC_RELAXED);
}

void TesmoLocalMicrophoneSetGreenRoomLoopback_(const TesmoLocalMicrophone *microphone, ZelBool loopback)
{
    // There is one flag behind both pairs of methods, so setting either changes what the other
    // getter answers.
    TesmoLocalMicrophoneSetLoopback_(microphone, loopback);
}

ZelBool TesmoLocalMicrophoneGetGreenRoomLoopback_(const TesmoLocalMicrophone *microphone)
{
    return TesmoLocalMicrophoneGetLoopback_(microphone);
}

ZelBool TesmoLocalMicrophoneIsStarted_(const TesmoLocalMicrophone *microphone)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->captureLock);
    // The lock makes the answer right for the moment of reading; a reconfigure may change it
    // before the caller looks.
    return p->started;
}

ZelBool TesmoLocalMicrophoneIsPaired_(const TesmoLocalMicrophone *microphone)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    tesmo::Locked lock(&p->captureLock);
    return p->paired;
}

// ---- Capture control ----

namespace {

// Posts the reconfigure to the endpoint and does not run it here. True means only that the job was
// accepted; a capture that then fails to start shows up as a ConfigureError event. The wait
// argument chooses between the endpoint's two ways of posting.
ZelBool Schedule(const TesmoLocalMicrophone *microphone, bool wait)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    ZelSharedPtr endpoint;
    // When the endpoint is gone there is nowhere to run the job, and the answer is false.
    if (ZelWeakPtrLock(&p->endpoint, &endpoint) == nullptr) return false;
    ZelProperties properties;
    ZelBool posted = false;
    if (ZelPropertiesConstruct(&properties, p->allocator) != nullptr) {
        // The job finds its microphone under this key, so the name must match the one
        // TesmoLocalMicrophoneReconfigure looks up.
        if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", microphone, true))
            posted = wait ? TesmoEndpointExecuteAsync(&endpoint, TesmoLocalMicrophoneReconfigure, &properties)
                          : TesmoEndpointTryExecuteAsync_(&endpoint, TesmoLocalMicrophoneReconfigure, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelSharedPtrDestruct(&endpoint);
    return posted;
}

} // namespace

ZelBool TesmoLocalMicrophoneScheduleReconfigure(const TesmoLocalMicrophone *microphone) { return Schedule(microphone, true); }

ZelBool TesmoLocalMicrophoneTryScheduleReconfigure_(const TesmoLocalMicrophone *microphone) { return Schedule(microphone, false); }

ZelBool TesmoLocalMicrophoneReconfigureAsync(const TesmoLocalMicrophone *microphone)
{
    return TesmoLocalMicrophoneScheduleReconfigure(microphone);
}

void TesmoLocalMicrophoneReconfigure(ZelProperties *properties)
{
    ZelSharedPtr *handle = properties != nullptr ? ZelPropertiesGetSharedPtrCStr(properties, "pointer") : nullptr;
    if (handle == nullptr || handle->object == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneReconfigure TesmoLocalMicrophone is invalid");
        return;
    }
    ZelSharedPtr microphone;
    // A handle of its own, so the object outlives both the properties and the sender's stop, which
    // gives up the reference held in capturing.
    ZelSharedPtrConstructCopy(&microphone, handle);
    TesmoLocalMicrophoneImpl *p = P(&microphone);
    bool needed;
    {
        tesmo::Locked lock(&p->streamLock);
        // An empty list's sentinel points to itself. One stream of either kind is enough to want
        // the capture, and so is being selected with no stream at all.
        needed = p->remoteSpeakerStreams.sentinel.next != &p->remoteSpeakerStreams.sentinel ||
                 p->localSpeakerStreams.sentinel.next != &p->localSpeakerStreams.sentinel ||
                 __atomic_load_n(&p->selected, __ATOMIC_RELAXED);
        // The local streams are rescheduled even when the capture already runs and nothing else
        // changes below.
        if (needed)
            for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->localSpeakerStreams);
                 it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->localSpeakerStreams).node; it.node = it.node->next)
                TesmoLocalSpeakerStreamScheduleReconfigure_(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element);
    }
    // The stream lock is already released here; taking this one inside it would reverse the order
    // used elsewhere.
    zel::MutexLock lock(&p->captureLock);
    // Acts only when the wanted and the actual state differ. Several posted jobs are therefore
    // harmless: the first starts the capture, and the later ones find it started.
    if (p->attached && needed && !p->started) {
        // Copied, because the log lines below may use them after the lock has been released.
        const ZelUint32 rate = p->format.sampleRate, channels = p->format.numberOfChannels;
        const ZelMediaFormat mediaFormat = p->format.mediaFormat;
        const ZelUint32 intervalMs = ZelUint32(p->format.frameInterval / 1000000);
        char text[8] = {0};
        ZelMediaFormatToString(&mediaFormat, text);
        // Counts the steps that worked: 1 the queue, 2 the thread made, 3 the thread running, 4
        // the capturer started. A value of 3 means that everything stood but the capturer refused.
        int built = 0;
        if (ZelFifo_ZelAudioFrameConstruct(&p->senderQueue, ZelSizeT(1000000000 / p->format.frameInterval), p->allocator) != nullptr) {
            built = 1;
            // Set before the thread starts. The callback and the thread are given only a weak
            // reference, so this handle is what keeps the microphone alive while it captures.
            ZelSharedPtrAssign(&p->capturing, &microphone);
            if (ZelThreadConstruct(&p->senderThread, "Audio Frame Sender Thread", ZelThreadGetPriorityNormal(), 0,
                                   TesmoLocalMicrophoneAudioFrameSenderRun_, &p->self.core) != nullptr) {
                built = 2;
                if (ZelThreadStart(&p->senderThread)) {
                    built = 3;
                    // Started last, because frames may arrive at once and the callback pushes them
                    // into the queue.
                    if (ZelAudioCapturerStart(p->capturer, rate, channels, &mediaFormat, intervalMs, TesmoLocalMicrophoneCallbackFromZelAudioCapturer,
                                              &p->self.core))
                        built = 4;
                }
            }
        }
        if (built == 4) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophone %s Started with sampleRate: %d channels:%d mediaFormat:%s frameInterval:%d",
                         C(&p->name), int(rate), int(channels), text, int(intervalMs));
            // Set before the lock goes, so that a detach right afterwards knows it has a capturer
            // to release and a sender to stop.
            p->started = 1;
            lock.Unlock();
            Raise(p, TESMO_DEVICESTATE_Started);
        } else {
            if (built == 3) {
                StopSender(p);
            } else {
                // The thread was never running here, so there is nothing to join, and each part is
                // destructed only if its step was reached.
                if (built >= 2) ZelThreadDestruct(&p->senderThread);
                if (built >= 1) ZelFifo_ZelAudioFrameDestruct(&p->senderQueue);
                ZelSharedPtrReset(&p->capturing);
            }
            lock.Unlock();
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile,
                          "TesmoLocalMicrophone %s failed to start with sampleRate: %d channels:%d mediaFormat:%s frameInterval:%d", C(&p->name),
                          int(rate), int(channels), text, int(intervalMs));
            Raise(p, TESMO_DEVICESTATE_ConfigureError);
        }
    } else if (p->attached && !needed && p->started) {
        // The same order as in detaching: the capturer stops calling, the flag is cleared, the
        // lock goes, and only then is the sender joined. The microphone stays attached, so a later
        // reconfigure can start it again.
        ZelAudioCapturerRelease(p->capturer, TesmoLocalMicrophoneCallbackFromZelAudioCapturer, &p->self.core);
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalMicrophone %s Stopped", C(&p->name));
        p->started = 0;
        lock.Unlock();
        StopSender(p);
        Raise(p, TESMO_DEVICESTATE_Stopped);
    }
    // Still held when nothing had to change. It must be free before the next line, since giving
    // back the last handle destroys this very lock.
    lock.Unlock();
    ZelSharedPtrDestruct(&microphone);
}

void TesmoLocalMicrophoneCallbackFromZelAudioCapturer(ZelAudioCapturer *, const ZelAudioFrame *frame, void *data)
{
    ZelSharedPtr microphone;
    // The data is the microphone's weak reference to itself. If the object is already on its way
    // out, the frame is dropped.
    if (ZelWeakPtrLock(static_cast<const ZelSharedPtr *>(data), &microphone) == nullptr) return;
    TesmoLocalMicrophoneImpl *p = P(&microphone);
    // Counted before the pause is looked at, so the measured rate stays true to the capturer while
    // the microphone is paused.
    p->captured.Count(frame);
    TesmoLocalMicrophoneAddAudioFrame(&microphone, frame);
    // Does not wait for room, since that would hold up the capturer. With 50 frames waiting the
    // new one is lost to the energy report only; the streams have already received it.
    if (!ZelFifo_ZelAudioFrameTryPush(&p->senderQueue, frame))
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneCallbackFromZelAudioCapturer %s too many frames in the sender frame fifo.",
                        C(&p->name));
    ZelSharedPtrDestruct(&microphone);
}

ZelBool TesmoLocalMicrophoneAddAudioFrame(const TesmoLocalMicrophone *microphone, const ZelAudioFrame *frame)
{
    const ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    // The frame's own length in milliseconds is the time allowed for each of the two rounds below.
    // Sending that takes longer than the sound lasts cannot keep up.
    const long long durationMs = ZelAudioFrameGetDuration(frame) / 1000000;
    TesmoLocalMicrophoneImpl *p = P(microphone);
    // Covers a handle without an object before the flag is read. During a pause the frame goes to
    // neither kind of stream.
    if (p == nullptr || Paused(p)) return false;
    {
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoRemoteSpeakerStreamBegin(&p->remoteSpeakerStreams);
             it.node != ZelList_TesmoRemoteSpeakerStreamEnd(&p->remoteSpeakerStreams).node; it.node = it.node->next)
            TesmoRemoteSpeakerStreamSendFrame(&reinterpret_cast<ZelListNode_TesmoRemoteSpeakerStream *>(it.node)->element, &frame->base);
    }
    const ZelTime t1 = ZelTimeGetCurrentMonotonicTime();
    // Whole milliseconds are compared, so for a 20 ms frame 20.9 ms counts as 20 and passes, while
    // 21 ms is logged.
    if ((t1 - t0) / 1000000 > durationMs)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneAddAudioFrame Sending to Remote took %lldmsecs",
                        static_cast<long long>((t1 - t0) / 1000000));
    {
        // The lock was let go after the remote streams, so waiting callers get a turn between the
        // two rounds.
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoLocalSpeakerStreamBegin(&p->localSpeakerStreams);
             it.node != ZelList_TesmoLocalSpeakerStreamEnd(&p->localSpeakerStreams).node; it.node = it.node->next)
            TesmoLocalSpeakerStreamPlayAudioFrame(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStream *>(it.node)->element, frame);
    }
    // Measured from t1, so a slow remote round is not blamed on the local one.
    const ZelTime t2 = ZelTimeGetCurrentMonotonicTime();
    if ((t2 - t1) / 1000000 > durationMs)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneAddAudioFrame Sending to Loopback took %lldmsecs",
                        static_cast<long long>((t2 - t1) / 1000000));
    return true;
}

ZelInt32 TesmoLocalMicrophoneAudioFrameSenderRun_(ZelThread *, void *data)
{
    ZelSharedPtr microphone;
    // When the microphone can no longer be locked the thread ends at once. Otherwise this handle
    // keeps it alive until the loop is over.
    if (ZelWeakPtrLock(static_cast<const ZelSharedPtr *>(data), &microphone) == nullptr) return 0;
    TesmoLocalMicrophoneImpl *p = P(&microphone);
    ZelAudioFrame frame;
    // One frame is reused for each pop. If it cannot be made the thread ends early and no energy
    // is reported, while the streams still get their sound.
    if (ZelAudioFrameConstructDefault(&frame, p->allocator) != nullptr) {
        while (ZelFifo_ZelAudioFramePop(&p->senderQueue, &frame) == ZEL_FIFO_STATUS_OK) TesmoLocalMicrophoneAddAudioFrameAsync(&microphone, &frame);
        ZelAudioFrameDestruct(&frame);
    }
    ZelSharedPtrDestruct(&microphone);
    return 0;
}

// Reports the energy in the calling thread, which is the sender thread for captured frames. A slow
// report therefore delays the queue and not the capturer.
ZelBool TesmoLocalMicrophoneAddAudioFrameAsync(const TesmoLocalMicrophone *microphone, const ZelAudioFrame *frame)
{
    const ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    TesmoLocalMicrophoneImpl *p = P(microphone);
    if (p == nullptr || Paused(p)) return false;
    ZelSharedPtr endpoint;
    // The endpoint is held just for the report. Giving the handle back may end the endpoint on
    // this very thread, which is the case StopSender provides for.
    if (ZelWeakPtrLock(&p->endpoint, &endpoint) != nullptr) {
        p->energyReport(p->energyReportData, &endpoint, ZelAudioFrameGetEnergy(frame));
        ZelSharedPtrDestruct(&endpoint);
    }
    const ZelTime t1 = ZelTimeGetCurrentMonotonicTime();
    // From 101 ms on, since the limit itself is included; a report of 100.9 ms passes unlogged.
    if (t1 - t0 >= kSlowLevelReport)
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalMicrophoneAddAudioFrame Drawing volume bar took %lldmsecs",
                        static_cast<long long>((t1 - t0) / 1000000));
    return true;
}

void TesmoLocalMicrophoneSetEnergyReport_(const TesmoLocalMicrophone *microphone, TesmoLocalMicrophoneEnergyReport_ report, void *data)
{
    TesmoLocalMicrophoneImpl *p = P(microphone);
    // Null brings the default report back and drops the data with it, so stale data is not kept.
    // The data is not owned and must stay valid as long as the report is set.
    p->energyReport = report != nullptr ? report : EnergyToEndpoint;
    p->energyReportData = report != nullptr ? data : nullptr;
}

} // extern "C"
