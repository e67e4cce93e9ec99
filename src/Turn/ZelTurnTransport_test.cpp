// The TURN UDP transport against coturn on loopback: the transport's identity and addresses, a
// synchronous and an asynchronous start, connections as channels carrying data both ways, the
// refusals of CreateConnection, a STUN endpoint whose Binding travels through the relay to a
// second server, the quota refusal reaching the receiver, and construction under refused
// allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelUdpTransport.h"
#include "Turn/ZelTurnTransport.h"
#include "common/ZelCoturn.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"
#include "common/ZelUdpTestPeer.h"
#include "common/ZelWaitUntil.h"

namespace {

// Tests that start a socket open with this, since they run a real relay. The tests without it
// never send an Allocate, so they need no server program on the machine.
#define REQUIRE_TURNSERVER() ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), "turnserver (Debian package coturn)")

// The text is copied into a string before the local buffer goes out of scope, so the result can be
// compared or kept freely.
std::string AddressText(const ZelSocketAddress *sa)
{
    char text[ZEL_SOCKETADDRESS_MAX_TEXT];
    ZelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// What a transport user heard, on the transport's and timers' threads.
struct TransportUser {
    // Must stay the first member. Receiver() hands out the address of this pointer and Of() casts
    // that address straight back to the TransportUser, which holds only while both lie at the same
    // place. Taking the address of table here is fine although table is initialised later, because
    // the pointer is not followed before the constructor has filled the table.
    const ZelTransportReceiverPlugIn *receiver = &table;
    ZelTransportReceiverPlugIn table{};
    std::mutex mutex;
    std::vector<std::string> events;
    // Counts events since construction and is never reset, so the numbers given to WaitFor are
    // running totals: a test that has waited for 1 waits for 2 to see the next event.
    zeltest::Counter calls;

    TransportUser()
    {
        // The callbacks are passed by position, so their order here has to match the parameters of
        // the plug-in constructor.
        ZelTransportReceiverPlugInConstruct(&table, NewConnection, StartComplete, SocketClosed, ConnectComplete, ConnectionClosed,
                                            ProcessData, ProcessPacket);
    }
    ZelTransportReceiver *Receiver() { return &receiver; }
    static TransportUser *Of(ZelTransportReceiver *r) { return reinterpret_cast<TransportUser *>(r); }
    // The event is stored before the counter is raised. A test woken by WaitFor(n) therefore finds
    // at least n events in the list; with the two steps swapped it could wake and read a list that
    // is still one short.
    void Add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        calls.Add();
    }
    // Returns a copy made under the lock, because callbacks may append from other threads while
    // the test compares the result.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *)
    {
        Of(r)->Add("NewConnection");
        return nullptr;
    }
    static void StartComplete(ZelTransportReceiver *r, ZelTransportSocket *, ZelBool success, ZelSocketStatus status)
    {
        Of(r)->Add("StartComplete(" + std::string(success ? "true" : "false") + ", " + std::to_string(status) + ")");
    }
    static void SocketClosed(ZelTransportReceiver *r, ZelTransportSocket *, ZelSocketStatus status)
    {
        Of(r)->Add("SocketClosed(" + std::to_string(status) + ")");
    }
    // The context is the pointer that was given to CreateConnection, and here it is read as a C
    // string. Tests using this receiver must therefore pass a terminated string that outlives the
    // connection, which is why their contexts are static arrays; a null context would be undefined
    // behaviour in std::string.
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *context, ZelBool success,
                                ZelSocketStatus status)
    {
        Of(r)->Add("ConnectComplete(" + std::string(static_cast<const char *>(context)) + ", " + (success ? "true" : "false") +
                   ", " + std::to_string(status) + ")");
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *context, ZelSocketStatus status)
    {
        Of(r)->Add("ConnectionClosed(" + std::string(static_cast<const char *>(context)) + ", " + std::to_string(status) + ")");
    }
    // The payload has no terminator, so the text is built from pointer and length. This event
    // differs from ProcessPacket in that it belongs to a connection and carries its context.
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *, void *context, const ZelUint8 *bytes,
                            ZelUint length, ZelBool, const ZelSocketPacketInfo *)
    {
        Of(r)->Add("ProcessData(" + std::string(static_cast<const char *>(context)) + ", " +
                   std::string(reinterpret_cast<const char *>(bytes), length) + ")");
    }
    // Records the name of the transport the packet is reported on and the sender's address, so one
    // comparison covers payload, transport and peer. The remote address must carry TURN data,
    // which proves that it belongs to the TURN transport and not to the inner one.
    static void ProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *bytes, ZelUint length,
                              ZelTransport *t, const ZelTransportAddress *remote, const ZelSocketPacketInfo *)
    {
        EXPECT_NE(ZelTurnTransportAddressGetData(remote), nullptr);
        Of(r)->Add("ProcessPacket(" + std::string(reinterpret_cast<const char *>(bytes), length) + ", " +
                   t->plugIn->GetName(t) + ", " + AddressText(ZelTransportAddressGetAddress(remote)) + ")");
    }
};

