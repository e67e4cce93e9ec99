// The websocket transport against the test's websocket server on the in-memory stream transport:
// the upgrade request and its sub-protocol, handshake failures as connect statuses, message parts
// as stream data, frames written for Send and SendMsg checked byte for byte, destruction from
// inside a receiver call and from another thread, the forwarded and the missing slots, addresses,
// refused allocations and registration with the transport manager.
#include <gtest/gtest.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Web/ZelWeb.h"
#include "common/ZelWebsocketTestServer.h"
#include "Web/ZelWsTransport.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace {

using namespace zelwstest;

// The port is the one the test server listens on in the fake network, and the path is what the
// request line of the upgrade must show.
constexpr const char *kTransportUri = "ws://127.0.0.1:5000/xmpp-websocket";

// The transport's user: what its receiver was told.
struct TransportUser;
struct UserHook {
    ZelTransportReceiver receiver; // first: the hook's address is the receiver
    TransportUser *user;
};

// There is no lock here, unlike in a user of a real engine: receiver calls run inside the fake
// network's Pump, on the thread that pumps. Tests read the lists after Pump has returned.
struct TransportUser {
    ZelTransportReceiverPlugIn table{};
    UserHook hook{};
    std::vector<std::string> events;
    std::string message; // parts of the message in progress
    std::vector<std::string> messages;
    // One entry for each receiver call of any kind, so a test can check that the user's pointer
    // came back every time.
    std::vector<void *> contexts;
    std::function<void(ZelTransportConnection *)> onData;

    static TransportUser *From(ZelTransportReceiver *r) { return reinterpret_cast<UserHook *>(r)->user; }

    TransportUser()
    {
        table.ConnectComplete = [](ZelTransportReceiver *r, ZelTransportConnection *, void *context, ZelBool success,
                                   ZelSocketStatus status) {
            From(r)->contexts.push_back(context);
            From(r)->events.push_back(std::string("connect ") + (success ? "ok " : "failed ") +
                                      std::to_string(static_cast<int>(status)));
        };
        table.ConnectionClosed = [](ZelTransportReceiver *r, ZelTransportConnection *, void *context,
                                    ZelSocketStatus status) {
            From(r)->contexts.push_back(context);
            From(r)->events.push_back("closed " + std::to_string(static_cast<int>(status)));
        };
        table.ProcessData = [](ZelTransportReceiver *r, ZelTransportConnection *c, void *context, const ZelUint8 *bytes,
                               ZelUint length, ZelBool complete, const ZelSocketPacketInfo *info) {
            TransportUser *u = From(r);
            // The websocket transport has no packet information to give, so it must pass null
            // rather than an address of something empty.
            EXPECT_EQ(info, nullptr);
            u->contexts.push_back(context);
            const std::string part(reinterpret_cast<const char *>(bytes), length);
            // Parts are recorded one by one as well as joined. "ab" without the flag becomes the
            // event "data ab part", which lets tests see where a message was cut.
            u->events.push_back("data " + part + (complete ? " complete" : " part"));
            u->message += part;
            if (complete) {
                u->messages.push_back(u->message);
                u->message.clear();
            }
            // The hook runs last, when the message has already been stored, because it may destroy
            // the connection it is given.
            if (u->onData) u->onData(c);
        };
        hook.receiver = &table;
        // The hook refers to this very object and its table, so a TransportUser must not be copied
        // or moved once a socket uses it.
        hook.user = this;
    }
    ZelTransportReceiver *receiver() { return &hook.receiver; }
};

// A websocket transport over the fake network, one started socket, the server on port 5000.
struct Bed {
    // Declared first and therefore destroyed last: the server and the websocket transport both sit
    // on this fake network.
    ZelFakeTransport fake;
    Server server{fake};
    ZelWsTransport ws{};
    bool up = false;
    TransportUser user;
    ZelTransportSocket *socket = nullptr;
    int context = 0; // its address is the connection context

    // A refused construction is not an error here. It leaves up false, and tests that pass a
    // refusing allocator check it before they go on.
    explicit Bed(const char *defaultSubProtocol = "xmpp", bool text = true, ZelAllocator *a = ZelLogCapture::Heap())
    {
        up = ZelWsTransportConstruct(&ws, fake.transport(), nullptr, defaultSubProtocol, text, a) != nullptr;
    }
    // Stops the socket before destroying it, and destroys it before the transport, as the
    // transport requires. Connections are not tracked, so each test destroys its own before the
    // Bed goes.
    ~Bed()
    {
        if (socket != nullptr) {
            socket->plugIn->Stop(socket);
            transport()->plugIn->DestroySocket(transport(), socket);
        }
        if (up) ZelWsTransportDestruct(&ws);
    }
    // Copies are ruled out because the transport and the receiver hook hold pointers into the Bed
    // itself.
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;

    ZelTransport *transport() { return ZelWsTransportGetTransport(&ws); }

    // A websocket address with the URI text; `edit` adjusts its data.
    bool MakeAddress(ZelTransportAddress *a, const char *uri = kTransportUri,
                     const std::function<void(ZelWsTransportAddressData *)> &edit = {})
    {
        // On success the caller owns the address and must destruct it. On failure there is nothing
        // to destruct.
        if (ZelTransportAddressConstructFromString(a, transport(), uri, std::strlen(uri)) == nullptr) return false;
        if (edit) edit(ZelWsTransportAddressGetData(a));
        return true;
    }

