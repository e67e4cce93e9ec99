// The TLS transport against real peers on loopback: openssl s_server for our client, s_client
// for our server, python3's ssl for the server name a client sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelBase64.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

using zeltest::TlsBed;
using zeltest::TlsRecorder;
using namespace std::chrono_literals;

// ZelTime counts nanoseconds, as in the header, where the 5 s accept check is written 5000000000.
// The timer test advances its clock in multiples of this.
constexpr ZelTime kSec = 1000000000;
// One key for both ends: the openssl programs take these hexadecimal digits through -psk, while
// our side gets the same 16 bytes through PskBase64. A change here must keep 32 digits, since
// PskBase64 reads exactly that many.
const std::string kPskHex = "00112233445566778899aabbccddeeff";

using Text = zeltest::TlsText;

// Converts the hexadecimal key to the Base64 form that ZelCsTlsTransportAddressSetTlsPreSharedKey
// expects. Sixteen bytes make at most 24 Base64 characters, so the zero-filled array of 32 always
// keeps a terminator for the conversion to std::string.
std::string PskBase64()
{
    unsigned char bytes[16];
    // Byte i comes from digits 2i and 2i+1: for i = 1, substr(2, 2) gives "11", which parses in
    // base 16 to 17.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(std::stoi(kPskHex.substr(2 * i, 2), nullptr, 16));
    char out[32] = {};
    ZelBase64Encode(bytes, sizeof bytes, out, false);
    return out;
}

// The TLS settings of one socket's address.
struct Settings {
    // A member left empty is handed on as NULL, meaning not given. The authority list is the
    // exception: Apply still passes it as an empty text when one of the two verification flags is
    // set.
    std::string certificate, key, authorityList, authorityString, cipherList, psk, identity, hint;
    bool requireClient = false, verifyServer = false, hostCheck = false, tls12Only = false;
};

// Writes the settings into an address before a socket is made from it; the socket takes a snapshot
// at creation, so a later call would not reach it. The result is false as soon as one setter
// fails, and the && chain then skips the remaining setters that can fail.
bool Apply(ZelTransportAddress *a, const Settings &s)
{
    // Named locals rather than temporaries, so that the pointers from get() stay valid for the
    // calls below.
    Text cert(s.certificate), key(s.key), list(s.authorityList), pem(s.authorityString), ciphers(s.cipherList);
    // The authority list becomes NULL only when it is empty and no verification is asked for. With
    // requireClient set and no list, the setter gets an empty list instead, and the refusal shows
    // up later, when the socket is created, as AuthorityMissing.
    bool ok = ZelCsTlsTransportAddressSetTlsInfo(a, s.certificate.empty() ? nullptr : cert.get(), s.key.empty() ? nullptr : key.get(),
                                                 nullptr, (s.authorityList.empty() && !s.verifyServer && !s.requireClient) ? nullptr : list.get(),
                                                 s.authorityString.empty() ? nullptr : pem.get(), s.requireClient, s.verifyServer);
    ok = ok && ZelCsTlsTransportAddressSetTlsCipherList(a, s.cipherList.empty() ? nullptr : ciphers.get());
    // The setter takes no value and can only switch host-name verification on, so it must be left
    // out altogether when the check is not wanted.
    if (s.hostCheck) ZelCsTlsTransportAddressSetTlsFlag(a);
    ZelCsTlsTransportAddressSetTls12Only(a, s.tls12Only);
    // Key and identity go in together, as the setter requires; only the hint may be missing.
    if (!s.psk.empty()) {
        Text psk(s.psk), identity(s.identity), hint(s.hint);
        ok = ok && ZelCsTlsTransportAddressSetTlsPreSharedKey(a, psk.get(), identity.get(), s.hint.empty() ? nullptr : hint.get());
    }
    return ok;
}

