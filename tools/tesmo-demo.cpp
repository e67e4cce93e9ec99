// tesmo-demo: a small program that shows what the library gives, written on the installed
// headers alone (it links libtesmoclient.so as an application does).
//
//   tesmo-demo info [--log-file F] [--experimental JSON]
//   tesmo-demo --help, tesmo-demo call --help    (the usage on stdout, status 0)
//
// `info` brings the library up, prints its version and build tag, builds a headless endpoint (no
// view, so no renderer), prints the network interfaces media may use (as the endpoint's network
// interface listener reports them), the endpoint's identifier and its statistics as one line of
// JSON. --log-file also writes the library's INFO records to F; --experimental sets the
// experimental options first.
//
//   tesmo-demo call --host H --port N --ca FILE [--hold SECONDS] [--log-dir DIR] [--log-level FILTER]
//                   [--snapshot DIR] [--stats DIR] [--stun HOST[:PORT]] [--video WxH|none] [--codec h264|vp9]
//                   [--mute alice|bob] [--silent alice|bob]
//
// `call` holds a call between two library instances, each in a process of its own (the program
// forks twice before either starts the library): alice and bob log in to the XMPP server at H:N
// over STARTTLS, its certificate trusted from FILE (passwords from TESMO_DEMO_ALICE_PASSWORD and
// TESMO_DEMO_BOB_PASSWORD, "wonderland" and "builder" by default); each registers its device
// listeners, so that the detected microphone, speaker and camera go into the call, and a local
// renderer for the other's video; bob tells alice his full address through a pipe, alice calls
// him, he accepts, both print their call statistics once a second, and once each side hears and
// sees the other alice holds the call for SECONDS more (3 by default) and hangs up. On this
// machine the microphone and the speaker are the platform's stand-in, the device's room: each
// side says its own pitch into it (alice 600 Hz, bob 1000 Hz, in syllables over the room's low
// noise) and listens to what its speaker plays, and hears the peer once the peer's pitch plays;
// at the end each says in how many seconds it heard the peer ("heard bob: 1000 Hz, 9 of 10
// seconds") and what the speaker's statistics say of the peer's stream (its time played and last
// level). Where the devices are a device's own (no stand-in), each side says so and the peer's
// audio arriving stands for hearing it. --mute SIDE mutes that side's microphone (its privacy);
// --silent SIDE has that side say nothing into its room: either way the peer does not hear it
// and the call fails.
// Every step is printed as "alice: ..." or "bob: ...", results and reasons by name. Each wait is
// bounded; a run that does not finish within 90 seconds is ended. With --snapshot DIR alice's
// renderers are placed in Java views (the program starts a Java VM, as an application's Java
// side would have one) and, before she hangs up, she writes bob's video as her renderer drew it
// to DIR/remote.png and her own camera as her preview showed it to DIR/local.png. With --stun both
// sides' call media asks that STUN server for its public address (port 3478 when none is given).
// --video WxH is the largest picture each camera sends and the size of the renderer of the peer's
// video (640x360 by default, at most 1920x1080); --video none holds a call of sound alone (no
// camera is detected, only the peer's audio is waited for; not with --snapshot); --codec vp9 has
// both endpoints offer VP9 alone, h264 (the default) their usual list, which H.264 leads.
// --log-dir DIR writes each side's log to DIR/alice.log and DIR/bob.log at INFO and above, or
// what --log-level asks (a log filter such as "debug" or "all"); --stats DIR writes each side's
// last statistics JSON of the call to DIR/alice.json and DIR/bob.json. Both folders must exist
// and be writable (the run fails at once, naming the reason, when one is not). With
// TESMO_DEMO_MEASURE set, each side
// also prints the time from its login to the peer's first decoded picture, its CPU time and video
// frame rates while both see each other, and its peak memory (bench/call_bench.sh reads them).
//
// Exit status: 0 done, 1 the library or the endpoint could not be made, a call step failed, the
// call's audio or video did not arrive, the peer was not heard in most of the seconds its sound
// played, or a snapshot could not be taken, 2 a bad command line.
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoNetworkInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

struct Options {
    const char *logFile = nullptr;
    const char *experimental = nullptr;
};

// The usage: on stderr after the problem, or on stdout for --help (problem null).
int Usage(const char *problem)
{
    std::FILE *out = problem != nullptr ? stderr : stdout;
    if (problem != nullptr) std::fprintf(stderr, "tesmo-demo: %s\n", problem);
    std::fprintf(out, "usage: tesmo-demo info [--log-file F] [--experimental JSON]\n"
                      "       tesmo-demo call --host H --port N --ca FILE [--hold SECONDS] [--log-dir DIR] [--log-level FILTER]\n"
                      "                       [--snapshot DIR] [--stats DIR] [--stun HOST[:PORT]] [--video WxH|none] [--codec h264|vp9]\n"
                      "                       [--mute alice|bob]\n"
                      "       tesmo-demo --help | tesmo-demo call --help\n");
    return problem != nullptr ? kUsage : kDone;
}

bool IsHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "help") == 0; }

