// The plug-in's packets decoded by a real peer: the canned clip goes through the plug-in (one
// spatial layer), its packets are sent as RTP over loopback UDP, and GStreamer's VP9
// depacketiser and decoder must give the very pictures that the same frames give when decoded
// straight from their file. (FFmpeg 5.1's VP9 depacketiser reads the layer-index part without
// TL0PICIDX and refuses the scalability structure, so it cannot serve as a peer here.)
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Rtp/ZelRtpHeader.h"
#include "Transport/ZelSocket.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransportModule.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelUdpLoopbackPeer.h"
#include "common/ZelVp9PlugInTestKit.h"
#include "common/ZelWaitUntil.h"

namespace {

constexpr ZelUint32 kPeerWidth = 176, kPeerHeight = 144;
constexpr std::size_t kPictureBytes = kPeerWidth * kPeerHeight * 3 / 2;

// The RTP packets of the whole clip as the plug-in hands them to its host.
std::vector<std::vector<ZelUint8>> ClipAsRtp(std::size_t *frames)
{
    zeltest::ClientVideoHost host;
    const std::vector<zeltest::ClientVideoHost::Sent> sent = zeltest::CannedClipThroughThePlugIn(host, frames, kPeerWidth, kPeerHeight);
    std::vector<std::vector<ZelUint8>> out;
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.payloadType = 96;
    h.ssrc = 0x12345678;
    h.sequenceNumber = 65530; // wraps within the clip
    h.timestamp = 0xFFFFF000u;
    for (const auto &s : sent) {
        h.timestamp += s.info.timestampIncrement;
        h.marker = s.info.marker;
        std::vector<ZelUint8> packet(ZelRtpHeaderGetLength(&h) + s.bytes.size());
        ZelUint8 *at = ZelRtpHeaderWrite(&h, packet.data());
        std::copy(s.bytes.begin(), s.bytes.end(), at);
        out.push_back(std::move(packet));
        ++h.sequenceNumber;
    }
    ZelRtpHeaderDestruct(&h);
    return out;
}

using zeltest::Contents;
using zeltest::SendAll;
using zeltest::SizeOf;

class Vp9PeerDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEL_REQUIRE_PEER(zeltest::ProgramExists("gst-launch-1.0"), "gst-launch-1.0 (gstreamer1.0-tools)");
        ASSERT_TRUE(ZelTransportInitialize());
        const std::string ref = dir_.Path("reference.yuv");
        const zeltest::ProgramResult r = zeltest::RunProgram(
            {"gst-launch-1.0", "-q", "filesrc", "location=" + std::string(ZEL_VP9_FIXTURES) + "/clip176x144.ivf", "!",
             "ivfparse", "!", "vp9dec", "!", "video/x-raw,format=I420", "!", "filesink", "location=" + ref},
            "", std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << "GStreamer decodes the clip from its file";
        reference_ = Contents(ref);
        packets_ = ClipAsRtp(&frames_);
        ASSERT_EQ(reference_.size(), frames_ * kPictureBytes);
    }
    void TearDown() override { ZelTransportUninitialize(); }

    ZelTempDir dir_{"vp9peer"};
    std::vector<char> reference_;
    std::vector<std::vector<ZelUint8>> packets_;
    std::size_t frames_ = 0;
};

TEST_F(Vp9PeerDecode, GStreamerDecodesThePluginsPackets)
{
    const std::string out = dir_.Path("gst.yuv");
    const zeltest::GstRtpDecoder gst("VP9", out);
    ASSERT_GT(gst.port(), 0) << "GStreamer listens";
    SendAll(packets_, gst.port());
    EXPECT_TRUE(zeltest::WaitUntil([&] { return SizeOf(out) >= reference_.size(); })) << SizeOf(out) << " bytes";
    EXPECT_TRUE(Contents(out) == reference_) << "the RTP path gives the file's pictures";
}

} // namespace
