/*
 * Mixes the active streams and a queued tone of one output device into the blocks its platform
 * pulls, and manages that device from construction to destruction. A stream joins the active list
 * through ActivateStream; GetSamples fills one mixing buffer from each, drops those with nothing
 * to give, mixes the rest and hands the result to the registered frame callbacks. A recursive
 * mutex guards the streams, the active list and the callbacks, while atomics let a pull decide,
 * before taking that mutex, whether the device runs. Start and Stop bracket the life of the frame
 * factory and the tone stream.
 */
#include "DeviceManager/ZelAudioPlaybackDevice.h"

#include <atomic>
#include <cstring>
#include <new>

#include "Audio/Common/ZelAudioBiquad.h"
#include "DeviceManager/ZelAudioPlaybackDevicePlatform.h"
#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"

// Holds -1 while no category is registered; Initialize fills it and Uninitialize puts -1 back.
ZelInt zelAudioPlaybackDeviceLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelAudioPlaybackDevice";
// Times are in nanoseconds, so the rate window below is 10 seconds and the stop wait 500
// milliseconds.
constexpr ZelInt64 kSecond = 1000000000;
constexpr ZelInt64 kRateWindow = 10 * kSecond;
constexpr ZelInt64 kStopWait = 500 * 1000000LL;
constexpr ZelUint32 kBuffers = ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFERS;
constexpr ZelUint32 kBufferSize = ZEL_AUDIO_PLAYBACK_DEVICE_MIXING_BUFFER_SIZE;
// Sample count the frame factory is built with in Start; HandOutReference sets the real count of
// each block before it asks for a frame.
constexpr ZelUint32 kFactorySamples = 1024;

using zel::devicemanager::Atomic;

const char *Name(const ZelAudioPlaybackDevice *d) { return ZelStringCStr(&d->name); }
const char *Id(const ZelAudioPlaybackDevice *d) { return ZelStringCStr(&d->id); }

// Scope guard for the device mutex. Guards may nest on one thread, because the mutex is
// constructed as recursive: Stop, for example, holds one while it calls RemoveStream, which takes
// its own.
struct DeviceLocked {
    explicit DeviceLocked(ZelAudioPlaybackDevice *d) : m(&d->mutex) { ZelMutexLock(m); }
    ~DeviceLocked() { ZelMutexUnlock(m); }
    ZelMutex *m;
};

ZelAudioPlaybackStream *StreamAt(const ZelVector_ZelVoidPtr &v, ZelSizeT i)
{
    return static_cast<ZelAudioPlaybackStream *>(v.begin[i]);
}
ZelSizeT SizeOf(const ZelVector_ZelVoidPtr &v) { return ZelSizeT(v.end - v.begin); }

// Here made is the number of leading entries that hold a buffer. After an allocation failure in
// Construct the entries from that index on must not be released, so only the first made are; the
// pointer array itself is released at its full size.
void FreeMixingBuffers(ZelAudioPlaybackDevice *d, ZelUint32 made)
{
    for (ZelUint32 i = 0; i < made; ++i) ZelAllocatorDeallocate(d->allocator, d->mixingBuffers[i], kBufferSize * sizeof(ZelFloat32));
    ZelAllocatorDeallocate(d->allocator, d->mixingBuffers, kBuffers * sizeof(ZelFloat32 *));
    d->mixingBuffers = nullptr;
}

// Both callers hold the device mutex, and pass 0 once the platform has started and 1 once it has
// stopped. Entry i of the state callbacks belongs to entry i of the callback data, and a null
// entry is a registration without a state callback.
void CallStateCallbacks(ZelAudioPlaybackDevice *d, ZelInt state)
{
    for (ZelSizeT i = 0; i < SizeOf(d->stateCallbacks); ++i) {
        auto cb = reinterpret_cast<ZelAudioPlaybackDeviceStateCallback>(d->stateCallbacks.begin[i]);
        if (cb != nullptr) cb(d, state, d->callbackData.begin[i]);
    }
}

// Pairs with the allocation in AddStream and must use the same allocator and size. The stream has
// to be off the device's vector and active list by now, or they would keep a dangling pointer.
void DestroyStream(ZelAudioPlaybackDevice *d, ZelAudioPlaybackStream *s)
{
    ZelAudioPlaybackStreamDestruct(s);
    ZelAllocatorDeallocate(d->allocator, s, sizeof(ZelAudioPlaybackStream));
}

// Takes the stream off the active list, when it is there.
void Unlink(ZelAudioPlaybackDevice *d, ZelAudioPlaybackStream *s)
{
    for (ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrBegin(&d->activeList);
         !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&d->activeList));
         it = ZelList_ZelVoidPtrIteratorNext(it)) {
        if (*ZelList_ZelVoidPtrIteratorContentOf(it) == s) {
            // Returning at once matters: the erased iterator may not be advanced. One erase is
            // enough, since ActivateStream doesn't list a stream whose active status is already
            // set.
            ZelList_ZelVoidPtrErase(&d->activeList, it);
            return;
        }
    }
}