// A socket of a TLS transport (the bed's by default) made on a local address text with settings,
// started with the recorder.
struct TlsSocket {
    ZelTransport *t;
    ZelTransportSocket *socket = nullptr;
    // Keeps the status of CreateSocket for tests that expect a refusal. It starts as Ok, so it
    // means something only together with the socket pointer.
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    TlsSocket(TlsBed &b, const std::string &local, const Settings &s, TlsRecorder *recorder) : TlsSocket(b.T(), local, s, recorder) {}
    // Builds an address, applies the settings, creates the socket and starts it. A failure leaves
    // socket null, which tests check themselves, because googletest's fatal assertions cannot be
    // used in a constructor.
    TlsSocket(ZelTransport *transport, const std::string &local, const Settings &s, TlsRecorder *recorder) : t(transport)
    {
        ZelTransportAddress a;
        const bool made = local.empty() ? ZelTransportAddressConstruct(&a, t) != nullptr : Address(&a, local);
        EXPECT_TRUE(made);
        // An address that was not constructed must be neither used nor destructed.
        if (!made) return;
        EXPECT_TRUE(Apply(&a, s));
        socket = t->plugIn->CreateSocket(t, &a, &status);
        // The address is needed only during the creation, since the socket holds its own snapshot
        // of the settings.
        ZelTransportAddressDestruct(&a);
        // Without a recorder the socket is created but not started, which is enough for tests that
        // look only at the creation status.
        if (socket != nullptr && recorder != nullptr) EXPECT_TRUE(ZelTransportSocketStart(socket, recorder->receiver(), nullptr));
    }
    // Stops the socket before destroying it. Tests declare bed, recorder and socket in that order,
    // so that this runs first and the receiver and transport still exist while the socket shuts
    // down.
    ~TlsSocket()
    {
        if (socket == nullptr) return;
        socket->plugIn->Stop(socket);
        t->plugIn->DestroySocket(t, socket);
    }
    TlsSocket(const TlsSocket &) = delete;
    bool Address(ZelTransportAddress *a, const std::string &text)
    {
        return ZelTransportAddressConstructFromString(a, t, text.data(), text.size()) != nullptr;
    }
    TlsSocket &operator=(const TlsSocket &) = delete;
    // The port the socket is really bound to, needed when a test binds to port 0 and the system
    // picks one. The TLS address only wraps the base transport's address, so the port is read from
    // innerAddress. It is in host byte order, and 0 stands for no address.
    int Port()
    {
        ZelTransportAddress a;
        if (!socket->plugIn->GetLocalAddress(socket, &a)) return 0;
        const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&a);
        const int port = d != nullptr ? d->innerAddress.address.port : 0;
        // GetLocalAddress constructed this address, so it is destructed here, after the port was
        // copied out of it.
        ZelTransportAddressDestruct(&a);
        return port;
    }
    // Starts a connection and returns without waiting. If the remote text makes no address, the
    // result is NULL and *pending and *st keep the values the caller gave them.
    ZelTransportConnection *Connect(const std::string &remote, ZelInt *pending, ZelSocketStatus *st)
    {
        ZelTransportAddress r;
        if (!Address(&r, remote)) return nullptr;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &r, this, pending, st);
        ZelTransportAddressDestruct(&r);
        return c;
    }
    // Connects and waits for the outcome (success or not); NULL when no connection was made or
    // no outcome came.
    ZelTransportConnection *ConnectAndWait(const std::string &remote, TlsRecorder &recorder)
    {
        ZelInt pending = 0;
        ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
        ZelTransportConnection *c = Connect(remote, &pending, &st);
        // A non-null result says only that an outcome arrived. Callers still have to look at the
        // recorder's success and status, and they own the connection and must destroy it even
        // after a failed handshake.
        if (c == nullptr || !recorder.WaitComplete()) return nullptr;
        return c;
    }
    void Destroy(ZelTransportConnection *c) { socket->plugIn->DestroyConnection(socket, c); }
};

// The connections accepted so far, read under the recorder's lock (and destroyed outside it).
std::vector<ZelTransportConnection *> Accepted(TlsRecorder &rec)
{
    std::lock_guard<std::mutex> lock(rec.m);
    return rec.accepted;
}

// Sends the text without a terminating zero. The result is false once the connection is closed,
// which the Python peer test relies on.
bool Send(ZelTransportConnection *c, const std::string &text)
{
    return c->plugIn->Send(c, text.data(), static_cast<ZelUint>(text.size()));
}

class TlsPeers : public ::testing::Test {
protected:
    // The module stays up across each test, so that its log category exists for the listeners.
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsTlsInitialize());
        // googletest runs TearDown even when a fatal assertion ends SetUp. The flag, set before
        // the later checks, keeps ZelCsTlsUninitialize paired with an initialization that
        // succeeded.
        initialized = true;
        // A peer that has gone must fail a write to its input, not end the test (the library's
        // applications ignore the signal the same way).
        signal(SIGPIPE, SIG_IGN);
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
        pki = zeltest::MakeTlsPki(dir);
        ASSERT_TRUE(pki.ok);
    }
    Settings Verifying() const
    {
        Settings s;
        s.authorityList = pki.caPem;
        s.verifyServer = true;
        s.hostCheck = true;
        return s;
    }
    void TearDown() override
    {
        if (initialized) ZelCsTlsUninitialize();
    }
    ZelTempDir dir{"cstls"};
    // The members used as certificates and keys are paths of files below dir, not PEM text; a test
    // that needs the text reads the file, as the bundle cases do.
    zeltest::TlsPki pki;
    bool initialized = false;
};

