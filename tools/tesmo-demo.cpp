// tesmo-demo: a small program that shows what the library gives without a service to log in to.
//
//   tesmo-demo info [--log-file F] [--debug-port N] [--experimental JSON]
//
// `info` brings the library up, prints its version and build tag, builds a headless endpoint (no
// view, so no renderer and no device detection), prints its video and audio codec lists in their
// order of preference, the network interfaces media may use, the endpoint's identifier and its
// statistics as one line of JSON. --log-file also writes the library's INFO records to F;
// --experimental sets the experimental options first ({"VP9":false} cuts the codec lists);
// --debug-port serves the log records on http://127.0.0.1:N/logRecords and keeps the program up
// until it is interrupted (SIGINT or SIGTERM), so that curl can read them.
//
//   tesmo-demo call --host H --port N --ca FILE [--hold SECONDS] [--log-dir DIR]
//
// `call` holds a call between two library instances, each in a process of its own (the program
// forks twice before either starts the library): alice and bob log in to the XMPP server at H:N
// over STARTTLS, its certificate trusted from FILE (passwords from TESMO_DEMO_ALICE_PASSWORD and
// TESMO_DEMO_BOB_PASSWORD, "wonderland" and "builder" by default); bob tells alice his address
// through a pipe, alice calls him, he accepts, both hold the call for SECONDS (3 by default), alice
// hangs up, and each prints its statistics. Every step is printed as "alice: ..." or "bob: ...".
// Each wait is bounded; a run that does not finish within a minute is ended.
//
// Exit status: 0 done, 1 the library or the endpoint could not be made, or a call step failed,
// 2 a bad command line.
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoCodec.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "TesmoClient/Internal/TesmoNetworkInterfaceInternal.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoNetworkInterface.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

struct Options {
    const char *logFile = nullptr;
    const char *experimental = nullptr;
    long debugPort = -1; // -1: no debug log server
};

int Usage(const char *problem)
{
    if (problem != nullptr) std::fprintf(stderr, "tesmo-demo: %s\n", problem);
    std::fprintf(stderr, "usage: tesmo-demo info [--log-file F] [--debug-port N] [--experimental JSON]\n"
                         "       tesmo-demo call --host H --port N --ca FILE [--hold SECONDS] [--log-dir DIR]\n");
    return kUsage;
}

// False, after the usage text, when the command line is not `info` with known options.
bool ParseArguments(int argc, char **argv, Options *options, int *status)
{
    if (argc < 2 || std::strcmp(argv[1], "info") != 0) {
        *status = Usage(argc < 2 ? "no command" : "unknown command");
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const char *name = argv[i];
        const bool known = std::strcmp(name, "--log-file") == 0 || std::strcmp(name, "--debug-port") == 0 ||
                           std::strcmp(name, "--experimental") == 0;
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
        } else if (std::strcmp(name, "--experimental") == 0) {
            options->experimental = value;
        } else {
            char *end = nullptr;
            const long port = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || port < 1 || port > 65535) {
                *status = Usage("the debug port is a number from 1 to 65535");
                return false;
            }
            options->debugPort = port;
        }
    }
    return true;
}

const char *OrEmpty(const char *text) { return text != nullptr ? text : ""; }

void PrintVideoCodecs(const ZelVector_TesmoCodecVideo *codecs, ZelAllocator *allocator)
{
    std::printf("video codecs:\n");
    for (const TesmoCodecVideo *c = codecs->begin; c != codecs->end; ++c) {
        std::printf("  %s/%u", OrEmpty(TesmoCodecVideoGetName(c)), unsigned(TesmoCodecVideoGetClockRate(c)));
        ZelVector_ZelProperty properties;
        ZelVector_ZelPropertyConstruct(&properties, allocator);
        if (TesmoCodecVideoGetProperties(c, &properties)) {
            for (const ZelProperty *p = properties.begin; p != properties.end; ++p)
                std::printf(" %s=%s", ZelStringCStr(&p->name), ZelStringCStr(&p->value));
        }
        ZelVector_ZelPropertyDestruct(&properties);
        std::printf("\n");
    }
}

