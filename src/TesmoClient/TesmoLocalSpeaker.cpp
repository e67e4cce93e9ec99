/*
 * Runs one playback device for the sources heard on it, through reference-counted speaker and
 * stream objects. A new stream is added to the device, listed and counted by its speaker, and a
 * reconfigure is posted to the endpoint. That reconfigure weighs the stream count and the selected
 * flag against the started flag, starts or stops the device and raises the state event. A stream
 * holds its speaker strongly, the speaker lists its streams weakly. The speaker's deviceLock
 * guards device, pairing and started flag, its streamLock the list and count; a stream's own
 * streamLock guards its playback stream.
 */
#include "TesmoClient/TesmoLocalSpeaker.h"

#include <cstdio>

#include "DeviceManager/ZelAudioPlaybackStream.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoMediaFormatInternal.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelVectorImpl.h"

namespace {

// Gives a weak reference back and leaves it empty, so that it can be given back or made again.
void ForgetWeak(ZelSharedPtr *weak, const char *function)
{
    ZelWeakPtrRelease(weak, function);
    ZelSharedPtrConstructEmpty(weak);
}

constexpr char kFile[] = "TesmoClient/TesmoLocalSpeaker";
constexpr ZelInt64 kFrameInterval = 20000000;

// The element rules of the speaker's stream list. The handle type is the same as for a strong
// reference, and only these functions make the elements weak, so an element must be locked with
// ZelWeakPtrLock before its object is used.
struct WeakTraits {
    using Type = ZelSharedPtr;
    static bool Copy(Type *slot, const Type *src)
    {
        ZelWeakPtrConstructCopy(slot, src);
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        // The new reference is taken before the old one is given back, so assigning a slot to
        // itself, or from a handle to the same object, cannot drop the last weak reference
        // halfway. The plain struct copy that follows hands the reference over, and the local is
        // therefore not released.
        ZelSharedPtr copy;
        ZelWeakPtrConstructCopy(&copy, src);
        ZelWeakPtrRelease(x, "TesmoLocalSpeakerStreamHandle");
        *x = copy;
        return true;
    }
    static void Destroy(Type *x) { ZelWeakPtrRelease(x, "TesmoLocalSpeakerStreamHandle"); }
};

// These casts check nothing: the handle must be non-empty and of the matching kind.
TesmoLocalSpeakerImpl *P(const TesmoLocalSpeaker *s) { return static_cast<TesmoLocalSpeakerImpl *>(s->object); }
TesmoLocalSpeakerStreamImpl *S(const TesmoLocalSpeakerStream *s) { return static_cast<TesmoLocalSpeakerStreamImpl *>(s->object); }
const char *C(const ZelString *s) { return ZelStringCStr(s); }

void Raise(TesmoLocalSpeakerImpl *p, TesmoDeviceState state)
{
    TesmoEndpointDeviceManagerEvent_(&p->endpoint, &p->self.core, TESMO_ENDPOINT_LOCAL_Speaker, state);
}

void DestructSpeaker(TesmoLocalSpeakerImpl *p)
{
    // Construction sets this flag as its last step. A speaker that never got that far was unwound
    // by its construct function, and going on here would release the same strings and mutexes a
    // second time.
    if (!p->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerDestruct %s", C(&p->name));
    p->attached = 0;
    p->device = nullptr;
    if (p->paired) {
        // The microphone ends the pairing on both sides; no lock of ours is held meanwhile.
        ZelSharedPtr microphone;
        // The pairing is weak, so the microphone may have ended before the speaker; then there is
        // no other side left to tell.
        if (ZelWeakPtrLock(&p->pairedMicrophone, &microphone) != nullptr) {
            TesmoLocalMicrophoneSetEchoCancellation(&microphone, nullptr, false);
            ZelSharedPtrDestruct(&microphone);
        }
        p->paired = 0;
    }
    // Also runs for a speaker that was never paired: the handle is made empty at construction and
    // after each unpairing, so there is a valid handle to give back.
    ForgetWeak(&p->pairedMicrophone, "TesmoLocalSpeakerImplDestruct");
    TesmoAudioFormatDestruct(&p->format);
    ZelMutexDestruct(&p->deviceLock);
    ZelMutexDestruct(&p->streamLock);
    p->userData = nullptr;
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->id);
    ZelWeakPtrRelease(&p->endpoint, "TesmoLocalSpeakerImplDestruct");
    tesmo::WeakSelfRelease(&p->self, "TesmoLocalSpeakerImplDestruct");
    // No stream is alive at this point, as each one holds a strong reference to its speaker. What
    // can remain are weak handles of streams that ended after the speaker was detached, which
    // RemoveStream leaves in the list.
    ZelList_TesmoLocalSpeakerStreamHandleDestruct(&p->streams);
}

// Takes the stream off its speaker: false, the speaker's bookkeeping untouched, when the speaker
// is detached or never gave the stream a playback stream.
void RemoveStream(TesmoLocalSpeakerStreamImpl *s)
{
    // Needs the stream's speaker reference, name, self handle and lock, so it has to run before
    // DestructStream releases them.
    TesmoLocalSpeakerImpl *p = P(&s->speaker);
    bool counted = false;
    {
        tesmo::Locked lock(&p->deviceLock);
        // Playing a frame and reading the stream's figures take this lock and not deviceLock.
        // Holding it keeps both out while the device gives up the playback stream and the pointer
        // is cleared. The order is deviceLock first, then the stream's lock.
        tesmo::Locked streamLock(&s->streamLock);
        if (p->attached && s->playbackStream != nullptr) {
            ZelAudioPlaybackDeviceRemoveStream(p->device, s->playbackStream);
            s->playbackStream = nullptr;
            counted = true;
        } else if (p->attached) {
            // Refused by the device, yet listed and counted: it still leaves the list, or the
            // speaker would run for a stream that is gone.
            counted = true;
        }
    }
    // After a detach the list entry and the count stay as they were. With one stream, a detach and
    // then the stream's end leave streamCount at 1; that starts nothing, because
    // TesmoLocalSpeakerReconfigure tests attached before it touches the device.
    if (!counted) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s, Removing stream %s ", C(&p->name), C(&s->name));
    {
        tesmo::Locked lock(&p->streamLock);
        for (auto it = ZelList_TesmoLocalSpeakerStreamHandleBegin(&p->streams); it.node != ZelList_TesmoLocalSpeakerStreamHandleEnd(&p->streams).node;
             it.node = it.node->next) {
            auto *node = reinterpret_cast<ZelListNode_TesmoLocalSpeakerStreamHandle *>(it.node);
            // The entry is found by its reference block, without locking it: this runs during the
            // stream's own destruction, when a weak reference to it can no longer be made strong.
            if (node->element.ref == s->self.core.ref) {
                // The loop must end here, since its step would read the next pointer of the node
                // just erased.
                ZelList_TesmoLocalSpeakerStreamHandleErase(&p->streams, it);
                break;
            }
        }
        // The count must not be taken below zero, because the reconfigure treats every value but 0
        // as a reason to keep the device running.
        if (p->streamCount == 0)
            ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s, Speaker stream mismatch %s ", C(&p->name), C(&s->name));
        else
            --p->streamCount;
    }
    // Posted after the count has dropped, so that the end of the last stream is seen as 0 and
    // stops the device.
    TesmoLocalSpeakerScheduleReconfigure(&s->speaker);
}

void DestructStream(TesmoLocalSpeakerStreamImpl *s)
{
    if (!s->constructed) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerStreamDestruct %s", C(&s->name));
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerRemoveStream %s (%s) ", C(&P(&s->speaker)->name), C(&s->name));
    // Comes before any member is released. The speaker reference given back further down may be
    // the last one, and then the speaker is destroyed within that call.
    RemoveStream(s);
    ZelMutexDestruct(&s->streamLock);
    ZelSharedPtrDestruct(&s->speaker);
    ZelStringDestruct(&s->name);
    tesmo::WeakSelfRelease(&s->self, "TesmoLocalSpeakerStreamImplDestruct");
    TesmoDeviceDestruct(&s->device);
    ZelSharedPtrDestruct(&s->participant);
}

} // namespace

