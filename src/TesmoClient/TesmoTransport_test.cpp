// The library's transport set as logging in uses it: the address builders, the TLS settings they
// apply, and a TLS login address against `openssl s_server` on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTestBed.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "Transport/ZelTransportAddress.h"
#include "Web/ZelWebProxyResolver.h"
#include "common/ZelFreePort.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelRequirePeer.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

// One connection from local to remote on the transport: "connected", "refused", or what could
// not be set up.
std::string ConnectOnce(ZelTransport *t, ZelTransportAddress *local, ZelTransportAddress *remote)
{
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = t->plugIn->CreateSocket(t, local, &status);
    if (socket == nullptr) return "no socket: " + std::to_string(status);
    zeltest::TlsRecorder rec;
    std::string result = "not started";
    if (ZelTransportSocketStart(socket, rec.receiver(), nullptr)) {
        ZelInt pending = 0;
        ZelTransportConnection *connection = socket->plugIn->CreateConnection(socket, remote, nullptr, &pending, &status);
        if (connection == nullptr) {
            result = "no connection: " + std::to_string(status);
        } else {
            result = !rec.WaitComplete() ? "no completion" : rec.success ? "connected" : "refused";
            socket->plugIn->DestroyConnection(socket, connection);
        }
        socket->plugIn->Stop(socket);
    }
    t->plugIn->DestroySocket(t, socket);
    return result;
}

class TesmoTransportBuilders : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
    void SetUp() override
    {
        ASSERT_TRUE(TesmoTlsSettingsConstruct(&settings, ZelAllocatorGetDefault()));
        set = TesmoTransportGetDefault();
        ASSERT_FALSE(ZelSharedPtrIsEmpty(set));
    }
    void TearDown() override { TesmoTlsSettingsDestruct(&settings); }
    static std::string Text(const ZelString &s) { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }
    ZelSharedPtr *set = nullptr;
    TesmoTlsSettings settings;
};

