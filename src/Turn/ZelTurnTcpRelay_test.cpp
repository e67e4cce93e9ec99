// TCP relay connections against coturn on loopback, with a Python TCP peer that echoes what it
// is sent and, asked on its standard input, connects to the relayed address itself: a connection
// made before the allocation exists is connected once it does and carries bytes that look like
// framing as they are; a peer's connection to the relayed address arrives as a new connection
// whose bytes go both ways; a rejected one is ended; and a connection on a UDP allocation, or a
// send before the connection is bound, is refused.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Turn/ZelTurnClient.h"
#include "Turn/ZelTurnTransport.h"
#include "common/ZelCoturn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"

namespace {

// Goes first in the tests that start coturn, ahead of any process or allocation. The refusal test
// at the end does without it, because it never talks to a server.
#define REQUIRE_TCP_RELAY_PEERS()                                                                                       \
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver") && zeltest::PythonHasModule(""), "turnserver (coturn) and python3")

// Echoes every connection made to it; a line "host port hex" on its input makes it connect there,
// send the bytes and print "GOT <hex>" with the first answer.
constexpr const char *kTcpPeer = R"(
import socket, sys, threading
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(8)
print('PORT %d' % srv.getsockname()[1], flush=True)
def echo(c):
    while True:
        d = c.recv(65536)
        if not d:
            break
        c.sendall(d)
    c.close()
def serve():
    while True:
        c, _ = srv.accept()
        threading.Thread(target=echo, args=(c,), daemon=True).start()
threading.Thread(target=serve, daemon=True).start()
for line in sys.stdin:
    host, port, data = line.split()
    try:
        c = socket.create_connection((host, int(port)), timeout=20)
        c.sendall(bytes.fromhex(data))
        got = c.recv(65536)
        print('GOT ' + got.hex(), flush=True)
        c.close()
    except Exception as e:
        print('FAILED %s' % e, flush=True)
)";

// Gives two lowercase digits per byte, so "ping" becomes "70696e67". The peer script reads this
// form with bytes.fromhex and writes it with hex(), and the recorded events use it so that zero
// and unprintable bytes can be compared as text.
std::string HexText(const std::string &bytes)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable keeps bytes from 0x80 up from becoming negative indexes. The
    // braces matter too: they build a string of two characters, where parentheses would mean a
    // repeat count and a fill character. 0x6e gives digits[6] and digits[14], "6e".
    for (unsigned char b : bytes) out += std::string{digits[b >> 4], digits[b & 15]};
    return out;
}

// What a TCP allocation's listener heard; accepted connections are kept (or not, when told to reject).
// Permission results are kept apart from the other events: they are what a test waits on before a
// peer may connect to the relayed address, since the server refuses a peer that has none yet.
struct RelayHeard {
    // Must stay the first member: the callbacks get a pointer to this table, and Of() casts that
    // same address back to the RelayHeard around it.
    ZelTurnAllocationListenerPlugIn table{};
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<ZelTurnConnection> accepted;
    std::vector<std::string> permissions;
    // This flag and echoBack are read in the callbacks without the mutex, so a test sets them
    // before Allocate() starts the allocation.
    bool reject = false;
    bool echoBack = false;
    // Counts the entries in events, while permitted counts those in permissions. A permission
    // result may come before or after StartComplete, so counting the two together would make the
    // numbers passed to WaitFor unpredictable.
    zeltest::Counter calls;
    zeltest::Counter permitted;

