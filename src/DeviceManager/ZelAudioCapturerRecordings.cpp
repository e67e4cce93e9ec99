// The capturer's debug recordings: every stage of the capture road and the echo reference as WAV
// files, and the timing files beside them, one set per start with the starting thread's unique id.
#include <atomic>
#include <cstring>
#include <string>

#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelDeviceManagerInternal.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelThread.h"
#include "Utils/ZelUtils.h"

namespace {

// Log lines from here carry the capturer's name, not that of this source file.
constexpr const char *kFile = "DeviceManager/ZelAudioCapturer";
// 4 MiB for the processing info writer; the sync and device input info writers get 4 KiB each.
constexpr ZelUint32 kProcessingInfoBytes = 4194304;
constexpr ZelUint32 kInfoBytes = 4096;
// Pause between two looks at a busy flag, in the unit ZelThreadSleep takes.
constexpr ZelTime kSpin = 10;

using zel::devicemanager::Atomic;

using zel::devicemanager::Id;
using zel::devicemanager::Name;

// Takes a flag used as a lock. The exchange returns the old value: 0 means it was free and is now
// ours, 1 means another holder has it and writing 1 again changed nothing. Storing 0 releases it.
// It is not recursive: a thread that takes it twice waits forever.
void TakeFlag(ZelUint8 &flag)
{
    while (Atomic(flag).exchange(1) != 0) ZelThreadSleep(kSpin);
}
// Only watches the flag and does not take it, so the caller must first make sure that no new use
// can begin.
void WaitClear(ZelUint8 &flag)
{
    while (Atomic(flag).load() != 0) ZelThreadSleep(kSpin);
}

// What one StartDebugRecordings built, undone in reverse on failure.
enum Step {
    // The values follow the order of construction, and Undo compares them with >=. A new step must
    // therefore get its place here, in Undo and in ZelAudioCapturerStartDebugRecordings alike.
    kNone,
    kDevice,
    kInput,
    kAec,
    kAgc,
    kProcessingFile,
    kProcessingWriter,
    kOutputs,
    kTone,
    kPlayback,
    kSyncFile,
    kSyncWriter,
    kInputFile,
    kInputWriter,
};

// Releases everything up to and including the step done. With done = kAgc, for example, the four
// recordings agc, aec, input and device are destructed and nothing else is touched. Each writer
// goes before the file it writes to.
void Undo(ZelAudioCapturer *c, int done, bool playback)
{
    if (done >= kInputWriter) ZelAudioGenericFileDestruct(&c->deviceInputInfoWriter);
    if (done >= kInputFile) ZelFileDestruct(&c->deviceInputInfoFile);
    if (done >= kSyncWriter) ZelAudioGenericFileDestruct(&c->syncInfoWriter);
    if (done >= kSyncFile) ZelFileDestruct(&c->syncInfoFile);
    // kPlayback is also reached when no playback recording was made, so the step alone does not
    // tell whether there is one to destruct.
    if (done >= kPlayback && playback) ZelAudioRecordingDestruct(&c->playback_0_input);
    if (done >= kTone) ZelAudioRecordingDestruct(&c->capture_4_tone);
    // The processing module was given pointers to the aec and agc recordings and the info writer,
    // so it must let go of them before they are destructed below.
    if (done >= kOutputs) ZelAudioProcessingClearDebugOutputs(&c->processing);
    if (done >= kProcessingWriter) ZelAudioGenericFileDestruct(&c->processingInfoWriter);
    if (done >= kProcessingFile) ZelFileDestruct(&c->processingInfoFile);
    if (done >= kAgc) ZelAudioRecordingDestruct(&c->capture_3_agc);
    if (done >= kAec) ZelAudioRecordingDestruct(&c->capture_2_aec);
    if (done >= kInput) ZelAudioRecordingDestruct(&c->capture_1_input);
    if (done >= kDevice) ZelAudioRecordingDestruct(&c->capture_0_device);
}

// Writes the length as four bytes, lowest first, then the text without a terminating zero. A
// length of 300 (0x12C) becomes 2C 01 00 00.
void AppendText(std::string &out, const char *text, ZelSizeT length)
{
    const ZelUint32 n = ZelUint32(length);
    for (int i = 0; i < 4; ++i) out.push_back(char((n >> (8 * i)) & 0xFF));
    out.append(text, length);
}

// The device-info file: five length-prefixed texts; false when it cannot be built or written.
bool WriteDeviceInfo(ZelAudioCapturer *c, const std::string &path, const char *playbackName)
{
    ZelString version, osName, osVersion;
    ZelStringConstructDefault(&version, c->allocator);
    ZelStringConstructDefault(&osName, c->allocator);
    ZelStringConstructDefault(&osVersion, c->allocator);
    const ZelVersion v = ZelVersionGet();
    // The system's version (on Android from the Java side); without one it is written as an empty text.
    bool ok = ZelVersionToString(&v, &version) != nullptr && ZelOsGetName(&osName) != nullptr;
    if (ok && ZelOsGetVersion(&osVersion) == nullptr) ok = ZelStringAssignCStr(&osVersion, "") != nullptr;
    if (ok) {
        std::string bytes;
        // The texts carry no labels, so a reader knows them by their order alone: capturer,
        // playback device, version, system name, system version.
        AppendText(bytes, Name(c), ZelStringLength(&c->name));
        // Without a playback device an empty text is written, four zero bytes, so that the later
        // texts keep their places.
        AppendText(bytes, playbackName != nullptr ? playbackName : "", playbackName != nullptr ? std::strlen(playbackName) : 0);
        AppendText(bytes, ZelStringCStr(&version), ZelStringLength(&version));
        AppendText(bytes, ZelStringCStr(&osName), ZelStringLength(&osName));
        AppendText(bytes, ZelStringCStr(&osVersion), ZelStringLength(&osVersion));
        ZelFile file;
        ok = ZelFileConstruct(&file, path.c_str(), ZEL_FILE_MODE_WRITE | ZEL_FILE_MODE_BINARY) != nullptr;
        if (ok) {
            // A short write counts as failure.
            ok = ZelFileWrite(&file, bytes.data(), bytes.size()) == bytes.size();
            // The close stands first in the expression so that it runs even after a failed write;
            // its own failure also makes the result false.
            ok = ZelFileClose(&file) && ok;
            ZelFileDestruct(&file);
        }
    }
    ZelStringDestruct(&osVersion);
    ZelStringDestruct(&osName);
    ZelStringDestruct(&version);
    return ok;
}

} // namespace

