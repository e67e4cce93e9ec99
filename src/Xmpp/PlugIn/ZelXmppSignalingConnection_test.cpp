// The signalling connection against a scripted server on the in-memory transport, where a real
// server would not misbehave on purpose: what a hostile server answers out of turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLogCapture.h"

namespace {

// The URI in SetUp spells this port out as text, so the two must change together or the client
// dials a port nobody listens on.
constexpr ZelUint16 kPort = 5275;

// The server's half: what the client sent, and the connection to answer on.
struct Server {
    // Must stay the first member: Of casts the address of this table straight back to the Server
    // that holds it.
    ZelTransportReceiver table = &kTable;
    // Null before Accept has run and again after Closed, so a test can answer only while the
    // client's connection is up.
    ZelFakeConnection *connection = nullptr;
    // Grows over the whole test and is never cleared, so a search also finds what an earlier step
    // sent.
    std::string received;
    static Server *Of(ZelTransportReceiver *r) { return reinterpret_cast<Server *>(r); }
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Of(r)->connection = ZelFakeTransport::Connection(c);
        return r;
    }
    static void Closed(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) { Of(r)->connection = nullptr; }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *b, ZelUint n, ZelBool,
                     const ZelSocketPacketInfo *)
    {
        Of(r)->received.append(reinterpret_cast<const char *>(b), n);
    }
    // The slots are positional. Accept, Closed and Data are the events this server handles; the
    // null ones are left out.
    static constexpr ZelTransportReceiverPlugIn kTable = {Accept, nullptr, nullptr, nullptr, Closed, Data, nullptr};
    // Pumps after sending, so the client's reaction is already in received and in the listener's
    // codes when this returns. A failed ASSERT here leaves only this helper; the calling test runs
    // on with the failure recorded.
    void Send(ZelFakeTransport &fake, const std::string &text)
    {
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(connection->base.plugIn->Send(&connection->base, text.data(), static_cast<ZelUint>(text.size())));
        fake.Pump();
    }
};

struct Results {
    // First member for the same reason as the server's table: Result casts the listener pointer
    // back to Results.
    ZelXmppSignalingConnectionListener base{&kOps};
    std::vector<int> codes;
    static void Result(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, ZelInt code)
    {
        reinterpret_cast<Results *>(l)->codes.push_back(code);
    }
    // Only connect results are recorded; the slots for disconnection, new credentials and the
    // watchdog stay null, so codes says nothing about those events.
    static constexpr ZelXmppSignalingConnectionListenerOps kOps = {Result, nullptr, nullptr, nullptr};
};

// A component stream over the fake "TLS" transport (plain: the fake takes no TLS) to a server on
// the loopback address.
class XmppComponentLogin : public ::testing::Test {
protected:
    ZelFakeTransport fake_{"TLS", "Fake TLS"};
    Server server_;
    ZelTimerManager timers_{};
    ZelXmppSignalingStack stack_{};
    ZelXmppSignalingConnection connection_{};
    Results results_;
    // GoogleTest runs TearDown even when a fatal assertion cut SetUp short, so this tells it
    // whether there is a connection to disconnect and destruct.
    bool connectionUp_ = false;

    void SetUp() override
    {
        ASSERT_TRUE(ZelXmppInitialize());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), fake_.transport()));
        ZelTransportSocket *listener = fake_.CreateSocket(kPort);
        ZelSocketStatus status;
        ASSERT_TRUE(listener->plugIn->Start(listener, &server_.table, &status));
        ASSERT_NE(ZelTimerManagerConstruct(&timers_, 8, 1, ZelAllocatorGetDefault()), nullptr);
        // The callback does nothing: the tests move forward through Pump, not through timer
        // expiries.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers_, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        ASSERT_NE(ZelXmppSignalingStackConstruct(&stack_, &timers_, ZelAllocatorGetDefault()), nullptr);
        ZelSocketAddress sa{};
        sa.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        sa.ip.address[0] = 127;
        sa.ip.address[3] = 1;
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&local, fake_.transport(), &sa), nullptr);
        // EXPECT rather than ASSERT, so that a failure still reaches the destruct of the local
        // address below.
        EXPECT_TRUE(ZelXmppSignalingStackAddTransport(&stack_, fake_.transport(), &local));
        ZelTransportAddressDestruct(&local);
        ASSERT_TRUE(ZelXmppSignalingStackStart(&stack_));
        ZelUri uri;
        // A loopback address literal, which the allowPlainOnLoopback setting needs in order to
        // have any effect.
        ASSERT_NE(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5275", ZelAllocatorGetDefault()), nullptr);
        ZelSignalingCredentials credentials;
        // The identity has no node, which makes this a component stream, and its domain has a dot,
        // without which the construction would fail.
        ASSERT_NE(ZelSignalingCredentialsConstruct(&credentials, "comp.example.com", "component-secret",
                                                   ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // The outcome is stored and asserted only after the credentials and the URI are
        // destructed, because a failing ASSERT would return before their cleanup.
        connectionUp_ = ZelXmppSignalingConnectionConstruct(&connection_, nullptr, nullptr, &stack_, &uri, nullptr, &credentials,
                                                            &timers_, ZelAllocatorGetDefault()) != nullptr;
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ASSERT_TRUE(connectionUp_);
        ZelXmppSignalingConnectionSetListener(&connection_, &results_.base);
    }
    void TearDown() override
    {
        // Teardown runs against the order of construction: the close is asked for and pumped while
        // the stack still runs, then the connection goes before the stack it points to, and the
        // timer manager that both were given goes after them.
        if (connectionUp_) {
            (void)ZelXmppSignalingConnectionDisconnect(&connection_);
            fake_.Pump();
        }
        ZelXmppSignalingStackStop(&stack_);
        fake_.Pump();
        if (connectionUp_) ZelXmppSignalingConnectionDestruct(&connection_);
        ZelXmppSignalingStackDestruct(&stack_);
        fake_.Pump();
        ZelTimerManagerDestruct(&timers_);
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), fake_.transport());
        ZelXmppUninitialize();
    }
};

