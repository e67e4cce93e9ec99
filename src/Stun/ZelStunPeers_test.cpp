// STUN against real peers on loopback: Binding requests to coturn (plain STUN server) over UDP and
// TCP, IPv4 and IPv6, whose XOR-MAPPED-ADDRESS must be our own socket's address; and libnice's
// STUN validator accepting a request we signed and fingerprinted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestSync.h"

#ifdef ZEL_HAVE_LIBNICE
extern "C" {
#include <stun/stunagent.h>
}
#endif

namespace {

// A port free on both UDP and TCP of the loopback address; 0 when none was found.
int FreeDualPort(bool v6)
{
    // Each try starts from a zeroed address, so the port it asks for is 0 again and the system
    // picks a new one. A number that is free for TCP but taken for UDP costs one try, and 0 comes
    // back after twenty such failures.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int family = v6 ? AF_INET6 : AF_INET;
        sockaddr_storage ss{};
        socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        const int tcp = socket(family, SOCK_STREAM, 0);
        const int udp = socket(family, SOCK_DGRAM, 0);
        int port = 0;
        // Binding to port 0 makes the system choose. getsockname then overwrites ss with the
        // chosen port, so the UDP bind below asks for that same number on the same address.
        if (bind(tcp, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
            port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
            if (bind(udp, reinterpret_cast<sockaddr *>(&ss), len) != 0) port = 0;
        }
        // Neither socket is handed on: both have to be closed before the port is returned, because
        // the server binds that number itself for UDP and TCP.
        close(tcp);
        close(udp);
        if (port != 0) return port;
    }
    return 0;
}

// True when a Binding request sent over plain UDP is answered within 200 ms.
bool AnswersBinding(bool v6, int port)
{
    const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage to{};
    socklen_t len;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    }
    // A bare 20-byte STUN header: type 0x0001 (Binding request), length 0 for no attributes, the
    // magic cookie 0x2112A442, then twelve bytes of transaction id.
    const unsigned char request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 'r', 'e', 'a', 'd', 'y', '?', 'r', 'e', 'a', 'd', 'y', '?'};
    bool answered = false;
    if (sendto(s, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), len) == sizeof request) {
        pollfd p{s, POLLIN, 0};
        unsigned char reply[1500];
        // A reply counts only when it holds a full header, has type 0x0101 (Binding success) and
        // echoes the transaction id in bytes 8 to 19. No datagram within the 200 ms, a short one
        // or a stray one gives false.
        answered = poll(&p, 1, 200) == 1 && recv(s, reply, sizeof reply, 0) >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
                   std::memcmp(reply + 8, request + 8, 12) == 0;
    }
    close(s);
    return answered;
}

// What the client endpoint saw, written on the transport's threads.
struct Client {
    // Guards answered, mapped and failure, which the callbacks write while the test thread may be
    // waiting to read them.
    std::mutex mutex;
    // Opened by both callbacks after their results are stored, so whoever passes it finds the
    // outcome of the request in place.
    zeltest::Gate done;
    bool answered = false;
    std::string mapped;
    // Written by OnFailed alone, so after a success it still holds this initial value and means
    // nothing; answered is the field to look at first.
    ZelStunEndpointRequestStatus failure = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;

    // userData is the client pointer given to ZelStunEndpointConstruct, so the Client has to
    // outlive the endpoint.
    static Client *Of(ZelStunEndpoint *ep) { return static_cast<Client *>(ep->userData); }
    static void OnMessage(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *, void *, void *,
                          const ZelSocketPacketInfo *)
    {
        Client *c = Of(ep);
        // The attribute may be absent. The text then stays empty and the test fails on comparing
        // addresses instead of following a null pointer.
        const ZelStunAttribute *a = ZelStunMessageFindAttribute(msg, ZEL_STUNATTRIBUTETYPE_XorMappedAddress);
        char text[ZEL_SOCKETADDRESS_MAX_TEXT] = "";
        if (a != nullptr) ZelSocketAddressAsStr(ZelStunAttributeGetAddress(a), text, sizeof text);
        {
            // The inner scope releases the lock before the gate opens, so the woken test thread
            // does not run straight into a mutex still held here.
            std::lock_guard<std::mutex> lock(c->mutex);
            c->answered = ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_SuccessResponse;
            c->mapped = text;
        }
        c->done.Open();
    }
    // A failure opens the gate too. The waiting test then goes on at once with answered still
    // false and prints the status, where it would otherwise sit out the wait.
    static void OnFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status, void *)
    {
        Client *c = Of(ep);
        {
            std::lock_guard<std::mutex> lock(c->mutex);
            c->failure = status;
        }
        c->done.Open();
    }
};