extern "C" {

// Stores the directory and turns recording on; a null directory keeps the stored one. On a running
// capturer the recordings start at once. If it is already recording, that start is refused and the
// result is false, although the new directory has been stored.
ZelBool ZelAudioCapturerSetAudioDebugDirectory(ZelAudioCapturer *c, const ZelString *directory)
{
    bool assigned = true;
    if (directory != nullptr) {
        TakeFlag(c->debugDirectoryLock);
        assigned = ZelStringAssign(&c->debugDirectory, directory) != nullptr;
        if (assigned)
            ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): Debug directory set to %s.", Name(c), Id(c),
                         ZelStringCStr(directory));
        else
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s): Can't assign new debug directory.", Name(c),
                          Id(c));
        // Must be released before the call below: ZelAudioCapturerStartDebugRecordings takes the
        // same flag and would wait forever.
        Atomic(c->debugDirectoryLock).store(0);
    }
    if (Atomic(c->running).load() && !ZelAudioCapturerStartDebugRecordings(c)) return false;
    c->debugRecordingEnabled = true;
    // A failed assignment does not keep recording from being enabled; it shows only in this
    // result.
    return assigned;
}

ZelBool ZelAudioCapturerDisableDebugRecording(ZelAudioCapturer *c)
{
    if (Atomic(c->running).load()) ZelAudioCapturerStopDebugRecordings(c);
    c->debugRecordingEnabled = false;
    return true;
}

ZelBool ZelAudioCapturerIsDebugRecordingEnabled(ZelAudioCapturer *c)
{
    // While running, the answer is whether files are really being recorded; otherwise it is the
    // stored setting.
    if (Atomic(c->running).load()) return Atomic(c->captureRecordingsActive).load() != 0;
    return c->debugRecordingEnabled;
}

