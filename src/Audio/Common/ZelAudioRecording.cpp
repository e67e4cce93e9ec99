/*
 * Records audio samples into WAV files without making the callers wait for the disk. Opening a
 * recording names the file from a prefix, the calling thread's unique id and a suffix, and
 * reserves a zeroed header. Inserted samples go into a ring buffer, and a writer thread per
 * recording drains that ring into the file. Destruction stops and joins the thread first, then
 * goes back to the start and writes the real header, because only then is the sample count final.
 * The unique ids live in one process-wide map that is built on first use.
 */
#include "Audio/Common/ZelAudioRecording.h"

#include <atomic>
#include <cstring>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioUtils.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelUnorderedThreadIdStringMap.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioRecording";
constexpr ZelTime kWriterCycle = 100 * 1000 * 1000; // 100 ms
constexpr ZelUint32 kFileBlock = 1024;

#define REC_ERROR(...) ZEL_LOG_ERROR(zelAudioRecordingLogCategory, kFile, __VA_ARGS__)
#define REC_WARNING(...) ZEL_LOG_WARNING(zelAudioRecordingLogCategory, kFile, __VA_ARGS__)
#define REC_INFO(...) ZEL_LOG_INFO(zelAudioRecordingLogCategory, kFile, __VA_ARGS__)

// Gives atomic access to flag words that are plain integers in the shared struct; code that may
// run beside the writer thread has to reach them through here.
std::atomic_ref<ZelUint32> Flag(ZelUint32 &word) { return std::atomic_ref<ZelUint32>(word); }

// One pass of the writer thread: the ring emptied into the file in blocks.
void DrainRing(ZelAudioGenericFile *x)
{
    ZelUint8 block[kFileBlock];
    for (;;) {
        const ZelUint32 got = ZelAudioDataBufferRead(&x->ring, block, kFileBlock);
        if (got > 0 && ZelFileWrite(x->file, block, got) != got) REC_WARNING("problem writing everything into file.");
        // A short read means the ring ran dry. With exactly 2048 bytes waiting, two full blocks
        // are written and a third read of 0 bytes ends the loop.
        if (got < kFileBlock) return;
    }
}

ZelInt32 WriterThreadFunction(ZelThread *, void *data)
{
    auto *x = static_cast<ZelAudioGenericFile *>(data);
    for (;;) {
        ZelInterruptableSleeperSleep(&x->sleeper, kWriterCycle);
        // The request is read before the pass: whatever was written before it is drained by it.
        const bool stop = Flag(x->stopRequested).load(std::memory_order_acquire) != 0;
        // Cleared before the drain, not after: a writer that passes half the ring while the drain
        // runs can then send a new wake, which would otherwise be suppressed until the next cycle.
        Flag(x->wakeSent).store(0, std::memory_order_relaxed);
        DrainRing(x);
        if (stop) break;
    }
    Flag(x->stopRequested).store(0, std::memory_order_release);
    return 0;
}

// The process-wide unique ids, one per thread that asked for one.
struct UniqueIdRegistry {
    // Guards initialized and the building and tearing down of the mutex and the map; the mutex
    // cannot guard its own construction. Once they exist, the mutex guards the map.
    std::atomic<bool> busy{false};
    bool initialized = false;
    ZelAllocator *allocator = nullptr;
    ZelMutex mutex{};
    ZelUnordered_ZelThreadId__ZelString map{};
};
UniqueIdRegistry gRegistry;

ZelMediaFormat gChunkRiff{}, gChunkWave{}, gChunkFmt{}, gChunkData{};
bool gModuleInitialized = false;

void TakeRegistryBusy()
{
    bool expected = false;
    while (!gRegistry.busy.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        // A failed exchange stores the value it saw, true, in expected. Without the reset the next
        // try would match a taken flag and enter as well.
        expected = false;
        ZelThreadSleep(1000 * 1000);
    }
}

void ReleaseRegistryBusy() { gRegistry.busy.store(false, std::memory_order_release); }

