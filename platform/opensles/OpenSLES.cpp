// The OpenSL ES stand-in: objects with their interfaces, one callback thread per recorder or
// player, the recorder's sources and the player's sink (see ZelOpenSLStandIn.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <cstdint>
#include <thread>
#include <vector>

#include "SLES/OpenSLES.h"
#include "SLES/OpenSLES_Android.h"
#include "ZelOpenSLStandIn.h"

namespace {

// The SL_IID constants near the end of the file point into this table by index, so the order must
// stay in step with them. Ids are compared by content, so each entry must differ from the others.
constexpr SLInterfaceID_ kIds[] = {
    {0, 0, 0, 0, {0, 0, 0, 0, 0, 0}},       {0x79216360, 0, 0, 0, {1, 0, 0, 0, 0, 0}},
    {0x8d97c260, 0, 0, 0, {2, 0, 0, 0, 0, 0}}, {0xc5657aa0, 0, 0, 0, {3, 0, 0, 0, 0, 0}},
    {0xef0bd9c0, 0, 0, 0, {4, 0, 0, 0, 0, 0}}, {0x09e8ede0, 0, 0, 0, {5, 0, 0, 0, 0, 0}},
    {0x198e4940, 0, 0, 0, {6, 0, 0, 0, 0, 0}}, {0x89f6a7e0, 0, 0, 0, {7, 0, 0, 0, 0, 0}},
};

// ---- stand-in settings, counters and injected failures ----------------------------------------

enum class Source { Silence, Tone, Wav, Loopback };

// One shared record behind a single mutex: the ZelSLStandIn functions write it, the interface
// functions count calls and fetch injected failures from it, and the callback threads read the
// source and feed the echo. No function here holds this mutex together with an object's mutex, so
// the two cannot deadlock; keep it that way.
struct Settings {
    std::mutex mutex;
    // Copied into an object when it is made, so a change affects later objects and leaves running
    // ones at their pace.
    SLuint32 speed = 1;
    Source source = Source::Silence;
    double toneFrequency = 0, toneAmplitude = 0;
    SLuint32 toneOnMs = 0, toneOffMs = 0; // syllables: sounding, then silent; 0 off: held
    double noiseLevel = 0;                // the room's noise the recorder hears besides, RMS
    std::vector<float> file; // the WAV source, or the loopback's near end
    SLuint32 fileRate = 0;   // its sample rate; a recorder at another rate reads it resampled
    std::vector<float> fir{1.0f};
    float gain = 1.0f;
    SLuint32 delay = 0;
    ZelSLStandInSink sink = nullptr;
    void *sinkData = nullptr;
    // Keyed by function name, or by event name for what is counted through Count. The number of
    // live objects is kept apart in `objects`, because it also goes down.
    std::map<std::string, SLuint32> counts;
    // A failure waiting for a function: `nth` is how many calls remain up to and including the
    // failing one, and 0 makes each call fail until the entry is removed.
    struct Injection {
        SLuint32 nth;
        SLresult result;
    };
    std::map<std::string, Injection> injections;
    // The loopback path: the player's output waiting for the recorder, and the FIR's history.
    // Both count samples on their own clocks; the player's sample j reaches the microphone's
    // sample echoBase + j, fixed when the player first plays, whenever either thread runs late.
    std::deque<float> echo;    // from the microphone's next sample on
    // Also names the sample at the front of `echo`: the two must advance together, one pop for
    // each sample read.
    std::uint64_t heard = 0;   // microphone samples read since the loopback was set
    std::uint64_t spoken = 0;  // player samples since it first played
    std::uint64_t echoBase = 0;
    bool echoStarted = false;
    std::vector<float> history;
    SLuint32 objects = 0;
    SLuint32 playerRate = 0, playerChannels = 0; // of the last player made
};

// Built on first use and shared by all threads. It returns the record unlocked, so callers take
// the mutex themselves.
Settings &S()
{
    static Settings s;
    return s;
}

// The entry check of the countable functions: it counts the call and returns the injected failure
// if one is due. Callers run it before touching their object, so an injected failure changes
// nothing there. With nth = 3, two calls succeed while nth falls to 2 and then 1; the third brings
// it to 0, returns the result and removes the injection.
SLresult Call(const char *function)
{
    Settings &s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.counts[function];
    auto it = s.injections.find(function);
    if (it == s.injections.end()) return SL_RESULT_SUCCESS;
    if (it->second.nth == 0) return it->second.result;
    if (--it->second.nth > 0) return SL_RESULT_SUCCESS;
    const SLresult r = it->second.result;
    s.injections.erase(it);
    return r;
}

// For events that cannot be made to fail. It locks the settings itself, so the caller must not
// hold that mutex.
void Count(const char *what)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().counts[what];
}

// Reads the first channel of a 16-bit PCM WAV file as floats from -1 up to just below 1. Both
// outputs are left alone on failure, and the "fmt " chunk has to come before "data", because the
// data chunk is judged by the format seen so far.
bool ReadWav(const char *path, std::vector<float> &out, SLuint32 *rate)
{
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    const auto u32 = [&](size_t at) {
        return SLuint32(bytes[at]) | SLuint32(bytes[at + 1]) << 8 | SLuint32(bytes[at + 2]) << 16 | SLuint32(bytes[at + 3]) << 24;
    };
    const auto u16 = [&](size_t at) { return SLuint32(bytes[at]) | SLuint32(bytes[at + 1]) << 8; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) return false;
    SLuint32 channels = 0, bits = 0, format = 0, samplesPerSec = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const SLuint32 size = u32(at + 4);
        // The loop condition ensures body <= bytes.size(), so the subtraction cannot wrap. A chunk
        // that claims more than the file holds is cut at the end of the file.
        const size_t body = at + 8, end = size <= bytes.size() - body ? body + size : bytes.size();
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && end - body >= 16) {
            format = u16(body);
            channels = u16(body + 2);
            samplesPerSec = u32(body + 4);
            bits = u16(body + 14);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (format != 1 || bits != 16 || channels == 0 || samplesPerSec == 0) return false;
            *rate = samplesPerSec;
            out.clear();
            // Steps over whole frames and keeps the first sample of each: with two channels it
            // reads bytes 0-1, 4-5, 8-9 and so on. An incomplete last frame is dropped. The cast
            // to SLint16 restores the sign, so 0x8000 becomes -1.0.
            for (size_t i = body; i + 2 * channels <= end; i += 2 * channels) out.push_back(float(SLint16(u16(i))) / 32768.0f);
            return true;
        }
        // RIFF chunks are padded to an even length, and the padding byte is not part of the stated
        // size: a chunk of 5 bytes is followed by one byte to skip.
        at = end + (size & 1);
    }
    return false;
}