// Sends made while the handshake is still running must be queued, encrypted in order once it
// finishes, and then a long reply must come back whole but cut into bounded pieces.
TEST_F(TlsPeers, SendsBeforeTheHandshakeArriveInOrderAndAReplyComesInPieces)
{
    int port = 0;
    auto server = zeltest::StartSServer({"-cert", pki.leafPem, "-key", pki.leafKey}, &port);
    ASSERT_TRUE(server->ready());
    TlsBed bed;
    ASSERT_TRUE(bed.up());
    TlsRecorder rec;
    TlsSocket s(bed, "", Verifying(), &rec);
    ASSERT_NE(s.socket, nullptr);
    ZelInt pending = 0;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    ZelTransportConnection *c = s.Connect("127.0.0.1:" + std::to_string(port), &pending, &st);
    ASSERT_NE(c, nullptr);
    // The TLS handshake needs answers from the server, so the creation reports pending however
    // quickly the TCP connect completes.
    EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Pending);
    // Sent before WaitComplete on purpose: success here means that the message was accepted for
    // later, not that it has left.
    ASSERT_TRUE(Send(c, "first\n"));
    // Not const, because iov_base is a plain void pointer and needs the non-const data().
    std::string second = "second\n", third = "third\n";
    const struct iovec pieces[] = {{second.data(), second.size()}, {third.data(), third.size()}};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 2));
    ASSERT_TRUE(rec.WaitComplete());
    EXPECT_TRUE(rec.success) << std::hex << rec.status;
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);
    ZelBool secure = false;
    EXPECT_TRUE(c->plugIn->IsSecure(c, &secure) && secure);
    // s_server prints session details before any data, so the first message is searched for. The
    // next two are read as the directly following lines, which proves that nothing was reordered
    // or put between them.
    ASSERT_TRUE(server->ReadUntil("first", 10s).has_value());
    EXPECT_EQ(server->ReadLine(10s), "second");
    EXPECT_EQ(server->ReadLine(10s), "third");

    // Starts at -1 so that the 0 checked below, a verified chain, can only have been written by
    // the call.
    ZelInt32 verify = -1;
    ZelCsTlsCertificate *peer = ZelCsTlsTransportConnectionGetPeerCertificate(c, &verify);
    EXPECT_NE(peer, nullptr);
    EXPECT_EQ(verify, 0);
    // The certificate returned belongs to the caller.
    ZelCsTlsCertFree(peer);

    // With the newline the reply is 10241 bytes. Five pieces of 2048 hold only 10240, so at least
    // six are needed; the checks below follow from the read piece limit in the header and must
    // change with it.
    const std::string reply(10 * 1024, 'r');
    ASSERT_TRUE(server->Write(reply + "\n"));
    ASSERT_TRUE(rec.WaitData(reply.size() + 1));
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.data, reply + "\n");
        EXPECT_GE(rec.pieces.size(), 6u);
        for (ZelUint n : rec.pieces) EXPECT_LE(n, 2048u);
    }
    // Never under the recorder's lock: the destruction waits for a callback that may need it.
    s.Destroy(c);
}

// A base connect that completes at once starts the handshake there and then: the handshake's
// replies are read whether or not the base transport reports that completion once more, and the
// repeated report does not end the handshake under way.
TEST_F(TlsPeers, BaseConnectDoneAtOnceHandshakesWithOrWithoutARepeatedReport)
{
    for (const bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "repeated report" : "no report");
        ZelFakeTransport fake;
        // Chooses whether the base reports a connect that already completed inside
        // CreateConnection a second time through its receiver; the TLS layer has to behave the
        // same either way.
        fake.reportImmediateConnect = repeated;
        ZelCsTlsTransport tls{};
        // No address type gives the default "TLS", and without a timer manager half-open
        // connections never expire, so no timer can interfere here.
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, nullptr, fake.transport(), nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelTransport *t = ZelCsTlsTransportGetTransport(&tls);
        {
            // The inner scope makes both sockets go before the transport is destructed, the order
            // that ZelCsTlsTransportDestruct requires. The recorders are declared ahead of the
            // sockets so that they outlive them.
            TlsRecorder serverRec, clientRec;
            Settings serving;
            serving.certificate = pki.leafPem;
            serving.key = pki.leafKey;
            TlsSocket server(t, "127.0.0.1:4433", serving, &serverRec);
            TlsSocket client(t, "", Verifying(), &clientRec);
            ASSERT_NE(server.socket, nullptr);
            ASSERT_NE(client.socket, nullptr);
            ZelInt pending = 0;
            ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
            ZelTransportConnection *c = client.Connect("127.0.0.1:4433", &pending, &st);
            ASSERT_NE(c, nullptr);
            // The base connect is done already, yet the TLS connection is pending, because the
            // handshake has only begun.
            EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Pending);
            ASSERT_TRUE(Send(c, "hello"));
            // Each part of the handshake is an answer to the one before, so pumping goes on until
            // a call reports that nothing was left to do.
            while (fake.Pump() != 0) {
            }
            // Exactly one completion: a repeated report from the base must neither reach the user
            // as a second one nor count as a failure of the handshake in progress.
            EXPECT_EQ(clientRec.completes, 1);
            EXPECT_TRUE(clientRec.success) << std::hex << clientRec.status;
            EXPECT_EQ(clientRec.closes, 0);
            EXPECT_EQ(serverRec.data, "hello");
            for (ZelTransportConnection *a : Accepted(serverRec)) server.Destroy(a);
            client.Destroy(c);
            // Lets the effects of the destroyed connections run out before the sockets and the
            // transport go.
            while (fake.Pump() != 0) {
            }
        }
        ZelCsTlsTransportDestruct(&tls);
    }
}

