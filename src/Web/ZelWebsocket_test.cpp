// Websocket client connections against a websocket server written here on the in-memory stream
// transport: the upgrade handshake, frames checked byte for byte against RFC 6455's examples,
// the close handshake, protocol errors, arbitrary splits of the stream and refused allocations.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Utils/ZelBase64.h"
#include "Web/ZelWeb.h"
#include "Web/ZelWebsocketConnection.h"
#include "common/ZelWebsocketTestServer.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Port 5000 is where the test server listens, while 5001 finds nobody. The query string is there
// to show that it survives into the request line, which is expected to ask for /chat?room=1.
constexpr const char *kUri = "ws://127.0.0.1:5000/chat?room=1";

using namespace zelwstest;

// What the connection's user saw.
struct Recorder {
    // One entry for each finished callback, such as "connect ok 101", "text 300" or "close 1000
    // bye". Tests compare the whole vector, so a repeated, missing or misordered callback fails
    // them too.
    std::vector<std::string> events;
    std::vector<std::pair<bool, std::string>> messages; // text flag, joined parts
    // Gets one entry per data callback, not per message, so its size tells in how many parts the
    // payloads were delivered.
    std::vector<bool> partTexts;
    // Collects parts until one arrives marked complete, then is emptied for the next message.
    std::string partial;
    // Stays -1 until the connect callback runs. From then on 0 means that no response came with
    // it.
    int connectStatus = -1;
    std::string body; // of the handshake response
    // Optional hooks, run as the last step of each callback, after the event has been recorded. A
    // test can therefore close or release the connection inside one without losing the record.
    std::function<void(ZelWebsocketConnection *)> onData, onClose, onConnect;

    static void Connect(ZelWebsocketConnection *h, ZelBool success, const ZelHttpResponse *response, void *user)
    {
        // The user pointer is the Recorder that Open passes in, so it has to stay alive as long as
        // callbacks can come.
        auto *r = static_cast<Recorder *>(user);
        // A missing response is written as status 0, which separates "connect failed 0" (nothing
        // readable came back) from "connect failed 403" (the server answered with a refusal).
        r->connectStatus = response != nullptr ? static_cast<int>(ZelHttpResponseGetStatusCode(response)) : 0;
        if (response != nullptr)
            r->body.assign(reinterpret_cast<const char *>(ZelHttpResponseGetBody(response)),
                           ZelHttpResponseGetBodyLength(response));
        r->events.push_back(std::string("connect ") + (success ? "ok " : "failed ") + std::to_string(r->connectStatus));
        if (r->onConnect) r->onConnect(h);
    }
    static void Data(ZelWebsocketConnection *h, const ZelDataBuffer *data, ZelBool text, ZelBool complete, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        r->partial.append(reinterpret_cast<const char *>(data->data), data->length);
        r->partTexts.push_back(text);
        if (complete) {
            // The message takes the text flag of its last part. A fragmented message is therefore
            // recorded with the flag given to its final continuation, while partTexts keeps the
            // flags of the earlier parts.
            r->messages.emplace_back(text, r->partial);
            r->events.push_back(std::string(text ? "text " : "binary ") + std::to_string(r->partial.size()));
            r->partial.clear();
        }
        if (r->onData) r->onData(h);
    }
    static void Close(ZelWebsocketConnection *h, ZelUint16 status, const char *reason, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        // A null reason becomes "(none)" and an empty one leaves a trailing space, as in "close
        // 1000 ", so the two can be told apart in events.
        r->events.push_back("close " + std::to_string(status) + " " + (reason != nullptr ? reason : "(none)"));
        if (r->onClose) r->onClose(h);
    }
};

// A client with one connection to the server, everything on one fake network.
struct Session {
    // Member order matters: the server takes a reference to the fake network, so the network must
    // be constructed first and is destroyed last.
    ZelFakeTransport fake;
    Server server{fake};
    ZelAllocator *allocator;
    ZelWebsocketClient client{};
    // Tells the destructor whether there is a client to destroy. A test that destroys the client
    // itself clears it, and it stays false when construction was refused.
    bool haveClient = false;
    ZelWebsocketConnection handle{};
    // True while handle holds a reference that still has to be given back.
    bool haveHandle = false;
    Recorder rec;

    explicit Session(ZelAllocator *a = ZelLogCapture::Heap()) : allocator(a)
    {
        // Construction can fail here when the allocator refuses a request, so tests that pass a
        // refusing allocator look at haveClient before they go on.
        haveClient = ZelWebsocketClientConstruct(&client, fake.transport(), nullptr, allocator) != nullptr;
    }
    ~Session()
    {
        // Runs in the destructor body, while rec, server and fake are all still alive, so a
        // callback or a network action during teardown still finds them.
        Release();
        if (haveClient) ZelWebsocketClientDestruct(&client);
    }
    // A copy would destroy the same client and handle twice, and its callbacks would still write
    // to the first session's recorder.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool Open(const char *uri = kUri, const char *protocol = nullptr)
    {
        // The caller's request is the caller's: the connection copies it onto the client's allocator.
        ZelHttpRequest request;
        // Built on the plain heap and not on the session's allocator, so a refusing allocator hits
        // the code under test and not this setup.
        if (ZelHttpRequestConstruct(&request, uri, "GET", ZelLogCapture::Heap()) == nullptr) return false;
        bool ok = protocol == nullptr || ZelHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", protocol) != nullptr;
        // Skipped when adding the header failed, so ok is true only if the handle was really
        // constructed.
        ok = ok && ZelWebsocketConnectionConstruct(&handle, &client, &request, Recorder::Connect, Recorder::Data,
                                                   Recorder::Close, &rec) != nullptr;
        // Given back before the handshake has run its course and on failure as well, so a
        // connection that still leaned on the caller's request would show up here.
        ZelHttpRequestDestruct(&request);
        haveHandle = ok;
        return ok;
    }
    void Release()
    {
        // The flag makes a second call harmless. That is needed because a callback may release the
        // handle and the destructor then calls this again.
        if (haveHandle) ZelWebsocketConnectionDestruct(&handle);
        haveHandle = false;
    }
    // Opens and completes the handshake.
    void Establish()
    {
        // A failing ASSERT leaves only this helper. The calling test carries on, so its later
        // checks may fail as a consequence.
        ASSERT_TRUE(Open());
        // The request must reach the server before Response() is called, because the accept value
        // is computed from the key in that request.
        fake.Pump();
        server.Send(server.Response());
        fake.Pump();
        // Comparing the whole vector also shows that the connect callback ran exactly once.
        ASSERT_EQ(rec.events, std::vector<std::string>{"connect ok 101"});
        ASSERT_EQ(State(), ZEL_WEBSOCKETSTATE_Open);
    }
    ZelWebsocketState State() { return ZelWebsocketConnectionGetState_(&handle); }
    bool Send(const std::string &bytes, bool text = true, bool final = true)
    {
        return ZelWebsocketConnectionSend(&handle, bytes.data(), bytes.size(), text, final);
    }
    // The inner connection was dropped: the server saw it go.
    bool Dropped()
    {
        // The server learns of a close through the network, so the queue is pumped before looking.
        // This makes the call more than a query: it also delivers anything a test has sent but not
        // yet pumped.
        fake.Pump();
        // Both ends must agree: the server saw the close, and the websocket connection no longer
        // holds an inner connection.
        return server.closed && ZelWebsocketConnectionGetTransportConnection(&handle) == nullptr;
    }
};