    RelayHeard()
    {
        // The null slots are events these tests don't record. The UDP test fills in the channel
        // handlers itself.
        ZelTurnAllocationListenerPlugInConstruct(&table, StartComplete, nullptr, Closed, PermissionCreated, nullptr, nullptr, nullptr,
                                                 NewConnection, ConnectComplete, ConnectionClosed, DataReceived);
    }
    // The owner's handles go before the allocation and its timers.
    void ReleaseAccepted()
    {
        // Clearing the vector alone would not release the handles, as they were made with
        // ZelTurnConnectionConstructCopy and need the matching destruct. Clearing afterwards makes
        // a second call harmless.
        std::lock_guard<std::mutex> lock(mutex);
        for (ZelTurnConnection &c : accepted) ZelTurnConnectionDestruct(&c);
        accepted.clear();
    }
    static RelayHeard *Of(ZelTurnAllocationListenerPlugIn *l) { return reinterpret_cast<RelayHeard *>(l); }
    // Stores the event first and counts it second, so a test that gets past calls.WaitFor(n) finds
    // at least n entries in events. The lock is dropped before counting, so a woken test does not
    // run straight into a held mutex.
    void Add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        calls.Add();
    }
    // Returns a copy made under the lock, because callbacks may append from another thread while
    // the test compares.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    static void StartComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelBool success, ZelInt status)
    {
        Of(l)->Add("StartComplete(" + std::string(success ? "true" : "false") + ", " + std::to_string(status) + ")");
    }
    static void Closed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelInt status)
    {
        Of(l)->Add("Closed(" + std::to_string(status) + ")");
    }
    static void PermissionCreated(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelVector_ZelIpAddress *addresses,
                                  ZelBool success)
    {
        RelayHeard *self = Of(l);
        std::string text = "PermissionCreated(";
        for (ZelSizeT i = 0; addresses->begin + i < addresses->end; ++i) {
            char ip[64];
            ZelIpAddressAsStr(&addresses->begin[i], ip, sizeof ip);
            text += ip + std::string(", ");
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->permissions.push_back(text + (success ? "true" : "false") + ")");
        }
        self->permitted.Add();
    }
    std::vector<std::string> Permissions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return permissions;
    }
    // The return value is the verdict: null turns the peer's connection away, anything else
    // accepts it. An accepted connection is kept as a copy of the handle, which lets a test query
    // it after this callback has returned.
    static void *NewConnection(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *connection)
    {
        RelayHeard *self = Of(l);
        EXPECT_EQ(ZelTurnConnectionGetState(connection), ZEL_TURNCONNECTIONSTATE_Connected);
        if (self->reject) {
            self->Add("NewConnection(rejected)");
            return nullptr;
        }
        {
            // The handle is stored before the event is counted, so a test that has waited for
            // "NewConnection" can rely on accepted being filled. The block ends before Add(),
            // which locks the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->accepted.emplace_back();
            ZelTurnConnectionConstructCopy(&self->accepted.back(), connection);
        }
        self->Add("NewConnection");
        return self;
    }
    static void ConnectComplete(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *connection,
                                ZelBool success, ZelInt status)
    {
        // Takes the user data to be a C string, as the test that connects passes a char array.
        // Null is written as "?", since building a std::string from a null pointer is undefined.
        const char *name = static_cast<const char *>(ZelTurnConnectionGetUserData(connection));
        Of(l)->Add("ConnectComplete(" + std::string(name != nullptr ? name : "?") + ", " + (success ? "true" : "false") + ", " +
                   std::to_string(status) + ")");
    }
    static void ConnectionClosed(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, ZelTurnConnection *, ZelInt status)
    {
        Of(l)->Add("ConnectionClosed(" + std::to_string(status) + ")");
    }
    static void DataReceived(ZelTurnAllocationListenerPlugIn *l, ZelTurnAllocation *, const ZelUint8 *data, ZelUint length,
                             ZelTurnConnection *connection)
    {
        // Built with an explicit length, so zero bytes in the data survive instead of ending the
        // string.
        const std::string bytes(reinterpret_cast<const char *>(data), length);
        // The answer goes out before the event is recorded: once a test has counted the Data
        // event, the send has already been accepted.
        if (Of(l)->echoBack) {
            const std::string answer = "pong:" + bytes;
            const ZelGatherBuffer b = {answer.data(), ZelUint(answer.size())};
            EXPECT_TRUE(ZelTurnConnectionSendMsg(connection, &b, 1));
        }
        Of(l)->Add("Data(" + HexText(bytes) + ")");
    }
};

