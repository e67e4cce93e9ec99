// The connection manager and its connections against a real peer: a python3 peer on loopback
// that frames with "QZ" and reports what it received (tests/csconnmgr/qz_peer.py), Python's ssl
// with per-run certificates for TLS, and tinyproxy as a real CONNECT proxy. Sends, splits,
// malformed and oversized frames, the manager's construction choices and its refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServer/ConnMgr/ZelCsConnMgr.h"
#include "ConferenceServer/Tls/ZelCsTlsCert.h"
#include "Os/ZelMemory.h"
#include "Os/ZelLog.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "cstls/ZelCsTlsPeers.h"

namespace csconnmgr_test {
namespace {

// The test's reference is the last once the transport's threads let go of theirs (a close or data
// callback may still hold one for a moment after the connection was deleted); destroying it then
// frees the connection.
bool DestroyLast(ZelCsConnMgrConn *c)
{
    EXPECT_TRUE(zeltest::WaitUntil([c] { return __atomic_load_n(&c->refCount, __ATOMIC_ACQUIRE) == 1; }));
    return ZelCsConnMgrConnDestroy(c);
}


using namespace std::chrono_literals;
constexpr const char *kPeer = ZEL_CSCONNMGR_PEERS "/qz_peer.py";

class Runtime : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ZelCsConnMgrInitialize()); }
    void TearDown() override { ZelCsConnMgrUninitialize(); }
};
const auto *const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

std::string Hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// What the connections told their user.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    int established = 0, closed = 0;
    std::vector<std::string> messages;

    template <class P>
    bool WaitFor(P done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return done(*this); });
    }
};

void OnEstablished(ZelCsConnMgrConn *, void *user)
{
    auto *e = static_cast<Events *>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    ++e->established;
    e->changed.notify_all();
}
void OnClosed(ZelCsConnMgrConn *, void *user)
{
    auto *e = static_cast<Events *>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    ++e->closed;
    e->changed.notify_all();
}
void OnMessage(ZelCsConnMgrConn *, void *user, const ZelUint8 *bytes, ZelUint length)
{
    auto *e = static_cast<Events *>(user);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->messages.emplace_back(reinterpret_cast<const char *>(bytes), length);
    e->changed.notify_all();
}
void OnNewConn(ZelCsConnMgr *, void *, ZelCsConnMgrConn *) {}

const ZelCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

struct Str {
    ZelString s;
    explicit Str(const std::string &text) { ZelStringConstructCStrLen(&s, text.data(), ZelUint(text.size()), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

class ConnMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelTimerManagerConstruct(&tm_, 4, 1, ZelAllocatorGetDefault()), nullptr);
        ZelTimerManagerRegisterFirstExpiryCallback(&tm_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        if (built_) ZelCsConnMgrDestruct(&mgr_);
        ZelTimerManagerDestruct(&tm_);
    }
    bool Build(const ZelCsConnMgrProxyInfo *proxy = nullptr, bool tls = false, ZelInt32 precedence = -1)
    {
        built_ = ZelCsConnMgrConstruct(&mgr_, &tm_, 1, 0, proxy, precedence, tls, true, 0, &kCallbacks, OnNewConn, this) != nullptr;
        return built_;
    }
    // A started manager's connection to the peer; *conn keeps the caller's reference.
    ZelCsConnMgrConn *Connect(int port, bool secure = false, const ZelString *ca = nullptr, const std::string &host = "127.0.0.1")
    {
        ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&mgr_, secure, &events_);
        if (c == nullptr) return nullptr;
        Str address(host + ":" + std::to_string(port));
        ZelBool established = false;
        const bool ok = secure ? ZelCsConnMgrEstablishConnSecure(&mgr_, c, &address.s, 0, 0, ca, nullptr, nullptr, nullptr, false,
                                                                 &established)
                               : ZelCsConnMgrEstablishConn(&mgr_, c, &address.s, 0, 0, &established);
        EXPECT_TRUE(ok);
        return c;
    }
    ZelTimerManager tm_;
    ZelCsConnMgr mgr_;
    bool built_ = false;
    Events events_;
};

