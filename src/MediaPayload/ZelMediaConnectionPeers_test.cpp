// What a media connection puts on the wire, read by real decoders: plain UDP sockets of the test
// take its RTP and RTCP, a capture of them goes to tshark, which decodes RTP with the one-byte
// extension block (elements energy, TFRC, session sequence in that order with their lengths) and
// the RTCP of the last release (SDES with the CNAME, BYE "Session closed") without a malformed
// packet; GStreamer's jitter buffer takes the stream from a UDP source and passes every packet on
// unchanged. Under CI a missing peer fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "MediaPayload/ZelMediaConnectionSend.h"
#include "common/ZelFreePort.h"
#include "common/ZelGstPipeline.h"
#include "common/ZelMediaConnectionTestKit.h"
#include "common/ZelPcap.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelUdpTestPeer.h"

namespace mediaconnectionpeers_test {

using Datagram = std::vector<std::uint8_t>;

std::vector<std::string> Lines(const std::string &out)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
    return lines;
}

// A connection sending to the two sockets (RTP, RTCP) with TFRC on 6 and session sequence on 7.
struct Sender {
    zeltest::MediaConnectionBed bed;
    zeltest::MediaConnectionOwner owner;
    ZelMedia vp8{};
    ZelMediaConnection mc{};
    zeltest::SendAba aba{bed.heap()};
    bool ok = false;

    Sender(const std::string &rtpTo, const std::string &rtcpTo)
    {
        if (!bed.ok() || ZelMediaConstruct(&vp8, ZEL_MEDIATYPE_Video, "VP8", bed.heap()) == nullptr) return;
        ZelMediaGetImpl(&vp8)->clockRate = 90000;
        ZelConnection local, remote;
        const auto extensions = zeltest::MediaConnectionBed::TfrcAndSequence(6, 7);
        ok = bed.Describe(&local, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, extensions) &&
             bed.Describe(&remote, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, extensions, rtpTo.c_str());
        // The remote's RTCP component points at the second socket.
        ZelComponent *rtcp = ok ? ZelConnectionGetComponent(&remote, ZEL_COMPONENT_RTCP) : nullptr;
        ZelVector_ZelTransportAddress v;
        ok = ok && rtcp != nullptr && zeltest::LoopbackNet::Addresses(bed.Udp(), rtcpTo, &v, bed.heap()) &&
             ZelVector_ZelTransportAddressAssign(&rtcp->addresses, &v) != nullptr;
        if (rtcp != nullptr) ZelVector_ZelTransportAddressDestruct(&v);
        ok = ok && aba.ok;
        ok = ok && bed.Make(&mc, &owner, &local, 0x5EED0001) != nullptr && ZelMediaConnectionGatherAddresses(&mc, nullptr) &&
             ZelMediaConnectionConnect(&mc, &remote, false, 0, nullptr);
        ZelConnectionDestruct(&local);
        ZelConnectionDestruct(&remote);
    }
    ~Sender()
    {
        if (mc.impl != nullptr) ZelMediaConnectionDestruct(&mc);
        ZelMediaDestruct(&vp8);
    }

    // One packet with an energy element (ID 8) in front of the connection's own.
    bool Send(ZelUint16 seq, ZelUint payloadLength = 200)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, bed.heap());
        h.ssrc = 0x5EED0001;
        h.sequenceNumber = seq;
        h.timestamp = 3000u * seq;
        h.payloadType = 96;
        ZelDataBuffer energy, payload;
        ZelDataBufferConstruct(&energy, 4, bed.heap());
        const ZelUint8 level = 0x20;
        bool sent = ZelRtpExtensionHeaderWriteElement(&energy, 8, &level, 1);
        sent = sent && ZelDataBufferConstruct(&payload, payloadLength, bed.heap()) != nullptr;
        if (sent) {
            for (ZelUint i = 0; i < payloadLength; ++i) payload.data[i] = ZelUint8(seq + i);
            payload.length = payloadLength;
            sent = ZelMediaConnectionSendRtp(&mc, &h, &energy, &payload, 0, 0, 0, aba.get(), nullptr) != 0;
            ZelDataBufferDestruct(&payload);
        }
        ZelDataBufferDestruct(&energy);
        ZelRtpHeaderDestruct(&h);
        return sent;
    }
};

Datagram Bytes(const std::string &s) { return Datagram(s.begin(), s.end()); }