TEST_F(TlsPeers, OutgoingFailuresReportTheirStatus)
{
    struct Case {
        const char *name;
        std::vector<std::string> server;
        bool wrongName, tls12Only;
        std::string cipherList;
        ZelUint32 status; // 0: the handshake succeeds
        const char *log;
    } cases[] = {
        {"host mismatch", {}, true, false, "", ZEL_CSTLS_STATUS_HostNameMismatch,
         "did not verify against server's certificate."},
        {"TLS 1.0 server, TLS 1.2 only", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, true, "", ZEL_CSTLS_STATUS_HandshakeFailed,
         "connection attempt failed"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        zeltest::SharedLog log("+info@ZelCsTls");
        int port = 0;
        // Certificate and key are switched together, since s_server cannot use a certificate with
        // the key of another.
        std::vector<std::string> args{"-cert", k.wrongName ? pki.wrongPem : pki.leafPem, "-key", k.wrongName ? pki.wrongKey : pki.leafKey};
        args.insert(args.end(), k.server.begin(), k.server.end());
        auto server = zeltest::StartSServer(args, &port);
        ASSERT_TRUE(server->ready());
        TlsBed bed;
        TlsRecorder rec;
        Settings settings = Verifying();
        settings.tls12Only = k.tls12Only;
        settings.cipherList = k.cipherList;
        TlsSocket s(bed, "", settings, &rec);
        ASSERT_NE(s.socket, nullptr);
        // Connecting by name gives the host check a name to compare; the warning examined below
        // has to quote it.
        ZelTransportConnection *c = s.ConnectAndWait("localhost:" + std::to_string(port), rec);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rec.success, k.status == 0);
        EXPECT_EQ(rec.status, k.status) << std::hex << rec.status;
        if (k.log != nullptr) EXPECT_GE(log.Count(k.log), 1u) << k.log;
        if (k.status == ZEL_CSTLS_STATUS_HostNameMismatch) {
            // Fatal, unlike the checks around it, because the next lines index the first match.
            ASSERT_EQ(log.Matching("did not verify").size(), 1u);
            EXPECT_EQ(log.Matching("did not verify")[0].level, static_cast<ZelUint>(ZEL_LOGLEVEL_WARNING));
            EXPECT_NE(log.Matching("did not verify")[0].message.find("destination host name (localhost)"), std::string::npos);
        }
        s.Destroy(c);
    }
}

// TLS 1.2 is the library's own floor: a server that speaks only TLS 1.0 or 1.1 is refused even
// where nothing else would refuse it - the server reads an OpenSSL configuration of this test's
// that lowers the security level to 0 and admits TLS 1.0, and our client's cipher list lowers
// its own level to 0 too. TLS 1.2 under the same settings shows that those settings let the
// handshake through.
TEST_F(TlsPeers, ServersBelowTls12AreRefusedAtSecurityLevelZero)
{
    const std::string config = dir.Path("seclevel0.cnf");
    // The stream is a temporary, so it is closed and its contents are written out at the end of
    // this statement, before the server starts and reads the file.
    std::ofstream(config) << "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n[ssl_sect]\n"
                             "system_default = system_default_sect\n[system_default_sect]\nMinProtocol = TLSv1\n"
                             "CipherString = DEFAULT@SECLEVEL=0\n";
    // TLS 1.1 is tried with and without tls12Only to show that the flag makes no difference to the
    // refusal. The TLS 1.2 row is the control: if it failed, the refusals of the others would
    // prove nothing about the version floor.
    struct Case {
        const char *version;
        bool tls12Only;
        bool ok;
    } cases[] = {{"-tls1", false, false}, {"-tls1_1", false, false}, {"-tls1_1", true, false}, {"-tls1_2", false, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.version) + (k.tls12Only ? " tls12Only" : ""));
        zeltest::SharedLog log("+info@ZelCsTls");
        int port = 0;
        auto server = zeltest::StartSServer({"-cert", pki.leafPem, "-key", pki.leafKey, k.version}, &port, config);
        ASSERT_TRUE(server->ready());
        TlsBed bed;
        TlsRecorder rec;
        Settings settings = Verifying();
        settings.tls12Only = k.tls12Only;
        settings.cipherList = "DEFAULT@SECLEVEL=0";
        TlsSocket s(bed, "", settings, &rec);
        ASSERT_NE(s.socket, nullptr);
        ZelTransportConnection *c = s.ConnectAndWait("localhost:" + std::to_string(port), rec);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rec.success, k.ok) << std::hex << rec.status;
        if (!k.ok) {
            EXPECT_EQ(rec.status, static_cast<ZelUint32>(ZEL_CSTLS_STATUS_HandshakeFailed));
            EXPECT_GE(log.Count("connection attempt failed"), 1u);
        }
        s.Destroy(c);
    }
}