// ---- objects ---------------------------------------------------------------------------------

struct Object;

// What an interface handle points at. OpenSL ES handles are pointers to a vtable pointer, so
// `vtable` must stay the first member: its address is then the address of the slot, from which the
// owner can be found.
template <typename Vtable>
struct Slot {
    const Vtable *vtable;
    Object *owner;
};

// Turns a handle back into its object. `Vtable` must be the type the handle was given out for,
// since the cast is unchecked.
template <typename Vtable, typename Handle>
Object *Owner(Handle self)
{
    return reinterpret_cast<const Slot<Vtable> *>(self)->owner;
}

enum class Kind { Engine, Recorder, Player, OutputMix };

// One type serves all four kinds. Each interface has its slot embedded here, so handles stay valid
// exactly as long as the object, and the object must not be moved or copied. The fields from the
// mutex on matter to recorders and players, whose thread shares them with the callers.
struct Object {
    Kind kind;
    SLuint32 objectState = SL_OBJECT_STATE_UNREALIZED;
    Slot<SLObjectItf_> object;
    Slot<SLEngineItf_> engine;
    Slot<SLRecordItf_> record;
    Slot<SLPlayItf_> play;
    Slot<SLAndroidSimpleBufferQueueItf_> queue;
    Slot<SLAndroidConfigurationItf_> configuration;
    // Recorder and player: the media state, the buffer queue and the callback thread.
    std::mutex mutex;
    // Signalled after a change of state, a new buffer or a request to quit; the callback thread is
    // the one that waits on it.
    std::condition_variable changed;
    SLuint32 mediaState = SL_RECORDSTATE_STOPPED; // the same values as the play states
    struct Buffer {
        void *data;
        SLuint32 size;
    };
    std::deque<Buffer> buffers;
    // The limit Enqueue enforces; creating a recorder or player replaces it with the queue
    // locator's buffer count.
    SLuint32 maxBuffers = 2;
    slAndroidSimpleBufferQueueCallback callback = nullptr;
    void *context = nullptr;
    SLuint32 rate = 16000, channels = 1;
    SLuint32 speed = 1;
    // Set once, by Destroy, under the mutex; the callback thread checks it at each wait.
    bool quit = false;
    std::thread thread;
    std::size_t played = 0; // the recorder's position in its file, or in its tone's syllables
    // The tone's angle in radians, carried from one buffer to the next so that the wave runs on
    // without a jump.
    double phase = 0;
    std::uint64_t noise = 0x9E3779B97F4A7C15ull; // the room noise generator's state
};

void Run(Object *o);

// Starts the callback thread for recorders and players; it then sleeps until the state is
// recording or playing and a buffer is queued. The asynchronous flag is ignored, so the object is
// realised when this returns. A second call is refused, which keeps an object to one thread.
SLresult Realize(SLObjectItf self, SLboolean)
{
    Object *o = Owner<SLObjectItf_>(self);
    if (SLresult r = Call("Realize"); r != SL_RESULT_SUCCESS) return r;
    if (o->objectState != SL_OBJECT_STATE_UNREALIZED) return SL_RESULT_PRECONDITIONS_VIOLATED;
    o->objectState = SL_OBJECT_STATE_REALIZED;
    if (o->kind == Kind::Recorder || o->kind == Kind::Player) o->thread = std::thread(Run, o);
    return SL_RESULT_SUCCESS;
}

SLresult Resume(SLObjectItf, SLboolean) { return SL_RESULT_FEATURE_UNSUPPORTED; }

SLresult GetState(SLObjectItf self, SLuint32 *state)
{
    if (state == nullptr) return SL_RESULT_PARAMETER_INVALID;
    *state = Owner<SLObjectItf_>(self)->objectState;
    return SL_RESULT_SUCCESS;
}

// Compares the ids by content, so a copy of an id matches as well as the constant itself. Null
// matches nothing, not even null.
bool Is(SLInterfaceID a, SLInterfaceID b) { return a != nullptr && b != nullptr && std::memcmp(a, b, sizeof *a) == 0; }

// Hands out the address of a slot's vtable pointer, which is the handle Owner later decodes. The
// kind decides which slots are offered, although NewObject fills the record and play slots on each
// object. Nothing is allocated, so the caller has nothing to release.
SLresult GetInterface(SLObjectItf self, const SLInterfaceID iid, void *out)
{
    Object *o = Owner<SLObjectItf_>(self);
    if (SLresult r = Call("GetInterface"); r != SL_RESULT_SUCCESS) return r;
    if (out == nullptr) return SL_RESULT_PARAMETER_INVALID;
    // Android hands out the configuration interface before the object is realised, so that the
    // configuration can be set; every other interface needs a realised object.
    const bool configuration = Is(iid, SL_IID_ANDROIDCONFIGURATION);
    if (o->objectState != SL_OBJECT_STATE_REALIZED && !configuration) return SL_RESULT_PRECONDITIONS_VIOLATED;
    const void *itf = nullptr;
    if (Is(iid, SL_IID_OBJECT)) itf = &o->object.vtable;
    else if (Is(iid, SL_IID_ENGINE) && o->kind == Kind::Engine) itf = &o->engine.vtable;
    else if (Is(iid, SL_IID_RECORD) && o->kind == Kind::Recorder) itf = &o->record.vtable;
    else if (Is(iid, SL_IID_PLAY) && o->kind == Kind::Player) itf = &o->play.vtable;
    else if (Is(iid, SL_IID_ANDROIDSIMPLEBUFFERQUEUE) && (o->kind == Kind::Recorder || o->kind == Kind::Player))
        itf = &o->queue.vtable;
    else if (Is(iid, SL_IID_ANDROIDCONFIGURATION) && (o->kind == Kind::Recorder || o->kind == Kind::Player))
        itf = &o->configuration.vtable;
    if (itf == nullptr) return SL_RESULT_FEATURE_UNSUPPORTED;
    *static_cast<const void **>(out) = itf;
    return SL_RESULT_SUCCESS;
}

