// tesmo-demo call: two library instances, in two processes, hold a call through an XMPP server
// (the usage is in tools/tesmo-demo.cpp), each sending a tone of its own from its microphone and
// listening on its speaker for the other's. The parent only forks, relays nothing and collects the
// two exit statuses; bob's process writes his full address to a pipe that alice's process reads,
// since the server delivers a call offer only to a full address.
#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelAudioPlaybackDevice.h"
#include "Os/ZelSharedPtr.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoLocalMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoLocalSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoUser.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZelOpenSLStandIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;
constexpr auto kStepPatience = std::chrono::seconds(20); // each awaited step
constexpr unsigned kRunPatience = 60;                    // the whole run, in seconds

struct CallOptions {
    const char *host = nullptr;
    long port = 0;
    const char *ca = nullptr;
    long holdSeconds = 3;
    const char *logDir = nullptr; // each side's debug log goes to DIR/alice.log and DIR/bob.log
};

int CallUsage(const char *problem)
{
    std::fprintf(stderr, "tesmo-demo: %s\n", problem);
    std::fprintf(stderr, "usage: tesmo-demo call --host H --port N --ca FILE [--hold SECONDS] [--log-dir DIR]\n");
    return kUsage;
}

bool Number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    *out = n;
    return true;
}

int ParseCall(int argc, char **argv, CallOptions *o)
{
    for (int i = 2; i < argc; i += 2) {
        const char *name = argv[i];
        if (std::strcmp(name, "--host") != 0 && std::strcmp(name, "--port") != 0 && std::strcmp(name, "--ca") != 0 &&
            std::strcmp(name, "--hold") != 0 && std::strcmp(name, "--log-dir") != 0)
            return CallUsage("unknown option");
        if (i + 1 >= argc) return CallUsage("an option without its value");
        const char *value = argv[i + 1];
        if (std::strcmp(name, "--host") == 0) o->host = value;
        else if (std::strcmp(name, "--ca") == 0) o->ca = value;
        else if (std::strcmp(name, "--log-dir") == 0) o->logDir = value;
        else if (std::strcmp(name, "--port") == 0) {
            if (!Number(value, 1, 65535, &o->port)) return CallUsage("the port is a number from 1 to 65535");
        } else if (!Number(value, 0, 30, &o->holdSeconds)) {
            return CallUsage("the hold is a number of seconds from 0 to 30");
        }
    }
    if (o->host == nullptr || *o->host == '\0' || o->port == 0 || o->ca == nullptr || *o->ca == '\0')
        return CallUsage("the call needs --host, --port and --ca");
    return kDone;
}

// What one process heard from the library's callbacks, waited on with bounded waits.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int login = -1; // the login's result, once reported
    bool loggedOut = false;
    bool haveCall = false;
    TesmoCall call{};
    int initiated = -1; // the call's initiated result
    int ended = -1;     // the call's end reason

    bool WaitFor(const std::function<bool()> &done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kStepPatience, done);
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

void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *format, ...)
{
    char line[2048];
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

void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool secure)
{
    Say("login result %d%s", int(result), secure ? " (secure)" : "");
    gHeard.Set([&] { gHeard.login = int(result); });
}
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason reason)
{
    Say("logged out (reason %d)", int(reason));
    gHeard.Set([] { gHeard.loggedOut = true; });
}
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason reason) { Say("connection status %d", int(reason)); }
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
    Say("call created (result %d)", int(result));
    KeepCall(call);
}
void OnInvited(TesmoUser *, const ZelSharedPtr *call, const TesmoContact *)
{
    Say("incoming call %s", ZelStringCStr(TesmoCallGetId(call)));
    KeepCall(call);
}
void OnInitiated(TesmoCall *, TesmoCallInitiatedResult result, const ZelSharedPtr *)
{
    Say("call answered (result %d)", int(result));
    gHeard.Set([&] { gHeard.initiated = int(result); });
}
void OnEnded(TesmoCall *, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    Say("call ended (reason %d)", int(reason));
    gHeard.Set([&] { gHeard.ended = int(reason); });
}

