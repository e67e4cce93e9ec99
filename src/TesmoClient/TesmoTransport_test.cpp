// The library's transport set as logging in uses it: the address builders, the TLS settings they
// apply, and a TLS login address against `openssl s_server` on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "cstls/ZelCsTlsPeers.h"

namespace {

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
        ZelTransport *tls = TesmoTransportGetTlsTransport(set);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocket *socket = tls->plugIn->CreateSocket(tls, &local, &status);
        ASSERT_NE(socket, nullptr);
        zeltest::TlsRecorder rec;
        ASSERT_TRUE(ZelTransportSocketStart(socket, rec.receiver(), nullptr));
        ZelInt pending = 0;
        ZelTransportConnection *connection = socket->plugIn->CreateConnection(socket, &remote, nullptr, &pending, &status);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(rec.WaitComplete());
        EXPECT_EQ(rec.success, c.connects) << std::hex << rec.status;
        socket->plugIn->DestroyConnection(socket, connection);
        socket->plugIn->Stop(socket);
        tls->plugIn->DestroySocket(tls, socket);
        ZelTransportAddressDestruct(&remote);
        ZelTransportAddressDestruct(&local);
        TesmoTlsSettingsDestruct(&s);
    }
}

} // namespace
