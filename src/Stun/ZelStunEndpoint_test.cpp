// The STUN endpoint on the fake transport and the virtual clock: the retransmission schedules over
// datagrams and streams, exactly one report per transaction whatever arrives, the endpoint's own
// answers to malformed requests, non-STUN data, pass-through, FINGERPRINT, and streams cut into
// pieces. The peer is a second endpoint answering Binding requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelTimer.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportAddress.h"
#include "Turn/ZelTurnStreamFramer.h"
#include "common/ZelFakeTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelStunVectors.h"
#include "common/ZelVirtualClock.h"

namespace {

using zeltest::stun::Bytes;

// Clock units in a millisecond: spans are multiplied by it on the way into RunFor and divided by
// it when a recorded time is compared.
constexpr ZelTime kMillis = 1000000;

// What is kept of one delivered message. The message is valid during the callback only, so its id
// is copied; the connection is a bare pointer, usable until that connection is closed.
struct Received {
    ZelUint16 type;
    std::string transactionId;
    void *requestUserData;
    ZelStunConnection *connection;
};

// One onRequestFailed call. The time is 0 for a side without a clock, so a test that checks times
// must set clock first.
struct Failure {
    ZelStunEndpointRequestStatus status;
    void *userData;
    ZelTime at;
};

// One endpoint on a socket of a fake network, with everything its callbacks saw.
struct Side {
    zeltest::VirtualClock *clock = nullptr;
    ZelFakeTransport *net = nullptr;
    ZelTransportSocket *socket = nullptr;
    ZelStunEndpoint ep{};
    // Tells the destructor whether there is an endpoint to destruct; a test that constructs ep
    // without Make has to set it itself.
    bool constructed = false;
    std::vector<Received> messages;
    std::vector<std::string> nonStun;
    std::vector<Failure> failures;
    std::vector<ZelInt> closes;
    std::vector<ZelStunConnection *> accepted; // closed before the endpoint goes
    std::string password;    // the answering side signs its responses with it
    bool answer = false;     // answer Binding requests with XOR-MAPPED-ADDRESS
    int answerCopies = 1;    // send each answer this many times
    bool fingerprint = false; // fingerprint the answers
    // Signs with the password plus an extra x, so a client expecting "pass" receives a response
    // keyed with "passx". Without a password it has no effect.
    bool breakSignature = false;
    bool closeOnMessage = false; // close the connection from inside onMessage

    static Side *Of(ZelStunEndpoint *ep) { return static_cast<Side *>(ep->userData); }

    // Records the message first, then answers it, then closes the connection. The close comes last
    // because the answer needs the connection open.
    static void OnMessage(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *c, void *,
                          void *requestUserData, const ZelSocketPacketInfo *)
    {
        Side *s = Of(ep);
        s->messages.push_back({msg->type,
                               std::string(reinterpret_cast<const char *>(msg->transactionId.data), msg->transactionId.length),
                               requestUserData, c});
        if (s->answer && ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_Request) s->Answer(msg, c);
        // Closing inside the callback only marks the record, which is why c can still be read on
        // the next line; after the callback returns it must not be touched.
        if (s->closeOnMessage) {
            ZelStunEndpointCloseConnection(ep, c);
            EXPECT_TRUE(c->closePending); // freed when this callback returns
        }
    }
    static void OnNonStun(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *, void *,
                          const ZelSocketPacketInfo *)
    {
        Of(ep)->nonStun.emplace_back(reinterpret_cast<const char *>(bytes), length);
    }
    static void OnFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status, void *userData)
    {
        Side *s = Of(ep);
        s->failures.push_back({status, userData, s->clock != nullptr ? s->clock->Now() : 0});
    }
    static void OnClosed(ZelStunEndpoint *ep, ZelStunConnection *, void *, ZelInt status) { Of(ep)->closes.push_back(status); }
    // Keeps the connection for the destructor and returns the side as its userData. The result
    // must not be null, since null refuses the connection.
    static void *OnNewConnection(ZelStunEndpoint *ep, ZelStunConnection *c)
    {
        Of(ep)->accepted.push_back(c);
        return Of(ep);
    }

