// The web-proxy tunnel transport against tinyproxy and squid on loopback (without authentication,
// with Basic, with NTLM) and the fake NTLM proxy, with a python echo server as the tunnel's far
// end; construction and its refusals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTestBed.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Transport/ZelTcpTransport.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

using zeltest::TlsRecorder;
using Text = zeltest::TlsText;
using namespace std::chrono_literals;

using zeltest::Accepts;
using zeltest::FreePort;
using zeltest::StartTinyproxy;
using zeltest::WebProxyBed;

// Fixture that runs the transport against real proxy processes. A test starts its proxy, calls
// Build with the port and then Connect; results reach rec from the engine thread, so tests wait on
// rec and lock it before touching its fields. Build holds one transport and one socket at a time:
// a test that loops destroys both itself and resets socket and built before it calls Build again.
class WebProxyTunnel : public ::testing::Test {
protected:
    // The bed must be up before Build, which takes the bed's TCP transport as the base. The echo
    // server is the far end that EchoAddress names in the CONNECT, not the proxy.
    void SetUp() override
    {
        ASSERT_TRUE(bed.up());
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("tinyproxy"), "tinyproxy (package tinyproxy)");
        echo = std::make_unique<zeltest::PeerProcess>(ZEL_CSPROXY_PEERS "/tunnel_echo.py", std::initializer_list<std::string>{"60"});
        ASSERT_TRUE(echo->ready());
    }
    // The socket goes before the transport, as ZelCsWebProxyTransportDestruct requires.
    // Connections are not tracked here, so each test destroys its own. A failed construction
    // leaves nothing behind, hence built guards the destruct.
    void TearDown() override
    {
        if (socket != nullptr) T()->plugIn->DestroySocket(T(), socket);
        if (built) ZelCsWebProxyTransportDestruct(&proxy);
    }
    // The transport towards the proxy on this port, with this auth information (and TLS verified
    // against this CA list), and a started socket.
    void Build(int proxyPort, const char *authInfo, const std::string &caList = "")
    {
        // A CA list decides everything about TLS: without one, useTls is false and the CA argument
        // is NULL; with one, TLS is on and the list is passed. So Build(port, nullptr) gives a
        // plain link and Build(tlsPort, nullptr, pki.caPem) a verified one.
        Text address("127.0.0.1:" + std::to_string(proxyPort)), ca(caList);
        // A null authInfo is passed on as NULL, meaning no auth information at all, while a text,
        // even an empty one, is handed over as a string.
        std::unique_ptr<Text> auth = authInfo != nullptr ? std::make_unique<Text>(authInfo) : nullptr;
        built = ZelCsWebProxyTransportConstruct(&proxy, nullptr, bed.Tcp(), !caList.empty(), false, caList.empty() ? nullptr : ca.get(),
                                                nullptr, address.get(), auth ? auth->get() : nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(built);
        // The local address serves CreateSocket alone. It is destructed before the result is
        // asserted, because a failing ASSERT returns from Build at once and would leave it behind.
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, T()), nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        socket = T()->plugIn->CreateSocket(T(), &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << status;
        ASSERT_TRUE(socket->plugIn->Start(socket, rec.receiver(), &status));
    }
    ZelTransport *T() { return ZelCsWebProxyTransportGetTransport(&proxy); }
    // Starts a connection through the proxy to the destination. Build must have started the socket
    // before. Success here means only that the attempt is under way: the outcome comes later
    // through rec. A refusal gives null and the reason in *status. The checks are EXPECT, since
    // ASSERT can't be used in a function that returns a value.
    ZelTransportConnection *Connect(const std::string &destination, ZelSocketStatus *status = nullptr)
    {
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromString(&remote, T(), destination.data(), destination.size()), nullptr);
        ZelInt pending = 0;
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, &rec, &pending, &st);
        ZelTransportAddressDestruct(&remote);
        if (c != nullptr) EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Pending);
        if (status != nullptr) *status = st;
        return c;
    }
    std::string EchoAddress() const { return "127.0.0.1:" + std::to_string(echo->port()); }

    // TearDown runs before the members are destroyed, so the socket and the web-proxy transport
    // are gone by the time the bed, whose TCP transport they run over, is taken down.
    WebProxyBed bed;
    ZelTempDir dir{"webproxy"};
    std::unique_ptr<zeltest::PeerProcess> echo;
    ZelCsWebProxyTransport proxy{};
    // True exactly while proxy holds a constructed transport; whoever destructs it must set this
    // back to false, or TearDown would destruct it a second time.
    bool built = false;
    ZelTransportSocket *socket = nullptr;
    TlsRecorder rec;
};

