/*
 * Moves audio from a receiving thread to an output thread: PlayAudioFrame puts frames into a
 * jitter buffer, and GetSamples takes them out through a data buffer that evens out frame and
 * block sizes. Three atomic words, started, users and stopping, decide who may touch the buffers.
 * An operation raises users, then checks started; Stop clears started, then waits for users to
 * reach zero. A stream is constructed, started, used, stopped and destructed in that order, and
 * may be started again after a stop.
 */
#include "DeviceManager/ZelAudioPlaybackStream.h"

#include <atomic>

#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"

ZelInt zelAudioPlaybackStreamLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelAudioPlaybackStream";
// Capacity handed to the jitter buffer, in milliseconds: room for 100 frames of 20 ms.
constexpr ZelUint32 kJitterCapacityMs = 2000;
constexpr ZelInt64 kStopPoll = 1000000; // 1 ms

// Lets plain fields of a C struct be used atomically. The default sequentially consistent order
// matters: a user writes users and then reads started, Stop writes started and then reads users,
// so at least one of them sees the other. With a weaker order both could miss, and the buffers
// would go while in use.
std::atomic_ref<ZelUint32> Word(ZelUint32 &w) { return std::atomic_ref<ZelUint32>(w); }

const char *Name(const ZelAudioPlaybackStream *s) { return ZelStringCStr(&s->name); }

// Only an early way out. Stop may begin right after this returns false, so the buffers are guarded
// by Enter followed by Started, not by this test.
bool Stopping(ZelAudioPlaybackStream *s) { return Word(s->stopping).load() != 0; }
bool Started(ZelAudioPlaybackStream *s) { return Word(s->started).load() != 0; }
// Must come before the Started test, and every path after it must reach Leave; a missed Leave
// would keep Stop waiting forever.
void Enter(ZelAudioPlaybackStream *s) { Word(s->users).fetch_add(1); }
void Leave(ZelAudioPlaybackStream *s) { Word(s->users).fetch_sub(1); }

// Call only when no other thread can be using the buffers. The order is the reverse of their
// construction.
void DestroyBuffers(ZelAudioPlaybackStream *s)
{
    ZelAudioDataBufferDestruct(&s->dataBuffer);
    ZelAudioFrameDestruct(&s->frame);
    ZelAudioBufferDestruct(&s->jitterBuffer);
}

} // namespace

extern "C" {

ZelBool ZelAudioPlaybackStreamInitialize(void)
{
    zelAudioPlaybackStreamLogCategory = ZelLogRegisterCategory("ZelAudioPlaybackStream", "Audio Playback Stream logging");
    return zelAudioPlaybackStreamLogCategory >= 0;
}

// Nothing to release, so it may also be called after a failed Initialize.
void ZelAudioPlaybackStreamUninitialize(void) {}

// Takes just two resources, the copied name and the mutex; the buffers wait for StartInternal. A
// null return leaves nothing to destruct, since the name is given back when the mutex fails.
ZelAudioPlaybackStream *ZelAudioPlaybackStreamConstruct(ZelAudioPlaybackStream *s, ZelUint32 reserved,
                                                        ZelAudioPlaybackDevice *device, const char *name,
                                                        ZelAllocator *allocator)
{
    if (name == nullptr) return nullptr;
    s->device = device;
    s->reserved = reserved;
    s->allocator = allocator;
    if (ZelStringConstructCStr(&s->name, name, allocator) == nullptr) return nullptr;
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelStringDestruct(&s->name);
        return nullptr;
    }
    Word(s->started).store(0);
    Word(s->users).store(0);
    Word(s->stopping).store(0);
    Word(s->active).store(0);
    // Kept in the stream because there is no jitter buffer yet; StartInternal passes it on.
    Word(s->dejitter).store(1);
    s->unplayedFrames = 0;
    s->samplesPerFrame = 0;
    s->bytesPerSample = 4;
    s->speech = false;
    s->sampleRate = s->numberOfChannels = 0;
    s->format.code = ZEL_AUDIO_FORMAT_NULL;
    ZEL_LOG_INFO(zelAudioPlaybackStreamLogCategory, kFile, "Playback stream %s constructed for device %s.", Name(s),
                 device != nullptr ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)) : "no pb device");
    return s;
}

