// Signing in and out: the road and port each address scheme chooses, when the latency test runs
// first, the client user's reports turned into the application's callbacks and states (over the
// scripted signalling service), tenant tokens, and a real login to Prosody over STARTTLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoCallDevices_test.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "Utils/ZelBase64.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelProcessFootprint.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelWaitUntil.h"
#include "common/ZelFreePort.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"
#include "cstls/ZelCsTlsPeers.h"
#include "portal/ZelFakePortal.h"
#include "signaling/ZelTestSignaling.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"
#include "xmpp/ZelXmppUserProbe.h"
#include "signaling/ZelSignalingUserId.h"

namespace tesmo_login_test {

TesmoUserImpl *Impl(const TesmoUser *u) { return static_cast<TesmoUserImpl *>(ZelSharedPtrGet(u)); }

// What the application's callbacks were given, in order ("login 0 secure", "status 5" ...).
zeltest::HeardEvents gHeard;

void OnLogin(TesmoUser *user, TesmoUserLoginResult result, ZelBool secure)
{
    EXPECT_NE(Impl(user), nullptr);
    gHeard.Add("login " + std::to_string(result) + (secure ? " secure" : " plain"));
}
void OnLoggedOut(TesmoUser *, TesmoUserLogoutReason reason) { gHeard.Add("logout " + std::to_string(reason)); }
void OnStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason reason) { gHeard.Add("status " + std::to_string(reason)); }
void OnToken(TesmoUser *, const ZelString *token, TesmoUserTokenType type)
{
    gHeard.Add("token " + std::to_string(type) + " " + ZelStringCStr(token));
}
void OnProxy(TesmoUser *) { gHeard.Add("proxy"); }

// The seam's maker: the scripted service, and what the login asked of it.
struct Made {
    zeltest::ScriptedSignalingService *service = nullptr;
    bool refuse = false;
    int count = 0;
    std::string uri, user, secret, resource;
    int type = -1;
};
ZelSignalingService *Maker(const ZelUri *uri, const ZelSignalingCredentials *c, const char *resource, void *data)
{
    auto *made = static_cast<Made *>(data);
    ++made->count;
    made->uri = ZelUriGetCStr(uri);
    made->user = ZelStringCStr(&c->userName);
    made->secret = ZelStringCStr(&c->secret);
    made->type = c->type;
    made->resource = resource;
    if (made->refuse) return nullptr;
    return made->service->Made();
}

std::string Token(const std::string &bytes)
{
    std::vector<char> out(ZEL_BASE64_ENCODED_SIZE(bytes.size()));
    ZelBase64Encode(bytes.data(), bytes.size(), out.data(), false);
    return out.data();
}

// What the program reads of the user's last failure: the code and the text.
std::pair<TesmoError, std::string> LastError(const TesmoUser *user)
{
    char text[TESMO_ERROR_TEXT_SIZE];
    const TesmoError code = TesmoUserGetLastError(user, text, sizeof text);
    return {code, text};
}

class TesmoUserLoginRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        gHeard.Take();
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        made_.service = &service_;
        TesmoUserSetXmppServiceMaker_(Maker, &made_);
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    }
    void TearDown() override
    {
        DropUser();
        TesmoUserSetXmppServiceMaker_(nullptr, nullptr);
        TesmoUserSetPlainCredentialsAllowed_(false);
        ZelSharedPtrDestruct(&endpoint_);
    }
    // The user goes; its service is stopped on the endpoint's work thread, after which the
    // double holds no use of it.
    void DropUser()
    {
        if (ZelSharedPtrIsEmpty(&user_)) return;
        ZelSharedPtrDestruct(&user_);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; })) << service_.Uses();
    }
    bool Login(const char *scheme, ZelInt port = 0, const char *host = "example.test")
    {
        return TesmoUserLogin(&user_, "alice@example.test", "secret-password", host, port, scheme, OnLogin, OnLoggedOut, OnStatus, OnToken,
                              OnProxy);
    }
    bool CalledLogin()
    {
        for (const std::string &c : service_.Calls())
            if (c == "Login") return true;
        return false;
    }
    TesmoUserImpl *U() { return Impl(&user_); }
    // The logout as the service completes it: asked on the work thread, then answered.
    void LogOutThroughTheService()
    {
        ASSERT_TRUE(TesmoUserLogout(&user_));
        ASSERT_TRUE(zeltest::WaitUntil([&] {
            for (const std::string &c : service_.Calls())
                if (c == "Logout") return true;
            return false;
        }));
        service_.FireLogoutComplete(0);
        ASSERT_TRUE(gHeard.WaitFor(1));
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    }

    zeltest::ScriptedSignalingService service_;
    Made made_;
    TesmoEndpoint endpoint_;
    TesmoUser user_;
};

TEST_F(TesmoUserLoginRoad, EachSchemeChoosesItsRoadAndDefaultPort)
{
    TesmoUserSetPlainCredentialsAllowed_(true);
    struct Case {
        const char *scheme;
        ZelInt port;
        bool started;
        const char *uri; // the service's URI; NULL: none was made
    };
    const Case cases[] = {
        {nullptr, 0, true, "wss://example.test:443/ws-xmpp"}, {"", 0, true, "wss://example.test:443/ws-xmpp"},
        {"wss", 0, true, "wss://example.test:443/ws-xmpp"},   {"WsS", 8443, true, "wss://example.test:8443/ws-xmpp"},
        {"WS", 0, true, "ws://example.test:5280/ws-xmpp"},    {"ws", 81, true, "ws://example.test:81/ws-xmpp"},
        {"xmpp", 0, true, "xmpp://example.test:5222"},        {"XMPP", 5223, true, "xmpp://example.test:5223"},
        {"sip", 0, false, nullptr},  {"wss2", 0, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme != nullptr ? c.scheme : "(null)");
        made_ = Made{}; made_.service = &service_;
        ZelLogCapture log;
        EXPECT_EQ(Login(c.scheme, c.port), c.started);
        EXPECT_EQ(made_.count, c.uri != nullptr ? 1 : 0);
        if (c.uri != nullptr) {
            EXPECT_EQ(made_.uri, c.uri);
            EXPECT_EQ(made_.user, "alice@example.test");
            EXPECT_EQ(made_.type, ZEL_SIGNALINGCREDENTIALSTYPE_Password);
            EXPECT_STREQ(ZelStringCStr(&U()->signalingKind), "xmpp");
            EXPECT_EQ(U()->loginState.load(), TESMO_USERSTATE_LoggingIn);
            // No latency test for a user-name login: the client user logs in at once.
            EXPECT_TRUE(CalledLogin());
            EXPECT_EQ(log.Count("latency test"), 0u);
            // The resource: the endpoint's identifier, "_" and 16 upper-case hexadecimal digits.
            const std::string id = ZelStringCStr(TesmoEndpointGetId(&endpoint_));
            ASSERT_EQ(made_.resource.size(), id.size() + 17);
            EXPECT_EQ(made_.resource.substr(0, id.size() + 1), id + "_");
            EXPECT_EQ(made_.resource.find_first_not_of("0123456789ABCDEF", id.size() + 1), std::string::npos);
        } else {
            EXPECT_EQ(U()->loginState.load(), TESMO_USERSTATE_LoggedOut);
            EXPECT_FALSE(CalledLogin());
        }
        // The port as given, 0 standing for the scheme's own.
        EXPECT_EQ(U()->port, c.port);
        // Nothing is called back for a login that did not start.
        EXPECT_TRUE(service_.Drain());
        EXPECT_TRUE(gHeard.Take().empty());
        DropUser();
        service_.ClearCalls();
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    }
}

TEST_F(TesmoUserLoginRoad, TheResourceIsNewForEveryLogin)
{
    ASSERT_TRUE(Login("xmpp"));
    const std::string first = made_.resource;
    // A login while one is under way is refused before anything is made.
    EXPECT_FALSE(Login("xmpp"));
    EXPECT_EQ(made_.count, 1);
    // Once that one failed, the next login binds a resource of its own.
    service_.FireLoginComplete(2);
    EXPECT_TRUE(service_.Drain());
    ASSERT_TRUE(gHeard.WaitFor(1));
    const std::vector<std::string> heard = gHeard.Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind("login 2", 0), 0u) << heard[0];
    ASSERT_TRUE(Login("xmpp"));
    EXPECT_EQ(made_.count, 2);
    EXPECT_NE(made_.resource, first);
}

TEST_F(TesmoUserLoginRoad, CredentialsGoOverAPlainWebsocketOnlyForAGuestOrUnderTheTestSetting)
{
    ZelLogCapture log;
    EXPECT_FALSE(Login("ws"));
    EXPECT_EQ(made_.count, 0);
    EXPECT_EQ(log.Count("credentials refused over a plain websocket"), 1u);
    EXPECT_FALSE(TesmoUserLoginWithAccessToken(&user_, "token", "example.test", 0, "ws", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(made_.count, 0);
    // A guest carries no secret.
    EXPECT_TRUE(TesmoUserLoginAsGuest(&user_, "Guest", "example.test", 0, "ws", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(made_.count, 1);
    EXPECT_EQ(made_.type, ZEL_SIGNALINGCREDENTIALSTYPE_Guest);
}

TEST_F(TesmoUserLoginRoad, ASuccessfulLoginReportsAndFollowsTheConnectionThenLogsOut)
{
    ZelLogCapture log;
    ASSERT_TRUE(Login("xmpp"));
    service_.FireLoginComplete(0);
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"});
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedIn);
    EXPECT_TRUE(U()->secure.load());
    EXPECT_EQ(log.Count("TesmoUserLoginCompletedCallback TESMO_USERLOGINRESULT_OK"), 1u);
    EXPECT_EQ(log.Count("Connection is SECURE"), 1u);
    EXPECT_STREQ(ZelStringCStr(TesmoUserGetId(&user_)), "alice@example.test");
    // The client user holds fresh media connections (video and audio).
    EXPECT_EQ(ZelVector_ZelConnectionSize(&TesmoUserGetClientUser(&user_)->mediaConnections), 2u);

    // Connection reasons: (client reason, public reason, state after).
    const struct {
        int reason, reported;
        TesmoUserState state;
    } statuses[] = {
        {0, 0, TESMO_USERSTATE_LoggedIn},     {1, 5, TESMO_USERSTATE_Reconnecting}, {6, 6, TESMO_USERSTATE_Reconnecting},
        {0, 0, TESMO_USERSTATE_LoggedIn},     {2, 2, TESMO_USERSTATE_Reconnecting}, {0, 0, TESMO_USERSTATE_LoggedIn},
        {99, 5, TESMO_USERSTATE_Reconnecting}, {4, 4, TESMO_USERSTATE_Reconnecting}, {3, 3, TESMO_USERSTATE_Reconnecting},
    };
    for (const auto &s : statuses) {
        service_.FireConnectionStatus(s.reason);
        ASSERT_TRUE(gHeard.WaitFor(1));
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"status " + std::to_string(s.reported)}) << s.reason;
        EXPECT_EQ(TesmoUserGetState(&user_), s.state) << s.reason;
    }
    EXPECT_EQ(log.Count("TesmoUserConnectionStatusChangedCallback DEFAULT"), 2u);

    // Tokens: refresh and access reported with their text, never logged; another kind is not.
    for (auto [kind, text] : {std::pair{ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken, "refresh-XYZ"},
                              std::pair{ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, "access-XYZ"},
                              std::pair{ZEL_SIGNALINGCREDENTIALSTYPE_Password, "password-XYZ"}}) {
        ZelSignalingCredentials c;
        ASSERT_NE(ZelSignalingCredentialsConstruct(&c, "", text, kind, nullptr, ZelAllocatorGetDefault()), nullptr);
        service_.FireCredentials(&c);
        ZelSignalingCredentialsDestruct(&c);
    }
    ASSERT_TRUE(service_.Drain());
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"token 0 refresh-XYZ", "token 1 access-XYZ"}));
    EXPECT_EQ(log.Count("TesmoUserTokenReceivedCallback Bad TESMO_USERTOKENTYPE"), 1u);
    EXPECT_EQ(log.Count("-XYZ"), 0u);
    EXPECT_EQ(log.Count("secret-password"), 0u);

    // The logout runs on the endpoint's work thread; its completion clears the callbacks.
    ASSERT_NO_FATAL_FAILURE(LogOutThroughTheService());
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    EXPECT_EQ(U()->onLoginComplete.load(), nullptr);
    EXPECT_EQ(U()->onLoggedOut.load(), nullptr);
    EXPECT_EQ(U()->onConnectionStatusChanged.load(), nullptr);
    EXPECT_EQ(log.Count("TesmoUserLogoutCompletedCallback TESMO_USERLOGOUTREASON_LoggedOut"), 1u);
    // Logged out, a logout is still queued, and nothing follows.
    EXPECT_TRUE(TesmoUserLogout(&user_));
}

// A portal login names the user "User_" and the portal's identifier of it, which the portal
// connection gives once the login succeeded (the scripted service stands in for the portal's).
TEST_F(TesmoUserLoginRoad, APortalLoginNamesTheUserByThePortalsIdentifier)
{
    ZelString id;
    ZelStringConstructCStr(&id, "me-42", ZelAllocatorGetDefault());
    service_.userId = &id;
    ASSERT_TRUE(Login("xmpp"));
    {
        tesmo::Locked lock(&U()->serviceMutex);
        U()->portalFlag = true;
    }
    service_.FireLoginComplete(0);
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"});
    EXPECT_STREQ(ZelStringCStr(TesmoUserGetId(&user_)), "User_me-42");
    {
        tesmo::Locked lock(&U()->serviceMutex);
        U()->portalFlag = false;
    }
    ASSERT_NO_FATAL_FAILURE(LogOutThroughTheService());
    service_.userId = nullptr;
    ZelStringDestruct(&id);
}