// One side's audio: its microphone over the capturer, whose recorder plays a tone of the side's
// own pitch (alice 440 Hz, bob 1000 Hz), and its speaker over the playback device, whose player's
// output the side listens to for the peer's pitch.
struct Audio {
    ZelAudioCapturerDescription micDescription{};
    ZelAudioPlaybackDeviceDescription speakerDescription{};
    ZelAudioCapturer capturer{};
    ZelAudioPlaybackDevice device{};
    TesmoLocalMicrophone mic{};
    TesmoLocalSpeaker speaker{};
    bool described = false, capturerMade = false, deviceMade = false;
    double peerPitch = 0;
    // The player's output, in windows of 200 ms made of 10-ms blocks: the zero crossings of the
    // loud blocks and how many samples they hold. Blocks the jitter buffer filled with silence or
    // a fading concealment (a loaded machine delays packets) leave the window's pitch alone.
    std::uint64_t frames = 0;
    int blockCrossings = 0, blockPeak = 0, loudCrossings = 0;
    std::uint64_t loudFrames = 0;
    SLint16 last = 0;
    std::atomic<bool> heard{false};

    bool Make(TesmoEndpoint *endpoint, bool caller)
    {
        const double own = caller ? 440 : 1000;
        peerPitch = caller ? 1000 : 440;
        ZelSLStandInSetRecorderTone(own, 0.25);
        ZelSLStandInSetPlayerSink(&Audio::Played, this);
        ZelAllocator *heap = ZelAllocatorGetDefault();
        described = ZelAudioCapturerDescriptionConstruct(&micDescription, "Microphone", "Demo", "0", 0, heap) != nullptr;
        if (!described) return false;
        ZelStringConstructCStr(&speakerDescription.name, "Speaker", heap);
        ZelStringConstructCStr(&speakerDescription.manufacturer, "Demo", heap);
        ZelStringConstructCStr(&speakerDescription.id, "0", heap);
        speakerDescription.type = 0;
        capturerMade = ZelAudioCapturerConstruct(&capturer, &micDescription, heap) != nullptr;
        deviceMade = capturerMade && ZelAudioPlaybackDeviceConstruct(&device, &speakerDescription, heap) != nullptr;
        if (!deviceMade || TesmoLocalMicrophoneConstruct(&mic, endpoint, &capturer, nullptr) == nullptr ||
            TesmoLocalSpeakerConstruct(&speaker, endpoint, &device, nullptr) == nullptr)
            return false;
        // A steady tone is what voice processing takes for noise and removes: the demo's
        // microphone sends it as it is.
        TesmoLocalMicrophoneSetVoiceProcessing(&mic, false);
        return true;
    }
    ~Audio()
    {
        if (!ZelSharedPtrIsEmpty(&speaker)) TesmoLocalSpeakerDisable(&speaker);
        if (!ZelSharedPtrIsEmpty(&mic)) TesmoLocalMicrophoneDisable(&mic);
        ZelSharedPtrDestruct(&speaker);
        ZelSharedPtrDestruct(&mic);
        if (deviceMade) ZelAudioPlaybackDeviceDestruct(&device);
        if (capturerMade) ZelAudioCapturerDestruct(&capturer);
        ZelSLStandInSetPlayerSink(nullptr, nullptr);
        if (!described) return;
        ZelAudioCapturerDescriptionDestruct(&micDescription);
        ZelStringDestruct(&speakerDescription.id);
        ZelStringDestruct(&speakerDescription.manufacturer);
        ZelStringDestruct(&speakerDescription.name);
    }
    // On the player's thread: the pitch of each 200-ms window of the first channel, over its
    // loud blocks; the peer's pitch (within 15 %) over at least 100 ms of them marks the tone
    // heard.
    static void Played(void *data, const SLint16 *samples, SLuint32 count)
    {
        auto *a = static_cast<Audio *>(data);
        const SLuint32 channels = a->device.numberOfChannels != 0 ? a->device.numberOfChannels : 1;
        const SLuint32 rate = a->device.sampleRate != 0 ? a->device.sampleRate : 48000;
        const SLuint32 block = rate / 100, window = rate / 5;
        for (SLuint32 i = 0; i + channels <= count; i += channels) {
            const SLint16 v = samples[i];
            a->blockCrossings += (v < 0) != (a->last < 0);
            a->blockPeak = std::max(a->blockPeak, std::abs(int(v)));
            a->last = v;
            ++a->frames;
            if (a->frames % block == 0) {
                if (a->blockPeak > 600) {
                    a->loudCrossings += a->blockCrossings;
                    a->loudFrames += block;
                }
                a->blockCrossings = 0;
                a->blockPeak = 0;
            }
            if (a->frames % window != 0) continue;
            if (a->loudFrames >= window / 2) {
                const double pitch = a->loudCrossings / 2.0 * double(rate) / double(a->loudFrames);
                if (std::fabs(pitch - a->peerPitch) < a->peerPitch * 0.15 && !a->heard.exchange(true)) gHeard.Set([] {});
            }
            a->loudCrossings = 0;
            a->loudFrames = 0;
        }
    }
};

