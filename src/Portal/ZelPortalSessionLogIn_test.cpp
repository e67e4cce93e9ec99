// The portal log-in against the fake portal (tests/portal/fake_portal.py, plain and TLS) and the
// fake conference manager (tests/conference/epmp_manager.py): the conference-manager address
// splits, the scheme, credential, redirect and TLS ladder of "logIn", and the whole log-in up to a
// running endpoint client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ConferenceServer/EpClient/ZelCsEpClient.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionLogIn.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Transport/ZelTransport.h"
#include "Web/ZelWeb.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "cstls/ZelCsTlsPeers.h"

namespace portallogin {

using namespace std::chrono_literals;

// Bounds the peers' start and each read of their output: both end at once on a machine that is
// not starved; the bound only ends a test whose peer is gone.
constexpr std::chrono::milliseconds kPeerPatience = std::chrono::seconds(120);

const std::string kScript = std::string(ZEL_PORTAL_PEERS) + "/fake_portal.py";
const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kUserNs = ZELPORTALUSERPROTOCOL_NAMESPACE;

std::string Json(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Envelope(const std::string &body)
{
    return "<soapenv:Envelope xmlns:soapenv=\"" + kSoapNs + "\" xmlns:u=\"" + kUserNs + "\"><soapenv:Body>" + body +
           "</soapenv:Body></soapenv:Envelope>";
}

std::string LogInAnswer(const std::string &tmAddress)
{
    return Envelope("<u:LogInResponse><u:pak>p-secret</u:pak><u:tmaddress>" + tmAddress +
                    "</u:tmaddress><u:loctag>floor-2</u:loctag></u:LogInResponse>");
}

std::string Header(const std::string &record, const std::string &name)
{
    const std::string key = "[\"" + name + "\", \"";
    const std::size_t at = record.find(key);
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + key.size();
    return record.substr(start, record.find('"', start) - start);
}

// The header names of a fake portal record, in order.
std::vector<std::string> HeaderNames(const std::string &record)
{
    std::vector<std::string> names;
    for (std::size_t at = record.find("[\""); at != std::string::npos; at = record.find("[\"", at + 2)) {
        const std::size_t end = record.find('"', at + 2);
        names.push_back(record.substr(at + 2, end - at - 2));
    }
    return names;
}

struct Portal {
    std::unique_ptr<zeltest::PeerProcess> peer;
    explicit Portal(std::initializer_list<std::string> args = {}) : peer(std::make_unique<zeltest::PeerProcess>(kScript.c_str(), args, kPeerPatience)) {}
    int port() const { return peer->port(); }
    void Answer(int status, const std::string &body, const std::string &location = "")
    {
        const std::string headers = location.empty() ? "[]" : "[[\"Location\", " + Json(location) + "]]";
        ASSERT_TRUE(peer->Write("{\"status\": " + std::to_string(status) + ", \"body\": " + Json(body) +
                                ", \"headers\": " + headers + "}\n"));
    }
    std::string Record() { return peer->ReadUntil("{", kPeerPatience).value_or(""); }
};

class PortalLogIn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
        ASSERT_TRUE(bed_.Start());
        tlsUp_ = ZelCsTlsTransportConstruct(&tls_, nullptr, bed_.transport(), nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(tlsUp_);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.transport()));
        tcp_ = true;
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelCsTlsTransportGetTransport(&tls_)));
        tlsRegistered_ = true;
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        tmUp_ = true;
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        if (s_ != nullptr) ZelPortalSessionRelease(&s_);
        if (parameterUp_) ZelTransportAddressDestruct(&parameter_);
        if (tmUp_) ZelTimerManagerDestruct(&tm_);
        if (tlsRegistered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), ZelCsTlsTransportGetTransport(&tls_));
        if (tcp_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.transport());
        if (tlsUp_) ZelCsTlsTransportDestruct(&tls_);
    }
    // A session whose log-in command set host, port and credentials; TLS trusts `ca` when given.
    void Build(int port, const char *scheme, const std::string &ca = "", ZelInt gatewayMode = 0)
    {
        if (!ca.empty()) {
            ASSERT_NE(ZelTransportAddressConstruct(&parameter_, ZelCsTlsTransportGetTransport(&tls_)), nullptr);
            parameterUp_ = true;
            ZelString list;
            ZelStringConstructCStr(&list, ca.c_str(), ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&parameter_, nullptr, nullptr, nullptr, &list, nullptr, false, true));
            ZelStringDestruct(&list);
        }
        ASSERT_NE(ZelPortalSessionConstruct(&s_, &tm_, parameterUp_ ? &parameter_ : nullptr, gatewayMode, nullptr, "endpointId:ep1", &results_,
                                            ZelAllocatorGetDefault()),
                  nullptr);
        ZelPortalSessionSetLogInResultCallback(&s_, [](ZelPortalSession *, ZelInt result, void *data) {
            static_cast<Results *>(data)->Add(result);
        });
        ASSERT_TRUE(ZelPortalSessionSetUrlScheme_(&s_, scheme));
        ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, true);
        // Only the copy of the log-in values: the log-in itself runs on the test's thread.
        ZelPortalSessionRequests r = {};
        r.logIn = [](ZelPortalSession *, ZelString *, void *data) {
            static_cast<zeltest::Counter *>(data)->Add();
            return 200;
        };
        r.data = &copied_;
        ZelPortalSessionSetRequests_(&s_, &r);
        ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_LogIn, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&c->payload.logIn.portalHost, "127.0.0.1");
        c->payload.logIn.portalPort = port;
        ZelStringAssignCStr(&c->payload.logIn.userName, "abc");
        ZelStringAssignCStr(&c->payload.logIn.password, "");
        ASSERT_TRUE(PostPortalCmd_(s_, c));
        ASSERT_TRUE(copied_.WaitFor(++builds_));
    }
    std::string ServiceUrl(ZelInt *port = nullptr)
    {
        ZelString url, version;
        ZelStringConstructDefault(&url, ZelAllocatorGetDefault());
        ZelStringConstructDefault(&version, ZelAllocatorGetDefault());
        ZelSizeT features = 0;
        ZelInt p = 0;
        EXPECT_TRUE(ZelPortalSessionCopyLogInResult_(&s_, &url, &version, &features, &p));
        if (port != nullptr) *port = p;
        std::string text = ZelStringCStr(&url);
        ZelStringDestruct(&url);
        ZelStringDestruct(&version);
        return text;
    }

    struct Results {
        std::mutex mutex;
        std::vector<ZelInt> codes;
        void Add(ZelInt c)
        {
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(c);
        }
        std::vector<ZelInt> Get()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return codes;
        }
    };

    zeltest::TcpTestBed bed_;
    ZelCsTlsTransport tls_{};
    bool tlsUp_ = false, tcp_ = false, tlsRegistered_ = false, tmUp_ = false, parameterUp_ = false;
    ZelTimerManager tm_{};
    ZelTransportAddress parameter_{};
    ZelPortalSession s_ = nullptr;
    zeltest::Counter copied_;
    int builds_ = 0;
    Results results_;
};

