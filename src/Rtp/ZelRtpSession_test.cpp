// RTP session over plain loopback sockets: two sessions exchange RTP and RTCP over UDP with RTCP
// on its own port and multiplexed on one port, and over TCP with the 16-bit length framing; a
// raw UDP peer checks classification; the errors for stopped sessions and multiplexing
// mismatches; payload tables with bad entries; BYE at destruction only when RTCP had a path; and
// construction under refused allocations. Socket and timer threads run, so the suites are Threads*.
#include "Rtp/ZelRtpSession.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelTimerLoop.h"
#include "Rtp/ZelRtpModule.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelRtpSessionTestBed.h"
#include "common/ZelTestSync.h"
#include "common/ZelUdpTestPeer.h"

namespace rtpsession_test {

constexpr ZelTime kMs = 1000000;

// What one session's owner heard, written on the socket and timer threads.
struct Owner {
    std::mutex mutex;
    std::vector<std::string> payloads;
    std::vector<ZelUint> rtcpTypes;
    std::vector<std::string> byeReasons;
    zeltest::Counter rtp, rtcp, bye, connects;
    bool connectOk = false;

    static Owner *Of(ZelRtpSession *s) { return static_cast<Owner *>(s->userData); }
    static void OnRtp(ZelRtpSession *s, const ZelRtpHeader *, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
                      const ZelSocketPacketInfo *)
    {
        Owner *o = Of(s);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->payloads.emplace_back(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(payload)), ZelDataBufferGetLength(payload));
        }
        o->rtp.Add();
    }
    static void OnRtcp(ZelRtpSession *s, ZelRtcpSubpacket *sp)
    {
        Owner *o = Of(s);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->rtcpTypes.push_back(ZelRtcpSubpacketGetType(sp));
            if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_BYE) o->byeReasons.emplace_back(ZelStringCStr(&sp->bye.reason));
        }
        o->rtcp.Add();
        if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_BYE) o->bye.Add();
    }
    static void OnConnect(ZelRtpSession *s, ZelInt, ZelBool success)
    {
        Owner *o = Of(s);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->connectOk = success;
        }
        o->connects.Add();
    }
    std::size_t Count(ZelUint type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (ZelUint t : rtcpTypes) n += t == type;
        return n;
    }
};

class ThreadsRtpSession : public ::testing::Test, protected zeltest::RtpSessionTestBed {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(BedUp("RtcpTimers")); }
    void TearDown() override { BedDown(); }

    // A session on 127.0.0.1 with RTCP on its own socket (both ports chosen by the system), or one
    // multiplexed socket.
    bool Make(ZelRtpSession *s, Owner *o, ZelTransport *t, bool mux, ZelAllocator *allocator = nullptr)
    {
        ZelConnection local, remote;
        Describe(&local, mux);
        Describe(&remote, mux);
        ZelVector_ZelTransportAddress rtp, rtcp;
        zeltest::LoopbackNet::Addresses(t, "127.0.0.1:0", &rtp, heap);
        zeltest::LoopbackNet::Addresses(t, "127.0.0.1:0", &rtcp, heap);
        const bool made =
            ZelRtpSessionConstructFull(s, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &Owner::OnRtp, &Owner::OnRtcp, nullptr, nullptr,
                                       &Owner::OnConnect, ZelTimerLoopGetTimerManager(&loop), 500 * kMs, false, nullptr, 64000, &rtp,
                                       &rtcp, nullptr, &local, &remote, nullptr, o, allocator != nullptr ? allocator : heap) != nullptr;
        ZelVector_ZelTransportAddressDestruct(&rtp);
        ZelVector_ZelTransportAddressDestruct(&rtcp);
        ZelConnectionDestruct(&local);
        ZelConnectionDestruct(&remote);
        return made;
    }

    // Points a at b's sockets.
    bool Aim(ZelRtpSession *a, ZelRtpSession *b, bool mux, bool withRtcp = true)
    {
        ZelConnection remote;
        Describe(&remote, mux);
        ZelVector_ZelTransportAddress rtp, rtcp;
        ZelVector_ZelTransportAddressConstruct(&rtp, heap);
        ZelVector_ZelTransportAddressConstruct(&rtcp, heap);
        EXPECT_TRUE(ZelRtpSessionGetRtpLocalAddresses(b, nullptr, &rtp, false));
        if (!mux) {
            EXPECT_TRUE(ZelRtpSessionGetRtcpLocalAddresses(b, nullptr, &rtcp, false));
        }
        ZelBool connected = false;
        const bool ok = ZelRtpSessionSetDestinations(a, &rtp, withRtcp && !mux ? &rtcp : nullptr, &remote, 0, nullptr, nullptr,
                                                     &connected);
        ZelVector_ZelTransportAddressDestruct(&rtp);
        ZelVector_ZelTransportAddressDestruct(&rtcp);
        ZelConnectionDestruct(&remote);
        return ok;
    }
};