    // Creates and starts the one socket of the Bed. Without edit the local address has none of its
    // override flags set, so the socket takes the transport's defaults.
    bool StartSocket(const std::function<void(ZelWsTransportAddressData *)> &edit = {})
    {
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, transport()) == nullptr) return false;
        if (edit) edit(ZelWsTransportAddressGetData(&local));
        // Starts as a failure value, so that the check for Ok below proves that CreateSocket wrote
        // the status.
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
        socket = transport()->plugIn->CreateSocket(transport(), &local, &status);
        ZelTransportAddressDestruct(&local);
        if (socket == nullptr) return false;
        EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
        // If starting fails, socket stays set and the destructor takes it down.
        return ZelTransportSocketStart(socket, user.receiver(), nullptr);
    }

    // Checks the contract of CreateConnection on both paths: a connection comes with Pending and
    // status Ok, a null result with Failed. If the address itself cannot be made, it returns null
    // early and leaves completedOut untouched.
    ZelTransportConnection *Connect(const char *uri = kTransportUri, const std::function<void(ZelWsTransportAddressData *)> &edit = {},
                                    ZelInt *completedOut = nullptr)
    {
        ZelTransportAddress remote;
        if (!MakeAddress(&remote, uri, edit)) return nullptr;
        ZelInt completed = -1;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, &context, &completed, &status);
        ZelTransportAddressDestruct(&remote);
        if (completedOut != nullptr) *completedOut = completed;
        if (c != nullptr) {
            EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Pending);
            EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
        } else {
            EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Failed);
        }
        return c;
    }

    // Starts the socket, connects and completes the handshake.
    ZelTransportConnection *Establish()
    {
        // A socket that the test has already started, perhaps with its own settings, is used as it
        // is.
        if (socket == nullptr && !StartSocket()) return nullptr;
        ZelTransportConnection *c = Connect();
        if (c == nullptr) return nullptr;
        // The request has to reach the server before it answers, because a websocket response
        // carries an accept value derived from the key in the request. The second Pump brings the
        // answer back.
        fake.Pump();
        server.Send(server.Response());
        fake.Pump();
        EXPECT_EQ(user.events, std::vector<std::string>{"connect ok 0"});
        // Emptied so that tests see only what follows the handshake. The contexts are kept, so the
        // entry of the connect call is still there.
        user.events.clear();
        return c;
    }

    void Destroy(ZelTransportConnection *c) { socket->plugIn->DestroyConnection(socket, c); }

    // Inner connections on this side of the fake network.
    std::size_t ClientConnections() const
    {
        std::size_t n = 0;
        // Both ends of a stream are in the fake network's list. Those that belong to the server's
        // socket add 0, the others add 1.
        for (ZelFakeConnection *c : fake.connections) n += &c->socket->base != server.socket;
        return n;
    }
};

// The web library must be initialized before any transport is built and stays so until the test's
// Bed, a local of the test body, is gone.
class WsTransport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelWebInitialize()); }
    void TearDown() override { ZelWebUninitialize(); }
};

// The same fixture under a second suite name, for the tests that run more than one thread.
class ThreadsWsTransport : public WsTransport {};
// GoogleTest runs suites whose names end in DeathTest ahead of the others, before other tests have
// had a chance to leave threads behind.
class WsTransportDeathTest : public WsTransport {};

// ---- The transport ----

TEST_F(WsTransport, TypeIsWsAndNameWrapsTheInnerName)
{
    struct Case {
        const char *innerType, *innerName, *name;
    };
    // The prefix and the slash are there whatever the inner name is: "TLS/TCP" gives "WS/TLS/TCP",
    // and an empty name still gives "WS/".
    for (const Case &k : {Case{"TCP", "TCP", "WS/TCP"}, Case{"TLS", "TLS/TCP", "WS/TLS/TCP"}, Case{"X", "", "WS/"}}) {
        ZelFakeTransport inner(k.innerType, k.innerName);
        ZelWsTransport ws;
        ASSERT_NE(ZelWsTransportConstruct(&ws, inner.transport(), nullptr, nullptr, false, ZelLogCapture::Heap()), nullptr);
        ZelTransport *t = ZelWsTransportGetTransport(&ws);
        // Code that holds the transport pointer casts it back to the websocket transport, so both
        // must be the same address.
        EXPECT_EQ(static_cast<void *>(t), static_cast<void *>(&ws));
        EXPECT_STREQ(t->plugIn->GetType(t), "WS") << k.innerType;
        EXPECT_STREQ(t->plugIn->GetName(t), k.name);
        // Reliable and not a datagram transport, like the stream below it, yet with message
        // boundaries, which the websocket framing adds.
        EXPECT_TRUE(t->plugIn->IsReliable(t));
        EXPECT_FALSE(t->plugIn->IsDatagram(t));
        EXPECT_TRUE(t->plugIn->PreservesMessageBoundaries(t));
        EXPECT_FALSE(t->plugIn->IsRelayed(t));
        ZelWsTransportDestruct(&ws);
    }
}

TEST_F(WsTransport, RegisteredWithTheManagerUnderWs)
{
    Bed b;
    ASSERT_TRUE(b.up);
    ZelTransportManager *m = ZelTransportManagerGetDefault();
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(m, b.transport()));
    EXPECT_EQ(ZelTransportManagerGetTransport(m, "WS"), b.transport());
    // The default manager lives on after this test while the transport is a local, so the entry
    // must be removed before the Bed is destroyed.
    ZelTransportManagerUnregisterTransport(m, b.transport());
    ZelLogCapture log;
    EXPECT_EQ(ZelTransportManagerGetTransport(m, "WS"), nullptr);
}

// Repeats the construction with allocations refused, once without a default local address and once
// with one.
TEST_F(WsTransport, ConstructionFailuresUndoEverything)
{
    ZelFakeTransport inner;
    ZelTransportAddress local;
    ZelSocketAddress sa{};
    sa.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
    sa.ip.address[0] = 127;
    sa.ip.address[3] = 1;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&local, inner.transport(), &sa), nullptr);
    for (const ZelTransportAddress *given : {static_cast<const ZelTransportAddress *>(nullptr),
                                             static_cast<const ZelTransportAddress *>(&local)}) {
        std::size_t built = 0;
        // The body runs once per refused allocation and once with none refused. Exactly one
        // success in the count below means that a refusal anywhere in the construction makes it
        // return null instead of going on with a missing part.
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelWsTransport ws;
            if (ZelWsTransportConstruct(&ws, inner.transport(), given, "xmpp", true, ledger) == nullptr) return;
            ++built;
            EXPECT_STREQ(ZelStringCStr(&ws.defaultSubProtocol), "xmpp");
            EXPECT_TRUE(ws.hasDefaultSubProtocol);
            // Without a given address the default is the inner transport's own empty one, which
            // holds no socket address.
            EXPECT_EQ(ZelTransportAddressGetAddress(&ws.defaultLocalAddress) != nullptr, given != nullptr);
            ZelWsTransportDestruct(&ws);
        });
        EXPECT_EQ(built, 1u);
    }
    ZelTransportAddressDestruct(&local);
}

// ---- Addresses ----

