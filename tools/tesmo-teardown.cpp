// tesmo-teardown: one run of an application letting the library go in one order at one moment,
// written on the installed headers alone and built through pkg-config (tools/teardown-stress.sh
// builds it against an installed tree, runs it a process per run and tabulates the outcomes).
//   tesmo-teardown --order ORDER --host H --port N --ca FILE [--seed S] [--bound SECONDS]
//                  [--peer-script FILE] [--hostile-hold MS]
// Two users, alice and bob, of one endpoint (the hostile peer's order: alice alone, called by a
// raw client) log in to the XMPP server at H:N (STARTTLS, FILE the server's certificate). The
// orders, each at a moment the seed varies by a small random delay:
//   endpoint-first      mid-call, media flowing: the endpoint, the users, then the calls
//   users-first         mid-call: the users, the calls, then the endpoint
//   calls-first         mid-call: the calls, the users, then the endpoint
//   mid-login           both logins under way: the endpoint and the users in a random order
//   mid-ice             right after bob's accept, while the checks run: everything, in a random order
//   mid-media           as the peer's microphone and camera are announced: everything, randomly
//   websocket-starttls  alice's websocket login to the STARTTLS port (it fails at once): the
//                       microphone's detection stopped, then the user and the endpoint, randomly
//   hostile-peer        a raw caller (--peer-script) whose candidates never answer hangs up soon
//                       after alice's accept; alice logs out and lets her user go (her call before
//                       or after it), and the endpoint stays up to --hostile-hold ms more, while
//                       her checks would give up
// Nothing is hung up or logged out (but in hostile-peer). Then the last TesmoEndpointUninitialize,
// and the checks: no application callback after it returned, no thread of the library left, no
// log ERROR record of an object still alive or a service not let go. The run prints one line
// "run: ..." and exits 0 when clean; 3 when a check failed ("fault: ..." lines say which); 4 when
// the scenario did not reach its moment (a login or a call failed; the teardown still ran); 5 when
// it passed its bound (--bound, 120 s), after printing every thread's stack. A fatal signal
// prints "crash: signal N" and every thread's stack (gdb, when installed), then ends the run by
// that signal; a sanitizer's report is its own.
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoUser.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TEARDOWN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEARDOWN_ASAN 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::seconds(30); // one awaited step of the scenario
constexpr int kClean = 0, kFault = 3, kUnreached = 4, kHang = 5, kUsage = 2;

// ---- stacks on a fatal signal or a hang (async-signal-safe: fork, exec, wait) ----
char gPidText[24];
unsigned gBound = 120;

void Say(const char *text) { (void)!write(2, text, std::strlen(text)); }