// With a pre-shared key, the key authenticates the server only in a PSK suite. A cipher list
// that also admits certificate suites lets a server without the key pick one: the server's
// chain is then checked as without a key, so a self-signed server is refused and ours (below
// the configured authority) accepted; a list of PSK suites alone still needs no certificate.
TEST_F(TlsPeers, PreSharedKeyWithCertificateSuitesChecksTheServersChain)
{
    // The alternative names cover the address the test connects to, so a refusal cannot come from
    // the name; what this certificate lacks is a path to the configured authority.
    ASSERT_TRUE(zeltest::MakeCertificate(dir, "self", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "", ""));
    struct Case {
        const char *name;
        std::vector<std::string> server;
        std::string cipherList;
        bool ok;
    } cases[] = {
        {"self-signed server, certificate suite", {"-cert", dir.Path("self.pem"), "-key", dir.Path("self.key")},
         "ECDHE-ECDSA-AES128-GCM-SHA256:PSK-AES128-CBC-SHA", false},
        {"server below the authority, certificate suite", {"-cert", pki.leafPem, "-key", pki.leafKey},
         "ECDHE-ECDSA-AES128-GCM-SHA256:PSK-AES128-CBC-SHA", true},
        {"PSK suites only", {"-nocert", "-psk", kPskHex, "-psk_identity", "client-1"}, "PSK-AES128-CBC-SHA:DHE-PSK-AES128-CBC-SHA",
         true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int port = 0;
        std::vector<std::string> args = k.server;
        // The -cipher option does not govern TLS 1.3 suites, so the server is held to TLS 1.2,
        // where the two lists decide. A server without the key can only pick the ECDHE-ECDSA
        // suite; against a client with PSK suites alone, the common one is PSK-AES128-CBC-SHA.
        args.insert(args.end(), {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256:PSK-AES128-CBC-SHA"});
        auto server = zeltest::StartSServer(args, &port);
        ASSERT_TRUE(server->ready());
        TlsBed bed;
        TlsRecorder rec;
        Settings settings;
        // verifyServer stays false: the chain check expected in the first two cases comes from the
        // cipher list admitting certificate suites, not from a flag.
        settings.authorityList = pki.caPem;
        settings.psk = PskBase64();
        settings.identity = "client-1";
        settings.cipherList = k.cipherList;
        TlsSocket s(bed, "", settings, &rec);
        ASSERT_NE(s.socket, nullptr);
        ZelTransportConnection *c = s.ConnectAndWait("127.0.0.1:" + std::to_string(port), rec);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rec.success, k.ok) << std::hex << rec.status;
        if (k.ok) {
            ASSERT_TRUE(Send(c, "authenticated\n"));
            EXPECT_TRUE(server->ReadUntil("authenticated", 10s).has_value());
        } else {
            EXPECT_EQ(rec.status, static_cast<ZelUint32>(ZEL_CSTLS_STATUS_HandshakeFailed));
        }
        s.Destroy(c);
    }
}

// python3's ssl as the server: the server name our client sends (none for an IP literal), and
// the peer's close notification.
TEST_F(TlsPeers, ServerNameAndPeerCloseAgainstPythonSsl)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("ssl"), "python3 with its ssl module");
    // Server name indication carries DNS names only, so the connection to the IP literal must send
    // none, which the peer prints as "-".
    struct Case {
        const char *host, *sni;
    } cases[] = {{"localhost", "SNI localhost"}, {"127.0.0.1", "SNI -"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.host);
        zeltest::PeerProcess server(ZEL_CSTLS_PEERS "/tls_peer.py", {pki.leafPem, pki.leafKey});
        ASSERT_GT(server.port(), 0);
        TlsBed bed;
        TlsRecorder rec;
        TlsSocket s(bed, "", Verifying(), &rec);
        ZelTransportConnection *c = s.ConnectAndWait(std::string(k.host) + ":" + std::to_string(server.port()), rec);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rec.success) << std::hex << rec.status;
        EXPECT_EQ(server.ReadLine(10s), k.sni);
        EXPECT_EQ(server.ReadLine(10s), "READY");
        ASSERT_TRUE(Send(c, "close"));
        ASSERT_TRUE(rec.WaitClosed());
        EXPECT_EQ(rec.closedStatus, static_cast<ZelUint32>(ZEL_CSTLS_STATUS_ClosedByPeer));
        // A closed connection still exists: it can be asked for its status and refuses sends, but
        // the user must destroy it all the same.
        EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
        EXPECT_FALSE(Send(c, "late"));
        s.Destroy(c);
        EXPECT_EQ(server.ReadLine(10s), "DONE");
    }
}

TEST_F(TlsPeers, ChainDeeperThanTenFailsVerificationWithErrorTwentyTwo)
{
    const zeltest::TlsPki deep = zeltest::MakeTlsPki(dir, true);
    ASSERT_TRUE(deep.ok);
    zeltest::SharedLog log("+error@ZelCsTls");
    int port = 0;
    auto server = zeltest::StartSServer({"-cert", dir.Path("deep.pem"), "-key", deep.chainKey, "-cert_chain", deep.chainPem}, &port);
    ASSERT_TRUE(server->ready());
    TlsBed bed;
    TlsRecorder rec;
    Settings settings = Verifying();
    // The deep chain has its own root. With the usual authority, verification would fail for an
    // unknown issuer and not for the length of the chain, which is OpenSSL's error 22.
    settings.authorityList = deep.caPem;
    TlsSocket s(bed, "", settings, &rec);
    ZelTransportConnection *c = s.ConnectAndWait("127.0.0.1:" + std::to_string(port), rec);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(rec.success);
    EXPECT_EQ(rec.status, static_cast<ZelUint32>(ZEL_CSTLS_STATUS_HandshakeFailed));
    EXPECT_GE(log.Count("err=22)"), 1u);
    s.Destroy(c);
}