extern "C" {
// Of these containers only the TesmoLocalSpeakerStreamHandle list uses WeakTraits; it is the one a
// speaker keeps of its own streams.
ZEL_VECTOR_DEFINE(TesmoLocalSpeaker, tesmo::HandleTraits, "TesmoClient/TesmoLocalSpeaker")
ZEL_LIST_DEFINE(TesmoLocalSpeaker, tesmo::HandleTraits, "TesmoClient/TesmoLocalSpeaker")
ZEL_LIST_DEFINE(TesmoLocalSpeakerStream, tesmo::HandleTraits, "TesmoClient/TesmoLocalSpeaker")
ZEL_LIST_DEFINE(TesmoLocalSpeakerStreamHandle, WeakTraits, "TesmoClient/TesmoLocalSpeaker")

TesmoLocalSpeaker *TesmoLocalSpeakerConstruct(TesmoLocalSpeaker *speaker, const ZelSharedPtr *endpoint,
                                              ZelAudioPlaybackDevice *device, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoLocalSpeakerImpl, DestructSpeaker>(
        speaker, allocator, [&](TesmoLocalSpeakerImpl *p, const ZelSharedPtr *h) {
            p->allocator = h->allocator;
            // The device part.
            TesmoAudioFormatConstruct(&p->format, ZelAudioPlaybackDeviceGetFormat(device), ZelAudioPlaybackDeviceGetSampleRate(device),
                                      ZelAudioPlaybackDeviceGetNumberOfChannels(device), kFrameInterval);
            // Name and id are copied from the device, which lets the getters answer without a lock
            // and still after the speaker has been detached.
            if (ZelStringConstructCopy(&p->name, ZelAudioPlaybackDeviceGetName(device)) == nullptr) return false;
            if (ZelStringConstructCopy(&p->id, ZelAudioPlaybackDeviceGetId(device)) == nullptr) {
                ZelStringDestruct(&p->name);
                return false;
            }
            // The pointer is borrowed: nothing here destroys the device. Whoever owns it has to
            // detach the speaker before the device goes.
            p->device = device;
            p->attached = 1;
            // The common part.
            tesmo::MakeWeakSelf(&p->self, h);
            // The endpoint is held weakly, so a speaker does not keep it alive; once it is gone,
            // TesmoLocalSpeakerScheduleReconfigure returns false.
            if (endpoint != nullptr && endpoint->object != nullptr)
                ZelWeakPtrConstructFromShared(&p->endpoint, endpoint);
            else
                ZelSharedPtrConstructEmpty(&p->endpoint);
            ZelSharedPtrConstructEmpty(&p->pairedMicrophone);
            ZelList_TesmoLocalSpeakerStreamHandleConstruct(&p->streams, p->allocator);
            // The argument is the number of mutexes already built. If streamLock is refused,
            // undo(1) destroys deviceLock and then releases the handles and strings; if deviceLock
            // itself is refused, undo(0) leaves both mutexes alone. It returns false so that a
            // failing step can return its result directly.
            const auto undo = [p](int locks) {
                if (locks >= 1) ZelMutexDestruct(&p->deviceLock);
                ZelWeakPtrRelease(&p->endpoint, "TesmoLocalSpeakerConstruct");
                tesmo::WeakSelfRelease(&p->self, "TesmoLocalSpeakerConstruct");
                ZelStringDestruct(&p->id);
                ZelStringDestruct(&p->name);
                return false;
            };
            if (ZelMutexConstruct(&p->deviceLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo(0);
            if (ZelMutexConstruct(&p->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo(1);
            p->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerConstruct %s", C(&p->name));
            return true;
        });
}

const ZelString *TesmoLocalSpeakerGetName(const TesmoLocalSpeaker *speaker) { return &P(speaker)->name; }
const ZelString *TesmoLocalSpeakerGetId(const TesmoLocalSpeaker *speaker) { return &P(speaker)->id; }
void TesmoLocalSpeakerSetUserData(TesmoLocalSpeaker *speaker, void *userData) { P(speaker)->userData = userData; }
void *TesmoLocalSpeakerGetUserData(const TesmoLocalSpeaker *speaker) { return P(speaker)->userData; }

// Tells the outcome of the last Pause or Resume that found the speaker attached. It takes no lock,
// so it does not wait for a device call in progress, and detaching does not reset it: a speaker
// detached while paused still answers true.
ZelBool TesmoLocalSpeakerIsPaused(const TesmoLocalSpeaker *speaker)
{
    return __atomic_load_n(&P(speaker)->paused, __ATOMIC_RELAXED);
}

void TesmoLocalSpeakerPause(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    // The device call and the flag are kept under one lock, here and in Resume. Otherwise a Pause
    // and a Resume on two threads could leave the device muted with the flag saying it is not.
    tesmo::Locked lock(&p->deviceLock);
    if (!p->attached) return;
    ZelAudioPlaybackDeviceMute(p->device);
    __atomic_store_n(&p->paused, 1, __ATOMIC_RELAXED);
}

void TesmoLocalSpeakerResume(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    if (!p->attached) return;
    ZelAudioPlaybackDeviceUnmute(p->device);
    __atomic_store_n(&p->paused, 0, __ATOMIC_RELAXED);
}

void TesmoLocalSpeakerPlayTone(const TesmoLocalSpeaker *speaker, char tone)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    if (p->attached) ZelAudioPlaybackDevicePlayTone(p->device, tone, 600);
}

void TesmoLocalSpeakerStopSound(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    if (p->attached) ZelAudioPlaybackDeviceStopSound(p->device);
}

ZelUint32 TesmoLocalSpeakerGetVolume(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    // A caller cannot tell a detached speaker from one whose volume is 0 by this value alone.
    return p->attached ? ZelAudioPlaybackDeviceGetVolume(p->device) : 0;
}

void TesmoLocalSpeakerSetVolume(const TesmoLocalSpeaker *speaker, ZelUint32 volume)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    if (p->attached) ZelAudioPlaybackDeviceSetVolume(p->device, volume > 100 ? 100 : volume);
}

ZelBool TesmoLocalSpeakerGetStats(const TesmoLocalSpeaker *speaker, TesmoLocalSpeakerStats *stats)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    // A device that is not running has no figures: the caller gets false and stats is left
    // untouched. The names below are assigned, not constructed, so stats must have been
    // constructed beforehand.
    if (!p->attached || !p->started) return false;
    ZelStringAssign(&stats->name, &p->name);
    ZelStringAssign(&stats->id, &p->id);
    stats->sampleRateSet = p->format.sampleRate;
    // Asked of the device on every call, while the set rate was fixed at construction. The two may
    // differ: a fast output clock can give 16842 here against a set rate of 16000.
    stats->sampleRateMeasured = ZelAudioPlaybackDeviceGetMeasuredSampleRate(p->device);
    stats->bitsPerSample = p->format.bitsPerSample;
    stats->numberOfChannels = p->format.numberOfChannels;
    stats->format = TesmoMediaFormatFromZelMediaFormat(p->format.mediaFormat);
    return true;
}

// Changes the speaker's side only and never calls the microphone to end or begin a pairing. An
// earlier pairing is ended first, so a speaker has at most one, and a null or empty handle just
// unpairs.
void TesmoLocalSpeakerPairLocalMicrophone(const TesmoLocalSpeaker *speaker, const ZelSharedPtr *microphone)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    if (p->paired) {
        ZelSharedPtr alive;
        // Locked only to log the name; the pairing is ended below whether or not the microphone
        // still lives.
        if (ZelWeakPtrLock(&p->pairedMicrophone, &alive) != nullptr) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerPairLocalMicrophone %s UnPairing with %s", C(&p->name),
                         C(TesmoLocalMicrophoneGetName(&alive)));
            ZelSharedPtrDestruct(&alive);
        }
        p->paired = 0;
        ForgetWeak(&p->pairedMicrophone, "TesmoLocalSpeakerPairLocalMicrophone");
    }
    // A detached speaker can still be unpaired but takes no new pairing.
    if (microphone != nullptr && microphone->object != nullptr && p->attached) {
        ZelWeakPtrConstructFromShared(&p->pairedMicrophone, microphone);
        p->paired = 1;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerPairLocalMicrophone %s Pairing with %s", C(&p->name),
                     C(TesmoLocalMicrophoneGetName(microphone)));
    }
}