    // Builds one success response and sends it answerCopies times. The order of the steps matters:
    // MESSAGE-INTEGRITY covers the attributes before it, and FINGERPRINT has to be the last
    // attribute of a STUN message.
    void Answer(ZelStunMessage *request, ZelStunConnection *c)
    {
        ZelStunMessage response;
        ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, request, ep.allocator), nullptr);
        ZelSocketAddress mapped;
        ZelSocketAddressConstructFromString(&mapped, "192.0.2.1:32853");
        ZelStunAttribute a;
        ASSERT_NE(ZelStunAttributeConstructXorMappedAddress(&a, &mapped, &response.transactionId, ep.allocator), nullptr);
        ASSERT_TRUE(ZelStunMessageAppendAttribute(&response, &a));
        ZelStunAttributeDestruct(&a);
        if (!password.empty()) {
            const std::string key = breakSignature ? password + "x" : password;
            ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&response, key.data(), key.size(), ep.allocator));
        }
        if (fingerprint) {
            ASSERT_TRUE(ZelStunMessageAddFingerprint(&response, ep.allocator));
        }
        for (int i = 0; i < answerCopies; ++i) EXPECT_TRUE(ZelStunEndpointSendResponse(&ep, &response, c, false));
        ZelStunMessageDestruct(&response);
    }

    // Puts a started endpoint on a new socket of the network. The endpoint keeps this side's
    // address as userData, so the side must not be moved or copied afterwards. A failed assertion
    // returns from Make alone and the calling test goes on.
    void Make(ZelFakeTransport &network, ZelTimerManager *tm, ZelAllocator *allocator, const char *endpointPassword = nullptr,
              ZelUint16 port = 0)
    {
        net = &network;
        socket = network.CreateSocket(port);
        ASSERT_NE(socket, nullptr);
        ASSERT_NE(ZelStunEndpointConstruct(&ep, network.transport(), socket, true, endpointPassword,
                                           endpointPassword != nullptr ? std::strlen(endpointPassword) : 0, OnMessage,
                                           OnNonStun, OnFailed, nullptr, nullptr, OnNewConnection, nullptr, OnClosed, tm, this,
                                           allocator),
                  nullptr);
        // Set before the start, so that an endpoint whose start fails is still destructed.
        constructed = true;
        ASSERT_TRUE(ZelStunEndpointStart(&ep, nullptr, nullptr));
    }
    // Closes only the connections the endpoint accepted. Those from Open belong to the test, which
    // closes them itself, and a test that closes accepted ones must clear the list or they would
    // be closed twice. The network is declared before the sides in each test, so it outlives their
    // sockets.
    ~Side()
    {
        for (ZelStunConnection *c : accepted) ZelStunEndpointCloseConnection(&ep, c);
        if (constructed) ZelStunEndpointDestruct(&ep);
    }
    // Reads back the port the fake socket really has, which the tests need because Make asks for
    // port 0 by default.
    ZelUint16 Port() const { return reinterpret_cast<ZelFakeSocket *>(socket)->local.port; }

    ZelStunConnection *Open(ZelUint16 port)
    {
        ZelSocketAddress sa;
        std::memset(&sa, 0, sizeof sa);
        sa.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
        sa.ip.address[0] = 127;
        sa.ip.address[3] = 1;
        sa.port = port;
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, net->transport(), &sa), nullptr);
        ZelInt state = 0;
        ZelSocketStatus status;
        ZelStunConnection *c = ZelStunEndpointOpenConnection(&ep, &remote, nullptr, this, &state, &status);
        ZelTransportAddressDestruct(&remote);
        return c;
    }
};

// A Binding request on the endpoint's allocator.
struct Request {
    ZelStunMessage msg{};
    explicit Request(ZelAllocator *a, const char *key = nullptr)
    {
        EXPECT_NE(ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, a), nullptr);
        if (key != nullptr) {
            EXPECT_TRUE(ZelStunMessageAddMessageIntegrity(&msg, key, std::strlen(key), a));
        }
    }
    ~Request() { ZelStunMessageDestruct(&msg); }
    // The whole 16-byte id: the 4 bytes of the magic cookie, then the 12 bytes that differ between
    // transactions.
    std::string Id() const { return std::string(reinterpret_cast<const char *>(msg.transactionId.data), 16); }
};

// Every endpoint of a test shares one timer manager and one virtual clock, so time moves only when
// the test runs it. The clock is a member and therefore exists before SetUp constructs the
// manager; the ledger is declared first and goes last, after everything allocated from it.
class StunEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelStunInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 8, 1, ledger), nullptr);
        // The test runs the manager itself (VirtualClock::RunFor): nobody sleeps to be woken.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
    void TearDown() override
    {
        // The reverse of SetUp. The sides are locals of the test body, so their endpoints and
        // timers are gone by now.
        ZelTimerManagerDestruct(&tm);
        ZelStunUninitialize();
    }
    ZelLedgerAllocator ledger;
    zeltest::VirtualClock clock;
    ZelTimerManager tm{};
};

// Send times as whole milliseconds since start. The division drops fractions: a datagram sent
// 300000000 units after start gives 300.
std::vector<ZelTime> Offsets(const std::vector<ZelFakeDatagram> &sent, ZelTime start)
{
    std::vector<ZelTime> out;
    for (const ZelFakeDatagram &d : sent) out.push_back((d.time - start) / kMillis);
    return out;
}