// The log-in on a thread of the test while the endpoint client's threads call back.
class ThreadsPortalLogIn : public PortalLogIn {};

TEST_F(PortalLogIn, ConferenceManagerAddressSplits)
{
    Build(1, "");
    const std::string longText = "tmL@" + std::string(300, 'h');
    const struct Case {
        const char *name;
        std::string text;
        const char *id, *address;
        bool tls;
    } cases[] = {
        {"id, address, TLS", "tm17@host:17100;transport=TLS", "tm17", "host:17100", true},
        {"no id keeps the id and the TLS flag", "host:17100", "tm17", "host:17100", true},
        {"TLS in the first item", "id@host:1;transport=TLS&x=1", "id", "host:1", true},
        {"cut at 255 characters", longText, "tmL", nullptr, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZelPortalSessionTakeTmAddress_(&s_, k.text.c_str());
        EXPECT_STREQ(ZelStringCStr(ZelPortalSessionGetTmId(&s_)), k.id);
        if (k.address != nullptr) {
            EXPECT_STREQ(ZelStringCStr(ZelPortalSessionGetTmAddress(&s_)), k.address);
        } else {
            EXPECT_EQ(ZelStringLength(ZelPortalSessionGetTmAddress(&s_)), 255u - 4u);
        }
        EXPECT_EQ(ZelPortalSessionGetTmTls(&s_) != 0, k.tls);
    }
    // Only the first item of the parameters counts (a fresh session: the flag starts clear).
    ZelPortalSessionRelease(&s_);
    Build(1, "");
    ZelPortalSessionTakeTmAddress_(&s_, "id@host:1;x=1&transport=TLS");
    EXPECT_FALSE(ZelPortalSessionGetTmTls(&s_));
}

TEST_F(PortalLogIn, CredentialsFollowTheChallengeAndRedirectsMoveTheServiceUrl)
{
    Portal portal;
    ASSERT_GT(portal.port(), 0);
    Build(portal.port(), "");
    // 401, then the same request with credentials.
    portal.Answer(401, "");
    portal.Answer(200, LogInAnswer("tm1@10.0.0.1:17100"));
    EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 200);
    const std::string first = portal.Record(), second = portal.Record();
    EXPECT_EQ(Header(first, "Authorization"), "(none)");
    EXPECT_EQ(Header(second, "Authorization"), "Basic YWJjOg==");
    EXPECT_EQ(HeaderNames(second),
              (std::vector<std::string>{"Host", "Content-Length", "User-Agent", "SOAPAction", "Authorization"}));
    EXPECT_EQ(Header(second, "SOAPAction"), "logIn");
    EXPECT_EQ(Header(second, "Content-Type"), "(none)");
    EXPECT_NE(second.find("\"line\": \"POST /services/v1_1/TesmoPortalUserService HTTP/1.1\""), std::string::npos) << second;
    EXPECT_NE(second.find("<LogInRequest xmlns="), std::string::npos) << second;
    EXPECT_STREQ(ZelStringCStr(ZelPortalSessionGetTmId(&s_)), "tm1");
    EXPECT_EQ(ServiceUrl(), "http://127.0.0.1/services/v1_1/TesmoPortalUserService");

    // A second 401 ends it.
    portal.Answer(401, "");
    portal.Answer(401, "");
    {
        ZelLogCapture log("all");
        EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 1006);
        EXPECT_EQ(log.Count("Login failed, result code 401"), 1u);
        EXPECT_EQ(log.Count("p-secret"), 0u);
    }
    (void)portal.Record();
    (void)portal.Record();

    // A redirect: the Location is the service URL from now on; the request goes again to the
    // portal's address.
    const std::string moved = "http://127.0.0.1:" + std::to_string(portal.port()) + "/services/moved";
    portal.Answer(302, "", moved);
    portal.Answer(200, LogInAnswer("tm2@10.0.0.2:17100"));
    EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 200);
    EXPECT_EQ(ServiceUrl(), moved);
    (void)portal.Record();
    EXPECT_EQ(Header(portal.Record(), "Authorization"), "Basic YWJjOg==");
    EXPECT_STREQ(ZelStringCStr(ZelPortalSessionGetTmId(&s_)), "tm2");
    // Without Location: 1004.
    portal.Answer(302, "");
    {
        ZelLogCapture log("all");
        EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 1004);
        EXPECT_EQ(log.Count("Login failed, result code 302"), 1u);
    }
    (void)portal.Record();
    // An unreadable answer: 1004 and its body in the failure text.
    portal.Answer(200, "no envelope here");
    ZelString failure;
    ZelStringConstructDefault(&failure, ZelAllocatorGetDefault());
    EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, &failure), 1004);
    EXPECT_STREQ(ZelStringCStr(&failure), "no envelope here");
    ZelStringDestruct(&failure);
    (void)portal.Record();
}