ZelBool TesmoLocalSpeakerIsAudioPlaybackDevice(const TesmoLocalSpeaker *speaker, const ZelAudioPlaybackDevice *device)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    return p->attached && p->device == device;
}

// Works in three stages: end the pairing with no lock held, stop and detach the device under
// deviceLock, then clear the playback streams under streamLock.
ZelBool TesmoLocalSpeakerDisableIfAudioPlaybackDevice(const TesmoLocalSpeaker *speaker, const ZelAudioPlaybackDevice *device)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    ZelSharedPtr microphone;
    // Starts empty because the lock on the microphone is tried only for a paired speaker, while
    // the object pointer is tested in either case.
    ZelSharedPtrConstructEmpty(&microphone);
    {
        tesmo::Locked lock(&p->deviceLock);
        // False means that the device is not this speaker's, or no longer is, and that nothing was
        // changed.
        if (!p->attached || p->device != device) return false;
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerDisableIfAudioPlaybackDevice %s", C(&p->name));
        if (p->paired) ZelWeakPtrLock(&p->pairedMicrophone, &microphone);
    }
    if (microphone.object != nullptr) {
        // No lock of the speaker here: the microphone's locks come first.
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s UnPairing from %s", C(&p->name),
                      C(TesmoLocalMicrophoneGetName(&microphone)));
        TesmoLocalMicrophonePairLocalSpeaker(&microphone, speaker, false);
        // Clears this side whatever the microphone's call did to it; if paired is already 0,
        // nothing happens.
        TesmoLocalSpeakerPairLocalMicrophone(speaker, nullptr);
        ZelSharedPtrDestruct(&microphone);
    }
    {
        tesmo::Locked lock(&p->deviceLock);
        // Tested again because deviceLock was given up for the unpairing, and another thread may
        // have detached the speaker meanwhile. Without the test the device could be stopped twice.
        if (p->attached && p->device == device) {
            if (p->started) ZelAudioPlaybackDeviceStop(p->device);
            p->started = 0;
            // Nothing sets this flag again after construction, so a detach is final. The device
            // pointer keeps its old value, which is why the other functions test attached before
            // they use it.
            p->attached = 0;
        }
    }
    tesmo::Locked lock(&p->streamLock);
    for (auto it = ZelList_TesmoLocalSpeakerStreamHandleBegin(&p->streams); it.node != ZelList_TesmoLocalSpeakerStreamHandleEnd(&p->streams).node;
         it.node = it.node->next) {
        ZelSharedPtr stream;
        // An entry whose stream has already ended has no playback pointer to clear.
        if (ZelWeakPtrLock(&reinterpret_cast<ZelListNode_TesmoLocalSpeakerStreamHandle *>(it.node)->element, &stream) == nullptr) continue;
        TesmoLocalSpeakerStreamImpl *s = S(&stream);
        {
            // The device that owned the playback stream is going.
            tesmo::Locked streamLock(&s->streamLock);
            s->playbackStream = nullptr;
        }
        // This may be the last reference and destroy the stream. The walk stays valid, because
        // RemoveStream finds the speaker detached and returns before it erases the node the
        // iterator stands on.
        ZelSharedPtrDestruct(&stream);
    }
    return true;
}