TEST_F(TesmoUserLoginRoad, AFailedLoginLeavesTheUserLoggedOutWithItsCallbacksCleared)
{
    const struct {
        int result, reported;
        const char *name;
    } cases[] = {
        {1, TESMO_USERLOGINRESULT_ConnectionFailed, "TESMO_USERLOGINRESULT_ConnectionFailed"},
        {7, TESMO_USERLOGINRESULT_InvalidPassword, "TESMO_USERLOGINRESULT_InvalidPassword"},
        {10, TESMO_USERLOGINRESULT_MiscError, "TESMO_USERLOGINRESULT_MiscError"},
        {11, TESMO_USERLOGINRESULT_MiscError, "DEFAULT"},
        {-3, TESMO_USERLOGINRESULT_MiscError, "DEFAULT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        ZelLogCapture log;
        ASSERT_TRUE(Login("xmpp"));
        service_.secure = false;
        service_.FireLoginComplete(c.result);
        ASSERT_TRUE(gHeard.WaitFor(1));
        EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login " + std::to_string(c.reported) + " plain"});
        EXPECT_EQ(log.Count(std::string("TesmoUserLoginCompletedCallback ") + c.name), 1u);
        EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
        EXPECT_EQ(U()->onLoginComplete.load(), nullptr);
        EXPECT_EQ(U()->onLoggedOut.load(), nullptr);
        EXPECT_EQ(U()->onConnectionStatusChanged.load(), nullptr);
        EXPECT_EQ(U()->onTokenReceived.load(), nullptr);
        EXPECT_EQ(U()->onWebProxyCredentialsRequest.load(), nullptr);
        service_.secure = true;
    }
}

TEST_F(TesmoUserLoginRoad, ARefusedStartIsToldAtOnceAndStopsTheService)
{
    service_.loginAnswer = 1;
    EXPECT_FALSE(Login("xmpp"));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 10 plain"});
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    EXPECT_EQ(U()->service, nullptr);
    EXPECT_EQ(ZelStringLength(&U()->signalingKind), 0u);
    EXPECT_EQ(ZelStringLength(TesmoUserGetId(&user_)), 0u);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return service_.Uses() == 0; }));

    // A service that cannot be made: false, nothing called back, the id empty.
    service_.loginAnswer = 0;
    made_.refuse = true;
    EXPECT_FALSE(Login("wss"));
    EXPECT_TRUE(gHeard.Take().empty());
    EXPECT_EQ(ZelStringLength(TesmoUserGetId(&user_)), 0u);
}

// The "v" scheme names a portal: the user holds a portal service (no XMPP service is made), the
// client user logs in through it, the portal hears "logIn" (first without credentials, on plain
// HTTP), and its refusal reaches the application as a failed login.
TEST_F(TesmoUserLoginRoad, ThePortalSchemeLogsInThroughThePortal)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
    zeltest::portal::FakePortal portal;
    ASSERT_GT(portal.port(), 0);
    ASSERT_TRUE(portal.Answer(500, zeltest::portal::Fault("GeneralFault", zeltest::portal::Detail("GeneralFault"))));
    ASSERT_TRUE(Login("V", portal.port(), "127.0.0.1"));
    EXPECT_EQ(made_.count, 0);
    {
        tesmo::Locked lock(&U()->serviceMutex);
        EXPECT_NE(U()->service, nullptr);
        EXPECT_TRUE(U()->portalFlag);
        EXPECT_FALSE(U()->xmppServiceHeld);
        EXPECT_STREQ(ZelStringCStr(&U()->signalingKind), "soap");
    }
    const std::string record = portal.Record();
    EXPECT_EQ(zeltest::portal::RecordedHeader(record, "SOAPAction"), "logIn") << record;
    EXPECT_EQ(zeltest::portal::RecordedHeader(record, "Authorization"), "(none)") << record;
    EXPECT_NE(record.find("services/v1_1/TesmoPortalUserService"), std::string::npos) << record;
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 10 plain"});
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    // A login of another road stops the portal service it finds held and holds only its own.
    ASSERT_TRUE(Login("xmpp"));
    EXPECT_EQ(made_.count, 1);
    tesmo::Locked lock(&U()->serviceMutex);
    EXPECT_FALSE(U()->portalFlag);
    EXPECT_EQ(U()->service, service_.service());
}