TEST_F(WebProxyTunnel, OpenProxySendsQueuedBytesFirstThenEchoes)
{
    int port = 0;
    auto tinyproxy = StartTinyproxy(dir, false, &port);
    ASSERT_TRUE(tinyproxy->ready());
    Build(port, nullptr);
    // Capturing starts before Connect because the CONNECT text counted at the end of the test is
    // logged while the connection is being made.
    ZelLogCapture log;
    ZelTransportConnection *c = Connect(EchoAddress());
    ASSERT_NE(c, nullptr);
    // Queued before the tunnel opens, in order, a list included.
    ASSERT_TRUE(c->plugIn->Send(c, "one,", 4));
    // Named, non-const strings, because an iovec takes a plain void pointer and refers to the
    // bytes instead of holding them: they must live until SendMsg returns.
    std::string two = "two,", three = "three";
    const struct iovec pieces[] = {{two.data(), two.size()}, {three.data(), three.size()}};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 2));
    ASSERT_TRUE(rec.WaitComplete());
    EXPECT_TRUE(rec.success) << std::hex << rec.status;
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);
    ASSERT_TRUE(c->plugIn->Send(c, "|after", 6));
    // The sum of the four pieces: 4 for "one,", 4 for "two,", 5 for "three" and 6 for "|after"
    // make 19.
    ASSERT_TRUE(rec.WaitData(19));
    {
        // rec.data is filled on the engine thread, so it is compared under the recorder's lock.
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.data, "one,two,three|after");
    }
    // The connection's peer is the proxy.
    ZelTransportAddress remote;
    ASSERT_TRUE(c->plugIn->GetRemoteAddress(c, &remote));
    char text[64] = "";
    // The address belongs to the web-proxy transport, so the IP address sits one level down: its
    // plug-in data is a ZelCsWebProxyAddressData, whose innerAddress is the inner transport's. The
    // text expected below carries the proxy's port, not the echo server's.
    const ZelSocketAddress *ip = ZelTransportAddressGetAddress(&static_cast<ZelCsWebProxyAddressData *>(*ZelTransportAddressGetPlugInData(&remote))->innerAddress);
    ASSERT_NE(ip, nullptr);
    ZelSocketAddressAsStr(ip, text, sizeof text);
    EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(port));
    ZelTransportAddressDestruct(&remote);
    socket->plugIn->DestroyConnection(socket, c);
    // The whole request is compared, with its closing empty line. A count of one also shows that a
    // proxy that asks for no authentication is sent a single CONNECT, with no second attempt.
    EXPECT_EQ(1u, log.Count("Sending connect request to proxy server: CONNECT " + EchoAddress() +
                            " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"));
}

// Right credentials, wrong credentials and none give three different outcomes: an open tunnel,
// CredentialsRefused once the proxy has turned the credential down, and CredentialsNeeded when
// there is nothing to answer its 407 with.
TEST_F(WebProxyTunnel, BasicAuthenticationAgainstTinyproxy)
{
    int port = 0;
    auto tinyproxy = StartTinyproxy(dir, true, &port);
    ASSERT_TRUE(tinyproxy->ready());
    struct Case {
        const char *authInfo;
        bool success;
        ZelUint32 status;
    } cases[] = {{"user:pass", true, 0},
                 {"user:wrong", false, ZEL_CSWEBPROXY_STATUS_CredentialsRefused},
                 {nullptr, false, ZEL_CSWEBPROXY_STATUS_CredentialsNeeded}};
    // Each case needs a transport of its own, because the auth information is fixed at
    // construction and the transport remembers the scheme that last opened a tunnel.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.authInfo != nullptr ? k.authInfo : "no auth information");
        Build(port, k.authInfo);
        {
            // The recorder serves all cases. Without this reset a completion or data left by the
            // case before could be taken for this connect's.
            std::lock_guard<std::mutex> lock(rec.m);
            rec.completes = 0;
            rec.data.clear();
        }
        ZelLogCapture log;
        ZelTransportConnection *c = Connect(EchoAddress());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_EQ(rec.success, k.success);
        EXPECT_EQ(rec.status, k.status);
        if (k.success) {
            ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
            EXPECT_TRUE(rec.WaitData(4));
        }
        socket->plugIn->DestroyConnection(socket, c);
        // The Basic credential went out, and only its mask reached the log.
        if (k.success) EXPECT_EQ(1u, log.Count("Proxy-Authorization: Basic ********"));
        // A refused password still went out exactly once: a connection tries each scheme once, so
        // the proxy's second 407 ends the connect and does not send the same credential again.
        if (k.authInfo != nullptr && !k.success) EXPECT_EQ(1u, log.Count("Proxy-Authorization: Basic ********"));
        EXPECT_EQ(0u, log.Count("dXNlcjpwYXNz"));
        EXPECT_EQ(0u, log.Count("wrong"));
        T()->plugIn->DestroySocket(T(), socket);
        // Cleared, as built is below, so that TearDown doesn't destroy the socket and transport of
        // the last case again.
        socket = nullptr;
        ZelCsWebProxyTransportDestruct(&proxy);
        built = false;
    }
}

// NTLM against the fake NTLM proxy, which checks the authenticate message with python3-ntlm-auth.
// It offers Basic before NTLM: over a plain connection NTLM is chosen all the same.
TEST_F(WebProxyTunnel, NtlmNegotiatesAndAnswersTheChallengeOnTheSameConnection)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("ntlm_auth"), "python3-ntlm-auth");
    ASSERT_TRUE(ZelCsWebProxyNtlmIsSupported());
    zeltest::PeerProcess fake(ZEL_CSPROXY_PEERS "/fake_ntlm_proxy.py", {"user", "Se:cret", "DOM", "60"});
    ASSERT_TRUE(fake.ready());
    // The user ends at the first colon, so the password here is "Se:cret" with its own colon, and
    // the domain is what stands before the backslash. The fake was started with the same three
    // values, and its "ok" below depends on this split.
    Build(fake.port(), "DOM\\user:Se:cret");
    // Both connects use one transport, since what is tested is what it remembers. The first sends
    // a request without credentials, gets the 407, reconnects and negotiates; the second starts
    // with the negotiation, because lastScheme was set when the first tunnel opened.
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first connection" : "second connection");
        {
            std::lock_guard<std::mutex> lock(rec.m);
            rec.completes = 0;
            rec.data.clear();
        }
        // A new capture for each connection, so the counts below are per connection and not sums
        // over both.
        ZelLogCapture log;
        ZelTransportConnection *c = Connect(EchoAddress());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_TRUE(rec.success) << std::hex << rec.status;
        ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
        EXPECT_TRUE(rec.WaitData(4));
        // The first connection learns the scheme from a 407 and reconnects; later ones start with it.
        if (first) EXPECT_EQ(fake.ReadLine(10s), "NOAUTH");
        // ReadLine takes the fake's lines in the order printed, so these checks fix the sequence
        // too: one extra or absent request shifts every later line and fails the test.
        EXPECT_EQ(fake.ReadLine(10s), "NEGOTIATE 32");
        EXPECT_EQ(fake.ReadLine(10s), "AUTHENTICATE ok user=user domain=DOM");
        socket->plugIn->DestroyConnection(socket, c);
        EXPECT_EQ(first ? 1u : 0u, log.Count("trying authentication scheme 3"));
        EXPECT_EQ(1u, log.Count("responding to NTLM or Negotiate challenge response"));
        // Two NTLM fields for each connection, the negotiate message and the authenticate message
        // that answers the challenge. The request without credentials on the first connection adds
        // none.
        EXPECT_EQ(2u, log.Count("Proxy-Authorization: NTLM ********"));
        EXPECT_EQ(0u, log.Count("Se:cret"));
    }
}

