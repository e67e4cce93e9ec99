// The portal's synchronous HTTP exchange against the fake portal (tests/portal/fake_portal.py) and
// openssl s_server, over the real TCP and TLS transports of the default transport manager; the
// 30 s time-out runs on the virtual clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalHttpClient.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionModule.h"
#include "Transport/ZelTransport.h"
#include "Web/ZelWeb.h"
#include "common/ZelLedgerAllocator.h"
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

namespace portalhttp {

using namespace std::chrono_literals;

// Bounds the peers' start and each read of their output: both end at once on a machine that is
// not starved; the bound only ends a test whose peer is gone.
constexpr std::chrono::milliseconds kPeerPatience = std::chrono::seconds(120);

const std::string kScript = std::string(ZEL_PORTAL_PEERS) + "/fake_portal.py";

std::string Pattern(std::size_t n)
{
    std::string s(n, 'a');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// One request and the response it gets.
struct Exchange {
    ZelHttpRequest request{};
    ZelHttpResponse response{};
    Exchange(const std::string &uri, const std::string &body)
    {
        EXPECT_NE(ZelHttpRequestConstruct(&request, uri.c_str(), "POST", ZelAllocatorGetDefault()), nullptr);
        EXPECT_NE(ZelHttpResponseConstruct(&response, ZelAllocatorGetDefault()), nullptr);
        ZelString text;
        ZelStringConstructCStrLen(&text, body.data(), static_cast<ZelUint>(body.size()), ZelAllocatorGetDefault());
        EXPECT_NE(ZelHttpRequestSetBody(&request, &text), nullptr);
        EXPECT_NE(ZelHttpRequestAddHeader(&request, "Content-Type", "text/xml; charset=utf-8"), nullptr);
        EXPECT_NE(ZelHttpRequestAddHeader(&request, "Content-Length", std::to_string(body.size()).c_str()), nullptr);
        ZelStringDestruct(&text);
    }
    ~Exchange()
    {
        ZelHttpResponseDestruct(&response);
        ZelHttpRequestDestruct(&request);
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;
    std::string Body() const
    {
        return std::string(reinterpret_cast<const char *>(ZelHttpResponseGetBody(&response)),
                           ZelHttpResponseGetBodyLength(&response));
    }
    std::string Header(const char *name) const
    {
        const char *v = ZelHttpResponseGetHeader(&response, name);
        return v != nullptr ? v : "(none)";
    }
};

// The fake portal's record of one request (a JSON line), or "" when none came.
std::string NextRecord(zeltest::PeerProcess &peer)
{
    return peer.ReadUntil("{", kPeerPatience).value_or("");
}

bool TimerPending(ZelTimerManager *tm)
{
    for (ZelUint i = 0; i < tm->threadCount; ++i) {
        ZelTimerManagerThread *t = &tm->threads[i];
        ZelMutexLock(&t->mutex);
        const bool pending = ZelVectorSize(ZelTimerBlockPtr)(&t->timerBlockHeap) != 0;
        ZelMutexUnlock(&t->mutex);
        if (pending) return true;
    }
    return false;
}

class PortalHttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zeltest::InitializeNetworkInterfaceModules();
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelWebInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ASSERT_TRUE(ZelPortalSessionInitialize());
    }
    // The modules stay up for the program's other suites: taking the transports' modules down
    // here would take the network-interface modules, initialised once per program, with them.
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::PythonHasModule("http.server"), "/usr/bin/python3 (Debian package python3)");
        ASSERT_TRUE(bed_.Start());
        tlsUp_ = ZelCsTlsTransportConstruct(&tls_, nullptr, bed_.transport(), nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(tlsUp_);
        ZelTransportManager *m = ZelTransportManagerGetDefault();
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(m, bed_.transport()));
        tcpRegistered_ = true;
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(m, ZelCsTlsTransportGetTransport(&tls_)));
        tlsRegistered_ = true;
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        tmUp_ = true;
        // The test runs this manager itself (RunFor); nobody needs waking.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        ZelTransportManager *m = ZelTransportManagerGetDefault();
        if (tlsRegistered_) ZelTransportManagerUnregisterTransport(m, ZelCsTlsTransportGetTransport(&tls_));
        if (tcpRegistered_) ZelTransportManagerUnregisterTransport(m, bed_.transport());
        if (tmUp_) ZelTimerManagerDestruct(&tm_);
        if (tlsUp_) ZelCsTlsTransportDestruct(&tls_);
    }

    // A TLS address whose authorities are the file `ca` (empty: the system's trust store).
    bool TlsParameter(ZelTransportAddress *a, const std::string &ca)
    {
        if (ZelTransportAddressConstruct(a, ZelCsTlsTransportGetTransport(&tls_)) == nullptr) return false;
        if (ca.empty()) return true;
        ZelString list;
        ZelStringConstructCStr(&list, ca.c_str(), ZelAllocatorGetDefault());
        const bool set = ZelCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, &list, nullptr, false, true);
        ZelStringDestruct(&list);
        return set;
    }

    zeltest::TcpTestBed bed_;
    ZelCsTlsTransport tls_{};
    bool tlsUp_ = false, tcpRegistered_ = false, tlsRegistered_ = false, tmUp_ = false;
    ZelTimerManager tm_{};
};