TEST_F(WsTransport, AddressesCarryTheirUriThroughCopiesWithRefusedAllocations)
{
    ZelFakeTransport inner;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelWsTransport ws;
        if (ZelWsTransportConstruct(&ws, inner.transport(), nullptr, nullptr, false, ledger) == nullptr) return;
        ZelTransport *t = ZelWsTransportGetTransport(&ws);
        const std::string uri = "wss://example.org:5281/xmpp-websocket?x=" + std::string(40, 'q');
        ZelTransportAddress a, copy, innerAddress;
        // From here on each step may be refused on its own, so every address is destructed only
        // inside the branch that built it.
        bool haveA = ZelTransportAddressConstructFromString(&a, t, uri.data(), uri.size()) != nullptr;
        if (haveA) {
            ZelWsTransportAddressData *d = ZelWsTransportAddressGetData(&a);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(std::string(ZelStringCStr(&d->uri)), uri);
            // Parsing a string sets the URI and nothing else. With the three flags clear, the
            // address leaves those choices to the defaults.
            EXPECT_FALSE(d->innerAddressSet || d->subProtocolSet || d->textFlagSet);
            // The setters leave the data as it was when they fail.
            if (ZelWsTransportAddressSetSubProtocol(d, "chat")) {
                EXPECT_TRUE(d->subProtocolSet && d->hasSubProtocol);
            } else {
                EXPECT_FALSE(d->subProtocolSet || d->hasSubProtocol);
            }
            // This setter reports no failure, so the copy is expected to carry the flag in every
            // run, while the other two settings may be missing.
            ZelWsTransportAddressSetTextFlag(d, true);
            if (ZelTransportAddressConstruct(&innerAddress, inner.transport()) != nullptr) {
                if (!ZelWsTransportAddressSetInnerAddress(d, &innerAddress)) {
                    EXPECT_FALSE(d->hasInnerAddress);
                }
                ZelTransportAddressDestruct(&innerAddress);
            }
            if (ZelTransportAddressConstructCopy(&copy, &a) != nullptr) {
                const ZelWsTransportAddressData *c = ZelWsTransportAddressGetData(&copy);
                ASSERT_NE(c, nullptr);
                // The copy must have data of its own, since both addresses are destructed
                // separately.
                EXPECT_NE(c, d);
                EXPECT_EQ(std::string(ZelStringCStr(&c->uri)), uri);
                // Compared with the source rather than with fixed values, because the setters
                // above may have been refused in this run.
                EXPECT_EQ(c->hasSubProtocol, d->hasSubProtocol);
                EXPECT_STREQ(ZelStringCStr(&c->subProtocol), ZelStringCStr(&d->subProtocol));
                EXPECT_EQ(c->hasInnerAddress, d->hasInnerAddress);
                EXPECT_EQ(c->innerAddressSet, d->innerAddressSet);
                EXPECT_TRUE(c->textFlagSet && c->textFlag);
                char text[256];
                ZelTransportAddressAsStr(&copy, text, sizeof text);
                EXPECT_EQ(std::string(text), uri);
                ZelTransportAddressDestruct(&copy);
            }
            ZelTransportAddressDestruct(&a);
        }
        // The addresses are gone by now, which the transport requires before it is destructed.
        ZelWsTransportDestruct(&ws);
    });
}

TEST_F(WsTransport, AddressTextIsBoundedAndTerminated)
{
    Bed b;
    ZelTransportAddress a, empty;
    ASSERT_TRUE(b.MakeAddress(&a, "ws://h/p"));
    ASSERT_NE(ZelTransportAddressConstruct(&empty, b.transport()), nullptr);
    struct Case {
        const ZelTransportAddress *address;
        std::size_t size;
        const char *text;
    };
    for (const Case &k : {Case{&a, 256, "ws://h/p"}, Case{&a, 9, "ws://h/p"}, Case{&a, 5, "ws:/"}, Case{&a, 1, ""},
                          Case{&empty, 16, ""}}) {
        char buffer[300];
        // Filled with a letter so that a missing terminator would show up as trailing text in the
        // comparison.
        std::memset(buffer, 'x', sizeof buffer);
        b.transport()->plugIn->GetAddressString(b.transport(), k.address, buffer, k.size);
        EXPECT_STREQ(buffer, k.text) << k.size;
    }
    char untouched = 'x';
    // With size 0 there is no room even for a terminator, so nothing may be written.
    b.transport()->plugIn->GetAddressString(b.transport(), &a, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
    // Clearing the inner address marks it as set to none.
    ZelWsTransportAddressData *d = ZelWsTransportAddressGetData(&a);
    ASSERT_TRUE(ZelWsTransportAddressSetInnerAddress(d, nullptr));
    EXPECT_TRUE(d->innerAddressSet);
    EXPECT_FALSE(d->hasInnerAddress);
    // Addresses of another transport carry no websocket data.
    ZelTransportAddress other;
    ASSERT_NE(ZelTransportAddressConstruct(&other, b.fake.transport()), nullptr);
    // Asking an address of another transport must give null instead of treating foreign data as
    // websocket data.
    EXPECT_EQ(ZelWsTransportAddressGetData(&other), nullptr);
    ZelTransportAddressDestruct(&other);
    ZelTransportAddressDestruct(&empty);
    ZelTransportAddressDestruct(&a);
}

// ---- Connecting ----

TEST_F(WsTransport, UpgradeRequestCarriesTheSubProtocol)
{
    // Unset leaves the address alone so that it inherits, None sets the sub-protocol to null, and
    // Chat sets "chat". The difference between Unset and None is what the table below is about.
    enum class Sub { Unset, None, Chat };
    struct Case {
        const char *transportDefault;
        Sub socket, address;
        const char *expected; // NULL: CreateConnection fails
    };
    // The connection's address is asked first, then the socket, then the transport's default, and
    // the first one that is set decides. A value set to none ends the search: with "chat" on the
    // socket and None on the address the result is no sub-protocol, and the connection is refused.
    const Case cases[] = {
        {"xmpp", Sub::Unset, Sub::Unset, "xmpp"},
        {"xmpp", Sub::Unset, Sub::Chat, "chat"},
        {"xmpp", Sub::Chat, Sub::Unset, "chat"},
        {"xmpp", Sub::None, Sub::Chat, "chat"},
        {nullptr, Sub::Unset, Sub::Chat, "chat"},
        {nullptr, Sub::Chat, Sub::Unset, "chat"},
        {nullptr, Sub::Unset, Sub::Unset, nullptr},
        {nullptr, Sub::Unset, Sub::None, nullptr},
        {nullptr, Sub::Chat, Sub::None, nullptr},
        {"xmpp", Sub::None, Sub::Unset, nullptr},
    };
    auto apply = [](Sub sub) {
        // The choice is captured by value because the returned function outlives this call.
        return [sub](ZelWsTransportAddressData *d) {
            if (sub != Sub::Unset) {
                ASSERT_TRUE(ZelWsTransportAddressSetSubProtocol(d, sub == Sub::Chat ? "chat" : nullptr));
            }
        };
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.transportDefault != nullptr ? k.transportDefault : "(none)") + " " +
                     std::to_string(static_cast<int>(k.socket)) + " " + std::to_string(static_cast<int>(k.address)));
        Bed b(k.transportDefault);
        ASSERT_TRUE(b.StartSocket(apply(k.socket)));
        ZelLogCapture log;
        ZelTransportConnection *c = b.Connect(kTransportUri, apply(k.address));
        if (k.expected == nullptr) {
            EXPECT_EQ(c, nullptr);
            // The refusal is logged once with the URI and happens before an inner connection is
            // opened.
            EXPECT_EQ(log.Count("No sub-protocol for websocket connection to " + std::string(kTransportUri)), 1u);
            EXPECT_EQ(b.ClientConnections(), 0u);
            continue;
        }
        ASSERT_NE(c, nullptr);
        b.fake.Pump();
        EXPECT_EQ(HeaderValue(b.server.Head(), "Sec-WebSocket-Protocol"), k.expected);
        // Only the path of the URI goes into the request line; the host and port do not appear
        // there.
        EXPECT_EQ(b.server.Head().rfind("GET /xmpp-websocket HTTP/1.1\r\n", 0), 0u) << b.server.Head();
        b.Destroy(c);
    }
}