void ZelAudioPlaybackStreamDestruct(ZelAudioPlaybackStream *s)
{
    ZEL_LOG_DEBUG(zelAudioPlaybackStreamLogCategory, kFile, "Destructing playback stream %s.", Name(s));
    // Stop comes first because it needs both the mutex and the name, which are destructed below.
    if (Started(s)) ZelAudioPlaybackStreamStop(s);
    // Still above zero when no frame reached a started stream after these were refused; otherwise
    // PlayAudioFrame has reported and cleared the count.
    if (s->unplayedFrames > 0)
        ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile,
                        "Playback stream %s, %lu unplayed frames because stream not started.", Name(s),
                        (unsigned long)s->unplayedFrames);
    ZelStringDestruct(&s->name);
    ZelMutexDestruct(&s->mutex);
}

ZelBool ZelAudioPlaybackStreamStart(ZelAudioPlaybackStream *s)
{
    // The device's format is read before the stream mutex is taken: the device holds its own
    // mutex while it stops its streams, so the stream never waits for the device under its own.
    ZelUint32 rate = 0, channels = 0, duration = 0;
    ZelMediaFormat format{ZEL_AUDIO_FORMAT_NULL};
    if (ZelAudioPlaybackDevice *d = s->device; d != nullptr) {
        rate = ZelAudioPlaybackDeviceGetSampleRate(d);
        channels = ZelAudioPlaybackDeviceGetNumberOfChannels(d);
        // Copied into a local, so the pointer given to StartInternal does not refer to the
        // device's own format.
        format = *ZelAudioPlaybackDeviceGetFormat(d);
        duration = ZelAudioPlaybackDeviceGetFrameDuration(d);
    }
    ZelMutexLock(&s->mutex);
    ZelBool ok = false;
    if (Started(s)) {
        ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s already started.", Name(s));
    } else if (s->device == nullptr) {
        ZEL_LOG_ERROR(zelAudioPlaybackStreamLogCategory, kFile,
                      "Stream %s has null playback device pointer, can't get stream parameters from null playback device",
                      Name(s));
    } else {
        // StartInternal locks the same mutex again, which works because it is recursive.
        ok = ZelAudioPlaybackStreamStartInternal(s, rate, channels, &format, duration);
    }
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Builds jitter buffer, frame and data buffer, then raises the started flag. A failing step
// destructs what came before it, so false leaves no new buffers behind. It can be called without a
// device, but the stream must not be started, which Start checks beforehand.
ZelBool ZelAudioPlaybackStreamStartInternal(ZelAudioPlaybackStream *s, ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                            const ZelMediaFormat *format, ZelUint32 frameDurationMs)
{
    ZelMutexLock(&s->mutex);
    s->bytesPerSample = format->code == ZEL_AUDIO_FORMAT_FL32 ? 4 : 2;
    s->speech = false;
    bool ok = ZelAudioBufferConstruct(&s->jitterBuffer, sampleRate, numberOfChannels, format, frameDurationMs,
                                      kJitterCapacityMs, Name(s), s->allocator) != nullptr;
    if (ok) {
        // Values per frame over all channels: 16000 Hz, 1 channel and 20 ms give 320. The product
        // is formed in 64 bits so it does not wrap before the division, which rounds down: 11025
        // Hz mono at 20 ms gives 220.
        s->samplesPerFrame = ZelUint32(ZelUint64(sampleRate) * numberOfChannels * frameDurationMs / 1000);
        // Four bytes per value, 1280 for 320 values, whichever sample width the format has.
        if (ZelAudioFrameImplConstruct(&s->frame, format, nullptr, s->samplesPerFrame * 4, s->samplesPerFrame, sampleRate,
                                       numberOfChannels, nullptr, s->allocator) == nullptr) {
            ZelAudioBufferDestruct(&s->jitterBuffer);
            ok = false;
        }
    }
    if (ok && ZelAudioDataBufferConstruct(&s->dataBuffer, s->samplesPerFrame * 16, s->allocator) == nullptr) {
        ZelAudioFrameDestruct(&s->frame);
        ZelAudioBufferDestruct(&s->jitterBuffer);
        ok = false;
    }
    if (ok) {
        // Applies a setting made before the start, or kept from an earlier run, to the new jitter
        // buffer.
        ZelAudioBufferStateCalculatorSetDeJitter(&s->jitterBuffer, Word(s->dejitter).load() != 0);
        s->sampleRate = sampleRate;
        s->numberOfChannels = numberOfChannels;
        s->format = *format;
        ZelUint32 expected = 0;
        // Raised last: from here other threads use the buffers without the mutex, so everything
        // they read must be in place already.
        if (Word(s->started).compare_exchange_strong(expected, 1)) {
            ZEL_LOG_INFO(zelAudioPlaybackStreamLogCategory, kFile, "Playback stream %s started.", Name(s));
        } else {
            ZEL_LOG_ERROR(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s started flag unkown value.", Name(s));
            DestroyBuffers(s);
            ok = false;
        }
    }
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Raises stopping to turn new callers away, clears started, waits for the users and then destroys
// the buffers. A thread between Enter and Leave must not call this, as it would wait for itself.
void ZelAudioPlaybackStreamStop(ZelAudioPlaybackStream *s)
{
    ZelMutexLock(&s->mutex);
    ZelUint32 expected = 0;
    // Other threads wait at the mutex, so the flag is found raised only when the thread that is
    // stopping the stream enters again.
    if (!Word(s->stopping).compare_exchange_strong(expected, 1)) {
        ZEL_LOG_ERROR(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s is already being stopped.", Name(s));
        ZelMutexUnlock(&s->mutex);
        return;
    }
    expected = 1;
    // A stream that is not started has no buffers to destroy; the call just logs and lowers the
    // stopping flag again.
    if (!Word(s->started).compare_exchange_strong(expected, 0)) {
        ZEL_LOG_INFO(zelAudioPlaybackStreamLogCategory, kFile, "Playback stream %s already stopped.", Name(s));
    } else {
        // Every user that found the stream started leaves before the buffers go.
        while (Word(s->users).load() > 0) ZelThreadSleep(kStopPoll);
        DestroyBuffers(s);
        ZEL_LOG_INFO(zelAudioPlaybackStreamLogCategory, kFile, "Playback stream %s stopped.", Name(s));
    }
    // Lowered after the buffers are gone. From then on the cleared started flag turns callers away
    // until the next start.
    expected = 1;
    if (!Word(s->stopping).compare_exchange_strong(expected, 0))
        ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s already stopping flag in bad state.", Name(s));
    ZelMutexUnlock(&s->mutex);
}

ZelBool ZelAudioPlaybackStreamPlayAudioFrame(ZelAudioPlaybackStream *s, const ZelAudioFrame *frame)
{
    if (Stopping(s)) {
        // The stream's source (a remote microphone's receiver) delivers until it is detached,
        // which a hang-up does after it stops the stream: a frame in between is dropped, the
        // stream's normal end, not a fault.
        ZEL_LOG_DEBUG(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s is being stopped, can't play audio frame.",
                      Name(s));
        return false;
    }
    Enter(s);
    if (!Started(s)) {
        ++s->unplayedFrames;
        Leave(s);
        return false;
    }
    // Reports the refused frames once, with the first frame that finds the stream started: two
    // early frames give one warning with the number 2.
    if (s->unplayedFrames > 0) {
        ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile,
                        "Playback stream %s, %lu unplayed frames because stream was not started.", Name(s),
                        (unsigned long)s->unplayedFrames);
        s->unplayedFrames = 0;
    }
    if (!ZelAudioBufferInsertAudioFrame(&s->jitterBuffer, frame)) {
        ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s: Unable to insert audio frame into the jitter buffer",
                        Name(s));
        Leave(s);
        return false;
    }
    // Leaves before calling the device. The device holds its mutex while it stops its streams, so
    // a thread still counted here and waiting for that mutex would deadlock with Stop waiting for
    // the count.
    Leave(s);
    // Done for every queued frame. Without a device the stream marks itself, and only when
    // inactive, which avoids the warning in SetActiveStatus.
    if (s->device != nullptr)
        ZelAudioPlaybackDeviceActivateStream(s->device, s);
    else if (!ZelAudioPlaybackStreamIsActive(s))
        ZelAudioPlaybackStreamSetActiveStatus(s, true);
    return true;
}

// Fills the block first from the remainder of the last frame, then from new frames, then with
// zeros. When the stream is stopping or not started it returns false without writing to buffer.
ZelBool ZelAudioPlaybackStreamGetSamples(ZelAudioPlaybackStream *s, void *buffer, ZelUint32 count, ZelBool *speech)
{
    *speech = false;
    if (Stopping(s)) {
        // The device asks for samples until the stream leaves it: a stopping one gives none.
        ZEL_LOG_DEBUG(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s is being stopped, can't play audio frame.",
                      Name(s));
        return false;
    }
    Enter(s);
    if (!Started(s)) {
        Leave(s);
        return false;
    }
    const ZelUint32 width = s->bytesPerSample;
    auto *out = static_cast<ZelUint8 *>(buffer);
    // The data buffer counts bytes, count and got count values. With frames of 320 and blocks of
    // 256, the first block leaves 64 values; the second reads those 64, takes a frame for the
    // other 192 and leaves 128.
    ZelUint32 got = ZelAudioDataBufferRead(&s->dataBuffer, out, count * width) / width;
    // The remainder belongs to the last frame taken, whose speech flag was kept for this.
    if (got > 0) *speech = s->speech;
    while (got < count) {
        // False when the jitter buffer gives no frame, for instance while it is still charging;
        // what was read so far stays in the block.
        if (!ZelAudioBufferFillAudioFrame(&s->jitterBuffer, &s->frame)) break;
        ZelBool frameSpeech = false;
        ZelAudioFrameGetSpeechDetected(&s->frame, &frameSpeech);
        s->speech = frameSpeech;
        if (ZelAudioDataBufferWrite(&s->dataBuffer, ZelAudioFrameGetData(&s->frame),
                                    ZelAudioFrameGetNumberOfSamples(&s->frame) * width) == 0)
            ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile, "stream %s unable to write data to data buffer.",
                            Name(s));
        got += ZelAudioDataBufferRead(&s->dataBuffer, out + ZelSizeT(got) * width, (count - got) * width) / width;
        *speech = *speech || s->speech;
    }
    const bool full = got >= count;
    if (!full) {
        ZEL_LOG_INFO(zelAudioPlaybackStreamLogCategory, kFile, "stream %s not enough data to play inside the audio buffer.",
                     Name(s));
        // Works in bytes: with 128 of 256 fl32 values read, bytes 512 to 1023 are cleared.
        for (ZelSizeT i = ZelSizeT(got) * width; i < ZelSizeT(count) * width; ++i) out[i] = 0;
    }
    Leave(s);
    return full;
}

void ZelAudioPlaybackStreamSetActiveStatus(ZelAudioPlaybackStream *s, ZelBool active)
{
    if (Stopping(s)) return;
    Enter(s);
    ZEL_LOG_INFO(zelAudioPlaybackStreamLogCategory, kFile, "Setting stream %s to %s", Name(s), active ? "active" : "inactive");
    ZelUint32 expected = active ? 0 : 1;
    // Fails when the stream already has the wanted state. That is only logged, and the jitter
    // buffer is still told below.
    if (!Word(s->active).compare_exchange_strong(expected, active ? 1 : 0)) {
        if (active)
            ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile,
                            "Stream %s active flag in wasn't set to inactive not setting it to active.", Name(s));
        else
            ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile,
                            "Stream %s active flag in wasn't set to active not setting it to inactive.", Name(s));
    }
    if (Started(s)) ZelAudioBufferSetActiveStatus(&s->jitterBuffer, active);
    Leave(s);
}

