// Websocket client connections over the real TCP transport against a real websocket server
// (python3-websockets, tests/web/ws_peer.py): the upgrade handshake as the server saw it, echoes in
// every length form, fragments both ways, pings both ways, closes from either side, and malformed
// frames written raw by the server. The server enforces masking on every frame it reads; it
// reports what it received as lines that the tests read with bounded waits. The callbacks run on
// the engine's thread while the test's thread waits, so the suite also runs under ThreadSanitizer.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTcpTestBed.h"
#include "common/ZelRequirePeer.h"
#include "Web/ZelWeb.h"
#include "Web/ZelWebsocketConnection.h"
#include "common/ZelWaitUntil.h"

namespace {

constexpr auto kPeerPatience = std::chrono::seconds(20);

std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

// Printable text of n bytes that changes along its length.
std::string Text(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 5) % 26);
    return s;
}

// The accept value computed with OpenSSL's SHA-1 and Base64.
std::string ReferenceAccept(const std::string &key)
{
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, sizeof digest);
    return std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(n));
}

// What one connection's user saw, filled on the engine's thread.
struct Recorder {
    struct Message {
        bool text = false;
        std::string bytes;
        std::vector<bool> partTexts; // the text flag of every part, in order
    };

    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool connectSuccess = false;
    int connectStatus = -1; // 0: no response
    std::string accept, upgrade, connection, protocol, body;
    std::vector<std::string> closes; // "status reason", "(none)" for no reason
    std::vector<Message> messages;
    Message partial;

    template <class Predicate>
    bool Wait(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPeerPatience, predicate);
    }

    static void Connect(ZelWebsocketConnection *, ZelBool success, const ZelHttpResponse *response, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        auto header = [&](const char *name) {
            const char *v = ZelHttpResponseGetHeader(response, name);
            return std::string(v != nullptr ? v : "");
        };
        r->connected = true;
        r->connectSuccess = success;
        r->connectStatus = response != nullptr ? static_cast<int>(ZelHttpResponseGetStatusCode(response)) : 0;
        if (response != nullptr) {
            r->accept = header("Sec-WebSocket-Accept");
            r->upgrade = header("Upgrade");
            r->connection = header("Connection");
            r->protocol = header("Sec-WebSocket-Protocol");
            r->body.assign(reinterpret_cast<const char *>(ZelHttpResponseGetBody(response)),
                           ZelHttpResponseGetBodyLength(response));
        }
        r->changed.notify_all();
    }
    static void Data(ZelWebsocketConnection *, const ZelDataBuffer *data, ZelBool text, ZelBool complete, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->partial.bytes.append(reinterpret_cast<const char *>(data->data), data->length);
        r->partial.partTexts.push_back(text);
        if (complete) {
            r->partial.text = text;
            r->messages.push_back(std::move(r->partial));
            r->partial = {};
        }
        r->changed.notify_all();
    }
    static void Close(ZelWebsocketConnection *, ZelUint16 status, const char *reason, void *user)
    {
        auto *r = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->closes.push_back(std::to_string(status) + " " + (reason != nullptr ? reason : "(none)"));
        r->changed.notify_all();
    }
};

struct Connection {
    Recorder rec;
    ZelWebsocketConnection handle{};
    bool live = false;
};