TEST_F(WsTransport, RemoteAddressWithoutUriIsRefused)
{
    Bed b;
    ASSERT_TRUE(b.StartSocket());
    // An address of the inner transport, which carries no websocket data and hence no URI to
    // connect to.
    ZelTransportAddress tcp;
    ASSERT_NE(ZelTransportAddressConstruct(&tcp, b.fake.transport()), nullptr);
    ZelInt completed = -1;
    // Starts as Ok, so that the check below shows that the failure was written.
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelLogCapture log;
    EXPECT_EQ(b.socket->plugIn->CreateConnection(b.socket, &tcp, nullptr, &completed, &status), nullptr);
    EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Failed);
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Miscellaneous);
    ZelTransportAddressDestruct(&tcp);
    // A URI that is not a websocket one cannot be opened.
    EXPECT_EQ(b.Connect("http://127.0.0.1:5000/"), nullptr);
    // Neither refused attempt may leave an inner connection behind.
    EXPECT_EQ(b.ClientConnections(), 0u);
}

// A response with an HTTP status other than the upgrade passes that status on, here 404. Where no
// usable response exists, because the stream ended, the bytes were not HTTP or the inner
// connection was not secure enough, the status is 500. Success is status 0.
TEST_F(WsTransport, HandshakeOutcomesReachConnectComplete)
{
    struct Case {
        const char *name;
        const char *uri;
        bool secureInner;
        std::function<void(Bed &)> answer;
        const char *expected;
    };
    const Case cases[] = {
        {"accepted", kTransportUri, false, [](Bed &b) { b.server.Send(b.server.Response()); }, "connect ok 0"},
        {"secure accepted", "wss://127.0.0.1:5000/x", true, [](Bed &b) { b.server.Send(b.server.Response()); },
         "connect ok 0"},
        {"404", kTransportUri, false,
         [](Bed &b) { b.server.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }, "connect failed 404"},
        {"no response", kTransportUri, false,
         [](Bed &b) { b.fake.socketPlugIn.DestroyConnection(b.server.socket, b.server.connection); },
         "connect failed 500"},
        {"unreadable response", kTransportUri, false, [](Bed &b) { b.server.Send("garbage\r\n\r\n"); }, "connect failed 500"},
        {"wss over an insecure inner connection", "wss://127.0.0.1:5000/x", false, [](Bed &) {}, "connect failed 500"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bed b;
        b.fake.connectPending = true;
        // For a wss URI the inner connection has to report itself secure. The slot is put in
        // before connecting, and the last case leaves it out, so it fails without any answer from
        // the server.
        if (k.secureInner)
            b.fake.connectionPlugIn.IsSecure = [](ZelTransportConnection *, ZelBool *v) -> ZelBool { return *v = true; };
        ASSERT_TRUE(b.StartSocket());
        ZelTransportConnection *c = b.Connect(k.uri);
        ASSERT_NE(c, nullptr);
        // Even an outcome that is known early must not be reported from inside CreateConnection,
        // where the caller does not have the connection pointer yet.
        EXPECT_TRUE(b.user.events.empty()); // the result always comes later
        b.fake.Pump();
        k.answer(b);
        b.fake.Pump();
        EXPECT_EQ(b.user.events, std::vector<std::string>{k.expected});
        // Exactly one receiver call, and it carries the pointer that was given to
        // CreateConnection.
        ASSERT_EQ(b.user.contexts.size(), 1u);
        EXPECT_EQ(b.user.contexts[0], &b.context);
        b.Destroy(c);
    }
}

TEST_F(WsTransport, StoppedSocketTellsNobody)
{
    Bed b;
    ASSERT_TRUE(b.StartSocket());
    ZelTransportConnection *c = b.Connect();
    ASSERT_NE(c, nullptr);
    b.fake.Pump();
    // Stopping while the handshake is under way takes the receiver away but leaves the connection,
    // which must still be destroyed. The Bed stops the socket again at its end, so Stop has to
    // bear being called twice.
    b.socket->plugIn->Stop(b.socket);
    // The response and a complete text message arrive together, so both the connect call and the
    // data call would be due.
    b.server.Send(b.server.Response() + ServerFrame(0x81, "hello"));
    b.fake.Pump();
    EXPECT_TRUE(b.user.events.empty());
    b.Destroy(c);
}

// ---- Receiving ----

TEST_F(WsTransport, MessagePartsArriveWithCompleteOnTheLastOne)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    // A fragmented text message, a binary one, then a long one that the stream cuts into pieces.
    b.server.Send(ServerFrame(0x01, "ab") + ServerFrame(0x00, "cd") + ServerFrame(0x80, "ef") + ServerFrame(0x82, "gh"));
    b.fake.Pump();
    // First bytes 0x01 and 0x00 lack the final bit 0x80, so "ab" and "cd" are parts, while 0x80
    // ends the message with "ef". 0x82 is a whole binary message. ProcessData is not told the
    // type, so text and binary look alike to the receiver.
    EXPECT_EQ(b.user.events, (std::vector<std::string>{"data ab part", "data cd part", "data ef complete",
                                                       "data gh complete"}));
    b.user.events.clear();
    // The stream now delivers at most 100 bytes at a time, so a frame with a 250-byte payload
    // cannot arrive at once. Although the frame is final, its data is handed on in parts, and the
    // complete flag waits for the end of the payload.
    b.fake.maxPiece = 100;
    const std::string longText(250, 'L');
    b.server.Send(ServerFrame(0x81, longText));
    b.fake.Pump();
    ASSERT_GE(b.user.events.size(), 2u);
    // Writing the bound as i + 1 < size leaves the last event out without subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < b.user.events.size(); ++i) EXPECT_EQ(b.user.events[i].substr(b.user.events[i].size() - 4), "part");
    EXPECT_EQ(b.user.events.back().substr(b.user.events.back().size() - 8), "complete");
    EXPECT_EQ(b.user.messages, (std::vector<std::string>{"abcdef", "gh", longText}));
    for (void *context : b.user.contexts) EXPECT_EQ(context, &b.context);

    // The peer's close reaches the receiver as ConnectionClosed with status 0.
    b.user.events.clear();
    // A close frame with a two-byte payload, 0x03e8, which is status 1000. The code itself does
    // not reach the receiver; a close by the peer is reported as 0.
    b.server.Send(Bytes({0x88, 0x02, 0x03, 0xe8}));
    b.fake.Pump();
    EXPECT_EQ(b.user.events, std::vector<std::string>{"closed 0"});
    b.Destroy(c);
}

