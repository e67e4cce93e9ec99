// The H.264 decoder plug-in against real peers, through its table on the client's own receiver:
// GStreamer's AVC RTP of an x264 stream (single NAL units, STAP-A, FU-A) decodes picture for
// picture as ffmpeg decodes the same stream, on the plug-in's own pool and on a receiver's
// decoding pool; an FU-A chain whose middle fragment comes late waits and is decoded when it
// arrives; a lost AVC packet waits while at most four packets stand behind it and asks for an
// intra picture beyond; our encoder plug-in's SVC streams of two and three layers, with sequence
// numbers wrapping through 65535, decode to the encoder's reconstruction of the top layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ZelH264RtpPeerStreams.h"
#include "common/ZelLogCapture.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelVp9DecoderPlugInTestKit.h" // its receiver decoding pool serves any decoder plug-in

namespace {

using zeltest::ClientVideoHost;
using zeltest::H264DecoderUnderTest;
using zeltest::H264Packet;
using zeltest::H264PeerStream;

constexpr int kPeerWidth = 640, kPeerHeight = 360;
constexpr ZelTime kPeerFrameNs = 33333333;
constexpr ZelUint32 kPeerSsrc = 0x4D2; // the kit's source

// Hands the packets to the plug-in in the order given (indices into the stream), each task ended
// before the next packet, the virtual clock one picture on at every newer picture.
void PeerFeed(H264DecoderUnderTest &dec, zeltest::VirtualClock &clock, const std::vector<H264Packet> &packets,
              const std::vector<std::size_t> &order)
{
    bool any = false;
    ZelUint32 newest = 0;
    for (std::size_t i : order) {
        const H264Packet &p = packets[i];
        if (any && ZelInt32(p.ts - newest) > 0) clock.Advance(kPeerFrameNs);
        if (!any || ZelInt32(p.ts - newest) > 0) newest = p.ts;
        any = true;
        EXPECT_TRUE(dec.Send(p)) << p.seq;
        ASSERT_TRUE(dec.Settle()) << "tasks still outstanding after seq " << p.seq;
    }
}

std::vector<std::size_t> PeerInOrder(std::size_t n)
{
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    return order;
}

// Every picture of the stream shown once, in order, as ffmpeg decoded it.
void ExpectEveryPictureAsFfmpeg(const ClientVideoHost &host, const H264PeerStream &s)
{
    const auto shown = host.DeliveredSnapshot();
    ASSERT_EQ(shown.size(), s.pictureMd5.size());
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(zeltest::DeliveredRtpTimestamp(shown[k]), s.pictureTimestamps[k]);
        EXPECT_EQ(shown[k].width, ZelUint32(kPeerWidth));
        EXPECT_EQ(shown[k].height, ZelUint32(kPeerHeight));
        EXPECT_EQ(shown[k].pictureMd5, s.pictureMd5[k]);
        EXPECT_EQ(shown[k].codecMimeType, "H264");
    }
}

int PeerNalType(const H264Packet &p) { return p.payload[0] & 0x1F; }

class H264DecoderPlugInPeer : public testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_H264_RTP_PEERS();
        // 30 pictures, an IDR picture every 15, x264's High profile with CABAC, slices of at most
        // 1200 bytes, which go out in up to four fragments, the last of a picture often alone.
        stream_ = zeltest::MakeGstH264PeerStream(dir_, kPeerWidth, kPeerHeight, 30, 15, {"--slice-max-size", "1200"});
        ASSERT_TRUE(stream_.ok);
    }

    ZelTempDir dir_{"h264decpeer"};
    H264PeerStream stream_;
};

struct PeerPoolCase {
    const char *name;
    ZelUint threads; // of the receiver's decoding pool; 0: none
};

class ThreadsH264DecoderPlugInPeer : public H264DecoderPlugInPeer, public testing::WithParamInterface<PeerPoolCase> {};