// The waits after transmissions 1 to 7 are 100, 200, 400, 800, 1600, 3200 and 1600 ms. An extra
// transmission at 50 ms counts as the second but leaves the expiry at 100 ms in place. That expiry
// makes the third, whose wait is 400 ms, so the rest follow at 500, 1300, 2900 and 6100 ms and the
// timeout at 6100 + 1600 = 7700 ms. The 200 ms wait is skipped, which is why this row ends 200 ms
// early.
TEST_F(StunEndpointTest, RetransmissionSchedulesOverDatagramsAndStreams)
{
    struct Row {
        const char *name;
        bool datagram;
        ZelTime retransmitAt; // ms; -1 for none
        std::vector<ZelTime> transmissions;
        ZelTime timeout;
    } rows[] = {
        {"UDP", true, -1, {0, 100, 300, 700, 1500, 3100, 6300}, 7900},
        {"UDP with a retransmission at 50 ms", true, 50, {0, 50, 100, 500, 1300, 2900, 6100}, 7700},
        {"TCP", false, -1, {0}, 7900},
        {"TCP with a retransmission asked at 50 ms", false, 50, {0}, 7900},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelFakeTransport net(row.datagram ? "UDP" : "TCP", row.datagram ? "Fake UDP" : "Fake TCP", row.datagram);
        Side client, server;
        client.clock = &clock;
        server.Make(net, &tm, ledger);
        client.Make(net, &tm, ledger);
        // The datagram peer does not exist; the stream peer listens but never answers.
        ZelStunConnection *c = client.Open(row.datagram ? 9 : server.Port());
        ASSERT_NE(c, nullptr);
        Request request(ledger);
        const ZelTime start = clock.Now();
        ZelStunEndpointRequestStatus status;
        ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, &client, &status));
        if (row.retransmitAt >= 0) {
            // Moves to the moment of the extra transmission; the transaction is still outstanding
            // because its first expiry is at 100 ms.
            clock.RunFor(&tm, row.retransmitAt * kMillis);
            // A stream carries the request once: there is nothing to retransmit.
            EXPECT_EQ(ZelStunEndpointRetransmitRequest(&client.ep, &request.msg.transactionId), row.datagram);
        }
        clock.RunFor(&tm, 10000 * kMillis);
        // Stream data reaches the server only when the network is pumped. Datagrams are recorded
        // as they are sent, so their times do not depend on this call.
        net.Pump();
        if (row.datagram) {
            EXPECT_EQ(Offsets(net.datagrams, start), row.transmissions);
        } else {
            // On a stream the transmissions are counted by what arrives: each one would reach the
            // server as a separate request.
            EXPECT_EQ(server.messages.size(), row.transmissions.size());
        }
        ASSERT_EQ(client.failures.size(), 1u);
        EXPECT_EQ(client.failures[0].status, ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout);
        EXPECT_EQ(client.failures[0].userData, &client);
        // The time was taken inside the callback, so running the clock well beyond the timeout
        // does not blur it.
        EXPECT_EQ((client.failures[0].at - start) / kMillis, row.timeout);
        // Once every transmission is made, an extra one is refused with its record.
        ZelLogCapture log("debug@ZelStun");
        EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&client.ep, &request.msg.transactionId));
        EXPECT_EQ(log.Count("does not match any outstanding requests."), 1u);
        ZelStunEndpointCloseConnection(&client.ep, c);
    }
}

// The first send and six requested ones use up the seven transmissions without any time passing.
// The limit therefore has to be enforced on the owner's calls as well as on the timer.
TEST_F(StunEndpointTest, TheSeventhTransmissionIsTheLastEvenWhenTheOwnerAsksForMore)
{
    ZelFakeTransport net("UDP", "Fake UDP", true);
    Side client;
    client.Make(net, &tm, ledger);
    ZelStunConnection *c = client.Open(9);
    Request request(ledger);
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, nullptr, nullptr));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(ZelStunEndpointRetransmitRequest(&client.ep, &request.msg.transactionId));
    ZelLogCapture log("debug@ZelStun");
    // Refused although the transaction is still outstanding, hence a different log record from the
    // one for an unknown id. The count of datagrams stays at 7.
    EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&client.ep, &request.msg.transactionId));
    EXPECT_EQ(log.Count("max retransmission count reached, not retransmitting transaction ID 2112a442-"), 1u);
    EXPECT_EQ(net.datagrams.size(), 7u);
    // The extra transmissions used up the seven: the first expiry, left where it was, times out.
    clock.RunFor(&tm, 99 * kMillis);
    EXPECT_TRUE(client.failures.empty());
    // Reaches exactly 100 ms, the expiry set by the first transmission. With seven transmissions
    // already counted it reports the timeout instead of sending an eighth.
    clock.RunFor(&tm, 1 * kMillis);
    ASSERT_EQ(client.failures.size(), 1u);
    EXPECT_EQ(net.datagrams.size(), 7u);
    ZelStunEndpointCloseConnection(&client.ep, c);
}