bool Send(ZelCsConnMgrConn *c, const std::string &body)
{
    return ZelCsConnMgrConnSendMsg(c, reinterpret_cast<const ZelUint8 *>(body.data()), ZelUint(body.size()));
}

// A send arrives framed ("QZ", 0, 0, length, body: the peer's reader takes nothing else), the
// echo comes back as one message, and what the peer writes in pieces, split anywhere, is
// delivered whole and in order.
TEST_F(ConnMgr, FramedMessagesBothWays)
{
    zeltest::PeerProcess peer(kPeer, {"--mode", "echo"});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(Build());
    ZelCsConnMgrStart(&mgr_);
    ZelCsConnMgrConn *c = Connect(peer.port());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 1", 10s).has_value());
    ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.established == 1; }));
    ASSERT_TRUE(Send(c, "hello"));
    EXPECT_TRUE(peer.ReadUntil("RECV 1 " + Hex("hello"), 10s).has_value());
    ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.messages.size() == 1; }));
    EXPECT_EQ(events_.messages[0], "hello");

    // Peer-side writes: (bytes on the wire, messages they hold).
    struct Case {
        const char *command;
        std::string wire;
        std::vector<std::string> messages;
    };
    const std::string piece1 = std::string("QZ\x00\x01\x00\x00\x00\x03", 8) + "abc";
    const std::string piece2 = std::string("QZ\x00\x01\x00\x00\x00\x02", 8) + "de";
    const std::string piece3 = std::string("QZ\x00\x00\x00\x00\x00\x01", 8) + "f";
    const std::string m1 = std::string("QZ\x00\x00\x00\x00\x00\x02", 8) + "xy";
    const std::string m2 = std::string("QZ\x00\x00\x00\x00\x00\x03", 8) + "zzz";
    const Case cases[] = {
        {"DRIBBLE", piece1 + piece2 + piece3, {"abcdef"}}, // three pieces byte by byte: one message
        {"RAW", m1 + m2, {"xy", "zzz"}},                    // two messages in one write
        {"DRIBBLE", m1 + m2, {"xy", "zzz"}},
    };
    for (const Case &k : cases) {
        events_.messages.clear();
        ASSERT_TRUE(peer.Write(std::string(k.command) + " " + Hex(k.wire) + "\n"));
        ASSERT_TRUE(peer.ReadUntil(std::string("DONE ") + k.command, 10s).has_value());
        const size_t n = k.messages.size();
        ASSERT_TRUE(events_.WaitFor([n](Events &e) { return e.messages.size() >= n; })) << k.command;
        std::lock_guard<std::mutex> lock(events_.mutex);
        EXPECT_EQ(events_.messages, k.messages) << k.command << " " << Hex(k.wire);
    }
    EXPECT_EQ(events_.closed, 0);
    ZelString local;
    ASSERT_EQ(ZelCsConnMgrConnGetLocalAddressStr(c, &local), &local);
    EXPECT_EQ(std::string(ZelStringCStr(&local)).rfind("127.0.0.1:", 0), 0u) << ZelStringCStr(&local);
    ZelStringDestruct(&local);
    EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, c));
    EXPECT_EQ(ZelCsConnMgrConnGetLocalAddressStr(c, &local), nullptr); // only while open
    EXPECT_FALSE(ZelCsConnMgrDeleteConn(&mgr_, c));
    EXPECT_TRUE(DestroyLast(c));
    EXPECT_TRUE(peer.ReadUntil("GONE 1", 10s).has_value());
}