// A portal that asks for Basic credentials until it gets them, and one that never takes any:
// the first try goes without Authorization, the resend carries the user's; a second 401 ends
// the log-in with 1006.
TEST_F(PortalLogIn, BasicAuthorisationModesOfThePortal)
{
    const struct Case {
        const char *mode;
        ZelInt result;
        int requests;
    } cases[] = {{"until-credentials", 200, 2}, {"always", 1006, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        Portal portal({"--auth", k.mode, "--stateful"});
        ASSERT_GT(portal.port(), 0);
        if (s_ != nullptr) ZelPortalSessionRelease(&s_);
        Build(portal.port(), "");
        EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), k.result);
        std::vector<std::string> authorisations;
        for (int i = 0; i < k.requests; ++i) {
            const std::string record = portal.Record();
            EXPECT_NE(record.find("\"operation\": \"LogInRequest\""), std::string::npos) << record;
            EXPECT_NE(record.find("\"actionMismatch\": false"), std::string::npos) << record;
            authorisations.push_back(Header(record, "Authorization"));
        }
        EXPECT_EQ(authorisations, (std::vector<std::string>{"(none)", "Basic YWJjOg=="}));
    }
}

// Whether this process may listen on 127.0.0.1:443 (root, and the port free).
bool CanListenOn443()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Without a TLS port set, the scheme-less log-in moves to the portal's port 443.
TEST_F(PortalLogIn, SchemeLessLogInMovesToPort443ByDefault)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "openssl (Debian package openssl)");
    ZEL_REQUIRE_PEER(CanListenOn443(), "root and a free 127.0.0.1:443");
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    Portal plain;
    Portal secure({"--cert", pki.leafPem, "--key", pki.leafKey, "--port", "443"});
    ASSERT_GT(plain.port(), 0);
    ZEL_REQUIRE_PEER(secure.port() == 443, "a free 127.0.0.1:443");
    Build(plain.port(), "", pki.caPem);
    ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, false);
    plain.Answer(503, "");
    secure.Answer(200, LogInAnswer("tm4@10.0.0.4:17100;transport=TLS"));
    EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 200);
    EXPECT_EQ(Header(plain.Record(), "Authorization"), "(none)");
    EXPECT_EQ(Header(secure.Record(), "Authorization"), "Basic YWJjOg==");
    ZelInt port = 0;
    (void)ServiceUrl(&port);
    EXPECT_EQ(port, 443);
}