SLresult RegisterObjectCallback(SLObjectItf, slObjectCallback, void *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
void AbortAsyncOperation(SLObjectItf) {}

// Stops the callback thread, waits for it and frees the object with all its interfaces. It must
// not be called from the object's own callback, where the thread would be joining itself.
void Destroy(SLObjectItf self)
{
    Object *o = Owner<SLObjectItf_>(self);
    Count("Destroy");
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // test of its condition and its going to sleep.
        std::lock_guard<std::mutex> lock(o->mutex);
        o->quit = true;
    }
    o->changed.notify_all();
    // The join must come before the delete, since the thread uses the object up to its last step.
    // Engines, output mixes and objects not yet realised have no thread to join.
    if (o->thread.joinable()) o->thread.join();
    delete o;
    std::lock_guard<std::mutex> lock(S().mutex);
    --S().objects;
}

SLresult SetPriority(SLObjectItf, SLint32, SLboolean) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult GetPriority(SLObjectItf, SLint32 *, SLboolean *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult SetLossOfControlInterfaces(SLObjectItf, SLint16, SLInterfaceID *, SLboolean) { return SL_RESULT_FEATURE_UNSUPPORTED; }

// Filled by position, so the order must follow the fields of SLObjectItf_; the same holds for the
// other vtables below.
constexpr SLObjectItf_ kObject = {Realize, Resume, GetState, GetInterface,
                                  RegisterObjectCallback, AbortAsyncOperation, Destroy, SetPriority, GetPriority,
                                  SetLossOfControlInterfaces};

// ---- buffer queue ----------------------------------------------------------------------------

SLresult Enqueue(SLAndroidSimpleBufferQueueItf self, const void *buffer, SLuint32 size)
{
    Object *o = Owner<SLAndroidSimpleBufferQueueItf_>(self);
    if (SLresult r = Call("Enqueue"); r != SL_RESULT_SUCCESS) return r;
    if (buffer == nullptr || size == 0) return SL_RESULT_PARAMETER_INVALID;
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        // The buffer being paced or processed still counts, as it stays at the front until it is
        // done. With a limit of 2, a third Enqueue is refused until the first buffer has been
        // taken off.
        if (o->buffers.size() >= o->maxBuffers) return SL_RESULT_BUFFER_INSUFFICIENT;
        // Stores just the pointer, so the caller must keep the memory alive and leave it alone
        // until the buffer is finished with. The const is dropped because a recorder writes into
        // the same kind of buffer that a player reads.
        o->buffers.push_back({const_cast<void *>(buffer), size});
    }
    o->changed.notify_all();
    return SL_RESULT_SUCCESS;
}

// Drops the waiting buffers without calling back for them. The callback thread may be in the
// middle of one, which is why it checks for an empty queue again after each wait.
SLresult Clear(SLAndroidSimpleBufferQueueItf self)
{
    Object *o = Owner<SLAndroidSimpleBufferQueueItf_>(self);
    if (SLresult r = Call("Clear"); r != SL_RESULT_SUCCESS) return r;
    std::lock_guard<std::mutex> lock(o->mutex);
    o->buffers.clear();
    return SL_RESULT_SUCCESS;
}

SLresult QueueGetState(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState *state)
{
    Object *o = Owner<SLAndroidSimpleBufferQueueItf_>(self);
    if (state == nullptr) return SL_RESULT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> lock(o->mutex);
    state->count = SLuint32(o->buffers.size());
    state->index = 0;
    return SL_RESULT_SUCCESS;
}

// The function and its context are replaced together under the mutex. The thread copies the pair
// when it picks a buffer, so a buffer already picked still reports to the previous callback.
SLresult QueueRegisterCallback(SLAndroidSimpleBufferQueueItf self, slAndroidSimpleBufferQueueCallback callback, void *context)
{
    Object *o = Owner<SLAndroidSimpleBufferQueueItf_>(self);
    if (SLresult r = Call("RegisterCallback"); r != SL_RESULT_SUCCESS) return r;
    std::lock_guard<std::mutex> lock(o->mutex);
    o->callback = callback;
    o->context = context;
    return SL_RESULT_SUCCESS;
}

constexpr SLAndroidSimpleBufferQueueItf_ kQueue = {Enqueue, Clear, QueueGetState, QueueRegisterCallback};

// ---- configuration ----------------------------------------------------------------------------

SLresult SetConfiguration(SLAndroidConfigurationItf self, const SLchar *key, const void *value, SLuint32 size)
{
    // GetInterface offers this interface to recorders and players alone, so a kind other than
    // recorder means a player here.
    Object *o = Owner<SLAndroidConfigurationItf_>(self);
    if (SLresult r = Call("SetConfiguration"); r != SL_RESULT_SUCCESS) return r;
    if (key == nullptr || value == nullptr || size != sizeof(SLuint32)) return SL_RESULT_PARAMETER_INVALID;
    const char *k = reinterpret_cast<const char *>(key);
    const bool known = o->kind == Kind::Recorder ? std::strcmp(k, "androidRecordingPreset") == 0
                                                 : std::strcmp(k, "androidPlaybackStreamType") == 0;
    // Android takes the configuration only before the object is realised.
    if (!known) return SL_RESULT_PARAMETER_INVALID;
    return o->objectState == SL_OBJECT_STATE_UNREALIZED ? SL_RESULT_SUCCESS : SL_RESULT_PRECONDITIONS_VIOLATED;
}