// The proxy's refusal after the authenticate message must end the connect: a challenge is answered
// once per connection, so there is no second try with the same password. The auth text has no
// backslash, so the domain the fake prints is empty.
TEST_F(WebProxyTunnel, NtlmWithTheWrongPasswordIsRefusedOnce)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("ntlm_auth"), "python3-ntlm-auth");
    zeltest::PeerProcess fake(ZEL_CSPROXY_PEERS "/fake_ntlm_proxy.py", {"user", "right", "", "60"});
    ASSERT_TRUE(fake.ready());
    Build(fake.port(), "user:wrong");
    ZelTransportConnection *c = Connect(EchoAddress());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(rec.WaitComplete());
    EXPECT_FALSE(rec.success);
    EXPECT_EQ(rec.status, ZEL_CSWEBPROXY_STATUS_CredentialsRefused);
    EXPECT_EQ(fake.ReadLine(10s), "NOAUTH");
    EXPECT_EQ(fake.ReadLine(10s), "NEGOTIATE 32");
    EXPECT_EQ(fake.ReadLine(10s), "AUTHENTICATE mismatch user=user domain=");
    socket->plugIn->DestroyConnection(socket, c);
    std::lock_guard<std::mutex> lock(rec.m);
    // Read after the connection was destroyed, so that a second completion reported in the
    // meantime would be counted too.
    EXPECT_EQ(rec.completes, 1);
}

// A proxy whose challenge carries no target information admits NTLMv1 alone, whose responses to
// a challenge it chose give the password's hash away: by default no authenticate message goes
// out and the connect fails as an NTLM failure. With NTLMv1 allowed, the same proxy takes the
// NTLMv1 answer (and the refused attempt sent none: the next line is the new negotiation).
TEST_F(WebProxyTunnel, NtlmV1OnlyProxyIsRefusedUnlessNtlmV1IsAllowed)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("ntlm_auth"), "python3-ntlm-auth");
    ASSERT_TRUE(ZelCsWebProxyNtlmIsSupported());
    zeltest::PeerProcess fake(ZEL_CSPROXY_PEERS "/fake_ntlm_proxy.py", {"user", "Se:cret", "DOM", "60", "v1only"});
    ASSERT_TRUE(fake.ready());
    Build(fake.port(), "DOM\\user:Se:cret");
    {
        ZelLogCapture log;
        ZelTransportConnection *c = Connect(EchoAddress());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_FALSE(rec.success);
        EXPECT_EQ(rec.status, ZEL_CSWEBPROXY_STATUS_NtlmFailed);
        EXPECT_EQ(fake.ReadLine(10s), "NOAUTH");
        EXPECT_EQ(fake.ReadLine(10s), "NEGOTIATE 32");
        EXPECT_EQ(1u, log.Count("accepts only NTLMv1 responses, which are refused (NTLMv1 is not allowed)"));
        socket->plugIn->DestroyConnection(socket, c);
    }
    // The setting takes no transport, so it applies to the transport already built. It is put back
    // at the end of the test, because the other tests count on the default.
    ZelCsWebProxyNtlmSetV1Allowed(true);
    {
        std::lock_guard<std::mutex> lock(rec.m);
        rec.completes = 0;
    }
    ZelTransportConnection *c = Connect(EchoAddress());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(rec.WaitComplete());
    EXPECT_TRUE(rec.success) << std::hex << rec.status;
    std::string line = fake.ReadLine(10s);
    // Whether the new connect begins without credentials or with NTLM at once is left open here,
    // as the refused attempt opened no tunnel. What must come next is the negotiation: an
    // AUTHENTICATE line from the refused attempt would show up here and fail.
    if (line == "NOAUTH") line = fake.ReadLine(10s);
    EXPECT_EQ(line, "NEGOTIATE 32");
    EXPECT_EQ(fake.ReadLine(10s), "AUTHENTICATE ok user=user domain=DOM");
    socket->plugIn->DestroyConnection(socket, c);
    ZelCsWebProxyNtlmSetV1Allowed(false);
}