// What each builder makes of its arguments: the transport, the socket address, and on TLS the
// settings, the verification of the server and the name it must carry.
TEST_F(TesmoTransportBuilders, EachBuilderChoosesItsTransportAndCarriesTheSettingsOntoTlsAddresses)
{
    ASSERT_TRUE(TesmoTlsSettingsSetAuthorityText(&settings, "-----BEGIN CERTIFICATE-----"));
    ASSERT_TRUE(TesmoTlsSettingsSetAuthorityList(&settings, "/etc/authorities.pem"));
    TesmoTlsSettings withCertificate;
    ASSERT_TRUE(TesmoTlsSettingsConstruct(&withCertificate, ZelAllocatorGetDefault()));
    ZelStringAssignCStr(&withCertificate.certificate, "/own/cert.pem");
    ZelStringAssignCStr(&withCertificate.privateKey, "/own/key.pem");
    ZelStringAssignCStr(&withCertificate.privateKeyPassword, "key-password");
    ZelTransport *tcp = TesmoTransportGetTcpTransport(set), *tls = TesmoTransportGetTlsTransport(set);
    ZelIpAddress any = {ZEL_IPADDRESSFAMILY_IPV4, {}};
    ZelIpAddress loop6 = {ZEL_IPADDRESSFAMILY_IPV6, {}};
    loop6.address[15] = 1;
    enum Builder { Text_, Local, FromIp };
    const struct {
        const char *what;
        Builder builder;
        const char *hostName, *text;
        ZelTransport *transport; // for Local: the one asked for (null: the builder chooses)
        ZelBool secure;
        const TesmoTlsSettings *settings;
        const ZelIpAddress *ip;
        ZelTransport *expected;
        int port;                 // of the (inner) socket address; -1: none present
        const char *checkedName;  // on TLS: the name the server must carry
        const char *certificate;  // on TLS
    } cases[] = {
        {"plain text", Text_, "chat.example", "127.0.0.1:5222", nullptr, false, &settings, nullptr, tcp, 5222, nullptr, nullptr},
        {"secure text, name given", Text_, "chat.example", "127.0.0.1:5223", nullptr, true, &settings, nullptr, tls, 5223, "chat.example", ""},
        {"secure text, name of the text", Text_, nullptr, "[::1]:5224", nullptr, true, &settings, nullptr, tls, 5224, "[::1]", ""},
        {"secure text without settings", Text_, "", "127.0.0.1:5225", nullptr, true, nullptr, nullptr, tls, 5225, "127.0.0.1", ""},
        {"local plain", Local, nullptr, nullptr, nullptr, false, nullptr, nullptr, tcp, -1, nullptr, nullptr},
        {"local with settings", Local, nullptr, nullptr, nullptr, false, &settings, nullptr, tls, -1, "", ""},
        {"local on the transport given", Local, nullptr, nullptr, tcp, false, nullptr, nullptr, tcp, -1, nullptr, nullptr},
        {"ip plain", FromIp, nullptr, nullptr, nullptr, false, &settings, &any, tcp, 8080, nullptr, nullptr},
        {"ip secure, no certificate: local any", FromIp, nullptr, nullptr, nullptr, true, &settings, &loop6, tls, -1, "", ""},
        {"ip secure with a certificate", FromIp, nullptr, nullptr, nullptr, true, &withCertificate, &loop6, tls, 8080, "", "/own/cert.pem"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZelTransportAddress a;
        ZelTransportAddress *made = nullptr;
        switch (c.builder) {
        case Text_: made = TesmoTransportBuildTransportAddress(set, &a, c.hostName, c.text, c.secure, c.settings, false); break;
        case Local: made = TesmoTransportBuildLocalTransportAddress(set, &a, c.transport, c.settings, false); break;
        case FromIp: made = TesmoTransportBuildTransportAddressFromIpAddress(set, &a, c.ip, 8080, c.secure, c.settings, false); break;
        }
        ASSERT_EQ(made, &a);
        EXPECT_EQ(a.transport, c.expected);
        if (c.builder == Local || (c.builder == FromIp && c.port < 0)) {
            EXPECT_TRUE(a.presence & ZEL_TRANSPORTADDRESS_HAS_TYPE);
            EXPECT_EQ(a.type, ZEL_TRANSPORTADDRESS_TYPE_Host);
        }
        const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&a);
        const ZelTransportAddress &socket = d != nullptr ? d->innerAddress : a;
        if (c.port < 0) {
            EXPECT_FALSE(socket.presence & ZEL_TRANSPORTADDRESS_HAS_ADDRESS);
        } else {
            EXPECT_TRUE(socket.presence & ZEL_TRANSPORTADDRESS_HAS_ADDRESS);
            EXPECT_EQ(socket.address.port, c.port);
        }
        if (c.checkedName == nullptr) {
            EXPECT_EQ(d, nullptr);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->verifyServerCertificate);
            EXPECT_FALSE(d->requireClientCertificate);
            EXPECT_TRUE(d->verifyHostName);
            EXPECT_EQ(Text(d->hostName), c.checkedName);
            EXPECT_EQ(Text(d->certificate), c.certificate);
            const TesmoTlsSettings *s = c.settings;
            EXPECT_EQ(Text(d->authorityString), s != nullptr ? Text(s->authorityText) : "");
            EXPECT_EQ(Text(d->authorityList), s != nullptr ? Text(s->authorityList) : "");
            EXPECT_EQ(Text(d->privateKeyPassword), s == &withCertificate ? "key-password" : "");
        }
        ZelTransportAddressDestruct(&a);
    }
    TesmoTlsSettingsDestruct(&withCertificate);
}