// A TCP transport on one socket engine, a timer loop, one client over a TCP control connection.
class TurnTcpRelayTest : public ::testing::Test {
protected:
    // Builds from the bottom up: engine, the thread object for it, transport, timers, then the
    // socket the client uses. A failed ASSERT leaves the rest unbuilt and TearDown still runs,
    // which is why the pointers start null and the loop has a flag.
    void SetUp() override
    {
        ASSERT_TRUE(ZelTurnInitialize());
        heap_ = ZelAllocatorGetDefault();
        ASSERT_NE(ZelSocketEngineConstruct(&engine_, heap_), nullptr);
        engineThread_ = std::make_unique<zeltest::EngineThread>(&engine_);
        ZelSocketEngine *engines[] = {&engine_};
        ASSERT_NE(ZelTcpTransportConstruct(&tcp_, engines, 1, heap_), nullptr);
        transport_ = ZelTcpTransportGetTransport(&tcp_);
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "TurnTcpTimers", 0, 1, heap_), nullptr);
        // A plain struct cannot show whether it was constructed, so this flag tells TearDown that
        // the timer loop has to be destructed.
        haveLoop_ = true;
        // No local port: the control and data connections each get their own.
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, transport_), nullptr);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        socket_ = transport_->plugIn->CreateSocket(transport_, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket_, nullptr) << status;
    }
    // Takes things down in the reverse order of their use: accepted handles before their
    // allocation, the allocation before its client and destination, these before the socket and
    // the timer loop they were given, and the engine's thread object before the transport and the
    // engine.
    void TearDown() override
    {
        heard_.ReleaseAccepted();
        // Stays false in the tests that never call Allocate() and build their own objects, so the
        // client, destination and allocation members are left alone there.
        if (built_) {
            ZelTurnAllocationStopNow(&allocation_);
            ZelTurnAllocationDestruct(&allocation_);
            ZelTurnClientStop(&client_);
            ZelTurnClientDestruct(&client_);
            ZelTurnDestinationDestruct(&destination_);
        }
        if (socket_ != nullptr) transport_->plugIn->DestroySocket(transport_, socket_);
        if (haveLoop_) ZelTimerLoopDestruct(&loop_);
        engineThread_.reset();
        if (transport_ != nullptr) ZelTcpTransportDestruct(&tcp_);
        ZelSocketEngineDestruct(&engine_);
        ZelTurnUninitialize();
    }

    // A client and a started TCP allocation (protocol 6) towards the server, permitting loopback peers.
    void Allocate(const zeltest::Coturn &coturn, RelayHeard *heard, ZelUint8 protocol = 6, bool start = true)
    {
        // Takes the fixture's socket and timer manager, so the client has to be gone before
        // TearDown destroys either of them.
        ASSERT_NE(ZelTurnClientConstruct(&client_, transport_, socket_, ZelTimerLoopGetTimerManager(&loop_), nullptr, heap_), nullptr);
        ZelSocketStatus status;
        ASSERT_TRUE(ZelTurnClientStart(&client_, &status));
        ZelSocketAddress server;
        ASSERT_NE(ZelSocketAddressConstructFromString(&server, coturn.Address().c_str()), nullptr);
        ZelTransportAddress address;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&address, transport_, &server), nullptr);
        ASSERT_NE(ZelTurnDestinationConstruct(&destination_, &address, heap_), nullptr);
        ZelTransportAddressDestruct(&address);
        ASSERT_NE(ZelTurnAllocationConstruct(&allocation_, &client_, 1, protocol, false, nullptr, &destination_, &heard->table), nullptr);
        // Set as soon as the last of the three objects exists and before the next ASSERT, so a
        // failure in a later step still gets all three destructed.
        built_ = true;
        // Credentials and permissions are both in place before the start, so the allocation has
        // them from its first request on.
        ASSERT_TRUE(UpdateAllocationCredentials(&destination_, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
        ZelVector_ZelIpAddress peers;
        ZelVector_ZelIpAddressConstruct(&peers, heap_);
        ZelIpAddress loopback;
        ASSERT_NE(ZelIpAddressConstructFromString(&loopback, "127.0.0.1"), nullptr);
        ASSERT_TRUE(ZelVector_ZelIpAddressPushBack(&peers, &loopback));
        // This only hands over the wish for the permission. The outcome arrives later through
        // PermissionCreated, and tests that let a peer connect wait on permitted for it.
        ASSERT_TRUE(ZelTurnAllocationAddPermissions(&allocation_, &peers));
        ZelVector_ZelIpAddressDestruct(&peers);
        // With start false the allocation is constructed but idle. That lets a test create a
        // connection ahead of the allocation, or check a refusal that needs no server exchange.
        if (start) {
            ASSERT_TRUE(ZelTurnAllocationStart(&allocation_, &status));
        }
    }

    RelayHeard heard_; // outlives the allocation, whose server may go first
    ZelAllocator *heap_ = nullptr;
    ZelSocketEngine engine_{};
    std::unique_ptr<zeltest::EngineThread> engineThread_;
    ZelTcpTransport tcp_{};
    ZelTransport *transport_ = nullptr;
    ZelTimerLoop loop_{};
    bool haveLoop_ = false;
    ZelTransportSocket *socket_ = nullptr;
    ZelTurnClient client_{};
    ZelTurnDestination destination_{};
    ZelTurnAllocation allocation_{};
    bool built_ = false;
};

zeltest::PeerProgram TcpPeerProgram()
{
    zeltest::PeerProgram p;
    // The -c option runs the script straight from the string. It binds port 0, so the system picks
    // a free port, and reports it as "PORT <n>" on its first line, before it accepts anything.
    p.argv = {"/usr/bin/python3", "-c", kTcpPeer};
    return p;
}