SLresult GetConfiguration(SLAndroidConfigurationItf, const SLchar *, SLuint32 *, void *) { return SL_RESULT_FEATURE_UNSUPPORTED; }

constexpr SLAndroidConfigurationItf_ kConfiguration = {SetConfiguration, GetConfiguration};

// ---- record and play -------------------------------------------------------------------------

SLresult SetMediaState(Object *o, SLuint32 state, const char *function)
{
    if (SLresult r = Call(function); r != SL_RESULT_SUCCESS) return r;
    if (state < SL_RECORDSTATE_STOPPED || state > SL_RECORDSTATE_RECORDING) return SL_RESULT_PARAMETER_INVALID;
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        o->mediaState = state;
    }
    o->changed.notify_all();
    return SL_RESULT_SUCCESS;
}

SLresult GetMediaState(Object *o, SLuint32 *state, const char *function)
{
    if (SLresult r = Call(function); r != SL_RESULT_SUCCESS) return r;
    if (state == nullptr) return SL_RESULT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> lock(o->mutex);
    *state = o->mediaState;
    return SL_RESULT_SUCCESS;
}

SLresult SetRecordState(SLRecordItf self, SLuint32 state) { return SetMediaState(Owner<SLRecordItf_>(self), state, "SetRecordState"); }
SLresult GetRecordState(SLRecordItf self, SLuint32 *state) { return GetMediaState(Owner<SLRecordItf_>(self), state, "GetRecordState"); }
SLresult SetPlayState(SLPlayItf self, SLuint32 state) { return SetMediaState(Owner<SLPlayItf_>(self), state, "SetPlayState"); }
SLresult GetPlayState(SLPlayItf self, SLuint32 *state) { return GetMediaState(Owner<SLPlayItf_>(self), state, "GetPlayState"); }