class ThreadsWebsocketAgainstPython : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelWebInitialize()); }
    static void TearDownTestSuite() { ZelWebUninitialize(); }

    void SetUp() override
    {
        if (peer_.port() == 0)
            ZEL_REQUIRE_PEER(zeltest::PythonHasModule("websockets"),
                             "the websockets module of /usr/bin/python3 (Debian package python3-websockets)");
        ASSERT_GT(peer_.port(), 0) << "the Python websocket peer did not start";
        ASSERT_TRUE(bed_.Start());
        clientUp_ = ZelWebsocketClientConstruct(&client_, bed_.transport(), nullptr, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(clientUp_);
    }
    void TearDown() override
    {
        for (Connection &c : connections_)
            if (c.live) ZelWebsocketConnectionDestruct(&c.handle);
        if (clientUp_) ZelWebsocketClientDestruct(&client_);
    }

    std::string Uri(const std::string &path) const { return "ws://127.0.0.1:" + std::to_string(peer_.port()) + path; }

    // Opens a connection to path and waits (bounded) for its connect callback.
    Connection &Open(const std::string &path, const char *protocol = nullptr)
    {
        Connection &c = connections_.emplace_back();
        ZelHttpRequest request;
        EXPECT_NE(ZelHttpRequestConstruct(&request, Uri(path).c_str(), "GET", ZelAllocatorGetDefault()), nullptr);
        if (protocol != nullptr) {
            EXPECT_NE(ZelHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", protocol), nullptr);
        }
        c.live = ZelWebsocketConnectionConstruct(&c.handle, &client_, &request, Recorder::Connect, Recorder::Data,
                                                 Recorder::Close, &c.rec) != nullptr;
        ZelHttpRequestDestruct(&request);
        EXPECT_TRUE(c.live) << path;
        if (c.live) {
            EXPECT_TRUE(c.rec.Wait([&] { return c.rec.connected; })) << "no connect callback for " << path;
        }
        return c;
    }
    // Opens a connection that the server accepts and reads the server's report of its handshake.
    Connection &Establish(const std::string &path)
    {
        Connection &c = Open(path);
        std::lock_guard<std::mutex> lock(c.rec.mutex);
        EXPECT_TRUE(c.rec.connectSuccess) << path;
        Await("SUBPROTOCOL ");
        return c;
    }

    // Reads the peer's report lines up to the first that starts with prefix and gives the rest of
    // that line; empty, and a failure, when none came in time. Lines passed over go to skipped.
    std::string Await(const std::string &prefix, std::vector<std::string> *skipped = nullptr)
    {
        const auto line = peer_.ReadUntil(prefix, kPeerPatience, skipped);
        if (line) return line->substr(prefix.size());
        ADD_FAILURE() << "the peer did not report \"" << prefix << "\" in time";
        return {};
    }

    static bool SendMessage(Connection &c, const std::string &bytes, bool text, bool final = true)
    {
        return ZelWebsocketConnectionSend(&c.handle, bytes.data(), bytes.size(), text, final);
    }
    // Waits (bounded) for the connection's next whole message.
    static Recorder::Message NextMessage(Connection &c, std::size_t index)
    {
        if (!c.rec.Wait([&] { return c.rec.messages.size() > index; })) {
            ADD_FAILURE() << "message " << index << " did not arrive";
            return {};
        }
        std::lock_guard<std::mutex> lock(c.rec.mutex);
        return c.rec.messages[index];
    }
    // Waits (bounded) for the connection to be closed and its inner connection gone.
    static bool WaitClosed(Connection &c)
    {
        return zeltest::WaitUntil([&] {
            return ZelWebsocketConnectionGetState_(&c.handle) == ZEL_WEBSOCKETSTATE_Closed &&
                   ZelWebsocketConnectionGetTransportConnection(&c.handle) == nullptr;
        });
    }

    zeltest::PeerProcess peer_{ZEL_WS_PEER_SCRIPT};
    zeltest::TcpTestBed bed_;
    ZelWebsocketClient client_{};
    bool clientUp_ = false;
    std::list<Connection> connections_; // every connection of the test, released at its end
};

TEST_F(ThreadsWebsocketAgainstPython, UpgradeHeadersReachTheServerAndItsAcceptIsChecked)
{
    Connection &c = Open("/echo?room=1", "xmpp");
    ASSERT_TRUE(c.live);
    EXPECT_EQ(Await("PATH "), "/echo?room=1");
    std::vector<std::string> headers;
    Await("HEADERS END", &headers);
    const std::string port = std::to_string(peer_.port());
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers[0], "HEADER Host: 127.0.0.1:" + port);
    EXPECT_EQ(headers[1], "HEADER Sec-WebSocket-Protocol: xmpp");
    EXPECT_EQ(headers[2], "HEADER Upgrade: websocket");
    EXPECT_EQ(headers[3], "HEADER Connection: Upgrade");
    ASSERT_EQ(headers[4].rfind("HEADER Sec-Websocket-Key: ", 0), 0u) << headers[4];
    const std::string key = headers[4].substr(std::string("HEADER Sec-Websocket-Key: ").size());
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(headers[5], "HEADER Sec-Websocket-Version: 13");

    // The server's accept answers our key; our client took it and handed the response over.
    const std::string accept = Await("ACCEPT ");
    EXPECT_EQ(accept, ReferenceAccept(key));
    EXPECT_EQ(Await("SUBPROTOCOL "), "xmpp");
    {
        std::lock_guard<std::mutex> lock(c.rec.mutex);
        EXPECT_TRUE(c.rec.connectSuccess);
        EXPECT_EQ(c.rec.connectStatus, 101);
        EXPECT_EQ(c.rec.accept, accept);
        EXPECT_EQ(c.rec.upgrade, "websocket");
        EXPECT_EQ(c.rec.connection, "Upgrade");
        EXPECT_EQ(c.rec.protocol, "xmpp");
    }
    EXPECT_EQ(ZelWebsocketConnectionGetState_(&c.handle), ZEL_WEBSOCKETSTATE_Open);

    // An xmpp stanza comes back as the text it was.
    const std::string stanza = "<presence xmlns='jabber:client'/>";
    ASSERT_TRUE(SendMessage(c, stanza, true));
    const Recorder::Message echoed = NextMessage(c, 0);
    EXPECT_TRUE(echoed.text);
    EXPECT_EQ(echoed.bytes, stanza);
}