// Builds the whole set or nothing: each step runs only if the earlier ones succeeded, and a
// failure at any point undoes them all. recordingsLock is held throughout, so that no other start
// or stop can see a half-built set.
ZelBool ZelAudioCapturerStartDebugRecordings(ZelAudioCapturer *c)
{
    TakeFlag(c->recordingsLock);
    ZelAudioPlaybackDevice *device;
    ZelUint32 playbackRate, playbackChannels;
    {
        // Device, rate and channel count are copied together so that they belong to each other,
        // and the mutex is free again before any file is opened. Since recordingsLock is already
        // held here, a thread must not wait for that flag while it holds this mutex.
        ZelMutexLock(&c->mutex);
        device = c->playbackDevice;
        playbackRate = c->playbackSampleRate;
        playbackChannels = c->playbackNumberOfChannels;
        ZelMutexUnlock(&c->mutex);
    }
    // Gives the lock back and yields false, so that each refusal can simply return it. The success
    // path releases the lock itself.
    const auto release = [c] {
        Atomic(c->recordingsLock).store(0);
        return false;
    };
    std::string base;
    TakeFlag(c->debugDirectoryLock);
    base.assign(ZelStringCStr(&c->debugDirectory), ZelStringLength(&c->debugDirectory));
    Atomic(c->debugDirectoryLock).store(0);
    // No separator is added, so the directory must end in one: "/d/" gives "/d/TESMO_audio", but
    // "/d" would give "/dTESMO_audio".
    base += "TESMO_audio";
    if (Atomic(c->captureRecordingsActive).load() != 0) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Recording already started on audio capturer %s (%s).", Name(c), Id(c));
        return release();
    }
    // The device's rate, channels and format are set by the platform's start, so the device
    // recording cannot be described before that.
    if (!Atomic(c->running).load()) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) is not started yet, can't start recordings.", Name(c),
                      Id(c));
        return release();
    }
    // Set before any recording is constructed, because the WAV names and the .dat names below both
    // use it. A failure is only logged.
    if (!ZelAudioRecordingSetUniqueID())
        ZEL_LOG_WARNING(zelAudioCapturerLogCategory, kFile, "problem setting unique id in recording module.");
    ZelString uidText;
    ZelStringConstructDefault(&uidText, c->allocator);
    ZelAudioRecordingGetUniqueID(&uidText);
    const std::string uid(ZelStringCStr(&uidText), ZelStringLength(&uidText));
    ZelStringDestruct(&uidText);
    const char *p = base.c_str();
    // With base "/d/TESMO_audio" and id "7", the sync file becomes
    // "/d/TESMO_audio_7_sync_info.dat".
    const std::string dat = base + "_" + uid;
    int done = kNone;
    const auto rec = [&](ZelAudioRecording *r, const char *suffix, ZelUint32 rate, ZelUint32 channels, const ZelMediaFormat *f) {
        // The recording joins prefix, the thread's unique id and the suffix itself.
        return ZelAudioRecordingConstruct(r, p, suffix, rate, channels, f, c->allocator) != nullptr;
    };
    const auto open = [&](ZelFile *file, const char *suffix) {
        return ZelFileConstruct(file, (dat + suffix).c_str(), ZEL_FILE_MODE_WRITE | ZEL_FILE_MODE_BINARY) != nullptr;
    };
    // From here on, ok short-circuits the remaining steps after the first failure, and done stays
    // at the last success. If capture_2_aec fails, done is kInput, and Undo releases just the
    // input and device recordings.
    bool ok = rec(&c->capture_0_device, "capture_0_device", c->deviceSampleRate, c->deviceNumberOfChannels, &c->deviceFormat);
    if (ok) done = kDevice;
    ok = ok && rec(&c->capture_1_input, "capture_1_input", c->processingSampleRate, c->processingNumberOfChannels, &c->processingFormat);
    if (ok) done = kInput;
    ok = ok && rec(&c->capture_2_aec, "capture_2_aec", c->processingSampleRate, c->processingNumberOfChannels, &c->processingFormat);
    if (ok) done = kAec;
    ok = ok && rec(&c->capture_3_agc, "capture_3_agc", c->processingSampleRate, c->processingNumberOfChannels, &c->processingFormat);
    if (ok) done = kAgc;
    // The info files end the set when they cannot be had: no file is used that is not open.
    ok = ok && open(&c->processingInfoFile, "_processing_info.dat");
    if (ok) done = kProcessingFile;
    ok = ok && ZelAudioGenericFileConstruct(&c->processingInfoWriter, &c->processingInfoFile, kProcessingInfoBytes, c->allocator) != nullptr;
    if (ok) done = kProcessingWriter;
    // Comes after the recordings and the writer it is given. On failure done stays at
    // kProcessingWriter, so Undo does not clear outputs that were not set.
    if (ok && !ZelAudioProcessingSetDebugOutputs(&c->processing, &c->capture_2_aec, &c->capture_3_agc, &c->processingInfoWriter)) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "problem registering recordings to audio processing module inside the capturer %s.",
                      Name(c));
        ok = false;
    }
    if (ok) done = kOutputs;
    ok = ok && rec(&c->capture_4_tone, "capture_4_tone", c->processingSampleRate, c->processingNumberOfChannels, &c->processingFormat);
    if (ok) done = kTone;
    // True only if this call built the playback recording. Having no device, or a playback
    // recording that is already active, leaves ok as it is, and the capture files are still made.
    bool playback = false;
    if (ok && device != nullptr) {
        if (Atomic(c->playbackRecordingActive).load() != 0) {
            ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Debug recording already started for audio playback %s (%s).",
                          ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)), ZelStringCStr(ZelAudioPlaybackDeviceGetId(device)));
        } else {
            playback = rec(&c->playback_0_input, "playback_0_input", playbackRate, playbackChannels, &c->processingFormat);
            ok = playback;
        }
    }
    if (ok) done = kPlayback;
    ok = ok && open(&c->syncInfoFile, "_sync_info.dat");
    if (ok) done = kSyncFile;
    ok = ok && ZelAudioGenericFileConstruct(&c->syncInfoWriter, &c->syncInfoFile, kInfoBytes, c->allocator) != nullptr;
    if (ok) done = kSyncWriter;
    ok = ok && open(&c->deviceInputInfoFile, "_device_input_info.dat");
    if (ok) done = kInputFile;
    ok = ok && ZelAudioGenericFileConstruct(&c->deviceInputInfoWriter, &c->deviceInputInfoFile, kInfoBytes, c->allocator) != nullptr;
    if (ok) done = kInputWriter;
    // Has no step of its own: the file is opened and closed inside the call. A failure still
    // undoes everything above, as done is already kInputWriter.
    ok = ok && WriteDeviceInfo(c, dat + "_device_info.dat",
                               device != nullptr ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)) : nullptr);
    if (!ok) {
        ZEL_LOG_ERROR(zelAudioCapturerLogCategory, kFile, "Audio capturer %s (%s) unable to start audio debug recordings.", Name(c), Id(c));
        Undo(c, done, playback);
        return release();
    }
    // The active flags are set only once the whole set stands, because another thread may use the
    // recordings as soon as it sees them.
    if (playback) Atomic(c->playbackRecordingActive).store(1);
    ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Started debug recording for audio capturer %s (%s).", Name(c), Id(c));
    Atomic(c->captureRecordingsActive).store(1);
    Atomic(c->recordingsLock).store(0);
    return true;
}

