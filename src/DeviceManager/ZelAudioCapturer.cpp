/*
 * Captures audio from a platform recorder and hands it, processed, to its receivers. Blocks from
 * the recorder are cut into equal frames and put in a ring buffer on the recorder's thread; a
 * capture thread takes them out, runs them through the processing pipeline, adds tones and volume,
 * converts them and calls the receivers. A playback device can be attached so that its frames
 * reach the same pipeline as echo reference. Starts, stops and attachments are serialised by a
 * gate flag, taken before the mutex, while atomic counts show when audio threads have let go.
 */
#include "DeviceManager/ZelAudioCapturer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Audio/Common/ZelAudioUtils.h"
#include "DeviceManager/ZelAudioCapturerPlatform.h"
#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"

// Stays at -1 while no category is registered: Initialize stores the registered number and
// Uninitialize puts -1 back.
ZelInt zelAudioCapturerLogCategory = -1;

namespace {

constexpr const char *kFile = "DeviceManager/ZelAudioCapturer";
// Nanoseconds in a millisecond. Clock readings, sleeps and summed times are in nanoseconds while
// packet intervals arrive in milliseconds, so an interval of 20 is stored in packetIntervalNs as
// 20000000.
constexpr ZelUint64 kMs = 1000000;
constexpr ZelUint64 kTenSeconds = 10000000000ULL;
constexpr ZelUint32 kRingMs = 10000;

using zel::devicemanager::Atomic;

using zel::devicemanager::Id;
using zel::devicemanager::Name;
// The device must exist: where a null one can reach a log line, the caller puts an empty string in
// its place instead of coming here.
const char *DevName(const ZelAudioPlaybackDevice *d) { return ZelStringCStr(ZelAudioPlaybackDeviceGetName(d)); }
const char *DevId(const ZelAudioPlaybackDevice *d) { return ZelStringCStr(ZelAudioPlaybackDeviceGetId(d)); }
const char *OnOff(bool on) { return on ? "on" : "off"; }

// Holds the mutex for a scope, so early returns need no unlock of their own. Start locks by hand
// instead, and there each way out has to unlock.
struct CapturerLocked {
    explicit CapturerLocked(ZelAudioCapturer *c) : m(&c->mutex) { ZelMutexLock(m); }
    ~CapturerLocked() { ZelMutexUnlock(m); }
    ZelMutex *m;
};

// The start/stop gate, taken for the life of the object. Once it is shut, a recorder's call that
// is still under way (it passed the gate before) is waited for: what the gate's holder tears
// down or rebuilds (the ring buffer, the repacketizer) is that call's.
struct Gate {
    // Take the gate before the mutex, because a holder of the gate goes on to lock the mutex. A
    // recorder's call must not take it either: the second wait is for samplesInFlight to reach 0,
    // and such a call itself keeps that count above 0.
    explicit Gate(ZelAudioCapturer *c) : busy(c->startStopBusy)
    {
        // A failed exchange writes the value it found into expected. Without the reset to 0 the
        // second try would compare against 1, match the holder's 1 and enter a gate that is still
        // held.
        for (ZelUint32 expected = 0; !Atomic(busy).compare_exchange_strong(expected, 1); expected = 0) ZelThreadSleep(kMs);
        while (Atomic(c->samplesInFlight).load() != 0) ZelThreadSleep(kMs);
    }
    // The gate does not nest: a method that holds it must not call another that takes it, which is
    // why Release calls StopGated and not Stop.
    ~Gate() { Atomic(busy).store(0); }
    ZelUint32 &busy;
};

// Set and cleared here with the mutex held, so code under the mutex sees one value throughout. The
// audio threads read it without the mutex, hence the atomic access.
bool Running(ZelAudioCapturer *c) { return Atomic(c->running).load(); }

// Monotonic, so a change of the wall clock does not move measured spans. Callers still count an
// end before its start as 0, because the difference is cast to an unsigned type.
ZelInt64 Now() { return ZelTimeGetCurrentMonotonicTime(); }

// The capture road's hold on the capture recordings: a count, since the recorder thread and the
// capture thread both hold it.
// A recorder's call, counted before it looks at the gate: either the gate's holder sees it and
// waits, or the call sees the gate shut and leaves.
struct SamplesInFlight {
    explicit SamplesInFlight(ZelAudioCapturer *c) : n(c->samplesInFlight) { Atomic(n).fetch_add(1); }
    ~SamplesInFlight() { Atomic(n).fetch_sub(1); }
    // A copy would subtract one on destruction without having added one, and a gate holder would
    // then be let through too early.
    SamplesInFlight(const SamplesInFlight &) = delete;
    SamplesInFlight &operator=(const SamplesInFlight &) = delete;
    ZelUint32 &n;
};

// Taken before CaptureRecording is asked, so that whoever clears the active flag and then waits
// for the count cannot miss a write. ProcessAudioFrame locks the mutex while it holds one of
// these, so a wait for this count must not be made with the mutex held while the capture thread
// runs.
struct CaptureUse {
    explicit CaptureUse(ZelAudioCapturer *c) : n(c->captureRecordingsInUse) { Atomic(n).fetch_add(1); }
    ~CaptureUse() { Atomic(n).fetch_sub(1); }
    ZelUint32 &n;
};

bool CaptureRecording(ZelAudioCapturer *c) { return Atomic(c->captureRecordingsActive).load() != 0; }

// Appends one record of 64-bit fields, lowest byte first whatever the processor's own order: 258
// is written as 2, 1 and six zero bytes. The buffer takes 32 bytes, so four fields are the most a
// call may pass.
void WriteRecord(ZelAudioGenericFile *file, std::initializer_list<ZelUint64> fields)
{
    unsigned char bytes[32];
    ZelUint32 n = 0;
    for (ZelUint64 v : fields)
        for (int i = 0; i < 8; ++i) bytes[n++] = static_cast<unsigned char>(v >> (8 * i));
    ZelAudioGenericFileWriteToFile(file, bytes, n);
}

// Everything Start builds after the platform part; each piece is torn down only when built.
struct Built {
    // A flag turns true only when its constructor returned non-null. In Start a failure skips the
    // constructors after it, so their flags stay false and TearDown leaves that memory alone.
    bool ring = false, converter = false, repacketizer = false, input = false, thread = false, output = false,
         processing = false;
};

// Destroys the pieces in the reverse of the order in which Start builds them. The caller stops the
// recorder first, because its blocks go through the repacketizer, the input factory and the ring
// buffer.
void TearDown(ZelAudioCapturer *c, const Built &b)
{
    if (b.processing) ZelAudioProcessingDestruct(&c->processing);
    if (b.output) ZelAudioFrameFactoryDestruct(&c->outputFrameFactory);
    if (b.thread) ZelAudioFrameFactoryDestruct(&c->threadFrameFactory);
    if (b.input) ZelAudioFrameFactoryDestruct(&c->inputFrameFactory);
    if (b.repacketizer) ZelAudioRepacketizerDestruct(&c->repacketizer);
    if (b.converter) ZelAudioFrameConverterDestruct(&c->outputConverter);
    if (b.ring) ZelAudioRingBufferDestruct(&c->ringBuffer);
}

// Sends the three choices to the pipeline one at a time. A refusal is logged and the others are
// still tried, so Start goes on with whatever the pipeline took. Start skips this when the
// pipeline is bypassed.
void ApplyComponents(ZelAudioCapturer *c)
{
    const ZelUint64 set = c->voiceProcessingComponents;
    const bool v = set & ZEL_AUDIO_CAPTURER_VOICE_PROCESSING, s = set & ZEL_AUDIO_CAPTURER_SPECIAL_VOICE_PROCESSING,
               a = set & ZEL_AUDIO_CAPTURER_AUTO_GAIN;
    const auto special = [c, s] {
        if (ZelAudioProcessingSetSpecialVoiceProcessing(&c->processing, s))
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Tesmo special voice processing set to %s for %s (%s)", OnOff(s),
                         Name(c), Id(c));
        else
            ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "Failed to set Tesmo special voice processing %s for %s (%s)",
                            OnOff(s), Name(c), Id(c));
    };
    const auto voice = [c, v] {
        if (ZelAudioProcessingSetVoiceProcessing(&c->processing, v))
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Tesmo voice processing set to %s for %s (%s)", OnOff(v), Name(c),
                         Id(c));
        else
            ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "Failed to set Tesmo voice processing %s for %s (%s)", OnOff(v),
                            Name(c), Id(c));
    };
    // The order keeps the pipeline from holding special voice processing without voice processing,
    // the combination SetVoiceProcessingComponents refuses. When switching off, special goes
    // first; when switching on, voice goes first.
    if (!v) {
        special();
        voice();
    } else {
        voice();
        special();
    }
    if (ZelAudioProcessingSetAutoGain(&c->processing, a))
        ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Tesmo auto gain set to %s for %s (%s)", OnOff(a), Name(c), Id(c));
    else
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "Failed to set Tesmo auto gain %s for %s (%s)", OnOff(a), Name(c), Id(c));
}