// One template for each shape of signature, so that the same refusal fits the slots of both the
// record and the play table.
template <typename Itf>
SLresult NoMs(Itf, SLmillisecond)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
template <typename Itf>
SLresult NoMsOut(Itf, SLmillisecond *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
template <typename Itf>
SLresult NoFlags(Itf, SLuint32)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
template <typename Itf>
SLresult NoFlagsOut(Itf, SLuint32 *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
template <typename Itf>
SLresult NoArgs(Itf)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult RecordCallback(SLRecordItf, slRecordCallback, void *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult PlayCallback(SLPlayItf, slPlayCallback, void *) { return SL_RESULT_FEATURE_UNSUPPORTED; }

constexpr SLRecordItf_ kRecord = {SetRecordState,          GetRecordState,          NoMs<SLRecordItf>,
                                  NoMsOut<SLRecordItf>,    RecordCallback,          NoFlags<SLRecordItf>,
                                  NoFlagsOut<SLRecordItf>, NoMs<SLRecordItf>,       NoArgs<SLRecordItf>,
                                  NoMsOut<SLRecordItf>,    NoMs<SLRecordItf>,       NoMsOut<SLRecordItf>};
constexpr SLPlayItf_ kPlay = {SetPlayState,          GetPlayState,          NoMsOut<SLPlayItf>, NoMsOut<SLPlayItf>,
                              PlayCallback,          NoFlags<SLPlayItf>,    NoFlagsOut<SLPlayItf>, NoMs<SLPlayItf>,
                              NoArgs<SLPlayItf>,     NoMsOut<SLPlayItf>,    NoMs<SLPlayItf>,    NoMsOut<SLPlayItf>};

// ---- the callback thread ---------------------------------------------------------------------

SLint16 ToPcm(float v)
{
    const float scaled = std::round(v * 32768.0f);
    return SLint16(scaled > 32767.0f ? 32767.0f : scaled < -32768.0f ? -32768.0f : scaled);
}

// Fills a recorder buffer from the source.
// The file's sound at the recorder's sample `index` of a recorder running at `rate`: the file read
// at its own rate, linearly interpolated between its samples (the same samples when the rates
// agree); silence after its end. Under the settings' mutex.
float FileSample(const Settings &s, std::uint64_t index, SLuint32 rate)
{
    if (s.file.empty()) return 0.0f;
    if (s.fileRate == 0 || s.fileRate == rate || rate == 0) return index < s.file.size() ? s.file[index] : 0.0f;
    // In whole numbers first, so that equal positions on both clocks land on the same sample.
    const std::uint64_t scaled = index * s.fileRate;
    // With a file at 8000 and a recorder at 16000, index 3 scales to 24000: `at` is 1 and the
    // remainder 8000 gives a fraction of 0.5, halfway between file samples 1 and 2.
    const std::uint64_t at = scaled / rate;
    if (at >= s.file.size()) return 0.0f;
    const float fraction = float(scaled % rate) / float(rate);
    // The last sample has no successor and is blended towards silence instead.
    const float next = at + 1 < s.file.size() ? s.file[at + 1] : 0.0f;
    return s.file[at] + (next - s.file[at]) * fraction;
}

// The tone's envelope at the recorder's sample `index`: 1 for a held tone; in syllables, each
// sounding stretch rises and falls over kSyllableEdgeMs (a raised cosine, so no click) and the
// silence between is 0. Under the settings' mutex.
constexpr double kSyllableEdgeMs = 10;
double Syllable(const Settings &s, std::uint64_t index, SLuint32 rate)
{
    if (s.toneOffMs == 0 || s.toneOnMs == 0 || rate == 0) return 1.0;
    // With 200 ms on and 100 ms off at 16000, `on` is 3200 and the period 4800 samples, so index
    // 5000 lies 200 samples into the second syllable.
    const std::uint64_t on = std::uint64_t(s.toneOnMs) * rate / 1000, period = on + std::uint64_t(s.toneOffMs) * rate / 1000;
    const std::uint64_t at = index % period;
    if (at >= on) return 0.0;
    // The edge is limited to half the sounding stretch, so that a very short syllable still has
    // room to rise and fall. At 16000 it is normally 160 samples.
    const double edge = std::min(kSyllableEdgeMs * rate / 1000, double(on) / 2), fromEdge = std::min(double(at), double(on - 1 - at));
    // With an edge of 160, the envelope is 0 at the first sample, 0.5 at sample 80 and 1 from
    // sample 160 on, and it falls the same way at the end.
    return fromEdge >= edge ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * fromEdge / edge);
}

// Runs on the recorder's thread with the settings' mutex held by Fill. `played` and `phase` belong
// to the recorder, not to the settings: a new recorder starts a file from its beginning, while one
// that is already running enters a newly set file at its current position.
void FillSource(Object *o, SLint16 *out, SLuint32 count)
{
    Settings &s = S();
    switch (s.source) {
    case Source::Silence:
        std::memset(out, 0, count * sizeof *out);
        return;
    case Source::Tone:
        for (SLuint32 i = 0; i < count; ++i, ++o->played) {
            out[i] = ToPcm(float(s.toneAmplitude * Syllable(s, o->played, o->rate) * std::sin(o->phase)));
            // At 1000 Hz and a rate of 16000 each sample adds a sixteenth of a turn, so a period
            // takes 16 samples.
            o->phase += 2 * M_PI * s.toneFrequency / o->rate;
            // Keeps the angle small, so that a long recording does not lose precision in the sine.
            if (o->phase > 2 * M_PI) o->phase -= 2 * M_PI;
        }
        return;
    case Source::Wav:
        for (SLuint32 i = 0; i < count; ++i, ++o->played) out[i] = ToPcm(FileSample(s, o->played, o->rate));
        return;
    case Source::Loopback:
        // The microphone runs on its own clock: what the speaker has not played yet is silence.
        for (SLuint32 i = 0; i < count; ++i, ++o->played, ++s.heard) {
            const float nearEnd = FileSample(s, o->played, o->rate);
            float echo = 0.0f;
            // Taking one echo sample for each microphone sample keeps the front of the queue at
            // `heard`. When the queue is empty the microphone's clock still advances, and that is
            // how Sink can tell that a sample comes too late.
            if (!s.echo.empty()) {
                echo = s.echo.front();
                s.echo.pop_front();
            }
            out[i] = ToPcm(echo + nearEnd);
        }
        return;
    }
}

// The room's noise: uniform white noise of the set RMS level, from the recorder's own generator.
float Noise(Object *o, double level)
{
    // The state must not be zero, because xorshift would then yield zero for ever. Each recorder
    // starts from the same constant, so the noise repeats from run to run.
    o->noise ^= o->noise << 13, o->noise ^= o->noise >> 7, o->noise ^= o->noise << 17; // xorshift64
    // The top 53 bits fill a double exactly, giving a value from 0 up to but not including 1,
    // which is then stretched to the range from -1 to 1.
    const double uniform = double(o->noise >> 11) / double(std::uint64_t(1) << 53) * 2 - 1;
    // Uniform noise between -1 and 1 has an RMS of 1/sqrt(3), so the factor sqrt(3) brings it to
    // the level asked for: a level of 0.01 gives peaks of about 0.0173.
    return float(uniform * level * std::sqrt(3.0));
}

// Holds the settings' mutex for the whole buffer, so a change of source takes effect between
// buffers and not within one. The noise is added to the finished samples and clamped once more by
// ToPcm.
void Fill(Object *o, SLint16 *out, SLuint32 count)
{
    Settings &s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    FillSource(o, out, count);
    if (s.noiseLevel > 0)
        for (SLuint32 i = 0; i < count; ++i) out[i] = ToPcm(float(out[i]) / 32768.0f + Noise(o, s.noiseLevel));
}

// Takes a player's buffer: in loopback it is filtered into the echo queue for the recorder, and
// with any source it goes to the test's sink when one is set.
void Sink(const SLint16 *samples, SLuint32 count)
{
    Settings &s = S();
    ZelSLStandInSink sink;
    void *data;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        sink = s.sink;
        data = s.sinkData;
        if (s.source == Source::Loopback) {
            // The sound takes the path's delay to reach the microphone, counted from the first
            // sample played; what comes too late for the microphone (the player ran later than
            // the delay) is lost, as a real room would lose it.
            if (!s.echoStarted) {
                s.echo.clear();
                // With 1600 samples heard and a delay of 800, the player's first sample is due at
                // microphone sample 2400. Later ones are placed relative to this base, so uneven
                // timing of the threads does not shift the echo.
                s.echoBase = s.heard + s.delay;
                s.spoken = 0;
                s.echoStarted = true;
            }
            const std::size_t taps = s.fir.size();
            for (SLuint32 i = 0; i < count; ++i, ++s.spoken) {
                // Newest sample first, so that history[k] is the input k samples ago, as the sum
                // below needs. The resize drops the oldest value, or pads with zeros while the
                // history is still short.
                s.history.insert(s.history.begin(), float(samples[i]) / 32768.0f);
                s.history.resize(taps);
                float y = 0;
                // With the filter {0.5, 0.25}, an input of 1 followed by 0 gives 0.5 and then
                // 0.25.
                for (std::size_t k = 0; k < taps; ++k) y += s.fir[k] * s.history[k];
                const std::uint64_t at = s.echoBase + s.spoken; // the microphone sample it lands on
                // A late sample is left out of the queue, but it has already entered the history
                // and still counts in `spoken`, so the samples after it keep their places.
                if (at < s.heard) continue;
                // The place in the queue is the distance from the microphone's current sample. Any
                // gap before it, such as the initial delay, is filled with silence.
                if (at - s.heard > s.echo.size()) s.echo.resize(at - s.heard, 0.0f);
                s.echo.push_back(s.gain * y);
            }
        }
    }
    if (sink != nullptr) sink(data, samples, count);
}

// The body of a recorder's or player's thread. For each buffer it waits for work, sleeps for the
// time the buffer would last, fills or plays it, takes it off the queue and calls back. The
// object's mutex is released between these steps, so the state has to be tested again after the
// sleep.
void Run(Object *o)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    const bool recorder = o->kind == Kind::Recorder;
    for (;;) {
        Object::Buffer buffer{};
        slAndroidSimpleBufferQueueCallback callback;
        void *context;
        {
            std::unique_lock<std::mutex> lock(o->mutex);
            // The condition is tested before sleeping, so a state or buffer set before the thread
            // got here is not missed.
            o->changed.wait(lock, [o] {
                return o->quit || (o->mediaState == SL_RECORDSTATE_RECORDING && !o->buffers.empty());
            });
            if (o->quit) return;
            // Just copied, not removed: the buffer has to go on counting against the queue's limit
            // while it is in use.
            buffer = o->buffers.front();
            callback = o->callback;
            context = o->context;
        }
        // In 16-bit samples over all channels; the pacing below divides by the channels to get
        // frames. A mono buffer of 640 bytes at 16000 is 320 samples, hence 20 ms, or 10 ms at
        // speed 2. The due time builds on the previous one rather than on the current time, so
        // small delays do not add up.
        const SLuint32 count = buffer.size / SLuint32(sizeof(SLint16));
        // One buffer's worth of time on the paced clock.
        next += std::chrono::nanoseconds(std::int64_t(count / o->channels) * 1000000000 / o->rate / o->speed);
        {
            std::unique_lock<std::mutex> lock(o->mutex);
            // Waits for the due time but ends at once on Destroy. Other notifications, such as a
            // new buffer, merely recheck `quit` and go back to sleep.
            if (o->changed.wait_until(lock, next, [o] { return o->quit; })) return;
        }
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            if (o->quit) return;
            // The object may have been stopped or its queue cleared during the sleep; the buffer
            // is then neither touched nor reported.
            if (o->mediaState != SL_RECORDSTATE_RECORDING || o->buffers.empty()) continue;
        }
        if (recorder) {
            Fill(o, static_cast<SLint16 *>(buffer.data), count);
        } else {
            Sink(static_cast<const SLint16 *>(buffer.data), count);
        }
        {
            // The buffer is removed before the callback runs, so the callback can enqueue its next
            // buffer even when the queue was full. Clear may have emptied the queue in the
            // meantime, hence the test.
            std::lock_guard<std::mutex> lock(o->mutex);
            if (!o->buffers.empty()) o->buffers.pop_front();
        }
        Count(recorder ? "recorderCallbacks" : "playerCallbacks");
        // Called with no lock held, because callbacks usually call Enqueue, which takes the
        // object's mutex.
        if (callback != nullptr) callback(reinterpret_cast<SLAndroidSimpleBufferQueueItf>(&o->queue.vtable), context);
    }
}

