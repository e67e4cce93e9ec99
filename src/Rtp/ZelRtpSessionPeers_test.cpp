// The RTP session against real peers on 127.0.0.1. GStreamer's rtpbin (AVPF, retransmission on)
// receives our stream: its report blocks give us a round-trip time and a loss fraction of 0, and
// when we leave out every 10th packet its NACKs reach us. rtpbin sends us VP8: our session counts
// and reports on it (loss 0, then about a tenth once a relay drops every 10th packet), and our
// FIR makes its encoder send a key frame. FFmpeg sends us a stream with RTCP on the next port,
// and GStreamer an RFC 4571 stream over TCP. Under CI a missing peer fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelTimerLoop.h"
#include "Rtp/ZelRtpModule.h"
#include "Rtp/ZelRtpSession.h"
#include "common/ZelFreePort.h"
#include "common/ZelGstPipeline.h"
#include "common/ZelLoopbackNet.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelRtpSessionTestBed.h"
#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"

namespace rtpsessionpeers_test {

constexpr ZelTime kMs = 1000000;
constexpr ZelUint32 kOurSsrc = 0x0A0B0C0D;

int FreePortPair(int type = SOCK_DGRAM) { return zeltest::FreeLoopbackPortPair(type); }

// A UDP relay on 127.0.0.1: forwards every datagram it gets to a port, leaving out every 10th
// while dropping is on.
class DroppingRelay {
public:
    explicit DroppingRelay(int to) : to_(to)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~DroppingRelay()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::atomic<bool> dropping{false};

private:
    void Run()
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(std::uint16_t(to_));
        char buffer[2048];
        long n = 0;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue; // 50 ms: how soon the destructor is heard
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            if (dropping && ++n % 10 == 0) continue;
            sendto(fd_, buffer, std::size_t(got), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
    }
    int fd_ = -1, port_ = 0, to_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What our session's owner saw: report blocks about our source, RTP from the peer.
struct PeerOwner {
    std::mutex mutex;
    std::vector<int> fractionsLost; // of report blocks about kOurSsrc, in arrival order
    zeltest::Counter rtp, reports, nacks;

    static PeerOwner *Of(ZelRtpSession *s) { return static_cast<PeerOwner *>(s->userData); }
    std::uint32_t lastSsrc = 0;
    zeltest::Counter keyFrames;
    static void OnRtp(ZelRtpSession *s, const ZelRtpHeader *h, const ZelDataBuffer *payload, ZelBool, const ZelTransportAddress *,
                      const ZelSocketPacketInfo *)
    {
        PeerOwner *o = Of(s);
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            o->lastSsrc = h->ssrc;
        }
        if (IsVp8KeyFrameStart(ZelDataBufferGetDataConst(payload), ZelDataBufferGetLength(payload))) o->keyFrames.Add();
        o->rtp.Add();
    }
    // The first packet of a VP8 key frame: start of partition 0 whose payload header has P clear.
    static bool IsVp8KeyFrameStart(const ZelUint8 *p, ZelUint n)
    {
        if (n < 1 || (p[0] & 0x10) == 0 || (p[0] & 0x0F) != 0) return false;
        ZelUint i = 1;
        if (p[0] & 0x80) {
            if (n < 2) return false;
            const ZelUint8 x = p[1];
            i = 2;
            if (x & 0x80) i += (n > i && (p[i] & 0x80)) ? 2 : 1;
            if (x & 0x40) i += 1;
            if (x & 0x30) i += 1;
        }
        return i < n && (p[i] & 0x01) == 0;
    }
    static void OnRtcp(ZelRtpSession *s, ZelRtcpSubpacket *sp)
    {
        if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_RTPFB && sp->rtpfb.unk.fmt == ZEL_RTCPRTPFB_TYPE_NACK &&
            sp->rtpfb.nack.mediaSsrc == kOurSsrc)
            Of(s)->nacks.Add();
        const ZelVector_ZelRtcpReportBlock *blocks = nullptr;
        if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_RR) blocks = &sp->rr.reportBlocks;
        if (ZelRtcpSubpacketGetType(sp) == ZEL_RTCPSUBPACKET_TYPE_SR) blocks = &sp->sr.reportBlocks;
        if (blocks == nullptr) return;
        PeerOwner *o = Of(s);
        bool any = false;
        {
            std::lock_guard<std::mutex> lock(o->mutex);
            for (const ZelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b)
                if (b->ssrc == kOurSsrc) {
                    o->fractionsLost.push_back(b->fractionLost);
                    any = true;
                }
        }
        if (any) o->reports.Add();
    }
};