// Attaches the echo reference to a running pipeline; false when the pipeline refuses it.
bool AddPlayback(ZelAudioCapturer *c) { return ZelAudioProcessingAddPlayback(&c->processing); }

// Callers hold the gate but not the mutex, which the capture thread takes while it has the
// recordings in use. A failed reopening is only logged, so the capture itself goes on.
void RestartRecordings(ZelAudioCapturer *c)
{
    ZelAudioCapturerStopDebugRecordings(c);
    if (!ZelAudioCapturerStartDebugRecordings(c))
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) unable to start audio debug recordings.", Name(c),
                      Id(c));
}

} // namespace

extern "C" {

// Builds the three strings in turn and, when one fails, destroys those built before it, so a null
// result leaves nothing for the caller to destroy.
ZelAudioCapturerDescription *ZelAudioCapturerDescriptionConstruct(ZelAudioCapturerDescription *d, const char *name,
                                                                  const char *manufacturer, const char *id,
                                                                  ZelUint32 type, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&d->name, name, allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&d->manufacturer, manufacturer, allocator) == nullptr) {
        ZelStringDestruct(&d->name);
        return nullptr;
    }
    if (ZelStringConstructCStr(&d->id, id, allocator) == nullptr) {
        ZelStringDestruct(&d->manufacturer);
        ZelStringDestruct(&d->name);
        return nullptr;
    }
    d->type = type;
    return d;
}

// Rolls back like the constructor above. The target must be unbuilt memory: a live description
// written over here would lose its strings without destroying them.
ZelAudioCapturerDescription *ZelAudioCapturerDescriptionConstructCopy(ZelAudioCapturerDescription *d,
                                                                      const ZelAudioCapturerDescription *other)
{
    if (ZelStringConstructCopy(&d->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&d->manufacturer, &other->manufacturer) == nullptr) {
        ZelStringDestruct(&d->name);
        return nullptr;
    }
    if (ZelStringConstructCopy(&d->id, &other->id) == nullptr) {
        ZelStringDestruct(&d->manufacturer);
        ZelStringDestruct(&d->name);
        return nullptr;
    }
    d->type = other->type;
    return d;
}

// Only for a description whose construction succeeded; a failed one has already destroyed its own
// strings.
void ZelAudioCapturerDescriptionDestruct(ZelAudioCapturerDescription *d)
{
    ZelStringDestruct(&d->id);
    ZelStringDestruct(&d->manufacturer);
    ZelStringDestruct(&d->name);
}

// The category is registered before the platform part is started, and a negative number ends the
// work there. False can therefore come from either step.
ZelBool ZelAudioCapturerInitialize(void)
{
    zelAudioCapturerLogCategory = ZelLogRegisterCategory("ZelAudioCapturer", "Audio Device Capturer Management");
    if (zelAudioCapturerLogCategory < 0) return false;
    return ZelAudioCapturerPlatformInitialize();
}

void ZelAudioCapturerUninitialize(void)
{
    zelAudioCapturerLogCategory = -1;
    ZelAudioCapturerPlatformUninitialize();
}

ZelAudioCapturer *ZelAudioCapturerConstruct(ZelAudioCapturer *c, const ZelAudioCapturerDescription *description,
                                            ZelAllocator *allocator)
{
    // Zeroing first gives flags, counts and pointers a known start: gate open, not running, no
    // receivers, no playback device and no recorder's call under way. What follows sets just the
    // fields whose starting value is not zero.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->allocator = allocator;
    c->packetInterval = 20;
    c->volume = 100;
    c->state = ZEL_AUDIO_CAPTURER_STOPPED;
    // The starting set satisfies the rules of SetVoiceProcessingComponents: 5 is below 8, and 5 &
    // 3 is 1, not 2.
    c->voiceProcessingComponents = 5;
    c->signalType = ZEL_AUDIO_CAPTURER_SIGNAL_VOICE;
    c->processingSampleRate = 16000;
    c->processingNumberOfChannels = 1;
    c->processingFormat.code = ZEL_AUDIO_FORMAT_FL32;
    c->outputSampleRate = 32000;
    c->outputNumberOfChannels = 1;
    c->outputFormat.code = ZEL_AUDIO_FORMAT_FL32;
    c->deviceFormat.code = ZEL_AUDIO_FORMAT_IN16;
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    // Counts the parts built so far; each step runs only when the one before it raised the count.
    // If the tone generator fails, done stays 3, and the lines below destroy manufacturer, id and
    // name in that order, then the mutex.
    int done = 0;
    if (ZelStringConstructCopy(&c->name, &description->name) != nullptr) ++done;
    if (done == 1 && ZelStringConstructCopy(&c->id, &description->id) != nullptr) ++done;
    if (done == 2 && ZelStringConstructCopy(&c->manufacturer, &description->manufacturer) != nullptr) ++done;
    if (done == 3 && ZelAudioToneGeneratorConstruct(&c->toneGenerator, allocator) != nullptr) ++done;
    if (done == 4 && ZelStringConstructDefault(&c->debugDirectory, allocator) != nullptr) ++done;
    // The platform part comes last, so nothing after it can fail and the rollback needs no
    // platform destructor.
    if (done == 5 && ZelAudioCapturerPlatformConstruct(c) != nullptr) ++done;
    if (done == 6) return c;
    if (done > 4) ZelStringDestruct(&c->debugDirectory);
    if (done > 3) ZelAudioToneGeneratorDestruct(&c->toneGenerator);
    if (done > 2) ZelStringDestruct(&c->manufacturer);
    if (done > 1) ZelStringDestruct(&c->id);
    if (done > 0) ZelStringDestruct(&c->name);
    ZelMutexDestruct(&c->mutex);
    return nullptr;
}

// Stopping first ends the capture thread and the recorder, which use the parts destroyed
// afterwards. The mutex goes last because Stop locks it. The caller must see to it that no other
// thread is still inside a method of this capturer.
void ZelAudioCapturerDestruct(ZelAudioCapturer *c)
{
    ZelAudioCapturerStop(c);
    ZelAudioCapturerPlatformDestruct(c);
    ZelMediaFormatDestruct(&c->processingFormat);
    ZelStringDestruct(&c->debugDirectory);
    ZelAudioToneGeneratorDestruct(&c->toneGenerator);
    ZelStringDestruct(&c->manufacturer);
    ZelStringDestruct(&c->id);
    ZelStringDestruct(&c->name);
    ZelMutexDestruct(&c->mutex);
}

// A start of a running capturer: the receiver joins the capture when the output asked for is the
// one it runs with (a receiver already in it changes nothing). Under the mutex.
static ZelBool Share(ZelAudioCapturer *c, ZelUint32 rate, ZelUint32 channels, const ZelMediaFormat *format, ZelUint32 intervalMs,
                     ZelAudioCapturerCallback callback, void *data)
{
    // A receiver is the pair of callback and data, so one function can be registered several times
    // with different data.
    const auto same = [&](const ZelAudioCapturerReceiver &r) { return r.callback == callback && r.data == data; };
    if ((c->callback == callback && c->callbackData == data) || std::any_of(c->shares, c->shares + c->shareCount, same)) return true;
    // Each frame is converted once and that one frame goes to all receivers, so a single output
    // has to suit them. While 32000 Hz mono at 20 ms is running, a request for 48000 Hz is
    // refused.
    if (rate != c->outputSampleRate || channels != c->outputNumberOfChannels || !ZelMediaFormatEqual(format, &c->outputFormat) ||
        intervalMs != c->packetInterval) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                      "Failed to start audio capturer %s (%s): it runs with another output (%u Hz, %u channels, %u ms).", Name(c), Id(c),
                      unsigned(c->outputSampleRate), unsigned(c->outputNumberOfChannels), unsigned(c->packetInterval));
        return false;
    }
    if (callback == nullptr) return true; // nothing to hand frames to
    // The first receiver lives in callback, outside the array, so a capturer serves one receiver
    // more than ZEL_AUDIO_CAPTURER_MAX_SHARES. The array in ProcessAudioFrame that collects the
    // receivers is sized to match.
    if (c->shareCount == ZEL_AUDIO_CAPTURER_MAX_SHARES) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Failed to start audio capturer %s (%s): it has %u receivers already.", Name(c),
                      Id(c), unsigned(1 + c->shareCount));
        return false;
    }
    // The shares are in use only while callback is set. Filling callback first keeps that rule,
    // and ProcessAudioFrame relies on it: it skips the shares when callback is null.
    if (c->callback == nullptr) {
        // Started without a receiver: this one is the first.
        c->callback = callback;
        c->callbackData = data;
        return true;
    }
    c->shares[c->shareCount++] = {callback, data};
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) shared by %u receivers.", Name(c), Id(c), unsigned(1 + c->shareCount));
    return true;
}

