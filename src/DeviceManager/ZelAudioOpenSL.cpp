/*
 * Records from the microphone and plays to the speaker through OpenSL ES, and maps the capturer's
 * platform calls onto the recording half. Both halves share one module state with a counted
 * engine: initialise, construct, start, stop, destruct and uninitialise have to come in that
 * order. Captured buffers travel from the recorder's queue callback to the capturer and then back
 * into the queue; the player's callback fetches float samples from the playback device, converts
 * them to 16 bits and queues them. Installed hooks take the place of OpenSL for capturers
 * constructed while they are set.
 */
#include "DeviceManager/ZelAudioOpenSL.h"

#include <atomic>
#include <cstring>

#include "DeviceManager/ZelAudioCapturerPlatform.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTime.h"
#include "SLES/OpenSLES.h"
#include "SLES/OpenSLES_Android.h"

ZelInt zelAudioOpenSLLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelAudioOpenSL";
constexpr ZelTime kMillisecond = 1000000;

// State shared by both halves and handed to the queue callbacks as their context. Two counts live
// here: moduleUses keeps the mutex alive, and engineReferences keeps the engine alive between a
// construct and its destruct. There is room for one capturer and one playback device.
struct ZelAudioOpenSL {
    ZelAllocator *moduleAllocator;
    ZelUint32 moduleUses; // the capturer's and the playback device's initialisations
    ZelMutex mutex;
    SLObjectItf engineObject;
    SLEngineItf engine;
    SLObjectItf recorderObject;
    SLRecordItf record;
    SLAndroidConfigurationItf recorderConfiguration;
    SLAndroidSimpleBufferQueueItf recorderQueue;
    SLObjectItf outputMixObject;
    SLObjectItf playerObject;
    SLPlayItf play;
    SLAndroidSimpleBufferQueueItf playerQueue;
    SLAndroidConfigurationItf playerConfiguration;
    ZelAllocator *allocator;
    ZelAudioCapturer *capturer;
    ZelAudioPlaybackDevice *playbackDevice;
    ZelUint32 captureBitsPerSample, playbackBitsPerSample;
    ZelUint32 captureBufferBytes, playbackBufferBytes;
    ZelInt32 nextPlaybackBuffer;
    ZelUint8 *captureBuffer;
    ZelUint8 *playbackBuffer1, *playbackBuffer2;
    ZelUint32 engineReferences;
};

// Zero-initialised, so moduleAllocator starts null, which is what marks the module as not
// initialised.
ZelAudioOpenSL gModule{};

constexpr ZelUint32 kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 192000};

// Exact match against the table; a rate between two entries is logged and refused rather than
// rounded.
bool Supported(ZelUint32 rate)
{
    for (ZelUint32 r : kRates)
        if (r == rate) return true;
    ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Unknown sample rate %d", int(rate));
    return false;
}

// Holds the module mutex for a scope, so that early returns release it too. The mutex exists only
// between initialise and uninitialise.
struct ModuleLocked {
    ModuleLocked() { ZelMutexLock(&gModule.mutex); }
    ~ModuleLocked() { ZelMutexUnlock(&gModule.mutex); }
};

// OpenSL ES takes the rate in millihertz, so 16000 Hz is passed as 16000000; the highest rate in
// the table, 192000, still fits 32 bits. The front-centre speaker mask describes one channel,
// which is what both callers pass.
SLDataFormat_PCM Pcm(ZelUint32 rate, ZelUint32 channels)
{
    return SLDataFormat_PCM{SL_DATAFORMAT_PCM, channels,        rate * 1000, 16, 16, SL_SPEAKER_FRONT_CENTER,
                            SL_BYTEORDER_LITTLEENDIAN};
}

// The allocator takes the size back, so bytes must be the size the buffer was allocated with.
// Clearing the caller's pointer makes a second call do nothing.
void FreeBuffer(ZelUint8 *&buffer, ZelUint32 bytes)
{
    if (buffer != nullptr) ZelAllocatorDeallocate(gModule.allocator, buffer, bytes);
    buffer = nullptr;
}

