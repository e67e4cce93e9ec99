// tesmo-demo call: two library instances, in two processes, hold a call through an XMPP server
// (the usage is in tools/tesmo-demo.cpp). It is written on the installed headers alone, as an
// application would be: the devices come from the endpoint's own detection (a device reaches a
// call only once its kind's listener is registered), the callee's address from what the library
// reports, and the statistics from the endpoint's statistics record, printed once a second while
// the call lasts; what is heard comes from the platform's stand-in devices (the room, below). The
// parent only forks and collects the two exit statuses. The sides talk through two pipes: bob
// writes his full address (the server delivers a call offer only to a full address) and, once he
// hears alice, her video reaches him and his speaker's statistics list her stream (every check of
// his side met), the word "media"; alice writes
// "ended" once her hang-up completed. With --snapshot alice's renderers are placed in Java views
// of her own and she writes what they drew before she hangs up (see the views below).
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLogRecord.h"
#include "TesmoClient/TesmoUser.h"
#include "Web/ZelJson.h"

#include <dlfcn.h>
#include <jni.h>
#include <poll.h>
#include <signal.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;
constexpr auto kStepPatience = std::chrono::seconds(20); // each awaited step
constexpr unsigned kRunPatience = 90;                    // the whole run, in seconds

struct CallOptions {
    const char *host = nullptr;
    long port = 0;
    const char *ca = nullptr;
    long holdSeconds = 3;
    const char *logDir = nullptr;   // each side's log goes to DIR/alice.log and DIR/bob.log
    const char *logLevel = "info";  // the filter of those files: INFO and above unless asked
    const char *statsDir = nullptr; // each side's last statistics JSON of the call, DIR/<side>.json
    const char *snapshotDir = nullptr; // alice's pictures of bob's video and of her own camera
    const char *stun = nullptr;        // the STUN server both sides' call media asks, "host[:port]"
    long videoWidth = 640, videoHeight = 360; // the camera's largest capture and the peer's renderer
    bool vp9 = false; // the endpoints offer VP9 alone; otherwise their usual list, H.264 first
    bool audioOnly = false; // --video none: no camera is detected and the call carries sound alone
    const char *mute = nullptr;   // --mute alice|bob: that side's microphone is muted (its privacy set)
    const char *silent = nullptr; // --silent alice|bob: that side says nothing into its room
};

// The call's usage: on stderr after the problem, or on stdout for --help (problem null).
int CallUsage(const char *problem)
{
    std::FILE *out = problem != nullptr ? stderr : stdout;
    if (problem != nullptr) std::fprintf(stderr, "tesmo-demo: %s\n", problem);
    std::fprintf(out, "usage: tesmo-demo call --host H --port N --ca FILE [--hold SECONDS] [--log-dir DIR] [--log-level FILTER]\n"
                      "       [--snapshot DIR] [--stats DIR] [--stun HOST[:PORT]] [--video WxH|none] [--codec h264|vp9]\n"
                      "       [--mute alice|bob] [--silent alice|bob]\n");
    return problem != nullptr ? kUsage : kDone;
}

bool Number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *out = n;
    return true;
}

// "WxH", each an even number of pixels from 32x32 to 1920x1080.
bool VideoSize(const char *text, long *width, long *height)
{
    const char *x = std::strchr(text, 'x');
    if (x == nullptr) return false;
    const std::string w(text, std::size_t(x - text));
    return Number(w.c_str(), 32, 1920, width) && Number(x + 1, 32, 1080, height) && *width % 2 == 0 && *height % 2 == 0;
}

// kDone with the options read, kUsage after the usage text; -1 after the usage asked for.
int ParseCall(int argc, char **argv, CallOptions *o)
{
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            CallUsage(nullptr);
            return -1;
        }
    for (int i = 2; i < argc; i += 2) {
        const char *name = argv[i];
        if (std::strcmp(name, "--host") != 0 && std::strcmp(name, "--port") != 0 && std::strcmp(name, "--ca") != 0 &&
            std::strcmp(name, "--hold") != 0 && std::strcmp(name, "--log-dir") != 0 && std::strcmp(name, "--snapshot") != 0 &&
            std::strcmp(name, "--stun") != 0 && std::strcmp(name, "--video") != 0 && std::strcmp(name, "--codec") != 0 &&
            std::strcmp(name, "--log-level") != 0 && std::strcmp(name, "--stats") != 0 && std::strcmp(name, "--mute") != 0 &&
            std::strcmp(name, "--silent") != 0)
            return CallUsage("unknown option");
        if (i + 1 >= argc) return CallUsage("an option without its value");
        const char *value = argv[i + 1];
        if (std::strcmp(name, "--host") == 0) o->host = value;
        else if (std::strcmp(name, "--ca") == 0) o->ca = value;
        else if (std::strcmp(name, "--log-dir") == 0) o->logDir = value;
        else if (std::strcmp(name, "--log-level") == 0) o->logLevel = value;
        else if (std::strcmp(name, "--stats") == 0) o->statsDir = value;
        else if (std::strcmp(name, "--snapshot") == 0) o->snapshotDir = value;
        else if (std::strcmp(name, "--stun") == 0) o->stun = value;
        else if (std::strcmp(name, "--video") == 0) {
            o->audioOnly = std::strcmp(value, "none") == 0;
            if (!o->audioOnly && !VideoSize(value, &o->videoWidth, &o->videoHeight))
                return CallUsage("the video size is WxH, even numbers from 32x32 to 1920x1080");
        } else if (std::strcmp(name, "--mute") == 0 || std::strcmp(name, "--silent") == 0) {
            if (std::strcmp(value, "alice") != 0 && std::strcmp(value, "bob") != 0) return CallUsage("the side is alice or bob");
            (std::strcmp(name, "--mute") == 0 ? o->mute : o->silent) = value;
        } else if (std::strcmp(name, "--codec") == 0) {
            if (std::strcmp(value, "h264") != 0 && std::strcmp(value, "vp9") != 0) return CallUsage("the codec is h264 or vp9");
            o->vp9 = std::strcmp(value, "vp9") == 0;
        }
        else if (std::strcmp(name, "--port") == 0) {
            if (!Number(value, 1, 65535, &o->port)) return CallUsage("the port is a number from 1 to 65535");
        } else if (!Number(value, 0, 30, &o->holdSeconds)) {
            return CallUsage("the hold is a number of seconds from 0 to 30");
        }
    }
    if (o->host == nullptr || *o->host == '\0' || o->port == 0 || o->ca == nullptr || *o->ca == '\0')
        return CallUsage("the call needs --host, --port and --ca");
    if (o->audioOnly && o->snapshotDir != nullptr) return CallUsage("the snapshots need video (not --video none)");
    return kDone;
}

// The names of the result and reason codes, as the headers give them.
const char *LoginResultName(TesmoUserLoginResult r)
{
    static const char *const names[] = {"OK",        "ConnectionFailed", "ConnectionLost", "ConnectionTimeout",
                                        "NoResponse", "Terminated",      "InvalidUser",    "InvalidPassword",
                                        "MiscAuthError", "Cancelled",    "MiscError",      "WebProxyAuthenticationRequired"};
    return unsigned(r) < sizeof names / sizeof *names ? names[r] : "unknown";
}
const char *LogoutReasonName(TesmoUserLogoutReason r)
{
    static const char *const names[] = {"LoggedOut", "ConnectionLost", "ConnectionTimeout", "NoResponse", "Terminated", "MiscError"};
    return unsigned(r) < sizeof names / sizeof *names ? names[r] : "unknown";
}
const char *StatusReasonName(TesmoUserConnectionStatusChangedReason r)
{
    static const char *const names[] = {"OK", "LostContactWithServer", "NoCommunicationWithServer", "NoValidNetworkInterfaces",
                                        "NetworkInterfaceChanged", "MiscNetworkError", "ConnectionError"};
    return unsigned(r) < sizeof names / sizeof *names ? names[r] : "unknown";
}
const char *InitiatedResultName(TesmoCallInitiatedResult r)
{
    static const char *const names[] = {"OK", "Cancelled", "NoResponse", "UnknownParticipant", "MiscLocalError", "MiscRemoteError"};
    return unsigned(r) < sizeof names / sizeof *names ? names[r] : "unknown";
}
const char *EndReasonName(TesmoCallEndReason r)
{
    static const char *const names[] = {"Ended", "ConnectionFailed", "ConnectionLost", "ParticipantBusy", "ParticipantRejected",
                                        "ParticipantEnded", "MiscError"};
    return unsigned(r) < sizeof names / sizeof *names ? names[r] : "unknown";
}