// The steps are: check the parameters, mark the capturer running, start the recorder, build the
// parts, start the thread. The gate stays shut until the return, so AddSamples drops blocks that
// arrive during the build and they never meet half-built parts. A failure after the recorder has
// started stops it again and destroys what was built.
ZelBool ZelAudioCapturerStart(ZelAudioCapturer *c, ZelUint32 outputSampleRate, ZelUint32 outputNumberOfChannels,
                              const ZelMediaFormat *format, ZelUint32 packetIntervalMs, ZelAudioCapturerCallback callback,
                              void *callbackData)
{
    Gate gate(c);
    bool bad = false;
    // Only notes the refusal, so a call with several bad values logs each of them before Start
    // returns false. An interval of 30 is refused because 30 % 20 is 10, while 40 passes.
    const auto refuse = [c, &bad](const char *what, ZelUint32 value) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                      "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value %u.", Name(c), Id(c),
                      what, unsigned(value));
        bad = true;
    };
    if (outputSampleRate == 0) refuse("sampling rate", outputSampleRate);
    if (outputNumberOfChannels == 0) refuse("number of channels", outputNumberOfChannels);
    // An interval of 0 would give empty frames that the pipeline cannot take.
    if (packetIntervalMs == 0 || packetIntervalMs % 20 != 0)
        refuse("packet interval - should be an integer multiple of 20ms.", packetIntervalMs);
    if (bad) return false;
    ZelMutexLock(&c->mutex);
    if (c->state == ZEL_AUDIO_CAPTURER_STARTED) {
        const ZelBool shared = Share(c, outputSampleRate, outputNumberOfChannels, format, packetIntervalMs, callback, callbackData);
        ZelMutexUnlock(&c->mutex);
        return shared;
    }
    // Only a capturer that really starts takes the new interval and restarts its statistics.
    c->packetIntervalNs = ZelUint64(packetIntervalMs) * kMs;
    c->callbackBlockedTime = 0;
    c->processedTime = 0;
    c->processingTime = 0;
    c->outputSampleRate = outputSampleRate;
    c->outputNumberOfChannels = outputNumberOfChannels;
    // The stored format is FL32 or IN16: it begins as FL32 and is replaced only after the check
    // below. A format equal to it therefore needs no check.
    if (!ZelMediaFormatEqual(format, &c->outputFormat)) {
        if (format->code != ZEL_AUDIO_FORMAT_FL32 && format->code != ZEL_AUDIO_FORMAT_IN16) {
            char text[8];
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Invalid format: %s for audio capturer: %s",
                          ZelMediaFormatToString(format, text), Name(c));
            c->state = ZEL_AUDIO_CAPTURER_STOPPED;
            ZelMutexUnlock(&c->mutex);
            return false;
        }
        c->outputFormat = *format;
    }
    // Put back at each start, since an earlier start with the signal type "other" may have changed
    // the processing rate further down.
    c->processingSampleRate = 16000;
    c->processingNumberOfChannels = 1;
    c->processingFormat.code = ZEL_AUDIO_FORMAT_FL32;
    c->packetInterval = packetIntervalMs;
    c->callback = callback;
    c->callbackData = callbackData;
    c->elapsedTime = 0;
    // Has to be true before the capture thread exists, because the thread's loop ends as soon as
    // it reads false. The failure path clears it again.
    Atomic(c->running).store(true);
    // The common way out once running is set. It unlocks the mutex, so parts already built must be
    // destroyed before it is called and nothing the mutex protects may be touched after it.
    const auto fail = [c] {
        c->state = ZEL_AUDIO_CAPTURER_STOPPED;
        Atomic(c->running).store(false);
        ZelMutexUnlock(&c->mutex);
        return false;
    };
    // The device's rate and channel count are read only after this step; they describe the input
    // side of the repacketizer.
    if (!ZelAudioCapturerPlatformStart(c)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Failed to start audio capturer %s (%s): OS specific failure.", Name(c),
                      Id(c));
        return fail();
    }
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) relying on Tesmo SDK for voice processing.", Name(c),
                 Id(c));
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) relying on Tesmo SDK for auto gain control.", Name(c),
                 Id(c));
    // With this signal type the pipeline is bypassed and processing follows the device instead of
    // staying at 16000 Hz. Two rates are raised: 22050 becomes 24000 and 44100 becomes 48000. A
    // 32000 Hz device is processed at 32000.
    if (c->signalType == ZEL_AUDIO_CAPTURER_SIGNAL_OTHER) {
        const ZelUint32 r = c->deviceSampleRate;
        c->processingSampleRate = r == 22050 ? 24000 : r == 44100 ? 48000 : r;
    }
    ZelAudioStreamFormat deviceSide, processingSide;
    ZelAudioStreamFormatConstruct(&deviceSide, c->deviceSampleRate, c->deviceNumberOfChannels, &c->deviceFormat);
    ZelAudioStreamFormatConstruct(&processingSide, c->processingSampleRate, c->processingNumberOfChannels, &c->processingFormat);
    // Samples in one frame, counted over all channels: 16000 Hz mono at 20 ms gives 320, and an
    // output of 48000 Hz stereo gives 1920. The product is formed in 64 bits because 48000 * 2 *
    // 60000 would pass the 32-bit range before the division.
    const ZelUint32 n = ZelUint32(ZelUint64(c->processingNumberOfChannels) * c->processingSampleRate * packetIntervalMs / 1000);
    const ZelUint32 nOut = ZelUint32(ZelUint64(outputNumberOfChannels) * outputSampleRate * packetIntervalMs / 1000);
    Built b;
    // Each step runs only while ok is true, and its result goes into both ok and b. When the
    // repacketizer fails, for instance, b has ring and converter set and TearDown destroys those
    // two.
    bool ok = (b.ring = ZelAudioRingBufferConstruct(&c->ringBuffer, c->processingSampleRate, c->processingNumberOfChannels,
                                                    &c->processingFormat, packetIntervalMs, kRingMs, Name(c),
                                                    c->allocator) != nullptr);
    ok = ok && (b.converter = ZelAudioFrameConverterConstruct(&c->outputConverter, &c->outputFormat, outputSampleRate,
                                                              outputNumberOfChannels, c->allocator) != nullptr);
    // The capturer's address is handed over as callback data, so the object must stay where it is
    // while it runs. The repacketizer gets the same n as the input factory, so what it delivers
    // fits a frame from there.
    ok = ok && (b.repacketizer = ZelAudioRepacketizerConstruct(&c->repacketizer, &deviceSide, &processingSide, n,
                                                               ZelAudioCapturerAddSamplesFrameReady, c, Name(c),
                                                               c->allocator) != nullptr);
    ok = ok && (b.input = ZelAudioFrameFactoryConstruct(&c->inputFrameFactory, c->processingSampleRate,
                                                        c->processingNumberOfChannels, &c->processingFormat, n, Name(c),
                                                        c->allocator) != nullptr);
    if (ok && !(b.thread = ZelAudioFrameFactoryConstruct(&c->threadFrameFactory, c->processingSampleRate,
                                                         c->processingNumberOfChannels, &c->processingFormat, n, Name(c),
                                                         c->allocator) != nullptr)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Capturer %s: error building processing frame factory.", Name(c));
        ok = false;
    }
    if (ok && !(b.output = ZelAudioFrameFactoryConstruct(&c->outputFrameFactory, outputSampleRate, outputNumberOfChannels,
                                                         &c->outputFormat, nOut, Name(c), c->allocator) != nullptr)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Capturer %s: error building output frame factory.", Name(c));
        ok = false;
    }
    ok = ok && (b.processing = ZelAudioProcessingConstruct(&c->processing, c->processingSampleRate,
                                                           c->processingNumberOfChannels, &c->processingFormat,
                                                           packetIntervalMs, true, Name(c), c->allocator) != nullptr);
    // Needed only by the repacketizer's constructor. Destroying both before ok is looked at covers
    // success and failure alike.
    ZelAudioStreamFormatDestruct(&deviceSide);
    ZelAudioStreamFormatDestruct(&processingSide);
    if (!ok) {
        // The recorder feeds the road: it stops before the road goes.
        ZelAudioCapturerPlatformStop(c);
        TearDown(c, b);
        return fail();
    }
    // A device registered while the capturer was stopped had no pipeline to join, so it joins
    // here. A refusal is only a warning: the capture goes on, and ProcessPlaybackAudio asks
    // HasPlayback before it hands over a frame.
    if (c->playbackDevice != nullptr && c->signalType == ZEL_AUDIO_CAPTURER_SIGNAL_VOICE) {
        if (AddPlayback(c))
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Added playback processing to audio capturer %s (%s).", Name(c), Id(c));
        else
            ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "unable to add playback to audio capturer %s (%s) processing.",
                            Name(c), Id(c));
    }
    const bool bypass = c->signalType == ZEL_AUDIO_CAPTURER_SIGNAL_OTHER;
    if (ZelAudioProcessingSetBypass(&c->processing, bypass))
        ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio Processing set to %s for %s (%s)", OnOff(!bypass), Name(c), Id(c));
    else
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "Failed to set bypass audio processing state to %s for %s (%s)",
                        OnOff(!bypass), Name(c), Id(c));
    if (!bypass) ApplyComponents(c);
    if (c->debugRecordingEnabled) ZelAudioCapturerStartDebugRecordings(c);
    else ZelAudioCapturerStopDebugRecordings(c);
    // Must be set before the thread starts, or the thread could find it false at its first look
    // and end.
    Atomic(c->threadRunning).store(true);
    bool threadOk = false;
    if (ZelThreadConstruct(&c->thread, "ZelAudioCapturer", ZelThreadGetPriorityMax(), 0, ZelAudioCapturerThread, c) == nullptr) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Failed to construct thread for audio capturer %s (%s).", Name(c), Id(c));
    } else if (!ZelThreadStart(&c->thread)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Failed to start thread for audio capturer %s (%s)", Name(c), Id(c));
        // The thread was constructed but never ran. It is destroyed here because the failure path
        // below does not deal with it.
        ZelThreadDestruct(&c->thread);
    } else {
        threadOk = true;
    }
    if (!threadOk) {
        Atomic(c->threadRunning).store(false);
        ZelAudioCapturerPlatformStop(c);
        ZelAudioCapturerStopDebugRecordings(c);
        TearDown(c, b);
        return fail();
    }
    // Reached only by a complete start. StopGated does nothing in another state, so the failure
    // paths above have to clean up for themselves.
    c->state = ZEL_AUDIO_CAPTURER_STARTED;
    char text[8];
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile,
                 "Audio capturer %s (%s) started with sample rate:  %u(output)/%u(processing)/%u(device), number of channels: "
                 "%u(output)/%u(processing)%u(device), format: %s, packet interval: %u and registered playback device: %s.",
                 Name(c), Id(c), unsigned(outputSampleRate), unsigned(c->processingSampleRate), unsigned(c->deviceSampleRate),
                 unsigned(outputNumberOfChannels), unsigned(c->processingNumberOfChannels), unsigned(c->deviceNumberOfChannels),
                 ZelMediaFormatToString(format, text), unsigned(packetIntervalMs),
                 c->playbackDevice != nullptr ? DevName(c->playbackDevice) : "none");
    // Clears what an earlier run left. This run cannot have counted a drop yet, as the recorder's
    // blocks are turned away until the gate opens.
    c->droppedTime = 0;
    ZelMutexUnlock(&c->mutex);
    return true;
}