// This user's full address (bare address and resource): the public user gives the bare one only.
std::string FullAddress(TesmoUser *user)
{
    TesmoUserImpl *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user));
    std::string address;
    ZelMutexLock(&u->serviceMutex);
    if (ZelSignalingService *s = u->service) {
        ZelSignalingConnection *c = s->ops->GetConnection(s);
        const ZelString *id = c != nullptr ? c->ops->GetUserId(c) : nullptr;
        if (id != nullptr) address = ZelStringCStr(id);
    }
    ZelMutexUnlock(&u->serviceMutex);
    return address;
}

// Bob's address from the pipe, one line, within the step's patience; empty on failure.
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

// One side's call: the steps after its login. False, with the reason said, on a failed step.
bool HoldCall(TesmoUser *user, bool caller, int readFd, int writeFd, long holdSeconds, Audio *audio)
{
    if (caller) {
        const std::string peer = ReadLine(readFd);
        if (peer.empty()) {
            Say("error: bob's address did not come");
            return false;
        }
        Say("calling %s", peer.c_str());
        if (!TesmoUserCreateCall(user, peer.c_str(), "demo", OnCallCreated)) {
            Say("error: the call cannot be made");
            return false;
        }
        if (!gHeard.WaitFor([] { return gHeard.haveCall; })) return Fail("no call was reported");
        // The devices are the call's from the start; they carry media once it is answered.
        TesmoCallAddLocalMicrophone_(&gHeard.call, &audio->mic);
        TesmoCallAddLocalSpeaker_(&gHeard.call, &audio->speaker);
        if (!TesmoCallInitiate(&gHeard.call, OnInitiated, OnEnded)) return Fail("the call cannot be placed");
        if (!gHeard.WaitFor([] { return gHeard.initiated >= 0 || gHeard.ended >= 0; }) || gHeard.initiated != 0) {
            Say("error: the call was not answered");
            return false;
        }
    } else {
        const std::string self = FullAddress(user);
        if (self.empty()) return Fail("no address of my own");
        const std::string line = self + "\n";
        if (write(writeFd, line.data(), line.size()) != ssize_t(line.size())) return Fail("the pipe to alice");
        Say("waiting for a call at %s", self.c_str());
        if (!gHeard.WaitFor([] { return gHeard.haveCall; })) return Fail("no call came");
        TesmoCallAddLocalMicrophone_(&gHeard.call, &audio->mic);
        TesmoCallAddLocalSpeaker_(&gHeard.call, &audio->speaker);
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
    // Each microphone's tone crosses the call: this side's speaker plays the peer's pitch.
    if (!gHeard.WaitFor([&] { return audio->heard.load(); })) return Fail(caller ? "bob's tone was not heard" : "alice's tone was not heard");
    Say("heard %s's tone", caller ? "bob" : "alice");
    if (caller) {
        Say("holding the call for %ld s", holdSeconds);
        // The hold is the demonstration's own pause, not a wait for an event.
        std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
        Say("hanging up");
        if (!TesmoCallHangUp(&gHeard.call)) return Fail("the hang-up was refused");
    }
    // The callee waits for the caller's hang-up for as long as the hold lasts and a step more.
    std::unique_lock<std::mutex> lock(gHeard.mutex);
    if (!gHeard.changed.wait_for(lock, kStepPatience + std::chrono::seconds(holdSeconds), [] { return gHeard.ended >= 0; })) {
        lock.unlock();
        Say("error: the call did not end");
        return false;
    }
    lock.unlock();
    // Bob stays logged in until alice's hang-up completed: his answer to her terminate goes out
    // after his own end was reported, and a logout at once could cut it off.
    if (caller) {
        static const char kEnded[] = "ended\n";
        if (write(writeFd, kEnded, sizeof kEnded - 1) != ssize_t(sizeof kEnded - 1)) return Fail("the pipe to bob");
    } else if (ReadLine(readFd) != "ended") {
        return Fail("alice's hang-up did not complete");
    }
    return true;
}

// One process: its library, endpoint and user, the login, the call, the statistics, the logout.
int RunSide(const CallOptions &o, bool caller, int readFd, int writeFd)
{
    gName = caller ? "alice" : "bob";
    const char *envName = caller ? "TESMO_DEMO_ALICE_PASSWORD" : "TESMO_DEMO_BOB_PASSWORD";
    const char *password = std::getenv(envName) != nullptr ? std::getenv(envName) : caller ? "wonderland" : "builder";
    const std::string userName = std::string(gName) + "@" + o.host;
    if (!TesmoEndpointInitialize()) {
        Say("error: the library cannot be initialised");
        return kFailed;
    }
    int status = kFailed;
    TesmoEndpoint endpoint;
    const std::string logFile = o.logDir != nullptr ? std::string(o.logDir) + "/" + gName + ".log" : "";
    if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, o.logDir != nullptr ? "all" : nullptr,
                               o.logDir != nullptr ? logFile.c_str() : nullptr, nullptr) == nullptr) {
        Say("error: the endpoint cannot be made");
        TesmoEndpointUninitialize();
        return kFailed;
    }
    TesmoUser user;
    if (TesmoUserConstruct(&user, &endpoint, nullptr) == nullptr) {
        Say("error: the user cannot be made");
    } else {
        bool loggedIn = false;
        if (!TesmoUserSetCA(&user, nullptr, o.ca, nullptr) || (!caller && !TesmoUserRegisterCallEventListener(&user, OnInvited))) {
            Say("error: the user cannot be set up");
        } else if (!TesmoUserLogin(&user, userName.c_str(), password, o.host, ZelInt(o.port), "xmpp", OnLogin, OnLoggedOut, OnStatus,
                                   OnToken, OnProxy)) {
            Say("error: the login was refused");
        } else if (!gHeard.WaitFor([] { return gHeard.login >= 0; }) || gHeard.login != 0) {
            Say("error: the login to %s:%ld failed", o.host, o.port);
        } else {
            loggedIn = true;
            Say("logged in as %s", ZelStringCStr(TesmoUserGetId(&user)));
            Audio audio;
            if (!audio.Make(&endpoint, caller)) {
                Say("error: the microphone and speaker cannot be made");
            } else if (HoldCall(&user, caller, readFd, writeFd, o.holdSeconds, &audio)) {
                status = kDone;
            }
            // The call lets its devices go before they are destroyed.
            bool had = false;
            gHeard.Set([&] { had = gHeard.haveCall; });
            if (had) {
                TesmoCallRemoveLocalMicrophone_(&gHeard.call, &audio.mic);
                TesmoCallRemoveLocalSpeaker_(&gHeard.call, &audio.speaker);
            }
        }
        Say("statistics: %s", ZelStringCStr(TesmoEndpointGetStatsJson(&endpoint)));
        if (loggedIn && TesmoUserLogout(&user)) gHeard.WaitFor([] { return gHeard.loggedOut; });
        bool haveCall = false;
        gHeard.Set([&] { haveCall = gHeard.haveCall, gHeard.haveCall = false; });
        if (haveCall) ZelSharedPtrDestruct(&gHeard.call);
        ZelSharedPtrDestruct(&user);
    }
    ZelSharedPtrDestruct(&endpoint);
    TesmoEndpointUninitialize();
    Say(status == kDone ? "done" : "failed");
    return status;
}

} // namespace

int TesmoDemoCall(int argc, char **argv)
{
    CallOptions o;
    if (const int bad = ParseCall(argc, argv, &o)) return bad;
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