void PrintAudioCodecs(const ZelVector_TesmoCodecAudio *codecs)
{
    std::printf("audio codecs:\n");
    for (const TesmoCodecAudio *c = codecs->begin; c != codecs->end; ++c) {
        std::printf("  %s/%u/%u", OrEmpty(TesmoCodecAudioGetName(c)), unsigned(TesmoCodecAudioGetClockRate(c)),
                    unsigned(TesmoCodecAudioGetNumChannels(c)));
        const TesmoCodecAudio *red = TesmoCodecAudioGetRed(c);
        if (red != nullptr) std::printf(" with %s", OrEmpty(TesmoCodecAudioGetName(red)));
        std::printf("\n");
    }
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

// The interfaces media may use (every one while the choice is "any"), as the public objects
// describe them.
void PrintInterfaces(const TesmoEndpoint *endpoint, ZelAllocator *allocator)
{
    const TesmoNetworkInterface *signaling = TesmoEndpointGetNetworkInterfaceForSignaling(endpoint);
    std::printf("signaling interface: %s\n",
                signaling != nullptr && TesmoNetworkInterfaceIsAny(signaling) ? "any"
                : signaling != nullptr ? ZelStringCStr(TesmoNetworkInterfaceGetName(signaling))
                                       : "");
    std::printf("interfaces:\n");
    ZelVector_ZelNetworkInterface records;
    ZelVector_ZelNetworkInterfaceConstruct(&records, allocator);
    if (!TesmoEndpointGetNetworkInterfacesForMedia(endpoint, &records)) std::printf("  (the list cannot be read)\n");
    for (const ZelNetworkInterface *r = records.begin; r != records.end; ++r) {
        TesmoNetworkInterface i;
        if (TesmoNetworkInterfaceConstructFromRecord(&i, r, allocator) == nullptr) continue;
        std::printf("  %s %s %s %s %s\n", ZelStringCStr(TesmoNetworkInterfaceGetName(&i)),
                    TesmoEndpointInterfaceTypeText_(ZelInt(TesmoNetworkInterfaceGetType(&i))),
                    FamilyText(TesmoNetworkInterfaceGetFamily(&i)), ZelStringCStr(TesmoNetworkInterfaceGetAddress(&i)),
                    StateText(TesmoNetworkInterfaceGetState(&i)));
        ZelSharedPtrDestruct(&i);
    }
    ZelVector_ZelNetworkInterfaceDestruct(&records);
}

// Everything `info` prints once the library is up; false when the endpoint cannot be made.
bool Info(const Options &options, const sigset_t *stopSignals)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    std::printf("version: %s\n", ZelStringCStr(TesmoEndpointGetVersion()));
    std::printf("build tag: %s\n", ZelStringCStr(TesmoEndpointGetBuildTag()));

    // The server first, so that it holds the endpoint's own records from its construction on.
    TesmoDebugLogger debug;
    bool debugUp = false;
    if (options.debugPort > 0) {
        if (TesmoDebugLoggerConstruct(&debug, TesmoTransportGetDefault(), nullptr, ZelUint16(options.debugPort), allocator) ==
            nullptr) {
            std::fprintf(stderr, "tesmo-demo: the debug log server cannot listen on 127.0.0.1:%ld\n", options.debugPort);
            return false;
        }
        debugUp = true;
        TesmoLoggerSetFilter(TesmoDebugLoggerGetLogger(&debug), "info");
    }

    TesmoEndpoint endpoint;
    const bool made = TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, options.logFile != nullptr ? "info" : nullptr,
                                             options.logFile, allocator) != nullptr;
    if (!made) {
        std::fprintf(stderr, "tesmo-demo: the endpoint cannot be made\n");
        if (debugUp) TesmoDebugLoggerDestruct(&debug);
        return false;
    }

    ZelVector_TesmoCodecVideo video;
    ZelVector_TesmoCodecAudio audio;
    ZelVector_TesmoCodecVideoConstruct(&video, allocator);
    ZelVector_TesmoCodecAudioConstruct(&audio, allocator);
    TesmoEndpointGetAudioVideoCodecPreference(&endpoint, &video, &audio);
    PrintVideoCodecs(&video, allocator);
    PrintAudioCodecs(&audio);
    ZelVector_TesmoCodecAudioDestruct(&audio);
    ZelVector_TesmoCodecVideoDestruct(&video);

    PrintInterfaces(&endpoint, allocator);
    std::printf("endpoint id: %s\n", ZelStringCStr(TesmoEndpointGetId(&endpoint)));
    std::printf("statistics: %s\n", ZelStringCStr(TesmoEndpointGetStatsJson(&endpoint)));

    if (debugUp) {
        std::printf("debug log server: http://127.0.0.1:%ld/logRecords (interrupt to end)\n", options.debugPort);
        std::fflush(stdout);
        int signal = 0;
        sigwait(stopSignals, &signal);
    }
    std::fflush(stdout);
    ZelSharedPtrDestruct(&endpoint);
    if (debugUp) TesmoDebugLoggerDestruct(&debug);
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

    // Blocked before the library starts its threads, which inherit the mask: the signals that
    // end a waiting run then reach only the sigwait of the main thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (options.debugPort > 0) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
    status = Info(options, &stopSignals) ? kDone : kFailed;
    TesmoEndpointUninitialize();
    return status;
}