// A CONNECT without credentials straight to the fake proxy, answered and closed: its "NOAUTH"
// line follows whatever the client made the fake print before.
void ProbeFake(int port)
{
    // In this free function socket is the system call; inside the fixture's tests the same name is
    // the transport socket member, which is why the probe stands outside the class.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const char request[] = "CONNECT 127.0.0.1:9 HTTP/1.0\r\n\r\n";
    // The array's size includes the terminating zero, which is not part of the request, so one
    // byte less is sent.
    ASSERT_EQ(send(fd, request, sizeof request - 1, 0), static_cast<ssize_t>(sizeof request - 1));
    char buffer[512];
    // Reads and drops the answer until the fake closes the connection, so the probe does not
    // return before its request has been dealt with.
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

// The fake NTLM proxy with each order of offers, and as someone on the plain link to it who
// answers NTLM with Basic alone (on the connect that chose NTLM, on a later one that starts with
// NTLM, and on the first answer of a later connect): NTLM is chosen wherever it is offered, and a
// proxy that had NTLM chosen never gets Basic afterwards, so that the password reaches the fake
// only from a proxy that never offered more, with one warning for that proxy.
TEST_F(WebProxyTunnel, TheStrongestSchemeOfferedIsChosenAndBasicAfterNtlmIsRefused)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("ntlm_auth"), "python3-ntlm-auth");
    ASSERT_TRUE(ZelCsWebProxyNtlmIsSupported());
    const std::vector<std::string> ntlmOk = {"NEGOTIATE 32", "AUTHENTICATE ok user=user domain=DOM"};
    const std::vector<std::string> basic = {"BASIC DOM\\user:Se:cret"};
    // Takes the first list by value and appends to that copy, so ntlmOk and basic stay unchanged
    // for the other cases.
    auto join = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Attempt {
        std::vector<std::string> lines; // what the fake prints for it
        ZelUint32 status;               // 0: the tunnel opens
    };
    // In "downgrade" no tunnel opens, so the second connect starts without credentials again and
    // is refused at the first Basic-only 407, because the transport remembers that NTLM was chosen
    // before. In "downgrade-later" the first connect succeeds, so the second starts with NTLM and
    // meets the Basic-only answer after its negotiate message.
    const struct Case {
        const char *mode;
        std::vector<Attempt> connects;
        std::size_t warnings; // "credentials sent in the clear"
    } cases[] = {
        {"v2", {{join({"NOAUTH"}, ntlmOk), 0}, {ntlmOk, 0}}, 0},
        {"ntlm-first", {{join({"NOAUTH"}, ntlmOk), 0}, {ntlmOk, 0}}, 0},
        {"basic-only", {{join({"NOAUTH"}, basic), 0}, {basic, 0}}, 1},
        {"downgrade",
         {{{"NOAUTH", "NEGOTIATE 32", "OFFERING BASIC ONLY"}, ZEL_CSWEBPROXY_STATUS_SchemeDowngrade},
          {{"NOAUTH"}, ZEL_CSWEBPROXY_STATUS_SchemeDowngrade}},
         0},
        {"downgrade-later",
         {{join({"NOAUTH"}, ntlmOk), 0}, {{"NEGOTIATE 32", "OFFERING BASIC ONLY"}, ZEL_CSWEBPROXY_STATUS_SchemeDowngrade}},
         0},
    };
    // A fresh fake and a fresh transport for each mode: the learnt scheme, the memory of a
    // stronger one and the mark that the warning was logged all live in the transport and would
    // carry over into the next mode.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        zeltest::PeerProcess fake(ZEL_CSPROXY_PEERS "/fake_ntlm_proxy.py", {"user", "Se:cret", "DOM", "60", k.mode});
        ASSERT_TRUE(fake.ready());
        Build(fake.port(), "DOM\\user:Se:cret");
        // One capture spans all connects of the mode, because the warning is counted per
        // transport: in "basic-only" the credential goes out on both connects, yet the count must
        // be 1.
        ZelLogCapture log;
        for (std::size_t i = 0; i < k.connects.size(); ++i) {
            SCOPED_TRACE("connect " + std::to_string(i + 1));
            const Attempt &expected = k.connects[i];
            {
                std::lock_guard<std::mutex> lock(rec.m);
                rec.completes = 0;
                rec.data.clear();
            }
            ZelTransportConnection *c = Connect(EchoAddress());
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(rec.WaitComplete());
            EXPECT_EQ(rec.success, expected.status == 0);
            EXPECT_EQ(rec.status, expected.status);
            if (expected.status == 0) {
                ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
                EXPECT_TRUE(rec.WaitData(4));
            }
            socket->plugIn->DestroyConnection(socket, c);
            for (const std::string &line : expected.lines) EXPECT_EQ(fake.ReadLine(10s), line);
        }
        // Nothing else reached the fake: no Basic credential after the last line above.
        ProbeFake(fake.port());
        EXPECT_EQ(fake.ReadLine(10s), "NOAUTH");
        EXPECT_EQ(log.Count("credentials sent in the clear"), k.warnings);
        std::size_t downgrades = 0;
        // Adds one for each connect that expects the downgrade status, as true counts as 1: two
        // for "downgrade", one for "downgrade-later", none for the other modes. Each such refusal
        // must have logged its message once.
        for (const Attempt &connect : k.connects) downgrades += connect.status == ZEL_CSWEBPROXY_STATUS_SchemeDowngrade;
        EXPECT_EQ(log.Count("asked for NTLM or Negotiate before and now offers only Basic"), downgrades);
        EXPECT_EQ(log.Count("Se:cret"), 0u);
        T()->plugIn->DestroySocket(T(), socket);
        socket = nullptr;
        ZelCsWebProxyTransportDestruct(&proxy);
        built = false;
    }
}

