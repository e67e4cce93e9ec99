// The application letting its last handles go inside the login report, against a Prosody of the
// test's own: the report runs inside the XMPP service's call out, so the user's destruction (the
// service's stop, and with the endpoint's last handle the stop of its work thread) is finished
// on a teardown thread, which the library's end waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Os/ZelThread.h"
#include "TesmoClient/Internal/TesmoCallDevices_test.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelXmppUserProbe.h"

#include <atomic>
#include <vector>

namespace {

// What the report saw and did, on the reporting thread.
struct Report {
    std::mutex m;
    std::condition_variable cv;
    bool heard = false;
    int result = -1;
    ZelThreadId thread{};
    bool dropEndpoint = false;
    TesmoUser user;
    TesmoEndpoint endpoint;
};
Report gReport;

void OnLoginLettingGo(TesmoUser *, TesmoUserLoginResult result, ZelBool)
{
    // The application's last handles go here; the report's own strong reference is the last.
    ZelSharedPtrDestruct(&gReport.user);
    if (gReport.dropEndpoint) ZelSharedPtrDestruct(&gReport.endpoint);
    std::lock_guard<std::mutex> lock(gReport.m);
    gReport.result = result;
    gReport.thread = ZelThreadIdGetCurrent();
    gReport.heard = true;
    gReport.cv.notify_all();
}
// A report that only records the result.
void OnLoginHeard(TesmoUser *, TesmoUserLoginResult result, ZelBool)
{
    std::lock_guard<std::mutex> lock(gReport.m);
    gReport.result = result;
    gReport.heard = true;
    gReport.cv.notify_all();
}
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason) {}
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason) {}
void OnToken(TesmoUser *, const ZelString *, TesmoUserTokenType) {}
void OnProxy(TesmoUser *) {}

// The records of the case, one a line with their threads, for a failure's message.
std::string Lines(const ZelLogCapture &log)
{
    std::string text;
    ZelUint level = 0;
    std::string message;
    for (std::size_t i = 0; log.Record(i, &level, &message); ++i) text += message + "\n";
    return text;
}

class ThreadsTesmoUserTeardown : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The test's own count: the log and its capture outlive the endpoints of each case.
        ASSERT_TRUE(TesmoEndpointInitialize());
        up_ = true;
    }
    void TearDown() override
    {
        if (up_) TesmoEndpointUninitialize();
        zeltest::ProsodyTest::TearDown();
    }
    bool up_ = false;
};

TEST_F(ThreadsTesmoUserTeardown, TheLastHandlesGoingInsideTheLoginReportAreReleasedOffTheReportingThread)
{
    struct Case {
        const char *name;
        const char *password;
        bool trustServer;
        bool dropEndpoint;
        bool loggedIn;
    };
    const Case cases[] = {
        {"a refused password, the user's last handle", "not-her-password", true, false, false},
        {"an untrusted server, the user's and the endpoint's last handles", "wonderland", false, true, false},
        {"a login, the user's and the endpoint's last handles", "wonderland", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log;
        {
            std::lock_guard<std::mutex> lock(gReport.m);
            gReport.heard = false;
            gReport.dropEndpoint = c.dropEndpoint;
        }
        ASSERT_NE(TesmoEndpointConstruct(&gReport.endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        ASSERT_NE(TesmoUserConstruct(&gReport.user, &gReport.endpoint, nullptr), nullptr);
        ASSERT_TRUE(TesmoUserSetCA(&gReport.user, nullptr, server->certPath().c_str(), nullptr));
        if (!c.trustServer) {
            // An empty authority list: the system's trust store does not know the test's certificate.
            auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&gReport.user));
            ASSERT_TRUE(TesmoTlsSettingsSetAuthorityList(&u->signalingTlsSettings, ""));
        }
        ASSERT_TRUE(TesmoUserLogin(&gReport.user, "alice@localhost", c.password, "localhost", server->c2sPort(), "xmpp", OnLoginLettingGo,
                                   OnLoggedOut, OnStatus, OnToken, OnProxy));
        {
            std::unique_lock<std::mutex> lock(gReport.m);
            ASSERT_TRUE(gReport.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReport.heard; })) << server->log();
            EXPECT_EQ(gReport.result == TESMO_USERLOGINRESULT_OK, c.loggedIn) << gReport.result;
        }
        // The destruction starts once the report has returned; from its first line on, an
        // uninitialise waits for it. The endpoint kept by the test then stops its work thread,
        // and with it the service, as it goes.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("TesmoUserDestruct") == 1; })) << Lines(log);
        ASSERT_TRUE(TesmoEndpointInitialize());
        TesmoEndpointUninitialize();
        if (!c.dropEndpoint) ZelSharedPtrDestruct(&gReport.endpoint);
        ZelThreadId destroyer;
        ASSERT_TRUE(log.ThreadOf("TesmoUserDestruct", &destroyer));
        EXPECT_FALSE(ZelThreadIdEqual(&destroyer, &gReport.thread));
        EXPECT_EQ(log.Count("TesmoEndpointDestruct"), 1u);
        EXPECT_EQ(log.Count("Destructing ZelXmppService"), 1u);
        EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
    }
}