// ---- Sending ----

TEST_F(WsTransport, SendWritesOneFinalFrameOfTheConfiguredType)
{
    struct Case {
        bool transportText;
        int addressText; // -1: unset
        int opcode;
    };
    // Opcode 1 is text and 2 is binary. Without a flag on the address the transport's default
    // decides, and a flag on the address wins in both directions.
    for (const Case &k : {Case{true, -1, 1}, Case{false, -1, 2}, Case{false, 1, 1}, Case{true, 0, 2}}) {
        SCOPED_TRACE(std::to_string(k.transportText) + " " + std::to_string(k.addressText));
        Bed b("xmpp", k.transportText);
        ASSERT_TRUE(b.StartSocket());
        ZelTransportConnection *c = b.Connect(kTransportUri, [&](ZelWsTransportAddressData *d) {
            if (k.addressText >= 0) ZelWsTransportAddressSetTextFlag(d, k.addressText == 1);
        });
        ASSERT_NE(c, nullptr);
        b.fake.Pump();
        b.server.Send(b.server.Response());
        b.fake.Pump();
        // The server's input already holds the upgrade request, so the frame is cut out from this
        // offset on.
        const std::size_t before = b.server.in.size();
        // At 200 bytes the payload is past the 125 that fit the 7-bit length, so the 16-bit form
        // is needed. The repeating alphabet makes a shifted or wrongly masked byte visible.
        std::string payload(200, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(c->plugIn->Send(c, payload.data(), static_cast<ZelUint>(payload.size())));
        b.fake.Pump();
        // Byte for byte: FIN and opcode, mask bit with 126, the length in 16 bits, the key, the
        // masked payload.
        const std::string wire = b.server.in.substr(before);
        // Two bytes of header, two of extended length, four of key and the payload make 208 in
        // total.
        ASSERT_EQ(wire.size(), 2u + 2u + 4u + 200u);
        EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x80 | k.opcode);
        // 0x80 is the mask bit, which a client must set, and 126 says that a 16-bit length
        // follows: 0x00 and 200.
        EXPECT_EQ(static_cast<unsigned char>(wire[1]), 0x80 | 126);
        EXPECT_EQ(static_cast<unsigned char>(wire[2]), 0x00);
        EXPECT_EQ(static_cast<unsigned char>(wire[3]), 200);
        for (std::size_t i = 0; i < payload.size(); ++i)
            ASSERT_EQ(static_cast<char>(wire[8 + i] ^ wire[4 + i % 4]), payload[i]) << i;
        b.Destroy(c);
    }
}

TEST_F(WsTransport, SendMsgWritesOneFragmentPerBuffer)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    // The lengths are 5, 130 and 0. The second one needs the 16-bit length form, and the empty
    // last one must still produce a frame, since the final bit travels with the last buffer.
    std::string one = "first", two(130, 's'), three = "";
    iovec pieces[] = {{one.data(), one.size()}, {two.data(), two.size()}, {three.data(), three.size()}};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 3));
    iovec single[] = {{one.data(), one.size()}};
    // A single buffer is first and last at once, so it leaves as one unfragmented frame with the
    // text opcode and the final bit.
    ASSERT_TRUE(c->plugIn->SendMsg(c, single, 1));
    b.fake.Pump();
    const std::vector<Frame> frames = b.server.Frames();
    ASSERT_EQ(frames.size(), 4u);
    struct Expect {
        bool fin;
        int opcode;
        int form;
        std::string payload;
    };
    // Opcode 1 appears only on the first fragment and 0 on those that continue it. The form is the
    // width of the length field in bits: 7 for up to 125 bytes, 16 for the 130 here.
    const Expect expected[] = {{false, 1, 7, one}, {false, 0, 16, two}, {true, 0, 7, three}, {true, 1, 7, one}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].fin, expected[i].fin) << i;
        EXPECT_EQ(frames[i].opcode, expected[i].opcode) << i;
        EXPECT_EQ(frames[i].form, expected[i].form) << i;
        EXPECT_TRUE(frames[i].masked) << i;
        EXPECT_EQ(frames[i].payload, expected[i].payload) << i;
    }

    // A fragment that cannot be sent stops the message.
    b.fake.failSends = true;
    // The failure of the inner connection is passed to the caller of both functions. Sending stays
    // broken until the end of the test, so the destruction below also runs with it.
    EXPECT_FALSE(c->plugIn->SendMsg(c, pieces, 3));
    EXPECT_FALSE(c->plugIn->Send(c, "x", 1));
    b.Destroy(c);
}