TEST_F(TlsPeers, PreSharedKeyWithHintsAndIdentitiesAgainstSServer)
{
    // Our hint is a condition on the server's: "hint-2" against "hint-1" makes our side give up
    // the handshake, while without an own hint nothing is compared.
    struct Case {
        const char *name;
        std::string ourHint, theirHint, ourIdentity;
        bool ok;
    } cases[] = {
        {"same hint", "hint-1", "hint-1", "client-1", true},
        {"no own hint takes any", "", "hint-1", "client-1", true},
        {"other hint", "hint-2", "hint-1", "client-1", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        zeltest::SharedLog log("+error@ZelCsTls");
        int port = 0;
        auto server = zeltest::StartSServer({"-nocert", "-psk", kPskHex, "-psk_identity", "client-1", "-psk_hint", k.theirHint}, &port);
        ASSERT_TRUE(server->ready());
        TlsBed bed;
        TlsRecorder rec;
        // No authority and no verification flags, since the server runs with -nocert and the key
        // alone authenticates it.
        Settings settings;
        settings.psk = PskBase64();
        settings.identity = k.ourIdentity;
        settings.hint = k.ourHint;
        TlsSocket s(bed, "", settings, &rec);
        ASSERT_NE(s.socket, nullptr);
        ZelTransportConnection *c = s.ConnectAndWait("127.0.0.1:" + std::to_string(port), rec);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rec.success, k.ok) << std::hex << rec.status;
        if (k.ok) {
            ASSERT_TRUE(Send(c, "over psk\n"));
            EXPECT_TRUE(server->ReadUntil("over psk", 10s).has_value());
        } else {
            EXPECT_EQ(rec.status, static_cast<ZelUint32>(ZEL_CSTLS_STATUS_HandshakeFailed));
            EXPECT_EQ(log.Count("did not match ours (hint-2)"), 1u);
        }
        s.Destroy(c);
    }
}

// Our server, s_client as the client.
class TlsServer : public TlsPeers {
protected:
    // Certificate and key only. With no authority and requireClient off, clients are not asked for
    // a certificate.
    Settings Serving() const
    {
        Settings s;
        s.certificate = pki.leafPem;
        s.key = pki.leafKey;
        return s;
    }
};

// Both clients use the right key, so only the identity can be the reason for a refusal.
TEST_F(TlsServer, PreSharedKeyIdentitiesFromSClient)
{
    struct Case {
        const char *identity;
        bool ok;
    } cases[] = {{"client-1", true}, {"intruder", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.identity);
        zeltest::SharedLog log("+error@ZelCsTls");
        TlsBed bed;
        TlsRecorder rec;
        Settings settings;
        settings.psk = PskBase64();
        settings.identity = "client-1";
        settings.hint = "our-hint";
        TlsSocket s(bed, "127.0.0.1:0", settings, &rec);
        ASSERT_NE(s.socket, nullptr);
        // Port() is asked after the start, because the socket was bound to port 0.
        auto client = zeltest::StartSClient(s.Port(), {"-psk", kPskHex, "-psk_identity", k.identity, "-tls1_2"});
        if (k.ok) {
            // A connection is handed to the user only after its handshake, so an entry here also
            // means that key and identity were accepted.
            ASSERT_TRUE(rec.WaitFor([&] { return !rec.accepted.empty(); }));
            ASSERT_TRUE(client->Write("from client\n"));
            ASSERT_TRUE(rec.WaitData(12));
            // The lock must end with this block: Accepted below takes the same mutex, and locking
            // a std::mutex twice on one thread is not allowed.
            std::lock_guard<std::mutex> lock(rec.m);
            EXPECT_EQ(rec.data, "from client\n");
        } else {
            EXPECT_GE(client->Wait(20s), 0) << "s_client ends when the handshake fails";
            EXPECT_TRUE(zeltest::WaitUntil([&] { return log.Count("client indentity (intruder) did not match ours (client-1)") == 1; }));
            std::lock_guard<std::mutex> lock(rec.m);
            EXPECT_TRUE(rec.accepted.empty());
        }
        for (ZelTransportConnection *c : Accepted(rec)) s.Destroy(c);
    }
}

TEST_F(TlsServer, ClientRenegotiationIsRefusedAndTheConnectionClosed)
{
    TlsBed bed;
    TlsRecorder rec;
    TlsSocket s(bed, "127.0.0.1:0", Serving(), &rec);
    ASSERT_NE(s.socket, nullptr);
    // TLS 1.3 has no renegotiation, so the client is held to 1.2.
    auto client = zeltest::StartSClient(s.Port(), {"-tls1_2"});
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.accepted.empty(); }));
    ASSERT_TRUE(client->Write("before\n"));
    // Waiting for the 7 bytes of "before\n" makes sure they were delivered before the
    // renegotiation closes the connection.
    ASSERT_TRUE(rec.WaitData(7));
    // s_client takes a line starting with R as its command to renegotiate and does not send it, so
    // the received data must remain "before\n".
    ASSERT_TRUE(client->Write("R\n"));
    ASSERT_TRUE(rec.WaitClosed());
    EXPECT_EQ(rec.closedStatus, static_cast<ZelUint32>(ZEL_CSTLS_STATUS_RenegotiationRefused));
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.data, "before\n");
    }
    // The user destroys what it was told is closed; the peer then sees the end.
    for (ZelTransportConnection *c : Accepted(rec)) s.Destroy(c);
    EXPECT_GE(client->Wait(20s), 0) << "s_client sees the connection end";
}