TEST_F(TurnTcpRelayTest, AConnectionMadeBeforeTheAllocationIsBoundOnceItExistsAndCarriesBytesAsTheyAre)
{
    REQUIRE_TCP_RELAY_PEERS();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    zeltest::PeerProcess peer(TcpPeerProgram());
    ASSERT_NE(peer.port(), 0);
    // Created before the calls whose messages are counted below, so that none of them is missed.
    ZelLogCapture log("all@ZelTurn");
    RelayHeard &heard = heard_;
    Allocate(coturn, &heard, 6, false);
    ZelSocketAddress peerAddress;
    ASSERT_NE(ZelSocketAddressConstructFromString(&peerAddress, ("127.0.0.1:" + std::to_string(peer.port())).c_str()), nullptr);
    // A static array rather than a literal, because the user data is a non-const pointer, and
    // static so that it stays valid for whichever callback reads it.
    static char name[] = "own";
    ZelTurnConnection connection;
    ASSERT_NE(ZelTurnConnectionConstruct(&connection, &allocation_, &peerAddress, name), nullptr);
    EXPECT_EQ(ZelTurnConnectionGetState(&connection), ZEL_TURNCONNECTIONSTATE_Waiting);
    // All ones is the id of a connection that is not bound yet. After the connect has completed,
    // the test checks that the id has changed.
    EXPECT_EQ(ZelTurnConnectionGetId(&connection), 0xFFFFFFFFu);
    const std::string early = "early";
    const ZelGatherBuffer earlyBuffer = {early.data(), ZelUint(early.size())};
    EXPECT_FALSE(ZelTurnConnectionSendMsg(&connection, &earlyBuffer, 1));
    // The refused send is logged with the numeric state: Waiting, checked just above, is printed
    // as 0.
    EXPECT_EQ(log.Count("Not sending data on TURN connection in state 0"), 1u);

    ZelSocketStatus status;
    ASSERT_TRUE(ZelTurnAllocationStart(&allocation_, &status));
    // Two events are due from this one start: the allocation's own completion and then that of the
    // connection that was waiting for it. The comparison below fixes their order as well.
    ASSERT_TRUE(heard.calls.WaitFor(2));
    EXPECT_EQ(heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "ConnectComplete(own, true, 0)"}));
    EXPECT_EQ(ZelTurnConnectionGetState(&connection), ZEL_TURNCONNECTIONSTATE_Connected);
    EXPECT_NE(ZelTurnConnectionGetId(&connection), 0xFFFFFFFFu);

    // Bytes that would read as ChannelData or STUN on a control connection pass unchanged, both ways.
    const std::string bytes[] = {std::string("\x40\x00\x00\x05" "abc", 7), std::string("\x00\x01\x00\x00", 4)};
    // The strings above carry explicit lengths, as their zero bytes would otherwise cut them
    // short. The first is a ChannelData header for channel 0x4000 announcing 5 bytes with only 3
    // following, 4 + 3 = 7 in all, so a framing parser would hold it back. Its literal is split
    // after \x05 because a, b and c are hex digits and would be read into the escape. The second
    // starts like a STUN Binding request.
    for (std::size_t i = 0; i < 2; ++i) {
        const ZelGatherBuffer b = {bytes[i].data(), ZelUint(bytes[i].size())};
        ASSERT_TRUE(ZelTurnConnectionSendMsg(&connection, &b, 1));
        // Two events came before the loop, so the first echo is the third and the second the
        // fourth. Waiting for an echo before the next send also keeps the two messages from
        // running together in the TCP stream.
        ASSERT_TRUE(heard.calls.WaitFor(3 + i));
        EXPECT_EQ(heard.Events().back(), "Data(" + HexText(bytes[i]) + ")");
    }

    // Stopping says nothing and sends no more.
    ASSERT_TRUE(ZelTurnConnectionStop(&connection));
    EXPECT_EQ(ZelTurnConnectionGetState(&connection), ZEL_TURNCONNECTIONSTATE_Stopped);
    const ZelGatherBuffer late = {bytes[0].data(), 1};
    EXPECT_FALSE(ZelTurnConnectionSendMsg(&connection, &late, 1));
    // The test owns this connection, so it ends it here, while the allocation still exists;
    // TearDown only knows the accepted handles.
    ZelTurnConnectionDestruct(&connection);
    // Start, connect and two data events make four. A ConnectionClosed caused by the stop would be
    // a fifth.
    EXPECT_EQ(heard.Events().size(), 4u);
}