// The three vectors are parallel, one registration per index, so differing sizes mean that an
// index no longer pairs a callback with its own data.
bool CallbacksConsistent(const ZelAudioPlaybackDevice *d)
{
    const ZelSizeT n = SizeOf(d->frameCallbacks);
    return n == SizeOf(d->callbackData) && n == SizeOf(d->stateCallbacks);
}

// Hands the block to the frame callbacks as an echo-reference frame; false when no frame can be had.
bool HandOutReference(ZelAudioPlaybackDevice *d, const ZelFloat32 *buffer, ZelUint32 count, bool speech, ZelInt64 now)
{
    // Having nobody to serve counts as success, so a device without callbacks needs no frame from
    // the factory.
    if (SizeOf(d->frameCallbacks) == 0 || !CallbacksConsistent(d)) return true;
    if (!ZelAudioFrameFactorySetNumberOfSamples(&d->frameFactory, count)) return false;
    ZelAudioFrame *made = ZelAudioFrameFactoryGetFrame(&d->frameFactory);
    ZelAudioFrame frame;
    if (made == nullptr || ZelAudioFrameConstructCopy(&frame, made) == nullptr) {
        ZEL_LOG_WARNING(zelAudioPlaybackDeviceLogCategory, kFile, "Audio playback device %s: problem construct copy audio frame.",
                        Name(d));
        return false;
    }
    const ZelMediaFormat fl32{ZEL_AUDIO_FORMAT_FL32};
    // Copies the block as it will be played, after mixing and muting, so the reference matches the
    // output.
    ZelAudioFrameCopySamples(&frame, buffer, count, &fl32);
    ZelAudioFrameSetSpeechDetected(&frame, speech);
    // The time given is the start of the pull, taken before mixing, and not the moment of this
    // call.
    ZelMediaFrameSetTimes(&frame.base, 0, now);
    for (ZelSizeT i = 0; i < SizeOf(d->frameCallbacks); ++i) {
        auto cb = reinterpret_cast<ZelAudioPlaybackDeviceFrameCallback>(d->frameCallbacks.begin[i]);
        // The frame lives on this stack and is destructed after the loop, so a callback may not
        // keep the pointer. Callbacks run on the pulling thread with the device mutex held; a slow
        // one delays the block.
        if (cb != nullptr) cb(d, &frame, d->callbackData.begin[i]);
    }
    ZelAudioFrameDestruct(&frame);
    return true;
}

// The statistics' measured rate, on the platform thread: a block's samples count toward the
// second under way; the first pull, and one after a pause, opens the second (what it asks for is
// played after it).
void CountPulled(ZelAudioPlaybackDevice *d, ZelUint32 count, ZelInt64 now)
{
    constexpr ZelInt64 kPause = kSecond / 2;
    // Without channels the division below would divide by zero.
    if (d->numberOfChannels == 0) return;
    // A gap of 500 milliseconds or more counts as a pause. Restarting the second keeps idle time
    // out of the rate; the last stored rate stays readable meanwhile.
    const bool paused = d->lastPull >= 0 && now - d->lastPull >= kPause;
    d->lastPull = now;
    if (d->pullSecondStart < 0 || paused) {
        d->pullSecondStart = now;
        d->pullSecondSamples = 0;
        return;
    }
    // The count covers all channels, so it is divided to get samples per channel. At 48000 Hz
    // stereo, a block of 1920 adds 960.
    d->pullSecondSamples += count / d->numberOfChannels;
    const ZelInt64 elapsed = now - d->pullSecondStart;
    if (elapsed < kSecond) return;
    // Scales by the time that really passed, as pulls seldom land exactly on a second. If the
    // second opens at 0 and pulls of 960 per channel follow every 20 milliseconds, the pull at
    // 1000 milliseconds brings the sum to 48000 and stores 48000; had it come at 1200
    // milliseconds, the result would be 40000. The store is atomic because GetMeasuredSampleRate
    // reads it without the mutex.
    Atomic(d->pulledRate).store(ZelUint32(d->pullSecondSamples * ZelUint64(kSecond) / ZelUint64(elapsed)));
    d->pullSecondStart = now;
    d->pullSecondSamples = 0;
}

} // namespace