// The application's refusal of Basic over a plain connection: the connect fails before any
// credential goes out, whether the proxy's 407 asks for Basic or the transport would start with
// the Basic that an earlier connect learnt; allowed again, Basic goes out with its warning.
TEST_F(WebProxyTunnel, BasicInTheClearIsRefusedByTheApplicationsSetting)
{
    zeltest::PeerProcess fake(ZEL_CSPROXY_PEERS "/fake_ntlm_proxy.py", {"user", "Se:cret", "DOM", "60", "basic-only"});
    ASSERT_TRUE(fake.ready());
    // One transport for all three steps, because the last step depends on what the second one
    // learnt. The setting is changed around it while it stays in use.
    Build(fake.port(), "DOM\\user:Se:cret");
    ZelLogCapture log;
    // The order matters. The first refusal opens no tunnel, so the second step still begins
    // without credentials and learns Basic when its tunnel opens. The third would therefore start
    // with Basic, and is refused before any request leaves: the fake prints nothing for it.
    const struct {
        bool refused;
        std::vector<std::string> lines;
        ZelUint32 status;
    } steps[] = {
        {true, {"NOAUTH"}, ZEL_CSWEBPROXY_STATUS_BasicRefused},
        {false, {"NOAUTH", "BASIC DOM\\user:Se:cret"}, 0},
        {true, {}, ZEL_CSWEBPROXY_STATUS_BasicRefused}, // the learnt Basic is not sent either
    };
    for (const auto &step : steps) {
        ZelCsWebProxySetBasicInClearRefused(step.refused);
        {
            std::lock_guard<std::mutex> lock(rec.m);
            rec.completes = 0;
        }
        ZelTransportConnection *c = Connect(EchoAddress());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_EQ(rec.status, step.status);
        socket->plugIn->DestroyConnection(socket, c);
        for (const std::string &line : step.lines) EXPECT_EQ(fake.ReadLine(10s), line);
    }
    // Back to the default, since the setting is process-wide and would make later tests that use
    // Basic over a plain link fail.
    ZelCsWebProxySetBasicInClearRefused(false);
    // The third step has no line to read, so its silence is checked through the probe: a
    // credential sent there would appear as a BASIC line ahead of the probe's NOAUTH.
    ProbeFake(fake.port());
    EXPECT_EQ(fake.ReadLine(10s), "NOAUTH");
    EXPECT_EQ(log.Count("credentials sent in the clear"), 1u);
    // Two refusals, from the first and third steps, and a single warning above, from the second,
    // the only step in which the credential went out.
    EXPECT_EQ(log.Count("refused by the application's setting"), 2u);
}

// squid asking for NTLM and Basic: the client answers with NTLM only. squid's NTLM helper
// challenges without target information, which admits NTLMv1 alone: refused by default (and no
// Basic follows), it gets the tunnel through once NTLMv1 is allowed. squid asking for Basic alone
// gets Basic, with its warning.
TEST_F(WebProxyTunnel, SquidOfferingNtlmAndBasicGetsNtlmAndBasicOnlyWhenItOffersNothingElse)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("squid"), "squid (package squid)");
    ASSERT_TRUE(ZelCsWebProxyNtlmIsSupported());
    int bothPort = 0, basicPort = 0;
    auto both = zeltest::StartSquid(dir, true, true, &bothPort);
    auto basicOnly = zeltest::StartSquid(dir, false, true, &basicPort);
    ASSERT_TRUE(both->ready());
    ASSERT_TRUE(basicOnly->ready());
    // The NTLM count tells how far the exchange got: 1 is the negotiate message alone, with the
    // challenge left unanswered; 2 adds the authenticate message. The Basic count stays 0 for both
    // rows in which NTLM is offered, even when NTLM fails, so there is no fallback to Basic.
    const struct {
        const char *what;
        int port;
        bool v1;
        ZelUint32 status;
        std::size_t ntlm, basic, warnings; // Proxy-Authorization fields sent, warnings logged
    } cases[] = {
        {"NTLM and Basic", bothPort, false, ZEL_CSWEBPROXY_STATUS_NtlmFailed, 1, 0, 0},
        {"NTLM and Basic, NTLMv1 allowed", bothPort, true, 0, 2, 0, 0},
        {"Basic alone", basicPort, false, 0, 0, 1, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Set before the connect, as it decides how this case's challenge is answered. It is set
        // in each round, so the Basic case runs with the default again.
        ZelCsWebProxyNtlmSetV1Allowed(k.v1);
        Build(k.port, "user:pass");
        {
            std::lock_guard<std::mutex> lock(rec.m);
            rec.completes = 0;
            rec.data.clear();
        }
        ZelLogCapture log;
        ZelTransportConnection *c = Connect(EchoAddress());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_EQ(rec.status, k.status) << std::hex << rec.status;
        if (k.status == 0) {
            ASSERT_TRUE(c->plugIn->Send(c, "ping", 4));
            EXPECT_TRUE(rec.WaitData(4));
        }
        socket->plugIn->DestroyConnection(socket, c);
        EXPECT_EQ(log.Count("Proxy-Authorization: NTLM ********"), k.ntlm);
        EXPECT_EQ(log.Count("Proxy-Authorization: Basic ********"), k.basic);
        EXPECT_EQ(log.Count("credentials sent in the clear"), k.warnings);
        T()->plugIn->DestroySocket(T(), socket);
        socket = nullptr;
        ZelCsWebProxyTransportDestruct(&proxy);
        built = false;
    }
    ZelCsWebProxyNtlmSetV1Allowed(false);
}