// Exchanges on several threads at once (run under ThreadSanitizer too).
class ThreadsPortalHttpClient : public PortalHttpClient {};

// A client over the fixture's timer manager, destroyed at the end of its scope.
struct Client {
    ZelPortalHttpClient c{};
    Client(ZelTimerManager *tm, ZelTransportAddress *parameter, bool tls, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        ZelPortalHttpClientConstruct(&c, tm, parameter, tls, allocator);
    }
    ~Client() { ZelPortalHttpClientDestruct(&c); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ZelInt Send(int port, Exchange &x, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        return ZelPortalHttpClientExchange(&c, "127.0.0.1", port, &x.request, &x.response, allocator);
    }
};

TEST_F(PortalHttpClient, EachExchangeGetsThePortalsAnswerOrNoConnection)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    Client client(&tm_, nullptr, false);
    struct Case {
        const char *path;
        ZelInt result;
        ZelUint32 status;
        std::string body;
        const char *location;
    } cases[] = {
        {"/echo", 200, 200, "<a><b>x &amp; y</b></a>", "(none)"},
        {"/body?n=2500", 200, 200, Pattern(2500), "(none)"},
        {"/chunked", 200, 200, "<a>chunked body</a>", "(none)"},
        {"/text", 200, 200, "plain words, no markup", "(none)"},
        {"/bare401", 200, 401, "", "(none)"},
        {"/redirect", 200, 302, "", nullptr},
        {"/redirect-bare", 200, 302, "", "(none)"},
        {"/busy", 200, 503, "portal busy", "(none)"},
        {"/empty500", 200, 500, "", "(none)"},
        // Closed without an answer: the exchange reports no connection, not a made-up status.
        {"/close", 1002, 503, "", "(none)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        const std::string uri = "http://portal.example:1" + std::string(k.path);
        Exchange x(uri, "<a><b>x &amp; y</b></a>");
        EXPECT_EQ(client.Send(peer.port(), x), k.result);
        EXPECT_EQ(ZelHttpResponseGetStatusCode(&x.response), k.status);
        EXPECT_EQ(x.Body(), k.body);
        const std::string expectedLocation =
            k.location != nullptr ? k.location : "https://127.0.0.1:" + std::to_string(peer.port()) + "/echo";
        EXPECT_EQ(x.Header("Location"), expectedLocation);
        // Whatever host the URI names, the request went to the portal's address, body intact.
        const std::string record = NextRecord(peer);
        EXPECT_NE(record.find("\"line\": \"POST " + std::string(k.path)), std::string::npos) << record;
        EXPECT_NE(record.find("\"body\": \"<a><b>x &amp; y</b></a>\""), std::string::npos) << record;
        EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 0u);
        EXPECT_FALSE(TimerPending(&tm_));
    }
}