class ThreadsRtpSessionPeers : public ::testing::Test, protected zeltest::RtpSessionTestBed {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(BedUp("RtcpPeerTimers")); }
    void TearDown() override
    {
        if (made) ZelRtpSessionDestruct(&session);
        BedDown();
    }

    // Our session on 127.0.0.1:rtpPort with RTCP on the next port, sending to peerPort (RTCP to
    // the next one up, or to peerRtcpPort); started, with a CNAME.
    void Open(int rtpPort, int peerPort, int peerRtcpPort = 0, bool tcp = false)
    {
        ZelConnection local;
        Describe(&local, false);
        local.rtcpMux = tcp;
        ZelVector_ZelTransportAddress rtp;
        zeltest::LoopbackNet::Addresses(tcp ? net->Tcp() : net->Udp(), "127.0.0.1:" + std::to_string(rtpPort), &rtp, heap);
        ASSERT_NE(ZelRtpSessionConstructFull(&session, ZEL_RTCPSESSIONPROFILE_AVPF, 1, nullptr, &PeerOwner::OnRtp, &PeerOwner::OnRtcp,
                                             nullptr, nullptr, nullptr, ZelTimerLoopGetTimerManager(&loop), 500 * kMs, false, nullptr,
                                             256000, &rtp, nullptr, nullptr, &local, tcp ? &local : nullptr, nullptr, &owner, heap),
                  nullptr);
        made = true;
        ZelVector_ZelTransportAddressDestruct(&rtp);
        ASSERT_TRUE(ZelRtpSessionStart(&session, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, kOurSsrc, ZEL_RTCPSDESITEM_TYPE_CNAME, "us@127.0.0.1"));
        if (peerPort == 0) { // a stream peer connects to us
            ZelConnectionDestruct(&local);
            return;
        }
        ZelVector_ZelTransportAddress dest;
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:" + std::to_string(peerPort), &dest, heap);
        ZelVector_ZelTransportAddress rtcpDest;
        zeltest::LoopbackNet::Addresses(net->Udp(), "127.0.0.1:" + std::to_string(peerRtcpPort), &rtcpDest, heap);
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&session, &dest, peerRtcpPort != 0 ? &rtcpDest : nullptr, &local, 0, nullptr, nullptr,
                                                 nullptr));
        ZelVector_ZelTransportAddressDestruct(&rtcpDest);
        ZelVector_ZelTransportAddressDestruct(&dest);
        ZelConnectionDestruct(&local);
    }

    // One fake VP8 packet (a key-frame start descriptor and a few octets).
    bool Send(ZelUint16 seq)
    {
        const ZelTime wall =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        return SendRtpPacket(&session, kOurSsrc, seq, seq * 3000u, 96, true, std::string("\x10\x00\x9d\x01\x2a", 5), wall);
    }

    // The smoothed round-trip time to a remote member, or INFINITE.
    ZelTime RoundTrip()
    {
        ZelTime best = ZEL_TIME_INFINITE;
        ZelMutexLock(&session.mutex);
        auto end = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&session.rtcp.remoteMembers);
        for (auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberBegin(&session.rtcp.remoteMembers); it.node != end.node;
             it.node = it.node->next) {
            const ZelRtcpRemoteMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
            if (m->rttEstimate != ZEL_TIME_INFINITE) best = m->rttEstimate / 8;
        }
        ZelMutexUnlock(&session.mutex);
        return best;
    }

    ZelRtpSession session;
    bool made = false;
    PeerOwner owner;
};

TEST_F(ThreadsRtpSessionPeers, GstreamerReceiverReportsRoundTripAndNacksLoss)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    const int peer = FreePortPair();
    const int ours = FreePortPair();
    ASSERT_GT(peer, 0);
    ASSERT_GT(ours, 0);
    zeltest::PeerProcess gst(zeltest::GstPipeline(
        "rtpbin name=rb rtp-profile=avpf do-retransmission=true udpsrc port=" + std::to_string(peer) +
        " caps=application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,payload=(int)96"
        " ! rb.recv_rtp_sink_0 udpsrc port=" +
        std::to_string(peer + 1) + " ! rb.recv_rtcp_sink_0 rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" +
        std::to_string(ours + 1) + " sync=false async=false rb. ! fakesink sync=false"));
    ASSERT_TRUE(gst.ready());
    Open(ours, peer);
    // Media pace: one packet every 20 ms until the peer has reported twice on a clean stream.
    ZelUint16 seq = 1;
    const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
    while (owner.reports.Get() < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(Send(seq++));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(owner.reports.Get(), 2) << "no receiver reports from rtpbin";
    EXPECT_TRUE(zeltest::WaitUntil([&] { return RoundTrip() != ZEL_TIME_INFINITE; }));
    const ZelTime rtt = RoundTrip();
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 1000 * kMs);
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        EXPECT_EQ(owner.fractionsLost.back(), 0);
    }
    // Now every 10th packet is left out: the peer asks for them again in generic NACKs, which
    // reach the owner.
    while (owner.nacks.Get() < 2 && std::chrono::steady_clock::now() < deadline + zeltest::kPatience) {
        if (seq % 10 != 0) {
            ASSERT_TRUE(Send(seq));
        }
        ++seq;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(owner.nacks.Get(), 2);
}