// Each row is one way for a transaction to end. Whatever the row does, the client must see either
// one message or one failure, never both and never a second of either.
TEST_F(StunEndpointTest, EachTransactionEndsInExactlyOneReport)
{
    struct Row {
        const char *name;
        int copies;            // answers per request
        bool wrongKey;         // answers signed with another key
        bool stopFirst;        // the owner stops the transaction before the answer arrives
        bool failSends;
        ZelStunEndpointRequestStatus failure; // when no response is delivered
        size_t responses;
    } rows[] = {
        {"answered", 1, false, false, false, ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout, 1},
        {"answered twice", 2, false, false, false, ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout, 1},
        {"badly signed", 1, true, false, false, ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout, 0},
        {"stopped", 1, false, true, false, ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped, 0},
        {"send failed", 1, false, false, true, ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelFakeTransport net("UDP", "Fake UDP", true);
        Side client, server;
        client.clock = &clock;
        server.answer = true;
        server.answerCopies = row.copies;
        server.password = "pass";
        server.breakSignature = row.wrongKey;
        server.Make(net, &tm, ledger);
        client.Make(net, &tm, ledger);
        ZelStunConnection *c = client.Open(server.Port());
        Request request(ledger);
        int token = 7;
        // Set after the connection is open, so the failure hits the request itself.
        net.failSends = row.failSends;
        ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout;
        // The client checks the response with "pass", the key the server signs with unless the row
        // breaks it. The token's address must come back in whichever report ends the transaction.
        const ZelBool sent = ZelStunEndpointSendRequest(&client.ep, &request.msg, c, "pass", 4, false, &token, &status);
        ZelLogCapture log("debug@ZelStun");
        if (row.failSends) {
            EXPECT_FALSE(sent);
            EXPECT_EQ(status, ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed);
            // A first transmission that fails is told through the return value and the status, and
            // its entry must already be gone from the table.
            EXPECT_EQ(ZelUnordered_ZelDataBuffer__ZelStunClientStateSize(&client.ep.transactions), 0u);
            ZelStunEndpointCloseConnection(&client.ep, c);
            continue;
        }
        ASSERT_TRUE(sent);
        // The same id again is refused before any transmission.
        EXPECT_FALSE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, nullptr, &status));
        EXPECT_EQ(status, ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent);
        if (row.stopFirst) {
            EXPECT_TRUE(ZelStunEndpointStopRequest(&client.ep, &request.msg.transactionId));
            // The first stop removed the entry and made the report, so the second finds nothing
            // and must not report again.
            EXPECT_FALSE(ZelStunEndpointStopRequest(&client.ep, &request.msg.transactionId));
        }
        // The first pump carries the request to the server and the answer back. Running the clock
        // then passes every retransmission and the timeout, and the second pump delivers whatever
        // those retransmissions brought, which must not produce another report.
        net.Pump();
        clock.RunFor(&tm, 10000 * kMillis);
        net.Pump();
        EXPECT_EQ(client.messages.size(), row.responses);
        if (row.responses == 1) {
            EXPECT_EQ(client.messages[0].transactionId, request.Id());
            EXPECT_EQ(client.messages[0].requestUserData, &token);
            EXPECT_TRUE(client.failures.empty());
            // The first copy ends the transaction, so each further copy finds no entry: none for
            // one copy, one record for two.
            EXPECT_EQ(log.Count("does not match any outstanding requests."), size_t(row.copies - 1));
            EXPECT_FALSE(ZelStunEndpointStopRequest(&client.ep, &request.msg.transactionId));
        } else {
            ASSERT_EQ(client.failures.size(), 1u);
            EXPECT_EQ(client.failures[0].status, row.failure);
            EXPECT_EQ(client.failures[0].userData, &token);
        }
        // The first answer fails its check; the answers to the retransmissions arrive after the timeout.
        if (row.wrongKey) {
            // The request goes out seven times, but only the answer to the first is pumped while
            // the transaction exists. The signature is checked after the id is matched, so the
            // late answers never get that far and the count stays at 1.
            EXPECT_EQ(log.Count("failed HMAC validation."), 1u);
        }
        ZelStunEndpointCloseConnection(&client.ep, c);
    }
}

// A forged answer must not be able to end a transaction. The failed check only drops the packet;
// the entry and its timer stay, so the next retransmission can still fetch a valid answer.
TEST_F(StunEndpointTest, ABadlySignedResponseLeavesTheTransactionForTheGenuineOne)
{
    ZelFakeTransport net("UDP", "Fake UDP", true);
    Side client, server;
    server.answer = true;
    server.password = "pass";
    server.breakSignature = true;
    server.Make(net, &tm, ledger);
    client.Make(net, &tm, ledger);
    ZelStunConnection *c = client.Open(server.Port());
    Request request(ledger);
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, "pass", 4, false, nullptr, nullptr));
    net.Pump();
    EXPECT_TRUE(client.messages.empty());
    server.breakSignature = false;
    // Reaches the first retransmission at 100 ms, which the server now answers with the right key.
    clock.RunFor(&tm, 100 * kMillis);
    net.Pump();
    ASSERT_EQ(client.messages.size(), 1u);
    EXPECT_EQ(client.messages[0].type, 0x0101);
    // Longer than the whole schedule: the accepted response must also have ended the timer, or a
    // timeout would follow it.
    clock.RunFor(&tm, 10000 * kMillis);
    EXPECT_TRUE(client.failures.empty());
    ZelStunEndpointCloseConnection(&client.ep, c);
}