// Every picture is shown, sample for sample as ffmpeg decodes the stream, with no request of any
// kind; each packet counts in statistics class 0 with its length.
TEST_P(ThreadsH264DecoderPlugInPeer, GStreamerAvcRtpDecodesAsFfmpegDecodesTheStream)
{
    int kinds[32] = {};
    for (const H264Packet &p : stream_.packets) ++kinds[PeerNalType(p)];
    ASSERT_GT(kinds[24], 0) << "STAP-A";
    ASSERT_GT(kinds[28], 0) << "FU-A";
    ASSERT_GT(kinds[1] + kinds[5], 0) << "single NAL units";

    zeltest::VirtualClock clock;
    ClientVideoHost host;
    // The modules start before the pool's threads do: their start-up writes the log categories
    // that the pool's threads read.
    zeltest::H264PlugInModule module;
    std::unique_ptr<zeltest::DecodingPool> pool;
    if (GetParam().threads != 0) {
        pool = std::make_unique<zeltest::DecodingPool>(host, GetParam().threads);
        ASSERT_TRUE(pool->ok());
    }
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    PeerFeed(dec, clock, stream_.packets, PeerInOrder(stream_.packets.size()));
    dec.Destroy();
    ExpectEveryPictureAsFfmpeg(host, stream_);
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.Firs(), 0);
    EXPECT_TRUE(host.Nacks().empty());
    EXPECT_TRUE(host.Displayed().empty()) << "no display was refused";
    // Every packet's bytes were counted by the receiver, all in class 0.
    ZelUint32 bytes = 0;
    for (const auto &p : stream_.packets) bytes += ZelUint32(p.payload.size());
    EXPECT_EQ(host.PacketClassBytes(), (std::array<ZelUint32, 3>{bytes, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(ThreadsPools, ThreadsH264DecoderPlugInPeer,
                         testing::Values(PeerPoolCase{"PlugInOwnPool", 0}, PeerPoolCase{"ReceiverPoolOfTwo", 2}),
                         [](const testing::TestParamInfo<PeerPoolCase> &i) { return std::string(i.param.name); });

// An FU-A chain of at least four fragments whose second fragment comes only after the chain's
// end: the start waits with the last-fragment message, nothing is asked for, and the late
// fragment completes the unit, so every picture is still ffmpeg's.
TEST_F(H264DecoderPlugInPeer, FuAChainMissingAMiddleFragmentWaitsAndDecodesWhenItArrives)
{
    const std::vector<H264Packet> &packets = stream_.packets;
    std::size_t start = 0, end = 0;
    for (std::size_t i = 0; i < packets.size() && end == 0; ++i) {
        if (PeerNalType(packets[i]) != 28 || (packets[i].payload[1] & 0x80) == 0) continue;
        std::size_t j = i + 1;
        while (j < packets.size() && PeerNalType(packets[j]) == 28 && (packets[j].payload[1] & 0x40) == 0) ++j;
        // Not the first picture, and at most four fragments behind the late one at its end.
        if (j - i >= 3 && j - i <= 5 && packets[i].ts != packets[0].ts) start = i, end = j;
    }
    ASSERT_NE(end, 0u) << "no FU-A chain of 4 to 6 fragments";
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i == start + 1) continue;
        order.push_back(i);
        if (i == end) order.push_back(start + 1);
    }
    zeltest::VirtualClock clock;
    ClientVideoHost host;
    H264DecoderUnderTest dec("H264");
    ASSERT_TRUE(dec.ok());
    ZelLogCapture log("all@ZelH264SvcDecoderPlugIn");
    PeerFeed(dec, clock, packets, order);
    dec.Destroy();
    const char level = (packets[start].payload[1] & 0x1F) == 5 ? 'I' : '0';
    const std::string waiting = std::string("Didn't find last fragment of L") + level + " slice ts=" +
                                std::to_string(packets[start].ts) + " from source " +
                                std::to_string(kPeerSsrc) + " after seq " +
                                std::to_string(packets[start].seq) + ": ignoring";
    EXPECT_GE(log.Count(waiting), 1u) << waiting;
    EXPECT_EQ(log.Count("Error searching for"), 0u);
    ExpectEveryPictureAsFfmpeg(host, stream_);
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.Firs(), 0);
}