// A bad header, and a length above the connection's bound (announced, never buffered), close
// the connection with the framer's error; nothing is delivered.
TEST_F(ConnMgr, BrokenFramingClosesTheConnection)
{
    struct Case {
        const char *name;
        std::string wire;
    };
    const Case cases[] = {
        {"bad header", std::string("QX\x00\x00\x00\x00\x00\x01", 8) + "a"},
        {"bad type", std::string("QZ\x00\x02\x00\x00\x00\x01", 8) + "a"},
        {"over 1 MiB", std::string("QZ\x00\x00\x00\x10\x00\x01", 8) + "a"},
    };
    zeltest::PeerProcess peer(kPeer, {"--mode", "silent"});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(Build());
    ZelCsConnMgrStart(&mgr_);
    int accepted = 0;
    for (const Case &k : cases) {
        ZelLogCapture log;
        events_.closed = 0;
        events_.messages.clear();
        ZelCsConnMgrConn *c = Connect(peer.port());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(peer.ReadUntil("ACCEPT " + std::to_string(++accepted), 10s).has_value());
        ASSERT_TRUE(peer.Write("RAW " + Hex(k.wire) + "\n"));
        EXPECT_TRUE(events_.WaitFor([](Events &e) { return e.closed == 1; })) << k.name;
        EXPECT_TRUE(events_.messages.empty()) << k.name;
        EXPECT_EQ(log.Count("StreamFramer error, data probably invalid or corrupted."), 1u) << k.name;
        EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZELCSCONNMGRCONN_State_Closing);
        EXPECT_TRUE(peer.ReadUntil("GONE " + std::to_string(accepted), 10s).has_value()) << k.name;
        EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, c));
        EXPECT_TRUE(DestroyLast(c));
    }
}

// Establish on a connection that is not idle, NewConn before Start (the id counter untouched),
// a second Stop, the precedence bound, and the proxies chosen at construction.
TEST_F(ConnMgr, RefusalsAndConstructionChoices)
{
    ZelLogCapture log;
    ASSERT_TRUE(Build(nullptr, false, 300));
    EXPECT_EQ(mgr_.precedence, -1);
    EXPECT_EQ(ZelCsConnMgrNewConn(&mgr_, false, nullptr), nullptr);
    EXPECT_EQ(log.Count("NewConn failed - ConnMgr not started"), 1u);
    EXPECT_EQ(mgr_.nextConnId, 0u);
    EXPECT_EQ(log.Count("proxyInfo=no"), 1u);

    zeltest::PeerProcess peer(kPeer, {"--mode", "silent"});
    ASSERT_TRUE(peer.ready());
    ZelCsConnMgrStart(&mgr_);
    ZelCsConnMgrStart(&mgr_);
    EXPECT_EQ(log.Count("already started"), 1u);
    ZelCsConnMgrConn *c = Connect(peer.port());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mgr_.nextConnId, 1u);
    Str address("127.0.0.1:" + std::to_string(peer.port()));
    ZelBool established = true;
    EXPECT_FALSE(ZelCsConnMgrEstablishConn(&mgr_, c, &address.s, 0, 0, &established));
    EXPECT_FALSE(established);
    EXPECT_EQ(log.Count("already active, can not establish a connection."), 1u);
    // A secure establish on a manager without TLS fails.
    ZelCsConnMgrConn *s = ZelCsConnMgrNewConn(&mgr_, true, &events_);
    EXPECT_FALSE(ZelCsConnMgrEstablishConnSecure(&mgr_, s, &address.s, 0, 0, nullptr, nullptr, nullptr, nullptr, false,
                                                 &established));
    ZelCsConnMgrStop(&mgr_); // deletes both connections
    ZelCsConnMgrStop(&mgr_);
    EXPECT_EQ(log.Count("already stopped or never started"), 1u);
    EXPECT_FALSE(ZelCsConnMgrDeleteConn(&mgr_, c));
    EXPECT_TRUE(DestroyLast(c));
    EXPECT_TRUE(ZelCsConnMgrConnDestroy(s));
    ZelCsConnMgrDestruct(&mgr_);
    built_ = false;

    // Tunnel proxy and reverse proxy given: only the first is built; credentials never printed.
    Str host("127.0.0.1"), auth("user:secret-password");
    ZelCsConnMgrProxyInfo proxy = {};
    proxy.tesmoProxy.Address = &host.s;
    proxy.tesmoProxy.Port = 1;
    proxy.reverseProxy.Address = &host.s;
    proxy.reverseProxy.Port = 2;
    proxy.reverseProxy.AuthInfo = &auth.s;
    ASSERT_TRUE(Build(&proxy, true, 7));
    EXPECT_TRUE(mgr_.tesmoProxyBuilt);
    EXPECT_FALSE(mgr_.reverseProxyBuilt);
    EXPECT_FALSE(mgr_.webProxyBuilt);
    EXPECT_TRUE(mgr_.tlsBuilt);
    EXPECT_EQ(mgr_.precedence, 7);
    EXPECT_EQ(mgr_.transport, ZelCsTesmoProxyTcpTransportGetTransport(&mgr_.tesmoProxyTransport));
    EXPECT_EQ(log.Count("secret-password"), 0u);
    EXPECT_EQ(log.Count("AuthInfo=yes"), 1u);
}