// A UDP transport on one socket engine, a timer loop, and the TURN UDP transport over them.
class TurnUdpTransportTest : public ::testing::Test {
protected:
    // Built from the bottom up: module, engine, the thread that runs the engine, the UDP transport
    // on it, then the timers. A failed ASSERT leaves the rest undone, yet googletest still calls
    // TearDown, so inner_ and haveLoop_ are set only after their objects exist.
    void SetUp() override
    {
        ASSERT_TRUE(ZelTurnInitialize());
        heap_ = ZelAllocatorGetDefault();
        ASSERT_NE(ZelSocketEngineConstruct(&engine_, heap_), nullptr);
        engineThread_ = std::make_unique<zeltest::EngineThread>(&engine_);
        ZelSocketEngine *engines[] = {&engine_};
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, engines, 1, heap_), nullptr);
        inner_ = ZelUdpTransportGetTransport(&udp_);
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "TurnTransportTimers", 0, 1, heap_), nullptr);
        haveLoop_ = true;
    }
    // Takes things down against the order in which they use each other. The TURN transport goes
    // first because it holds the timer manager and the inner transport; the engine's thread object
    // goes before the UDP transport and the engine. Each test must already have destroyed its
    // sockets, as the transport's destructor requires.
    void TearDown() override
    {
        if (haveTurn_) ZelTurnUdpTransportDestruct(&turn_);
        if (haveLoop_) ZelTimerLoopDestruct(&loop_);
        engineThread_.reset();
        if (inner_ != nullptr) ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelTurnUninitialize();
    }

    // The server address on the inner transport.
    ZelTransportAddress ServerAddress(const std::string &text)
    {
        ZelSocketAddress sa;
        // EXPECT is used because ASSERT returns without a value and so compiles only in functions
        // returning void.
        EXPECT_NE(ZelSocketAddressConstructFromString(&sa, text.c_str()), nullptr);
        ZelTransportAddress address;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&address, inner_, &sa), nullptr);
        // Returned by plain struct copy, so whatever the address holds passes to the caller, who
        // must destruct it exactly once.
        return address;
    }

    // The TURN transport towards the server, with alice's credentials.
    ZelTransport *Turn(const zeltest::Coturn &coturn)
    {
        ZelTransportAddress server = ServerAddress(coturn.Address());
        // The null local address makes the transport work out its default one. The result goes
        // into haveTurn_ before anything is checked, so that TearDown destructs the transport if
        // and only if it was constructed.
        haveTurn_ = ZelTurnUdpTransportConstruct(&turn_, inner_, nullptr, &server, zeltest::Coturn::kUser,
                                                 zeltest::Coturn::kPassword, ZelTimerLoopGetTimerManager(&loop_), heap_) != nullptr;
        // Destructed straight after construction: the transport works from its own destination and
        // does not need the caller's address any longer.
        ZelTransportAddressDestruct(&server);
        EXPECT_TRUE(haveTurn_);
        return ZelTurnUdpTransportGetTransport(&turn_);
    }

    // Makes a socket from an address that has a transport but no socket address and untouched TURN
    // data, so the transport's own defaults decide server, credentials and inner local address.
    // The result may be null after a failed expectation, hence the checks in the callers, who also
    // have to destroy the socket.
    ZelTransportSocket *NewSocket(ZelTransport *t)
    {
        ZelTransportAddress local;
        EXPECT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
        // Seeded with a failure value, so that the later comparison with Ok proves that
        // CreateSocket wrote the status.
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, &status);
        ZelTransportAddressDestruct(&local);
        EXPECT_NE(s, nullptr) << status;
        EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
        return s;
    }

    // The one allocator for all fixture objects; the test of refused allocations passes a ledger
    // allocator to its own transport instead.
    ZelAllocator *heap_ = nullptr;
    ZelSocketEngine engine_{};
    std::unique_ptr<zeltest::EngineThread> engineThread_;
    ZelUdpTransport udp_{};
    // Points into udp_ and doubles as the mark that udp_ was constructed: null means that TearDown
    // has no UDP transport to destruct.
    ZelTransport *inner_ = nullptr;
    ZelTimerLoop loop_{};
    // ZelTimerLoop has no value here that says whether it was constructed, so this flag tells
    // TearDown.
    bool haveLoop_ = false;
    ZelTurnUdpTransport turn_{};
    // Set by Turn() or by a test that constructs turn_ itself. A test that sets up turn_ without
    // setting this flag would leave the transport undestroyed while its inner transport goes away.
    bool haveTurn_ = false;
};