// Also the cleanup for a start that failed halfway, so every member may still be null. The
// recorder is destroyed before its buffer is freed, because its callback reads that buffer. The
// interfaces belong to the object and are merely forgotten.
void DestroyRecorder()
{
    if (gModule.recorderObject != nullptr) (*gModule.recorderObject)->Destroy(gModule.recorderObject);
    gModule.recorderObject = nullptr;
    gModule.record = nullptr;
    gModule.recorderConfiguration = nullptr;
    gModule.recorderQueue = nullptr;
    FreeBuffer(gModule.captureBuffer, gModule.captureBufferBytes);
}

// The player goes before the output mix it plays into, and both go before the buffers the player's
// queue may still be reading.
void DestroyPlayer()
{
    if (gModule.playerObject != nullptr) (*gModule.playerObject)->Destroy(gModule.playerObject);
    gModule.playerObject = nullptr;
    gModule.play = nullptr;
    gModule.playerQueue = nullptr;
    gModule.playerConfiguration = nullptr;
    if (gModule.outputMixObject != nullptr) (*gModule.outputMixObject)->Destroy(gModule.outputMixObject);
    gModule.outputMixObject = nullptr;
    FreeBuffer(gModule.playbackBuffer1, gModule.playbackBufferBytes);
    FreeBuffer(gModule.playbackBuffer2, gModule.playbackBufferBytes);
}

// The engine is destroyed when the last construct has been paired with its destruct. Recorder and
// player have to be gone by then, as they were created from the engine; the destruct functions
// stop them first.
void ReleaseEngine()
{
    ModuleLocked lock;
    if (gModule.engineReferences > 0) --gModule.engineReferences;
    if (gModule.engineReferences == 0 && gModule.engineObject != nullptr) {
        (*gModule.engineObject)->Destroy(gModule.engineObject);
        gModule.engineObject = nullptr;
        gModule.engine = nullptr;
    }
}

// Buffers start zeroed, so the playback buffers queued at start are silence.
ZelUint8 *NewBuffer(ZelUint32 bytes)
{
    auto *b = static_cast<ZelUint8 *>(ZelAllocatorAllocate(gModule.allocator, bytes));
    if (b != nullptr) std::memset(b, 0, bytes);
    return b;
}

} // namespace