class Websocket : public ::testing::Test {
protected:
    // The library is set up and torn down around each test, so a Session must live inside the test
    // body and be gone before TearDown.
    void SetUp() override { ASSERT_TRUE(ZelWebInitialize()); }
    void TearDown() override { ZelWebUninitialize(); }
};

// ---- Handshake ----

// The example key of RFC 6455.
TEST_F(Websocket, AcceptValueOfAKnownKey)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelLogCapture::Heap());
    // 24 is the length of the key text without its terminator: 16 bytes in base64 make 22
    // characters and two of padding.
    ASSERT_TRUE(ZelWebsocketComputeAccept_("dGhlIHNhbXBsZSBub25jZQ==", 24, &out));
    EXPECT_STREQ(ZelStringCStr(&out), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Ties the test server's own computation to the same known value. The handshake tests below
    // rely on ReferenceAccept as their yardstick.
    EXPECT_EQ(ReferenceAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    ZelStringDestruct(&out);
}

TEST_F(Websocket, UpgradeRequestCarriesTheCallersHeadersThenTheUpgradeOnes)
{
    Session s;
    ASSERT_TRUE(s.haveClient);
    ASSERT_TRUE(s.Open(kUri, "xmpp"));
    // The fake transport connects at once here, so the request has already been handed over during
    // construction, before anything is pumped.
    EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_HandshakeSent);
    s.fake.Pump();
    const std::string key = s.server.Key();
    ASSERT_EQ(key.size(), 24u);
    unsigned char raw[32];
    // EVP_DecodeBlock counts padding as decoded zero bytes: 24 characters give 24 / 4 * 3 = 18,
    // and the two "=" leave 16 real ones.
    EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(key.data()), 24), 18); // 16 bytes and "=="
    EXPECT_EQ(key.substr(22), "==");
    // Compared as one string, so the order of the headers is fixed as well: Host, then the
    // caller's own, then the upgrade headers, then the empty line.
    EXPECT_EQ(s.server.in, "GET /chat?room=1 HTTP/1.1\r\n"
                           "Host: 127.0.0.1:5000\r\n"
                           "Sec-WebSocket-Protocol: xmpp\r\n"
                           "Upgrade: websocket\r\n"
                           "Connection: Upgrade\r\n"
                           "Sec-Websocket-Key: " + key + "\r\n"
                           "Sec-Websocket-Version: 13\r\n\r\n");
    EXPECT_EQ(s.server.in.find("Origin"), std::string::npos);

    // Every connection has a key of its own.
    Session other;
    ASSERT_TRUE(other.Open());
    other.fake.Pump();
    EXPECT_NE(other.server.Key(), key);
}