// Everything let go mid-call, in every order, the endpoint's handle first among them, without a
// hang-up or a logout: the library ends what the objects owned (the calls' sessions and media,
// the users' services, the endpoint's work thread), and once the application's last
// uninitialise has returned, nothing calls the application back any more.
namespace midcall {

std::atomic<bool> gClosed{false};      // set once the last uninitialise returned
std::atomic<int> gLate{0};             // application callbacks after that
std::atomic<int> gSinks{0};            // remote speakers and renderers announced
std::atomic<int> gAdded[2]{};          // the peers' microphones [0] and cameras [1] told added
std::atomic<int> gRemoved[2]{};        // ... and told removed
std::mutex gCallsMutex;
std::vector<ZelSharedPtr> gCalls;      // A's placed call first, then B's invitation (under gCallsMutex)

void Heard()
{
    if (gClosed.load()) ++gLate;
}
void OnLogin(TesmoUser *, TesmoUserLoginResult result, ZelBool)
{
    Heard();
    std::lock_guard<std::mutex> lock(gReport.m);
    gReport.result = result;
    gReport.heard = true;
    gReport.cv.notify_all();
}
void OnOut(TesmoUser *, TesmoUserLogoutReason) { Heard(); }
void Keep(const ZelSharedPtr *call, bool first)
{
    Heard();
    ZelSharedPtr copy;
    if (ZelSharedPtrConstructCopy(&copy, call) == nullptr) return;
    std::lock_guard<std::mutex> lock(gCallsMutex);
    gCalls.insert(first ? gCalls.begin() : gCalls.end(), copy);
}
// B's invitation may come before A's report of its call has returned: A's call goes first.
void OnCreated(TesmoUser *, TesmoCall *call, ZelInt, const ZelString *) { Keep(call, true); }
void OnInvited(TesmoUser *, const ZelSharedPtr *call, const TesmoContact *) { Keep(call, false); }
void OnInitiated(TesmoCall *, TesmoCallInitiatedResult, const ZelSharedPtr *) { Heard(); }
void OnEnded(TesmoCall *, const ZelSharedPtr *, TesmoCallEndReason) { Heard(); }
template <int Kind, bool Added>
void OnSource(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *)
{
    Heard();
    ++(Added ? gAdded : gRemoved)[Kind];
}
void OnSourceState(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *,
                   const ZelSharedPtr *, ZelInt32)
{
    Heard();
}
void OnSink(TesmoEndpoint *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *, const ZelSharedPtr *)
{
    Heard();
    ++gSinks;
}
std::size_t Calls()
{
    std::lock_guard<std::mutex> lock(gCallsMutex);
    return gCalls.size();
}

// Both users of one endpoint logged in to the server, A's call to B placed and accepted by B
// (after `beforeAccept`, given the endpoint and the calls); with `entered` both calls are Entered
// and their remote speakers and renderers announced. The calls come A's first.
void PlaceCall(zeltest::Prosody *server, TesmoEndpoint *endpoint, TesmoUser *users, std::vector<ZelSharedPtr> *calls, bool entered,
               const std::function<void(TesmoEndpoint *, std::vector<ZelSharedPtr> *)> &beforeAccept = {})
{
    ASSERT_NE(TesmoEndpointConstruct(endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_TRUE(TesmoEndpointRegisterRemoteMicrophoneEventListener(endpoint, OnSource<0, true>, OnSource<0, false>, OnSourceState));
    ASSERT_TRUE(TesmoEndpointRegisterRemoteCameraEventListener(endpoint, OnSource<1, true>, OnSource<1, false>, OnSourceState));
    ASSERT_TRUE(TesmoEndpointRegisterRemoteSpeakerEventListener(endpoint, OnSink, OnSink));
    ASSERT_TRUE(TesmoEndpointRegisterRemoteRendererEventListener(endpoint, OnSink, OnSink));
    const char *names[2] = {"alice@localhost", "bob@localhost"};
    const char *passwords[2] = {"wonderland", "builder"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(TesmoUserConstruct(&users[i], endpoint, nullptr), nullptr);
        ASSERT_TRUE(TesmoUserSetCA(&users[i], nullptr, server->certPath().c_str(), nullptr));
        {
            std::lock_guard<std::mutex> lock(gReport.m);
            gReport.heard = false;
        }
        ASSERT_TRUE(TesmoUserLogin(&users[i], names[i], passwords[i], "localhost", server->c2sPort(), "xmpp", OnLogin, OnOut, OnStatus,
                                   OnToken, OnProxy));
        std::unique_lock<std::mutex> lock(gReport.m);
        ASSERT_TRUE(gReport.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReport.heard; })) << server->log();
        ASSERT_EQ(gReport.result, TESMO_USERLOGINRESULT_OK);
    }
    ASSERT_TRUE(TesmoUserRegisterCallEventListener(&users[1], OnInvited));
    const std::string bob = zeltest::UserFullAddress(&users[1]);
    ASSERT_FALSE(bob.empty());
    ASSERT_TRUE(TesmoUserCreateCall(&users[0], bob.c_str(), "ring", OnCreated));
    {
        // A's call, copied out: B's invitation may be stored meanwhile.
        ZelSharedPtr placed;
        {
            std::lock_guard<std::mutex> lock(gCallsMutex);
            ASSERT_GE(gCalls.size(), 1u);
            ZelSharedPtrConstructCopy(&placed, &gCalls[0]);
        }
        EXPECT_TRUE(TesmoCallInitiate(&placed, OnInitiated, OnEnded));
        ZelSharedPtrDestruct(&placed);
    }
    ASSERT_TRUE(zeltest::WaitUntil([] { return Calls() == 2; })) << server->log();
    {
        std::lock_guard<std::mutex> lock(gCallsMutex);
        calls->swap(gCalls);
    }
    if (beforeAccept) beforeAccept(endpoint, calls);
    ASSERT_TRUE(TesmoCallAccept(&(*calls)[1], OnInitiated, OnEnded));
    if (entered) {
        ASSERT_TRUE(zeltest::WaitUntil([calls] {
            return TesmoCallGetState(&(*calls)[0]) == TESMO_CALL_Entered && TesmoCallGetState(&(*calls)[1]) == TESMO_CALL_Entered;
        })) << server->log();
        EXPECT_TRUE(zeltest::WaitUntil([] { return gSinks.load() == 4; })) << gSinks.load();
    }
}

} // namespace midcall