// No socket is started in this test, so nothing has to listen on port 3478 and the missing
// credentials do not matter.
TEST_F(TurnUdpTransportTest, ItNamesItselfAfterItsInnerTransportAndServesOnlyPlainAddressesOfItsFamily)
{
    ZelTransportAddress server = ServerAddress("127.0.0.1:3478");
    ASSERT_NE(ZelTurnUdpTransportConstruct(&turn_, inner_, nullptr, &server, nullptr, nullptr, ZelTimerLoopGetTimerManager(&loop_),
                                           heap_),
              nullptr);
    haveTurn_ = true;
    ZelTransportAddressDestruct(&server);
    ZelTransport *t = ZelTurnUdpTransportGetTransport(&turn_);
    // The name is built from the pattern "TURN UDP/%s" and the inner transport's name, here "UDP".
    // GetType, in contrast, gives the bare "UDP", so the type alone does not tell a relay from the
    // inner transport; the name and IsRelayed do.
    EXPECT_STREQ(t->plugIn->GetName(t), "TURN UDP/UDP");
    EXPECT_STRNE(t->plugIn->GetName(t), inner_->plugIn->GetName(inner_));
    EXPECT_STREQ(t->plugIn->GetType(t), "UDP");
    EXPECT_FALSE(t->plugIn->IsReliable(t));
    EXPECT_TRUE(t->plugIn->IsDatagram(t));
    EXPECT_TRUE(t->plugIn->PreservesMessageBoundaries(t));
    EXPECT_TRUE(t->plugIn->IsRelayed(t));
    // This entry of the table is null for the UDP kind, so a caller has to test it before calling
    // through it.
    EXPECT_EQ(t->plugIn->GetAddressString, nullptr);
    // The default inner local address: the unspecified address of the server's family.
    EXPECT_EQ(AddressText(ZelTransportAddressGetAddress(&turn_.localAddress)), "0.0.0.0:0");

    // Text that does not resolve makes no address.
    {
        ZelLogCapture log("all@ZelTurn");
        ZelTransportAddress unresolved;
        // The last argument is the length of the text: 20 characters of host name, 5 of ":3478",
        // 25 in all. Construction fails, so the address must not be destructed afterwards.
        EXPECT_EQ(ZelTransportAddressConstructFromString(&unresolved, t, "no-such-host.invalid:3478", 25), nullptr);
        EXPECT_EQ(log.Count("Error resolving TURN server address no-such-host.invalid:3478: "), 1u);
    }

    // Addresses of the transport carry empty TURN data; copies carry their own.
    ZelTransportAddress a, copy;
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, t, "127.0.0.1:5000", 14), nullptr);
    ZelTurnTransportAddressData *data = ZelTurnTransportAddressGetData(&a);
    ASSERT_NE(data, nullptr);
    // Fresh data exists but has no part marked valid. The have flags, not the contents of the
    // fields, say whether a field may be read.
    EXPECT_FALSE(data->haveDest || data->haveUsername || data->haveLocalAddress || data->useDest);
    // Both strings are given because credentials count only as a pair. They and the permission
    // below are set before the copy is made, so that the copy has something to duplicate.
    ASSERT_TRUE(ZelTurnTransportAddressSetCredentials(&a, "bob", "pw"));
    ZelIpAddress ip;
    ASSERT_NE(ZelIpAddressConstructFromString(&ip, "127.0.0.9"), nullptr);
    ASSERT_TRUE(ZelTurnTransportAddressAddPermission(&a, &ip));
    ASSERT_NE(ZelTransportAddressConstructCopy(&copy, &a), nullptr);
    ZelTurnTransportAddressData *copied = ZelTurnTransportAddressGetData(&copy);
    ASSERT_NE(copied, nullptr);
    // Different data objects mean that the copy can be destructed on its own, a few lines below,
    // while the first address stays in use until the end of the test.
    EXPECT_NE(copied, data);
    EXPECT_STREQ(ZelStringCStr(&copied->username), "bob");
    EXPECT_EQ(ZelVector_ZelIpAddressSize(&copied->permissions), 1u);
    ZelTransportAddressDestruct(&copy);

    ZelTransportSocket *s = NewSocket(t);
    ASSERT_NE(s, nullptr);
    ZelTransportAddress plain4, plain6, turn4;
    ZelSocketAddress v4, v6;
    ASSERT_NE(ZelSocketAddressConstructFromString(&v4, "127.0.0.1:9"), nullptr);
    ASSERT_NE(ZelSocketAddressConstructFromString(&v6, "[::1]:9"), nullptr);
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&plain4, inner_, &v4), nullptr);
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&plain6, inner_, &v6), nullptr);
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&turn4, t, &v4), nullptr);
    const struct {
        const ZelTransportAddress *address;
        bool supported;
    } rows[] = {{&plain4, true}, {&plain6, false}, {&turn4, false}};
    for (const auto &row : rows)
        EXPECT_EQ(s->plugIn->IsAddressSupported(s, row.address), row.supported)
            << AddressText(ZelTransportAddressGetAddress(row.address)) << " on " << row.address->transport->plugIn->GetName(row.address->transport);

    // A socket made for an IPv6 address asks for an IPv6 relay and serves IPv6 peers only.
    {
        // The family is taken from the local address passed to CreateSocket: [::1]:9 on the TURN
        // transport gives an IPv6 socket even though the server's own address is IPv4. The support
        // results are then the reverse of those above.
        ZelTransportAddress local6;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&local6, t, &v6), nullptr);
        ZelSocketStatus status6 = ZEL_SOCKETSTATUS_Miscellaneous;
        ZelTransportSocket *s6 = t->plugIn->CreateSocket(t, &local6, &status6);
        ZelTransportAddressDestruct(&local6);
        ASSERT_NE(s6, nullptr) << status6;
        EXPECT_FALSE(s6->plugIn->IsAddressSupported(s6, &plain4));
        EXPECT_TRUE(s6->plugIn->IsAddressSupported(s6, &plain6));
        t->plugIn->DestroySocket(t, s6);
    }

    // Before any Allocate there is no relayed address.
    ZelTransportAddress local;
    // On false nothing was constructed in local, so it is not in the list of addresses destructed
    // at the end.
    EXPECT_FALSE(s->plugIn->GetLocalAddress(s, &local));

    // A remote address without a socket address makes no connection.
    ZelTransportAddress bare;
    ASSERT_NE(ZelTransportAddressConstruct(&bare, inner_), nullptr);
    // Seeded with 7, and the status below with Ok, so that the expected Failed and Miscellaneous
    // can come only from the call.
    ZelInt state = 7;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    static char context[] = "bare";
    EXPECT_EQ(s->plugIn->CreateConnection(s, &bare, context, &state, &status), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Failed);
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Miscellaneous);

    // Before the socket starts a connection waits for the allocation, and counts as connecting.
    ZelTransportConnection *waiting = s->plugIn->CreateConnection(s, &plain4, context, &state, &status);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Pending);
    // GetStatus and the state from CreateConnection have to agree: Pending on creation and
    // Connecting for as long as the channel is not bound.
    EXPECT_EQ(waiting->plugIn->GetStatus(waiting), ZEL_TRANSPORTCONNECTIONSTATUS_Connecting);
    // The connection is destroyed while it is still waiting, which has to work without the socket
    // ever having started, and it goes before the socket it points to.
    s->plugIn->DestroyConnection(s, waiting);

    // Destructs the addresses that were really constructed; copy, local6, unresolved and local are
    // left out because they are already gone or were never made.
    for (ZelTransportAddress *x : {&bare, &plain4, &plain6, &turn4, &a}) ZelTransportAddressDestruct(x);
    t->plugIn->DestroySocket(t, s);
}