TEST_F(Websocket, HandshakeResponsesAreCheckedStrictly)
{
    struct Case {
        const char *name;
        // A function and not a ready string, because the right accept value depends on the key,
        // which is known only after the request has arrived.
        std::function<std::string(const Server &)> response;
        bool accepted;
    };
    const auto withAccept = [](const Server &, const std::string &accept, const std::string &connection,
                               const std::string &upgrade, const std::string &extra) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + upgrade + "\r\nConnection: " + connection +
               "\r\nSec-WebSocket-Accept: " + accept + "\r\n" + extra + "\r\n";
    };
    // Used on the accept value, which is base64, where case carries meaning. A lowercased value
    // must be refused, although the Upgrade and Connection values may come in other case.
    auto lower = [](std::string t) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    // Connection and Upgrade are matched as whole values, without regard to case. That is why
    // "keep-alive, Upgrade" belongs to the refused cases although it contains the right word.
    const std::vector<Case> cases = {
        {"valid", [](const Server &s) { return s.Response(); }, true},
        {"values in other case", [&](const Server &s) { return withAccept(s, ReferenceAccept(s.Key()), "upgrade", "WebSocket", ""); }, true},
        {"header names in other case",
         [](const Server &s) {
             return "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nCONNECTION: Upgrade\r\nsec-websocket-accept: " +
                    ReferenceAccept(s.Key()) + "\r\n\r\n";
         },
         true},
        {"sub-protocol and zero length", [](const Server &s) { return s.Response("Sec-WebSocket-Protocol: xmpp\r\nContent-Length: 0\r\n"); }, true},
        {"status 200", [](const Server &s) { return s.Response({}, "200 OK"); }, false},
        {"status 404", [](const Server &s) { return s.Response({}, "404 Not Found"); }, false},
        {"keep-alive listed too", [&](const Server &s) { return withAccept(s, ReferenceAccept(s.Key()), "keep-alive, Upgrade", "websocket", ""); }, false},
        {"upgrade to another protocol", [&](const Server &s) { return withAccept(s, ReferenceAccept(s.Key()), "Upgrade", "h2c", ""); }, false},
        {"accept differs in case", [&](const Server &s) { return withAccept(s, lower(ReferenceAccept(s.Key())), "Upgrade", "websocket", ""); }, false},
        {"accept of the wrong key", [&](const Server &s) { return withAccept(s, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", "Upgrade", "websocket", ""); }, false},
        {"no accept", [](const Server &) { return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"); }, false},
        {"announces a body", [](const Server &s) { return s.Response("Content-Length: 5\r\n") + "hello"; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, since a connection goes through its handshake once and
        // draws its own key.
        Session s;
        ASSERT_TRUE(s.Open());
        s.fake.Pump();
        s.server.Send(c.response(s.server));
        s.fake.Pump();
        ASSERT_EQ(s.rec.events.size(), 1u);
        // rfind with position 0 is a prefix test. The status is left out because it differs among
        // the refused cases: 200, 404 or 101.
        EXPECT_EQ(s.rec.events[0].rfind(c.accepted ? "connect ok" : "connect failed", 0), 0u) << s.rec.events[0];
        // A response that was read but not accepted ends in HandshakeFailed, whereas a head that
        // could not be read ends in Closed, as the next test shows.
        EXPECT_EQ(s.State(), c.accepted ? ZEL_WEBSOCKETSTATE_Open : ZEL_WEBSOCKETSTATE_HandshakeFailed);
        EXPECT_EQ(s.Dropped(), !c.accepted);
        // Sending works only in the open state, so this must agree with the outcome of the
        // handshake.
        EXPECT_EQ(s.Send("x"), c.accepted);
    }
}

TEST_F(Websocket, UnreadableOrOverlongHandshakeHeadsFailWithoutResponse)
{
    // Two heads that do not parse and two that are too long. The third never ends, so it has to be
    // given up on size alone. The fourth does end, but past the cap.
    const std::vector<std::string> heads = {
        "garbage\r\n\r\n",
        "HTTP/1.1 101\r\n\r\n",
        "HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + std::string(ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE, 'a'),
        "HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + std::string(ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE, 'a') + "\r\n\r\n",
    };
    for (const std::string &head : heads) {
        SCOPED_TRACE(head.substr(0, 40));
        Session s;
        ASSERT_TRUE(s.Open());
        s.fake.Pump();
        s.server.Send(head);
        s.fake.Pump();
        // Status 0 shows that the callback got no response object, even for heads that begin with
        // a proper 101 status line.
        EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect failed 0"});
        EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Closed);
        EXPECT_TRUE(s.Dropped());
    }
    // A head just under the cap is read.
    Session s;
    ASSERT_TRUE(s.Open());
    s.fake.Pump();
    std::string response = s.server.Response();
    const std::string filler = "X-Filler: ";
    // The filler header goes in before the final CRLF, the empty line that ends the head. It takes
    // 10 bytes of name, n of value and 2 of CRLF. With n = cap - size - 10 - 2 the head comes to
    // exactly the cap, which the next check confirms.
    response.insert(response.size() - 2, filler + std::string(ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE - response.size() - filler.size() - 2, 'a') + "\r\n");
    ASSERT_EQ(response.size(), static_cast<std::size_t>(ZEL_WEBSOCKET_MAX_HANDSHAKE_SIZE));
    // Limits how much arrives at a time, so the head has to be gathered over several arrivals if
    // it is longer than 1000 bytes.
    s.fake.maxPiece = 1000;
    s.server.Send(response);
    s.fake.Pump();
    EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect ok 101"});
}

TEST_F(Websocket, RefusalBodyIsAwaitedAndHandedOverWithTheResponse)
{
    Session s;
    ASSERT_TRUE(s.Open());
    s.fake.Pump();
    // Announces five bytes and sends two of them. The refusal is already certain from the status,
    // yet the callback waits so that it can hand over the whole body.
    s.server.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nno");
    s.fake.Pump();
    EXPECT_TRUE(s.rec.events.empty()); // the body is not complete yet
    // The remaining three bytes complete "nope!" and set off the callback.
    s.server.Send("pe!");
    s.fake.Pump();
    EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect failed 403"});
    EXPECT_EQ(s.rec.body, "nope!");
    EXPECT_TRUE(s.Dropped());

    // A body larger than what is read fails the connect at once, without a response.
    Session big;
    ASSERT_TRUE(big.Open());
    big.fake.Pump();
    // One byte over the limit, and no body byte is sent at all: the announced length alone is
    // enough to fail the connect.
    big.server.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: " + std::to_string(ZEL_WEBSOCKET_MAX_HANDSHAKE_BODY + 1) +
                    "\r\n\r\n");
    big.fake.Pump();
    EXPECT_EQ(big.rec.events, std::vector<std::string>{"connect failed 0"});
    EXPECT_TRUE(big.Dropped());
}

TEST_F(Websocket, PendingInnerConnectSendsTheHandshakeWhenItCompletes)
{
    Session s;
    // Makes the inner connect finish during a later Pump instead of inside Open, so the connection
    // can be seen in its Connecting state.
    s.fake.connectPending = true;
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Connecting);
    EXPECT_TRUE(s.server.in.empty());
    // This pump completes the inner connect, and the upgrade request goes out from its completion.
    s.fake.Pump();
    EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_HandshakeSent);
    EXPECT_EQ(s.server.in.rfind("GET /chat?room=1 HTTP/1.1\r\n", 0), 0u);
    s.server.Send(s.server.Response());
    s.fake.Pump();
    EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect ok 101"});
}

TEST_F(Websocket, SecureUriOverAnInnerConnectionNotMarkedSecureFails)
{
    ZelLogCapture log;
    Session s;
    // With a pending connect, Open still succeeds and the refusal arrives through the connect
    // callback. An immediate connect would make Open itself fail.
    s.fake.connectPending = true;
    ASSERT_TRUE(s.Open("wss://127.0.0.1:5000/xmpp"));
    s.fake.Pump();
    EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect failed 0"});
    EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_HandshakeFailed);
    EXPECT_TRUE(s.Dropped());
    // The check comes before the request is sent, so the path and headers of a wss URI do not go
    // over a plain connection.
    EXPECT_TRUE(s.server.in.empty());
    EXPECT_EQ(log.Count("Connection failed: transport connection for secure URI wss://127.0.0.1:5000/xmpp not marked as secure"), 1u);
}

// However the inner transport reports its connect (pending, at once, or at once and then again
// through ConnectComplete as TCP does), the upgrade request goes out once, and a "wss" URI over an
// inner connection that is not secure never sends it.
TEST_F(Websocket, EveryWayOfConnectingSendsOneHandshakeAndChecksSecureUris)
{
    struct Case {
        bool pending, reportImmediate;
    };
    // In order: completes later, completes at once, completes at once and is then reported a
    // second time. The last one is where a request could go out twice.
    for (const Case k : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "pending " << k.pending << " reported " << k.reportImmediate);
        {
            Session s;
            s.fake.connectPending = k.pending;
            s.fake.reportImmediateConnect = k.reportImmediate;
            ASSERT_TRUE(s.Open("ws://127.0.0.1:5000/xmpp"));
            s.fake.Pump();
            EXPECT_EQ(s.server.in.find("GET /xmpp HTTP/1.1\r\n"), 0u);
            // The first request starts at position 0, so any match from position 1 on would be a
            // second one.
            EXPECT_EQ(s.server.in.find("GET ", 1), std::string::npos);
            s.server.Send(s.server.Response());
            s.fake.Pump();
            EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect ok 101"});
            EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Open);
        }
        {
            // Declared before the session, so it is destroyed after it and also covers what the
            // session logs while being torn down.
            ZelLogCapture log;
            Session s;
            s.fake.connectPending = k.pending;
            s.fake.reportImmediateConnect = k.reportImmediate;
            // Refused at construction when the connect completed at once; through the connect
            // callback when it was pending.
            EXPECT_EQ(s.Open("wss://127.0.0.1:5000/xmpp"), k.pending);
            s.fake.Pump();
            // When construction fails, the caller learns it from the return value, so the connect
            // callback must not run as well.
            EXPECT_EQ(s.rec.events, k.pending ? std::vector<std::string>{"connect failed 0"} : std::vector<std::string>{});
            EXPECT_TRUE(s.server.in.empty());
            EXPECT_EQ(log.Count("Connection failed: transport connection for secure URI wss://127.0.0.1:5000/xmpp not "
                                "marked as secure"),
                      1u);
        }
    }
}

