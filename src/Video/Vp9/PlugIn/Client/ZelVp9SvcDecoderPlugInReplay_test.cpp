// Streams captured once from GStreamer's rtpvp9pay and FFmpeg's RTP muxer (libvpx VP9, see
// fixtures/README.md) replayed into the decoder plug-in at their frame rate on the virtual clock and
// decoded with libvpx and with our own VP9 decoder: every picture is shown, sample for sample as
// FFmpeg's own VP9 decoder decodes the same frames. The captures bring 15-bit picture IDs, no layer indices, a scalability
// structure without a group (GStreamer) and one-byte descriptors (FFmpeg), on the plug-in's own
// pool and on a receiver's decoding pool.
#include <gtest/gtest.h>

#include <map>

#include "common/ZelVirtualClock.h"
#include "common/ZelVp9DecoderPlugInTestKit.h"
#include "common/ZelVp9TestDecoder.h"

namespace vp9replay {

using zeltest::RtpPacket;

struct Capture {
    const char *file;
    std::vector<const char *> md5; // FFmpeg's framemd5 of each decoded picture (yuv420p)
    ZelUint32 threads;              // of the receiver's decoding pool; 0: none
    bool ownDecoder = false;        // our VP9 decoder instead of the test decoder (libvpx)
};


const std::vector<const char *> kGstMd5 = {
    "332e58f59bfd99d5680fa1945bd16516", "9db68cdeac2d071a0330d9eae8e4db0e", "d88823031a85a9fc1bf2beabe89c43f2",
    "10c5fcdbf20fac99fc4ce3f280353dee", "17d9c220831e7e4ef2ef5d77d1ad065a", "c34f5edee3b436a9edfcdacce857b659",
    "e1caadd2d329c80123e32a52c8c81621", "6547019239eb04d940dff05f27422438", "73753db58d64ff46dd9491619b73a29a",
    "b89beba87162e418d0be375c28de61c2"};
const std::vector<const char *> kFfmpegMd5 = {
    "69a623d9e3af0e63bb3b4930de038a3d", "bdd4202c5df20495f709332f9be746fb", "06cc65e9327f5de40178accd20624214",
    "176f8cb4b41bb103bd64760dfebaf827", "79b6116fde98fbd953387a21e7a0b1ba", "f5c896d3bc7bd12daafe53f941d828c6",
    "b6513551514b93ae95604c4917a249cc", "eea7ec0af8bfeb24a71dd6e23dc8ea17", "ecb50ef495041040e7fcda848f8604a1",
    "34413fc13956d98fe14694d2709afeba"};

class Vp9Replay : public ::testing::TestWithParam<Capture> {};

TEST_P(Vp9Replay, EveryPictureShownAsTheReferenceDecodesIt)
{
    const Capture &c = GetParam();
    const std::vector<RtpPacket> packets = zeltest::LoadRtpCapture(std::string(ZEL_VP9_FIXTURES) + "/" + c.file);
    ASSERT_FALSE(packets.empty());
    const zeltest::OwnVp9DecoderCalls calls(c.ownDecoder);
    zeltest::Vp9PlugInModule module;
    zeltest::VirtualClock clock;
    zeltest::ClientVideoHost host;
    zeltest::Vp9DecoderScript script;
    std::unique_ptr<zeltest::DecodingPool> pool;
    if (c.threads != 0) {
        pool = std::make_unique<zeltest::DecodingPool>(host, c.threads);
        ASSERT_TRUE(pool->ok());
    }
    zeltest::Vp9DecoderUnderTest dec;
    ASSERT_TRUE(dec.ok());
    // Frame by frame at 30 fps: all packets of a timestamp, then a 33 ms step of the clock.
    for (std::size_t i = 0; i < packets.size();) {
        const ZelUint32 ts = packets[i].ts;
        for (; i < packets.size() && packets[i].ts == ts; ++i) EXPECT_TRUE(dec.Send(packets[i])) << packets[i].seq;
        ASSERT_TRUE(dec.Settle());
        clock.Advance(33333333);
    }
    const auto shown = host.DeliveredSnapshot();
    ASSERT_EQ(shown.size(), c.md5.size());
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(shown[k].pictureMd5, c.md5[k]);
        EXPECT_EQ(shown[k].width, 176u);
        EXPECT_EQ(shown[k].height, 144u);
        EXPECT_EQ(shown[k].codecMimeType, "preVP9");
    }
    // Each assembled unit ends in 512 zero bytes, whatever the size of the descriptors stripped.
    for (const auto &call : script.Calls()) EXPECT_TRUE(call.zeroTail);
    if (c.ownDecoder) EXPECT_EQ(script.CallCount(), 0) << "our decoder decoded, not the test decoder";
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.Firs(), 0);
    EXPECT_TRUE(host.Nacks().empty());
    EXPECT_TRUE(host.Displayed().empty()) << "no display was refused";
}

INSTANTIATE_TEST_SUITE_P(Captures, Vp9Replay,
                         ::testing::Values(Capture{"rtpvp9pay-176x144-10.rtp", kGstMd5, 0},
                                           Capture{"rtpvp9pay-176x144-10.rtp", kGstMd5, 2},
                                           Capture{"ffmpeg-libvpx-vp9-176x144-10.rtp", kFfmpegMd5, 0},
                                           Capture{"ffmpeg-libvpx-vp9-176x144-10.rtp", kFfmpegMd5, 2},
                                           Capture{"rtpvp9pay-176x144-10.rtp", kGstMd5, 0, true},
                                           Capture{"ffmpeg-libvpx-vp9-176x144-10.rtp", kFfmpegMd5, 2, true}));

} // namespace vp9replay