TEST_F(TesmoTransportBuilders, BuildersRefuseWhatTheyCannotMakeAndHoldNothing)
{
    ZelTransportAddress a;
    EXPECT_EQ(TesmoTransportBuildTransportAddress(set, &a, nullptr, "no address", false, nullptr, false), nullptr);
    EXPECT_EQ(TesmoTransportBuildTransportAddress(set, &a, nullptr, "no address", true, &settings, false), nullptr);
    EXPECT_EQ(TesmoTransportBuildTransportAddress(set, &a, nullptr, nullptr, true, &settings, false), nullptr);
    const ZelIpAddress empty = {};
    EXPECT_EQ(TesmoTransportBuildTransportAddressFromIpAddress(set, &a, &empty, 1, false, nullptr, false), nullptr);
    {
        // Settings on a transport that is not TLS: the callback fails, and says so.
        ZelLogCapture log("error@TesmoClient");
        EXPECT_EQ(TesmoTransportBuildLocalTransportAddress(set, &a, TesmoTransportGetUdpTransport(set), &settings, false), nullptr);
        EXPECT_EQ(log.Count("TesmoTransportBuildLocalTransportAddress failed TLS Transport Callback"), 1u);
    }
}

// A websocket address takes the local address of its inner socket; other addresses are refused.
TEST_F(TesmoTransportBuilders, TheWebsocketInnerAddressIsSetOnWebsocketAddressesOnly)
{
    auto *t = static_cast<TesmoTransportImpl *>(ZelSharedPtrGet(set));
    const char uri[] = "wss://chat.example:5281/xmpp-websocket";
    ZelTransportAddress ws, inner;
    ASSERT_NE(ZelTransportAddressConstructFromString(&ws, ZelWsTransportGetTransport(&t->ws), uri, sizeof uri - 1), nullptr);
    ASSERT_NE(TesmoTransportBuildLocalTransportAddress(set, &inner, nullptr, &settings, false), nullptr);
    EXPECT_EQ(TesmoTransportAddressSetWsInnerAddress(&ws, &inner), &ws);
    const ZelWsTransportAddressData *d = ZelWsTransportAddressGetData(&ws);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->innerAddressSet && d->hasInnerAddress);
    EXPECT_EQ(d->innerAddress.transport, TesmoTransportGetTlsTransport(set));
    EXPECT_EQ(TesmoTransportAddressSetWsInnerAddress(&inner, &ws), nullptr);
    ZelTransportAddressDestruct(&inner);
    ZelTransportAddressDestruct(&ws);
}