// The owner never sees a request that cannot be parsed. The endpoint replies by itself, and its
// own password, not that of a transaction, decides whether the reply is signed.
TEST_F(StunEndpointTest, MalformedRequestsAreAnsweredByTheEndpointSignedWhenItHasAPassword)
{
    const Bytes malformed = zeltest::stun::Hex("00 01 00 0b 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c"
                                               "00 20 00 08 00 01 a1 47 e1 12 a6");
    // The cast gives both elements the type const char *; with a bare nullptr the list would have
    // no common type and the loop would not compile.
    for (const char *password : {static_cast<const char *>(nullptr), "secret"}) {
        SCOPED_TRACE(password != nullptr ? password : "no password");
        ZelFakeTransport net("UDP", "Fake UDP", true);
        Side server;
        server.Make(net, &tm, ledger, password);
        ZelSocketAddress from;
        ZelSocketAddressConstructFromString(&from, "127.0.0.1:5000");
        ZelLogCapture log("info@ZelStun");
        // Injection calls the endpoint's receive path directly, so the effects can be checked at
        // once without a pump.
        ASSERT_TRUE(net.InjectPacket(server.socket, from, std::string(malformed.begin(), malformed.end())));
        EXPECT_TRUE(server.messages.empty());
        EXPECT_TRUE(server.nonStun.empty());
        EXPECT_EQ(log.Count("sending error response."), 1u);
        ASSERT_EQ(net.datagrams.size(), 1u);
        // The reply goes back to the address the packet came from, and leaves from the socket that
        // received it.
        EXPECT_EQ(net.datagrams[0].to.port, 5000);
        EXPECT_EQ(net.datagrams[0].from.port, server.Port());
        const std::string &wire = net.datagrams[0].bytes;
        ZelDataBuffer packet;
        ASSERT_TRUE(zeltest::stun::FillBuffer(&packet, Bytes(wire.begin(), wire.end()), ledger));
        ZelStunMessage answer;
        ZelBool isError = false;
        ASSERT_NE(ZelStunMessageConstructFromBuffer(&answer, &packet, true, &isError, ledger), nullptr);
        EXPECT_EQ(answer.type, 0x0111);
        // Bytes 4 to 19 of a STUN header hold the magic cookie and transaction id. They must be
        // echoed even though the rest of the request was unusable, or the sender could not match
        // the error to its request.
        EXPECT_EQ(std::memcmp(answer.transactionId.data, malformed.data() + 4, 16), 0);
        // The error code has to be the first attribute, because the lookup takes the beginning of
        // the list.
        const ZelStunErrorCode *e = ZelStunAttributeGetErrorCode(answer.attributes.begin);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 400);
        const bool signedAnswer = ZelStunMessageFindAttribute(&answer, ZEL_STUNATTRIBUTETYPE_MessageIntegrity) != nullptr;
        EXPECT_EQ(signedAnswer, password != nullptr);
        if (password != nullptr) {
            // Checked against the received packet, since the signature covers the encoded bytes.
            // The 6 is the length of "secret".
            EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&answer, &packet, password, 6, false));
        }
        ZelStunMessageDestruct(&answer);
        ZelDataBufferDestruct(&packet);
    }
}

// One socket receives each kind of packet in turn, and the counts of messages and nonStun only
// grow. Each step therefore depends on the totals left by those before it.
TEST_F(StunEndpointTest, NonStunDataPassThroughAndBrokenFingerprintsReachTheRightPlace)
{
    ZelFakeTransport net("UDP", "Fake UDP", true);
    Side server;
    server.Make(net, &tm, ledger);
    ZelSocketAddress from;
    ZelSocketAddressConstructFromString(&from, "127.0.0.1:5000");
    // STUN messages begin with two zero bits. The first byte here is 0x80, whose top bit is set,
    // so the endpoint takes the packet for other data.
    const std::string rtp = "\x80\x60\x00\x01rtp";
    ASSERT_TRUE(net.InjectPacket(server.socket, from, rtp));
    ASSERT_EQ(server.nonStun.size(), 1u);
    EXPECT_EQ(server.nonStun[0], rtp);

    // A request with a good FINGERPRINT is delivered; with one bit of it broken, dropped.
    Request request(ledger);
    // Must be the last attribute added: the tests below count on the final byte of the packet
    // belonging to the fingerprint value.
    ASSERT_TRUE(ZelStunMessageAddFingerprint(&request.msg, ledger));
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ledger);
    ASSERT_TRUE(ZelStunMessageEncode(&request.msg, &wire, ledger));
    std::string bytes(reinterpret_cast<const char *>(wire.data), wire.length);
    ZelDataBufferDestruct(&wire);
    ASSERT_TRUE(net.InjectPacket(server.socket, from, bytes));
    EXPECT_EQ(server.messages.size(), 1u);
    // Flips the lowest bit of the fingerprint value. The length and the attributes stay well
    // formed, so only the comparison of the checksum can reject the packet.
    bytes.back() ^= 1;
    ZelLogCapture log("debug@ZelStun");
    ASSERT_TRUE(net.InjectPacket(server.socket, from, bytes));
    EXPECT_EQ(server.messages.size(), 1u);
    EXPECT_EQ(log.Count("failed FINGERPRINT validation."), 1u);

    // A malformed response is dropped: it is STUN, only broken.
    const Bytes broken = zeltest::stun::Hex("01 01 00 08 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c 00 0d 00 02 00 01 00 00");
    ASSERT_TRUE(net.InjectPacket(server.socket, from, std::string(broken.begin(), broken.end())));
    // Still 1 from the first packet: failing to parse does not turn a STUN response into non-STUN
    // data.
    EXPECT_EQ(server.nonStun.size(), 1u);
    EXPECT_EQ(server.messages.size(), 1u);

    // The connection handed with a datagram may be closed from inside the callback too.
    server.closeOnMessage = true;
    // A second flip of the same bit restores the valid packet, so it is delivered and reaches the
    // callback that closes.
    bytes.back() ^= 1;
    ASSERT_TRUE(net.InjectPacket(server.socket, from, bytes));
    EXPECT_EQ(server.messages.size(), 2u);
    server.closeOnMessage = false;

    // Without onNonStunData non-STUN data goes nowhere.
    server.ep.onNonStunData = nullptr;
    ASSERT_TRUE(net.InjectPacket(server.socket, from, rtp));
    EXPECT_EQ(server.nonStun.size(), 1u);
}