extern "C" {

// Declared ahead because the start functions register them before their definitions appear.
void bqRecorderCallback(SLAndroidSimpleBufferQueueItf queue, void *context);
void bqPlayerCallback(SLAndroidSimpleBufferQueueItf queue, void *context);

ZelBool ZelAudioOpenSLInitialize(void)
{
    // Counted: the capturer and the playback device share the module (its mutex and engine), and
    // either side may go first.
    if (gModule.moduleAllocator != nullptr) {
        ++gModule.moduleUses;
        return true;
    }
    // The non-null allocator is the initialised mark, so a failure below clears it again and a
    // later call can retry.
    gModule.moduleAllocator = ZelMallocAllocatorGetDefault();
    zelAudioOpenSLLogCategory = ZelLogRegisterCategory("ZelAudioOpenSL_", "Audio capture and playback for Android devices.");
    if (zelAudioOpenSLLogCategory < 0 || ZelMutexConstruct(&gModule.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        gModule.moduleAllocator = nullptr;
        return false;
    }
    gModule.moduleUses = 1;
    return true;
}

void ZelAudioOpenSLUninitialize(void)
{
    // With both sides initialised the count is 2: the first call brings it to 1 and returns, the
    // second reaches 0 and destroys the mutex. A call on a module that is not initialised stops at
    // the null test and leaves the count alone.
    if (gModule.moduleAllocator == nullptr || --gModule.moduleUses > 0) return;
    ZelMutexDestruct(&gModule.mutex);
    gModule.moduleAllocator = nullptr;
    zelAudioOpenSLLogCategory = -1;
}

// Creates the engine for the first user and just counts further ones. Each success has to be
// matched by one ReleaseEngine; a failure leaves no engine and no count.
ZelBool ZelAudioOpenSLCreateInternal(void)
{
    ModuleLocked lock;
    if (gModule.engineReferences > 0) {
        ++gModule.engineReferences;
        return true;
    }
    gModule.allocator = nullptr;
    gModule.capturer = nullptr;
    gModule.playbackDevice = nullptr;
    if (slCreateEngine(&gModule.engineObject, 0, nullptr, 0, nullptr, nullptr) != SL_RESULT_SUCCESS) {
        gModule.engineObject = nullptr;
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Failed to create engine");
        return false;
    }
    bool ok = true;
    // An OpenSL ES object gives out its interfaces only after Realize, hence the order. On failure
    // of either step the object is destroyed below.
    if ((*gModule.engineObject)->Realize(gModule.engineObject, SL_BOOLEAN_FALSE) != SL_RESULT_SUCCESS) {
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Failed to realize engine");
        ok = false;
    } else if ((*gModule.engineObject)->GetInterface(gModule.engineObject, SL_IID_ENGINE, &gModule.engine) != SL_RESULT_SUCCESS) {
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Failed to create engine interface");
        ok = false;
    }
    if (!ok) {
        (*gModule.engineObject)->Destroy(gModule.engineObject);
        gModule.engineObject = nullptr;
        gModule.engine = nullptr;
        return false;
    }
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "open sl internal is created.");
    gModule.engineReferences = 1;
    return true;
}

ZelBool ZelAudioOpenSLConstructCapturer(ZelAudioCapturer *capturer)
{
    if (!ZelAudioOpenSLCreateInternal()) return false;
    gModule.allocator = gModule.moduleAllocator;
    gModule.capturer = capturer;
    gModule.captureBitsPerSample = 16;
    return true;
}

void ZelAudioOpenSLDestructCapturer(void)
{
    // The recorder has to be gone before capturer is cleared, since its callback passes that
    // pointer on, and before the engine reference is given back.
    ZelAudioOpenSLStopCapturer();
    gModule.capturer = nullptr;
    ReleaseEngine();
}

// Sets up the recorder in the order OpenSL ES asks for: create, configure, realize, fetch
// interfaces, register the callback, queue a buffer, record. A failure after creation goes through
// fail, which destroys what exists, so the caller has nothing to undo.
ZelBool ZelAudioOpenSLStartCapturer(ZelAudioCapturer *capturer)
{
    if (!ZelAudioCapturerEqual(capturer, gModule.capturer)) return false;
    // The recorder is asked for the processing rate itself, in 16-bit mono. A capture with 48000
    // Hz stereo output and 16000 Hz processing therefore still records at 16000 Hz.
    capturer->deviceSampleRate = capturer->processingSampleRate;
    capturer->deviceFormat.code = ZEL_AUDIO_FORMAT_IN16;
    capturer->deviceNumberOfChannels = 1;
    const ZelUint32 rate = capturer->deviceSampleRate, channels = 1;
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Starting OpenSL Capturer with: %d/%d/", int(rate), 1);
    if (!Supported(rate)) return false;
    // One packet interval per buffer: at 16000 Hz and 20 ms this is 16 * 20 * 2 = 640 bytes, or
    // 320 samples, and each callback delivers that much.
    gModule.captureBufferBytes = (rate / 1000) * capturer->packetInterval * (16 / 8) * channels;
    SLDataLocator_IODevice device{SL_DATALOCATOR_IODEVICE, SL_IODEVICE_AUDIOINPUT, SL_DEFAULTDEVICEID_AUDIOINPUT, nullptr};
    SLDataSource source{&device, nullptr};
    SLDataLocator_AndroidSimpleBufferQueue queue{SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, 2};
    SLDataFormat_PCM pcm = Pcm(rate, channels);
    SLDataSink sink{&queue, &pcm};
    const SLInterfaceID ids[2] = {SL_IID_ANDROIDSIMPLEBUFFERQUEUE, SL_IID_ANDROIDCONFIGURATION};
    // Both interfaces are required, so creation itself fails where one is not supported.
    const SLboolean required[2] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
    SLresult r = (*gModule.engine)->CreateAudioRecorder(gModule.engine, &gModule.recorderObject, &source, &sink, 2, ids, required);
    if (r != SL_RESULT_SUCCESS) {
        gModule.recorderObject = nullptr;
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Failed to create device: %d", int(r));
        return false;
    }
    // text is used as the format string and must hold one %d for the result code.
    const auto fail = [](const char *text, SLresult result) {
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, text, int(result));
        DestroyRecorder();
        return false;
    };
    SLObjectItf o = gModule.recorderObject;
    // The configuration interface is the exception that can be fetched before Realize, and it has
    // to be: the recording preset takes effect only if it is set before then.
    if ((r = (*o)->GetInterface(o, SL_IID_ANDROIDCONFIGURATION, &gModule.recorderConfiguration)) != SL_RESULT_SUCCESS)
        return fail("Failed to get configuration interface: %d", r);
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "setting the mode to preset generic.");
    const SLuint32 preset = SL_ANDROID_RECORDING_PRESET_GENERIC;
    if ((r = (*gModule.recorderConfiguration)
                 ->SetConfiguration(gModule.recorderConfiguration, SL_ANDROID_KEY_RECORDING_PRESET, &preset, sizeof preset)) !=
        SL_RESULT_SUCCESS)
        return fail("Failed to set SL_ANDROID_KEY_RECORDING_PRESET: %d", r);
    if ((r = (*o)->Realize(o, SL_BOOLEAN_FALSE)) != SL_RESULT_SUCCESS) return fail("Failed to realize device: %d", r);
    if ((r = (*o)->GetInterface(o, SL_IID_RECORD, &gModule.record)) != SL_RESULT_SUCCESS)
        return fail("Failed to get interface for device: %d", r);
    if ((r = (*o)->GetInterface(o, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, &gModule.recorderQueue)) != SL_RESULT_SUCCESS)
        return fail("Failed to get interface for buffer: %d", r);
    if ((r = (*gModule.recorderQueue)->RegisterCallback(gModule.recorderQueue, bqRecorderCallback, &gModule)) != SL_RESULT_SUCCESS)
        return fail("Failed to register callback for buffer: %d", r);
    if ((r = (*gModule.record)->SetRecordState(gModule.record, SL_RECORDSTATE_STOPPED)) != SL_RESULT_SUCCESS)
        return fail("Failed to set record state to SL_RECORDSTATE_STOPPED: %d", r);
    if ((r = (*gModule.recorderQueue)->Clear(gModule.recorderQueue)) != SL_RESULT_SUCCESS)
        return fail("Failed to clear buffer queue: %d", r);
    gModule.captureBuffer = NewBuffer(gModule.captureBufferBytes);
    if (gModule.captureBuffer == nullptr) return fail("Failed to allocate the capture buffer: %d", SL_RESULT_MEMORY_FAILURE);
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Enqueue: %zu bytes", size_t(gModule.captureBufferBytes));
    // The buffer is queued before recording starts, so the recorder has somewhere to write from
    // its first sample.
    if ((r = (*gModule.recorderQueue)->Enqueue(gModule.recorderQueue, gModule.captureBuffer, gModule.captureBufferBytes)) !=
        SL_RESULT_SUCCESS)
        return fail("Failed to enqueue the capture buffer: %d", r);
    if ((r = (*gModule.record)->SetRecordState(gModule.record, SL_RECORDSTATE_RECORDING)) != SL_RESULT_SUCCESS)
        return fail("Failed to set recording state: %d", r);
    // The state change may lag behind the request. The first miss is read again at once; from the
    // second on, each miss is logged and followed by a 1 ms sleep. The loop ends when the recorder
    // reports recording or a read fails.
    for (SLuint32 state = 0, reads = 0;; ++reads) {
        if ((r = (*gModule.record)->GetRecordState(gModule.record, &state)) != SL_RESULT_SUCCESS)
            return fail("Failed to get record state: %d", r);
        if (state == SL_RECORDSTATE_RECORDING) break;
        if (reads > 0) {
            ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Waiting for record state");
            ZelThreadSleep(kMillisecond);
        }
    }
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Capturer started");
    return true;
}