// The stop, with the start/stop gate held.
static void StopGated(ZelAudioCapturer *c)
{
    // The mutex is taken in short sections and is free during the join: the capture thread locks
    // it to collect the receivers, so a join with the mutex held could wait for ever. A receiver
    // must not stop the capturer from its callback either, because the capture thread would then
    // join itself.
    bool wasRunning;
    {
        CapturerLocked lock(c);
        if (c->state != ZEL_AUDIO_CAPTURER_STARTED) return;
        c->state = ZEL_AUDIO_CAPTURER_STOPPING;
        wasRunning = Running(c);
        // Clearing this under the mutex also waits out a playback frame: ProcessPlaybackAudio
        // keeps the mutex while it uses the pipeline, and later calls find running false. That is
        // why the pipeline can be destroyed below without the mutex.
        Atomic(c->running).store(false);
    }
    if (Atomic(c->threadRunning).load()) {
        // The thread may first finish its frame or sleep out a packet interval, so the join can
        // take that long.
        Atomic(c->threadRunning).store(false);
        ZelThreadJoin(&c->thread);
        ZelThreadDestruct(&c->thread);
    }
    {
        CapturerLocked lock(c);
        // Cleared after the join, when no delivery can be under way, so the next start begins
        // without receivers of this run.
        c->callback = nullptr;
        c->shareCount = 0;
    }
    if (wasRunning) {
        // The recorder stops before the parts it feeds are destroyed. Calls of AddSamples that
        // began earlier have ended, because the gate waited for them, and new ones leave at the
        // shut gate.
        ZelAudioCapturerPlatformStop(c);
        ZelAudioRingBufferDestruct(&c->ringBuffer);
        ZelAudioFrameConverterDestruct(&c->outputConverter);
        ZelAudioRepacketizerDestruct(&c->repacketizer);
        ZelAudioFrameFactoryDestruct(&c->inputFrameFactory);
        ZelAudioFrameFactoryDestruct(&c->outputFrameFactory);
        ZelAudioFrameFactoryDestruct(&c->threadFrameFactory);
    }
    ZelAudioCapturerStopDebugRecordings(c);
    ZelAudioProcessingDestruct(&c->processing);
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) stopped.", Name(c), Id(c));
    CapturerLocked lock(c);
    c->state = ZEL_AUDIO_CAPTURER_STOPPED;
}

// Ends the capture for all its receivers, where Release takes out one. A capturer that is not
// started is left as it is.
void ZelAudioCapturerStop(ZelAudioCapturer *c)
{
    Gate gate(c);
    StopGated(c);
}

// Under the gate: a start cannot join between the decision that the leaver was the last receiver
// and the stop.
void ZelAudioCapturerRelease(ZelAudioCapturer *c, ZelAudioCapturerCallback callback, void *callbackData)
{
    Gate gate(c);
    {
        CapturerLocked lock(c);
        if (c->state != ZEL_AUDIO_CAPTURER_STARTED) return;
        ZelAudioCapturerReceiver *end = c->shares + c->shareCount;
        ZelAudioCapturerReceiver *found =
            std::find_if(c->shares, end, [&](const ZelAudioCapturerReceiver &r) { return r.callback == callback && r.data == callbackData; });
        const bool first = c->callback == callback && c->callbackData == callbackData;
        if (!first && found == end) return;
        // Suppose A is in callback and the shares are B and C. If A leaves, C moves into callback
        // and B stays; if B leaves, C takes its slot. Either way shareCount goes from 2 to 1, and
        // the order of receivers is not kept.
        if (c->shareCount != 0) {
            // The last share takes the leaver's place; the capture goes on for the others.
            if (first) {
                c->callback = end[-1].callback;
                c->callbackData = end[-1].data;
            } else {
                *found = end[-1];
            }
            --c->shareCount;
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) keeps %u receivers.", Name(c), Id(c),
                         unsigned(1 + c->shareCount));
        } else {
            c->callback = nullptr; // the stop below ends the capture; nothing is handed over meanwhile
        }
    }
    // A frame being handed to the receivers taken before the change ends first.
    while (Atomic(c->delivering).load() != 0) ZelThreadSleep(kMs);
    // The wait above is made without the mutex, which the capture thread may need. After it, that
    // thread no longer holds the leaver's callback or data, so the caller may free them once this
    // returns. A receiver must not release itself from its own callback: delivering would stay 1
    // and the wait would not end.
    bool last;
    {
        CapturerLocked lock(c);
        last = c->callback == nullptr;
    }
    if (last) StopGated(c);
}