TEST_F(ThreadsTesmoUserTeardown, EverythingLetGoMidCallInAnyOrderEndsBeforeTheLastUninitialiseReturns)
{
    using namespace midcall;
    // The objects of a case, by name: "E" the endpoint, "A" and "B" the users, "a" A's call and
    // "b" B's; when "entered" is false everything goes right after B's accept, while the
    // calls' media is being connected.
    struct Case {
        const char *name;
        bool entered;
        const char *order;
    };
    const Case cases[] = {
        {"endpoint first, then the users, then the calls", true, "EABab"},
        {"the calls first, then the users, then the endpoint", true, "abABE"},
        {"one side whole, the endpoint, the other side", true, "AaEBb"},
        {"the users first, the endpoint last", true, "BAbaE"},
        {"endpoint first while the media connects", false, "EbaBA"},
        {"the calls first while the media connects", false, "baEAB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A call handed over since the last case's end came after its uninitialise returned.
        {
            std::vector<ZelSharedPtr> left;
            {
                std::lock_guard<std::mutex> lock(gCallsMutex);
                left.swap(gCalls);
            }
            EXPECT_EQ(left.size(), 0u) << "a call was handed to the application after the last uninitialise returned";
            EXPECT_EQ(gLate.load(), 0);
            for (ZelSharedPtr &call : left) ZelSharedPtrDestruct(&call);
        }
        ZelLogCapture log;
        gClosed = false;
        gLate = 0;
        gSinks = 0;
        if (!up_) {
            ASSERT_TRUE(TesmoEndpointInitialize());
            up_ = true;
        }
        TesmoEndpoint endpoint;
        TesmoUser users[2];
        std::vector<ZelSharedPtr> calls;
        PlaceCall(server.get(), &endpoint, users, &calls, c.entered);
        if (HasFatalFailure()) return;
        for (const char *o = c.order; *o != '\0'; ++o) {
            switch (*o) {
            case 'E': ZelSharedPtrDestruct(&endpoint); break;
            case 'A': ZelSharedPtrDestruct(&users[0]); break;
            case 'B': ZelSharedPtrDestruct(&users[1]); break;
            case 'a': ZelSharedPtrDestruct(&calls[0]); break;
            case 'b': ZelSharedPtrDestruct(&calls[1]); break;
            }
        }
        // The application's last uninitialise: when it returns, the endpoint and both services
        // are gone, and no callback follows.
        TesmoEndpointUninitialize();
        up_ = false;
        gClosed = true;
        const auto ends = [&log] {
            std::string text;
            ZelUint level = 0;
            std::string message;
            for (std::size_t i = 0; log.Record(i, &level, &message); ++i)
                for (const char *w : {"TesmoCallDestruct", "TesmoParticipantDestruct", "TesmoUserDestruct", "ending a call", "TesmoCallHangUp",
                                      "TesmoCallSetState", "TesmoCallOnEnded", "PeerDestroyed", "PeerAdded", "Destructing ZelXmppService"})
                    if (message.find(w) != std::string::npos) {
                        text += message + "\n";
                        break;
                    }
            return text;
        };
        EXPECT_EQ(log.Count("TesmoEndpointDestruct"), 1u) << ends();
        EXPECT_EQ(log.Count("Destructing ZelXmppService"), 2u);
        EXPECT_EQ(log.Count("are still alive"), 0u) << ends();
        EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
        EXPECT_EQ(log.Count("XMPP Service reference count is not 1"), 0u) << ends();
        EXPECT_EQ(TesmoClientGetLiveObjectCount_(), 0);
        // A callback still on its way would come within this wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(gLate.load(), 0);
    }
}


// A peer's device arriving late: its addition is held, through the participant's seam, on the
// thread that brings it, right after the device was listed and before the call and the endpoint
// are told; the teardown runs meanwhile, then the addition goes on. The device's route and its
// report must hold what they reach: nothing freed is touched, every device told added is told
// removed by the end, and nothing is left alive once the last uninitialise has returned.
namespace late {

zeltest::Gate *gGate = nullptr;         // opened by the test once the teardown step has run
zeltest::Counter *gReached = nullptr;   // the held addition has come
std::atomic<int> gWanted{-1};           // the source type held (once)
std::mutex gHeldMutex;
ZelSharedPtr gHeldCall{};               // the call of the held device's participant

void OnListed(const TesmoParticipant *participant, ZelSourceType type, const ZelSharedPtr *)
{
    int wanted = type;
    if (!gWanted.compare_exchange_strong(wanted, -1)) return;
    {
        std::lock_guard<std::mutex> lock(gHeldMutex);
        ZelSharedPtrConstructCopy(&gHeldCall, TesmoParticipantGetCall(participant));
    }
    gReached->Add();
    (void)gGate->Wait();
}

} // namespace late

TEST_F(ThreadsTesmoUserTeardown, APeersDeviceToldWhileItsCallIsTornDownReachesNothingFreed)
{
    using namespace midcall;
    using tesmo_call_devices::AudioDevices;
    using tesmo_call_devices::AudioPlatforms;
    using tesmo_call_devices::VideoDevices;
    // What runs while the device's addition is held: "H" the held device's call hung up, or the
    // objects let go by name as in the test above ("E" the endpoint, "A" and "B" the users, "a"
    // and "b" the calls). What was not let go goes after the addition, in the order "abABE".
    // A sends its microphone and camera, B plays and shows them.
    struct Case {
        const char *name;
        ZelSourceType held;
        const char *order;
    };
    const Case cases[] = {
        {"the peer's microphone as its call is hung up", ZEL_SOURCETYPE_InteractiveAudio, "H"},
        {"the peer's camera as its call is hung up", ZEL_SOURCETYPE_InteractiveVideo, "H"},
        {"the peer's microphone as the endpoint, then the users go", ZEL_SOURCETYPE_InteractiveAudio, "EAB"},
        {"the peer's camera as the endpoint, then the users go", ZEL_SOURCETYPE_InteractiveVideo, "EAB"},
    };
    AudioPlatforms platforms;
    TesmoParticipantSetDeviceListedHook_(late::OnListed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log;
        zeltest::Gate gate;
        zeltest::Counter reached;
        late::gGate = &gate;
        late::gReached = &reached;
        for (int k = 0; k < 2; ++k) gAdded[k] = gRemoved[k] = 0;
        gClosed = false;
        gLate = 0;
        gSinks = 0;
        if (!up_) {
            ASSERT_TRUE(TesmoEndpointInitialize());
            up_ = true;
        }
        late::gWanted = c.held;
        TesmoEndpoint endpoint;
        TesmoUser users[2];
        std::vector<ZelSharedPtr> calls;
        std::optional<AudioDevices> audioA, audioB;
        std::optional<VideoDevices> videoA, videoB;
        PlaceCall(server.get(), &endpoint, users, &calls, false, [&](TesmoEndpoint *e, std::vector<ZelSharedPtr> *placed) {
            audioA.emplace(e);
            audioB.emplace(e);
            videoA.emplace(e);
            videoB.emplace(e);
            TesmoCallAddLocalMicrophone_(&(*placed)[0], &audioA->mic);
            TesmoCallAddLocalCamera_(&(*placed)[0], &videoA->camera);
            TesmoCallAddLocalSpeaker_(&(*placed)[1], &audioB->speaker);
            TesmoCallAddLocalRenderer_(&(*placed)[1], &videoB->renderer);
        });
        if (HasFatalFailure()) break;
        const bool held = reached.WaitFor(1);
        EXPECT_TRUE(held) << "no device of the kind was added";
        bool gone[5] = {};
        const auto letGo = [&](char o) {
            const char *names = "EABab";
            const int i = int(std::strchr(names, o) - names);
            if (gone[i]) return;
            gone[i] = true;
            if (o == 'E') ZelSharedPtrDestruct(&endpoint);
            if (o == 'A' || o == 'B') ZelSharedPtrDestruct(&users[o - 'A']);
            if (o == 'a' || o == 'b') ZelSharedPtrDestruct(&calls[o - 'a']);
        };
        for (const char *o = c.order; held && *o != '\0'; ++o) {
            if (*o != 'H') {
                letGo(*o);
                continue;
            }
            ZelSharedPtr call;
            {
                std::lock_guard<std::mutex> lock(late::gHeldMutex);
                call = late::gHeldCall;
                late::gHeldCall = ZelSharedPtr{};
            }
            EXPECT_TRUE(TesmoCallHangUp(&call));
            ZelSharedPtrDestruct(&call);
        }
        gate.Open();
        late::gWanted = -1;
        for (char o : std::string("abABE")) letGo(o);
        // The held device's call, kept for a hang-up that did not come, goes with the rest: it
        // holds its user, and through it the endpoint, which the last uninitialise waits for.
        {
            std::lock_guard<std::mutex> lock(late::gHeldMutex);
            ZelSharedPtrDestruct(&late::gHeldCall);
            late::gHeldCall = ZelSharedPtr{};
        }
        // The application's devices go before its last uninitialise, last made first (each
        // installed its capture platform over the one before).
        videoB.reset();
        videoA.reset();
        audioB.reset();
        audioA.reset();
        TesmoEndpointUninitialize();
        up_ = false;
        gClosed = true;
        for (int k = 0; k < 2; ++k) EXPECT_EQ(gAdded[k].load(), gRemoved[k].load()) << (k == 0 ? "microphones" : "cameras");
        EXPECT_EQ(log.Count("are still alive"), 0u) << "the last uninitialise waited for an object a handle still held";
        // A user's service goes last in its end, after its calls and its client user: alone.
        EXPECT_EQ(log.Count("XMPP Service reference count is not 1"), 0u);
        EXPECT_EQ(log.Count("TesmoEndpointDestruct"), 1u);
        EXPECT_EQ(log.Count("Destructing ZelXmppService"), 2u);
        EXPECT_EQ(TesmoClientGetLiveObjectCount_(), 0);
        EXPECT_EQ(gLate.load(), 0);
    }
    TesmoParticipantSetDeviceListedHook_(nullptr);
}

// A websocket login to the server's plain XMPP port: the server answers the handshake with XMPP,
// the websocket connect fails and the login ends at once (ConnectionFailed); the application lets everything go right then,
// inside the report or on its own thread after it. The service's stop on the teardown thread
// meets the transport's thread still reporting the lost connection, and exactly one of them
// destroys it. Many runs: the two meet at a different point each time.
TEST_F(ThreadsTesmoUserTeardown, AWebsocketLoginToThePlainXmppPortEndsAndEverythingLetGoAtOnceReachesNothingFreed)
{
    struct Case {
        const char *name;
        bool insideReport;
    };
    const Case cases[] = {
        {"let go on the application's thread after the report", false},
        {"let go inside the report", true},
    };
    constexpr int kRuns = 40;
    TesmoUserSetPlainCredentialsAllowed_(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLogCapture log;
        for (int run = 0; run < kRuns; ++run) {
            {
                std::lock_guard<std::mutex> lock(gReport.m);
                gReport.heard = false;
                gReport.dropEndpoint = true;
            }
            ASSERT_NE(TesmoEndpointConstruct(&gReport.endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
            ASSERT_NE(TesmoUserConstruct(&gReport.user, &gReport.endpoint, nullptr), nullptr);
            ASSERT_TRUE(TesmoUserSetCA(&gReport.user, nullptr, server->certPath().c_str(), nullptr));
            // Both handles are read by the report: copies for this thread to let go.
            TesmoUser user;
            TesmoEndpoint endpoint;
            ASSERT_NE(ZelSharedPtrConstructCopy(&user, &gReport.user), nullptr);
            ASSERT_NE(ZelSharedPtrConstructCopy(&endpoint, &gReport.endpoint), nullptr);
            if (!c.insideReport) {
                ZelSharedPtrDestruct(&gReport.user);
                ZelSharedPtrDestruct(&gReport.endpoint);
            }
            ASSERT_TRUE(TesmoUserLogin(&user, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "ws",
                                       c.insideReport ? OnLoginLettingGo : OnLoginHeard, OnLoggedOut, OnStatus, OnToken, OnProxy));
            if (c.insideReport) {
                // The report lets the originals go; this thread's copies go at once.
                ZelSharedPtrDestruct(&user);
                ZelSharedPtrDestruct(&endpoint);
            }
            {
                std::unique_lock<std::mutex> lock(gReport.m);
                ASSERT_TRUE(gReport.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReport.heard; })) << server->log();
                // The websocket was never established (the server did not speak it): the
                // connection failed, nothing was lost.
                EXPECT_EQ(gReport.result, TESMO_USERLOGINRESULT_ConnectionFailed);
            }
            if (!c.insideReport) {
                ZelSharedPtrDestruct(&user);
                ZelSharedPtrDestruct(&endpoint);
            }
        }
        // A user let go inside its report starts its end once the report has returned; from its
        // first line on, an uninitialise waits for it (its service's and its endpoint's ends).
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("TesmoUserDestruct") == static_cast<std::size_t>(kRuns); }))
            << log.Count("TesmoUserDestruct");
        ASSERT_TRUE(TesmoEndpointInitialize());
        TesmoEndpointUninitialize();
        EXPECT_EQ(log.Count("Destructing ZelXmppService"), static_cast<std::size_t>(kRuns));
        EXPECT_EQ(log.Count("TesmoEndpointDestruct"), static_cast<std::size_t>(kRuns));
    }
    TesmoUserSetPlainCredentialsAllowed_(false);
}