// Runs when the recorder has filled the buffer. The time is taken first, so that the processing
// below does not delay the stamp. The buffer goes back into the queue after the capturer has had
// the samples, because from then on the recorder may overwrite it; queuing it again is also what
// brings the next callback.
void bqRecorderCallback(SLAndroidSimpleBufferQueueItf queue, void *context)
{
    auto *m = static_cast<ZelAudioOpenSL *>(context);
    const ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
    const ZelMediaFormat in16{ZEL_AUDIO_FORMAT_IN16};
    ZelAudioCapturerAddSamples(m->capturer, m->captureBuffer, m->captureBufferBytes / (16 / 8), &in16, now);
    (*queue)->Enqueue(queue, m->captureBuffer, m->captureBufferBytes);
}

// May be called with no recorder, as the destruct function does after an earlier stop; the wait is
// then skipped and DestroyRecorder finds nothing to free. A failed state read ends the wait too,
// so a broken recorder is still destroyed.
void ZelAudioOpenSLStopCapturer(void)
{
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Stopping OpenSL Capturer");
    if (gModule.recorderObject != nullptr && gModule.record != nullptr) {
        (*gModule.record)->SetRecordState(gModule.record, SL_RECORDSTATE_STOPPED);
        for (SLuint32 state = 0;;) {
            if ((*gModule.record)->GetRecordState(gModule.record, &state) != SL_RESULT_SUCCESS || state == SL_RECORDSTATE_STOPPED)
                break;
            ZelThreadSleep(kMillisecond);
        }
    }
    // Destroy returns after the recorder's last callback.
    DestroyRecorder();
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Capturer stopped");
}