TEST_F(Websocket, ConstructionRefusesOtherSchemesAndUnreachablePeers)
{
    Session s;
    // A failed Open leaves haveHandle false and nothing to release, so the same session can simply
    // try again with the next URI.
    EXPECT_FALSE(s.Open("http://127.0.0.1:5000/"));
    EXPECT_FALSE(s.Open("ws://127.0.0.1:5001/")); // nobody listens
    // Schemes compare without regard to case, so "WS" must be taken like "ws".
    EXPECT_TRUE(s.Open("WS://127.0.0.1:5000/"));
}

TEST_F(Websocket, InnerConnectionLossIsReportedByState)
{
    {
        Session s; // during the handshake: the connect fails
        ASSERT_TRUE(s.Open());
        s.fake.Pump();
        // Shuts the server's end without a websocket close frame, as when a peer goes away. Before
        // the handshake is done this is reported through the connect callback.
        s.server.connection->plugIn->ShutDown(s.server.connection);
        s.fake.Pump();
        EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect failed 0"});
        EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Closed);
    }
    {
        Session s; // while open: closed without status
        s.Establish();
        s.server.connection->plugIn->ShutDown(s.server.connection);
        s.fake.Pump();
        // Once open, the same loss goes to the close callback instead, with status 0 and a null
        // reason because no close frame supplied either.
        EXPECT_EQ(s.rec.events, (std::vector<std::string>{"connect ok 101", "close 0 (none)"}));
        EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Closed);
        EXPECT_FALSE(s.Send("late"));
    }
}

TEST_F(Websocket, BytesBeforeTheHandshakeFailTheConnection)
{
    ZelLogCapture log;
    Session s;
    s.fake.connectPending = true;
    // The greeting reaches the client while its inner connection is still being set up, before the
    // upgrade request has gone out. The connection is given up, and the request is not sent
    // afterwards.
    s.server.greeting = "early";
    ASSERT_TRUE(s.Open());
    s.fake.Pump();
    EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Closed);
    EXPECT_TRUE(s.Dropped());
    EXPECT_TRUE(s.server.in.empty());
    EXPECT_EQ(s.rec.events, std::vector<std::string>{"connect failed 0"});
    EXPECT_EQ(log.Count("Data received in surprising websocket connection state 1"), 1u);
}

// ---- Frames ----

TEST_F(Websocket, SentFramesUseTheShortestLengthFormAndAreMasked)
{
    Session s;
    s.Establish();
    // The sizes sit on both sides of each change of length form: 125 is the last to fit the 7-bit
    // field, 126 the first to need 16 bits, 65535 the last that fits them, and 65536 the first to
    // need 64.
    const std::size_t sizes[] = {0, 5, 125, 126, 65535, 65536};
    for (std::size_t size : sizes) {
        std::string payload(size, '\0');
        // A running pattern instead of one repeated byte, so that lost or shifted bytes show up
        // when the payload is compared.
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + 3);
        // Even sizes go out as text and odd ones as binary. The opcode check below uses the same
        // rule: 126 expects opcode 1 and 125 expects opcode 2.
        ASSERT_TRUE(s.Send(payload, size % 2 == 0));
    }
    s.fake.Pump();
    std::vector<Frame> frames = s.server.Frames();
    ASSERT_EQ(frames.size(), 6u);
    // Width in bits of the length field expected for each of the sizes above.
    const int forms[] = {7, 7, 7, 16, 16, 64};
    std::string keys;
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(sizes[k]);
        EXPECT_TRUE(frames[k].fin);
        EXPECT_EQ(frames[k].opcode, sizes[k] % 2 == 0 ? 1 : 2);
        EXPECT_TRUE(frames[k].masked);
        EXPECT_EQ(frames[k].form, forms[k]);
        ASSERT_EQ(frames[k].payload.size(), sizes[k]);
        // ASSERT and not EXPECT, so a wrong mask stops at the first bad byte instead of reporting
        // up to 65536 of them.
        for (std::size_t i = 0; i < sizes[k]; ++i) ASSERT_EQ(frames[k].payload[i], static_cast<char>(i * 7 + 3));
        keys += frames[k].key;
    }
    EXPECT_NE(frames[1].key, frames[2].key); // a fresh key for every frame

    // Byte for byte: RFC 6455 5.7's masked "Hello", under the key this frame drew.
    s.server.in.clear();
    ASSERT_TRUE(s.Send("Hello"));
    s.fake.Pump();
    const std::string &wire = s.server.in;
    // Two header bytes, four of key and five of payload.
    ASSERT_EQ(wire.size(), 11u);
    // 0x81 is the final bit with opcode 1 for text. 0x85 is the mask bit 0x80 with length 5.
    EXPECT_EQ(wire.substr(0, 2), Bytes({0x81, 0x85}));
    const std::string key = wire.substr(2, 4);
    std::string expected = Bytes({0x81, 0x85}) + key;
    // The four key bytes repeat, so the fifth character is masked with key[0] again. With the RFC
    // key, 'H' 0x48 ^ 0x37 gives 0x7f and 'o' 0x6f ^ 0x37 gives 0x58, the first and last payload
    // bytes expected below.
    for (int i = 0; i < 5; ++i) expected += static_cast<char>("Hello"[i] ^ key[i % 4]);
    EXPECT_EQ(wire, expected);
    // And the RFC's own key gives its example's bytes.
    EXPECT_EQ(ServerFrame(0x81, "Hello", Bytes({0x37, 0xfa, 0x21, 0x3d})),
              Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
}