TEST_F(TurnUdpTransportTest, TheDefaultInnerLocalAddressFollowsTheServer)
{
    ZelLogCapture log("all@ZelTurn");
    const struct {
        const char *server; /* nullptr: no socket address */
        const char *expected;
    } rows[] = {{"127.0.0.1:3478", "0.0.0.0:0"}, {"[::1]:3478", "[::]:0"}, {nullptr, nullptr}};
    for (const auto &row : rows) {
        ZelTransportAddress server;
        if (row.server != nullptr) server = ServerAddress(row.server);
        else ASSERT_NE(ZelTransportAddressConstruct(&server, inner_), nullptr);
        ZelTransportAddress local;
        ZelTransportAddress *made = ZelTransportAddressConstructTurnDefaultLocalAddr(inner_, &local, &server);
        if (row.expected == nullptr) {
            EXPECT_EQ(made, nullptr);
            // The line is logged once, by the last row; the first two rows succeed and must not
            // add to the count.
            EXPECT_EQ(log.Count("Unable to construct TURN default local address for connectionless transport UDP: dest address does "
                                "not have socket address"),
                      1u);
        } else {
            ASSERT_NE(made, nullptr);
            // The address is one of the inner transport, not of the TURN transport, since it is
            // where the socket towards the server is opened.
            EXPECT_EQ(local.transport, inner_);
            EXPECT_EQ(AddressText(ZelTransportAddressGetAddress(&local)), row.expected);
            ZelTransportAddressDestruct(&local);
        }
        ZelTransportAddressDestruct(&server);
    }
}

TEST_F(TurnUdpTransportTest, ASynchronousStartWakesOnTheAllocationAndChannelsCarryDataBothWays)
{
    REQUIRE_TURNSERVER();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelLogCapture log("all@ZelTurn");
    ZelTransport *t = Turn(coturn);
    ZelTransportSocket *s = NewSocket(t);
    ASSERT_NE(s, nullptr);
    TransportUser user;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    // Blocks until the Allocate has been answered. The waiting starter is woken through the socket
    // and not through the receiver, so the event count is still 0 when the connection below is
    // made.
    ASSERT_TRUE(ZelTransportSocketStart(s, user.Receiver(), &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
    EXPECT_TRUE(user.Events().empty()) << "a synchronous start is woken, not told";

    // The relayed address, with the mapped address as its related address and the destination in its data.
    ZelTransportAddress local;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
    EXPECT_EQ(local.transport, t);
    const std::string relayed = AddressText(ZelTransportAddressGetAddress(&local));
    // rfind with position 0 can match only at the start, so this checks the prefix. The port is
    // picked by the server and cannot be predicted.
    EXPECT_EQ(relayed.rfind("127.0.0.1:", 0), 0u) << relayed;
    ASSERT_NE(ZelTransportAddressGetRelatedAddress(&local), nullptr);
    ZelTurnTransportAddressData *data = ZelTurnTransportAddressGetData(&local);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->haveDest);

    // Both peers send from the same host but from ports of their own. Only peer gets a channel;
    // stranger shows what happens to traffic that has a permission but no channel.
    zeltest::UdpPeer peer, stranger;
    ZelTransportAddress remote;
    // Made on the inner transport, as the socket requires of peers.
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, inner_, peer.address()), nullptr);
    static char first[] = "first";
    static char second[] = "second";
    ZelInt state = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, first, &state, &status);
    ASSERT_NE(c, nullptr);
    // The socket has started, but the server has yet to answer the channel binding, so success is
    // reported later through ConnectComplete with the context given here. The status is already Ok
    // because the request was accepted.
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Pending);
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_Ok);
    ASSERT_TRUE(user.calls.WaitFor(1));
    EXPECT_EQ(user.Events(), (std::vector<std::string>{"ConnectComplete(first, true, 0)"}));
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);

    // A second connection to the same peer is refused while the first lives.
    EXPECT_EQ(s->plugIn->CreateConnection(s, &remote, second, &state, &status), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Failed);
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_AddressInUse);

    // Out through the channel in pieces, back as a packet from the peer's address.
    char hel[] = "hel", lo[] = "lo";
    // The pieces are joined into one message: 3 and 2 bytes arrive at the peer as the single
    // datagram "hello", not as two.
    const iovec pieces[] = {{hel, 3}, {lo, 2}};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 2));
    EXPECT_EQ(peer.Receive(), "hello");
    ASSERT_TRUE(c->plugIn->Send(c, "again", 5));
    EXPECT_EQ(peer.Receive(), "again");
    ZelSocketAddress relayedAddress = *ZelTransportAddressGetAddress(&local);
    peer.SendTo(relayedAddress, "pong");
    ASSERT_TRUE(user.calls.WaitFor(2));
    // Data from a peer reaches the receiver as ProcessPacket with the sender's address, even
    // though a channel and a connection for that peer exist. The receiver has to match packets to
    // connections by itself.
    EXPECT_EQ(user.Events().back(), "ProcessPacket(pong, TURN UDP/UDP, " + peer.text() + ")");
    // Permissions go by IP address: another port of the peer's host arrives without a channel.
    stranger.SendTo(relayedAddress, "stray");
    ASSERT_TRUE(user.calls.WaitFor(3));
    EXPECT_EQ(user.Events().back(), "ProcessPacket(stray, TURN UDP/UDP, " + stranger.text() + ")");

    char text[ZEL_SOCKETADDRESS_MAX_TEXT];
    c->plugIn->GetRemoteAddressStr(c, text, sizeof text);
    EXPECT_EQ(text, peer.text());
    ZelTransportAddress connLocal, connRemote;
    ASSERT_TRUE(c->plugIn->GetLocalAddress(c, &connLocal));
    EXPECT_EQ(AddressText(ZelTransportAddressGetAddress(&connLocal)), relayed);
    ASSERT_TRUE(c->plugIn->GetRemoteAddress(c, &connRemote));
    EXPECT_EQ(AddressText(ZelTransportAddressGetAddress(&connRemote)), peer.text());
    // The connection was asked for with an address of the inner transport but reports its peer on
    // the TURN transport. The socket address is the same; the transport is not, so the two
    // addresses are not interchangeable.
    EXPECT_EQ(connRemote.transport, t);

    // Shut down: the channel stops and sends no more.
    c->plugIn->ShutDown(c);
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Closed);
    // Sending fails at once after ShutDown, but the record stays and still has to be destroyed by
    // its owner.
    EXPECT_FALSE(c->plugIn->Send(c, "late", 4));
    s->plugIn->DestroyConnection(s, c);

    // After the first record is gone the peer may be asked for again; its new channel has a new
    // number, which the server refuses (400) while the peer stays bound to the old one.
    c = s->plugIn->CreateConnection(s, &remote, second, &state, &status);
    ASSERT_NE(c, nullptr);
    // The fourth event in all: one ConnectComplete, the two packets, and now the second
    // ConnectComplete. Had ShutDown or DestroyConnection reported anything, this count would be
    // reached too early and the comparison below would fail.
    ASSERT_TRUE(user.calls.WaitFor(4));
    EXPECT_EQ(user.Events().back(), "ConnectComplete(second, false, 400)");
    // A connection that failed later, through ConnectComplete, is still the caller's to destroy.
    // That differs from CreateConnection returning null, where there is nothing to destroy.
    s->plugIn->DestroyConnection(s, c);

    s->plugIn->Stop(s);
    for (ZelTransportAddress *x : {&local, &remote, &connLocal, &connRemote}) ZelTransportAddressDestruct(x);
    t->plugIn->DestroySocket(t, s);
    // Still four events: neither Stop nor DestroySocket reported a close to the receiver. The list
    // is read after the socket is gone, when no callback can add to it.
    EXPECT_EQ(user.Events().size(), 4u);
    // Read once nothing runs any more: stopping deallocated.
    EXPECT_EQ(log.Count("Sent TURN refresh ALLOCATE request for allocation"), 1u);
}