ZelBool ZelAudioOpenSLConstructPlaybackDevice(ZelAudioPlaybackDevice *device)
{
    if (!ZelAudioOpenSLCreateInternal()) return false;
    gModule.allocator = gModule.moduleAllocator;
    gModule.playbackDevice = device;
    gModule.playbackBitsPerSample = 16;
    gModule.nextPlaybackBuffer = 1;
    return true;
}

void ZelAudioOpenSLDestructPlaybackDevice(void)
{
    // As with the capturer, the player is destroyed before the pointer its callback uses is
    // cleared.
    ZelAudioOpenSLStopPlaybackDevice();
    gModule.playbackDevice = nullptr;
    ReleaseEngine();
}

// Builds the output mix, then the player that feeds it, and starts with two silent buffers.
// Whatever the device held before, its rate and channel count are set to 16000 Hz mono here.
ZelBool ZelAudioOpenSLStartPlaybackDevice(ZelAudioPlaybackDevice *device)
{
    if (!ZelAudioPlaybackDeviceEqual(device, gModule.playbackDevice)) return false;
    device->numberOfChannels = 1;
    device->sampleRate = 16000;
    const ZelUint32 rate = 16000, channels = 1;
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Starting playback device with %uHz.", unsigned(rate));
    if (!Supported(rate)) return false;
    // 20 ms per buffer: 16000 * 20 / 1000 = 320 samples of 2 bytes, 640 bytes.
    gModule.playbackBufferBytes = (rate * 20 / 1000) * (16 / 8) * channels;
    const SLInterfaceID mixIds[1] = {SL_IID_VOLUME};
    // Volume is optional, so a mix without it is still accepted.
    const SLboolean mixRequired[1] = {SL_BOOLEAN_FALSE};
    SLresult r = (*gModule.engine)->CreateOutputMix(gModule.engine, &gModule.outputMixObject, 1, mixIds, mixRequired);
    if (r != SL_RESULT_SUCCESS) {
        gModule.outputMixObject = nullptr;
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "Failed to create mixer: %d", int(r));
        return false;
    }
    // Captured by reference below, so fail sees the later change to true and stops the player
    // before destroying it.
    bool playing = false;
    const auto fail = [&playing](const char *text, SLresult result) {
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, text, int(result));
        if (playing) (*gModule.play)->SetPlayState(gModule.play, SL_PLAYSTATE_STOPPED);
        DestroyPlayer();
        return false;
    };
    if ((r = (*gModule.outputMixObject)->Realize(gModule.outputMixObject, SL_BOOLEAN_FALSE)) != SL_RESULT_SUCCESS)
        return fail("Failed to realize mixer: %d", r);
    SLDataLocator_AndroidSimpleBufferQueue queue{SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, 2};
    SLDataFormat_PCM pcm = Pcm(rate, channels);
    SLDataSource source{&queue, &pcm};
    SLDataLocator_OutputMix mix{SL_DATALOCATOR_OUTPUTMIX, gModule.outputMixObject};
    SLDataSink sink{&mix, nullptr};
    const SLInterfaceID ids[2] = {SL_IID_ANDROIDSIMPLEBUFFERQUEUE, SL_IID_ANDROIDCONFIGURATION};
    const SLboolean required[2] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
    if ((r = (*gModule.engine)->CreateAudioPlayer(gModule.engine, &gModule.playerObject, &source, &sink, 2, ids, required)) !=
        SL_RESULT_SUCCESS) {
        gModule.playerObject = nullptr;
        return fail("Failed to create player: %d", r);
    }
    SLObjectItf o = gModule.playerObject;
    if ((r = (*o)->GetInterface(o, SL_IID_ANDROIDCONFIGURATION, &gModule.playerConfiguration)) != SL_RESULT_SUCCESS) {
        ZEL_LOG_ERROR(zelAudioOpenSLLogCategory, kFile, "failed to get configuration interface");
        DestroyPlayer();
        return false;
    }
    // The value set is the media stream type, whichever devices are registered.
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Setting SL_ANDROID_KEY_STREAM_TYPE to %s.", "media");
    // Like the recording preset, the stream type has to be set before Realize.
    const SLint32 streamType = SL_ANDROID_STREAM_MEDIA;
    if ((r = (*gModule.playerConfiguration)
                 ->SetConfiguration(gModule.playerConfiguration, SL_ANDROID_KEY_STREAM_TYPE, &streamType, sizeof streamType)) !=
        SL_RESULT_SUCCESS)
        return fail("Failed to set SL_ANDROID_KEY_STREAM_TYPE: %d", r);
    if ((r = (*o)->Realize(o, SL_BOOLEAN_FALSE)) != SL_RESULT_SUCCESS) return fail("Failed to realize player: %d", r);
    if ((r = (*o)->GetInterface(o, SL_IID_PLAY, &gModule.play)) != SL_RESULT_SUCCESS)
        return fail("Failed to get interface for player: %d", r);
    if ((r = (*o)->GetInterface(o, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, &gModule.playerQueue)) != SL_RESULT_SUCCESS)
        return fail("Failed to get interface for buffer queue: %d", r);
    if ((r = (*gModule.playerQueue)->RegisterCallback(gModule.playerQueue, bqPlayerCallback, &gModule)) != SL_RESULT_SUCCESS)
        return fail("Failed to register callback for buffer: %d", r);
    // Playing starts on an empty queue. The callback comes when a queued buffer has been played,
    // so none arrives before both buffers are allocated and queued further down.
    if ((r = (*gModule.play)->SetPlayState(gModule.play, SL_PLAYSTATE_PLAYING)) != SL_RESULT_SUCCESS)
        return fail("Failed to set recording state: %d", r);
    playing = true;
    if ((r = (*gModule.playerQueue)->Clear(gModule.playerQueue)) != SL_RESULT_SUCCESS) return fail("Failed to clear buffer queue: %d", r);
    gModule.playbackBuffer1 = NewBuffer(gModule.playbackBufferBytes);
    gModule.playbackBuffer2 = NewBuffer(gModule.playbackBufferBytes);
    if (gModule.playbackBuffer1 == nullptr || gModule.playbackBuffer2 == nullptr)
        return fail("Failed to allocate the playback buffers: %d", SL_RESULT_MEMORY_FAILURE);
    // Buffer 1 is queued first and so finishes first; it is the one the first callback refills
    // while buffer 2 plays.
    gModule.nextPlaybackBuffer = 1;
    if ((r = (*gModule.playerQueue)->Enqueue(gModule.playerQueue, gModule.playbackBuffer1, gModule.playbackBufferBytes)) !=
            SL_RESULT_SUCCESS ||
        (r = (*gModule.playerQueue)->Enqueue(gModule.playerQueue, gModule.playbackBuffer2, gModule.playbackBufferBytes)) !=
            SL_RESULT_SUCCESS)
        return fail("Failed to enqueue the playback buffers: %d", r);
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Playback device started.");
    return true;
}