TEST_F(ThreadsRtpSession, UdpWithRtcpOnItsOwnPort)
{
    Owner oa, ob;
    ZelRtpSession a, b;
    ASSERT_TRUE(Make(&a, &oa, net->Udp(), false));
    ASSERT_TRUE(Make(&b, &ob, net->Udp(), false));
    EXPECT_NE(a.u.noIce.rtcpSocket, nullptr);
    ZelBool complete = false;
    ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, &complete));
    ASSERT_TRUE(ZelRtpSessionStart(&b, nullptr, nullptr, nullptr, &complete));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&a.rtcp, 0xA, ZEL_RTCPSDESITEM_TYPE_CNAME, "a@loopback"));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&b.rtcp, 0xB, ZEL_RTCPSDESITEM_TYPE_CNAME, "b@loopback"));
    ASSERT_TRUE(Aim(&a, &b, false));
    ASSERT_TRUE(Aim(&b, &a, false));
    for (ZelUint16 i = 0; i < 10; ++i) ASSERT_TRUE(SendRtp(&a, 0xA, i, "frame" + std::to_string(i)));
    ASSERT_TRUE(ob.rtp.WaitFor(10));
    {
        std::lock_guard<std::mutex> lock(ob.mutex);
        EXPECT_EQ(ob.payloads.front(), "frame0");
        EXPECT_EQ(ob.payloads.back(), "frame9");
    }
    // Each side's first regular report arrives on the other's RTCP socket.
    ASSERT_TRUE(ob.rtcp.WaitFor(2));
    ASSERT_TRUE(oa.rtcp.WaitFor(2));
    EXPECT_GE(ob.Count(ZEL_RTCPSUBPACKET_TYPE_SR) + ob.Count(ZEL_RTCPSUBPACKET_TYPE_RR), 1u);
    EXPECT_GE(ob.Count(ZEL_RTCPSUBPACKET_TYPE_SDES), 1u);
    // A destination change on a connected session changes nothing.
    ASSERT_TRUE(Aim(&a, &b, false));
    // Socket tuning reaches the RTP socket; -1 as RTP precedence touches nothing.
    ZelInt32 size = 0;
    EXPECT_TRUE(ZelRtpSessionSetReceiveBufferSize(&a, 262144));
    EXPECT_TRUE(ZelRtpSessionGetReceiveBufferSize(&a, &size));
    EXPECT_GT(size, 0); // the kernel may cap or double it
    EXPECT_TRUE(ZelRtpSessionSetSendBufferSize(&a, 131072));
    EXPECT_TRUE(ZelRtpSessionGetSendBufferSize(&a, &size));
    EXPECT_GT(size, 0);
    EXPECT_TRUE(ZelRtpSessionSetRtpPrecedence(&a, -1));
    // Destruction says goodbye: RTCP had a path.
    ZelRtpSessionDestruct(&a);
    ASSERT_TRUE(ob.bye.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(ob.mutex);
        EXPECT_EQ(ob.byeReasons.front(), "Session terminated");
    }
    ZelRtpSessionDestruct(&b);
}