TEST_F(TesmoUserLoginRoad, PreconditionsAreCheckedBeforeAnything)
{
    EXPECT_FALSE(TesmoUserLogin(&user_, "", "p", "h", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoUserLogin(&user_, "u", nullptr, "h", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoUserLogin(&user_, "u", "p", "", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoUserLoginWithTenantToken(&user_, "", "h", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoUserLoginWithTenantToken(&user_, "dG9r", nullptr, 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoUserLoginWithAccessToken(&user_, nullptr, "h", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(TesmoUserLoginWithRefreshToken(&user_, "", "h", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(made_.count, 0);
    // Each refusal tells the program why, in the words of its log line.
    const struct {
        const char *userName, *host, *scheme;
        TesmoError code;
        const char *text;
    } refusals[] = {
        {nullptr, "h", "xmpp", TESMO_ERROR_InvalidArgument, "TesmoUserLogin refused: userName is NULL or empty"},
        {"", "h", "xmpp", TESMO_ERROR_InvalidArgument, "TesmoUserLogin refused: userName is NULL or empty"},
        {"u", nullptr, "xmpp", TESMO_ERROR_InvalidArgument, "TesmoUserLogin refused: host is NULL or empty"},
        {"u", "h", "sip", TESMO_ERROR_UnsupportedScheme,
         "TesmoUserLogin refused: the scheme \"sip\" is not supported (\"wss\", \"ws\", \"xmpp\" or \"v\")"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.text);
        zeltest::SharedLog log("+error@TesmoClient");
        EXPECT_FALSE(TesmoUserLogin(&user_, r.userName, "p", r.host, 0, r.scheme, OnLogin, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(LastError(&user_), std::make_pair(r.code, std::string(r.text)));
        EXPECT_EQ(log.Count(r.text + std::strlen("TesmoUserLogin refused: ")), 1u) << "the log says the same";
    }
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    EXPECT_EQ(made_.count, 0);
    // A guest checks nothing: no host is an empty one.
    EXPECT_TRUE(TesmoUserLoginAsGuest(&user_, nullptr, nullptr, 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(made_.count, 1);
}

TEST_F(TesmoUserLoginRoad, TheLatencyTestRunsFirstOnlyForGuestsAndTenantsOverSecureWebsocketsWithoutALocation)
{
    const std::string tenant = Token(std::string("x\0name@acme\0" "42", 14));
    enum Kind { kPassword, kGuest, kTenant, kAccess, kRefresh };
    const struct {
        Kind kind;
        const char *scheme;
        bool located;
        bool runs;
    } cases[] = {
        {kGuest, "wss", false, true},   {kTenant, nullptr, false, true}, {kGuest, "wss", true, false},
        {kTenant, "wss", true, false},  {kPassword, "wss", false, false}, {kAccess, "wss", false, false},
        {kRefresh, "wss", false, false}, {kGuest, "xmpp", false, false}, {kGuest, "ws", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.scheme != nullptr ? c.scheme : "null") + (c.located ? " located" : ""));
        ZelLogCapture log;
        TesmoEndpointImpl *e = static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_));
        e->locationSet = c.located;
        // Port 1 of loopback refuses at once: the list is missing and the login follows.
        const char *host = "127.0.0.1";
        bool started = false;
        switch (c.kind) {
        case kPassword: started = Login(c.scheme, 1, host); break;
        case kGuest:
            started = TesmoUserLoginAsGuest(&user_, "G", host, 1, c.scheme, OnLogin, nullptr, nullptr, nullptr, nullptr);
            break;
        case kTenant:
            started = TesmoUserLoginWithTenantToken(&user_, tenant.c_str(), host, 1, c.scheme, OnLogin, nullptr, nullptr, nullptr, nullptr);
            break;
        case kAccess:
        case kRefresh: {
            const std::string token = Token(std::string("a\0bob@acme\0" "1", 12));
            started = (c.kind == kAccess ? TesmoUserLoginWithAccessToken : TesmoUserLoginWithRefreshToken)(
                &user_, token.c_str(), host, 1, c.scheme, OnLogin, nullptr, nullptr, nullptr, nullptr);
            break;
        }
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(log.Count("latency test for https://127.0.0.1:1/static/poolreflectors.json first"), c.runs ? 1u : 0u);
        // Either way the client user logs in (after the test's completion when it ran).
        EXPECT_TRUE(zeltest::WaitUntil([&] { return CalledLogin(); }));
        DropUser();
        service_.ClearCalls();
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    }
}

TEST_F(TesmoUserLoginRoad, TenantTokensNameTheUserAtTheHost)
{
    // (decoded bytes, user of the login or NULL when it fails)
    const struct {
        std::string bytes;
        const char *user;
    } cases[] = {
        {std::string("x\0name@acme\0" "123", 15), "name_acme@localhost"},
        {std::string("\0a@b@c\0-7", 9), "a@b_c@localhost"},
        {std::string("x\0noatsign\0" "1", 12), nullptr},
        {std::string("x\0name@acme\0", 12), nullptr}, // the third part is missing
        {std::string("x\0name@acme", 11), nullptr},
        {std::string("no parts at all"), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user != nullptr ? c.user : "refused");
        made_ = Made{}; made_.service = &service_;
        const std::string token = Token(c.bytes);
        const bool started =
            TesmoUserLoginWithTenantToken(&user_, token.c_str(), "localhost", 0, "xmpp", OnLogin, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(started, c.user != nullptr);
        if (c.user == nullptr) {
            EXPECT_EQ(made_.count, 0);
            continue;
        }
        EXPECT_EQ(made_.user, c.user);
        EXPECT_EQ(made_.secret, token);
        EXPECT_TRUE(U()->tenantLogin);
        DropUser();
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    }
}

TEST_F(TesmoUserLoginRoad, TheLocationIsKeptInWholeArcMinutesAndLogged)
{
    ZelLogCapture log;
    TesmoEndpointImpl *e = static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(&endpoint_));
    EXPECT_FALSE(TesmoEndpointIsLocationSet(&endpoint_));
    // (latitude, longitude, minutes kept)
    const struct {
        double lat, lon;
        int latMinutes, lonMinutes;
    } cases[] = {{1.5, -0.51, 90, -30}, {-33.8688, 151.2093, -2032, 9072}, {1e300, -1e300, 10800, -10800}};
    for (const auto &c : cases) {
        EXPECT_TRUE(TesmoEndpointSetLocation(&endpoint_, c.lat, c.lon));
        EXPECT_EQ(e->latitudeMinutes, c.latMinutes);
        EXPECT_EQ(e->longitudeMinutes, c.lonMinutes);
    }
    EXPECT_TRUE(TesmoEndpointIsLocationSet(&endpoint_));
    EXPECT_EQ(log.Count("TesmoEndpointSetLocation latitude +1.500000, longitude -0.510000"), 1u);
}

// The location reaches the signalling service in the user's component properties: at the login
// of a user made after it was set, and again when it changes while a service is held.
TEST_F(TesmoUserLoginRoad, TheLocationGoesToTheServiceInTheComponentProperties)
{
    ASSERT_TRUE(Login("xmpp"));
    service_.FireLoginComplete(0);
    ASSERT_TRUE(gHeard.WaitFor(1));
    gHeard.Take();
    EXPECT_EQ(service_.ComponentProperties().find("loc"), std::string::npos) << "no location yet: " << service_.ComponentProperties();
    EXPECT_TRUE(TesmoEndpointSetLocation(&endpoint_, 1.5, -0.51));
    const std::string given = service_.ComponentProperties();
    EXPECT_EQ(given, "<props><loc xmlns=\"http://tesmo.invalid/ns/ZelProps.xsd\"><lat>90</lat><lon>-30</lon></loc></props>");

    // A user made now has the location before its first login.
    DropUser();
    service_.ClearCalls();
    ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    EXPECT_TRUE(U()->locationSet);
    ASSERT_TRUE(Login("xmpp"));
    EXPECT_EQ(service_.ComponentProperties(), given);
    service_.FireLoginComplete(0);
    ASSERT_TRUE(gHeard.WaitFor(1));
    gHeard.Take();
}

// The endpoint's pool reaches a user made after it was set, in the component properties of its
// first login beside the location; a pool given to a user with a service held is handed on at
// once. A user made before the pool was set has none.
TEST_F(TesmoUserLoginRoad, ThePoolGoesToTheServiceInTheComponentProperties)
{
    ASSERT_TRUE(Login("xmpp"));
    service_.FireLoginComplete(0);
    ASSERT_TRUE(gHeard.WaitFor(1));
    gHeard.Take();
    ZelString pool;
    ASSERT_NE(ZelStringConstructCStr(&pool, "pool-7", ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(TesmoEndpointSetPoolId(&endpoint_, &pool));
    ZelStringDestruct(&pool);
    EXPECT_FALSE(U()->poolIdSet) << "a user made before the pool was set";
    EXPECT_EQ(service_.ComponentProperties().find("pool"), std::string::npos) << service_.ComponentProperties();
    EXPECT_TRUE(TesmoEndpointSetLocation(&endpoint_, 1.5, -0.51));

    DropUser();
    service_.ClearCalls();
    ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    EXPECT_TRUE(U()->poolIdSet);
    ASSERT_TRUE(Login("xmpp"));
    EXPECT_EQ(service_.ComponentProperties(), "<props><loc xmlns=\"http://tesmo.invalid/ns/ZelProps.xsd\"><lat>90</lat><lon>-30</lon></loc>"
                                              "<pool xmlns=\"http://tesmo.invalid/ns/ZelProps.xsd\">pool-7</pool></props>");
    service_.FireLoginComplete(0);
    ASSERT_TRUE(gHeard.WaitFor(1));
    gHeard.Take();
    // Given while the service is held: handed on now; no text counts as the empty pool.
    TesmoUserSetPoolId(&user_, "pool-8");
    EXPECT_NE(service_.ComponentProperties().find(">pool-8</pool>"), std::string::npos) << service_.ComponentProperties();
    TesmoUserSetPoolId(&user_, nullptr);
    EXPECT_EQ(service_.ComponentProperties().find("pool-8"), std::string::npos) << service_.ComponentProperties();
}

TEST(TesmoUserToken, DecodesThreePartsAndRefusesWhatDoesNotHoldThem)
{
    const struct {
        std::string text;
        bool ok;
        const char *user;
        ZelInt64 number;
    } cases[] = {
        {Token(std::string("x\0name@acme\0" "123", 15)), true, "name@acme", 123},
        {Token(std::string("\0\0-9223372036854775808", 22)), true, "", INT64_MIN},
        {Token(std::string("a\0b\0c\0d", 7)), true, "b", 0},
        {Token(std::string("x\0y\0", 4)), false, nullptr, 0},
        {Token(std::string("x\0y", 3)), false, nullptr, 0},
        {Token("xyz"), false, nullptr, 0},
        {"", false, nullptr, 0},
        {"QQ", false, nullptr, 0},          // an incomplete group
        {"eAB5AHo", false, nullptr, 0},     // unpadded
        {"eAB5AHo=AA==", true, "y", 0}, // "x\0y", "\0z", "\0": groups after a single '=' go on
        {"not base64!", false, nullptr, 0},
        {"AAAA", true, "", 0}, // three zero bytes: three empty parts
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ZelString user;
        ZelStringConstructCStr(&user, "unchanged", ZelAllocatorGetDefault());
        ZelInt64 number = 77;
        EXPECT_EQ(TesmoUserTokenDecode(c.text.c_str(), &number, &user, ZelAllocatorGetDefault()), c.ok);
        if (c.ok) {
            EXPECT_STREQ(ZelStringCStr(&user), c.user);
            EXPECT_EQ(number, c.number);
        } else {
            EXPECT_EQ(number, 77);
        }
        ZelStringDestruct(&user);
    }
    // A buffer that cannot be had is a refusal, and nothing is left behind.
    const std::string token = Token(std::string("x\0name@acme\0" "123", 15));
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString user;
        ZelStringConstructDefault(&user, ledger);
        ZelInt64 number = 0;
        if (TesmoUserTokenDecode(token.c_str(), &number, &user, ledger)) EXPECT_STREQ(ZelStringCStr(&user), "name@acme");
        ZelStringDestruct(&user);
    });
}

// Every login ends: over the real road, against servers that refuse, stay silent, close the
// connection mid-login or show a certificate that does not verify, the application hears one
// result and the user is logged out; a logout during a login cancels it; a second login while
// one is under way is refused and leaves it alone.
class TesmoUserLoginEnds : public ::testing::Test {
public:
    void SetUp() override
    {
        gHeard.Take();
        // The application's own count: its end is what waits for the library's threads.
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
    }
    void TearDown() override
    {
        TesmoUserSetLoginTimeLimit_(0);
        ZelSharedPtrDestruct(&user_);
        ZelSharedPtrDestruct(&endpoint_);
        if (initialized_) TesmoEndpointUninitialize();
        if (listener_ >= 0) close(listener_);
        if (closer_.joinable()) closer_.join();
    }
    // A loopback server that takes connections into its backlog and never answers.
    int SilentServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return -1;
        return ntohs(a.sin_port);
    }
    // One that accepts, reads the client's first bytes (its stream header) and closes.
    int ClosingServer()
    {
        const int port = SilentServer();
        if (port < 0) return port;
        closer_ = std::thread([fd = listener_] {
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            char buffer[512];
            (void)read(c, buffer, sizeof buffer);
            close(c);
        });
        return port;
    }
    bool Login(int port, const char *scheme = "xmpp", TesmoUser *who = nullptr)
    {
        return TesmoUserLogin(who != nullptr ? who : &user_, "alice@localhost", "wonderland", "localhost", port, scheme, OnLogin, OnLoggedOut,
                              OnStatus, OnToken, OnProxy);
    }
    // What was heard within the wait, and how long the first event took.
    std::vector<std::string> Outcome(std::size_t n, std::chrono::milliseconds *took)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(gHeard.WaitFor(n)) << gHeard.Text();
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return gHeard.Take();
    }
    TesmoEndpoint endpoint_;
    TesmoUser user_;
    int listener_ = -1;
    bool initialized_ = false;
    std::thread closer_;
};

TEST_F(TesmoUserLoginEnds, EachFailedConnectionEndsTheLoginWithItsResult)
{
    const ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, pki.caPem.c_str(), nullptr));
    // The silent server's login ends at the time limit; a short one keeps the test short.
    TesmoUserSetLoginTimeLimit_(300 * 1000000LL);
    struct Case {
        const char *what;
        std::function<int(TesmoUserLoginEnds *, std::unique_ptr<zeltest::PeerProcess> *)> server;
        const char *scheme;
        std::string heard; // empty: any failure
        TesmoError error;  // what the program reads in its onLoginComplete
        const char *host = "localhost";
    };
    const Case cases[] = {
        {"refused port", [](TesmoUserLoginEnds *, std::unique_ptr<zeltest::PeerProcess> *) { return zeltest::FreeLoopbackTcpPort(); },
         "xmpp", "login 1 plain", TESMO_ERROR_ConnectionFailed},
        // A documentation address: no route, or a connect that never completes.
        {"unreachable address", [](TesmoUserLoginEnds *, std::unique_ptr<zeltest::PeerProcess> *) { return 5222; }, "xmpp", "",
         TESMO_ERROR_None, "192.0.2.1"},
        {"silent server", [](TesmoUserLoginEnds *t, std::unique_ptr<zeltest::PeerProcess> *) { return t->SilentServer(); }, "xmpp",
         "login 3 plain", TESMO_ERROR_Failed},
        // Connected, then lost: the one case that is a connection lost.
        {"server closes mid-login", [](TesmoUserLoginEnds *t, std::unique_ptr<zeltest::PeerProcess> *) { return t->ClosingServer(); },
         "xmpp", "login 2 plain", TESMO_ERROR_Failed},
        {"certificate for another name",
         [&pki](TesmoUserLoginEnds *, std::unique_ptr<zeltest::PeerProcess> *peer) {
             int port = 0;
             *peer = zeltest::StartSServer({"-cert", pki.wrongPem, "-key", pki.wrongKey}, &port);
             return (*peer)->ready() ? port : -1;
         },
         "wss", "login 1 plain", TESMO_ERROR_ConnectionFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<zeltest::PeerProcess> peer;
        const int port = c.server(this, &peer);
        ASSERT_GT(port, 0);
        zeltest::SharedLog log("+warning@TesmoClient");
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", c.host, port, c.scheme, OnLogin, OnLoggedOut, OnStatus, OnToken,
                                   OnProxy));
        std::chrono::milliseconds took{};
        const std::vector<std::string> heard = Outcome(1, &took);
        ASSERT_EQ(heard.size(), 1u);
        if (!c.heard.empty()) EXPECT_EQ(heard[0], c.heard);
        else EXPECT_NE(heard[0].rfind("login 0", 0), 0u) << heard[0];
        const auto [code, text] = LastError(&user_);
        if (c.error != TESMO_ERROR_None) EXPECT_EQ(code, c.error) << text;
        EXPECT_NE(text.find(c.host), std::string::npos) << "the reason names the server: " << text;
        EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
        const std::vector<zeltest::SharedLog::Record> lines = log.Matching("TesmoUserLogin ");
        ASSERT_FALSE(lines.empty()) << "a failed login says why at WARNING";
        std::fprintf(stderr, "[login ends] %s: %s after %lld ms; %s; the program reads %d \"%s\"\n", c.what, heard[0].c_str(),
                     static_cast<long long>(took.count()), lines.back().message.c_str(), int(code), text.c_str());
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        if (closer_.joinable()) closer_.join();
        // The next login starts from a user that is logged out.
    }
}

// Failures found before anything goes out come back from the call itself, with the log's reason.
TEST_F(TesmoUserLoginEnds, AHostThatDoesNotResolveAnUnreadableAuthorityListAndACallWithoutItsCallbackAreRefusedSayingWhy)
{
    // The resolver's own words reach the program, on every road. Over "wss" the name is resolved
    // when the stream opens: the start is refused then, told at once through onLoginComplete as
    // every refused start is (the login waited for its time limit before).
    for (const auto &[scheme, port, heard] : {std::tuple{"xmpp", "5222", std::vector<std::string>{}},
                                              std::tuple{"wss", "443", std::vector<std::string>{"login 10 plain"}}}) {
        SCOPED_TRACE(scheme);
        EXPECT_FALSE(TesmoUserLogin(&user_, "alice@nohost.invalid", "wonderland", "nohost.invalid", 0, scheme, OnLogin, OnLoggedOut,
                                    OnStatus, OnToken, OnProxy));
        const auto [code, text] = LastError(&user_);
        EXPECT_EQ(code, TESMO_ERROR_NotStarted) << text;
        EXPECT_EQ(text, std::string("Error resolving address nohost.invalid:") + port + ": UnknownHost");
        std::fprintf(stderr, "[refused] %s host that does not resolve: false, %d \"%s\"\n", scheme, int(code), text.c_str());
        EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
        EXPECT_EQ(gHeard.Take(), heard);
    }

    // An authority list is refused where it is given, and the earlier one stays.
    const ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, pki.caPem.c_str(), nullptr));
    const std::string notPem = dir.path() + "/not-a-certificate.pem";
    {
        std::FILE *f = std::fopen(notPem.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("hello\n", f);
        std::fclose(f);
    }
    const struct {
        std::string path;
        const char *reason;
    } lists[] = {{dir.path() + "/missing.pem", "(No such file or directory)"}, {notPem, "("}};
    for (const auto &l : lists) {
        SCOPED_TRACE(l.path);
        EXPECT_FALSE(TesmoUserSetCA(&user_, nullptr, l.path.c_str(), nullptr));
        const auto [code, text] = LastError(&user_);
        EXPECT_EQ(code, TESMO_ERROR_FileUnreadable);
        EXPECT_EQ(text.rfind("TesmoUserSetCA could not load specified certificate authority list from " + l.path + " " + l.reason, 0), 0u)
            << text;
        std::fprintf(stderr, "[refused] TesmoUserSetCA %s: false, %d \"%s\"\n", l.path.c_str(), int(code), text.c_str());
        EXPECT_STREQ(TesmoTlsSettingsGetAuthorityListCStr(&Impl(&user_)->signalingTlsSettings), pki.caPem.c_str());
    }

    // A call without the callback that hands its handle over is refused before it is made.
    EXPECT_FALSE(TesmoUserCreateCall(&user_, "bob@localhost/phone", "hello", nullptr));
    EXPECT_EQ(LastError(&user_), std::make_pair(TESMO_ERROR_InvalidArgument, std::string("TesmoUserCreateCall refused: onCreated is NULL")));
    EXPECT_EQ(ZelUnordered_ZelString__TesmoWeakObjectSize(&Impl(&user_)->calls), 0u) << "no call was placed";
}

TEST_F(TesmoUserLoginEnds, ALogoutDuringALoginCancelsItThenLogsOut)
{
    const int port = SilentServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(Login(port));
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggingIn);
    ASSERT_TRUE(TesmoUserLogout(&user_));
    std::chrono::milliseconds took{};
    EXPECT_EQ(Outcome(2, &took), (std::vector<std::string>{"login 9 plain", "logout 0"}));
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    std::fprintf(stderr, "[login ends] logout during a login: login 9 then logout 0 after %lld ms\n", static_cast<long long>(took.count()));
    // Nothing more follows, the time limit included (the user logs in again meanwhile, and that
    // login is the one the limit may end).
    TesmoUserSetLoginTimeLimit_(200 * 1000000LL);
    ASSERT_TRUE(Login(port));
    EXPECT_EQ(Outcome(1, &took), std::vector<std::string>{"login 3 plain"});
}

TEST_F(TesmoUserLoginEnds, ASecondLoginDuringALoginIsRefusedAndLeavesTheFirstAlone)
{
    const int port = SilentServer();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(Login(port));
    ZelLogCapture log;
    EXPECT_FALSE(Login(port));
    EXPECT_EQ(log.Count("refused: the user is logging in already"), 1u);
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggingIn);
    EXPECT_TRUE(gHeard.Take().empty());
    ASSERT_TRUE(TesmoUserLogout(&user_));
    std::chrono::milliseconds took{};
    EXPECT_EQ(Outcome(2, &took), (std::vector<std::string>{"login 9 plain", "logout 0"}));
}

// A user let go during its login: the login ends with it, and nothing reaches the application.
TEST_F(TesmoUserLoginEnds, AUserLetGoDuringItsLoginEndsIt)
{
    const int port = SilentServer();
    ASSERT_GT(port, 0);
    TesmoUserSetLoginTimeLimit_(100 * 1000000LL);
    ASSERT_TRUE(Login(port));
    ZelLogCapture log;
    ZelSharedPtrDestruct(&user_);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; }));
    // Past the limit: it was not left armed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gHeard.Take().empty());
    ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
}

// The real road: the XMPP service over the transport set's TLS transport to a Prosody of the
// test's own, its certificate trusted through TesmoUserSetCA.
class TesmoUserProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        gHeard.Take();
        zeltest::ProsodyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(TesmoEndpointInitialize());
        initialized_ = true;
        ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
        endpointUp_ = true;
        ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
        userUp_ = true;
        ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, server->certPath().c_str(), nullptr));
    }
    void TearDown() override
    {
        TearDownUser();
        if (endpointUp_) ZelSharedPtrDestruct(&endpoint_);
        // The last handles may still be held by a report under way on a socket thread (the
        // logout's, say): the user and endpoint then end on a teardown thread, and only the
        // application's last uninitialise waits for that end and the transports' threads, which
        // must not outlive the process's own exit.
        if (initialized_) TesmoEndpointUninitialize();
        zeltest::ProsodyTest::TearDown();
    }
    void TearDownUser()
    {
        if (userUp_) {
            // The stack goes only once the server's close has reached the transport.
            ZelSignalingService *s = Impl(&user_)->service;
            if (loggedOut_ && s != nullptr && Impl(&user_)->xmppServiceHeld) {
                ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
                ZelRemoteEntity *r = x->connection.remote;
                if (r != nullptr)
                    EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
            }
            ZelSharedPtrDestruct(&user_);
            userUp_ = false;
        }
    }
    TesmoEndpoint endpoint_;
    TesmoUser user_;
    bool initialized_ = false, endpointUp_ = false, userUp_ = false;
    bool loggedOut_ = false; // the stream was closed by a logout
};

TEST_F(TesmoUserProsody, LogsInOverStartTlsAndOut)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedIn);
    EXPECT_STREQ(ZelStringCStr(TesmoUserGetId(&user_)), "alice@localhost");
    // The user listens to the service's component management while it holds the service.
    ZelSignalingService *held = Impl(&user_)->service;
    ASSERT_NE(held, nullptr);
    ZelSignalingServiceRetain(held);
    auto *components = static_cast<ZelComponentManagement *>(held->ops->GetComponentManagement(held));
    ASSERT_NE(components, nullptr);
    EXPECT_EQ(components->listener, &Impl(&user_)->componentListener.base);
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    loggedOut_ = true;
    // The user's service is stopped on the endpoint's work thread and destroyed once it is the
    // service's last holder; the user's listener is off it before the user goes.
    ZelLogCapture log;
    TearDownUser();
    EXPECT_EQ(components->listener, nullptr);
    ZelSignalingServiceRelease(held);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; }));
    EXPECT_EQ(log.Count("Stopping ZelXmppService"), 1u);
    EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
}