TEST_F(ThreadsWebsocketAgainstPython, HandshakeRefusedByTheServerReachesTheConnectCallback)
{
    Connection &c = Open("/missing");
    ASSERT_TRUE(c.live);
    std::lock_guard<std::mutex> lock(c.rec.mutex);
    EXPECT_FALSE(c.rec.connectSuccess);
    EXPECT_EQ(c.rec.connectStatus, 404);
    EXPECT_EQ(c.rec.body, "no such path\n");
}

TEST_F(ThreadsWebsocketAgainstPython, MessagesOfEveryLengthFormAreEchoed)
{
    struct Case {
        std::size_t length;
        bool text;
        const char *form;
    };
    const Case cases[] = {
        {0, true, "7-bit"},      {100, true, "7-bit"},   {125, false, "7-bit"}, {126, true, "16-bit"},
        {300, false, "16-bit"},  {65535, true, "16-bit"}, {65536, false, "64-bit"}, {70000, true, "64-bit"},
        {70000, false, "64-bit"},
    };
    Connection &c = Establish("/echo");
    ASSERT_TRUE(c.rec.connectSuccess);
    std::size_t index = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.length) + (k.text ? " text " : " binary ") + k.form);
        const std::string bytes = k.text ? Text(k.length) : Pattern(k.length);
        ASSERT_TRUE(SendMessage(c, bytes, k.text));
        // The server read one final, masked frame of that opcode and length.
        EXPECT_EQ(Await("FRAME "), std::to_string(k.text ? 1 : 2) + " 1 " + std::to_string(k.length));
        EXPECT_EQ(Await("MESSAGE "), std::string(k.text ? "text " : "binary ") + std::to_string(k.length));
        const Recorder::Message echoed = NextMessage(c, index++);
        EXPECT_EQ(echoed.text, k.text);
        EXPECT_EQ(echoed.bytes, bytes);
        for (bool partText : echoed.partTexts) EXPECT_EQ(partText, k.text);
    }
}

