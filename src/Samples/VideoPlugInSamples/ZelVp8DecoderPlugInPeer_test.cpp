// Live senders into the VP8 decoder plug-in, their packets decoding to the pictures libvpx gives
// for the same frames: GStreamer's vp8enc and rtpvp8pay in both picture-ID modes (none: one-byte
// descriptors; 15-bit), and FFmpeg's RTP muxer over loopback UDP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelUdpTestPeer.h"
#ifdef ZEL_HAVE_GSTREAMER_RTP
#include "common/ZelGstAppPipeline.h"
#endif

namespace vp8decpeer {

class Vp8DecoderGstSender : public zeltest::DecoderPlugInTest<zeltest::Vp8PlugInModule> {
protected:
    Vp8DecoderGstSender() : DecoderPlugInTest("warning") {}
};

#ifdef ZEL_HAVE_GSTREAMER_RTP
TEST_F(Vp8DecoderGstSender, BothPictureIdModesDecode)
{
    constexpr ZelUint32 kW = 176, kH = 144;
    std::vector<zeltest::GstPacketBytes> raw;
    for (int k = 0; k < 10; ++k) {
        zeltest::GstPacketBytes f(kW * kH * 3 / 2);
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = std::uint8_t(16 + (i % kW + i / kW + std::size_t(k) * 5) % 200);
        raw.push_back(std::move(f));
    }
    struct Mode {
        const char *name;
        ZelUint32 descriptorLength;
    };
    for (const Mode m : {Mode{"none", 1}, Mode{"15-bit", 4}}) {
        SCOPED_TRACE(m.name);
        zeltest::GstAppPipelineHooks hooks;
        hooks.step = 33 * GST_MSECOND;
        const auto wire = zeltest::GstPushThrough(
            std::string("vp8enc deadline=1 keyframe-max-dist=5 ! rtpvp8pay mtu=400 picture-id-mode=") + m.name,
            "video/x-raw,format=I420,width=176,height=144,framerate=30/1", raw, hooks);
        std::vector<zeltest::RtpPacket> packets;
        for (const auto &b : wire) {
            zeltest::RtpPacket p;
            ASSERT_TRUE(zeltest::ParseRtpPacket(b.data(), b.size(), &p));
            packets.push_back(std::move(p));
        }
        ASSERT_FALSE(packets.empty());
        EXPECT_GT(packets.size(), 10u) << "key frames of several packets";
        EXPECT_EQ(zeltest::Descriptor(packets[0].payload).descriptorLength, m.descriptorLength);
        zeltest::ExpectDecodesLikeLibvpx(host, packets, kW, kH);
        EXPECT_EQ(host.Pictures(), 10u);
        host.ClearPictures();
    }
}
#else
TEST_F(Vp8DecoderGstSender, GStreamerRtpIsMissing) { FAIL() << "built without GStreamer's RTP library"; }
#endif

class Vp8DecoderFfmpegSender : public zeltest::DecoderPlugInTest<zeltest::Vp8PlugInModule> {
protected:
    Vp8DecoderFfmpegSender() : DecoderPlugInTest("warning") {}
};

// FFmpeg encodes ten testsrc pictures with libvpx (a key frame every five, no lag, so every frame
// is shown) and sends them with `-f rtp` to a loopback socket of ours; once it has finished, every
// datagram waits on the socket. Its descriptors carry 15-bit picture IDs; the same packets with the
// IDs taken out (one-byte descriptors) must decode alike.
TEST_F(Vp8DecoderFfmpegSender, RtpMuxerStreamDecodes)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    zeltest::UdpPeer receiver;
    const zeltest::ProgramResult run = zeltest::RunProgram(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=30",
         "-frames:v", "10", "-c:v", "libvpx", "-g", "5", "-lag-in-frames", "0", "-deadline", "realtime", "-threads", "1",
         "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(receiver.port()) + "?pkt_size=400"},
        {}, std::chrono::seconds(60));
    ASSERT_EQ(run.exitCode, 0);

    std::vector<zeltest::RtpPacket> packets;
    for (const std::string &datagram : receiver.Drain()) {
        zeltest::RtpPacket p;
        ASSERT_TRUE(zeltest::ParseRtpPacket(reinterpret_cast<const ZelUint8 *>(datagram.data()), datagram.size(), &p));
        packets.push_back(std::move(p));
    }
    ASSERT_GT(packets.size(), 10u) << "key frames of several packets";
    for (std::size_t k = 1; k < packets.size(); ++k) ASSERT_EQ(packets[k].seq, ZelUint16(packets[k - 1].seq + 1)) << "lost on loopback";
    EXPECT_EQ(zeltest::Descriptor(packets[0].payload).descriptorLength, 4u);
    for (bool pictureIds : {true, false}) {
        SCOPED_TRACE(pictureIds ? "with picture IDs" : "without picture IDs");
        zeltest::ExpectDecodesLikeLibvpx(host, pictureIds ? packets : zeltest::WithoutPictureIds(packets), 176, 144);
        EXPECT_EQ(host.Pictures(), 10u);
        host.ClearPictures();
    }
}

} // namespace vp8decpeer