TEST_F(TurnUdpTransportTest, AStunEndpointOnTheTransportGetsItsBindingAnsweredThroughTheRelay)
{
    REQUIRE_TURNSERVER();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    // A second server that serves here as a plain STUN server: its answer names the source address
    // from which it saw the request come.
    zeltest::Coturn stunServer({"--no-auth"});
    ASSERT_TRUE(stunServer.ready());
    ZelTransport *t = Turn(coturn);
    ZelTransportSocket *s = NewSocket(t);
    ASSERT_NE(s, nullptr);

    // Shared between the test and the endpoint's callbacks through userData, so it is declared
    // before the endpoint and outlives it.
    struct Answer {
        zeltest::Counter calls;
        std::mutex mutex;
        std::string mapped;
        int responses = 0;
    } answer;
    auto onMessage = [](ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *, void *, void *,
                        const ZelSocketPacketInfo *) {
        auto *a = static_cast<Answer *>(ep->userData);
        // The attribute may be missing; mapped then stays empty and the comparison with the
        // relayed address fails, while the response is still counted.
        const ZelStunAttribute *attr = ZelStunMessageFindAttribute(msg, ZEL_STUNATTRIBUTETYPE_XorMappedAddress);
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            ++a->responses;
            if (attr != nullptr) a->mapped = AddressText(&attr->decoded.address);
        }
        a->calls.Add();
    };
    // A failed request raises the same counter as a response, so the test wakes in both cases. The
    // check that responses is 1 then tells them apart.
    auto onFailed = [](ZelStunEndpoint *ep, ZelStunEndpointRequestStatus, void *) { static_cast<Answer *>(ep->userData)->calls.Add(); };
    ZelStunEndpoint endpoint;
    // The endpoint is given a socket that already exists. It runs on it without knowing that the
    // socket is a relay, and the test, not the endpoint, destroys the socket at the end.
    ASSERT_NE(ZelStunEndpointConstruct(&endpoint, t, s, true, nullptr, 0, onMessage, nullptr, onFailed, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, ZelTimerLoopGetTimerManager(&loop_), &answer, heap_),
              nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    ASSERT_TRUE(ZelStunEndpointStart(&endpoint, nullptr, &status)) << status;
    ZelTransportAddress local;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &local));
    const std::string relayed = AddressText(ZelTransportAddressGetAddress(&local));

    ZelTransportAddress server = ServerAddress(stunServer.Address());
    ZelInt state = 0;
    // The server's address is on the inner transport although the endpoint runs on the TURN
    // transport, by the same rule as for any peer of the socket.
    ZelStunConnection *connection = ZelStunEndpointOpenConnection(&endpoint, &server, nullptr, nullptr, &state, &status);
    ASSERT_NE(connection, nullptr) << status;
    ZelStunMessage request;
    ASSERT_NE(ZelStunMessageConstruct(&request, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, heap_), nullptr);
    ZelStunEndpointRequestStatus sent;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&endpoint, &request, connection, nullptr, 0, false, nullptr, &sent));
    // The request can go as soon as the send returns; the answer is matched later without the
    // caller's message.
    ZelStunMessageDestruct(&request);

    // The second server saw the Binding come from the relayed address.
    ASSERT_TRUE(answer.calls.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(answer.mutex);
        EXPECT_EQ(answer.responses, 1);
        // This equality is the proof of the path. Had the Binding left directly through the inner
        // transport, the second server would have reported that socket's address and port instead
        // of the relayed one.
        EXPECT_EQ(answer.mapped, relayed);
    }
    // Closed from the top down: connection, endpoint, addresses, and at last the socket on which
    // the endpoint ran.
    ZelStunEndpointCloseConnection(&endpoint, connection);
    ZelStunEndpointStop(&endpoint);
    ZelStunEndpointDestruct(&endpoint);
    ZelTransportAddressDestruct(&server);
    ZelTransportAddressDestruct(&local);
    t->plugIn->DestroySocket(t, s);
}

