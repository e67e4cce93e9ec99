#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyTestBed.h"
#include "ConferenceServer/TesmoProxy/ZelCsTesmoProxyUdpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTestSync.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::FakeTesmoProxy;
constexpr ZelTime kMs = 1000000;

// A plain loopback UDP socket: the far end of the datagrams relayed by the proxy.
struct UdpPeer {
    int fd = -1;
    int port = 0;
    UdpPeer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~UdpPeer()
    {
        if (fd >= 0) ::close(fd);
    }
    // The next datagram and the port it came from; empty when none came in time.
    std::string Receive(int *from)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return {};
        char buffer[2048];
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&a), &n);
        if (got < 0) return {};
        *from = ntohs(a.sin_port);
        return std::string(buffer, static_cast<std::size_t>(got));
    }
    void SendTo(int port, const std::string &s)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        (void)::sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
};

// What the transport gives its user: datagrams with their source text; a hook runs after each.
struct PacketRecorder {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ProcessPacket};
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> packets; // datagram, source text
    std::function<void(ZelTransportSocket *)> onPacket;
    zeltest::Counter count;
    ZelTransportReceiver *receiver() { return &table; }

    static void ProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *s, const ZelUint8 *bytes, ZelUint length, ZelTransport *t,
                              const ZelTransportAddress *from, const struct ZelSocketPacketInfo *)
    {
        auto *self = reinterpret_cast<PacketRecorder *>(r);
        char text[64] = "";
        t->plugIn->GetAddressString(t, from, text, sizeof text);
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->packets.emplace_back(std::string(reinterpret_cast<const char *>(bytes), length), text);
        }
        if (self->onPacket) self->onPacket(s);
        self->count.Add();
    }
};

// The transport runs its wait and ping timers on a bare timer manager that the test executes on
// the virtual clock; the inner connections run on the socket engine's thread.
class ThreadsProxyUdp : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.up());
        ASSERT_NE(ZelTimerManagerConstruct(&tm, 16, 1, ZelAllocatorGetDefault()), nullptr);
        // The test executes the manager itself: nothing needs waking.
        ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
        tmUp = true;
        if (GetParam()) {
            pki = zeltest::MakeTlsPki(dir);
            ASSERT_TRUE(pki.ok);
        }
    }
    void TearDown() override
    {
        for (ZelTransportSocket *s : sockets) T()->plugIn->DestroySocket(T(), s);
        sockets.clear();
        if (built) ZelCsTesmoProxyUdpTransportDestruct(&proxy);
        built = false;
        fake.reset();
    }
    ~ThreadsProxyUdp() override
    {
        if (tmUp) ZelTimerManagerDestruct(&tm);
    }
    void Begin(std::vector<std::string> knobs = {})
    {
        fake = std::make_unique<FakeTesmoProxy>(knobs, GetParam() ? pki.leafPem : "", GetParam() ? pki.leafKey : "");
        ASSERT_TRUE(fake->up());
        built = ZelCsTesmoProxyUdpTransportConstruct(&proxy, nullptr, base.T(), GetParam(), false, GetParam() ? pki.caPem.c_str() : nullptr,
                                                     fake->Address().c_str(), &tm, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(built);
    }
    ZelTransport *T() { return ZelCsTesmoProxyUdpTransportGetTransport(&proxy); }

    // CreateSocket blocks until the proxy answered or the wait ran out: it runs on a thread of
    // its own while the test drives the clock.
    struct Creation {
        std::thread thread;
        zeltest::Gate done;
        ZelTransportSocket *socket = nullptr;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ~Creation()
        {
            if (thread.joinable()) thread.join();
        }
    };
    std::unique_ptr<Creation> StartCreate(const std::string &text = {})
    {
        auto c = std::make_unique<Creation>();
        Creation *raw = c.get();
        c->thread = std::thread([this, raw, text] {
            ZelTransportAddress a;
            if (text.empty()) ZelTransportAddressConstruct(&a, T());
            else ZelTransportAddressConstructFromString(&a, T(), text.data(), text.size());
            raw->socket = T()->plugIn->CreateSocket(T(), &a, &raw->status);
            ZelTransportAddressDestruct(&a);
            raw->done.Open();
        });
        return c;
    }
    ZelTransportSocket *Create(const std::string &text = {})
    {
        auto c = StartCreate(text);
        EXPECT_TRUE(c->done.Wait());
        c->thread.join();
        EXPECT_NE(c->socket, nullptr) << c->status;
        if (c->socket != nullptr) sockets.push_back(c->socket);
        return c->socket;
    }
    // Until the transport's wait timer is pending on the manager.
    bool WaitForTimer()
    {
        return zeltest::WaitUntil([&] { return ZelTimerManagerExecute(&tm, 0) != ZEL_TIME_INFINITE; });
    }
    static ZelCsTesmoProxyUdpSocket *Record(ZelTransportSocket *s) { return reinterpret_cast<ZelCsTesmoProxyUdpSocket *>(s); }
    static ZelInt32 PingState(ZelTransportSocket *s)
    {
        ZelMutexLock(&Record(s)->mutex);
        const ZelInt32 st = Record(s)->pingState;
        ZelMutexUnlock(&Record(s)->mutex);
        return st;
    }
    static std::string Local(ZelTransportSocket *s)
    {
        ZelTransportAddress a;
        if (!s->plugIn->GetLocalAddress(s, &a)) return {};
        char text[64];
        a.transport->plugIn->GetAddressString(a.transport, &a, text, sizeof text);
        ZelTransportAddressDestruct(&a);
        return text;
    }
    ZelTransportConnection *ConnectTo(ZelTransportSocket *s, int port)
    {
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, T(), text.data(), text.size()), nullptr);
        ZelInt pending = 0;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ZelTransportConnection *c = s->plugIn->CreateConnection(s, &a, nullptr, &pending, &status);
        ZelTransportAddressDestruct(&a);
        EXPECT_EQ(pending, ZEL_TRANSPORT_COMPLETED_Done);
        return c;
    }

    zeltest::VirtualClock clock;
    zeltest::ProxyTcpBase base;
    ZelTimerManager tm{};
    bool tmUp = false;
    ZelTempDir dir;
    zeltest::TlsPki pki;
    std::unique_ptr<FakeTesmoProxy> fake;
    ZelCsTesmoProxyUdpTransport proxy{};
    bool built = false;
    std::vector<ZelTransportSocket *> sockets;
};