TEST(MediaConnectionPeers, TsharkDecodesTheRtpAndTheClosingRtcp)
{
    ZEL_REQUIRE_PEER(std::system("tshark -v >/dev/null 2>&1") == 0, "tshark (Debian package tshark)");
    zeltest::UdpPeer rtpSink, rtcpSink;
    std::vector<Datagram> rtp, rtcp;
    {
        Sender sender(rtpSink.text(), rtcpSink.text());
        ASSERT_TRUE(sender.ok);
        sender.aba.aba.roundTripTime = 0x0186A0; // 100 ms
        for (ZelUint16 seq = 1000; seq < 1003; ++seq) {
            ASSERT_TRUE(sender.Send(seq));
            const std::string d = rtpSink.Receive();
            ASSERT_FALSE(d.empty());
            rtp.push_back(Bytes(d));
        }
    } // the last release: BYE "Session closed"
    for (;;) {
        const std::string d = rtcpSink.Receive(); // bounded wait
        ASSERT_FALSE(d.empty()) << "no BYE arrived";
        rtcp.push_back(Bytes(d));
        if (d.find("Session closed") != std::string::npos) break;
    }
    ZelTempDir dir("zelmcpeers");
    const std::string rtpPcap = dir.Path("rtp.pcap"), rtcpPcap = dir.Path("rtcp.pcap");
    zeltest::WriteUdpPcap(rtpPcap, rtp, 5004);
    zeltest::WriteUdpPcap(rtcpPcap, rtcp, 5005);
    const std::string rtpOut = zeltest::RunCommandOutput(
        "timeout 60 tshark -r '" + rtpPcap + "' -o rtp.heuristic_rtp:FALSE -d udp.port==5004,rtp -T fields -E separator=';' "
        "-E occurrence=a -E aggregator=, -e rtp.seq -e rtp.ext.profile -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.len 2>/dev/null");
    EXPECT_EQ(Lines(rtpOut), (std::vector<std::string>{"1000;0xbede;8,6,7;1,7,3", "1001;0xbede;8,6,7;1,7,3", "1002;0xbede;8,6,7;1,7,3"}))
        << rtpOut;
    const std::string decode = "timeout 60 tshark -r '" + rtcpPcap + "' -d udp.port==5005,rtcp ";
    const std::string last = Lines(zeltest::RunCommandOutput(decode + "-T fields -E occurrence=a -E aggregator=, -e rtcp.pt 2>/dev/null")).back();
    EXPECT_EQ(last.substr(last.size() - 3), "203") << last; // the closing compound packet ends in BYE
    const std::string verbose = zeltest::RunCommandOutput(decode + "-V 2>/dev/null");
    EXPECT_NE(verbose.find("Session closed"), std::string::npos);
    EXPECT_NE(verbose.find("cname@loopback"), std::string::npos);
    EXPECT_EQ(zeltest::RunCommandOutput(decode + "-Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null"), "");
}

std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MediaConnectionPeers, GstreamerJitterBufferTakesTheStream)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    // Below the ephemeral range, where no other socket takes it meanwhile; the next one is the
    // sender's RTCP.
    const int port = zeltest::FreeLoopbackPortPair();
    ASSERT_GT(port, 0);
    ZelTempDir dir("zelmcgst");
    const std::string out = dir.Path("out.rtp");
    zeltest::PeerProcess gst(zeltest::GstPipeline(
        "udpsrc address=127.0.0.1 port=" + std::to_string(port) +
        " caps=application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,payload=(int)96"
        " ! rtpjitterbuffer latency=0 ! filesink buffer-mode=unbuffered location=" + out));
    ASSERT_TRUE(gst.ready());
    const std::string to = "127.0.0.1:" + std::to_string(port);
    Sender sender(to, "127.0.0.1:" + std::to_string(port + 1));
    ASSERT_TRUE(sender.ok);
    // 12 fixed, 4 + 16 extension, 200 payload: the file holds whole packets, one after the other.
    constexpr std::size_t kPacket = 12 + 4 + 16 + 200;
    // Media pace, one packet every 20 ms, until ten have come through (the source may bind late).
    ZelUint16 seq = 500;
    const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
    while (FileBytes(out).size() < 10 * kPacket && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(sender.Send(seq++));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string bytes = FileBytes(out);
    ASSERT_GE(bytes.size(), 10 * kPacket) << "the jitter buffer passed nothing on";
    ASSERT_EQ(bytes.size() % kPacket, 0u);
    int previous = -1;
    for (std::size_t at = 0; at < bytes.size(); at += kPacket) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data() + at);
        EXPECT_EQ(p[0], 0x90); // version 2, extension
        EXPECT_EQ(p[1], 96);
        const int s = p[2] << 8 | p[3];
        if (previous >= 0) {
            EXPECT_EQ(s, previous + 1);
        }
        previous = s;
        EXPECT_EQ(p[12], 0xBE);
        EXPECT_EQ(p[13], 0xDE);
        EXPECT_EQ(p[16], 0x80); // energy first
        EXPECT_EQ(p[32], std::uint8_t(s)); // the payload as sent
        EXPECT_EQ(p[kPacket - 1], std::uint8_t(s + 199));
    }
}

} // namespace mediaconnectionpeers_test