TEST_F(TurnUdpTransportTest, AnAsynchronousStartRefusedByTheQuotaReachesTheReceiver)
{
    REQUIRE_TURNSERVER();
    // One allocation per user. Both sockets take the transport's credentials and so count as the
    // same user, and the second Allocate has to be refused.
    zeltest::Coturn coturn({"--user-quota=1"});
    ASSERT_TRUE(coturn.ready());
    ZelTransport *t = Turn(coturn);
    ZelTransportSocket *s1 = NewSocket(t);
    ZelTransportSocket *s2 = NewSocket(t);
    ASSERT_TRUE(s1 != nullptr && s2 != nullptr);
    TransportUser first, second;
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    ASSERT_TRUE(s1->plugIn->StartAsync(s1, first.Receiver(), &completed, &status));
    EXPECT_EQ(completed, ZEL_TRANSPORT_COMPLETED_Pending);
    // The first allocation has to stand before the second socket starts. With both under way at
    // once, either could win the quota and the expected events would depend on timing.
    ASSERT_TRUE(first.calls.WaitFor(1));
    EXPECT_EQ(first.Events(), (std::vector<std::string>{"StartComplete(true, 0)"}));
    // Returns true although the start will fail: the return value says that the start is under
    // way, and the server's verdict comes through StartComplete.
    ASSERT_TRUE(s2->plugIn->StartAsync(s2, second.Receiver(), &completed, &status));
    ASSERT_TRUE(second.calls.WaitFor(1));
    // The status is the TURN error code itself, 486 for a reached allocation quota, and not a
    // value of the socket status list.
    EXPECT_EQ(second.Events(), (std::vector<std::string>{"StartComplete(false, 486)"}));
    t->plugIn->DestroySocket(t, s2);
    t->plugIn->DestroySocket(t, s1);
    EXPECT_EQ(first.Events().size(), 1u);
}

TEST_F(TurnUdpTransportTest, RefusedAllocationsLeaveNoTransportSocketOrConnectionBehind)
{
    ZelTransportAddress server = ServerAddress("127.0.0.1:3478");
    ZelSocketAddress peerAddress;
    ASSERT_NE(ZelSocketAddressConstructFromString(&peerAddress, "127.0.0.1:5000"), nullptr);
    ZelTransportAddress peer;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&peer, inner_, &peerAddress), nullptr);
    static char context[] = "c";
    // The body is run round after round with an allocator that refuses memory, so any construction
    // below may fail. Each branch destroys exactly what was made in that round, and a failed
    // construction is followed by no destruct, since it must have cleaned up after itself.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelTurnUdpTransport turn;
        if (ZelTurnUdpTransportConstruct(&turn, inner_, nullptr, &server, "user", "password", ZelTimerLoopGetTimerManager(&loop_),
                                         ledger) == nullptr)
            return;
        ZelTransport *t = ZelTurnUdpTransportGetTransport(&turn);
        ZelTransportAddress local;
        if (ZelTransportAddressConstruct(&local, t) != nullptr) {
            ZelIpAddress ip;
            ZelIpAddressConstructFromString(&ip, "127.0.0.1");
            // Both setters return false when memory is short. The address is then still valid and
            // is destructed below, but no socket is made from it.
            if (ZelTurnTransportAddressSetCredentials(&local, "other", "pw") && ZelTurnTransportAddressAddPermission(&local, &ip)) {
                ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
                ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, &status);
                if (s == nullptr) {
                    // Two statuses are accepted because the failure may be met at different
                    // depths: as short memory directly, or as a part that could not be made.
                    EXPECT_TRUE(status == ZEL_SOCKETSTATUS_NotEnoughMemory || status == ZEL_SOCKETSTATUS_Miscellaneous) << status;
                } else {
                    ZelInt state = 0;
                    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &peer, context, &state, &status);
                    if (c != nullptr) {
                        // The socket was never started, so a connection that could be made is
                        // always left waiting for the allocation; no packet is sent in this test.
                        EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Pending);
                        s->plugIn->DestroyConnection(s, c);
                    } else {
                        EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Failed);
                        EXPECT_EQ(status, ZEL_SOCKETSTATUS_Miscellaneous);
                    }
                    t->plugIn->DestroySocket(t, s);
                }
                // Reset to null and Ok, so that after a failure the checks see what
                // CreateSocketPair wrote and not leftovers of the single socket above.
                ZelTransportSocket *pair[2] = {nullptr, nullptr};
                ZelSocketStatus statuses[2] = {ZEL_SOCKETSTATUS_Ok, ZEL_SOCKETSTATUS_Ok};
                if (t->plugIn->CreateSocketPair(t, &local, &local, &pair[0], &pair[1], &statuses[0], &statuses[1])) {
                    EXPECT_EQ(statuses[0], ZEL_SOCKETSTATUS_Ok);
                    // The second member goes first, the reverse of the order of creation, as in
                    // the other test of a pair.
                    t->plugIn->DestroySocket(t, pair[1]);
                    t->plugIn->DestroySocket(t, pair[0]);
                } else {
                    // (21 or 28, 28) when the first socket failed, (28, 21 or 28) when the second did.
                    EXPECT_TRUE(pair[0] == nullptr && pair[1] == nullptr);
                    const auto either = [](ZelSocketStatus st) {
                        return st == ZEL_SOCKETSTATUS_NotEnoughMemory || st == ZEL_SOCKETSTATUS_Miscellaneous;
                    };
                    // One of the two must be Miscellaneous: the member that did not itself fail
                    // gets that status. So (21, 28) and (28, 21) pass, as does (28, 28), but (21,
                    // 21) does not.
                    EXPECT_TRUE(either(statuses[0]) && either(statuses[1]) &&
                                (statuses[0] == ZEL_SOCKETSTATUS_Miscellaneous || statuses[1] == ZEL_SOCKETSTATUS_Miscellaneous))
                        << statuses[0] << ", " << statuses[1];
                }
            }
            ZelTransportAddressDestruct(&local);
        }
        ZelTurnUdpTransportDestruct(&turn);
    });
    // A low count would mean that the rounds ended before reaching the sockets and connections,
    // and the test would prove little.
    EXPECT_GT(rounds, 8u);
    ZelTransportAddressDestruct(&peer);
    ZelTransportAddressDestruct(&server);
}