// Called before each lookup or update of the map, so the registry comes up on demand and further
// calls return at once. A failure undoes what was built and leaves initialized false, so a later
// call tries again.
bool InitializeUniqueId()
{
    TakeRegistryBusy();
    if (gRegistry.initialized) {
        ReleaseRegistryBusy();
        return true;
    }
    gRegistry.allocator = ZelMallocAllocatorGetDefault();
    if (ZelMutexConstruct(&gRegistry.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        REC_ERROR("Can't construct unique id mutex.");
        ReleaseRegistryBusy();
        return false;
    }
    if (ZelUnordered_ZelThreadId__ZelStringConstruct(&gRegistry.map, ZelUnorderedThreadIdHash, 0, gRegistry.allocator,
                                                     gRegistry.allocator) == nullptr) {
        REC_ERROR("Can't construct thread to unique id map.");
        ZelMutexDestruct(&gRegistry.mutex);
        ReleaseRegistryBusy();
        return false;
    }
    gRegistry.initialized = true;
    REC_INFO("ZelAudioRecording UniqueID architecture initialized.");
    ReleaseRegistryBusy();
    return true;
}

void UninitializeUniqueId()
{
    TakeRegistryBusy();
    if (gRegistry.initialized) {
        ZelMutexLock(&gRegistry.mutex);
        gRegistry.initialized = false;
        ZelUnordered_ZelThreadId__ZelStringDestruct(&gRegistry.map);
        ZelMutexUnlock(&gRegistry.mutex);
        ZelMutexDestruct(&gRegistry.mutex);
        REC_INFO("UniqueID architecture uninitialized.");
    }
    ReleaseRegistryBusy();
}

const char *CurrentThreadName() { return ZelThreadGetNameOrUnknown(ZelThreadGetCurrent()); }

bool UpdateUniqueId(const char *text)
{
    if (!InitializeUniqueId()) {
        REC_ERROR("Can't initialize unique id.");
        return false;
    }
    bool ok = true;
    ZelMutexLock(&gRegistry.mutex);
    const ZelThreadId self = ZelThreadIdGetCurrent();
    auto it = ZelUnordered_ZelThreadId__ZelStringFind(&gRegistry.map, &self);
    if (it.node != ZelUnordered_ZelThreadId__ZelStringEnd(&gRegistry.map).node) {
        if (ZelStringAssignCStr(&ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelString)(&it)->second, text) != nullptr) {
            REC_INFO("Update string in uid map for thread %s.", CurrentThreadName());
        } else {
            REC_ERROR("Can't update string in uid map for thread %s.", CurrentThreadName());
            ok = false;
        }
    } else {
        ZelPair_ZelThreadId__ZelString pair;
        pair.first = self;
        if (ZelStringConstructCStr(&pair.second, text, gRegistry.allocator) == nullptr) {
            REC_ERROR("Can't construct unique string from cstr %s.", text);
            ok = false;
        } else {
            const auto r = ZelUnordered_ZelThreadId__ZelStringInsert(&gRegistry.map, &pair);
            if (r.inserted) {
                REC_INFO("Inserted pair with thread %s and string %s to uid map.", CurrentThreadName(), text);
            } else {
                REC_ERROR("Can't insert pair with thread %s and string %s to uid map.", CurrentThreadName(), text);
                ok = false;
            }
            ZelStringDestruct(&pair.second);
        }
    }
    ZelMutexUnlock(&gRegistry.mutex);
    return ok;
}

// The calling thread's unique id assigned to out (empty when it has none); false when out could
// not take it.
bool GetUniqueId(ZelString *out)
{
    if (!InitializeUniqueId()) {
        REC_ERROR("Problem with initializing unique id, returning empty string.");
        // A registry that cannot be brought up counts as having no id: the result is still true if
        // out could be emptied, and a recording is then named without one.
        return ZelStringAssignCStr(out, "") != nullptr;
    }
    ZelMutexLock(&gRegistry.mutex);
    const ZelThreadId self = ZelThreadIdGetCurrent();
    auto it = ZelUnordered_ZelThreadId__ZelStringFind(&gRegistry.map, &self);
    const bool found = it.node != ZelUnordered_ZelThreadId__ZelStringEnd(&gRegistry.map).node;
    // Points into the map, so the copy and the log line have to come before the unlock.
    const ZelString *id = found ? &ZelUnorderedMapIteratorContentOf(ZelThreadId, ZelString)(&it)->second : nullptr;
    const bool ok = found ? ZelStringAssign(out, id) != nullptr : ZelStringAssignCStr(out, "") != nullptr;
    REC_INFO("Using unique id %s.", found ? ZelStringCStr(id) : "");
    ZelMutexUnlock(&gRegistry.mutex);
    return ok;
}