TEST_F(StunEndpointTest, StreamsCarryRequestsAndResponsesInPiecesAndAPassThroughConnectionTakesEverything)
{
    ZelFakeTransport net("TCP", "Fake TCP");
    // Stream data arrives one byte at a time, so the framers on both sides have to gather each
    // message over many receive calls.
    net.maxPiece = 1;
    Side client, server;
    server.answer = true;
    server.Make(net, &tm, ledger);
    client.Make(net, &tm, ledger);
    ZelStunConnection *c = client.Open(server.Port());
    ASSERT_NE(c, nullptr);
    // No framer was given to Open, so the endpoint chose its own for the stream.
    EXPECT_EQ(c->framing, ZEL_STUNCONNECTION_FRAMING_Stun);
    Request request(ledger);
    int token = 3;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, &token, nullptr));
    // Non-STUN data cannot go through the endpoint's own STUN framer.
    EXPECT_FALSE(ZelStunEndpointSendPacket(&client.ep, "x", 1, c));
    // One pump is enough for the whole exchange: it also delivers what is sent while it runs, here
    // the server's answer.
    net.Pump();
    ASSERT_EQ(server.messages.size(), 1u);
    ASSERT_EQ(client.messages.size(), 1u);
    EXPECT_EQ(client.messages[0].requestUserData, &token);
    EXPECT_EQ(client.messages[0].transactionId, request.Id());

    // Pass-through: even STUN goes to onNonStunData.
    ZelStunConnection *accepted = server.messages[0].connection;
    ASSERT_TRUE(ZelStunEndpointSetConnectionPassThrough(&server.ep, accepted, true));
    Request again(ledger);
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &again.msg, c, nullptr, 0, false, nullptr, nullptr));
    net.Pump();
    // Still the first request alone. As the second never reaches onMessage, the server does not
    // answer it, and the client's transaction stays outstanding until it is stopped below.
    EXPECT_EQ(server.messages.size(), 1u);
    ASSERT_EQ(server.nonStun.size(), 1u); // framed as ever, then handed over whole
    // In the packet the 12 varying bytes of the id begin at offset 8, after type, length and
    // cookie. Id() begins with the 4-byte cookie, so its substring from 4 is the same 12 bytes.
    EXPECT_EQ(server.nonStun[0].substr(8, 12), again.Id().substr(4));

    // A malformed stream closes the connection's framing with status -1.
    ZelFakeConnection *raw = ZelFakeTransport::Connection(c->connection);
    // Queued on the client's end of the stream. The explicit length keeps the zero bytes, at which
    // a string made from the literal alone would end.
    net.Queue(ZelFakeTransport::Kind::Data, raw, std::string("\x40\x00\x00\x00", 4));
    net.Pump();
    EXPECT_EQ(client.closes, std::vector<ZelInt>{-1});
    // Only the framing is closed. The connection record still belongs to the owner, who must close
    // it as usual.
    EXPECT_EQ(c->framing, ZEL_STUNCONNECTION_FRAMING_Closed);
    // Ends the request that pass-through left unanswered, before its connection is freed.
    ZelStunEndpointStopAllRequests(&client.ep);
    ZelStunEndpointCloseConnection(&client.ep, c);
}

TEST_F(StunEndpointTest, StopReportsEveryOutstandingTransactionOnceAndRefusesWhatFollows)
{
    ZelFakeTransport net("UDP", "Fake UDP", true);
    Side client;
    client.clock = &clock;
    client.Make(net, &tm, ledger);
    ZelStunConnection *c = client.Open(9);
    Request a(ledger), b(ledger);
    int ta = 1, tb = 2;
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &a.msg, c, nullptr, 0, false, &ta, nullptr));
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &b.msg, c, nullptr, 0, false, &tb, nullptr));
    // The connection goes first, with both transactions still using it. Closing it must not report
    // them, or the count after the stop would exceed two or show another status.
    ZelStunEndpointCloseConnection(&client.ep, c);
    ZelStunEndpointStop(&client.ep);
    ASSERT_EQ(client.failures.size(), 2u);
    for (const Failure &f : client.failures) EXPECT_EQ(f.status, ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped);
    // Two failures could also be one transaction reported twice; different userData rules that
    // out.
    EXPECT_NE(client.failures[0].userData, client.failures[1].userData);
    // Well past the timeout: stopped transactions must leave no timer that sends or reports. Only
    // the two first transmissions are ever on the network.
    clock.RunFor(&tm, 10000 * kMillis);
    EXPECT_EQ(client.failures.size(), 2u);
    EXPECT_EQ(net.datagrams.size(), 2u);
    // Nothing is left to stop, so the call returns false and makes no report.
    EXPECT_FALSE(ZelStunEndpointStopAllRequests(&client.ep));
    ZelSocketStatus status;
    // A stop is final: the same endpoint cannot be started again, and it opens no connections
    // either.
    EXPECT_FALSE(ZelStunEndpointStart(&client.ep, nullptr, &status));
    EXPECT_EQ(client.Open(9), nullptr);
    // A response through SendRequest is refused.
    ZelStunMessage response;
    ASSERT_NE(ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &a.msg, ledger), nullptr);
    ZelStunEndpointRequestStatus requestStatus;
    EXPECT_FALSE(ZelStunEndpointSendRequest(&client.ep, &response, nullptr, nullptr, 0, false, nullptr, &requestStatus));
    EXPECT_EQ(requestStatus, ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent);
    ZelStunMessageDestruct(&response);
}