TEST_F(WsTransport, NothingIsSentBeforeTheHandshakeOrAfterTheClose)
{
    Bed b;
    ASSERT_TRUE(b.StartSocket());
    ZelTransportConnection *c = b.Connect();
    ASSERT_NE(c, nullptr);
    // The handshake is still open, so the stream takes no data; it is refused and not queued for
    // later.
    EXPECT_FALSE(c->plugIn->Send(c, "early", 5));
    b.fake.Pump();
    // The close frame follows the response in the same delivery, so bytes behind the response
    // headers must be read as frames. This close has no status code and is still reported as 0.
    b.server.Send(b.server.Response() + Bytes({0x88, 0x00}));
    b.fake.Pump();
    EXPECT_EQ(b.user.events, (std::vector<std::string>{"connect ok 0", "closed 0"}));
    EXPECT_FALSE(c->plugIn->Send(c, "late", 4));
    b.Destroy(c);
}

// ---- Destruction ----

TEST_F(WsTransport, ReceiverDestroyingInsideProcessDataIsFreedWhenItReturns)
{
    // Outlives the Bed, which allocates from it, so that ownership can still be asked for after
    // the connection is destroyed.
    ZelLedgerAllocator ledger;
    {
        Bed b("xmpp", true, ledger);
        ZelTransportConnection *c = b.Establish();
        ASSERT_NE(c, nullptr);
        int calls = 0;
        bool ownedAfterDestroy = false;
        b.user.onData = [&](ZelTransportConnection *conn) {
            ++calls;
            // The running call holds the connection's semaphore on this very thread, so waiting
            // for it here would never end. The destruction is only marked and is finished when the
            // call leaves.
            b.Destroy(conn);
            // Still there for the rest of the call, and closing: sends are refused.
            ownedAfterDestroy = ledger.owns(conn);
            EXPECT_FALSE(conn->plugIn->Send(conn, "x", 1));
        };
        // The second message and the close are already in the same delivery when the first one
        // destroys the connection. A closing connection lets no further receiver call in, so
        // neither may be reported.
        b.server.Send(ServerFrame(0x81, "one") + ServerFrame(0x81, "two") + Bytes({0x88, 0x00}));
        b.fake.Pump();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(ownedAfterDestroy);
        // The receiver call has returned, and with it the record has been freed. Only the address
        // is compared here; the connection is not touched any more.
        EXPECT_FALSE(ledger.owns(c));
        EXPECT_EQ(b.user.events, std::vector<std::string>{"data one complete"});
        // The server got a close with status 1000, and the inner connection went.
        const std::vector<Frame> frames = b.server.Frames();
        // One frame in total: the send attempted after the destruction was refused and left
        // nothing on the wire. What remains is the close with 0x03e8, status 1000.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, 8);
        EXPECT_EQ(frames[0].payload, Bytes({0x03, 0xe8}));
        EXPECT_TRUE(b.server.closed);
    }
}

TEST_F(WsTransport, DestroyingAnOpenConnectionClosesItWithStatus1000)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    b.Destroy(c);
    // The close frame and the end of the stream reach the server only when the network is pumped.
    b.fake.Pump();
    const std::vector<Frame> frames = b.server.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 8);
    EXPECT_EQ(frames[0].payload, Bytes({0x03, 0xe8}));
    EXPECT_TRUE(b.server.closed);
    // The user asked for this end, so it is not reported back as ConnectionClosed.
    EXPECT_TRUE(b.user.events.empty());
}

TEST_F(ThreadsWsTransport, DestroyFromAnotherThreadWaitsForTheRunningCallback)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    zeltest::Gate inCallback, release;
    // The callback and the destroyer each take the next number as their last step. Callback 1 and
    // destroyer 2 prove that the destruction returned after the callback had finished.
    std::atomic<int> order{0};
    std::atomic<int> callbackLeft{0}, destroyDone{0};
    std::atomic<int> calls{0};
    b.user.onData = [&](ZelTransportConnection *) {
        ++calls;
        inCallback.Open();
        EXPECT_TRUE(release.Wait());
        callbackLeft = ++order;
    };
    // Both messages come in one delivery. By the time the first call returns the connection is
    // closing, so the second must not reach the user.
    b.server.Send(ServerFrame(0x81, "slow") + ServerFrame(0x81, "never"));
    // One event: both frames, read on the delivering thread.
    std::thread deliverer([&] { b.fake.Pump(1); });
    ASSERT_TRUE(inCallback.Wait());
    std::thread destroyer([&] {
        b.Destroy(c);
        destroyDone = ++order;
    });
    // The destroyer counts itself among the connection's waiters before it blocks.
    auto *waited = reinterpret_cast<ZelWsTransportConnection *>(c);
    EXPECT_TRUE(zeltest::WaitUntil([&] {
        // Looked at first because a finished destruction may have freed the record, and its mutex
        // could then no longer be locked.
        if (destroyDone.load() != 0) return true;
        // The waiter count is guarded by the connection's mutex, which is not held while the
        // receiver call runs, so this does not block on the callback.
        ZelMutexLock(&waited->mutex);
        const bool waiting = waited->waiters > 0;
        ZelMutexUnlock(&waited->mutex);
        return waiting;
    }));
    EXPECT_EQ(destroyDone.load(), 0); // still waiting for the callback
    // Must come before the joins: the callback waits for this gate, and the destroyer waits for
    // the callback.
    release.Open();
    destroyer.join();
    deliverer.join();
    EXPECT_EQ(callbackLeft.load(), 1);
    EXPECT_EQ(destroyDone.load(), 2);
    EXPECT_EQ(calls.load(), 1); // the second message reached nobody
    b.fake.Pump();
    EXPECT_TRUE(b.server.closed);
}

TEST_F(WsTransportDeathTest, NestedCallbackWithoutItsThreadStops)
{
    // In this style the child process runs the test again from its start instead of going on from
    // a fork in the middle.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    auto *conn = reinterpret_cast<ZelWsTransportConnection *>(c);
    // A depth above zero means that some thread is inside a receiver call, so its identity must be
    // recorded; otherwise a nested call could not be told from one on another thread. The fields
    // are changed in the child only, so the parent's connection can still be destroyed normally.
    EXPECT_DEATH(
        {
            conn->callbackDepth = 1;
            conn->callbackThreadValid = 0;
            ZelWsTransportConnectionEnterCallback(conn);
        },
        ZelAssertionRegex("connection->callbackThreadValid", "ZelWsTransportConnectionEnterCallback", "Web/ZelWsTransport"));
    b.Destroy(c);
}

// ---- Forwarded and missing slots ----