TEST_F(Websocket, FragmentedSendsContinueUntilTheFinalPart)
{
    Session s;
    s.Establish();
    // The connection remembers that a message is open, so the next send becomes a continuation
    // with opcode 0 whatever its text flag says. After the final part, "bin" starts a new message
    // with its own opcode 2.
    ASSERT_TRUE(s.Send("Hel", true, false));
    ASSERT_TRUE(s.Send("lo", false, true)); // the text flag of a continuation does not matter
    ASSERT_TRUE(s.Send("bin", false, true));
    s.fake.Pump();
    std::vector<Frame> frames = s.server.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(std::make_tuple(frames[0].fin, frames[0].opcode, frames[0].payload), std::make_tuple(false, 1, std::string("Hel")));
    EXPECT_EQ(std::make_tuple(frames[1].fin, frames[1].opcode, frames[1].payload), std::make_tuple(true, 0, std::string("lo")));
    EXPECT_EQ(std::make_tuple(frames[2].fin, frames[2].opcode, frames[2].payload), std::make_tuple(true, 2, std::string("bin")));
}

// The server's side of a session: RFC 6455 5.7's examples, a pong nobody asked for, and a close.
std::string ExampleStream()
{
    // The ping sits inside a fragmented message, so it must be answered without ending or spoiling
    // that message. In the 16-bit form, 0x7e (126) announces a two-byte length, here 0x0100 = 256.
    // The close comes last, since it ends the session.
    return Bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}) +                                    // unmasked text
           Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}) +      // masked text
           Bytes({0x01, 0x03, 'H', 'e', 'l'}) +                                             // first fragment
           Bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}) +                                   // ping between fragments
           Bytes({0x80, 0x02, 'l', 'o'}) +                                                  // last fragment
           Bytes({0x82, 0x7e, 0x01, 0x00}) + std::string(256, 'b') +                        // 256 bytes, 16-bit form
           Bytes({0x8a, 0x00}) +                                                            // unsolicited pong
           Bytes({0x82, 0x00}) +                                                            // empty binary message
           Bytes({0x88, 0x05, 0x03, 0xe8, 'b', 'y', 'e'});                                  // close 1000 "bye"
}

void CheckExampleSession(Session &s)
{
    // The plain, the masked and the fragmented text all come out as the same "Hello", and the
    // empty binary frame still counts as a message.
    const std::vector<std::pair<bool, std::string>> messages = {
        {true, "Hello"}, {true, "Hello"}, {true, "Hello"}, {false, std::string(256, 'b')}, {false, ""}};
    EXPECT_EQ(s.rec.messages, messages);
    EXPECT_EQ(s.rec.events.back(), "close 1000 bye");
    EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Closed);
    std::vector<Frame> frames = s.server.Frames();
    // Only the ping and the close get an answer. The unsolicited pong must not produce a frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(std::make_tuple(frames[0].fin, frames[0].opcode, frames[0].masked, frames[0].payload),
              std::make_tuple(true, 10, true, std::string("Hello"))); // the pong
    EXPECT_EQ(std::make_tuple(frames[1].fin, frames[1].opcode, frames[1].masked, frames[1].payload),
              std::make_tuple(true, 8, true, Bytes({0x03, 0xe8, 'b', 'y', 'e'}))); // the echoed close
    // Left to the end because Dropped pumps the network, while the checks above look at the state
    // before that.
    EXPECT_TRUE(s.Dropped());
}

// The example frames of RFC 6455.
TEST_F(Websocket, FramesOfAKnownStreamAreReadWhateverTheSplit)
{
    // The stream, handshake response included, cut in two at every byte boundary.
    std::string stream;
    {
        Session probe;
        ASSERT_TRUE(probe.Open());
        probe.fake.Pump();
    }
    for (std::size_t cut = 0;; ++cut) {
        Session s;
        ASSERT_TRUE(s.Open());
        s.fake.Pump();
        // Rebuilt in each round, because the response holds the accept value for this session's
        // fresh key.
        const std::string all = s.server.Response() + ExampleStream();
        // The length is known only inside the loop, so the loop ends here. Cuts run from 0 to the
        // full length, and both of those ends deliver the stream uncut.
        if (cut > all.size()) break;
        SCOPED_TRACE(cut);
        // An empty piece is not sent, so at the two end points there is just one arrival.
        if (cut != 0) s.server.Send(all.substr(0, cut));
        s.fake.Pump();
        if (cut != all.size()) s.server.Send(all.substr(cut));
        s.fake.Pump();
        ASSERT_EQ(s.rec.events.front(), "connect ok 101");
        CheckExampleSession(s);
        // One broken cut usually means many, so the loop stops at the first failure.
        if (HasFailure()) break;
    }
    // Byte by byte: a data frame's parts are delivered as they come, continuation parts as text.
    Session s;
    ASSERT_TRUE(s.Open());
    s.fake.Pump();
    // Set after the request has gone through, so it is the response and the frames that arrive one
    // byte at a time.
    s.fake.maxPiece = 1;
    s.server.Send(s.server.Response() + ExampleStream());
    s.fake.Pump();
    CheckExampleSession(s);
    // The 256-byte binary frame alone gives one part per byte, and the text messages add theirs.
    EXPECT_GT(s.rec.partTexts.size(), 256u);
    // Three messages of five bytes at one byte per part make the first 15 entries. The last two of
    // these, "lo", belong to a continuation frame and are still flagged as text.
    for (std::size_t i = 0; i < 15; ++i) EXPECT_TRUE(s.rec.partTexts[i]) << i; // the three "Hello" messages
}