TEST_F(PortalLogIn, UnavailablePlainPortalMovesToTlsWithCredentials)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "openssl (Debian package openssl)");
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    Portal plain;
    Portal secure({"--cert", pki.leafPem, "--key", pki.leafKey});
    ASSERT_GT(plain.port(), 0);
    ASSERT_GT(secure.port(), 0);
    Build(plain.port(), "", pki.caPem);
    ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, false);
    ZelPortalSessionSetTlsRetryPort_(&s_, secure.port());
    plain.Answer(503, "");
    secure.Answer(200, LogInAnswer("tm3@10.0.0.3:17100;transport=TLS"));
    EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 200);
    EXPECT_EQ(Header(plain.Record(), "Authorization"), "(none)");
    EXPECT_EQ(Header(secure.Record(), "Authorization"), "Basic YWJjOg==");
    ZelInt port = 0;
    (void)ServiceUrl(&port);
    EXPECT_EQ(port, secure.port());
    EXPECT_TRUE(ZelPortalSessionGetTmTls(&s_));
    EXPECT_TRUE(ZelPortalHttpClientGetUseTls(ZelPortalSessionGetHttpClient_(&s_)));

    // A portal given as http:// gets no credentials over plain HTTP without the test setting.
    ZelPortalSessionRelease(&s_);
    ZelTransportAddressDestruct(&parameter_);
    parameterUp_ = false;
    Build(plain.port(), "http");
    ZelPortalSessionSetPlainCredentialsOnLoopback_(&s_, false);
    plain.Answer(401, "");
    ZelLogCapture log("all");
    EXPECT_EQ(ZelPortalSessionDoLogIn_(&s_, nullptr), 1006);
    EXPECT_EQ(Header(plain.Record(), "Authorization"), "(none)");
    EXPECT_EQ(log.Count("Credentials withheld: the portal connection is not encrypted"), 1u);
}