TEST_F(ThreadsRtpSessionPeers, GstreamerAndFfmpegStreamsAreReceivedAndReported)
{
    struct Case {
        const char *name;
        const char *program;
        bool gst;
    };
    for (const Case c : {Case{"GStreamer rtpbin sender", "gst-launch-1.0", true}, Case{"FFmpeg", "ffmpeg", false}}) {
        SCOPED_TRACE(c.name);
        ZEL_REQUIRE_PEER(zeltest::ProgramExists(c.program), std::string(c.program) + " on PATH");
        if (made) ZelRtpSessionDestruct(&session);
        made = false;
        const int peer = FreePortPair();
        const int ours = FreePortPair();
        ASSERT_GT(peer, 0);
        ASSERT_GT(ours, 0);
        Open(ours, peer);
        const int before = owner.rtp.Get();
        std::unique_ptr<zeltest::PeerProcess> sender;
        if (c.gst) {
            sender = std::make_unique<zeltest::PeerProcess>(zeltest::GstPipeline(
                "rtpbin name=rb rtp-profile=avpf videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1"
                " ! vp8enc deadline=1 ! rtpvp8pay pt=96 ! rb.send_rtp_sink_0 rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port=" +
                std::to_string(ours) + " bind-port=" + std::to_string(peer) + " rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" +
                std::to_string(ours + 1) + " bind-port=" + std::to_string(peer + 1) + " sync=false async=false"));
        } else {
            zeltest::PeerProgram p;
            p.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30",
                      "-t", "20", "-c:v", "libvpx", "-deadline", "realtime", "-f", "rtp",
                      "rtp://127.0.0.1:" + std::to_string(ours) + "?rtcpport=" + std::to_string(ours + 1) +
                          "&localrtpport=" + std::to_string(peer) + "&localrtcpport=" + std::to_string(peer + 1)};
            p.outputPath = "/dev/null";
            p.ready = [](zeltest::PeerProcess &) { return true; };
            sender = std::make_unique<zeltest::PeerProcess>(std::move(p));
        }
        ASSERT_TRUE(sender->ready());
        ASSERT_TRUE(owner.rtp.WaitFor(before + 30)) << "no RTP from the peer";
        // Our next regular report carries a block about the peer's source.
        EXPECT_TRUE(zeltest::WaitUntil([&] {
            ZelMutexLock(&session.mutex);
            bool reported = false;
            auto end = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&session.rtcp.remoteMembers);
            for (auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberBegin(&session.rtcp.remoteMembers); it.node != end.node;
                 it.node = it.node->next) {
                const ZelRtcpRemoteMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
                reported = reported || (m->received > 0 && m->expectedPrior > 0);
            }
            ZelMutexUnlock(&session.mutex);
            return reported;
        }));
        EXPECT_EQ(ZelRtcpSessionGetLossFraction(&session.rtcp, 0), 0u);
    }
}