// The login's service makes calls: a call placed after the login goes out as a Jingle offer to
// the peer's address (one that is not there: the server answers it, and the hang-up ends it).
TesmoCall gPlaced;
bool gHavePlaced = false;
void KeepPlaced(TesmoUser *, TesmoCall *call, ZelInt result, const ZelString *)
{
    gHeard.Add("created " + std::to_string(result));
    gHavePlaced = ZelSharedPtrConstructCopy(&gPlaced, call) != nullptr;
}

TEST_F(TesmoUserProsody, ACallAfterTheLoginGoesOutAsAJingleOffer)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    ZelLogCapture log;
    ASSERT_TRUE(TesmoUserCreateCall(&user_, "bob@localhost/absent", "hello", KeepPlaced));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0"});
    ASSERT_TRUE(gHavePlaced);
    // The server refuses the offer to an absent resource: by the time it is read, the call may
    // have ended already.
    EXPECT_NE(TesmoCallGetState(&gPlaced), TESMO_CALL_Entered);
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("action='session-initiate'") + log.Count("action=\"session-initiate\"") >= 1; }));
    EXPECT_EQ(log.Count("Failed to create call"), 0u);
    // Hung up while still calling; otherwise the refusal ended it.
    const bool hungUp = TesmoCallHangUp(&gPlaced);
    EXPECT_TRUE(hungUp || TesmoCallGetState(&gPlaced) == TESMO_CALL_Ended);
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    loggedOut_ = true;
}

// Rooms over the real server: a room by id asked for right after the login waits until the
// service names the server's room service, is made there and reported; entered through the
// public API, its participant table holds the user's own occupant, who never "joins"; leaving
// reports the exit.
std::vector<ZelSharedPtr> gRooms; // under gHeard.m
void OnRoomMade(TesmoUser *, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *key)
{
    if (room != nullptr) {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, room);
        std::lock_guard<std::mutex> lock(gHeard.m);
        gRooms.push_back(copy);
    }
    gHeard.Add("created " + std::to_string(result) + " " + ZelStringCStr(key));
}
void OnRoomEntered(TesmoRoom *, TesmoRoomEnterResult result) { gHeard.Add("entered " + std::to_string(result)); }
void OnRoomExited(TesmoRoom *, TesmoRoomExitReason reason) { gHeard.Add("exited " + std::to_string(reason)); }
void OnPeerJoined(TesmoRoom *, TesmoParticipant *p) { gHeard.Add(std::string("joined ") + ZelStringCStr(TesmoParticipantGetName(p))); }
void OnPeerLeft(TesmoRoom *, TesmoParticipant *p) { gHeard.Add(std::string("left ") + ZelStringCStr(TesmoParticipantGetName(p))); }

TEST_F(TesmoUserProsody, ARoomByIdIsMadeOnTheServersRoomServiceAndEntered)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    TesmoUserSetDisplayName(&user_, "Alice");
    ASSERT_TRUE(TesmoUserCreateRoomWithId(&user_, "standup", "alice-key", OnRoomMade));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"created 0 alice-key"}) << server->log();
    TesmoRoom room;
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        ASSERT_EQ(gRooms.size(), 1u);
        room = gRooms[0];
        gRooms.clear();
    }
    ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(&room, OnPeerJoined, nullptr, nullptr, nullptr));
    ASSERT_TRUE(TesmoRoomEnter(&room, OnRoomEntered, OnRoomExited));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"entered 0"});
    EXPECT_EQ(TesmoRoomGetState(&room), TESMO_ROOMSTATE_Entered);
    EXPECT_EQ(std::string(ZelStringCStr(ZelRoomGetId(&TesmoRoomGetImpl_(&room)->clientRoom))), std::string("standup@") + zeltest::Prosody::kMuc);
    ZelVector_TesmoParticipant present;
    ZelVector_TesmoParticipantConstruct(&present, ZelAllocatorGetDefault());
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        ZelVector_TesmoParticipantClear(&present);
        return TesmoRoomGetParticipants(&room, &present) && ZelVector_TesmoParticipantSize(&present) == 1;
    }));
    ASSERT_EQ(ZelVector_TesmoParticipantSize(&present), 1u);
    EXPECT_TRUE(TesmoParticipantIsLocal(ZelVector_TesmoParticipantAt(&present, 0)));
    ZelVector_TesmoParticipantDestruct(&present);
    EXPECT_TRUE(gHeard.Take().empty()) << "the own occupant never joins";

    ASSERT_TRUE(TesmoRoomLeave(&room));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"exited 0"});
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    loggedOut_ = true;
    ZelSharedPtrDestruct(&room);
}

// Two users of the server meet in a room named by its id: the first makes it and enters, the
// second asks for the same id and enters it too (the first one's entry leaves and joins again,
// which makes the room anew on the server: it must be open to others after that), and each
// room lists both users; the second one's leave is heard by the first.
bool HeardOnce(const std::string &event)
{
    std::lock_guard<std::mutex> lock(gHeard.m);
    return std::count(gHeard.events.begin(), gHeard.events.end(), event) == 1;
}
std::size_t PeopleIn(TesmoRoom *room)
{
    ZelVector_TesmoParticipant present;
    ZelVector_TesmoParticipantConstruct(&present, ZelAllocatorGetDefault());
    const std::size_t n = TesmoRoomGetParticipants(room, &present) ? ZelVector_TesmoParticipantSize(&present) : 0;
    ZelVector_TesmoParticipantDestruct(&present);
    return n;
}

TEST_F(TesmoUserProsody, ASecondUserEntersARoomTheFirstMadeById)
{
    TesmoUser bob;
    ASSERT_NE(TesmoUserConstruct(&bob, &endpoint_, nullptr), nullptr);
    ASSERT_TRUE(TesmoUserSetCA(&bob, nullptr, server->certPath().c_str(), nullptr));
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    ASSERT_TRUE(TesmoUserLogin(&bob, "bob@localhost", "builder", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut, nullptr,
                               nullptr, nullptr));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    TesmoUserSetDisplayName(&user_, "Alice");
    TesmoUserSetDisplayName(&bob, "Bob");
    // The signalling's own account of the creations, shown when one never ends.
    zeltest::SharedLog signalling("+info@ZelSignaling");
    const auto trace = [&signalling] {
        std::string out = "signalling:\n";
        for (const zeltest::SharedLog::Record &r : signalling.Matching("")) out += "  " + r.message + "\n";
        return out;
    };
    TesmoRoom rooms[2];
    for (int i = 0; i < 2; ++i) {
        const std::string key = i == 0 ? "alice-key" : "bob-key";
        ASSERT_TRUE(TesmoUserCreateRoomWithId(i == 0 ? &user_ : &bob, "huddle", key.c_str(), OnRoomMade));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return HeardOnce("created 0 " + key); })) << "user " << i << ", " << gHeard.Text() << trace() << server->log();
        {
            std::lock_guard<std::mutex> lock(gHeard.m);
            ASSERT_EQ(gRooms.size(), 1u);
            rooms[i] = gRooms[0];
            gRooms.clear();
        }
        ASSERT_TRUE(TesmoRoomRegisterParticipantEventListener(&rooms[i], OnPeerJoined, OnPeerLeft, nullptr, nullptr));
        ASSERT_TRUE(TesmoRoomEnter(&rooms[i], OnRoomEntered, OnRoomExited));
        ASSERT_TRUE(zeltest::WaitUntil([&] { return HeardOnce("entered 0"); })) << server->log();
        EXPECT_EQ(TesmoRoomGetState(&rooms[i]), TESMO_ROOMSTATE_Entered);
        EXPECT_EQ(std::string(ZelStringCStr(ZelRoomGetId(&TesmoRoomGetImpl_(&rooms[i])->clientRoom))), std::string("huddle@") + zeltest::Prosody::kMuc);
        // From the second user on, what the first room's listener hears is kept.
        if (i == 0) gHeard.Take();
    }
    // Each room lists its own user and the other one.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return PeopleIn(&rooms[0]) == 2 && PeopleIn(&rooms[1]) == 2; })) << server->log();

    // The second user's leave: its room exits, the first room lists its own user alone, and its
    // listener heard bob leave as often as join (bob's creation joins and leaves once before its
    // entry joins again; the first room may hear those late).
    ASSERT_TRUE(TesmoRoomLeave(&rooms[1]));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return HeardOnce("exited 0"); })) << server->log();
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        const auto joins = std::count(gHeard.events.begin(), gHeard.events.end(), std::string("joined Bob"));
        const auto leaves = std::count(gHeard.events.begin(), gHeard.events.end(), std::string("left Bob"));
        return joins >= 1 && joins == leaves;
    })) << server->log();
    EXPECT_TRUE(zeltest::WaitUntil([&] { return PeopleIn(&rooms[0]) == 1; }));
    gHeard.Take();
    ASSERT_TRUE(TesmoRoomLeave(&rooms[0]));
    EXPECT_TRUE(zeltest::WaitUntil([&] { return HeardOnce("exited 0"); }));
    gHeard.Take();
    for (TesmoRoom &r : rooms) ZelSharedPtrDestruct(&r);
    ASSERT_TRUE(TesmoUserLogout(&bob));
    ASSERT_TRUE(TesmoUserLogout(&user_));
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("logout 0")) == 2;
    }));
    gHeard.Take();
    loggedOut_ = true;
    // Bob's stack goes once the server's close has reached it, as the fixture's user's does: a
    // service still ending would be counted by the next test's teardown.
    if (ZelSignalingService *s = Impl(&bob)->service; s != nullptr && Impl(&bob)->xmppServiceHeld) {
        ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
        if (ZelRemoteEntity *r = x->connection.remote) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
    }
    ZelSharedPtrDestruct(&bob);
}

// A user let go right after its call ended: the call's Jingle session goes with the server's
// answer to its end, which may come after the call object is gone, and until then its client
// call and media use the user's client user and SRTP plug-in. The user's end stops the service
// (ending the session) before those go; the service's end then waits for nobody.
TesmoCall gInvited;
bool gHaveInvited = false; // under gHeard.m
void KeepInvitation(TesmoUser *, const ZelSharedPtr *call, const TesmoContact *)
{
    std::lock_guard<std::mutex> lock(gHeard.m);
    gHaveInvited = ZelSharedPtrConstructCopy(&gInvited, call) != nullptr;
}
void OnAnswered(TesmoCall *, TesmoCallInitiatedResult result, const ZelSharedPtr *) { gHeard.Add("answered " + std::to_string(result)); }
void OnCallEnded(TesmoCall *, const ZelSharedPtr *, TesmoCallEndReason reason) { gHeard.Add("ended " + std::to_string(reason)); }

TEST_F(TesmoUserProsody, AUserLetGoRightAfterItsCallEndedEndsTheCallsSessionBeforeItsMedia)
{
    TesmoUser bob;
    ASSERT_NE(TesmoUserConstruct(&bob, &endpoint_, nullptr), nullptr);
    ASSERT_TRUE(TesmoUserSetCA(&bob, nullptr, server->certPath().c_str(), nullptr));
    ASSERT_TRUE(TesmoUserRegisterCallEventListener(&bob, KeepInvitation));
    for (auto [who, id, password] : {std::tuple{&user_, "alice@localhost", "wonderland"}, std::tuple{&bob, "bob@localhost", "builder"}}) {
        ASSERT_TRUE(TesmoUserLogin(who, id, password, "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut, nullptr, nullptr, nullptr));
        ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    }
    std::string bobAddress;
    {
        TesmoUserImpl *b = Impl(&bob);
        ZelMutexLock(&b->serviceMutex);
        ZelSignalingConnection *c = b->service->ops->GetConnection(b->service);
        bobAddress = zeltest::UserIdOf(c);
        ZelMutexUnlock(&b->serviceMutex);
    }
    ASSERT_TRUE(TesmoUserCreateCall(&user_, bobAddress.c_str(), "ring", KeepPlaced));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0"});
    ASSERT_TRUE(gHavePlaced);
    ASSERT_TRUE(zeltest::WaitUntil([] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return gHaveInvited;
    })) << server->log();
    ASSERT_TRUE(TesmoCallAccept(&gInvited, OnAnswered, OnCallEnded));
    // Both sides in the call (bob's answer itself answered).
    ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gPlaced) == TESMO_CALL_Entered; })) << server->log();
    ASSERT_TRUE(zeltest::WaitUntil([] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("answered 0")) == 1;
    })) << server->log();

    // Alice hangs up and her application lets go of the call and the user at once.
    ZelLogCapture log;
    EXPECT_TRUE(TesmoCallHangUp(&gPlaced));
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    ZelSharedPtrDestruct(&user_);
    userUp_ = false;
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; }));
    EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
    EXPECT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gInvited) == TESMO_CALL_Ended; })) << server->log();
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        ZelSharedPtrDestruct(&gInvited);
        gHaveInvited = false;
    }
    ASSERT_TRUE(TesmoUserLogout(&bob));
    EXPECT_TRUE(zeltest::WaitUntil([] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("logout 0")) == 1;
    }));
    gHeard.Take();
    // Bob's answer may never have been answered (alice went first): its request holds bob's
    // stream until its own deadline, which is waited for before bob's service goes.
    if (ZelSignalingService *s = Impl(&bob)->service; s != nullptr && Impl(&bob)->xmppServiceHeld) {
        ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
        if (ZelRemoteEntity *r = x->connection.remote) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
    }
    ZelSharedPtrDestruct(&bob);
}

// A second login while signed in is refused and the session goes on: calls are still made
// over it, the server still has it, and the logout ends it as usual.
TEST_F(TesmoUserProsody, ASecondLoginWhileLoggedInIsRefusedAndTheSessionGoesOn)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    ZelLogCapture log;
    for (const char *scheme : {"xmpp", "wss"})
        EXPECT_FALSE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), scheme, OnLogin, OnLoggedOut,
                                    OnStatus, OnToken, OnProxy));
    EXPECT_EQ(log.Count("refused: the user is logged in already"), 2u);
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedIn);
    EXPECT_TRUE(gHeard.Take().empty());
    ASSERT_TRUE(TesmoUserCreateCall(&user_, "bob@localhost/absent", "hello", KeepPlaced));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"created 0"});
    ASSERT_TRUE(gHavePlaced);
    (void)TesmoCallHangUp(&gPlaced);
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    loggedOut_ = true;
    EXPECT_EQ(log.Count("XMPP Service reference count is not 1"), 0u);
}