TEST_F(ThreadsRtpSession, MultiplexedOnOnePortClassifiesBySecondOctet)
{
    Owner oa, ob;
    ZelRtpSession a, b;
    ASSERT_TRUE(Make(&a, &oa, net->Udp(), true));
    ASSERT_TRUE(Make(&b, &ob, net->Udp(), true));
    EXPECT_TRUE(a.rtcpMuxInUse);
    EXPECT_EQ(a.u.noIce.rtcpSocket, nullptr);
    ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelRtpSessionStart(&b, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&a.rtcp, 0xA, ZEL_RTCPSDESITEM_TYPE_CNAME, "a@loopback"));
    ASSERT_TRUE(Aim(&a, &b, true));
    ASSERT_TRUE(Aim(&b, &a, true));
    {
        zeltest::SharedLog log;
        ASSERT_TRUE(SendRtp(&a, 0xA, 1, "mux", 72)); // still sent
        EXPECT_EQ(log.Count("RTP packet with payload type 72 may conflict with RTCP when RTP/RTCP mux is in use"), 1u);
        ASSERT_TRUE(ob.rtp.WaitFor(1));
        EXPECT_TRUE(ob.rtcp.WaitFor(2)); // a's report (RR, SDES) on the same port
        EXPECT_GE(ob.Count(ZEL_RTCPSUBPACKET_TYPE_SDES), 1u);
    }
    // A raw peer sends to b's one port: 200 as second octet is RTCP, 96 is RTP, one octet is RTP.
    ZelVector_ZelTransportAddress mine;
    ZelVector_ZelTransportAddressConstruct(&mine, heap);
    ASSERT_TRUE(ZelRtpSessionGetRtpLocalAddresses(&b, nullptr, &mine, true));
    const ZelSocketAddress to = *ZelTransportAddressGetAddress(mine.begin);
    ZelVector_ZelTransportAddressDestruct(&mine);
    zeltest::SharedLog log;
    zeltest::UdpPeer peer;
    const int rtpBefore = ob.rtp.Get();
    peer.SendTo(to, std::string("\x80\x60\x00\x07\x00\x00\x00\x00\x00\x00\x00\x09pay", 15));
    ASSERT_TRUE(ob.rtp.WaitFor(rtpBefore + 1));
    const int rtcpBefore = ob.rtcp.Get();
    // An empty RR from source 9: 200 is not RR, so use RR (201) with top bits 110.
    peer.SendTo(to, std::string("\x80\xc9\x00\x01\x00\x00\x00\x09", 8));
    ASSERT_TRUE(ob.rtcp.WaitFor(rtcpBefore + 1));
    peer.SendTo(to, std::string("\x80", 1));
    EXPECT_TRUE(log.WaitFor("Malformed RTP"));
    ZelRtpSessionDestruct(&a);
    ZelRtpSessionDestruct(&b);
}

TEST_F(ThreadsRtpSession, TcpCarriesLengthPrefixedPacketsBothWays)
{
    Owner oa, ob;
    ZelRtpSession a, b;
    ASSERT_TRUE(Make(&a, &oa, net->Tcp(), true));
    ASSERT_TRUE(Make(&b, &ob, net->Tcp(), true));
    EXPECT_TRUE(a.u.noIce.framed);
    ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelRtpSessionStart(&b, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&a.rtcp, 0xA, ZEL_RTCPSDESITEM_TYPE_CNAME, "a@loopback"));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&b.rtcp, 0xB, ZEL_RTCPSDESITEM_TYPE_CNAME, "b@loopback"));
    ASSERT_TRUE(Aim(&a, &b, true)); // a connects; b adopts the connection
    ASSERT_TRUE(oa.connects.WaitFor(1));
    EXPECT_TRUE(oa.connectOk);
    std::string big(1400, 'x');
    for (ZelUint16 i = 0; i < 5; ++i) ASSERT_TRUE(SendRtp(&a, 0xA, i, i == 4 ? big : "tcp" + std::to_string(i)));
    ASSERT_TRUE(ob.rtp.WaitFor(5));
    {
        std::lock_guard<std::mutex> lock(ob.mutex);
        EXPECT_EQ(ob.payloads[0], "tcp0");
        EXPECT_EQ(ob.payloads[4], big);
    }
    // b answers on the adopted connection.
    ASSERT_TRUE(SendRtp(&b, 0xB, 1, "back"));
    ASSERT_TRUE(oa.rtp.WaitFor(1));
    EXPECT_TRUE(ob.rtcp.WaitFor(1));
    ZelRtpSessionDestruct(&a);
    ZelRtpSessionDestruct(&b);
}