// A login address built for TLS reaches a real server only when the server's chain leads to the
// authority given and its certificate names the host we meant to reach.
TEST_F(TesmoTransportBuilders, ATlsLoginAddressConnectsOnlyToAServerOfTheNameItWasBuiltFor)
{
    signal(SIGPIPE, SIG_IGN);
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    ZelTempDir dir{"tesmotls"};
    const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
    ASSERT_TRUE(pki.ok);
    const std::string authority = zeltest::ReadFile(pki.caPem);
    const struct {
        const char *what;
        bool leaf;               // the server shows the certificate for localhost, else another name's
        const char *hostName;    // the name the address is built for
        bool trusted;            // the settings carry the authority
        bool connects;
    } cases[] = {
        {"the name and the authority", true, "localhost", true, true},
        {"the address of the text (the certificate names it)", true, nullptr, true, true},
        {"a certificate for another name", false, "localhost", true, false},
        {"another name asked for", true, "wrong.example", true, false},
        {"the system's authorities only", true, "localhost", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        auto server = zeltest::StartSServer({"-cert", c.leaf ? pki.leafPem : pki.wrongPem, "-key", c.leaf ? pki.leafKey : pki.wrongKey}, &port);
        ASSERT_TRUE(server->ready());
        TesmoTlsSettings s;
        ASSERT_TRUE(TesmoTlsSettingsConstruct(&s, ZelAllocatorGetDefault()));
        if (c.trusted) ASSERT_TRUE(TesmoTlsSettingsSetAuthorityText(&s, authority.c_str()));
        ZelTransportAddress local, remote;
        ASSERT_NE(TesmoTransportBuildLocalTransportAddress(set, &local, nullptr, &s, false), nullptr);
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ASSERT_NE(TesmoTransportBuildTransportAddress(set, &remote, c.hostName, text.c_str(), true, &s, false), nullptr);
        EXPECT_EQ(ConnectOnce(TesmoTransportGetTlsTransport(set), &local, &remote), c.connects ? "connected" : "refused");
        ZelTransportAddressDestruct(&remote);
        ZelTransportAddressDestruct(&local);
        TesmoTlsSettingsDestruct(&s);
    }
}


// Discovery answers what the test says: one proxy on loopback, with the credentials given.
struct FoundProxy {
    std::atomic<int> port{0}, asked{0};
    const char *user = nullptr, *password = nullptr;
};
FoundProxy gFound;

ZelBool AnswerFoundProxy(const ZelUri *, ZelVector_ZelWebProxyInfo *proxies, ZelAllocator *allocator)
{
    gFound.asked++;
    if (gFound.port == 0) return true;
    ZelString host, user, password;
    ZelStringConstructCStr(&host, "127.0.0.1", allocator);
    ZelStringConstructCStr(&user, gFound.user != nullptr ? gFound.user : "", allocator);
    ZelStringConstructCStr(&password, gFound.password != nullptr ? gFound.password : "", allocator);
    ZelWebProxyInfo info;
    bool ok = ZelWebProxyInfoConstruct(&info, &host, static_cast<ZelUint16>(gFound.port.load()), gFound.user ? &user : nullptr,
                                       gFound.password ? &password : nullptr, allocator) != nullptr;
    if (ok) {
        ok = ZelVector_ZelWebProxyInfoPushBack(proxies, &info);
        ZelWebProxyInfoDestruct(&info);
    }
    ZelStringDestruct(&password);
    ZelStringDestruct(&user);
    ZelStringDestruct(&host);
    return ok;
}

// The library's set, with discovery answering what each test says.
class TesmoTransportWebProxy : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        gFound.port = 0;
        gFound.asked = 0;
        gFound.user = gFound.password = nullptr;
        ZelWebProxyResolverSetLookup_(AnswerFoundProxy);
        set = TesmoTransportGetDefault();
        ASSERT_FALSE(ZelSharedPtrIsEmpty(set));
    }
    void TearDown() override
    {
        SetCredentials("", "");
        ZelWebProxyResolverSetLookup_(nullptr);
    }
    void SetCredentials(const char *userName, const char *pass)
    {
        ZelString address, user, password;
        ZelStringConstructCStr(&address, "127.0.0.1", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&user, userName, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&password, pass, ZelAllocatorGetDefault());
        EXPECT_TRUE(TesmoTransportSetWebProxyAddressCredentials(set, &address, &user, &password));
        ZelStringDestruct(&password);
        ZelStringDestruct(&user);
        ZelStringDestruct(&address);
    }
    // tinyproxy on a free loopback port, Basic authentication as "user:pass" when asked.
    std::unique_ptr<zeltest::PeerProcess> StartTinyproxy(bool basic)
    {
        const int port = zeltest::FreeLoopbackTcpPort();
        const std::string conf = dir.path() + "/tinyproxy.conf";
        std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                            << (basic ? "BasicAuth user pass\n" : "");
        zeltest::PeerProgram p;
        p.argv = {"tinyproxy", "-d", "-c", conf};
        p.outputPath = conf + ".log";
        p.ready = [port](zeltest::PeerProcess &) { return zeltest::LoopbackTcpAccepts(port); };
        gFound.port = port;
        return std::make_unique<zeltest::PeerProcess>(std::move(p));
    }
    ZelUri Uri(const std::string &text)
    {
        ZelUri u;
        EXPECT_NE(ZelUriConstructFromString(&u, text.c_str(), ZelAllocatorGetDefault()), nullptr);
        return u;
    }
    ZelSharedPtr *set = nullptr; // the library's: a second set could not register its transports
    ZelTempDir dir{"tesmoproxy"};
};

