// The sender and the receiver against real peers on 127.0.0.1. GStreamer's rtpbin (feedback
// profile, retransmission on, its RTX receiver told our SSRCs) receives a camera's stream through
// a relay that leaves out every 10th packet: its generic NACKs reach our sender, which answers
// with RTX packets on the secondary SSRC, and rtpbin's output carries the packets that were left
// out. FFmpeg sends PCMU to a registered remote source, whose receiver decodes it with the real
// G.711 decoder. Under CI a missing peer fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Audio/G711/ZelG711.h"
#include "Audio/Common/ZelAudioFrame.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender_test.h"
#include "Client/ZelUser_test.h"
#include "common/ZelFreePort.h"
#include "common/ZelGstPipeline.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelWaitUntil.h"

namespace {

using zeltest::kPrimary;
using zeltest::kSecondary;
using zeltest::VideoEncoderDouble;

// Port 0 lets the kernel pick a free port, which Port then reads back. On failure the result is -1
// and a socket that was opened but not bound is closed again, so nothing leaks.
int BoundUdp(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The address starts zeroed, so if getsockname fails, for instance on the -1 of a failed BoundUdp,
// the answer is 0 rather than garbage.
int Port(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// The test uses the returned number for RTP and the number plus one for RTCP, so both have to be
// free. It takes a result of 0 or less as failure.
int FreeUdpPortPair() { return zeltest::FreeLoopbackPortPair(SOCK_DGRAM); }

// Bytes 2 and 3 of the RTP header, high byte first: 0x01 0x2C gives 300. The cast through uint8_t
// matters where char is signed, since a byte of 0x80 or more would otherwise be sign-extended and
// spoil the high bits.
std::uint16_t Sequence(const char *packet) { return std::uint16_t((std::uint8_t(packet[2]) << 8) | std::uint8_t(packet[3])); }
// Reads bytes 8 to 11, so the caller must already know that the packet holds at least the 12 bytes
// of the fixed RTP header. Both receive loops check this first.
std::uint32_t Ssrc(const char *packet)
{
    return (std::uint32_t(std::uint8_t(packet[8])) << 24) | (std::uint32_t(std::uint8_t(packet[9])) << 16) |
           (std::uint32_t(std::uint8_t(packet[10])) << 8) | std::uint8_t(packet[11]);
}

// A UDP relay on 127.0.0.1 to a port: it leaves out every 10th primary packet while dropping is
// on (their numbers kept), and forwards everything else, retransmissions included.
class DroppingRelay {
public:
    explicit DroppingRelay(int to) : to_(to)
    {
        // The socket is bound and its port stored before the thread starts, so Run has a
        // descriptor to poll and port() is valid as soon as the constructor returns.
        fd_ = BoundUdp(0);
        port_ = Port(fd_);
        thread_ = std::thread([this] { Run(); });
    }
    ~DroppingRelay()
    {
        // The order matters: the flag ends the loop, join waits until Run no longer touches the
        // socket, and only then is the descriptor closed. Closing earlier could leave Run polling
        // a number that the process has already given to something else.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, so the caller can walk the set while Run goes on
    // inserting.
    std::set<std::uint16_t> Dropped()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    // Set by the test's thread and read by the relay's, hence atomic.
    std::atomic<bool> dropping{false};
    // Counts the packets that arrive on the secondary SSRC, which shows that the sender really put
    // retransmissions on the wire.
    std::atomic<int> retransmissions{0};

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
            // This also catches a recv error, whose -1 is below 12, so the header readers below
            // never see a short or stale buffer.
            if (got < 12) continue;
            // Tested before the drop rule, so a retransmission is neither left out nor counted
            // towards the ten.
            if (Ssrc(buffer) == kSecondary) {
                ++retransmissions;
            } else if (dropping && ++n % 10 == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The number is kept so that the test can look for it later in rtpbin's output. As
                // the original is not forwarded, it can turn up there only through a
                // retransmission.
                dropped_.insert(Sequence(buffer));
                continue;
            }
            sendto(fd_, buffer, std::size_t(got), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
    }
    int fd_ = -1, port_ = 0, to_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::set<std::uint16_t> dropped_;
};

// What rtpbin hands on after its jitter buffer and RTX receiver: the numbers of the packets.
class Collector {
public:
    Collector()
    {
        // Same order as in the relay: bind, read the port, then start the thread that uses the
        // socket.
        fd_ = BoundUdp(0);
        port_ = Port(fd_);
        thread_ = std::thread([this] {
            char buffer[2048];
            while (!stop_) {
                pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
                if (got < 12) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                // The RTX receiver gives a retransmitted packet back its original SSRC and
                // sequence number, so a recovered packet shows up here under the primary SSRC with
                // the very number the relay recorded.
                if (Ssrc(buffer) == kPrimary) seen_.insert(Sequence(buffer));
            }
        });
    }
    ~Collector()
    {
        // Stop, join, close, in this order for the same reason as in the relay.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::set<std::uint16_t> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::set<std::uint16_t> seen_;
};

// A description of a video line offering VP8 (96) and its retransmission format (97), its RTP
// component on rtp and its RTCP component on rtcp.
bool Describe(zeltest::MediaConnectionBed &bed, ZelConnection *out, const std::string &rtp, const std::string &rtcp)
{
    ZelAllocator *heap = bed.heap();
    ZelMedia vp8 = zeltest::Named("VP8", heap), rtx = zeltest::Named("rtx", heap);
    // Ties the rtx format to VP8. A search for VP8's retransmission format goes by this
    // association, so without it 97 would just be another payload.
    bool ok = ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &vp8);
    ZelConnection second;
    // One call places the description at a single address, so a second description is built just
    // to obtain an RTCP component at a different one.
    ok = ok && bed.Describe(out, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}, {97, rtx}}, {}, rtp.c_str());
    const bool made = ok && bed.Describe(&second, ZEL_CONNECTION_PROFILE_AVPF, {{96, vp8}}, {}, rtcp.c_str());
    if (made) {
        // The swap gives the wanted RTCP component to out and the unwanted one to second, which
        // frees it when destructed. Each component thus keeps exactly one owner, where a plain
        // assignment would leak one and free the other twice.
        std::swap(out->components.begin[1], second.components.begin[1]); // both from the same heap
        ZelConnectionDestruct(&second);
    }
    ZelMediaDestruct(&vp8);
    ZelMediaDestruct(&rtx);
    out->id = 2;
    out->mediaType = ZEL_MEDIATYPE_Video;
    return made;
}

TEST(SenderPeers, GstreamerRecoversLeftOutPacketsFromOurRetransmissions)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 on PATH (Debian package gstreamer1.0-tools)");
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    VideoEncoderDouble::Get().cacheSize = 512;
    VideoEncoderDouble::Get().necessary = true;
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelCodecRegistry registry;
    ASSERT_NE(ZelCodecRegistryConstruct(&registry, heap), nullptr);
    ASSERT_TRUE(ZelCodecRegistrySetEncoder(&registry, "VP8", VideoEncoderDouble::Table(), nullptr));
    ZelClientMediaSession session;
    ASSERT_NE(ZelClientMediaSessionConstruct(&session, "me", "Me", false, nullptr, &registry, nullptr, bed.timerManager(), false, nullptr, 0,
                                             heap, nullptr),
              nullptr);
    zeltest::MediaSessionOwner owner;
    owner.Install(&session);
    ZelLogCapture log("info@ZelClientSender");

    const int peer = FreeUdpPortPair();
    ASSERT_GT(peer, 0);
    // The relay and the collector have to exist before the remote description and the pipeline are
    // written, because their kernel-chosen ports go into those strings.
    DroppingRelay relay(peer);
    Collector collector;
    ZelConnection local, remote;
    // Port 0 leaves the choice to the system, so our real ports are known only after gathering and
    // are read from the connection further down.
    ASSERT_TRUE(Describe(bed, &local, "127.0.0.1:0", "127.0.0.1:0"));
    // Only RTP passes through the relay. RTCP goes straight to rtpbin at peer + 1, so no report is
    // lost to the dropping and the relay sees nothing but media and retransmissions.
    ASSERT_TRUE(Describe(bed, &remote, "127.0.0.1:" + std::to_string(relay.port()), "127.0.0.1:" + std::to_string(peer + 1)));
    ZelVector_ZelConnection lines, remotes;
    ZelVector_ZelConnectionConstruct(&lines, heap);
    ZelVector_ZelConnectionConstruct(&remotes, heap);
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&lines, &local));
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&remotes, &remote));
    ZelConnectionDestruct(&local);
    ZelConnectionDestruct(&remote);
    ASSERT_TRUE(ZelClientMediaSessionCreateConnections(&session, &lines) && ZelClientMediaSessionGatherAddresses(&session));
    ASSERT_EQ(owner.gathered.Get(), 1);
    ASSERT_TRUE(ZelClientMediaSessionConnect(&session, &remotes, false));
    ZelVector_ZelConnectionDestruct(&lines);
    ZelVector_ZelConnectionDestruct(&remotes);
    // A reference into the session's own connection, so it is valid only while the session lives.
    // Component 0 is RTP and component 1 is RTCP, as Describe arranged them.
    const ZelConnection &ours = session.connections.begin->connection.impl->localConnection;
    const int ourRtcp = ours.components.begin[1].addresses.begin->address.port;

    // The path is udpsrc on peer, then rtprtxreceive, then rtpbin, then the collector. The payload
    // map has to repeat the 96 and 97 of Describe and the SSRC map our primary and secondary
    // numbers, or the retransmissions are not turned back into VP8 packets. rtpbin's own RTCP,
    // with its NACKs, leaves through send_rtcp_src_0 to our RTCP port. The sinks run with sync and
    // async off so that they neither wait for the clock nor hold up the start of the pipeline.
    zeltest::PeerProcess gst(zeltest::GstPipeline(
        "rtpbin name=rb latency=1000 rtp-profile=avpf do-retransmission=true udpsrc port=" + std::to_string(peer) +
        " caps=application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,payload=(int)96"
        " ! rtprtxreceive payload-type-map=application/x-rtp-pt-map,96=(uint)97 ssrc-map=application/x-rtp-ssrc-map,20=(uint)21"
        " ! rb.recv_rtp_sink_0 udpsrc port=" +
        std::to_string(peer + 1) + " ! rb.recv_rtcp_sink_0 rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" + std::to_string(ourRtcp) +
        " sync=false async=false rb. ! udpsink host=127.0.0.1 port=" + std::to_string(collector.port()) + " sync=false async=false"));
    ASSERT_TRUE(gst.ready());

    zeltest::SourceList sources({{"cam", ZEL_SOURCETYPE_InteractiveVideo, kPrimary, "camera", kSecondary}});
    ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(&session, sources.get()->begin, nullptr, nullptr, nullptr);
    ASSERT_NE(sender, nullptr);
    ZelMedia vp8 = zeltest::Named("VP8", heap);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &vp8, 96));
    ZelMediaDestruct(&vp8);
    // Choosing VP8 as 96 should also have found the associated format 97 in the remote
    // description. Without it the sender has no format to resend in and the rest of the test could
    // not succeed.
    ASSERT_NE(sender->rtxMedia, nullptr) << "the far end's retransmission format";
    ZelString id;
    ZelStringConstructCStr(&id, "cam", heap);
    ASSERT_TRUE(ZelClientMediaSessionShowLocalSource(&session, &id, nullptr));
    // The stream is about 24 kbit/s of payload (100 bytes, 30 times a second), so this limit
    // leaves ample room and the shaper should not be what holds back a packet or its resend.
    ZelBandwidthManagerSetAvailableBandwidth(&session.rateShapers, ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo, 10000000);

    // One packet per frame at 30 frames a second; after a clean second, every 10th is left out
    // until rtpbin's output holds some of those again. Its jitter buffer holds a second, not its
    // default 200 ms: a retransmission that a loaded machine delays past the buffer's hold is
    // dropped as late, which says nothing of ours. The pacing is the stream's own, not a wait:
    // rtpbin's jitter buffer asks for a lost packet by the real time its neighbours arrived, and
    // the loop ends as soon as three are recovered.
    auto recovered = [&] {
        // Counts the numbers that are in both sets. If 110, 120 and 130 were left out and the
        // output holds 120 and 130, the result is 2.
        int n = 0;
        const std::set<std::uint16_t> seen = collector.Seen();
        for (std::uint16_t s : relay.Dropped()) n += seen.count(s) != 0;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + zeltest::kPatience;
    for (int frame = 0; recovered() < 3 && std::chrono::steady_clock::now() < deadline; ++frame) {
        // Frame 30 comes after about 30 times 33 ms, one second. At one packet per frame the first
        // loss then falls near frame 39.
        if (frame == 30) relay.dropping = true;
        ZelDataBuffer b;
        ZelDataBufferConstruct(&b, 100, heap);
        std::memset(b.data, frame & 0xFF, 100);
        b.length = 100;
        ZelClientEncodedPacketInfo info{};
        // One frame at 30 a second on the 90 kHz video clock: 90000 / 30 = 3000.
        info.timestampIncrement = 3000;
        info.marker = 1;
        info.captureTime = 1;
        info.cache = 1;
        // Just the first frame is marked as intra; both fields get the same value.
        info.isIntra = info.intraStart = frame == 0;
        ZelClientSenderSendEncodedFrame(sender, &b, &info, 0, false);
        ZelDataBufferDestruct(&b);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    // On failure the two counts tell the cases apart: no retransmissions means that the NACKs or
    // our answers are missing, while many of them mean that they came but were not accepted.
    EXPECT_GE(recovered(), 3) << relay.Dropped().size() << " left out, " << relay.retransmissions << " retransmissions";
    EXPECT_GE(relay.retransmissions, 3);
    // The text has to match the sender's log line exactly, including its two spaces.
    EXPECT_GE(log.Count("not previously retransmitted.  Retransmitting."), 3u);

    ZelClientMediaSessionDisableEncoder(&session, &id);
    ZelStringDestruct(&id);
    // The session was given a pointer to the registry, so it goes first and the registry after it.
    ZelClientMediaSessionDestruct(&session);
    ZelCodecRegistryDestruct(&registry);
}

// A description of an audio line offering PCMU (0), its RTP and RTCP components on rtp and
// rtp + 1.
bool DescribeAudio(zeltest::MediaConnectionBed &bed, ZelConnection *out, const std::string &host, int rtp)
{
    ZelMedia pcmu;
    // This early return leaves out untouched; the later exits set its id and media type even when
    // the result is false.
    if (ZelMediaConstruct(&pcmu, ZEL_MEDIATYPE_Audio, "PCMU", bed.heap()) == nullptr) return false;
    ZelMediaGetImpl(&pcmu)->clockRate = 8000;
    ZelConnection second;
    bool ok = bed.Describe(out, ZEL_CONNECTION_PROFILE_AVPF, {{0, pcmu}}, {}, (host + ":" + std::to_string(rtp)).c_str());
    // Port 0 stays 0 so that the system chooses here as well; adding one would ask for port 1. A
    // real port such as 5004 gives 5005.
    const bool made = ok && bed.Describe(&second, ZEL_CONNECTION_PROFILE_AVPF, {{0, pcmu}}, {},
                                         (host + ":" + std::to_string(rtp == 0 ? 0 : rtp + 1)).c_str());
    if (made) {
        // The same exchange of the RTCP component as in Describe, with second freeing the one that
        // is not needed.
        std::swap(out->components.begin[1], second.components.begin[1]);
        ZelConnectionDestruct(&second);
    }
    ZelMediaDestruct(&pcmu);
    out->id = 1;
    out->mediaType = ZEL_MEDIATYPE_Audio;
    return made;
}

TEST(ReceiverPeers, FfmpegPcmuIsDecodedByTheRegisteredSourcesReceiver)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg on PATH (Debian package ffmpeg)");
    zeltest::InitializeClientOnce();
    zeltest::MediaConnectionBed bed;
    ASSERT_TRUE(bed.ok());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelCodecRegistry registry;
    ASSERT_NE(ZelCodecRegistryConstruct(&registry, heap), nullptr);
    ASSERT_TRUE(ZelCodecRegistrySetDecoder(&registry, "PCMU", ZelG711DecoderPlugInGet(), nullptr));
    ZelClientMediaSession session;
    ASSERT_NE(ZelClientMediaSessionConstruct(&session, "me", "Me", false, nullptr, &registry, nullptr, bed.timerManager(), false, nullptr, 0,
                                             heap, nullptr),
              nullptr);
    zeltest::MediaSessionOwner owner;
    owner.Install(&session);
    ZelLogCapture log("info@ZelClientReceiver");

    const int peer = FreeUdpPortPair();
    ASSERT_GT(peer, 0);
    ZelConnection local, remote;
    ASSERT_TRUE(DescribeAudio(bed, &local, "127.0.0.1", 0));
    ASSERT_TRUE(DescribeAudio(bed, &remote, "127.0.0.1", peer));
    ZelVector_ZelConnection lines, remotes;
    ZelVector_ZelConnectionConstruct(&lines, heap);
    ZelVector_ZelConnectionConstruct(&remotes, heap);
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&lines, &local));
    ASSERT_TRUE(ZelVector_ZelConnectionPushBack(&remotes, &remote));
    ZelConnectionDestruct(&local);
    ZelConnectionDestruct(&remote);
    ASSERT_TRUE(ZelClientMediaSessionCreateConnections(&session, &lines) && ZelClientMediaSessionGatherAddresses(&session));
    ASSERT_EQ(owner.gathered.Get(), 1);
    ASSERT_TRUE(ZelClientMediaSessionConnect(&session, &remotes, false));
    ZelVector_ZelConnectionDestruct(&lines);
    ZelVector_ZelConnectionDestruct(&remotes);
    const ZelConnection &ours = session.connections.begin->connection.impl->localConnection;
    const int ourRtp = ours.components.begin[0].addresses.begin->address.port;
    const int ourRtcp = ours.components.begin[1].addresses.begin->address.port;

    // Static because the callback below is a plain function pointer and cannot capture locals. The
    // values therefore outlive one run of the test, which is why the wait counts from framesBefore
    // and not from zero.
    static zeltest::Counter frames;
    static std::atomic<long> samples{0};
    const int framesBefore = frames.Get();
    // Set before the source is registered and before FFmpeg starts, so no decoded frame can go by
    // uncounted.
    session.processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(
        +[](ZelClientMediaSession *, const ZelSource *, ZelUint32, void *, void *, ZelInt32, const ZelMediaFrame *frame) {
            // The samples are added before the frame is counted, so once the wait for ten frames
            // returns, their samples are already in the total checked below.
            samples += ZelAudioFrameGetNumberOfSamples(reinterpret_cast<const ZelAudioFrame *>(frame));
            frames.Add();
        });
    // This number ties three things together: FFmpeg stamps it on its packets, the remote source
    // is registered under it, and the log check expects it in decimal, 4660.
    constexpr ZelUint32 kFfmpegSsrc = 0x1234;
    zeltest::SourceList sources({{"far", ZEL_SOURCETYPE_InteractiveAudio, kFfmpegSsrc, "voice", 0}});
    ZelClientReceiver *receiver = ZelClientMediaSessionRegisterRemoteSource(&session, sources.get()->begin, nullptr, nullptr);
    ASSERT_NE(receiver, nullptr);

    zeltest::PeerProgram p;
    // -re sends at real-time speed; without it the 20 seconds of tone would leave in one burst.
    // Payload type 0 is PCMU's static number and matches DescribeAudio. The local ports are set to
    // peer and peer + 1, so the packets come from the addresses that the remote description names.
    p.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=20",
              "-ac", "1", "-c:a", "pcm_mulaw", "-f", "rtp", "-payload_type", "0", "-ssrc", std::to_string(kFfmpegSsrc),
              "rtp://127.0.0.1:" + std::to_string(ourRtp) + "?rtcpport=" + std::to_string(ourRtcp) + "&localrtpport=" + std::to_string(peer) +
                  "&localrtcpport=" + std::to_string(peer + 1)};
    p.outputPath = "/dev/null";
    // Counts as ready at once, so ready() says nothing about the stream. The wait for decoded
    // frames is what shows that packets arrive.
    p.ready = [](zeltest::PeerProcess &) { return true; };
    zeltest::PeerProcess ffmpeg(std::move(p));
    ASSERT_TRUE(ffmpeg.ready());
    ASSERT_TRUE(frames.WaitFor(framesBefore + 10)) << "no decoded frames from FFmpeg's stream";
    // Exactly one, so the decoder is made once for the source and then kept, not made anew for
    // later packets.
    EXPECT_EQ(log.Count("Creating PCMU decoder for source far (ssrc 4660)"), 1u);
    EXPECT_GT(samples.load(), 0);
    ZelClientReceiverStatistics stats;
    ZelClientReceiverGetStatistics(receiver, &stats);
    // A lower bound, because FFmpeg may still be sending while the statistics are read.
    EXPECT_GE(stats.packetsReceived, 10u);

    ZelClientMediaSessionDestruct(&session);
    ZelCodecRegistryDestruct(&registry);
}

} // namespace