TEST_F(TlsServer, RefusedNewConnectionIsDestroyedWithoutCallbacks)
{
    TlsBed bed;
    TlsRecorder rec;
    rec.acceptNew = false;
    TlsSocket s(bed, "127.0.0.1:0", Serving(), &rec);
    ASSERT_NE(s.socket, nullptr);
    auto client = zeltest::StartSClient(s.Port(), {});
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.accepted.empty(); }));
    // The result is ignored, because the connection may be gone already; SetUp ignores SIGPIPE, so
    // such a write merely fails.
    client->Write("ignored\n");
    EXPECT_GE(client->Wait(20s), 0) << "s_client sees the connection end";
    // The refused connection may leave the accept list a little after the recorder was asked,
    // hence the wait.
    EXPECT_TRUE(zeltest::WaitUntil([&] { return bed.Accepting() == 0; }));
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_EQ(rec.accepted.size(), 1u);
    // For a connection it refuses the recorder keeps a null entry, so there is nothing for the
    // test to destroy.
    EXPECT_EQ(rec.accepted[0], nullptr);
    EXPECT_EQ(rec.closes, 0);
    EXPECT_TRUE(rec.data.empty());
}

TEST_F(TlsPeers, DestroyInsideProcessDataStopsTheDelivery)
{
    int port = 0;
    auto server = zeltest::StartSServer({"-cert", pki.leafPem, "-key", pki.leafKey}, &port);
    ASSERT_TRUE(server->ready());
    TlsBed bed;
    TlsRecorder rec;
    TlsSocket s(bed, "", Verifying(), &rec);
    zeltest::Gate destroyed;
    // Destroys the connection from inside its own callback. The destruction must notice that it is
    // on the callback's thread, since waiting for the callback to return would never end, and the
    // delivery loop must not touch the connection afterwards.
    rec.onData = [&](ZelTransportConnection *c) {
        s.Destroy(c);
        destroyed.Open();
    };
    ZelTransportConnection *c = s.ConnectAndWait("127.0.0.1:" + std::to_string(port), rec);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(rec.success);
    ASSERT_TRUE(server->Write(std::string(8000, 'd') + "\n"));
    ASSERT_TRUE(destroyed.Wait());
    std::lock_guard<std::mutex> lock(rec.m);
    // The 8001 bytes written would take at least four pieces of 2048, so a single one shows that
    // the rest was dropped.
    EXPECT_EQ(rec.pieces.size(), 1u) << "nothing is delivered after the destruction";
}

TEST_F(TlsServer, SilentTcpClientIsExpired)
{
    zeltest::VirtualClock clock;
    ZelTimerManager tm;
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, ZelAllocatorGetDefault()), nullptr);
    // The test moves time itself through RunFor, so there is nothing to do when the manager
    // announces a new first expiry.
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        // The bed uses the timer manager for its cleanup timer, so this scope has to end before
        // the manager is destructed.
        TlsBed bed(&tm);
        TlsRecorder rec;
        TlsSocket s(bed, "127.0.0.1:0", Serving(), &rec);
        ASSERT_NE(s.socket, nullptr);
        // A bare TCP socket, as a real TLS client would go on with the handshake.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(s.Port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        // Three bytes of a record header and then silence: once they were received, the base
        // transport has finished taking the connection in.
        zeltest::SharedLog log("+debug@ZelCsTls");
        // A TLS record header has five bytes, so OpenSSL can only wait for more and the handshake
        // stays open.
        ASSERT_EQ(::write(fd, "\x16\x03\x01", 3), 3);
        ASSERT_TRUE(log.WaitFor("received data"));
        ASSERT_EQ(bed.Accepting(), 1);
        // Checks run every 5 s. The one at 5 s finds an age of about 5 s, below the limit of 10 s,
        // so the connection stays.
        clock.RunFor(&tm, 9 * kSec);
        EXPECT_EQ(bed.Accepting(), 1) << "younger than 10 s at the check of 5 s";
        // Brings the clock to 15 s, past the second check, at which the connection has reached the
        // limit.
        clock.RunFor(&tm, 6 * kSec);
        EXPECT_EQ(bed.Accepting(), 0) << "expired by the check of 10 s";
        pollfd p{fd, POLLIN, 0};
        // The bounded wait keeps the read below from blocking forever; an end of the connection
        // counts as readable, and read then returns 0.
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char byte;
        EXPECT_EQ(::read(fd, &byte, 1), 0) << "the peer sees the connection end";
        ::close(fd);
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_TRUE(rec.accepted.empty());
    }
    ZelTimerManagerDestruct(&tm);
}