// A TCP socket has no buffers of its own (its table leaves those slots empty): the buffer sizes
// are refused until a connection carries the media, then read and set on that connection, on the
// side that connected and on the side that adopted the connection alike.
TEST_F(ThreadsRtpSession, TcpBufferSizesAreThoseOfTheConnection)
{
    Owner oa, ob;
    ZelRtpSession a, b;
    ASSERT_TRUE(Make(&a, &oa, net->Tcp(), true));
    ASSERT_TRUE(Make(&b, &ob, net->Tcp(), true));
    ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelRtpSessionStart(&b, nullptr, nullptr, nullptr, nullptr));
    ZelInt32 size = -1;
    EXPECT_FALSE(ZelRtpSessionGetReceiveBufferSize(&a, &size));
    EXPECT_FALSE(ZelRtpSessionGetSendBufferSize(&a, &size));
    EXPECT_FALSE(ZelRtpSessionSetReceiveBufferSize(&a, 1 << 17));
    EXPECT_FALSE(ZelRtpSessionSetSendBufferSize(&a, 1 << 17));
    EXPECT_EQ(size, -1);
    ASSERT_TRUE(Aim(&a, &b, true));
    ASSERT_TRUE(oa.connects.WaitFor(1));
    ASSERT_TRUE(oa.connectOk);
    ASSERT_TRUE(SendRtp(&a, 0xA, 0, "hello"));
    ASSERT_TRUE(ob.rtp.WaitFor(1)); // b has adopted the connection
    for (ZelRtpSession *s : {&a, &b}) {
        SCOPED_TRACE(s == &a ? "connecting side" : "adopting side");
        EXPECT_TRUE(ZelRtpSessionSetReceiveBufferSize(s, 1 << 17));
        EXPECT_TRUE(ZelRtpSessionSetSendBufferSize(s, 1 << 17));
        ZelInt32 receive = 0, send = 0;
        EXPECT_TRUE(ZelRtpSessionGetReceiveBufferSize(s, &receive));
        EXPECT_TRUE(ZelRtpSessionGetSendBufferSize(s, &send));
        // Linux doubles what it is asked for (its bookkeeping share).
        EXPECT_GE(receive, 1 << 17);
        EXPECT_GE(send, 1 << 17);
    }
    ZelRtpSessionDestruct(&a);
    ZelRtpSessionDestruct(&b);
}

TEST_F(ThreadsRtpSession, ErrorsOfStoppedSessionsAndMultiplexingMismatch)
{
    Owner oa, ob;
    ZelRtpSession a, b;
    ASSERT_TRUE(Make(&a, &oa, net->Udp(), true));
    ASSERT_TRUE(Make(&b, &ob, net->Udp(), false));
    zeltest::SharedLog log;
    EXPECT_FALSE(Aim(&a, &b, true));
    EXPECT_EQ(log.Count("SetDestinations called for stopped RTP session"), 1u);
    EXPECT_FALSE(SendRtp(&a, 1, 1, "x"));
    ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(Aim(&a, &b, false)); // a multiplexes, the remote does not offer it
    EXPECT_EQ(log.Count("Remote is not using RTCP mux when it is required locally."), 1u);
    // Without a path for RTCP, a stop sends no BYE; a second stop changes nothing.
    ZelRtpSessionStop(&a, "bye");
    ZelRtpSessionStop(&a, "bye");
    EXPECT_FALSE(a.started);
    ZelRtpSessionDestruct(&a);
    ZelRtpSessionDestruct(&b);
    EXPECT_EQ(ob.bye.Get(), 0);
}