TEST_F(Websocket, LongFramesArriveInParts)
{
    // One byte at a time cuts inside every header, key and payload. 4093 is odd, so its cuts fall
    // at changing offsets within the long frame.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
        SCOPED_TRACE(piece);
        Session s;
        s.Establish();
        s.fake.maxPiece = piece;
        std::string big(65536, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i);
        const std::string frame = ServerFrame(0x82, big);
        // Checks the helper's own output first: 0x7f (127) announces an eight-byte length, and 00
        // 00 00 00 00 01 00 00 is 65536.
        ASSERT_EQ(frame.substr(0, 10), Bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0}));
        // A masked text frame split into parts keeps its key position across arrivals.
        s.server.Send(frame + ServerFrame(0x01, "masked ", Bytes({1, 2, 3, 4})) +
                      ServerFrame(0x80, std::string(300, 'z'), Bytes({9, 8, 7, 6})));
        s.fake.Pump();
        ASSERT_EQ(s.rec.messages.size(), 2u);
        EXPECT_EQ(s.rec.messages[0], std::make_pair(false, big));
        // The two fragments use different keys, so the key position must carry over between
        // arrivals within a frame but start again at zero with the next frame.
        EXPECT_EQ(s.rec.messages[1], std::make_pair(true, "masked " + std::string(300, 'z')));
        if (piece == 1) {
            // Parts are passed on as they arrive and not collected into whole frames. The bound is
            // a minimum because the text message adds parts of its own.
            EXPECT_GE(s.rec.partTexts.size(), 65536u);
        }
    }
}

TEST_F(Websocket, CloseFromThisSideSendsCodeAndReasonAndDropsTheConnection)
{
    {
        Session s;
        s.Establish();
        EXPECT_TRUE(ZelWebsocketConnectionClose(&s.handle, 1000, "done"));
        s.fake.Pump();
        std::vector<Frame> frames = s.server.Frames();
        ASSERT_EQ(frames.size(), 1u);
        // 0x88 is the final bit with the close opcode 8. 0x86 is the mask bit with length 6: two
        // bytes of status and four of "done".
        EXPECT_EQ(s.server.AfterHead().substr(0, 2), Bytes({0x88, 0x86}));
        EXPECT_EQ(frames[0].payload, Bytes({0x03, 0xe8, 'd', 'o', 'n', 'e'}));
        // The connection is closed although the test sends no close frame in return, so this side
        // does not wait for the peer's answer.
        EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Closed);
        EXPECT_TRUE(s.Dropped());
        EXPECT_FALSE(s.Send("after"));
        EXPECT_EQ(s.rec.events.size(), 1u); // no close callback for one's own close
    }
    {
        // A control frame holds at most 125 bytes. The status takes two, which leaves 123 for the
        // reason, at indices 0 to 122. The character placed at 122 and 123 would be cut in half
        // there.
        std::string longReason(200, 'r');
        longReason[122] = static_cast<char>(0xc3); // a two-byte character across the limit
        longReason[123] = static_cast<char>(0xa9);
        Session t;
        t.Establish();
        EXPECT_TRUE(ZelWebsocketConnectionClose(&t.handle, 4000, longReason.c_str()));
        t.fake.Pump();
        std::vector<Frame> frames = t.server.Frames();
        ASSERT_EQ(frames.size(), 1u);
        // The split character is left out entirely, so 122 bytes of reason remain and the payload
        // is 124 bytes. 0x0fa0 is 4000.
        EXPECT_EQ(frames[0].payload, Bytes({0x0f, 0xa0}) + std::string(122, 'r'));
    }
    {
        Session s;
        s.Establish();
        EXPECT_TRUE(ZelWebsocketConnectionClose(&s.handle, 1001, nullptr));
        s.fake.Pump();
        std::vector<Frame> frames = s.server.Frames();
        ASSERT_EQ(frames.size(), 1u);
        // A null reason sends the status alone, where 0x03e9 is 1001.
        EXPECT_EQ(frames[0].payload, Bytes({0x03, 0xe9}));
    }
}

TEST_F(Websocket, PeerCloseWithoutPayloadHasNoStatus)
{
    Session s;
    s.Establish();
    // A close frame with length 0 carries no status. The callback reports 0 with a null reason,
    // and the reply is just as empty.
    s.server.Send(Bytes({0x88, 0x00}));
    s.fake.Pump();
    EXPECT_EQ(s.rec.events.back(), "close 0 (none)");
    std::vector<Frame> frames = s.server.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 8);
    EXPECT_EQ(frames[0].payload, "");
    EXPECT_TRUE(s.Dropped());
}

TEST_F(Websocket, ReleasedConnectionLivesOnUntilItsPeerCloses)
{
    Session s;
    s.Establish();
    // Gives up the user's only handle while the connection is open. It must neither close the
    // inner connection nor stop pings and the peer's close from being answered.
    s.Release(); // the client's list keeps the connection while its inner connection lives
    s.fake.Pump();
    EXPECT_FALSE(s.server.closed);
    s.server.Send(Bytes({0x89, 0x01, 'p'}) + Bytes({0x88, 0x02, 0x03, 0xe8}));
    s.fake.Pump();
    std::vector<Frame> frames = s.server.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(std::make_pair(frames[0].opcode, frames[0].payload), std::make_pair(10, std::string("p")));
    EXPECT_EQ(std::make_pair(frames[1].opcode, frames[1].payload), std::make_pair(8, Bytes({0x03, 0xe8})));
    // The peer's close is what finally ends the connection, after its reply has gone out.
    EXPECT_TRUE(s.server.closed);
}

TEST_F(Websocket, ProtocolErrorsFailTheConnectionWith1002)
{
    struct Case {
        std::string frame;
        const char *reason;
        // False where the frame's end can still be found, as with a wasteful length form or an
        // unknown opcode. The connection then stays up until the peer's close arrives.
        bool dropped; // the stream cannot be followed further
    };
    // The lengths are chosen to miss the shortest form: 0x0064 is 100 in the 16-bit form and
    // 0x03e8 is 1000 in the 64-bit form. Opcodes 3 and 11 cover an unknown data and an unknown
    // control frame, and 0x09 is a ping without its final bit.
    const std::vector<Case> cases = {
        {Bytes({0x81, 0x7e, 0x00, 0x64}) + std::string(100, 'a'), "Value < 126 encoded in 2 bytes", false},
        {Bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 0, 0x03, 0xe8}) + std::string(1000, 'a'), "Value <= 0xfff encoded in 8 bytes", false},
        {Bytes({0x83, 0x01, 'a'}), "Unknown opcode", false},
        {Bytes({0x8b, 0x00}), "Unknown opcode", false},
        {Bytes({0x89, 0x7e, 0x00, 0x7e}) + std::string(126, 'p'), "Control frame too long", true},
        {Bytes({0x88, 0x7e, 0x01, 0x00}), "Control frame too long", true}, // refused before its payload comes
        {Bytes({0x09, 0x01, 'p'}), "Fragmented control frame", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        ZelLogCapture log;
        Session s;
        s.Establish();
        // A well-formed text frame follows each bad one, to show that later data is thrown away
        // and not delivered.
        s.server.Send(c.frame + Bytes({0x81, 0x01, 'x'}));
        s.fake.Pump();
        // The user hears of the failure at once, without waiting for the peer to answer the close.
        EXPECT_EQ(s.rec.events, (std::vector<std::string>{"connect ok 101", std::string("close 1002 ") + c.reason}));
        EXPECT_TRUE(s.rec.messages.empty()); // nothing is delivered once failed
        std::vector<Frame> frames = s.server.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, 8);
        // 0x03ea is 1002, and the peer is given the same reason text as the user.
        EXPECT_EQ(frames[0].payload, Bytes({0x03, 0xea}) + c.reason);
        if (c.dropped) {
            EXPECT_TRUE(s.Dropped());
        } else {
            // This side's close is out but the inner connection is kept, in contrast to a close
            // requested by the user, which drops it straight away.
            EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_CloseSent);
            s.server.Send(Bytes({0x88, 0x02, 0x03, 0xea})); // the peer's answer ends it
            EXPECT_TRUE(s.Dropped());
        }
        if (std::string(c.reason) == "Unknown opcode") {
            EXPECT_EQ(log.Count("Websocket frame received with unknown opcode"), 1u);
        }
    }
}