// A user that runs out of memory anywhere in its end (its destruction while logged in, or after a
// logout, which leaves the service held until then): the service is stopped all the same,
// without waiting for the reference to it that this very end lets go only afterwards (no
// "reference count is not 1" on the ending thread, no timeout), and nothing of the user is left
// once its service is gone.
TEST_F(TesmoUserProsody, AnEndThatRunsOutOfMemoryAnywhereStopsTheServiceWithoutWaitingAndLeavesNothing)
{
    for (const bool logoutFirst : {false, true}) {
        SCOPED_TRACE(logoutFirst ? "a logout, then the destruction" : "the destruction while logged in");
        std::size_t k = 0;
        const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ++k;
            SCOPED_TRACE("refused request " + std::to_string(k));
            ledger.refuseNone();
            TesmoUser user;
            ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, ledger), nullptr);
            ASSERT_TRUE(TesmoUserSetCA(&user, nullptr, server->certPath().c_str(), nullptr));
            ASSERT_TRUE(TesmoUserLogin(&user, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin,
                                       OnLoggedOut, OnStatus, OnToken, OnProxy));
            ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
            ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
            ZelLogCapture log;
            const auto lines = [&log] {
                std::string all;
                ZelUint level = 0;
                std::string message;
                for (std::size_t i = 0; log.Record(i, &level, &message); ++i) all += std::to_string(level) + " " + message + "\n";
                return all;
            };
            if (logoutFirst) {
                // Logged out first (the service stays held until the end); the end comes once
                // the server's close has reached the transport, as the fixture's does.
                ASSERT_TRUE(TesmoUserLogout(&user));
                ASSERT_TRUE(gHeard.WaitFor(1));
                ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
                ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(Impl(&user)->service) -
                                                                       offsetof(ZelXmppService, iface));
                if (ZelRemoteEntity *r = x->connection.remote; r != nullptr) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
            }
            ledger.refuseNth(k);
            ZelSharedPtrDestruct(&user);
            EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; })) << lines();
            EXPECT_TRUE(zeltest::WaitUntil([&] { return ledger.outstanding() == 0; }));
            EXPECT_EQ(log.Count("Stopping ZelXmppService"), 1u);
            // The ending thread never waits for the service (it would wait for itself); the work
            // thread's stop may see a closing connection let go of it within milliseconds.
            ZelThreadId ending{};
            ASSERT_TRUE(log.ThreadOf("TesmoUserDestruct", &ending));
            EXPECT_EQ(log.CountOn("XMPP Service reference count is not 1", ending), 0u) << lines();
            EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u) << lines();
            gHeard.Take();
        });
        // The stop's ticket and carrier, the job that carries it, and the rest of the end.
        EXPECT_GE(rounds, 3u);
    }
}

// A logout that runs out of memory anywhere between its call and its report (the job, the
// stream's close, the server's answer) still ends: once the call returned true, the user hears
// it is logged out, the service is stopped once at its end, and nothing is left behind.
TEST_F(TesmoUserProsody, ALogoutThatRunsOutOfMemoryAnywhereStillEndsWithItsReportAndLeavesNothing)
{
    std::size_t k = 0, refusedCalls = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ++k;
        SCOPED_TRACE("refused request " + std::to_string(k));
        ledger.refuseNone();
        TesmoUser user;
        ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, ledger), nullptr);
        ASSERT_TRUE(TesmoUserSetCA(&user, nullptr, server->certPath().c_str(), nullptr));
        ASSERT_TRUE(TesmoUserLogin(&user, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin,
                                   OnLoggedOut, OnStatus, OnToken, OnProxy));
        ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
        ZelLogCapture log;
        ledger.refuseNth(k);
        if (!TesmoUserLogout(&user)) {
            // Refused before anything was queued: nothing changed, and a later logout ends.
            ++refusedCalls;
            EXPECT_EQ(TesmoUserGetState(&user), TESMO_USERSTATE_LoggedIn);
            ledger.refuseNone();
            ASSERT_TRUE(TesmoUserLogout(&user));
        }
        ASSERT_TRUE(gHeard.WaitFor(1)) << "no report of the logout\n" << server->log();
        ledger.refuseNone();
        // The server may still be sending after the login: a refusal that lands on the socket
        // thread's reading loses the connection. Lost before the logout's job reached the
        // session, the report is that loss; lost once the session was logging out, the logout's
        // own. Either way it is told once, and without a loss it is the logout's.
        const std::vector<std::string> heard = gHeard.Take();
        const bool lost = log.Count("Transport connection closed") == 1;
        if (!lost || heard != std::vector<std::string>{"logout 1"}) EXPECT_EQ(heard, std::vector<std::string>{"logout 0"});
        EXPECT_EQ(TesmoUserGetState(&user), TESMO_USERSTATE_LoggedOut);
        if (Impl(&user)->service != nullptr && Impl(&user)->xmppServiceHeld) {
            ZelXmppService *x =
                reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(Impl(&user)->service) - offsetof(ZelXmppService, iface));
            if (ZelRemoteEntity *r = x->connection.remote; r != nullptr) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
        }
        ZelSharedPtrDestruct(&user);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; }));
        EXPECT_TRUE(zeltest::WaitUntil([&] { return ledger.outstanding() == 0; }));
        EXPECT_EQ(log.Count("Stopping ZelXmppService"), 1u);
        EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
        gHeard.Take();
    });
    // The call's own job and handle copy, and what the job and the stream's close take.
    EXPECT_GE(rounds, 3u);
    EXPECT_GE(refusedCalls, 1u);
    std::fprintf(stderr, "[logout refusals] %zu refusal points, %zu of them refused the call itself\n", rounds, refusedCalls);
}

// A login started from the report of one that failed (a retry) first stops the failed login's
// service. Without memory to hand that stop to the work thread, the reporting thread stops it
// itself, and never waits there for the service's last holders: that thread's own report is one
// of them. The service goes at the user's end; nothing is left.
ZelLedgerAllocator *gRetryLedger = nullptr;
std::size_t gRetryRefused = 0;
void RetryFromTheReport(TesmoUser *user, TesmoUserLoginResult result, ZelBool secure)
{
    OnLogin(user, result, secure);
    gRetryLedger->refuseNth(gRetryRefused);
    // A password over a plain websocket: the retry stops the held service, then is refused. (An
    // unknown scheme is refused before anything, the held service left alone.)
    const bool started = TesmoUserLogin(user, "alice@localhost", "wonderland", "localhost", 1, "ws", OnLogin, OnLoggedOut, OnStatus,
                                        OnToken, OnProxy);
    gRetryLedger->refuseNone();
    gHeard.Add(started ? "retried" : "retry refused");
}

TEST_F(TesmoUserProsody, ALoginFromAFailedOnesReportWithoutMemoryStopsItsServiceWithoutWaitingForItselfAndLeavesNothing)
{
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ++gRetryRefused;
        SCOPED_TRACE("refused request " + std::to_string(gRetryRefused));
        ledger.refuseNone();
        gRetryLedger = &ledger;
        TesmoUser user;
        ASSERT_NE(TesmoUserConstruct(&user, &endpoint_, ledger), nullptr);
        ASSERT_TRUE(TesmoUserSetCA(&user, nullptr, server->certPath().c_str(), nullptr));
        ZelLogCapture log;
        const auto lines = [&log] {
            std::string all;
            ZelUint level = 0;
            std::string message;
            for (std::size_t i = 0; log.Record(i, &level, &message); ++i) all += std::to_string(level) + " " + message + "\n";
            return all;
        };
        ASSERT_TRUE(TesmoUserLogin(&user, "alice@localhost", "not her password", "localhost", server->c2sPort(), "xmpp", RetryFromTheReport,
                                   OnLoggedOut, OnStatus, OnToken, OnProxy));
        ASSERT_TRUE(gHeard.WaitFor(2)) << server->log();
        const std::vector<std::string> heard = gHeard.Take();
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].rfind("login ", 0), 0u);
        EXPECT_NE(heard[0].rfind("login 0", 0), 0u) << heard[0];
        EXPECT_EQ(heard[1], "retry refused");
        EXPECT_EQ(TesmoUserGetState(&user), TESMO_USERSTATE_LoggedOut);
        ZelSharedPtrDestruct(&user);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; })) << lines();
        EXPECT_TRUE(zeltest::WaitUntil([&] { return ledger.outstanding() == 0; }));
        EXPECT_EQ(log.Count("Stopping ZelXmppService"), 1u);
        ZelThreadId reporting{};
        ASSERT_TRUE(log.ThreadOf("TesmoUserLoginCompletedCallback", &reporting));
        EXPECT_EQ(log.CountOn("XMPP Service reference count is not 1", reporting), 0u) << lines();
        EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u) << lines();
        gHeard.Take();
    });
    // The retry's credentials, the stop's ticket and carrier, its job, and the retry's own host.
    EXPECT_GE(rounds, 4u);
    std::fprintf(stderr, "[retry refusals] %zu refusal points\n", rounds);
    gRetryRefused = 0;
}

// A logout while the server is still answering the login cancels it: the login ends cancelled,
// then the user is logged out, and the server's late answer changes nothing.
TEST_F(TesmoUserProsody, ALogoutRightAfterTheLoginCancelsIt)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(2)) << server->log();
    const std::vector<std::string> heard = gHeard.Take();
    // The login may have completed before the logout ran: then it is a plain logout.
    EXPECT_TRUE(heard == (std::vector<std::string>{"login 9 plain", "logout 0"}) ||
                heard == (std::vector<std::string>{"login 0 secure", "logout 0"}))
        << heard[0] << ", " << heard[1];
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    // The user logs in again.
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    loggedOut_ = true;
}

// Calls to addresses that cannot be a peer are refused at once, and nothing goes to the server;
// a call to a user the server does not have, or to one of a domain it cannot reach, ends, and the
// log names the address and why.
TEST_F(TesmoUserProsody, ACallToNoPeerIsRefusedAndOneToAnUnknownUserEndsSayingWhy)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    zeltest::SharedLog log("all");
    for (const char *address : {"", "not a jid", "@localhost", "bob@", "bob@localhost/", "bob@a@b", "bo<b@localhost", "tab\t@localhost"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(TesmoUserCreateCall(&user_, address, "hello", KeepPlaced));
        EXPECT_FALSE(gHavePlaced);
    }
    EXPECT_EQ(log.Count("cannot be the address of a peer"), 8u);
    EXPECT_EQ(log.Count("session-initiate"), 0u) << "nothing was sent";
    EXPECT_TRUE(gHeard.Take().empty());

    // A user the server does not have, and a user of a domain that does not exist (this server
    // talks to no other domain, and says so in its answer): the server answers each offer with an
    // error, the call ends with the reason that error gives, and a WARNING names the address,
    // what it means and the server's words.
    const struct {
        const char *address;
        TesmoCallEndReason reason;
        const char *why;
    } unknown[] = {{"nobody@localhost", TESMO_CALLENDREASON_ConnectionFailed, "no such peer, or it is not there (serviceUnavailable)"},
                   {"bob@nowhere.invalid", TESMO_CALLENDREASON_MiscError,
                    "the peer or its server refused the call (notAllowed: Communication with remote domains is not enabled)"}};
    for (const auto &peer : unknown) {
        SCOPED_TRACE(peer.address);
        ASSERT_TRUE(TesmoUserCreateCall(&user_, peer.address, "hello", KeepPlaced));
        ASSERT_TRUE(gHavePlaced);
        ASSERT_TRUE(TesmoCallInitiate(&gPlaced, nullptr, OnCallEnded));
        ASSERT_TRUE(gHeard.WaitFor(2)) << gHeard.Text() << server->log();
        EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 0", "ended " + std::to_string(peer.reason)}));
        // After onEnded there is nothing left to hang up, and the program hears so.
        EXPECT_FALSE(TesmoCallHangUp(&gPlaced));
        char refusal[TESMO_ERROR_TEXT_SIZE];
        EXPECT_EQ(TesmoCallGetLastError(&gPlaced, refusal, sizeof refusal), TESMO_ERROR_InvalidState);
        EXPECT_STREQ(refusal, "TesmoCallHangUp refused: the call has ended already");
        const std::vector<zeltest::SharedLog::Record> why = log.Matching(std::string("Call to ") + peer.address);
        ASSERT_EQ(why.size(), 1u);
        EXPECT_EQ(why[0].level, ZEL_LOGLEVEL_WARNING);
        EXPECT_EQ(why[0].message, std::string("Call to ") + peer.address + " refused: " + peer.why);
        std::fprintf(stderr, "[call ends] %s: ended %d; %s\n", peer.address, int(peer.reason), why[0].message.c_str());
        ZelSharedPtrDestruct(&gPlaced);
        gHavePlaced = false;
    }
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    loggedOut_ = true;
}