TEST_F(StunEndpointTest, ConnectionsCloseFromTheirOwnCallbacksAndChangeFramers)
{
    ZelFakeTransport net("TCP", "Fake TCP");
    Side client, server;
    server.answer = true;
    server.Make(net, &tm, ledger);
    client.Make(net, &tm, ledger);
    // The server's owner gave no onNewConnection: connections are accepted with the endpoint as
    // their userData.
    server.ep.onNewConnection = nullptr;
    // The endpoint is rebuilt in the same storage on the same socket. The side's constructed flag
    // stays true, so its destructor takes care of the new one.
    ZelStunEndpointDestruct(&server.ep);
    // The side is passed as userData again because the callbacks find it there. With no
    // onNewConnection the accepted list stays empty, so the test itself has to close the server's
    // connection.
    ASSERT_NE(ZelStunEndpointConstruct(&server.ep, net.transport(), server.socket, true, nullptr, 0, Side::OnMessage, nullptr,
                                       Side::OnFailed, nullptr, nullptr, nullptr, nullptr, nullptr, &tm, &server, ledger),
              nullptr);
    ASSERT_TRUE(ZelStunEndpointStart(&server.ep, nullptr, nullptr));
    ZelStunConnection *c = client.Open(server.Port());
    ASSERT_NE(c, nullptr);

    // Own framer -> the owner's framer -> back to an own framer; datagram-only sends are refused
    // on the own framer and accepted on the owner's.
    ZelStunStreamFramer external;
    ASSERT_NE(ZelStunStreamFramerConstruct(&external, ledger), nullptr);
    EXPECT_TRUE(ZelStunEndpointSetConnectionFramer(&client.ep, c, &external.baseFramer));
    EXPECT_EQ(c->framing, ZEL_STUNCONNECTION_FRAMING_External);
    // Setting the framer that is already in use is allowed and succeeds.
    EXPECT_TRUE(ZelStunEndpointSetConnectionFramer(&client.ep, c, &external.baseFramer));
    Request request(ledger);
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, nullptr, nullptr));
    // The request and its answer both cross the client's external framer; the server keeps its
    // own, as the bytes on the wire are the same.
    net.Pump();
    ASSERT_EQ(client.messages.size(), 1u);
    EXPECT_EQ(server.messages.size(), 1u);
    // Null hands the framing back to the endpoint. It must happen before the external framer is
    // destructed, because the connection refers to it until then.
    EXPECT_TRUE(ZelStunEndpointSetConnectionFramer(&client.ep, c, nullptr));
    EXPECT_EQ(c->framing, ZEL_STUNCONNECTION_FRAMING_Stun);
    EXPECT_FALSE(ZelStunEndpointSendPacket(&client.ep, "\x80", 1, c));
    ZelStunStreamFramerDestruct(&external);

    // The answer closes the client's connection from inside onMessage.
    client.closeOnMessage = true;
    Request second(ledger);
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &second.msg, c, nullptr, 0, false, nullptr, nullptr));
    // The client's callback closes c while the answer is being delivered, and the record is freed
    // as that callback returns. From here c is dangling, so there is no close for it at the end.
    net.Pump();
    EXPECT_EQ(client.messages.size(), 2u);
    // The server's connection learnt of the close; its owner frees the record.
    ZelStunEndpointCloseConnection(&server.ep, server.messages[0].connection);
    EXPECT_EQ(server.messages.size(), 2u);
}