TEST_F(TurnTcpRelayTest, APeerConnectingToTheRelayedAddressArrivesAsANewConnection)
{
    REQUIRE_TCP_RELAY_PEERS();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    zeltest::PeerProcess peer(TcpPeerProgram());
    ASSERT_NE(peer.port(), 0);
    RelayHeard &heard = heard_;
    // Makes DataReceived answer with "pong:" and the bytes. Set before the allocation starts, as
    // the callback reads it without a lock.
    heard.echoBack = true;
    Allocate(coturn, &heard);
    ASSERT_TRUE(heard.calls.WaitFor(1));
    ASSERT_EQ(heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    ZelSocketAddress relayed;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&allocation_, &relayed));
    // The start does not wait for the permission, and until it is installed the server refuses the peer.
    ASSERT_TRUE(heard.permitted.WaitFor(1));
    ASSERT_EQ(heard.Permissions(), (std::vector<std::string>{"PermissionCreated(127.0.0.1, true)"}));

    ASSERT_TRUE(peer.Write("127.0.0.1 " + std::to_string(relayed.port) + " " + HexText("ping") + "\n"));
    // Decoded, the answer is "pong:ping", so the line is "GOT 706f6e673a70696e67". It proves both
    // directions: the relay delivered "ping" and carried the reply back.
    EXPECT_EQ(peer.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(zeltest::kPatience)), "GOT " + HexText("pong:ping"));
    // The peer closes once answered: the relay closes the data connection, and the owner hears it.
    ASSERT_TRUE(heard.calls.WaitFor(4));
    EXPECT_EQ(heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "NewConnection", "Data(" + HexText("ping") + ")",
                                                        "ConnectionClosed(19)"}));
    // Held to the end of the test body, so heard.Events() must not be called below this point: it
    // takes the same mutex. It is released before TearDown, where ReleaseAccepted() locks it
    // again.
    std::lock_guard<std::mutex> lock(heard.mutex);
    ASSERT_EQ(heard.accepted.size(), 1u);
    ZelSocketAddress from;
    ZelTurnConnectionGetPeer(&heard.accepted[0], &from);
    // Only the family is checked, since the script connects from a port that the system chooses.
    EXPECT_EQ(from.ip.family, ZEL_IPADDRESSFAMILY_IPV4);
    // Nobody stopped this connection on the owner's side: the peer's close alone moved it to
    // Stopped. The kept copy shows the state of the connection it was copied from.
    EXPECT_EQ(ZelTurnConnectionGetState(&heard.accepted[0]), ZEL_TURNCONNECTIONSTATE_Stopped);
}

TEST_F(TurnTcpRelayTest, ARejectedPeerConnectionIsEndedWithoutAReport)
{
    REQUIRE_TCP_RELAY_PEERS();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    zeltest::PeerProcess peer(TcpPeerProgram());
    ASSERT_NE(peer.port(), 0);
    RelayHeard &heard = heard_;
    // Makes NewConnection return null. As with echoBack, it has to be set before the allocation
    // starts.
    heard.reject = true;
    Allocate(coturn, &heard);
    ASSERT_TRUE(heard.calls.WaitFor(1));
    ASSERT_TRUE(heard.permitted.WaitFor(1));
    ASSERT_EQ(heard.Permissions(), (std::vector<std::string>{"PermissionCreated(127.0.0.1, true)"}));
    ZelSocketAddress relayed;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&allocation_, &relayed));
    ASSERT_TRUE(peer.Write("127.0.0.1 " + std::to_string(relayed.port) + " " + HexText("knock") + "\n"));
    // The peer's connection is closed (or reset) without an answer.
    const std::string line = peer.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(zeltest::kPatience));
    // Two outcomes are valid, depending on how the close reaches the script. An orderly close
    // makes recv return no bytes, which prints "GOT " with nothing after it; a reset raises an
    // exception, printed as "FAILED" with the system's text.
    EXPECT_TRUE(line == "GOT " || line.find("Connection reset") != std::string::npos) << line;
    // The peer's line and the listener's event come from different processes, so having read the
    // one does not mean the other was already recorded.
    ASSERT_TRUE(heard.calls.WaitFor(2));
    EXPECT_EQ(heard.Events(), (std::vector<std::string>{"StartComplete(true, 0)", "NewConnection(rejected)"}));
}