// A found proxy puts TLS over a tunnel through it under the websocket entry; a TLS connection
// on that transport reaches a real TLS server through tinyproxy, verified as any other.
TEST_F(TesmoTransportWebProxy, AFoundProxyCarriesTheEntrysTlsThroughATunnelToTheServer)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("openssl"), "the openssl program (package openssl)");
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("tinyproxy"), "tinyproxy (package tinyproxy)");
    for (const bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "proxy asks for Basic credentials, the set gives them" : "open proxy");
        auto proxy = StartTinyproxy(basic);
        ASSERT_TRUE(proxy->ready());
        if (basic) {
            gFound.user = "user"; // a user name without a password: the set's credentials serve
            SetCredentials("user", "pass");
        }
        const zeltest::TlsPki pki = zeltest::MakeTlsPki(dir);
        ASSERT_TRUE(pki.ok);
        int port = 0;
        auto server = zeltest::StartSServer({"-cert", pki.leafPem, "-key", pki.leafKey}, &port);
        ASSERT_TRUE(server->ready());
        ZelLogCapture log;
        ZelUri uri = Uri("wss://localhost:" + std::to_string(port) + "/xmpp-websocket");
        TesmoTransportCreateWsTransport(set, &uri);
        const TesmoTransportEntry *entry = TesmoTransportFindWsTransport(set, &uri);
        ZelUriDestruct(&uri);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->secureTransport, nullptr);
        ASSERT_NE(entry->webProxyTransport, nullptr);
        EXPECT_NE(entry->transport, nullptr);
        EXPECT_EQ(1u, log.Count("Web Proxy Server: 127.0.0.1"));
        EXPECT_EQ(1u, log.Count(std::string("Web Proxy Auth: ") + (basic ? "user" : "")));
        EXPECT_EQ(0u, log.Count("pass")) << "the proxy password reached the log";

        TesmoTlsSettings s;
        ASSERT_TRUE(TesmoTlsSettingsConstruct(&s, ZelAllocatorGetDefault()));
        ASSERT_TRUE(TesmoTlsSettingsSetAuthorityText(&s, zeltest::ReadFile(pki.caPem).c_str()));
        ZelTransport *tls = entry->secureTransport;
        ZelTransportAddress local, remote;
        ASSERT_NE(TesmoTransportBuildLocalTransportAddress(set, &local, tls, &s, false), nullptr);
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, tls, text.data(), text.size()), nullptr);
        ASSERT_TRUE(TesmoTransportApplyTlsSettings_(set, &remote, &s, "localhost", false, nullptr));
        EXPECT_EQ(ConnectOnce(tls, &local, &remote), "connected");
        // Through the proxy: asked once, and a second time with the credentials when it wants them.
        EXPECT_EQ(basic ? 2u : 1u, log.Count("Sending connect request to proxy server: CONNECT " + text));
        EXPECT_EQ(0u, log.Count("dXNlcjpwYXNz")) << "the proxy credentials reached the log";
        ZelTransportAddressDestruct(&remote);
        ZelTransportAddressDestruct(&local);
        TesmoTlsSettingsDestruct(&s);
    }
}