// TLS towards the proxy (stunnel in front of tinyproxy): the proxy's certificate and name are
// verified against the CA list; a certificate for another name fails the connect.
TEST_F(WebProxyTunnel, TlsTowardsTheProxyIsVerified)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("stunnel4"), "stunnel4 (package stunnel4)");
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    int port = 0;
    auto tinyproxy = StartTinyproxy(dir, false, &port);
    ASSERT_TRUE(tinyproxy->ready());
    // Both rounds use the same CA list and the same tinyproxy; only the certificate that stunnel
    // presents changes, so a different outcome can come from the certificate alone.
    for (const bool rightName : {true, false}) {
        SCOPED_TRACE(rightName ? "certificate for 127.0.0.1" : "certificate for another name");
        const int tlsPort = FreePort();
        const std::string conf = dir.path() + "/stunnel.conf";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so the configuration is complete on disk before stunnel is started with
        // it.
        std::ofstream(conf) << "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" << tlsPort << "\nconnect = 127.0.0.1:" << port
                            << "\ncert = " << (rightName ? pki.leafPem : pki.wrongPem) << "\nkey = " << (rightName ? pki.leafKey : pki.wrongKey)
                            << "\n";
        zeltest::PeerProgram p;
        p.argv = {"stunnel4", conf};
        p.outputPath = conf + ".log";
        // stunnel counts as ready once its port accepts a connection. Without this wait the
        // connect below could come before stunnel listens and fail for a reason that has nothing
        // to do with the certificate.
        p.ready = [tlsPort](zeltest::PeerProcess &) { return Accepts(tlsPort); };
        zeltest::PeerProcess stunnel(std::move(p));
        ASSERT_TRUE(stunnel.ready());
        Build(tlsPort, nullptr, pki.caPem);
        // Each layer puts its own name before that of the transport below it, so this shows that
        // the TLS transport really sits between the tunnel and TCP. Without TLS the name is
        // "ZelCsWebProxy/TCP".
        EXPECT_STREQ(T()->plugIn->GetName(T()), "ZelCsWebProxy/ZelCsTls/TCP");
        {
            std::lock_guard<std::mutex> lock(rec.m);
            rec.completes = 0;
            rec.data.clear();
        }
        ZelTransportConnection *c = Connect(EchoAddress());
        ASSERT_NE(c, nullptr);
        // Sent before the outcome is known, so the bytes are queued; they come back from the echo
        // server only if the certificate is accepted and the tunnel opens.
        ASSERT_TRUE(c->plugIn->Send(c, "secure", 6));
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_EQ(rec.success, rightName) << std::hex << rec.status;
        if (rightName) EXPECT_TRUE(rec.WaitData(6));
        socket->plugIn->DestroyConnection(socket, c);
        T()->plugIn->DestroySocket(T(), socket);
        socket = nullptr;
        ZelCsWebProxyTransportDestruct(&proxy);
        built = false;
    }
}

// The destination is written into the CONNECT request, where a line break would start a header
// line of its own. Such text is refused inside CreateConnection, with no connection and no later
// completion. The address itself can still be constructed: Connect expects that to succeed for
// each of these texts.
TEST_F(WebProxyTunnel, DestinationWithControlsIsRefused)
{
    int port = 0;
    auto tinyproxy = StartTinyproxy(dir, false, &port);
    ASSERT_TRUE(tinyproxy->ready());
    Build(port, nullptr);
    // Besides the line break and the space, the list has the two ports just outside the range 1 to
    // 65535 and a host with no port at all.
    for (const std::string bad : {"127.0.0.1:80\r\nX: y", "host name:80", "host:0", "host:65536", "host"}) {
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        EXPECT_EQ(Connect(bad, &status), nullptr) << bad;
        EXPECT_EQ(static_cast<ZelUint32>(status), ZEL_CSWEBPROXY_STATUS_BuildFailed) << bad;
    }
}

// The transport over the in-memory fake, whose test plays the proxy: every step runs inside
// Pump, so the exchange's edges are seen one by one.
class WebProxyOverFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsWebProxyInitialize());
        // The listener plays the proxy. Its port must match the one in the proxy address given to
        // the transport below, or the inner connect would find nobody.
        listener = fake.CreateSocket(3128);
        ASSERT_NE(listener, nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ASSERT_TRUE(listener->plugIn->Start(listener, proxySide.receiver(), &status));
        Text address("127.0.0.1:3128");
        ASSERT_NE(ZelCsWebProxyTransportConstruct(&proxy, nullptr, fake.transport(), false, false, nullptr, nullptr, address.get(), nullptr,
                                                  ZelAllocatorGetDefault()),
                  nullptr);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, T()), nullptr);
        socket = T()->plugIn->CreateSocket(T(), &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(socket->plugIn->Start(socket, user.receiver(), &status));
    }
    // The connection goes first, then pumping delivers what its end still causes while the socket
    // exists, then the socket and the transport follow. A test that destroyed the connection
    // itself must have set c to null.
    void TearDown() override
    {
        if (c != nullptr) socket->plugIn->DestroyConnection(socket, c);
        Pump();
        if (socket != nullptr) T()->plugIn->DestroySocket(T(), socket);
        ZelCsWebProxyTransportDestruct(&proxy);
        ZelCsWebProxyUninitialize();
    }
    ZelTransport *T() { return ZelCsWebProxyTransportGetTransport(&proxy); }
    // Pumps until nothing is left, because handling one event can queue others. After it returns,
    // all that follows from the last step has happened on this thread, so tests can check the
    // recorders without waiting.
    void Pump()
    {
        while (fake.Pump() != 0) {
        }
    }
    // Leaves the connection in c with the CONNECT already delivered to the proxy side and no
    // answer given yet; Answer continues from there. The length 16 is that of "far.example:7000",
    // 11 characters for the host and 5 for the colon and port.
    void Open()
    {
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, T(), "far.example:7000", 16), nullptr);
        ZelInt pending = 0;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        c = socket->plugIn->CreateConnection(socket, &remote, nullptr, &pending, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(c, nullptr);
        // The fake's connect completes at once: still pending for the caller.
        EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Pending);
        Pump();
    }
    // What the proxy side received so far, and its last accepted connection.
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(proxySide.m);
        return proxySide.data;
    }
    // The newest accepted connection, so that after several calls of Open the answer goes to the
    // latest attempt. Null if nothing was accepted.
    ZelTransportConnection *ProxyConnection()
    {
        std::lock_guard<std::mutex> lock(proxySide.m);
        return proxySide.accepted.empty() ? nullptr : proxySide.accepted.back();
    }
    // Sends the bytes as one piece and pumps, so each call is a separate delivery: a test chooses
    // where the response is cut by splitting it over calls.
    void Answer(const std::string &bytes)
    {
        ZelTransportConnection *p = ProxyConnection();
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->plugIn->Send(p, bytes.data(), static_cast<ZelUint>(bytes.size())));
        Pump();
    }

    ZelFakeTransport fake;
    ZelTransportSocket *listener = nullptr;
    TlsRecorder proxySide, user;
    ZelCsWebProxyTransport proxy{};
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *c = nullptr;
};