// A normal call, from the logins to the logouts, as its user reads the log: nothing at WARNING
// or above. (The schema parser's skip of an element its type does not declare is another
// module's line and is left out here.)
TEST_F(TesmoUserProsody, ANormalCallFromLoginToLogoutLogsNoWarning)
{
    zeltest::SharedLog log("warning");
    TesmoUser bob;
    ASSERT_NE(TesmoUserConstruct(&bob, &endpoint_, nullptr), nullptr);
    ASSERT_TRUE(TesmoUserSetCA(&bob, nullptr, server->certPath().c_str(), nullptr));
    ASSERT_TRUE(TesmoUserRegisterCallEventListener(&bob, KeepInvitation));
    for (auto [who, id, password] : {std::tuple{&user_, "alice@localhost", "wonderland"}, std::tuple{&bob, "bob@localhost", "builder"}}) {
        ASSERT_TRUE(TesmoUserLogin(who, id, password, "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut, nullptr, nullptr, nullptr));
        ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    }
    const std::string bobAddress = zeltest::UserFullAddress(&bob);
    ASSERT_TRUE(TesmoUserCreateCall(&user_, bobAddress.c_str(), "ring", KeepPlaced));
    ASSERT_TRUE(gHavePlaced);
    ASSERT_TRUE(TesmoCallInitiate(&gPlaced, OnAnswered, OnCallEnded));
    ASSERT_TRUE(zeltest::WaitUntil([] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return gHaveInvited;
    })) << server->log();
    ASSERT_TRUE(TesmoCallAccept(&gInvited, OnAnswered, OnCallEnded));
    ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gPlaced) == TESMO_CALL_Entered; })) << server->log();
    ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gInvited) == TESMO_CALL_Entered; })) << server->log();
    EXPECT_TRUE(TesmoCallHangUp(&gPlaced));
    EXPECT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gInvited) == TESMO_CALL_Ended; })) << server->log();
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    {
        std::lock_guard<std::mutex> lock(gHeard.m);
        ZelSharedPtrDestruct(&gInvited);
        gHaveInvited = false;
    }
    ASSERT_TRUE(TesmoUserLogout(&bob));
    ASSERT_TRUE(TesmoUserLogout(&user_));
    EXPECT_TRUE(zeltest::WaitUntil([] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("logout 0")) == 2;
    }));
    gHeard.Take();
    loggedOut_ = true;
    if (ZelSignalingService *s = Impl(&bob)->service; s != nullptr && Impl(&bob)->xmppServiceHeld) {
        ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
        if (ZelRemoteEntity *r = x->connection.remote) EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(r));
    }
    ZelSharedPtrDestruct(&bob);
    // The socket engine, the timers, the ICE host sockets' destruction and the signalling
    // transactions complain when a callback, a wait or a step took long: those lines tell how
    // busy the machine was (a sanitized build beside other work), not a fault of the call, and
    // are left out here.
    const auto machineSpeed = [](const std::string &m) {
        const bool took = m.find(" took ") != std::string::npos && m.find(" ms") != std::string::npos;
        return m.find(" elapsed since previous return from socket wait") != std::string::npos ||
               (took && (m.rfind("Socket engine ", 0) == 0 || m.rfind("Timer execution took ", 0) == 0 ||
                         (m.rfind("Destruct of ", 0) == 0 && m.find(" ICE host socket ") != std::string::npos) ||
                         m.rfind("Processing of request ", 0) == 0));
    };
    std::string lines;
    std::size_t slow = 0;
    for (const zeltest::SharedLog::Record &r : log.Matching("")) {
        if (machineSpeed(r.message))
            ++slow;
        else
            lines += r.message + "\n";
    }
    std::fprintf(stderr, "[normal call] %zu records at WARNING or above, %zu of them of a busy machine\n", log.Matching("").size(), slow);
    EXPECT_EQ(lines, "");
}

// The value of an attribute in the first start tag named `tag` in the stanza, in either quotes
// ("" when absent).
std::string AttrOf(const std::string &stanza, const std::string &tag, const std::string &name)
{
    const std::size_t at = stanza.find("<" + tag);
    if (at == std::string::npos) return "";
    const std::string start = stanza.substr(at, stanza.find('>', at) - at);
    for (const char q : {'\'', '"'}) {
        const std::string key = " " + name + "=" + q;
        const std::size_t found = start.find(key);
        if (found != std::string::npos) {
            const std::size_t from = found + key.size();
            return start.substr(from, start.find(q, from) - from);
        }
    }
    return "";
}

// Where the offer's audio content starts (npos when it has none), in either quotes.
std::size_t AudioContentAt(const std::string &offer)
{
    const std::size_t audio = offer.find("media='audio'");
    return audio != std::string::npos ? audio : offer.find("media=\"audio\"");
}

// The raw peer's session-accept of the offer's audio content (at `audio`) with opus and one
// crypto line; `cryptoTail` follows the crypto line's key parameters.
std::string AudioAccept(const zeltest::XmppClient &peer, const std::string &offer, std::size_t audio, const std::string &cryptoTail)
{
    const std::string sid = AttrOf(offer, "jingle", "sid"), from = AttrOf(offer, "iq", "from");
    const std::string content = AttrOf(offer.substr(offer.rfind("<content", audio)), "content", "name");
    return "<iq type='set' id='acc1' to='" + from + "'><jingle xmlns='urn:xmpp:jingle:1' action='session-accept' sid='" + sid +
           "' responder='" + peer.jid() + "'><content creator='initiator' name='" + content +
           "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='111' name='opus' "
           "clockrate='48000' channels='2'/><encryption><crypto tag='1' crypto-suite='AES_256_CM_HMAC_SHA1_80' "
           "key-params='inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLg=='" +
           cryptoTail +
           "/></encryption></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' "
           "pwd='0123456789abcdefghijkl'/></content></jingle></iq>";
}

// A peer that answers our offer with a crypto line this side refuses (one that switches SRTP
// off): the call is not answered but ends at once as an error, the peer gets a session-terminate
// with "security-error", and the log says why at WARNING.
TEST_F(TesmoUserProsody, AnAnswerWithARefusedCryptoLineEndsTheCallAndTellsThePeer)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    zeltest::XmppClient peer(*server, "bob", "builder", "raw");
    ASSERT_TRUE(peer.ready()) << peer.failure() << server->log();
    zeltest::SharedLog log("all");
    ASSERT_TRUE(TesmoUserCreateCall(&user_, peer.jid().c_str(), "ring", KeepPlaced));
    ASSERT_TRUE(gHavePlaced);
    ASSERT_TRUE(TesmoCallInitiate(&gPlaced, OnAnswered, OnCallEnded));
    const auto offer = peer.Receive("session-initiate");
    ASSERT_TRUE(offer.has_value()) << server->log();
    EXPECT_NE(offer->find("crypto-suite="), std::string::npos) << "a call over a secure login offers SRTP";
    const std::string sid = AttrOf(*offer, "jingle", "sid"), from = AttrOf(*offer, "iq", "from");
    ASSERT_FALSE(sid.empty());
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*offer, "iq", "id") + "' to='" + from + "'/>"));
    // The answer takes up the offer's audio content, by its name.
    const std::size_t audio = AudioContentAt(*offer);
    ASSERT_NE(audio, std::string::npos) << *offer;
    const std::string content = AttrOf(offer->substr(offer->rfind("<content", audio)), "content", "name");
    ASSERT_TRUE(peer.Send(AudioAccept(peer, *offer, audio, " session-params='UNENCRYPTED_SRTP'")));
    const auto terminate = peer.Receive("session-terminate");
    ASSERT_TRUE(terminate.has_value()) << gHeard.Text() << server->log();
    EXPECT_EQ(AttrOf(*terminate, "jingle", "sid"), sid);
    EXPECT_NE(terminate->find("<security-error"), std::string::npos) << *terminate;
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*terminate, "iq", "id") + "' to='" + from + "'/>"));
    ASSERT_TRUE(gHeard.WaitFor(2)) << gHeard.Text();
    EXPECT_EQ(gHeard.Take(), (std::vector<std::string>{"created 0", "ended 6"})) << "ended as MiscError, never answered";
    EXPECT_EQ(TesmoCallGetState(&gPlaced), TESMO_CALL_Ended);
    const auto why = log.Matching("Accept refused: no crypto line of content " + content + " is acceptable");
    ASSERT_EQ(why.size(), 1u);
    EXPECT_EQ(why[0].level, ZEL_LOGLEVEL_WARNING);
    EXPECT_EQ(log.Matching("Crypto line 1 refused: it switches SRTP protection off").size(), 1u);
    std::fprintf(stderr, "[refused answer] %s\n[refused answer] peer got: %s\n", why[0].message.c_str(),
                 terminate->substr(terminate->find("<jingle")).c_str());
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    loggedOut_ = true;
}

// A peer that never answers the hang-up holds nothing of a user let go right after it: the
// call's peer goes with the hang-up, so the call and the user end at once, and the user's
// service stops (ending the session) without waiting for the end's own deadline.
TEST_F(TesmoUserProsody, APeerThatNeverAnswersTheHangUpHoldsNoUserLetGoRightAfterIt)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    zeltest::XmppClient peer(*server, "bob", "builder", "raw");
    ASSERT_TRUE(peer.ready()) << peer.failure() << server->log();
    ASSERT_TRUE(TesmoUserCreateCall(&user_, peer.jid().c_str(), "ring", KeepPlaced));
    ASSERT_TRUE(gHavePlaced);
    ASSERT_TRUE(TesmoCallInitiate(&gPlaced, OnAnswered, OnCallEnded));
    const auto offer = peer.Receive("session-initiate");
    ASSERT_TRUE(offer.has_value()) << server->log();
    const std::string sid = AttrOf(*offer, "jingle", "sid"), from = AttrOf(*offer, "iq", "from");
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*offer, "iq", "id") + "' to='" + from + "'/>"));
    const std::size_t audio = AudioContentAt(*offer);
    ASSERT_NE(audio, std::string::npos) << *offer;
    ASSERT_TRUE(peer.Send(AudioAccept(peer, *offer, audio, "")));
    ASSERT_TRUE(peer.Receive("acc1").has_value()) << server->log();
    ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gPlaced) == TESMO_CALL_Entered; })) << gHeard.Text() << server->log();

    // The hang-up reaches the peer, which stays silent; the application lets go at once.
    ZelLogCapture log;
    EXPECT_TRUE(TesmoCallHangUp(&gPlaced));
    ASSERT_TRUE(peer.Receive("session-terminate").has_value()) << server->log();
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    ZelSharedPtrDestruct(&user_);
    userUp_ = false;
    EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("Destructing ZelXmppService") == 1; }));
    EXPECT_EQ(log.Count("the peer is gone"), 0u) << "the user was held until the call's watchdog gave the silent peer up";
    EXPECT_EQ(log.Count("TesmoCallDestruct"), 1u);
    EXPECT_EQ(log.Count("Timeout waiting for XMPP Service ref count"), 0u);
}

// The records of a capture, one a line, for a failure's message.
std::string Lines(const ZelLogCapture &log)
{
    std::string text;
    ZelUint level = 0;
    std::string message;
    for (std::size_t i = 0; log.Record(i, &level, &message); ++i) text += message + "\n";
    return text;
}

// The machine's first IPv4 address off the loopback (where this side gathers its candidates);
// the loopback's when it has none.
std::string MachineAddress()
{
    std::string found = "127.0.0.1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text) != nullptr) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// A port on every address of the machine that takes the peer's media and never answers it:
// every connectivity check sent there goes unanswered until the checks give up.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        if (fd_ >= 0) close(fd_);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The raw peer's answer with its RTP and RTCP candidates on the silent port, at the address of
// the offer's first candidate (one this side's checks can reach).
std::string SilentAccept(const zeltest::XmppClient &peer, const std::string &offer, std::size_t audio, int port)
{
    std::string accept = AudioAccept(peer, offer, audio, "");
    const std::size_t first = offer.find("<candidate", audio);
    const std::string ip = first != std::string::npos ? AttrOf(offer.substr(first), "candidate", "ip") : "127.0.0.1";
    std::string candidates;
    for (int component : {1, 2})
        candidates += "<candidate component='" + std::to_string(component) + "' foundation='1' generation='0' id='s" +
                      std::to_string(component) + "' ip='" + ip + "' network='0' port='" + std::to_string(port) +
                      "' priority='2130706431' protocol='udp' type='host'/>";
    const std::string closed = "pwd='0123456789abcdefghijkl'/>";
    const std::size_t at = accept.find(closed);
    if (at == std::string::npos) return accept;
    return accept.replace(at, closed.size(), "pwd='0123456789abcdefghijkl'>" + candidates + "</transport>");
}

// A call placed by the user to the raw peer, answered with candidates that never answer, and
// Entered; gPlaced holds it.
void EnterSilentCall(zeltest::Prosody &server, TesmoUser *user, zeltest::XmppClient &peer, const SilentPort &port, std::string *sid,
                     std::string *from)
{
    ASSERT_TRUE(peer.ready()) << peer.failure() << server.log();
    ASSERT_NE(port.port(), 0);
    ASSERT_TRUE(TesmoUserCreateCall(user, peer.jid().c_str(), "ring", KeepPlaced));
    ASSERT_TRUE(gHavePlaced);
    ASSERT_TRUE(TesmoCallInitiate(&gPlaced, OnAnswered, OnCallEnded));
    const auto offer = peer.Receive("session-initiate");
    ASSERT_TRUE(offer.has_value()) << server.log();
    *sid = AttrOf(*offer, "jingle", "sid");
    *from = AttrOf(*offer, "iq", "from");
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*offer, "iq", "id") + "' to='" + *from + "'/>"));
    const std::size_t audio = AudioContentAt(*offer);
    ASSERT_NE(audio, std::string::npos) << *offer;
    ASSERT_TRUE(peer.Send(SilentAccept(peer, *offer, audio, port.port())));
    ASSERT_TRUE(peer.Receive("acc1").has_value()) << server.log();
    ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gPlaced) == TESMO_CALL_Entered; })) << gHeard.Text() << server.log();
}

// A call whose peer's candidates never answer, let go with its user while this side's checks still
// run: after the peer's hang-up, or mid-call with the application's logout. The user's end ends
// what its calls still run (the checks, their failure's timer, the media over the user's SRTP
// plug-in): the checks never report a failure after it, and the application's last uninitialise
// does not wait for them to give up.
class TesmoUserSilentPeer : public TesmoUserProsody {
protected:
    void LetGoWhileTheChecksRun(bool peerHangsUp)
    {
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                                   OnStatus, OnToken, OnProxy));
        ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
        zeltest::XmppClient peer(*server, "bob", "builder", "raw");
        SilentPort silent;
        ZelLogCapture log;
        std::string sid, from;
        EnterSilentCall(*server, &user_, peer, silent, &sid, &from);
        if (HasFatalFailure()) return;
        std::vector<std::string> heard{"created 0", "answered 0"};
        if (peerHangsUp) {
            ASSERT_TRUE(peer.Send("<iq type='set' id='end1' to='" + from +
                                  "'><jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='" + sid +
                                  "'><reason><success/></reason></jingle></iq>"));
            ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gPlaced) == TESMO_CALL_Ended; })) << gHeard.Text();
            heard.push_back("ended 5");
        }
        ASSERT_TRUE(TesmoUserLogout(&user_));
        ASSERT_TRUE(zeltest::WaitUntil([] {
            std::lock_guard<std::mutex> lock(gHeard.m);
            return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("logout 0")) == 1;
        })) << gHeard.Text();
        heard.push_back("logout 0");
        EXPECT_EQ(log.Count("Media connectivity failed"), 0u) << "the checks gave up before the test let go";
        ZelSharedPtrDestruct(&gPlaced);
        gHavePlaced = false;
        ZelSharedPtrDestruct(&user_);
        userUp_ = false;
        ZelSharedPtrDestruct(&endpoint_);
        endpointUp_ = false;
        const auto start = std::chrono::steady_clock::now();
        TesmoEndpointUninitialize();
        initialized_ = false;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "[silent peer] the last uninitialise returned after %lld ms\n", static_cast<long long>(took.count()));
        EXPECT_EQ(log.Count("Media connectivity failed"), 0u) << "the checks outlived their user";
        EXPECT_EQ(log.Count("are still alive"), 0u);
        EXPECT_EQ(TesmoClientGetLiveObjectCount_(), 0);
        const std::vector<std::string> got = gHeard.Take();
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), heard.size())), heard);
    }
};

