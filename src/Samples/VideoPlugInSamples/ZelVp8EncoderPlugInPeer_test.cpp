// What the encoder plug-in sends, played by real peers: vpxdec on the coded frames collected as
// IVF, and GStreamer's VP8 depacketiser and decoder on the RTP packets over loopback UDP; both
// whole and with temporal layer 2 left out, as a forwarding server thins a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Rtp/ZelRtpHeader.h"
#include "Samples/VideoPlugInSamples/ZelVp8PlugInTestKit.h"
#include "Transport/ZelTransportModule.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelUdpLoopbackPeer.h"

namespace {

// Drives encoded clips through external decoders and judges them by the amount of raw video that
// comes back. EncodedClip makes the frames, WithoutTid2 thins them, and Ivf or Rtp packs either
// set for the program in use. Byte counts decide the result; picture content is not compared here.
constexpr ZelUint32 kW = 176, kH = 144;
// I420 holds a full luma plane and two quarter-size chroma planes: 176 x 144 x 3 / 2 = 38016 bytes
// a picture.
constexpr std::size_t kPictureBytes = kW * kH * 3 / 2;
constexpr int kFrames = 12;

std::vector<zeltest::SentFrame> EncodedClip()
{
    zeltest::ClientVideoHost host;
    zeltest::Vp8EncoderUnderTest plugIn(host);
    EXPECT_TRUE(plugIn.ok());
    // EXPECT_TRUE does not leave the function, so a failed start has to return here; the empty
    // clip then fails the callers' size check before a peer runs.
    if (!plugIn.ok()) return {};
    for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(plugIn.Encode(kW, kH, i * zeltest::kFrameNs));
    return zeltest::Frames(host.SentSnapshot());
}

void Le(std::string &out, std::uint64_t v, int bytes)
{
    // Lowest byte first, whatever the host's order: 300 in 2 bytes becomes 0x2C, 0x01.
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

std::string Ivf(const std::vector<zeltest::SentFrame> &frames)
{
    std::string out = "DKIF";
    Le(out, 0, 2);
    Le(out, 32, 2);
    out += "VP80";
    Le(out, kW, 2);
    Le(out, kH, 2);
    Le(out, 30, 4);
    Le(out, 1, 4);
    Le(out, frames.size(), 4);
    Le(out, 0, 4);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Le(out, frames[i].bytes.size(), 4);
        // The picture's time in units of 1/30 s. It counts the frames given, so a thinned clip is
        // numbered without holes too.
        Le(out, i, 8);
        out.append(frames[i].bytes.begin(), frames[i].bytes.end());
    }
    return out;
}

// The frames' packets as RTP, numbered without gaps as a forwarding server renumbers them.
std::vector<std::vector<ZelUint8>> Rtp(const std::vector<zeltest::SentFrame> &frames)
{
    std::vector<std::vector<ZelUint8>> out;
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.payloadType = 96;
    h.ssrc = 0x12345678;
    // Close to the top of the 16-bit range, so the seventh packet wraps to 0 in mid-stream.
    h.sequenceNumber = 65530;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (const auto &s : frames[i].packets) {
            // 3000 ticks of the 90 kHz clock are one frame at 30 a second; all packets of a frame
            // share the value.
            h.timestamp = ZelUint32(i * 3000);
            h.marker = s.info.marker;
            std::vector<ZelUint8> packet(ZelRtpHeaderGetLength(&h) + s.bytes.size());
            ZelUint8 *at = ZelRtpHeaderWrite(&h, packet.data());
            std::copy(s.bytes.begin(), s.bytes.end(), at);
            out.push_back(std::move(packet));
            ++h.sequenceNumber;
        }
    }
    ZelRtpHeaderDestruct(&h);
    return out;
}

std::vector<zeltest::SentFrame> WithoutTid2(const std::vector<zeltest::SentFrame> &frames)
{
    std::vector<zeltest::SentFrame> out;
    for (const auto &f : frames)
        if (f.d.tid != 2) out.push_back(f);
    return out;
}

TEST(Vp8EncoderPlugInPeer, VpxdecPlaysTheCodedFramesWholeAndWithoutLayer2)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("vpxdec"), "vpxdec (vpx-tools)");
    const std::vector<zeltest::SentFrame> clip = EncodedClip();
    ASSERT_EQ(clip.size(), std::size_t(kFrames));
    ZelTempDir dir("vp8vpxdec");
    for (const auto &frames : {clip, WithoutTid2(clip)}) {
        const std::string ivf = dir.Path("clip.ivf"), yuv = dir.Path("clip.yuv");
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // vpxdec opens it; the second round overwrites the first.
        std::ofstream(ivf, std::ios::binary) << Ivf(frames);
        const zeltest::ProgramResult r =
            zeltest::RunProgram({"vpxdec", "--i420", "-o", yuv, ivf}, "", std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(zeltest::SizeOf(yuv), frames.size() * kPictureBytes) << frames.size() << " frames";
    }
    EXPECT_EQ(WithoutTid2(clip).size(), std::size_t(kFrames / 2));
}

TEST(Vp8EncoderPlugInPeer, GStreamerDepacketisesAndDecodesThePacketsWholeAndWithoutLayer2)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");
    ASSERT_TRUE(ZelTransportInitialize());
    const std::vector<zeltest::SentFrame> clip = EncodedClip();
    ASSERT_EQ(clip.size(), std::size_t(kFrames));
    ZelTempDir dir("vp8gst");
    int run = 0;
    for (const auto &frames : {clip, WithoutTid2(clip)}) {
        // A file per run, or the first run's bytes would satisfy the second run's wait.
        const std::string out = dir.Path("gst" + std::to_string(run++) + ".yuv");
        const zeltest::GstRtpDecoder gst("VP8", out);
        ASSERT_GT(gst.port(), 0) << "GStreamer listens";
        zeltest::SendAll(Rtp(frames), gst.port());
        // The depacketiser hands on a frame when the next one starts: all but the last arrive.
        const std::size_t expected = (frames.size() - 1) * kPictureBytes;
        // Whole: 11 x 38016 = 418176 bytes; thinned: 5 x 38016 = 190080. More is accepted, as the
        // last picture may come out too.
        EXPECT_TRUE(zeltest::WaitUntil([&] { return zeltest::SizeOf(out) >= expected; }))
            << zeltest::SizeOf(out) << " of " << expected << " bytes";
    }
    ZelTransportUninitialize();
}

} // namespace
