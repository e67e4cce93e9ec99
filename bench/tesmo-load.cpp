// tesmo-load: many users and calls at once, and one call held for a long time, through a local
// XMPP server, on the installed headers alone (it sees the library as an application does).
//   tesmo-load soak  --host H --port N --ca FILE [--minutes M] [--call-every S] [--relogin-every S]
//                    [--sample-every S] [--out TSV]
//       two users of one endpoint (alice, bob) in one audio and video call (the camera stand-in),
//       hung up and called anew every --call-every seconds, logged out and in again every
//       --relogin-every seconds; a table row every --sample-every seconds: resident memory, open
//       descriptors, threads, CPU, packets sent, bit rates, loss. The last lines sum it up: the
//       growth between two samples, then each call's settled samples with the codec configuration
//       it ran with, and the growth of the call at the run's sixth against the last call.
//   tesmo-load load  --host H --port N --ca FILE --users N [--rooms R] [--messages M] [--calls C]
//                    [--hold S] [--prefix user]
//       one endpoint, N users (PREFIX1 ... PREFIXN, password "pw-" and the name) logged in at
//       once, each in one of R rooms, each publishing presence and sending M chat messages to its
//       room; then C one-to-one audio calls between pairs of those users held S seconds at once.
//   tesmo-load peer  --host H --port N --ca FILE --user NAME --peer NAME --dir DIR [--hold S]
//       one user of a call between two processes: the one whose name sorts first calls; each
//       writes its full address to DIR/NAME.address for the other to read.
//   tesmo-load refuse --host H --port N --ca FILE --prefix P --users N [--calls C] [--burst M]
//       loads past the bounds: N logins where the server admits fewer, C calls at once past the
//       media capacity, M messages at once into one room; every refusal said, never a crash.
//   tesmo-load calls --host H --port N --ca FILE --pairs P --rounds R [--pause MS] [--prefix user]
//       2P users logged in for the whole run, each pair calling R times one after another, as fast
//       as the API allows (the callee accepts, the caller hangs up MS after both report the call
//       answered, 0: at once); the heap before the calls, after each pair's tenth call and at the
//       end, the growth per call after the first ten against its bound.
//   tesmo-load churn --host H --port N --ca FILE --users N [--minutes M] [--prefix user]
//       N users logging in and out for M minutes, each logout at a random point from the login's
//       request to a second after its result; a row a minute (cycles, heap, resident), the growth
//       from the first minute to the last against its bound, and what stays once the users are
//       gone against what the endpoint held before them.
// Every run ends with the ERROR and WARNING records the library logged, counted by message.
// Every step's wait is bounded; the exit status is 0 when nothing failed, 1 otherwise, 2 on a bad
// command line.
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoUser.h"
#include "TesmoClient/TesmoUserRoster.h"
#include "Web/ZelJson.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::seconds(30); // the bound of one awaited step

// ---- the process as the kernel sees it ----
struct Footprint {
    long rssKb = 0, peakKb = 0, threads = 0, fds = 0;
    long heapKb = 0; // what the allocator has handed out and not had back (a leak grows it; a heap that keeps its free pages does not)
    double cpu = 0; // seconds, every thread
};

long StatusField(const std::string &status, const char *name)
{
    const std::size_t at = status.find(name);
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + std::strlen(name), nullptr, 10);
}

Footprint Measure()
{
    Footprint f;
    std::ifstream in("/proc/self/status");
    std::stringstream text;
    text << in.rdbuf();
    const std::string status = text.str();
    f.rssKb = StatusField(status, "VmRSS:");
    f.peakKb = StatusField(status, "VmHWM:");
    f.threads = StatusField(status, "Threads:");
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d)) f.fds += e->d_name[0] != '.';
        closedir(d);
        --f.fds; // the directory's own descriptor
    }
    const struct mallinfo2 heap = mallinfo2();
    f.heapKb = long((heap.uordblks + heap.hblkhd) / 1024);
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    f.cpu = double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    return f;
}

// The process's own UDP sockets as the kernel sees them: how many are open, and the datagrams
// the kernel dropped on them (a full receive buffer, say): /proc/net/udp and udp6 list every
// socket of the namespace with its inode, and /proc/self/fd names this process's inodes.
struct Udp {
    long sockets = 0;
    double drops = 0;
    std::map<std::string, double> byInode; // each socket's drops
};
Udp ReadUdp()
{
    std::vector<std::string> inodes;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d)) {
            char link[128];
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
            if (n <= 0) continue;
            link[n] = '\0';
            if (std::strncmp(link, "socket:[", 8) == 0) inodes.emplace_back(link + 8, std::strlen(link + 8) - 1);
        }
        closedir(d);
    }
    std::sort(inodes.begin(), inodes.end());
    Udp u;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
            std::istringstream f(line);
            std::string field[13];
            for (std::string &x : field) f >> x;
            if (!std::binary_search(inodes.begin(), inodes.end(), field[9])) continue;
            ++u.sockets;
            const double d = std::strtod(field[12].c_str(), nullptr);
            u.drops += d;
            u.byInode[field[9]] = d;
        }
    }
    return u;
}

Footprint gBaseline;                          // the process with its endpoint up and no user yet
std::map<std::string, long> gBaselineThreads; // its threads by name then

// The process's threads by name (/proc/self/task/*/comm).
std::map<std::string, long> ThreadCensus()
{
    std::map<std::string, long> names;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(in, name)) ++names[name];
        }
        closedir(d);
    }
    return names;
}