// Runs each time a buffer has been played. The samples are fetched as floats and written as 16-bit
// values into the buffer that just finished, which is then queued behind the one now playing. A
// finished buffer brings one callback, so this enqueue keeps the playback going.
void bqPlayerCallback(SLAndroidSimpleBufferQueueItf queue, void *context)
{
    auto *m = static_cast<ZelAudioOpenSL *>(context);
    const ZelUint32 count = m->playbackBufferBytes / (16 / 8);
    const ZelMediaFormat *format = ZelAudioPlaybackDeviceGetFormat(m->playbackDevice);
    if (format->code == ZEL_AUDIO_FORMAT_IN16) {
        ZEL_LOG_ERROR(zelAudioPlaybackDeviceLogCategory, kFile, "device format should never be in16, not getting samples.");
        return;
    }
    // The count test keeps the request within the fixed array below; the usual 320 samples are far
    // under it.
    if (format->code != ZEL_AUDIO_FORMAT_FL32 || count > 8192) return;
    ZelFloat32 floats[8192];
    ZelAudioPlaybackDeviceGetSamples(m->playbackDevice, floats, count);
    ZelUint8 *buffer = m->nextPlaybackBuffer == 1 ? m->playbackBuffer1 : m->playbackBuffer2;
    auto *pcm = reinterpret_cast<ZelInt16 *>(buffer);
    for (ZelUint32 i = 0; i < count; ++i) {
        // 0.5 becomes 16383.5 and is cut to 16383; 1.2 becomes 39320.4 and is held at 32767, and
        // -1.2 at -32768. Without the limits the conversion to 16 bits would be undefined for such
        // values.
        ZelFloat32 v = floats[i] * 32767.0f;
        v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
        pcm[i] = ZelInt16(v);
    }
    (*queue)->Enqueue(queue, buffer, m->playbackBufferBytes);
    m->nextPlaybackBuffer = m->nextPlaybackBuffer == 1 ? 2 : 1;
}

