// The websocket transport over the real TCP transport against a real websocket server
// (python3-websockets), used the way the XMPP stack uses it: found in a transport manager under
// "WS", a socket on a default local address, a connection to a "ws" URI with the "xmpp"
// sub-protocol, framed XMPP stanzas sent as text messages and echoed back whole, then closing from
// either side.
#include <gtest/gtest.h>
#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTcpTestBed.h"
#include "Web/ZelWeb.h"
#include "Web/ZelWsTransport.h"
#include "common/ZelTestSync.h"
#include "common/ZelRequirePeer.h"

namespace {

// ReportsUntil gives the peer this long to print a matching line. Running out is recorded as a
// test failure, so a silent peer cannot hang the run.
constexpr auto kReport = std::chrono::seconds(10);

// The transport's user; receiver calls come from the TCP engine thread.
struct User {
    // A receiver is itself a pointer to a plug-in table, so the hook pairs that pointer with its
    // owner. Only the receiver's address reaches the transport, and From turns it back into the
    // User.
    struct Hook {
        ZelTransportReceiver receiver; // first: the hook's address is the receiver
        User *user;
    };
    ZelTransportReceiverPlugIn table{};
    // Both members point into this User, so the object must stay where it was built for as long as
    // a socket holds its receiver.
    Hook hook{&table, this};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;   // "connect ok 0", "closed 0"
    std::vector<std::string> messages; // whole messages, parts joined
    std::string partial;
    int parts = 0;

    static User *From(ZelTransportReceiver *r) { return reinterpret_cast<Hook *>(r)->user; }

    // The lambdas capture nothing, which lets them convert to the plain function pointers of the
    // table; they find their User through From instead. Slots not filled here stay null from the
    // table's value initialization.
    User()
    {
        table.ConnectComplete = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success,
                                   ZelSocketStatus status) {
            From(r)->Event(std::string("connect ") + (success ? "ok " : "failed ") +
                           std::to_string(static_cast<int>(status)));
        };
        table.ConnectionClosed = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus status) {
            From(r)->Event("closed " + std::to_string(static_cast<int>(status)));
        };
        table.ProcessData = [](ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes,
                               ZelUint length, ZelBool complete, const ZelSocketPacketInfo *) {
            User *u = From(r);
            std::lock_guard<std::mutex> lock(u->mutex);
            u->partial.append(reinterpret_cast<const char *>(bytes), length);
            ++u->parts;
            // Waiters are woken at the end of a message only, because WaitMessages looks at whole
            // messages. Parts "a", "b" and "c" with the flag on "c" become the one message "abc",
            // and partial starts empty for the next.
            if (complete) {
                u->messages.push_back(u->partial);
                u->partial.clear();
                u->changed.notify_all();
            }
        };
    }
    void Event(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    // Waits for a total of n events since the User was built, not n new ones, so an event that
    // came before the call still counts. Returns false on timeout. The lock is released on return,
    // so callers lock again before they read events.
    bool WaitEvents(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, zeltest::kPatience, [&] { return events.size() >= n; });
    }
    bool WaitMessages(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, zeltest::kPatience, [&] { return messages.size() >= n; });
    }
    ZelTransportReceiver *receiver() { return &hook.receiver; }
};