void DumpStacks()
{
    const pid_t child = fork();
    if (child == 0) {
        dup2(2, 1);
        execlp("gdb", "gdb", "-batch", "-nx", "-q", "-p", gPidText, "-ex", "thread apply all bt 40", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child < 0) return;
    // gdb gets 60 s at most.
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return;
        const timespec tenth{0, 100000000};
        nanosleep(&tenth, nullptr);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void OnFatal(int sig)
{
    char text[64];
    std::snprintf(text, sizeof text, "crash: signal %d\n", sig);
    Say(text);
    DumpStacks();
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnBound(int)
{
    Say("hang: the run passed its bound; every thread's stack follows\n");
    DumpStacks();
    _exit(kHang);
}

void InstallHandlers()
{
    std::snprintf(gPidText, sizeof gPidText, "%d", int(getpid()));
    // gdb, a child, may read this process's stacks where the kernel asks for leave.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    struct sigaction a {};
    a.sa_flags = SA_RESETHAND;
    sigemptyset(&a.sa_mask);
    a.sa_handler = OnFatal;
#ifndef TEARDOWN_ASAN
    // AddressSanitizer reports these itself, with the stack of the fault.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &a, nullptr);
#endif
    sigaction(SIGABRT, &a, nullptr);
    a.sa_handler = OnBound;
    sigaction(SIGALRM, &a, nullptr);
    alarm(gBound);
}

// ---- what the callbacks reported, under one lock ----
std::mutex gM;
std::condition_variable gCv;
template <class P> bool WaitFor(P done, Clock::duration patience = kStep)
{
    std::unique_lock<std::mutex> lock(gM);
    return gCv.wait_for(lock, patience, done);
}
template <class F> void Change(F f)
{
    {
        std::lock_guard<std::mutex> lock(gM);
        f();
    }
    gCv.notify_all();
}

std::atomic<bool> gClosed{false}; // the last uninitialise has returned
std::atomic<int> gLate{0};        // application callbacks after that
std::string gLateWhat;            // the first of them (under gM)
std::atomic<int> gRemoteSources{0};
std::vector<std::string> gFaults, gUnreached; // (under gM)

void Heard(const char *what)
{
    if (!gClosed.load()) return;
    if (++gLate == 1) Change([&] { gLateWhat = what; });
}
void Fault(const std::string &what) { Change([&] { gFaults.push_back(what); }); }
void Unreached(const std::string &what) { Change([&] { gUnreached.push_back(what); }); }

struct Side {
    Side(const char *n, const char *p) : name(n), password(p) {}
    const char *name, *password;
    TesmoUser user{};
    bool made = false, released = false;
    int login = -1, loggedOut = -1;
    std::string bound; // the full address the server bound (from the log)
    TesmoCall call{};
    bool haveCall = false;
    int created = -1, initiated = -1, ended = -1;
};
Side gSides[2] = {{"alice", "wonderland"}, {"bob", "builder"}};

Side *Of(const TesmoUser *u) { return static_cast<Side *>(TesmoUserGetUserData(u)); }

void OnLogin(TesmoUser *u, TesmoUserLoginResult result, ZelBool)
{
    Heard("login");
    Side *s = Of(u);
    if (s != nullptr) Change([&] { s->login = int(result); });
}
void OnLoggedOut(TesmoUser *u, TesmoUserLogoutReason reason)
{
    Heard("logout");
    Side *s = Of(u);
    if (s != nullptr) Change([&] { s->loggedOut = int(reason); });
}
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason) { Heard("connection status"); }
void OnToken(TesmoUser *, const ZelString *, TesmoUserTokenType) { Heard("token"); }
void OnProxy(TesmoUser *) { Heard("proxy credentials"); }

// A call handed over is kept until the teardown lets it go; one handed over once the side's user
// was let go is not kept (the application has nothing left to keep it for).
void KeepCall(Side *s, const ZelSharedPtr *call)
{
    if (s == nullptr || call == nullptr || ZelSharedPtrIsEmpty(call)) return;
    Change([&] {
        if (s->haveCall || s->released) return;
        s->haveCall = ZelSharedPtrConstructCopy(&s->call, call) != nullptr;
        if (s->haveCall) TesmoCallSetUserData(&s->call, s);
    });
}
void OnCreated(TesmoUser *u, TesmoCall *call, ZelInt result, const ZelString *)
{
    Heard("call created");
    Side *s = Of(u);
    KeepCall(s, call);
    if (s != nullptr) Change([&] { s->created = int(result); });
}
void OnInvited(TesmoUser *u, const ZelSharedPtr *call, const struct TesmoContact *)
{
    Heard("call invitation");
    KeepCall(Of(u), call);
}
void OnInitiated(TesmoCall *c, TesmoCallInitiatedResult result, const ZelSharedPtr *)
{
    Heard("call answered");
    if (auto *s = static_cast<Side *>(TesmoCallGetUserData(c))) Change([&] { s->initiated = int(result); });
}
void OnEnded(TesmoCall *c, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    Heard("call ended");
    if (auto *s = static_cast<Side *>(TesmoCallGetUserData(c))) Change([&] { s->ended = int(reason); });
}

void OnSourceAdded(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                   const ZelSharedPtr *)
{
    Heard("remote source added");
    ++gRemoteSources;
    gCv.notify_all();
}
void OnSourceRemoved(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                     const ZelSharedPtr *)
{
    Heard("remote source removed");
}
void OnSourceState(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                   const ZelSharedPtr *, ZelInt32)
{
    Heard("remote source state");
}
void OnSink(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *) { Heard("remote sink"); }
void OnLocal(TesmoEndpoint *, const ZelSharedPtr *) { Heard("local device"); }

// ---- the log: the bound addresses, and the records that say something was not let go ----
constexpr char kBound[] = "Bound as ";
const char *const kNotLetGo[] = {"are still alive", "Timeout waiting for XMPP Service", "reference count is not 1"};
std::atomic<int> gErrorRecords{0};
// The hostile call's checks giving up (while the endpoint is held after the user went).
constexpr char kGaveUp[] = "Media connectivity failed";
std::atomic<int> gGaveUp{0};

void OnRecord(ZelLogListener *, const ZelLogRecord *r)
{
    if (r->message == nullptr) return;
    if (r->level <= ZEL_LOGLEVEL_ERROR) {
        ++gErrorRecords;
        std::fprintf(stderr, "log %s: %s\n", r->level == ZEL_LOGLEVEL_FATAL ? "FATAL" : "ERROR", r->message);
        for (const char *w : kNotLetGo)
            if (std::strstr(r->message, w) != nullptr) Fault(std::string("log ERROR: ") + r->message);
        return;
    }
    if (std::strncmp(r->message, kGaveUp, sizeof kGaveUp - 1) == 0) ++gGaveUp;
    if (std::strncmp(r->message, kBound, sizeof kBound - 1) != 0) return;
    const std::string address = r->message + sizeof kBound - 1;
    const std::string name = address.substr(0, address.find('@'));
    Change([&] {
        for (Side &s : gSides)
            if (name == s.name) s.bound = address;
    });
}

// ---- the hostile peer, a child process ----
struct Peer {
    pid_t pid = -1;
    int in = -1, out = -1; // its standard input and output, from this side
    std::string pending;
};

bool StartPeer(Peer *p, const char *script, const char *const *args)
{
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0) return false;
    if (pipe(fromPeer) != 0) return close(toPeer[0]), close(toPeer[1]), false;
    // Made before the fork: the library's threads are running, and the child may make only
    // async-signal-safe calls until its exec (an allocation could wait forever on a lock one of
    // them held at the fork).
    std::vector<const char *> argv{"python3", script};
    for (const char *const *a = args; *a != nullptr; ++a) argv.push_back(*a);
    argv.push_back(nullptr);
    p->pid = fork();
    if (p->pid == 0) {
        dup2(toPeer[0], 0);
        dup2(fromPeer[1], 1);
        for (int fd : {toPeer[0], toPeer[1], fromPeer[0], fromPeer[1]}) close(fd);
        execvp("python3", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(toPeer[0]);
    close(fromPeer[1]);
    p->in = toPeer[1];
    p->out = fromPeer[0];
    return p->pid > 0;
}

// Waits (bounded) for the peer's line starting with `word`; the lines before it go to stderr.
bool AwaitPeer(Peer *p, const char *word, Clock::duration patience = kStep)
{
    const auto until = Clock::now() + patience;
    for (;;) {
        std::size_t eol;
        while ((eol = p->pending.find('\n')) != std::string::npos) {
            const std::string line = p->pending.substr(0, eol);
            p->pending.erase(0, eol + 1);
            if (line.rfind(word, 0) == 0) return true;
            std::fprintf(stderr, "peer: %s\n", line.c_str());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd f{p->out, POLLIN, 0};
        if (poll(&f, 1, int(left)) <= 0) continue;
        char chunk[512];
        const ssize_t n = read(p->out, chunk, sizeof chunk);
        if (n <= 0) return false;
        p->pending.append(chunk, std::size_t(n));
    }
}

void StopPeer(Peer *p)
{
    if (p->pid <= 0) return;
    close(p->in);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(p->pid, nullptr, WNOHANG) == p->pid) {
            p->pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (p->pid > 0) {
        kill(p->pid, SIGKILL);
        waitpid(p->pid, nullptr, 0);
    }
    close(p->out);
    p->pid = -1;
}

// ---- options ----
struct Options {
    std::string order, host = "localhost", ca, peerScript;
    long port = 0, hostileHoldMs = 6000;
    unsigned long seed = 1;
};

int Usage(const char *problem)
{
    std::fprintf(stderr, "tesmo-teardown: %s\nusage: tesmo-teardown --order ORDER --host H --port N --ca FILE [--seed S] [--bound SECONDS] "
                         "[--peer-script FILE] [--hostile-hold MS] (the orders are listed at the top of tools/tesmo-teardown.cpp)\n",
                 problem);
    return kUsage;
}

const char *const kOrders[] = {"endpoint-first", "users-first", "calls-first", "mid-login", "mid-ice", "mid-media", "websocket-starttls",
                               "hostile-peer"};

int Parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage("an option without its value");
        const char *v = argv[i + 1];
        char *end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        const bool number = end != v && *end == '\0';
        if (name == "--order") o->order = v;
        else if (name == "--host") o->host = v;
        else if (name == "--ca") o->ca = v;
        else if (name == "--peer-script") o->peerScript = v;
        else if (name == "--port" && number && n > 0 && n < 65536) o->port = long(n);
        else if (name == "--seed" && number) o->seed = n;
        else if (name == "--bound" && number && n > 0 && n < 3600) gBound = unsigned(n);
        else if (name == "--hostile-hold" && number && n < 600000) o->hostileHoldMs = long(n);
        else return Usage(("a bad option or value: " + name + " " + v).c_str());
    }
    if (std::find_if(std::begin(kOrders), std::end(kOrders), [&](const char *k) { return o->order == k; }) == std::end(kOrders))
        return Usage("an unknown --order");
    if (o->port == 0 || o->ca.empty()) return Usage("--port and --ca are needed");
    if (o->order == "hostile-peer" && o->peerScript.empty()) return Usage("hostile-peer needs --peer-script");
    return 0;
}

long Threads()
{
    long n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

std::string ThreadNames()
{
    std::string names;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char name[64] = {};
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE *f = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof name, f) != nullptr) name[std::strcspn(name, "\n")] = '\0';
                std::fclose(f);
            }
            names += std::string(names.empty() ? "" : ", ") + name;
        }
        closedir(d);
    }
    return names;
}