// The cuts fall at awkward places: inside the word HTTP, after unrelated leading bytes, and inside
// the final empty line. The tunnel may open only with the last "\n". What follows it in the same
// piece is no longer part of the response and must reach the user as data.
TEST_F(WebProxyOverFake, AnswerInThreePiecesOpensTheTunnelWithItsFirstBytes)
{
    fake.reportImmediateConnect = true; // the repeated report of a connect done at once is no news
    Open();
    EXPECT_EQ(Received(), "CONNECT far.example:7000 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
    ASSERT_TRUE(c->plugIn->Send(c, "queued", 6));
    Pump();
    EXPECT_EQ(user.completes, 0);
    Answer("junk HT");
    Answer("TP/1.1 200 Connection established\r\n\r");
    EXPECT_EQ(user.completes, 0);
    Answer("\nfirst bytes");
    EXPECT_EQ(user.completes, 1);
    EXPECT_TRUE(user.success);
    EXPECT_EQ(user.data, "first bytes");
    // The last 6 characters are the length of "queued": the bytes held back while the answer was
    // incomplete were passed on once the tunnel opened.
    EXPECT_EQ(Received().substr(Received().size() - 6), "queued");
}

TEST_F(WebProxyOverFake, FailedAnswersReportTheirStatusOnce)
{
    // No auth information is set here, so the 407 gives CredentialsNeeded, while a 401 counts as
    // refused credentials and any other unexpected status such as 403 has its own code. The last
    // answer never contains the empty line that ends a response, so collecting it runs into the
    // size limit. The log texts are matched letter for letter and must change together with the
    // transport's messages.
    struct Case {
        std::string answer;
        ZelUint32 status;
        const char *log;
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\n\r\n", ZEL_CSWEBPROXY_STATUS_UnexpectedStatus, "Unexpected response: HTTP/1.1 403 Forbidden"},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", ZEL_CSWEBPROXY_STATUS_CredentialsRefused, "Unexpected response"},
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\n\r\n", ZEL_CSWEBPROXY_STATUS_CredentialsNeeded,
         "authorization info required"},
        {"HTTP/1.1 200 OK" + std::string(70000, 'x'), ZEL_CSWEBPROXY_STATUS_ResponseFailed, "Too much data, saftey limit reached"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.answer.substr(0, 30));
        {
            std::lock_guard<std::mutex> lock(user.m);
            user.completes = 0;
        }
        ZelLogCapture log;
        Open();
        Answer(k.answer);
        EXPECT_EQ(user.completes, 1);
        EXPECT_FALSE(user.success);
        EXPECT_EQ(user.status, k.status);
        EXPECT_EQ(1u, log.Count(k.log));
        // After a failed connect the connection still exists until its user destroys it, but it
        // must refuse data instead of queueing bytes that could never be sent.
        EXPECT_FALSE(c->plugIn->Send(c, "late", 4));
        socket->plugIn->DestroyConnection(socket, c);
        c = nullptr;
        Pump();
    }
}

// The same event from the proxy is reported in two ways. Before the tunnel opens it is a failed
// completion and no close; afterwards it is a close and no further completion. The counters are
// not reset between the halves, so the second success brings completes to 2.
TEST_F(WebProxyOverFake, ProxyClosingBeforeOrAfterTheTunnelOpens)
{
    Open();
    ProxyConnection()->plugIn->ShutDown(ProxyConnection());
    ZelTransportConnection *p = ProxyConnection();
    listener->plugIn->DestroyConnection(listener, p);
    {
        std::lock_guard<std::mutex> lock(proxySide.m);
        // The list still holds the connection just destroyed; emptying it keeps ProxyConnection
        // from handing out a dangling pointer.
        proxySide.accepted.clear();
    }
    Pump();
    EXPECT_EQ(user.completes, 1);
    EXPECT_FALSE(user.success);
    EXPECT_EQ(user.closes, 0);
    socket->plugIn->DestroyConnection(socket, c);
    c = nullptr;
    Pump();

    Open();
    Answer("HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(user.completes, 2);
    EXPECT_TRUE(user.success);
    listener->plugIn->DestroyConnection(listener, ProxyConnection());
    {
        std::lock_guard<std::mutex> lock(proxySide.m);
        proxySide.accepted.clear();
    }
    Pump();
    EXPECT_EQ(user.closes, 1);
    EXPECT_EQ(user.completes, 2);
}

// Sockets, connections, queued data and the collected answer all come from the transport's
// allocator: refusing each allocation in turn leaves nothing behind.
TEST(WebProxyTransport, EverySocketAndConnectionStepGivesBackWhatItTook)
{
    ASSERT_TRUE(ZelCsWebProxyInitialize());
    Text address("127.0.0.1:3128");
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // Made anew for each run, so nothing carries over from the run before. Only the web-proxy
        // transport is given the ledger, so the refusals hit its allocations and not the fake's.
        ZelFakeTransport fake;
        ZelTransportSocket *listener = fake.CreateSocket(3128);
        TlsRecorder proxySide, user;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ASSERT_TRUE(listener->plugIn->Start(listener, proxySide.receiver(), &status));
        ZelCsWebProxyTransport t;
        // Any step may fail in some run, so results here are tested and not asserted: the run
        // simply goes as far as it can and then undoes what was made. A failed construction has
        // nothing to undo.
        if (ZelCsWebProxyTransportConstruct(&t, nullptr, fake.transport(), false, false, nullptr, nullptr, address.get(), nullptr, ledger) ==
            nullptr)
            return;
        ZelTransport *tr = ZelCsWebProxyTransportGetTransport(&t);
        ZelTransportAddress local, remote;
        ZelTransportSocket *s = nullptr;
        if (ZelTransportAddressConstruct(&local, tr) != nullptr) {
            s = tr->plugIn->CreateSocket(tr, &local, &status);
            ZelTransportAddressDestruct(&local);
        }
        if (s != nullptr && s->plugIn->Start(s, user.receiver(), &status) &&
            ZelTransportAddressConstructFromString(&remote, tr, "far.example:7000", 16) != nullptr) {
            ZelInt pending = 0;
            ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, nullptr, &pending, &status);
            ZelTransportAddressDestruct(&remote);
            if (c != nullptr) {
                c->plugIn->Send(c, "queued", 6);
                while (fake.Pump() != 0) {
                }
                std::vector<ZelTransportConnection *> accepted;
                {
                    // The list is copied so that the lock is free again before Pump, which runs
                    // the recorder's callbacks on this same thread; a std::mutex must not be
                    // locked twice by one thread.
                    std::lock_guard<std::mutex> lock(proxySide.m);
                    accepted = proxySide.accepted;
                }
                // The empty line that would end the response is left out on purpose: the
                // connection is destroyed while it still holds both the queued message and the
                // partly collected answer, and has to free them.
                const std::string answer = "HTTP/1.1 200 OK\r\n";
                if (!accepted.empty() && accepted.back() != nullptr) {
                    accepted.back()->plugIn->Send(accepted.back(), answer.data(), static_cast<ZelUint>(answer.size()));
                    while (fake.Pump() != 0) {
                    }
                }
                s->plugIn->DestroyConnection(s, c);
                while (fake.Pump() != 0) {
                }
            }
        }
        if (s != nullptr) tr->plugIn->DestroySocket(tr, s);
        ZelCsWebProxyTransportDestruct(&t);
    });
    ZelCsWebProxyUninitialize();
}