TEST_F(WsTransport, ConnectionSlotsForwardToTheInnerConnection)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    // The table is shared by the fake network's connections, so filling a slot here takes effect
    // on the connection that is already open.
    ZelTransportConnectionPlugIn &inner = b.fake.connectionPlugIn;
    // Static because the slot functions are captureless lambdas and cannot refer to the test's
    // locals. For the same reason the values are reset at the start of the test.
    static ZelInt32 stored = 0;
    static ZelBool secure = false;
    stored = 0;
    // Returns one more than what was stored, so a forwarded read gives a value that neither the
    // caller nor a setter had put there.
    const auto get = [](ZelTransportConnection *, ZelInt32 *v) -> ZelBool { return *v = stored + 1, true; };
    const auto set = [](ZelTransportConnection *, ZelInt32 v) -> ZelBool { return stored = v, true; };
    const auto getFlag = [](ZelTransportConnection *, ZelBool *v) -> ZelBool { return *v = false, true; };
    const auto setFlag = [](ZelTransportConnection *, ZelBool) -> ZelBool { return false; };
    const auto isSecure = [](ZelTransportConnection *, ZelBool *v) -> ZelBool { return *v = secure, true; };

    // Lacking slots: the integer ones fail, the flag reads true and accepts, nothing is secure.
    ZelInt32 value = -5;
    ZelBool flag = false;
    for (auto g : {c->plugIn->GetSendBufferSize, c->plugIn->GetReceiveBufferSize, c->plugIn->GetPrecedence})
        EXPECT_FALSE(g(c, &value));
    for (auto s : {c->plugIn->SetSendBufferSize, c->plugIn->SetReceiveBufferSize, c->plugIn->SetPrecedence})
        EXPECT_FALSE(s(c, 7));
    EXPECT_TRUE(c->plugIn->GetFlag(c, &flag));
    // The variable was false before, so reading true shows that the default was written and not
    // just left over.
    EXPECT_TRUE(flag);
    EXPECT_TRUE(c->plugIn->SetFlag(c, false));
    EXPECT_FALSE(c->plugIn->IsSecure(c, &flag));
    EXPECT_FALSE(c->plugIn->SetSecure(c, false)); // without IsSecure nothing can be confirmed
    EXPECT_FALSE(c->plugIn->SetSecure(c, true));

    // Present slots are forwarded, results and values.
    inner.GetSendBufferSize = inner.GetReceiveBufferSize = inner.GetPrecedence = get;
    inner.SetSendBufferSize = inner.SetReceiveBufferSize = inner.SetPrecedence = set;
    inner.GetFlag = getFlag;
    inner.SetFlag = setFlag;
    inner.IsSecure = isSecure;
    for (auto s : {c->plugIn->SetSendBufferSize, c->plugIn->SetReceiveBufferSize, c->plugIn->SetPrecedence}) {
        EXPECT_TRUE(s(c, 41));
        EXPECT_EQ(stored, 41);
        // Cleared so that the next setter has to store 41 itself. After the last round it is 0,
        // which is why the getters below read 1.
        stored = 0;
    }
    for (auto g : {c->plugIn->GetSendBufferSize, c->plugIn->GetReceiveBufferSize, c->plugIn->GetPrecedence}) {
        EXPECT_TRUE(g(c, &value));
        EXPECT_EQ(value, 1);
    }
    flag = true;
    EXPECT_TRUE(c->plugIn->GetFlag(c, &flag));
    EXPECT_FALSE(flag);
    // The inner slot's refusal comes through, where a missing slot would have accepted the same
    // call.
    EXPECT_FALSE(c->plugIn->SetFlag(c, true));
    struct SecureCase {
        bool inner, asked, result;
    };
    // SetSecure changes nothing; it confirms. It succeeds exactly when the value asked for equals
    // what the inner connection reports, so asking an already secure connection to be insecure
    // fails too.
    for (const SecureCase &k : {SecureCase{false, false, true}, SecureCase{false, true, false},
                                SecureCase{true, true, true}, SecureCase{true, false, false}}) {
        secure = k.inner;
        EXPECT_TRUE(c->plugIn->IsSecure(c, &flag));
        EXPECT_EQ(flag, k.inner);
        EXPECT_EQ(c->plugIn->SetSecure(c, k.asked), k.result) << k.inner << k.asked;
    }

    // Once the inner connection is gone there is nothing to ask.
    b.server.Send(Bytes({0x88, 0x00}));
    b.fake.Pump();
    // The transport connection outlives its inner one after a close by the peer. Its slots must
    // then fail by themselves, although the inner table still has the functions.
    EXPECT_FALSE(c->plugIn->GetSendBufferSize(c, &value));
    EXPECT_FALSE(c->plugIn->IsSecure(c, &flag));
    b.Destroy(c);
}

// A forwarded call holds the inner connection: a malformed frame delivered on another thread
// meanwhile fails the websocket, whose inner connection is dropped only after the call returned.
TEST_F(ThreadsWsTransport, AForwardedCallKeepsTheInnerConnectionUntilItReturns)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    // Pointers in static storage, because the slot function below cannot capture the gates, which
    // are locals of the test.
    static zeltest::Gate *inside, *release;
    zeltest::Gate insideGate, releaseGate;
    inside = &insideGate;
    release = &releaseGate;
    b.fake.connectionPlugIn.GetSendBufferSize = [](ZelTransportConnection *inner, ZelInt32 *v) -> ZelBool {
        inside->Open();
        EXPECT_TRUE(release->Wait());
        // Still the live record: a dropped connection would be freed by now.
        *v = ZelFakeTransport::Connection(inner)->status == ZEL_TRANSPORTCONNECTIONSTATUS_Connected ? 1 : 0;
        return true;
    };
    ZelInt32 value = -1;
    // This thread stays inside the inner slot until the release gate opens, which keeps the
    // forwarded call running while the bad frame is delivered.
    std::thread caller([&] { EXPECT_TRUE(c->plugIn->GetSendBufferSize(c, &value)); });
    ASSERT_TRUE(insideGate.Wait());
    b.server.Send(ServerFrame(0x89, std::string(126, 'p'))); // a control frame too long: fails with 1002
    std::atomic<bool> delivered{false};
    std::thread deliverer([&] {
        b.fake.Pump();
        delivered = true;
    });
    // The deliverer blocks on the websocket's lock, which shows nowhere outside: a short real wait
    // gives a delivery that did not wait the time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(delivered.load()) << "the failure waits for the forwarded call";
    // Lets the forwarded call return first; only then can the deliverer get on, so the gate must
    // be opened before either join.
    releaseGate.Open();
    caller.join();
    deliverer.join();
    // The value 1 was read after the wait inside the slot, when the bad frame had already been
    // sent, so the inner connection was still connected at that point.
    EXPECT_EQ(value, 1);
    EXPECT_EQ(b.ClientConnections(), 0u); // dropped after the call
    EXPECT_FALSE(c->plugIn->GetSendBufferSize(c, &value));
    b.Destroy(c);
}