// Waits for the gate first, so a start or stop under way is reported by its outcome and not by its
// middle. Code that holds the gate must not call this, as it would wait for itself.
ZelBool ZelAudioCapturerIsStarted(ZelAudioCapturer *c)
{
    while (Atomic(c->startStopBusy).load() != 0) ZelThreadSleep(kMs);
    CapturerLocked lock(c);
    return Running(c);
}

// Refused while running, because Start picks the processing rate, the bypass and the echo
// reference by this type. Choosing "other" also clears the component set; going back to voice
// leaves it at 0 until it is set again.
ZelBool ZelAudioCapturerSetSignalType(ZelAudioCapturer *c, ZelInt32 type)
{
    CapturerLocked lock(c);
    if (Running(c)) {
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                        "Can't set voice processing status for audio capturer %s (%s) while it's currently running.", Name(c), Id(c));
        return false;
    }
    c->signalType = type;
    if (type == ZEL_AUDIO_CAPTURER_SIGNAL_OTHER) c->voiceProcessingComponents = 0;
    return true;
}

ZelInt32 ZelAudioCapturerGetSignalType(const ZelAudioCapturer *c) { return c->signalType; }

// Of the values below 8, 2 and 6 are refused, since 2 & 3 and 6 & 3 are both 2: special voice
// processing without voice processing. 3, 5 and 7 pass. With the signal type "other" even 0 is
// refused. The accepted set takes effect at the next start.
ZelBool ZelAudioCapturerSetVoiceProcessingComponents(ZelAudioCapturer *c, ZelUint64 set)
{
    CapturerLocked lock(c);
    const char *refusal = nullptr;
    if (Running(c))
        refusal = "Can't set voice processing status for audio capturer %s (%s) while it's currently running.";
    else if (set >= 8)
        refusal = "Can't set signal processing for audio capturer %s (%s), invalid input.";
    else if ((set & 3) == 2)
        refusal = "Can't set signal processing for audio capturer %s (%s) for special voice processing to be on voice "
                  "processing also should be on.";
    else if (c->signalType == ZEL_AUDIO_CAPTURER_SIGNAL_OTHER)
        refusal = "Can't set signal processing for audio capturer %s (%s) when the device type is other.";
    if (refusal != nullptr) {
        // The text itself is the format, so each refusal must contain exactly two %s, for the name
        // and the id.
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, refusal, Name(c), Id(c));
        return false;
    }
    c->voiceProcessingComponents = set;
    return true;
}

ZelUint64 ZelAudioCapturerGetVoiceProcessingComponents(const ZelAudioCapturer *c) { return c->voiceProcessingComponents; }

// Stores 150 as 100. The capture thread reads the value without the mutex and applies it to the
// next output it handles, so a change works during a capture. While auto gain is chosen the value
// is kept but not applied.
void ZelAudioCapturerSetVolume(ZelAudioCapturer *c, ZelUint32 percent)
{
    CapturerLocked lock(c);
    Atomic(c->volume).store(percent > 100 ? 100 : percent);
}

ZelUint32 ZelAudioCapturerGetVolume(ZelAudioCapturer *c)
{
    CapturerLocked lock(c);
    return Atomic(c->volume).load();
}

// The four platform volume calls go straight to the platform part and take no lock here. That
// volume is separate from c->volume, which scales samples after processing.
ZelBool ZelAudioCapturerHasPlatformVolume(ZelAudioCapturer *c, ZelBool *flag) { return ZelAudioCapturerPlatformHasVolume(c, flag); }
ZelBool ZelAudioCapturerIsPlatformVolumeEnabled(ZelAudioCapturer *c, ZelBool *flag)
{
    return ZelAudioCapturerPlatformIsVolumeEnabled(c, flag);
}
ZelBool ZelAudioCapturerGetPlatformVolume(ZelAudioCapturer *c, ZelUint32 *percent)
{
    return ZelAudioCapturerPlatformGetVolume(c, percent);
}
ZelBool ZelAudioCapturerSetPlatformVolume(ZelAudioCapturer *c, ZelUint32 percent)
{
    return ZelAudioCapturerPlatformSetVolume(c, percent);
}

// Generated at the processing rate, because ProcessAudioFrame puts the tone into the frame before
// the conversion to the output rate.
void ZelAudioCapturerPlayTone(ZelAudioCapturer *c, char character, ZelUint32 durationMs)
{
    ZelAudioToneGeneratorAddTone(&c->toneGenerator, character, durationMs, c->processingSampleRate);
}

const ZelString *ZelAudioCapturerGetName(const ZelAudioCapturer *c) { return &c->name; }
const ZelString *ZelAudioCapturerGetId(const ZelAudioCapturer *c) { return &c->id; }

// The rate of the frames handed to receivers, which can differ from both the device's rate and the
// processing rate.
ZelUint32 ZelAudioCapturerGetSampleRate(ZelAudioCapturer *c)
{
    CapturerLocked lock(c);
    return c->outputSampleRate;
}

ZelUint32 ZelAudioCapturerGetNumberOfChannels(ZelAudioCapturer *c)
{
    CapturerLocked lock(c);
    return c->outputNumberOfChannels;
}

ZelMediaFormat ZelAudioCapturerGetFormat(const ZelAudioCapturer *c) { return c->outputFormat; }

ZelAudioPlaybackDevice *ZelAudioCapturerGetPlaybackDevice(ZelAudioCapturer *c)
{
    CapturerLocked lock(c);
    return c->playbackDevice;
}

// Two nulls compare equal, one null does not. Otherwise id and name must both match; the
// manufacturer and the settings play no part, so two objects built for one device are equal.
ZelBool ZelAudioCapturerEqual(const ZelAudioCapturer *a, const ZelAudioCapturer *b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name);
}

// ---- the capture road ---------------------------------------------------------------------