extern "C" {

// The log category comes first, and a negative one ends the call before the platform is set up.
ZelBool ZelAudioPlaybackDeviceInitialize(void)
{
    zelAudioPlaybackDeviceLogCategory = ZelLogRegisterCategory("ZelAudioPlaybackDevice", "Audio Playback Device logging");
    if (zelAudioPlaybackDeviceLogCategory < 0) return false;
    return ZelAudioPlaybackDevicePlatformInitialize();
}

void ZelAudioPlaybackDeviceUninitialize(void)
{
    ZelAudioPlaybackDevicePlatformUninitialize();
    zelAudioPlaybackDeviceLogCategory = -1;
    // The streams' log category is given up together with the device's own.
    zelAudioPlaybackStreamLogCategory = -1;
}

// Builds the device in caller-provided memory and returns null on failure, after undoing in
// reverse order what was built so far. The memory of d itself stays with the caller.
ZelAudioPlaybackDevice *ZelAudioPlaybackDeviceConstruct(ZelAudioPlaybackDevice *d,
                                                        const ZelAudioPlaybackDeviceDescription *description,
                                                        ZelAllocator *allocator)
{
    // Error messages use the description's strings, because the device's own copies may not exist
    // yet.
    const char *dName = ZelStringCStr(&description->name), *dId = ZelStringCStr(&description->id);
    d->allocator = allocator;
    if (ZelStringConstructCopy(&d->id, &description->id) == nullptr) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile,
                      "Failed to construct audio playback device %s (%s): ID construction failed.", dName, dId);
        return nullptr;
    }
    if (ZelStringConstructCopy(&d->name, &description->name) == nullptr) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile,
                      "Failed to construct audio playback device %s (%s): Name construction failed.", dName, dId);
        ZelStringDestruct(&d->id);
        return nullptr;
    }
    if (ZelStringConstructCopy(&d->manufacturer, &description->manufacturer) == nullptr) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile,
                      "Failed to construct audio playback device %s (%s): Manufacturer construction failed.", dName, dId);
        ZelStringDestruct(&d->name);
        ZelStringDestruct(&d->id);
        return nullptr;
    }
    const auto undoStrings = [d] {
        ZelStringDestruct(&d->manufacturer);
        ZelStringDestruct(&d->name);
        ZelStringDestruct(&d->id);
    };
    // Recursive because methods that hold the mutex call others that lock it again, such as Start
    // calling AddStream, and because callbacks run under it and may call back into the device.
    if (ZelMutexConstruct(&d->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile,
                      "Failed to construct audio playback device %s (%s): Mutex construction failed.", dName, dId);
        undoStrings();
        return nullptr;
    }
    d->type = description->type;
    d->state = ZEL_AUDIO_PLAYBACK_DEVICE_STOPPED;
    d->platformRunning = false;
    Atomic(d->startsInProgress).store(0);
    Atomic(d->muted).store(0);
    d->volume = 100;
    d->format.code = ZEL_AUDIO_FORMAT_FL32;
    d->frameDuration = 20;
    d->sampleRate = 0;
    d->numberOfChannels = 0;
    d->lastRequest = 0;
    d->lastCallTime = 0;
    d->rateWindowStart = 0;
    d->samplesInWindow = 0;
    d->measuredRate = 0;
    // Negative marks "no second open" and "no pull yet", which CountPulled tests for, so that 0
    // remains a usable time.
    d->pullSecondStart = -1;
    d->lastPull = -1;
    d->pullSecondSamples = 0;
    Atomic(d->pulledRate).store(0);
    d->toneStream = nullptr;
    d->platform = nullptr;
    d->mixingBuffers = nullptr;
    ZelVector_ZelVoidPtrConstruct(&d->streams, allocator);
    ZelVector_ZelVoidPtrConstruct(&d->frameCallbacks, allocator);
    ZelVector_ZelVoidPtrConstruct(&d->callbackData, allocator);
    ZelVector_ZelVoidPtrConstruct(&d->stateCallbacks, allocator);
    ZelList_ZelVoidPtrConstruct(&d->activeList, allocator);
    // Shared by the later failure steps, so anything added between the mutex and the tone
    // generator needs its counterpart here.
    const auto undoBase = [d, &undoStrings] {
        ZelList_ZelVoidPtrDestruct(&d->activeList);
        ZelVector_ZelVoidPtrDestruct(&d->stateCallbacks);
        ZelVector_ZelVoidPtrDestruct(&d->callbackData);
        ZelVector_ZelVoidPtrDestruct(&d->frameCallbacks);
        ZelVector_ZelVoidPtrDestruct(&d->streams);
        ZelMutexDestruct(&d->mutex);
        undoStrings();
    };
    if (ZelAudioToneGeneratorConstruct(&d->toneGenerator, allocator) == nullptr) {
        undoBase();
        return nullptr;
    }
    if (ZelAudioPlaybackDevicePlatformConstruct(d) == nullptr) {
        ZelAudioToneGeneratorDestruct(&d->toneGenerator);
        undoBase();
        return nullptr;
    }
    // The buffers are allocated once, up front, so the mixing loop in GetSamples needs no
    // allocation for them.
    d->mixingBuffers = static_cast<ZelFloat32 **>(ZelAllocatorAllocate(allocator, kBuffers * sizeof(ZelFloat32 *)));
    ZelUint32 made = 0;
    if (d->mixingBuffers != nullptr) {
        for (; made < kBuffers; ++made) {
            d->mixingBuffers[made] = static_cast<ZelFloat32 *>(ZelAllocatorAllocate(allocator, kBufferSize * sizeof(ZelFloat32)));
            // Leaves made at the index that failed, which is also the number of buffers to
            // release.
            if (d->mixingBuffers[made] == nullptr) break;
        }
    }
    // Covers both a missing pointer array, where made is still 0, and a buffer that could not be
    // had.
    if (made < kBuffers) {
        if (d->mixingBuffers != nullptr) FreeMixingBuffers(d, made);
        ZelAudioPlaybackDevicePlatformDestruct(d);
        ZelAudioToneGeneratorDestruct(&d->toneGenerator);
        undoBase();
        return nullptr;
    }
    return d;
}