TEST_P(ThreadsProxyUdp, DatagramsBothWaysThroughTheCreatedSocket)
{
    Begin();
    ZelTransportSocket *s = Create();
    ASSERT_NE(s, nullptr);
    const auto create = fake->NextMessage(ZEL_TESMOPROXYMSG_CreateUdp);
    ASSERT_TRUE(create.has_value());
    EXPECT_EQ(create->body, "0");
    const std::string local = Local(s);
    ASSERT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
    const int proxyPort = std::stoi(local.substr(10));
    PacketRecorder rec;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ASSERT_TRUE(s->plugIn->Start(s, rec.receiver(), &status));
    ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_StartUdp).has_value());
    // A second start neither fails nor asks the proxy again.
    EXPECT_TRUE(s->plugIn->Start(s, rec.receiver(), &status));

    UdpPeer peer;
    ASSERT_NE(peer.port, 0);
    ZelTransportConnection *c = ConnectTo(s, peer.port);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->plugIn->Send(c, "hello", 5));
    struct iovec pieces[] = {{const_cast<char *>("abc"), 3}, {const_cast<char *>("x"), 0}, {const_cast<char *>("de"), 2}};
    ASSERT_TRUE(c->plugIn->SendMsg(c, pieces, 3));
    int from = 0;
    EXPECT_EQ(peer.Receive(&from), "hello");
    EXPECT_EQ(from, proxyPort);
    EXPECT_EQ(peer.Receive(&from), "abcde");
    peer.SendTo(proxyPort, "back");
    ASSERT_TRUE(rec.count.WaitFor(1));
    EXPECT_EQ(rec.packets[0].first, "back");
    EXPECT_EQ(rec.packets[0].second, "127.0.0.1:" + std::to_string(peer.port));
    s->plugIn->DestroyConnection(s, c);
    EXPECT_STREQ(T()->plugIn->GetName(T()), GetParam() ? "ZelCsTesmoProxyUdp/ZelCsTls/TCP" : "ZelCsTesmoProxyUdp/TCP");
}