ZelBool ZelAudioCapturerAddSamples(ZelAudioCapturer *c, const void *samples, ZelUint32 count, const ZelMediaFormat *,
                                   ZelInt64 timestamp)
{
    // Held until the return, which lets the code below use the repacketizer and the ring buffer
    // without a lock. A block dropped because the gate is shut, the capturer is not running or the
    // device rate is 0 still returns true; false means that the repacketizer refused it.
    SamplesInFlight flight(c);
    if (Atomic(c->startStopBusy).load() > 0) return true;
    const ZelInt64 t0 = Now();
    // count covers all channels, so 1920 samples of 48000 Hz stereo are 1920 / 96000 s, or 20 ms.
    // A rate or channel count of 0 would make the divisions below divide by zero, so such a block
    // is dropped.
    const ZelUint64 perSecond = ZelUint64(c->deviceSampleRate) * c->deviceNumberOfChannels;
    if (perSecond == 0) return true;
    const ZelUint64 expected = ZelUint64(count) * 1000000000ULL / perSecond;
    if (Running(c)) {
        if (c->lastCallbackTime != 0) {
            const ZelUint32 duration = ZelUint32(ZelUint64(count) * 1000 / perSecond);
            // The time since the last call, judged against the length of this block. With 20 ms
            // blocks a gap above 60 ms is logged, and one of 65 ms is reported as a delay of 45
            // ms.
            const ZelInt64 gap = t0 > c->lastCallbackTime ? t0 - c->lastCallbackTime : 0;
            if (ZelUint64(gap) > ZelUint64(duration) * 3 * kMs)
                ZEL_LOG_DEBUG(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) delayed for %lld ms.", Name(c), Id(c),
                              static_cast<long long>((ZelUint64(gap) - ZelUint64(duration) * kMs) / kMs));
            // Measures the device's real rate over windows of more than ten seconds: 480480 mono
            // samples in 10.01 s give 48000. The present block is not yet in the sum; it becomes
            // the first of the next window, which starts at this call.
            const ZelInt64 window = t0 > c->rateWindowStart ? t0 - c->rateWindowStart : 0;
            if (ZelUint64(window) > kTenSeconds) {
                c->measuredSampleRate =
                    ZelUint32(ZelUint64(c->rateWindowSamples) * 1000000000ULL / (ZelUint64(window) * c->deviceNumberOfChannels));
                ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) clock skew %u samples/sec", Name(c), Id(c),
                             unsigned(c->measuredSampleRate));
                c->rateWindowStart = t0;
                c->rateWindowSamples = 0;
            }
        } else {
            // Without an earlier call there is no gap to judge, so only the window is opened.
            c->rateWindowStart = t0;
        }
        c->rateWindowSamples += count;
        c->lastCallbackTime = t0;
        {
            CaptureUse use(c);
            if (CaptureRecording(c)) {
                // Takes the device's samples before any conversion. The 24-byte record beside them
                // keeps the count, the recorder's time stamp and the time of arrival.
                ZelAudioRecordingInsertSamples(&c->capture_0_device, samples, count);
                WriteRecord(&c->deviceInputInfoWriter, {ZelUint64(count), ZelUint64(timestamp), ZelUint64(t0)});
            }
        }
        // The next frame begins with samples still pending from earlier blocks, so its time stamp
        // lies before that of this block. At 48000 Hz mono one sample counts as 20833 ns, and 480
        // pending samples move it back by 9999840 ns. It has to be set before InputData, because
        // the frame callback stamps frames with it.
        const ZelUint64 pending = ZelAudioRepacketizerGetFillLevel(&c->repacketizer);
        c->nextTimestamp = timestamp - ZelInt64(pending * (1000000000ULL / perSecond));
        if (!ZelAudioRepacketizerInputData(&c->repacketizer, samples, count)) return false;
    }
    // Warns when the call lasted longer than the audio it brought: 20 ms of samples handled in 23
    // ms are reported as 3000 microseconds.
    const ZelInt64 end = Now();
    const ZelUint64 took = end > t0 ? ZelUint64(end - t0) : 0;
    if (took > expected)
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                        "Capturer %s: callback took longer than the amount of samples indicated by %i microseconds.", Name(c),
                        int((took - expected) / 1000));
    return true;
}

void ZelAudioCapturerAddSamplesFrameReady(ZelAudioRepacketizer *, const void *samples, ZelUint32 count, void *data)
{
    // Stamps one frame and puts it in the ring buffer, where the capture thread finds it. One
    // block can complete several frames, so the times move on by an interval per frame here and
    // not per block in AddSamples.
    auto *c = static_cast<ZelAudioCapturer *>(data);
    ZelAudioFrame *made = ZelAudioFrameFactoryGetFrame(&c->inputFrameFactory);
    ZelAudioFrame frame;
    // Remembers that the local frame was really constructed; only then may the failure path
    // destroy it.
    bool held = made != nullptr && ZelAudioFrameConstructCopy(&frame, made) != nullptr;
    ZelBool full = false;
    const bool ok = held && ZelAudioFrameCopySamples(&frame, samples, count, &c->processingFormat) &&
                    ZelMediaFrameSetTimes(&frame.base, ZelInt64(c->elapsedTime), c->nextTimestamp) &&
                    ZelAudioFrameSetSpeechDetected(&frame, false) &&
                    ZelAudioRingBufferInsertAudioFrame(&c->ringBuffer, &frame, &full);
    if (!ok) {
        if (held) ZelAudioFrameDestruct(&frame);
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                        "Audio Capturer %s: something went wrong in preparing/sending data to the processing thread.", Name(c));
        return;
    }
    // A full ring costs this frame's interval. Losses are summed so that a long stall does not log
    // each frame: with 20 ms packets, 500 lost frames make one ten-second message, and the next
    // frame that fits reports the remainder.
    if (full) {
        c->droppedTime += c->packetIntervalNs;
        if (c->droppedTime >= kTenSeconds) {
            ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                            "Audio Capturer %s: ring buffer is full dropped the last 10000ms of captured audio.", Name(c));
            c->droppedTime -= kTenSeconds;
        }
    } else if (c->droppedTime > 0) {
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                        "Audio capturer %s: ring buffer was full, dropped the last %ums of captured audio.", Name(c),
                        unsigned(c->droppedTime / kMs));
        c->droppedTime = 0;
    }
    // Also moved on after a dropped frame, so the loss shows as a gap in the times of later
    // frames.
    c->nextTimestamp += ZelInt64(c->packetIntervalNs);
    c->elapsedTime += c->packetIntervalNs;
    ZelAudioFrameDestruct(&frame);
}

ZelInt32 ZelAudioCapturerThread(ZelThread *, void *data)
{
    auto *c = static_cast<ZelAudioCapturer *>(data);
    c->callbackBlockedTime = 0;
    // Either flag ends the loop, and frames still in the ring buffer are then left unprocessed.
    while (Atomic(c->threadRunning).load() && Running(c)) {
        ZelAudioFrame *made = ZelAudioFrameFactoryGetFrame(&c->threadFrameFactory);
        // Built anew each round and destroyed at its end. After a failed build there is nothing to
        // destroy, so that path sleeps and skips the rest of the round.
        ZelAudioFrame frame;
        if (made == nullptr || ZelAudioFrameConstructCopy(&frame, made) == nullptr) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Capturer %s: can't construct copy frame factory frame!!!.", Name(c));
            ZelThreadSleep(ZelTime(c->packetIntervalNs));
            continue;
        }
        ZelBool empty = false;
        if (!ZelAudioRingBufferGetAudioFrame(&c->ringBuffer, &frame, &empty)) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s: unable to fill frame from ring buffer.", Name(c));
        } else if (empty) {
            ZelThreadSleep(ZelTime(c->packetIntervalNs));
        } else {
            const ZelInt64 t0 = Now();
            ZelAudioCapturerProcessAudioFrame(c, &frame);
            const ZelInt64 t1 = Now();
            // Includes the receivers' callbacks, which run inside ProcessAudioFrame.
            c->processingTime += t1 > t0 ? ZelUint64(t1 - t0) : 0;
            // Reports after each ten seconds of processed audio, which is 500 outputs with 20 ms
            // packets, and then starts the three sums again.
            if (c->processedTime >= kTenSeconds) {
                if (c->callbackBlockedTime != 0)
                    ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                                    "Audio capturer %s: processed and pushed %ums data in %ums, sample callback blocked %ums.",
                                    Name(c), unsigned(c->processedTime / kMs), unsigned(c->processingTime / kMs),
                                    unsigned(c->callbackBlockedTime / kMs));
                else
                    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s: processed and pushed %ums data in %ums.",
                                 Name(c), unsigned(c->processedTime / kMs), unsigned(c->processingTime / kMs));
                c->processedTime = 0;
                c->processingTime = 0;
                c->callbackBlockedTime = 0;
            }
            // With more frames waiting the loop goes straight on and catches up. With none it
            // sleeps one packet interval, the length of audio the next frame needs.
            if (ZelAudioRingBufferIsEmpty(&c->ringBuffer)) ZelThreadSleep(ZelTime(c->packetIntervalNs));
        }
        ZelAudioFrameDestruct(&frame);
    }
    return 0;
}