TEST_F(ThreadsRtpSessionPeers, OurFirMakesTheGstreamerVp8SenderSendAKeyFrame)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    const int peer = FreePortPair();
    const int peerRtcpIn = FreePortPair();
    const int ours = FreePortPair();
    ASSERT_GT(peer, 0);
    ASSERT_GT(peerRtcpIn, 0);
    ASSERT_GT(ours, 0);
    Open(ours, peer, peerRtcpIn);
    zeltest::PeerProcess gst(zeltest::GstPipeline(
        "rtpbin name=rb rtp-profile=avpf videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1"
        " ! vp8enc deadline=1 keyframe-max-dist=100000 ! rtpvp8pay pt=96 ! rb.send_rtp_sink_0 rb.send_rtp_src_0"
        " ! udpsink host=127.0.0.1 port=" +
        std::to_string(ours) + " bind-port=" + std::to_string(peer) + " rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" +
        std::to_string(ours + 1) + " sync=false async=false udpsrc port=" + std::to_string(peerRtcpIn) + " ! rb.recv_rtcp_sink_0"));
    ASSERT_TRUE(gst.ready());
    ASSERT_TRUE(owner.rtp.WaitFor(60)) << "no RTP from the peer";
    ASSERT_GE(owner.keyFrames.Get(), 1); // the stream opens with one
    const int before = owner.keyFrames.Get();
    // Unasked, no further key frame comes (a second of video).
    ASSERT_TRUE(owner.rtp.WaitFor(owner.rtp.Get() + 30));
    ASSERT_EQ(owner.keyFrames.Get(), before);
    std::uint32_t theirs;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        theirs = owner.lastSsrc;
    }
    ASSERT_TRUE(ZelRtcpSessionSendFir(&session.rtcp, theirs));
    EXPECT_TRUE(owner.keyFrames.WaitFor(before + 1));
    ASSERT_TRUE(ZelRtcpSessionClearFir(&session.rtcp, theirs));
}

TEST_F(ThreadsRtpSessionPeers, GstreamerRfc4571StreamIsUnframed)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    const int ours = FreePortPair(SOCK_STREAM);
    ASSERT_GT(ours, 0);
    Open(ours, 0, 0, true); // listening on TCP, RTP and RTCP on one connection
    ASSERT_TRUE(session.u.noIce.framed);
    zeltest::PeerProcess gst(zeltest::GstPipeline(
        "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc deadline=1 ! rtpvp8pay pt=96"
        " mtu=600 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=" +
        std::to_string(ours)));
    ASSERT_TRUE(gst.ready());
    ASSERT_TRUE(owner.rtp.WaitFor(60)) << "no RTP unframed from the stream";
    EXPECT_GE(owner.keyFrames.Get(), 1);
}

TEST_F(ThreadsRtpSessionPeers, OurReportsShowLossOfTheGstreamerStreamOnceEveryTenthPacketIsDropped)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    const int peer = FreePortPair();
    const int ours = FreePortPair();
    ASSERT_GT(peer, 0);
    ASSERT_GT(ours, 0);
    Open(ours, peer);
    DroppingRelay relay(ours);
    zeltest::PeerProcess gst(zeltest::GstPipeline(
        "rtpbin name=rb rtp-profile=avpf videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1"
        " ! vp8enc deadline=1 ! rtpvp8pay pt=96 mtu=300 ! rb.send_rtp_sink_0 rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port=" +
        std::to_string(relay.port()) + " rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" + std::to_string(ours + 1) +
        " sync=false async=false"));
    ASSERT_TRUE(gst.ready());
    ASSERT_TRUE(owner.rtp.WaitFor(30)) << "no RTP through the relay";
    std::uint32_t theirs;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        theirs = owner.lastSsrc;
    }
    // The fraction our report blocks carry, as the last report left it (2^32 = 1), and the
    // packets expected by then, which tells one report from the next.
    auto reported = [&](ZelUint32 *fraction, ZelUint32 *expected = nullptr) {
        ZelMutexLock(&session.mutex);
        bool have = false;
        auto it = ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberFind(&session.rtcp.remoteMembers, &theirs);
        if (it.node != ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberEnd(&session.rtcp.remoteMembers).node) {
            const ZelRtcpRemoteMember *m = &ZelUnordered_ZelRtpSourceId__ZelRtcpRemoteMemberIteratorContentOf(&it)->second;
            have = m->expectedPrior > 0;
            *fraction = m->lossFraction32;
            if (expected != nullptr) *expected = m->expectedPrior;
        }
        ZelMutexUnlock(&session.mutex);
        return have;
    };
    ZelUint32 fraction = 1, expected = 0;
    ASSERT_TRUE(zeltest::WaitUntil([&] { return reported(&fraction); }));
    EXPECT_EQ(fraction, 0u);
    relay.dropping = true;
    EXPECT_TRUE(zeltest::WaitUntil([&] { return reported(&fraction, &expected) && fraction > 0; }));
    // The first report with loss may cover time from before the relay dropped (a loaded machine
    // stretches that share): the next one covers dropping time only.
    const ZelUint32 firstLossy = expected;
    EXPECT_TRUE(zeltest::WaitUntil([&] { return reported(&fraction, &expected) && expected != firstLossy; }));
    // About a tenth.
    EXPECT_GT(double(fraction) / 4294967296.0, 0.03);
    EXPECT_LT(double(fraction) / 4294967296.0, 0.3);
}

} // namespace rtpsessionpeers_test