void ZelAudioOpenSLStopPlaybackDevice(void)
{
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Stopping OpenSL Playback");
    DestroyPlayer();
    ZEL_LOG_INFO(zelAudioOpenSLLogCategory, kFile, "Stopped OpenSL Playback");
}

// ---- the capturer's platform half ---------------------------------------------------------

namespace {
// Atomic, so that a change of hooks is seen whole by a thread that loads them. While they are
// null, new capturers use OpenSL.
std::atomic<const ZelAudioCapturerPlatformHooks *> gCapturerHooks{nullptr};
}

// Returns the previous hooks, so that the caller can put them back.
const ZelAudioCapturerPlatformHooks *ZelAudioCapturerPlatformSetHooks_(const ZelAudioCapturerPlatformHooks *hooks)
{
    return gCapturerHooks.exchange(hooks);
}

ZelBool ZelAudioCapturerPlatformInitialize(void) { return ZelAudioOpenSLInitialize(); }
void ZelAudioCapturerPlatformUninitialize(void) { ZelAudioOpenSLUninitialize(); }

// With hooks set, OpenSL is not touched and this function leaves platform as it is. The other
// platform calls read a null platform as a capturer run by hooks, so hooks should stay installed
// until its destruct. The construct hook must be present; the others may be null.
ZelAudioCapturer *ZelAudioCapturerPlatformConstruct(ZelAudioCapturer *capturer)
{
    if (const ZelAudioCapturerPlatformHooks *hooks = gCapturerHooks.load(); hooks != nullptr) return hooks->construct(capturer);
    auto *record = static_cast<ZelAudioCapturer **>(ZelAllocatorAllocate(capturer->allocator, sizeof(ZelAudioCapturer *)));
    if (record == nullptr) return nullptr;
    *record = capturer;
    capturer->deviceNumberOfChannels = 1;
    if (!ZelAudioOpenSLConstructCapturer(capturer)) {
        ZelAllocatorDeallocate(capturer->allocator, record, sizeof(ZelAudioCapturer *));
        return nullptr;
    }
    // Set last, so a failed construct does not leave a pointer to the freed record.
    capturer->platform = record;
    return capturer;
}