// Runs on the capture thread. The frame serves as input and output: the pipeline writes its result
// back into it, so the caller's samples are gone afterwards. A pipeline failure is logged and ends
// the work on this frame.
void ZelAudioCapturerProcessAudioFrame(ZelAudioCapturer *c, ZelAudioFrame *frame)
{
    // Counts the samples of all channels; n / cp is the count per channel, so 640 samples of
    // stereo are 320 per channel.
    const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(frame);
    const ZelUint32 cp = c->processingNumberOfChannels;
    {
        CaptureUse use(c);
        if (CaptureRecording(c)) {
            // The leading 0 marks a capture frame; ProcessPlaybackAudio writes 1 for a playback
            // frame into the same file, with the remaining three fields in the same order.
            WriteRecord(&c->syncInfoWriter, {0, ZelUint64(n / cp), ZelUint64(ZelMediaFrameGetTimestamp(&frame->base)),
                                             ZelUint64(Now())});
            if (!ZelAudioRecordingInsertAudioFrame(&c->capture_1_input, frame))
                ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                                "Audio capturer %s (%s) trouble inserting audio frame into recording for capturer", Name(c), Id(c));
        }
        if (!ZelAudioProcessingInputCaptureData(&c->processing, frame)) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Capturer %s: unable to input capture data to processing.", Name(c));
            return;
        }
    }
    ZelBool hasOutput = false;
    if (!ZelAudioProcessingProcessCaptureData(&c->processing, frame, &hasOutput)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Capturer %s: unable to output capture data from processing.", Name(c));
        return;
    }
    // The pipeline decides how many outputs an input yields, so results are taken until it reports
    // none. Tone, volume, energy and delivery are done for each output.
    while (hasOutput) {
        auto *samples = static_cast<ZelFloat32 *>(ZelAudioFrameGetData(frame));
        // The tone goes in after the pipeline, so voice processing and auto gain do not act on it,
        // but before the volume, which scales it too. If the generator fails, the frame is still
        // delivered.
        if (ZelAudioToneGeneratorIsPlaying(&c->toneGenerator) &&
            !ZelAudioToneGeneratorGetSamples(&c->toneGenerator, samples, n / cp, c->processingSampleRate, cp)) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) can't get tones from the tone generator.",
                          Name(c), Id(c));
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) Unable to add tone to samples.", Name(c), Id(c));
        }
        {
            CaptureUse use(c);
            if (CaptureRecording(c) && !ZelAudioRecordingInsertAudioFrame(&c->capture_4_tone, frame))
                ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                                "Audio capturer %s (%s) trouble inserting audio frame into recording for capturer", Name(c), Id(c));
            // 100 leaves the samples as they are and 50 halves them. With auto gain chosen the
            // level is left to the pipeline.
            const ZelUint32 volume = Atomic(c->volume).load();
            if (volume != 100 && (c->voiceProcessingComponents & ZEL_AUDIO_CAPTURER_AUTO_GAIN) == 0)
                ZelAudioVolumeScaleFloat(samples, ZelFloat32(volume) / 100.0f, n);
            // Measured after tone and volume, so it describes what the receivers get. A value of
            // -40 is logged as -40 dBFS and 56 dB.
            const ZelInt energy = ZelAudioVolumeGetVolumeFloat(samples, n, cp, true);
            ZEL_LOG_DEBUG(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): Energy: \t%d(dBFS) \t %d(dB) \tSpeech: \t%s",
                          Name(c), Id(c), int(energy), int(energy + 96), "true");
            ZelAudioFrameSetEnergy(frame, energy);
            // The receivers as they stand now (those of a shared capture change while it runs).
            ZelAudioCapturerReceiver to[1 + ZEL_AUDIO_CAPTURER_MAX_SHARES];
            ZelUint32 receivers = 0;
            {
                // The receivers are copied and delivering is raised in one locked section. Release
                // changes the list under the same mutex and then waits for 0, so either it sees
                // this delivery and waits, or the copy already lacks the leaver.
                CapturerLocked lock(c);
                if (c->callback != nullptr) to[receivers++] = {c->callback, c->callbackData};
                for (ZelUint32 i = 0; receivers != 0 && i < c->shareCount; ++i) to[receivers++] = c->shares[i];
                Atomic(c->delivering).store(receivers != 0);
            }
            if (receivers != 0) {
                ZelAudioFrame *made = ZelAudioFrameFactoryGetFrame(&c->outputFrameFactory);
                ZelAudioFrame out;
                if (made == nullptr || ZelAudioFrameConstructCopy(&out, made) == nullptr) {
                    ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s: unable to construct copy callback audio frame",
                                  Name(c));
                } else {
                    if (!ZelAudioFrameConverterConvertFrame(&c->outputConverter, &out, frame)) {
                        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): problem converting audio frame.",
                                      Name(c), Id(c));
                    } else {
                        const ZelInt64 t0 = Now();
                        // Called without the mutex, one after another and with the same frame, so
                        // a slow receiver holds up those behind it as well as the next frame.
                        for (ZelUint32 i = 0; i < receivers; ++i) to[i].callback(c, &out, to[i].data);
                        const ZelInt64 t1 = Now();
                        const ZelUint64 d = t1 > t0 ? ZelUint64(t1 - t0) : 0;
                        // Only time beyond one packet interval counts as blocked: with 20 ms
                        // packets, callbacks that take 35 ms together add 15 ms.
                        if (d > c->packetIntervalNs) c->callbackBlockedTime += d - c->packetIntervalNs;
                    }
                    ZelAudioFrameDestruct(&out);
                }
            }
            // Reached on the failure paths above as well. If delivering stayed raised, Release
            // would wait for ever.
            Atomic(c->delivering).store(0);
        }
        c->processedTime += c->packetIntervalNs;
        if (!ZelAudioProcessingProcessCaptureData(&c->processing, frame, &hasOutput)) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Capturer %s: unable to output capture data from processing.", Name(c));
            return;
        }
    }
}

// ---- the echo reference -------------------------------------------------------------------

ZelBool ZelAudioCapturerRegisterPlaybackDevice(ZelAudioCapturer *c, ZelAudioPlaybackDevice *device)
{
    {
        // Settles the plain cases before the device is called: the same device again is a success,
        // while another device or null is refused.
        Gate gate(c);
        CapturerLocked lock(c);
        if (c->playbackDevice != nullptr) {
            if (ZelAudioPlaybackDeviceEqual(c->playbackDevice, device)) {
                ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio playback %s (%s) already registered with audio capturer %s (%s).",
                             DevName(device), DevId(device), Name(c), Id(c));
                return true;
            }
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                          "Audio capturer %s (%s) already has audio playback %s (%s) registered to it, unregister it first before "
                          "registering a new audio playback.",
                          Name(c), Id(c), DevName(c->playbackDevice), DevId(c->playbackDevice));
            return false;
        }
        if (device == nullptr) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): registering a null playback device is not permitted",
                          Name(c), Id(c));
            return false;
        }
    }
    // The device is called only outside the gate and the mutex: it calls this capturer under its own mutex.
    const ZelUint32 rate = ZelAudioPlaybackDeviceGetSampleRate(device);
    const ZelUint32 channels = ZelAudioPlaybackDeviceGetNumberOfChannels(device);
    const auto failed = [c, device] {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio playback %s (%s) wasn't successfully registered to audio capturer %s (%s).",
                      DevName(device), DevId(device), Name(c), Id(c));
        return false;
    };
    if (!ZelAudioPlaybackDeviceRegisterCallbacks(device, ZelAudioCapturerPlaybackFrameCallback, ZelAudioCapturerPlaybackStateCallback, c))
        return failed();
    bool attached = false;
    {
        // The gate was open while the device was called, so the state is looked at again. Of two
        // registrations running at once, the first to get here wins and the other takes its
        // callbacks back below.
        Gate gate(c);
        {
            CapturerLocked lock(c);
            if (c->playbackDevice != nullptr) {
                // Another registration came first.
                ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                              "Audio capturer %s (%s) already has audio playback %s (%s) registered to it, unregister it first before "
                              "registering a new audio playback.",
                              Name(c), Id(c), DevName(c->playbackDevice), DevId(c->playbackDevice));
            } else if (Running(c) && c->signalType == ZEL_AUDIO_CAPTURER_SIGNAL_VOICE && !AddPlayback(c)) {
                ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): unable to add playback.", Name(c), Id(c));
            } else {
                // Stored only after a running voice pipeline has accepted the reference. When the
                // capturer is stopped nothing is asked, and Start attaches the device it finds in
                // this field.
                c->playbackDevice = device;
                c->playbackSampleRate = rate;
                c->playbackNumberOfChannels = channels;
                attached = true;
            }
        }
        if (attached) {
            if (Running(c) && CaptureRecording(c)) RestartRecordings(c);
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio playback %s (%s) is registered to audio capturer %s (%s).",
                         DevName(device), DevId(device), Name(c), Id(c));
            return true;
        }
    }
    // The device never calls a capturer that is not registered with it.
    ZelAudioPlaybackDeviceUnregisterCallbacks(device, ZelAudioCapturerPlaybackFrameCallback, ZelAudioCapturerPlaybackStateCallback, c);
    return failed();
}