// Stop comes first, so that the platform no longer pulls while the parts go away. The streams
// follow while the mutex, the vector and the active list still exist, because RemoveStream uses
// all three. The mixing buffers go after the platform.
void ZelAudioPlaybackDeviceDestruct(ZelAudioPlaybackDevice *d)
{
    ZelAudioPlaybackDeviceStop(d);
    while (d->streams.end != d->streams.begin) ZelAudioPlaybackDeviceRemoveStream(d, StreamAt(d->streams, 0));
    ZelVector_ZelVoidPtrDestruct(&d->frameCallbacks);
    ZelVector_ZelVoidPtrDestruct(&d->callbackData);
    ZelVector_ZelVoidPtrDestruct(&d->stateCallbacks);
    ZelAudioToneGeneratorDestruct(&d->toneGenerator);
    ZelVector_ZelVoidPtrDestruct(&d->streams);
    ZelList_ZelVoidPtrDestruct(&d->activeList);
    ZelStringDestruct(&d->manufacturer);
    ZelStringDestruct(&d->name);
    ZelStringDestruct(&d->id);
    d->type = 0;
    ZelAudioPlaybackDevicePlatformDestruct(d);
    ZelMutexDestruct(&d->mutex);
    FreeMixingBuffers(d, kBuffers);
}

// Two devices are equal when ID and name both match; manufacturer, type and state don't count. Two
// null pointers are equal, one null pointer is not equal to a device.
ZelBool ZelAudioPlaybackDeviceEqual(const ZelAudioPlaybackDevice *a, const ZelAudioPlaybackDevice *b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name);
}

// Waits out a stop under way, starts the platform, then the streams. Returns true when the device
// is already started, and also when single streams fail to start, which is just logged.
ZelBool ZelAudioPlaybackDeviceStart(ZelAudioPlaybackDevice *d)
{
    for (;;) {
        ZelMutexLock(&d->mutex);
        const bool stopping = d->state == ZEL_AUDIO_PLAYBACK_DEVICE_STOPPING;
        ZelMutexUnlock(&d->mutex);
        if (!stopping) break;
        // Sleeps without the mutex, which Stop needs to reach the stopped state. A state callback
        // may not call Start while Stop is running it: the state would stay at stopping and this
        // loop would not end.
        ZelThreadSleep(kStopWait);
    }
    // Raised before the mutex is taken, so that a pull during the start returns silence instead of
    // waiting for the mutex held here. It is a count and not a flag because several threads may be
    // in Start at once; each way out must lower it exactly once.
    Atomic(d->startsInProgress).fetch_add(1);
    ZelMutexLock(&d->mutex);
    // Expects the mutex to be held and releases it, so it has to be the last step of a failed
    // start.
    const auto fail = [d] {
        d->state = ZEL_AUDIO_PLAYBACK_DEVICE_STOPPED;
        ZelMutexUnlock(&d->mutex);
        Atomic(d->startsInProgress).fetch_sub(1);
        return false;
    };
    if (d->state == ZEL_AUDIO_PLAYBACK_DEVICE_STARTED) {
        ZelMutexUnlock(&d->mutex);
        Atomic(d->startsInProgress).fetch_sub(1);
        return true;
    }
    // The first pull after a restart must not compare itself with the last request before the
    // stop, or the idle time would be logged as a gap. Zero turns that check off.
    Atomic(d->lastRequest).store(0);
    if (!ZelAudioPlaybackDevicePlatformStart(d)) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile, "Failed to start audio playback device %s (%s): OS specific failure.",
                      Name(d), Id(d));
        return fail();
    }
    d->state = ZEL_AUDIO_PLAYBACK_DEVICE_STARTED;
    if (d->sampleRate == 0)
        ZEL_LOG_WARNING(zelAudioPlaybackDeviceLogCategory, kFile, "Playback device didn't update the sampling rate.");
    // Built after the platform start because it needs the sample rate and channel count then in
    // force. Stop destructs it, so each start gets a fresh one.
    if (ZelAudioFrameFactoryConstruct(&d->frameFactory, d->sampleRate, d->numberOfChannels, &d->format, kFactorySamples,
                                      Name(d), d->allocator) == nullptr) {
        ZelAudioPlaybackDevicePlatformStop(d);
        return fail();
    }
    // The running flag is still down, so AddStream only registers the stream; the loop further
    // down starts it. A null result doesn't fail the start.
    d->toneStream = ZelAudioPlaybackDeviceAddStream(d, "SOUND", 0);
    if (d->toneStream != nullptr) ZelAudioPlaybackStreamSetDejitter(d->toneStream, false);
    // Raised after the format and the frame factory are in place, since GetSamples reads the
    // format without the mutex once it sees this flag.
    Atomic(d->platformRunning).store(true);
    CallStateCallbacks(d, 0);
    ZelMutexUnlock(&d->mutex);
    // The streams start without the device mutex: nothing here may wait for an output block.
    for (ZelSizeT i = 0;; ++i) {
        ZelAudioPlaybackStream *s = nullptr;
        {
            DeviceLocked lock(d);
            // The size is read anew each round, so a stream added meanwhile is reached too.
            // AddStream may have started it already, hence the test before starting.
            if (i >= SizeOf(d->streams)) break;
            s = StreamAt(d->streams, i);
        }
        if (!ZelAudioPlaybackStreamIsStarted(s) && !ZelAudioPlaybackStreamStart(s))
            ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile, "pb device: %s unable to start stream: %s", Name(d),
                          ZelStringCStr(ZelAudioPlaybackStreamGetName(s)));
    }
    Atomic(d->startsInProgress).fetch_sub(1);
    ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile,
                 "Audio playback device %s (%s) started with sample rate:  %u, number of channels: %u.", Name(d), Id(d),
                 unsigned(d->sampleRate), unsigned(d->numberOfChannels));
    return true;
}