// What one process heard from the library's callbacks, waited on with bounded waits. The
// callbacks arrive on the library's own threads, never on the one that made the request.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int login = -1; // the login's result, once reported
    bool loggedOut = false;
    bool haveCall = false;
    TesmoCall call{};
    int initiated = -1; // the call's initiated result
    int ended = -1;     // the call's end reason
    std::string boundAddress; // this side's full address, once the library reported it
    std::string microphone, speaker, camera; // the selected devices' names

    bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds patience = kStepPatience)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, done);
    }
    void Set(const std::function<void()> &change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

Heard gHeard;
const char *gName = "";
// The video size asked for (--video): the camera's largest capture and the peer's renderer.
ZelUint32 gRendererWidth = 640, gRendererHeight = 360;
// --video none: neither side detects a camera, and only the peer's audio is waited for.
bool gAudioOnly = false;

// With TESMO_DEMO_MEASURE set (to anything), each side also prints what the call cost it: the
// time from its login to the peer's first decoded picture, its CPU time and the video frame
// rates while both sides see each other, and its peak memory at its end.
bool gMeasure = false;
std::chrono::steady_clock::time_point gLoginAt;

double CpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double SecondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *format, ...)
{
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("%s: %s\n", gName, line);
    std::fflush(stdout);
}

bool Fail(const char *what)
{
    Say("error: %s", what);
    return false;
}

const char *Text(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

// ---- the room: this machine's stand-in microphone and speaker --------------------------------
// On this machine the microphone and the speaker the library detects are the platform's stand-in
// (the libOpenSLES.so the library itself loaded), which plays the part of the device's room: its
// recorder hears what is said in the room, its player plays into it. Its controls are found by
// name in that library; on a device the system's library has none, and the demo says so and goes
// without them. Each side says its own pitch into its room and listens to what its speaker
// plays: for each second of played sound, how much of it is at the peer's pitch and how loud that
// part is, taken in blocks of 20 ms (a pitch that is a multiple of 50 Hz is a whole number of
// cycles in a block; the two pitches lie 8 of a block's bins apart).
constexpr double kAlicePitch = 600, kBobPitch = 1000;
constexpr double kToneAmplitude = 0.3; // of full scale: -13.5 dBFS while it sounds
// The pitch is said in syllables, over the room's low noise, as a microphone hears a voice. The
// capture's noise suppression learns a steady sound as the room's noise: a held tone is taken
// down to about -80 dBFS within a second, and the encoder, hearing no voice, goes quiet
// (discontinuous transmission); a tone that starts from digital silence is taken as noise within
// 20 ms of each start. In syllables of 200 ms with pauses of 100 ms over noise at -60 dBFS it is
// carried as speech and plays at about -21 dBFS, 97% of it at the pitch.
constexpr unsigned kSyllableMs = 200, kPauseMs = 100;
constexpr double kRoomNoise = 0.001; // RMS: -60 dBFS
constexpr unsigned kBlockMs = 20;
// A second in which the peer was heard: at least half of what played is at the peer's pitch, and
// that part no fainter than kHeardLevel (14 dB under what plays; a held tone's first second,
// before it is taken away, plays at -48 dBFS, a silent peer's room at about -120).
constexpr double kHeardShare = 0.5, kHeardLevel = -35;

struct Room {
    using Syllables = void (*)(double frequencyHz, double amplitude, std::uint32_t onMs, std::uint32_t offMs);
    using Sink = void (*)(void *data, const std::int16_t *samples, std::uint32_t count);
    using SetSink = void (*)(Sink sink, void *data);
    using Format = void (*)(std::uint32_t *sampleRateHz, std::uint32_t *channels);
    using Noise = void (*)(double level);
    Syllables speak = nullptr;
    Noise noise = nullptr;
    SetSink listen = nullptr;
    Format format = nullptr;
    bool There() const { return speak != nullptr && noise != nullptr && listen != nullptr && format != nullptr; }
};
Room gRoom;

// What this side's speaker played, judged second by second.
struct HeardSecond {
    double share; // of the second's sound, the part at the peer's pitch
    double level; // that part's level, dBFS
    bool Heard() const { return share >= kHeardShare && level >= kHeardLevel; }
};

class Ear {
public:
    void Listen(double pitch)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pitch_ = pitch;
    }
    // Each buffer the speaker played, on the player's thread (the first channel of each frame).
    void Hear(const std::int16_t *samples, std::uint32_t count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || pitch_ <= 0) return;
        if (rate_ == 0) {
            std::uint32_t channels = 0;
            gRoom.format(&rate_, &channels);
            channels_ = channels > 0 ? channels : 1;
            if (rate_ == 0) return;
            block_.reserve(rate_ * kBlockMs / 1000);
        }
        for (std::uint32_t i = 0; i + channels_ <= count; i += channels_) {
            block_.push_back(float(samples[i]) / 32768.0f);
            if (block_.size() == rate_ * kBlockMs / 1000) EndBlock();
        }
    }
    // The call is over: what plays from now on is not the call's.
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    std::vector<HeardSecond> Seconds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seconds_;
    }
    bool HeardOnce()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const HeardSecond &s : seconds_)
            if (s.Heard()) return true;
        return false;
    }

private:
    // The block's energy at the pitch (Goertzel), in the units of its sum of squares.
    void EndBlock()
    {
        const double w = 2 * M_PI * pitch_ / rate_, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0, energy = 0;
        for (float x : block_) {
            const double s0 = x + c * s1 - s2;
            s2 = s1, s1 = s0;
            energy += double(x) * x;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        atPitch_ += 2 * power / double(block_.size());
        energy_ += energy;
        samples_ += block_.size();
        block_.clear();
        if (samples_ < rate_) return;
        const double share = energy_ > 0 ? atPitch_ / energy_ : 0;
        const double mean = atPitch_ / double(samples_);
        seconds_.push_back({share, mean > 0 ? 10 * std::log10(mean) : -200});
        atPitch_ = energy_ = 0;
        samples_ = 0;
    }

    std::mutex mutex_;
    double pitch_ = 0;
    std::uint32_t rate_ = 0, channels_ = 1;
    bool stopped_ = false;
    std::vector<float> block_;
    double atPitch_ = 0, energy_ = 0;
    std::size_t samples_ = 0;
    std::vector<HeardSecond> seconds_;
};
Ear gEar;

void Hear(void *, const std::int16_t *samples, std::uint32_t count) { gEar.Hear(samples, count); }

// The stand-in's controls in the libOpenSLES.so the library loaded; said when there are none.
void FindRoom()
{
    void *library = dlopen("libOpenSLES.so", RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        gRoom.speak = reinterpret_cast<Room::Syllables>(dlsym(library, "ZelSLStandInSetRecorderSyllables"));
        gRoom.listen = reinterpret_cast<Room::SetSink>(dlsym(library, "ZelSLStandInSetPlayerSink"));
        gRoom.format = reinterpret_cast<Room::Format>(dlsym(library, "ZelSLStandInGetPlayerFormat"));
        gRoom.noise = reinterpret_cast<Room::Noise>(dlsym(library, "ZelSLStandInSetRecorderNoise"));
        dlclose(library); // the library keeps it loaded
    }
    if (!gRoom.There()) {
        gRoom = Room{};
        Say("the audio devices are the platform's own: no tone is spoken into the microphone, and the peer's pitch is not listened for");
    }
}