// ---- engine -----------------------------------------------------------------------------------

Object *NewObject(Kind kind)
{
    // The engine slot stays empty here, since the engine's vtable is defined further down and
    // refers to functions that call this one; slCreateEngine fills it.
    auto *o = new Object();
    o->kind = kind;
    o->object = {&kObject, o};
    o->queue = {&kQueue, o};
    o->configuration = {&kConfiguration, o};
    o->record = {&kRecord, o};
    o->play = {&kPlay, o};
    std::lock_guard<std::mutex> lock(S().mutex);
    o->speed = S().speed;
    ++S().objects;
    return o;
}

// Tells whether each interface marked as required is among those offered. An unsupported interface
// that is merely optional passes and fails later, when GetInterface is asked for it. A null
// `required` list means that nothing is required.
bool Required(SLuint32 n, const SLInterfaceID *ids, const SLboolean *required, std::initializer_list<SLInterfaceID> offered)
{
    for (SLuint32 i = 0; i < n; ++i) {
        if (required == nullptr || required[i] != SL_BOOLEAN_TRUE) continue;
        bool found = false;
        for (SLInterfaceID id : offered) found = found || Is(ids[i], id);
        if (!found) return false;
    }
    return true;
}

// Accepts 16-bit little-endian PCM only. OpenSL ES gives samplesPerSec in millihertz, so 16000000
// becomes a rate of 16000. Values below 1000 would round to a rate of 0, and the callback thread
// divides by both the rate and the channels, so neither may be zero.
bool ReadPcm(const void *format, SLuint32 *rate, SLuint32 *channels)
{
    const auto *pcm = static_cast<const SLDataFormat_PCM *>(format);
    if (pcm == nullptr || pcm->formatType != SL_DATAFORMAT_PCM || pcm->bitsPerSample != 16 || pcm->containerSize != 16 ||
        pcm->endianness != SL_BYTEORDER_LITTLEENDIAN || pcm->numChannels == 0 || pcm->samplesPerSec < 1000)
        return false;
    *rate = pcm->samplesPerSec / 1000;
    *channels = pcm->numChannels;
    return true;
}

// A queue of no buffers is refused, since nothing could ever be enqueued on it.
bool QueueLocator(const void *locator, SLuint32 *buffers)
{
    const auto *q = static_cast<const SLDataLocator_AndroidSimpleBufferQueue *>(locator);
    if (q == nullptr || q->locatorType != SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE || q->numBuffers == 0) return false;
    *buffers = q->numBuffers;
    return true;
}