ZelBool TesmoLocalSpeakerDisable(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    ZelAudioPlaybackDevice *device = nullptr;
    {
        tesmo::Locked lock(&p->deviceLock);
        if (p->attached) device = p->device;
    }
    // Called after deviceLock is released, as the unpairing inside must run without it. The
    // pointer may be out of date by then, and the callee compares it again under the lock.
    if (device != nullptr) TesmoLocalSpeakerDisableIfAudioPlaybackDevice(speaker, device);
    return false;
}

void TesmoLocalSpeakerSetSelected_(const TesmoLocalSpeaker *speaker, ZelBool selected)
{
    // Only records the wish; the device follows at the next reconfigure, which the caller has to
    // schedule.
    __atomic_store_n(&P(speaker)->selected, selected ? 1 : 0, __ATOMIC_RELAXED);
}

// Asks the endpoint to run TesmoLocalSpeakerReconfigure for this speaker. False means that the
// endpoint is gone, the properties could not be built or the call was not accepted. Asking more
// often than needed does no harm, since each run works from the state it finds and does nothing if
// the device already matches it.
ZelBool TesmoLocalSpeakerScheduleReconfigure(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    ZelSharedPtr endpoint;
    if (ZelWeakPtrLock(&p->endpoint, &endpoint) == nullptr) return false;
    ZelProperties properties;
    ZelBool posted = false;
    if (ZelPropertiesConstruct(&properties, p->allocator) != nullptr) {
        if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", speaker, true))
            posted = TesmoEndpointExecuteAsync(&endpoint, TesmoLocalSpeakerReconfigure, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelSharedPtrDestruct(&endpoint);
    return posted;
}

ZelBool TesmoLocalSpeakerReconfigureAsync(const TesmoLocalSpeaker *speaker) { return TesmoLocalSpeakerScheduleReconfigure(speaker); }

void TesmoLocalSpeakerReconfigure(ZelProperties *properties)
{
    ZelSharedPtr *handle = properties != nullptr ? ZelPropertiesGetSharedPtrCStr(properties, "pointer") : nullptr;
    if (handle == nullptr || handle->object == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerReconfigure TesmoLocalSpeaker is invalid");
        return;
    }
    ZelSharedPtr speaker;
    // A strong reference of its own keeps the speaker alive up to the end of the event, whatever
    // becomes of the properties.
    ZelSharedPtrConstructCopy(&speaker, handle);
    TesmoLocalSpeakerImpl *p = P(&speaker);
    bool needed;
    {
        tesmo::Locked lock(&p->streamLock);
        // Read under streamLock, which is released before deviceLock is taken. A stream added or
        // removed in between schedules a reconfigure of its own, so a stale answer is put right by
        // the next run.
        needed = p->streamCount != 0 || __atomic_load_n(&p->selected, __ATOMIC_RELAXED);
    }
    // Stays -1 when the device already matches what is needed, and then no event is raised.
    int event = -1;
    {
        zel::MutexLock lock(&p->deviceLock);
        if (p->attached) {
            if (needed && !p->started) {
                // On failure started stays 0, so the next reconfigure tries the start again.
                if (ZelAudioPlaybackDeviceStart(p->device)) {
                    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s Started ", C(&p->name));
                    p->started = 1;
                    event = TESMO_DEVICESTATE_Started;
                } else {
                    lock.Unlock();
                    ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s failed to start", C(&p->name));
                    event = TESMO_DEVICESTATE_ConfigureError;
                }
            } else if (!needed && p->started) {
                ZelAudioPlaybackDeviceStop(p->device);
                ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s Stopped ", C(&p->name));
                p->started = 0;
                event = TESMO_DEVICESTATE_Stopped;
            }
        }
    }
    // Raised with neither lock held, so that handling the event does not block other users of the
    // speaker, and before the reference is dropped, since the event passes the speaker's own
    // handle.
    if (event >= 0) Raise(p, TesmoDeviceState(event));
    ZelSharedPtrDestruct(&speaker);
}

// Lets a caller hold the device state still over several calls. The mutex is recursive, so the
// holder can go on calling the functions here that lock it themselves. Each lock needs its unlock
// on the same thread.
void TesmoLocalSpeakerLock_(const TesmoLocalSpeaker *speaker) { ZelMutexLock(&P(speaker)->deviceLock); }
void TesmoLocalSpeakerUnlock_(const TesmoLocalSpeaker *speaker) { ZelMutexUnlock(&P(speaker)->deviceLock); }

ZelAudioPlaybackDevice *TesmoLocalSpeakerGetAudioPlaybackDevice_(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->deviceLock);
    // The speaker's lock is released on return. A caller that needs the speaker to stay attached
    // while it uses the pointer must hold TesmoLocalSpeakerLock_ around both.
    return p->attached ? p->device : nullptr;
}

ZelUint32 TesmoLocalSpeakerGetStreamCount_(const TesmoLocalSpeaker *speaker)
{
    TesmoLocalSpeakerImpl *p = P(speaker);
    tesmo::Locked lock(&p->streamLock);
    return p->streamCount;
}

TesmoLocalSpeakerStream *TesmoLocalSpeakerStreamConstruct(TesmoLocalSpeakerStream *stream, const TesmoLocalSpeaker *speaker,
                                                          const ZelSharedPtr *participant, const char *participantName,
                                                          const TesmoDevice *device, const TesmoAudioFormat *,
                                                          ZelInt32 mode, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoLocalSpeakerStreamImpl, DestructStream>(
        stream, allocator, [&](TesmoLocalSpeakerStreamImpl *s, const ZelSharedPtr *h) {
            s->allocator = h->allocator;
            s->mode = mode;
            tesmo::MakeWeakSelf(&s->self, h);
            // A participant's stream is known by its participant or, until the participant's
            // public object exists, by the participant's name.
            const bool participantHandle = participant != nullptr && participant->object != nullptr;
            // Decides both the name and the dejitter setting. With the device name "Microphone",
            // the participant name "Alice" gives "Alice - Microphone", and neither handle nor name
            // gives "LOCAL - Microphone".
            s->hasParticipant = participantHandle || participantName != nullptr;
            if (participantHandle)
                ZelSharedPtrConstructCopy(&s->participant, participant);
            else
                ZelSharedPtrConstructEmpty(&s->participant);
            TesmoDeviceConstructCopy(&s->device, device);
            int built = 0;
            // Captures built by reference, so it sees how far construction had come when it is
            // called. If the mutex is refused, built is 2: the speaker reference and the name are
            // released and the mutex is not touched.
            const auto undo = [s, &built]() {
                if (built >= 3) ZelMutexDestruct(&s->streamLock);
                if (built >= 2) ZelSharedPtrDestruct(&s->speaker);
                if (built >= 1) ZelStringDestruct(&s->name);
                tesmo::WeakSelfRelease(&s->self, "TesmoLocalSpeakerStreamConstruct");
                TesmoDeviceDestruct(&s->device);
                ZelSharedPtrDestruct(&s->participant);
                return false;
            };
            const ZelString *deviceName = TesmoDeviceGetName(device);
            // A device without a name yields an empty second half instead of a null passed to the
            // formatter.
            const char *dn = deviceName != nullptr ? C(deviceName) : "";
            const ZelString *made = s->hasParticipant
                                        ? ZelStringConstructFormatted(&s->name, s->allocator, "%s - %s", participantName != nullptr ? participantName : "", dn)
                                        : ZelStringConstructFormatted(&s->name, s->allocator, "LOCAL - %s", dn);
            if (made == nullptr) return undo();
            built = 1;
            // A strong reference, so the speaker outlives the stream and its format and locks can
            // be used through it at any time.
            ZelSharedPtrConstructCopy(&s->speaker, speaker);
            built = 2;
            if (ZelMutexConstruct(&s->streamLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undo();
            built = 3;
            s->playbackStream = nullptr;
            // Adding to the speaker.
            TesmoLocalSpeakerImpl *p = P(speaker);
            {
                tesmo::Locked lock(&p->deviceLock);
                // The undo runs while deviceLock is held and drops the stream's reference to the
                // speaker; the caller's own handle keeps the speaker, and with it the mutex, in
                // existence.
                if (!p->attached) return undo();
                // A null result does not fail the construction: the stream goes on to be listed
                // and counted without a playback stream.
                s->playbackStream = ZelAudioPlaybackDeviceAddStream(p->device, C(&s->name), 0);
                // Network audio is smoothed; a local loopback is played as it comes.
                if (s->playbackStream != nullptr) ZelAudioPlaybackStreamSetDejitter(s->playbackStream, s->hasParticipant);
            }
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeaker %s, Adding stream %s ", C(&p->name), C(&s->name));
            {
                tesmo::Locked lock(&p->streamLock);
                // Stores the stream's weak self handle. If the list cannot grow, the playback
                // stream has to be taken back by hand, because DestructStream does nothing for a
                // stream whose constructed flag is unset.
                if (!ZelList_TesmoLocalSpeakerStreamHandlePushBack(&p->streams, &s->self.core)) {
                    if (s->playbackStream != nullptr) {
                        tesmo::Locked deviceLock(&p->deviceLock);
                        // The speaker may have been detached since the stream was added, and then
                        // the playback stream is left to the device.
                        if (p->attached) ZelAudioPlaybackDeviceRemoveStream(p->device, s->playbackStream);
                        s->playbackStream = nullptr;
                    }
                    return undo();
                }
                ++p->streamCount;
            }
            // Has to follow the increment, or the reconfigure could run with a count of 0 and
            // leave the device stopped.
            TesmoLocalSpeakerScheduleReconfigure(speaker);
            s->constructed = 1;
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoLocalSpeakerStreamConstruct %s", C(&s->name));
            return true;
        });
}

ZelBool TesmoLocalSpeakerStreamIsOfLocalSpeaker_(const TesmoLocalSpeakerStream *stream, const TesmoLocalSpeaker *speaker)
{
    return S(stream)->speaker.object == speaker->object;
}

ZelInt32 TesmoLocalSpeakerStreamGetMode(const TesmoLocalSpeakerStream *stream)
{
    // The mode is merely kept for callers; nothing here acts on it. It is read and written
    // atomically because no lock covers it.
    return __atomic_load_n(&S(stream)->mode, __ATOMIC_RELAXED);
}

void TesmoLocalSpeakerStreamSetMode(const TesmoLocalSpeakerStream *stream, ZelInt32 mode)
{
    __atomic_store_n(&S(stream)->mode, mode, __ATOMIC_RELAXED);
}

ZelBool TesmoLocalSpeakerStreamGetAudioFormat_(const TesmoLocalSpeakerStream *stream, TesmoAudioFormat *format)
{
    // All streams of a speaker share its format. It is set at construction and not changed until
    // destruction, so it is read without a lock. The copy is constructed into the caller's object,
    // which should not already hold a format.
    TesmoAudioFormatConstructCopy(format, &P(&S(stream)->speaker)->format);
    return true;
}

ZelBool TesmoLocalSpeakerStreamScheduleReconfigure_(const TesmoLocalSpeakerStream *stream)
{
    return TesmoLocalSpeakerScheduleReconfigure(&S(stream)->speaker);
}

const ZelString *TesmoLocalSpeakerStreamGetName_(const TesmoLocalSpeakerStream *stream) { return &S(stream)->name; }

void TesmoLocalSpeakerStreamPlayAudioFrame(const TesmoLocalSpeakerStream *stream, const ZelAudioFrame *frame)
{
    TesmoLocalSpeakerStreamImpl *s = S(stream);
    // Held for the whole hand-over, so a detach or the stream's removal waits until the frame has
    // been passed on. Later frames find a null pointer and are dropped.
    tesmo::Locked lock(&s->streamLock);
    if (s->playbackStream != nullptr) ZelAudioPlaybackStreamPlayAudioFrame(s->playbackStream, frame);
}

ZelBool TesmoLocalSpeakerGetStreamStats(const TesmoLocalSpeakerStream *stream, TesmoLocalSpeakerStreamStats *stats)
{
    TesmoLocalSpeakerStreamImpl *s = S(stream);
    tesmo::Locked lock(&s->streamLock);
    // Assigned before the checks, so the name is filled in even when the result is false.
    ZelStringAssign(&stats->name, &s->name);
    if (s->playbackStream == nullptr || !ZelAudioPlaybackStreamIsActive(s->playbackStream)) return false;
    // The figures are read through a pointer the playback stream hands out, so they are copied
    // before the stream's lock is released.
    const ZelAudioBufferDebugInfo *info = ZelAudioPlaybackStreamGetStats(s->playbackStream);
    if (info == nullptr) return false;
    stats->delay = ZelUint64(info->levelMs);
    stats->lowestThreshold = ZelUint64(info->thresholds[0]);
    stats->lowThreshold = ZelUint64(info->thresholds[1]);
    stats->highThreshold = ZelUint64(info->thresholds[2]);
    stats->highestThreshold = ZelUint64(info->thresholds[3]);
    stats->maxThreshold = ZelUint64(info->thresholds[4]);
    stats->played = ZelUint64(info->totalPlayed);
    stats->lastPlayed = ZelUint64(info->lastFillTime);
    stats->overrun = ZelUint64(info->totalOverrun);
    stats->underrun = ZelUint64(info->totalUnderrun);
    stats->lastEnergy = info->energy;
    const TesmoAudioFormat &f = P(&s->speaker)->format;
    stats->sampleRate = f.sampleRate;
    stats->bitsPerSample = f.bitsPerSample;
    stats->numberOfChannels = f.numberOfChannels;
    stats->format = TesmoMediaFormatFromZelMediaFormat(f.mediaFormat);
    return true;
}

ZelAudioPlaybackStream *TesmoLocalSpeakerStreamGetPlaybackStream_(const TesmoLocalSpeakerStream *stream)
{
    TesmoLocalSpeakerStreamImpl *s = S(stream);
    tesmo::Locked lock(&s->streamLock);
    // The lock does not outlast the call: a detach or the stream's end can take the playback
    // stream away afterwards, so the pointer should not be kept.
    return s->playbackStream;
}

} // extern "C"