// OpenFile admits just in16 and fl32, so anything but in16 is a 4-byte float.
ZelUint32 BytesPerSample(const ZelAudioRecording *x)
{
    ZelMediaFormat in16;
    ZelMediaFormatConstructFromString(&in16, "in16");
    return ZelMediaFormatEqual(&x->format, &in16) ? 2 : 4;
}

void PutLe16(ZelUint8 *p, ZelUint32 v)
{
    p[0] = ZelUint8(v);
    p[1] = ZelUint8(v >> 8);
}

// Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12. The low half
// needs no mask because PutLe16 drops the bits above 16.
void PutLe32(ZelUint8 *p, ZelUint32 v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

void PutChunk(ZelUint8 *p, const ZelMediaFormat &code) { PutLe32(p, ZelMediaFormatToFourCC(&code)); }

// The chunk codes also when the module was not brought up (a recording made before it).
void EnsureChunkCodes()
{
    if (gModuleInitialized) return;
    ZelMediaFormatConstructFromString(&gChunkRiff, "RIFF");
    ZelMediaFormatConstructFromString(&gChunkWave, "WAVE");
    ZelMediaFormatConstructFromString(&gChunkFmt, "fmt ");
    ZelMediaFormatConstructFromString(&gChunkData, "data");
}

void BuildHeader(const ZelAudioRecording *x, ZelUint8 (&h)[ZEL_AUDIO_RECORDING_HEADER_SIZE])
{
    EnsureChunkCodes();
    const ZelUint32 bytes = BytesPerSample(x);
    // Samples are counted across channels. One second of 48000 Hz stereo in16 is 96000 samples and
    // 192000 data bytes, which equals the byte rate at offset 28; the block size at offset 32 is 2
    // * 2 = 4 bytes.
    const ZelUint32 dataSize = x->samplesWritten * bytes;
    PutChunk(h + 0, gChunkRiff);
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36 header bytes plus the
    // data.
    PutLe32(h + 4, dataSize + 36);
    PutChunk(h + 8, gChunkWave);
    PutChunk(h + 12, gChunkFmt);
    PutLe32(h + 16, 16);
    // WAV format tags: 1 is integer PCM, 3 is IEEE float.
    PutLe16(h + 20, bytes == 2 ? 1 : 3);
    PutLe16(h + 22, x->numberOfChannels);
    PutLe32(h + 24, x->sampleRate);
    PutLe32(h + 28, x->sampleRate * x->numberOfChannels * bytes);
    PutLe16(h + 32, x->numberOfChannels * bytes);
    PutLe16(h + 34, bytes * 8);
    PutChunk(h + 36, gChunkData);
    PutLe32(h + 40, dataSize);
}

// name = the non-empty parts among prefix, unique id and suffix joined by underscores.
bool SetName(ZelAudioRecording *x, const char *prefix, const char *suffix)
{
    ZelString id;
    if (ZelStringConstructDefault(&id, x->allocator) == nullptr || !GetUniqueId(&id)) {
        REC_ERROR("problem making name.\n");
        ZelStringDestruct(&id);
        return false;
    }
    const char *parts[] = {prefix, ZelStringCStr(&id), suffix};
    bool ok = true;
    bool first = true;
    // Null and empty parts bring no underscore: near, no id and mic give near_mic. After a failed
    // append, ok keeps the remaining appends from running.
    for (const char *part : parts) {
        if (part == nullptr || part[0] == '\0') continue;
        if (!first) ok = ok && ZelStringAppendChar(&x->name, '_') != nullptr;
        ok = ok && ZelStringAppendCStr(&x->name, part) != nullptr;
        first = false;
    }
    ZelStringDestruct(&id);
    if (!ok) {
        REC_ERROR("problem making name.\n");
        return false;
    }
    REC_INFO("Name %s built.", ZelStringCStr(&x->name));
    return true;
}

void ReleaseStrings(ZelAudioRecording *x)
{
    ZelStringDestruct(&x->fileName);
    ZelStringDestruct(&x->name);
}

bool OpenFile(ZelAudioRecording *x, const char *prefix, const char *suffix, ZelUint32 sampleRate,
              ZelUint32 numberOfChannels, const ZelMediaFormat *format, ZelAllocator *allocator)
{
    // The memory is cleared without a look at its old content, so x must not hold an open
    // recording.
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    ZelMediaFormat in16, fl32;
    ZelMediaFormatConstructFromString(&in16, "in16");
    ZelMediaFormatConstructFromString(&fl32, "fl32");
    if (!ZelMediaFormatEqual(format, &in16) && !ZelMediaFormatEqual(format, &fl32)) {
        char text[5];
        REC_ERROR("invalid media format %s.", ZelMediaFormatToString(format, text));
        return false;
    }
    x->allocator = allocator;
    x->sampleRate = sampleRate;
    x->numberOfChannels = numberOfChannels;
    x->format = *format;
    x->samplesWritten = 0;
    ZelStringConstructDefault(&x->name, allocator);
    if (!SetName(x, prefix, suffix)) {
        REC_ERROR("Can't build name.");
        ZelStringDestruct(&x->name);
        return false;
    }
    if (ZelStringConstructDefault(&x->fileName, allocator) == nullptr) {
        REC_ERROR("Can't construct filename string");
    } else if (ZelStringAppend(&x->fileName, &x->name) == nullptr) {
        REC_ERROR("Can't append object name to string.");
    } else if (ZelStringAppendCStr(&x->fileName, ".wav") == nullptr) {
        REC_ERROR("cant append .wav to filename string.");
    } else if (ZelFileConstruct(&x->file, ZelStringCStr(&x->fileName), ZEL_FILE_MODE_WRITE | ZEL_FILE_MODE_BINARY) ==
               nullptr) {
        REC_ERROR("failed to open wav file for %s.", ZelStringCStr(&x->name));
    } else {
        // Reserves the room of the header, so that the audio starts right behind it and CloseFile
        // can overwrite these bytes in place.
        const ZelUint8 zeros[ZEL_AUDIO_RECORDING_HEADER_SIZE] = {};
        if (ZelFileWrite(&x->file, zeros, sizeof zeros) != sizeof zeros)
            REC_WARNING("dummy wave header not correctly written for file %s.", ZelStringCStr(&x->fileName));
        REC_INFO("files for %s succesfully created.", ZelStringCStr(&x->name));
        return true;
    }
    REC_ERROR("Can't open audio recording for %s", ZelStringCStr(&x->name));
    ReleaseStrings(x);
    return false;
}

// Needs the writer thread to be joined or never started, since both write through the same file
// position. Without writeHeader the file keeps its zeroed header.
void CloseFile(ZelAudioRecording *x, bool writeHeader)
{
    if (writeHeader) {
        ZelUint8 header[ZEL_AUDIO_RECORDING_HEADER_SIZE];
        BuildHeader(x, header);
        if (!ZelFileSetPosition(&x->file, 0)) REC_WARNING("can't set file position to 0");
        if (ZelFileWrite(&x->file, header, sizeof header) != sizeof header)
            REC_ERROR("size error on writing wav header to file");
    }
    if (!ZelFileClose(&x->file)) REC_ERROR("file %s not closed.", ZelStringCStr(&x->fileName));
    ZelFileDestruct(&x->file);
    REC_INFO("Recording object %s closed file.", ZelStringCStr(&x->name));
    REC_INFO("destroy file %s with %u samples written.\n", ZelStringCStr(&x->fileName), x->samplesWritten);
    ReleaseStrings(x);
    std::memset(static_cast<void *>(x), 0, sizeof *x);
}

// The write of the generic file in units of unit bytes: only whole units enter the ring, so that a
// full ring never leaves half a sample in the file. Returns the bytes that entered; counts the
// units that entered into *units (when given) while writers are still serialised.
ZelUint32 WriteUnits(ZelAudioGenericFile *x, const void *bytes, ZelUint32 count, ZelUint32 unit, ZelUint32 *units = nullptr)
{
    // Serialises writers from several threads by spinning on the flag with a 10 ns sleep between
    // tries; the thread that empties the ring does not take it.
    auto busy = Flag(x->busy);
    while (busy.exchange(1, std::memory_order_acquire) != 0) ZelThreadSleep(10);
    // While busy is held this is the ring's only writer: its room only grows meanwhile.
    const ZelUint32 room = (x->ring.size - 1 - ZelAudioDataBufferGetReadable(&x->ring)) / unit * unit;
    // With a ring size of 16, 5 bytes waiting and a unit of 4, the room is 16 - 1 - 5 = 10, cut to
    // 8; a write of 12 bytes then takes 8.
    const ZelUint32 take = count < room ? count : room;
    const ZelUint32 done = take == 0 ? 0 : ZelAudioDataBufferWrite(&x->ring, bytes, take);
    // The rest is dropped, not retried: the caller does not wait for the writer thread to make
    // room.
    if (done < count) REC_WARNING("problem writing data into audio data buffer.");
    if (units != nullptr) *units += done / unit;
    // Audio coming faster than the writer's cycle drains it (a burst, a stalled writer): past
    // half the ring the writer is woken at once, once per drain, instead of at its next cycle.
    const bool wake = ZelAudioDataBufferGetReadable(&x->ring) > x->ring.size / 2 &&
                      Flag(x->wakeSent).exchange(1, std::memory_order_relaxed) == 0;
    busy.store(0, std::memory_order_release);
    if (wake) ZelInterruptableSleeperWake(&x->sleeper);
    return done;
}

// Takes and returns counts of single samples, one channel's value each. The division is exact
// because only whole samples enter the ring, and samplesWritten grows by the same number, so the
// header counts what entered and not what was offered.
ZelUint32 WriteSamples(ZelAudioRecording *x, const void *samples, ZelUint32 count)
{
    const ZelUint32 bytes = BytesPerSample(x);
    return WriteUnits(&x->writer, samples, count * bytes, bytes, &x->samplesWritten) / bytes;
}

} // namespace