TEST_F(ThreadsRtpSession, PayloadTablesSkipBadEntries)
{
    ZelConnection c;
    Describe(&c, false);
    ZelMedia zero, dup;
    ASSERT_NE(ZelMediaConstruct(&zero, ZEL_MEDIATYPE_Video, "H264", heap), nullptr);
    ASSERT_NE(ZelMediaConstruct(&dup, ZEL_MEDIATYPE_Video, "VP9", heap), nullptr);
    ZelMediaGetImpl(&dup)->clockRate = 48000;
    ZelVector_ZelPayload v;
    ZelVector_ZelPayloadConstruct(&v, heap);
    for (const ZelPayload &p : {ZelPayload{96, vp8}, ZelPayload{200, vp8}, ZelPayload{97, zero}, ZelPayload{96, dup}})
        ASSERT_TRUE(ZelVector_ZelPayloadPushBack(&v, &p));
    ASSERT_TRUE(ZelConnectionSetPayloads(&c, &v));
    ZelVector_ZelPayloadDestruct(&v);
    Owner o;
    ZelRtpSession s;
    ASSERT_TRUE(Make(&s, &o, net->Udp(), false));
    zeltest::SharedLog log;
    ASSERT_TRUE(ZelRtpSessionSetLocalConnection(&s, &c));
    EXPECT_EQ(log.Count("Invalid payload type 200 specified for media type video"), 1u);
    EXPECT_EQ(log.Count("Invalid clock rate 0 specified for media type video (payload type 97)"), 1u);
    EXPECT_EQ(log.Count("duplicate payload type"), 1u);
    EXPECT_EQ(ZelUnordered_ZelUint8__ZelUint32Size(&s.sampleRateMap), 1u);
    const ZelUint8 key = 96;
    auto it = ZelUnordered_ZelUint8__ZelUint32Find(&s.sampleRateMap, &key);
    EXPECT_EQ(ZelUnordered_ZelUint8__ZelUint32IteratorContentOf(&it)->second, 90000u);
    ZelRtpSessionDestruct(&s);
    ZelMediaDestruct(&zero);
    ZelMediaDestruct(&dup);
    ZelConnectionDestruct(&c);
}

// The SENT record of an RTP packet gives the sample time as seconds, nanoseconds and local
// calendar time: "Unknown" without one, "Invalid time" for a time it cannot convert.
TEST_F(ThreadsRtpSession, SentRecordShowsTheSampleTimeInLocalCalendarTime)
{
    Owner oa, ob;
    ZelRtpSession a, b;
    ASSERT_TRUE(Make(&a, &oa, net->Udp(), true));
    ASSERT_TRUE(Make(&b, &ob, net->Udp(), true));
    ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelRtpSessionStart(&b, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(Aim(&a, &b, true));
    const ZelTime known = ZelTime(1700000000) * 1000000000 + 123456789;
    const std::time_t seconds = 1700000000;
    std::tm local;
    char calendar[32];
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    ASSERT_NE(std::strftime(calendar, sizeof calendar, "%Y-%m-%d %H:%M:%S", &local), 0u);
    struct Row {
        ZelTime sampleTime;
        std::string tail;
    } rows[] = {
        {known, "sampleTime=1700000000.123456789 (" + std::string(calendar) + ")"},
        {ZEL_TIME_INFINITE, "sampleTime=0.000000000 (Unknown)"},
        {-1000000000, "(Invalid time)"},
    };
    ZelUint16 seq = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.tail);
        zeltest::SharedLog log("+sent@ZelRtp");
        ASSERT_TRUE(SendRtpPacket(&a, 0xA, ++seq, 0, 96, false, "x", r.sampleTime));
        EXPECT_EQ(log.Count(r.tail), 1u);
        EXPECT_EQ(log.Count("wall clock"), 0u);
    }
    ZelRtpSessionDestruct(&a);
    ZelRtpSessionDestruct(&b);
}

// The RTP socket's local address as text.
std::string LocalRtp(ZelRtpSession *s, bool rtcp = false)
{
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, ZelAllocatorGetDefault());
    std::string text;
    if (rtcp ? ZelRtpSessionGetRtcpLocalAddresses(s, nullptr, &v, false) : ZelRtpSessionGetRtpLocalAddresses(s, nullptr, &v, false)) {
        char buffer[128] = "";
        ZelSocketAddressAsStr(ZelTransportAddressGetAddress(v.begin), buffer, sizeof buffer);
        text = buffer;
    }
    ZelVector_ZelTransportAddressDestruct(&v);
    return text;
}