TEST_F(Websocket, CallbacksMayCloseAndReleaseTheirConnection)
{
    Session s;
    s.Establish();
    // Closes and releases from inside the first data callback, while the frame reader is still on
    // the stack and has more input waiting.
    s.rec.onData = [&](ZelWebsocketConnection *h) {
        EXPECT_TRUE(ZelWebsocketConnectionClose(h, 1000, "enough"));
        s.Release(); // the callback's own handle keeps the body until it returns
    };
    // Sent in one go, so the second message and the ping are right behind when the callback
    // closes. Neither may have any effect.
    s.server.Send(ServerFrame(0x81, "one") + ServerFrame(0x81, "two") + Bytes({0x89, 0x00}));
    s.fake.Pump();
    EXPECT_EQ(s.rec.messages.size(), 1u);
    EXPECT_TRUE(s.server.closed);
    std::vector<Frame> frames = s.server.Frames();
    ASSERT_EQ(frames.size(), 1u); // the close, and no pong after it
    EXPECT_EQ(frames[0].payload, Bytes({0x03, 0xe8}) + "enough");
}

TEST_F(Websocket, CloseCallbackThatClosesSuppressesTheEcho)
{
    Session s;
    s.Establish();
    s.rec.onClose = [&](ZelWebsocketConnection *h) {
        // By the time the close callback runs, the connection no longer takes data.
        EXPECT_FALSE(ZelWebsocketConnectionSend(h, "x", 1, true, true));
        ZelWebsocketConnectionClose(h, 1000, nullptr);
    };
    s.server.Send(Bytes({0x88, 0x02, 0x03, 0xe8}));
    s.fake.Pump();
    // The peer sent a status without a reason, which gives an empty string and so a trailing
    // space. A close with no payload at all gives a null reason instead.
    EXPECT_EQ(s.rec.events.back(), "close 1000 ");
    // Neither the usual echo nor a frame for the callback's own close goes out. The inner
    // connection is simply dropped.
    EXPECT_TRUE(s.server.Frames().empty());
    EXPECT_TRUE(s.server.closed);
}

TEST_F(Websocket, ClientDestructionLetsOpenConnectionsGoQuietly)
{
    auto s = std::make_unique<Session>();
    s->Establish();
    s->fake.Pump();
    // Taken after pumping, so the count already includes all that was on its way, and later growth
    // can only come from the client's destruction.
    const std::size_t receivedBefore = s->server.in.size();
    ZelWebsocketConnection kept;
    // A second reference keeps the connection's body alive past the client and past Release, so
    // its behaviour without a client can be checked.
    ZelSharedPtrConstructCopy(&kept, &s->handle);
    ZelWebsocketClientDestruct(&s->client);
    // Keeps the session's destructor from destroying the client a second time.
    s->haveClient = false;
    EXPECT_EQ(ZelWebsocketConnectionGetState_(&kept), ZEL_WEBSOCKETSTATE_Closed);
    EXPECT_EQ(ZelWebsocketConnectionGetTransportConnection(&kept), nullptr);
    EXPECT_FALSE(ZelWebsocketConnectionSend(&kept, "x", 1, true, true));
    // Closing a connection that is already closed counts as success, while sending on it fails.
    EXPECT_TRUE(ZelWebsocketConnectionClose(&kept, 1000, nullptr));
    s->Release();
    ZelSharedPtrDestruct(&kept);
    // The inner connection went with the client, without a word on the wire.
    s->fake.Pump();
    EXPECT_TRUE(s->server.closed);
    EXPECT_EQ(s->server.in.size(), receivedBefore);
}

TEST_F(Websocket, ClientRefusesIncomingConnectionsAndDatagrams)
{
    ZelLogCapture log;
    Session s;
    ASSERT_TRUE(s.haveClient);
    // Something on the fake network connects to the client's own socket.
    ZelTransportSocket *other = s.fake.CreateSocket(6000);
    ZelTransportAddress to;
    ZelSocketAddress sa;
    ASSERT_NE(ZelSocketAddressConstructFromString(&sa, "127.0.0.1:40000"), nullptr);
    // The address serves twice: as the target of the connect, and below as the source of the
    // datagram. That is why the second message names port 40000 and the first names 6000.
    ZelTransportAddressConstructFromSocketAddress(&to, s.fake.transport(), &sa);
    ZelInt completed;
    ZelSocketStatus status;
    ZelTransportConnection *c = other->plugIn->CreateConnection(other, &to, nullptr, &completed, &status);
    // The caller still gets a connection object. The client's refusal shows in its log and not as
    // a failed connect.
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(log.Count("Not implemented: new connection received on websocket Fake TCP transport from 127.0.0.1:6000"), 1u);
    // The callback is called directly, because a stream transport would not deliver a datagram by
    // itself.
    s.client.receiver->ProcessPacket(&s.client.receiver, s.client.socket, reinterpret_cast<const ZelUint8 *>("x"), 1,
                                     s.fake.transport(), &to, nullptr);
    EXPECT_EQ(log.Count("Unexpected datagram data received on websocket Fake TCP transport from 127.0.0.1:40000"), 1u);
    ZelTransportAddressDestruct(&to);
}

// ---- Refused allocations ----