// A user let go mid-call while the application keeps its call: the user's end ends the call, which
// reads Ended and reports its end once, without a hang-up; the call's peer hears the end too. The
// application's later hang-up and release find an ended call and tell nothing more.
namespace released {

std::mutex gEndsMutex;
// The record each end was told for (the handle it came with lives only for the report).
std::vector<std::pair<void *, TesmoCallEndReason>> gEnds; // under gEndsMutex
void OnEnded(TesmoCall *call, const ZelSharedPtr *, TesmoCallEndReason reason)
{
    std::lock_guard<std::mutex> lock(gEndsMutex);
    gEnds.emplace_back(call->object, reason);
}
std::size_t EndsOf(const void *call, TesmoCallEndReason reason)
{
    std::lock_guard<std::mutex> lock(gEndsMutex);
    return std::size_t(std::count_if(gEnds.begin(), gEnds.end(), [&](const auto &e) { return e.first == call && e.second == reason; }));
}
std::size_t EndsOf(const void *call)
{
    std::lock_guard<std::mutex> lock(gEndsMutex);
    return std::size_t(std::count_if(gEnds.begin(), gEnds.end(), [&](const auto &e) { return e.first == call; }));
}

} // namespace released

TEST_F(ThreadsTesmoUserTeardown, AUserLetGoMidCallEndsItsKeptCallAndReportsItsEndOnce)
{
    using namespace midcall;
    TesmoEndpoint endpoint;
    TesmoUser users[2];
    std::vector<ZelSharedPtr> calls;
    {
        std::lock_guard<std::mutex> lock(released::gEndsMutex);
        released::gEnds.clear();
    }
    PlaceCall(server.get(), &endpoint, users, &calls, true, [](TesmoEndpoint *, std::vector<ZelSharedPtr> *placed) {
        // A's call listens to its end from here on (its initiation was told to the shared one).
        EXPECT_TRUE(TesmoCallInitiate(&(*placed)[0], OnInitiated, released::OnEnded));
    });
    if (HasFatalFailure()) return;
    const void *callA = calls[0].object;
    ZelLogCapture log;
    ZelSharedPtrDestruct(&endpoint);
    ZelSharedPtrDestruct(&users[0]);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return released::EndsOf(callA) == 1; })) << "A's call never told its end";
    EXPECT_EQ(released::EndsOf(callA, TESMO_CALLENDREASON_Ended), 1u);
    EXPECT_EQ(TesmoCallGetState(&calls[0]), TESMO_CALL_Ended);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return TesmoCallGetState(&calls[1]) == TESMO_CALL_Ended; })) << "B never heard the end";
    // The application's own end of the call changes nothing more.
    (void)TesmoCallHangUp(&calls[0]);
    ZelSharedPtrDestruct(&calls[0]);
    ZelSharedPtrDestruct(&calls[1]);
    ZelSharedPtrDestruct(&users[1]);
    TesmoEndpointUninitialize();
    up_ = false;
    EXPECT_EQ(released::EndsOf(callA), 1u);
    EXPECT_EQ(log.Count("TesmoEndpointDestruct"), 1u);
    EXPECT_EQ(log.Count("Destructing ZelXmppService"), 2u);
    EXPECT_EQ(log.Count("are still alive"), 0u);
    EXPECT_EQ(TesmoClientGetLiveObjectCount_(), 0);
}

} // namespace