// Every refused allocation of a connection's creation leaves nothing behind.
TEST_F(ConnMgr, CreateUnderRefusals)
{
    ZelForEachRefusal([this](ZelLedgerAllocator &ledger) {
        ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(3, &tm_, false, true, nullptr, nullptr, &kCallbacks, ledger.get());
        if (c == nullptr) return;
        EXPECT_TRUE(ZelCsConnMgrConnDelete(c));
        EXPECT_TRUE(DestroyLast(c));
    });
    ZelLogCapture log;
    ZelCsConnMgrConn *c = ZelCsConnMgrConnCreate(4, &tm_, false, true, nullptr, nullptr, &kCallbacks, ZelAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(DestroyLast(c));
    EXPECT_EQ(log.Count("ConnMgr Connection that has not been deleted is being destroyed."), 1u);
}

// TLS: the peer's chain is verified against the CA list and its name against the address's host;
// a certificate for another name is refused (closed, never established). Then TLS through
// tinyproxy's CONNECT.
TEST_F(ConnMgr, SecureConnectionsVerifyThePeer)
{
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    Str ca(pki.caPem);
    {
        zeltest::PeerProcess good(kPeer, {"--mode", "echo", "--cert", pki.leafPem, "--key", pki.leafKey});
        zeltest::PeerProcess wrong(kPeer, {"--mode", "echo", "--cert", pki.wrongPem, "--key", pki.wrongKey});
        ASSERT_TRUE(good.ready() && wrong.ready());
        ASSERT_TRUE(Build(nullptr, true));
        ZelCsConnMgrStart(&mgr_);
        ZelCsConnMgrConn *c = Connect(good.port(), true, &ca.s, "localhost");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.established == 1; }));
        ASSERT_TRUE(Send(c, "secure"));
        ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.messages.size() == 1; }));
        EXPECT_EQ(events_.messages[0], "secure");
        ZelInt32 verify = -1;
        ZelCsTlsCertificate *cert = ZelCsConnMgrConnGetPeerCertificate(c, &verify);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(verify, 0);
        Str name("localhost");
        EXPECT_TRUE(ZelCsTlsCertVerifyHostName(cert, &name.s));
        ZelCsTlsCertFree(cert);
        EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, c));
        ZelCsConnMgrConnDestroy(c);

        ZelCsConnMgrConn *w = Connect(wrong.port(), true, &ca.s, "localhost");
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(events_.WaitFor([](Events &e) { return e.closed == 1; }));
        EXPECT_EQ(events_.established, 1);
        EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, w));
        ZelCsConnMgrConnDestroy(w);
        ZelCsConnMgrDestruct(&mgr_);
        built_ = false;
    }

    // Through tinyproxy (a real CONNECT proxy) to the TLS peer.
    zeltest::PeerProcess target(kPeer, {"--mode", "echo", "--cert", pki.leafPem, "--key", pki.leafKey});
    ASSERT_TRUE(target.ready());
    int proxyPort = 0;
    {
        // A free port for the proxy: bind, read, release.
        zeltest::PeerProcess probe(kPeer, {"--mode", "silent"});
        ASSERT_TRUE(probe.ready());
        proxyPort = probe.port();
    }
    const std::string conf = dir.Path("tinyproxy.conf");
    std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nAllow 127.0.0.1\n"
                        << "ConnectPort " << target.port() << "\nLogLevel Info\n";
    zeltest::PeerProgram program;
    program.argv = {"tinyproxy", "-d", "-c", conf};
    program.discardErrors = true;
    program.ready = [proxyPort](zeltest::PeerProcess &) {
        return zeltest::RunProgram({"/usr/bin/python3", "-c",
                                    "import socket,sys,time\nfor i in range(200):\n  try:\n    socket.create_connection(('127.0.0.1',"
                                        + std::to_string(proxyPort) + "),1).close(); sys.exit(0)\n  except OSError: time.sleep(0.05)\nsys.exit(1)"},
                                   {}, std::chrono::seconds(20))
                   .exitCode == 0;
    };
    zeltest::PeerProcess proxyProcess(std::move(program));
    ASSERT_TRUE(proxyProcess.ready());
    Str proxyHost("127.0.0.1");
    ZelCsConnMgrProxyInfo proxy = {};
    proxy.webProxy.Address = &proxyHost.s;
    proxy.webProxy.Port = ZelUint16(proxyPort);
    ASSERT_TRUE(Build(&proxy, true));
    ZelCsConnMgrStart(&mgr_);
    events_.established = events_.closed = 0;
    events_.messages.clear();
    ZelCsConnMgrConn *t = Connect(target.port(), true, &ca.s, "localhost");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.established == 1 || e.closed == 1; }));
    EXPECT_EQ(events_.established, 1);
    ASSERT_TRUE(Send(t, "through the proxy"));
    ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.messages.size() == 1; }));
    EXPECT_EQ(events_.messages[0], "through the proxy");
    EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, t));
    ZelCsConnMgrConnDestroy(t);
}