// STUN and TURN channel data share one stream, which the endpoint's own framer cannot carry. Both
// ends therefore use an owner's framer, and the pieces of 3 bytes cut across headers and message
// boundaries.
TEST_F(StunEndpointTest, AnOwnersFramerCarriesStunAndPaddedChannelDataOnOneStream)
{
    ZelFakeTransport net("TCP", "Fake TCP");
    net.maxPiece = 3;
    Side client, server;
    server.answer = true;
    server.Make(net, &tm, ledger);
    client.Make(net, &tm, ledger);
    ZelTurnStreamFramer clientFramer, serverFramer;
    ASSERT_NE(ZelTurnStreamFramerConstruct(&clientFramer, ledger), nullptr);
    ASSERT_NE(ZelTurnStreamFramerConstruct(&serverFramer, ledger), nullptr);
    ZelSocketAddress to;
    ZelSocketAddressConstructFromString(&to, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, net.transport(), &to), nullptr);
    // Given at the opening, the framer is in place before the first byte is sent. It is only
    // borrowed and must live until the connection is closed.
    ZelStunConnection *c = ZelStunEndpointOpenConnection(&client.ep, &remote, &clientFramer.baseFramer, &client, nullptr, nullptr);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->framing, ZEL_STUNCONNECTION_FRAMING_External);
    // The server accepts during the opening call, before any pump. That leaves time to install its
    // framer before data arrives; bytes read by the default framer first would be taken as STUN.
    ASSERT_EQ(server.accepted.size(), 1u);
    ASSERT_TRUE(ZelStunEndpointSetConnectionFramer(&server.ep, server.accepted[0], &serverFramer.baseFramer));

    // A 4-byte header with channel number 0x4001 and length 5, then the 5 bytes of data: 9 bytes
    // in all.
    const std::string channelData("\x40\x01\x00\x05hello", 9);
    ASSERT_TRUE(ZelStunEndpointSendPacket(&client.ep, channelData.data(), 9, c));
    // On a stream channel data is padded to a multiple of 4, so the 9 bytes go out as 12. The
    // length field still says 5, which lets the receiver drop the 3 zero bytes.
    EXPECT_EQ(ZelFakeTransport::Connection(c->connection)->sent, channelData + std::string(3, '\0'));
    Request request(ledger);
    ASSERT_TRUE(ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, nullptr, nullptr));
    // Header and data come from separate buffers but form a single packet of 4 + 2 = 6 bytes,
    // padded to 8 on the stream.
    const ZelGatherBuffer pieces[] = {{"\x40\x02\x00\x02", 4}, {"ok", 2}};
    ASSERT_TRUE(ZelStunEndpointSendPacketMsg(&client.ep, pieces, 2, c));
    net.Pump();
    // Both packets arrive in the order sent and without padding, though a STUN request travelled
    // between them; that one went to onMessage instead.
    EXPECT_EQ(server.nonStun, (std::vector<std::string>{channelData, std::string("\x40\x02\x00\x02ok", 6)}));
    ASSERT_EQ(server.messages.size(), 1u);
    ASSERT_EQ(client.messages.size(), 1u);
    EXPECT_EQ(client.messages[0].transactionId, request.Id());
    // The client's connection is closed and the network pumped before its framer is destructed, so
    // that no remaining data can reach a framer that is gone.
    ZelStunEndpointCloseConnection(&client.ep, c);
    net.Pump();
    ZelTurnStreamFramerDestruct(&clientFramer);
    // Closed here and not left to the side's destructor, because the server's framer is destructed
    // before the side is. The list is then cleared so the destructor does not close them again.
    for (ZelStunConnection *a : server.accepted) ZelStunEndpointCloseConnection(&server.ep, a);
    server.accepted.clear();
    ZelTurnStreamFramerDestruct(&serverFramer);
}

// Only the client's endpoint allocates from l, the ledger that refuses. The server, the request
// and the timer manager use the fixture's ledger, so each failure falls on the code under test.
TEST_F(StunEndpointTest, UnderMemoryFailureATransactionStillEndsInAtMostOneReportAndNothingLeaks)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelFakeTransport net("UDP", "Fake UDP", true);
        Side client, server;
        client.clock = &clock;
        server.answer = true;
        server.Make(net, &tm, ledger);
        client.net = &net;
        client.socket = net.CreateSocket();
        // Make is not used because it asserts success, while here a null result is a valid
        // outcome. The side then keeps constructed false and its destructor leaves ep alone.
        if (ZelStunEndpointConstruct(&client.ep, net.transport(), client.socket, true, "pw", 2, Side::OnMessage, Side::OnNonStun,
                                     Side::OnFailed, nullptr, nullptr, nullptr, nullptr, nullptr, &tm, &client, l) == nullptr) {
            return;
        }
        client.constructed = true;
        ASSERT_TRUE(ZelStunEndpointStart(&client.ep, nullptr, nullptr));
        ZelStunConnection *c = client.Open(server.Port());
        // The side's destructor still destructs the endpoint, so leaving early releases what this
        // round allocated.
        if (c == nullptr) return;
        Request request(ledger);
        const bool sent = ZelStunEndpointSendRequest(&client.ep, &request.msg, c, nullptr, 0, false, &client, nullptr);
        net.Pump();
        // Beyond the timeout at 7900 ms. If memory for receiving the answer was refused, a
        // retransmission or the timeout has had its chance to end the transaction.
        clock.RunFor(&tm, 10000 * kMillis);
        net.Pump();
        const size_t reports = client.messages.size() + client.failures.size();
        // A request accepted by SendRequest gets exactly one callback, a response or a failure. A
        // refused one gets none, since the return value already told the caller.
        EXPECT_EQ(reports, sent ? 1u : 0u);
        // A STUN packet that could not be decoded for want of memory must not be passed on as
        // non-STUN data.
        EXPECT_TRUE(client.nonStun.empty());
        ZelStunEndpointCloseConnection(&client.ep, c);
    });
}

// The socket is created once and reused by every round, so a failed construction must leave it fit
// for the next. No round starts the endpoint, so destruction also has to work on one that never
// ran, and the null userData is never read by a callback.
TEST_F(StunEndpointTest, ConstructionFailsCleanlyWhenMemoryRunsOut)
{
    ZelFakeTransport net("UDP", "Fake UDP", true);
    ZelTransportSocket *socket = net.CreateSocket();
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelStunEndpoint ep;
        // On failure ep is not destructed: the constructor has already released the parts it made.
        if (ZelStunEndpointConstruct(&ep, net.transport(), socket, true, "pw", 2, Side::OnMessage, nullptr, Side::OnFailed,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, &tm, nullptr, l) == nullptr) {
            return;
        }
        ZelStunEndpointDestruct(&ep);
    });
}

} // namespace