// Uses the same formatting call as Client::OnMessage, so that equal addresses give equal strings
// and the two sides can be compared as text.
std::string Text(const ZelSocketAddress *sa)
{
    char text[ZEL_SOCKETADDRESS_MAX_TEXT] = "";
    ZelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// The first parameter selects TCP (true) or UDP (false), the second IPv6 (true) or IPv4 (false).
class StunCoturnTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    void SetUp() override { ASSERT_TRUE(ZelStunInitialize()); }
    void TearDown() override { ZelStunUninitialize(); }
};

// Builds the whole client stack by hand: engine and its thread, one transport, timer loop, socket,
// endpoint, connection. It then sends a single Binding request. On loopback no address translation
// sits between the two ends, so the address the server reports must equal the one we hold
// ourselves.
TEST_P(StunCoturnTest, ABindingRequestLearnsOurOwnAddress)
{
    const bool tcp = std::get<0>(GetParam());
    const bool v6 = std::get<1>(GetParam());
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("turnserver"), "turnserver (Debian package coturn)");
    const int port = FreeDualPort(v6);
    ASSERT_NE(port, 0);
    ZelTempDir dir("coturn");
    zeltest::PeerProgram program;
    // The server runs without a configuration file and without authentication, so a request with
    // no credentials gets an answer. It listens on the loopback address of the family under test,
    // and its pid file and captured output go to the temporary directory.
    program.argv = {"turnserver", "-n", "--no-auth", "--no-tls", "--no-dtls", "--no-cli",
                    std::string("--listening-ip=") + (v6 ? "::1" : "127.0.0.1"), "--listening-port=" + std::to_string(port),
                    "--log-file=stdout", "--pidfile=" + dir.path() + "/turnserver.pid"};
    program.outputPath = dir.path() + "/turnserver.log";
    // The probe uses UDP in the TCP cases as well, since the server takes the same port number for
    // both; this is why FreeDualPort insists on a number free on both.
    program.ready = [&](zeltest::PeerProcess &) { return AnswersBinding(v6, port); };
    zeltest::PeerProcess coturn(program);
    ASSERT_TRUE(coturn.ready()) << "coturn did not answer a Binding on port " << port;

    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    ASSERT_NE(ZelSocketEngineConstruct(&engine, heap), nullptr);
    // Held through a pointer so that the teardown can end the thread at a chosen point, before the
    // transport and the engine it works on are destructed.
    auto engineThread = std::make_unique<zeltest::EngineThread>(&engine);
    ZelSocketEngine *engines[] = {&engine};
    ZelUdpTransport udp{};
    ZelTcpTransport tcpTransport{};
    ZelTransport *transport = nullptr;
    // Only the transport under test is constructed. The other stays zeroed, so the teardown has to
    // branch on the same flag. From here on the code goes through the common ZelTransport pointer.
    if (tcp) {
        ASSERT_NE(ZelTcpTransportConstruct(&tcpTransport, engines, 1, heap), nullptr);
        transport = ZelTcpTransportGetTransport(&tcpTransport);
    } else {
        ASSERT_NE(ZelUdpTransportConstruct(&udp, engines, 1, heap), nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
    }
    ZelTimerLoop loop{};
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "StunTimers", 0, 1, heap), nullptr);

    ZelSocketAddress local;
    // Port 0 leaves the choice to the system, so the expected address is not known yet and has to
    // be asked for after the exchange.
    ASSERT_NE(ZelSocketAddressConstructFromString(&local, v6 ? "[::1]:0" : "127.0.0.1:0"), nullptr);
    ZelTransportAddress localAddress;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&localAddress, transport, &local), nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *socket = transport->plugIn->CreateSocket(transport, &localAddress, &status);
    ZelTransportAddressDestruct(&localAddress);
    ASSERT_NE(socket, nullptr) << status;

    Client client;
    ZelStunEndpoint ep;
    // Both outcomes are wired to the same Client: OnMessage for an arriving message, OnFailed for
    // a request that gets no answer. The timer manager comes from the loop above, which therefore
    // must outlive the endpoint.
    ASSERT_NE(ZelStunEndpointConstruct(&ep, transport, socket, true, nullptr, 0, Client::OnMessage, nullptr, Client::OnFailed,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, ZelTimerLoopGetTimerManager(&loop),
                                       &client, heap),
              nullptr);
    ASSERT_TRUE(ZelStunEndpointStart(&ep, nullptr, &status)) << status;

    ZelSocketAddress server;
    ASSERT_NE(ZelSocketAddressConstructFromString(&server, (std::string(v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port)).c_str()),
              nullptr);
    ZelTransportAddress serverAddress;
    ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&serverAddress, transport, &server), nullptr);
    ZelInt connectState = 0;
    ZelStunConnection *c = ZelStunEndpointOpenConnection(&ep, &serverAddress, nullptr, nullptr, &connectState, &status);
    ZelTransportAddressDestruct(&serverAddress);
    ASSERT_NE(c, nullptr) << status;

    ZelStunMessage request;
    ASSERT_NE(ZelStunMessageConstruct(&request, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, heap), nullptr);
    ZelStunEndpointRequestStatus requestStatus;
    EXPECT_TRUE(ZelStunEndpointSendRequest(&ep, &request, c, nullptr, 0, false, nullptr, &requestStatus));
    ZelStunMessageDestruct(&request);
    // Passing the gate says only that the request has ended, not that it succeeded; the checks on
    // answered and mapped below decide that.
    EXPECT_TRUE(client.done.Wait());

    // Our address: the socket's for datagrams, the connection's own end for a stream.
    ZelTransportAddress ours;
    const bool haveOurs = tcp ? c->connection->plugIn->GetLocalAddress(c->connection, &ours)
                              : socket->plugIn->GetLocalAddress(socket, &ours);
    ASSERT_TRUE(haveOurs);
    const std::string expected = Text(ZelTransportAddressGetAddress(&ours));
    ZelTransportAddressDestruct(&ours);
    {
        // The endpoint is still running here, so the fields are read under the lock that the
        // callbacks take.
        std::lock_guard<std::mutex> lock(client.mutex);
        EXPECT_TRUE(client.answered) << "failure " << client.failure;
        EXPECT_EQ(client.mapped, expected);
    }

    // Teardown goes from user to used: the connection, the endpoint, its socket, the timer loop
    // the endpoint took its timers from, the engine's thread, the transport and last the engine.
    // Destructing a lower layer earlier would leave the ones above with pointers to something
    // gone.
    ZelStunEndpointCloseConnection(&ep, c);
    ZelStunEndpointStop(&ep);
    ZelStunEndpointDestruct(&ep);
    transport->plugIn->DestroySocket(transport, socket);
    ZelTimerLoopDestruct(&loop);
    engineThread.reset();
    if (tcp) ZelTcpTransportDestruct(&tcpTransport);
    else ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
}