// New receive addresses: the session moves to new sockets and the old ports are free again, on a
// stopped and on a started session (whose connections leave with the old sockets until new
// destinations come); an address that cannot be bound or no address leaves the old sockets in use.
TEST_F(ThreadsRtpSession, NewReceiveAddressesReplaceTheSocketsOrLeaveThemAsTheyWere)
{
    struct Row {
        const char *name;
        bool started;
        bool mux;
    } rows[] = {{"stopped", false, false}, {"started", true, false}, {"started, multiplexed", true, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Owner oa, ob;
        ZelRtpSession a, b;
        ASSERT_TRUE(Make(&a, &oa, net->Udp(), r.mux));
        ASSERT_TRUE(Make(&b, &ob, net->Udp(), r.mux));
        ASSERT_TRUE(ZelRtpSessionStart(&b, nullptr, nullptr, nullptr, nullptr));
        if (r.started) {
            ASSERT_TRUE(ZelRtpSessionStart(&a, nullptr, nullptr, nullptr, nullptr));
            ASSERT_TRUE(Aim(&a, &b, r.mux));
            ASSERT_TRUE(SendRtp(&a, 0xA, 1, "before"));
            ASSERT_TRUE(ob.rtp.WaitFor(1));
        }
        const std::string oldRtp = LocalRtp(&a), oldRtcp = r.mux ? "" : LocalRtp(&a, true);

        // Refused: a taken port, then no address at all. The old sockets stay and still receive.
        zeltest::UdpPeer taken;
        ZelVector_ZelTransportAddress v;
        zeltest::LoopbackNet::Addresses(net->Udp(), taken.text(), &v, heap);
        ZelBool complete = false;
        EXPECT_FALSE(ZelRtpSessionSetReceiveAddresses(&a, &v, nullptr, nullptr, &complete));
        ZelVector_ZelTransportAddressClear(&v);
        EXPECT_FALSE(ZelRtpSessionSetReceiveAddresses(&a, &v, nullptr, nullptr, &complete));
        EXPECT_EQ(LocalRtp(&a), oldRtp);
        if (r.started) {
            EXPECT_TRUE(SendRtp(&a, 0xA, 2, "still connected"));
            ASSERT_TRUE(ob.rtp.WaitFor(2));
        }

        // Accepted: new ports; the old ones can be bound again.
        ZelVector_ZelTransportAddressDestruct(&v);
        ZelVector_ZelTransportAddress rtcpV;
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:0", &v, heap);
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:0", &rtcpV, heap);
        complete = false;
        ASSERT_TRUE(ZelRtpSessionSetReceiveAddresses(&a, &v, &rtcpV, nullptr, &complete));
        ZelVector_ZelTransportAddressDestruct(&rtcpV);
        ZelVector_ZelTransportAddressDestruct(&v);
        EXPECT_TRUE(complete);
        const std::string newRtp = LocalRtp(&a);
        EXPECT_NE(newRtp, oldRtp);
        EXPECT_EQ(a.u.noIce.rtcpSocket == nullptr, r.mux);
        for (const std::string &port : {oldRtp, oldRtcp}) {
            if (port.empty()) continue;
            ZelVector_ZelTransportAddress again;
            zeltest::LoopbackNet::Addresses(net->Udp(), port, &again, heap);
            ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
            ZelTransportSocket *socket = net->Udp()->plugIn->CreateSocket(net->Udp(), again.begin, &status);
            EXPECT_NE(socket, nullptr) << port << " is still bound";
            if (socket != nullptr) net->Udp()->plugIn->DestroySocket(net->Udp(), socket);
            ZelVector_ZelTransportAddressDestruct(&again);
        }
        if (r.started) {
            // The connections went with the old sockets: sending waits for new destinations.
            EXPECT_FALSE(SendRtp(&a, 0xA, 3, "no connection"));
            ASSERT_TRUE(Aim(&a, &b, r.mux));
            ASSERT_TRUE(SendRtp(&a, 0xA, 4, "from the new port"));
            ASSERT_TRUE(ob.rtp.WaitFor(3));
            // And the new RTP socket receives.
            zeltest::UdpPeer peer;
            ZelSocketAddress to;
            ASSERT_NE(ZelSocketAddressConstructFromString(&to, newRtp.c_str()), nullptr);
            peer.SendTo(to, std::string("\x80\x60\x00\x07\x00\x00\x00\x00\x00\x00\x00\x09new", 15));
            ASSERT_TRUE(oa.rtp.WaitFor(1));
            std::lock_guard<std::mutex> lock(ob.mutex);
            EXPECT_EQ(ob.payloads.back(), "from the new port");
        }
        ZelRtpSessionDestruct(&a);
        ZelRtpSessionDestruct(&b);
    }
}

TEST_F(ThreadsRtpSession, ConstructionUnderRefusalsIsUndoneInReverse)
{
    Owner o;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelRtpSession s;
        if (!Make(&s, &o, net->Udp(), false, l)) return;
        ZelRtpSessionDestruct(&s);
    });
}

} // namespace rtpsession_test