TEST_P(ThreadsProxyUdp, CreationRefusedAnsweredWronglyOrNotAtAll)
{
    struct Case {
        const char *knob;
        ZelUint32 status;
    } cases[] = {{"refuse", ZEL_CSTESMOPROXYUDP_STATUS_CreateRefused},
                 {"wrong", ZEL_CSTESMOPROXYUDP_STATUS_UnexpectedAnswer},
                 {"silent", ZEL_CSTESMOPROXYUDP_STATUS_CreateFailed}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.knob);
        TearDown();
        Begin({"--create", k.knob});
        auto creation = StartCreate();
        if (std::string(k.knob) == "silent") {
            ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_CreateUdp).has_value());
            ASSERT_TRUE(WaitForTimer());
            // Just before the 15 s the call still waits; at 15 s it gives up.
            clock.RunFor(&tm, ZEL_CSTESMOPROXYUDP_CREATE_WAIT - 1);
            ASSERT_TRUE(fake->Command("PONG")); // a round trip through the fake: time for a wrong wake-up
            EXPECT_TRUE(creation->socket == nullptr && creation->status == ZEL_SOCKETSTATUS_Ok);
            clock.RunFor(&tm, 1);
        }
        ASSERT_TRUE(creation->done.Wait());
        EXPECT_EQ(creation->socket, nullptr);
        EXPECT_EQ(static_cast<ZelUint32>(creation->status), k.status);
        ASSERT_TRUE(fake->NextEvent("closed").has_value());
    }
}

TEST_P(ThreadsProxyUdp, PingAnsweredJustInTimeOrJustLate)
{
    struct Case {
        ZelTime first, second; // answer delays; second 0: only one ping
        ZelInt32 expected;
    } cases[] = {{499 * kMs, 0, ZEL_CSTESMOPROXYUDP_PING_InTime},
                 {500 * kMs, 0, ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded},
                 {50 * kMs, 149 * kMs, ZEL_CSTESMOPROXYUDP_PING_InTime},
                 {50 * kMs, 150 * kMs, ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.first / kMs << " ms then " << k.second / kMs << " ms");
        TearDown();
        Begin({"--ping", "hold"});
        ZelTransportSocket *s = Create();
        ASSERT_NE(s, nullptr);
        ZelUint32 sequence = 0;
        for (ZelTime delay : {k.first, k.second}) {
            if (delay == 0) break;
            // The next run sends the ping, one second after the previous one.
            const ZelTime since = clock.Now() - Record(s)->pingSent;
            clock.RunFor(&tm, sequence == 0 ? ZEL_CSTESMOPROXYUDP_PING_INTERVAL : ZEL_CSTESMOPROXYUDP_PING_INTERVAL - since);
            const auto ping = fake->NextMessage(ZEL_TESMOPROXYMSG_Ping);
            ASSERT_TRUE(ping.has_value());
            EXPECT_EQ(ping->param, ++sequence);
            clock.RunFor(&tm, delay);
            ASSERT_TRUE(fake->Command("PONG"));
            ASSERT_TRUE(zeltest::WaitUntil([&] { return PingState(s) != ZEL_CSTESMOPROXYUDP_PING_Outstanding; }));
        }
        EXPECT_EQ(PingState(s), k.expected);
    }
}

TEST_P(ThreadsProxyUdp, LateOrMissingPingReplacesTheConnectionOnTheCreatedPort)
{
    for (const char *ping : {"hold", "silent"}) {
        SCOPED_TRACE(ping);
        TearDown();
        Begin({"--ping", ping});
        ZelTransportSocket *s = Create();
        ASSERT_NE(s, nullptr);
        const std::string local = Local(s);
        const unsigned long proxyPort = std::stoul(local.substr(10));
        PacketRecorder rec;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ASSERT_TRUE(s->plugIn->Start(s, rec.receiver(), &status));
        clock.RunFor(&tm, ZEL_CSTESMOPROXYUDP_PING_INTERVAL);
        ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_Ping).has_value());
        if (std::string(ping) == "hold") {
            clock.RunFor(&tm, 600 * kMs);
            ASSERT_TRUE(fake->Command("PONG"));
            ASSERT_TRUE(zeltest::WaitUntil([&] { return PingState(s) == ZEL_CSTESMOPROXYUDP_PING_ReplacementNeeded; }));
            clock.RunFor(&tm, 400 * kMs);
        } else {
            clock.RunFor(&tm, ZEL_CSTESMOPROXYUDP_PING_INTERVAL);
        }
        const auto replace = fake->NextMessage(ZEL_TESMOPROXYMSG_ReplaceUdp);
        ASSERT_TRUE(replace.has_value());
        EXPECT_EQ(replace->conn, 2);
        EXPECT_EQ(replace->param, proxyPort);
        // The proxy confirmed: the old pair goes.
        const auto closed = fake->NextEvent("closed");
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->conn, 1);
        ASSERT_TRUE(zeltest::WaitUntil([&] { return PingState(s) == ZEL_CSTESMOPROXYUDP_PING_None; }));
        // Datagrams go on through the same proxy socket, now over the new connection.
        UdpPeer peer;
        ZelTransportConnection *c = ConnectTo(s, peer.port);
        ASSERT_TRUE(c->plugIn->Send(c, "after", 5));
        int from = 0;
        EXPECT_EQ(peer.Receive(&from), "after");
        EXPECT_EQ(static_cast<unsigned long>(from), proxyPort);
        const auto data = fake->NextMessage(ZEL_TESMOPROXYMSG_UdpData);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->conn, 2);
        s->plugIn->DestroyConnection(s, c);
    }
}