// A recorder's source is the audio input and its sink the buffer queue, so the format comes from
// the sink. All checks come before NewObject, so a refused request leaves no object behind and
// `out` unwritten.
SLresult CreateAudioRecorder(SLEngineItf, SLObjectItf *out, SLDataSource *source, SLDataSink *sink, SLuint32 n,
                             const SLInterfaceID *ids, const SLboolean *required)
{
    if (SLresult r = Call("CreateAudioRecorder"); r != SL_RESULT_SUCCESS) return r;
    if (out == nullptr || source == nullptr || sink == nullptr) return SL_RESULT_PARAMETER_INVALID;
    const auto *io = static_cast<const SLDataLocator_IODevice *>(source->pLocator);
    if (io == nullptr || io->locatorType != SL_DATALOCATOR_IODEVICE || io->deviceType != SL_IODEVICE_AUDIOINPUT)
        return SL_RESULT_PARAMETER_INVALID;
    SLuint32 rate, channels, buffers;
    if (!QueueLocator(sink->pLocator, &buffers) || !ReadPcm(sink->pFormat, &rate, &channels))
        return SL_RESULT_CONTENT_UNSUPPORTED;
    if (!Required(n, ids, required, {SL_IID_RECORD, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, SL_IID_ANDROIDCONFIGURATION}))
        return SL_RESULT_FEATURE_UNSUPPORTED;
    Object *o = NewObject(Kind::Recorder);
    o->rate = rate;
    o->channels = channels;
    o->maxBuffers = buffers;
    *out = &o->object.vtable;
    return SL_RESULT_SUCCESS;
}

// The mirror image of the recorder: the buffer queue and its format are the source, and the sink
// is an output mix. The mix is only checked to be present; the sound goes to Sink whichever mix is
// named.
SLresult CreateAudioPlayer(SLEngineItf, SLObjectItf *out, SLDataSource *source, SLDataSink *sink, SLuint32 n,
                           const SLInterfaceID *ids, const SLboolean *required)
{
    if (SLresult r = Call("CreateAudioPlayer"); r != SL_RESULT_SUCCESS) return r;
    if (out == nullptr || source == nullptr || sink == nullptr) return SL_RESULT_PARAMETER_INVALID;
    const auto *mix = static_cast<const SLDataLocator_OutputMix *>(sink->pLocator);
    if (mix == nullptr || mix->locatorType != SL_DATALOCATOR_OUTPUTMIX || mix->outputMix == nullptr)
        return SL_RESULT_PARAMETER_INVALID;
    SLuint32 rate, channels, buffers;
    if (!QueueLocator(source->pLocator, &buffers) || !ReadPcm(source->pFormat, &rate, &channels))
        return SL_RESULT_CONTENT_UNSUPPORTED;
    if (!Required(n, ids, required, {SL_IID_PLAY, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, SL_IID_ANDROIDCONFIGURATION}))
        return SL_RESULT_FEATURE_UNSUPPORTED;
    Object *o = NewObject(Kind::Player);
    o->rate = rate;
    o->channels = channels;
    o->maxBuffers = buffers;
    o->mediaState = SL_PLAYSTATE_STOPPED;
    {
        // Kept for ZelSLStandInGetPlayerFormat, so that the format can be asked for without a
        // handle to the player.
        std::lock_guard<std::mutex> lock(S().mutex);
        S().playerRate = rate;
        S().playerChannels = channels;
    }
    *out = &o->object.vtable;
    return SL_RESULT_SUCCESS;
}

// The mix is a mere handle for players to name: realising it starts no thread, and it takes no
// part in the sound.
SLresult CreateOutputMix(SLEngineItf, SLObjectItf *out, SLuint32, const SLInterfaceID *, const SLboolean *)
{
    if (SLresult r = Call("CreateOutputMix"); r != SL_RESULT_SUCCESS) return r;
    if (out == nullptr) return SL_RESULT_PARAMETER_INVALID;
    *out = &NewObject(Kind::OutputMix)->object.vtable;
    return SL_RESULT_SUCCESS;
}