// What discovery is asked and what each answer leaves in the entries.
TEST_F(TesmoTransportWebProxy, DiscoveryRunsForStreamsOnlyAndMissingCredentialsLeaveNoEntry)
{
    gFound.port = zeltest::FreeLoopbackTcpPort(); // nothing listens: the entries are only built, never used
    gFound.user = "alice";            // ... and ask for a password the set does not have
    ZelLogCapture log;
    ZelUri uri = Uri("wss://chat.example:7443/ws");
    TesmoTransportCreateWsTransport(set, &uri);
    EXPECT_EQ(TesmoTransportFindWsTransport(set, &uri), nullptr);
    EXPECT_EQ(1u, log.Count("Web Proxy Credentials Missing for: 127.0.0.1, alice"));
    ZelUriDestruct(&uri);

    gFound.user = nullptr; // a proxy that asks for nothing
    const struct {
        const char *uri;
        bool discovered;
    } turns[] = {
        {"turn:127.0.0.1:3578?transport=udp", false},
        {"turn:127.0.0.1:3579", false},
        {"turn:127.0.0.1:3580?transport=tcp", true},
        {"turns:127.0.0.1:5449?transport=tcp", true},
    };
    for (const auto &c : turns) {
        SCOPED_TRACE(c.uri);
        const int before = gFound.asked;
        ZelString text;
        ZelStringConstructCStr(&text, c.uri, ZelAllocatorGetDefault());
        TesmoTransportCreateTurnTransport(set, &text);
        EXPECT_EQ(gFound.asked - before, c.discovered ? 1 : 0);
        EXPECT_NE(TesmoTransportFindTurnTransport(set, &text), nullptr);
        ZelStringDestruct(&text);
    }
}

// The tunnel builders take what the room's reflector names and refuse what cannot work.
TEST_F(TesmoTransportWebProxy, TheProxyTransportBuildersMakeTheirKindsAndRefuseMissingParts)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString host, auth;
    ZelStringConstructCStr(&host, "127.0.0.1", a);
    ZelStringConstructCStr(&auth, "user:pass", a);
    ZelTransport *tcp = TesmoTransportGetTcpTransport(set);
    ZelTransport *web = TesmoTransportCreateWebProxyTransport(&host, 3128, &auth, false, false, tcp, a);
    ASSERT_NE(web, nullptr);
    ZelTransport *proxy = TesmoTransportCreateTesmoProxyTransport(set, &host, 443, false, false, web, a);
    ASSERT_NE(proxy, nullptr);
    const auto typeOf = [](ZelTransport *t) { return std::string(t->plugIn->GetType(t)); };
    EXPECT_EQ(typeOf(web), "WEBPROXY");
    EXPECT_EQ(typeOf(proxy), "PROXY");
    TesmoTransportDestroyTesmoProxyTransport(proxy, a);
    TesmoTransportDestroyWebProxyTransport(web, a);
    EXPECT_EQ(TesmoTransportCreateTesmoProxyTransport(nullptr, &host, 443, false, false, tcp, a), nullptr);
    EXPECT_EQ(TesmoTransportCreateWebProxyTransport(&host, 3128, nullptr, false, false, nullptr, a), nullptr);
    TesmoTransportDestroyWebProxyTransport(nullptr, a);
    TesmoTransportDestroyTesmoProxyTransport(nullptr, a);
    ZelStringDestruct(&auth);
    ZelStringDestruct(&host);
}

// A proxy-server transport built for a room opens its UDP socket on the conference proxy server
// (the fake one) over the set's TCP transport and timers.
TEST_F(TesmoTransportWebProxy, AProxyServerTransportOpensItsSocketOnTheProxyServer)
{
    zeltest::FakeTesmoProxy fake;
    ASSERT_TRUE(fake.up());
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString host;
    ZelStringConstructCStr(&host, "127.0.0.1", a);
    ZelTransport *p = TesmoTransportCreateTesmoProxyTransport(set, &host, static_cast<ZelUint16>(fake.port()), false, false,
                                                              TesmoTransportGetTcpTransport(set), a);
    ZelStringDestruct(&host);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->plugIn->GetName(p), "ZelCsTesmoProxyUdp/TCP");
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, p), nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = p->plugIn->CreateSocket(p, &local, &status);
    ZelTransportAddressDestruct(&local);
    EXPECT_NE(socket, nullptr) << status;
    EXPECT_TRUE(fake.NextMessage(ZEL_TESMOPROXYMSG_CreateUdp).has_value());
    if (socket != nullptr) p->plugIn->DestroySocket(p, socket);
    TesmoTransportDestroyTesmoProxyTransport(p, a);
}

} // namespace