TEST_P(ThreadsProxyUdp, PairPortRules)
{
    struct Case {
        int granted;
        bool made;
    } cases[] = {{5000, true}, {65535, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.granted);
        TearDown();
        Begin({"--granted", std::to_string(k.granted)});
        ZelTransportAddress first;
        ZelTransportAddressConstruct(&first, T());
        ZelTransportSocket *s1 = nullptr, *s2 = nullptr;
        ZelSocketStatus st1 = ZEL_SOCKETSTATUS_Ok, st2 = ZEL_SOCKETSTATUS_Ok;
        const bool made = T()->plugIn->CreateSocketPair(T(), &first, nullptr, &s1, &s2, &st1, &st2);
        ZelTransportAddressDestruct(&first);
        EXPECT_EQ(made, k.made);
        if (k.made) {
            ASSERT_TRUE(s1 && s2);
            sockets.push_back(s1);
            sockets.push_back(s2);
            EXPECT_EQ(Local(s1), "127.0.0.1:5000");
            EXPECT_EQ(Local(s2), "127.0.0.1:5001");
            ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_CreateUdp).has_value());
            const auto second = fake->NextMessage(ZEL_TESMOPROXYMSG_CreateUdp);
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(second->body, "5001");
        } else {
            EXPECT_TRUE(s1 == nullptr && s2 == nullptr);
            EXPECT_EQ(static_cast<ZelUint32>(st2), ZEL_CSTESMOPROXYUDP_STATUS_PortAtEnd);
            ASSERT_TRUE(fake->NextEvent("closed").has_value());
        }
    }
}

TEST_P(ThreadsProxyUdp, SocketDestroyedInsideProcessPacket)
{
    Begin();
    ZelTransportSocket *s = Create();
    ASSERT_NE(s, nullptr);
    const int proxyPort = std::stoi(Local(s).substr(10));
    PacketRecorder rec;
    rec.onPacket = [&](ZelTransportSocket *socket) {
        T()->plugIn->DestroySocket(T(), socket);
        sockets.clear();
    };
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ASSERT_TRUE(s->plugIn->Start(s, rec.receiver(), &status));
    ASSERT_TRUE(fake->NextMessage(ZEL_TESMOPROXYMSG_StartUdp).has_value());
    UdpPeer peer;
    peer.SendTo(proxyPort, "one");
    ASSERT_TRUE(rec.count.WaitFor(1));
    ASSERT_TRUE(fake->NextEvent("closed").has_value());
    // A second socket's creation runs through the same engine thread: after the delayed
    // destruction has finished.
    EXPECT_NE(Create(), nullptr);
}