// This and the refusals below exist to match the signatures of the engine's table. They go neither
// through Call nor Count, so they are not counted and cannot have errors injected.
SLresult NoDevice(SLEngineItf, SLObjectItf *, SLuint32, SLuint32, const SLInterfaceID *, const SLboolean *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult NoMidi(SLEngineItf, SLObjectItf *, SLDataSource *, SLDataSource *, SLDataSink *, SLDataSink *, SLDataSink *, SLuint32,
                const SLInterfaceID *, const SLboolean *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult NoObject(SLEngineItf, SLObjectItf *, SLuint32, const SLInterfaceID *, const SLboolean *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult NoExtractor(SLEngineItf, SLObjectItf *, SLDataSource *, SLuint32, const SLInterfaceID *, const SLboolean *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult NoExtension(SLEngineItf, SLObjectItf *, void *, SLuint32, SLuint32, const SLInterfaceID *, const SLboolean *)
{
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult NoCount(SLEngineItf, SLuint32, SLuint32 *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult NoQuery(SLEngineItf, SLuint32, SLuint32, SLInterfaceID *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult NoExtensions(SLEngineItf, SLuint32 *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult NoExtensionName(SLEngineItf, SLuint32, SLchar *, SLint16 *) { return SL_RESULT_FEATURE_UNSUPPORTED; }
SLresult NoExtensionSupported(SLEngineItf, const SLchar *, SLboolean *) { return SL_RESULT_FEATURE_UNSUPPORTED; }

// NoDevice and NoObject each fill two slots, as the signatures there are alike.
constexpr SLEngineItf_ kEngine = {NoDevice,        NoDevice,     CreateAudioPlayer, CreateAudioRecorder, NoMidi,
                                  NoObject,        NoObject,     CreateOutputMix,   NoExtractor,         NoExtension,
                                  NoCount,         NoQuery,      NoExtensions,      NoExtensionName,     NoExtensionSupported};

} // namespace

extern "C" {

const SLInterfaceID SL_IID_NULL = &kIds[0];
const SLInterfaceID SL_IID_OBJECT = &kIds[1];
const SLInterfaceID SL_IID_ENGINE = &kIds[2];
const SLInterfaceID SL_IID_RECORD = &kIds[3];
const SLInterfaceID SL_IID_PLAY = &kIds[4];
const SLInterfaceID SL_IID_VOLUME = &kIds[5];
const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE = &kIds[6];
const SLInterfaceID SL_IID_ANDROIDCONFIGURATION = &kIds[7];

SLresult slCreateEngine(SLObjectItf *pEngine, SLuint32, const SLEngineOption *, SLuint32 numInterfaces,
                        const SLInterfaceID *pInterfaceIds, const SLboolean *pInterfaceRequired)
{
    if (SLresult r = Call("slCreateEngine"); r != SL_RESULT_SUCCESS) return r;
    if (pEngine == nullptr) return SL_RESULT_PARAMETER_INVALID;
    if (!Required(numInterfaces, pInterfaceIds, pInterfaceRequired, {SL_IID_ENGINE})) return SL_RESULT_FEATURE_UNSUPPORTED;
    Object *o = NewObject(Kind::Engine);
    o->engine = {&kEngine, o};
    // Counts engines actually made, whereas the "slCreateEngine" count from Call includes failed
    // attempts.
    Count("engines");
    *pEngine = &o->object.vtable;
    return SL_RESULT_SUCCESS;
}

// Restores the silent source and clears the counts, injections and echo path. The number of live
// objects is kept, because objects made earlier still exist and will count themselves down when
// destroyed; they also keep the speed they were made with.
void ZelSLStandInReset(void)
{
    Settings &s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.speed = 1;
    s.source = Source::Silence;
    s.file.clear();
    s.fir.assign(1, 1.0f);
    s.gain = 1.0f;
    s.delay = 0;
    s.sink = nullptr;
    s.sinkData = nullptr;
    s.counts.clear();
    s.injections.clear();
    s.echo.clear();
    s.heard = s.spoken = s.echoBase = 0;
    s.echoStarted = false;
    s.history.clear();
    s.toneOnMs = s.toneOffMs = 0;
    s.noiseLevel = 0;
    s.playerRate = s.playerChannels = 0;
}

void ZelSLStandInSetSpeed(SLuint32 factor)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // Zero is taken as 1, because the callback thread divides by the speed.
    S().speed = factor == 0 ? 1 : factor;
}

void ZelSLStandInSetRecorderTone(double frequencyHz, double amplitude)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().source = Source::Tone;
    S().toneFrequency = frequencyHz;
    S().toneAmplitude = amplitude;
    // Zero lengths mean a held tone, so this also ends syllables set earlier.
    S().toneOnMs = S().toneOffMs = 0;
}

// If either length is 0, the tone is held as if set by ZelSLStandInSetRecorderTone.
void ZelSLStandInSetRecorderSyllables(double frequencyHz, double amplitude, SLuint32 onMs, SLuint32 offMs)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().source = Source::Tone;
    S().toneFrequency = frequencyHz;
    S().toneAmplitude = amplitude;
    S().toneOnMs = onMs;
    S().toneOffMs = offMs;
}

// Added on top of whichever source is set, and kept when the source changes. A level of zero or
// less turns it off.
void ZelSLStandInSetRecorderNoise(double level)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().noiseLevel = level > 0 ? level : 0;
}

// Gives zeros until a player has been made since the last reset. Either pointer may be null.
void ZelSLStandInGetPlayerFormat(SLuint32 *sampleRateHz, SLuint32 *channels)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    if (sampleRateHz != nullptr) *sampleRateHz = S().playerRate;
    if (channels != nullptr) *channels = S().playerChannels;
}

SLboolean ZelSLStandInSetRecorderWav(const char *path)
{
    std::vector<float> samples;
    SLuint32 rate = 0;
    // The file is read before the lock is taken, so a slow read does not hold up the callback
    // threads and a failed one leaves the current source in place.
    if (path == nullptr || !ReadWav(path, samples, &rate)) return SL_BOOLEAN_FALSE;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().source = Source::Wav;
    S().file.swap(samples);
    S().fileRate = rate;
    return SL_BOOLEAN_TRUE;
}

SLboolean ZelSLStandInSetRecorderLoopback(SLuint32 delaySamples, const float *fir, SLuint32 firLength, float gain,
                                          const char *nearEndPath)
{
    std::vector<float> nearEnd;
    SLuint32 rate = 0;
    // Without a path the near end is empty and reads as silence, so the recorder hears only the
    // echo.
    if (nearEndPath != nullptr && !ReadWav(nearEndPath, nearEnd, &rate)) return SL_BOOLEAN_FALSE;
    std::lock_guard<std::mutex> lock(S().mutex);
    Settings &s = S();
    s.source = Source::Loopback;
    s.file.swap(nearEnd);
    s.fileRate = rate;
    // The coefficients are copied, so the caller's array need not outlive the call. Without any, a
    // single 1 passes the sound through unchanged.
    if (fir != nullptr && firLength > 0) s.fir.assign(fir, fir + firLength);
    else s.fir.assign(1, 1.0f);
    s.history.assign(s.fir.size(), 0.0f);
    s.gain = gain;
    s.delay = delaySamples;
    s.echo.clear();
    // Both clocks restart, and the next buffer played fixes the new base, so the delay counts from
    // there.
    s.heard = s.spoken = s.echoBase = 0;
    s.echoStarted = false;
    return SL_BOOLEAN_TRUE;
}

// A null sink stops the delivery. Sink copies the pair and calls it without the lock, so a call
// with the previous pair may still be running when this returns; the old data must stay valid
// until then.
void ZelSLStandInSetPlayerSink(ZelSLStandInSink sink, void *data)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().sink = sink;
    S().sinkData = data;
}

// `function` must be a name passed to Call, such as "Enqueue" or "SetPlayState". A new injection
// replaces one still pending for that name, and SL_RESULT_SUCCESS removes it.
void ZelSLStandInInjectError(const char *function, SLuint32 nth, SLresult result)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    if (result == SL_RESULT_SUCCESS) S().injections.erase(function);
    else S().injections[function] = {nth, result};
}

// "objects" gives the objects alive now; other names give totals since the last reset, and a name
// not yet counted gives 0.
SLuint32 ZelSLStandInCount(const char *what)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    if (std::strcmp(what, "objects") == 0) return S().objects;
    auto it = S().counts.find(what);
    return it == S().counts.end() ? 0 : it->second;
}

} // extern "C"