// Verification against openssl s_server: the right chain and name are taken; another name, and
// any certificate when no CA list is given and the system's trust store does not hold the
// issuer, are refused (never a fall-back to no verification).
TEST_F(ConnMgr, VerificationAgainstSServer)
{
    ZelTempDir dir;
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    Str ca(pki.caPem);
    struct Case {
        const char *name;
        std::string cert, key;
        bool withCa;
        bool established;
    };
    const Case cases[] = {
        {"chain and name", pki.leafPem, pki.leafKey, true, true},
        {"another name", pki.wrongPem, pki.wrongKey, true, false},
        {"no CA list: system store", pki.leafPem, pki.leafKey, false, false},
    };
    ASSERT_TRUE(Build(nullptr, true));
    ZelCsConnMgrStart(&mgr_);
    for (const Case &k : cases) {
        int port = 0;
        auto server = zeltest::StartSServer({"-cert", k.cert, "-key", k.key, "-CAfile", pki.caPem}, &port);
        ASSERT_TRUE(server->ready()) << k.name;
        events_.established = events_.closed = 0;
        ZelCsConnMgrConn *c = Connect(port, true, k.withCa ? &ca.s : nullptr, "localhost");
        ASSERT_NE(c, nullptr) << k.name;
        ASSERT_TRUE(events_.WaitFor([](Events &e) { return e.established + e.closed > 0; })) << k.name;
        EXPECT_EQ(events_.established, k.established ? 1 : 0) << k.name;
        EXPECT_EQ(events_.closed, k.established ? 0 : 1) << k.name;
        EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, c));
        EXPECT_TRUE(DestroyLast(c));
    }
}