TEST_F(TurnUdpTransportTest, ASocketPairRelaysOnAnEvenPortAndTheNextOne)
{
    REQUIRE_TURNSERVER();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelTransport *t = Turn(coturn);
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
    ZelTransportSocket *pair[2] = {nullptr, nullptr};
    ZelSocketStatus statuses[2] = {ZEL_SOCKETSTATUS_Miscellaneous, ZEL_SOCKETSTATUS_Miscellaneous};
    // One address serves both members; it is destructed right after, so neither socket depends on
    // it.
    ASSERT_TRUE(t->plugIn->CreateSocketPair(t, &local, &local, &pair[0], &pair[1], &statuses[0], &statuses[1]));
    ZelTransportAddressDestruct(&local);
    EXPECT_EQ(statuses[0], ZEL_SOCKETSTATUS_Ok);
    EXPECT_EQ(statuses[1], ZEL_SOCKETSTATUS_Ok);
    // The odd member waits for the even one's allocation: both start, each reports when it has its own.
    TransportUser users[2];
    ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    // The odd member is started first on purpose. Its Allocate depends on the even one's, so its
    // start has to stay pending and must not fail for coming too early.
    ASSERT_TRUE(pair[1]->plugIn->StartAsync(pair[1], users[1].Receiver(), &completed, &status));
    ASSERT_TRUE(pair[0]->plugIn->StartAsync(pair[0], users[0].Receiver(), &completed, &status));
    ZelUint16 ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(users[i].calls.WaitFor(1));
        EXPECT_EQ(users[i].Events(), (std::vector<std::string>{"StartComplete(true, 0)"})) << i;
        ZelTransportAddress relayed;
        ASSERT_TRUE(pair[i]->plugIn->GetLocalAddress(pair[i], &relayed));
        ports[i] = ZelTransportAddressGetAddress(&relayed)->port;
        ZelTransportAddressDestruct(&relayed);
    }
    EXPECT_EQ(ports[0] % 2, 0);
    // For example 50000 and 50001. Since the first port is even it is at most 65534, so the next
    // one always fits into 16 bits.
    EXPECT_EQ(ports[1], ports[0] + 1);
    t->plugIn->DestroySocket(t, pair[1]);
    t->plugIn->DestroySocket(t, pair[0]);
}

TEST_F(TurnUdpTransportTest, CredentialsTheServerRefusesStopTheSocketsAllocationAndAnAddressMayBringItsOwn)
{
    REQUIRE_TURNSERVER();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelTransportAddress server = ServerAddress(coturn.Address());
    // The right user with a wrong password. Construction succeeds, because credentials are first
    // tried when a socket allocates.
    ASSERT_NE(ZelTurnUdpTransportConstruct(&turn_, inner_, nullptr, &server, zeltest::Coturn::kUser, "wrong",
                                           ZelTimerLoopGetTimerManager(&loop_), heap_),
              nullptr);
    haveTurn_ = true;
    ZelTransportAddressDestruct(&server);
    ZelTransport *t = ZelTurnUdpTransportGetTransport(&turn_);
    ZelTransportSocket *s = NewSocket(t);
    ASSERT_NE(s, nullptr);
    TransportUser user;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // The synchronous starter gets false and a status, and as with a successful start the receiver
    // hears nothing. The status is SocketShutDown and not the server's error code, unlike the 486
    // in the asynchronous quota test.
    EXPECT_FALSE(ZelTransportSocketStart(s, user.Receiver(), &status));
    EXPECT_EQ(status, ZEL_SOCKETSTATUS_SocketShutDown);
    EXPECT_TRUE(user.Events().empty());
    ZelTransportAddress local;
    // A refused allocation has no relayed address. Nothing is constructed in local, which is why
    // it can be used afresh for the second socket.
    EXPECT_FALSE(s->plugIn->GetLocalAddress(s, &local));
    t->plugIn->DestroySocket(t, s);

    // Credentials in the local address's TURN data are the socket's own: it allocates.
    ZelTransportAddress withCredentials;
    ASSERT_NE(ZelTransportAddressConstruct(&withCredentials, t), nullptr);
    ASSERT_TRUE(ZelTurnTransportAddressSetCredentials(&withCredentials, zeltest::Coturn::kUser, zeltest::Coturn::kPassword));
    ZelTransportSocket *own = t->plugIn->CreateSocket(t, &withCredentials, &status);
    ZelTransportAddressDestruct(&withCredentials);
    ASSERT_NE(own, nullptr) << status;
    // The transport still holds the wrong password, so this start can succeed only if the
    // credentials of the address took precedence over the transport's.
    EXPECT_TRUE(ZelTransportSocketStart(own, user.Receiver(), &status)) << status;
    EXPECT_TRUE(own->plugIn->GetLocalAddress(own, &local));
    ZelTransportAddressDestruct(&local);
    t->plugIn->DestroySocket(t, own);
    // The same receiver served both sockets, so this covers the failed and the successful
    // synchronous start together.
    EXPECT_TRUE(user.Events().empty());
}