// Combining the two flags gives four cases, one for each pairing of transport and address family.
INSTANTIATE_TEST_SUITE_P(Transports, StunCoturnTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &info) {
                             // The tuple positions have to match those read in the test body, or a
                             // case would run under the wrong name. For example (true, false) is
                             // named TcpIpv4.
                             return std::string(std::get<0>(info.param) ? "Tcp" : "Udp") +
                                    (std::get<1>(info.param) ? "Ipv6" : "Ipv4");
                         });

// Signs each message with the row's own key while the validator is always given the same password,
// so the verdict shows whether the signature and the fingerprint were really checked.
TEST(StunLibniceValidator, AcceptsARequestWeSignedAndFingerprinted)
{
#ifndef ZEL_HAVE_LIBNICE
    ZEL_REQUIRE_PEER(false, "libnice's STUN headers (Debian package libnice-dev)");
#else
    ASSERT_TRUE(ZelStunInitialize());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    const std::string username = "evtj:h6vY";
    const std::string password = "VOgYmcXo6WrTqBz/QlBxDz";
    // The second row differs from the first only in the signing key and the third only in the
    // fingerprint, so each refusal has a single cause.
    struct Row {
        const char *name;
        std::string key;
        bool breakFingerprint;
        StunValidationStatus expected;
    } rows[] = {
        {"signed and fingerprinted", password, false, STUN_VALIDATION_SUCCESS},
        {"signed with another key", password + "x", false, STUN_VALIDATION_UNAUTHORIZED},
        {"fingerprint broken", password, true, STUN_VALIDATION_BAD_REQUEST},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZelStunMessage msg;
        ASSERT_NE(ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Binding, ZEL_STUNMESSAGE_CLASS_Request, heap), nullptr);
        ZelStunAttribute attrs[3];
        ASSERT_NE(ZelStunAttributeConstructUsername(&attrs[0], username.data(), username.size(), heap), nullptr);
        ASSERT_NE(ZelStunAttributeConstructPriority(&attrs[1], 0x6e0001ff, heap), nullptr);
        ASSERT_NE(ZelStunAttributeConstructIceControlling(&attrs[2], 0x932ff9b151263b36ull, heap), nullptr);
        for (ZelStunAttribute &a : attrs) {
            ASSERT_TRUE(ZelStunMessageAppendAttribute(&msg, &a));
            ZelStunAttributeDestruct(&a);
        }
        // The order matters: the integrity value covers the attributes before it, so the three
        // above have to be in place already, and the fingerprint must be the last attribute of a
        // STUN message.
        ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&msg, row.key.data(), row.key.size(), heap));
        ASSERT_TRUE(ZelStunMessageAddFingerprint(&msg, heap));
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, heap);
        ASSERT_TRUE(ZelStunMessageEncode(&msg, &wire, heap));
        // With the fingerprint last, the final byte on the wire belongs to its value. Flipping one
        // bit there spoils the checksum and leaves the lengths and the signature intact.
        if (row.breakFingerprint) wire.data[wire.length - 1] ^= 1;

        // The zero ends the list. It names every attribute the message carries, since a mandatory
        // one that the agent does not know would change the verdict for a reason the rows do not
        // test.
        static const uint16_t known[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_PRIORITY, STUN_ATTRIBUTE_ICE_CONTROLLING,
                                         STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_FINGERPRINT, 0};
        StunAgent agent;
        // The two flags turn on what the rows rely on: checking the signature against short-term
        // credentials and checking the fingerprint.
        stun_agent_init(&agent, known, STUN_COMPATIBILITY_RFC5389,
                        static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT));
        // The entry with a null username ends the table the default validater searches. The casts
        // are there because the structure takes non-const byte pointers.
        StunDefaultValidaterData credentials[] = {
            {reinterpret_cast<uint8_t *>(const_cast<char *>(username.data())), username.size(),
             reinterpret_cast<uint8_t *>(const_cast<char *>(password.data())), password.size()},
            {nullptr, 0, nullptr, 0}};
        StunMessage parsed;
        EXPECT_EQ(stun_agent_validate(&agent, &parsed, wire.data, wire.length, stun_agent_default_validater, credentials),
                  row.expected);
        ZelDataBufferDestruct(&wire);
        ZelStunMessageDestruct(&msg);
    }
    ZelStunUninitialize();
#endif
}

} // namespace