// Appends `item` to the list `to`, after `separator` when the list has items.
void Join(std::string *to, const char *separator, const std::string &item)
{
    if (!to->empty()) to->append(separator);
    to->append(item);
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- what the library's callbacks reported, under one lock ----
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

std::vector<std::string> gFaults; // every failed login, call or message, said once each (under gM)
void Fault(const std::string &what)
{
    std::fprintf(stderr, "fault: %s\n", what.c_str());
    Change([&] { gFaults.push_back(what); });
}

struct Peer {
    std::string name, password;
    TesmoUser user{};
    bool made = false;
    // login
    int login = -1, loggedOut = -1, status = -1; // status: the last connection status reported
    Clock::time_point asked, answered;
    std::string bound; // the full address the server bound
    // call
    bool haveCall = false;
    TesmoCall call{};
    int created = -1, initiated = -1, ended = -1;
    // room
    bool haveRoom = false;
    TesmoRoom room{};
    int roomMade = -1, entered = -1, exited = -1;
    long received = 0, acknowledged = 0;
};
std::map<std::string, Peer *> gByName; // bare address -> peer (under gM)

Peer *Of(const TesmoUser *u) { return static_cast<Peer *>(TesmoUserGetUserData(u)); }

const char *Text(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

void OnLogin(TesmoUser *u, TesmoUserLoginResult result, ZelBool)
{
    Peer *p = Of(u);
    Change([&] {
        p->login = int(result);
        p->answered = Clock::now();
    });
}
void OnLoggedOut(TesmoUser *u, TesmoUserLogoutReason reason)
{
    Peer *p = Of(u);
    Change([&] { p->loggedOut = int(reason); });
}
void OnStatus(TesmoUser *u, TesmoUserConnectionStatusChangedReason reason)
{
    Peer *p = Of(u);
    Change([&] { p->status = int(reason); });
}
void OnToken(TesmoUser *, const ZelString *, TesmoUserTokenType) {}
void OnProxy(TesmoUser *) {}

void KeepCall(Peer *p, const ZelSharedPtr *call)
{
    Change([&] {
        if (p->haveCall) return;
        p->haveCall = ZelSharedPtrConstructCopy(&p->call, call) != nullptr;
        if (p->haveCall) TesmoCallSetUserData(&p->call, p);
    });
}
void OnCallCreated(TesmoUser *u, TesmoCall *call, ZelInt result, const ZelString *)
{
    Peer *p = Of(u);
    if (call != nullptr && !ZelSharedPtrIsEmpty(call)) KeepCall(p, call);
    Change([&] { p->created = int(result); });
}
void OnInvited(TesmoUser *u, const ZelSharedPtr *call, const struct TesmoContact *) { KeepCall(Of(u), call); }
void OnInitiated(TesmoCall *c, TesmoCallInitiatedResult result, const ZelSharedPtr *)
{
    Peer *p = static_cast<Peer *>(TesmoCallGetUserData(c));
    if (p != nullptr) Change([&] { p->initiated = int(result); });
}
void OnEnded(TesmoCall *c, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    Peer *p = static_cast<Peer *>(TesmoCallGetUserData(c));
    if (p != nullptr) Change([&] { p->ended = int(reason); });
}
void ReleaseCall(Peer *p)
{
    bool had = false;
    Change([&] {
        had = p->haveCall;
        p->haveCall = false;
        p->created = p->initiated = p->ended = -1;
    });
    if (had) ZelSharedPtrDestruct(&p->call);
}

void OnRoomMade(TesmoUser *u, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *)
{
    Peer *p = Of(u);
    Change([&] {
        if (room != nullptr && !ZelSharedPtrIsEmpty(room) && !p->haveRoom) {
            p->haveRoom = ZelSharedPtrConstructCopy(&p->room, room) != nullptr;
            if (p->haveRoom) TesmoRoomSetUserData(&p->room, p);
        }
        p->roomMade = int(result);
    });
}
Peer *OfRoom(const TesmoRoom *r) { return static_cast<Peer *>(TesmoRoomGetUserData(r)); }
void OnRoomEntered(TesmoRoom *r, TesmoRoomEnterResult result)
{
    if (Peer *p = OfRoom(r)) Change([&] { p->entered = int(result); });
}
void OnRoomExited(TesmoRoom *r, TesmoRoomExitReason reason)
{
    if (Peer *p = OfRoom(r)) Change([&] { p->exited = int(reason); });
}
void OnMessage(TesmoRoom *r, TesmoParticipant *, TesmoChatMessage *)
{
    if (Peer *p = OfRoom(r)) Change([&] { ++p->received; });
}
void OnAcknowledged(TesmoRoom *r, TesmoChatMessage *)
{
    if (Peer *p = OfRoom(r)) Change([&] { ++p->acknowledged; });
}

// The full address each user is bound to: the public user gives only the bare one, so it is read
// from the XMPP service's INFO record "Bound as <address>", heard through a listener of the log.
constexpr char kBound[] = "Bound as ";
// The codec configuration each soak call ran with, as the library logs it: a call's heap follows
// its encoders' thread counts and operating modes, which each call's resource manager sets from
// the operating point the encoders' pacing asks for (by the bit rate the send side estimates)
// and from its own measure of the machine's processor use.
struct CodecLog {
    // Each thread count an encoder was given, in the order given (the two users' streams of the
    // one camera share its name, so the counts are not told apart by stream).
    std::vector<int> encoderThreads;
    std::vector<std::string> modes; // each "(complexity, bit rate, scalability)" applied
    long cpuDown = 0, cpuUp = 0;    // the resource managers' steps of the processor share (on the whole machine's load)
    std::vector<std::string> pace;  // each frame rate ("30 fps"), resolution ("(960x540)") or mode the pacing asked for
    // At each local source's arrival: the machine's processor use the resource manager had
    // measured (-1: none yet) and the share of the processor it gave the media ("37%:62.0").
    std::vector<std::string> atSource;
};
long gLoggedCall = 0;               // the soak's call the codec records go to (0: none; under gM)
std::map<long, CodecLog> gCodecLog; // by call (under gM)
constexpr char kThreadsSet[] = " encoder threads to ";
constexpr char kModeSet[] = "Set operating mode from ";
constexpr char kCpuStep[] = "Cpu Update, attempting to ";
constexpr char kPace[] = "PACE callback requesting ";
constexpr char kSourceAdded[] = "Entry point: Local Source Added, cpu usage: ";

void OnCodecRecord(const char *message)
{
    constexpr char kConfiguration[] = "TesmoRemoteRendererStreamUpdateEncoderConfiguration ";
    if (std::strncmp(message, kConfiguration, sizeof kConfiguration - 1) == 0) {
        const char *threads = std::strstr(message, kThreadsSet);
        if (threads == nullptr) return;
        const int n = std::atoi(threads + sizeof kThreadsSet - 1);
        Change([&] {
            if (gLoggedCall != 0) gCodecLog[gLoggedCall].encoderThreads.push_back(n);
        });
    } else if (std::strncmp(message, kSourceAdded, sizeof kSourceAdded - 1) == 0) {
        // "... cpu usage: U, cpu distribution: D, send bandwidth usage level: L"
        const char *usage = message + sizeof kSourceAdded - 1;
        const char *share = std::strstr(usage, "cpu distribution: ");
        if (share == nullptr) return;
        char text[48];
        std::snprintf(text, sizeof text, "%d%%:%.1f", std::atoi(usage), std::atof(share + 18));
        Change([&] {
            if (gLoggedCall != 0) gCodecLog[gLoggedCall].atSource.push_back(text);
        });
    } else if (std::strncmp(message, kPace, sizeof kPace - 1) == 0) {
        // "framerate change to N fps for ..." or "resolution change to (WxH) sourceId=..."
        const char *to = std::strstr(message, " change to ");
        if (to == nullptr) return;
        std::string asked(to + 11);
        asked = asked.substr(0, asked.find(" fps") != std::string::npos ? asked.find(" fps") + 4 : asked.find(')') + 1);
        Change([&] {
            if (gLoggedCall == 0) return;
            std::vector<std::string> &v = gCodecLog[gLoggedCall].pace;
            if (v.empty() || v.back() != asked) v.push_back(asked);
        });
    } else if (std::strncmp(message, kCpuStep, sizeof kCpuStep - 1) == 0) {
        const bool down = std::strncmp(message + sizeof kCpuStep - 1, "decrease", 8) == 0;
        Change([&] {
            if (gLoggedCall != 0) ++(down ? gCodecLog[gLoggedCall].cpuDown : gCodecLog[gLoggedCall].cpuUp);
        });
    } else if (std::strncmp(message, kModeSet, sizeof kModeSet - 1) == 0) {
        const char *to = std::strstr(message, " to (");
        if (to == nullptr) return;
        const std::string mode(to + 4);
        Change([&] {
            if (gLoggedCall == 0) return;
            std::vector<std::string> &v = gCodecLog[gLoggedCall].modes;
            if (v.empty() || v.back() != mode) v.push_back(mode);
        });
    }
}

// The ERROR and WARNING records, counted by message (its digits masked, so that one message
// about many objects counts as one); under gLogM (records come on every thread).
std::mutex gLogM;
std::map<std::string, long> gLogCounts[2]; // [0] ERROR (and FATAL), [1] WARNING

void CountRecord(const ZelLogRecord *record)
{
    if (record->level > ZEL_LOGLEVEL_WARNING) return;
    std::string key = record->message;
    if (key.size() > 100) key.resize(100);
    for (char &c : key)
        if (c >= '0' && c <= '9') c = '#';
    std::lock_guard<std::mutex> lock(gLogM);
    ++gLogCounts[record->level == ZEL_LOGLEVEL_WARNING ? 1 : 0][key];
}

void PrintLogCounts(const char *what)
{
    std::lock_guard<std::mutex> lock(gLogM);
    const char *names[2] = {"ERROR", "WARNING"};
    for (int l = 0; l < 2; ++l) {
        long total = 0;
        for (const auto &[key, n] : gLogCounts[l]) total += n;
        std::printf("%s: %s records: %ld\n", what, names[l], total);
        for (const auto &[key, n] : gLogCounts[l]) std::printf("%s:   %6ld  %s\n", what, n, key.c_str());
    }
}

void OnLogRecord(ZelLogListener *, const ZelLogRecord *record)
{
    if (record->message == nullptr) return;
    CountRecord(record);
    OnCodecRecord(record->message);
    if (std::strncmp(record->message, kBound, sizeof kBound - 1) != 0) return;
    const std::string address = record->message + sizeof kBound - 1;
    const std::string bare = address.substr(0, address.find('/'));
    Change([&] {
        auto it = gByName.find(bare);
        if (it != gByName.end()) it->second->bound = address;
    });
}

// ---- options ----
struct Options {
    std::string mode, host, ca, out, prefix = "user", user, peer, dir;
    long port = 0, users = 0, rooms = 10, messages = 5, calls = 20, hold = 10, burst = 200, pairs = 0, rounds = 0, pause = 0;
    double minutes = 60, callEvery = 300, reloginEvery = 900, sampleEvery = 30;
    bool video = true;
};

int Usage(const char *problem)
{
    std::fprintf(stderr, "tesmo-load: %s\nusage: tesmo-load soak|load|peer|refuse|calls|churn --host H --port N --ca FILE [options] "
                         "(the options are listed at the top of bench/tesmo-load.cpp)\n",
                 problem);
    return 2;
}

bool ParseNumber(const char *text, double low, double high, double *out)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

int Parse(int argc, char **argv, Options *o)
{
    if (argc < 2) return Usage("no mode");
    o->mode = argv[1];
    if (o->mode != "soak" && o->mode != "load" && o->mode != "peer" && o->mode != "refuse" && o->mode != "calls" && o->mode != "churn")
        return Usage("unknown mode");
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage("an option without its value");
        const char *value = argv[i + 1];
        double n = 0;
        const auto number = [&](double low, double high) {
            if (!ParseNumber(value, low, high, &n)) return false;
            return true;
        };
        if (name == "--host") o->host = value;
        else if (name == "--ca") o->ca = value;
        else if (name == "--out") o->out = value;
        else if (name == "--prefix") o->prefix = value;
        else if (name == "--user") o->user = value;
        else if (name == "--peer") o->peer = value;
        else if (name == "--dir") o->dir = value;
        else if (name == "--port" && number(1, 65535)) o->port = long(n);
        else if (name == "--users" && number(1, 2000)) o->users = long(n);
        else if (name == "--rooms" && number(1, 100)) o->rooms = long(n);
        else if (name == "--messages" && number(0, 10000)) o->messages = long(n);
        else if (name == "--calls" && number(0, 500)) o->calls = long(n);
        else if (name == "--hold" && number(0, 3600)) o->hold = long(n);
        else if (name == "--burst" && number(0, 100000)) o->burst = long(n);
        else if (name == "--pairs" && number(1, 500)) o->pairs = long(n);
        else if (name == "--rounds" && number(1, 1000000)) o->rounds = long(n);
        else if (name == "--pause" && number(0, 600000)) o->pause = long(n);
        else if (name == "--minutes" && number(0.1, 24 * 60)) o->minutes = n;
        else if (name == "--call-every" && number(1, 24 * 3600)) o->callEvery = n;
        else if (name == "--relogin-every" && number(1, 24 * 3600)) o->reloginEvery = n;
        else if (name == "--sample-every" && number(0.5, 3600)) o->sampleEvery = n;
        else if (name == "--video" && (std::strcmp(value, "on") == 0 || std::strcmp(value, "off") == 0)) o->video = value[1] == 'n';
        else return Usage(("a bad option or value: " + name + " " + value).c_str());
    }
    if (o->host.empty() || o->port == 0 || o->ca.empty()) return Usage("--host, --port and --ca are needed");
    if ((o->mode == "load" || o->mode == "refuse" || o->mode == "churn") && o->users == 0) return Usage("--users is needed");
    if (o->mode == "calls" && (o->pairs == 0 || o->rounds == 0)) return Usage("--pairs and --rounds are needed");
    if (o->mode == "peer" && (o->user.empty() || o->peer.empty() || o->dir.empty())) return Usage("--user, --peer and --dir are needed");
    return 0;
}

// ---- the library, its endpoint and devices ----
struct Library {
    bool initialized = false, endpointUp = false, listening = false, rendering = false;
    TesmoEndpoint endpoint{};
    TesmoLocalRenderer renderer{};
    ZelLogListener listener{};
};

void OnSpeaker(TesmoEndpoint *, const ZelSharedPtr *) {}
void OnMicrophone(TesmoEndpoint *, const ZelSharedPtr *) {}
void OnCamera(TesmoEndpoint *, const ZelSharedPtr *) {}

// The library up with one endpoint; its microphone and speaker detected (the selected ones go
// into every call) and, with video, its camera and a renderer on no screen through which the
// peer's camera is asked for.
bool StartLibrary(Library *lib, bool video)
{
    if (!TesmoEndpointInitialize()) return std::fprintf(stderr, "the library cannot be initialised\n"), false;
    lib->initialized = true;
    lib->listening = ZelLogListenerConstruct(&lib->listener, OnLogRecord, nullptr, ZelAllocatorGetDefault()) != nullptr &&
                     // Each level is a set of its own: the records counted (FATAL to WARNING) and those read (INFO).
                     ZelLogListenerEnableCategories(&lib->listener, ZelLogGetAllCategories(), ZEL_LOGLEVEL_FATAL) &&
                     ZelLogListenerEnableCategories(&lib->listener, ZelLogGetAllCategories(), ZEL_LOGLEVEL_ERROR) &&
                     ZelLogListenerEnableCategories(&lib->listener, ZelLogGetAllCategories(), ZEL_LOGLEVEL_WARNING) &&
                     ZelLogListenerEnableCategories(&lib->listener, ZelLogGetAllCategories(), ZEL_LOGLEVEL_INFO) &&
                     ZelLogAddListener(&lib->listener);
    if (!lib->listening) return std::fprintf(stderr, "the log cannot be listened to\n"), false;
    if (TesmoEndpointConstruct(&lib->endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr)
        return std::fprintf(stderr, "the endpoint cannot be made\n"), false;
    lib->endpointUp = true;
    gBaseline = Measure();
    gBaselineThreads = ThreadCensus();
    TesmoEndpointRegisterLocalSpeakerEventListener(&lib->endpoint, nullptr, nullptr, OnSpeaker, nullptr);
    TesmoEndpointRegisterLocalMicrophoneEventListener(&lib->endpoint, nullptr, nullptr, OnMicrophone, nullptr);
    if (video) {
        TesmoEndpointRegisterLocalCameraEventListener(&lib->endpoint, nullptr, nullptr, OnCamera, nullptr);
        lib->rendering = TesmoLocalRendererConstruct(&lib->renderer, nullptr, 640, 360, ZelAllocatorGetDefault()) != nullptr;
        if (lib->rendering) TesmoEndpointLocalRendererSelectAdvanced(&lib->endpoint, &lib->renderer);
    }
    return true;
}

void StopLibrary(Library *lib)
{
    if (lib->rendering) {
        TesmoEndpointLocalRendererUnselectAdvanced(&lib->endpoint, &lib->renderer);
        ZelSharedPtrDestruct(&lib->renderer);
    }
    if (lib->endpointUp) {
        TesmoEndpointUnregisterLocalCameraEventListener(&lib->endpoint);
        TesmoEndpointUnregisterLocalMicrophoneEventListener(&lib->endpoint);
        TesmoEndpointUnregisterLocalSpeakerEventListener(&lib->endpoint);
        ZelSharedPtrDestruct(&lib->endpoint);
    }
    if (lib->listening) ZelLogRemoveListener(&lib->listener);
    if (lib->listening) ZelLogListenerDestruct(&lib->listener);
    if (lib->initialized) TesmoEndpointUninitialize();
}

bool MakeUser(Library *lib, const Options &o, Peer *p)
{
    if (TesmoUserConstruct(&p->user, &lib->endpoint, nullptr) == nullptr) return Fault(p->name + ": the user cannot be made"), false;
    p->made = true;
    TesmoUserSetUserData(&p->user, p);
    Change([&] { gByName[p->name + "@" + o.host] = p; });
    if (!TesmoUserSetCA(&p->user, nullptr, o.ca.c_str(), nullptr) || !TesmoUserRegisterCallEventListener(&p->user, OnInvited))
        return Fault(p->name + ": the user cannot be set up"), false;
    return true;
}

void DropUser(Peer *p)
{
    if (!p->made) return;
    bool hadRoom = false;
    Change([&] { hadRoom = p->haveRoom, p->haveRoom = false; });
    if (hadRoom) {
        TesmoRoomUnregisterMessageEventListener(&p->room);
        ZelSharedPtrDestruct(&p->room);
    }
    ReleaseCall(p);
    TesmoUserUnregisterCallEventListener(&p->user);
    ZelSharedPtrDestruct(&p->user);
    p->made = false;
}

// Asks for the login (not waited for); false, said, when it is refused at once.
bool AskLogin(const Options &o, Peer *p)
{
    Change([&] {
        p->login = p->loggedOut = -1;
        p->bound.clear();
        p->asked = Clock::now();
    });
    const std::string id = p->name + "@" + o.host;
    if (!TesmoUserLogin(&p->user, id.c_str(), p->password.c_str(), o.host.c_str(), ZelInt(o.port), "xmpp", OnLogin, OnLoggedOut, OnStatus,
                        OnToken, OnProxy))
        return Fault(p->name + ": the login was refused at once"), false;
    return true;
}

// Waits for the login's result and the bound address; false, said, on failure.
bool AwaitLogin(Peer *p, Clock::duration patience = kStep)
{
    if (!WaitFor([&] { return p->login >= 0; }, patience)) return Fault(p->name + ": no login result"), false;
    int result = -1;
    Change([&] { result = p->login; });
    if (result != TESMO_USERLOGINRESULT_OK) return Fault(p->name + ": login failed with result " + std::to_string(result)), false;
    if (!WaitFor([&] { return !p->bound.empty(); }, patience)) return Fault(p->name + ": no bound address"), false;
    return true;
}

bool Logout(Peer *p)
{
    if (!TesmoUserLogout(&p->user)) return Fault(p->name + ": the logout was refused"), false;
    if (!WaitFor([&] { return p->loggedOut >= 0; })) return Fault(p->name + ": the logout was not reported"), false;
    int reason = -1;
    Change([&] { reason = p->loggedOut; });
    if (reason != TESMO_USERLOGOUTREASON_LoggedOut) return Fault(p->name + ": logged out with reason " + std::to_string(reason)), false;
    return true;
}

// Places a call from caller to callee (the callee accepts); false, said, when any step fails.
bool PlaceCall(Peer *caller, Peer *callee)
{
    std::string address;
    Change([&] { address = callee->bound; });
    const std::string who = caller->name + " -> " + callee->name;
    if (!TesmoUserCreateCall(&caller->user, address.c_str(), "load", OnCallCreated)) return Fault(who + ": the call cannot be made"), false;
    if (!WaitFor([&] { return caller->created >= 0 && caller->haveCall; }))
        return Fault(who + ": no call was reported (result " + std::to_string(caller->created) + ")"), false;
    if (!TesmoCallInitiate(&caller->call, OnInitiated, OnEnded)) return Fault(who + ": the call cannot be placed"), false;
    return true;
}

bool AnswerCall(Peer *caller, Peer *callee)
{
    const std::string who = caller->name + " -> " + callee->name;
    if (!WaitFor([&] { return callee->haveCall; })) return Fault(who + ": no call came"), false;
    if (!TesmoCallAccept(&callee->call, OnInitiated, OnEnded)) return Fault(who + ": the call cannot be accepted"), false;
    return true;
}

bool AwaitAnswered(Peer *caller, Peer *callee)
{
    const std::string who = caller->name + " -> " + callee->name;
    if (!WaitFor([&] { return (caller->initiated >= 0 || caller->ended >= 0) && (callee->initiated >= 0 || callee->ended >= 0); }))
        return Fault(who + ": the call was not answered"), false;
    int a = -1, b = -1;
    Change([&] { a = caller->initiated, b = callee->initiated; });
    if (a != 0 || b != 0) return Fault(who + ": the call was answered with " + std::to_string(a) + "/" + std::to_string(b)), false;
    return true;
}

// The caller hangs up; both ends must be reported, the caller's "Ended", the callee's
// "ParticipantEnded" (a clean end).
bool HangUp(Peer *caller, Peer *callee)
{
    const std::string who = caller->name + " -> " + callee->name;
    if (!TesmoCallHangUp(&caller->call)) {
        int a = -1, b = -1;
        Change([&] { a = caller->ended, b = callee->ended; });
        return Fault(who + ": the hang-up was refused in call state " + std::to_string(int(TesmoCallGetState(&caller->call))) +
                     " (end reasons so far " + std::to_string(a) + "/" + std::to_string(b) + ")"),
               false;
    }
    if (!WaitFor([&] { return caller->ended >= 0 && callee->ended >= 0; })) return Fault(who + ": the call did not end"), false;
    int a = -1, b = -1;
    Change([&] { a = caller->ended, b = callee->ended; });
    if (a != TESMO_CALLENDREASON_Ended || b != TESMO_CALLENDREASON_ParticipantEnded)
        return Fault(who + ": the call ended with " + std::to_string(a) + "/" + std::to_string(b)), false;
    return true;
}

// ---- the statistics record, read as JSON ----
const ZelJson *Member(const ZelJson *j, const char *name)
{
    return j != nullptr && ZelJsonGetType(j) == ZEL_JSONTYPE_Object ? ZelJsonObjectGetMember(j, name) : nullptr;
}
double Number(const ZelJson *j, const char *name)
{
    const ZelJson *m = Member(j, name);
    return m != nullptr && ZelJsonGetType(m) == ZEL_JSONTYPE_Number ? ZelJsonGetNumber(m) : 0;
}
template <class Each> void ForEach(const ZelJson *j, const char *name, Each each)
{
    const ZelJson *a = Member(j, name);
    if (a == nullptr || ZelJsonGetType(a) != ZEL_JSONTYPE_Array) return;
    for (ZelSizeT i = 0; i < ZelJsonArrayGetSize(a); ++i) each(ZelJsonArrayAt(a, i));
}

// What the endpoint's calls report, summed over its users' calls.
struct Media {
    long calls = 0;                // calls in the statistics
    long audioIn = 0, videoIn = 0; // remote microphones heard (bit rate above zero), remote cameras decoded
    double sendKbps = 0, receiveKbps = 0;
    double audioDropped = 0, videoLost = 0, videoConcealed = 0;
    double fpsSent = 0, fpsDecoded = 0;
};

Media ReadMedia(TesmoEndpoint *endpoint)
{
    Media m;
    const ZelString *text = TesmoEndpointGetStatsJson(endpoint);
    ZelJson stats;
    if (text == nullptr || ZelJsonConstruct(&stats, Text(text), ZelAllocatorGetDefault()) == nullptr) return m;
    ForEach(&stats, "userStats", [&](const ZelJson *user) {
        ForEach(user, "callStats", [&](const ZelJson *call) {
            ++m.calls;
            m.sendKbps += Number(call, "sendBitRateTotal") / 1000;
            m.receiveKbps += Number(call, "receiveBitRateTotal") / 1000;
            ForEach(call, "participantStats", [&](const ZelJson *peer) {
                ForEach(peer, "remoteMicrophoneStats", [&](const ZelJson *mic) {
                    m.audioIn += Number(mic, "receiveNetworkBitRate") > 0;
                    m.audioDropped += Number(mic, "receiveNetworkDroppedPackets");
                });
                ForEach(peer, "remoteCameraStats", [&](const ZelJson *cam) {
                    m.videoIn += Number(cam, "fpsDecoded") > 0;
                    m.fpsDecoded += Number(cam, "fpsDecoded");
                    m.videoLost += Number(cam, "receiveNetworkPacketsLost");
                    m.videoConcealed += Number(cam, "receiveNetworkPacketsConcealed");
                });
            });
        });
    });
    ForEach(&stats, "localCameraStats", [&](const ZelJson *c) {
        ForEach(c, "remoteRendererStreams", [&](const ZelJson *out) { m.fpsSent += Number(out, "fpsSent"); });
    });
    ZelJsonDestruct(&stats);
    return m;
}

// Waits (bounded) until the statistics show the media of `calls` calls arriving both ways: each
// call's side hears the peer, and with video decodes the peer's camera.
bool AwaitMedia(TesmoEndpoint *endpoint, long sides, bool video, Clock::duration patience = kStep)
{
    const auto until = Clock::now() + patience;
    for (;;) {
        const Media m = ReadMedia(endpoint);
        if (m.audioIn >= sides && (!video || m.videoIn >= sides)) return true;
        if (Clock::now() >= until) {
            Fault("media did not arrive: " + std::to_string(m.audioIn) + " of " + std::to_string(sides) + " sides hear the peer" +
                  (video ? ", " + std::to_string(m.videoIn) + " decode its video" : ""));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

int Finish(Library *lib, std::vector<std::unique_ptr<Peer>> *peers)
{
    // What the library logged at WARNING or above while the users ran (the endpoint's own end,
    // below, is not counted).
    PrintLogCounts("log");
    for (auto &p : *peers) DropUser(p.get());
    // What the library still holds once the application let go of every user (their last parts
    // may end on the library's own threads a moment later: a bounded look until they are gone).
    if (lib->endpointUp) {
        Footprint f = Measure();
        for (int i = 0; i < 50 && (f.fds > gBaseline.fds || f.threads > gBaseline.threads); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            f = Measure();
        }
        std::printf("users gone: descriptors %ld, threads %ld (with the endpoint alone: %ld, %ld), memory %ld KB\n", f.fds, f.threads,
                    gBaseline.fds, gBaseline.threads, f.rssKb);
        // The threads the endpoint holds now beyond those it had alone, by name (what the first
        // login started for the endpoint's lifetime, or what a user left behind).
        std::map<std::string, long> now = ThreadCensus();
        std::string more;
        for (const auto &[name, n] : now) {
            const auto had = gBaselineThreads.find(name);
            const long extra = n - (had == gBaselineThreads.end() ? 0 : had->second);
            if (extra == 0) continue;
            std::string item = "\"";
            item.append(name).append("\" ").append(std::to_string(extra));
            Join(&more, "; ", item);
        }
        if (!more.empty()) std::printf("users gone: threads beyond the endpoint alone's, by name: %s\n", more.c_str());
    }
    StopLibrary(lib);
    std::lock_guard<std::mutex> lock(gM);
    std::printf("faults: %zu\n", gFaults.size());
    for (const std::string &f : gFaults) std::printf("  %s\n", f.c_str());
    return gFaults.empty() ? 0 : 1;
}

// ---- soak ----
struct SoakRow {
    double t;
    Footprint f;
    std::map<std::string, long> threads;
    bool settled; // taken in a call that started at least 20 s before (its setup's sockets and threads gone)
    long call;    // the call it was taken in (0: none)
};

double Growth(double a, double b) { return a > 0 ? 100 * (b - a) / a : 0; }

// One call's settled samples: their medians, its last one, and the codec configuration it ran with.
struct SoakCall {
    long call = 0;
    std::vector<const SoakRow *> rows;
    long rssKb = 0, heapKb = 0, fds = 0, threads = 0; // medians
    long codecThreads = 0;                            // the "Codec thread" pools' threads at its last settled sample
    std::string encoderThreads, modes, pace, atSource; // as the log gave them
    std::string configuration;                         // the codec threads and the last mode
    long cpuDown = 0, cpuUp = 0;
};

long MedianOf(const std::vector<const SoakRow *> &rows, long Footprint::*field)
{
    std::vector<long> v;
    for (const SoakRow *r : rows) v.push_back(r->f.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<SoakCall> SoakCallsOf(const std::vector<SoakRow> &rows)
{
    std::vector<SoakCall> calls;
    for (const SoakRow &r : rows) {
        if (!r.settled || r.call == 0) continue;
        if (calls.empty() || calls.back().call != r.call) {
            calls.emplace_back();
            calls.back().call = r.call;
        }
        calls.back().rows.push_back(&r);
    }
    std::lock_guard<std::mutex> lock(gM);
    for (SoakCall &c : calls) {
        c.rssKb = MedianOf(c.rows, &Footprint::rssKb), c.heapKb = MedianOf(c.rows, &Footprint::heapKb);
        c.fds = MedianOf(c.rows, &Footprint::fds), c.threads = MedianOf(c.rows, &Footprint::threads);
        for (const auto &[name, n] : c.rows.back()->threads)
            if (name.rfind("Codec thread", 0) == 0) c.codecThreads += n;
        const auto log = gCodecLog.find(c.call);
        if (log != gCodecLog.end()) {
            for (const int n : log->second.encoderThreads) Join(&c.encoderThreads, " ", std::to_string(n));
            for (const std::string &m : log->second.modes) Join(&c.modes, ">", m);
            c.cpuDown = log->second.cpuDown, c.cpuUp = log->second.cpuUp;
            for (const std::string &a : log->second.pace) Join(&c.pace, ">", a);
            for (const std::string &a : log->second.atSource) Join(&c.atSource, " ", a);
        }
        // What the encoders ran with at the end: the pools' threads (each encoder's thread count
        // less one) and the last operating mode applied.
        c.configuration = std::to_string(c.codecThreads) + " codec threads";
        if (log != gCodecLog.end() && !log->second.modes.empty()) c.configuration += " " + log->second.modes.back();
    }
    return calls;
}

void PrintGrowth(const char *what, long fromCall, double fromT, long fromRss, long fromHeap, long fromFds, long fromThreads, long toCall,
                 double toT, long toRss, long toHeap, long toFds, long toThreads)
{
    std::printf("soak: %s: call %ld (%.0f s) -> call %ld (%.0f s): memory %ld -> %ld KB (%+.2f%%), heap in use %ld -> %ld KB (%+.2f%%), "
                "descriptors %ld -> %ld (%+.2f%%), threads %ld -> %ld\n",
                what, fromCall, fromT, toCall, toT, fromRss, toRss, Growth(double(fromRss), double(toRss)), fromHeap, toHeap,
                Growth(double(fromHeap), double(toHeap)), fromFds, toFds, Growth(double(fromFds), double(toFds)), fromThreads, toThreads);
}

// The growth of a call with a call: the call running at the first sample compared (`from`)
// against the one running at the last (`to`), by the medians of their settled samples and by
// their last settled samples; and the first call from `from`'s on that ran with the last call's
// codec configuration against the last. A call's heap follows its encoders' threads and
// operating mode, which move from call to call with what the machine gives the media (CodecLog);
// two single samples of calls with different configurations measure that, not growth.
void SoakCalls(const std::vector<SoakRow> &rows, const SoakRow *from, const SoakRow *to)
{
    const std::vector<SoakCall> calls = SoakCallsOf(rows);
    if (calls.empty()) return;
    std::printf("soak: each call's settled samples (medians), its last settled sample, the \"Codec thread\" threads then, the steps\n"
                "soak: down and up its resource managers made in the processor share (they read the whole machine's load), and the\n"
                "soak: thread counts (in the order given) and operating modes they gave its encoders, and what its\n"
                "soak: encoders' pacing asked for (frame rates and resolutions, in order); \"at source\": at each local source's\n"
                "soak: arrival, the machine's processor use its resource manager had measured and the share it gave the media\n");
    std::printf("%5s %6s %4s %9s %9s %4s %7s %7s %9s %9s %7s %5s %7s  %s\n", "call", "from_s", "n", "rss KB", "heap KB", "fds", "threads",
                "last_s", "rss KB", "heap KB", "threads", "codec", "cpu -/+", "at source; encoder threads; modes; pacing");
    for (const SoakCall &c : calls) {
        const SoakRow &l = *c.rows.back();
        const std::string steps = std::to_string(c.cpuDown) + "/" + std::to_string(c.cpuUp);
        const auto text = [](const std::string &s) { return s.empty() ? "-" : s.c_str(); };
        std::printf("%5ld %6.0f %4zu %9ld %9ld %4ld %7ld %7.0f %9ld %9ld %7ld %5ld %7s  %s; %s; %s; %s\n", c.call, c.rows.front()->t,
                    c.rows.size(), c.rssKb, c.heapKb, c.fds, c.threads, l.t, l.f.rssKb, l.f.heapKb, l.f.threads, c.codecThreads, steps.c_str(),
                    text(c.atSource), text(c.encoderThreads), text(c.modes), text(c.pace));
    }
    if (from == nullptr || to == nullptr || from->call == to->call) return;
    const auto of = [&](long call) {
        return std::find_if(calls.begin(), calls.end(), [&](const SoakCall &c) { return c.call == call; });
    };
    const auto a = of(from->call), b = of(to->call);
    if (a == calls.end() || b == calls.end()) return;
    PrintGrowth("call with call, medians of their settled samples", a->call, a->rows.front()->t, a->rssKb, a->heapKb, a->fds, a->threads,
                b->call, b->rows.front()->t, b->rssKb, b->heapKb, b->fds, b->threads);
    const SoakRow &x = *a->rows.back(), &y = *b->rows.back();
    PrintGrowth("call with call, their last settled samples", a->call, x.t, x.f.rssKb, x.f.heapKb, x.f.fds, x.f.threads, b->call, y.t,
                y.f.rssKb, y.f.heapKb, y.f.fds, y.f.threads);
    const auto same = std::find_if(a, b, [&](const SoakCall &c) { return c.configuration == b->configuration; });
    if (same == b) {
        std::printf("soak: no call from call %ld on ran with call %ld's codec configuration (%s)\n", a->call, b->call,
                    b->configuration.c_str());
        return;
    }
    const std::string what = "the same codec configuration (" + b->configuration + "), medians";
    PrintGrowth(what.c_str(), same->call, same->rows.front()->t, same->rssKb, same->heapKb, same->fds, same->threads, b->call,
                b->rows.front()->t, b->rssKb, b->heapKb, b->fds, b->threads);
}

int Soak(const Options &o)
{
    Library lib;
    std::vector<std::unique_ptr<Peer>> peers;
    if (!StartLibrary(&lib, o.video)) return Finish(&lib, &peers);
    for (const char *name : {"alice", "bob"}) {
        auto p = std::make_unique<Peer>();
        p->name = name;
        const char *env = std::strcmp(name, "alice") == 0 ? "TESMO_DEMO_ALICE_PASSWORD" : "TESMO_DEMO_BOB_PASSWORD";
        p->password = std::getenv(env) != nullptr ? std::getenv(env) : std::strcmp(name, "alice") == 0 ? "wonderland" : "builder";
        peers.push_back(std::move(p));
    }
    Peer *alice = peers[0].get(), *bob = peers[1].get();
    FILE *tsv = o.out.empty() ? nullptr : std::fopen(o.out.c_str(), "w");
    if (!o.out.empty() && tsv == nullptr) std::fprintf(stderr, "tesmo-load: %s cannot be written\n", o.out.c_str());
    if (tsv != nullptr)
        std::fprintf(tsv, "seconds\trss_kb\theap_kb\tfds\tthreads\tcpu_share\tcalls\tlogins\tcalls_now\tudp_sockets\tudp_drops\tsend_kbps\t"
                          "receive_kbps\taudio_dropped\tvideo_lost\tvideo_concealed\tfps_sent\tfps_decoded\n");
    std::printf("soak: %.1f min, a new call every %.0f s, a new login every %.0f s, a sample every %.0f s, %s\n", o.minutes, o.callEvery,
                o.reloginEvery, o.sampleEvery, o.video ? "audio and video" : "audio");
    std::printf("%8s %9s %9s %5s %7s %6s %5s %6s %4s %5s %6s %9s %9s %7s %7s %7s %5s %5s\n", "seconds", "rss KB", "heap KB", "fds", "threads", "cpu",
                "calls", "logins", "now", "udp", "drops", "send kb/s", "recv kb/s", "a.drop", "v.lost", "v.conc", "fps>", "fps<");
    std::fflush(stdout);
    const auto start = Clock::now();
    const double total = o.minutes * 60;
    long calls = 0, cleanCalls = 0, logins = 0;
    // The losses the calls' statistics reported, read just before each hang-up.
    double reportedLost = 0;
    std::map<std::string, double> socketDrops; // the kernel's drops on each socket the calls had, read before each hang-up
    const auto endCall = [&] {
        const Media m = ReadMedia(&lib.endpoint);
        reportedLost += m.videoLost + m.audioDropped;
        for (const auto &[inode, d] : ReadUdp().byInode) socketDrops[inode] = std::max(socketDrops[inode], d);
        cleanCalls += HangUp(alice, bob);
        ReleaseCall(alice), ReleaseCall(bob);
    };
    bool inCall = false, loggedIn = false;
    double nextSample = 0, nextCall = 0, nextLogin = 0;
    Footprint lastSample = Measure();
    double lastSampleAt = 0;
    using Row = SoakRow;
    double callStartedAt = 0;
    std::vector<Row> rows;
    bool ok = MakeUser(&lib, o, alice) && MakeUser(&lib, o, bob);
    while (ok) {
        const double now = Since(start);
        if (now >= total) break;
        // A new login every reloginEvery seconds (the call is hung up first), and a new call
        // every callEvery seconds.
        if (now >= nextLogin || now >= nextCall) {
            if (inCall) {
                endCall();
                inCall = false;
            }
            if (now >= nextLogin) {
                if (loggedIn) {
                    Logout(alice), Logout(bob);
                    loggedIn = false;
                }
                ok = AskLogin(o, alice) && AskLogin(o, bob) && AwaitLogin(alice) && AwaitLogin(bob);
                if (!ok) break;
                loggedIn = true;
                ++logins;
                nextLogin += o.reloginEvery;
            }
            Change([&] { gLoggedCall = calls + 1; });
            ok = PlaceCall(alice, bob) && AnswerCall(alice, bob) && AwaitAnswered(alice, bob) && AwaitMedia(&lib.endpoint, 2, o.video);
            if (!ok) break;
            inCall = true;
            callStartedAt = Since(start);
            ++calls;
            nextCall = std::max(nextCall + o.callEvery, 0.0);
            if (nextCall < Since(start)) nextCall = Since(start) + o.callEvery;
        }
        const double t = Since(start);
        if (t >= nextSample) {
            const Footprint f = Measure();
            const Media m = ReadMedia(&lib.endpoint);
            const Udp u = ReadUdp();
            const double share = t > lastSampleAt ? (f.cpu - lastSample.cpu) / (t - lastSampleAt) : 0;
            lastSample = f, lastSampleAt = t;
            rows.push_back({t, f, ThreadCensus(), inCall && t - callStartedAt >= 20, inCall ? calls : 0});
            std::printf("%8.0f %9ld %9ld %5ld %7ld %6.2f %5ld %6ld %4ld %5ld %6.0f %9.1f %9.1f %7.0f %7.0f %7.0f %5.0f %5.0f\n", t, f.rssKb, f.heapKb, f.fds,
                        f.threads, share, calls, logins, m.calls, u.sockets, u.drops, m.sendKbps, m.receiveKbps, m.audioDropped,
                        m.videoLost, m.videoConcealed, m.fpsSent, m.fpsDecoded);
            std::fflush(stdout);
            if (tsv != nullptr) {
                std::fprintf(tsv, "%.1f\t%ld\t%ld\t%ld\t%ld\t%.3f\t%ld\t%ld\t%ld\t%ld\t%.0f\t%.1f\t%.1f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\n", t, f.rssKb,
                             f.heapKb, f.fds, f.threads, share, calls, logins, m.calls, u.sockets, u.drops, m.sendKbps, m.receiveKbps,
                             m.audioDropped, m.videoLost, m.videoConcealed, m.fpsSent, m.fpsDecoded);
                std::fflush(tsv);
            }
            nextSample += o.sampleEvery;
        }
        const double wake = std::min({nextSample, nextCall, nextLogin, total});
        const double left = wake - Since(start);
        if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 1.0)));
    }
    if (inCall) endCall();
    if (loggedIn) Logout(alice), Logout(bob);
    if (tsv != nullptr) std::fclose(tsv);
    // Growth from the sixth of the run (the 10th minute of an hour) to its end, between samples
    // taken in settled calls (a call's setup briefly holds more sockets and threads).
    const Row *from = nullptr, *to = nullptr;
    for (const Row &r : rows)
        if (r.t >= total / 6 && r.settled) {
            from = &r;
            break;
        }
    for (const Row &r : rows)
        if (r.settled) to = &r;
    std::printf("soak: %ld calls, %ld ended cleanly; %ld logins\n", calls, cleanCalls, logins);
    if (from != nullptr && to != nullptr && from != to)
        std::printf("soak: from %.0f s to %.0f s: heap in use %ld -> %ld KB (%+.2f%%)\n", from->t, to->t, from->f.heapKb, to->f.heapKb,
                    from->f.heapKb > 0 ? 100.0 * double(to->f.heapKb - from->f.heapKb) / double(from->f.heapKb) : 0.0);
    std::printf("soak: datagrams the kernel dropped on the calls' sockets %.0f (counted while they were open); "
                "losses the calls' statistics reported %.0f\n",
                [&] {
                    double all = 0;
                    for (const auto &[inode, d] : socketDrops) all += d;
                    return all;
                }(),
                reportedLost);
    if (from != nullptr && to != nullptr && from != to) {
        std::printf("soak: from %.0f s to %.0f s (two samples): memory %ld -> %ld KB (%+.2f%%), descriptors %ld -> %ld (%+.2f%%), "
                    "threads %ld -> %ld\n",
                    from->t, to->t, from->f.rssKb, to->f.rssKb, Growth(double(from->f.rssKb), double(to->f.rssKb)), from->f.fds, to->f.fds,
                    Growth(double(from->f.fds), double(to->f.fds)), from->f.threads, to->f.threads);
    }
    if (from != nullptr && to != nullptr && from != to && from->threads != to->threads) {
        std::printf("soak: threads by name that changed from %.0f s to %.0f s:", from->t, to->t);
        std::map<std::string, long> all = from->threads;
        for (const auto &[name, n] : to->threads) all[name] += 0;
        for (const auto &[name, n] : all) {
            const auto a = from->threads.find(name), b = to->threads.find(name);
            const long x = a == from->threads.end() ? 0 : a->second, y = b == to->threads.end() ? 0 : b->second;
            if (x != y) std::printf(" \"%s\" %ld -> %ld;", name.c_str(), x, y);
        }
        std::printf("\n");
    }
    SoakCalls(rows, from, to);
    if (calls != cleanCalls) Fault("calls that did not end cleanly: " + std::to_string(calls - cleanCalls));
    const int status = Finish(&lib, &peers);
    std::printf("soak: peak memory %ld KB\n", Measure().peakKb);
    return status;
}

// ---- many users in one process ----
double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<std::unique_ptr<Peer>> MakePeers(const std::string &prefix, long n)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (long i = 1; i <= n; ++i) {
        auto p = std::make_unique<Peer>();
        p->name = prefix + std::to_string(i);
        p->password = "pw-" + p->name;
        peers.push_back(std::move(p));
    }
    return peers;
}

// Logs the peers [first, end) in at once; the login times (ms) of those that succeeded.
std::vector<double> LoginAll(const Options &o, std::vector<std::unique_ptr<Peer>> &peers, std::size_t first, std::size_t end, long *failed)
{
    std::vector<double> times;
    std::vector<Peer *> asked;
    for (std::size_t i = first; i < end; ++i)
        if (AskLogin(o, peers[i].get())) asked.push_back(peers[i].get());
    *failed += long(end - first - asked.size());
    // All of them are under way at once: the last may wait for the others.
    const auto patience = kStep + std::chrono::milliseconds(100) * long(peers.size());
    const auto until = Clock::now() + patience;
    for (Peer *p : asked) {
        const auto left = std::max(Clock::duration(std::chrono::milliseconds(1)), until - Clock::now());
        if (!AwaitLogin(p, left)) {
            ++*failed;
            continue;
        }
        std::lock_guard<std::mutex> lock(gM);
        times.push_back(std::chrono::duration<double, std::milli>(p->answered - p->asked).count());
    }
    return times;
}

// Every logged-in peer into room (index % rooms): the room made by its id and entered, the chat
// listened to. The first of each room goes first (it makes the room on the server); the others
// then all at once. Those that entered.
std::vector<Peer *> EnterRooms(const Options &o, const std::vector<Peer *> &in, const std::string &tag)
{
    std::vector<Peer *> entered;
    // One bound for the whole phase (the rooms' steps all run at once).
    const auto until = Clock::now() + kStep + std::chrono::milliseconds(100) * long(in.size());
    const auto left = [&] { return std::max(Clock::duration(std::chrono::milliseconds(1)), until - Clock::now()); };
    const auto roomOf = [&](std::size_t i) { return "load-" + tag + "-" + std::to_string(i % std::size_t(o.rooms)); };
    const auto ask = [&](std::size_t i) {
        Peer *p = in[i];
        if (!TesmoUserCreateRoomWithId(&p->user, roomOf(i).c_str(), ("key-" + p->name).c_str(), OnRoomMade))
            return Fault(p->name + ": the room cannot be asked for"), false;
        return true;
    };
    const auto enter = [&](std::size_t i) {
        Peer *p = in[i];
        if (!WaitFor([&] { return p->roomMade >= 0; }, left())) return Fault(p->name + ": no room was made"), false;
        bool have = false;
        int made = -1;
        Change([&] { have = p->haveRoom, made = p->roomMade; });
        if (made != 0 || !have) return Fault(p->name + ": the room was made with result " + std::to_string(made)), false;
        TesmoRoomRegisterMessageEventListener(&p->room, OnMessage, OnAcknowledged, nullptr, nullptr);
        if (!TesmoRoomEnter(&p->room, OnRoomEntered, OnRoomExited)) return Fault(p->name + ": the room cannot be entered"), false;
        return true;
    };
    const auto await = [&](std::size_t i) {
        Peer *p = in[i];
        if (!WaitFor([&] { return p->entered >= 0; }, left()))
            return Fault(p->name + ": the room's entry was not reported"), false;
        int result = -1;
        Change([&] { result = p->entered; });
        if (result != 0) return Fault(p->name + ": the room was entered with result " + std::to_string(result)), false;
        return true;
    };
    const std::size_t firsts = std::min(in.size(), std::size_t(o.rooms));
    std::vector<bool> going(in.size(), false);
    for (std::size_t i = 0; i < firsts; ++i) going[i] = ask(i) && enter(i);
    for (std::size_t i = 0; i < firsts; ++i)
        if (going[i] && await(i)) entered.push_back(in[i]);
    for (std::size_t i = firsts; i < in.size(); ++i) going[i] = ask(i);
    for (std::size_t i = firsts; i < in.size(); ++i) going[i] = going[i] && enter(i);
    for (std::size_t i = firsts; i < in.size(); ++i)
        if (going[i] && await(i)) entered.push_back(in[i]);
    return entered;
}

// Each peer in a room publishes its presence and sends `messages` chat messages; every message
// must reach every other member of its room, and come back to its sender as acknowledged.
struct Chat {
    long sent = 0, expected = 0, received = 0, acknowledged = 0, refused = 0;
};
Chat ChatAll(const Options &o, const std::vector<Peer *> &members, long messages)
{
    Chat c;
    std::map<std::string, long> inRoom; // room id -> members
    std::map<Peer *, std::string> roomOf;
    for (Peer *p : members) {
        const std::string id = Text(TesmoRoomGetId(&p->room));
        roomOf[p] = id;
        ++inRoom[id];
    }
    long before = 0, ackBefore = 0;
    Change([&] {
        for (Peer *p : members) before += p->received, ackBefore += p->acknowledged;
    });
    for (Peer *p : members)
        if (!TesmoUserUpdatePresence(&p->user, 4, "under load")) Fault(p->name + ": the presence was refused");
    for (long m = 0; m < messages; ++m) {
        for (Peer *p : members) {
            const std::string text = p->name + " says " + std::to_string(m);
            if (TesmoRoomSendMessage(&p->room, text.c_str())) {
                ++c.sent;
                c.expected += inRoom[roomOf[p]] - 1;
            } else {
                ++c.refused;
            }
        }
    }
    (void)o;
    const auto count = [&] {
        long r = 0, a = 0;
        for (Peer *p : members) r += p->received, a += p->acknowledged;
        c.received = r - before, c.acknowledged = a - ackBefore;
        return c.received >= c.expected && c.acknowledged >= c.sent;
    };
    WaitFor(count, kStep + std::chrono::milliseconds(1) * c.sent);
    Change([&] { count(); });
    if (c.received < c.expected) Fault("chat: " + std::to_string(c.expected - c.received) + " of " + std::to_string(c.expected) + " deliveries missing");
    if (c.acknowledged < c.sent) Fault("chat: " + std::to_string(c.sent - c.acknowledged) + " of " + std::to_string(c.sent) + " messages not acknowledged");
    if (c.refused > 0) Fault("chat: " + std::to_string(c.refused) + " messages refused at once");
    return c;
}

// Calls between pairs (peers[2k] calls peers[2k+1]) placed at once, held; how many were held.
struct Held {
    long placed = 0, answered = 0, clean = 0;
    double cores = 0; // the process's CPU while they were held, in cores
    Footprint during;
};
Held HoldCalls(Library *lib, const std::vector<Peer *> &in, long calls, long holdSeconds, double idleCores)
{
    Held h;
    const long pairs = std::min<long>(calls, long(in.size() / 2));
    std::vector<bool> going(std::size_t(pairs), false);
    for (long k = 0; k < pairs; ++k) going[k] = PlaceCall(in[2 * k], in[2 * k + 1]), h.placed += going[k];
    for (long k = 0; k < pairs; ++k) going[k] = going[k] && AnswerCall(in[2 * k], in[2 * k + 1]);
    for (long k = 0; k < pairs; ++k) going[k] = going[k] && AwaitAnswered(in[2 * k], in[2 * k + 1]), h.answered += going[k];
    if (h.answered > 0 && AwaitMedia(&lib->endpoint, 2 * h.answered, false, kStep + std::chrono::milliseconds(200) * pairs)) {
        const Footprint a = Measure();
        const auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
        h.during = Measure();
        h.cores = (h.during.cpu - a.cpu) / Since(from) - idleCores;
        const Media m = ReadMedia(&lib->endpoint);
        if (m.audioIn < 2 * h.answered)
            Fault("calls: " + std::to_string(2 * h.answered - m.audioIn) + " sides stopped hearing their peer while held");
    }
    for (long k = 0; k < pairs; ++k) {
        if (going[k]) h.clean += HangUp(in[2 * k], in[2 * k + 1]);
        ReleaseCall(in[2 * k]), ReleaseCall(in[2 * k + 1]);
    }
    return h;
}

void LeaveAndLogout(const std::vector<std::unique_ptr<Peer>> &peers, const std::vector<Peer *> &entered, const std::vector<Peer *> &in)
{
    for (Peer *p : entered) {
        TesmoRoomLeave(&p->room);
    }
    for (Peer *p : entered)
        if (!WaitFor([&] { return p->exited >= 0; })) Fault(p->name + ": the room's exit was not reported");
    for (Peer *p : in)
        if (!TesmoUserLogout(&p->user)) Fault(p->name + ": the logout was refused");
    for (Peer *p : in)
        if (!WaitFor([&] { return p->loggedOut >= 0; })) Fault(p->name + ": the logout was not reported");
    (void)peers;
}

int Load(const Options &o)
{
    Library lib;
    auto peers = MakePeers(o.prefix, o.users);
    if (!StartLibrary(&lib, false)) return Finish(&lib, &peers);
    for (auto &p : peers)
        if (!MakeUser(&lib, o, p.get())) return Finish(&lib, &peers);
    // The process with its endpoint and users made, none logged in yet.
    // The first user alone: what any login costs once (the endpoint's media and device threads
    // start with the first) is left out of the cost per user.
    const Footprint none = Measure();
    long loginFailed = 0;
    std::vector<double> times = LoginAll(o, peers, 0, 1, &loginFailed);
    const Footprint base = Measure();
    const auto loginStart = Clock::now();
    for (double t : LoginAll(o, peers, 1, peers.size(), &loginFailed)) times.push_back(t);
    const double loginWall = Since(loginStart);
    std::vector<Peer *> in;
    for (auto &p : peers) {
        std::lock_guard<std::mutex> lock(gM);
        if (p->login == TESMO_USERLOGINRESULT_OK && !p->bound.empty()) in.push_back(p.get());
    }
    const Footprint loggedIn = Measure();
    const std::vector<Peer *> entered = EnterRooms(o, in, o.prefix + std::to_string(o.users));
    const Chat chat = ChatAll(o, entered, o.messages);
    // Settled: what the logged-in users, in their rooms, hold; then the idle CPU of them all.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Footprint settled = Measure();
    const auto idleFrom = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idleCores = (Measure().cpu - settled.cpu) / Since(idleFrom);
    const Held held = HoldCalls(&lib, in, o.calls, o.hold, idleCores);
    LeaveAndLogout(peers, entered, in);
    const Footprint after = Measure();
    // The cost per user: of the users after the first.
    const double n = double(std::max(1L, o.users - 1));
    std::printf("load: %ld users, %ld rooms, %ld messages each, %ld calls held %ld s\n", o.users, o.rooms, o.messages, o.calls, o.hold);
    std::printf("load: logins %zu ok, %ld failed, all in %.2f s; login ms median %.0f, slowest %.0f\n", times.size(), loginFailed, loginWall,
                Median(times), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
    std::printf("load: memory %ld KB before the logins, %ld after the first, %ld all logged in, %ld in rooms after the chat: "
                "%.0f KB per user after the first\n",
                none.rssKb, base.rssKb, loggedIn.rssKb, settled.rssKb, double(settled.rssKb - base.rssKb) / n);
    std::printf("load: descriptors %ld before the logins, %ld after the first, %ld in rooms (%.2f per user after the first); threads %ld, "
                "%ld, %ld\n",
                none.fds, base.fds, settled.fds, double(settled.fds - base.fds) / n,
                none.threads, base.threads, settled.threads);
    std::printf("load: rooms entered %zu of %zu; chat sent %ld, delivered %ld of %ld, acknowledged %ld, refused %ld\n", entered.size(),
                in.size(), chat.sent, chat.received, chat.expected, chat.acknowledged, chat.refused);
    std::printf("load: calls placed %ld, answered %ld, ended cleanly %ld; while held: %.3f cores above idle (%.3f idle), %.3f per call, "
                "memory %ld KB, descriptors %ld, threads %ld\n",
                held.placed, held.answered, held.clean, held.cores, idleCores, held.answered > 0 ? held.cores / double(held.answered) : 0.0,
                held.during.rssKb, held.during.fds, held.during.threads);
    std::printf("load: after the logouts memory %ld KB, descriptors %ld, threads %ld; peak memory %ld KB\n", after.rssKb, after.fds, after.threads,
                after.peakKb);
    // One row for the driver's table.
    std::printf("row\t%ld\t%zu\t%ld\t%.0f\t%.0f\t%.1f\t%.0f\t%.0f\t%.2f\t%ld\t%ld\t%ld\t%ld\t%ld\t%.3f\t%.3f\t%.1f\n", o.users, times.size(),
                loginFailed, Median(times), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()), double(after.peakKb) / 1024,
                double(loggedIn.rssKb - base.rssKb) / n, double(settled.rssKb - base.rssKb) / n, double(settled.fds - base.fds) / n, base.threads, settled.threads,
                chat.expected - chat.received, held.answered, held.clean, held.cores, held.answered > 0 ? held.cores / double(held.answered) : 0.0,
                double(held.during.rssKb) / 1024);
    std::fflush(stdout);
    return Finish(&lib, &peers);
}

// ---- one user of a call between two processes ----
bool WriteFile(const std::string &path, const std::string &text)
{
    const std::string part = path + ".part";
    FILE *f = std::fopen(part.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok && std::rename(part.c_str(), path.c_str()) == 0;
}
// A file the other process writes (bounded wait: a tenth of a second between looks).
std::string AwaitFile(const std::string &path, Clock::duration patience)
{
    const auto until = Clock::now() + patience;
    for (;;) {
        std::ifstream in(path);
        std::string text;
        if (in && std::getline(in, text) && !text.empty()) return text;
        if (Clock::now() >= until) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int PeerRun(const Options &o)
{
    Library lib;
    std::vector<std::unique_ptr<Peer>> peers;
    auto me = std::make_unique<Peer>(), other = std::make_unique<Peer>();
    me->name = o.user, me->password = "pw-" + o.user;
    other->name = o.peer; // the other process's user: only its address is used here
    Peer *self = me.get(), *far = other.get();
    peers.push_back(std::move(me));
    const bool caller = o.user < o.peer;
    if (!StartLibrary(&lib, false) || !MakeUser(&lib, o, self)) return Finish(&lib, &peers);
    const Footprint base = Measure();
    if (!AskLogin(o, self) || !AwaitLogin(self, std::chrono::seconds(60))) return Finish(&lib, &peers);
    const double loginMs = std::chrono::duration<double, std::milli>(self->answered - self->asked).count();
    const Footprint loggedIn = Measure();
    WriteFile(o.dir + "/" + o.user + ".address", self->bound + "\n");
    bool held = false, clean = false;
    double cores = 0;
    Footprint during;
    if (caller) {
        far->bound = AwaitFile(o.dir + "/" + o.peer + ".address", std::chrono::seconds(90));
        if (far->bound.empty()) Fault(o.user + ": " + o.peer + "'s address did not come");
        else if (PlaceCall(self, far) && WaitFor([&] { return self->initiated >= 0 || self->ended >= 0; }) && self->initiated == 0)
            held = true;
        else Fault(o.user + ": the call to " + o.peer + " was not answered");
    } else {
        if (!WaitFor([&] { return self->haveCall; }, std::chrono::seconds(90))) Fault(o.user + ": no call came");
        else if (!TesmoCallAccept(&self->call, OnInitiated, OnEnded)) Fault(o.user + ": the call cannot be accepted");
        else if (!WaitFor([&] { return self->initiated >= 0 || self->ended >= 0; }) || self->initiated != 0)
            Fault(o.user + ": the call was not answered");
        else held = true;
    }
    if (held && AwaitMedia(&lib.endpoint, 1, false, std::chrono::seconds(60))) {
        const Footprint a = Measure();
        const auto from = Clock::now();
        // The caller holds the call; the callee stays until the caller's hang-up ends it.
        if (caller) std::this_thread::sleep_for(std::chrono::seconds(o.hold));
        else WaitFor([&] { return self->ended >= 0; }, std::chrono::seconds(o.hold) + kStep);
        during = Measure();
        cores = (during.cpu - a.cpu) / Since(from);
    }
    if (caller && held) {
        if (!TesmoCallHangUp(&self->call)) Fault(o.user + ": the hang-up was refused");
        else if (!WaitFor([&] { return self->ended >= 0; })) Fault(o.user + ": the call did not end");
        else clean = self->ended == TESMO_CALLENDREASON_Ended;
        // The callee logs out once this side's end was reported.
        WriteFile(o.dir + "/" + o.user + ".ended", "ended\n");
    } else if (held) {
        if (!WaitFor([&] { return self->ended >= 0; })) Fault(o.user + ": the call did not end");
        else clean = self->ended == TESMO_CALLENDREASON_ParticipantEnded;
        if (AwaitFile(o.dir + "/" + o.peer + ".ended", kStep).empty()) Fault(o.user + ": " + o.peer + "'s hang-up did not complete");
    }
    if (held && !clean) Fault(o.user + ": the call did not end cleanly (" + std::to_string(self->ended) + ")");
    ReleaseCall(self);
    Logout(self);
    const Footprint after = Measure();
    std::printf("row\t%s\t%.0f\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%d\t%d\t%.3f\t%ld\t%ld\t%ld\t%ld\n", o.user.c_str(), loginMs, base.rssKb, loggedIn.rssKb,
                loggedIn.rssKb - base.rssKb, base.fds, loggedIn.fds, loggedIn.threads, held ? 1 : 0, clean ? 1 : 0, cores, during.rssKb,
                during.fds, after.peakKb, during.threads);
    std::fflush(stdout);
    return Finish(&lib, &peers);
}

// ---- loads past the bounds ----
const char *LoginResultName(int r)
{
    static const char *const names[] = {"OK",        "ConnectionFailed", "ConnectionLost", "ConnectionTimeout",
                                        "NoResponse", "Terminated",      "InvalidUser",    "InvalidPassword",
                                        "MiscAuthError", "Cancelled",    "MiscError",      "WebProxyAuthenticationRequired"};
    return r >= 0 && unsigned(r) < sizeof names / sizeof *names ? names[r] : "none";
}

// Logins past the server's limit (it admits only so many in a while from one address), then
// calls past what the process is asked to hold, then a burst of messages into one room past the
// connection's send queue: each refusal is counted by its reason, and the process goes on (a
// message after the burst still arrives).
int Refuse(const Options &o)
{
    Library lib;
    auto peers = MakePeers(o.prefix, o.users);
    if (!StartLibrary(&lib, false)) return Finish(&lib, &peers);
    for (auto &p : peers)
        if (!MakeUser(&lib, o, p.get())) return Finish(&lib, &peers);
    // 1. The logins, all at once: those the server refused end with a login result other than OK.
    std::vector<Peer *> asked, in;
    for (auto &p : peers)
        if (AskLogin(o, p.get())) asked.push_back(p.get());
    std::map<std::string, long> results;
    const auto until = Clock::now() + kStep + std::chrono::milliseconds(100) * o.users;
    for (Peer *p : asked) {
        WaitFor([&] { return p->login >= 0; }, std::max(Clock::duration(std::chrono::milliseconds(1)), until - Clock::now()));
        int r = -1;
        bool bound = false;
        Change([&] { r = p->login; });
        if (r == TESMO_USERLOGINRESULT_OK) bound = WaitFor([&] { return !p->bound.empty(); });
        ++results[LoginResultName(r)];
        if (r == TESMO_USERLOGINRESULT_OK && bound) in.push_back(p);
    }
    std::printf("refuse: %ld logins at once: ", o.users);
    for (const auto &[name, count] : results) std::printf("%s %ld; ", name.c_str(), count);
    std::printf("not even asked %ld\n", o.users - long(asked.size()));
    // 2. Calls at once between pairs of the users that got in.
    const long pairs = std::min<long>(o.calls, long(in.size() / 2));
    std::map<std::string, long> outcomes;
    std::vector<int> state(std::size_t(pairs), 0); // 1 placed, 2 answered
    for (long k = 0; k < pairs; ++k) state[k] = PlaceCall(in[2 * k], in[2 * k + 1]) ? 1 : 0;
    for (long k = 0; k < pairs; ++k)
        if (state[k] == 1 && !AnswerCall(in[2 * k], in[2 * k + 1])) state[k] = 0;
    for (long k = 0; k < pairs; ++k) {
        Peer *a = in[2 * k], *b = in[2 * k + 1];
        if (state[k] == 1 && WaitFor([&] { return a->initiated >= 0 || a->ended >= 0; }) && a->initiated == 0) state[k] = 2;
        int end = -1, initiated = -1;
        Change([&] { end = a->ended, initiated = a->initiated; });
        ++outcomes[state[k] == 2 ? "answered" : end >= 0 ? "ended " + std::to_string(end) : "initiated " + std::to_string(initiated)];
        (void)b;
    }
    const bool media = pairs > 0 && AwaitMedia(&lib.endpoint, 2 * outcomes["answered"], false, kStep + std::chrono::milliseconds(200) * pairs);
    if (pairs > 0) {
        std::printf("refuse: %ld calls at once: ", pairs);
        for (const auto &[name, count] : outcomes) std::printf("%s %ld; ", name.c_str(), count);
        std::printf("media of all answered ones %s\n", media ? "arrived" : "did not arrive");
    }
    for (long k = 0; k < pairs; ++k) {
        if (state[k] == 2) HangUp(in[2 * k], in[2 * k + 1]);
        ReleaseCall(in[2 * k]), ReleaseCall(in[2 * k + 1]);
    }
    // 3. A burst into one room: two users in it, one sends `burst` messages of 64 KiB at once (past the connection's 10 MiB send queue).
    if (in.size() >= 2 && o.burst > 0) {
        Options one = o;
        one.rooms = 1;
        const std::vector<Peer *> two = EnterRooms(one, {in[0], in[1]}, o.prefix + "burst");
        if (two.size() == 2) {
            Peer *from = two[0], *to = two[1];
            const std::string body(64 * 1024, 'x');
            long accepted = 0, refused = 0;
            for (long m = 0; m < o.burst; ++m) (TesmoRoomSendMessage(&from->room, (std::to_string(m) + body).c_str()) ? accepted : refused)++;
            // What was accepted is delivered, and the room goes on after the burst.
            const bool delivered = WaitFor([&] { return to->received >= accepted && from->acknowledged >= accepted; },
                                           kStep + std::chrono::milliseconds(5) * o.burst);
            long got = 0;
            Change([&] { got = to->received; });
            const bool after = TesmoRoomSendMessage(&from->room, "after the burst") &&
                               WaitFor([&] { return to->received > got; });
            std::printf("refuse: a burst of %ld messages of 64 KiB: accepted %ld, refused at once %ld; arrived %ld, the accepted ones %s; a "
                        "message after it %s\n",
                        o.burst, accepted, refused, got, delivered ? "all delivered" : "not all delivered", after ? "arrived" : "did not arrive");
            int loggedOut = -1, status = -1, exited = -1;
            Change([&] { loggedOut = from->loggedOut, status = from->status, exited = from->exited; });
            std::printf("refuse: the sender was told: logout reason %d, connection status %d, room exit %d (-1: nothing)\n", loggedOut, status,
                        exited);
            if (!delivered) Fault("burst: accepted messages were not all delivered (" + std::to_string(got) + " of " + std::to_string(accepted) + ")");
            if (!after) Fault("burst: the room did not go on after it");
        }
        LeaveAndLogout(peers, two, {});
    }
    for (Peer *p : in)
        if (TesmoUserLogout(&p->user)) WaitFor([&] { return p->loggedOut >= 0; });
    std::printf("refuse: the process is whole: memory %ld KB, descriptors %ld, threads %ld\n", Measure().rssKb, Measure().fds, Measure().threads);
    return Finish(&lib, &peers);
}

// ---- calls at full speed, and login cycles: what stays with a user ----
// The heap in use once the library's own threads have let go of what the last step freed: looked
// at every half second until two looks agree within 16 KB (at most 10 s).
long SettledHeapKb()
{
    long last = Measure().heapKb;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long now = Measure().heapKb;
        if (std::labs(now - last) <= 16) return now;
        last = now;
    }
    return last;
}

// A failed round's call ended by either side, bounded, and both sides' calls let go.
void EndAnyCall(Peer *a, Peer *b)
{
    for (Peer *p : {a, b}) {
        bool has = false;
        int ended = -1;
        Change([&] { has = p->haveCall, ended = p->ended; });
        if (has && ended < 0 && TesmoCallHangUp(&p->call)) WaitFor([&] { return p->ended >= 0; });
    }
    ReleaseCall(a), ReleaseCall(b);
}

const char *Verdict(bool ok) { return ok ? "within" : "ABOVE"; }

int Calls(const Options &o)
{
    constexpr long kWarmUp = 10;         // the calls each pair makes before the growth is measured
    constexpr double kBoundKbPerCall = 1; // the growth a call may leave after those
    Library lib;
    auto peers = MakePeers(o.prefix, 2 * o.pairs);
    if (!StartLibrary(&lib, false)) return Finish(&lib, &peers);
    for (auto &p : peers)
        if (!MakeUser(&lib, o, p.get())) return Finish(&lib, &peers);
    long loginFailed = 0;
    LoginAll(o, peers, 0, peers.size(), &loginFailed);
    if (loginFailed > 0) return Finish(&lib, &peers);
    const long before = SettledHeapKb();
    std::printf("calls: %ld pairs x %ld rounds, %ld ms between the answer and the hang-up; heap with the users logged in: %ld KB\n", o.pairs,
                o.rounds, o.pause, before);
    std::fflush(stdout);
    std::vector<long> done(std::size_t(o.pairs), 0), failed(std::size_t(o.pairs), 0);
    long warm = 0;           // pairs past their warm-up (under gM)
    bool measured = false;   // the heap after the warm-up taken (under gM)
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (long k = 0; k < o.pairs; ++k) {
        threads.emplace_back([&, k] {
            Peer *a = peers[std::size_t(2 * k)].get(), *b = peers[std::size_t(2 * k + 1)].get();
            for (long r = 0; r < o.rounds; ++r) {
                const bool ok = PlaceCall(a, b) && AnswerCall(a, b) && AwaitAnswered(a, b) &&
                                (o.pause == 0 || (std::this_thread::sleep_for(std::chrono::milliseconds(o.pause)), true)) && HangUp(a, b);
                if (!ok) ++failed[std::size_t(k)];
                EndAnyCall(a, b);
                ++done[std::size_t(k)];
                if (r + 1 == std::min(kWarmUp, o.rounds)) {
                    // Every pair waits here until the heap after the warm-up is taken.
                    Change([&] { ++warm; });
                    WaitFor([&] { return measured; }, std::chrono::minutes(10));
                }
            }
        });
    }
    WaitFor([&] { return warm == o.pairs; }, std::chrono::minutes(10));
    const long afterWarm = SettledHeapKb();
    Change([&] { measured = true; });
    for (std::thread &t : threads) t.join();
    const double wall = Since(start);
    const long after = SettledHeapKb();
    long calls = 0, failures = 0;
    for (long k = 0; k < o.pairs; ++k) calls += done[std::size_t(k)], failures += failed[std::size_t(k)];
    const long measuredCalls = calls - o.pairs * std::min(kWarmUp, o.rounds);
    const double perCall = measuredCalls > 0 ? double(after - afterWarm) / double(measuredCalls) : 0;
    std::printf("calls: %ld calls in %.1f s (%.1f a second), %ld failed\n", calls, wall, double(calls) / wall, failures);
    std::printf("calls: heap %ld KB before the calls, %ld after each pair's first %ld (%+.2f KB per call), %ld after all\n", before, afterWarm,
                kWarmUp, double(afterWarm - before) / double(std::max(1L, calls - measuredCalls)), after);
    std::printf("calls: heap per call after the first %ld of each pair: %+.3f KB (bound %.1f KB: %s)\n", kWarmUp, perCall, kBoundKbPerCall,
                Verdict(perCall < kBoundKbPerCall));
    std::vector<Peer *> in;
    for (auto &p : peers) in.push_back(p.get());
    LeaveAndLogout(peers, {}, in);
    std::printf("calls: heap after the logouts: %ld KB\n", SettledHeapKb());
    if (failures > 0) Fault(std::to_string(failures) + " of " + std::to_string(calls) + " calls failed");
    if (perCall >= kBoundKbPerCall) Fault("the heap grew by " + std::to_string(perCall) + " KB per call");
    std::fflush(stdout);
    return Finish(&lib, &peers);
}

int Churn(const Options &o)
{
    constexpr double kBoundPercent = 2;       // heap growth from the first minute to the last
    constexpr long kBoundGoneKb = 1024;       // heap held once the users are gone, beyond the endpoint's before them
    Library lib;
    auto peers = MakePeers(o.prefix, o.users);
    if (!StartLibrary(&lib, false)) return Finish(&lib, &peers);
    const long endpointAlone = SettledHeapKb();
    for (auto &p : peers)
        if (!MakeUser(&lib, o, p.get())) return Finish(&lib, &peers);
    std::vector<long> cycles(std::size_t(o.users), 0), failed(std::size_t(o.users), 0);
    bool stop = false;  // under gM
    bool pause = false; // under gM: the users finish their cycle and wait
    long idle = 0;      // users waiting at the pause (under gM)
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (long k = 0; k < o.users; ++k) {
        threads.emplace_back([&, k] {
            Peer *p = peers[std::size_t(k)].get();
            unsigned seed = unsigned(k) * 2654435761u + 1;
            const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
            for (;;) {
                bool over = false;
                Change([&] { over = stop; });
                if (over) return;
                {
                    std::unique_lock<std::mutex> lock(gM);
                    if (pause) {
                        ++idle;
                        gCv.notify_all();
                        gCv.wait(lock, [&] { return !pause || stop; });
                        --idle;
                    }
                }
                if (!AskLogin(o, p)) {
                    ++failed[std::size_t(k)];
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                // The logout at a random point: half of them while the login may be under way, the
                // others up to a second after its result.
                const unsigned choice = next(), delay = next();
                if (choice % 2 == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay / 4));
                } else {
                    WaitFor([&] { return p->login >= 0; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                }
                if (!TesmoUserLogout(&p->user)) {
                    ++failed[std::size_t(k)];
                    Fault(p->name + ": the logout was refused");
                }
                // A login cancelled or done hears its logout; one that failed on its own hears nothing more.
                const bool ended = WaitFor([&] {
                    return p->loggedOut >= 0 ||
                           (p->login >= 0 && p->login != TESMO_USERLOGINRESULT_OK && p->login != TESMO_USERLOGINRESULT_Cancelled);
                });
                int login = -1;
                Change([&] { login = p->login; });
                if (!ended) {
                    ++failed[std::size_t(k)];
                    Fault(p->name + ": the logout did not end (login result " + std::to_string(login) + ")");
                } else if (login != TESMO_USERLOGINRESULT_OK && login != TESMO_USERLOGINRESULT_Cancelled) {
                    ++failed[std::size_t(k)];
                }
                ++cycles[std::size_t(k)];
            }
        });
    }
    const auto total = [&] {
        long n = 0, f = 0;
        std::lock_guard<std::mutex> lock(gM);
        for (long k = 0; k < o.users; ++k) n += cycles[std::size_t(k)], f += failed[std::size_t(k)];
        return std::make_pair(n, f);
    };
    std::printf("churn: %ld users logging in and out for %.1f minutes; heap with the endpoint alone: %ld KB\n", o.users, o.minutes,
                endpointAlone);
    // Each minute the users finish the cycle they are in and wait: the heap is taken with every
    // user logged out (what the cycles left behind, not the logins under way), beside the heap
    // taken in the middle of the churn.
    std::printf("%7s %9s %9s %14s %12s %10s %8s\n", "minute", "cycles", "failed", "heap KB idle", "heap KB busy", "rss KB", "threads");
    std::vector<Footprint> rows;
    const long minutes = std::max(1L, long(o.minutes + 0.5));
    for (long m = 1; m <= minutes; ++m) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(60.0 * o.minutes * double(m) / double(minutes)));
        const long busy = Measure().heapKb;
        Change([&] { pause = true; });
        WaitFor([&] { return idle == o.users; }, std::chrono::minutes(2));
        Footprint f = Measure();
        f.heapKb = SettledHeapKb();
        const auto [n, fl] = total();
        Change([&] { pause = false; });
        rows.push_back(f);
        std::printf("%7ld %9ld %9ld %14ld %12ld %10ld %8ld\n", m, n, fl, f.heapKb, busy, f.rssKb, f.threads);
        std::fflush(stdout);
    }
    Change([&] { stop = true; });
    for (std::thread &t : threads) t.join();
    const auto [n, fl] = total();
    const double growth = rows.size() >= 2 ? Growth(double(rows.front().heapKb), double(rows.back().heapKb)) : 0;
    const double rssGrowth = rows.size() >= 2 ? Growth(double(rows.front().rssKb), double(rows.back().rssKb)) : 0;
    std::printf("churn: %ld cycles (%.1f a second), %ld failed\n", n, double(n) / Since(start), fl);
    std::printf("churn: heap (users idle) from the first minute to the last: %+.2f%% (bound %.1f%%: %s); resident %+.2f%%\n", growth, kBoundPercent,
                Verdict(growth < kBoundPercent), rssGrowth);
    for (auto &p : peers) DropUser(p.get());
    const long gone = SettledHeapKb();
    std::printf("churn: heap once the users are gone: %ld KB, %+ld KB beyond the endpoint alone's (bound %ld KB: %s)\n", gone,
                gone - endpointAlone, kBoundGoneKb, Verdict(gone - endpointAlone < kBoundGoneKb));
    if (fl > 0) Fault(std::to_string(fl) + " of " + std::to_string(n) + " login cycles failed");
    if (growth >= kBoundPercent) Fault("the heap grew by " + std::to_string(growth) + "% over the churn");
    if (gone - endpointAlone >= kBoundGoneKb) Fault("the users left " + std::to_string(gone - endpointAlone) + " KB of heap");
    std::fflush(stdout);
    return Finish(&lib, &peers);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (const int bad = Parse(argc, argv, &o)) return bad;
    if (o.mode == "soak") return Soak(o);
    if (o.mode == "load") return Load(o);
    if (o.mode == "peer") return PeerRun(o);
    if (o.mode == "refuse") return Refuse(o);
    if (o.mode == "calls") return Calls(o);
    if (o.mode == "churn") return Churn(o);
    return Usage("unknown mode");
}