// Each test gets its own fixture object and with it its own peer process, TCP engine and websocket
// transport. SetUp builds from the inside out, Connect adds a socket and a connection, and
// TearDown takes down whatever exists in the opposite direction.
class ThreadsWsTransportAgainstPython : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelWebInitialize()); }
    static void TearDownTestSuite() { ZelWebUninitialize(); }

    void SetUp() override
    {
        // Port 0 means no peer is running. The Python module is looked for first, so that a
        // missing module is told apart from a peer that failed to start for another reason.
        if (peer_.port() == 0)
            ZEL_REQUIRE_PEER(zeltest::PythonHasModule("websockets"),
                             "the websockets module of /usr/bin/python3 (Debian package python3-websockets)");
        ASSERT_GT(peer_.port(), 0) << "the websocket peer did not start";
        ASSERT_TRUE(bed_.Start());
        // No default local address, "xmpp" as the sub-protocol and text frames. The addresses made
        // in Connect set none of these themselves and so inherit them.
        wsUp_ = ZelWsTransportConstruct(&ws_, bed_.transport(), nullptr, "xmpp", true, ZelAllocatorGetDefault()) !=
                nullptr;
        ASSERT_TRUE(wsUp_);
        ASSERT_NE(ZelTransportManagerConstruct(&manager_, ZelAllocatorGetDefault()), nullptr);
        managerUp_ = true;
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager_, bed_.transport()));
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager_, ZelWsTransportGetTransport(&ws_)));
    }
    void TearDown() override
    {
        // The connection goes before its socket, and the socket before the transport, which must
        // have no sockets left when it is destructed. The null checks and flags matter because
        // TearDown also runs after SetUp or Connect stopped halfway.
        if (connection_ != nullptr) socket_->plugIn->DestroyConnection(socket_, connection_);
        if (socket_ != nullptr) {
            socket_->plugIn->Stop(socket_);
            ZelTransport *t = ZelWsTransportGetTransport(&ws_);
            t->plugIn->DestroySocket(t, socket_);
        }
        if (managerUp_) ZelTransportManagerDestruct(&manager_);
        if (wsUp_) ZelWsTransportDestruct(&ws_);
    }

    // Connects through the transport the manager knows as "WS" to path on the peer, and waits for
    // the handshake's outcome.
    void Connect(const std::string &path, const char *outcome = "connect ok 0")
    {
        // The ASSERT macros return from this function only, so tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop when connecting fails.
        ZelTransport *t = ZelTransportManagerGetTransport(&manager_, "WS");
        ASSERT_EQ(t, ZelWsTransportGetTransport(&ws_));
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
        socket_ = t->plugIn->CreateSocket(t, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket_, nullptr);
        // The receiver has to be in place before the connection is created, or the handshake's
        // outcome would have nobody to go to.
        ASSERT_TRUE(ZelTransportSocketStart(socket_, user_.receiver(), nullptr));

        const std::string uri = "ws://127.0.0.1:" + std::to_string(peer_.port()) + path;
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, t, uri.data(), uri.size()), nullptr);
        ZelInt completed = -1;
        connection_ = socket_->plugIn->CreateConnection(socket_, &remote, nullptr, &completed, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection_, nullptr);
        // Pending is the normal answer even for a handshake that will fail: the outcome arrives
        // later as an event, from another thread.
        EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Pending);
        ASSERT_TRUE(user_.WaitEvents(1));
        std::lock_guard<std::mutex> lock(user_.mutex);
        ASSERT_EQ(user_.events[0], outcome);
    }

    // The peer's report lines up to and including the first that starts with prefix.
    std::vector<std::string> ReportsUntil(const std::string &prefix)
    {
        std::vector<std::string> lines;
        const auto line = peer_.ReadUntil(prefix, kReport, &lines);
        if (!line) {
            ADD_FAILURE() << "no report starting with " << prefix;
            return lines;
        }
        // ReadUntil puts the lines before the match into the vector and returns the match itself,
        // so it is appended here. Callers can then take back() as the matching line.
        lines.push_back(*line);
        return lines;
    }

    static bool Has(const std::vector<std::string> &lines, const std::string &line)
    {
        for (const auto &l : lines)
            if (l == line) return true;
        return false;
    }

    zeltest::PeerProcess peer_{ZEL_WS_PEER_SCRIPT};
    zeltest::TcpTestBed bed_;
    ZelWsTransport ws_{};
    bool wsUp_ = false;
    ZelTransportManager manager_{};
    bool managerUp_ = false;
    User user_;
    ZelTransportSocket *socket_ = nullptr;
    ZelTransportConnection *connection_ = nullptr;
};