TEST_F(TlsPeers, SocketCreationRefusalsReportTheirStatus)
{
    const std::string ca = zeltest::ReadFile(pki.caPem);
    std::string damaged = ca;
    // Alters one character in the Base64 body, ten places after the BEGIN line, so the block still
    // looks like PEM but its certificate is damaged.
    damaged[damaged.find("\n") + 10] ^= 0x11;
    const std::string damagedFile = dir.Path("damaged.pem");
    std::ofstream(damagedFile) << "garbage";
    struct Case {
        const char *name;
        Settings settings;
        ZelUint32 status;
        const char *log;
    };
    Settings bundleDamaged;
    // The damaged certificate stands between two good ones: neither a good start nor a good end
    // may hide it.
    bundleDamaged.authorityString = ca + damaged + ca;
    bundleDamaged.verifyServer = true;
    bundleDamaged.authorityList = "";
    Settings duplicate;
    duplicate.authorityString = ca + ca;
    Settings noCa;
    noCa.requireClient = true;
    Settings badList;
    badList.authorityList = damagedFile;
    Settings badCert;
    badCert.certificate = damagedFile;
    // The key is a good one, so the refusal must come from the certificate; the next case turns
    // this round.
    badCert.key = pki.leafKey;
    Settings badKey;
    badKey.certificate = pki.leafPem;
    badKey.key = damagedFile;
    const Case cases[] = {
        {"damaged certificate in the bundle", bundleDamaged, ZEL_CSTLS_STATUS_AuthorityLoadFailed, "could not load certificate authority string"},
        {"duplicate in the bundle is no error", duplicate, 0, nullptr},
        {"verification without an authority", noCa, ZEL_CSTLS_STATUS_AuthorityMissing, "requires certificate authority list"},
        {"authority file unreadable", badList, ZEL_CSTLS_STATUS_AuthorityLoadFailed, "could not load specified certificate authority list"},
        {"certificate unreadable", badCert, ZEL_CSTLS_STATUS_CertificateLoadFailed, "could not load specified certificate from"},
        {"private key unreadable", badKey, ZEL_CSTLS_STATUS_PrivateKeyLoadFailed, "could not load specified private key from"},
    };
    TlsBed bed;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        zeltest::SharedLog log("+warning@ZelCsTls");
        TlsSocket s(bed, "", k.settings, nullptr);
        // A socket exists exactly when the expected status is 0.
        EXPECT_EQ(s.socket == nullptr, k.status != 0);
        EXPECT_EQ(static_cast<ZelUint32>(s.status), k.status) << std::hex << s.status;
        if (k.log != nullptr) EXPECT_GE(log.Count(k.log), 1u) << k.log;
    }
}

// A server that accepts the TCP connection and never answers: the handshake stays open.
TEST_F(TlsPeers, ConnectionInItsHandshakeIsPendingWithoutRemoteText)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    // The kernel completes TCP connections for a listening socket by itself, so without any accept
    // call the client gets connected and then hears nothing.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof at;
    // The socket was bound to port 0; this reads back the port the system chose, in network byte
    // order.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len), 0);
    TlsBed bed;
    TlsRecorder rec;
    TlsSocket s(bed, "", Verifying(), &rec);
    zeltest::SharedLog log("+info@ZelCsTls");
    ZelInt pending = 0;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    ZelTransportConnection *c = s.Connect("127.0.0.1:" + std::to_string(ntohs(at.sin_port)), &pending, &st);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Pending);
    // Only after the TCP connect does the connection stand in its handshake, the state the checks
    // below are about.
    ASSERT_TRUE(log.WaitFor("completed TCP connect"));
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connecting);
    char remote[64];
    // The returned length is 0 although the buffer gets "N/A": the text is a placeholder and not
    // counted as an address.
    EXPECT_EQ(c->plugIn->GetRemoteAddressStr(c, remote, sizeof remote), 0u);
    EXPECT_STREQ(remote, "N/A");
    ZelTransportAddress address;
    // On false no address was constructed, so there is none to destruct.
    EXPECT_FALSE(c->plugIn->GetRemoteAddress(c, &address));
    s.Destroy(c);
    ::close(listener);
    std::lock_guard<std::mutex> lock(rec.m);
    // Destroying a connection that is still pending is the user's own act and must not be reported
    // back as a completion.
    EXPECT_EQ(rec.completes, 0);
}

TEST_F(TlsPeers, CipherListSelectingNothingFailsTheConnection)
{
    TlsBed bed;
    TlsRecorder rec;
    Settings settings = Verifying();
    settings.cipherList = "eNULL";
    TlsSocket s(bed, "", settings, &rec);
    // The socket is created even with this list: the ciphers are applied to each connection's SSL
    // object, so the refusal comes from CreateConnection.
    ASSERT_NE(s.socket, nullptr);
    zeltest::SharedLog log("+error@ZelCsTls");
    ZelInt pending = 0;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Ok;
    // No server is needed, as the expected status is about the ciphers and not the port. The
    // result is NULL, so there is nothing to destroy.
    EXPECT_EQ(s.Connect("127.0.0.1:1", &pending, &st), nullptr);
    EXPECT_EQ(static_cast<ZelUint32>(st), static_cast<ZelUint32>(ZEL_CSTLS_STATUS_NoCipher));
    EXPECT_EQ(log.Count("SSL_set_cipher_list of eNULL resulted in no available ciphers"), 1u);
}

} // namespace