// Does nothing unless the device is started, so a second call, or one during another stop, returns
// at once.
void ZelAudioPlaybackDeviceStop(ZelAudioPlaybackDevice *d)
{
    bool wasRunning;
    {
        DeviceLocked lock(d);
        if (d->state != ZEL_AUDIO_PLAYBACK_DEVICE_STARTED) return;
        // Makes other calls to Stop return and calls to Start wait while the mutex is free below.
        d->state = ZEL_AUDIO_PLAYBACK_DEVICE_STOPPING;
        wasRunning = Atomic(d->platformRunning).load();
    }
    // Called without the mutex, because a pull under way may need it to finish; a platform stop
    // that waits for its output thread would otherwise never return.
    if (wasRunning) ZelAudioPlaybackDevicePlatformStop(d);
    DeviceLocked lock(d);
    Atomic(d->platformRunning).store(false);
    ZelAudioFrameFactoryDestruct(&d->frameFactory);
    // Stopping streams under the mutex is possible here because the platform has been stopped
    // before.
    for (ZelSizeT i = 0; i < SizeOf(d->streams); ++i) ZelAudioPlaybackStreamStop(StreamAt(d->streams, i));
    if (d->toneStream != nullptr) {
        ZelAudioPlaybackDeviceRemoveStream(d, d->toneStream);
        d->toneStream = nullptr;
    }
    CallStateCallbacks(d, 1);
    ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Audio Playback device stopped: %s (%s)", Name(d), Id(d));
    // Set last, after the callbacks and the clean-up, so a waiting Start can't begin on
    // half-released parts.
    d->state = ZEL_AUDIO_PLAYBACK_DEVICE_STOPPED;
}

// The device owns the returned stream until RemoveStream or Destruct. Null means that nothing was
// added. On a running device the stream is started here; otherwise Start does it later.
ZelAudioPlaybackStream *ZelAudioPlaybackDeviceAddStream(ZelAudioPlaybackDevice *d, const char *name, ZelUint32 reserved)
{
    DeviceLocked lock(d);
    auto *s = static_cast<ZelAudioPlaybackStream *>(ZelAllocatorAllocate(d->allocator, sizeof(ZelAudioPlaybackStream)));
    if (s == nullptr) return nullptr;
    if (ZelAudioPlaybackStreamConstruct(s, reserved, d, name, d->allocator) == nullptr) {
        ZelAllocatorDeallocate(d->allocator, s, sizeof(ZelAudioPlaybackStream));
        return nullptr;
    }
    void *entry = s;
    if (!ZelVector_ZelVoidPtrPushBack(&d->streams, &entry)) {
        DestroyStream(d, s);
        return nullptr;
    }
    if (Atomic(d->platformRunning).load() && !ZelAudioPlaybackStreamStart(s)) {
        // The mutex has been held since the push, so the last entry is still this stream.
        ZelVector_ZelVoidPtrPopBack(&d->streams);
        DestroyStream(d, s);
        return nullptr;
    }
    return s;
}

// Returns false for a stream that isn't on this device, without touching what the pointer refers
// to. After true, the pointer is dead.
ZelBool ZelAudioPlaybackDeviceRemoveStream(ZelAudioPlaybackDevice *d, ZelAudioPlaybackStream *s)
{
    // Stopped before the device mutex is taken: the stop waits for the stream's users, and the
    // output thread may be one of them while it holds the device mutex.
    {
        DeviceLocked lock(d);
        bool found = false;
        for (ZelSizeT i = 0; i < SizeOf(d->streams) && !found; ++i) found = StreamAt(d->streams, i) == s;
        if (!found) return false;
    }
    if (ZelAudioPlaybackStreamIsStarted(s)) ZelAudioPlaybackStreamStop(s);
    DeviceLocked lock(d);
    // Searches again, as the mutex was free during the stop: the index may have shifted, or
    // another call may have removed the stream.
    for (ZelSizeT i = 0; i < SizeOf(d->streams); ++i) {
        if (StreamAt(d->streams, i) != s) continue;
        // The active list holds the same pointer, so it has to go from there before the stream is
        // destroyed, or the next pull would read freed memory.
        if (ZelAudioPlaybackStreamIsActive(s)) Unlink(d, s);
        ZelVector_ZelVoidPtrErase(&d->streams, d->streams.begin + i);
        DestroyStream(d, s);
        return true;
    }
    return false;
}