// The raw peer's offer of one audio content with opus, one crypto line and its candidates on the
// silent port at the address given.
std::string SilentOffer(const zeltest::XmppClient &peer, const std::string &to, const std::string &sid, const std::string &ip, int port)
{
    std::string candidates;
    for (int component : {1, 2})
        candidates += "<candidate component='" + std::to_string(component) + "' foundation='1' generation='0' id='s" +
                      std::to_string(component) + "' ip='" + ip + "' network='0' port='" + std::to_string(port) +
                      "' priority='2130706431' protocol='udp' type='host'/>";
    return "<iq type='set' id='ini1' to='" + to + "'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='" + sid +
           "' initiator='" + peer.jid() + "'><content creator='initiator' name='audio' senders='both'>"
           "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='111' name='opus' "
           "clockrate='48000' channels='2'/><encryption><crypto tag='1' crypto-suite='AES_256_CM_HMAC_SHA1_80' "
           "key-params='inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLg=='/></encryption></description>"
           "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='raw1' pwd='0123456789abcdefghijkl'>" +
           candidates + "</transport></content></jingle></iq>";
}

// The hostile caller: it offers candidates that never answer, the user accepts, and the caller
// hangs up before the user's checks give up; the application logs out and lets its user go
// (keeping the call, or letting it go first).
TEST_F(TesmoUserSilentPeer, AHostileCallersCallHungUpBeforeTheChecksGiveUpReachesNothingOfItsUser)
{
    for (const bool keepCall : {false, true}) {
        SCOPED_TRACE(keepCall ? "the call kept past the user" : "the call let go first");
        if (!initialized_) {
            ASSERT_TRUE(TesmoEndpointInitialize());
            initialized_ = true;
            ASSERT_NE(TesmoEndpointConstruct(&endpoint_, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
            endpointUp_ = true;
            ASSERT_NE(TesmoUserConstruct(&user_, &endpoint_, nullptr), nullptr);
            userUp_ = true;
            ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, server->certPath().c_str(), nullptr));
        }
        ASSERT_TRUE(TesmoUserRegisterCallEventListener(&user_, KeepInvitation));
        ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                                   OnStatus, OnToken, OnProxy));
        ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
        ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
        std::string alice;
        {
            TesmoUserImpl *u = Impl(&user_);
            ZelMutexLock(&u->serviceMutex);
            alice = zeltest::UserIdOf(u->service->ops->GetConnection(u->service));
            ZelMutexUnlock(&u->serviceMutex);
        }
        zeltest::XmppClient peer(*server, "bob", "builder", "raw");
        ASSERT_TRUE(peer.ready()) << peer.failure() << server->log();
        SilentPort silent;
        ZelLogCapture log;
        ASSERT_TRUE(peer.Send(SilentOffer(peer, alice, "hostile1", MachineAddress(), silent.port())));
        ASSERT_TRUE(peer.Receive("ini1").has_value()) << server->log();
        ASSERT_TRUE(zeltest::WaitUntil([] {
            std::lock_guard<std::mutex> lock(gHeard.m);
            return gHaveInvited;
        })) << server->log();
        ASSERT_TRUE(TesmoCallAccept(&gInvited, OnAnswered, OnCallEnded));
        const auto accept = peer.Receive("session-accept");
        ASSERT_TRUE(accept.has_value()) << server->log();
        ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*accept, "iq", "id") + "' to='" + alice + "'/>"));
        ASSERT_TRUE(peer.Send("<iq type='set' id='end1' to='" + alice +
                              "'><jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='hostile1'><reason><success/></reason>"
                              "</jingle></iq>"));
        ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gInvited) == TESMO_CALL_Ended; })) << gHeard.Text() << Lines(log);
        ASSERT_TRUE(TesmoUserLogout(&user_));
        ASSERT_TRUE(zeltest::WaitUntil([] {
            std::lock_guard<std::mutex> lock(gHeard.m);
            return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("logout 0")) == 1;
        })) << gHeard.Text();
        EXPECT_EQ(log.Count("Media connectivity failed"), 0u) << "the checks gave up before the test let go";
        TesmoCall kept;
        {
            std::lock_guard<std::mutex> lock(gHeard.m);
            kept = gInvited;
            gHaveInvited = false;
        }
        if (!keepCall) ZelSharedPtrDestruct(&kept);
        ZelSharedPtrDestruct(&user_);
        userUp_ = false;
        // The call's connections stop with its end, the checks among them, not with the record's
        // release (the application may keep the call): their failure never comes.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("connection to") > 0 && log.Count("has been stopped") > 0; }))
            << "the ended call's checks ran on";
        EXPECT_EQ(log.Count("Media connectivity failed"), 0u) << "the checks outlived their call";
        if (keepCall) {
            EXPECT_EQ(TesmoCallGetState(&kept), TESMO_CALL_Ended);
            ZelSharedPtrDestruct(&kept);
        }
        ZelSharedPtrDestruct(&endpoint_);
        endpointUp_ = false;
        TesmoEndpointUninitialize();
        initialized_ = false;
        EXPECT_EQ(log.Count("are still alive"), 0u);
        EXPECT_EQ(TesmoClientGetLiveObjectCount_(), 0);
        gHeard.Take();
    }
}

TEST_F(TesmoUserSilentPeer, ACallHungUpByItsPeerEndsItsChecksWithItsUser) { LetGoWhileTheChecksRun(true); }
TEST_F(TesmoUserSilentPeer, ACallLetGoMidCallAfterALogoutEndsItsChecksWithItsUser) { LetGoWhileTheChecksRun(false); }

TEST_F(TesmoUserProsody, AWrongPasswordFailsTheLogin)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "not-her-password", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    const std::vector<std::string> heard = gHeard.Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].rfind("login 0", 0), 0u) << heard[0];
    EXPECT_EQ(TesmoUserGetState(&user_), TESMO_USERSTATE_LoggedOut);
    EXPECT_EQ(Impl(&user_)->onLoginComplete.load(), nullptr);
}

TEST_F(TesmoUserProsody, AnUntrustedServerFailsTheLogin)
{
    // The system's trust store does not know the test's own certificate.
    TesmoUserImpl *u = Impl(&user_);
    ASSERT_TRUE(TesmoTlsSettingsSetAuthorityList(&u->signalingTlsSettings, ""));
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    // Nothing was ever connected: the connection failed, for the certificate.
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 1 plain"});
    const auto [code, text] = LastError(&user_);
    EXPECT_EQ(code, TESMO_ERROR_CertificateRefused) << text;
    EXPECT_EQ(text, "TesmoUserLogin failed: localhost: the TLS handshake failed: the server's certificate was not accepted");
    std::fprintf(stderr, "[login ends] untrusted server over xmpp: login 1; the program reads %d \"%s\"\n", int(code), text.c_str());
}

// The websocket road: "wss" to the server's HTTPS port, where it serves the websocket under the
// login's path.
TEST_F(TesmoUserProsody, LogsInOverASecureWebsocket)
{
    // A server of its own, serving the websocket at "/ws-xmpp".
    server = std::make_unique<zeltest::Prosody>(std::vector<std::pair<std::string, std::string>>{{"alice", "wonderland"}}, "", "/ws-xmpp");
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, server->certPath().c_str(), nullptr));
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->httpsPort(), "wss", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(gHeard.WaitFor(1));
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
}

// The logout's report holds the last handles: the application lets go of the user and the
// endpoint while the report is still under way on the library's thread, and calls its last
// uninitialise before the report returns. The user and the endpoint then end on a teardown
// thread; the uninitialise waits for that end and stops the transports: once it returns, no
// thread of the library is left (the socket thread that did the TLS handshake above all, whose
// per-thread OpenSSL state would otherwise be left to the process's exit).
zeltest::Gate *gInReport = nullptr, *gLeaveReport = nullptr;
void OnLoggedOutHeld(TesmoUser *, TesmoUserLogoutReason reason)
{
    gHeard.Add("logout " + std::to_string(reason));
    gInReport->Open();
    EXPECT_TRUE(gLeaveReport->Wait());
}

// The process's socket threads, by name.
std::vector<std::string> SocketThreads()
{
    std::vector<std::string> names;
    for (const std::string &name : zeltest::ThreadNames())
        if (name.rfind("Sockets-", 0) == 0) names.push_back(name);
    return names;
}

TEST_F(TesmoUserProsody, TheLastHandlesLetGoInsideAReportEndBeforeTheApplicationsUninitializeReturns)
{
    // The library is up for this test alone: the application's count and the endpoint's.
    ASSERT_EQ(TesmoEndpointGetInitializationCount_(), 2);
    server = std::make_unique<zeltest::Prosody>(std::vector<std::pair<std::string, std::string>>{{"alice", "wonderland"}}, "", "/ws-xmpp");
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_TRUE(TesmoUserSetCA(&user_, nullptr, server->certPath().c_str(), nullptr));
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->httpsPort(), "wss", OnLogin, OnLoggedOutHeld,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    ASSERT_FALSE(SocketThreads().empty());
    zeltest::Gate inReport, leaveReport;
    gInReport = &inReport;
    gLeaveReport = &leaveReport;
    ASSERT_TRUE(TesmoUserLogout(&user_));
    ASSERT_TRUE(inReport.Wait());
    // Inside the report: the application's handles go, the report's strong one stays.
    TearDownUser();
    ZelSharedPtrDestruct(&endpoint_);
    endpointUp_ = false;
    EXPECT_EQ(TesmoClientGetLiveObjectCount_(), 1) << "the endpoint lives on through the user the report holds";
    std::atomic<pid_t> uninitializing{0};
    ZelInt liveAfter = -1;
    std::vector<std::string> leftAfter;
    std::thread application([&] {
        uninitializing = gettid();
        TesmoEndpointUninitialize();
        liveAfter = TesmoClientGetLiveObjectCount_();
        leftAfter = SocketThreads();
    });
    initialized_ = false;
    // The report returns once the uninitialise has gone to sleep in its wait for the ends (or
    // has returned, which is the fault this looks for).
    ASSERT_TRUE(zeltest::WaitUntil([&] { return uninitializing.load() != 0; }));
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        const char state = zeltest::ThreadState(uninitializing.load());
        return state == 'S' || state == '\0';
    }));
    leaveReport.Open();
    application.join();
    EXPECT_EQ(gHeard.Take(), std::vector<std::string>{"logout 0"});
    EXPECT_EQ(liveAfter, 0) << "the uninitialise returned before the endpoint ended";
    EXPECT_EQ(leftAfter, std::vector<std::string>{}) << "socket threads outlived the library";
    gInReport = gLeaveReport = nullptr;
}

// The answer the raw peer got to its request of that id: "result", the stanza condition and the
// Jingle one ("unexpected-request out-of-order"), or "no answer".
std::string AnswerTo(zeltest::XmppClient &peer, const std::string &id, std::chrono::milliseconds patience = std::chrono::seconds(4))
{
    auto answer = peer.Receive("id='" + id + "'", patience);
    if (!answer) answer = peer.Receive("id=\"" + id + "\"", std::chrono::milliseconds(10));
    if (!answer) return "no answer";
    if (AttrOf(*answer, "iq", "type") == "result") return "result";
    std::string said;
    for (const char *c : {"bad-request", "unexpected-request", "item-not-found", "feature-not-implemented", "not-acceptable", "conflict",
                          "out-of-order", "unknown-session", "tie-break", "unsupported-info", "internal-server-error"})
        if (answer->find(std::string("<") + c) != std::string::npos) said += (said.empty() ? "" : " ") + std::string(c);
    return said.empty() ? "error " + *answer : said;
}

// Acknowledges every request of the user's that the peer has been sent by now (the content
// updates the call sends after its answer), and hands them back in order.
std::vector<std::string> AckUpdates(zeltest::XmppClient &peer, const std::string &from, std::chrono::milliseconds patience)
{
    std::vector<std::string> updates;
    while (auto update = peer.Receive("type='set'", patience)) {
        updates.push_back(*update);
        (void)peer.Send("<iq type='result' id='" + AttrOf(*update, "iq", "id") + "' to='" + from + "'/>");
        patience = std::chrono::milliseconds(500);
    }
    return updates;
}

// A call of the user's to the raw peer, answered with audio alone and Entered; gPlaced holds it.
// With `camera`, the call sends that camera (and shows the peer's in `renderer`).
void EnterAudioCall(zeltest::Prosody &server, TesmoUser *user, zeltest::XmppClient &peer, std::string *sid, std::string *from,
                    std::string *offered, const TesmoLocalCamera *camera = nullptr, const TesmoLocalRenderer *renderer = nullptr)
{
    ASSERT_TRUE(peer.ready()) << peer.failure() << server.log();
    ASSERT_TRUE(TesmoUserCreateCall(user, peer.jid().c_str(), "ring", KeepPlaced));
    ASSERT_TRUE(gHavePlaced);
    if (camera != nullptr) TesmoCallAddLocalCamera_(&gPlaced, camera);
    if (renderer != nullptr) TesmoCallAddLocalRenderer_(&gPlaced, renderer);
    ASSERT_TRUE(TesmoCallInitiate(&gPlaced, OnAnswered, OnCallEnded));
    const auto offer = peer.Receive("session-initiate");
    ASSERT_TRUE(offer.has_value()) << server.log();
    *offered = *offer;
    *sid = AttrOf(*offer, "jingle", "sid");
    *from = AttrOf(*offer, "iq", "from");
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*offer, "iq", "id") + "' to='" + *from + "'/>"));
    const std::size_t audio = AudioContentAt(*offer);
    ASSERT_NE(audio, std::string::npos) << *offer;
    ASSERT_TRUE(peer.Send(AudioAccept(peer, *offer, audio, "")));
    ASSERT_EQ(AnswerTo(peer, "acc1"), "result") << server.log();
    ASSERT_TRUE(zeltest::WaitUntil([] { return TesmoCallGetState(&gPlaced) == TESMO_CALL_Entered; })) << gHeard.Text();
}