extern "C" {

// The file is borrowed: it must stay open until ZelAudioGenericFileDestruct and is not closed
// there. A failure returns null after destructing, in reverse order, the parts already built.
ZelAudioGenericFile *ZelAudioGenericFileConstruct(ZelAudioGenericFile *x, ZelFile *file, ZelUint32 capacity,
                                                  ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    x->file = file;
    x->allocator = allocator;
    if (ZelInterruptableSleeperConstruct(&x->sleeper) == nullptr) {
        REC_ERROR("can't construct interruptable sleeper.\n");
        return nullptr;
    }
    if (ZelThreadConstruct(&x->writerThread, "", ZelThreadGetPriorityNormal(), 0, WriterThreadFunction, x) == nullptr) {
        REC_ERROR("can't construct thread.\n");
        ZelInterruptableSleeperDestruct(&x->sleeper);
        return nullptr;
    }
    if (ZelAudioDataBufferConstruct(&x->ring, capacity, allocator) == nullptr) {
        REC_ERROR("can't construct audio data buffer.\n");
        ZelThreadDestruct(&x->writerThread);
        ZelInterruptableSleeperDestruct(&x->sleeper);
        return nullptr;
    }
    // Started last, because the thread uses the sleeper and the ring from its first cycle.
    if (!ZelThreadStart(&x->writerThread)) {
        REC_ERROR("can't start thread.\n");
        ZelAudioDataBufferDestruct(&x->ring);
        ZelThreadDestruct(&x->writerThread);
        ZelInterruptableSleeperDestruct(&x->sleeper);
        return nullptr;
    }
    return x;
}

// Blocks until the writer thread has emptied the ring. No write may run beside or after this call,
// as the ring goes away with it.
void ZelAudioGenericFileDestruct(ZelAudioGenericFile *x)
{
    Flag(x->stopRequested).store(1, std::memory_order_release);
    // The last cycle starts at once instead of after the rest of its sleep.
    ZelInterruptableSleeperWake(&x->sleeper);
    ZelThreadJoin(&x->writerThread);
    ZelThreadDestruct(&x->writerThread);
    ZelAudioDataBufferDestruct(&x->ring);
    ZelInterruptableSleeperDestruct(&x->sleeper);
}

ZelUint32 ZelAudioGenericFileWriteToFile(ZelAudioGenericFile *x, const void *bytes, ZelUint32 count)
{
    return WriteUnits(x, bytes, count, 1);
}

ZelAudioRecording *ZelAudioRecordingConstruct(ZelAudioRecording *x, const char *prefix, const char *suffix,
                                              ZelUint32 sampleRate, ZelUint32 numberOfChannels,
                                              const ZelMediaFormat *format, ZelAllocator *allocator)
{
    if (!OpenFile(x, prefix, suffix, sampleRate, numberOfChannels, format, allocator)) {
        REC_ERROR("Can't run construct common for audio recording.");
        std::memset(static_cast<void *>(x), 0, sizeof *x);
        return nullptr;
    }
    const ZelUint32 bits = BytesPerSample(x) * 8;
    // Four seconds of audio, as bits / 2 is four times the bytes per sample: 48000 Hz stereo in16
    // gives 48000 * 2 * 16 / 2 = 768000 bytes against 192000 a second. The mask rounds down to a
    // multiple of 8.
    const ZelUint32 capacity = (sampleRate * numberOfChannels * bits / 2) & ~ZelUint32(7);
    if (ZelAudioGenericFileConstruct(&x->writer, &x->file, capacity, allocator) == nullptr) {
        REC_ERROR("can't construct audio generic file.");
        CloseFile(x, false);
        return nullptr;
    }
    REC_INFO("Recording object %s constructed with sampling rate %u.", ZelStringCStr(&x->name), sampleRate);
    return x;
}

void ZelAudioRecordingDestruct(ZelAudioRecording *x)
{
    // Has to come first: it drains the remaining audio and joins the thread, after which CloseFile
    // may move the file position.
    ZelAudioGenericFileDestruct(&x->writer);
    CloseFile(x, true);
}

// False means a mismatch of format, rate or channel count, with nothing written. Samples dropped
// by a full ring still give true; just a warning is logged.
ZelBool ZelAudioRecordingInsertAudioFrame(ZelAudioRecording *x, const ZelAudioFrame *frame)
{
    const ZelMediaFormat format = ZelAudioFrameGetFormat(frame);
    if (!ZelMediaFormatEqual(&format, &x->format)) {
        REC_ERROR("audio formats do not match with recording's.\n");
        return false;
    }
    if (ZelAudioFrameGetSampleRate(frame) != x->sampleRate) {
        REC_ERROR("audio frame sampling rate doesn't match with recording's.\n");
        return false;
    }
    if (ZelAudioFrameGetNumberOfChannels(frame) != x->numberOfChannels) {
        REC_ERROR("audio frame number of channels doesn't match with recording's.\n");
        return false;
    }
    WriteSamples(x, ZelAudioFrameGetData(frame), ZelAudioFrameGetNumberOfSamples(frame));
    return true;
}

// Checks nothing: the samples must already be in the recording's format, and count covers the
// values of all channels together.
ZelBool ZelAudioRecordingInsertSamples(ZelAudioRecording *x, const void *samples, ZelUint32 count)
{
    WriteSamples(x, samples, count);
    return true;
}

// Gives the calling thread a time stamp as its id, replacing an earlier one. It enters the names
// of recordings opened later on this thread; open ones keep theirs.
ZelBool ZelAudioRecordingSetUniqueID(void)
{
    ZelAudioTimeStamp stamp;
    if (ZelAudioTimeStampConstruct(&stamp, ZelMallocAllocatorGetDefault()) == nullptr) {
        REC_ERROR("Can't get audio time stamp.");
        return false;
    }
    const bool ok = UpdateUniqueId(ZelAudioTimeStampGetTimeStamp(&stamp));
    if (!ok) REC_ERROR("Can't update unique id with time stamp.");
    ZelAudioTimeStampDestruct(&stamp);
    return ok;
}

ZelBool ZelAudioRecordingGetUniqueID(ZelString *string) { return GetUniqueId(string); }

ZelBool ZelAudioRecordingInitialize(void)
{
    if (gModuleInitialized) return true;
    if (!InitializeUniqueId()) {
        REC_ERROR("can't initialize unique ID.");
        return false;
    }
    // Has to come before the flag is set, since EnsureChunkCodes returns early once it is.
    EnsureChunkCodes();
    gModuleInitialized = true;
    return true;
}

void ZelAudioRecordingUninitialize(void)
{
    // With the flag down, a recording closed after this fills the chunk codes again when it builds
    // its header.
    gModuleInitialized = false;
    UninitializeUniqueId();
}

} // extern "C"