void ZelAudioPlaybackDeviceActivateStream(ZelAudioPlaybackDevice *d, ZelAudioPlaybackStream *s)
{
    DeviceLocked lock(d);
    if (ZelAudioPlaybackStreamIsActive(s)) return;
    void *entry = s;
    // The status is set only once the entry is in the list, so that the two agree. After a failed
    // push the stream stays inactive and a later call can try again.
    if (ZelList_ZelVoidPtrPushBack(&d->activeList, &entry)) ZelAudioPlaybackStreamSetActiveStatus(s, true);
}

// Delivers one block of count samples, all channels together. The timing fields are kept without
// the mutex, so pulls must come from one thread at a time. False can mean that the device isn't
// running, that the block is too large or that no reference frame could be had.
ZelBool ZelAudioPlaybackDeviceGetSamples(ZelAudioPlaybackDevice *d, ZelFloat32 *buffer, ZelUint32 count)
{
    const ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
    if (!Atomic(d->platformRunning).load() || Atomic(d->startsInProgress).load() > 0) {
        std::memset(buffer, 0, ZelSizeT(count) * sizeof(ZelFloat32));
        return false;
    }
    // The format stands while the platform runs: it was set before the running flag.
    const ZelInt64 perSecond = ZelInt64(d->sampleRate) * d->numberOfChannels;
    // For 1920 samples at 48000 Hz stereo, 96000 a second, this gives 20 milliseconds. An unset
    // format gives 0 instead of dividing by zero.
    const ZelInt64 blockDuration = perSecond > 0 ? ZelInt64(count) * kSecond / perSecond : 0;
    const ZelUint32 lastRequest = Atomic(d->lastRequest).load();
    if (d->lastCallTime != 0) {
        if (lastRequest > 0) {
            const ZelInt64 since = now > d->lastCallTime ? now - d->lastCallTime : 0;
            const ZelInt64 elapsedSamples = since * perSecond / kSecond;
            // Allows 20 percent of lateness. After a request for 1920 samples the limit is 2304:
            // at 96000 a second, 24 milliseconds make exactly 2304 and pass, while 25 milliseconds
            // make 2400 and are logged.
            if (elapsedSamples > ZelInt64(lastRequest) * 6 / 5)
                ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile,
                             "Audio playback device %s (%s) last time had asked for %u samples but %u samples worth of time "
                             "has passed, a gap in playback is possible.",
                             Name(d), Id(d), unsigned(lastRequest), unsigned(elapsedSamples));
        }
        const ZelInt64 window = now > d->rateWindowStart ? now - d->rateWindowStart : 0;
        if (window > kRateWindow) {
            // Samples per channel and second over the window. For 1008000 samples in 10.5 seconds
            // of stereo the result is 48000.
            d->measuredRate = d->numberOfChannels > 0
                                  ? ZelUint32(ZelInt64(d->samplesInWindow) * kSecond / (ZelInt64(d->numberOfChannels) * window))
                                  : 0;
            ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Audio playback device %s (%s) clock skew %u samples/sec",
                         Name(d), Id(d), unsigned(d->measuredRate));
            d->rateWindowStart = now;
            d->samplesInWindow = 0;
        }
    } else {
        d->rateWindowStart = now;
    }
    d->samplesInWindow += count;
    d->lastCallTime = now;
    // One mixing buffer holds one source's whole block, all channels included, so a larger count
    // can't be mixed.
    if (count > kBufferSize) return false;
    CountPulled(d, count, now);

    ZelMutexLock(&d->mutex);
    // Mixing: one buffer per source. Beyond the buffers, sources wait for later blocks (they stay
    // active and keep their audio), and a queued tone keeps the last buffer for itself.
    const bool tone = ZelAudioToneGeneratorIsPlaying(&d->toneGenerator);
    const ZelUint32 streamLimit = tone ? kBuffers - 1 : kBuffers;
    ZelUint32 k = 0, waiting = 0;
    bool speech = false;
    ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrBegin(&d->activeList);
    while (!ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&d->activeList))) {
        auto *s = static_cast<ZelAudioPlaybackStream *>(*ZelList_ZelVoidPtrIteratorContentOf(it));
        if (k == streamLimit) {
            ++waiting;
            it = ZelList_ZelVoidPtrIteratorNext(it);
            continue;
        }
        if (!ZelAudioPlaybackDeviceEqual(ZelAudioPlaybackStreamGetDevice(s), d)) {
            ZEL_LOG_WARNING(zelAudioPlaybackDeviceLogCategory, kFile,
                            "Playback device %s is not the playback device associated with stream %s", Name(d),
                            ZelStringCStr(ZelAudioPlaybackStreamGetName(s)));
            it = ZelList_ZelVoidPtrIteratorNext(it);
            continue;
        }
        ZelBool streamSpeech = false;
        // Only a stream that delivers uses up a buffer. If the second of three has nothing, the
        // third writes into the same buffer, and k ends at 2 with no hole for the mixer.
        if (ZelAudioPlaybackStreamGetSamples(s, d->mixingBuffers[k], count, &streamSpeech)) {
            ++k;
            speech = speech || streamSpeech;
            it = ZelList_ZelVoidPtrIteratorNext(it);
        } else {
            // Clearing the status along with the list entry lets ActivateStream take the stream
            // back once it has audio again.
            ZelAudioPlaybackStreamSetActiveStatus(s, false);
            it = ZelList_ZelVoidPtrErase(&d->activeList, it);
        }
    }
    if (waiting > 0)
        ZEL_LOG_WARNING(zelAudioPlaybackDeviceLogCategory, kFile,
                        "Audio playback device %s (%s): %u sources mixed in this block, %u more wait for the next blocks.",
                        Name(d), Id(d), unsigned(k), unsigned(waiting));
    if (tone) {
        if (k > kBuffers - 1) {
            ZEL_LOG_WARNING(zelAudioPlaybackDeviceLogCategory, kFile,
                            "Audio playback device %s (%s): Unable to play tone, max number of buffers reached.", Name(d), Id(d));
        } else if (d->numberOfChannels > 0 &&
                   ZelAudioToneGeneratorGetSamples(&d->toneGenerator, d->mixingBuffers[k], count / d->numberOfChannels,
                                                   d->sampleRate, d->numberOfChannels)) {
            ++k;
        } else {
            ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile,
                          "Audio playback device %s (%s): Unable to get tone from the generator.", Name(d), Id(d));
        }
    }
    // With no source, silence is written, so the platform doesn't play what was in its buffer
    // before.
    if (k == 0) std::memset(buffer, 0, ZelSizeT(count) * sizeof(ZelFloat32));
    else ZelAudioMixFloat32(d->mixingBuffers, buffer, count, k);
    // Muting comes after the mixing, so streams and tones keep running while muted and don't
    // resume with old audio. The frame callbacks then receive silence without the speech mark.
    if (Atomic(d->muted).load() != 0) {
        std::memset(buffer, 0, ZelSizeT(count) * sizeof(ZelFloat32));
        speech = false;
    }
    const bool handedOut = HandOutReference(d, buffer, count, speech, now);
    ZelMutexUnlock(&d->mutex);
    if (!handedOut) return false;
    const ZelInt64 end = ZelTimeGetCurrentMonotonicTime();
    const ZelInt64 spent = end > now ? end - now : 0;
    // Mixing slower than real time can't keep up with the output. A 20 millisecond block that took
    // 23 is logged as 3000 microseconds over.
    if (spent > blockDuration)
        ZEL_LOG_WARNING(zelAudioPlaybackDeviceLogCategory, kFile,
                        "Audio playback device %s (%s): Playback get samples function took longer than the time reflected by "
                        "the number of samples requested by %i microseconds.",
                        Name(d), Id(d), int((spent - blockDuration) / 1000));
    // Stored only for a block that got this far, and read by the next pull's gap check.
    Atomic(d->lastRequest).store(count);
    return true;
}