// The user hangs up the placed call, the raw peer acknowledges its terminate, and the user logs
// out (its report heard).
void HangUpForTheRawPeerAndLogOut(zeltest::Prosody &server, TesmoUser *user, zeltest::XmppClient &peer, const std::string &from)
{
    EXPECT_TRUE(TesmoCallHangUp(&gPlaced));
    const auto terminate = peer.Receive("session-terminate");
    ASSERT_TRUE(terminate.has_value()) << server.log();
    ASSERT_TRUE(peer.Send("<iq type='result' id='" + AttrOf(*terminate, "iq", "id") + "' to='" + from + "'/>"));
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
    ASSERT_TRUE(TesmoUserLogout(user));
    ASSERT_TRUE(zeltest::WaitUntil([] {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return std::count(gHeard.events.begin(), gHeard.events.end(), std::string("logout 0")) == 1;
    })) << gHeard.Text();
}

// The offer's content of that media's name ("" when it has none).
std::string ContentNameOf(const std::string &offer, const char *media)
{
    std::size_t at = offer.find(std::string("media='") + media + "'");
    if (at == std::string::npos) at = offer.find(std::string("media=\"") + media + "\"");
    if (at == std::string::npos) return "";
    return AttrOf(offer.substr(offer.rfind("<content", at)), "content", "name");
}

std::string JingleSet(const std::string &id, const std::string &to, const std::string &action, const std::string &sid, const std::string &body)
{
    return "<iq type='set' id='" + id + "' to='" + to + "'><jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' sid='" + sid + "'>" +
           body + "</jingle></iq>";
}

std::string VideoSource(const std::string &name, const std::string &ssrc)
{
    return "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='" + name + "' cname='bob' content='interactive video'><ssrc id='" +
           ssrc + "'/></source>";
}

// A peer's Jingle actions that do not fit the call, each sent into an answered call: every one is
// answered (out of turn "unexpected-request" with out-of-order, a wrong content or source
// "bad-request"), none changes the call, and the call goes on to its hang-up. The peer's
// XEP-0166 removal of the video content is answered and takes the content away for good: no
// update of the user's names it again.
TEST_F(TesmoUserProsody, APeersHostileJingleActionsAreAnsweredAndLeaveTheCallGoing)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    zeltest::XmppClient peer(*server, "bob", "builder", "raw");
    std::string sid, from, offer;
    EnterAudioCall(*server, &user_, peer, &sid, &from, &offer);
    if (HasFatalFailure()) return;
    (void)AckUpdates(peer, from, std::chrono::seconds(1));
    const std::string audio = ContentNameOf(offer, "audio"), video = ContentNameOf(offer, "video");
    ASSERT_FALSE(video.empty()) << offer;

    const std::string rtp = "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>";
    const std::string ice = "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/>";
    const struct {
        const char *what;
        const char *action;
        std::string body;
        const char *answer;
    } kCases[] = {
        {"content-accept describing a video source, no update pending", "content-accept",
         "<content creator='initiator' name='" + video + "'>" + rtp + VideoSource("bob-cam", "4242") + "</description>" + ice + "</content>",
         "unexpected-request out-of-order"},
        {"content-modify of an unknown content", "content-modify",
         "<content creator='initiator' name='ghost'>" + rtp + VideoSource("bob-cam", "4242") + "</description>" + ice + "</content>", "bad-request"},
        {"content-remove of an unknown content", "content-remove", "<content creator='initiator' name='ghost'/>", "bad-request"},
        {"content-modify under the responder of the initiator's content", "content-modify",
         "<content creator='responder' name='" + audio + "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>" + ice + "</content>",
         "bad-request"},
        {"content-add with one source twice", "content-add",
         "<content creator='responder' name='bobvideo'>" + rtp + VideoSource("bob-cam", "4242") + VideoSource("bob-cam", "4242") + "</description>" +
             ice + "</content>",
         "bad-request"},
        {"content-add naming one content twice", "content-add",
         "<content creator='responder' name='twice'>" + rtp + "</description>" + ice + "</content><content creator='responder' name='twice'>" +
             rtp + "</description>" + ice + "</content>",
         "bad-request"},
        {"content-add of a content with no description", "content-add", "<content creator='responder' name='bare'/>", "bad-request"},
        {"session-accept a second time", "session-accept", "", "unexpected-request out-of-order"},
        {"session-initiate a second time", "session-initiate", "", "unexpected-request out-of-order"},
        {"content-reject with no update pending", "content-reject", "<content creator='initiator' name='" + audio + "'/>",
         "unexpected-request out-of-order"},
        {"transport-accept with no transport replaced", "transport-accept", "", "unexpected-request out-of-order"},
        {"transport-reject with no transport replaced", "transport-reject", "", "unexpected-request out-of-order"},
        {"content-remove of the video content (XEP-0166's form)", "content-remove", "<content creator='initiator' name='" + video + "'/>", "result"},
        {"content-add whose creator is neither party", "content-add", "<content creator='nobody' name='x'>" + rtp + "</description>" + ice + "</content>",
         "bad-request"},
        {"session-terminate whose reason has no condition (unreadable)", "session-terminate", "<reason><text>bye</text></reason>", "bad-request"},
        {"content-modify of a content with no name", "content-modify", "<content creator='initiator'>" + rtp + "</description>" + ice + "</content>",
         "bad-request"},
        {"content-modify of the removed video content", "content-modify",
         "<content creator='initiator' name='" + video + "'>" + rtp + "</description>" + ice + "</content>", "bad-request"},
    };
    int n = 0;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string id = "h" + std::to_string(n++);
        ASSERT_TRUE(peer.Send(JingleSet(id, from, c.action, sid, c.body)));
        const std::string answer = AnswerTo(peer, id);
        EXPECT_EQ(answer, c.answer);
        std::fprintf(stderr, "[hostile] %-62s %s\n", c.what, answer.c_str());
        const std::vector<std::string> sent = AckUpdates(peer, from, std::chrono::milliseconds(300));
        EXPECT_EQ(sent, std::vector<std::string>{}) << "nothing the peer sent was acted on";
        EXPECT_EQ(TesmoCallGetState(&gPlaced), TESMO_CALL_Entered) << gHeard.Text();
    }
    // The next update of the user's (its answer to a content the peer adds) no longer holds the
    // removed content.
    ASSERT_TRUE(peer.Send(JingleSet("add1", from, "content-add", sid,
                                    "<content creator='responder' name='" + audio + "x'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                                    "media='audio'>" + VideoSource("bob-mic", "4343") + "</description>" + ice + "</content>")));
    EXPECT_EQ(AnswerTo(peer, "add1"), "result");
    for (const std::string &update : AckUpdates(peer, from, std::chrono::seconds(1))) {
        EXPECT_EQ(update.find("name='" + video + "'"), std::string::npos) << update;
        EXPECT_EQ(update.find("media='video'"), std::string::npos) << update;
    }
    EXPECT_EQ(TesmoCallGetState(&gPlaced), TESMO_CALL_Entered) << gHeard.Text();
    HangUpForTheRawPeerAndLogOut(*server, &user_, peer, from);
    if (HasFatalFailure()) return;
    loggedOut_ = true;
}

// A call that sends a camera: its update after the answer waits for the peer's content-accept,
// and the peer answers it describing a video source of its own, once for each action the user
// sent (as a peer of this system does; the first is the update's answer, the others change
// nothing), then once more, out of turn: that one is refused, and the call goes on.
TEST_F(TesmoUserProsody, APeersContentAcceptDescribingAVideoSourceLeavesTheCallGoing)
{
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    tesmo_call_devices::VideoDevices devices(&endpoint_);
    zeltest::XmppClient peer(*server, "bob", "builder", "raw");
    std::string sid, from, offer;
    EnterAudioCall(*server, &user_, peer, &sid, &from, &offer, &devices.camera, &devices.renderer);
    if (HasFatalFailure()) return;
    const std::vector<std::string> updates = AckUpdates(peer, from, std::chrono::seconds(2));
    for (const auto &u : updates) std::fprintf(stderr, "[accept] the user sent %s\n", AttrOf(u, "jingle", "action").c_str());
    const std::string video = ContentNameOf(offer, "video");
    const std::string body = "<content creator='initiator' name='" + (video.empty() ? std::string("video") : video) +
                             "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>" + VideoSource("bob-cam", "4242") +
                             "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>";
    for (std::size_t k = 0; k <= updates.size(); ++k) {
        const std::string id = "ca" + std::to_string(k + 1);
        ASSERT_TRUE(peer.Send(JingleSet(id, from, "content-accept", sid, body)));
        const std::string answer = AnswerTo(peer, id);
        std::fprintf(stderr, "[accept] content-accept %s: %s\n", id.c_str(), answer.c_str());
        EXPECT_EQ(answer, k < updates.size() ? "result" : "unexpected-request out-of-order");
        (void)AckUpdates(peer, from, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(TesmoCallGetState(&gPlaced), TESMO_CALL_Entered) << gHeard.Text();
    HangUpForTheRawPeerAndLogOut(*server, &user_, peer, from);
    if (HasFatalFailure()) return;
    loggedOut_ = true;
}

// The XMPP server dies in the middle of an answered call (killed): the user is logged out as its
// connection is lost, and the call, whose media needs no server, is left to end by itself. A
// hang-up then cannot reach the peer: it ends the call here, says so, and is reported like any
// end. Left alone, the call ends by itself, whether or not its server is there: the raw peer
// names an ICE transport but never gives a candidate, so its media fails once the wait for its
// trickled candidates ends (ConnectionFailed), and at the latest nothing came from the peer for
// the call's watchdog period (ConnectionLost).
class TesmoUserServerKilled : public TesmoUserProsody, public ::testing::WithParamInterface<bool> {};

TEST_P(TesmoUserServerKilled, ACallWhoseServerDiesEndsAtTheHangUpOrWhenNothingComes)
{
    const bool hangUp = GetParam();
    ASSERT_TRUE(TesmoUserLogin(&user_, "alice@localhost", "wonderland", "localhost", server->c2sPort(), "xmpp", OnLogin, OnLoggedOut,
                               OnStatus, OnToken, OnProxy));
    ASSERT_TRUE(gHeard.WaitFor(1)) << server->log();
    ASSERT_EQ(gHeard.Take(), std::vector<std::string>{"login 0 secure"}) << server->log();
    zeltest::XmppClient peer(*server, "bob", "builder", "raw");
    std::string sid, from, offer;
    EnterAudioCall(*server, &user_, peer, &sid, &from, &offer);
    if (HasFatalFailure()) return;
    const auto entered = std::chrono::steady_clock::now();
    ZelLogCapture log;
    ASSERT_GT(server->pid(), 0);
    ASSERT_EQ(kill(server->pid(), SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    auto heard = [](const std::string &prefix) {
        std::lock_guard<std::mutex> lock(gHeard.m);
        return std::any_of(gHeard.events.begin(), gHeard.events.end(), [&](const std::string &e) { return e.rfind(prefix, 0) == 0; });
    };
    ASSERT_TRUE(zeltest::WaitUntil([&] { return heard("logout "); })) << gHeard.Text();
    EXPECT_EQ(TesmoCallGetState(&gPlaced), TESMO_CALL_Entered) << "the media needs no server";
    auto since = [](std::chrono::steady_clock::time_point t) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
    };
    if (hangUp) {
        EXPECT_TRUE(TesmoCallHangUp(&gPlaced)) << "the hang-up ends the call here";
        EXPECT_TRUE(zeltest::WaitUntil([&] { return heard("ended "); })) << gHeard.Text();
        std::fprintf(stderr, "[server killed] hang-up: the call ended %lld ms after the kill\n", since(killed));
        EXPECT_EQ(log.Count("Hang-up not delivered to the peer: the call ends here"), 1u);
    } else {
        // The watchdog's period after the last thing the peer sent (its answer), and a margin.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!heard("ended ") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(heard("ended ")) << gHeard.Text();
        std::fprintf(stderr, "[server killed] left alone: the call ended %lld ms after the kill, %lld ms after it was entered\n",
                     since(killed), since(entered));
        EXPECT_TRUE(heard("ended " + std::to_string(TESMO_CALLENDREASON_ConnectionFailed)) ||
                    heard("ended " + std::to_string(TESMO_CALLENDREASON_ConnectionLost)))
            << gHeard.Text();
    }
    EXPECT_EQ(TesmoCallGetState(&gPlaced), TESMO_CALL_Ended);
    ZelSharedPtrDestruct(&gPlaced);
    gHavePlaced = false;
}

INSTANTIATE_TEST_SUITE_P(HangUpOrNot, TesmoUserServerKilled, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "HungUp" : "LeftAlone"; });

} // namespace tesmo_login_test

// An uninitialise that must wait for objects the program still holds names each of them in its
// log record, kind and name (or address), so that the program finds the handle it forgot.
TEST(TesmoEndpointEnd, AnUninitializeThatMustWaitNamesEveryObjectStillHeld)
{
    ASSERT_TRUE(TesmoEndpointInitialize());
    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    const std::string id = ZelStringCStr(TesmoEndpointGetId(&endpoint));
    TesmoUser user;
    ASSERT_NE(TesmoUserConstruct(&user, &endpoint, nullptr), nullptr);
    char address[32];
    std::snprintf(address, sizeof address, "%p", ZelSharedPtrGet(&user));
    // The endpoint's handle goes; the user, still held, holds it.
    ZelSharedPtrDestruct(&endpoint);
    TesmoEndpointSetUninitializeWaitLimit_(100 * 1000000LL);
    std::vector<zeltest::SharedLog::Record> lines;
    {
        zeltest::SharedLog log("+error@TesmoClient");
        TesmoEndpointUninitialize();
        lines = log.Matching("TesmoEndpointUninitialize: ");
    }
    TesmoEndpointSetUninitializeWaitLimit_(0);
    ZelSharedPtrDestruct(&user);
    ASSERT_EQ(lines.size(), 1u);
    const std::string &said = lines[0].message;
    std::fprintf(stderr, "[held] %s\n", said.c_str());
    EXPECT_NE(said.find("still held: "), std::string::npos) << said;
    EXPECT_NE(said.find("Endpoint \"" + id + "\""), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("User ") + address), std::string::npos) << said;
}