// ---- the run ----
struct Run {
    Options o;
    std::mt19937 random;
    TesmoEndpoint endpoint{};
    TesmoLocalRenderer renderer{};
    bool endpointUp = false, rendererUp = false, devices = false;
    std::string steps; // the teardown as it ran, one letter a step
    long delayMs = 0;

    long Between(long low, long high) { return std::uniform_int_distribution<long>(low, high)(random); }
    void Pause(long low, long high)
    {
        delayMs = Between(low, high);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    std::string Shuffled(std::string letters)
    {
        std::shuffle(letters.begin(), letters.end(), random);
        return letters;
    }

    bool Setup(bool media, bool microphoneOnly)
    {
        if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr)
            return Fault("the endpoint cannot be made"), false;
        endpointUp = true;
        TesmoEndpointRegisterRemoteMicrophoneEventListener(&endpoint, OnSourceAdded, OnSourceRemoved, OnSourceState);
        TesmoEndpointRegisterRemoteCameraEventListener(&endpoint, OnSourceAdded, OnSourceRemoved, OnSourceState);
        TesmoEndpointRegisterRemoteSpeakerEventListener(&endpoint, OnSink, OnSink);
        TesmoEndpointRegisterRemoteRendererEventListener(&endpoint, OnSink, OnSink);
        if (media || microphoneOnly) {
            // The detected devices: the selected ones go into every call. A renderer on no screen
            // asks for the peer's camera.
            devices = true;
            TesmoEndpointRegisterLocalMicrophoneEventListener(&endpoint, OnLocal, OnLocal, OnLocal, nullptr);
            if (!microphoneOnly) {
                TesmoEndpointRegisterLocalSpeakerEventListener(&endpoint, OnLocal, OnLocal, OnLocal, nullptr);
                TesmoEndpointRegisterLocalCameraEventListener(&endpoint, OnLocal, OnLocal, OnLocal, nullptr);
                rendererUp = TesmoLocalRendererConstruct(&renderer, nullptr, 320, 180, ZelAllocatorGetDefault()) != nullptr;
                if (rendererUp) TesmoEndpointLocalRendererSelectAdvanced(&endpoint, &renderer);
            }
        }
        for (Side &s : gSides) {
            if (TesmoUserConstruct(&s.user, &endpoint, nullptr) == nullptr) return Fault(std::string(s.name) + ": the user cannot be made"), false;
            s.made = true;
            TesmoUserSetUserData(&s.user, &s);
            if (!TesmoUserSetCA(&s.user, nullptr, o.ca.c_str(), nullptr) || !TesmoUserRegisterCallEventListener(&s.user, OnInvited))
                return Fault(std::string(s.name) + ": the user cannot be set up"), false;
        }
        return true;
    }