// A transport that connects at once: the connection is Open before Establish returns, with no
// connEstablished callback; the bytes on the wire are exactly "QZ", 0, 0, the 32-bit big-endian
// length and the body; whatever arrives, cut into any pieces, comes out whole.
TEST_F(ConnMgr, ConnectedAtOnceAndTheWireBytes)
{
    ZelFakeTransport fake;
    fake.maxPiece = 3;
    static const ZelTransportReceiverPlugIn kAccept = {
        [](ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) -> void * {
            return reinterpret_cast<void *>(1);
        },
        nullptr, nullptr, nullptr, nullptr,
        [](ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint, ZelBool,
           const ZelSocketPacketInfo *) {},
        nullptr};
    ZelTransportReceiver acceptor = &kAccept;
    ZelTransportSocket *listening = fake.CreateSocket(7000);
    ASSERT_NE(listening, nullptr);
    ASSERT_TRUE(ZelTransportSocketStart(listening, &acceptor, nullptr));
    ASSERT_TRUE(Build());
    ZelCsConnMgrStart(&mgr_);
    ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&mgr_, false, &events_);
    ASSERT_NE(c, nullptr);
    Str address("127.0.0.1:7000");
    ZelBool established = false;
    ASSERT_TRUE(ZelCsConnMgrConnEstablish(c, fake.transport(), &mgr_.receiver, &address.s, 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, false, -1, &established));
    EXPECT_TRUE(established);
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZELCSCONNMGRCONN_State_Open);
    ASSERT_TRUE(Send(c, "abc"));
    ASSERT_TRUE(Send(c, std::string(300, 'x')));
    fake.Pump();
    EXPECT_EQ(events_.established, 0);
    ZelFakeConnection *mine = ZelFakeTransport::Connection(c->transConn);
    EXPECT_EQ(mine->sent, std::string("QZ\x00\x00\x00\x00\x00\x03", 8) + "abc" + std::string("QZ\x00\x00\x00\x00\x01\x2c", 8) +
                              std::string(300, 'x'));
    // The far end writes two messages; they arrive three bytes at a time.
    ASSERT_NE(mine->peer, nullptr);
    const std::string two = std::string("QZ\x00\x00\x00\x00\x00\x02", 8) + "hi" + std::string("QZ\x00\x00\x00\x00\x00\x03", 8) + "you";
    ASSERT_TRUE(mine->peer->base.plugIn->Send(&mine->peer->base, two.data(), ZelUint(two.size())));
    fake.Pump();
    EXPECT_EQ(events_.messages, (std::vector<std::string>{"hi", "you"}));
    EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, c));
    EXPECT_TRUE(DestroyLast(c));
    fake.transport()->plugIn->DestroySocket(fake.transport(), listening);
}

// The abort timer bounds the connect phase: a TLS connection to a peer that never answers the
// handshake is closed when its abort time passes on the virtual clock, not a nanosecond before;
// a later expiry of a stopped timer is ignored.
TEST_F(ConnMgr, AbortTimerEndsAConnectThatHangs)
{
    zeltest::PeerProcess peer(kPeer, {"--mode", "mute"});
    ASSERT_TRUE(peer.ready());
    zeltest::VirtualClock clock;
    ASSERT_TRUE(Build(nullptr, true));
    ZelCsConnMgrStart(&mgr_);
    ZelLogCapture log;
    ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&mgr_, true, &events_);
    ASSERT_NE(c, nullptr);
    Str address("localhost:" + std::to_string(peer.port()));
    ZelBool established = true;
    ASSERT_TRUE(ZelCsConnMgrEstablishConnSecure(&mgr_, c, &address.s, 20 * 1000000000LL, 0, nullptr, nullptr, nullptr, nullptr,
                                                false, &established));
    EXPECT_FALSE(established);
    ASSERT_TRUE(peer.ReadUntil("ACCEPT 1", 10s).has_value());
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZELCSCONNMGRCONN_State_Connecting);
    clock.RunFor(&tm_, 20 * 1000000000LL - 1);
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZELCSCONNMGRCONN_State_Connecting);
    clock.RunFor(&tm_, 1);
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZELCSCONNMGRCONN_State_Closing);
    EXPECT_EQ(events_.closed, 1);
    EXPECT_EQ(events_.established, 0);
    EXPECT_EQ(log.Count("ConnAbortExpired"), 1u);
    EXPECT_TRUE(peer.ReadUntil("GONE 1", 10s).has_value());
    EXPECT_TRUE(ZelCsConnMgrDeleteConn(&mgr_, c));
    EXPECT_TRUE(DestroyLast(c));
}

} // namespace
} // namespace csconnmgr_test