ZelBool ZelAudioPlaybackStreamIsActive(ZelAudioPlaybackStream *s) { return Word(s->active).load() != 0; }

// Changes the running jitter buffer, if there is one, and stores the value for later starts. While
// the stream is stopping only the stored value changes.
void ZelAudioPlaybackStreamSetDejitter(ZelAudioPlaybackStream *s, ZelBool dejitter)
{
    if (!Stopping(s)) {
        Enter(s);
        if (Started(s)) ZelAudioBufferStateCalculatorSetDeJitter(&s->jitterBuffer, dejitter);
        Leave(s);
    }
    ZelUint32 seen = Word(s->dejitter).load();
    // Fails if another thread changed the value since it was read; that thread's value then stays.
    if (!Word(s->dejitter).compare_exchange_strong(seen, dejitter ? 1 : 0))
        ZEL_LOG_WARNING(zelAudioPlaybackStreamLogCategory, kFile, "Stream %s dejitter value changed from another thread.",
                        Name(s));
}

const ZelAudioBufferDebugInfo *ZelAudioPlaybackStreamGetStats(ZelAudioPlaybackStream *s)
{
    if (Stopping(s)) return nullptr;
    Enter(s);
    // Stats exist only with the jitter buffer. The count is given up before the pointer is
    // returned, so the caller does not hold off a Stop while reading through it.
    const ZelAudioBufferDebugInfo *stats = Started(s) ? ZelAudioBufferGetStats(&s->jitterBuffer) : nullptr;
    Leave(s);
    return stats;
}

// Turns false as soon as Stop begins, before the buffers are gone.
ZelBool ZelAudioPlaybackStreamIsStarted(ZelAudioPlaybackStream *s) { return Started(s) && !Stopping(s); }

const ZelString *ZelAudioPlaybackStreamGetName(const ZelAudioPlaybackStream *s) { return &s->name; }

ZelAudioPlaybackDevice *ZelAudioPlaybackStreamGetDevice(const ZelAudioPlaybackStream *s) { return s->device; }

// Raises and lowers the user count without touching the buffers; a Stop running meanwhile waits
// for it like for any other user.
void ZelAudioPlaybackStreamTouch(ZelAudioPlaybackStream *s)
{
    if (Stopping(s)) return;
    Enter(s);
    Leave(s);
}

} // extern "C"