// False, after the usage text, when the command line is not `info` with known options.
bool ParseArguments(int argc, char **argv, Options *options, int *status)
{
    if (argc >= 2 && IsHelp(argv[1])) {
        *status = Usage(nullptr);
        return false;
    }
    if (argc < 2 || std::strcmp(argv[1], "info") != 0) {
        *status = Usage(argc < 2 ? "no command" : "unknown command");
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const char *name = argv[i];
        if (IsHelp(name) && name[0] == '-') {
            *status = Usage(nullptr);
            return false;
        }
        const bool known = std::strcmp(name, "--log-file") == 0 || std::strcmp(name, "--experimental") == 0;
        if (!known) {
            *status = Usage("unknown option");
            return false;
        }
        if (i + 1 >= argc) {
            *status = Usage("an option without its value");
            return false;
        }
        const char *value = argv[++i];
        if (std::strcmp(name, "--log-file") == 0) {
            if (*value == '\0') {
                *status = Usage("an empty log file name");
                return false;
            }
            options->logFile = value;
        } else {
            options->experimental = value;
        }
    }
    return true;
}

const char *Text(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }

const char *TypeText(TesmoNetworkInterfaceType type)
{
    static const char *const names[] = {"OTHER", "WIRED", "WIFI", "WWAN", "LOOPBACK", "TUNNELED", "N/A"};
    return unsigned(type) < sizeof names / sizeof *names ? names[type] : "";
}

const char *StateText(TesmoNetworkInterfaceState state)
{
    switch (state) {
    case TESMO_NETWORKINTERFACESTATE_Up: return "up";
    case TESMO_NETWORKINTERFACESTATE_Down: return "down";
    default: return "unknown";
    }
}

const char *FamilyText(TesmoNetworkInterfaceFamily family)
{
    switch (family) {
    case TESMO_NETWORKINTERFACEFAMILY_IPV4: return "IPv4";
    case TESMO_NETWORKINTERFACEFAMILY_IPV6: return "IPv6";
    default: return "unspecified";
    }
}

// Each interface the endpoint knows, as its listener's registration replays them (on the
// registering thread, before the registration returns).
void PrintInterface(TesmoEndpoint *, const TesmoNetworkInterface *i)
{
    std::printf("  %s %s %s %s %s\n", Text(TesmoNetworkInterfaceGetName(i)), TypeText(TesmoNetworkInterfaceGetType(i)),
                FamilyText(TesmoNetworkInterfaceGetFamily(i)), Text(TesmoNetworkInterfaceGetAddress(i)),
                StateText(TesmoNetworkInterfaceGetState(i)));
}

// Everything `info` prints once the library is up; false when the endpoint cannot be made.
bool Info(const Options &options)
{
    std::printf("version: %s\n", Text(TesmoEndpointGetVersion()));
    std::printf("build tag: %s\n", Text(TesmoEndpointGetBuildTag()));
    TesmoEndpoint endpoint;
    if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, options.logFile != nullptr ? "info" : nullptr, options.logFile,
                               nullptr) == nullptr) {
        std::fprintf(stderr, "tesmo-demo: the endpoint cannot be made\n");
        return false;
    }
    const TesmoNetworkInterface *signaling = TesmoEndpointGetNetworkInterfaceForSignaling(&endpoint);
    std::printf("signaling interface: %s\n",
                signaling == nullptr                    ? ""
                : TesmoNetworkInterfaceIsAny(signaling) ? "any"
                                                        : Text(TesmoNetworkInterfaceGetName(signaling)));
    std::printf("interfaces:\n");
    std::fflush(stdout);
    if (!TesmoEndpointRegisterNetworkInterfaceEventListener(&endpoint, PrintInterface, nullptr, nullptr, nullptr))
        std::printf("  (the list cannot be read)\n");
    TesmoEndpointUnregisterNetworkInterfaceEventListener(&endpoint);
    std::printf("endpoint id: %s\n", Text(TesmoEndpointGetId(&endpoint)));
    std::printf("statistics: %s\n", Text(TesmoEndpointGetStatsJson(&endpoint)));
    std::fflush(stdout);
    ZelSharedPtrDestruct(&endpoint);
    return true;
}

} // namespace

// The `call` command (tools/tesmo-demo-call.cpp).
int TesmoDemoCall(int argc, char **argv);

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "call") == 0) return TesmoDemoCall(argc, argv);
    Options options;
    int status = kDone;
    if (!ParseArguments(argc, argv, &options, &status)) return status;
    // The program's own count of the library, so that the options are set before the endpoint
    // reads them.
    if (!TesmoEndpointInitialize()) {
        std::fprintf(stderr, "tesmo-demo: the library cannot be initialised\n");
        return kFailed;
    }
    if (options.experimental != nullptr && !TesmoEndpointSetExperimentalOptions(options.experimental)) {
        std::fprintf(stderr, "tesmo-demo: the experimental options are not JSON\n");
        TesmoEndpointUninitialize();
        return kUsage;
    }
    status = Info(options) ? kDone : kFailed;
    TesmoEndpointUninitialize();
    return status;
}