TEST_F(ThreadsPortalLogIn, WholeLogInRunsTheEndpointClientOrLogsOut)
{
    zeltest::VirtualClock clock; // the endpoint client's timers stand still
    Portal portal;
    zeltest::PeerProcess manager(ZEL_PORTAL_MANAGER, {}, kPeerPatience);
    ASSERT_GT(portal.port(), 0);
    ASSERT_TRUE(manager.ready());
    Build(portal.port(), "");
    // Features refused: the log-in logs out and reports 1004.
    portal.Answer(200, LogInAnswer("TesmoManager@127.0.0.1:" + std::to_string(manager.port())));
    portal.Answer(200, Envelope("<u:GetPortalVersionResponse><u:portalVersion>9.1</u:portalVersion></u:GetPortalVersionResponse>"));
    portal.Answer(500, "");
    portal.Answer(200, Envelope("<u:LogOutResponse><u:OK>OK</u:OK></u:LogOutResponse>"));
    {
        ZelLogCapture log("all");
        EXPECT_EQ(ZelPortalSessionLogInInternal_(&s_, nullptr), 1004);
        EXPECT_EQ(log.Count("The session has been logged out already."), 1u);
    }
    std::vector<std::string> actions;
    for (int i = 0; i < 4; ++i) actions.push_back(Header(portal.Record(), "SOAPAction"));
    EXPECT_EQ(actions, (std::vector<std::string>{"logIn", "getPortalVersion", "getPortalFeatures", "logOut"}));
    EXPECT_EQ(results_.Get(), std::vector<ZelInt>{1004});

    // The whole way: the endpoint client runs and the session is Connected.
    portal.Answer(200, LogInAnswer("TesmoManager@127.0.0.1:" + std::to_string(manager.port())));
    portal.Answer(200, Envelope("<u:GetPortalVersionResponse><u:portalVersion>9.1</u:portalVersion></u:GetPortalVersionResponse>"));
    portal.Answer(200, Envelope("<u:GetPortalFeaturesResponse><u:PortalFeature><u:feature>Chat</u:feature><u:enable>true</u:enable>"
                                "</u:PortalFeature></u:GetPortalFeaturesResponse>"));
    portal.Answer(200, Envelope("<u:LinkEndpointResponse><u:Entity><u:entityID>me</u:entityID><u:EntityType>Member</u:EntityType>"
                                "<u:displayName>Me</u:displayName><u:extension>1</u:extension></u:Entity></u:LinkEndpointResponse>"));
    ZelInt result = 0;
    ZelLogCapture log("all");
    std::thread logIn([&] { result = ZelPortalSessionLogInInternal_(&s_, nullptr); });
    EXPECT_NE(manager.ReadUntil("{\"event\": \"message\"", kPeerPatience).value_or("").find("ConnCheck"), std::string::npos);
    const std::string join = manager.ReadUntil("{\"event\": \"message\"", kPeerPatience).value_or("");
    EXPECT_NE(join.find("floor-2"), std::string::npos) << join; // the location tag the portal gave
    // The manager answered the Join at once; its StartUpdates follows that answer on the connection.
    ASSERT_TRUE(manager.Write("{\"op\": \"send\", \"command\": \"StartUpdates\"}\n"));
    logIn.join();
    EXPECT_EQ(result, 200);
    EXPECT_EQ(ZelPortalSessionGetState(&s_), ZEL_PORTALSESSION_STATE_Connected);
    EXPECT_NE(ZelPortalSessionGetEpClient_(&s_), nullptr);
    EXPECT_EQ(log.Count("Portal Version: 9.1"), 1u);
    EXPECT_EQ(log.Count("Portal feature Chat: enabled"), 1u);
    EXPECT_EQ(log.Count("p-secret"), 0u);
    actions.clear();
    for (int i = 0; i < 4; ++i) actions.push_back(Header(portal.Record(), "SOAPAction"));
    EXPECT_EQ(actions, (std::vector<std::string>{"logIn", "getPortalVersion", "getPortalFeatures", "linkEndpoint"}));
    EXPECT_EQ(results_.Get(), std::vector<ZelInt>{1004}); // success is told by the bind check, not here
    ZelPortalSessionRelease(&s_);
}