TEST_F(TurnTcpRelayTest, ConnectionsAreRefusedOnAUdpAllocation)
{
    REQUIRE_TCP_RELAY_PEERS();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    RelayHeard &heard = heard_;
    // Do-nothing handlers for channels, which RelayHeard leaves null. Captureless lambdas convert
    // to the plain function pointers the table holds.
    heard.table.ChannelConnectComplete = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, ZelTurnChannel *, ZelBool, ZelInt) {};
    heard.table.ChannelClosed = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, ZelTurnChannel *, ZelInt) {};
    heard.table.DataReceived = [](ZelTurnAllocationListenerPlugIn *, ZelTurnAllocation *, const ZelUint8 *, ZelUint, ZelTurnChannel *,
                                  const ZelSocketAddress *, void *) {};
    // 17 is the IP protocol number of UDP. The allocation is not started: the refusal checked here
    // comes from constructing the connection, whatever the server would say.
    Allocate(coturn, &heard, 17, false);
    ZelSocketAddress peerAddress;
    ASSERT_NE(ZelSocketAddressConstructFromString(&peerAddress, "127.0.0.1:9"), nullptr);
    ZelTurnConnection connection;
    // Nothing was constructed, so there is no destruct call to match. The log line shows that the
    // protocol was the reason, not some other failure.
    EXPECT_EQ(ZelTurnConnectionConstruct(&connection, &allocation_, &peerAddress, nullptr), nullptr);
    EXPECT_EQ(log.Count("TURN/UDP must use channels, not connections"), 1u);
}

// What a user of the TURN TCP transport heard; peer connections are accepted with a context.
struct StreamUser {
    // Must stay first. Here a receiver is a pointer to its table, so tests pass &user.receiver and
    // Of() casts that address back to the StreamUser. RelayHeard differs in that the table itself
    // comes first.
    const ZelTransportReceiverPlugIn *receiver = &table;
    ZelTransportReceiverPlugIn table{};
    std::mutex mutex;
    std::vector<std::string> events;
    // Kept so that the test can destroy them through the socket at the end, even those the peer
    // has already closed.
    std::vector<ZelTransportConnection *> incoming;
    zeltest::Counter calls;

    StreamUser()
    {
        ZelTransportReceiverPlugInConstruct(&table, NewConnection, nullptr, nullptr, ConnectComplete, ConnectionClosed, ProcessData,
                                            nullptr);
    }
    static StreamUser *Of(ZelTransportReceiver *r) { return reinterpret_cast<StreamUser *>(r); }
    void Add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        calls.Add();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // The returned context accepts the connection and comes back with its later events, which is
    // how ProcessData and ConnectionClosed tell a peer's connection from the test's own.
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *t)
    {
        static char context[] = "incoming";
        {
            // The lock covers only the push, because Add() below locks the same mutex again.
            std::lock_guard<std::mutex> lock(Of(r)->mutex);
            Of(r)->incoming.push_back(c);
        }
        Of(r)->Add(std::string("NewConnection(") + t->plugIn->GetName(t) + ")");
        return context;
    }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *context, ZelBool success, ZelSocketStatus status)
    {
        // Contexts are read as C strings in these callbacks, so a connection of this user must
        // have a non-null, zero-terminated one: "own" or "incoming" here.
        Of(r)->Add("ConnectComplete(" + std::string(static_cast<const char *>(context)) + ", " + (success ? "true" : "false") + ", " +
                   std::to_string(status) + ")");
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *context, ZelSocketStatus status)
    {
        Of(r)->Add("ConnectionClosed(" + std::string(static_cast<const char *>(context)) + ", " + std::to_string(status) + ")");
    }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *context, const ZelUint8 *bytes, ZelUint length,
                            ZelBool, const ZelSocketPacketInfo *)
    {
        const std::string data(reinterpret_cast<const char *>(bytes), length);
        // Only connections made by a peer are answered. On "own" the peer echoes whatever it
        // receives, so an answer there would come back, be answered again and never stop.
        if (std::string(static_cast<const char *>(context)) == "incoming") {
            const std::string answer = "pong:" + data;
            EXPECT_TRUE(c->plugIn->Send(c, answer.data(), ZelUint(answer.size())));
        }
        Of(r)->Add("ProcessData(" + std::string(static_cast<const char *>(context)) + ", " + data + ")");
    }
};

