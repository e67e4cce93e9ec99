/*
 * Runs the HTTP server and client over in-memory transports, so that each test decides which bytes
 * arrive, in what pieces and on which thread. On the fake transport a send is queued and Pump
 * delivers it on the calling thread, so callbacks run inside Pump, or inside the send itself when
 * that fails. ServerUnderTest and Client write down what their callbacks see, while RawPeer stands
 * in for either end with bytes of the test's choosing. The transport is declared before whatever
 * uses it and so outlives it. The Threads tests use LoopTransport, which answers from threads of
 * its own or lets the test's threads drive the receiver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelLog.h"
#include "Transport/ZelTransportAddress.h"
#include "Web/ZelHttpClient.h"
#include "Web/ZelHttpServer.h"
#include "Web/ZelWeb.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

std::string Body(const ZelHttpResponse *r)
{
    // The body pointer is NULL for an empty body, and a std::string may not be built from a null
    // pointer, hence the separate empty result.
    const ZelUint8 *p = ZelHttpResponseGetBody(r);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(p), ZelHttpResponseGetBodyLength(r));
}

std::size_t Occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    // The search resumes one character after the last match, not after its end, so overlapping
    // matches count too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An address of the transport, read from text.
struct Address {
    Address(ZelTransport *t, const std::string &text)
    {
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, t, text.c_str(), text.size()), nullptr) << text;
    }
    ~Address() { ZelTransportAddressDestruct(&a); }
    ZelTransportAddress a;
};

// The server under test; it answers 200 with "you asked <target>" unless told otherwise.
struct ServerUnderTest {
    // Failure to construct is kept in ok instead of being asserted, because some tests expect the
    // server to be refused. The object hands its own address to the server as user data, so it
    // must stay where it was built.
    ServerUnderTest(ZelFakeTransport &f, ZelAllocator *allocator, ZelUint16 port = 8080)
    {
        // The address lives only for this constructor; the server has to be done with it once
        // construction returns.
        Address local(f.transport(), "127.0.0.1:" + std::to_string(port));
        ok = ZelHttpServerConstruct(&server, f.transport(), &local.a, Callback, this, allocator) != nullptr;
    }
    ~ServerUnderTest()
    {
        // A test may destroy the server itself and clear ok; without that flag the server would be
        // destroyed twice.
        if (ok) ZelHttpServerDestruct(&server);
    }
    std::size_t Connections() { return ZelHttpSocketConnectionCount_(&server.socket); }

    static void Callback(ZelHttpServer *, const ZelHttpRequest *q, ZelHttpResponse *r, void *user)
    {
        auto *self = static_cast<ServerUnderTest *>(user);
        // Recorded before the answer is chosen, so a request shows up even when the test's own
        // answer leaves the response empty. No lock is needed, since this runs on the thread that
        // pumps.
        self->requests.push_back(Str(&q->method) + " " + Str(&q->target) + " body=" + Str(&q->body));
        // A test's own answer replaces the default completely, status included: one that does
        // nothing leaves status 0.
        if (self->answer) return self->answer(q, r);
        ZelHttpResponseSetStatusCode(r, 200);
        ZelString body;
        // Taken from the heap and not from the ledger, so that the test's own strings neither show
        // in the ledger's counts nor meet its refusals.
        ZelStringConstructCStr(&body, ("you asked " + Str(&q->target)).c_str(), ZelLogCapture::Heap());
        EXPECT_TRUE(ZelHttpResponseSetContent(r, "text/plain", &body));
        ZelStringDestruct(&body);
    }

    ZelHttpServer server;
    bool ok = false;
    std::vector<std::string> requests;
    std::function<void(const ZelHttpRequest *, ZelHttpResponse *)> answer;
};

// A request and the response it is to fill, owned by the test.
struct Exchange {
    // Request and response use the heap by default, which keeps them out of the ledger that
    // watches client and server. The client works on these very objects and hands back their
    // addresses, so an Exchange must outlive its answer or the client.
    explicit Exchange(const std::string &uri, const char *method = "GET", ZelAllocator *a = ZelLogCapture::Heap())
    {
        EXPECT_NE(ZelHttpRequestConstruct(&request, uri.c_str(), method, a), nullptr);
        EXPECT_NE(ZelHttpResponseConstruct(&response, a), nullptr);
    }
    ~Exchange()
    {
        ZelHttpRequestDestruct(&request);
        ZelHttpResponseDestruct(&response);
    }
    void KeepAlive() { EXPECT_NE(ZelHttpRequestAddHeader(&request, "Connection", "keep-alive"), nullptr); }
    ZelHttpRequest request;
    ZelHttpResponse response;
};

// The client under test; every callback is written down as "<status> <body>" ("none" without a pair).
struct Client {
    // No local address is given: the client's socket is bound to whatever the transport picks. As
    // with the server, ok records a refused construction, and the object's address is the user
    // data.
    Client(ZelFakeTransport &f, ZelAllocator *allocator)
    {
        ok = ZelHttpClientConstruct(&client, f.transport(), nullptr, Callback, this, allocator) != nullptr;
    }
    ~Client()
    {
        if (ok) ZelHttpClientDestruct(&client);
    }
    ZelHttpClientHandle Connect(ZelUint16 port = 8080)
    {
        // Starts as null so that a failed connect leaves the caller with a handle that further
        // sends refuse.
        ZelHttpClientHandle h = nullptr;
        EXPECT_TRUE(ZelHttpClientConnect(&client, "127.0.0.1", port, &h));
        return h;
    }
    bool Send(ZelHttpClientHandle h, Exchange &e) { return ZelHttpClientSendRequest(&client, h, &e.request, &e.response); }
    std::size_t Connections() { return ZelHttpSocketConnectionCount_(&client.socket); }

    static void Callback(ZelHttpClient *, ZelHttpRequest *q, ZelHttpResponse *r, ZelHttpClientHandle h, void *user)
    {
        auto *self = static_cast<Client *>(user);
        // Both halves null means that a connection ended with no request waiting, written as
        // "none". Otherwise the text is status, space, body, so an empty 503 reads "503 " with the
        // trailing space that the expectations below carry.
        self->answers.push_back(q == nullptr && r == nullptr ? "none" : std::to_string(r->statusCode) + " " + Body(r));
        // Runs after the answer is recorded, and still inside the client's callback, so a test can
        // send again or disconnect from there.
        if (self->then) self->then(h, q, r);
    }

    ZelHttpClient client;
    bool ok = false;
    std::vector<std::string> answers;
    std::function<void(ZelHttpClientHandle, ZelHttpRequest *, ZelHttpResponse *)> then;
};

// A peer that speaks raw bytes on the fake transport: a listener (port given) or a connector.
class RawPeer {
public:
    // One connection of the peer. Its address is the context the transport passes back with each
    // report, so it must not move while the connection exists. Closed is set when the transport
    // reports the other end's closing; destroyed is set when this peer gave the connection up
    // itself.
    struct Conn {
        ZelTransportConnection *tc = nullptr;
        std::string in;
        bool closed = false, destroyed = false;
    };

    RawPeer(ZelFakeTransport &f, ZelUint16 port = 0) : f_(f)
    {
        // The receiver's functions go in by position: offer of a connection, completed connect,
        // close and data are the ones handled here.
        ZelTransportReceiverPlugInConstruct(&table_, Accept, nullptr, nullptr, Connected, Closed, Data, nullptr);
        // A receiver is a pointer to its function table. Receiver places that pointer first, so
        // the address given to the transport is also the address of the whole struct, from which
        // Of finds the peer.
        receiver_.table = &table_;
        receiver_.peer = this;
        socket_ = f.CreateSocket(port);
        EXPECT_TRUE(ZelTransportSocketStart(socket_, &receiver_.table, nullptr));
    }
    ~RawPeer()
    {
        // Connections go before the socket they belong to. One that the other end closed still has
        // to be destroyed here; only those given up through Close are passed over.
        for (Conn &c : conns)
            if (!c.destroyed) socket_->plugIn->DestroyConnection(socket_, c.tc);
        socket_->plugIn->Stop(socket_);
        f_.plugIn.DestroySocket(f_.transport(), socket_);
    }
    Conn &Connect(ZelUint16 port = 8080)
    {
        // The entry is made first because its address is the context for the connection created
        // below.
        conns.emplace_back();
        Address to(f_.transport(), "127.0.0.1:" + std::to_string(port));
        ZelInt completed;
        ZelSocketStatus status;
        // Completion and status are not looked at: the peer can send straight away, and a connect
        // that is refused shows up later as closed.
        conns.back().tc = socket_->plugIn->CreateConnection(socket_, &to.a, &conns.back(), &completed, &status);
        EXPECT_NE(conns.back().tc, nullptr);
        return conns.back();
    }
    static bool Send(Conn &c, const std::string &bytes) { return c.tc->plugIn->Send(c.tc, bytes.data(), bytes.size()); }
    void Close(Conn &c)
    {
        socket_->plugIn->DestroyConnection(socket_, c.tc);
        // Keeps the destructor from destroying this connection a second time.
        c.destroyed = true;
    }

    // Accepted and dialled connections alike. A deque, because appending to it leaves existing
    // elements in place: tests hold references to them and the transport holds their addresses.
    std::deque<Conn> conns;
    bool refuse = false;
    std::function<void(RawPeer &, Conn &)> onData;

private:
    struct Receiver {
        ZelTransportReceiver table; // first: the transport hands back its address
        RawPeer *peer;
    };
    static RawPeer *Of(ZelTransportReceiver *r) { return reinterpret_cast<Receiver *>(r)->peer; }
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        RawPeer *self = Of(r);
        // A null context turns the offered connection down. No entry is made for it, so conns
        // lists only accepted ones.
        if (self->refuse) return nullptr;
        self->conns.emplace_back();
        self->conns.back().tc = c;
        return &self->conns.back();
    }
    static void Connected(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *context, ZelSocketStatus)
    {
        static_cast<Conn *>(context)->closed = true;
    }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *context, const ZelUint8 *bytes, ZelUint length,
                     ZelBool, const ZelSocketPacketInfo *)
    {
        auto *c = static_cast<Conn *>(context);
        // Bytes accumulate over arrivals, so a test sees the whole stream however it was cut.
        c->in.append(reinterpret_cast<const char *>(bytes), length);
        // Called after the append, so the handler already finds the new bytes in the connection's
        // text. It runs within the delivery, and what it sends can go out in the same Pump.
        if (Of(r)->onData) Of(r)->onData(*Of(r), *c);
    }

    ZelFakeTransport &f_;
    ZelTransportReceiverPlugIn table_;
    Receiver receiver_;
    ZelTransportSocket *socket_;
};

class HttpServerClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging has to be up before the categories are registered, and both before a server or
        // client logs anything.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelWebRegisterLogCategories_());
    }
    void TearDown() override { ZelLogUninitialize(); }
};

// ---- Server ----

TEST_F(HttpServerClient, KeepAliveConnectionsAnswerEveryRequest)
{
    // Neither the header's name nor its value depends on case; the answer says "Keep-Alive" in one
    // spelling whatever was asked.
    for (const char *header : {"connection: keep-alive", "Connection: Keep-Alive", "CONNECTION: KEEP-ALIVE"}) {
        for (bool pipelined : {false, true}) {
            ZelLedgerAllocator ledger;
            ZelFakeTransport fake;
            ServerUnderTest server(fake, ledger);
            ASSERT_TRUE(server.ok);
            RawPeer peer(fake);
            RawPeer::Conn &c = peer.Connect();
            const std::string first = std::string("GET /one HTTP/1.1\r\nHost: h\r\n") + header + "\r\n\r\n";
            const std::string second =
                std::string("POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n") + header + "\r\n\r\nabc";
            if (pipelined) {
                // Both requests in one send: the server must find the second one in the bytes left
                // over after the first, and must not drop them.
                RawPeer::Send(c, first + second);
            } else {
                RawPeer::Send(c, first);
                fake.Pump();
                // The first answer has to be complete before the second request is sent, which
                // shows that the server does not wait for more input.
                EXPECT_EQ(Occurrences(c.in, "HTTP/1.1 200 OK\r\n"), 1u) << header;
                RawPeer::Send(c, second);
            }
            fake.Pump();
            EXPECT_EQ(server.requests, (std::vector<std::string>{"GET /one body=", "POST /two body=abc"})) << header;
            // The header that the server adds comes before Content-Type and Content-Length, as the
            // response is written out in that order. "you asked /one" is 14 bytes, and the second
            // answer follows the first without anything between them.
            EXPECT_EQ(c.in, "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 14\r\n\r\nyou asked /one"
                            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 14\r\n\r\nyou asked /two")
                << header;
            EXPECT_FALSE(c.closed);
            EXPECT_EQ(server.Connections(), 1u);
        }
    }
}

TEST_F(HttpServerClient, OtherRequestsAreAnsweredOnceAndTheConnectionCloses)
{
    // The value is compared as a whole: "keep-alive-ish" begins with the right words and still
    // closes the connection, as do a missing header and any other value tried here.
    for (const char *header : {"", "Connection: close\r\n", "Connection: Upgrade\r\n", "Connection: keep-alive-ish\r\n"}) {
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        ZelLogCapture log;
        ServerUnderTest server(fake, ledger);
        RawPeer peer(fake);
        RawPeer::Conn &c = peer.Connect();
        // A second request in the same arrival is never read.
        RawPeer::Send(c, std::string("GET /one HTTP/1.1\r\nHost: h\r\n") + header + "\r\nGET /two HTTP/1.1\r\n\r\n");
        fake.Pump();
        EXPECT_EQ(server.requests, std::vector<std::string>{"GET /one body="}) << header;
        EXPECT_EQ(c.in, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n\r\nyou asked /one")
            << header;
        EXPECT_TRUE(c.closed);
        EXPECT_EQ(server.Connections(), 0u);
        // Logged once for the connection, not once per request found in the arrival.
        ASSERT_EQ(log.Count("ZelHttpServerConnectionClosed"), 1u);
        for (const auto &r : log.records)
            if (r.message == "ZelHttpServerConnectionClosed") {
                EXPECT_EQ(r.level, static_cast<ZelUint>(ZEL_LOGLEVEL_INFO));
                EXPECT_EQ(r.category, zelHttpServerLogCategory);
            }
    }
}

TEST_F(HttpServerClient, AnswersLeftEmptyAreServerErrors)
{
    ZelLedgerAllocator ledger;
    ZelFakeTransport fake;
    ServerUnderTest server(fake, ledger);
    // Leaves the response as constructed. Status 0 lies outside 100 to 599, so the status line
    // becomes "500 Internal Server Error", with the default content type and a length of 0.
    server.answer = [](const ZelHttpRequest *, ZelHttpResponse *) {};
    RawPeer peer(fake);
    RawPeer::Conn &c = peer.Connect();
    RawPeer::Send(c, "GET / HTTP/1.1\r\n\r\n");
    fake.Pump();
    EXPECT_EQ(c.in, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(HttpServerClient, UnreadableAndOversizedRequestsGetNoAnswer)
{
    // The flag closes tells the two outcomes apart: a head that ends but cannot be read is skipped
    // and the connection goes on, while input that is too large, or whose body has no known
    // length, ends the connection.
    struct Case {
        const char *what;
        std::string bytes;
        bool closes;
    };
    const Case cases[] = {
        {"request line short of a version", "GET /\r\n\r\nGET /next HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false},
        {"announced body past the limit", "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nabc", true},
        {"head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(1100000, 'a'), true},
        {"body of unknown length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true},
    };
    for (const Case &k : cases) {
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        // Makes the long head arrive in pieces: its 1100019 bytes need 17 arrivals of at most
        // 65536, so the limit has to hold for what has been gathered and not just for one arrival.
        fake.maxPiece = 65536;
        ServerUnderTest server(fake, ledger);
        RawPeer peer(fake);
        RawPeer::Conn &c = peer.Connect();
        RawPeer::Send(c, k.bytes);
        fake.Pump();
        EXPECT_EQ(c.closed, k.closes) << k.what;
        EXPECT_EQ(server.Connections(), k.closes ? 0u : 1u) << k.what;
        // On closing, neither the callback nor the peer may have seen anything: a request is
        // refused before the owner hears of it, and no error response is written.
        if (k.closes) {
            EXPECT_TRUE(server.requests.empty()) << k.what;
            EXPECT_EQ(c.in, "") << k.what;
        } else {
            // The unreadable head is skipped; the next request is answered.
            EXPECT_EQ(server.requests, std::vector<std::string>{"GET /next body="}) << k.what;
        }
    }
}

// ---- Client and server together ----

TEST_F(HttpServerClient, RequestsAndResponsesWithSizedBodies)
{
    // With a pending connect the request is handed over before there is a connection to carry it,
    // so the client has to keep it and send it on completion.
    for (bool pending : {false, true}) {
        // The exchange must come out the same however the bytes are cut; pieces of 1 put a cut
        // inside every line end and number.
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(5)}) {
            ZelLedgerAllocator ledger;
            ZelFakeTransport fake;
            fake.connectPending = pending;
            fake.maxPiece = piece;
            ServerUnderTest server(fake, ledger);
            Client client(fake, ledger);
            ASSERT_TRUE(client.ok);
            ZelHttpClientHandle h = client.Connect();
            // The request holds the full URI, yet the server is expected to see only
            // "/submit?x=1": scheme, host and port do not go on the request line.
            Exchange post("http://127.0.0.1:8080/submit?x=1", "POST");
            post.KeepAlive();
            ZelString body;
            ZelStringConstructCStr(&body, "a=1&b=2", ZelLogCapture::Heap());
            ASSERT_NE(ZelHttpRequestSetBody(&post.request, &body), nullptr);
            ZelStringDestruct(&body);
            // The server finds the body's end by this header, so it must match the body: "a=1&b=2"
            // is 7 bytes.
            ASSERT_NE(ZelHttpRequestAddHeader(&post.request, "Content-Length", "7"), nullptr);
            // Sent before the connection completes when it is pending: it goes out then.
            EXPECT_TRUE(client.Send(h, post));
            // The refused pair is left alone: busy gets no callback, as the single answer checked
            // below confirms.
            Exchange busy("http://127.0.0.1:8080/busy");
            EXPECT_FALSE(client.Send(h, busy)); // one request at a time
            fake.Pump();
            EXPECT_EQ(server.requests, std::vector<std::string>{"POST /submit?x=1 body=a=1&b=2"});
            ASSERT_EQ(client.answers, std::vector<std::string>{"200 you asked /submit?x=1"});
            // "you asked " is 10 bytes and "/submit?x=1" is 11, which gives 21.
            EXPECT_EQ(post.response.contentLength, 21u);
            EXPECT_STREQ(ZelHttpResponseGetHeader(&post.response, "connection"), "Keep-Alive");
            // The connection stays for the next request.
            Exchange next("http://127.0.0.1:8080/next");
            EXPECT_TRUE(client.Send(h, next));
            fake.Pump();
            EXPECT_EQ(client.answers.back(), "200 you asked /next");
            // That one did not ask for keep-alive: the server closed, the handle stays until disconnected.
            EXPECT_EQ(server.Connections(), 0u);
            // The client still counts the closed connection, since the handle refers to it; only
            // Disconnect takes it away. Until then a send on it returns false, as the next lines
            // check.
            EXPECT_EQ(client.Connections(), 1u);
            Exchange late("http://127.0.0.1:8080/late");
            EXPECT_FALSE(client.Send(h, late));
            ZelHttpClientDisconnect(&client.client, h);
            ZelHttpClientDisconnect(&client.client, h); // already gone: nothing happens
            EXPECT_EQ(client.Connections(), 0u);
            // Neither the refused send nor the two disconnects made a callback.
            EXPECT_EQ(client.answers.size(), 2u);
        }
    }
}

TEST_F(HttpServerClient, ResponsesFramedBySizeChunksOrNothing)
{
    struct Case {
        const char *what;
        std::string response;
        std::string answer;
    };
    // Three ways to find the end of a response: Content-Length, the zero chunk, or the blank line
    // alone when neither is given. In the chunked case the size "a" is hexadecimal for the 10
    // bytes of ", world!!!" and the text after the semicolon is ignored, so with "hello" the body
    // has 15 bytes.
    const Case cases[] = {
        {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200 hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\na;ext=1\r\n, world!!!\r\n0\r\n\r\n",
         "200 hello, world!!!"},
        {"only the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "200 "},
        {"empty, sized", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "204 "},
        {"empty, no length", "HTTP/1.1 304 Not Modified\r\n\r\n", "304 "},
    };
    for (const Case &k : cases) {
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
            ZelLedgerAllocator ledger;
            ZelFakeTransport fake;
            fake.maxPiece = piece;
            RawPeer server(fake, 8080);
            // Each request is answered inside the arrival that completes it: the answer comes in
            // the same pump as the send.
            server.onData = [&](RawPeer &, RawPeer::Conn &c) {
                // The request may come in pieces, so the peer waits for the blank line. Clearing
                // the text first means that the second request is looked for afresh and not found
                // in the remains of the first.
                if (c.in.find("\r\n\r\n") != std::string::npos) {
                    c.in.clear();
                    RawPeer::Send(c, k.response);
                }
            };
            Client client(fake, ledger);
            ZelHttpClientHandle h = client.Connect();
            Exchange a("http://127.0.0.1:8080/a"), b("http://127.0.0.1:8080/b");
            EXPECT_TRUE(client.Send(h, a));
            fake.Pump();
            ASSERT_EQ(client.answers, std::vector<std::string>{k.answer}) << k.what << " piece " << piece;
            // The expected text starts with a three-digit status and a space, so its length less 4
            // is the body's: 19 - 4 = 15 for the chunked case. For chunks the length is therefore
            // the decoded size.
            EXPECT_EQ(a.response.contentLength, k.answer.size() - 4) << k.what;
            // And the connection serves the next exchange the same way.
            EXPECT_TRUE(client.Send(h, b));
            // A second exchange with the same response fails if the client left bytes of the
            // first, such as the chunks' closing line end, in its buffer.
            fake.Pump();
            EXPECT_EQ(client.answers, (std::vector<std::string>{k.answer, k.answer})) << k.what;
        }
    }
}

TEST_F(HttpServerClient, TheCallbackSendsTheNextRequestWithinOnePump)
{
    for (bool pending : {false, true}) {
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        fake.connectPending = pending;
        ServerUnderTest server(fake, ledger);
        Client client(fake, ledger);
        // A deque keeps its elements in place as it grows. An Exchange must not be relocated: a
        // bytewise copy would have its members destroyed twice, and the client knows it by
        // address.
        std::deque<Exchange> chain;
        for (int i = 0; i < 4; ++i) {
            chain.emplace_back("http://127.0.0.1:8080/" + std::to_string(i));
            chain.back().KeepAlive();
        }
        // The test sends number 0 itself, so the first callback continues with 1.
        std::size_t next = 1;
        client.then = [&](ZelHttpClientHandle h, ZelHttpRequest *, ZelHttpResponse *) {
            // The fourth answer finds next equal to 4 and sends nothing, which ends the chain.
            if (next < chain.size()) {
                EXPECT_TRUE(client.Send(h, chain[next++]));
            }
        };
        ZelHttpClientHandle h = client.Connect();
        EXPECT_TRUE(client.Send(h, chain[0]));
        // One Pump has to carry all four exchanges, including the sends made while it is
        // delivering. The client must therefore count the connection as free again before it calls
        // back, or the send inside the callback would be refused.
        fake.Pump();
        EXPECT_EQ(client.answers,
                  (std::vector<std::string>{"200 you asked /0", "200 you asked /1", "200 you asked /2", "200 you asked /3"}));
        EXPECT_EQ(fake.Queued(), 0u);
    }
}

TEST_F(HttpServerClient, RequestsThatCannotBeAnsweredGet503)
{
    {
        // NULL halves are refused and nothing is sent.
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        RawPeer server(fake, 8080);
        Client client(fake, ledger);
        ZelHttpClientHandle h = client.Connect();
        Exchange e("http://127.0.0.1:8080/x");
        // Each of the three lacks a different argument: response, request, handle. A false result
        // means that no callback will follow.
        EXPECT_FALSE(ZelHttpClientSendRequest(&client.client, h, &e.request, nullptr));
        EXPECT_FALSE(ZelHttpClientSendRequest(&client.client, h, nullptr, &e.response));
        EXPECT_FALSE(ZelHttpClientSendRequest(&client.client, nullptr, &e.request, &e.response));
        fake.Pump();
        // The connection itself was made and accepted; it just carried no bytes.
        ASSERT_EQ(server.conns.size(), 1u);
        EXPECT_EQ(server.conns[0].in, "");
        EXPECT_TRUE(client.answers.empty());
    }
    {
        // The send fails: answered at once; the connection serves the next request.
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        ServerUnderTest server(fake, ledger);
        Client client(fake, ledger);
        ZelHttpClientHandle h = client.Connect();
        fake.failSends = true;
        Exchange e("http://127.0.0.1:8080/x");
        // True although nothing went out: the result says that the pair was accepted and gets its
        // one callback. That callback has already run when the call returns, which is why the
        // answer is checked without a Pump.
        EXPECT_TRUE(client.Send(h, e));
        EXPECT_EQ(client.answers, std::vector<std::string>{"503 "});
        fake.failSends = false;
        Exchange f("http://127.0.0.1:8080/y");
        EXPECT_TRUE(client.Send(h, f));
        fake.Pump();
        EXPECT_EQ(client.answers.back(), "200 you asked /y");
    }
    {
        // The peer closes before the response, or in the middle of its body.
        for (const std::string &partial : {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")}) {
            ZelLedgerAllocator ledger;
            ZelFakeTransport fake;
            RawPeer server(fake, 8080);
            // The peer answers with nothing, or with 3 of 9 announced body bytes, and closes
            // within the same delivery.
            server.onData = [&](RawPeer &peer, RawPeer::Conn &c) {
                RawPeer::Send(c, partial);
                peer.Close(c);
            };
            Client client(fake, ledger);
            ZelHttpClientHandle h = client.Connect();
            Exchange e("http://127.0.0.1:8080/x");
            EXPECT_TRUE(client.Send(h, e));
            fake.Pump();
            // The body is empty even after "abc" had arrived: a part of a response is not passed
            // off as an answer.
            EXPECT_EQ(client.answers, std::vector<std::string>{"503 "});
            Exchange f("http://127.0.0.1:8080/y");
            EXPECT_FALSE(client.Send(h, f));
            EXPECT_EQ(client.Connections(), 1u);
        }
    }
    {
        // A connection that closes before it ever connected reports the waiting pair, or none.
        for (bool waiting : {true, false}) {
            ZelLedgerAllocator ledger;
            ZelFakeTransport fake;
            // Leaves the connect open until Pump, so the refusal comes after the handle was given
            // out and, in the first round, after a request was queued on it.
            fake.connectPending = true;
            RawPeer server(fake, 8080);
            server.refuse = true;
            Client client(fake, ledger);
            ZelHttpClientHandle h = client.Connect();
            Exchange e("http://127.0.0.1:8080/x");
            if (waiting) {
                EXPECT_TRUE(client.Send(h, e));
            }
            fake.Pump();
            // With a request waiting, the refusal answers it with 503. Without one there is still
            // a callback, with null request and response, so that the owner learns of the failed
            // connection.
            EXPECT_EQ(client.answers, std::vector<std::string>{waiting ? "503 " : "none"});
            EXPECT_FALSE(client.Send(h, e));
            // A repeated close report tells nothing new.
            ZelHttpConnectionClosed(h->connection);
            EXPECT_EQ(client.answers.size(), 1u);
        }
    }
}

TEST_F(HttpServerClient, OversizedOrUnreadableResponsesFailTheRequestAndClose)
{
    struct Case {
        const char *what;
        std::string response;
        const char *warning;
    };
    // Each response either reaches the size limit in its own way or has a head that cannot be
    // read. In the second case the 44 bytes of head and 1023990 of body make 1024034 together, so
    // the head counts as well as the body. The last one lacks a reason phrase, which the head's
    // parser requires.
    const Case cases[] = {
        {"announced past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1024000\r\n\r\nabc",
         "exceeded maximum size"},
        {"sized body reaching the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1023990\r\n\r\n" + std::string(1023990, 'b'),
         "exceeded maximum size"},
        {"chunks reaching the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + [] {
             // Twenty chunks of 0xffff, 65535 bytes each, come to 1310700. No single chunk is too
             // large, so the sum has to be checked as they arrive.
             std::string s;
             for (int i = 0; i < 20; ++i) s += "ffff\r\n" + std::string(0xffff, 'c') + "\r\n";
             return s;
         }(),
         "exceeded maximum size"},
        {"head that never ends", "HTTP/1.1 200 OK\r\nX: " + std::string(1100000, 'd'), "exceeded maximum size"},
        {"status line without a reason", "HTTP/1.1 200\r\n\r\n", "cannot be parsed"},
    };
    for (const Case &k : cases) {
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        // Forces the large responses to come in several arrivals, so the client decides with only
        // part of the response in hand.
        fake.maxPiece = 100000;
        RawPeer server(fake, 8080);
        server.onData = [&](RawPeer &, RawPeer::Conn &c) { RawPeer::Send(c, k.response); };
        ZelLogCapture log;
        Client client(fake, ledger);
        ZelHttpClientHandle h = client.Connect();
        Exchange e("http://127.0.0.1:8080/x");
        EXPECT_TRUE(client.Send(h, e));
        fake.Pump();
        // Nothing waits forever: the request fails and the connection closes.
        EXPECT_EQ(client.answers, std::vector<std::string>{"503 "}) << k.what;
        // Exactly one warning: bytes that arrive after the refusal must not be judged again.
        EXPECT_EQ(log.Count(k.warning), 1u) << k.what;
        ASSERT_EQ(server.conns.size(), 1u);
        // It is the client that closes here; the peer only sends.
        EXPECT_TRUE(server.conns[0].closed) << k.what;
        Exchange f("http://127.0.0.1:8080/y");
        EXPECT_FALSE(client.Send(h, f)) << k.what;
        EXPECT_LT(ledger.outstandingBytes(), 4096u) << k.what; // the buffered bytes are gone
    }
}

TEST_F(HttpServerClient, ConnectFailuresLeaveNothingBehind)
{
    ZelLedgerAllocator ledger;
    ZelFakeTransport fake;
    Client client(fake, ledger);
    ZelHttpClientHandle h = nullptr;
    // The two failures happen at different stages: the first before there is an address to dial,
    // the second when the transport finds no listener.
    EXPECT_FALSE(ZelHttpClientConnect(&client.client, "no such host", 80, &h)); // not an address
    EXPECT_FALSE(ZelHttpClientConnect(&client.client, "127.0.0.1", 9, &h));     // nobody listens
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(client.Connections(), 0u);
    // The client is still alive at this point, so a zero shows that without connections it holds
    // nothing from its allocator, and that both failed connects gave back what they took.
    EXPECT_EQ(ledger.outstanding(), 0u);
    EXPECT_TRUE(client.answers.empty());

    fake.refuseAllSockets = true;
    ZelHttpClient other;
    // The refused client is not destructed afterwards: a constructor that returns null must have
    // cleaned up by itself.
    EXPECT_EQ(ZelHttpClientConstruct(&other, fake.transport(), nullptr, nullptr, nullptr, ledger), nullptr);
    ServerUnderTest server(fake, ledger);
    EXPECT_FALSE(server.ok);
    fake.refuseAllSockets = false;
    // The port is taken.
    ServerUnderTest first(fake, ledger, 7000), second(fake, ledger, 7000);
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(second.ok);
}

TEST_F(HttpServerClient, CallbacksMayDisconnectTheirConnection)
{
    for (bool failSends : {false, true}) {
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        ServerUnderTest server(fake, ledger);
        Client client(fake, ledger);
        client.then = [&](ZelHttpClientHandle h, ZelHttpRequest *, ZelHttpResponse *) {
            // Disconnects the very connection whose delivery is calling. The client must not use
            // the connection after the callback returns, or must keep it alive until then.
            ZelHttpClientDisconnect(&client.client, h);
            // The connection leaves the count during the call and not at some later time.
            EXPECT_EQ(client.Connections(), 0u);
        };
        ZelHttpClientHandle h = client.Connect();
        Exchange e("http://127.0.0.1:8080/x");
        // Set after the connect, so that only the request's send fails. The callback then runs
        // inside the send and not inside Pump, and the disconnect has to work from both places.
        fake.failSends = failSends;
        EXPECT_TRUE(client.Send(h, e));
        fake.Pump();
        EXPECT_EQ(client.answers, std::vector<std::string>{failSends ? "503 " : "200 you asked /x"});
        EXPECT_EQ(client.Connections(), 0u);
        EXPECT_FALSE(client.Send(h, e)); // the handle is gone
    }
}

// Whoever dials the client's own socket is refused, whatever it then sends: a request read there
// would reach the client's callback as the response to a request it never sent. The client's
// own exchange on its connection goes on undisturbed.
TEST_F(HttpServerClient, AClientSocketRefusesConnectionsOfferedToIt)
{
    ZelLedgerAllocator ledger;
    ZelFakeTransport fake;
    ServerUnderTest server(fake, ledger);
    Client client(fake, ledger);
    ZelHttpClientHandle h = client.Connect();
    Exchange e("http://127.0.0.1:8080/x");
    EXPECT_TRUE(client.Send(h, e));
    ZelTransportAddress own;
    // The client was built without a local address, so the port to dial has to be read back from
    // its socket.
    ASSERT_TRUE(client.client.socket.socket->plugIn->GetLocalAddress(client.client.socket.socket, &own));
    const ZelUint16 port = ZelTransportAddressGetAddress(&own)->port;
    ZelTransportAddressDestruct(&own);
    RawPeer raw(fake);
    ZelLogCapture log;
    // The client's own exchange is still queued here, so the offer and its request meet a
    // connection with an answer outstanding.
    RawPeer::Conn &c = raw.Connect(port);
    RawPeer::Send(c, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    fake.Pump();
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(1u, log.Count("HTTP connection offered to a client socket refused"));
    // Only the client's own connection is counted; the one refused was not added.
    EXPECT_EQ(client.Connections(), 1u);
    EXPECT_EQ(client.answers, std::vector<std::string>{"200 you asked /x"});
    // A server's socket takes them, as ever.
    RawPeer::Conn &d = raw.Connect(8080);
    RawPeer::Send(d, "GET /y HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    fake.Pump();
    EXPECT_EQ(server.requests.back(), "GET /y body=");
}

TEST_F(HttpServerClient, DestroyedWithRequestsOutstanding)
{
    {
        // The client goes with a request in flight and another waiting for its connection: no
        // callback; the server answers into a closed connection and drops it.
        ZelLedgerAllocator serverLedger;
        ZelFakeTransport fake;
        ServerUnderTest server(fake, serverLedger);
        // Declared outside the inner block, so that both pairs outlive the client that holds their
        // addresses.
        Exchange e("http://127.0.0.1:8080/x"), w("http://127.0.0.1:8080/w");
        {
            ZelLedgerAllocator ledger;
            Client client(fake, ledger);
            EXPECT_TRUE(client.Send(client.Connect(), e));
            // Switched on after the first connect: the first request is already on its way, while
            // the second has to wait for its connection.
            fake.connectPending = true;
            EXPECT_TRUE(client.Send(client.Connect(), w));
            // Destroyed by hand so that the ledger and the answers can be checked while both still
            // exist; clearing ok keeps the helper from doing it again.
            ZelHttpClientDestruct(&client.client);
            client.ok = false;
            EXPECT_EQ(ledger.outstanding(), 0u);
            EXPECT_TRUE(client.answers.empty());
        }
        // Delivers what the client left in the queue, including the request, now that the client
        // is gone. Nothing delivered may reach back to it.
        fake.Pump();
        EXPECT_EQ(server.Connections(), 0u);
    }
    {
        // The server goes while one request is half read and another connection is idle: the
        // client's outstanding request is answered 503.
        ZelLedgerAllocator ledger;
        ZelFakeTransport fake;
        Client client(fake, ledger);
        RawPeer raw(fake);
        {
            ZelLedgerAllocator serverLedger;
            ServerUnderTest server(fake, serverLedger);
            RawPeer::Conn &c = raw.Connect();
            RawPeer::Send(c, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
            fake.Pump(); // half a request is read
            ZelHttpClientHandle h = client.Connect();
            // Ends with this block, which is sound because its answer comes in the Pump below,
            // before the block is left.
            Exchange e("http://127.0.0.1:8080/x");
            EXPECT_TRUE(client.Send(h, e)); // still on its way
            // The raw peer's half-read request and the client's connection.
            EXPECT_EQ(server.Connections(), 2u);
            ZelHttpServerDestruct(&server.server);
            server.ok = false;
            // Checked before the next Pump: the buffer of the half-read request is given back by
            // the destructor itself and does not wait for a delivery.
            EXPECT_EQ(serverLedger.outstanding(), 0u);
            // Only now does the client hear of the closed connection and answer its request.
            fake.Pump();
            EXPECT_EQ(client.answers, std::vector<std::string>{"503 "});
            EXPECT_TRUE(c.closed);
        }
    }
}

TEST_F(HttpServerClient, RefusedAllocationsLeaveNothingBehind)
{
    // Every allocation of server and client, refused in turn: each exchange either completes or
    // fails cleanly (a false result, or a callback), and nothing is left once they are gone.
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelFakeTransport fake;
        ServerUnderTest server(fake, ledger);
        // A refused construction is an accepted outcome of the round, so the function returns
        // without failing. What is left to check is that nothing remains allocated.
        if (!server.ok) return;
        server.answer = [](const ZelHttpRequest *, ZelHttpResponse *r) {
            // The status is set first and needs no memory, so when the content is refused the
            // answer is still a 200, with an empty body.
            ZelHttpResponseSetStatusCode(r, 200);
            ZelString body;
            ZelStringConstructCStr(&body, "done", ZelLogCapture::Heap());
            ZelHttpResponseSetContent(r, "text/plain", &body); // may be refused too: the answer is then empty
            ZelStringDestruct(&body);
        };
        Client client(fake, ledger);
        if (!client.ok) return;
        ZelHttpClientHandle h = nullptr;
        if (!ZelHttpClientConnect(&client.client, "127.0.0.1", 8080, &h)) {
            EXPECT_EQ(client.Connections(), 0u);
            return;
        }
        // This pair lives on the heap, outside the ledger: only allocations made on behalf of
        // server and client are refused.
        Exchange e("http://127.0.0.1:8080/x", "POST");
        e.KeepAlive();
        ZelHttpRequestAddHeader(&e.request, "Content-Length", "0");
        const bool sent = client.Send(h, e);
        fake.Pump();
        // A send that returned true owes exactly one callback, one that returned false owes none,
        // whichever allocation failed.
        if (sent) {
            ASSERT_EQ(client.answers.size(), 1u);
            // "200 done" when the exchange was spared, "200 " when the server could not store the
            // body, "503 " when request or response got lost on the way.
            EXPECT_TRUE(client.answers[0] == "200 done" || client.answers[0] == "200 " || client.answers[0] == "503 ")
                << client.answers[0];
        } else {
            EXPECT_TRUE(client.answers.empty());
        }
        ZelHttpClientDisconnect(&client.client, h);
        // Lets the server hear of the disconnect and drop its side before the helpers are
        // destroyed.
        fake.Pump();
    });
}

// ---- Threads ----

// A wait on a counter that does not synchronise: ThreadSanitizer sees no order between the
// threads on either side of it, so that what they touch unguarded is reported. Bounded.
bool WaitUnordered(const std::atomic<int> &counter, int n)
{
    const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
    // The load is relaxed and the loop only yields. A mutex, a condition variable or an acquiring
    // load paired with a release would order the two threads and hide the races this is meant to
    // show.
    while (counter.load(std::memory_order_relaxed) < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A stream transport whose connections answer each request on a thread of their own, at once:
// the response may arrive while the send that asked for it is still under way. Connections stay
// allocated until the transport goes, so that the test can read what was sent on them.
//
// With `halves`, an answer comes in two arrivals cut inside its head, and the second one only
// once the thread of the connection's previous answer has left the receiver; the first half may
// come while that thread is still in the client's callback. The waits do not synchronise, so
// that ThreadSanitizer sees two answers' threads as unordered.
class LoopTransport {
public:
    struct Socket {
        // First member, because the transport's functions receive a pointer to the base and cast
        // it to the whole Socket. The same holds for the base in Connection.
        ZelTransportSocket base;
        LoopTransport *owner;
        ZelTransportReceiver *receiver;
    };
    struct Connection {
        ZelTransportConnection base;
        Socket *socket;
        void *context;
        std::string sent; // server side: what the server sent
        bool answers;     // client side: answered by the transport
        // Destroying a connection only sets this flag; the memory stays until the transport itself
        // goes.
        std::atomic<bool> destroyed{false};
        // A plain int will do, as the next request follows the previous answer's callback or a
        // check of it, so sends on one connection do not overlap.
        int asked = 0;                   // client side: requests sent (the client sends one at a time)
        std::atomic<int> firstHalves{0}; // answers whose first half was delivered
        std::atomic<int> delivered{0};   // answers whose thread has left the receiver
    };

    LoopTransport()
    {
        head_.t.plugIn = &plugIn_;
        head_.owner = this;
        ZelTransportPlugInConstruct(&plugIn_, CreateSocket, nullptr, DestroySocket, nullptr, nullptr, nullptr, CopyData,
                                    DestructData, nullptr, Text, Text, True, False, False, False);
        ZelTransportSocketPlugInConstruct(&socketPlugIn_, Start, nullptr, Stop, CreateConnection, DestroyConnection,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ZelTransportConnectionPlugInConstruct(&connectionPlugIn_, Status, nullptr, Send, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
    }
    ~LoopTransport()
    {
        // The answering threads still use the connections, so they have to end before these are
        // deleted.
        Join();
        for (Connection *c : connections_) delete c;
    }
    void Join()
    {
        std::vector<std::thread> threads;
        {
            // The threads are taken out under the lock and joined without it. One of them may be
            // inside a client callback that sends again, and that send needs the same lock;
            // joining while holding it would hang. Threads started after the swap are not joined
            // by this call, so callers first make sure that no more requests follow.
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (std::thread &t : threads) t.join();
    }
    ZelTransport *transport() { return &head_.t; }

    // With halves: waits, without synchronising, until the first half of the connection's n-th
    // answer (counted from 1) was delivered.
    static bool WaitForFirstHalf(ZelTransportConnection *tc, int n)
    {
        return WaitUnordered(reinterpret_cast<Connection *>(tc)->firstHalves, n);
    }

    // Both switches are plain bools read by the sending threads without a lock, so they are set
    // before the first request.
    bool halves = false;
    bool refuseSends = false; // client side: every send fails

    // A connection accepted by the socket, for tests that drive a server's receiver themselves.
    Connection *Accepted(Socket *s)
    {
        // Starts as a server-side connection, one that merely records what is sent on it.
        // CreateConnection turns it into a client's by setting answers.
        auto *c = new Connection{{&connectionPlugIn_}, s, nullptr, {}, false};
        // Several threads connect or accept at once, and the list is shared among them.
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(c);
        return c;
    }

private:
    struct Head {
        ZelTransport t;
        LoopTransport *owner;
    };
    // Head begins with the transport, so a pointer to the one is a pointer to the other, and leads
    // to the owner.
    static LoopTransport *Of(ZelTransport *t) { return reinterpret_cast<Head *>(t)->owner; }

    static ZelTransportSocket *CreateSocket(ZelTransport *t, const ZelTransportAddress *, ZelSocketStatus *status)
    {
        auto *s = new Socket{};
        ZelTransportSocketConstructBase(&s->base, &Of(t)->socketPlugIn_);
        s->owner = Of(t);
        *status = ZEL_SOCKETSTATUS_Ok;
        return &s->base;
    }
    static void DestroySocket(ZelTransport *, ZelTransportSocket *s)
    {
        ZelTransportSocketDestructBase(s);
        delete reinterpret_cast<Socket *>(s);
    }
    static ZelBool CopyData(ZelTransport *, ZelTransportAddress *, const ZelTransportAddress *, void *) { return false; }
    static void DestructData(ZelTransport *, ZelTransportAddress *, void *) {}
    static const char *Text(ZelTransport *) { return "LOOP"; }
    static ZelBool True(ZelTransport *) { return true; }
    static ZelBool False(ZelTransport *) { return false; }
    static ZelBool Start(ZelTransportSocket *s, ZelTransportReceiver *r, ZelSocketStatus *status)
    {
        // The receiver is known from here until Stop; Send reads it for each answer, and the
        // server test takes it from the socket to play the transport.
        reinterpret_cast<Socket *>(s)->receiver = r;
        *status = ZEL_SOCKETSTATUS_Ok;
        return true;
    }
    static void Stop(ZelTransportSocket *s) { reinterpret_cast<Socket *>(s)->receiver = nullptr; }
    static ZelTransportConnection *CreateConnection(ZelTransportSocket *s, const ZelTransportAddress *, void *context,
                                                    ZelInt *completed, ZelSocketStatus *status)
    {
        Connection *c = reinterpret_cast<Socket *>(s)->owner->Accepted(reinterpret_cast<Socket *>(s));
        c->context = context;
        // From here on a send on this connection is answered. Completion is reported at once
        // below, so the client can send right after connecting.
        c->answers = true;
        *completed = ZEL_TRANSPORT_COMPLETED_Done;
        *status = ZEL_SOCKETSTATUS_Ok;
        return &c->base;
    }
    static void DestroyConnection(ZelTransportSocket *, ZelTransportConnection *c)
    {
        reinterpret_cast<Connection *>(c)->destroyed = true;
    }
    static ZelTransportConnectionStatus Status(ZelTransportConnection *) { return ZEL_TRANSPORTCONNECTIONSTATUS_Connected; }
    static ZelBool Send(ZelTransportConnection *tc, const void *bytes, ZelUint length)
    {
        auto *c = reinterpret_cast<Connection *>(tc);
        std::string text(static_cast<const char *>(bytes), length);
        if (!c->answers) {
            c->sent += text; // a server connection: one thread at a time
            return true;
        }
        // Refused before the request is counted or a thread started, so a failed send leaves no
        // trace that a later answer would wait for.
        if (c->socket->owner->refuseSends) return false;
        // The target of the request line comes back as the body.
        const std::size_t from = text.find(' ') + 1;
        // For "GET /t0 HTTP/1.1" the first space is at 3 and the target starts at 4; the next
        // space is at 7, which gives the 3 characters "/t0" and a Content-Length of 3.
        const std::string target = text.substr(from, text.find(' ', from) - from);
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(target.size()) + "\r\n\r\n" + target;
        LoopTransport *owner = c->socket->owner;
        ZelTransportReceiver *r = c->socket->receiver;
        void *context = c->context;
        // The number of requests sent before this one, and so of answers that must be finished
        // first: the third request gets 2.
        const int previous = c->asked++;
        // With halves the first arrival is the 12 bytes "HTTP/1.1 200", which ends inside the
        // status line and forces the client to keep it. Zero means one arrival with everything.
        const std::size_t cut = owner->halves ? std::strlen("HTTP/1.1 200") : 0;
        std::lock_guard<std::mutex> lock(owner->mutex_);
        // Everything is captured by value: the thread may outlive this call, and may equally
        // deliver the answer before the call returns. That overlap is what the tests are after.
        owner->threads_.emplace_back([r, c, context, answer, cut, previous] {
            auto deliver = [&](std::size_t from, std::size_t to) {
                (*r)->ProcessData(r, &c->base, context, reinterpret_cast<const ZelUint8 *>(answer.data()) + from,
                                  static_cast<ZelUint>(to - from), false, nullptr);
            };
            if (cut > 0) {
                deliver(0, cut);
                // Counted once the receiver has returned from the first half, and before the wait
                // below. A callback that waits for this count is thus released while its own
                // thread is still inside the client.
                c->firstHalves.fetch_add(1, std::memory_order_relaxed);
                // The rest is held back until the threads of all earlier answers are out of the
                // receiver. This does not hang against a callback that waits for the first half,
                // because that half is already delivered.
                EXPECT_TRUE(WaitUnordered(c->delivered, previous)) << "answer " << previous << " never left";
            }
            deliver(cut, answer.size());
            // The client's callback runs inside the delivery above, so this counts a thread that
            // is done with both callback and client.
            c->delivered.fetch_add(1, std::memory_order_relaxed);
        });
        return true;
    }

    Head head_;
    ZelTransportPlugIn plugIn_;
    ZelTransportSocketPlugIn socketPlugIn_;
    ZelTransportConnectionPlugIn connectionPlugIn_;
    // Guards the two lists below. The connections' own fields are not covered by it.
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<Connection *> connections_;
};

// Adds nothing to the fixture but a name of its own, by which the tests with real threads can be
// selected.
class ThreadsHttpServerClient : public HttpServerClient {};

TEST_F(ThreadsHttpServerClient, ResponsesOnTransportThreadsWhileSendsAreUnderWay)
{
    constexpr int kThreads = 4, kRounds = 25;
    ZelLedgerAllocator ledger;
    LoopTransport loop;
    // The mutex guards the answers; each worker waits on the shared condition for its own list to
    // grow.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> answers[kThreads];
    } shared;
    ZelHttpClient client;
    auto callback = [](ZelHttpClient *, ZelHttpRequest *q, ZelHttpResponse *r, ZelHttpClientHandle, void *user) {
        auto *s = static_cast<Shared *>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        const int who = std::stoi(Str(&q->target).substr(std::strlen("http://127.0.0.1:80/t")));
        s->answers[who].push_back(std::to_string(r->statusCode) + " " + Body(r));
        s->cv.notify_all();
    };
    ASSERT_NE(ZelHttpClientConstruct(&client, loop.transport(), nullptr, callback, &shared, ledger), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ZelHttpClientHandle h = nullptr;
            ASSERT_TRUE(ZelHttpClientConnect(&client, "127.0.0.1", 80, &h));
            for (int i = 0; i < kRounds; ++i) {
                // Lives for one round only. The worker may wake and destroy it while the
                // delivering thread is still on its way out of the client, so the client must not
                // touch the pair after its callback has handed it over.
                Exchange e("http://127.0.0.1:80/t" + std::to_string(t));
                // Sent the moment the previous answer was handed over, from this thread.
                ASSERT_TRUE(ZelHttpClientSendRequest(&client, h, &e.request, &e.response)) << t << " round " << i;
                std::unique_lock<std::mutex> lock(shared.mutex);
                // In round i the list must hold i + 1 answers. The predicate also covers an answer
                // that came before the wait began, when the notification found nobody waiting.
                ASSERT_TRUE(shared.cv.wait_for(lock, std::chrono::seconds(20), [&] {
                    return shared.answers[t].size() == static_cast<std::size_t>(i + 1);
                })) << t << " round " << i;
            }
            ZelHttpClientDisconnect(&client, h);
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(shared.answers[t], std::vector<std::string>(kRounds, "200 /t" + std::to_string(t))) << t;
    EXPECT_EQ(ZelHttpSocketConnectionCount_(&client.socket), 0u);
    loop.Join(); // the delivering threads may still be on their way out of the client
    ZelHttpClientDestruct(&client);
}

// Each callback sends the next request and stays until the first half of its answer has arrived
// on another thread; the rest comes once the callback's thread has left the client. A connection
// that still touched what it read after handing the pair back would share it, unguarded, with
// the next answer's thread.
TEST_F(ThreadsHttpServerClient, TheNextAnswerArrivesWhileTheCallbackThatAskedForItIsUnderWay)
{
    constexpr int kConnections = 3, kRounds = 10;
    ZelLedgerAllocator ledger;
    LoopTransport loop;
    loop.halves = true;
    struct Chain {
        // A deque for the same reason as in the single-threaded chain: the exchanges stay put
        // while the list is filled.
        std::deque<Exchange> exchanges;
        // Written without a lock, which is sound because each round has its own slot and the test
        // reads them after joining the threads.
        std::string answers[kRounds]; // each written by the thread that delivered it
        zeltest::Counter *finished = nullptr;
    };
    Chain chains[kConnections];
    zeltest::Counter finished;
    ZelHttpClient client;
    auto callback = [](ZelHttpClient *client, ZelHttpRequest *q, ZelHttpResponse *r, ZelHttpClientHandle h, void *user) {
        const std::string target = Str(&q->target); // ".../<connection>-<round>"
        const std::size_t dash = target.rfind('-');
        const int round = std::stoi(target.substr(dash + 1));
        Chain &chain = static_cast<Chain *>(user)[std::stoi(target.substr(target.rfind('/') + 1))];
        chain.answers[round] = std::to_string(r->statusCode) + " " + Body(r);
        if (round + 1 == kRounds) {
            chain.finished->Add();
            return;
        }
        Exchange &next = chain.exchanges[static_cast<std::size_t>(round) + 1];
        ASSERT_TRUE(ZelHttpClientSendRequest(client, h, &next.request, &next.response)) << target;
        // Answers are counted from 1, so the one for round r is number r + 1 and the next is r +
        // 2: in round 0 this waits for the second answer's first half. The callback thereby stays
        // inside the client while another thread enters it for the same connection.
        EXPECT_TRUE(LoopTransport::WaitForFirstHalf(h->connection->transportConnection, round + 2)) << target;
    };
    ASSERT_NE(ZelHttpClientConstruct(&client, loop.transport(), nullptr, callback, chains, ledger), nullptr);
    ZelHttpClientHandle handles[kConnections] = {};
    for (int k = 0; k < kConnections; ++k) {
        chains[k].finished = &finished;
        for (int i = 0; i < kRounds; ++i)
            chains[k].exchanges.emplace_back("http://127.0.0.1:80/" + std::to_string(k) + "-" + std::to_string(i));
        ASSERT_TRUE(ZelHttpClientConnect(&client, "127.0.0.1", 80, &handles[k]));
    }
    // Started only after each chain is filled and connected, since from the first send on the
    // callbacks read the chains from other threads.
    for (int k = 0; k < kConnections; ++k)
        EXPECT_TRUE(ZelHttpClientSendRequest(&client, handles[k], &chains[k].exchanges[0].request,
                                             &chains[k].exchanges[0].response));
    // One count per chain, made by the callback of its last round.
    EXPECT_TRUE(finished.WaitFor(kConnections));
    loop.Join(); // every answer's thread was started before the last answer came
    for (int k = 0; k < kConnections; ++k) {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(chains[k].answers[i], "200 /" + std::to_string(k) + "-" + std::to_string(i)) << k << " round " << i;
        ZelHttpClientDisconnect(&client, handles[k]);
    }
    EXPECT_EQ(ZelHttpSocketConnectionCount_(&client.socket), 0u);
    ZelHttpClientDestruct(&client);
}

// A request whose send fails is answered 503 from within the sending call, without the
// connection's lock: while that callback runs, another thread sends on the connection and gets
// its own answer.
TEST_F(ThreadsHttpServerClient, AnUnsentRequestGoesBackWhileAnotherThreadMaySendOnTheConnection)
{
    ZelLedgerAllocator ledger;
    LoopTransport loop;
    loop.refuseSends = true;
    struct Shared {
        Exchange second{"http://127.0.0.1:80/second"};
        std::mutex mutex;
        std::vector<std::string> answers;
        std::thread other;
        zeltest::Gate sent;
        // A plain bool: the other thread writes it before opening the gate, and the test reads it
        // after joining that thread.
        bool accepted = false;
    } shared;
    auto callback = [](ZelHttpClient *client, ZelHttpRequest *q, ZelHttpResponse *r, ZelHttpClientHandle h, void *user) {
        auto *s = static_cast<Shared *>(user);
        const std::string target = Str(&q->target);
        {
            // The lock is released before the second thread is started and waited for. That
            // thread's own callback takes the same lock, and holding it here would hang both.
            std::lock_guard<std::mutex> lock(s->mutex);
            s->answers.push_back(std::to_string(r->statusCode) + " " + target.substr(target.rfind('/')));
        }
        // The second request fails too and calls back from the other thread. It stops here, or
        // each failure would start another send.
        if (q == &s->second.request) return;
        s->other = std::thread([client, h, s] {
            s->accepted = ZelHttpClientSendRequest(client, h, &s->second.request, &s->second.response);
            s->sent.Open();
        });
        // If the client held the connection's lock during the callback, the second send would
        // block on it, the gate would stay shut and this wait would fail.
        EXPECT_TRUE(s->sent.Wait()) << "the other thread's send waits for this callback";
    };
    ZelHttpClient client;
    ASSERT_NE(ZelHttpClientConstruct(&client, loop.transport(), nullptr, callback, &shared, ledger), nullptr);
    ZelHttpClientHandle h = nullptr;
    ASSERT_TRUE(ZelHttpClientConnect(&client, "127.0.0.1", 80, &h));
    Exchange first("http://127.0.0.1:80/first");
    EXPECT_TRUE(ZelHttpClientSendRequest(&client, h, &first.request, &first.response));
    // The first send has returned, so its callback has run and the second thread was started from
    // it.
    ASSERT_TRUE(shared.other.joinable());
    shared.other.join();
    // Accepted although its answer is a 503, as for any send that fails after the pair was taken.
    // The order of the answers is fixed, because the first is recorded before the second thread
    // exists.
    EXPECT_TRUE(shared.accepted);
    EXPECT_EQ(shared.answers, (std::vector<std::string>{"503 /first", "503 /second"}));
    ZelHttpClientDisconnect(&client, h);
    ZelHttpClientDestruct(&client);
}

TEST_F(ThreadsHttpServerClient, ServerConnectionsOnSeveralThreads)
{
    constexpr int kThreads = 4, kConnections = 10;
    ZelLedgerAllocator ledger;
    LoopTransport loop;
    ZelHttpServer server;
    // Atomic because the server calls back on four threads at once with the same user data.
    std::atomic<int> answered{0};
    auto callback = [](ZelHttpServer *, const ZelHttpRequest *q, ZelHttpResponse *r, void *user) {
        ++*static_cast<std::atomic<int> *>(user);
        ZelHttpResponseSetStatusCode(r, 200);
        ZelString body;
        ZelStringConstructCStr(&body, Str(&q->target).c_str(), ZelLogCapture::Heap());
        ZelHttpResponseSetContent(r, "text/plain", &body);
        ZelStringDestruct(&body);
    };
    ASSERT_NE(ZelHttpServerConstruct(&server, loop.transport(), nullptr, callback, &answered, ledger), nullptr);
    // The test plays the transport here: it takes the receiver that the server registered and
    // calls it directly, from several threads.
    auto *socket = reinterpret_cast<LoopTransport::Socket *>(server.socket.socket);
    ZelTransportReceiver *r = socket->receiver;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<LoopTransport::Connection *> done;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kConnections; ++i) {
                LoopTransport::Connection *c = loop.Accepted(socket);
                // What the receiver returns is its own context for the connection and has to
                // accompany each arrival on it.
                void *context = (*r)->NewConnection(r, &socket->base, &c->base, loop.transport());
                ASSERT_NE(context, nullptr);
                const std::string path = "/" + std::to_string(t) + "-" + std::to_string(i);
                const std::string keep = "GET " + path + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
                const std::string last = "GET " + path + " HTTP/1.1\r\n\r\n";
                // The request without keep-alive comes last: its answer closes the connection,
                // after which the context may not be used again.
                for (const std::string &m : {keep, keep, last})
                    (*r)->ProcessData(r, &c->base, context, reinterpret_cast<const ZelUint8 *>(m.data()),
                                      static_cast<ZelUint>(m.size()), false, nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                done.push_back(c);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    // 4 threads with 10 connections of 3 requests each make 120.
    EXPECT_EQ(answered.load(), kThreads * kConnections * 3);
    for (LoopTransport::Connection *c : done) {
        EXPECT_TRUE(c->destroyed); // closed after the answer without keep-alive
        EXPECT_EQ(Occurrences(c->sent, "HTTP/1.1 200 OK\r\n"), 3u);
        // Two of the three answers keep the connection open, and only those carry the header. The
        // connections can still be read after their destruction because the transport frees them
        // at its own end.
        EXPECT_EQ(Occurrences(c->sent, "Connection: Keep-Alive\r\n"), 2u);
    }
    EXPECT_EQ(ZelHttpSocketConnectionCount_(&server.socket), 0u);
    ZelHttpServerDestruct(&server);
}

} // namespace