TEST_F(ThreadsWebsocketAgainstPython, FragmentedMessagesTravelBothWays)
{
    Connection &c = Establish("/fragments");
    ASSERT_TRUE(c.rec.connectSuccess);

    // From the server: a text message in three fragments, a binary one in two.
    const Recorder::Message text = NextMessage(c, 0);
    EXPECT_TRUE(text.text);
    EXPECT_EQ(text.bytes, std::string(100 + 300 + 70000, 't'));
    EXPECT_GE(text.partTexts.size(), 3u);
    for (bool partText : text.partTexts) EXPECT_TRUE(partText); // continuations keep the message's type
    const Recorder::Message binary = NextMessage(c, 1);
    EXPECT_FALSE(binary.text);
    EXPECT_EQ(binary.bytes, Pattern(3) + Pattern(200));
    EXPECT_GE(binary.partTexts.size(), 2u);
    for (bool partText : binary.partTexts) EXPECT_FALSE(partText);

    // From us: the first fragment carries the opcode, the rest are continuations, the last is final.
    struct Case {
        bool text;
        std::vector<std::string> fragments;
        std::vector<std::string> frames; // as the server read them
    };
    const Case cases[] = {
        {true, {"ab", Text(400), Text(70000)}, {"1 0 2", "0 0 400", "0 1 70000"}},
        {false, {Pattern(126), std::string(), Pattern(5)}, {"2 0 126", "0 0 0", "0 1 5"}},
    };
    std::size_t index = 2;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text ? "text" : "binary");
        std::string whole;
        for (std::size_t i = 0; i < k.fragments.size(); ++i) {
            ASSERT_TRUE(SendMessage(c, k.fragments[i], k.text, i + 1 == k.fragments.size()));
            whole += k.fragments[i];
        }
        for (const std::string &frame : k.frames) EXPECT_EQ(Await("FRAME "), frame);
        EXPECT_EQ(Await("MESSAGE "), std::string(k.text ? "text " : "binary ") + std::to_string(whole.size()));
        const Recorder::Message echoed = NextMessage(c, index++);
        EXPECT_EQ(echoed.text, k.text);
        EXPECT_EQ(echoed.bytes, whole);
    }
}

TEST_F(ThreadsWebsocketAgainstPython, PingsAreAnsweredBothWays)
{
    // The server pings as soon as the connection is open and waits for our pong.
    Connection &c = Establish("/ping");
    ASSERT_TRUE(c.rec.connectSuccess);
    EXPECT_EQ(Await("FRAME "), "10 1 11");
    EXPECT_EQ(Await("PONG-"), "RECEIVED server-ping");

    // Our ping: the server reads it and answers; the pong is not data for our user.
    {
        auto *impl = static_cast<ZelWebsocketConnectionImpl *>(ZelSharedPtrGet(&c.handle));
        ZelMutexLock(&impl->mutex);
        EXPECT_TRUE(ZelWebsocketConnectionSendFrame_(impl, "client-ping", 11, ZEL_WEBSOCKET_OPCODE_Ping, true));
        ZelMutexUnlock(&impl->mutex);
    }
    EXPECT_EQ(Await("FRAME "), "9 1 11");
    EXPECT_EQ(Await("PONG-"), "SENT client-ping");

    // The connection carries on: the next data is the echo, nothing before it.
    ASSERT_TRUE(SendMessage(c, "after the pings", true));
    EXPECT_EQ(NextMessage(c, 0).bytes, "after the pings");
    std::lock_guard<std::mutex> lock(c.rec.mutex);
    EXPECT_EQ(c.rec.messages.size(), 1u);
    EXPECT_TRUE(c.rec.closes.empty());
}