// The server's answer "<handshake/>" logs the component in only when it answers the handshake the
// component sent on this stream: not when the server's header gave no id to hash (so nothing was
// sent), nor when the stream was one the secret may not go over.
struct HandshakeCase {
    const char *name;
    bool plainAllowed; // the test setting for a server on this host
    bool headerId;
    bool handshakeSent;
    // The first connect result expected; the local JID must be set exactly when this is
    // Established.
    int result;
};

class XmppComponentHandshake : public XmppComponentLogin, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(XmppComponentHandshake, AnAnswerWithoutAHandshakeOfOursEstablishesNothing)
{
    const HandshakeCase &c = GetParam();
    // Set before Connect, so the setting already holds when the server's header arrives.
    connection_.allowPlainOnLoopback = c.plainAllowed;
    ASSERT_EQ(ZelXmppSignalingConnectionConnect(&connection_), 0);
    fake_.Pump();
    // The stream element is left open, as the later answer is its child. With headerId the tag
    // ends in " id='s1'>", without it in a bare ">".
    server_.Send(fake_, std::string("<stream:stream xmlns='jabber:component:accept' xmlns:stream='http://etherx.jabber.org/streams'") +
                            (c.headerId ? " id='s1'>" : ">"));
    EXPECT_EQ(server_.received.find("<handshake") != std::string::npos, c.handshakeSent) << server_.received;
    // A case may already have failed on the header alone. Its stream may then be closed, and Send
    // would fail on the null connection.
    if (results_.codes.empty()) server_.Send(fake_, "<handshake/>");
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(results_.codes.empty());
    EXPECT_EQ(results_.codes.front(), c.result);
    EXPECT_EQ(ZelXmppSignalingConnectionGetLocalJid(&connection_) != nullptr, c.result == ZEL_XMPPCONNECT_Established);
}

// The cases cover all four combinations of the two inputs, and only the one with both true
// establishes. The names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, XmppComponentHandshake,
                         ::testing::Values(HandshakeCase{"NoIdOnLoopbackAllowed", true, false, false, ZEL_XMPPCONNECT_Failed},
                                           HandshakeCase{"NoIdPlain", false, false, false, ZEL_XMPPCONNECT_Failed},
                                           HandshakeCase{"IdPlain", false, true, false, ZEL_XMPPCONNECT_Failed},
                                           HandshakeCase{"IdOnLoopbackAllowed", true, true, true, ZEL_XMPPCONNECT_Established}),
                         [](const ::testing::TestParamInfo<HandshakeCase> &info) { return std::string(info.param.name); });

// Once established, a stanza the transport refuses (its send queue full) is reported as not sent,
// with the reason logged, and nothing of it reaches the server; the stream goes on when the
// transport takes sends again.
TEST_F(XmppComponentLogin, AStanzaTheTransportRefusesIsReportedNotSent)
{
    connection_.allowPlainOnLoopback = true;
    ASSERT_EQ(ZelXmppSignalingConnectionConnect(&connection_), 0);
    fake_.Pump();
    server_.Send(fake_, "<stream:stream xmlns='jabber:component:accept' xmlns:stream='http://etherx.jabber.org/streams' id='s1'>");
    server_.Send(fake_, "<handshake/>");
    ASSERT_EQ(results_.codes, std::vector<int>{ZEL_XMPPCONNECT_Established});

    struct Case {
        const char *name;
        bool refused;
    };
    // The refused pass comes first, so the second one shows that the same stream still carries
    // stanzas afterwards.
    for (const Case &c : {Case{"refused", true}, Case{"taken", false}}) {
        SCOPED_TRACE(c.name);
        // Each pass has its own mark, "mark-refused" or "mark-taken", because received keeps the
        // text of both.
        const std::string tag = std::string("mark-") + c.name;
        ZelLogCapture log;
        fake_.failSends = c.refused;
        ZelXmppMessage message;
        ASSERT_NE(ZelXmppMessageConstructWithValues(&message, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelXmppMessageSetToCStr(&message, (tag + "@room.example.com").c_str()), nullptr);
        const ZelInt messageSent = ZelXmppSignalingConnectionSendMessage(&connection_, &message);
        ZelXmppMessageDestruct(&message);
        ZelXmppPresence presence;
        ASSERT_NE(ZelXmppPresenceConstructWithValues(&presence, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelXmppPresenceSetToCStr(&presence, (tag + "@room.example.com/me").c_str()), nullptr);
        const ZelInt presenceSent = ZelXmppSignalingConnectionSendPresence(&connection_, &presence);
        ZelXmppPresenceDestruct(&presence);
        // Lifted before the pump, so a refused stanza that had been queued after all could still
        // reach the server and be caught by the search below.
        fake_.failSends = false;
        fake_.Pump();
        EXPECT_EQ(messageSent, c.refused ? 0 : 1);
        EXPECT_EQ(presenceSent, c.refused ? 0 : 1);
        // Two when refused: one line for the message and one for the presence.
        EXPECT_EQ(log.Count("not sent: the connection refused them"), c.refused ? 2u : 0u);
        const std::size_t at = server_.received.find(tag);
        EXPECT_EQ(at != std::string::npos, !c.refused) << server_.received;
    }
    EXPECT_EQ(results_.codes.size(), 1u); // nothing more: the stream is still up
}

} // namespace