// Ends the playback and the capture recordings independently, each only if active, so calling it
// with nothing running does no harm. A thread that is itself marked as using a recording must not
// call it, as the waits below would never end.
void ZelAudioCapturerStopDebugRecordings(ZelAudioCapturer *c)
{
    TakeFlag(c->recordingsLock);
    // The exchange turns new users away first; then those still inside are waited for, and only
    // then is the recording destructed. In another order a thread could write to a destructed
    // recording.
    if (Atomic(c->playbackRecordingActive).exchange(0) != 0) {
        WaitClear(c->playbackRecordingInUse);
        ZelAudioRecordingDestruct(&c->playback_0_input);
        // Needed only for the log line, which gets empty texts when no device is registered.
        ZelAudioPlaybackDevice *device = c->playbackDevice;
        ZEL_LOG_INFO(zelAudioPlaybackDeviceLogCategory, kFile, "Stopped recording for audio playback %s (%s).",
                     device != nullptr ? ZelStringCStr(ZelAudioPlaybackDeviceGetName(device)) : "",
                     device != nullptr ? ZelStringCStr(ZelAudioPlaybackDeviceGetId(device)) : "");
    }
    if (Atomic(c->captureRecordingsActive).exchange(0) != 0) {
        // Both the recorder thread and the capture thread may still write: wait for either.
        while (Atomic(c->captureRecordingsInUse).load() != 0) ZelThreadSleep(kSpin);
        // Before the destructs, for the processing module still points to two of the recordings
        // and the info writer.
        ZelAudioProcessingClearDebugOutputs(&c->processing);
        ZelAudioRecordingDestruct(&c->capture_0_device);
        ZelAudioRecordingDestruct(&c->capture_1_input);
        ZelAudioRecordingDestruct(&c->capture_2_aec);
        ZelAudioRecordingDestruct(&c->capture_3_agc);
        ZelAudioGenericFileDestruct(&c->processingInfoWriter);
        ZelFileDestruct(&c->processingInfoFile);
        ZelAudioRecordingDestruct(&c->capture_4_tone);
        ZelAudioGenericFileDestruct(&c->syncInfoWriter);
        ZelFileDestruct(&c->syncInfoFile);
        ZelAudioGenericFileDestruct(&c->deviceInputInfoWriter);
        ZelFileDestruct(&c->deviceInputInfoFile);
        ZEL_LOG_INFO(zelAudioCapturerLogCategory, kFile, "Stopped debug recording for audio capturer %s (%s).", Name(c), Id(c));
    }
    // Released only when everything is destructed, so that a waiting start constructs into members
    // that are free again.
    Atomic(c->recordingsLock).store(0);
}

} // extern "C"