// This side speaks its pitch into its room (silent, the room holds its noise alone) and listens
// for the peer's.
void EnterRoom(bool caller, bool silent)
{
    if (!gRoom.There()) return;
    const double own = caller ? kAlicePitch : kBobPitch, peer = caller ? kBobPitch : kAlicePitch;
    gRoom.speak(own, silent ? 0 : kToneAmplitude, kSyllableMs, kPauseMs);
    gRoom.noise(kRoomNoise);
    gEar.Listen(peer);
    gRoom.listen(Hear, nullptr);
    if (silent)
        Say("the room (the stand-in devices): saying nothing, listening for %.0f Hz", peer);
    else
        Say("the room (the stand-in devices): saying %.0f Hz in syllables, listening for %.0f Hz", own, peer);
}

void LeaveRoom()
{
    if (!gRoom.There()) return;
    gEar.Stop();
    gRoom.listen(nullptr, nullptr);
}

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool secure)
{
    Say("login result %s%s", LoginResultName(result), secure ? " (secure)" : "");
    gHeard.Set([&] { gHeard.login = int(result); });
}
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason reason)
{
    Say("logged out (%s)", LogoutReasonName(reason));
    gHeard.Set([] { gHeard.loggedOut = true; });
}
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason reason) { Say("connection status %s", StatusReasonName(reason)); }
void OnToken(TesmoUser *, const ZelString *, TesmoUserTokenType) {}
void OnProxy(TesmoUser *) {}

void KeepCall(const ZelSharedPtr *call)
{
    gHeard.Set([&] {
        if (gHeard.haveCall) return;
        ZelSharedPtrConstructCopy(&gHeard.call, call);
        gHeard.haveCall = true;
    });
}
void OnCallCreated(TesmoUser *, TesmoCall *call, ZelInt result, const ZelString *)
{
    Say("call created (result %s)", result == 0 ? "OK" : "failed");
    KeepCall(call);
}
void OnInvited(TesmoUser *, const ZelSharedPtr *call, const struct TesmoContact *caller)
{
    Say("incoming call %s from %s", Text(TesmoCallGetId(call)), TesmoContactGetId(caller));
    KeepCall(call);
}
void OnInitiated(TesmoCall *, TesmoCallInitiatedResult result, const ZelSharedPtr *)
{
    Say("call answered (%s)", InitiatedResultName(result));
    gHeard.Set([&] { gHeard.initiated = int(result); });
}
void OnEnded(TesmoCall *, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    Say("call ended (%s)", EndReasonName(reason));
    gEar.Stop();
    gHeard.Set([&] { gHeard.ended = int(reason); });
}

// The local devices as the endpoint's detection reports them. The selected one of each kind
// follows into every call; without a registered listener nothing is detected and a call carries
// no media.
void OnMicrophoneSelected(TesmoEndpoint *, const ZelSharedPtr *device)
{
    const std::string name = device != nullptr ? Text(TesmoLocalMicrophoneGetName(device)) : "";
    Say("microphone selected: %s", name.empty() ? "(none)" : name.c_str());
    gHeard.Set([&] { gHeard.microphone = name; });
}
void OnSpeakerSelected(TesmoEndpoint *, const ZelSharedPtr *device)
{
    const std::string name = device != nullptr ? Text(TesmoLocalSpeakerGetName(device)) : "";
    Say("speaker selected: %s", name.empty() ? "(none)" : name.c_str());
    gHeard.Set([&] { gHeard.speaker = name; });
}
// The selected camera is kept (a copy of its handle) so that the demo can set its capture size.
TesmoLocalCamera gCamera{};
bool gHaveCamera = false;

void OnCameraSelected(TesmoEndpoint *, const ZelSharedPtr *device)
{
    const std::string name = device != nullptr ? Text(TesmoLocalCameraGetName(device)) : "";
    Say("camera selected: %s", name.empty() ? "(none)" : name.c_str());
    gHeard.Set([&] {
        gHeard.camera = name;
        if (gHaveCamera) ZelSharedPtrDestruct(&gCamera);
        gHaveCamera = device != nullptr && ZelSharedPtrConstructCopy(&gCamera, device) != nullptr;
    });
}
void OnRemoteSource(const char *kind, bool added, const ZelSharedPtr *call)
{
    Say("remote %s %s%s", kind, added ? "added" : "removed", call != nullptr && !ZelSharedPtrIsEmpty(call) ? " in the call" : "");
}
void OnRemoteMicrophoneAdded(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *call, const ZelSharedPtr *,
                             const ZelSharedPtr *)
{
    OnRemoteSource("microphone", true, call);
}
void OnRemoteCameraAdded(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *call, const ZelSharedPtr *,
                         const ZelSharedPtr *)
{
    OnRemoteSource("camera", true, call);
}

// The full address this side is bound to. The public user gives only the bare address
// (TesmoUserGetId), so the demo reads the address the XMPP service reports when the server binds
// its resource: the library's INFO log record "Bound as <address>", heard through the endpoint's
// log listener (whose "info" filter is its own: the console still prints warnings only).
constexpr char kBound[] = "Bound as ";
void OnLogRecord(TesmoEndpoint *, const struct TesmoLogRecord *record)
{
    const char *message = TesmoLogRecordGetMessage(record);
    if (std::strncmp(message, kBound, sizeof kBound - 1) != 0) return;
    const std::string address = message + sizeof kBound - 1;
    gHeard.Set([&] { gHeard.boundAddress = address; });
}

// One line from the pipe (bob's address, his word that alice's media arrived, or alice's end of
// the call), within the step's patience; empty on failure.
std::string ReadLine(int fd)
{
    std::string line;
    const auto until = std::chrono::steady_clock::now() + kStepPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return "";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return "";
        char c = 0;
        if (read(fd, &c, 1) != 1) return "";
        if (c == '\n') return line;
        line += c;
    }
}

// The statistics record, read as JSON: a member's text or number, or the fallback.
const ZelJson *Member(const ZelJson *j, const char *name)
{
    return j != nullptr && ZelJsonGetType(j) == ZEL_JSONTYPE_Object ? ZelJsonObjectGetMember(j, name) : nullptr;
}
double Number(const ZelJson *j, const char *name)
{
    const ZelJson *m = Member(j, name);
    return m != nullptr && ZelJsonGetType(m) == ZEL_JSONTYPE_Number ? ZelJsonGetNumber(m) : 0;
}
std::string String(const ZelJson *j, const char *name)
{
    const ZelJson *m = Member(j, name);
    return m != nullptr && ZelJsonGetType(m) == ZEL_JSONTYPE_String ? Text(ZelJsonGetString(m)) : "";
}
template <class Each>
void ForEach(const ZelJson *j, const char *name, Each each)
{
    const ZelJson *a = Member(j, name);
    if (a == nullptr || ZelJsonGetType(a) != ZEL_JSONTYPE_Array) return;
    for (ZelSizeT i = 0; i < ZelJsonArrayGetSize(a); ++i) each(ZelJsonArrayAt(a, i));
}

// One line of this side's call statistics, from the endpoint's statistics record: for each call
// (a record of the user's callStats), its send and receive rates, each of the peer's sources as
// received (codec, bit rate, packets lost), the media connections, then the local devices: each
// microphone and camera with the stream it sends (codec, rate, and the round trip once the peer's
// receiver reported). The peer's audio is followed into this side's speaker where the statistics
// show its stream there (the speaker lists a stream while it plays, not while it waits for sound):
// the time it has played and the level of its last sound.
// What of the peer's media arrives: audio at a received rate above zero, video decoded; what the
// speaker says of its stream.
struct Arriving {
    bool audio = false, video = false;
    double sent = 0, decoded = 0; // video frames a second: sent to the peer, of the peer's decoded
    bool playing = false;         // the speaker listed the peer's stream
    double played = 0, energy = 0; // its time played in seconds and its last sound's level (dB)
    long listed = 0, taken = 0;   // over the call: the statistics that listed it, of those taken
};