void ZelAudioCapturerPlatformDestruct(ZelAudioCapturer *capturer)
{
    if (capturer->platform == nullptr) {
        if (const ZelAudioCapturerPlatformHooks *hooks = gCapturerHooks.load(); hooks != nullptr && hooks->destruct != nullptr)
            hooks->destruct(capturer);
        return;
    }
    // The recorder is stopped before the record is freed; clearing platform afterwards keeps a
    // second destruct from releasing the engine twice.
    ZelAudioOpenSLDestructCapturer();
    ZelAllocatorDeallocate(capturer->allocator, capturer->platform, sizeof(ZelAudioCapturer *));
    capturer->platform = nullptr;
}

ZelBool ZelAudioCapturerPlatformStart(ZelAudioCapturer *capturer)
{
    // A missing start hook counts as a failed start, while a missing stop or destruct hook is
    // simply passed over.
    if (capturer->platform == nullptr) {
        const ZelAudioCapturerPlatformHooks *hooks = gCapturerHooks.load();
        return hooks != nullptr && hooks->start != nullptr && hooks->start(capturer);
    }
    return ZelAudioOpenSLStartCapturer(*static_cast<ZelAudioCapturer **>(capturer->platform));
}

void ZelAudioCapturerPlatformStop(ZelAudioCapturer *capturer)
{
    if (capturer->platform == nullptr) {
        if (const ZelAudioCapturerPlatformHooks *hooks = gCapturerHooks.load(); hooks != nullptr && hooks->stop != nullptr)
            hooks->stop(capturer);
        return;
    }
    ZelAudioOpenSLStopCapturer();
}

// This platform offers no device volume. HasVolume clears the flag when given one; the three
// functions after it leave their output alone, so a caller has to go by the return value.
ZelBool ZelAudioCapturerPlatformHasVolume(ZelAudioCapturer *, ZelBool *flag)
{
    if (flag != nullptr) *flag = false;
    return false;
}
ZelBool ZelAudioCapturerPlatformIsVolumeEnabled(ZelAudioCapturer *, ZelBool *) { return false; }
ZelBool ZelAudioCapturerPlatformGetVolume(ZelAudioCapturer *, ZelUint32 *) { return false; }
ZelBool ZelAudioCapturerPlatformSetVolume(ZelAudioCapturer *, ZelUint32) { return false; }

} // extern "C"