TEST_F(WsTransport, AddressSlotsAreNotProvided)
{
    Bed b;
    ZelTransportConnection *c = b.Establish();
    ASSERT_NE(c, nullptr);
    ZelLogCapture log("all");
    // Left unconstructed on purpose of the check: every slot fails, so there is nothing to
    // destruct afterwards.
    ZelTransportAddress a;
    char buffer[16] = "unchanged";
    EXPECT_FALSE(b.socket->plugIn->GetLocalAddress(b.socket, &a));
    EXPECT_FALSE(c->plugIn->GetLocalAddress(c, &a));
    EXPECT_FALSE(c->plugIn->GetRemoteAddress(c, &a));
    EXPECT_EQ(c->plugIn->GetRemoteAddressStr(c, buffer, sizeof buffer), 0u);
    // The string variant reports length 0 and also empties the buffer, so a caller that ignores
    // the length does not read old text.
    EXPECT_STREQ(buffer, "");
    std::vector<std::string> errors;
    for (const ZelCapturedRecord &r : log.records)
        if (r.level == ZEL_LOGLEVEL_ERROR && r.category == 0) errors.push_back(r.message);
    // Each call logs one error holding the name of its function, in the order of the calls above.
    EXPECT_EQ(errors, (std::vector<std::string>{"ZelWsTransportSocketGetLocalAddress", "ZelWsTransportConnectionGetLocalAddress",
                                                "ZelWsTransportConnectionGetRemoteAddress",
                                                "ZelWsTransportConnectionGetRemoteAddressStr"}));
    // The slots that do not exist at all.
    EXPECT_EQ(b.transport()->plugIn->CreateSocketPair, nullptr);
    // Callers have to test these slots for null before they use them, in contrast to the address
    // slots, which exist and fail.
    EXPECT_EQ(b.socket->plugIn->StartAsync, nullptr);
    EXPECT_EQ(b.socket->plugIn->GetSendBufferSize, nullptr);
    EXPECT_EQ(b.socket->plugIn->IsAddressSupported, nullptr);
    EXPECT_EQ(c->plugIn->GetStatus, nullptr);
    EXPECT_EQ(c->plugIn->ShutDown, nullptr);
    b.Destroy(c);
}

// ---- Sockets and connections with refused allocations ----

TEST_F(WsTransport, SocketsAndConnectionsGiveBackWhatTheyTookWhenRefused)
{
    // The socket, on an address whose own inner address and settings override the defaults.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // The transport has no default sub-protocol and no given local address, so the values
        // found on the socket later can have come only from the address.
        Bed b(nullptr, false, ledger);
        if (!b.up) return;
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, b.transport()) == nullptr) return;
        ZelWsTransportAddressData *d = ZelWsTransportAddressGetData(&local);
        ZelTransportAddress inner;
        ZelSocketAddress sa{};
        sa.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        sa.ip.address[0] = 127;
        sa.ip.address[3] = 1;
        sa.port = 41234;
        bool ok = ZelTransportAddressConstructFromSocketAddress(&inner, b.fake.transport(), &sa) != nullptr;
        if (ok) {
            // If either setter is refused, the run ends without creating a socket, since the
            // address would no longer say what the checks below expect.
            ok = ZelWsTransportAddressSetInnerAddress(d, &inner) && ZelWsTransportAddressSetSubProtocol(d, "sip");
            ZelTransportAddressDestruct(&inner);
        }
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportSocket *s = ok ? b.transport()->plugIn->CreateSocket(b.transport(), &local, &status) : nullptr;
        ZelTransportAddressDestruct(&local);
        if (s == nullptr) {
            // The status means something only if CreateSocket was really called. It started as Ok,
            // so a failure has to have written it.
            if (ok) {
                EXPECT_NE(status, ZEL_SOCKETSTATUS_Ok);
            }
            EXPECT_TRUE(b.fake.sockets.size() == 1u); // the server's only
            return;
        }
        // The port from the address's inner part arrives at the inner socket, which is the newest
        // in the list.
        EXPECT_EQ(b.fake.sockets.back()->local.port, 41234);
        auto *ws = reinterpret_cast<ZelWsTransportSocket *>(s);
        EXPECT_TRUE(ws->hasSubProtocol);
        EXPECT_STREQ(ZelStringCStr(&ws->subProtocol), "sip");
        b.transport()->plugIn->DestroySocket(b.transport(), s);
    });

    // A connection through its handshake and a message.
    std::size_t fullRuns = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Bed b("xmpp", true, ledger);
        // A socket that was created but could not be started is taken down by the Bed's
        // destructor.
        if (!b.up || !b.StartSocket()) return;
        ZelTransportConnection *c = b.Connect();
        if (c == nullptr) {
            EXPECT_EQ(b.ClientConnections(), 0u);
            return;
        }
        b.fake.Pump();
        b.server.Send(b.server.Response() + ServerFrame(0x81, "hi"));
        b.fake.Pump();
        // Counts the runs in which both the handshake and the message came through. Others may end
        // earlier, with a failed connect or a close.
        if (b.user.events == std::vector<std::string>{"connect ok 0", "data hi complete"}) ++fullRuns;
        EXPECT_FALSE(b.user.events.empty()); // a failure is reported, never silent
        b.Destroy(c);
        b.fake.Pump();
        EXPECT_EQ(b.ClientConnections(), 0u);
    });
    // At least one, not exactly one: a run may complete even though an allocation was refused on
    // the way.
    EXPECT_GE(fullRuns, 1u);

    // An inner transport that cannot make the socket.
    Bed b;
    // Set after the Bed was built, so the server already has its socket and only the new one is
    // refused.
    b.fake.refuseAllSockets = true;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // A null local address is accepted and stands for the defaults, so the failure comes from the
    // inner transport.
    EXPECT_EQ(b.transport()->plugIn->CreateSocket(b.transport(), nullptr, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Miscellaneous);
}

} // namespace