// With --stats, where each side writes its statistics JSON, the last one it took in the call.
const char *gStatsDir = nullptr;

void WriteStatistics(const char *text)
{
    if (gStatsDir == nullptr) return;
    const std::string path = std::string(gStatsDir) + "/" + gName + ".json";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

Arriving PrintStatistics(TesmoEndpoint *endpoint, long second)
{
    const ZelString *text = TesmoEndpointGetStatsJson(endpoint);
    if (text != nullptr) WriteStatistics(Text(text));
    ZelJson stats;
    if (text == nullptr || ZelJsonConstruct(&stats, Text(text), ZelAllocatorGetDefault()) == nullptr) {
        Say("stats %lds: (the statistics cannot be read)", second);
        return {};
    }
    Arriving arriving;
    std::string line;
    char part[512];
    const auto add = [&](const char *format, auto... values) {
        std::snprintf(part, sizeof part, format, values...);
        line += part;
    };
    ForEach(&stats, "userStats", [&](const ZelJson *user) {
        ForEach(user, "callStats", [&](const ZelJson *call) {
            add(" call send %.1f kbit/s receive %.1f kbit/s;", Number(call, "sendBitRateTotal") / 1000,
                Number(call, "receiveBitRateTotal") / 1000);
            ForEach(call, "participantStats", [&](const ZelJson *peer) {
                ForEach(peer, "remoteMicrophoneStats", [&](const ZelJson *m) {
                    arriving.audio = arriving.audio || Number(m, "receiveNetworkBitRate") > 0;
                    add(" audio in %s %.1f kbit/s lost %.0f", String(m, "codecName").c_str(), Number(m, "receiveNetworkBitRate") / 1000,
                        Number(m, "receiveNetworkDroppedPackets"));
                    ForEach(m, "localSpeakerStreams", [&](const ZelJson *out) {
                        arriving.playing = true;
                        arriving.played = Number(out, "played") / 1e9;
                        arriving.energy = Number(out, "lastEnergy");
                        add(" played %.1f s level %.0f dB", arriving.played, arriving.energy);
                    });
                    line += ";";
                });
                ForEach(peer, "remoteCameraStats", [&](const ZelJson *c) {
                    arriving.video = arriving.video || Number(c, "fpsDecoded") > 0;
                    arriving.decoded += Number(c, "fpsDecoded");
                    add(" video in %s %.0fx%.0f %.1f kbit/s lost %.0f decoded %.0f fps;", String(c, "codecName").c_str(),
                        Number(c, "width"), Number(c, "height"), Number(c, "receiveNetworkBitRate") / 1000,
                        Number(c, "receiveNetworkPacketsLost"), Number(c, "fpsDecoded"));
                });
            });
            line += " connections";
            ForEach(call, "transportInformation", [&](const ZelJson *t) {
                if (String(t, "componentType") != "RTP") return;
                add(" %s/%s@%s", String(t, "connectionType").c_str(), String(t, "transportPlugIn").c_str(),
                    String(t, "interfaceName").c_str());
            });
            line += ";";
        });
    });
    ForEach(&stats, "localMicrophoneStats", [&](const ZelJson *m) {
        add(" microphone %s %.0f Hz", String(m, "name").c_str(), Number(m, "sampleRateSet"));
        ForEach(m, "remoteSpeakerStreams", [&](const ZelJson *out) {
            if (String(out, "codecName").empty()) return; // a stream whose encoder has not reported yet
            const double rtt = Number(out, "sendNetworkRtt");
            if (rtt > 0)
                add(" audio out %s %.1f kbit/s round trip %.2f ms", String(out, "codecName").c_str(), Number(out, "sendNetworkBitRate") / 1000,
                    rtt / 1000000);
            else // no report of the peer's receiver yet
                add(" audio out %s %.1f kbit/s", String(out, "codecName").c_str(), Number(out, "sendNetworkBitRate") / 1000);
        });
        line += ";";
    });
    ForEach(&stats, "localCameraStats", [&](const ZelJson *c) {
        add(" camera %s %.0fx%.0f %.0f frames", String(c, "name").c_str(), Number(c, "width"), Number(c, "height"), Number(c, "totalFrames"));
        ForEach(c, "remoteRendererStreams", [&](const ZelJson *out) {
            if (String(out, "codecName").empty()) return;
            const double rtt = Number(out, "sendNetworkRtt");
            arriving.sent += Number(out, "fpsSent");
            add(" video out %s %.0f fps %.1f kbit/s", String(out, "codecName").c_str(), Number(out, "fpsSent"), Number(out, "sendNetworkBitRate") / 1000);
            if (rtt > 0) add(" round trip %.2f ms", rtt / 1000000);
        });
        line += ";";
    });
    ZelJsonDestruct(&stats);
    if (!line.empty() && line.back() == ';') line.pop_back();
    Say("stats %lds:%s", second, line.empty() ? " (no call in the statistics)" : line.c_str());
    return arriving;
}

// Whether the peer's video shows decoded pictures in the statistics now (nothing printed).
bool VideoDecoded(TesmoEndpoint *endpoint)
{
    const ZelString *text = TesmoEndpointGetStatsJson(endpoint);
    ZelJson stats;
    if (text == nullptr || ZelJsonConstruct(&stats, Text(text), ZelAllocatorGetDefault()) == nullptr) return false;
    bool decoded = false;
    ForEach(&stats, "userStats", [&](const ZelJson *user) {
        ForEach(user, "callStats", [&](const ZelJson *call) {
            ForEach(call, "participantStats", [&](const ZelJson *peer) {
                ForEach(peer, "remoteCameraStats", [&](const ZelJson *c) { decoded = decoded || Number(c, "fpsDecoded") > 0; });
            });
        });
    });
    ZelJsonDestruct(&stats);
    return decoded;
}

// The statistics' period, one second; an end of the call cuts it short (true). Measuring, until
// the peer's first picture is seen, it looks for that picture every tenth of a second and says
// when it came.
bool Pause(TesmoEndpoint *endpoint, bool *pictureSeen)
{
    if (!gMeasure || *pictureSeen) return gHeard.WaitFor([] { return gHeard.ended >= 0; }, std::chrono::seconds(1));
    for (int tenth = 0; tenth < 10; ++tenth) {
        if (gHeard.WaitFor([] { return gHeard.ended >= 0; }, std::chrono::milliseconds(100))) return true;
        if (!*pictureSeen && VideoDecoded(endpoint)) {
            *pictureSeen = true;
            Say("first remote picture %.2f s after login", SecondsSince(gLoginAt));
        }
    }
    return false;
}

// Whether a line waits on the pipe (without waiting for one).
bool LineReady(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// While the call lasts, the statistics once a second. Bob's side: until the call ends (bounded by
// the hold and two steps); once his checks can all be met (alice heard, her video decoded, her
// stream listed in his speaker's statistics), he tells her through the pipe. Alice's side: until
// her own checks can all be met and bob has told her of his (within the step's patience), then
// for seconds more, the hold. So neither side's check is cut short by the hang-up: what a side
// has not yet seen when the call ends is a fault, never the other side's hurry. What arrived.
Arriving PrintWhileInCall(TesmoEndpoint *endpoint, long seconds, bool caller, int readFd, int writeFd)
{
    long second = 0, readyAt = -1;
    Arriving seen;
    seen.video = gAudioOnly; // no video to wait for
    bool told = false, peerReady = false, pictureSeen = gAudioOnly;
    const long patience = long(kStepPatience.count());
    const long limit = caller ? patience + seconds : seconds + 2 * patience;
    // The measured stretch: from the first statistics in which this side has the peer's audio and
    // video to the end of the loop; its frame rates are those of the statistics after its start.
    bool measuring = false;
    double cpuAt = 0, sent = 0, decoded = 0;
    long samples = 0;
    std::chrono::steady_clock::time_point measuredFrom;
    while (++second <= limit) {
        if (Pause(endpoint, &pictureSeen)) break;
        const Arriving now = PrintStatistics(endpoint, second);
        seen.audio = seen.audio || now.audio;
        seen.video = seen.video || now.video;
        ++seen.taken;
        if (now.playing) {
            ++seen.listed;
            seen.playing = true, seen.played = now.played, seen.energy = now.energy;
        }
        // The peer is heard once its pitch played here (or, without the stand-in's speaker to
        // listen to, once its audio arrives).
        const bool hearing = seen.audio && (!gRoom.There() || gEar.HeardOnce());
        // Every check of this side can be met: the peer heard and seen, and, with the stand-in's
        // speaker, its stream listed in the speaker's statistics (its ear may hear the peer a
        // moment before the statistics taken list the stream).
        const bool checksMet = hearing && seen.video && (seen.playing || !gRoom.There());
        if (measuring) {
            sent += now.sent, decoded += now.decoded, ++samples;
        } else if (gMeasure && hearing && seen.video) {
            measuring = true;
            cpuAt = CpuSeconds();
            measuredFrom = std::chrono::steady_clock::now();
        }
        if (!caller && checksMet && !told) {
            static const char kMedia[] = "media\n";
            told = write(writeFd, kMedia, sizeof kMedia - 1) == ssize_t(sizeof kMedia - 1);
        }
        if (caller && !peerReady && LineReady(readFd)) peerReady = ReadLine(readFd) == "media";
        if (caller && checksMet && peerReady && readyAt < 0) readyAt = second;
        if (caller && readyAt < 0 && second >= patience) {
            if (!peerReady) Say("error: bob did not tell that he hears and sees alice");
            break;
        }
        if (caller && readyAt >= 0 && second - readyAt >= seconds) break;
    }
    if (measuring) {
        const double wall = SecondsSince(measuredFrom), cpu = CpuSeconds() - cpuAt;
        Say("measured %.1f s of call: cpu %.3f s (%.3f of one core), frames sent %.1f/s, received %.1f/s", wall, cpu,
            wall > 0 ? cpu / wall : 0, samples > 0 ? sent / double(samples) : 0, samples > 0 ? decoded / double(samples) : 0);
    }
    return seen;
}

// Whether the peer was heard, said either way: of the seconds this side's speaker played from the
// first in which the peer's pitch was heard to the call's end, most (kHeardMost) were heard. The
// seconds judged are counted into *judged. Without the stand-in there is nothing to listen to.
constexpr double kHeardMost = 0.7;
bool HeardPeer(const char *peer, bool caller, std::size_t *judged)
{
    *judged = 0;
    if (!gRoom.There()) return true;
    const double pitch = caller ? kBobPitch : kAlicePitch;
    const std::vector<HeardSecond> seconds = gEar.Seconds();
    std::size_t first = 0;
    while (first < seconds.size() && !seconds[first].Heard()) ++first;
    std::size_t heard = 0;
    std::vector<double> levels;
    std::string each;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        char one[64];
        std::snprintf(one, sizeof one, " %.2f/%.0f", seconds[i].share, seconds[i].level);
        each += one;
        if (i < first || !seconds[i].Heard()) continue;
        ++heard;
        levels.push_back(seconds[i].level);
    }
    if (gMeasure) Say("each second played (share at %.0f Hz / its level in dBFS):%s", pitch, each.c_str());
    *judged = seconds.size() - first;
    if (heard == 0) {
        Say("error: %s's %.0f Hz was not heard in the %zu seconds the speaker played", peer, pitch, seconds.size());
        return false;
    }
    std::sort(levels.begin(), levels.end());
    if (double(heard) < kHeardMost * double(*judged)) {
        Say("error: %s's %.0f Hz was heard in only %zu of %zu seconds (%.0f%% needed)", peer, pitch, heard, *judged, kHeardMost * 100);
        return false;
    }
    Say("heard %s: %.0f Hz, %zu of %zu seconds, at %.0f dBFS", peer, pitch, heard, *judged, levels[levels.size() / 2]);
    return true;
}

// What the library's own statistics say of the peer's stream in this side's speaker, said; with
// the stand-in, false when they never listed it or count less played time than most of the
// seconds heard (a second less: the last statistics may be a second old). A speaker lists a
// stream while it plays: one whose sound stops (a muted or silent peer, discontinuous
// transmission) drops out of the list.
bool SpeakerPlayed(const Arriving &a, const char *peer, std::size_t judged)
{
    if (!a.playing) {
        Say("%s%s's stream in the speaker: never in its statistics", gRoom.There() ? "error: " : "", peer);
        return !gRoom.There();
    }
    Say("%s's stream in the speaker (its statistics): played %.1f s, last level %.0f dB, listed in %ld of %ld statistics", peer,
        a.played, a.energy, a.listed, a.taken);
    if (gRoom.There() && a.played < kHeardMost * double(judged) - 1) {
        Say("error: the speaker's statistics count %.1f s of %s's stream played in %zu seconds of hearing it", a.played, peer, judged);
        return false;
    }
    return true;
}

// The media that did not arrive or was not heard, said; true when both came and the peer was
// heard, by this side's own ear on the stand-in's speaker and by the speaker's statistics.
bool Arrived(const Arriving &a, const char *peer, bool caller)
{
    if (!a.audio) Say("error: %s's audio did not arrive", peer);
    if (!a.video) Say("error: %s's video did not arrive", peer);
    std::size_t judged = 0;
    const bool heard = HeardPeer(peer, caller, &judged);
    const bool played = SpeakerPlayed(a, peer, judged);
    return a.audio && a.video && heard && played;
}

bool Snapshot(const char *dir);

// One side's call: the steps after its login. False, with the reason said, on a failed step.
bool HoldCall(TesmoEndpoint *endpoint, TesmoUser *user, bool caller, int readFd, int writeFd, long holdSeconds, const char *snapshotDir)
{
    if (caller) {
        const std::string peer = ReadLine(readFd);
        if (peer.empty()) return Fail("bob's address did not come");
        Say("calling %s", peer.c_str());
        if (!TesmoUserCreateCall(user, peer.c_str(), "demo", OnCallCreated)) return Fail("the call cannot be made");
        if (!gHeard.WaitFor([] { return gHeard.haveCall; })) return Fail("no call was reported");
        if (!TesmoCallInitiate(&gHeard.call, OnInitiated, OnEnded)) return Fail("the call cannot be placed");
        if (!gHeard.WaitFor([] { return gHeard.initiated >= 0 || gHeard.ended >= 0; }) || gHeard.initiated != 0)
            return Fail("the call was not answered");
    } else {
        if (!gHeard.WaitFor([] { return !gHeard.boundAddress.empty(); })) return Fail("no address of my own");
        std::string self;
        gHeard.Set([&] { self = gHeard.boundAddress; });
        const std::string line = self + "\n";
        if (write(writeFd, line.data(), line.size()) != ssize_t(line.size())) return Fail("the pipe to alice");
        Say("waiting for a call at %s", self.c_str());
        if (!gHeard.WaitFor([] { return gHeard.haveCall; })) return Fail("no call came");
        if (!TesmoCallAccept(&gHeard.call, OnInitiated, OnEnded)) return Fail("the call cannot be accepted");
        Say("accepted");
    }
    if (TesmoCallGetState(&gHeard.call) != TESMO_CALL_Entered) return Fail("the call was not entered");
    ZelVector_TesmoRemoteSpeaker speakers;
    ZelVector_TesmoRemoteRenderer renderers;
    ZelVector_TesmoRemoteSpeakerConstruct(&speakers, ZelAllocatorGetDefault());
    ZelVector_TesmoRemoteRendererConstruct(&renderers, ZelAllocatorGetDefault());
    TesmoCallGetRemoteSpeakers(&gHeard.call, &speakers);
    TesmoCallGetRemoteRenderers(&gHeard.call, &renderers);
    Say("in the call: %zu remote speaker(s), %zu remote renderer(s)", size_t(speakers.end - speakers.begin),
        size_t(renderers.end - renderers.begin));
    ZelVector_TesmoRemoteRendererDestruct(&renderers);
    ZelVector_TesmoRemoteSpeakerDestruct(&speakers);
    bool mediaArrived = false;
    if (caller) {
        Say("holding the call for %ld s once both sides hear and see each other", holdSeconds);
        const Arriving seen = PrintWhileInCall(endpoint, holdSeconds, true, readFd, writeFd);
        gEar.Stop(); // what plays from the hang-up on is not the call's
        mediaArrived = Arrived(seen, "bob", true);
        if (mediaArrived && snapshotDir != nullptr) mediaArrived = Snapshot(snapshotDir);
        Say("hanging up");
        if (!TesmoCallHangUp(&gHeard.call)) return Fail("the hang-up was refused");
    } else {
        mediaArrived = Arrived(PrintWhileInCall(endpoint, holdSeconds, false, readFd, writeFd), "alice", false);
    }
    // The callee waits for the caller's hang-up for as long as the hold lasts and a step more.
    if (!gHeard.WaitFor([] { return gHeard.ended >= 0; }, kStepPatience + std::chrono::seconds(holdSeconds)))
        return Fail("the call did not end");
    // Bob stays logged in until alice's hang-up completed: his answer to her terminate goes out
    // after his own end was reported, and a logout at once could cut it off.
    if (caller) {
        static const char kEnded[] = "ended\n";
        if (write(writeFd, kEnded, sizeof kEnded - 1) != ssize_t(sizeof kEnded - 1)) return Fail("the pipe to bob");
    } else if (ReadLine(readFd) != "ended") {
        return Fail("alice's hang-up did not complete");
    }
    return mediaArrived;
}

// The device listeners: each starts its kind's detection, and the selected device of each kind
// goes into every call of the endpoint's users.
void RegisterDevices(TesmoEndpoint *endpoint)
{
    if (!TesmoEndpointRegisterLocalSpeakerEventListener(endpoint, nullptr, nullptr, OnSpeakerSelected, nullptr))
        Say("no speaker detection: the peer's sound is not played");
    if (!TesmoEndpointRegisterLocalMicrophoneEventListener(endpoint, nullptr, nullptr, OnMicrophoneSelected, nullptr))
        Say("no microphone detection: no sound is sent");
    if (gAudioOnly)
        Say("audio only: no camera detection");
    else if (!TesmoEndpointRegisterLocalCameraEventListener(endpoint, nullptr, nullptr, OnCameraSelected, nullptr))
        Say("no camera detection: no video is sent");
    TesmoEndpointRegisterRemoteMicrophoneEventListener(endpoint, OnRemoteMicrophoneAdded, nullptr, nullptr);
    TesmoEndpointRegisterRemoteCameraEventListener(endpoint, OnRemoteCameraAdded, nullptr, nullptr);
    // The camera sends at most the video size asked for (640x360 by default) at 30 frames a
    // second: two calls on one machine need no more.
    gHeard.Set([] {
        if (gHaveCamera && !TesmoLocalCameraSetMaxConstraint(&gCamera, gRendererWidth, gRendererHeight, 33333333))
            Say("the camera keeps its size");
    });
}

// The application's views, for --snapshot. On this platform windows are Java views: the demo
// starts a Java VM of its own (over the Android framework stand-ins) and does what an
// application's activity does: it loads the library (the copy this program is linked with, so
// that the library learns its VM), hands it the activity as the application's context and places
// two renderers in view groups of its own: the peer's video and its own camera's preview. A
// renderer's window is the application's window peer (com.tesmo.ZelUi.ZelWindow, a texture
// view); the platform keeps what is presented on its surface texture, and the demo reads that
// back by the texture's name.
struct Views {
    JNIEnv *env = nullptr;
    jobject parent = nullptr;  // global reference: the view the peer's renderer is placed in
    jobject preview = nullptr; // global reference: the view the preview's renderer is placed in
    jclass peer = nullptr;     // global reference: the window peer class
};
Views gViews;

bool StartViews()
{
    void *jvm = dlopen(TESMO_DEMO_JVM, RTLD_NOW | RTLD_GLOBAL);
    using Create = jint (*)(JavaVM **, void **, void *);
    const auto create = jvm != nullptr ? reinterpret_cast<Create>(dlsym(jvm, "JNI_CreateJavaVM")) : nullptr;
    if (create == nullptr) return Fail("no Java VM (" TESMO_DEMO_JVM ")");
    Dl_info info{};
    void *library = dlsym(RTLD_DEFAULT, "TesmoEndpointInitialize");
    char *path = library != nullptr && dladdr(library, &info) != 0 && info.dli_fname != nullptr ? realpath(info.dli_fname, nullptr) : nullptr;
    if (path == nullptr) return Fail("the library's file is not known");
    const std::string libraryPath = path;
    std::free(path);
    // The build tree's jars, or, installed, the ones beside the library.
    std::string jars = TESMO_DEMO_VIEWS_JAR ":" TESMO_DEMO_API_JAR;
    if (access(TESMO_DEMO_VIEWS_JAR, R_OK) != 0) {
        const std::string dir = libraryPath.substr(0, libraryPath.rfind('/') + 1);
        jars = dir + "tesmo-demo-views.jar:" + dir + "tesmoclient.jar";
    }
    std::string classPath = "-Djava.class.path=" + jars;
    JavaVMOption options[] = {{&classPath[0], nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_8, 1, options, JNI_FALSE};
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    if (create(&vm, reinterpret_cast<void **>(&env), &args) != JNI_OK) return Fail("the Java VM cannot be started");
    jclass views = env->FindClass("tesmo/demo/DemoViews");
    jmethodID attach = views != nullptr ? env->GetStaticMethodID(views, "attach", "(Ljava/lang/String;)Landroid/view/ViewGroup;") : nullptr;
    jstring pathText = attach != nullptr ? env->NewStringUTF(libraryPath.c_str()) : nullptr;
    jobject parent = pathText != nullptr ? env->CallStaticObjectMethod(views, attach, pathText) : nullptr;
    jclass peer = parent != nullptr ? env->FindClass("com/tesmo/ZelUi/ZelWindow") : nullptr;
    jclass group = peer != nullptr ? env->FindClass("android/view/ViewGroup") : nullptr;
    jmethodID make = group != nullptr ? env->GetMethodID(group, "<init>", "()V") : nullptr;
    jobject preview = make != nullptr ? env->NewObject(group, make) : nullptr;
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    if (preview == nullptr) return Fail("the application's views cannot be made");
    gViews.env = env;
    gViews.parent = env->NewGlobalRef(parent);
    gViews.preview = env->NewGlobalRef(preview);
    gViews.peer = static_cast<jclass>(env->NewGlobalRef(peer));
    Say("views: a Java VM with the library loaded from %s", libraryPath.c_str());
    return gViews.parent != nullptr && gViews.preview != nullptr && gViews.peer != nullptr;
}

// The name of the surface texture of the window placed in the view; 0 when there is none.
int WindowTexture(jobject view)
{
    JNIEnv *env = gViews.env;
    jmethodID textureIn = env->GetStaticMethodID(gViews.peer, "textureIn", "(Landroid/view/View;)I");
    const jint texture = textureIn != nullptr ? env->CallStaticIntMethod(gViews.peer, textureIn, view) : 0;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    return texture;
}

// The renderer that shows the peer's video: a local renderer selected for every call, through
// whose stream the peer's camera is asked for. With the views it sits in the application's view;
// without them (no Java VM attached to the library) it is made on no screen and its log says so:
// the video is received and decoded, and drawn nowhere.
bool MakeRenderer(TesmoEndpoint *endpoint, TesmoLocalRenderer *renderer, bool inView)
{
    const TesmoLocalRenderer *made =
        inView ? TesmoLocalRendererConstructFromViewId(renderer, &gViews.parent, 0, 0, gRendererWidth, gRendererHeight,
                                                       ZelAllocatorGetDefault())
               : TesmoLocalRendererConstruct(renderer, nullptr, gRendererWidth, gRendererHeight, ZelAllocatorGetDefault());
    if (made == nullptr) {
        Say("no renderer for the peer's video (the library's log says why)");
        return false;
    }
    TesmoEndpointLocalRendererSelectAdvanced(endpoint, renderer);
    Say("renderer for the peer's video: %ux%u%s", gRendererWidth, gRendererHeight, inView ? " in the application's view" : "");
    return true;
}

// The renderer of this side's own camera picture (its preview), in a view of its own; false,
// said, when it cannot be made or the camera cannot be shown in it.
bool MakePreview(TesmoLocalRenderer *preview)
{
    if (TesmoLocalRendererConstructFromViewId(preview, &gViews.preview, 0, 0, gRendererWidth, gRendererHeight,
                                              ZelAllocatorGetDefault()) == nullptr)
        return Fail("no renderer for the camera's preview (the library's log says why)");
    bool shown = false;
    gHeard.Set([&] { shown = gHaveCamera && TesmoLocalCameraAddToLocalRenderer(&gCamera, preview) != 0; });
    if (!shown) {
        ZelSharedPtrDestruct(preview);
        return Fail("the camera cannot be shown in its preview");
    }
    Say("renderer for the camera's preview: %ux%u in the application's view", gRendererWidth, gRendererHeight);
    return true;
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void Chunk(std::string *png, const char *type, const std::string &data)
{
    const uLong n = uLong(data.size());
    const unsigned char length[4] = {(unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8), (unsigned char)n};
    png->append(reinterpret_cast<const char *>(length), 4);
    png->append(type, 4);
    png->append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
    const unsigned char c[4] = {(unsigned char)(crc >> 24), (unsigned char)(crc >> 16), (unsigned char)(crc >> 8), (unsigned char)crc};
    png->append(reinterpret_cast<const char *>(c), 4);
}

// A picture (RGBA 8888, rows from the top) as an 8-bit RGB PNG file; false, said, on failure.
bool WritePng(const std::string &file, int width, int height, const std::vector<unsigned char> &rgba)
{
    std::string raw;
    raw.reserve(std::size_t(height) * (std::size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        const unsigned char *row = &rgba[std::size_t(y) * std::size_t(width) * 4];
        for (int x = 0; x < width; ++x) raw.append(reinterpret_cast<const char *>(row + x * 4), 3);
    }
    std::string packed(compressBound(uLong(raw.size())), '\0');
    uLongf packedSize = uLongf(packed.size());
    if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &packedSize, reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return Fail("the picture cannot be compressed");
    packed.resize(packedSize);
    std::string header;
    for (int v : {width, height}) {
        for (int shift : {24, 16, 8, 0}) header += char((unsigned(v) >> shift) & 0xFF);
    }
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter method, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    Chunk(&png, "IHDR", header);
    Chunk(&png, "IDAT", packed);
    Chunk(&png, "IEND", "");
    FILE *out = std::fopen(file.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(png.data(), 1, png.size(), out) == png.size();
    if (out != nullptr && std::fclose(out) != 0) return Fail("the picture file cannot be written");
    if (!written) return Fail("the picture file cannot be written");
    Say("snapshot %s (%dx%d)", file.c_str(), width, height);
    return true;
}

// Whether the tile fills the view: on each of the picture's four edges at most a quarter of the
// pixels is the renderer's background (exact black; decoded video is almost never exactly 0).
// The layout brings a new tile in with an animation, from a small one: until it has settled at
// the view's size at least one edge is all background.
bool FillsView(const std::vector<unsigned char> &rgba, int width, int height)
{
    const auto background = [&](int x, int y) {
        const unsigned char *p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return (p[0] | p[1] | p[2]) == 0;
    };
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = 0; x < width; ++x) top += background(x, 0), bottom += background(x, height - 1);
    for (int y = 0; y < height; ++y) left += background(0, y), right += background(width - 1, y);
    return top * 4 <= width && bottom * 4 <= width && left * 4 <= height && right * 4 <= height;
}

// The picture last presented on the window placed in the view, read back from the platform by
// its surface texture's name once the tile has settled at the view's size (it fills the view in
// two looks a tenth of a second apart), within the step's patience, written to file; false,
// said, otherwise.
bool SnapshotOf(jobject view, const char *what, const std::string &file)
{
    using Read = long (*)(int, int, int, unsigned char *);
    const auto read = reinterpret_cast<Read>(dlsym(RTLD_DEFAULT, "ZelAndroidWindowReadPixels"));
    const int texture = gViews.env != nullptr ? WindowTexture(view) : 0;
    if (read == nullptr || texture == 0) return Fail("a renderer's window cannot be read back");
    std::vector<unsigned char> rgba(std::size_t(gRendererWidth) * gRendererHeight * 4);
    long presented = 0;
    int filled = 0; // successive looks at a picture that fills the view
    const auto until = std::chrono::steady_clock::now() + kStepPatience;
    for (;;) {
        presented = read(texture, int(gRendererWidth), int(gRendererHeight), rgba.data());
        filled = presented > 0 && FillsView(rgba, int(gRendererWidth), int(gRendererHeight)) ? filled + 1 : 0;
        if (filled >= 2) break;
        presented = 0;
        // A tenth of a second between looks; the call's end stops the wait.
        if (std::chrono::steady_clock::now() >= until ||
            gHeard.WaitFor([] { return gHeard.ended >= 0; }, std::chrono::seconds(0)))
            break;
        usleep(100000);
    }
    if (presented <= 0) {
        Say("error: the renderer of %s did not settle at the view's size", what);
        return false;
    }
    Say("the renderer of %s: %ld pictures read back", what, presented);
    return WritePng(file, int(gRendererWidth), int(gRendererHeight), rgba);
}

// Bob's video as this side's renderer drew it (DIR/remote.png) and this side's own camera as its
// preview showed it (DIR/local.png).
bool Snapshot(const char *dir)
{
    const bool remote = SnapshotOf(gViews.parent, "the peer's video", std::string(dir) + "/remote.png");
    const bool local = SnapshotOf(gViews.preview, "the camera's preview", std::string(dir) + "/local.png");
    return remote && local;
}

void UnregisterDevices(TesmoEndpoint *endpoint)
{
    TesmoEndpointUnregisterRemoteCameraEventListener(endpoint);
    TesmoEndpointUnregisterRemoteMicrophoneEventListener(endpoint);
    if (!gAudioOnly) TesmoEndpointUnregisterLocalCameraEventListener(endpoint);
    gHeard.Set([] {
        if (gHaveCamera) ZelSharedPtrDestruct(&gCamera);
        gHaveCamera = false;
    });
    TesmoEndpointUnregisterLocalMicrophoneEventListener(endpoint);
    TesmoEndpointUnregisterLocalSpeakerEventListener(endpoint);
}

// One process: its library, endpoint and user, the login, the call, the logout.
int RunSide(const CallOptions &o, bool caller, int readFd, int writeFd)
{
    gName = caller ? "alice" : "bob";
    const char *envName = caller ? "TESMO_DEMO_ALICE_PASSWORD" : "TESMO_DEMO_BOB_PASSWORD";
    const char *password = std::getenv(envName) != nullptr ? std::getenv(envName) : caller ? "wonderland" : "builder";
    // The login name is the whole address, name@domain.
    const std::string userName = std::string(gName) + "@" + o.host;
    // Alice's pictures need a renderer in a view, and so the application's views.
    const bool inView = caller && o.snapshotDir != nullptr;
    if (!TesmoEndpointInitialize()) {
        Say("error: the library cannot be initialised");
        return kFailed;
    }
    int status = kFailed;
    // The codec lists are made with the endpoint: VP9 alone is asked for before it.
    const bool codecAsked = !o.vp9 || TesmoEndpointSetExperimentalOptions("{\"VP9\":true}");
    TesmoEndpoint endpoint;
    const std::string logFile = o.logDir != nullptr ? std::string(o.logDir) + "/" + gName + ".log" : "";
    if (!codecAsked) {
        Say("error: VP9 alone cannot be asked for");
    } else if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, o.logDir != nullptr ? o.logLevel : nullptr,
                               o.logDir != nullptr ? logFile.c_str() : nullptr, nullptr) == nullptr) {
        if (o.logDir != nullptr)
            Say("error: the endpoint cannot be made (its log file %s cannot be written)", logFile.c_str());
        else
            Say("error: the endpoint cannot be made");
    } else {
        const bool listening = TesmoEndpointRegisterLogEventListener(&endpoint, OnLogRecord, "info");
        FindRoom();
        EnterRoom(caller, o.silent != nullptr && std::strcmp(o.silent, gName) == 0);
        RegisterDevices(&endpoint);
        // Muted, the selected microphone sends nothing into the call.
        if (o.mute != nullptr && std::strcmp(o.mute, gName) == 0) {
            if (gHeard.WaitFor([] { return !gHeard.microphone.empty(); }) && TesmoEndpointSetMicrophonePrivacy(&endpoint, true))
                Say("microphone muted");
            else
                Say("error: the microphone cannot be muted");
        }
        // The views come once the camera was detected: where a Java VM is attached to the library
        // when its camera detection starts, the camera is the application's Java camera peer,
        // which this program does not have; detected before, it is the platform's camera.
        const bool viewsUp = !inView || (gHeard.WaitFor([] { return !gHeard.camera.empty(); }) && StartViews());
        TesmoLocalRenderer renderer, preview;
        const bool rendering = viewsUp && !gAudioOnly && MakeRenderer(&endpoint, &renderer, inView);
        const bool previewing = rendering && inView && MakePreview(&preview);
        TesmoUser user;
        if (TesmoUserConstruct(&user, &endpoint, nullptr) == nullptr) {
            Say("error: the user cannot be made");
        } else {
            bool loggedIn = false;
            gLoginAt = std::chrono::steady_clock::now();
            if (!listening || !TesmoUserSetCA(&user, nullptr, o.ca, nullptr) ||
                (!caller && !TesmoUserRegisterCallEventListener(&user, OnInvited))) {
                Say("error: the user cannot be set up");
            } else if (o.stun != nullptr && !TesmoUserSetStunServer(&user, o.stun)) {
                Say("error: the STUN server %s is not a host or host:port", o.stun);
            } else if (!TesmoUserLogin(&user, userName.c_str(), password, o.host, ZelInt(o.port), "xmpp", OnLogin, OnLoggedOut,
                                       OnStatus, OnToken, OnProxy)) {
                Say("error: the login was refused");
            } else if (!gHeard.WaitFor([] { return gHeard.login >= 0; }) || gHeard.login != TESMO_USERLOGINRESULT_OK) {
                Say("error: the login to %s:%ld failed", o.host, o.port);
            } else {
                loggedIn = true;
                Say("logged in as %s", Text(TesmoUserGetId(&user)));
                if (HoldCall(&endpoint, &user, caller, readFd, writeFd, o.holdSeconds, caller ? o.snapshotDir : nullptr)) status = kDone;
            }
            if (loggedIn && TesmoUserLogout(&user)) gHeard.WaitFor([] { return gHeard.loggedOut; });
            bool haveCall = false;
            gHeard.Set([&] { haveCall = gHeard.haveCall, gHeard.haveCall = false; });
            if (haveCall) ZelSharedPtrDestruct(&gHeard.call);
            ZelSharedPtrDestruct(&user);
        }
        if (previewing) {
            gHeard.Set([&] {
                if (gHaveCamera) TesmoLocalCameraRemoveFromLocalRenderer(&gCamera, &preview);
            });
            ZelSharedPtrDestruct(&preview);
        }
        if (rendering) {
            TesmoEndpointLocalRendererUnselectAdvanced(&endpoint, &renderer);
            ZelSharedPtrDestruct(&renderer);
        }
        UnregisterDevices(&endpoint);
        if (listening) TesmoEndpointUnregisterLogEventListener(&endpoint);
        ZelSharedPtrDestruct(&endpoint);
        LeaveRoom();
    }
    TesmoEndpointUninitialize();
    if (gMeasure) {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        Say("peak memory %ld KB", r.ru_maxrss);
    }
    Say(status == kDone ? "done" : "failed");
    return status;
}

} // namespace

int TesmoDemoCall(int argc, char **argv)
{
    CallOptions o;
    if (const int bad = ParseCall(argc, argv, &o)) return bad < 0 ? kDone : bad;
    gRendererWidth = ZelUint32(o.videoWidth), gRendererHeight = ZelUint32(o.videoHeight);
    gAudioOnly = o.audioOnly;
    gMeasure = std::getenv("TESMO_DEMO_MEASURE") != nullptr;
    gStatsDir = o.statsDir;
    struct stat dir{};
    // The folders the sides write into are there and writable before either starts: a missing
    // one is named with the reason, not left to the library's refusal of its log file.
    for (const char *folder : {o.logDir, o.statsDir}) {
        if (folder == nullptr) continue;
        int reason = 0;
        if (stat(folder, &dir) != 0)
            reason = errno;
        else if (!S_ISDIR(dir.st_mode))
            reason = ENOTDIR;
        else if (access(folder, W_OK | X_OK) != 0)
            reason = errno;
        if (reason != 0) {
            std::fprintf(stderr, "tesmo-demo: the %s directory %s cannot be written: %s\n", folder == o.logDir ? "log" : "statistics",
                         folder, std::strerror(reason));
            return kFailed;
        }
    }
    if (o.snapshotDir != nullptr && (mkdir(o.snapshotDir, 0755) != 0 && errno != EEXIST)) {
        std::perror("tesmo-demo: the snapshot directory");
        return kFailed;
    }
    if (o.snapshotDir != nullptr && (stat(o.snapshotDir, &dir) != 0 || !S_ISDIR(dir.st_mode))) {
        std::fprintf(stderr, "tesmo-demo: %s is not a directory\n", o.snapshotDir);
        return kFailed;
    }
    // Bob's address goes to alice through fds, the end of alice's hang-up to bob through back.
    int fds[2], back[2];
    if (pipe(fds) != 0 || pipe(back) != 0) {
        std::perror("tesmo-demo: pipe");
        return kFailed;
    }
    std::fflush(stdout);
    pid_t sides[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const bool caller = i == 1;
        sides[i] = fork();
        if (sides[i] == 0) {
            // The run's bound reaches each side too: a hung side ends by itself.
            alarm(kRunPatience);
            close(caller ? fds[1] : fds[0]);
            close(caller ? back[0] : back[1]);
            std::exit(RunSide(o, caller, caller ? fds[0] : back[0], caller ? back[1] : fds[1]));
        }
        if (sides[i] < 0) {
            std::perror("tesmo-demo: fork");
            if (i == 1) kill(sides[0], SIGKILL), waitpid(sides[0], nullptr, 0);
            return kFailed;
        }
    }
    for (int fd : {fds[0], fds[1], back[0], back[1]}) close(fd);
    int status = kDone;
    for (pid_t side : sides) {
        int s = 0;
        if (waitpid(side, &s, 0) != side || !WIFEXITED(s) || WEXITSTATUS(s) != 0) status = kFailed;
        if (WIFSIGNALED(s)) std::fprintf(stderr, "tesmo-demo: a side ended by signal %d\n", WTERMSIG(s));
    }
    std::printf("call: %s\n", status == kDone ? "done" : "failed");
    return status;
}