void ZelAudioPlaybackDeviceMute(ZelAudioPlaybackDevice *d)
{
    ZelUint32 expected = 0;
    // The exchange changes the flag and tells in one step whether it was already set, so of two
    // calls at once just one logs the change. No mutex is needed, and a pull sees the new value at
    // its next check.
    if (Atomic(d->muted).compare_exchange_strong(expected, 1))
        ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Playback device %s is muted.", Name(d));
    else
        ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Playback device %s was already muted.", Name(d));
}

void ZelAudioPlaybackDeviceUnmute(ZelAudioPlaybackDevice *d)
{
    ZelUint32 expected = 1;
    if (Atomic(d->muted).compare_exchange_strong(expected, 0))
        ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Playback device %s is unmuted.", Name(d));
    else
        ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Playback device %s was already unmuted.", Name(d));
}

ZelUint32 ZelAudioPlaybackDeviceGetVolume(ZelAudioPlaybackDevice *d)
{
    DeviceLocked lock(d);
    return d->volume;
}

void ZelAudioPlaybackDeviceSetVolume(ZelAudioPlaybackDevice *d, ZelUint32 percent)
{
    DeviceLocked lock(d);
    // Values above 100 are stored as 100.
    d->volume = percent > 100 ? 100 : percent;
}

ZelUint32 ZelAudioPlaybackDeviceGetSampleRate(ZelAudioPlaybackDevice *d)
{
    DeviceLocked lock(d);
    return d->sampleRate;
}