TEST_F(TurnTcpRelayTest, TheTcpTransportRelaysConnectionsBothWaysAsAByteStream)
{
    REQUIRE_TCP_RELAY_PEERS();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    zeltest::PeerProcess peer(TcpPeerProgram());
    ASSERT_NE(peer.port(), 0);
    ZelSocketAddress server;
    ASSERT_NE(ZelSocketAddressConstructFromString(&server, coturn.Address().c_str()), nullptr);
    ZelTransportAddress serverAddress;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&serverAddress, transport_, &server), nullptr);
    ZelTurnTcpTransport turn;
    ASSERT_NE(ZelTurnTcpTransportConstruct(&turn, transport_, nullptr, &serverAddress, zeltest::Coturn::kUser, zeltest::Coturn::kPassword,
                                           ZelTimerLoopGetTimerManager(&loop_), heap_),
              nullptr);
    ZelTransportAddressDestruct(&serverAddress);
    ZelTransport *t = ZelTurnTcpTransportGetTransport(&turn);
    EXPECT_STREQ(t->plugIn->GetName(t), "TURN TCP/TCP");
    EXPECT_STREQ(t->plugIn->GetType(t), "TCP");
    EXPECT_TRUE(t->plugIn->IsReliable(t));
    EXPECT_FALSE(t->plugIn->IsDatagram(t));
    EXPECT_FALSE(t->plugIn->PreservesMessageBoundaries(t));
    EXPECT_TRUE(t->plugIn->IsRelayed(t));
    // An operation the transport does not offer is a null entry in its table, not a function that
    // fails, so callers have to check before calling. GetSendBufferSize on the socket below is the
    // same.
    EXPECT_EQ(t->plugIn->CreateSocketPair, nullptr);
    // The default inner local address of a stream transport names no socket address.
    EXPECT_EQ(ZelTransportAddressGetAddress(&turn.localAddress), nullptr);

    // Permitted peers ride on the local address's TURN data.
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
    ZelIpAddress loopback;
    ASSERT_NE(ZelIpAddressConstructFromString(&loopback, "127.0.0.1"), nullptr);
    // The address is built on the TURN transport, so it can carry the permission into
    // CreateSocket. Without it the server would refuse the peer that connects to the relayed
    // address later on.
    ASSERT_TRUE(ZelTurnTransportAddressAddPermission(&local, &loopback));
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    // In place before CreateSocket, so that the permission message counted in the last line of the
    // test is caught whenever it is logged.
    ZelLogCapture log("all@ZelTurn");
    ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(s, nullptr) << status;
    EXPECT_EQ(s->plugIn->GetSendBufferSize, nullptr);
    StreamUser user;
    ASSERT_TRUE(ZelTransportSocketStart(s, &user.receiver, &status)) << status;
    ZelTransportAddress relayedAddress;
    // Asked for straight after the start without waiting for an event, so a successful start has
    // to mean that the relayed address is known. For this socket the local address is the relayed
    // one.
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &relayedAddress));
    // Copied by value, since the pointer leads into relayedAddress, which is destructed on the
    // next line while the port is needed further down.
    const ZelSocketAddress relayed = *ZelTransportAddressGetAddress(&relayedAddress);
    ZelTransportAddressDestruct(&relayedAddress);

    ZelSocketAddress peerSocket;
    ASSERT_NE(ZelSocketAddressConstructFromString(&peerSocket, ("127.0.0.1:" + std::to_string(peer.port())).c_str()), nullptr);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, transport_, &peerSocket), nullptr);
    // The remote address was built on the inner TCP transport, not on the TURN one, and the TURN
    // socket has to take it all the same.
    EXPECT_TRUE(s->plugIn->IsAddressSupported(s, &remote));
    static char own[] = "own";
    ZelInt state = 0;
    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, own, &state, &status);
    ASSERT_NE(c, nullptr) << status;
    // Pending means the outcome follows through ConnectComplete, which the test waits for below.
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Pending);
    // One connection per remote address: while c exists, though still pending, a second one to the
    // same peer fails at once with AddressInUse and produces no event, as the single entry checked
    // below shows.
    EXPECT_EQ(s->plugIn->CreateConnection(s, &remote, own, &state, &status), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Failed);
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_AddressInUse);
    ASSERT_TRUE(user.calls.WaitFor(1));
    EXPECT_EQ(user.Events(), (std::vector<std::string>{"ConnectComplete(own, true, 0)"}));
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);
    ZelBool flag = false;
    EXPECT_TRUE(c->plugIn->GetFlag(c, &flag));
    ASSERT_TRUE(c->plugIn->Send(c, "hello", 5));
    ASSERT_TRUE(user.calls.WaitFor(2));
    EXPECT_EQ(user.Events().back(), "ProcessData(own, hello)");

    // A peer connecting to the relayed address becomes a connection of the transport.
    ASSERT_TRUE(peer.Write("127.0.0.1 " + std::to_string(relayed.port) + " " + HexText("ping") + "\n"));
    EXPECT_EQ(peer.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(zeltest::kPatience)), "GOT " + HexText("pong:ping"));
    // Two events came from the test's own connection, and the peer's visit adds three: its
    // arrival, its data and its close.
    ASSERT_TRUE(user.calls.WaitFor(5));
    const std::vector<std::string> events = user.Events();
    // Skips the two events already checked. Having waited for five guarantees that begin() + 2 is
    // within the vector.
    EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
              (std::vector<std::string>{"NewConnection(TURN TCP/TCP)", "ProcessData(incoming, ping)", "ConnectionClosed(incoming, 19)"}));

    // From here on the order is inside out: connections, then the socket stopped and destroyed,
    // then the transport. All of it happens before TearDown destroys the TCP transport and timer
    // loop underneath.
    s->plugIn->DestroyConnection(s, c);
    for (ZelTransportConnection *in : user.incoming) s->plugIn->DestroyConnection(s, in);
    ZelTransportAddressDestruct(&remote);
    s->plugIn->Stop(s);
    t->plugIn->DestroySocket(t, s);
    ZelTurnTcpTransportDestruct(&turn);
    // One permission, one message: accepting the peer and connecting to it both relied on the
    // permission given with the local address.
    EXPECT_EQ(log.Count("Permissions created for destinations 127.0.0.1"), 1u);
}