TEST_F(PortalHttpClient, ConnectionRefusedGivesNoConnectionAndLeavesNothing)
{
    // A bound socket that does not listen: connections to it are refused, and nobody else can
    // take the port meanwhile.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ZelLedgerAllocator ledger;
    {
        Client client(&tm_, nullptr, false, ledger);
        ZelLogCapture log("all");
        for (const char *host : {"127.0.0.1", "not an address"}) {
            SCOPED_TRACE(host);
            Exchange x("http://127.0.0.1/echo", "<a/>");
            EXPECT_EQ(ZelPortalHttpClientExchange(&client.c, host, ntohs(a.sin_port), &x.request, &x.response, ledger),
                      1002);
            EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 0u);
            EXPECT_FALSE(TimerPending(&tm_));
        }
        EXPECT_EQ(log.Count("SOAP request to "), 2u);
    }
    close(fd);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(PortalHttpClient, BodiesAreLoggedMaskedAndInPieces)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    Client client(&tm_, nullptr, false);
    struct Case {
        const char *path;
        std::vector<std::size_t> pieces; // lengths of the RECEIVED records
    } cases[] = {
        {"/body?n=2500", {1023, 1023, 454}},
        {"/zero", {10}},
        {"/echo", {}}, // checked for its secrets below
    };
    const std::string secretBody = "<s:Envelope><s:Body><v1:LogIn><v1:password>hunter2</v1:password><pin>P1NCODE</pin>"
                                   "<roomPIN>R00MPIN</roomPIN><name>ann</name></v1:LogIn></s:Body></s:Envelope>";
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        ZelLogCapture log("all");
        Exchange x(std::string("http://127.0.0.1/") + (k.path + 1), secretBody);
        ASSERT_EQ(client.Send(peer.port(), x), 200);
        std::vector<std::size_t> received;
        std::vector<std::string> all;
        ZelUint level = 0;
        std::string message;
        for (std::size_t i = 0; log.Record(i, &level, &message); ++i) {
            all.push_back(message);
            if (level == ZEL_LOGLEVEL_RECEIVED) received.push_back(message.size());
        }
        EXPECT_EQ(log.Count(std::string("SOAP request URI: http://127.0.0.1/") + (k.path + 1)), 1u);
        EXPECT_EQ(log.Count("SOAP request Message:\n<s:Envelope>"), 1u);
        for (const std::string &m : all) {
            for (const char *secret : {"hunter2", "P1NCODE", "R00MPIN"}) EXPECT_EQ(m.find(secret), std::string::npos) << m;
        }
        if (std::string(k.path) == "/echo") {
            // The answer carries the secrets back: masked on the way in too.
            EXPECT_EQ(received.size(), 1u);
            EXPECT_EQ(log.Count("<v1:password>***</v1:password><pin>***</pin><roomPIN>***</roomPIN><name>ann</name>"), 2u);
        } else {
            EXPECT_EQ(received, k.pieces);
        }
        (void)NextRecord(peer);
    }
}

TEST_F(ThreadsPortalHttpClient, NoAnswerTimesOutAfterThirtySecondsAndALateAnswerIsDropped)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    zeltest::VirtualClock clock;
    Client client(&tm_, nullptr, false);
    ZelLogCapture log("all");
    Exchange x("http://127.0.0.1/hold", "<a><password>hunter2</password></a>");
    std::atomic<ZelInt> result{0};
    std::thread caller([&] { result = client.Send(peer.port(), x); });
    EXPECT_NE(NextRecord(peer), "");
    EXPECT_TRUE(zeltest::WaitUntil([&] { return TimerPending(&tm_); }));
    // A second short of the time-out nothing happens.
    clock.RunFor(&tm_, ZEL_PORTALHTTP_TIMEOUT - 1000000000);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 1u);
    clock.RunFor(&tm_, 1000000000);
    caller.join();
    EXPECT_EQ(result.load(), 1003);
    EXPECT_EQ(log.Count("SOAP request timedout: <a><password>***</password></a>"), 1u);
    EXPECT_EQ(log.Count("hunter2"), 0u);
    // The answer that comes now finds no caller: dropped, whether the transport brings it or
    // it is handed in directly.
    ZelPortalHttpClientResponseRecieved(&client.c.httpClient, &x.request, &x.response, nullptr, &client.c);
    EXPECT_TRUE(peer.Write("release\n"));
    EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 0u);
    // The client goes on working.
    Exchange next("http://127.0.0.1/echo", "<b/>");
    EXPECT_EQ(client.Send(peer.port(), next), 200);
    EXPECT_EQ(next.Body(), "<b/>");
}

TEST_F(ThreadsPortalHttpClient, AnswerRacingTheTimeoutWakesTheCallerOnce)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    zeltest::VirtualClock clock;
    Client client(&tm_, nullptr, false);
    // Each round answers /hold at the moment the timer fires: either outcome, exactly one wake.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Each round holds its own request: a held request of an earlier round that timed out
        // waits for its own release, not this round's.
        Exchange x("http://127.0.0.1/hold?id=" + std::to_string(round), "<r/>");
        std::atomic<ZelInt> result{0};
        std::thread caller([&] { result = client.Send(peer.port(), x); });
        // Expectations only while threads run: a failure must still reach the joins below.
        EXPECT_NE(NextRecord(peer), "");
        EXPECT_TRUE(zeltest::WaitUntil([&] { return TimerPending(&tm_); }));
        std::thread releaser([&] { EXPECT_TRUE(peer.Write("release " + std::to_string(round) + "\n")); });
        clock.RunFor(&tm_, ZEL_PORTALHTTP_TIMEOUT);
        releaser.join();
        caller.join();
        EXPECT_TRUE(result == 200 || result == 1003) << result;
        EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 0u);
        // A second wake left over from this round would end the next exchange early.
        Exchange check("http://127.0.0.1/echo", "<c/>");
        EXPECT_EQ(client.Send(peer.port(), check), 200);
        EXPECT_EQ(check.Body(), "<c/>");
        (void)NextRecord(peer);
    }
}