TEST_F(TurnUdpTransportTest, AReplyToAPeerWithoutAChannelKeepsTheChannelItOpensForTheNextConnection)
{
    REQUIRE_TURNSERVER();
    zeltest::Coturn coturn;
    ASSERT_TRUE(coturn.ready());
    ZelTransport *t = Turn(coturn);
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
    ZelIpAddress loopback;
    ASSERT_NE(ZelIpAddressConstructFromString(&loopback, "127.0.0.1"), nullptr);
    ASSERT_TRUE(ZelTurnTransportAddressAddPermission(&local, &loopback));
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Miscellaneous;
    ZelTransportSocket *s = t->plugIn->CreateSocket(t, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(s, nullptr) << status;

    // A STUN endpoint on the socket answers every request on the connection it came on, and
    // counts the other bytes it is handed.
    struct Seen {
        // Requests and other bytes are counted apart, so each wait below is ended only by the kind
        // of packet it is meant for.
        zeltest::Counter requests, data;
        std::mutex mutex;
        std::string lastData;
    } seen;
    auto onMessage = [](ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *connection, void *, void *,
                        const ZelSocketPacketInfo *) {
        // Skips everything but requests; replying to a response would be wrong and would also
        // raise the count the test waits on.
        if (ZelStunMessageGetClass(msg) != ZEL_STUNMESSAGE_CLASS_Request) return;
        ZelStunMessage response;
        if (ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, msg, ep->allocator) != nullptr) {
            // The connection is the one made for the packet being handled. Sending on it towards a
            // peer without a channel is what opens the channel that the rest of the test is about.
            EXPECT_TRUE(ZelStunEndpointSendResponse(ep, &response, connection, false));
            ZelStunMessageDestruct(&response);
        }
        // Raised even if no response could be made, so that the test goes on and fails on the
        // missing answer.
        static_cast<Seen *>(ep->userData)->requests.Add();
    };
    auto onData = [](ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *, void *, const ZelSocketPacketInfo *) {
        auto *seen = static_cast<Seen *>(ep->userData);
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->lastData.assign(reinterpret_cast<const char *>(bytes), length);
        }
        seen->data.Add();
    };
    auto onFailed = [](ZelStunEndpoint *, ZelStunEndpointRequestStatus, void *) {};
    ZelStunEndpoint endpoint;
    ASSERT_NE(ZelStunEndpointConstruct(&endpoint, t, s, true, nullptr, 0, onMessage, onData, onFailed, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, ZelTimerLoopGetTimerManager(&loop_), &seen, heap_),
              nullptr);
    ASSERT_TRUE(ZelStunEndpointStart(&endpoint, nullptr, &status)) << status;
    ZelTransportAddress relayedAddress;
    ASSERT_TRUE(s->plugIn->GetLocalAddress(s, &relayedAddress));
    const ZelSocketAddress relayed = *ZelTransportAddressGetAddress(&relayedAddress);
    ZelTransportAddressDestruct(&relayedAddress);

    // The permission that the address asked for is installed (the start does not wait for it).
    auto *record = reinterpret_cast<ZelTurnUdpTransportSocket *>(s);
    // Polled because the start does not wait for the permission and no event reports it. The peer
    // sends its request just once, so a datagram dropped by the server before this point would
    // never be repeated. A false return counts as not yet installed. Reading the record from the
    // socket pointer works because head is its first member.
    ASSERT_TRUE(zeltest::WaitUntil([&] {
        ZelTurnPermissionState permission = ZEL_TURNPERMISSIONSTATE_Pending;
        return ZelTurnAllocationGetPermissionState(&record->allocation, &loopback, &permission) &&
               permission == ZEL_TURNPERMISSIONSTATE_Installed;
    }));

    // The peer's Binding arrives without a channel; the answer opens one.
    zeltest::UdpPeer peer;
    // A bare 20-byte STUN header: type 0x0001 for a Binding request, length 0, the magic cookie,
    // and "peer-request" as the 12-byte transaction id. The explicit length is needed because the
    // literal contains zero bytes, at the first of which a plain C string would end.
    const std::string binding("\x00\x01\x00\x00\x21\x12\xa4\x42" "peer-request", 20);
    peer.SendTo(relayed, binding);
    ASSERT_TRUE(seen.requests.WaitFor(1));
    const std::string answer = peer.Receive();
    // A response without attributes is again just the header. Type 0x0101 is the Binding success
    // response, and skipping 2 + 2 + 4 bytes leaves the transaction id, which has to be the
    // request's.
    ASSERT_EQ(answer.size(), 20u);
    EXPECT_EQ(answer.substr(0, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(answer.substr(8), binding.substr(8));

    // The server now relays the peer on that channel: its next bytes still arrive.
    peer.SendTo(relayed, "after");
    // The bytes are not STUN, so they arrive through onData. If the channel had gone with the
    // reply's connection, the server would still send on its number, but the socket would no
    // longer know the peer behind it.
    ASSERT_TRUE(seen.data.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.lastData, "after");
    }

    // A connection to the peer takes the channel over, bound already.
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, inner_, peer.address()), nullptr);
    static char context[] = "owner";
    ZelInt state = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &remote, context, &state, &status);
    ASSERT_NE(c, nullptr) << "status " << status;
    // Done and not Pending, because the channel was bound earlier by the reply. The connection can
    // send at once, and the test waits for no completion.
    EXPECT_EQ(state, ZEL_TRANSPORT_COMPLETED_Done);
    EXPECT_EQ(c->plugIn->GetStatus(c), ZEL_TRANSPORTCONNECTIONSTATUS_Connected);
    ASSERT_TRUE(c->plugIn->Send(c, "owned", 5));
    // The kept channel now belongs to this connection, so destroying the connection below also
    // ends the socket's hold on that channel.
    EXPECT_EQ(peer.Receive(), "owned");
    s->plugIn->DestroyConnection(s, c);
    ZelTransportAddressDestruct(&remote);

    // The endpoint is stopped and destructed before the socket, since it is the socket's receiver
    // and its callbacks write into seen.
    ZelStunEndpointStop(&endpoint);
    ZelStunEndpointDestruct(&endpoint);
    t->plugIn->DestroySocket(t, s);
}

} // namespace