TEST_F(ThreadsWebsocketAgainstPython, OurCloseReachesTheServerWithCodeAndReason)
{
    // 200 two-byte characters: the reason is cut to what a control frame holds, between characters
    // (the server fails a close whose reason is not UTF-8).
    std::string longReason;
    for (int i = 0; i < 200; ++i) longReason += "\xc3\xa9";
    struct Case {
        ZelUint16 status;
        const char *reason;
        std::string reported;
    };
    const Case cases[] = {
        {4000, "client done", "4000 client done"},
        {1000, nullptr, "1000 "},
        {4001, longReason.c_str(), "4001 " + longReason.substr(0, 122)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reported);
        Connection &c = Establish("/echo");
        ASSERT_TRUE(c.rec.connectSuccess);
        EXPECT_TRUE(ZelWebsocketConnectionClose(&c.handle, k.status, k.reason));
        EXPECT_EQ(ZelWebsocketConnectionGetState_(&c.handle), ZEL_WEBSOCKETSTATE_Closed);
        EXPECT_EQ(Await("FRAME "), "8 1 " + std::to_string(k.reported.size() - 3));
        EXPECT_EQ(Await("CLOSED "), k.reported);
        EXPECT_FALSE(SendMessage(c, "too late", true));
        std::lock_guard<std::mutex> lock(c.rec.mutex);
        EXPECT_TRUE(c.rec.closes.empty()); // our own close is not reported back to us
    }
}

// The server keeps sending while we close from the test's thread: the inner connection's data is
// being delivered on the engine's thread at that moment, waiting for the connection's lock.
TEST_F(ThreadsWebsocketAgainstPython, CloseWhileTheServerFloodsUsReturns)
{
    Connection &c = Establish("/flood");
    ASSERT_TRUE(c.rec.connectSuccess);
    ASSERT_TRUE(c.rec.Wait([&] { return c.rec.messages.size() >= 50; }));
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    ZelBool closed = false;
    std::thread closer([&] {
        closed = ZelWebsocketConnectionClose(&c.handle, 1000, "enough");
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kPeerPatience, [&] { return returned; })) {
            // A close stuck on the connection's lock would hang everything after it.
            std::fprintf(stderr, "ZelWebsocketConnectionClose did not return while data arrived\n");
            std::abort();
        }
    }
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(Await("CLOSED "), "1000 enough");
    std::lock_guard<std::mutex> lock(c.rec.mutex);
    for (std::size_t i = 0; i < c.rec.messages.size(); ++i) EXPECT_EQ(c.rec.messages[i].bytes, "flood " + std::to_string(i));
}

TEST_F(ThreadsWebsocketAgainstPython, ServerCloseReachesOurCallbackAndIsEchoed)
{
    Connection &c = Establish("/close");
    ASSERT_TRUE(c.rec.connectSuccess);
    ASSERT_TRUE(c.rec.Wait([&] { return !c.rec.closes.empty(); }));
    {
        std::lock_guard<std::mutex> lock(c.rec.mutex);
        EXPECT_EQ(c.rec.closes, std::vector<std::string>{"4321 server closing"});
    }
    // Our reply carried the server's code and reason back.
    EXPECT_EQ(Await("CLOSED "), "4321 server closing");
    EXPECT_TRUE(WaitClosed(c));
    EXPECT_FALSE(SendMessage(c, "too late", true));
}

TEST_F(ThreadsWebsocketAgainstPython, MalformedFramesFromTheServerFailTheConnectionWith1002)
{
    struct Case {
        const char *path;
        const char *reason;
    };
    const Case cases[] = {
        {"/bad-long-ping", "Control frame too long"},
        {"/bad-fragmented-ping", "Fragmented control frame"},
        {"/bad-opcode", "Unknown opcode"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        Connection &c = Establish(k.path);
        ASSERT_TRUE(c.rec.connectSuccess);
        ASSERT_TRUE(c.rec.Wait([&] { return !c.rec.closes.empty(); }));
        {
            std::lock_guard<std::mutex> lock(c.rec.mutex);
            EXPECT_EQ(c.rec.closes, std::vector<std::string>{std::string("1002 ") + k.reason});
        }
        EXPECT_EQ(Await("CLOSED "), std::string("1002 ") + k.reason);
        EXPECT_TRUE(WaitClosed(c));
        std::lock_guard<std::mutex> lock(c.rec.mutex);
        EXPECT_TRUE(c.rec.messages.empty());
        EXPECT_EQ(c.rec.closes.size(), 1u);
    }
}

} // namespace