TEST_F(ThreadsPortalHttpClient, SecondSenderWaitsForTheFirstExchange)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    Client client(&tm_, nullptr, false);
    Exchange first("http://127.0.0.1/hold", "<first/>");
    Exchange second("http://127.0.0.1/echo", "<second/>");
    ZelInt firstResult = 0, secondResult = 0;
    std::thread a([&] { firstResult = client.Send(peer.port(), first); });
    const std::string firstRecord = NextRecord(peer);
    EXPECT_NE(firstRecord.find("<first/>"), std::string::npos);
    zeltest::Gate sending;
    std::thread b([&] {
        sending.Open();
        secondResult = client.Send(peer.port(), second);
    });
    EXPECT_TRUE(sending.Wait());
    // The first exchange holds the connection mutex for as long as it waits: the second sender
    // is queued behind it and sends only after the first got its answer.
    EXPECT_EQ(ZelMutexTryLock(&client.c.connectionMutex), ZelBool(false));
    EXPECT_TRUE(peer.Write("release\n"));
    a.join();
    const std::string secondRecord = NextRecord(peer);
    b.join();
    EXPECT_EQ(firstResult, 200);
    EXPECT_EQ(secondResult, 200);
    EXPECT_NE(secondRecord.find("<second/>"), std::string::npos);
    EXPECT_EQ(first.Body(), "<first/>");
    EXPECT_EQ(second.Body(), "<second/>");
}

TEST_F(PortalHttpClient, TlsChecksThePortalBeforeSendingAnything)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "openssl (Debian package openssl)");
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    struct Case {
        const char *name;
        std::string cert, key, ca;
        ZelInt result;
        const char *why; // what the TLS transport logs of the failed check
    } cases[] = {
        {"trusted, name matches", pki.leafPem, pki.leafKey, pki.caPem, 200, ""},
        {"authority not trusted (system store)", pki.leafPem, pki.leafKey, "", 1002, "TLS handshake failed"},
        {"certificate for another name", pki.wrongPem, pki.wrongKey, pki.caPem, 1002,
         "did not verify against server's certificate"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        zeltest::PeerProcess peer(kScript.c_str(), {"--cert", k.cert, "--key", k.key}, kPeerPatience);
        ASSERT_GT(peer.port(), 0);
        ZelTransportAddress parameter;
        ASSERT_TRUE(TlsParameter(&parameter, k.ca));
        {
            ZelLogCapture log("all");
            Client client(&tm_, &parameter, true);
            Exchange x("https://127.0.0.1/echo", "<a><password>hunter2</password></a>");
            EXPECT_EQ(client.Send(peer.port(), x), k.result);
            if (k.result == 200) {
                EXPECT_EQ(x.Body(), "<a><password>hunter2</password></a>");
                EXPECT_NE(NextRecord(peer).find("hunter2"), std::string::npos);
            } else {
                EXPECT_EQ(log.Count("SOAP request to 127.0.0.1:" + std::to_string(peer.port()) + " failed"), 1u);
                EXPECT_EQ(log.Count(k.why), 1u);
            }
            EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 0u);
        }
        ZelTransportAddressDestruct(&parameter);
    }
}