ZelUint32 ZelAudioPlaybackDeviceGetNumberOfChannels(ZelAudioPlaybackDevice *d)
{
    DeviceLocked lock(d);
    return d->numberOfChannels;
}

const ZelMediaFormat *ZelAudioPlaybackDeviceGetFormat(ZelAudioPlaybackDevice *d)
{
    DeviceLocked lock(d);
    return &d->format;
}

// Returns the rate from CountPulled, not the ten-second one that GetSamples logs. It is 0 until a
// first full second has been measured.
ZelUint32 ZelAudioPlaybackDeviceGetMeasuredSampleRate(ZelAudioPlaybackDevice *d) { return Atomic(d->pulledRate).load(); }

ZelUint32 ZelAudioPlaybackDeviceGetFrameDuration(ZelAudioPlaybackDevice *d)
{
    DeviceLocked lock(d);
    return d->frameDuration;
}

// Needs no lock, since the name is set in Construct and stays unchanged until Destruct, which also
// ends the life of the returned pointer. The same holds for the ID below.
const ZelString *ZelAudioPlaybackDeviceGetName(const ZelAudioPlaybackDevice *d) { return &d->name; }

const ZelString *ZelAudioPlaybackDeviceGetId(const ZelAudioPlaybackDevice *d) { return &d->id; }

// Either callback may be null, but data may not. Registering the same triple twice makes two
// entries, which are both called.
ZelBool ZelAudioPlaybackDeviceRegisterCallbacks(ZelAudioPlaybackDevice *d, ZelAudioPlaybackDeviceFrameCallback frameCallback,
                                                ZelAudioPlaybackDeviceStateCallback stateCallback, void *data)
{
    if (data == nullptr) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile, "Playback Device %s: unable to register callback to playback device.",
                      Name(d));
        return false;
    }
    DeviceLocked lock(d);
    void *frameEntry = reinterpret_cast<void *>(frameCallback), *stateEntry = reinterpret_cast<void *>(stateCallback);
    // Counts the pushes that worked, so the undo pops just those. If the second push fails,
    // appended is 1 and only the frame callback is taken back, which keeps the vectors parallel.
    int appended = 0;
    if (ZelVector_ZelVoidPtrPushBack(&d->frameCallbacks, &frameEntry)) ++appended;
    if (appended == 1 && ZelVector_ZelVoidPtrPushBack(&d->callbackData, &data)) ++appended;
    if (appended == 2 && ZelVector_ZelVoidPtrPushBack(&d->stateCallbacks, &stateEntry)) ++appended;
    if (appended < 3 || !CallbacksConsistent(d)) {
        if (appended > 2) ZelVector_ZelVoidPtrPopBack(&d->stateCallbacks);
        if (appended > 1) ZelVector_ZelVoidPtrPopBack(&d->callbackData);
        if (appended > 0) ZelVector_ZelVoidPtrPopBack(&d->frameCallbacks);
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile, "Playback Device %s: unable to register callback to playback device.",
                      Name(d));
        return false;
    }
    ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Playback Device %s: callback registration successfull.", Name(d));
    return true;
}

// All three values must match those given at registration. One call removes the first match, so a
// triple registered twice needs two calls.
void ZelAudioPlaybackDeviceUnregisterCallbacks(ZelAudioPlaybackDevice *d, ZelAudioPlaybackDeviceFrameCallback frameCallback,
                                               ZelAudioPlaybackDeviceStateCallback stateCallback, void *data)
{
    DeviceLocked lock(d);
    for (ZelSizeT i = 0; CallbacksConsistent(d) && i < SizeOf(d->frameCallbacks); ++i) {
        if (d->frameCallbacks.begin[i] == reinterpret_cast<void *>(frameCallback) &&
            d->stateCallbacks.begin[i] == reinterpret_cast<void *>(stateCallback) && d->callbackData.begin[i] == data) {
            // The same index is erased from all three vectors under one lock, so no pull sees them
            // out of step.
            ZelVector_ZelVoidPtrErase(&d->frameCallbacks, d->frameCallbacks.begin + i);
            ZelVector_ZelVoidPtrErase(&d->callbackData, d->callbackData.begin + i);
            ZelVector_ZelVoidPtrErase(&d->stateCallbacks, d->stateCallbacks.begin + i);
            return;
        }
    }
    ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile, "Playback Device %s: did not find the callback/data in the callback vector.",
                  Name(d));
}

// Only queues the tone; it becomes audible when a later pull finds the generator playing. The
// sample rate is the one in force at this call, and 0 until the platform has set it.
void ZelAudioPlaybackDevicePlayTone(ZelAudioPlaybackDevice *d, char tone, ZelUint32 durationMs)
{
    ZelAudioToneGeneratorAddTone(&d->toneGenerator, tone, durationMs, ZelAudioPlaybackDeviceGetSampleRate(d));
}

ZelBool ZelAudioPlaybackDeviceStopSound(ZelAudioPlaybackDevice *) { return true; }

} // extern "C"