TEST_P(ThreadsProxyUdp, ForeignDestinations)
{
    Begin();
    ZelTransportSocket *s = Create();
    ASSERT_NE(s, nullptr);
    ZelInt pending = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // A plain UDP address with an IP address is taken; one without is refused.
    ZelUdpTransport udp{};
    ZelCsSocketEngine engine{};
    ASSERT_TRUE(ZelCsSocketEngineConstruct(&engine, "UdpEngine", ZelThreadGetPriorityNormal()));
    ZelSocketEngine *e[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
    ASSERT_NE(ZelUdpTransportConstruct(&udp, e, 1, ZelAllocatorGetDefault()), nullptr);
    ZelTransport *u = ZelUdpTransportGetTransport(&udp);
    ZelTransportAddress withIp, withoutIp, tcpAddress;
    ASSERT_NE(ZelTransportAddressConstructFromString(&withIp, u, "127.0.0.1:4000", 14), nullptr);
    ZelTransportAddressConstruct(&withoutIp, u);
    ASSERT_NE(ZelTransportAddressConstructFromString(&tcpAddress, base.T(), "127.0.0.1:4000", 14), nullptr);
    ZelTransportConnection *c = s->plugIn->CreateConnection(s, &withIp, nullptr, &pending, &status);
    ASSERT_NE(c, nullptr);
    char text[64];
    EXPECT_EQ(c->plugIn->GetRemoteAddressStr(c, text, sizeof text), 14u);
    EXPECT_STREQ(text, "127.0.0.1:4000");
    s->plugIn->DestroyConnection(s, c);
    EXPECT_EQ(s->plugIn->CreateConnection(s, &withoutIp, nullptr, &pending, &status), nullptr);
    EXPECT_EQ(static_cast<ZelUint32>(status), ZEL_CSTESMOPROXYUDP_STATUS_AddressFailed);
    EXPECT_EQ(s->plugIn->CreateConnection(s, &tcpAddress, nullptr, &pending, &status), nullptr);
    EXPECT_EQ(static_cast<ZelUint32>(status), ZEL_CSTESMOPROXYUDP_STATUS_ForeignAddress);
    ZelTransportAddressDestruct(&withIp);
    ZelTransportAddressDestruct(&withoutIp);
    ZelTransportAddressDestruct(&tcpAddress);
    ZelCsSocketEngineStop(&engine);
    ZelUdpTransportDestruct(&udp);
    ZelCsSocketEngineDestruct(&engine);
    // A bad socket takes no connection and sends nothing.
    s->plugIn->Stop(s);
    ZelTransportAddress dest;
    ASSERT_NE(ZelTransportAddressConstructFromString(&dest, T(), "127.0.0.1:9", 11), nullptr);
    EXPECT_EQ(s->plugIn->CreateConnection(s, &dest, nullptr, &pending, &status), nullptr);
    EXPECT_EQ(static_cast<ZelUint32>(status), ZEL_CSTESMOPROXYUDP_STATUS_SocketBad);
    ZelTransportAddressDestruct(&dest);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ThreadsProxyUdp, ::testing::Bool(), [](const auto &info) { return info.param ? "Tls" : "Plain"; });

TEST(ProxyUdpPort, PortOfAnAddressText)
{
    struct Case {
        const char *text;
        ZelUint16 port;
    } cases[] = {{"1.2.3.4:5000", 5000}, {"[::1]:5000", 5000}, {"[fe80::1%2]:65535", 65535}, {"host:1", 1}, {"host", 0},
                 {"host:", 0},           {"host:70000", 0},   {"0.0.0.0:0", 0},            {"[::1]", 0}, {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(TesmoProxyUdpTransportGetPortNum(c.text, std::strlen(c.text)), c.port) << c.text;
}

TEST(ProxyUdpConstruct, RefusedAllocationsLeaveNothing)
{
    zeltest::VirtualClock clock;
    zeltest::ProxyTcpBase base;
    ZelTimerManager tm;
    ASSERT_NE(ZelTimerManagerConstruct(&tm, 4, 1, ZelAllocatorGetDefault()), nullptr);
    ZelTimerManagerRegisterFirstExpiryCallback(&tm, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    ZelCsTesmoProxyUdpTransport t{};
    EXPECT_EQ(ZelCsTesmoProxyUdpTransportConstruct(&t, nullptr, base.T(), false, false, nullptr, "127.0.0.1:1", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    for (bool tls : {false, true}) {
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            ZelCsTesmoProxyUdpTransport r{};
            if (ZelCsTesmoProxyUdpTransportConstruct(&r, nullptr, base.T(), tls, false, nullptr, "127.0.0.1:9", &tm, ledger) == nullptr) return;
            ZelTransport *tr = ZelCsTesmoProxyUdpTransportGetTransport(&r);
            ZelTransportAddress a;
            if (ZelTransportAddressConstructFromString(&a, tr, "127.0.0.1:9", 11) != nullptr) {
                ZelTransportAddress copy;
                if (ZelTransportAddressConstructCopy(&copy, &a) != nullptr) ZelTransportAddressDestruct(&copy);
                ZelTransportAddressDestruct(&a);
            }
            ZelCsTesmoProxyUdpTransportDestruct(&r);
        });
    }
    ZelTimerManagerDestruct(&tm);
}

} // namespace