TEST_F(Websocket, RefusedAllocationsLeaveNothingBehind)
{
    // The client.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelFakeTransport fake;
        ZelWebsocketClient client;
        if (ZelWebsocketClientConstruct(&client, fake.transport(), nullptr, ledger) != nullptr)
            ZelWebsocketClientDestruct(&client);
        // Must hold in both outcomes: a construction that fails halfway has to give its socket
        // back just as the destructor does.
        EXPECT_TRUE(fake.sockets.empty());
    });
    // A connection, through its handshake, a session of frames and the close. Whatever request is
    // refused, the connection either runs through or fails visibly, and lets its inner connection go.
    std::size_t fullRuns = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Session s(ledger);
        if (!s.haveClient) return;
        const auto clientConnections = [&] {
            std::size_t n = 0;
            // The network lists the connections of both sides, so those on the server's socket are
            // left out and the client's remain.
            for (ZelFakeConnection *c : s.fake.connections) n += &c->socket->base != s.server.socket;
            return n;
        };
        if (!s.Open()) {
            // A failed construction may leave no inner connection behind, and it reports through
            // its return value, not through a callback.
            EXPECT_EQ(clientConnections(), 0u);
            EXPECT_TRUE(s.rec.events.empty());
            return;
        }
        s.fake.Pump();
        // The whole session comes in one burst: the handshake response, a message, a ping and the
        // close. A refusal can therefore strike at any stage of it.
        s.server.Send(s.server.Response() + ServerFrame(0x81, std::string(300, 't')) + Bytes({0x89, 0x01, 'p'}) +
                      Bytes({0x88, 0x05, 0x03, 0xe8, 'b', 'y', 'e'}));
        s.fake.Pump();
        EXPECT_FALSE(s.rec.events.empty()); // a failure is reported, never silent
        if (s.rec.events == std::vector<std::string>{"connect ok 101", "text 300", "close 1000 bye"}) {
            ++fullRuns;
            // Only the pong and the close reply may be lost to a refusal without a word.
            if (ledger.refusals() != 0) {
                // The events are complete although something was refused, so the refusal must have
                // cost one of the two replies.
                EXPECT_LT(s.server.Frames().size(), 2u);
            }
        } else {
            EXPECT_NE(s.State(), ZEL_WEBSOCKETSTATE_Open);
        }
        if (s.State() != ZEL_WEBSOCKETSTATE_Open) {
            EXPECT_EQ(clientConnections(), 0u);
        }
    });
    // Guards the test itself: with hardly any rounds, the connection would not be allocating
    // through the ledger at all.
    EXPECT_GT(rounds, 5u);
    // At least one round has to get through the whole session, or the checks for a full run would
    // never be reached.
    EXPECT_GE(fullRuns, 1u);

    // A send whose frame cannot be built fails and leaves the connection open.
    ZelLedgerAllocator ledger;
    {
        // The ledger stands outside this block, so it outlives the session that gives its memory
        // back to it.
        Session s(ledger);
        s.Establish();
        // Refusals start only after the handshake, so what fails is the building of this one
        // frame.
        ledger.refuseAll();
        EXPECT_FALSE(s.Send("refused"));
        ledger.refuseNone();
        EXPECT_EQ(s.State(), ZEL_WEBSOCKETSTATE_Open);
        EXPECT_TRUE(s.Send("accepted"));
        s.fake.Pump();
        // Just the accepted frame is on the wire. The refused send left nothing behind, not even
        // part of a frame.
        ASSERT_EQ(s.server.Frames().size(), 1u);
    }
}

// A completion that waited for the lock while the connection was closed (or its construction
// failed) finds the connection unlisted and reports nothing.
TEST_F(Websocket, ACompletionForAConnectionClosedMeanwhileIsDropped)
{
    for (const bool success : {true, false}) {
        Session s;
        s.fake.connectPending = true;
        ASSERT_TRUE(s.Open());
        auto *impl = static_cast<ZelWebsocketConnectionImpl *>(ZelSharedPtrGet(&s.handle));
        // Read before the close, since a closed connection no longer gives out its inner
        // connection.
        ZelTransportConnection *inner = impl->connection;
        ASSERT_NE(inner, nullptr);
        EXPECT_TRUE(ZelWebsocketConnectionClose(&s.handle, 1000, nullptr));
        // A snapshot and not an empty list, so the check covers what the late completion adds,
        // whatever the close itself may have reported.
        const std::vector<std::string> before = s.rec.events;
        // Called by hand to stand in for a completion that was already under way when the
        // connection was closed. Neither a success nor a failure may reach the user now.
        ZelWebsocketConnectionConnectComplete_(nullptr, inner, &impl->self, success,
                                               success ? ZEL_SOCKETSTATUS_Ok : ZEL_SOCKETSTATUS_ConnectionRefused);
        EXPECT_EQ(s.rec.events, before);
        EXPECT_TRUE(s.server.in.empty()) << "no handshake on a closed connection";
    }
}

TEST_F(Websocket, AssertionsGuardTheConnectCompletion)
{
    // In this style each death test runs the test again in a new process up to the dying
    // statement, so both sessions are set up afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Session s;
    s.Establish(); // the handshake is no longer pending: only a late success report is tolerated
    Session t;
    // This session stays in its connecting state, so its handshake is still pending and the
    // mismatched inner connection is what trips the second assertion.
    t.fake.connectPending = true;
    ASSERT_TRUE(t.Open());
    auto *bs = static_cast<ZelWebsocketConnectionImpl *>(ZelSharedPtrGet(&s.handle));
    auto *bt = static_cast<ZelWebsocketConnectionImpl *>(ZelSharedPtrGet(&t.handle));
    // A failure reported after the handshake has finished makes no sense, so it must assert. A
    // repeated success is tolerated, because a transport may report an immediate connect twice.
    EXPECT_DEATH(ZelWebsocketConnectionConnectComplete_(nullptr, bs->connection, &bs->self, false,
                                                        ZEL_SOCKETSTATUS_ConnectionRefused),
                 ZelAssertionRegex("ci->havePendingHandshake", "ZelWebsocketConnectionConnectComplete_",
                                   "Web/ZelWebsocketConnection"));
    // Passes the inner connection of one session with the self pointer of the other. The
    // completion has to notice that the two do not belong together.
    EXPECT_DEATH(ZelWebsocketConnectionConnectComplete_(nullptr, bs->connection, &bt->self, true, ZEL_SOCKETSTATUS_Ok),
                 ZelAssertionRegex("ci->connection == transportConnection", "ZelWebsocketConnectionConnectComplete_",
                                   "Web/ZelWebsocketConnection"));
}

} // namespace