TEST(WebProxyTransport, ConstructionSplitsAuthInformationAndKeepsThePasswordOutOfTheLog)
{
    WebProxyBed bed;
    ASSERT_TRUE(bed.up());
    Text address("127.0.0.1:3128");
    // Reads by size and not up to a terminating zero, and gives an empty text for a string without
    // a buffer, such as a domain that was not given.
    const auto take = [](const ZelString &s) { return std::string(s.buf != nullptr ? s.buf : "", s.size); };
    // The first colon ends the user, so "se:cret" keeps its colon. A backslash after that colon
    // belongs to the password, so "user:se\cret" has no domain. An empty text counts as no auth
    // information and is accepted; a text without a colon makes the construction fail.
    struct Case {
        const char *info;
        bool ok;
        const char *domain, *user, *password;
    } cases[] = {{"DOM\\user:se:cret", true, "DOM", "user", "se:cret"},
                 {"user:se\\cret", true, "", "user", "se\\cret"},
                 {"", true, "", "", ""},
                 {"nocolon-secret", false, "", "", ""}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.info);
        Text info(k.info);
        ZelCsWebProxyTransport t;
        ZelLogCapture log;
        const bool made = ZelCsWebProxyTransportConstruct(&t, "WEBPROXY", bed.Tcp(), false, false, nullptr, nullptr, address.get(),
                                                          info.get(), ZelAllocatorGetDefault()) != nullptr;
        ASSERT_EQ(made, k.ok);
        EXPECT_EQ(0u, log.Count("secret"));
        // The ending that both passwords share, with their colon or backslash left off: it catches
        // a log line that shows only the part after a wrongly placed split.
        EXPECT_EQ(0u, log.Count("cret"));
        if (!made) {
            EXPECT_EQ(1u, log.Count("ProxyTransportConstruct: Bad authInfo format ."));
            continue;
        }
        const bool any = k.info[0] != '\0';
        EXPECT_EQ(t.basicEnabled, any);
        // With auth information the scheme starts as 0, meaning none learnt yet, so that the first
        // 407 decides; without it there is nothing to choose and the scheme is fixed to None.
        EXPECT_EQ(t.lastScheme, any ? 0 : ZEL_CSWEBPROXY_SCHEME_None);
        EXPECT_EQ(t.authInfo != nullptr, any);
        if (any) {
            EXPECT_EQ(take(t.domain), k.domain);
            EXPECT_EQ(take(t.user), k.user);
            EXPECT_EQ(take(t.password), k.password);
        }
        ZelTransport *tr = ZelCsWebProxyTransportGetTransport(&t);
        EXPECT_STREQ(tr->plugIn->GetType(tr), "WEBPROXY");
        EXPECT_STREQ(tr->plugIn->GetName(tr), "ZelCsWebProxy/TCP");
        ZelCsWebProxyTransportDestruct(&t);
    }
}

TEST(WebProxyTransport, EveryConstructionStepGivesBackWhatItTook)
{
    WebProxyBed bed;
    ASSERT_TRUE(bed.up());
    Text address("127.0.0.1:3128"), info("DOM\\user:pass"), ca("/nonexistent/ca.pem"), remoteText("example.net:443");
    // With TLS the embedded TLS transport and the CA list add allocations of their own, so every
    // refusal is run through for both shapes of the transport.
    for (const bool tls : {false, true}) {
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelCsWebProxyTransport t;
            if (ZelCsWebProxyTransportConstruct(&t, nullptr, bed.Tcp(), tls, false, tls ? ca.get() : nullptr, nullptr, address.get(),
                                                info.get(), ledger) == nullptr)
                return;
            ZelTransport *tr = ZelCsWebProxyTransportGetTransport(&t);
            ZelTransportAddress remote;
            // The addresses are covered too, as their plug-in data is made by the transport. The
            // original is destructed whether or not the copy could be made: a refused copy must
            // leave it intact.
            if (ZelTransportAddressConstructFromString(&remote, tr, remoteText.s.buf, remoteText.s.size) != nullptr) {
                ZelTransportAddress copy;
                if (ZelTransportAddressConstructCopy(&copy, &remote) != nullptr) ZelTransportAddressDestruct(&copy);
                ZelTransportAddressDestruct(&remote);
            }
            ZelCsWebProxyTransportDestruct(&t);
        });
    }
}

} // namespace