    bool AskLogin(Side &s, const char *scheme)
    {
        const std::string id = std::string(s.name) + "@localhost";
        if (!TesmoUserLogin(&s.user, id.c_str(), s.password, o.host.c_str(), ZelInt(o.port), scheme, OnLogin, OnLoggedOut, OnStatus, OnToken,
                            OnProxy))
            return Unreached(std::string(s.name) + ": the login was refused at once"), false;
        return true;
    }
    bool AwaitLogin(Side &s)
    {
        if (!WaitFor([&] { return s.login >= 0 && (s.login != 0 || !s.bound.empty()); }))
            return Unreached(std::string(s.name) + ": no login result or bound address"), false;
        int result = -1;
        Change([&] { result = s.login; });
        if (result != TESMO_USERLOGINRESULT_OK) return Unreached(std::string(s.name) + ": login result " + std::to_string(result)), false;
        return true;
    }
    bool LogBothIn()
    {
        for (Side &s : gSides)
            if (!AskLogin(s, "xmpp")) return false;
        return AwaitLogin(gSides[0]) && AwaitLogin(gSides[1]);
    }
    // alice calls bob; bob accepts as soon as the call is handed to him.
    bool CallAndAccept()
    {
        Side &a = gSides[0], &b = gSides[1];
        std::string address;
        Change([&] { address = b.bound; });
        if (!TesmoUserCreateCall(&a.user, address.c_str(), "teardown", OnCreated)) return Unreached("the call cannot be made"), false;
        if (!WaitFor([&] { return a.created >= 0 && a.haveCall; })) return Unreached("no call was made"), false;
        if (!TesmoCallInitiate(&a.call, OnInitiated, OnEnded)) return Unreached("the call cannot be placed"), false;
        if (!WaitFor([&] { return b.haveCall; })) return Unreached("no call reached bob"), false;
        if (!TesmoCallAccept(&b.call, OnInitiated, OnEnded)) return Unreached("bob cannot accept"), false;
        return true;
    }
    bool AwaitEntered()
    {
        const auto until = Clock::now() + kStep;
        while (Clock::now() < until) {
            if (TesmoCallGetState(&gSides[0].call) == TESMO_CALL_Entered && TesmoCallGetState(&gSides[1].call) == TESMO_CALL_Entered) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Unreached("the call was not entered on both sides"), false;
    }

    // One step of the teardown: E the endpoint, A and B the users, a and b their calls, R the
    // renderer, M the microphone's detection stopped. A step whose object is gone is skipped (and
    // not written down).
    void Step(char c)
    {
        bool did = false;
        switch (c) {
        case 'E':
            if ((did = endpointUp)) ZelSharedPtrDestruct(&endpoint), endpointUp = false;
            break;
        case 'R':
            if ((did = rendererUp)) ZelSharedPtrDestruct(&renderer), rendererUp = false;
            break;
        case 'M':
            if ((did = endpointUp)) TesmoEndpointStopLocalMicrophoneDetection(&endpoint);
            break;
        case 'A':
        case 'B': {
            Side &s = gSides[c - 'A'];
            if (!(did = s.made)) break;
            Change([&] { s.released = true; });
            ZelSharedPtrDestruct(&s.user);
            s.made = false;
            break;
        }
        case 'a':
        case 'b': {
            Side &s = gSides[c - 'a'];
            Change([&] {
                did = s.haveCall;
                s.haveCall = false;
            });
            if (did) ZelSharedPtrDestruct(&s.call);
            break;
        }
        }
        if (did) steps += c;
    }
    void Steps(const std::string &letters)
    {
        for (char c : letters) Step(c);
    }
    // What is still held (a call handed over during the teardown, the renderer), in a fixed order:
    // the application lets everything go before its end.
    void Rest() { Steps("abRABE"); }

    void Scenario()
    {
        const std::string &order = o.order;
        if (order == "endpoint-first" || order == "users-first" || order == "calls-first") {
            const bool reached = Setup(true, false) && LogBothIn() && CallAndAccept() && AwaitEntered();
            // Mid-call: the moment varies over the media's first second or so.
            if (reached) Pause(0, 1500);
            Steps(order == "endpoint-first" ? "EABab" : order == "users-first" ? "ABabE" : "abABE");
        } else if (order == "mid-login") {
            if (Setup(false, false) && AskLogin(gSides[0], "xmpp") && AskLogin(gSides[1], "xmpp")) Pause(0, 600);
            Steps(Shuffled("EAB"));
        } else if (order == "mid-ice") {
            if (Setup(true, false) && LogBothIn() && CallAndAccept()) Pause(0, 300);
            Steps(Shuffled("EABabR"));
        } else if (order == "mid-media") {
            if (Setup(true, false) && LogBothIn() && CallAndAccept()) {
                if (WaitFor([] { return gRemoteSources.load() > 0; })) Pause(0, 300);
                else Unreached("no remote source was announced");
            }
            Steps(Shuffled("EABabR"));
        } else if (order == "websocket-starttls") {
            // A websocket's TLS handshake to a server that speaks XMPP first: the login fails
            // at once (ConnectionLost); the moment varies around that failure.
            if (Setup(false, true) && AskLogin(gSides[0], "wss")) Pause(0, 200);
            Steps("M" + Shuffled("EAB"));
        } else if (order == "hostile-peer") {
            Hostile();
        }
        Rest();
    }

    void Hostile()
    {
        Side &a = gSides[0];
        Peer peer;
        bool reached = Setup(false, false) && AskLogin(a, "xmpp") && AwaitLogin(a);
        // bob is the raw caller here; the library's bob is let go at once.
        Step('B');
        steps.clear();
        if (reached) {
            std::string target;
            Change([&] { target = a.bound; });
            const std::string port = std::to_string(o.port), hangUp = std::to_string(Between(0, 300));
            const char *args[] = {port.c_str(), o.ca.c_str(), "bob@localhost", "builder", target.c_str(), hangUp.c_str(), nullptr};
            reached = StartPeer(&peer, o.peerScript.c_str(), args);
            if (!reached) Unreached("the hostile peer cannot start");
        }
        if (reached && !WaitFor([&] { return a.haveCall; })) reached = false, Unreached("the hostile call did not come");
        if (reached && !TesmoCallAccept(&a.call, OnInitiated, OnEnded)) reached = false, Unreached("alice cannot accept");
        if (reached && !AwaitPeer(&peer, "TERMINATED")) reached = false, Unreached("the hostile peer did not hang up");
        if (reached) {
            // The hang-up's end, then the application's logout and release, while the checks run.
            WaitFor([&] { return a.ended >= 0; }, std::chrono::seconds(5));
            if (TesmoUserLogout(&a.user)) WaitFor([&] { return a.loggedOut >= 0; }, std::chrono::seconds(10));
            Steps(Between(0, 1) == 0 ? "aA" : "Aa");
            Pause(0, o.hostileHoldMs);
        }
        StopPeer(&peer);
    }
};

} // namespace