TEST_F(ThreadsPortalLogIn, GatewayNamesTheConferenceManager)
{
    zeltest::VirtualClock clock;
    Portal gateway;
    zeltest::PeerProcess manager(ZEL_PORTAL_MANAGER, {}, kPeerPatience);
    ASSERT_GT(gateway.port(), 0);
    ASSERT_TRUE(manager.ready());
    Build(gateway.port(), "", "", 1);
    gateway.Answer(200, "{\"other\": 1, \"tmConnect\": \"TesmoManager@127.0.0.1:" + std::to_string(manager.port()) +
                            ";transport=TCP\"}");
    ZelInt result = 0;
    std::thread logIn([&] { result = ZelPortalSessionLogInInternal_(&s_, nullptr); });
    EXPECT_NE(manager.ReadUntil("{\"event\": \"message\"", kPeerPatience).value_or("").find("ConnCheck"), std::string::npos);
    EXPECT_NE(manager.ReadUntil("{\"event\": \"message\"", kPeerPatience).value_or("").find("\"type\": \"Join\""),
              std::string::npos);
    EXPECT_TRUE(manager.Write("{\"op\": \"send\", \"command\": \"StartUpdates\"}\n"));
    logIn.join();
    EXPECT_EQ(result, 200);
    EXPECT_STREQ(ZelStringCStr(ZelPortalSessionGetTmId(&s_)), "TesmoManager");
    EXPECT_EQ(std::string(ZelStringCStr(ZelPortalSessionGetTmAddress(&s_))), "127.0.0.1:" + std::to_string(manager.port()));
    const std::string record = gateway.Record();
    // The service URL keeps the address's slash and the path's; the request line has the path.
    EXPECT_EQ(ServiceUrl(), "http://127.0.0.1//gatewayService/getTMConnectInfo.json");
    EXPECT_NE(record.find("\"line\": \"GET /gatewayService/getTMConnectInfo.json HTTP/1.1\""), std::string::npos) << record;
    EXPECT_EQ(Header(record, "User-Agent"), "TesmoGateway");
    EXPECT_EQ(Header(record, "Content-Type"), "application/json");
    EXPECT_EQ(Header(record, "SOAPAction"), "(none)");
    EXPECT_EQ(Header(record, "Authorization"), "Basic YWJjOg==");
    EXPECT_TRUE(results_.Get().empty()); // the caller gets the code; nothing is reported
    ZelPortalSessionRelease(&s_);
}

bool TimerPending(ZelTimerManager *tm)
{
    ZelTimerManagerThread *t = &tm->threads[0];
    ZelMutexLock(&t->mutex);
    const bool pending = ZelVectorSize(ZelTimerBlockPtr)(&t->timerBlockHeap) != 0;
    ZelMutexUnlock(&t->mutex);
    return pending;
}

TEST_F(ThreadsPortalLogIn, WithASchemeATimeOutEndsTheLogIn)
{
    Portal portal;
    ASSERT_GT(portal.port(), 0);
    zeltest::VirtualClock clock;
    Build(portal.port(), "http");
    std::atomic<ZelInt> result{0};
    std::thread logIn([&] { result = ZelPortalSessionDoLogIn_(&s_, nullptr); });
    // The portal holds the request (no answer queued) until the 30 s of the exchange are over.
    const std::string record = portal.Record();
    EXPECT_EQ(Header(record, "Authorization"), "Basic YWJjOg==");
    EXPECT_TRUE(zeltest::WaitUntil([&] { return TimerPending(&tm_); }));
    clock.RunFor(&tm_, ZEL_PORTALHTTP_TIMEOUT);
    // The log-in ends at once: a second try would wait for an answer that never comes.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return result.load() != 0; }));
    if (result.load() == 0) portal.Answer(200, LogInAnswer("x@y:1")); // let a wrong retry end
    logIn.join();
    EXPECT_EQ(result.load(), 1003);
    EXPECT_FALSE(ZelPortalHttpClientGetUseTls(ZelPortalSessionGetHttpClient_(&s_)));
    portal.Answer(200, ""); // the held request's handler ends
    ZelPortalSessionRelease(&s_);
}

} // namespace portallogin