TEST_F(TurnTcpRelayTest, RefusedAllocationsLeaveNoRelayConnectionOrTransportBehind)
{
    ZelSocketAddress server, peerSocket;
    // No server has to listen here or on the peer's port: this test never starts the client, the
    // allocation or the socket, so the addresses are only carried around.
    ASSERT_NE(ZelSocketAddressConstructFromString(&server, "127.0.0.1:3478"), nullptr);
    ASSERT_NE(ZelSocketAddressConstructFromString(&peerSocket, "127.0.0.1:4000"), nullptr);
    ZelTransportAddress serverAddress, peer;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&serverAddress, transport_, &server), nullptr);
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&peer, transport_, &peerSocket), nullptr);
    RelayHeard &heard = heard_;
    static char context[] = "c";
    // The body runs repeatedly with an allocator that refuses requests, so any construct call
    // given the ledger may return null. The nesting below therefore destructs only what was really
    // built, innermost first. The addresses come from outside and are shared by the rounds.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The client's own parts: a connection waits for its allocation.
        ZelTurnClient client;
        if (ZelTurnClientConstruct(&client, transport_, socket_, ZelTimerLoopGetTimerManager(&loop_), nullptr, ledger) != nullptr) {
            ZelTurnDestination destination;
            if (ZelTurnDestinationConstruct(&destination, &serverAddress, ledger) != nullptr) {
                ZelTurnAllocation allocation;
                if (ZelTurnAllocationConstruct(&allocation, &client, 1, 6, false, nullptr, &destination, &heard.table) != nullptr) {
                    ZelTurnConnection connection;
                    if (ZelTurnConnectionConstruct(&connection, &allocation, &peerSocket, context) != nullptr) {
                        // However many refusals came before, a connection that was constructed at
                        // all has to be whole and waiting, not half built.
                        EXPECT_EQ(ZelTurnConnectionGetState(&connection), ZEL_TURNCONNECTIONSTATE_Waiting);
                        ZelTurnConnectionDestruct(&connection);
                    }
                    ZelTurnAllocationDestruct(&allocation);
                }
                ZelTurnDestinationDestruct(&destination);
            }
            ZelTurnClientDestruct(&client);
        }
        // The transport's: a socket and a connection of it.
        ZelTurnTcpTransport turn;
        if (ZelTurnTcpTransportConstruct(&turn, transport_, nullptr, &serverAddress, "user", "password",
                                         ZelTimerLoopGetTimerManager(&loop_), ledger) == nullptr)
            return;
        ZelTransport *t = ZelTurnTcpTransportGetTransport(&turn);
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        // A null local address asks for the defaults, so no permissions are involved here.
        ZelTransportSocket *s = t->plugIn->CreateSocket(t, nullptr, &status);
        if (s == nullptr) {
            // A refusal has to set one of these two statuses. As status started as Ok, a null
            // socket without a reason would fail here.
            EXPECT_TRUE(status == ZEL_SOCKETSTATUS_NotEnoughMemory || status == ZEL_SOCKETSTATUS_Miscellaneous) << status;
        } else {
            ZelInt state = 0;
            ZelTransportConnection *c = s->plugIn->CreateConnection(s, &peer, context, &state, &status);
            if (c != nullptr) {
                // The socket is never started, so its connection cannot get beyond Connecting.
                EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connecting);
                s->plugIn->DestroyConnection(s, c);
            } else {
                EXPECT_EQ(status, ZEL_SOCKETSTATUS_Miscellaneous);
            }
            t->plugIn->DestroySocket(t, s);
        }
        ZelTurnTcpTransportDestruct(&turn);
    });
    // The count guards against a vacuous pass: if the first allocations were not being refused,
    // there would be few rounds and the null branches above would hardly be tried.
    EXPECT_GT(rounds, 8u);
    // Neither failed nor completed construction may call the listener, as nothing was started.
    EXPECT_TRUE(heard.Events().empty());
    ZelTransportAddressDestruct(&peer);
    ZelTransportAddressDestruct(&serverAddress);
}

} // namespace