int main(int argc, char **argv)
{
    Run run;
    if (const int bad = Parse(argc, argv, &run.o)) return bad;
    run.random.seed(std::uint32_t(run.o.seed));
    InstallHandlers();

    // The log is the program's own first, so that its listener hears the last uninitialise.
    const long threadsBefore = Threads();
    ZelLogListener listener{};
    if (!ZelLogInitialize()) return std::fprintf(stderr, "the log cannot be set up\n"), kFault;
    const bool listening = ZelLogListenerConstruct(&listener, OnRecord, nullptr, ZelAllocatorGetDefault()) != nullptr &&
                           ZelLogListenerSetLevelsAndCategories(&listener, "info", false) &&
                           ZelLogAddListener(&listener);
    if (!listening) return std::fprintf(stderr, "the log cannot be listened to\n"), kFault;
    if (!TesmoEndpointInitialize()) return std::fprintf(stderr, "the library cannot be initialised\n"), kFault;

    const auto start = Clock::now();
    run.Scenario();
    TesmoEndpointUninitialize();
    const long runMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    gClosed = true;
    // A callback still on its way, or a thread still ending, would show within this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    ZelLogUninitialize();
    alarm(0);

    if (gLate.load() > 0) Fault(std::to_string(gLate.load()) + " application callbacks after the last uninitialise returned, the first: " + gLateWhat);
    const long threadsAfter = Threads();
    if (threadsAfter > threadsBefore) Fault("threads left after the last uninitialise: " + ThreadNames());

    std::lock_guard<std::mutex> lock(gM);
    for (const std::string &f : gFaults) std::printf("fault: %s\n", f.c_str());
    for (const std::string &u : gUnreached) std::printf("unreached: %s\n", u.c_str());
    std::printf("run: order=%s seed=%lu steps=%s delay_ms=%ld remote_sources=%d checks_gave_up=%d log_errors=%d run_ms=%ld result=%s\n",
                run.o.order.c_str(), run.o.seed, run.steps.c_str(), run.delayMs, gRemoteSources.load(), gGaveUp.load(), gErrorRecords.load(), runMs,
                !gFaults.empty() ? "fault" : !gUnreached.empty() ? "unreached" : "clean");
    std::fflush(stdout);
    return !gFaults.empty() ? kFault : !gUnreached.empty() ? kUnreached : kClean;
}