// A packet of a P picture held back while `behind` later packets arrive, then delivered: with at
// most four behind it the plug-in waits and every picture is still ffmpeg's; with five it logs
// the loss with the latest sequence number and asks the host for an intra picture.
TEST_F(H264DecoderPlugInPeer, AvcLossAsksForIntraOnlyWithMoreThanFourPacketsBehindIt)
{
    const std::vector<H264Packet> &packets = stream_.packets;
    // A packet of the second picture: decoding has started and the picture is not intra.
    std::size_t held = 0;
    for (std::size_t i = 0; i < packets.size() && held == 0; ++i)
        if (packets[i].ts == stream_.pictureTimestamps[1]) held = i;
    ASSERT_NE(held, 0u);
    ASSERT_NE(PeerNalType(packets[held]), 24) << "a picture's own slice, not parameter sets";
    for (std::size_t behind : {4u, 5u}) {
        SCOPED_TRACE(behind);
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (i == held) continue;
            order.push_back(i);
            if (i == held + behind) order.push_back(held);
        }
        zeltest::VirtualClock clock;
        ClientVideoHost host;
        H264DecoderUnderTest dec("H264");
        ASSERT_TRUE(dec.ok());
        ZelLogCapture log("all@ZelH264SvcDecoderPlugIn");
        PeerFeed(dec, clock, packets, order);
        dec.Destroy();
        const std::string asked = "Seq " + std::to_string(packets[held].seq) + " failed/missing, more than 4 from latest seq " +
                                  std::to_string(packets[held + 5].seq) + " for AVC source " +
                                  std::to_string(kPeerSsrc) + ".  Requesting Intra.";
        int firs = 0;
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            firs = host.Firs();
        }
        if (behind == 4) {
            EXPECT_EQ(log.Count("failed/missing"), 0u);
            EXPECT_EQ(firs, 0);
            ExpectEveryPictureAsFfmpeg(host, stream_);
        } else {
            EXPECT_EQ(log.Count(asked), 1u) << asked;
            EXPECT_GE(firs, 1);
        }
    }
}

// Our encoder plug-in's streams of two and three dyadic spatial layers with two temporal levels,
// their sequence numbers wrapping through 65535: every frame shown at the top layer's size,
// sample for sample as the encoder reconstructed it, nothing asked for, each packet counted in
// the statistics class of its dependency layer.
TEST(H264DecoderPlugInOwnSvc, TwoAndThreeLayerStreamsDecodeToTheTopLayersReconstruction)
{
    for (int layers : {2, 3}) {
        SCOPED_TRACE(layers);
        zeltest::VirtualClock clock;
        ClientVideoHost host;
        const zeltest::H264SvcPeerStream s = zeltest::MakeOurH264SvcStream(host, layers, 12, 320, 192, 65500);
        ASSERT_TRUE(s.ok);
        ASSERT_LT(ZelUint16(s.packets.back().seq), ZelUint16(s.packets.front().seq)) << "the numbers wrap";
        H264DecoderUnderTest dec("H264-SVC");
        ASSERT_TRUE(dec.ok());
        PeerFeed(dec, clock, s.packets, PeerInOrder(s.packets.size()));
        dec.Destroy();
        const auto shown = host.DeliveredSnapshot();
        ASSERT_EQ(shown.size(), s.frameTimestamps.size());
        for (std::size_t k = 0; k < shown.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(zeltest::DeliveredRtpTimestamp(shown[k]), s.frameTimestamps[k]);
            EXPECT_EQ(shown[k].width, s.width);
            EXPECT_EQ(shown[k].height, s.height);
            EXPECT_EQ(shown[k].pictureMd5, zeltest::I420Md5(s.topReconstruction[k]));
            EXPECT_EQ(shown[k].codecMimeType, "H264-SVC");
        }
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.Firs(), 0);
        EXPECT_TRUE(host.Nacks().empty());
        // The receiver counted each packet's bytes in the class of its dependency layer.
        std::array<ZelUint32, 3> want{};
        for (std::size_t i = 0; i < s.packets.size(); ++i)
            if (s.dependencyId[i] < 3) want[std::size_t(s.dependencyId[i])] += ZelUint32(s.packets[i].payload.size());
        EXPECT_EQ(host.PacketClassBytes(), want);
    }
}

} // namespace