ZelBool ZelAudioCapturerUnregisterPlaybackDevice(ZelAudioCapturer *c, ZelAudioPlaybackDevice *device)
{
    // Keeps the device found in the first section, to be compared again after the gate has been
    // open.
    ZelAudioPlaybackDevice *registered;
    {
        Gate gate(c);
        CapturerLocked lock(c);
        registered = c->playbackDevice;
        if (registered == nullptr) {
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "No audio playback is registered to audio capturer %s (%s).", Name(c), Id(c));
            return false;
        }
        if (!ZelAudioPlaybackDeviceEqual(device, registered)) {
            ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile,
                            "Unable to unregister audio playback %s (%s) from audio capturer %s (%s).  Currently registered audio "
                            "playback device is %s (%s).",
                            device != nullptr ? DevName(device) : "", device != nullptr ? DevId(device) : "", Name(c), Id(c),
                            DevName(registered), DevId(registered));
            return false;
        }
    }
    // Outside the gate: once this returns, no frame or state callback of the device runs here.
    ZelAudioPlaybackDeviceUnregisterCallbacks(registered, ZelAudioCapturerPlaybackFrameCallback, ZelAudioCapturerPlaybackStateCallback,
                                              c);
    // The gate could not stay shut during the call above: the device's state callbacks take it,
    // and waiting for them while holding it would never end.
    Gate gate(c);
    {
        CapturerLocked lock(c);
        if (c->playbackDevice != registered) return false; // another unregistration finished first
        if (Running(c) && c->signalType == ZEL_AUDIO_CAPTURER_SIGNAL_VOICE) ZelAudioProcessingRemovePlayback(&c->processing);
    }
    if (Running(c) && CaptureRecording(c)) {
        // The recordings are closed while the device is still attached and reopened once the field
        // is null. The mutex is held just for the field, not for the closing or opening.
        ZelAudioCapturerStopDebugRecordings(c);
        {
            CapturerLocked lock(c);
            c->playbackDevice = nullptr;
        }
        if (!ZelAudioCapturerStartDebugRecordings(c))
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) unable to start audio debug recordings.", Name(c),
                          Id(c));
    }
    CapturerLocked lock(c);
    // Covers the case without recordings; after the branch above it changes nothing.
    c->playbackDevice = nullptr;
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio playback device %s (%s) is unregistered from audio capturer %s (%s).",
                 DevName(registered), DevId(registered), Name(c), Id(c));
    return true;
}

namespace {

// Checks the association under the mutex, with the notifications' two errors.
bool Associated(ZelAudioCapturer *c, ZelAudioPlaybackDevice *device)
{
    if (c->playbackDevice == nullptr) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "No audio playback is registered to audio capturer %s (%s).", Name(c), Id(c));
        return false;
    }
    if (device == nullptr || !ZelAudioPlaybackDeviceEqual(device, c->playbackDevice)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                      "Audio playback %s (%s) is not currently registered to audio capturer %s (%s). Audio playback %s (%s) is the "
                      "currently registered audio playback.",
                      device != nullptr ? DevName(device) : "", device != nullptr ? DevId(device) : "", Name(c), Id(c),
                      DevName(c->playbackDevice), DevId(c->playbackDevice));
        return false;
    }
    return true;
}

} // namespace

ZelBool ZelAudioCapturerNotifyPlaybackDeviceStart(ZelAudioCapturer *c, ZelAudioPlaybackDevice *device)
{
    // The gate keeps the pipeline and the recordings from being destroyed between the check and
    // their use. A capturer that is not running still answers true for its own device, since Start
    // attaches that device itself.
    Gate gate(c);
    bool wasRunning, ok;
    {
        CapturerLocked lock(c);
        wasRunning = Running(c);
        ok = Associated(c, device);
        if (wasRunning) ZelAudioProcessingPlaybackStarted(&c->processing);
    }
    if (!ok) return false;
    if (!wasRunning) {
        ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) not started yet.", Name(c), Id(c));
        return true;
    }
    if (ZelAudioCapturerIsDebugRecordingEnabled(c)) RestartRecordings(c);
    return true;
}

void ZelAudioCapturerNotifyPlaybackDeviceStop(ZelAudioCapturer *c, ZelAudioPlaybackDevice *device)
{
    Gate gate(c);
    bool running;
    {
        CapturerLocked lock(c);
        if (!Associated(c, device)) return;
        running = Running(c);
        if (running) ZelAudioProcessingPlaybackStopped(&c->processing);
    }
    // Done after the mutex is released; the gate alone keeps the capturer from stopping meanwhile.
    if (running && CaptureRecording(c)) RestartRecordings(c);
}

ZelBool ZelAudioCapturerProcessPlaybackAudio(ZelAudioCapturer *c, ZelAudioPlaybackDevice *device, const ZelAudioFrame *frame)
{
    // Playback does not wait at the gate: a frame that comes during a start or stop is dropped and
    // reported as success.
    if (Atomic(c->startStopBusy).load() > 0) {
        ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile,
                     "Audio captuer %s (%s) is starting or stopping, not processing any audio from from audio playback device %s (%s)",
                     Name(c), Id(c), device != nullptr ? DevName(device) : "", device != nullptr ? DevId(device) : "");
        return true;
    }
    // Held to the end of the call. StopGated needs this mutex to clear running, so the pipeline
    // cannot be destroyed while the frame is in it.
    CapturerLocked lock(c);
    if (!Running(c)) return true;
    if (device == nullptr) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): Pointer to playback device pushing audio is NULL.",
                      Name(c), Id(c));
        return false;
    }
    if (c->playbackDevice == nullptr) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): No associated playback device registered with capturer.",
                      Name(c), Id(c));
        return false;
    }
    if (!ZelAudioPlaybackDeviceEqual(device, c->playbackDevice)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                      "Audio capturer %s (%s): Input playback device %s (%s) is not the associated playback device %s (%s) registered "
                      "with the capturer.",
                      Name(c), Id(c), DevName(device), DevId(device), DevName(c->playbackDevice), DevId(c->playbackDevice));
        return false;
    }
    // Raised before the active flag is read, in the order SamplesInFlight uses with the gate:
    // whoever clears the flag and then waits for 0 cannot miss a write.
    Atomic(c->playbackRecordingInUse).store(1);
    if (Atomic(c->playbackRecordingActive).load() != 0) {
        // A frame that reports no channels is recorded with a count of 0 instead of being divided
        // by zero.
        const ZelUint32 channels = ZelAudioFrameGetNumberOfChannels(frame);
        WriteRecord(&c->syncInfoWriter, {1, ZelUint64(channels ? ZelAudioFrameGetNumberOfSamples(frame) / channels : 0),
                                         ZelUint64(ZelMediaFrameGetTimestamp(&frame->base)), ZelUint64(Now())});
        if (!ZelAudioRecordingInsertAudioFrame(&c->playback_0_input, frame))
            ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): Unable to insert audio frame into recording.",
                            Name(c), Id(c));
    }
    Atomic(c->playbackRecordingInUse).store(0);
    // Trouble with the recording does not fail the call; the result turns false only when the
    // pipeline refuses the frame.
    bool result = true;
    // Where the pipeline refused the reference at Start the capturer runs on without it (Start
    // said so): the speaker's blocks stop here.
    if ((c->voiceProcessingComponents & ZEL_AUDIO_CAPTURER_VOICE_PROCESSING) != 0 && ZelAudioProcessingHasPlayback(&c->processing) &&
        !ZelAudioProcessingProcessPlaybackData(&c->processing, frame)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile,
                      "Audio capturer %s (%s): failed to process playback data, echo cancellation might not work.", Name(c), Id(c));
        result = false;
    }
    return result;
}

// The last argument is the capturer given at registration. The result is dropped because the
// callback returns nothing; failures have been logged by then.
void ZelAudioCapturerPlaybackFrameCallback(ZelAudioPlaybackDevice *device, const ZelAudioFrame *frame, void *capturer)
{
    ZelAudioCapturerProcessPlaybackAudio(static_cast<ZelAudioCapturer *>(capturer), device, frame);
}

// 0 is taken as a start and 1 as a stop, and other states are ignored. Both handlers take the
// gate, so the device must not be made to report a state by a thread that holds it.
void ZelAudioCapturerPlaybackStateCallback(ZelAudioPlaybackDevice *device, ZelInt state, void *capturer)
{
    auto *c = static_cast<ZelAudioCapturer *>(capturer);
    if (state == 0) ZelAudioCapturerNotifyPlaybackDeviceStart(c, device);
    else if (state == 1) ZelAudioCapturerNotifyPlaybackDeviceStop(c, device);
}

} // extern "C"