TEST_F(PortalHttpClient, UntrustedServerReadsNoRequestByte)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "openssl (Debian package openssl)");
    ZelTempDir dir;
    // A self-signed certificate for the right address that no authority vouches for.
    ASSERT_TRUE(zeltest::MakeCertificate(dir, "self", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1", "", ""));
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    int port = 0;
    std::unique_ptr<zeltest::PeerProcess> server =
        zeltest::StartSServer({"-cert", dir.Path("self.pem"), "-key", dir.Path("self.key")}, &port);
    ASSERT_TRUE(server->ready());
    ZelTransportAddress parameter;
    ASSERT_TRUE(TlsParameter(&parameter, pki.caPem));
    {
        Client client(&tm_, &parameter, true);
        Exchange x("https://127.0.0.1/echo", "<a><password>hunter2</password></a>");
        EXPECT_EQ(client.Send(port, x), 1002);
    }
    ZelTransportAddressDestruct(&parameter);
    server->CloseInput();
    const zeltest::ProgramResult out = server->Finish("", 20s);
    EXPECT_EQ(out.out.find("POST"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("hunter2"), std::string::npos) << out.out;
}

TEST_F(PortalHttpClient, SwitchingTlsRebuildsOnlyOnAChange)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    Client client(&tm_, nullptr, false);
    struct Step {
        bool tls;
        ZelUint builds;
        ZelInt result; // against the plain portal
    } steps[] = {
        {false, 1, 200}, // the value it has: nothing rebuilt
        {true, 2, 1002}, // TLS towards a plain server: the handshake fails, nothing is sent
        {true, 2, 1002},
        {false, 3, 200},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.tls);
        ZelPortalHttpClientSetUseTls(&client.c, s.tls);
        EXPECT_EQ(ZelPortalHttpClientGetUseTls(&client.c) != 0, s.tls);
        EXPECT_EQ(client.c.httpClientBuilds, s.builds);
        Exchange x("http://127.0.0.1/echo", "<a/>");
        EXPECT_EQ(client.Send(peer.port(), x), s.result);
        if (s.result == 200) {
            EXPECT_NE(NextRecord(peer).find("<a/>"), std::string::npos);
        }
    }
}

TEST_F(PortalHttpClient, RefusedAllocationsLeaveNothingBehind)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    std::atomic<bool> anyDone{false};
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelInt result = 0;
        {
            Client client(&tm_, nullptr, false, ledger);
            Exchange x("http://127.0.0.1/echo", "<a/>");
            result = client.Send(peer.port(), x, ledger);
            EXPECT_TRUE(result == 200 || result == 1001 || result == 1002) << result;
            if (result == 200) {
                anyDone = true;
                EXPECT_EQ(x.Body(), "<a/>");
            }
            EXPECT_EQ(ZelPortalHttpClientPendingCount_(&client.c), 0u);
        }
        EXPECT_FALSE(TimerPending(&tm_));
    });
    EXPECT_TRUE(anyDone.load());
    EXPECT_GE(rounds, 3u); // the request map, the wait record, the HTTP client's own
}

// The session's exchange goes to the portal address the log-in gave it.
ZelInt LogInThroughPortal(ZelPortalSession *s, ZelString *, void *data)
{
    auto *answer = static_cast<std::pair<std::string, zeltest::Counter> *>(data);
    Exchange x("http://portal.example/echo", "<logIn/>");
    const ZelInt result = ZelPortalHttpClientSendRequestSync(s, &x.request, &x.response);
    answer->first = x.Body();
    answer->second.Add();
    return result;
}

TEST_F(ThreadsPortalHttpClient, SessionLogInReachesThePortal)
{
    zeltest::PeerProcess peer(kScript.c_str(), {}, kPeerPatience);
    ASSERT_GT(peer.port(), 0);
    ZelPortalSession s = nullptr;
    std::pair<std::string, zeltest::Counter> answer;
    ASSERT_NE(ZelPortalSessionConstruct(&s, &tm_, nullptr, 1, nullptr, "endpointId:E1", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ZelPortalSessionRequests r = {};
    r.logIn = &LogInThroughPortal;
    r.data = &answer;
    ZelPortalSessionSetRequests_(&s, &r);
    ZelPortalSessionCommand *c = ZelPortalSessionCommandCreate_(ZEL_PORTALSESSION_COMMANDTYPE_LogIn, ZelAllocatorGetDefault());
    ZelStringAssignCStr(&c->payload.logIn.portalHost, "127.0.0.1");
    c->payload.logIn.portalPort = peer.port();
    ZelStringAssignCStr(&c->payload.logIn.userName, "ann");
    if (!PostPortalCmd_(s, c)) {
        ZelPortalSessionCommandDestroy_(c);
        FAIL() << "log-in refused";
    }
    EXPECT_TRUE(answer.second.WaitFor(1));
    ZelPortalSessionRelease(&s);
    EXPECT_EQ(answer.first, "<logIn/>");
    EXPECT_NE(NextRecord(peer).find("<logIn/>"), std::string::npos);
}

} // namespace portalhttp