TEST_F(ThreadsWsTransportAgainstPython, AnXmppStreamIsOpenedWithItsSubProtocolAndStanzasComeBackWhole)
{
    ASSERT_NO_FATAL_FAILURE(Connect("/xmpp-websocket"));
    // The peer reports the sub-protocol after the path and the headers, so reading up to that line
    // collects everything checked below.
    const auto handshake = ReportsUntil("SUBPROTOCOL ");
    EXPECT_TRUE(Has(handshake, "PATH /xmpp-websocket"));
    EXPECT_TRUE(Has(handshake, "HEADER Sec-WebSocket-Protocol: xmpp"));
    EXPECT_TRUE(Has(handshake, "HEADER Host: 127.0.0.1:" + std::to_string(peer_.port())));
    EXPECT_EQ(handshake.back(), "SUBPROTOCOL xmpp");

    // The framing of XMPP over websockets: one stanza per text message.
    const std::string open =
        "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"example.com\" version=\"1.0\"/>";
    ASSERT_TRUE(connection_->plugIn->Send(connection_, open.data(), static_cast<ZelUint>(open.size())));
    EXPECT_EQ(ReportsUntil("MESSAGE ").back(), "MESSAGE text " + std::to_string(open.size()));

    // A stanza handed over in three pieces leaves as one message of three fragments.
    const std::string pieces[] = {"<message to=\"juliet@example.com\">", "<body>", "wherefore</body></message>"};
    iovec iov[3];
    std::string whole;
    for (int i = 0; i < 3; ++i) {
        iov[i] = {const_cast<char *>(pieces[i].data()), pieces[i].size()};
        whole += pieces[i];
    }
    ASSERT_TRUE(connection_->plugIn->SendMsg(connection_, iov, 3));
    const auto fragments = ReportsUntil("MESSAGE ");
    // The fields are opcode, final flag and length. The pieces hold 33, 6 and 26 bytes: the first
    // frame is text (1) and not final, the others are continuations (0), and only the last is
    // final. The message adds up to 65 bytes.
    EXPECT_TRUE(Has(fragments, "FRAME 1 0 " + std::to_string(pieces[0].size())));
    EXPECT_TRUE(Has(fragments, "FRAME 0 0 " + std::to_string(pieces[1].size())));
    EXPECT_TRUE(Has(fragments, "FRAME 0 1 " + std::to_string(pieces[2].size())));
    EXPECT_EQ(fragments.back(), "MESSAGE text " + std::to_string(whole.size()));

    // A stanza past 64 KiB takes the 64-bit length form both ways.
    std::string big = "<message><body>";
    // With 15 bytes before and 17 after, the stanza is 70032 bytes long, more than the 65535 that
    // a 16-bit length can hold.
    big.append(70000, 'x');
    big += "</body></message>";
    ASSERT_TRUE(connection_->plugIn->Send(connection_, big.data(), static_cast<ZelUint>(big.size())));
    EXPECT_EQ(ReportsUntil("MESSAGE ").back(), "MESSAGE text " + std::to_string(big.size()));

    ASSERT_TRUE(user_.WaitMessages(3));
    std::lock_guard<std::mutex> lock(user_.mutex);
    // The peer's echoes are compared here in sending order; an empty partial shows that no stray
    // part followed the last complete message.
    EXPECT_EQ(user_.messages, (std::vector<std::string>{open, whole, big}));
    EXPECT_EQ(user_.partial, "");
}

TEST_F(ThreadsWsTransportAgainstPython, DestroyingTheConnectionClosesTheStreamWithNormalClosure)
{
    ASSERT_NO_FATAL_FAILURE(Connect("/xmpp-websocket"));
    ReportsUntil("SUBPROTOCOL ");
    socket_->plugIn->DestroyConnection(socket_, connection_);
    // Cleared so that TearDown does not destroy the connection a second time.
    connection_ = nullptr;
    // rfind with position 0 tests for a prefix, so whatever follows the status 1000 in the report
    // is ignored.
    EXPECT_EQ(ReportsUntil("CLOSED ").back().rfind("CLOSED 1000", 0), 0u);
    std::lock_guard<std::mutex> lock(user_.mutex);
    EXPECT_EQ(user_.events, std::vector<std::string>{"connect ok 0"}); // no call after the destruction
}

TEST_F(ThreadsWsTransportAgainstPython, TheServersCloseReachesTheReceiverOnce)
{
    // On this path the server accepts the upgrade and then closes by itself, so the second event
    // comes without any action on this side.
    ASSERT_NO_FATAL_FAILURE(Connect("/close"));
    ASSERT_TRUE(user_.WaitEvents(2));
    std::lock_guard<std::mutex> lock(user_.mutex);
    EXPECT_EQ(user_.events, (std::vector<std::string>{"connect ok 0", "closed 0"}));
}

TEST_F(ThreadsWsTransportAgainstPython, ARefusedUpgradeReachesTheReceiverWithItsHttpStatus)
{
    // The HTTP status of the refusal is handed on as the connect status. The connection object
    // still exists afterwards and TearDown destroys it like an open one.
    ASSERT_NO_FATAL_FAILURE(Connect("/missing", "connect failed 404"));
    ASSERT_EQ(connection_->plugIn->Send(connection_, "x", 1), false); // nothing goes out on a failed stream
}

} // namespace
